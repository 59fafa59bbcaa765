// Lights on the recording device: defaults, preparation and shadow maps, the device light, the
// object tests, flicker, the effect slots, the view-axis matrices, the projection and viewport.
#include "obr/light.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/drawable.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/lensflare.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/scenebase.h"
#include "obr/texture.h"
#include "support/engine_setup.h"
#include "support/math_expect.h"
#include "support/report_capture.h"

namespace {

const float PI = 3.14159265358979f;
const float DEG = PI / 180.0f;

// A scene of the engine on the recording device; it owns the lights and objects added to it.
struct LightSetUp : EngineSetUp {
    LightSetUp() {
        EXPECT_TRUE(build());
        scene.reset(new SceneBase(engine.get()));
    }
    ~LightSetUp() {
        scene.reset();
        Light::setRandomSource(nullptr);
    }
    Light* light(int type) {
        Light* l = new Light(scene.get(), scene->getNumLights());
        l->setLightType(type);
        scene->addLight(l);
        return l;
    }
    // A light that is on: white, intensity 1, prepared.
    Light* onLight(int type) {
        Light* l = light(type);
        l->colorRed().setValue(1);
        l->colorGreen().setValue(1);
        l->colorBlue().setValue(1);
        l->intensity().setValue(1);
        l->prepare(nullptr);
        return l;
    }
    Object* object() {
        Object* o = new Object(scene.get(), scene->getNumObjects());
        scene->addObject(o);
        return o;
    }
    Engine* e() { return engine.get(); }

    std::unique_ptr<SceneBase> scene;
};

// A scene that is a scene class: its global light intensity is the seams' value.
// A scene class with a metascene of its own (made before the scene, gone after it).
struct MetaSceneHolder {
    explicit MetaSceneHolder(Engine* engine) : meta(engine, "lights") {}
    MetaScene meta;
};
struct SceneClass : MetaSceneHolder, LW6Scene {
    explicit SceneClass(Engine* engine) : MetaSceneHolder(engine), LW6Scene(&meta) {}
};

// Random numbers as a test lists them; counts the draws.
std::vector<int> g_numbers;
size_t g_drawn = 0;
int scripted() { return g_numbers[g_drawn++ % g_numbers.size()]; }
void script(std::vector<int> numbers) {
    g_numbers = std::move(numbers);
    g_drawn = 0;
    Light::setRandomSource(scripted);
}

const float* constant(Engine* e, const char* name) {
    for (int i = 0; i < e->effectConstants->getCount(); ++i)
        if (strcmp(e->effectConstants->get(i).name, name) == 0) return e->effectConstants->get(i).values;
    ADD_FAILURE() << name;
    return nullptr;
}
const int* effectSwitch(Engine* e, const char* name) {
    for (int i = 0; i < e->effectSwitches->getCount(); ++i)
        if (strcmp(e->effectSwitches->get(i).name, name) == 0) return e->effectSwitches->get(i).values;
    ADD_FAILURE() << name;
    return nullptr;
}
Vec3 vec3At(const float* v, int slot) { return Vec3(v[slot * 3], v[slot * 3 + 1], v[slot * 3 + 2]); }

// Every value of both effect blocks, to see that a call changed nothing.
std::vector<float> allEffectValues(Engine* e) {
    std::vector<float> out;
    for (int i = 0; i < e->effectConstants->getCount(); ++i) {
        const EffectConstant& c = e->effectConstants->get(i);
        out.insert(out.end(), c.values, c.values + c.count);
    }
    for (int i = 0; i < e->effectSwitches->getCount(); ++i) {
        const EffectSwitch& s = e->effectSwitches->get(i);
        for (int k = 0; k < s.count; ++k) out.push_back((float)s.values[k]);
    }
    return out;
}

}  // namespace

