// COM object creation over the layer's class table, task memory, BSTR and VARIANT; the system
// device enumerator with its monikers and property bags; what the DirectShow pieces share.
#include <crtdbg.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <trv/dshowtest.h>
#include <trv/settings.h>

#include <chrono>
#include <map>
#include <mutex>

#include "dshow/dshowint.h"

// Interface identifiers defined once here for the layer. The monikers, their enumerator and the
// property bags below answer to IID_IMoniker, IID_IEnumMoniker and IID_IPropertyBag.
const GUID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

namespace trv {
namespace dshow {

namespace {

// One row of CoCreateInstance's table: the class identifier it matches and the factory that builds
// the object and queries it for the requested interface.
struct ClassEntry {
    const GUID* classId;
    HRESULT (*create)(REFIID iid, void** object);
};
// The classes CoCreateInstance makes.
const ClassEntry CLASSES[] = {
    {&CLSID_FilterGraph, createFilterGraph},
    {&CLSID_CaptureGraphBuilder2, createCaptureGraphBuilder},
    {&CLSID_SystemDeviceEnum, createDeviceEnum},
};

// Orders GUIDs by their raw bytes so they can key a std::map. The order means nothing beyond being
// strict and consistent.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return memcmp(&a, &b, sizeof(GUID)) < 0; }
};
// Guards the test hooks below: class failures, test compressors and dialog calls. CoCreateInstance
// and compressors() take it too.
std::mutex g_hookMutex;
// Classes made to fail. CoCreateInstance returns the stored HRESULT for such a class instead of
// building it.
std::map<GUID, HRESULT, GuidLess> g_classFailures;
// A compressor a test added: the device-list flags it belongs to, its friendly name, and the
// behaviour it maps to in compressors().
struct TestCompressor {
    DWORD list;
    std::string name;
    TestCompressorKind kind;
};
std::vector<TestCompressor> g_testCompressors;
// Live streaming threads. It is raised before a PushPin thread starts and lowered as the thread
// ends. It is atomic because pins on different threads change it.
std::atomic<int> g_threads{0};

}  // namespace

std::vector<int> g_dialogCalls;  // guarded by g_hookMutex (see dialogCallRecorded)
// Called from Compressor::ShowDialog. Each dialog number is appended in call order, so a test can
// check which dialogs were asked for.
void dialogCallRecorded(int dialog) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_dialogCalls.push_back(dialog);
}

// Records `result` as CoCreateInstance's answer for `classId`. A second call for the same class
// replaces the first. GUID_NULL instead forgets every recorded failure, which is how
// clearClassFailures works.
void failClass(REFCLSID classId, HRESULT result) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    if (classId == GUID_NULL) {
        g_classFailures.clear();
        return;
    }
    g_classFailures[classId] = result;
}

void clearClassFailures() { failClass(GUID_NULL, S_OK); }

void addTestCompressor(DWORD list, const char* name, TestCompressorKind kind) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // A null name is stored as an empty string, so std::string is never built from null.
    g_testCompressors.push_back({list, name ? name : "", kind});
}

// Also empties the recorded dialog calls, so one reset serves both hooks.
void clearTestCompressors() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_testCompressors.clear();
    g_dialogCalls.clear();
}

std::vector<int> dialogCalls() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Returns a copy taken under the lock, so the caller reads it while compressors keep
    // recording.
    return g_dialogCalls;
}

int streamingThreads() { return g_threads; }
void threadStarted() { ++g_threads; }
void threadEnded() { --g_threads; }

// Keeps characters below 0x80 and turns every other one into '?', so the result is pure ASCII.
// Null gives an empty string; for example, L"Caméra" gives "Cam?ra".
std::string narrow(const wchar_t* text) {
    std::string s;
    for (const wchar_t* c = text ? text : L""; *c; ++c) s.push_back(*c < 0x80 ? (char)*c : '?');
    return s;
}

// Widens byte by byte, each unsigned byte becoming the wide code unit of the same value, with no
// UTF-8 decoding: a two-byte UTF-8 sequence yields two wide characters. Null gives an empty
// string.
std::wstring wide(const char* text) {
    std::wstring w;
    for (const char* c = text ? text : ""; *c; ++c) w.push_back((wchar_t)(unsigned char)*c);
    return w;
}

void report(const char* format, ...) {
    // vsnprintf cuts an over-long message to 1023 characters plus the terminator rather than
    // overflowing.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    _CrtDbgReport(_CRT_WARN, nullptr, 0, nullptr, "DirectShow: %s\n", text);
}

