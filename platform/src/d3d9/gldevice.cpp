// The GL device: creation, Reset and loss, targets, states, draws and Present.
#include "d3d9/gldevice.h"

#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "d3d9/shaderpath.h"
#include "testhooks.h"
#include "trv/clock.h"
#include "trv/d3d9test.h"
#include "trv/settings.h"
#include "win32/video.h"

namespace trv {
namespace d3d {

namespace {

// Per thread, the context this code last made current on that thread. makeCurrent uses it to skip
// SDL_GL_MakeCurrent, and onDeviceThread uses it to decide whether GL may be called from the
// calling thread.
thread_local SDL_GLContext t_currentContext = nullptr;

// Whether a new device first asks for a robust-access context. setRobustBufferAccess sets it and
// only init reads it, so a change affects only devices created afterwards.
std::atomic<bool> g_robustAccess{true};
bool robustAccessWanted() { return g_robustAccess.load(); }

// Mesa's software rasteriser allocates and frees its bins and vertex copies every frame. Under
// the C library's defaults (blocks from 128 KiB up mapped one by one, the heap's top given back
// past 128 KiB free) those pages go back to the system and fault in again each frame, which
// costs a small scene more than drawing it. Once per process, before the first context: such
// blocks come from the heap, and the heap keeps up to 64 MiB free at its top.
void keepDriverHeap() {
    // A function-local static initialised by a lambda runs the two mallopt calls exactly once,
    // even with several devices or threads. 16 << 20 is 16 MiB and 64 << 20 is 64 MiB.
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, 16 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)kept;
}

// Splits a D3DCOLOR, with A in bits 24-31, R in 16-23, G in 8-15 and B in 0-7, into R, G, B, A
// floats in 0..1. For example, 0xFF8000FF gives 0.502, 0, 1, 1.
void colorToFloats(D3DCOLOR c, float* out) {
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// Relies on the D3DPOOL values from DEFAULT through SCRATCH forming one contiguous range.
bool validPool(D3DPOOL pool) { return pool >= D3DPOOL_DEFAULT && pool <= D3DPOOL_SCRATCH; }

// Number of mip levels down to 1x1x1: every dimension is halved until all of them reach 1. For
// example, 256x64x1 gives 9 (256, 128, 64, 32, 16, 8, 4, 2, 1), because the largest dimension sets
// the count.
unsigned fullLevelCount(unsigned w, unsigned h, unsigned d) {
    unsigned n = 1;
    while (w > 1 || h > 1 || d > 1) {
        w >>= 1;
        h >>= 1;
        d >>= 1;
        ++n;
    }
    return n;
}

}  // namespace

// ---- creation -----------------------------------------------------------------------------

Device::Device(IDirect3D9* d3d, const AdapterInfo& adapter, D3DDEVTYPE type, HWND focus, DWORD flags)
    : m_d3d(d3d), m_adapter(adapter), m_type(type), m_focus(focus), m_flags(flags) {
    // The device holds a reference to its IDirect3D9 for its whole life, and the destructor
    // releases it last. The gamma ramp starts as identity: i * 257 spreads 0..255 over 0..65535
    // (255 * 257 = 65535).
    m_d3d->AddRef();
    for (int i = 0; i < 256; ++i) m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = (WORD)(i * 257);
}

Device::~Device() {
    // What is still bound goes first: objects only the device kept are destroyed now.
    resetState();
    // The GL deletions below need this context current. If it cannot be made current, they are
    // skipped, and only the context itself is destroyed further down.
    if (makeCurrent()) {
        // Deletions queued from other threads run first, while the context is current.
        deleteQueuedGLObjects();
        // The table owns the declarations made by fvfDeclaration, so the device drops those
        // references itself.
        for (auto& d : m_fvfDeclarations) d.second->Release();
        m_fvfDeclarations.clear();
        releaseImplicitSurfaces();
        delete m_swapChain;
        m_programs.release();
        m_programUniforms = nullptr;
        // Each GL sampler object the device cached is deleted here; the fences of the ring
        // segments follow.
        for (auto& s : m_samplerObjects) glDeleteSamplers(1, &s.second);
        for (GLsync& f : m_ringFences)
            if (f) glDeleteSync(f);
        // The persistent mapping of the uniform ring is undone before its buffer is deleted.
        if (m_ringBytes) glUnmapNamedBuffer(m_ring);
        // glDeleteBuffers ignores zero names, so a buffer that was never created needs no separate
        // check.
        GLuint buffers[] = {m_ring, m_upVertices, m_upIndices};
        glDeleteBuffers(3, buffers);
        if (m_fbo) glDeleteFramebuffers(1, &m_fbo);
        if (m_readFbo) glDeleteFramebuffers(1, &m_readFbo);
        if (m_frontFbo) glDeleteFramebuffers(1, &m_frontFbo);
        if (m_copyFbo) glDeleteFramebuffers(1, &m_copyFbo);
        if (m_emptyVao) glDeleteVertexArrays(1, &m_emptyVao);
        // Releases the context on this thread and clears the per-thread record, so a later
        // makeCurrent on this thread does not trust a pointer to a deleted context.
        SDL_GL_MakeCurrent(m_sdlWindow, nullptr);
        t_currentContext = nullptr;
    }
    // The context is deleted even when it could not be made current.
    if (m_context) SDL_GL_DeleteContext(m_context);
    // The window of a full-screen device is a framed window again, as the display takes back
    // its own mode.
    if (m_window && !m_parameters.Windowed) win::leaveFullScreen(m_window);
    // Released last, because the IDirect3D9 reference was the first thing taken in the
    // constructor.
    m_d3d->Release();
}

HRESULT Device::init(D3DPRESENT_PARAMETERS* parameters) {
    // The parameters are checked before any window or GL object is touched, so a refusal leaves
    // nothing to undo.
    HRESULT hr = validatePresentParameters(m_adapter, m_focus, parameters);
    if (FAILED(hr)) return hr;
    // Presentation goes to hDeviceWindow when one is given, otherwise to the focus window.
    m_window = parameters->hDeviceWindow ? parameters->hDeviceWindow : m_focus;
    m_sdlWindow = win::sdlWindow(m_window);
    // Under the offscreen video driver no one sees the window's pixels.
    const char* driver = win::videoDriver();
    m_windowShown = !(driver && strcmp(driver, "offscreen") == 0);
    if (!m_sdlWindow) return D3DERR_INVALIDCALL;
    m_parameters = *parameters;
    // Puts the window into the windowed or full-screen mode the parameters ask for, before the
    // context is created.
    showOnWindow();
    // Must run before the first context is created; see keepDriverHeap.
    keepDriverHeap();
    // Clears the attributes left by earlier context creations, so only the ones set below apply.
    SDL_GL_ResetAttributes();
    // A 4.5 context is requested because the glCreate and glNamed (direct state access) calls used
    // throughout need GL 4.5.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Robust buffer access where the driver offers it: indices past the vertices read zeros or
    // values inside the buffers instead of memory behind them. Without it the draws check their
    // indices (DrawIndexedPrimitive).
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
    // When robust access is not wanted, the first attempt is skipped. When the attempt fails,
    // creation is retried with no context flags.
    m_context = robustAccessWanted() ? SDL_GL_CreateContext(m_sdlWindow) : nullptr;
    if (!m_context) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
        m_context = SDL_GL_CreateContext(m_sdlWindow);
    }
    if (!m_context) {
        fprintf(stderr, "platform: CreateDevice: no OpenGL 4.5 context: %s\n", SDL_GetError());
        return D3DERR_NOTAVAILABLE;
    }
    // SDL_GL_CreateContext makes the new context current, so it is recorded as current on this
    // thread.
    t_currentContext = m_context;
    GLint contextFlags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &contextFlags);
    // m_robust reports what the driver actually granted, not what was asked for;
    // robustBufferAccess returns it.
    m_robust = (contextFlags & GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT) != 0;
    // Immediate presentation turns vsync off (interval 0); every other presentation interval waits
    // for each refresh (interval 1).
    SDL_GL_SetSwapInterval(m_parameters.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    m_gl.invalidate();
    // Applies the D3D conventions: window origin at the top left and a depth clip range of 0..1.
    // Images therefore keep their top row first, and D3D projection matrices need no depth
    // remapping.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Four framebuffers are created once: m_fbo for drawing, m_readFbo and m_copyFbo for
    // StretchRect and ColorFill, and m_frontFbo holding m_front.
    glCreateFramebuffers(1, &m_fbo);
    glCreateFramebuffers(1, &m_readFbo);
    glCreateFramebuffers(1, &m_frontFbo);
    glCreateFramebuffers(1, &m_copyFbo);
    m_loseAt = settingInt("LOSE_DEVICE_AT", 0);
    glCreateVertexArrays(1, &m_emptyVao);
    GLint align = 0;
    // Uniform-block offsets into the ring must be multiples of this alignment. The default in
    // m_ringAlign stays when the query returns 0 or less.
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
    if (align > 0) m_ringAlign = align;
    const GLbitfield ringFlags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glCreateBuffers(1, &m_ring);
    // The ring is RING_SEGMENTS segments of RING_SEGMENT bytes in immutable storage, mapped once
    // for the device's life. Persistent mapping lets it stay mapped while GL reads from it, and
    // coherent mapping makes CPU writes visible to GL without explicit flushes.
    glNamedBufferStorage(m_ring, RING_SEGMENT * RING_SEGMENTS, nullptr, ringFlags);
    m_ringBytes = (unsigned char*)glMapNamedBufferRange(m_ring, 0, RING_SEGMENT * RING_SEGMENTS, ringFlags);
    // Creation fails without the mapping. What was already made is left for the destructor, which
    // checks each object before deleting it.
    if (!m_ringBytes) {
        fprintf(stderr, "platform: CreateDevice: the uniform ring cannot be mapped\n");
        return D3DERR_NOTAVAILABLE;
    }
    glCreateBuffers(1, &m_upVertices);
    glCreateBuffers(1, &m_upIndices);
    // The implicit swap chain. The true argument marks it implicit, and swapChainReleased does not
    // count implicit chains.
    m_swapChain = new SwapChain(this, true);
    // A failure returns at once without undoing anything; the destructor releases whatever
    // surfaces exist.
    if (!createImplicitSurfaces()) return D3DERR_OUTOFVIDEOMEMORY;
    // Binds the new back buffer and auto depth-stencil surface as targets and returns every state
    // to its default.
    resetState();
    return D3D_OK;
}

bool Device::createImplicitSurfaces() {
    const FormatInfo* bb = formatInfo(m_parameters.BackBufferFormat);
    // The back buffer is a default-pool render target. Its last constructor argument is true,
    // while surfaces the program creates pass false.
    m_backBuffer = new Surface(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, true);
    if (!m_backBuffer->init(bb, m_parameters.BackBufferWidth, m_parameters.BackBufferHeight, false, true))
        return false;
    // m_front is a second texture with the back buffer's format and size. It holds the picture of
    // the last Present, which frontBufferData reads.
    if (!m_front.init(this, GL_TEXTURE_2D, bb, m_parameters.BackBufferWidth, m_parameters.BackBufferHeight, 1, 1, 1,
                      false, true))
        return false;
    GLC(glNamedFramebufferTexture(m_frontFbo, GL_COLOR_ATTACHMENT0, m_front.texture(), 0));
    // Its contents count only after a Present; until then GetFrontBufferData returns black.
    m_frontValid = false;
    // An auto depth-stencil surface of the back buffer's size is made only when the parameters ask
    // for one.
    if (m_parameters.EnableAutoDepthStencil) {
        const FormatInfo* ds = formatInfo(m_parameters.AutoDepthStencilFormat);
        m_autoDepth = new Surface(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, true);
        if (!m_autoDepth->init(ds, m_parameters.BackBufferWidth, m_parameters.BackBufferHeight, false, true))
            return false;
    }
    return true;
}

void Device::releaseImplicitSurfaces() {
    // The target slots are cleared first, so the device state no longer names the surfaces about
    // to be deleted.
    rebind(m_renderTarget, (Surface*)nullptr);
    rebind(m_depthStencil, (Surface*)nullptr);
    // m_front is detached from its framebuffer before its texture is released.
    if (m_frontFbo) glNamedFramebufferTexture(m_frontFbo, GL_COLOR_ATTACHMENT0, 0, 0);
    m_front.release();
    m_frontValid = false;
    for (Surface** s : {&m_backBuffer, &m_autoDepth}) {
        if (!*s) continue;
        // Reset refuses while outside references exist, and the device is destroyed only when
        // none is left, so nothing else points to these.
        delete *s;
        *s = nullptr;
    }
}

void Device::resetState() {
    unsigned w = m_parameters.BackBufferWidth, h = m_parameters.BackBufferHeight;
    // The defaults are sized to the back buffer, and the state is told whether an auto
    // depth-stencil surface exists.
    m_state.reset(m_autoDepth != nullptr, w, h);
    m_framebufferDirty = true;
    // Every state group and both constant sets are marked for upload, because GL still holds
    // whatever was set before.
    m_dirty = GROUP_ALL;
    // Vertex constants use a version counter rather than a flag; bumping it makes every copy
    // tagged with an older version stale.
    ++m_vsConstantsVersion;
    m_psConstantsDirty = true;
    // The device's bindings are let go (objects only they kept are destroyed here).
    Surface* target = m_renderTarget;
    Surface* depthStencil = m_depthStencil;
    m_renderTarget = m_backBuffer;
    m_depthStencil = m_autoDepth;
    if (target && target != m_backBuffer) target->removeBinding();
    if (depthStencil && depthStencil != m_autoDepth) depthStencil->removeBinding();
    for (auto& s : m_streams) {
        rebind(s.buffer, (VertexBuffer*)nullptr);
        s = Stream();
    }
    rebind(m_indices, (IndexBuffer*)nullptr);
    rebind(m_declaration, (VertexDeclaration*)nullptr);
    rebind(m_vertexShader, (VertexShader*)nullptr);
    rebind(m_pixelShader, (PixelShader*)nullptr);
    for (unsigned i = 0; i < MAX_SAMPLERS; ++i) {
        // Each slot is cleared before its texture's binding is removed, so a texture destroyed by
        // removeBinding is never left in a slot.
        TextureCore* old = m_textureCores[i];
        m_textures[i] = nullptr;
        m_textureCores[i] = nullptr;
        m_samplerDirty[i] = true;
        if (old) old->binding->removeBinding();
        // Cleared in the same way SetSamplerState clears it, so the stage's sampler is resolved
        // again.
        m_stageSampler[i] = 0;
    }
    m_inputDirty = true;
    // With no previous declaration remembered, the next draw sets up its vertex input from
    // scratch.
    m_lastDeclaration = nullptr;
    // Creation and Reset always leave the device outside a BeginScene/EndScene pair.
    m_inScene = false;
}

bool Device::makeCurrent() {
    if (!m_context) return false;
    // Fast path: the context is already current on this thread.
    if (t_currentContext == m_context) return true;
    // SDL returns nonzero on failure; in that case the per-thread record is left unchanged.
    if (SDL_GL_MakeCurrent(m_sdlWindow, m_context) != 0) return false;
    t_currentContext = m_context;
    return true;
}

std::unique_lock<std::recursive_mutex> Device::lock() {
    // With D3DCREATE_MULTITHREADED every call takes the mutex. It is recursive because locking
    // methods call other locking methods, for example GetFrontBufferData calling frontBufferData.
    // Without the flag, an empty lock guards nothing.
    if (m_flags & D3DCREATE_MULTITHREADED) return std::unique_lock<std::recursive_mutex>(m_mutex);
    return std::unique_lock<std::recursive_mutex>();
}

void Device::registerResource(const void* resource, bool counted) {
    // m_live is the set of objects alive on this device. Counted objects also add to
    // m_defaultPoolResources, which must be zero for Reset to succeed.
    m_live.insert(resource);
    if (counted) ++m_defaultPoolResources;
}

void Device::unregisterResource(const void* resource, bool counted) {
    m_live.erase(resource);
    if (counted) --m_defaultPoolResources;
}

void Device::unbind(const void* object) {
    // Clears every device slot that still points to object, without touching any binding count. A
    // render target that goes falls back to the back buffer, while a depth-stencil surface that
    // goes leaves none bound.
    for (unsigned i = 0; i < MAX_SAMPLERS; ++i) {
        if (m_textureCores[i] == object) {
            m_textureCores[i] = nullptr;
            m_textures[i] = nullptr;
            m_samplerDirty[i] = true;
            m_dirty |= GROUP_PIXEL_KEY;
        }
    }
    for (Stream& s : m_streams)
        if (s.buffer && static_cast<ResourceBase*>(s.buffer) == object) s = Stream();
    if (m_indices && static_cast<ResourceBase*>(m_indices) == object) m_indices = nullptr;
    if (m_declaration == object) m_declaration = nullptr;
    if (m_lastDeclaration == object) m_lastDeclaration = nullptr;
    if (m_vertexShader == object) m_vertexShader = nullptr;
    if (m_pixelShader == object) m_pixelShader = nullptr;
    if (m_renderTarget && static_cast<ResourceBase*>(m_renderTarget) == object) {
        m_renderTarget = m_backBuffer;
        m_framebufferDirty = true;
    }
    if (m_depthStencil && static_cast<ResourceBase*>(m_depthStencil) == object) {
        m_depthStencil = nullptr;
        m_framebufferDirty = true;
    }
    // Vertex input is rebuilt on the next draw whether or not anything matched.
    m_inputDirty = true;
}

void Device::forgetTexture(GLuint texture) {
    // GL unbinds a deleted texture from the units holding it and from the bound frame buffer.
    m_gl.forgetTexture(texture);
    // GL may have detached the texture from the draw framebuffer, so the next applyFramebuffer
    // attaches the targets again.
    m_framebufferDirty = true;
}

void Device::forgetBuffer(GLuint buffer) {
    // Vertex arrays keep a deleted buffer until they are bound again; the cached bindings that
    // name it are forgotten, so a new buffer that gets the same name is bound anew.
    for (VertexDeclaration* vd : m_declarations) {
        for (unsigned i = 0; i < MAX_STREAMS; ++i)
            if (vd->buffers[i] == buffer) vd->buffers[i] = 0;
        // 0xFFFFFFFF marks the cached element buffer as unknown, which is distinct from 0, the
        // name of no buffer.
        if (vd->elements == buffer) vd->elements = 0xFFFFFFFFu;
    }
    // Forces the vertex input to be bound again on the next draw.
    m_inputDirty = true;
}

// True only on the thread where this code last made this device's context current; GL calls are
// made only there.
bool Device::onDeviceThread() const { return m_context && t_currentContext == m_context; }

void Device::deleteGLTexture(GLuint texture) {
    auto guard = lock();
    // Off the device thread the name is queued. deleteQueuedGLObjects deletes it later, at
    // BeginScene, Reset or destruction.
    if (onDeviceThread()) {
        forgetTexture(texture);
        glDeleteTextures(1, &texture);
    } else {
        m_queuedDeletions.textures.push_back(texture);
    }
}

void Device::deleteGLBuffer(GLuint buffer) {
    auto guard = lock();
    if (onDeviceThread()) {
        forgetBuffer(buffer);
        glDeleteBuffers(1, &buffer);
    } else {
        m_queuedDeletions.buffers.push_back(buffer);
    }
}

void Device::deleteGLVertexArray(GLuint vertexArray) {
    auto guard = lock();
    if (onDeviceThread()) {
        // Array 0 is bound first, so nothing keeps the deleted name as the current binding.
        m_gl.bindVertexArray(0);
        glDeleteVertexArrays(1, &vertexArray);
    } else {
        m_queuedDeletions.vertexArrays.push_back(vertexArray);
    }
}

void Device::deleteGLQuery(GLuint query, GLsync fence, bool active) {
    auto guard = lock();
    // Queries and fences are always queued, even on the device thread. Active queries have their
    // own list so that their running occlusion query can be ended first.
    if (query) (active ? m_queuedDeletions.activeQueries : m_queuedDeletions.queries).push_back(query);
    if (fence) m_queuedDeletions.fences.push_back(fence);
}

void Device::deleteQueuedGLObjects() {
    auto guard = lock();
    QueuedDeletions& q = m_queuedDeletions;
    // Nothing happens when the queue is empty or GL cannot be called from this thread; the queue
    // is then kept for a later call.
    if (!q.size() || !onDeviceThread()) return;
    // Cached state naming these objects is forgotten before the names are freed, because GL may
    // hand the same names out again.
    for (GLuint t : q.textures) forgetTexture(t);
    for (GLuint b : q.buffers) forgetBuffer(b);
    if (!q.vertexArrays.empty()) m_gl.bindVertexArray(0);
    // A single glEndQuery is enough: GL allows only one GL_SAMPLES_PASSED query to be active at a
    // time.
    if (!q.activeQueries.empty()) glEndQuery(GL_SAMPLES_PASSED);
    glDeleteTextures((GLsizei)q.textures.size(), q.textures.data());
    glDeleteBuffers((GLsizei)q.buffers.size(), q.buffers.data());
    glDeleteVertexArrays((GLsizei)q.vertexArrays.size(), q.vertexArrays.data());
    glDeleteQueries((GLsizei)q.queries.size(), q.queries.data());
    glDeleteQueries((GLsizei)q.activeQueries.size(), q.activeQueries.data());
    for (GLsync f : q.fences) glDeleteSync(f);
    // The queue is emptied in one step, after all the deletions.
    q = QueuedDeletions();
}

size_t Device::pendingGLDeletions() {
    auto guard = lock();
    return m_queuedDeletions.size();
}

Surface* Device::surfaceOf(IDirect3DSurface9* surface) {
    if (!surface) return nullptr;
    IDirect3DDevice9* owner = nullptr;
    // Only surfaces whose GetDevice answers this device are accepted, so objects from another
    // device are refused before the static_cast.
    if (FAILED(surface->GetDevice(&owner)) || !owner) return nullptr;
    // GetDevice added a reference, which is dropped at once; the pointer is only compared.
    owner->Release();
    return owner == this ? static_cast<Surface*>(surface) : nullptr;
}

TextureCore* Device::textureOf(IDirect3DBaseTexture9* texture) {
    if (!texture) return nullptr;
    IDirect3DDevice9* owner = nullptr;
    if (FAILED(texture->GetDevice(&owner)) || !owner) return nullptr;
    owner->Release();
    if (owner != this) return nullptr;
    // The interface is cast through its concrete class, chosen by resource type, to reach the
    // TextureCore base. Other resource types give null.
    switch (texture->GetType()) {
        case D3DRTYPE_TEXTURE: return static_cast<Texture2D*>(texture);
        case D3DRTYPE_CUBETEXTURE: return static_cast<CubeTexture*>(texture);
        case D3DRTYPE_VOLUMETEXTURE: return static_cast<VolumeTexture*>(texture);
        default: return nullptr;
    }
}

// ---- cooperative level, Reset, loss -------------------------------------------------------

void Device::showOnWindow() {
    if (m_parameters.Windowed) {
        win::leaveFullScreen(m_window);
    } else {
        win::enterFullScreen(m_window, (int)m_parameters.BackBufferWidth, (int)m_parameters.BackBufferHeight);
    }
}

// Only full-screen devices are lost by minimising; a windowed device keeps working.
bool Device::minimizedFullScreen() const { return !m_parameters.Windowed && win::isMinimized(m_window); }

void Device::checkLostByWindow() {
    // Minimised full screen: lost now, and not-reset once the window is back.
    if (minimizedFullScreen()) m_lost = LOST_NOTRESET;
}

void Device::injectLoss() {
    auto guard = lock();
    // Only a working device moves to LOST_REPORT; a device that is already lost keeps its state.
    if (m_lost == LOST_NONE) m_lost = LOST_REPORT;
    win::wake(m_window);  // a main loop waiting for a message sees the loss at once
}

HRESULT WINAPI Device::TestCooperativeLevel() {
    auto guard = lock();
    // LOST_REPORT is answered once with DEVICELOST and then turns into LOST_NOTRESET. From then on
    // DEVICENOTRESET is returned until Reset succeeds. While the full-screen window stays
    // minimised, DEVICELOST is returned whatever the state is.
    checkLostByWindow();
    if (minimizedFullScreen()) return D3DERR_DEVICELOST;
    if (m_lost == LOST_NONE) return D3D_OK;
    if (m_lost == LOST_REPORT) {
        m_lost = LOST_NOTRESET;
        return D3DERR_DEVICELOST;
    }
    return D3DERR_DEVICENOTRESET;
}

HRESULT WINAPI Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
    auto guard = lock();
    if (!parameters) return D3DERR_INVALIDCALL;
    // Still lost: Reset succeeds only once TestCooperativeLevel has answered not-reset.
    if (minimizedFullScreen() || m_lost == LOST_REPORT) return D3DERR_DEVICELOST;
    // The device lets go of what is bound before it counts what is still alive.
    if (makeCurrent()) deleteQueuedGLObjects();
    resetState();
    // Any live default-pool resource, any extra swap chain, or any program reference to the back
    // buffer or auto depth-stencil surface blocks Reset. The device is then left not-reset.
    if (m_defaultPoolResources > 0 || m_extraSwapChains > 0 || (m_backBuffer && m_backBuffer->refs() > 0) ||
        (m_autoDepth && m_autoDepth->refs() > 0)) {
        m_lost = LOST_NOTRESET;
        return D3DERR_INVALIDCALL;
    }
    // Validation runs on a copy, so a refusal leaves the caller's parameters untouched; on success
    // the caller receives the validated copy.
    D3DPRESENT_PARAMETERS p = *parameters;
    HRESULT hr = validatePresentParameters(m_adapter, m_window, &p);
    if (FAILED(hr)) {
        m_lost = LOST_NOTRESET;
        return hr;
    }
    if (!makeCurrent()) return D3DERR_DRIVERINTERNALERROR;
    // resetState runs again right before the release, so no target slot names the surfaces about
    // to be deleted.
    resetState();
    releaseImplicitSurfaces();
    m_parameters = p;
    *parameters = p;
    showOnWindow();
    SDL_GL_SetSwapInterval(m_parameters.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    if (!createImplicitSurfaces()) {
        m_lost = LOST_NOTRESET;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // A final resetState binds the new implicit surfaces and sizes the default viewport and
    // scissor to the new back buffer.
    resetState();
    m_gl.invalidate();
    m_lost = LOST_NONE;
    return D3D_OK;
}

// A fixed answer of 512 MiB (512 << 20), not a measurement.
UINT WINAPI Device::GetAvailableTextureMem() { return 512u << 20; }

// There is nothing to evict, so this always succeeds.
HRESULT WINAPI Device::EvictManagedResources() { return D3D_OK; }

HRESULT WINAPI Device::GetDirect3D(IDirect3D9** d3d) {
    auto guard = lock();
    if (!d3d) return D3DERR_INVALIDCALL;
    m_d3d->AddRef();
    *d3d = m_d3d;
    return D3D_OK;
}

HRESULT WINAPI Device::GetDeviceCaps(D3DCAPS9* caps) {
    auto guard = lock();
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = m_adapter.caps;
    return D3D_OK;
}

HRESULT WINAPI Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
    auto guard = lock();
    if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
    // A windowed device reports the adapter's current mode. A full-screen device reports the back
    // buffer's size at 60 Hz in X8R8G8B8.
    if (m_parameters.Windowed) {
        *mode = m_adapter.current;
    } else {
        *mode = {m_parameters.BackBufferWidth, m_parameters.BackBufferHeight, 60, D3DFMT_X8R8G8B8};
    }
    return D3D_OK;
}

HRESULT WINAPI Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
    auto guard = lock();
    if (!p) return D3DERR_INVALIDCALL;
    // Always reports adapter 0.
    p->AdapterOrdinal = 0;
    p->DeviceType = m_type;
    p->hFocusWindow = m_focus;
    p->BehaviorFlags = m_flags;
    return D3D_OK;
}

