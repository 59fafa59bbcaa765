// The Direct3D object, the adapter it reports and the choice of device backend.
#include "d3d9/adapter.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "d3d9/gl.h"
#include "d3d9/objects.h"
#include "trv/settings.h"
#include "win32/video.h"

namespace trv {
namespace d3d {

namespace {

// The limits that caps and the identifier are built from. The defaults are what assumedAdapter
// reports, and what probeGL keeps when the context is below 4.5. Otherwise probeGL replaces them
// with values from the driver.
struct GLLimits {
    int maxTexture = 8192;
    int max3D = 2048;
    int maxCube = 8192;
    float maxAnisotropy = 16.0f;
    float maxPointSize = 64.0f;
    bool s3tc = true;
    char renderer[256] = "OpenGL 4.5 (assumed)";
    char version[256] = "4.5";
    char vendor[256] = "";
};

// The one adapter format. Every listed mode, the current mode and each adapterFormat check use it.
const D3DFORMAT DISPLAY_FORMAT = D3DFMT_X8R8G8B8;

void fillCaps(D3DCAPS9* c, const GLLimits& g) {
    // Zeroing first makes every field not set below report 0, meaning no support. Only the texture
    // limits, anisotropy and point size come from g; all other values are fixed.
    memset(c, 0, sizeof(*c));
    c->DeviceType = D3DDEVTYPE_HAL;
    c->AdapterOrdinal = 0;
    c->Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES |
               D3DCAPS2_CANAUTOGENMIPMAP;
    c->Caps3 = D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    c->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    c->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                 D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                 D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
                 D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION |
                 D3DDEVCAPS_PUREDEVICE;
    c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                           D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP |
                           D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_SEPARATEALPHABLEND;
    c->RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS |
                    D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST |
                    D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_FOGVERTEX |
                    D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG;
    c->ZCmpCaps = c->AlphaCmpCaps = 0xFF;  // all eight compare functions
    c->SrcBlendCaps = c->DestBlendCaps = 0x3FFF;  // every blend factor
    c->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
    c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_NONPOW2CONDITIONAL |
                     D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                     D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_PROJECTED;
    DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                    D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                    D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c->TextureFilterCaps = c->CubeTextureFilterCaps = c->VolumeTextureFilterCaps = filters;
    c->TextureAddressCaps = c->VolumeTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR |
                                                          D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER |
                                                          D3DPTADDRESSCAPS_INDEPENDENTUV |
                                                          D3DPTADDRESSCAPS_MIRRORONCE;
    c->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP;
    // The same size limit serves width, height and aspect ratio, so any shape that fits both
    // dimensions is accepted.
    c->MaxTextureWidth = c->MaxTextureHeight = (DWORD)g.maxTexture;
    c->MaxVolumeExtent = (DWORD)g.max3D;
    c->MaxTextureRepeat = 8192;
    c->MaxTextureAspectRatio = (DWORD)g.maxTexture;
    // The float is truncated, so a driver maximum of 16.0 gives 16.
    c->MaxAnisotropy = (DWORD)g.maxAnisotropy;
    c->MaxVertexW = 1e10f;
    c->GuardBandLeft = c->GuardBandTop = -8192.0f;
    c->GuardBandRight = c->GuardBandBottom = 8192.0f;
    c->StencilCaps = 0x1FF;  // every operation, two-sided
    // The 8 sits in the texture-coordinate-count bits alongside the point-size flag.
    c->FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    c->TextureOpCaps = 0x03FFFFFF;  // every D3DTEXTUREOP from DISABLE to LERP
    c->MaxTextureBlendStages = 8;
    c->MaxSimultaneousTextures = 8;
    c->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                              D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
    c->MaxActiveLights = 8;
    c->MaxUserClipPlanes = 6;
    // No vertex blend matrices are offered.
    c->MaxVertexBlendMatrices = 0;
    c->MaxVertexBlendMatrixIndex = 0;
    c->MaxPointSize = g.maxPointSize;
    c->MaxPrimitiveCount = 0x00FFFFFF;
    c->MaxVertexIndex = 0x00FFFFFF;
    c->MaxStreams = 16;
    c->MaxStreamStride = 2048;
    c->VertexShaderVersion = D3DVS_VERSION(3, 0);
    c->MaxVertexShaderConst = 256;
    c->PixelShaderVersion = D3DPS_VERSION(3, 0);
    c->PixelShader1xMaxValue = 65504.0f;
    c->DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
                  D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
    c->MasterAdapterOrdinal = 0;
    c->AdapterOrdinalInGroup = 0;
    c->NumberOfAdaptersInGroup = 1;
    c->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N |
                   D3DDTCAPS_USHORT2N | D3DDTCAPS_USHORT4N | D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    c->NumSimultaneousRTs = 1;
    c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                               D3DPTFILTERCAPS_MAGFLINEAR;
    c->VS20Caps = {D3DVS20CAPS_PREDICATION, D3DVS20_MAX_DYNAMICFLOWCONTROLDEPTH, D3DVS20_MAX_NUMTEMPS,
                   D3DVS20_MAX_STATICFLOWCONTROLDEPTH};
    c->PS20Caps = {0x1F, D3DPS20_MAX_DYNAMICFLOWCONTROLDEPTH, D3DPS20_MAX_NUMTEMPS, D3DPS20_MAX_STATICFLOWCONTROLDEPTH,
                   D3DPS20_MAX_NUMINSTRUCTIONSLOTS};
    c->VertexTextureFilterCaps = 0;
    c->MaxVShaderInstructionsExecuted = 65535;
    c->MaxPShaderInstructionsExecuted = 65535;
    c->MaxVertexShader30InstructionSlots = 32768;
    c->MaxPixelShader30InstructionSlots = 32768;
}

void fillModes(AdapterInfo* a, int desktopWidth, int desktopHeight) {
    static const int SIZES[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},
                                   {1280, 768},  {1280, 800},  {1280, 960},  {1280, 1024}, {1360, 768},
                                   {1366, 768},  {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050},
                                   {1920, 1080}, {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160}};
    // Rebuilds the mode list from the fixed table and the desktop size. An entry is listed if it
    // fits the desktop or is no larger than 1024 x 768, and the desktop size is appended if the
    // table lacks it. For example, a 1500 x 1000 desktop lists the fitting entries up to 1440 x
    // 900, skips 1280 x 1024, and appends 1500 x 1000 last. Every mode reports 60 Hz and
    // DISPLAY_FORMAT.
    a->modes.clear();
    bool desktopListed = false;
    for (const auto& s : SIZES) {
        // 640 x 480 to 1024 x 768 always: full screen scales the back buffer to the display.
        bool fits = (s[0] <= desktopWidth && s[1] <= desktopHeight) || (s[0] <= 1024 && s[1] <= 768);
        if (!fits) continue;
        if (s[0] == desktopWidth && s[1] == desktopHeight) desktopListed = true;
        a->modes.push_back({(UINT)s[0], (UINT)s[1], 60, DISPLAY_FORMAT});
    }
    // A desktop smaller than 640 x 480 is not added to the list, but it still becomes the current
    // mode below.
    if (!desktopListed && desktopWidth >= 640 && desktopHeight >= 480)
        a->modes.push_back({(UINT)desktopWidth, (UINT)desktopHeight, 60, DISPLAY_FORMAT});
    a->current = {(UINT)desktopWidth, (UINT)desktopHeight, 60, DISPLAY_FORMAT};
}

void fillIdentifier(AdapterInfo* a, const GLLimits& g) {
    D3DADAPTER_IDENTIFIER9& id = a->identifier;
    // Zeroing leaves the vendor id, device id and WHQL level at 0. Only the strings, the driver
    // version and the GUID are filled.
    memset(&id, 0, sizeof(id));
    snprintf(id.Driver, sizeof(id.Driver), "OpenGL %s", g.version);
    snprintf(id.Description, sizeof(id.Description), "%s", g.renderer);
    snprintf(id.DeviceName, sizeof(id.DeviceName), "\\\\.\\DISPLAY1");
    int major = 0, minor = 0;
    // The leading "major.minor" of the GL version becomes the driver version. "4.6 (Compatibility
    // Profile)" gives HighPart 0x00090004 and LowPart 0x00060000. If parsing fails, both numbers
    // stay 0.
    sscanf(g.version, "%d.%d", &major, &minor);
    id.DriverVersion.HighPart = (LONG)((9 << 16) | (unsigned)major);
    id.DriverVersion.LowPart = (DWORD)((unsigned)minor << 16);
    id.VendorId = 0;
    id.DeviceId = 0;
    id.WHQLLevel = 0;
    id.DeviceIdentifier = {0x7472766f, 0x676c, 0x3435, {0x4d, 0x65, 0x73, 0x61, 0x00, 0x00, 0x00, 0x01}};
}

bool formatQuery(GLenum target, GLenum internal, GLenum what) {
    // v starts as GL_NONE, so a query that writes nothing reads as unsupported.
    // GL_INTERNALFORMAT_SUPPORTED answers GL_TRUE or GL_FALSE, while the other queries answer
    // GL_NONE for no support, so any other value counts as yes.
    GLint v = GL_NONE;
    glGetInternalformativ(target, internal, what, 1, &v);
    if (what == GL_INTERNALFORMAT_SUPPORTED) return v == GL_TRUE;
    return v != GL_NONE;
}

void probeFormats(AdapterInfo* a, bool probe, const GLLimits& g) {
    // Each FORMATS entry's flags are copied to formatFlags at the same index, with 0 for entries
    // lacking a GL internal format. With probe set, the current context trims them: compressed
    // formats need S3TC, every format needs 2D support, and the render-target, cube and volume
    // bits are each dropped on their own if GL denies them. Without probe, the table is taken as
    // it is.
    for (unsigned i = 0; i < FORMAT_COUNT; ++i) {
        const FormatInfo& f = FORMATS[i];
        unsigned flags = f.internalFormat ? f.flags : 0;
        if (flags && probe) {
            if ((f.flags & FF_COMPRESSED) && !g.s3tc) flags = 0;
            if (flags && !formatQuery(GL_TEXTURE_2D, f.internalFormat, GL_INTERNALFORMAT_SUPPORTED)) flags = 0;
            if ((flags & FF_RENDERTARGET) && !formatQuery(GL_TEXTURE_2D, f.internalFormat, GL_FRAMEBUFFER_RENDERABLE))
                flags &= ~FF_RENDERTARGET;
            if ((flags & FF_CUBE) && !formatQuery(GL_TEXTURE_CUBE_MAP, f.internalFormat, GL_INTERNALFORMAT_SUPPORTED))
                flags &= ~FF_CUBE;
            if ((flags & FF_VOLUME) && !formatQuery(GL_TEXTURE_3D, f.internalFormat, GL_INTERNALFORMAT_SUPPORTED))
                flags &= ~FF_VOLUME;
        }
        a->formatFlags[i] = flags;
    }
    // Empties the GL error queue so errors raised by the queries above are not reported to later
    // GL calls.
    while (glGetError() != GL_NO_ERROR) {
    }
}

AdapterInfo probeGL() {
    AdapterInfo a;
    GLLimits g;
    // Each early return hands back the AdapterInfo as constructed, with no caps, formats or modes
    // filled.
    if (!win::videoInit()) return a;
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    // The GL library stays loaded from here on. Without this reference SDL unloads it with the
    // probe's window, and the device's window loads and sets up the driver a second time.
    if (SDL_GL_LoadLibrary(nullptr) != 0)
        fprintf(stderr, "platform: the GL library could not be loaded: %s\n", SDL_GetError());
    // The hidden 16 x 16 window exists only to hold a context for reading limits. It and the
    // context are destroyed before returning.
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        fprintf(stderr, "platform: no window for the GL probe: %s\n", SDL_GetError());
        return a;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        fprintf(stderr, "platform: no OpenGL 4.5 context: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        return a;
    }
    SDL_GL_MakeCurrent(window, context);
    win::pinDriverLibraries();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Below 4.5, usable is left as constructed and probeFormats is not called. Caps, identifier
    // and modes are still filled from the GLLimits defaults.
    if (major * 10 + minor >= 45) {
        a.usable = true;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g.maxTexture);
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &g.max3D);
        glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &g.maxCube);
        // The smaller of the 2D and cube limits is kept, so one MaxTextureWidth holds for both
        // kinds of texture.
        if (g.maxCube < g.maxTexture) g.maxTexture = g.maxCube;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &g.maxAnisotropy);
        // The anisotropy limit is clamped to at least 1.
        if (g.maxAnisotropy < 1.0f) g.maxAnisotropy = 1.0f;
        float range[2] = {1.0f, 64.0f};
        glGetFloatv(GL_POINT_SIZE_RANGE, range);
        g.maxPointSize = range[1];
        GLint extensions = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
        // s3tc defaults to true in GLLimits. Here it is set only when the extension is listed by
        // exact name.
        g.s3tc = false;
        for (GLint i = 0; i < extensions; ++i) {
            const char* e = (const char*)glGetStringi(GL_EXTENSIONS, (GLuint)i);
            if (e && strcmp(e, "GL_EXT_texture_compression_s3tc") == 0) g.s3tc = true;
        }
        snprintf(g.renderer, sizeof(g.renderer), "%s", (const char*)glGetString(GL_RENDERER));
        snprintf(g.version, sizeof(g.version), "%s", (const char*)glGetString(GL_VERSION));
        snprintf(g.vendor, sizeof(g.vendor), "%s", (const char*)glGetString(GL_VENDOR));
        probeFormats(&a, true, g);
    } else {
        fprintf(stderr, "platform: OpenGL %d.%d is below 4.5\n", major, minor);
    }
    fillCaps(&a.caps, g);
    fillIdentifier(&a, g);
    a.maxAnisotropy = g.maxAnisotropy;
    int w, h;
    win::desktopSize(&w, &h);
    fillModes(&a, w, h);
    // The context is released from the window before both are deleted.
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return a;
}

}  // namespace

