// Inside the layer: the Direct3D 9 device over OpenGL and its resources.
#pragma once

#include <SDL2/SDL.h>
#include <d3d9.h>

#include <mutex>
#include <string>
#include <vector>

#include "d3d9/adapter.h"
#include "d3d9/glstate.h"
#include "d3d9/objects.h"
#include "d3d9/program.h"
#include "d3d9/state.h"
#include "d3d9/tables.h"

namespace trv {
namespace d3d {

class Device;
class Surface;

// Every resource: its device, pool and usage (the reference to the device is the object's, see
// BindableObject). Default-pool resources are counted by the device for the Reset rule.
class ResourceBase {
public:
    ResourceBase(Device* device, D3DPOOL pool, DWORD usage, bool counted);
    virtual ~ResourceBase();
    Device* device() const { return m_device; }
    D3DPOOL pool() const { return m_pool; }
    DWORD usage() const { return m_usage; }

protected:
    Device* m_device;
    D3DPOOL m_pool;
    DWORD m_usage;
    bool m_counted;
};

// One image of a texture (a level of a face) or of a stand-alone surface: the CPU copy the
// program locks, and the GL texture level it lives in on the device.
struct SubImage {
    unsigned width = 0, height = 0, depth = 1;
    unsigned pitch = 0, slicePitch = 0;
    std::vector<unsigned char> bytes;  // empty for images that exist only on the device
    bool dirty = false;                // bytes newer than the GL copy
    bool locked = false;
    bool lockReadOnly = false;
};

// The storage of textures and surfaces: the GL object (GL_TEXTURE_2D, _CUBE_MAP or _3D, or 0
// for memory-only pools) and its sub-images (face-major, then level).
class ImageStore {
public:
    bool init(Device* device, GLenum target, const FormatInfo* format, unsigned width, unsigned height,
              unsigned depth, unsigned levels, unsigned faces, bool cpuCopy, bool gpuCopy);
    void release();
    SubImage& sub(unsigned face, unsigned level) { return m_subs[face * m_levels + level]; }
    unsigned levels() const { return m_levels; }
    unsigned faces() const { return m_faces; }
    GLuint texture() const { return m_texture; }
    GLenum target() const { return m_target; }
    const FormatInfo* format() const { return m_format; }
    bool anyDirty() const { return m_anyDirty; }
    void markDirty(unsigned face, unsigned level);
    // Uploads dirty sub-images (on the device's thread). A sub-image locked meanwhile by another
    // thread waits for the next upload.
    void upload();
    // Lock bookkeeping shared by textures and surfaces. These touch only the CPU copy, under the
    // store's own lock, so that any thread may lock a managed texture (a capture stream does).
    HRESULT lock(unsigned face, unsigned level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT lockBox(unsigned level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags);
    HRESULT unlock(unsigned face, unsigned level);
    // Exchanges the GL textures of two stores of the same format and size (Present's flip).
    void swapTexture(ImageStore& other) {
        GLuint t = m_texture;
        m_texture = other.m_texture;
        other.m_texture = t;
    }

    unsigned baseLevel = 0;   // GL_TEXTURE_BASE_LEVEL as last set (D3DSAMP_MAXMIPLEVEL)
    DWORD lod = 0;            // SetLOD of managed textures

private:
    GLuint m_texture = 0;
    GLenum m_target = 0;
    const FormatInfo* m_format = nullptr;
    unsigned m_levels = 0, m_faces = 1;
    std::vector<SubImage> m_subs;
    std::atomic<bool> m_anyDirty{false};
    std::mutex m_cpuMutex;  // the CPU copies' lock state, dirty flags and bytes during upload
};

// Common part of the three texture kinds.
class TextureCore : public ResourceBase {
public:
    TextureCore(Device* device, D3DPOOL pool, DWORD usage);
    ~TextureCore() override;
    ImageStore store;
    D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;
    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
    unsigned samplerType() const;  // 2, 3 or 4 as in FixedPixelKey
    // The level surfaces handed out (created on demand, owned by the texture).
    std::vector<Surface*> surfaces;
    Surface* surfaceOf(IDirect3DBaseTexture9* self, unsigned face, unsigned level);
    Bindable* binding = nullptr;  // the texture object's bindings (its levels bind through it)
};

template <class I>
class TextureObject : public BindableObject<I>, public TextureCore {
public:
    TextureObject(Device* device, D3DPOOL pool, DWORD usage);
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    DWORD WINAPI SetPriority(DWORD) override { return 0; }
    DWORD WINAPI GetPriority() override { return 0; }
    void WINAPI PreLoad() override {}
    D3DRESOURCETYPE WINAPI GetType() override { return type; }
    DWORD WINAPI SetLOD(DWORD lod) override;
    DWORD WINAPI GetLOD() override { return store.lod; }
    DWORD WINAPI GetLevelCount() override { return store.levels(); }
    HRESULT WINAPI SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
    D3DTEXTUREFILTERTYPE WINAPI GetAutoGenFilterType() override { return autoGenFilter; }
    void WINAPI GenerateMipSubLevels() override;

protected:
    std::unique_lock<std::recursive_mutex> bindingLock() override;
};

class Texture2D : public TextureObject<IDirect3DTexture9> {
public:
    using TextureObject::TextureObject;
    HRESULT WINAPI GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT WINAPI GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT WINAPI LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT WINAPI UnlockRect(UINT level) override;
    HRESULT WINAPI AddDirtyRect(const RECT*) override { return D3D_OK; }

protected:
    bool isA(REFIID riid) override {
        return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DTexture9});
    }
};

class CubeTexture : public TextureObject<IDirect3DCubeTexture9> {
public:
    using TextureObject::TextureObject;
    HRESULT WINAPI GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT WINAPI GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT WINAPI LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                            DWORD flags) override;
    HRESULT WINAPI UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    HRESULT WINAPI AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }

