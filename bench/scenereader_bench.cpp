// Loading generated scenes of 1,000 and 10,000 items (objects, lights and cameras with motions
// of eight keys per channel, parents and targets) from memory, with their two small object files;
// the counters give the text's MB/s and the allocations per load.
#include <benchmark/benchmark.h>
#include <crtdbg.h>

#include <map>
#include <memory>
#include <string>

#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_generator.h"
#include "tools/lwo2writer/lwo2writer.h"

namespace {

long g_allocations = 0;

int countAllocations(int type, void*, size_t, int, long, const unsigned char*, int) {
    if (type == _HOOK_ALLOC) ++g_allocations;
    return 1;
}

// An object of one quad.
std::string quadObject() {
    lwo2::Writer w;
    w.tags({"Default"});
    w.layr(0);
    w.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    w.pols({{0, 1, 2, 3}});
    w.ptag({{0, 0}});
    return w.finish();
}

void BM_LoadScene(benchmark::State& state) {
    int items = (int)state.range(0);
    std::map<std::string, std::string> files;
    files["gen.lws"] = scenegen::scene(items, 8);
    MemoryFiles archive(&files);
    files["Objects\\gen_a.lwo"] = quadObject();
    files["Objects\\gen_b.lwo"] = quadObject();
    long allocations = 0, loads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MetaScene> meta(new MetaScene(nullptr, "bench"));
        LW6Scene* scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        state.ResumeTiming();
        g_allocations = 0;
        _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(countAllocations);
        bool ok = scene->loadLWS(&archive, "gen.lws", nullptr, 0.0f, 0.7f);
        _CrtSetAllocHook(previous);
        allocations += g_allocations;
        ++loads;
        if (!ok || scene->getNumObjects() + scene->getNumLights() + scene->getNumCameras() < items)
            state.SkipWithError("the scene did not load whole");
        state.PauseTiming();
        meta.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)files["gen.lws"].size());
    state.counters["allocations_per_load"] = loads ? (double)allocations / loads : 0;
    state.counters["text_MB"] = files["gen.lws"].size() / 1e6;
}
BENCHMARK(BM_LoadScene)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
