// Particle effects: FxModifier, the base of everything that acts on particles, and FxEmitter, the
// modifier that gives birth to them. This header holds what the scene needs to own them; their
// parameters, emission, motion and drawing come with the particle system.
#pragma once

class Node;
class Object;
struct Particle;

class FxModifier {
public:
    explicit FxModifier(Object* owner);
    virtual ~FxModifier();
    FxModifier(const FxModifier&) = delete;
    FxModifier& operator=(const FxModifier&) = delete;

    virtual void apply(Particle* particles, int first, int end, double time, double dt,
                       Node* camera) = 0;

    // The object the modifier belongs to, and the object whose emitters it acts on (null: every
    // emitter).
    Object* getOwner() const { return m_owner; }
    Object* getTarget() const { return m_target; }
    void setTarget(Object* target) { m_target = target; }

protected:
    Object* m_owner;
    Object* m_target;
};

class FxEmitter : public FxModifier {
public:
    explicit FxEmitter(Object* owner);
    ~FxEmitter() override;
    // Ages the emitter's particles.
    void apply(Particle* particles, int first, int end, double time, double dt,
               Node* camera) override;
    // The births of this frame.
    void emit(double time, double dt);
    // Moves the particles and has them drawn.
    void render(double time, double dt, Node* camera);
    Particle* getParticles();
    // The particle slots the emitter uses.
    int getParticleLimit() const;
};
