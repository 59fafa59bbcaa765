// The recording device: an IDirect3DDevice9 for tests that records calls and state, keeps
// resources in memory and enforces the platform's rules, without a GL context or a window.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "d3d9/adapter.h"
#include "d3d9/gldevice.h"
#include "d3d9/objects.h"
#include "d3d9/state.h"
#include "d3d9/tables.h"
#include "testhooks.h"
#include "trv/clock.h"
#include "trv/d3d9test.h"

namespace trv {
namespace d3d {

namespace {

DEFINE_GUID(IID_TrvRecordingDevice, 0x7472766f, 0x7265, 0x6344, 0x65, 0x76, 0x69, 0x63, 0x65, 0x00, 0x00, 0x02);

class Recorder;

// Base of the recorder's resources: device, pool, usage, the live count for Reset (the
// reference to the device is the object's, see BindableObject).
class RecordedResource {
public:
    // `holdDevice` false for the device's own back buffer and depth-stencil surface and for
    // texture levels: not resources of their own.
    RecordedResource(Recorder* device, D3DPOOL pool, DWORD usage, bool holdDevice = true);
    virtual ~RecordedResource();
    Recorder* recorder() const { return m_device; }
    D3DPOOL pool() const { return m_pool; }
    DWORD usage() const { return m_usage; }

protected:
    Recorder* m_device;
    D3DPOOL m_pool;
    DWORD m_usage;
    bool m_holdsDevice;
};

template <class I>
class RecordedObject : public BindableObject<I>, public RecordedResource {
public:
    RecordedObject(Recorder* device, D3DPOOL pool, DWORD usage, bool holdDevice = true);
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;
    DWORD WINAPI SetPriority(DWORD) override { return 0; }
    DWORD WINAPI GetPriority() override { return 0; }
    void WINAPI PreLoad() override {}

protected:
    std::unique_lock<std::recursive_mutex> bindingLock() override { return {}; }
};

class RecordedSurface;

class RecordedTexture : public RecordedObject<IDirect3DTexture9> {
public:
    RecordedTexture(Recorder* device, D3DPOOL pool, DWORD usage) : RecordedObject(device, pool, usage) {}
    ~RecordedTexture() override;
    D3DRESOURCETYPE WINAPI GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD WINAPI SetLOD(DWORD lod) override {
        DWORD old = m_lod;
        m_lod = lod;
        return old;
    }
    DWORD WINAPI GetLOD() override { return m_lod; }
    DWORD WINAPI GetLevelCount() override { return store.levels(); }
    HRESULT WINAPI SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3D_OK; }
    D3DTEXTUREFILTERTYPE WINAPI GetAutoGenFilterType() override { return D3DTEXF_LINEAR; }
    void WINAPI GenerateMipSubLevels() override {}
    HRESULT WINAPI GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT WINAPI GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT WINAPI LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT WINAPI UnlockRect(UINT level) override;
    HRESULT WINAPI AddDirtyRect(const RECT*) override { return D3D_OK; }
    ImageStore store;
    std::vector<RecordedSurface*> levels;

protected:
    bool isA(REFIID riid) override {
        return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DTexture9});
    }

private:
    DWORD m_lod = 0;
};

class RecordedVolumeTexture : public RecordedObject<IDirect3DVolumeTexture9> {
public:
    RecordedVolumeTexture(Recorder* device, D3DPOOL pool, DWORD usage) : RecordedObject(device, pool, usage) {}
    D3DRESOURCETYPE WINAPI GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    DWORD WINAPI SetLOD(DWORD lod) override {
        DWORD old = m_lod;
        m_lod = lod;
        return old;
    }
    DWORD WINAPI GetLOD() override { return m_lod; }
    DWORD WINAPI GetLevelCount() override { return store.levels(); }
    HRESULT WINAPI SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3D_OK; }
    D3DTEXTUREFILTERTYPE WINAPI GetAutoGenFilterType() override { return D3DTEXF_LINEAR; }
    void WINAPI GenerateMipSubLevels() override {}
    HRESULT WINAPI GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
    // Levels are reached through LockBox only.
    HRESULT WINAPI GetVolumeLevel(UINT, IDirect3DVolume9** volume) override {
        if (volume) *volume = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT WINAPI UnlockBox(UINT level) override;
    HRESULT WINAPI AddDirtyBox(const D3DBOX*) override { return D3D_OK; }
    ImageStore store;

protected:
    bool isA(REFIID riid) override {
        return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DVolumeTexture9});
    }

private:
    DWORD m_lod = 0;
};

// The binding and the pool of a texture of any kind the recorder made.
Bindable* textureBinding(IDirect3DBaseTexture9* texture) {
    if (!texture) return nullptr;
    if (texture->GetType() == D3DRTYPE_VOLUMETEXTURE)
        return static_cast<RecordedVolumeTexture*>(static_cast<IDirect3DVolumeTexture9*>(texture));
    return static_cast<RecordedTexture*>(static_cast<IDirect3DTexture9*>(texture));
}
D3DPOOL texturePool(IDirect3DBaseTexture9* texture) {
    if (texture->GetType() == D3DRTYPE_VOLUMETEXTURE)
        return static_cast<RecordedVolumeTexture*>(static_cast<IDirect3DVolumeTexture9*>(texture))->pool();
    return static_cast<RecordedTexture*>(static_cast<IDirect3DTexture9*>(texture))->pool();
}

class RecordedSurface : public RecordedObject<IDirect3DSurface9> {
public:
    RecordedSurface(Recorder* device, D3DPOOL pool, DWORD usage, RecordedTexture* container, unsigned level,
                    bool holdDevice = true)
        : RecordedObject(device, pool, usage, holdDevice && !container), m_container(container), m_level(level) {
        if (container) m_refs = 0;
    }
    ULONG WINAPI AddRef() override { return m_container ? m_container->AddRef() : RecordedObject::AddRef(); }
    ULONG WINAPI Release() override { return m_container ? m_container->Release() : RecordedObject::Release(); }
    // A texture level binds its texture.
    void addBinding() override {
        if (m_container) {
            m_container->addBinding();
        } else {
            RecordedObject::addBinding();
        }
    }
    void removeBinding() override {
        if (m_container) {
            m_container->removeBinding();
        } else {
            RecordedObject::removeBinding();
        }
    }
    D3DRESOURCETYPE WINAPI GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT WINAPI GetContainer(REFIID riid, void** container) override {
        if (!container) return D3DERR_INVALIDCALL;
        if (m_container) return m_container->QueryInterface(riid, container);
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT WINAPI GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT WINAPI LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT WINAPI UnlockRect() override;
    ImageStore& image() { return m_container ? m_container->store : own; }
    ImageStore own;

protected:
    bool isA(REFIID riid) override { return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DSurface9}); }

private:
    RecordedTexture* m_container;
    unsigned m_level;
};

class RecordedBuffer {
public:
    explicit RecordedBuffer(unsigned size) : bytes(size, 0) {}
    HRESULT lock(Recorder* device, DWORD usage, UINT offset, UINT size, void** data, DWORD flags);
    HRESULT unlock(Recorder* device);
    std::vector<unsigned char> bytes;
    int locks = 0;
};

class RecordedVertexBuffer : public RecordedObject<IDirect3DVertexBuffer9>, public RecordedBuffer {
public:
    RecordedVertexBuffer(Recorder* device, D3DPOOL pool, DWORD usage, unsigned size, DWORD fvf)
        : RecordedObject(device, pool, usage), RecordedBuffer(size), m_fvf(fvf) {}
    D3DRESOURCETYPE WINAPI GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT WINAPI Lock(UINT offset, UINT size, void** data, DWORD flags) override {
        return lock(m_device, m_usage, offset, size, data, flags);
    }
    HRESULT WINAPI Unlock() override { return unlock(m_device); }
    HRESULT WINAPI GetDesc(D3DVERTEXBUFFER_DESC* desc) override {
        if (!desc) return D3DERR_INVALIDCALL;
        *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, m_usage, m_pool, (UINT)bytes.size(), m_fvf};
        return D3D_OK;
    }

