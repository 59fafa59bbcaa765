// The scene's frame pass on the recording device: culling, the render list's order, the fitted
// depth range, fog, the device light slots and each object's lights, the shadow matrices, lens
// flares and particles, nested passes and the older frame driver.
#include <float.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "obr/antiportal.h"
#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/fxemitter.h"
#include "obr/hvsprite.h"
#include "obr/lensflare.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/polygon.h"
#include "obr/polymesh.h"
#include "obr/renderpass.h"
#include "obr/scene.h"
#include "obr/shaderpair.h"
#include "obr/texture.h"
#include "obr/viewerscene.h"
#include "obr/support/wall_object.h"
#include "obr/support/engine_setup.h"
#include "obr/support/scene_seams.h"
#include "support/report_capture.h"

namespace {

struct PassLog;

// A mesh of a fixed box that records each draw: the object's name and its light list.
struct RecordingMesh : Drawable {
    RecordingMesh(Engine* e, PassLog* log, const Vec3& lo, const Vec3& hi)
        : Drawable(e, nullptr), log(log) {
        setBounds(lo, hi);
    }
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double time, Object* object, Node* camera) override;
    const Vec3* getPositions(double) override { return nullptr; }

    PassLog* log;
    // Called inside the draw (a nested pass, for instance).
    std::function<void(double, Object*, Node*)> during;
};

struct DrawRecord {
    std::string name;
    ObjectLightList lights;
    int depth;
};

struct PassLog {
    std::vector<DrawRecord> draws;
    LW6Scene* scene = nullptr;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const DrawRecord& d : draws) out.push_back(d.name);
        return out;
    }
};

void RecordingMesh::draw(double time, Object* object, Node* camera) {
    log->draws.push_back({object->getName().c_str(), object->getLights(),
                          log->scene ? log->scene->getRenderDepth() : 0});
    if (during) during(time, object, camera);
}

// A spot light that lends the test's texture as its shadow map.
struct MappedLight : Light {
    MappedLight(SceneBase* scene, int index, Texture* map) : Light(scene, index) {
        m_shadowMap = map;
    }
    ~MappedLight() override { m_shadowMap = nullptr; }
};

struct StubTexture : Texture {
    StubTexture() : Texture(nullptr, 0) {}
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return GRADIENT_TEXTURE; }
};

// What the particle effects are given: by whom, the particle array, dt and the range, with the
// number of live particles and the first one's vertical velocity at that moment.
struct ParticleCall {
    std::string what;
    const Particle* particles;
    double dt;
    int first, end;
    int alive;
    float velocityY;
};

int countAlive(const Particle* particles) {
    int n = 0;
    for (int i = 0; i < FxEmitter::MAX_PARTICLES; ++i) n += particles[i].alive;
    return n;
}

// A modifier that records the particle arrays it is given.
struct RecordingModifier : FxModifier {
    RecordingModifier(Object* owner, const char* name, std::vector<ParticleCall>* calls)
        : FxModifier(owner), name(name), calls(calls) {}
    void apply(Particle* particles, int first, int end, double, double dt, Node*) override {
        calls->push_back({name, particles, dt, first, end, countAlive(particles),
                          particles[0].velocity.y});
    }
    std::string name;
    std::vector<ParticleCall>* calls;
};

// A HyperVoxel renderer that records the particles it is given to draw.
struct RecordingRenderer : HyperVoxel {
    RecordingRenderer(const char* name, std::vector<ParticleCall>* calls)
        : name(name), calls(calls) {}
    void draw(double, Particle* particles, Node*) override {
        calls->push_back({name, particles, 0.0, 0, 0, countAlive(particles),
                          particles[0].velocity.y});
    }
    std::string name;
    std::vector<ParticleCall>* calls;
};

