/*
 * Grabs rendered frames from a Direct3D 9 device and writes them as 24-bit BMP files, records them
 * to an AVI file through DirectShow, or both. Frames are read either straight from a lockable
 * A8R8G8B8 back buffer or from a screen-sized system-memory copy of the front buffer;
 * ensureGrabSurface decides which and must succeed first. For recording, startRecording builds a
 * graph in which GrabberFilter's single output pin, offering RGB32 and RGB24, feeds a chosen
 * compressor and the AVI multiplexer. Each frame, grabFrame (back-buffer mode) or grabFrontFrame
 * (front-buffer mode) pushes one timed sample through the pin and can also write a BMP.
 * Compressors are named by the signed indices that listCompressors produces and compressorMoniker
 * resolves.
 */
#include "obr/videograbber.h"

#include <objbase.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/report.h"
#include "obr/dx.h"
#include "obr/engine.h"

namespace {

template <typename T>
void releaseRef(T*& p) {
    // The pointer is nulled so that a later call on the same field, such as the destructor after
    // stopRecording, releases nothing twice.
    if (p) p->Release();
    p = nullptr;
}

// Rows are padded to a multiple of 4 bytes, as DIB rows require. For example, a width of 5 gives
// 15 bytes, padded to 16.
int rgb24Pitch(int width) { return (width * 3 + 3) & ~3; }

void put16(unsigned char* p, unsigned v) {
    // The value is stored least significant byte first, as BMP header fields are.
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
void put32(unsigned char* p, unsigned v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The frame as VIDEOINFOHEADER media type of `bits` bits per pixel.
void makeVideoType(CMediaType& type, int width, int height, int bits, int64_t frameDuration) {
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(bits == 32 ? &MEDIASUBTYPE_RGB32 : &MEDIASUBTYPE_RGB24);
    type.SetFormatType(&FORMAT_VideoInfo);
    // For example, 640 x 480 gives 1228800 bytes at 32 bits and 921600 bytes at 24 bits (1920-byte
    // rows).
    unsigned size = bits == 32 ? (unsigned)width * 4u * (unsigned)height : (unsigned)rgb24Pitch(width) * (unsigned)height;
    type.SetSampleSize(size);
    VIDEOINFOHEADER* info = (VIDEOINFOHEADER*)type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    if (!info) return;
    info->AvgTimePerFrame = frameDuration;
    // 40 is the size of a BITMAPINFOHEADER. The positive height makes the image bottom-up, which
    // is why the copy loops start at the last surface row.
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = (WORD)bits;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = size;
}

// The moniker of a compressor named by its signed index (k > 0 the class-manager list, k < 0 the
// filter list, 0 the first of the class-manager list); null when there is none.
IMoniker* compressorMoniker(int compressor) {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                (void**)&devices)))
        return nullptr;
    IEnumMoniker* monikers = nullptr;
    // A negative index selects the filter list; zero or a positive index selects the class-manager
    // list.
    DWORD list = compressor < 0 ? CDEF_DEVMON_FILTER : CDEF_DEVMON_CMGR_DEVICE;
    HRESULT hr = devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, &monikers, list);
    devices->Release();
    if (hr != S_OK || !monikers) return nullptr;
    // The magnitude is 1-based, and 0 and 1 both fetch the first entry. For example, -3 skips two
    // filters and fetches the third.
    unsigned index = compressor < 0 ? 0u - (unsigned)compressor : (unsigned)compressor;
    if (index > 1) monikers->Skip(index - 1);
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    if (monikers->Next(1, &moniker, &fetched) != S_OK) moniker = nullptr;
    monikers->Release();
    return moniker;
}

std::wstring wide(const String& text) {
    std::wstring out;
    // Each byte is widened on its own as a code unit, with no multibyte conversion.
    for (const char* p = text.c_str(); *p; ++p) out += (wchar_t)(unsigned char)*p;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// GrabberOutputPin

GrabberOutputPin::GrabberOutputPin(VideoGrabber* grabber, int width, int height, GrabberFilter* filter,
                                   CCritSec* lock)
    : CBaseOutputPin("GrabberOutputPin", filter, lock, nullptr, L"GrabberOutputPin"),
      m_videoGrabber(grabber),
      m_width(width),
      m_height(height) {
    // Without a grabber (the probing filter of listCompressors), a frame lasts 400000 units of 100
    // ns, that is, 25 frames per second.
    int64_t duration = grabber ? grabber->getFrameDuration() : 400000;
    // Index 0 (RGB32) is offered before index 1 (RGB24).
    makeVideoType(m_mediaTypes[0], width, height, 32, duration);
    makeVideoType(m_mediaTypes[1], width, height, 24, duration);
}

GrabberOutputPin::~GrabberOutputPin() {}

HRESULT GrabberOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    // Only exact matches of the two prepared types pass, so a type with another size or frame rate
    // is refused.
    return (*type == m_mediaTypes[0] || *type == m_mediaTypes[1]) ? S_OK : S_FALSE;
}

