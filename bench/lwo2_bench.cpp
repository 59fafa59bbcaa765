// The LWO2 object reader on writer-built files on disk, against assimp's command line tool on
// the same files in the same run: the reader alone against "assimp info -r" (raw import), and
// the reader with the triangulation of every polygon against "assimp info" (its default
// post-processing triangulates, makes normals and joins vertices). assimp's start-up is measured
// on a one-triangle file. assimp runs are skipped when the tool is not installed.
//
// Counters: bytes/s of the file, triangles/s (the triangles the polygons make).
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/report.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polygon.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "tools/lwo2writer/lwo2writer.h"

namespace fs = std::filesystem;
using lwo2::Point;
using lwo2::Writer;

namespace {

struct BenchFile {
    const char* name;
    std::string path;
    size_t bytes = 0;
    long triangles = 0;
};

// 500 x 500 quads with a TXUV map.
std::string grid(long& triangles) {
    const int N = 500;
    Writer w;
    w.tags({"Floor"});
    w.layr(0);
    std::vector<Point> p;
    std::vector<lwo2::MapEntry> uv;
    for (int z = 0; z <= N; ++z)
        for (int x = 0; x <= N; ++x) {
            uv.push_back({(uint32_t)p.size(), {(float)x / N, (float)z / N}});
            p.push_back({(float)x, 0, (float)z});
        }
    w.pnts(p);
    w.vmap("TXUV", 2, "uv", uv);
    std::vector<std::vector<uint32_t>> q;
    for (uint32_t z = 0; z < N; ++z)
        for (uint32_t x = 0; x < N; ++x) {
            uint32_t i = z * (N + 1) + x;
            q.push_back({i, i + N + 1, i + N + 2, i + 1});
        }
    w.pols(q);
    triangles = 2L * N * N;
    return w.finish();
}

// Eight layers of 2,000 quads each over 20 surfaces.
std::string layers(long& triangles) {
    Writer w;
    std::vector<std::string> names;
    for (int s = 0; s < 20; ++s) names.push_back("Surface" + std::to_string(s));
    w.tags(names);
    triangles = 0;
    for (int l = 0; l < 8; ++l) {
        w.layr(l, "Part" + std::to_string(l), {(float)l, 0, 0});
        const int N = 40, M = 50;
        std::vector<Point> p;
        for (int z = 0; z <= M; ++z)
            for (int x = 0; x <= N; ++x) p.push_back({(float)x, (float)l, (float)z});
        w.pnts(p);
        std::vector<std::vector<uint32_t>> q;
        std::vector<std::pair<uint32_t, uint32_t>> tags;
        for (uint32_t z = 0; z < M; ++z)
            for (uint32_t x = 0; x < N; ++x) {
                uint32_t i = z * (N + 1) + x;
                tags.push_back({(uint32_t)q.size(), (uint32_t)(q.size() % 20)});
                q.push_back({i, i + N + 1, i + N + 2, i + 1});
            }
        w.pols(q);
        w.ptag(tags);
        triangles += 2L * N * M;
    }
    return w.finish();
}

// 10,000 concave n-gons (stars) of 12 to 64 corners.
std::string ngons(long& triangles) {
    Writer w;
    w.tags({"Logo"});
    w.layr(0);
    std::vector<Point> p;
    std::vector<std::vector<uint32_t>> polys;
    triangles = 0;
    for (int k = 0; k < 10000; ++k) {
        int n = 12 + 2 * (k % 27);  // even corner counts 12..64
        float cx = (float)(k % 100) * 3, cy = (float)(k / 100) * 3;
        std::vector<uint32_t> poly;
        for (int i = 0; i < n; ++i) {
            float r = i % 2 ? 0.6f : 1.4f;
            float a = -2.0f * (float)M_PI * (float)i / (float)n;
            poly.push_back((uint32_t)p.size());
            p.push_back({cx + r * cosf(a), cy + r * sinf(a), 0});
        }
        polys.push_back(poly);
        triangles += n - 2;
    }
    w.pnts(p);
    w.pols(polys);
    return w.finish();
}

// A strip of 50,000 points with four weight maps.
std::string strip(long& triangles) {
    Writer w;
    w.tags({"Skin"});
    w.layr(0);
    const int N = 25000;
    std::vector<Point> p;
    std::vector<lwo2::MapEntry> maps[4];
    for (int x = 0; x < N; ++x)
        for (int side = 0; side < 2; ++side) {
            uint32_t i = (uint32_t)p.size();
            p.push_back({(float)x * 0.01f, 0, side ? 0.5f : -0.5f});
            float t = (float)x / (N - 1);
            for (int m = 0; m < 4; ++m) {
                float d = t * 3 - (float)m;
                maps[m].push_back({i, {d > -1 && d < 1 ? 1 - fabsf(d) : 0.0f}});
            }
        }
    w.pnts(p);
    for (int m = 0; m < 4; ++m) w.vmap("WGHT", 1, "bone" + std::to_string(m), maps[m]);
    std::vector<std::vector<uint32_t>> q;
    for (uint32_t x = 0; x + 1 < N; ++x) q.push_back({2 * x, 2 * x + 1, 2 * x + 3, 2 * x + 2});
    w.pols(q);
    triangles = 2L * (N - 1);
    return w.finish();
}

std::string triangle(long& triangles) {
    Writer w;
    w.tags({"Default"});
    w.layr(0);
    w.pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    w.pols({{0, 2, 1}});
    triangles = 1;
    return w.finish();
}

std::vector<BenchFile>& files() {
    static std::vector<BenchFile> list;
    if (!list.empty()) return list;
    fs::path folder = fs::temp_directory_path() / "trv_lwo2_bench";
    fs::create_directories(folder);
    struct Maker {
        const char* name;
        std::string (*make)(long&);
    };
    const Maker makers[] = {{"grid", grid},   {"layers", layers},    {"ngons", ngons},
                            {"strip", strip}, {"triangle", triangle}};
    for (const Maker& m : makers) {
        BenchFile f;
        f.name = m.name;
        f.path = (folder / (std::string(m.name) + ".lwo")).string();
        std::string bytes = m.make(f.triangles);
        f.bytes = bytes.size();
        std::ofstream(f.path, std::ios::binary) << bytes;
        list.push_back(f);
    }
    return list;
}

void counters(benchmark::State& state, const BenchFile& f) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.bytes);
    state.counters["triangles/s"] =
        benchmark::Counter((double)f.triangles, benchmark::Counter::kIsIterationInvariantRate);
}

