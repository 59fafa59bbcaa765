// The layer's COM and DirectShow: the class table, enumeration and monikers, media types, the
// filter graph with the test-pattern device and a test renderer (connection order, Stop
// contract, build/run/stop cycles), the AVI writer checked by ffprobe, the WAV source.
#include <dshow.h>
#include <stdio.h>
#include <stdlib.h>
#include <streams.h>
#include <errno.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trv/crt.h"
#include "support/scripted_v4l2.h"
#include "trv/dshowtest.h"

namespace {

// {3D0A6C11-5E7B-4C09-8F0E-2B6E1D5A7C11}
const GUID CLSID_TestRenderer = {0x3D0A6C11, 0x5E7B, 0x4C09, {0x8F, 0x0E, 0x2B, 0x6E, 0x1D, 0x5A, 0x7C, 0x11}};

struct SettingGuard {
    std::string name;
    SettingGuard(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~SettingGuard() { unsetenv(name.c_str()); }
};

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// A renderer that takes the subtypes it is told to and keeps what it was given.
class TestRenderer : public CBaseVideoRenderer {
public:
    TestRenderer(std::vector<GUID> accepted, HRESULT* phr)
        : CBaseVideoRenderer(CLSID_TestRenderer, "Test renderer", nullptr, phr), m_accepted(std::move(accepted)) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
        offered.push_back(type->subtype);
        for (const GUID& g : m_accepted)
            if (g == type->subtype) return S_OK;
        return E_FAIL;
    }
    HRESULT SetMediaType(const CMediaType* type) override {
        connected = *type;
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        inside = true;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        {
            std::lock_guard<std::mutex> lock(mutex);
            last.assign(p, p + sample->GetActualDataLength());
            REFERENCE_TIME s = 0, e = 0;
            sample->GetTime(&s, &e);
            starts.push_back(s);
        }
        if (renderMicroseconds) std::this_thread::sleep_for(std::chrono::microseconds(renderMicroseconds));
        ++samples;
        inside = false;
        return S_OK;
    }
    std::vector<GUID> offered;
    CMediaType connected;
    std::mutex mutex;
    std::vector<unsigned char> last;
    std::vector<REFERENCE_TIME> starts;
    std::atomic<int> samples{0};
    std::atomic<bool> inside{false};
    int renderMicroseconds = 0;

private:
    std::vector<GUID> m_accepted;
};

IBaseFilter* firstVideoDevice() {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                (void**)&devices)))
        return nullptr;
    IEnumMoniker* e = nullptr;
    IBaseFilter* filter = nullptr;
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0) == S_OK) {
        IMoniker* m = nullptr;
        if (e->Next(1, &m, nullptr) == S_OK) {
            m->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&filter);
            m->Release();
        }
        e->Release();
    }
    devices->Release();
    return filter;
}

// The test-pattern device feeding `renderer` through the preview pin, as a capture texture
// builds it.
struct CaptureGraph {
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IMediaControl* control = nullptr;
    IBaseFilter* device = nullptr;
    HRESULT build(TestRenderer* renderer) {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, (void**)&graph);
        if (FAILED(hr)) return hr;
        graph->QueryInterface(IID_IMediaControl, (void**)&control);
        if (FAILED(hr = graph->AddFilter(renderer, L"Texture Renderer"))) return hr;
        hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC, IID_ICaptureGraphBuilder2,
                              (void**)&builder);
        if (FAILED(hr) || FAILED(hr = builder->SetFiltergraph(graph))) return hr;
        device = firstVideoDevice();
        if (!device) return E_FAIL;
        if (FAILED(hr = graph->AddFilter(device, L"Video Capture"))) return hr;
        return builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device, nullptr, renderer);
    }
    ~CaptureGraph() {
        if (control) control->Stop();
        release(device);
        release(control);
        release(builder);
        release(graph);
    }
};

