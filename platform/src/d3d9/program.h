// Inside the layer: the GLSL programs that stand in for the fixed-function pipeline, generated
// from state keys. The vertex half (FixedVertexKey) and the pixel half (FixedPixelKey) are
// generated and compiled separately and cached by key; a linked program is cached by the pair
// of compiled halves, so a translated shader (see shaderpath.h) pairs with a generated half of
// the other kind through the same cache.
//
// Interface every half keeps (translated shaders included):
//   - vertex inputs at the locations of attributeLocation (tables.h);
//   - the fixed-function values (VERTEX_BLOCKS_GLSL, PIXEL_BLOCKS_GLSL): what changes from
//     object to object (world, view and projection matrices, material) as the vertex stage's
//     plain uniform array trv_object (ObjectBlock), set per program; the rest in uniform
//     blocks that change per pass: TrvVertexState (binding 0) with what the vertex stage reads
//     (viewport, half-pixel offset, clip planes, texture matrices, lights in camera space) and
//     TrvPixelState (binding 1) with what the pixel stage reads (alpha test, fog, texture
//     factor, stage constants). A per-draw change thus rebinds no uniform block (which costs
//     a software rasteriser far more than a plain uniform) and touches nothing the pixel stage
//     reads;
//   - varyings: v_color0, v_color1 (vec4), v_texcoord[8] (vec4), all smooth unless the key
//     says flat shading, and v_fog (float, always smooth): the vertex fog factor;
//   - pixel output at location 0; samplers at binding = stage.
// Extending the fixed-function pipeline means adding fields to the keys, filling them in
// Device::fixedVertexKey / fixedPixelKey (draw.cpp) and generating code for them in
// generateVertexHalf / generatePixelHalf (program.cpp).
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "d3d9/gl.h"

