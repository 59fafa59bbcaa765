/*
 * Exercises video capture into textures. TextureRenderer accepts or refuses media types and sizes
 * the capture's texture when it connects. TextureCapture makes that texture and converts each
 * RGB24 sample into A1R5G5B5 or A8R8G8B8 texels, top-down or bottom-up. Whole graphs run on a
 * test-pattern source or a scripted V4L2 camera, chosen through environment variables set with
 * Setting and polled before stopGraph. Wrapper devices change what CreateTexture makes, or raise
 * exceptions at creation, at LockRect or from a sample, so the tests can check that failures are
 * logged and answered, and that no texture stays locked and no streaming thread lives on.
 */
#include "obr/texturecapture.h"

#include <crtdbg.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "obr/dshowtextures.h"
#include "support/engine_setup.h"
#include "support/log_capture.h"
#include "support/memory_sample.h"
#include "support/report_capture.h"
#include "support/scripted_v4l2.h"
#include "trv/dshowtest.h"

namespace {

struct Setting {
    // setenv with overwrite 1 replaces any earlier value. The destructor unsets the name and does
    // not restore what was there, so a Setting must outlive the code that reads it.
    Setting(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~Setting() { unsetenv(name.c_str()); }
    std::string name;
};

// A device whose textures have power-of-two levels, as some drivers make them.
class PowerOfTwoDevice : public DrawSpy {
public:
    explicit PowerOfTwoDevice(IDirect3DDevice9* inner) : DrawSpy(inner) {}
    HRESULT WINAPI CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                 IDirect3DTexture9** texture, HANDLE* shared) override {
        // Only width and height are rounded, while levels, format and pool pass unchanged, so
        // level 0 can be larger than the size asked for.
        return DrawSpy::CreateTexture(up(width), up(height), levels, usage, format, pool, texture, shared);
    }
    // Smallest power of two not below v: 321 becomes 512, 241 becomes 256, 256 stays, and 0 gives
    // 1.
    static UINT up(UINT v) {
        UINT p = 1;
        while (p < v) p <<= 1;
        return p;
    }
};

// A texture that passes every call on to the texture it wraps; while `raise` is set, LockRect
// locks the level and then raises an exception, as a failing driver would.
class RaisingTexture : public IDirect3DTexture9 {
public:
    // The wrapper takes over the one reference the inner texture was created with. raise and
    // raised are the device's atomics, read and bumped by whichever thread locks.
    RaisingTexture(IDirect3DTexture9* inner, std::atomic<bool>* raise, std::atomic<int>* raised)
        : m_inner(inner), m_raise(raise), m_raised(raised) {}
    IDirect3DTexture9* inner() { return m_inner; }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return m_inner->QueryInterface(iid, object); }
    // The wrapper keeps its own count, starting at 1 for the reference CreateTexture hands back.
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --m_refs;
        // Only the last Release drops the inner texture and frees the wrapper, which is why the
        // destructor is private.
        if (n == 0) {
            m_inner->Release();
            delete this;
        }
        return (ULONG)n;
    }
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override { return m_inner->GetDevice(device); }
    DWORD WINAPI SetPriority(DWORD priority) override { return m_inner->SetPriority(priority); }
    DWORD WINAPI GetPriority() override { return m_inner->GetPriority(); }
    void WINAPI PreLoad() override { m_inner->PreLoad(); }
    D3DRESOURCETYPE WINAPI GetType() override { return m_inner->GetType(); }
    DWORD WINAPI SetLOD(DWORD lod) override { return m_inner->SetLOD(lod); }
    DWORD WINAPI GetLOD() override { return m_inner->GetLOD(); }
    DWORD WINAPI GetLevelCount() override { return m_inner->GetLevelCount(); }
    HRESULT WINAPI SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override {
        return m_inner->SetAutoGenFilterType(filter);
    }
    D3DTEXTUREFILTERTYPE WINAPI GetAutoGenFilterType() override { return m_inner->GetAutoGenFilterType(); }
    void WINAPI GenerateMipSubLevels() override { m_inner->GenerateMipSubLevels(); }
    HRESULT WINAPI GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        return m_inner->GetLevelDesc(level, desc);
    }
    HRESULT WINAPI GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
        return m_inner->GetSurfaceLevel(level, surface);
    }
    HRESULT WINAPI LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        HRESULT hr = m_inner->LockRect(level, locked, rect, flags);
        // The lock is taken before the throw, so the inner level stays locked unless the caller
        // unlocks it. A lock that fails returns its error without raising.
        if (SUCCEEDED(hr) && *m_raise) {
            // Counts the exceptions thrown, so a test can wait for them and compare.
            ++*m_raised;
            throw std::runtime_error("the driver failed inside LockRect");
        }
        return hr;
    }
    HRESULT WINAPI UnlockRect(UINT level) override { return m_inner->UnlockRect(level); }
    HRESULT WINAPI AddDirtyRect(const RECT* dirty) override { return m_inner->AddDirtyRect(dirty); }

