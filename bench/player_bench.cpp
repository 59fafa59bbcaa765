// The player as a whole.
//
// StartUpToFirstFrame: the whole trevanto process in a folder of its own (data.dpk and the
// effect files), headless, with SDL's dummy audio driver (so the song is decoded into its
// DirectSound buffer), ended by Escape after its first frame: process start, both scenes, the
// preparation, the song's decode, the first frame and the shutdown; StartUpToFirstPresent: the
// same start-up up to the first Present, without the shutdown. OggdecSameSong: oggdec
// decoding the archive's music.ogg to /dev/null, in the same run. StartUpFromPackedPictures: the
// same start-up with the ".dds" files a first run wrote back packed into the archive, so the
// pictures load from them and nothing is decoded, converted or written. When the archive holds no song,
// one of 64 s (stereo, 44.1 kHz, made with sox and oggenc) is packed into the benchmark's copy.
//
// PresentationFrames: the whole presentation (1985 frames on the virtual clock, 1/32 s each) on
// the GL device headless at 640 x 480, Base driven as the main loop drives it; the counters give
// the mean, the median and the 95th percentile of the time of one frame (Base::renderFrame with
// its Present).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/main.h"
#include "obr/engine.h"
#include "obr/gdiinput.h"
#include "run_program.h"
#include "sound/sounddevice.h"
#include "trv/clock.h"