bool waitFor(const std::function<bool()>& done, int milliseconds = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---- COM -------------------------------------------------------------------------------------

TEST(Com, CoCreateInstanceAnswersFromTheClassTable) {
    const GUID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    IUnknown* outer = (IUnknown*)0x1;
    struct Case {
        const char* what;
        const GUID* classId;
        IUnknown* outer;
        const GUID* iid;
        HRESULT expected;
    } cases[] = {
        {"filter graph", &CLSID_FilterGraph, nullptr, &IID_IGraphBuilder, S_OK},
        {"graph's media control", &CLSID_FilterGraph, nullptr, &IID_IMediaControl, S_OK},
        {"capture graph builder", &CLSID_CaptureGraphBuilder2, nullptr, &IID_ICaptureGraphBuilder2, S_OK},
        {"device enumerator", &CLSID_SystemDeviceEnum, nullptr, &IID_ICreateDevEnum, S_OK},
        {"unknown class", &unknown, nullptr, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"outer object", &CLSID_FilterGraph, outer, &IID_IGraphBuilder, CLASS_E_NOAGGREGATION},
        {"interface it lacks", &CLSID_SystemDeviceEnum, nullptr, &IID_IGraphBuilder, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        IUnknown* object = (IUnknown*)0x2;
        EXPECT_EQ(CoCreateInstance(*c.classId, c.outer, CLSCTX_INPROC, *c.iid, (void**)&object), c.expected) << c.what;
        EXPECT_EQ(object != nullptr, c.expected == S_OK) << c.what;
        release(object);
    }
    trv::dshow::failClass(CLSID_CaptureGraphBuilder2, E_OUTOFMEMORY);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC, IID_ICaptureGraphBuilder2,
                               (void**)&object),
              E_OUTOFMEMORY);
    trv::dshow::clearClassFailures();
    EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC, IID_ICaptureGraphBuilder2,
                               (void**)&object),
              S_OK);
    release(object);
}

TEST(Com, BstrAndVariant) {
    BSTR s = SysAllocString(L"FriendlyName");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 12u);
    EXPECT_STREQ(s, L"FriendlyName");
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = s;
    EXPECT_EQ(VariantClear(&v), S_OK);  // frees the string (the leak check sees it)
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

// ---- enumeration -----------------------------------------------------------------------------

std::vector<std::string> names(REFCLSID category, DWORD flags, HRESULT* result) {
    std::vector<std::string> list;
    ICreateDevEnum* devices = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum, (void**)&devices),
              S_OK);
    IEnumMoniker* e = (IEnumMoniker*)0x1;
    *result = devices->CreateClassEnumerator(category, &e, flags);
    if (*result != S_OK) {
        EXPECT_EQ(e, nullptr);
    }
    if (e && *result == S_OK) {
        IMoniker* m = nullptr;
        while (e->Next(1, &m, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag), S_OK);
            VARIANT v;
            VariantInit(&v);
            EXPECT_EQ(bag->Read(L"FriendlyName", &v, nullptr), S_OK);
            EXPECT_EQ(v.vt, VT_BSTR);
            std::string n;
            for (BSTR c = v.bstrVal; *c; ++c) n.push_back((char)*c);
            list.push_back(n);
            VariantClear(&v);
            bag->Release();
            m->Release();
        }
        e->Release();
    }
    devices->Release();
    return list;
}

TEST(DeviceEnumeration, VideoInputDevicesFollowTheSetting) {
    struct Case {
        const char* setting;
        HRESULT result;
        std::vector<std::string> names;
    } cases[] = {
        {"none", S_FALSE, {}},
        {"testpattern", S_OK, {"Test Pattern"}},
        {"testpattern,none", S_OK, {"Test Pattern"}},
    };
    for (const Case& c : cases) {
        SettingGuard s("TRV_CAPTURE_DEVICES", c.setting);
        HRESULT hr;
        EXPECT_EQ(names(CLSID_VideoInputDeviceCategory, 0, &hr), c.names) << c.setting;
        EXPECT_EQ(hr, c.result) << c.setting;
    }
}

