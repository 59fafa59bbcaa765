// Textures: the base of every texture of the system, with one Direct3D texture per device.
// Declared here is what the engine context needs to draw into a render-target texture: its size
// and its level-0 surface. The texture family itself (creation, formats, device loss, the
// kinds) is added with it.
#pragma once

#include <d3d9.h>

#include "obr/engineobject.h"

// Texture flags.
enum {
    TEX_CONVERT = 0x1,       // level 0 built as A8R8G8B8 in scratch memory, converted when finished
    TEX_MIPMAPS = 0x2,       // full mip chain, else one level
    TEX_COLOR = 0x4,         // the colour channels matter (also for an opacity map)
    TEX_ALPHA_MAP = 0x8,     // opacity map: alpha = 255 - grey, colour black
    TEX_NORMAL_MAP = 0x10,   // the finished levels are converted from a height map to a normal map
    TEX_NONPOW2 = 0x40,      // keeps its size where the device allows non-power-of-two textures
    TEX_DYNAMIC = 0x80,      // D3DPOOL_DEFAULT with D3DUSAGE_DYNAMIC
    TEX_NOSCALE = 0x100,     // keeps its size under a texture-size reduction
    TEX_ALPHA_1BIT = 0x200,  // one alpha bit is enough
};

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
