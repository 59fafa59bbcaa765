// The look-up of a cached shader variant: ShaderPair::findVariant on a key that was compiled
// before (the 149 switch ints gathered and found in the cache), with one and with 64 variants
// cached. On the layer's recording device (the look-up makes no device call).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include "obr/engine.h"
#include "obr/shaderpair.h"
#include "obr/support/memory_files.h"
#include "obr/support/scripted_dx.h"
#include "trv/crt.h"

namespace {

const char* const EFFECT =
    "int numShadows;\n"
    "float4x4 matWorldViewProj;\n"
    "float4 vshader(float4 p : POSITION) : POSITION { return mul(p, matWorldViewProj) + numShadows; }\n"
    "float4 pshader() : COLOR { return 1; }\n";

int quiet(int, const char*, int, const char*) { return 0; }

struct PairSetUp {
    std::unique_ptr<ScriptedDx> dx;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<ShaderPair> pair;
    bool ready = false;

    explicit PairSetUp(int variants) {
        trv::setReportSink(quiet);
        dx.reset(new ScriptedDx());
        dx->dx->config->windowed = true;
        if (!dx->create()) return;
        engine.reset(new Engine(dx->dx.get()));
        std::map<std::string, std::string> files = {{"bench.fx", EFFECT}};
        MemoryFiles source(&files);
        EffectInclude include(&source);
        pair.reset(new ShaderPair(engine.get()));
        if (!pair->load(&include, "bench.fx")) return;
        ready = true;
        for (int i = variants - 1; i >= 0; --i) {
            engine->effectSwitches->setNumShadows(i % 11);
            engine->effectSwitches->setMetaTexCOLRBlendop(0, i / 11);
            ready = ready && pair->findVariant();
        }
    }
    ~PairSetUp() {
        pair.reset();
        engine.reset();
    }
};

void BM_FindCachedVariant(benchmark::State& state) {
    PairSetUp s((int)state.range(0));
    if (!s.ready) {
        state.SkipWithError("no pair");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(s.pair->findVariant());
}
BENCHMARK(BM_FindCachedVariant)->Arg(1)->Arg(64);

}  // namespace
