// A small window with a windowed GL device for the pixel tests, and drawing helpers.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <vector>
#include <chrono>

inline DWORD GetTickCountForTests() {
    using namespace std::chrono;
    return (DWORD)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

#include "trv/d3d9test.h"

// Pre-transformed, coloured vertex: screen position, depth, 1/w, colour.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
const DWORD SCREEN_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Transformed vertex with colour and one 2-D coordinate set.
struct ModelVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
const DWORD MODEL_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Present parameters of a plain device: one 32-bit back buffer, discard, a 24-bit depth buffer
// with stencil, no waiting for vertical sync.
inline D3DPRESENT_PARAMETERS presentParameters(UINT width, UINT height, HWND window, bool windowed) {
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = window;
    p.Windowed = windowed;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return p;
}

// A white quad with texture coordinates 0..1 over the whole target, in one scene.
inline void drawTexturedQuad(IDirect3DDevice9* device) {
    ModelVertex quad[4] = {{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
                           {-1, -1, 0.5f, 0xFFFFFFFF, 0, 1}, {1, -1, 0.5f, 0xFFFFFFFF, 1, 1}};
    device->SetFVF(MODEL_FVF);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ModelVertex));
    device->EndScene();
}

class GLDeviceTest : public ::testing::Test {
protected:
    static const UINT W = 64;
    static const UINT H = 64;

    void SetUp() override {
        setenv("TRV_GL_CHECK", "1", 0);  // every GL call checked; TearDown expects no error
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "PixelTest";
        RegisterClassExA(&wc);
        RECT r = {0, 0, (LONG)W, (LONG)H};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExA(0, "PixelTest", "pixels", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS p = parameters(true);
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
                  D3D_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        // Vertex colours only.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }

    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) d3d->Release();
        if (window) DestroyWindow(window);
        EXPECT_EQ(trv::glErrorCount(), 0u);
    }

    D3DPRESENT_PARAMETERS parameters(bool windowed) { return presentParameters(W, H, window, windowed); }

    std::vector<DWORD> pixels(UINT width = W, UINT height = H) {
        std::vector<DWORD> p(width * height);
        EXPECT_TRUE(trv::readRenderTarget(device, p.data(), width, height));
        return p;
    }
    DWORD pixel(int x, int y) { return pixels()[(size_t)y * W + x]; }

    // A rectangle of two pre-transformed triangles (clockwise on screen).
    void drawRect(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f) {
        ScreenVertex v[4] = {{x0, y0, z, 1, color}, {x1, y0, z, 1, color}, {x0, y1, z, 1, color}, {x1, y1, z, 1, color}};
        device->SetFVF(SCREEN_FVF);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    }

    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

// Polls a query until it answers (at most five seconds).
inline HRESULT waitForQuery(IDirect3DQuery9* query, void* data, DWORD size) {
    DWORD start = GetTickCountForTests();
    HRESULT hr;
    while ((hr = query->GetData(data, size, D3DGETDATA_FLUSH)) == S_FALSE && GetTickCountForTests() - start < 5000)
        Sleep(1);
    return hr;
}

// Channel distance of two colours.
inline int colorDistance(DWORD a, DWORD b) {
    int d = 0;
    for (int s = 0; s < 32; s += 8) {
        int x = (int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF);
        d = x < 0 ? (-x > d ? -x : d) : (x > d ? x : d);
    }
    return d;
}
