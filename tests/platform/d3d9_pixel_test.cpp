// Pixel tests of the GL device: the platform's conventions, drawn through Mesa and read back.
#include "gl_device_fixture.h"

TEST_F(GLDeviceTest, ClearFillsTheTargetAndRectangles) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
    EXPECT_EQ(pixel(0, 0), 0xFF102030u);
    EXPECT_EQ(pixel(63, 63), 0xFF102030u);
    D3DRECT r = {10, 20, 30, 40};
    ASSERT_EQ(device->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(pixel(10, 20), 0xFFFF0000u);  // top-left of the rectangle: rows count from the top
    EXPECT_EQ(pixel(29, 39), 0xFFFF0000u);
    EXPECT_EQ(pixel(30, 39), 0xFF102030u);
    EXPECT_EQ(pixel(29, 40), 0xFF102030u);
    EXPECT_EQ(pixel(9, 20), 0xFF102030u);
}

TEST_F(GLDeviceTest, PreTransformedTriangleLandsOnItsPixels) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Pixel centres are at integer coordinates: a rectangle from -0.5 to 9.5 covers pixels 0..9.
    drawRect(-0.5f, -0.5f, 9.5f, 4.5f, 0xFF00FF00);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(pixel(9, 4), 0xFF00FF00u);
    EXPECT_EQ(pixel(10, 4), 0xFF000000u);
    EXPECT_EQ(pixel(9, 5), 0xFF000000u);
}

TEST_F(GLDeviceTest, TransformedTriangleUsesTheHalfPixelOffsetAndTopLeftOrigin) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // Identity transforms: clip space is the screen; y up. The upper half of the screen, x < 0.
    ModelVertex v[4] = {{-1, 1, 0.5f, 0xFFFF0000, 0, 0}, {0, 1, 0.5f, 0xFFFF0000, 0, 0},
                        {-1, 0, 0.5f, 0xFFFF0000, 0, 0}, {0, 0, 0.5f, 0xFFFF0000, 0, 0}};
    device->SetFVF(MODEL_FVF);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex)), D3D_OK);
    device->EndScene();
    // NDC -1 is the centre of pixel 0 on the platform: with the half-pixel rule x = -1..0
    // covers pixel centres 0..32 and y = 1..0 rows 0..32.
    EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixel(31, 31), 0xFFFF0000u);
    EXPECT_EQ(pixel(33, 10), 0xFF000000u);
    EXPECT_EQ(pixel(10, 33), 0xFF000000u);
    EXPECT_EQ(pixel(40, 50), 0xFF000000u);
}

TEST_F(GLDeviceTest, WindingAgainstTheThreeCullModes) {
    ScreenVertex clockwise[3] = {{4, 4, 0.5f, 1, 0xFFFFFFFF}, {20, 4, 0.5f, 1, 0xFFFFFFFF}, {4, 20, 0.5f, 1, 0xFFFFFFFF}};
    ScreenVertex counter[3] = {{4, 4, 0.5f, 1, 0xFFFFFFFF}, {4, 20, 0.5f, 1, 0xFFFFFFFF}, {20, 4, 0.5f, 1, 0xFFFFFFFF}};
    struct Case {
        DWORD cull;
        bool clockwiseDrawn, counterDrawn;
    } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    device->SetFVF(SCREEN_FVF);
    for (const Case& c : cases) {
        for (int which = 0; which < 2; ++which) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
            device->SetRenderState(D3DRS_CULLMODE, c.cull);
            device->BeginScene();
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, which ? counter : clockwise, sizeof(ScreenVertex));
            device->EndScene();
            bool drawn = pixel(8, 8) == 0xFFFFFFFFu;
            EXPECT_EQ(drawn, which ? c.counterDrawn : c.clockwiseDrawn)
                << "cull " << c.cull << (which ? " counter-clockwise" : " clockwise");
        }
    }
}

TEST_F(GLDeviceTest, DepthTestAndWrite) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    drawRect(0, 0, 32, 32, 0xFFFF0000, 0.3f);
    drawRect(0, 0, 32, 32, 0xFF00FF00, 0.6f);  // behind: rejected by LESSEQUAL
    EXPECT_EQ(pixel(5, 5), 0xFFFF0000u);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    drawRect(0, 0, 32, 32, 0xFF0000FF, 0.1f);  // in front, drawn, but leaves the depth at 0.3
    EXPECT_EQ(pixel(5, 5), 0xFF0000FFu);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    drawRect(0, 0, 32, 32, 0xFFFFFF00, 0.2f);  // passes against 0.3
    EXPECT_EQ(pixel(5, 5), 0xFFFFFF00u);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    drawRect(0, 0, 32, 32, 0xFFFFFFFF, 0.1f);  // not greater than 0.2
    EXPECT_EQ(pixel(5, 5), 0xFFFFFF00u);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    drawRect(0, 0, 32, 32, 0xFF00FFFF, 0.9f);
    EXPECT_EQ(pixel(5, 5), 0xFF00FFFFu);
    device->EndScene();
}

