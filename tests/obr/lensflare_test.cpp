// Lens flares on the recording device with scripted occlusion results: the edge fade, the light
// and camera axes of spot lights, the one-frame delay, the sample normalisation, the sprites of
// each option bit with their textures, colours and placements, and the entries around the
// engine's lens-flare switch, device loss and stereo levels.
#include "obr/lensflare.h"

#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/texture.h"
#include "support/engine_setup.h"
#include "support/report_capture.h"

namespace {

// Keeps, for every DrawPrimitive, the view matrix, the stage-0 texture and the texture factor.
class SpriteSpy : public DrawSpy {
public:
    struct Sprite {
        D3DPRIMITIVETYPE type;
        UINT start;
        Matrix view;
        IDirect3DBaseTexture9* texture;
        DWORD factor;
    };
    explicit SpriteSpy(IDirect3DDevice9* inner) : DrawSpy(inner) {}
    HRESULT WINAPI DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
        Sprite s;
        s.type = type;
        s.start = start;
        GetTransform(D3DTS_VIEW, (D3DMATRIX*)s.view.m);
        s.texture = nullptr;
        GetTexture(0, &s.texture);
        if (s.texture) s.texture->Release();
        GetRenderState(D3DRS_TEXTUREFACTOR, &s.factor);
        sprites.push_back(s);
        return DrawSpy::DrawPrimitive(type, start, count);
    }
    // The triangle fans since the last clear.
    std::vector<Sprite> fans() const {
        std::vector<Sprite> out;
        for (const Sprite& s : sprites)
            if (s.type == D3DPT_TRIANGLEFAN) out.push_back(s);
        return out;
    }
    size_t points() const { return sprites.size() - fans().size(); }
    std::vector<Sprite> sprites;
};

struct FlareSetUp : EngineSetUp {
    FlareSetUp() {
        built = build();
        EXPECT_TRUE(built);
        LensFlare::resetMaxSamples();
        meta.reset(new MetaScene(engine.get(), "m"));
        scene.reset(new LW6Scene(meta.get()));
        camera = scene->addCamera(true);
        spy.reset(new SpriteSpy(device()));
        engine->d3ddevice = spy.get();
        device()->BeginScene();
    }
    ~FlareSetUp() {
        if (!built) return;
        device()->EndScene();
        engine->d3ddevice = device();
        for (size_t i = 0; i < device()->violationCount(); ++i) ADD_FAILURE() << device()->violation(i);
        scene.reset();
        meta.reset();
        LensFlare::resetMaxSamples();
    }
    // A white light of intensity 1 with flare intensity 1 and nominal distance 1, prepared.
    LensFlare* flare(int type, const Vec3& at, int options, float heading = 0.0f) {
        Light* l = scene->addLight();
        l->setLightType(type);
        l->positionX().setValue(at.x);
        l->positionY().setValue(at.y);
        l->positionZ().setValue(at.z);
        l->heading().setValue(heading);
        l->colorRed().setValue(1.0f);
        l->colorGreen().setValue(0.5f);
        l->colorBlue().setValue(0.25f);
        l->intensity().setValue(1.0f);
        l->flareIntensity().setValue(1.0f);
        l->setFlareOptions(options);
        l->setLensFlareFlag(true);
        l->prepare(scene.get());
        lights.push_back(l);
        return l->getLensFlare();
    }
    // A point at depth z whose clip x / w is the ratio.
    Vec3 atRatio(float ratio, float z) { return Vec3(ratio * z / camera->getProjMatrix(0.0).m[0], 0.0f, z); }
    // One frame as the scene's pass drives it: update, draw, query.
    bool frame(LensFlare* f, double t = 0.0) {
        spy->sprites.clear();
        const bool visible = f->update(t, camera, 1, none);
        f->draw(t, camera, 1);
        f->issueOcclusionQuery(t, camera, 1);
        return visible;
    }

    bool built = false;
    std::unique_ptr<MetaScene> meta;
    std::unique_ptr<LW6Scene> scene;
    Camera* camera = nullptr;
    std::unique_ptr<SpriteSpy> spy;
    std::vector<Light*> lights;
    std::vector<AntiPortal*> none;
};

DWORD argb(float r, float g, float b, float a) { return Color(r, g, b, a).toARGB(); }

}  // namespace

