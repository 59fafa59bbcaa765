// SPIR-V to the GL device's GLSL through SPIRV-Cross: the constants laid out in the platform's
// float registers and read from the device's constant block, the samplers at their registers,
// and a main function of the layer's own that connects the function's semantics to the
// device's vertex attributes and varyings, writes the clip position with the platform's
// half-pixel offset and applies the alpha test.
#include <ctype.h>
#include <spirv_cross/spirv_glsl.hpp>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <exception>

#include "d3d9/program.h"
#include "d3d9/tables.h"
#include "d3dx/hlslcompiler.h"

namespace trv {
namespace d3dx {

namespace {

using spirv_cross::CompilerGLSL;
using spirv_cross::SPIRType;

// The first failure of a translation, reported as a compile error.
struct Errors {
    std::string text;
    bool failed() const { return !text.empty(); }
    bool fail(const std::string& why) {
        if (text.empty()) text = why;
        return false;
    }
};

// ---- constant layout ----------------------------------------------------------------------

// The element type of an array type (the type itself when it is none).
uint32_t elementTypeId(const CompilerGLSL& c, uint32_t id) {
    while (!c.get_type(id).array.empty()) id = c.get_type(id).parent_type;
    return id;
}

// Sizes in registers and elements are multiplied in 64 bits and held at this value, far above
// any register file, should they pass it.
const uint64_t HUGE_SIZE = 1ull << 40;

uint64_t product(uint64_t a, uint64_t b) { return a && b > HUGE_SIZE / a ? HUGE_SIZE : a * b; }
uint64_t sum(uint64_t a, uint64_t b) { return a + b > HUGE_SIZE ? HUGE_SIZE : a + b; }
// A byte offset or stride for a decoration: one past any register file stays one.
uint32_t decorationBytes(uint64_t registers) { return (uint32_t)std::min<uint64_t>(registers * 16, 0xFFFFFFF0u); }

uint64_t arrayElements(const SPIRType& t, Errors& e) {
    uint64_t n = 1;
    for (size_t i = 0; i < t.array.size(); ++i) {
        if (!t.array_size_literal[i] || t.array[i] == 0 || t.array[i] > 65535) {
            e.fail("arrays of unknown size are not supported");
            return 1;
        }
        n = product(n, t.array[i]);
    }
    return n;
}

WORD parameterType(const SPIRType& t, Errors& e) {
    switch (t.basetype) {
        case SPIRType::Float:
        case SPIRType::Half:
        case SPIRType::Double: return D3DXPT_FLOAT;
        case SPIRType::Int:
        case SPIRType::UInt: return D3DXPT_INT;
        case SPIRType::Boolean: return D3DXPT_BOOL;
        default: e.fail("a constant of a type the platform's registers do not hold"); return D3DXPT_UNSUPPORTED;
    }
}

// Lays out member `index` of struct `structId` in whole registers from register 0 of the
// member (structs recursively, every array element from a register of its own, a matrix one
// register per column, or per row when it is row_major), sets the strides SPIRV-Cross reads,
// and describes the type. Returns the registers of the whole member.
uint64_t layoutMember(CompilerGLSL& c, uint32_t structId, uint32_t index, ConstantType* out, Errors& e) {
    uint32_t typeId = c.get_type(structId).member_types[index];
    const SPIRType& t = c.get_type(typeId);
    uint64_t elements = arrayElements(t, e);
    uint32_t baseId = elementTypeId(c, typeId);
    const SPIRType& base = c.get_type(baseId);
    uint64_t perElement;
    *out = ConstantType();
    out->elements = (WORD)std::min<uint64_t>(elements, 0xFFFF);
    if (base.basetype == SPIRType::Struct) {
        uint64_t at = 0;
        unsigned scalars = 0;
        for (uint32_t m = 0; m < (uint32_t)base.member_types.size(); ++m) {
            ConstantType::Member member;
            member.name = c.get_member_name(baseId, m);
            c.set_member_decoration(baseId, m, spv::DecorationOffset, decorationBytes(at));
            at = sum(at, layoutMember(c, baseId, m, &member.type, e));
            scalars += typeBytes(member.type) / 4;
            out->members.push_back(std::move(member));
        }
        perElement = at;
        out->typeClass = D3DXPC_STRUCT;
        out->type = D3DXPT_VOID;
        out->rows = 1;
        out->columns = (WORD)scalars;
    } else {
        out->type = parameterType(base, e);
        if (base.columns > 1) {
            // glslang keeps an HLSL row as a SPIR-V column; the RowMajor decoration marks HLSL's
            // column_major packing.
            bool columnMajor = c.has_member_decoration(structId, index, spv::DecorationRowMajor);
            out->rows = (WORD)base.columns;
            out->columns = (WORD)base.vecsize;
            out->typeClass = columnMajor ? D3DXPC_MATRIX_COLUMNS : D3DXPC_MATRIX_ROWS;
            perElement = columnMajor ? base.vecsize : base.columns;
            c.set_member_decoration(structId, index, spv::DecorationMatrixStride, 16);
        } else {
            out->rows = 1;
            out->columns = (WORD)base.vecsize;
            out->typeClass = base.vecsize > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
            perElement = 1;
        }
    }
    // Each array level's stride: the registers of one of its elements.
    uint32_t level = typeId;
    while (!c.get_type(level).array.empty()) {
        const SPIRType& lt = c.get_type(level);
        uint64_t inner = 1;
        for (size_t i = 0; i + 1 < lt.array.size(); ++i) inner = product(inner, lt.array[i]);
        c.set_decoration(level, spv::DecorationArrayStride, decorationBytes(product(perElement, inner)));
        level = lt.parent_type;
    }
    return product(perElement, elements);
}

// The first run of `count` free registers below `limit`; -1 when there is none.
int firstFree(const std::vector<bool>& taken, uint64_t count, unsigned limit) {
    if (count > limit) return -1;
    for (unsigned start = 0; start + count <= limit; ++start) {
        bool free = true;
        for (unsigned r = start; r < start + count && free; ++r) free = r >= taken.size() || !taken[r];
        if (free) return (int)start;
    }
    return -1;
}

void take(std::vector<bool>& taken, unsigned start, unsigned count) {
    if (taken.size() < start + count) taken.resize(start + count, false);
    for (unsigned r = start; r < start + count; ++r) taken[r] = true;
}

bool overlaps(const std::vector<bool>& taken, unsigned start, unsigned count) {
    for (unsigned r = start; r < start + count; ++r)
        if (r < taken.size() && taken[r]) return true;
    return false;
}

int explicitRegister(const std::map<std::string, int>& registers, const std::string& name) {
    auto it = registers.find(name);
    return it == registers.end() ? -1 : it->second;
}

// ---- semantics ----------------------------------------------------------------------------

struct Semantic {
    std::string usage;  // upper case, without the index
    unsigned index = 0;
};

Semantic parseSemantic(const std::string& text) {
    Semantic s;
    std::string upper;
    for (char ch : text) upper += (char)toupper((unsigned char)ch);
    size_t digits = upper.size();
    while (digits > 0 && isdigit((unsigned char)upper[digits - 1])) --digits;
    s.usage = upper.substr(0, digits);
    s.index = digits < upper.size() ? (unsigned)atoi(upper.c_str() + digits) : 0;
    if (s.usage == "SV_POSITION") s.usage = "POSITION";
    if (s.usage == "SV_TARGET") s.usage = "COLOR";
    if (s.usage == "SV_DEPTH") s.usage = "DEPTH";
    if (s.usage == "SV_ISFRONTFACE") s.usage = "VFACE";
    return s;
}

int declarationUsage(const std::string& usage) {
    static const char* usages[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",   "PSIZE",
                                   "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                   "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
    for (int i = 0; i < (int)(sizeof(usages) / sizeof(usages[0])); ++i)
        if (usage == usages[i]) return i;
    return -1;
}

std::string scalarGlsl(const SPIRType& t, unsigned vecsize, Errors& e) {
    const char* scalar = "float";
    const char* vector = "vec";
    switch (t.basetype) {
        case SPIRType::Int: scalar = "int", vector = "ivec"; break;
        case SPIRType::UInt: scalar = "uint", vector = "uvec"; break;
        case SPIRType::Boolean: scalar = "bool", vector = "bvec"; break;
        case SPIRType::Float: break;
        default: e.fail("an input or output of a type the platform's registers do not hold"); break;
    }
    return vecsize == 1 ? std::string(scalar) : std::string(vector) + std::to_string(vecsize);
}

const char* const SWIZZLES[] = {"", ".x", ".xy", ".xyz", ""};

// A vec4 of the platform's register from a value of type t ((x, 0, 0, 1) fill).
std::string toVec4(const SPIRType& t, const std::string& value) {
    std::string v = t.basetype == SPIRType::Float ? value : "vec" + std::to_string(t.vecsize) + "(" + value + ")";
    if (t.vecsize == 1 && t.basetype != SPIRType::Float) v = "float(" + value + ")";
    switch (t.vecsize) {
        case 1: return "vec4(" + v + ", 0.0, 0.0, 1.0)";
        case 2: return "vec4(" + v + ", 0.0, 1.0)";
        case 3: return "vec4(" + v + ", 1.0)";
        default: return v;
    }
}

// A value of type t from a vec4 register.
std::string fromVec4(const SPIRType& t, const std::string& reg, Errors& e) {
    std::string v = "(" + reg + ")" + SWIZZLES[t.vecsize];
    if (t.basetype == SPIRType::Float) return v;
    return scalarGlsl(t, t.vecsize, e) + "(" + v + ")";
}

struct Interface {
    uint32_t id;
    std::string name;
    Semantic semantic;
    const SPIRType* type;
    unsigned elements;
};

std::vector<Interface> interfaceVariables(CompilerGLSL& c, const spirv_cross::SmallVector<spirv_cross::Resource>& list,
                                          const char* prefix, std::string* declarations, Errors& e) {
    std::vector<Interface> out;
    for (const spirv_cross::Resource& r : list) {
        Interface v;
        v.id = r.id;
        v.name = prefix + std::to_string(out.size());
        std::string semantic = c.get_decoration_string(r.id, spv::DecorationHlslSemanticGOOGLE);
        if (semantic.empty()) e.fail("the input or output \"" + r.name + "\" has no semantic");
        v.semantic = parseSemantic(semantic);
        v.type = &c.get_type(r.type_id);
        if (v.type->columns > 1) e.fail("matrix inputs and outputs are not supported (\"" + r.name + "\")");
        // One dimension of at most 65535 elements; more dimensions fail.
        v.elements = (unsigned)std::min<uint64_t>(arrayElements(*v.type, e), 65535);
        if (v.type->array.size() > 1) e.fail("inputs and outputs of more than one array dimension");
        if (v.type->vecsize > 4) e.fail("an input or output of more than four components");
        // The variable becomes a plain global of the program; the layer's main fills or reads it.
        c.set_name(r.id, v.name);
        c.set_remapped_variable_state(r.id, true);
        *declarations += scalarGlsl(*v.type, v.type->vecsize, e) + " " + v.name +
                         (v.type->array.empty() ? "" : "[" + std::to_string(v.elements) + "]") + ";\n";
        out.push_back(v);
    }
    return out;
}

std::string element(const Interface& v, unsigned e) {
    return v.type->array.empty() ? v.name : v.name + "[" + std::to_string(e) + "]";
}

// Replaces whole identifiers only.
void replaceIdentifier(std::string& s, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        bool before = at > 0 && (isalnum((unsigned char)s[at - 1]) || s[at - 1] == '_');
        size_t end = at + from.size();
        bool after = end < s.size() && (isalnum((unsigned char)s[end]) || s[end] == '_');
        if (before || after) {
            at = end;
            continue;
        }
        s.replace(at, from.size(), to);
        at += to.size();
    }
}

// ---- the translation ----------------------------------------------------------------------

bool translate(std::vector<uint32_t>&& spirv, const ShaderProfile& profile, const std::map<std::string, int>& registers,
               HlslResult* result, Errors& e) {
    CompilerGLSL c(std::move(spirv));
    CompilerGLSL::Options options;
    options.version = 450;
    options.es = false;
    options.vulkan_semantics = false;
    c.set_common_options(options);
    auto active = c.get_active_interface_variables();
    spirv_cross::ShaderResources res = c.get_shader_resources(active);
    c.set_enabled_interface_variables(std::move(active));
    if (!res.storage_buffers.empty() || !res.storage_images.empty() || !res.separate_images.empty() ||
        !res.separate_samplers.empty() || !res.push_constant_buffers.empty())
        return e.fail("the function uses resources the Direct3D 9 profiles do not have");

    const char* constantArray = profile.vertex ? "trv_vsc" : "trv_psc";
    std::vector<ReflectedConstant> floats, samplers;

    // Constants: the $Global block of the effect's parameters.
    for (const spirv_cross::Resource& r : res.uniform_buffers) {
        if (r.name != "$Global" && c.get_name(r.base_type_id) != "$Global")
            return e.fail("cbuffer blocks are not part of the Direct3D 9 profiles (\"" + r.name + "\")");
        uint32_t block = r.base_type_id;
        const SPIRType& bt = c.get_type(block);
        std::vector<bool> used(bt.member_types.size(), false);
        for (const spirv_cross::BufferRange& range : c.get_active_buffer_ranges(r.id))
            if (range.index < used.size()) used[range.index] = true;
        struct Member {
            uint64_t registers;
            ConstantType type;
            int at = -1;
        };
        std::vector<Member> members(bt.member_types.size());
        for (uint32_t i = 0; i < (uint32_t)members.size(); ++i)
            members[i].registers = layoutMember(c, block, i, &members[i].type, e);
        if (e.failed()) return false;
        // Explicit registers first, then the others in declaration order.
        std::vector<bool> taken;
        for (uint32_t pass = 0; pass < 2; ++pass)
            for (uint32_t i = 0; i < (uint32_t)members.size(); ++i) {
                if (!used[i]) continue;
                std::string name = c.get_member_name(block, i);
                int wanted = explicitRegister(registers, name);
                if ((pass == 0) != (wanted >= 0)) continue;
                Member& m = members[i];
                if (wanted >= 0) {
                    if ((uint64_t)wanted + m.registers > profile.constantRegisters)
                        return e.fail("\"" + name + "\" at register c" + std::to_string(wanted) + " does not fit the " +
                                      std::to_string(profile.constantRegisters) + " constant registers of " +
                                      profile.name);
                    if (overlaps(taken, (unsigned)wanted, (unsigned)m.registers))
                        return e.fail("\"" + name + "\" overlaps another constant at register c" + std::to_string(wanted));
                    m.at = wanted;
                } else {
                    m.at = firstFree(taken, m.registers, profile.constantRegisters);
                    if (m.at < 0)
                        return e.fail("the constants do not fit the " + std::to_string(profile.constantRegisters) +
                                      " constant registers of " + profile.name + " (at \"" + name + "\")");
                }
                take(taken, (unsigned)m.at, (unsigned)m.registers);
            }
        // Members the function does not use lie past the registers (they are never read).
        uint64_t next = taken.size() + 1;
        for (uint32_t i = 0; i < (uint32_t)members.size(); ++i) {
            Member& m = members[i];
            uint64_t at = m.at >= 0 ? (uint64_t)m.at : next;
            if (m.at < 0) next = sum(next, m.registers);
            c.set_member_decoration(block, i, spv::DecorationOffset, decorationBytes(at));
            if (m.at < 0) continue;
            ReflectedConstant rc;
            rc.name = c.get_member_name(block, i);
            rc.registerIndex = (unsigned)m.at;
            rc.registerCount = (unsigned)m.registers;
            rc.type = m.type;
            floats.push_back(rc);
        }
        c.set_name(r.id, constantArray);
        c.set_name(block, constantArray);
        c.flatten_buffer_block(r.id);
    }

    // Samplers.
    {
        std::vector<bool> taken;
        for (uint32_t pass = 0; pass < 2; ++pass)
            for (const spirv_cross::Resource& r : res.sampled_images) {
                std::string name = c.get_name(r.id);
                int wanted = explicitRegister(registers, name);
                if ((pass == 0) != (wanted >= 0)) continue;
                const SPIRType& t = c.get_type(r.type_id);
                uint64_t count = arrayElements(t, e);
                if (e.failed()) return false;
                if (profile.samplers == 0)
                    return e.fail(profile.vertex ? "vertex shaders cannot sample textures on this device"
                                                 : "texture sampling is not available in " + profile.name);
                int at = wanted;
                if (at >= 0) {
                    if ((uint64_t)at + count > profile.samplers || overlaps(taken, (unsigned)at, (unsigned)count))
                        return e.fail("sampler \"" + name + "\" at register s" + std::to_string(at) +
                                      " does not fit or overlaps another");
                } else {
                    at = firstFree(taken, count, profile.samplers);
                    if (at < 0) return e.fail("more samplers than the " + std::to_string(profile.samplers) + " of " + profile.name);
                }
                take(taken, (unsigned)at, (unsigned)count);
                c.set_decoration(r.id, spv::DecorationBinding, (uint32_t)at);
                ReflectedConstant rc;
                rc.name = name;
                rc.registerSet = D3DXRS_SAMPLER;
                rc.registerIndex = (unsigned)at;
                rc.registerCount = (unsigned)count;
                rc.type.typeClass = D3DXPC_OBJECT;
                rc.type.elements = (WORD)count;
                switch (c.get_type(elementTypeId(c, r.type_id)).image.dim) {
                    case spv::Dim1D: rc.type.type = D3DXPT_SAMPLER1D; break;
                    case spv::Dim3D: rc.type.type = D3DXPT_SAMPLER3D; break;
                    case spv::DimCube: rc.type.type = D3DXPT_SAMPLERCUBE; break;
                    default: rc.type.type = D3DXPT_SAMPLER2D; break;
                }
                samplers.push_back(rc);
            }
    }
    auto byRegister = [](const ReflectedConstant& a, const ReflectedConstant& b) {
        return a.registerIndex < b.registerIndex;
    };
    std::sort(floats.begin(), floats.end(), byRegister);
    std::sort(samplers.begin(), samplers.end(), byRegister);

    // Inputs and outputs: plain globals that the layer's main connects.
    std::string globals;
    std::vector<Interface> inputs = interfaceVariables(c, res.stage_inputs, "trv_in_", &globals, e);
    std::vector<Interface> outputs = interfaceVariables(c, res.stage_outputs, "trv_out_", &globals, e);
    if (e.failed()) return false;
    bool builtinPosition = false;
    for (const spirv_cross::BuiltInResource& b : res.builtin_outputs)
        if (b.builtin == spv::BuiltInPosition) builtinPosition = true;

    std::string head = profile.vertex ? trv::d3d::VERTEX_BLOCKS_GLSL : trv::d3d::PIXEL_BLOCKS_GLSL;
    std::string body = "void main() {\n";
    std::string tail;
    if (profile.vertex) {
        // Plain uniforms: they change from draw to draw (the device sets them per program).
        head += "struct TrvVertexConstants { vec4 c[256]; };\nuniform TrvVertexConstants trv_vs;\n";
        head += "out vec4 v_color0;\nout vec4 v_color1;\nout vec4 v_texcoord[8];\nout float v_fog;\n";
        // Every input element takes one of the platform's input registers v0-v15: a semantic
        // keeps the fixed-function attribute of its usage when it has one, the others take the
        // free ones in order. The device reads the "trv_input" lines to feed each declaration
        // element to its semantic's location.
        struct Slot {
            const Interface* v;
            unsigned k;
            int usage, index, location;
        };
        std::vector<Slot> slots;
        for (const Interface& v : inputs)
            for (unsigned k = 0; k < v.elements; ++k) {
                int usage = declarationUsage(v.semantic.usage);
                unsigned index = v.semantic.index + k;
                std::string name = v.semantic.usage + std::to_string(index);
                if (usage < 0 || index > MAXD3DDECLUSAGEINDEX)
                    return e.fail("the vertex input semantic " + name + " has no vertex attribute");
                for (const Slot& s : slots)
                    if (s.usage == usage && s.index == (int)index)
                        return e.fail("two vertex inputs read the attribute of " + name);
                slots.push_back({&v, k, usage, (int)index, -1});
            }
        if (slots.size() > trv::d3d::MAX_VERTEX_INPUTS)
            return e.fail("the vertex function reads " + std::to_string(slots.size()) + " inputs; " + profile.name +
                          " has " + std::to_string(trv::d3d::MAX_VERTEX_INPUTS) + " input registers (v0-v15)");
        bool taken[trv::d3d::MAX_VERTEX_INPUTS] = {};
        for (Slot& s : slots) {
            int fixed = trv::d3d::attributeLocation((BYTE)s.usage, (BYTE)s.index);
            if (fixed >= 0 && !taken[fixed]) {
                s.location = fixed;
                taken[fixed] = true;
            }
        }
        for (Slot& s : slots) {
            if (s.location >= 0) continue;
            int free = 0;
            while (taken[free]) ++free;
            s.location = free;
            taken[free] = true;
        }
        for (const Slot& s : slots) {
            std::string location = std::to_string(s.location);
            std::string a = "trv_a" + location;
            head += "// trv_input " + location + " " + std::to_string(s.usage) + " " + std::to_string(s.index) + "\n";
            head += "layout(location = " + location + ") in vec4 " + a + ";\n";
            body += "    " + element(*s.v, s.k) + " = " + fromVec4(*s.v->type, a, e) + ";\n";
        }
        body += "    trv_main();\n";
        tail += "    v_color0 = vec4(1.0);\n    v_color1 = vec4(0.0);\n";
        tail += "    for (int i = 0; i < 8; ++i) v_texcoord[i] = vec4(0.0, 0.0, 0.0, 1.0);\n";
        tail += "    v_fog = 1.0;\n";
        bool position = builtinPosition;
        // Colour outputs are saturated below version 3, as the platform's oD registers are.
        bool clampColors = profile.major < 3;
        for (const Interface& v : outputs)
            for (unsigned k = 0; k < v.elements; ++k) {
                const std::string& u = v.semantic.usage;
                unsigned index = v.semantic.index + k;
                std::string value = toVec4(*v.type, element(v, k));
                if (u == "POSITION" && index == 0) {
                    tail += "    gl_Position = " + value + ";\n";
                    position = true;
                } else if (u == "COLOR" && index < 2) {
                    if (clampColors) value = "clamp(" + value + ", 0.0, 1.0)";
                    tail += "    v_color" + std::to_string(index) + " = " + value + ";\n";
                } else if (u == "TEXCOORD" && index < 8) {
                    tail += "    v_texcoord[" + std::to_string(index) + "] = " + value + ";\n";
                } else if (u == "PSIZE" && index == 0) {
                    tail += "    gl_PointSize = (" + value + ").x;\n";
                } else if (u == "FOG" && index == 0) {
                    // The vertex fog factor, for the fixed-function fog after the pixel stage.
                    tail += "    v_fog = clamp((" + value + ").x, 0.0, 1.0);\n";
                } else {
                    return e.fail("the vertex output semantic " + u + std::to_string(index) + " is not supported");
                }
            }
        if (!position) return e.fail("the vertex function writes no POSITION");
        // User clip planes apply in clip space with a vertex shader; the device enables the
        // distances of the planes D3DRS_CLIPPLANEENABLE switches on.
        for (int i = 0; i < 6; ++i)
            tail += "    gl_ClipDistance[" + std::to_string(i) + "] = dot(gl_Position, u_clipPlane[" +
                    std::to_string(i) + "]);\n";
        // The platform's pixel centres: half a pixel of offset, as the generated programs add.
        tail += "    gl_Position.xy += u_halfPixel.xy * gl_Position.w;\n";
    } else {
        head += trv::d3d::ALPHA_TEST_GLSL;
        // Below version 3.0 the fixed-function fog applies to the pixel shader's colour.
        bool fog = profile.major < 3;
        if (fog) head += trv::d3d::FOG_GLSL;
        head += "layout(std140, binding = 2) uniform TrvPixelConstants { vec4 c[224]; } trv_ps;\n";
        head += "in vec4 v_color0;\nin vec4 v_color1;\nin vec4 v_texcoord[8];\n";
        for (const Interface& v : inputs)
            for (unsigned k = 0; k < v.elements; ++k) {
                const std::string& u = v.semantic.usage;
                unsigned index = v.semantic.index + k;
                std::string reg;
                if (u == "COLOR" && index < 2) reg = "v_color" + std::to_string(index);
                else if (u == "TEXCOORD" && index < 8) reg = "v_texcoord[" + std::to_string(index) + "]";
                else if (u == "VPOS" && index == 0) reg = "vec4(gl_FragCoord.xy - vec2(0.5), 0.0, 1.0)";
                else if (u == "VFACE" && index == 0) reg = "vec4(gl_FrontFacing ? 1.0 : -1.0)";
                else return e.fail("the pixel input semantic " + u + std::to_string(index) + " is not supported");
                body += "    " + element(v, k) + " = " + fromVec4(*v.type, reg, e) + ";\n";
            }
        body += "    trv_main();\n";
        bool color = false;
        for (const Interface& v : outputs)
            for (unsigned k = 0; k < v.elements; ++k) {
                const std::string& u = v.semantic.usage;
                unsigned index = v.semantic.index + k;
                if (u == "COLOR" && index < 4) {
                    std::string target = index == 0 ? "o_color" : "o_color" + std::to_string(index);
                    head += "layout(location = " + std::to_string(index) + ") out vec4 " + target + ";\n";
                    tail += "    " + target + " = " + toVec4(*v.type, element(v, k)) + ";\n";
                    color = color || index == 0;
                } else if (u == "DEPTH" && index == 0) {
                    tail += "    gl_FragDepth = (" + toVec4(*v.type, element(v, k)) + ").x;\n";
                } else {
                    return e.fail("the pixel output semantic " + u + std::to_string(index) + " is not supported");
                }
            }
        if (!color) return e.fail("the pixel function writes no COLOR0");
        if (fog) tail += "    o_color.rgb = trvFog(o_color.rgb);\n";
        tail += "    trvAlphaTest(clamp(o_color.a, 0.0, 1.0));\n";
    }
    head += globals;
    c.add_header_line(head);

    std::string glsl = c.compile();
    // The program's own entry becomes a function the layer's main calls.
    size_t mainAt = glsl.find("\nvoid main()\n");
    if (mainAt == std::string::npos) return e.fail("no entry function in the translated program");
    glsl.replace(mainAt, 13, "\nvoid trv_main()\n");
    size_t versionEnd = glsl.find('\n');
    if (glsl.compare(0, 12, "#version 450") != 0 || versionEnd == std::string::npos)
        return e.fail("unexpected GLSL version line");
    glsl.replace(0, versionEnd, "#version 450 compatibility");
    // The flattened constants read from the device's constant block.
    std::string declaration = std::string("uniform vec4 ") + constantArray + "[";
    size_t declAt = glsl.find("\n" + declaration);
    if (declAt != std::string::npos) {
        size_t end = glsl.find('\n', declAt + 1);
        glsl.erase(declAt, end - declAt);
    }
    replaceIdentifier(glsl, constantArray, profile.vertex ? "trv_vs.c" : "trv_ps.c");
    glsl += "\n" + body + tail + "}\n";

    if (e.failed()) return false;
    result->glsl = std::move(glsl);
    result->constants = floats;
    result->constants.insert(result->constants.end(), samplers.begin(), samplers.end());
    return true;
}

}  // namespace

bool translateSpirv(std::vector<uint32_t>&& spirv, const ShaderProfile& profile,
                    const std::map<std::string, int>& registers, HlslResult* result) {
    Errors e;
    bool ok = false;
    try {
        ok = translate(std::move(spirv), profile, registers, result, e);
    } catch (const std::exception& x) {
        // SPIRV-Cross reports what it cannot translate by throwing.
        e.fail(std::string("the function cannot be translated: ") + x.what());
    }
    if (!ok) result->diagnostics.push_back({0, 0, true, e.failed() ? e.text : "the function cannot be translated"});
    return ok;
}

}  // namespace d3dx
}  // namespace trv
