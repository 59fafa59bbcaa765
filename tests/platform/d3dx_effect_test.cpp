// The effect compiler: includes, effect blocks, literals, the byte code and its constant table,
// sampler lists and compile errors (no GL needed: constants go to a recording device).
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "trv/d3d9test.h"

namespace {

// An include handler over a table of files; counts its opens and closes.
struct TableInclude : public ID3DXInclude {
    std::map<std::string, std::string> files;
    std::vector<std::string> opened;
    int open = 0;
    HRESULT WINAPI Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
        auto it = files.find(name);
        if (it == files.end()) return E_FAIL;
        opened.push_back(name);
        ++open;
        *data = it->second.data();
        *bytes = (UINT)it->second.size();
        return S_OK;
    }
    HRESULT WINAPI Close(LPCVOID) override {
        --open;
        return S_OK;
    }
};

std::string text(ID3DXBuffer* b) { return b ? std::string((const char*)b->GetBufferPointer()) : std::string(); }

struct Compiled {
    HRESULT hr = E_FAIL;
    std::vector<DWORD> code;
    std::string errors;
    ID3DXConstantTable* table = nullptr;
    ~Compiled() {
        if (table) table->Release();
    }
};

ID3DXEffectCompiler* makeCompiler(const std::string& source, ID3DXInclude* include = nullptr,
                                  std::string* errors = nullptr) {
    ID3DXEffectCompiler* c = nullptr;
    ID3DXBuffer* e = nullptr;
    HRESULT hr = D3DXCreateEffectCompiler(source.c_str(), (UINT)source.size(), nullptr, include, 0, &c, &e);
    if (errors) *errors = text(e);
    if (e) e->Release();
    if (FAILED(hr)) return nullptr;
    return c;
}

void compile(ID3DXEffectCompiler* c, const char* function, const char* profile, Compiled* out) {
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    out->hr = c->CompileShader(function, profile, D3DXSHADER_NO_PRESHADER, &shader, &errors, &out->table);
    out->errors = text(errors);
    if (errors) errors->Release();
    if (shader) {
        const DWORD* p = (const DWORD*)shader->GetBufferPointer();
        out->code.assign(p, p + shader->GetBufferSize() / 4);
        shader->Release();
    }
}

// The "CTAB" and "GLSL" payloads of a token stream.
struct Walk {
    const unsigned char* table = nullptr;
    size_t tableBytes = 0;
    std::string glsl;
    bool ended = false;
};
Walk walk(const std::vector<DWORD>& code) {
    Walk w;
    for (size_t i = 1; i < code.size();) {
        DWORD t = code[i];
        if (t == 0x0000FFFF) {
            w.ended = i + 1 == code.size();
            break;
        }
        EXPECT_EQ(t & 0xFFFF, 0xFFFEu) << "only comments expected at token " << i;
        size_t n = (t >> 16) & 0x7FFF;
        const unsigned char* data = (const unsigned char*)&code[i + 2];
        if (code[i + 1] == 0x42415443) {
            w.table = data;
            w.tableBytes = (n - 1) * 4;
        } else if (code[i + 1] == 0x4C534C47) {
            w.glsl += std::string((const char*)data, strnlen((const char*)data, (n - 1) * 4));
        }
        i += 1 + n;
    }
    return w;
}

struct Constant {
    std::string name;
    WORD set, index, count;
    D3DXSHADER_TYPEINFO type;
    bool hasDefault;
};
std::map<std::string, Constant> constants(const Walk& w) {
    std::map<std::string, Constant> out;
    const D3DXSHADER_CONSTANTTABLE* t = (const D3DXSHADER_CONSTANTTABLE*)w.table;
    EXPECT_EQ(t->Size, sizeof(D3DXSHADER_CONSTANTTABLE));
    const D3DXSHADER_CONSTANTINFO* info = (const D3DXSHADER_CONSTANTINFO*)(w.table + t->ConstantInfo);
    for (DWORD i = 0; i < t->Constants; ++i) {
        Constant c;
        c.name = (const char*)(w.table + info[i].Name);
        c.set = info[i].RegisterSet;
        c.index = info[i].RegisterIndex;
        c.count = info[i].RegisterCount;
        memcpy(&c.type, w.table + info[i].TypeInfo, sizeof(c.type));
        c.hasDefault = info[i].DefaultValue != 0;
        out[c.name] = c;
    }
    return out;
}

const char* const SMALL_EFFECT =
    "float4x4 matWorldViewProj;\n"
    "float4x3 matWorldView;\n"
    "row_major float4x3 rowMatrix;\n"
    "float time;\n"
    "float3 lightColor[3];\n"
    "float4 tint = { 1, 0.5, 0.25, 1 };\n"
    "float unused;\n"
    "float4 fixedAt : register(c20);\n"
    "sampler2D COLR0;\n"
    "sampler DIFF0;\n"
    "samplerCUBE CUBE0 : register(s5);\n"
    "void vshader(float4 p : POSITION, float3 n : NORMAL, out float4 oPos : POSITION, out float4 oD0 : COLOR0)\n"
    "{\n"
    "    oPos = mul(p, matWorldViewProj);\n"
    "    float3 v = mul(p, matWorldView) + mul(p, rowMatrix);\n"
    "    oD0 = float4(lightColor[2] * time + v, 1) * tint + fixedAt;\n"
    "}\n"
    "float4 pshader(float2 uv : TEXCOORD0, float3 r : TEXCOORD1) : COLOR\n"
    "{\n"
    "    return tex2D(COLR0, uv) * tex2D(DIFF0, uv) + texCUBE(CUBE0, r) * tint;\n"
    "}\n";

}  // namespace

