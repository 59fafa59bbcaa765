// The engine context on the layer's recording device (through a scripted Direct3D object):
// which device calls it makes, and its state.
#include "obr/engine.h"
#include "obr/camera.h"
#include "obr/object.h"
#include "obr/viewerscene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/shaderpair.h"
#include "obr/support/seams.h"
#include "obr/support/memory_files.h"
#include "obr/texture.h"
#include "support/engine_setup.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// An effect file the pairs can load: a compiler is made from any text whose includes open.
const char* const EFFECT_TEXT =
    "int specularEnabled;\n"
    "float4x4 matWorldViewProj;\n"
    "float4 vshader(float4 p : POSITION) : POSITION { return mul(p, matWorldViewProj); }\n"
    "float4 pshader() : COLOR { return 1; }\n";
const char* const EFFECT_FILES[] = {"standard.fx", "nullshader.fx", "bake.fx", "mirrorshader.fx"};

// What tells the pairs of the four slots apart: the effect file each holds, its vertex function
// under specular with one shadow (vshaderS3 for the standard pair, vshader1 for the bake pair)
// and, for a pair without an effect file, whether it draws without compiling (the
// fixed-function kinds).
std::vector<std::string> pairKinds(Engine& e) {
    e.effectSwitches->setSpecularEnabled(true);
    e.effectSwitches->setNumShadows(1);
    std::vector<std::string> out;
    ReportCapture quiet;  // a pair without compiler warns that its lookup failed
    for (ShaderPair* pair : {e.standardPair, e.nullPair, e.bakePair, e.mirrorPair}) {
        if (!pair) {
            out.push_back("");
            continue;
        }
        std::string kind = pair->getName() + " " + pair->getVertexShaderName();
        if (pair->getName() == "<shader>" && pair->selectShaders()) kind += " fixed";
        out.push_back(kind);
    }
    e.effectSwitches->setSpecularEnabled(false);
    e.effectSwitches->setNumShadows(0);
    return out;
}

// A working folder below a temporary one that holds the given effect files: the engine finds
// them through its search path ".\;..\".
struct EffectFolder {
    explicit EffectFolder(std::vector<std::string> files,
                          const std::string& text = EFFECT_TEXT) {
        for (const std::string& f : files) folder.put(f, text);
        folder.enter("run");
    }
    TempFolder folder;
};

const std::vector<std::string> ALL_EFFECTS(std::begin(EFFECT_FILES), std::end(EFFECT_FILES));
const std::vector<std::string> FIXED_KINDS = {"<shader> vshader fixed", "<shader> vshader fixed",
                                              "", "mirrorshader.fx vshader"};
const std::vector<std::string> EFFECT_KINDS = {"standard.fx vshaderS3", "nullshader.fx vshader",
                                               "bake.fx vshader1", "mirrorshader.fx vshader"};

