/*
 * Wraps the per-device shader objects and the constant table of one compiled shader. The
 * constructors create one shader per engine device from the same byte code. set binds the current
 * device's entry, and setConstants pushes the engine's effect blocks through the table, learning
 * per block which entries the table accepts. The destructors release every shader and the table.
 */
#include "obr/compiledshader.h"

#include "obr/effectblocks.h"
#include "obr/engine.h"

namespace {

// Every entry of the block by name the first time (a name the shader does not use is refused
// by the table; that is expected), remembering those taken; afterwards only those.
template <typename T, typename Taken>
void uploadBlock(ID3DXConstantTable* table, IDirect3DDevice9* device, const EffectBlock<T>& block,
                 Taken& taken) {
    // Relearns when the block has changed size since learning, because the stored indices would no
    // longer match its entries.
    if (!taken.learnt || taken.count != block.getCount()) {
        taken.entries.clear();
        for (int i = 0; i < block.getCount(); ++i) {
            const EffectValue<T>& value = block.get(i);
            // The size passed is value.count elements of 4 bytes each.
            if (SUCCEEDED(table->SetValue(device, value.name, value.values, (UINT)(4 * value.count))))
                taken.entries.push_back(i);
        }
        taken.learnt = true;
        taken.count = block.getCount();
        return;
    }
    for (int i : taken.entries) {
        const EffectValue<T>& value = block.get(i);
        table->SetValue(device, value.name, value.values, (UINT)(4 * value.count));
    }
}

template <typename S>
void releaseAll(std::vector<S*>& shaders) {
    for (S*& shader : shaders) {
        if (shader) shader->Release();
        shader = nullptr;
    }
    shaders.clear();
}

template <typename S>
S* entry(const std::vector<S*>& shaders, int device) {
    // An index outside the vector yields null, which set passes on, so no shader of this kind
    // stays bound on that device.
    return device >= 0 && device < (int)shaders.size() ? shaders[device] : nullptr;
}

}  // namespace

CompiledShader::CompiledShader(Engine* engine, ID3DXConstantTable* constantTable)
    : EngineObject(engine), m_constantTable(constantTable) {}

CompiledShader::~CompiledShader() {
    if (m_constantTable) m_constantTable->Release();
}

void CompiledShader::setConstants() {
    IDirect3DDevice9* device = m_engine->d3ddevice;
    if (!m_constantTable || !device) return;
    // Defaults come first, so constants absent from both blocks still get the table's initial
    // values.
    m_constantTable->SetDefaults(device);
    uploadBlock(m_constantTable, device, *m_engine->effectConstants, m_takenConstants);
    if (m_engine->uniformSwitches)
        uploadBlock(m_constantTable, device, *m_engine->effectSwitches, m_takenSwitches);
}

CompiledVertexShader::CompiledVertexShader(Engine* engine, const DWORD* byteCode,
                                           ID3DXConstantTable* constantTable)
    : CompiledShader(engine, constantTable) {
    // One slot per engine device. A slot stays null where the device is missing, the byte code is
    // null or creation fails. A non-positive device count gives no slots.
    m_shaders.resize(engine->numDevices > 0 ? engine->numDevices : 0, nullptr);
    for (size_t i = 0; i < m_shaders.size(); ++i) {
        IDirect3DDevice9* device = engine->devices[(int)i];
        IDirect3DVertexShader9* shader = nullptr;
        if (device && byteCode && SUCCEEDED(device->CreateVertexShader(byteCode, &shader)))
            m_shaders[i] = shader;
    }
}

CompiledVertexShader::~CompiledVertexShader() { releaseAll(m_shaders); }

void CompiledVertexShader::set() {
    if (m_engine->d3ddevice)
        m_engine->d3ddevice->SetVertexShader(entry(m_shaders, m_engine->currentDevice));
}

IDirect3DVertexShader9* CompiledVertexShader::getShader(int device) const {
    return entry(m_shaders, device);
}

CompiledPixelShader::CompiledPixelShader(Engine* engine, const DWORD* byteCode,
                                         ID3DXConstantTable* constantTable)
    : CompiledShader(engine, constantTable) {
    LPCSTR names[MAX_SAMPLERS] = {};
    UINT count = 0;
    // On failure or without byte code the sampler list stays empty, and getSamplerName returns an
    // empty string for every index.
    if (byteCode && SUCCEEDED(D3DXGetShaderSamplers(byteCode, names, &count))) {
        if (count > (UINT)MAX_SAMPLERS) count = MAX_SAMPLERS;
        // A register below the highest that no sampler takes gets an empty name: it binds
        // nothing.
        for (UINT i = 0; i < count; ++i) m_samplerNames.push_back(names[i] ? names[i] : "");
    }
    m_shaders.resize(engine->numDevices > 0 ? engine->numDevices : 0, nullptr);
    for (size_t i = 0; i < m_shaders.size(); ++i) {
        IDirect3DDevice9* device = engine->devices[(int)i];
        IDirect3DPixelShader9* shader = nullptr;
        if (device && byteCode && SUCCEEDED(device->CreatePixelShader(byteCode, &shader)))
            m_shaders[i] = shader;
    }
}

CompiledPixelShader::~CompiledPixelShader() { releaseAll(m_shaders); }

void CompiledPixelShader::set() {
    if (m_engine->d3ddevice)
        m_engine->d3ddevice->SetPixelShader(entry(m_shaders, m_engine->currentDevice));
}

IDirect3DPixelShader9* CompiledPixelShader::getShader(int device) const {
    return entry(m_shaders, device);
}

const char* CompiledPixelShader::getSamplerName(int i) const {
    // An out-of-range index gives an empty name, like a register without a sampler.
    return i >= 0 && i < (int)m_samplerNames.size() ? m_samplerNames[i].c_str() : "";
}
