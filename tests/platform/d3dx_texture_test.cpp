// D3DX's texture functions: DDS headers, format conversion, scaling filters, DXT, texture
// creation from a file, on the recording device (every pool) and the GL device (default pool).
#include <crtdbg.h>
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gl_device_fixture.h"
#include "trv/d3d9test.h"
#include "trv/d3dx.h"

namespace {

// ---- DDS files built here ------------------------------------------------------------------

struct Dds {
    unsigned width = 4, height = 4, depth = 0, levels = 1;
    unsigned pfFlags = 0x41, fourCC = 0, bits = 32;  // RGB with alpha pixels
    unsigned masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    unsigned caps2 = 0, headerSize = 124, pfSize = 32, flags = 0x1007;
    int extraBytes = 0;  // data beyond (or, negative, short of) what the levels need
    unsigned bytesPerPixel = 4, blockBytes = 0;
};

void put32(std::vector<unsigned char>* v, size_t at, unsigned x) {
    for (int i = 0; i < 4; ++i) (*v)[at + i] = (unsigned char)(x >> (8 * i));
}

size_t levelBytes(const Dds& d, unsigned level) {
    unsigned w = d.width >> level ? d.width >> level : 1, h = d.height >> level ? d.height >> level : 1;
    if (d.blockBytes) return (size_t)((w + 3) / 4) * ((h + 3) / 4) * d.blockBytes;
    return (size_t)w * h * d.bytesPerPixel;
}

std::vector<unsigned char> build(const Dds& d, const std::vector<unsigned char>& pixels = {}) {
    size_t data = 0;
    for (unsigned l = 0; l < d.levels && l < 16; ++l) data += levelBytes(d, l);
    if (d.caps2 & 0x200) data *= 6;
    std::vector<unsigned char> f(128 + data + d.extraBytes, 0);
    memcpy(f.data(), "DDS ", 4);
    put32(&f, 4, d.headerSize);
    put32(&f, 8, d.flags | (d.levels > 1 ? 0x20000 : 0) | (d.depth ? 0x800000 : 0));
    put32(&f, 12, d.height);
    put32(&f, 16, d.width);
    put32(&f, 24, d.depth);
    put32(&f, 28, d.levels);
    put32(&f, 76, d.pfSize);
    put32(&f, 80, d.pfFlags);
    put32(&f, 84, d.fourCC);
    put32(&f, 88, d.bits);
    for (int i = 0; i < 4; ++i) put32(&f, 92 + 4 * i, d.masks[i]);
    put32(&f, 112, d.caps2);
    for (size_t i = 0; i < pixels.size() && 128 + i < f.size(); ++i) f[128 + i] = pixels[i];
    return f;
}

Dds dxt(unsigned fourCC, unsigned blockBytes) {
    Dds d;
    d.pfFlags = 0x4;
    d.fourCC = fourCC;
    d.blockBytes = blockBytes;
    return d;
}

Dds masked(unsigned flags, unsigned bits, unsigned r, unsigned g, unsigned b, unsigned a) {
    Dds d;
    d.pfFlags = flags;
    d.bits = bits;
    d.masks[0] = r;
    d.masks[1] = g;
    d.masks[2] = b;
    d.masks[3] = a;
    d.bytesPerPixel = bits / 8;
    return d;
}

// Runs f with stderr captured and returns what it wrote.
template <class F>
std::string stderrOf(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// ---- recording device helpers --------------------------------------------------------------

struct Recording {
    Recording() : device(trv::createRecordingDevice(nullptr)) {}
    ~Recording() { device->Release(); }
    trv::RecordingDevice* device;
};

// A surface of a scratch texture holding the given A8R8G8B8 pixels converted to `format`.
struct TestSurface {
    IDirect3DTexture9* texture = nullptr;
    IDirect3DSurface9* surface = nullptr;
    TestSurface(IDirect3DDevice9* device, unsigned w, unsigned h, D3DFORMAT format, D3DPOOL pool = D3DPOOL_SCRATCH,
                DWORD usage = 0) {
        EXPECT_EQ(device->CreateTexture(w, h, 1, usage, format, pool, &texture, nullptr), D3D_OK);
        if (texture) texture->GetSurfaceLevel(0, &surface);
    }
    ~TestSurface() {
        if (surface) surface->Release();
        if (texture) texture->Release();
    }
};

void fill(IDirect3DSurface9* s, const std::vector<DWORD>& argb, unsigned w) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    for (size_t i = 0; i < argb.size(); ++i)
        memcpy((unsigned char*)lr.pBits + (i / w) * lr.Pitch + (i % w) * 4, &argb[i], 4);
    s->UnlockRect();
}

std::vector<DWORD> read(IDirect3DSurface9* s, unsigned w, unsigned h) {
    std::vector<DWORD> out(w * h);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (size_t i = 0; i < out.size(); ++i)
        memcpy(&out[i], (unsigned char*)lr.pBits + (i / w) * lr.Pitch + (i % w) * 4, 4);
    s->UnlockRect();
    return out;
}

int channel(DWORD c, int k) { return (int)((c >> (8 * k)) & 0xFF); }

// ---- image information ---------------------------------------------------------------------

TEST(D3DXTexture, ImageInfoMapsFourCCAndMasksToFormats) {
    struct Case {
        Dds dds;
        D3DFORMAT format;
    } cases[] = {
        {dxt(MAKEFOURCC('D', 'X', 'T', '1'), 8), D3DFMT_DXT1},
        {dxt(MAKEFOURCC('D', 'X', 'T', '3'), 16), D3DFMT_DXT3},
        {dxt(MAKEFOURCC('D', 'X', 'T', '5'), 16), D3DFMT_DXT5},
        {masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), D3DFMT_A8R8G8B8},
        {masked(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0), D3DFMT_X8R8G8B8},
        {masked(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), D3DFMT_R8G8B8},
        {masked(0x40, 16, 0xF800, 0x7E0, 0x1F, 0), D3DFMT_R5G6B5},
        {masked(0x40, 16, 0x7C00, 0x3E0, 0x1F, 0), D3DFMT_X1R5G5B5},
        {masked(0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000), D3DFMT_A1R5G5B5},
        {masked(0x41, 16, 0xF00, 0xF0, 0xF, 0xF000), D3DFMT_A4R4G4B4},
        {masked(0x2, 8, 0, 0, 0, 0xFF), D3DFMT_A8},
        {masked(0x20000, 8, 0xFF, 0, 0, 0), D3DFMT_L8},
        {masked(0x20001, 16, 0xFF, 0, 0, 0xFF00), D3DFMT_A8L8},
    };
    for (const Case& c : cases) {
        Dds d = c.dds;
        d.levels = 3;
        std::vector<unsigned char> f = build(d);
        D3DXIMAGE_INFO info = {};
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(f.data(), (UINT)f.size(), &info), D3D_OK) << c.format;
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.Width, 4u);
        EXPECT_EQ(info.Height, 4u);
        EXPECT_EQ(info.MipLevels, 3u);
        EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
        EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    }
    Dds cube;
    cube.caps2 = 0x200 | 0xFC00;
    std::vector<unsigned char> f = build(cube);
    D3DXIMAGE_INFO info = {};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(f.data(), (UINT)f.size(), &info), D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(nullptr, 10, &info), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(f.data(), 0, &info), D3DERR_INVALIDCALL);
}

