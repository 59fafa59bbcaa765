#include "obr/videograbber.h"

#include <crtdbg.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/dx.h"
#include "support/engine_setup.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"
#include "trv/d3d9test.h"
#include "trv/dshowtest.h"

namespace {

// A device whose front buffer holds a picture the test sets: pixel (x, y) of `picture(x, y)`;
// GetFrontBufferData can be made to fail.
class FrontBufferDevice : public DrawSpy {
public:
    explicit FrontBufferDevice(IDirect3DDevice9* inner) : DrawSpy(inner) {}
    HRESULT WINAPI GetFrontBufferData(UINT, IDirect3DSurface9* destination) override {
        ++grabs;
        if (fail) return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC desc;
        destination->GetDesc(&desc);
        D3DLOCKED_RECT locked;
        if (FAILED(destination->LockRect(&locked, nullptr, 0))) return D3DERR_INVALIDCALL;
        for (UINT y = 0; y < desc.Height; ++y) {
            DWORD* row = (DWORD*)((BYTE*)locked.pBits + (size_t)y * locked.Pitch);
            for (UINT x = 0; x < desc.Width; ++x) row[x] = picture(x, y, frame);
        }
        destination->UnlockRect();
        return D3D_OK;
    }
    static DWORD picture(UINT x, UINT y, int frame) {
        return 0xFF000000u | ((x * 7 + frame) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y + frame * 3) & 0xFF);
    }
    bool fail = false;
    int frame = 0;
    int grabs = 0;
};

// An engine on the recording device, with grabbers reading the front buffer of a full-screen
// configuration of the given size.
struct GrabSetUp : EngineSetUp {
    GrabSetUp() {
        built = build();
        EXPECT_TRUE(built);
        front.reset(new FrontBufferDevice(device()));
        engine->d3ddevice = front.get();
    }
    ~GrabSetUp() {
        if (engine) engine->d3ddevice = device();
    }
    std::unique_ptr<VideoGrabber> grabber(int width, int height) {
        config = *dx->config;
        config.windowed = false;
        config.resolutionWidth = width;
        config.resolutionHeight = height;
        config.backBufferFormat = D3DFMT_X8R8G8B8;
        return std::unique_ptr<VideoGrabber>(new VideoGrabber(engine.get(), &config));
    }
    bool built = false;
    DxConfig config;
    std::unique_ptr<FrontBufferDevice> front;
};

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
unsigned u32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (unsigned)b[at + 3] << 24;
}
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool haveTool(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p)) out += buffer;
    pclose(p);
    return out;
}

}  // namespace

TEST(VideoGrabber, BmpFilesOfTheFrame) {
    GrabSetUp s;
    TempFolder folder;
    struct Case {
        int width, height;
        size_t fileSize, rowSize;
    } cases[] = {{640, 480, 921654, 1920}, {1023, 2, 54 + 3072 * 2, 3072}};
    for (const Case& c : cases) {
        std::unique_ptr<VideoGrabber> g = s.grabber(c.width, c.height);
        EXPECT_FALSE(g->usesBackBuffer());
        std::string prefix = folder / "f";
        s.front->frame = 3;
        ASSERT_TRUE(g->writeFrameBMP(prefix.c_str(), 7));
        std::vector<unsigned char> b = readFile(prefix + "0007.bmp");
        ASSERT_EQ(b.size(), c.fileSize);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(u32(b, 2), c.fileSize);
        EXPECT_EQ(u32(b, 10), 54u);
        EXPECT_EQ(u32(b, 14), 40u);
        EXPECT_EQ(u32(b, 18), (unsigned)c.width);
        EXPECT_EQ(u32(b, 22), (unsigned)c.height);
        EXPECT_EQ(b[26] | b[27] << 8, 1);
        EXPECT_EQ(b[28] | b[29] << 8, 24);
        EXPECT_EQ(u32(b, 34), c.rowSize * c.height);
        // The first row of the file is the bottom row of the frame; bytes blue, green, red.
        bool same = true;
        for (int y = 0; y < c.height && same; ++y) {
            size_t row = 54 + c.rowSize * (size_t)(c.height - 1 - y);
            for (int x = 0; x < c.width && same; ++x) {
                DWORD v = FrontBufferDevice::picture(x, y, 3);
                same = b[row + x * 3] == (v & 0xFF) && b[row + x * 3 + 1] == ((v >> 8) & 0xFF) &&
                       b[row + x * 3 + 2] == ((v >> 16) & 0xFF);
            }
            for (size_t p = (size_t)c.width * 3; p < c.rowSize && same; ++p) same = b[row + p] == 0;
        }
        EXPECT_TRUE(same) << c.width << " x " << c.height;
        if (haveTool("identify")) {
            std::string out = run("identify -format '%m %w %h %r' '" + prefix + "0007.bmp' 2>&1");
            EXPECT_EQ(out, "BMP3 " + std::to_string(c.width) + " " + std::to_string(c.height) + " DirectClass sRGB ")
                << out;
        } else {
            printf("identify (ImageMagick) not installed: file check by ImageMagick skipped\n");
        }
    }
}

