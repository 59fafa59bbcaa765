// CPU cost of the layer's DrawIndexedPrimitive: with unchanged state and with one render-state
// change per draw, with the GL draw call submitted (layer + driver) and without (the layer
// alone), and the bare GL draw call for comparison. Runs headless on Mesa.
//
// Present of a 640 x 480 back buffer: by a windowed device on a window of that size (a copy of
// the same size, which is what a full-screen device's Present was before it covered the
// display) and by a full-screen device, whose window covers the display and gets the picture
// scaled with its aspect kept (linear filtering, black bars). Headless (the offscreen driver)
// both copy nothing to a window; under `xvfb-run -s "-screen 0 1920x1080x24"` they show what
// scaling into a 1920 x 1080 display costs (a scale of 2.25 with bars left and right).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <sys/resource.h>
#include <windows.h>

#include "bench_device.h"
#include "trv/d3d9test.h"

namespace {

struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

struct Scene {
    BenchDevice bench;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;

    bool open() {
        if (!bench.open("Bench", D3DCREATE_MULTITHREADED)) return false;
        device = bench.device;
        // One small triangle: the rasteriser's share stays small.
        Vertex v[3] = {{1, 1, 0.5f, 1, 0xFFFF0000}, {3, 1, 0.5f, 1, 0xFF00FF00}, {1, 3, 0.5f, 1, 0xFF0000FF}};
        WORD indices[3] = {0, 1, 2};
        void* data;
        vb = bench.vertexBuffer(v, sizeof(v));
        device->CreateIndexBuffer(sizeof(indices), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
        ib->Lock(0, 0, &data, 0);
        memcpy(data, indices, sizeof(indices));
        ib->Unlock();
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        device->SetStreamSource(0, vb, 0, sizeof(Vertex));
        device->SetIndices(ib);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->BeginScene();
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);  // builds the program
        return true;
    }

    void close() {
        if (device) {
            device->EndScene();
            ib->Release();
            vb->Release();
        }
        bench.close();
    }
};

Scene& scene() {
    static Scene s;
    static bool opened = s.open();
    (void)opened;
    return s;
}

void drainEvery(benchmark::State& state, int64_t i) {
    if ((i & 4095) == 4095) {
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
}

void drawUnchanged(benchmark::State& state, bool submit) {
    Scene& s = scene();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    trv::setDrawSubmission(submit);
    int64_t i = 0;
    for (auto _ : state) {
        s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);
        drainEvery(state, i++);
    }
    trv::setDrawSubmission(true);
    glFinish();
}

void drawWithStateChange(benchmark::State& state, bool submit) {
    Scene& s = scene();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    trv::setDrawSubmission(submit);
    int64_t i = 0;
    for (auto _ : state) {
        s.device->SetRenderState(D3DRS_ALPHABLENDENABLE, (DWORD)(i & 1));
        s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);
        drainEvery(state, i++);
    }
    s.device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    trv::setDrawSubmission(true);
    glFinish();
}

void BM_DrawIndexedPrimitive_Unchanged_LayerOnly(benchmark::State& state) { drawUnchanged(state, false); }
void BM_DrawIndexedPrimitive_Unchanged_WithGL(benchmark::State& state) { drawUnchanged(state, true); }
void BM_DrawIndexedPrimitive_StateChange_LayerOnly(benchmark::State& state) { drawWithStateChange(state, false); }
void BM_DrawIndexedPrimitive_StateChange_WithGL(benchmark::State& state) { drawWithStateChange(state, true); }

// The GL call the layer ends in, on the state the layer set up: the driver's own share.
void BM_BareGLDrawElements(benchmark::State& state) {
    Scene& s = scene();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);
    int64_t i = 0;
    for (auto _ : state) {
        glDrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr, 0);
        drainEvery(state, i++);
    }
    glFinish();
}

// The same bare call with the blend switch toggled before it, as the state-change case does.
void BM_BareGLDrawElementsWithBlendToggle(benchmark::State& state) {
    Scene& s = scene();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);
    int64_t i = 0;
    for (auto _ : state) {
        if (i & 1) {
            glEnable(GL_BLEND);
        } else {
            glDisable(GL_BLEND);
        }
        glDrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr, 0);
        drainEvery(state, i++);
    }
    glDisable(GL_BLEND);
    glFinish();
}

double processCpuMs() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One frame of the back buffer cleared and presented, `fullScreen` or in a window of 640 x 480.
void presentFrames(benchmark::State& state, bool fullScreen) {
    const UINT W = 640, H = 480;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "BenchPresent";
    RegisterClassExA(&wc);
    HWND window = CreateWindowExA(0, "BenchPresent", "bench", WS_POPUP, 0, 0, (int)W, (int)H, nullptr, nullptr,
                                  nullptr, nullptr);
    IDirect3D9* d3d = window ? Direct3DCreate9(D3D_SDK_VERSION) : nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS p = {};
    p.Windowed = fullScreen ? FALSE : TRUE;
    p.BackBufferWidth = W;
    p.BackBufferHeight = H;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = window;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                         &device))) {
        state.SkipWithError("no device");
    } else {
        ShowWindow(window, SW_SHOW);
        MSG m;
        int64_t i = 0;
        double cpuBefore = processCpuMs();
        for (auto _ : state) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, (D3DCOLOR)(0xFF000000 | (i * 0x10101)), 1.0f, 0);
            device->Present(nullptr, nullptr, nullptr, nullptr);
            if ((++i & 63) == 0) {
                state.PauseTiming();
                while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
                state.ResumeTiming();
            }
        }
        // The whole process's processor time per frame: the rasteriser's threads and the main
        // one (the wall time of a software rasteriser follows how busy the machine is).
        state.counters["process_cpu_ms"] = (processCpuMs() - cpuBefore) / (double)(i ? i : 1);
        int sw = 0, sh = 0;
        SDL_Window* sdl = SDL_GL_GetCurrentWindow();
        if (sdl) SDL_GL_GetDrawableSize(sdl, &sw, &sh);
        state.counters["window_w"] = sw;
        state.counters["window_h"] = sh;
        device->Release();
    }
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
}

void BM_Present_Windowed640x480(benchmark::State& state) { presentFrames(state, false); }
void BM_Present_FullScreen640x480(benchmark::State& state) { presentFrames(state, true); }

BENCHMARK(BM_DrawIndexedPrimitive_Unchanged_LayerOnly);
BENCHMARK(BM_DrawIndexedPrimitive_Unchanged_WithGL);
BENCHMARK(BM_BareGLDrawElements);
BENCHMARK(BM_DrawIndexedPrimitive_StateChange_LayerOnly);
BENCHMARK(BM_DrawIndexedPrimitive_StateChange_WithGL);
BENCHMARK(BM_BareGLDrawElementsWithBlendToggle);
BENCHMARK(BM_Present_Windowed640x480)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Present_FullScreen640x480)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