HRESULT WINAPI Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) {
    auto guard = lock();
    // Extra swap chains are allowed only when both the device and the new chain are windowed. Each
    // chain holds a device reference (the AddRef below) and is counted through swapChainAdded; the
    // count blocks Reset until swapChainReleased lowers it.
    if (!parameters || !swapChain || !m_parameters.Windowed || !parameters->Windowed) return D3DERR_INVALIDCALL;
    *swapChain = nullptr;
    D3DPRESENT_PARAMETERS p = *parameters;
    HRESULT hr = validatePresentParameters(m_adapter, m_window, &p);
    if (FAILED(hr)) return hr;
    AddRef();
    SwapChain* chain = new SwapChain(this, false);
    swapChainAdded();
    *swapChain = chain;
    return D3D_OK;
}

void Device::swapChainReleased(bool implicit) {
    if (!implicit) --m_extraSwapChains;
}

HRESULT WINAPI Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
    auto guard = lock();
    if (!swapChain) return D3DERR_INVALIDCALL;
    *swapChain = nullptr;
    if (index != 0) return D3DERR_INVALIDCALL;
    m_swapChain->AddRef();
    *swapChain = m_swapChain;
    return D3D_OK;
}

// Always 1, because extra swap chains are not counted here.
UINT WINAPI Device::GetNumberOfSwapChains() { return 1; }