TEST(ShaderProfile, FromTheCapsVersionsClampedTo20) {
    const struct {
        const char* kind;
        DWORD version;
        bool inHardware, reference;
        const char* profile;
    } cases[] = {
        {"vs", 0xFFFE0300, true, false, "vs_2_0"},  {"ps", 0xFFFF0300, true, false, "ps_2_0"},
        {"vs", 0xFFFE0101, true, false, "vs_1_1"},  {"ps", 0xFFFF0104, true, false, "ps_1_4"},
        {"vs", 0xFFFE0200, true, false, "vs_2_0"},  {"vs", 0xFFFE0300, false, false, "vs_2_sw"},
        {"vs", 0xFFFE0300, true, true, "vs_2_sw"},  {"ps", 0xFFFF0300, true, true, "ps_2_sw"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(shaderProfileFor(c.kind, c.version, c.inHardware, c.reference).c_str(),
                     c.profile)
            << c.kind << std::hex << c.version;
}

TEST(Engine, ConstructionCallsAndState) {
    EffectFolder files({});
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    EXPECT_EQ(e.numDevices, 1);
    ASSERT_EQ(e.devices.getSize(), 1);
    EXPECT_EQ(e.devices[0], s.device());
    EXPECT_EQ(e.d3ddevice, s.device());
    EXPECT_EQ(e.currentDevice, 0);
    EXPECT_EQ(e.adapterInfo, s.dx->getAdapter(0));

    // The device calls (reads are not recorded): vertex processing switched to hardware for
    // the caps (and left there: the device has hardware vertex shaders), then the shadow
    // depth surface.
    EXPECT_EQ(s.calls(), (std::vector<std::string>{"SetSoftwareVertexProcessing(0)",
                                                  "CreateDepthStencilSurface(1024, 1024, 75)"}));
    EXPECT_FALSE(s.device()->GetSoftwareVertexProcessing());

    EXPECT_EQ(e.renderTargetFormat, D3DFMT_A8R8G8B8);
    EXPECT_EQ(e.depthTextureFormat, D3DFMT_D24S8);
    EXPECT_FALSE(e.lockableDepthStencil);
    EXPECT_TRUE(e.depthStencilHasStencil);
    EXPECT_TRUE(e.hardwareTnL);
    EXPECT_TRUE(e.hardwareVertexShaders);
    EXPECT_TRUE(e.pixelShaders);
    EXPECT_FALSE(e.uniformSwitches);
    EXPECT_STREQ(e.vertexShaderProfile.c_str(), "vs_2_0");
    EXPECT_STREQ(e.pixelShaderProfile.c_str(), "ps_2_0");
    EXPECT_STREQ(e.textureShaderProfile.c_str(), "tx_1_0");
    EXPECT_EQ(e.displayWidth, 960);
    EXPECT_EQ(e.displayHeight, 720);
    EXPECT_TRUE(e.windowed);

    EXPECT_EQ(e.renderTargetWidth, 512);
    EXPECT_EQ(e.renderTargetHeight, 512);
    EXPECT_EQ(e.viewportFactor, 75.0f);
    EXPECT_NEAR(e.viewAngleX, 45.2397f, 1e-4f);
    EXPECT_NEAR(e.viewAngleY, 34.7080f, 1e-4f);
    EXPECT_EQ(e.focalLength, 100.0f);
    EXPECT_EQ(e.focalReference, 100.0f);
    EXPECT_EQ(e.shadowQuality, 0);
    EXPECT_EQ(e.currentEye, -1);
    EXPECT_EQ(e.stereoMode, 0);
    EXPECT_EQ(e.eyeSeparation, 1.0f);
    EXPECT_EQ(e.eyeSeparationScale, 4.0f);
    EXPECT_EQ(e.colorWriteMask, 15u);
    EXPECT_EQ(e.cullMode, (DWORD)D3DCULL_CCW);
    EXPECT_TRUE(e.collisionDetection && e.textureLayers && e.lighting && e.lensFlares &&
                e.reflections && e.fog);
    EXPECT_FALSE(e.wireframe || e.showBoundingBoxes || e.showUnseenObjects || e.showHelpers ||
                 e.plainMaterials || e.lightFlicker || e.doubleLightIntensity);
    EXPECT_EQ(e.soundDevice, nullptr);
    EXPECT_FALSE(e.modeChangePending);

    EXPECT_TRUE(e.isFixedFunction());
    // No effect file beside the program: the mirror pair stays without one.
    EXPECT_EQ(pairKinds(*s.engine), (std::vector<std::string>{"<shader> vshader fixed",
                                                             "<shader> vshader fixed", "",
                                                             "<shader> vshader"}));
    EXPECT_EQ(e.bakePair, nullptr);
    EXPECT_NE(e.videoGrabbers[0], nullptr);
    EXPECT_NE(e.videoGrabbers[1], nullptr);
    // The viewer scene: camera, body and proxy, not active, not shown.
    ViewerScene* viewer = e.getViewerScene();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->getNumCameras(), 1);
    EXPECT_EQ(viewer->getNumObjects(), 2);
    EXPECT_EQ(e.getViewerBody(), viewer->getObject(0));
    EXPECT_EQ(viewer->getCamera(0)->getParent(), e.getViewerBody());
    EXPECT_FALSE(e.isViewerActive());
    EXPECT_EQ(e.getViewerCamera(), nullptr);
    EXPECT_FALSE(viewer->isShown());

    ASSERT_NE(e.defaultDepthSurface, nullptr);
    ASSERT_NE(e.shadowDepthSurface, nullptr);
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_DEFAULT), 1);  // the shadow depth surface

    s.engine.reset();
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_DEFAULT), 0);
}

