// The device layer and the engine context on the platform layer's own adapter and device (Mesa
// through SDL's offscreen driver when there is no display): the whole display set-up sequence,
// the engine's capabilities, profiles, formats and depth surfaces, and a display-mode change
// with its reset.
#include <gtest/gtest.h>

#include <memory>

#include "obr/engine.h"
#include "obr/support/gl_engine.h"
#include "support/log_capture.h"

namespace {

// The program entry's set-up sequence, in a window.
class HeadlessEngine : public ::testing::Test, public GLEngine {};

TEST_F(HeadlessEngine, DisplaySetUpChoosesFormatsTheAdapterAccepts) {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(setUp());
    EXPECT_NE(log.text().find("Number of Adapters: 1\nAdapter 0: "), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("trying to create the d3d device for adapter 0... succeeded!\n"),
              std::string::npos)
        << log.text();
    DxConfig* c = dx->config;
    DxAdapter* adapter = dx->getAdapter(0);
    EXPECT_EQ(c->adapterFormat, D3DFMT_X8R8G8B8);
    EXPECT_NE(c->backBufferFormat, D3DFMT_UNKNOWN);
    EXPECT_GT(adapter->m_numModes, 0u);
    EXPECT_GT(adapter->m_textureFormats.getSize(), 0);
    EXPECT_GT(adapter->m_renderTargetFormats.getSize(), 0);
    ASSERT_GT(adapter->m_depthFormats.getSize(), 0);
    DxDevice* device = dx->getDevice(0);
    ASSERT_NE(device->m_autoDepthStencilDesc, nullptr);
    EXPECT_TRUE(device->m_autoDepthStencilDesc->flags & FMT_DEPTH);
}

TEST_F(HeadlessEngine, CapabilitiesProfilesFormatsAndDepthSurfaces) {
    ASSERT_NO_FATAL_FAILURE(setUp());
    Engine& e = *engine;
    EXPECT_TRUE(e.hardwareTnL);
    EXPECT_TRUE(e.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    DWORD vs = e.caps.VertexShaderVersion & 0xFFFF, ps = e.caps.PixelShaderVersion & 0xFFFF;
    EXPECT_GE(vs, 0x200u);
    EXPECT_GE(ps, 0x200u);
    EXPECT_TRUE(e.hardwareVertexShaders);
    EXPECT_TRUE(e.pixelShaders);
    EXPECT_STREQ(e.vertexShaderProfile.c_str(), "vs_2_0");
    EXPECT_STREQ(e.pixelShaderProfile.c_str(), "ps_2_0");
    EXPECT_EQ(e.activeCaps.MaxSimultaneousTextures, e.caps.MaxSimultaneousTextures);

    // The formats are chosen from what the adapter listed.
    const FormatDesc* target = findFormatDesc(e.renderTargetFormat);
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(target->flags & FMT_DEPTH);
    bool listed = false;
    for (int i = 0; i < e.adapterInfo->m_renderTargetFormats.getSize(); ++i)
        listed = listed || e.adapterInfo->m_renderTargetFormats[i] == target;
    EXPECT_TRUE(listed);
    if (e.depthTextureFormat != D3DFMT_UNKNOWN) {
        EXPECT_TRUE(findFormatDesc(e.depthTextureFormat)->flags & FMT_DEPTH);
    }

    EXPECT_EQ(e.displayWidth, 960);
    EXPECT_EQ(e.displayHeight, 720);
    ASSERT_NE(e.defaultDepthSurface, nullptr);
    ASSERT_NE(e.shadowDepthSurface, nullptr);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(e.shadowDepthSurface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1024u);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8);
    EXPECT_EQ(e.useShadowDepthSurface(), D3D_OK);
    EXPECT_EQ(e.useDefaultDepthSurface(), D3D_OK);
}

TEST_F(HeadlessEngine, ADisplayModeRequestFollowedByASuccessfulReset) {
    ASSERT_NO_FATAL_FAILURE(setUp());
    Engine& e = *engine;
    IDirect3DDevice9* device = e.d3ddevice;
    e.requestDisplayMode(640, 480, true);
    ASSERT_TRUE(e.takeModeChange());

    // What the program entry does with the request.
    DxConfig* c = dx->config;
    c->resolutionWidth = e.displayWidth;
    c->resolutionHeight = e.displayHeight;
    c->windowed = e.windowed;
    D3DPRESENT_PARAMETERS& pp = dx->getDevice(0)->m_presentParameters[0];
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.Windowed = TRUE;
    e.releaseDepthSurfaces();
    ASSERT_EQ(dx->reset(), D3D_OK);
    e.createDepthSurfaces();
    ASSERT_NE(e.shadowDepthSurface, nullptr);
    ASSERT_NE(e.defaultDepthSurface, nullptr);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

    e.setBackBufferTarget();
    EXPECT_EQ(e.renderTargetWidth, 640);
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
    D3DSURFACE_DESC desc;
    backBuffer->GetDesc(&desc);
    backBuffer->Release();
    EXPECT_EQ(desc.Width, 640u);
    EXPECT_EQ(desc.Height, 480u);

    // A frame: the shadow pass into the shadow depth surface, then the camera pass.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(e.useShadowDepthSurface(), D3D_OK);
    EXPECT_EQ(e.useDefaultDepthSurface(), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(HeadlessEngine, ResetFailsWhileTheShadowDepthSurfaceIsHeld) {
    ASSERT_NO_FATAL_FAILURE(setUp());
    EXPECT_NE(dx->reset(), D3D_OK);
    engine->releaseDepthSurfaces();
    EXPECT_EQ(dx->reset(), D3D_OK);
    engine->createDepthSurfaces();
    EXPECT_TRUE(engine->hasShadowDepthSurface());
}

}  // namespace
