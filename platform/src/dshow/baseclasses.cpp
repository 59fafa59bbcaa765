// The filter base classes of <streams.h>.
#include <streams.h>

#include "dshow/dshowint.h"

#include <algorithm>
#include <new>

// ---- CMediaType ----------------------------------------------------------------------------

void FreeMediaType(AM_MEDIA_TYPE& type) {
    // Frees the format block and releases pUnk, leaving both null, so a second call does nothing.
    if (type.cbFormat != 0 || type.pbFormat) CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// For a type allocated with CoTaskMemAlloc, such as the ones CreateMediaType and TypeEnum::Next
// hand out.
void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (!target || !source) return E_POINTER;
    *target = *source;
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = (BYTE*)CoTaskMemAlloc(source->cbFormat);
        if (!target->pbFormat) return E_OUTOFMEMORY;
        memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

// The caller frees the result with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    if (!source) return nullptr;
    AM_MEDIA_TYPE* type = (AM_MEDIA_TYPE*)CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
    if (!type) return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) {
    InitMediaType();
    majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type) {
    InitMediaType();
    Set(type);
}

// The value-initialized base means Set's FreeMediaType sees nothing to free.
CMediaType::CMediaType(const CMediaType& type) : AM_MEDIA_TYPE() {
    InitMediaType();
    Set(type);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

bool CMediaType::operator==(const CMediaType& type) const {
    if (majortype != type.majortype || subtype != type.subtype || formattype != type.formattype ||
        cbFormat != type.cbFormat)
        return false;
    // Compares the GUIDs and the format bytes only. The sample size fields and pUnk play no part.
    return cbFormat == 0 || (pbFormat && type.pbFormat && memcmp(pbFormat, type.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& type) { return Set((const AM_MEDIA_TYPE&)type); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    // Without this check, FreeMediaType would free the very format block about to be copied.
    if (&type == this) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &type);
    // After a failed copy the type is left empty, not half copied.
    if (FAILED(hr)) InitMediaType();
    return hr;
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    // Replaces any earlier block. A length of 0 leaves the type with no format and returns TRUE.
    BYTE* block = AllocFormatBuffer(length);
    if (!block && length) return FALSE;
    if (length) memcpy(block, format, length);
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    // The old block is freed even if the new allocation then fails.
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
    if (!length) return nullptr;
    pbFormat = (BYTE*)CoTaskMemAlloc(length);
    if (!pbFormat) return nullptr;
    memset(pbFormat, 0, length);
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    // Keeps the first min(length, cbFormat) bytes and zero-fills the rest. If the allocation
    // fails, the old block stays.
    BYTE* block = length ? (BYTE*)CoTaskMemAlloc(length) : nullptr;
    if (length && !block) return nullptr;
    if (block) {
        memset(block, 0, length);
        if (pbFormat) memcpy(block, pbFormat, std::min(length, cbFormat));
    }
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

void CMediaType::InitMediaType() {
    // Zeros pUnk without releasing it, so it is only for a type that holds nothing, such as a new
    // or freed one.
    memset((AM_MEDIA_TYPE*)this, 0, sizeof(AM_MEDIA_TYPE));
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    // A GUID_NULL field in partial matches anything. A set format type also requires the same
    // format size and bytes.
    if (partial->majortype != GUID_NULL && partial->majortype != majortype) return FALSE;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype) return FALSE;
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype || partial->cbFormat != cbFormat) return FALSE;
        if (cbFormat && memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// ---- CUnknown ------------------------------------------------------------------------------

CUnknown::CUnknown(const TCHAR*, LPUNKNOWN outer, HRESULT* phr) : m_cRef(0) {
    // Aggregation is refused through *phr, but the object is still built, so callers must check
    // the result.
    if (outer && phr) *phr = CLASS_E_NOAGGREGATION;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
        // The first interface base of every class on CUnknown is an IUnknown of its own; the
        // derived classes answer IID_IUnknown with their main interface before reaching here.
        return E_NOINTERFACE;
    }
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return (ULONG)++m_cRef; }

ULONG CUnknown::NonDelegatingRelease() {
    // The returned count is the value after the decrement, so 0 means the object is gone.
    long count = --m_cRef;
    if (count == 0) {
        m_cRef = 1;  // a Release during destruction must not delete twice
        delete this;
    }
    return (ULONG)count;
}

HRESULT GetInterface(IUnknown* unknown, void** object) {
    // Adds the reference through the pointer it is given, so the caller must pass the interface it
    // is handing out, already cast.
    if (!object) return E_POINTER;
    *object = unknown;
    unknown->AddRef();
    return S_OK;
}

// ---- enumerators ---------------------------------------------------------------------------

namespace {

// The media types of a pin, copied when the enumerator is made.
class TypeEnum final : public IEnumMediaTypes {
public:
    // The enumerator holds its own copy, so later changes to the pin's types do not show in it.
    // The count starts at 0, and its maker adds the first reference.
    explicit TypeEnum(std::vector<CMediaType> types) : m_types(std::move(types)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumMediaTypes) {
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
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override {
        // fetched may be null only when one type is asked for. Each type returned is the caller's
        // to free with DeleteMediaType, and an allocation failure ends the batch early with
        // S_FALSE.
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_pos < m_types.size()) {
            out[n] = CreateMediaType(&m_types[m_pos]);
            if (!out[n]) break;
            ++m_pos;
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        // Skipping past the end stops at the end and returns S_FALSE.
        size_t left = m_types.size() - m_pos;
        if (count > left) {
            m_pos = m_types.size();
            return S_FALSE;
        }
        m_pos += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes** copy) override {
        if (!copy) return E_POINTER;
        // The clone copies the types and the current position.
        TypeEnum* e = new TypeEnum(m_types);
        e->m_pos = m_pos;
        e->AddRef();
        *copy = e;
        return S_OK;
    }

private:
    std::vector<CMediaType> m_types;
    size_t m_pos = 0;
    std::atomic<long> m_ref{0};
};

// Pins stop offering types after this many (a pin that never says VFW_S_NO_MORE_ITEMS).
const int MAX_OFFERED_TYPES = 256;

}  // namespace

// ---- CBaseFilter ---------------------------------------------------------------------------

CBaseFilter::CBaseFilter(const TCHAR* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID classId, HRESULT* phr)
    : CUnknown(name, outer, phr),
      m_State(State_Stopped),
      m_pLock(lock),
      m_clsid(classId),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_tStart(0) {}

CBaseFilter::~CBaseFilter() {}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    // IUnknown is answered with the IBaseFilter pointer, so each query gives the same identity.
    if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* classId) {
    if (!classId) return E_POINTER;
    *classId = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        // Only a move from Paused or Running makes pins inactive. Every connected pin is tried,
        // the first failure is returned, and the state becomes Stopped anyway.
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        // The first pin that fails to activate ends the call. The filter stays Stopped, and pins
        // activated before it stay active.
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    m_tStart = start;
    // From Stopped it goes through Pause, so the pins are activated before the state is Running.
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

// No clock is kept. GetSyncSource always reports none.
STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock*) { return S_OK; }

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    *clock = nullptr;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    std::vector<IPin*> list;
    {
        CAutoLock lock(m_pLock);
        // The pin list is taken under the filter lock, and the enumerator gets it as it stands
        // now.
        for (int i = 0; i < GetPinCount(); ++i)
            if (CBasePin* p = GetPin(i)) list.push_back(p);
    }
    auto* e = new trv::dshow::ListEnum<IEnumPins, IPin>(list, IID_IEnumPins);
    e->AddRef();
    *pins = e;
    return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* p = GetPin(i);
        // An exact match against the pin name, which is also what QueryId returns.
        if (p && p->Name() == id) return GetInterface(static_cast<IPin*>(p), (void**)pin);
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    // The name is cut to fit with room for the terminator. The caller releases pGraph.
    size_t n = std::min(m_name.size(), (size_t)MAX_FILTER_NAME - 1);
    std::copy(m_name.begin(), m_name.begin() + n, info->achName);
    info->achName[n] = 0;
    info->pGraph = m_pGraph;
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    // The graph is not referenced, as the graph holds its filters.
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, (void**)&sink))) {
            m_pSink = sink;
            sink->Release();  // the filter lives inside the graph: no reference, no cycle
        }
    }
    m_name = name ? std::wstring(name) : std::wstring();
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink;
    // Without a sink, from a graph that gave none, events are refused with E_NOTIMPL.
    return sink ? sink->Notify(code, param1, param2) : E_NOTIMPL;
}