TEST(Engine, SoftwareVertexProcessingAndTheReferenceRasterizer) {
    {
        EngineSetUp s;
        s.dx->config->softwareVertexProcessing = true;
        ASSERT_TRUE(s.build());
        EXPECT_FALSE(s.engine->hardwareVertexShaders);
        EXPECT_FALSE(s.engine->hardwareTnL);
        EXPECT_STREQ(s.engine->vertexShaderProfile.c_str(), "vs_2_sw");
        EXPECT_STREQ(s.engine->pixelShaderProfile.c_str(), "ps_2_0");
        EXPECT_EQ(s.calls()[1], "SetSoftwareVertexProcessing(1)");
        EXPECT_TRUE(s.device()->GetSoftwareVertexProcessing());
    }
    {
        EngineSetUp s;
        s.dx->config->referenceRasterizer = true;
        ASSERT_TRUE(s.build());
        EXPECT_STREQ(s.engine->vertexShaderProfile.c_str(), "vs_2_sw");
        EXPECT_STREQ(s.engine->pixelShaderProfile.c_str(), "ps_2_sw");
        EXPECT_EQ(s.d3d->createCalls[0].deviceType, D3DDEVTYPE_REF);
    }
}

TEST(Engine, FullScreenDisplaySizeIsTheResolution) {
    EngineSetUp s;
    s.dx->config->windowed = false;
    s.dx->config->resolutionWidth = 800;
    s.dx->config->resolutionHeight = 600;
    ASSERT_TRUE(s.build());
    EXPECT_EQ(s.engine->displayWidth, 800);
    EXPECT_EQ(s.engine->displayHeight, 600);
    EXPECT_FALSE(s.engine->windowed);
}

TEST(Engine, ADisplayModeRequestIsTakenOnce) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    EXPECT_FALSE(s.engine->takeModeChange());
    s.engine->requestDisplayMode(640, 480, true);
    EXPECT_EQ(s.engine->displayWidth, 640);
    EXPECT_EQ(s.engine->displayHeight, 480);
    EXPECT_EQ(s.engine->renderTargetWidth, 640);
    EXPECT_EQ(s.engine->renderTargetHeight, 480);
    EXPECT_TRUE(s.engine->windowed);
    EXPECT_TRUE(s.engine->takeModeChange());
    EXPECT_FALSE(s.engine->takeModeChange());
}

// The mirror pair draws on both paths: it gets "mirrorshader.fx" when the engine is built, so
// a mirror's depth reset draws with its own shaders before the lighting path was ever switched.
TEST(Engine, TheMirrorPairHasItsEffectFileFromTheStart) {
    EffectFolder files({"mirrorshader.fx"});
    LogCapture log;
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    EXPECT_EQ(pairKinds(*s.engine), FIXED_KINDS);
    s.device()->clearCalls();
    EXPECT_TRUE(s.engine->mirrorPair->selectShaders());
    EXPECT_EQ(s.device()->countCalls("SetVertexShader"), 1u);
}

TEST(Engine, TogglingTheLightingPathRebuildsThePairsAndLoadsTheirEffects) {
    EffectFolder files(ALL_EFFECTS);
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    s.engine->setFixedFunction(false);
    EXPECT_FALSE(s.engine->isFixedFunction());
    EXPECT_EQ(pairKinds(*s.engine), EFFECT_KINDS);
    s.engine->setFixedFunction(true);
    EXPECT_TRUE(s.engine->isFixedFunction());
    // Back on the fixed-function path only the mirror pair has an effect compiler.
    EXPECT_EQ(pairKinds(*s.engine), FIXED_KINDS);
}