CMediaType videoType(const GUID& subtype, int width, int height, REFERENCE_TIME frameTime) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    // Only RGB32 and RGB24 get their own depth. Every other subtype is treated as 16-bit YUYV.
    int bits = subtype == MEDIASUBTYPE_RGB32 ? 32 : (subtype == MEDIASUBTYPE_RGB24 ? 24 : 16);
    // A negative height marks a top-down bitmap, but the buffer size needs the row count, so the
    // magnitude is used.
    unsigned absHeight = (unsigned)(height < 0 ? -height : height);
    // Rows are padded to a multiple of four bytes. Example: width 641 at 24 bits is 1923 bytes,
    // plus 3 is 1926, masked to 1924. With height -480 the image is 1924 * 480 = 923520 bytes.
    unsigned pitch = ((unsigned)width * (unsigned)bits / 8 + 3) & ~3u;
    // If AllocFormatBuffer returns null, the header stays unset but the sample size below is still
    // set.
    if (vih) {
        vih->AvgTimePerFrame = frameTime;
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = width;
        vih->bmiHeader.biHeight = height;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = (WORD)bits;
        vih->bmiHeader.biCompression = bits == 16 ? MAKEFOURCC('Y', 'U', 'Y', 'V') : BI_RGB;
        vih->bmiHeader.biSizeImage = pitch * absHeight;
    }
    mt.SetSampleSize(pitch * absHeight);
    mt.SetTemporalCompression(FALSE);
    return mt;
}

const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE& type) {
    // Rejects other format types and a short or missing format block, so callers can read the
    // header without checking cbFormat themselves.
    if (type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER) || !type.pbFormat)
        return nullptr;
    return (const VIDEOINFOHEADER*)type.pbFormat;
}

// ---- PushPin -------------------------------------------------------------------------------

PushPin::PushPin(const TCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
                 const GUID& category)
    : CBaseOutputPin(objectName, filter, lock, phr, pinName), m_category(category) {}

PushPin::~PushPin() {
    // The filter stops its pins before it deletes them; this is the last guard.
    m_stop = true;
    m_wake.notify_all();
    // Joining rather than detaching keeps run() from touching a deleted pin.
    if (m_thread.joinable()) m_thread.join();
}

HRESULT PushPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    // Exposes the pin's category to the capture graph builder, which picks capture or preview pins
    // through this interface.
    if (iid == IID_IPinCategoryInternal) return GetInterface(static_cast<IPinCategoryInternal*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP PushPin::GetCategory(GUID* category) {
    if (!category) return E_POINTER;
    *category = m_category;
    return S_OK;
}

// The base Active commits the allocator first; if that fails, no thread starts. A pin whose thread
// is still joinable is already streaming, so a repeated Active starts no second thread.
HRESULT PushPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (m_thread.joinable()) return S_OK;
    m_stop = false;
    streamStarting();
    // Counted before the thread exists, so streamingThreads never misses a running thread.
    threadStarted();
    m_thread = std::thread([this] { run(); });
    return S_OK;
}

HRESULT PushPin::Inactive() {
    {
        // m_stop is set under the mutex that waitOrStop waits with. A thread there either sees it
        // before waiting or is woken by the notify below, so the wakeup cannot fall between its
        // check and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Decommit wakes a thread waiting for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    // Joining before the base Inactive could wait forever on a thread blocked for a buffer.
    if (m_thread.joinable()) m_thread.join();
    // Runs only after the thread has ended, so a subclass may free what produce() used.
    streamStopped();
    return hr;
}

bool PushPin::waitOrStop(long long microseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for with a predicate returns the predicate's value: true when m_stop is set (at once if
    // it already was), false when the time runs out.
    return m_wake.wait_for(lock, std::chrono::microseconds(microseconds), [this] { return m_stop.load(); });
}

void PushPin::run() {
    for (;;) {
        if (m_stop) break;
        HRESULT hr = produce();
        // Once a stop was asked, whatever produce() returned is dropped, so stopping sends neither
        // end of stream nor an error event.
        if (m_stop) break;
        if (hr == S_OK) continue;
        // Any other code, success codes other than S_OK included, is posted as EC_ERRORABORT with
        // the code as first parameter.
        if (hr == S_FALSE) {
            DeliverEndOfStream();
        } else {
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        }
        break;
    }
    // Reached on every exit, since each path leaves the loop by break.
    threadEnded();
}

// ---- monikers and the device enumerator ---------------------------------------------------

namespace {

// The property bag of one device moniker, holding only its friendly name. It starts with no
// references, so its creator takes the first.
class PropertyBag final : public IPropertyBag {
public:
    explicit PropertyBag(const std::string& name) : m_name(wide(name.c_str())) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPropertyBag) return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_ref; }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --m_ref;
        if (n == 0) delete this;
        return (ULONG)n;
    }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        if (!name || !value) return E_POINTER;
        // Only "FriendlyName" exists; any other property gives E_INVALIDARG.
        if (wcscmp(name, L"FriendlyName") != 0) return E_INVALIDARG;
        // The caller's VARIANT is cleared first, so it must arrive initialized; a string or
        // interface it held is released.
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(m_name.c_str());
        // On allocation failure the VARIANT is left as VT_BSTR with a null string.
        return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }

