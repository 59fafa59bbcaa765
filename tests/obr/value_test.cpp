#include "obr/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/report_capture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A plain second evaluator: a fresh walk from the first key every time, a separate Hermite basis,
// and the wrapping of behaviours written out case by case. It serves to check the envelope over
// many shapes, behaviours and times at once; the hand-computed tables below anchor both.

struct RefEnvelope {
    std::vector<EnvelopeKey> keys;  // in time order
    int pre = BEH_CONSTANT, post = BEH_CONSTANT;

    double tangentOut(size_t i) const {
        const EnvelopeKey &a = keys[i], &b = keys[i + 1];
        const EnvelopeKey* p = i > 0 ? &keys[i - 1] : nullptr;
        double dt = (double)b.time - a.time, dv = (double)b.value - a.value;
        if (a.shape == SHAPE_TCB) {
            double fa = (1 - a.tension) * (1 + a.continuity) * (1 + a.bias);
            double fb = (1 - a.tension) * (1 - a.continuity) * (1 - a.bias);
            return p ? ((a.value - p->value) * fa + fb * dv) * dt / (b.time - p->time) : fb * dv;
        }
        if (a.shape == SHAPE_LINEAR) return p ? (a.value - p->value + dv) * dt / (b.time - p->time) : dv;
        if (a.shape == SHAPE_HERMITE || a.shape == SHAPE_BEZIER)
            return p ? a.param[1] * dt / (b.time - p->time) : a.param[1];
        if (a.shape == SHAPE_BEZIER2D)
            return fabs(a.param[2]) > 0.00001 ? a.param[3] * dt / a.param[2] : a.param[3] * dt * 100000.0;
        return 0;
    }
    double tangentIn(size_t i) const {
        const EnvelopeKey &a = keys[i], &b = keys[i + 1];
        const EnvelopeKey* n = i + 2 < keys.size() ? &keys[i + 2] : nullptr;
        double dt = (double)b.time - a.time, dv = (double)b.value - a.value;
        if (b.shape == SHAPE_TCB) {
            double fa = (1 - b.tension) * (1 - b.continuity) * (1 + b.bias);
            double fb = (1 - b.tension) * (1 + b.continuity) * (1 - b.bias);
            return n ? ((n->value - b.value) * fb + fa * dv) * dt / (n->time - a.time) : fa * dv;
        }
        if (b.shape == SHAPE_LINEAR) return n ? (n->value - b.value + dv) * dt / (n->time - a.time) : dv;
        if (b.shape == SHAPE_HERMITE || b.shape == SHAPE_BEZIER)
            return n ? b.param[0] * dt / (n->time - a.time) : b.param[0];
        if (b.shape == SHAPE_BEZIER2D)
            return fabs(b.param[0]) > 0.00001 ? b.param[1] * dt / b.param[0] : b.param[1] * dt * 100000.0;
        return 0;
    }
    static double cubic(double p0, double p1, double p2, double p3, double s) {
        double r = 1 - s;
        return r * r * r * p0 + 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s * p3;
    }
    double bez2(size_t i, double t) const {
        const EnvelopeKey &a = keys[i], &b = keys[i + 1];
        bool h = a.shape == SHAPE_BEZIER2D;
        double x1 = h ? a.time + a.param[2] : a.time + (b.time - a.time) / 3.0;
        double x2 = b.time + b.param[0];
        double lo = 0, hi = 1, s = 0.5;
        for (int k = 0; k < 200; ++k) {
            s = (lo + hi) / 2;
            double x = cubic(a.time, x1, x2, b.time, s);
            if (fabs(t - x) <= 0.0001) break;
            (t < x ? hi : lo) = s;
        }
        double y1 = h ? a.value + a.param[3] : a.value + a.param[1] / 3.0;
        return cubic(a.value, y1, b.value + b.param[1], b.value, s);
    }
    // Wraps into [lo, hi) and gives the number of ranges moved.
    static double wrap(double v, double lo, double hi, int& cycles) {
        double r = hi - lo;
        double k = floor((v - lo) / r);
        cycles = (int)k;
        return (float)(v - k * r);
    }

