// The DirectShow WAV source on arbitrary bytes: what it accepts is connected to a test sink and
// streamed whole.
#include <dshow.h>
#include <stddef.h>
#include <stdint.h>
#include <streams.h>

#include "fuzz/fuzz_support.h"
#include "trv/dshowtest.h"

namespace {

// Class id handed to the renderer base; the sink here is made with new, not looked up by this id.
const GUID CLSID_FuzzSink = {0x3D0A6C12, 0x5E7B, 0x4C09, {0x8F, 0x0E, 0x2B, 0x6E, 0x1D, 0x5A, 0x7C, 0x12}};

// Takes every audio sample and reads all of its bytes.
class Sink : public CBaseRenderer {
public:
    explicit Sink(HRESULT* phr) : CBaseRenderer(CLSID_FuzzSink, "Fuzz sink", nullptr, phr) {}
    // Accepting only the audio major type, and answering S_FALSE for the rest, makes Connect fail
    // for a source that offers no audio.
    HRESULT CheckMediaType(const CMediaType* type) override {
        return type->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        // Each byte up to GetActualDataLength is read, so the whole delivered payload is touched;
        // sum carries on across every sample of the run.
        for (long i = 0; i < sample->GetActualDataLength(); ++i) sum += p[i];
        return S_OK;
    }
    unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IBaseFilter* source = nullptr;
    if (trv::dshow::wavSourceFromBytes(data, size, "fuzz.wav", &source) != S_OK) return 0;
    IGraphBuilder* graph = nullptr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph);
    HRESULT hr = S_OK;
    Sink* sink = new Sink(&hr);
    // This function's own reference, dropped at the end; AddFilter adds the graph's, so the sink
    // lives until the graph is released last.
    sink->AddRef();
    graph->AddFilter(source, L"source");
    graph->AddFilter(sink, L"sink");
    IEnumPins* pins = nullptr;
    IPin* out = nullptr;
    source->EnumPins(&pins);
    pins->Next(1, &out, nullptr);
    pins->Release();
    if (SUCCEEDED(graph->Connect(out, sink->GetPin(0)))) {
        IMediaControl* control = nullptr;
        IMediaEvent* events = nullptr;
        graph->QueryInterface(IID_IMediaControl, (void**)&control);
        graph->QueryInterface(IID_IMediaEvent, (void**)&events);
        control->Run();
        long code = 0;
        // Waits at most 5000 ms for the stream to end; Stop runs either way, before any interface
        // is released.
        events->WaitForCompletion(5000, &code);
        control->Stop();
        events->Release();
        control->Release();
    }
    out->Release();
    sink->Release();
    source->Release();
    graph->Release();
    return 0;
}
