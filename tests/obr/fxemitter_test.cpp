// Particle emitters and their modifiers with a scripted random source: births, ageing, the
// render step, gravity, wind and collision, and the faults of outside numbers.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/fxemitter.h"
#include "obr/hvsprite.h"
#include "obr/object.h"
#include "obr/value.h"
#include "support/report_capture.h"

namespace {

std::vector<int> g_draws;
size_t g_nextDraw = 0;

int scriptedDraw() {
    int v = g_draws.empty() ? 0 : g_draws[g_nextDraw % g_draws.size()];
    ++g_nextDraw;
    return v;
}

// The random source gives the values in turn (repeating them) while the script lives.
struct ScriptedRandom {
    explicit ScriptedRandom(std::vector<int> draws) {
        g_draws = draws;
        g_nextDraw = 0;
        setParticleRandom(scriptedDraw);
    }
    ~ScriptedRandom() { setParticleRandom(nullptr); }
    size_t used() const { return g_nextDraw; }
};

float centred(int r) { return (float)r / 32768.0f - 0.5f; }

// A renderer that counts its draws.
struct CountingRenderer : HyperVoxel {
    explicit CountingRenderer(int* draws) : draws(draws) {}
    void draw(double, Particle*, Node*) override { ++*draws; }
    int* draws;
};

// An owner object with a renderer, and its emitter.
struct EmitterSetUp {
    EmitterSetUp() : owner(nullptr, 0), emitter(&owner) {
        owner.hvObject = new CountingRenderer(&draws);
    }
    // One update as the scene runs it.
    void update(double time, double dt, const std::vector<FxModifier*>& modifiers = {}) {
        if (dt != 0.0) {
            emitter.emit(time, dt);
            emitter.apply(emitter.getParticles(), 0, emitter.getParticleLimit(), time, dt,
                          nullptr);
            for (FxModifier* m : modifiers)
                m->apply(emitter.getParticles(), 0, emitter.getParticleLimit(), time, dt,
                         nullptr);
        }
        emitter.render(time, dt, nullptr);
    }
    int alive() const {
        int n = 0;
        for (int i = 0; i < FxEmitter::MAX_PARTICLES; ++i) n += emitter.getParticles()[i].alive;
        return n;
    }
    Particle& slot(int i) { return emitter.getParticles()[i]; }
    // Births exactly at the owner's centre.
    void atCentre() {
        emitter.setGeneratorType(FxEmitter::GENERATOR_BOX);
        emitter.setGeneratorSize(Vec3(0, 0, 0));
    }

    int draws = 0;
    Object owner;
    FxEmitter emitter;
};

// One live particle at rest.
Particle particleAt(const Vec3& p, const Vec3& velocity = Vec3(0, 0, 0)) {
    Particle q = {};
    q.position = p;
    q.velocity = velocity;
    q.life = 1.0f;
    q.speed = 1.0f;
    q.valueA = 1.0f;
    q.alive = 1;
    return q;
}

void expectVec(const Vec3& v, const Vec3& expected, const std::string& what) {
    EXPECT_NEAR(v.x, expected.x, 1e-5) << what;
    EXPECT_NEAR(v.y, expected.y, 1e-5) << what;
    EXPECT_NEAR(v.z, expected.z, 1e-5) << what;
}

}  // namespace

TEST(ParticleRandom, TheDefaultSourceIsTheLibrarysRandInFifteenBits) {
    setParticleRandom(nullptr);
    srand(7);
    int a = rand() & 0x7FFF, b = rand() & 0x7FFF;
    srand(7);
    EXPECT_EQ(particleRandom(), a);
    EXPECT_EQ(particleRandom(), b);
}

