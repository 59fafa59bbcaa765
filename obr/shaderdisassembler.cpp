/*
 * Turns a Direct3D 9 shader token stream into assembly text on g_log, one line per instruction.
 * disassembleShader reads the version token into the shader globals, then walks the tokens.
 * Comment blocks are skipped, except that a CTAB payload becomes the current constant table (its
 * entries sorted into g_constantNames) and a DBUG payload logs an entry-point name. Each
 * instruction's parameter count comes from the token's length field from version 2 on, or from
 * getShaderOperandCount for version 1. Parameters are printed through printShaderDestination and
 * printShaderSource, which both go through printShaderRegister for the register name and any
 * constant-table name.
 */
#include "obr/shaderdisassembler.h"

#include <d3d9.h>
#include <d3dx9shader.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "common/binfile/report.h"

namespace {

// The shader being disassembled.
int g_shaderMajor = 0;
// Major and minor come from bits 8-15 and 0-7 of the version token, so 0xFFFE0101 gives 1 and 1.
int g_shaderMinor = 0;
// Chosen by the version token's high half; it switches "t" for "a", the 1.4 texture mnemonics and
// the dcl usage suffixes.
bool g_pixelShader = false;
// The payload of the last "CTAB" comment met (null: none yet).
const unsigned char* g_constantTable = nullptr;
// Bytes of the payload after its FourCC token: a comment of length L gives (L - 1) * 4.
size_t g_constantTableBytes = 0;

// The names of that table by register set and index, sorted by key, built once when the table
// is met. Where several entries share a register, the first in the table names it.
struct ConstantName {
    // Set 2 (D3DXRS_FLOAT4) at index 5 gives 0x00050002, so sorting by key orders by index first,
    // then by set.
    DWORD key;         // RegisterSet | RegisterIndex << 16, as the entry stores them
    const char* name;  // null when the entry's name lies outside the table
};
// Sorted with stable_sort so entries sharing a key keep table order, and the lower_bound in
// constantName lands on the first of them.
std::vector<ConstantName> g_constantNames;

// Compared with the first token of a comment's body.
const DWORD FOURCC_CTAB = 0x42415443;  // "CTAB"
const DWORD FOURCC_DBUG = 0x47554244;  // "DBUG"

// Indexed directly by opcodes 0 to 48; "if" and "break" each appear twice because the plain and
// comparing opcodes share a mnemonic and only the comparison suffix printed later tells them
// apart.
const char* const OPCODE_NAMES[] = {
    "nop",    "mov",  "add",    "sub",  "mad",   "mul",   "rcp",    "rsq",     "dp3",   "dp4",    "min",
    "max",    "slt",  "sge",    "exp",  "log",   "lit",   "dst",    "lrp",     "frc",   "m4x4",   "m4x3",
    "m3x4",   "m3x3", "m3x2",   "call", "callnz", "loop", "ret",    "endloop", "label", "dcl",    "pow",
    "crs",    "sgn",  "abs",    "nrm",  "sincos", "rep",  "endrep", "if",      "if",    "else",   "endif",
    "break",  "break", "mova",  "defb", "defi",
};
// Indexed by opcode - 64, so opcode 66 reads entry 2, "tex".
const char* const TEXTURE_OPCODE_NAMES[] = {
    "texcoord",     "texkill",    "tex",          "texbem",      "texbeml",      "texreg2ar",
    "texreg2gb",    "texm3x2pad", "texm3x2tex",   "texm3x3pad",  "texm3x3tex",   "texm3x3diff (illegal)",
    "texm3x3spec",  "texm3x3vspec", "expp",       "logp",        "cnd",          "def",
    "texreg2rgb",   "texdp3tex",  "texm3x2depth", "texdp3",      "texm3x3",      "texdepth",
    "cmp",          "bem",        "dp2add",       "dsx",         "dsy",          "texldd",
    "setp",         "texldl",     "breakp",
};
// Keeps the bounds tested in getShaderOpcodeName in step with the tables' lengths.
static_assert(sizeof(OPCODE_NAMES) / sizeof(OPCODE_NAMES[0]) == 49, "opcodes 0 to 48");
static_assert(sizeof(TEXTURE_OPCODE_NAMES) / sizeof(TEXTURE_OPCODE_NAMES[0]) == 33, "opcodes 64 to 96");

// Pixel shaders from version 1.4 on name texcoord and tex texcrd and texld.
bool newTextureNames() { return g_pixelShader && (g_shaderMajor > 1 || g_shaderMinor >= 4); }

void log(const char* text) { g_log << text; }
void logNumber(long long n) { g_log << n; }

// Reads the DWORD at byte offset `at` of the current constant table. Testing by subtraction cannot
// overflow: with 20 bytes, at 16 passes and at 17 fails. memcpy reads without needing alignment.
bool read32(size_t at, DWORD* v) {
    if (!g_constantTable || at > g_constantTableBytes || g_constantTableBytes - at < 4) return false;
    memcpy(v, g_constantTable + at, 4);
    return true;
}

// A NUL-terminated text lying wholly in [data, data + bytes) at `at`, or null.
const char* textAt(const unsigned char* data, size_t bytes, size_t at) {
    // memchr searches only up to the end of the buffer, so a text with no NUL before the end gives
    // null rather than a read past it.
    if (at >= bytes || !memchr(data + at, 0, bytes - at)) return nullptr;
    return (const char*)data + at;
}

// Lists the entries of the current constant table; an entry cut off by the end of the table
// ends the list.
void buildConstantNames() {
    g_constantNames.clear();
    DWORD count = 0, infos = 0;
    // Offsets 12 and 16 hold the header's Constants count and ConstantInfo offset
    // (D3DXSHADER_CONSTANTTABLE); a table too short to hold them gives no names.
    if (!read32(12, &count) || !read32(16, &infos)) return;
    // A name is a text of the table when a NUL follows it inside the table: when it starts at
    // or before the table's last NUL.
    size_t lastNul = g_constantTableBytes;
    // Scans backwards for the last NUL; with none, lastNul stays at the table's size and every
    // name below comes out null.
    for (size_t i = g_constantTableBytes; i-- > 0;)
        if (!g_constantTable[i]) {
            lastNul = i;
            break;
        }
    // count comes from the data and is not checked against the table size; the read32 failures
    // below end the loop at the first entry that does not fit.
    for (DWORD i = 0; i < count; ++i) {
        // Entries are 20-byte D3DXSHADER_CONSTANTINFO records: with infos 28, entry 2 starts at
        // 68. The DWORD at +4 holds RegisterSet and RegisterIndex together, which is why it serves
        // as the key unchanged.
        size_t at = (size_t)infos + (size_t)i * sizeof(D3DXSHADER_CONSTANTINFO);
        DWORD name = 0, setAndIndex = 0;
        if (!read32(at, &name) || !read32(at + 4, &setAndIndex)) break;
        // A name offset at or before the last NUL has a terminator inside the table, so it can be
        // printed without reading past the payload.
        bool inside = lastNul < g_constantTableBytes && name <= lastNul;
        g_constantNames.push_back({setAndIndex, inside ? (const char*)g_constantTable + name : nullptr});
    }
    std::stable_sort(g_constantNames.begin(), g_constantNames.end(),
                     [](const ConstantName& a, const ConstantName& b) { return a.key < b.key; });
}

// The name of the constant-table entry of a register set and index, or null.
const char* constantName(DWORD registerSet, DWORD index) {
    // Indexes above 16 bits cannot fit in a key, and without this test they would wrap into a
    // wrong one.
    if (index > 0xFFFF) return nullptr;
    DWORD key = (registerSet & 0xFFFF) | index << 16;
    auto it = std::lower_bound(g_constantNames.begin(), g_constantNames.end(), key,
                               [](const ConstantName& a, DWORD k) { return a.key < k; });
    return it != g_constantNames.end() && it->key == key ? it->name : nullptr;
}

// The DWORD at payload offset 36 is taken as a byte offset of the entry name within the payload; a
// payload under 40 bytes, or an offset with no NUL after it, prints an empty name.
void logDebugChunk(const unsigned char* data, size_t bytes) {
    log("found DBUG chunk\n");
    log("Program entry point: ");
    DWORD entry = 0;
    if (bytes >= 40) {
        memcpy(&entry, data + 36, 4);
        if (const char* name = textAt(data, bytes, entry)) log(name);
    }
    log("\n");
}

// Flow-control instructions have only sources: their first parameter is no destination.
bool hasDestination(DWORD opcode) {
    // These opcodes' parameters are all printed by the source loop in disassembleShader, so none
    // gets write-mask or modifier handling.
    switch (opcode) {
        case D3DSIO_CALL:
        case D3DSIO_CALLNZ:
        case D3DSIO_LOOP:
        case D3DSIO_REP:
        case D3DSIO_IF:
        case D3DSIO_IFC:
        case D3DSIO_BREAKC:
        case D3DSIO_BREAKP:
        case D3DSIO_LABEL: return false;
        default: return true;
    }
}

}  // namespace