private:
    virtual ~RaisingTexture() {}
    IDirect3DTexture9* m_inner;
    std::atomic<bool>* m_raise;
    std::atomic<int>* m_raised;
    std::atomic<long> m_refs{1};
};

// A device whose CreateTexture raises an exception (`raiseOnCreate`), or whose textures raise
// one from LockRect while `raiseOnLock` is set.
class RaisingDevice : public DrawSpy {
public:
    explicit RaisingDevice(IDirect3DDevice9* inner) : DrawSpy(inner) {}
    HRESULT WINAPI CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                 IDirect3DTexture9** texture, HANDLE* shared) override {
        // Raised before any texture exists, so nothing is left to release.
        if (raiseOnCreate) throw std::runtime_error("the driver failed inside CreateTexture");
        HRESULT hr = DrawSpy::CreateTexture(width, height, levels, usage, format, pool, texture, shared);
        // Every texture made here is wrapped, so any texture the capture gets from this device can
        // be cast to RaisingTexture.
        if (SUCCEEDED(hr)) *texture = new RaisingTexture(*texture, &raiseOnLock, &raised);
        return hr;
    }
    // raiseOnCreate is set before the capture is used. raiseOnLock and raised are atomic because
    // the streaming thread reads and bumps them.
    bool raiseOnCreate = false;
    std::atomic<bool> raiseOnLock{false};
    std::atomic<int> raised{0};
};

// A sample whose GetPointer raises an exception.
class RaisingSample : public MemorySample {
public:
    explicit RaisingSample(const std::vector<unsigned char>& bytes) : MemorySample(bytes) {}
    // Throws before any texel is written, so conversion fails before the texture is locked.
    STDMETHODIMP GetPointer(BYTE**) override { throw std::runtime_error("the sample failed inside GetPointer"); }
};

// Whether level 0 of the texture can be locked (and so is not locked now).
bool lockable(IDirect3DTexture9* texture) {
    D3DLOCKED_RECT locked;
    // In D3D9 a level that is already locked cannot be locked again, so a failed read-only lock
    // shows it was left locked. A lock that succeeds is undone at once.
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return false;
    texture->UnlockRect(0);
    return true;
}

// The bytes of level 0 of a texture, row by row (width x bytes per texel each).
std::vector<unsigned char> levelBytes(IDirect3DBaseTexture9* base, unsigned bytesPerTexel) {
    // Callers pass only 2D textures, which the cast assumes.
    IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(base);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    D3DLOCKED_RECT locked;
    std::vector<unsigned char> out;
    // A level that cannot be locked yields an empty vector, which the callers' size checks then
    // catch.
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return out;
    for (UINT y = 0; y < desc.Height; ++y) {
        // Only width × bytesPerTexel of each row is kept, dropping any padding up to Pitch.
        const unsigned char* row = (const unsigned char*)locked.pBits + (size_t)y * locked.Pitch;
        out.insert(out.end(), row, row + (size_t)desc.Width * bytesPerTexel);
    }
    texture->UnlockRect(0);
    return out;
}

// An A8R8G8B8 level as blue, green, red rows of width x 3 bytes.
std::vector<unsigned char> levelAsBgr(IDirect3DBaseTexture9* texture, int width, int height) {
    std::vector<unsigned char> argb = levelBytes(texture, 4), out;
    // A8R8G8B8 texels lie in memory as blue, green, red, alpha, so the first three bytes of each
    // are kept. The bound stops early if the read gave fewer bytes.
    for (int i = 0; i < width * height && (size_t)i * 4 + 3 < argb.size(); ++i) {
        out.push_back(argb[i * 4]);
        out.push_back(argb[i * 4 + 1]);
        out.push_back(argb[i * 4 + 2]);
    }
    return out;
}

// A renderer made the way the capture graph makes it, with the first reference.
struct Renderer {
    explicit Renderer(TextureCapture* capture) {
        HRESULT hr = E_FAIL;
        // hr starts as E_FAIL, and made keeps whatever the constructor left there.
        r = new TextureRenderer(capture, nullptr, &hr);
        // AddRef takes the first reference, which the destructor's Release gives back.
        r->AddRef();
        made = hr;
    }
    ~Renderer() { r->Release(); }
    TextureRenderer* operator->() { return r; }
    TextureRenderer* r;
    HRESULT made;
};

}  // namespace