TEST(VideoGrabber, ModesAndFrameNames) {
    GrabSetUp s;
    TempFolder folder;
    // Frame names are made relative to the test's own folder: a name of the build folder's
    // length would run into the name limit by itself.
    folder.enter("");
    std::unique_ptr<VideoGrabber> g = s.grabber(16, 8);
    std::string shots = "shots";
    ASSERT_EQ(system(("mkdir -p '" + shots + "'").c_str()), 0);

    g->setFrameFileName((shots + "/frame.bmp").c_str());
    EXPECT_STREQ(g->getFramePrefix().c_str(), (shots + "/frame").c_str());
    g->grabFrame(7);  // back-buffer grabbing: nothing in front-buffer mode
    EXPECT_FALSE(exists(shots + "/frame0007.bmp"));
    g->grabFrontFrame(7);
    EXPECT_TRUE(exists(shots + "/frame0007.bmp"));
    g->grabFrontFrame(12345);
    EXPECT_TRUE(exists(shots + "/frame12345.bmp"));

    // A failing front-buffer read writes no file of stale pixels.
    s.front->fail = true;
    g->grabFrontFrame(8);
    EXPECT_FALSE(exists(shots + "/frame0008.bmp"));
    s.front->fail = false;

    // A name without "." is the whole prefix, also under a folder with a dot in its name;
    // stopRecording ends the files too.
    g->setFrameFileName((shots + "/plain").c_str());
    EXPECT_STREQ(g->getFramePrefix().c_str(), (shots + "/plain").c_str());
    g->setFrameFileName("d:\\grabs.2026\\plain");
    EXPECT_STREQ(g->getFramePrefix().c_str(), "d:\\grabs.2026\\plain");
    g->setFrameFileName("grabs.2026/shot.bmp");
    EXPECT_STREQ(g->getFramePrefix().c_str(), "grabs.2026/shot");
    g->setFrameFileName((shots + "/plain").c_str());
    g->stopRecording();
    g->grabFrontFrame(1);
    EXPECT_FALSE(exists(shots + "/plain0001.bmp"));

    // A prefix whose file name does not fit in 100 characters: false, a report, no file.
    std::string longPrefix = shots + "/" + std::string(120, 'p');
    {
        ReportCapture reports;
        g_assertLevel = 3;
        g_collectErrors = false;
        EXPECT_FALSE(g->writeFrameBMP(longPrefix.c_str(), 1));
        EXPECT_EQ(reports.countOf(_CRT_ERROR), 1u);
    }
    EXPECT_EQ(run("ls '" + shots + "' | wc -l"), "2\n");
}

TEST(VideoGrabber, AFailingBackBufferLockSwitchesToTheFrontBufferForGood) {
    GrabSetUp s;
    s.config = *s.dx->config;
    s.config.windowed = false;
    s.config.resolutionWidth = 32;
    s.config.resolutionHeight = 16;
    s.config.backBufferFormat = D3DFMT_A8R8G8B8;
    s.config.multisampleType = D3DMULTISAMPLE_NONE;
    VideoGrabber g(s.engine.get(), &s.config);
    EXPECT_TRUE(g.usesBackBuffer());
    // The recording device's back buffer was not made lockable.
    EXPECT_TRUE(g.ensureGrabSurface());
    EXPECT_FALSE(g.usesBackBuffer());
    g.onDeviceLost();
    EXPECT_TRUE(g.ensureGrabSurface());
    EXPECT_FALSE(g.usesBackBuffer());
}

