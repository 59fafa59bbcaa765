// <dshow.h>: DirectShow, the layer's own small filter graph.
//
// What exists: the filter graph (CLSID_FilterGraph: IGraphBuilder, IMediaControl, IMediaEvent),
// the capture graph builder (CLSID_CaptureGraphBuilder2), the system device enumerator
// (CLSID_SystemDeviceEnum) with the video input category (V4L2 capture devices and the
// test-pattern device, chosen by TRV_CAPTURE_DEVICES) and the video compressor category (the
// layer's "Uncompressed"), an AVI multiplexer with its file writer, and a WAV file source for
// AddSourceFilter. There is no reference clock: renderers draw each sample when it arrives.
//
// Threading: push sources (capture devices, the WAV source) deliver on streaming threads of
// their own, started by IMediaControl::Run; IMediaControl::Stop returns once every such thread
// has ended, so no sample is being rendered after it. Filters written against the base classes
// (<streams.h>) get their pins' calls on those threads.
//
// Ownership: the graph holds a reference to every filter added to it and releases them when it
// goes; filters know their graph without a reference (no cycle). Pins count on their filter.
#pragma once

#include "mmreg.h"
#include "objbase.h"

typedef LONGLONG REFERENCE_TIME;  // 100-nanosecond units
typedef ULONGLONG DWORDLONG;

#ifndef MAKEFOURCC
#define MAKEFOURCC(a, b, c, d) \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
#endif
typedef long OAFilterState;
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;

// ---- codes ----------------------------------------------------------------------------------

#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103)
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200u)
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201u)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204u)
#define VFW_E_FILTER_ACTIVE ((HRESULT)0x80040205u)
#define VFW_E_NO_TYPES ((HRESULT)0x80040206u)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207u)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208u)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209u)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020Au)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020Bu)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020Cu)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020Du)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211u)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212u)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216u)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217u)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218u)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224u)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227u)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022Au)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022Fu)
#define VFW_E_UNKNOWN_FILE_TYPE ((HRESULT)0x80040240u)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025Fu)

// Events of IMediaEvent::GetEvent.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03  // param1: the failure (HRESULT)
#define EC_DEVICE_LOST 0x1F

// Flags of ICreateDevEnum::CreateClassEnumerator for the compressor category.
#define CDEF_DEVMON_CMGR_DEVICE 0x10  // the class-manager list
#define CDEF_DEVMON_FILTER 0x80       // the filter list

// IAMVfwCompressDialogs::ShowDialog
#define VfwCompressDialog_Config 0x01
#define VfwCompressDialog_About 0x02
#define VfwCompressDialog_QueryConfig 0x04
#define VfwCompressDialog_QueryAbout 0x08

// ---- ids ------------------------------------------------------------------------------------

DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(CLSID_CaptureGraphBuilder2, 0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
DEFINE_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_VideoInputDeviceCategory, 0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
            0x86);
DEFINE_GUID(CLSID_VideoCompressorCategory, 0x33D9A760, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
            0x86);
DEFINE_GUID(CLSID_AviDest, 0xE2510970, 0xF137, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
DEFINE_GUID(CLSID_FileWriter, 0x8596E5F0, 0x0DA5, 0x11D0, 0xBD, 0x21, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D);
DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(IID_IAMVfwCompressDialogs, 0xD8D715A3, 0x6E5E, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
DEFINE_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);

DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIATYPE_Stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_YUYV, 0x56595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_YUY2, 0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_Avi, 0xE436EB88, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(PIN_CATEGORY_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(PIN_CATEGORY_PREVIEW, 0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);

// ---- types ----------------------------------------------------------------------------------

// A media type. pbFormat (cbFormat bytes, task memory) holds the format block named by
// formattype: a VIDEOINFOHEADER for FORMAT_VideoInfo, a WAVEFORMATEX for FORMAT_WaveFormatEx.
typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
} AM_MEDIA_TYPE;

#define BI_RGB 0L
#define BI_BITFIELDS 3L

// The bitmap header of a DIB (40 bytes). A positive biHeight stores the rows bottom-up, a
// negative one top-down.
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;

// The format block of FORMAT_VideoInfo (88 bytes).
typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is 88 bytes");

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128
typedef struct _PinInfo {
    IBaseFilter* pFilter;  // with a reference for the caller
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;
typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;  // with a reference for the caller, or null
} FILTER_INFO;

// What an allocator is asked for and grants.
typedef struct _AllocatorProperties {
    long cBuffers;
    long cbBuffer;
    long cbAlign;
    long cbPrefix;
} ALLOCATOR_PROPERTIES;

// ---- interfaces -----------------------------------------------------------------------------

struct IEnumMediaTypes : public IUnknown {
    // Each type handed out is task memory with its format; free with DeleteMediaType.
    STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumMediaTypes** copy) = 0;
};