// ---- CBasePin ------------------------------------------------------------------------------

CBasePin::CBasePin(const TCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr),
      m_pFilter(filter),
      m_pLock(lock),
      m_name(pinName ? pinName : L""),
      m_dir(direction),
      m_Connected(nullptr) {}

CBasePin::~CBasePin() {
    if (m_Connected) m_Connected->Release();
}

// A pin's references are its filter's, so a pin lives as long as its filter, and the filter
// deletes it.
STDMETHODIMP_(ULONG) CBasePin::AddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::Release() { return m_pFilter->Release(); }

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir))) return E_FAIL;
    // Only pins of opposite directions connect.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { return S_OK; }

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    // Steps are taken in order (check the type, take the connection, store the type, ask the
    // receiving pin, complete), and a failure undoes the earlier steps. A plain S_FALSE from a
    // check becomes VFW_E_TYPE_NOT_ACCEPTED.
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    m_Connected = receivePin;
    m_Connected->AddRef();
    HRESULT hr = SetMediaType(type);
    if (SUCCEEDED(hr)) hr = receivePin->ReceiveConnection(this, type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(receivePin);
        if (SUCCEEDED(hr)) return S_OK;
        // The receiving pin had accepted, so it is freed for the next type tried.
        receivePin->Disconnect();
    }
    // The connection's own state (CheckConnect's) stays for the next type; Connect breaks it
    // when no type is taken.
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt = CMediaType();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType wanted;
    if (type) wanted = *type;
    // A fully specified type gets one attempt. A partial one acts as a filter over both lists of
    // types below.
    if (type && !wanted.IsPartiallySpecified()) {
        hr = AttemptConnection(receivePin, &wanted);
        return SUCCEEDED(hr) ? hr : VFW_E_NO_ACCEPTABLE_TYPES;
    }
    // Our own types in order, then those the receiving pin proposes.
    for (int i = 0; i < MAX_OFFERED_TYPES; ++i) {
        // Types are tried up to MAX_OFFERED_TYPES, which stops a pin that never ends its list.
        CMediaType offered;
        if (GetMediaType(i, &offered) != S_OK) break;
        if (type && !offered.MatchesPartial(&wanted)) continue;
        if (SUCCEEDED(AttemptConnection(receivePin, &offered))) return S_OK;
    }
    IEnumMediaTypes* types = nullptr;
    if (SUCCEEDED(receivePin->EnumMediaTypes(&types)) && types) {
        AM_MEDIA_TYPE* t = nullptr;
        ULONG n = 0;
        // Continues only while Next returns S_OK with exactly one type.
        for (int i = 0; i < MAX_OFFERED_TYPES && types->Next(1, &t, &n) == S_OK && n == 1; ++i) {
            CMediaType offered(*t);
            // Next allocated this type; a copy is kept and the allocation is freed at once.
            DeleteMediaType(t);
            if (type && !offered.MatchesPartial(&wanted)) continue;
            if (SUCCEEDED(AttemptConnection(receivePin, &offered))) {
                types->Release();
                return S_OK;
            }
        }
        types->Release();
    }
    // Releases what CheckConnect took, for example the output pin's IMemInputPin.
    BreakConnect();
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    // The receiving side does not negotiate. It takes the offered type as it is or refuses it.
    CMediaType mt(*type);
    if (CheckMediaType(&mt) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        m_Connected->Release();
        m_Connected = nullptr;
        m_mt = CMediaType();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    // Only while stopped. When BreakConnect fails, the connection stays.
    if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt = CMediaType();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // A pin that is not connected zeroes the caller's type, so freeing it afterwards does
        // nothing.
        memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    // The caller releases pFilter, as MuxOutput::target does.
    info->pFilter = m_pFilter;
    m_pFilter->AddRef();
    info->dir = m_dir;
    size_t n = std::min(m_name.size(), (size_t)MAX_PIN_NAME - 1);
    std::copy(m_name.begin(), m_name.begin() + n, info->achName);
    info->achName[n] = 0;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = (LPWSTR)CoTaskMemAlloc((m_name.size() + 1) * sizeof(WCHAR));
    if (!*id) return E_OUTOFMEMORY;
    std::copy(m_name.begin(), m_name.end(), *id);
    (*id)[m_name.size()] = 0;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CMediaType mt(*type);
    // Any refusal is reported as S_FALSE, not as an error code.
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    std::vector<CMediaType> list;
    {
        CAutoLock lock(m_pLock);
        // Collects the pin's own types under the lock, up to MAX_OFFERED_TYPES.
        for (int i = 0; i < MAX_OFFERED_TYPES; ++i) {
            CMediaType t;
            if (GetMediaType(i, &t) != S_OK) break;
            list.push_back(t);
        }
    }
    auto* e = new TypeEnum(std::move(list));
    e->AddRef();
    *types = e;
    return S_OK;
}