TEST(D3DXTexture, MalformedFilesAreRefusedWithTheirReason) {
    struct Case {
        const char* reason;
        Dds dds;
        void (*change)(Dds*, std::vector<unsigned char>*);
    } cases[] = {
        {"not a DDS file", Dds(), [](Dds*, std::vector<unsigned char>* f) { memcpy(f->data(), "BM\0\0", 4); }},
        {"header cut short", Dds(), [](Dds*, std::vector<unsigned char>* f) { f->resize(100); }},
        {"header size is not 124", [] { Dds d; d.headerSize = 120; return d; }(), nullptr},
        {"pixel format size is not 32", [] { Dds d; d.pfSize = 24; return d; }(), nullptr},
        {"width or height outside", [] { Dds d; d.width = 0; return d; }(), nullptr},
        {"width or height outside", [] { Dds d; d.height = 16385; d.extraBytes = -64; return d; }(), nullptr},
        {"level count beyond the full chain", [] { Dds d; d.levels = 4; return d; }(), nullptr},
        {"pixel data shorter than its levels", [] { Dds d; d.levels = 3; d.extraBytes = -1; return d; }(), nullptr},
        {"pixel data shorter than its levels", [] { Dds d; d.width = d.height = 16384; d.extraBytes = -(int)(16384u * 16384u * 4u) + 16; return d; }(), nullptr},
        {"DX10 header not supported", dxt(MAKEFOURCC('D', 'X', '1', '0'), 16), nullptr},
        {"FourCC format not supported", dxt(MAKEFOURCC('A', 'T', 'I', '2'), 16), nullptr},
        {"masks match no format", masked(0x40, 32, 0xFF, 0xFF0000, 0xFF00, 0), nullptr},
        {"neither FourCC nor masks", masked(0, 32, 0, 0, 0, 0), nullptr},
        {"cube map without all six faces", [] { Dds d; d.caps2 = 0x200 | 0x400; return d; }(), nullptr},
        {"volume depth outside", [] { Dds d; d.caps2 = 0x200000; d.depth = 0; return d; }(), nullptr},
    };
    for (const Case& c : cases) {
        Dds d = c.dds;
        std::vector<unsigned char> f = build(d);
        if (c.change) c.change(&d, &f);
        D3DXIMAGE_INFO info;
        HRESULT hr = D3D_OK;
        std::string err = stderrOf([&] { hr = D3DXGetImageInfoFromFileInMemory(f.data(), (UINT)f.size(), &info); });
        EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << c.reason;
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.reason << " / " << err;
        // The caller learns the same line, without the "D3DX: " of standard error.
        EXPECT_EQ("D3DX: " + std::string(trv::lastD3DXWarning()) + "\n", err);
    }
    // An empty file is an invalid call, with its reason; clearing forgets it.
    stderrOf([] { EXPECT_EQ(D3DXGetImageInfoFromFileInMemory("", 0, nullptr), D3DERR_INVALIDCALL); });
    EXPECT_STREQ(trv::lastD3DXWarning(), "D3DXGetImageInfoFromFileInMemory: the file is empty (0 bytes)");
    trv::clearD3DXWarning();
    EXPECT_STREQ(trv::lastD3DXWarning(), "");
}

TEST(D3DXTexture, TextureCreationRefusesCubeAndVolumeFiles) {
    Recording r;
    Dds cube;
    cube.caps2 = 0x200 | 0xFC00;
    Dds volume;
    volume.caps2 = 0x200000;
    volume.depth = 1;
    for (const Dds& d : {cube, volume}) {
        std::vector<unsigned char> f = build(d);
        IDirect3DTexture9* t = (IDirect3DTexture9*)1;
        HRESULT hr = D3D_OK;
        std::string err = stderrOf([&] {
            hr = D3DXCreateTextureFromFileInMemoryEx(r.device, f.data(), (UINT)f.size(), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                     D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                     &t);
        });
        EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
        EXPECT_NE(err.find("makes no 2-D texture"), std::string::npos) << err;
        EXPECT_EQ(t, nullptr);
    }
    EXPECT_EQ(r.device->liveResources(D3DPOOL_MANAGED), 0);
}

// ---- conversion ----------------------------------------------------------------------------