// A scene on the recording device with camera 0 at the origin looking along +Z.
struct PassSetUp : DrawSetUp {
    PassSetUp() {
        sceneseams::reset();
        g_renderPass = 0;
        g_deviceLights.clear();
        meta.reset(new MetaScene(e(), "metascene"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        camera = scene->addCamera(true);
        log.scene = scene;
    }
    ~PassSetUp() {
        meta.reset();
        g_deviceLights.clear();
        g_renderPass = 0;
        sceneseams::reset();
    }
    // An object at p with a unit box around its origin.
    Object* box(const char* name, const Vec3& p, bool sortFlag = false) {
        meshes.emplace_back(new RecordingMesh(e(), &log, Vec3(-0.5f, -0.5f, -0.5f),
                                              Vec3(0.5f, 0.5f, 0.5f)));
        meshes.back()->setSortFlag(sortFlag);
        Object* o = scene->addObject(name);
        o->addMesh(meshes.back().get(), 0.0f);
        o->setPosition(p);
        return o;
    }
    Light* light(int type, float intensity, const Vec3& p) {
        Light* l = scene->addLight();
        l->setLightType(type);
        l->intensity().setValue(intensity);
        l->setPosition(p);
        l->prepare(scene);
        return l;
    }
    void render(double t = 0.0) {
        log.draws.clear();
        scene->render(t, camera);
    }
    std::vector<std::string> since(size_t from) {
        std::vector<std::string> c = calls();
        return std::vector<std::string>(c.begin() + std::min(from, c.size()), c.end());
    }
    int countOf(const std::string& line) {
        std::vector<std::string> c = calls();
        return (int)std::count(c.begin(), c.end(), line);
    }
    BOOL lightEnabled(DWORD i) {
        BOOL on = FALSE;
        device()->GetLightEnable(i, &on);
        return on;
    }
    DWORD state(D3DRENDERSTATETYPE s) {
        DWORD v = 0;
        device()->GetRenderState(s, &v);
        return v;
    }

    std::vector<std::unique_ptr<RecordingMesh>> meshes;  // outlive the scene
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
    Camera* camera = nullptr;
    PassLog log;
};

bool finite(const Matrix& m) {
    for (float f : m.m)
        if (!std::isfinite(f)) return false;
    return true;
}

}  // namespace

TEST(FramePass, RenderListOrder) {
    PassSetUp s;
    s.box("5", Vec3(0, 0, 5));
    s.box("2", Vec3(0, 0, 2));
    s.box("9", Vec3(0, 0, 9));
    s.box("4", Vec3(0, 0, 4), true);
    s.box("7", Vec3(0, 0, 7), true);
    s.render();
    EXPECT_EQ(s.log.names(), (std::vector<std::string>{"2", "5", "9", "7", "4"}));
    EXPECT_EQ(s.scene->getRenderDepth(), 0);
}

TEST(FramePass, SortIsAStrictWeakOrderingWithNaNKeys) {
    const float nan = std::nanf("");
    std::vector<DrawListEntry> list = {{nullptr, nan, false}, {nullptr, 3, true},
                                       {nullptr, 1, false}, {nullptr, nan, true},
                                       {nullptr, -2, true}, {nullptr, 2, false}};
    for (const DrawListEntry& a : list) {
        EXPECT_FALSE(a < a);
        for (const DrawListEntry& b : list) EXPECT_FALSE(a < b && b < a);
    }
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list[0].key, 1);
    EXPECT_EQ(list[1].key, 2);
    EXPECT_TRUE(std::isnan(list[2].key) && !list[2].sortFlag);
    EXPECT_EQ(list[3].key, -2);
    EXPECT_EQ(list[4].key, 3);
    EXPECT_TRUE(std::isnan(list[5].key) && list[5].sortFlag);
}

TEST(FramePass, CullingAndSkips) {
    PassSetUp s;
    s.box("ahead", Vec3(0, 0, 5));
    s.box("behind", Vec3(0, 0, -5));
    s.box("right", Vec3(40, 0, 5));
    s.box("above", Vec3(0, 40, 5));
    s.box("flat", Vec3(0, 0, 12))->setScale(Vec3(0, 0, 0));
    s.box("thin", Vec3(0, 0, 7))->setScale(Vec3(0, 0, 1));
    Object* unseen = s.box("unseen", Vec3(0, 0, 3));
    unseen->setUnseenByCamera(true);
    Object* none = s.scene->addObject("no mesh");
    none->setPosition(Vec3(0, 0, 4));
    s.render();
    EXPECT_EQ(s.log.names(), (std::vector<std::string>{"ahead", "thin"}));
    // The flat object at 12 is outside the fitted range: it reaches from the box at 5 to the one
    // at 7 (the camera's clip z is its view depth).
    const float nearFit = s.camera->getFittedNear(), farFit = s.camera->getFittedFar();
    EXPECT_NEAR(nearFit, 4.5f, 1e-4f);
    EXPECT_NEAR(farFit, 7.5f, 1e-4f);

    s.e()->showUnseenObjects = true;
    s.render();
    EXPECT_EQ(s.log.names(), (std::vector<std::string>{"unseen", "ahead", "thin"}));
    EXPECT_LT(s.camera->getFittedNear(), nearFit);
}

TEST(FramePass, AMirrorMeshIsSkippedInItsOwnReflection) {
    PassSetUp s;
    s.box("a", Vec3(0, 0, 5));
    s.box("mirror", Vec3(0, 0, 6));
    s.meshes[1]->setCurrentMirrorCamera(s.camera);
    s.render();
    EXPECT_EQ(s.log.names(), (std::vector<std::string>{"a"}));
    s.meshes[1]->setCurrentMirrorCamera(nullptr);
}

