// Building a static subset of 100,000 vertices on the layer's GL device: packing the vertex
// records (addVertices), collecting the triangles and the build (tangent frames, the managed
// buffers filled and pre-loaded). Once with the plain 24-byte layout, once with a bump stage on
// the effect path (a texture-coordinate set and the four tangent elements, 80 bytes, with the
// tangent frames computed). Runs headless on Mesa.
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "obr/dx.h"
#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/polymesh.h"
#include "obr/subset.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/vertexdeclaration.h"
#include "trv/crt.h"

namespace {

const int VERTICES = 100000;
const int COLUMNS = 250;  // a grid of 250 x 400 vertices
char g_textureStorage;

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

struct NoMesh : PolyMesh {
    NoMesh(Engine* e) : PolyMesh(e, nullptr) {}
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
};

// An engine on the layer's GL device, and the grid's vertex records and triangles.
struct BuildSetUp {
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    std::vector<MeshVertex> vertices;
    std::vector<int> indices;
    std::string why;

    BuildSetUp() {
        trv::setReportSink(dropWarnings);
        setenv("TRV_REGISTRY", ("/tmp/trv_subset_bench_" + std::to_string(getpid()) + ".reg").c_str(), 1);
        if (!createBenchEngine("TrevantoSubsetBench", dx, engine, why)) return;

        vertices.resize(VERTICES);
        memset((void*)vertices.data(), 0, vertices.size() * sizeof(MeshVertex));
        for (int i = 0; i < VERTICES; ++i) {
            float x = (float)(i % COLUMNS), y = (float)(i / COLUMNS);
            vertices[i].position = Vec3(x, y, 0.01f * x * y);
            vertices[i].normal = Vec3(0, 0, 1);
            vertices[i].texCoords[0] = Vec3(x / COLUMNS, y / COLUMNS, 0);
        }
        const int rows = VERTICES / COLUMNS;
        for (int y = 0; y + 1 < rows; ++y)
            for (int x = 0; x + 1 < COLUMNS; ++x) {
                int i = y * COLUMNS + x;
                const int quad[6] = {i, i + 1, i + COLUMNS + 1, i, i + COLUMNS + 1, i + COLUMNS};
                indices.insert(indices.end(), quad, quad + 6);
            }
    }
};

BuildSetUp& setUp() {
    static BuildSetUp s;
    return s;
}

void buildStatic(benchmark::State& state, bool bump) {
    BuildSetUp& s = setUp();
    if (!s.engine) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    Engine* e = s.engine.get();
    e->fixedFunction = !bump;
    Surface surface(nullptr, "bench@plain");
    if (bump) {
        TextureLayer* layer = new TextureLayer;
        layer->m_type = fourCC("IMAP");
        layer->m_channel = fourCC("BUMP");
        layer->m_texture = reinterpret_cast<Texture*>(&g_textureStorage);  // never read here
        surface.addTextureLayer(layer);
    }
    NoMesh mesh(e);
    SurfaceShading shading(&surface, &mesh);
    int stride = 0;
    for (auto _ : state) {
        SubsetStatic subset(e, &shading, &surface);
        subset.addVertices(s.vertices.data(), VERTICES);
        subset.addTriangles(s.indices.data(), (int)s.indices.size());
        if (!subset.build()) {
            state.SkipWithError("build failed");
            break;
        }
        stride = subset.getDeclaration()->getStride();
        benchmark::DoNotOptimize(subset.getVertexBuffer(0));
    }
    e->fixedFunction = true;
    state.counters["stride"] = stride;
    state.counters["indices"] = (double)s.indices.size();
    state.counters["vertices/s"] =
        benchmark::Counter((double)VERTICES, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildStaticSubset100k(benchmark::State& state) { buildStatic(state, false); }
void BM_BuildStaticSubset100kWithTangents(benchmark::State& state) { buildStatic(state, true); }

}  // namespace

BENCHMARK(BM_BuildStaticSubset100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BuildStaticSubset100kWithTangents)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