TEST(TextureRenderer, MediaTypesItTakesAndRefuses) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    TextureCapture capture(s.engine.get());
    Renderer renderer(&capture);
    // The renderer accepted the capture it was given.
    EXPECT_EQ(renderer.made, S_OK);

    struct Case {
        const char* what;
        GUID major, subtype, format;
        HRESULT expected;
    } cases[] = {
        {"RGB24", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, S_OK},
        {"YUYV", MEDIATYPE_Video, MEDIASUBTYPE_YUYV, FORMAT_VideoInfo, S_OK},
        {"RGB32", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, (HRESULT)0x88760091},
        {"other format type", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, E_INVALIDARG},
        {"other major type", MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, E_FAIL},
    };
    for (const Case& c : cases) {
        CMediaType type = videoType(c.major, c.subtype, c.format, 320, 240);
        EXPECT_EQ(renderer->CheckMediaType(&type), c.expected) << c.what;
    }
    // A null media type is answered with E_POINTER.
    EXPECT_EQ(renderer->CheckMediaType(nullptr), E_POINTER);
    // A format block too short for its header, and sizes no video has.
    CMediaType shortBlock = videoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 320, 240);
    // 20 bytes cannot hold a VIDEOINFOHEADER, so the type is refused as an invalid argument.
    shortBlock.cbFormat = 20;
    EXPECT_EQ(renderer->CheckMediaType(&shortBlock), E_INVALIDARG);
    shortBlock.cbFormat = sizeof(VIDEOINFOHEADER);
    // A width of 0x40000000 pixels at 3 bytes each is far beyond any video, and both checking and
    // setting refuse it.
    CMediaType huge = videoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 0x40000000, 2);
    EXPECT_EQ(renderer->CheckMediaType(&huge), E_INVALIDARG);
    EXPECT_EQ(renderer->SetMediaType(&huge), E_INVALIDARG);

    HRESULT hr = S_OK;
    // A renderer made without a capture reports E_INVALIDARG through hr, yet is still counted and
    // released as usual.
    TextureRenderer* orphan = new TextureRenderer(nullptr, nullptr, &hr);
    orphan->AddRef();
    EXPECT_EQ(hr, E_INVALIDARG);
    orphan->Release();
}

TEST(TextureRenderer, SizesOfTheVideo) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    TextureCapture capture(s.engine.get());
    Renderer renderer(&capture);
    struct Case {
        LONG width, height;
        int pitch, rows;
    } cases[] = {{321, 240, 964, 240}, {320, 240, 960, 240}, {320, -240, 960, 240}};
    for (const Case& c : cases) {
        CMediaType type = videoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, c.width, c.height);
        EXPECT_EQ(renderer->SetMediaType(&type), S_OK);
        EXPECT_EQ(renderer->getVideoWidth(), c.width);
        EXPECT_EQ(renderer->getVideoHeight(), c.rows);
        EXPECT_EQ(renderer->getVideoPitch(), c.pitch);
        EXPECT_EQ(capture.getTextureWidth(), (unsigned)c.width);
        EXPECT_EQ(capture.getTextureHeight(), (unsigned)c.rows);
        // Here the texture matches the video exactly, so all of it is used across and scaleU is 1.
        EXPECT_FLOAT_EQ(capture.getScaleU(), 1.0f);
    }
    // One texture: each connection's replaces the one before.
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_MANAGED), 1);
}