protected:
    bool isA(REFIID riid) override { return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DVertexBuffer9}); }

private:
    DWORD m_fvf;
};

class RecordedIndexBuffer : public RecordedObject<IDirect3DIndexBuffer9>, public RecordedBuffer {
public:
    RecordedIndexBuffer(Recorder* device, D3DPOOL pool, DWORD usage, unsigned size, D3DFORMAT format)
        : RecordedObject(device, pool, usage), RecordedBuffer(size), format(format) {}
    D3DRESOURCETYPE WINAPI GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT WINAPI Lock(UINT offset, UINT size, void** data, DWORD flags) override {
        return lock(m_device, m_usage, offset, size, data, flags);
    }
    HRESULT WINAPI Unlock() override { return unlock(m_device); }
    HRESULT WINAPI GetDesc(D3DINDEXBUFFER_DESC* desc) override {
        if (!desc) return D3DERR_INVALIDCALL;
        *desc = {format, D3DRTYPE_INDEXBUFFER, m_usage, m_pool, (UINT)bytes.size()};
        return D3D_OK;
    }
    D3DFORMAT format;

protected:
    bool isA(REFIID riid) override { return oneOf(riid, {&IID_IDirect3DResource9, &IID_IDirect3DIndexBuffer9}); }
};

// Declarations, shaders and queries share one small shape.
template <class I>
class RecordedThing : public BindableObject<I> {
public:
    explicit RecordedThing(Recorder* device);
    ~RecordedThing() override;
    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override;

protected:
    std::unique_lock<std::recursive_mutex> bindingLock() override { return {}; }
    Recorder* m_device;
};

class RecordedDeclaration : public RecordedThing<IDirect3DVertexDeclaration9> {
public:
    RecordedDeclaration(Recorder* device, const Declaration& d) : RecordedThing(device), declaration(d) {}
    HRESULT WINAPI GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override {
        if (!count) return D3DERR_INVALIDCALL;
        UINT n = (UINT)declaration.elements.size() + 1;
        if (elements) {
            for (UINT i = 0; i + 1 < n; ++i) elements[i] = declaration.elements[i];
            elements[n - 1] = D3DDECL_END();
        }
        *count = n;
        return D3D_OK;
    }
    Declaration declaration;

protected:
    bool isA(REFIID riid) override { return riid == IID_IDirect3DVertexDeclaration9; }
};

template <class I>
class RecordedShader : public RecordedThing<I> {
public:
    RecordedShader(Recorder* device, const DWORD* tokens, size_t count, bool vertex)
        : RecordedThing<I>(device), m_tokens(tokens, tokens + count), m_vertex(vertex) {}
    HRESULT WINAPI GetFunction(void* data, UINT* size) override {
        if (!size) return D3DERR_INVALIDCALL;
        UINT bytes = (UINT)(m_tokens.size() * 4);
        if (data) {
            if (*size < bytes) return D3DERR_INVALIDCALL;
            memcpy(data, m_tokens.data(), bytes);
        }
        *size = bytes;
        return D3D_OK;
    }

protected:
    bool isA(REFIID riid) override {
        return riid == (m_vertex ? IID_IDirect3DVertexShader9 : IID_IDirect3DPixelShader9);
    }

private:
    std::vector<DWORD> m_tokens;
    bool m_vertex;
};

class RecordedQuery : public RecordedThing<IDirect3DQuery9> {
public:
    RecordedQuery(Recorder* device, D3DQUERYTYPE type) : RecordedThing(device), m_type(type) {}
    D3DQUERYTYPE WINAPI GetType() override { return m_type; }
    DWORD WINAPI GetDataSize() override { return m_type == D3DQUERYTYPE_OCCLUSION ? sizeof(DWORD) : sizeof(BOOL); }
    HRESULT WINAPI Issue(DWORD flags) override;
    HRESULT WINAPI GetData(void* data, DWORD size, DWORD flags) override;

protected:
    bool isA(REFIID riid) override { return riid == IID_IDirect3DQuery9; }

private:
    D3DQUERYTYPE m_type;
    bool m_issued = false;
};

class Recorder : public ComObject<RecordingDevice> {
public:
    Recorder(IDirect3D9* d3d, const AdapterInfo& adapter, DWORD flags, const D3DPRESENT_PARAMETERS& p)
        : m_d3d(d3d), m_adapter(adapter), m_flags(flags), m_parameters(p) {
        if (m_d3d) m_d3d->AddRef();
        m_backBuffer = new RecordedSurface(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, nullptr, 0, false);
        m_backBuffer->own.init(nullptr, GL_TEXTURE_2D, formatInfo(p.BackBufferFormat), p.BackBufferWidth,
                               p.BackBufferHeight, 1, 1, 1, false, false);
        if (p.EnableAutoDepthStencil) {
            m_autoDepth = new RecordedSurface(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, nullptr, 0, false);
            m_autoDepth->own.init(nullptr, GL_TEXTURE_2D, formatInfo(p.AutoDepthStencilFormat), p.BackBufferWidth,
                                  p.BackBufferHeight, 1, 1, 1, false, false);
        }
        resetState();
    }

    ~Recorder() override {
        resetState();  // what is still bound goes first
        m_backBuffer->Release();
        if (m_autoDepth) m_autoDepth->Release();
        if (m_d3d) m_d3d->Release();
    }

    // ---- recording ----
    void record(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[512];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(line);
    }
    // Records a refused call and answers D3DERR_INVALIDCALL.
    HRESULT refuse(const char* call, const char* why) {
        char line[512];
        snprintf(line, sizeof(line), "%s: %s", call, why);
        std::lock_guard<std::mutex> lock(m_lock);
        m_violations.push_back(line);
        return D3DERR_INVALIDCALL;
    }
    void resourceCreated(D3DPOOL pool) { ++m_live[pool & 3]; }
    void resourceDestroyed(D3DPOOL pool) { --m_live[pool & 3]; }
    void forget(const void* object) {
        for (unsigned i = 0; i < MAX_SAMPLERS; ++i)
            if ((const void*)m_textures[i] == object) {
                m_textures[i] = nullptr;
                m_textureBindings[i] = nullptr;
            }
        for (auto& s : m_streams)
            if (s.buffer == object) s = Stream();
        if (m_indices == object) m_indices = nullptr;
        if (m_declaration == object) m_declaration = nullptr;
        if (m_renderTarget == object) m_renderTarget = m_backBuffer;
        if (m_depthStencil == object) m_depthStencil = nullptr;
    }

