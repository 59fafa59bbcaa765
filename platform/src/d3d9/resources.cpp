// Textures, surfaces, buffers, declarations, shaders, queries and swap chains of the GL device.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "d3d9/gldevice.h"
#include "d3d9/shaderpath.h"

namespace trv {
namespace d3d {

namespace {
ShaderTranslator g_translator = translateShader;
// Serials of shader objects; a vertex array remembers the shader whose inputs it follows by it.
std::atomic<uint64_t> g_shaderSerial{0};
}

void setShaderTranslator(ShaderTranslator translator) { g_translator = translator; }
ShaderTranslator shaderTranslator() { return g_translator; }

// ---- ResourceBase -------------------------------------------------------------------------

ResourceBase::ResourceBase(Device* device, D3DPOOL pool, DWORD usage, bool counted)
    : m_device(device), m_pool(pool), m_usage(usage), m_counted(counted && pool == D3DPOOL_DEFAULT) {
    // Registration runs under the device lock. m_counted is true only for default-pool resources
    // that asked to be counted, so only those change the count that registerResource is given.
    auto guard = m_device->lock();
    m_device->registerResource(this, m_counted);
}

// The object is unbound first so the device keeps no binding to it. It is then unregistered with
// the same counted flag used at construction, which keeps the device's count balanced.
ResourceBase::~ResourceBase() {
    auto guard = m_device->lock();
    m_device->unbind(this);
    m_device->unregisterResource(this, m_counted);
}

// ---- ImageStore ---------------------------------------------------------------------------

bool ImageStore::init(Device* device, GLenum target, const FormatInfo* format, unsigned width, unsigned height,
                      unsigned depth, unsigned levels, unsigned faces, bool cpuCopy, bool gpuCopy) {
    // Level sizes, pitches and optional CPU copies are set up for every face and level. A GL
    // texture is made only when gpuCopy is set.
    m_target = target;
    m_format = format;
    m_levels = levels;
    m_faces = faces;
    // One SubImage per face and level, faces*levels in all; sub(f, l) picks one of them.
    m_subs.assign(faces * levels, SubImage());
    for (unsigned f = 0; f < faces; ++f) {
        for (unsigned l = 0; l < levels; ++l) {
            SubImage& s = sub(f, l);
            // Each level halves the size, never going below 1. Width 100 gives 12 at level 3
            // (100>>3) and 0 at level 7, which becomes 1.
            s.width = width >> l ? width >> l : 1;
            s.height = height >> l ? height >> l : 1;
            s.depth = depth >> l ? depth >> l : 1;
            s.pitch = rowPitch(*format, s.width);
            // The slice size is the row pitch times the format's row count for this height, so
            // data rows need not match pixel rows.
            s.slicePitch = s.pitch * rowCount(*format, s.height);
            // The CPU copy covers every slice of the level and starts zero-filled. Without cpuCopy
            // the bytes stay empty, and lock and upload treat that as "no CPU copy".
            if (cpuCopy) s.bytes.assign((size_t)s.slicePitch * s.depth, 0);
        }
    }
    // Without gpuCopy no GL texture is made and init reports success.
    if (!gpuCopy) return true;
    // The GL calls below need the device's context; if it cannot be made current, init fails
    // before any GL object is created.
    if (!device->makeCurrent()) return false;
    // Failure is decided by the errors of these calls alone: older ones are cleared first
    // (they were reported where they arose when GL calls are checked).
    for (unsigned i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    // Immutable storage fixes the level count at creation. Cube maps take the 2D storage path,
    // with width and height applying to each face.
    glCreateTextures(target, 1, &m_texture);
    if (target == GL_TEXTURE_3D) {
        glTextureStorage3D(m_texture, (GLsizei)levels, format->internalFormat, (GLsizei)width, (GLsizei)height,
                           (GLsizei)depth);
    } else {
        glTextureStorage2D(m_texture, (GLsizei)levels, format->internalFormat, (GLsizei)width, (GLsizei)height);
    }
    glTextureParameteriv(m_texture, GL_TEXTURE_SWIZZLE_RGBA, format->swizzle);
    // MAX_LEVEL limits sampling to the levels that were allocated; 4 levels gives 3.
    glTextureParameteri(m_texture, GL_TEXTURE_MAX_LEVEL, (GLint)levels - 1);
    // Any error from the creation calls makes init fail. The partly made texture is deleted so it
    // is not kept.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &m_texture);
        m_texture = 0;
        return false;
    }
    // CPU copies start as zero bytes; the GL copy gets them at the first use.
    if (cpuCopy) {
        // Every sub-image is marked so the first upload sends the zeroed contents to GL.
        for (SubImage& s : m_subs) s.dirty = true;
        m_anyDirty = true;
    }
    return true;
}

// After release the store has no sub-images, so sub() has nothing to index until init runs again.
void ImageStore::release() {
    if (m_texture) glDeleteTextures(1, &m_texture);
    m_texture = 0;
    m_subs.clear();
}

// Taken under m_cpuMutex, like lock and unlock. A store with no GL texture has nothing to upload,
// so the mark is ignored.
void ImageStore::markDirty(unsigned face, unsigned level) {
    std::lock_guard<std::mutex> lock(m_cpuMutex);
    if (!m_texture) return;
    sub(face, level).dirty = true;
    m_anyDirty = true;
}

namespace {

unsigned char clampByte(int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); }

// YUY2 (Y0 U Y1 V per pixel pair, video range) to RGBA bytes through the BT.601 matrix.
std::vector<unsigned char> yuy2ToRgba(const SubImage& s) {
    // Output rows are tightly packed at width*4 bytes; source rows are s.pitch apart.
    std::vector<unsigned char> out((size_t)s.width * s.height * 4);
    for (unsigned y = 0; y < s.height; ++y) {
        const unsigned char* row = s.bytes.data() + (size_t)y * s.pitch;
        unsigned char* o = out.data() + (size_t)y * s.width * 4;
        for (unsigned x = 0; x < s.width; ++x) {
            // A pixel pair shares four bytes. For x=5 the pair starts at pixel 4 (byte 8). An odd
            // x reads Y1 at pair[2] and an even x reads Y0 at pair[0]; both share U at pair[1] and
            // V at pair[3].
            const unsigned char* pair = row + (size_t)(x & ~1u) * 2;
            int c = (int)pair[(x & 1) ? 2 : 0] - 16;
            int d = (int)pair[1] - 128;
            int e = (int)pair[3] - 128;
            // Fixed point with eight fraction bits, plus 128 for rounding. With Y=235 and U=V=128:
            // c=219, d=e=0, and (298*219+128)>>8 is 255 on all three channels; Y=16 gives 0.
            o[x * 4] = clampByte((298 * c + 409 * e + 128) >> 8);
            o[x * 4 + 1] = clampByte((298 * c - 100 * d - 208 * e + 128) >> 8);
            o[x * 4 + 2] = clampByte((298 * c + 516 * d + 128) >> 8);
            o[x * 4 + 3] = 0xFF;
        }
    }
    return out;
}

}  // namespace

// m_anyDirty is cleared before the loop. Any sub-image skipped for being locked sets it again, so
// a later upload retries.
void ImageStore::upload() {
    if (!m_anyDirty || !m_texture) return;
    std::lock_guard<std::mutex> lock(m_cpuMutex);
    m_anyDirty = false;
    // Unpack state is set explicitly so alignment or row length left by other GL code cannot
    // change how the rows are read.
    GLC(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    GLC(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
    bool compressed = (m_format->flags & FF_COMPRESSED) != 0;
    for (unsigned f = 0; f < m_faces; ++f) {
        for (unsigned l = 0; l < m_levels; ++l) {
            SubImage& s = sub(f, l);
            // Sub-images without a CPU copy have nothing to send.
            if (!s.dirty || s.bytes.empty()) continue;
            // A locked sub-image may still be written by the program, so its dirty flag stays set.
            if (s.locked) {
                m_anyDirty = true;  // upload after the unlock
                continue;
            }
            s.dirty = false;
            GLsizei w = (GLsizei)s.width, h = (GLsizei)s.height, d = (GLsizei)s.depth;
            GLint level = (GLint)l;
            if (compressed) {
                // Compressed data is sent as one block of the whole level's byte size.
                GLsizei size = (GLsizei)s.bytes.size();
                if (m_target == GL_TEXTURE_CUBE_MAP) {
                    // With direct state access a cube face is a layer: the z offset is the face
                    // index and the depth is 1.
                    GLC(glCompressedTextureSubImage3D(m_texture, level, 0, 0, (GLint)f, w, h, 1,
                                                      m_format->internalFormat, size, s.bytes.data()));
                } else {
                    GLC(glCompressedTextureSubImage2D(m_texture, level, 0, 0, w, h, m_format->internalFormat, size,
                                                      s.bytes.data()));
                }
            } else if (m_target == GL_TEXTURE_3D) {
                GLC(glTextureSubImage3D(m_texture, level, 0, 0, 0, w, h, d, m_format->glFormat, m_format->glType,
                                        s.bytes.data()));
            } else if (m_target == GL_TEXTURE_CUBE_MAP) {
                GLC(glTextureSubImage3D(m_texture, level, 0, 0, (GLint)f, w, h, 1, m_format->glFormat,
                                        m_format->glType, s.bytes.data()));
            } else if (m_format->format == D3DFMT_YUY2) {
                std::vector<unsigned char> rgba = yuy2ToRgba(s);
                GLC(glTextureSubImage2D(m_texture, level, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data()));
            } else {
                GLC(glTextureSubImage2D(m_texture, level, 0, 0, w, h, m_format->glFormat, m_format->glType,
                                        s.bytes.data()));
            }
        }
    }
}

HRESULT ImageStore::lock(unsigned face, unsigned level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    // The argument checks come before the mutex is taken; they read only the face and level
    // counts.
    if (!locked || face >= m_faces || level >= m_levels) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(m_cpuMutex);
    SubImage& s = sub(face, level);
    // Only one lock per sub-image at a time, and images without a CPU copy cannot be locked.
    if (s.locked || s.bytes.empty()) return D3DERR_INVALIDCALL;
    unsigned x = 0, y = 0;
    if (rect) {
        // The rect must be non-empty and inside the level, with right and bottom exclusive. For a
        // 64-wide level, right=64 passes and right=65 fails.
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
            (unsigned)rect->right > s.width || (unsigned)rect->bottom > s.height)
            return D3DERR_INVALIDCALL;
        x = (unsigned)rect->left;
        y = (unsigned)rect->top;
        // Compressed data is addressed in 4x4 blocks, so the top-left corner must sit on a block
        // boundary.
        if ((m_format->flags & FF_COMPRESSED) && ((x & 3) || (y & 3))) return D3DERR_INVALIDCALL;
    }
    size_t offset;
    if (m_format->flags & FF_COMPRESSED) {
        // For compressed formats m_format->bytes is the size of one block. A rect at (8,4) gives
        // one block row (4/4) times the pitch, plus 2 blocks (8/4) times the block size.
        offset = (size_t)(y / 4) * s.pitch + (size_t)(x / 4) * m_format->bytes;
    } else {
        // For a 4-byte format with pitch 256, a rect at (3,2) gives 2*256 + 3*4 = 524.
        offset = (size_t)y * s.pitch + (size_t)x * m_format->bytes;
    }
    s.locked = true;
    // A read-only lock is remembered so that unlock does not mark the sub-image for upload.
    s.lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    locked->Pitch = (INT)s.pitch;
    locked->pBits = s.bytes.data() + offset;
    return D3D_OK;
}

HRESULT ImageStore::lockBox(unsigned level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    if (!locked || level >= m_levels) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(m_cpuMutex);
    // Volume textures have a single face, so the box always addresses face 0.
    SubImage& s = sub(0, level);
    if (s.locked || s.bytes.empty()) return D3DERR_INVALIDCALL;
    size_t offset = 0;
    if (box) {
        // The box fields are unsigned, so only emptiness and the upper bounds are checked; Right,
        // Bottom and Back are exclusive.
        if (box->Right <= box->Left || box->Bottom <= box->Top || box->Back <= box->Front || box->Right > s.width ||
            box->Bottom > s.height || box->Back > s.depth)
            return D3DERR_INVALIDCALL;
        // Front selects whole slices. A box at Front=2, Top=1, Left=3 with slicePitch 4096, pitch
        // 64 and 4 bytes per pixel gives 8192+64+12 = 8268.
        offset = (size_t)box->Front * s.slicePitch + (size_t)box->Top * s.pitch + (size_t)box->Left * m_format->bytes;
    }
    s.locked = true;
    s.lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    locked->RowPitch = (INT)s.pitch;
    locked->SlicePitch = (INT)s.slicePitch;
    locked->pBits = s.bytes.data() + offset;
    return D3D_OK;
}

HRESULT ImageStore::unlock(unsigned face, unsigned level) {
    if (face >= m_faces || level >= m_levels) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(m_cpuMutex);
    SubImage& s = sub(face, level);
    if (!s.locked) return D3DERR_INVALIDCALL;
    s.locked = false;
    // Writes reach GL only when the lock was writable and a GL texture exists; the next upload
    // then sends the whole level.
    if (!s.lockReadOnly && m_texture) {
        s.dirty = true;
        m_anyDirty = true;
    }
    return D3D_OK;
}

// ---- textures -----------------------------------------------------------------------------

TextureCore::TextureCore(Device* device, D3DPOOL pool, DWORD usage) : ResourceBase(device, pool, usage, true) {}

// The surfaces made lazily by surfaceOf belong to the texture and are deleted with it. The GL
// texture is handed to the device for deletion under its lock.
TextureCore::~TextureCore() {
    auto guard = m_device->lock();
    for (Surface* s : surfaces) delete s;
    if (store.texture()) m_device->deleteGLTexture(store.texture());
}

unsigned TextureCore::samplerType() const {
    switch (type) {
        case D3DRTYPE_CUBETEXTURE: return 3;
        case D3DRTYPE_VOLUMETEXTURE: return 4;
        default: return 2;
    }
}

Surface* TextureCore::surfaceOf(IDirect3DBaseTexture9* self, unsigned face, unsigned level) {
    // The surface table is made on first use with faces*levels slots. Face 2, level 1 of 4 levels
    // is slot 9.
    if (surfaces.empty()) surfaces.assign(store.faces() * store.levels(), nullptr);
    Surface*& s = surfaces[face * store.levels() + level];
    // Each surface is made once and reused, so every request for the same face and level returns
    // the same object. Callers hold the device lock.
    if (!s) s = new Surface(m_device, this, self, face, level);
    return s;
}

template <class I>
TextureObject<I>::TextureObject(Device* device, D3DPOOL pool, DWORD usage)
    : BindableObject<I>(device), TextureCore(device, pool, usage) {
    // Surfaces of this texture forward their binding counts through this pointer, so binding a
    // surface counts as binding the texture.
    binding = this;
}

template <class I>
std::unique_lock<std::recursive_mutex> TextureObject<I>::bindingLock() {
    return m_device->lock();
}

template <class I>
HRESULT WINAPI TextureObject<I>::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

template <class I>
DWORD WINAPI TextureObject<I>::SetLOD(DWORD lod) {
    // The previous value is read before the pool check. Non-managed pools get 0 and leave lod
    // unchanged. The new value is clamped to the last level: 10 levels and lod 15 give 9.
    DWORD previous = store.lod;
    if (m_pool != D3DPOOL_MANAGED) return 0;
    store.lod = lod < store.levels() ? lod : store.levels() - 1;
    return previous;
}

template <class I>
HRESULT WINAPI TextureObject<I>::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
    // Only point and linear filtering are accepted; anything else is refused without changing the
    // stored filter.
    if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
    autoGenFilter = filter;
    return D3D_OK;
}

template <class I>
void WINAPI TextureObject<I>::GenerateMipSubLevels() {
    auto guard = m_device->lock();
    // Nothing happens unless the texture was made with autogen usage, has a GL texture and the
    // context can be made current.
    if (!(m_usage & D3DUSAGE_AUTOGENMIPMAP) || !store.texture() || !m_device->makeCurrent()) return;
    // Pending CPU writes are uploaded first so the mipmaps are built from the current top level.
    store.upload();
    GLC(glGenerateTextureMipmap(store.texture()));
}

// Explicit instantiation provides the member definitions in this file for the three texture
// interfaces.
template class TextureObject<IDirect3DTexture9>;
template class TextureObject<IDirect3DCubeTexture9>;
template class TextureObject<IDirect3DVolumeTexture9>;

namespace {

void describe(TextureCore* t, unsigned level, D3DSURFACE_DESC* desc) {
    // All faces of a level share one size, so face 0 describes the level.
    SubImage& s = t->store.sub(0, level);
    desc->Format = t->store.format()->format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = t->usage();
    desc->Pool = t->pool();
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = s.width;
    desc->Height = s.height;
}

// Textures that the program may lock: not render targets or depth textures, and in the default
// pool only dynamic ones.
bool lockable(ResourceBase* r) {
    // Render targets and depth textures are never lockable through the texture, and default-pool
    // textures only when dynamic.
    if (r->usage() & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return false;
    return r->pool() != D3DPOOL_DEFAULT || (r->usage() & D3DUSAGE_DYNAMIC);
}

}  // namespace

HRESULT WINAPI Texture2D::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= store.levels()) return D3DERR_INVALIDCALL;
    describe(this, level, desc);
    return D3D_OK;
}

