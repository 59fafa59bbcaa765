// The DirectDraw Surface reader of D3DX. Nothing in a file is trusted: every size, count and
// level is checked against the data before anything is allocated.
#include "d3dx/dds.h"

#include <stdio.h>
#include <string.h>

#include "d3dx/pixels.h"
#include "trv/d3dx.h"

namespace trv {
namespace d3dx {

namespace {

// Checks a DDS file's 128-byte header against its data and, on success, fills a DdsFile whose
// pixels point into the caller's buffer. ddsLevelSize and ddsLevelOffset give each level's bytes
// and position, with levels laid out in order within a face and faces one after another; readDds
// uses them to check the data is long enough. writeDdsHeader goes the other way, and the MASKS
// table links masks to formats in both directions. warn records the last message per thread for
// lastD3DXWarning and clearD3DXWarning.
const unsigned HEADER_BYTES = 4 + 124;
// Upper bound checked by readDds for width, height and volume depth.
const unsigned MAX_SIDE = 16384;

const unsigned DDSD_DEPTH = 0x800000;
const unsigned DDSD_MIPMAPCOUNT = 0x20000;
const unsigned DDPF_ALPHAPIXELS = 0x1;
const unsigned DDPF_ALPHA = 0x2;
const unsigned DDPF_FOURCC = 0x4;
const unsigned DDPF_RGB = 0x40;
const unsigned DDPF_LUMINANCE = 0x20000;
const unsigned DDSCAPS2_CUBEMAP = 0x200;
const unsigned DDSCAPS2_ALLFACES = 0xFC00;
const unsigned DDSCAPS2_VOLUME = 0x200000;

// Little-endian read; the cast on the top byte keeps the shift by 24 out of signed int.
unsigned u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

struct MaskFormat {
    D3DFORMAT format;
    unsigned bits, r, g, b, a;
    bool luminance;
};

// Mask descriptions of the formats a DDS file may hold.
const MaskFormat MASKS[] = {
    {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, false},
    {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, false},
    {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, false},
    {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, false},
    {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, false},
    {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, false},
    {D3DFMT_G16R16, 32, 0xFFFF, 0xFFFF0000, 0, 0, false},
    {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, false},
    {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, false},
    {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, false},
    {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, false},
    {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, false},
    {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, false},
    {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, false},
    {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, false},
    {D3DFMT_A8, 8, 0, 0, 0, 0xFF, false},
    {D3DFMT_L8, 8, 0xFF, 0, 0, 0, true},
    {D3DFMT_A8L8, 16, 0xFF, 0, 0, 0xFF00, true},
    {D3DFMT_A4L4, 8, 0xF, 0, 0, 0xF0, true},
    {D3DFMT_L16, 16, 0xFFFF, 0, 0, 0, true},
};

// Ignores the alpha mask unless an alpha flag is set, and ignores colour masks for alpha-only
// data. The luminance flag must agree unless the entry has no colour masks. Example: 32 bits with
// masks FF0000/FF00/FF/FF000000 but without DDPF_ALPHAPIXELS matches D3DFMT_X8R8G8B8, not
// A8R8G8B8.
D3DFORMAT maskFormat(unsigned flags, unsigned bits, unsigned r, unsigned g, unsigned b, unsigned a) {
    bool luminance = (flags & DDPF_LUMINANCE) != 0;
    if (!(flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA))) a = 0;
    if (flags & DDPF_ALPHA && !(flags & (DDPF_RGB | DDPF_LUMINANCE))) r = g = b = 0;
    // The first entry in table order that matches wins.
    for (const MaskFormat& m : MASKS) {
        if (m.bits == bits && m.r == r && m.g == g && m.b == b && m.a == a &&
            (m.luminance == luminance || (!m.r && !m.g && !m.b)))
            return m.format;
    }
    return D3DFMT_UNKNOWN;
}

void put32(unsigned char* p, unsigned v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

}  // namespace

void writeDdsHeader(const DdsFile& file, unsigned char out[128]) {
    memset(out, 0, 128);
    memcpy(out, "DDS ", 4);
    unsigned char* h = out + 4;
    const PixelLayout* l = pixelLayout(file.format);
    unsigned flags = 0x1007 | (file.levels > 1 ? DDSD_MIPMAPCOUNT : 0) | (file.volume ? DDSD_DEPTH : 0);
    flags |= l->compressed ? 0x80000 : 0x8;  // linear size or pitch
    put32(h, 124);
    put32(h + 4, flags);
    put32(h + 8, file.height);
    put32(h + 12, file.width);
    // For compressed formats, one depth slice of level 0 (the level size divided by depth);
    // otherwise the byte pitch of one row.
    put32(h + 16, l->compressed ? (unsigned)ddsLevelSize(file, 0) / file.depth : (unsigned)layoutPitch(*l, file.width));
    put32(h + 20, file.volume ? file.depth : 0);
    put32(h + 24, file.levels);
    put32(h + 72, 32);
    const MaskFormat* mask = nullptr;
    // Each format appears once in MASKS, so at most one entry matches.
    for (const MaskFormat& m : MASKS)
        if (m.format == file.format) mask = &m;
    if (mask) {
        // Luminance entries get DDPF_LUMINANCE, entries with colour masks get DDPF_RGB, and
        // alpha-only entries such as A8 get DDPF_ALPHA. Only the first two also get
        // DDPF_ALPHAPIXELS when they carry alpha.
        unsigned pf = mask->luminance ? DDPF_LUMINANCE : ((mask->r | mask->g | mask->b) ? DDPF_RGB : DDPF_ALPHA);
        if (mask->a && pf != DDPF_ALPHA) pf |= DDPF_ALPHAPIXELS;
        put32(h + 76, pf);
        put32(h + 84, mask->bits);
        put32(h + 88, mask->r);
        put32(h + 92, mask->g);
        put32(h + 96, mask->b);
        put32(h + 100, mask->a);
    } else {
        // Formats with no mask description are stored by their format code in the FourCC field.
        put32(h + 76, DDPF_FOURCC);
        put32(h + 80, (unsigned)file.format);
    }
    bool complex = file.levels > 1 || file.cube || file.volume;
    put32(h + 104, 0x1000 | (complex ? 0x8 : 0) | (file.levels > 1 ? 0x400000 : 0));
    put32(h + 108, file.cube ? DDSCAPS2_CUBEMAP | DDSCAPS2_ALLFACES : (file.volume ? DDSCAPS2_VOLUME : 0));
}

namespace {

// Per thread, so the warning read back is the one this thread raised last.
thread_local std::string g_lastWarning;

}  // namespace

void warn(const char* function, const std::string& why) {
    fprintf(stderr, "D3DX: %s: %s\n", function, why.c_str());
    g_lastWarning = std::string(function) + ": " + why;
}

size_t ddsLevelSize(const DdsFile& file, unsigned level) {
    const PixelLayout* l = pixelLayout(file.format);
    // Each side halves per level, never below 1. For example, 100x30 at level 5 gives 3x1, because
    // 30>>5 is 0.
    unsigned w = file.width >> level ? file.width >> level : 1;
    unsigned h = file.height >> level ? file.height >> level : 1;
    unsigned d = file.depth >> level ? file.depth >> level : 1;
    return layoutPitch(*l, w) * layoutRows(*l, h) * d;
}

size_t ddsLevelOffset(const DdsFile& file, unsigned face, unsigned level) {
    size_t faceBytes = 0, offset = 0;
    // offset sums the levels before `level` and faceBytes sums the whole chain. Passing the face
    // count with level 0 yields the total pixel bytes, as readDds does.
    for (unsigned i = 0; i < file.levels; ++i) {
        if (i < level) offset += ddsLevelSize(file, i);
        faceBytes += ddsLevelSize(file, i);
    }
    return face * faceBytes + offset;
}

bool readDds(const void* data, size_t size, DdsFile* file, std::string* why) {
    const unsigned char* p = (const unsigned char*)data;
    if (size < 4 || memcmp(p, "DDS ", 4) != 0) {
        *why = "not a DDS file (only DDS files are read)";
        return false;
    }
    // HEADER_BYTES counts the four magic bytes and the 124-byte header.
    if (size < HEADER_BYTES) {
        *why = "DDS header cut short";
        return false;
    }
    const unsigned char* h = p + 4;
    if (u32(h) != 124) {
        *why = "DDS header size is not 124";
        return false;
    }
    if (u32(h + 72) != 32) {
        *why = "DDS pixel format size is not 32";
        return false;
    }
    unsigned flags = u32(h + 4);
    DdsFile f;
    f.height = u32(h + 8);
    f.width = u32(h + 12);
    unsigned depth = u32(h + 20);
    unsigned mipCount = u32(h + 24);
    unsigned pfFlags = u32(h + 76), fourCC = u32(h + 80), bits = u32(h + 84);
    unsigned caps2 = u32(h + 108);
    if (f.width < 1 || f.width > MAX_SIDE || f.height < 1 || f.height > MAX_SIDE) {
        *why = "DDS width or height outside 1..16384";
        return false;
    }
    f.volume = (caps2 & DDSCAPS2_VOLUME) != 0;
    f.cube = (caps2 & DDSCAPS2_CUBEMAP) != 0;
    if (f.volume && f.cube) {
        *why = "DDS file is both a cube map and a volume";
        return false;
    }
    if (f.volume) {
        if (!(flags & DDSD_DEPTH) || depth < 1 || depth > MAX_SIDE) {
            *why = "DDS volume depth outside 1..16384";
            return false;
        }
        f.depth = depth;
    }
    if (f.cube) {
        if ((caps2 & DDSCAPS2_ALLFACES) != DDSCAPS2_ALLFACES) {
            *why = "DDS cube map without all six faces";
            return false;
        }
        if (f.width != f.height) {
            *why = "DDS cube map faces are not square";
            return false;
        }
    }
    unsigned full = 1;
    // Number of levels until every side reaches 1. For example, 256x64 gives 9, because the loop
    // continues while any side is above 1.
    for (unsigned a = f.width, b = f.height, c = f.depth; a > 1 || b > 1 || c > 1; a >>= 1, b >>= 1, c >>= 1) ++full;
    // The header's count is used only when its flag is set and the count is nonzero; otherwise
    // there is one level.
    f.levels = (flags & DDSD_MIPMAPCOUNT) && mipCount ? mipCount : 1;
    if (f.levels > full) {
        *why = "DDS level count beyond the full chain";
        return false;
    }
    if (pfFlags & DDPF_FOURCC) {
        // The extended DX10 header is refused before the FourCC lookup.
        if (fourCC == MAKEFOURCC('D', 'X', '1', '0')) {
            *why = "DDS DX10 header not supported";
            return false;
        }
        const PixelLayout* l = pixelLayoutOfCode(fourCC);
        if (!l) {
            *why = "DDS FourCC format not supported";
            return false;
        }
        f.format = l->format;
    } else if (pfFlags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA)) {
        f.format = maskFormat(pfFlags, bits, u32(h + 88), u32(h + 92), u32(h + 96), u32(h + 100));
        if (f.format == D3DFMT_UNKNOWN) {
            *why = "DDS pixel masks match no format";
            return false;
        }
    } else {
        *why = "DDS pixel format has neither FourCC nor masks";
        return false;
    }
    // The subtraction cannot wrap because size >= HEADER_BYTES was checked above. Trailing bytes
    // beyond the levels are accepted.
    size_t need = ddsLevelOffset(f, f.cube ? 6 : 1, 0);
    if (need > size - HEADER_BYTES) {
        *why = "DDS pixel data shorter than its levels";
        return false;
    }
    // Points into the caller's data without copying, so that data must outlive the DdsFile.
    f.pixels = p + HEADER_BYTES;
    *file = f;
    return true;
}

}  // namespace d3dx
}  // namespace trv

// The pointer stays valid until this thread calls warn or clearD3DXWarning again.
const char* trv::lastD3DXWarning() { return trv::d3dx::g_lastWarning.c_str(); }

void trv::clearD3DXWarning() { trv::d3dx::g_lastWarning.clear(); }