    double eval(double t) const {
        size_t n = keys.size();
        if (n == 0) return 0;
        if (n == 1) return keys[0].value;
        const EnvelopeKey &f = keys[0], &l = keys[n - 1];
        double offset = 0;
        int behaviour = t < f.time ? pre : (t > l.time ? post : -1);
        if (behaviour >= 0) {
            int c = 0;
            switch (behaviour) {
            case BEH_RESET: return 0;
            case BEH_CONSTANT: return t < f.time ? f.value : l.value;
            case BEH_REPEAT: t = wrap(t, f.time, l.time, c); break;
            case BEH_OSCILLATE:
                t = wrap(t, f.time, l.time, c);
                if (c & 1) t = (float)(l.time + f.time - t);
                break;
            case BEH_OFFSET:
                t = wrap(t, f.time, l.time, c);
                offset = c * ((double)l.value - f.value);
                break;
            case BEH_LINEAR:
                if (t < f.time) return f.value + (t - f.time) * tangentOut(0) / (keys[1].time - f.time);
                return l.value + (t - l.time) * tangentIn(n - 2) / (l.time - keys[n - 2].time);
            default: break;
            }
        }
        size_t i = 0;
        while (i + 2 < n && keys[i + 1].time < t) ++i;
        const EnvelopeKey &a = keys[i], &b = keys[i + 1];
        if (t == b.time) return b.value + offset;
        if (t == a.time) return a.value + offset;
        double u = (t - a.time) / (b.time - a.time);
        double r;
        switch (b.shape) {
        case SHAPE_LINEAR: r = a.value + u * (b.value - a.value); break;
        case SHAPE_STEPPED: r = a.value; break;
        case SHAPE_BEZIER2D: r = bez2(i, t); break;
        default: {
            // Hermite form through the values and the scaled tangents.
            double u2 = u * u, u3 = u2 * u;
            r = (2 * u3 - 3 * u2 + 1) * a.value + (-2 * u3 + 3 * u2) * b.value +
                (u3 - 2 * u2 + u) * tangentOut(i) + (u3 - u2) * tangentIn(i);
        }
        }
        return r + offset;
    }
};

EnvelopeKey key(float time, float value, int shape, float t = 0, float c = 0, float b = 0,
                float p0 = 0, float p1 = 0, float p2 = 0, float p3 = 0) {
    EnvelopeKey k = {value, time, shape, t, c, b, {p0, p1, p2, p3}};
    return k;
}

// The key as its shape's adder stores it: the fields the adder does not take are zero.
EnvelopeKey asAdded(EnvelopeKey k) {
    if (k.shape != SHAPE_TCB) k.tension = k.continuity = k.bias = 0;
    if (k.shape == SHAPE_TCB || k.shape == SHAPE_LINEAR || k.shape == SHAPE_STEPPED)
        k.param[0] = k.param[1] = 0;
    if (k.shape != SHAPE_BEZIER2D) k.param[2] = k.param[3] = 0;
    return k;
}

// Adds the key through the adder of its shape.
void add(Envelope& e, const EnvelopeKey& k) {
    switch (k.shape) {
    case SHAPE_TCB: e.addKeyTCB(k.time, k.value, k.tension, k.continuity, k.bias); break;
    case SHAPE_HERMITE: e.addKeyHermite(k.time, k.value, k.param[0], k.param[1]); break;
    case SHAPE_BEZIER: e.addKeyBezier(k.time, k.value, k.param[0], k.param[1]); break;
    case SHAPE_LINEAR: e.addKeyLinear(k.time, k.value); break;
    case SHAPE_STEPPED: e.addKeyStepped(k.time, k.value); break;
    case SHAPE_BEZIER2D:
        e.addKeyBezier2D(k.time, k.value, k.param[0], k.param[1], k.param[2], k.param[3]);
        break;
    }
}

Envelope* makeEnvelope(const std::vector<EnvelopeKey>& keys, int pre = BEH_CONSTANT,
                       int post = BEH_CONSTANT) {
    Envelope* e = new Envelope();
    for (const EnvelopeKey& k : keys) add(*e, k);
    e->setPreBehavior(pre);
    e->setPostBehavior(post);
    return e;
}

const char* shapeName(int s) {
    static const char* names[] = {"TCB", "Hermite", "Bezier", "linear", "stepped", "Bezier2D"};
    return s >= 0 && s < 6 ? names[s] : "?";
}

}  // namespace

