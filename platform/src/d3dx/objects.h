// Inside the layer: the D3DX objects made by the effect compiler.
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

namespace trv {
namespace d3dx {

// A buffer holding a copy of `bytes` bytes (null when out of memory).
ID3DXBuffer* createBuffer(const void* data, size_t bytes);
// A buffer holding a text with its terminating NUL.
ID3DXBuffer* createTextBuffer(const std::string& text);
// The constant table of a shader from the table's bytes (the "CTAB" payload); null when the
// table is malformed.
ID3DXConstantTable* createConstantTable(const std::vector<unsigned char>& table);

}  // namespace d3dx
}  // namespace trv
