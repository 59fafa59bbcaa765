#include "d3d9/tables.h"

#include <stddef.h>
#include <stdio.h>

namespace trv {
namespace d3d {

namespace {

#define SW_RGBA {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}
#define SW_RGB1 {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}
#define SW_LUM {GL_RED, GL_RED, GL_RED, GL_ONE}
#define SW_LUMA {GL_RED, GL_RED, GL_RED, GL_GREEN}
#define SW_ALPHA {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}
#define SW_R111 {GL_RED, GL_ONE, GL_ONE, GL_ONE}
#define SW_RG11 {GL_RED, GL_GREEN, GL_ONE, GL_ONE}
#define NONE 0, 0, 0, 0, 0, SW_RGBA

const unsigned T = FF_TEXTURE | FF_CUBE | FF_VOLUME;
const unsigned RT = FF_RENDERTARGET;

}  // namespace

// Bytes are stored as the program writes them (top row first) and handed to GL unchanged; the
// GL format and type say how GL reads them, the swizzle how the channels sample.
const FormatInfo FORMATS[] = {
    // 24-bit B, G, R bytes: textures only
    {D3DFMT_R8G8B8, "R8G8B8", GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3, T | FF_NO_ALPHA, SW_RGB1},
    // B, G, R, A bytes
    {D3DFMT_A8R8G8B8, "A8R8G8B8", GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, T | RT | FF_DISPLAY, SW_RGBA},
    // B, G, R, unused: stored without alpha, so destination alpha reads 1
    {D3DFMT_X8R8G8B8, "X8R8G8B8", GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4, T | RT | FF_DISPLAY | FF_NO_ALPHA, SW_RGB1},
    {D3DFMT_R5G6B5, "R5G6B5", GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, T | RT | FF_NO_ALPHA, SW_RGB1},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, T | FF_NO_ALPHA, SW_RGB1},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, T, SW_RGBA},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, T, SW_RGBA},
    {D3DFMT_R3G3B2, "R3G3B2", GL_R3_G3_B2, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, 1, T | FF_NO_ALPHA, SW_RGB1},
    // one alpha byte; colour reads 0
    {D3DFMT_A8, "A8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, T, SW_ALPHA},
    {D3DFMT_A8R3G3B2, "A8R3G3B2", NONE},  // no GL layout
    {D3DFMT_X4R4G4B4, "X4R4G4B4", GL_RGB4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, T | FF_NO_ALPHA, SW_RGB1},
    {D3DFMT_A2B10G10R10, "A2B10G10R10", GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, T | RT, SW_RGBA},
    {D3DFMT_A8B8G8R8, "A8B8G8R8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, T | RT, SW_RGBA},
    {D3DFMT_X8B8G8R8, "X8B8G8R8", GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, 4, T | RT | FF_NO_ALPHA, SW_RGB1},
    {D3DFMT_G16R16, "G16R16", GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, T | RT, SW_RG11},
    {D3DFMT_A2R10G10B10, "A2R10G10B10", GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, T | RT, SW_RGBA},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, T | RT, SW_RGBA},
    {D3DFMT_A8P8, "A8P8", NONE},  // palettes are not implemented
    {D3DFMT_P8, "P8", NONE},      // palettes are not implemented
    {D3DFMT_L8, "L8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, T, SW_LUM},
    // L byte then A byte
    {D3DFMT_A8L8, "A8L8", GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, T, SW_LUMA},
    {D3DFMT_A4L4, "A4L4", NONE},  // no GL layout
    // signed U, V bytes
    {D3DFMT_V8U8, "V8U8", GL_RG8_SNORM, GL_RG, GL_BYTE, 2, T, SW_RG11},
    {D3DFMT_L6V5U5, "L6V5U5", NONE},      // mixed signedness: no GL layout
    {D3DFMT_X8L8V8U8, "X8L8V8U8", NONE},  // mixed signedness: no GL layout
    {D3DFMT_Q8W8V8U8, "Q8W8V8U8", GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4, T, SW_RGBA},
    {D3DFMT_V16U16, "V16U16", GL_RG16_SNORM, GL_RG, GL_SHORT, 4, T, SW_RG11},
    {D3DFMT_A2W10V10U10, "A2W10V10U10", NONE},  // mixed signedness: no GL layout
    {D3DFMT_UYVY, "UYVY", NONE},                // YUV formats are not implemented
    {D3DFMT_R8G8_B8G8, "R8G8_B8G8", NONE},
    // Y0 U Y1 V bytes per pixel pair in the CPU copy; converted to RGB (BT.601) at upload
    {D3DFMT_YUY2, "YUY2", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 2, FF_TEXTURE | FF_NO_ALPHA, SW_RGB1},
    {D3DFMT_G8R8_G8B8, "G8R8_G8B8", NONE},
    {D3DFMT_YV12, "YV12", NONE},
    // S3TC blocks; the premultiplied variants store the same blocks
    {D3DFMT_DXT1, "DXT1", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, FF_TEXTURE | FF_CUBE | FF_COMPRESSED, SW_RGBA},
    {D3DFMT_DXT2, "DXT2", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, FF_TEXTURE | FF_CUBE | FF_COMPRESSED, SW_RGBA},
    {D3DFMT_DXT3, "DXT3", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, FF_TEXTURE | FF_CUBE | FF_COMPRESSED, SW_RGBA},
    {D3DFMT_DXT4, "DXT4", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, FF_TEXTURE | FF_CUBE | FF_COMPRESSED, SW_RGBA},
    {D3DFMT_DXT5, "DXT5", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, FF_TEXTURE | FF_CUBE | FF_COMPRESSED, SW_RGBA},
    // 16-bit depth values
    {D3DFMT_D16_LOCKABLE, "D16_LOCKABLE", GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2,
     FF_DEPTH | FF_LOCKABLE | FF_TEXTURE, SW_R111},
    {D3DFMT_D32, "D32", GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, FF_DEPTH | FF_TEXTURE, SW_R111},
    {D3DFMT_D15S1, "D15S1", NONE},  // one stencil bit: no GL layout
    // 32 bits: stencil in the low byte, depth in the upper 24
    {D3DFMT_D24S8, "D24S8", GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4,
     FF_DEPTH | FF_STENCIL | FF_TEXTURE, SW_R111},
    {D3DFMT_D24X8, "D24X8", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, FF_DEPTH | FF_TEXTURE, SW_R111},
    {D3DFMT_D24X4S4, "D24X4S4", NONE},  // four stencil bits: no GL layout
    {D3DFMT_D16, "D16", GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, FF_DEPTH | FF_TEXTURE, SW_R111},
    {D3DFMT_D32F_LOCKABLE, "D32F_LOCKABLE", GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4,
     FF_DEPTH | FF_LOCKABLE | FF_TEXTURE, SW_R111},
    {D3DFMT_D24FS8, "D24FS8", NONE},  // 24-bit float depth: no GL layout
    {D3DFMT_L16, "L16", GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, T, SW_LUM},
    {D3DFMT_Q16W16V16U16, "Q16W16V16U16", GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, 8, T, SW_RGBA},
    {D3DFMT_MULTI2_ARGB8, "MULTI2_ARGB8", NONE},  // multi-element formats are not implemented
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '0'), "MET_4_4_4_4_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '1'), "MET_4_4_4_2_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '2'), "MET_4_4_4_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '3'), "MET_4_4_2_2_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '4'), "MET_4_4_2_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '5'), "MET_4_4_1_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '6'), "MET_4_2_2_2_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '7'), "MET_4_2_2_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '8'), "MET_4_2_1_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '9'), "MET_4_1_1_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', 'a'), "MET_2_2_2_2_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', 'b'), "MET_2_2_2_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', 'c'), "MET_2_2_1_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', 'd'), "MET_2_1_1_1_NV", NONE},
    {(D3DFORMAT)MAKEFOURCC('N', 'V', 'E', 'e'), "MET_1_1_1_1_NV", NONE},
    // half floats: missing channels read 1
    {D3DFMT_R16F, "R16F", GL_R16F, GL_RED, GL_HALF_FLOAT, 2, T | RT | FF_FLOAT, SW_R111},
    {D3DFMT_G16R16F, "G16R16F", GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, T | RT | FF_FLOAT, SW_RG11},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, T | RT | FF_FLOAT, SW_RGBA},
    {D3DFMT_R32F, "R32F", GL_R32F, GL_RED, GL_FLOAT, 4, T | RT | FF_FLOAT, SW_R111},
    {D3DFMT_G32R32F, "G32R32F", GL_RG32F, GL_RG, GL_FLOAT, 8, T | RT | FF_FLOAT, SW_RG11},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, T | RT | FF_FLOAT, SW_RGBA},
    {D3DFMT_CxV8U8, "CxV8U8", NONE},  // computed third channel: not implemented
};
const unsigned FORMAT_COUNT = sizeof(FORMATS) / sizeof(FORMATS[0]);
static_assert(sizeof(FORMATS) / sizeof(FORMATS[0]) == 72, "one row per format of the platform's list");

