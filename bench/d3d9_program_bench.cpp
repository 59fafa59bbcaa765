// The fixed-function program cache: a key look-up among 64 warm state keys, the first compile
// of a new key (both halves generated, compiled and linked), and draws that switch between
// 64 distinct fixed-function states against draws that keep one. After warm-up the switching
// draws must compile nothing: the benchmark fails (SkipWithError) if they do. Runs headless on
// Mesa with its on-disk shader cache off, so first compiles are real.
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <vector>

#include "bench_device.h"
#include "d3d9/program.h"
#include "trv/d3d9test.h"

namespace {

using trv::d3d::FixedPixelKey;
using trv::d3d::FixedVertexKey;
using trv::d3d::ProgramCache;

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR color;
    float u, v;
};
const DWORD FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct Scene {
    BenchDevice bench;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;

    bool open() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        if (!bench.open("ProgramBench")) return false;
        device = bench.device;
        Vertex v[3] = {{-0.5f, -0.5f, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                       {0.0f, 0.5f, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0.5f, 1},
                       {0.5f, -0.5f, 0.5f, 0, 0, -1, 0xFFFFFFFF, 1, 0}};
        vb = bench.vertexBuffer(v, sizeof(v));
        device->SetFVF(FVF);
        device->SetStreamSource(0, vb, 0, sizeof(Vertex));
        D3DMATERIAL9 m = {};
        m.Diffuse = {0.8f, 0.8f, 0.8f, 1};
        m.Ambient = {0.2f, 0.2f, 0.2f, 1};
        device->SetMaterial(&m);
        for (DWORD i = 0; i < 3; ++i) {
            D3DLIGHT9 l = {};
            l.Type = i == 1 ? D3DLIGHT_POINT : D3DLIGHT_DIRECTIONAL;
            l.Diffuse = {0.5f, 0.5f, 0.5f, 1};
            l.Direction = {0, 0, 1};
            l.Position = {0, 0, -1};
            l.Range = 100;
            l.Attenuation0 = 1;
            device->SetLight(i, &l);
        }
        device->BeginScene();
        return true;
    }
};

Scene& scene() {
    static Scene s;
    static bool opened = s.open();
    (void)opened;
    return s;
}

// State set k of 64: 0-3 enabled lights, the vertex fog mode and one of four stage-0
// operations; every k is its own pair of halves.
void applyState(IDirect3DDevice9* d, unsigned k) {
    unsigned lights = k & 3, fog = (k >> 2) & 3, op = (k >> 4) & 3;
    for (DWORD i = 0; i < 3; ++i) d->LightEnable(i, i < lights);
    d->SetRenderState(D3DRS_FOGENABLE, fog != 0);
    d->SetRenderState(D3DRS_FOGVERTEXMODE, fog);
    static const DWORD ops[4] = {D3DTOP_MODULATE, D3DTOP_ADD, D3DTOP_MODULATE2X, D3DTOP_BLENDDIFFUSEALPHA};
    d->SetTextureStageState(0, D3DTSS_COLOROP, ops[op]);
}

void draw(IDirect3DDevice9* d) { d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); }

// Draws switching among the 64 states, after each was drawn once.
void BM_Draw_Switching64StateKeys(benchmark::State& state) {
    Scene& s = scene();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    for (unsigned k = 0; k < 64; ++k) {
        applyState(s.device, k);
        draw(s.device);
    }
    unsigned warm = trv::compiledShaderHalves(s.device);
    trv::setDrawSubmission(false);
    unsigned k = 0;
    for (auto _ : state) {
        applyState(s.device, k++ & 63);
        draw(s.device);
    }
    trv::setDrawSubmission(true);
    unsigned after = trv::compiledShaderHalves(s.device);
    state.counters["warm_halves"] = warm;
    state.counters["new_compiles"] = after - warm;
    if (after != warm) state.SkipWithError("switching among warm state keys compiled new shader halves");
}

// The same state calls, always with the values already set: no key changes.
void BM_Draw_UnchangedStateKey(benchmark::State& state) {
    Scene& s = scene();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    applyState(s.device, 37);
    draw(s.device);
    trv::setDrawSubmission(false);
    for (auto _ : state) {
        applyState(s.device, 37);
        draw(s.device);
    }
    trv::setDrawSubmission(true);
}

