// <d3d9.h>: Direct3D 9, implemented over OpenGL 4.5 (compatibility profile) on an SDL2 context.
//
// Ownership: every interface pointer handed out (Create*, Get* of a resource or surface)
// carries one reference; the caller releases it. Release returns the count left. What the
// device binds (textures, stream sources, index buffer, render target, depth-stencil surface,
// vertex declaration, shaders) holds one more reference, the device's, until it is unbound,
// replaced, reset or the device is destroyed; a texture level bound as render target holds
// its texture. A resource the program holds keeps its device alive (one that only the device
// holds does not); the device frees its GL objects when its own count reaches 0.
//
// Threading: a device is used from the thread that created it (the GL context is current
// there); D3DCREATE_MULTITHREADED serialises every call of the device and its resources
// (getters and resource destruction included) under one lock, so other threads may lock
// resources and call the device. A resource destroyed on another thread leaves its GL objects
// to the device's thread, which deletes them at its next BeginScene, Present or Reset.
//
// Errors: every entry point validates its arguments in every build and answers D3D_OK or one
// of the D3DERR_* codes below; nothing asserts on bad input. In debug builds each GL call is
// followed by a glGetError check that reports the call and the error's name.
//
// Conventions kept from the platform: depth runs 0..1, the origin is the top-left pixel, pixel
// centres are at integer coordinates (so pre-transformed vertices land as on the platform),
// clockwise triangles are front faces, and locked textures and render targets read top row
// first.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include "d3d9types.h"
#include "d3d9caps.h"

#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0
#define D3DENUM_WHQL_LEVEL 0x00000002L
#define D3DENUM_NO_DRIVERVERSION 0x00000004L

#define D3DCREATE_FPU_PRESERVE 0x00000002L
#define D3DCREATE_MULTITHREADED 0x00000004L
#define D3DCREATE_PUREDEVICE 0x00000010L
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT 0x00000100L
#define D3DCREATE_ADAPTERGROUP_DEVICE 0x00000200L

// ---- result codes -------------------------------------------------------------------------

#define _FACD3D 0x876
#define MAKE_D3DHRESULT(code) MAKE_HRESULT(1, _FACD3D, code)
#define MAKE_D3DSTATUS(code) MAKE_HRESULT(0, _FACD3D, code)

#define D3D_OK S_OK
#define D3DERR_WRONGTEXTUREFORMAT MAKE_D3DHRESULT(2072)
#define D3DERR_UNSUPPORTEDCOLOROPERATION MAKE_D3DHRESULT(2073)
#define D3DERR_UNSUPPORTEDCOLORARG MAKE_D3DHRESULT(2074)
#define D3DERR_UNSUPPORTEDALPHAOPERATION MAKE_D3DHRESULT(2075)
#define D3DERR_UNSUPPORTEDALPHAARG MAKE_D3DHRESULT(2076)
#define D3DERR_TOOMANYOPERATIONS MAKE_D3DHRESULT(2077)
#define D3DERR_CONFLICTINGTEXTUREFILTER MAKE_D3DHRESULT(2078)
#define D3DERR_UNSUPPORTEDFACTORVALUE MAKE_D3DHRESULT(2079)
#define D3DERR_CONFLICTINGRENDERSTATE MAKE_D3DHRESULT(2081)
#define D3DERR_UNSUPPORTEDTEXTUREFILTER MAKE_D3DHRESULT(2082)
#define D3DERR_CONFLICTINGTEXTUREPALETTE MAKE_D3DHRESULT(2086)
#define D3DERR_DRIVERINTERNALERROR MAKE_D3DHRESULT(2087)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151)
#define D3DERR_DEVICELOST MAKE_D3DHRESULT(2152)       // 0x88760868
#define D3DERR_DEVICENOTRESET MAKE_D3DHRESULT(2153)   // 0x88760869
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154)
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380)
#define D3DERR_INVALIDDEVICE MAKE_D3DHRESULT(2155)
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156)      // 0x8876086C
#define D3DERR_DRIVERINVALIDCALL MAKE_D3DHRESULT(2157)
#define D3DERR_WASSTILLDRAWING MAKE_D3DHRESULT(540)
#define D3DOK_NOAUTOGEN MAKE_D3DSTATUS(2159)

// ---- interface ids ------------------------------------------------------------------------