protected:
    bool isA(REFIID riid) override {
        return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DCubeTexture9});
    }
};

class VolumeTexture : public TextureObject<IDirect3DVolumeTexture9> {
public:
    using TextureObject::TextureObject;
    ~VolumeTexture() override;
    HRESULT WINAPI GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
    HRESULT WINAPI GetVolumeLevel(UINT level, IDirect3DVolume9** volume) override;
    HRESULT WINAPI LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT WINAPI UnlockBox(UINT level) override;
    HRESULT WINAPI AddDirtyBox(const D3DBOX*) override { return D3D_OK; }
    std::vector<IDirect3DVolume9*> volumes;

protected:
    bool isA(REFIID riid) override {
        return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DVolumeTexture9});
    }
};

// A surface: a level of a texture (reference counts go to the texture), or a stand-alone
// surface with its own image (render target, depth-stencil, offscreen plain, back buffer).
class Surface : public BindableObject<IDirect3DSurface9>, public ResourceBase {
public:
    // A texture level.
    Surface(Device* device, TextureCore* container, IDirect3DBaseTexture9* containerInterface, unsigned face,
            unsigned level);
    // A stand-alone surface; `implicit` for the back buffer and the automatic depth-stencil
    // surface, which the device owns and which are not counted for Reset.
    Surface(Device* device, D3DPOOL pool, DWORD usage, bool implicit);
    ~Surface() override;
    bool init(const FormatInfo* format, unsigned width, unsigned height, bool cpuCopy, bool gpuCopy);

    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;
    // A texture level binds its texture; the implicit surfaces are the device's own.
    void addBinding() override;
    void removeBinding() override;
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    DWORD WINAPI SetPriority(DWORD) override { return 0; }
    DWORD WINAPI GetPriority() override { return 0; }
    void WINAPI PreLoad() override {}
    D3DRESOURCETYPE WINAPI GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT WINAPI GetContainer(REFIID riid, void** container) override;
    HRESULT WINAPI GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT WINAPI LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT WINAPI UnlockRect() override;

