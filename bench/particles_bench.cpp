// Twenty emitters of 250 live particles each under a directional gravity, a vortex wind and a
// jittered collision plane, updated in the scene's order once per benchmark iteration (a frame
// of 1/60 s, the owners' matrices invalidated as the frame pass does), against a plain loop in
// the same run applying the same formulas to copies of the same particles: no virtual calls, no
// animated values, the centres fixed. The effects' case also counts the allocations of every
// frame after its first.
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "obr/fxemitter.h"
#include "obr/hvsprite.h"
#include "obr/object.h"

namespace {

const int EMITTERS = 20;
const double DT = 1.0 / 60.0;

long g_allocations = 0;

int countAllocations(int type, void*, size_t, int, long, const unsigned char*, int) {
    if (type == _HOOK_ALLOC) ++g_allocations;
    return 1;
}

struct NoRenderer : HyperVoxel {
    void draw(double, Particle*, Node*) override {}
};

// The parameters both cases use.
const Vec3 GRAVITY_DIRECTION(0.0f, -1.0f, 0.0f);
const float GRAVITY_STRENGTH = 0.98f;
const float WIND_STRENGTH = 0.05f, WIND_RADIUS = 6.0f;
const Vec3 WIND(0.0f, 0.1f, 0.0f);
const float PLANE_Y = -2.0f, PLANE_RADIUS = 0.01f, BOUNCE = 0.8f, JITTER = 0.05f;
const Vec3 ACCELERATION(0.0f, -0.05f, 0.0f);

struct Effects {
    Effects() : gravityOwner(nullptr, 100), windOwner(nullptr, 101), planeOwner(nullptr, 102) {
        planeOwner.positionY().setValue(PLANE_Y);
        for (int i = 0; i < EMITTERS; ++i) {
            owners.emplace_back(new Object(nullptr, i));
            Object* o = owners.back().get();
            o->positionX().setValue(-5.0f + 0.5f * i);
            o->hvObject = new NoRenderer();
            emitters.emplace_back(new FxEmitter(o));
            FxEmitter* e = emitters.back().get();
            e->birthRate().setValue(60.0f);
            e->setBirthRateMode(FxEmitter::BIRTHS_PER_FRAME);
            e->lifetime().setValue(1e9f);
            e->lifetimeVariation().setValue(0.0f);
            e->directionY().setValue(4.0f);
            e->speedVariation().setValue(0.3f);
            e->burstSpeed().setValue(0.5f);
            e->setAcceleration(ACCELERATION);
            e->setSpeedLimit(1.0f);
        }
        gravity.reset(new FxGravity(&gravityOwner));
        gravity->setDirection(GRAVITY_DIRECTION);
        gravity->setFalloff(FALLOFF_NONE);
        gravity->strength().setValue(GRAVITY_STRENGTH);
        wind.reset(new FxWind(&windOwner));
        wind->setMode(FxWind::WIND_VORTEX);
        wind->setFalloff(FALLOFF_SPHERE);
        wind->radius().setValue(WIND_RADIUS);
        wind->strength().setValue(WIND_STRENGTH);
        wind->windX().setValue(WIND.x);
        wind->windY().setValue(WIND.y);
        wind->windZ().setValue(WIND.z);
        plane.reset(new FxCollision(&planeOwner));
        plane->setMode(FxCollision::COLLISION_PLANE);
        plane->radius().setValue(PLANE_RADIUS);
        plane->bounce().setValue(BOUNCE);
        plane->setJitter(JITTER);
        modifiers = {gravity.get(), wind.get(), plane.get()};
        // Fill every slot (30 births per emitter and frame); from then on the births find no
        // free slot.
        for (int frame = 0; frame < 20 && alive() < EMITTERS * FxEmitter::MAX_PARTICLES; ++frame)
            update();
    }
    void update() {
        time += DT;
        for (auto& o : owners) o->invalidate();
        gravityOwner.invalidate();
        windOwner.invalidate();
        planeOwner.invalidate();
        for (auto& e : emitters) e->emit(time, DT);
        for (auto& e : emitters)
            e->apply(e->getParticles(), 0, e->getParticleLimit(), time, DT, nullptr);
        for (FxModifier* m : modifiers)
            for (auto& e : emitters)
                m->apply(e->getParticles(), 0, e->getParticleLimit(), time, DT, nullptr);
        for (auto& e : emitters) e->render(time, DT, nullptr);
    }
    int alive() const {
        int n = 0;
        for (auto& e : emitters)
            for (int i = 0; i < FxEmitter::MAX_PARTICLES; ++i) n += e->getParticles()[i].alive;
        return n;
    }

