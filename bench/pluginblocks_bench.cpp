// Reading a generated scene file of 2,000 plug-in blocks from disk (a physics master block with
// two spaces; geometry nodes with geometry and body blocks; hinge joints between their bodies;
// particle emitters with gravity, wind and collision modifiers; one HyperVoxel block of sprite
// objects with procedural texture blocks; a motion mixer of 500 channels) against assimp's
// command line tool on the same file in the same run ("assimp info -r -s": raw import, minimal
// output). Like the object reader's benchmark, one reading is the whole job: the metascene made
// on the engine, the scene read, everything deleted again; assimp runs as a child process, so
// every figure is wall-clock time, and its start-up is measured on a scene of one null object.
// assimp runs are skipped when the tool is not installed.
//
// Counters: bytes/s of the file, the plug-in blocks, and fx_modifiers_made (the gravity, wind and
// collision blocks read into modifiers).
#include <benchmark/benchmark.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/report.h"
#include "obr/engine.h"
#include "obr/metascene.h"
#include "obr/motionmixer.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/scene.h"
#include "obr/support/scripted_dx.h"
#include "trv/crt.h"

namespace fs = std::filesystem;

namespace {

const int GEOM_NODES = 652;  // two blocks each
const int JOINTS = 301;
const int EMITTERS = 98;  // four blocks each, and a HyperVoxel object each
const int MIXER_CHANNELS = 500;

int g_reports = 0;
int quiet(int, const char*, int, const char*) { return 0; }
int counting(int, const char*, int, const char*) {
    ++g_reports;
    return 0;
}

struct Text {
    std::string s;
    int blocks = 0;
    Text& operator<<(const std::string& t) {
        s += t;
        return *this;
    }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[2048];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (n < 0 || n >= (int)sizeof line) abort();
        s += line;
    }
    void plugin(const char* cls, int index, const char* name) {
        printf("Plugin %s %d %s\n", cls, index, name);
        ++blocks;
    }
};

void motion(Text& t, float x, float y, float z, float heading) {
    t << "ObjectMotion\nNumChannels 9\n";
    const float values[9] = {x, y, z, heading, 0, 0, 1, 1, 1};
    for (int c = 0; c < 9; ++c)
        t.printf("Channel %d\n{ Envelope\n  1\n  Key %g 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n", c,
                 values[c]);
}

const char* const EMITTER =
    "Version 2 Generator\n0.3 0.1 0.3\np0\n0 0 0\n250\n0 Velocity\n0 5.5 0\n0\n0 0 Timing\n"
    "0 0 0\n0 Life 0\n100\n0\n0\n1\n75\n20\n1\n0\n0\n0 0 0 0 0 0 0 0 0 Particle\n1\n4\n0.15\n0\n"
    "0 0 0\n50\n0\n0 0\n0\n0 0 0\nEndPlugin\n";
const char* const GRAVITY = "Version 1 Gravity\n0\n10\n0.03\n2\n0\ng0\n0 -1 0\nDirection\nEndPlugin\n";
const char* const WIND =
    "Version 1 Wind\n7\n5 0.2\n0 0 0\nWind\n0 0.1 0\nVectors Start\n1 1 1\n0 0.5\nAxis\n1 0 0\n"
    "Done\nEndPlugin\n";
const char* const COLLISION =
    "Version 1 Collision\n0\n0.02 0.55\n2\n0\n0 0\ncollision\n0.05 0\n0 0 0 0 0 0\nEndPlugin\n";

