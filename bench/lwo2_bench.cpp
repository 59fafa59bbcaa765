// The LWO2 object reader on writer-built files on disk, against assimp's command line tool on
// the same files in the same run: the reader alone against "assimp info -r" (raw import), and
// the reader with the triangulation of every polygon against "assimp info" (its default
// post-processing triangulates, makes normals and joins vertices). assimp's start-up is measured
// on a one-triangle file. assimp runs are skipped when the tool is not installed.
//
// "surfaces" is the surface-heavy object: 200 surfaces of four texture blocks each, with their
// envelopes and clips.
//
// Counters: bytes/s of the file, triangles/s (the triangles the polygons make).
//
// BM_HostileObject sets each hostile object beside an ordinary one of the same size (a grid of
// quads with a UV map): the read through the object file step, and its peak resident memory
// (peak_MB, from one load in a forked child). BM_HostileObjectFromArchive does the same with
// objects read from an archive; there the still clips whose names collide in a texture index on
// the standard library's hash stand beside as many still clips of ordinary names instead.
//
// BM_SequenceFromArchive and BM_StillsUnderDescriptorLimit read picture clips from an archive of
// their pictures as the player does (every texture with a reader of its own): the cost of a
// sequence frame, and how many of 1,500 still pictures decode with 64 open files allowed.
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "common/binfile/report.h"
#include "obr/imagetexture.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polygon.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/support/picture_files.h"
#include "peak_memory.h"
#include "tools/dpak/dpakwriter.h"
#include "tools/lwo2writer/lwo2writer.h"
#include "trv/crt.h"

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