HRESULT GrabberOutputPin::GetMediaType(int index, CMediaType* type) {
    if (!type) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    if (index > 1) return VFW_S_NO_MORE_ITEMS;
    *type = m_mediaTypes[index];
    return S_OK;
}

HRESULT GrabberOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    if (!allocator || !properties) return E_POINTER;
    // A single buffer of the connected type's sample size is requested; an allocator that grants
    // fewer or smaller buffers fails the connection.
    properties->cBuffers = 1;
    properties->cbBuffer = (long)m_mt.GetSampleSize();
    ALLOCATOR_PROPERTIES actual;
    memset(&actual, 0, sizeof(actual));
    HRESULT hr = allocator->SetProperties(properties, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < 1 || actual.cbBuffer < properties->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT GrabberOutputPin::deliverFrame(int frame) {
    CHECK(m_videoGrabber != 0);
    if (!m_videoGrabber) return E_UNEXPECTED;
    // m_mt is the type agreed at connection, and it decides the row format copyFrame writes.
    bool rgb24 = m_mt.subtype == MEDIASUBTYPE_RGB24;
    if (!rgb24 && m_mt.subtype != MEDIASUBTYPE_RGB32) {
        CHECK(false);
        return VFW_E_NOT_CONNECTED;
    }
    // The pin's size was fixed when the filter was made. The grabber's size can change after a
    // device loss, and VFW_E_TYPE_NOT_ACCEPTED is what makes grabFrame stop delivering.
    if (m_videoGrabber->getWidth() != m_width || m_videoGrabber->getHeight() != m_height) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* pointer = nullptr;
    hr = sample->GetPointer(&pointer);
    if (SUCCEEDED(hr)) {
        if (!m_videoGrabber->copyFrame(pointer, sample->GetSize(), rgb24)) {
            hr = E_FAIL;
        } else {
            REFERENCE_TIME duration = m_videoGrabber->getFrameDuration();
            // Times are in 100 ns units; frame 3 at 400000 per frame spans 1200000 to 1600000.
            REFERENCE_TIME start = frame * duration, end = (frame + 1) * duration;
            sample->SetTime(&start, &end);
            sample->SetSyncPoint(TRUE);
            hr = Deliver(sample);
        }
    }
    // The sample is released on every path once it has been obtained, including after Deliver.
    sample->Release();
    return hr;
}

// ---------------------------------------------------------------------------------------------
// GrabberFilter

GrabberFilter::GrabberFilter(VideoGrabber* grabber)
    : CBaseFilter("GrabberFilter", nullptr, new CCritSec, CLSID_GrabberFilter),
      m_lock(filterLock()),
      m_pin(new GrabberOutputPin(grabber, grabber->getWidth(), grabber->getHeight(), this, m_lock)) {}

// This size-only filter has no grabber; listCompressors uses it just to offer its media types to
// compressors.
GrabberFilter::GrabberFilter(int width, int height)
    : CBaseFilter("GrabberFilter", nullptr, new CCritSec, CLSID_GrabberFilter),
      m_lock(filterLock()),
      m_pin(new GrabberOutputPin(nullptr, width, height, this, m_lock)) {}

GrabberFilter::~GrabberFilter() {
    // The pin is deleted before the lock it was constructed with.
    delete m_pin;
    delete m_lock;
}

// The filter has one pin, at index 0.
CBasePin* GrabberFilter::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

HRESULT GrabberFilter::deliverFrame(int frame) { return m_pin->deliverFrame(frame); }

// ---------------------------------------------------------------------------------------------
// VideoGrabber

VideoGrabber::VideoGrabber(Engine* engine, const DxConfig* config)
    : EngineObject(engine),
      m_config(config),
      m_width(0),
      m_height(0),
      m_useBackBuffer(false),
      m_frameDuration(0),
      m_grabSurface(nullptr),
      m_mediaControl(nullptr),
      m_grabberFilter(nullptr),
      m_deliveryStopped(false) {
    // The back buffer is read directly only when it is A8R8G8B8 and not multisampled, because the
    // copy loops read 32-bit pixels from a locked surface. Otherwise the front buffer is copied.
    if (config) {
        takeConfiguredSize();
        // Otherwise the front-buffer copy is used.
        m_useBackBuffer = config->backBufferFormat == D3DFMT_A8R8G8B8 && config->multisampleType == 0;
    }
}

VideoGrabber::~VideoGrabber() {
    // Stopping first tears down the graph before the grab surface goes.
    stopRecording();
    releaseRef(m_grabSurface);
}

void VideoGrabber::takeConfiguredSize() {
    if (!m_config) return;
    m_width = m_config->resolutionWidth;
    m_height = m_config->resolutionHeight;
    // In windowed mode the front-buffer copy covers the whole desktop, so the size comes from the
    // current display mode when that can be read.
    if (m_config->windowed) {
        DEVMODEA mode;
        memset(&mode, 0, sizeof(mode));
        mode.dmSize = sizeof(mode);
        if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
            m_width = (int)mode.dmPelsWidth;
            m_height = (int)mode.dmPelsHeight;
        }
    }
}

