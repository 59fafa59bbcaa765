// Lens flares on the GL device: the glow over a black scene, where the source projects and in
// the light's colour; the query point's samples free and behind a wall; a wall over half of the
// point halving the next frame's glow. The frame drives the flare as the scene's pass does
// (update, sprites with additive blending and depth off, the 4 x 4 point with colour writes off).
// With TRV_PICTURE_DUMP set to a folder the frames are also written there as PNG files.
#include <algorithm>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <trv/d3d9test.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/camera.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/lensflare.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/support/gl_engine.h"

namespace {

struct ColorVertex {
    float x, y, z;
    DWORD color;
};
const DWORD COLOR_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;

void dump(const std::string& name, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    if (const char* folder = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(folder) + "/" + name + ".png").c_str(), pixels.data(), width, height);
}

int red(DWORD p) { return (int)((p >> 16) & 0xFF); }
int green(DWORD p) { return (int)((p >> 8) & 0xFF); }
int blue(DWORD p) { return (int)(p & 0xFF); }

struct FlareScene {
    void setUp(const Vec3& source) {
        ASSERT_NO_FATAL_FAILURE(gl.setUp());
        e = gl.engine.get();
        d = e->d3ddevice;
        e->setBackBufferTarget();
        width = (UINT)e->renderTargetWidth;
        height = (UINT)e->renderTargetHeight;
        LensFlare::resetMaxSamples();
        meta.reset(new MetaScene(e, "m"));
        scene.reset(new LW6Scene(meta.get()));
        camera = scene->addCamera(true);
        light = scene->addLight();
        light->setLightType(Light::LIGHT_POINT);
        light->positionX().setValue(source.x);
        light->positionY().setValue(source.y);
        light->positionZ().setValue(source.z);
        light->colorRed().setValue(1.0f);
        light->colorGreen().setValue(0.5f);
        light->colorBlue().setValue(0.25f);
        light->intensity().setValue(1.0f);
        light->flareIntensity().setValue(1.0f);
        light->setFlareOptions(LensFlare::OPTION_GLOW);
        light->setLensFlareFlag(true);
        light->prepare(scene.get());
        flare = light->getLensFlare();
        ASSERT_NE(nullptr, flare);
    }
    ~FlareScene() {
        scene.reset();
        meta.reset();
        LensFlare::resetMaxSamples();
    }
    // The source's pixel position.
    void project(float& x, float& y) {
        Matrix view;
        camera->getInvMatrix(view, 0.0, true);
        Vec4 p;
        flare->getScreenPosition(p, 0.0, view.mulAffineBy(camera->getProjMatrix(0.0)));
        x = (p.x / p.w * 0.5f + 0.5f) * (float)width;
        y = (0.5f - p.y / p.w * 0.5f) * (float)height;
    }
    // One frame: black, the wall (a black quad at depth 5 in world space over x0..x1, y0..y1)
    // when given, then the flare as the scene's pass drives it. Returns the frame.
    std::vector<DWORD> frame(const float* wall) {
        EXPECT_EQ(D3D_OK, d->BeginScene());
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        const D3DVIEWPORT9& viewport = camera->getViewport();
        d->SetViewport(&viewport);
        Matrix view;
        camera->getInvMatrix(view, 0.0, true);
        EffectConstants* k = e->effectConstants;
        k->setWorld(g_identity);
        k->setView(view);
        k->setProjection(camera->getProjection(0.0, 1.0f, 100.0f));
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_COLORWRITEENABLE, e->colorWriteMask);
        d->SetTexture(0, nullptr);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        if (wall) {
            const ColorVertex q[6] = {
                {wall[0], wall[2], 5, 0xFF000000}, {wall[0], wall[3], 5, 0xFF000000}, {wall[1], wall[3], 5, 0xFF000000},
                {wall[0], wall[2], 5, 0xFF000000}, {wall[1], wall[3], 5, 0xFF000000}, {wall[1], wall[2], 5, 0xFF000000},
            };
            d->SetFVF(COLOR_FVF);
            d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, q, sizeof(ColorVertex));
        }
        std::vector<AntiPortal*> none;
        const bool visible = flare->update(0.0, camera, 1, none);
        if (visible) {
            d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
            d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
            d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
            flare->draw(0.0, camera, 1);
            d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
            d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
            d->SetTexture(0, nullptr);
            const float pointSize = 4.0f;
            DWORD bits;
            memcpy(&bits, &pointSize, 4);
            d->SetRenderState(D3DRS_POINTSIZE, bits);
            flare->issueOcclusionQuery(0.0, camera, 1);
            d->SetRenderState(D3DRS_COLORWRITEENABLE, e->colorWriteMask);
        }
        d->EndScene();
        std::vector<DWORD> pixels((size_t)width * height);
        EXPECT_TRUE(trv::readRenderTarget(d, pixels.data(), width, height));
        return pixels;
    }
    // The visible fraction the last issued query measured (read as the next frame's draw does).
    float measured() {
        FlareData* data = flare->getData(1);
        const bool was = data->lastActive, issued = data->lastIssued;
        data->lastActive = data->active;
        data->lastIssued = data->issued;
        const float f = flare->getOcclusion(1);
        data->lastActive = was;
        data->lastIssued = issued;
        return f;
    }
    // Pixels along the source's row whose red channel exceeds the threshold.
    int litWidth(const std::vector<DWORD>& pixels, int row, int threshold) {
        int n = 0;
        for (UINT x = 0; x < width; ++x)
            if (red(pixels[(size_t)row * width + x]) > threshold) ++n;
        return n;
    }

    GLEngine gl;
    Engine* e = nullptr;
    IDirect3DDevice9* d = nullptr;
    UINT width = 0, height = 0;
    std::unique_ptr<MetaScene> meta;
    std::unique_ptr<LW6Scene> scene;
    Camera* camera = nullptr;
    Light* light = nullptr;
    LensFlare* flare = nullptr;
};

}  // namespace

