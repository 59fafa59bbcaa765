/*
 * Drives Texture through a minimal subclass against recording, refusing and GL-backed devices. It
 * checks how creation flags pick the pool, usage and mip levels, and how formats are chosen for
 * each adapter. It also checks what finish does to the pixels: box-filtered mip levels,
 * alpha-weighted filtering, normal maps and conversion out of the scratch pool. Further tests
 * cover cloning, format names, the test pattern, copying every level to a second device, and
 * keeping a dynamic texture's pixels across a device loss and Reset. Pixels are written with fill
 * and read back with texels, and creations filters the device's call log down to texture
 * creations.
 */
#include "obr/texture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/support/engine_setup.h"
#include "obr/support/gl_engine.h"
#include "obr/support/texels.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "trv/d3d9test.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The base class with nothing of a kind's own.
struct PlainTexture : Texture {
    // Flags go straight to Texture, so a test can set them before chooseFormat without going
    // through create.
    PlainTexture(Engine* engine, int flags = 0) : Texture(engine, flags) {}
    // clone copies through Texture's copy constructor, so what a copy keeps or drops is decided
    // there, as the clone test checks.
    PlainTexture(const PlainTexture& other) : Texture(other) {}
    Texture* clone() override { return new PlainTexture(*this); }
    // load does nothing, so the only pixels are the ones a test writes itself.
    void load() override {}
    int getType() override { return IMAGE_TEXTURE; }
};

// The device calls that made textures, in order.
std::vector<std::string> creations(trv::RecordingDevice* device) {
    // Keeps only the calls whose text starts with the 13 characters of CreateTexture, in recorded
    // order, so no other device call can disturb an expected list.
    std::vector<std::string> out;
    for (size_t i = 0; i < device->callCount(); ++i)
        if (strncmp(device->call(i), "CreateTexture", 13) == 0) out.push_back(device->call(i));
    return out;
}

// Writes level 0 (A8R8G8B8) of device 0's texture from a function of (x, y).
template <typename F>
void fill(Texture& t, F f) {
    // This is device 0's texture. The ASSERTs return from fill only, so the calling test carries
    // on after a failure here.
    IDirect3DTexture9* d3d = t.getFirstTexture();
    ASSERT_NE(d3d, nullptr);
    D3DLOCKED_RECT lock;
    ASSERT_EQ(d3d->LockRect(0, &lock, nullptr, 0), D3D_OK);
    for (int y = 0; y < t.getHeight(); ++y)
        for (int x = 0; x < t.getWidth(); ++x)
            ((DWORD*)((unsigned char*)lock.pBits + y * lock.Pitch))[x] = f(x, y);
    d3d->UnlockRect(0);
}