// The fade over the outer tenth of the view and the culling beyond its edge, along x and y.
TEST(LensFlare, EdgeFade) {
    struct Row {
        float ratio;
        bool alongY;
        bool inView;
        float fade;
    } rows[] = {
        {0.0f, false, true, 1.0f},  {0.9f, false, true, 1.0f},   {0.95f, false, true, 0.5f},
        {-0.95f, false, true, 0.5f}, {0.95f, true, true, 0.5f}, {1.05f, false, false, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.ratio << (r.alongY ? " along y" : " along x"));
        FlareSetUp s;
        Vec3 p = s.atRatio(r.ratio, 10.0f);
        if (r.alongY) p = Vec3(0.0f, r.ratio * 10.0f / s.camera->getProjMatrix(0.0).m[5], 10.0f);
        LensFlare* f = s.flare(Light::LIGHT_POINT, p, LensFlare::OPTION_GLOW);
        EXPECT_EQ(r.inView, s.frame(f));
        const FlareData* e = f->getData(1);
        EXPECT_EQ(r.inView, e->inView);
        EXPECT_NEAR(r.fade, e->fade, 1e-5f);
        EXPECT_EQ(r.inView, e->active);
    }
}

// A spot light along the view direction gives no flare; one facing the camera the full one.
TEST(LensFlare, SpotAxisAgainstCameraAxis) {
    FlareSetUp s;
    LensFlare* along = s.flare(Light::LIGHT_SPOT, Vec3(0, 0, 10), LensFlare::OPTION_GLOW, 0.0f);
    LensFlare* facing = s.flare(Light::LIGHT_SPOT, Vec3(0, 0, 10), LensFlare::OPTION_GLOW, 3.14159265f);
    LensFlare* point = s.flare(Light::LIGHT_POINT, Vec3(0, 0, 10), LensFlare::OPTION_GLOW, 0.0f);
    EXPECT_FALSE(s.frame(along));
    EXPECT_TRUE(along->getData(1)->inView);
    EXPECT_FALSE(along->getData(1)->active);
    EXPECT_TRUE(s.frame(facing));
    EXPECT_NEAR(5.0f, facing->getData(1)->intensity, 1e-5f);
    EXPECT_TRUE(s.frame(point));
    EXPECT_NEAR(5.0f, point->getData(1)->intensity, 1e-5f);
    // The spot along the view issued nothing and draws nothing in the next frame.
    s.frame(along);
    EXPECT_EQ(0u, s.spy->sprites.size());
}