// Keys like the device builds them: a lit, fogged vertex half with n lights and a pixel half
// of one to three stages.
void makeKeys(unsigned k, FixedVertexKey* v, FixedPixelKey* p) {
    memset(v, 0, sizeof(*v));
    memset(p, 0, sizeof(*p));
    v->lighting = 1;
    v->hasColor[0] = 1;
    v->hasNormal = 1;
    v->specular = (k >> 6) & 1;
    v->localViewer = 1;
    v->lightCount = (uint8_t)(k & 7);
    for (unsigned i = 0; i < v->lightCount; ++i) v->lightType[i] = (uint8_t)(1 + (i + (k >> 3)) % 3);
    v->fogMode = (uint8_t)((k >> 3) & 3);
    v->clipPlanes = (uint8_t)(k >> 7);
    v->stageCount = 2;
    v->stageTexGen[1] = (uint8_t)((k >> 5) & 1 ? 2 : 0);
    v->stageTransform[1] = (uint8_t)((k >> 5) & 1 ? 3 : 0);
    v->texCoordSize[0] = 2;
    p->specular = v->specular;
    static const uint8_t ops[] = {D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_ADD, D3DTOP_BLENDTEXTUREALPHA,
                                  D3DTOP_MULTIPLYADD, D3DTOP_LERP, D3DTOP_DOTPRODUCT3, D3DTOP_ADDSMOOTH};
    for (unsigned i = 0; i < 2; ++i) {
        FixedPixelKey::Stage& s = p->stage[i];
        s.colorOp = ops[(k + i * 3) % 8];
        s.colorArg0 = D3DTA_SPECULAR;
        s.colorArg1 = D3DTA_TEXTURE;
        s.colorArg2 = D3DTA_CURRENT;
        s.alphaOp = D3DTOP_MODULATE;
        s.alphaArg1 = D3DTA_TEXTURE;
        s.alphaArg2 = D3DTA_CURRENT;
        s.samplerType = 2;
        s.projected = (uint8_t)(i == 1 ? v->stageTransform[1] : 0);
    }
    p->stage[2].colorOp = D3DTOP_DISABLE;
}

// One look-up of a warm key pair: vertex half, pixel half and their program.
void BM_ProgramCache_Lookup64WarmKeys(benchmark::State& state) {
    if (!scene().device) {
        state.SkipWithError("no device");
        return;
    }
    ProgramCache cache;
    std::vector<FixedVertexKey> vk(64);
    std::vector<FixedPixelKey> pk(64);
    for (unsigned k = 0; k < 64; ++k) {
        makeKeys(k, &vk[k], &pk[k]);
        cache.program(cache.vertexHalf(vk[k]), cache.pixelHalf(pk[k]));
    }
    size_t warm = cache.vertexHalfCount() + cache.pixelHalfCount();
    unsigned k = 0;
    for (auto _ : state) {
        unsigned i = k++ & 63;
        benchmark::DoNotOptimize(cache.program(cache.vertexHalf(vk[i]), cache.pixelHalf(pk[i])));
    }
    state.counters["new_compiles"] = (double)(cache.vertexHalfCount() + cache.pixelHalfCount() - warm);
    state.counters["programs"] = (double)cache.programCount();
    if (cache.vertexHalfCount() + cache.pixelHalfCount() != warm) state.SkipWithError("a warm key compiled again");
    cache.release();
}

// A key pair never seen before: both halves generated and compiled, then linked.
void BM_ProgramCache_FirstCompile(benchmark::State& state) {
    if (!scene().device) {
        state.SkipWithError("no device");
        return;
    }
    ProgramCache cache;
    unsigned k = 1000;
    for (auto _ : state) {
        FixedVertexKey v;
        FixedPixelKey p;
        makeKeys(k++, &v, &p);
        // New in both halves every time: 64 clip-plane sets, and arguments of the first stage.
        v.clipPlanes = (uint8_t)(k & 63);
        p.stage[0].colorOp = D3DTOP_MULTIPLYADD;
        p.stage[0].alphaOp = D3DTOP_LERP;
        p.stage[0].colorArg0 = (uint8_t)(k % 7);
        p.stage[0].alphaArg0 = (uint8_t)((k / 7) % 7 | ((k / 49) & 1 ? D3DTA_COMPLEMENT : 0));
        benchmark::DoNotOptimize(cache.program(cache.vertexHalf(v), cache.pixelHalf(p)));
    }
    state.counters["halves"] = (double)(cache.vertexHalfCount() + cache.pixelHalfCount());
    cache.release();
}

BENCHMARK(BM_ProgramCache_Lookup64WarmKeys);
BENCHMARK(BM_ProgramCache_FirstCompile)->Iterations(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw_UnchangedStateKey);
BENCHMARK(BM_Draw_Switching64StateKeys);

}  // namespace
