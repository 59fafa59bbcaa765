/*
 * Feeds a texture from the first video input device through a DirectShow graph. load runs
 * startGraph, which makes the filter graph and adds a TextureRenderer; buildCaptureGraph then uses
 * findCaptureDevice and a capture graph builder to connect the device's preview stream to that
 * renderer, and the graph is run. createTexture makes the single-level managed texture and records
 * its format, size and scales, and renderSample converts each RGB24 sample into it row by row with
 * the vector helpers below. createTexture, renderSample, copySurface and getTexture all hold
 * m_lock, since samples arrive on the streaming thread while the engine reads the texture.
 */
#include "obr/texturecapture.h"

#include <d3dx9.h>
#include <objbase.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "common/binfile/report.h"
#include "obr/dshowtextures.h"
#include "obr/engine.h"

void logCaptureMessage(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_log << "TextureCapture: " << text << "\n";
    g_log.flush();
}

namespace {

// Nulls the pointer after the release, so a second call, or a later one in the destructor, does
// nothing.
template <typename T>
void releaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// One reference held for a scope, given back however the scope is left (also by an exception).
template <typename T>
class HeldRef {
public:
    HeldRef() = default;
    // Adds a reference of its own; the destructor, out() or release() gives exactly that one back.
    explicit HeldRef(T* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    ~HeldRef() { releaseRef(m_p); }
    HeldRef(const HeldRef&) = delete;
    HeldRef& operator=(const HeldRef&) = delete;
    T* get() const { return m_p; }
    // Where a call stores a new reference; the one held before goes first.
    T** out() {
        releaseRef(m_p);
        return &m_p;
    }
    void release() { releaseRef(m_p); }

private:
    T* m_p = nullptr;
};

// In-process servers and handlers only; used by all three CoCreateInstance calls of this file.
const DWORD kContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// The row converters: four pixels at a time through one byte shuffle, the last pixels of a row
// one by one. On x86-64 they are also built for SSSE3 (a byte shuffle in one instruction) and
// the loader picks the build the processor runs. Not under ThreadSanitizer: the loader runs the
// picking function while it relocates the program, before the sanitizer's run-time is set up,
// and the instrumented function crashes there.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CAPTURE_ROW_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define CAPTURE_ROW_UNDER_TSAN 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SSSE3__) && !defined(CAPTURE_ROW_UNDER_TSAN)
#define CAPTURE_ROW_CLONES __attribute__((target_clones("ssse3", "default")))
#else
#define CAPTURE_ROW_CLONES
#endif

// GCC vector types of 16 and 8 bytes; arithmetic, shifts and masks on them act lane by lane.
typedef BYTE Bytes16 __attribute__((vector_size(16)));
typedef DWORD Dwords4 __attribute__((vector_size(16)));
typedef WORD Words4 __attribute__((vector_size(8)));

// Four blue, green, red pixels as 0x00RRGGBB values; reads 16 bytes from `in`.
inline Dwords4 fourPixels(const BYTE* in) {
    Bytes16 bytes;
    // memcpy loads the 16 bytes from any alignment.
    memcpy(&bytes, in, sizeof(bytes));
    const Bytes16 zero = {};
    // Index 16 takes the first byte of `zero`, so every fourth byte is 0 and bytes 12 to 15 of the
    // read go unused: B0 G0 R0 B1 G1 R1 ... becomes B0 G0 R0 0 B1 G1 R1 0 ..., read little-endian
    // as 0x00R0G0B0 per lane.
    Bytes16 spread = __builtin_shufflevector(bytes, zero, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16);
    Dwords4 pixels;
    memcpy(&pixels, &spread, sizeof(pixels));
    return pixels;
}

// `count` pixels into A8R8G8B8 texels (blue, green, red, 255 in memory). Reads count x 3 bytes.
CAPTURE_ROW_CLONES void packRowA8R8G8B8(DWORD* __restrict out, const BYTE* __restrict in, size_t count) {
    size_t x = 0;
    // The 16-byte read of four pixels stays inside the row while two more pixels follow them.
    for (; x + 6 <= count; x += 4) {
        // The OR sets the alpha byte of each lane to 255.
        Dwords4 texels = fourPixels(in + 3 * x) | 0xFF000000u;
        memcpy(out + x, &texels, sizeof(texels));
    }
    // Whatever the vector loop left, at most five pixels, or all of them when count is under 6.
    for (; x < count; ++x) {
        const BYTE* p = in + 3 * x;
        out[x] = 0xFF000000u | (DWORD)p[2] << 16 | (DWORD)p[1] << 8 | p[0];
    }
}

// `count` pixels into A1R5G5B5 texels: the top five bits of each channel, alpha set.
CAPTURE_ROW_CLONES void packRowA1R5G5B5(WORD* __restrict out, const BYTE* __restrict in, size_t count) {
    size_t x = 0;
    for (; x + 6 <= count; x += 4) {
        Dwords4 p = fourPixels(in + 3 * x);
        // Per lane, red bits 23 to 19 move to 14 to 10, green 15 to 11 to 9 to 5, blue 7 to 3 to 4
        // to 0; for red 0xFF, green 0x80, blue 0x10 this gives 0x8000 | 0x7C00 | 0x0200 | 0x0002 =
        // 0xFE02, as the tail loop does.
        Dwords4 texels = 0x8000u | (p >> 9 & 0x7C00u) | (p >> 6 & 0x03E0u) | (p >> 3 & 0x001Fu);
        // Each lane already fits in 16 bits, so narrowing loses nothing.
        Words4 narrow = __builtin_convertvector(texels, Words4);
        memcpy(out + x, &narrow, sizeof(narrow));
    }
    for (; x < count; ++x) {
        const BYTE* p = in + 3 * x;
        out[x] = (WORD)(0x8000 | (p[2] & 0xF8) << 7 | (p[1] & 0xF8) << 2 | p[0] >> 3);
    }
}

}  // namespace

// Flags 3 are TEX_CONVERT | TEX_MIPMAPS; the capture texture itself is made by createTexture, not
// by the base class. Every pointer starts null, so the destructor also works when load never ran.
TextureCapture::TextureCapture(Engine* engine)
    : Texture(engine, 3),
      m_texture(nullptr),
      m_captureBuilder(nullptr),
      m_graph(nullptr),
      m_mediaControl(nullptr),
      m_mediaEvent(nullptr),
      m_textureFormat((D3DFORMAT)0),
      m_scaleU(0),
      m_scaleV(0),
      m_textureWidth(0),
      m_textureHeight(0),
      m_videoWidth(0),
      m_videoHeight(0),
      m_lock(new CCritSec) {}

TextureCapture::~TextureCapture() {
    // Stop returns once no sample is being rendered; the graph then releases the renderer.
    stopGraph();
    // The interfaces taken from the graph go before the graph, and the texture only after
    // stopGraph, so no sample is being converted into it.
    releaseRef(m_mediaEvent);
    releaseRef(m_mediaControl);
    releaseRef(m_graph);
    releaseRef(m_captureBuilder);
    releaseRef(m_texture);
    // Deleted last, after everything that could still take it.
    delete m_lock;
}

// Does nothing before startGraph has obtained IMediaControl.
void TextureCapture::stopGraph() {
    if (m_mediaControl) m_mediaControl->Stop();
}

// Gives no copy of a capture texture.
Texture* TextureCapture::clone() { return nullptr; }

void TextureCapture::load() { startGraph(); }

// Under the lock, so the pointer is not read while createTexture replaces it; the caller gets no
// added reference.
IDirect3DBaseTexture9* TextureCapture::getTexture(double) {
    CAutoLock lock(m_lock);
    return m_texture;
}

// The source index is ignored; a null name gives the empty name.
bool TextureCapture::setSource(int, const char* name) {
    setName(name ? name : "");
    return true;
}

HRESULT TextureCapture::startGraph() {
    try {
        // On failure m_graph is reset to null so that the destructor releases nothing.
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, kContext, IID_IGraphBuilder, (void**)&m_graph);
        if (FAILED(hr)) {
            m_graph = nullptr;
            logCaptureMessage("Failed to create filter graph. hr = 0x%08x", (unsigned)hr);
            return hr;
        }
        // A missing IMediaControl leaves m_mediaControl null, which the check before Run turns
        // into E_NOINTERFACE.
        m_graph->QueryInterface(IID_IMediaControl, (void**)&m_mediaControl);
        m_graph->QueryInterface(IID_IMediaEvent, (void**)&m_mediaEvent);

        hr = S_OK;
        // The renderer's constructor reports into hr; the held reference keeps the renderer alive
        // through setup and is given back on every early return.
        HeldRef<IBaseFilter> renderer(new TextureRenderer(this, nullptr, &hr));
        if (FAILED(hr)) {
            logCaptureMessage("Could not create texture renderer object.  hr=0x%x", (unsigned)hr);
            return hr;
        }
        // AddFilter gives the graph its own reference, which is why ours can be dropped after
        // building.
        hr = m_graph->AddFilter(renderer.get(), L"Texture Renderer");
        if (FAILED(hr)) {
            logCaptureMessage("Could not add renderer filter to graph.  hr=0x%x", (unsigned)hr);
            return hr;
        }
        hr = buildCaptureGraph(renderer.get());
        renderer.release();  // the graph holds it now
        if (FAILED(hr)) return hr;
        if (!m_mediaControl) return E_NOINTERFACE;
        hr = m_mediaControl->Run();
        if (FAILED(hr)) {
            logCaptureMessage("Could not run the DirectShow graph.  hr=0x%x", (unsigned)hr);
            return hr;
        }
        return S_OK;
    } catch (...) {
        logCaptureMessage("Application encountered an unexpected error.\r\n\r\nThis sample is attempting to build a "
                          "DirectShow graph with\r\na custom TextureRenderer. You may want to check video capture\r\n"
                          "functionality on your system and try to run this sample again.");
        return E_UNEXPECTED;
    }
}

