// The benchmarks' Direct3D 9 device: a windowed GL device (64 x 64 unless asked otherwise) on a borderless window
// (headless on Mesa without a display), and a vertex buffer filled from memory.
#pragma once

#include <d3d9.h>
#include <string.h>
#include <windows.h>

struct BenchDevice {
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;

    // False when no window or device can be made; `flags` add to hardware vertex processing.
    bool open(const char* windowClass, DWORD flags = 0, UINT width = 64, UINT height = 64) {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = windowClass;
        RegisterClassExA(&wc);
        window = CreateWindowExA(0, windowClass, "bench", WS_POPUP, 0, 0, (int)width, (int)height, nullptr, nullptr, nullptr, nullptr);
        d3d = window ? Direct3DCreate9(D3D_SDK_VERSION) : nullptr;
        if (!d3d) return false;
        D3DPRESENT_PARAMETERS p = {};
        p.Windowed = TRUE;
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return SUCCEEDED(
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING | flags, &p, &device));
    }

    // A managed, write-only vertex buffer holding `size` bytes of `data` (null on failure).
    IDirect3DVertexBuffer9* vertexBuffer(const void* data, UINT size) {
        IDirect3DVertexBuffer9* vb = nullptr;
        void* bytes = nullptr;
        if (FAILED(device->CreateVertexBuffer(size, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr))) return nullptr;
        if (SUCCEEDED(vb->Lock(0, 0, &bytes, 0))) {
            memcpy(bytes, data, size);
            vb->Unlock();
        }
        return vb;
    }

    void close() {
        if (device) device->Release();
        if (d3d) d3d->Release();
        if (window) DestroyWindow(window);
        device = nullptr;
        d3d = nullptr;
        window = nullptr;
    }
};
