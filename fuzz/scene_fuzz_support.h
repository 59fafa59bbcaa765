// Shared by the scene file targets: an engine on a scripted device with a silent sound device,
// made once, and an archive in memory holding the input beside two small object files the
// scene may name and a short sound.
#pragma once

#include <stdint.h>
#include <string.h>

#include <sanitizer/lsan_interface.h>

#include <map>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "obr/engine.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_seams.h"
#include "obr/support/scripted_dx.h"
#include "sound/sounddevice.h"
#include "tools/lwo2writer/lwo2writer.h"

namespace fuzz {

struct SceneWorld {
    // Made once per process and kept to its end: what the platform layer keeps of the window
    // and the device is no leak of an input.
    static SceneWorld* get() {
        static SceneWorld* world = [] {
            __lsan::ScopedDisabler keep;
            return new SceneWorld();
        }();
        return world;
    }
    SceneWorld() {
        quietReports();
        dx.dx->config->windowed = true;
        require(dx.create());
        engine.reset(new Engine(dx.dx.get()));
        engine->soundDevice = &sound;
    }
    // The archive of one run: the input under the name, the objects "a.lwo" (two layers) and
    // "b.lwo" (one), and "s.wav".
    void fill(const std::string& name, const uint8_t* data, size_t size) {
        files.clear();
        files[name] = std::string((const char*)data, size);
        files["s.wav"] = wav();
        files["a.lwo"] = object(2);
        files["b.lwo"] = object(1);
        sceneseams::reset();
    }
    // An object of one quad per layer.
    static std::string object(int layers) {
        lwo2::Writer w;
        w.tags({"Default"});
        for (int i = 0; i < layers; ++i) {
            w.layr(i, i ? "CullingPlane" : "", {0, 1, 0});
            w.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
            w.pols({{0, 1, 2, 3}});
            w.ptag({{0, 0}});
        }
        return w.finish();
    }
    static std::string wav() {
        static const unsigned char header[44] = {
            'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
            16, 0, 0, 0, 1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0,
            2, 0, 16, 0, 'd', 'a', 't', 'a', 16, 0, 0, 0};
        return std::string((const char*)header, sizeof header) + std::string(16, '\0');
    }

    ScriptedDx dx;
    NullSoundDevice sound;
    std::unique_ptr<Engine> engine;
    std::map<std::string, std::string> files;
    MemoryFiles archive{&files};
};

}  // namespace fuzz