// 200 surfaces of a quad each, every surface with four blocks (two clip-mapped IMAP blocks with
// their mapping and UV map, a gradient of eight keys, a procedural one), 100 envelopes that the
// blocks refer to, 50 clips.
std::string surfaces(long& triangles) {
    const int SURFACES = 200, ENVELOPES = 100, CLIPS = 50;
    Writer w;
    std::vector<std::string> names;
    for (int s = 0; s < SURFACES; ++s) names.push_back("Surface" + std::to_string(s));
    w.tags(names);
    w.layr(0);
    std::vector<Point> p;
    std::vector<std::vector<uint32_t>> q;
    std::vector<std::pair<uint32_t, uint32_t>> tags;
    std::vector<lwo2::MapEntry> uv;
    for (uint32_t s = 0; s < (uint32_t)SURFACES; ++s) {
        uint32_t i = (uint32_t)p.size();
        for (int k = 0; k < 4; ++k) {
            uv.push_back({i + (uint32_t)k, {(float)(k & 1), (float)(k >> 1)}});
            p.push_back({(float)s + (float)(k & 1), (float)(k >> 1), 0});
        }
        tags.push_back({s, s});
        q.push_back({i, i + 1, i + 3, i + 2});
    }
    w.pnts(p);
    w.pols(q);
    w.ptag(tags);
    w.vmap("TXUV", 2, "uv", uv);
    for (int e = 1; e <= ENVELOPES; ++e) {
        w.beginEnvl((uint32_t)e);
        w.u2Sub("PRE ", 1);
        w.u2Sub("POST", 1);
        for (int k = 0; k < 4; ++k) {
            w.key((float)k, (float)(e * k));
            w.span(k % 2 ? "LINE" : "TCB ", k % 2 ? std::vector<float>{} : std::vector<float>{0, 0, 0});
        }
        w.endChunk();
    }
    for (int c = 1; c <= CLIPS; ++c) {
        w.beginClip((uint32_t)c);
        w.stil("pics/picture" + std::to_string(c) + ".jpg");
        w.value("BRIT", 1, (uint32_t)c);
        w.endChunk();
    }
    for (int s = 0; s < SURFACES; ++s) {
        uint32_t env = 1 + (uint32_t)s % ENVELOPES;
        w.beginSurf(names[(size_t)s]);
        w.colr(1, 1, 1, env % 98 + 1);
        w.value("DIFF", 1, env);
        w.value("SMAN", 1.2f);
        for (int b = 0; b < 2; ++b) {
            w.beginBlok("IMAP", b ? "\x81" : "\x80");
            w.sub("CHAN", b ? "TRAN" : "COLR");
            w.beginSub("OPAC");
            w.u2(0);
            w.f4(1);
            w.vx(env);
            w.endSub();
            w.endBlokHeader();
            w.beginSub("TMAP");
            w.mappingValues("CNTR", 0, 0, 0, {env, env, env});
            w.mappingValues("SIZE", 1, 1, 1);
            w.mappingValues("ROTA", 0, 0, 0);
            w.endSub(true);
            w.u2Sub("PROJ", 5, true);
            w.u2Sub("IMAG", 1 + (uint32_t)(s * 2 + b) % CLIPS, true);
            w.sub("WRAP", lwo2::beU2(1) + lwo2::beU2(2), true);
            w.beginSub("AAST");
            w.u2(1);
            w.f4(4);
            w.endSub(true);
            w.beginSub("VMAP");
            w.s0("uv");
            w.endSub(true);
            w.endBlok();
        }
        w.beginBlok("GRAD", "\x82");
        w.sub("CHAN", "DIFF");
        w.endBlokHeader();
        w.beginSub("PNAM");
        w.s0("Slope");
        w.endSub(true);
        w.beginSub("FKEY");
        for (int k = 0; k < 8; ++k)
            for (float v : {(float)k / 7, 1.0f, 0.5f, (float)k / 7, 1.0f}) w.f4(v);
        w.endSub(true);
        w.beginSub("IKEY");
        for (int k = 0; k < 8; ++k) w.u2((uint32_t)k % 3);
        w.endSub(true);
        w.endBlok();
        w.beginBlok("PROC", "\x83");
        w.sub("CHAN", "LUMI");
        w.endBlokHeader();
        w.beginSub("TMAP");
        w.mappingValues("SIZE", 2, 2, 2);
        w.endSub(true);
        w.u2Sub("IMAG", 1, true);
        w.endBlok();
        w.endChunk();
    }
    triangles = 2L * SURFACES;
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
                            {"strip", strip}, {"triangle", triangle}, {"surfaces", surfaces}};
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
// polygon of every layer is cut into triangles too; with build, every layer mesh is built
// instead (triangulation, smoothing, texture coordinates, welding and subsets that collect
// their packed vertices; without an engine no buffers are made).
void load(const BenchFile& f, bool triangulate, bool build = false) {
    MetaScene meta(nullptr, "bench");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    DiskBinfile disk(nullptr);
    // The clips' pictures share the archive's file object, as in the player.
    ImageTexture::setDefaultArchive(&disk);
    LWObject* lwo = scene->getLWObject(&disk, f.path.c_str());
    ImageTexture::setDefaultArchive(nullptr);
    if (!lwo) {
        fprintf(stderr, "lwo2_bench: %s did not load\n", f.path.c_str());
        abort();
    }
    if (!triangulate) return;
    if (build) {
        for (int l = 0; l < lwo->getLayerCount(); ++l)
            if (PolyMesh* mesh = lwo->getLayer(l)) mesh->prepare(true);
        return;
    }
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

void BM_ReaderMeshBuild(benchmark::State& state) {
    const BenchFile& f = files()[(size_t)state.range(0)];
    state.SetLabel(f.name);
    for (auto _ : state) load(f, true, true);
    counters(state, f);
}

// The smoothing of one point shared by n corners: a fan of n triangles around it, every pair
// of its corners compared.
void BM_SmoothingSharedPoint(benchmark::State& state) {
    const int n = (int)state.range(0);
    lwo2::Writer w;
    w.tags({"Default"});
    w.layr(0);
    std::vector<lwo2::Point> points = {{0, 0, 0}};
    for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * (float)i / (float)n;
        points.push_back({cosf(a), sinf(a), 0.1f * (float)(i % 7)});
    }
    std::vector<std::vector<unsigned>> faces;
    for (int i = 0; i < n; ++i) faces.push_back({0u, (unsigned)(1 + (i + 1) % n), (unsigned)(1 + i)});
    w.pnts(points);
    w.pols(faces);
    BenchFile f;
    f.name = "fan";
    f.path = (fs::temp_directory_path() / "trv_lwo2_bench" / "fan.lwo").string();
    fs::create_directories(fs::path(f.path).parent_path());
    std::ofstream(f.path, std::ios::binary) << w.finish();
    f.triangles = n;
    for (auto _ : state) load(f, true, true);
    state.counters["corners at the point"] = n;
}