TEST(Envelope, EmptyAndSingleKey) {
    Envelope empty;
    EXPECT_EQ(0.0f, empty.evaluate(3.0));
    EXPECT_EQ(nullptr, empty.findKeyAt(0));
    EXPECT_EQ(nullptr, empty.findKeyAfter(0));
    EXPECT_EQ(nullptr, empty.findKeyBefore(0));

    Envelope one;
    one.addKeyTCB(1.0f, 7.5f, 0, 0, 0);
    one.setPreBehavior(BEH_RESET);
    one.setPostBehavior(BEH_RESET);
    for (double t : {-10.0, 0.0, 1.0, 2.0, 100.0}) EXPECT_EQ(7.5f, one.evaluate(t)) << t;
}

// Hand-computed values of each key shape inside the key range.
TEST(Envelope, ShapesByHand) {
    struct Row {
        const char* what;
        std::vector<EnvelopeKey> keys;
        double t;
        float expected;
    };
    const Row rows[] = {
        {"linear midpoint", {key(0, 0, SHAPE_LINEAR), key(2, 4, SHAPE_LINEAR)}, 1.0, 2.0f},
        // out = b*d = 1 (no previous key); in = ((0-1)*1 + 1*1)*1/2 = 0; h1..h4 at u = 0.5
        // are 0.5, 0.5, 0.125, -0.125.
        {"TCB over three keys", {key(0, 0, SHAPE_TCB), key(1, 1, SHAPE_TCB), key(2, 0, SHAPE_TCB)}, 0.5, 0.625f},
        // Tension 1 zeroes both tangents: the plain smooth step 3u^2 - 2u^3 = 0.15625 at 0.25.
        {"TCB tension 1", {key(0, 0, SHAPE_TCB, 1), key(1, 1, SHAPE_TCB, 1)}, 0.25, 0.15625f},
        // out = param[1] of key 0 = 2, in = param[0] of key 1 = 0: 0.5 + 0.125 * 2.
        {"Hermite tangents", {key(0, 0, SHAPE_HERMITE, 0, 0, 0, 0, 2), key(1, 1, SHAPE_HERMITE)}, 0.5, 0.75f},
        {"Bezier tangents", {key(0, 0, SHAPE_BEZIER, 0, 0, 0, 0, 2), key(1, 1, SHAPE_BEZIER, 0, 0, 0, -1, 0)}, 0.5, 0.875f},
        {"stepped holds", {key(0, 1, SHAPE_LINEAR), key(1, 5, SHAPE_STEPPED)}, 0.999, 1.0f},
        // Time handles on the thirds make s = t; values 0, 1, 1, 1 give s^3 - 3s^2 + 3s.
        {"Bezier2D", {key(0, 0, SHAPE_BEZIER2D, 0, 0, 0, 0, 0, 1.0f / 3, 1), key(1, 1, SHAPE_BEZIER2D, 0, 0, 0, -1.0f / 3, 0)}, 0.5, 0.875f},
        {"Bezier2D after linear key", {key(0, 0, SHAPE_LINEAR), key(3, 3, SHAPE_BEZIER2D, 0, 0, 0, -1, -1)}, 1.5, 1.125f},
        {"on the first key", {key(0, 3, SHAPE_TCB), key(1, 5, SHAPE_TCB)}, 0.0, 3.0f},
        {"on the last key", {key(0, 3, SHAPE_TCB), key(1, 5, SHAPE_TCB)}, 1.0, 5.0f},
    };
    for (const Row& row : rows) {
        Envelope* e = makeEnvelope(row.keys);
        EXPECT_NEAR(row.expected, e->evaluate(row.t), 2e-4) << row.what;
        e->release();
    }
}

