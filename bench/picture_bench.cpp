// The picture readers and D3DX's DXT blocks against the tools and the library they are measured
// by, on pictures made here at the start: a smooth but detailed 4096 x 2048 picture, written as a
// PPM and packed with `cjpeg -quality 90`, and the same picture as a 24-bit BMP.
//  - loadJPEG against the whole `djpeg -dct float` process on the same file (started directly, no
//    shell between, output to /dev/null);
//  - loadBMP against reading the file's bytes through the Binfile;
//  - D3DXLoadSurfaceFromSurface A8R8G8B8 <-> DXT1 / DXT5 on the recording device against
//    squish::DecompressImage / CompressImage (cluster fit) on the same pixels and blocks;
//  - a whole picture load of an ImageTexture on the GL device from a 1000 x 500 JPEG (decoding,
//    resampling, mip levels, conversion, write-back) against the same load from the ".dds" file
//    written back, packed into an archive (counters: the texture's size and levels; the label is its format).
// Bytes per second are those of the decoded A8R8G8B8 pixels.
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <d3dx9.h>
#include <fcntl.h>
#include <math.h>
#include <squish.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench/run_program.h"
#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/dx.h"
#include "obr/engine.h"
#include "obr/image.h"
#include "obr/imagetexture.h"
#include "tools/dpak/dpakwriter.h"
#include "trv/crt.h"
#include "trv/d3d9test.h"

namespace fs = std::filesystem;

namespace {

const int WIDTH = 4096;
const int HEIGHT = 2048;

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

// Red, green, blue of a smooth picture with detail at several scales: broad waves, a finer
// ripple and a little fixed noise, so that neither the DCT nor the block encoder meets flat areas.
void pixelAt(int x, int y, unsigned char rgb[3]) {
    float fx = (float)x, fy = (float)y;
    float broad = sinf(fx * 0.0031f + fy * 0.0017f);
    float ripple = sinf(fx * 0.071f) * cosf(fy * 0.053f + fx * 0.011f);
    unsigned hash = (unsigned)x * 73856093u ^ (unsigned)y * 19349663u;
    hash ^= hash >> 13;
    hash *= 0x5bd1e995u;
    float noise = (float)((hash >> 24) & 15) - 7.5f;
    float v[3] = {128.0f + 90.0f * broad + 25.0f * ripple + noise,
                  128.0f + 80.0f * sinf(fy * 0.0047f - fx * 0.0009f) - 20.0f * ripple + noise,
                  128.0f + 70.0f * cosf(fx * 0.0023f) * broad + 30.0f * sinf(fy * 0.11f) + noise};
    for (int k = 0; k < 3; ++k) rgb[k] = (unsigned char)(v[k] < 0 ? 0 : (v[k] > 255 ? 255 : v[k] + 0.5f));
}

void put16(std::vector<unsigned char>& v, size_t at, unsigned x) {
    v[at] = (unsigned char)x;
    v[at + 1] = (unsigned char)(x >> 8);
}

void put32(std::vector<unsigned char>& v, size_t at, unsigned x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (unsigned char)(x >> (8 * i));
}

// The pictures on disk, made once.
struct Pictures {
    std::string folder;
    std::string ppm, jpeg, bmp;
    size_t jpegSize = 0;
    bool jpegMade = false;
    bool bmpMade = false;

    Pictures() {
        trv::setReportSink(dropWarnings);
        folder = (fs::temp_directory_path() / ("trv_picture_bench_" + std::to_string(getpid()))).string();
        fs::create_directories(folder);
        ppm = folder + "/picture.ppm";
        jpeg = folder + "/picture.jpg";
        bmp = folder + "/picture.bmp";

        std::vector<unsigned char> rgb((size_t)WIDTH * HEIGHT * 3);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) pixelAt(x, y, &rgb[((size_t)y * WIDTH + x) * 3]);
        {
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << WIDTH << " " << HEIGHT << "\n255\n";
            out.write((const char*)rgb.data(), (long)rgb.size());
        }
        jpegMade = runProgram({"cjpeg", "-quality", "90", ppm}, jpeg);
        if (jpegMade) jpegSize = (size_t)fs::file_size(jpeg);