    double time = 0.0;
    Object gravityOwner, windOwner, planeOwner;
    std::vector<std::unique_ptr<Object>> owners;
    std::vector<std::unique_ptr<FxEmitter>> emitters;
    std::unique_ptr<FxGravity> gravity;
    std::unique_ptr<FxWind> wind;
    std::unique_ptr<FxCollision> plane;
    std::vector<FxModifier*> modifiers;
};

// The same frame written out over plain arrays.
struct PlainLoop {
    explicit PlainLoop(const Effects& from) {
        for (auto& e : from.emitters) {
            particles.emplace_back(e->getParticles(), e->getParticles() + FxEmitter::MAX_PARTICLES);
        }
    }
    void update() {
        const float d = (float)DT;
        for (auto& list : particles)
            for (Particle& p : list) {
                if (!p.alive) continue;
                p.life -= d;
                if (p.life <= 0.0f) {
                    p.alive = 0;
                    continue;
                }
                p.velocity = p.velocity * d + ACCELERATION * d;
            }
        for (auto& list : particles)
            for (Particle& p : list) {
                if (!p.alive) continue;
                p.velocity += GRAVITY_DIRECTION * (GRAVITY_STRENGTH * p.speed * d) * 10.0f;
            }
        for (auto& list : particles)
            for (Particle& p : list) {
                if (!p.alive) continue;
                Vec3 r = p.position;
                float f = r.length() <= WIND_RADIUS ? 1.0f : 0.0f;
                float push = WIND_STRENGTH * p.speed * f * d;
                p.velocity += r.cross(Vec3(0.0f, 1.0f, 0.0f)) * (push * p.valueA);
                p.velocity += WIND * (f * p.speed * d);
            }
        for (auto& list : particles) {
            const float r1 = (float)(rand() & 0x7FFF), r2 = (float)(rand() & 0x7FFF);
            Vec3 n(r2 / 16384.0f * JITTER - JITTER, 1.0f, r1 / 16384.0f * JITTER - JITTER);
            n.normalize();
            for (Particle& p : list) {
                if (!p.alive || !(p.position.y - PLANE_Y < 0.0f)) continue;
                Vec3 t = p.velocity;
                float u = t.normalize();
                p.velocity = (t - n * (2.0f * t.dot(n))) * (u * BOUNCE);
                p.position.y = PLANE_Y + PLANE_RADIUS;
            }
        }
        for (auto& list : particles)
            for (Particle& p : list) {
                if (!p.alive) continue;
                float travel = p.velocity.length() * d;
                if (travel > 1.0f) p.velocity *= 1.0f / travel;
                p.position += p.velocity;
                p.velocity /= d;
            }
    }
    std::vector<std::vector<Particle>> particles;
};

void BM_ParticleEffects(benchmark::State& state) {
    srand(1);
    Effects effects;
    if (effects.alive() != EMITTERS * FxEmitter::MAX_PARTICLES)
        state.SkipWithError("the slots did not fill");
    long frames = 0;
    g_allocations = 0;
    _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(countAllocations);
    for (auto _ : state) {
        effects.update();
        ++frames;
    }
    _CrtSetAllocHook(previous);
    state.counters["particles"] = effects.alive();
    state.counters["allocations_per_frame"] = frames ? (double)g_allocations / frames : 0.0;
    state.SetItemsProcessed(state.iterations() * EMITTERS * FxEmitter::MAX_PARTICLES);
}
BENCHMARK(BM_ParticleEffects);

void BM_PlainLoop(benchmark::State& state) {
    srand(1);
    Effects effects;
    PlainLoop loop(effects);
    for (auto _ : state) loop.update();
    int alive = 0;
    for (auto& list : loop.particles)
        for (const Particle& p : list) alive += p.alive;
    state.counters["particles"] = alive;
    state.SetItemsProcessed(state.iterations() * EMITTERS * FxEmitter::MAX_PARTICLES);
}
BENCHMARK(BM_PlainLoop);

}  // namespace