void VideoGrabber::onDeviceLost() {
    // The surface belongs to the lost device. ensureGrabSurface makes a new one on the next use.
    releaseRef(m_grabSurface);
    // The front-buffer copy follows the desktop (windowed) or the new display size.
    if (!m_useBackBuffer) {
        takeConfiguredSize();
        Engine* e = getEngine();
        // Full screen takes the engine's new display size when it is positive.
        if (m_config && !m_config->windowed && e && e->displayWidth > 0 && e->displayHeight > 0) {
            m_width = e->displayWidth;
            m_height = e->displayHeight;
        }
    }
}

bool VideoGrabber::ensureGrabSurface() {
    if (m_grabSurface) return true;
    Engine* e = getEngine();
    IDirect3DDevice9* device = e ? e->d3ddevice : nullptr;
    if (!device) return false;
    if (m_useBackBuffer) {
        // The back buffer is locked once as a test. If it cannot be locked, the grabber falls back
        // to front-buffer mode and does not return to back-buffer mode.
        if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_grabSurface))) {
            D3DLOCKED_RECT locked;
            D3DSURFACE_DESC desc;
            if (SUCCEEDED(m_grabSurface->GetDesc(&desc)) &&
                SUCCEEDED(m_grabSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
                m_grabSurface->UnlockRect();
                m_width = (int)desc.Width;
                m_height = (int)desc.Height;
                return true;
            }
        } else {
            // The fallback resets the size to the configured or desktop size.
            m_grabSurface = nullptr;
        }
        releaseRef(m_grabSurface);
        m_useBackBuffer = false;
        takeConfiguredSize();
    }
    if (m_width <= 0 || m_height <= 0) return false;
    // A system-memory A8R8G8B8 surface is what GetFrontBufferData copies into.
    if (FAILED(device->CreateOffscreenPlainSurface(m_width, m_height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   &m_grabSurface, nullptr))) {
        m_grabSurface = nullptr;
        return false;
    }
    return true;
}

