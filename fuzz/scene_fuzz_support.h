// Shared by the scene file targets: an engine on a scripted device with a silent sound device,
// made once, and an archive in memory holding the input beside two small object files the
// scene may name and a short sound.
//
// What does not depend on the input is made once per process: the engine and its device, the
// archive's fixed files, and the four lens-flare pictures that every prepared light asks its
// metascene for by name (making them is most of the preparation of a small scene). Each run
// starts from the same state and leaves nothing behind: the input leaves the archive, the
// device forgets the calls of the run, and each run's metascene gets flare textures of its own
// that share the pictures made once (read only: nothing draws into them). A run that leaves no
// allocation behind also spares libFuzzer's second run and leak scan of every input.
#pragma once

#include <stdint.h>
#include <string.h>

#include <sanitizer/lsan_interface.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "obr/engine.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/builtintexture.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_seams.h"
#include "obr/support/scripted_dx.h"
#include "sound/sounddevice.h"
#include "tools/lwo2writer/lwo2writer.h"

namespace fuzz {

// A flare texture of one run: the picture made once, with one more reference to its device
// textures, which the run's metascene gives back when it deletes the texture.
class SharedFlare : public SpecialTexture {
public:
    explicit SharedFlare(SpecialTexture& made) : SpecialTexture(made) {
        m_loaded = made.m_loaded;
        for (int i = 0; i < m_textures.getSize() && i < made.m_textures.getSize(); ++i) {
            m_textures[i] = made.m_textures[i];
            m_baseTextures[i] = made.m_baseTextures[i];
            if (m_textures[i]) m_textures[i]->AddRef();
        }
    }
};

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
        files["s.wav"] = wav();
        files["a.lwo"] = object(2);
        files["b.lwo"] = object(1);
        for (int kind = 1; kind <= 4; ++kind) {
            flares.emplace_back(new SpecialTexture(engine.get(), kind));
            flares.back()->generateFlare(kind);
        }
        dx.device()->clearCalls();
    }
    // The archive of one run: the input under the name, beside the objects "a.lwo" (two layers)
    // and "b.lwo" (one) and "s.wav".
    void fill(const std::string& name, const uint8_t* data, size_t size) {
        files[name].assign((const char*)data, size);
        sceneseams::reset();
    }
    // The run's metascene gets its flare textures before anything is read into it.
    void shareFlares(MetaScene& meta) {
        for (const std::unique_ptr<SpecialTexture>& flare : flares) meta.addTexture(new SharedFlare(*flare));
    }
    // After the run's metascene is gone: the input leaves the archive, the device its calls.
    void finish(const std::string& name) {
        files.erase(name);
        dx.device()->clearCalls();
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
    std::vector<std::unique_ptr<SpecialTexture>> flares;
};

}  // namespace fuzz