TEST(Texture, FlagsGiveThePoolUsageAndLevels) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    // Each row gives the flags, the one CreateTexture call they must produce, the pool the texture
    // reports and its level count. In the calls the last argument follows the pool (1 managed, 3
    // scratch, 0 default), and a level argument of 0 asks for the whole chain: 16×8, 8×4, 4×2,
    // 2×1, 1×1, five levels.
    struct Case {
        int flags;
        const char* call;
        D3DPOOL pool;
        int levels;
    } cases[] = {
        {0, "CreateTexture(16, 8, 1, 0x0, 21, 1)", D3DPOOL_MANAGED, 1},
        {TEX_CONVERT, "CreateTexture(16, 8, 1, 0x0, 21, 3)", D3DPOOL_SCRATCH, 1},
        {TEX_MIPMAPS, "CreateTexture(16, 8, 0, 0x0, 21, 1)", D3DPOOL_MANAGED, 5},
        {TEX_DYNAMIC, "CreateTexture(16, 8, 1, 0x200, 21, 0)", D3DPOOL_DEFAULT, 1},
        // Dynamic wins over scratch.
        {TEX_DYNAMIC | TEX_CONVERT | TEX_MIPMAPS, "CreateTexture(16, 8, 0, 0x200, 21, 0)",
         D3DPOOL_DEFAULT, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The log is cleared for each case so creations holds only that case's call.
        s.device()->clearCalls();
        PlainTexture t(s.engine.get());
        // create returns the number of levels it made.
        EXPECT_EQ(t.create(16, 8, c.flags, "pic.bmp"), c.levels);
        EXPECT_THAT(creations(s.device()), ElementsAre(c.call));
        EXPECT_EQ(t.getPool(), c.pool);
        EXPECT_EQ(t.getLevels(), c.levels);
        EXPECT_EQ(t.getFlags(), c.flags);
        EXPECT_STREQ(t.getName().c_str(), "pic.bmp");
        EXPECT_EQ(t.getDepth(), 1);
        // With one device, the texture handed out for drawing is device 0's.
        EXPECT_EQ(t.getD3DTexture(), t.getFirstTexture());
        // Only the default pool hands out its surface.
        IDirect3DSurface9* surface = t.getSurface();
        // The reference getSurface returns is released at once.
        EXPECT_EQ(surface != nullptr, c.pool == D3DPOOL_DEFAULT);
        if (surface) surface->Release();
    }
    // The recording device counts API misuse across all five cases, and none is allowed.
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// A device whose texture creation fails outside the scratch pool (or always).
struct RefusingDevice : DrawSpy {
    explicit RefusingDevice(IDirect3DDevice9* inner) : DrawSpy(inner) {}
    HRESULT WINAPI CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) override {
        // Outside the scratch pool, or always once always is set, it answers out of video memory
        // with a null texture, which makes Texture fall back.
        if (always || pool != D3DPOOL_SCRATCH) {
            *texture = nullptr;
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        return DrawSpy::CreateTexture(w, h, levels, usage, format, pool, texture, shared);
    }
    bool always = false;
};

TEST(Texture, AFailedCreationIsRetriedOnceInTheScratchPool) {
    ReportCapture reports;
    g_assertLevel = 1;
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    RefusingDevice refusing(s.device());
    // Device 0 is swapped for the refusing wrapper, and it is restored at the end because refusing
    // lives on this test's stack.
    s.engine->devices[0] = &refusing;
    {
        PlainTexture t(s.engine.get());
        // 8 × 8 with mipmaps gives levels 8, 4, 2 and 1, so 4. The managed request fails and the
        // scratch retry works, which adds TEX_CONVERT to the flags and makes no report.
        EXPECT_EQ(t.create(8, 8, TEX_MIPMAPS, ""), 4);
        EXPECT_EQ(t.getPool(), D3DPOOL_SCRATCH);
        EXPECT_EQ(t.getFlags(), TEX_MIPMAPS | TEX_CONVERT);
        EXPECT_EQ(ReportCapture::count(), 0u);
    }
    {
        // The retry fails too: reported, no levels, and finishing does nothing.
        refusing.always = true;
        PlainTexture t(s.engine.get());
        // Both attempts fail, so create returns 0 levels, leaves no device texture and makes
        // exactly one report.
        EXPECT_EQ(t.create(8, 8, TEX_MIPMAPS, "big.jpg"), 0);
        EXPECT_EQ(t.getFirstTexture(), nullptr);
        EXPECT_EQ(ReportCapture::count(), 1u);
        // finish on a texture with nothing behind it leaves it empty.
        t.finish();
        EXPECT_EQ(t.getFirstTexture(), nullptr);
    }
    s.engine->devices[0] = s.device();
}

// An engine on an adapter whose texture formats are given.
struct FormatSetUp : EngineSetUp {
    // Sets the formats the fake adapter 0 offers for textures before build runs, so the engine
    // sees only these.
    explicit FormatSetUp(std::set<D3DFORMAT> formats) {
        d3d->adapters[0].formats[{0, D3DRTYPE_TEXTURE}] = formats;
    }
};

// The formats chosen for the requests of the flags and alpha modes, on an adapter with block
// compression (the usual result of a conversion) and on one without.
TEST(Texture, FormatChoiceByFlagsAndAlphaMode) {
    struct Case {
        int flags;
        int alphaMode;
        D3DFORMAT withDxt;
        D3DFORMAT withoutDxt;
    } cases[] = {
        // 4 alpha bits and no colour: an opacity map.
        {TEX_CONVERT | TEX_ALPHA_MAP, 0, D3DFMT_A8, D3DFMT_A8},
        {TEX_CONVERT | TEX_ALPHA_MAP | TEX_COLOR, 0, D3DFMT_DXT3, D3DFMT_A8R8G8B8},  // not DXT5
        {TEX_CONVERT | TEX_ALPHA_MAP | TEX_ALPHA_1BIT, 0, D3DFMT_DXT1, D3DFMT_A8},
        {TEX_CONVERT | TEX_ALPHA_MAP | TEX_ALPHA_1BIT | TEX_COLOR, 0, D3DFMT_DXT1, D3DFMT_A1R5G5B5},
        {TEX_CONVERT, 0, D3DFMT_DXT1, D3DFMT_A1R5G5B5},  // the picture's alpha: 1 bit
        {TEX_CONVERT, 1, D3DFMT_DXT1, D3DFMT_R5G6B5},    // opaque
        {TEX_MIPMAPS, 1, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8},  // no conversion
    };
    // The same cases run on an adapter offering DXT1/3/5 and on one with only the six uncompressed
    // formats, so each row shows the compressed choice and its fallback.
    for (bool dxt : {true, false}) {
        std::set<D3DFORMAT> formats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                       D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8};
        if (dxt) formats.insert({D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5});
        FormatSetUp s(formats);
        ASSERT_TRUE(s.build());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "flags " << c.flags << " dxt " << dxt);
            PlainTexture t(s.engine.get(), c.flags);
            // chooseFormat reads m_alphaMode, set directly here. Going by the rows, 0 takes the
            // picture's alpha and 1 is opaque.
            t.m_alphaMode = c.alphaMode;
            // No device texture is made; only the format and pool are decided.
            t.chooseFormat();
            EXPECT_EQ(t.getFormat(), dxt ? c.withDxt : c.withoutDxt) << t.getFormatName().c_str();
            EXPECT_EQ(t.getPool(), D3DPOOL_MANAGED);
        }
        // TEX_DYNAMIC with TEX_CONVERT still picks the default pool, as dynamic wins over scratch
        // at creation too.
        PlainTexture dynamic(s.engine.get(), TEX_DYNAMIC | TEX_CONVERT);
        dynamic.chooseFormat();
        EXPECT_EQ(dynamic.getPool(), D3DPOOL_DEFAULT);
    }
}