// Hostile objects and ordinary ones of their size --------------------------------------------

// Layer 65535 with a colour map, and a surface of 1,000 VCOL sub-chunks and 1,000 "vcol" blocks
// naming it.
std::string highLayerTables() {
    Writer w;
    w.tags({"S"});
    w.layr(65535);
    w.pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    w.pols({{0, 2, 1}});
    w.vmap("RGB ", 3, "shade", {{0, {1, 0, 0}}});
    w.beginSurf("S");
    for (int i = 0; i < 1000; ++i) {
        w.beginSub("VCOL");
        w.f4(1);
        w.vx(0);
        w.id4("RGB ");
        w.s0("shade");
        w.endSub();
        w.beginBlok("vcol");
        w.sub("CHAN", "COLR");
        w.endBlokHeader();
        w.beginSub("VMAP");
        w.s0("shade");
        w.endSub(true);
        w.endBlok();
    }
    w.endChunk();
    return w.finish();
}

// 2,000 layers with a colour map of the same name, and a surface of 2,000 VCOL sub-chunks naming
// it: every texture layer sees the map of every layer.
std::string layersTimesTables() {
    Writer w;
    w.tags({"S"});
    for (int l = 0; l < 2000; ++l) {
        w.layr(l);
        w.pnts({{0, 0, 0}});
        w.vmap("RGB ", 3, "shade", {{0, {1, 0, 0}}});
    }
    w.beginSurf("S");
    for (int i = 0; i < 2000; ++i) {
        w.beginSub("VCOL");
        w.f4(1);
        w.vx(0);
        w.id4("RGB ");
        w.s0("shade");
        w.endSub();
    }
    w.endChunk();
    return w.finish();
}

// 100,000 points and 500 VMAP chunks without entries.
std::string emptyMaps() {
    Writer w;
    w.layr(0);
    std::vector<Point> p;
    for (int i = 0; i < 100000; ++i) p.push_back({(float)(i % 300), (float)(i / 300), 0});
    w.pnts(p);
    w.pols({{0, 1, 301}});
    const char* types[] = {"TXUV", "RGB ", "RGBA", "MORF", "WGHT"};
    for (int i = 0; i < 500; ++i) w.vmap(types[i % 5], 2, "m" + std::to_string(i), {});
    return w.finish();
}

// 65,536 LAYR chunks, every layer number once.
std::string everyLayerNumber() {
    Writer w;
    for (int i = 0; i < 65536; ++i) w.layr((int)(((unsigned)i * 40503u) & 0xFFFF));
    return w.finish();
}

// 100,000 triangles with a UV map and 5,000 VMAD chunks of one entry each.
std::string manyVmads() {
    Writer w;
    w.layr(0);
    w.pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    std::vector<std::vector<uint32_t>> t(100000, std::vector<uint32_t>{0, 2, 1});
    w.pols(t);
    w.vmap("TXUV", 2, "uv", {{0, {0, 0}}, {1, {1, 0}}, {2, {0, 1}}});
    for (uint32_t i = 0; i < 5000; ++i) w.vmad("TXUV", 2, "uv", {{i % 3, i * 20, {0.5f, 0.5f}}});
    return w.finish();
}

// 120,000 still clips of as many pictures (the clip indices repeat: a file has at most 32,768).
std::string manyStills() {
    Writer w;
    char name[32];
    for (uint32_t i = 0; i < 120000; ++i) {
        snprintf(name, sizeof name, "pics/s%06u.jpg", i);
        w.beginClip(i % 32768);
        w.stil(name);
        w.endChunk();
    }
    return w.finish();
}

