#include "d3d9/state.h"

#include <math.h>
#include <string.h>

namespace trv {
namespace d3d {

const D3DMATRIX IDENTITY = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

namespace {

DWORD floatBits(float f) {
    DWORD d;
    memcpy(&d, &f, 4);
    return d;
}

struct Usage {
    BYTE usage;
    BYTE index;
};

bool usageSeen(const std::vector<Usage>& seen, BYTE usage, BYTE index) {
    for (const Usage& u : seen)
        if (u.usage == usage && u.index == index) return true;
    return false;
}

void noteElement(Declaration* d, const D3DVERTEXELEMENT9& e) {
    d->streamMask |= 1u << e.Stream;
    if (e.Usage == D3DDECLUSAGE_POSITIONT) d->pretransformed = true;
    if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex < 2) d->hasColor[e.UsageIndex] = true;
    if (e.Usage == D3DDECLUSAGE_NORMAL) d->hasNormal = true;
    if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) {
        static const unsigned char components[] = {1, 2, 3, 4, 4, 4, 2, 4, 4, 2, 4, 2, 4, 3, 3, 2, 4, 0};
        d->texCoordSize[e.UsageIndex] = components[e.Type];
    }
}

}  // namespace

bool parseDeclaration(const D3DVERTEXELEMENT9* elements, Declaration* out) {
    if (!elements) return false;
    Declaration d;
    std::vector<Usage> seen;
    for (unsigned i = 0;; ++i) {
        if (i >= MAXD3DDECLLENGTH) return false;
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF) {
            if (e.Type != D3DDECLTYPE_UNUSED) return false;
            break;
        }
        if (e.Stream >= MAX_STREAMS || e.Type >= D3DDECLTYPE_UNUSED || e.Method > MAXD3DDECLMETHOD ||
            e.Usage > MAXD3DDECLUSAGE || e.UsageIndex > MAXD3DDECLUSAGEINDEX || (e.Offset & 3))
            return false;
        if (usageSeen(seen, e.Usage, e.UsageIndex)) return false;
        seen.push_back({e.Usage, e.UsageIndex});
        d.elements.push_back(e);
        noteElement(&d, e);
    }
    *out = d;
    return true;
}

unsigned fvfSize(DWORD fvf) {
    Declaration d;
    if (!declarationFromFvf(fvf, &d)) return 0;
    unsigned size = 0;
    static const unsigned bytes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};
    for (const D3DVERTEXELEMENT9& e : d.elements) {
        unsigned end = e.Offset + bytes[e.Type];
        if (end > size) size = end;
    }
    return size;
}

bool declarationFromFvf(DWORD fvf, Declaration* out) {
    Declaration d;
    d.fvf = fvf;
    WORD offset = 0;
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
        D3DVERTEXELEMENT9 e = {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
        d.elements.push_back(e);
        noteElement(&d, e);
        offset = (WORD)(offset + size);
    };
    DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (fvf & ~(D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u))
        return false;
    int weights = 0;
    switch (position) {
        case 0: break;
        case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12); break;
        case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16); break;
        case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16); break;
        case D3DFVF_XYZB1: weights = 1; break;
        case D3DFVF_XYZB2: weights = 2; break;
        case D3DFVF_XYZB3: weights = 3; break;
        case D3DFVF_XYZB4: weights = 4; break;
        case D3DFVF_XYZB5: weights = 5; break;
        default: return false;
    }
    if (weights) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
        int plain = lastIndices ? weights - 1 : weights;
        if (plain > 4) return false;
        if (plain > 0) add((BYTE)(D3DDECLTYPE_FLOAT1 + plain - 1), D3DDECLUSAGE_BLENDWEIGHT, 0, (WORD)(4 * plain));
        if (lastIndices)
            add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES,
                0, 4);
    }
    if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    unsigned sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets > 8) return false;
    for (unsigned i = 0; i < sets; ++i) {
        unsigned code = (fvf >> (16 + 2 * i)) & 3;
        static const BYTE types[] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        static const WORD sizes[] = {8, 12, 16, 4};
        add(types[code], D3DDECLUSAGE_TEXCOORD, (BYTE)i, sizes[code]);
    }
    *out = d;
    return true;
}