        // Bottom-up rows of blue, green, red; 4096 * 3 bytes need no padding.
        const size_t rowBytes = (size_t)WIDTH * 3;
        std::vector<unsigned char> file(54 + rowBytes * HEIGHT, 0);
        file[0] = 'B';
        file[1] = 'M';
        put32(file, 2, (unsigned)file.size());
        put32(file, 10, 54);
        put32(file, 14, 40);
        put32(file, 18, WIDTH);
        put32(file, 22, HEIGHT);
        put16(file, 26, 1);
        put16(file, 28, 24);
        put32(file, 34, (unsigned)(rowBytes * HEIGHT));
        for (int y = 0; y < HEIGHT; ++y) {
            const unsigned char* src = &rgb[(size_t)(HEIGHT - 1 - y) * rowBytes];
            unsigned char* dst = &file[54 + (size_t)y * rowBytes];
            for (int x = 0; x < WIDTH; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
        std::ofstream(bmp, std::ios::binary).write((const char*)file.data(), (long)file.size());
        bmpMade = true;
    }

    ~Pictures() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const Pictures& pictures() {
    static Pictures p;
    return p;
}

void setPixelBytes(benchmark::State& state, int width, int height) {
    state.SetBytesProcessed((int64_t)state.iterations() * width * height * 4);
}

// ---- JPEG -----------------------------------------------------------------------------------

void BM_LoadJPEG(benchmark::State& state) {
    const Pictures& p = pictures();
    if (!p.jpegMade) {
        state.SkipWithError("cjpeg is not available");
        return;
    }
    DiskBinfile disk("");
    for (auto _ : state) {
        Image* image = loadJPEG(&disk, p.jpeg.c_str(), true);
        if (!image || image->getWidth() != WIDTH) {
            state.SkipWithError("loadJPEG refused the picture");
            if (image) image->release();
            return;
        }
        benchmark::DoNotOptimize(image->getPixels());
        image->release();
    }
    setPixelBytes(state, WIDTH, HEIGHT);
    state.counters["jpeg_bytes"] = (double)p.jpegSize;
}

// The whole `djpeg -dct float` process, writing its PPM to /dev/null.
void BM_DjpegProcess(benchmark::State& state) {
    const Pictures& p = pictures();
    if (!p.jpegMade) {
        state.SkipWithError("cjpeg is not available");
        return;
    }
    for (auto _ : state) {
        if (!runProgram({"djpeg", "-dct", "float", p.jpeg})) {
            state.SkipWithError("djpeg failed");
            return;
        }
    }
    setPixelBytes(state, WIDTH, HEIGHT);
    state.counters["jpeg_bytes"] = (double)p.jpegSize;
}

// ---- BMP ------------------------------------------------------------------------------------

void BM_LoadBMP(benchmark::State& state) {
    const Pictures& p = pictures();
    DiskBinfile disk("");
    for (auto _ : state) {
        Image* image = loadBMP(&disk, p.bmp.c_str(), true);
        if (!image || image->getWidth() != WIDTH) {
            state.SkipWithError("loadBMP refused the picture");
            if (image) image->release();
            return;
        }
        benchmark::DoNotOptimize(image->getPixels());
        image->release();
    }
    setPixelBytes(state, WIDTH, HEIGHT);
}

// The inner parts of loadBMP: a new picture of that size with its pixels written once (what the
// first touch of fresh memory costs) and the conversion of blue, green, red triples into a picture made once.
void BM_ImageCreate(benchmark::State& state) {
    for (auto _ : state) {
        Image* image = Image::create("bench", WIDTH, HEIGHT);
        if (!image) {
            state.SkipWithError("no memory for the picture");
            return;
        }
        memset(image->getPixels(), 0, (size_t)WIDTH * HEIGHT * 4);
        benchmark::DoNotOptimize(image->getPixels());
        image->release();
    }
    setPixelBytes(state, WIDTH, HEIGHT);
}

void BM_SetBGR24(benchmark::State& state) {
    std::vector<unsigned char> bgr((size_t)WIDTH * HEIGHT * 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = (unsigned char)(i * 7);
    Image* image = Image::create("bench", WIDTH, HEIGHT);
    for (auto _ : state) {
        image->setBGR24(bgr.data());
        benchmark::DoNotOptimize(image->getPixels());
    }
    image->release();
    setPixelBytes(state, WIDTH, HEIGHT);
}

// The file's bytes read through the Binfile into a buffer made for each read, as a reader would.
void BM_BinfileReadBMPBytes(benchmark::State& state) {
    const Pictures& p = pictures();
    DiskBinfile disk("");
    for (auto _ : state) {
        if (!disk.open(p.bmp.c_str())) {
            state.SkipWithError("the BMP does not open");
            return;
        }
        int size = disk.getSize();
        unsigned char* bytes = new unsigned char[size];
        int got = disk.read(bytes, size);
        disk.close();
        benchmark::DoNotOptimize(bytes);
        delete[] bytes;
        if (got != size) {
            state.SkipWithError("short read");
            return;
        }
    }
    setPixelBytes(state, WIDTH, HEIGHT);
}

// ---- DXT ------------------------------------------------------------------------------------

const int DXT_SIDE = 1024;

// A8R8G8B8 values of the top-left DXT_SIDE square of the picture, with an alpha ramp for DXT5
// (DXT1 keeps 255, as its one-bit alpha would otherwise punch holes).
std::vector<DWORD> dxtSource(bool alpha) {
    std::vector<DWORD> argb((size_t)DXT_SIDE * DXT_SIDE);
    for (int y = 0; y < DXT_SIDE; ++y)
        for (int x = 0; x < DXT_SIDE; ++x) {
            unsigned char rgb[3];
            pixelAt(x, y, rgb);
            DWORD a = alpha ? (DWORD)((x + 3 * y) & 255) : 255;
            argb[(size_t)y * DXT_SIDE + x] = a << 24 | (DWORD)rgb[0] << 16 | (DWORD)rgb[1] << 8 | rgb[2];
        }
    return argb;
}

// The same pixels as squish takes them: red, green, blue, alpha bytes.
std::vector<unsigned char> toRGBA(const std::vector<DWORD>& argb) {
    std::vector<unsigned char> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgba[4 * i] = (unsigned char)(argb[i] >> 16);
        rgba[4 * i + 1] = (unsigned char)(argb[i] >> 8);
        rgba[4 * i + 2] = (unsigned char)argb[i];
        rgba[4 * i + 3] = (unsigned char)(argb[i] >> 24);
    }
    return rgba;
}

struct ScratchSurface {
    IDirect3DTexture9* texture = nullptr;
    IDirect3DSurface9* surface = nullptr;
    ScratchSurface(IDirect3DDevice9* device, D3DFORMAT format) {
        if (SUCCEEDED(device->CreateTexture(DXT_SIDE, DXT_SIDE, 1, 0, format, D3DPOOL_SCRATCH, &texture, nullptr)))
            texture->GetSurfaceLevel(0, &surface);
    }
    ~ScratchSurface() {
        if (surface) surface->Release();
        if (texture) texture->Release();
    }
};

void fillSurface(IDirect3DSurface9* s, const std::vector<DWORD>& argb) {
    D3DLOCKED_RECT lr;
    if (FAILED(s->LockRect(&lr, nullptr, 0))) return;
    for (int y = 0; y < DXT_SIDE; ++y)
        memcpy((unsigned char*)lr.pBits + (size_t)y * lr.Pitch, &argb[(size_t)y * DXT_SIDE], DXT_SIDE * 4);
    s->UnlockRect();
}

D3DFORMAT dxtFormat(int64_t arg) { return arg == 1 ? D3DFMT_DXT1 : D3DFMT_DXT5; }
int squishFormat(int64_t arg) { return arg == 1 ? squish::kDxt1 : squish::kDxt5; }

// D3DX's encode (direction 0) or decode (direction 1) of one DXT_SIDE square.
void BM_D3DXDxt(benchmark::State& state, int direction) {
    trv::setReportSink(dropWarnings);
    trv::RecordingDevice* device = trv::createRecordingDevice(nullptr);
    {
        ScratchSurface argb(device, D3DFMT_A8R8G8B8), blocks(device, dxtFormat(state.range(0)));
        if (!argb.surface || !blocks.surface) {
            state.SkipWithError("scratch surfaces not made");
        } else {
            fillSurface(argb.surface, dxtSource(state.range(0) == 5));
            if (FAILED(D3DXLoadSurfaceFromSurface(blocks.surface, nullptr, nullptr, argb.surface, nullptr, nullptr,
                                                  D3DX_FILTER_NONE, 0)))
                state.SkipWithError("encode failed");
            IDirect3DSurface9* to = direction == 0 ? blocks.surface : argb.surface;
            IDirect3DSurface9* from = direction == 0 ? argb.surface : blocks.surface;
            for (auto _ : state) {
                if (FAILED(D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_FILTER_NONE,
                                                      0))) {
                    state.SkipWithError("D3DXLoadSurfaceFromSurface failed");
                    break;
                }
            }
        }
    }
    device->Release();
    setPixelBytes(state, DXT_SIDE, DXT_SIDE);
}

void BM_D3DXDxtEncode(benchmark::State& state) { BM_D3DXDxt(state, 0); }
void BM_D3DXDxtDecode(benchmark::State& state) { BM_D3DXDxt(state, 1); }

void BM_SquishCompress(benchmark::State& state) {
    std::vector<unsigned char> rgba = toRGBA(dxtSource(state.range(0) == 5));
    int flags = squishFormat(state.range(0)) | squish::kColourClusterFit;
    std::vector<unsigned char> blocks(squish::GetStorageRequirements(DXT_SIDE, DXT_SIDE, flags));
    for (auto _ : state) {
        squish::CompressImage(rgba.data(), DXT_SIDE, DXT_SIDE, blocks.data(), flags);
        benchmark::DoNotOptimize(blocks.data());
    }
    setPixelBytes(state, DXT_SIDE, DXT_SIDE);
}

void BM_SquishDecompress(benchmark::State& state) {
    std::vector<unsigned char> rgba = toRGBA(dxtSource(state.range(0) == 5));
    int flags = squishFormat(state.range(0));
    std::vector<unsigned char> blocks(squish::GetStorageRequirements(DXT_SIDE, DXT_SIDE, flags));
    squish::CompressImage(rgba.data(), DXT_SIDE, DXT_SIDE, blocks.data(), flags | squish::kColourClusterFit);
    for (auto _ : state) {
        squish::DecompressImage(rgba.data(), DXT_SIDE, DXT_SIDE, blocks.data(), flags);
        benchmark::DoNotOptimize(rgba.data());
    }
    setPixelBytes(state, DXT_SIDE, DXT_SIDE);
}

// ---- the whole picture load -------------------------------------------------------------

const int SCENE_WIDTH = 1000;
const int SCENE_HEIGHT = 500;
const char* const SCENE_NAME = "scene.jpg";
const char* const SCENE_DDS = "scene.jpg.dds";
const int SCENE_FLAGS = TEX_MIPMAPS | TEX_COLOR | TEX_CONVERT;

// An engine on the layer's own GL device, in a folder of its own that is the working folder
// (the write-back goes there): a 1000 x 500 JPEG of the picture, and an archive holding the
// ".dds" file its decoding wrote back.
struct SceneSetUp {
    std::string folder;
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    bool ready = false;
    std::string why;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    int width = 0, height = 0, levels = 0;

