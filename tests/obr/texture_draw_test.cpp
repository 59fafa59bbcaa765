// Picture textures drawn through the GL device: a DXT5 ".dds" file, a checker minified with mip
// filtering, an opacity map under the alpha test; and the format a DXT1 ".dds" file ends in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <d3dx9.h>
#include <trv/d3d9test.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/imagetexture.h"
#include "obr/support/gl_engine.h"
#include "obr/support/memory_files.h"
#include "obr/support/picture_files.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

namespace {

struct ScreenTexVertex {
    float x, y, z, rhw;
    float u, v;
};

// A picture on the GL device: files in memory, a working folder for the write-back, the frame.
struct Drawing {
    ReportCapture reports;
    TempFolder folder;
    GLEngine gl;
    std::map<std::string, std::string> files;
    MemoryFiles fs{&files};
    UINT width = 0, height = 0;

    // Call with ASSERT_NO_FATAL_FAILURE.
    void setUp() {
        folder.enter("work");
        ASSERT_NO_FATAL_FAILURE(gl.setUp());
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(device()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        back->Release();
        width = desc.Width;
        height = desc.Height;
    }
    IDirect3DDevice9* device() { return gl.engine->d3ddevice; }

    // The texture's colour and alpha as they are, on the screen rectangle (x0, y0)-(x1, y1) with
    // v = 1 at its top; `shift` moves (u, v) by that many texels of a side of `texels`.
    void draw(IDirect3DTexture9* t, float x1, float y1, DWORD clear, float shift = 0, float texels = 1) {
        IDirect3DDevice9* d = device();
        float x0 = -0.5f, y0 = -0.5f, s = shift / texels;
        x1 -= 0.5f;
        y1 -= 0.5f;
        ScreenTexVertex v[4] = {{x0, y0, 0.5f, 1, s, 1 + s}, {x1, y0, 0.5f, 1, 1 + s, 1 + s},
                                {x0, y1, 0.5f, 1, s, s}, {x1, y1, 0.5f, 1, 1 + s, s}};
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTexture(0, t);
        d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        d->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
        ASSERT_EQ(d->BeginScene(), D3D_OK);
        EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenTexVertex)), D3D_OK);
        d->EndScene();
        d->SetTexture(0, nullptr);
    }
    std::vector<DWORD> frame() {
        std::vector<DWORD> f((size_t)width * height);
        EXPECT_TRUE(trv::readRenderTarget(device(), f.data(), width, height));
        return f;
    }

    // A ".dds" file of one level in `format`, from A8R8G8B8 texels (row 0 first).
    std::string ddsFile(UINT w, UINT h, D3DFORMAT format, const std::vector<DWORD>& argb) {
        IDirect3DTexture9 *plain = nullptr, *packed = nullptr;
        EXPECT_EQ(device()->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &plain, nullptr), D3D_OK);
        EXPECT_EQ(device()->CreateTexture(w, h, 1, 0, format, D3DPOOL_SCRATCH, &packed, nullptr), D3D_OK);
        if (!plain || !packed) return std::string();
        D3DLOCKED_RECT lr;
        plain->LockRect(0, &lr, nullptr, 0);
        for (UINT y = 0; y < h; ++y)
            memcpy((unsigned char*)lr.pBits + y * lr.Pitch, &argb[(size_t)y * w], w * 4);
        plain->UnlockRect(0);
        IDirect3DSurface9 *from = nullptr, *to = nullptr;
        plain->GetSurfaceLevel(0, &from);
        packed->GetSurfaceLevel(0, &to);
        EXPECT_EQ(D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
        from->Release();
        to->Release();
        EXPECT_EQ(D3DXSaveTextureToFileA("made.dds", D3DXIFF_DDS, packed, nullptr), D3D_OK);
        plain->Release();
        packed->Release();
        std::ifstream in("made.dds", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

int channel(DWORD c, int k) { return (int)(c >> (8 * k) & 0xFF); }

// A DXT5 file of solid 4 x 4 blocks, each colour and alpha exact in DXT5, drawn blended over
// white one texel to a pixel: every pixel is its block's colour over white, the texture's row 0
// at the bottom.
TEST(TextureDraw, ADXT5FileDrawsItsBlocks) {
    Drawing s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    const UINT W = 128, H = 8;
    const DWORD COLOURS[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
    const DWORD ALPHAS[] = {255, 170, 85, 0};
    auto texel = [&](UINT x, UINT y) {
        return ALPHAS[(x / 4 + y / 4) % 4] << 24 | COLOURS[(x / 4) % 4];
    };
    std::vector<DWORD> argb(W * H);
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x) argb[y * W + x] = texel(x, y);
    s.files["blocks.bmp.dds"] = s.ddsFile(W, H, D3DFMT_DXT5, argb);
    ImageTexture t(s.gl.engine.get());
    t.setFlags(TEX_MIPMAPS);
    ASSERT_TRUE(t.setSource(&s.fs, "blocks.bmp", true));
    t.load();
    ASSERT_NE(t.getFirstTexture(), nullptr);
    EXPECT_EQ(t.getWidth(), (int)W);
    EXPECT_EQ(t.getHeight(), (int)H);

    IDirect3DDevice9* d = s.device();
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    ASSERT_NO_FATAL_FAILURE(s.draw(t.getFirstTexture(), (float)W, (float)H, 0xFFFFFFFF));
    std::vector<DWORD> f = s.frame();
    int worst = 0;
    for (UINT j = 0; j < H; ++j)
        for (UINT x = 0; x < W; ++x) {
            DWORD want = texel(x, H - 1 - j), got = f[(size_t)j * s.width + x];
            int a = channel(want, 3);
            for (int k = 0; k < 3; ++k) {
                int blended = (channel(want, k) * a + 255 * (255 - a) + 127) / 255;
                worst = std::max(worst, abs(channel(got, k) - blended));
            }
        }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(f[W], 0xFFFFFFFFu) << "drawn beside the quad";
}

// A checker of single black and white texels, 256 x 256, drawn on 32 x 32 pixels with linear
// filtering. Shifted by half a texel, every pixel's level-0 sample falls on one texel centre of
// the same colour; the mip chain's linear filtering averages the checker to grey instead.
TEST(TextureDraw, AMinifiedCheckerAveragesToGreyThroughItsMips) {
    Drawing s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    s.files["checker.bmp"] = bmp24(256, 256, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFu : 0u; });
    ImageTexture t(s.gl.engine.get());
    t.setFlags(TEX_MIPMAPS);
    ASSERT_TRUE(t.setSource(&s.fs, "checker.bmp", true));
    t.load();
    ASSERT_NE(t.getFirstTexture(), nullptr);
    EXPECT_EQ(t.getLevels(), 9);
    struct Case {
        D3DTEXTUREFILTERTYPE mip;
        bool grey;
    };
    for (Case c : {Case{D3DTEXF_LINEAR, true}, Case{D3DTEXF_NONE, false}}) {
        SCOPED_TRACE(c.mip == D3DTEXF_LINEAR ? "linear mip filter" : "no mip filter");
        IDirect3DDevice9* d = s.device();
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
        ASSERT_NO_FATAL_FAILURE(s.draw(t.getFirstTexture(), 32, 32, 0xFF0000FF, 0.5f, 256));
        std::vector<DWORD> f = s.frame();
        int furthest = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                for (int k = 0; k < 3; ++k)
                    furthest = std::max(furthest, abs(channel(f[(size_t)y * s.width + x], k) - 128));
        if (c.grey) {
            EXPECT_LE(furthest, 8);
        } else {
            EXPECT_GE(furthest, 100);
        }
    }
}

// An opacity map (a ramp, white at the left) under the alpha test with reference 128: texels
// whose alpha 255 - grey reaches 128 are drawn black, the rest leave the background. Converted
// as a still clip is (to the adapter's format, 4 alpha bits asked for).
TEST(TextureDraw, AnOpacityMapUnderTheAlphaTest) {
    Drawing s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    s.files["grille_opacity.bmp"] = bmp24(128, 4, [](int x, int) { return 0x010101u * (unsigned)(255 - 2 * x); });
    ImageTexture t(s.gl.engine.get());
    t.setFlags(TEX_CONVERT | TEX_MIPMAPS | TEX_ALPHA_MAP);
    ASSERT_TRUE(t.setSource(&s.fs, "grille_opacity.bmp", true));
    t.load();
    ASSERT_NE(t.getFirstTexture(), nullptr);
    IDirect3DDevice9* d = s.device();
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHAREF, 128);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    const DWORD BACKGROUND = 0xFF3060C0;
    ASSERT_NO_FATAL_FAILURE(s.draw(t.getFirstTexture(), 128, 4, BACKGROUND));
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    std::vector<DWORD> f = s.frame();
    // Alpha is 2x at x, 128 from x = 64; a 4-bit alpha moves the edge by up to 5 texels.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 128; ++x) {
            DWORD got = f[(size_t)y * s.width + x] | 0xFF000000;
            if (x < 58) {
                EXPECT_EQ(got, BACKGROUND) << x << "," << y;
            } else if (x > 70) {
                EXPECT_EQ(got, 0xFF000000u) << x << "," << y;
            }
        }
}

