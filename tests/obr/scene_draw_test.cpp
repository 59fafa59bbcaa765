// The scene's debug drawing and the metascene's device loss, on the recording device and on the
// platform layer's GL device.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/imagetexture.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/texture.h"
#include "obr/support/engine_setup.h"
#include "obr/support/gl_engine.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_seams.h"
#include "support/temp_folder.h"
#include "trv/d3d9test.h"

namespace {

// A perspective projection with w = z, the near plane at 1 and the far plane at 100: a point
// (x, y, z) lands at (x / z, y / z) in clip space.
Matrix perspective() {
    // Row-vector form: the 1 in the third row's last column makes w = z, and z' / w = (100 / 99)(1
    // - 1 / z), which gives 0 at z = 1 and (100 / 99)(99 / 100) = 1 at z = 100.
    return Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 100.0f / 99.0f, 1, 0, 0, -100.0f / 99.0f, 0);
}

// A 2 x 2 texture of four colours, top row first: red, green / blue, white.
struct QuadTexture : Texture {
    // The format is set before load so that create builds a 32-bit ARGB texture that the texel
    // table below can be copied into directly.
    explicit QuadTexture(Engine* e) : Texture(e, 0) { m_format = D3DFMT_A8R8G8B8; }
    Texture* clone() override { return nullptr; }
    int getType() override { return GRADIENT_TEXTURE; }
    void load() override {
        // If create fails, load returns with m_loaded still false, which the test's isLoaded
        // assertion catches.
        if (create(2, 2, 0, String("quad")) == 0) return;
        D3DLOCKED_RECT lock;
        if (m_textures[0]->LockRect(0, &lock, nullptr, 0) != D3D_OK) return;
        const DWORD texels[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF}};
        // Rows are copied one at a time because the locked Pitch may be larger than the 8 bytes of
        // texel data in a row.
        for (int y = 0; y < 2; ++y)
            memcpy((unsigned char*)lock.pBits + y * lock.Pitch, texels[y], sizeof(texels[y]));
        m_textures[0]->UnlockRect(0);
        m_loaded = true;
    }
};

