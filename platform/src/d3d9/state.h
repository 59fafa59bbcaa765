// Inside the layer: the Direct3D 9 state a device stores (render, sampler and texture-stage
// states, transforms, lights, material, clip planes, viewport, scissor, constants), with the
// platform's defaults and argument checks. Shared by the GL device and the recording device.
#pragma once

#include <d3d9.h>

#include <vector>

namespace trv {
namespace d3d {

const unsigned MAX_STAGES = 8;     // texture stages and fixed-function samplers
const unsigned MAX_SAMPLERS = 16;  // pixel samplers of shaders
const unsigned MAX_STREAMS = 16;
const unsigned MAX_LIGHTS = 8;     // lights enabled at once
const unsigned MAX_CLIP_PLANES = 6;
const unsigned VS_FLOAT_CONSTANTS = 256;
const unsigned PS_FLOAT_CONSTANTS = 224;
const unsigned INT_CONSTANTS = 16;
const unsigned BOOL_CONSTANTS = 16;

// A parsed vertex declaration.
struct Declaration {
    std::vector<D3DVERTEXELEMENT9> elements;  // without the end marker
    DWORD fvf = 0;                            // the FVF it was made from, or 0
    bool pretransformed = false;              // has POSITIONT
    unsigned streamMask = 0;                  // streams it reads
    bool hasColor[2] = {false, false};
    bool hasNormal = false;
    unsigned char texCoordSize[8] = {};       // components per coordinate set (0: absent)
};

// Checks and parses a declaration (D3DDECL_END-terminated, at most MAXD3DDECLLENGTH elements,
// streams < 16, known types, methods and usages, no usage given twice); false if invalid.
bool parseDeclaration(const D3DVERTEXELEMENT9* elements, Declaration* out);
// The declaration of an FVF code; false for an invalid code.
bool declarationFromFvf(DWORD fvf, Declaration* out);
// The vertex size an FVF code describes (0 for an invalid code).
unsigned fvfSize(DWORD fvf);

// Group bits telling which GL state a changed render state affects.
enum StateGroup : unsigned {
    GROUP_DEPTH = 1u << 0,
    GROUP_BLEND = 1u << 1,
    GROUP_ALPHATEST = 1u << 2,  // evaluated in the pixel program from the TrvPixelState block
    GROUP_STENCIL = 1u << 3,
    GROUP_RASTER = 1u << 4,    // cull, fill, depth bias, point size, dither, multisample, sRGB
    GROUP_COLORMASK = 1u << 5,
    GROUP_SCISSOR = 1u << 6,
    GROUP_VIEWPORT = 1u << 7,
    GROUP_CLIP = 1u << 8,      // enabled user clip planes
    GROUP_VERTEX_BLOCK = 1u << 9,  // TrvVertexState (view, projection, viewport, lights, ...)
    GROUP_VERTEX_KEY = 1u << 10,
    GROUP_PIXEL_KEY = 1u << 11,
    GROUP_OBJECT_BLOCK = 1u << 12,  // TrvObject (world matrix, material)
    GROUP_PIXEL_BLOCK = 1u << 13,   // TrvPixelState (alpha test, fog, texture factor, stage constants)
    GROUP_BLOCKS = GROUP_OBJECT_BLOCK | GROUP_VERTEX_BLOCK | GROUP_PIXEL_BLOCK,
    GROUP_ALL = 0x3FFFu,
};

// The group of a render state (0 for states stored only).
unsigned renderStateGroup(D3DRENDERSTATETYPE state);
// The group of a texture-stage state.
unsigned stageStateGroup(D3DTEXTURESTAGESTATETYPE type);

struct DeviceState {
    DWORD renderStates[D3DRS_MAX_VALUE];
    DWORD samplerStates[MAX_SAMPLERS + 5][D3DSAMP_MAX_VALUE];  // 16 pixel, 1 dmap, 4 vertex samplers
    DWORD stageStates[MAX_STAGES][D3DTSS_MAX_VALUE];
    D3DMATRIX world[256];
    D3DMATRIX view, projection;
    D3DMATRIX texture[MAX_STAGES];
    D3DMATERIAL9 material;
    std::vector<D3DLIGHT9> lights;
    std::vector<bool> lightSet;
    std::vector<bool> lightEnabled;
    float clipPlanes[MAX_CLIP_PLANES][4];
    D3DVIEWPORT9 viewport;
    RECT scissor;
    float vsConstantsF[VS_FLOAT_CONSTANTS][4];
    int vsConstantsI[INT_CONSTANTS][4];
    BOOL vsConstantsB[BOOL_CONSTANTS];
    float psConstantsF[PS_FLOAT_CONSTANTS][4];
    int psConstantsI[INT_CONSTANTS][4];
    BOOL psConstantsB[BOOL_CONSTANTS];
    DWORD fvf;
    BOOL softwareVertexProcessing;

    // Lights: SetLight's, GetLight's, LightEnable's and GetLightEnable's checks and storage.
    // LightEnable of an index never set makes the platform's default white directional light
    // there; at most MAX_LIGHTS can be enabled at once.
    bool setLight(DWORD index, const D3DLIGHT9& light);
    bool getLight(DWORD index, D3DLIGHT9* light) const;
    bool enableLight(DWORD index, BOOL enable);
    bool lightEnabledState(DWORD index, BOOL* enable) const;
    // The enabled lights in index order (at most MAX_LIGHTS): their indices into `lights`.
    unsigned activeLights(DWORD (&indices)[MAX_LIGHTS]) const;

    // Shader constants: set / get `count` registers from `start` (false when out of range).
    bool setConstants(bool vertex, UINT start, const float* data, UINT count);
    // Whether `count` float registers from `start` hold `data` already (false when out of range).
    bool holdsConstants(bool vertex, UINT start, const float* data, UINT count) const;
    bool getConstants(bool vertex, UINT start, float* data, UINT count) const;
    bool setConstants(bool vertex, UINT start, const int* data, UINT count);
    bool getConstants(bool vertex, UINT start, int* data, UINT count) const;
    bool setConstants(bool vertex, UINT start, const BOOL* data, UINT count, bool booleans);
    bool getConstants(bool vertex, UINT start, BOOL* data, UINT count, bool booleans) const;

    // The platform's defaults for a device whose automatic depth-stencil surface exists or not,
    // with a viewport and scissor rectangle over a target of the given size.
    void reset(bool autoDepthStencil, unsigned width, unsigned height);

    // Index of a sampler number (0..15, D3DDMAPSAMPLER, D3DVERTEXTEXTURESAMPLER0..3) into
    // samplerStates, or -1.
    static int samplerIndex(DWORD sampler);
    static bool validRenderState(D3DRENDERSTATETYPE state);
    // The matrix of a transform state, or null for an invalid one.
    D3DMATRIX* transform(D3DTRANSFORMSTATETYPE state);
};

// Number of tokens of a shader token stream of the given kind (version token through the end
// token), or 0 when it is malformed: wrong version token, version above 3, no end token within
// a million tokens.
size_t shaderTokenCount(const DWORD* function, bool vertex);

// Light index limit: SetLight accepts any index below this.
const DWORD MAX_LIGHT_INDEX = 0x10000;

// Validations of SetLight / SetMaterial arguments (non-negative ranges, valid type, cone
// angles for spot lights).
bool validLight(const D3DLIGHT9& light);

// Matrix product a * b of row-vector matrices.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b);
extern const D3DMATRIX IDENTITY;

}  // namespace d3d
}  // namespace trv