TEST(D3DXTexture, EveryFormatRoundTripsWithinItsPrecision) {
    Recording r;
    const unsigned W = 8, H = 4;
    std::vector<DWORD> src(W * H);
    for (unsigned i = 0; i < W * H; ++i) src[i] = (i * 0x3F1D57A9u) ^ (i << 5);
    struct Case {
        D3DFORMAT format;
        int bits[4];  // B, G, R, A kept (0: dropped, the value read back then fixed)
        bool grey;
    } cases[] = {
        {D3DFMT_A8R8G8B8, {8, 8, 8, 8}, false},    {D3DFMT_X8R8G8B8, {8, 8, 8, 0}, false},
        {D3DFMT_R8G8B8, {8, 8, 8, 0}, false},      {D3DFMT_R5G6B5, {5, 6, 5, 0}, false},
        {D3DFMT_X1R5G5B5, {5, 5, 5, 0}, false},    {D3DFMT_A1R5G5B5, {5, 5, 5, 1}, false},
        {D3DFMT_A4R4G4B4, {4, 4, 4, 4}, false},    {D3DFMT_X4R4G4B4, {4, 4, 4, 0}, false},
        {D3DFMT_R3G3B2, {2, 3, 3, 0}, false},      {D3DFMT_A2R10G10B10, {10, 10, 10, 2}, false},
        {D3DFMT_A2B10G10R10, {10, 10, 10, 2}, false}, {D3DFMT_A8B8G8R8, {8, 8, 8, 8}, false},
        {D3DFMT_A16B16G16R16, {16, 16, 16, 16}, false}, {D3DFMT_A8, {0, 0, 0, 8}, false},
        {D3DFMT_L8, {8, 8, 8, 0}, true},           {D3DFMT_A8L8, {8, 8, 8, 8}, true},
    };
    for (const Case& c : cases) {
        TestSurface a(r.device, W, H, D3DFMT_A8R8G8B8), mid(r.device, W, H, c.format), b(r.device, W, H, D3DFMT_A8R8G8B8);
        fill(a.surface, src, W);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(mid.surface, nullptr, nullptr, a.surface, nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0), D3D_OK) << c.format;
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(b.surface, nullptr, nullptr, mid.surface, nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0), D3D_OK);
        std::vector<DWORD> back = read(b.surface, W, H);
        for (unsigned i = 0; i < W * H; ++i) {
            int grey = (int)lround(0.299 * channel(src[i], 2) + 0.587 * channel(src[i], 1) + 0.114 * channel(src[i], 0));
            for (int k = 0; k < 4; ++k) {
                int want = c.grey && k < 3 ? grey : channel(src[i], k);
                if (!c.bits[k]) want = (k == 3 || c.format == D3DFMT_A8) ? (k == 3 ? 255 : 0) : want;
                // Half a step of the kept bits (rounded up), one for 8 bits and more.
                int tolerance = c.bits[k] >= 8 ? 1 : (c.bits[k] ? (int)ceil(127.5 / ((1 << c.bits[k]) - 1)) : 0);
                EXPECT_LE(abs(channel(back[i], k) - want), tolerance)
                    << "format " << c.format << " pixel " << i << " channel " << k;
            }
        }
    }
    EXPECT_EQ(r.device->violationCount(), 0u);
}

// One row of L8 values scaled into another L8 row by a filter.
std::vector<int> scaleRow(const std::vector<int>& values, unsigned to, DWORD filter) {
    Recording r;
    unsigned n = (unsigned)values.size();
    TestSurface a(r.device, n, 1, D3DFMT_L8), b(r.device, to, 1, D3DFMT_L8);
    D3DLOCKED_RECT lr;
    a.surface->LockRect(&lr, nullptr, 0);
    for (unsigned i = 0; i < n; ++i) ((unsigned char*)lr.pBits)[i] = (unsigned char)values[i];
    a.surface->UnlockRect();
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(b.surface, nullptr, nullptr, a.surface, nullptr, nullptr, filter, 0), D3D_OK);
    std::vector<int> out(to);
    b.surface->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    for (unsigned i = 0; i < to; ++i) out[i] = ((unsigned char*)lr.pBits)[i];
    b.surface->UnlockRect();
    return out;
}

TEST(D3DXTexture, FiltersWeighTheKnownPixels) {
    std::vector<int> v = {0, 40, 80, 200, 120, 16, 255, 1};
    // Box halving: the mean of each pair.
    EXPECT_EQ(scaleRow(v, 4, D3DX_FILTER_BOX), (std::vector<int>{20, 140, 68, 128}));
    // Triangle halving: 1/8, 3/8, 3/8, 1/8 around each pair, the edges repeated.
    std::vector<int> tri(4);
    for (int i = 0; i < 4; ++i) {
        auto at = [&](int j) { return v[j < 0 ? 0 : (j > 7 ? 7 : j)]; };
        tri[i] = (int)lround((at(2 * i - 1) + 3.0 * at(2 * i) + 3.0 * at(2 * i + 1) + at(2 * i + 2)) / 8);
    }
    EXPECT_EQ(scaleRow(v, 4, D3DX_FILTER_TRIANGLE), tri);
    // Point doubling repeats, linear doubling mixes 3:1 and 1:3 between neighbours.
    std::vector<int> two = {40, 200};
    EXPECT_EQ(scaleRow(two, 4, D3DX_FILTER_POINT), (std::vector<int>{40, 40, 200, 200}));
    EXPECT_EQ(scaleRow(two, 4, D3DX_FILTER_LINEAR), (std::vector<int>{40, 80, 160, 200}));
    // Point halving keeps every second pixel.
    EXPECT_EQ(scaleRow(v, 4, D3DX_FILTER_POINT), (std::vector<int>{40, 200, 16, 1}));
}

TEST(D3DXTexture, DitherSpreadsAValueBetweenTwoLevels) {
    Recording r;
    // 0x88 lies between the 4-bit levels 0x88 (8) and 0x99 (9)... take 0x90: 8.47 steps.
    std::vector<DWORD> src(16, 0xFF909090);
    TestSurface a(r.device, 4, 4, D3DFMT_A8R8G8B8), plain(r.device, 4, 4, D3DFMT_A4R4G4B4),
        dithered(r.device, 4, 4, D3DFMT_A4R4G4B4);
    fill(a.surface, src, 4);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(plain.surface, nullptr, nullptr, a.surface, nullptr, nullptr,
                                         D3DX_FILTER_POINT, 0), D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(dithered.surface, nullptr, nullptr, a.surface, nullptr, nullptr,
                                         D3DX_FILTER_POINT | D3DX_FILTER_DITHER, 0), D3D_OK);
    auto levels = [](IDirect3DSurface9* s) {
        std::vector<int> red;
        D3DLOCKED_RECT lr;
        s->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) red.push_back((((WORD*)((char*)lr.pBits + y * lr.Pitch))[x] >> 8) & 0xF);
        s->UnlockRect();
        return red;
    };
    std::vector<int> p = levels(plain.surface), d = levels(dithered.surface);
    double want = 0x90 / 255.0 * 15, mean = 0;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(p[i], 8);
        EXPECT_TRUE(d[i] == 8 || d[i] == 9);
        mean += d[i] / 16.0;
    }
    EXPECT_NEAR(mean, want, 1.0 / 16);
}