// One load through the object file step into a fresh metascene; with triangulate, every
// polygon of every layer is cut into triangles too.
void load(const BenchFile& f, bool triangulate) {
    MetaScene meta(nullptr, "bench");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    DiskBinfile disk(nullptr);
    LWObject* lwo = scene->getLWObject(&disk, f.path.c_str());
    if (!lwo) {
        fprintf(stderr, "lwo2_bench: %s did not load\n", f.path.c_str());
        abort();
    }
    if (!triangulate) return;
    long made = 0;
    for (int l = 0; l < lwo->getLayerCount(); ++l) {
        PolyMesh* mesh = lwo->getLayer(l);
        if (!mesh) continue;
        for (int i = 0; i < mesh->getPolygonCount(); ++i) {
            Polygon p = mesh->getPolygons()[i];
            p.setMesh(mesh);
            made += p.triangulate().getSize() / 3;
        }
    }
    benchmark::DoNotOptimize(made);
}

void BM_Reader(benchmark::State& state) {
    const BenchFile& f = files()[(size_t)state.range(0)];
    state.SetLabel(f.name);
    for (auto _ : state) load(f, false);
    counters(state, f);
}

void BM_ReaderTriangulated(benchmark::State& state) {
    const BenchFile& f = files()[(size_t)state.range(0)];
    state.SetLabel(f.name);
    for (auto _ : state) load(f, true);
    counters(state, f);
}

bool haveAssimp() {
    static int have = -1;
    if (have < 0) have = system("assimp version > /dev/null 2>&1") == 0;
    return have == 1;
}

void runAssimp(benchmark::State& state, bool raw) {
    const BenchFile& f = files()[(size_t)state.range(0)];
    state.SetLabel(f.name);
    if (!haveAssimp()) {
        state.SkipWithError("assimp is not installed (Debian assimp-utils)");
        return;
    }
    std::string command =
        "assimp info '" + f.path + "'" + (raw ? " -r" : "") + " > /dev/null 2>&1";
    for (auto _ : state)
        if (system(command.c_str()) != 0) {
            state.SkipWithError("assimp failed on the file");
            return;
        }
    counters(state, f);
}

void BM_AssimpRaw(benchmark::State& state) { runAssimp(state, true); }
void BM_AssimpPostProcessed(benchmark::State& state) { runAssimp(state, false); }

void allFiles(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < 5; ++i) b->Arg(i);
    // assimp runs as a child process: every figure is wall-clock time.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Reader)->Apply(allFiles);
BENCHMARK(BM_ReaderTriangulated)->Apply(allFiles);
BENCHMARK(BM_AssimpRaw)->Apply(allFiles);
BENCHMARK(BM_AssimpPostProcessed)->Apply(allFiles);