HRESULT WINAPI Texture2D::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (level >= store.levels()) return D3DERR_INVALIDCALL;
    auto guard = m_device->lock();
    Surface* s = surfaceOf(this, 0, level);
    // The reference goes to the texture, since a texture's surface forwards AddRef to its
    // container.
    s->AddRef();
    *surface = s;
    return D3D_OK;
}

HRESULT WINAPI Texture2D::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    auto guard = m_device->lock();
    if (!lockable(this)) return D3DERR_INVALIDCALL;
    return store.lock(0, level, locked, rect, flags);
}

HRESULT WINAPI Texture2D::UnlockRect(UINT level) {
    auto guard = m_device->lock();
    return store.unlock(0, level);
}

HRESULT WINAPI CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= store.levels()) return D3DERR_INVALIDCALL;
    describe(this, level, desc);
    return D3D_OK;
}

HRESULT WINAPI CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // Cube faces are 0 to 5. The cast makes any negative enum value large, so it is rejected as
    // well.
    if ((unsigned)face > 5 || level >= store.levels()) return D3DERR_INVALIDCALL;
    auto guard = m_device->lock();
    Surface* s = surfaceOf(this, (unsigned)face, level);
    s->AddRef();
    *surface = s;
    return D3D_OK;
}

HRESULT WINAPI CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                     DWORD flags) {
    auto guard = m_device->lock();
    if (!lockable(this) || (unsigned)face > 5) return D3DERR_INVALIDCALL;
    return store.lock((unsigned)face, level, locked, rect, flags);
}

