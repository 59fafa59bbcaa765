#include "obr/generatedtexture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "obr/engine.h"
#include "obr/support/engine_setup.h"
#include "obr/support/gl_engine.h"
#include "trv/d3d9test.h"

namespace {

TEST(RenderTargetTexture, TargetsOfTheGivenOrTheScreenSize) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    {
        s.device()->clearCalls();
        RenderTargetTexture t(&e, "(shadow)", 256, 128);
        ASSERT_EQ(s.device()->callCount(), 1u);
        EXPECT_EQ(s.device()->call(0), std::string("CreateTexture(256, 128, 1, 0x1, ") +
                                           std::to_string((int)e.renderTargetFormat) + ", 0)");
        EXPECT_EQ(t.getType(), RENDERTARGET_TEXTURE);
        EXPECT_EQ(t.getFormat(), e.renderTargetFormat);
        EXPECT_EQ(t.getPool(), D3DPOOL_DEFAULT);
        EXPECT_EQ(t.getLevels(), 1);
        IDirect3DSurface9* surface = t.getSurface();
        ASSERT_NE(surface, nullptr);
        surface->Release();
        e.setRenderTarget(&t);
        EXPECT_EQ(e.renderTargetWidth, 256);
        e.setBackBufferTarget();
        std::unique_ptr<Texture> copy(t.clone());
        EXPECT_EQ(copy->getFirstTexture(), nullptr);
        EXPECT_EQ(copy->getWidth(), 256);
    }
    e.caps.TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    RenderTargetTexture screen(&e, "(screen)");
    EXPECT_TRUE(screen.isScreenSized());
    EXPECT_EQ(screen.getWidth(), e.displayWidth);
    EXPECT_EQ(screen.getHeight(), e.displayHeight);
    e.caps.TextureCaps &= ~(DWORD)D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    RenderTargetTexture square(&e, "(screen)");
    EXPECT_EQ(square.getWidth(), 512);
    EXPECT_EQ(square.getHeight(), 512);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// A lost device: the target is released, Reset succeeds, the target is made again and takes
// drawing.
void lossAndReset(Engine& e, Dx& dx, IDirect3DDevice9* device, bool readBack) {
    RenderTargetTexture t(&e, "(target)", 64, 32);
    ASSERT_NE(t.getFirstTexture(), nullptr);
    trv::loseDevice(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    t.onDeviceLost();
    EXPECT_EQ(t.getFirstTexture(), nullptr);
    EXPECT_EQ(t.getSurface(), nullptr);
    e.releaseDepthSurfaces();
    ASSERT_EQ(dx.reset(), D3D_OK);
    e.createDepthSurfaces();
    t.onDeviceReset();
    ASSERT_NE(t.getFirstTexture(), nullptr);
    e.setRenderTarget(&t);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    if (readBack) {
        std::vector<DWORD> pixels(64 * 32);
        ASSERT_TRUE(trv::readRenderTarget(device, pixels.data(), 64, 32));
        EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x336699u);
        EXPECT_EQ(pixels.back() & 0xFFFFFF, 0x336699u);
    }
    e.setBackBufferTarget();
}

TEST(RenderTargetTexture, DeviceLossOnTheRecordingDevice) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    lossAndReset(*s.engine, *s.dx, s.device(), false);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

TEST(RenderTargetTexture, DeviceLossOnTheGLDevice) {
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    lossAndReset(*gl.engine, *gl.dx, gl.engine->d3ddevice, true);
}

}  // namespace
