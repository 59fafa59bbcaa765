// The picture readers and D3DX's DXT blocks against the tools and the library they are measured
// by, on pictures made here at the start: a smooth but detailed 4096 x 2048 picture, written as a
// PPM and packed with `cjpeg -quality 90`, and the same picture as a 24-bit BMP.
//  - loadJPEG against the whole `djpeg -dct float` process on the same file (started directly, no
//    shell between, output to /dev/null);
//  - loadBMP against reading the file's bytes through the Binfile;
//  - D3DXLoadSurfaceFromSurface A8R8G8B8 <-> DXT1 / DXT5 on the recording device against
//    squish::DecompressImage / CompressImage (cluster fit) on the same pixels and blocks;
//  - loadJPEG of a hostile progressive JPEG (4096 x 4096 declared, 12,000 tiny scans) against an
//    ordinary progressive one of about its size, with the peak memory of each;
//  - D3DXCreateTextureFromFileInMemoryEx of a 4096 x 4096 DXT1 file into A8R8G8B8 against the
//    whole `convert f.dds rgba:/dev/null` process of ImageMagick, with the peak memory of each;
//  - a whole picture load of an ImageTexture on the GL device from a 1000 x 500 JPEG (decoding,
//    resampling, mip levels, conversion, write-back) against the same load from the ".dds" file
//    written back, packed into an archive (counters: the texture's size and levels; the label is its format).
// Bytes per second are those of the decoded A8R8G8B8 pixels.
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <d3dx9.h>
#include <fcntl.h>
#include <malloc.h>
#include <math.h>
#include <squish.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench/peak_memory.h"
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

// ---- JPEG files of many scans ---------------------------------------------------------------

// Runs a program as runProgram does and answers its peak resident memory (wait4's ru_maxrss)
// in bytes, or -1 when it did not exit with 0.
long long programPeakBytes(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int out = open("/dev/null", O_WRONLY);
        if (out >= 0) dup2(out, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return (long long)usage.ru_maxrss * 1024;
}

const int SCANS_SIDE = 4096;
const int HOSTILE_SCANS = 12000;

// A progressive JPEG declaring 4096 x 4096 made of the scans of a tiny progressive picture, its
// last scan (a refinement of the luminance's AC bits) repeated to 12,000 scans: each scan walks
// every block of the declared picture, the data running out at once. Beside it an ordinary
// progressive JPEG of the picture at that size, packed by `cjpeg -progressive` at the quality
// that brings it nearest the hostile file's size (about 380 KB).
struct ScanPictures {
    std::string hostile, ordinary;
    size_t hostileSize = 0, ordinarySize = 0;
    int ordinaryQuality = 0;
    bool made = false;

    ScanPictures() {
        const Pictures& p = pictures();
        std::string tinyPpm = p.folder + "/tiny.ppm", tiny = p.folder + "/tiny.jpg";
        {
            std::ofstream out(tinyPpm, std::ios::binary);
            out << "P6\n21 13\n255\n";
            for (int y = 0; y < 13; ++y)
                for (int x = 0; x < 21; ++x) {
                    unsigned char rgb[3];
                    pixelAt(x * 97, y * 89, rgb);
                    out.write((const char*)rgb, 3);
                }
        }
        if (!runProgram({"cjpeg", "-progressive", tinyPpm}, tiny)) return;
        std::ifstream in(tiny, std::ios::binary);
        std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t sof = jpeg.find("\xFF\xC2");
        size_t last = jpeg.rfind("\xFF\xDA");
        if (sof == std::string::npos || last == std::string::npos || jpeg.size() < 2) return;
        for (int k = 0; k < 2; ++k) {
            jpeg[sof + 5 + 2 * k] = (char)(SCANS_SIDE >> 8);
            jpeg[sof + 6 + 2 * k] = (char)(SCANS_SIDE & 0xFF);
        }
        int present = 0;
        for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2)) ++present;
        std::string scan = jpeg.substr(last, jpeg.size() - 2 - last);
        std::string bytes = jpeg.substr(0, jpeg.size() - 2);
        for (int n = present; n < HOSTILE_SCANS; ++n) bytes += scan;
        bytes += "\xFF\xD9";
        hostile = p.folder + "/scans.jpg";
        std::ofstream(hostile, std::ios::binary).write(bytes.data(), (long)bytes.size());
        hostileSize = bytes.size();

        std::string ppm = p.folder + "/square.ppm";
        {
            std::vector<unsigned char> rgb((size_t)SCANS_SIDE * SCANS_SIDE * 3);
            for (int y = 0; y < SCANS_SIDE; ++y)
                for (int x = 0; x < SCANS_SIDE; ++x) pixelAt(x / 4, y / 4, &rgb[((size_t)y * SCANS_SIDE + x) * 3]);
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << SCANS_SIDE << " " << SCANS_SIDE << "\n255\n";
            out.write((const char*)rgb.data(), (long)rgb.size());
        }
        ordinary = p.folder + "/square.jpg";
        std::string candidate = p.folder + "/candidate.jpg";
        double best = 1e30;
        for (int quality : {90, 75, 60, 45, 30, 20, 12, 6}) {
            if (!runProgram({"cjpeg", "-progressive", "-quality", std::to_string(quality), ppm}, candidate)) return;
            size_t size = (size_t)fs::file_size(candidate);
            double off = fabs((double)size - (double)hostileSize);
            if (off < best) {
                best = off;
                fs::copy_file(candidate, ordinary, fs::copy_options::overwrite_existing);
                ordinarySize = size;
                ordinaryQuality = quality;
            }
            if (size < hostileSize) break;
        }
        fs::remove(ppm);
        made = true;
    }
};

