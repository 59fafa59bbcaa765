// The output backends: SDL2 audio, the hand-driven test backend, and none.
#include "dsbackend.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "trv/audio.h"
#include "trv/settings.h"

namespace trv {
namespace ds {

namespace {

// A device GUID derived from the backend's name of the device (FNV-1a), so a device keeps its
// GUID between enumerations.
GUID guidFromName(const std::string& name) {
    // Three backends sit in a fixed name table, and backend() picks one once, from the AUDIO
    // setting or by audioSelectBackend, falling back to sdl. Each open wraps a shared Mixer in an
    // Output. SdlOutput lets SDL call Mixer::mix from its audio thread, while TestOutput only
    // registers itself so the audioTest functions can drive the most recently opened mixer by
    // hand. Both set the mixer's pass size under its mutex before any mixing happens. SDL's audio
    // subsystem is initialised for each enumeration and open, and quit when they finish or the
    // output is destroyed, all under g_sdlMutex.
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    GUID g;
    // The 64-bit hash fills Data1 (top 32 bits), Data2 and Data3, and Data4 is a fixed tail, so
    // GUIDs from different names differ only in their first 8 bytes.
    g.Data1 = (DWORD)(h >> 32);
    g.Data2 = (WORD)(h >> 16);
    g.Data3 = (WORD)h;
    const BYTE tail[8] = {0x80, 'T', 'R', 'V', 'S', 'D', 'L', 0x01};
    memcpy(g.Data4, tail, 8);
    return g;
}

// --- none -----------------------------------------------------------------------------------

class NoneBackend : public Backend {
public:
    // Lists no devices and opens nothing, so every open fails with null.
    const char* name() const override { return "none"; }
    std::vector<OutputDevice> devices() override { return {}; }
    std::unique_ptr<Output> open(const OutputDevice*, std::shared_ptr<Mixer>) override {
        return nullptr;
    }
};

// --- test -----------------------------------------------------------------------------------

const int TEST_PASS_FRAMES = 441;  // 10 ms: the write cursor lead of the test device

class TestOutput;

// Every live TestOutput, guarded by mutex; a function-local static, so it exists from its first
// use.
struct TestRegistry {
    std::mutex mutex;
    std::vector<TestOutput*> open;  // in opening order
};

TestRegistry& testRegistry() {
    static TestRegistry r;
    return r;
}

class TestOutput : public Output {
public:
    // Sets the mixer's pass to TEST_PASS_FRAMES under the mixer's lock, then registers. Nothing
    // mixes on its own: frames are produced only when audioTestMix asks.
    explicit TestOutput(std::shared_ptr<Mixer> mixer) : m_mixer(std::move(mixer)) {
        {
            std::lock_guard<std::mutex> guard(m_mixer->mutex);
            m_mixer->setPassFrames(TEST_PASS_FRAMES);
        }
        TestRegistry& r = testRegistry();
        std::lock_guard<std::mutex> guard(r.mutex);
        r.open.push_back(this);
    }
    // Unregisters, so currentTestMixer never hands out the mixer of a destroyed output.
    ~TestOutput() override {
        TestRegistry& r = testRegistry();
        std::lock_guard<std::mutex> guard(r.mutex);
        r.open.erase(std::remove(r.open.begin(), r.open.end(), this), r.open.end());
    }
    std::shared_ptr<Mixer> mixer() const { return m_mixer; }

private:
    std::shared_ptr<Mixer> m_mixer;
};

// The mixer of the most recently opened test device, or null.
std::shared_ptr<Mixer> currentTestMixer() {
    TestRegistry& r = testRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.open.empty()) return nullptr;
    // A copy of the shared pointer is returned, so the mixer stays alive after the lock is
    // released even if its output is closed meanwhile.
    return r.open.back()->mixer();
}

class TestBackend : public Backend {
public:
    const char* name() const override { return "test"; }
    std::vector<OutputDevice> devices() override {
        OutputDevice d;
        // One fixed device whose name-derived GUID is the same on every enumeration.
        d.guid = guidFromName("trv test output");
        d.description = "Test Output";
        d.module = "trv-test";
        return {d};
    }
    // The device argument is ignored; every open succeeds with a new test output.
    std::unique_ptr<Output> open(const OutputDevice*, std::shared_ptr<Mixer> mixer) override {
        return std::unique_ptr<Output>(new TestOutput(std::move(mixer)));
    }
};

// --- SDL ------------------------------------------------------------------------------------

// SDL's audio subsystem is initialised and quit (reference counted by SDL) under this lock.
std::mutex g_sdlMutex;

// Requested SDL buffer size in frames; SDL may grant another size, which open then uses.
const int SDL_PASS_FRAMES = 512;

class SdlOutput : public Output {
public:
    SdlOutput(SDL_AudioDeviceID id, std::shared_ptr<Mixer> mixer)
        : m_id(id), m_mixer(std::move(mixer)) {}
    // Closing the device first ends the callback, so the raw mixer pointer is not used afterwards;
    // the quit balances the InitSubSystem done in open.
    ~SdlOutput() override {
        std::lock_guard<std::mutex> guard(g_sdlMutex);
        SDL_CloseAudioDevice(m_id);  // waits for a running callback
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // userdata is the raw Mixer pointer, kept alive by m_mixer until the device closes. The stream
    // is interleaved 16-bit stereo, 4 bytes per frame, so 4096 bytes are 1024 frames.
    static void SDLCALL callback(void* mixer, Uint8* stream, int bytes) {
        ((Mixer*)mixer)->mix((int16_t*)stream, bytes / 4);
    }

private:
    SDL_AudioDeviceID m_id;
    std::shared_ptr<Mixer> m_mixer;
};

class SdlBackend : public Backend {
public:
    const char* name() const override { return "sdl"; }