TEST(Engine, TheEffectPathIsLeftWhenItsEffectFilesCannotBeLoaded) {
    const char* const STAYING =
        "effect files could not be loaded, staying on the fixed-function lighting path\n";
    const struct {
        const char* missing;
        const char* mirror;  // the mirror pair's effect file afterwards
    } cases[] = {
        {"standard.fx", "mirrorshader.fx"},
        {"nullshader.fx", "mirrorshader.fx"},
        {"bake.fx", "mirrorshader.fx"},
        {"mirrorshader.fx", "<shader>"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> present;
        for (const std::string& f : ALL_EFFECTS)
            if (f != c.missing) present.push_back(f);
        EffectFolder files(present);
        EngineSetUp s;
        ASSERT_TRUE(s.build());
        LogCapture log;
        s.engine->setFixedFunction(false);
        EXPECT_TRUE(s.engine->isFixedFunction()) << c.missing;
        EXPECT_EQ(s.engine->bakePair, nullptr);
        std::vector<std::string> kinds = FIXED_KINDS;
        kinds[3] = std::string(c.mirror) + " vshader";
        EXPECT_EQ(pairKinds(*s.engine), kinds) << c.missing;
        EXPECT_EQ(log.text(), STAYING) << c.missing;
    }

    // An effect file that does not compile (its include is missing, a function it never
    // compiles has a syntax error): the compiler's message, with the file's name, and the
    // fixed-function path.
    const struct {
        const char* text;
        const char* message;
    } broken[] = {
        {"#include \"missing.fxh\"\n", "missing.fxh"},
        {"float4 tint;\nfloat4 unused(float4 v)\n{\n    return v * * tint;\n}\n", "standard.fx(4,"},
    };
    for (const auto& b : broken) {
        EffectFolder files(ALL_EFFECTS);
        files.folder.put("standard.fx", b.text);
        EngineSetUp s;
        ASSERT_TRUE(s.build());
        ReportCapture capture;
        g_assertLevel = 2;
        LogCapture log;
        s.engine->setFixedFunction(false);
        EXPECT_TRUE(s.engine->isFixedFunction()) << b.text;
        EXPECT_EQ(s.engine->bakePair, nullptr);
        EXPECT_EQ(log.text(), STAYING) << b.text;
        ASSERT_EQ(ReportCapture::countOf(_CRT_ERROR), 1u) << b.text;
        EXPECT_THAT(ReportCapture::reports()[0].text, HasSubstr(b.message));
        EXPECT_THAT(ReportCapture::reports()[0].text, HasSubstr(": error: "));
    }
}

TEST(Engine, LoadEffectsStopsAtTheFirstFailure) {
    EffectFolder none({});
    std::map<std::string, std::string> table;
    for (const char* f : EFFECT_FILES) table[f] = EFFECT_TEXT;
    MemoryFiles source(&table);
    {
        EngineSetUp s;
        ASSERT_TRUE(s.build());
        // The fixed-function path: the mirror pair only.
        EXPECT_FALSE(s.engine->loadEffects(nullptr));
        EXPECT_TRUE(s.engine->loadEffects(&source));
        EXPECT_EQ(pairKinds(*s.engine), FIXED_KINDS);
    }
    table.erase("nullshader.fx");
    EngineSetUp s;
    s.dx->config->fixedFunction = false;
    ASSERT_TRUE(s.build());
    EXPECT_FALSE(s.engine->loadEffects(&source));
    EXPECT_EQ(pairKinds(*s.engine),
              (std::vector<std::string>{"standard.fx vshaderS3", "<shader> vshader",
                                        "<shader> vshader1", "<shader> vshader"}));
}

// A texture that holds a render target of the recording device made here.
struct TargetTexture : Texture {
    TargetTexture(Engine* engine, IDirect3DDevice9* device, int w, int h) : Texture(engine, 0) {
        if (device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                  D3DPOOL_DEFAULT, &d3dTexture, nullptr) == D3D_OK) {
            d3dTexture->GetSurfaceLevel(0, &surface);
            surface->Release();  // the texture keeps the surface alive
            m_textures[0] = d3dTexture;
            m_baseTextures[0] = d3dTexture;
        }
        m_pool = D3DPOOL_DEFAULT;
        m_width = w;
        m_height = h;
    }
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return RENDERTARGET_TEXTURE; }

    Texture& texture = *this;
    IDirect3DTexture9* d3dTexture = nullptr;
    IDirect3DSurface9* surface = nullptr;
};