// Hand-computed values of every pre and post behaviour for keys (0, 0) and (2, 4), linear.
TEST(Envelope, BehavioursByHand) {
    struct Row {
        int pre, post;
        double t;
        float expected;
    };
    const Row rows[] = {
        {BEH_RESET, BEH_RESET, -1, 0}, {BEH_RESET, BEH_RESET, 3, 0},
        {BEH_CONSTANT, BEH_CONSTANT, -1, 0}, {BEH_CONSTANT, BEH_CONSTANT, 3, 4},
        {BEH_REPEAT, BEH_REPEAT, 3, 2}, {BEH_REPEAT, BEH_REPEAT, -0.5, 3},
        {BEH_OSCILLATE, BEH_OSCILLATE, 3, 2},     // wraps to 1, one cycle: mirrored to 1
        {BEH_OSCILLATE, BEH_OSCILLATE, 3.5, 1},   // mirrored to 0.5
        {BEH_OSCILLATE, BEH_OSCILLATE, 5, 2},     // two cycles: 1, not mirrored
        {BEH_OSCILLATE, BEH_OSCILLATE, -0.5, 1},  // mirrored to 0.5
        {BEH_OFFSET, BEH_OFFSET, 3, 6},           // the value at 1 plus one cycle of 4
        {BEH_OFFSET, BEH_OFFSET, -1, -2},         // the value at 1 minus one cycle
        {BEH_OFFSET, BEH_OFFSET, 6.5, 13},        // the value at 0.5 plus three cycles
        {BEH_LINEAR, BEH_LINEAR, 3, 6}, {BEH_LINEAR, BEH_LINEAR, -1, -2},
        {7, 7, 3, 6},    // an unknown behaviour extends the outermost span
        {7, 7, -1, -2},
    };
    for (const Row& row : rows) {
        Envelope* e = makeEnvelope({key(0, 0, SHAPE_LINEAR), key(2, 4, SHAPE_LINEAR)}, row.pre, row.post);
        EXPECT_NEAR(row.expected, e->evaluate(row.t), 1e-5)
            << "pre " << row.pre << " post " << row.post << " t " << row.t;
        e->release();
    }
}

// A time far outside a short key range (a scene or object file can give any key times) counts at
// most 1e9 cycles and stays a number: no overflowing conversion.
TEST(Envelope, CyclesOfTimesFarOutsideTheKeys) {
    for (int behavior : {BEH_OSCILLATE, BEH_OFFSET})
        for (double t : {1e30, -1e30, 3.0e38}) {
            Envelope* e = makeEnvelope({key(0, 0, SHAPE_LINEAR), key(1e-6f, 1, SHAPE_LINEAR)},
                                       behavior, behavior);
            EXPECT_FALSE(std::isnan(e->evaluate(t))) << behavior << " " << t;
            e->release();
        }
}

// Oscillation mirrors about the key range also when the first key is not at time 0.
TEST(Envelope, OscillateWithLateFirstKey) {
    Envelope* e = makeEnvelope({key(1, 0, SHAPE_LINEAR), key(3, 4, SHAPE_LINEAR)}, BEH_OSCILLATE,
                               BEH_OSCILLATE);
    EXPECT_NEAR(2.0f, e->evaluate(4.0), 1e-5);   // one past the end: mirrored to 2
    EXPECT_NEAR(3.0f, e->evaluate(3.5), 1e-5);   // mirrored to 2.5
    EXPECT_NEAR(1.0f, e->evaluate(0.5), 1e-5);   // half before the start: mirrored to 1.5
    EXPECT_NEAR(1.0f, e->evaluate(5.5), 1e-5);   // two cycles on: 1.5
    for (double t = -6; t < 10; t += 0.173) {
        float v = e->evaluate(t);
        EXPECT_GE(v, -1e-5f) << t;
        EXPECT_LE(v, 4.00001f) << t;
    }
    e->release();
}

// A 2-D Bezier key with an outgoing handle of time offset 0 makes a steep tangent.
TEST(Envelope, Bezier2DZeroHandleTangent) {
    Envelope* e = makeEnvelope({key(0, 0, SHAPE_BEZIER2D, 0, 0, 0, 0, 0, 0, 0.001f), key(2, 4, SHAPE_LINEAR)},
                               BEH_LINEAR, BEH_CONSTANT);
    // outgoing = 0.001 * 2 * 100000 = 200; at t = -1: 0 + (-1) * 200 / 2.
    EXPECT_NEAR(-100.0f, e->evaluate(-1.0), 1e-3);
    e->release();
}

