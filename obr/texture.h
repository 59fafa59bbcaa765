// Textures: the base of every texture of the system, with one Direct3D texture per device.
// Declared here is what the engine context needs to draw into a render-target texture: its size
// and its level-0 surface. The texture family itself (creation, formats, device loss, the
// kinds) is added with it.
#pragma once

#include <d3d9.h>

#include "obr/engineobject.h"

class Texture : public EngineObject {
public:
    Texture(Engine* engine, int flags);
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Level 0 of device 0's texture when it lies in D3DPOOL_DEFAULT (the render targets), with
    // one reference for the caller; null otherwise.
    virtual IDirect3DSurface9* getSurface();

    int getWidth() const;
    int getHeight() const;
};
