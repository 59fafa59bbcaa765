#include "obr/fxemitter.h"

#include <math.h>
#include <stdlib.h>

#include "common/binfile/report.h"
#include "obr/hvsprite.h"
#include "obr/object.h"
#include "obr/scenebase.h"

// Random draws ---------------------------------------------------------------------------------

namespace {

int libraryRandom() { return rand() & 0x7FFF; }

ParticleRandom g_particleRandom = libraryRandom;

// r / 32768 - 0.5 of the next draw: [-0.5, 0.5).
float centredDraw() { return (float)particleRandom() / 32768.0f - 0.5f; }

// The range of slots a modifier may touch: within the slots of an emitter's array.
void clampRange(int& first, int& end) {
    if (first < 0) first = 0;
    if (end > FxEmitter::MAX_PARTICLES) end = FxEmitter::MAX_PARTICLES;
}

// Every number of the record finite: x * 0 is 0 for finite x, NaN for infinities and NaN.
bool isFinite(const Particle& p) {
    float zero = p.position.x * 0.0f + p.position.y * 0.0f + p.position.z * 0.0f +
                 p.velocity.x * 0.0f + p.velocity.y * 0.0f + p.velocity.z * 0.0f +
                 p.life * 0.0f + p.speed * 0.0f + p.valueA * 0.0f + p.valueB * 0.0f;
    return zero == 0.0f;
}

// Whether a falloff needs the distance from the centre.
bool needsDistance(int falloff) { return falloff != FALLOFF_NONE; }

// The falloff factor at the distance d from the centre; the distance falloff is the wind's.
float falloffFactor(int falloff, float d, float radius) {
    switch (falloff) {
    case FALLOFF_SPHERE: return d <= radius ? 1.0f : 0.0f;
    case FALLOFF_INVERSE: {
        if (d == 0.0f) return 0.0f;  // 1/d is infinite, above any radius
        float inverse = 1.0f / d;
        return inverse > radius ? 0.0f : inverse;
    }
    case FALLOFF_NONE: return 1.0f;
    case FALLOFF_DISTANCE: return d > radius ? 0.0f : d;
    default: return 0.0f;
    }
}

// Calls push (particle, P - O, falloff factor) for every live particle of the range.
template <typename Push>
void eachLive(Particle* particles, int first, int end, const Vec3& centre, int falloff,
              float radius, Push push) {
    const bool distance = needsDistance(falloff);
    for (int i = first; i < end; ++i) {
        Particle& p = particles[i];
        if (!p.alive) continue;
        Vec3 r = p.position - centre;
        push(p, r, falloffFactor(falloff, distance ? r.length() : 0.0f, radius));
    }
}

// Invalidates the matrix caches of the node's scene and of the node's parents.
void invalidateAround(Node* node) {
    if (SceneBase* scene = node->getScene()) scene->invalidateNodes(nullptr);
    for (Node* n = node; n; n = n->getParent()) n->invalidate();
}

}  // namespace

void setParticleRandom(ParticleRandom source) {
    g_particleRandom = source ? source : libraryRandom;
}

int particleRandom() { return g_particleRandom(); }

// FxModifier -----------------------------------------------------------------------------------

FxModifier::FxModifier(Object* owner) : m_owner(owner), m_target(nullptr) {}

FxModifier::~FxModifier() {}

Matrix FxModifier::ownerMatrix(double time) const {
    Matrix m = g_identityAffine;
    if (m_owner) m_owner->getMatrix(m, time, true);
    return m;
}

// FxEmitter ------------------------------------------------------------------------------------

FxEmitter::FxEmitter(Object* owner)
    : FxModifier(owner), m_particleLimit(MAX_PARTICLES), m_speedLimit(0.0f),
      m_birthRate(100.0f), m_lifetime(1000.0f), m_lifetimeVariation(0.0f), m_burstSpeed(0.0f),
      m_speed(1.0f), m_speedVariation(0.0f), m_valueA(4.0f), m_valueAVariation(0.0f),
      m_valueB(50.0f), m_valueBVariation(0.0f), m_inheritFactor(0.0f),
      m_generatorSize(1.0f, 1.0f, 1.0f), m_acceleration(0.0f, 0.0f, 0.0f),
      m_generatorType(GENERATOR_BALL), m_birthRateMode(BIRTHS_PER_SECOND),
      m_emissionMode(EMIT_ALWAYS), m_particles(new Particle[MAX_PARTICLES]()) {}