TEST(FramePass, TheFittedRangeAndAnEmptyView) {
    PassSetUp s;
    Object* o = s.box("a", Vec3(0, 0, 5));
    s.render();
    const float n = s.camera->getFittedNear(), f = s.camera->getFittedFar();
    ASSERT_LT(n, f);
    EXPECT_TRUE(finite(s.e()->effectConstants->getProjection()));
    // The projection maps the box's near face in front of its far face, inside 0..1.
    const Matrix p = s.e()->effectConstants->getProjection();
    const Vec4 front = Vec3(0, 0, 4.5f).transformHomogeneous(p);
    const Vec4 back = Vec3(0, 0, 5.5f).transformHomogeneous(p);
    EXPECT_GE(front.z / front.w, -1e-3f);
    EXPECT_LE(back.z / back.w, 1.0f + 1e-3f);

    // Nothing visible: the range stays, the projection is the same finite one.
    o->setPosition(Vec3(0, 0, -50));
    s.render();
    EXPECT_TRUE(s.log.draws.empty());
    EXPECT_EQ(s.camera->getFittedNear(), n);
    EXPECT_EQ(s.camera->getFittedFar(), f);
    EXPECT_TRUE(finite(s.e()->effectConstants->getProjection()));

    // A camera that never saw anything gets its near limit and a finite far plane.
    Camera* other = s.scene->addCamera(false);
    s.scene->render(0.0, other);
    EXPECT_TRUE(other->hasFittedRange());
    EXPECT_EQ(other->getFittedNear(), other->getNear());
    EXPECT_TRUE(std::isfinite(other->getFittedFar()));
    EXPECT_TRUE(finite(s.e()->effectConstants->getProjection()));
}

