#include "obr/value.h"

#include <math.h>

#include <algorithm>

#include "common/binfile/report.h"

void Value::release() {
    if (--m_refCount <= 0) delete this;
}

// ---------------------------------------------------------------------------------------------
// Envelope

namespace {

// Wraps v into [lo, hi) and counts the whole ranges it moved; a range of length 0 gives lo. A
// count beyond +-1e9 (a time far outside a short key range) is held there, and one that is no
// number is 0.
float range(float v, float lo, float hi, int* cycles) {
    float r = hi - lo;
    if (r == 0.0f) {
        if (cycles) *cycles = 0;
        return lo;
    }
    float w = v - r * floorf((v - lo) / r);
    if (cycles) {
        double c = ((double)w - v) / r;
        double k = -(w > v ? c + 0.5 : c - 0.5);
        if (k != k) k = 0.0;
        if (k > 1e9) k = 1e9;
        if (k < -1e9) k = -1e9;
        *cycles = (int)k;
    }
    return w;
}

// Whether key a goes before key b: by time, a time that is no number after every other.
bool keyBefore(const EnvelopeKey& a, const EnvelopeKey& b) {
    return a.time < b.time || (a.time == a.time && b.time != b.time);
}

// One coordinate of a cubic Bezier curve at s.
double bezier(double x0, double x1, double x2, double x3, double s) {
    double c = 3.0 * (x1 - x0);
    double b = 3.0 * (x2 - x1) - c;
    double a = x3 - x0 - c - b;
    return ((a * s + b) * s + c) * s + x0;
}

// The curve parameter whose time coordinate is t, by bisection of [0, 1]. The time curve may not
// reach t (a time beyond the span, handles that fold the curve back): the search then ends when
// the bracket stops shrinking, after at most 64 halvings.
double bezierTime(double x0, double x1, double x2, double x3, double t) {
    double lo = 0.0, hi = 1.0;
    double s = 0.5;
    for (int i = 0; i < 64; ++i) {
        s = 0.5 * (lo + hi);
        double x = bezier(x0, x1, x2, x3, s);
        if (fabs(t - x) <= 0.0001) break;
        if (t < x)
            hi = s;
        else
            lo = s;
        if (!(lo < hi) || s == 0.5 * (lo + hi)) break;
    }
    return s;
}

}  // namespace

Envelope::Envelope()
    : m_unsorted(false), m_preBehavior(BEH_CONSTANT), m_postBehavior(BEH_CONSTANT),
      m_cacheTime(0.0), m_cacheKey(-1) {}

Envelope::~Envelope() {}

void Envelope::addKey(const EnvelopeKey& key) {
    // Inserting each early key at its place would move every later key: keys in falling time
    // order would cost the square of their number. They are sorted once instead, stably, which
    // puts each after the keys of its time that came before it.
    if (!m_keys.empty() && keyBefore(key, m_keys.back())) m_unsorted = true;
    m_keys.push_back(key);
    m_cacheKey = -1;
    m_cacheTime = 0.0;
}

void Envelope::sortKeysNow() const {
    std::stable_sort(m_keys.begin(), m_keys.end(), keyBefore);
    m_unsorted = false;
}

static EnvelopeKey makeKey(float time, float value, int shape) {
    EnvelopeKey k = {};
    k.time = time;
    k.value = value;
    k.shape = shape;
    return k;
}

void Envelope::addKeyTCB(float time, float value, float tension, float continuity, float bias) {
    EnvelopeKey k = makeKey(time, value, SHAPE_TCB);
    k.tension = tension;
    k.continuity = continuity;
    k.bias = bias;
    addKey(k);
}

void Envelope::addKeyHermite(float time, float value, float param0, float param1) {
    EnvelopeKey k = makeKey(time, value, SHAPE_HERMITE);
    k.param[0] = param0;
    k.param[1] = param1;
    addKey(k);
}

void Envelope::addKeyBezier(float time, float value, float param0, float param1) {
    EnvelopeKey k = makeKey(time, value, SHAPE_BEZIER);
    k.param[0] = param0;
    k.param[1] = param1;
    addKey(k);
}

void Envelope::addKeyLinear(float time, float value) {
    addKey(makeKey(time, value, SHAPE_LINEAR));
}

