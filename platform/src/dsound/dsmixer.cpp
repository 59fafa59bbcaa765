// The mix: every playing voice is resampled (linear interpolation on a 32.32 fixed-point
// position) to the output rate, scaled by its gains and summed in floating point; the sum is
// rounded and clamped to 16 bits. A voice at its own rate with unit gains passes its samples
// through unchanged.
#include "dsmixer.h"

#include <trv/audio.h>

#include <math.h>

#include <algorithm>

namespace trv {
namespace ds {

namespace {

// Mixer::mix zeroes a float stereo accumulator, lets mixVoice add each voice that is playing and
// neither lost nor detached, then rounds and clamps every sample into the output. mixVoice turns
// the voice's volume into left and right gains, multiplied for 3D voices by gains3D over the
// applied voice parameters and the applied listener. It then derives the 32.32 step from the
// voice's rate and picks one mixLoop instance by bit depth and channel count. mixLoop moves the
// voice's position, looping or stopping it at the end. commitDeferred copies deferred parameters
// into the applied ones that the mix reads.
const float PI = 3.14159265358979f;

struct V3 {
    float x, y, z;
};
V3 v3(const D3DVECTOR& v) { return {v.x, v.y, v.z}; }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 scale(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return sqrtf(dot(a, a)); }
bool normalize(V3& a) {
    float l = length(a);
    // Zero, tiny and NaN lengths all fail this test, leaving the vector unchanged and returning
    // false.
    if (!(l > 1e-20f)) return false;
    a = scale(a, 1.0f / l);
    return true;
}

// The listener's right, up and front axes (left-handed: right = up x front). Degenerate
// orientations fall back to front +z, up +y.
void listenerAxes(const DS3DLISTENER& l, V3* right, V3* up, V3* front) {
    V3 f = v3(l.vOrientFront);
    V3 t = v3(l.vOrientTop);
    if (!normalize(f)) f = {0, 0, 1};
    // Top is made perpendicular to front by removing its front component.
    t = sub(t, scale(f, dot(t, f)));
    if (!normalize(t)) {
        // top parallel to front or missing: any up perpendicular to front
        t = fabsf(f.y) < 0.9f ? V3{0, 1, 0} : V3{0, 0, 1};
        t = sub(t, scale(f, dot(t, f)));
        normalize(t);
    }
    *front = f;
    *up = t;
    *right = cross(t, f);
}

// Reads frame i of a voice as two floats in the 16-bit range.
template <int BITS, int CHANNELS>
inline void fetch(const uint8_t* data, uint32_t i, float* l, float* r) {
    if (BITS == 16) {
        // The byte offset is i times the frame size; 16-bit samples are little-endian signed, and
        // a mono frame feeds both sides.
        const uint8_t* p = data + (size_t)i * 2 * CHANNELS;
        *l = (float)(int16_t)(p[0] | (p[1] << 8));
        *r = CHANNELS == 2 ? (float)(int16_t)(p[2] | (p[3] << 8)) : *l;
    } else {
        // 8-bit samples are unsigned around 128 and moved to the 16-bit range: 255 gives 32512 and
        // 0 gives -32768.
        const uint8_t* p = data + (size_t)i * CHANNELS;
        *l = (float)(((int)p[0] - 128) * 256);
        *r = CHANNELS == 2 ? (float)(((int)p[1] - 128) * 256) : *l;
    }
}

// Mixes up to frames output frames of one voice; returns false when the voice ended.
template <int BITS, int CHANNELS>
void mixLoop(Voice& v, float* acc, int frames, uint64_t step, float gl, float gr) {
    const uint8_t* data = v.samples->data;
    const uint32_t count = v.frames;
    // The position holds the frame index in its top 32 bits and the fraction in its bottom 32; end
    // is one past the last frame.
    const uint64_t end = (uint64_t)count << 32;
    uint64_t pos = v.position;
    // At step 1.0 from a whole frame the fraction stays zero, so interpolation is skipped and
    // samples pass through exactly.
    const bool exact = step == ((uint64_t)1 << 32) && (pos & 0xFFFFFFFFu) == 0;
    for (int i = 0; i < frames; ++i) {
        uint32_t idx = (uint32_t)(pos >> 32);
        float l, r;
        fetch<BITS, CHANNELS>(data, idx, &l, &r);
        if (!exact) {
            float frac = (float)(uint32_t)pos * (1.0f / 4294967296.0f);
            // The neighbour of the last frame is frame 0 when looping, else the last frame itself.
            uint32_t next = idx + 1 < count ? idx + 1 : (v.looping ? 0 : idx);
            float l1, r1;
            fetch<BITS, CHANNELS>(data, next, &l1, &r1);
            l += (l1 - l) * frac;
            r += (r1 - r) * frac;
        }
        acc[2 * i] += l * gl;
        acc[2 * i + 1] += r * gr;
        pos += step;
        if (pos >= end) {
            // A non-looping voice stops and rewinds to 0 as soon as it passes its end, leaving the
            // rest of acc untouched.
            if (!v.looping) {
                v.playing = false;
                v.position = 0;
                return;
            }
            // Looping wraps and keeps the fraction; the modulo also copes with a step longer than
            // the whole buffer.
            pos %= end;
        }
    }
    v.position = pos;
}

}  // namespace

// DirectSound's default 3D buffer: 360-degree cones, so no cone attenuation, default distances,
// normal mode, at the origin.
DS3DBUFFER default3DBuffer() {
    DS3DBUFFER b = {};
    b.dwSize = sizeof(DS3DBUFFER);
    b.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
    b.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
    b.vConeOrientation = {0, 0, 1};
    b.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
    b.flMinDistance = DS3D_DEFAULTMINDISTANCE;
    b.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
    b.dwMode = DS3DMODE_NORMAL;
    return b;
}

// Listener at the origin facing +z with +y up, with the default distance, rolloff and Doppler
// factors.
DS3DLISTENER defaultListener() {
    DS3DLISTENER l = {};
    l.dwSize = sizeof(DS3DLISTENER);
    l.vOrientFront = {0, 0, 1};
    l.vOrientTop = {0, 1, 0};
    l.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
    l.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
    l.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
    return l;
}

// volume is in hundredths of a decibel: -2000 gives 10^-1 = 0.1 and -600 about 0.5. At or below
// DSBVOLUME_MIN the gain is exactly 0, and at or above DSBVOLUME_MAX exactly 1.
float volumeGain(LONG volume) {
    if (volume <= DSBVOLUME_MIN) return 0.0f;
    if (volume >= DSBVOLUME_MAX) return 1.0f;
    return powf(10.0f, (float)volume / 2000.0f);
}

void gains3D(const DS3DBUFFER& s, const DS3DLISTENER& l, float* left, float* right) {
    // The source relative to the listener, in the listener's axes.
    V3 rel;
    V3 toListener;  // from the source towards the listener, in the source's coordinates
    // Head-relative positions are already in listener axes, so no projection is needed.
    if (s.dwMode == DS3DMODE_HEADRELATIVE) {
        rel = v3(s.vPosition);
        toListener = scale(rel, -1.0f);
    } else {
        V3 d = sub(v3(s.vPosition), v3(l.vPosition));
        toListener = scale(d, -1.0f);
        V3 ax, ay, az;
        listenerAxes(l, &ax, &ay, &az);
        // The offset is projected onto the listener's right, up and front axes.
        rel = {dot(d, ax), dot(d, ay), dot(d, az)};
    }
    float distance = length(rel);

    float gain = 1.0f;
    float minDistance = s.flMinDistance;
    // A max below min is raised to min, so attenuation then stops changing at min.
    float maxDistance = std::max(s.flMaxDistance, minDistance);
    // Full gain up to minDistance; beyond it, (min/d)^rolloff with d capped at maxDistance: min 1,
    // distance 4 and rolloff 1 give 0.25. A zero minDistance silences a source at any distance
    // above zero.
    if (distance > minDistance) {
        float d = std::min(distance, maxDistance);
        gain = minDistance > 0.0f ? powf(minDistance / d, l.flRolloffFactor) : 0.0f;
    }

    DWORD inside = std::min<DWORD>(s.dwInsideConeAngle, 360);
    DWORD outside = std::max(std::min<DWORD>(s.dwOutsideConeAngle, 360), inside);
    V3 cone = v3(s.vConeOrientation);
    // Cones apply only when the inside angle is below 360 and both vectors have a length.
    if (inside < 360 && normalize(cone) && normalize(toListener)) {
        float c = std::max(-1.0f, std::min(1.0f, dot(cone, toListener)));
        float angle = 2.0f * acosf(c) * 180.0f / PI;  // the full cone angle reaching the listener
        float db = 0.0f;
        // Inside the inner cone no change, beyond the outer cone the full lConeOutsideVolume, and
        // between them linear in angle: inside 90, outside 270 and an angle of 180 give half the
        // outside volume.
        if (angle >= (float)outside)
            db = (float)s.lConeOutsideVolume;
        else if (angle > (float)inside)
            db = (float)s.lConeOutsideVolume * (angle - (float)inside) /
                 (float)(outside - inside);
        gain *= volumeGain((LONG)db);
    }

    // pan is the rightward share of the direction, -1 to 1, and the far side is cut linearly: a
    // source straight to the right (pan 1) leaves left at 0, while one straight ahead keeps both
    // sides at gain.
    float pan = distance > 1e-6f ? rel.x / distance : 0.0f;
    *left = gain * (pan > 0.0f ? 1.0f - pan : 1.0f);
    *right = gain * (pan < 0.0f ? 1.0f + pan : 1.0f);
}

// Removes every entry equal to voice; the voice itself is not touched.
void Mixer::remove(Voice* voice) {
    m_voices.erase(std::remove(m_voices.begin(), m_voices.end(), voice), m_voices.end());
}

// Source frames one output pass consumes, rounded up and kept below the voice length: a 512-frame
// pass for a 22050 Hz voice at a 44100 Hz output rate gives 256. A zero frequency means the
// format's rate.
DWORD Mixer::leadFrames(const Voice& v) const {
    uint64_t rate = v.frequency ? v.frequency : v.format.nSamplesPerSec;
    uint64_t lead = ((uint64_t)m_passFrames * rate + AUDIO_OUTPUT_RATE - 1) / AUDIO_OUTPUT_RATE;
    if (lead >= v.frames) lead = v.frames ? v.frames - 1 : 0;
    return (DWORD)lead;
}

// Only voices marked deferred get their params copied, while every flag is cleared.
void Mixer::commitDeferred() {
    for (Voice* v : m_voices) {
        if (v->deferred) v->applied = v->params;
        v->deferred = false;
    }
    if (listenerDeferred) listenerApplied = listener;
    listenerDeferred = false;
}

// Voices are marked detached and dropped from the list, so later mixes and playingVoices no longer
// see them.
void Mixer::detachAll() {
    for (Voice* v : m_voices) {
        v->playing = false;
        v->detached = true;
    }
    m_voices.clear();
}

// Unlike detachAll, lost voices stay listed but are neither mixed nor counted as playing.
void Mixer::loseAll() {
    for (Voice* v : m_voices) {
        v->playing = false;
        v->lost = true;
    }
}

int Mixer::playingVoices() const {
    int n = 0;
    for (const Voice* v : m_voices) n += v->playing && !v->lost;
    return n;
}

void Mixer::mixVoice(Voice& v, int frames) {
    float gl = volumeGain(v.volume);
    float gr = gl;
    // 3D voices multiply in the positional left and right gains, unless their applied mode is
    // disabled.
    if ((v.flags & DSBCAPS_CTRL3D) && v.applied.dwMode != DS3DMODE_DISABLE) {
        float l, r;
        gains3D(v.applied, listenerApplied, &l, &r);
        gl *= l;
        gr *= r;
    }
    uint64_t rate = v.frequency ? v.frequency : v.format.nSamplesPerSec;
    // Source frames per output frame in 32.32: a 22050 Hz voice at a 44100 Hz output rate gives
    // 2^31, half a frame.
    uint64_t step = (rate << 32) / AUDIO_OUTPUT_RATE;
    float* acc = m_accumulator.data();
    // Any layout that is not stereo is read as mono, and any depth that is not 16 bits is read as
    // 8 bits.
    bool stereo = v.format.nChannels == 2;
    if (v.format.wBitsPerSample == 16) {
        if (stereo)
            mixLoop<16, 2>(v, acc, frames, step, gl, gr);
        else
            mixLoop<16, 1>(v, acc, frames, step, gl, gr);
    } else {
        if (stereo)
            mixLoop<8, 2>(v, acc, frames, step, gl, gr);
        else
            mixLoop<8, 1>(v, acc, frames, step, gl, gr);
    }
}

void Mixer::mix(int16_t* out, int frames) {
    // Non-positive counts return before taking the lock and leave out untouched.
    if (frames <= 0) return;
    std::lock_guard<std::mutex> guard(mutex);
    // Cleared on every pass, two floats per frame.
    m_accumulator.assign((size_t)frames * 2, 0.0f);
    for (Voice* v : m_voices)
        if (v->playing && !v->lost && !v->detached) mixVoice(*v, frames);
    for (size_t i = 0; i < (size_t)frames * 2; ++i) {
        // Rounded to nearest in the default rounding mode, then clamped: two voices at 20000 each
        // sum to 40000 and come out as 32767.
        long s = lrintf(m_accumulator[i]);
        if (s > 32767) s = 32767;
        if (s < -32768) s = -32768;
        out[i] = (int16_t)s;
    }
}

}  // namespace ds
}  // namespace trv
