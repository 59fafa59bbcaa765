/*
 * Keeps one Direct3D 9 texture per engine device. m_textures owns the 2D textures, and
 * m_baseTextures holds the interface handed out for binding, which is that same 2D texture or, on
 * device 0 after createVolume, the volume texture. A texture is built on device 0 by create or
 * createVolume and written by the caller, as fillTestPattern shows. finish then filters the mip
 * levels, can turn heights into a normal map, picks the final format, converts a scratch texture
 * into it and copies the result to the other devices. onDeviceLost and onDeviceReset release and
 * re-create only default-pool textures, carrying dynamic contents across in m_saved.
 */
#include "obr/texture.h"

#include <math.h>
#include <string.h>

#include <d3dx9.h>

#include "common/binfile/report.h"
#include "obr/dx.h"
#include "obr/dxformat.h"
#include "obr/engine.h"
#include "obr/texturenames.h"

namespace {

// DXT formats store 4x4 pixel blocks, so the row and byte counts below switch on this test.
bool isDxt(D3DFORMAT format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ||
           format == D3DFMT_DXT4 || format == D3DFMT_DXT5;
}

// Without an engine the per-device arrays stay empty, so every per-device loop does nothing.
int deviceCount(Engine* engine) { return engine ? engine->numDevices : 0; }

// Gives null for a missing engine or an index past the engine's device list, and callers then skip
// that device.
IDirect3DDevice9* deviceAt(Engine* engine, int i) {
    if (!engine || i < 0 || i >= engine->devices.getSize()) return nullptr;
    return engine->devices[i];
}

// Copies every level's rows of its format from one texture to another of the same shape.
bool copyLevels(IDirect3DTexture9* from, IDirect3DTexture9* to) {
    // The destination needs at least as many levels. Only rowBytes of each row are copied, because
    // the two pitches may differ and the padding after a row is not image data.
    DWORD count = from->GetLevelCount();
    if (to->GetLevelCount() < count) return false;
    for (DWORD level = 0; level < count; ++level) {
        D3DSURFACE_DESC desc;
        if (FAILED(from->GetLevelDesc(level, &desc))) return false;
        D3DLOCKED_RECT src, dst;
        if (FAILED(from->LockRect(level, &src, nullptr, D3DLOCK_READONLY))) return false;
        if (FAILED(to->LockRect(level, &dst, nullptr, 0))) {
            // The source level is unlocked before returning, so no level stays locked after a
            // failure.
            from->UnlockRect(level);
            return false;
        }
        int rowBytes = levelRowBytes(desc.Format, (int)desc.Width);
        int rows = levelRows(desc.Format, (int)desc.Height);
        for (int y = 0; y < rows; ++y)
            memcpy((unsigned char*)dst.pBits + (size_t)y * dst.Pitch,
                   (const unsigned char*)src.pBits + (size_t)y * src.Pitch, (size_t)rowBytes);
        to->UnlockRect(level);
        from->UnlockRect(level);
    }
    return true;
}

struct NVec {
    float x, y, z;
};
NVec sub(NVec a, NVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
NVec add(NVec a, NVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
NVec cross(NVec a, NVec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero-length vector is returned unchanged instead of being divided by zero.
NVec normalize(NVec v) {
    float l = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    if (l <= 0.0f) return v;
    return {v.x / l, v.y / l, v.z / l};
}

// Height is the mean of red, green and blue times 16, with alpha ignored: white gives 4080 and
// grey 128 gives 2048.
int heightOf(DWORD texel) {
    int r = (int)(texel >> 16 & 0xFF), g = (int)(texel >> 8 & 0xFF), b = (int)(texel & 0xFF);
    return ((r + g + b) * 16) / 3;
}

}  // namespace

int levelRowBytes(D3DFORMAT format, int width) {
    // Mip levels never shrink below one pixel, so smaller widths count as 1.
    if (width < 1) width = 1;
    // DXT1 stores 8 bytes per 4-pixel-wide block and the other DXT formats 16: width 10 in DXT1 is
    // 3 blocks, or 24 bytes.
    if (isDxt(format)) return ((width + 3) / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
    const FormatDesc* desc = findFormatDesc(format);
    // Other formats round bits up to whole bytes: width 10 at 24 bits is 30 bytes. A format
    // missing from the table gives 0, and copies then move nothing.
    return desc ? (width * desc->bitsPerPixel + 7) / 8 : 0;
}

int levelRows(D3DFORMAT format, int height) {
    if (height < 1) height = 1;
    // Block formats count rows of blocks, so height 10 gives 3.
    return isDxt(format) ? (height + 3) / 4 : height;
}

Texture::Texture(Engine* engine, int flags)
    : EngineObject(engine),
      m_alphaTexture(nullptr),
      m_alphaMode(0),
      m_frameRate(0.0f),
      m_bumpScale(1.0f),
      m_flags(flags),
      m_hue(0.0f),
      m_brightness(0.0f),
      m_contrast(0.0f),
      m_saturation(0.0f),
      m_gamma(1.0f),
      m_sequenceMode(0),
      m_loaded(false),
      m_width(0),
      m_height(0),
      m_depth(0),
      m_format(D3DFMT_A8R8G8B8),
      m_pool(D3DPOOL_MANAGED),
      m_levels(0),
      m_volumeTexture(nullptr) {
    // Both per-device arrays get one null slot per engine device; create or createVolume makes the
    // textures later.
    int n = deviceCount(engine);
    m_textures.setSize(n);
    m_baseTextures.setSize(n);
    for (int i = 0; i < n; ++i) {
        m_textures[i] = nullptr;
        m_baseTextures[i] = nullptr;
    }
}

// Copies the settings and the name but no device texture, so the copy starts unloaded with empty
// slots and must be created and finished again. The alpha texture pointer is shared with the
// original.
Texture::Texture(const Texture& other)
    : EngineObject(other.m_engine),
      m_alphaTexture(other.m_alphaTexture),
      m_alphaMode(other.m_alphaMode),
      m_frameRate(other.m_frameRate),
      m_bumpScale(other.m_bumpScale),
      m_flags(other.m_flags),
      m_hue(other.m_hue),
      m_brightness(other.m_brightness),
      m_contrast(other.m_contrast),
      m_saturation(other.m_saturation),
      m_gamma(other.m_gamma),
      m_sequenceMode(0),
      m_loaded(false),
      m_width(other.m_width),
      m_height(other.m_height),
      m_depth(other.m_depth),
      m_format(other.m_format),
      m_pool(other.m_pool),
      m_levels(other.m_levels),
      m_volumeTexture(nullptr),
      m_name(other.m_name) {
    int n = deviceCount(m_engine);
    m_textures.setSize(n);
    m_baseTextures.setSize(n);
    for (int i = 0; i < n; ++i) {
        m_textures[i] = nullptr;
        m_baseTextures[i] = nullptr;
    }
}

Texture::~Texture() {
    // The name registry drops this object before its device textures are released.
    if (m_names) m_names->remove(this);
    releaseDeviceTextures();
}

void Texture::setName(const String& name) { setName(name.c_str()); }

void Texture::setName(const char* name) {
    if (!m_names) {
        m_name = name;
        return;
    }
    // The registry is told the old name after m_name already holds the new one.
    String oldName = m_name;
    m_name = name;
    m_names->renamed(this, oldName);
}

void Texture::releaseDeviceTextures() {
    // Only m_textures and the volume texture hold references; m_baseTextures entries alias them
    // and are only cleared.
    for (int i = 0; i < m_textures.getSize(); ++i) {
        if (m_textures[i]) m_textures[i]->Release();
        m_textures[i] = nullptr;
        m_baseTextures[i] = nullptr;
    }
    if (m_volumeTexture) m_volumeTexture->Release();
    m_volumeTexture = nullptr;
    for (int i = 0; i < m_baseTextures.getSize(); ++i) m_baseTextures[i] = nullptr;
}

IDirect3DBaseTexture9* Texture::getTexture(double) {
    // The time argument is unused; the engine's current device chooses the slot.
    int d = m_engine ? m_engine->currentDevice : 0;
    if (d < 0 || d >= m_baseTextures.getSize()) return nullptr;
    return m_baseTextures[d];
}

void Texture::setFlags(int flags) { m_flags = flags; }

IDirect3DSurface9* Texture::getSurface() {
    // Only a default-pool texture on device 0 gives a surface. GetSurfaceLevel adds a reference,
    // so the caller must Release the surface.
    if (m_textures.getSize() < 1 || !m_textures[0] || m_pool != D3DPOOL_DEFAULT) return nullptr;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(m_textures[0]->GetSurfaceLevel(0, &surface))) return nullptr;
    return surface;
}

void* Texture::getAuxiliary() { return nullptr; }
Image* Texture::getImage() { return nullptr; }

IDirect3DTexture9* Texture::getFirstTexture() {
    return m_textures.getSize() > 0 ? m_textures[0] : nullptr;
}

void Texture::onDeviceLost() {
    // One fresh slot per device, so nothing saved at an earlier loss survives into this one.
    m_saved.assign((size_t)m_textures.getSize(), SavedTexture());
    for (int d = 0; d < m_textures.getSize(); ++d) {
        IDirect3DTexture9* t = m_textures[d];
        if (!t) continue;
        D3DSURFACE_DESC desc;
        // Managed textures survive a reset on their own, so only default-pool ones are released
        // here.
        if (FAILED(t->GetLevelDesc(0, &desc)) || desc.Pool != D3DPOOL_DEFAULT) continue;
        SavedTexture& saved = m_saved[(size_t)d];
        saved.present = true;
        saved.usage = desc.Usage;
        // A render target's pixels are drawn again; a dynamic texture's are kept.
        if (desc.Usage & D3DUSAGE_DYNAMIC) {
            for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
                D3DSURFACE_DESC ld;
                D3DLOCKED_RECT lock;
                std::vector<unsigned char> bytes;
                if (SUCCEEDED(t->GetLevelDesc(level, &ld)) &&
                    SUCCEEDED(t->LockRect(level, &lock, nullptr, D3DLOCK_READONLY))) {
                    int rowBytes = levelRowBytes(ld.Format, (int)ld.Width);
                    int rows = levelRows(ld.Format, (int)ld.Height);
                    bytes.resize((size_t)rowBytes * rows);
                    for (int y = 0; y < rows; ++y)
                        memcpy(&bytes[(size_t)y * rowBytes],
                               (const unsigned char*)lock.pBits + (size_t)y * lock.Pitch,
                               (size_t)rowBytes);
                    t->UnlockRect(level);
                }
                // A level that cannot be read still pushes an empty vector, which keeps indices
                // aligned with levels; onDeviceReset skips empty entries.
                saved.levels.push_back(std::move(bytes));
            }
        }
        t->Release();
        m_textures[d] = nullptr;
        m_baseTextures[d] = nullptr;
    }
}

void Texture::onDeviceReset() {
    for (int d = 0; d < (int)m_saved.size() && d < m_textures.getSize(); ++d) {
        SavedTexture& saved = m_saved[(size_t)d];
        IDirect3DDevice9* device = deviceAt(m_engine, d);
        // Skipped when nothing was saved, when the device is gone or when the slot is already
        // filled.
        if (!saved.present || !device || m_textures[d]) continue;
        IDirect3DTexture9* t = nullptr;
        // Re-created from the current m_width, m_height, m_levels and m_format, together with the
        // saved usage.
        if (FAILED(device->CreateTexture((UINT)m_width, (UINT)m_height, (UINT)m_levels, saved.usage,
                                         m_format, D3DPOOL_DEFAULT, &t, nullptr)) ||
            !t) {
            REPORT_ERROR("Texture \"%s\": re-creating the device texture failed\n",
                         quotedName(m_name.c_str()).c_str());
            continue;
        }
        for (DWORD level = 0; level < t->GetLevelCount() && level < saved.levels.size(); ++level) {
            const std::vector<unsigned char>& bytes = saved.levels[level];
            D3DSURFACE_DESC ld;
            D3DLOCKED_RECT lock;
            if (bytes.empty() || FAILED(t->GetLevelDesc(level, &ld))) continue;
            int rowBytes = levelRowBytes(ld.Format, (int)ld.Width);
            int rows = levelRows(ld.Format, (int)ld.Height);
            // Bytes are written back only when the new level has exactly the saved packed size.
            if ((size_t)rowBytes * rows != bytes.size()) continue;
            if (FAILED(t->LockRect(level, &lock, nullptr, 0))) continue;
            for (int y = 0; y < rows; ++y)
                memcpy((unsigned char*)lock.pBits + (size_t)y * lock.Pitch,
                       &bytes[(size_t)y * rowBytes], (size_t)rowBytes);
            t->UnlockRect(level);
        }
        m_textures[d] = t;
        m_baseTextures[d] = t;
    }
    // Cleared, so a later reset that follows no loss does nothing.
    m_saved.clear();
}

int Texture::create(int width, int height, int flags, const String& name) {
    // An existing name is kept; the argument only names an unnamed texture.
    if (m_name.isEmpty() && !name.isEmpty()) setName(name);
    m_width = width;
    m_height = height;
    m_depth = 1;
    m_flags = flags;
    m_levels = 0;
    IDirect3DDevice9* device = deviceAt(m_engine, 0);
    if (!device || m_textures.getSize() < 1) return 0;
    if (m_textures[0]) {
        m_textures[0]->Release();
        m_textures[0] = nullptr;
        m_baseTextures[0] = nullptr;
    }
    // TEX_CONVERT textures start in the scratch pool, which accepts any format and stays lockable
    // but cannot be rendered; finish converts them later. TEX_DYNAMIC overrides this with a
    // dynamic default-pool texture.
    m_pool = (flags & TEX_CONVERT) ? D3DPOOL_SCRATCH : D3DPOOL_MANAGED;
    DWORD usage = 0;
    if (flags & TEX_DYNAMIC) {
        m_pool = D3DPOOL_DEFAULT;
        usage = D3DUSAGE_DYNAMIC;
    }
    // Zero levels asks for the full mip chain, so 256 x 256 gives 9 levels.
    UINT levels = (flags & TEX_MIPMAPS) ? 0 : 1;
    IDirect3DTexture9* t = nullptr;
    if (FAILED(device->CreateTexture((UINT)width, (UINT)height, levels, usage, m_format, m_pool, &t,
                                     nullptr)) ||
        !t) {
        t = nullptr;
        // When the device refuses the format or pool, the texture is made in scratch memory and
        // marked TEX_CONVERT, so that finish converts it to a format the device supports.
        m_flags |= TEX_CONVERT;
        m_pool = D3DPOOL_SCRATCH;
        if (FAILED(device->CreateTexture((UINT)width, (UINT)height, levels, 0, m_format, m_pool, &t,
                                         nullptr)) ||
            !t) {
            REPORT_ERROR("Texture \"%s\": cannot create a %d x %d texture\n",
                         quotedName(m_name.c_str()).c_str(), width, height);
            return 0;
        }
    }
    m_textures[0] = t;
    m_baseTextures[0] = t;
    // Returns the created level count, or 0 on any failure.
    m_levels = (int)t->GetLevelCount();
    return m_levels;
}

int Texture::createVolume(int width, int height, int depth, int flags, const String& name) {
    if (m_name.isEmpty() && !name.isEmpty()) setName(name);
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_flags = flags;
    m_levels = 0;
    IDirect3DDevice9* device = deviceAt(m_engine, 0);
    // Only device 0 gets a volume texture; copyToOtherDevices copies just the 2D texture.
    if (!device || m_baseTextures.getSize() < 1) return 0;
    if (m_volumeTexture) {
        m_volumeTexture->Release();
        m_volumeTexture = nullptr;
        // The binding slot falls back to the 2D texture, possibly null, until the new volume is
        // made.
        m_baseTextures[0] = m_textures[0];
    }
    m_pool = D3DPOOL_MANAGED;
    UINT levels = (flags & TEX_MIPMAPS) ? 0 : 1;
    IDirect3DVolumeTexture9* v = nullptr;
    if (FAILED(device->CreateVolumeTexture((UINT)width, (UINT)height, (UINT)depth, levels, 0, m_format,
                                           m_pool, &v, nullptr)) ||
        !v) {
        v = nullptr;
        m_flags |= TEX_CONVERT;
        m_pool = D3DPOOL_SCRATCH;
        if (FAILED(device->CreateVolumeTexture((UINT)width, (UINT)height, (UINT)depth, levels, 0,
                                               m_format, m_pool, &v, nullptr)) ||
            !v) {
            REPORT_ERROR("Texture \"%s\": cannot create a %d x %d x %d volume texture\n",
                         quotedName(m_name.c_str()).c_str(), width, height, depth);
            return 0;
        }
    }
    m_volumeTexture = v;
    m_baseTextures[0] = v;
    m_levels = (int)v->GetLevelCount();
    return m_levels;
}

void Texture::filterWithAlphaTexture(IDirect3DTexture9* texture) {
    // Levels are filtered from the top down, so each level reads one that is already written, and
    // only while both levels are A8R8G8B8.
    for (DWORD level = 1; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC sd, dd;
        if (FAILED(texture->GetLevelDesc(level - 1, &sd)) || FAILED(texture->GetLevelDesc(level, &dd)))
            return;
        if (sd.Format != D3DFMT_A8R8G8B8 || dd.Format != D3DFMT_A8R8G8B8) return;
        D3DLOCKED_RECT src, dst;
        if (FAILED(texture->LockRect(level - 1, &src, nullptr, D3DLOCK_READONLY))) return;
        if (FAILED(texture->LockRect(level, &dst, nullptr, 0))) {
            texture->UnlockRect(level - 1);
            return;
        }
        for (UINT y = 0; y < dd.Height; ++y) {
            DWORD* out = (DWORD*)((unsigned char*)dst.pBits + (size_t)y * dst.Pitch);
            for (UINT x = 0; x < dd.Width; ++x) {
                float sum[3] = {0, 0, 0}, weights = 0;
                DWORD minAlpha = 255;
                for (int k = 0; k < 4; ++k) {
                    // Each output texel combines the 2 x 2 block of the level above it.
                    UINT sx = 2 * x + (k & 1), sy = 2 * y + (k >> 1);
                    // Texels past an odd-sized edge count as alpha 255 with weight 0, so they
                    // neither add colour nor lower the minimum alpha.
                    DWORD texel = 0xFF000000;  // outside: opaque black
                    if (sx < sd.Width && sy < sd.Height)
                        texel = ((const DWORD*)((const unsigned char*)src.pBits +
                                                (size_t)sy * src.Pitch))[sx];
                    DWORD a = texel >> 24;
                    if (a < minAlpha) minAlpha = a;
                    // The weight is one minus alpha: a texel with alpha 0 counts fully and one
                    // with alpha 255 not at all. Two blue texels at alpha 0 and two opaque texels
                    // give blue 255 and alpha 0.
                    float w = 1.0f - (float)a / 255.0f;
                    sum[0] += w * (float)(texel >> 16 & 0xFF);
                    sum[1] += w * (float)(texel >> 8 & 0xFF);
                    sum[2] += w * (float)(texel & 0xFF);
                    weights += w;
                }
                // When all four texels have alpha 255, no colour carries weight and the result is
                // opaque black.
                if (weights <= 1e-6f) {
                    out[x] = 0xFF000000;
                    continue;
                }
                DWORD c[3];
                for (int i = 0; i < 3; ++i) {
                    float v = sum[i] / weights + 0.5f;
                    c[i] = v >= 255.0f ? 255 : (DWORD)v;
                }
                // The new alpha is the minimum of the block, and each colour is the weighted mean
                // rounded by adding 0.5.
                out[x] = minAlpha << 24 | c[0] << 16 | c[1] << 8 | c[2];
            }
        }
        texture->UnlockRect(level);
        texture->UnlockRect(level - 1);
    }
}

void Texture::finish() {
    IDirect3DDevice9* device = deviceAt(m_engine, 0);
    IDirect3DTexture9* texture = getFirstTexture();
    if (!device || !texture) return;
    // Mips are filtered before the normal map is built, so each level's normals come from its own
    // filtered heights.
    if (m_levels > 1) {
        if (!m_alphaTexture)
            D3DXFilterTexture(texture, nullptr, 0, D3DX_DEFAULT);
        else
            filterWithAlphaTexture(texture);
    }
    if (m_flags & TEX_NORMAL_MAP) makeNormalMap();
    // chooseFormat also resets the pool from the flags, so the converted texture below lands in a
    // renderable pool instead of scratch.
    chooseFormat();
    if (m_flags & TEX_CONVERT) {
        // A default-pool texture stays lockable, so that it can be copied and kept over a loss.
        DWORD usage = m_pool == D3DPOOL_DEFAULT ? D3DUSAGE_DYNAMIC : 0;
        IDirect3DTexture9* converted = nullptr;
        if (SUCCEEDED(device->CreateTexture((UINT)m_width, (UINT)m_height, (UINT)m_levels, usage,
                                            m_format, m_pool, &converted, nullptr)) &&
            converted) {
            // D3DX converts each level from the scratch format into the chosen one.
            for (int level = 0; level < m_levels; ++level) {
                IDirect3DSurface9* to = nullptr;
                IDirect3DSurface9* from = nullptr;
                converted->GetSurfaceLevel((UINT)level, &to);
                texture->GetSurfaceLevel((UINT)level, &from);
                if (to && from)
                    D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr,
                                               D3DX_DEFAULT, 0);
                if (to) to->Release();
                if (from) from->Release();
            }
            texture->Release();
            m_textures[0] = converted;
            m_baseTextures[0] = converted;
        } else {
            // On failure the unconverted texture stays in slot 0 and is still copied to the other
            // devices.
            g_log << __FILE__ << "(" << __LINE__ << "): error: d3dCreateTexture failed!" << std::endl;
        }
    }
    copyToOtherDevices();
}

void Texture::chooseFormat() {
    if (m_flags & TEX_CONVERT) {
        // Colour gets 5 bits per channel unless the texture is an alpha map without TEX_COLOR.
        unsigned c = ((m_flags & TEX_COLOR) || !(m_flags & TEX_ALPHA_MAP)) ? 5 : 0;
        unsigned a;
        // Alpha bits are 1 for TEX_ALPHA_1BIT, 4 for an alpha map or a separate alpha texture, and
        // otherwise 1 when m_alphaMode is 0 and none for any other mode. TEX_COLOR with mode 0
        // asks for 1, 5, 5, 5.
        if (m_flags & TEX_ALPHA_1BIT)
            a = 1;
        else if ((m_flags & TEX_ALPHA_MAP) || m_alphaTexture)
            a = 4;
        else
            a = m_alphaMode == 0 ? 1 : 0;
        DXFormat chooser(0);
        chooser.setMinimum(a != 0, c != 0, c != 0, c != 0);
        chooser.setDesired(a, c, c, c);
        // Formats with interpolated alpha are excluded, and so are compressed and uncommon ones.
        chooser.avoid(FMT_INTERPOLATED_ALPHA);
        chooser.avoid(FMT_COMPRESSED);
        chooser.avoid(FMT_UNCOMMON);
        const FormatDesc* fdesc = nullptr;
        if (m_engine && m_engine->adapterInfo)
            fdesc = chooser.choose(m_engine->adapterInfo->m_textureFormats);
        CHECK(fdesc != 0 && "device does not support appropriate texture formats!");
        // Without a matching format, the format becomes D3DFMT_UNKNOWN.
        m_format = fdesc ? fdesc->format : D3DFMT_UNKNOWN;
    }
    // The pool is set here for every texture, converted or not.
    m_pool = (m_flags & TEX_DYNAMIC) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
}

void Texture::makeNormalMap() {
    IDirect3DTexture9* texture = getFirstTexture();
    if (!texture) return;
    for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc;
        if (FAILED(texture->GetLevelDesc(level, &desc))) continue;
        // Only 32-bit levels are read; levels in other formats keep their pixels.
        if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) continue;
        D3DLOCKED_RECT lock;
        if (FAILED(texture->LockRect(level, &lock, nullptr, 0))) continue;
        int w = (int)desc.Width, h = (int)desc.Height;
        auto at = [&](int x, int y) {
            return ((const DWORD*)((const unsigned char*)lock.pBits + (size_t)y * lock.Pitch))[x];
        };
        // Results go to a separate buffer because the neighbours must still read the original
        // heights.
        std::vector<DWORD> out((size_t)w * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                NVec c = {0, 0, (float)heightOf(at(x, y))};
                // Neighbours wrap around the edges, so edge texels take heights from the opposite
                // edge.
                NVec l = {-255, 0, (float)heightOf(at((x + w - 1) % w, y))};
                NVec r = {255, 0, (float)heightOf(at((x + 1) % w, y))};
                NVec u = {0, -255, (float)heightOf(at(x, (y + h - 1) % h))};
                NVec d = {0, 255, (float)heightOf(at(x, (y + 1) % h))};
                // The four triangle normals around the texel, one per quadrant, are normalised and
                // summed. Neighbours lie 255 units away sideways while heights reach 4080.
                NVec n = add(add(normalize(cross(sub(r, c), sub(d, c))),
                                 normalize(cross(sub(d, c), sub(l, c)))),
                             add(normalize(cross(sub(l, c), sub(u, c))),
                                 normalize(cross(sub(u, c), sub(r, c)))));
                n = normalize(n);
                // Components from -1 to 1 map to 0..255: a flat area gives (0, 0, 1), stored as
                // 0x007F7FFF with alpha 0.
                DWORD rx = (DWORD)((n.x + 1.0f) * 127.5f), gy = (DWORD)((n.y + 1.0f) * 127.5f),
                      bz = (DWORD)((n.z + 1.0f) * 127.5f);
                if (rx > 255) rx = 255;
                if (gy > 255) gy = 255;
                if (bz > 255) bz = 255;
                out[(size_t)y * w + x] = rx << 16 | gy << 8 | bz;
            }
        }
        for (int y = 0; y < h; ++y)
            memcpy((unsigned char*)lock.pBits + (size_t)y * lock.Pitch, &out[(size_t)y * w],
                   (size_t)w * 4);
        texture->UnlockRect(level);
    }
    m_format = D3DFMT_A8R8G8B8;
}