TEST(DeviceEnumeration, CompressorListsAndTheTestEntries) {
    HRESULT hr;
    EXPECT_EQ(names(CLSID_VideoCompressorCategory, CDEF_DEVMON_CMGR_DEVICE, &hr),
              std::vector<std::string>{"Uncompressed"});
    EXPECT_TRUE(names(CLSID_VideoCompressorCategory, CDEF_DEVMON_FILTER, &hr).empty());
    EXPECT_EQ(hr, S_FALSE);
    trv::dshow::addTestCompressor(CDEF_DEVMON_CMGR_DEVICE, "RGB24 only", trv::dshow::TEST_COMPRESSOR_RGB24_ONLY);
    trv::dshow::addTestCompressor(CDEF_DEVMON_FILTER, "Takes nothing", trv::dshow::TEST_COMPRESSOR_NOTHING);
    trv::dshow::addTestCompressor(CDEF_DEVMON_FILTER, "With dialog", trv::dshow::TEST_COMPRESSOR_DIALOG);
    EXPECT_EQ(names(CLSID_VideoCompressorCategory, CDEF_DEVMON_CMGR_DEVICE, &hr),
              (std::vector<std::string>{"Uncompressed", "RGB24 only"}));
    EXPECT_EQ(names(CLSID_VideoCompressorCategory, CDEF_DEVMON_FILTER, &hr),
              (std::vector<std::string>{"Takes nothing", "With dialog"}));
    EXPECT_TRUE(names(CLSID_VideoInputDeviceCategory, 0, &hr).empty() || hr == S_OK);

    // Skip and the dialog of the second filter-list entry.
    ICreateDevEnum* devices = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum, (void**)&devices),
              S_OK);
    IEnumMoniker* e = nullptr;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, &e, CDEF_DEVMON_FILTER), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    IMoniker* m = nullptr;
    ASSERT_EQ(e->Next(1, &m, nullptr), S_OK);
    IAMVfwCompressDialogs* dialogs = nullptr;
    ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IAMVfwCompressDialogs, (void**)&dialogs), S_OK);
    EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr), S_OK);
    EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_Config, nullptr), S_OK);
    EXPECT_EQ(trv::dshow::dialogCalls(), (std::vector<int>{4, 1}));
    dialogs->Release();
    m->Release();
    EXPECT_EQ(e->Next(1, &m, nullptr), S_FALSE);
    EXPECT_EQ(e->Skip(1), S_FALSE);
    e->Reset();
    ASSERT_EQ(e->Next(1, &m, nullptr), S_OK);
    EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IAMVfwCompressDialogs, (void**)&dialogs), E_NOINTERFACE);
    m->Release();
    e->Release();
    devices->Release();
    trv::dshow::clearTestCompressors();
}

// ---- media types -----------------------------------------------------------------------------

TEST(MediaType, CopiesAreDeepAndEqualityComparesTheFormat) {
    CMediaType a(&MEDIATYPE_Video);
    a.SetSubtype(&MEDIASUBTYPE_RGB24);
    a.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)a.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    vih->bmiHeader.biWidth = 320;
    CMediaType b(a);
    EXPECT_NE(a.Format(), b.Format());
    EXPECT_TRUE(a == b);
    ((VIDEOINFOHEADER*)b.Format())->bmiHeader.biWidth = 321;
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);
    b.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_TRUE(a != b);
    AM_MEDIA_TYPE* c = CreateMediaType(&a);
    EXPECT_TRUE(CMediaType(*c) == a);
    DeleteMediaType(c);
}

// ---- the capture graph -----------------------------------------------------------------------

TEST(TestPattern, PictureCarriesItsCounter) {
    for (unsigned n : {1u, 2u, 77u, 0x80000001u}) {
        std::vector<unsigned char> p = trv::dshow::testPatternPicture(n, 320, 240);
        EXPECT_EQ(trv::dshow::testPatternCounter(p.data(), 320, 240, 320 * 3), n);
    }
}

struct ConnectCase {
    const char* what;
    std::vector<GUID> accepted;
    HRESULT result;
    size_t offers;
    GUID subtype;
};

