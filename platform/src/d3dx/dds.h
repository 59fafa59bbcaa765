// Inside D3DX: the DirectDraw Surface file header, checked against the data before use.
#pragma once

#include <d3d9.h>

#include <stddef.h>
#include <string>

namespace trv {
namespace d3dx {

struct DdsFile {
    unsigned width = 0, height = 0, depth = 1, levels = 1;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    bool cube = false, volume = false;
    const unsigned char* pixels = nullptr;  // level 0 of face 0; levels follow, then the next face
};

// The file's description and where its pixels are; false with the reason in `why` when the
// data is no DDS file, is damaged, or holds more or less than its header says it has.
bool readDds(const void* data, size_t size, DdsFile* file, std::string* why);

// Offset of a level (of face `face`) from `pixels`, and its byte count.
size_t ddsLevelSize(const DdsFile& file, unsigned level);
size_t ddsLevelOffset(const DdsFile& file, unsigned face, unsigned level);

// The 128 bytes that start a DDS file of that description (masks where the format has them,
// otherwise its FourCC or format code).
void writeDdsHeader(const DdsFile& file, unsigned char out[128]);

// Writes the warning "D3DX: <function>: <why>" to stderr; trv::lastD3DXWarning gives it back.
void warn(const char* function, const std::string& why);

}  // namespace d3dx
}  // namespace trv