// A GL engine with a metascene and one scene whose current camera sits at the origin looking
// along +Z, and the projection above.
struct GLScene {
    // Must run after construction and be wrapped in ASSERT_NO_FATAL_FAILURE, because its
    // assertions only end this function; width and height come from the device's actual back
    // buffer.
    void setUp() {
        sceneseams::reset();
        ASSERT_NO_FATAL_FAILURE(gl.setUp());
        device = gl.engine->d3ddevice;
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        // GetBackBuffer adds a reference that has to be released once the description has been
        // read.
        back->Release();
        width = desc.Width;
        height = desc.Height;
        meta.reset(new MetaScene(gl.engine.get(), "metascene"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        scene->addCamera(true);
        // An identity view means world points go straight through the perspective, so the expected
        // pixels can be worked out from world coordinates alone.
        gl.engine->effectConstants->setView(g_identity);
        gl.engine->effectConstants->setProjection(perspective());
    }
    ~GLScene() {
        // The metascene is destroyed explicitly before the seams are reset, while the gl member
        // and its engine still exist; members are only destroyed after this body runs.
        meta.reset();
        sceneseams::reset();
    }
    // The pixels of the frame the drawing makes on black.
    template <typename Draw>
    std::vector<DWORD> frame(Draw draw) {
        std::vector<DWORD> pixels(width * height);
        DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
        EXPECT_EQ(device->Clear(0, nullptr, flags, 0xFF000000, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device->BeginScene(), D3D_OK);
        draw();
        EXPECT_EQ(device->EndScene(), D3D_OK);
        EXPECT_TRUE(trv::readRenderTarget(device, pixels.data(), width, height));
        return pixels;
    }
    DWORD at(const std::vector<DWORD>& pixels, UINT x, UINT y) const {
        // The alpha byte is masked off, so expected colours are written as 0xRRGGBB.
        return pixels[y * width + x] & 0xFFFFFF;
    }

    GLEngine gl;
    IDirect3DDevice9* device = nullptr;
    UINT width = 0, height = 0;
    std::unique_ptr<MetaScene> meta;
    // Created with new and handed to meta->addScene; this struct never deletes it.
    LW6Scene* scene = nullptr;
};

}  // namespace

TEST(SceneDebugDrawing, ALineOnItsProjectedPixelsInItsColour) {
    GLScene g;
    ASSERT_NO_FATAL_FAILURE(g.setUp());
    // A world matrix that scales by 2 and moves by (1, 1, 1); the expected pixels assume the line
    // ignores it, and the last check requires it to be unchanged afterwards.
    Matrix world(2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1);
    g.gl.engine->effectConstants->setWorld(world);
    // From x = -1 to 1 at depth 5 along y = 0: clip x from -0.2 to 0.2.
    std::vector<DWORD> p = g.frame([&] {
        g.scene->drawLine(Vec3(-1, 0, 5), Vec3(1, 0, 5), Color(1, 0.5f, 0));
    });
    UINT cx = g.width / 2, cy = g.height / 2;
    // The line at y = 0 lands on the boundary between the two middle rows, so either row may hold
    // it; 0.5 green becomes 0x80.
    DWORD onLine = g.at(p, cx, cy) | g.at(p, cx, cy - 1);
    EXPECT_EQ(onLine, 0xFF8000u) << "the line's row";
    // 0.45 of the width is clip x = -0.1, halfway along the line's left half.
    EXPECT_EQ(g.at(p, (UINT)(g.width * 0.45), cy) | g.at(p, (UINT)(g.width * 0.45), cy - 1),
              0xFF8000u);
    // 0.3 of the width is clip x = -0.4, past the line's end at -0.2.
    EXPECT_EQ(g.at(p, (UINT)(g.width * 0.3), cy), 0u) << "beyond the line's end";
    // A few rows below and above the line must stay black.
    EXPECT_EQ(g.at(p, cx, cy + 5), 0u);
    EXPECT_EQ(g.at(p, cx, cy - 6), 0u);
    const Matrix& after = g.gl.engine->effectConstants->getWorld();
    EXPECT_EQ(memcmp(&after, &world, sizeof(Matrix)), 0) << "the world matrix is restored";
}

TEST(SceneDebugDrawing, ATextureQuadOverPixels0To511) {
    GLScene g;
    ASSERT_NO_FATAL_FAILURE(g.setUp());
    QuadTexture tex(g.gl.engine.get());
    tex.load();
    ASSERT_TRUE(tex.isLoaded());
    std::vector<DWORD> p = g.frame([&] {
        // Point filtering keeps each of the four texels a sharp block of 256 x 256 pixels, so the
        // colours can be checked right up to the 255 / 256 boundary.
        g.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        g.device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        // Depth testing is off so the quad is not rejected against the cleared depth buffer.
        g.device->SetRenderState(D3DRS_ZENABLE, FALSE);
        g.scene->drawTextureQuad(&tex);
    });
    struct Pixel {
        UINT x, y;
        DWORD colour;
    } pixels[] = {{0, 0, 0xFF0000},   {255, 255, 0xFF0000}, {256, 0, 0x00FF00},
                  {511, 255, 0x00FF00}, {0, 256, 0x0000FF}, {255, 300, 0x0000FF},
                  {256, 256, 0xFFFFFF}, {400, 300, 0xFFFFFF}};
    for (const Pixel& q : pixels) {
        // Samples that fall outside a smaller back buffer are skipped.
        if (q.x >= g.width || q.y >= g.height) continue;
        EXPECT_EQ(g.at(p, q.x, q.y), q.colour) << q.x << ", " << q.y;
    }
    // The black area past the quad's edge is only checked when the back buffer extends beyond
    // pixel 511.
    if (g.width > 512) {
        EXPECT_EQ(g.at(p, 512, 10), 0u) << "right of the quad";
    }
    if (g.height > 512) {
        EXPECT_EQ(g.at(p, 10, 512), 0u) << "below the quad";
    }
}

// Glyph pixels start at the projected point (the text's rectangle has its top left there) and
// the device states are as they were.
TEST(SceneDebugDrawing, TextAtTheProjectedPoint) {
    GLScene g;
    ASSERT_NO_FATAL_FAILURE(g.setUp());
    ASSERT_NE(g.scene->getFont(), nullptr);
    Engine* e = g.gl.engine.get();
    // The engine's render target size is set to the back buffer that the frame reads.
    e->renderTargetWidth = (int)g.width;
    e->renderTargetHeight = (int)g.height;
    // (0.8, -0.4, 4): clip (0.2, -0.1): x = 0.6 * width, y = 0.55 * height.
    UINT x0 = (UINT)(0.6f * g.width), y0 = (UINT)(0.55f * g.height);
    const D3DRENDERSTATETYPE states[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND,
                                         D3DRS_ZENABLE, D3DRS_CULLMODE, D3DRS_LIGHTING,
                                         D3DRS_ALPHATESTENABLE, D3DRS_FILLMODE};
    std::vector<DWORD> before, after;
    DWORD fvfBefore = 0, fvfAfter = 0, opBefore = 0, opAfter = 0;
    std::vector<DWORD> p = g.frame([&] {
        // Non-default values are set before the snapshot, so drawText resetting states to defaults
        // rather than to what it found shows up as a difference.
        g.device->SetRenderState(D3DRS_ZENABLE, FALSE);
        g.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        g.device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        for (D3DRENDERSTATETYPE s : states) {
            DWORD v = 0;
            g.device->GetRenderState(s, &v);
            before.push_back(v);
        }
        g.device->GetFVF(&fvfBefore);
        g.device->GetTextureStageState(0, D3DTSS_COLOROP, &opBefore);
        g.scene->drawText(Vec3(0.8f, -0.4f, 4), "HHHH", Color(1, 1, 1));
        for (D3DRENDERSTATETYPE s : states) {
            DWORD v = 0;
            g.device->GetRenderState(s, &v);
            after.push_back(v);
        }
        g.device->GetFVF(&fvfAfter);
        g.device->GetTextureStageState(0, D3DTSS_COLOROP, &opAfter);
    });
    EXPECT_EQ(after, before);
    EXPECT_EQ(fvfAfter, fvfBefore);
    EXPECT_EQ(opAfter, opBefore);
    UINT lit = 0, outside = 0;
    for (UINT y = 0; y < g.height; ++y)
        for (UINT x = 0; x < g.width; ++x) {
            if (g.at(p, x, y) == 0) continue;
            // Lit pixels are expected inside a 100 x 20 box whose top left is the projected point.
            if (x >= x0 && x < x0 + 100 && y >= y0 && y < y0 + 20) ++lit;
            else ++outside;
        }
    EXPECT_GT(lit, 20u) << "glyph pixels right of and below the point";
    EXPECT_EQ(outside, 0u);
}

TEST(SceneDebugDrawing, SwitchOffLightsDisablesEveryRecordedSlot) {
    sceneseams::reset();
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    IDirect3DDevice9* d = s.device();
    MetaScene meta(s.engine.get(), "m");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    scene->setShown(true);
    g_deviceLights.clear();
    // Three lights are recorded for slots 0 to 2; slot 3 is enabled on the device below but never
    // recorded.
    for (int i = 0; i < 3; ++i) g_deviceLights.push_back(scene->addLight());
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Range = 10.0f;
    for (DWORD i = 0; i < 4; ++i) {
        d->SetLight(i, &light);
        d->LightEnable(i, TRUE);
    }
    scene->switchOffLights();
    for (DWORD i = 0; i < 4; ++i) {
        BOOL on = TRUE;
        d->GetLightEnable(i, &on);
        // Only the unrecorded slot 3 may still be on.
        EXPECT_EQ(on != FALSE, i == 3) << "slot " << i;
    }
    EXPECT_TRUE(g_deviceLights.empty());
    EXPECT_FALSE(scene->isShown());
    // The recording device flagged no misuse of the API during the calls.
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// A metascene with a shared image texture and a render target over a device loss: the platform
// takes the Reset (no default-pool resource is left), the default states come back and the next
// frame is the picture before the loss.
TEST(MetaSceneDeviceLoss, OnTheGLDevice) {
    TempFolder folder;
    folder.enter("work");
    GLScene g;
    ASSERT_NO_FATAL_FAILURE(g.setUp());
    std::map<std::string, std::string> files;
    // A 2 x 2 BMP, bottom row first: blue, white / red, green.
    std::string bmp(54, '\0');
    auto put32 = [&](size_t at, unsigned v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = (char)(v >> 8 * i & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Pixel data offset 54, info header size 40, width and height 2, 1 plane, 24 bits per pixel.
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 2);
    bmp[26] = 1;
    bmp[28] = 24;
    const unsigned rows[2][2] = {{0x0000FF, 0xFFFFFF}, {0xFF0000, 0x00FF00}};
    for (const auto& row : rows) {
        for (unsigned c : row) {
            // Each pixel is stored blue, green, red, in that byte order.
            bmp += (char)(c & 0xFF);
            bmp += (char)(c >> 8 & 0xFF);
            bmp += (char)(c >> 16 & 0xFF);
        }
        // A row of 2 x 3 = 6 bytes is padded to 8, because BMP rows are 4-byte aligned.
        bmp += std::string(2, '\0');
    }
    // The file size goes in last, once known: 54 + 2 x 8 = 70.
    put32(2, (unsigned)bmp.size());
    files["pics\\quad.bmp"] = bmp;
    MemoryFiles fs(&files);
    // The bitmap is read through MemoryFiles over the map, so the path only has to match the map
    // key.
    Texture* image = g.meta->getImageTexture(&fs, "pics\\quad.bmp");
    Texture* target = g.meta->getRenderTargetTexture("mirror", 64, 64);
    ASSERT_NE(image->getFirstTexture(), nullptr);
    ASSERT_NE(target->getFirstTexture(), nullptr);
    // The sampler and depth states are set on every draw because the reset returns them to
    // defaults (the minification filter comes back anisotropic).
    auto draw = [&] {
        g.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        g.device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        g.device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        g.device->SetRenderState(D3DRS_ZENABLE, FALSE);
        g.scene->drawTextureQuad(image);
    };
    std::vector<DWORD> before = g.frame(draw);
    // The texture keeps the file's row order (bottom row first).
    EXPECT_EQ(g.at(before, 100, 100), 0x0000FFu);
    EXPECT_EQ(g.at(before, 300, 300), 0x00FF00u);

    trv::loseDevice(g.device);
    // The device must report the loss before the metascene is told about it; onDeviceLost then
    // drops the render target's texture.
    EXPECT_EQ(g.device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    g.meta->onDeviceLost();
    EXPECT_EQ(target->getFirstTexture(), nullptr);
    // The engine's depth surfaces are released before the reset and recreated after it, in step
    // with the metascene's own release and rebuild.
    g.gl.engine->releaseDepthSurfaces();
    ASSERT_EQ(g.gl.dx->reset(), D3D_OK);
    g.gl.engine->createDepthSurfaces();
    // A non-default stage state is set before onDeviceReset, so the check below shows the defaults
    // being applied rather than left over.
    g.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    g.meta->onDeviceReset();
    ASSERT_NE(target->getFirstTexture(), nullptr);
    DWORD v = 0;
    g.device->GetRenderState(D3DRS_ZFUNC, &v);
    EXPECT_EQ(v, (DWORD)D3DCMP_LESSEQUAL);
    g.device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, (DWORD)D3DTOP_DISABLE);
    g.device->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, (DWORD)D3DTEXF_ANISOTROPIC);
    // The view is set back to identity so the next frame projects the quad exactly as the frame
    // before the loss did.
    g.gl.engine->effectConstants->setView(g_identity);

    std::vector<DWORD> after = g.frame(draw);
    EXPECT_EQ(after, before);
}