// A managed texture without device textures.
struct PlainTexture : Texture {
    PlainTexture(Engine* engine) : Texture(engine, 0) {}
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return IMAGE_TEXTURE; }
};

TEST(Engine, RenderTargetsAndTheBackBuffer) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    {
        TargetTexture target(&e, s.device(), 256, 128);
        ASSERT_NE(target.surface, nullptr);
        s.device()->clearCalls();
        e.setRenderTarget(&target.texture);
        EXPECT_EQ(s.device()->countCalls("SetRenderTarget"), 1u);
        EXPECT_EQ(e.renderTargetWidth, 256);
        EXPECT_EQ(e.renderTargetHeight, 128);
        IDirect3DSurface9* bound = nullptr;
        ASSERT_EQ(s.device()->GetRenderTarget(0, &bound), D3D_OK);
        EXPECT_EQ(bound, target.surface);
        bound->Release();

        e.setBackBufferTarget();
        EXPECT_EQ(e.renderTargetWidth, 960);
        EXPECT_EQ(e.renderTargetHeight, 720);
        EXPECT_EQ(s.device()->countCalls("SetRenderTarget"), 2u);
        ASSERT_EQ(s.device()->GetRenderTarget(0, &bound), D3D_OK);
        EXPECT_NE(bound, target.surface);
        bound->Release();
    }
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_DEFAULT), 1);  // every reference given back
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

TEST(Engine, ATextureWithoutASurfaceKeepsTheCurrentTarget) {
    ReportCapture capture;
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    PlainTexture managed(s.engine.get());
    s.device()->clearCalls();
    s.engine->setRenderTarget(&managed);
    s.engine->setRenderTarget(nullptr);
    EXPECT_EQ(s.device()->countCalls("SetRenderTarget"), 0u);
    EXPECT_EQ(s.engine->renderTargetWidth, 512);
    EXPECT_EQ(ReportCapture::count(), 2u);
}

TEST(Engine, DepthSurfacesOfTheShadowAndCameraPasses) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    D3DSURFACE_DESC desc;
    e.shadowDepthSurface->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 1024u);
    EXPECT_EQ(desc.Height, 1024u);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8);

    EXPECT_EQ(e.useShadowDepthSurface(), D3D_OK);
    IDirect3DSurface9* bound = nullptr;
    s.device()->GetDepthStencilSurface(&bound);
    EXPECT_EQ(bound, e.shadowDepthSurface);
    bound->Release();
    EXPECT_EQ(e.useDefaultDepthSurface(), D3D_OK);
    s.device()->GetDepthStencilSurface(&bound);
    EXPECT_EQ(bound, e.defaultDepthSurface);
    bound->Release();

    // Without a shadow depth surface nothing is bound and the shadow pass is told to skip.
    e.releaseDepthSurfaces();
    EXPECT_FALSE(e.hasShadowDepthSurface());
    s.device()->clearCalls();
    EXPECT_EQ(e.useShadowDepthSurface(), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(s.device()->countCalls("SetDepthStencilSurface"), 0u);
    EXPECT_EQ(e.reserveShadowMapSize(512), 0);
}

TEST(Engine, ReleasingTheDepthSurfacesLetsTheResetSucceed) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    e.requestDisplayMode(640, 480, true);
    ASSERT_TRUE(e.takeModeChange());
    s.dx->config->resolutionWidth = 640;
    s.dx->config->resolutionHeight = 480;
    // While the engine holds its default-pool shadow depth surface no reset succeeds.
    EXPECT_EQ(s.dx->reset(), D3DERR_INVALIDCALL);
    e.releaseDepthSurfaces();
    EXPECT_EQ(e.shadowDepthSurface, nullptr);
    EXPECT_EQ(e.defaultDepthSurface, nullptr);
    EXPECT_EQ(s.dx->reset(), D3D_OK);
    e.createDepthSurfaces();
    EXPECT_NE(e.shadowDepthSurface, nullptr);
    EXPECT_NE(e.defaultDepthSurface, nullptr);
    EXPECT_EQ(s.device()->TestCooperativeLevel(), D3D_OK);
    // Creating again replaces, it does not leak.
    e.createDepthSurfaces();
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_DEFAULT), 1);
}