TEST_F(GLDeviceTest, BlendFactorsOfTheEngine) {
    const DWORD dst = 0xFF8040C0;  // the cleared target
    const DWORD src = 0x80FF2000;  // drawn colour, alpha 0x80
    struct Case {
        DWORD srcBlend, dstBlend;
        DWORD expected;
    } cases[] = {
        {D3DBLEND_ONE, D3DBLEND_ZERO, 0xFFFF2000},
        {D3DBLEND_ONE, D3DBLEND_ONE, 0xFFFF6040 | 0x0000C000 ? 0xFFFF60C0 : 0},
        {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, 0xFFFF4060},
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0xFFC03060},
        {D3DBLEND_SRCALPHA, D3DBLEND_ONE, 0xFFFF50C0},
        {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, 0xFF800800},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, 0xFF800800},
        {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, 0xFFC03060},
        {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, 0xFF7F1800},
    };
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const Case& c : cases) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, dst, 1.0f, 0);
        device->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
        device->SetRenderState(D3DRS_DESTBLEND, c.dstBlend);
        device->BeginScene();
        drawRect(0, 0, 16, 16, src);
        device->EndScene();
        EXPECT_LE(colorDistance(pixel(4, 4) | 0xFF000000, c.expected), 2)
            << "src " << c.srcBlend << " dst " << c.dstBlend << std::hex << " got " << pixel(4, 4);
    }
}

TEST_F(GLDeviceTest, AlphaTestRejectsBelowTheReference) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device->BeginScene();
    drawRect(0, 0, 8, 8, 0x40FFFFFF);
    drawRect(8, 0, 16, 8, 0xC0FFFFFF);
    drawRect(16, 0, 24, 8, 0x80FFFFFF);
    device->EndScene();
    EXPECT_EQ(pixel(4, 4), 0xFF000000u);
    EXPECT_EQ(pixel(12, 4), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(20, 4), 0xFFFFFFFFu);
}

// Stage 0's defaults as after creation (the fixture selects the diffuse colour instead).
static void defaultStageStates(IDirect3DDevice9* device) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
}

TEST_F(GLDeviceTest, StageWithoutTextureBlendsWithTheVertexAlpha) {
    const DWORD dst = 0xFF8040C0;
    const DWORD src = 0x80FF2000;  // alpha 0x80
    const DWORD overInvSrcAlpha = 0xFFC03060, overOne = 0xFFFF50C0;
    struct Case {
        const char* name;
        DWORD colorOp, colorArg0, colorArg1, colorArg2;
        DWORD alphaOp, alphaArg0, alphaArg1, alphaArg2;
        DWORD srcBlend, dstBlend, expected;
    } cases[] = {
        {"defaults, SRCALPHA / INVSRCALPHA", D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT,
         D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
         overInvSrcAlpha},
        {"defaults, SRCALPHA / ONE", D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
         D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT, D3DBLEND_SRCALPHA, D3DBLEND_ONE, overOne},
        {"texture as second argument", D3DTOP_ADD, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SUBTRACT,
         D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, overInvSrcAlpha},
        {"MULTIPLYADD reading it as ARG0", D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_DIFFUSE,
         D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
         overInvSrcAlpha},
        {"LERP reading it as ARG0", D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_LERP,
         D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, overOne},
        {"complement of the texture", D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TEXTURE | D3DTA_COMPLEMENT,
         D3DTA_CURRENT, D3DTOP_SELECTARG2, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTA_TEXTURE | D3DTA_COMPLEMENT,
         D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, overInvSrcAlpha},
    };
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const Case& c : cases) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
        device->SetTextureStageState(0, D3DTSS_COLORARG0, c.colorArg0);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, c.colorArg2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG0, c.alphaArg0);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
        device->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
        device->SetRenderState(D3DRS_DESTBLEND, c.dstBlend);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, dst, 1.0f, 0);
        device->BeginScene();
        drawRect(0, 0, 16, 16, src);
        device->EndScene();
        EXPECT_LE(colorDistance(pixel(4, 4), c.expected), 2) << c.name << std::hex << ": got " << pixel(4, 4);
    }
    // A second stage without a texture passes what the first made on, the first stage's
    // texture bound or not.
    defaultStageStates(device);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, dst, 1.0f, 0);
    device->BeginScene();
    drawRect(0, 0, 16, 16, src);
    device->EndScene();
    EXPECT_LE(colorDistance(pixel(4, 4), overInvSrcAlpha), 2) << std::hex << pixel(4, 4);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // With a texture bound the stage reads it again: an opaque blue texel replaces the colour.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    *(DWORD*)locked.pBits = 0xFF0000FF;
    texture->UnlockRect(0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTexture(0, texture);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, dst, 1.0f, 0);
    device->BeginScene();
    drawRect(0, 0, 16, 16, src);
    device->SetTexture(0, nullptr);
    drawRect(16, 0, 32, 16, src);
    device->EndScene();
    EXPECT_EQ(pixel(4, 4), 0xFF0000FFu);
    EXPECT_LE(colorDistance(pixel(20, 4), overInvSrcAlpha), 2) << std::hex << pixel(20, 4);
    texture->Release();
}