    SceneSetUp() {
        trv::setReportSink(dropWarnings);
        folder = (fs::temp_directory_path() / ("trv_picture_bench_scene_" + std::to_string(getpid()))).string();
        fs::create_directories(folder);
        setenv("TRV_REGISTRY", (folder + "/none.reg").c_str(), 1);
        if (chdir(folder.c_str()) != 0) {
            why = "no working folder";
            return;
        }
        std::vector<unsigned char> rgb((size_t)SCENE_WIDTH * SCENE_HEIGHT * 3);
        for (int y = 0; y < SCENE_HEIGHT; ++y)
            for (int x = 0; x < SCENE_WIDTH; ++x) pixelAt(x * 3, y * 3, &rgb[((size_t)y * SCENE_WIDTH + x) * 3]);
        {
            std::ofstream out("scene.ppm", std::ios::binary);
            out << "P6\n" << SCENE_WIDTH << " " << SCENE_HEIGHT << "\n255\n";
            out.write((const char*)rgb.data(), (long)rgb.size());
        }
        if (!runProgram({"cjpeg", "-quality", "90", "scene.ppm"}, SCENE_NAME)) {
            why = "cjpeg is not available";
            return;
        }
        if (!createBenchEngine("TrevantoPictureBench", dx, engine, why)) return;
        // One decoding writes the ".dds" file back; it goes into the archive.
        DiskBinfile disk("");
        ImageTexture t(engine.get());
        t.setFlags(SCENE_FLAGS);
        t.setSource(&disk, SCENE_NAME, true);
        t.load();
        std::ifstream in(SCENE_DDS, std::ios::binary);
        std::vector<unsigned char> dds((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (dds.empty()) {
            why = "no .dds written back";
            return;
        }
        format = t.getFormat();
        width = t.getWidth();
        height = t.getHeight();
        levels = t.getLevels();
        DpakWriter writer;
        std::string error;
        if (!writer.add(SCENE_DDS, dds, PackMethod::BEST, error) || !writer.write("data.dpk", 0, error)) {
            why = error;
            return;
        }
        fs::remove(SCENE_DDS);
        ready = true;
    }

    ~SceneSetUp() {
        engine.reset();
        dx.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

SceneSetUp& scene() {
    static SceneSetUp s;
    return s;
}

void sceneCounters(benchmark::State& state, const SceneSetUp& s) {
    state.counters["width"] = s.width;
    state.counters["height"] = s.height;
    state.counters["levels"] = s.levels;
    unsigned f = (unsigned)s.format;
    char name[5] = {(char)f, (char)(f >> 8), (char)(f >> 16), (char)(f >> 24), 0};
    state.SetLabel(f > 0xFFFF ? name : std::to_string(f));
    state.SetItemsProcessed((int64_t)state.iterations());
}

// From the JPEG: decoding, resampling, mip levels, conversion and the write-back, which is
// removed again (untimed) so that the next load decodes once more.
void BM_PictureLoadFromJPEG(benchmark::State& state) {
    SceneSetUp& s = scene();
    if (!s.ready) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    DiskBinfile disk("");
    for (auto _ : state) {
        ImageTexture t(s.engine.get());
        t.setFlags(SCENE_FLAGS);
        t.setSource(&disk, SCENE_NAME, true);
        t.load();
        if (!t.getFirstTexture() || t.hasDDS()) {
            state.SkipWithError("the picture did not load from the JPEG");
            break;
        }
        state.PauseTiming();
        fs::remove(SCENE_DDS);
        state.ResumeTiming();
    }
    sceneCounters(state, s);
}

// The ".dds" file written back, from the archive.
void BM_PictureLoadFromArchiveDDS(benchmark::State& state) {
    SceneSetUp& s = scene();
    if (!s.ready) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    DiskBinfile disk("");
    DpakBinfile archive(&disk);
    if (!archive.openArchive("data.dpk")) {
        state.SkipWithError("archive does not open");
        return;
    }
    for (auto _ : state) {
        ImageTexture t(s.engine.get());
        t.setFlags(SCENE_FLAGS);
        t.setSource(&archive, SCENE_NAME, true);
        t.load();
        if (!t.getFirstTexture() || !t.hasDDS()) {
            state.SkipWithError("the picture did not load from the .dds");
            break;
        }
    }
    sceneCounters(state, s);
}

}  // namespace

BENCHMARK(BM_LoadJPEG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DjpegProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LoadBMP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BinfileReadBMPBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ImageCreate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_SetBGR24)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
#define DXT(b) BENCHMARK(b)->ArgName("dxt")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()
DXT(BM_D3DXDxtDecode)->MinTime(1.0);
DXT(BM_SquishDecompress)->MinTime(1.0);
DXT(BM_D3DXDxtEncode)->MinTime(2.0);
DXT(BM_SquishCompress)->MinTime(2.0);
BENCHMARK(BM_PictureLoadFromJPEG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PictureLoadFromArchiveDDS)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
