// Pixel conversion of D3DX: one reader and one writer driven by the layout table, DXT blocks
// through libsquish, one block at a time on the calling thread.
#include "d3dx/pixels.h"

#include <squish.h>
#include <string.h>

namespace trv {
namespace d3dx {

namespace {

enum { R, G, B, A, L };

// format, bytes, compressed, {shift R, G, B, A, L}, {bits R, G, B, A, L}
const PixelLayout LAYOUTS[] = {
    {D3DFMT_A8R8G8B8, 4, false, {16, 8, 0, 24, 0}, {8, 8, 8, 8, 0}},
    {D3DFMT_X8R8G8B8, 4, false, {16, 8, 0, 0, 0}, {8, 8, 8, 0, 0}},
    {D3DFMT_R8G8B8, 3, false, {16, 8, 0, 0, 0}, {8, 8, 8, 0, 0}},
    {D3DFMT_R5G6B5, 2, false, {11, 5, 0, 0, 0}, {5, 6, 5, 0, 0}},
    {D3DFMT_X1R5G5B5, 2, false, {10, 5, 0, 0, 0}, {5, 5, 5, 0, 0}},
    {D3DFMT_A1R5G5B5, 2, false, {10, 5, 0, 15, 0}, {5, 5, 5, 1, 0}},
    {D3DFMT_A4R4G4B4, 2, false, {8, 4, 0, 12, 0}, {4, 4, 4, 4, 0}},
    {D3DFMT_R3G3B2, 1, false, {5, 2, 0, 0, 0}, {3, 3, 2, 0, 0}},
    {D3DFMT_A8, 1, false, {0, 0, 0, 0, 0}, {0, 0, 0, 8, 0}},
    {D3DFMT_A8R3G3B2, 2, false, {5, 2, 0, 8, 0}, {3, 3, 2, 8, 0}},
    {D3DFMT_X4R4G4B4, 2, false, {8, 4, 0, 0, 0}, {4, 4, 4, 0, 0}},
    {D3DFMT_A2B10G10R10, 4, false, {0, 10, 20, 30, 0}, {10, 10, 10, 2, 0}},
    {D3DFMT_A8B8G8R8, 4, false, {0, 8, 16, 24, 0}, {8, 8, 8, 8, 0}},
    {D3DFMT_X8B8G8R8, 4, false, {0, 8, 16, 0, 0}, {8, 8, 8, 0, 0}},
    {D3DFMT_G16R16, 4, false, {0, 16, 0, 0, 0}, {16, 16, 0, 0, 0}},
    {D3DFMT_A2R10G10B10, 4, false, {20, 10, 0, 30, 0}, {10, 10, 10, 2, 0}},
    {D3DFMT_A16B16G16R16, 8, false, {0, 16, 32, 48, 0}, {16, 16, 16, 16, 0}},
    {D3DFMT_L8, 1, false, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 8}},
    {D3DFMT_A8L8, 2, false, {0, 0, 0, 8, 0}, {0, 0, 0, 8, 8}},
    {D3DFMT_A4L4, 1, false, {0, 0, 0, 4, 0}, {0, 0, 0, 4, 4}},
    {D3DFMT_L16, 2, false, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 16}},
    {D3DFMT_DXT1, 8, true, {}, {5, 6, 5, 1, 0}},
    {D3DFMT_DXT2, 16, true, {}, {5, 6, 5, 4, 0}},
    {D3DFMT_DXT3, 16, true, {}, {5, 6, 5, 4, 0}},
    {D3DFMT_DXT4, 16, true, {}, {5, 6, 5, 8, 0}},
    {D3DFMT_DXT5, 16, true, {}, {5, 6, 5, 8, 0}},
};

// 4x4 ordered thresholds (Bayer), in sixteenths.
const unsigned char BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

int squishFlags(D3DFORMAT f) {
    if (f == D3DFMT_DXT1) return squish::kDxt1;
    if (f == D3DFMT_DXT2 || f == D3DFMT_DXT3) return squish::kDxt3;
    return squish::kDxt5;
}

// Colour fitting of the blocks written: first libsquish's range fit (the end points of the
// colours' principal axis), some fifty times cheaper than its cluster fit; a block that it
// leaves further than REFIT_ERROR (an eighth of a channel's range) off in a channel of a pixel
// (colours far from one line: edges, several distinct colours) is fitted again by the cluster
// fit. Smooth and finely detailed blocks, most of a picture, keep the cheap fit.
const int REFIT_ERROR = 32;

// The largest channel difference between the block's pixels in `mask` and what the block
// decodes to; DXT1's transparent pixels (alpha below half) count in alpha only.
int blockError(const unsigned char* rgba, int mask, const void* block, int flags) {
    unsigned char back[64];
    squish::Decompress(back, block, flags);
    int worst = 0;
    for (int i = 0; i < 16; ++i) {
        if (!(mask & (1 << i))) continue;
        const unsigned char* a = rgba + 4 * i;
        const unsigned char* b = back + 4 * i;
        int channels = (flags & squish::kDxt1) && a[3] < 128 ? 0 : 3;
        for (int k = 0; k < channels; ++k) {
            int d = a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
            if (d > worst) worst = d;
        }
    }
    return worst;
}

// The blocks of a width x height picture of 8-bit channels into `blocks` (block rows
// `blockPitch` apart). Pixels are red, green, blue, alpha bytes, or blue, green, red, alpha with
// `bgra`; `opaque` counts every fourth byte as 255. Block by block: libsquish's whole-image calls
// start an OpenMP team each time, and its waiting threads cost more than the work on the small
// levels of a mip chain.
void compressBlocks(const unsigned char* pixels, size_t pitch, unsigned width, unsigned height, bool bgra,
                    bool opaque, int flags, unsigned char* blocks, size_t blockPitch) {
    unsigned blockBytes = (flags & squish::kDxt1) ? 8 : 16;
    for (unsigned by = 0; by < height; by += 4) {
        unsigned char* out = blocks + (size_t)(by / 4) * blockPitch;
        for (unsigned bx = 0; bx < width; bx += 4, out += blockBytes) {
            unsigned char block[64];
            int mask = 0;
            for (unsigned py = 0; py < 4; ++py)
                for (unsigned px = 0; px < 4; ++px) {
                    unsigned x = bx + px, y = by + py;
                    unsigned char* d = block + 4 * (4 * py + px);
                    if (x >= width || y >= height) {
                        memset(d, 0, 4);
                        continue;
                    }
                    const unsigned char* p = pixels + (size_t)y * pitch + (size_t)x * 4;
                    d[0] = p[bgra ? 2 : 0];
                    d[1] = p[1];
                    d[2] = p[bgra ? 0 : 2];
                    d[3] = opaque ? 255 : p[3];
                    mask |= 1 << (4 * py + px);
                }
            squish::CompressMasked(block, mask, out, flags | squish::kColourRangeFit);
            if (blockError(block, mask, out, flags) > REFIT_ERROR)
                squish::CompressMasked(block, mask, out, flags | squish::kColourClusterFit);
        }
    }
}

// The blocks (block rows `pitch` apart) as red, green, blue, alpha bytes, width x height.
void decompressBlocks(const unsigned char* blocks, size_t pitch, unsigned width, unsigned height, int flags,
                      unsigned char* rgba) {
    unsigned blockBytes = (flags & squish::kDxt1) ? 8 : 16;
    for (unsigned by = 0; by < height; by += 4) {
        const unsigned char* in = blocks + (size_t)(by / 4) * pitch;
        for (unsigned bx = 0; bx < width; bx += 4, in += blockBytes) {
            unsigned char block[64];
            squish::Decompress(block, in, flags);
            for (unsigned py = 0; py < 4 && by + py < height; ++py) {
                unsigned n = width - bx < 4 ? width - bx : 4;
                memcpy(rgba + ((size_t)(by + py) * width + bx) * 4, block + 16 * py, (size_t)n * 4);
            }
        }
    }
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Byte b as the reader gives it: b / 255 (the same division, looked up).
struct ByteToFloat {
    float v[256];
    ByteToFloat() {
        for (int i = 0; i < 256; ++i) v[i] = (float)i / 255.0f;
    }
};
const ByteToFloat BYTE_TO_FLOAT;

inline unsigned char toByte(float c) { return (unsigned char)(clamp01(c) * 255.0f + 0.5f); }

// The 32-bit formats with 8-bit red, green and blue: one byte a channel, no shifting.
bool isArgb32(const PixelLayout& l) { return l.format == D3DFMT_A8R8G8B8 || l.format == D3DFMT_X8R8G8B8; }

}  // namespace

const PixelLayout* pixelLayoutOfCode(uint32_t code) {
    for (const PixelLayout& l : LAYOUTS)
        if ((uint32_t)l.format == code) return &l;
    return nullptr;
}

const PixelLayout* pixelLayout(D3DFORMAT format) { return pixelLayoutOfCode((uint32_t)format); }

size_t layoutPitch(const PixelLayout& l, unsigned width) {
    return l.compressed ? (size_t)((width + 3) / 4) * l.bytes : (size_t)width * l.bytes;
}

unsigned layoutRows(const PixelLayout& l, unsigned height) { return l.compressed ? (height + 3) / 4 : height; }

bool layoutHasAlpha(const PixelLayout& l) { return l.bits[A] != 0; }

void decodePixels(const PixelLayout& l, const unsigned char* bytes, size_t pitch, unsigned width, unsigned height,
                  Image* out) {
    out->resize(width, height);
    if (l.compressed) {
        std::vector<unsigned char> rgba((size_t)width * height * 4);
        decompressBlocks(bytes, pitch, width, height, squishFlags(l.format), rgba.data());
        for (size_t i = 0; i < rgba.size(); ++i) out->px[i] = rgba[i] / 255.0f;
        return;
    }
    if (isArgb32(l)) {
        bool alpha = l.bits[A] != 0;
        for (unsigned y = 0; y < height; ++y) {
            const unsigned char* s = bytes + y * pitch;
            float* p = out->at(0, y);
            for (unsigned x = 0; x < width; ++x, s += 4, p += 4) {
                p[0] = BYTE_TO_FLOAT.v[s[2]];
                p[1] = BYTE_TO_FLOAT.v[s[1]];
                p[2] = BYTE_TO_FLOAT.v[s[0]];
                p[3] = alpha ? BYTE_TO_FLOAT.v[s[3]] : 1.0f;
            }
        }
        return;
    }
    bool anyColour = l.bits[R] || l.bits[G] || l.bits[B] || l.bits[L];
    for (unsigned y = 0; y < height; ++y) {
        const unsigned char* row = bytes + y * pitch;
        for (unsigned x = 0; x < width; ++x) {
            uint64_t v = 0;
            for (unsigned b = 0; b < l.bytes; ++b) v |= (uint64_t)row[x * l.bytes + b] << (8 * b);
            float c[5];
            for (int k = 0; k < 5; ++k) {
                if (!l.bits[k]) continue;
                uint64_t max = (1ull << l.bits[k]) - 1;
                c[k] = (float)((v >> l.shift[k]) & max) / (float)max;
            }
            float* p = out->at(x, y);
            float missing = anyColour ? 1.0f : 0.0f;
            if (l.bits[L]) {
                p[0] = p[1] = p[2] = c[L];
            } else {
                p[0] = l.bits[R] ? c[R] : missing;
                p[1] = l.bits[G] ? c[G] : missing;
                p[2] = l.bits[B] ? c[B] : missing;
            }
            p[3] = l.bits[A] ? c[A] : 1.0f;
        }
    }
}

void encodePixels(const PixelLayout& l, const Image& image, bool dither, unsigned char* bytes, size_t pitch) {
    unsigned width = image.width, height = image.height;
    if (l.compressed) {
        std::vector<unsigned char> rgba((size_t)width * height * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = (unsigned char)(clamp01(image.px[i]) * 255.0f + 0.5f);
        compressBlocks(rgba.data(), (size_t)width * 4, width, height, false, false, squishFlags(l.format),
                       bytes, pitch);
        return;
    }
    if (isArgb32(l)) {
        // Eight bits a channel: dithering never applies.
        bool alpha = l.bits[A] != 0;
        for (unsigned y = 0; y < height; ++y) {
            unsigned char* d = bytes + y * pitch;
            const float* p = image.at(0, y);
            for (unsigned x = 0; x < width; ++x, d += 4, p += 4) {
                d[0] = toByte(p[2]);
                d[1] = toByte(p[1]);
                d[2] = toByte(p[0]);
                d[3] = alpha ? toByte(p[3]) : 0;
            }
        }
        return;
    }
    for (unsigned y = 0; y < height; ++y) {
        unsigned char* row = bytes + y * pitch;
        for (unsigned x = 0; x < width; ++x) {
            const float* p = image.at(x, y);
            float c[5] = {p[0], p[1], p[2], p[3], 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]};
            uint64_t v = 0;
            for (int k = 0; k < 5; ++k) {
                if (!l.bits[k]) continue;
                uint64_t max = (1ull << l.bits[k]) - 1;
                float threshold = (dither && l.bits[k] < 8) ? (BAYER[y & 3][x & 3] + 0.5f) / 16.0f : 0.5f;
                uint64_t q = (uint64_t)(clamp01(c[k]) * (float)max + threshold);
                if (q > max) q = max;
                v |= q << l.shift[k];
            }
            for (unsigned b = 0; b < l.bytes; ++b) row[x * l.bytes + b] = (unsigned char)(v >> (8 * b));
        }
    }
}

bool decodeBlocksToArgb(const PixelLayout& l, const unsigned char* blocks, size_t pitch, const RECT& r,
                        const PixelLayout& to, unsigned char* out, size_t outPitch) {
    if (!l.compressed || !isArgb32(to)) return false;
    int flags = squishFlags(l.format);
    DWORD alphaMask = to.bits[A] ? 0xFFFFFFFFu : 0x00FFFFFFu;
    for (LONG by = r.top / 4; by * 4 < r.bottom; ++by) {
        const unsigned char* row = blocks + (size_t)by * pitch;
        for (LONG bx = r.left / 4; bx * 4 < r.right; ++bx) {
            unsigned char rgba[64];
            squish::Decompress(rgba, row + (size_t)bx * l.bytes, flags);
            for (int py = 0; py < 4; ++py) {
                LONG y = by * 4 + py;
                if (y < r.top || y >= r.bottom) continue;
                DWORD* d = (DWORD*)(out + (size_t)(y - r.top) * outPitch);
                for (int px = 0; px < 4; ++px) {
                    LONG x = bx * 4 + px;
                    if (x < r.left || x >= r.right) continue;
                    const unsigned char* c = rgba + 4 * (4 * py + px);
                    d[x - r.left] = ((DWORD)c[3] << 24 | (DWORD)c[0] << 16 | (DWORD)c[1] << 8 | c[2]) & alphaMask;
                }
            }
        }
    }
    return true;
}

bool encodeArgbToBlocks(const PixelLayout& from, const unsigned char* pixels, size_t pitch, unsigned width,
                        unsigned height, const PixelLayout& l, unsigned char* blocks, size_t blockPitch) {
    if (!l.compressed || !isArgb32(from)) return false;
    // A8R8G8B8 in memory is blue, green, red, alpha; X8R8G8B8's fourth byte counts as opaque.
    compressBlocks(pixels, pitch, width, height, true, from.bits[A] == 0, squishFlags(l.format), blocks,
                   blockPitch);
    return true;
}

}  // namespace d3dx
}  // namespace trv