bool VideoGrabber::writeFrameBMP(const char* prefix, int frame) {
    char name[100];
    // The frame number is padded to four digits; prefix "shot" and frame 7 give "shot0007.bmp".
    int n = snprintf(name, sizeof(name), "%s%04d.bmp", prefix ? prefix : "", frame);
    if (n < 0 || n >= (int)sizeof(name)) {
        REPORT_ERROR("Frame file name too long: %s%04d.bmp", prefix ? prefix : "", frame);
        return false;
    }
    if (!ensureGrabSurface()) return false;
    // In front-buffer mode the screen is copied anew on each call, while the back buffer is read
    // as it stands.
    if (!m_useBackBuffer && FAILED(getEngine()->d3ddevice->GetFrontBufferData(0, m_grabSurface))) return false;
    D3DSURFACE_DESC desc;
    // The surface may be larger than the grab size but not smaller.
    if (FAILED(m_grabSurface->GetDesc(&desc)) || (int)desc.Width < m_width || (int)desc.Height < m_height)
        return false;
    D3DLOCKED_RECT locked;
    if (FAILED(m_grabSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return false;

    int rowSize = rgb24Pitch(m_width);
    unsigned imageSize = (unsigned)rowSize * (unsigned)m_height;
    unsigned char header[54];
    memset(header, 0, sizeof(header));
    header[0] = 'B';
    header[1] = 'M';
    // The header holds the file size, the pixel offset 54 (14 + 40), the info size, width, height,
    // one plane, 24 bits and the image size. For example, 640 x 480 gives an image of 921600 bytes
    // and a file of 921654 bytes.
    put32(header + 2, 54 + imageSize);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, (unsigned)m_width);
    put32(header + 22, (unsigned)m_height);
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 34, imageSize);

    DiskBinfile file(".\\;..\\");
    bool ok = file.openWrite(name);
    if (ok) {
        ok = file.write(header, sizeof(header)) == (int)sizeof(header);
        std::vector<unsigned char> row((size_t)rowSize, 0);
        // Rows are written from the last surface row up, matching the bottom-up height.
        for (int y = m_height - 1; ok && y >= 0; --y) {
            const DWORD* s = (const DWORD*)((const BYTE*)locked.pBits + (size_t)y * (size_t)locked.Pitch);
            unsigned char* d = row.data();
            for (int x = 0; x < m_width; ++x, d += 3) {
                DWORD v = s[x];
                // The low three bytes of each A8R8G8B8 pixel are blue, green and red in BMP order;
                // alpha is dropped.
                d[0] = (unsigned char)(v & 0xFF);
                d[1] = (unsigned char)((v >> 8) & 0xFF);
                d[2] = (unsigned char)((v >> 16) & 0xFF);
            }
            ok = file.write(row.data(), rowSize) == rowSize;
        }
        file.close();
    }
    m_grabSurface->UnlockRect();
    return ok;
}