HRESULT WINAPI CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
    auto guard = m_device->lock();
    if ((unsigned)face > 5) return D3DERR_INVALIDCALL;
    return store.unlock((unsigned)face, level);
}

// A level of a volume texture; its reference count is the texture's.
class Volume : public IDirect3DVolume9 {
public:
    // A Volume holds no count of its own; it lives as long as its texture.
    Volume(VolumeTexture* texture, unsigned level) : m_texture(texture), m_level(level) {}
    virtual ~Volume() {}
    HRESULT WINAPI QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDirect3DVolume9) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release act on the texture, so a held volume keeps the whole texture alive.
    ULONG WINAPI AddRef() override { return m_texture->AddRef(); }
    ULONG WINAPI Release() override { return m_texture->Release(); }
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override { return m_texture->GetDevice(device); }
    HRESULT WINAPI GetContainer(REFIID riid, void** container) override {
        // The container is found by querying the texture for the requested interface.
        return m_texture->QueryInterface(riid, container);
    }
    HRESULT WINAPI GetDesc(D3DVOLUME_DESC* desc) override { return m_texture->GetLevelDesc(m_level, desc); }
    HRESULT WINAPI LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override {
        return m_texture->LockBox(m_level, locked, box, flags);
    }
    HRESULT WINAPI UnlockBox() override { return m_texture->UnlockBox(m_level); }
    // Volumes are deleted only through the texture's destructor, not by Release.
    void destroy() { delete this; }