HRESULT WINAPI Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                     IDirect3DSurface9** backBuffer) {
    auto guard = lock();
    if (!backBuffer) return D3DERR_INVALIDCALL;
    *backBuffer = nullptr;
    // The single back buffer surface is returned for any index below BackBufferCount.
    if (swapChain != 0 || index >= m_parameters.BackBufferCount || type != D3DBACKBUFFER_TYPE_MONO || !m_backBuffer)
        return D3DERR_INVALIDCALL;
    m_backBuffer->AddRef();
    *backBuffer = m_backBuffer;
    return D3D_OK;
}

HRESULT WINAPI Device::GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) {
    auto guard = lock();
    if (swapChain != 0 || !status) return D3DERR_INVALIDCALL;
    status->InVBlank = FALSE;
    status->ScanLine = 0;
    return D3D_OK;
}

void WINAPI Device::SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) {
    auto guard = lock();
    // SetGammaRamp returns nothing, so unknown flags or a null ramp are ignored silently. The ramp
    // is only stored, and GetGammaRamp returns it.
    if (swapChain != 0 || !ramp || (flags & ~D3DSGR_CALIBRATE)) return;
    m_gamma = *ramp;
}

void WINAPI Device::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
    auto guard = lock();
    if (swapChain == 0 && ramp) *ramp = m_gamma;
}

// ---- resource creation --------------------------------------------------------------------

namespace {

// The checks every texture creation shares; fills *levels with the real count.
HRESULT checkTexture(const AdapterInfo& a, D3DRESOURCETYPE type, UINT w, UINT h, UINT d, UINT* levels, DWORD usage,
                     D3DFORMAT format, D3DPOOL pool) {
    // A zero size in any dimension, or a pool outside the known range, is refused.
    if (!w || !h || !d || !validPool(pool)) return D3DERR_INVALIDCALL;
    const DWORD allowed = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP |
                          D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DMAP;
    if (usage & ~allowed) return D3DERR_INVALIDCALL;
    // Render targets and depth textures exist only in the default pool, and dynamic textures never
    // in the managed pool.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
        return D3DERR_INVALIDCALL;
    // Volume textures are bounded by MaxVolumeExtent in every dimension. Other textures are
    // bounded by MaxTextureWidth, and their d is 1.
    UINT maxSize = type == D3DRTYPE_VOLUMETEXTURE ? a.caps.MaxVolumeExtent : a.caps.MaxTextureWidth;
    if (w > maxSize || h > maxSize || d > a.caps.MaxVolumeExtent) return D3DERR_INVALIDCALL;
    // Non-scratch textures must pass the adapter's format check. Scratch textures only need a
    // format with a GL internal format.
    if (pool != D3DPOOL_SCRATCH) {
        HRESULT hr = checkDeviceFormat(a, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                       usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL), type, format);
        if (FAILED(hr)) return D3DERR_INVALIDCALL;
    } else if (!formatInfo(format) || !formatInfo(format)->internalFormat) {
        return D3DERR_INVALIDCALL;
    }
    const FormatInfo* f = formatInfo(format);
    if ((f->flags & FF_COMPRESSED) && type == D3DRTYPE_VOLUMETEXTURE) return D3DERR_INVALIDCALL;
    unsigned full = fullLevelCount(w, h, d);
    // With autogen the program may ask for 0 or 1 levels, and the full chain is created;
    // glGenerateTextureMipmap fills the levels below the first. For example, 64x32 gets 7 levels.
    if (usage & D3DUSAGE_AUTOGENMIPMAP) {
        if (*levels > 1 || pool == D3DPOOL_SYSTEMMEM || (f->flags & (FF_COMPRESSED | FF_DEPTH)))
            return D3DERR_INVALIDCALL;
        *levels = full;
    } else if (*levels == 0 || *levels > full) {
        if (*levels > full) return D3DERR_INVALIDCALL;
        *levels = full;
    }
    return D3D_OK;
}

// A texture keeps a CPU copy only when the program may lock it: not render targets or depth
// textures, and in the default pool only dynamic ones (the others are filled by UpdateTexture
// or UpdateSurface straight into the GL texture).
bool cpuCopy(DWORD usage, D3DPOOL pool) {
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return false;
    return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
}

}  // namespace