    // ---- RecordingDevice ----
    size_t callCount() override {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls.size();
    }
    const char* call(size_t index) override {
        std::lock_guard<std::mutex> lock(m_lock);
        return index < m_calls.size() ? m_calls[index].c_str() : nullptr;
    }
    size_t countCalls(const char* name) override {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0, len = name ? strlen(name) : 0;
        for (const std::string& c : m_calls)
            if (c.compare(0, len, name ? name : "") == 0 && (c.size() == len || c[len] == '(')) ++n;
        return n;
    }
    void clearCalls() override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }
    size_t violationCount() override {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_violations.size();
    }
    const char* violation(size_t index) override {
        std::lock_guard<std::mutex> lock(m_lock);
        return index < m_violations.size() ? m_violations[index].c_str() : nullptr;
    }
    int liveResources(D3DPOOL pool) override { return pool >= 0 && pool <= 3 ? m_live[pool] : 0; }
    void loseDevice() override {
        if (m_lost == 0) m_lost = 1;
    }
    unsigned presentCount() override { return m_presents; }
    void scriptOcclusionResult(HRESULT result, DWORD samples) override {
        m_occlusionScript.push_back({result, samples});
    }
    // The next scripted answer of an occlusion query's GetData; S_OK with 0 samples without one.
    HRESULT nextOcclusionResult(DWORD* samples) {
        *samples = 0;
        if (m_occlusionScript.empty()) return S_OK;
        const ScriptedResult r = m_occlusionScript.front();
        m_occlusionScript.pop_front();
        if (r.result == S_OK) *samples = r.samples;
        return r.result;
    }

    // ---- IDirect3DDevice9 ----
    HRESULT WINAPI TestCooperativeLevel() override {
        record("TestCooperativeLevel()");
        if (m_lost == 1) {
            m_lost = 2;
            return D3DERR_DEVICELOST;
        }
        return m_lost ? D3DERR_DEVICENOTRESET : D3D_OK;
    }
    UINT WINAPI GetAvailableTextureMem() override { return 512u << 20; }
    HRESULT WINAPI EvictManagedResources() override {
        record("EvictManagedResources()");
        return D3D_OK;
    }
    HRESULT WINAPI GetDirect3D(IDirect3D9** d3d) override {
        if (!d3d || !m_d3d) return D3DERR_INVALIDCALL;
        m_d3d->AddRef();
        *d3d = m_d3d;
        return D3D_OK;
    }
    HRESULT WINAPI GetDeviceCaps(D3DCAPS9* caps) override {
        if (!caps) return refuse("GetDeviceCaps", "null caps");
        *caps = m_adapter.caps;
        return D3D_OK;
    }
    HRESULT WINAPI GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override {
        if (swapChain != 0 || !mode) return refuse("GetDisplayMode", "bad swap chain or null mode");
        *mode = {m_parameters.BackBufferWidth, m_parameters.BackBufferHeight, 60, D3DFMT_X8R8G8B8};
        return D3D_OK;
    }
    HRESULT WINAPI GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) override {
        if (!p) return D3DERR_INVALIDCALL;
        *p = {0, D3DDEVTYPE_HAL, m_parameters.hDeviceWindow, m_flags};
        return D3D_OK;
    }
    HRESULT WINAPI CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** swapChain) override {
        if (swapChain) *swapChain = nullptr;
        record("CreateAdditionalSwapChain()");
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI GetSwapChain(UINT, IDirect3DSwapChain9** swapChain) override {
        if (swapChain) *swapChain = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    UINT WINAPI GetNumberOfSwapChains() override { return 1; }
    HRESULT WINAPI Reset(D3DPRESENT_PARAMETERS* p) override {
        record("Reset()");
        if (!p) return refuse("Reset", "null present parameters");
        if (m_lost == 1) return D3DERR_DEVICELOST;  // not yet answered not-reset
        resetState();  // the device lets go of what is bound before it counts what is alive
        if (liveResources(D3DPOOL_DEFAULT) > 0) {
            m_lost = 2;
            return refuse("Reset", "default-pool resources are still alive");
        }
        if (m_backBuffer->refs() > 1 || (m_autoDepth && m_autoDepth->refs() > 1)) {
            m_lost = 2;
            return refuse("Reset", "the back buffer or depth-stencil surface is still referenced");
        }
        if (!p->Windowed && (p->BackBufferWidth == 0 || p->BackBufferHeight == 0))
            return refuse("Reset", "full screen without a back-buffer size");
        m_parameters = *p;
        m_lost = 0;
        resetState();
        return D3D_OK;
    }
    HRESULT WINAPI Present(const RECT*, const RECT*, HWND, const RGNDATA*) override {
        record("Present()");
        if (m_inScene) return refuse("Present", "inside BeginScene / EndScene");
        if (m_lost) return D3DERR_DEVICELOST;
        ++m_presents;
        countPresentedFrame();
        clockPresentTick();
        return D3D_OK;
    }
    HRESULT WINAPI GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                 IDirect3DSurface9** backBuffer) override {
        if (!backBuffer) return refuse("GetBackBuffer", "null result");
        *backBuffer = nullptr;
        if (swapChain || index || type != D3DBACKBUFFER_TYPE_MONO) return refuse("GetBackBuffer", "bad index");
        m_backBuffer->AddRef();
        *backBuffer = m_backBuffer;
        return D3D_OK;
    }
    HRESULT WINAPI GetRasterStatus(UINT, D3DRASTER_STATUS* status) override {
        if (!status) return D3DERR_INVALIDCALL;
        *status = {FALSE, 0};
        return D3D_OK;
    }
    void WINAPI SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override {
        record("SetGammaRamp(%u, %u)", swapChain, flags);
        if (ramp) m_gamma = *ramp;
    }
    void WINAPI GetGammaRamp(UINT, D3DGAMMARAMP* ramp) override {
        if (ramp) *ramp = m_gamma;
    }

    HRESULT WINAPI CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                 IDirect3DTexture9** texture, HANDLE* shared) override {
        record("CreateTexture(%u, %u, %u, 0x%x, %d, %d)", w, h, levels, usage, (int)format, (int)pool);
        if (!texture || shared) return refuse("CreateTexture", "null result or shared handle");
        *texture = nullptr;
        if (!w || !h || w > m_adapter.caps.MaxTextureWidth || h > m_adapter.caps.MaxTextureHeight)
            return refuse("CreateTexture", "size out of range");
        if (pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH) return refuse("CreateTexture", "unknown pool");
        if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
            return refuse("CreateTexture", "render targets and depth textures live in the default pool");
        if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
            return refuse("CreateTexture", "dynamic textures cannot be managed");
        HRESULT hr = checkDeviceFormat(m_adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                       usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL), D3DRTYPE_TEXTURE, format);
        if (FAILED(hr)) return refuse("CreateTexture", "format not offered for that usage");
        unsigned full = 1;
        for (UINT a = w, b = h; a > 1 || b > 1; a >>= 1, b >>= 1) ++full;
        if (levels > full) return refuse("CreateTexture", "more levels than the size has");
        if (levels == 0) levels = full;
        RecordedTexture* t = new RecordedTexture(this, pool, usage);
        t->store.init(nullptr, GL_TEXTURE_2D, formatInfo(format), w, h, 1, levels, 1,
                      !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)), false);
        *texture = t;
        return D3D_OK;
    }
    HRESULT WINAPI CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) override {
        record("CreateVolumeTexture(%u, %u, %u, %u, 0x%x, %d, %d)", w, h, d, levels, usage, (int)format, (int)pool);
        if (!texture || shared) return refuse("CreateVolumeTexture", "null result or shared handle");
        *texture = nullptr;
        const UINT extent = m_adapter.caps.MaxVolumeExtent;
        if (!w || !h || !d || w > extent || h > extent || d > extent)
            return refuse("CreateVolumeTexture", "size out of range");
        if (pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH) return refuse("CreateVolumeTexture", "unknown pool");
        if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))
            return refuse("CreateVolumeTexture", "volume textures are no render targets or depth textures");
        if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
            return refuse("CreateVolumeTexture", "dynamic textures cannot be managed");
        if (FAILED(checkDeviceFormat(m_adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_VOLUMETEXTURE, format)))
            return refuse("CreateVolumeTexture", "format not offered for volume textures");
        unsigned full = 1;
        for (UINT a = w, b = h, c = d; a > 1 || b > 1 || c > 1; a >>= 1, b >>= 1, c >>= 1) ++full;
        if (levels > full) return refuse("CreateVolumeTexture", "more levels than the size has");
        if (levels == 0) levels = full;
        RecordedVolumeTexture* t = new RecordedVolumeTexture(this, pool, usage);
        t->store.init(nullptr, GL_TEXTURE_3D, formatInfo(format), w, h, d, levels, 1, true, false);
        *texture = t;
        return D3D_OK;
    }
    HRESULT WINAPI CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9** texture,
                                     HANDLE*) override {
        record("CreateCubeTexture()");
        if (texture) *texture = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                      IDirect3DVertexBuffer9** buffer, HANDLE* shared) override {
        record("CreateVertexBuffer(%u, 0x%x, 0x%x, %d)", length, usage, fvf, (int)pool);
        if (!buffer || shared) return refuse("CreateVertexBuffer", "null result or shared handle");
        *buffer = nullptr;
        if (!length || pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH)
            return refuse("CreateVertexBuffer", "zero length or unknown pool");
        if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
            return refuse("CreateVertexBuffer", "dynamic buffers cannot be managed");
        *buffer = new RecordedVertexBuffer(this, pool, usage, length, fvf);
        return D3D_OK;
    }
    HRESULT WINAPI CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     IDirect3DIndexBuffer9** buffer, HANDLE* shared) override {
        record("CreateIndexBuffer(%u, 0x%x, %d, %d)", length, usage, (int)format, (int)pool);
        if (!buffer || shared) return refuse("CreateIndexBuffer", "null result or shared handle");
        *buffer = nullptr;
        if (!length || pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH)
            return refuse("CreateIndexBuffer", "zero length or unknown pool");
        if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)
            return refuse("CreateIndexBuffer", "format is not INDEX16 or INDEX32");
        if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
            return refuse("CreateIndexBuffer", "dynamic buffers cannot be managed");
        *buffer = new RecordedIndexBuffer(this, pool, usage, length, format);
        return D3D_OK;
    }
    HRESULT WINAPI CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                      IDirect3DSurface9** surface, HANDLE*) override {
        record("CreateRenderTarget(%u, %u, %d)", w, h, (int)format);
        return standaloneSurface("CreateRenderTarget", w, h, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                                 FF_RENDERTARGET, surface);
    }
    HRESULT WINAPI CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                             IDirect3DSurface9** surface, HANDLE*) override {
        record("CreateDepthStencilSurface(%u, %u, %d)", w, h, (int)format);
        return standaloneSurface("CreateDepthStencilSurface", w, h, format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                                 FF_DEPTH, surface);
    }
    HRESULT WINAPI CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                               IDirect3DSurface9** surface, HANDLE*) override {
        record("CreateOffscreenPlainSurface(%u, %u, %d, %d)", w, h, (int)format, (int)pool);
        if (pool == D3DPOOL_MANAGED) return refuse("CreateOffscreenPlainSurface", "managed pool");
        return standaloneSurface("CreateOffscreenPlainSurface", w, h, format, pool, 0, FF_TEXTURE, surface);
    }
    HRESULT WINAPI UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override {
        record("UpdateSurface()");
        return D3D_OK;
    }
    HRESULT WINAPI UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override {
        record("UpdateTexture()");
        return D3D_OK;
    }
    HRESULT WINAPI GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override {
        record("GetRenderTargetData()");
        return D3D_OK;
    }
    HRESULT WINAPI GetFrontBufferData(UINT, IDirect3DSurface9*) override {
        record("GetFrontBufferData()");
        return D3D_OK;
    }
    HRESULT WINAPI StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*,
                               D3DTEXTUREFILTERTYPE filter) override {
        record("StretchRect(%d)", (int)filter);
        if (m_inScene) return refuse("StretchRect", "inside BeginScene / EndScene");
        return D3D_OK;
    }
    HRESULT WINAPI ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR color) override {
        record("ColorFill(0x%08x)", color);
        return D3D_OK;
    }
    HRESULT WINAPI SetRenderTarget(DWORD index, IDirect3DSurface9* target) override {
        record("SetRenderTarget(%u, %p)", index, (void*)target);
        if (index != 0) return refuse("SetRenderTarget", "only render target 0 exists");
        RecordedSurface* s = surfaceOf(target);
        if (!s || !(s->usage() & D3DUSAGE_RENDERTARGET)) return refuse("SetRenderTarget", "not a render target");
        rebind(m_renderTarget, s);
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        m_state.viewport = {0, 0, d.Width, d.Height, 0, 1};
        m_state.scissor = {0, 0, (LONG)d.Width, (LONG)d.Height};
        return D3D_OK;
    }
    HRESULT WINAPI GetRenderTarget(DWORD index, IDirect3DSurface9** target) override {
        if (!target || index != 0) return D3DERR_INVALIDCALL;
        m_renderTarget->AddRef();
        *target = m_renderTarget;
        return D3D_OK;
    }
    HRESULT WINAPI SetDepthStencilSurface(IDirect3DSurface9* surface) override {
        record("SetDepthStencilSurface(%p)", (void*)surface);
        RecordedSurface* s = surface ? surfaceOf(surface) : nullptr;
        if (surface && (!s || !(s->usage() & D3DUSAGE_DEPTHSTENCIL)))
            return refuse("SetDepthStencilSurface", "not a depth-stencil surface");
        rebind(m_depthStencil, s);
        return D3D_OK;
    }
    HRESULT WINAPI GetDepthStencilSurface(IDirect3DSurface9** surface) override {
        if (!surface) return D3DERR_INVALIDCALL;
        *surface = m_depthStencil;
        if (!m_depthStencil) return D3DERR_NOTFOUND;
        m_depthStencil->AddRef();
        return D3D_OK;
    }
    HRESULT WINAPI BeginScene() override {
        record("BeginScene()");
        if (m_inScene) return refuse("BeginScene", "already in a scene");
        m_inScene = true;
        return D3D_OK;
    }
    HRESULT WINAPI EndScene() override {
        record("EndScene()");
        if (!m_inScene) return refuse("EndScene", "not in a scene");
        m_inScene = false;
        return D3D_OK;
    }
    HRESULT WINAPI Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                         DWORD stencil) override {
        record("Clear(%u, 0x%x, 0x%08x, %g, %u)", count, flags, color, z, stencil);
        if (count && !rects) return refuse("Clear", "rectangle count without rectangles");
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_depthStencil)
            return refuse("Clear", "depth or stencil without a depth-stencil surface");
        if (z < 0.0f || z > 1.0f) return refuse("Clear", "depth outside 0..1");
        return D3D_OK;
    }
    HRESULT WINAPI SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
        record("SetTransform(%d)", (int)state);
        D3DMATRIX* m = m_state.transform(state);
        if (!m || !matrix) return refuse("SetTransform", "unknown transform or null matrix");
        *m = *matrix;
        return D3D_OK;
    }
    HRESULT WINAPI GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override {
        D3DMATRIX* m = m_state.transform(state);
        if (!m || !matrix) return D3DERR_INVALIDCALL;
        *matrix = *m;
        return D3D_OK;
    }
    HRESULT WINAPI MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
        record("MultiplyTransform(%d)", (int)state);
        D3DMATRIX* m = m_state.transform(state);
        if (!m || !matrix) return refuse("MultiplyTransform", "unknown transform or null matrix");
        *m = multiply(*matrix, *m);
        return D3D_OK;
    }
    HRESULT WINAPI SetViewport(const D3DVIEWPORT9* v) override {
        if (!v) return refuse("SetViewport", "null viewport");
        record("SetViewport(%u, %u, %u, %u, %g, %g)", v->X, v->Y, v->Width, v->Height, v->MinZ, v->MaxZ);
        D3DSURFACE_DESC d;
        m_renderTarget->GetDesc(&d);
        if (!v->Width || !v->Height || v->X + v->Width > d.Width || v->Y + v->Height > d.Height)
            return refuse("SetViewport", "viewport outside the render target");
        m_state.viewport = *v;
        return D3D_OK;
    }
    HRESULT WINAPI GetViewport(D3DVIEWPORT9* v) override {
        if (!v) return D3DERR_INVALIDCALL;
        *v = m_state.viewport;
        return D3D_OK;
    }
    HRESULT WINAPI SetMaterial(const D3DMATERIAL9* m) override {
        record("SetMaterial()");
        if (!m) return refuse("SetMaterial", "null material");
        m_state.material = *m;
        return D3D_OK;
    }
    HRESULT WINAPI GetMaterial(D3DMATERIAL9* m) override {
        if (!m) return D3DERR_INVALIDCALL;
        *m = m_state.material;
        return D3D_OK;
    }
    HRESULT WINAPI SetLight(DWORD index, const D3DLIGHT9* light) override {
        record("SetLight(%u)", index);
        if (!light || !m_state.setLight(index, *light)) return refuse("SetLight", "invalid light or index");
        return D3D_OK;
    }
    HRESULT WINAPI GetLight(DWORD index, D3DLIGHT9* light) override {
        return m_state.getLight(index, light) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI LightEnable(DWORD index, BOOL enable) override {
        record("LightEnable(%u, %d)", index, enable);
        if (!m_state.enableLight(index, enable))
            return refuse("LightEnable", "index out of range or more than 8 lights enabled");
        return D3D_OK;
    }
    HRESULT WINAPI GetLightEnable(DWORD index, BOOL* enable) override {
        return m_state.lightEnabledState(index, enable) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI SetClipPlane(DWORD index, const float* plane) override {
        record("SetClipPlane(%u)", index);
        if (index >= MAX_CLIP_PLANES || !plane) return refuse("SetClipPlane", "index out of range or null plane");
        memcpy(m_state.clipPlanes[index], plane, 16);
        return D3D_OK;
    }
    HRESULT WINAPI GetClipPlane(DWORD index, float* plane) override {
        if (index >= MAX_CLIP_PLANES || !plane) return D3DERR_INVALIDCALL;
        memcpy(plane, m_state.clipPlanes[index], 16);
        return D3D_OK;
    }
    HRESULT WINAPI SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        record("SetRenderState(%d, %u)", (int)state, value);
        if (!DeviceState::validRenderState(state)) return refuse("SetRenderState", "unknown render state");
        m_state.renderStates[state] = value;
        return D3D_OK;
    }
    HRESULT WINAPI GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
        if (!value || !DeviceState::validRenderState(state)) return D3DERR_INVALIDCALL;
        *value = m_state.renderStates[state];
        return D3D_OK;
    }
    HRESULT WINAPI ValidateDevice(DWORD* passes) override {
        if (!passes) return D3DERR_INVALIDCALL;
        *passes = 1;
        return D3D_OK;
    }
    HRESULT WINAPI GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override {
        if (!texture || stage >= MAX_SAMPLERS) return D3DERR_INVALIDCALL;
        *texture = m_textures[stage];
        if (m_textures[stage]) m_textures[stage]->AddRef();
        return D3D_OK;
    }
    HRESULT WINAPI SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
        record("SetTexture(%u, %p)", stage, (void*)texture);
        if (stage >= MAX_SAMPLERS) return refuse("SetTexture", "stage out of range");
        if (texture) {
            IDirect3DDevice9* owner = nullptr;
            texture->GetDevice(&owner);
            if (owner) owner->Release();
            if (owner != this) return refuse("SetTexture", "texture of another device");
            const D3DPOOL pool = texturePool(texture);
            if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH)
                return refuse("SetTexture", "system-memory and scratch textures cannot be set");
        }
        m_textures[stage] = texture;
        rebind(m_textureBindings[stage], textureBinding(texture));
        return D3D_OK;
    }
    HRESULT WINAPI GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
        if (!value || stage >= MAX_STAGES || type <= 0 || type >= D3DTSS_MAX_VALUE) return D3DERR_INVALIDCALL;
        *value = m_state.stageStates[stage][type];
        return D3D_OK;
    }
    HRESULT WINAPI SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
        record("SetTextureStageState(%u, %d, %u)", stage, (int)type, value);
        if (stage >= MAX_STAGES || type <= 0 || type >= D3DTSS_MAX_VALUE)
            return refuse("SetTextureStageState", "stage or state out of range");
        m_state.stageStates[stage][type] = value;
        return D3D_OK;
    }
    HRESULT WINAPI GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {
        int i = DeviceState::samplerIndex(sampler);
        if (!value || i < 0 || type <= 0 || type >= D3DSAMP_MAX_VALUE) return D3DERR_INVALIDCALL;
        *value = m_state.samplerStates[i][type];
        return D3D_OK;
    }
    HRESULT WINAPI SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
        record("SetSamplerState(%u, %d, %u)", sampler, (int)type, value);
        int i = DeviceState::samplerIndex(sampler);
        if (i < 0 || type <= 0 || type >= D3DSAMP_MAX_VALUE)
            return refuse("SetSamplerState", "sampler or state out of range");
        m_state.samplerStates[i][type] = value;
        return D3D_OK;
    }
    HRESULT WINAPI SetScissorRect(const RECT* r) override {
        if (!r) return refuse("SetScissorRect", "null rectangle");
        record("SetScissorRect(%d, %d, %d, %d)", r->left, r->top, r->right, r->bottom);
        m_state.scissor = *r;
        return D3D_OK;
    }
    HRESULT WINAPI GetScissorRect(RECT* r) override {
        if (!r) return D3DERR_INVALIDCALL;
        *r = m_state.scissor;
        return D3D_OK;
    }
    HRESULT WINAPI SetSoftwareVertexProcessing(BOOL software) override {
        record("SetSoftwareVertexProcessing(%d)", software);
        m_state.softwareVertexProcessing = software;
        return D3D_OK;
    }
    BOOL WINAPI GetSoftwareVertexProcessing() override { return m_state.softwareVertexProcessing; }

    HRESULT WINAPI DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
        record("DrawPrimitive(%d, %u, %u)", (int)type, start, count);
        const PrimitiveInfo* p = primitiveInfo(type);
        if (!p || !count) return refuse("DrawPrimitive", "unknown primitive type or no primitives");
        if (!m_inScene) return refuse("DrawPrimitive", "outside BeginScene / EndScene");
        return checkStreams("DrawPrimitive", (uint64_t)start, p->vertexCount(count));
    }
    HRESULT WINAPI DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices,
                                        UINT startIndex, UINT count) override {
        record("DrawIndexedPrimitive(%d, %d, %u, %u, %u, %u)", (int)type, base, minIndex, numVertices, startIndex,
               count);
        const PrimitiveInfo* p = primitiveInfo(type);
        if (!p || !count || !numVertices) return refuse("DrawIndexedPrimitive", "bad type or counts");
        if (!m_inScene) return refuse("DrawIndexedPrimitive", "outside BeginScene / EndScene");
        if (!m_indices) return refuse("DrawIndexedPrimitive", "no index buffer set");
        unsigned size = m_indices->format == D3DFMT_INDEX32 ? 4 : 2;
        if (((uint64_t)startIndex + p->vertexCount(count)) * size > m_indices->bytes.size())
            return refuse("DrawIndexedPrimitive", "indices beyond the end of the index buffer");
        int64_t first = (int64_t)base + minIndex;
        if (first < 0) return refuse("DrawIndexedPrimitive", "negative first vertex");
        // Every index read must address a vertex inside the announced range.
        for (unsigned i = 0; i < p->vertexCount(count); ++i) {
            const unsigned char* at = &m_indices->bytes[(startIndex + i) * size];
            uint32_t index = size == 4 ? *(const uint32_t*)at : *(const uint16_t*)at;
            if (index < minIndex || index >= minIndex + numVertices)
                return refuse("DrawIndexedPrimitive", "an index outside minIndex .. minIndex + numVertices");
        }
        return checkStreams("DrawIndexedPrimitive", (uint64_t)first, numVertices);
    }
    HRESULT WINAPI DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override {
        record("DrawPrimitiveUP(%d, %u, %u)", (int)type, count, stride);
        const PrimitiveInfo* p = primitiveInfo(type);
        if (!p || !count || !data || !stride) return refuse("DrawPrimitiveUP", "bad arguments");
        if (!m_inScene) return refuse("DrawPrimitiveUP", "outside BeginScene / EndScene");
        rebind(m_streams[0].buffer, (RecordedVertexBuffer*)nullptr);
        m_streams[0] = Stream();
        rebind(m_indices, (RecordedIndexBuffer*)nullptr);
        return D3D_OK;
    }
    HRESULT WINAPI DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                          const void* indices, D3DFORMAT format, const void* data,
                                          UINT stride) override {
        record("DrawIndexedPrimitiveUP(%d, %u, %u, %u, %d, %u)", (int)type, minIndex, numVertices, count, (int)format,
               stride);
        const PrimitiveInfo* p = primitiveInfo(type);
        if (!p || !count || !data || !indices || !stride || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
            return refuse("DrawIndexedPrimitiveUP", "bad arguments");
        if (!m_inScene) return refuse("DrawIndexedPrimitiveUP", "outside BeginScene / EndScene");
        rebind(m_streams[0].buffer, (RecordedVertexBuffer*)nullptr);
        m_streams[0] = Stream();
        rebind(m_indices, (RecordedIndexBuffer*)nullptr);
        return D3D_OK;
    }
    HRESULT WINAPI CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                           IDirect3DVertexDeclaration9** declaration) override {
        record("CreateVertexDeclaration()");
        if (!declaration) return refuse("CreateVertexDeclaration", "null result");
        *declaration = nullptr;
        Declaration d;
        if (!parseDeclaration(elements, &d)) return refuse("CreateVertexDeclaration", "malformed element list");
        *declaration = new RecordedDeclaration(this, d);
        return D3D_OK;
    }
    HRESULT WINAPI SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
        record("SetVertexDeclaration(%p)", (void*)declaration);
        if (!mine(declaration)) return refuse("SetVertexDeclaration", "declaration of another device");
        rebind(m_declaration, static_cast<RecordedDeclaration*>(declaration));
        m_state.fvf = 0;
        return D3D_OK;
    }
    HRESULT WINAPI GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override {
        if (!declaration) return D3DERR_INVALIDCALL;
        *declaration = m_declaration;
        if (m_declaration) m_declaration->AddRef();
        return D3D_OK;
    }
    HRESULT WINAPI SetFVF(DWORD fvf) override {
        record("SetFVF(0x%x)", fvf);
        Declaration d;
        if (fvf && !declarationFromFvf(fvf, &d)) return refuse("SetFVF", "invalid FVF code");
        m_state.fvf = fvf;
        m_fvfDeclaration = d;
        rebind(m_declaration, (RecordedDeclaration*)nullptr);
        return D3D_OK;
    }
    HRESULT WINAPI GetFVF(DWORD* fvf) override {
        if (!fvf) return D3DERR_INVALIDCALL;
        *fvf = m_state.fvf;
        return D3D_OK;
    }
    HRESULT WINAPI CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override {
        record("CreateVertexShader()");
        return createShader("CreateVertexShader", function, true, (void**)shader);
    }
    HRESULT WINAPI SetVertexShader(IDirect3DVertexShader9* shader) override {
        record("SetVertexShader(%p)", (void*)shader);
        if (!mine(shader)) return refuse("SetVertexShader", "shader of another device");
        rebind(m_vertexShader, static_cast<RecordedShader<IDirect3DVertexShader9>*>(shader));
        return D3D_OK;
    }
    HRESULT WINAPI GetVertexShader(IDirect3DVertexShader9** shader) override {
        if (!shader) return D3DERR_INVALIDCALL;
        *shader = m_vertexShader;
        if (m_vertexShader) m_vertexShader->AddRef();
        return D3D_OK;
    }
    HRESULT WINAPI SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
        record("SetVertexShaderConstantF(%u, %u)", start, count);
        return m_state.setConstants(true, start, data, count) ? D3D_OK
                                                           : refuse("SetVertexShaderConstantF", "registers out of range");
    }
    HRESULT WINAPI GetVertexShaderConstantF(UINT start, float* data, UINT count) override {
        return m_state.getConstants(true, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI SetVertexShaderConstantI(UINT start, const int* data, UINT count) override {
        record("SetVertexShaderConstantI(%u, %u)", start, count);
        return m_state.setConstants(true, start, data, count) ? D3D_OK
                                                           : refuse("SetVertexShaderConstantI", "registers out of range");
    }
    HRESULT WINAPI GetVertexShaderConstantI(UINT start, int* data, UINT count) override {
        return m_state.getConstants(true, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override {
        record("SetVertexShaderConstantB(%u, %u)", start, count);
        return m_state.setConstants(true, start, data, count, true)
                   ? D3D_OK
                   : refuse("SetVertexShaderConstantB", "registers out of range");
    }
    HRESULT WINAPI GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override {
        return m_state.getConstants(true, start, data, count, true) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
        record("SetStreamSource(%u, %p, %u, %u)", stream, (void*)buffer, offset, stride);
        if (stream >= MAX_STREAMS) return refuse("SetStreamSource", "stream out of range");
        if (!mine(buffer)) return refuse("SetStreamSource", "buffer of another device");
        rebind(m_streams[stream].buffer, static_cast<RecordedVertexBuffer*>(buffer));
        m_streams[stream].offset = offset;
        m_streams[stream].stride = stride;
        return D3D_OK;
    }
    HRESULT WINAPI GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override {
        if (stream >= MAX_STREAMS || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
        *buffer = m_streams[stream].buffer;
        if (*buffer) (*buffer)->AddRef();
        *offset = m_streams[stream].offset;
        *stride = m_streams[stream].stride;
        return D3D_OK;
    }
    HRESULT WINAPI SetStreamSourceFreq(UINT stream, UINT setting) override {
        record("SetStreamSourceFreq(%u, %u)", stream, setting);
        return D3D_OK;
    }
    HRESULT WINAPI GetStreamSourceFreq(UINT, UINT* setting) override {
        if (!setting) return D3DERR_INVALIDCALL;
        *setting = 1;
        return D3D_OK;
    }
    HRESULT WINAPI SetIndices(IDirect3DIndexBuffer9* indices) override {
        record("SetIndices(%p)", (void*)indices);
        if (!mine(indices)) return refuse("SetIndices", "buffer of another device");
        rebind(m_indices, static_cast<RecordedIndexBuffer*>(indices));
        return D3D_OK;
    }
    HRESULT WINAPI GetIndices(IDirect3DIndexBuffer9** indices) override {
        if (!indices) return D3DERR_INVALIDCALL;
        *indices = m_indices;
        if (m_indices) m_indices->AddRef();
        return D3D_OK;
    }
    HRESULT WINAPI CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override {
        record("CreatePixelShader()");
        return createShader("CreatePixelShader", function, false, (void**)shader);
    }
    HRESULT WINAPI SetPixelShader(IDirect3DPixelShader9* shader) override {
        record("SetPixelShader(%p)", (void*)shader);
        if (!mine(shader)) return refuse("SetPixelShader", "shader of another device");
        rebind(m_pixelShader, static_cast<RecordedShader<IDirect3DPixelShader9>*>(shader));
        return D3D_OK;
    }
    HRESULT WINAPI GetPixelShader(IDirect3DPixelShader9** shader) override {
        if (!shader) return D3DERR_INVALIDCALL;
        *shader = m_pixelShader;
        if (m_pixelShader) m_pixelShader->AddRef();
        return D3D_OK;
    }
    HRESULT WINAPI SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
        record("SetPixelShaderConstantF(%u, %u)", start, count);
        return m_state.setConstants(false, start, data, count) ? D3D_OK
                                                           : refuse("SetPixelShaderConstantF", "registers out of range");
    }
    HRESULT WINAPI GetPixelShaderConstantF(UINT start, float* data, UINT count) override {
        return m_state.getConstants(false, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI SetPixelShaderConstantI(UINT start, const int* data, UINT count) override {
        record("SetPixelShaderConstantI(%u, %u)", start, count);
        return m_state.setConstants(false, start, data, count) ? D3D_OK
                                                           : refuse("SetPixelShaderConstantI", "registers out of range");
    }
    HRESULT WINAPI GetPixelShaderConstantI(UINT start, int* data, UINT count) override {
        return m_state.getConstants(false, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override {
        record("SetPixelShaderConstantB(%u, %u)", start, count);
        return m_state.setConstants(false, start, data, count, true)
                   ? D3D_OK
                   : refuse("SetPixelShaderConstantB", "registers out of range");
    }
    HRESULT WINAPI GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override {
        return m_state.getConstants(false, start, data, count, true) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override {
        record("CreateQuery(%d)", (int)type);
        if (type != D3DQUERYTYPE_OCCLUSION && type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
        if (query) *query = new RecordedQuery(this, type);
        return D3D_OK;
    }

protected:
    bool isA(REFIID riid) override { return riid == IID_IDirect3DDevice9 || riid == IID_TrvRecordingDevice; }

private:
    struct Stream {
        RecordedVertexBuffer* buffer = nullptr;
        UINT offset = 0;
        UINT stride = 0;
    };

    void resetState() {
        m_state.reset(m_autoDepth != nullptr, m_parameters.BackBufferWidth, m_parameters.BackBufferHeight);
        // The device's bindings are let go (objects only they kept are destroyed here).
        for (unsigned i = 0; i < MAX_SAMPLERS; ++i) {
            m_textures[i] = nullptr;
            rebind(m_textureBindings[i], (Bindable*)nullptr);
        }
        for (auto& s : m_streams) {
            rebind(s.buffer, (RecordedVertexBuffer*)nullptr);
            s = Stream();
        }
        rebind(m_indices, (RecordedIndexBuffer*)nullptr);
        rebind(m_declaration, (RecordedDeclaration*)nullptr);
        rebind(m_vertexShader, (RecordedShader<IDirect3DVertexShader9>*)nullptr);
        rebind(m_pixelShader, (RecordedShader<IDirect3DPixelShader9>*)nullptr);
        rebind(m_renderTarget, m_backBuffer);
        rebind(m_depthStencil, m_autoDepth);
        m_inScene = false;
    }

    // Whether an object handed in (or null) was made by this device.
    template <class T>
    bool mine(T* object) {
        if (!object) return true;
        IDirect3DDevice9* owner = nullptr;
        object->GetDevice(&owner);
        if (owner) owner->Release();
        return owner == this;
    }

    RecordedSurface* surfaceOf(IDirect3DSurface9* surface) {
        if (!surface) return nullptr;
        IDirect3DDevice9* owner = nullptr;
        surface->GetDevice(&owner);
        if (owner) owner->Release();
        return owner == this ? static_cast<RecordedSurface*>(surface) : nullptr;
    }

    HRESULT standaloneSurface(const char* call, UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, DWORD usage,
                              unsigned needed, IDirect3DSurface9** surface) {
        if (!surface) return refuse(call, "null result");
        *surface = nullptr;
        if (!w || !h || w > 16384 || h > 16384) return refuse(call, "size out of range");
        if (pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH) return refuse(call, "unknown pool");
        if (!(formatFlags(m_adapter, format) & needed)) return refuse(call, "format not offered for that use");
        RecordedSurface* s = new RecordedSurface(this, pool, usage, nullptr, 0);
        s->own.init(nullptr, GL_TEXTURE_2D, formatInfo(format), w, h, 1, 1, 1, usage == 0, false);
        *surface = s;
        return D3D_OK;
    }

    HRESULT createShader(const char* call, const DWORD* function, bool vertex, void** shader) {
        if (!shader) return refuse(call, "null result");
        *shader = nullptr;
        size_t n = shaderTokenCount(function, vertex);
        if (!n) return refuse(call, "malformed token stream (version token, end token)");
        if (vertex) {
            *shader = static_cast<IDirect3DVertexShader9*>(
                new RecordedShader<IDirect3DVertexShader9>(this, function, n, true));
        } else {
            *shader = static_cast<IDirect3DPixelShader9*>(
                new RecordedShader<IDirect3DPixelShader9>(this, function, n, false));
        }
        return D3D_OK;
    }

    HRESULT checkStreams(const char* call, uint64_t first, uint64_t count) {
        const Declaration* d = m_declaration ? &m_declaration->declaration : (m_state.fvf ? &m_fvfDeclaration : nullptr);
        if (!d) return refuse(call, "no vertex declaration or FVF set");
        for (unsigned i = 0; i < MAX_STREAMS; ++i) {
            if (!((d->streamMask >> i) & 1)) continue;
            const Stream& s = m_streams[i];
            if (!s.buffer) return refuse(call, "a stream the declaration reads has no buffer");
            if (s.offset + (first + count) * s.stride > s.buffer->bytes.size())
                return refuse(call, "vertices beyond the end of a vertex buffer");
        }
        return D3D_OK;
    }

    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_violations;
    IDirect3D9* m_d3d;
    const AdapterInfo& m_adapter;
    DWORD m_flags;
    D3DPRESENT_PARAMETERS m_parameters;
    DeviceState m_state;
    RecordedSurface* m_backBuffer = nullptr;
    RecordedSurface* m_autoDepth = nullptr;
    RecordedSurface* m_renderTarget = nullptr;
    RecordedSurface* m_depthStencil = nullptr;
    IDirect3DBaseTexture9* m_textures[MAX_SAMPLERS] = {};
    Bindable* m_textureBindings[MAX_SAMPLERS] = {};
    Stream m_streams[MAX_STREAMS];
    RecordedIndexBuffer* m_indices = nullptr;
    RecordedDeclaration* m_declaration = nullptr;
    Declaration m_fvfDeclaration;
    RecordedShader<IDirect3DVertexShader9>* m_vertexShader = nullptr;
    RecordedShader<IDirect3DPixelShader9>* m_pixelShader = nullptr;
    int m_live[4] = {};
    int m_lost = 0;  // 0 fine, 1 lost (report once), 2 not reset
    unsigned m_presents = 0;
    struct ScriptedResult {
        HRESULT result;
        DWORD samples;
    };
    std::deque<ScriptedResult> m_occlusionScript;
    bool m_inScene = false;
    D3DGAMMARAMP m_gamma{};
};

// ---- resources ----------------------------------------------------------------------------

RecordedResource::RecordedResource(Recorder* device, D3DPOOL pool, DWORD usage, bool holdDevice)
    : m_device(device), m_pool(pool), m_usage(usage), m_holdsDevice(holdDevice) {
    // Texture levels and the implicit surfaces are not resources of their own for Reset.
    if (m_holdsDevice) m_device->resourceCreated(pool);
}

RecordedResource::~RecordedResource() {
    m_device->forget(this);
    if (m_holdsDevice) m_device->resourceDestroyed(m_pool);
}

template <class I>
RecordedObject<I>::RecordedObject(Recorder* device, D3DPOOL pool, DWORD usage, bool holdDevice)
    : BindableObject<I>(holdDevice ? device : nullptr), RecordedResource(device, pool, usage, holdDevice) {}

template <class I>
HRESULT WINAPI RecordedObject<I>::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

RecordedTexture::~RecordedTexture() {
    for (RecordedSurface* s : levels) delete s;
}

HRESULT WINAPI RecordedTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= store.levels()) return D3DERR_INVALIDCALL;
    SubImage& s = store.sub(0, level);
    *desc = {store.format()->format, D3DRTYPE_SURFACE, m_usage, m_pool, D3DMULTISAMPLE_NONE, 0, s.width, s.height};
    return D3D_OK;
}

HRESULT WINAPI RecordedTexture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    if (!surface || level >= store.levels()) return D3DERR_INVALIDCALL;
    if (levels.empty()) levels.assign(store.levels(), nullptr);
    if (!levels[level]) levels[level] = new RecordedSurface(m_device, m_pool, m_usage, this, level);
    levels[level]->AddRef();
    *surface = levels[level];
    return D3D_OK;
}

HRESULT WINAPI RecordedTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    m_device->record("LockRect(%u, 0x%x)", level, flags);
    if (m_usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))
        return m_device->refuse("LockRect", "render targets and depth textures cannot be locked");
    if (m_pool == D3DPOOL_DEFAULT && !(m_usage & D3DUSAGE_DYNAMIC))
        return m_device->refuse("LockRect", "a default-pool texture without D3DUSAGE_DYNAMIC");
    HRESULT hr = store.lock(0, level, locked, rect, flags);
    return FAILED(hr) ? m_device->refuse("LockRect", "level, rectangle or second lock") : hr;
}

HRESULT WINAPI RecordedTexture::UnlockRect(UINT level) {
    m_device->record("UnlockRect(%u)", level);
    HRESULT hr = store.unlock(0, level);
    return FAILED(hr) ? m_device->refuse("UnlockRect", "level not locked") : hr;
}

HRESULT WINAPI RecordedVolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
    if (!desc || level >= store.levels()) return D3DERR_INVALIDCALL;
    SubImage& s = store.sub(0, level);
    *desc = {store.format()->format, D3DRTYPE_VOLUME, m_usage, m_pool, s.width, s.height, s.depth};
    return D3D_OK;
}

HRESULT WINAPI RecordedVolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    m_device->record("LockBox(%u, 0x%x)", level, flags);
    if (m_pool == D3DPOOL_DEFAULT && !(m_usage & D3DUSAGE_DYNAMIC))
        return m_device->refuse("LockBox", "a default-pool texture without D3DUSAGE_DYNAMIC");
    HRESULT hr = store.lockBox(level, locked, box, flags);
    return FAILED(hr) ? m_device->refuse("LockBox", "level, box or second lock") : hr;
}

HRESULT WINAPI RecordedVolumeTexture::UnlockBox(UINT level) {
    m_device->record("UnlockBox(%u)", level);
    HRESULT hr = store.unlock(0, level);
    return FAILED(hr) ? m_device->refuse("UnlockBox", "level not locked") : hr;
}

HRESULT WINAPI RecordedSurface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    SubImage& s = image().sub(0, m_level);
    *desc = {image().format()->format, D3DRTYPE_SURFACE, m_usage, m_pool, D3DMULTISAMPLE_NONE, 0, s.width, s.height};
    return D3D_OK;
}

HRESULT WINAPI RecordedSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (m_container) return m_container->LockRect(m_level, locked, rect, flags);
    m_device->record("LockRect(surface, 0x%x)", flags);
    HRESULT hr = own.lock(0, 0, locked, rect, flags);
    return FAILED(hr) ? m_device->refuse("LockRect", "surface cannot be locked, or bad rectangle") : hr;
}

