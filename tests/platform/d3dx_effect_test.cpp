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
    // Maps an include name to its text. Open hands out a pointer into the stored string, so an
    // entry must not change while its file is open.
    std::map<std::string, std::string> files;
    // Names of successful opens, in order, so tests can check which includes were read and in what
    // sequence.
    std::vector<std::string> opened;
    // Opens minus closes. A value of 0 after creation means every Open was matched by a Close.
    int open = 0;
    // An unknown name returns E_FAIL before anything is counted or recorded, so failed opens never
    // need a Close.
    HRESULT WINAPI Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
        auto it = files.find(name);
        if (it == files.end()) return E_FAIL;
        opened.push_back(name);
        ++open;
        *data = it->second.data();
        *bytes = (UINT)it->second.size();
        return S_OK;
    }
    // The pointer is ignored. Only the balance with Open is tracked.
    HRESULT WINAPI Close(LPCVOID) override {
        --open;
        return S_OK;
    }
};

// Reads the buffer up to its first NUL. A null buffer gives an empty string, so callers need not
// check for one.
std::string text(ID3DXBuffer* b) { return b ? std::string((const char*)b->GetBufferPointer()) : std::string(); }

// One compile's result. hr starts as E_FAIL, so a result that was never filled reads as failed.
// The destructor releases the constant table this struct owns.
struct Compiled {
    HRESULT hr = E_FAIL;
    std::vector<DWORD> code;
    std::string errors;
    ID3DXConstantTable* table = nullptr;
    ~Compiled() {
        if (table) table->Release();
    }
};

// Creates a compiler and copies any creation errors into *errors when given, writing an empty
// string if there is no error buffer. Returns nullptr on failure; otherwise the caller must
// Release the compiler.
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

// Compiles one function with D3DXSHADER_NO_PRESHADER. It keeps the errors as text, the byte code
// as DWORD tokens and the constant table, which out then owns.
void compile(ID3DXEffectCompiler* c, const char* function, const char* profile, Compiled* out) {
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    out->hr = c->CompileShader(function, profile, D3DXSHADER_NO_PRESHADER, &shader, &errors, &out->table);
    out->errors = text(errors);
    if (errors) errors->Release();
    if (shader) {
        const DWORD* p = (const DWORD*)shader->GetBufferPointer();
        // The buffer size is in bytes, so 40 bytes give 10 tokens.
        out->code.assign(p, p + shader->GetBufferSize() / 4);
        shader->Release();
    }
}

// The "CTAB" and "GLSL" payloads of a token stream.
struct Walk {
    // Points into the code vector it was walked from, so it is valid only while that vector lives
    // unchanged.
    const unsigned char* table = nullptr;
    size_t tableBytes = 0;
    // Text of every GLSL payload, appended in stream order.
    std::string glsl;
    // True only if the end token is the last DWORD of the code.
    bool ended = false;
};
// Skips the version token at index 0, then moves from comment token to comment token until the end
// token. A stream without an end token leaves ended false.
Walk walk(const std::vector<DWORD>& code) {
    Walk w;
    for (size_t i = 1; i < code.size();) {
        DWORD t = code[i];
        if (t == 0x0000FFFF) {
            w.ended = i + 1 == code.size();
            break;
        }
        // Every token before the end must be a comment. Any other token is reported but still
        // skipped by its length bits.
        EXPECT_EQ(t & 0xFFFF, 0xFFFEu) << "only comments expected at token " << i;
        // Bits 16 to 30 give the comment's length in DWORDs, counting the tag. For 0x0005FFFE, n
        // is 5, which is a tag plus 16 payload bytes, and the next token sits at i+6.
        size_t n = (t >> 16) & 0x7FFF;
        const unsigned char* data = (const unsigned char*)&code[i + 2];
        if (code[i + 1] == 0x42415443) {
            w.table = data;
            w.tableBytes = (n - 1) * 4;
        } else if (code[i + 1] == 0x4C534C47) {
            // strnlen stops at the NUL padding that rounds the text up to whole DWORDs.
            w.glsl += std::string((const char*)data, strnlen((const char*)data, (n - 1) * 4));
        }
        i += 1 + n;
    }
    return w;
}

// One constant-table entry, copied out of the byte code so it does not depend on the buffer.
// hasDefault only records whether a default value is present.
struct Constant {
    std::string name;
    WORD set, index, count;
    D3DXSHADER_TYPEINFO type;
    bool hasDefault;
};
// Offsets in the table count from its first byte, the one right after the tag. Names, type infos
// and the info array are all found that way.
std::map<std::string, Constant> constants(const Walk& w) {
    std::map<std::string, Constant> out;
    const D3DXSHADER_CONSTANTTABLE* t = (const D3DXSHADER_CONSTANTTABLE*)w.table;
    // The header's Size field must equal the header struct's size.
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
        // The map is keyed by name, so a repeated name would keep only its last entry.
        out[c.name] = c;
    }
    return out;
}

// Compiles a function that must compile; its constants by name.
std::map<std::string, Constant> compileConstants(ID3DXEffectCompiler* c, const char* function, const char* profile,
                                                 Compiled* out) {
    // Records a failed compile as a test failure but still returns. Empty code gives an empty map,
    // because walking it would leave the table pointer null for constants to read.
    compile(c, function, profile, out);
    EXPECT_EQ(out->hr, D3D_OK) << function << " for " << profile << ": " << out->errors;
    return out->code.empty() ? std::map<std::string, Constant>() : constants(walk(out->code));
}

