// Anti-portals: AntiPortal::update per portal (the per-frame pyramid build) and
// AntiPortal::occludesBox per box, for boxes that are hidden (all eight corners tested) and boxes
// that are kept (a mix that leave at different corners and planes), and the whole frame's test
// of 1,000 boxes against 10 portals.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "obr/antiportal.h"
#include "obr/polymesh.h"

namespace {

const int PORTALS = 10;
const int BOXES = 1000;

// A 4 x 4 square at z = 0 facing -z.
PolyMesh* squareMesh() {
    Vec3* p = new Vec3[4]{{-2, -2, 0}, {-2, 2, 0}, {2, 2, 0}, {2, -2, 0}};
    Polygon* poly = new Polygon[1];
    poly->count = 4;
    poly->indices = new int[4]{0, 1, 2, 3};
    poly->surface = 0;
    poly->sourceIndex = 0;
    poly->mesh = nullptr;
    PolyMesh* mesh = new PolyMesh(nullptr, nullptr, 1, 4, poly, p, {});
    mesh->prepare(true);
    return mesh;
}

// Object to clip: the portal at (dx, dy, 8) in front of an eye at the origin looking along +z,
// with a perspective projection of 90 degrees (near 0.1, far 100).
Matrix portalMatrix(float dx, float dy) {
    const float n = 0.1f, f = 100.0f, q = f / (f - n);
    const Matrix projection(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, q, 1, 0, 0, -q * n, 0);
    return Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, dx, dy, 8).mul(projection);
}

struct ClipBox {
    Vec4 c[8];
};

// Boxes behind the first portal (hidden) or spread around it (mostly kept), in clip space.
std::vector<ClipBox> makeBoxes(bool hidden, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> inside(-0.5f, 0.5f), around(-6.0f, 6.0f), depth(9.0f, 20.0f),
        near(1.0f, 12.0f);
    const Matrix M = portalMatrix(0, 0);
    std::vector<ClipBox> boxes(BOXES);
    for (ClipBox& b : boxes) {
        Vec3 c = hidden ? Vec3(inside(rng), inside(rng), depth(rng) - 8) : Vec3(around(rng), around(rng), near(rng) - 8);
        for (int i = 0; i < 8; ++i) {
            Vec3 p = c + Vec3(i & 4 ? 0.3f : -0.3f, i & 2 ? 0.3f : -0.3f, i & 1 ? 0.3f : -0.3f);
            b.c[i] = p.transformHomogeneous(M);
        }
    }
    return boxes;
}

struct Portals {
    Portals() {
        for (int i = 0; i < PORTALS; ++i) {
            meshes.emplace_back(squareMesh());
            portals.emplace_back(new AntiPortal(nullptr, i));
            portals.back()->addMesh(meshes.back().get(), 0);
            matrices.push_back(i == 0 ? portalMatrix(0, 0) : portalMatrix(-9.0f + 2.0f * i, i % 2 ? 3.0f : -3.0f));
        }
    }
    bool updateAll() {
        bool ok = true;
        for (int i = 0; i < PORTALS; ++i) ok = portals[i]->update(matrices[i], 0.0) && ok;
        return ok;
    }
    std::vector<std::unique_ptr<PolyMesh>> meshes;
    std::vector<std::unique_ptr<AntiPortal>> portals;
    std::vector<Matrix> matrices;
};

void update(benchmark::State& state) {
    Portals p;
    for (auto _ : state) {
        for (int i = 0; i < PORTALS; ++i) benchmark::DoNotOptimize(p.portals[i]->update(p.matrices[i], 0.0));
    }
    state.SetItemsProcessed(state.iterations() * PORTALS);
}
BENCHMARK(update);

// One portal against 1,000 boxes; hidden (range 1) or kept (range 0); reported per box.
void occludesBox(benchmark::State& state) {
    Portals p;
    if (!p.updateAll()) {
        state.SkipWithError("portal not used");
        return;
    }
    const bool hidden = state.range(0) != 0;
    const std::vector<ClipBox> boxes = makeBoxes(hidden, 7);
    const AntiPortal& portal = *p.portals[0];
    int count = 0;
    for (const ClipBox& b : boxes) count += portal.occludesBox(b.c);
    if (hidden ? count != BOXES : count > BOXES / 10) {
        state.SkipWithError("unexpected box mix");
        return;
    }
    for (auto _ : state) {
        int n = 0;
        for (const ClipBox& b : boxes) n += portal.occludesBox(b.c);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * BOXES);
    state.counters["hidden"] = (double)count;
}
BENCHMARK(occludesBox)->Arg(1)->Arg(0);

// The frame's culling: 10 portals built, then 1,000 boxes each tested against the portals until
// one hides it (half of the boxes behind the first portal).
void frame(benchmark::State& state) {
    Portals p;
    std::vector<ClipBox> boxes = makeBoxes(true, 3);
    std::vector<ClipBox> kept = makeBoxes(false, 4);
    for (int i = 0; i < BOXES; i += 2) boxes[i] = kept[i];
    for (auto _ : state) {
        p.updateAll();
        int n = 0;
        for (const ClipBox& b : boxes)
            for (int i = 0; i < PORTALS; ++i)
                if (p.portals[i]->occludesBox(b.c)) {
                    ++n;
                    break;
                }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(frame)->Unit(benchmark::kMicrosecond);

}  // namespace