FxEmitter::~FxEmitter() { delete[] m_particles; }

void FxEmitter::setParticleLimit(int limit) {
    m_particleLimit = limit < 0 ? 0 : limit > MAX_PARTICLES ? MAX_PARTICLES : limit;
}

void FxEmitter::killAll() {
    for (int i = 0; i < MAX_PARTICLES; ++i) m_particles[i].alive = 0;
}

Vec3 FxEmitter::centreBefore(double time) {
    if (!m_owner) return Vec3(0, 0, 0);
    // Evaluate the owner afresh at the earlier time, then leave every cache to be filled at the
    // frame's time again.
    invalidateAround(m_owner);
    Matrix m;
    Vec3 before = m_owner->getMatrix(m, time - 1.0, true).getTranslation();
    invalidateAround(m_owner);
    return before;
}

void FxEmitter::emit(double time, double dt) {
    if (m_emissionMode == EMIT_NEVER) return;
    if (m_emissionMode == EMIT_AT_KEYS || m_emissionMode == EMIT_RESTART_AT_KEYS) {
        Envelope* keys = m_owner ? m_owner->positionX().asEnvelope() : nullptr;
        if (keys) {
            bool sameKey = keys->findKeyBefore(time) == keys->findKeyBefore(time - dt);
            if (sameKey && m_emissionMode == EMIT_AT_KEYS) return;
            if (!sameKey && m_emissionMode == EMIT_RESTART_AT_KEYS) killAll();
        }
    }

    double count;
    switch (m_birthRateMode) {
    case BIRTHS_PER_FRAME:
    case BIRTHS_PER_FRAME_BELOW: count = (double)m_birthRate.get(time) * dt * 30.0; break;
    case BIRTHS_PER_SECOND: count = (double)m_birthRate.get(time) * dt; break;
    default: return;
    }
    // A count that is no number or beyond the integers gives no births.
    if (!(count >= 1.0 && count < 2147483648.0)) return;
    const int births = (int)count;

    const Vec3 centre = ownerMatrix(time).getTranslation();
    const float life = m_lifetime.get(time), lifeVariation = m_lifetimeVariation.get(time);
    const float speed = m_speed.get(time), speedVariation = m_speedVariation.get(time);
    const float valueA = m_valueA.get(time), valueAVariation = m_valueAVariation.get(time);
    const float valueB = m_valueB.get(time), valueBVariation = m_valueBVariation.get(time);
    const Vec3 direction(m_direction[0].get(time), m_direction[1].get(time),
                         m_direction[2].get(time));
    const float burst = m_burstSpeed.get(time);
    bool haveMotion = false;
    Vec3 motion(0, 0, 0);

    int born = 0;
    for (int i = 0; i < m_particleLimit && born < births; ++i) {
        Particle& p = m_particles[i];
        if (p.alive) continue;
        Vec3 position = centre;
        if (m_generatorType == GENERATOR_BOX || m_generatorType == GENERATOR_BOX_4 ||
            m_generatorType == GENERATOR_BALL) {
            float z = centredDraw() * m_generatorSize.z;
            float y = centredDraw() * m_generatorSize.y;
            float x = centredDraw() * m_generatorSize.x;
            Vec3 offset(x, y, z);
            if (m_generatorType == GENERATOR_BALL) {
                offset.normalize();
                offset *= (float)particleRandom() / 65536.0f;
            }
            position += offset;
        }
        if (m_birthRateMode == BIRTHS_PER_FRAME_BELOW && position.y > 0.0f) continue;

        p.position = position;
        p.life = life + centredDraw() * lifeVariation;
        p.speed = speed + centredDraw() * speedVariation * 2.0f;
        p.valueA = valueA + ((float)particleRandom() / 32768.0f * -0.5f) * valueAVariation * 2.0f;
        p.valueB = valueB + centredDraw() * valueBVariation * 2.0f;
        Vec3 away = position - centre;
        away.normalize();
        Vec3 velocity = direction * p.speed + away * (burst * p.speed);
        if (m_inheritFactor != 0.0f) {
            if (!haveMotion) {
                motion = centre - centreBefore(time);
                haveMotion = true;
            }
            velocity += motion * (p.speed * m_inheritFactor);
        }
        p.velocity = velocity;
        p.alive = 1;
        ++born;
    }
}