// 3,000 image sequences over the whole range of frame numbers, of pictures that are not there.
std::string wideSequences() {
    Writer w;
    for (uint32_t i = 0; i < 3000; ++i) {
        w.beginClip(i);
        w.iseq(5, 0, 0, 65535, "anim/q" + std::to_string(i) + "_", ".jpg");
        w.endChunk();
    }
    return w.finish();
}

// 100,000 still clips of the names made by name (from 0 up) that pass.
std::string stillsNamed(const std::function<std::string(uint32_t)>& name,
                        const std::function<bool(const std::string&)>& passes) {
    Writer w;
    uint32_t made = 0;
    for (uint32_t j = 0; made < 100000; ++j) {
        std::string still = name(j);
        if (!passes(still)) continue;
        w.beginClip(made++ % 32768);
        w.stil(still);
        w.endChunk();
    }
    return w.finish();
}

// 100,000 still clips whose names' standard hashes agree in their low bits: in an open table of
// 262,144 slots (where 100,000 names go) or fewer they all begin looking within 4,096 slots.
std::string collidingStills() {
    return stillsNamed(
        [](uint32_t j) {
            char name[32];
            snprintf(name, sizeof name, "pics/c%07u.jpg", j);
            return std::string(name);
        },
        [](const std::string& name) {
            return (std::hash<std::string_view>()(name) & 0x3FFFF) < 4096;
        });
}

// 100,000 still clips of ordinary names as long.
std::string ordinaryStills() {
    return stillsNamed(
        [](uint32_t j) {
            char name[32];
            snprintf(name, sizeof name, "pics/s%07u.jpg", j);
            return std::string(name);
        },
        [](const std::string&) { return true; });
}

// A grid of quads with a UV map, about bytes long.
std::string ordinaryOfSize(size_t bytes) {
    // A point costs 12 bytes, its UV entry 10 and its quad 10.
    const int side = std::max(2, (int)sqrt((double)bytes / 32.0));
    Writer w;
    w.tags({"Default"});
    w.layr(0);
    std::vector<Point> p;
    std::vector<lwo2::MapEntry> uv;
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x) {
            uv.push_back({(uint32_t)p.size(), {(float)x / side, (float)z / side}});
            p.push_back({(float)x, 0, (float)z});
        }
    w.pnts(p);
    w.vmap("TXUV", 2, "uv", uv);
    std::vector<std::vector<uint32_t>> q;
    for (uint32_t z = 0; z + 1 < (uint32_t)side; ++z)
        for (uint32_t x = 0; x + 1 < (uint32_t)side; ++x) {
            uint32_t i = z * (uint32_t)side + x;
            q.push_back({i, i + (uint32_t)side, i + (uint32_t)side + 1, i + 1});
        }
    w.pols(q);
    return w.finish();
}

// Each hostile object, then an ordinary one of its size.
std::vector<BenchFile>& hostileFiles() {
    static std::vector<BenchFile> list;
    if (!list.empty()) return list;
    fs::path folder = fs::temp_directory_path() / "trv_lwo2_bench";
    fs::create_directories(folder);
    struct Maker {
        const char* name;
        std::string (*make)();
    };
    const Maker makers[] = {{"high layer number, 2,000 map tables", highLayerTables},
                            {"500 empty maps over 100,000 points", emptyMaps},
                            {"65,536 layers", everyLayerNumber},
                            {"5,000 VMADs over 100,000 polygons", manyVmads},
                            {"2,000 layers times 2,000 map tables", layersTimesTables},
                            {"120,000 still clips", manyStills},
                            {"3,000 sequences of 65,536 frames", wideSequences}};
    for (const Maker& m : makers) {
        std::string hostile = m.make();
        std::string ordinary = ordinaryOfSize(hostile.size());
        for (int k = 0; k < 2; ++k) {
            BenchFile f;
            f.name = m.name;
            f.path = (folder / ("hostile" + std::to_string(list.size()) + ".lwo")).string();
            const std::string& bytes = k ? ordinary : hostile;
            f.bytes = bytes.size();
            std::ofstream(f.path, std::ios::binary) << bytes;
            list.push_back(f);
        }
    }
    return list;
}