const char* getShaderOpcodeName(DWORD opcode) {
    if (opcode < 49) return OPCODE_NAMES[opcode];
    if (opcode >= 64 && opcode <= 96) {
        // Reads the globals of the shader being disassembled, so the same opcode can name
        // differently from one shader to the next.
        if (newTextureNames() && opcode == D3DSIO_TEXCOORD) return "texcrd";
        if (newTextureNames() && opcode == D3DSIO_TEX) return "texld";
        return TEXTURE_OPCODE_NAMES[opcode - 64];
    }
    return "???";
}

// Counts every parameter token, destination included: def is a destination plus four float tokens,
// so 5. A -1 makes disassembleShader stop the listing of a 1.x shader.
int getShaderOperandCount(DWORD opcode) {
    switch (opcode) {
        case D3DSIO_NOP: return 0;
        case D3DSIO_TEXKILL:
        case D3DSIO_TEXDEPTH: return 1;
        case D3DSIO_TEXCOORD:
        case D3DSIO_TEX:
            // texcoord and tex exist only in pixel shaders; from 1.4 they take a destination and a
            // source, before it only a destination.
            if (!g_pixelShader) return -1;
            return newTextureNames() ? 2 : 1;
        case D3DSIO_MOV:
        case D3DSIO_RCP:
        case D3DSIO_RSQ:
        case D3DSIO_EXP:
        case D3DSIO_LOG:
        case D3DSIO_LIT:
        case D3DSIO_FRC:
        case D3DSIO_DCL:
        case D3DSIO_TEXM3x3VSPEC:
        case D3DSIO_EXPP:
        case D3DSIO_LOGP: return 2;
        case D3DSIO_ADD:
        case D3DSIO_SUB:
        case D3DSIO_MUL:
        case D3DSIO_DP3:
        case D3DSIO_DP4:
        case D3DSIO_MIN:
        case D3DSIO_MAX:
        case D3DSIO_SLT:
        case D3DSIO_SGE:
        case D3DSIO_DST:
        case D3DSIO_TEXM3x3SPEC:
        case D3DSIO_BEM: return 3;
        case D3DSIO_MAD:
        case D3DSIO_LRP:
        case D3DSIO_CND:
        case D3DSIO_CMP: return 4;
        case D3DSIO_DEF: return 5;
        default: break;
    }
    // Ranges for opcodes the switch does not list; an opcode in neither the switch nor a range
    // (such as 75) gives -1.
    if (opcode >= D3DSIO_M4x4 && opcode <= D3DSIO_M3x2) return 3;
    if (opcode >= D3DSIO_TEXBEM && opcode <= D3DSIO_TEXM3x3TEX) return 2;
    if (opcode >= D3DSIO_TEXREG2RGB && opcode <= D3DSIO_TEXM3x3) return 2;
    return -1;
}