void FxEmitter::apply(Particle* particles, int first, int end, double, double dt, Node*) {
    CHECK(dt != 0.0 && "delta != 0");
    if (dt == 0.0 || !particles) return;
    clampRange(first, end);
    const float d = (float)dt;
    for (int i = first; i < end; ++i) {
        Particle& p = particles[i];
        if (!p.alive) continue;
        p.life -= d;
        if (p.life <= 0.0f) {
            p.alive = 0;
            continue;
        }
        p.velocity = p.velocity * d + m_acceleration * d;
    }
}

void FxEmitter::render(double time, double dt, Node* camera) {
    if (dt != 0.0) {
        const float d = (float)dt;
        for (int i = 0; i < m_particleLimit; ++i) {
            Particle& p = m_particles[i];
            if (!p.alive) continue;
            if (m_speedLimit > 0.0f) {
                float travel = p.velocity.length() * d;
                if (travel > m_speedLimit) p.velocity *= m_speedLimit / travel;
            }
            p.position += p.velocity;
            p.velocity /= d;
            // A particle pushed beyond the floats (or given no number) cannot be drawn or moved
            // on: it dies.
            if (!isFinite(p)) p.alive = 0;
        }
    }
    HyperVoxel* renderer = m_owner ? m_owner->hvObject : nullptr;
    CHECK(renderer && "obj->hvObject");
    if (renderer) renderer->draw(time, m_particles, camera);
}

// FxGravity ------------------------------------------------------------------------------------

FxGravity::FxGravity(Object* owner)
    : FxModifier(owner), m_kind(0), m_mode(GRAVITY_DIRECTIONAL), m_falloff(FALLOFF_SPHERE),
      m_radius(1.0f), m_strength(1.0f), m_direction(0.0f, 0.0f, 0.0f) {}

void FxGravity::apply(Particle* particles, int first, int end, double time, double dt, Node*) {
    if (!particles || (m_mode != GRAVITY_DIRECTIONAL && m_mode != GRAVITY_RADIAL)) return;
    clampRange(first, end);
    const Vec3 centre = ownerMatrix(time).getTranslation();
    const float strength = m_strength.get(time), radius = m_radius.get(time);
    const float d = (float)dt;
    // The wind's distance falloff is none of the gravity's.
    const int falloff = m_falloff == FALLOFF_DISTANCE ? -1 : m_falloff;
    if (m_mode == GRAVITY_DIRECTIONAL) {
        const bool distance = needsDistance(falloff);
        for (int i = first; i < end; ++i) {
            Particle& p = particles[i];
            if (!p.alive) continue;
            float f = falloffFactor(falloff, distance ? (p.position - centre).length() : 0.0f,
                                    radius);
            p.velocity += m_direction * (strength * p.speed * f * d) * 10.0f;
        }
        return;
    }
    for (int i = first; i < end; ++i) {
        Particle& p = particles[i];
        if (!p.alive) continue;
        Vec3 r = p.position - centre;
        float distance = r.length();
        // At the centre the direction is undefined: no push.
        if (!(distance > 1e-6f)) continue;
        float f = falloffFactor(falloff, distance, radius);
        r /= distance;
        p.velocity += r * (strength * p.speed * f * d / distance);
    }
}

// FxWind ---------------------------------------------------------------------------------------

FxWind::FxWind(Object* owner)
    : FxModifier(owner), m_mode(WIND_RANDOM), m_storedInt{0, 0}, m_falloff(FALLOFF_SPHERE),
      m_radius(1.0f), m_strength(1.0f), m_storedFloat{0.0f, 0.5f}, m_wind{0.0f, 0.1f, 0.0f},
      m_storedVector{Vec3(1.0f, 1.0f, 1.0f), Vec3(1.0f, 0.0f, 0.0f)} {}

