// Read-backs of render targets in every colour format the adapter offers for them: a target
// cleared to a known colour, copied by GetRenderTargetData into a system-memory surface of the
// same format, and its bytes decoded here from the format's published bit layout.
#include <math.h>
#include <string.h>

#include "gl_device_fixture.h"

namespace {

enum Kind { NONE, UNORM, HALF, FLOAT };

struct Channel {
    Kind kind;
    unsigned offset, bits;  // bit position in the pixel, least significant first
};

struct Layout {
    D3DFORMAT format;
    const char* name;
    unsigned bytes;
    Channel r, g, b, a;
};

const Channel NO = {NONE, 0, 0};

const Layout LAYOUTS[] = {
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 4, {UNORM, 16, 8}, {UNORM, 8, 8}, {UNORM, 0, 8}, {UNORM, 24, 8}},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", 4, {UNORM, 16, 8}, {UNORM, 8, 8}, {UNORM, 0, 8}, NO},
    {D3DFMT_R5G6B5, "R5G6B5", 2, {UNORM, 11, 5}, {UNORM, 5, 6}, {UNORM, 0, 5}, NO},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", 2, {UNORM, 10, 5}, {UNORM, 5, 5}, {UNORM, 0, 5}, NO},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", 2, {UNORM, 10, 5}, {UNORM, 5, 5}, {UNORM, 0, 5}, {UNORM, 15, 1}},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", 2, {UNORM, 8, 4}, {UNORM, 4, 4}, {UNORM, 0, 4}, {UNORM, 12, 4}},
    {D3DFMT_X4R4G4B4, "X4R4G4B4", 2, {UNORM, 8, 4}, {UNORM, 4, 4}, {UNORM, 0, 4}, NO},
    {D3DFMT_A2B10G10R10, "A2B10G10R10", 4, {UNORM, 0, 10}, {UNORM, 10, 10}, {UNORM, 20, 10}, {UNORM, 30, 2}},
    {D3DFMT_A2R10G10B10, "A2R10G10B10", 4, {UNORM, 20, 10}, {UNORM, 10, 10}, {UNORM, 0, 10}, {UNORM, 30, 2}},
    {D3DFMT_A8B8G8R8, "A8B8G8R8", 4, {UNORM, 0, 8}, {UNORM, 8, 8}, {UNORM, 16, 8}, {UNORM, 24, 8}},
    {D3DFMT_X8B8G8R8, "X8B8G8R8", 4, {UNORM, 0, 8}, {UNORM, 8, 8}, {UNORM, 16, 8}, NO},
    {D3DFMT_G16R16, "G16R16", 4, {UNORM, 0, 16}, {UNORM, 16, 16}, NO, NO},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", 8, {UNORM, 0, 16}, {UNORM, 16, 16}, {UNORM, 32, 16}, {UNORM, 48, 16}},
    {D3DFMT_R16F, "R16F", 2, {HALF, 0, 16}, NO, NO, NO},
    {D3DFMT_G16R16F, "G16R16F", 4, {HALF, 0, 16}, {HALF, 16, 16}, NO, NO},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", 8, {HALF, 0, 16}, {HALF, 16, 16}, {HALF, 32, 16}, {HALF, 48, 16}},
    {D3DFMT_R32F, "R32F", 4, {FLOAT, 0, 32}, NO, NO, NO},
    {D3DFMT_G32R32F, "G32R32F", 8, {FLOAT, 0, 32}, {FLOAT, 32, 32}, NO, NO},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", 16, {FLOAT, 0, 32}, {FLOAT, 32, 32}, {FLOAT, 64, 32}, {FLOAT, 96, 32}},
};

// Every colour format with a published code up to the float formats: what the adapter may offer.
const D3DFORMAT CANDIDATES[] = {
    D3DFMT_R8G8B8,      D3DFMT_A8R8G8B8,     D3DFMT_X8R8G8B8,  D3DFMT_R5G6B5,       D3DFMT_X1R5G5B5,
    D3DFMT_A1R5G5B5,    D3DFMT_A4R4G4B4,     D3DFMT_R3G3B2,    D3DFMT_A8,           D3DFMT_A8R3G3B2,
    D3DFMT_X4R4G4B4,    D3DFMT_A2B10G10R10,  D3DFMT_A8B8G8R8,  D3DFMT_X8B8G8R8,     D3DFMT_G16R16,
    D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_L8,        D3DFMT_A8L8,         D3DFMT_L16,
    D3DFMT_R16F,        D3DFMT_G16R16F,      D3DFMT_A16B16G16R16F, D3DFMT_R32F,     D3DFMT_G32R32F,
    D3DFMT_A32B32G32R32F,
};

