// TextureCapture: a texture fed with the live picture of the first video capture device. It
// builds a DirectShow graph in which the device's preview stream feeds a TextureRenderer; the
// renderer converts every sample into the texture's single level on the streaming thread.
//
// An exception raised inside a step never leaves it: building the graph (startGraph,
// buildCaptureGraph, findCaptureDevice), making the texture (createTexture) and copying into it
// (copySurface) log their "unexpected error" message and return E_UNEXPECTED, holding no
// reference they took. renderSample gives the texture back when the lock was asked for, raises a
// CHECK without text and returns what the unlock returned (E_UNEXPECTED when nothing was locked);
// the critical section is left on every road.
#pragma once

#include <d3d9.h>
#include <dshow.h>
#include <streams.h>

#include "obr/texture.h"

// Writes "TextureCapture: ", the formatted message (at most 1,023 characters) and an end of line
// to the log.
void logCaptureMessage(const char* format, ...);

class TextureCapture : public Texture {
public:
    explicit TextureCapture(Engine* engine);
    ~TextureCapture() override;
    TextureCapture(const TextureCapture&) = delete;
    TextureCapture& operator=(const TextureCapture&) = delete;

    Texture* clone() override;
    // Builds and runs the capture graph.
    void load() override;
    // The capture texture (null until the graph has connected the renderer).
    IDirect3DBaseTexture9* getTexture(double time) override;
    int getType() override { return CAPTURE_TEXTURE; }

    // The texture's name; the source is not used (the first device is taken).
    bool setSource(int source, const char* name);

    HRESULT startGraph();
    HRESULT buildCaptureGraph(IBaseFilter* renderer);
    HRESULT findCaptureDevice(IBaseFilter** device);
    // Makes the texture for video of width x height (any texture of an earlier connection is
    // released first). Called when the renderer's input connects.
    HRESULT createTexture(unsigned width, unsigned height, D3DFORMAT format);
    // Converts one RGB24 sample of rows of sourcePitch bytes into the texture. A bottom-up
    // sample (the last row first in the buffer) is read from its last row so that the picture
    // stands upright. Rows and columns beyond the video or the texture are not read. Called on
    // the streaming thread, under the critical section.
    HRESULT renderSample(IMediaSample* sample, long sourcePitch, bool bottomUp = false);
    // Fills the texture from a surface.
    HRESULT copySurface(IDirect3DSurface9* source, int sourceWidth, int sourceHeight);

    D3DFORMAT getTextureFormat() const { return m_textureFormat; }
    unsigned getTextureWidth() const { return m_textureWidth; }
    unsigned getTextureHeight() const { return m_textureHeight; }
    float getScaleU() const { return m_scaleU; }
    float getScaleV() const { return m_scaleV; }
    // Stops the graph (as destruction does); nothing is delivered afterwards.
    void stopGraph();

private:
    IDirect3DTexture9* m_texture;
    ICaptureGraphBuilder2* m_captureBuilder;
    IGraphBuilder* m_graph;
    IMediaControl* m_mediaControl;
    IMediaEvent* m_mediaEvent;
    D3DFORMAT m_textureFormat;
    float m_scaleU;
    float m_scaleV;
    unsigned m_textureWidth;
    unsigned m_textureHeight;
    unsigned m_videoWidth;
    unsigned m_videoHeight;
    CCritSec* m_lock;
};
