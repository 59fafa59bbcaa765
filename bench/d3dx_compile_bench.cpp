// The cost of one shader variant of an effect the size of the standard effect file: every new
// combination of effect switches compiles its vertex and pixel function once at draw time.
// Measured from HLSL to the byte code of both halves (glslang + SPIRV-Cross), and from HLSL to
// a linked GL program that has drawn (adding the device's GL compile and link on Mesa). Each
// iteration sets a value of a literal that no run used before, so neither the layer's program
// cache nor Mesa's shader cache on disk has the variant. Also the creation of the compiler of
// effects/standard.fx, which runs once per effect file.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench_device.h"
#include "standard_sized.fx.h"

namespace {

struct Switch {
    const char* name;
    int values[8];
    int count;
};

// A middle-sized variant: specular and fog, three distant, two point and one spot light, two
// colour layers, a diffuse and a specular layer, one shadow: the vertex function vshaderSF7.
const Switch SWITCHES[] = {
    {"specularEnabled", {1}, 1},          {"isFogEnabled", {1}, 1},
    {"isLocalViewer", {1}, 1},            {"numActiveDistantLights", {3}, 1},
    {"numActivePointLights", {2}, 1},     {"numActiveSpotLights", {1}, 1},
    {"pointLightFalloffType", {2, 1}, 8}, {"spotLightFalloffType", {3}, 8},
    {"numTexCOLR", {2}, 1},               {"numTexDIFF", {1}, 1},
    {"numTexSPEC", {1}, 1},               {"numShadows", {1}, 1},
    {"metaTexCOLRBlendop", {0, 3}, 4},    {"metaTexCOLRFullOpacity", {1, 0}, 4},
    {"metaTexCOLRgInput", {0, 1}, 4},     {"metaTexDIFFBlendop", {3}, 4},
};

const char* const ALL_SWITCHES[] = {
    "bake", "specularEnabled", "isFogEnabled", "isLocalViewer", "isCylindricalViewer", "numActiveDistantLights",
    "numActivePointLights", "numActiveSpotLights", "pointLightFalloffType", "spotLightFalloffType", "numTexCOLR",
    "numTexLUMI", "numTexDIFF", "numTexREFL", "numTexSPEC", "numTexTRAN", "numTexTRNL", "numTexBUMP", "numShadows",
    "metaTexCOLRFullOpacity", "metaTexLUMIFullOpacity", "metaTexDIFFFullOpacity", "metaTexREFLFullOpacity",
    "metaTexSPECFullOpacity", "metaTexTRANFullOpacity", "metaTexBUMPFullOpacity", "metaTexCOLRInvert",
    "metaTexLUMIInvert", "metaTexDIFFInvert", "metaTexREFLInvert", "metaTexSPECInvert", "metaTexTRANInvert",
    "metaTexBUMPInvert", "metaTexCOLRBlendop", "metaTexLUMIBlendop", "metaTexDIFFBlendop", "metaTexREFLBlendop",
    "metaTexSPECBlendop", "metaTexTRANBlendop", "metaTexBUMPBlendop", "metaTexCOLRgInput", "metaTexLUMIgInput",
    "metaTexDIFFgInput", "metaTexREFLgInput", "metaTexSPECgInput", "metaTexTRANgInput", "metaTexBUMPgInput",
    "sphericalEnvmapAvailable", "cubemapAvailable", "numBoneWeights", "displacement", "variantSalt",
};

ID3DXEffectCompiler* makeCompiler() {
    ID3DXEffectCompiler* c = nullptr;
    if (FAILED(D3DXCreateEffectCompiler(STANDARD_SIZED_EFFECT, (UINT)strlen(STANDARD_SIZED_EFFECT), nullptr, nullptr,
                                        0, &c, nullptr)))
        return nullptr;
    for (const char* name : ALL_SWITCHES) c->SetLiteral(name, TRUE);
    for (const Switch& s : SWITCHES) c->SetValue(s.name, s.values, s.count * sizeof(int));
    return c;
}

// Both halves of the variant with salt `salt`; false (with the message) when one fails.
bool compileVariant(ID3DXEffectCompiler* c, float salt, ID3DXBuffer** vs, ID3DXBuffer** ps,
                    benchmark::State& state) {
    c->SetValue("variantSalt", &salt, sizeof(salt));
    ID3DXBuffer* errors = nullptr;
    if (FAILED(c->CompileShader("vshaderSF7", "vs_2_0", D3DXSHADER_NO_PRESHADER, vs, &errors, nullptr)) ||
        FAILED(c->CompileShader("pshader", "ps_2_0", D3DXSHADER_NO_PRESHADER, ps, &errors, nullptr))) {
        state.SkipWithError(errors ? (const char*)errors->GetBufferPointer() : "compile failed");
        if (errors) errors->Release();
        return false;
    }
    return true;
}

void VariantToByteCode(benchmark::State& state) {
    ID3DXEffectCompiler* c = makeCompiler();
    if (!c) {
        state.SkipWithError("the effect does not load");
        return;
    }
    float salt = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        ID3DXBuffer* vs = nullptr;
        ID3DXBuffer* ps = nullptr;
        if (!compileVariant(c, salt += 1, &vs, &ps, state)) break;
        bytes = vs->GetBufferSize() + ps->GetBufferSize();
        vs->Release();
        ps->Release();
    }
    state.counters["byte_code_bytes"] = (double)bytes;
    c->Release();
}
BENCHMARK(VariantToByteCode)->Unit(benchmark::kMillisecond);