const FormatInfo* formatInfo(D3DFORMAT format) {
    for (unsigned i = 0; i < FORMAT_COUNT; ++i)
        if (FORMATS[i].format == format) return &FORMATS[i];
    return nullptr;
}

unsigned rowPitch(const FormatInfo& f, unsigned width) {
    if (f.flags & FF_COMPRESSED) return ((width + 3) / 4) * f.bytes;
    return width * f.bytes;
}

unsigned rowCount(const FormatInfo& f, unsigned height) {
    return (f.flags & FF_COMPRESSED) ? (height + 3) / 4 : height;
}

// ---- pipeline enumerations ----------------------------------------------------------------

namespace {

const GLenum COMPARE[] = {
    GL_NEVER,     // D3DCMP_NEVER
    GL_LESS,      // D3DCMP_LESS
    GL_EQUAL,     // D3DCMP_EQUAL
    GL_LEQUAL,    // D3DCMP_LESSEQUAL
    GL_GREATER,   // D3DCMP_GREATER
    GL_NOTEQUAL,  // D3DCMP_NOTEQUAL
    GL_GEQUAL,    // D3DCMP_GREATEREQUAL
    GL_ALWAYS,    // D3DCMP_ALWAYS
};
static_assert(sizeof(COMPARE) / sizeof(COMPARE[0]) == D3DCMP_ALWAYS, "one row per D3DCMPFUNC");

const GLenum BLEND[] = {
    GL_ZERO,                      // D3DBLEND_ZERO
    GL_ONE,                       // D3DBLEND_ONE
    GL_SRC_COLOR,                 // D3DBLEND_SRCCOLOR
    GL_ONE_MINUS_SRC_COLOR,       // D3DBLEND_INVSRCCOLOR
    GL_SRC_ALPHA,                 // D3DBLEND_SRCALPHA
    GL_ONE_MINUS_SRC_ALPHA,       // D3DBLEND_INVSRCALPHA
    GL_DST_ALPHA,                 // D3DBLEND_DESTALPHA
    GL_ONE_MINUS_DST_ALPHA,       // D3DBLEND_INVDESTALPHA
    GL_DST_COLOR,                 // D3DBLEND_DESTCOLOR
    GL_ONE_MINUS_DST_COLOR,       // D3DBLEND_INVDESTCOLOR
    GL_SRC_ALPHA_SATURATE,        // D3DBLEND_SRCALPHASAT
    GL_SRC_ALPHA,                 // D3DBLEND_BOTHSRCALPHA (the destination becomes INVSRCALPHA)
    GL_ONE_MINUS_SRC_ALPHA,       // D3DBLEND_BOTHINVSRCALPHA (the destination becomes SRCALPHA)
    GL_CONSTANT_COLOR,            // D3DBLEND_BLENDFACTOR
    GL_ONE_MINUS_CONSTANT_COLOR,  // D3DBLEND_INVBLENDFACTOR
};
static_assert(sizeof(BLEND) / sizeof(BLEND[0]) == D3DBLEND_INVBLENDFACTOR, "one row per D3DBLEND");

const GLenum BLENDOP[] = {
    GL_FUNC_ADD,               // D3DBLENDOP_ADD
    GL_FUNC_SUBTRACT,          // D3DBLENDOP_SUBTRACT
    GL_FUNC_REVERSE_SUBTRACT,  // D3DBLENDOP_REVSUBTRACT
    GL_MIN,                    // D3DBLENDOP_MIN
    GL_MAX,                    // D3DBLENDOP_MAX
};
static_assert(sizeof(BLENDOP) / sizeof(BLENDOP[0]) == D3DBLENDOP_MAX, "one row per D3DBLENDOP");

const GLenum STENCILOP[] = {
    GL_KEEP,       // D3DSTENCILOP_KEEP
    GL_ZERO,       // D3DSTENCILOP_ZERO
    GL_REPLACE,    // D3DSTENCILOP_REPLACE
    GL_INCR,       // D3DSTENCILOP_INCRSAT
    GL_DECR,       // D3DSTENCILOP_DECRSAT
    GL_INVERT,     // D3DSTENCILOP_INVERT
    GL_INCR_WRAP,  // D3DSTENCILOP_INCR
    GL_DECR_WRAP,  // D3DSTENCILOP_DECR
};
static_assert(sizeof(STENCILOP) / sizeof(STENCILOP[0]) == D3DSTENCILOP_DECR, "one row per D3DSTENCILOP");

const GLenum ADDRESS[] = {
    GL_REPEAT,                // D3DTADDRESS_WRAP
    GL_MIRRORED_REPEAT,       // D3DTADDRESS_MIRROR
    GL_CLAMP_TO_EDGE,         // D3DTADDRESS_CLAMP
    GL_CLAMP_TO_BORDER,       // D3DTADDRESS_BORDER
    GL_MIRROR_CLAMP_TO_EDGE,  // D3DTADDRESS_MIRRORONCE
};
static_assert(sizeof(ADDRESS) / sizeof(ADDRESS[0]) == D3DTADDRESS_MIRRORONCE, "one row per D3DTEXTUREADDRESS");

const GLenum FILL[] = {
    GL_POINT,  // D3DFILL_POINT
    GL_LINE,   // D3DFILL_WIREFRAME
    GL_FILL,   // D3DFILL_SOLID
};
static_assert(sizeof(FILL) / sizeof(FILL[0]) == D3DFILL_SOLID, "one row per D3DFILLMODE");

unsigned pointVertices(unsigned n) { return n; }
unsigned lineVertices(unsigned n) { return n * 2; }
unsigned stripVertices(unsigned n) { return n ? n + 1 : 0; }
unsigned triangleVertices(unsigned n) { return n * 3; }
unsigned triangleStripVertices(unsigned n) { return n ? n + 2 : 0; }

const PrimitiveInfo PRIMITIVES[] = {
    {GL_POINTS, pointVertices},                   // D3DPT_POINTLIST
    {GL_LINES, lineVertices},                     // D3DPT_LINELIST
    {GL_LINE_STRIP, stripVertices},               // D3DPT_LINESTRIP
    {GL_TRIANGLES, triangleVertices},             // D3DPT_TRIANGLELIST
    {GL_TRIANGLE_STRIP, triangleStripVertices},   // D3DPT_TRIANGLESTRIP
    {GL_TRIANGLE_FAN, triangleStripVertices},     // D3DPT_TRIANGLEFAN
};
static_assert(sizeof(PRIMITIVES) / sizeof(PRIMITIVES[0]) == D3DPT_TRIANGLEFAN, "one row per D3DPRIMITIVETYPE");

const DeclTypeInfo DECLTYPES[] = {
    {1, GL_FLOAT, GL_FALSE, 4},                     // D3DDECLTYPE_FLOAT1
    {2, GL_FLOAT, GL_FALSE, 8},                     // D3DDECLTYPE_FLOAT2
    {3, GL_FLOAT, GL_FALSE, 12},                    // D3DDECLTYPE_FLOAT3
    {4, GL_FLOAT, GL_FALSE, 16},                    // D3DDECLTYPE_FLOAT4
    {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4},        // D3DDECLTYPE_D3DCOLOR: B, G, R, A bytes
    {4, GL_UNSIGNED_BYTE, GL_FALSE, 4},             // D3DDECLTYPE_UBYTE4
    {2, GL_SHORT, GL_FALSE, 4},                     // D3DDECLTYPE_SHORT2
    {4, GL_SHORT, GL_FALSE, 8},                     // D3DDECLTYPE_SHORT4
    {4, GL_UNSIGNED_BYTE, GL_TRUE, 4},              // D3DDECLTYPE_UBYTE4N
    {2, GL_SHORT, GL_TRUE, 4},                      // D3DDECLTYPE_SHORT2N
    {4, GL_SHORT, GL_TRUE, 8},                      // D3DDECLTYPE_SHORT4N
    {2, GL_UNSIGNED_SHORT, GL_TRUE, 4},             // D3DDECLTYPE_USHORT2N
    {4, GL_UNSIGNED_SHORT, GL_TRUE, 8},             // D3DDECLTYPE_USHORT4N
    {3, 0, GL_FALSE, 4},                            // D3DDECLTYPE_UDEC3: not implemented
    {3, 0, GL_TRUE, 4},                             // D3DDECLTYPE_DEC3N: not implemented
    {2, GL_HALF_FLOAT, GL_FALSE, 4},                // D3DDECLTYPE_FLOAT16_2
    {4, GL_HALF_FLOAT, GL_FALSE, 8},                // D3DDECLTYPE_FLOAT16_4
    {0, 0, GL_FALSE, 0},                            // D3DDECLTYPE_UNUSED
};
static_assert(sizeof(DECLTYPES) / sizeof(DECLTYPES[0]) == D3DDECLTYPE_UNUSED + 1, "one row per D3DDECLTYPE");

// The row of a 1-based value, or the fallback for a value outside the table.
template <size_t N>
GLenum pick(const GLenum (&table)[N], DWORD value, GLenum fallback) {
    return (value >= 1 && value <= N) ? table[value - 1] : fallback;
}

}  // namespace