// These defaults do nothing, for pins that do not handle the call.
STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }
STDMETHODIMP CBasePin::BeginFlush() { return S_OK; }
STDMETHODIMP CBasePin::EndFlush() { return S_OK; }
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// ---- CMemAllocator -------------------------------------------------------------------------

#define VFW_E_ALREADY_COMMITTED_ ((HRESULT)0x8004020Fu)
#define VFW_E_BUFFERS_OUTSTANDING_ ((HRESULT)0x80040210u)
#define VFW_E_BADALIGN_ ((HRESULT)0x8004020Eu)

// One buffer of the pool: a sample whose last Release returns it to the allocator.
class CMemAllocator::Sample final : public IMediaSample {
public:
    // With std::nothrow a failed buffer allocation leaves a null buffer, and Commit checks for it
    // through valid().
    Sample(CMemAllocator* owner, long size) : m_owner(owner), m_buffer(new (std::nothrow) BYTE[size]), m_size(size) {}
    ~Sample() { delete[] m_buffer; }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMediaSample) return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_ref; }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --m_ref;
        if (n == 0) m_owner->ReleaseBuffer(this);
        return (ULONG)n;
    }
    STDMETHODIMP GetPointer(BYTE** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = m_buffer;
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return m_size; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        if (!start || !end) return E_POINTER;
        if (!m_timeSet) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = m_start;
        *end = m_end;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        // A null start clears the time, so GetTime then fails. A missing end is taken as start +
        // 1.
        m_timeSet = start != nullptr;
        if (start) m_start = *start;
        m_end = end ? *end : m_start + 1;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL sync) override {
        m_sync = sync != 0;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_length; }
    STDMETHODIMP SetActualDataLength(long length) override {
        if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
        m_length = length;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
        if (!type) return E_POINTER;
        *type = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL d) override {
        m_discontinuity = d != 0;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

    void reset() {
        // Each sample handed out starts as full length with no time and no flags.
        m_length = m_size;
        m_timeSet = m_sync = m_discontinuity = false;
        m_start = m_end = 0;
    }
    bool valid() const { return m_buffer != nullptr; }
    // Public so GetBuffer can set it to 1 when handing the sample out.
    std::atomic<long> m_ref{0};

private:
    CMemAllocator* m_owner;
    BYTE* m_buffer;
    long m_size;
    long m_length = 0;
    bool m_timeSet = false, m_sync = false, m_discontinuity = false;
    REFERENCE_TIME m_start = 0, m_end = 0;
};