// A connection point of a filter. Connect is called on an output pin; it offers the types of
// the output pin in order (then those of the input pin) to the input pin's ReceiveConnection
// until one is accepted. Connections may change only while the filter is stopped.
struct IPin : public IUnknown {
    STDMETHOD(Connect)(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(Disconnect)() = 0;  // S_FALSE when it was not connected
    STDMETHOD(ConnectedTo)(IPin** pin) = 0;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(QueryPinInfo)(PIN_INFO* info) = 0;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* direction) = 0;
    STDMETHOD(QueryId)(LPWSTR* id) = 0;
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** types) = 0;
    STDMETHOD(QueryInternalConnections)(IPin** pins, ULONG* count) = 0;
    STDMETHOD(EndOfStream)() = 0;
    STDMETHOD(BeginFlush)() = 0;
    STDMETHOD(EndFlush)() = 0;
    STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IEnumPins : public IUnknown {
    STDMETHOD(Next)(ULONG count, IPin** pins, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumPins** copy) = 0;
};

struct IMediaFilter : public IPersist {
    STDMETHOD(Stop)() = 0;
    STDMETHOD(Pause)() = 0;
    STDMETHOD(Run)(REFERENCE_TIME start) = 0;
    STDMETHOD(GetState)(DWORD timeout, FILTER_STATE* state) = 0;
    STDMETHOD(SetSyncSource)(IReferenceClock* clock) = 0;
    STDMETHOD(GetSyncSource)(IReferenceClock** clock) = 0;
};

struct IBaseFilter : public IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** pins) = 0;
    STDMETHOD(FindPin)(LPCWSTR id, IPin** pin) = 0;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) = 0;
    // The graph tells the filter it was added (graph set) or removed (null); no reference.
    STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, LPCWSTR name) = 0;
    STDMETHOD(QueryVendorInfo)(LPWSTR* info) = 0;
};

// One buffer of an allocator. Release gives it back to its allocator.
struct IMediaSample : public IUnknown {
    STDMETHOD(GetPointer)(BYTE** buffer) = 0;
    STDMETHOD_(long, GetSize)() = 0;
    STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;  // VFW_E_SAMPLE_TIME_NOT_SET
    STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    STDMETHOD(IsSyncPoint)() = 0;
    STDMETHOD(SetSyncPoint)(BOOL sync) = 0;
    STDMETHOD(IsPreroll)() = 0;
    STDMETHOD(SetPreroll)(BOOL preroll) = 0;
    STDMETHOD_(long, GetActualDataLength)() = 0;
    STDMETHOD(SetActualDataLength)(long length) = 0;
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** type) = 0;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(IsDiscontinuity)() = 0;
    STDMETHOD(SetDiscontinuity)(BOOL discontinuity) = 0;
    STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* end) = 0;
    STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* end) = 0;
};
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249u)

// A pool of samples. SetProperties before Commit; GetBuffer blocks while every buffer is out
// and answers VFW_E_NOT_COMMITTED after Decommit.
struct IMemAllocator : public IUnknown {
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* properties) = 0;
    STDMETHOD(Commit)() = 0;
    STDMETHOD(Decommit)() = 0;
    STDMETHOD(GetBuffer)(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
    STDMETHOD(ReleaseBuffer)(IMediaSample* sample) = 0;
};

struct IMemInputPin : public IUnknown {
    STDMETHOD(GetAllocator)(IMemAllocator** allocator) = 0;
    STDMETHOD(NotifyAllocator)(IMemAllocator* allocator, BOOL readOnly) = 0;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* properties) = 0;
    STDMETHOD(Receive)(IMediaSample* sample) = 0;
    STDMETHOD(ReceiveMultiple)(IMediaSample** samples, long count, long* processed) = 0;
    STDMETHOD(ReceiveCanBlock)() = 0;
};

struct IEnumFilters : public IUnknown {
    STDMETHOD(Next)(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumFilters** copy) = 0;
};

struct IFilterGraph : public IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) = 0;
    STDMETHOD(RemoveFilter)(IBaseFilter* filter) = 0;
    STDMETHOD(EnumFilters)(IEnumFilters** filters) = 0;
    STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** filter) = 0;
    STDMETHOD(ConnectDirect)(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(Reconnect)(IPin* pin) = 0;
    STDMETHOD(Disconnect)(IPin* pin) = 0;
    STDMETHOD(SetDefaultSyncSource)() = 0;
};

