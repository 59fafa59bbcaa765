// TextureCapture: a texture fed with the live picture of a video capture device. This header holds
// what the metascene needs to make one; the capture graph and its renderer come with the video
// layer.
#pragma once

#include "obr/texture.h"

class TextureCapture : public Texture {
public:
    explicit TextureCapture(Engine* engine);
    ~TextureCapture() override;

    // The capture device (0 for the first) and the texture's name.
    bool setSource(int source, const char* name);

    Texture* clone() override;
    void load() override;
    int getType() override { return CAPTURE_TEXTURE; }
};
