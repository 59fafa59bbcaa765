// The fixed-function pair's states and stages drawn by the GL device: a quad of our own drawn
// after setStates, selectShaders and setTextures, read back from the render target.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <trv/d3d9test.h>

#include <vector>

#include "obr/engine.h"
#include "obr/fixedfunctionshaderpair.h"
#include "obr/generatedtexture.h"
#include "obr/light.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/support/shadow_light.h"
#include "obr/support/gl_engine.h"

namespace {

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
};
const DWORD LIT_FVF = D3DFVF_XYZ | D3DFVF_NORMAL;

// An engine on the GL device with identity transforms (camera space and clip space are the
// positions themselves) and a surface that shows its colour through its luminosity alone.
struct GLPairSetUp : GLEngine {
    GLPairSetUp() : surface(nullptr, "object@surface") {
        surface.m_diffuse.setValue(0.0f);
        surface.m_luminosity.setValue(1.0f);
    }
    void setUpPair() {
        ASSERT_NO_FATAL_FAILURE(setUp());
        Engine* e = engine.get();
        e->effectConstants->setWorld(g_identity);
        e->effectConstants->setView(g_identity);
        e->effectConstants->setProjection(g_identity);
        e->cullMode = D3DCULL_NONE;
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(D3D_OK, e->d3ddevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        back->Release();
        width = desc.Width;
        height = desc.Height;
    }
    // The pair's calls for the surface, then a quad over the whole target at depth z.
    void drawQuad(float z, const ObjectLightList& shadows) {
        IDirect3DDevice9* d = engine->d3ddevice;
        FixedFunctionShaderPair pair(engine.get());
        SurfaceShading shading(&surface, nullptr);
        pair.setShading(&shading);
        pair.setStates(&surface, 0.0);
        ASSERT_TRUE(pair.selectShaders());
        pair.setTextures(&surface, 0.0, shadows);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        d->SetFVF(LIT_FVF);
        const LitVertex quad[4] = {{-1, -1, z, 0, 0, -1}, {-1, 1, z, 0, 0, -1},
                                   {1, -1, z, 0, 0, -1},  {1, 1, z, 0, 0, -1}};
        ASSERT_EQ(D3D_OK, d->BeginScene());
        EXPECT_EQ(D3D_OK, d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)));
        d->EndScene();
        frame.resize((size_t)width * height);
        ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), width, height));
    }
    // The pixel under a point of clip space.
    DWORD at(float x, float y) const {
        UINT px = (UINT)((x + 1.0f) * 0.5f * width), py = (UINT)((1.0f - y) * 0.5f * height);
        return frame[(size_t)py * width + px];
    }

    Surface surface;
    UINT width = 0, height = 0;
    std::vector<DWORD> frame;
};

void expectNearColor(DWORD want, DWORD got, int tolerance) {
    for (int shift : {16, 8, 0})
        EXPECT_NEAR((int)(want >> shift & 0xFF), (int)(got >> shift & 0xFF), tolerance)
            << std::hex << "want 0x" << want << ", got 0x" << got;
}

}  // namespace

// A shadow stage projects the light's map through its shadow matrix from camera-space
// positions, divided by the third coordinate; outside the map the white border shows.
TEST(FixedFunctionPicture, ShadowStageProjectsTheMapWhereItsMatrixPutsIt) {
    GLPairSetUp s;
    ASSERT_NO_FATAL_FAILURE(s.setUpPair());
    Engine* e = s.engine.get();
    IDirect3DDevice9* d = e->d3ddevice;
    s.surface.setColor(Vec3(1, 1, 1));

    // The map: red, green, blue and yellow quarters, red at the top left.
    RenderTargetTexture map(e, "shadow map", 64, 64);
    ASSERT_NE(nullptr, map.getFirstTexture());
    e->setRenderTarget(&map);
    const D3DRECT quarters[4] = {{0, 0, 32, 32}, {32, 0, 64, 32}, {0, 32, 32, 64}, {32, 32, 64, 64}};
    const DWORD colors[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(D3D_OK, d->Clear(1, &quarters[i], D3DCLEAR_TARGET, colors[i], 1.0f, 0));
    e->setBackBufferTarget();
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);

    // (u', v', q) = (x / 2 + 1/4, -y / 2 + 1/4, 2z): at z = 1/4 the map spans x and y from
    // -1/2 to 1/2 (u = x + 1/2, v = 1/2 - y).
    const Matrix shadow(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 2, 0, 0.25f, 0.25f, 0, 1);
    ShadowLight light(&map), unmapped(nullptr);
    // The matrix belongs to the first light with a map, wherever it lies in the list.
    e->effectConstants->setShadowMatrix(0, shadow);
    e->effectConstants->setShadowMatrix(1, g_identity);
    ASSERT_NO_FATAL_FAILURE(s.drawQuad(0.25f, {{0, &unmapped, 1.0f}, {1, &light, 1.0f}}));
    if (const char* dump = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(dump) + "/shadowstage.png").c_str(), s.frame.data(), s.width, s.height);

    for (float x : {-0.8f, -0.25f, 0.25f, 0.8f})
        for (float y : {-0.8f, -0.25f, 0.25f, 0.8f}) {
            SCOPED_TRACE(testing::Message() << "x " << x << ", y " << y);
            const float u = x + 0.5f, v = 0.5f - y;
            DWORD want = 0xFFFFFFFF;
            if (u >= 0 && u <= 1 && v >= 0 && v <= 1) want = colors[(v < 0.5f ? 0 : 2) + (u < 0.5f ? 0 : 1)];
            expectNearColor(want, s.at(x, y), 2);
        }
}

// Transparency 0.5 without a transparency layer: the colour is weighted by 1/2 once and the
// background shows through by the other half.
TEST(FixedFunctionPicture, HalfTransparentSurfaceShowsHalfItsColour) {
    GLPairSetUp s;
    ASSERT_NO_FATAL_FAILURE(s.setUpPair());
    IDirect3DDevice9* d = s.engine->d3ddevice;
    s.surface.setColor(Vec3(0.8f, 0.6f, 0.2f));
    s.surface.m_transparency.setValue(0.5f);
    const DWORD background = 0xFF3060C0;
    d->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    ASSERT_NO_FATAL_FAILURE(s.drawQuad(0.5f, ObjectLightList()));
    const int want[3] = {(int)(0.4f * 255 + 0x30 / 2.0f + 0.5f), (int)(0.3f * 255 + 0x60 / 2.0f + 0.5f),
                         (int)(0.1f * 255 + 0xC0 / 2.0f + 0.5f)};
    for (float x : {-0.5f, 0.0f, 0.5f})
        expectNearColor(0xFF000000u | want[0] << 16 | want[1] << 8 | want[2], s.at(x, 0.3f), 2);
}