HRESULT WINAPI RecordedSurface::UnlockRect() {
    if (m_container) return m_container->UnlockRect(m_level);
    HRESULT hr = own.unlock(0, 0);
    return FAILED(hr) ? m_device->refuse("UnlockRect", "surface not locked") : hr;
}

HRESULT RecordedBuffer::lock(Recorder* device, DWORD usage, UINT offset, UINT size, void** data, DWORD flags) {
    device->record("Lock(%u, %u, 0x%x)", offset, size, flags);
    if (!data) return device->refuse("Lock", "null result");
    *data = nullptr;
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC))
        return device->refuse("Lock", "DISCARD or NOOVERWRITE on a buffer without D3DUSAGE_DYNAMIC");
    if (offset > bytes.size() || (size && size > bytes.size() - offset))
        return device->refuse("Lock", "range beyond the end of the buffer");
    ++locks;
    *data = bytes.data() + offset;
    return D3D_OK;
}

HRESULT RecordedBuffer::unlock(Recorder* device) {
    device->record("Unlock()");
    if (locks <= 0) return device->refuse("Unlock", "buffer not locked");
    --locks;
    return D3D_OK;
}

template <class I>
RecordedThing<I>::RecordedThing(Recorder* device) : BindableObject<I>(device), m_device(device) {}

