/*
 * Builds Direct3D 9 textures from picture files read through a Binfile, preferring a ".dds" file
 * next to the picture. setSource records the file object and name and checks whether a ".dds" form
 * exists. load then either makes the texture from that ".dds" with D3DX, or decodes the picture,
 * resamples it into a locked 32-bit level, merges an optional alpha picture, finishes the texture
 * and writes it back as a ".dds" under a relative path. Failures are reported together with the
 * cause the picture readers noted. Textures on the default archive share one BinfileRef instead of
 * each making a file object.
 */
#include "obr/imagetexture.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <d3dx9.h>
#include <trv/d3dx.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/binfile/debug.h"
#include "common/binfile/report.h"
#include "obr/engine.h"

namespace {

// The shared reference for the default archive; textures given that archive take a reference on it
// instead of making their own.
BinfileRef* g_defaultBinf = nullptr;
// The archive as passed; it is only compared against the file given to setSource.
Binfile* g_defaultArchive = nullptr;

String ddsName(const String& name) {
    String dds(name);
    dds += ".dds";
    return dds;
}

// Whether the file has the ".dds" form of the name; a short name is put together on the stack.
bool hasDDSForm(Binfile* file, const String& name) {
    char local[256];
    const size_t length = strlen(name.c_str());
    // The name plus ".dds" and its terminator must fit the 256-byte buffer; a longer name builds a
    // String instead.
    if (length + sizeof ".dds" > sizeof local) return file->exists(ddsName(name).c_str());
    memcpy(local, name.c_str(), length);
    memcpy(local + length, ".dds", sizeof ".dds");
    return file->exists(local);
}

unsigned grey(unsigned pixel) {
    // The mean of red, green and blue, from 0 to 255; alpha is ignored.
    return ((pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF)) / 3;
}

// Why a file of a texture failed or what was wrong with it, naming the file read:
// "\"<file>\": <cause>", an error report when the texture ends missing, else a warning, and
// the same line in the log. Nothing when no cause is known.
void reportCause(const char* file, const char* cause, bool error) {
    // An empty cause means the readers noted nothing, so nothing is reported.
    if (!cause || !*cause) return;
    if (error)
        REPORT_ERROR("\"%s\": %s\n", quotedName(file).c_str(), cause);
    else
        DEBUG_OUTPUT("\"%s\": %s\n", quotedName(file).c_str(), cause);
    g_log << "\"" << quotedName(file) << "\": " << cause << std::endl;
}

}  // namespace

String ddsWriteBackPath(const char* name) {
    if (!name) return String();
    // A drive prefix such as "C:" is dropped.
    if (isalpha((unsigned char)name[0]) && name[1] == ':') name += 2;
    std::string path, segment;
    // Splits on either slash and drops empty, "." and ".." segments without resolving them, e.g.
    // "C:\tex\..\wall.bmp" becomes "tex/wall.bmp.dds".
    for (const char* p = name;; ++p) {
        char c = *p;
        if (c == '\\' || c == '/' || c == 0) {
            if (!segment.empty() && segment != "." && segment != "..") {
                if (!path.empty()) path += '/';
                path += segment;
            }
            segment.clear();
            if (c == 0) break;
        } else {
            segment += c;
        }
    }
    // A name with no segments gives an empty String, which saveDDS takes as nothing to write.
    if (path.empty()) return String();
    path += ".dds";
    return String(path.c_str());
}

ImageTexture::ImageTexture(Engine* engine)
    : Texture(engine, TEX_CONVERT | TEX_MIPMAPS),
      m_binf(nullptr),
      m_bottomUp(true),
      m_hasDDS(false),
      m_flagsBeforeNormalMap(-1) {}

ImageTexture::ImageTexture(const ImageTexture& other)
    : Texture(other),
      m_binf(other.m_binf),
      m_bottomUp(other.m_bottomUp),
      m_hasDDS(other.m_hasDDS),
      m_flagsBeforeNormalMap(other.m_flagsBeforeNormalMap),
      m_picture(other.m_picture) {
    // The copy shares the file reference, so it holds a reference of its own, released in the
    // destructor.
    if (m_binf) m_binf->addRef();
}

ImageTexture::~ImageTexture() {
    if (m_binf) m_binf->release();
}