TEST(D3DXTexture, ColorKeyMakesMatchesTransparentBlackAndRectanglesScale) {
    Recording r;
    std::vector<DWORD> src = {0xFFFF00FF, 0xFF102030, 0xFFFF00FF, 0xFF405060};
    TestSurface a(r.device, 2, 2, D3DFMT_A8R8G8B8), b(r.device, 4, 4, D3DFMT_A8R8G8B8);
    fill(a.surface, src, 2);
    fill(b.surface, std::vector<DWORD>(16, 0x11111111), 4);
    RECT from = {1, 0, 2, 2}, to = {2, 1, 4, 3};
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(b.surface, nullptr, &to, a.surface, nullptr, &from, D3DX_FILTER_POINT,
                                         0xFFFF00FF), D3D_OK);
    std::vector<DWORD> out = read(b.surface, 4, 4);
    EXPECT_EQ(out[0], 0x11111111u);
    EXPECT_EQ(out[4 + 2], 0xFF102030u);
    EXPECT_EQ(out[4 + 3], 0xFF102030u);
    EXPECT_EQ(out[8 + 2], 0xFF405060u);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(b.surface, nullptr, nullptr, a.surface, nullptr, nullptr, D3DX_FILTER_POINT,
                                         0xFFFF00FF), D3D_OK);
    out = read(b.surface, 4, 4);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[2], 0xFF102030u);
    // Bad rectangles and filters.
    RECT outside = {0, 0, 5, 1};
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(b.surface, nullptr, &outside, a.surface, nullptr, nullptr, D3DX_DEFAULT, 0),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(b.surface, nullptr, nullptr, a.surface, nullptr, nullptr, 6, 0),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(nullptr, nullptr, nullptr, a.surface, nullptr, nullptr, D3DX_DEFAULT, 0),
              D3DERR_INVALIDCALL);
}

TEST(D3DXTexture, DxtRoundTripsWithinTolerance) {
    Recording r;
    const unsigned W = 16, H = 8;
    for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
        std::vector<DWORD> src(W * H);
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x)
                src[y * W + x] = (DWORD)(x * 16) << 24 | (DWORD)(x * 16) << 16 | (DWORD)(y * 32) << 8 | 0x40;
        TestSurface a(r.device, W, H, D3DFMT_A8R8G8B8), mid(r.device, W, H, f), b(r.device, W, H, D3DFMT_A8R8G8B8);
        // DXT1's alpha is one bit: pixels below half opacity would become transparent black.
        if (f == D3DFMT_DXT1)
            for (DWORD& c : src) c |= 0xFF000000;
        fill(a.surface, src, W);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(mid.surface, nullptr, nullptr, a.surface, nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0), D3D_OK);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(b.surface, nullptr, nullptr, mid.surface, nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0), D3D_OK);
        std::vector<DWORD> back = read(b.surface, W, H);
        int worst = 0, worstAlpha = 0;
        for (unsigned i = 0; i < W * H; ++i) {
            for (int k = 0; k < 3; ++k) worst = std::max(worst, abs(channel(back[i], k) - channel(src[i], k)));
            worstAlpha = std::max(worstAlpha, abs(channel(back[i], 3) - channel(src[i], 3)));
        }
        // Four colours on a line per 4 x 4 block; this ramp runs along both axes.
        EXPECT_LE(worst, 32) << f;
        if (f == D3DFMT_DXT1) {
            for (DWORD c : back) EXPECT_EQ(channel(c, 3), 255);
        } else {
            EXPECT_LE(worstAlpha, f == D3DFMT_DXT3 ? 8 : 4) << f;
        }
    }
}

// Between DXT blocks and the 8-bit formats at the same size, the blocks are converted directly;
// the result must be the general road's (forced here by a colour key no pixel matches), for
// whole surfaces and for rectangles off the block grid.
TEST(D3DXTexture, DirectDxtConversionMatchesTheGeneralOne) {
    Recording r;
    const unsigned W = 16, H = 8;
    const D3DCOLOR NO_MATCH = 0x01020304;
    std::vector<DWORD> src(W * H);
    for (unsigned i = 0; i < W * H; ++i) src[i] = (DWORD)(i * 2654435761u) | 0x80000000;
    auto bytesOf = [](IDirect3DSurface9* s) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        size_t rows = d.Format == D3DFMT_A8R8G8B8 || d.Format == D3DFMT_X8R8G8B8 ? d.Height : (d.Height + 3) / 4;
        std::vector<unsigned char> out((const unsigned char*)lr.pBits, (const unsigned char*)lr.pBits + rows * lr.Pitch);
        s->UnlockRect();
        return out;
    };
    struct Case {
        D3DFORMAT from, to;
        RECT source;
        unsigned w, h;  // the destination, written whole
    };
    const Case CASES[] = {
        {D3DFMT_DXT1, D3DFMT_A8R8G8B8, {0, 0, 16, 8}, 16, 8},  {D3DFMT_DXT3, D3DFMT_X8R8G8B8, {0, 0, 16, 8}, 16, 8},
        {D3DFMT_DXT5, D3DFMT_A8R8G8B8, {1, 2, 14, 7}, 13, 5},  {D3DFMT_DXT1, D3DFMT_X8R8G8B8, {3, 1, 6, 8}, 3, 7},
        {D3DFMT_A8R8G8B8, D3DFMT_DXT1, {0, 0, 16, 8}, 16, 8},  {D3DFMT_A8R8G8B8, D3DFMT_DXT5, {2, 1, 14, 7}, 12, 6},
        {D3DFMT_X8R8G8B8, D3DFMT_DXT3, {1, 1, 6, 4}, 5, 3},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " from " << c.source.left << ","
                                        << c.source.top);
        TestSurface argb(r.device, W, H, D3DFMT_A8R8G8B8), from(r.device, W, H, c.from);
        fill(argb.surface, src, W);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(from.surface, nullptr, nullptr, argb.surface, nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0), D3D_OK);
        TestSurface direct(r.device, c.w, c.h, c.to), general(r.device, c.w, c.h, c.to);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(direct.surface, nullptr, nullptr, from.surface, nullptr, &c.source,
                                             D3DX_FILTER_NONE, 0), D3D_OK);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(general.surface, nullptr, nullptr, from.surface, nullptr, &c.source,
                                             D3DX_FILTER_NONE, NO_MATCH), D3D_OK);
        EXPECT_EQ(bytesOf(direct.surface), bytesOf(general.surface));
    }
}