TEST(Texture, NoFormatIsCheckedAndTheConversionLogged) {
    ReportCapture reports;
    g_assertLevel = 3;
    // With errors collected, the failure's text can be read back through lastErrorText.
    g_collectErrors = true;
    LogCapture log;
    // An adapter that offers no texture format at all.
    FormatSetUp s({});
    ASSERT_TRUE(s.build());
    PlainTexture t(s.engine.get());
    // Creation itself works: TEX_CONVERT starts the texture in the scratch pool, and 4 × 4 without
    // mipmaps is one level.
    ASSERT_EQ(t.create(4, 4, TEX_CONVERT, ""), 1);
    // finish finds no format to convert into. It leaves the format unknown, records the error and
    // logs the failed creation with its source location.
    t.finish();
    EXPECT_EQ(t.getFormat(), D3DFMT_UNKNOWN);
    EXPECT_STREQ(lastErrorText().c_str(), "device does not support appropriate texture formats!");
    EXPECT_THAT(log.text(), HasSubstr("texture.cpp("));
    EXPECT_THAT(log.text(), HasSubstr("): error: d3dCreateTexture failed!\n"));
    // The scratch texture stays.
    ASSERT_NE(t.getFirstTexture(), nullptr);
    D3DSURFACE_DESC desc;
    t.getFirstTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_SCRATCH);
}

TEST(Texture, FinishFiltersThenConvertsEveryLevel) {
    FormatSetUp s({D3DFMT_X8R8G8B8});
    ASSERT_TRUE(s.build());
    PlainTexture t(s.engine.get());
    // Opaque, so a format without alpha such as X8R8G8B8 is enough.
    t.m_alphaMode = 1;
    // 4 × 2 with mipmaps gives 4×2, 2×1 and 1×1, three levels.
    ASSERT_EQ(t.create(4, 2, TEX_CONVERT | TEX_MIPMAPS, ""), 3);
    // Columns of 0x40 and 0xC0 red: level 1 averages them.
    fill(t, [](int x, int) { return (x % 2 ? 0xFFC00000u : 0xFF400000u); });
    s.device()->clearCalls();
    t.finish();
    // finish makes exactly one new texture with three levels and usage 0, in format 22 (the
    // X8R8G8B8 checked next) and the managed pool.
    EXPECT_THAT(creations(s.device()), ElementsAre("CreateTexture(4, 2, 3, 0x0, 22, 1)"));
    EXPECT_EQ(t.getFormat(), D3DFMT_X8R8G8B8);
    EXPECT_STREQ(t.getFormatName().c_str(), "X8R8G8B8");
    EXPECT_EQ(t.getPool(), D3DPOOL_MANAGED);
    IDirect3DTexture9* d3d = t.getFirstTexture();
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetLevelCount(), 3u);
    std::vector<DWORD> level1 = texels(d3d, 1);
    ASSERT_EQ(level1.size(), 2u);
    // The X byte is not defined, so only red, green and blue are compared.
    EXPECT_EQ(level1[0] & 0xFFFFFF, 0x800000u);
    EXPECT_EQ(level1[1] & 0xFFFFFF, 0x800000u);
    // Level 0 comes through unchanged: texel 1 lies in a 0xC0 column.
    EXPECT_EQ(texels(d3d, 0).at(1) & 0xFFFFFF, 0xC00000u);
    // The scratch source is released once the conversion is done.
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_SCRATCH), 0);
}