DEFINE_GUID(IID_IDirect3D9, 0x81bdcbca, 0x64d4, 0x426d, 0xae, 0x8d, 0xad, 0x01, 0x47, 0xf4, 0x27, 0x5c);
DEFINE_GUID(IID_IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb);
DEFINE_GUID(IID_IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7, 0x04);
DEFINE_GUID(IID_IDirect3DBaseTexture9, 0x580ca87e, 0x1d3c, 0x4d54, 0x99, 0x1d, 0xb7, 0xd3, 0xe3, 0xc2, 0x98, 0xce);
DEFINE_GUID(IID_IDirect3DTexture9, 0x85c31227, 0x3de5, 0x4f00, 0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18, 0xb5);
DEFINE_GUID(IID_IDirect3DCubeTexture9, 0xfff32f81, 0xd953, 0x473a, 0x92, 0x23, 0x93, 0xd6, 0x52, 0xab, 0xa9, 0x3f);
DEFINE_GUID(IID_IDirect3DVolumeTexture9, 0x2518526c, 0xe789, 0x4111, 0xa7, 0xb9, 0x47, 0xef, 0x32, 0x8d, 0x13, 0xe6);
DEFINE_GUID(IID_IDirect3DVertexBuffer9, 0xb64bb1b5, 0xfd70, 0x4df6, 0xbf, 0x91, 0x19, 0xd0, 0xa1, 0x24, 0x55, 0xe3);
DEFINE_GUID(IID_IDirect3DIndexBuffer9, 0x7c9dd65e, 0xd3f7, 0x4529, 0xac, 0xee, 0x78, 0x58, 0x30, 0xac, 0xde, 0x35);
DEFINE_GUID(IID_IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8, 0x9b);
DEFINE_GUID(IID_IDirect3DVolume9, 0x24f416e6, 0x1f67, 0x4aa7, 0xb8, 0x8e, 0xd3, 0x3f, 0x6f, 0x31, 0x28, 0xa1);
DEFINE_GUID(IID_IDirect3DSwapChain9, 0x794950f2, 0xadfc, 0x458a, 0x90, 0x5e, 0x10, 0xa1, 0x0b, 0x0b, 0x50, 0x3b);
DEFINE_GUID(IID_IDirect3DVertexDeclaration9, 0xdd13c59c, 0x36fa, 0x4098, 0xa8, 0xfb, 0xc7, 0xed, 0x39, 0xdc, 0x85, 0x46);
DEFINE_GUID(IID_IDirect3DVertexShader9, 0xefc5557e, 0x6265, 0x4613, 0x8a, 0x94, 0x43, 0x85, 0x78, 0x89, 0xeb, 0x36);
DEFINE_GUID(IID_IDirect3DPixelShader9, 0x6d3bdbdc, 0x5b02, 0x4415, 0xb8, 0x52, 0xce, 0x5e, 0x8b, 0xcc, 0xb2, 0x89);
DEFINE_GUID(IID_IDirect3DQuery9, 0xd9771460, 0xa695, 0x4f26, 0xbb, 0xd3, 0x27, 0xb8, 0x40, 0xb5, 0x41, 0xcc);

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;
struct IDirect3DVolume9;

// ---- resources ----------------------------------------------------------------------------

struct IDirect3DResource9 : public IUnknown {
    // The device that made the resource (one new reference).
    virtual HRESULT WINAPI GetDevice(IDirect3DDevice9** device) = 0;
    virtual DWORD WINAPI SetPriority(DWORD priority) = 0;
    virtual DWORD WINAPI GetPriority() = 0;
    virtual void WINAPI PreLoad() = 0;
    virtual D3DRESOURCETYPE WINAPI GetType() = 0;
};

struct IDirect3DBaseTexture9 : public IDirect3DResource9 {
    // Most detailed level used by managed textures; returns the previous one.
    virtual DWORD WINAPI SetLOD(DWORD lod) = 0;
    virtual DWORD WINAPI GetLOD() = 0;
    virtual DWORD WINAPI GetLevelCount() = 0;
    virtual HRESULT WINAPI SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) = 0;
    virtual D3DTEXTUREFILTERTYPE WINAPI GetAutoGenFilterType() = 0;
    virtual void WINAPI GenerateMipSubLevels() = 0;
};

// A 2-D texture with its mip levels. Lock rules: levels of D3DPOOL_DEFAULT textures lock only
// with D3DUSAGE_DYNAMIC; render targets and depth textures do not lock (use
// GetRenderTargetData); a level can be locked once at a time.
struct IDirect3DTexture9 : public IDirect3DBaseTexture9 {
    virtual HRESULT WINAPI GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT WINAPI GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT WINAPI LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT WINAPI UnlockRect(UINT level) = 0;
    virtual HRESULT WINAPI AddDirtyRect(const RECT* dirty) = 0;
};