HRESULT TextureCapture::buildCaptureGraph(IBaseFilter* renderer) {
    try {
        // The builder is attached to m_graph before it is used, so the filters it adds go into
        // that graph.
        HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kContext, IID_ICaptureGraphBuilder2,
                                      (void**)&m_captureBuilder);
        if (FAILED(hr)) {
            m_captureBuilder = nullptr;
            logCaptureMessage("Could not create the capture graph builder!  hr=0x%x", (unsigned)hr);
            return hr;
        }
        hr = m_captureBuilder->SetFiltergraph(m_graph);
        if (FAILED(hr)) {
            logCaptureMessage("Failed to set capture filter graph!  hr=0x%x", (unsigned)hr);
            return hr;
        }
        // findCaptureDevice stores one reference here; it is dropped at the end of the scope after
        // AddFilter has given the graph its own.
        HeldRef<IBaseFilter> device;
        hr = findCaptureDevice(device.out());
        if (FAILED(hr)) return hr;
        hr = m_graph->AddFilter(device.get(), L"Video Capture");
        if (FAILED(hr)) {
            logCaptureMessage("Could not add the capture filter to the graph.  hr=0x%x\r\n\r\nMake sure that a video "
                              "capture device is connected and functional\nand is not being used by another capture "
                              "application.",
                              (unsigned)hr);
            return hr;
        }
        // Connects the device's preview pin to the renderer, with any filters needed in between;
        // this connection is when createTexture runs.
        hr = m_captureBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device.get(), nullptr, renderer);
        if (FAILED(hr)) {
            logCaptureMessage("Could not render the capture stream.  hr=0x%x\r\n\r\nMake sure that a video capture "
                              "device is connected and functional\nand is not being used by another capture "
                              "application.",
                              (unsigned)hr);
            return hr;
        }
        return S_OK;  // the graph holds the device
    } catch (...) {
        logCaptureMessage("Application encountered an unexpected error when trying to render the graph.");
        return E_UNEXPECTED;
    }
}