HRESULT WINAPI Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                     D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) {
    auto guard = lock();
    // Shared handles are not offered: any non-null shared pointer fails.
    if (!texture || shared) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    HRESULT hr = checkTexture(m_adapter, D3DRTYPE_TEXTURE, width, height, 1, &levels, usage, format, pool);
    if (FAILED(hr)) return hr;
    Texture2D* t = new Texture2D(this, pool, usage);
    t->type = D3DRTYPE_TEXTURE;
    // Default and managed textures get a GL texture. System-memory and scratch textures live in
    // CPU memory only.
    bool gpu = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED;
    bool cpu = cpuCopy(usage, pool);
    if (!t->store.init(this, GL_TEXTURE_2D, formatInfo(format), width, height, 1, levels, 1, cpu, gpu)) {
        // Release drops the only reference to the half-built texture.
        t->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = t;
    return D3D_OK;
}

HRESULT WINAPI Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                           D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                           HANDLE* shared) {
    auto guard = lock();
    if (!texture || shared) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // A volume cannot be a render target or a depth texture.
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    HRESULT hr = checkTexture(m_adapter, D3DRTYPE_VOLUMETEXTURE, width, height, depth, &levels, usage, format, pool);
    if (FAILED(hr)) return hr;
    VolumeTexture* t = new VolumeTexture(this, pool, usage);
    t->type = D3DRTYPE_VOLUMETEXTURE;
    bool gpu = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED;
    if (!t->store.init(this, GL_TEXTURE_3D, formatInfo(format), width, height, depth, levels, 1, cpuCopy(usage, pool),
                       gpu)) {
        t->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = t;
    return D3D_OK;
}

HRESULT WINAPI Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DCubeTexture9** texture, HANDLE* shared) {
    auto guard = lock();
    if (!texture || shared) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // A cube can be a render target but not a depth texture; the store below gets 6 faces.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
    HRESULT hr = checkTexture(m_adapter, D3DRTYPE_CUBETEXTURE, edge, edge, 1, &levels, usage, format, pool);
    if (FAILED(hr)) return hr;
    CubeTexture* t = new CubeTexture(this, pool, usage);
    t->type = D3DRTYPE_CUBETEXTURE;
    bool gpu = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED;
    bool cpu = cpuCopy(usage, pool);
    if (!t->store.init(this, GL_TEXTURE_CUBE_MAP, formatInfo(format), edge, edge, 1, levels, 6, cpu, gpu)) {
        t->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = t;
    return D3D_OK;
}

HRESULT WINAPI Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                          IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
    auto guard = lock();
    if (!buffer || shared) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    const DWORD allowed = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP |
                          D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES;
    // The length must be 1 byte to 1 GiB (1u << 30). The usage may hold only the listed bits.
    if (!length || length > (1u << 30) || !validPool(pool) || (usage & ~allowed)) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    if (fvf) {
        Declaration d;
        // With an FVF, the FVF must convert to a declaration and the buffer must hold at least one
        // vertex of it.
        if (!declarationFromFvf(fvf, &d) || length < fvfSize(fvf)) return D3DERR_INVALIDCALL;
    }
    *buffer = new VertexBuffer(this, pool, usage, length, fvf);
    return D3D_OK;
}

HRESULT WINAPI Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
    auto guard = lock();
    if (!buffer || shared) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    const DWORD allowed = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP |
                          D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES;
    if (!length || length > (1u << 30) || !validPool(pool) || (usage & ~allowed)) return D3DERR_INVALIDCALL;
    // Only 16-bit and 32-bit index formats are accepted.
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    *buffer = new IndexBuffer(this, pool, usage, length, format);
    return D3D_OK;
}

HRESULT WINAPI Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                          DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) {
    auto guard = lock();
    if (!surface || shared) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // Multisampling, quality levels and lockable render targets are refused, as are sizes outside
    // the caps.
    if (!width || !height || width > m_adapter.caps.MaxTextureWidth || height > m_adapter.caps.MaxTextureHeight ||
        ms != D3DMULTISAMPLE_NONE || quality != 0 || lockable)
        return D3DERR_INVALIDCALL;
    if (!(formatFlags(m_adapter, format) & FF_RENDERTARGET)) return D3DERR_INVALIDCALL;
    Surface* s = new Surface(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, false);
    if (!s->init(formatInfo(format), width, height, false, true)) {
        s->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *surface = s;
    return D3D_OK;
}

HRESULT WINAPI Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                                 DWORD quality, BOOL, IDirect3DSurface9** surface, HANDLE* shared) {
    auto guard = lock();
    if (!surface || shared) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // The lockable argument is ignored; only the size, multisampling and a depth format are
    // checked.
    if (!width || !height || width > m_adapter.caps.MaxTextureWidth || height > m_adapter.caps.MaxTextureHeight ||
        ms != D3DMULTISAMPLE_NONE || quality != 0)
        return D3DERR_INVALIDCALL;
    if (!(formatFlags(m_adapter, format) & FF_DEPTH)) return D3DERR_INVALIDCALL;
    Surface* s = new Surface(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, false);
    if (!s->init(formatInfo(format), width, height, false, true)) {
        s->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *surface = s;
    return D3D_OK;
}

HRESULT WINAPI Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                   IDirect3DSurface9** surface, HANDLE* shared) {
    auto guard = lock();
    if (!surface || shared) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // An offscreen plain surface may be up to 16384 pixels per side, in any pool but managed, and
    // never in a depth format.
    if (!width || !height || width > 16384 || height > 16384 || !validPool(pool) || pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    const FormatInfo* f = formatInfo(format);
    if (!f || !f->internalFormat || (f->flags & FF_DEPTH)) return D3DERR_INVALIDCALL;
    Surface* s = new Surface(this, pool, 0, false);
    if (!s->init(f, width, height, true, false)) {
        s->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *surface = s;
    return D3D_OK;
}

HRESULT WINAPI Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                               IDirect3DVertexDeclaration9** declaration) {
    auto guard = lock();
    if (!declaration) return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    Declaration d;
    if (!parseDeclaration(elements, &d)) return D3DERR_INVALIDCALL;
    for (const D3DVERTEXELEMENT9& e : d.elements)
        if (!declTypeInfo(e.Type)->type) return D3DERR_INVALIDCALL;  // a type the caps do not offer
    *declaration = new VertexDeclaration(this, d);
    return D3D_OK;
}

HRESULT WINAPI Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
    auto guard = lock();
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    // shaderTokenCount returns 0 for a token stream it does not accept, which makes creation fail.
    size_t n = shaderTokenCount(function, true);
    if (!n) return D3DERR_INVALIDCALL;
    *shader = new VertexShader(this, function, n, true);
    return D3D_OK;
}

HRESULT WINAPI Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
    auto guard = lock();
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    size_t n = shaderTokenCount(function, false);
    if (!n) return D3DERR_INVALIDCALL;
    *shader = new PixelShader(this, function, n, false);
    return D3D_OK;
}

HRESULT WINAPI Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
    auto guard = lock();
    if (type != D3DQUERYTYPE_OCCLUSION && type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
    if (!query) return D3D_OK;  // the platform's way to ask whether a type is supported
    *query = new Query(this, type);
    return D3D_OK;
}

// ---- copies between surfaces --------------------------------------------------------------

bool Device::readSurface(Surface* surface, std::vector<unsigned char>* pixels) {
    return readImage(surface->store(), surface->face(), surface->level(), true, pixels);
}