struct IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
    virtual HRESULT WINAPI GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT WINAPI GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT WINAPI LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                    DWORD flags) = 0;
    virtual HRESULT WINAPI UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;
    virtual HRESULT WINAPI AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* dirty) = 0;
};

struct IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
    virtual HRESULT WINAPI GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) = 0;
    virtual HRESULT WINAPI GetVolumeLevel(UINT level, IDirect3DVolume9** volume) = 0;
    virtual HRESULT WINAPI LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
    virtual HRESULT WINAPI UnlockBox(UINT level) = 0;
    virtual HRESULT WINAPI AddDirtyBox(const D3DBOX* dirty) = 0;
};

// A surface: a level of a texture (its container), the back buffer, a depth-stencil buffer, a
// render target or an offscreen plain surface. LockRect of a texture level behaves like the
// texture's LockRect.
struct IDirect3DSurface9 : public IDirect3DResource9 {
    // The texture (IID_IDirect3DTexture9 / IID_IDirect3DCubeTexture9) or device
    // (IID_IDirect3DDevice9) the surface belongs to; E_NOINTERFACE otherwise.
    virtual HRESULT WINAPI GetContainer(REFIID riid, void** container) = 0;
    virtual HRESULT WINAPI GetDesc(D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT WINAPI LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT WINAPI UnlockRect() = 0;
};

struct IDirect3DVolume9 : public IUnknown {
    virtual HRESULT WINAPI GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT WINAPI GetContainer(REFIID riid, void** container) = 0;
    virtual HRESULT WINAPI GetDesc(D3DVOLUME_DESC* desc) = 0;
    virtual HRESULT WINAPI LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
    virtual HRESULT WINAPI UnlockBox() = 0;
};

// Vertex and index buffers. Lock with D3DLOCK_DISCARD (dynamic buffers: fresh storage),
// D3DLOCK_NOOVERWRITE (dynamic buffers: the caller promises not to touch data in use) or
// D3DLOCK_READONLY; offset and size 0 and 0 lock the whole buffer. A range past the end is
// D3DERR_INVALIDCALL.
struct IDirect3DVertexBuffer9 : public IDirect3DResource9 {
    virtual HRESULT WINAPI Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT WINAPI Unlock() = 0;
    virtual HRESULT WINAPI GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;
};

struct IDirect3DIndexBuffer9 : public IDirect3DResource9 {
    virtual HRESULT WINAPI Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT WINAPI Unlock() = 0;
    virtual HRESULT WINAPI GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;
};

// ---- shaders, declarations, queries, swap chains ------------------------------------------

struct IDirect3DVertexDeclaration9 : public IUnknown {
    virtual HRESULT WINAPI GetDevice(IDirect3DDevice9** device) = 0;
    // With elements null, *count receives the element count including D3DDECL_END.
    virtual HRESULT WINAPI GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;
};

struct IDirect3DVertexShader9 : public IUnknown {
    virtual HRESULT WINAPI GetDevice(IDirect3DDevice9** device) = 0;
    // The token stream it was made from; with data null, *size receives its byte size.
    virtual HRESULT WINAPI GetFunction(void* data, UINT* size) = 0;
};

struct IDirect3DPixelShader9 : public IUnknown {
    virtual HRESULT WINAPI GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT WINAPI GetFunction(void* data, UINT* size) = 0;
};

// Occlusion (DWORD: samples passed) and event (BOOL) queries. GetData answers S_FALSE while
// the result is not ready (with D3DGETDATA_FLUSH the commands are flushed first), S_OK with the
// result, D3DERR_INVALIDCALL for a query never issued or a buffer of the wrong size.
struct IDirect3DQuery9 : public IUnknown {
    virtual HRESULT WINAPI GetDevice(IDirect3DDevice9** device) = 0;
    virtual D3DQUERYTYPE WINAPI GetType() = 0;
    virtual DWORD WINAPI GetDataSize() = 0;
    virtual HRESULT WINAPI Issue(DWORD flags) = 0;
    virtual HRESULT WINAPI GetData(void* data, DWORD size, DWORD flags) = 0;
};

struct IDirect3DSwapChain9 : public IUnknown {
    virtual HRESULT WINAPI Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                                   const RGNDATA* dirtyRegion, DWORD flags) = 0;
    virtual HRESULT WINAPI GetFrontBufferData(IDirect3DSurface9* destSurface) = 0;
    virtual HRESULT WINAPI GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) = 0;
    virtual HRESULT WINAPI GetRasterStatus(D3DRASTER_STATUS* status) = 0;
    virtual HRESULT WINAPI GetDisplayMode(D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT WINAPI GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT WINAPI GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) = 0;
};

