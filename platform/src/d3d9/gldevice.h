// Inside the layer: the IDirect3DDevice9 over an OpenGL 4.5 context.
//
// Rendering goes to frame-buffer objects whose row 0 is the top row of the picture (the clip
// origin is GL_UPPER_LEFT with depth 0..1), so viewports, scissor rectangles, locked render
// targets and render-target textures all read as on the platform; Present copies the back
// buffer to the window flipped. D3D states are stored (DeviceState), grouped into dirty bits,
// and turned into GL state at the next draw through the GLState shadow.
#pragma once

#include <unordered_map>
#include <unordered_set>

#include "d3d9/device.h"

namespace trv {
namespace d3d {

class Device : public ComObject<IDirect3DDevice9> {
public:
    Device(IDirect3D9* d3d, const AdapterInfo& adapter, D3DDEVTYPE type, HWND focus, DWORD flags);
    ~Device() override;
    HRESULT init(D3DPRESENT_PARAMETERS* parameters);

    // ---- IDirect3DDevice9 ----
    HRESULT WINAPI TestCooperativeLevel() override;
    UINT WINAPI GetAvailableTextureMem() override;
    HRESULT WINAPI EvictManagedResources() override;
    HRESULT WINAPI GetDirect3D(IDirect3D9** d3d) override;
    HRESULT WINAPI GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT WINAPI GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT WINAPI GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
    HRESULT WINAPI CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) override;
    HRESULT WINAPI GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
    UINT WINAPI GetNumberOfSwapChains() override;
    HRESULT WINAPI Reset(D3DPRESENT_PARAMETERS* parameters) override;
    HRESULT WINAPI Present(const RECT*, const RECT*, HWND, const RGNDATA*) override;
    HRESULT WINAPI GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                 IDirect3DSurface9** backBuffer) override;
    HRESULT WINAPI GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) override;
    void WINAPI SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
    void WINAPI GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
    HRESULT WINAPI CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                 IDirect3DTexture9** texture, HANDLE* shared) override;
    HRESULT WINAPI CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) override;
    HRESULT WINAPI CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     IDirect3DCubeTexture9** texture, HANDLE* shared) override;
    HRESULT WINAPI CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                      IDirect3DVertexBuffer9** buffer, HANDLE* shared) override;
    HRESULT WINAPI CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
    HRESULT WINAPI CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                      BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT WINAPI CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                             DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                             HANDLE* shared) override;
    HRESULT WINAPI UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                 const POINT* destPoint) override;
    HRESULT WINAPI UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) override;
    HRESULT WINAPI GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override;
    HRESULT WINAPI GetFrontBufferData(UINT swapChain, IDirect3DSurface9* destination) override;
    HRESULT WINAPI StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                               const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT WINAPI ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
    HRESULT WINAPI CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                               IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT WINAPI SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) override;
    HRESULT WINAPI GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) override;
    HRESULT WINAPI SetDepthStencilSurface(IDirect3DSurface9* depthStencil) override;
    HRESULT WINAPI GetDepthStencilSurface(IDirect3DSurface9** depthStencil) override;
    HRESULT WINAPI BeginScene() override;
    HRESULT WINAPI EndScene() override;
    HRESULT WINAPI Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                         DWORD stencil) override;
    HRESULT WINAPI SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT WINAPI GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT WINAPI MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT WINAPI SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT WINAPI GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT WINAPI SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT WINAPI GetMaterial(D3DMATERIAL9* material) override;
    HRESULT WINAPI SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT WINAPI GetLight(DWORD index, D3DLIGHT9* light) override;
    HRESULT WINAPI LightEnable(DWORD index, BOOL enable) override;
    HRESULT WINAPI GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT WINAPI SetClipPlane(DWORD index, const float* plane) override;
    HRESULT WINAPI GetClipPlane(DWORD index, float* plane) override;
    HRESULT WINAPI SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT WINAPI GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT WINAPI ValidateDevice(DWORD* passes) override;
    HRESULT WINAPI GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT WINAPI SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT WINAPI GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT WINAPI SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT WINAPI GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT WINAPI SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT WINAPI SetScissorRect(const RECT* rect) override;
    HRESULT WINAPI GetScissorRect(RECT* rect) override;
    HRESULT WINAPI SetSoftwareVertexProcessing(BOOL software) override;
    BOOL WINAPI GetSoftwareVertexProcessing() override;
    HRESULT WINAPI DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) override;
    HRESULT WINAPI DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                        UINT startIndex, UINT count) override;
    HRESULT WINAPI DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override;
    HRESULT WINAPI DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                          const void* indices, D3DFORMAT indexFormat, const void* data,
                                          UINT stride) override;
    HRESULT WINAPI CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                           IDirect3DVertexDeclaration9** declaration) override;
    HRESULT WINAPI SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT WINAPI GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
    HRESULT WINAPI SetFVF(DWORD fvf) override;
    HRESULT WINAPI GetFVF(DWORD* fvf) override;
    HRESULT WINAPI CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
    HRESULT WINAPI SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT WINAPI GetVertexShader(IDirect3DVertexShader9** shader) override;
    HRESULT WINAPI SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT WINAPI GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT WINAPI SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT WINAPI GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
    HRESULT WINAPI SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT WINAPI GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
    HRESULT WINAPI SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT WINAPI GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
    HRESULT WINAPI SetStreamSourceFreq(UINT stream, UINT setting) override;
    HRESULT WINAPI GetStreamSourceFreq(UINT stream, UINT* setting) override;
    HRESULT WINAPI SetIndices(IDirect3DIndexBuffer9* indices) override;
    HRESULT WINAPI GetIndices(IDirect3DIndexBuffer9** indices) override;
    HRESULT WINAPI CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT WINAPI SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT WINAPI GetPixelShader(IDirect3DPixelShader9** shader) override;
    HRESULT WINAPI SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT WINAPI GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT WINAPI SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT WINAPI GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
    HRESULT WINAPI SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT WINAPI GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
    HRESULT WINAPI CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

    // ---- for the resources ----
    // Makes the device's context current on this thread (false when it cannot be).
    bool makeCurrent();
    // Takes the device lock when the device was created multithreaded.
    std::unique_lock<std::recursive_mutex> lock();
    void registerResource(const void* resource, bool counted);
    void unregisterResource(const void* resource, bool counted);
    bool owns(const void* resource) const { return m_live.count(resource) != 0; }
    const AdapterInfo& adapter() const { return m_adapter; }
    GLState& gl() { return m_gl; }
    // Forgets every binding of an object that is being destroyed (binding holds no reference).
    void unbind(const void* object);
    // The declarations whose vertex arrays may hold a buffer (see forgetBuffer).
    void declarationMade(VertexDeclaration* declaration) { m_declarations.insert(declaration); }
    void declarationGone(VertexDeclaration* declaration) { m_declarations.erase(declaration); }
    // Forgets the GL bindings of GL objects about to be deleted.
    void forgetTexture(GLuint texture);
    void forgetBuffer(GLuint buffer);
    // Whether the device's context is current on this thread (the device's thread).
    bool onDeviceThread() const;
    // Deletes the GL objects of a destroyed resource: at once on the device's thread, otherwise
    // queued until the device's thread next begins a scene, presents or resets.
    void deleteGLTexture(GLuint texture);
    void deleteGLBuffer(GLuint buffer);
    void deleteGLVertexArray(GLuint vertexArray);
    void deleteGLQuery(GLuint query, GLsync fence, bool active);
    // GL objects queued for deletion and not yet deleted (trv::pendingGLDeletions).
    size_t pendingGLDeletions();
    // Reads the pixels of a surface as B, G, R, A bytes, top row first.
    bool readSurface(Surface* surface, std::vector<unsigned char>* pixels);
    // Reads a colour image as B, G, R, A bytes (`bgra`), or in the bytes of its own format
    // (false: as the program would have written them, top row first).
    bool readImage(ImageStore& store, unsigned face, unsigned level, bool bgra, std::vector<unsigned char>* pixels);
    // Makes the device lost (the loss injection and trv::loseDevice).
    void injectLoss();
    bool lost() const { return m_lost != LOST_NONE; }
    void markTexturesDirty() { m_dirty |= GROUP_PIXEL_KEY; }
    // True when the context reads out-of-range vertices harmlessly (robust buffer access).
    bool robust() const { return m_robust; }
    HRESULT presentFrame();
    HRESULT frontBufferData(IDirect3DSurface9* destination);
    const D3DPRESENT_PARAMETERS& presentParameters() const { return m_parameters; }
    Surface* backBuffer() const { return m_backBuffer; }
    void swapChainReleased(bool implicit);
    void swapChainAdded() { ++m_extraSwapChains; }

    // Cast helpers that check the object belongs to this device.
    Surface* surfaceOf(IDirect3DSurface9* surface);
    TextureCore* textureOf(IDirect3DBaseTexture9* texture);

    // The GL device behind an interface pointer, or null for another kind of device.
    static Device* fromInterface(IDirect3DDevice9* device);

    // Switches the final glDraw* call off (the benchmark's way to time the layer alone).
    static void setSubmitDraws(bool submit);
    // Fixed-function halves compiled so far (trv::compiledShaderHalves).
    size_t compiledShaderHalves() const { return m_programs.vertexHalfCount() + m_programs.pixelHalfCount(); }