TEST(TextureCapture, ConvertsPixelsIntoBothFormats) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    TextureCapture capture(s.engine.get());
    // Two rows of two pixels, rows padded to 8 bytes: blue FF, green 80, red 08 first.
    std::vector<unsigned char> bytes = {0xFF, 0x80, 0x08, 1, 2, 3, 0, 0, 4, 5, 6, 7, 8, 9, 0, 0};
    MemorySample sample(bytes);

    ASSERT_EQ(capture.createTexture(2, 2, D3DFMT_A1R5G5B5), S_OK);
    EXPECT_EQ(capture.getTextureFormat(), D3DFMT_A1R5G5B5);
    ASSERT_EQ(capture.renderSample(&sample, 8), S_OK);
    std::vector<unsigned char> texels = levelBytes(capture.getTexture(0), 2);
    ASSERT_GE(texels.size(), 2u);
    // Each channel keeps its top 5 bits under alpha bit 0x8000. Red 0x08 gives 1 << 10 = 0x400,
    // green 0x80 gives 16 << 5 = 0x200 and blue 0xFF gives 0x1F, 0x861F in all.
    EXPECT_EQ(texels[0] | texels[1] << 8, 0x861F);

    // Making the texture again replaces the A1R5G5B5 one with an A8R8G8B8 one.
    ASSERT_EQ(capture.createTexture(2, 2, D3DFMT_A8R8G8B8), S_OK);
    ASSERT_EQ(capture.renderSample(&sample, 8), S_OK);
    texels = levelBytes(capture.getTexture(0), 4);
    // Blue, green and red are copied unchanged with alpha 0xFF, and the padding bytes never reach
    // the texture.
    EXPECT_EQ(texels, (std::vector<unsigned char>{0xFF, 0x80, 0x08, 0xFF, 1, 2, 3, 0xFF, 4, 5, 6, 0xFF, 7, 8, 9,
                                                   0xFF}));
    // Bottom-up: the last row of the sample is the top of the picture.
    ASSERT_EQ(capture.renderSample(&sample, 8, true), S_OK);
    texels = levelBytes(capture.getTexture(0), 4);
    EXPECT_EQ(texels, (std::vector<unsigned char>{4, 5, 6, 0xFF, 7, 8, 9, 0xFF, 0xFF, 0x80, 0x08, 0xFF, 1, 2, 3,
                                                   0xFF}));
    // Only the A8R8G8B8 texture remains, the earlier one having been released.
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_MANAGED), 1);

    // A sample shorter than its rows is refused, and so is anything before there is a texture.
    MemorySample shortSample(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 15));
    // 15 bytes is one short of 2 rows × 8 bytes, so the sample is refused even though the last
    // row's six pixel bytes would fit.
    EXPECT_EQ(capture.renderSample(&shortSample, 8), E_FAIL);
    EXPECT_EQ(capture.renderSample(nullptr, 8), E_POINTER);
    TextureCapture fresh(s.engine.get());
    // With no texture, samples get E_UNEXPECTED and the sizes read 0.
    EXPECT_EQ(fresh.renderSample(&sample, 8), E_UNEXPECTED);
    EXPECT_EQ(fresh.getScaleU(), 0.0f);
    EXPECT_EQ(fresh.getTextureWidth(), 0u);
}

// A row long enough to be converted several pixels at a time, then its last pixels one by one:
// every texel as the formats give it.
TEST(TextureCapture, EveryPixelOfALongRow) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    // Low bits under 8 are dropped: 0x07 greys give 0x8000, while 0x08 in one channel sets that
    // channel's lowest bit. 0x12, 0x34, 0x56 give blue 2, green 6 << 5 = 0xC0 and red 10 << 10 =
    // 0x2800, so 0x8000 + 0x28C2 = 0xA8C2.
    struct Pixel {
        unsigned char blue, green, red;
        WORD a1r5g5b5;
    } pixels[] = {{0xFF, 0x80, 0x08, 0x861F}, {0, 0, 0, 0x8000}, {0xFF, 0xFF, 0xFF, 0xFFFF},
                  {0x07, 0x07, 0x07, 0x8000}, {0x08, 0, 0, 0x8001}, {0, 0x08, 0, 0x8020},
                  {0, 0, 0x08, 0x8400}, {0x12, 0x34, 0x56, 0xA8C2}};
    // The table twice over plus one more, so the row ends with a pixel on its own.
    const unsigned width = 2 * sizeof(pixels) / sizeof(pixels[0]) + 1;  // 17
    std::vector<unsigned char> bytes;
    for (unsigned x = 0; x < width; ++x) {
        const Pixel& p = pixels[x % 8];
        bytes.insert(bytes.end(), {p.blue, p.green, p.red});
    }
    MemorySample sample(bytes);  // one row, exactly its bytes

    TextureCapture capture(s.engine.get());
    ASSERT_EQ(capture.createTexture(width, 1, D3DFMT_A1R5G5B5), S_OK);
    // The pitch is the whole 51-byte sample, with no padding.
    ASSERT_EQ(capture.renderSample(&sample, (long)bytes.size()), S_OK);
    std::vector<unsigned char> texels = levelBytes(capture.getTexture(0), 2);
    ASSERT_EQ(texels.size(), (size_t)width * 2);
    for (unsigned x = 0; x < width; ++x)
        EXPECT_EQ(texels[x * 2] | texels[x * 2 + 1] << 8, pixels[x % 8].a1r5g5b5) << x;

    ASSERT_EQ(capture.createTexture(width, 1, D3DFMT_A8R8G8B8), S_OK);
    ASSERT_EQ(capture.renderSample(&sample, (long)bytes.size()), S_OK);
    texels = levelBytes(capture.getTexture(0), 4);
    ASSERT_EQ(texels.size(), (size_t)width * 4);
    for (unsigned x = 0; x < width; ++x) {
        const Pixel& p = pixels[x % 8];
        EXPECT_EQ(std::vector<unsigned char>(texels.begin() + x * 4, texels.begin() + x * 4 + 4),
                  (std::vector<unsigned char>{p.blue, p.green, p.red, 0xFF}))
            << x;
    }
}

