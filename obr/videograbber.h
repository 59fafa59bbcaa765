// The frame grabber: copies rendered frames out of the device into numbered 24-bit BMP files, an
// AVI file through a recording graph whose source is a GrabberFilter, or both. It also lists the
// video compressors that take its frames and shows a compressor's configuration dialog. The
// engine context owns two of them.
#pragma once

#include <d3d9.h>
#include <dshow.h>
#include <stdint.h>
#include <streams.h>

#include <map>
#include <string>

#include "common/binfile/str.h"
#include "obr/engineobject.h"

struct DxConfig;
class GrabberFilter;
class VideoGrabber;

// {29BA0AE3-7767-46DA-8318-8DE4AC7CA7D4}
DEFINE_GUID(CLSID_GrabberFilter, 0x29BA0AE3, 0x7767, 0x46DA, 0x83, 0x18, 0x8D, 0xE4, 0xAC, 0x7C, 0xA7, 0xD4);

// The recording graph's source pin: RGB32 (0) and RGB24 (1) frames of the grabber's size.
class GrabberOutputPin : public CBaseOutputPin {
public:
    GrabberOutputPin(VideoGrabber* grabber, int width, int height, GrabberFilter* filter, CCritSec* lock);
    ~GrabberOutputPin() override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int index, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

    // Fills a sample with the grabbed frame and delivers it with the times of `frame`.
    HRESULT deliverFrame(int frame);
    const CMediaType& getMediaType(int i) const { return m_mediaTypes[i & 1]; }

private:
    VideoGrabber* m_videoGrabber;
    CMediaType m_mediaTypes[2];
    int m_width;
    int m_height;
};

class GrabberFilter : public CBaseFilter {
public:
    explicit GrabberFilter(VideoGrabber* grabber);
    GrabberFilter(int width, int height);
    ~GrabberFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT deliverFrame(int frame);
    const CMediaType& getMediaType(int i) const { return m_pin->getMediaType(i); }
    GrabberOutputPin* getOutputPin() const { return m_pin; }

private:
    CCritSec* m_lock;
    GrabberOutputPin* m_pin;
};

class VideoGrabber : public EngineObject {
public:
    VideoGrabber(Engine* engine, const DxConfig* config);
    ~VideoGrabber();
    VideoGrabber(const VideoGrabber&) = delete;
    VideoGrabber& operator=(const VideoGrabber&) = delete;

    bool ensureGrabSurface();
    bool writeFrameBMP(const char* prefix, int frame);
    // Writes the grabbed frame bottom row first into `destination` (RGB24 rows padded to four
    // bytes, or RGB32); false when it does not fit in `size` bytes or the frame cannot be read.
    bool copyFrame(unsigned char* destination, long size, bool rgb24);
    void setFrameFileName(const String& name);

    static bool listCompressors(int width, int height, std::map<std::string, int>& names);
    static bool showCompressorDialog(int compressor, HWND parent, bool queryOnly);

    bool startRecording(const String& aviFile, const String& audioFile, int compressor, int framesPerSecond);
    void stopRecording();

    void grabFrame(int frame);
    void grabFrontFrame(int frame);

    // Device loss: the grab surface (possibly the back buffer) goes; the next grab makes it again
    // at the new size.
    void onDeviceLost();

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    int64_t getFrameDuration() const { return m_frameDuration; }
    bool usesBackBuffer() const { return m_useBackBuffer; }
    bool isRecording() const { return m_mediaControl != nullptr; }
    const String& getFramePrefix() const { return m_framePrefix; }

private:
    void takeConfiguredSize();

    const DxConfig* m_config;
    int m_width;
    int m_height;
    bool m_useBackBuffer;
    int64_t m_frameDuration;
    IDirect3DSurface9* m_grabSurface;
    IMediaControl* m_mediaControl;
    GrabberFilter* m_grabberFilter;
    String m_framePrefix;
    bool m_deliveryStopped;
};