// Prints a register name and number, advancing *position past the register token and, for relative
// addressing from version 2 on, the address token after it.
void printShaderRegister(const DWORD* tokens, size_t count, size_t* position) {
    if (*position >= count) return;
    DWORD t = tokens[(*position)++];
    // The register type is split between bits 28-30 (low three bits) and bits 11-12 (high two):
    // D3DSPR_CONST2 (11) has 3 in bits 28-30 and 1 in bit 11.
    DWORD type = ((t & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT) | ((t & D3DSP_REGTYPE_MASK2) >> 8);
    DWORD number = t & D3DSP_REGNUM_MASK;
    bool printNumber = true;
    // The constant-table set a register of this type belongs to (-1: none).
    int tableSet = -1;
    switch (type) {
        case D3DSPR_TEMP: log("r"); break;
        case D3DSPR_INPUT: log("v"); break;
        case D3DSPR_CONST: log("c"); tableSet = D3DXRS_FLOAT4; break;
        // Type 3 is a texture register in pixel shaders and the address register in vertex
        // shaders.
        case D3DSPR_ADDR: log(g_pixelShader ? "t" : "a"); break;
        case D3DSPR_RASTOUT:
            log(number == 0 ? "oPos" : number == 1 ? "oFog" : number == 2 ? "oPts" : "o??");
            printNumber = false;
            break;
        case D3DSPR_ATTROUT: log("oD"); break;
        // Version 3 shaders print output registers as plain "o".
        case D3DSPR_TEXCRDOUT: log(g_shaderMajor <= 2 ? "oT" : "o"); break;
        case D3DSPR_CONSTINT: log("i"); tableSet = D3DXRS_INT4; break;
        case D3DSPR_COLOROUT: log("oC"); break;
        case D3DSPR_DEPTHOUT: log("oDepth"); printNumber = false; break;
        case D3DSPR_SAMPLER: log("s"); tableSet = D3DXRS_SAMPLER; break;
        // The extra constant banks continue the numbering in steps of 2048, and the constant-table
        // lookup uses the continued number.
        case D3DSPR_CONST2: log("c"); number += 2048; tableSet = D3DXRS_FLOAT4; break;
        case D3DSPR_CONST3: log("c"); number += 4096; tableSet = D3DXRS_FLOAT4; break;
        case D3DSPR_CONST4: log("c"); number += 6144; tableSet = D3DXRS_FLOAT4; break;
        case D3DSPR_CONSTBOOL: log("b"); tableSet = D3DXRS_BOOL; break;
        case D3DSPR_LOOP: log("aL"); printNumber = false; break;
        case D3DSPR_TEMPFLOAT16: log("h"); break;
        case D3DSPR_MISCTYPE:
            log(number == 0 ? "vPos" : number == 1 ? "vFace" : "v??");
            printNumber = false;
            break;
        case D3DSPR_LABEL: log("l"); break;
        case D3DSPR_PREDICATE: log("p"); break;
        default: log("?"); break;
    }
    if (!printNumber) return;
    // Relative addressing prints as "c[a0.x + 5]" and is never looked up in the constant table.
    // From version 2 the address register is its own token, read as a source; version 1 always
    // uses a0.x.
    if (t & D3DSHADER_ADDRMODE_RELATIVE) {
        log("[");
        if (g_shaderMajor >= 2) {
            printShaderSource(tokens, count, position);
        } else {
            log("a0.x");
        }
        log(" + ");
        logNumber(number);
        log("]");
        return;
    }
    // Only constant and sampler registers have a table set; other types always print their number.
    const char* name = tableSet >= 0 ? constantName((DWORD)tableSet, number) : nullptr;
    if (name) {
        log("[");
        log(name);
        log("]");
    } else {
        logNumber(number);
    }
}

// Reads the token before printShaderRegister advances past it. The write mask sits in bits 16-19
// and a full mask prints nothing: mask 0x5 prints ".xz".
void printShaderDestination(const DWORD* tokens, size_t count, size_t* position) {
    if (*position >= count) return;
    DWORD t = tokens[*position];
    printShaderRegister(tokens, count, position);
    DWORD mask = (t & D3DSP_WRITEMASK_ALL) >> 16;
    if (mask == 0xF) return;
    log(".");
    const char* letters[] = {"x", "y", "z", "w"};
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i)) log(letters[i]);
}