CMemAllocator::CMemAllocator(const TCHAR* name, LPUNKNOWN outer, HRESULT* phr) : CUnknown(name, outer, phr) {
    memset(&m_props, 0, sizeof(m_props));
}

CMemAllocator::~CMemAllocator() { freeSamples(); }

void CMemAllocator::freeSamples() {
    // Deletes every sample. Callers make sure none is out, because an outstanding sample keeps the
    // allocator alive.
    for (Sample* s : m_samples) delete s;
    m_samples.clear();
    m_free.clear();
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only while decommitted with every buffer returned. Only alignment 0 or 1 and no prefix are
    // allowed.
    if (m_committed) return VFW_E_ALREADY_COMMITTED_;
    if (m_free.size() != m_samples.size()) return VFW_E_BUFFERS_OUTSTANDING_;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix != 0 ||
        (request->cbAlign != 0 && request->cbAlign != 1))
        return VFW_E_BADALIGN_;
    // A pool of at most 1 GiB.
    long buffers = std::max(1L, request->cBuffers);
    // At least one buffer, and a pool of at most 1 GiB: 4 buffers of 300 MiB each (1.2 GiB) are
    // refused. The old samples are freed, and new ones are made at Commit.
    if (request->cbBuffer > 0 && (long long)buffers * request->cbBuffer > (1LL << 30)) return E_OUTOFMEMORY;
    freeSamples();
    m_props.cBuffers = buffers;
    m_props.cbBuffer = request->cbBuffer;
    m_props.cbAlign = 1;
    m_props.cbPrefix = 0;
    m_propsSet = true;
    *actual = m_props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *properties = m_props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Needs SetProperties with a nonzero buffer size first. Samples are made once and kept across
    // Decommit and Commit.
    if (!m_propsSet || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    if (m_committed) return S_OK;
    if (m_samples.empty()) {
        for (long i = 0; i < m_props.cBuffers; ++i) {
            Sample* s = new (std::nothrow) Sample(this, m_props.cbBuffer);
            if (!s || !s->valid()) {
                delete s;
                // A failure part way through leaves no samples, so the next Commit starts over.
                freeSamples();
                return E_OUTOFMEMORY;
            }
            m_samples.push_back(s);
            m_free.push_back(s);
        }
    }
    m_committed = true;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_committed = false;
    // Wakes every GetBuffer waiting, and they return VFW_E_NOT_COMMITTED. The samples themselves
    // are kept.
    m_freed.notify_all();
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Blocks until a sample is free or the pool is decommitted. The most recently returned sample
    // is reused first.
    m_freed.wait(lock, [this] { return !m_committed || !m_free.empty(); });
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    Sample* s = m_free.back();
    m_free.pop_back();
    s->reset();
    s->m_ref = 1;
    NonDelegatingAddRef();  // an outstanding sample keeps its allocator
    *sample = s;
    return S_OK;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Called by Sample::Release when its count reaches 0.
        m_free.push_back(static_cast<Sample*>(sample));
        m_freed.notify_one();
    }
    // Done after the mutex is unlocked, since dropping this reference may delete the allocator
    // along with its mutex.
    NonDelegatingRelease();
    return S_OK;
}

