// The shader disassembler on hand-assembled token streams of vertex and pixel shaders 1.1 to
// 3.0, and on the byte code of the layer's effect compiler.
#include "obr/shaderdisassembler.h"

#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/binfile/report.h"

namespace {

// The log text of one disassembly.
std::string disassemble(const std::vector<DWORD>& tokens, size_t count = (size_t)-1) {
    // Each process writes its own file under the test temp directory, so test processes running in
    // parallel never share one log file.
    std::string path = testing::TempDir() + "disassembly_" + std::to_string(getpid()) + ".out";
    // g_log is closed and its error flags are cleared before it is reopened, because a stream that
    // is still open or has failed would not open again; trunc then drops any text from the
    // previous disassembly.
    g_log.close();
    g_log.clear();
    g_log.open(path, std::ios::out | std::ios::trunc);
    // The default count of (size_t)-1 means the whole vector. A smaller count hands the
    // disassembler a cut stream, which the truncation cases below rely on.
    disassembleShader(tokens.data(), count == (size_t)-1 ? tokens.size() : count);
    // The stream is closed before reading so that all buffered output has reached the file.
    g_log.close();
    // The whole file is read back as the text of the listing.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- token builders -----------------------------------------------------------------------

enum : DWORD { R = 0, V = 1, C = 2, A = 3, T = 3, RASTOUT = 4, OD = 5, OT = 6, I = 7, OC = 8, ODEPTH = 9, S = 10,
               C2 = 11, B = 14, AL = 15, MISC = 17, P = 19 };

// Builds a register parameter token. Bit 31 is always set, the low three bits of the type go to
// bits 28 to 30, the next two bits go to bits 11 and 12, and the number keeps 11 bits. For C2
// (11): (11 & 7) << 28 = 0x30000000 and (11 & 0x18) << 8 = 0x800. A and T share type 3, which
// lists as a0 in vertex shaders and as tN in pixel shaders.
DWORD regBits(DWORD type, DWORD number) {
    return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | (number & 0x7FF);
}
// The write mask sits in bits 16 to 19, so 0xF writes all four components and 0x5 writes x and z.
// Modifiers are ORed in unshifted, so callers pass them already in place: D3DSPDM_SATURATE, 1u <<
// 24 for the ps 1.x _x2 shift, or 15u << 24 for _d2.
DWORD dst(DWORD type, DWORD number, DWORD mask = 0xF, DWORD modifiers = 0) {
    return regBits(type, number) | (mask << 16) | modifiers;
}
// The swizzle fills bits 16 to 23 and the modifier fills bits 24 to 27. The default 0xE4 is the
// identity swizzle: swz(0, 1, 2, 3) = 0 + 4 + 32 + 192 = 228. Modifiers used below list as
// follows: 1 as -r, 2 as _bias, 3 as -r_bias, 4 as _bx2, 6 as 1 - r, 7 as _x2, 11 as _abs and 13
// as !r.
DWORD src(DWORD type, DWORD number, DWORD swizzle = 0xE4, DWORD modifier = 0) {
    return regBits(type, number) | (swizzle << 16) | (modifier << 24);
}
// A version 2+ instruction token with its length.
DWORD op(DWORD opcode, DWORD length, DWORD flags = 0) { return opcode | (length << 24) | flags; }
// Copies the float's bits into a token, which is how def operands are stored; memcpy avoids
// reading the float through a DWORD pointer.
DWORD asToken(float f) {
    DWORD d;
    memcpy(&d, &f, 4);
    return d;
}
// Each component takes two bits, x first. swz(3, 2, 1, 0) lists as .wzyx, and a swizzle of one
// repeated component, such as swz(1, 1, 1, 1) = 0x55, lists as the single letter .y.
DWORD swz(int x, int y, int z, int w) { return (DWORD)(x | (y << 2) | (z << 4) | (w << 6)); }
// Usage goes in the low bits and the usage index from bit 16 up. So dclToken(3, 0) lists as
// dcl_normal0 and dclToken(5, 1) as dcl_texcoord1.
DWORD dclToken(DWORD usage, DWORD index) { return 0x80000000u | usage | (index << 16); }
// The texture type goes in bits 27 and up. Types 2, 3 and 4 list as dcl_2d, dcl_cube and
// dcl_volume.
DWORD samplerDcl(DWORD type) { return 0x80000000u | (type << 27); }

// One constant-table record to build: its name, register set, first register and register count.
struct Entry {
    const char* name;
    WORD set, index, count;
};

// A "CTAB" comment with the given entries.
std::vector<DWORD> ctab(const std::vector<Entry>& entries) {
    // Lays the table out as the header, then one info record per entry, then the names in order.
    // The buffer starts at the size of the first two parts and grows as each name is appended.
    std::vector<unsigned char> b(sizeof(D3DXSHADER_CONSTANTTABLE) + entries.size() * sizeof(D3DXSHADER_CONSTANTINFO));
    D3DXSHADER_CONSTANTTABLE header = {};
    header.Size = sizeof(header);
    header.Constants = (DWORD)entries.size();
    header.ConstantInfo = sizeof(header);
    memcpy(b.data(), &header, sizeof(header));
    for (size_t i = 0; i < entries.size(); ++i) {
        D3DXSHADER_CONSTANTINFO info = {};
        // Each name's offset is the buffer size before its bytes go in, so offsets count from the
        // start of the table header.
        info.Name = (DWORD)b.size();
        info.RegisterSet = entries[i].set;
        info.RegisterIndex = entries[i].index;
        info.RegisterCount = entries[i].count;
        // The name is copied together with its terminating zero.
        b.insert(b.end(), entries[i].name, entries[i].name + strlen(entries[i].name) + 1);
        // The record is copied by index after the insert, so a reallocation of b during the insert
        // cannot leave the copy aimed at old storage.
        memcpy(&b[sizeof(header) + i * sizeof(info)], &info, sizeof(info));
    }
    while (b.size() % 4) b.push_back(0);
    std::vector<DWORD> out;
    // The comment length counts the tag word plus the table padded to whole words. One entry named
    // "x" gives 28 header bytes + 20 record bytes + 2 name bytes = 50, padded to 52 bytes, which
    // is 13 words and a length of 14.
    out.push_back(D3DSHADER_COMMENT((DWORD)(b.size() / 4 + 1)));
    // This is the tag word that opens the table's comment.
    out.push_back(0x42415443);
    size_t at = out.size();
    out.resize(at + b.size() / 4);
    memcpy(&out[at], b.data(), b.size());
    return out;
}

// Concatenates token vectors in order, so a shader can be written as a version token, comment
// blocks and instruction groups.
std::vector<DWORD> join(std::initializer_list<std::vector<DWORD>> parts) {
    std::vector<DWORD> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(ShaderDisassembler, VertexShader11) {
    // Version 1.x instructions carry no length, so each group is the opcode followed by exactly
    // its operands. c0 and c4 take their names from the table; the def of c8 does not. The 0x2000
    // bit on c5 marks relative addressing: in 1.1 no address token follows, and the listing shows
    // c[a0.x + 5]. RASTOUT registers 0 and 1 list as oPos and oFog.
    std::vector<DWORD> code = join({
        {D3DVS_VERSION(1, 1)},
        ctab({{"matWorldViewProj", D3DXRS_FLOAT4, 0, 4}, {"lightDir", D3DXRS_FLOAT4, 4, 1}}),
        {D3DSIO_DCL, dclToken(0, 0), dst(V, 0)},
        {D3DSIO_DCL, dclToken(3, 0), dst(V, 1)},
        {D3DSIO_M4x4, dst(RASTOUT, 0), src(V, 0), src(C, 0)},
        {D3DSIO_DP3, dst(R, 0, 0x5), src(V, 1), src(C, 4)},
        {D3DSIO_MAD, dst(R, 1, 0xF, D3DSPDM_SATURATE), src(R, 0, swz(3, 2, 1, 0), 1), src(C, 5) | 0x2000,
         src(R, 0, swz(1, 1, 1, 1))},
        {D3DSIO_MOV, dst(OD, 0), src(R, 1)},
        {D3DSIO_MOV, dst(OT, 0, 0x3), src(V, 1, swz(0, 1, 0, 1))},
        {D3DSIO_MOV, dst(RASTOUT, 1, 0x1), src(R, 0, swz(3, 3, 3, 3))},
        {D3DSIO_DEF, dst(C, 8), asToken(1.0f), asToken(0.5f), asToken(0.0f), asToken(-2.0f)},
        {D3DSIO_END},
    });
    // Neither the table's comment nor the end token produces any text. def values print in their
    // shortest form.
    EXPECT_EQ(disassemble(code),
              "   vs.1.1\n"
              "   dcl_position0 v0\n"
              "   dcl_normal0 v1\n"
              "   m4x4 oPos, v0, c[matWorldViewProj]\n"
              "   dp3 r0.xz, v1, c[lightDir]\n"
              "   mad_sat r1, -r0.wzyx, c[a0.x + 5], r0.y\n"
              "   mov oD0, r1\n"
              "   mov oT0.xy, v1.xyxy\n"
              "   mov oFog.x, r0.w\n"
              "   def c8, 1, 0.5, 0, -2\n");
}

TEST(ShaderDisassembler, PixelShaders11And14) {
    // D3DSI_COISSUE on the add prints a leading " + " in place of the usual three spaces. texkill
    // takes only its destination.
    std::vector<DWORD> ps11 = {
        D3DPS_VERSION(1, 1),
        D3DSIO_TEX, dst(T, 0),
        D3DSIO_TEXCOORD, dst(T, 1),
        D3DSIO_MUL, dst(R, 0, 0xF, 1u << 24), src(T, 0, 0xE4, 4), src(V, 0, 0xE4, 6),
        D3DSIO_ADD | D3DSI_COISSUE, dst(R, 0, 0x8, 15u << 24), src(T, 1, 0xE4, 2), src(V, 1, 0xE4, 7),
        D3DSIO_CND, dst(R, 1), src(R, 0, swz(3, 3, 3, 3)), src(T, 0, 0xE4, 11), src(T, 1, 0xE4, 13),
        D3DSIO_TEXKILL, dst(T, 2),
        D3DSIO_END,
    };
    EXPECT_EQ(disassemble(ps11),
              "   ps.1.1\n"
              "   tex t0\n"
              "   texcoord t1\n"
              "   mul_x2 r0, t0_bx2, 1 - v0\n"
              " + add_d2 r0.w, t1_bias, v1_x2\n"
              "   cnd r1, r0.w, t0_abs, !t1\n"
              "   texkill t2\n");
    // In 1.4, texcoord and tex carry a source operand and list as texcrd and texld. phase prints
    // with a single leading space.
    std::vector<DWORD> ps14 = {
        D3DPS_VERSION(1, 4),
        D3DSIO_TEXCOORD, dst(R, 0), src(T, 0),
        D3DSIO_TEX, dst(R, 1), src(T, 1),
        D3DSIO_PHASE,
        D3DSIO_MOV, dst(R, 0), src(R, 1, 0xE4, 3),
        D3DSIO_END,
    };
    EXPECT_EQ(disassemble(ps14),
              "   ps.1.4\n"
              "   texcrd r0, t0\n"
              "   texld r1, t1\n"
              " phase\n"
              "   mov r0, -r1_bias\n");
}

TEST(ShaderDisassembler, VertexShader20WithLengthsAndRelativeAddressing) {
    std::vector<DWORD> code = join({
        {D3DVS_VERSION(2, 0)},
        ctab({{"bones", D3DXRS_FLOAT4, 10, 12}, {"count", D3DXRS_INT4, 0, 1}, {"skin", D3DXRS_BOOL, 3, 1}}),
        {op(D3DSIO_DCL, 2), dclToken(5, 1), dst(V, 2)},
        {op(D3DSIO_DEFI, 5), dst(I, 0), 4, 0, 1, (DWORD)-1},
        {op(D3DSIO_DEFB, 2), dst(B, 1), 1},
        {op(D3DSIO_MOVA, 2), dst(A, 0, 0x1), src(V, 2, 0x00)},
        // c[a0.x + 10]: the relative address token follows the register token.
        {op(D3DSIO_MOV, 3), dst(R, 0), src(C, 10) | 0x2000, src(A, 0, 0x00)},
        {op(D3DSIO_REP, 1), src(I, 0)},
        {op(D3DSIO_IF, 1), src(B, 3)},
        {op(D3DSIO_IFC, 2, 4u << 16), src(R, 0, 0x00), src(C, 11)},
        {op(D3DSIO_BREAKC, 2, 5u << 16), src(R, 0, 0x55), src(C2, 1)},
        {op(D3DSIO_ENDIF, 0)},
        {op(D3DSIO_ELSE, 0)},
        {op(D3DSIO_ENDREP, 0)},
        {op(D3DSIO_LOOP, 2), src(AL, 0), src(I, 0)},
        {op(D3DSIO_ENDLOOP, 0)},
        {op(D3DSIO_SINCOS, 4), dst(R, 1, 0x3, D3DSPDM_PARTIALPRECISION), src(R, 0, 0xAA), src(C, 12), src(C, 13)},
        {op(50, 0)},
        {D3DSIO_END},
    });
    // The flag bits give if_lt (4) and break_ne (5). C2 register 1 lists as 1 + 2048 = c2049, and
    // the partial-precision modifier appends _pp.
    EXPECT_EQ(disassemble(code),
              "   vs.2.0\n"
              "   dcl_texcoord1 v2\n"
              "   defi i[count], 4, 0, 1, -1\n"
              "   defb b1, 1\n"
              "   mova a0.x, v2.x\n"
              "   mov r0, c[a0.x + 10]\n"
              "   rep i[count]\n"
              "   if b[skin]\n"
              "   if_lt r0.x, c11\n"
              "   break_ne r0.y, c2049\n"
              "   endif\n"
              "   else\n"
              "   endrep\n"
              "   loop aL, i[count]\n"
              "   endloop\n"
              "   sincos_pp r1.xy, r0.z, c12, c13\n"
              "   ???\n");
}

TEST(ShaderDisassembler, PixelShader20WithSamplersFromTheConstantTable) {
    // A dcl with usage 0 on a t register lists as a plain dcl with its mask. s0 is named from the
    // SAMPLER entry, while s1 and s2 are not. The texld flags select texldp and texldb, and the
    // centroid destination modifier appends _centroid. A swizzle of 0xFF (all w) on c3 lists as
    // c3.w.
    std::vector<DWORD> code = join({
        {D3DPS_VERSION(2, 0)},
        ctab({{"COLR0", D3DXRS_SAMPLER, 0, 1}, {"tint", D3DXRS_FLOAT4, 2, 1}}),
        {op(D3DSIO_DCL, 2), 0x80000000u, dst(T, 0, 0x3)},
        {op(D3DSIO_DCL, 2), samplerDcl(2), dst(S, 0)},
        {op(D3DSIO_DCL, 2), samplerDcl(3), dst(S, 1)},
        {op(D3DSIO_DCL, 2), samplerDcl(4), dst(S, 2)},
        {op(D3DSIO_TEX, 3), dst(R, 0), src(T, 0), src(S, 0)},
        {op(D3DSIO_TEX, 3, D3DSI_TEXLD_PROJECT), dst(R, 1), src(T, 0), src(S, 1)},
        {op(D3DSIO_TEX, 3, D3DSI_TEXLD_BIAS), dst(R, 2, 0xF, D3DSPDM_MSAMPCENTROID), src(T, 0), src(S, 2)},
        {op(D3DSIO_MUL, 3), dst(R, 0), src(R, 0), src(C, 2)},
        {op(D3DSIO_DP2ADD, 4), dst(R, 3, 0x1), src(R, 0), src(R, 1), src(C, 3, 0xFF)},
        {op(D3DSIO_MOV, 2), dst(OC, 0), src(R, 0)},
        {D3DSIO_END},
    });
    EXPECT_EQ(disassemble(code),
              "   ps.2.0\n"
              "   dcl t0.xy\n"
              "   dcl_2d s[COLR0]\n"
              "   dcl_cube s1\n"
              "   dcl_volume s2\n"
              "   texld r0, t0, s[COLR0]\n"
              "   texldp r1, t0, s1\n"
              "   texldb_centroid r2, t0, s2\n"
              "   mul r0, r0, c[tint]\n"
              "   dp2add r3.x, r0, r1, c3.w\n"
              "   mov oC0, r0\n");
}

TEST(ShaderDisassembler, VertexAndPixelShaders30) {
    // In 3.0, OT registers list as oN outputs and usage 10 lists as dcl_color. In the predicated
    // mov, the predicate source token comes before the destination, so its length is 3.
    std::vector<DWORD> vs = {
        D3DVS_VERSION(3, 0),
        op(D3DSIO_DCL, 2), dclToken(0, 0), dst(V, 0),
        op(D3DSIO_DCL, 2), dclToken(0, 0), dst(OT, 0),
        op(D3DSIO_DCL, 2), dclToken(10, 1), dst(OT, 1),
        op(D3DSIO_DCL, 2), samplerDcl(2), dst(S, 0),
        op(D3DSIO_TEXLDL, 3), dst(R, 0), src(V, 0), src(S, 0),
        op(D3DSIO_SETP, 3, 2u << 16), dst(P, 0), src(R, 0), src(C, 0),
        // (p0.x) mov o1, r0
        op(D3DSIO_MOV, 3, 0x10000000), src(P, 0, 0x00), dst(OT, 1), src(R, 0),
        op(D3DSIO_BREAKP, 1), src(P, 0, 0x55),
        op(D3DSIO_MOV, 2), dst(OT, 0), src(V, 0),
        D3DSIO_END,
    };
    EXPECT_EQ(disassemble(vs),
              "   vs.3.0\n"
              "   dcl_position0 v0\n"
              "   dcl_position0 o0\n"
              "   dcl_color1 o1\n"
              "   dcl_2d s0\n"
              "   texldl r0, v0, s0\n"
              "   setp_eq p0, r0, c0\n"
              "   (p0.x) mov o1, r0\n"
              "   breakp p0.y\n"
              "   mov o0, v0\n");
    // In ps 3.0, MISC registers 0 and 1 list as vPos and vFace and ODEPTH as oDepth. A masked dcl
    // keeps its .xy.
    std::vector<DWORD> ps = {
        D3DPS_VERSION(3, 0),
        op(D3DSIO_DCL, 2), dclToken(5, 0), dst(V, 0, 0x3),
        op(D3DSIO_DCL, 2), dclToken(0, 0), dst(MISC, 0, 0x3),
        op(D3DSIO_DCL, 2), dclToken(0, 0), dst(MISC, 1),
        op(D3DSIO_DSX, 2), dst(R, 0), src(V, 0),
        op(D3DSIO_DSY, 2), dst(R, 1), src(MISC, 0),
        op(D3DSIO_CMP, 4), dst(OC, 0), src(MISC, 1), src(R, 0), src(R, 1),
        op(D3DSIO_MOV, 2), dst(ODEPTH, 0), src(R, 0, 0x00),
        D3DSIO_END,
    };
    EXPECT_EQ(disassemble(ps),
              "   ps.3.0\n"
              "   dcl_texcoord0 v0.xy\n"
              "   dcl_position0 vPos.xy\n"
              "   dcl_position0 vFace\n"
              "   dsx r0, v0\n"
              "   dsy r1, vPos\n"
              "   cmp oC0, vFace, r0, r1\n"
              "   mov oDepth, r0.x\n");
}

// Each error ends the listing with one marked line, after whatever lines were already written.
TEST(ShaderDisassembler, ErrorsStopTheListingWithinTheByteCode) {
    // An unknown shader target.
    EXPECT_EQ(disassemble({0xFFFD0200, D3DSIO_END}), "   ** disassembly error: unknown shader target **\n");
    // An opcode that version 1 shaders do not have.
    EXPECT_EQ(disassemble({D3DVS_VERSION(1, 1), D3DSIO_MOV, dst(R, 0), src(V, 0), D3DSIO_IF, src(B, 0), D3DSIO_END}),
              "   vs.1.1\n"
              "   mov r0, v0\n"
              "   ** disassembly error: invalid instruction for 1.x shaders **\n");
    // Byte code that ends inside an instruction or a comment: nothing past it is read.
    std::vector<DWORD> cut = {D3DVS_VERSION(2, 0), op(D3DSIO_MAD, 4), dst(R, 0), src(V, 0), src(V, 1), src(V, 2)};
    // The MAD with length 4 needs tokens 2 to 5, but only 4 of the 6 tokens are passed. The
    // instruction at index 1 therefore runs past the end, and no part of it is listed.
    EXPECT_EQ(disassemble(cut, 4),
              "   vs.2.0\n"
              "   ** disassembly error: an instruction runs past the end of the byte code **\n");
    // The comment claims 100 words, but only its tag follows.
    EXPECT_EQ(disassemble({D3DPS_VERSION(2, 0), D3DSHADER_COMMENT(100), 0x42415443}),
              "   ps.2.0\n"
              "   ** disassembly error: a comment runs past the end of the byte code **\n");
    // Without an end token the walk stops at the length.
    EXPECT_EQ(disassemble({D3DPS_VERSION(2, 0), op(D3DSIO_NOP, 0)}), "   ps.2.0\n   nop\n");
    // A constant table whose name offset points outside it names nothing.
    std::vector<DWORD> table = ctab({{"x", D3DXRS_FLOAT4, 0, 1}});
    // Word 9 is the first word after the comment token, the tag and the seven header words.
    table[2 + 7] = 0x7FFFFFFF;  // the first record's Name
    // c0 then prints by number, as if the table had no entry for it.
    EXPECT_EQ(disassemble(join({{D3DVS_VERSION(2, 0)}, table, {op(D3DSIO_MOV, 2), dst(R, 0), src(C, 0), D3DSIO_END}})),
              "   vs.2.0\n   mov r0, c0\n");
}

TEST(ShaderDisassembler, ConstantsAreNamedFromATableBuiltOncePerShader) {
    // 5000 float constants (about as many named ones as a comment holds) over three register
    // types of the float set, read 220000 times among 330000 register reads.
    const int constants = 5000;
    // names owns the strings whose c_str pointers the entries keep. It is sized before the loop so
    // that no string moves while an entry points into it.
    std::vector<std::string> names(constants);
    std::vector<Entry> entries;
    for (int i = 0; i < constants; ++i) {
        names[i] = "k" + std::to_string(i);
        entries.push_back({names[i].c_str(), D3DXRS_FLOAT4, (WORD)i, 1});
    }
    // Two entries of one register: the first names it.
    entries.push_back({"second", D3DXRS_FLOAT4, 7, 1});
    // Maps a constant index to the register type and number that encode it: 0 to 2047 as C, 2048
    // to 4095 as C2, and higher as C2 + i / 2048 - 1. For 4100: 11 + 2 - 1 = 12, number 4100 %
    // 2048 = 4, which must list as c[k4100].
    auto constant = [](int i) { return src(i < 2048 ? C : i < 4096 ? C2 : (DWORD)(C2 + i / 2048 - 1), i % 2048); };
    std::vector<DWORD> code = join({{D3DVS_VERSION(3, 0)}, ctab(entries)});
    // code[0] is the version and code[1] the comment token, whose length field from bit 16 up
    // counts the words after it. Equality with code.size() - 2 shows the 5001-record table fit in
    // that field.
    ASSERT_EQ((code[1] >> 16) + 2, code.size());  // the table fits its comment
    // Each add reads constants i % 5000 and 7i % 5000. i = 1 gives k1 and k7; i = 4999 gives 4999
    // and 34993 % 5000 = 4993; i = 4100 gives 4100 and 28700 % 5000 = 3700.
    for (int i = 0; i < 110000; ++i) {
        code.insert(code.end(), {op(D3DSIO_ADD, 3), dst(R, 0), constant(i % constants), constant((i * 7) % constants)});
    }
    code.push_back(D3DSIO_END);
    std::string text = disassemble(code);
    // One line for the version plus one line per add.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 110001);
    EXPECT_EQ(text.compare(0, 40, "   vs.3.0\n   add r0, c[k0], c[k0]\n   add"), 0) << text.substr(0, 80);
    EXPECT_NE(text.find("\n   add r0, c[k1], c[k7]\n"), std::string::npos);
    EXPECT_NE(text.find("\n   add r0, c[k4999], c[k4993]\n"), std::string::npos);
    EXPECT_NE(text.find("\n   add r0, c[k4100], c[k3700]\n"), std::string::npos);
    // The duplicate entry for register 7 appears nowhere, because k7 was added first and keeps the
    // name.
    EXPECT_EQ(text.find("second"), std::string::npos);
}

// The comment length of 13 covers the tag, ten header words and two name words. The offset 40
// counts from the first header word, so it skips exactly the ten header words (10 x 4 bytes) and
// lands on the name.
TEST(ShaderDisassembler, DebugChunkNamesItsEntryPoint) {
    // Ten header words, the entry point's name offset in the last one, then the name.
    std::vector<DWORD> dbug = {D3DSHADER_COMMENT(1 + 10 + 2), 0x47554244, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40};
    // Seven letters and the terminating zero fill the two name words exactly.
    const char name[8] = "vshader";
    DWORD words[2];
    memcpy(words, name, 8);
    dbug.push_back(words[0]);
    dbug.push_back(words[1]);
    // Neither the chunk announcement nor the entry point line has the usual three-space indent.
    EXPECT_EQ(disassemble(join({{D3DVS_VERSION(2, 0)}, dbug, {D3DSIO_END}})),
              "   vs.2.0\n"
              "found DBUG chunk\n"
              "Program entry point: vshader\n");
}

TEST(ShaderDisassembler, ByteCodeOfTheEffectCompilerIsItsVersionLine) {
    const char* source =
        "float4x4 m;\n"
        "float4 vshader(float4 p : POSITION) : POSITION { return mul(p, m); }\n"
        "float4 pshader() : COLOR { return 1; }\n";
    // For each profile, the listing of the compiled tokens is expected to be only that profile's
    // version line. The vs_1_1 and ps_3_0 rows repeat each function under a second version.
    ID3DXEffectCompiler* compiler = nullptr;
    ASSERT_EQ(D3DXCreateEffectCompiler(source, (UINT)strlen(source), nullptr, nullptr, 0, &compiler, nullptr), D3D_OK);
    struct Row {
        const char* function;
        const char* profile;
        const char* text;
    } rows[] = {{"vshader", "vs_2_0", "   vs.2.0\n"}, {"pshader", "ps_2_0", "   ps.2.0\n"},
                {"vshader", "vs_1_1", "   vs.1.1\n"}, {"pshader", "ps_3_0", "   ps.3.0\n"}};
    for (const Row& r : rows) {
        ID3DXBuffer* code = nullptr;
        ASSERT_EQ(compiler->CompileShader(r.function, r.profile, 0, &code, nullptr, nullptr), D3D_OK) << r.profile;
        const DWORD* tokens = (const DWORD*)code->GetBufferPointer();
        // The buffer size is in bytes, so dividing by 4 keeps only whole tokens.
        std::vector<DWORD> v(tokens, tokens + code->GetBufferSize() / 4);
        EXPECT_EQ(disassemble(v), r.text) << r.profile;
        code->Release();
    }
    compiler->Release();
}