// Prints a source parameter as prefix, register, suffix and swizzle. The modifier in bits 24-27
// indexes both tables: 6 prints "1 - r0", 12 prints "-r0_abs", 13 prints "!r0".
void printShaderSource(const DWORD* tokens, size_t count, size_t* position) {
    if (*position >= count) return;
    DWORD t = tokens[*position];
    DWORD modifier = (t & D3DSP_SRCMOD_MASK) >> D3DSP_SRCMOD_SHIFT;
    static const char* const before[16] = {"", "-", "", "-", "", "-", "1 - ", "", "-", "", "", "", "-", "!", "", ""};
    static const char* const after[16] = {"",     "",    "_bias", "_bias", "_bx2", "_bx2", "", "_x2",
                                          "_x2",  "_dz", "_dw",   "_abs",  "_abs", "",     "", ""};
    log(before[modifier]);
    printShaderRegister(tokens, count, position);
    log(after[modifier]);
    // The swizzle holds two bits per component in bits 16-23, x first. 0xE4 is the identity and
    // prints nothing, a replicated swizzle prints one letter (0x55 prints ".y"), and 0x1B prints
    // ".wzyx".
    DWORD swizzle = (t & D3DSP_SWIZZLE_MASK) >> D3DSP_SWIZZLE_SHIFT;
    if (swizzle == 0xE4) return;
    const char letters[] = "xyzw";
    if (swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF) {
        char s[3] = {'.', letters[swizzle & 3], 0};
        log(s);
        return;
    }
    char s[6] = {'.', letters[swizzle & 3], letters[(swizzle >> 2) & 3], letters[(swizzle >> 4) & 3],
                 letters[(swizzle >> 6) & 3], 0};
    log(s);
}