// Handles that fold the time curve back, and a time beyond the keys under an unknown
// behaviour: the parameter search ends and gives a finite value.
TEST(Envelope, Bezier2DSearchIsBounded) {
    Envelope* e = makeEnvelope({key(0, 0, SHAPE_BEZIER2D, 0, 0, 0, 0, 0, 5, 1),
                                key(1, 1, SHAPE_BEZIER2D, 0, 0, 0, -5, 0)},
                               9, 9);
    for (double t : {-50.0, -0.5, 0.3, 0.7, 1.5, 80.0}) EXPECT_TRUE(isfinite(e->evaluate(t))) << t;
    e->release();
}

TEST(Envelope, KeysAtTheSameTimeAndOutOfOrder) {
    Envelope* e = makeEnvelope({key(0, 0, SHAPE_LINEAR), key(1, 5, SHAPE_LINEAR),
                                key(1, 7, SHAPE_LINEAR), key(2, 9, SHAPE_LINEAR)});
    EXPECT_FLOAT_EQ(7.0f, e->evaluate(1.0));  // the later of the two keys
    EXPECT_FLOAT_EQ(2.5f, e->evaluate(0.5));
    EXPECT_FLOAT_EQ(8.0f, e->evaluate(1.5));
    e->release();

    // Only two keys, both at one time: no span has a length, and nothing is NaN.
    for (int beh = 0; beh <= 7; ++beh) {
        e = makeEnvelope({key(1, 3, SHAPE_TCB), key(1, 6, SHAPE_BEZIER2D)}, beh, beh);
        for (double t : {0.0, 1.0, 2.0}) EXPECT_FALSE(isnan(e->evaluate(t))) << beh << " " << t;
        EXPECT_EQ(6.0f, e->evaluate(1.0)) << beh;
        e->release();
    }

    // Keys added out of order are kept in time order.
    Envelope sorted;
    sorted.addKeyLinear(2, 4);
    sorted.addKeyLinear(0, 0);
    sorted.addKeyLinear(1, 1);
    std::vector<EnvelopeKey> keys = sorted.getKeys();
    ASSERT_EQ(3u, keys.size());
    EXPECT_EQ(0.0f, keys[0].time);
    EXPECT_EQ(1.0f, keys[1].time);
    EXPECT_EQ(2.0f, keys[2].time);
    EXPECT_FLOAT_EQ(0.5f, sorted.evaluate(0.5));
    EXPECT_FLOAT_EQ(2.5f, sorted.evaluate(1.5));
}

// A million keys in falling time order. Each key was put at its place at once, moving every key
// after it: the square of the count, minutes for these. Sorted once now, and keys of one time
// still keep the order they came in.
TEST(Envelope, AMillionKeysInFallingTimeOrder) {
    const int N = 1000000;
    Envelope e;
    for (int i = N - 1; i >= 0; --i) e.addKeyLinear((float)i, (float)(i % 7));
    ASSERT_EQ(N, e.getNumKeys());
    // Halfway between keys k and k + 1, at falling times too.
    for (int k = 0; k < N - 1; k += 99991) {
        const float a = (float)(k % 7), b = (float)((k + 1) % 7);
        ASSERT_FLOAT_EQ(0.5f * (a + b), e.evaluate(k + 0.5)) << k;
    }
    EXPECT_FLOAT_EQ((float)((N - 1) % 7), e.evaluate(2.0 * N));
    ASSERT_NE(nullptr, e.findKeyAfter(10.5));
    EXPECT_EQ(11.0f, e.findKeyAfter(10.5)->time);

    // Keys of one time in the order they came, whatever came between them.
    Envelope mixed;
    const float times[] = {2, 1, 2, 1, 0, 2};
    for (int i = 0; i < 6; ++i) mixed.addKeyStepped(times[i], (float)i);
    const float want[] = {4, 1, 3, 0, 2, 5};
    std::vector<EnvelopeKey> keys = mixed.getKeys();
    ASSERT_EQ(6u, keys.size());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], keys[(size_t)i].value) << i;
}

