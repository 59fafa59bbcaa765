// Animated values: the keyframe Envelope with the LightWave envelope evaluation, the weighted
// ValueMixer, and EnvelopedValue, the float that every animatable number of a scene is.
//
// A Value is reference counted: an envelope of an object file's envelope table may be named by
// several channels at once, and a mixer refers to the values it blends. Whoever keeps a Value
// holds one reference; a new Value starts with the one reference of its creator.
#pragma once

#include <vector>

#include "common/binfile/str.h"

class Envelope;
class ValueMixer;

class Value {
public:
    Value() : m_refCount(1) {}
    virtual ~Value() {}
    virtual float evaluate(double time) = 0;
    virtual Envelope* asEnvelope() { return nullptr; }
    virtual ValueMixer* asMixer() { return nullptr; }

    void addRef() { ++m_refCount; }
    // Drops one reference; the value deletes itself when it was the last.
    void release();
    int getRefCount() const { return m_refCount; }

private:
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    int m_refCount;
};

enum EnvelopeShape {
    SHAPE_TCB = 0,
    SHAPE_HERMITE = 1,
    SHAPE_BEZIER = 2,
    SHAPE_LINEAR = 3,
    SHAPE_STEPPED = 4,
    SHAPE_BEZIER2D = 5,
};

enum EnvelopeBehavior {
    BEH_RESET = 0,
    BEH_CONSTANT = 1,
    BEH_REPEAT = 2,
    BEH_OSCILLATE = 3,
    BEH_OFFSET = 4,
    BEH_LINEAR = 5,
};

// One key. The shape is that of the span ending at this key. Hermite and Bezier keys use
// param[0] (incoming tangent) and param[1] (outgoing tangent); 2-D Bezier keys hold the incoming
// handle (time offset, value offset) in param[0..1] and the outgoing one in param[2..3].
struct EnvelopeKey {
    float value;
    float time;
    int shape;
    float tension;
    float continuity;
    float bias;
    float param[4];
};

class Envelope : public Value {
public:
    Envelope();
    ~Envelope() override;

    float evaluate(double time) override;
    Envelope* asEnvelope() override { return this; }

    void addKeyTCB(float time, float value, float tension, float continuity, float bias);
    void addKeyHermite(float time, float value, float param0, float param1);
    void addKeyBezier(float time, float value, float param0, float param1);
    void addKeyLinear(float time, float value);
    void addKeyStepped(float time, float value);
    void addKeyBezier2D(float time, float value, float param0, float param1, float param2,
                        float param3);
    // Adds a filled key in time order, after the keys of the same time. Keys that come in time
    // order are appended; one that comes early is appended too and the keys are put in order
    // once, before they are next read. A key whose time is no number goes after all others.
    void addKey(const EnvelopeKey& key);

    void setPreBehavior(int behavior) { m_preBehavior = behavior; }
    void setPostBehavior(int behavior) { m_postBehavior = behavior; }
    int getPreBehavior() const { return m_preBehavior; }
    int getPostBehavior() const { return m_postBehavior; }
    int getNumKeys() const { return (int)m_keys.size(); }
    // The keys in time order (a copy).
    std::vector<EnvelopeKey> getKeys() const {
        sortKeys();
        return m_keys;
    }

    // The first key whose time equals the time exactly, or null.
    const EnvelopeKey* findKeyAt(double time) const;
    // The first key later than the time, or the first key when there is none.
    const EnvelopeKey* findKeyAfter(double time) const;
    // The last key earlier than the time, or the last key when there is none.
    const EnvelopeKey* findKeyBefore(double time) const;
    // All three give null without keys.

    const String& getName() const { return m_name; }
    void setName(const char* name) { m_name = name; }

private:
    // Applies the pre (before the first key) or post behaviour: wraps t and sets the offset,
    // or gives the result itself and returns true.
    bool applyBehavior(int behavior, bool before, double& t, float& offset, float& result);
    // Value at a time inside the key range (or, under an unknown behaviour, beyond it).
    float evaluateSpan(double t);
    float outgoing(int k0, int k1) const;
    float incoming(int k0, int k1) const;
    float bezier2D(int k0, int k1, double t) const;
    // Puts keys that came out of time order in their place.
    void sortKeys() const {
        if (m_unsorted) sortKeysNow();
    }
    void sortKeysNow() const;

    String m_name;
    // In time order unless m_unsorted: then the keys in the order they came.
    mutable std::vector<EnvelopeKey> m_keys;
    mutable bool m_unsorted;
    int m_preBehavior;
    int m_postBehavior;
    // Search cache: the span start found for the last time evaluated; -1 when none.
    double m_cacheTime;
    int m_cacheKey;
};

// A weighted blend of values, each evaluated at its own scaled and offset time. Entry 0 exists
// from the creation on and answers alone while no entry carries a weight.
class ValueMixer : public Value {
public:
    // Takes over the caller's reference to the first value.
    explicit ValueMixer(Value* first);
    ~ValueMixer() override;

    float evaluate(double time) override;
    ValueMixer* asMixer() override { return this; }
    virtual unsigned getNumValues() const { return (unsigned)m_values.size(); }

    // Appends an entry with intensity 0, scale 1 and offset 0; takes over the caller's
    // reference.
    void addValue(Value* value);
    void setIntensity(unsigned envelope, float intensity);
    void setScale(unsigned index, float scale);
    void setOffset(unsigned index, float offset);
    float getIntensity(unsigned index) const;
    Value* getValue(unsigned index) const;

    const String& getName() const { return m_name; }
    void setName(const char* name) { m_name = name; }

private:
    std::vector<Value*> m_values;
    std::vector<float> m_intensity;
    std::vector<float> m_scale;
    std::vector<float> m_offset;
    String m_name;
};

// An animatable number: a float and an optional animator. While an animator is set, every get
// overwrites the float with the animator's value at that time.
class EnvelopedValue {
public:
    EnvelopedValue(float value = 0.0f) : m_value(value), m_animator(nullptr) {}
    // A copy shares the animator.
    EnvelopedValue(const EnvelopedValue& other);
    EnvelopedValue& operator=(const EnvelopedValue& other);
    ~EnvelopedValue();

    float get(double time) {
        if (m_animator) m_value = m_animator->evaluate(time);
        return m_value;
    }
    float getValue() const { return m_value; }
    void setValue(float value) { m_value = value; }
    bool isAnimated() const { return m_animator != nullptr; }

    Envelope* asEnvelope() const { return m_animator ? m_animator->asEnvelope() : nullptr; }
    ValueMixer* asMixer() const { return m_animator ? m_animator->asMixer() : nullptr; }
    Value* getAnimator() const { return m_animator; }
    // Makes the value animated by the given one (null: constant again). Takes over the caller's
    // reference and releases the previous animator.
    void setAnimator(Value* animator);
    // Shares an animator that others keep as well: adds a reference of this value's own.
    void shareAnimator(Value* animator);

    // Unless already an envelope: a new envelope with one TCB key (0, the current float).
    void makeEnvelope();
    // Unless already a mixer: makeEnvelope, then a mixer whose entry 0 is that envelope.
    void makeMixer();

private:
    float m_value;
    Value* m_animator;
};