void Texture::copyToOtherDevices() {
    IDirect3DTexture9* first = getFirstTexture();
    if (!first) return;
    D3DSURFACE_DESC desc;
    // Size, format and pool for the other devices come from the top level of device 0's texture.
    if (FAILED(first->GetLevelDesc(0, &desc))) return;
    for (int d = 1; d < m_textures.getSize(); ++d) {
        IDirect3DDevice9* device = deviceAt(m_engine, d);
        if (!device) continue;
        if (m_textures[d]) m_textures[d]->Release();
        m_textures[d] = nullptr;
        m_baseTextures[d] = nullptr;
        IDirect3DTexture9* t = nullptr;
        // Usage 0, except that a default-pool texture stays dynamic to be written here.
        DWORD usage = desc.Pool == D3DPOOL_DEFAULT ? (desc.Usage & D3DUSAGE_DYNAMIC) : 0;
        if (FAILED(device->CreateTexture(desc.Width, desc.Height, first->GetLevelCount(), usage,
                                         desc.Format, desc.Pool, &t, nullptr)) ||
            !t)
            continue;
        // The formats match, so raw rows are copied. A failed creation leaves the slot null.
        copyLevels(first, t);
        m_textures[d] = t;
        m_baseTextures[d] = t;
    }
}

void Texture::preload() {
    // PreLoad asks Direct3D to make each managed texture resident now.
    for (int d = 0; d < m_baseTextures.getSize(); ++d)
        if (m_baseTextures[d]) m_baseTextures[d]->PreLoad();
}

String Texture::getFormatName() const {
    const FormatDesc* desc = findFormatDesc(m_format);
    return desc ? String(desc->name) : String("unknown");
}

void Texture::fillTestPattern() {
    // A single-level 128 x 8 texture without mipmaps, so finish filters nothing.
    if (create(128, 8, TEX_COLOR, String()) < 1) return;
    IDirect3DTexture9* texture = getFirstTexture();
    D3DLOCKED_RECT lock;
    if (FAILED(texture->LockRect(0, &lock, nullptr, 0))) return;
    for (int y = 0; y < 8; ++y) {
        DWORD* row = (DWORD*)((unsigned char*)lock.pBits + (size_t)y * lock.Pitch);
        for (int x = 0; x < 128; ++x) {
            DWORD i = (DWORD)(y * 128 + x);
            // The texel at i = y * 128 + x holds i squared: texel 300 holds 90000 (0x00015F90),
            // and the last one holds 1046529.
            row[x] = i * i;
        }
    }
    texture->UnlockRect(0);
    // finish converts the texture when create fell back to scratch, then copies it to the other
    // devices.
    finish();
}