template <class I>
RecordedThing<I>::~RecordedThing() {
    m_device->forget(this);
}

template <class I>
HRESULT WINAPI RecordedThing<I>::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT WINAPI RecordedQuery::Issue(DWORD flags) {
    m_device->record("Issue(%u)", flags);
    if (m_type == D3DQUERYTYPE_EVENT && flags != D3DISSUE_END) return m_device->refuse("Issue", "events only end");
    if (flags != D3DISSUE_BEGIN && flags != D3DISSUE_END) return m_device->refuse("Issue", "unknown flags");
    if (flags == D3DISSUE_END) m_issued = true;
    return D3D_OK;
}

HRESULT WINAPI RecordedQuery::GetData(void* data, DWORD size, DWORD) {
    if (!m_issued) return m_device->refuse("GetData", "query never issued");
    if (data && size != GetDataSize()) return m_device->refuse("GetData", "wrong data size");
    if (m_type == D3DQUERYTYPE_EVENT) {
        if (data) *(BOOL*)data = TRUE;
        return S_OK;
    }
    // Nothing is drawn: the samples are what the test scripted, else 0.
    DWORD samples = 0;
    const HRESULT hr = m_device->nextOcclusionResult(&samples);
    if (data && hr == S_OK) *(DWORD*)data = samples;
    return hr;
}

