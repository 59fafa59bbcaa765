// Inside D3DX: pixels of the layer's formats as floating-point RGBA images, and back.
#pragma once

#include <d3d9.h>

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace trv {
namespace d3dx {

// An image of RGBA values in 0..1, top row first, four floats a pixel.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<float> px;
    void resize(unsigned w, unsigned h) {
        width = w;
        height = h;
        px.assign((size_t)w * h * 4, 0.0f);
    }
    float* at(unsigned x, unsigned y) { return &px[((size_t)y * width + x) * 4]; }
    const float* at(unsigned x, unsigned y) const { return &px[((size_t)y * width + x) * 4]; }
};

// How a format's pixels are laid out: bytes a pixel (or a 4x4 block), and for uncompressed
// formats where each channel lies in the little-endian pixel value (bits 0: absent).
struct PixelLayout {
    D3DFORMAT format;
    unsigned bytes;
    bool compressed;
    // Red, green, blue, alpha, luminance: shift and bit count.
    unsigned char shift[5];
    unsigned char bits[5];
};

// The layout of a format D3DX converts, or null; by its code for numbers read from files,
// which need not be a D3DFORMAT at all.
const PixelLayout* pixelLayout(D3DFORMAT format);
const PixelLayout* pixelLayoutOfCode(uint32_t code);

// Bytes of one row of `width` pixels (of blocks when compressed) and the number of rows.
size_t layoutPitch(const PixelLayout& l, unsigned width);
unsigned layoutRows(const PixelLayout& l, unsigned height);

// Reads width x height pixels (rows `pitch` bytes apart) into `out`.
void decodePixels(const PixelLayout& l, const unsigned char* bytes, size_t pitch, unsigned width, unsigned height,
                  Image* out);
// Writes the image in the layout (rows `pitch` bytes apart); `dither` adds a 4x4 ordered
// threshold to channels of fewer than 8 bits.
void encodePixels(const PixelLayout& l, const Image& image, bool dither, unsigned char* bytes, size_t pitch);

// Without the floating-point image, between DXT blocks and the 32-bit formats with 8-bit
// channels (A8R8G8B8, X8R8G8B8), with the same results as decodePixels and encodePixels:
// the pixels of rectangle `r` of the blocks (rows `pitch` bytes apart) into `out`, its top-left
// pixel first; and width x height pixels into blocks. False when the layouts are not such a pair.
bool decodeBlocksToArgb(const PixelLayout& l, const unsigned char* blocks, size_t pitch, const RECT& r,
                        const PixelLayout& to, unsigned char* out, size_t outPitch);
bool encodeArgbToBlocks(const PixelLayout& from, const unsigned char* pixels, size_t pitch, unsigned width,
                        unsigned height, const PixelLayout& l, unsigned char* blocks, size_t blockPitch);

// The layout's channel bits summed (compressed formats as their decoded precision), and
// whether it holds alpha.
bool layoutHasAlpha(const PixelLayout& l);

}  // namespace d3dx
}  // namespace trv