// The scene text; `blocks` counts its plug-in blocks.
Text generatedScene() {
    Text t;
    t << "LWSC\n3\n\nFirstFrame 0\nLastFrame 300\nFramesPerSecond 30\n\n";
    t.plugin("MasterHandler", 1, "TrevantoODEMaster");
    t << "{ ODEMaster\n  Gravity 0 -9.81 0\n  Solver 1\n  { Surface\n    Name Stone\n  }\n"
         "  { Space\n    Name (default)\n    Type 1\n    Parent -1\n  }\n"
         "  { Space\n    Name Bodies\n    Type 0\n    Parent 0\n  }\n}\nEndPlugin\n\n";
    for (int i = 0; i < GEOM_NODES; ++i) {
        t.printf("AddNullObject body%d\n", i);
        motion(t, (float)(i % 40) * 3.0f, 1.0f + (float)(i / 40), 0.0f, 0.01f * (float)i);
        const int type = i % 3;  // box, sphere, capsule
        t.plugin("CustomObjHandler", 1, "TrevantoODEGeom");
        t.printf("{ Geometry\n  Type %d\n  Surface 0\n  Space 1\n  Scale 1 0.5 0.75\n}\n"
                 "EndPlugin\n",
                 type == 0 ? 1 : type == 1 ? 0 : 2);
        t.plugin("CustomObjHandler", 2, "TrevantoODEBody");
        t.printf("{\n  MassType %d\n  Mass %g\n  Scale 1 0.5 0.75\n  AutoDisable 1\n}\nEndPlugin\n\n",
                 type == 0 ? 1 : type == 1 ? 0 : 2, 1.0 + (i % 5));
    }
    for (int i = 0; i < JOINTS; ++i) {
        t.printf("AddNullObject hinge%d\n", i);
        motion(t, (float)(2 * i % 40) * 3.0f + 1.5f, 1.0f + (float)(2 * i / 40), 0.0f, 1.5708f);
        t.plugin("CustomObjHandler", 1, "TrevantoODEJoint");
        t.printf("{ Joint\n  Type 2\n  Body1 %08X\n  Body2 %08X\n  SpringForce 0\n"
                 "  DamperForce 0\n}\nEndPlugin\n\n",
                 0x10000000 + 2 * i, 0x10000000 + 2 * i + 1);
    }
    for (int i = 0; i < EMITTERS; ++i) {
        t.printf("AddNullObject fountain%d\n", i);
        motion(t, (float)i, 0.0f, 5.0f, 0.0f);
        t.plugin("CustomObjHandler", 1, "FX_Emitter");
        t << EMITTER;
        t.plugin("CustomObjHandler", 2, "FX_Gravity");
        t << GRAVITY;
        t.plugin("CustomObjHandler", 3, "FX_Wind");
        t << WIND;
        t.plugin("CustomObjHandler", 4, "FX_Collision");
        t << COLLISION << "\n";
    }
    t.plugin("VolumetricHandler", 1, "HyperVoxelsFilter");
    t << "{ HyperVoxelData\n";
    for (int i = 0; i < EMITTERS; ++i)
        t.printf("  { HVObject\n    { HVFlags fountain%d 1 0 0 1 0 0 0 }\n"
                 "    { HVChannels\n      ParticleSize 0.16 0\n      SizeVariation 0.2 0\n"
                 "      VLuminosity 1 0\n      VOpacity 0.85 0\n      VColor 0.55 0.75 1 0\n"
                 "      VRenderQuality 1\n    }\n"
                 "    { HVTextures\n     { TextureBlock 0\n      { Texture\n"
                 "       { Procedural \"Turbulence\"\n        Channel 3\n        Opacity 7 0.5 0 x\n"
                 "        Enable 1\n       }\n       { TextureMap\n        Center 1 2 3 0 x\n"
                 "        Size 4 5 6 0 x\n        Rotation 90 0 45 0 x\n        Coordinates 0\n"
                 "       }\n       Projection 2\n       Axis 1\n       WrapOptions 2 2\n"
                 "       AntiAliasing 1 6\n       TextureValue 1\n      }\n     }\n    }\n"
                 "  }\n",
                 i);
    t << "}\nEndPlugin\n\n";
    // The mixer: one actor of the geometry nodes, one motion of their channels, nine to an item.
    const int items = (MIXER_CHANNELS + 8) / 9;
    t.plugin("MasterHandler", 2, "MotionMixer");
    t << "{ MotionMixer\n  Prefs 0\n  { Actor\n    AddActor \"Bodies\"\n    ActorState 1\n"
         "    ActorPoseFrame 0\n    { ActorItems\n";
    for (int i = 0; i < items; ++i)
        t.printf("      ItemName \"body%d\"\n      ItemAdd %08X\n      ItemLock 0\n", i,
                 0x10000000 + i);
    t.printf("    }\n    { ActorMotions\n      { AddMotion\n        MotionActor \"Bodies\"\n"
             "        MotionName \"sway\"\n        MotionRange 0 60\n        MotionFrames 0 60\n"
             "        NumberOfItems %d\n",
             items);
    const char* const channels[9] = {"Position.X", "Position.Y", "Position.Z",
                                     "Rotation.H", "Rotation.P", "Rotation.B",
                                     "Scale.X",    "Scale.Y",    "Scale.Z"};
    for (int i = 0, c = 0; i < items; ++i) {
        const int n = std::min(9, MIXER_CHANNELS - c);
        t.printf("        { Item\n          ItemName \"body%d\"\n          ItemState 1\n"
                 "          ItemChannels %d\n",
                 i, n);
        for (int k = 0; k < n; ++k, ++c)
            t.printf("          { Channel\n            ChannelName \"body%d.%s\"\n"
                     "            ChannelType 0\n            ChannelState 1\n"
                     "            { Envelope\n              2\n"
                     "              Key 0 0 0 0 0 0 0 0 0\n              Key %g 2 0 0 0 0 0 0 0\n"
                     "              Behaviors 1 1\n            }\n          }\n",
                     i, channels[k], 0.1 * (c % 7));
        t << "        }\n";
    }
    t << "      }\n    }\n  }\n}\nEndPlugin\n\n";
    t << "AddCamera\nCameraName Camera\nCameraMotion\nNumChannels 0\n";
    return t;
}

// The engine on the scripted device and the two files on disk, made once.
struct Fixture {
    std::unique_ptr<ScriptedDx> dx;
    std::unique_ptr<Engine> engine;
    std::string path, startupPath;
    size_t bytes = 0;
    int blocks = 0;
    int modifiers = 0;  // the FX modifiers the reading made
    bool ready = false;