TEST(Texture, AlphaTextureFilterWeightsByTransparency) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    PlainTexture alpha(s.engine.get());
    PlainTexture t(s.engine.get());
    // Only the pointer being set matters here, since alpha itself is never created.
    t.m_alphaTexture = &alpha;
    // 2 × 2 with mipmaps gives two levels, and level 1 is a single texel.
    ASSERT_EQ(t.create(2, 2, TEX_MIPMAPS, ""), 2);
    // An opaque red texel (no weight) and three half-transparent green ones: green, with the
    // smallest alpha.
    fill(t, [](int x, int y) { return x == 0 && y == 0 ? 0xFFFF0000u : 0x8000FF00u; });
    t.finish();
    std::vector<DWORD> level1 = texels(t.getFirstTexture(), 1);
    ASSERT_EQ(level1.size(), 1u);
    // The expected texel is exactly the half-transparent green, so the opaque red added nothing
    // and alpha 0x80 was kept.
    EXPECT_EQ(level1[0], 0x8000FF00u);
}

TEST(Texture, NormalMaps) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    {
        // Flat grey: straight up everywhere.
        PlainTexture t(s.engine.get());
        // Without TEX_MIPMAPS there is one level, which finish turns from heights into normals.
        ASSERT_EQ(t.create(4, 4, TEX_NORMAL_MAP, ""), 1);
        fill(t, [](int, int) { return 0xFF808080u; });
        t.finish();
        // Red and green at 0x7F mean no slope in x or y, blue at 0xFF points straight up, and
        // alpha comes out 0.
        for (DWORD texel : texels(t.getFirstTexture(), 0)) EXPECT_EQ(texel, 0x007F7FFFu);
    }
    {
        // A 3 x 2 picture with one bright column at x = 0: its neighbours on both sides (x = 2
        // through the wrap) slope away from it.
        PlainTexture t(s.engine.get());
        ASSERT_EQ(t.create(3, 2, TEX_NORMAL_MAP, ""), 1);
        fill(t, [](int x, int) { return x == 0 ? 0xFFFFFFFFu : 0xFF000000u; });
        t.finish();
        std::vector<DWORD> n = texels(t.getFirstTexture(), 0);
        ASSERT_EQ(n.size(), 6u);
        for (int y = 0; y < 2; ++y) {
            // Index y*3+2 is x = 2, whose right neighbour through the wrap is the bright column.
            // Index y*3+1 is x = 1, whose left neighbour is that column. Red holds the slope along
            // x.
            DWORD left = n[y * 3 + 2] >> 16 & 0xFF, right = n[y * 3 + 1] >> 16 & 0xFF;
            EXPECT_LT(left, 127u);
            EXPECT_GT(right, 127u);
            EXPECT_EQ(left + right, 254u);  // mirror images
            // x = 0 has dark on both sides, so its slopes cancel to 127.
            EXPECT_EQ(n[y * 3] >> 16 & 0xFF, 127u);
            EXPECT_EQ(n[y * 3 + 1] >> 8 & 0xFF, 127u);  // no slope along y
        }
    }
}

// An animation of one value.
struct Constant : Value {
    explicit Constant(float v) : value(v) {}
    // The time is ignored, so every frame reads the same value.
    float evaluate(double) override { return value; }
    float value;
};

