// The layer's video compressors: "Uncompressed" (RGB24 and RGB32 frames pass through) and the
// entries the tests add (RGB24 only, nothing accepted, a configuration dialog).
#include "dshow/dshowint.h"

namespace trv {
namespace dshow {

namespace {

// The class identifier every Compressor reports, whatever its kind.
const GUID CLSID_UncompressedCompressor = {0x6A1E4F20, 0x3C55, 0x4A8B, {0x9E, 0x21, 0x54, 0x52, 0x56, 0x41, 0x4E, 0x20}};

class Compressor;

// The input pin, whose kind decides which types it takes. Each received sample is handed to the
// output unchanged.
class CompressorInput : public CBaseInputPin {
public:
    CompressorInput(Compressor* filter, CCritSec* lock, HRESULT* phr, CompressorKind kind);
    HRESULT CheckMediaType(const CMediaType* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    HRESULT BreakConnect() override;
    const CMediaType& type() const { return m_mt; }

private:
    Compressor* m_compressor;
    CompressorKind m_kind;
};

class CompressorOutput : public CBaseOutputPin {
public:
    CompressorOutput(Compressor* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT pass(IMediaSample* in);

private:
    Compressor* m_compressor;
};

// One filter for all kinds. The kind only changes the types the input accepts and whether the
// dialog interface is offered.
class Compressor : public CBaseFilter, public IAMVfwCompressDialogs {
public:
    explicit Compressor(CompressorKind kind)
        : CBaseFilter("Compressor", nullptr, &m_lock, CLSID_UncompressedCompressor), m_kind(kind) {
        HRESULT hr = S_OK;
        m_input = new CompressorInput(this, &m_lock, &hr, kind);
        m_output = new CompressorOutput(this, &m_lock, &hr);
    }
    ~Compressor() override {
        // Stopped before its pins are deleted, so neither pin is still active when it goes.
        Stop();
        delete m_input;
        delete m_output;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // Only the dialog kind answers this query, so a caller can tell a compressor with dialogs
        // by the query alone.
        if (iid == IID_IAMVfwCompressDialogs && m_kind == COMPRESSOR_DIALOG)
            return GetInterface(static_cast<IAMVfwCompressDialogs*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n == 0 ? (CBasePin*)m_input : n == 1 ? (CBasePin*)m_output : nullptr; }

    STDMETHODIMP ShowDialog(int dialog, HWND) override {
        // No window opens; the number is only recorded for tests to read through dialogCalls.
        dialogCallRecorded(dialog);
        return S_OK;
    }
    STDMETHODIMP GetState(LPVOID, int* size) override {
        if (!size) return E_POINTER;
        *size = 0;
        return S_OK;
    }
    STDMETHODIMP SetState(LPVOID, int) override { return S_OK; }
    STDMETHODIMP_(LONG_PTR) SendDriverMessage(int, LONG_PTR, LONG_PTR) override { return 0; }
    using CBaseFilter::GetState;

    CompressorInput* input() { return m_input; }
    CompressorOutput* output() { return m_output; }

private:
    CCritSec m_lock;
    CompressorKind m_kind;
    CompressorInput* m_input;
    CompressorOutput* m_output;
};

CompressorInput::CompressorInput(Compressor* filter, CCritSec* lock, HRESULT* phr, CompressorKind kind)
    : CBaseInputPin("Compressor input", filter, lock, phr, L"Input"), m_compressor(filter), m_kind(kind) {}

HRESULT CompressorInput::CheckMediaType(const CMediaType* type) {
    // The nothing kind refuses every type, so no upstream pin can connect to it.
    if (m_kind == COMPRESSOR_NOTHING) return S_FALSE;
    const VIDEOINFOHEADER* vih = videoInfo(*type);
    // A YUYV type from videoType carries a YUYV compression code, not BI_RGB, and is refused here.
    if (type->majortype != MEDIATYPE_Video || !vih || vih->bmiHeader.biCompression != BI_RGB) return S_FALSE;
    if (type->subtype == MEDIASUBTYPE_RGB24 && vih->bmiHeader.biBitCount == 24) return S_OK;
    // RGB32 needs a 32-bit header and is refused by the RGB24-only kind.
    if (type->subtype == MEDIASUBTYPE_RGB32 && vih->bmiHeader.biBitCount == 32 && m_kind != COMPRESSOR_RGB24_ONLY)
        return S_OK;
    return S_FALSE;
}

STDMETHODIMP CompressorInput::Receive(IMediaSample* sample) {
    // The base checks the pin state and flushing. Any answer but S_OK is returned without passing
    // the sample on.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_compressor->output()->pass(sample);
}

HRESULT CompressorInput::BreakConnect() {
    // The output's type is the input's: it goes with it.
    if (m_compressor->output()->IsConnected()) {
        IPin* other = m_compressor->output()->GetConnected();
        // The extra reference keeps the peer alive through the output's Disconnect, which drops
        // the output's own reference to it. Both ends are disconnected, since each Disconnect
        // clears one side only.
        other->AddRef();
        m_compressor->output()->Disconnect();
        other->Disconnect();
        other->Release();
    }
    return CBaseInputPin::BreakConnect();
}

CompressorOutput::CompressorOutput(Compressor* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("Compressor output", filter, lock, phr, L"Output"), m_compressor(filter) {}

HRESULT CompressorOutput::CheckMediaType(const CMediaType* type) {
    // The output accepts only the input's exact type. An unconnected input makes it refuse
    // everything, so it connects only after the input.
    if (!m_compressor->input()->IsConnected()) return S_FALSE;
    return *type == m_compressor->input()->type() ? S_OK : S_FALSE;
}

HRESULT CompressorOutput::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    // One type, at position 0; only negative positions give E_INVALIDARG.
    if (position > 0 || !m_compressor->input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *type = m_compressor->input()->type();
    return S_OK;
}

HRESULT CompressorOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    ALLOCATOR_PROPERTIES want = *properties, got;
    want.cBuffers = 1;
    const VIDEOINFOHEADER* vih = videoInfo(m_mt);
    // One buffer of the frame size, byte-aligned, with no prefix. For videoType(RGB32, 640, 480),
    // lSampleSize is 2560 * 480 = 1228800. Without it, biSizeImage is used, and 0 when neither is
    // known.
    want.cbBuffer = (long)(m_mt.lSampleSize ? m_mt.lSampleSize : vih ? vih->bmiHeader.biSizeImage : 0);
    want.cbAlign = 1;
    want.cbPrefix = 0;
    HRESULT hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // The allocator may adjust; fewer or smaller buffers than asked fail the decision.
    return got.cBuffers >= 1 && got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

HRESULT CompressorOutput::pass(IMediaSample* in) {
    IMediaSample* out = nullptr;
    // Waits for a free output buffer; a decommitted allocator makes this fail.
    HRESULT hr = GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE *src = nullptr, *dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    long length = in->GetActualDataLength();
    // The copy is clamped to both buffers and never negative: 1228800 bytes into a 921600-byte
    // output copies 921600.
    if (length > in->GetSize()) length = in->GetSize();
    if (length > out->GetSize()) length = out->GetSize();
    if (length < 0) length = 0;
    if (length) memcpy(dst, src, (size_t)length);
    out->SetActualDataLength(length);
    REFERENCE_TIME start, end;
    // Times are copied only when GetTime answers S_OK; otherwise the output goes without times.
    if (in->GetTime(&start, &end) == S_OK) out->SetTime(&start, &end);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    hr = Deliver(out);
    // Our buffer reference is dropped whatever Deliver returned.
    out->Release();
    return hr;
}

}  // namespace

IBaseFilter* createCompressor(CompressorKind kind) {
    Compressor* c = new Compressor(kind);
    // The new filter has no references yet; this AddRef is the one reference the caller receives.
    c->AddRef();
    return static_cast<IBaseFilter*>(c);
}

}  // namespace dshow
}  // namespace trv
