// Inside the layer: where the programmable path plugs in. CreateVertexShader and
// CreatePixelShader keep the Direct3D 9 token stream; the first draw with a shader hands it to
// the registered translator, which returns GLSL for it. Without a translator (or when it fails)
// draws with that shader are skipped with one report per shader.
//
// The GLSL a translator returns must keep the interface of program.h: "#version 450
// compatibility", inputs at attributeLocation (tables.h), the TrvFixed block at binding 0 (for
// u_halfPixel: add u_halfPixel.xy * gl_Position.w to the vertex output), the float constants
// as "layout(std140, binding = 1) uniform TrvVertexConstants { vec4 c[256]; }" (vertex) and
// "layout(std140, binding = 2) uniform TrvPixelConstants { vec4 c[224]; }" (pixel), varyings
// v_color0, v_color1 and v_texcoord[8] when paired with a generated half, samplers at
// binding = sampler number, the pixel output at location 0.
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
void setShaderTranslator(ShaderTranslator translator);
ShaderTranslator shaderTranslator();

}  // namespace d3d
}  // namespace trv