TEST(Texture, ACloneSharesTheAdjustmentsButNoDeviceTexture) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    PlainTexture* original = new PlainTexture(s.engine.get());
    ASSERT_EQ(original->create(8, 8, TEX_MIPMAPS, "wood.jpg"), 4);
    original->m_alphaMode = 1;
    original->m_frameRate = 30.0f;
    original->m_bumpScale = 2.5f;
    original->m_loaded = true;
    // setAnimator takes the heap-allocated Constant. Hue and gamma get animators, while contrast
    // is left without one.
    original->m_hue.setAnimator(new Constant(0.25f));
    original->m_gamma.setAnimator(new Constant(2.2f));
    // The original is deleted before any check, so everything the copy reads must still be valid
    // without it.
    Texture* copy = original->clone();
    delete original;
    EXPECT_STREQ(copy->getName().c_str(), "wood.jpg");
    EXPECT_EQ(copy->m_alphaMode, 1);
    EXPECT_EQ(copy->m_frameRate, 30.0f);
    EXPECT_EQ(copy->m_bumpScale, 2.5f);
    EXPECT_EQ(copy->getWidth(), 8);
    EXPECT_EQ(copy->getLevels(), 4);
    // m_loaded was set on the original, but the copy starts unloaded with no device texture. Name,
    // sizes, level count and adjustments come across.
    EXPECT_FALSE(copy->isLoaded());
    EXPECT_EQ(copy->getFirstTexture(), nullptr);
    EXPECT_EQ(copy->getD3DTexture(), nullptr);
    EXPECT_FLOAT_EQ(copy->m_hue.get(0.0), 0.25f);
    EXPECT_FLOAT_EQ(copy->m_gamma.get(0.0), 2.2f);
    // Contrast had no animator and reads 0.
    EXPECT_FLOAT_EQ(copy->m_contrast.get(0.0), 0.0f);
    delete copy;
    // Deleting the original released its managed texture, and the copy holds none.
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_MANAGED), 0);
}

TEST(Texture, NamesOfFormats) {
    // With a null engine, getFormatName still works, since it needs no device.
    PlainTexture t(nullptr);
    struct Case {
        D3DFORMAT format;
        const char* name;
    } cases[] = {{D3DFMT_A8R8G8B8, "A8R8G8B8"}, {D3DFMT_DXT1, "DXT1"},
                 {D3DFMT_G16R16F, "G16R16F"},   {(D3DFORMAT)12345, "unknown"}};
    for (const Case& c : cases) {
        t.m_format = c.format;
        EXPECT_STREQ(t.getFormatName().c_str(), c.name);
    }
}

TEST(Texture, TestPattern) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    PlainTexture t(s.engine.get());
    // fillTestPattern makes the texture itself. Level 0 is 128 × 8 = 1024 texels, and texel i
    // holds i × i, so index 127 holds 16129.
    t.fillTestPattern();
    std::vector<DWORD> level0 = texels(t.getFirstTexture(), 0);
    ASSERT_EQ(level0.size(), 128u * 8u);
    for (DWORD i : {0u, 5u, 127u, 128u, 1023u}) EXPECT_EQ(level0[i], i * i);
}

TEST(Texture, EveryLevelIsCopiedToTheOtherDevices) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    // A second recording device in slot 1, with numDevices 2, is treated as another device that
    // needs its own copy.
    trv::RecordingDevice* second = trv::createRecordingDevice(nullptr);
    s.engine->devices.set(1, second);
    s.engine->numDevices = 2;
    {
        // DXT1 blocks, 8 x 8 with 4 levels: 2, 1, 1 and 1 rows of blocks.
        PlainTexture t(s.engine.get());
        // Setting m_format before create makes the texture DXT1.
        t.m_format = D3DFMT_DXT1;
        ASSERT_EQ(t.create(8, 8, TEX_MIPMAPS, ""), 4);
        IDirect3DTexture9* first = t.getFirstTexture();
        std::vector<std::vector<unsigned char>> written;
        for (UINT level = 0; level < 4; ++level) {
            D3DSURFACE_DESC desc;
            D3DLOCKED_RECT lock;
            first->GetLevelDesc(level, &desc);
            ASSERT_EQ(first->LockRect(level, &lock, nullptr, 0), D3D_OK);
            // DXT1 data is locked in rows of 4 × 4 blocks. levelRows and levelRowBytes give a
            // level's block rows and bytes per row, and Pitch gives the step between rows.
            int rows = levelRows(D3DFMT_DXT1, (int)desc.Height);
            int bytes = levelRowBytes(D3DFMT_DXT1, (int)desc.Width);
            std::vector<unsigned char> all;
            for (int r = 0; r < rows; ++r)
                for (int b = 0; b < bytes; ++b) {
                    // Each byte depends on its level, row and place in the row, so a level or row
                    // copied to the wrong place compares unequal.
                    unsigned char v = (unsigned char)(level * 64 + r * 16 + b);
                    ((unsigned char*)lock.pBits)[r * lock.Pitch + b] = v;
                    all.push_back(v);
                }
            first->UnlockRect(level);
            written.push_back(all);
        }
        // Copies each level of device 0's texture into a new texture on every other device.
        t.copyToOtherDevices();
        ASSERT_EQ(t.m_textures.getSize(), 2);
        IDirect3DTexture9* copy = t.m_textures[1];
        ASSERT_NE(copy, nullptr);
        // m_baseTextures holds the same pointer for device 1.
        EXPECT_EQ(t.m_baseTextures[1], copy);
        ASSERT_EQ(copy->GetLevelCount(), 4u);
        for (UINT level = 0; level < 4; ++level) {
            D3DSURFACE_DESC desc;
            D3DLOCKED_RECT lock;
            copy->GetLevelDesc(level, &desc);
            EXPECT_EQ(desc.Format, D3DFMT_DXT1);
            ASSERT_EQ(copy->LockRect(level, &lock, nullptr, D3DLOCK_READONLY), D3D_OK);
            int rows = levelRows(D3DFMT_DXT1, (int)desc.Height);
            int bytes = levelRowBytes(D3DFMT_DXT1, (int)desc.Width);
            std::vector<unsigned char> all;
            for (int r = 0; r < rows; ++r)
                for (int b = 0; b < bytes; ++b)
                    all.push_back(((const unsigned char*)lock.pBits)[r * lock.Pitch + b]);
            copy->UnlockRect(level);
            EXPECT_EQ(all, written[level]) << "level " << level;
        }
        // The current device's texture is handed out.
        s.engine->currentDevice = 1;
        EXPECT_EQ(t.getTexture(0.0), copy);
        s.engine->currentDevice = 0;
        t.preload();
    }
    // Leaving the scope destroyed t, which also released the copy on the second device.
    EXPECT_EQ(second->liveResources(D3DPOOL_MANAGED), 0);
    // The engine goes back to one device before the second device's last reference is dropped.
    s.engine->numDevices = 1;
    s.engine->devices.setSize(1);
    second->Release();
}

