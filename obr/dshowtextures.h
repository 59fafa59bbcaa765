// TextureRenderer: the DirectShow video renderer that hands every RGB24 sample of a capture
// graph to its TextureCapture. An exception raised while it checks or sets a media type is
// logged ("... Unhandled exception hr=0x8000ffff") and answered with E_UNEXPECTED; one raised
// while it renders a sample on the streaming thread is answered with S_OK, so that the stream
// goes on.
#pragma once

#include <d3d9.h>
#include <dshow.h>
#include <streams.h>

class TextureCapture;

// {7A013080-900F-4C19-918B-5560C2819EFB}
DEFINE_GUID(CLSID_TextureRenderer, 0x7A013080, 0x900F, 0x4C19, 0x91, 0x8B, 0x55, 0x60, 0xC2, 0x81, 0x9E, 0xFB);

class TextureRenderer : public CBaseVideoRenderer {
public:
    TextureRenderer(TextureCapture* capture, IUnknown* outer, HRESULT* phr);
    ~TextureRenderer() override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT BreakConnect() override;

    D3DFORMAT getVideoFormat() const { return m_videoFormat; }
    int getVideoWidth() const { return m_videoWidth; }
    int getVideoHeight() const { return m_videoHeight; }
    int getVideoPitch() const { return m_videoPitch; }
    IDirect3DSurface9* getBufferSurface() const { return m_bufferSurface; }

private:
    TextureCapture* m_pCP;
    IDirect3DSurface9* m_bufferSurface;
    int m_bufferWidth;
    int m_bufferHeight;
    D3DFORMAT m_videoFormat;
    int m_videoWidth;
    int m_videoHeight;
    int m_videoPitch;
    bool m_bottomUp;
};
