// CPU cost of the layer's DrawIndexedPrimitive: with unchanged state and with one render-state
// change per draw, with the GL draw call submitted (layer + driver) and without (the layer
// alone), and the bare GL draw call for comparison. Runs headless on Mesa.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <d3d9.h>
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

BENCHMARK(BM_DrawIndexedPrimitive_Unchanged_LayerOnly);
BENCHMARK(BM_DrawIndexedPrimitive_Unchanged_WithGL);
BENCHMARK(BM_BareGLDrawElements);
BENCHMARK(BM_DrawIndexedPrimitive_StateChange_LayerOnly);
BENCHMARK(BM_DrawIndexedPrimitive_StateChange_WithGL);
BENCHMARK(BM_BareGLDrawElementsWithBlendToggle);

}  // namespace