// A dynamic picture over a device loss: released with the loss, Reset succeeds, and the
// texture is made again with the same pixels.
void lossKeepsPixels(Engine& e, Dx& dx, IDirect3DDevice9* device) {
    PlainTexture t(&e);
    t.m_alphaMode = 1;
    // 8 × 4, dynamic and mipmapped: the default pool, with 8×4, 4×2, 2×1 and 1×1, four levels.
    ASSERT_EQ(t.create(8, 4, TEX_DYNAMIC | TEX_MIPMAPS, "bg.jpg"), 4);
    // Red grows by 30 per column and green by 60 per row, so the texels of level 0 all differ.
    fill(t, [](int x, int y) { return 0xFF000000u | (DWORD)(x * 30) << 16 | (DWORD)(y * 60) << 8; });
    t.finish();
    std::vector<std::vector<DWORD>> before;
    // Every level is read before the loss so each can be compared after the texture is made again.
    for (UINT level = 0; level < 4; ++level) before.push_back(texels(t.getFirstTexture(), level));
    ASSERT_EQ(before[0].size(), 32u);

    trv::loseDevice(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // onDeviceLost must release the default-pool texture before Reset.
    t.onDeviceLost();
    EXPECT_EQ(t.getFirstTexture(), nullptr);
    // In D3D9, Reset fails while default-pool resources remain, so the depth surfaces are released
    // before it and made again after.
    e.releaseDepthSurfaces();
    ASSERT_EQ(dx.reset(), D3D_OK);
    e.createDepthSurfaces();
    // onDeviceReset makes the texture again, with the same pixels in each of its four levels.
    t.onDeviceReset();
    ASSERT_NE(t.getFirstTexture(), nullptr);
    EXPECT_EQ(t.getD3DTexture(), t.getFirstTexture());
    for (UINT level = 0; level < 4; ++level)
        EXPECT_EQ(texels(t.getFirstTexture(), level), before[level]) << "level " << level;
    // Back in the default pool, so a surface is handed out again.
    IDirect3DSurface9* surface = t.getSurface();
    EXPECT_NE(surface, nullptr);
    if (surface) surface->Release();
}

TEST(Texture, DeviceLossOnTheRecordingDevice) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    lossKeepsPixels(*s.engine, *s.dx, s.device());
    // violation(0) is only streamed into the message when the check fails.
    EXPECT_EQ(s.device()->violationCount(), 0u) << s.device()->violation(0);
}

TEST(Texture, DeviceLossOnTheGLDevice) {
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    // The same sequence on the GL-backed device, using the engine's own device.
    lossKeepsPixels(*gl.engine, *gl.dx, gl.engine->d3ddevice);
}

}  // namespace