// ---- the device ---------------------------------------------------------------------------

// Defaults after creation and after every Reset are those of the platform (render states,
// sampler states, texture-stage states, identity transforms, a viewport over the whole back
// buffer, the back buffer and the automatic depth-stencil surface bound).
//
// Device loss: a full-screen device is lost while its window is minimised (TestCooperativeLevel
// and Present answer D3DERR_DEVICELOST); once it is restored the answer is
// D3DERR_DEVICENOTRESET until Reset succeeds. While the device still reports lost, Reset
// answers D3DERR_DEVICELOST; it can succeed once TestCooperativeLevel has answered
// D3DERR_DEVICENOTRESET. Reset first lets go of everything bound, then fails
// (D3DERR_INVALIDCALL) while D3DPOOL_DEFAULT resources other than the implicit back buffer and
// depth-stencil surface, or additional swap chains, are alive; the device then stays not-reset.
struct IDirect3DDevice9 : public IUnknown {
    virtual HRESULT WINAPI TestCooperativeLevel() = 0;
    virtual UINT WINAPI GetAvailableTextureMem() = 0;
    virtual HRESULT WINAPI EvictManagedResources() = 0;
    virtual HRESULT WINAPI GetDirect3D(IDirect3D9** d3d) = 0;
    virtual HRESULT WINAPI GetDeviceCaps(D3DCAPS9* caps) = 0;
    virtual HRESULT WINAPI GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT WINAPI GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) = 0;
    virtual HRESULT WINAPI CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters,
                                                     IDirect3DSwapChain9** swapChain) = 0;
    virtual HRESULT WINAPI GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) = 0;
    virtual UINT WINAPI GetNumberOfSwapChains() = 0;
    virtual HRESULT WINAPI Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
    // Shows the back buffer (the whole of it; rectangles, window override and region are
    // ignored) and advances the layer's virtual clock by one step.
    virtual HRESULT WINAPI Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                                   const RGNDATA* dirtyRegion) = 0;
    virtual HRESULT WINAPI GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                         IDirect3DSurface9** backBuffer) = 0;
    virtual HRESULT WINAPI GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) = 0;
    virtual void WINAPI SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) = 0;
    virtual void WINAPI GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) = 0;

    virtual HRESULT WINAPI CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                         D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle) = 0;
    virtual HRESULT WINAPI CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                               D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                               HANDLE* sharedHandle) = 0;
    virtual HRESULT WINAPI CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                                             D3DPOOL pool, IDirect3DCubeTexture9** texture, HANDLE* sharedHandle) = 0;
    virtual HRESULT WINAPI CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                              IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) = 0;
    virtual HRESULT WINAPI CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                             IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) = 0;
    virtual HRESULT WINAPI CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                              BOOL lockable, IDirect3DSurface9** surface, HANDLE* sharedHandle) = 0;
    virtual HRESULT WINAPI CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                     D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                                     BOOL discard, IDirect3DSurface9** surface,
                                                     HANDLE* sharedHandle) = 0;
    // System-memory surface to a default-pool surface of the same format.
    virtual HRESULT WINAPI UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                         IDirect3DSurface9* destination, const POINT* destPoint) = 0;
    // System-memory texture to a default-pool texture of the same format and size.
    virtual HRESULT WINAPI UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) = 0;
    // Render target (or back buffer) to a system-memory surface of the same format and size.
    virtual HRESULT WINAPI GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
    // The last presented frame as A8R8G8B8 into a system-memory surface of the back buffer's size.
    virtual HRESULT WINAPI GetFrontBufferData(UINT swapChain, IDirect3DSurface9* destination) = 0;
    // Copies (and scales) between default-pool surfaces: render targets, the back buffer,
    // texture levels with D3DUSAGE_RENDERTARGET, offscreen plain surfaces.
    virtual HRESULT WINAPI StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                       IDirect3DSurface9* destination, const RECT* destRect,
                                       D3DTEXTUREFILTERTYPE filter) = 0;
    virtual HRESULT WINAPI ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;
    virtual HRESULT WINAPI CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                       IDirect3DSurface9** surface, HANDLE* sharedHandle) = 0;
    // Index 0 only (one simultaneous render target); setting a target resets the viewport to it.
    virtual HRESULT WINAPI SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) = 0;
    virtual HRESULT WINAPI GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) = 0;
    virtual HRESULT WINAPI SetDepthStencilSurface(IDirect3DSurface9* depthStencil) = 0;
    // D3DERR_NOTFOUND when none is bound.
    virtual HRESULT WINAPI GetDepthStencilSurface(IDirect3DSurface9** depthStencil) = 0;

    virtual HRESULT WINAPI BeginScene() = 0;
    virtual HRESULT WINAPI EndScene() = 0;
    // Clears the rectangles (or the whole viewport when count is 0) within the viewport and the
    // scissor rectangle when that test is on.
    virtual HRESULT WINAPI Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                                 DWORD stencil) = 0;

    virtual HRESULT WINAPI SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT WINAPI GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    virtual HRESULT WINAPI MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT WINAPI SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT WINAPI GetViewport(D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT WINAPI SetMaterial(const D3DMATERIAL9* material) = 0;
    virtual HRESULT WINAPI GetMaterial(D3DMATERIAL9* material) = 0;
    virtual HRESULT WINAPI SetLight(DWORD index, const D3DLIGHT9* light) = 0;
    virtual HRESULT WINAPI GetLight(DWORD index, D3DLIGHT9* light) = 0;
    virtual HRESULT WINAPI LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT WINAPI GetLightEnable(DWORD index, BOOL* enable) = 0;
    // Plane (a, b, c, d) in world space for the fixed-function path, clip space for shaders;
    // points with a*x + b*y + c*z + d*w < 0 are clipped.
    virtual HRESULT WINAPI SetClipPlane(DWORD index, const float* plane) = 0;
    virtual HRESULT WINAPI GetClipPlane(DWORD index, float* plane) = 0;
    virtual HRESULT WINAPI SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT WINAPI GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    virtual HRESULT WINAPI ValidateDevice(DWORD* passes) = 0;
    virtual HRESULT WINAPI GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
    virtual HRESULT WINAPI SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
    virtual HRESULT WINAPI GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
    virtual HRESULT WINAPI SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT WINAPI GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
    virtual HRESULT WINAPI SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    virtual HRESULT WINAPI SetScissorRect(const RECT* rect) = 0;
    virtual HRESULT WINAPI GetScissorRect(RECT* rect) = 0;
    virtual HRESULT WINAPI SetSoftwareVertexProcessing(BOOL software) = 0;
    virtual BOOL WINAPI GetSoftwareVertexProcessing() = 0;

    virtual HRESULT WINAPI DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    virtual HRESULT WINAPI DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                                UINT numVertices, UINT startIndex, UINT primitiveCount) = 0;
    // The UP forms draw from caller memory and unbind stream 0 and the indices afterwards.
    virtual HRESULT WINAPI DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                                           UINT vertexStride) = 0;
    virtual HRESULT WINAPI DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                                  UINT primitiveCount, const void* indexData, D3DFORMAT indexFormat,
                                                  const void* vertexData, UINT vertexStride) = 0;

    virtual HRESULT WINAPI CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                   IDirect3DVertexDeclaration9** declaration) = 0;
    virtual HRESULT WINAPI SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual HRESULT WINAPI GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) = 0;
    // Setting an FVF replaces the declaration by the FVF's own.
    virtual HRESULT WINAPI SetFVF(DWORD fvf) = 0;
    virtual HRESULT WINAPI GetFVF(DWORD* fvf) = 0;

    virtual HRESULT WINAPI CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT WINAPI SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT WINAPI GetVertexShader(IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT WINAPI SetVertexShaderConstantF(UINT start, const float* data, UINT vector4fCount) = 0;
    virtual HRESULT WINAPI GetVertexShaderConstantF(UINT start, float* data, UINT vector4fCount) = 0;
    virtual HRESULT WINAPI SetVertexShaderConstantI(UINT start, const int* data, UINT vector4iCount) = 0;
    virtual HRESULT WINAPI GetVertexShaderConstantI(UINT start, int* data, UINT vector4iCount) = 0;
    virtual HRESULT WINAPI SetVertexShaderConstantB(UINT start, const BOOL* data, UINT boolCount) = 0;
    virtual HRESULT WINAPI GetVertexShaderConstantB(UINT start, BOOL* data, UINT boolCount) = 0;

    virtual HRESULT WINAPI SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
    virtual HRESULT WINAPI GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                           UINT* stride) = 0;
    virtual HRESULT WINAPI SetStreamSourceFreq(UINT stream, UINT setting) = 0;
    virtual HRESULT WINAPI GetStreamSourceFreq(UINT stream, UINT* setting) = 0;
    virtual HRESULT WINAPI SetIndices(IDirect3DIndexBuffer9* indices) = 0;
    virtual HRESULT WINAPI GetIndices(IDirect3DIndexBuffer9** indices) = 0;

    virtual HRESULT WINAPI CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT WINAPI SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual HRESULT WINAPI GetPixelShader(IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT WINAPI SetPixelShaderConstantF(UINT start, const float* data, UINT vector4fCount) = 0;
    virtual HRESULT WINAPI GetPixelShaderConstantF(UINT start, float* data, UINT vector4fCount) = 0;
    virtual HRESULT WINAPI SetPixelShaderConstantI(UINT start, const int* data, UINT vector4iCount) = 0;
    virtual HRESULT WINAPI GetPixelShaderConstantI(UINT start, int* data, UINT vector4iCount) = 0;
    virtual HRESULT WINAPI SetPixelShaderConstantB(UINT start, const BOOL* data, UINT boolCount) = 0;
    virtual HRESULT WINAPI GetPixelShaderConstantB(UINT start, BOOL* data, UINT boolCount) = 0;

    virtual HRESULT WINAPI CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;
};

