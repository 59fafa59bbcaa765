// ID3DXBuffer, ID3DXConstantTable and D3DXGetShaderSamplers.
#include "d3dx/objects.h"

#include <string.h>

#include <new>
#include <string_view>
#include <unordered_map>

#include "d3d9/objects.h"
#include "d3dx/bytecode.h"

namespace trv {
namespace d3dx {

namespace {

class Buffer : public d3d::ComObject<ID3DXBuffer> {
public:
    explicit Buffer(std::vector<unsigned char>&& bytes) : m_bytes(std::move(bytes)) {}
    LPVOID WINAPI GetBufferPointer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    DWORD WINAPI GetBufferSize() override { return (DWORD)m_bytes.size(); }

protected:
    bool isA(REFIID riid) override { return riid == IID_ID3DXBuffer; }

private:
    std::vector<unsigned char> m_bytes;
};

class ConstantTable : public d3d::ComObject<ID3DXConstantTable> {
public:
    ConstantTable(const std::vector<unsigned char>& bytes, ConstantTableData&& data)
        : m_bytes(bytes), m_data(std::move(data)) {
        m_vertex = (m_data.version & 0xFFFF0000u) == 0xFFFE0000u;
        // The first record of each name, as a walk in table order finds it.
        for (const ConstantRecord& c : m_data.constants) m_byName.emplace(c.name, &c);
    }
    LPVOID WINAPI GetBufferPointer() override { return m_bytes.data(); }
    DWORD WINAPI GetBufferSize() override { return (DWORD)m_bytes.size(); }

    HRESULT WINAPI SetDefaults(IDirect3DDevice9* device) override {
        if (!device) return D3DERR_INVALIDCALL;
        HRESULT result = D3D_OK;
        for (const ConstantRecord& c : m_data.constants) {
            if (c.defaults.empty() || c.registerSet != D3DXRS_FLOAT4) continue;
            HRESULT hr = setRegisters(device, c.registerIndex, c.defaults.data(), c.registerCount);
            if (FAILED(hr)) result = hr;
        }
        return result;
    }

    HRESULT WINAPI SetValue(IDirect3DDevice9* device, D3DXHANDLE constant, LPCVOID data, UINT bytes) override {
        if (!device || !constant || !data) return D3DERR_INVALIDCALL;
        const ConstantRecord* c = find(constant);
        if (!c || c->registerSet != D3DXRS_FLOAT4 || !c->registerCount) return D3DERR_INVALIDCALL;
        m_scratch.assign((size_t)c->registerCount * 4, 0.0f);
        unsigned touched = placeValues(c->type, (const unsigned char*)data, bytes, m_scratch.data(), c->registerCount);
        if (!touched) return D3D_OK;
        return setRegisters(device, c->registerIndex, m_scratch.data(), touched);
    }

protected:
    bool isA(REFIID riid) override { return riid == IID_ID3DXConstantTable; }

private:
    const ConstantRecord* find(const char* name) const {
        auto it = m_byName.find(std::string_view(name));
        return it != m_byName.end() ? it->second : nullptr;
    }
    HRESULT setRegisters(IDirect3DDevice9* device, UINT start, const float* values, UINT count) {
        return m_vertex ? device->SetVertexShaderConstantF(start, values, count)
                        : device->SetPixelShaderConstantF(start, values, count);
    }

    std::vector<unsigned char> m_bytes;
    ConstantTableData m_data;
    bool m_vertex = false;
    std::vector<float> m_scratch;
    // Views of the records' names (the records do not move after construction).
    std::unordered_map<std::string_view, const ConstantRecord*> m_byName;
};

}  // namespace

ID3DXBuffer* createBuffer(const void* data, size_t bytes) {
    std::vector<unsigned char> copy;
    try {
        copy.assign((const unsigned char*)data, (const unsigned char*)data + bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return new (std::nothrow) Buffer(std::move(copy));
}

ID3DXBuffer* createTextBuffer(const std::string& text) { return createBuffer(text.c_str(), text.size() + 1); }

ID3DXConstantTable* createConstantTable(const std::vector<unsigned char>& table) {
    ConstantTableData data;
    if (!readConstantTable(table.data(), table.size(), &data)) return nullptr;
    return new (std::nothrow) ConstantTable(table, std::move(data));
}

}  // namespace d3dx
}  // namespace trv

using namespace trv::d3dx;

HRESULT WINAPI D3DXGetShaderSamplers(const DWORD* function, LPCSTR* samplers, UINT* count) {
    if (!function || !count) return D3DERR_INVALIDCALL;
    size_t n = tokenCount(function);
    TokenWalk walk;
    if (!n || !walkTokens(function, n, &walk)) return D3DERR_INVALIDCALL;
    const UINT LIMIT = 16;
    LPCSTR names[LIMIT] = {};
    UINT highest = 0;
    for (const CommentBlock& b : walk.comments) {
        if (b.fourcc != FOURCC_CTAB) continue;
        ConstantTableData table;
        if (!readConstantTable(b.data, b.bytes, &table)) return D3DXERR_INVALIDDATA;
        for (const ConstantRecord& c : table.constants) {
            if (c.registerSet != D3DXRS_SAMPLER) continue;
            UINT registers = c.registerCount ? c.registerCount : 1;
            for (UINT r = 0; r < registers; ++r) {
                UINT index = c.registerIndex + r;
                if (index >= LIMIT) continue;
                names[index] = c.namePointer;
                if (index + 1 > highest) highest = index + 1;
            }
        }
        break;
    }
    // Only the entries up to the highest register are written.
    if (samplers)
        for (UINT i = 0; i < highest; ++i) samplers[i] = names[i];
    *count = highest;
    return D3D_OK;
}