// range(0): the hostile object, range(1): 0 itself, 1 the ordinary object of its size.
void BM_HostileObject(benchmark::State& state) {
    const BenchFile& f = hostileFiles()[(size_t)(2 * state.range(0) + state.range(1))];
    state.SetLabel(std::string(state.range(1) ? "ordinary, size of: " : "") + f.name);
    // What earlier loads freed goes back to the system first: the child's heap would otherwise
    // reuse those resident pages unseen.
    malloc_trim(0);
    trvbench::ChildRun run = trvbench::peakOfChild([&] {
        load(f, false);
        return true;
    });
    load(f, false);  // the heap grown once, as for every later iteration
    for (auto _ : state) load(f, false);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.bytes);
    state.counters["file_KB"] = (double)f.bytes / 1e3;
    state.counters["peak_MB"] = run.ok ? run.peakMB() : -1;
}

// One spelling of "pics/sequence" for each i below 4,096: bit k of i turns letter k into a
// capital, bit 11 turns the slash into a backslash.
std::string spelling(uint32_t i) {
    std::string prefix = "pics/sequence";
    int letter = 0;
    for (char& c : prefix) {
        if (c == '/') {
            if (i & (1u << 11)) c = '\\';
        } else if (i & (1u << letter++)) {
            c = (char)(c - 'a' + 'A');
        }
    }
    return prefix;
}

// 1,000 image sequences over the frames 0 to 999, each with its own spelling of one prefix
// (half of them with a backslash).
std::string spelledSequences() {
    Writer w;
    for (uint32_t i = 0; i < 1000; ++i) {
        w.beginClip(i);
        w.iseq(5, 0, 0, 999, spelling(i * 4), ".jpg");
        w.endChunk();
    }
    return w.finish();
}

// Hostile objects read from an archive, each beside an ordinary object of its size (or the one
// the case names) in an archive of the same 1,000 pictures.
struct ArchivedCase {
    const char* name;
    std::string (*make)();
    // Picture i of the archive.
    std::string (*picture)(int i);
    std::string (*ordinary)() = nullptr;
    const char* ordinaryName = nullptr;
};

const ArchivedCase g_archived[] = {
    {"3,000 sequences of 65,536 frames, from an archive", wideSequences,
     // Named as frames of other sequences.
     [](int i) {
         char name[32];
         snprintf(name, sizeof name, "anim/r%d_%05d.jpg", i, i);
         return std::string(name);
     }},
    {"1,000 spellings of one sequence of 1,000 frames, from an archive", spelledSequences,
     [](int i) {
         char name[32];
         snprintf(name, sizeof name, "pics\\sequence%05d.jpg", i);
         return std::string(name);
     }},
    {"100,000 still clips, names colliding in std::hash, from an archive", collidingStills,
     [](int i) {
         char name[32];
         snprintf(name, sizeof name, "pics/p%07d.jpg", i);
         return std::string(name);
     },
     ordinaryStills, "100,000 still clips, ordinary names, from an archive"},
};

// Each archived case, then the ordinary object of its size.
std::vector<BenchFile>& archivedFiles() {
    static std::vector<BenchFile> list;
    if (!list.empty()) return list;
    fs::path folder = fs::temp_directory_path() / "trv_lwo2_bench";
    fs::create_directories(folder);
    for (const ArchivedCase& c : g_archived) {
        const std::string hostile = c.make();
        const std::string ordinary = c.ordinary ? c.ordinary() : ordinaryOfSize(hostile.size());
        for (const std::string* bytes : {&hostile, &ordinary}) {
            BenchFile f;
            f.name = bytes == &ordinary && c.ordinaryName ? c.ordinaryName : c.name;
            f.path = (folder / ("archived" + std::to_string(list.size()) + ".dpk")).string();
            f.bytes = bytes->size();
            DpakWriter writer;
            writer.addPacked(packMember(
                "object.lwo", std::vector<unsigned char>(bytes->begin(), bytes->end()),
                PackMethod::RAW));
            for (int i = 0; i < 1000; ++i)
                writer.addPacked(packMember(c.picture(i), {1, 2, 3}, PackMethod::RAW));
            std::string error;
            if (!writer.write(f.path.c_str(), 0, error)) fprintf(stderr, "%s\n", error.c_str());
            list.push_back(f);
        }
    }
    return list;
}