bool VideoGrabber::copyFrame(unsigned char* destination, long size, bool rgb24) {
    CHECK(m_grabSurface != 0);
    if (!m_grabSurface || !destination) return false;
    long rowSize = rgb24 ? rgb24Pitch(m_width) : (long)m_width * 4;
    // The product is taken in 64 bits so that a large frame cannot wrap past the sample size.
    if (size < 0 || (unsigned long long)rowSize * (unsigned long long)m_height > (unsigned long long)size) return false;
    if (!m_useBackBuffer && FAILED(getEngine()->d3ddevice->GetFrontBufferData(0, m_grabSurface))) return false;
    D3DSURFACE_DESC desc;
    if (FAILED(m_grabSurface->GetDesc(&desc)) || (int)desc.Width < m_width || (int)desc.Height < m_height)
        return false;
    D3DLOCKED_RECT locked;
    if (FAILED(m_grabSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return false;
    unsigned char* d = destination;
    // Destination rows are filled bottom-up, as in the BMP writer, advancing by the padded row
    // size.
    for (int y = m_height - 1; y >= 0; --y, d += rowSize) {
        const BYTE* s = (const BYTE*)locked.pBits + (size_t)y * (size_t)locked.Pitch;
        if (rgb24) {
            const DWORD* p = (const DWORD*)s;
            unsigned char* o = d;
            for (int x = 0; x < m_width; ++x, o += 3) {
                DWORD v = p[x];
                o[0] = (unsigned char)(v & 0xFF);
                o[1] = (unsigned char)((v >> 8) & 0xFF);
                o[2] = (unsigned char)((v >> 16) & 0xFF);
            }
            // The padding bytes at the end of each RGB24 row are zeroed.
            memset(o, 0, (size_t)(d + rowSize - o));
        } else {
            // RGB32 rows are copied as they are, including alpha.
            memcpy(d, s, (size_t)rowSize);
        }
    }
    m_grabSurface->UnlockRect();
    return true;
}

void VideoGrabber::setFrameFileName(const String& name) {
    // No prefix is set unless a grab surface exists.
    if (!ensureGrabSurface()) return;
    const char* text = name.c_str();
    // The extension's dot is one in the file's own name, not in a folder of its path.
    const char* base = text;
    for (const char* c = text; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    const char* dot = strrchr(base, '.');
    // The prefix is everything before the last dot of the file part, so "out/a.b/frame.bmp" gives
    // "out/a.b/frame". A name without a dot is taken whole.
    std::string prefix = dot ? std::string(text, (size_t)(dot - text)) : std::string(text);
    m_framePrefix = prefix.c_str();
}

bool VideoGrabber::listCompressors(int width, int height, std::map<std::string, int>& names) {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                (void**)&devices)))
        return false;
    // The filter's own reference is taken here and given back after the loop.
    GrabberFilter* grabber = new GrabberFilter(width, height);
    grabber->AddRef();
    IPin* output = grabber->getOutputPin();
    const DWORD lists[2] = {CDEF_DEVMON_CMGR_DEVICE, CDEF_DEVMON_FILTER};
    for (int l = 0; l < 2; ++l) {
        IEnumMoniker* monikers = nullptr;
        if (devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, &monikers, lists[l]) != S_OK || !monikers)
            continue;
        IMoniker* moniker = nullptr;
        ULONG fetched = 0;
        // k counts every moniker, including those that fail to bind, so it matches the position
        // that compressorMoniker skips to.
        for (int k = 1; monikers->Next(1, &moniker, &fetched) == S_OK && moniker; ++k) {
            IBaseFilter* filter = nullptr;
            if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&filter)) && filter) {
                IEnumPins* pins = nullptr;
                if (SUCCEEDED(filter->EnumPins(&pins)) && pins) {
                    IPin* pin = nullptr;
                    bool listed = false;
                    // A compressor is probed through its input pins until one accepts the
                    // grabber's RGB32 type, or failing that its RGB24 type.
                    while (!listed && pins->Next(1, &pin, &fetched) == S_OK && pin) {
                        PIN_DIRECTION direction;
                        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT) {
                            HRESULT hr = pin->ReceiveConnection(output, &grabber->getMediaType(0));
                            if (FAILED(hr)) hr = pin->ReceiveConnection(output, &grabber->getMediaType(1));
                            if (SUCCEEDED(hr)) {
                                IPropertyBag* bag = nullptr;
                                if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                                     (void**)&bag)) &&
                                    bag) {
                                    VARIANT value;
                                    VariantInit(&value);
                                    if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) &&
                                        value.vt == VT_BSTR && value.bstrVal) {
                                        String name(value.bstrVal);
                                        // insert keeps the first value, so a name found in both
                                        // lists keeps its positive class-manager index.
                                        names.insert(std::make_pair(std::string(name.c_str()), l == 0 ? k : -k));
                                        listed = true;
                                    }
                                    VariantClear(&value);
                                    bag->Release();
                                }
                                // The probe connection is undone, whether or not the name could be
                                // read.
                                pin->Disconnect();
                            }
                        }
                        pin->Release();
                        pin = nullptr;
                    }
                    pins->Release();
                }
                filter->Release();
            }
            moniker->Release();
            moniker = nullptr;
        }
        monikers->Release();
    }
    grabber->Release();
    devices->Release();
    return true;
}

bool VideoGrabber::showCompressorDialog(int compressor, HWND parent, bool queryOnly) {
    IMoniker* moniker = compressorMoniker(compressor);
    if (!moniker) return false;
    IAMVfwCompressDialogs* dialogs = nullptr;
    HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IAMVfwCompressDialogs, (void**)&dialogs);
    moniker->Release();
    if (FAILED(hr) || !dialogs) return false;
    // With queryOnly, the call asks whether a configuration dialog exists instead of showing it.
    // Only S_OK counts as true.
    hr = dialogs->ShowDialog(queryOnly ? VfwCompressDialog_QueryConfig : VfwCompressDialog_Config, parent);
    dialogs->Release();
    return hr == S_OK;
}

