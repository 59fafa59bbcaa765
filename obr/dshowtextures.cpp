/*
 * Negotiates a video media type for a DirectShow renderer and passes its samples on to a
 * TextureCapture, which is not owned here. CheckMediaType accepts only VideoInfo video in RGB24 or
 * YUYV whose sizes are in range, and records the pixel format. For YUYV it also keeps the top
 * surface of a managed YUY2 texture that matches the connection's size; BreakConnect and the
 * destructor release that surface. SetMediaType then records the width, row pitch and row order,
 * and asks the capture for an A8R8G8B8 texture of the video size. DoRenderSample gives RGB24
 * samples to the capture and passes YUY2 samples over.
 */
#include "obr/dshowtextures.h"

#include <stdlib.h>

#include "common/binfile/report.h"
#include "obr/engine.h"
#include "obr/texturecapture.h"

namespace {

// Largest video side the renderer takes (keeps the pitch and sizes in range).
const LONG kMaxVideoSide = 16384;

// The VIDEOINFOHEADER of a type, or null when its format block is not one or its sizes are out
// of range.
const VIDEOINFOHEADER* videoInfo(const CMediaType* type) {
    // The format block must be at least a VIDEOINFOHEADER long, so that the cast below reads only
    // inside the block.
    if (!type->Format() || type->FormatLength() < sizeof(VIDEOINFOHEADER)) return nullptr;
    const VIDEOINFOHEADER* info = (const VIDEOINFOHEADER*)type->Format();
    LONG w = info->bmiHeader.biWidth, h = info->bmiHeader.biHeight;
    // Width must be positive, but height may have either sign: positive means bottom-up rows and
    // negative means top-down, as in BITMAPINFOHEADER. For example, 640 x -480 passes as 480
    // top-down rows, while a height of 0 is refused.
    if (w <= 0 || w > kMaxVideoSide || h == 0 || h < -kMaxVideoSide || h > kMaxVideoSide) return nullptr;
    return info;
}

}  // namespace

// When the base reports a failure and there is an outer object, *phr keeps that failure. Otherwise
// *phr becomes S_OK, or E_INVALIDARG for a null capture, whatever the base wrote.
TextureRenderer::TextureRenderer(TextureCapture* capture, IUnknown* outer, HRESULT* phr)
    : CBaseVideoRenderer(CLSID_TextureRenderer, "Texture Renderer", outer, phr),
      m_pCP(capture),
      m_bufferSurface(nullptr),
      m_bufferWidth(0),
      m_bufferHeight(0),
      m_videoFormat((D3DFORMAT)0),
      m_videoWidth(0),
      m_videoHeight(0),
      m_videoPitch(0),
      m_bottomUp(false) {
    CHECK(phr);
    // An outer object stays refused.
    if (phr && !(outer && FAILED(*phr))) *phr = capture ? S_OK : E_INVALIDARG;
}

TextureRenderer::~TextureRenderer() {
    if (m_bufferSurface) m_bufferSurface->Release();
}