const AdapterInfo& glAdapter() {
    // The probe runs once per process, on the first request. Concurrent callers wait for it to
    // finish, and all callers then share the same result.
    static std::once_flag once;
    static AdapterInfo adapter;
    std::call_once(once, [] { adapter = probeGL(); });
    return adapter;
}

const AdapterInfo& assumedAdapter() {
    static std::once_flag once;
    static AdapterInfo adapter;
    // Built from the GLLimits defaults without touching GL. usable is forced true, the format
    // table is taken unprobed, and the modes assume a 1024 x 768 desktop, so the answers do not
    // depend on the machine.
    std::call_once(once, [] {
        GLLimits g;
        adapter.usable = true;
        fillCaps(&adapter.caps, g);
        fillIdentifier(&adapter, g);
        probeFormats(&adapter, false, g);
        adapter.maxAnisotropy = g.maxAnisotropy;
        fillModes(&adapter, 1024, 768);
    });
    return adapter;
}

unsigned formatFlags(const AdapterInfo& a, D3DFORMAT format) {
    // Linear search of FORMATS. A format not in the table gives 0, which every check below reads
    // as unsupported.
    for (unsigned i = 0; i < FORMAT_COUNT; ++i)
        if (FORMATS[i].format == format) return a.formatFlags[i];
    return 0;
}