TEST(Engine, TheShadowDepthSurfaceGrowsForLargerShadowMaps) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    e.caps.MaxTextureWidth = 2048;
    e.caps.MaxTextureHeight = 4096;
    EXPECT_EQ(e.reserveShadowMapSize(512), 512);
    EXPECT_EQ(e.shadowDepthSize, 1024);
    EXPECT_EQ(e.reserveShadowMapSize(1024), 1024);
    // Beyond the device's limit the surface stops growing and the map size is clamped.
    EXPECT_EQ(e.reserveShadowMapSize(4096), 2048);
    EXPECT_EQ(e.shadowDepthSize, 2048);
    D3DSURFACE_DESC desc;
    e.shadowDepthSurface->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 2048u);
    EXPECT_EQ(desc.Height, 2048u);
    EXPECT_EQ(e.reserveShadowMapSize(2048), 2048);
    EXPECT_EQ(e.reserveShadowMapSize(0), 0);
    EXPECT_EQ(e.reserveShadowMapSize(-4), 0);
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_DEFAULT), 1);
    // The size is kept across a reset.
    e.releaseDepthSurfaces();
    EXPECT_EQ(s.dx->reset(), D3D_OK);
    e.createDepthSurfaces();
    e.shadowDepthSurface->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 2048u);
}

TEST(Engine, GammaRampFromGammaContrastAndBrightness) {
    ReportCapture capture;
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    s.engine->setGammaRamp(1.0f, 0.5f, 0.0f);
    D3DGAMMARAMP ramp;
    s.device()->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[0], 16384);
    EXPECT_EQ(ramp.red[255], 49151);
    EXPECT_EQ(ramp.green[128], (WORD)(128 / 255.0 * 32767.5 + 16384));
    EXPECT_EQ(ramp.blue[64], ramp.red[64]);
    // Brightness and contrast drive entries out of range: they are clamped.
    s.engine->setGammaRamp(0.5f, 2.0f, 1.0f);
    s.device()->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[255], 65535);
    s.engine->setGammaRamp(1.0f, -2.0f, 0.0f);
    s.device()->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[0], 0);

    s.device()->clearCalls();
    s.engine->setGammaRamp(0.0f, 0.5f, 0.0f);
    s.engine->setGammaRamp(-1.0f, 0.5f, 0.0f);
    s.engine->setGammaRamp(NAN, 0.5f, 0.0f);
    EXPECT_EQ(s.device()->countCalls("SetGammaRamp"), 0u);
    EXPECT_EQ(ReportCapture::count(), 3u);
}

TEST(Engine, ViewportAndTransformsReachTheDevice) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    EXPECT_EQ(e.setViewport(10, 20, 300, 200, 0.0f, 1.0f), D3D_OK);
    D3DVIEWPORT9 vp;
    s.device()->GetViewport(&vp);
    EXPECT_EQ(vp.X, 10u);
    EXPECT_EQ(vp.Y, 20u);
    EXPECT_EQ(vp.Width, 300u);
    EXPECT_EQ(vp.Height, 200u);

    Matrix world(2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 2, 3);
    Matrix texture(1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0);
    s.device()->clearCalls();
    e.effectConstants->setWorld(world);
    e.effectConstants->setView(g_identity);
    e.effectConstants->setProjection(g_identity);
    e.effectConstants->setTextureMatrix(2, texture);
    e.effectConstants->setBoneMatrix(0, world);
    EXPECT_EQ(s.device()->countCalls("SetTransform"), 4u);
    D3DMATRIX m;
    s.device()->GetTransform(D3DTS_WORLD, &m);
    EXPECT_EQ(memcmp(&m, world.m, sizeof(m)), 0);
    s.device()->GetTransform(D3DTS_TEXTURE2, &m);
    EXPECT_EQ(memcmp(&m, texture.m, sizeof(m)), 0);
}

}  // namespace
