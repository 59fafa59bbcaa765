// Compiled shader variants: the vertex and the pixel half of one variant of a shader pair. Each
// keeps the constant table of its byte code, through which the effect constants are uploaded by
// name before a draw, and one shader object per engine device (null where the device refused
// it); the pixel half also keeps the names of its samplers in register order, by which the
// pair binds textures.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <string>
#include <vector>

#include "obr/engineobject.h"

class CompiledShader : public EngineObject {
public:
    // Takes the table's reference.
    CompiledShader(Engine* engine, ID3DXConstantTable* constantTable);
    ~CompiledShader();
    CompiledShader(const CompiledShader&) = delete;
    CompiledShader& operator=(const CompiledShader&) = delete;

    // On the current device: the table's defaults, then every effect constant by name (names
    // the table does not hold are skipped), and the effect switches too when they are uniform.
    // The table is fixed, so a name it refused once is not offered to it again.
    void setConstants();
    ID3DXConstantTable* getConstantTable() const { return m_constantTable; }

protected:
    // The entries of one effect block the table took, by index; learnt at the first upload.
    struct Taken {
        bool learnt = false;
        int count = 0;  // the block's entries when learnt
        std::vector<int> entries;
    };
    ID3DXConstantTable* m_constantTable;
    Taken m_takenConstants;
    Taken m_takenSwitches;
};

class CompiledVertexShader : public CompiledShader {
public:
    CompiledVertexShader(Engine* engine, const DWORD* byteCode, ID3DXConstantTable* constantTable);
    ~CompiledVertexShader();

    // Sets the shader of the current device.
    void set();
    // The shader of engine device i; null when its creation failed.
    IDirect3DVertexShader9* getShader(int device) const;

private:
    std::vector<IDirect3DVertexShader9*> m_shaders;
};

class CompiledPixelShader : public CompiledShader {
public:
    static const int MAX_SAMPLERS = 16;

    CompiledPixelShader(Engine* engine, const DWORD* byteCode, ID3DXConstantTable* constantTable);
    ~CompiledPixelShader();

    void set();
    IDirect3DPixelShader9* getShader(int device) const;
    // The sampler of register i is name i; a register without a sampler has an empty name.
    int getSamplerCount() const { return (int)m_samplerNames.size(); }
    const char* getSamplerName(int i) const;

private:
    std::vector<IDirect3DPixelShader9*> m_shaders;
    std::vector<std::string> m_samplerNames;
};