// The first frame only queries; the second shows the glow centred on the source's projection in
// the light's colour, and the free point counted 16 samples.
TEST(LensFlareGL, GlowAtTheSourceInItsColour) {
    FlareScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUp(Vec3(1.0f, 0.5f, 10.0f)));
    std::vector<DWORD> first = s.frame(nullptr);
    EXPECT_EQ(1.0f, s.measured());
    EXPECT_EQ(16u, LensFlare::getMaxSamples());
    for (DWORD p : first) ASSERT_EQ(0u, p & 0xFFFFFF);
    std::vector<DWORD> second = s.frame(nullptr);
    dump("lensflare_glow", second, s.width, s.height);
    float sx, sy;
    s.project(sx, sy);
    double sum = 0, cx = 0, cy = 0;
    DWORD brightest = 0;
    for (UINT y = 0; y < s.height; ++y)
        for (UINT x = 0; x < s.width; ++x) {
            const DWORD p = second[(size_t)y * s.width + x];
            const double w = red(p);
            sum += w;
            cx += w * (x + 0.5);
            cy += w * (y + 0.5);
            if (red(p) > red(brightest)) brightest = p;
        }
    ASSERT_GT(sum, 0.0);
    EXPECT_NEAR(sx, cx / sum, 1.0);
    EXPECT_NEAR(sy, cy / sum, 1.0);
    ASSERT_GT(red(brightest), 100);
    EXPECT_NEAR(0.5, (double)green(brightest) / red(brightest), 0.05);
    EXPECT_NEAR(0.25, (double)blue(brightest) / red(brightest), 0.05);
}

