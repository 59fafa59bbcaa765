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
//
// Hostile files beside ordinary ones of the same size, from memory, each with the time of a load
// and the peak memory of one load in a child process (peak_MB): an envelope of 100,000 keys in
// falling time order, a chain of 100,000 parented items written odd items first, a motion mixer
// of 100,000 items found by name, an object with 300,000 levels of detail in falling distance, and
// scene lists of 10,000 lines of one name and of 60 KB of lines of different names. "ordinary" is
// a generated scene of about the same size; "in order" is the hostile file's own content in its
// natural order (rising keys, the chain in file order, rising distances, a list of one scene of
// the list's size).
//
// Scenes of 20,000, 60,000 and 200,000 null objects, each with a parent, a target and a goal,
// beside ordinary scenes of the same size, with the time of a load, the peak memory of one load
// in a child process (peak_MB) and the links the load kept: random links among all objects (they
// make nearly all objects one strongly connected part, and about a fifth of the links would close
// a circle and are refused), and links to objects before them only (no circle).
//
// Damaged lines beside ordinary scenes of the same size, with the same figures, what the load kept
// (objects; where they apply, the objects whose last channel reads as written, HyperVoxel
// renderers and mixed positions) and the bytes of its messages (log and reports): a 1 MB scene
// whose motion blocks are all damaged, a 1 MB scene with unknown plain keys in every HyperVoxel
// channel block and motion-mixer block, a 10 MB scene of a 10^7-character name that loads an
// object file of a 10^7-character name, a scene of 10,000 links refused to a node of a
// 10^5-character name, a 1 MB scene of physics blocks without their "}", and a 1 MB scene with
// unknown plain keys in every HyperVoxel texture, texture-map, procedural and image block.
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/report.h"
#include "obr/engine.h"
#include "obr/hvsprite.h"
#include "obr/metascene.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/object.h"
#include "obr/surface.h"
#include "obr/scene.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_generator.h"
#include "obr/support/scripted_dx.h"
#include "peak_memory.h"
#include "run_program.h"
#include "trv/crt.h"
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

// ---------------------------------------------------------------------------------------------
// Hostile files and ordinary ones of the same size

const char* const HEADER = "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\n\n";
const char* const CAMERA = "AddCamera\nCameraName Camera\nCameraMotion\nNumChannels 0\n";

// An object whose position X has n keys, in falling time order or rising.
std::string keysScene(int n, bool falling) {
    std::string s = std::string(HEADER) + "AddNullObject Keys\nObjectMotion\nNumChannels 1\n"
                    "Channel 0\n{ Envelope\n  " + std::to_string(n) + "\n";
    char line[96];
    for (int k = 0; k < n; ++k) {
        int key = falling ? n - 1 - k : k;
        snprintf(line, sizeof line, "  Key %d %.6f 3 0 0 0 0 0 0\n", key % 97, key / 30.0);
        s += line;
    }
    return s + "  Behaviors 1 1\n}\n" + CAMERA;
}

// A chain of n null objects, each the parent of the next, written in chain order or odd items
// first (1, 3, 5, ..., then 0, 2, 4, ...). Item ids count by the place in the file.
std::string chainScene(int n, bool oddFirst) {
    auto chainAt = [&](int place) {
        if (!oddFirst) return place;
        return place < n / 2 ? 2 * place + 1 : 2 * (place - n / 2);
    };
    std::vector<int> placeOf(n);
    for (int p = 0; p < n; ++p) placeOf[chainAt(p)] = p;
    std::string s = HEADER;
    char line[96];
    for (int p = 0; p < n; ++p) {
        int c = chainAt(p);
        snprintf(line, sizeof line, "AddNullObject N%06d\n", c);
        s += line;
        if (c > 0) {
            snprintf(line, sizeof line, "ParentItem 1%07x\n", placeOf[c - 1]);
            s += line;
        }
    }
    return s + CAMERA;
}