bool Device::readImage(ImageStore& store, unsigned face, unsigned level, bool bgra,
                       std::vector<unsigned char>* pixels) {
    const FormatInfo* f = store.format();
    const SubImage& sub = store.sub(face, level);
    unsigned w = sub.width, h = sub.height;
    // The buffer is sized and zeroed before any check, so a failed read still leaves zeros of the
    // expected size. That is w*h*4 bytes for BGRA and pitch*h bytes in the format's own layout; a
    // 640x480 BGRA read is 1228800 bytes.
    pixels->assign(bgra ? (size_t)w * h * 4 : (size_t)sub.pitch * h, 0);
    // Depth and compressed images cannot be read back, and neither can a store without a GL
    // texture.
    if (!store.texture() || (f->flags & (FF_DEPTH | FF_COMPRESSED))) return false;
    if (!makeCurrent()) return false;
    // upload runs first, so changes marked dirty in the CPU copy reach the texture before it is
    // read.
    store.upload();
    GLenum format = bgra ? (GLenum)GL_BGRA : f->glFormat, type = bgra ? (GLenum)GL_UNSIGNED_BYTE : f->glType;
    // Alignment 1 and row length 0 make GL write the rows back to back, with no padding.
    GLC(glPixelStorei(GL_PACK_ALIGNMENT, 1));
    GLC(glPixelStorei(GL_PACK_ROW_LENGTH, 0));
    // A 2D texture has one layer; for other targets the face is read as the layer.
    GLint layer = store.target() == GL_TEXTURE_2D ? 0 : (GLint)face;
    GLC(glGetTextureSubImage(store.texture(), (GLint)level, 0, 0, layer, (GLsizei)w, (GLsizei)h, 1, format, type,
                             (GLsizei)pixels->size(), pixels->data()));
    // Formats without alpha are read back with alpha 0xFF, so no stray alpha values leak out.
    if (bgra && (f->flags & FF_NO_ALPHA))
        for (size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 0xFF;
    return true;
}

namespace {

// Writes pixels into a surface's CPU copy: `bytes` in the surface's own format and layout.
bool storePixels(Surface* s, const std::vector<unsigned char>& bytes) {
    SubImage& sub = s->store().sub(s->face(), s->level());
    // Refuses data larger than the sub-image; smaller data fills only its start.
    if (sub.bytes.size() < bytes.size()) return false;
    memcpy(sub.bytes.data(), bytes.data(), bytes.size());
    // Marking the sub-image dirty lets the next upload send the new bytes to GL.
    s->store().markDirty(s->face(), s->level());
    return true;
}

}  // namespace

HRESULT WINAPI Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
    auto guard = lock();
    Surface* src = surfaceOf(renderTarget);
    Surface* dst = surfaceOf(destination);
    // The source must be a render target, and the destination a system-memory surface of the same
    // size and format.
    if (!src || !dst || dst->pool() != D3DPOOL_SYSTEMMEM || !(src->usage() & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    if (src->width() != dst->width() || src->height() != dst->height() ||
        src->format()->format != dst->format()->format)
        return D3DERR_INVALIDCALL;
    // A lost device refuses the copy.
    if (m_lost != LOST_NONE) return D3DERR_DEVICELOST;
    // Read in the format's own bytes: every render-target format comes back as the program
    // would have written it.
    std::vector<unsigned char> pixels;
    if (!readImage(src->store(), src->face(), src->level(), false, &pixels) || !storePixels(dst, pixels))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT Device::frontBufferData(IDirect3DSurface9* destination) {
    auto guard = lock();
    Surface* dst = surfaceOf(destination);
    // Only a system-memory A8R8G8B8 surface can receive the front buffer.
    if (!dst || dst->pool() != D3DPOOL_SYSTEMMEM || dst->format()->format != D3DFMT_A8R8G8B8)
        return D3DERR_INVALIDCALL;
    // Full screen: the back buffer's size. Windowed: the desktop's, with the client area at its
    // place on the screen and black around it.
    UINT frontW = m_parameters.BackBufferWidth, frontH = m_parameters.BackBufferHeight;
    UINT wantW = frontW, wantH = frontH;
    if (m_parameters.Windowed) {
        int dw, dh;
        trv::win::desktopSize(&dw, &dh);
        wantW = (UINT)dw;
        wantH = (UINT)dh;
    }
    if (dst->width() != wantW || dst->height() != wantH) return D3DERR_INVALIDCALL;
    // The picture of the last Present (black before the first one).
    std::vector<unsigned char> front;
    // When there has been no Present yet, or the read fails, the front is black at the back
    // buffer's size.
    if (!m_frontValid || !readImage(m_front, 0, 0, true, &front)) front.assign((size_t)frontW * frontH * 4, 0);
    if (!m_parameters.Windowed) {
        storePixels(dst, front);
        return D3D_OK;
    }
    std::vector<unsigned char> screen((size_t)wantW * wantH * 4, 0);
    // The desktop starts opaque black (alpha 0xFF), so pixels outside the window are black.
    for (size_t i = 3; i < screen.size(); i += 4) screen[i] = 0xFF;
    POINT origin = {0, 0};
    HWND window = m_window ? m_window : m_focus;
    // ClientToScreen turns the client origin into desktop coordinates. Without a window the
    // picture stays at 0,0.
    if (window) ClientToScreen(window, &origin);
    // Each row is clipped to the desktop: rows above or below it are skipped, and x0..x1 keep only
    // the columns inside. For example, origin.x -10 with frontW 800 and wantW 1920 copies columns
    // 10..799 to screen columns 0..789.
    for (UINT y = 0; y < frontH; ++y) {
        long sy = origin.y + (long)y;
        if (sy < 0 || sy >= (long)wantH) continue;
        long x0 = origin.x < 0 ? -origin.x : 0;
        long x1 = (long)frontW;
        if (origin.x + x1 > (long)wantW) x1 = (long)wantW - origin.x;
        if (x1 <= x0) continue;
        memcpy(&screen[((size_t)sy * wantW + (size_t)(origin.x + x0)) * 4], &front[((size_t)y * frontW + (size_t)x0) * 4],
               (size_t)(x1 - x0) * 4);
    }
    storePixels(dst, screen);
    return D3D_OK;
}

HRESULT WINAPI Device::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* destination) {
    auto guard = lock();
    // Only swap chain 0 exists.
    if (swapChain != 0) return D3DERR_INVALIDCALL;
    return frontBufferData(destination);
}

HRESULT WINAPI Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                   const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
    auto guard = lock();
    Surface* src = surfaceOf(source);
    Surface* dst = surfaceOf(destination);
    // Both surfaces must be in the default pool and distinct, and no scene may be open.
    if (!src || !dst || src == dst || src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_DEFAULT ||
        m_inScene)
        return D3DERR_INVALIDCALL;
    if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
    if (!(dst->usage() & D3DUSAGE_RENDERTARGET) && !(dst->usage() & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    bool depth = (src->format()->flags & FF_DEPTH) != 0;
    // Color-to-depth and depth-to-color copies are refused.
    if (depth != ((dst->format()->flags & FF_DEPTH) != 0)) return D3DERR_INVALIDCALL;
    RECT s = {0, 0, (LONG)src->width(), (LONG)src->height()};
    RECT d = {0, 0, (LONG)dst->width(), (LONG)dst->height()};
    // Each rect must lie inside its surface and be non-empty; a missing rect means the whole
    // surface. The two sizes may differ, in which case the blit scales.
    if (sourceRect) {
        if (sourceRect->left < 0 || sourceRect->top < 0 || sourceRect->right > s.right ||
            sourceRect->bottom > s.bottom || sourceRect->left >= sourceRect->right ||
            sourceRect->top >= sourceRect->bottom)
            return D3DERR_INVALIDCALL;
        s = *sourceRect;
    }
    if (destRect) {
        if (destRect->left < 0 || destRect->top < 0 || destRect->right > d.right || destRect->bottom > d.bottom ||
            destRect->left >= destRect->right || destRect->top >= destRect->bottom)
            return D3DERR_INVALIDCALL;
        d = *destRect;
    }
    // While the device is lost the call does nothing and reports success.
    if (m_lost != LOST_NONE) return D3D_OK;
    if (!makeCurrent() || !src->store().texture() || !dst->store().texture()) return D3DERR_INVALIDCALL;
    // Pending CPU changes of the source are uploaded before the blit reads it.
    src->store().upload();
    // Clears the other kind of attachment before attaching this one, so a color blit never sees a
    // stale depth image and a depth blit never sees a stale color image. A cube face is attached
    // as a layer.
    auto attach = [](GLuint fbo, Surface* surface, GLenum attachment) {
        GLenum other = attachment == GL_COLOR_ATTACHMENT0 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
        glNamedFramebufferTexture(fbo, other, 0, 0);
        if (surface->store().target() == GL_TEXTURE_CUBE_MAP) {
            glNamedFramebufferTextureLayer(fbo, attachment, surface->store().texture(), (GLint)surface->level(),
                                           (GLint)surface->face());
        } else {
            glNamedFramebufferTexture(fbo, attachment, surface->store().texture(), (GLint)surface->level());
        }
    };
    // A depth format with stencil uses the combined attachment, so the stencil is copied too.
    GLenum attachment = depth ? ((src->format()->flags & FF_STENCIL) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT)
                              : GL_COLOR_ATTACHMENT0;
    attach(m_readFbo, src, attachment);
    attach(m_copyFbo, dst, attachment);
    // The scissor test is turned off and the write masks opened before the blit. The groups marked
    // dirty afterwards restore the program's values on the next draw.
    m_gl.enable(CAP_SCISSOR_TEST, false);
    m_gl.colorMask(0xF);
    if (depth) {
        m_gl.depthMask(true);
        m_gl.stencilMask(0xFFFFFFFF);
    }
    // Both images hold the top row first, so the copy needs no flip.
    GLC(glBlitNamedFramebuffer(m_readFbo, m_copyFbo, s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                               depth ? (GL_DEPTH_BUFFER_BIT | ((src->format()->flags & FF_STENCIL) ? GL_STENCIL_BUFFER_BIT : 0))
                                     : GL_COLOR_BUFFER_BIT,
                               (filter == D3DTEXF_LINEAR && !depth) ? GL_LINEAR : GL_NEAREST));
    // The frame-buffer objects stay; only the surfaces' images leave them.
    glNamedFramebufferTexture(m_readFbo, attachment, 0, 0);
    glNamedFramebufferTexture(m_copyFbo, attachment, 0, 0);
    m_dirty |= GROUP_SCISSOR | GROUP_COLORMASK | GROUP_DEPTH | GROUP_STENCIL;
    return D3D_OK;
}

HRESULT WINAPI Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                     IDirect3DSurface9* destination, const POINT* destPoint) {
    auto guard = lock();
    Surface* src = surfaceOf(source);
    Surface* dst = surfaceOf(destination);
    // The copy goes from a system-memory surface to a default-pool surface of the same format, and
    // never in a depth format.
    if (!src || !dst || src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT ||
        src->format() != dst->format() || (src->format()->flags & FF_DEPTH))
        return D3DERR_INVALIDCALL;
    SubImage& s = src->store().sub(src->face(), src->level());
    SubImage& d = dst->store().sub(dst->face(), dst->level());
    RECT r = {0, 0, (LONG)s.width, (LONG)s.height};
    if (sourceRect) r = *sourceRect;
    POINT p = destPoint ? *destPoint : POINT{0, 0};
    const FormatInfo* f = src->format();
    // The rect must be non-empty and inside the source. The point must keep the rect inside the
    // destination.
    if (r.left < 0 || r.top < 0 || r.right > (LONG)s.width || r.bottom > (LONG)s.height || r.left >= r.right ||
        r.top >= r.bottom || p.x < 0 || p.y < 0 || p.x + (r.right - r.left) > (LONG)d.width ||
        p.y + (r.bottom - r.top) > (LONG)d.height)
        return D3DERR_INVALIDCALL;
    // Compressed data moves in 4x4 blocks, so the rect's corner and the destination point must be
    // multiples of 4.
    if ((f->flags & FF_COMPRESSED) && ((r.left | r.top | p.x | p.y) & 3)) return D3DERR_INVALIDCALL;
    // While the device is lost the call does nothing and reports success.
    if (m_lost != LOST_NONE) return D3D_OK;
    // A source without CPU bytes has nothing to copy.
    if (!makeCurrent() || !dst->store().texture() || s.bytes.empty()) return D3DERR_INVALIDCALL;
    dst->store().upload();
    GLC(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    unsigned w = (unsigned)(r.right - r.left), h = (unsigned)(r.bottom - r.top);
    GLint layer = dst->store().target() == GL_TEXTURE_CUBE_MAP ? (GLint)dst->face() : 0;
    if (f->flags & FF_COMPRESSED) {
        // Blocks across and down are rounded up, so a 10x6 rect is 3x2 blocks. Each block row is
        // taken from the source at s.pitch, starting at block column r.left / 4.
        unsigned bw = (w + 3) / 4, bh = (h + 3) / 4;
        std::vector<unsigned char> blocks((size_t)bw * bh * f->bytes);
        for (unsigned y = 0; y < bh; ++y)
            memcpy(&blocks[(size_t)y * bw * f->bytes],
                   &s.bytes[(size_t)(r.top / 4 + y) * s.pitch + (size_t)(r.left / 4) * f->bytes], (size_t)bw * f->bytes);
        GLC(glCompressedTextureSubImage3D(dst->store().texture(), (GLint)dst->level(), p.x, p.y, layer, (GLsizei)w,
                                          (GLsizei)h, 1, f->internalFormat, (GLsizei)blocks.size(), blocks.data()));
    } else {
        // A row length in pixels lets GL step over the source's full width between rows; it is set
        // back to 0 afterwards.
        GLC(glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)s.width));
        const unsigned char* start = &s.bytes[(size_t)r.top * s.pitch + (size_t)r.left * f->bytes];
        if (dst->store().target() == GL_TEXTURE_CUBE_MAP) {
            GLC(glTextureSubImage3D(dst->store().texture(), (GLint)dst->level(), p.x, p.y, layer, (GLsizei)w,
                                    (GLsizei)h, 1, f->glFormat, f->glType, start));
        } else {
            GLC(glTextureSubImage2D(dst->store().texture(), (GLint)dst->level(), p.x, p.y, (GLsizei)w, (GLsizei)h,
                                    f->glFormat, f->glType, start));
        }
        GLC(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
    }
    return D3D_OK;
}

HRESULT WINAPI Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) {
    auto guard = lock();
    TextureCore* src = textureOf(source);
    TextureCore* dst = textureOf(destination);
    if (!src || !dst || src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT || src->type != dst->type ||
        src->store.format() != dst->store.format())
        return D3DERR_INVALIDCALL;
    // The source may have fewer levels only when the destination generates its own mipmaps.
    if (src->store.levels() < dst->store.levels() && !(dst->usage() & D3DUSAGE_AUTOGENMIPMAP))
        return D3DERR_INVALIDCALL;
    if (src->store.sub(0, 0).width != dst->store.sub(0, 0).width ||
        src->store.sub(0, 0).height != dst->store.sub(0, 0).height)
        return D3DERR_INVALIDCALL;
    // The smaller level count is copied, and only level 0 for autogen destinations, whose other
    // levels come from glGenerateTextureMipmap.
    unsigned levels = dst->store.levels() < src->store.levels() ? dst->store.levels() : src->store.levels();
    if (dst->usage() & D3DUSAGE_AUTOGENMIPMAP) levels = 1;
    for (unsigned f = 0; f < dst->store.faces(); ++f) {
        for (unsigned l = 0; l < levels; ++l) {
            SubImage& d = dst->store.sub(f, l);
            SubImage& s = src->store.sub(f, l);
            if (d.bytes.empty()) {
                // A render-target or default-pool texture without a CPU copy: upload directly.
                if (!makeCurrent()) return D3DERR_INVALIDCALL;
                // The bytes are borrowed for a single upload and then freed, so the destination
                // keeps no CPU copy.
                d.bytes = s.bytes;
                d.dirty = true;
                dst->store.markDirty(f, l);
                dst->store.upload();
                d.bytes.clear();
                d.bytes.shrink_to_fit();
            } else {
                d.bytes = s.bytes;
                dst->store.markDirty(f, l);
            }
        }
    }
    // The whole chain of an autogen texture is regenerated from the newly uploaded first level.
    if ((dst->usage() & D3DUSAGE_AUTOGENMIPMAP) && makeCurrent()) {
        dst->store.upload();
        GLC(glGenerateTextureMipmap(dst->store.texture()));
    }
    return D3D_OK;
}

HRESULT WINAPI Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
    auto guard = lock();
    Surface* s = surfaceOf(surface);
    // Only default-pool, non-depth surfaces can be filled.
    if (!s || s->pool() != D3DPOOL_DEFAULT || (s->format()->flags & FF_DEPTH)) return D3DERR_INVALIDCALL;
    RECT r = {0, 0, (LONG)s->width(), (LONG)s->height()};
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > r.right || rect->bottom > r.bottom ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        r = *rect;
    }
    // While the device is lost the call does nothing and reports success.
    if (m_lost != LOST_NONE) return D3D_OK;
    if (!s->store().texture()) {
        // An offscreen plain surface in memory: fill the bytes (32-bit formats).
        SubImage& sub = s->store().sub(0, 0);
        // Only 4-byte pixels are filled, by copying the D3DCOLOR's own bytes into each pixel;
        // other sizes are refused.
        if (s->format()->bytes != 4) return D3DERR_INVALIDCALL;
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) memcpy(&sub.bytes[(size_t)y * sub.pitch + (size_t)x * 4], &color, 4);
        return D3D_OK;
    }
    if (!makeCurrent()) return D3DERR_INVALIDCALL;
    // m_copyFbo is borrowed: its depth attachment is cleared, the surface's image is attached, and
    // the image is detached again after the clear.
    GLuint fbo = m_copyFbo;
    glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    if (s->store().target() == GL_TEXTURE_CUBE_MAP) {
        glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0, s->store().texture(), (GLint)s->level(),
                                       (GLint)s->face());
    } else {
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, s->store().texture(), (GLint)s->level());
    }
    float c[4];
    colorToFloats(color, c);
    // The scissor limits the clear to r, because GL clears ignore the viewport but honour the
    // scissor.
    m_gl.enable(CAP_SCISSOR_TEST, true);
    m_gl.scissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    m_gl.colorMask(0xF);
    GLC(glClearNamedFramebufferfv(fbo, GL_COLOR, 0, c));
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, 0, 0);
    m_dirty |= GROUP_SCISSOR | GROUP_COLORMASK;
    return D3D_OK;
}