// Constants of most shapes, plus one the shaders never read, one pinned to c20, a row_major matrix
// and samplers of three kinds, one pinned to s5.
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
    // High word FFFE marks a vertex shader and low word 0200 version 2.0.
    EXPECT_EQ(vs.code[0], 0xFFFE0200u);
    Walk w = walk(vs.code);
    EXPECT_TRUE(w.ended);
    ASSERT_NE(w.table, nullptr);
    // The GLSL payload must begin with its version line.
    EXPECT_EQ(w.glsl.compare(0, 26, "#version 450 compatibility"), 0) << w.glsl;
    std::map<std::string, Constant> k = constants(w);
    // Registers in declaration order, explicit ones where asked; unused constants are left out.
    struct Row {
        // Counts follow the matrix layout. A column-major 4x4 takes 4 registers and a column-major
        // 4x3 takes its 3 columns, while the row_major 4x3 takes its 4 rows. So indices run 0, 4,
        // 7, then 11, then 12 for three float3 elements, then 15, while fixedAt stays at c20.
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
    // Seven entries: unused is dropped, and the samplers do not appear because vshader reads none.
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
    // tint has an initializer and time does not.
    EXPECT_TRUE(k["tint"].hasDefault);
    EXPECT_FALSE(k["time"].hasDefault);

    Compiled ps;
    compile(c, "pshader", "ps_2_0", &ps);
    ASSERT_EQ(ps.hr, D3D_OK) << ps.errors;
    // High word FFFF marks a pixel shader.
    EXPECT_EQ(ps.code[0], 0xFFFF0200u);
    std::map<std::string, Constant> p = constants(walk(ps.code));
    ASSERT_EQ(p.count("COLR0"), 1u);
    EXPECT_EQ(p["COLR0"].set, D3DXRS_SAMPLER);
    // Samplers take s0 and s1 in declaration order. CUBE0 keeps its explicit s5.
    EXPECT_EQ(p["COLR0"].index, 0);
    EXPECT_EQ(p["DIFF0"].index, 1);
    EXPECT_EQ(p["DIFF0"].type.Type, D3DXPT_SAMPLER2D);
    EXPECT_EQ(p["CUBE0"].index, 5);
    EXPECT_EQ(p["CUBE0"].type.Type, D3DXPT_SAMPLERCUBE);
    EXPECT_EQ(p["tint"].index, 0);  // the pixel shader's registers are its own

    LPCSTR names[16];
    // 99 is a sentinel, which shows that the call overwrites the count.
    UINT count = 99;
    ASSERT_EQ(D3DXGetShaderSamplers(ps.code.data(), names, &count), D3D_OK);
    // The count is the highest sampler register used plus one. CUBE0 at s5 gives 6, and slots with
    // no sampler, such as 2, hold null.
    EXPECT_EQ(count, 6u);
    EXPECT_STREQ(names[0], "COLR0");
    EXPECT_STREQ(names[1], "DIFF0");
    EXPECT_EQ(names[2], nullptr);
    EXPECT_STREQ(names[5], "CUBE0");
    // A null names array asks only for the count, and a vertex shader with no samplers gives 0.
    ASSERT_EQ(D3DXGetShaderSamplers(vs.code.data(), nullptr, &count), D3D_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(D3DXGetShaderSamplers(nullptr, names, &count), D3DERR_INVALIDCALL);
    c->Release();
}

TEST(EffectCompiler, CompileErrorsComeBackAsTextWithTheirPosition) {
    // An effect that does not compile is refused at creation. The effect file's own lines
    // have no file name: the message starts with the position.
    std::string errors;
    EXPECT_EQ(makeCompiler("float4 x;\n"
                           "float4 pshader(float2 uv : TEXCOORD0) : COLOR\n"
                           "{\n"
                           "    return y * x;\n"
                           "}\n",
                           nullptr, &errors),
              nullptr);
    // rfind with position 0 checks that errors starts with the given text.
    EXPECT_EQ(errors.rfind("(4,12): error: 'y' ", 0), 0u) << errors;

    // An error in an included file names the file and its own line.
    TableInclude include;
    include.files["helpers.fxh"] = "float4 helper(float4 v)\n{\n    return v * undefinedScale;\n}\n";
    EXPECT_EQ(makeCompiler("float4 x;\n#include \"helpers.fxh\"\nfloat4 pshader() : COLOR { return helper(x); }\n",
                           &include, &errors),
              nullptr);
    EXPECT_EQ(errors.rfind("helpers.fxh(3,16): error: 'undefinedScale'", 0), 0u) << errors;
    // The include is closed even though creation fails.
    EXPECT_EQ(include.open, 0);

    // What only a variant gets wrong comes back from its compile: a literal index past the
    // end of an array.
    ID3DXEffectCompiler* c = makeCompiler(
        "float4 x[2];\n"
        "int index;\n"
        "float4 pshader(float2 uv : TEXCOORD0) : COLOR\n"
        "{\n"
        "    return x[index];\n"
        "}\n");
    ASSERT_NE(c, nullptr);
    Compiled uniform;
    compile(c, "pshader", "ps_2_0", &uniform);
    // As a parameter, index is only known at run time, so the compile succeeds.
    EXPECT_EQ(uniform.hr, D3D_OK) << uniform.errors;
    int two = 2;
    ASSERT_EQ(c->SetLiteral("index", TRUE), D3D_OK);
    ASSERT_EQ(c->SetValue("index", &two, sizeof(two)), D3D_OK);
    Compiled ps;
    compile(c, "pshader", "ps_2_0", &ps);
    EXPECT_EQ(ps.hr, E_FAIL);
    EXPECT_TRUE(ps.code.empty());
    // A failed compile yields neither code nor a table.
    EXPECT_EQ(ps.table, nullptr);
    EXPECT_EQ(ps.errors.rfind("(5,", 0), 0u) << ps.errors;
    EXPECT_NE(ps.errors.find("array index out of range"), std::string::npos) << ps.errors;

    Compiled missing;
    // A missing entry point is a compile failure, E_FAIL with a message. An unknown profile is
    // D3DERR_INVALIDCALL instead.
    compile(c, "pshader9", "ps_2_0", &missing);
    EXPECT_EQ(missing.hr, E_FAIL);
    EXPECT_NE(missing.errors.find("'pshader9': entrypoint not found"), std::string::npos) << missing.errors;
    Compiled badProfile;
    compile(c, "pshader", "tx_1_0", &badProfile);
    EXPECT_EQ(badProfile.hr, D3DERR_INVALIDCALL);
    ID3DXBuffer* code = nullptr;
    // A null function name or a null output buffer is refused outright.
    EXPECT_EQ(c->CompileShader(nullptr, "ps_2_0", 0, &code, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(c->CompileShader("pshader", "ps_2_0", 0, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    c->Release();
}

// Creation fails on errors anywhere in the effect, including functions nobody compiles, while
// preprocessor branches that are not taken are never checked.
TEST(EffectCompiler, TheWholeEffectIsCheckedAtCreation) {
    // Each effect has a pixel function that compiles; the fault is elsewhere.
    const std::string good = "float4 tint;\nfloat4 pshader() : COLOR { return tint; }\n";
    struct Case {
        const char* what;
        std::string source;
        const char* position;  // how the message starts
        const char* cause;     // in the message
    } cases[] = {
        {"a syntax error in a function never compiled",
         good + "float4 unused(float4 v)\n{\n    return v * * 2;\n}\n", "(5,", "'expression' : Expected"},
        {"a call to an undeclared function", good + "float4 other() : COLOR { return helper(tint); }\n", "(3,",
         "'helper'"},
        {"a type error", good + "struct Light { float4 color; };\nLight light;\nfloat4 other() : COLOR\n{\n"
                                "    float4 c = light;\n    return c;\n}\n",
         "(7,", "cannot convert"},
        {"a missing semicolon at the end", good + "float4 last", "(3,12)", "';' : Expected"},
        {"an error inside a taken #if branch",
         "#define FOG 1\n" + good + "#if FOG\nfloat4 fog() : COLOR { return fogColor; }\n#endif\n", "(5,",
         "'fogColor'"},
    };
    // Calls D3DXCreateEffectCompiler directly, so both the E_FAIL result and a null compiler can
    // be checked.
    for (const Case& k : cases) {
        std::string errors;
        ID3DXEffectCompiler* c = nullptr;
        ID3DXBuffer* e = nullptr;
        EXPECT_EQ(D3DXCreateEffectCompiler(k.source.c_str(), (UINT)k.source.size(), nullptr, nullptr, 0, &c, &e),
                  E_FAIL)
            << k.what;
        EXPECT_EQ(c, nullptr) << k.what;
        errors = text(e);
        if (e) e->Release();
        // Releases a compiler that was created anyway, so a failing case does not leak it.
        if (c) c->Release();
        // The position must lead the message, with ": error: " and the cause after it.
        EXPECT_EQ(errors.rfind(k.position, 0), 0u) << k.what << ": " << errors;
        EXPECT_NE(errors.find(std::string(": error: ")), std::string::npos) << k.what << ": " << errors;
        EXPECT_NE(errors.find(k.cause), std::string::npos) << k.what << ": " << errors;
    }

    // A valid effect with a function never compiled and a branch not taken that would not
    // compile: accepted, and its pixel function compiles.
    ID3DXEffectCompiler* c = makeCompiler(good +
                                          "float4 neverCompiled(float4 v) { return v * tint; }\n"
                                          "#if 0\nfloat4 broken( { return nothing; }\n#endif\n");
    // neverCompiled is valid, and the broken declaration sits in an #if 0 block, so creation
    // succeeds.
    ASSERT_NE(c, nullptr);
    Compiled ps;
    compile(c, "pshader", "ps_2_0", &ps);
    EXPECT_EQ(ps.hr, D3D_OK) << ps.errors;
    c->Release();
}

TEST(EffectCompiler, IncludesAreReadThroughTheHandlerAtCreation) {
    // common.fxh includes nested.fxh, so one include is nested two deep. nested.fxh ends without a
    // line end to check that this is handled.
    TableInclude include;
    include.files["common.fxh"] = "#include \"nested.fxh\"\nfloat4 ambient;\n";
    include.files["nested.fxh"] = "float4 scale;";  // no final line end
    include.files["lights.fxh"] = "float4 lightColor;\n";
    const std::string source =
        "#include \"common.fxh\"\n"
        "  #  include <lights.fxh>\n"
        "/* #include \"commented.fxh\"\n"
        "   #include \"commented.fxh\" */\n"
        "// #include \"commented.fxh\"\n"
        "float4 pshader() : COLOR { return ambient * scale + lightColor; }\n";
    ID3DXEffectCompiler* c = makeCompiler(source, &include);
    ASSERT_NE(c, nullptr);
    // Every file opened during creation has been closed again.
    EXPECT_EQ(include.open, 0);
    // Opens follow reading order: nested.fxh from inside common.fxh comes before lights.fxh. The
    // angle-bracket form with spaces around # is honoured, and includes inside comments are never
    // opened.
    EXPECT_EQ(include.opened, (std::vector<std::string>{"common.fxh", "nested.fxh", "lights.fxh"}));
    Compiled ps;
    compile(c, "pshader", "ps_2_0", &ps);
    ASSERT_EQ(ps.hr, D3D_OK) << ps.errors;
    // ambient, scale and lightColor, one constant from each included file.
    EXPECT_EQ(constants(walk(ps.code)).size(), 3u);
    c->Release();

    struct Case {
        const char* source;
        const char* message;
    } failures[] = {
        {"float4 a;\n#include \"missing.fxh\"\n", "(2,1): error: cannot open include file \"missing.fxh\""},
        {"#include \"self.fxh\"\n", "includes nest deeper than"},
        {"#include missing.fxh\n", "(1,1): error: #include expects"},
    };
    // Includes itself, which nests without end until the depth limit stops it.
    include.files["self.fxh"] = "#include \"self.fxh\"\n";
    for (const Case& f : failures) {
        std::string errors;
        EXPECT_EQ(makeCompiler(f.source, &include, &errors), nullptr) << f.source;
        EXPECT_NE(errors.find(f.message), std::string::npos) << errors;
        // Handles stay balanced even when creation fails partway.
        EXPECT_EQ(include.open, 0) << f.source;
    }
    // Without a handler an include does not open.
    std::string errors;
    // With no handler, even a name the table knows cannot be opened.
    EXPECT_EQ(makeCompiler("#include \"common.fxh\"\n", nullptr, &errors), nullptr);
    EXPECT_NE(errors.find("cannot open include file"), std::string::npos) << errors;
    ID3DXEffectCompiler* none = nullptr;
    // A null source and a null output pointer are both refused.
    EXPECT_EQ(D3DXCreateEffectCompiler(nullptr, 0, nullptr, nullptr, 0, &none, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateEffectCompiler("", 0, nullptr, nullptr, 0, nullptr, nullptr), D3DERR_INVALIDCALL);
}

TEST(EffectCompiler, EffectBlocksAreTakenOutAndUntypedSamplersTyped) {
    const std::string source =
        "texture envTexture : ENVIRONMENT < string ResourceName = \"sky.dds\"; string ResourceType = \"CUBE\"; >;\n"
        "textureCUBE skyTexture;\n"
        "string description = \"an effect\";\n"
        "float4 tint < string UIName = \"Tint\"; float UIMin = 0; > = { 1, 1, 1, 1 };\n"
        "sampler envSampler = sampler_state { Texture = <envTexture>; MinFilter = Linear; };\n"
        "sampler skySampler = sampler_state { Texture = (skyTexture); };\n"
        "sampler plainSampler;\n"
        "sampler2D typedSampler = sampler_state { AddressU = Wrap; };\n"
        "float4 pshader(float3 r : TEXCOORD0) : COLOR\n"
        "{\n"
        "    return (texCUBE(envSampler, r) + texCUBE(skySampler, r) + tex2D(plainSampler, r.xy) +\n"
        "            tex2D(typedSampler, r.xy)) * tint;\n"
        "}\n"
        "float4 vshader(float4 p : POSITION) : POSITION { return p; }\n"
        "technique Standard < string Script = \"Technique=Standard;\"; >\n"
        "{\n"
        "    pass P0 { VertexShader = compile vs_2_0 vshader(); PixelShader = compile ps_2_0 pshader(); }\n"
        "}\n"
        "VertexShader shared_vs = compile vs_2_0 vshader();\n";
    // Annotations, sampler_state blocks, a technique and a compiled-shader variable must all be
    // removed before compiling, while untyped samplers still get a type.
    ID3DXEffectCompiler* c = makeCompiler(source);
    ASSERT_NE(c, nullptr);
    Compiled ps;
    // Untyped samplers become cube or 2D to match the texture they name or the lookup they feed.
    std::map<std::string, Constant> k = compileConstants(c, "pshader", "ps_2_0", &ps);
    struct Row {
        const char* name;
        WORD type;
    } rows[] = {{"envSampler", D3DXPT_SAMPLERCUBE},
                {"skySampler", D3DXPT_SAMPLERCUBE},
                {"plainSampler", D3DXPT_SAMPLER2D},
                {"typedSampler", D3DXPT_SAMPLER2D}};
    for (const Row& r : rows) {
        ASSERT_EQ(k.count(r.name), 1u) << r.name;
        EXPECT_EQ(k[r.name].type.Type, r.type) << r.name;
    }
    // The annotation block between name and initializer does not lose tint's default.
    EXPECT_TRUE(k["tint"].hasDefault);
    // The effect framework's variables are no parameters.
    EXPECT_EQ(c->SetLiteral("description", TRUE), D3DERR_INVALIDCALL);
    // Textures and sampler_state samplers cannot be made literals either.
    EXPECT_EQ(c->SetLiteral("envTexture", TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(c->SetLiteral("envSampler", TRUE), D3DERR_INVALIDCALL);
    c->Release();
}

// Literal parameters are compiled in as values. Branches on them fold, and constants that only the
// folded code read leave the table.
TEST(EffectCompiler, LiteralsAreCompiledInAsTheirValues) {
    const std::string source =
        "int numLights = 2;\n"
        "bool specular;\n"
        "int blendop[4];\n"
        "float3 lightColor[8];\n"
        "float gain = 2, bias;\n"
        "sampler2D COLR0;\n"
        "float4 pshader(float2 uv : TEXCOORD0) : COLOR\n"
        "{\n"
        "    float3 c = 0;\n"
        "    for (int i = 0; i < numLights; i++) c += lightColor[i];\n"
        "    if (specular) c *= gain;\n"
        "    if (blendop[2] == 3) c += tex2D(COLR0, uv).rgb;\n"
        "    return float4(c + bias, 1);\n"
        "}\n";
    ID3DXEffectCompiler* c = makeCompiler(source);
    ASSERT_NE(c, nullptr);
    // Not literals: int and bool parameters live in float registers with their own types.
    Compiled plain;
    // Without literals, int and bool parameters keep their own types in the table but sit in float
    // registers.
    std::map<std::string, Constant> k = compileConstants(c, "pshader", "ps_2_0", &plain);
    ASSERT_EQ(k.count("numLights"), 1u);
    EXPECT_EQ(k["numLights"].set, D3DXRS_FLOAT4);
    EXPECT_EQ(k["numLights"].type.Type, D3DXPT_INT);
    EXPECT_TRUE(k["numLights"].hasDefault);
    EXPECT_EQ(k["specular"].type.Type, D3DXPT_BOOL);
    EXPECT_EQ(k["blendop"].count, 4);
    EXPECT_EQ(k.count("COLR0"), 1u);

    // Literals take their value and vanish from the table; branches on them fold away, and
    // what only a folded branch read is no longer used.
    for (const char* name : {"numLights", "specular", "blendop"}) EXPECT_EQ(c->SetLiteral(name, TRUE), D3D_OK) << name;
    // 8 bytes are offered, but numLights is one int, so it becomes 3 and 99 is not used.
    int three[2] = {3, 99};
    EXPECT_EQ(c->SetValue("numLights", three, sizeof(three)), D3D_OK);  // cut to one int
    Compiled lit;
    k = compileConstants(c, "pshader", "ps_2_0", &lit);
    EXPECT_EQ(k.count("numLights"), 0u);
    EXPECT_EQ(k.count("specular"), 0u);
    EXPECT_EQ(k.count("blendop"), 0u);
    // specular and blendop have no values, so they are false and zero. gain and COLR0 are reached
    // only through branches that fold away, while bias is always read.
    EXPECT_EQ(k.count("gain"), 0u);   // read only when specular
    EXPECT_EQ(k.count("COLR0"), 0u);  // read only when blendop[2] == 3
    EXPECT_EQ(k.count("bias"), 1u);
    // With specular true and blendop[2] equal to 3, both branches stay, and gain and COLR0 return
    // to the table.
    BOOL on = TRUE;
    int blendops[4] = {0, 0, 3, 0};
    c->SetValue("specular", &on, sizeof(on));
    c->SetValue("blendop", blendops, sizeof(blendops));
    Compiled lit2;
    k = compileConstants(c, "pshader", "ps_2_0", &lit2);
    EXPECT_EQ(k.count("gain"), 1u);
    EXPECT_EQ(k.count("COLR0"), 1u);
    // The generated GLSL differs between the two sets of literal values.
    EXPECT_NE(walk(lit.code).glsl, walk(lit2.code).glsl);
    // Back to a constant of the table.
    EXPECT_EQ(c->SetLiteral("numLights", FALSE), D3D_OK);
    Compiled back;
    compile(c, "pshader", "ps_2_0", &back);
    ASSERT_EQ(back.hr, D3D_OK) << back.errors;
    EXPECT_EQ(constants(walk(back.code)).count("numLights"), 1u);

    // Unknown names, samplers and null arguments are all refused.
    EXPECT_EQ(c->SetLiteral("noSuchParameter", TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(c->SetLiteral("COLR0", TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(c->SetLiteral(nullptr, TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(c->SetValue("noSuchParameter", three, 4), D3DERR_INVALIDCALL);
    EXPECT_EQ(c->SetValue("numLights", nullptr, 4), D3DERR_INVALIDCALL);
    c->Release();
}

TEST(EffectCompiler, ConstantTableSetsRegistersByName) {
    const std::string source =
        "float4x4 m;\n"
        "float4x3 wv;\n"
        "float3 arr[2];\n"
        "float4 after;\n"
        "int count;\n"
        "bool flag;\n"
        "float4 tint = float4(0.5, 0.25, 1, 2);\n"
        "float4 vshader(float4 p : POSITION) : POSITION\n"
        "{\n"
        "    float4 r = mul(p, m) + float4(mul(p, wv), 0) + float4(arr[0] + arr[1], 0) + after + tint;\n"
        "    if (flag) r *= count;\n"
        "    return r;\n"
        "}\n";
    ID3DXEffectCompiler* c = makeCompiler(source);
    ASSERT_NE(c, nullptr);
    Compiled vs;
    compile(c, "vshader", "vs_2_0", &vs);
    ASSERT_EQ(vs.hr, D3D_OK) << vs.errors;
    ASSERT_NE(vs.table, nullptr);
    std::map<std::string, Constant> k = constants(walk(vs.code));
    // Constants set through the table land on this device and are read back one register at a
    // time.
    trv::RecordingDevice* device = trv::createRecordingDevice(nullptr);
    ASSERT_NE(device, nullptr);
    // Reads the 4 floats of one register, counted from the constant's first register.
    auto reg = [&](const char* name, int offset) {
        std::vector<float> v(4);
        device->GetVertexShaderConstantF(k[name].index + offset, v.data(), 1);
        return v;
    };
    float values[16];
    // The values 0 to 15 are given in row order, so element (r, c) of a 4x4 holds 4r+c.
    for (int i = 0; i < 16; ++i) values[i] = (float)i;
    // Register j receives column j, which is j, j+4, j+8 and j+12. Register 3 therefore holds 3,
    // 7, 11 and 15.
    ASSERT_EQ(vs.table->SetValue(device, "m", values, sizeof(values)), D3D_OK);
    // Matrices go column by column: register j holds column j.
    EXPECT_EQ(reg("m", 0), (std::vector<float>{0, 4, 8, 12}));
    EXPECT_EQ(reg("m", 3), (std::vector<float>{3, 7, 11, 15}));
    // For 4x3 the 12 floats are rows of 3, so column j is j, j+3, j+6 and j+9, and register 2
    // holds 2, 5, 8 and 11.
    ASSERT_EQ(vs.table->SetValue(device, "wv", values, 12 * sizeof(float)), D3D_OK);
    EXPECT_EQ(reg("wv", 0), (std::vector<float>{0, 3, 6, 9}));
    EXPECT_EQ(reg("wv", 2), (std::vector<float>{2, 5, 8, 11}));
    // More bytes than the constant holds are cut to its size: the next constant keeps its value.
    const float seven[4] = {7, 7, 7, 7};
    // after is set to sevens first, so a write running past arr would show.
    device->SetVertexShaderConstantF(k["after"].index, seven, 1);
    // arr uses only 6 of the 16 floats: each float3 fills x, y and z, and w reads 0.
    ASSERT_EQ(vs.table->SetValue(device, "arr", values, sizeof(values)), D3D_OK);
    EXPECT_EQ(reg("arr", 0), (std::vector<float>{0, 1, 2, 0}));
    EXPECT_EQ(reg("arr", 1), (std::vector<float>{3, 4, 5, 0}));
    EXPECT_EQ(reg("after", 0), (std::vector<float>{7, 7, 7, 7}));
    // Fewer bytes write the registers they reach.
    ASSERT_EQ(vs.table->SetValue(device, "m", seven, sizeof(float)), D3D_OK);
    // One float writes element (0,0) and zeroes the rest of register 0. Register 1 keeps the
    // column it got earlier.
    EXPECT_EQ(reg("m", 0), (std::vector<float>{7, 0, 0, 0}));
    EXPECT_EQ(reg("m", 1), (std::vector<float>{1, 5, 9, 13}));
    // Ints and BOOLs arrive as the floats the platform's registers hold.
    int three = 3;
    // The int 3 and TRUE arrive as 3.0 and 1.0.
    BOOL on = TRUE;
    ASSERT_EQ(vs.table->SetValue(device, "count", &three, sizeof(three)), D3D_OK);
    ASSERT_EQ(vs.table->SetValue(device, "flag", &on, sizeof(on)), D3D_OK);
    EXPECT_EQ(reg("count", 0)[0], 3.0f);
    EXPECT_EQ(reg("flag", 0)[0], 1.0f);
    // SetDefaults writes tint's initializer into its register.
    ASSERT_EQ(vs.table->SetDefaults(device), D3D_OK);
    EXPECT_EQ(reg("tint", 0), (std::vector<float>{0.5f, 0.25f, 1, 2}));

    // An unknown or null name, a null device and null data are all refused.
    EXPECT_EQ(vs.table->SetValue(device, "unknown", values, 4), D3DERR_INVALIDCALL);
    EXPECT_EQ(vs.table->SetValue(device, nullptr, values, 4), D3DERR_INVALIDCALL);
    EXPECT_EQ(vs.table->SetValue(nullptr, "m", values, 4), D3DERR_INVALIDCALL);
    EXPECT_EQ(vs.table->SetValue(device, "m", nullptr, 4), D3DERR_INVALIDCALL);
    EXPECT_EQ(vs.table->SetDefaults(nullptr), D3DERR_INVALIDCALL);
    // The table's buffer is the "CTAB" payload of the byte code.
    Walk w = walk(vs.code);
    // The table's buffer is exactly the CTAB payload, byte for byte.
    ASSERT_EQ(vs.table->GetBufferSize(), w.tableBytes);
    EXPECT_EQ(memcmp(vs.table->GetBufferPointer(), w.table, w.tableBytes), 0);
    // The count must reach 0, so none of the calls above kept a reference to the device.
    EXPECT_EQ(device->Release(), 0u);
    c->Release();
}

TEST(EffectCompiler, ProfilesGiveTheirVersionTokensAndRegisterLimits) {
    // big and small need 41 registers, so pbig does not fit ps_2_0 but does fit ps_3_0.
    std::string source = "float4 big[40];\nfloat4 small;\n"
                         "float4 pbig(float i : TEXCOORD0) : COLOR { return big[(int)i] + small; }\n"
                         "float4 psmall() : COLOR { return small; }\n"
                         "float4 vs(float4 p : POSITION) : POSITION { return p * small; }\n"
                         "sampler2D heights;\n"
                         "float4 vtex(float4 p : POSITION) : POSITION { return tex2Dlod(heights, p); }\n";
    ID3DXEffectCompiler* c = makeCompiler(source);
    ASSERT_NE(c, nullptr);
    struct Row {
        const char* function;
        const char* profile;
        DWORD version;
    } rows[] = {{"vs", "vs_1_1", 0xFFFE0101}, {"vs", "vs_2_0", 0xFFFE0200}, {"vs", "vs_2_sw", 0xFFFE02FF},
                {"vs", "vs_3_0", 0xFFFE0300}, {"psmall", "ps_1_4", 0xFFFF0104}, {"psmall", "ps_2_0", 0xFFFF0200},
                {"psmall", "ps_2_sw", 0xFFFF02FF}, {"pbig", "ps_3_0", 0xFFFF0300}};
    // The version token ends in major and minor, for example 0x0104 for 1.4, and the _sw profiles
    // use minor 0xFF.
    for (const Row& r : rows) {
        Compiled x;
        compile(c, r.function, r.profile, &x);
        ASSERT_EQ(x.hr, D3D_OK) << r.profile << ": " << x.errors;
        EXPECT_EQ(x.code[0], r.version) << r.profile;
    }
    // 41 registers do not fit the 32 of ps_2_0.
    Compiled tooMany;
    // The compile fails with a message naming the limit.
    compile(c, "pbig", "ps_2_0", &tooMany);
    EXPECT_EQ(tooMany.hr, E_FAIL);
    EXPECT_NE(tooMany.errors.find("32 constant registers of ps_2_0"), std::string::npos) << tooMany.errors;
    // The device has no vertex textures.
    Compiled vertexTexture;
    compile(c, "vtex", "vs_3_0", &vertexTexture);
    EXPECT_EQ(vertexTexture.hr, E_FAIL);
    EXPECT_NE(vertexTexture.errors.find("vertex shaders cannot sample textures"), std::string::npos)
        << vertexTexture.errors;
    // Profiles outside the supported set, and the empty profile, are refused as invalid calls
    // rather than as failed compiles.
    for (const char* bad : {"vs_1_0", "ps_2_c", "vs_4_0", "ps_1_5", "fx_2_0", "vs_2_b", ""}) {
        Compiled x;
        compile(c, "vs", bad, &x);
        EXPECT_EQ(x.hr, D3DERR_INVALIDCALL) << bad;
    }
    c->Release();
}

TEST(EffectCompiler, RewrittenDeclarationsKeepTheLinesAndMalformedEffectsFailCleanly) {
    // An int parameter over two lines (rewritten into a float stand-in) and a literal over
    // three: a later error still names its own line.
    const std::string source =
        "int count\n"
        "    : register(c3);\n"
        "int mode /* a comment */ = // another\n"
        "    2;\n"
        "float4 x[2];\n"
        "float4 pshader() : COLOR\n"
        "{\n"
        "    return count * x[mode];\n"
        "}\n";
    ID3DXEffectCompiler* c = makeCompiler(source);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->SetLiteral("mode", TRUE), D3D_OK);
    Compiled ps;
    compile(c, "pshader", "ps_2_0", &ps);
    EXPECT_EQ(ps.hr, E_FAIL);
    EXPECT_EQ(ps.errors.rfind("(8,", 0), 0u) << ps.errors;
    c->Release();
    std::string errors;
    std::string undeclared = source;
    undeclared.replace(undeclared.find("x[mode]"), 7, "undefinedThing");
    EXPECT_EQ(makeCompiler(undeclared, nullptr, &errors), nullptr);
    EXPECT_EQ(errors.rfind("(8,", 0), 0u) << errors;

    // Effects cut off anywhere are refused at creation, never read past their end.
    const char* cut[] = {"float4 x = { 1, 2", "technique T { pass P {", "float a[", "sampler s = sampler_state {",
                         "float4 f(float4 p : POSITION", "struct S { float4 x;", "float4 x : register(", "int"};
    // Each fragment stops partway through a construct, and every one must produce an error
    // message.
    for (const char* text : cut) {
        errors.clear();
        EXPECT_EQ(makeCompiler(text, nullptr, &errors), nullptr) << text;
        EXPECT_NE(errors.find("error"), std::string::npos) << text << ": " << errors;
    }
}

TEST(EffectCompiler, ArraySizesAreMultipliedIn64BitsAndLiteralsBeyondTheRegistersRefused) {
    // Element totals that wrap in 32 bits (4097 * 4096 * 256 = 2^32 + 2^20, 4096 * 4096 * 256 =
    // 2^32) and one whose text element by element would not fit in memory (65535^2).
    struct Case {
        // Each case names its declaration, what f reads, whether a is made a literal, the profile,
        // the expected result and the text expected in the errors.
        const char* declaration;
        const char* read;     // what the function adds to its result
        const char* literal;  // made a literal, or null
        const char* profile;
        HRESULT hr;
        const char* message;  // in the errors (null: none)
    } cases[] = {
        {"float a[4097][4096][256];", "a[1][2][3]", "a", "vs_2_0", E_FAIL,
         "error: 'a': the 4296015872 elements of the literal do not fit the 256 constant registers of vs_2_0"},
        {"float a[4096][4096][256];", "a[1][2][3]", "a", "vs_2_0", E_FAIL,
         "error: 'a': the 4294967296 elements of the literal do not fit the 256 constant registers of vs_2_0"},
        {"int a[65535][65535];", "a[3][4]", "a", "vs_2_0", E_FAIL,
         "error: 'a': the 4294836225 elements of the literal do not fit the 256 constant registers of vs_2_0"},
        {"float4 a[4096][4096][256];", "a[1][2][3]", nullptr, "vs_2_0", E_FAIL,
         "constant registers of vs_2_0 (at \"a\")"},
        {"int a[65535][65535];", "a[3][4]", nullptr, "vs_2_0", E_FAIL, "constant registers of vs_2_0 (at \"a\")"},
        // Unused, they cost no registers.
        {"float4 a[4096][4096][256];", "0", nullptr, "vs_2_0", D3D_OK, nullptr},
        {"int a[65535][65535];", "0", nullptr, "vs_2_0", D3D_OK, nullptr},
        // A literal that the registers hold, and an int parameter of more elements than a pixel
        // profile has that only another function reads.
        {"int a[256];", "a[255]", "a", "vs_2_0", D3D_OK, nullptr},
        {"int a[33];", "a[32]", "a", "ps_2_0", E_FAIL,
         "error: 'a': the 33 elements of the literal do not fit the 32 constant registers of ps_2_0"},
        {"int a[40];", "0", nullptr, "ps_2_0", D3D_OK, nullptr},
        // Sampler arrays count in 64 bits too.
        {"sampler2D a[4096][4096][256];", "tex2D(a[1][2][3], 0)", nullptr, "ps_3_0", E_FAIL,
         "more samplers than the 16 of ps_3_0"},
    };
    for (const Case& k : cases) {
        // A profile starting with p gets a pixel function returning the read. Otherwise the read
        // is added to p, as in "return p + a[255];".
        bool pixel = k.profile[0] == 'p';
        std::string source = std::string(k.declaration) + "\n" +
                             (pixel ? "float4 f() : COLOR { return " : "float4 f(float4 p : POSITION) : POSITION { return p + ") +
                             k.read + "; }\n";
        ID3DXEffectCompiler* c = makeCompiler(source);
        ASSERT_NE(c, nullptr) << source;
        // The literal gets only the 16 bytes of values, fewer than any array here holds.
        if (k.literal) {
            EXPECT_EQ(c->SetLiteral(k.literal, TRUE), D3D_OK) << source;
            int values[4] = {1, 2, 3, 4};
            EXPECT_EQ(c->SetValue(k.literal, values, sizeof(values)), D3D_OK) << source;
        }
        Compiled x;
        compile(c, "f", k.profile, &x);
        EXPECT_EQ(x.hr, k.hr) << source << x.errors;
        // Cases without a message check only the result.
        if (k.message) {
            EXPECT_NE(x.errors.find(k.message), std::string::npos) << source << x.errors;
        }
        c->Release();
    }
}

// Creation must take time in proportion to the effect, and the text brought in through includes is
// capped.
TEST(EffectCompiler, CreationTakesTimeInProportionToTheEffectAndItsIncludesAreCapped) {
    // Each file includes the next four times, within the nesting limit: 4^10 copies of a few
    // lines of text, or 4^15 opens of files without text.
    TableInclude include;
    // Levels 0 to 9 of the text files include the next level four times, and level 10 is a leaf.
    // The empty files nest down to level 15. Both trees stay within the nesting limit, so only the
    // byte cap can stop them.
    for (int level = 0; level < 16; ++level) {
        std::string text, empty;
        for (int i = 0; i < 4; ++i) {
            if (level < 10) text += "#include \"text" + std::to_string(level + 1) + ".fxh\"\n";
            if (level < 15) empty += "#include \"empty" + std::to_string(level + 1) + ".fxh\"\n";
        }
        // Each text file ends with a 110-byte declaration, so 4^10 copies would be over 100
        // million bytes.
        include.files["text" + std::to_string(level) + ".fxh"] = text + "float4 x" + std::string(100, 'x') + ";\n";
        include.files["empty" + std::to_string(level) + ".fxh"] = empty;
    }
    for (const char* name : {"text0.fxh", "empty0.fxh"}) {
        std::string errors;
        EXPECT_EQ(makeCompiler(std::string("#include \"") + name + "\"\n", &include, &errors), nullptr) << name;
        EXPECT_NE(errors.find(": error: the included files come to more than 1048576 bytes"), std::string::npos)
            << errors;
        // Handles stay balanced after the cap stops reading partway.
        EXPECT_EQ(include.open, 0) << name;
    }

    // 60000 samplers typed by the functions they are given to, 10000 by their textures (what
    // type each gets is EffectBlocksAreTakenOutAndUntypedSamplersTyped's; creation runs the
    // front end over them once, no compile does).
    std::string source;
    // 60000 untyped samplers with no texture, each declared on its own line.
    for (int i = 0; i < 60000; ++i) source += "sampler b" + std::to_string(i) + ";\n";
    for (int i = 0; i < 10000; ++i) {
        std::string n = std::to_string(i);
        // Each sampler names a texture3D through sampler_state.
        source += "texture3D t" + n + "; sampler a" + n + " = sampler_state { Texture = <t" + n + ">; };\n";
    }
    // f passes one sampler of each group to a lookup.
    source += "float4 f(float3 r : TEXCOORD0) : COLOR { return tex3D(a5, r) + texCUBE(b7, r) + tex2D(b8, r.xy); }\n";
    ID3DXEffectCompiler* c = makeCompiler(source);
    // Creation succeeds, and the compiler is released unused.
    ASSERT_NE(c, nullptr);
    c->Release();

    // One statement of 50000 declarators of an int (whose statement a compile rewrites), and
    // one whose type has 50000 qualifiers before it: no type this reading knows.
    source = "int d0";
    // Builds "int d0, d1, ..., d49999;" as a single statement.
    for (int i = 1; i < 50000; ++i) source += ", d" + std::to_string(i);
    source += ";\n";
    // 50000 const qualifiers come before the declaration of q0, q1 and q2.
    for (int i = 0; i < 50000; ++i) source += "const ";
    source += "float q0, q1, q2;\nfloat4 f() : COLOR { return d49999; }\n";
    c = makeCompiler(source);
    ASSERT_NE(c, nullptr);
    // d49999, the last declarator of the long statement, is found as a parameter and can be made a
    // literal.
    EXPECT_EQ(c->SetLiteral("d49999", TRUE), D3D_OK);
    // q2 is refused as a literal.
    EXPECT_EQ(c->SetLiteral("q2", TRUE), D3DERR_INVALIDCALL);
    c->Release();
}