private:
    VolumeTexture* m_texture;
    unsigned m_level;
};

VolumeTexture::~VolumeTexture() {
    // Every element was created by GetVolumeLevel as a Volume, so the cast holds.
    for (IDirect3DVolume9* v : volumes) static_cast<Volume*>(v)->destroy();
}

HRESULT WINAPI VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
    if (!desc || level >= store.levels()) return D3DERR_INVALIDCALL;
    SubImage& s = store.sub(0, level);
    desc->Format = store.format()->format;
    desc->Type = D3DRTYPE_VOLUME;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Width = s.width;
    desc->Height = s.height;
    desc->Depth = s.depth;
    return D3D_OK;
}

HRESULT WINAPI VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9** volume) {
    if (!volume) return D3DERR_INVALIDCALL;
    *volume = nullptr;
    if (level >= store.levels()) return D3DERR_INVALIDCALL;
    auto guard = m_device->lock();
    // Volumes are made lazily, one per level, under the device lock, and the same object is
    // returned on later calls.
    if (volumes.empty()) volumes.assign(store.levels(), nullptr);
    if (!volumes[level]) volumes[level] = new Volume(this, level);
    volumes[level]->AddRef();
    *volume = volumes[level];
    return D3D_OK;
}

HRESULT WINAPI VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    auto guard = m_device->lock();
    if (!lockable(this)) return D3DERR_INVALIDCALL;
    return store.lockBox(level, locked, box, flags);
}