// A salt of this run: whole numbers from here on give variants no earlier run compiled.
float firstSalt() {
    static float next = (float)(((unsigned)time(nullptr) * 7919u + (unsigned)getpid()) % 4000000u) * 4.0f;
    float salt = next;
    next += 100000.0f;
    return salt;
}

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR color;
    float u0, v0, u1, v1;
};

void VariantToLinkedProgram(benchmark::State& state) {
    BenchDevice d;
    ID3DXEffectCompiler* c = makeCompiler();
    if (!d.open("CompileBench") || !c) {
        state.SkipWithError("no device or no effect");
    } else {
        IDirect3DDevice9* device = d.device;
        Vertex v[3] = {{-1, -1, 0.5f, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0},
                       {1, -1, 0.5f, 0, 0, 1, 0xFFFFFFFF, 1, 0, 1, 0},
                       {-1, 1, 0.5f, 0, 0, 1, 0xFFFFFFFF, 0, 1, 0, 1}};
        device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2);
        float salt = firstSalt();
        for (auto _ : state) {
            ID3DXBuffer* vsCode = nullptr;
            ID3DXBuffer* psCode = nullptr;
            if (!compileVariant(c, salt += 1, &vsCode, &psCode, state)) break;
            IDirect3DVertexShader9* vs = nullptr;
            IDirect3DPixelShader9* ps = nullptr;
            device->CreateVertexShader((const DWORD*)vsCode->GetBufferPointer(), &vs);
            device->CreatePixelShader((const DWORD*)psCode->GetBufferPointer(), &ps);
            device->SetVertexShader(vs);
            device->SetPixelShader(ps);
            // The first draw with the pair translates, compiles and links it.
            device->BeginScene();
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Vertex));
            device->EndScene();
            glFinish();
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            vs->Release();
            ps->Release();
            vsCode->Release();
            psCode->Release();
        }
    }
    if (c) c->Release();
    d.close();
}
BENCHMARK(VariantToLinkedProgram)->Unit(benchmark::kMillisecond);

// The effect files of the source tree, read through an include handler.
struct FolderInclude : public ID3DXInclude {
    std::map<std::string, std::string> files;
    const std::string* read(const std::string& name) {
        auto it = files.find(name);
        if (it != files.end()) return &it->second;
        std::ifstream in(std::string(TRV_EFFECTS_DIR) + "/" + name, std::ios::binary);
        if (!in) return nullptr;
        std::ostringstream text;
        text << in.rdbuf();
        return &(files[name] = text.str());
    }
    HRESULT WINAPI Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
        const std::string* text = read(name);
        if (!text) return E_FAIL;
        *data = text->data();
        *bytes = (UINT)text->size();
        return S_OK;
    }
    HRESULT WINAPI Close(LPCVOID) override { return S_OK; }
};

// The creation of the compiler of effects/standard.fx (with its include): it reads, scans and
// checks the whole effect once per effect file.
void CreateStandardEffectCompiler(benchmark::State& state) {
    FolderInclude include;
    const std::string* text = include.read("standard.fx");
    if (!text) {
        state.SkipWithError("effects/standard.fx cannot be read");
        return;
    }
    for (auto _ : state) {
        ID3DXEffectCompiler* c = nullptr;
        ID3DXBuffer* errors = nullptr;
        if (FAILED(D3DXCreateEffectCompiler(text->data(), (UINT)text->size(), nullptr, &include, 0, &c, &errors))) {
            state.SkipWithError(errors ? (const char*)errors->GetBufferPointer() : "creation failed");
            if (errors) errors->Release();
            break;
        }
        c->Release();
    }
}
BENCHMARK(CreateStandardEffectCompiler)->Unit(benchmark::kMillisecond);

}  // namespace