namespace trv {
namespace d3d {

// Every field is a byte and the whole key is compared and hashed as bytes: fields that do not
// matter for a state are left 0, so equal programs have equal keys.
struct FixedVertexKey {
    uint8_t pretransformed;    // positions are screen coordinates (XYZRHW / POSITIONT)
    uint8_t lighting;          // D3DRS_LIGHTING on a vertex that is not pre-transformed
    uint8_t flat;              // D3DSHADE_FLAT
    uint8_t hasColor[2];       // the declaration feeds colour 0 / 1
    uint8_t hasNormal;         // the declaration feeds a normal
    uint8_t colorVertex;       // D3DRS_COLORVERTEX (with lighting)
    uint8_t diffuseSource;     // D3DMATERIALCOLORSOURCE of the lit diffuse colour
    uint8_t ambientSource;
    uint8_t specularSource;
    uint8_t emissiveSource;
    uint8_t specular;          // D3DRS_SPECULARENABLE with lighting: the lit specular colour
    uint8_t localViewer;       // D3DRS_LOCALVIEWER (lit specular, reflection texture coordinates)
    uint8_t normalizeNormals;  // D3DRS_NORMALIZENORMALS
    uint8_t lightCount;        // enabled lights, at most 8, in index order
    uint8_t lightType[8];      // D3DLIGHTTYPE of each
    uint8_t fogMode;           // D3DFOGMODE of the vertex fog computed here (0: none)
    uint8_t rangeFog;          // D3DRS_RANGEFOGENABLE with vertex fog
    uint8_t clipPlanes;        // D3DRS_CLIPPLANEENABLE bits 0..5
    uint8_t stageCount;        // stages whose coordinates are passed on
    uint8_t stageCoord[8];     // input coordinate set of each stage (D3DTSS_TEXCOORDINDEX & 7)
    uint8_t stageTexGen[8];    // D3DTSS_TCI_* >> 16 of each stage (0: the set itself)
    uint8_t stageTransform[8]; // D3DTTFF_COUNT1..4 of each stage (0: no texture transform)
    uint8_t texCoordSize[8];   // components of each input set (0: absent)
};

struct FixedPixelKey {
    struct Stage {
        uint8_t colorOp, colorArg0, colorArg1, colorArg2;
        uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
        uint8_t resultArg;
        uint8_t samplerType;  // 0 none bound, 2 2-D, 3 cube, 4 volume (D3DSTT_* >> 27)
        uint8_t projected;    // D3DTTFF_PROJECTED: the coordinate that divides (2..4), else 0
        uint8_t reserved;
    };
    uint8_t flat;
    uint8_t specular;  // D3DRS_SPECULARENABLE
    uint8_t steps;     // PIXEL_ALPHA_TEST | PIXEL_FOG: the steps after the stages that may change pixels
    uint8_t reserved;
    Stage stage[8];
};

// The fixed-function steps after a pixel program's colour that cost per pixel even when they
// change nothing: a program is compiled with the code of those its draw has switched on
// (a discarding alpha test keeps a rasteriser from its fast paths), and without the others.
enum PixelStep : uint8_t {
    PIXEL_ALPHA_TEST = 1,  // D3DRS_ALPHATESTENABLE with a function other than D3DCMP_ALWAYS
    PIXEL_FOG = 2,         // D3DRS_FOGENABLE
};
// The "#define" lines that switch the steps on in a pixel program's text (after its version line).
std::string pixelStepDefines(unsigned steps);

// The fixed-function values: ObjectBlock is trv_object's vec4 array, VertexStateBlock and
// PixelStateBlock match the std140 blocks byte for byte. A vertex program includes
// VERTEX_BLOCKS_GLSL (trv_object and both blocks), a pixel program PIXEL_BLOCKS_GLSL
// (TrvPixelState): GL keeps every declared std140 block active, so a stage declares only the
// blocks it may read.
extern const char* const VERTEX_BLOCKS_GLSL;
extern const char* const PIXEL_BLOCKS_GLSL;
// "void trvAlphaTest(float alpha)": discards like D3DRS_ALPHATESTENABLE / ALPHAFUNC / ALPHAREF;
// every pixel program calls it on its final alpha (needs PIXEL_BLOCKS_GLSL before it). It tests
// only where TRV_ALPHA_TEST is defined (pixelStepDefines).
extern const char* const ALPHA_TEST_GLSL;
// "in float v_fog" and "vec3 trvFog(vec3 color)": the fixed-function fog of the final colour
// (D3DRS_FOGENABLE, FOGTABLEMODE, FOGSTART / FOGEND / FOGDENSITY, FOGCOLOR; the vertex factor
// v_fog when no table mode is set). The generated pixel half and translated pixel shaders
// below version 3.0 call it (needs PIXEL_BLOCKS_GLSL before it). It fogs only where TRV_FOG is
// defined (pixelStepDefines).
extern const char* const FOG_GLSL;

// Uniform block bindings.
enum UniformBinding : unsigned {
    BINDING_VERTEX_STATE = 0,
    BINDING_PIXEL_STATE = 1,
    BINDING_PS_CONSTANTS = 2,  // a translated pixel shader's float constants
};

// trv_object: set per object (25 vec4; a matrix is four vec4 columns).
struct ObjectBlock {
    float world[16];
    float view[16];
    float projection[16];
    float worldView[16];
    float normalMatrix[16];  // inverse transpose of world x view in the upper 3 x 3
    float materialDiffuse[4];
    float materialAmbient[4];
    float materialSpecular[4];
    float materialEmissive[4];
    float materialPower[4];
};

// TrvVertexState: the vertex stage's values that change per view or per pass.
struct VertexStateBlock {
    float halfPixel[4];  // clip-space offset per unit of w (x, y); z: the same in pixels; w: x in pixels
    float screen[4];     // viewport x, y, width, height in pixels
    float clipPlane[6][4];
    float ambient[4];
    float textureMatrix[8][16];
    // The enabled lights in camera space, in the order of FixedVertexKey::lightType.
    float lightDiffuse[8][4];
    float lightSpecular[8][4];
    float lightAmbient[8][4];
    float lightPosition[8][4];     // camera-space position, range
    float lightDirection[8][4];    // camera-space unit direction the light points in, falloff
    float lightAttenuation[8][4];  // Attenuation0, 1, 2
    float lightSpot[8][4];         // cos(Theta / 2), cos(Phi / 2)
};

// TrvPixelState: what the pixel stage reads (the vertex stage reads the depth range and the
// fog parameters from it too).
struct PixelStateBlock {
    float alphaTest[4];   // D3DCMPFUNC (0: off), reference 0..1
    float depthRange[4];  // MinZ, MaxZ
    float textureFactor[4];
    float fogColor[4];
    float fogParams[4];  // start, end, density
    float fog[4];        // table mode (0: none or fog off), vertex factor used (0/1), eye-relative w (0/1)
    float stageConstant[8][4];
    float stageBump[8][4];       // D3DTSS_BUMPENVMAT00, 01, 10, 11
    float stageLuminance[8][4];  // D3DTSS_BUMPENVLSCALE, BUMPENVLOFFSET
};

// A linked program's plain uniforms and the versions of the device's values they hold.
struct ProgramUniforms {
    GLuint program = 0;
    GLint object = -1;       // trv_object[0], -1 when the program reads none
    GLint vsConstants = -1;  // trv_vs.c[0]: a translated vertex shader's float constants
    GLsizei vsRegisters = 0; // registers of it the program reads
    uint64_t objectVersion = 0, vsConstantsVersion = 0;  // 0: never set
};

struct FixedKeyHash {
    size_t operator()(const FixedVertexKey& k) const { return bytes(&k, sizeof(k)); }
    size_t operator()(const FixedPixelKey& k) const { return bytes(&k, sizeof(k)); }
    static size_t bytes(const void* data, size_t size);
};
struct FixedKeyEqual {
    bool operator()(const FixedVertexKey& a, const FixedVertexKey& b) const;
    bool operator()(const FixedPixelKey& a, const FixedPixelKey& b) const;
};

class ProgramCache {
public:
    ~ProgramCache();
    // The compiled vertex / pixel half of a key (0 when it does not compile: reported once).
    GLuint vertexHalf(const FixedVertexKey& key);
    GLuint pixelHalf(const FixedPixelKey& key);
    // A compiled shader object from GLSL source (translated shaders), cached by source text.
    GLuint shaderFromSource(GLenum type, const std::string& source);
    // The linked program of two halves (0 when linking fails).
    GLuint program(GLuint vertex, GLuint pixel);
    // The plain uniforms of the program program() returned last (null when it returned 0).
    ProgramUniforms* lastUniforms() { return m_lastUniforms; }
    // Deletes every GL object (the context must be current).
    void release();

    size_t programCount() const { return m_programs.size(); }
    // Halves compiled so far (each key compiles once).
    size_t vertexHalfCount() const { return m_vertex.size(); }
    size_t pixelHalfCount() const { return m_pixel.size(); }

private:
    std::unordered_map<FixedVertexKey, GLuint, FixedKeyHash, FixedKeyEqual> m_vertex;
    std::unordered_map<FixedPixelKey, GLuint, FixedKeyHash, FixedKeyEqual> m_pixel;
    std::unordered_map<std::string, GLuint> m_sources;
    std::unordered_map<uint64_t, ProgramUniforms> m_programs;
    // The last lookups, so an unchanged key costs one comparison.
    FixedVertexKey m_lastVertexKey{};
    GLuint m_lastVertex = 0;
    FixedPixelKey m_lastPixelKey{};
    GLuint m_lastPixel = 0;
    uint64_t m_lastPair = 0;
    GLuint m_lastProgram = 0;
    ProgramUniforms* m_lastUniforms = nullptr;
};

std::string generateVertexHalf(const FixedVertexKey& key);
std::string generatePixelHalf(const FixedPixelKey& key);

}  // namespace d3d
}  // namespace trv