// Where a DXT1 file ends: kept as DXT1 only when the texture is converted and the adapter's
// choice for it is DXT1; without TEX_CONVERT (the "_nodxt" and "_noscale" pictures, dynamic
// textures) it is decoded to A8R8G8B8, and asked for more alpha than one bit it is not DXT1.
TEST(TextureDraw, ADXT1FileStaysDXT1OnlyWhenConvertedToIt) {
    Drawing s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    std::vector<DWORD> argb(16 * 16, 0xFF4080C0);
    s.files["p.bmp.dds"] = s.ddsFile(16, 16, D3DFMT_DXT1, argb);
    struct Case {
        int flags;
        bool alphaTexture;
        bool dxt1;
    };
    const Case CASES[] = {
        {TEX_CONVERT | TEX_MIPMAPS, false, true},
        {TEX_CONVERT | TEX_MIPMAPS | TEX_ALPHA_MAP, false, true},  // one alpha bit asked for
        {TEX_MIPMAPS, false, false},
        {TEX_NONPOW2, false, false},
        {TEX_DYNAMIC, false, false},
        {TEX_CONVERT | TEX_MIPMAPS, true, false},  // four alpha bits asked for
    };
    ImageTexture alpha(s.gl.engine.get());
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << (c.alphaTexture ? " with alpha" : ""));
        ImageTexture t(s.gl.engine.get());
        t.setFlags(c.flags);
        if (c.alphaTexture) t.m_alphaTexture = &alpha;
        ASSERT_TRUE(t.setSource(&s.fs, "p.bmp", true));
        t.load();
        ASSERT_NE(t.getFirstTexture(), nullptr);
        D3DSURFACE_DESC desc;
        t.getFirstTexture()->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format == D3DFMT_DXT1, c.dxt1) << t.getFormatName().c_str();
        if (!(c.flags & TEX_CONVERT)) {
            EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        }
        t.m_alphaTexture = nullptr;
    }
}

}  // namespace