void Envelope::addKeyStepped(float time, float value) {
    addKey(makeKey(time, value, SHAPE_STEPPED));
}

void Envelope::addKeyBezier2D(float time, float value, float param0, float param1, float param2,
                              float param3) {
    EnvelopeKey k = makeKey(time, value, SHAPE_BEZIER2D);
    k.param[0] = param0;
    k.param[1] = param1;
    k.param[2] = param2;
    k.param[3] = param3;
    addKey(k);
}

const EnvelopeKey* Envelope::findKeyAt(double time) const {
    sortKeys();
    for (const EnvelopeKey& k : m_keys)
        if ((double)k.time == time) return &k;
    return nullptr;
}

const EnvelopeKey* Envelope::findKeyAfter(double time) const {
    if (m_keys.empty()) return nullptr;
    sortKeys();
    for (const EnvelopeKey& k : m_keys)
        if ((double)k.time > time) return &k;
    return &m_keys.front();
}

const EnvelopeKey* Envelope::findKeyBefore(double time) const {
    if (m_keys.empty()) return nullptr;
    sortKeys();
    for (int i = (int)m_keys.size() - 1; i >= 0; --i)
        if ((double)m_keys[i].time < time) return &m_keys[i];
    return &m_keys.back();
}

// Tangent leaving k0 towards k1, by the shape of k0.
float Envelope::outgoing(int i0, int i1) const {
    const EnvelopeKey& k0 = m_keys[i0];
    const EnvelopeKey& k1 = m_keys[i1];
    const EnvelopeKey* prev = i0 > 0 ? &m_keys[i0 - 1] : nullptr;
    double span = (double)k1.time - k0.time;
    switch (k0.shape) {
    case SHAPE_TCB: {
        double a = (1.0 - k0.tension) * (1.0 + k0.continuity) * (1.0 + k0.bias);
        double b = (1.0 - k0.tension) * (1.0 - k0.continuity) * (1.0 - k0.bias);
        double d = (double)k1.value - k0.value;
        if (prev)
            return (float)((((double)k0.value - prev->value) * a + b * d) * span /
                           ((double)k1.time - prev->time));
        return (float)(b * d);
    }
    case SHAPE_LINEAR: {
        double d = (double)k1.value - k0.value;
        if (prev)
            return (float)(((double)k0.value - prev->value + d) * span /
                           ((double)k1.time - prev->time));
        return (float)d;
    }
    case SHAPE_HERMITE:
    case SHAPE_BEZIER:
        if (prev) return (float)(k0.param[1] * span / ((double)k1.time - prev->time));
        return k0.param[1];
    case SHAPE_BEZIER2D:
        if (fabsf(k0.param[2]) > 0.00001f) return (float)(k0.param[3] * span / k0.param[2]);
        return (float)(k0.param[3] * span * 100000.0);
    default:
        return 0.0f;
    }
}

// Tangent arriving at k1 from k0, by the shape of k1.
float Envelope::incoming(int i0, int i1) const {
    const EnvelopeKey& k0 = m_keys[i0];
    const EnvelopeKey& k1 = m_keys[i1];
    const EnvelopeKey* next = i1 + 1 < (int)m_keys.size() ? &m_keys[i1 + 1] : nullptr;
    double span = (double)k1.time - k0.time;
    switch (k1.shape) {
    case SHAPE_TCB: {
        double a = (1.0 - k1.tension) * (1.0 - k1.continuity) * (1.0 + k1.bias);
        double b = (1.0 - k1.tension) * (1.0 + k1.continuity) * (1.0 - k1.bias);
        double d = (double)k1.value - k0.value;
        if (next)
            return (float)((((double)next->value - k1.value) * b + a * d) * span /
                           ((double)next->time - k0.time));
        return (float)(a * d);
    }
    case SHAPE_LINEAR: {
        double d = (double)k1.value - k0.value;
        if (next)
            return (float)(((double)next->value - k1.value + d) * span /
                           ((double)next->time - k0.time));
        return (float)d;
    }
    case SHAPE_HERMITE:
    case SHAPE_BEZIER:
        if (next) return (float)(k1.param[0] * span / ((double)next->time - k0.time));
        return k1.param[0];
    case SHAPE_BEZIER2D:
        if (fabsf(k1.param[0]) > 0.00001f) return (float)(k1.param[1] * span / k1.param[0]);
        return (float)(k1.param[1] * span * 100000.0);
    default:
        return 0.0f;
    }
}