GLenum compareFunc(DWORD value) { return pick(COMPARE, value, GL_ALWAYS); }
GLenum blendFactor(DWORD value) { return pick(BLEND, value, GL_ONE); }
GLenum blendOp(DWORD value) { return pick(BLENDOP, value, GL_FUNC_ADD); }
GLenum stencilOp(DWORD value) { return pick(STENCILOP, value, GL_KEEP); }
GLenum textureAddress(DWORD value) { return pick(ADDRESS, value, GL_REPEAT); }
GLenum fillMode(DWORD value) { return pick(FILL, value, GL_FILL); }

const PrimitiveInfo* primitiveInfo(D3DPRIMITIVETYPE type) {
    return (type >= 1 && type <= D3DPT_TRIANGLEFAN) ? &PRIMITIVES[type - 1] : nullptr;
}

const DeclTypeInfo* declTypeInfo(BYTE type) { return type <= D3DDECLTYPE_UNUSED ? &DECLTYPES[type] : nullptr; }

int attributeLocation(BYTE usage, BYTE usageIndex) {
    switch (usage) {
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT:
            return usageIndex == 0 ? 0 : -1;
        case D3DDECLUSAGE_BLENDWEIGHT: return usageIndex == 0 ? 1 : -1;
        case D3DDECLUSAGE_BLENDINDICES: return usageIndex == 0 ? 2 : -1;
        case D3DDECLUSAGE_NORMAL: return usageIndex == 0 ? 3 : -1;
        case D3DDECLUSAGE_COLOR: return usageIndex <= 1 ? 4 + usageIndex : -1;
        case D3DDECLUSAGE_TANGENT: return usageIndex == 0 ? 6 : -1;
        case D3DDECLUSAGE_BINORMAL:
        case D3DDECLUSAGE_PSIZE:
        case D3DDECLUSAGE_FOG:
            return usageIndex == 0 ? 7 : -1;
        case D3DDECLUSAGE_TEXCOORD: return usageIndex <= 7 ? 8 + usageIndex : -1;
        default: return -1;
    }
}

bool vertexInputs(const std::string& glsl, std::vector<VertexInput>* inputs) {
    static const char MARK[] = "// trv_input ";
    inputs->clear();
    bool any = false;
    for (size_t at = glsl.find(MARK); at != std::string::npos; at = glsl.find(MARK, at + 1)) {
        if (at > 0 && glsl[at - 1] != '\n') continue;
        int location = -1, usage = -1, index = -1;
        if (sscanf(glsl.c_str() + at + sizeof(MARK) - 1, "%d %d %d", &location, &usage, &index) != 3) continue;
        any = true;
        if (location < 0 || location >= (int)MAX_VERTEX_INPUTS || usage < 0 || usage > 255 || index < 0 || index > 255)
            continue;
        inputs->push_back({location, (BYTE)usage, (BYTE)index});
    }
    return any;
}

int inputLocation(const std::vector<VertexInput>& inputs, BYTE usage, BYTE usageIndex) {
    for (const VertexInput& i : inputs)
        if (i.usage == usage && i.usageIndex == usageIndex) return i.location;
    return -1;
}

}  // namespace d3d
}  // namespace trv