// ---- CBaseOutputPin ------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const TCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    // The IMemInputPin reference is held until BreakConnect, and Deliver sends samples through it.
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, (void**)&input)) || !input) return E_NOINTERFACE;
    if (m_pInputPin) m_pInputPin->Release();
    m_pInputPin = input;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!m_pInputPin) return E_UNEXPECTED;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    HRESULT hr = S_OK;
    // Always succeeds. The new allocator carries one reference, which the caller owns.
    CMemAllocator* a = new CMemAllocator("output pin allocator", nullptr, &hr);
    a->AddRef();
    *allocator = a;
    return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES props;
    memset(&props, 0, sizeof(props));
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0) props.cbAlign = 1;
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr) && *allocator) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
        if (SUCCEEDED(hr)) return S_OK;
        (*allocator)->Release();
        *allocator = nullptr;
    }
    hr = InitAllocator(allocator);
    if (FAILED(hr)) return hr;
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
    if (FAILED(hr)) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    // Runs the input pin's Receive on the caller's thread.
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

// Commits the allocator, so Pause fails on an output pin that has none.
HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT CBaseOutputPin::Inactive() { return m_pAllocator ? m_pAllocator->Decommit() : S_OK; }

// ---- CBaseInputPin -------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const TCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT), m_pAllocator(nullptr), m_bReadOnly(FALSE) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Made when first asked for. The pin keeps one reference and the caller gets another.
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        m_pAllocator = new CMemAllocator("input pin allocator", nullptr, &hr);
        m_pAllocator->AddRef();
    }
    m_pAllocator->AddRef();
    *allocator = m_pAllocator;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The reference is added before the old one is released, so passing the same allocator again
    // does not free it.
    allocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
    // Derived pins call this first and go on only when it returns S_OK.
    if (!sample) return E_POINTER;
    if (m_pFilter->IsStopped()) return VFW_E_WRONG_STATE;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    // Stops at the first sample not accepted. processed counts the samples before it.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_FALSE; }

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    // Decommitting wakes any GetBuffer blocked on this pin's allocator.
    if (m_pAllocator) m_pAllocator->Decommit();
    return S_OK;
}