// One actor of n items (all naming object 0) and one motion naming each item, in the opposite
// order or in the same.
std::string mixerScene(int n, bool reversed) {
    std::string s = std::string(HEADER) + "AddNullObject Box\n" + CAMERA +
                    "Plugin MasterHandler 1 MotionMixer\n{ MotionMixer\n  { Actor\n"
                    "    AddActor \"A\"\n    { ActorItems\n";
    char line[96];
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line, "      ItemName \"i%06d\"\n      ItemAdd 10000000\n", i);
        s += line;
    }
    s += "    }\n    { ActorMotions\n      { AddMotion\n        MotionName \"m\"\n";
    for (int k = 0; k < n; ++k) {
        snprintf(line, sizeof line, "        { Item\n          ItemName \"i%06d\"\n        }\n",
                 reversed ? n - 1 - k : k);
        s += line;
    }
    return s + "      }\n    }\n  }\n}\n";
}

// An object with n levels of detail of one object file, in falling or rising distance.
std::string lodScene(int n, bool falling) {
    std::string s = std::string(HEADER) + "LoadObjectLayer 1 Objects\\gen_a.lwo\n"
                    "Plugin ObjReplacementHandler 1 LW_LevelOfDetail 0\n " + std::to_string(n) + "\n";
    char line[96];
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line, "%d Objects\\gen_a.lwo\n", falling ? n - i : i + 1);
        s += line;
    }
    return s + "EndPlugin\n" + CAMERA;
}

// A generated scene of about `bytes` bytes.
std::string ordinaryScene(size_t bytes) {
    static const double perItem = (double)scenegen::scene(200, 8).size() / 200.0;
    return scenegen::scene(std::max(1, (int)((double)bytes / perItem)), 8);
}

// The two objects the generated scenes name.
std::map<std::string, std::string> objectFiles() {
    std::map<std::string, std::string> files;
    files["Objects\\gen_a.lwo"] = quadObject();
    files["Objects\\gen_b.lwo"] = quadObject();
    return files;
}

// The peak memory of one run of the work in a child process. The heap's free pages are given
// back first, so that the child's allocations cannot hide in pages the parent freed.
template <class Work>
trvbench::ChildRun peakOf(Work&& work) {
    malloc_trim(0);
    return trvbench::peakOfChild(work);
}

// The files of one hostile case, with the two objects.
std::map<std::string, std::string> hostileFiles(int which, int variant) {
    std::map<std::string, std::string> files = objectFiles();
    std::string hostile;
    switch (which) {
    case 0: hostile = keysScene(100000, variant != 2); break;
    case 1: hostile = chainScene(100000, variant != 2); break;
    case 2: hostile = mixerScene(100000, variant != 2); break;
    default: hostile = lodScene(300000, variant != 2); break;
    }
    files["s.lws"] = variant == 0 ? ordinaryScene(hostile.size()) : hostile;
    return files;
}

bool loadFrom(std::map<std::string, std::string>& files) {
    MemoryFiles archive(&files);
    MetaScene meta(nullptr, "bench");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    return scene->loadLWS(&archive, "s.lws", nullptr, 0.0f, 0.7f);
}

void BM_HostileScene(benchmark::State& state) {
    static const char* const cases[] = {"100000 keys", "a chain of 100000", "100000 mixer items",
                                        "300000 levels of detail"};
    // What the hostile file and its own content in order are, per case.
    static const char* const variants[4][3] = {
        {"ordinary", "falling", "rising"},
        {"ordinary", "odd items first", "in chain order"},
        {"ordinary", "named in reverse", "named in order"},
        {"ordinary", "falling", "rising"}};
    const int which = (int)state.range(0), variant = (int)state.range(1);
    std::map<std::string, std::string> files = hostileFiles(which, variant);
    const trvbench::ChildRun peak = peakOf([&] { return loadFrom(files); });
    if (!peak.ok) {
        state.SkipWithError("the scene did not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(loadFrom(files));
    state.counters["peak_MB"] = peak.peakMB();
    state.counters["text_MB"] = (double)files["s.lws"].size() / 1e6;
    state.SetLabel(std::string(cases[which]) + ", " + variants[which][variant]);
}

// ---------------------------------------------------------------------------------------------
// Links of one large strongly connected part beside ordinary scenes of the same size

// n null objects with a parent, a target and a goal each: random among all n, or random among the
// objects before (the first has none).
std::string linkedScene(int n, bool circles) {
    std::mt19937 random(12345);
    std::string s = HEADER;
    char line[96];
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line, "AddNullObject L%06d\n", i);
        s += line;
        if (!circles && i == 0) continue;
        const unsigned range = circles ? (unsigned)n : (unsigned)i;
        // A goal is the object's number from 1.
        const unsigned parent = random() % range, target = random() % range;
        snprintf(line, sizeof line, "ParentItem 1%07x\nTargetItem 1%07x\nGoalObject %u\n", parent,
                 target, (unsigned)(random() % range) + 1);
        s += line;
    }
    return s + CAMERA;
}