void loadArchived(const BenchFile& f) {
    MetaScene meta(nullptr, "bench");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    DiskBinfile disk(nullptr);
    DpakBinfile archive(&disk);
    if (!archive.openArchive(f.path.c_str())) abort();
    ImageTexture::setDefaultArchive(&archive);
    LWObject* lwo = scene->getLWObject(&archive, "object.lwo");
    ImageTexture::setDefaultArchive(nullptr);
    if (!lwo) abort();
}

// range(0): the archived case, range(1): 0 itself, 1 the ordinary object beside it.
void BM_HostileObjectFromArchive(benchmark::State& state) {
    const BenchFile& f = archivedFiles()[(size_t)(2 * state.range(0) + state.range(1))];
    const bool named = g_archived[state.range(0)].ordinaryName;
    state.SetLabel(std::string(state.range(1) && !named ? "ordinary, size of: " : "") + f.name);
    malloc_trim(0);
    trvbench::ChildRun run = trvbench::peakOfChild([&] {
        loadArchived(f);
        return true;
    });
    loadArchived(f);
    for (auto _ : state) loadArchived(f);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.bytes);
    state.counters["file_KB"] = (double)f.bytes / 1e3;
    state.counters["peak_MB"] = run.ok ? run.peakMB() : -1;
}

// Picture clips over an archive of their pictures, read as the player reads them (no shared
// archive set for the textures): an object of one sequence clip of n frames, or of n still
// clips, packed beside its n pictures (2 x 2 BMPs).
struct PictureArchive {
    std::string path;
    std::vector<std::string> pictures;
};

const PictureArchive& pictureArchive(bool sequence, int n) {
    static std::map<std::pair<bool, int>, PictureArchive> made;
    PictureArchive& a = made[{sequence, n}];
    if (!a.path.empty()) return a;
    fs::path folder = fs::temp_directory_path() / "trv_lwo2_bench";
    fs::create_directories(folder);
    a.path = (folder / ((sequence ? "sequence" : "stills") + std::to_string(n) + ".dpk")).string();
    Writer w;
    if (sequence) {
        w.beginClip(1);
        w.iseq(5, 0, 0, n - 1, "anim/f", ".bmp");
        w.endChunk();
    }
    for (int i = 0; i < n; ++i) {
        char name[32];
        snprintf(name, sizeof name, sequence ? "anim/f%05d.bmp" : "pics/s%05d.bmp", i);
        a.pictures.push_back(name);
        if (!sequence) {
            w.beginClip((uint32_t)i + 1);
            w.stil(name);
            w.endChunk();
        }
    }
    const std::string object = w.finish();
    DpakWriter writer;
    writer.addPacked(packMember(
        "object.lwo", std::vector<unsigned char>(object.begin(), object.end()), PackMethod::RAW));
    const std::string bmp = bmp24(2, 2, [](int x, int y) { return (unsigned)(x * 0x80 + y); });
    const std::vector<unsigned char> picture(bmp.begin(), bmp.end());
    for (const std::string& name : a.pictures)
        writer.addPacked(packMember(name, picture, PackMethod::RAW));
    std::string error;
    if (!writer.write(a.path.c_str(), 0, error)) fprintf(stderr, "%s\n", error.c_str());
    return a;
}

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