HRESULT WINAPI VolumeTexture::UnlockBox(UINT level) {
    auto guard = m_device->lock();
    // Volume textures keep their levels on face 0, matching lockBox.
    return store.unlock(0, level);
}

// ---- surfaces -----------------------------------------------------------------------------

Surface::Surface(Device* device, TextureCore* container, IDirect3DBaseTexture9* containerInterface, unsigned face,
                 unsigned level)
    : BindableObject(nullptr),
      ResourceBase(device, container->pool(), container->usage(), false),
      m_container(container),
      m_containerInterface(containerInterface),
      m_face(face),
      m_level(level) {
    // A texture's surface keeps no count; AddRef and Release go to the container interface, and
    // the surface is deleted by the TextureCore destructor. It is registered uncounted.
    m_refs = 0;
}

// An implicit surface gets no device in BindableObject and is registered uncounted; other surfaces
// are registered counted.
Surface::Surface(Device* device, D3DPOOL pool, DWORD usage, bool implicit)
    : BindableObject(implicit ? nullptr : device), ResourceBase(device, pool, usage, !implicit), m_implicit(implicit) {
    // The device owns an implicit surface; outside references keep the device alive while they
    // exist (AddRef / Release below).
    if (implicit) m_refs = 0;
}

Surface::~Surface() {
    auto guard = m_device->lock();
    if (m_own.texture()) m_device->deleteGLTexture(m_own.texture());
}

bool Surface::init(const FormatInfo* format, unsigned width, unsigned height, bool cpuCopy, bool gpuCopy) {
    // A standalone surface is a single-level, single-face 2D store.
    return m_own.init(m_device, GL_TEXTURE_2D, format, width, height, 1, 1, 1, cpuCopy, gpuCopy);
}

// References go to the container if there is one. Other non-implicit surfaces use their own count.
// An implicit surface adds a device reference on its first outside reference (count 0 to 1).
ULONG WINAPI Surface::AddRef() {
    if (m_container) return m_containerInterface->AddRef();
    if (!m_implicit) return BindableObject::AddRef();
    ULONG n = ++m_refs;
    if (n == 1) m_device->AddRef();
    return n;
}

ULONG WINAPI Surface::Release() {
    if (m_container) return m_containerInterface->Release();
    if (!m_implicit) return BindableObject::Release();
    // Release at a count of zero returns 0 rather than wrapping the count.
    if (m_refs == 0) return 0;
    ULONG n = --m_refs;
    // On the last release finalRelease gives the device reference back instead of deleting the
    // device-owned surface.
    if (n == 0) finalRelease();
    return n;
}

void Surface::addBinding() {
    if (m_container) {
        // Binding counts are forwarded to the containing texture, so binding a surface keeps the
        // texture counted as bound.
        m_container->binding->addBinding();
    } else {
        BindableObject::addBinding();
    }
}

void Surface::removeBinding() {
    if (m_container) {
        m_container->binding->removeBinding();
    } else {
        BindableObject::removeBinding();
    }
}

std::unique_lock<std::recursive_mutex> Surface::bindingLock() { return m_device->lock(); }

void Surface::finalRelease() {
    if (m_implicit) {
        m_device->Release();
        return;
    }
    delete this;
}

HRESULT WINAPI Surface::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT WINAPI Surface::GetContainer(REFIID riid, void** container) {
    if (!container) return D3DERR_INVALIDCALL;
    if (m_container) return m_containerInterface->QueryInterface(riid, container);
    // A surface outside a texture reports the device as its container.
    return m_device->QueryInterface(riid, container);
}

HRESULT WINAPI Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    // store() picks the container's store or the surface's own, addressed by this surface's face
    // and level.
    SubImage& s = store().sub(m_face, m_level);
    desc->Format = format()->format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = s.width;
    desc->Height = s.height;
    return D3D_OK;
}

namespace {

// The back buffer of a device made with D3DPRESENTFLAG_LOCKABLE_BACKBUFFER.
bool lockableBackBuffer(Device* device, Surface* s, DWORD usage) {
    // Only the device's own render-target surface qualifies, and only when the present parameters
    // ask for a lockable back buffer.
    return s->implicit() && (usage & D3DUSAGE_RENDERTARGET) &&
           (device->presentParameters().Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
}

}  // namespace

HRESULT WINAPI Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    auto guard = m_device->lock();
    // A surface inside a texture follows the texture's lockability rules.
    if (m_container && !lockable(m_container)) return D3DERR_INVALIDCALL;
    if (lockableBackBuffer(m_device, this, m_usage)) {
        // The frame so far is read into a CPU copy that lives while the lock does (on the
        // device's thread); what is written into it is not drawn.
        SubImage& sub = m_own.sub(0, 0);
        // A second lock is refused before any pixels are read.
        if (!locked || sub.locked) return D3DERR_INVALIDCALL;
        std::vector<unsigned char> pixels;
        if (!m_device->readImage(m_own, 0, 0, false, &pixels)) return D3DERR_INVALIDCALL;
        // The store refuses to lock an image without bytes, so the pixels read from GL are swapped
        // in before store().lock runs.
        sub.bytes.swap(pixels);
    }
    return store().lock(m_face, m_level, locked, rect, flags);
}