const ScanPictures& scanPictures() {
    static ScanPictures s;
    return s;
}

// loadJPEG of the hostile file (refused past its 500th scan) or the ordinary one of about its
// size; counters: the file's bytes, whether it loads, and the peak resident memory and the time
// of one load in a child.
void BM_LoadJPEGScans(benchmark::State& state) {
    const ScanPictures& p = scanPictures();
    if (!p.made) {
        state.SkipWithError("cjpeg is not available");
        return;
    }
    const bool hostile = state.range(0) != 0;
    const std::string& file = hostile ? p.hostile : p.ordinary;
    DiskBinfile disk("");
    auto load = [&] {
        Image* image = loadJPEG(&disk, file.c_str(), true);
        bool loaded = image != nullptr;
        if (image) image->release();
        return loaded;
    };
    bool loaded = false;
    for (auto _ : state) loaded = load();
    // The heap's free memory handed back first, so that the child cannot reuse it unseen.
    malloc_trim(0);
    trvbench::ChildRun child = trvbench::peakOfChild(load);
    state.SetLabel(hostile ? "12000 scans" : "cjpeg -progressive -quality " + std::to_string(p.ordinaryQuality));
    state.counters["file_bytes"] = (double)(hostile ? p.hostileSize : p.ordinarySize);
    state.counters["loads"] = loaded ? 1 : 0;
    state.counters["peak_MB"] = child.peakMB();
    state.counters["child_ms"] = child.seconds * 1000;
}

// ---- a DDS file into another format ---------------------------------------------------------

// A 4096 x 4096 DXT1 file of the picture with its whole mip chain (box-halved levels, blocks by
// libsquish's range fit), on disk and in memory.
struct DxtFile {
    std::string path;
    std::vector<unsigned char> bytes;
    bool made = false;