// The bytes of the reports of a load, which counts them instead of showing them.
long long g_reportBytes = 0;
int countReport(int, const char*, int, const char* text) {
    g_reportBytes += (long long)strlen(text);
    return 0;
}

void BM_LinkedScene(benchmark::State& state) {
    static const char* const variants[] = {"ordinary", "random links", "links to earlier items"};
    const int items = (int)state.range(0), variant = (int)state.range(1);
    std::map<std::string, std::string> files = objectFiles();
    const std::string linked = linkedScene(items, variant != 2);
    files["s.lws"] = variant == 0 ? ordinaryScene(linked.size()) : linked;
    const trv::ReportSink previous = trv::setReportSink(countReport);
    long links = 0;
    auto load = [&] {
        MemoryFiles archive(&files);
        MetaScene meta(nullptr, "bench");
        LW6Scene* scene = new LW6Scene(&meta);
        meta.addScene(scene);
        bool ok = scene->loadLWS(&archive, "s.lws", nullptr, 0.0f, 0.7f);
        links = 0;
        for (int i = 0; i < scene->getNumObjects(); ++i) {
            Object* o = scene->getObject(i);
            links += (o->getParent() != nullptr) + (o->getTarget() != nullptr) +
                     (o->getGoal() != nullptr);
        }
        return ok;
    };
    const trvbench::ChildRun peak = peakOf(load);
    if (!peak.ok) {
        trv::setReportSink(previous);
        state.SkipWithError("the scene did not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(load());
    trv::setReportSink(previous);
    state.counters["peak_MB"] = peak.peakMB();
    state.counters["text_MB"] = (double)files["s.lws"].size() / 1e6;
    state.counters["links"] = (double)links;
    state.SetLabel(std::to_string(items) + " items, " + variants[variant]);
}

// ---------------------------------------------------------------------------------------------
// Damaged lines beside ordinary scenes of the same size

// Objects whose motions are all damaged: a channel count that does not match, short and long key
// lines, a key count that does not match and a stray line inside an envelope, so that every
// motion block picks its reading up again. Objects are counted until the text has `bytes` bytes.
std::string damagedMotionsScene(size_t bytes) {
    std::string s = HEADER;
    char line[64];
    for (int i = 0; s.size() < bytes; ++i) {
        snprintf(line, sizeof line, "AddNullObject D%06d\n", i);
        s += line;
        s += "ObjectMotion\nNumChannels 9\n"
             "Channel 0\n{ Envelope\n  2\n  Key 5 0 3\n  Key 6 1 3 0 0 0 0 0 0 9 9\n"
             "  Stray 1 2\n  Behaviors 1 2\n}\n"
             "Channel 1\n{ Envelope\n  3\n  Key 1 0 0 0 0 0 0 0 0\n  Key 2 1 0 0 0 0 0 0 0\n"
             "  Behaviors 1 1\n}\n"
             "Channel 2\n{ Envelope\n  1\n  Key 7 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
    }
    return s + CAMERA;
}

// n null objects named `letter` and six digits, the camera, and the opening of the HyperVoxel
// plugin's data, for the objects' renderers to follow.
std::string hyperVoxelObjects(char letter, int n) {
    std::string s = HEADER;
    char line[32];
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line, "AddNullObject %c%06d\n", letter, i);
        s += line;
    }
    s += CAMERA;
    return s + "Plugin VolumetricHandler 1 HyperVoxelsFilter\n{ HyperVoxelData\n HVFlags 1 2 3 4\n";
}