// The same values for any order of evaluation times, equal to a fresh envelope's each time.
TEST(Envelope, SearchCacheDoesNotChangeResults) {
    std::vector<EnvelopeKey> keys;
    for (int i = 0; i < 12; ++i)
        keys.push_back(key((float)i * 0.5f, (float)((i * 7) % 5), i % 6, 0.2f, -0.3f, 0.1f,
                           -0.2f, 0.4f, 0.25f, 0.3f));
    std::vector<double> times;
    for (double t = -2.0; t < 9.0; t += 0.0625) times.push_back(t);
    times.push_back(5.0);
    times.push_back(1.0);

    std::vector<float> fresh;
    for (double t : times) {
        Envelope* e = makeEnvelope(keys, BEH_OFFSET, BEH_OSCILLATE);
        fresh.push_back(e->evaluate(t));
        e->release();
    }
    std::vector<size_t> order(times.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 rng(5);
    Envelope* e = makeEnvelope(keys, BEH_OFFSET, BEH_OSCILLATE);
    for (int pass = 0; pass < 4; ++pass) {
        if (pass == 1) std::reverse(order.begin(), order.end());
        if (pass >= 2) std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) EXPECT_EQ(fresh[i], e->evaluate(times[i])) << "t " << times[i] << " pass " << pass;
    }
    // The 5, 1, 5 sequence.
    float at5 = e->evaluate(5.0), at1 = e->evaluate(1.0);
    EXPECT_EQ(at5, e->evaluate(5.0));
    EXPECT_EQ(at1, e->evaluate(1.0));
    e->release();
}

// Every shape as the shape of each span, against the second evaluator, under every pair of
// behaviours.
TEST(Envelope, AllShapesAndBehavioursAgainstSecondEvaluator) {
    for (int shape = 0; shape < 6; ++shape) {
        for (int other = 0; other < 6; ++other) {
            std::vector<EnvelopeKey> keys = {
                key(0.5f, 1.0f, other, 0.3f, 0.2f, -0.4f, -0.5f, 1.5f, 0.4f, 0.6f),
                key(1.25f, -2.0f, shape, -0.2f, 0.5f, 0.3f, -0.3f, -1.0f, 0.2f, -0.5f),
                key(2.0f, 3.0f, other, 0.0f, -0.6f, 0.2f, -0.3f, 0.2f, 0.3f, 0.1f),
                key(3.5f, 0.5f, shape, 0.5f, 0.0f, 0.0f, -0.4f, -0.8f, 0.5f, 0.4f),
            };
            RefEnvelope ref;
            for (const EnvelopeKey& k : keys) ref.keys.push_back(asAdded(k));
            for (int pre = 0; pre < 6; ++pre)
                for (int post = 0; post < 6; ++post) {
                    Envelope* e = makeEnvelope(keys, pre, post);
                    ref.pre = pre;
                    ref.post = post;
                    for (double t = -4.0; t < 8.0; t += 0.37) {
                        double expected = ref.eval(t);
                        EXPECT_NEAR(expected, e->evaluate(t), 2e-3 * (1 + fabs(expected)))
                            << shapeName(shape) << "/" << shapeName(other) << " pre " << pre
                            << " post " << post << " t " << t;
                    }
                    e->release();
                }
        }
    }
}

TEST(Envelope, KeyLookups) {
    Envelope* e = makeEnvelope({key(0, 0, SHAPE_LINEAR), key(1, 1, SHAPE_LINEAR), key(2, 4, SHAPE_LINEAR)});
    EXPECT_EQ(1.0f, e->findKeyAt(1.0)->time);
    EXPECT_EQ(nullptr, e->findKeyAt(1.5));
    EXPECT_EQ(1.0f, e->findKeyAfter(0.0)->time);
    EXPECT_EQ(0.0f, e->findKeyAfter(2.0)->time);  // none later: the first
    EXPECT_EQ(1.0f, e->findKeyBefore(2.0)->time);
    EXPECT_EQ(2.0f, e->findKeyBefore(0.0)->time);  // none earlier: the last
    EXPECT_EQ(3, e->getNumKeys());
    e->release();
}