HRESULT WINAPI Surface::UnlockRect() {
    auto guard = m_device->lock();
    // On unlock the back buffer's bytes are dropped without marking anything dirty, so writes
    // never reach GL. shrink_to_fit releases the memory.
    if (lockableBackBuffer(m_device, this, m_usage)) {
        SubImage& sub = m_own.sub(0, 0);
        if (!sub.locked) return D3DERR_INVALIDCALL;
        sub.locked = false;
        sub.bytes.clear();
        sub.bytes.shrink_to_fit();
        return D3D_OK;
    }
    return store().unlock(m_face, m_level);
}

// ---- buffers ------------------------------------------------------------------------------

BufferCore::BufferCore(Device* device, D3DPOOL pool, DWORD usage, unsigned size)
    : ResourceBase(device, pool, usage, true), m_bytes(size, 0), m_dirtyBegin(0), m_dirtyEnd(size) {}

BufferCore::~BufferCore() {
    auto guard = m_device->lock();
    // The GL buffer is handed to the device for deletion under its lock.
    if (m_buffer) m_device->deleteGLBuffer(m_buffer);
}

HRESULT BufferCore::lock(UINT offset, UINT size, void** data, DWORD flags) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    UINT total = (UINT)m_bytes.size();
    // Testing size against total - offset avoids overflow in offset + size. With total 100 and
    // offset 90, a size of 20 is rejected because it exceeds 10.
    if (offset > total || (size && size > total - offset)) return D3DERR_INVALIDCALL;
    // A size of zero locks from the offset to the end.
    if (size == 0) size = total - offset;
    if (!(flags & D3DLOCK_READONLY)) {
        // An empty dirty range (begin not below end) is replaced. Otherwise the ranges are merged:
        // dirty [10,20) plus a lock of [40,50) gives [10,50), including the untouched bytes
        // between.
        if (m_dirtyBegin >= m_dirtyEnd) {
            m_dirtyBegin = offset;
            m_dirtyEnd = offset + size;
        } else {
            if (offset < m_dirtyBegin) m_dirtyBegin = offset;
            if (offset + size > m_dirtyEnd) m_dirtyEnd = offset + size;
        }
        // Discard counts only for dynamic buffers; it makes the next glBuffer re-specify the whole
        // store instead of sending a sub-range.
        if ((flags & D3DLOCK_DISCARD) && (m_usage & D3DUSAGE_DYNAMIC)) m_discarded = true;
    }
    // m_locks counts nested locks, so unlock can refuse being called more often than lock.
    ++m_locks;
    *data = m_bytes.data() + offset;
    return D3D_OK;
}

HRESULT BufferCore::unlock() {
    if (m_locks <= 0) return D3DERR_INVALIDCALL;
    --m_locks;
    return D3D_OK;
}

GLuint BufferCore::glBuffer() {
    // The GL buffer is made on first use with all current bytes. That covers the initial full
    // dirty range, which is then cleared.
    if (!m_buffer) {
        glCreateBuffers(1, &m_buffer);
        GLC(glNamedBufferData(m_buffer, (GLsizeiptr)m_bytes.size(), m_bytes.data(),
                              (m_usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW));
        m_dirtyBegin = m_dirtyEnd = 0;
        m_discarded = false;
        return m_buffer;
    }
    // Later calls send only the merged dirty range, or the whole buffer after a discard.
    if (m_dirtyBegin < m_dirtyEnd) {
        if (m_discarded) {
            GLC(glNamedBufferData(m_buffer, (GLsizeiptr)m_bytes.size(), m_bytes.data(), GL_DYNAMIC_DRAW));
        } else {
            GLC(glNamedBufferSubData(m_buffer, (GLintptr)m_dirtyBegin, (GLsizeiptr)(m_dirtyEnd - m_dirtyBegin),
                                     m_bytes.data() + m_dirtyBegin));
        }
        m_dirtyBegin = m_dirtyEnd = 0;
        m_discarded = false;
    }
    return m_buffer;
}

VertexBuffer::VertexBuffer(Device* device, D3DPOOL pool, DWORD usage, unsigned size, DWORD fvf)
    : BindableObject(device), BufferCore(device, pool, usage, size), m_fvf(fvf) {}

std::unique_lock<std::recursive_mutex> VertexBuffer::bindingLock() { return m_device->lock(); }

HRESULT WINAPI VertexBuffer::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT WINAPI VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    auto guard = m_device->lock();
    return lock(offset, size, data, flags);
}

HRESULT WINAPI VertexBuffer::Unlock() {
    auto guard = m_device->lock();
    return unlock();
}

HRESULT WINAPI VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = D3DFMT_VERTEXDATA;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = size();
    desc->FVF = m_fvf;
    return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, D3DPOOL pool, DWORD usage, unsigned size, D3DFORMAT format)
    : BindableObject(device), BufferCore(device, pool, usage, size), m_format(format) {}

std::unique_lock<std::recursive_mutex> IndexBuffer::bindingLock() { return m_device->lock(); }

HRESULT WINAPI IndexBuffer::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT WINAPI IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    auto guard = m_device->lock();
    // A writable lock invalidates the cached lowest and highest index.
    if (!(flags & D3DLOCK_READONLY)) m_rangeKnown = false;
    return lock(offset, size, data, flags);
}

