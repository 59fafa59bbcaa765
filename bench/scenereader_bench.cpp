// Loading generated scenes of 1,000 and 10,000 items (objects, lights and cameras with motions
// of eight keys per channel, parents and targets) with their two small object files, from plain
// files on disk; the counters give the text's MB/s and the allocations per load.
//
// Against assimp's command line tool on the same .lws files in the same run ("assimp info -r -s":
// raw import, minimal output), after one checked run that it succeeded and saw the scene's lights
// and cameras and at least as many nodes as items. assimp runs as a child process, so every
// figure is wall-clock time; its start-up is its time on a minimal scene (one null object and a
// camera), to be taken off its other figures. assimp runs are skipped when the tool is not
// installed (Debian's assimp-utils).
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/binfile/diskbinfile.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/support/scene_generator.h"
#include "run_program.h"
#include "tools/lwo2writer/lwo2writer.h"

namespace fs = std::filesystem;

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

// The scene files and their objects in a folder of their own, written once.
struct Files {
    fs::path folder;
    static Files& get() {
        static Files f;
        return f;
    }
    Files() {
        folder = fs::temp_directory_path() / "trv_scenereader_bench";
        fs::create_directories(folder / "Objects");
        write("Objects/gen_a.lwo", quadObject());
        write("Objects/gen_b.lwo", quadObject());
        write("minimal.lws", "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\n\n"
                             "AddNullObject Null\nObjectMotion\nNumChannels 0\n\n"
                             "AddCamera\nCameraName Camera\nCameraMotion\nNumChannels 0\n");
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream((folder / name).string(), std::ios::binary) << text;
    }
    // The scene of `items` items, written on first use.
    std::string scene(int items) {
        const std::string name = "gen" + std::to_string(items) + ".lws";
        if (!fs::exists(folder / name)) write(name, scenegen::scene(items, 8));
        return (folder / name).string();
    }
};

void BM_LoadScene(benchmark::State& state) {
    const int items = (int)state.range(0);
    Files& files = Files::get();
    const std::string path = files.scene(items);
    const std::string searchPath = files.folder.string() + "/";
    long allocations = 0, loads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MetaScene> meta(new MetaScene(nullptr, "bench"));
        LW6Scene* scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        DiskBinfile disk(searchPath.c_str());
        state.ResumeTiming();
        g_allocations = 0;
        _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(countAllocations);
        bool ok = scene->loadLWS(&disk, path.c_str(), nullptr, 0.0f, 0.7f);
        _CrtSetAllocHook(previous);
        allocations += g_allocations;
        ++loads;
        if (!ok || scene->getNumObjects() + scene->getNumLights() + scene->getNumCameras() < items ||
            meta->getLWObjectCount() != 2) {
            state.SkipWithError("the scene did not load whole");
            return;
        }
        state.PauseTiming();
        meta.reset();
        state.ResumeTiming();
    }
    const auto bytes = (int64_t)fs::file_size(path);
    state.SetBytesProcessed((int64_t)state.iterations() * bytes);
    state.counters["allocations_per_load"] = loads ? (double)allocations / loads : 0;
    state.counters["text_MB"] = (double)bytes / 1e6;
}

// The number after `label` in assimp's summary, or -1.
long summaryCount(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    return at == std::string::npos ? -1 : strtol(text.c_str() + at + label.size(), nullptr, 10);
}

// Whether assimp imports the scene whole: its summary counts the scene's lights and cameras and
// a node at least per item.
bool assimpSeesScene(const std::string& path, int items, std::string& why) {
    const std::string output = path + ".assimp.txt";
    if (!runProgram({"assimp", "info", path, "-r", "-s"}, output)) {
        why = "assimp failed on " + path;
        return false;
    }
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string scene = scenegen::scene(items, 0);
    long lights = 0, cameras = 0;
    for (size_t at = 0; (at = scene.find("\nAdd", at)) != std::string::npos; ++at) {
        if (scene.compare(at, 9, "\nAddLight") == 0) ++lights;
        if (scene.compare(at, 10, "\nAddCamera") == 0) ++cameras;
    }
    if (summaryCount(text, "Lights:") != lights || summaryCount(text, "Cameras:") != cameras ||
        summaryCount(text, "Nodes:") < items) {
        why = "assimp's summary does not show the scene's items:\n" + text;
        return false;
    }
    return true;
}

void runAssimp(benchmark::State& state, const std::string& path, int items) {
    if (!runProgram({"assimp", "version"})) {
        state.SkipWithError("assimp is not installed (Debian assimp-utils)");
        return;
    }
    std::string why;
    if (items > 0 && !assimpSeesScene(path, items, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state)
        if (!runProgram({"assimp", "info", path, "-r", "-s"})) {
            state.SkipWithError("assimp failed on the file");
            return;
        }
    if (items > 0) state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)fs::file_size(path));
}

void BM_AssimpLoadScene(benchmark::State& state) {
    const int items = (int)state.range(0);
    runAssimp(state, Files::get().scene(items), items);
}

void BM_AssimpStartUp(benchmark::State& state) {
    runAssimp(state, (Files::get().folder / "minimal.lws").string(), 0);
}

}  // namespace

BENCHMARK(BM_LoadScene)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpLoadScene)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();
