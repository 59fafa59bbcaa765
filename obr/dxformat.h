// Surface formats: the table of the 72 Direct3D 9 formats the system knows, the candidate display
// formats, and DXFormat, the chooser every format decision goes through.
//
// A channel descriptor packs three fields: bits 0-7 the bits of one component, bits 8-15 the
// base-2 logarithm of the components the slot holds (0 for a plain channel, 1 or 2 for an
// element of a multi-element format), bits 16-31 the kind (0 unsigned, 1 signed, 2 floating
// point). 0 is an absent channel. The slots are alpha (the stencil of a depth format), red (the
// depth of a depth format, luminance, palette index), green and blue; slot e of a multi-element
// format describes element e.
#pragma once

#include <d3d9.h>

#include "common/binfile/array.h"

enum FormatFlag : unsigned {
    FMT_DISPLAY = 0x1,               // usable as display and back-buffer format
    FMT_DEPTH = 0x2,                 // depth and depth-stencil formats
    FMT_NOT_LOCKABLE = 0x4,          // cannot be locked
    FMT_MULTI_ELEMENT = 0x8,         // multi-element formats
    FMT_UNCOMMON = 0x10,             // ABGR order, 16 bits per channel, floating-point colour
    FMT_COMPRESSED = 0x20,           // block-compressed, FourCC, palettized and special
    FMT_INTERPOLATED_ALPHA = 0x40,   // DXT4, DXT5
    FMT_PALETTE = 0x80,              // A8P8, P8
    FMT_SPECIAL = 0x100,             // CxV8U8
    FMT_YUV = 0x200,                 // UYVY, YUY2, YV12
    FMT_PACKED = 0x400,              // R8G8_B8G8, G8R8_G8B8
    FMT_PREMULTIPLIED = 0x800,       // DXT2, DXT4
};

// Channel descriptor kinds (bits 16-31).
const unsigned CHANNEL_UNSIGNED = 0;
const unsigned CHANNEL_SIGNED = 1;
const unsigned CHANNEL_FLOAT = 2;

inline unsigned channelBits(unsigned descriptor) { return descriptor & 0xFF; }
inline unsigned channelLog(unsigned descriptor) { return (descriptor >> 8) & 0xFF; }
inline unsigned channelKind(unsigned descriptor) { return descriptor >> 16; }

struct FormatDesc {
    D3DFORMAT format;
    const char* name;  // the Direct3D name without "D3DFMT_"
    unsigned channels[4];
    int bitsPerPixel;
    unsigned flags;  // FMT_*
};

const int NUM_FORMAT_DESCS = 72;
// Ordered: every format list is built by walking it from row 0, and a tie in a choice goes to
// the earlier row.
extern const FormatDesc g_formatDescs[NUM_FORMAT_DESCS];

// The candidate display and back-buffer formats, in the order they are tried.
const int NUM_DISPLAY_FORMATS = 6;
extern const D3DFORMAT g_displayFormats[NUM_DISPLAY_FORMATS];

// The table row of a format; null for a format the table does not hold.
const FormatDesc* findFormatDesc(D3DFORMAT format);

typedef Array<const FormatDesc*> FormatList;

// Scores table rows against wanted channel sizes and flag preferences. A temporary of one
// choice: set it up, then choose from a list.
class DXFormat {
public:
    explicit DXFormat(unsigned requiredFlags);

    // (r, g, b) sets the alpha minimum to 0.
    void setMinimum(unsigned r, unsigned g, unsigned b);
    void setMinimum(unsigned a, unsigned r, unsigned g, unsigned b);
    void setDesired(unsigned a, unsigned r, unsigned g, unsigned b);
    // (r, g, b) sets the wanted alpha to 0.
    void setDesired(unsigned r, unsigned g, unsigned b);

    // Allows the flag and scores rows that have all its bits higher.
    void prefer(unsigned flag);
    // Allows the flag and scores rows that lack one of its bits higher.
    void avoid(unsigned flag);

    // -1 when the row cannot be used, else a score that is higher the better the row fits.
    // Only the first twelve preferences are scored.
    int score(const FormatDesc* desc) const;
    // The best-scoring row, the earliest on a tie; null when the list is empty or no row fits.
    const FormatDesc* choose(const FormatList& list) const;

    unsigned minimum[4];
    unsigned desired[4];
    unsigned maximum[4];
    unsigned requiredFlags;
    unsigned allowedFlags;

private:
    // A flag to prefer, or the complement of a flag to avoid (top bit set).
    Array<unsigned> m_preferredFlags;
};