namespace {

bool validDeviceType(D3DDEVTYPE type) { return type == D3DDEVTYPE_HAL; }

bool backBufferFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8; }

}  // namespace

HRESULT checkDeviceType(const AdapterInfo& a, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBuffer,
                        BOOL windowed) {
    // Device types outside HAL..NULLREF are invalid calls. Those inside the range but not HAL are
    // only not available.
    if (type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF) return D3DERR_INVALIDCALL;
    if (!validDeviceType(type) || !a.usable) return D3DERR_NOTAVAILABLE;
    if (adapterFormat != DISPLAY_FORMAT) return D3DERR_NOTAVAILABLE;
    // A windowed caller may leave the back buffer format unknown.
    if (backBuffer == D3DFMT_UNKNOWN && windowed) return D3D_OK;
    return backBufferFormat(backBuffer) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT checkDeviceFormat(const AdapterInfo& a, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                          D3DRESOURCETYPE resourceType, D3DFORMAT format) {
    if (type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF) return D3DERR_INVALIDCALL;
    if (!validDeviceType(type) || !a.usable || adapterFormat != DISPLAY_FORMAT) return D3DERR_NOTAVAILABLE;
    // Vertex and index buffers are answered by format alone, before the format table is consulted.
    if (resourceType == D3DRTYPE_VERTEXBUFFER)
        return format == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (resourceType == D3DRTYPE_INDEXBUFFER)
        return (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) ? D3D_OK : D3DERR_NOTAVAILABLE;
    unsigned flags = formatFlags(a, format);
    if (!flags) return D3DERR_NOTAVAILABLE;
    const DWORD known = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP |
                        D3DUSAGE_DMAP | D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING |
                        D3DUSAGE_QUERY_WRAPANDMIP | D3DUSAGE_QUERY_LEGACYBUMPMAP | D3DUSAGE_QUERY_SRGBREAD |
                        D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_SOFTWAREPROCESSING;
    // Unknown usage bits are an invalid call, while known but unsupported query bits are only not
    // available.
    if (usage & ~known) return D3DERR_INVALIDCALL;
    if (usage & (D3DUSAGE_DMAP | D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE))
        return D3DERR_NOTAVAILABLE;
    // The bump-map stages read (du, dv) from the signed formats; none with luminance exists.
    if ((usage & D3DUSAGE_QUERY_LEGACYBUMPMAP) && format != D3DFMT_V8U8 && format != D3DFMT_V16U16 &&
        format != D3DFMT_Q8W8V8U8)
        return D3DERR_NOTAVAILABLE;
    // Depth formats are offered only as depth-stencil, and depth-stencil only on depth formats, so
    // a plain texture query on a depth format is refused.
    bool depth = (flags & FF_DEPTH) != 0;
    if ((usage & D3DUSAGE_DEPTHSTENCIL) && !depth) return D3DERR_NOTAVAILABLE;
    if (depth && !(usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_RENDERTARGET) && !(flags & FF_RENDERTARGET)) return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !(flags & FF_RENDERTARGET)) return D3DERR_NOTAVAILABLE;
    // Surfaces need nothing beyond the checks above. Resource types not named here are invalid
    // calls.
    switch (resourceType) {
        case D3DRTYPE_SURFACE:
            break;
        case D3DRTYPE_TEXTURE:
            if (!(flags & FF_TEXTURE)) return D3DERR_NOTAVAILABLE;
            break;
        case D3DRTYPE_CUBETEXTURE:
            if (!(flags & FF_CUBE) || depth) return D3DERR_NOTAVAILABLE;
            break;
        case D3DRTYPE_VOLUMETEXTURE:
            if (!(flags & FF_VOLUME) || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
                return D3DERR_NOTAVAILABLE;
            break;
        default:
            return D3DERR_INVALIDCALL;
    }
    // Autogen mipmaps on a compressed or depth format still succeed, but with D3DOK_NOAUTOGEN
    // telling the caller no mipmaps will be generated.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) && (flags & (FF_COMPRESSED | FF_DEPTH))) return D3DOK_NOAUTOGEN;
    return D3D_OK;
}

HRESULT checkDepthStencilMatch(const AdapterInfo& a, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT rtFormat,
                               D3DFORMAT depthFormat) {
    if (type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF) return D3DERR_INVALIDCALL;
    if (!validDeviceType(type) || !a.usable || adapterFormat != DISPLAY_FORMAT) return D3DERR_NOTAVAILABLE;
    // Each format is checked on its own: the depth format must be a depth format and the target
    // must be renderable.
    if (!(formatFlags(a, depthFormat) & FF_DEPTH)) return D3DERR_NOTAVAILABLE;
    if (!(formatFlags(a, rtFormat) & FF_RENDERTARGET)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT validatePresentParameters(const AdapterInfo& a, HWND focusWindow, D3DPRESENT_PARAMETERS* p) {
    if (!p) return D3DERR_INVALIDCALL;
    // The device window is hDeviceWindow when set, otherwise the focus window. It is used only to
    // size a windowed back buffer.
    HWND window = p->hDeviceWindow ? p->hDeviceWindow : focusWindow;
    if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
    if (p->BackBufferCount > 3) return D3DERR_INVALIDCALL;
    if (p->SwapEffect == D3DSWAPEFFECT_COPY && p->BackBufferCount > 1) return D3DERR_INVALIDCALL;
    if (p->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;  // no multisampling offered
    if (p->Windowed) {
        // Zero windowed sizes are filled in place from the client area. For example, 0 x 0 with an
        // 800 x 600 client area becomes 800 x 600, and with no window it becomes 1 x 1.
        if (p->BackBufferWidth == 0 || p->BackBufferHeight == 0) {
            RECT r = {0, 0, 0, 0};
            if (window) GetClientRect(window, &r);
            if (p->BackBufferWidth == 0) p->BackBufferWidth = r.right > 0 ? (UINT)r.right : 1;
            if (p->BackBufferHeight == 0) p->BackBufferHeight = r.bottom > 0 ? (UINT)r.bottom : 1;
        }
        if (p->BackBufferFormat == D3DFMT_UNKNOWN) p->BackBufferFormat = DISPLAY_FORMAT;
    } else {
        // Full screen needs a width and height that exactly match a listed mode. The mode's
        // refresh rate and format are not compared.
        if (p->BackBufferWidth == 0 || p->BackBufferHeight == 0) return D3DERR_INVALIDCALL;
        bool listed = false;
        for (const D3DDISPLAYMODE& m : a.modes)
            if (m.Width == p->BackBufferWidth && m.Height == p->BackBufferHeight) listed = true;
        if (!listed) return D3DERR_INVALIDCALL;
    }
    if (p->BackBufferWidth > a.caps.MaxTextureWidth || p->BackBufferHeight > a.caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if (!backBufferFormat(p->BackBufferFormat)) return D3DERR_INVALIDCALL;
    if (p->EnableAutoDepthStencil && !(formatFlags(a, p->AutoDepthStencilFormat) & FF_DEPTH))
        return D3DERR_INVALIDCALL;
    // A count of 0 is written back as 1 only after every check has passed, so a failed call leaves
    // it unchanged.
    if (p->BackBufferCount == 0) p->BackBufferCount = 1;
    return D3D_OK;
}

// ---- the Direct3D object ------------------------------------------------------------------

namespace {

// One selectable device implementation: the setting name it answers to, the text listed when the
// setting is unknown, the adapter it reports, and the function CreateDevice hands off to.
struct Backend {
    const char* name;
    const char* description;
    const AdapterInfo& (*adapter)();
    CreateDeviceFunction create;
};

// The backends Direct3DCreate9 chooses from by the setting TRV_D3D9_BACKEND (default: the first).
const Backend BACKENDS[] = {
    {"opengl", "OpenGL 4.5 compatibility profile through SDL2 (Mesa)", glAdapter, createGLDevice},
    {"recording", "records calls and state, draws nothing (tests)", assumedAdapter, createRecordingDeviceFor},
};

// IDirect3D9 over a single adapter; every method refuses adapter numbers other than 0. It keeps
// references to the backend entry and its adapter, which live for the whole process: the table is
// static and each adapter is a function static.
class Direct3D : public ComObject<IDirect3D9> {
public:
    explicit Direct3D(const Backend& backend) : m_backend(backend), m_adapter(backend.adapter()) {}

    HRESULT WINAPI RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
    UINT WINAPI GetAdapterCount() override { return 1; }

    HRESULT WINAPI GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override {
        // Only the WHQL-level and no-driver-version flags are accepted. The whole stored
        // identifier is copied whichever of them is set.
        if (adapter != 0 || !identifier || (flags & ~(D3DENUM_WHQL_LEVEL | D3DENUM_NO_DRIVERVERSION)))
            return D3DERR_INVALIDCALL;
        *identifier = m_adapter.identifier;
        return D3D_OK;
    }

    UINT WINAPI GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
        // Another format counts as zero modes, not as an error.
        if (adapter != 0 || format != DISPLAY_FORMAT) return 0;
        return (UINT)m_adapter.modes.size();
    }

    HRESULT WINAPI EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) override {
        if (adapter != 0 || !displayMode) return D3DERR_INVALIDCALL;
        if (format != DISPLAY_FORMAT) return D3DERR_NOTAVAILABLE;
        if (mode >= m_adapter.modes.size()) return D3DERR_INVALIDCALL;
        *displayMode = m_adapter.modes[mode];
        return D3D_OK;
    }

    HRESULT WINAPI GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
        if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
        *mode = m_adapter.current;
        return D3D_OK;
    }

    HRESULT WINAPI CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBuffer,
                                   BOOL windowed) override {
        if (adapter != 0) return D3DERR_INVALIDCALL;
        return checkDeviceType(m_adapter, type, adapterFormat, backBuffer, windowed);
    }

    HRESULT WINAPI CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                     D3DRESOURCETYPE resourceType, D3DFORMAT format) override {
        if (adapter != 0) return D3DERR_INVALIDCALL;
        return checkDeviceFormat(m_adapter, type, adapterFormat, usage, resourceType, format);
    }

    HRESULT WINAPI CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override {
        // qualityLevels is cleared before any not-available answer, so callers never read a stale
        // count. Only D3DMULTISAMPLE_NONE succeeds, with one quality level.
        if (adapter != 0 || type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF || multiSample > 16)
            return D3DERR_INVALIDCALL;
        if (qualityLevels) *qualityLevels = 0;
        if (!validDeviceType(type) || !formatFlags(m_adapter, format)) return D3DERR_NOTAVAILABLE;
        if (multiSample != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
        if (qualityLevels) *qualityLevels = 1;
        return D3D_OK;
    }

    HRESULT WINAPI CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT rtFormat,
                                          D3DFORMAT depthFormat) override {
        if (adapter != 0) return D3DERR_INVALIDCALL;
        return checkDepthStencilMatch(m_adapter, type, adapterFormat, rtFormat, depthFormat);
    }

    HRESULT WINAPI CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                               D3DFORMAT target) override {
        if (adapter != 0 || type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF) return D3DERR_INVALIDCALL;
        if (!validDeviceType(type)) return D3DERR_NOTAVAILABLE;
        // A conversion is offered when both formats can be render targets.
        return (formatFlags(m_adapter, source) & FF_RENDERTARGET) && (formatFlags(m_adapter, target) & FF_RENDERTARGET)
                   ? D3D_OK
                   : D3DERR_NOTAVAILABLE;
    }

    HRESULT WINAPI GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
        if (adapter != 0 || !caps || type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF) return D3DERR_INVALIDCALL;
        if (!validDeviceType(type)) return D3DERR_NOTAVAILABLE;
        *caps = m_adapter.caps;
        return D3D_OK;
    }

    HMONITOR WINAPI GetAdapterMonitor(UINT adapter) override {
        // The handle is the address of a function static: non-null and the same on every call for
        // adapter 0.
        static int monitor;
        return adapter == 0 ? (HMONITOR)&monitor : nullptr;
    }

    HRESULT WINAPI CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                                D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (adapter != 0 || !parameters || type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF)
            return D3DERR_INVALIDCALL;
        if (!validDeviceType(type)) return D3DERR_NOTAVAILABLE;
        DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                            D3DCREATE_MIXED_VERTEXPROCESSING);
        // Exactly one vertex-processing flag must be set; none, or more than one, is an invalid
        // call.
        if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            vp != D3DCREATE_MIXED_VERTEXPROCESSING)
            return D3DERR_INVALIDCALL;
        if (flags & D3DCREATE_ADAPTERGROUP_DEVICE) return D3DERR_NOTAVAILABLE;
        // The rest of device creation belongs to the selected backend's create function.
        return m_backend.create(this, m_adapter, type, focusWindow, flags, parameters, device);
    }