TEST(CaptureGraph, OffersTheDeviceTypesInOrder) {
    SettingGuard s("TRV_CAPTURE_DEVICES", "testpattern");
    ConnectCase cases[] = {
        {"RGB24 first", {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUYV}, S_OK, 1, MEDIASUBTYPE_RGB24},
        {"then RGB32", {MEDIASUBTYPE_RGB32}, S_OK, 2, MEDIASUBTYPE_RGB32},
        {"then YUYV", {MEDIASUBTYPE_YUYV}, S_OK, 3, MEDIASUBTYPE_YUYV},
        {"nothing taken", {}, VFW_E_NO_ACCEPTABLE_TYPES, 3, GUID_NULL},
    };
    for (const ConnectCase& c : cases) {
        HRESULT hr = S_OK;
        TestRenderer* r = new TestRenderer(c.accepted, &hr);
        r->AddRef();
        {
            CaptureGraph g;
            EXPECT_EQ(g.build(r), c.result) << c.what;
            EXPECT_EQ(r->offered.size(), c.offers) << c.what;
            EXPECT_EQ(r->connected.subtype, c.subtype) << c.what;
            if (c.subtype == MEDIASUBTYPE_RGB24) {
                const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)r->connected.Format();
                EXPECT_EQ(vih->bmiHeader.biWidth, 320);
                EXPECT_EQ(vih->bmiHeader.biHeight, 240);  // bottom-up
                EXPECT_EQ(vih->AvgTimePerFrame, 333333);
            }
        }
        r->Release();
    }
}