TEST(TextureCapture, AFormatItCannotHandleConvertsNothing) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    LogCapture log;
    TextureCapture capture(s.engine.get());
    // A format the converter cannot take still returns S_OK, but the format is logged in hex and
    // the capture gets no texture size, so later samples are refused.
    EXPECT_EQ(capture.createTexture(4, 4, D3DFMT_X8R8G8B8), S_OK);
    EXPECT_NE(log.text().find("TextureCapture: Texture has a format we can't handle. Format = 0x16\n"),
              std::string::npos);
    EXPECT_EQ(capture.getTextureWidth(), 0u);
    EXPECT_EQ(capture.getScaleU(), 0.0f);
    MemorySample sample(std::vector<unsigned char>(64, 0x55));
    // The sample is never read, whatever its contents.
    EXPECT_EQ(capture.renderSample(&sample, 12), E_UNEXPECTED);
}

TEST(TextureCapture, ALevelLargerThanTheVideoReadsOnlyTheVideo) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    PowerOfTwoDevice device(s.device());
    // The capture takes its device from engine->d3ddevice. The stack-held wrapper goes there and
    // is swapped back at the end.
    s.engine->d3ddevice = &device;
    {
        TextureCapture capture(s.engine.get());
        Renderer renderer(&capture);
        CMediaType type = videoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 321, 241);
        ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
        // 321 × 241 rounds up to 512 × 256, and the scales give the share of the texture holding
        // video: 321 / 512 across and 241 / 256 down.
        EXPECT_EQ(capture.getTextureWidth(), 512u);
        EXPECT_EQ(capture.getTextureHeight(), 256u);
        EXPECT_FLOAT_EQ(capture.getScaleU(), 321.0f / 512.0f);
        EXPECT_FLOAT_EQ(capture.getScaleV(), 241.0f / 256.0f);
        // Exactly the video's bytes (a read past them is caught under the sanitizer).
        std::vector<unsigned char> bytes((size_t)964 * 241, 0x11);
        MemorySample sample(bytes);
        EXPECT_EQ(renderer->DoRenderSample(&sample), S_OK);
        std::vector<unsigned char> texels = levelBytes(capture.getTexture(0), 4);
        ASSERT_EQ(texels.size(), (size_t)512 * 256 * 4);
        // Byte 320 × 4 is the blue of row 0's last video pixel. Alpha was set to 0xFF up to row
        // 240, the last video row, and not in column 321 or row 241.
        EXPECT_EQ(texels[(size_t)320 * 4], 0x11);                 // last video column
        EXPECT_NE(texels[(size_t)321 * 4 + 3], 0xFF);            // beyond it untouched
        EXPECT_EQ(texels[((size_t)240 * 512) * 4 + 3], 0xFF);    // last video row
        EXPECT_NE(texels[((size_t)241 * 512) * 4 + 3], 0xFF);    // below it untouched
    }
    s.engine->d3ddevice = s.device();
}

TEST(TextureRenderer, YuyvMakesOneBufferTextureAndLeavesTheCaptureTexture) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    TextureCapture capture(s.engine.get());
    Renderer renderer(&capture);
    CMediaType type = videoType(MEDIATYPE_Video, MEDIASUBTYPE_YUYV, FORMAT_VideoInfo, 64, 48, 16);
    // The graph asks for each type it offers; the buffer texture is made once.
    EXPECT_EQ(renderer->CheckMediaType(&type), S_OK);
    EXPECT_EQ(renderer->CheckMediaType(&type), S_OK);
    EXPECT_NE(renderer->getBufferSurface(), nullptr);
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_MANAGED), 1);
    // Setting the type then makes the capture texture as a second managed resource and records
    // YUY2 as the video format.
    ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
    EXPECT_EQ(renderer->getVideoFormat(), D3DFMT_YUY2);
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_MANAGED), 2);
    std::vector<unsigned char> before = levelBytes(capture.getTexture(0), 4);
    {
        ReportCapture reports;
        g_assertLevel = 3;
        g_collectErrors = false;
        MemorySample sample(std::vector<unsigned char>((size_t)64 * 48 * 2, 0x80));
        // Each YUYV sample returns S_OK yet raises one assertion report, three in all, and the
        // capture texture is left as it was.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(renderer->DoRenderSample(&sample), S_OK);
        EXPECT_EQ(reports.countOf(_CRT_ASSERT), 3u);
    }
    EXPECT_EQ(levelBytes(capture.getTexture(0), 4), before);
}