// ---- targets ------------------------------------------------------------------------------

void Device::targetSize(unsigned* width, unsigned* height) {
    *width = m_renderTarget ? m_renderTarget->width() : 1;
    *height = m_renderTarget ? m_renderTarget->height() : 1;
}

HRESULT WINAPI Device::SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) {
    auto guard = lock();
    // Only render target 0 is offered.
    if (index != 0) return D3DERR_INVALIDCALL;
    Surface* s = surfaceOf(renderTarget);
    if (!s || !(s->usage() & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    if (s != m_renderTarget) {
        rebind(m_renderTarget, s);
        m_framebufferDirty = true;
    }
    // Setting a target, even the current one, resets the viewport and scissor to its full size.
    unsigned w = s->width(), h = s->height();
    m_state.viewport = {0, 0, w, h, 0.0f, 1.0f};
    m_state.scissor = {0, 0, (LONG)w, (LONG)h};
    m_dirty |= GROUP_VIEWPORT | GROUP_SCISSOR | GROUP_VERTEX_BLOCK | GROUP_PIXEL_BLOCK;
    return D3D_OK;
}

HRESULT WINAPI Device::GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) {
    auto guard = lock();
    if (!renderTarget) return D3DERR_INVALIDCALL;
    *renderTarget = nullptr;
    if (index != 0) return D3DERR_INVALIDCALL;
    if (!m_renderTarget) return D3DERR_NOTFOUND;
    m_renderTarget->AddRef();
    *renderTarget = m_renderTarget;
    return D3D_OK;
}

HRESULT WINAPI Device::SetDepthStencilSurface(IDirect3DSurface9* depthStencil) {
    auto guard = lock();
    Surface* s = nullptr;
    if (depthStencil) {
        s = surfaceOf(depthStencil);
        if (!s || !(s->usage() & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    }
    if (s == m_depthStencil) return D3D_OK;
    rebind(m_depthStencil, s);
    m_framebufferDirty = true;
    m_dirty |= GROUP_DEPTH | GROUP_STENCIL | GROUP_RASTER;
    return D3D_OK;
}

HRESULT WINAPI Device::GetDepthStencilSurface(IDirect3DSurface9** depthStencil) {
    auto guard = lock();
    if (!depthStencil) return D3DERR_INVALIDCALL;
    *depthStencil = nullptr;
    if (!m_depthStencil) return D3DERR_NOTFOUND;
    m_depthStencil->AddRef();
    *depthStencil = m_depthStencil;
    return D3D_OK;
}

void Device::applyFramebuffer() {
    // The framebuffer is always bound, but its attachments are rebuilt only after something sets
    // m_framebufferDirty.
    m_gl.bindDrawFramebuffer(m_fbo);
    if (!m_framebufferDirty) return;
    m_framebufferDirty = false;
    Surface* c = m_renderTarget;
    if (c && c->store().target() == GL_TEXTURE_CUBE_MAP) {
        GLC(glNamedFramebufferTextureLayer(m_fbo, GL_COLOR_ATTACHMENT0, c->store().texture(), (GLint)c->level(),
                                           (GLint)c->face()));
    } else {
        GLC(glNamedFramebufferTexture(m_fbo, GL_COLOR_ATTACHMENT0, c ? c->store().texture() : 0,
                                      c ? (GLint)c->level() : 0));
    }
    Surface* d = m_depthStencil;
    // Both depth attachment points are cleared first, so switching between a stencil format and a
    // depth-only format never leaves the old surface attached.
    GLC(glNamedFramebufferTexture(m_fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0));
    GLC(glNamedFramebufferTexture(m_fbo, GL_DEPTH_ATTACHMENT, 0, 0));
    if (d && d->store().texture()) {
        GLenum attachment = (d->format()->flags & FF_STENCIL) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        GLC(glNamedFramebufferTexture(m_fbo, attachment, d->store().texture(), (GLint)d->level()));
    }
    GLenum status = glCheckNamedFramebufferStatus(m_fbo, GL_DRAW_FRAMEBUFFER);
    // An incomplete framebuffer is only reported; the calling code goes on.
    if (status != GL_FRAMEBUFFER_COMPLETE) fprintf(stderr, "platform: frame buffer incomplete (0x%x)\n", status);
}

// ---- scenes, clears -----------------------------------------------------------------------

HRESULT WINAPI Device::BeginScene() {
    auto guard = lock();
    if (m_inScene) return D3DERR_INVALIDCALL;
    // The start of a scene is one of the points where deletions queued from other threads are
    // carried out.
    if (makeCurrent()) deleteQueuedGLObjects();
    m_inScene = true;
    return D3D_OK;
}

HRESULT WINAPI Device::EndScene() {
    auto guard = lock();
    if (!m_inScene) return D3DERR_INVALIDCALL;
    m_inScene = false;
    // glFlush hands the scene's commands to the driver; it is skipped while the device is lost.
    if (m_lost == LOST_NONE && makeCurrent()) glFlush();
    return D3D_OK;
}

HRESULT WINAPI Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    auto guard = lock();
    // Rects need a non-zero count, and the flags must be a non-empty subset of target, z buffer
    // and stencil.
    if ((count && !rects) || !flags || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_depthStencil) return D3DERR_INVALIDCALL;
    // m_depthStencil is non-null here, because depth or stencil clears without one were refused
    // just above.
    if ((flags & D3DCLEAR_STENCIL) && !(m_depthStencil->format()->flags & FF_STENCIL)) return D3DERR_INVALIDCALL;
    if (z < 0.0f || z > 1.0f) return D3DERR_INVALIDCALL;
    // A minimised full-screen device becomes lost here, and a clear while lost succeeds without
    // drawing.
    checkLostByWindow();
    if (m_lost != LOST_NONE || !makeCurrent()) return D3D_OK;
    applyFramebuffer();
    if (m_dirty & GROUP_VIEWPORT) applyDirtyGroups();
    const D3DVIEWPORT9& v = m_state.viewport;
    // The clear covers the viewport, cut by the scissor rect when scissoring is on; an empty
    // intersection clears nothing.
    RECT area = {(LONG)v.X, (LONG)v.Y, (LONG)(v.X + v.Width), (LONG)(v.Y + v.Height)};
    if (m_state.renderStates[D3DRS_SCISSORTESTENABLE]) {
        RECT clipped;
        if (!IntersectRect(&clipped, &area, &m_state.scissor)) return D3D_OK;
        area = clipped;
    }
    m_gl.enable(CAP_SCISSOR_TEST, true);
    m_gl.colorMask(0xF);
    m_gl.depthMask(true);
    m_gl.stencilMask(0xFFFFFFFF);
    float c[4];
    colorToFloats(color, c);
    // Only the low 8 bits of the stencil value are used.
    GLint s = (GLint)(stencil & 0xFF);
    // A count of 0 clears the whole area once. Otherwise each rect is cut to the area and empty
    // ones are skipped; for example, viewport 0,0,640,480 with rect 600,400,700,500 clears 600,400
    // to 640,480.
    DWORD n = count ? count : 1;
    for (DWORD i = 0; i < n; ++i) {
        RECT r = area;
        if (count) {
            RECT want = {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
            if (!IntersectRect(&r, &want, &area)) continue;
        }
        m_gl.scissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (flags & D3DCLEAR_TARGET) GLC(glClearNamedFramebufferfv(m_fbo, GL_COLOR, 0, c));
        bool depth = (flags & D3DCLEAR_ZBUFFER) != 0, sten = (flags & D3DCLEAR_STENCIL) != 0;
        if (depth && sten) {
            GLC(glClearNamedFramebufferfi(m_fbo, GL_DEPTH_STENCIL, 0, z, s));
        } else if (depth) {
            GLC(glClearNamedFramebufferfv(m_fbo, GL_DEPTH, 0, &z));
        } else if (sten) {
            GLC(glClearNamedFramebufferiv(m_fbo, GL_STENCIL, 0, &s));
        }
    }
    // The clear changed the scissor and the masks, so the program's values are applied again on
    // the next draw.
    m_dirty |= GROUP_SCISSOR | GROUP_COLORMASK | GROUP_DEPTH | GROUP_STENCIL;
    return D3D_OK;
}

// ---- transforms, viewport, material, lights, clip planes ----------------------------------

unsigned Device::transformGroups(const D3DMATRIX* m) const {
    // World x view and the lights in camera space follow the view; the fog's kind of depth
    // follows the projection. Further world matrices are stored only (no vertex blending).
    if (m == &m_state.world[0]) return GROUP_OBJECT_BLOCK;
    if (m == &m_state.view) return GROUP_OBJECT_BLOCK | GROUP_VERTEX_BLOCK;
    if (m == &m_state.projection) return GROUP_OBJECT_BLOCK | GROUP_PIXEL_BLOCK;
    // Texture matrices feed only the vertex block.
    if (m >= m_state.texture && m < m_state.texture + MAX_STAGES) return GROUP_VERTEX_BLOCK;
    return 0;
}

HRESULT WINAPI Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    auto guard = lock();
    D3DMATRIX* m = m_state.transform(state);
    if (!m || !matrix) return D3DERR_INVALIDCALL;
    // Setting the value already held marks nothing dirty.
    if (!memcmp(m, matrix, sizeof(D3DMATRIX))) return D3D_OK;
    *m = *matrix;
    m_dirty |= transformGroups(m);
    return D3D_OK;
}

HRESULT WINAPI Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    auto guard = lock();
    D3DMATRIX* m = m_state.transform(state);
    if (!m || !matrix) return D3DERR_INVALIDCALL;
    *matrix = *m;
    return D3D_OK;
}

HRESULT WINAPI Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    auto guard = lock();
    D3DMATRIX* m = m_state.transform(state);
    if (!m || !matrix) return D3DERR_INVALIDCALL;
    *m = multiply(*matrix, *m);
    m_dirty |= transformGroups(m);
    return D3D_OK;
}

