// Particle effects. FxModifier is the base of everything that acts on particles; FxEmitter gives
// birth to particles in its own slots, ages them and hands them to its owner's HyperVoxel
// renderer; FxGravity, FxWind and FxCollision change the velocities of the particles of the
// emitters they act on. Every effect belongs to an object node, its owner, whose world position
// at the frame's time is the centre of the effect.
//
// The scene drives them once per frame (LW6Scene::updateParticles): with dt = time - the last
// update's time, when dt is not 0, emit of every emitter, the emitter's own apply (ageing), then
// every modifier's apply on the emitters it acts on; render of every emitter always. Between the
// ageing and the render step a particle's velocity holds the displacement of this frame.
#pragma once

#include "obr/3dmath.h"
#include "obr/particle.h"
#include "obr/value.h"

class Node;
class Object;

// The source of every random draw of the particle effects, giving 0..32767. By default the C
// library's rand cut to its low 15 bits (the formulas take values of that range); tests seed
// rand or put in a source of their own.
typedef int (*ParticleRandom)();
// Null puts the default back.
void setParticleRandom(ParticleRandom source);
int particleRandom();

class FxModifier {
public:
    explicit FxModifier(Object* owner);
    virtual ~FxModifier();
    FxModifier(const FxModifier&) = delete;
    FxModifier& operator=(const FxModifier&) = delete;

    // Acts on the particles of slots first to end - 1 (a range beyond the 250 slots of an
    // emitter's array is cut to them).
    virtual void apply(Particle* particles, int first, int end, double time, double dt,
                       Node* camera) = 0;

    // The object the effect belongs to, and the object whose emitters it acts on (null: every
    // emitter).
    Object* getOwner() const { return m_owner; }
    Object* getTarget() const { return m_target; }
    void setTarget(Object* target) { m_target = target; }

protected:
    // The owner's world matrix at the time (identity without an owner).
    Matrix ownerMatrix(double time) const;

    Object* m_owner;
    Object* m_target;
};

class FxEmitter : public FxModifier {
public:
    enum { MAX_PARTICLES = 250 };
    enum { GENERATOR_BOX = 0, GENERATOR_BALL = 1, GENERATOR_BOX_4 = 4 };
    enum { BIRTHS_PER_FRAME = 0, BIRTHS_PER_SECOND = 1, BIRTHS_PER_FRAME_BELOW = 3 };
    enum { EMIT_ALWAYS = 0, EMIT_AT_KEYS = 1, EMIT_RESTART_AT_KEYS = 2, EMIT_NEVER = 3 };

    explicit FxEmitter(Object* owner);
    ~FxEmitter() override;

    // Ages the particles of the range and turns their velocities into this frame's
    // displacement; dt = 0 is reported and changes nothing.
    void apply(Particle* particles, int first, int end, double time, double dt,
               Node* camera) override;
    // The births of this frame.
    void emit(double time, double dt);
    // Moves the particles (when dt is not 0) and has the owner's HyperVoxel renderer draw them.
    void render(double time, double dt, Node* camera);
    // Every particle dead.
    void killAll();
    // The MAX_PARTICLES slots.
    Particle* getParticles() { return m_particles; }
    const Particle* getParticles() const { return m_particles; }
    // The slots the emitter uses: 0..MAX_PARTICLES (a value outside is clamped).
    int getParticleLimit() const { return m_particleLimit; }
    void setParticleLimit(int limit);

    float getSpeedLimit() const { return m_speedLimit; }
    void setSpeedLimit(float limit) { m_speedLimit = limit; }
    float getInheritFactor() const { return m_inheritFactor; }
    void setInheritFactor(float factor) { m_inheritFactor = factor; }
    const Vec3& getGeneratorSize() const { return m_generatorSize; }
    void setGeneratorSize(const Vec3& size) { m_generatorSize = size; }
    const Vec3& getAcceleration() const { return m_acceleration; }
    void setAcceleration(const Vec3& a) { m_acceleration = a; }
    int getGeneratorType() const { return m_generatorType; }
    void setGeneratorType(int type) { m_generatorType = type; }
    int getBirthRateMode() const { return m_birthRateMode; }
    void setBirthRateMode(int mode) { m_birthRateMode = mode; }
    int getEmissionMode() const { return m_emissionMode; }
    void setEmissionMode(int mode) { m_emissionMode = mode; }

    // The animated parameters.
    EnvelopedValue& birthRate() { return m_birthRate; }
    EnvelopedValue& lifetime() { return m_lifetime; }
    EnvelopedValue& lifetimeVariation() { return m_lifetimeVariation; }
    EnvelopedValue& directionX() { return m_direction[0]; }
    EnvelopedValue& directionY() { return m_direction[1]; }
    EnvelopedValue& directionZ() { return m_direction[2]; }
    EnvelopedValue& burstSpeed() { return m_burstSpeed; }
    EnvelopedValue& speed() { return m_speed; }
    EnvelopedValue& speedVariation() { return m_speedVariation; }
    EnvelopedValue& valueA() { return m_valueA; }
    EnvelopedValue& valueAVariation() { return m_valueAVariation; }
    EnvelopedValue& valueB() { return m_valueB; }
    EnvelopedValue& valueBVariation() { return m_valueBVariation; }

private:
    // The owner's centre one second before the time, from its channels and its parents' at that
    // time (the matrix caches hold the frame's time).
    Vec3 centreBefore(double time);