D3DPRESENT_PARAMETERS defaultParameters() {
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = 640;
    p.BackBufferHeight = 480;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    return p;
}

}  // namespace

HRESULT createRecordingDeviceFor(IDirect3D9* d3d, const AdapterInfo& adapter, D3DDEVTYPE, HWND focus, DWORD flags,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
    D3DPRESENT_PARAMETERS p = *parameters;
    if (p.Windowed && (!p.BackBufferWidth || !p.BackBufferHeight)) {
        RECT r = {0, 0, 640, 480};
        HWND window = p.hDeviceWindow ? p.hDeviceWindow : focus;
        if (window) GetClientRect(window, &r);
        if (!p.BackBufferWidth) p.BackBufferWidth = r.right > 0 ? (UINT)r.right : 640;
        if (!p.BackBufferHeight) p.BackBufferHeight = r.bottom > 0 ? (UINT)r.bottom : 480;
    }
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (!formatInfo(p.BackBufferFormat) || !formatInfo(p.BackBufferFormat)->internalFormat ||
        (p.EnableAutoDepthStencil && !(formatFlags(adapter, p.AutoDepthStencilFormat) & FF_DEPTH)))
        return D3DERR_INVALIDCALL;
    *parameters = p;
    *device = new Recorder(d3d, adapter, flags, p);
    return D3D_OK;
}

}  // namespace d3d

RecordingDevice* createRecordingDevice(const D3DPRESENT_PARAMETERS* parameters) {
    D3DPRESENT_PARAMETERS p = parameters ? *parameters : d3d::defaultParameters();
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d::createRecordingDeviceFor(nullptr, d3d::assumedAdapter(), D3DDEVTYPE_HAL, nullptr,
                                             D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device)))
        return nullptr;
    return static_cast<RecordingDevice*>(device);
}

void loseDevice(IDirect3DDevice9* device) {
    if (!device) return;
    if (d3d::Device* gl = d3d::Device::fromInterface(device)) {
        gl->injectLoss();
        return;
    }
    void* object = nullptr;
    if (SUCCEEDED(device->QueryInterface(d3d::IID_TrvRecordingDevice, &object)) && object) {
        device->Release();
        static_cast<RecordingDevice*>(static_cast<IDirect3DDevice9*>(object))->loseDevice();
    }
}

}  // namespace trv