TEST(TextureCapture, FailuresAreLoggedAndReturned) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    struct Case {
        const CLSID* failing;
        const char* line;
    } cases[] = {
        {&CLSID_FilterGraph, "TextureCapture: Failed to create filter graph. hr = 0x80004005\n"},
        {&CLSID_CaptureGraphBuilder2, "TextureCapture: Could not create the capture graph builder!  hr=0x80004005\n"},
        {&CLSID_SystemDeviceEnum, "TextureCapture: Couldn't create system device enumerator.  hr=0x80004005\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Creating that one COM class fails with E_FAIL, so startGraph returns the code and logs
        // that step with its hr. The failure is cleared before the log is checked so the next case
        // starts clean.
        trv::dshow::failClass(*c.failing, E_FAIL);
        TextureCapture capture(s.engine.get());
        EXPECT_EQ(capture.startGraph(), E_FAIL);
        trv::dshow::clearClassFailures();
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

TEST(TextureCapture, NoCaptureDeviceShowsOneBox) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    // With "none", no capture device is found.
    Setting devices("TRV_CAPTURE_DEVICES", "none");
    TextureCapture capture(s.engine.get());
    // The No Video Capture Hardware message goes to stderr, where it must appear exactly once.
    testing::internal::CaptureStderr();
    EXPECT_EQ(capture.startGraph(), E_FAIL);
    std::string err = testing::internal::GetCapturedStderr();
    size_t first = err.find("No Video Capture Hardware");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("No Video Capture Hardware", first + 1), std::string::npos);
    // Without a device no texture is made.
    EXPECT_EQ(capture.getTexture(0), nullptr);
}

// The test-pattern device through the whole graph: the texture holds the pattern of some sample
// n, upright, with its counter.
TEST(TextureCapture, ShowsTheTestPatternUpright) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Setting devices("TRV_CAPTURE_DEVICES", "testpattern");
    Setting pattern("TRV_TEST_PATTERN", "64x48@200");
    TextureCapture capture(s.engine.get());
    capture.setSource(0, "camera");
    // After load the graph runs by itself, and the test only polls for a texture.
    capture.load();
    // The texture is read once the graph has stopped (samples are written into it meanwhile).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!capture.getTexture(0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    capture.stopGraph();
    ASSERT_NE(capture.getTexture(0), nullptr);
    std::vector<unsigned char> bgr = levelAsBgr(capture.getTexture(0), 64, 48);
    // testPatternCounter tells which sample's pattern is shown. At least 3 means several samples
    // went through, and the whole picture must equal that sample's pattern drawn upright.
    unsigned counter = trv::dshow::testPatternCounter(bgr.data(), 64, 48, 64 * 3);
    EXPECT_GE(counter, 3u);
    EXPECT_EQ(bgr, trv::dshow::testPatternPicture(counter, 64, 48));
}

// The same picture reaches the texture upright whichever way the device sends it: top-down from
// a V4L2 camera (rows of 66 pixels padded to the camera's stride of 208 bytes), bottom-up from
// the test-pattern device (rows padded to 200 bytes).
TEST(TextureCapture, TopDownAndBottomUpGiveTheSameTexture) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    const int width = 66, height = 40;
    for (bool topDown : {true, false}) {
        ScriptedCamera camera;
        camera.width = camera.reportedWidth = width;
        camera.height = camera.reportedHeight = height;
        // 66 × 3 = 198 bytes of pixels plus 10 bytes of padding gives a stride of 208.
        camera.stride = width * 3 + 10;
        std::unique_ptr<ScriptedV4l2Device> v4l2;
        // Held in unique_ptrs so the camera script or the settings last one pass only, and the
        // other mode starts without them.
        std::unique_ptr<Setting> devices, pattern;
        if (topDown) {
            v4l2.reset(new ScriptedV4l2Device(camera));
        } else {
            devices.reset(new Setting("TRV_CAPTURE_DEVICES", "testpattern"));
            pattern.reset(new Setting("TRV_TEST_PATTERN", "66x40@200"));
        }
        const char* what = topDown ? "top-down" : "bottom-up";
        TextureCapture capture(s.engine.get());
        ASSERT_EQ(capture.startGraph(), S_OK) << what;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!capture.getTexture(0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        capture.stopGraph();
        ASSERT_NE(capture.getTexture(0), nullptr) << what;
        std::vector<unsigned char> texels = levelBytes(capture.getTexture(0), 4);
        // Exactly width × height texels, so this texture is not padded to a power of two.
        ASSERT_EQ(texels.size(), (size_t)width * height * 4) << what;
        std::vector<unsigned char> bgr = levelAsBgr(capture.getTexture(0), width, height);
        unsigned counter = trv::dshow::testPatternCounter(bgr.data(), width, height, width * 3);
        EXPECT_GE(counter, 2u) << what;
        EXPECT_EQ(bgr, trv::dshow::testPatternPicture(counter, width, height)) << what;
        bool opaque = true;
        // Alpha is every fourth byte, starting at byte 3.
        for (size_t i = 3; i < texels.size(); i += 4) opaque = opaque && texels[i] == 0xFF;
        EXPECT_TRUE(opaque) << what;
    }
}