// Opens the archive and reads the object from it into a fresh metascene; with decode, every
// clip picture is then decoded through its texture. The pictures decoded.
int loadPictureObject(const PictureArchive& a, bool decode) {
    MetaScene meta(nullptr, "bench");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    DiskBinfile disk(nullptr);
    DpakBinfile archive(&disk);
    if (!archive.openArchive(a.path.c_str())) return -1;
    if (!scene->getLWObject(&archive, "object.lwo")) return -1;
    int decoded = 0;
    if (decode)
        for (const std::string& name : a.pictures)
            if (Texture* t = meta.findTexture(name.c_str(), 0))
                if (Image* picture = t->getImage()) {
                    ++decoded;
                    picture->release();
                }
    return decoded;
}

// One sequence clip of range(0) frames from an archive of its pictures: the object's load
// (which makes a texture for every frame; nothing is decoded) against the load of a one-frame
// sequence from an archive of one picture. Counters: per frame beyond the one-frame load, the
// peak resident memory (frame_B) and the time (frame_us) of a load in a forked child.
void BM_SequenceFromArchive(benchmark::State& state) {
    const int frames = (int)state.range(0);
    trv::setReportSink(dropWarnings);
    const PictureArchive& a = pictureArchive(true, frames);
    const PictureArchive& one = pictureArchive(true, 1);
    malloc_trim(0);
    trvbench::ChildRun run =
        trvbench::peakOfChild([&] { return loadPictureObject(a, false) == 0; });
    trvbench::ChildRun base =
        trvbench::peakOfChild([&] { return loadPictureObject(one, false) == 0; });
    for (auto _ : state) benchmark::DoNotOptimize(loadPictureObject(a, false));
    state.SetItemsProcessed((int64_t)state.iterations() * frames);
    state.counters["peak_MB"] = run.ok ? run.peakMB() : -1;
    state.counters["child_ms"] = run.seconds * 1e3;
    state.counters["one_frame_peak_MB"] = base.ok ? base.peakMB() : -1;
    state.counters["one_frame_ms"] = base.seconds * 1e3;
    state.counters["frame_B"] = (double)(run.peakBytes - base.peakBytes) / (frames - 1);
    state.counters["frame_us"] = (run.seconds - base.seconds) * 1e6 / (frames - 1);
}

// 1,500 still clips from an archive of their pictures, every picture decoded through its
// texture, in a forked child whose open files are limited to 64 (RLIMIT_NOFILE). Counters: the
// pictures decoded, the child's time and peak resident memory.
void BM_StillsUnderDescriptorLimit(benchmark::State& state) {
    const int STILLS = 1500;
    trv::setReportSink(dropWarnings);
    const PictureArchive& a = pictureArchive(false, STILLS);
    int* decoded = (int*)mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (decoded == MAP_FAILED) {
        state.SkipWithError("no shared page for the child's answer");
        return;
    }
    *decoded = -1;
    malloc_trim(0);
    trvbench::ChildRun run = trvbench::peakOfChild([&] {
        rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        limit.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        *decoded = loadPictureObject(a, true);
        return true;
    });
    for (auto _ : state) benchmark::DoNotOptimize(loadPictureObject(a, true));
    state.SetItemsProcessed((int64_t)state.iterations() * STILLS);
    state.counters["decoded"] = *decoded;
    state.counters["of"] = STILLS;
    state.counters["peak_MB"] = run.ok ? run.peakMB() : -1;
    state.counters["child_ms"] = run.seconds * 1e3;
    munmap(decoded, sizeof(int));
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
    for (int i = 0; i < 6; ++i) b->Arg(i);
    // assimp runs as a child process: every figure is wall-clock time.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Reader)->Apply(allFiles);
BENCHMARK(BM_ReaderTriangulated)->Apply(allFiles);
BENCHMARK(BM_ReaderMeshBuild)->Apply(allFiles);
BENCHMARK(BM_SmoothingSharedPoint)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileObject)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileObjectFromArchive)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceFromArchive)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(BM_StillsUnderDescriptorLimit)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_AssimpRaw)->Apply(allFiles);
BENCHMARK(BM_AssimpPostProcessed)->Apply(allFiles);