HRESULT WINAPI Device::SetViewport(const D3DVIEWPORT9* viewport) {
    auto guard = lock();
    if (!viewport) return D3DERR_INVALIDCALL;
    unsigned w, h;
    targetSize(&w, &h);
    const D3DVIEWPORT9& v = *viewport;
    // The viewport must fit inside the current target; writing Width > w - X keeps X + Width from
    // overflowing. For a 800x600 target, X 700 with Width 100 is accepted and Width 101 is not.
    // MinZ and MaxZ must lie in 0..1, and the negated form also refuses NaN.
    if (!v.Width || !v.Height || v.X >= w || v.Y >= h || v.Width > w - v.X || v.Height > h - v.Y ||
        !(v.MinZ >= 0.0f && v.MinZ <= 1.0f) || !(v.MaxZ >= 0.0f && v.MaxZ <= 1.0f))
        return D3DERR_INVALIDCALL;
    m_state.viewport = v;
    m_dirty |= GROUP_VIEWPORT | GROUP_VERTEX_BLOCK | GROUP_PIXEL_BLOCK;
    return D3D_OK;
}

HRESULT WINAPI Device::GetViewport(D3DVIEWPORT9* viewport) {
    auto guard = lock();
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = m_state.viewport;
    return D3D_OK;
}

HRESULT WINAPI Device::SetMaterial(const D3DMATERIAL9* material) {
    auto guard = lock();
    if (!material) return D3DERR_INVALIDCALL;
    if (!memcmp(&m_state.material, material, sizeof(D3DMATERIAL9))) return D3D_OK;
    m_state.material = *material;
    m_dirty |= GROUP_OBJECT_BLOCK;
    return D3D_OK;
}

HRESULT WINAPI Device::GetMaterial(D3DMATERIAL9* material) {
    auto guard = lock();
    if (!material) return D3DERR_INVALIDCALL;
    *material = m_state.material;
    return D3D_OK;
}

HRESULT WINAPI Device::SetLight(DWORD index, const D3DLIGHT9* light) {
    auto guard = lock();
    D3DLIGHT9 was;
    // The light is compared with the stored one before being set, so setting the same light again
    // forces no program or block update.
    bool same = light && m_state.getLight(index, &was) && !memcmp(&was, light, sizeof(D3DLIGHT9));
    if (!light || !m_state.setLight(index, *light)) return D3DERR_INVALIDCALL;
    if (!same) m_dirty |= GROUP_VERTEX_BLOCK | GROUP_VERTEX_KEY;
    return D3D_OK;
}

HRESULT WINAPI Device::GetLight(DWORD index, D3DLIGHT9* light) {
    auto guard = lock();
    return m_state.getLight(index, light) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT WINAPI Device::LightEnable(DWORD index, BOOL enable) {
    auto guard = lock();
    BOOL was = FALSE;
    // known is false for a light that was never set, so enabling it always marks the groups dirty.
    bool known = m_state.lightEnabledState(index, &was);
    if (!m_state.enableLight(index, enable)) return D3DERR_INVALIDCALL;
    // Enabling an enabled light (or disabling a disabled one) changes no program.
    if (!known || (was != FALSE) != (enable != FALSE)) m_dirty |= GROUP_VERTEX_BLOCK | GROUP_VERTEX_KEY;
    return D3D_OK;
}

HRESULT WINAPI Device::GetLightEnable(DWORD index, BOOL* enable) {
    auto guard = lock();
    return m_state.lightEnabledState(index, enable) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT WINAPI Device::SetClipPlane(DWORD index, const float* plane) {
    auto guard = lock();
    // Only clip planes 0 to MAX_CLIP_PLANES-1 exist.
    if (index >= MAX_CLIP_PLANES || !plane) return D3DERR_INVALIDCALL;
    memcpy(m_state.clipPlanes[index], plane, sizeof(float) * 4);
    m_dirty |= GROUP_VERTEX_BLOCK;
    return D3D_OK;
}

HRESULT WINAPI Device::GetClipPlane(DWORD index, float* plane) {
    auto guard = lock();
    if (index >= MAX_CLIP_PLANES || !plane) return D3DERR_INVALIDCALL;
    memcpy(plane, m_state.clipPlanes[index], sizeof(float) * 4);
    return D3D_OK;
}

// ---- states -------------------------------------------------------------------------------

HRESULT WINAPI Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    auto guard = lock();
    if (!DeviceState::validRenderState(state)) return D3DERR_INVALIDCALL;
    DWORD& slot = m_state.renderStates[state];
    if (slot == value) return D3D_OK;
    slot = value;
    // Each render state marks only the groups that read it, as renderStateGroup maps them.
    m_dirty |= renderStateGroup(state);
    return D3D_OK;
}

HRESULT WINAPI Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    auto guard = lock();
    if (!value || !DeviceState::validRenderState(state)) return D3DERR_INVALIDCALL;
    *value = m_state.renderStates[state];
    return D3D_OK;
}

HRESULT WINAPI Device::ValidateDevice(DWORD* passes) {
    // Always reports 1 pass. Stages are checked up to the first one whose colour operation is
    // disabled; operations outside DISABLE..LERP fail.
    if (!passes) return D3DERR_INVALIDCALL;
    *passes = 1;
    for (unsigned i = 0; i < MAX_STAGES; ++i) {
        DWORD op = m_state.stageStates[i][D3DTSS_COLOROP];
        if (op == D3DTOP_DISABLE) break;
        if (op < D3DTOP_DISABLE || op > D3DTOP_LERP) return D3DERR_UNSUPPORTEDCOLOROPERATION;
        DWORD alpha = m_state.stageStates[i][D3DTSS_ALPHAOP];
        if (alpha < D3DTOP_DISABLE || alpha > D3DTOP_LERP) return D3DERR_UNSUPPORTEDALPHAOPERATION;
    }
    return D3D_OK;
}

HRESULT WINAPI Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    auto guard = lock();
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // samplerIndex maps the stage to a slot, and a negative result means the stage is invalid.
    // Slots at or above MAX_SAMPLERS never hold a texture, so the answer there is null.
    int i = DeviceState::samplerIndex(stage);
    if (i < 0) return D3DERR_INVALIDCALL;
    if (i < (int)MAX_SAMPLERS && m_textures[i]) {
        m_textures[i]->AddRef();
        *texture = m_textures[i];
    }
    return D3D_OK;
}

HRESULT WINAPI Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    auto guard = lock();
    int i = DeviceState::samplerIndex(stage);
    if (i < 0) return D3DERR_INVALIDCALL;
    if (i >= (int)MAX_SAMPLERS) return texture ? D3DERR_INVALIDCALL : D3D_OK;  // no vertex textures
    if (m_textures[i] == texture) return D3D_OK;
    TextureCore* core = nullptr;
    if (texture) {
        core = textureOf(texture);
        // System-memory and scratch textures cannot be bound for sampling.
        if (!core || core->pool() == D3DPOOL_SYSTEMMEM || core->pool() == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    }
    TextureCore* old = m_textureCores[i];
    unsigned oldType = old ? old->samplerType() : 0;
    // The new binding is added before the old one is removed. The old texture therefore stays
    // alive until the slot no longer names it.
    if (core) core->binding->addBinding();
    m_textures[i] = texture;
    m_textureCores[i] = core;
    m_samplerDirty[i] = true;
    // The pixel key changes only when the kind of sampler the program needs changes, not for every
    // new texture.
    if ((core ? core->samplerType() : 0) != oldType) m_dirty |= GROUP_PIXEL_KEY;
    if (old) old->binding->removeBinding();
    return D3D_OK;
}

HRESULT WINAPI Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    auto guard = lock();
    // Type 0 and values at or above D3DTSS_MAX_VALUE are refused.
    if (!value || stage >= MAX_STAGES || type <= 0 || type >= D3DTSS_MAX_VALUE) return D3DERR_INVALIDCALL;
    *value = m_state.stageStates[stage][type];
    return D3D_OK;
}

HRESULT WINAPI Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    auto guard = lock();
    if (stage >= MAX_STAGES || type <= 0 || type >= D3DTSS_MAX_VALUE) return D3DERR_INVALIDCALL;
    DWORD& slot = m_state.stageStates[stage][type];
    if (slot == value) return D3D_OK;
    slot = value;
    m_dirty |= stageStateGroup(type);
    return D3D_OK;
}

HRESULT WINAPI Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    auto guard = lock();
    int i = DeviceState::samplerIndex(sampler);
    if (!value || i < 0 || type <= 0 || type >= D3DSAMP_MAX_VALUE) return D3DERR_INVALIDCALL;
    *value = m_state.samplerStates[i][type];
    return D3D_OK;
}

HRESULT WINAPI Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    auto guard = lock();
    int i = DeviceState::samplerIndex(sampler);
    if (i < 0 || type <= 0 || type >= D3DSAMP_MAX_VALUE) return D3DERR_INVALIDCALL;
    DWORD& slot = m_state.samplerStates[i][type];
    if (slot == value) return D3D_OK;
    slot = value;
    // Vertex sampler slots, at or above MAX_SAMPLERS, are only stored.
    if (i < (int)MAX_SAMPLERS) {
        m_samplerDirty[i] = true;
        m_stageSampler[i] = 0;
    }
    return D3D_OK;
}