// Whatever addressing an earlier draw left on stage 0 (a shadow map's white border here), the
// glow is the same picture: no outline along the sprite's edges.
TEST(LensFlareGL, GlowIgnoresTheAddressingLeftOnTheStage) {
    std::vector<DWORD> plain, bordered;
    for (int leftBorder = 0; leftBorder < 2; ++leftBorder) {
        FlareScene s;
        ASSERT_NO_FATAL_FAILURE(s.setUp(Vec3(1.0f, 0.5f, 10.0f)));
        if (leftBorder) {
            s.d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
            s.d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
            s.d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFFFFFFFF);
        }
        s.frame(nullptr);
        (leftBorder ? bordered : plain) = s.frame(nullptr);
        if (leftBorder) dump("lensflare_left_border", bordered, s.width, s.height);
    }
    ASSERT_EQ(plain.size(), bordered.size());
    int differing = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        if ((plain[i] & 0xFFFFFF) != (bordered[i] & 0xFFFFFF)) ++differing;
    EXPECT_EQ(0, differing);
    EXPECT_GT(std::count_if(plain.begin(), plain.end(), [](DWORD p) { return red(p) > 100; }), 0);
}

// Behind a wall the point counts nothing and the next frame shows no glow; a wall over half of
// the point halves the glow's radius.
TEST(LensFlareGL, WallHidesOrHalvesTheGlow) {
    int freeWidth = 0;
    {
        FlareScene s;
        ASSERT_NO_FATAL_FAILURE(s.setUp(Vec3(0.0f, 0.0f, 10.0f)));
        s.frame(nullptr);
        std::vector<DWORD> pixels = s.frame(nullptr);
        freeWidth = s.litWidth(pixels, (int)s.height / 2, 8);
        EXPECT_LT(10, freeWidth);
    }
    {
        FlareScene s;
        ASSERT_NO_FATAL_FAILURE(s.setUp(Vec3(0.0f, 0.0f, 10.0f)));
        const float wall[4] = {-3, 3, -3, 3};
        s.frame(wall);
        EXPECT_EQ(0.0f, s.measured());
        std::vector<DWORD> pixels = s.frame(wall);
        dump("lensflare_covered", pixels, s.width, s.height);
        for (DWORD p : pixels) ASSERT_EQ(0u, p & 0xFFFFFF);
    }
    {
        FlareScene s;
        ASSERT_NO_FATAL_FAILURE(s.setUp(Vec3(0.0f, 0.0f, 10.0f)));
        // The wall's edge on the source's column at the view's centre: the 4 x 4 point has two of
        // its columns on each side.
        const float wall[4] = {-3, 0, -3, 3};
        s.frame(wall);
        EXPECT_EQ(0.5f, s.measured());
        std::vector<DWORD> pixels = s.frame(wall);
        dump("lensflare_half", pixels, s.width, s.height);
        const int halfWidth = s.litWidth(pixels, (int)s.height / 2, 8);
        EXPECT_NEAR(freeWidth * 0.5, halfWidth, freeWidth * 0.1);
    }
}

// The device is lost between the flare's update and its query: the query goes with the loss,
// Reset succeeds, the first frame after it shows no flare and the next one does.
TEST(LensFlareGL, DeviceLossBetweenUpdateAndQuery) {
    FlareScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUp(Vec3(0.0f, 0.0f, 10.0f)));
    s.frame(nullptr);
    std::vector<AntiPortal*> none;
    EXPECT_TRUE(s.flare->update(0.0, s.camera, 1, none));
    trv::loseDevice(s.d);
    EXPECT_EQ(D3DERR_DEVICELOST, s.d->TestCooperativeLevel());
    s.flare->draw(0.0, s.camera, 1);
    s.flare->issueOcclusionQuery(0.0, s.camera, 1);
    s.light->onDeviceLost();
    s.e->releaseDepthSurfaces();
    EXPECT_EQ(D3DERR_DEVICENOTRESET, s.d->TestCooperativeLevel());
    ASSERT_EQ(D3D_OK, s.gl.dx->reset());
    s.e->createDepthSurfaces();
    s.light->onDeviceReset();
    s.e->setBackBufferTarget();
    std::vector<DWORD> first = s.frame(nullptr);
    for (DWORD p : first) ASSERT_EQ(0u, p & 0xFFFFFF);
    std::vector<DWORD> second = s.frame(nullptr);
    EXPECT_LT(8, red(second[(size_t)(s.height / 2) * s.width + s.width / 2]));
}
