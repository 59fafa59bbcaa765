// The player's effect files as the effect path uses them, for tests that drive the device by
// hand: the files read from the working folder through the engine's search path, a compiler with
// every effect switch declared a literal, variants compiled from the switch block's current
// values, and their shaders on a device with the effect constants uploaded by name.
#pragma once

#include <d3dx9.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "obr/effectblocks.h"

namespace effects {

// A file found through ".\;..\" from the working folder, as the engine finds effect files.
inline bool readFile(const char* name, std::string* text) {
    DiskBinfile file(".\\;..\\");
    if (!file.open(name)) return false;
    text->assign((size_t)file.getSize(), '\0');
    int got = text->empty() ? 0 : file.read(&(*text)[0], (int)text->size());
    file.close();
    return got == (int)text->size();
}

class FolderInclude : public ID3DXInclude {
public:
    HRESULT WINAPI Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
        std::string text;
        if (!data || !bytes || !readFile(name, &text)) return E_FAIL;
        char* copy = new char[text.size() + 1];
        memcpy(copy, text.c_str(), text.size() + 1);
        *data = copy;
        *bytes = (UINT)text.size();
        return S_OK;
    }
    HRESULT WINAPI Close(LPCVOID data) override {
        delete[] (const char*)data;
        return S_OK;
    }
    virtual ~FolderInclude() {}
};

// One compiled variant: both byte codes, their constant tables and the pixel shader's samplers
// in register order.
struct Variant {
    std::vector<DWORD> vertexCode, pixelCode;
    ID3DXConstantTable* vertexTable = nullptr;
    ID3DXConstantTable* pixelTable = nullptr;
    std::vector<std::string> samplers;
    std::string errors;

    Variant() {}
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { release(); }
    void release() {
        if (vertexTable) vertexTable->Release();
        if (pixelTable) pixelTable->Release();
        vertexTable = pixelTable = nullptr;
    }
};

class EffectFile {
public:
    EffectFile() {}
    EffectFile(const EffectFile&) = delete;
    EffectFile& operator=(const EffectFile&) = delete;
    ~EffectFile() {
        if (m_compiler) m_compiler->Release();
    }

    // Makes the compiler and declares every switch of the block a literal, in registration
    // order; false with the compiler's message in *errors.
    bool load(const char* name, const EffectSwitches& switches, std::string* errors) {
        std::string text;
        if (!readFile(name, &text)) {
            *errors = std::string(name) + " is not in the working folder or its parent";
            return false;
        }
        ID3DXBuffer* messages = nullptr;
        HRESULT hr = D3DXCreateEffectCompiler(text.c_str(), (UINT)text.size(), nullptr, &m_include, 0,
                                              &m_compiler, &messages);
        if (messages) {
            *errors = (const char*)messages->GetBufferPointer();
            messages->Release();
        }
        if (FAILED(hr)) return false;
        for (int i = 0; i < switches.getCount(); ++i)
            if (FAILED(m_compiler->SetLiteral(switches.get(i).name, TRUE))) {
                *errors = std::string("no switch ") + switches.get(i).name;
                return false;
            }
        return true;
    }

    // Both functions for vs_2_0 and ps_2_0 with the switches' current values.
    bool compile(const EffectSwitches& switches, const char* vertexFunction, const char* pixelFunction,
                 Variant* out) {
        out->release();
        for (int i = 0; i < switches.getCount(); ++i) {
            const EffectSwitch& s = switches.get(i);
            m_compiler->SetValue(s.name, s.values, 4 * (UINT)s.count);
        }
        return compileOne(vertexFunction, "vs_2_0", &out->vertexCode, &out->vertexTable, &out->errors) &&
               compileOne(pixelFunction, "ps_2_0", &out->pixelCode, &out->pixelTable, &out->errors) &&
               samplers(out);
    }

private:
    bool compileOne(const char* function, const char* profile, std::vector<DWORD>* code,
                    ID3DXConstantTable** table, std::string* errors) {
        ID3DXBuffer* shader = nullptr;
        ID3DXBuffer* messages = nullptr;
        HRESULT hr = m_compiler->CompileShader(function, profile, D3DXSHADER_NO_PRESHADER, &shader, &messages, table);
        if (messages) {
            *errors += std::string(function) + " (" + profile + "): " + (const char*)messages->GetBufferPointer();
            messages->Release();
        }
        if (FAILED(hr) || !shader) return false;
        const DWORD* tokens = (const DWORD*)shader->GetBufferPointer();
        code->assign(tokens, tokens + shader->GetBufferSize() / 4);
        shader->Release();
        return true;
    }
    static bool samplers(Variant* out) {
        LPCSTR names[16] = {};
        UINT count = 0;
        if (FAILED(D3DXGetShaderSamplers(out->pixelCode.data(), names, &count))) return false;
        out->samplers.clear();
        for (UINT i = 0; i < count; ++i) out->samplers.push_back(names[i] ? names[i] : "");
        return true;
    }

    FolderInclude m_include;
    ID3DXEffectCompiler* m_compiler = nullptr;
};

// A variant's shaders on a device.
struct DeviceShaders {
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;

    DeviceShaders() {}
    DeviceShaders(const DeviceShaders&) = delete;
    DeviceShaders& operator=(const DeviceShaders&) = delete;
    ~DeviceShaders() { release(); }
    void release() {
        if (vertex) vertex->Release();
        if (pixel) pixel->Release();
        vertex = nullptr;
        pixel = nullptr;
    }
    bool create(IDirect3DDevice9* device, const Variant& v) {
        release();
        return SUCCEEDED(device->CreateVertexShader(v.vertexCode.data(), &vertex)) &&
               SUCCEEDED(device->CreatePixelShader(v.pixelCode.data(), &pixel));
    }
    // Sets both shaders and uploads every effect constant by name, as the compiled shaders do
    // before a draw (a name a table does not hold is skipped).
    void set(IDirect3DDevice9* device, const Variant& v, EffectConstants& constants) {
        constants.updateMatrices();
        device->SetVertexShader(vertex);
        device->SetPixelShader(pixel);
        ID3DXConstantTable* tables[2] = {v.vertexTable, v.pixelTable};
        for (ID3DXConstantTable* table : tables) {
            table->SetDefaults(device);
            for (int i = 0; i < constants.getCount(); ++i) {
                const EffectConstant& c = constants.get(i);
                table->SetValue(device, c.name, c.values, 4 * (UINT)c.count);
            }
        }
    }
};

// The sampler register of a name's last five characters ("COLR0", "ZMAP1", ...), -1 when the
// variant has none.
inline int samplerOf(const Variant& v, const char* suffix) {
    for (size_t i = 0; i < v.samplers.size(); ++i) {
        const std::string& n = v.samplers[i];
        if (n.size() >= 5 && n.compare(n.size() - 5, 5, suffix) == 0) return (int)i;
    }
    return -1;
}

}  // namespace effects
