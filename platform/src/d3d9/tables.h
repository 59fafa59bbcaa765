// Inside the layer: the Direct3D 9 enumerations mapped to OpenGL, one constant table each, and
// the format table every format answer of the adapter and every texture upload comes from.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

#include "d3d9/gl.h"

namespace trv {
namespace d3d {

// ---- formats ------------------------------------------------------------------------------

enum FormatFlags : unsigned {
    FF_TEXTURE = 0x1,       // can be a 2-D texture (and, with FF_CUBE / FF_VOLUME, those)
    FF_CUBE = 0x2,
    FF_VOLUME = 0x4,
    FF_RENDERTARGET = 0x8,  // colour-renderable
    FF_DEPTH = 0x10,        // depth (or depth-stencil) format
    FF_STENCIL = 0x20,
    FF_DISPLAY = 0x40,      // display mode and back-buffer format
    FF_COMPRESSED = 0x80,   // 4x4 blocks of `bytes` bytes
    FF_LOCKABLE = 0x100,    // a depth format the program may lock
    FF_FLOAT = 0x200,       // filtering of float formats is probed separately
    FF_NO_ALPHA = 0x400,    // reads back with alpha 0xFF
};

struct FormatInfo {
    D3DFORMAT format;
    const char* name;
    GLenum internalFormat;  // 0: the layer does not implement the format
    GLenum glFormat;        // upload format of the bytes as the program writes them
    GLenum glType;
    unsigned bytes;         // per pixel, or per 4x4 block of a compressed format
    unsigned flags;         // FormatFlags before probing
    GLint swizzle[4];       // how the GL channels read as Direct3D's R, G, B, A
};

// Every format the layer knows (the 72 of the platform's list), in that order.
extern const FormatInfo FORMATS[];
extern const unsigned FORMAT_COUNT;

// The row of a format, or null when the layer has never heard of it.
const FormatInfo* formatInfo(D3DFORMAT format);

// Bytes of one row of `width` pixels (of blocks for compressed formats) and the number of rows.
unsigned rowPitch(const FormatInfo& f, unsigned width);
unsigned rowCount(const FormatInfo& f, unsigned height);

// ---- pipeline enumerations ----------------------------------------------------------------

// Each maps a valid value to its GL counterpart and anything else to a harmless default
// (ALWAYS, ONE, FUNC_ADD, KEEP, REPEAT, FILL).
// D3DCMPFUNC (1..8) -> GL compare function.
GLenum compareFunc(DWORD value);
// D3DBLEND (1..15) -> GL blend factor.
GLenum blendFactor(DWORD value);
// D3DBLENDOP (1..5) -> GL blend equation.
GLenum blendOp(DWORD value);
// D3DSTENCILOP (1..8) -> GL stencil operation.
GLenum stencilOp(DWORD value);
// D3DTEXTUREADDRESS (1..5) -> GL wrap mode.
GLenum textureAddress(DWORD value);
// D3DFILLMODE (1..3) -> GL polygon mode.
GLenum fillMode(DWORD value);

struct PrimitiveInfo {
    GLenum mode;
    unsigned (*vertexCount)(unsigned primitives);
};
// D3DPRIMITIVETYPE (1..6), or null for an unknown type.
const PrimitiveInfo* primitiveInfo(D3DPRIMITIVETYPE type);

struct DeclTypeInfo {
    GLint size;        // components, or GL_BGRA for D3DCOLOR
    GLenum type;       // 0: not implemented
    GLboolean normalized;
    unsigned bytes;
};
// D3DDECLTYPE (0..17), or null when out of range.
const DeclTypeInfo* declTypeInfo(BYTE type);

// The vertex attribute location of a declaration usage, shared by the generated fixed-function
// programs and the translated shaders; -1 when the usage has no location.
//   0 position (also POSITIONT), 1 blend weight, 2 blend indices, 3 normal, 4 colour 0,
//   5 colour 1, 6 tangent, 7 binormal (or point size, or fog), 8..15 texture coordinates 0..7.
int attributeLocation(BYTE usage, BYTE usageIndex);

// A translated vertex shader reads at most MAX_VERTEX_INPUTS attributes (the platform's v0-v15)
// and says which semantic sits at each location: a line "// trv_input <location> <usage>
// <usage index>" per input in its GLSL (usage as D3DDECLUSAGE). Semantics that have an
// attributeLocation keep it; the others (TEXCOORD8-15, a second TANGENT, ...) take the free
// locations. The draw then feeds each declaration element to the location of its semantic.
const unsigned MAX_VERTEX_INPUTS = 16;
struct VertexInput {
    int location;
    BYTE usage;
    BYTE usageIndex;
};
// The input lines of a program; false when it has none (the fixed locations apply).
bool vertexInputs(const std::string& glsl, std::vector<VertexInput>* inputs);
// The location of an element's semantic among a shader's inputs; -1 when it reads none.
int inputLocation(const std::vector<VertexInput>& inputs, BYTE usage, BYTE usageIndex);

}  // namespace d3d
}  // namespace trv
