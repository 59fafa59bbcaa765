// Inside the layer: the byte code of compiled shaders. A Direct3D 9 token stream of the version
// token, the "CTAB" comment with the constant table, the "GLSL" comments with the program and
// the end token; and the register image of constant values, shared by the constant table and
// the compiler's default values.
#pragma once

#include <d3dx9shader.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace trv {
namespace d3dx {

const DWORD FOURCC_CTAB = 0x42415443;  // "CTAB"
const DWORD FOURCC_GLSL = 0x4C534C47;  // "GLSL"

// The payload of one comment block: its four-cc and the bytes after it.
struct CommentBlock {
    DWORD fourcc;
    const unsigned char* data;
    size_t bytes;
};

struct TokenWalk {
    std::vector<CommentBlock> comments;
    bool hasInstructions = false;
};

// Walks a token stream of `count` tokens (version token first): its comment blocks in order
// and whether it holds anything else. False when the stream has no end token within `count`
// or a comment runs past it.
bool walkTokens(const DWORD* tokens, size_t count, TokenWalk* walk);

// Number of tokens of a stream whose length is not known (version token through the end token),
// at most a million; 0 when it has no end token there.
size_t tokenCount(const DWORD* tokens);

// The type of a constant as the constant table describes it.
struct ConstantType {
    WORD typeClass = D3DXPC_SCALAR;  // D3DXPARAMETER_CLASS
    WORD type = D3DXPT_FLOAT;        // D3DXPARAMETER_TYPE
    WORD rows = 1, columns = 1, elements = 1;
    struct Member;
    std::vector<Member> members;
};
struct ConstantType::Member {
    std::string name;
    ConstantType type;
};

// Registers one element of a type takes, and the whole type (elements included).
unsigned elementRegisters(const ConstantType& type);
unsigned typeRegisters(const ConstantType& type);
// Bytes of values of the whole type (4 per scalar).
unsigned typeBytes(const ConstantType& type);

struct ConstantRecord {
    std::string name;
    const char* namePointer = nullptr;  // into the table a record was read from
    WORD registerSet = D3DXRS_FLOAT4;
    WORD registerIndex = 0;
    WORD registerCount = 0;
    ConstantType type;
    std::vector<float> defaults;  // registerCount x 4 floats, or empty
};

struct ConstantTableData {
    DWORD version = 0;
    DWORD flags = 0;
    std::string creator;
    std::string target;
    std::vector<ConstantRecord> constants;
};

// The table in the layout of the "CTAB" comment (a whole number of tokens long).
std::vector<unsigned char> writeConstantTable(const ConstantTableData& table);
// Reads a table; every offset is checked against `bytes`. False for a malformed table.
bool readConstantTable(const unsigned char* data, size_t bytes, ConstantTableData* table);

// The whole token stream: version, the table, the program in as many "GLSL" comments as it
// needs (NUL-terminated), end.
std::vector<DWORD> writeByteCode(DWORD version, const std::vector<unsigned char>& table, const std::string& glsl);
// The program of a token stream (the "GLSL" comments joined up to the NUL); false when it has
// none.
bool readProgram(const TokenWalk& walk, std::string* glsl);

// Writes values given in the constant's own type (floats, ints or BOOLs; matrices row by row,
// elements and struct members in order) into its register image (`registers`: registerCount x
// 4 floats). At most `bytes` bytes are read and no more than the type holds. Returns the number
// of registers touched, counted from the first.
unsigned placeValues(const ConstantType& type, const unsigned char* data, size_t bytes, float* registers,
                     unsigned registerCount);

}  // namespace d3dx
}  // namespace trv