protected:
    bool isA(REFIID riid) override;

private:
    enum LostState { LOST_NONE, LOST_REPORT, LOST_NOTRESET };

    bool createImplicitSurfaces();
    void releaseImplicitSurfaces();
    void resetState();
    // Deletes the GL objects queued by other threads (on the device's thread).
    void deleteQueuedGLObjects();
    bool prepareDraw(bool indexed);
    // The draws from caller memory: their vertices (and indices) are in the device's own
    // buffers, bound to stream 0 of the current declaration.
    bool prepareUserDraw(UINT stride, GLuint elements);
    void applyFramebuffer();
    void applyDirtyGroups();
    bool applyVertexInput(VertexDeclaration** declaration);
    void applyTextures();
    bool applyProgram(const Declaration& declaration);
    void applyConstants();
    // Build the fixed-function blocks from the stored state; true when one differs from the
    // block built last.
    bool buildObjectBlock();
    bool buildVertexStateBlock();
    bool buildPixelStateBlock();
    // The block groups a change of the matrix `m` (one of m_state's) affects.
    unsigned transformGroups(const D3DMATRIX* m) const;
    // Whether the coming draw is of points: their half-pixel offset differs (see applyConstants).
    void notePointDraw(bool points);
    // Moves the ring's head to the start of the next segment (waiting for its fence); every
    // block is written again afterwards.
    void nextRingSegment();
    FixedVertexKey fixedVertexKey(const Declaration& declaration) const;
    FixedPixelKey fixedPixelKey() const;
    // The fixed-function steps after the pixel colour the states switch on (PixelStep bits).
    unsigned pixelSteps() const;
    GLuint samplerObject(unsigned stage);
    VertexDeclaration* currentDeclaration();
    // Creates the GL vertex array of a declaration; true when it was new.
    bool ensureVertexArray(VertexDeclaration* declaration);
    // Feeds the declaration's elements to the locations the current vertex shader reads them at
    // (after applyProgram, which translates it).
    void applyInputLayout(VertexDeclaration* declaration);
    VertexDeclaration* fvfDeclaration(DWORD fvf);
    // The window as the presentation parameters want it: covering the display for a
    // full-screen device, its own framed self for a windowed one.
    void showOnWindow();
    void checkLostByWindow();
    bool minimizedFullScreen() const;
    void dumpFrame(uint64_t frame);
    // Clears what a picture at `picture` leaves of the window's drawable (width x height).
    void clearBars(int width, int height, const RECT& picture);
    void targetSize(unsigned* width, unsigned* height);

    IDirect3D9* m_d3d;
    const AdapterInfo& m_adapter;
    D3DDEVTYPE m_type;
    HWND m_focus;
    HWND m_window = nullptr;
    DWORD m_flags;
    D3DPRESENT_PARAMETERS m_parameters{};
    SDL_Window* m_sdlWindow = nullptr;
    // False under the offscreen video driver: Present copies no picture to the window there
    // (the presented picture stays the front buffer all the same).
    bool m_windowShown = true;
    SDL_GLContext m_context = nullptr;
    bool m_robust = false;
    std::recursive_mutex m_mutex;

    GLState m_gl;
    ProgramCache m_programs;
    DeviceState m_state;
    unsigned m_dirty = GROUP_ALL;

    Surface* m_backBuffer = nullptr;
    Surface* m_autoDepth = nullptr;
    Surface* m_renderTarget = nullptr;
    Surface* m_depthStencil = nullptr;
    bool m_framebufferDirty = true;
    GLuint m_fbo = 0;
    GLuint m_readFbo = 0;
    // The uniform blocks (TrvVertexState, TrvPixelState and the pixel shader constants) live in
    // slices of one persistently mapped ring: every update writes a fresh slice and binds it
    // with glBindBufferRange, so no write touches a slice a queued draw may still read. A block
    // is written only when its contents change. What changes from draw to draw (the per-object
    // values and the vertex shader constants) are plain uniforms of each program instead, set
    // when the program's copy is older than the device's values (see ProgramUniforms): a
    // software rasteriser revalidates every stage's constants on each block rebinding.
    // The ring is used in segments; a fence marks the end of each segment's use, and a segment
    // is written again only after its fence has signalled.
    static const GLsizeiptr RING_SEGMENT = 1 << 20;
    static const unsigned RING_SEGMENTS = 4;
    GLuint m_ring = 0;
    unsigned char* m_ringBytes = nullptr;
    GLintptr m_ringHead = 0;
    unsigned m_ringSegment = 0;  // the segment m_ringHead writes into
    GLintptr m_ringAlign = 256;
    GLsync m_ringFences[RING_SEGMENTS] = {};
    GLintptr m_vertexSlice = 0, m_pixelSlice = 0, m_psSlice = 0;
    bool m_psConstantsDirty = true;
    // Versions of the per-object values and of the vertex shader constants: raised on each
    // change, compared with those a program holds.
    uint64_t m_objectVersion = 1, m_vsConstantsVersion = 1;
    // The plain uniforms of the program in use (null before the first).
    ProgramUniforms* m_programUniforms = nullptr;
    // The fixed-function blocks as last built (the two blocks written to their slices, unless
    // stale: at the start and after the ring moved to a segment that may hold their slices).
    ObjectBlock m_objectBlock{};
    VertexStateBlock m_vertexBlock{};
    PixelStateBlock m_pixelBlock{};
    bool m_blocksStale = true;
    bool m_pointDraw = false;
    GLuint m_upVertices = 0, m_upIndices = 0;
    GLuint m_emptyVao = 0;

    struct Stream {
        VertexBuffer* buffer = nullptr;
        UINT offset = 0;
        UINT stride = 0;
        UINT frequency = 1;
    } m_streams[MAX_STREAMS];
    IndexBuffer* m_indices = nullptr;
    VertexDeclaration* m_declaration = nullptr;
    std::unordered_map<DWORD, VertexDeclaration*> m_fvfDeclarations;
    VertexShader* m_vertexShader = nullptr;
    PixelShader* m_pixelShader = nullptr;
    IDirect3DBaseTexture9* m_textures[MAX_SAMPLERS] = {};
    TextureCore* m_textureCores[MAX_SAMPLERS] = {};
    bool m_samplerDirty[MAX_SAMPLERS] = {};
    // The sampler object of each stage for its sampler states (0: to be looked up again) and
    // whether it was made for a mipmapped texture.
    GLuint m_stageSampler[MAX_SAMPLERS] = {};
    bool m_stageSamplerMipmapped[MAX_SAMPLERS] = {};
    std::unordered_map<std::string, GLuint> m_samplerObjects;

    VertexDeclaration* m_lastDeclaration = nullptr;
    bool m_inputDirty = true;

    std::unordered_set<const void*> m_live;
    std::unordered_set<VertexDeclaration*> m_declarations;  // with their vertex arrays
    int m_defaultPoolResources = 0;
    int m_extraSwapChains = 0;
    SwapChain* m_swapChain = nullptr;
    bool m_inScene = false;
    LostState m_lost = LOST_NONE;
    D3DGAMMARAMP m_gamma{};
    struct QueuedDeletions {
        std::vector<GLuint> textures, buffers, vertexArrays, queries, activeQueries;
        std::vector<GLsync> fences;
        size_t size() const {
            return textures.size() + buffers.size() + vertexArrays.size() + queries.size() + activeQueries.size() +
                   fences.size();
        }
    } m_queuedDeletions;
    // The last presented frame: Present copies the back buffer here on the GL side; it is read
    // back only for GetFrontBufferData and the frame dump.
    ImageStore m_front;
    GLuint m_frontFbo = 0;
    bool m_frontValid = false;
    GLuint m_copyFbo = 0;  // the draw side of StretchRect and ColorFill
    long m_loseAt = 0;     // TRV_LOSE_DEVICE_AT, read at creation
};

}  // namespace d3d
}  // namespace trv