// Null objects, each with a HyperVoxel renderer and a motion-mixer item, with an unknown plain
// key on every other line of the HyperVoxel channel blocks and of every mixer block, of n objects.
std::string unknownKeysSceneOf(int n) {
    std::string s = hyperVoxelObjects('U', n);
    char line[400];
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line,
                 " { HVObject\n  HVFlags \"U%06d\" 0 0 0 2 0 0 0 0\n  { HVChannels\n"
                 "   Dissolve 0.5 0\n   VNewKey%d 0.5 0\n   ParticleSize 0.2 0\n"
                 "   VNewFlag 1 2 3\n   BlendingMode 2\n   VNewName \"a b\"\n  }\n }\n",
                 i, i % 10);
        s += line;
    }
    s += "}\nEndPlugin\nPlugin MasterHandler 1 MotionMixer\n{ MotionMixer\n Prefs 0\n NewPref 1 2\n"
         " { Actor\n  AddActor \"A\"\n  ActorNew 1 2\n  { ActorItems\n";
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line, "   ItemName \"U%06d\"\n   ItemNew 1 2\n   ItemAdd 1%07x\n", i, i);
        s += line;
    }
    s += "  }\n  ActorNew 3 4\n  { ActorMotions\n   { AddMotion\n    MotionName \"m\"\n"
         "    MotionNew 5 6\n";
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line,
                 "    { Item\n     ItemName \"U%06d\"\n     ItemNew 7 8\n     { Channel\n"
                 "      ChannelName U%06d.Position.X\n      ChannelNew 9 10\n      { Envelope\n"
                 "       2\n       Key 0 0 0 0 0 0 0 0 0\n       Key 1 1 0 0 0 0 0 0 0\n"
                 "       Behaviors 1 1\n      }\n     }\n    }\n",
                 i, i);
        s += line;
    }
    return s + "   }\n  }\n }\n}\nEndPlugin\n";
}

// Of the scenes of n objects that `make` writes, the one of about `bytes` bytes.
template <class Make>
std::string sceneOfAbout(size_t bytes, Make make) {
    const size_t one = make(1).size(), perObject = make(2).size() - one;
    return make(std::max(1, (int)((bytes - std::min(bytes, one)) / perObject) + 1));
}

// The scene of unknown keys with as many objects as make about `bytes` bytes.
std::string unknownKeysScene(size_t bytes) { return sceneOfAbout(bytes, unknownKeysSceneOf); }

// A scene of `name` characters' name (as a scene list or a packed archive can give it) that loads
// an object of a file of a name that long, which is missing, and holds one damaged key line, so
// that the messages name both.
std::string longNamesScene(size_t name) {
    return std::string(HEADER) + "LoadObjectLayer 1 " + std::string(name, 'n') + ".lwo\n" +
           "ObjectMotion\nNumChannels 1\nChannel 0\n{ Envelope\n  1\n  Key 5 0 3\n"
           "  Behaviors 1 1\n}\n" + CAMERA;
}

// A node of a `name` characters' name that depends, through a chain of parents, on each of n null
// objects after it, and each of them targets it: every target would close a circle and is refused
// with a message that names both nodes.
std::string refusedLinksScene(size_t name, int n) {
    std::string s = std::string(HEADER) + "AddNullObject " + std::string(name, 'L') +
                    "\nParentItem 10000001\n";
    char line[96];
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line, "AddNullObject R%06d\n", i);
        s += line;
        if (i + 1 < n) {
            snprintf(line, sizeof line, "ParentItem 1%07x\n", i + 2);
            s += line;
        }
        s += "TargetItem 10000000\n";
    }
    return s + CAMERA;
}

// Null objects with a body, a joint or a geometry block each, none of them closed by its "}"
// (its "EndPlugin" follows), until the text has `bytes` bytes.
std::string unclosedPhysicsScene(size_t bytes) {
    std::string s = HEADER;
    char line[64];
    for (int i = 0; s.size() < bytes; ++i) {
        snprintf(line, sizeof line, "AddNullObject P%06d\n", i);
        s += line;
        switch (i % 3) {
        case 0:
            s += "Plugin CustomObjHandler 1 TrevantoODEBody\n{ MassType 1 Mass 2 Scale 1 1 1\n";
            break;
        case 1: s += "Plugin CustomObjHandler 1 TrevantoODEJoint\n{ 1\nType 7\n"; break;
        default: s += "Plugin CustomObjHandler 1 TrevantoODEGeom\n{ 1\nType 1\nScale 1 1 1\n";
        }
        s += "EndPlugin\n";
    }
    return s + CAMERA;
}

