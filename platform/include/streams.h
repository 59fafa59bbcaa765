// <streams.h>: the DirectShow filter base classes, the layer's own, on <dshow.h>.
//
// Objects of these classes start with a reference count of 0: whoever makes one with new takes
// the first reference (AddRef) and the last Release deletes it. Pins count on their filter; a
// filter deletes its pins in its destructor. Aggregation is not supported (an outer object is
// refused with CLASS_E_NOAGGREGATION through `phr`).
//
// Locks: each filter has a filter lock (given to its constructor) that guards its state and its
// pins' connections; streaming calls (Receive, DoRenderSample) run on the source's thread
// without the filter lock, under the renderer's own lock for renderers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dshow.h"

// A recursive critical section.
class CCritSec {
public:
    CCritSec() {}
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a critical section for its lifetime.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
    ~CAutoLock() { m_lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_lock;
};

// A media type that owns its format block: copies are deep, equality compares the major type,
// subtype, format type and the format bytes.
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& type);
    CMediaType(const CMediaType& type);
    ~CMediaType();
    CMediaType& operator=(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    bool operator==(const CMediaType& type) const;
    bool operator!=(const CMediaType& type) const { return !(*this == type); }

    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);
    BOOL IsValid() const { return majortype != GUID_NULL; }
    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    // Copies `length` bytes as the format block; false when memory runs out.
    BOOL SetFormat(const BYTE* format, ULONG length);
    // A zeroed format block of `length` bytes (the old one freed); null when memory runs out.
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);
    void SetSampleSize(ULONG size);
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    void InitMediaType();
    // True when every id this type sets (not GUID_NULL) equals the other's, and the format too
    // when this type has a format type.
    BOOL MatchesPartial(const CMediaType* partial) const;
    BOOL IsPartiallySpecified() const;
};

// The reference count of the base classes (no aggregation).
class CUnknown {
public:
    CUnknown(const TCHAR* name, LPUNKNOWN outer, HRESULT* phr = nullptr);
    virtual ~CUnknown() {}
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    // IUnknown and nothing else; derived classes add their interfaces and call this last.
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object);
    virtual ULONG NonDelegatingAddRef();
    virtual ULONG NonDelegatingRelease();

protected:
    std::atomic<long> m_cRef;
};

// Hands out `unknown` with a reference (S_OK), E_POINTER for a null `object`.
HRESULT GetInterface(IUnknown* unknown, void** object);

// The IUnknown methods of a class on CUnknown.
#define DECLARE_IUNKNOWN                                                                       \
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {                         \
        return NonDelegatingQueryInterface(iid, object);                                      \
    }                                                                                          \
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }                   \
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }

class CBasePin;
class CBaseFilter;

// A filter: state (Stopped, Paused, Running) and pins under the filter lock. Pause from
// Stopped makes every pin Active, Stop makes them Inactive. Events go to the graph it joined.
class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(const TCHAR* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID classId, HRESULT* phr = nullptr);
    ~CBaseFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    STDMETHODIMP GetClassID(CLSID* classId) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    // Posts an event to the graph (nothing when the filter is in no graph).
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
    BOOL IsStopped() const { return m_State == State_Stopped; }
    BOOL IsActive() const { return m_State != State_Stopped; }
    CCritSec* filterLock() const { return m_pLock; }

protected:
    std::atomic<FILTER_STATE> m_State;  // read by streaming threads
    CCritSec* m_pLock;
    CLSID m_clsid;
    IFilterGraph* m_pGraph;  // no reference
    std::atomic<IMediaEventSink*> m_pSink;  // no reference
    std::wstring m_name;
    REFERENCE_TIME m_tStart;
};

// A pin: connection (CheckConnect, CheckMediaType, SetMediaType, CompleteConnect; BreakConnect
// on Disconnect) and the connected type m_mt. Connect offers GetMediaType's types in order,
// then the receiving pin's.
class CBasePin : public CUnknown, public IPin {
public:
    CBasePin(const TCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
             PIN_DIRECTION direction);
    ~CBasePin() override;
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    STDMETHODIMP_(ULONG) AddRef() override;   // counts on the filter
    STDMETHODIMP_(ULONG) Release() override;  // counts on the filter
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // S_OK accepts the type; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The pin's preferred types from 0: S_OK, VFW_S_NO_MORE_ITEMS past the last one.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual HRESULT Active();
    virtual HRESULT Inactive();

    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    const std::wstring& Name() const { return m_name; }

protected:
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    CBaseFilter* m_pFilter;
    CCritSec* m_pLock;
    std::wstring m_name;
    PIN_DIRECTION m_dir;
    IPin* m_Connected;  // with a reference
    CMediaType m_mt;    // the connected type
};

// A pool of buffers handed out as samples; GetBuffer blocks until one is free.
class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    CMemAllocator(const TCHAR* name, LPUNKNOWN outer, HRESULT* phr);
    ~CMemAllocator() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

private:
    class Sample;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    ALLOCATOR_PROPERTIES m_props;
    bool m_propsSet = false;
    bool m_committed = false;
    std::vector<Sample*> m_samples;
    std::vector<Sample*> m_free;
    void freeSamples();
};

// An output pin that delivers samples of an allocator agreed on at connection
// (DecideBufferSize sets its properties).
class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const TCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseOutputPin() override;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT InitAllocator(IMemAllocator** allocator);
    // A free sample of the allocator (blocks while all are out); VFW_E_NO_ALLOCATOR unconnected.
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                      DWORD flags);
    // Hands the sample to the connected input pin (Receive); VFW_E_NOT_CONNECTED unconnected.
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }

protected:
    IMemAllocator* m_pAllocator;
    IMemInputPin* m_pInputPin;
};

// An input pin with an allocator of its own; Receive answers VFW_E_WRONG_STATE while the filter
// is stopped (derived pins call it first).
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const TCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseInputPin() override;
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

protected:
    IMemAllocator* m_pAllocator;
    BOOL m_bReadOnly;
};

class CBaseRenderer;

// The renderer's input pin: its type checks and samples go to the renderer.
class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR pinName);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;

private:
    CBaseRenderer* m_pRenderer;
};

// A renderer: one input pin named "In". CheckMediaType is asked for every offered type,
// SetMediaType for the one the connection takes; DoRenderSample is called for every sample on
// the streaming thread, under the renderer lock, while the filter is paused or running. Stop
// waits for a DoRenderSample in progress.
class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID classId, const TCHAR* name, LPUNKNOWN outer, HRESULT* phr);
    ~CBaseRenderer() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;

    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect();
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();

protected:
    CCritSec m_InterfaceLock;  // the filter lock
    CCritSec m_RendererLock;   // held around DoRenderSample
    CRendererInputPin* m_pInputPin;
};

// The video renderer base (no quality management of its own).
class CBaseVideoRenderer : public CBaseRenderer {
public:
    CBaseVideoRenderer(REFCLSID classId, const TCHAR* name, LPUNKNOWN outer, HRESULT* phr)
        : CBaseRenderer(classId, name, outer, phr) {}
};