TEST(Light, DefaultsOfANewLight) {
    LightSetUp s;
    script({4});  // even: a period of four steps
    Light* l = s.light(0);
    EXPECT_EQ(NODE_LIGHT, l->getType());
    EXPECT_EQ(Light::LIGHT_DISTANT, l->getLightType());
    EXPECT_TRUE(l->isDirectional());
    EXPECT_EQ(0.0f, l->colorRed().getValue());
    EXPECT_EQ(0.0f, l->colorGreen().getValue());
    EXPECT_EQ(0.0f, l->colorBlue().getValue());
    EXPECT_EQ(0.0f, l->intensity().getValue());
    EXPECT_EQ(Light::FALLOFF_NONE, l->getFalloffType());
    EXPECT_EQ(1.0f, l->range().getValue());
    EXPECT_EQ(2, l->getViewAxis());
    EXPECT_EQ(0.5235988f, l->coneAngle().getValue());  // 30 degrees
    EXPECT_EQ(0.0872665f, l->edgeAngle().getValue());  // 5 degrees
    EXPECT_FALSE(l->getNoDiffuse());
    EXPECT_FALSE(l->getNoSpecular());
    EXPECT_FALSE(l->getLensFlareFlag());
    EXPECT_FALSE(l->hasLensFlare());
    EXPECT_EQ(1.0f, l->getFlareNominalDistance());
    EXPECT_EQ(Light::SHADOW_NONE, l->getShadowType());
    EXPECT_EQ(1024, l->getShadowMapSize());
    EXPECT_EQ(0.0f, l->getShadowColor().r);
    EXPECT_FLOAT_EQ(-0.0001f, l->getShadowFuzziness());
    EXPECT_EQ(nullptr, l->getShadowMap());
    EXPECT_FALSE(l->isPrepared());
    EXPECT_FALSE(l->isEnabled());
    EXPECT_FALSE(l->getReachesObject());
    EXPECT_FLOAT_EQ(4 * Light::FLICKER_STEP, l->getFlickerPeriod());
    script({7});
    EXPECT_FLOAT_EQ(3 * Light::FLICKER_STEP, s.light(1)->getFlickerPeriod());

    // Preparation fills the fixed part of the device light, once.
    for (int type : {0, 1, 2}) {
        Light* p = s.light(type);
        p->prepare(nullptr);
        const D3DLIGHT9& d = p->getDeviceLight();
        const D3DLIGHTTYPE want[3] = {D3DLIGHT_DIRECTIONAL, D3DLIGHT_POINT, D3DLIGHT_SPOT};
        EXPECT_EQ(want[type], d.Type);
        EXPECT_EQ(1e19f, d.Range);
        EXPECT_EQ(1.0f, d.Falloff);
        EXPECT_EQ(1.0f, d.Attenuation0);
        EXPECT_EQ(0.0f, d.Attenuation1 + d.Attenuation2 + d.Diffuse.r + d.Ambient.g + d.Specular.b);
        EXPECT_TRUE(p->isPrepared());
        EXPECT_TRUE(p->isEnabled());
    }
    Light* other = s.light(7);  // any other type: a point light
    other->prepare(nullptr);
    EXPECT_EQ(D3DLIGHT_POINT, other->getDeviceLight().Type);
}