// ---- texture creation ----------------------------------------------------------------------

// An 8 x 8 A8R8G8B8 file of two levels: level 0 a ramp, level 1 solid 0xFF204080.
std::vector<unsigned char> twoLevelFile() {
    Dds d;
    d.width = d.height = 8;
    d.levels = 2;
    std::vector<unsigned char> px;
    for (int i = 0; i < 64; ++i) {
        DWORD c = 0xFF000000 | (DWORD)(i * 4) << 16 | (DWORD)(i * 2) << 8 | (DWORD)i;
        for (int b = 0; b < 4; ++b) px.push_back((unsigned char)(c >> (8 * b)));
    }
    for (int i = 0; i < 16; ++i) {
        DWORD c = i < 8 ? 0xFF204080 : 0xFF402010;
        for (int b = 0; b < 4; ++b) px.push_back((unsigned char)(c >> (8 * b)));
    }
    return build(d, px);
}

TEST(D3DXTexture, CreationKeepsTheFilesLevelsAndMakesTheRest) {
    Recording r;
    std::vector<unsigned char> f = twoLevelFile();
    for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_SYSTEMMEM, D3DPOOL_SCRATCH, D3DPOOL_DEFAULT}) {
        IDirect3DTexture9* t = nullptr;
        D3DXIMAGE_INFO info = {};
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, f.data(), (UINT)f.size(), D3DX_DEFAULT, 0, 0, 0,
                                                      D3DFMT_UNKNOWN, pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                                      nullptr, &t), D3D_OK);
        EXPECT_EQ(info.MipLevels, 2u);
        EXPECT_EQ(t->GetLevelCount(), 4u);
        D3DSURFACE_DESC d;
        t->GetLevelDesc(0, &d);
        EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(d.Width, 8u);
        if (pool != D3DPOOL_DEFAULT) {
            D3DLOCKED_RECT lr;
            ASSERT_EQ(t->LockRect(1, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            EXPECT_EQ(((DWORD*)lr.pBits)[0], 0xFF204080u);  // the file's level, not a made one
            EXPECT_EQ(((DWORD*)((char*)lr.pBits + 3 * lr.Pitch))[3], 0xFF402010u);
            t->UnlockRect(1);
            ASSERT_EQ(t->LockRect(2, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            EXPECT_EQ(((DWORD*)lr.pBits)[0], 0xFF204080u);  // box of the top two rows of level 1
            EXPECT_EQ(((DWORD*)((char*)lr.pBits + lr.Pitch))[0], 0xFF402010u);
            t->UnlockRect(2);
            ASSERT_EQ(t->LockRect(3, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            EXPECT_EQ(((DWORD*)lr.pBits)[0], 0xFF303048u);
            t->UnlockRect(3);
        }
        t->Release();
    }
    EXPECT_GT(r.device->countCalls("UpdateSurface"), 0u);  // the default pool is filled through the device
    EXPECT_EQ(r.device->violationCount(), 0u);
}

TEST(D3DXTexture, CreationResizesConvertsAndReplacesMissingFormats) {
    Recording r;
    std::vector<unsigned char> f = twoLevelFile();
    IDirect3DTexture9* t = nullptr;
    // A new size: level 0 from the file's level 0 by the filter, the rest made from it.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, f.data(), (UINT)f.size(), 4, 2, 2, 0, D3DFMT_R5G6B5,
                                                  D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_BOX, 0, nullptr,
                                                  nullptr, &t), D3D_OK);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, 4u);
    EXPECT_EQ(d.Height, 2u);
    EXPECT_EQ(d.Format, D3DFMT_R5G6B5);
    EXPECT_EQ(t->GetLevelCount(), 2u);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Point sampling picks pixel (1, 2) of the ramp: index 17 -> R 68, G 34, B 17.
    WORD p = ((WORD*)lr.pBits)[0];
    EXPECT_EQ(p, (WORD)((68 * 31 / 255 + 0) << 11 | (int)lround(34 * 63 / 255.0) << 5 | (int)lround(17 * 31 / 255.0)));
    t->UnlockRect(0);
    t->Release();
    // A format the device lacks: the nearest it has.
    Dds a8r3g3b2 = masked(0x41, 16, 0xE0, 0x1C, 0x3, 0xFF00);
    std::vector<unsigned char> g = build(a8r3g3b2);
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, g.data(), (UINT)g.size(), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                  &t), D3D_OK);
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(t->GetLevelCount(), 1u);
    t->Release();
    // Entry checks.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, f.data(), (UINT)f.size(), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, 9, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, f.data(), (UINT)f.size(), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                  nullptr), D3DERR_INVALIDCALL);
    const char bmp[] = "BM this is a bitmap";
    HRESULT hr = D3D_OK;
    std::string err = stderrOf([&] {
        hr = D3DXCreateTextureFromFileInMemoryEx(r.device, bmp, sizeof bmp, 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                 D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t);
    });
    EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(err.find("not a DDS file"), std::string::npos);
    EXPECT_EQ(r.device->liveResources(D3DPOOL_MANAGED), 0);
}