namespace {

namespace fs = std::filesystem;

// A folder with the run folder's effect files and a data.dpk that holds the song.
struct BenchFolder {
    BenchFolder() {
        char pattern[] = "/tmp/trv-player-bench-XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
        const std::string run = TRV_RUN_DIR;
        for (const auto& entry : fs::directory_iterator(run)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".fx" || ext == ".fxh" || entry.path().filename() == "data.dpk")
                fs::copy_file(entry.path(), path + "/" + entry.path().filename().string());
        }
        const std::string dpak = DPAK_PROGRAM;
        std::string listing = path + "/list.txt";
        runProgram({dpak, "list", path + "/data.dpk"}, listing);
        if (system(("grep -qi 'music.ogg' '" + listing + "'").c_str()) != 0) {
            // Unpack, add a 64-second song and pack again under the same names.
            const std::string x = path + "/x";
            const std::string script =
                "set -e; cd '" + path + "'; '" + dpak + "' extract data.dpk -C x >/dev/null; "
                "sox -n -r 44100 -c 2 -b 16 song.wav synth 64 sine 220-880 sine 330 >/dev/null 2>&1; "
                "oggenc -Q --serial 1 -o x/ossa/music.ogg song.wav; rm -f data.dpk song.wav; "
                "'" + dpak + "' pack data.dpk --name-prefix 'D:\\ossa\\' x/ossa >/dev/null; rm -rf x";
            songMade = system(script.c_str()) == 0;
        }
        runProgram({dpak, "extract", path + "/data.dpk", "D:\\ossa\\music.ogg", "-C", path + "/song"});
        song = path + "/song/ossa/music.ogg";
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
    std::string song;
    bool songMade = false;
};

BenchFolder& folder() {
    static BenchFolder f;
    return f;
}

// The player started in `path` until its first frame, as often as the state asks.
void startUp(benchmark::State& state, const std::string& path) {
    const std::string previous = fs::current_path().string();
    fs::current_path(path);
    setenv("TRV_VIDEO_DRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("TRV_INPUT_SCRIPT", "1 down ESCAPE", 1);
    setenv("TRV_CRT_REPORT_FILE", "/dev/null", 1);
    unsetenv("DISPLAY");
    for (auto _ : state) {
        if (!runProgram({std::string(TRV_RUN_DIR) + "/trevanto"})) state.SkipWithError("trevanto failed");
    }
    unsetenv("TRV_INPUT_SCRIPT");
    fs::current_path(previous);
}

void StartUpToFirstFrame(benchmark::State& state) {
    BenchFolder& f = folder();
    if (!fs::exists(f.song)) {
        state.SkipWithError("no music.ogg could be made");
        return;
    }
    startUp(state, f.path);
}
BENCHMARK(StartUpToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same start-up measured to the first Present alone, without the shutdown after it: the
// time from the start of the process to the moment the first frame's dump is written (the
// dump reads the picture back, so it waits for the frame to be drawn, and it is written just
// after that Present).
void StartUpToFirstPresent(benchmark::State& state) {
    BenchFolder& f = folder();
    if (!fs::exists(f.song)) {
        state.SkipWithError("no music.ogg could be made");
        return;
    }
    const std::string previous = fs::current_path().string();
    const std::string dumps = f.path + "/first-present";
    fs::create_directories(dumps);
    fs::current_path(f.path);
    setenv("TRV_VIDEO_DRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("TRV_INPUT_SCRIPT", "1 down ESCAPE", 1);
    setenv("TRV_CRT_REPORT_FILE", "/dev/null", 1);
    setenv("TRV_FRAME_DUMP", dumps.c_str(), 1);
    setenv("TRV_FRAME_DUMP_FRAMES", "1", 1);
    unsetenv("DISPLAY");
    const std::string dump = dumps + "/frame000001.png";
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove(dump, ignored);
        struct timespec start;
        clock_gettime(CLOCK_REALTIME, &start);
        struct stat written;
        if (!runProgram({std::string(TRV_RUN_DIR) + "/trevanto"}) || stat(dump.c_str(), &written) != 0) {
            state.SkipWithError("trevanto failed or dumped no first frame");
            break;
        }
        state.SetIterationTime((double)(written.st_mtim.tv_sec - start.tv_sec) +
                               (written.st_mtim.tv_nsec - start.tv_nsec) * 1e-9);
    }
    unsetenv("TRV_FRAME_DUMP");
    unsetenv("TRV_FRAME_DUMP_FRAMES");
    unsetenv("TRV_INPUT_SCRIPT");
    fs::current_path(previous);
}
BENCHMARK(StartUpToFirstPresent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void StartUpFromPackedPictures(benchmark::State& state) {
    BenchFolder& f = folder();
    if (!fs::exists(f.song)) {
        state.SkipWithError("no music.ogg could be made");
        return;
    }
    // The bench folder's archive with the pictures a run there wrote back ("pics/...").
    const std::string packed = f.path + "/packed";
    if (!fs::exists(packed + "/data.dpk")) {
        fs::create_directories(packed);
        for (const auto& entry : fs::directory_iterator(f.path))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), packed + "/" + entry.path().filename().string());
        const std::string dpak = DPAK_PROGRAM;
        const std::string script =
            "set -e; cd '" + packed + "'; env -u DISPLAY TRV_VIDEO_DRIVER=offscreen SDL_AUDIODRIVER=dummy "
            "TRV_INPUT_SCRIPT='1 down ESCAPE' TRV_CRT_REPORT_FILE=/dev/null '" + std::string(TRV_RUN_DIR) +
            "/trevanto' >/dev/null 2>&1; ls pics/*.dds >/dev/null; '" + dpak +
            "' extract data.dpk -C x >/dev/null; mkdir -p x/pictures; mv x/pics x/pictures/pics; "
            "cp pics/*.dds x/pictures/pics/; rm -rf pics data.dpk; '" + dpak +
            "' pack data.dpk --name-prefix 'D:\\ossa\\' x/ossa --name-prefix '' x/pictures >/dev/null; rm -rf x";
        if (system(script.c_str()) != 0) {
            state.SkipWithError("the written-back pictures could not be packed");
            return;
        }
    }
    startUp(state, packed);
}
BENCHMARK(StartUpFromPackedPictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void OggdecSameSong(benchmark::State& state) {
    BenchFolder& f = folder();
    if (!fs::exists(f.song)) {
        state.SkipWithError("no music.ogg could be made");
        return;
    }
    for (auto _ : state) {
        if (!runProgram({"oggdec", "-Q", "-o", "/dev/null", f.song})) state.SkipWithError("oggdec failed");
    }
}
BENCHMARK(OggdecSameSong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PresentationFrames(benchmark::State& state) {
    BenchFolder& f = folder();
    const std::string previous = fs::current_path().string();
    fs::current_path(f.path);
    setenv("TRV_VIDEO_DRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    trv::clockUseVirtual(31250000);  // 1/32 s per presented frame
    std::vector<double> frames;
    for (auto _ : state) {
        Dx dx;
        dx.config->windowed = true;
        dx.config->windowedWidth = 640;
        dx.config->windowedHeight = 480;
        dx.config->resolutionWidth = 640;
        dx.config->resolutionHeight = 480;
        DisplaySetup setup(&dx);
        WNDCLASSEXA wc;
        memset(&wc, 0, sizeof(wc));
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TrevantoPlayerBench";
        RegisterClassExA(&wc);
        if (!dx.init("", "", "") || !setup.run(0) || !dx.create("TrevantoPlayerBench", nullptr)) {
            state.SkipWithError("no device");
            break;
        }
        {
            Engine engine(&dx);
            Base base(&engine);
            NullSoundDevice sound;
            if (!base.init(&sound)) {
                state.SkipWithError("no presentation");
                break;
            }
            GDIInput input;
            frames.clear();
            while (!base.isDone()) {
                auto begin = std::chrono::steady_clock::now();
                base.renderFrame();
                auto end = std::chrono::steady_clock::now();
                frames.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
                base.handleInput(&input);
            }
            base.release();
        }
        dx.release();
    }
    fs::current_path(previous);
    if (frames.empty()) return;
    double sum = 0;
    for (double t : frames) sum += t;
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    state.counters["frames"] = (double)frames.size();
    state.counters["mean_ms"] = sum / frames.size();
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["p95_ms"] = sorted[(size_t)(0.95 * (sorted.size() - 1))];
}
BENCHMARK(PresentationFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