TEST(VideoGrabber, DeviceLossReleasesTheGrabSurface) {
    GrabSetUp s;
    std::unique_ptr<VideoGrabber> g = s.grabber(16, 8);
    int before = s.device()->liveResources(D3DPOOL_SYSTEMMEM);
    ASSERT_TRUE(g->ensureGrabSurface());
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_SYSTEMMEM), before + 1);
    g->onDeviceLost();
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_SYSTEMMEM), before);
    // The engine's own grabbers go with its depth surfaces.
    s.engine->videoGrabbers[0]->ensureGrabSurface();
    s.engine->releaseDepthSurfaces();
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_SYSTEMMEM), before);
    s.engine->createDepthSurfaces();
}

TEST(VideoGrabber, WindowedSizeIsTheDesktopOrTheConfiguration) {
    GrabSetUp s;
    DxConfig config = *s.dx->config;
    config.windowed = true;
    config.resolutionWidth = 800;
    config.resolutionHeight = 600;
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
        VideoGrabber g(s.engine.get(), &config);
        EXPECT_EQ(g.getWidth(), (int)mode.dmPelsWidth);
        EXPECT_EQ(g.getHeight(), (int)mode.dmPelsHeight);
    }
    trv::failEnumDisplaySettings(true);
    VideoGrabber g(s.engine.get(), &config);
    trv::failEnumDisplaySettings(false);
    EXPECT_EQ(g.getWidth(), 800);
    EXPECT_EQ(g.getHeight(), 600);
}