void FxWind::apply(Particle* particles, int first, int end, double time, double dt, Node*) {
    if (!particles) return;
    switch (m_mode) {
    case WIND_DIRECTIONAL:
    case WIND_RADIAL:
    case WIND_VORTEX:
    case WIND_HORIZONTAL:
    case WIND_RANDOM:
    case WIND_BELOW_ZERO: break;
    default: return;
    }
    clampRange(first, end);
    const float d = (float)dt;
    if (m_mode == WIND_RANDOM) {
        for (int i = first; i < end; ++i) {
            Particle& p = particles[i];
            if (!p.alive) continue;
            float z = centredDraw(), y = centredDraw(), x = centredDraw();
            p.velocity += Vec3(x, y, z) * (p.speed * d);
        }
        return;
    }
    const Matrix world = ownerMatrix(time);
    const Vec3 centre = world.getTranslation();
    const float strength = m_strength.get(time), radius = m_radius.get(time);
    const Vec3 wind(m_wind[0].get(time), m_wind[1].get(time), m_wind[2].get(time));
    // One loop per mode; each push gets the particle, P - O and the falloff factor f.
    auto each = [&](auto push) {
        eachLive(particles, first, end, centre, m_falloff, radius, push);
    };
    switch (m_mode) {
    case WIND_DIRECTIONAL:
        each([&](Particle& p, Vec3&, float f) {
            p.velocity += wind * (strength * p.speed * f * d);
        });
        break;
    case WIND_RADIAL:
        each([&](Particle& p, Vec3& r, float f) {
            r.normalize();
            p.velocity += r * (strength * p.speed * f * d);
        });
        break;
    case WIND_VORTEX:
        each([&](Particle& p, Vec3& r, float f) {
            const float push = strength * p.speed * f * d;
            p.velocity += r.cross(Vec3(0.0f, 1.0f, 0.0f)) * (push * p.valueA);
            p.velocity += wind * (f * p.speed * d);
        });
        break;
    case WIND_HORIZONTAL:
        each([&](Particle& p, Vec3& r, float f) {
            r.y = 0.0f;
            r.normalize();
            r.y += wind.y;
            p.velocity += r * (strength * p.speed * f * d);
        });
        break;
    case WIND_BELOW_ZERO: {
        const Vec3 turned = wind.transformDirection(world);
        each([&](Particle& p, Vec3&, float f) {
            if (p.position.y < 0.0f) p.velocity += turned * (strength * p.speed * f * d);
        });
        break;
    }
    }
}

// FxCollision ----------------------------------------------------------------------------------

FxCollision::FxCollision(Object* owner)
    : FxModifier(owner), m_kind(0), m_mode(COLLISION_SPHERE), m_radius(1.0f), m_bounce(1.0f),
      m_storedFloat{0.0f, 0.0f, 0.0f}, m_jitter(0.0f), m_storedFlag(false) {}

void FxCollision::apply(Particle* particles, int first, int end, double time, double, Node*) {
    if (!particles || m_kind != 0) return;
    if (m_mode != COLLISION_SPHERE && m_mode != COLLISION_PLANE) return;
    clampRange(first, end);
    const Vec3 centre = ownerMatrix(time).getTranslation();
    const float radius = m_radius.get(time), bounce = m_bounce.get(time);
    if (m_mode == COLLISION_SPHERE) {
        for (int i = first; i < end; ++i) {
            Particle& p = particles[i];
            if (!p.alive) continue;
            Vec3 r = p.position - centre;
            if (!(r.length() < radius)) continue;
            r.normalize();
            p.velocity += r * (p.velocity.length() * bounce);
        }
        return;
    }
    const float r1 = (float)particleRandom(), r2 = (float)particleRandom();
    Vec3 normal(r2 / 16384.0f * m_jitter - m_jitter, 1.0f, r1 / 16384.0f * m_jitter - m_jitter);
    normal.normalize();
    for (int i = first; i < end; ++i) {
        Particle& p = particles[i];
        if (!p.alive || !(p.position.y - centre.y < 0.0f)) continue;
        Vec3 t = p.velocity;
        float length = t.normalize();
        p.velocity = (t - normal * (2.0f * t.dot(normal))) * (length * bounce);
        p.position.y = centre.y + radius;
    }
}