TEST(FxEmitter, StartsWithItsInitialValuesAndDeadZeroedSlots) {
    EmitterSetUp s;
    FxEmitter& e = s.emitter;
    EXPECT_EQ(e.getParticleLimit(), 250);
    EXPECT_EQ(e.birthRate().getValue(), 100.0f);
    EXPECT_EQ(e.lifetime().getValue(), 1000.0f);
    EXPECT_EQ(e.speed().getValue(), 1.0f);
    EXPECT_EQ(e.valueA().getValue(), 4.0f);
    EXPECT_EQ(e.valueB().getValue(), 50.0f);
    EXPECT_EQ(e.getGeneratorType(), FxEmitter::GENERATOR_BALL);
    EXPECT_EQ(e.getBirthRateMode(), FxEmitter::BIRTHS_PER_SECOND);
    EXPECT_EQ(e.getEmissionMode(), FxEmitter::EMIT_ALWAYS);
    for (int i = 0; i < FxEmitter::MAX_PARTICLES; ++i) {
        const Particle& p = s.slot(i);
        EXPECT_TRUE(!p.alive && p.position.x == 0 && p.position.y == 0 && p.position.z == 0 &&
                    p.velocity.x == 0 && p.velocity.y == 0 && p.velocity.z == 0 && p.life == 0 &&
                    p.speed == 0 && p.valueA == 0 && p.valueB == 0)
            << i;
    }
    FxWind w(nullptr);
    EXPECT_EQ(w.getMode(), FxWind::WIND_RANDOM);
    EXPECT_EQ(w.windY().getValue(), 0.1f);
    EXPECT_EQ(w.getStoredFloat(1), 0.5f);
    expectVec(w.getStoredVector(0), Vec3(1, 1, 1), "wind vector 0");
    expectVec(w.getStoredVector(1), Vec3(1, 0, 0), "wind vector 1");
    FxCollision c(nullptr);
    EXPECT_EQ(c.radius().getValue(), 1.0f);
    EXPECT_EQ(c.bounce().getValue(), 1.0f);
}

