// ID3DXEffectCompiler and D3DXCreateEffectCompiler.
#include <ctype.h>
#include <d3dx9effect.h>
#include <string.h>

#include <new>

#include "d3d9/objects.h"
#include "d3dx/bytecode.h"
#include "d3dx/effectsource.h"
#include "d3dx/hlslcompiler.h"
#include "d3dx/objects.h"

namespace trv {
namespace d3dx {

namespace {

// The most float registers a profile has (vs_*): what the whole effect is checked with.
const unsigned MAX_CONSTANT_REGISTERS = 256;

const char* const CREATOR = "Trevanto effect compiler (glslang, SPIRV-Cross)";

// HLSL the layer puts before every effect: intrinsics whose meaning the platform fixes and
// glslang's HLSL front end does not keep.
const char* const HLSL_PRELUDE =
    // lit: the specular term is n.h to the power m, 0 when either dot product is negative.
    "float4 trv_lit(float nDotL, float nDotH, float m) {\n"
    "    return float4(1.0, max(nDotL, 0.0), (nDotL < 0.0 || nDotH < 0.0) ? 0.0 : pow(nDotH, m), 1.0);\n"
    "}\n"
    "#define lit trv_lit\n";

// The column of a message's first quoted token on its line (0 when it cannot be found).
int guessColumn(const std::string& message, const std::string& line) {
    size_t open = message.find('\'');
    size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
    if (close == std::string::npos || close == open + 1) return 0;
    std::string token = message.substr(open + 1, close - open - 1);
    for (size_t at = line.find(token); at != std::string::npos; at = line.find(token, at + 1)) {
        bool before = at > 0 && (isalnum((unsigned char)line[at - 1]) || line[at - 1] == '_');
        size_t end = at + token.size();
        bool after = end < line.size() && (isalnum((unsigned char)line[end]) || line[end] == '_');
        if (!before && !after) return (int)at + 1;
    }
    return 0;
}

// The values of an initializer as bytes of the parameter's own type.
std::vector<unsigned char> initializerBytes(const Parameter& p) {
    std::vector<double> v = p.initializer;
    uint64_t n = p.scalarCount();
    if (v.size() == 1 && n > 1 && p.dimensions.empty()) v.assign((size_t)n, v[0]);
    std::vector<unsigned char> bytes;
    if (v.size() != n) return bytes;
    bytes.resize(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) {
        if (p.base == BASE_FLOAT) {
            float f = (float)v[i];
            memcpy(&bytes[i * 4], &f, 4);
        } else {
            int32_t x = p.base == BASE_BOOL ? (v[i] != 0.0 ? 1 : 0) : (int32_t)v[i];
            memcpy(&bytes[i * 4], &x, 4);
        }
    }
    return bytes;
}

class EffectCompiler : public d3d::ComObject<ID3DXEffectCompiler> {
public:
    EffectSource source;

    HRESULT WINAPI SetLiteral(D3DXHANDLE parameter, BOOL literal) override {
        Parameter* p = parameter ? source.findParameter(parameter) : nullptr;
        if (!p || !p->canBeLiteral()) return D3DERR_INVALIDCALL;
        p->literal = literal != FALSE;
        return D3D_OK;
    }

    HRESULT WINAPI SetValue(D3DXHANDLE parameter, LPCVOID data, UINT bytes) override {
        Parameter* p = parameter ? source.findParameter(parameter) : nullptr;
        if (!p || !data || !p->canBeLiteral()) return D3DERR_INVALIDCALL;
        // Cut to the parameter's size.
        uint64_t scalars = p->scalarCount();
        uint64_t size = scalars > UINT64_MAX / 4 ? UINT64_MAX : scalars * 4;
        size_t n = bytes < size ? bytes : (size_t)size;
        p->value.assign((const unsigned char*)data, (const unsigned char*)data + n);
        return D3D_OK;
    }