unsigned renderStateGroup(D3DRENDERSTATETYPE s) {
    switch (s) {
        case D3DRS_ZENABLE:
        case D3DRS_ZWRITEENABLE:
        case D3DRS_ZFUNC:
            return GROUP_DEPTH;
        case D3DRS_ALPHABLENDENABLE:
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
        case D3DRS_BLENDOP:
        case D3DRS_SEPARATEALPHABLENDENABLE:
        case D3DRS_SRCBLENDALPHA:
        case D3DRS_DESTBLENDALPHA:
        case D3DRS_BLENDOPALPHA:
        case D3DRS_BLENDFACTOR:
            return GROUP_BLEND;
        case D3DRS_ALPHATESTENABLE:
        case D3DRS_ALPHAFUNC:
            return GROUP_ALPHATEST | GROUP_PIXEL_BLOCK | GROUP_PIXEL_KEY;
        case D3DRS_ALPHAREF:
            return GROUP_ALPHATEST | GROUP_PIXEL_BLOCK;
        case D3DRS_STENCILENABLE:
        case D3DRS_STENCILFAIL:
        case D3DRS_STENCILZFAIL:
        case D3DRS_STENCILPASS:
        case D3DRS_STENCILFUNC:
        case D3DRS_STENCILREF:
        case D3DRS_STENCILMASK:
        case D3DRS_STENCILWRITEMASK:
        case D3DRS_TWOSIDEDSTENCILMODE:
        case D3DRS_CCW_STENCILFAIL:
        case D3DRS_CCW_STENCILZFAIL:
        case D3DRS_CCW_STENCILPASS:
        case D3DRS_CCW_STENCILFUNC:
            return GROUP_STENCIL;
        case D3DRS_FILLMODE:
        case D3DRS_CULLMODE:
        case D3DRS_DEPTHBIAS:
        case D3DRS_SLOPESCALEDEPTHBIAS:
        case D3DRS_POINTSIZE:
        case D3DRS_DITHERENABLE:
        case D3DRS_MULTISAMPLEANTIALIAS:
        case D3DRS_SRGBWRITEENABLE:
            return GROUP_RASTER;
        case D3DRS_SHADEMODE:
            return GROUP_RASTER | GROUP_VERTEX_KEY | GROUP_PIXEL_KEY;
        case D3DRS_COLORWRITEENABLE:
            return GROUP_COLORMASK;
        case D3DRS_SCISSORTESTENABLE:
            return GROUP_SCISSOR;
        case D3DRS_CLIPPLANEENABLE:
            return GROUP_CLIP | GROUP_VERTEX_KEY | GROUP_VERTEX_BLOCK;
        case D3DRS_AMBIENT:
            return GROUP_VERTEX_BLOCK;
        case D3DRS_TEXTUREFACTOR:
        case D3DRS_FOGCOLOR:
        case D3DRS_FOGSTART:
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY:
            return GROUP_PIXEL_BLOCK;
        case D3DRS_LIGHTING:
        case D3DRS_COLORVERTEX:
        case D3DRS_DIFFUSEMATERIALSOURCE:
        case D3DRS_SPECULARMATERIALSOURCE:
        case D3DRS_AMBIENTMATERIALSOURCE:
        case D3DRS_EMISSIVEMATERIALSOURCE:
        case D3DRS_FOGVERTEXMODE:
        case D3DRS_RANGEFOGENABLE:
        case D3DRS_LOCALVIEWER:
        case D3DRS_NORMALIZENORMALS:
        case D3DRS_VERTEXBLEND:
        case D3DRS_INDEXEDVERTEXBLENDENABLE:
            return GROUP_VERTEX_KEY;
        case D3DRS_SPECULARENABLE:
            return GROUP_VERTEX_KEY | GROUP_PIXEL_KEY;
        case D3DRS_FOGENABLE:
            return GROUP_VERTEX_KEY | GROUP_PIXEL_KEY | GROUP_PIXEL_BLOCK;
        case D3DRS_FOGTABLEMODE:
            return GROUP_VERTEX_KEY | GROUP_PIXEL_BLOCK;
        default:
            return 0;
    }
}