// ---- the Direct3D object ------------------------------------------------------------------

// One adapter: the Mesa/OpenGL renderer. Its identifier, caps, modes (X8R8G8B8, from 640 x 480
// up to the display's size) and every Check* answer come from one format table probed against
// the GL context, so they promise only what the device implements.
struct IDirect3D9 : public IUnknown {
    virtual HRESULT WINAPI RegisterSoftwareDevice(void* initializeFunction) = 0;
    virtual UINT WINAPI GetAdapterCount() = 0;
    virtual HRESULT WINAPI GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
    virtual UINT WINAPI GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
    virtual HRESULT WINAPI EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) = 0;
    virtual HRESULT WINAPI GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT WINAPI CheckDeviceType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                           D3DFORMAT backBufferFormat, BOOL windowed) = 0;
    virtual HRESULT WINAPI CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                             DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
    virtual HRESULT WINAPI CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat,
                                                      BOOL windowed, D3DMULTISAMPLE_TYPE multiSampleType,
                                                      DWORD* qualityLevels) = 0;
    virtual HRESULT WINAPI CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                                  D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) = 0;
    virtual HRESULT WINAPI CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT sourceFormat,
                                                       D3DFORMAT targetFormat) = 0;
    virtual HRESULT WINAPI GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) = 0;
    virtual HMONITOR WINAPI GetAdapterMonitor(UINT adapter) = 0;
    virtual HRESULT WINAPI CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                        D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;
};