// Checks that every index from start to start+count, plus base, is a vertex below vertices. The
// whole buffer's range is used as a fast path, with a scan of the draw's indices only when that
// range does not fit.
bool IndexBuffer::indicesBelow(UINT start, UINT count, INT base, uint64_t vertices) {
    bool wide = m_format == D3DFMT_INDEX32;
    auto index = [&](size_t i) {
        uint32_t v;
        if (wide) {
            memcpy(&v, bytes() + i * 4, 4);
        } else {
            uint16_t w;
            memcpy(&w, bytes() + i * 2, 2);
            v = w;
        }
        return v;
    };
    auto inside = [&](uint32_t lowest, uint32_t highest) {
        // Signed 64-bit sums keep a negative base or an index near 2^32 from wrapping. Lowest 0
        // and base -5 gives -5, which fails.
        return (int64_t)lowest + base >= 0 && (uint64_t)((int64_t)highest + base) < vertices;
    };
    if (!m_rangeKnown) {
        // The scan covers the whole buffer once and is cached until the next writable lock.
        size_t n = size() / (wide ? 4 : 2);
        m_lowest = 0xFFFFFFFFu;
        m_highest = 0;
        for (size_t i = 0; i < n; ++i) {
            uint32_t v = index(i);
            if (v < m_lowest) m_lowest = v;
            if (v > m_highest) m_highest = v;
        }
        // An empty buffer gets the range 0..0 rather than a lowest above its highest.
        if (n == 0) m_lowest = 0;
        m_rangeKnown = true;
    }
    if (inside(m_lowest, m_highest)) return true;
    // The sum is taken in size_t so start + count cannot wrap in 32 bits.
    for (size_t i = start; i < (size_t)start + count; ++i) {
        uint32_t v = index(i);
        if (!inside(v, v)) return false;
    }
    return true;
}

HRESULT WINAPI IndexBuffer::Unlock() {
    auto guard = m_device->lock();
    return unlock();
}

HRESULT WINAPI IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = m_format;
    desc->Type = D3DRTYPE_INDEXBUFFER;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = size();
    return D3D_OK;
}

// ---- declarations, shaders ----------------------------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device, const Declaration& declaration, bool holdDevice)
    : BindableObject(holdDevice ? device : nullptr), m_device(device), m_declaration(declaration) {
    // The device is told of every declaration. BindableObject gets the device only when holdDevice
    // is set.
    m_device->declarationMade(this);
}

VertexDeclaration::~VertexDeclaration() {
    auto guard = m_device->lock();
    m_device->unbind(this);
    m_device->declarationGone(this);
    // The vertex array is handed to the device for deletion.
    if (vao) m_device->deleteGLVertexArray(vao);
}

std::unique_lock<std::recursive_mutex> VertexDeclaration::bindingLock() { return m_device->lock(); }

HRESULT WINAPI VertexDeclaration::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT WINAPI VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    if (!count) return D3DERR_INVALIDCALL;
    // The count includes the end marker, so 3 elements give 4, with D3DDECL_END at index 3.
    UINT n = (UINT)m_declaration.elements.size() + 1;
    // With a null array only the count is returned, so callers can ask for the size first.
    if (elements) {
        for (UINT i = 0; i + 1 < n; ++i) elements[i] = m_declaration.elements[i];
        elements[n - 1] = D3DDECL_END();
    }
    *count = n;
    return D3D_OK;
}

// Serials come from an atomic pre-increment, so each shader gets a distinct one starting at 1.
template <class I>
ShaderObject<I>::ShaderObject(Device* device, const DWORD* tokens, size_t count, bool vertex)
    : BindableObject<I>(device),
      serial(++g_shaderSerial),
      m_device(device),
      m_tokens(tokens, tokens + count),
      m_vertex(vertex) {}

template <class I>
ShaderObject<I>::~ShaderObject() {
    // The compiled shader object belongs to the device's program cache.
    auto guard = m_device->lock();
    m_device->unbind(this);
}

template <class I>
std::unique_lock<std::recursive_mutex> ShaderObject<I>::bindingLock() {
    return m_device->lock();
}

template <class I>
HRESULT WINAPI ShaderObject<I>::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

template <class I>
HRESULT WINAPI ShaderObject<I>::GetFunction(void* data, UINT* size) {
    if (!size) return D3DERR_INVALIDCALL;
    // The size in bytes is four per token.
    UINT bytes = (UINT)(m_tokens.size() * sizeof(DWORD));
    // A null buffer only reports the size; a buffer smaller than the size is refused.
    if (data) {
        if (*size < bytes) return D3DERR_INVALIDCALL;
        memcpy(data, m_tokens.data(), bytes);
    }
    *size = bytes;
    return D3D_OK;
}

template class ShaderObject<IDirect3DVertexShader9>;
template class ShaderObject<IDirect3DPixelShader9>;

// ---- queries ------------------------------------------------------------------------------

Query::Query(Device* device, D3DQUERYTYPE type) : m_device(device), m_type(type) { m_device->AddRef(); }