TEST(FramePass, NaNMatrixKeepsAValidOrder) {
    PassSetUp s;
    s.box("a", Vec3(0, 0, 5));
    Object* bad = s.box("nan", Vec3(0, 0, 6));
    bad->setPosition(Vec3(std::nanf(""), 0, 6));
    s.box("b", Vec3(0, 0, 7), true);
    ReportCapture capture;
    s.render();
    // Whatever the NaN object gives, the others keep their order.
    std::vector<std::string> names = s.log.names();
    names.erase(std::remove(names.begin(), names.end(), "nan"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(FramePass, PassStatesAndFog) {
    struct Case {
        int fogType;
        bool fogSwitch;
        bool cameraOverrides;
        bool fogOn;
        float start, end;
    };
    const Case cases[] = {{3, true, false, true, 10, 50},
                          {3, true, true, true, 2, 20},
                          {3, false, false, false, 0, 0},
                          {2, true, false, false, 0, 0}};
    for (const Case& c : cases) {
        PassSetUp s;
        s.box("a", Vec3(0, 0, 5));
        s.scene->setFogType(c.fogType);
        s.scene->setFogDistances(10, 50);
        s.scene->setFogColor(Color(1, 0, 0));
        s.e()->fog = c.fogSwitch;
        if (c.cameraOverrides) {
            s.camera->setFogStart(2);
            s.camera->setFogEnd(20);
        }
        s.e()->wireframe = true;
        s.e()->colorWriteMask = 5;
        s.render();
        EXPECT_EQ(s.state(D3DRS_FOGENABLE) != 0, c.fogOn) << c.fogType;
        EXPECT_EQ(s.e()->effectSwitches->isFogEnabled(), c.fogOn);
        if (c.fogOn) {
            EXPECT_EQ(s.state(D3DRS_FOGTABLEMODE), (DWORD)D3DFOG_LINEAR);
            EXPECT_EQ(s.state(D3DRS_FOGCOLOR), 0xFFFF0000u);
            float start, end;
            DWORD a = s.state(D3DRS_FOGSTART), b = s.state(D3DRS_FOGEND);
            memcpy(&start, &a, 4);
            memcpy(&end, &b, 4);
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
        }
        EXPECT_EQ(s.state(D3DRS_FILLMODE), (DWORD)D3DFILL_WIREFRAME);
        EXPECT_EQ(s.state(D3DRS_COLORWRITEENABLE), 5u);
        EXPECT_EQ(s.state(D3DRS_ZENABLE), (DWORD)D3DZB_TRUE);
        EXPECT_EQ(s.state(D3DRS_LIGHTING), (DWORD)TRUE);
        EXPECT_EQ(s.state(D3DRS_LOCALVIEWER), (DWORD)TRUE);
    }
}

TEST(FramePass, DeviceLightSlots) {
    PassSetUp s;
    s.box("a", Vec3(0, 0, 5));
    Light* on1 = s.light(1, 1.0f, Vec3(0, 0, 0));
    Light* off = s.light(1, 0.0f, Vec3(0, 0, 0));
    Light* on2 = s.light(0, 1.0f, Vec3(0, 0, 0));
    Light* unprepared = s.scene->addLight();
    unprepared->intensity().setValue(1.0f);
    (void)off;
    s.render();
    ASSERT_EQ(g_deviceLights.size(), 2u);
    EXPECT_EQ(g_deviceLights[0], on1);
    EXPECT_EQ(g_deviceLights[1], on2);
    EXPECT_EQ(s.countOf("SetLight(0)"), 1);
    EXPECT_EQ(s.countOf("SetLight(1)"), 1);
    EXPECT_EQ(s.countOf("SetLight(2)"), 0);

    // One light goes off: the list shortens and slot 1 is disabled.
    on2->intensity().setValue(0.0f);
    s.device()->clearCalls();
    s.render();
    ASSERT_EQ(g_deviceLights.size(), 1u);
    EXPECT_EQ(s.countOf("LightEnable(1, 0)"), 1);
    EXPECT_FALSE(s.lightEnabled(1));
    EXPECT_TRUE(s.lightEnabled(0));
}

TEST(FramePass, NineLightsTheEightHeaviestEnabled) {
    PassSetUp s;
    s.box("a", Vec3(0, 0, 5));
    std::vector<Light*> lights;
    // Weights 1 .. 9 in an order unlike the slots.
    const float weights[9] = {5, 9, 1, 7, 3, 8, 2, 6, 4};
    for (float w : weights) lights.push_back(s.light(1, w / 10.0f, Vec3(0, 0, 0)));
    s.render();
    ASSERT_EQ(s.log.draws.size(), 1u);
    const ObjectLightList& chosen = s.log.draws[0].lights;
    ASSERT_EQ(chosen.size(), 9u);
    for (size_t i = 1; i < chosen.size(); ++i) EXPECT_GE(chosen[i - 1].weight, chosen[i].weight);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.lightEnabled(i) != 0, weights[i] != 1) << i;

    // A second object that the lightest light lights most: no more than eight are on at once
    // (the recording device refuses a ninth).
    s.box("b", Vec3(0, 0, 6));
    s.scene->getObject(1)->addExcludedLight(1);  // the heaviest does not reach b
    s.render();
    ASSERT_EQ(s.log.draws.size(), 2u);
    EXPECT_EQ(s.log.draws[1].lights.size(), 8u);
    for (const ObjectLight& l : s.log.draws[1].lights) EXPECT_NE(l.light, lights[1]);
    EXPECT_FALSE(s.lightEnabled(1));
    for (int i = 0; i < 9; ++i)
        if (i != 1) {
            EXPECT_TRUE(s.lightEnabled(i)) << i;
        }
}

TEST(FramePass, ASpotLightCountsWithoutBeingEnabled) {
    PassSetUp s;
    s.box("a", Vec3(0, 0, 5));
    Light* spot = s.light(2, 2.0f, Vec3(0, 0, 0));  // the heaviest
    for (int i = 0; i < 8; ++i) s.light(1, 0.1f * (i + 1), Vec3(0, 0, 0));
    s.render();
    ASSERT_EQ(s.log.draws.size(), 1u);
    ASSERT_EQ(s.log.draws[0].lights.size(), 9u);
    EXPECT_EQ(s.log.draws[0].lights[0].light, spot);
    EXPECT_FALSE(s.lightEnabled(0));
    // Seven of the eight point lights fit beside the spot light; the lightest (slot 1) does not.
    EXPECT_FALSE(s.lightEnabled(1));
    for (int i = 2; i < 9; ++i) EXPECT_TRUE(s.lightEnabled(i)) << i;
}

TEST(FramePass, ShadowMatricesWhereThePairsReadThem) {
    PassSetUp s;
    Object* o = s.box("a", Vec3(0, 0, 5));
    o->setShadowOptions(7);
    StubTexture map;
    // Twelve spot lights, every other one without a map; descending weight by slot.
    std::vector<Light*> spots;
    for (int i = 0; i < 12; ++i) {
        Light* l = new MappedLight(s.scene, s.scene->getNumLights(), (i % 2 == 0) ? &map : nullptr);
        s.scene->addLight(l);
        l->setLightType(2);
        l->intensity().setValue(1.0f - 0.05f * i);
        l->setPosition(Vec3(0, 0, -1));
        l->prepare(s.scene);
        l->setShadowType(i % 2 == 0 ? 2 : 0);
        l->setShadowMapSize(256);
        l->setFittedRange(1.0f, 20.0f);
        spots.push_back(l);
    }
    for (int k = 0; k < MAX_SHADOW_MATRICES; ++k) s.e()->effectConstants->setShadowMatrix(k, g_identity);
    s.render();
    ASSERT_EQ(s.log.draws.size(), 1u);
    const ObjectLightList& lights = s.log.draws[0].lights;
    ASSERT_EQ(lights.size(), 12u);
    const double sb = 0.5 / 256 + 0.5;
    for (int i = 0; i < 12; i += 2) {
        const int n = shadowMatrixIndex(lights, spots[i]);
        EXPECT_EQ(n, i / 2);
        Matrix cameraWorld, lightInverse;
        s.camera->getMatrix(cameraWorld, 0, true);
        spots[i]->getInvMatrix(lightInverse, 0, true);
        const Matrix a = cameraWorld.mul(lightInverse).mul(spots[i]->getProjection(0, 1.0f, 20.0f));
        const Matrix b(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, (float)sb, (float)sb, 1, 1);
        const Matrix expected = a.mul(b);
        const Matrix got = s.e()->effectConstants->getShadowMatrix(n);
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(got.m[k], expected.m[k], 1e-4f) << i << " " << k;
    }
    // No spot light is ever a lit device light.
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(s.lightEnabled(i));
}

TEST(FramePass, AReceiverOutsideASpotLightsProjectionDropsIt) {
    PassSetUp s;
    s.box("a", Vec3(0, 0, 5))->setShadowOptions(4);
    s.box("b", Vec3(0, 0, 6))->setShadowOptions(0);
    StubTexture map;
    Light* l = new MappedLight(s.scene, 0, &map);
    s.scene->addLight(l);
    l->setLightType(2);
    l->intensity().setValue(1.0f);
    l->setPosition(Vec3(0, 0, 20));  // looks along +Z, away from both boxes
    l->prepare(s.scene);
    l->setShadowType(2);
    s.render();
    ASSERT_EQ(s.log.draws.size(), 2u);
    EXPECT_TRUE(s.log.draws[0].lights.empty());
    EXPECT_EQ(s.log.draws[1].lights.size(), 1u);
}

TEST(FramePass, EffectPathLightsAndShadowMatrix) {
    PassSetUp s;
    s.e()->fixedFunction = false;
    s.box("a", Vec3(0, 0, 5));
    for (int i = 0; i < 10; ++i) s.light(1, 1.0f, Vec3(0, 0, 0));
    for (int i = 0; i < 3; ++i) s.light(0, 1.0f, Vec3(0, 0, 0));
    Light* spot = s.light(2, 1.0f, Vec3(0, 0, 0));
    spot->setFittedRange(0.5f, 2000.0f);  // 0.1 to the power -1999.5 is far beyond a float
    s.scene->getAmbientIntensity().setValue(0.5f);
    s.scene->ambientColor(0).setValue(1.0f);
    s.render();
    EffectSwitches* sw = s.e()->effectSwitches;
    ASSERT_EQ(s.log.draws.size(), 1u);
    EXPECT_EQ(s.log.draws[0].lights.size(), 14u);
    EXPECT_EQ(s.state(D3DRS_LIGHTING), (DWORD)FALSE);
    EXPECT_EQ(sw->getNumShadows(), 0);
    for (int i = 0; i < sw->getCount(); ++i) {
        const std::string name = sw->get(i).name;
        const int want = name == "numActivePointLights"     ? 8
                         : name == "numActiveDistantLights" ? 3
                         : name == "numActiveSpotLights"    ? 1
                                                            : -1;
        if (want >= 0) {
            EXPECT_EQ(sw->get(i).values[0], want) << name;
        }
    }
    EXPECT_TRUE(finite(s.e()->effectConstants->getShadowMatrix(0)));
}

TEST(FramePass, LensFlares) {
    // The flare's own state after the pass: updated (in view and bright enough: active) and its
    // query issued only when it was drawn.
    struct Case {
        bool flareSwitch;
        float intensity;
        int pass;
        bool active;
        bool issued;
    };
    const Case cases[] = {{true, 1.0f, 0, true, true},
                          {true, 0.0f, 0, false, false},
                          {false, 1.0f, 0, true, false},
                          {true, 1.0f, 2, false, false}};
    for (const Case& c : cases) {
        PassSetUp s;
        s.box("a", Vec3(0, 0, 5));
        Light* l = s.scene->addLight();
        l->setLensFlareFlag(true);
        l->setLightType(Light::LIGHT_POINT);
        l->intensity().setValue(1.0f);
        l->flareIntensity().setValue(c.intensity);
        // The source far behind the box: it widens the range only with the switch on.
        l->setPosition(Vec3(0, 0, 500));
        l->prepare(s.scene);
        ASSERT_NE(l->getLensFlare(), nullptr);
        s.e()->lensFlares = c.flareSwitch;
        s.scene->setFogType(3);
        s.e()->fog = true;
        g_renderPass = c.pass;
        s.device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        s.render();
        // The particles drawn after the flares find the pass's fog and lighting.
        EXPECT_EQ(s.state(D3DRS_LIGHTING), (DWORD)TRUE) << c.flareSwitch << c.intensity << c.pass;
        EXPECT_EQ(s.state(D3DRS_FOGENABLE), (DWORD)TRUE);
        EXPECT_TRUE(s.e()->effectSwitches->isFogEnabled());
        const FlareData* d = l->getLensFlare()->getData(1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->active, c.active) << c.flareSwitch << c.intensity << c.pass;
        EXPECT_EQ(d->issued, c.issued) << c.flareSwitch << c.intensity << c.pass;
        EXPECT_EQ(s.camera->getFittedFar() >= 500.0f, c.flareSwitch) << c.flareSwitch;
        EXPECT_EQ(s.state(D3DRS_CULLMODE), (DWORD)D3DCULL_CW);
        if (c.issued) {
            EXPECT_EQ(s.state(D3DRS_COLORWRITEENABLE), s.e()->colorWriteMask);
            EXPECT_EQ(s.state(D3DRS_ZENABLE), (DWORD)TRUE);
            EXPECT_EQ(s.state(D3DRS_ALPHABLENDENABLE), (DWORD)FALSE);
            DWORD size = s.state(D3DRS_POINTSIZE);
            float f;
            memcpy(&f, &size, 4);
            EXPECT_EQ(f, 4.0f);
        }
    }
}

TEST(FramePass, Particles) {
    PassSetUp s;
    std::vector<ParticleCall> calls;
    Object* owner = s.box("a", Vec3(0, 0, 5));
    Object* other = s.box("b", Vec3(0, 0, 6));
    owner->hvObject = new RecordingRenderer("draw a", &calls);
    other->hvObject = new RecordingRenderer("draw b", &calls);
    FxEmitter* e1 = new FxEmitter(owner);
    FxEmitter* e2 = new FxEmitter(other);
    // 100 births per second at the owner's centre, falling by 1 unit/s each frame.
    for (FxEmitter* e : {e1, e2}) {
        e->setGeneratorType(FxEmitter::GENERATOR_BOX);
        e->setGeneratorSize(Vec3(0, 0, 0));
        e->setAcceleration(Vec3(0, -1, 0));
    }
    RecordingModifier* all = new RecordingModifier(owner, "all", &calls);
    RecordingModifier* onlyB = new RecordingModifier(owner, "only b", &calls);
    onlyB->setTarget(other);
    s.scene->getEmitters().set(0, e1);
    s.scene->getEmitters().set(1, e2);
    s.scene->getModifiers().set(0, all);
    s.scene->getModifiers().set(1, onlyB);

    auto text = [&] {
        std::vector<std::string> out;
        for (const ParticleCall& c : calls)
            out.push_back(c.what + " " + std::to_string(c.alive) + " " +
                          std::to_string(c.velocityY));
        calls.clear();
        return out;
    };
    // The first update only draws.
    s.render(2.0);
    EXPECT_EQ(text(), (std::vector<std::string>{"draw a 0 0.000000", "draw b 0 0.000000"}));
    // Births and ageing before the modifiers (which see this frame's displacement), then the
    // render step (units per second again).
    s.render(2.5);
    std::vector<ParticleCall> c = calls;
    EXPECT_EQ(text(), (std::vector<std::string>{"all 50 -0.500000", "all 50 -0.500000",
                                                "only b 50 -0.500000", "draw a 50 -1.000000",
                                                "draw b 50 -1.000000"}));
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].particles, e1->getParticles());
    EXPECT_EQ(c[1].particles, e2->getParticles());
    EXPECT_EQ(c[2].particles, e2->getParticles());
    EXPECT_EQ(c[0].dt, 0.5);
    EXPECT_EQ(c[0].first, 0);
    EXPECT_EQ(c[0].end, 250);
    EXPECT_FLOAT_EQ(e1->getParticles()[0].position.y, -0.5f);
    // A second pass at the same time only hands them to their renderers again.
    s.render(2.5);
    EXPECT_EQ(text(), (std::vector<std::string>{"draw a 50 -1.000000", "draw b 50 -1.000000"}));
}