TEST(CaptureGraph, DeliversThePatternAndStopsForGood) {
    SettingGuard s("TRV_CAPTURE_DEVICES", "testpattern");
    SettingGuard p("TRV_TEST_PATTERN", "64x48@200");
    HRESULT hr = S_OK;
    TestRenderer* r = new TestRenderer({MEDIASUBTYPE_RGB24}, &hr);
    r->AddRef();
    r->renderMicroseconds = 3000;
    {
        CaptureGraph g;
        ASSERT_EQ(g.build(r), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_EQ(trv::dshow::streamingThreads(), 1);
        ASSERT_TRUE(waitFor([&] { return r->samples >= 5; }));
        // Stop while a sample is being drawn: it returns after that sample.
        ASSERT_TRUE(waitFor([&] { return r->inside.load(); }));
        EXPECT_EQ(g.control->Stop(), S_OK);
        // Stop returned: nothing is rendering and nothing more arrives.
        EXPECT_FALSE(r->inside);
        EXPECT_EQ(trv::dshow::streamingThreads(), 0);
        int after = r->samples;
        EXPECT_GE(after, 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(r->samples, after);
        // The last sample is the bottom-up picture of its counter, the times follow the rate.
        std::lock_guard<std::mutex> lock(r->mutex);
        std::vector<unsigned char> up(r->last.size());
        const size_t pitch = 64 * 3;
        ASSERT_EQ(r->last.size(), pitch * 48);
        for (int y = 0; y < 48; ++y) memcpy(&up[y * pitch], &r->last[(47 - y) * pitch], pitch);
        unsigned n = trv::dshow::testPatternCounter(up.data(), 64, 48, pitch);
        EXPECT_EQ((int)n, after);
        EXPECT_EQ(up, trv::dshow::testPatternPicture(n, 64, 48));
        for (size_t i = 0; i < r->starts.size(); ++i) EXPECT_EQ(r->starts[i], (REFERENCE_TIME)i * 50000);
    }
    r->Release();
}

TEST(CaptureGraph, CyclesOfBuildRunStopDestroyLeaveNothing) {
    SettingGuard s("TRV_CAPTURE_DEVICES", "testpattern");
    SettingGuard p("TRV_TEST_PATTERN", "32x32@1000");
    long blocks = trv::liveBlocks();
    for (int i = 0; i < 100; ++i) {
        HRESULT hr = S_OK;
        TestRenderer* r = new TestRenderer({MEDIASUBTYPE_RGB24}, &hr);
        r->AddRef();
        {
            CaptureGraph g;
            ASSERT_EQ(g.build(r), S_OK);
            ASSERT_EQ(g.control->Run(), S_OK);
            if (i % 10 == 0) waitFor([&] { return r->samples >= 1; });
        }
        EXPECT_EQ(trv::dshow::streamingThreads(), 0);
        r->Release();
    }
    EXPECT_EQ(trv::liveBlocks(), blocks);
}

// ---- recording -------------------------------------------------------------------------------

// A push source driven by the test (as the frame grabber's filter is): frames of a fixed
// colour per index, delivered on the calling thread.
class FrameSource : public CBaseFilter {
public:
    class Pin : public CBaseOutputPin {
    public:
        Pin(FrameSource* f, CCritSec* lock, HRESULT* phr) : CBaseOutputPin("Frame pin", f, lock, phr, L"Out"), m_f(f) {}
        HRESULT CheckMediaType(const CMediaType* type) override { return *type == m_f->type ? S_OK : S_FALSE; }
        HRESULT GetMediaType(int i, CMediaType* type) override {
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            *type = m_f->type;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            ALLOCATOR_PROPERTIES want = *p, got;
            want.cBuffers = 1;
            want.cbBuffer = (long)m_f->type.lSampleSize;
            return a->SetProperties(&want, &got);
        }
        HRESULT send(long long index, REFERENCE_TIME frame) {
            IMediaSample* s = nullptr;
            HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            BYTE* p = nullptr;
            s->GetPointer(&p);
            memset(p, (int)(index * 37 + 1), (size_t)s->GetSize());
            REFERENCE_TIME a = index * frame, b = a + frame;
            s->SetTime(&a, &b);
            s->SetSyncPoint(TRUE);
            hr = Deliver(s);
            s->Release();
            return hr;
        }
        FrameSource* m_f;
    };
    FrameSource(const GUID& subtype, int w, int h, REFERENCE_TIME frame)
        : CBaseFilter("Frame source", nullptr, &m_lock, CLSID_TestRenderer) {
        type = CMediaType(&MEDIATYPE_Video);
        type.SetSubtype(&subtype);
        type.SetFormatType(&FORMAT_VideoInfo);
        VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
        int bits = subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
        vih->AvgTimePerFrame = frame;
        vih->bmiHeader.biSize = 40;
        vih->bmiHeader.biWidth = w;
        vih->bmiHeader.biHeight = h;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = (WORD)bits;
        vih->bmiHeader.biSizeImage = (DWORD)(((w * bits / 8 + 3) & ~3) * h);
        type.SetSampleSize(vih->bmiHeader.biSizeImage);
        HRESULT hr = S_OK;
        pin = new Pin(this, &m_lock, &hr);
    }
    ~FrameSource() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }
    CMediaType type;
    Pin* pin;

private:
    CCritSec m_lock;
};

bool haveTool(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::string tempPath(const char* name) {
    return std::string(testing::TempDir()) + "/dshow_" + std::to_string(getpid()) + "_" + name;
}

void writeWav(const std::string& path, int rate, int channels, int frames) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    uint32_t data = (uint32_t)(frames * channels * 2);
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16((uint16_t)channels);
    u32((uint32_t)rate);
    u32((uint32_t)(rate * channels * 2));
    u16((uint16_t)(channels * 2));
    u16(16);
    fwrite("data", 1, 4, f);
    u32(data);
    for (uint32_t i = 0; i < data / 2; ++i) u16((uint16_t)(i * 100));
    fclose(f);
}

struct Recording {
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IMediaControl* control = nullptr;
    IBaseFilter* mux = nullptr;
    IBaseFilter* compressor = nullptr;
    FrameSource* source = nullptr;
    HRESULT build(const std::string& file, FrameSource* src, const std::string& wav) {
        source = src;
        source->AddRef();
        HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC, IID_ICaptureGraphBuilder2,
                                      (void**)&builder);
        if (FAILED(hr)) return hr;
        std::wstring name(file.begin(), file.end());
        if (FAILED(hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, name.c_str(), &mux, nullptr))) return hr;
        if (FAILED(hr = builder->GetFiltergraph(&graph))) return hr;
        ICreateDevEnum* devices = nullptr;
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum, (void**)&devices);
        IEnumMoniker* e = nullptr;
        devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, &e, CDEF_DEVMON_CMGR_DEVICE);
        IMoniker* m = nullptr;
        e->Next(1, &m, nullptr);
        m->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&compressor);
        m->Release();
        e->Release();
        devices->Release();
        graph->AddFilter(compressor, nullptr);
        graph->AddFilter(source, nullptr);
        if (FAILED(hr = builder->RenderStream(nullptr, nullptr, source, compressor, mux))) return hr;
        if (!wav.empty()) {
            std::wstring w(wav.begin(), wav.end());
            IBaseFilter* audio = nullptr;
            if (FAILED(hr = graph->AddSourceFilter(w.c_str(), nullptr, &audio))) return hr;
            hr = builder->RenderStream(nullptr, nullptr, audio, nullptr, mux);
            audio->Release();
            if (FAILED(hr)) return hr;
        }
        graph->QueryInterface(IID_IMediaControl, (void**)&control);
        return control->Run();
    }
    ~Recording() {
        if (control) control->Stop();
        release(control);
        release(compressor);
        release(mux);
        release(graph);
        release(builder);
        release(source);
    }
};

