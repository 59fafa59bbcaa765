// Sound: decoding a 60-second 44.1 kHz stereo Ogg Vorbis song into a static buffer, compared in
// the same run with oggdec (vorbis-tools) decoding the same file to WAV; and the mixer's cost
// for 32 playing buffers over 10 s of audio, as a share of one core.
//
// The song is made at the start with sox and oggenc in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/report.h"
#include "sound/soundbufferdsound.h"
#include "sound/sounddevicedsound.h"
#include "sound/vorbischannel.h"
#include "trv/audio.h"

namespace {

struct Song {
    std::string folder;
    std::string ogg;
    bool ok = false;
};

bool run(const std::string& command) { return system(command.c_str()) == 0; }

const Song& song() {
    static Song s = [] {
        Song made;
        char pattern[] = "/tmp/trv-sound-bench-XXXXXX";
        if (!mkdtemp(pattern)) return made;
        made.folder = pattern;
        made.ogg = made.folder + "/song.ogg";
        std::string wav = made.folder + "/song.wav";
        // A sweep on the left, noise on the right: a bit rate like music's (oggenc -q 4).
        made.ok = run("sox -q -R -n -r 44100 -c 2 -b 16 " + wav +
                      " synth 60 sine 110-1760 brownnoise gain -6 2>/dev/null") &&
                  run("oggenc -Q -q 4 -o " + made.ogg + " " + wav + " 2>/dev/null");
        std::filesystem::remove(wav);
        return made;
    }();
    return s;
}

struct Cleanup {
    ~Cleanup() {
        if (!song().folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(song().folder, ignored);
        }
    }
} g_cleanup;

double g_oggdecSeconds = 0.0;  // mean of the oggdec benchmark, for the ratio

SoundDeviceDSound* testDevice() {
    static SoundDeviceDSound* d = [] {
        trv::audioSelectBackend("test");
        return new SoundDeviceDSound((HWND)0x1, nullptr);
    }();
    return d;
}

void OggdecToWav(benchmark::State& state) {
    const Song& s = song();
    if (!s.ok) {
        state.SkipWithError("sox or oggenc missing");
        return;
    }
    std::string command = "oggdec -Q -o " + s.folder + "/oggdec.wav " + s.ogg;
    double total = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!run(command)) {
            state.SkipWithError("oggdec failed (vorbis-tools missing?)");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_oggdecSeconds = total / (double)state.iterations();
}
BENCHMARK(OggdecToWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void VorbisToStaticBuffer(benchmark::State& state) {
    const Song& s = song();
    if (!s.ok) {
        state.SkipWithError("sox or oggenc missing");
        return;
    }
    SoundDeviceDSound* device = testDevice();
    double total = 0.0;
    long long bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        DiskBinfile disk(".\\;..\\");
        std::unique_ptr<SoundChannel> channel(openSoundChannel(&disk, s.ogg.c_str()));
        SoundBuffer* buffer =
            channel ? device->createBuffer(channel.get(), SOUND_BUFFER_STATIC) : nullptr;
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!buffer) {
            state.SkipWithError("decoding failed");
            return;
        }
        bytes += channel->getTotalBytes();
        delete buffer;
    }
    state.SetBytesProcessed(bytes);
    double mean = total / (double)state.iterations();
    if (g_oggdecSeconds > 0.0) state.counters["ratio_to_oggdec"] = mean / g_oggdecSeconds;
}
BENCHMARK(VorbisToStaticBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 32 looping buffers: 16 stereo at the output rate, 8 mono at 22.05 kHz (resampled) and 8 mono
// 3-D sources around the listener; mixed for 10 s of audio in passes of 512 frames.
void Mixer32Buffers10s(benchmark::State& state) {
    SoundDeviceDSound* device = testDevice();
    IDirectSound8* ds = device->getDirectSound();
    std::vector<IDirectSoundBuffer*> buffers;
    std::vector<IDirectSound3DBuffer*> sources;
    for (int i = 0; i < 32; ++i) {
        int channels = i < 16 ? 2 : 1;
        int rate = (i >= 16 && i < 24) ? 22050 : 44100;
        WAVEFORMATEX f = {};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = (WORD)channels;
        f.nSamplesPerSec = (DWORD)rate;
        f.wBitsPerSample = 16;
        f.nBlockAlign = (WORD)(2 * channels);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        DSBUFFERDESC d = {};
        d.dwSize = sizeof(d);
        d.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | (i >= 24 ? DSBCAPS_CTRL3D : 0);
        d.dwBufferBytes = f.nAvgBytesPerSec * 3;  // 3 s, looped
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        if (FAILED(ds->CreateSoundBuffer(&d, &b, nullptr))) {
            state.SkipWithError("CreateSoundBuffer failed");
            return;
        }
        void* p;
        DWORD n;
        b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
        unsigned seed = 12345u + (unsigned)i;
        for (DWORD k = 0; k < n / 2; ++k) {
            seed = seed * 1664525u + 1013904223u;
            ((int16_t*)p)[k] = (int16_t)((seed >> 16) / 8);
        }
        b->Unlock(p, n, nullptr, 0);
        b->SetVolume(-600);
        if (i >= 24) {
            IDirectSound3DBuffer* b3 = nullptr;
            b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3);
            DS3DBUFFER params = {};
            params.dwSize = sizeof(params);
            b3->GetAllParameters(&params);
            params.vPosition = {(float)(i - 28) * 3.0f, 0.0f, 5.0f};
            params.flMinDistance = 2.0f;
            params.flMaxDistance = 100.0f;
            b3->SetAllParameters(&params, DS3D_IMMEDIATE);
            sources.push_back(b3);
        }
        b->Play(0, 0, DSBPLAY_LOOPING);
        buffers.push_back(b);
    }
    const int PASS = 512;
    const int FRAMES = 10 * trv::AUDIO_OUTPUT_RATE;
    std::vector<int16_t> out(2 * PASS);
    double total = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int done = 0; done < FRAMES; done += PASS)
            trv::audioTestMix(std::min(PASS, FRAMES - done), out.data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["core_share_percent"] = 100.0 * total / (10.0 * (double)state.iterations());
    state.counters["playing"] = trv::audioTestPlayingBuffers();
    for (IDirectSound3DBuffer* b3 : sources) b3->Release();
    for (IDirectSoundBuffer* b : buffers) b->Release();
}
BENCHMARK(Mixer32Buffers10s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