TEST(GrabberFilter, MediaTypesAndTimes) {
    GrabberFilter* filter = new GrabberFilter(640, 480);
    filter->AddRef();
    struct Case {
        int index;
        const GUID* subtype;
        unsigned size;
        int bits;
    } cases[] = {{0, &MEDIASUBTYPE_RGB32, 640 * 480 * 4, 32}, {1, &MEDIASUBTYPE_RGB24, 1920 * 480, 24}};
    for (const Case& c : cases) {
        const CMediaType& t = filter->getMediaType(c.index);
        EXPECT_EQ(t.subtype, *c.subtype);
        EXPECT_EQ(t.formattype, FORMAT_VideoInfo);
        EXPECT_EQ(t.GetSampleSize(), c.size);
        ASSERT_EQ(t.FormatLength(), 88u);
        const VIDEOINFOHEADER* info = (const VIDEOINFOHEADER*)t.Format();
        EXPECT_EQ(info->AvgTimePerFrame, 400000);
        EXPECT_EQ(info->bmiHeader.biHeight, 480);
        EXPECT_EQ(info->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(info->bmiHeader.biSizeImage, c.size);
    }
    GrabberOutputPin* pin = filter->getOutputPin();
    CMediaType type;
    EXPECT_EQ(pin->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(pin->GetMediaType(2, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->GetMediaType(1, nullptr), E_POINTER);
    EXPECT_EQ(pin->GetMediaType(1, &type), S_OK);
    EXPECT_EQ(pin->CheckMediaType(&type), S_OK);
    type.subtype = MEDIASUBTYPE_YUYV;
    EXPECT_EQ(pin->CheckMediaType(&type), S_FALSE);
    EXPECT_EQ(filter->GetPin(1), nullptr);
    filter->Release();
}

TEST(VideoGrabber, Compressors) {
    trv::dshow::addTestCompressor(CDEF_DEVMON_CMGR_DEVICE, "RGB24 Only", trv::dshow::TEST_COMPRESSOR_RGB24_ONLY);
    trv::dshow::addTestCompressor(CDEF_DEVMON_CMGR_DEVICE, "Takes Nothing", trv::dshow::TEST_COMPRESSOR_NOTHING);
    trv::dshow::addTestCompressor(CDEF_DEVMON_FILTER, "Dialog", trv::dshow::TEST_COMPRESSOR_DIALOG);
    trv::dshow::addTestCompressor(CDEF_DEVMON_FILTER, "RGB24 Only", trv::dshow::TEST_COMPRESSOR_RGB24_ONLY);
    std::map<std::string, int> names;
    EXPECT_TRUE(VideoGrabber::listCompressors(320, 240, names));
    EXPECT_EQ(names, (std::map<std::string, int>{{"Uncompressed", 1}, {"RGB24 Only", 2}, {"Dialog", -1}}));

    EXPECT_FALSE(VideoGrabber::showCompressorDialog(0, nullptr, true));  // "Uncompressed"
    EXPECT_FALSE(VideoGrabber::showCompressorDialog(1, nullptr, false));
    EXPECT_TRUE(VideoGrabber::showCompressorDialog(-1, nullptr, true));
    EXPECT_TRUE(VideoGrabber::showCompressorDialog(-1, nullptr, false));
    EXPECT_EQ(trv::dshow::dialogCalls(), (std::vector<int>{4, 1}));
    // -2 and 2 are the second of each list.
    EXPECT_FALSE(VideoGrabber::showCompressorDialog(-2, nullptr, true));
    EXPECT_FALSE(VideoGrabber::showCompressorDialog(5, nullptr, true));
    trv::dshow::clearTestCompressors();
}

TEST(VideoGrabber, RecordingRefusals) {
    GrabSetUp s;
    TempFolder folder;
    std::unique_ptr<VideoGrabber> g = s.grabber(32, 16);
    std::string avi = folder / "kept.avi";
    { std::ofstream(avi) << "earlier"; }
    for (int fps : {0, -5}) EXPECT_FALSE(g->startRecording(avi.c_str(), "", 1, fps)) << fps;
    EXPECT_FALSE(g->startRecording(avi.c_str(), "", 9, 25));  // no such compressor
    EXPECT_FALSE(g->startRecording(avi.c_str(), "", -3, 25));
    EXPECT_EQ(readFile(avi).size(), 7u);
    EXPECT_FALSE(g->isRecording());
}

namespace {

std::string probe(const std::string& file, const char* stream, const char* entries) {
    return run("ffprobe -v error -count_frames -select_streams " + std::string(stream) + " -show_entries stream=" +
               entries + " -of default=noprint_wrappers=1 '" + file + "' 2>&1");
}

}  // namespace

TEST(VideoGrabber, RecordsFramesIntoAnAvi) {
    GrabSetUp s;
    TempFolder folder;
    std::unique_ptr<VideoGrabber> g = s.grabber(64, 48);
    std::string avi = folder / "rec.avi";
    ASSERT_TRUE(g->startRecording(avi.c_str(), "", 1, 25));
    EXPECT_EQ(g->getFrameDuration(), 400000);
    EXPECT_TRUE(g->isRecording());
    // Frames 0, 1, 2, 5: the gap is filled by frame 2 again.
    for (int f : {0, 1, 2, 5}) {
        s.front->frame = f;
        g->grabFrontFrame(f);
    }
    g->grabFrame(6);  // nothing in front-buffer mode
    g->stopRecording();
    EXPECT_FALSE(g->isRecording());
    EXPECT_EQ(g->getFrameDuration(), 0);
    ASSERT_TRUE(exists(avi));
    if (!haveTool("ffprobe")) {
        printf("ffprobe not installed: the recording's check by ffprobe skipped\n");
        return;
    }
    std::string out = probe(avi, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames");
    EXPECT_NE(out.find("codec_name=rawvideo"), std::string::npos) << out;
    EXPECT_NE(out.find("width=64"), std::string::npos) << out;
    EXPECT_NE(out.find("height=48"), std::string::npos) << out;
    EXPECT_NE(out.find("r_frame_rate=25/1"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_read_frames=6"), std::string::npos) << out;
}

TEST(VideoGrabber, RecordingAtAFrameSizeChangeStopsDelivering) {
    GrabSetUp s;
    TempFolder folder;
    std::unique_ptr<VideoGrabber> g = s.grabber(64, 48);
    std::string avi = folder / "change.avi";
    ASSERT_TRUE(g->startRecording(avi.c_str(), "", 1, 30));
    EXPECT_EQ(g->getFrameDuration(), 333333);
    g->grabFrontFrame(0);
    g->grabFrontFrame(1);
    // The display changes size: the grab surface is made again at the new size.
    s.config.resolutionWidth = 80;
    s.config.resolutionHeight = 60;
    s.engine->displayWidth = 80;
    s.engine->displayHeight = 60;
    g->onDeviceLost();
    {
        ReportCapture reports;
        g_assertLevel = 3;
        g_collectErrors = false;
        ASSERT_TRUE(g->ensureGrabSurface());
        g->grabFrontFrame(2);
        g->grabFrontFrame(3);
        EXPECT_EQ(reports.countOf(_CRT_ERROR), 1u);
    }
    g->stopRecording();
    if (!haveTool("ffprobe")) {
        printf("ffprobe not installed: the recording's check by ffprobe skipped\n");
        return;
    }
    std::string out = probe(avi, "v:0", "width,r_frame_rate,nb_read_frames");
    EXPECT_NE(out.find("width=64"), std::string::npos) << out;
    EXPECT_NE(out.find("r_frame_rate=10000000/333333"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_read_frames=2"), std::string::npos) << out;
}

TEST(VideoGrabber, CyclesOfTheRecordingGraphLeaveNothing) {
    GrabSetUp s;
    TempFolder folder;
    std::unique_ptr<VideoGrabber> g = s.grabber(32, 16);
    std::string avi = folder / "cycle.avi";
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(g->startRecording(avi.c_str(), "", 1, 25)) << i;
        g->grabFrontFrame(0);
        g->stopRecording();
        ASSERT_EQ(trv::dshow::streamingThreads(), 0) << i;
    }
}

namespace {

void writeWav(const std::string& path, int rate, int channels, int frames) {
    std::vector<unsigned char> b;
    auto u32le = [&](unsigned v) {
        for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
    };
    auto u16le = [&](unsigned v) {
        b.push_back((unsigned char)v);
        b.push_back((unsigned char)(v >> 8));
    };
    unsigned data = (unsigned)frames * channels * 2;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    u32le(36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32le(16);
    u16le(1);
    u16le(channels);
    u32le(rate);
    u32le(rate * channels * 2);
    u16le(channels * 2);
    u16le(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    u32le(data);
    for (unsigned i = 0; i < data / 2; ++i) u16le((i * 37) & 0xFFFF);
    std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}

}  // namespace

TEST(VideoGrabber, RecordsTheSoundOfAWavFile) {
    if (system("command -v ffprobe >/dev/null 2>&1") != 0) {
        printf("ffprobe not installed: the recordings with sound skipped\n");
        return;
    }
    GrabSetUp s;
    TempFolder folder;
    std::unique_ptr<VideoGrabber> g = s.grabber(32, 16);
    std::string wav = folder / "sound.wav", avi = folder / "sound.avi";
    writeWav(wav, 22050, 2, 22050 / 5);
    ASSERT_TRUE(g->startRecording(avi.c_str(), wav.c_str(), 1, 25));
    for (int f = 0; f < 5; ++f) g->grabFrontFrame(f);
    g->stopRecording();
    std::string out = probe(avi, "a:0", "codec_type,sample_rate,channels");
    EXPECT_NE(out.find("sample_rate=22050"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=2"), std::string::npos) << out;

    // An audio file that cannot be read: the report, and a recording of the frames alone.
    std::string bad = folder / "bad.wav", silent = folder / "silent.avi";
    { std::ofstream(bad) << "not a wave file"; }
    {
        ReportCapture reports;
        g_assertLevel = 3;
        g_collectErrors = false;
        ASSERT_TRUE(g->startRecording(silent.c_str(), bad.c_str(), 1, 25));
        // The layer's debug report names the file; the grabber's error says the sound is left out.
        ASSERT_EQ(reports.countOf(_CRT_ERROR), 1u);
        for (const CapturedReport& r : reports.reports()) {
            if (r.type == _CRT_ERROR) {
                EXPECT_EQ(r.text, "Audio-Datei kann nicht geladen bzw. wiedergegeben werden.");
            } else if (r.type == _CRT_WARN) {
                EXPECT_NE(r.text.find("bad.wav"), std::string::npos) << r.text;
            }
        }
    }
    for (int f = 0; f < 3; ++f) g->grabFrontFrame(f);
    g->stopRecording();
    EXPECT_EQ(probe(silent, "a", "codec_type"), "");
    EXPECT_NE(probe(silent, "v:0", "nb_read_frames").find("nb_read_frames=3"), std::string::npos);
}

// N frames at 25 and 30 fps as RGB32 ("Uncompressed" takes the first type offered) and RGB24 (a
// compressor taking RGB24 only), once past a lowered OpenDML limit; each frame decoded by ffmpeg
// is the BMP file of the same grab.
TEST(VideoGrabber, RecordingsAsFfmpegReadsThem) {
    if (system("command -v ffprobe >/dev/null 2>&1") != 0 || system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        printf("ffprobe or ffmpeg not installed: the recordings' check skipped\n");
        return;
    }
    trv::dshow::addTestCompressor(CDEF_DEVMON_CMGR_DEVICE, "RGB24 Only", trv::dshow::TEST_COMPRESSOR_RGB24_ONLY);
    struct Case {
        int fps, compressor, frames;
        const char* rate;
        const char* pixels;
        uint64_t riffLimit;
    } cases[] = {
        {25, 1, 6, "25/1", "bgra", 0},
        {30, 1, 5, "10000000/333333", "bgra", 0},
        {25, 2, 6, "25/1", "bgr24", 0},
        {25, 1, 12, "25/1", "bgra", 40000},
    };
    GrabSetUp s;
    TempFolder folder;
    for (const Case& c : cases) {
        trv::dshow::setAviRiffLimit(c.riffLimit);
        std::unique_ptr<VideoGrabber> g = s.grabber(40, 30);
        std::string avi = folder / "case.avi", prefix = folder / "case";
        ASSERT_TRUE(g->startRecording(avi.c_str(), "", c.compressor, c.fps)) << c.fps;
        g->setFrameFileName((prefix + ".bmp").c_str());
        for (int f = 0; f < c.frames; ++f) {
            s.front->frame = f;
            g->grabFrontFrame(f);
        }
        g->stopRecording();
        trv::dshow::setAviRiffLimit(0);
        std::string out = probe(avi, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames,pix_fmt");
        EXPECT_NE(out.find("codec_name=rawvideo"), std::string::npos) << out;
        EXPECT_NE(out.find("width=40\nheight=30"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("r_frame_rate=") + c.rate), std::string::npos) << out;
        EXPECT_NE(out.find("nb_read_frames=" + std::to_string(c.frames)), std::string::npos) << out;
        std::string duration = run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + avi + "'");
        EXPECT_NEAR(atof(duration.c_str()), c.frames * (double)(10000000 / c.fps) / 1e7, 0.001)
            << duration;
        // Every frame as ffmpeg decodes it, against its BMP file (bottom row first).
        std::string raw = folder / "frames.raw";
        run("ffmpeg -v error -y -i '" + avi + "' -f rawvideo -pix_fmt bgr24 '" + raw + "'");
        std::vector<unsigned char> frames = readFile(raw);
        ASSERT_EQ(frames.size(), (size_t)c.frames * 40 * 30 * 3);
        for (int f = 0; f < c.frames; ++f) {
            char name[16];
            snprintf(name, sizeof(name), "%04d.bmp", f);
            std::vector<unsigned char> bmp = readFile(prefix + name);
            ASSERT_EQ(bmp.size(), 54u + 120 * 30);
            bool same = true;
            for (int y = 0; y < 30 && same; ++y)
                same = memcmp(&frames[((size_t)f * 30 + y) * 120], &bmp[54 + (size_t)(29 - y) * 120], 120) == 0;
            EXPECT_TRUE(same) << "frame " << f << " at " << c.fps << " fps, " << c.pixels;
        }
    }
    trv::dshow::clearTestCompressors();
}