    int m_particleLimit;
    float m_speedLimit;
    EnvelopedValue m_birthRate;
    EnvelopedValue m_lifetime;
    EnvelopedValue m_lifetimeVariation;
    EnvelopedValue m_direction[3];
    EnvelopedValue m_burstSpeed;
    EnvelopedValue m_speed;
    EnvelopedValue m_speedVariation;
    EnvelopedValue m_valueA;
    EnvelopedValue m_valueAVariation;
    EnvelopedValue m_valueB;
    EnvelopedValue m_valueBVariation;
    float m_inheritFactor;
    Vec3 m_generatorSize;
    Vec3 m_acceleration;
    int m_generatorType;
    int m_birthRateMode;
    int m_emissionMode;
    Particle* m_particles;
};

// Falloff of the gravity and the wind by the distance d from the owner's centre: 0 a sphere of
// the radius (1 inside, 0 outside), 1 the inverse distance (0 where 1/d is above the radius),
// 2 none (1); the wind's 3 the distance itself (0 where d is above the radius). Any other
// value gives 0.
enum { FALLOFF_SPHERE = 0, FALLOFF_INVERSE = 1, FALLOFF_NONE = 2, FALLOFF_DISTANCE = 3 };

class FxGravity : public FxModifier {
public:
    enum { GRAVITY_DIRECTIONAL = 0, GRAVITY_RADIAL = 1 };

    explicit FxGravity(Object* owner);
    void apply(Particle* particles, int first, int end, double time, double dt,
               Node* camera) override;

    int getKind() const { return m_kind; }
    void setKind(int kind) { m_kind = kind; }
    int getMode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    int getFalloff() const { return m_falloff; }
    void setFalloff(int falloff) { m_falloff = falloff; }
    const Vec3& getDirection() const { return m_direction; }
    void setDirection(const Vec3& d) { m_direction = d; }
    EnvelopedValue& radius() { return m_radius; }
    EnvelopedValue& strength() { return m_strength; }

private:
    int m_kind;  // kept, not used
    int m_mode;
    int m_falloff;
    EnvelopedValue m_radius;
    EnvelopedValue m_strength;
    Vec3 m_direction;
};

class FxWind : public FxModifier {
public:
    enum {
        WIND_DIRECTIONAL = 0,
        WIND_RADIAL = 1,
        WIND_VORTEX = 2,
        WIND_HORIZONTAL = 3,
        WIND_RANDOM = 7,
        WIND_BELOW_ZERO = 10
    };

    explicit FxWind(Object* owner);
    void apply(Particle* particles, int first, int end, double time, double dt,
               Node* camera) override;

    int getMode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    int getFalloff() const { return m_falloff; }
    void setFalloff(int falloff) { m_falloff = falloff; }
    EnvelopedValue& radius() { return m_radius; }
    EnvelopedValue& strength() { return m_strength; }
    EnvelopedValue& windX() { return m_wind[0]; }
    EnvelopedValue& windY() { return m_wind[1]; }
    EnvelopedValue& windZ() { return m_wind[2]; }
    // The parameters read from scene files and not used: two ints, two floats, two vectors
    // (index 0 or 1).
    int getStoredInt(int i) const { return m_storedInt[i & 1]; }
    void setStoredInt(int i, int v) { m_storedInt[i & 1] = v; }
    float getStoredFloat(int i) const { return m_storedFloat[i & 1]; }
    void setStoredFloat(int i, float v) { m_storedFloat[i & 1] = v; }
    const Vec3& getStoredVector(int i) const { return m_storedVector[i & 1]; }
    void setStoredVector(int i, const Vec3& v) { m_storedVector[i & 1] = v; }

private:
    int m_mode;
    int m_storedInt[2];
    int m_falloff;
    EnvelopedValue m_radius;
    EnvelopedValue m_strength;
    float m_storedFloat[2];
    EnvelopedValue m_wind[3];
    Vec3 m_storedVector[2];
};

class FxCollision : public FxModifier {
public:
    enum { COLLISION_SPHERE = 0, COLLISION_PLANE = 2 };

    explicit FxCollision(Object* owner);
    void apply(Particle* particles, int first, int end, double time, double dt,
               Node* camera) override;

    // A kind other than 0 makes the modifier do nothing.
    int getKind() const { return m_kind; }
    void setKind(int kind) { m_kind = kind; }
    int getMode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    float getJitter() const { return m_jitter; }
    void setJitter(float jitter) { m_jitter = jitter; }
    EnvelopedValue& radius() { return m_radius; }
    EnvelopedValue& bounce() { return m_bounce; }
    // The parameters read from scene files and not used: three floats (the two before the
    // jitter, 0 and 1, and the one after it, 2) and a flag.
    float getStoredFloat(int i) const { return m_storedFloat[i < 0 ? 0 : i > 2 ? 2 : i]; }
    void setStoredFloat(int i, float v) { m_storedFloat[i < 0 ? 0 : i > 2 ? 2 : i] = v; }
    bool getStoredFlag() const { return m_storedFlag; }
    void setStoredFlag(bool flag) { m_storedFlag = flag; }

private:
    int m_kind;
    int m_mode;
    EnvelopedValue m_radius;
    EnvelopedValue m_bounce;
    float m_storedFloat[3];
    float m_jitter;
    bool m_storedFlag;
};
