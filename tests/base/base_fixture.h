// Set-up shared by the application's tests: an engine on the recording device of a scripted
// Direct3D object, a data archive written into a fresh working folder, a sound device whose
// buffers can be watched, and an input object whose keys the test sets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "obr/gdiinput.h"
#include "obr/support/engine_setup.h"
#include "sound/soundbuffer.h"
#include "sound/sounddevice.h"
#include "support/temp_folder.h"
#include "tools/dpak/dpakwriter.h"
#include "trv/clock.h"

// An input object whose key table the test writes.
class KeyInput : public Input {
public:
    void down(int dik) { m_keys[dik & 0xFF] = 1; }
    void up(int dik) { m_keys[dik & 0xFF] = 0; }
};

// Hands out silent buffers (or none); the test reads them.
class WatchedSoundDevice : public SoundDevice {
public:
    SoundBuffer* createBuffer(SoundChannel* channel, unsigned flags) override {
        channels.push_back(channel);
        kinds.push_back(flags);
        if (refuse) return nullptr;
        NullSoundBuffer* buffer = new NullSoundBuffer;
        buffer->create();
        addBuffer(buffer);
        return buffer;
    }
    bool refuse = false;
    std::vector<SoundChannel*> channels;
    std::vector<unsigned> kinds;
};

// A camera whose motion has no keys.
inline std::string sceneCamera() { return "AddCamera\nCameraName Camera\nCameraMotion\nNumChannels 0\n"; }
inline std::string sceneLight(int type, int shadowType) {
    return "AddLight\nLightName L" + std::to_string(type) + std::to_string(shadowType) +
           "\nLightMotion\nNumChannels 0\nLightColor 1 1 1\nLightIntensity 1\nLightType " +
           std::to_string(type) + "\nLightConeAngle 30\nShadowType " + std::to_string(shadowType) + "\n";
}
inline std::string sceneText(const std::string& items) {
    return "LWSC\n3\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\n" + items;
}

// The working folder of the test with a data.dpk of the given members (name, text).
struct ArchiveFolder {
    explicit ArchiveFolder(const std::vector<std::pair<std::string, std::string>>& members) {
        DpakWriter writer;
        std::string error;
        for (const auto& m : members)
            EXPECT_TRUE(writer.add(m.first, std::vector<unsigned char>(m.second.begin(), m.second.end()),
                                   PackMethod::RAW, error))
                << error;
        EXPECT_TRUE(writer.write((folder / "data.dpk").c_str(), 0, error)) << error;
        EXPECT_EQ(0, chdir(folder.path().c_str()));
    }
    TempFolder folder;
};

// The default presentation of the tests: the intro with its camera, a spot light with a shadow
// map, a point light with shadow type 2 and a spot light without shadow map; the main scene with
// its camera only; no music member.
inline std::vector<std::pair<std::string, std::string>> demoMembers() {
    return {{BASE_INTRO_SCENE, sceneText(sceneCamera() + sceneLight(2, 2) + sceneLight(1, 2) + sceneLight(2, 0))},
            {BASE_MAIN_SCENE, sceneText(sceneCamera())}};
}

// Base over an engine on the recording device, the virtual clock standing still (the test
// moves it with trv::clockAdvance).
struct BaseSetUp : EngineSetUp {
    BaseSetUp() {
        trv::clockUseVirtual(0);
        built = build();
        EXPECT_TRUE(built);
        if (built) base.reset(new Base(engine.get()));
    }
    ~BaseSetUp() {
        if (base) base->release();
        base.reset();
    }
    // Seconds on the virtual clock.
    static void advance(double seconds) { trv::clockAdvance((uint64_t)(seconds * 1e9 + 0.5)); }
    size_t count(const char* call) { return device()->countCalls(call); }

    bool built = false;
    std::unique_ptr<Base> base;
};
