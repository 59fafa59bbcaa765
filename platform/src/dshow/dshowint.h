// Inside the layer: what the DirectShow pieces share (class factories, the internal interfaces
// between the multiplexer and its file writer and of pin categories, the streaming thread of
// push sources, the enumerator of interface lists).
#pragma once

#include <streams.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trv {
namespace dshow {

std::string narrow(const wchar_t* text);
std::wstring wide(const char* text);
// A line of the layer's debug report: "DirectShow: " and the text.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The classes of CoCreateInstance's table.
HRESULT createFilterGraph(REFIID iid, void** object);
HRESULT createCaptureGraphBuilder(REFIID iid, void** object);
HRESULT createDeviceEnum(REFIID iid, void** object);

// The filters of the layer; each comes with one reference for the caller.
IBaseFilter* createTestPatternDevice();
IBaseFilter* createV4l2Device(const std::string& path, const std::string& name);
enum CompressorKind { COMPRESSOR_UNCOMPRESSED, COMPRESSOR_RGB24_ONLY, COMPRESSOR_NOTHING, COMPRESSOR_DIALOG };
IBaseFilter* createCompressor(CompressorKind kind);
IBaseFilter* createAviMux();
IBaseFilter* createFileWriter(const std::wstring& file);
// A source of a RIFF WAVE PCM file, or VFW_E_UNKNOWN_FILE_TYPE with a report of the fault.
HRESULT createWavSource(const std::wstring& file, IBaseFilter** filter);

// One entry of a device category: its friendly name and how its filter is made.
struct DeviceEntry {
    std::string name;
    std::function<IBaseFilter*()> make;
};
// The V4L2 capture devices present now.
std::vector<DeviceEntry> v4l2Devices();

// The category of an output pin (PIN_CATEGORY_CAPTURE, PIN_CATEGORY_PREVIEW), queried from the
// pin with IID_IPinCategoryInternal.
DEFINE_GUID(IID_IPinCategoryInternal, 0x6A1E4F01, 0x3C55, 0x4A8B, 0x9E, 0x21, 0x54, 0x52, 0x56, 0x41, 0x4E, 0x01);
struct IPinCategoryInternal : public IUnknown {
    STDMETHOD(GetCategory)(GUID* category) = 0;
};

// The file writer as the multiplexer reaches it through the connection of their pins.
DEFINE_GUID(IID_IFileTargetInternal, 0x6A1E4F02, 0x3C55, 0x4A8B, 0x9E, 0x21, 0x54, 0x52, 0x56, 0x41, 0x4E, 0x02);
struct IFileTargetInternal : public IUnknown {
    // Creates (truncates) the file; false when it cannot.
    virtual bool openFile() = 0;
    virtual bool writeAt(uint64_t offset, const void* data, size_t size) = 0;
    virtual void closeFile() = 0;
};

// Records a ShowDialog call of a test compressor.
void dialogCallRecorded(int dialog);

// Streaming threads alive now (for the leak checks of the tests).
void threadStarted();
void threadEnded();

// An output pin with a streaming thread from Active to Inactive. The thread calls produce()
// until it answers something other than S_OK: S_FALSE ends the stream (end of stream sent), a
// failure posts EC_ERRORABORT to the graph. Inactive returns after the thread has ended.
class PushPin : public CBaseOutputPin, public IPinCategoryInternal {
public:
    PushPin(const TCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
            const GUID& category);
    ~PushPin() override;
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP GetCategory(GUID* category) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    virtual HRESULT produce() = 0;
    virtual void streamStarting() {}
    virtual void streamStopped() {}
    // Waits `microseconds`; true when the thread is asked to stop meanwhile.
    bool waitOrStop(long long microseconds);
    bool stopRequested() const { return m_stop; }

private:
    void run();
    GUID m_category;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
};

// A snapshot list of interface references, the shape of the layer's IEnumXxx.
template <class Iface, class Item>
class ListEnum final : public Iface {
public:
    ListEnum(const std::vector<Item*>& items, const IID& iid) : m_items(items), m_iid(iid) {
        for (Item* i : m_items) i->AddRef();
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == m_iid) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_ref; }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --m_ref;
        if (n == 0) delete this;
        return (ULONG)n;
    }
    STDMETHODIMP Next(ULONG count, Item** out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_pos < m_items.size()) {
            out[n] = m_items[m_pos++];
            out[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        size_t left = m_items.size() - m_pos;
        if (count > left) {
            m_pos = m_items.size();
            return S_FALSE;
        }
        m_pos += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Iface** copy) override {
        if (!copy) return E_POINTER;
        ListEnum* e = new ListEnum(m_items, m_iid);
        e->m_pos = m_pos;
        e->AddRef();
        *copy = e;
        return S_OK;
    }

private:
    ~ListEnum() {
        for (Item* i : m_items) i->Release();
    }
    std::vector<Item*> m_items;
    IID m_iid;
    size_t m_pos = 0;
    std::atomic<long> m_ref{0};
};

// Video formats of the layer's filters.
// A VIDEOINFOHEADER type: RGB24/RGB32 (BI_RGB) or YUYV, `height` signed as in biHeight.
CMediaType videoType(const GUID& subtype, int width, int height, REFERENCE_TIME frameTime);
// The VIDEOINFOHEADER of a type, or null when the type has none of the right size.
const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE& type);

}  // namespace dshow
}  // namespace trv