TEST(EffectCompiler, ByteCodeIsATokenStreamWithTheConstantTableAndTheProgram) {
    ID3DXEffectCompiler* c = makeCompiler(SMALL_EFFECT);
    ASSERT_NE(c, nullptr);
    Compiled vs;
    compile(c, "vshader", "vs_2_0", &vs);
    ASSERT_EQ(vs.hr, D3D_OK) << vs.errors;
    ASSERT_FALSE(vs.code.empty());
    EXPECT_EQ(vs.code[0], 0xFFFE0200u);
    Walk w = walk(vs.code);
    EXPECT_TRUE(w.ended);
    ASSERT_NE(w.table, nullptr);
    EXPECT_EQ(w.glsl.compare(0, 26, "#version 450 compatibility"), 0) << w.glsl;
    std::map<std::string, Constant> k = constants(w);
    // Registers in declaration order, explicit ones where asked; unused constants are left out.
    struct Row {
        const char* name;
        WORD index, count, typeClass, rows, columns, elements;
    } rows[] = {
        {"matWorldViewProj", 0, 4, D3DXPC_MATRIX_COLUMNS, 4, 4, 1},
        {"matWorldView", 4, 3, D3DXPC_MATRIX_COLUMNS, 4, 3, 1},
        {"rowMatrix", 7, 4, D3DXPC_MATRIX_ROWS, 4, 3, 1},
        {"time", 11, 1, D3DXPC_SCALAR, 1, 1, 1},
        {"lightColor", 12, 3, D3DXPC_VECTOR, 1, 3, 3},
        {"tint", 15, 1, D3DXPC_VECTOR, 1, 4, 1},
        {"fixedAt", 20, 1, D3DXPC_VECTOR, 1, 4, 1},
    };
    EXPECT_EQ(k.size(), sizeof(rows) / sizeof(rows[0]));
    for (const Row& r : rows) {
        ASSERT_EQ(k.count(r.name), 1u) << r.name;
        const Constant& x = k[r.name];
        EXPECT_EQ(x.set, D3DXRS_FLOAT4) << r.name;
        EXPECT_EQ(x.index, r.index) << r.name;
        EXPECT_EQ(x.count, r.count) << r.name;
        EXPECT_EQ(x.type.Class, r.typeClass) << r.name;
        EXPECT_EQ(x.type.Type, D3DXPT_FLOAT) << r.name;
        EXPECT_EQ(x.type.Rows, r.rows) << r.name;
        EXPECT_EQ(x.type.Columns, r.columns) << r.name;
        EXPECT_EQ(x.type.Elements, r.elements) << r.name;
    }
    EXPECT_TRUE(k["tint"].hasDefault);
    EXPECT_FALSE(k["time"].hasDefault);

    Compiled ps;
    compile(c, "pshader", "ps_2_0", &ps);
    ASSERT_EQ(ps.hr, D3D_OK) << ps.errors;
    EXPECT_EQ(ps.code[0], 0xFFFF0200u);
    std::map<std::string, Constant> p = constants(walk(ps.code));
    ASSERT_EQ(p.count("COLR0"), 1u);
    EXPECT_EQ(p["COLR0"].set, D3DXRS_SAMPLER);
    EXPECT_EQ(p["COLR0"].index, 0);
    EXPECT_EQ(p["DIFF0"].index, 1);
    EXPECT_EQ(p["DIFF0"].type.Type, D3DXPT_SAMPLER2D);
    EXPECT_EQ(p["CUBE0"].index, 5);
    EXPECT_EQ(p["CUBE0"].type.Type, D3DXPT_SAMPLERCUBE);
    EXPECT_EQ(p["tint"].index, 0);  // the pixel shader's registers are its own

    LPCSTR names[16];
    UINT count = 99;
    ASSERT_EQ(D3DXGetShaderSamplers(ps.code.data(), names, &count), D3D_OK);
    EXPECT_EQ(count, 6u);
    EXPECT_STREQ(names[0], "COLR0");
    EXPECT_STREQ(names[1], "DIFF0");
    EXPECT_EQ(names[2], nullptr);
    EXPECT_STREQ(names[5], "CUBE0");
    ASSERT_EQ(D3DXGetShaderSamplers(vs.code.data(), nullptr, &count), D3D_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(D3DXGetShaderSamplers(nullptr, names, &count), D3DERR_INVALIDCALL);
    c->Release();
}