    static Fixture& get() {
        static Fixture f;
        return f;
    }
    Fixture() {
        trv::setReportSink(quiet);
        dx.reset(new ScriptedDx());
        dx->dx->config->windowed = true;
        if (!dx->create()) return;
        engine.reset(new Engine(dx->dx.get()));
        fs::path folder = fs::temp_directory_path() / "trv_pluginblocks_bench";
        fs::create_directories(folder);
        Text text = generatedScene();
        blocks = text.blocks;
        bytes = text.s.size();
        path = (folder / "blocks.lws").string();
        std::ofstream(path, std::ios::binary) << text.s;
        startupPath = (folder / "startup.lws").string();
        std::ofstream(startupPath, std::ios::binary)
            << "LWSC\n3\n\nAddNullObject one\nAddCamera\nCameraMotion\nNumChannels 0\n";
        ready = readsWhole((folder / "check.log").string());
    }
    // One reading, not timed: every block made what it stands for, with no report and nothing
    // in the log but the loading line.
    bool readsWhole(const std::string& logPath) {
        trv::setReportSink(counting);
        openLog(logPath.c_str());
        int bodies = 0, joints = 0, voxels = 0, channels = 0;
        {
            MetaScene meta(engine.get(), "check");
            LW6Scene* scene = new LW6Scene(&meta);
            meta.addScene(scene);
            DiskBinfile disk(nullptr);
            scene->loadLWS(&disk, path.c_str(), nullptr, 0.0f, 0.7f);
            for (int i = 0; i < scene->getNumObjects(); ++i) {
                Object* o = scene->getObject(i);
                bodies += o->getBody() != nullptr;
                // The joints themselves are made when the scene is prepared.
                if (o->getType() == NODE_ODE_JOINT) {
                    NodeObjectOdeJoint* j = static_cast<NodeObjectOdeJoint*>(o);
                    joints += j->getJointType() == NodeObjectOdeJoint::JOINT_HINGE &&
                              j->getBodyNode(0) && j->getBodyNode(1);
                }
                voxels += o->hvObject != nullptr;
            }
            modifiers = scene->getModifiers().getSize();
            for (int i = 0; i < scene->getMixerMotions().getSize(); ++i)
                channels += scene->getMixerMotions()[i]->getNumChannels();
        }
        g_log.close();
        g_log.clear();
        trv::setReportSink(quiet);
        std::ifstream log(logPath);
        std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        const bool whole = bodies == GEOM_NODES && joints == JOINTS && voxels == EMITTERS &&
                           channels == MIXER_CHANNELS && g_reports == 0 &&
                           logged.find('\n') + 1 == logged.size() &&
                           blocks == 2000;
        if (!whole)
            fprintf(stderr,
                    "pluginblocks_bench: %d blocks, %d bodies, %d joints, %d HyperVoxel objects, "
                    "%d FX modifiers, %d mixer channels, %d reports, log:\n%s\n",
                    blocks, bodies, joints, voxels, modifiers, channels, g_reports,
                    logged.c_str());
        return whole;
    }
};

void counters(benchmark::State& state, const Fixture& f) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.bytes);
    state.counters["blocks"] = f.blocks;
    state.counters["fx_modifiers_made"] = f.modifiers;
    state.counters["text_MB"] = (double)f.bytes / 1e6;
}

void BM_ReadPluginBlocks(benchmark::State& state) {
    Fixture& f = Fixture::get();
    if (!f.ready) {
        state.SkipWithError("no engine, or the generated scene did not read whole");
        return;
    }
    for (auto _ : state) {
        MetaScene meta(f.engine.get(), "bench");
        LW6Scene* scene = new LW6Scene(&meta);
        meta.addScene(scene);
        DiskBinfile disk(nullptr);
        if (!scene->loadLWS(&disk, f.path.c_str(), nullptr, 0.0f, 0.7f) ||
            scene->getNumObjects() != GEOM_NODES + JOINTS + EMITTERS ||
            scene->getSpaceCount() != 2 || scene->getEmitters().getSize() != EMITTERS) {
            state.SkipWithError("the scene did not load whole");
            return;
        }
    }
    counters(state, f);
}

bool haveAssimp() {
    static int have = -1;
    if (have < 0) have = system("assimp version > /dev/null 2>&1") == 0;
    return have == 1;
}

void runAssimp(benchmark::State& state, const std::string& path) {
    if (!haveAssimp()) {
        state.SkipWithError("assimp is not installed (Debian assimp-utils)");
        return;
    }
    const std::string command = "assimp info '" + path + "' -r -s > /dev/null 2>&1";
    for (auto _ : state)
        if (system(command.c_str()) != 0) {
            state.SkipWithError("assimp failed on the file");
            return;
        }
}

void BM_AssimpRaw(benchmark::State& state) {
    Fixture& f = Fixture::get();
    runAssimp(state, f.path);
    counters(state, f);
}

void BM_AssimpStartUp(benchmark::State& state) { runAssimp(state, Fixture::get().startupPath); }

}  // namespace

BENCHMARK(BM_ReadPluginBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();