std::string probe(const std::string& file, const char* stream, const char* entries) {
    return run("ffprobe -v error -count_frames -select_streams " + std::string(stream) + " -show_entries stream=" +
               entries + " -of default=noprint_wrappers=1 '" + file + "' 2>&1");
}

TEST(AviWriter, FfprobeReadsTheRecordings) {
    if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed: the AVI files are not checked";
    struct Case {
        const char* what;
        GUID subtype;
        REFERENCE_TIME frame;
        std::vector<long long> indices;
        const char* rate;
        int frames;
        bool audio;
    } cases[] = {
        {"25 fps RGB24", MEDIASUBTYPE_RGB24, 400000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "25/1", 10, false},
        {"30 fps RGB32", MEDIASUBTYPE_RGB32, 333333, {0, 1, 2, 3, 4, 5, 6}, "10000000/333333", 7, false},
        {"a gap is filled", MEDIASUBTYPE_RGB24, 400000, {0, 1, 2, 5}, "25/1", 6, false},
        {"a late sample is dropped", MEDIASUBTYPE_RGB24, 400000, {0, 1, 2, 2, 1, 3}, "25/1", 4, false},
        {"with sound", MEDIASUBTYPE_RGB24, 400000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "25/1", 10, true},
    };
    std::string wav = tempPath("sound.wav");
    writeWav(wav, 22050, 2, 22050);
    for (const Case& c : cases) {
        std::string file = tempPath("rec.avi");
        {
            FrameSource* src = new FrameSource(c.subtype, 33, 17, c.frame);
            Recording r;
            ASSERT_EQ(r.build(file, src, c.audio ? wav : ""), S_OK) << c.what;
            for (long long i : c.indices) EXPECT_EQ(src->pin->send(i, c.frame), S_OK) << c.what;
            // The sound's streaming thread ends once it has delivered the whole file.
            for (int waited = 0; c.audio && trv::dshow::streamingThreads() > 0 && waited < 10000; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string v = probe(file, "v:0", "codec_name,width,height,r_frame_rate,duration,nb_read_frames");
        char duration[32];
        snprintf(duration, sizeof(duration), "%.6f", c.frames * (double)c.frame / 1e7);
        EXPECT_EQ(v, "codec_name=rawvideo\nwidth=33\nheight=17\nr_frame_rate=" + std::string(c.rate) +
                         "\nduration=" + duration + "\nnb_read_frames=" + std::to_string(c.frames) + "\n")
            << c.what;
        if (c.audio) {
            // The length in sample frames: one second of the file's rate.
            std::string a = probe(file, "a:0", "codec_name,sample_rate,channels,nb_frames");
            EXPECT_EQ(a, "codec_name=pcm_s16le\nsample_rate=22050\nchannels=2\nnb_frames=22050\n") << c.what;
        }
        // Frames 3 and 4 of the gap repeat frame 2.
        if (c.frames == 6) {
            std::string sums = run("ffmpeg -v error -i '" + file + "' -f framemd5 - 2>&1 | grep -v '^#'");
            std::vector<std::string> md5;
            size_t pos = 0;
            while ((pos = sums.find('\n')) != std::string::npos) {
                std::string line = sums.substr(0, pos);
                sums.erase(0, pos + 1);
                md5.push_back(line.substr(line.rfind(',') + 1));
            }
            ASSERT_EQ(md5.size(), 6u);
            EXPECT_EQ(md5[3], md5[2]);
            EXPECT_EQ(md5[4], md5[2]);
            EXPECT_NE(md5[5], md5[2]);
        }
        if (!HasFailure()) unlink(file.c_str());
    }
    unlink(wav.c_str());
}

TEST(AviWriter, CyclesOfRecordingLeaveNothing) {
    std::string file = tempPath("cycle.avi");
    std::string wav = tempPath("cycle.wav");
    writeWav(wav, 8000, 1, 800);
    long blocks = trv::liveBlocks();
    for (int i = 0; i < 100; ++i) {
        FrameSource* src = new FrameSource(MEDIASUBTYPE_RGB32, 16, 16, 400000);
        Recording r;
        ASSERT_EQ(r.build(file, src, i % 2 ? wav : ""), S_OK);
        src->pin->send(0, 400000);
        src->pin->send(1, 400000);
    }
    EXPECT_EQ(trv::dshow::streamingThreads(), 0);
    EXPECT_EQ(trv::liveBlocks(), blocks);
    unlink(file.c_str());
    unlink(wav.c_str());
}

TEST(AviWriter, GoesOnInOpenDmlListsPastTheRiffLimit) {
    if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed: the AVI file is not checked";
    std::string wav = tempPath("odml.wav");
    writeWav(wav, 8000, 1, 8000);
    for (bool audio : {false, true}) {
        trv::dshow::setAviRiffLimit(20000);
        std::string file = tempPath("odml.avi");
        {
            FrameSource* src = new FrameSource(MEDIASUBTYPE_RGB24, 32, 32, 400000);  // 3,072 bytes a frame
            Recording r;
            ASSERT_EQ(r.build(file, src, audio ? wav : ""), S_OK);
            // The sound's streaming thread ends once it has delivered the whole file.
            for (int waited = 0; audio && trv::dshow::streamingThreads() > 0 && waited < 10000; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int i = 0; i < 25; ++i) src->pin->send(i, 400000);
        }
        trv::dshow::setAviRiffLimit(0);
        std::string avix = run("grep -c -a -o AVIX '" + file + "'");
        EXPECT_GE(atoi(avix.c_str()), 1) << "audio " << audio;
        EXPECT_EQ(probe(file, "v:0", "nb_read_frames,duration"), "duration=1.000000\nnb_read_frames=25\n")
            << "audio " << audio;
        if (audio) {
            // Every byte of the sound arrives, across the lists.
            std::string sizes = run("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" +
                                    file + "'");
            long bytes = 0;
            for (size_t pos = 0; pos < sizes.size();) {
                bytes += atol(sizes.c_str() + pos);
                size_t next = sizes.find('\n', pos);
                pos = next == std::string::npos ? sizes.size() : next + 1;
            }
            EXPECT_EQ(bytes, 16000);
        }
        if (!HasFailure()) unlink(file.c_str());
    }
    unlink(wav.c_str());
}

// ---- the WAV source --------------------------------------------------------------------------

std::string g_reports;
int collect(int, const char*, int, const char* text) {
    g_reports += text;
    return 0;
}

TEST(WavSource, RefusesWhatIsNotRiffWavePcm) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"text", "hello, this is no sound", "not a RIFF WAVE file"},
        {"chunk past the end", std::string("RIFF\x40\0\0\0WAVEfmt \x40\0\0\0", 20), "runs past the end"},
        {"no data", std::string("RIFF\x1c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0", 36),
         "no \"data\" chunk"},
        {"not PCM", std::string("RIFF\x1c\0\0\0WAVEfmt \x10\0\0\0\x55\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0", 36),
         "not PCM"},
    };
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, (void**)&graph), S_OK);
    trv::ReportSink old = trv::setReportSink(collect);
    for (const Case& c : cases) {
        std::string file = tempPath("bad.wav");
        FILE* f = fopen(file.c_str(), "wb");
        fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        fclose(f);
        g_reports.clear();
        std::wstring w(file.begin(), file.end());
        IBaseFilter* source = (IBaseFilter*)0x1;
        EXPECT_EQ(graph->AddSourceFilter(w.c_str(), nullptr, &source), VFW_E_UNKNOWN_FILE_TYPE) << c.what;
        EXPECT_EQ(source, nullptr);
        EXPECT_NE(g_reports.find(file), std::string::npos) << c.what << ": " << g_reports;
        EXPECT_NE(g_reports.find(c.message), std::string::npos) << c.what << ": " << g_reports;
        unlink(file.c_str());
    }
    trv::setReportSink(old);
    graph->Release();
}