// Building, running, stopping and destroying the capture graph leaves no thread and nothing
// behind; destroying it while samples stream waits for the one being converted.
TEST(TextureCapture, CyclesOfTheCaptureGraphLeaveNothing) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Setting devices("TRV_CAPTURE_DEVICES", "testpattern");
    Setting pattern("TRV_TEST_PATTERN", "32x32@1000");
    // A hundred create, start, delete cycles. Every tenth waits 5 ms so the delete happens while
    // samples stream and must wait for the one being converted.
    for (int i = 0; i < 100; ++i) {
        TextureCapture* capture = new TextureCapture(s.engine.get());
        ASSERT_EQ(capture->startGraph(), S_OK);
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        delete capture;
        // Each delete must leave no streaming thread behind.
        ASSERT_EQ(trv::dshow::streamingThreads(), 0) << i;
    }
    // Every texture the cycles made has been released.
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_MANAGED), 0);
}

// An exception raised while the renderer connects is logged and answered with E_UNEXPECTED; the
// renderer then converts nothing.
TEST(TextureRenderer, ExceptionsWhileConnectingAreAnsweredWithEUnexpected) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    RaisingDevice device(s.device());
    // Every CreateTexture now raises.
    device.raiseOnCreate = true;
    s.engine->d3ddevice = &device;
    {
        LogCapture log;
        TextureCapture capture(s.engine.get());
        Renderer renderer(&capture);
        CMediaType yuyv = videoType(MEDIATYPE_Video, MEDIASUBTYPE_YUYV, FORMAT_VideoInfo, 64, 48, 16);
        // Checking YUYV tries to make the buffer texture, and the exception is caught, logged and
        // answered with E_UNEXPECTED.
        EXPECT_EQ(renderer->CheckMediaType(&yuyv), E_UNEXPECTED);
        CMediaType rgb = videoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 4, 2);
        // Setting RGB24 fails the same way while making the capture texture.
        EXPECT_EQ(renderer->SetMediaType(&rgb), E_UNEXPECTED);
        for (const char* line :
             {"TextureCapture: Failed to check media type in the renderer. Unhandled exception hr=0x8000ffff\n",
              "TextureCapture: Application excountered unexpected error when trying to allocate "
              "IDirect3DTexture9.\n",
              "TextureCapture: Could not create the D3DX texture.  hr=0x8000ffff\n"})
            EXPECT_NE(log.text().find(line), std::string::npos) << line << log.text();
        EXPECT_EQ(capture.getTexture(0), nullptr);
        MemorySample sample(std::vector<unsigned char>(16, 0x40));
        // With no texture, each sample gets E_UNEXPECTED.
        EXPECT_EQ(renderer->DoRenderSample(&sample), E_UNEXPECTED);
    }
    // Nothing made during the failures is left live.
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_MANAGED), 0);
    s.engine->d3ddevice = s.device();
}