// Every level's bytes, rows packed.
std::vector<std::vector<unsigned char>> levelBytesOf(IDirect3DTexture9* t) {
    std::vector<std::vector<unsigned char>> out;
    for (UINT level = 0; level < t->GetLevelCount(); ++level) {
        D3DSURFACE_DESC d;
        t->GetLevelDesc(level, &d);
        bool blocks = d.Format == D3DFMT_DXT1 || d.Format == D3DFMT_DXT3 || d.Format == D3DFMT_DXT5;
        size_t rowBytes = blocks ? (size_t)((d.Width + 3) / 4) * (d.Format == D3DFMT_DXT1 ? 8 : 16)
                                 : (size_t)d.Width * (d.Format == D3DFMT_R5G6B5 || d.Format == D3DFMT_A4R4G4B4 ? 2 : 4);
        unsigned rows = blocks ? (d.Height + 3) / 4 : d.Height;
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<unsigned char> bytes;
        for (unsigned y = 0; y < rows; ++y)
            bytes.insert(bytes.end(), (const unsigned char*)lr.pBits + (size_t)y * lr.Pitch,
                         (const unsigned char*)lr.pBits + (size_t)y * lr.Pitch + rowBytes);
        t->UnlockRect(level);
        out.push_back(bytes);
    }
    return out;
}

// The heap's peak above where it stood when the count began, through the allocation hook.
struct HeapPeak {
    static inline long long s_current = 0, s_peak = 0;
    static int hook(int type, void* block, size_t size, int, long, const unsigned char*, int) {
        if (type == _HOOK_ALLOC) {
            s_current += (long long)size;
            if (s_current > s_peak) s_peak = s_current;
        } else if (type == _HOOK_FREE) {
            s_current -= (long long)_msize_dbg(block, _NORMAL_BLOCK);
        }
        return 1;
    }
    HeapPeak() {
        s_current = s_peak = 0;
        _CrtSetAllocHook(hook);
    }
    ~HeapPeak() { _CrtSetAllocHook(nullptr); }
    long long peak() const { return s_peak; }
};

// Into another format, the levels of a file come out as the general conversion through the
// floating-point image makes them (a colour key that matches no pixel takes that way), the
// levels the file lacks too; at the file's own size neither the floating-point image nor a copy
// of it is made.
TEST(D3DXTexture, CreationInAnotherFormatGivesTheGeneralConversionsBytes) {
    Recording r;
    const unsigned W = 32, H = 16;
    const D3DCOLOR NO_MATCH = 0x01020304;
    struct Format {
        D3DFORMAT format;
        Dds dds;
    };
    const Format FILES[] = {
        {D3DFMT_DXT1, dxt(MAKEFOURCC('D', 'X', 'T', '1'), 8)},
        {D3DFMT_DXT3, dxt(MAKEFOURCC('D', 'X', 'T', '3'), 16)},
        {D3DFMT_DXT5, dxt(MAKEFOURCC('D', 'X', 'T', '5'), 16)},
        {D3DFMT_A8R8G8B8, masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)},
        {D3DFMT_X8R8G8B8, masked(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0)},
        {D3DFMT_R5G6B5, masked(0x40, 16, 0xF800, 0x7E0, 0x1F, 0)},
    };
    const D3DFORMAT TARGETS[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_R5G6B5,
                                 D3DFMT_A4R4G4B4};
    for (const Format& f : FILES) {
        for (unsigned fileLevels : {6u, 1u}) {
            Dds d = f.dds;
            d.width = W;
            d.height = H;
            d.levels = fileLevels;
            std::vector<unsigned char> pixels(64 * 1024);
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (unsigned char)((i * 2654435761u) >> 13);
            std::vector<unsigned char> file = build(d, pixels);
            for (D3DFORMAT target : TARGETS) {
                if (target == f.format) continue;  // copied as stored
                SCOPED_TRACE(testing::Message() << f.format << " of " << fileLevels << " levels into " << target);
                IDirect3DTexture9* made = nullptr;
                IDirect3DTexture9* general = nullptr;
                ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, file.data(), (UINT)file.size(), 0, 0, 0, 0,
                                                              target, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                              0, nullptr, nullptr, &made), D3D_OK);
                ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, file.data(), (UINT)file.size(), 0, 0, 0, 0,
                                                              target, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                              NO_MATCH, nullptr, nullptr, &general), D3D_OK);
                EXPECT_EQ(made->GetLevelCount(), 6u);
                EXPECT_TRUE(levelBytesOf(made) == levelBytesOf(general));
                made->Release();
                general->Release();
            }
        }
    }
    EXPECT_EQ(r.device->violationCount(), 0u);
}

TEST(D3DXTexture, CreationFromDxtBlocksNeedsNoFloatingPointImage) {
    Recording r;
    const unsigned W = 256, H = 256;
    const long long texelBytes = (long long)W * H * 4;  // level 0 in A8R8G8B8
    for (unsigned fileLevels : {9u, 1u}) {
        SCOPED_TRACE(testing::Message() << fileLevels << " levels in the file");
        Dds d = dxt(MAKEFOURCC('D', 'X', 'T', '1'), 8);
        d.width = W;
        d.height = H;
        d.levels = fileLevels;
        std::vector<unsigned char> pixels(W * H);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (unsigned char)((i * 2654435761u) >> 11);
        std::vector<unsigned char> file = build(d, pixels);
        IDirect3DTexture9* t = nullptr;
        long long peak;
        {
            HeapPeak heap;
            ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, file.data(), (UINT)file.size(), 0, 0, 0, 0,
                                                          D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                          D3DX_DEFAULT, 0, nullptr, nullptr, &t), D3D_OK);
            peak = heap.peak();
        }
        EXPECT_EQ(t->GetLevelCount(), 9u);
        t->Release();
        // The texture's levels (4/3 of level 0) and, for the levels the file lacks, the second
        // one in floats (a quarter of level 0's pixels at 16 bytes); the whole level in floats
        // alone would be 4 times level 0.
        EXPECT_LT(peak, texelBytes * (fileLevels == 1 ? 3 : 2)) << peak;
    }
}

// ---- mip filtering and saving ---------------------------------------------------------------

// Writes level `level` of a lockable 2-D texture from A8R8G8B8 values (w pixels a row).
void fillLevel(IDirect3DTexture9* t, UINT level, const std::vector<DWORD>& argb, unsigned w) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(level, &s), D3D_OK);
    fill(s, argb, w);
    s->Release();
}