// Null objects, each with a HyperVoxel renderer of one texture layer whose texture, texture-map,
// procedural and image blocks each hold an unknown plain key, of n objects.
std::string unknownTextureKeysSceneOf(int n) {
    std::string s = hyperVoxelObjects('T', n);
    char line[600];
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line,
                 " { HVObject\n  HVFlags \"T%06d\" 0 0 0 2 0 0 0 0\n  { HVTextures\n"
                 "   { TextureBlock 0\n    { Texture\n     TNew%d 1 2\n"
                 "     { Procedural \"Turbulence\"\n      PNew 1\n      Channel 3\n     }\n"
                 "     { TextureMap\n      MNew 2\n      Center 1 2 3 0\n      x\n     }\n"
                 "     { Image\n      INew 3\n      { Clip { Still \"a.tga\" } } x\n     }\n"
                 "     Projection 2\n    }\n   }\n  }\n }\n",
                 i, i % 10);
        s += line;
    }
    return s + "}\nEndPlugin\n";
}

// The scene of unknown texture keys with as many objects as make about `bytes` bytes.
std::string unknownTextureKeysScene(size_t bytes) {
    return sceneOfAbout(bytes, unknownTextureKeysSceneOf);
}

// The log on a file of the bench's folder and the reports counted, for one benchmark.
struct CountedMessages {
    std::string path = (fs::temp_directory_path() / "trv_scenereader_bench_log.txt").string();
    trv::ReportSink previous = trv::setReportSink(countReport);
    CountedMessages() { restart(); }
    ~CountedMessages() {
        g_log.close();
        fs::remove(path);
        trv::setReportSink(previous);
    }
    void restart() {
        openLog(path.c_str());
        g_reportBytes = 0;
    }
    long long bytes() {
        g_log.flush();
        return (long long)fs::file_size(path) + g_reportBytes;
    }
};

void BM_DamagedScene(benchmark::State& state) {
    static const char* const cases[] = {"every motion block damaged",
                                        "unknown keys in mixer and HyperVoxel blocks",
                                        "names of 10^7 characters",
                                        "10000 links refused to a name of 10^5 characters",
                                        "physics blocks without their }",
                                        "unknown keys in HyperVoxel texture blocks"};
    const int which = (int)state.range(0);
    const bool hostile = state.range(1) != 0;
    std::string text;
    switch (which) {
    case 0: text = damagedMotionsScene(1000000); break;
    case 1: text = unknownKeysScene(1000000); break;
    case 2: text = longNamesScene(10000000); break;
    case 3: text = refusedLinksScene(100000, 10000); break;
    case 4: text = unclosedPhysicsScene(1000000); break;
    default: text = unknownTextureKeysScene(1000000); break;
    }
    std::map<std::string, std::string> files = objectFiles();
    const std::string name = hostile && which == 2 ? std::string(10000000, 's') + ".lws" : "s.lws";
    files[name] = hostile ? text : ordinaryScene(text.size());
    CountedMessages messages;
    // What the load kept: its objects, and of them those whose last channel reads as written
    // (position Z 7, in the damaged motions), with a HyperVoxel renderer, with a mixed position,
    // whose physics block reads as written (a mass of 2, a joint of type 7, a geometry of type 1)
    // and whose renderer's texture layer does (projection 2, its channel, centre and picture).
    int objects = 0, lastChannels = 0, renderers = 0, mixed = 0, physics = 0, layers = 0;
    auto load = [&] {
        MemoryFiles archive(&files);
        MetaScene meta(nullptr, "bench");
        LW6Scene* scene = new LW6Scene(&meta);
        meta.addScene(scene);
        bool ok = scene->loadLWS(&archive, name.c_str(), nullptr, 0.0f, 0.7f);
        objects = scene->getNumObjects();
        lastChannels = renderers = mixed = physics = layers = 0;
        for (int i = 0; i < objects; ++i) {
            Object* o = scene->getObject(i);
            lastChannels += o->positionZ().getValue() == 7.0f;
            renderers += o->hvObject != nullptr;
            mixed += o->positionX().asMixer() != nullptr;
            physics += o->getMass().mass == 2.0 ||
                       (o->getType() == NODE_ODE_JOINT &&
                        static_cast<NodeObjectOdeJoint*>(o)->getJointType() == 7) ||
                       (o->getType() == NODE_ODE_GEOM &&
                        static_cast<NodeObjectOdeGeom*>(o)->getGeomType() == 1);
            const TextureLayer* l = o->hvObject && o->hvObject->getTextureLayerCount() == 1
                                        ? o->hvObject->getTextureLayer(0)
                                        : nullptr;
            layers += l && l->m_projection == 2 && l->m_channel == 3 &&
                      l->m_center[1].getValue() == 2.0f && l->m_texture;
        }
        return ok;
    };
    const trvbench::ChildRun peak = peakOf(load);
    if (!peak.ok) {
        state.SkipWithError("the scene did not load");
        return;
    }
    messages.restart();
    for (auto _ : state) benchmark::DoNotOptimize(load());
    state.counters["peak_MB"] = peak.peakMB();
    state.counters["text_MB"] = (double)files[name].size() / 1e6;
    state.counters["objects"] = objects;
    if (which == 0) state.counters["last_channels"] = lastChannels;
    if (which == 1 || which == 5) state.counters["renderers"] = renderers;
    if (which == 1) state.counters["mixed"] = mixed;
    if (which == 4) state.counters["physics_read"] = physics;
    if (which == 5) state.counters["layers_read"] = layers;
    state.counters["messages_kB"] = (double)messages.bytes() / 1e3 / (double)state.iterations();
    state.SetLabel(std::string(cases[which]) + (hostile ? "" : ", ordinary"));
}