// The checks run in order (device, format type, major type, subtype, sizes), and that order
// decides which error a bad type gets.
HRESULT TextureRenderer::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    IDirect3DTexture9* buffer = nullptr;
    try {
        IDirect3DDevice9* device = m_pCP && m_pCP->getEngine() ? m_pCP->getEngine()->d3ddevice : nullptr;
        CHECK(device);
        if (!device) return E_UNEXPECTED;
        if (*type->FormatType() != FORMAT_VideoInfo) return E_INVALIDARG;
        if (*type->Type() != MEDIATYPE_Video) return E_FAIL;
        D3DFORMAT format;
        if (*type->Subtype() == MEDIASUBTYPE_RGB24) {
            format = D3DFMT_R8G8B8;
        } else if (*type->Subtype() == MEDIASUBTYPE_YUYV) {
            format = D3DFMT_YUY2;
        } else {
            // Any subtype other than RGB24 and YUYV is refused with this fixed code.
            return (HRESULT)0x88760091;
        }
        const VIDEOINFOHEADER* info = videoInfo(type);
        if (!info) return E_INVALIDARG;
        // The format is recorded on every accepted check, before SetMediaType runs, and
        // DoRenderSample reads it.
        m_videoFormat = format;
        if (format != D3DFMT_YUY2) return S_OK;

        // The buffer texture is made once for a connection's size.
        int w = info->bmiHeader.biWidth, h = abs(info->bmiHeader.biHeight);
        // A recheck at the same size keeps the surface: 320x240 after 320x240 returns at once,
        // while 640x480 releases it and builds a new one.
        if (m_bufferSurface && m_bufferWidth == w && m_bufferHeight == h) return S_OK;
        if (m_bufferSurface) m_bufferSurface->Release();
        m_bufferSurface = nullptr;
        // Cleared before creating, so that a failed creation leaves no size that would let a later
        // check match a null surface.
        m_bufferWidth = m_bufferHeight = 0;
        HRESULT hr = device->CreateTexture(w, h, 1, 0, D3DFMT_YUY2, D3DPOOL_MANAGED, &buffer, nullptr);
        if (FAILED(hr)) {
            buffer = nullptr;
            logCaptureMessage("Failed to create buffer texture.  hr=0x%x", (unsigned)hr);
            return hr;
        }
        hr = buffer->GetSurfaceLevel(0, &m_bufferSurface);
        buffer->Release();  // the surface keeps its texture
        buffer = nullptr;
        if (FAILED(hr)) {
            m_bufferSurface = nullptr;
            logCaptureMessage("Cannot find IDirect3DSurface9 from buffer texture.  hr=0x%x", (unsigned)hr);
            return hr;
        }
        m_bufferWidth = w;
        m_bufferHeight = h;
        D3DSURFACE_DESC desc;
        // The result is whether the new surface can describe itself; the description is not kept.
        return m_bufferSurface->GetDesc(&desc);
    } catch (...) {
        // Only set when the exception came between creating the texture and handing it over to the
        // surface.
        if (buffer) buffer->Release();
        logCaptureMessage("Failed to check media type in the renderer. Unhandled exception hr=0x%x",
                          (unsigned)E_UNEXPECTED);
        return E_UNEXPECTED;
    }
}

HRESULT TextureRenderer::SetMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    try {
        // videoInfo does not check the format type, so that check is made here first.
        const VIDEOINFOHEADER* info = *type->FormatType() == FORMAT_VideoInfo ? videoInfo(type) : nullptr;
        if (!info) return E_INVALIDARG;
        m_videoWidth = info->bmiHeader.biWidth;
        m_videoHeight = abs(info->bmiHeader.biHeight);
        // Positive height means bottom-up rows; renderSample receives this flag.
        m_bottomUp = info->bmiHeader.biHeight > 0;
        // Three bytes per pixel, rounded up to a multiple of four: width 640 gives 1920, width 641
        // gives (1923 + 3) & ~3 = 1924.
        m_videoPitch = (m_videoWidth * 3 + 3) & ~3;
        if (*type->Subtype() == MEDIASUBTYPE_YUYV) m_videoFormat = D3DFMT_YUY2;
        else if (*type->Subtype() == MEDIASUBTYPE_RGB24) m_videoFormat = D3DFMT_R8G8B8;
        IDirect3DDevice9* device = m_pCP && m_pCP->getEngine() ? m_pCP->getEngine()->d3ddevice : nullptr;
        CHECK(device);
        if (!device) return E_UNEXPECTED;
        // The capture texture is always A8R8G8B8, whatever the video format.
        HRESULT hr = m_pCP->createTexture(m_videoWidth, m_videoHeight, D3DFMT_A8R8G8B8);
        if (FAILED(hr)) logCaptureMessage("Could not create the D3DX texture.  hr=0x%x", (unsigned)hr);
        return hr;
    } catch (...) {
        logCaptureMessage("Failed to set media type in the renderer. Unhandled exception hr=0x%x",
                          (unsigned)E_UNEXPECTED);
        return E_UNEXPECTED;
    }
}

// Dropping the buffer makes the next connection's CheckMediaType build a new one, even at the same
// size.
HRESULT TextureRenderer::BreakConnect() {
    if (m_bufferSurface) m_bufferSurface->Release();
    m_bufferSurface = nullptr;
    m_bufferWidth = m_bufferHeight = 0;
    return CBaseVideoRenderer::BreakConnect();
}

HRESULT TextureRenderer::DoRenderSample(IMediaSample* sample) {
    // Called on the streaming thread: nothing raised here may leave it.
    try {
        if (m_videoFormat == D3DFMT_YUY2) {
            // YUY2 video is not converted into the texture.
            CHECK(m_videoFormat != D3DFMT_YUY2);
            return S_OK;
        }
        // Pitch and row order come from SetMediaType.
        return m_pCP->renderSample(sample, m_videoPitch, m_bottomUp);
    } catch (...) {
        return S_OK;
    }
}
