// The video classes: a BMP grab of a 1024 x 768 frame against the layer's PNG frame dump of the
// same pixels; recording 1024 x 768 uncompressed at 25 fps against ffmpeg writing the same raw
// frames into an uncompressed AVI, per frame; the capture conversion of a 640 x 480 RGB24 sample
// against a memcpy of the texture's bytes. On the recording device of a scripted Direct3D object
// (its front buffer costs nothing to read), so the figures are the grabber's own work.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "obr/dshowtextures.h"
#include "obr/engine.h"
#include "obr/texturecapture.h"
#include "obr/videograbber.h"
#include "obr/support/memory_sample.h"
#include "obr/support/scripted_dx.h"
#include "trv/d3d9test.h"

namespace {

struct Setup {
    Setup() {
        dx.dx->config->windowed = true;
        if (dx.create()) engine.reset(new Engine(dx.dx.get()));
        config = *dx.dx->config;
        config.windowed = false;
        config.resolutionWidth = 1024;
        config.resolutionHeight = 768;
        config.backBufferFormat = D3DFMT_X8R8G8B8;
    }
    ScriptedDx dx;
    std::unique_ptr<Engine> engine;
    DxConfig config;
};

Setup& setup() {
    static Setup s;
    return s;
}

std::string tempName(const char* name) { return std::string("/tmp/trv_video_bench_") + name; }

void BM_BmpGrab1024x768(benchmark::State& state) {
    Setup& s = setup();
    if (!s.engine) return state.SkipWithError("no engine");
    VideoGrabber grabber(s.engine.get(), &s.config);
    std::string prefix = tempName("grab");
    for (auto _ : state) {
        if (!grabber.writeFrameBMP(prefix.c_str(), 1)) return state.SkipWithError("grab failed");
    }
    remove((prefix + "0001.bmp").c_str());
}
BENCHMARK(BM_BmpGrab1024x768)->Unit(benchmark::kMillisecond);

void BM_PngFrameDump1024x768(benchmark::State& state) {
    std::vector<DWORD> pixels((size_t)1024 * 768);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | (DWORD)(i * 2654435761u >> 8);
    std::string path = tempName("dump.png");
    for (auto _ : state) {
        if (!trv::writePng(path.c_str(), pixels.data(), 1024, 768)) return state.SkipWithError("png failed");
    }
    remove(path.c_str());
}
BENCHMARK(BM_PngFrameDump1024x768)->Unit(benchmark::kMillisecond);

// One iteration: one frame grabbed, delivered and written; the graph runs across iterations.
void BM_Record1024x768At25(benchmark::State& state) {
    Setup& s = setup();
    if (!s.engine) return state.SkipWithError("no engine");
    VideoGrabber grabber(s.engine.get(), &s.config);
    std::string avi = tempName("rec.avi");
    if (!grabber.startRecording(avi.c_str(), "", 1, 25)) return state.SkipWithError("no recording");
    int frame = 0;
    for (auto _ : state) grabber.grabFrontFrame(frame++);
    grabber.stopRecording();
    remove(avi.c_str());
}
BENCHMARK(BM_Record1024x768At25)->Unit(benchmark::kMillisecond);

// ffmpeg writing the same number of raw 1024 x 768 BGRA frames into an uncompressed AVI; the
// time is reported per frame (one process start shared by the frames).
void BM_FfmpegRawAvi1024x768PerFrame(benchmark::State& state) {
    if (system("command -v ffmpeg >/dev/null 2>&1") != 0) return state.SkipWithError("ffmpeg not installed");
    const int frames = 50;
    std::string raw = tempName("frames.raw"), avi = tempName("ffmpeg.avi");
    {
        std::vector<unsigned char> bytes((size_t)1024 * 768 * 4 * frames, 0x40);
        FILE* f = fopen(raw.c_str(), "wb");
        if (!f) return state.SkipWithError("no temporary file");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 1024x768 -r 25 -i '" + raw +
                          "' -c:v rawvideo '" + avi + "'";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds / frames);
    }
    remove(raw.c_str());
    remove(avi.c_str());
}
BENCHMARK(BM_FfmpegRawAvi1024x768PerFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CaptureConversion640x480(benchmark::State& state) {
    Setup& s = setup();
    if (!s.engine) return state.SkipWithError("no engine");
    TextureCapture capture(s.engine.get());
    HRESULT hr = E_FAIL;
    TextureRenderer* renderer = new TextureRenderer(&capture, nullptr, &hr);
    renderer->AddRef();
    CMediaType type = videoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 640, -480);
    if (renderer->SetMediaType(&type) != S_OK) return state.SkipWithError("no texture");
    MemorySample sample(std::vector<unsigned char>((size_t)1920 * 480, 0x33));
    for (auto _ : state) {
        if (renderer->DoRenderSample(&sample) != S_OK) return state.SkipWithError("conversion failed");
    }
    renderer->Release();
}
BENCHMARK(BM_CaptureConversion640x480)->Unit(benchmark::kMicrosecond);

void BM_MemcpyTextureBytes640x480(benchmark::State& state) {
    std::vector<unsigned char> from((size_t)640 * 480 * 4, 0x33), to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyTextureBytes640x480)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The lock and unlock of the capture texture's level alone, the part of the conversion that is
// the device's.
void BM_CaptureTextureLock640x480(benchmark::State& state) {
    Setup& s = setup();
    if (!s.engine) return state.SkipWithError("no engine");
    IDirect3DTexture9* t = nullptr;
    if (FAILED(s.engine->d3ddevice->CreateTexture(640, 480, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)))
        return state.SkipWithError("no texture");
    for (auto _ : state) {
        D3DLOCKED_RECT locked;
        t->LockRect(0, &locked, nullptr, 0);
        t->UnlockRect(0);
    }
    t->Release();
}
BENCHMARK(BM_CaptureTextureLock640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