uint64_t bitsAt(const unsigned char* pixel, unsigned offset, unsigned bits) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bits; ++i) {
        unsigned bit = offset + i;
        v |= (uint64_t)((pixel[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return v;
}

float halfToFloat(unsigned h) {
    unsigned sign = h >> 15, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float v;
    if (exponent == 0) {
        v = ldexpf((float)mantissa, -24);
    } else if (exponent == 31) {
        v = mantissa ? NAN : INFINITY;
    } else {
        v = ldexpf((float)(mantissa | 0x400), (int)exponent - 25);
    }
    return sign ? -v : v;
}

// The channel's value and the distance it may lie from the wanted one.
float decode(const unsigned char* pixel, const Channel& c, float* tolerance) {
    uint64_t raw = bitsAt(pixel, c.offset, c.bits);
    switch (c.kind) {
        case UNORM:
            *tolerance = 0.51f / (float)((1u << c.bits) - 1) + 1e-4f;
            return (float)raw / (float)((1u << c.bits) - 1);
        case HALF:
            *tolerance = 1e-3f;
            return halfToFloat((unsigned)raw);
        case FLOAT: {
            uint32_t u = (uint32_t)raw;
            float f;
            memcpy(&f, &u, 4);
            *tolerance = 1e-6f;
            return f;
        }
        default:
            *tolerance = 0;
            return 0;
    }
}

}  // namespace

TEST_F(GLDeviceTest, RenderTargetDataReadsEveryRenderTargetFormat) {
    const D3DCOLOR color = 0x40FF8000;  // A 0.25, R 1, G 0.5, B 0
    const float wanted[4] = {1.0f, 128.0f / 255.0f, 0.0f, 64.0f / 255.0f};
    const UINT size = 8;
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    unsigned tested = 0;
    for (D3DFORMAT format : CANDIDATES) {
        if (FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE,
                                          format)))
            continue;
        const Layout* layout = nullptr;
        for (const Layout& l : LAYOUTS)
            if (l.format == format) layout = &l;
        ASSERT_NE(layout, nullptr) << "the adapter offers render-target format " << format << ", no case reads it";
        IDirect3DSurface9* target = nullptr;
        IDirect3DSurface9* copy = nullptr;
        ASSERT_EQ(device->CreateRenderTarget(size, size, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
                  D3D_OK)
            << layout->name;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(size, size, format, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK)
            << layout->name;
        ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->GetRenderTargetData(target, copy), D3D_OK) << layout->name;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const Channel* channels[4] = {&layout->r, &layout->g, &layout->b, &layout->a};
        for (UINT y = 0; y < size; ++y) {
            for (UINT x = 0; x < size; ++x) {
                const unsigned char* pixel = (const unsigned char*)locked.pBits + y * locked.Pitch + x * layout->bytes;
                for (int c = 0; c < 4; ++c) {
                    if (channels[c]->kind == NONE) continue;
                    float tolerance;
                    float v = decode(pixel, *channels[c], &tolerance);
                    ASSERT_NEAR(v, wanted[c], tolerance)
                        << layout->name << " channel " << "RGBA"[c] << " at " << x << ", " << y;
                }
            }
        }
        copy->UnlockRect();
        ++tested;
        copy->Release();
        target->Release();
    }
    EXPECT_EQ(device->SetRenderTarget(0, back), D3D_OK);
    back->Release();
    // The two 32-bit formats at least, and the 16-bit and float ones where GL renders to them.
    EXPECT_GE(tested, 2u);
    printf("render-target formats read back: %u\n", tested);
}

TEST_F(GLDeviceTest, FrontBufferDataIsTheLastPresentedFrame) {
    // Windowed: a desktop-sized copy with the client area at its place.
    const UINT DW = (UINT)GetSystemMetrics(SM_CXSCREEN), DH = (UINT)GetSystemMetrics(SM_CYSCREEN);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(DW, DH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
    auto frontPixel = [&](UINT x, UINT y) {
        EXPECT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
        D3DLOCKED_RECT locked;
        DWORD v = 0;
        if (SUCCEEDED(front->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            v = ((const DWORD*)((const char*)locked.pBits + (y + origin.y) * locked.Pitch))[x + origin.x];
            front->UnlockRect();
        }
        return v;
    };
    for (D3DSWAPEFFECT effect : {D3DSWAPEFFECT_DISCARD, D3DSWAPEFFECT_COPY}) {
        D3DPRESENT_PARAMETERS p = parameters(true);
        p.SwapEffect = effect;
        front->Release();  // Reset wants no default-pool resources; this one is in system memory
        front = nullptr;
        ASSERT_EQ(device->Reset(&p), D3D_OK);
        ASSERT_EQ(device->CreateOffscreenPlainSurface(DW, DH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
                  D3D_OK);
        const D3DCOLOR frames[2] = {0xFFFF0000, 0xFF00FF00};
        for (D3DCOLOR c : frames) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0);
            ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        }
        EXPECT_EQ(frontPixel(W - 1, H - 1), 0xFF00FF00u) << "effect " << effect;
        if (effect == D3DSWAPEFFECT_COPY) {
            EXPECT_EQ(pixel(5, 5), 0xFF00FF00u) << "the back buffer is kept";
        }
        // Drawing the next frame leaves the front buffer alone.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        EXPECT_EQ(pixel(5, 5), 0xFF0000FFu) << "effect " << effect;
        EXPECT_EQ(frontPixel(5, 5), 0xFF00FF00u) << "effect " << effect;
    }
    front->Release();
}