void ImageTexture::setDefaultArchive(Binfile* archive) {
    // Drops the global's reference to the previous shared file object.
    if (g_defaultBinf) g_defaultBinf->release();
    g_defaultBinf = nullptr;
    if (archive) {
        g_defaultBinf = new BinfileRef(archive);
        // The constructor takes no reference, so this one belongs to the global and is dropped on
        // the next call.
        g_defaultBinf->addRef();
    }
    g_defaultArchive = archive;
}

bool ImageTexture::setSource(Binfile* file, const char* name, bool bottomUp) {
    ALWAYS_ASSERT(file != 0);
    if (!file) return false;
    // The old reference is released first; if it was the shared one, the global still keeps that
    // object alive.
    if (m_binf) m_binf->release();
    BinfileRef* ref;
    if (file == g_defaultArchive && g_defaultBinf) {
        ref = g_defaultBinf;
    } else {
        ref = new BinfileRef(file);
        DEBUG_OUTPUT("performance & memory warning: creating new binfile clone in bmload()\n");
    }
    // Each texture holds its own reference, shared or new.
    ref->addRef();
    m_binf = ref;
    // The picture name set by makeSibling is cleared, because a new source was given.
    m_picture = String();
    setName(name ? name : "");
    m_bottomUp = bottomUp;
    Binfile* fs = m_binf->getFile();
    m_hasDDS = fs && hasDDSForm(fs, getName());
    // True when either the ".dds" form or the name itself exists; the source stays set even when
    // neither does.
    return m_hasDDS || (fs && fs->exists(getName().c_str()));
}

Texture* ImageTexture::clone() { return new ImageTexture(*this); }

void ImageTexture::load() {
    // m_loaded is set even after a failure, so a failed load is not retried.
    if (m_loaded) return;
    if (m_hasDDS)
        loadDDS();
    else
        loadImage();
    m_loaded = true;
}

Image* ImageTexture::getImage() {
    ALWAYS_ASSERT(m_binf != 0);
    if (!m_binf || !m_binf->getFile()) return nullptr;
    return ::loadImage(m_binf->getFile(), getPictureName().c_str(), m_bottomUp);
}

ImageTexture* ImageTexture::makeSibling(const String& name, int flags) const {
    // The copy constructor shares the file reference and takes a reference of its own.
    ImageTexture* sibling = new ImageTexture(*this);
    sibling->m_picture = getPictureName();
    sibling->setName(name);
    sibling->setFlags(flags);
    sibling->m_flagsBeforeNormalMap = -1;
    // Nothing of a finished texture carries over: level 0 is made as a fresh texture makes it.
    sibling->m_width = sibling->m_height = sibling->m_depth = sibling->m_levels = 0;
    sibling->m_format = D3DFMT_A8R8G8B8;
    sibling->m_pool = D3DPOOL_MANAGED;
    sibling->m_bumpScale = 1.0f;
    Binfile* file = m_binf ? m_binf->getFile() : nullptr;
    // Checks the sibling's own name, so a sibling whose ".dds" already exists loads that instead
    // of being rebuilt from the picture.
    sibling->m_hasDDS = file && hasDDSForm(file, name);
    return sibling;
}