private:
    std::wstring m_name;
    std::atomic<long> m_ref{0};
};

// A moniker for one device entry. Each bind builds a new filter through the entry's factory rather
// than sharing one.
class DeviceMoniker final : public IMoniker {
public:
    explicit DeviceMoniker(DeviceEntry entry) : m_entry(std::move(entry)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMoniker) return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_ref; }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --m_ref;
        if (n == 0) delete this;
        return (ULONG)n;
    }
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // make() gives us one reference and the query adds the caller's. The Release drops ours,
        // so after a failed query nothing of the filter is kept.
        IBaseFilter* filter = m_entry.make();
        if (!filter) return E_FAIL;
        HRESULT hr = filter->QueryInterface(iid, object);
        filter->Release();
        return hr;
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IPropertyBag) return E_NOINTERFACE;
        // A new bag per call; GetInterface takes its first reference for the caller.
        PropertyBag* bag = new PropertyBag(m_entry.name);
        return GetInterface(bag, object);
    }

private:
    DeviceEntry m_entry;
    std::atomic<long> m_ref{0};
};

// Reads the setting as a comma-separated list of "v4l2", "testpattern" and "none", using "v4l2"
// when unset. Devices come in the order listed, and a kind named twice is listed twice.
std::vector<DeviceEntry> videoInputDevices() {
    std::vector<DeviceEntry> list;
    const char* value = trv::setting("CAPTURE_DEVICES");
    std::string devices = value ? value : "v4l2";
    size_t pos = 0;
    // `<=` lets the item after the last comma be read too, and pos = size + 1 ends the loop.
    // Example: "testpattern,,v4l2" gives "testpattern", "" and "v4l2", the empty one skipped.
    while (pos <= devices.size()) {
        size_t comma = devices.find(',', pos);
        if (comma == std::string::npos) comma = devices.size();
        std::string item = devices.substr(pos, comma - pos);
        pos = comma + 1;
        if (item == "v4l2") {
            for (DeviceEntry& e : v4l2Devices()) list.push_back(e);
        } else if (item == "testpattern") {
            list.push_back({"Test Pattern", [] { return createTestPatternDevice(); }});
        } else if (item != "none" && !item.empty()) {
            report("TRV_CAPTURE_DEVICES: unknown device kind \"%s\" ignored", item.c_str());
        }
    }
    return list;
}

std::vector<DeviceEntry> compressors(DWORD flags) {
    std::vector<DeviceEntry> list;
    // Flags 0 asks for both lists. CDEF_DEVMON_CMGR_DEVICE selects the compressor-manager list and
    // CDEF_DEVMON_FILTER the filter list.
    bool manager = flags == 0 || (flags & CDEF_DEVMON_CMGR_DEVICE);
    bool filters = flags == 0 || (flags & CDEF_DEVMON_FILTER);
    // "Uncompressed" belongs to the manager list only. With CDEF_DEVMON_FILTER alone, just the
    // test entries added without the manager bit come back.
    if (manager) list.push_back({"Uncompressed", [] { return createCompressor(COMPRESSOR_UNCOMPRESSED); }});
    std::lock_guard<std::mutex> lock(g_hookMutex);
    for (const TestCompressor& t : g_testCompressors) {
        // An entry whose flags include the manager bit appears only with the manager list; any
        // other entry appears only with the filter list.
        if (!((t.list & CDEF_DEVMON_CMGR_DEVICE) ? manager : filters)) continue;
        // Every kind other than RGB24-only and nothing becomes the dialog compressor.
        CompressorKind kind = t.kind == TEST_COMPRESSOR_RGB24_ONLY ? COMPRESSOR_RGB24_ONLY
                              : t.kind == TEST_COMPRESSOR_NOTHING  ? COMPRESSOR_NOTHING
                                                                   : COMPRESSOR_DIALOG;
        // kind is captured by value, so the entry stays valid after the lock is released and the
        // test list cleared.
        list.push_back({t.name, [kind] { return createCompressor(kind); }});
    }
    return list;
}