// A scene list of 10,000 lines, each naming a small scene, against a list of one line naming a
// scene of the list's size; on a scripted device, where each scene could make a font. Argument 2
// is a list of the same size whose lines name different files of that small scene (as different
// spellings of one name do in a packed archive, whose names ignore letter case): each line is a
// scene read of its own.
void BM_SceneList(benchmark::State& state) {
    const bool hostile = state.range(0) != 0;
    std::map<std::string, std::string> files = objectFiles();
    files["a.lws"] = std::string(HEADER) + "AddNullObject a\n" + CAMERA;
    std::string list;
    int lines = 10000;
    if (state.range(0) == 2) {
        lines = 0;
        while (list.size() < 60000) {
            char name[32];
            snprintf(name, sizeof name, "SmallScene%04d.lws", lines++);
            files[name] = files["a.lws"];
            list += std::string(name) + "\n";
        }
    } else
        for (int i = 0; i < 10000; ++i) list += "a.lws\n";
    if (!hostile) {
        files["big.lws"] = ordinaryScene(list.size());
        list = "big.lws\n";
    }
    files["list.mts"] = list;
    ScriptedDx dx(1, (fs::temp_directory_path() / "trv_no_registry.reg").string());
    dx.dx->config->windowed = true;
    if (!dx.create()) {
        state.SkipWithError("no scripted device");
        return;
    }
    Engine engine(dx.dx.get());
    MemoryFiles archive(&files);
    auto load = [&] {
        std::unique_ptr<MetaScene> meta(MetaScene::load(&engine, &archive, "list.mts", nullptr));
        return meta && meta->getSceneCount() == (hostile ? lines : 1);
    };
    const trvbench::ChildRun peak = peakOf(load);
    if (!peak.ok) {
        state.SkipWithError("the list did not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(load());
    state.counters["peak_MB"] = peak.peakMB();
    state.counters["text_MB"] = (double)(hostile ? files["list.mts"].size() : files["big.lws"].size()) / 1e6;
    state.SetLabel(!hostile ? "one line, a scene of the same size"
                   : lines == 10000 ? "10000 lines of one small scene"
                                    : std::to_string(lines) + " lines of different names");
}

}  // namespace

BENCHMARK(BM_LoadScene)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpLoadScene)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostileScene)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_LinkedScene)
    ->ArgsProduct({{20000, 60000, 200000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_DamagedScene)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_SceneList)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