float Envelope::bezier2D(int i0, int i1, double t) const {
    const EnvelopeKey& k0 = m_keys[i0];
    const EnvelopeKey& k1 = m_keys[i1];
    bool handles = k0.shape == SHAPE_BEZIER2D;
    double x1 = handles ? (double)k0.time + k0.param[2]
                        : (double)k0.time + ((double)k1.time - k0.time) / 3.0;
    double s = bezierTime(k0.time, x1, (double)k1.time + k1.param[0], k1.time, t);
    double y1 = handles ? (double)k0.value + k0.param[3] : (double)k0.value + k0.param[1] / 3.0;
    return (float)bezier(k0.value, y1, (double)k1.value + k1.param[1], k1.value, s);
}

bool Envelope::applyBehavior(int behavior, bool before, double& t, float& offset,
                             float& result) {
    int n = (int)m_keys.size();
    const EnvelopeKey& first = m_keys[0];
    const EnvelopeKey& last = m_keys[n - 1];
    int cycles = 0;
    switch (behavior) {
    case BEH_RESET:
        result = 0.0f;
        return true;
    case BEH_CONSTANT:
        result = before ? first.value : last.value;
        return true;
    case BEH_REPEAT:
        t = range((float)t, first.time, last.time, nullptr);
        return false;
    case BEH_OSCILLATE:
        // Every other cycle runs backwards: mirrored about the middle of the key range.
        t = range((float)t, first.time, last.time, &cycles);
        if (cycles % 2 != 0) t = (float)((double)last.time + first.time - t);
        return false;
    case BEH_OFFSET:
        t = range((float)t, first.time, last.time, &cycles);
        offset = (float)cycles * (last.value - first.value);
        return false;
    case BEH_LINEAR: {
        // The tangent of the outermost span, continued; a span of no length gives the key.
        const EnvelopeKey& end = before ? first : last;
        const EnvelopeKey& inner = before ? m_keys[1] : m_keys[n - 2];
        double span = before ? (double)inner.time - end.time : (double)end.time - inner.time;
        if (span == 0.0) {
            result = end.value;
        } else {
            double slope = (before ? outgoing(0, 1) : incoming(n - 2, n - 1)) / span;
            result = (float)(end.value + (t - end.time) * slope);
        }
        return true;
    }
    default:
        // Unknown behaviours extend the outermost span's curve.
        return false;
    }
}

float Envelope::evaluate(double t) {
    int n = (int)m_keys.size();
    if (n == 0) return 0.0f;
    if (n == 1) return m_keys[0].value;
    sortKeys();

    float offset = 0.0f, result = 0.0f;
    if ((double)m_keys[0].time > t) {
        if (applyBehavior(m_preBehavior, true, t, offset, result)) return result;
    } else if ((double)m_keys[n - 1].time < t) {
        if (applyBehavior(m_postBehavior, false, t, offset, result)) return result;
    }
    return evaluateSpan(t) + offset;
}

float Envelope::evaluateSpan(double t) {
    int n = (int)m_keys.size();
    const EnvelopeKey* keys = m_keys.data();

    // The span start: the last key before t, at most the second to last key. Rising times
    // continue from the span found last; a smaller time searches the whole list.
    int i;
    if (m_cacheKey >= 0 && t >= m_cacheTime) {
        i = m_cacheKey;
        while (i + 1 < n - 1 && (double)keys[i + 1].time < t) ++i;
    } else {
        const EnvelopeKey* p =
            std::lower_bound(keys + 1, keys + n - 1, t,
                             [](const EnvelopeKey& k, double v) { return (double)k.time < v; });
        i = (int)(p - keys) - 1;
    }
    m_cacheKey = i;
    m_cacheTime = t;

    const EnvelopeKey& k0 = keys[i];
    const EnvelopeKey& k1 = keys[i + 1];
    if (t == (double)k1.time || k0.time == k1.time) {
        // On a key, or on a span of no length: the last of the keys at that time.
        int j = i + 1;
        while (j + 1 < n && keys[j + 1].time == k1.time) ++j;
        return keys[j].value;
    }
    if (t == (double)k0.time) return k0.value;

    double u = (t - k0.time) / ((double)k1.time - k0.time);
    switch (k1.shape) {
    case SHAPE_TCB:
    case SHAPE_HERMITE:
    case SHAPE_BEZIER: {
        double out = outgoing(i, i + 1);
        double in = incoming(i, i + 1);
        double u2 = u * u, u3 = u2 * u;
        double h2 = 3.0 * u2 - 2.0 * u3;
        double h1 = 1.0 - h2;
        double h3 = u3 - 2.0 * u2 + u;
        double h4 = u3 - u2;
        return (float)(h1 * k0.value + h2 * k1.value + h3 * out + h4 * in);
    }
    case SHAPE_LINEAR:
        return (float)(k0.value + u * ((double)k1.value - k0.value));
    case SHAPE_STEPPED:
        return k0.value;
    case SHAPE_BEZIER2D:
        return bezier2D(i, i + 1, t);
    default:
        return k0.value;
    }
}

