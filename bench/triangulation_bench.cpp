// Polygon triangulation against GLU's tessellator on the same polygons: convex n-gons, combs and
// spiral strips of 4 to 1,023 corners. One polygon per iteration. GLU is asked for a triangle
// list (the edge-flag callback keeps it from making fans and strips) and needs no GL context.
#include <GL/glu.h>
#include <benchmark/benchmark.h>
#include <math.h>

#include <vector>

#include "obr/polygon.h"

namespace {

const int SIZES[] = {4, 8, 16, 64, 128, 256, 1023};

std::vector<Vec3> convex(int n) {
    std::vector<Vec3> p;
    for (int i = 0; i < n; ++i) p.push_back(Vec3((float)cos(2 * M_PI * i / n), (float)sin(2 * M_PI * i / n), 0));
    return p;
}

// A base edge and a square wave above it, right to left.
std::vector<Vec3> comb(int n) {
    const float W = 100, H = 10, L = 2;
    if (n < 5) return {Vec3(0, 0, 0), Vec3(W, 0, 0), Vec3(W, H, 0), Vec3(0, H, 0)};
    // An even number of wave corners; an odd count leaves one corner in the middle of the base.
    int m = (n - 2) & ~1;
    float step = W / (m / 2);
    std::vector<Vec3> p = {Vec3(0, 0, 0)};
    if (m != n - 2) p.push_back(Vec3(W / 2, 0, 0));
    p.push_back(Vec3(W, 0, 0));
    for (int j = 0; j < m; ++j) p.push_back(Vec3(W - ((j + 1) / 2) * step, (j / 2) % 2 ? L : H, 0));
    return p;
}

// A strip winding out, 1/16 of a turn per corner on each arm.
std::vector<Vec3> spiral(int n) {
    int outer = n / 2, inner = n - outer;
    std::vector<Vec3> p;
    for (int i = 0; i < inner; ++i) {
        double a = 2 * M_PI * i / 16, r = 1 + a;
        p.push_back(Vec3((float)(r * cos(a)), (float)(r * sin(a)), 0));
    }
    for (int i = outer - 1; i >= 0; --i) {
        double a = 2 * M_PI * i / 16 * (inner - 1) / std::max(1, outer - 1), r = 1 + a + 2.5;
        p.push_back(Vec3((float)(r * cos(a)), (float)(r * sin(a)), 0));
    }
    return p;
}

std::vector<Vec3> shape(int kind, int n) { return kind == 0 ? convex(n) : kind == 1 ? comb(n) : spiral(n); }
const char* KIND_NAMES[] = {"convex", "comb", "spiral"};

void ours(benchmark::State& state, int kind, int n) {
    std::vector<Vec3> corners = shape(kind, n);
    for (auto _ : state) {
        Array<int> triangles = Polygon::triangulateCorners(corners.data(), n);
        benchmark::DoNotOptimize(triangles.getData());
    }
}

struct GluResult {
    std::vector<int> indices;
};

void GLAPIENTRY onBegin(GLenum) {}
void GLAPIENTRY onEnd() {}
void GLAPIENTRY onEdgeFlag(GLboolean) {}
void GLAPIENTRY onVertex(void* vertex, void* data) {
    static_cast<GluResult*>(data)->indices.push_back((int)(intptr_t)vertex);
}

void glu(benchmark::State& state, int kind, int n) {
    std::vector<Vec3> corners = shape(kind, n);
    std::vector<double> coords;
    for (const Vec3& c : corners) {
        coords.push_back(c.x);
        coords.push_back(c.y);
        coords.push_back(c.z);
    }
    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN, (void(GLAPIENTRY*)())onBegin);
    gluTessCallback(tess, GLU_TESS_END, (void(GLAPIENTRY*)())onEnd);
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG, (void(GLAPIENTRY*)())onEdgeFlag);
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, (void(GLAPIENTRY*)())onVertex);
    GluResult result;
    for (auto _ : state) {
        result.indices.clear();
        gluTessBeginPolygon(tess, &result);
        gluTessBeginContour(tess);
        for (int i = 0; i < n; ++i) gluTessVertex(tess, &coords[3 * i], (void*)(intptr_t)i);
        gluTessEndContour(tess);
        gluTessEndPolygon(tess);
        benchmark::DoNotOptimize(result.indices.data());
    }
    if (result.indices.size() != 3 * (size_t)(n - 2)) state.SkipWithError("GLU made another triangle count");
    gluDeleteTess(tess);
}

int registerAll() {
    for (int kind = 0; kind < 3; ++kind)
        for (int n : SIZES) {
            std::string suffix = std::string(KIND_NAMES[kind]) + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(("EarClipping/" + suffix).c_str(), ours, kind, n);
            benchmark::RegisterBenchmark(("GluTessellator/" + suffix).c_str(), glu, kind, n);
        }
    return 0;
}
const int REGISTERED = registerAll();

}  // namespace