// Takes the first moniker of the video input category and binds it to a filter.
HRESULT TextureCapture::findCaptureDevice(IBaseFilter** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        HeldRef<ICreateDevEnum> devices;
        HRESULT hr =
            CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, kContext, IID_ICreateDevEnum, (void**)devices.out());
        if (FAILED(hr)) {
            logCaptureMessage("Couldn't create system device enumerator.  hr=0x%x", (unsigned)hr);
            return hr;
        }
        HeldRef<IEnumMoniker> monikers;
        hr = devices.get()->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.out(), 0);
        if (FAILED(hr)) {
            logCaptureMessage("Couldn't create class enumerator for video input device category.  hr=0x%x",
                              (unsigned)hr);
            return hr;
        }
        // CreateClassEnumerator returns S_FALSE with a null enumerator when the category is empty,
        // which FAILED does not catch.
        if (!monikers.get()) {
            MessageBoxA(nullptr,
                        "No video capture device was detected.\r\n\r\nThis sample requires a video capture device, "
                        "such as a USB WebCam,\r\nto be installed and working properly.  The sample will now close.",
                        "No Video Capture Hardware", MB_ICONINFORMATION);
            return E_FAIL;
        }
        HeldRef<IMoniker> moniker;
        ULONG fetched = 0;
        // Next returns S_OK only when one moniker was fetched.
        if (monikers.get()->Next(1, moniker.out(), &fetched) == S_OK && moniker.get()) {
            HeldRef<IBaseFilter> device;
            hr = moniker.get()->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)device.out());
            if (FAILED(hr) || !device.get()) {
                logCaptureMessage("Couldn't bind moniker to filter object.  hr=0x%x", (unsigned)hr);
                return FAILED(hr) ? hr : E_FAIL;
            }
            *out = device.get();
            (*out)->AddRef();
            return S_OK;
        }
        logCaptureMessage("Unable to access video capture device.");
        return E_FAIL;
    } catch (...) {
        // Gives back a reference already handed to the caller before the exception.
        if (*out) (*out)->Release();
        *out = nullptr;
        logCaptureMessage("Application encountered an unexpected error when trying to find capture device.");
        return E_UNEXPECTED;
    }
}