TEST_F(GLDeviceTest, StageWithoutTextureAlphaTestsTheVertexAlpha) {
    defaultStageStates(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAREF, 127);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->BeginScene();
    drawRect(0, 0, 8, 8, 0x7EFFFFFF);   // 126: rejected
    drawRect(8, 0, 16, 8, 0x80FFFFFF);  // 128: passes
    device->EndScene();
    EXPECT_EQ(pixel(4, 4), 0xFF000000u);
    EXPECT_EQ(pixel(12, 4), 0xFFFFFFFFu);
}

TEST_F(GLDeviceTest, StencilIncrementDecrementAndTest) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    device->BeginScene();
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    drawRect(0, 0, 32, 32, 0xFFFFFFFF);
    drawRect(0, 0, 16, 16, 0xFFFFFFFF);  // the top-left quarter reaches 2
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
    drawRect(32, 32, 64, 64, 0xFFFFFFFF);  // 0 - 1 wraps to 255
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECRSAT);
    drawRect(32, 0, 64, 32, 0xFFFFFFFF);  // stays 0
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    struct Ref {
        DWORD ref;
        D3DCOLOR color;
    } refs[] = {{2, 0xFFFF0000}, {1, 0xFF00FF00}, {255, 0xFF0000FF}, {0, 0xFFFFFF00}};
    for (const Ref& r : refs) {
        device->SetRenderState(D3DRS_STENCILREF, r.ref);
        drawRect(0, 0, 64, 64, r.color);
    }
    device->EndScene();
    EXPECT_EQ(pixel(4, 4), 0xFFFF0000u);    // 2
    EXPECT_EQ(pixel(20, 20), 0xFF00FF00u);  // 1
    EXPECT_EQ(pixel(50, 50), 0xFF0000FFu);  // 255
    EXPECT_EQ(pixel(50, 10), 0xFFFFFF00u);  // 0
}

TEST_F(GLDeviceTest, UserClipPlaneClipsInWorldSpace) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    float plane[4] = {1, 0, 0, 0};  // keeps x >= 0
    ASSERT_EQ(device->SetClipPlane(0, plane), D3D_OK);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ModelVertex v[4] = {{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 0, 0},
                        {-1, -1, 0.5f, 0xFFFFFFFF, 0, 0}, {1, -1, 0.5f, 0xFFFFFFFF, 0, 0}};
    device->SetFVF(MODEL_FVF);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex));
    device->EndScene();
    EXPECT_EQ(pixel(10, 30), 0xFF000000u);
    EXPECT_EQ(pixel(50, 30), 0xFFFFFFFFu);
}

TEST_F(GLDeviceTest, RenderToTextureSamplesTheRightWayUp) {
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
    device->SetDepthStencilSurface(nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    device->BeginScene();
    drawRect(0, 0, 32, 16, 0xFFFF0000);  // top half red
    device->EndScene();
    std::vector<DWORD> texels(32 * 32);
    ASSERT_TRUE(trv::readRenderTarget(device, texels.data(), 32, 32));
    EXPECT_EQ(texels[0], 0xFFFF0000u);
    EXPECT_EQ(texels[31 * 32], 0xFF0000FFu);

    device->SetRenderTarget(0, back);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetTexture(0, target);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // v = 0 is the top of the texture.
    ModelVertex v[4] = {{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
                        {-1, -1, 0.5f, 0xFFFFFFFF, 0, 1}, {1, -1, 0.5f, 0xFFFFFFFF, 1, 1}};
    device->SetFVF(MODEL_FVF);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex));
    device->EndScene();
    EXPECT_EQ(pixel(32, 8), 0xFFFF0000u);
    EXPECT_EQ(pixel(32, 56), 0xFF0000FFu);
    device->SetTexture(0, nullptr);
    back->Release();
    level->Release();
    EXPECT_EQ(target->Release(), 0u);
}