// ---- CBaseRenderer -------------------------------------------------------------------------

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin("Renderer pin", renderer, renderer->filterLock(), phr, pinName), m_pRenderer(renderer) {}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* type) { return m_pRenderer->CheckMediaType(type); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    // The renderer sees the type only once the pin has stored it.
    return m_pRenderer->SetMediaType(type);
}

HRESULT CRendererInputPin::BreakConnect() {
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin) { return m_pRenderer->CompleteConnect(receivePin); }

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_pRenderer->Receive(sample);
}

STDMETHODIMP CRendererInputPin::EndOfStream() { return m_pRenderer->EndOfStream(); }

CBaseRenderer::CBaseRenderer(REFCLSID classId, const TCHAR* name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(name, outer, &m_InterfaceLock, classId, phr), m_pInputPin(nullptr) {
    // The pin uses the filter's lock, through filterLock.
    m_pInputPin = new CRendererInputPin(this, phr, L"In");
}

CBaseRenderer::~CBaseRenderer() { delete m_pInputPin; }

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? m_pInputPin : nullptr; }

STDMETHODIMP CBaseRenderer::Stop() {
    CAutoLock lock(&m_InterfaceLock);
    // Wait for a sample being drawn; later ones find the filter stopped.
    bool active = m_State != State_Stopped;
    m_State = State_Stopped;
    {
        CAutoLock render(&m_RendererLock);
    }
    if (active && m_pInputPin->IsConnected()) return m_pInputPin->Inactive();
    return S_OK;
}

HRESULT CBaseRenderer::SetMediaType(const CMediaType*) { return S_OK; }
HRESULT CBaseRenderer::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBaseRenderer::BreakConnect() { return S_OK; }
HRESULT CBaseRenderer::EndOfStream() {
    // Reports EC_COMPLETE through the graph's sink as soon as the stream ends.
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
    CAutoLock render(&m_RendererLock);
    // Checked under m_RendererLock, so once Stop has taken and dropped that lock no later sample
    // is drawn.
    if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
    return DoRenderSample(sample);
}