HRESULT TextureCapture::createTexture(unsigned width, unsigned height, D3DFORMAT format) {
    // The graph is stopped while it connects; a texture of an earlier connection goes.
    CAutoLock lock(m_lock);
    try {
        // The old texture and its format go first, so after any failure below renderSample finds
        // no usable texture and refuses samples.
        releaseRef(m_texture);
        m_textureFormat = (D3DFORMAT)0;
        m_textureWidth = m_textureHeight = 0;
        m_scaleU = m_scaleV = 0;
        m_videoWidth = width;
        m_videoHeight = height;
        // The texture is made on the engine's current device only.
        IDirect3DDevice9* device = getEngine() ? getEngine()->d3ddevice : nullptr;
        if (!device) return E_UNEXPECTED;
        // One level, usage 0, managed pool, so it survives a device loss.
        HRESULT hr = device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &m_texture, nullptr);
        if (FAILED(hr)) {
            m_texture = nullptr;
            logCaptureMessage("Failed to create IDirect3DTexture9.");
            return hr;
        }
        D3DSURFACE_DESC desc;
        hr = m_texture->GetLevelDesc(0, &desc);
        if (FAILED(hr)) {
            logCaptureMessage("Failed to get level description of IDirect3DTexture9.");
            return hr;
        }
        // Any other format keeps the texture but leaves m_textureFormat 0, so no sample is
        // converted into it; S_OK still lets the connection proceed.
        if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_A1R5G5B5) {
            logCaptureMessage("Texture has a format we can't handle. Format = 0x%x", (unsigned)desc.Format);
            return S_OK;
        }
        m_textureFormat = desc.Format;
        m_textureWidth = desc.Width;
        m_textureHeight = desc.Height;
        // The share of the texture the video covers: 320 x 240 video in a 512 x 256 texture gives
        // 320 / 512 = 0.625 and 240 / 256 = 0.9375; a zero size gives 0.
        m_scaleU = desc.Width ? (float)width / (float)desc.Width : 0.0f;
        m_scaleV = desc.Height ? (float)height / (float)desc.Height : 0.0f;
        return S_OK;
    } catch (...) {
        // The texture keeps no format: no sample is converted into it.
        m_textureFormat = (D3DFORMAT)0;
        m_textureWidth = m_textureHeight = 0;
        logCaptureMessage("Application excountered unexpected error when trying to allocate IDirect3DTexture9.");
        return E_UNEXPECTED;
    }
}