// ---------------------------------------------------------------------------------------------
// ValueMixer

ValueMixer::ValueMixer(Value* first) { addValue(first); }

ValueMixer::~ValueMixer() {
    for (Value* v : m_values)
        if (v) v->release();
}

void ValueMixer::addValue(Value* value) {
    m_values.push_back(value);
    m_intensity.push_back(0.0f);
    m_scale.push_back(1.0f);
    m_offset.push_back(0.0f);
}

void ValueMixer::setIntensity(unsigned envelope, float intensity) {
    CHECK((unsigned int) envelope < m_intensity.size());
    if (envelope < m_intensity.size()) m_intensity[envelope] = intensity;
}

void ValueMixer::setScale(unsigned index, float scale) {
    if (index < m_scale.size()) m_scale[index] = scale;
}

void ValueMixer::setOffset(unsigned index, float offset) {
    if (index < m_offset.size()) m_offset[index] = offset;
}

float ValueMixer::getIntensity(unsigned index) const {
    return index < m_intensity.size() ? m_intensity[index] : 0.0f;
}

Value* ValueMixer::getValue(unsigned index) const {
    return index < m_values.size() ? m_values[index] : nullptr;
}

float ValueMixer::evaluate(double t) {
    double sum = 0.0, total = 0.0;
    for (size_t i = 0; i < m_values.size(); ++i) {
        float w = m_intensity[i];
        if (w == 0.0f || !m_values[i]) continue;
        sum += w;
        total += (double)w * m_values[i]->evaluate((t - m_offset[i]) * m_scale[i]);
    }
    if (sum != 0.0) return (float)(total / sum);
    return m_values.empty() || !m_values[0] ? 0.0f : m_values[0]->evaluate(t);
}

// ---------------------------------------------------------------------------------------------
// EnvelopedValue

EnvelopedValue::EnvelopedValue(const EnvelopedValue& other)
    : m_value(other.m_value), m_animator(other.m_animator) {
    if (m_animator) m_animator->addRef();
}

EnvelopedValue& EnvelopedValue::operator=(const EnvelopedValue& other) {
    if (this != &other) {
        m_value = other.m_value;
        shareAnimator(other.m_animator);
    }
    return *this;
}

EnvelopedValue::~EnvelopedValue() {
    if (m_animator) m_animator->release();
}

void EnvelopedValue::setAnimator(Value* animator) {
    if (animator == m_animator) {
        // The caller handed over a reference to what this value already keeps.
        if (animator) animator->release();
        return;
    }
    Value* old = m_animator;
    m_animator = animator;
    if (old) old->release();
}

void EnvelopedValue::shareAnimator(Value* animator) {
    if (animator) animator->addRef();
    setAnimator(animator);
}

void EnvelopedValue::makeEnvelope() {
    if (asEnvelope()) return;
    Envelope* env = new Envelope();
    env->addKeyTCB(0.0f, m_value, 0.0f, 0.0f, 0.0f);
    setAnimator(env);
}

void EnvelopedValue::makeMixer() {
    if (asMixer()) return;
    makeEnvelope();
    m_animator->addRef();
    ValueMixer* mixer = new ValueMixer(m_animator);
    mixer->setIntensity(0, 0.0f);
    setAnimator(mixer);
}