// ---- V4L2 (a scripted device) ---------------------------------------------------------------

class ScriptedV4l2 : public ::testing::Test {
protected:
    ScriptedCamera camera;
    ScriptedV4l2Device device{camera};
};

TEST_F(ScriptedV4l2, Bgr24TopDownWithTheDeviceStride) {
    HRESULT hr;
    EXPECT_EQ(names(CLSID_VideoInputDeviceCategory, 0, &hr), std::vector<std::string>{"Scripted camera"});
    TestRenderer* r = new TestRenderer({MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUYV}, &hr);
    r->AddRef();
    {
        CaptureGraph g;
        ASSERT_EQ(g.build(r), S_OK);
        EXPECT_EQ(camera.formatsAsked.at(0), (uint32_t)V4L2_PIX_FMT_BGR24);
        EXPECT_EQ(r->connected.subtype, MEDIASUBTYPE_RGB24);
        const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)r->connected.Format();
        EXPECT_EQ(vih->bmiHeader.biWidth, 64);
        EXPECT_EQ(vih->bmiHeader.biHeight, -48);  // top-down
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(waitFor([&] { return r->samples >= 3; }));
        g.control->Stop();
        // The same picture as the pattern device gives, here top-down with the rows packed.
        std::lock_guard<std::mutex> lock(r->mutex);
        unsigned n = trv::dshow::testPatternCounter(r->last.data(), 64, 48, 64 * 3);
        EXPECT_EQ(r->last, trv::dshow::testPatternPicture(n, 64, 48));
        EXPECT_EQ(r->starts.at(1), 333330);
    }
    r->Release();
}

