// The frame grabber: copies rendered frames into numbered BMP files or an AVI stream. The
// engine context owns two of them. Declared here is what the engine context needs (construction
// from the display configuration, destruction); grabbing and recording are added with it.
#pragma once

#include "obr/engineobject.h"

struct DxConfig;

class VideoGrabber : public EngineObject {
public:
    VideoGrabber(Engine* engine, const DxConfig* config);
    ~VideoGrabber();
    VideoGrabber(const VideoGrabber&) = delete;
    VideoGrabber& operator=(const VideoGrabber&) = delete;
};