class DeviceEnum final : public ICreateDevEnum {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ICreateDevEnum) return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_ref; }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --m_ref;
        if (n == 0) delete this;
        return (ULONG)n;
    }
    STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) override {
        if (!enumerator) return E_POINTER;
        *enumerator = nullptr;
        std::vector<DeviceEntry> entries;
        if (category == CLSID_VideoInputDeviceCategory) {
            entries = videoInputDevices();
        } else if (category == CLSID_VideoCompressorCategory) {
            entries = compressors(flags);
        }
        // An unknown category or an empty one gives S_FALSE with a null enumerator, so callers
        // must check for S_FALSE, not only FAILED.
        if (entries.empty()) return S_FALSE;
        std::vector<IMoniker*> monikers;
        for (DeviceEntry& e : entries) {
            // Each moniker starts at zero references. This AddRef is held only until the list
            // takes its own.
            IMoniker* m = new DeviceMoniker(e);
            m->AddRef();
            monikers.push_back(m);
        }
        auto* list = new ListEnum<IEnumMoniker, IMoniker>(monikers, IID_IEnumMoniker);
        // The list's constructor added its references, so dropping these leaves the list the only
        // owner.
        for (IMoniker* m : monikers) m->Release();
        list->AddRef();
        *enumerator = list;
        return S_OK;
    }

private:
    std::atomic<long> m_ref{0};
};

}  // namespace

// The temporary reference keeps the object alive through QueryInterface. On failure the Release
// deletes it; on success the caller holds the only reference.
HRESULT createDeviceEnum(REFIID iid, void** object) {
    DeviceEnum* e = new DeviceEnum();
    e->AddRef();
    HRESULT hr = e->QueryInterface(iid, object);
    e->Release();
    return hr;
}

}  // namespace dshow
}  // namespace trv

// ---- COM -------------------------------------------------------------------------------------

HRESULT CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Aggregation is not supported.
    if (outer) return CLASS_E_NOAGGREGATION;
    {
        // Recorded failures are checked before the class table, so a test can make any class fail,
        // even one the table lacks. The lock is released before a factory runs.
        std::lock_guard<std::mutex> lock(trv::dshow::g_hookMutex);
        auto f = trv::dshow::g_classFailures.find(classId);
        if (f != trv::dshow::g_classFailures.end()) return f->second;
    }
    for (const auto& c : trv::dshow::CLASSES)
        if (*c.classId == classId) return c.create(iid, object);
    return REGDB_E_CLASSNOTREG;
}

// A zero size becomes one byte, so a successful call never returns null for an empty request.
LPVOID CoTaskMemAlloc(SIZE_T size) { return malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID block) { free(block); }

// Lays out a BSTR as a four-byte byte count, then the characters and a terminator. It returns a
// pointer to the characters, which SysFreeString and SysStringLen step back from.
BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    size_t n = wcslen(text);
    // Bounds the length so the byte count fits the 32-bit prefix and the allocation size cannot
    // overflow.
    if (n > 0x3FFFFFFF / sizeof(OLECHAR)) return nullptr;
    unsigned char* block = (unsigned char*)malloc(sizeof(uint32_t) + (n + 1) * sizeof(OLECHAR));
    if (!block) return nullptr;
    // The prefix counts bytes without the terminator: for "abc" it holds 3 * sizeof(OLECHAR).
    uint32_t bytes = (uint32_t)(n * sizeof(OLECHAR));
    memcpy(block, &bytes, sizeof(bytes));
    OLECHAR* chars = (OLECHAR*)(block + sizeof(uint32_t));
    memcpy(chars, text, (n + 1) * sizeof(OLECHAR));
    return chars;
}

void SysFreeString(BSTR text) {
    // Only strings made by SysAllocString may come here; null is ignored.
    if (text) free((unsigned char*)text - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    uint32_t bytes;
    memcpy(&bytes, (unsigned char*)text - sizeof(uint32_t), sizeof(bytes));
    // Characters without the terminator: "abc" gives 3, a null BSTR 0.
    return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* value) {
    if (!value) return;
    memset(value, 0, sizeof(*value));
    value->vt = VT_EMPTY;
}

// Releases only strings and interface pointers; every other kind is just zeroed. The VARIANT ends
// as VT_EMPTY either way, and null gives E_INVALIDARG.
HRESULT VariantClear(VARIANT* value) {
    if (!value) return E_INVALIDARG;
    if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
    if (value->vt == VT_UNKNOWN && value->punkVal) value->punkVal->Release();
    memset(value, 0, sizeof(*value));
    value->vt = VT_EMPTY;
    return S_OK;
}