// Which lights get a shadow map, and of what size, by the engine's shadow quality and the
// size the shadow depth surface serves (the device's texture limit caps it).
TEST(Light, ShadowMapsByTypeQualityAndSize) {
    struct Row {
        const char* what;
        int lightType, shadowType, size, quality, textureLimit;
        int wantSize;  // 0: no map, shadow type 0 afterwards
        bool reported;
    };
    const Row rows[] = {
        {"half size", 2, 2, 1024, 1, 8192, 512, false},
        {"no shadow maps", 2, 2, 1024, 0, 8192, 0, false},
        {"full size", 2, 2, 1024, 2, 8192, 1024, false},
        {"a point light", 1, 2, 1024, 2, 8192, 0, false},
        {"a distant light", 0, 2, 1024, 2, 8192, 0, false},
        {"no shadow", 2, 0, 1024, 2, 8192, 0, false},
        {"larger than the default depth surface", 2, 2, 4096, 2, 8192, 4096, false},
        {"larger than the device's textures", 2, 2, 4096, 2, 2048, 2048, false},
        {"halved, then reduced", 2, 2, 8192, 1, 2048, 2048, false},
        {"size 0", 2, 2, 0, 2, 8192, 0, true},
        {"size -5", 2, 2, -5, 2, 8192, 0, true},
        {"size 1 halved", 2, 2, 1, 1, 8192, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LightSetUp s;
        ReportCapture capture;
        g_assertLevel = 3;
        g_collectErrors = false;
        s.e()->shadowQuality = row.quality;
        s.e()->caps.MaxTextureWidth = s.e()->caps.MaxTextureHeight = (DWORD)row.textureLimit;
        Light* l = s.light(row.lightType);
        l->setShadowType(row.shadowType);
        l->setShadowMapSize(row.size);
        l->prepare(nullptr);
        EXPECT_EQ(row.reported ? 1u : 0u, ReportCapture::countOf(_CRT_ERROR));
        if (!row.wantSize) {
            EXPECT_EQ(nullptr, l->getShadowMap());
            EXPECT_EQ(0, l->getShadowType());
            continue;
        }
        EXPECT_EQ(2, l->getShadowType());
        Texture* map = l->getShadowMap();
        ASSERT_NE(nullptr, map);
        EXPECT_EQ(RENDERTARGET_TEXTURE, map->getType());
        EXPECT_STREQ("ShadowMapTex", map->getName().c_str());
        EXPECT_EQ(row.wantSize, map->getWidth());
        EXPECT_EQ(row.wantSize, map->getHeight());
        EXPECT_NE(nullptr, map->getFirstTexture());
        EXPECT_EQ(row.wantSize, l->getShadowMapSize());
        EXPECT_LE(row.wantSize, s.e()->shadowDepthSize);
        const D3DVIEWPORT9& v = l->getViewport();
        EXPECT_EQ(0u, v.X);
        EXPECT_EQ(0u, v.Y);
        EXPECT_EQ((DWORD)row.wantSize, v.Width);
        EXPECT_EQ((DWORD)row.wantSize, v.Height);
        EXPECT_EQ(0.0f, v.MinZ);
        EXPECT_EQ(1.0f, v.MaxZ);
        // Preparing again makes nothing new.
        l->prepare(nullptr);
        EXPECT_EQ(map, l->getShadowMap());
        EXPECT_EQ(0u, s.device()->violationCount());
    }
}

// The lens flare is made by preparation when the flag is set, with its pictures shared through
// the scene's metascene; loss and reset reach it (its query goes and comes back) and the shadow
// map; the light deletes both.
TEST(Light, LensFlareAndShadowMapFollowTheDevice) {
    LightSetUp s;
    s.e()->shadowQuality = 2;
    MetaScene meta(s.e(), "m");
    LW6Scene flareScene(&meta);
    const int resources = s.device()->liveResources(D3DPOOL_DEFAULT);
    Light* plain = s.light(2);
    plain->prepare(&flareScene);
    EXPECT_FALSE(plain->hasLensFlare());
    EXPECT_EQ(nullptr, meta.findTexture("(flare RING)", 0));

    Light* l = s.light(2);
    l->setLensFlareFlag(true);
    l->setShadowType(2);
    s.device()->clearCalls();
    l->prepare(&flareScene);
    ASSERT_TRUE(l->hasLensFlare());
    LensFlare* flare = l->getLensFlare();
    EXPECT_NE(nullptr, meta.findTexture("(flare BRIGHTCTR)", 0));
    EXPECT_EQ(meta.findTexture("(flare RING)", 0), flare->getTexture(5));
    EXPECT_EQ(1u, s.device()->countCalls("CreateQuery"));

    ASSERT_NE(nullptr, l->getShadowMap()->getFirstTexture());
    l->onDeviceLost();
    EXPECT_EQ(0, flare->getDataCount());
    EXPECT_EQ(nullptr, l->getShadowMap()->getFirstTexture());
    EXPECT_EQ(resources, s.device()->liveResources(D3DPOOL_DEFAULT));
    s.e()->releaseDepthSurfaces();
    ASSERT_EQ(D3D_OK, s.dx->reset());
    s.e()->createDepthSurfaces();
    l->onDeviceReset();
    ASSERT_EQ(1, flare->getDataCount());
    EXPECT_NE(nullptr, flare->getData(1)->query);
    EXPECT_NE(nullptr, l->getShadowMap()->getFirstTexture());
    EXPECT_EQ(1024, l->getShadowMap()->getWidth());

    s.scene.reset();
    EXPECT_EQ(0u, s.device()->violationCount());
}

// The device light for the falloff types, the doubling switch and ranges at or below 0.
TEST(Light, DeviceLightFalloff) {
    struct Row {
        const char* what;
        int falloff;
        float range;
        bool doubling;
        float diffuse, a0, a1, a2, lightRange;
    };
    const Row rows[] = {
        {"linear", 1, 2, false, 1, 1, 0, 1, 6},
        {"linear, doubled", 1, 2, true, 2, 1, 0, 1, 2 * sqrtf(2)},
        {"inverse distance", 2, 2, false, 1, 0, 0.5f, 0, 72},
        {"inverse distance squared", 3, 2, false, 1, 0, 0, 0.25f, 12},
        {"none", 0, 2, false, 1, 1, 0, 0, 1e19f},
        {"linear, range 0", 1, 0, false, 1, 1, 0, 0, 1e19f},
        {"inverse, range -1", 2, -1, false, 1, 1, 0, 0, 1e19f},
        {"inverse squared, range 0", 3, 0, false, 1, 1, 0, 0, 1e19f},
        {"unknown type", 5, 2, false, 1, 1, 0, 0, 1e19f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LightSetUp s;
        Light* l = s.onLight(1);
        l->setFalloffType(row.falloff);
        l->range().setValue(row.range);
        s.e()->doubleLightIntensity = row.doubling;
        ASSERT_TRUE(l->updateDeviceLight(0.0));
        const D3DLIGHT9& d = l->getDeviceLight();
        EXPECT_FLOAT_EQ(row.diffuse, d.Diffuse.r);
        EXPECT_FLOAT_EQ(row.diffuse, d.Specular.b);
        EXPECT_FLOAT_EQ(row.a0, d.Attenuation0);
        EXPECT_FLOAT_EQ(row.a1, d.Attenuation1);
        EXPECT_FLOAT_EQ(row.a2, d.Attenuation2);
        EXPECT_FLOAT_EQ(row.lightRange, d.Range);
    }
}

// The rest of the device light: colour, switches, place and cones.
TEST(Light, DeviceLightColourPlaceAndCones) {
    LightSetUp s;
    Light* l = s.onLight(2);
    l->colorRed().setValue(0.5f);
    l->intensity().setValue(2);
    l->positionX().setValue(1);
    l->positionY().setValue(2);
    l->positionZ().setValue(3);
    l->heading().setValue(90 * DEG);  // +Z turns to +X
    ASSERT_TRUE(l->updateDeviceLight(0.0));
    const D3DLIGHT9& d = l->getDeviceLight();
    EXPECT_FLOAT_EQ(1, d.Diffuse.r);
    EXPECT_FLOAT_EQ(2, d.Diffuse.g);
    EXPECT_FLOAT_EQ(1, d.Specular.r);
    expectVecNear(Vec3(1, 2, 3), Vec3(d.Position.x, d.Position.y, d.Position.z));
    expectVecNear(Vec3(1, 0, 0), Vec3(d.Direction.x, d.Direction.y, d.Direction.z));
    EXPECT_FLOAT_EQ(50 * DEG, d.Theta);
    EXPECT_FLOAT_EQ(60 * DEG, d.Phi);

    l->setNoDiffuse(true);
    ASSERT_TRUE(l->updateDeviceLight(0.0));
    EXPECT_EQ(0.0f, d.Diffuse.r + d.Diffuse.g + d.Diffuse.b);
    EXPECT_FLOAT_EQ(2, d.Specular.g);
    l->setNoSpecular(true);
    ASSERT_TRUE(l->updateDeviceLight(0.0));
    EXPECT_EQ(0.0f, d.Specular.r + d.Specular.g + d.Specular.b);

    // A scene class scales the colour by its global light intensity.
    SceneClass sceneClass(s.e());
    Light* scaled = new Light(&sceneClass, 0);
    sceneClass.addLight(scaled);
    scaled->colorGreen().setValue(1);
    scaled->intensity().setValue(1);
    scaled->prepare(nullptr);
    sceneClass.setGlobalLightIntensity(0.25f);
    ASSERT_TRUE(scaled->updateDeviceLight(0.0));
    EXPECT_FLOAT_EQ(0.25f, scaled->getDeviceLight().Diffuse.g);

    // Off: lighting switched off, or intensity at most 1e-6.
    s.e()->lighting = false;
    EXPECT_FALSE(l->updateDeviceLight(0.0));
    s.e()->lighting = true;
    l->intensity().setValue(1e-6f);
    EXPECT_FALSE(l->updateDeviceLight(0.0));

    // Cones: the platform's limits hold for cones of 0 and 90 degrees, a cone past 90 and an
    // edge wider than the cone.
    struct Cone {
        float cone, edge, theta, phi;
    };
    const Cone cones[] = {{0, 5, 0, 0}, {90, 5, 170, 180}, {100, -10, 180, 180}, {20, 30, 0, 40}};
    l->intensity().setValue(1);
    for (const Cone& c : cones) {
        SCOPED_TRACE(testing::Message() << "cone " << c.cone << ", edge " << c.edge);
        l->coneAngle().setValue(c.cone * DEG);
        l->edgeAngle().setValue(c.edge * DEG);
        ASSERT_TRUE(l->updateDeviceLight(0.0));
        EXPECT_NEAR(c.theta * DEG, d.Theta, 1e-5f);
        EXPECT_NEAR(c.phi * DEG, d.Phi, 1e-5f);
        EXPECT_LE(d.Theta, d.Phi);
    }
}

// Flicker: a point light keeps one table colour per period and draws a new one only when t /
// period crosses an integer; spot and distant lights never flicker.
TEST(Light, Flicker) {
    LightSetUp s;
    script({1});  // odd: three steps
    Light* point = s.light(1);
    Light* spot = s.light(2);
    Light* distant = s.light(0);
    for (Light* l : {point, spot, distant}) l->colorBlue().setValue(0.5f);
    const float period = 3 * Light::FLICKER_STEP;
    ASSERT_FLOAT_EQ(period, point->getFlickerPeriod());

    // Off: the colour channels.
    EXPECT_FLOAT_EQ(0.5f, point->getColor(10.0).b);

    s.e()->lightFlicker = true;
    script({13, 6, 21});  // 13 % 8 = 5, 6, 21 % 8 = 5
    struct Step {
        double periods;
        int colour;
        size_t drawn;
    };
    const Step steps[] = {
        {0.1, 0, 0},  // the first period keeps colour 0 without a draw
        {0.9, 0, 0},  {1.1, 5, 1}, {1.5, 5, 1}, {1.99, 5, 1},
        {2.0, 6, 2},  {2.7, 6, 2}, {3.2, 5, 3}, {1.2, 5, 4},  // back into an earlier period
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.periods << " periods");
        Color c = point->getColor(step.periods * period);
        Color want = Light::flickerColor(step.colour);
        EXPECT_FLOAT_EQ(want.r, c.r);
        EXPECT_FLOAT_EQ(want.g, c.g);
        EXPECT_FLOAT_EQ(want.b, c.b);
        EXPECT_EQ(step.drawn, g_drawn);
    }
    for (Light* l : {spot, distant}) {
        EXPECT_FLOAT_EQ(0.5f, l->getColor(5 * period).b);
        EXPECT_FLOAT_EQ(0.0f, l->getColor(7 * period).r);
    }
    EXPECT_EQ(4u, g_drawn);

    // The table, as bytes over 255.
    const unsigned char table[8][3] = {{255, 255, 255}, {64, 255, 255}, {0, 255, 0}, {0, 0, 255},
                                       {0, 255, 255},   {255, 64, 64},  {0, 255, 255}, {255, 255, 0}};
    for (int i = 0; i < 8; ++i) {
        Color c = Light::flickerColor(i);
        EXPECT_FLOAT_EQ(table[i][0] / 255.0f, c.r);
        EXPECT_FLOAT_EQ(table[i][1] / 255.0f, c.g);
        EXPECT_FLOAT_EQ(table[i][2] / 255.0f, c.b);
        EXPECT_EQ(1.0f, c.a);
    }
}

// Whether a point light on the x axis reaches a mesh with the box -1..1 (radius sqrt 3) on an
// object at the origin, and its weight for it.
TEST(Light, ReachesObjectAndWeight) {
    const float R3 = sqrtf(3.0f);
    struct Row {
        const char* what;
        int falloff;
        float range, x, scale;
        bool reaches;
        float s, weight;
    };
    const Row rows[] = {
        {"no falloff, far away", 0, 1, 100, 1, true, 1, 2},
        {"linear, out of ten ranges", 1, 1, 100, 1, false, 1, 0},
        {"linear, inside ten ranges, beyond one", 1, 10, 50, 1, true, 1, 0},
        {"linear, inside the range", 1, 10, 5, 1, true, 1, 2 * (1 - (5 - R3) / 10)},
        {"inverse distance", 2, 2, 5, 1, true, 1, 2 / (5 - R3)},
        {"inverse distance squared", 3, 2, 5, 1, true, 1, 2 / ((5 - R3) * (5 - R3))},
        {"inverse squared, ten ranges short", 3, 0.1f, 5, 1, false, 1, 2 / ((5 - R3) * (5 - R3))},
        {"linear, range 0", 1, 0, 100, 1, true, 1, 2},
        {"inverse, range -2", 2, -2, 0, 1, true, 1, 2},
        {"object scaled by 2", 1, 1, 12, 2, true, 0.5f, 0},
        {"object scaled by 2, too far", 1, 1, 14, 2, false, 0.5f, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LightSetUp s;
        Light* l = s.onLight(1);
        l->intensity().setValue(2);
        l->setFalloffType(row.falloff);
        l->range().setValue(row.range);
        l->positionX().setValue(row.x);
        ASSERT_TRUE(l->updateDeviceLight(0.0));
        Object* o = s.object();
        o->setScale(Vec3(row.scale, row.scale, row.scale));
        AxesGizmo mesh(s.e(), nullptr);
        mesh.setBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
        EXPECT_FLOAT_EQ(row.s, l->reachesObject(o, &mesh, 0.0));
        EXPECT_EQ(row.reaches, l->getReachesObject());
        const float w = l->getWeight(o, &mesh, 0.0f);
        EXPECT_FALSE(isnan(w));
        EXPECT_NEAR(row.weight, w, 1e-5f);
    }

    LightSetUp s;
    Light* l = s.onLight(1);
    l->setFalloffType(1);
    Object* o = s.object();
    AxesGizmo mesh(s.e(), nullptr);
    // Without bounds every light reaches.
    EXPECT_EQ(1.0f, l->reachesObject(o, &mesh, 0.0));
    EXPECT_TRUE(l->getReachesObject());
    mesh.setBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    // Excluded: never, even at zero distance; other lights still do.
    Light* other = s.onLight(1);
    o->addExcludedLight(l->getIndex());
    EXPECT_EQ(0.0f, l->reachesObject(o, &mesh, 0.0));
    EXPECT_FALSE(l->getReachesObject());
    EXPECT_EQ(1.0f, other->reachesObject(o, &mesh, 0.0));
    EXPECT_TRUE(other->getReachesObject());
    // Off: lighting switched off, intensity at most 1e-6.
    s.e()->lighting = false;
    EXPECT_EQ(0.0f, other->reachesObject(o, &mesh, 0.0));
    EXPECT_FALSE(other->getReachesObject());
    s.e()->lighting = true;
    other->intensity().setValue(0);
    EXPECT_EQ(0.0f, other->reachesObject(o, &mesh, 0.0));
    EXPECT_FALSE(other->getReachesObject());
}

// The effect slots of each light kind: colour, place and direction under the view, falloff
// switch and attenuation; slot 8 writes nothing.
TEST(Light, EffectSlots) {
    struct Row {
        const char* what;
        int type, falloff;
        float range;
        int slot, wantSwitch;
        Vec3 attenuation;
    };
    const Row rows[] = {
        {"distant", 0, 1, 2, 2, 0, Vec3(0, 0, 0)},
        {"point, no falloff", 1, 0, 2, 1, 0, Vec3(1, 0, 0)},
        {"point, linear", 1, 1, 2, 1, 1, Vec3(1, -0.5f, 0)},
        {"point, inverse distance", 1, 2, 2, 3, 2, Vec3(0, 0.5f, 0)},
        {"point, inverse distance squared", 1, 3, 2, 7, 2, Vec3(0, 0, 0.25f)},
        {"point, linear, range 0", 1, 1, 0, 0, 0, Vec3(1, 0, 0)},
        {"spot, no falloff", 2, 0, 2, 0, 0, Vec3(1, 0, 0)},
        {"spot, inverse distance squared", 2, 3, 2, 4, 2, Vec3(0, 0, 0.25f)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LightSetUp s;
        Engine* e = s.e();
        Light* l = s.onLight(row.type);
        l->colorRed().setValue(0.5f);
        l->intensity().setValue(2);
        l->setFalloffType(row.falloff);
        l->range().setValue(row.range);
        l->positionX().setValue(1);
        l->positionY().setValue(2);
        l->positionZ().setValue(3);
        l->heading().setValue(90 * DEG);  // looks along +X
        // The view moves everything by (10, 0, 0) and turns +X to +Y.
        e->effectConstants->setView(Matrix(0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0));
        l->setEffectLight(row.slot, 0.0);
        const Vec3 colour(1, 2, 2);
        const Vec3 dir(0, -1, 0);            // minus +X, turned
        const Vec3 position(10 - 2, 1, 3);  // (1, 2, 3) turned, moved
        switch (row.type) {
        case 0:
            expectVecNear(colour, vec3At(constant(e, "distantLightColor"), row.slot));
            expectVecNear(dir, vec3At(constant(e, "distantLightDir"), row.slot));
            break;
        case 1:
            expectVecNear(colour, vec3At(constant(e, "pointLightColor"), row.slot));
            expectVecNear(position, vec3At(constant(e, "pointLightPos"), row.slot));
            expectVecNear(row.attenuation, vec3At(constant(e, "pointLightAttenuation"), row.slot));
            EXPECT_EQ(row.wantSwitch, effectSwitch(e, "pointLightFalloffType")[row.slot]);
            break;
        case 2:
            expectVecNear(colour, vec3At(constant(e, "spotLightColor"), row.slot));
            expectVecNear(position, vec3At(constant(e, "spotLightPos"), row.slot));
            expectVecNear(dir, vec3At(constant(e, "spotLightDir"), row.slot));
            EXPECT_FLOAT_EQ(cosf(25 * DEG), constant(e, "spotLightCosTheta")[row.slot]);
            EXPECT_NEAR(cosf(25 * DEG) - cosf(30 * DEG),
                        constant(e, "spotLightCosThetaMinusCosPhi")[row.slot], 1e-6f);
            expectVecNear(row.attenuation, vec3At(constant(e, "spotLightAttenuation"), row.slot));
            EXPECT_EQ(row.wantSwitch, effectSwitch(e, "spotLightFalloffType")[row.slot]);
            break;
        }
        const std::vector<float> before = allEffectValues(e);
        l->positionX().setValue(7);
        l->invalidate();
        l->setEffectLight(8, 0.0);
        l->setEffectLight(-1, 0.0);
        EXPECT_EQ(before, allEffectValues(e));
    }

    // A scene class scales the colour by its global light intensity; flicker still applies.
    LightSetUp s;
    SceneClass sceneClass(s.e());
    Light* l = new Light(&sceneClass, 0);
    sceneClass.addLight(l);
    l->setLightType(1);
    l->colorGreen().setValue(1);
    l->intensity().setValue(2);
    sceneClass.setGlobalLightIntensity(0.5f);
    l->setEffectLight(0, 0.0);
    expectVecNear(Vec3(0, 1, 0), vec3At(constant(s.e(), "pointLightColor"), 0));
}

// The view-axis matrices and the light's matrices with and without them.
TEST(Light, ViewAxes) {
    struct Row {
        int axis;
        Vec3 forward;  // where the view's +Z goes
        Matrix m;
    };
    const Row rows[] = {
        {0, Vec3(1, 0, 0), Matrix(0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 0)},
        {1, Vec3(0, -1, 0), Matrix(1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0)},
        {2, Vec3(0, 0, 1), g_identityAffine},
        {7, Vec3(0, 0, 1), g_identityAffine},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "axis " << row.axis);
        LightSetUp s;
        Light* l = s.light(2);
        l->setViewAxis(row.axis);
        expectMatrixNear(row.m, Light::axisMatrix(row.axis));
        l->positionX().setValue(4);
        l->heading().setValue(30 * DEG);
        l->pitch().setValue(20 * DEG);
        Matrix world, withEye, inverse, inverseWithEye;
        l->getMatrix(world, 0.0, false);
        l->getMatrix(withEye, 0.0, true);
        l->getInvMatrix(inverse, 0.0, false);
        l->getInvMatrix(inverseWithEye, 0.0, true);
        expectMatrixNear(Matrix::mulAffine(row.m, world), withEye);
        expectMatrixNear(Matrix::mulAffine(inverse, row.m.inverseAffine()), inverseWithEye);
        expectMatrixNear(g_identity, Matrix::mulAffine(withEye, inverseWithEye));
        expectVecNear(row.forward.transformDirection(world), Vec3(0, 0, 1).transformDirection(withEye));
    }
}

// The shadow projection: its rows for a cone, finite for cones of 0 and 90 degrees, and the
// depth range fitted by the node.
TEST(Light, Projection) {
    struct Row {
        float cone, k;
    };
    const Row rows[] = {{30, 1 / tanf(30 * DEG)}, {0, 1 / tanf(0.5f * DEG)}, {90, 1 / tanf(89.5f * DEG)},
                        {-10, 1 / tanf(0.5f * DEG)}, {120, 1 / tanf(89.5f * DEG)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "cone " << row.cone);
        LightSetUp s;
        Light* l = s.light(2);
        l->coneAngle().setValue(row.cone * DEG);
        const Matrix p = l->getProjMatrix(0.0);
        const Matrix want(0.75f * row.k, 0, 0, 0, 0, row.k, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0);
        expectMatrixNear(want, p, row.k * 1e-5f);
        EXPECT_TRUE(isfinite(p(0, 0)) && p(0, 0) > 0);
        const Matrix& fitted = l->getProjection(0.0, 1.0f, 11.0f);
        EXPECT_NEAR(fitted(2, 2) * 1.0f + fitted(3, 2), 0.0f, 1e-3f);  // near maps to 0
    }
}

// The object-space helpers nothing in the player uses.
TEST(Light, ObjectSpaceLighting) {
    LightSetUp s;
    Object* o = s.object();
    o->positionY().setValue(-10);
    AxesGizmo mesh(s.e(), nullptr);
    mesh.setBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    Color c;

    // A distant light pointing down lights an upward face fully, a slanted one by its cosine.
    Light* distant = s.onLight(0);
    distant->pitch().setValue(90 * DEG);
    ASSERT_TRUE(distant->updateDeviceLight(0.0));
    distant->prepareForObject(o, &mesh, 0.0);
    distant->illuminate(c, Vec3(0, 0, 0), Vec3(0, 1, 0));
    EXPECT_NEAR(1.0f, c.r, 1e-5f);
    distant->illuminate(c, Vec3(0, 0, 0), Vec3(0, 0.6f, 0.8f));
    EXPECT_NEAR(0.6f, c.g, 1e-5f);
    distant->illuminate(c, Vec3(0, 0, 0), Vec3(0, -1, 0));
    EXPECT_EQ(0.0f, c.b);

    // A point light with linear falloff, range 2, 4 units above the object's origin:
    // f = 1 + 4 * 16 / 4 = 17.
    Light* point = s.onLight(1);
    point->setFalloffType(1);
    point->range().setValue(2);
    point->positionY().setValue(-6);
    ASSERT_TRUE(point->updateDeviceLight(0.0));
    point->prepareForObject(o, &mesh, 0.0);
    point->illuminate(c, Vec3(0, 0, 0), Vec3(0, 1, 0));
    EXPECT_NEAR(1.0f / 17, c.r, 1e-5f);
    // Beyond the device light's range (6): nothing.
    point->positionY().setValue(-3);
    point->invalidate();
    ASSERT_TRUE(point->updateDeviceLight(0.0));
    point->prepareForObject(o, &mesh, 0.0);
    point->illuminate(c, Vec3(0, 0, 0), Vec3(0, 1, 0));
    EXPECT_EQ(0.0f, c.r);

    // A spot light looking down, cone 30 degrees, edge 10: full inside the inner cone, a share in
    // the edge, nothing outside.
    Light* spot = s.onLight(2);
    spot->pitch().setValue(90 * DEG);
    spot->positionY().setValue(-6);
    spot->edgeAngle().setValue(10 * DEG);
    ASSERT_TRUE(spot->updateDeviceLight(0.0));
    spot->prepareForObject(o, &mesh, 0.0);
    const float ci = cosf(20 * DEG), co = cosf(30 * DEG);
    for (float angle : {0.0f, 15.0f, 25.0f, 35.0f}) {
        SCOPED_TRACE(testing::Message() << angle << " degrees off the axis");
        const Vec3 p(4 * tanf(angle * DEG), 0, 0);
        const Vec3 to = Vec3(0, 4, 0) - p;
        const float d = to.length(), cosine = 4 / d;
        spot->illuminate(c, p, Vec3(0, 1, 0));
        float want = cosine;  // the face's cosine: q . n / d
        if (cosine <= ci) want = cosine < co ? 0 : want * (cosine - co) / (ci - co);
        EXPECT_NEAR(want, c.r, 1e-5f);
    }

    // Frustum corners: the origin four times, then the far corners.
    Vec4 corners[8];
    const Matrix move(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3);
    spot->getFrustumCorners(move, corners);
    const float k = 1 / tanf(30 * DEG);
    for (int i = 0; i < 4; ++i) expectVecNear(Vec3(1, 2, 3), corners[i].xyz());
    expectVecNear(Vec3(75 * k + 1, -100 * k + 2, 103), corners[4].xyz(), 1e-3f);
    expectVecNear(Vec3(-75 * k + 1, 100 * k + 2, 103), corners[7].xyz(), 1e-3f);
    EXPECT_EQ(1.0f, corners[7].w);
}