TEST_F(ScriptedV4l2, HostileAnswers) {
    struct Case {
        const char* what;
        ScriptedCamera::Fault fault;
        int after;
        bool aborts;
        int samples;
    } cases[] = {
        {"bytesused beyond the buffer", ScriptedCamera::OVERSIZE, 0, false, 0},
        {"a DQBUF error", ScriptedCamera::DQBUF_ERROR, 3, true, 3},
        {"the device goes away", ScriptedCamera::GONE, 2, true, 2},
    };
    for (const Case& c : cases) {
        camera.fault = c.fault;
        camera.faultAfter = c.after;
        camera.taken = 0;
        HRESULT hr;
        TestRenderer* r = new TestRenderer({MEDIASUBTYPE_RGB24}, &hr);
        r->AddRef();
        {
            CaptureGraph g;
            ASSERT_EQ(g.build(r), S_OK) << c.what;
            IMediaEvent* events = nullptr;
            g.graph->QueryInterface(IID_IMediaEvent, (void**)&events);
            ASSERT_EQ(g.control->Run(), S_OK) << c.what;
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            HRESULT got = events->GetEvent(&code, &p1, &p2, c.aborts ? 5000 : 100);
            if (c.aborts) {
                EXPECT_EQ(got, S_OK) << c.what;
                EXPECT_EQ(code, EC_ERRORABORT) << c.what;
                EXPECT_TRUE(waitFor([] { return trv::dshow::streamingThreads() == 0; })) << c.what;
            } else {
                EXPECT_EQ(got, E_ABORT) << c.what;
                EXPECT_EQ(trv::dshow::streamingThreads(), 1) << c.what;
            }
            EXPECT_EQ(r->samples, c.samples) << c.what;
            events->Release();
        }
        EXPECT_EQ(trv::dshow::streamingThreads(), 0) << c.what;
        r->Release();
    }
}

TEST_F(ScriptedV4l2, SizesOutOfRangeMakeNoDevice) {
    for (unsigned w : {0u, 100000u}) {
        camera.reportedWidth = w;
        EXPECT_EQ(firstVideoDevice(), nullptr) << w;
    }
}

TEST(V4l2, RealCaptureDeviceDelivers) {
    SettingGuard s("TRV_CAPTURE_DEVICES", "v4l2");
    HRESULT hr;
    std::vector<std::string> devices = names(CLSID_VideoInputDeviceCategory, 0, &hr);
    if (devices.empty()) GTEST_SKIP() << "no V4L2 capture device on this machine: skipped";
    TestRenderer* r = new TestRenderer({MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUYV}, &hr);
    r->AddRef();
    {
        CaptureGraph g;
        ASSERT_EQ(g.build(r), S_OK) << devices[0];
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_TRUE(waitFor([&] { return r->samples >= 2; }, 10000)) << devices[0];
    }
    r->Release();
}

}  // namespace