bool VideoGrabber::startRecording(const String& aviFile, const String& audioFile, int compressor,
                                  int framesPerSecond) {
    // If a recording is already running, the call succeeds without changing anything.
    if (m_mediaControl) return true;
    if (framesPerSecond <= 0) return false;
    if (!ensureGrabSurface()) return false;
    IMoniker* moniker = compressorMoniker(compressor);
    if (!moniker) return false;
    IBaseFilter* compressorFilter = nullptr;
    HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&compressorFilter);
    moniker->Release();
    if (FAILED(hr) || !compressorFilter) return false;
    // Only now that recording can start does an earlier file go.
    remove(aviFile.c_str());

    // The duration is in 100 ns units; 25 frames per second gives 400000.
    m_frameDuration = 10000000 / framesPerSecond;
    m_deliveryStopped = false;
    // The filter takes the grabber's current size, which the pin later compares against each
    // frame.
    m_grabberFilter = new GrabberFilter(this);
    m_grabberFilter->AddRef();

    ICaptureGraphBuilder2* builder = nullptr;
    IBaseFilter* multiplexer = nullptr;
    IGraphBuilder* graph = nullptr;
    std::wstring aviName = wide(aviFile);
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          (void**)&builder);
    // This sets up the AVI multiplexer writing to the file and hands back the multiplexer, which
    // both streams are rendered into.
    if (SUCCEEDED(hr)) hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, aviName.c_str(), &multiplexer, nullptr);
    if (SUCCEEDED(hr)) hr = builder->GetFiltergraph(&graph);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(compressorFilter, nullptr);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(m_grabberFilter, nullptr);
    if (SUCCEEDED(hr))
        hr = builder->RenderStream(nullptr, nullptr, (IBaseFilter*)m_grabberFilter, compressorFilter, multiplexer);
    if (SUCCEEDED(hr)) {
        if (!audioFile.isEmpty()) {
            std::wstring audioName = wide(audioFile);
            IBaseFilter* source = nullptr;
            // The audio is optional. A failure is only reported, and the video is still recorded.
            HRESULT audio = graph->AddSourceFilter(audioName.c_str(), nullptr, &source);
            if (SUCCEEDED(audio)) audio = builder->RenderStream(nullptr, nullptr, source, nullptr, multiplexer);
            if (FAILED(audio)) REPORT_ERROR("%s", "Audio-Datei kann nicht geladen bzw. wiedergegeben werden.");
            releaseRef(source);
        }
        // The media-control interface is the only sign of success that the rest of the function
        // checks.
        if (FAILED(graph->QueryInterface(IID_IMediaControl, (void**)&m_mediaControl))) m_mediaControl = nullptr;
    }
    // The local references go; the running graph is reached through m_mediaControl from here on.
    releaseRef(graph);
    releaseRef(multiplexer);
    releaseRef(builder);
    releaseRef(compressorFilter);
    if (!m_mediaControl) {
        // After a failure the grabber is left as if stopRecording had run.
        releaseRef(m_grabberFilter);
        m_frameDuration = 0;
        return false;
    }
    m_mediaControl->Run();
    return true;
}

void VideoGrabber::stopRecording() {
    if (m_mediaControl) {
        m_mediaControl->Stop();
        releaseRef(m_mediaControl);
    }
    releaseRef(m_grabberFilter);
    // Clearing the prefix also ends BMP writing. Without a graph, stopping only resets these
    // fields.
    m_framePrefix = "";
    m_frameDuration = 0;
    m_deliveryStopped = false;
}

void VideoGrabber::grabFrame(int frame) {
    // Back-buffer mode only; grabFrontFrame serves front-buffer mode, so a caller can call both
    // each frame.
    if (!m_useBackBuffer) return;
    if (m_mediaControl && m_grabberFilter && !m_deliveryStopped) {
        HRESULT hr = m_grabberFilter->deliverFrame(frame);
        if (hr == VFW_E_TYPE_NOT_ACCEPTED) {
            m_deliveryStopped = true;
            // After one size mismatch, delivery stays off until the next recording, and the error
            // is reported once.
            REPORT_ERROR("The frame size changed to %d x %d while recording: no more frames are recorded", m_width,
                         m_height);
        }
    }
    // BMP writing does not depend on recording.
    if (!m_framePrefix.isEmpty()) writeFrameBMP(m_framePrefix.c_str(), frame);
}

void VideoGrabber::grabFrontFrame(int frame) {
    // Front-buffer mode only, with the same delivery and BMP steps as grabFrame.
    if (m_useBackBuffer) return;
    if (m_mediaControl && m_grabberFilter && !m_deliveryStopped) {
        HRESULT hr = m_grabberFilter->deliverFrame(frame);
        if (hr == VFW_E_TYPE_NOT_ACCEPTED) {
            m_deliveryStopped = true;
            REPORT_ERROR("The frame size changed to %d x %d while recording: no more frames are recorded", m_width,
                         m_height);
        }
    }
    if (!m_framePrefix.isEmpty()) writeFrameBMP(m_framePrefix.c_str(), frame);
}