bool ImageTexture::createFromDDS() {
    IDirect3DDevice9* device = m_engine && m_engine->devices.getSize() > 0 ? m_engine->devices[0] : nullptr;
    if (!m_binf || !device || m_textures.getSize() < 1) return false;
    // Cleared so that the warning read after a failure belongs to this load.
    trv::clearD3DXWarning();
    FileData* data = loadFileData(m_binf->getFile(), ddsName(getName()).c_str());
    if (!data) return false;
    D3DXIMAGE_INFO info;
    if (FAILED(D3DXGetImageInfoFromFileInMemory(data->getData(), (UINT)data->getSize(), &info))) {
        data->release();
        return false;
    }
    UINT width = D3DX_DEFAULT, height = D3DX_DEFAULT;
    // D3DX_DEFAULT keeps the file's size; only a side beyond the device's limit is clamped.
    if (info.Width > m_engine->caps.MaxTextureWidth) width = m_engine->caps.MaxTextureWidth;
    if (info.Height > m_engine->caps.MaxTextureHeight) height = m_engine->caps.MaxTextureHeight;
    // These formats carry at most one bit of alpha, so the flag is set before chooseFormat picks
    // the format.
    if ((m_flags & TEX_ALPHA_MAP) && (info.Format == D3DFMT_DXT1 || info.Format == D3DFMT_A1R5G5B5))
        m_flags |= TEX_ALPHA_1BIT;
    chooseFormat();
    // A default-pool texture stays lockable, to be copied and kept over a device loss.
    DWORD usage = m_pool == D3DPOOL_DEFAULT ? D3DUSAGE_DYNAMIC : 0;
    IDirect3DTexture9* texture = nullptr;
    // A level count of 0 asks D3DX for the full mipmap chain; 1 asks for the top level only.
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        device, data->getData(), (UINT)data->getSize(), width, height, (m_flags & TEX_MIPMAPS) ? 0 : 1,
        usage, m_format, m_pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
    // The file bytes are not used once the texture exists, so they are released whether creation
    // succeeded or not.
    data->release();
    if (FAILED(hr) || !texture) return false;
    // Replaces any texture already in slot 0, releasing the previous one.
    if (m_textures[0]) m_textures[0]->Release();
    m_textures[0] = texture;
    m_baseTextures[0] = texture;
    return true;
}

void ImageTexture::loadDDS() {
    if (createFromDDS()) {
        IDirect3DTexture9* texture = m_textures[0];
        D3DSURFACE_DESC desc;
        // Size, format and level count are taken from what D3DX made, which can differ from the
        // file after clamping.
        texture->GetLevelDesc(0, &desc);
        m_width = (int)desc.Width;
        m_height = (int)desc.Height;
        m_depth = 1;
        m_format = desc.Format;
        m_levels = (int)texture->GetLevelCount();
        // Copies to the devices after the first, from which the texture was made.
        copyToOtherDevices();
    } else {
        REPORT_ERROR("Loading texture \"%s\" from .dds-file failed!!!\n",
                     quotedName(getName().c_str()).c_str());
        g_log << "Loading texture \"" << quotedName(getName().c_str())
              << "\" from .dds-file failed!!!" << std::endl;
        reportCause(ddsName(getName()).c_str(), trv::lastD3DXWarning(), true);
    }
}