    ImageStore& store() { return m_container ? m_container->store : m_own; }
    unsigned face() const { return m_face; }
    unsigned level() const { return m_level; }
    unsigned width() { return store().sub(m_face, m_level).width; }
    unsigned height() { return store().sub(m_face, m_level).height; }
    const FormatInfo* format() { return store().format(); }
    TextureCore* container() const { return m_container; }
    bool implicit() const { return m_implicit; }
    // Drops the image of an implicit surface whose device resets (the object itself stays).
    void releaseImage() { m_own.release(); }

protected:
    bool isA(REFIID riid) override { return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DSurface9}); }
    void finalRelease() override;
    std::unique_lock<std::recursive_mutex> bindingLock() override;

private:
    TextureCore* m_container = nullptr;
    IDirect3DBaseTexture9* m_containerInterface = nullptr;
    unsigned m_face = 0, m_level = 0;
    bool m_implicit = false;
    ImageStore m_own;
};

// Vertex and index buffers: a CPU copy the program locks and a GL buffer updated before draws.
class BufferCore : public ResourceBase {
public:
    BufferCore(Device* device, D3DPOOL pool, DWORD usage, unsigned size);
    ~BufferCore() override;
    HRESULT lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT unlock();
    // The GL buffer with the CPU copy uploaded (device thread).
    GLuint glBuffer();
    unsigned size() const { return (unsigned)m_bytes.size(); }
    const unsigned char* bytes() const { return m_bytes.data(); }

private:
    std::vector<unsigned char> m_bytes;
    GLuint m_buffer = 0;
    unsigned m_dirtyBegin = 0, m_dirtyEnd = 0;
    bool m_discarded = false;
    int m_locks = 0;
};

class VertexBuffer : public BindableObject<IDirect3DVertexBuffer9>, public BufferCore {
public:
    VertexBuffer(Device* device, D3DPOOL pool, DWORD usage, unsigned size, DWORD fvf);
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    DWORD WINAPI SetPriority(DWORD) override { return 0; }
    DWORD WINAPI GetPriority() override { return 0; }
    void WINAPI PreLoad() override {}
    D3DRESOURCETYPE WINAPI GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT WINAPI Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT WINAPI Unlock() override;
    HRESULT WINAPI GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

protected:
    bool isA(REFIID riid) override { return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DVertexBuffer9}); }
    std::unique_lock<std::recursive_mutex> bindingLock() override;

private:
    DWORD m_fvf;
};

class IndexBuffer : public BindableObject<IDirect3DIndexBuffer9>, public BufferCore {
public:
    IndexBuffer(Device* device, D3DPOOL pool, DWORD usage, unsigned size, D3DFORMAT format);
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    DWORD WINAPI SetPriority(DWORD) override { return 0; }
    DWORD WINAPI GetPriority() override { return 0; }
    void WINAPI PreLoad() override {}
    D3DRESOURCETYPE WINAPI GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT WINAPI Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT WINAPI Unlock() override;
    HRESULT WINAPI GetDesc(D3DINDEXBUFFER_DESC* desc) override;
    D3DFORMAT format() const { return m_format; }
    // True when every index in [start, start + count) plus `base` addresses one of `vertices`
    // vertices (the range must lie inside the buffer). The lowest and highest index of the
    // whole buffer are kept between writes, so the usual draw needs no walk of its indices.
    bool indicesBelow(UINT start, UINT count, INT base, uint64_t vertices);

protected:
    bool isA(REFIID riid) override { return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DIndexBuffer9}); }
    std::unique_lock<std::recursive_mutex> bindingLock() override;

private:
    D3DFORMAT m_format;
    bool m_rangeKnown = false;
    uint32_t m_lowest = 0, m_highest = 0;
};

class VertexDeclaration : public BindableObject<IDirect3DVertexDeclaration9> {
public:
    // `holdDevice` false for the declarations the device keeps for FVF codes.
    VertexDeclaration(Device* device, const Declaration& declaration, bool holdDevice = true);
    ~VertexDeclaration() override;
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    HRESULT WINAPI GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
    const Declaration& declaration() const { return m_declaration; }

