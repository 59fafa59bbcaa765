// Envelope evaluation per key shape (sequential and random times) and the world matrices of a
// 1,000-node animated scene per frame, with every cache invalidated once per frame as the frame
// pass does.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "obr/node.h"
#include "obr/value.h"

namespace {

const int KEYS = 32;
const double SPAN = 10.0;

Envelope* makeEnvelope(int shape, int keys, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-5.0f, 5.0f), param(-0.5f, 0.5f);
    Envelope* e = new Envelope();
    for (int i = 0; i < keys; ++i) {
        float t = (float)(SPAN * i / (keys - 1));
        float v = value(rng);
        switch (shape) {
        case SHAPE_TCB: e->addKeyTCB(t, v, param(rng), param(rng), param(rng)); break;
        case SHAPE_HERMITE: e->addKeyHermite(t, v, param(rng), param(rng)); break;
        case SHAPE_BEZIER: e->addKeyBezier(t, v, param(rng), param(rng)); break;
        case SHAPE_LINEAR: e->addKeyLinear(t, v); break;
        case SHAPE_STEPPED: e->addKeyStepped(t, v); break;
        case SHAPE_BEZIER2D:
            e->addKeyBezier2D(t, v, -0.1f, param(rng), 0.1f, param(rng));
            break;
        }
    }
    e->setPostBehavior(BEH_REPEAT);
    return e;
}

// One evaluation per iteration; times rise through the keys as frames do (sequential), or jump
// anywhere in the key range (random).
void envelopeEvaluation(benchmark::State& state) {
    int shape = (int)state.range(0);
    bool random = state.range(1) != 0;
    Envelope* e = makeEnvelope(shape, KEYS, 7);
    std::vector<double> times(4096);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> anywhere(0.0, SPAN);
    for (size_t i = 0; i < times.size(); ++i)
        times[i] = random ? anywhere(rng) : SPAN * (double)i / (double)times.size();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e->evaluate(times[i]));
        i = (i + 1) & (times.size() - 1);
    }
    e->release();
    static const char* names[] = {"TCB", "Hermite", "Bezier", "linear", "stepped", "Bezier2D"};
    state.SetLabel(std::string(names[shape]) + (random ? " random" : " sequential"));
}
BENCHMARK(envelopeEvaluation)
    ->ArgsProduct({{SHAPE_TCB, SHAPE_HERMITE, SHAPE_BEZIER, SHAPE_LINEAR, SHAPE_STEPPED,
                    SHAPE_BEZIER2D},
                   {0, 1}});

// 1,000 nodes in a forest of depth up to 8, every channel of position and rotation animated by
// a TCB envelope of 8 keys; per frame all caches are cleared and every world matrix is asked
// for once.
void sceneWorldMatrices(benchmark::State& state) {
    const int NODES = 1000;
    std::vector<std::unique_ptr<NodeCommon>> nodes;
    std::mt19937 rng(3);
    std::vector<int> depth(NODES, 0);
    for (int i = 0; i < NODES; ++i) {
        nodes.emplace_back(new NodeCommon(nullptr, NODE_OBJECT, i));
        NodeCommon& n = *nodes.back();
        for (int k = 0; k < 6; ++k) n.getChannel(k)->setAnimator(makeEnvelope(SHAPE_TCB, 8, rng()));
        n.setPivot(Vec3(0.1f, 0.2f, 0.3f));
        if (i > 0) {
            int p = (int)(rng() % (unsigned)i);
            if (depth[p] < 7) {
                n.setParent(nodes[p].get());
                depth[i] = depth[p] + 1;
            }
        }
    }
    double t = 0.0;
    Matrix m;
    for (auto _ : state) {
        for (auto& n : nodes) n->invalidate();
        for (auto& n : nodes) benchmark::DoNotOptimize(n->getMatrix(m, t, true));
        t += 0.02;
        if (t > SPAN) t = 0.0;
    }
    state.SetLabel("1000 nodes per frame");
}
BENCHMARK(sceneWorldMatrices)->Unit(benchmark::kMicrosecond);

}  // namespace