TEST(ValueMixer, WeightsScalesAndOffsets) {
    Envelope* a = makeEnvelope({key(0, 0, SHAPE_LINEAR), key(10, 10, SHAPE_LINEAR)});
    Envelope* b = makeEnvelope({key(0, 100, SHAPE_LINEAR), key(10, 200, SHAPE_LINEAR)});
    ValueMixer* mixer = new ValueMixer(a);
    mixer->addValue(b);
    EXPECT_EQ(2u, mixer->getNumValues());
    // No weights: entry 0 at the unchanged time.
    EXPECT_FLOAT_EQ(4.0f, mixer->evaluate(4.0));
    // Weights that cancel: the same.
    mixer->setIntensity(0, 1.0f);
    mixer->setIntensity(1, -1.0f);
    EXPECT_FLOAT_EQ(4.0f, mixer->evaluate(4.0));
    // 1 and 3: (1 * 4 + 3 * 140) / 4.
    mixer->setIntensity(1, 3.0f);
    EXPECT_FLOAT_EQ((4.0f + 3.0f * 140.0f) / 4.0f, mixer->evaluate(4.0));
    // Entry 1 at (t - 1) * 2.
    mixer->setOffset(1, 1.0f);
    mixer->setScale(1, 2.0f);
    EXPECT_FLOAT_EQ((4.0f + 3.0f * 160.0f) / 4.0f, mixer->evaluate(4.0));
    mixer->release();
}

TEST(ValueMixer, IntensityIndexOutOfRangeIsReported) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = false;
    Envelope* a = makeEnvelope({key(0, 1, SHAPE_LINEAR)});
    ValueMixer mixer(a);
    mixer.setIntensity(1, 5.0f);
    EXPECT_EQ(1u, capture.count());
    EXPECT_NE(std::string::npos,
              capture.reports()[0].text.find("(unsigned int) envelope < m_intensity.size()"));
    EXPECT_EQ(0.0f, mixer.getIntensity(1));
    EXPECT_FLOAT_EQ(1.0f, mixer.evaluate(0));
}

TEST(EnvelopedValue, ConstantEnvelopeAndMixer) {
    EnvelopedValue v(2.5f);
    EXPECT_FALSE(v.isAnimated());
    EXPECT_EQ(2.5f, v.get(3.0));
    v.setValue(1.0f);
    EXPECT_EQ(1.0f, v.getValue());

    v.setValue(2.5f);
    v.makeMixer();
    ASSERT_NE(nullptr, v.asMixer());
    EXPECT_EQ(nullptr, v.asEnvelope());
    EXPECT_EQ(1u, v.asMixer()->getNumValues());
    ASSERT_NE(nullptr, v.asMixer()->getValue(0)->asEnvelope());
    for (double t : {-3.0, 0.0, 2.0, 99.0}) EXPECT_EQ(2.5f, v.get(t)) << t;
    v.makeMixer();  // already a mixer: unchanged
    EXPECT_EQ(1u, v.asMixer()->getNumValues());

    EnvelopedValue w(0.0f);
    Envelope* e = makeEnvelope({key(0, 0, SHAPE_LINEAR), key(1, 10, SHAPE_LINEAR)});
    w.setAnimator(e);
    w.setValue(99.0f);  // an animator still overrides the float at the next get
    EXPECT_FLOAT_EQ(5.0f, w.get(0.5));
    EXPECT_FLOAT_EQ(5.0f, w.getValue());
    w.makeEnvelope();  // already an envelope: kept
    EXPECT_EQ(e, w.asEnvelope());
}

// An envelope named by several values and by a mixer lives until the last of them lets go.
TEST(EnvelopedValue, SharedEnvelopeIsFreedOnce) {
    Envelope* shared = makeEnvelope({key(0, 0, SHAPE_LINEAR), key(1, 2, SHAPE_LINEAR)});
    {
        EnvelopedValue a, b;
        a.shareAnimator(shared);
        b.shareAnimator(shared);
        EnvelopedValue c = a;  // a copy shares it as well
        EXPECT_EQ(4, shared->getRefCount());
        shared->addRef();
        ValueMixer* mixer = new ValueMixer(shared);
        EnvelopedValue d;
        d.setAnimator(mixer);
        shared->release();  // the creator's reference goes; the values keep it alive
        EXPECT_EQ(4, shared->getRefCount());
        EXPECT_FLOAT_EQ(1.0f, a.get(0.5));
        b.setAnimator(nullptr);
        EXPECT_EQ(3, shared->getRefCount());
        c = b;  // c drops the envelope
        EXPECT_EQ(2, shared->getRefCount());
        EXPECT_FLOAT_EQ(1.0f, d.get(0.5));
    }
    // Every holder has gone; the leak check of the sanitizer build sees any reference left.
}