typedef IDirect3D9* LPDIRECT3D9;
typedef IDirect3DDevice9* LPDIRECT3DDEVICE9;
typedef IDirect3DResource9* LPDIRECT3DRESOURCE9;
typedef IDirect3DBaseTexture9* LPDIRECT3DBASETEXTURE9;
typedef IDirect3DTexture9* LPDIRECT3DTEXTURE9;
typedef IDirect3DCubeTexture9* LPDIRECT3DCUBETEXTURE9;
typedef IDirect3DVolumeTexture9* LPDIRECT3DVOLUMETEXTURE9;
typedef IDirect3DSurface9* LPDIRECT3DSURFACE9;
typedef IDirect3DVolume9* LPDIRECT3DVOLUME9;
typedef IDirect3DVertexBuffer9* LPDIRECT3DVERTEXBUFFER9;
typedef IDirect3DIndexBuffer9* LPDIRECT3DINDEXBUFFER9;
typedef IDirect3DVertexDeclaration9* LPDIRECT3DVERTEXDECLARATION9;
typedef IDirect3DVertexShader9* LPDIRECT3DVERTEXSHADER9;
typedef IDirect3DPixelShader9* LPDIRECT3DPIXELSHADER9;
typedef IDirect3DQuery9* LPDIRECT3DQUERY9;
typedef IDirect3DSwapChain9* LPDIRECT3DSWAPCHAIN9;

#ifdef __cplusplus
extern "C" {
#endif

// The Direct3D object, or null when no OpenGL 4.5 context can be made (no video driver, GL too
// old). Any SDK version is accepted (the debug-runtime bit included).
IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion);

#ifdef __cplusplus
}
#endif