// The first frame only queries; the next draws with what that query found, normalised by the
// process-wide maximum.
TEST(LensFlare, OcclusionOneFrameLate) {
    struct Row {
        const char* what;
        std::vector<std::pair<HRESULT, DWORD>> script;
        float fraction;
        unsigned maxAfter;
        bool warns;
    } rows[] = {
        {"4 of 16", {{S_OK, 4}}, 0.25f, 16, false},
        {"32 raises the maximum", {{S_OK, 32}}, 1.0f, 32, true},
        {"S_FALSE twice then 8", {{S_FALSE, 0}, {S_FALSE, 0}, {S_OK, 8}}, 0.5f, 16, false},
        {"a failure", {{D3DERR_INVALIDCALL, 0}}, 0.0f, 16, false},
        {"nothing scripted", {}, 0.0f, 16, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FlareSetUp s;
        LensFlare* f = s.flare(Light::LIGHT_POINT, Vec3(1, 2, 10), LensFlare::OPTION_GLOW);
        EXPECT_TRUE(s.frame(f));
        EXPECT_EQ(0u, s.spy->fans().size());
        ASSERT_EQ(1u, s.spy->points());
        EXPECT_EQ(4u, s.spy->sprites[0].start);
        EXPECT_FLOAT_EQ(10.0f, s.spy->sprites[0].view.m[14]);
        for (const auto& a : r.script) s.device()->scriptOcclusionResult(a.first, a.second);
        ReportCapture reports;
        EXPECT_TRUE(s.frame(f));
        std::vector<SpriteSpy::Sprite> fans = s.spy->fans();
        ASSERT_EQ(1u, fans.size());
        EXPECT_NEAR(5.0f * r.fraction, fans[0].view.m[0], 1e-5f);
        EXPECT_EQ(r.maxAfter, LensFlare::getMaxSamples());
        if (r.warns) {
            ASSERT_EQ(1u, ReportCapture::count());
            EXPECT_EQ("we have at least 2.000000 samples per pixel\n", ReportCapture::reports()[0].text);
        } else {
            EXPECT_EQ(0u, ReportCapture::count());
        }
    }
}

// The sprites of each option bit: texture slot, colour (alpha the smaller fade) and placement.
TEST(LensFlare, SpritesByOption) {
    const float angle = 0.3f;
    for (int options : {0, (int)LensFlare::OPTION_GLOW, (int)LensFlare::OPTION_STAR, (int)LensFlare::OPTION_GHOSTS, 0x19}) {
        SCOPED_TRACE(options);
        FlareSetUp s;
        LensFlare* f = s.flare(Light::LIGHT_POINT, Vec3(2, -1, 10), options);
        s.lights.back()->flareRotationAngle().setValue(angle);
        s.frame(f);
        s.device()->scriptOcclusionResult(S_OK, 16);
        s.frame(f);
        std::vector<SpriteSpy::Sprite> fans = s.spy->fans();
        const size_t expected = (options & 0x08 ? 1 : 0) + (options & 0x01 ? 1 : 0) + (options & 0x10 ? 16 : 0);
        ASSERT_EQ(expected, fans.size());
        size_t i = 0;
        const float r = 5.0f;
        auto turned = [&](const SpriteSpy::Sprite& sp) {
            EXPECT_NEAR(r * cosf(angle), sp.view.m[0], 1e-5f);
            EXPECT_NEAR(-r * sinf(angle), sp.view.m[1], 1e-5f);
            EXPECT_NEAR(r * sinf(angle), sp.view.m[4], 1e-5f);
            EXPECT_NEAR(r, sp.view.m[10], 1e-5f);
            EXPECT_NEAR(2.0f, sp.view.m[12], 1e-5f);
            EXPECT_NEAR(-1.0f, sp.view.m[13], 1e-5f);
            EXPECT_NEAR(10.0f, sp.view.m[14], 1e-5f);
            EXPECT_EQ(f->getTexture(1)->getTexture(0.0), sp.texture);
        };
        if (options & 0x08) {
            turned(fans[i]);
            EXPECT_EQ(argb(1.0f, 0.5f, 0.25f, 1.0f), fans[i].factor);
            ++i;
        }
        if (options & 0x01) {
            turned(fans[i]);
            EXPECT_EQ(0xFF757575u, fans[i].factor);
            ++i;
        }
        if (options & 0x10) {
            for (int g = 0; g < LensFlare::NUM_GHOSTS; ++g, ++i) {
                SCOPED_TRACE(g);
                const LensFlare::Ghost& row = LensFlare::GHOSTS[g];
                const SpriteSpy::Sprite& sp = fans[i];
                EXPECT_NEAR(r * row.size, sp.view.m[0], 1e-5f);
                EXPECT_EQ(0.0f, sp.view.m[1]);
                EXPECT_NEAR(r * row.size, sp.view.m[5], 1e-5f);
                EXPECT_NEAR(2.0f * row.position, sp.view.m[12], 1e-5f);
                EXPECT_NEAR(-1.0f * row.position, sp.view.m[13], 1e-5f);
                EXPECT_NEAR(10.0f, sp.view.m[14], 1e-5f);
                EXPECT_EQ(f->getTexture(row.slot)->getTexture(0.0), sp.texture);
                EXPECT_EQ(argb(row.r / 255.0f, row.g / 255.0f, row.b / 255.0f, 1.0f), sp.factor);
            }
        }
    }
    // The table's ends and two middle rows.
    EXPECT_EQ(2, LensFlare::GHOSTS[0].slot);
    EXPECT_EQ(1.52f, LensFlare::GHOSTS[0].position);
    EXPECT_EQ(1, LensFlare::GHOSTS[7].slot);
    EXPECT_EQ(153, LensFlare::GHOSTS[7].r);
    EXPECT_EQ(-0.675f, LensFlare::GHOSTS[13].position);
    EXPECT_EQ(5, LensFlare::GHOSTS[15].slot);
    EXPECT_EQ(0.53f, LensFlare::GHOSTS[15].size);
}

// The pictures are made once in the metascene and shared; the slots and the preloads.
TEST(LensFlare, SharedPictures) {
    FlareSetUp s;
    LensFlare* a = s.flare(Light::LIGHT_POINT, Vec3(0, 0, 10), 0);
    LensFlare* b = s.flare(Light::LIGHT_POINT, Vec3(0, 0, 10), 0x10);
    const char* names[] = {"(flare BRIGHTCTR)", "(flare BRIGHTCTR)", "(flare EVENCTR)",
                           "(flare DIMCTR)",    "(flare RING)",      "(flare RING)"};
    for (int i = 0; i < LensFlare::NUM_SLOTS; ++i) {
        ASSERT_NE(nullptr, a->getTexture(i));
        EXPECT_EQ(a->getTexture(i), b->getTexture(i));
        EXPECT_EQ(std::string(names[i]), a->getTexture(i)->getName().c_str());
        EXPECT_EQ(a->getTexture(i), s.meta->findTexture(names[i], 0));
    }
    EXPECT_EQ(a->getTexture(0), a->getTexture(1));
    EXPECT_EQ(a->getTexture(4), a->getTexture(5));
    ASSERT_NE(nullptr, a->getSpriteBuffer());
}

// With the engine's switch off the scene updates but neither draws nor queries: when the switch
// comes back the next frame reads no query that was never issued.
TEST(LensFlare, SwitchOffAndOnReadsNoStaleQuery) {
    FlareSetUp s;
    LensFlare* f = s.flare(Light::LIGHT_POINT, Vec3(0, 0, 10), 0x08);
    EXPECT_TRUE(f->update(0.0, s.camera, 1, s.none));  // switch off: update only
    EXPECT_TRUE(f->update(0.0, s.camera, 1, s.none));
    EXPECT_TRUE(f->getData(1)->lastActive);
    s.device()->scriptOcclusionResult(S_OK, 16);
    s.frame(f);  // switch on again
    EXPECT_EQ(0u, s.spy->fans().size());
    EXPECT_EQ(1u, s.spy->points());
    s.frame(f);  // the scripted 16 are read now, from the query just issued
    EXPECT_EQ(1u, s.spy->fans().size());
    EXPECT_NEAR(5.0f, s.spy->fans()[0].view.m[0], 1e-5f);
}

// Loss between update and query: nothing is queried, the frame after the reset draws nothing,
// the one after that draws. A second reset with entries left is reported and lets them go;
// a level beyond the entries (the second eye before a reset made two) does nothing.
TEST(LensFlare, DeviceLossResetAndLevels) {
    FlareSetUp s;
    LensFlare* f = s.flare(Light::LIGHT_POINT, Vec3(0, 0, 10), 0x08);
    s.frame(f);
    s.spy->sprites.clear();
    EXPECT_TRUE(f->update(0.0, s.camera, 1, s.none));
    f->onDeviceLost();
    EXPECT_EQ(nullptr, f->getData(1));
    f->issueOcclusionQuery(0.0, s.camera, 1);
    f->draw(0.0, s.camera, 1);
    EXPECT_FALSE(f->update(0.0, s.camera, 1, s.none));
    EXPECT_EQ(0u, s.spy->sprites.size());
    f->onDeviceReset();
    s.device()->scriptOcclusionResult(S_OK, 16);
    s.frame(f);
    EXPECT_EQ(0u, s.spy->fans().size());
    s.frame(f);
    EXPECT_EQ(1u, s.spy->fans().size());

    {
        ReportCapture reports;
        const int oldLevel = g_assertLevel;
        g_assertLevel = 3;
        s.device()->clearCalls();
        f->onDeviceReset();
        g_assertLevel = oldLevel;
        EXPECT_EQ(1u, ReportCapture::count());
        EXPECT_EQ(1u, s.device()->countCalls("CreateQuery"));
        EXPECT_EQ(1, f->getDataCount());
    }
    s.engine->currentEye = 1;
    EXPECT_EQ(nullptr, f->getData(1));
    EXPECT_FALSE(f->update(0.0, s.camera, 1, s.none));
    f->draw(0.0, s.camera, 1);
    f->issueOcclusionQuery(0.0, s.camera, 1);
    s.engine->currentEye = -1;
    // In stereo two entries: the second eye uses the second.
    s.engine->stereoMode = 3;
    f->onDeviceLost();
    f->onDeviceReset();
    EXPECT_EQ(2, f->getDataCount());
    FlareData* second = f->getData(2);
    ASSERT_NE(nullptr, second);
    s.engine->currentEye = 1;
    EXPECT_EQ(second, f->getData(1));
    s.engine->currentEye = -1;
    s.engine->stereoMode = 0;
}