    std::vector<OutputDevice> devices() override {
        std::vector<OutputDevice> list;
        std::lock_guard<std::mutex> guard(g_sdlMutex);
        // The subsystem is brought up only for the listing and quit again before returning; if it
        // cannot start, the list is empty.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return list;
        const char* driver = SDL_GetCurrentAudioDriver();
        // Output devices only (iscapture 0).
        int n = SDL_GetNumAudioDevices(0);
        if (n < 0) {
            // The driver cannot list its devices but has a default one.
            OutputDevice d;
            d.description = "Default Output";
            d.module = driver ? driver : "";
            d.guid = guidFromName(d.module + ":default");
            list.push_back(d);
        }
        for (int i = 0; i < n; ++i) {
            const char* deviceName = SDL_GetAudioDeviceName(i, 0);
            // Entries SDL cannot name are skipped.
            if (!deviceName) continue;
            OutputDevice d;
            d.description = deviceName;
            d.module = driver ? driver : "";
            d.backendName = deviceName;
            // The GUID comes from driver and device name, so the same device under another driver
            // gets another GUID.
            d.guid = guidFromName(d.module + ":" + d.description);
            list.push_back(d);
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return list;
    }

    std::unique_ptr<Output> open(const OutputDevice* device,
                                 std::shared_ptr<Mixer> mixer) override {
        std::lock_guard<std::mutex> guard(g_sdlMutex);
        // The subsystem initialised here stays up for the output's lifetime; the SdlOutput
        // destructor or the failure path below quits it.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
        SDL_AudioSpec want;
        SDL_zero(want);
        want.freq = AUDIO_OUTPUT_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = SDL_PASS_FRAMES;
        want.callback = &SdlOutput::callback;
        // SDL gets a raw pointer; the SdlOutput created below holds the shared pointer that keeps
        // it valid.
        want.userdata = mixer.get();
        SDL_AudioSpec have;
        const char* deviceName =
            device && !device->backendName.empty() ? device->backendName.c_str() : nullptr;
        // With no allowed changes SDL converts to the requested rate, format and channels itself,
        // so the callback always receives 16-bit stereo.
        SDL_AudioDeviceID id = SDL_OpenAudioDevice(deviceName, 0, &want, &have, 0);
        if (id == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> mixGuard(mixer->mutex);
            // The granted buffer size becomes the pass size; 0 falls back to the request.
            mixer->setPassFrames(have.samples ? have.samples : SDL_PASS_FRAMES);
        }
        std::unique_ptr<Output> output(new SdlOutput(id, mixer));
        // The device opens paused; it starts only after the pass size is set and the output
        // exists.
        SDL_PauseAudioDevice(id, 0);
        return output;
    }
};

// --- choice ---------------------------------------------------------------------------------

NoneBackend g_none;
TestBackend g_test;
SdlBackend g_sdl;

struct BackendEntry {
    const char* name;
    Backend* backend;
};
// Names accepted by the setting and by audioSelectBackend.
const BackendEntry BACKENDS[] = {
    {"sdl", &g_sdl},
    {"test", &g_test},
    {"none", &g_none},
};

// Null or unknown names give null.
Backend* findBackend(const char* name) {
    if (!name) return nullptr;
    for (const BackendEntry& e : BACKENDS)
        if (strcmp(e.name, name) == 0) return e.backend;
    return nullptr;
}

// Null until the first backend() call; written by that call or by audioSelectBackend.
std::atomic<Backend*> g_selected{nullptr};
std::once_flag g_fromSetting;

}  // namespace

Backend& backend() {
    // Runs once: no setting gives sdl, and an unknown name is reported and also gives sdl.
    std::call_once(g_fromSetting, [] {
        const char* name = setting("AUDIO");
        Backend* b = findBackend(name);
        if (name && !b)
            fprintf(stderr, "TRV_AUDIO: unknown backend \"%s\", using \"sdl\"\n", name);
        Backend* none = nullptr;
        // Stores only if nothing has been stored yet, so an earlier choice is kept.
        g_selected.compare_exchange_strong(none, b ? b : &g_sdl);
    });
    return *g_selected.load();
}

}  // namespace ds

bool audioSelectBackend(const char* name) {
    ds::Backend* b = ds::findBackend(name);
    // An unknown name changes nothing.
    if (!b) return false;
    ds::backend();  // the setting is read first, so it cannot override this choice later
    ds::g_selected = b;
    return true;
}

const char* audioBackendName() { return ds::backend().name(); }

bool audioTestMix(int frames, int16_t* out) {
    std::shared_ptr<ds::Mixer> mixer = ds::currentTestMixer();
    // Fails with no open test output or a negative count; zero frames succeed and mix nothing.
    if (!mixer || frames < 0) return false;
    std::vector<int16_t> scratch;
    // With no out buffer the mix still runs and advances the voices, into scratch that is then
    // thrown away.
    if (!out) {
        scratch.resize((size_t)frames * 2);
        out = scratch.data();
    }
    // mix takes the mixer's mutex itself, unlike the two calls below, which lock it here.
    mixer->mix(out, frames);
    return true;
}

bool audioTestLoseBuffers() {
    std::shared_ptr<ds::Mixer> mixer = ds::currentTestMixer();
    if (!mixer) return false;
    std::lock_guard<std::mutex> guard(mixer->mutex);
    // Every voice stops and is marked lost; they all stay in the mixer's list.
    mixer->loseAll();
    return true;
}

int audioTestPlayingBuffers() {
    std::shared_ptr<ds::Mixer> mixer = ds::currentTestMixer();
    if (!mixer) return 0;
    std::lock_guard<std::mutex> guard(mixer->mutex);
    return mixer->playingVoices();
}

}  // namespace trv