void ImageTexture::loadImage() {
    // Cleared so that pictureCause names only this picture's problems.
    clearPictureCause();
    Image* picture = getImage();
    if (!picture || !picture->getPixels()) {
        if (picture) picture->release();
        REPORT_ERROR("Missing texture \"%s\" !!!\n", quotedName(getName().c_str()).c_str());
        g_log << "Missing texture \"" << quotedName(getName().c_str()) << "\" !!!" << std::endl;
        reportCause(getName().c_str(), pictureCause(), true);
        return;
    }
    // A picture read in spite of a warning (a JPEG cut short shows what it holds).
    reportCause(getName().c_str(), pictureCause(), false);
    Image* alpha = nullptr;
    if (m_alphaTexture) {
        // Cleared again so that the alpha picture's cause is reported on its own.
        clearPictureCause();
        alpha = m_alphaTexture->getImage();
        if (alpha && !alpha->getPixels()) {
            alpha->release();
            alpha = nullptr;
        }
        const char* alphaName = m_alphaTexture->getName().c_str();
        if (!alpha) {
            REPORT_ERROR("Missing alpha texture \"%s\" !!!\n", quotedName(alphaName).c_str());
            g_log << "Missing alpha texture \"" << quotedName(alphaName) << "\" !!!" << std::endl;
        }
        reportCause(alphaName, pictureCause(), !alpha);
    }

    const D3DCAPS9& caps = m_engine->caps;
    int pw = picture->getWidth(), ph = picture->getHeight();
    int width, height;
    if ((m_flags & TEX_NONPOW2) && (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) {
        width = pw;
        height = ph;
    } else {
        // Otherwise each side doubles up to the first power of two at least the picture's side,
        // width from 128 and height from 1: 100 x 300 gives 128 x 512, 200 x 50 gives 256 x 64.
        width = 128;
        while (width < pw) width *= 2;
        height = 1;
        while (height < ph) height *= 2;
    }
    // A zero limit in the caps is taken as no limit.
    if (caps.MaxTextureWidth > 0 && width > (int)caps.MaxTextureWidth) width = (int)caps.MaxTextureWidth;
    if (caps.MaxTextureHeight > 0 && height > (int)caps.MaxTextureHeight)
        height = (int)caps.MaxTextureHeight;

    IDirect3DTexture9* texture = nullptr;
    D3DLOCKED_RECT lock;
    // The texels below are 32-bit ones, whatever format a copy of a finished texture carries.
    m_format = D3DFMT_A8R8G8B8;
    // If the texture cannot be made or locked, both pictures are released and the texture stays
    // without texels.
    if (create(width, height, m_flags, String()) < 1 || !(texture = getFirstTexture()) ||
        FAILED(texture->LockRect(0, &lock, nullptr, 0))) {
        picture->release();
        if (alpha) alpha->release();
        return;
    }
    // Pitch is in bytes, so dividing by 4 gives 32-bit texels per row, which may be more than
    // width.
    int stride = lock.Pitch / 4;
    DWORD* texels = (DWORD*)lock.pBits;
    // Nearest-picture-pixel sampling: a 100-wide picture in 128 texels steps 0.78125 pixels per
    // texel.
    float stepX = (float)pw / (float)width, stepY = (float)ph / (float)height;
    int aw = alpha ? alpha->getWidth() : 0, ah = alpha ? alpha->getHeight() : 0;
    float sy = 0.0f;
    for (int y = 0; y < height; ++y, sy += stepY) {
        // Clamps float drift so the last texel never reads past the picture's last row.
        int py = (int)sy < ph ? (int)sy : ph - 1;
        float sx = 0.0f;
        DWORD* row = texels + (size_t)y * stride;
        for (int x = 0; x < width; ++x, sx += stepX) {
            int px = (int)sx < pw ? (int)sx : pw - 1;
            unsigned sample = picture->getPixel(px, py);
            DWORD texel;
            if (m_flags & TEX_ALPHA_MAP) {
                // The picture's grey turns into alpha with black colour: white gives alpha 0,
                // black gives 255.
                texel = (255 - grey(sample)) << 24;
            } else if (alpha && aw > 0 && ah > 0) {
                // The alpha picture is sampled at the same picture coordinates, clamped to its own
                // edges, so a smaller alpha picture repeats its last row and column.
                int ax = (int)sx < aw ? (int)sx : aw - 1, ay = (int)sy < ah ? (int)sy : ah - 1;
                texel = (sample & 0xFFFFFF) | (255 - grey(alpha->getPixel(ax, ay))) << 24;
            } else if (m_alphaMode == ALPHA_MODE_OPAQUE) {
                texel = sample | 0xFF000000;
            } else if (m_alphaMode == ALPHA_MODE_ALPHA_ONLY) {
                texel = sample & 0xFF000000;  // the alpha alone, black
            } else {
                texel = sample;
            }
            row[x] = texel;
        }
    }
    // Once merged, the link to the alpha texture is dropped.
    if (alpha) m_alphaTexture = nullptr;
    texture->UnlockRect(0);
    picture->release();
    if (alpha) alpha->release();
    finish();
    // Saved after finish, so the written ".dds" holds the finished texture.
    saveDDS();
}

void ImageTexture::saveDDS() {
    // Nothing to write unless a finished texture exists in slot 0.
    if (m_baseTextures.getSize() < 1 || !m_baseTextures[0]) return;
    String path = ddsWriteBackPath(getName().c_str());
    if (path.isEmpty()) return;
    std::error_code ignored;
    std::filesystem::path target(path.c_str());
    // Errors are ignored here; a missing directory shows up as a failed save below.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
    std::string temporary = std::string(path.c_str()) + ".tmp";
    // Written under a temporary name and renamed into place, so no half-written file remains.
    bool saved =
        SUCCEEDED(D3DXSaveTextureToFileA(temporary.c_str(), D3DXIFF_DDS, m_baseTextures[0], nullptr));
    std::error_code renameError;
    if (saved) std::filesystem::rename(temporary, target, renameError);
    // A temporary left by a failed save or rename is removed; the target is left as it was.
    if (!saved || renameError) std::filesystem::remove(temporary, ignored);
}