std::vector<DWORD> readLevel(IDirect3DTexture9* t, UINT level) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(t->GetSurfaceLevel(level, &s), D3D_OK);
    D3DSURFACE_DESC d;
    s->GetDesc(&d);
    std::vector<DWORD> out = read(s, d.Width, d.Height);
    s->Release();
    return out;
}

TEST(D3DXTexture, FilterTextureFirstStepIsTheBoxScalingOfTheWholeLevel) {
    // The step from the source level is made from its bytes two rows at a time: it must give
    // what scaling the whole level with the box filter gives.
    Recording r;
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10}) {
        SCOPED_TRACE(format);
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(r.device->CreateTexture(16, 8, 0, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        std::vector<DWORD> pixels(16 * 8);
        uint32_t v = 12345;
        for (DWORD& p : pixels) p = v = v * 1664525u + 1013904223u;
        TestSurface top(r.device, 16, 8, D3DFMT_A8R8G8B8);
        fill(top.surface, pixels, 16);
        IDirect3DSurface9* level0 = nullptr;
        t->GetSurfaceLevel(0, &level0);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(level0, nullptr, nullptr, top.surface, nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0),
                  D3D_OK);
        TestSurface half(r.device, 8, 4, format);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(half.surface, nullptr, nullptr, level0, nullptr, nullptr,
                                             D3DX_FILTER_BOX, 0),
                  D3D_OK);
        level0->Release();
        ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
        EXPECT_EQ(readLevel(t, 1), read(half.surface, 8, 4));
        t->Release();
    }
}

TEST(D3DXTexture, FilterTextureBoxesEachLevelFromTheOneAbove) {
    Recording r;
    // 4 x 2: a chain 4x2, 2x1, 1x1 (a side of 1 from the second level on).
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(r.device->CreateTexture(4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    ASSERT_EQ(t->GetLevelCount(), 3u);
    fillLevel(t, 0, {0xFF000000, 0xFF080808, 0x00404040, 0x80202020, 0xFF101010, 0xFF181818, 0x40606060, 0x40A0A0A0},
              4);
    ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, D3DX_DEFAULT), D3D_OK);
    // Means of 2 x 2 blocks, then of the two.
    EXPECT_EQ(readLevel(t, 1), (std::vector<DWORD>{0xFF0C0C0C, 0x40585858}));
    EXPECT_EQ(readLevel(t, 2), (std::vector<DWORD>{0xA0323232}));
    // From a later source level only the levels below it change.
    fillLevel(t, 1, {0xFF000000, 0xFFFFFFFF}, 2);
    ASSERT_EQ(D3DXFilterTexture(t, nullptr, 1, D3DX_FILTER_POINT), D3D_OK);
    EXPECT_EQ(readLevel(t, 2), (std::vector<DWORD>{0xFFFFFFFF}));
    EXPECT_EQ(readLevel(t, 0)[0], 0xFF000000u);
    EXPECT_EQ(D3DXFilterTexture(t, nullptr, 3, D3DX_DEFAULT), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXFilterTexture(nullptr, nullptr, 0, D3DX_DEFAULT), D3DERR_INVALIDCALL);
    t->Release();
    // Compressed levels are decoded, filtered and encoded: a solid colour stays that colour.
    ASSERT_EQ(r.device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    TestSurface solid(r.device, 8, 8, D3DFMT_A8R8G8B8);
    fill(solid.surface, std::vector<DWORD>(64, 0xFF0000FF), 8);
    IDirect3DSurface9* top = nullptr;
    t->GetSurfaceLevel(0, &top);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(top, nullptr, nullptr, solid.surface, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    top->Release();
    ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, D3DX_DEFAULT), D3D_OK);
    for (UINT level = 1; level < t->GetLevelCount(); ++level) {
        IDirect3DSurface9* s = nullptr;
        t->GetSurfaceLevel(level, &s);
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        TestSurface back(r.device, d.Width, d.Height, D3DFMT_A8R8G8B8);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(back.surface, nullptr, nullptr, s, nullptr, nullptr, D3DX_FILTER_NONE, 0),
                  D3D_OK);
        for (DWORD c : read(back.surface, d.Width, d.Height)) EXPECT_EQ(c, 0xFF0000FFu) << level;
        s->Release();
    }
    t->Release();
    EXPECT_EQ(r.device->violationCount(), 0u);
}

std::vector<unsigned char> fileBytes(const char* path) {
    std::vector<unsigned char> out;
    FILE* f = fopen(path, "rb");
    if (!f) return out;
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back((unsigned char)c);
    fclose(f);
    return out;
}

TEST(D3DXTexture, SavedFilesReadBackLevelForLevel) {
    Recording r;
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A8L8, D3DFMT_A16B16G16R16, D3DFMT_DXT5}) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(r.device->CreateTexture(8, 4, 0, 0, format, D3DPOOL_SYSTEMMEM, &t, nullptr), D3D_OK);
        std::vector<unsigned char> expected;
        for (UINT level = 0; level < t->GetLevelCount(); ++level) {
            D3DLOCKED_RECT lr;
            ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
            D3DSURFACE_DESC d;
            t->GetLevelDesc(level, &d);
            unsigned rows = format == D3DFMT_DXT5 ? (d.Height + 3) / 4 : d.Height;
            for (unsigned i = 0; i < rows * (unsigned)lr.Pitch; ++i) {
                unsigned char b = (unsigned char)(i * 7 + level * 31);
                ((unsigned char*)lr.pBits)[i] = b;
                expected.push_back(b);
            }
            t->UnlockRect(level);
        }
        ASSERT_EQ(D3DXSaveTextureToFileA("saved.dds", D3DXIFF_DDS, t, nullptr), D3D_OK) << format;
        t->Release();
        std::vector<unsigned char> f = fileBytes("saved.dds");
        ASSERT_EQ(f.size(), 128 + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin() + 128)) << format;
        D3DXIMAGE_INFO info = {};
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(f.data(), (UINT)f.size(), &info), D3D_OK);
        EXPECT_EQ(info.Format, format);
        EXPECT_EQ(info.Width, 8u);
        EXPECT_EQ(info.Height, 4u);
        EXPECT_EQ(info.MipLevels, 4u);
        // And made into a texture again, the same bytes.
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(r.device, f.data(), (UINT)f.size(), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                      D3DPOOL_SCRATCH, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr,
                                                      nullptr, &t), D3D_OK);
        if (format != D3DFMT_DXT5) {  // DXT blocks are decoded and encoded again
            D3DLOCKED_RECT lr;
            ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            EXPECT_EQ(memcmp(lr.pBits, expected.data(), (size_t)lr.Pitch * 4), 0) << format;
            t->UnlockRect(0);
        }
        t->Release();
    }
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(r.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_EQ(D3DXSaveTextureToFileA("saved.bmp", D3DXIFF_BMP, t, nullptr), D3DERR_INVALIDCALL);
    std::string err = stderrOf([&] {
        EXPECT_EQ(D3DXSaveTextureToFileA("no/such/folder/x.dds", D3DXIFF_DDS, t, nullptr), D3DERR_INVALIDCALL);
    });
    EXPECT_NE(err.find("cannot write no/such/folder/x.dds"), std::string::npos);
    t->Release();
}

