// The D3DX font: creation, the height DrawTextA returns, placement, clipping and colour of the
// glyph pixels on the GL device (texel for pixel against FreeType's own rendering), the faces a name and the style arguments pick, and the device
// states left as they were. With TRV_FONT_DUMP set to a folder the drawn text is written there
// as "font_text.png".
#include <d3dx9.h>
#include <ft2build.h>
#include <stdlib.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <string>
#include <vector>

#include "gl_device_fixture.h"

namespace {

// Wraps D3DXCreateFontA with test defaults: a 12-pixel height, normal weight, no mip levels,
// default charset and anti-aliasing. The helper takes weight before width, but the call passes
// width before weight, as D3DXCreateFontA expects. A failed creation is only a non-fatal
// expectation tagged with the face name, so the result may be null and callers assert on it.
ID3DXFont* makeFont(IDirect3DDevice9* device, const char* face, INT height = 12, UINT weight = FW_NORMAL,
                    BOOL italic = FALSE, UINT width = 0, DWORD quality = ANTIALIASED_QUALITY,
                    DWORD pitchAndFamily = 0) {
    ID3DXFont* font = nullptr;
    EXPECT_EQ(D3DXCreateFontA(device, height, width, weight, 0, italic, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, quality,
                              pitchAndFamily, face, &font),
              D3D_OK)
        << face;
    return font;
}

TEST(D3DXFontCreation, FailuresHandOutNoInterface) {
    trv::RecordingDevice* device = trv::createRecordingDevice(nullptr);
    // A non-null sentinel shows that a failing call writes null into the out pointer, rather than
    // leaving it untouched.
    ID3DXFont* font = (ID3DXFont*)0x1;
    EXPECT_EQ(D3DXCreateFontA(nullptr, 12, 0, 400, 0, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                              0, "Verdana", &font),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(font, nullptr);
    EXPECT_EQ(D3DXCreateFontA(device, 12, 0, 400, 0, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                              0, "Verdana", nullptr),
              D3DERR_INVALIDCALL);
    // Glyphs of a million pixels do not fit any texture of the device.
    font = (ID3DXFont*)0x1;
    EXPECT_EQ(D3DXCreateFontA(device, 1000000, 0, 400, 0, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              ANTIALIASED_QUALITY, 0, "Verdana", &font),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(font, nullptr);
    // The font holds its device until it goes.
    font = makeFont(device, "Verdana");
    ASSERT_NE(font, nullptr);
    // The count stays at 1 after the test drops its own reference, because the font still holds
    // one. Releasing the font then drops that last reference, so the device is released only once
    // here.
    EXPECT_EQ(device->Release(), 1u);
    EXPECT_EQ(font->Release(), 0u);
}

// Each row draws into the rectangle 5,10 to 105,110 with a 12-pixel cell and checks the height
// DrawTextA returns.
TEST(D3DXFontCreation, ReturnedHeightCountsLinesAndPlacement) {
    trv::RecordingDevice* device = trv::createRecordingDevice(nullptr);
    ID3DXFont* font = makeFont(device, "Verdana");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    struct Row {
        const char* text;
        INT count;
        DWORD format;
        INT height;
    } rows[] = {
        {"Hello", -1, DT_NOCLIP, 12},
        {"A\nB", -1, DT_NOCLIP, 24},
        {"A\r\nB\rC\n", -1, DT_NOCLIP, 48},
        {"A\nB", -1, DT_NOCLIP | DT_SINGLELINE, 12},
        {"A\nB", 1, DT_NOCLIP, 12},
        {"   ", -1, 0, 12},
        {"", -1, DT_NOCLIP, 0},
        {"A", 0, DT_NOCLIP, 0},
        {"A", -2, DT_NOCLIP, 0},
        // From the rectangle's top (10) to the text's bottom.
        {"A", -1, DT_NOCLIP | DT_BOTTOM, 100},
        {"A\nB", -1, DT_NOCLIP | DT_VCENTER, (100 - 24) / 2 + 24},
    };
    for (const Row& r : rows) {
        RECT rect = {5, 10, 105, 110};
        EXPECT_EQ(font->DrawTextA(nullptr, r.text, r.count, &rect, r.format, 0xFFFFFFFF), r.height) << r.text;
    }
    RECT rect = {0, 0, 100, 100};
    // A null text or a null rectangle makes DrawTextA return 0.
    EXPECT_EQ(font->DrawTextA(nullptr, nullptr, -1, &rect, 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(font->DrawTextA(nullptr, "A", -1, nullptr, 0, 0xFFFFFFFF), 0);
    size_t draws = device->countCalls("DrawPrimitiveUP");
    // With a non-null sprite argument the font returns 0 and adds no DrawPrimitiveUP call, which
    // the call counts taken before and after show.
    EXPECT_EQ(font->DrawTextA((LPD3DXSPRITE)0x10, "A", -1, &rect, 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(device->countCalls("DrawPrimitiveUP"), draws);
    // The em size: DejaVu Sans's cell is 2384 / 2048 of it.
    ID3DXFont* em = makeFont(device, "DejaVu Sans", -12);
    // A negative height asks for the em size, so the cell is 12 × 2384 / 2048 ≈ 13.97, which the
    // returned height rounds to 14.
    EXPECT_EQ(em->DrawTextA(nullptr, "A", -1, &rect, DT_NOCLIP, 0xFFFFFFFF), 14);
    device->EndScene();
    // The recording device checks each call it records; on failure the message streams the first
    // violation it holds.
    EXPECT_EQ(device->violationCount(), 0u) << device->violation(0);
    em->Release();
    font->Release();
    device->Release();
}

// Every state a font may touch, read back.
struct DeviceStates {
    // Values are kept in query order, and only successful queries are pushed. Two snapshots
    // therefore compare entry by entry only while the device accepts the same set of states.
    std::vector<DWORD> render, stages, sampler;
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    DWORD fvf = 0;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 0, stride = 0;
    IDirect3DIndexBuffer9* indices = nullptr;

    explicit DeviceStates(IDirect3DDevice9* d) {
        // Render states 7 (D3DRS_ZENABLE) to 209 (D3DRS_BLENDOPALPHA), stage states 1 to 32 for
        // stages 0 and 1, and sampler states 1 to 13 for sampler 0. Numbers the device rejects are
        // skipped.
        for (DWORD s = 7; s <= 209; ++s) {
            DWORD v = 0;
            if (SUCCEEDED(d->GetRenderState((D3DRENDERSTATETYPE)s, &v))) render.push_back(v);
        }
        for (DWORD stage = 0; stage < 2; ++stage)
            for (DWORD s = 1; s <= 32; ++s) {
                DWORD v = 0;
                if (SUCCEEDED(d->GetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)s, &v))) stages.push_back(v);
            }
        for (DWORD s = 1; s <= 13; ++s) {
            DWORD v = 0;
            if (SUCCEEDED(d->GetSamplerState(0, (D3DSAMPLERSTATETYPE)s, &v))) sampler.push_back(v);
        }
        d->GetTexture(0, &texture);
        d->GetVertexDeclaration(&declaration);
        d->GetFVF(&fvf);
        d->GetVertexShader(&vs);
        d->GetPixelShader(&ps);
        d->GetStreamSource(0, &stream, &offset, &stride);
        d->GetIndices(&indices);
        // In D3D9 each Get of an object adds a reference. Releasing at once keeps the raw pointers
        // for identity comparison without holding the objects, so the device can still reach a
        // count of 0 at teardown.
        IUnknown* held[] = {texture, declaration, vs, ps, stream, indices};
        for (IUnknown* o : held)
            if (o) o->Release();
    }
    // Objects compare by pointer identity, so rebinding an equal but different object counts as a
    // change.
    void expectEqual(const DeviceStates& o) const {
        EXPECT_EQ(render, o.render);
        EXPECT_EQ(stages, o.stages);
        EXPECT_EQ(sampler, o.sampler);
        EXPECT_EQ(texture, o.texture);
        EXPECT_EQ(declaration, o.declaration);
        EXPECT_EQ(fvf, o.fvf);
        EXPECT_EQ(vs, o.vs);
        EXPECT_EQ(ps, o.ps);
        EXPECT_EQ(stream, o.stream);
        EXPECT_EQ(offset, o.offset);
        EXPECT_EQ(stride, o.stride);
        EXPECT_EQ(indices, o.indices);
    }
};

// States a program might have set before drawing text, most of which the font changes.
struct OddStates {
    IDirect3DTexture9* texture = nullptr;
    IDirect3DVertexBuffer9* buffer = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;

    // Sets non-default values for many states a font draw might change, and binds a texture, a
    // vertex buffer at offset 16 with stride 32, and an index buffer. The vertex input is either a
    // declaration or an FVF, chosen by the flag, so both input paths are checked.
    void set(IDirect3DDevice9* d, bool useDeclaration) {
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        d->SetRenderState(D3DRS_FOGENABLE, TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        d->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_SPECULAR);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        d->SetTexture(0, texture);
        d->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr);
        d->SetStreamSource(0, buffer, 16, 32);
        d->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr);
        d->SetIndices(indices);
        if (useDeclaration) {
            D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                            D3DDECL_END()};
            d->CreateVertexDeclaration(elements, &declaration);
            d->SetVertexDeclaration(declaration);
        } else {
            d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
        }
    }
    // Unbinds everything before releasing, so the device drops its references too and the test's
    // own Release can fall to 0.
    void release(IDirect3DDevice9* d) {
        d->SetTexture(0, nullptr);
        d->SetStreamSource(0, nullptr, 0, 0);
        d->SetIndices(nullptr);
        d->SetVertexDeclaration(nullptr);
        IUnknown* held[] = {texture, buffer, indices, declaration};
        for (IUnknown* o : held)
            if (o) o->Release();
    }
};

TEST(D3DXFontStates, DrawingLeavesTheStatesAsTheyWere) {
    // Each pass builds a fresh device, once with an FVF and once with a vertex declaration.
    for (bool useDeclaration : {false, true}) {
        trv::RecordingDevice* device = trv::createRecordingDevice(nullptr);
        ID3DXFont* font = makeFont(device, "Verdana");
        OddStates odd;
        odd.set(device, useDeclaration);
        DeviceStates before(device);
        device->BeginScene();
        RECT rect = {0, 0, 50, 20};
        // Two lines give 24, even though the rectangle is only 20 high; the returned height is not
        // cut by the rectangle.
        EXPECT_EQ(font->DrawTextA(nullptr, "Text\nmore", -1, &rect, DT_CENTER, 0xFF00FF00), 24);
        device->EndScene();
        // Makes sure the font really drew, so the state comparison cannot pass just because
        // nothing happened.
        EXPECT_GT(device->countCalls("DrawPrimitiveUP"), 0u);
        DeviceStates(device).expectEqual(before);
        EXPECT_EQ(device->violationCount(), 0u) << device->violation(0);
        odd.release(device);
        font->Release();
        // Reaching 0 shows that neither the font nor the bound states kept a device reference.
        EXPECT_EQ(device->Release(), 0u);
    }
}

class D3DXFontPixels : public GLDeviceTest {
protected:
    // Clears to black and draws the text; the frame afterwards.
    std::vector<DWORD> draw(ID3DXFont* font, const char* text, RECT rect, DWORD format, D3DCOLOR color,
                            INT* height = nullptr) {
        // Clearing to opaque black is what lets ink() treat any non-zero RGB as text. The
        // rectangle is a copy, so DrawTextA cannot change the caller's value.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        INT h = font->DrawTextA(nullptr, text, -1, &rect, format, color);
        if (height) *height = h;
        device->EndScene();
        return pixels();
    }
    // The box of the pixels that are not black: left, top, right, bottom (inclusive); all -1
    // when there are none.
    static RECT ink(const std::vector<DWORD>& p) {
        // Rows are scanned top to bottom, so top is the first inked row and bottom the last. Alpha
        // is masked off.
        RECT r = {-1, -1, -1, -1};
        for (int y = 0; y < (int)H; ++y)
            for (int x = 0; x < (int)W; ++x) {
                if ((p[(size_t)y * W + x] & 0xFFFFFF) == 0) continue;
                if (r.left < 0 || x < r.left) r.left = x;
                if (r.top < 0) r.top = y;
                if (x > r.right) r.right = x;
                r.bottom = y;
            }
        return r;
    }
};

TEST_F(D3DXFontPixels, TextSitsAtTheRectanglesTopLeftInItsColour) {
    ID3DXFont* font = makeFont(device, "Verdana");
    ASSERT_NE(font, nullptr);
    INT height = 0;
    // A 1×1 rectangle with DT_NOCLIP tests placement alone, because the glyphs run past the
    // rectangle.
    std::vector<DWORD> p = draw(font, "HH", {10, 20, 11, 21}, DT_NOCLIP, 0xFFFF0000, &height);
    EXPECT_EQ(height, 12);
    RECT box = ink(p);
    // Capitals of a 12-pixel cell: a bearing of a pixel or so, from a little below the top of
    // the cell down to the baseline at 10 pixels.
    EXPECT_GE(box.left, 10);
    EXPECT_LE(box.left, 12);
    EXPECT_GE(box.top, 20);
    EXPECT_LE(box.top, 23);
    EXPECT_LE(box.bottom, 29);
    EXPECT_GE(box.bottom, 27);
    EXPECT_GT(box.right, 20);
    EXPECT_LT(box.right, 30);
    // Every glyph pixel is red, some of them fully covered.
    int full = 0;
    for (DWORD c : p) {
        // Pixels are read as ARGB, so red text must leave green and blue at zero. Pixels exactly
        // 0xFF0000 count as fully covered.
        EXPECT_EQ(c & 0x0000FFFF, 0u);
        if ((c & 0xFFFFFF) == 0xFF0000) ++full;
    }
    EXPECT_GE(full, 8);

    // Right and centred placement in a rectangle 10..54: the ink ends at or just before the
    // right edge, and a centred line sits in the middle.
    RECT right = ink(draw(font, "HH", {10, 20, 54, 40}, DT_RIGHT, 0xFFFFFFFF));
    // The rectangle's right edge 54 is exclusive, so the last column it covers is 53. The centred
    // line is expected around (10 + 54) / 2 = 32, within 1.5 pixels.
    EXPECT_LE(right.right, 53);
    EXPECT_GE(right.right, 51);
    RECT centred = ink(draw(font, "HH", {10, 20, 54, 40}, DT_CENTER | DT_BOTTOM, 0xFFFFFFFF));
    EXPECT_NEAR((centred.left + centred.right) / 2.0, 32.0, 1.5);
    // DT_BOTTOM puts the 12-pixel cell on rows 28 to 39, so the baseline ink ends between rows 35
    // and 39.
    EXPECT_LE(centred.bottom, 39);
    EXPECT_GE(centred.bottom, 35);
    font->Release();
}

// The glyph's coverage lands texel for pixel: white on black gives FreeType's own bitmap of
// the face at the cell height, with its top-left at the pen's position on the baseline.
TEST_F(D3DXFontPixels, GlyphCoverageLandsPixelForPixel) {
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
    TT_OS2* os2 = (TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    ASSERT_NE(os2, nullptr);
    // The cell is winAscent + winDescent in font units. Scaling the em by units_per_EM / cell
    // makes that cell 12 pixels, the same way the D3DX height does.
    double cell = os2->usWinAscent + os2->usWinDescent;
    double em = 12 * face->units_per_EM / cell;
    // At 72 dpi one point is one pixel. The size is given in 26.6 fixed point, so it is multiplied
    // by 64 and rounded.
    FT_Set_Char_Size(face, (FT_F26Dot6)(em * 64 + 0.5), (FT_F26Dot6)(em * 64 + 0.5), 72, 72);
    ASSERT_EQ(FT_Load_Char(face, 'R', FT_LOAD_RENDER), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    int ascent = (int)(os2->usWinAscent * em / face->units_per_EM + 0.5);
    // The pen starts at the rectangle's left edge, 10. The baseline lies the rounded ascent below
    // its top, 20, and FreeType's bearings then place the bitmap's top-left corner.
    int left = 10 + face->glyph->bitmap_left, top = 20 + ascent - face->glyph->bitmap_top;

    // "Verdana" is drawn and compared against DejaVuSans.ttf, which relies on the fallback checked
    // by FacesAndStylesChangeTheGlyphs.
    ID3DXFont* font = makeFont(device, "Verdana");
    std::vector<DWORD> p = draw(font, "R", {10, 20, 40, 40}, DT_NOCLIP, 0xFFFFFFFF);
    int worst = 0;
    // Every pixel of the frame is compared, with outside the bitmap expected to be zero. The red
    // channel of white text is compared with the 8-bit coverage, and the worst difference may be
    // at most 1.
    for (int y = 0; y < (int)H; ++y)
        for (int x = 0; x < (int)W; ++x) {
            int expected = 0;
            if (x >= left && x < left + (int)b.width && y >= top && y < top + (int)b.rows)
                expected = b.buffer[(y - top) * b.pitch + (x - left)];
            int got = (int)((p[(size_t)y * W + x] >> 16) & 0xFF);
            worst = std::max(worst, abs(got - expected));
        }
    EXPECT_LE(worst, 1);
    font->Release();
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST_F(D3DXFontPixels, WithoutNoClipGlyphsStopAtTheRectangle) {
    ID3DXFont* font = makeFont(device, "Verdana");
    RECT box = ink(draw(font, "HHHHHH", {10, 20, 25, 26}, 0, 0xFFFFFFFF));
    // Without DT_NOCLIP all ink must stay inside 10..24 by 20..25, the inclusive last pixels of
    // the rectangle.
    EXPECT_EQ(box.left >= 10 && box.right <= 24 && box.top >= 20 && box.bottom <= 25, true)
        << box.left << " " << box.top << " " << box.right << " " << box.bottom;
    RECT free = ink(draw(font, "HHHHHH", {10, 20, 25, 26}, DT_NOCLIP, 0xFFFFFFFF));
    // With DT_NOCLIP the six letters run well past the right edge, and the capitals reach below
    // row 26.
    EXPECT_GT(free.right, 40);
    EXPECT_GT(free.bottom, 26);
    font->Release();
}

TEST_F(D3DXFontPixels, FacesAndStylesChangeTheGlyphs) {
    const char* text = "Agm";
    RECT rect = {2, 2, 62, 62};
    // Draws the text, then releases the font, so each comparison below can build its font inline.
    auto frame = [&](ID3DXFont* font) {
        std::vector<DWORD> p = draw(font, text, rect, DT_NOCLIP, 0xFFFFFFFF);
        font->Release();
        return p;
    };
    std::vector<DWORD> verdana = frame(makeFont(device, "Verdana"));
    std::vector<DWORD> sans = frame(makeFont(device, "dejavu sans"));
    // The lower-case "dejavu sans" gives the same frame as "Verdana", and a null face gives that
    // frame too.
    EXPECT_EQ(verdana, sans) << "a missing face falls back to DejaVu Sans";
    EXPECT_EQ(verdana, frame(makeFont(device, nullptr)));
    std::vector<DWORD> serif = frame(makeFont(device, "DejaVu Serif"));
    EXPECT_NE(sans, serif);
    // An unknown face with FF_ROMAN is expected to render as DejaVu Serif. An unknown face with
    // FIXED_PITCH is expected to render as DejaVu Sans Mono.
    EXPECT_EQ(serif, frame(makeFont(device, "Garamond", 12, FW_NORMAL, FALSE, 0, ANTIALIASED_QUALITY, FF_ROMAN)));
    EXPECT_EQ(frame(makeFont(device, "DejaVu Sans Mono")),
              frame(makeFont(device, "Courier", 12, FW_NORMAL, FALSE, 0, ANTIALIASED_QUALITY, FIXED_PITCH)));
    // Bold, italic and a larger height must each change the frame compared with the plain font.
    EXPECT_NE(sans, frame(makeFont(device, "Verdana", 12, FW_BOLD)));
    EXPECT_NE(sans, frame(makeFont(device, "Verdana", 12, FW_NORMAL, TRUE)));
    EXPECT_NE(sans, frame(makeFont(device, "Verdana", 20)));
    // Without anti-aliasing every pixel is black or white.
    for (DWORD c : frame(makeFont(device, "Verdana", 12, FW_NORMAL, FALSE, 0, NONANTIALIASED_QUALITY)))
        EXPECT_TRUE((c & 0xFFFFFF) == 0 || (c & 0xFFFFFF) == 0xFFFFFF) << std::hex << c;
    // A wider average character.
    ID3DXFont* wide = makeFont(device, "Verdana", 12, FW_NORMAL, FALSE, 12);
    ID3DXFont* normal = makeFont(device, "Verdana");
    EXPECT_GT(ink(draw(wide, "mmm", rect, DT_NOCLIP, 0xFFFFFFFF)).right,
              ink(draw(normal, "mmm", rect, DT_NOCLIP, 0xFFFFFFFF)).right + 3);
    wide->Release();
    normal->Release();
}

// Repeats the state check on the GL device, using the FVF path only.
TEST_F(D3DXFontPixels, StatesAreRestoredOnTheGLDevice) {
    ID3DXFont* font = makeFont(device, "Verdana");
    OddStates odd;
    odd.set(device, false);
    DeviceStates before(device);
    device->BeginScene();
    RECT rect = {0, 0, 64, 64};
    font->DrawTextA(nullptr, "state", -1, &rect, DT_NOCLIP, 0xFFFFFFFF);
    device->EndScene();
    DeviceStates(device).expectEqual(before);
    odd.release(device);
    font->Release();
}

TEST_F(D3DXFontPixels, FrameDumpOfDrawnText) {
    ID3DXFont* small = makeFont(device, "Verdana");
    ID3DXFont* bold = makeFont(device, "Verdana", 16, FW_BOLD);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
    device->BeginScene();
    RECT a = {2, 2, 62, 30};
    small->DrawTextA(nullptr, "Trevanto\nfont 12", -1, &a, DT_NOCLIP, 0xFFFFFF00);
    RECT b = {0, 34, 64, 64};
    bold->DrawTextA(nullptr, "Bold", -1, &b, DT_CENTER | DT_VCENTER, 0xFF80FF80);
    device->EndScene();
    std::vector<DWORD> p = pixels();
    int lit = 0;
    // Counts pixels that differ from the clear colour; both fonts together must change more than
    // 100.
    for (DWORD c : p) lit += c != 0xFF203040;
    EXPECT_GT(lit, 100);
    // The PNG is written only when TRV_FONT_DUMP names a folder, so a normal run writes nothing.
    if (const char* folder = getenv("TRV_FONT_DUMP")) {
        std::string path = std::string(folder) + "/font_text.png";
        EXPECT_TRUE(trv::writePng(path.c_str(), p.data(), W, H)) << path;
    }
    small->Release();
    bold->Release();
}

}  // namespace
