// Particle emitters and modifiers driven by the input: the bytes choose every parameter of one or
// two emitters and up to four gravity, wind and collision modifiers (every mode, falloff and
// generator value, non-finite and huge numbers among them), the owners' places and an X-position
// envelope, then a run of frame times. 200 updates in the scene's order. Properties: no
// undefined behaviour, every live particle finite after each update, no allocation after the
// first update.
#include <crtdbg.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "obr/fxemitter.h"
#include "obr/hvsprite.h"
#include "obr/object.h"
#include "obr/value.h"

namespace {

long g_allocations = 0;

int countAllocations(int type, void*, size_t, int, long, const unsigned char*, int) {
    if (type == _HOOK_ALLOC) ++g_allocations;
    return 1;
}

// The input as a stream of choices; past its end every choice is 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    // A number: mostly from a table of the ones that matter, else any float bit pattern.
    float number() {
        static const float table[] = {0.0f,  1.0f,   -1.0f,   0.5f,   2.0f,     10.0f,
                                      100.0f, 1e-6f, 1e-30f,  1e6f,   1e30f,    3e38f,
                                      -3e38f, INFINITY, -INFINITY, NAN, 1e-45f, 0.1f};
        uint8_t b = byte();
        if (b < 200) return table[b % (sizeof table / sizeof table[0])];
        uint32_t bits = word();
        float f;
        memcpy(&f, &bits, 4);
        return f;
    }
    // A mode, falloff or generator value: small ones around the meaningful range, sometimes any
    // integer.
    int integer() {
        uint8_t b = byte();
        if (b < 240) return (int)(b % 16) - 2;
        return (int)word();
    }
    Vec3 vec() {
        float x = number(), y = number(), z = number();
        return Vec3(x, y, z);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Checks what it is given to draw: every emitter's render draws through it once an update. The
// check's own comparisons are not traced for coverage (they hold for every input that does not
// fail, and tracing them was a large part of a run's time).
struct CheckingRenderer : HyperVoxel {
    void draw(double, Particle* particles, Node*) override {
        ++draws;
        check(particles);
    }
    static inline long draws = 0;
    __attribute__((no_sanitize("coverage"))) static void check(const Particle* particles) {
        for (int i = 0; i < FxEmitter::MAX_PARTICLES; ++i) {
            const Particle& p = particles[i];
            if (!p.alive) continue;
            fuzz::require(isfinite(p.position.x) && isfinite(p.position.y) &&
                          isfinite(p.position.z) && isfinite(p.velocity.x) &&
                          isfinite(p.velocity.y) && isfinite(p.velocity.z) &&
                          isfinite(p.life) && isfinite(p.speed) && isfinite(p.valueA) &&
                          isfinite(p.valueB));
        }
    }
};

void placeOwner(Object& owner, Bytes& in) {
    owner.positionX().setValue(in.number());
    owner.positionY().setValue(in.number());
    owner.positionZ().setValue(in.number());
    owner.heading().setValue(in.number());
    if (in.byte() & 1) {
        Envelope* keys = new Envelope();
        int n = in.byte() % 4;
        for (int i = 0; i < n; ++i) keys->addKeyLinear(in.number(), in.number());
        // Keys that came out of time order are put in order once, when the envelope is first
        // read; a scene's first frame reads it, so that is not an update's allocation.
        keys->findKeyBefore(0.0);
        owner.positionX().setAnimator(keys);
    }
    owner.hvObject = new CheckingRenderer();
}

void setUpEmitter(FxEmitter& e, Bytes& in) {
    // Small choices spread over the slot range and beyond it; large ones as they are.
    int limit = in.integer();
    e.setParticleLimit(limit >= -2 && limit < 14 ? limit * 40 : limit);
    e.setSpeedLimit(in.number());
    e.birthRate().setValue(in.number());
    e.lifetime().setValue(in.number());
    e.lifetimeVariation().setValue(in.number());
    e.directionX().setValue(in.number());
    e.directionY().setValue(in.number());
    e.directionZ().setValue(in.number());
    e.burstSpeed().setValue(in.number());
    e.speed().setValue(in.number());
    e.speedVariation().setValue(in.number());
    e.valueA().setValue(in.number());
    e.valueAVariation().setValue(in.number());
    e.valueB().setValue(in.number());
    e.valueBVariation().setValue(in.number());
    e.setInheritFactor(in.number());
    e.setGeneratorSize(in.vec());
    e.setAcceleration(in.vec());
    e.setGeneratorType(in.integer());
    e.setBirthRateMode(in.integer());
    e.setEmissionMode(in.integer());
}

FxModifier* makeModifier(Object* owner, Bytes& in) {
    switch (in.byte() % 3) {
    case 0: {
        FxGravity* g = new FxGravity(owner);
        g->setMode(in.integer());
        g->setFalloff(in.integer());
        g->radius().setValue(in.number());
        g->strength().setValue(in.number());
        g->setDirection(in.vec());
        return g;
    }
    case 1: {
        FxWind* w = new FxWind(owner);
        w->setMode(in.integer());
        w->setFalloff(in.integer());
        w->radius().setValue(in.number());
        w->strength().setValue(in.number());
        w->windX().setValue(in.number());
        w->windY().setValue(in.number());
        w->windZ().setValue(in.number());
        return w;
    }
    default: {
        FxCollision* c = new FxCollision(owner);
        c->setKind(in.byte() % 4 == 0 ? 1 : 0);
        c->setMode(in.integer());
        c->radius().setValue(in.number());
        c->bounce().setValue(in.number());
        c->setJitter(in.number());
        return c;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    srand(1);
    std::unique_ptr<Object> owners[2] = {std::unique_ptr<Object>(new Object(nullptr, 0)),
                                         std::unique_ptr<Object>(new Object(nullptr, 1))};
    for (auto& o : owners) placeOwner(*o, in);
    std::vector<std::unique_ptr<FxEmitter>> emitters;
    int emitterCount = 1 + (in.byte() & 1);
    for (int i = 0; i < emitterCount; ++i) {
        emitters.emplace_back(new FxEmitter(owners[i].get()));
        setUpEmitter(*emitters.back(), in);
    }
    std::vector<std::unique_ptr<FxModifier>> modifiers;
    int modifierCount = in.byte() % 5;
    for (int i = 0; i < modifierCount; ++i) {
        modifiers.emplace_back(makeModifier(owners[in.byte() & 1].get(), in));
        if (in.byte() % 4 == 0) modifiers.back()->setTarget(owners[in.byte() & 1].get());
    }
    // The frame times: steps from the rest of the input, in turn.
    std::vector<double> steps;
    for (int i = 0; i < 16; ++i) {
        uint8_t b = in.byte();
        static const double table[] = {0.0, 1.0 / 30.0, 1.0 / 60.0, 0.25, 1.0, -1.0 / 30.0,
                                       1e-9, 100.0};
        steps.push_back(b < 224 ? table[b % 8] : (double)in.number());
    }

    double time = in.number();
    if (!isfinite(time)) time = 0.0;
    double last = 0.0;
    for (int update = 0; update < 200; ++update) {
        if (update == 1) {
            g_allocations = 0;
            _CrtSetAllocHook(countAllocations);
        }
        const double dt = update == 0 ? 0.0 : time - last;
        last = time;
        if (dt != 0.0) {
            for (auto& e : emitters) e->emit(time, dt);
            for (auto& e : emitters)
                e->apply(e->getParticles(), 0, e->getParticleLimit(), time, dt, nullptr);
            for (auto& m : modifiers)
                for (auto& e : emitters)
                    if (!m->getTarget() || m->getTarget() == e->getOwner())
                        m->apply(e->getParticles(), 0, e->getParticleLimit(), time, dt,
                                 nullptr);
        }
        for (auto& e : emitters) {
            // Checked as they are drawn.
            const long drawn = CheckingRenderer::draws;
            e->render(time, dt, nullptr);
            fuzz::require(CheckingRenderer::draws == drawn + 1);
        }
        time += steps[(size_t)update % steps.size()];
        if (!isfinite(time)) time = last;
    }
    _CrtSetAllocHook(nullptr);
    fuzz::require(g_allocations == 0);
    return 0;
}