TEST(FxEmitter, BirthsPerFrameOrPerSecondGoIntoTheFirstDeadSlots) {
    ScriptedRandom r({16384});
    EmitterSetUp s;
    s.emitter.setBirthRateMode(FxEmitter::BIRTHS_PER_FRAME);
    const double dt = 1.0 / 30.0;
    int expected[] = {100, 200, 250, 250};
    for (int i = 0; i < 4; ++i) {
        s.update((i + 1) * dt, dt);
        EXPECT_EQ(s.alive(), expected[i]) << "frame " << i;
    }
    EXPECT_EQ(s.draws, 4);

    EmitterSetUp t;
    t.update(dt, dt);
    EXPECT_EQ(t.alive(), 3);  // 3.33 per frame
    // A slot that dies is the first one taken again; the others keep their places.
    t.slot(1).alive = 0;
    t.update(2 * dt, dt);
    EXPECT_EQ(t.alive(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(t.slot(i).alive) << i;
    EXPECT_FALSE(t.slot(5).alive);
}

TEST(FxEmitter, ALifeOfHalfASecondEndsInTheSecondQuarterSecondUpdate) {
    ScriptedRandom r({16384});
    EmitterSetUp s;
    s.emitter.lifetime().setValue(0.5f);
    s.emitter.birthRate().setValue(4.0f);  // one birth per update
    s.update(0.25, 0.25);
    ASSERT_TRUE(s.slot(0).alive);
    EXPECT_EQ(s.slot(0).life, 0.25f);
    s.update(0.5, 0.25);
    EXPECT_FALSE(s.slot(0).alive);
    EXPECT_TRUE(s.slot(1).alive);
}

TEST(FxEmitter, AccelerationChangesTheVelocityByItselfPerFrameWhateverDt) {
    for (double dt : {1.0 / 30.0, 0.5}) {
        EmitterSetUp s;
        s.atCentre();
        s.emitter.setAcceleration(Vec3(0, -1, 0));
        s.emitter.birthRate().setValue(1.5f / (float)dt);
        s.update(dt, dt);
        s.emitter.birthRate().setValue(0.0f);
        for (int frame = 1; frame <= 3; ++frame) {
            EXPECT_FLOAT_EQ(s.slot(0).velocity.y, -(float)frame) << dt;
            s.update((frame + 1) * dt, dt);
        }
    }
}

TEST(FxEmitter, TheSpeedLimitTestsTheDisplacementTimesDt) {
    struct Case {
        double dt;
        float speed;     // units per second, a displacement of 1 per frame
        float moved;     // along x after the frame
        float velocity;  // afterwards
    } cases[] = {{1.0 / 30.0, 30.0f, 1.0f, 30.0f}, {0.5, 2.0f, 0.2f, 0.4f}};
    for (const Case& c : cases) {
        EmitterSetUp s;
        s.atCentre();
        s.emitter.setSpeedLimit(0.1f);
        s.emitter.directionX().setValue(c.speed);
        s.emitter.birthRate().setValue(1.5f / (float)c.dt);
        s.update(c.dt, c.dt);
        EXPECT_NEAR(s.slot(0).position.x, c.moved, 1e-5) << c.dt;
        EXPECT_NEAR(s.slot(0).velocity.x, c.velocity, 1e-4) << c.dt;
    }
}

TEST(FxEmitter, BirthsTakeTheirValuesFromTheDrawsInOrder) {
    const int r1 = 1000, r2 = 9000, r3 = 30000, r4 = 20000, rl = 4096, rs = 28672, ra = 12288,
              rb = 20480;
    Object owner(nullptr, 0);
    owner.positionX().setValue(1.0f);
    owner.positionY().setValue(2.0f);
    owner.positionZ().setValue(3.0f);
    const Vec3 e(1, 2, 3);
    for (int type : {FxEmitter::GENERATOR_BOX, FxEmitter::GENERATOR_BALL,
                     FxEmitter::GENERATOR_BOX_4}) {
        const bool ball = type == FxEmitter::GENERATOR_BALL;
        std::vector<int> draws = {r1, r2, r3};
        if (ball) draws.push_back(r4);
        for (int d : {rl, rs, ra, rb}) draws.push_back(d);
        ScriptedRandom r(draws);
        FxEmitter em(&owner);
        em.setGeneratorType(type);
        em.setGeneratorSize(Vec3(2, 4, 6));
        em.birthRate().setValue(1.0f);
        em.lifetime().setValue(3.0f);
        em.lifetimeVariation().setValue(2.0f);
        em.speed().setValue(1.5f);
        em.speedVariation().setValue(0.5f);
        em.valueA().setValue(4.0f);
        em.valueAVariation().setValue(1.0f);
        em.valueB().setValue(50.0f);
        em.valueBVariation().setValue(10.0f);
        em.directionX().setValue(0.5f);
        em.directionY().setValue(1.0f);
        em.burstSpeed().setValue(2.0f);
        owner.invalidate();
        em.emit(1.0, 1.0);
        EXPECT_EQ(r.used(), draws.size());
        const Particle& p = em.getParticles()[0];
        ASSERT_TRUE(p.alive);
        Vec3 offset(centred(r3) * 2.0f, centred(r2) * 4.0f, centred(r1) * 6.0f);
        if (ball) {
            offset.normalize();
            offset *= r4 / 65536.0f;
        }
        const std::string what = "generator " + std::to_string(type);
        expectVec(p.position, e + offset, what);
        EXPECT_FLOAT_EQ(p.life, 3.0f + centred(rl) * 2.0f) << what;
        const float speed = 1.5f + centred(rs) * 0.5f * 2.0f;
        EXPECT_FLOAT_EQ(p.speed, speed) << what;
        EXPECT_FLOAT_EQ(p.valueA, 4.0f + (ra / 32768.0f * -0.5f) * 2.0f) << what;
        EXPECT_FLOAT_EQ(p.valueB, 50.0f + centred(rb) * 20.0f) << what;
        Vec3 away = offset;
        away.normalize();
        expectVec(p.velocity, Vec3(0.5f, 1.0f, 0.0f) * speed + away * (2.0f * speed), what);
        EXPECT_FALSE(em.getParticles()[1].alive);
    }
}

TEST(FxEmitter, EmissionModesFollowTheKeysOfTheOwnersXPosition) {
    struct Case {
        int mode;
        int alive[3];
    } cases[] = {{FxEmitter::EMIT_ALWAYS, {2, 4, 8}},
                 {FxEmitter::EMIT_AT_KEYS, {0, 0, 4}},
                 {FxEmitter::EMIT_RESTART_AT_KEYS, {2, 4, 4}},
                 {FxEmitter::EMIT_NEVER, {0, 0, 0}}};
    ScriptedRandom r({16384});
    for (const Case& c : cases) {
        EmitterSetUp s;
        Envelope* keys = new Envelope();
        keys->addKeyLinear(0.0f, 0.0f);
        keys->addKeyLinear(1.0f, 0.0f);
        s.owner.positionX().setAnimator(keys);
        s.emitter.setEmissionMode(c.mode);
        s.emitter.birthRate().setValue(8.0f);
        // The third update passes the key at 1.
        const double times[3][2] = {{0.5, 0.25}, {0.75, 0.25}, {1.25, 0.5}};
        for (int i = 0; i < 3; ++i) {
            s.owner.invalidate();
            s.update(times[i][0], times[i][1]);
            EXPECT_EQ(s.alive(), c.alive[i]) << "mode " << c.mode << " update " << i;
        }
    }
    // Without an envelope every mode but 3 emits.
    EmitterSetUp s;
    s.emitter.setEmissionMode(FxEmitter::EMIT_AT_KEYS);
    s.update(0.5, 0.5);
    EXPECT_EQ(s.alive(), 50);
}

TEST(FxEmitter, TheLimitIsClampedAndRatesThatAreNoCountGiveNoBirths) {
    ScriptedRandom r({16384});
    EmitterSetUp s;
    s.emitter.setParticleLimit(300);
    EXPECT_EQ(s.emitter.getParticleLimit(), 250);
    s.emitter.birthRate().setValue(1000.0f);
    s.update(1.0, 1.0);
    EXPECT_EQ(s.alive(), 250);
    s.emitter.setParticleLimit(-5);
    EXPECT_EQ(s.emitter.getParticleLimit(), 0);

    for (float rate : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, -3.0f}) {
        for (int mode : {FxEmitter::BIRTHS_PER_FRAME, FxEmitter::BIRTHS_PER_SECOND}) {
            EmitterSetUp t;
            t.emitter.setBirthRateMode(mode);
            t.emitter.birthRate().setValue(rate);
            t.update(1.0, 1.0);
            EXPECT_EQ(t.alive(), 0) << rate << " mode " << mode;
        }
    }
    // Birth-rate modes other than 0, 1 and 3 give none.
    EmitterSetUp u;
    u.emitter.setBirthRateMode(2);
    u.update(1.0, 1.0);
    EXPECT_EQ(u.alive(), 0);
}

TEST(FxEmitter, AnUnknownGeneratorBirthsAtTheCentreWithoutPositionDraws) {
    ScriptedRandom r({8192, 16384});
    EmitterSetUp s;
    s.owner.positionY().setValue(-4.0f);
    s.emitter.setGeneratorType(9);
    s.emitter.lifetimeVariation().setValue(4.0f);
    s.emitter.birthRate().setValue(1.0f);
    s.emitter.emit(1.0, 1.0);
    ASSERT_TRUE(s.slot(0).alive);
    expectVec(s.slot(0).position, Vec3(0, -4, 0), "position");
    EXPECT_FLOAT_EQ(s.slot(0).life, 1000.0f + centred(8192) * 4.0f);  // the first draw
}

TEST(FxEmitter, BirthRateModeThreeRefusesPositionsAboveZero) {
    ScriptedRandom r({16384});
    EmitterSetUp s;
    s.atCentre();
    s.emitter.setBirthRateMode(FxEmitter::BIRTHS_PER_FRAME_BELOW);
    s.emitter.birthRate().setValue(10.0f);
    s.owner.positionY().setValue(0.5f);
    s.update(1.0 / 30.0, 1.0 / 30.0);
    EXPECT_EQ(s.alive(), 0);
    s.owner.positionY().setValue(-0.5f);
    s.owner.invalidate();
    s.update(2.0 / 30.0, 1.0 / 30.0);
    EXPECT_EQ(s.alive(), 10);
}

TEST(FxEmitter, NewParticlesInheritTheOwnersMotionOverTheLastSecond) {
    ScriptedRandom r({16384});
    Object parent(nullptr, 1);
    EmitterSetUp s;
    ASSERT_TRUE(s.owner.setParent(&parent));
    // The owner moves 1 unit/s along x, its parent 1 unit/s along z.
    Envelope* x = new Envelope();
    x->addKeyLinear(0.0f, 0.0f);
    x->addKeyLinear(10.0f, 10.0f);
    s.owner.positionX().setAnimator(x);
    Envelope* z = new Envelope();
    z->addKeyLinear(0.0f, 0.0f);
    z->addKeyLinear(10.0f, 10.0f);
    parent.positionZ().setAnimator(z);
    s.atCentre();
    s.emitter.setInheritFactor(1.0f);
    s.emitter.birthRate().setValue(1.0f);
    // The caches hold the frame's time, as the frame pass leaves them.
    Matrix m;
    s.owner.getMatrix(m, 5.0, true);
    s.emitter.emit(5.0, 1.0);
    ASSERT_TRUE(s.slot(0).alive);
    expectVec(s.slot(0).velocity, Vec3(1, 0, 1), "inherited");
    expectVec(s.slot(0).position, Vec3(5, 0, 5), "born at the centre");
    // The caches answer the frame's time again afterwards.
    expectVec(s.owner.getMatrix(m, 5.0, true).getTranslation(), Vec3(5, 0, 5), "owner");
    expectVec(parent.getMatrix(m, 5.0, true).getTranslation(), Vec3(0, 0, 5), "parent");
}

TEST(FxEmitter, AgeingWithoutDtIsReportedAndChangesNothing) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = false;
    EmitterSetUp s;
    s.slot(0) = particleAt(Vec3(0, 0, 0), Vec3(2, 0, 0));
    s.emitter.apply(s.emitter.getParticles(), 0, 250, 1.0, 0.0, nullptr);
    EXPECT_EQ(s.slot(0).velocity.x, 2.0f);
    EXPECT_EQ(s.slot(0).life, 1.0f);
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_NE(capture.reports()[0].text.find("delta != 0"), std::string::npos);
}