void disassembleShader(const DWORD* tokens, size_t count) {
    // Clears any earlier table, so constant names come only from a CTAB met in this stream.
    g_constantTable = nullptr;
    g_constantTableBytes = 0;
    g_constantNames.clear();
    if (!tokens || count == 0) {
        log("   ** disassembly error: unknown shader target **\n");
        return;
    }
    // The high half tells the kind (0xFFFF pixel, 0xFFFE vertex): 0xFFFF0300 prints "ps.3.0".
    DWORD version = tokens[0];
    g_shaderMajor = (int)((version >> 8) & 0xFF);
    g_shaderMinor = (int)(version & 0xFF);
    if ((version & 0xFFFF0000u) == 0xFFFF0000u) {
        g_pixelShader = true;
        log("   ps.");
    } else if ((version & 0xFFFF0000u) == 0xFFFE0000u) {
        g_pixelShader = false;
        log("   vs.");
    } else {
        log("   ** disassembly error: unknown shader target **\n");
        return;
    }
    logNumber(g_shaderMajor);
    log(".");
    logNumber(g_shaderMinor);
    log("\n");

    // Token 0 is the version token; instructions start at 1.
    size_t position = 1;
    while (position < count) {
        DWORD t = tokens[position];
        DWORD opcode = t & D3DSI_OPCODE_MASK;
        if (opcode == D3DSIO_END) break;
        if (opcode == D3DSIO_COMMENT) {
            // Bits 16-30 hold the comment's length in DWORDs, not counting the comment token. With
            // count 10 and position 3, only six tokens follow, so a length of 7 stops the listing.
            size_t length = (t & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
            if (length > count - position - 1) {
                log("   ** disassembly error: a comment runs past the end of the byte code **\n");
                break;
            }
            // A comment of length 0 has no FourCC to test.
            if (length >= 1) {
                const unsigned char* data = (const unsigned char*)(tokens + position + 2);
                size_t bytes = (length - 1) * 4;
                // A later CTAB replaces the earlier table for the rest of the stream.
                if (tokens[position + 1] == FOURCC_CTAB) {
                    g_constantTable = data;
                    g_constantTableBytes = bytes;
                    buildConstantNames();
                } else if (tokens[position + 1] == FOURCC_DBUG) {
                    logDebugChunk(data, bytes);
                }
            }
            position += 1 + length;
            continue;
        }
        // phase has no parameters, so only its own token is skipped.
        if (opcode == D3DSIO_PHASE) {
            log(" phase\n");
            ++position;
            continue;
        }
        ++position;
        int n;
        // From version 2, bits 24-27 of the instruction token count its parameter tokens.
        if (g_shaderMajor >= 2) {
            n = (int)((t & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT);
        } else {
            n = getShaderOperandCount(opcode);
            if (n < 0) {
                log("   ** disassembly error: invalid instruction for 1.x shaders **\n");
                break;
            }
        }
        if ((size_t)n > count - position) {
            log("   ** disassembly error: an instruction runs past the end of the byte code **\n");
            break;
        }
        // The instruction's parameters (its declaration and predicate tokens included) end here.
        size_t end = position + (size_t)n;
        log(t & D3DSI_COISSUE ? " + " : "   ");
        // Bit 28 marks a predicated instruction: its predicate source comes first and is printed
        // in parentheses before the mnemonic.
        if ((t & 0x10000000) && position < end) {
            log("(");
            printShaderSource(tokens, end, &position);
            log(") ");
        }
        log(getShaderOpcodeName(opcode));
        // tex keeps its project and bias flags in the bits that hold the comparison in other
        // opcodes, so only one of the two readings is printed.
        if (opcode == D3DSIO_TEX) {
            if (t & D3DSI_TEXLD_PROJECT) log("p");
            if (t & D3DSI_TEXLD_BIAS) log("b");
        } else {
            // Codes 1 to 6 are the comparisons; 0 and 7 print nothing. An ifc with code 4 prints
            // "if_lt".
            static const char* const comparisons[8] = {"", "_gt", "_eq", "_ge", "_lt", "_ne", "_le", ""};
            log(comparisons[(t & D3DSHADER_COMPARISON_MASK) >> D3DSHADER_COMPARISON_SHIFT]);
        }
        // dcl carries a declaration token ahead of its register. Texture types 2, 3 and 4 print as
        // sampler kinds; otherwise vertex shaders and version 3 pixel shaders print usage and
        // index (usage 5, index 1 gives "_texcoord1"), and earlier pixel shaders print no suffix.
        if (opcode == D3DSIO_DCL && position < end) {
            DWORD d = tokens[position++];
            DWORD samplerType = (d & D3DSP_TEXTURETYPE_MASK) >> D3DSP_TEXTURETYPE_SHIFT;
            if (samplerType == 2) {
                log("_2d");
            } else if (samplerType == 3) {
                log("_cube");
            } else if (samplerType == 4) {
                log("_volume");
            } else if (!g_pixelShader || g_shaderMajor >= 3) {
                static const char* const usages[] = {"_position", "_blendweight", "_blendindices", "_normal",
                                                     "_psize",    "_texcoord",    "_tangent",      "_binormal",
                                                     "_tessfactor", "_positiont", "_color",        "_fog",
                                                     "_depth",    "_sample"};
                DWORD usage = d & D3DSP_DCL_USAGE_MASK;
                log(usage <= 13 ? usages[usage] : "_??");
                logNumber((d & D3DSP_DCL_USAGEINDEX_MASK) >> D3DSP_DCL_USAGEINDEX_SHIFT);
            }
        }
        bool first = true;
        if (position < end && hasDestination(opcode)) {
            first = false;
            DWORD d = tokens[position];
            // The 4-bit shift field runs 1 to 7 for multiplies and 8 to 15 for divides: 3 prints
            // "_x8", 15 prints "_d2" (1 << 1), 13 prints "_d8".
            int shift = (int)((d & D3DSP_DSTSHIFT_MASK) >> D3DSP_DSTSHIFT_SHIFT);
            if (shift >= 1 && shift <= 7) {
                log("_x");
                logNumber(1 << shift);
            } else if (shift >= 8) {
                log("_d");
                logNumber(1 << (16 - shift));
            }
            if (d & D3DSPDM_SATURATE) log("_sat");
            if (d & D3DSPDM_PARTIALPRECISION) log("_pp");
            if (d & D3DSPDM_MSAMPCENTROID) log("_centroid");
            log(" ");
            printShaderDestination(tokens, end, &position);
        }
        while (position < end) {
            log(first ? " " : ", ");
            first = false;
            DWORD v = tokens[position];
            // def constants are raw IEEE floats, printed with %g; defi and defb hold signed
            // integers.
            if (opcode == D3DSIO_DEF) {
                float f;
                memcpy(&f, &v, 4);
                char buffer[32];
                snprintf(buffer, sizeof(buffer), "%g", f);
                log(buffer);
                ++position;
            } else if (opcode == D3DSIO_DEFI || opcode == D3DSIO_DEFB) {
                logNumber((int32_t)v);
                ++position;
            } else {
                printShaderSource(tokens, end, &position);
            }
        }
        log("\n");
        // Jumping to `end`, whatever the printing consumed, keeps the walk aligned with the
        // declared instruction length.
        position = end;
    }
    // g_constantTable points into the caller's tokens; clearing it means no pointer into them
    // outlives the call.
    g_log.flush();
    g_constantTable = nullptr;
    g_constantTableBytes = 0;
    g_constantNames.clear();
}