TEST(FramePass, ANestedPassLeavesTheOuterPassAlone) {
    PassSetUp s;
    s.box("a", Vec3(0, 0, 5));
    s.box("mirror", Vec3(0, 0, 6));
    Light* l = s.scene->addLight();
    l->setLensFlareFlag(true);
    l->setLightType(Light::LIGHT_POINT);
    l->intensity().setValue(1.0f);
    l->flareIntensity().setValue(1.0f);
    l->setPosition(Vec3(0, 0, 500));
    l->prepare(s.scene);
    std::vector<ParticleCall> calls;
    s.scene->getObject(0)->hvObject = new RecordingRenderer("draw", &calls);
    FxEmitter* emitter = new FxEmitter(s.scene->getObject(0));
    s.scene->getEmitters().set(0, emitter);
    Camera* reflected = s.scene->addCamera(false);
    reflected->setPosition(Vec3(0, 0, -10));
    reflected->setFittedRange(3.0f, 4.0f);
    bool nested = false;
    s.meshes[1]->during = [&](double t, Object*, Node*) {
        if (nested) return;
        nested = true;
        s.meshes[1]->setCurrentMirrorCamera(reflected);
        const FlareData before = *l->getLensFlare()->getData(1);
        const size_t particleCalls = calls.size();
        s.scene->render(t, reflected);
        const FlareData after = *l->getLensFlare()->getData(1);
        EXPECT_EQ(after.active, before.active);
        EXPECT_EQ(after.issued, before.issued);
        EXPECT_EQ(after.intensity, before.intensity);
        EXPECT_EQ(calls.size(), particleCalls);
        EXPECT_EQ(reflected->getFittedNear(), 3.0f);
        EXPECT_EQ(reflected->getFittedFar(), 4.0f);
        s.meshes[1]->setCurrentMirrorCamera(nullptr);
    };
    s.render();
    // The outer pass draws a and the mirror; the inner one a only (at depth 2).
    ASSERT_EQ(s.log.draws.size(), 3u);
    EXPECT_EQ(s.log.draws[0].name, "a");
    EXPECT_EQ(s.log.draws[1].name, "mirror");
    EXPECT_EQ(s.log.draws[2].name, "a");
    EXPECT_EQ(s.log.draws[2].depth, 2);
    EXPECT_EQ(s.scene->getRenderDepth(), 0);
    // The flare updated, drawn and queried once, and one particle render: all from the outer pass.
    EXPECT_TRUE(l->getLensFlare()->getData(1)->issued);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(FramePass, TheViewerSceneDrawsItsObjectsOnlyWhenShown) {
    PassSetUp s;
    s.box("scene", Vec3(0, 0, 9));
    // The viewer's body draws through a recording mesh in place of the axes cross; the proxy
    // shows no mesh while nothing is picked.
    ViewerScene* viewer = s.e()->getViewerScene();
    s.meshes.emplace_back(new RecordingMesh(s.e(), &s.log, Vec3(-0.5f, -0.5f, -0.5f),
                                            Vec3(0.5f, 0.5f, 0.5f)));
    Object* body = viewer->getBody();
    body->clearMeshes();
    body->addMesh(s.meshes.back().get(), 0);
    body->setName("body");
    body->setPosition(Vec3(0, 0, 4));
    s.render();
    EXPECT_EQ(s.log.names(), (std::vector<std::string>{"scene"}));
    viewer->setShown(true);
    s.render();
    viewer->setShown(false);
    body->clearMeshes();
    EXPECT_EQ(s.log.names(), (std::vector<std::string>{"body", "scene"}));
    EXPECT_EQ(viewer->getProxy()->getMesh(), nullptr);
}

TEST(FramePass, RenderFrame) {
    PassSetUp s;
    s.box("a", Vec3(0, 0, 5));
    s.scene->setBackdropColor(Color(0, 0, 1));
    s.scene->setFogColor(Color(0, 1, 0));
    struct Case {
        int fogType;
        bool withoutFog;
        DWORD clear;
    };
    const Case cases[] = {{3, false, 0xFF00FF00}, {3, true, 0xFF0000FF}, {0, false, 0xFF0000FF}};
    for (const Case& c : cases) {
        s.scene->setFogType(c.fogType);
        s.scene->setBackdropWithoutFog(c.withoutFog);
        s.device()->clearCalls();
        s.log.draws.clear();
        s.scene->renderFrame(0.0, true);
        char line[96];
        snprintf(line, sizeof line, "Clear(0, 0x%x, 0x%08x",
                 (unsigned)(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL), (unsigned)c.clear);
        bool found = false;
        for (const std::string& call : s.calls()) found = found || call.rfind(line, 0) == 0;
        EXPECT_TRUE(found) << line;
        EXPECT_EQ(s.log.names(), (std::vector<std::string>{"a"}));
    }
    // Without clear no Clear call.
    s.device()->clearCalls();
    s.scene->renderFrame(0.0, false);
    EXPECT_EQ(s.device()->countCalls("Clear"), 0u);
}

namespace {

// A square polygon mesh |x|, |y| <= 1 at z = at, facing the eye at the origin.
std::unique_ptr<PolyMesh> facingSquare(float at) {
    Vec3* points = new Vec3[4]{Vec3(-1, -1, at), Vec3(-1, 1, at), Vec3(1, 1, at), Vec3(1, -1, at)};
    Polygon* polygon = new Polygon[1];
    polygon[0].count = 4;
    polygon[0].indices = new int[4]{0, 1, 2, 3};
    polygon[0].surface = 0;
    polygon[0].sourceIndex = 0;
    polygon[0].mesh = nullptr;
    std::unique_ptr<PolyMesh> mesh(new PolyMesh(nullptr, wallObject(), 1, 4, polygon, points, {}));
    mesh->prepare(true);
    return mesh;
}

}  // namespace

TEST(FramePass, AntiPortalsHideBoxesBehindThem) {
    std::unique_ptr<PolyMesh> square = facingSquare(10);
    PassSetUp s;
    AntiPortal* portal = new AntiPortal(s.scene, s.scene->getNumObjects());
    portal->addMesh(square.get(), 0);
    s.scene->addObject(portal);
    s.scene->getAntiPortals().set(0, portal);
    s.box("hidden", Vec3(0, 0, 15));
    s.box("between", Vec3(0, 0, 5));
    s.box("beside", Vec3(4, 0, 15));
    s.box("unseen", Vec3(0, 0.2f, 14))->setUnseenByCamera(true);
    s.render();
    EXPECT_EQ(s.log.names(), (std::vector<std::string>{"between", "beside"}));
    // Drawn all the same, an object unseen by camera is not tested against the portals.
    s.e()->showUnseenObjects = true;
    s.render();
    EXPECT_EQ(s.log.names(), (std::vector<std::string>{"between", "unseen", "beside"}));
    s.e()->showUnseenObjects = false;

    // A nested pass has no anti-portals: the box behind the portal shows there.
    s.meshes[1]->during = [&](double t, Object*, Node*) {
        s.meshes[1]->during = nullptr;
        s.scene->render(t, s.camera);
    };
    s.render();
    EXPECT_EQ(s.log.names(),
              (std::vector<std::string>{"between", "between", "hidden", "beside", "beside"}));
}

namespace {

template <typename Block>
float valueOf(Block* block, const char* name) {
    for (int i = 0; i < block->getCount(); ++i)
        if (strcmp(block->get(i).name, name) == 0) return (float)block->get(i).values[0];
    ADD_FAILURE() << name;
    return 0;
}

}  // namespace

TEST(FramePass, CylindricalViewerOnTheEffectPathOnly) {
    struct Case {
        bool fixed;
        float angle;
        bool cylindrical;
    };
    const Case cases[] = {{false, 90.0f, true}, {false, 0.0001f, false}, {true, 90.0f, false}};
    for (const Case& c : cases) {
        PassSetUp s;
        s.box("a", Vec3(0, 0, 5));
        s.e()->fixedFunction = c.fixed;
        s.render();
        const Matrix planar = s.e()->effectConstants->getProjection();
        s.e()->cylindricalAngle = c.angle;
        s.render();
        const Matrix p = s.e()->effectConstants->getProjection();
        EXPECT_EQ(valueOf(s.e()->effectSwitches, "isCylindricalViewer") != 0, c.cylindrical);
        const float h = c.angle * 0.008726646259971648f;
        const float k = c.cylindrical ? tanf(h) : 1.0f;
        for (int r = 0; r < 4; ++r) {
            EXPECT_FLOAT_EQ(p(r, 0), planar(r, 0) * k) << r;
            EXPECT_FLOAT_EQ(p(r, 1), planar(r, 1)) << r;
        }
        if (c.cylindrical) {
            EXPECT_FLOAT_EQ(valueOf(s.e()->effectConstants, "cylindricalScale"), 1.0f / h);
        }
        // The box straight ahead is still drawn.
        EXPECT_EQ(s.log.names(), (std::vector<std::string>{"a"}));
    }
}

TEST(FramePass, NoMoreThanEightDeviceLightsAreEverOn) {
    // Nine lights with linear falloff: eight of range 30 at the origin, and in slot 2 a dim one of
    // range 100 at the far box. For the near box slot 2 is the lightest, for the far box the
    // heaviest, so the far box turns slot 2 on and another slot off; the recording device refuses
    // a ninth light on at any moment.
    PassSetUp s;
    s.box("near", Vec3(0, 0, 5));
    s.box("far", Vec3(0, 0, 30));
    const float weights[9] = {0.5f, 0.9f, 0.1f, 0.7f, 0.3f, 0.8f, 0.2f, 0.6f, 0.4f};
    for (int i = 0; i < 9; ++i) {
        Light* l = s.light(1, weights[i], i == 2 ? Vec3(0, 0, 30) : Vec3(0, 0, 0));
        l->setFalloffType(1);
        l->range().setValue(i == 2 ? 100.0f : 30.0f);
    }
    s.render();
    ASSERT_EQ(s.log.draws.size(), 2u);
    EXPECT_EQ(s.log.draws[0].lights.back().index, 2);
    EXPECT_EQ(s.log.draws[1].lights.front().index, 2);
    EXPECT_TRUE(s.lightEnabled(2));
    int on = 0;
    for (int i = 0; i < 9; ++i) on += s.lightEnabled(i) != 0;
    EXPECT_EQ(on, 8);
}
