// Textures: the base of every texture of the system, a named texture with one Direct3D texture per
// device. It is created on the first device, filled there, finished (mip levels, an optional
// normal-map conversion, conversion to the best device format) and copied to the other devices.
#pragma once

#include <d3d9.h>

#include <vector>

#include "common/binfile/array.h"
#include "common/binfile/str.h"
#include "obr/engineobject.h"
#include "obr/value.h"

class Image;
class TextureNames;

// Texture kinds (Texture::getType).
enum TextureType {
    IMAGE_TEXTURE = 0,
    GRADIENT_TEXTURE = 1,
    SEQUENCE_TEXTURE = 2,
    SPECIAL_TEXTURE = 3,
    RENDERTARGET_TEXTURE = 4,
    CAPTURE_TEXTURE = 6,
};

// Texture flags.
const int TEX_CONVERT = 0x1;      // level 0 built as A8R8G8B8 in the scratch pool, converted when finished
const int TEX_MIPMAPS = 0x2;      // full mip chain, else one level
const int TEX_COLOR = 0x4;        // the colour channels matter (also for an opacity map)
const int TEX_ALPHA_MAP = 0x8;    // opacity map: alpha = 255 - grey, colour black
const int TEX_NORMAL_MAP = 0x10;  // the finished levels are turned from a height map into a normal map
const int TEX_NONPOW2 = 0x40;     // keep the picture's size where the device allows it
const int TEX_DYNAMIC = 0x80;     // D3DPOOL_DEFAULT with D3DUSAGE_DYNAMIC
const int TEX_NOSCALE = 0x100;    // keeps its size under a texture-size reduction (none is made)
const int TEX_ALPHA_1BIT = 0x200; // one alpha bit is enough

// Alpha modes: use the picture's alpha, opaque, alpha only.
const int ALPHA_MODE_PICTURE = 0;
const int ALPHA_MODE_OPAQUE = 1;
const int ALPHA_MODE_ALPHA_ONLY = 2;

class Texture : public EngineObject {
public:
    Texture(Engine* engine, int flags);
    virtual ~Texture();
    Texture& operator=(const Texture&) = delete;

    virtual Texture* clone() = 0;
    virtual void load() = 0;
    // The base texture of the engine's current device; the base class ignores the time.
    virtual IDirect3DBaseTexture9* getTexture(double time);
    virtual int getType() = 0;
    virtual void setFlags(int flags);
    // Level 0 of device 0's texture when it lies in D3DPOOL_DEFAULT (the render targets), with
    // one reference for the caller; null otherwise.
    virtual IDirect3DSurface9* getSurface();
    virtual void* getAuxiliary();
    // Default-pool device textures are released on a loss and made again, with the same
    // pixels, on the reset; managed ones survive the loss.
    virtual void onDeviceReset();
    virtual void onDeviceLost();
    virtual Image* getImage();
    virtual IDirect3DTexture9* getFirstTexture();

    // Creates device 0's texture (pool and usage by the flags; one retry in the scratch pool
    // with TEX_CONVERT). The level count; 0 when no texture could be made (reported).
    int create(int width, int height, int flags, const String& name);
    int createVolume(int width, int height, int depth, int flags, const String& name);
    // After level 0 of device 0's texture has been written: mip levels, normal map, format
    // choice, conversion, copies to the other devices.
    void finish();
    void chooseFormat();
    void makeNormalMap();
    void copyToOtherDevices();
    void preload();

    IDirect3DBaseTexture9* getD3DTexture() { return getTexture(0.0); }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    int getDepth() const { return m_depth; }
    int getFlags() const { return m_flags; }
    int getLevels() const { return m_levels; }
    D3DFORMAT getFormat() const { return m_format; }
    D3DPOOL getPool() const { return m_pool; }
    bool isLoaded() const { return m_loaded; }
    const String& getName() const { return m_name; }
    // The index the texture is registered in (if any) learns the new name.
    void setName(const String& name);
    void setName(const char* name);  // null gives the empty name
    // The Direct3D name of the format without "D3DFMT_"; "unknown" for others.
    String getFormatName() const;
    // A 128 x 8 test picture: texel i of level 0 is i * i.
    void fillTestPattern();

    Texture* m_alphaTexture;
    int m_alphaMode;
    float m_frameRate;
    float m_bumpScale;

    int m_flags;
    EnvelopedValue m_hue;
    EnvelopedValue m_brightness;
    EnvelopedValue m_contrast;
    EnvelopedValue m_saturation;
    EnvelopedValue m_gamma;
    int m_sequenceMode;
    bool m_loaded;
    int m_width;
    int m_height;
    int m_depth;
    D3DFORMAT m_format;
    D3DPOOL m_pool;
    int m_levels;
    Array<IDirect3DTexture9*> m_textures;          // owned, one per device
    IDirect3DVolumeTexture9* m_volumeTexture;       // owned
    Array<IDirect3DBaseTexture9*> m_baseTextures;  // what getTexture hands out

protected:
    // A copy without device textures, not loaded; the adjustments share their animations.
    Texture(const Texture& other);

    void releaseDeviceTextures();

private:
    friend class TextureNames;

    void filterWithAlphaTexture(IDirect3DTexture9* texture);

    String m_name;
    // The index of names the texture is registered in (not copied), and its place there.
    TextureNames* m_names = nullptr;
    uint64_t m_namesOrder = 0;

    // Pixels of default-pool textures kept over a device loss: per device, per level.
    struct SavedTexture {
        bool present = false;
        DWORD usage = 0;
        std::vector<std::vector<unsigned char>> levels;
    };
    std::vector<SavedTexture> m_saved;
};

// Bytes of one row of blocks (or pixels) of a level of that format and width, and the number of
// such rows for the height; 0 for a format the table does not know.
int levelRowBytes(D3DFORMAT format, int width);
int levelRows(D3DFORMAT format, int height);