// AddSourceFilter opens a RIFF WAVE PCM file as a source filter (added to the graph); any other
// file answers VFW_E_UNKNOWN_FILE_TYPE and the debug report names the file and its fault.
// Connect connects directly (no intermediate filters); Render and RenderFile answer E_NOTIMPL.
struct IGraphBuilder : public IFilterGraph {
    STDMETHOD(Connect)(IPin* output, IPin* input) = 0;
    STDMETHOD(Render)(IPin* output) = 0;
    STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playList) = 0;
    STDMETHOD(AddSourceFilter)(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
    STDMETHOD(SetLogFile)(DWORD_PTR file) = 0;
    STDMETHOD(Abort)() = 0;
    STDMETHOD(ShouldOperationContinue)() = 0;
};

// Run starts every filter (and so the sources' streaming threads); Stop stops every filter and
// returns when the streaming threads have ended. Both may be called again in any order.
struct IMediaControl : public IUnknown {
    STDMETHOD(Run)() = 0;
    STDMETHOD(Pause)() = 0;
    STDMETHOD(Stop)() = 0;
    STDMETHOD(StopWhenReady)() = 0;
    STDMETHOD(GetState)(LONG timeout, OAFilterState* state) = 0;
};

// The graph's events (EC_ERRORABORT from a source that failed). GetEvent waits up to `timeout`
// milliseconds and answers E_ABORT when there is none.
struct IMediaEvent : public IUnknown {
    STDMETHOD(GetEventHandle)(OAEVENT* event) = 0;
    STDMETHOD(GetEvent)(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeout) = 0;
    STDMETHOD(WaitForCompletion)(long timeout, long* code) = 0;
    STDMETHOD(CancelDefaultHandling)(long code) = 0;
    STDMETHOD(RestoreDefaultHandling)(long code) = 0;
    STDMETHOD(FreeEventParams)(long code, LONG_PTR param1, LONG_PTR param2) = 0;
};

// Filters post events to their graph through this (queried from the graph they joined).
struct IMediaEventSink : public IUnknown {
    STDMETHOD(Notify)(long code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IFileSinkFilter : public IUnknown {
    STDMETHOD(SetFileName)(LPCOLESTR file, const AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* type) = 0;
};

struct IAMCopyCaptureFileProgress;

// RenderStream connects `source` (a filter or an output pin) to `sink` through `intermediate`
// when given. With a category, the source's pin of that category (PIN_CATEGORY_PREVIEW falls
// back to PIN_CATEGORY_CAPTURE when the source has no preview pin); with a major type, the
// first pin offering it; otherwise the first unconnected output pin. Filters not yet in the
// graph are added. SetOutputFileName (MEDIASUBTYPE_Avi only, else E_INVALIDARG) adds the AVI
// multiplexer and the file writer, connected, and hands out the multiplexer.
struct ICaptureGraphBuilder2 : public IUnknown {
    STDMETHOD(SetFiltergraph)(IGraphBuilder* graph) = 0;
    STDMETHOD(GetFiltergraph)(IGraphBuilder** graph) = 0;  // makes a graph when none is set
    STDMETHOD(SetOutputFileName)(const GUID* type, LPCOLESTR file, IBaseFilter** multiplexer,
                                 IFileSinkFilter** sink) = 0;
    STDMETHOD(FindInterface)(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                             void** object) = 0;
    STDMETHOD(RenderStream)(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                            IBaseFilter* sink) = 0;
    STDMETHOD(ControlStream)(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                             REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) = 0;
    STDMETHOD(AllocCapFile)(LPCOLESTR file, DWORDLONG size) = 0;
    STDMETHOD(CopyCaptureFile)(LPOLESTR oldFile, LPOLESTR newFile, int allowEscapeAbort,
                               IAMCopyCaptureFileProgress* callback) = 0;
    STDMETHOD(FindPin)(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                       BOOL unconnected, int index, IPin** pin) = 0;
};

// CreateClassEnumerator answers S_FALSE and a null enumerator for an empty category.
struct ICreateDevEnum : public IUnknown {
    STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) = 0;
};

struct IAMVfwCompressDialogs : public IUnknown {
    STDMETHOD(ShowDialog)(int dialog, HWND parent) = 0;
    STDMETHOD(GetState)(LPVOID state, int* size) = 0;
    STDMETHOD(SetState)(LPVOID state, int size) = 0;
    STDMETHOD_(LONG_PTR, SendDriverMessage)(int message, LONG_PTR param1, LONG_PTR param2) = 0;
};

// Frees a media type's format block (and its pUnk) and makes the block empty.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees a media type made in task memory (as IEnumMediaTypes hands them out) with its format.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// A copy in task memory, format included; null when memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Deep copy into `target` (whose own format is not freed first).
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