    HRESULT WINAPI CompileShader(D3DXHANDLE function, LPCSTR profileName, DWORD flags, LPD3DXBUFFER* shader,
                                 LPD3DXBUFFER* errors, LPD3DXCONSTANTTABLE* constantTable) override {
        if (errors) *errors = nullptr;
        if (shader) *shader = nullptr;
        if (constantTable) *constantTable = nullptr;
        if (!function || !shader) return D3DERR_INVALIDCALL;
        ShaderProfile profile;
        if (!parseProfile(profileName, &profile)) {
            fail(errors, std::string("error: unknown profile '") + (profileName ? profileName : "") + "'\n");
            return D3DERR_INVALIDCALL;
        }
        if (!source.hasFunction(function)) {
            fail(errors, std::string("error: '") + function + "': entrypoint not found\n");
            return E_FAIL;
        }
        std::map<std::string, int> registers;
        for (const Parameter& p : source.parameters()) {
            if (p.constantRegister < 0 || p.literal) continue;
            registers[p.standsIn(profile.constantRegisters) ? FLOAT_STAND_IN_PREFIX + p.name : p.name] =
                p.constantRegister;
        }
        std::string text, refused;
        if (!source.compileText(profile.constantRegisters, profile.name, &text, &refused)) {
            fail(errors, refused);
            return E_FAIL;
        }
        HlslResult result;
        bool ok = compileHlsl(std::string(HLSL_PRELUDE) + source.prelude(), text, function, profile, registers, &result);
        if (!ok) {
            fail(errors, messages(result.diagnostics));
            return E_FAIL;
        }

        ConstantTableData table;
        table.version = profile.version;
        table.flags = flags;
        table.creator = CREATOR;
        table.target = profile.name;
        for (const ReflectedConstant& rc : result.constants) {
            ConstantRecord c;
            c.name = rc.name;
            c.registerSet = rc.registerSet;
            c.registerIndex = (WORD)rc.registerIndex;
            c.registerCount = (WORD)rc.registerCount;
            c.type = rc.type;
            size_t prefix = strlen(FLOAT_STAND_IN_PREFIX);
            if (c.name.compare(0, prefix, FLOAT_STAND_IN_PREFIX) == 0) c.name.erase(0, prefix);
            const Parameter* p = source.findParameter(c.name.c_str());
            if (p && rc.registerSet == D3DXRS_FLOAT4 && c.type.typeClass != D3DXPC_STRUCT) {
                // An int or bool parameter held in a float register keeps its own type.
                if (p->base == BASE_INT) c.type.type = D3DXPT_INT;
                if (p->base == BASE_BOOL) c.type.type = D3DXPT_BOOL;
                std::vector<unsigned char> value = p->value.empty() ? initializerBytes(*p) : p->value;
                if (!value.empty()) {
                    c.defaults.assign((size_t)c.registerCount * 4, 0.0f);
                    placeValues(c.type, value.data(), value.size(), c.defaults.data(), c.registerCount);
                }
            }
            table.constants.push_back(std::move(c));
        }
        std::vector<unsigned char> tableBytes = writeConstantTable(table);
        std::vector<DWORD> code = writeByteCode(profile.version, tableBytes, result.glsl);
        *shader = createBuffer(code.data(), code.size() * sizeof(DWORD));
        if (!*shader) return E_OUTOFMEMORY;
        if (constantTable) {
            *constantTable = createConstantTable(tableBytes);
            if (!*constantTable) {
                (*shader)->Release();
                *shader = nullptr;
                return E_OUTOFMEMORY;
            }
        }
        return D3D_OK;
    }

    // Whether the whole effect compiles as it stands at creation (every parameter uniform): each
    // declaration and function body goes through the front end once, for a pixel stage and,
    // should that refuse it, for a vertex stage (an intrinsic of one stage alone in a function
    // of that stage). A declaration follows the effect so that one left open at its end is an
    // error too; a message about it names the effect's end. False with the messages of the
    // pixel stage in *errors.
    bool check(std::string* errors) const {
        std::string text;
        if (!source.compileText(MAX_CONSTANT_REGISTERS, "the effect", &text, errors)) return false;
        text += "\nvoid trv_end_of_effect();\n";
        std::string prelude = std::string(HLSL_PRELUDE) + source.prelude();
        std::vector<Diagnostic> pixel;
        if (checkHlsl(prelude, text, false, &pixel)) return true;
        std::vector<Diagnostic> vertex;
        if (checkHlsl(prelude, text, true, &vertex)) return true;
        // The effect's end: after its last line with text.
        int last = source.lineCount();
        while (last > 1 && source.lineText(last).find_first_not_of(" \t\r") == std::string::npos) --last;
        for (Diagnostic& d : pixel)
            if (d.line > last) {
                d.line = last;
                d.column = (int)source.lineText(last).size() + 1;
            }
        *errors = messages(pixel);
        return false;
    }

protected:
    bool isA(REFIID riid) override { return riid == IID_ID3DXEffectCompiler; }

private:
    static void fail(LPD3DXBUFFER* errors, const std::string& text) {
        if (errors) *errors = createTextBuffer(text);
    }

    std::string messages(const std::vector<Diagnostic>& diagnostics) const {
        std::string out;
        for (const Diagnostic& d : diagnostics) {
            const char* kind = d.error ? "error" : "warning";
            if (d.line > 0) {
                // The quoted token's place, else where the parser stopped on the line.
                int column = guessColumn(d.text, source.lineText(d.line));
                if (!column) column = d.column ? d.column : 1;
                out += source.location(d.line, column) + ": " + kind + ": " + d.text + "\n";
            } else {
                out += std::string(kind) + ": " + d.text + "\n";
            }
        }
        if (out.empty()) out = "error: the function does not compile\n";
        return out;
    }
};

}  // namespace

}  // namespace d3dx
}  // namespace trv

HRESULT WINAPI D3DXCreateEffectCompiler(LPCSTR source, UINT length, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                        DWORD, LPD3DXEFFECTCOMPILER* compiler, LPD3DXBUFFER* errors) {
    if (errors) *errors = nullptr;
    if (!compiler) return D3DERR_INVALIDCALL;
    *compiler = nullptr;
    if (!source) return D3DERR_INVALIDCALL;
    trv::d3dx::EffectCompiler* c = new (std::nothrow) trv::d3dx::EffectCompiler();
    if (!c) return E_OUTOFMEMORY;
    std::string messages;
    if (!c->source.create(source, length, defines, include, &messages) || !c->check(&messages)) {
        if (errors) *errors = trv::d3dx::createTextBuffer(messages);
        c->Release();
        return E_FAIL;
    }
    *compiler = c;
    return D3D_OK;
}