protected:
    // isA answers true only for IID_IDirect3D9.
    bool isA(REFIID riid) override { return riid == IID_IDirect3D9; }

private:
    const Backend& m_backend;
    const AdapterInfo& m_adapter;
};

}  // namespace

}  // namespace d3d
}  // namespace trv

namespace trv {
namespace d3d {

namespace {

// A function-local static, so registrations made during other files' static initialization find
// the vector already constructed.
std::vector<void (*)()>& startUpTasks() {
    static std::vector<void (*)()> tasks;
    return tasks;
}

// The thread of the start-up tasks, joined when the program ends.
struct StartUpThread {
    std::thread thread;
    ~StartUpThread() {
        if (thread.joinable()) thread.join();
    }
};

// Only the first call starts anything. If tasks are registered, one thread runs them in
// registration order; with none, no thread is made.
void runStartUpTasks() {
    static std::once_flag once;
    static StartUpThread worker;
    std::call_once(once, [] {
        if (startUpTasks().empty()) return;
        try {
            worker.thread = std::thread([] {
                for (void (*task)() : startUpTasks()) task();
            });
        } catch (const std::system_error&) {
            // Without a thread each part readies itself when it is first used.
        }
    });
}

}  // namespace

void registerStartUpTask(void (*task)()) {
    // Null tasks are ignored.
    if (task) startUpTasks().push_back(task);
}

}  // namespace d3d
}  // namespace trv

extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT) {
    using namespace trv::d3d;
    // The start-up tasks are launched before the adapter is probed. The argument to this function
    // is ignored.
    runStartUpTasks();
    const char* wanted = trv::setting("D3D9_BACKEND");
    const Backend* backend = &BACKENDS[0];
    // Without the setting, the first backend is used. With it, the name must match a backend
    // case-insensitively ("OpenGL" selects the first); otherwise every known backend is listed on
    // stderr and null is returned.
    if (wanted) {
        backend = nullptr;
        for (const Backend& b : BACKENDS)
            if (_stricmp(b.name, wanted) == 0) backend = &b;
        if (!backend) {
            fprintf(stderr, "platform: unknown TRV_D3D9_BACKEND \"%s\"; known:", wanted);
            for (const Backend& b : BACKENDS) fprintf(stderr, " %s (%s)", b.name, b.description);
            fprintf(stderr, "\n");
            return nullptr;
        }
    }
    // The first call here probes the adapter. An unusable adapter yields null instead of a
    // Direct3D object.
    if (!backend->adapter().usable) return nullptr;
    return new Direct3D(*backend);
}