TEST(FxEmitter, WithoutARendererTheCheckFailsAndTheParticlesStillMove) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = false;
    Object owner(nullptr, 0);
    FxEmitter e(&owner);
    e.getParticles()[0] = particleAt(Vec3(0, 0, 0), Vec3(1, 0, 0));
    e.render(1.0, 0.5, nullptr);
    EXPECT_EQ(e.getParticles()[0].position.x, 1.0f);
    EXPECT_EQ(e.getParticles()[0].velocity.x, 2.0f);
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_NE(capture.reports()[0].text.find("obj->hvObject"), std::string::npos);
}

TEST(FxEmitter, AParticleThatIsNoLongerFiniteDies) {
    ScriptedRandom r({16384});
    EmitterSetUp s;
    s.atCentre();
    s.emitter.birthRate().setValue(2.0f);
    s.emitter.directionY().setValue(NAN);
    s.update(1.0, 1.0);
    EXPECT_EQ(s.alive(), 0);
    s.emitter.directionY().setValue(1e38f);
    s.emitter.setAcceleration(Vec3(0, 3e38f, 0));
    s.update(2.0, 1.0);
    EXPECT_EQ(s.alive(), 0);
}

TEST(FxGravity, FalloffsDirectionalAndRadial) {
    struct Case {
        int falloff;
        float inside, outside;  // vertical velocity after one apply
    } cases[] = {{FALLOFF_SPHERE, -1.0f, 0.0f},
                 {FALLOFF_INVERSE, 0.0f, -1.0f / 3.0f},
                 {FALLOFF_NONE, -1.0f, -1.0f},
                 {FALLOFF_DISTANCE, 0.0f, 0.0f},
                 {7, 0.0f, 0.0f},
                 {-1, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        FxGravity g(nullptr);
        g.setDirection(Vec3(0, -1, 0));
        g.setFalloff(c.falloff);
        Particle p[2] = {particleAt(Vec3(0.5f, 0, 0)), particleAt(Vec3(3, 0, 0))};
        g.apply(p, 0, 2, 0.0, 0.1, nullptr);
        EXPECT_NEAR(p[0].velocity.y, c.inside, 1e-6) << c.falloff;
        EXPECT_NEAR(p[1].velocity.y, c.outside, 1e-6) << c.falloff;
    }
    // From the owner's centre: away from it, by strength x speed x dt / distance; at the centre
    // itself no push.
    Object owner(nullptr, 0);
    owner.positionX().setValue(1.0f);
    FxGravity g(&owner);
    g.setMode(FxGravity::GRAVITY_RADIAL);
    g.setFalloff(FALLOFF_NONE);
    g.strength().setValue(4.0f);
    Particle p[2] = {particleAt(Vec3(1, 0, 0)), particleAt(Vec3(1, 2, 0))};
    p[1].speed = 0.5f;
    g.apply(p, 0, 2, 0.0, 0.5, nullptr);
    expectVec(p[0].velocity, Vec3(0, 0, 0), "at the centre");
    EXPECT_TRUE(p[0].alive);
    expectVec(p[1].velocity, Vec3(0, 4.0f * 0.5f * 0.5f / 2.0f, 0), "away");
    // A mode of neither kind does nothing.
    g.setMode(5);
    g.apply(p, 0, 2, 0.0, 0.5, nullptr);
    expectVec(p[1].velocity, Vec3(0, 0.5f, 0), "mode 5");
}

TEST(FxWind, EveryMode) {
    const float s2 = sqrtf(0.5f);
    struct Case {
        int mode, falloff;
        Vec3 below, above;  // velocities of the particles at (1, -1, 0) and (1, 1, 0)
    } cases[] = {
        {FxWind::WIND_DIRECTIONAL, FALLOFF_NONE, Vec3(0.5f, 0.25f, 0), Vec3(0.5f, 0.25f, 0)},
        {FxWind::WIND_DIRECTIONAL, FALLOFF_DISTANCE, Vec3(0.5f, 0.25f, 0) * sqrtf(2.0f),
         Vec3(0.5f, 0.25f, 0) * sqrtf(2.0f)},
        {FxWind::WIND_DIRECTIONAL, 4, Vec3(0, 0, 0), Vec3(0, 0, 0)},
        {FxWind::WIND_RADIAL, FALLOFF_NONE, Vec3(s2, -s2, 0), Vec3(s2, s2, 0)},
        // (P - O) x (0, 1, 0) = (0, 0, 1) times value A 2, then W x dt.
        {FxWind::WIND_VORTEX, FALLOFF_NONE, Vec3(0.25f, 0.125f, 2.0f),
         Vec3(0.25f, 0.125f, 2.0f)},
        {FxWind::WIND_HORIZONTAL, FALLOFF_NONE, Vec3(1, 0.25f, 0), Vec3(1, 0.25f, 0)},
        // Draws z, y, x: 0.25, -0.25, 0, times speed x dt.
        {FxWind::WIND_RANDOM, 4, Vec3(0, -0.125f, 0.125f), Vec3(0, -0.125f, 0.125f)},
        // W turned by the owner's heading of 90 degrees, below y = 0 only.
        {FxWind::WIND_BELOW_ZERO, FALLOFF_NONE, Vec3(0, 0.25f, -0.5f), Vec3(0, 0, 0)},
        {5, FALLOFF_NONE, Vec3(0, 0, 0), Vec3(0, 0, 0)},
    };
    for (const Case& c : cases) {
        ScriptedRandom r({24576, 8192, 16384});
        Object owner(nullptr, 0);
        owner.heading().setValue((float)M_PI / 2);
        FxWind w(&owner);
        w.setMode(c.mode);
        w.setFalloff(c.falloff);
        w.strength().setValue(2.0f);
        w.radius().setValue(10.0f);
        w.windX().setValue(0.5f);
        w.windY().setValue(0.25f);
        w.windZ().setValue(0.0f);
        Particle p[2] = {particleAt(Vec3(1, -1, 0)), particleAt(Vec3(1, 1, 0))};
        p[0].valueA = p[1].valueA = 2.0f;
        w.apply(p, 0, 2, 0.0, 0.5, nullptr);
        const std::string what = "mode " + std::to_string(c.mode) + " falloff " +
                                 std::to_string(c.falloff);
        expectVec(p[0].velocity, c.below, what + " below");
        expectVec(p[1].velocity, c.above, what + " above");
    }
}

TEST(FxCollision, SphereAndJitteredPlane) {
    Object owner(nullptr, 0);
    owner.positionY().setValue(2.0f);
    {
        FxCollision c(&owner);
        c.radius().setValue(2.0f);
        c.bounce().setValue(0.5f);
        Particle p[2] = {particleAt(Vec3(1, 2, 0), Vec3(0, 0.3f, 0.4f)),
                         particleAt(Vec3(3, 2, 0), Vec3(0, 0.3f, 0.4f))};
        c.apply(p, 0, 2, 0.0, 0.1, nullptr);
        expectVec(p[0].velocity, Vec3(0.25f, 0.3f, 0.4f), "inside");
        expectVec(p[1].velocity, Vec3(0, 0.3f, 0.4f), "outside");
        c.setKind(1);
        c.apply(p, 0, 2, 0.0, 0.1, nullptr);
        expectVec(p[0].velocity, Vec3(0.25f, 0.3f, 0.4f), "kind 1");
    }
    // The plane through the owner's centre bounces what is below it and lifts it to the
    // owner's y plus the radius.
    FxCollision c(&owner);
    c.setMode(FxCollision::COLLISION_PLANE);
    c.radius().setValue(0.5f);
    c.bounce().setValue(0.5f);
    Particle p[2] = {particleAt(Vec3(0, 1.5f, 0), Vec3(0.1f, -0.1f, 0)),
                     particleAt(Vec3(0, 2.5f, 0), Vec3(0.1f, -0.1f, 0))};
    c.apply(p, 0, 2, 0.0, 0.1, nullptr);
    expectVec(p[0].velocity, Vec3(0.05f, 0.05f, 0), "bounced");
    EXPECT_FLOAT_EQ(p[0].position.y, 2.5f);
    expectVec(p[1].velocity, Vec3(0.1f, -0.1f, 0), "above");
    EXPECT_FLOAT_EQ(p[1].position.y, 2.5f);
    // Jitter tilts the normal: x from the second draw, z from the first.
    ScriptedRandom r({24576, 8192});
    c.setJitter(0.5f);
    c.bounce().setValue(1.0f);
    Particle q = particleAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    c.apply(&q, 0, 1, 0.0, 0.1, nullptr);
    Vec3 n(8192 / 16384.0f * 0.5f - 0.5f, 1.0f, 24576 / 16384.0f * 0.5f - 0.5f);
    n.normalize();
    Vec3 t(0, -1, 0);
    expectVec(q.velocity, t - n * (2.0f * t.dot(n)), "jittered");
    EXPECT_EQ(r.used(), 2u);
}

TEST(FxModifier, RangesBeyondTheSlotsAreCut) {
    std::unique_ptr<Particle[]> p(new Particle[FxEmitter::MAX_PARTICLES]());
    for (int i = 0; i < FxEmitter::MAX_PARTICLES; ++i) p[i] = particleAt(Vec3(0, 0, 0));
    FxGravity g(nullptr);
    g.setDirection(Vec3(0, -1, 0));
    g.setFalloff(FALLOFF_NONE);
    g.apply(p.get(), -10, 100000, 0.0, 0.1, nullptr);
    for (int i = 0; i < FxEmitter::MAX_PARTICLES; ++i) EXPECT_FLOAT_EQ(p[i].velocity.y, -1.0f);
}