unsigned stageStateGroup(D3DTEXTURESTAGESTATETYPE type) {
    switch (type) {
        case D3DTSS_TEXCOORDINDEX:
            return GROUP_VERTEX_KEY;
        case D3DTSS_TEXTURETRANSFORMFLAGS:
            return GROUP_VERTEX_KEY | GROUP_PIXEL_KEY;  // the count, and PROJECTED's division
        case D3DTSS_CONSTANT:
        case D3DTSS_BUMPENVMAT00:
        case D3DTSS_BUMPENVMAT01:
        case D3DTSS_BUMPENVMAT10:
        case D3DTSS_BUMPENVMAT11:
        case D3DTSS_BUMPENVLSCALE:
        case D3DTSS_BUMPENVLOFFSET:
            return GROUP_PIXEL_BLOCK;
        default:
            return GROUP_PIXEL_KEY;
    }
}

void DeviceState::reset(bool autoDepthStencil, unsigned width, unsigned height) {
    memset(renderStates, 0, sizeof(renderStates));
    DWORD* r = renderStates;
    r[D3DRS_ZENABLE] = autoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    r[D3DRS_FILLMODE] = D3DFILL_SOLID;
    r[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    r[D3DRS_ZWRITEENABLE] = TRUE;
    r[D3DRS_LASTPIXEL] = TRUE;
    r[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    r[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    r[D3DRS_CULLMODE] = D3DCULL_CCW;
    r[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    r[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    r[D3DRS_FOGEND] = floatBits(1.0f);
    r[D3DRS_FOGDENSITY] = floatBits(1.0f);
    r[D3DRS_STENCILFAIL] = r[D3DRS_STENCILZFAIL] = r[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    r[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    r[D3DRS_STENCILMASK] = r[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    r[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    r[D3DRS_CLIPPING] = TRUE;
    r[D3DRS_LIGHTING] = TRUE;
    r[D3DRS_COLORVERTEX] = TRUE;
    r[D3DRS_LOCALVIEWER] = TRUE;
    r[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    r[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    r[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    r[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    r[D3DRS_POINTSIZE] = floatBits(1.0f);
    r[D3DRS_POINTSIZE_MIN] = floatBits(1.0f);
    r[D3DRS_POINTSCALE_A] = floatBits(1.0f);
    r[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    r[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    r[D3DRS_POINTSIZE_MAX] = floatBits(64.0f);
    r[D3DRS_COLORWRITEENABLE] = r[D3DRS_COLORWRITEENABLE1] = r[D3DRS_COLORWRITEENABLE2] =
        r[D3DRS_COLORWRITEENABLE3] = 0xF;
    r[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    r[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
    r[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
    r[D3DRS_MINTESSELLATIONLEVEL] = floatBits(1.0f);
    r[D3DRS_MAXTESSELLATIONLEVEL] = floatBits(1.0f);
    r[D3DRS_ADAPTIVETESS_Z] = floatBits(1.0f);
    r[D3DRS_CCW_STENCILFAIL] = r[D3DRS_CCW_STENCILZFAIL] = r[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    r[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    r[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    r[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    r[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    r[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    for (auto& s : samplerStates) {
        memset(s, 0, sizeof(s));
        s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        s[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (unsigned i = 0; i < MAX_STAGES; ++i) {
        DWORD* t = stageStates[i];
        memset(t, 0, sizeof(stageStates[i]));
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = i;
        t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    for (auto& m : world) m = IDENTITY;
    view = projection = IDENTITY;
    for (auto& m : texture) m = IDENTITY;
    memset(&material, 0, sizeof(material));
    lights.clear();
    lightSet.clear();
    lightEnabled.clear();
    memset(clipPlanes, 0, sizeof(clipPlanes));
    viewport = {0, 0, width, height, 0.0f, 1.0f};
    scissor = {0, 0, (LONG)width, (LONG)height};
    memset(vsConstantsF, 0, sizeof(vsConstantsF));
    memset(vsConstantsI, 0, sizeof(vsConstantsI));
    memset(vsConstantsB, 0, sizeof(vsConstantsB));
    memset(psConstantsF, 0, sizeof(psConstantsF));
    memset(psConstantsI, 0, sizeof(psConstantsI));
    memset(psConstantsB, 0, sizeof(psConstantsB));
    fvf = 0;
    softwareVertexProcessing = FALSE;
}

int DeviceState::samplerIndex(DWORD sampler) {
    if (sampler < MAX_SAMPLERS) return (int)sampler;
    if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3) return (int)(MAX_SAMPLERS + sampler - D3DDMAPSAMPLER);
    return -1;
}

bool DeviceState::validRenderState(D3DRENDERSTATETYPE s) {
    if (s <= 0 || s >= D3DRS_MAX_VALUE) return false;
    // The values the platform never defined.
    switch ((int)s) {
        case 1: case 2: case 3: case 4: case 5: case 6: case 10: case 11: case 12: case 13: case 17: case 18:
        case 21: case 30: case 31: case 32: case 33: case 39: case 40: case 41: case 42: case 43: case 44:
        case 45: case 46: case 47: case 49: case 50: case 51: case 138: case 144: case 149: case 150: case 153:
        case 164: case 169: case 177: case 196: case 197:
            return false;
        default:
            return (s >= 7 && s <= 60) || (s >= 128 && s <= 209);
    }
}

D3DMATRIX* DeviceState::transform(D3DTRANSFORMSTATETYPE state) {
    if (state == D3DTS_VIEW) return &view;
    if (state == D3DTS_PROJECTION) return &projection;
    if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) return &texture[state - D3DTS_TEXTURE0];
    if (state >= 256 && state < 512) return &world[state - 256];
    return nullptr;
}

namespace {

void growLights(DeviceState& s, DWORD index) {
    if (index < s.lights.size()) return;
    s.lights.resize(index + 1);
    s.lightSet.resize(index + 1, false);
    s.lightEnabled.resize(index + 1, false);
}

template <typename T, size_t N, size_t M>
bool copyIn(T (&table)[N][M], UINT start, const T* data, UINT count) {
    if (!data || start > N || count > N - start) return false;
    memcpy(table[start], data, sizeof(T) * M * count);
    return true;
}

template <typename T, size_t N, size_t M>
bool copyOut(const T (&table)[N][M], UINT start, T* data, UINT count) {
    if (!data || start > N || count > N - start) return false;
    memcpy(data, table[start], sizeof(T) * M * count);
    return true;
}

template <size_t N>
bool copyBoolsIn(BOOL (&table)[N], UINT start, const BOOL* data, UINT count) {
    if (!data || start > N || count > N - start) return false;
    memcpy(table + start, data, sizeof(BOOL) * count);
    return true;
}

template <size_t N>
bool copyBoolsOut(const BOOL (&table)[N], UINT start, BOOL* data, UINT count) {
    if (!data || start > N || count > N - start) return false;
    memcpy(data, table + start, sizeof(BOOL) * count);
    return true;
}

}  // namespace

bool DeviceState::setLight(DWORD index, const D3DLIGHT9& light) {
    if (index >= MAX_LIGHT_INDEX || !validLight(light)) return false;
    growLights(*this, index);
    lights[index] = light;
    lightSet[index] = true;
    return true;
}

bool DeviceState::getLight(DWORD index, D3DLIGHT9* light) const {
    if (!light || index >= lights.size() || !lightSet[index]) return false;
    *light = lights[index];
    return true;
}

bool DeviceState::enableLight(DWORD index, BOOL enable) {
    if (index >= MAX_LIGHT_INDEX) return false;
    growLights(*this, index);
    if (!lightSet[index]) {
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1, 1, 1, 0};
        l.Direction = {0, 0, 1};
        lights[index] = l;
        lightSet[index] = true;
    }
    if (enable) {
        unsigned on = 0;
        for (size_t i = 0; i < lightEnabled.size(); ++i)
            if (lightEnabled[i] && i != index) ++on;
        if (on >= MAX_LIGHTS) return false;
    }
    lightEnabled[index] = enable != FALSE;
    return true;
}

bool DeviceState::lightEnabledState(DWORD index, BOOL* enable) const {
    if (!enable || index >= lights.size() || !lightSet[index]) return false;
    *enable = lightEnabled[index] ? 128 : FALSE;  // the platform reports 128 for an enabled light
    return true;
}

unsigned DeviceState::activeLights(DWORD (&indices)[MAX_LIGHTS]) const {
    unsigned n = 0;
    for (size_t i = 0; i < lightEnabled.size() && n < MAX_LIGHTS; ++i)
        if (lightEnabled[i]) indices[n++] = (DWORD)i;
    return n;
}

bool DeviceState::setConstants(bool vertex, UINT start, const float* data, UINT count) {
    return vertex ? copyIn(vsConstantsF, start, data, count) : copyIn(psConstantsF, start, data, count);
}
bool DeviceState::holdsConstants(bool vertex, UINT start, const float* data, UINT count) const {
    const UINT n = vertex ? VS_FLOAT_CONSTANTS : PS_FLOAT_CONSTANTS;
    if (!data || start > n || count > n - start) return false;
    const float* table = vertex ? vsConstantsF[start] : psConstantsF[start];
    return memcmp(table, data, sizeof(float) * 4 * count) == 0;
}
bool DeviceState::getConstants(bool vertex, UINT start, float* data, UINT count) const {
    return vertex ? copyOut(vsConstantsF, start, data, count) : copyOut(psConstantsF, start, data, count);
}
bool DeviceState::setConstants(bool vertex, UINT start, const int* data, UINT count) {
    return vertex ? copyIn(vsConstantsI, start, data, count) : copyIn(psConstantsI, start, data, count);
}
bool DeviceState::getConstants(bool vertex, UINT start, int* data, UINT count) const {
    return vertex ? copyOut(vsConstantsI, start, data, count) : copyOut(psConstantsI, start, data, count);
}
bool DeviceState::setConstants(bool vertex, UINT start, const BOOL* data, UINT count, bool) {
    return vertex ? copyBoolsIn(vsConstantsB, start, data, count) : copyBoolsIn(psConstantsB, start, data, count);
}
bool DeviceState::getConstants(bool vertex, UINT start, BOOL* data, UINT count, bool) const {
    return vertex ? copyBoolsOut(vsConstantsB, start, data, count) : copyBoolsOut(psConstantsB, start, data, count);
}

size_t shaderTokenCount(const DWORD* function, bool vertex) {
    if (!function) return 0;
    DWORD version = function[0];
    if ((version & 0xFFFF0000u) != (vertex ? 0xFFFE0000u : 0xFFFF0000u)) return 0;
    unsigned major = D3DSHADER_VERSION_MAJOR(version);
    if (major < 1 || major > 3) return 0;
    const size_t LIMIT = 1u << 20;
    size_t i = 1;
    while (i < LIMIT) {
        DWORD token = function[i];
        if (token == D3DSIO_END) return i + 1;
        if ((token & D3DSI_OPCODE_MASK) == D3DSIO_COMMENT) {
            i += 1 + ((token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT);
        } else {
            ++i;
        }
    }
    return 0;
}

bool validLight(const D3DLIGHT9& l) {
    if (l.Type != D3DLIGHT_POINT && l.Type != D3DLIGHT_SPOT && l.Type != D3DLIGHT_DIRECTIONAL) return false;
    if (l.Type != D3DLIGHT_DIRECTIONAL && (!(l.Range >= 0.0f) || l.Range > sqrtf(3.4e38f))) return false;
    if (l.Attenuation0 < 0 || l.Attenuation1 < 0 || l.Attenuation2 < 0) return false;
    if (l.Type == D3DLIGHT_SPOT && !(l.Theta >= 0.0f && l.Theta <= l.Phi && l.Phi <= 3.14159266f)) return false;
    if (l.Type != D3DLIGHT_POINT) {
        float len = l.Direction.x * l.Direction.x + l.Direction.y * l.Direction.y + l.Direction.z * l.Direction.z;
        if (!(len > 0.0f)) return false;
    }
    return true;
}

}  // namespace d3d
}  // namespace trv