HRESULT WINAPI Device::SetScissorRect(const RECT* rect) {
    auto guard = lock();
    // Empty rects are accepted. The rect is not checked against the target here; Clear intersects
    // it with the viewport.
    if (!rect || rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top)
        return D3DERR_INVALIDCALL;
    m_state.scissor = *rect;
    m_dirty |= GROUP_SCISSOR;
    return D3D_OK;
}

HRESULT WINAPI Device::GetScissorRect(RECT* rect) {
    auto guard = lock();
    if (!rect) return D3DERR_INVALIDCALL;
    *rect = m_state.scissor;
    return D3D_OK;
}

HRESULT WINAPI Device::SetSoftwareVertexProcessing(BOOL software) {
    auto guard = lock();
    // Software vertex processing may be switched on only on devices created mixed or software.
    bool mixed = (m_flags & (D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING)) != 0;
    if (software && !mixed) return D3DERR_INVALIDCALL;
    m_state.softwareVertexProcessing = software;
    return D3D_OK;
}

BOOL WINAPI Device::GetSoftwareVertexProcessing() {
    auto guard = lock();
    return m_state.softwareVertexProcessing;
}

// ---- vertex input -------------------------------------------------------------------------

HRESULT WINAPI Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    auto guard = lock();
    VertexDeclaration* d = nullptr;
    if (declaration) {
        IDirect3DDevice9* owner = nullptr;
        if (FAILED(declaration->GetDevice(&owner)) || !owner) return D3DERR_INVALIDCALL;
        owner->Release();
        if (owner != this) return D3DERR_INVALIDCALL;
        d = static_cast<VertexDeclaration*>(declaration);
    }
    if (d == m_declaration) return D3D_OK;
    rebind(m_declaration, d);
    // The FVF that GetFVF reports follows the declaration; a declaration not built from an FVF
    // gives its own fvf value.
    m_state.fvf = d ? d->declaration().fvf : 0;
    m_inputDirty = true;
    m_dirty |= GROUP_VERTEX_KEY;
    return D3D_OK;
}

HRESULT WINAPI Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
    auto guard = lock();
    if (!declaration) return D3DERR_INVALIDCALL;
    *declaration = m_declaration;
    if (m_declaration) m_declaration->AddRef();
    return D3D_OK;
}

VertexDeclaration* Device::fvfDeclaration(DWORD fvf) {
    // One declaration per FVF, made on first use and kept until the device is destroyed.
    auto it = m_fvfDeclarations.find(fvf);
    if (it != m_fvfDeclarations.end()) return it->second;
    Declaration d;
    if (!declarationFromFvf(fvf, &d)) return nullptr;
    // Held by the device's table; its own reference to the device is dropped so the device
    // can be destroyed.
    VertexDeclaration* v = new VertexDeclaration(this, d, false);
    m_fvfDeclarations[fvf] = v;
    return v;
}

HRESULT WINAPI Device::SetFVF(DWORD fvf) {
    auto guard = lock();
    // FVF 0 only clears the stored FVF; the current declaration stays bound.
    if (fvf == 0) {
        m_state.fvf = 0;
        return D3D_OK;
    }
    VertexDeclaration* d = fvfDeclaration(fvf);
    if (!d) return D3DERR_INVALIDCALL;
    if (d == m_declaration) return D3D_OK;
    rebind(m_declaration, d);
    m_state.fvf = fvf;
    m_inputDirty = true;
    m_dirty |= GROUP_VERTEX_KEY;
    return D3D_OK;
}

HRESULT WINAPI Device::GetFVF(DWORD* fvf) {
    auto guard = lock();
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = m_state.fvf;
    return D3D_OK;
}

HRESULT WINAPI Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    auto guard = lock();
    // The offset must be a multiple of 4, and the stride must not exceed the caps'
    // MaxStreamStride.
    if (stream >= MAX_STREAMS || (offset & 3) || stride > m_adapter.caps.MaxStreamStride) return D3DERR_INVALIDCALL;
    Stream& s = m_streams[stream];
    VertexBuffer* b = static_cast<VertexBuffer*>(buffer);
    if (b == s.buffer && offset == s.offset && stride == s.stride) return D3D_OK;
    // Ownership is checked only when the buffer changes. A null buffer unbinds the stream.
    if (buffer && b != s.buffer) {
        IDirect3DDevice9* owner = nullptr;
        if (FAILED(buffer->GetDevice(&owner)) || !owner) return D3DERR_INVALIDCALL;
        owner->Release();
        if (owner != this || b->pool() == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    }
    rebind(s.buffer, b);
    s.offset = offset;
    s.stride = stride;
    m_inputDirty = true;
    return D3D_OK;
}

HRESULT WINAPI Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
    auto guard = lock();
    if (stream >= MAX_STREAMS || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
    const Stream& s = m_streams[stream];
    *buffer = s.buffer;
    if (s.buffer) s.buffer->AddRef();
    *offset = s.offset;
    *stride = s.stride;
    return D3D_OK;
}

HRESULT WINAPI Device::SetStreamSourceFreq(UINT stream, UINT setting) {
    auto guard = lock();
    if (stream >= MAX_STREAMS) return D3DERR_INVALIDCALL;
    // Instancing is not offered: only the plain frequency 1.
    if (setting != 1) return D3DERR_INVALIDCALL;
    m_streams[stream].frequency = setting;
    return D3D_OK;
}

HRESULT WINAPI Device::GetStreamSourceFreq(UINT stream, UINT* setting) {
    auto guard = lock();
    if (stream >= MAX_STREAMS || !setting) return D3DERR_INVALIDCALL;
    *setting = m_streams[stream].frequency;
    return D3D_OK;
}

HRESULT WINAPI Device::SetIndices(IDirect3DIndexBuffer9* indices) {
    auto guard = lock();
    IndexBuffer* b = static_cast<IndexBuffer*>(indices);
    if (b == m_indices) return D3D_OK;
    if (indices) {
        IDirect3DDevice9* owner = nullptr;
        if (FAILED(indices->GetDevice(&owner)) || !owner) return D3DERR_INVALIDCALL;
        owner->Release();
        // Scratch index buffers and buffers of other devices are refused.
        if (owner != this || b->pool() == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    }
    rebind(m_indices, b);
    m_inputDirty = true;
    return D3D_OK;
}

HRESULT WINAPI Device::GetIndices(IDirect3DIndexBuffer9** indices) {
    auto guard = lock();
    if (!indices) return D3DERR_INVALIDCALL;
    *indices = m_indices;
    if (m_indices) m_indices->AddRef();
    return D3D_OK;
}

// ---- shaders and constants ----------------------------------------------------------------

HRESULT WINAPI Device::SetVertexShader(IDirect3DVertexShader9* shader) {
    auto guard = lock();
    VertexShader* s = static_cast<VertexShader*>(shader);
    if (s == m_vertexShader) return D3D_OK;
    if (shader) {
        IDirect3DDevice9* owner = nullptr;
        if (FAILED(shader->GetDevice(&owner)) || !owner) return D3DERR_INVALIDCALL;
        owner->Release();
        if (owner != this) return D3DERR_INVALIDCALL;
    }
    rebind(m_vertexShader, s);
    // A new shader needs a new vertex program key.
    m_dirty |= GROUP_VERTEX_KEY;
    return D3D_OK;
}

HRESULT WINAPI Device::GetVertexShader(IDirect3DVertexShader9** shader) {
    auto guard = lock();
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = m_vertexShader;
    if (m_vertexShader) m_vertexShader->AddRef();
    return D3D_OK;
}

HRESULT WINAPI Device::SetPixelShader(IDirect3DPixelShader9* shader) {
    auto guard = lock();
    PixelShader* s = static_cast<PixelShader*>(shader);
    if (s == m_pixelShader) return D3D_OK;
    if (shader) {
        IDirect3DDevice9* owner = nullptr;
        if (FAILED(shader->GetDevice(&owner)) || !owner) return D3DERR_INVALIDCALL;
        owner->Release();
        if (owner != this) return D3DERR_INVALIDCALL;
    }
    rebind(m_pixelShader, s);
    m_dirty |= GROUP_PIXEL_KEY;
    return D3D_OK;
}

HRESULT WINAPI Device::GetPixelShader(IDirect3DPixelShader9** shader) {
    auto guard = lock();
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = m_pixelShader;
    if (m_pixelShader) m_pixelShader->AddRef();
    return D3D_OK;
}

HRESULT WINAPI Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    auto guard = lock();
    // Registers set to the values they hold change nothing that GL reads.
    if (m_state.holdsConstants(true, start, data, count)) return D3D_OK;
    if (!m_state.setConstants(true, start, data, count)) return D3DERR_INVALIDCALL;
    // The version is bumped only when a register really changed.
    ++m_vsConstantsVersion;
    return D3D_OK;
}
HRESULT WINAPI Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
    auto guard = lock();
    return m_state.getConstants(true, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
    auto guard = lock();
    return m_state.setConstants(true, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
    auto guard = lock();
    return m_state.getConstants(true, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
    auto guard = lock();
    return m_state.setConstants(true, start, data, count, true) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
    auto guard = lock();
    return m_state.getConstants(true, start, data, count, true) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
    auto guard = lock();
    if (m_state.holdsConstants(false, start, data, count)) return D3D_OK;
    if (!m_state.setConstants(false, start, data, count)) return D3DERR_INVALIDCALL;
    // Pixel constants use a flag rather than a version counter.
    m_psConstantsDirty = true;
    return D3D_OK;
}
HRESULT WINAPI Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
    auto guard = lock();
    return m_state.getConstants(false, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
    auto guard = lock();
    return m_state.setConstants(false, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
    auto guard = lock();
    return m_state.getConstants(false, start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
    auto guard = lock();
    return m_state.setConstants(false, start, data, count, true) ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT WINAPI Device::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
    auto guard = lock();
    return m_state.getConstants(false, start, data, count, true) ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---- identity -----------------------------------------------------------------------------

namespace {
// Answered only by the GL device: tells it apart from other IDirect3DDevice9 implementations.
DEFINE_GUID(IID_TrvGLDevice, 0x7472766f, 0x676c, 0x4465, 0x76, 0x69, 0x63, 0x65, 0x00, 0x00, 0x00, 0x01);
}  // namespace

// Answers both the standard device interface and the private IID used by fromInterface.
bool Device::isA(REFIID riid) { return riid == IID_IDirect3DDevice9 || riid == IID_TrvGLDevice; }

Device* Device::fromInterface(IDirect3DDevice9* device) {
    void* object = nullptr;
    // Only this implementation answers IID_TrvGLDevice, so devices of other implementations give
    // null.
    if (!device || FAILED(device->QueryInterface(IID_TrvGLDevice, &object)) || !object) return nullptr;
    // QueryInterface added a reference, which is dropped at once. The returned pointer is borrowed
    // and stays valid only while the caller's own reference lasts.
    device->Release();
    return static_cast<Device*>(static_cast<IDirect3DDevice9*>(object));
}

}  // namespace d3d

// Read only by init, so it affects only devices created afterwards.
void setRobustBufferAccess(bool request) { d3d::g_robustAccess = request; }

bool robustBufferAccess(IDirect3DDevice9* device) {
    // Gives false for null, for devices of other implementations, and when the driver did not
    // grant robust access.
    d3d::Device* d = d3d::Device::fromInterface(device);
    return d && d->robust();
}
}  // namespace trv