    // The GL vertex array of the declaration and the buffers last bound to it.
    GLuint vao = 0;
    // The attribute location of each element as the vertex array holds it (-1: not fed), and
    // the layout it follows: 0 the fixed-function locations, else the serial of the vertex
    // shader whose inputs it matches.
    std::vector<int> locations;
    uint64_t layout = 0;
    GLuint buffers[MAX_STREAMS] = {};
    GLintptr offsets[MAX_STREAMS] = {};
    GLsizei strides[MAX_STREAMS] = {};
    GLuint elements = 0;

protected:
    bool isA(REFIID riid) override { return riid == IID_IDirect3DVertexDeclaration9; }
    std::unique_lock<std::recursive_mutex> bindingLock() override;

private:
    Device* m_device;
    Declaration m_declaration;
};

template <class I>
class ShaderObject : public BindableObject<I> {
public:
    ShaderObject(Device* device, const DWORD* tokens, size_t count, bool vertex);
    ~ShaderObject() override;
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    HRESULT WINAPI GetFunction(void* data, UINT* size) override;
    const std::vector<DWORD>& tokens() const { return m_tokens; }
    // The GLSL the translator made of the tokens (empty: none or failed).
    std::string glsl;
    // Compiled on first use; a pixel shader once for each set of the fixed-function steps that
    // follow it (PIXEL_ALPHA_TEST, PIXEL_FOG bits of program.h), a vertex shader at [0].
    GLuint shaders[4] = {};
    bool translated = false;
    // A vertex shader's inputs as its program declares them (vertexInputs): the semantic at each
    // attribute location. Without that declaration the inputs sit at attributeLocation's places.
    std::vector<VertexInput> inputs;
    bool declaresInputs = false;
    const uint64_t serial;  // unique among the shaders of the process, from 1

protected:
    bool isA(REFIID riid) override {
        return riid == (m_vertex ? IID_IDirect3DVertexShader9 : IID_IDirect3DPixelShader9);
    }
    std::unique_lock<std::recursive_mutex> bindingLock() override;

private:
    Device* m_device;
    std::vector<DWORD> m_tokens;
    bool m_vertex;
};
typedef ShaderObject<IDirect3DVertexShader9> VertexShader;
typedef ShaderObject<IDirect3DPixelShader9> PixelShader;

class Query : public ComObject<IDirect3DQuery9> {
public:
    Query(Device* device, D3DQUERYTYPE type);
    ~Query() override;
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    D3DQUERYTYPE WINAPI GetType() override { return m_type; }
    DWORD WINAPI GetDataSize() override;
    HRESULT WINAPI Issue(DWORD flags) override;
    HRESULT WINAPI GetData(void* data, DWORD size, DWORD flags) override;

protected:
    bool isA(REFIID riid) override { return riid == IID_IDirect3DQuery9; }

private:
    Device* m_device;
    D3DQUERYTYPE m_type;
    GLuint m_query = 0;
    GLsync m_fence = nullptr;
    enum { NEW, BUILDING, ISSUED } m_state = NEW;
};

class SwapChain : public ComObject<IDirect3DSwapChain9> {
public:
    SwapChain(Device* device, bool implicit) : m_device(device), m_implicit(implicit) {}
    HRESULT WINAPI Present(const RECT*, const RECT*, HWND, const RGNDATA*, DWORD) override;
    HRESULT WINAPI GetFrontBufferData(IDirect3DSurface9* destination) override;
    HRESULT WINAPI GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) override;
    HRESULT WINAPI GetRasterStatus(D3DRASTER_STATUS* status) override;
    HRESULT WINAPI GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    HRESULT WINAPI GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) override;
    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;

protected:
    bool isA(REFIID riid) override { return riid == IID_IDirect3DSwapChain9; }
    void finalRelease() override;

private:
    Device* m_device;
    bool m_implicit;
};

// Moves a binding slot of the device to another object: the device's reference goes with it
// (the old object may be destroyed).
template <class T>
void rebind(T*& slot, T* object) {
    if (object == slot) return;
    if (object) object->addBinding();
    T* old = slot;
    slot = object;
    if (old) old->removeBinding();
}

}  // namespace d3d
}  // namespace trv