// ---- the GL device: default-pool textures the program cannot lock --------------------------

TEST_F(GLDeviceTest, D3DXFillsAndReadsDefaultPoolTextures) {
    const unsigned N = 8;
    std::vector<DWORD> src(N * N);
    for (unsigned i = 0; i < N * N; ++i) src[i] = 0xFF000000 | (i * 0x030507);
    TestSurface a(device, N, N, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    fill(a.surface, src, N);
    // Into a render-target texture through a 16-bit default-pool texture and back.
    TestSurface plain(device, N, N, D3DFMT_R5G6B5, D3DPOOL_DEFAULT);
    TestSurface target(device, N, N, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    TestSurface back(device, N, N, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(target.surface, nullptr, nullptr, a.surface, nullptr, nullptr,
                                         D3DX_FILTER_NONE, 0), D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(back.surface, nullptr, nullptr, target.surface, nullptr, nullptr,
                                         D3DX_FILTER_NONE, 0), D3D_OK);
    EXPECT_EQ(read(back.surface, N, N), src);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(plain.surface, nullptr, nullptr, a.surface, nullptr, nullptr,
                                         D3DX_FILTER_NONE, 0), D3D_OK);
    // A default-pool surface that is no render target cannot be read.
    HRESULT hr = D3D_OK;
    std::string err = stderrOf([&] {
        hr = D3DXLoadSurfaceFromSurface(back.surface, nullptr, nullptr, plain.surface, nullptr, nullptr,
                                        D3DX_FILTER_NONE, 0);
    });
    EXPECT_EQ(hr, D3DERR_INVALIDCALL);
    // A DDS file into a default-pool texture, drawn.
    std::vector<unsigned char> f = twoLevelFile();
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, f.data(), (UINT)f.size(), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                  &t), D3D_OK);
    device->SetTexture(0, t);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 1);  // level 1 only
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0);
    drawTexturedQuad(device);
    EXPECT_EQ(pixel(2, 2) & 0xFFFFFF, 0x204080u);
    EXPECT_EQ(pixel(2, H - 3) & 0xFFFFFF, 0x402010u);
    device->SetTexture(0, nullptr);
    t->Release();
}

}  // namespace

namespace {

TEST_F(GLDeviceTest, D3DXFiltersAndSavesCubeAndVolumeTextures) {
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(cube->LockRect((D3DCUBEMAP_FACES)face, 0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ((DWORD*)((char*)lr.pBits + y * lr.Pitch))[x] = 0xFF000000 | (DWORD)(face * 40) << 16 | (DWORD)(x * 16);
        cube->UnlockRect((D3DCUBEMAP_FACES)face, 0);
    }
    ASSERT_EQ(D3DXFilterTexture(cube, nullptr, 0, D3DX_DEFAULT), D3D_OK);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(cube->LockRect((D3DCUBEMAP_FACES)face, 2, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(*(DWORD*)lr.pBits, 0xFF000000 | (DWORD)(face * 40) << 16 | 24u);  // mean of 0, 16, 32, 48
        cube->UnlockRect((D3DCUBEMAP_FACES)face, 2);
    }
    ASSERT_EQ(D3DXSaveTextureToFileA("cube.dds", D3DXIFF_DDS, cube, nullptr), D3D_OK);
    cube->Release();
    std::vector<unsigned char> f = fileBytes("cube.dds");
    D3DXIMAGE_INFO info = {};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(f.data(), (UINT)f.size(), &info), D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.MipLevels, 3u);
    EXPECT_EQ(f.size(), 128u + 6 * (16 + 4 + 1) * 4);

    // A 4 x 2 x 2 volume: level 1 (2 x 1 x 1) averages 2 x 2 x 2 boxes.
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device->CreateVolumeTexture(4, 2, 2, 0, 0, D3DFMT_L8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
    D3DLOCKED_BOX lb;
    ASSERT_EQ(volume->LockBox(0, &lb, nullptr, 0), D3D_OK);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                ((unsigned char*)lb.pBits)[z * lb.SlicePitch + y * lb.RowPitch + x] = (unsigned char)(x * 10 + y * 20 + z * 40);
    volume->UnlockBox(0);
    ASSERT_EQ(D3DXFilterTexture(volume, nullptr, 0, D3DX_DEFAULT), D3D_OK);
    ASSERT_EQ(volume->LockBox(1, &lb, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(((unsigned char*)lb.pBits)[0], 35);  // mean of x 0/1, y 0/1, z 0/1: 5 + 10 + 20
    EXPECT_EQ(((unsigned char*)lb.pBits)[1], 55);
    volume->UnlockBox(1);
    ASSERT_EQ(D3DXSaveTextureToFileA("volume.dds", D3DXIFF_DDS, volume, nullptr), D3D_OK);
    volume->Release();
    f = fileBytes("volume.dds");
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(f.data(), (UINT)f.size(), &info), D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_VOLUMETEXTURE);
    EXPECT_EQ(info.Depth, 2u);
    EXPECT_EQ(info.Format, D3DFMT_L8);
    EXPECT_EQ(f.size(), 128u + 16 + 2 + 1);
}

}  // namespace