Query::~Query() {
    {
        auto guard = m_device->lock();
        // GL objects are deleted directly only on the device thread with a current context.
        // Otherwise they go to the device with a flag saying whether a query is still open.
        if (m_device->onDeviceThread() && m_device->makeCurrent()) {
            // A query still being built is ended before it is deleted.
            if (m_state == BUILDING && m_query) glEndQuery(GL_SAMPLES_PASSED);
            if (m_query) glDeleteQueries(1, &m_query);
            if (m_fence) glDeleteSync(m_fence);
        } else {
            m_device->deleteGLQuery(m_query, m_fence, m_state == BUILDING);
        }
    }
    m_device->Release();
}

HRESULT WINAPI Query::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

// Occlusion queries return a DWORD sample count; other types return a BOOL.
DWORD WINAPI Query::GetDataSize() { return m_type == D3DQUERYTYPE_OCCLUSION ? sizeof(DWORD) : sizeof(BOOL); }

HRESULT WINAPI Query::Issue(DWORD flags) {
    auto guard = m_device->lock();
    if (!m_device->makeCurrent()) return D3DERR_INVALIDCALL;
    // Event queries use a fence and accept only END. Each END replaces the previous fence.
    if (m_type == D3DQUERYTYPE_EVENT) {
        if (flags != D3DISSUE_END) return D3DERR_INVALIDCALL;
        if (m_fence) glDeleteSync(m_fence);
        m_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        m_state = ISSUED;
        return D3D_OK;
    }
    if (flags == D3DISSUE_BEGIN) {
        // The GL query is made on first BEGIN. A query already being built is ended first, then
        // restarted.
        if (!m_query) glCreateQueries(GL_SAMPLES_PASSED, 1, &m_query);
        if (m_state == BUILDING) GLC(glEndQuery(GL_SAMPLES_PASSED));
        GLC(glBeginQuery(GL_SAMPLES_PASSED, m_query));
        m_state = BUILDING;
        return D3D_OK;
    }
    if (flags == D3DISSUE_END) {
        if (m_state == BUILDING) {
            GLC(glEndQuery(GL_SAMPLES_PASSED));
            m_state = ISSUED;
        } else if (m_state == NEW) {
            m_state = ISSUED;  // an empty query: no samples
        }
        return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT WINAPI Query::GetData(void* data, DWORD size, DWORD flags) {
    auto guard = m_device->lock();
    // With a buffer, the size must equal GetDataSize; without one, the size must be 0. FLUSH is
    // the only allowed flag.
    if ((data && size != GetDataSize()) || (!data && size != 0) || (flags & ~D3DGETDATA_FLUSH))
        return D3DERR_INVALIDCALL;
    if (m_state != ISSUED) return D3DERR_INVALIDCALL;
    if (m_device->lost()) return D3DERR_DEVICELOST;
    if (!m_device->makeCurrent()) return D3DERR_INVALIDCALL;
    if (m_type == D3DQUERYTYPE_EVENT) {
        // A timeout of 0 polls without waiting; until the fence signals the result is S_FALSE.
        GLenum r = glClientWaitSync(m_fence, (flags & D3DGETDATA_FLUSH) ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
        if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) return S_FALSE;
        if (data) *(BOOL*)data = TRUE;
        return S_OK;
    }
    // Reached when END came with no BEGIN ever made a GL query.
    if (!m_query) {
        if (data) *(DWORD*)data = 0;
        return S_OK;
    }
    if (flags & D3DGETDATA_FLUSH) glFlush();
    GLuint available = 0;
    GLC(glGetQueryObjectuiv(m_query, GL_QUERY_RESULT_AVAILABLE, &available));
    // The result is S_FALSE while GL has not finished counting.
    if (!available) return S_FALSE;
    GLuint samples = 0;
    GLC(glGetQueryObjectuiv(m_query, GL_QUERY_RESULT, &samples));
    if (data) *(DWORD*)data = samples;
    return S_OK;
}

// ---- swap chains --------------------------------------------------------------------------

ULONG WINAPI SwapChain::AddRef() {
    // The implicit swap chain shares the device's reference count.
    if (m_implicit) return m_device->AddRef();
    return ComObject<IDirect3DSwapChain9>::AddRef();
}

ULONG WINAPI SwapChain::Release() {
    if (m_implicit) return m_device->Release();
    return ComObject<IDirect3DSwapChain9>::Release();
}

void SwapChain::finalRelease() {
    // The device is told first; its pointer is copied because the members are gone after delete,
    // and the device reference is released last.
    m_device->swapChainReleased(m_implicit);
    Device* device = m_device;
    delete this;
    device->Release();
}

HRESULT WINAPI SwapChain::Present(const RECT*, const RECT*, HWND, const RGNDATA*, DWORD) {
    if (!m_implicit) return D3D_OK;  // additional swap chains show nothing of their own
    return m_device->presentFrame();
}

HRESULT WINAPI SwapChain::GetFrontBufferData(IDirect3DSurface9* destination) {
    return m_device->frontBufferData(destination);
}

HRESULT WINAPI SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) {
    // Every swap chain returns the device's back buffers for swap chain 0.
    return m_device->GetBackBuffer(0, index, type, backBuffer);
}

HRESULT WINAPI SwapChain::GetRasterStatus(D3DRASTER_STATUS* status) { return m_device->GetRasterStatus(0, status); }

HRESULT WINAPI SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode) { return m_device->GetDisplayMode(0, mode); }

HRESULT WINAPI SwapChain::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT WINAPI SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) {
    if (!parameters) return D3DERR_INVALIDCALL;
    *parameters = m_device->presentParameters();
    return D3D_OK;
}

}  // namespace d3d
}  // namespace trv