// An exception raised while a sample is converted: the texture is unlocked again, a CHECK
// without text is raised and the unlock's answer returned (E_UNEXPECTED when the exception came
// before the lock); also when the report itself raises one, which the renderer answers with S_OK.
TEST(TextureCapture, AnExceptionWhileASampleIsConvertedLeavesTheTextureUnlocked) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    struct Case {
        const char* what;
        bool sampleRaises, lockRaises, reportRaises;
        HRESULT renderSample, doRenderSample;
    } cases[] = {
        {"in GetPointer", true, false, false, E_UNEXPECTED, E_UNEXPECTED},
        {"in LockRect, locked", false, true, false, S_OK, S_OK},
        {"in the report too", false, true, true, S_OK, S_OK},
    };
    // Two rows of two pixels, rows padded to 8 bytes.
    const std::vector<unsigned char> bytes = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RaisingDevice device(s.device());
        s.engine->d3ddevice = &device;
        {
            TextureCapture capture(s.engine.get());
            Renderer renderer(&capture);
            // Height -2 means top-down rows, so the bytes reach the texture in the order given.
            CMediaType type = videoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2, -2);
            ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
            // The cast holds because RaisingDevice wraps every texture it makes.
            RaisingTexture* texture = static_cast<RaisingTexture*>(capture.getTexture(0));
            std::unique_ptr<MemorySample> sample(c.sampleRaises ? new RaisingSample(bytes) : new MemorySample(bytes));
            device.raiseOnLock = c.lockRaises;
            for (bool throughRenderer : {false, true}) {
                if (c.reportRaises && !throughRenderer) continue;  // it would leave renderSample
                ReportCapture reports;
                g_assertLevel = 3;
                g_collectErrors = false;
                trv::ReportSink previous = nullptr;
                // The report sink is replaced by one that throws, so the exception from the report
                // must be caught too. The previous sink is put back straight after.
                if (c.reportRaises)
                    previous = trv::setReportSink([](int, const char*, int, const char*) -> int {
                        throw std::runtime_error("the report failed");
                    });
                // renderSample is given the pitch of 8 directly, while DoRenderSample takes it
                // from the connected type.
                HRESULT hr = throughRenderer ? renderer->DoRenderSample(sample.get())
                                             : capture.renderSample(sample.get(), 8);
                if (c.reportRaises) trv::setReportSink(previous);
                // An exception before the lock gives E_UNEXPECTED, and one after it gives the
                // unlock's result, S_OK.
                EXPECT_EQ(hr, throughRenderer ? c.doRenderSample : c.renderSample) << throughRenderer;
                if (!c.reportRaises) {
                    ASSERT_EQ(reports.countOf(_CRT_ASSERT), 1u) << throughRenderer;
                    // The CHECK has no text, so the single report reads "0".
                    EXPECT_EQ(ReportCapture::reports()[0].text, "0");
                }
                // Whatever threw, the inner level must be unlocked afterwards.
                EXPECT_TRUE(lockable(texture->inner())) << throughRenderer;
            }
            // The next sample is converted as usual.
            device.raiseOnLock = false;
            MemorySample plain(bytes);
            // Once exceptions stop, conversion works on the same texture.
            EXPECT_EQ(capture.renderSample(&plain, 8), S_OK);
            EXPECT_EQ(levelAsBgr(texture->inner(), 2, 2),
                      (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        }
        s.engine->d3ddevice = s.device();
    }
    // Every wrapped texture was released with its capture.
    EXPECT_EQ(s.device()->liveResources(D3DPOOL_MANAGED), 0);
}

// On the streaming thread of a real graph: every sample's conversion raises an exception; each
// is answered, the stream goes on and the process with it, and the texture is not left locked.
TEST(TextureCapture, ExceptionsOnTheStreamingThreadEndNothing) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Setting devices("TRV_CAPTURE_DEVICES", "testpattern");
    Setting pattern("TRV_TEST_PATTERN", "32x24@500");
    RaisingDevice device(s.device());
    // Every lock raises from the first sample on.
    device.raiseOnLock = true;
    s.engine->d3ddevice = &device;
    {
        ReportCapture reports;
        g_assertLevel = 3;
        g_collectErrors = false;
        TextureCapture capture(s.engine.get());
        ASSERT_EQ(capture.startGraph(), S_OK);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits for three exceptions on the streaming thread, or for five seconds.
        while (device.raised < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        capture.stopGraph();
        EXPECT_GE(device.raised, 3);
        // stopGraph has ended streaming, so raised is final here and must match the assertion
        // reports, one per exception.
        EXPECT_EQ(reports.countOf(_CRT_ASSERT), (size_t)device.raised);
        ASSERT_NE(capture.getTexture(0), nullptr);
        // No failed conversion left the level locked.
        EXPECT_TRUE(lockable(static_cast<RaisingTexture*>(capture.getTexture(0))->inner()));
    }
    // Stopping and destroying the capture left no streaming thread.
    EXPECT_EQ(trv::dshow::streamingThreads(), 0);
    s.engine->d3ddevice = s.device();
}

// A platform call that raises an exception while the capture device is looked for: logged, and
// the graph is not built (E_UNEXPECTED), holding nothing it took.
TEST(TextureCapture, AnExceptionWhileLookingForTheDeviceIsAnsweredWithEUnexpected) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    // "v4l2" makes the device search go through the V4L2 calls.
    Setting devices("TRV_CAPTURE_DEVICES", "v4l2");
    trv::dshow::V4l2Calls calls = {};
    calls.open = [](const char*, int) -> int { throw std::runtime_error("the device failed inside open"); };
    // The calls stay installed while the capture looks for its device, and are removed once the
    // capture is gone.
    trv::dshow::setV4l2Calls(&calls);
    {
        LogCapture log;
        TextureCapture capture(s.engine.get());
        // The exception from open is caught, logged and answered with E_UNEXPECTED.
        EXPECT_EQ(capture.startGraph(), E_UNEXPECTED);
        EXPECT_NE(log.text().find("TextureCapture: Application encountered an unexpected error when trying to "
                                  "find capture device.\n"),
                  std::string::npos)
            << log.text();
        // The graph was not built, so no texture exists.
        EXPECT_EQ(capture.getTexture(0), nullptr);
    }
    trv::dshow::setV4l2Calls(nullptr);
}
