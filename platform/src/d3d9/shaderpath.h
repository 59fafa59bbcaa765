// Inside the layer: where the programmable path plugs in. CreateVertexShader and
// CreatePixelShader keep the Direct3D 9 token stream; the first draw with a shader hands it to
// the registered translator, which returns GLSL for it. Without a translator (or when it fails)
// draws with that shader are skipped with one report per shader.
//
// The GLSL a translator returns must keep the interface of program.h: "#version 450
// compatibility", inputs at attributeLocation (tables.h), the fixed-function blocks of its stage
// (VERTEX_BLOCKS_GLSL or PIXEL_BLOCKS_GLSL; the vertex stage for u_halfPixel: add
// u_halfPixel.xy * gl_Position.w to the vertex output), the float constants
// as "struct TrvVertexConstants { vec4 c[256]; }; uniform TrvVertexConstants trv_vs;" (vertex:
// plain uniforms, set per program) and "layout(std140, binding = 2) uniform TrvPixelConstants
// { vec4 c[224]; }" (pixel), varyings
// v_color0, v_color1, v_texcoord[8] and v_fog when paired with a generated half, samplers at
// binding = sampler number, the pixel output at location 0.
//
// Fog (see program.h):
//   - "out float v_fog": every vertex half writes the vertex fog factor, 0 (all fog colour)
//     to 1 (no fog). A translated vertex shader writes its oFog output there, saturated, or
//     1.0 when it writes none; the generated vertex half writes the factor of
//     D3DRS_FOGVERTEXMODE (or, for pre-transformed vertices, the specular alpha).
//   - FOG_GLSL declares "in float v_fog" and "vec3 trvFog(vec3 color)", which blends a colour
//     with D3DRS_FOGCOLOR as D3DRS_FOGENABLE, D3DRS_FOGTABLEMODE (from gl_FragCoord: window z,
//     or eye-relative w when the projection is a perspective one) and the vertex factor say.
//     Fixed-function fog applies after pixel shaders below version 3.0, so a translated pixel
//     shader of those versions calls it on its final colour, before trvAlphaTest; the
//     generated pixel half always does.
// The fixed-function blocks are shared texts (program.h): translated shaders include those
// texts rather than a copy.
#pragma once

#include <windows.h>

#include <string>

namespace trv {
namespace d3d {

// Translates a token stream (the version token first, D3DSIO_END last) into GLSL; false with
// a message in *error when it cannot.
typedef bool (*ShaderTranslator)(const DWORD* tokens, size_t count, bool vertex, std::string* glsl,
                                 std::string* error);

// Installs the translator (null removes it). Not thread-safe: call before creating devices.
// The one installed at start is translateShader.
void setShaderTranslator(ShaderTranslator translator);
ShaderTranslator shaderTranslator();

// The layer's translator: the program the effect compiler put into the byte code's "GLSL"
// comments (<d3dx9shader.h>). Byte code without one (assembled shaders) is refused.
bool translateShader(const DWORD* tokens, size_t count, bool vertex, std::string* glsl, std::string* error);

}  // namespace d3d
}  // namespace trv