// A point of size s at pixel centre c covers the pixels whose centres lie in [c - s / 2,
// c + s / 2): for even sizes two columns and rows on each side of the centre's left and upper
// edges, transformed or pre-transformed.
TEST_F(GLDeviceTest, PointsCoverTheirSquares) {
    struct Row {
        float size;
        bool pretransformed;
        int first, last;  // columns and rows covered around pixel 32
    } rows[] = {{1, false, 32, 32}, {3, false, 31, 33}, {4, false, 30, 33}, {5, false, 30, 34},
                {4, true, 30, 33},  {3, true, 31, 33}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "size " << r.size << (r.pretransformed ? " pre-transformed" : ""));
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        DWORD bits;
        memcpy(&bits, &r.size, 4);
        device->SetRenderState(D3DRS_POINTSIZE, bits);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        if (r.pretransformed) {
            ScreenVertex v = {32, 32, 0.5f, 1.0f, 0xFFFFFFFF};
            device->SetFVF(SCREEN_FVF);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v)), D3D_OK);
        } else {
            ModelVertex v = {0, 0, 0.5f, 0xFFFFFFFF, 0, 0};
            device->SetFVF(MODEL_FVF);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v)), D3D_OK);
        }
        device->EndScene();
        for (int y = 26; y <= 38; ++y)
            for (int x = 26; x <= 38; ++x) {
                const bool inside = x >= r.first && x <= r.last && y >= r.first && y <= r.last;
                EXPECT_EQ(pixel(x, y), inside ? 0xFFFFFFFFu : 0xFF000000u) << x << ", " << y;
            }
    }
    const float one = 1.0f;
    DWORD bits;
    memcpy(&bits, &one, 4);
    device->SetRenderState(D3DRS_POINTSIZE, bits);
}

TEST_F(GLDeviceTest, OcclusionQueryCountsSamples) {
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    DWORD samples = 0;
    EXPECT_EQ(query->GetData(&samples, sizeof(samples), 0), D3DERR_INVALIDCALL);  // never issued
    device->BeginScene();
    ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    drawRect(-0.5f, -0.5f, 9.5f, 9.5f, 0xFFFFFFFF);  // 10 x 10 pixels
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    device->EndScene();
    EXPECT_EQ(waitForQuery(query, &samples, sizeof(samples)), S_OK);
    EXPECT_EQ(samples, 100u);
    EXPECT_EQ(query->GetData(&samples, 2, 0), D3DERR_INVALIDCALL);
    query->Release();
}

TEST_F(GLDeviceTest, EventQuerySignals) {
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), D3D_OK);
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_TIMESTAMP, nullptr), D3DERR_NOTAVAILABLE);
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
    EXPECT_EQ(query->Issue(D3DISSUE_BEGIN), D3DERR_INVALIDCALL);
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    BOOL done = FALSE;
    EXPECT_EQ(waitForQuery(query, &done, sizeof(done)), S_OK);
    EXPECT_TRUE(done);
    query->Release();
}

// The world matrix and the alpha test reach every program: a program drawn again after another
// one took a new world matrix draws with that matrix, and switching the alpha test's function
// on an otherwise unchanged draw changes what it keeps.
TEST_F(GLDeviceTest, PerDrawStateFollowsProgramSwitches) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    auto quad = [&](float x, float y, D3DCOLOR color, bool move) {
        // A quad of half size 0.25 (8 pixels) around the origin, moved to (x, y) in clip space.
        if (move) {
            D3DMATRIX world = {};
            world._11 = world._22 = world._33 = world._44 = 1.0f;
            world._41 = x;
            world._42 = y;
            device->SetTransform(D3DTS_WORLD, &world);
        }
        ModelVertex v[4] = {{-0.25f, 0.25f, 0.5f, color, 0, 0}, {0.25f, 0.25f, 0.5f, color, 0, 0},
                            {-0.25f, -0.25f, 0.5f, color, 0, 0}, {0.25f, -0.25f, 0.5f, color, 0, 0}};
        device->SetFVF(MODEL_FVF);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex)), D3D_OK);
    };
    device->BeginScene();
    quad(-0.5f, 0.5f, 0xFFFF0000, true);  // Gouraud program: the upper left quarter
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    quad(0.5f, 0.5f, 0xFF00FF00, true);  // flat program: the upper right quarter
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    quad(0, 0, 0xFF0000FF, false);  // the Gouraud program again, on the flat one's matrix
    // Alpha test switched on passing everything, then rejecting the same alpha.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAREF, 0x20);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    drawRect(0, 40, 16, 56, 0x40FFFFFF);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_LESS);
    drawRect(0, 40, 16, 56, 0x40FF0000);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    drawRect(32, 40, 48, 56, 0x40FFFFFF);
    device->EndScene();
    EXPECT_EQ(pixel(16, 16), 0xFFFF0000u);
    EXPECT_EQ(pixel(48, 16), 0xFF0000FFu);
    EXPECT_EQ(pixel(8, 48), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(40, 48), 0xFFFFFFFFu);
}