    DxtFile() {
        const Pictures& p = pictures();
        const unsigned side = SCANS_SIDE;
        std::vector<unsigned char> rgba((size_t)side * side * 4);
        for (unsigned y = 0; y < side; ++y)
            for (unsigned x = 0; x < side; ++x) {
                unsigned char* d = &rgba[((size_t)y * side + x) * 4];
                pixelAt((int)x, (int)y, d);
                d[3] = 255;
            }
        unsigned levels = 0;
        for (unsigned s = side; s >= 1; s >>= 1) ++levels;
        bytes.assign(128, 0);
        memcpy(bytes.data(), "DDS ", 4);
        put32(bytes, 4, 124);
        put32(bytes, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
        put32(bytes, 12, side);
        put32(bytes, 16, side);
        put32(bytes, 20, side * side / 2);
        put32(bytes, 28, levels);
        put32(bytes, 76, 32);
        put32(bytes, 80, 0x4);
        memcpy(&bytes[84], "DXT1", 4);
        put32(bytes, 108, 0x1000 | 0x8 | 0x400000);
        for (unsigned w = side; w >= 1; w >>= 1) {
            size_t at = bytes.size();
            bytes.resize(at + (size_t)squish::GetStorageRequirements((int)w, (int)w, squish::kDxt1));
            squish::CompressImage(rgba.data(), (int)w, (int)w, &bytes[at], squish::kDxt1 | squish::kColourRangeFit);
            if (w == 1) break;
            unsigned half = w / 2;
            std::vector<unsigned char> next((size_t)half * half * 4);
            for (unsigned y = 0; y < half; ++y)
                for (unsigned x = 0; x < half; ++x)
                    for (int c = 0; c < 4; ++c) {
                        unsigned sum = 0;
                        for (unsigned k = 0; k < 4; ++k)
                            sum += rgba[(((size_t)(2 * y + k / 2)) * w + 2 * x + k % 2) * 4 + c];
                        next[((size_t)y * half + x) * 4 + c] = (unsigned char)((sum + 2) / 4);
                    }
            rgba.swap(next);
        }
        path = p.folder + "/square.dds";
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (long)bytes.size());
        made = true;
    }
};

const DxtFile& dxtFile() {
    static DxtFile f;
    return f;
}

// D3DXCreateTextureFromFileInMemoryEx of the DXT1 file into A8R8G8B8 with every level, in the
// managed pool of the recording device; counters: peak resident memory and time of one creation
// in a child.
void BM_D3DXCreateTextureDxt1ToArgb(benchmark::State& state) {
    const DxtFile& f = dxtFile();
    trv::setReportSink(dropWarnings);
    trv::RecordingDevice* device = trv::createRecordingDevice(nullptr);
    auto create = [&] {
        IDirect3DTexture9* t = nullptr;
        HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, f.bytes.data(), (UINT)f.bytes.size(), D3DX_DEFAULT,
                                                         D3DX_DEFAULT, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t);
        if (t) t->Release();
        return SUCCEEDED(hr);
    };
    for (auto _ : state) {
        if (!create()) {
            state.SkipWithError("D3DXCreateTextureFromFileInMemoryEx failed");
            break;
        }
    }
    malloc_trim(0);
    trvbench::ChildRun child = trvbench::peakOfChild(create);
    device->Release();
    state.counters["peak_MB"] = child.peakMB();
    state.counters["child_ms"] = child.seconds * 1000;
    setPixelBytes(state, SCANS_SIDE, SCANS_SIDE);
}

// ImageMagick's whole `convert f.dds rgba:/dev/null` process on the same file (its first level);
// counter: the process's peak resident memory.
void BM_ImageMagickConvertDds(benchmark::State& state) {
    const DxtFile& f = dxtFile();
    const std::string convert = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
    const std::vector<std::string> command = {convert, f.path, "rgba:/dev/null"};
    long long peak = -1;
    for (auto _ : state) {
        peak = programPeakBytes(command);
        if (peak < 0) {
            state.SkipWithError("ImageMagick's convert is not available");
            return;
        }
    }
    state.counters["peak_MB"] = (double)peak / 1e6;
    setPixelBytes(state, SCANS_SIDE, SCANS_SIDE);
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
BENCHMARK(BM_LoadJPEGScans)->ArgName("hostile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_D3DXCreateTextureDxt1ToArgb)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImageMagickConvertDds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PictureLoadFromJPEG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PictureLoadFromArchiveDDS)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