HRESULT TextureCapture::renderSample(IMediaSample* sample, long sourcePitch, bool bottomUp) {
    CAutoLock lock(m_lock);
    if (!sample) return E_POINTER;
    if (!m_texture) return E_UNEXPECTED;
    if (m_textureFormat != D3DFMT_A8R8G8B8 && m_textureFormat != D3DFMT_A1R5G5B5) return E_UNEXPECTED;
    // The smaller of texture and video in each direction: 640-wide video in a 512-wide texture
    // converts 512 columns of each row.
    unsigned rows = m_textureHeight < m_videoHeight ? m_textureHeight : m_videoHeight;
    unsigned columns = m_textureWidth < m_videoWidth ? m_textureWidth : m_videoWidth;
    // Each converted row reads columns x 3 bytes from its start, so the pitch must cover at least
    // that.
    if (sourcePitch < 0 || (unsigned long)sourcePitch < (unsigned long)columns * 3) return E_INVALIDARG;
    bool locking = false;
    try {
        // Every row of the video must be in the sample (a bottom-up picture starts at its end).
        long length = sample->GetActualDataLength();
        // The product is taken in 64 bits so that it cannot overflow: a pitch of 1920 and 480 rows
        // need 921,600 bytes.
        if (length < 0 || (unsigned long long)sourcePitch * m_videoHeight > (unsigned long long)length) return E_FAIL;
        BYTE* source = nullptr;
        HRESULT hr = sample->GetPointer(&source);
        if (FAILED(hr)) return hr;
        if (!source) return E_POINTER;

        D3DLOCKED_RECT locked;
        // Set before LockRect so that the exception path knows an unlock may be due.
        locking = true;
        // The whole of level 0 is locked with no flags.
        if (FAILED(m_texture->LockRect(0, &locked, nullptr, 0))) return E_FAIL;
        BYTE* row = (BYTE*)locked.pBits;
        const bool wide = m_textureFormat == D3DFMT_A8R8G8B8;
        for (unsigned y = 0; y < rows; ++y) {
            // Bottom-up, y = 0 reads buffer row videoHeight - 1, row 479 of 480; when the texture
            // has fewer rows, the rows left unread are those at the start of the buffer, the
            // bottom of the picture.
            unsigned sourceRow = bottomUp ? m_videoHeight - 1 - y : y;
            const BYTE* s = source + (size_t)sourceRow * (size_t)sourcePitch;
            if (wide) packRowA8R8G8B8((DWORD*)row, s, columns);
            else packRowA1R5G5B5((WORD*)row, s, columns);
            // Texture rows advance by the locked pitch, which can exceed the texel bytes of a row.
            row += locked.Pitch;
        }
    } catch (...) {
        // The texture is given back before the report (the critical section when this returns).
        // Before the lock was asked for there is nothing to give back.
        HRESULT unlocked = locking ? m_texture->UnlockRect(0) : E_UNEXPECTED;
        CHECK(0);
        return unlocked;
    }
    // The unlock's result is the result of the call.
    return m_texture->UnlockRect(0);
}

HRESULT TextureCapture::copySurface(IDirect3DSurface9* source, int sourceWidth, int sourceHeight) {
    CAutoLock lock(m_lock);
    if (!source) return E_POINTER;
    if (!m_texture) return E_UNEXPECTED;
    try {
        HeldRef<IDirect3DSurface9> level;
        // level holds level 0's surface and releases it on every return.
        HRESULT hr = m_texture->GetSurfaceLevel(0, level.out());
        if (FAILED(hr)) {
            logCaptureMessage("Cannot get IDirect3DSurface9 interface. hr = 0x%08x", (unsigned)hr);
            return hr;
        }
        RECT destination = {0, 0, (LONG)m_textureWidth, (LONG)m_textureHeight};
        RECT from = {0, 0, sourceWidth, sourceHeight};
        // D3DX scales the source rectangle onto the whole texture with its default filter; with
        // the colour key 0xFF000000, opaque black source texels become transparent black.
        hr = D3DXLoadSurfaceFromSurface(level.get(), nullptr, &destination, source, nullptr, &from, D3DX_DEFAULT,
                                        0xFF000000);
        if (FAILED(hr)) {
            logCaptureMessage("Cannot Blt onto texture surface. hr = 0x%08x", (unsigned)hr);
            return hr;
        }
        return S_OK;
    } catch (...) {
        logCaptureMessage("Application excountered unexpected error when trying to Blt onto texture.");
        return E_UNEXPECTED;
    }
}
