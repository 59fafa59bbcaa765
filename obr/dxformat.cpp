/*
 * Holds the table of format rows and the six display candidates, finds a row by its D3DFORMAT, and
 * ranks rows for one caller's wants. A DXFormat is set up with required flags, channel minimums,
 * wanted sizes and prefer or avoid calls; choose then scores each row of a FormatList and keeps
 * the best. Scoring first rejects a row outright on its flags or on any channel outside the
 * minimum and maximum. It then builds one integer: the channel fit is most significant, then float
 * and sign agreement, then small size, then one bit per preference in call order.
 */
#include "obr/dxformat.h"

#include "common/binfile/report.h"

namespace {

// Channel descriptors of the table.
constexpr unsigned U(unsigned bits) { return bits; }
// S and F put the kind in bits 16 and up over a plain bit count; U leaves the kind at 0, so U(8)
// is just 8.
constexpr unsigned S(unsigned bits) { return (CHANNEL_SIGNED << 16) | bits; }
constexpr unsigned F(unsigned bits) { return (CHANNEL_FLOAT << 16) | bits; }
// Log 2 marks a slot holding four 8-bit components, as the multi-element rows use.
constexpr unsigned U4x8 = (2u << 8) | 8u;                     // four unsigned 8-bit components
// Log 1 with float kind: the slot holds two 16-bit floats.
constexpr unsigned F2x16 = (CHANNEL_FLOAT << 16) | (1u << 8) | 16u;  // two 16-bit floats
constexpr unsigned NO = 0;                                    // absent channel

// Builds a D3DFORMAT from four characters, for the rows that have no named D3DFMT constant.
constexpr D3DFORMAT fourCC(char a, char b, char c, char d) {
    return (D3DFORMAT)MAKEFOURCC(a, b, c, d);
}

// Everything allowed: floating point, four components, 32 bits.
constexpr unsigned NO_LIMIT = (CHANNEL_FLOAT << 16) | (2u << 8) | 32u;

// score() reads at most this many preference entries; each one doubles the score and adds one bit.
const int MAX_SCORED_PREFERENCES = 12;

}  // namespace

// bitsPerPixel feeds the score's size term 32 - bpp/4: DXT1 at 4 adds 31, a 32-bit row adds 24 and
// a 128-bit row adds 0, so among rows of equal channel fit the smaller one wins. The rows marked
// FMT_DISPLAY are exactly the six formats of g_displayFormats.
const FormatDesc g_formatDescs[NUM_FORMAT_DESCS] = {
    {D3DFMT_R8G8B8, "R8G8B8", {NO, U(8), U(8), U(8)}, 24, 0},
    {D3DFMT_A8R8G8B8, "A8R8G8B8", {U(8), U(8), U(8), U(8)}, 32, FMT_DISPLAY},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", {NO, U(8), U(8), U(8)}, 32, FMT_DISPLAY},
    {D3DFMT_R5G6B5, "R5G6B5", {NO, U(5), U(6), U(5)}, 16, FMT_DISPLAY},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", {NO, U(5), U(5), U(5)}, 16, FMT_DISPLAY},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", {U(1), U(5), U(5), U(5)}, 16, FMT_DISPLAY},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", {U(4), U(4), U(4), U(4)}, 16, 0},
    {D3DFMT_R3G3B2, "R3G3B2", {NO, U(3), U(3), U(2)}, 8, 0},
    {D3DFMT_A8, "A8", {U(8), NO, NO, NO}, 8, 0},
    {D3DFMT_A8R3G3B2, "A8R3G3B2", {U(8), U(3), U(3), U(2)}, 16, 0},
    {D3DFMT_X4R4G4B4, "X4R4G4B4", {NO, U(4), U(4), U(4)}, 16, 0},
    {D3DFMT_A2B10G10R10, "A2B10G10R10", {U(2), U(10), U(10), U(10)}, 32, FMT_UNCOMMON},
    {D3DFMT_A8B8G8R8, "A8B8G8R8", {U(8), U(8), U(8), U(8)}, 32, FMT_UNCOMMON},
    {D3DFMT_X8B8G8R8, "X8B8G8R8", {NO, U(8), U(8), U(8)}, 32, FMT_UNCOMMON},
    {D3DFMT_G16R16, "G16R16", {NO, U(16), U(16), NO}, 32, FMT_UNCOMMON},
    {D3DFMT_A2R10G10B10, "A2R10G10B10", {U(2), U(10), U(10), U(10)}, 32, FMT_DISPLAY},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", {U(16), U(16), U(16), U(16)}, 64, FMT_UNCOMMON},
    {D3DFMT_A8P8, "A8P8", {U(8), U(8), U(8), U(8)}, 16, FMT_COMPRESSED | FMT_PALETTE},
    {D3DFMT_P8, "P8", {NO, U(8), U(8), U(8)}, 8, FMT_COMPRESSED | FMT_PALETTE},
    {D3DFMT_L8, "L8", {NO, U(8), NO, NO}, 8, 0},
    {D3DFMT_A8L8, "A8L8", {U(8), U(8), NO, NO}, 16, 0},
    {D3DFMT_A4L4, "A4L4", {U(4), U(4), NO, NO}, 8, 0},
    {D3DFMT_V8U8, "V8U8", {NO, NO, S(8), S(8)}, 16, 0},
    {D3DFMT_L6V5U5, "L6V5U5", {NO, U(6), S(5), S(5)}, 16, 0},
    {D3DFMT_X8L8V8U8, "X8L8V8U8", {NO, U(8), S(8), S(8)}, 32, 0},
    {D3DFMT_Q8W8V8U8, "Q8W8V8U8", {S(8), S(8), S(8), S(8)}, 32, 0},
    {D3DFMT_V16U16, "V16U16", {NO, NO, S(16), S(16)}, 32, 0},
    {D3DFMT_A2W10V10U10, "A2W10V10U10", {U(2), S(10), S(10), S(10)}, 32, 0},
    {D3DFMT_UYVY, "UYVY", {NO, U(8), U(8), U(8)}, 16, FMT_COMPRESSED | FMT_YUV},
    {D3DFMT_R8G8_B8G8, "R8G8_B8G8", {NO, U(8), U(8), U(8)}, 16, FMT_COMPRESSED | FMT_PACKED},
    {D3DFMT_YUY2, "YUY2", {NO, U(8), U(8), U(8)}, 16, FMT_COMPRESSED | FMT_YUV},
    {D3DFMT_G8R8_G8B8, "G8R8_G8B8", {NO, U(8), U(8), U(8)}, 16, FMT_COMPRESSED | FMT_PACKED},
    {D3DFMT_YV12, "YV12", {NO, U(8), U(8), U(8)}, 12, FMT_COMPRESSED | FMT_YUV},
    {D3DFMT_DXT1, "DXT1", {U(1), U(5), U(6), U(5)}, 4, FMT_COMPRESSED},
    {D3DFMT_DXT2, "DXT2", {U(4), U(5), U(6), U(5)}, 8, FMT_COMPRESSED | FMT_PREMULTIPLIED},
    {D3DFMT_DXT3, "DXT3", {U(4), U(5), U(6), U(5)}, 8, FMT_COMPRESSED},
    {D3DFMT_DXT4, "DXT4", {U(8), U(5), U(6), U(5)}, 8,
     FMT_COMPRESSED | FMT_INTERPOLATED_ALPHA | FMT_PREMULTIPLIED},
    {D3DFMT_DXT5, "DXT5", {U(8), U(5), U(6), U(5)}, 8, FMT_COMPRESSED | FMT_INTERPOLATED_ALPHA},
    {D3DFMT_D16_LOCKABLE, "D16_LOCKABLE", {NO, U(16), NO, NO}, 16, FMT_DEPTH},
    {D3DFMT_D32, "D32", {NO, U(32), NO, NO}, 32, FMT_DEPTH | FMT_NOT_LOCKABLE},
    {D3DFMT_D15S1, "D15S1", {U(1), U(15), NO, NO}, 16, FMT_DEPTH | FMT_NOT_LOCKABLE},
    {D3DFMT_D24S8, "D24S8", {U(8), U(24), NO, NO}, 32, FMT_DEPTH | FMT_NOT_LOCKABLE},
    {D3DFMT_D24X8, "D24X8", {NO, U(24), NO, NO}, 32, FMT_DEPTH | FMT_NOT_LOCKABLE},
    {D3DFMT_D24X4S4, "D24X4S4", {U(4), U(24), NO, NO}, 32, FMT_DEPTH | FMT_NOT_LOCKABLE},
    {D3DFMT_D16, "D16", {NO, U(16), NO, NO}, 16, FMT_DEPTH | FMT_NOT_LOCKABLE},
    {D3DFMT_D32F_LOCKABLE, "D32F_LOCKABLE", {NO, F(32), NO, NO}, 32, FMT_DEPTH},
    {D3DFMT_D24FS8, "D24FS8", {U(8), F(24), NO, NO}, 32, FMT_DEPTH | FMT_NOT_LOCKABLE},
    {D3DFMT_L16, "L16", {NO, U(16), NO, NO}, 16, 0},
    {D3DFMT_Q16W16V16U16, "Q16W16V16U16", {S(16), S(16), S(16), S(16)}, 64, 0},
    {D3DFMT_MULTI2_ARGB8, "MULTI2_ARGB8", {U4x8, U4x8, NO, NO}, 64,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '0'), "MET_4_4_4_4_NV", {U4x8, U4x8, U4x8, U4x8}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '1'), "MET_4_4_4_2_NV", {U4x8, U4x8, U4x8, F2x16}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '2'), "MET_4_4_4_1_NV", {U4x8, U4x8, U4x8, F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '3'), "MET_4_4_2_2_NV", {U4x8, U4x8, F2x16, F2x16}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '4'), "MET_4_4_2_1_NV", {U4x8, U4x8, F2x16, F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '5'), "MET_4_4_1_1_NV", {U4x8, U4x8, F(32), F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '6'), "MET_4_2_2_2_NV", {U4x8, F2x16, F2x16, F2x16}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '7'), "MET_4_2_2_1_NV", {U4x8, F2x16, F2x16, F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '8'), "MET_4_2_1_1_NV", {U4x8, F2x16, F(32), F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', '9'), "MET_4_1_1_1_NV", {U4x8, F(32), F(32), F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', 'a'), "MET_2_2_2_2_NV", {F2x16, F2x16, F2x16, F2x16}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', 'b'), "MET_2_2_2_1_NV", {F2x16, F2x16, F2x16, F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', 'c'), "MET_2_2_1_1_NV", {F2x16, F2x16, F(32), F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', 'd'), "MET_2_1_1_1_NV", {F2x16, F(32), F(32), F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {fourCC('N', 'V', 'E', 'e'), "MET_1_1_1_1_NV", {F(32), F(32), F(32), F(32)}, 128,
     FMT_NOT_LOCKABLE | FMT_MULTI_ELEMENT},
    {D3DFMT_R16F, "R16F", {NO, F(16), NO, NO}, 16, FMT_UNCOMMON},
    {D3DFMT_G16R16F, "G16R16F", {NO, F(16), F(16), NO}, 32, FMT_UNCOMMON},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", {F(16), F(16), F(16), F(16)}, 64, FMT_UNCOMMON},
    {D3DFMT_R32F, "R32F", {NO, F(32), NO, NO}, 32, FMT_UNCOMMON},
    {D3DFMT_G32R32F, "G32R32F", {NO, F(32), F(32), NO}, 64, FMT_UNCOMMON},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", {F(32), F(32), F(32), F(32)}, 128, FMT_UNCOMMON},
    {D3DFMT_CxV8U8, "CxV8U8", {NO, S(8), S(8), S(8)}, 16, FMT_COMPRESSED | FMT_SPECIAL},
};

const D3DFORMAT g_displayFormats[NUM_DISPLAY_FORMATS] = {
    D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A2R10G10B10,
};

// Linear walk from row 0 that returns the first matching row; for a format outside the table it
// returns null, and score() then gives -1.
const FormatDesc* findFormatDesc(D3DFORMAT format) {
    for (const FormatDesc& desc : g_formatDescs)
        if (desc.format == format) return &desc;
    return nullptr;
}

// Starts with no limits: a minimum of 0 accepts an absent channel and every kind, and NO_LIMIT as
// the maximum accepts up to float, four components and 32 bits. Desired sizes of 0 give every row
// a channel fit of 0, so until setDesired runs only float and sign agreement, size and preferences
// rank rows. FMT_DISPLAY is allowed from the start, so display rows are not rejected.
DXFormat::DXFormat(unsigned required)
    : requiredFlags(required), allowedFlags(required | FMT_DISPLAY) {
    for (int i = 0; i < 4; ++i) {
        minimum[i] = 0;
        desired[i] = 0;
        maximum[i] = NO_LIMIT;
    }
}

void DXFormat::setMinimum(unsigned r, unsigned g, unsigned b) { setMinimum(0, r, g, b); }

// score() compares each field separately: a minimum of S(8) rejects unsigned channels as well as
// narrower ones, because kind, log and bits must each reach it.
void DXFormat::setMinimum(unsigned a, unsigned r, unsigned g, unsigned b) {
    minimum[0] = a;
    minimum[1] = r;
    minimum[2] = g;
    minimum[3] = b;
}

// Each desired channel caps what a row's channel can add: its bits are cut to the desired bits, so
// a 10-bit red earns no more than 8 when 8 is wanted.
void DXFormat::setDesired(unsigned a, unsigned r, unsigned g, unsigned b) {
    desired[0] = a;
    desired[1] = r;
    desired[2] = g;
    desired[3] = b;
}

void DXFormat::setDesired(unsigned r, unsigned g, unsigned b) { setDesired(0, r, g, b); }

// Stored at index getSize(), after the earlier preferences, so it scores as a less significant bit
// than they do. Allowing the flag keeps rows that carry it from failing the allowed-flags test.
void DXFormat::prefer(unsigned flag) {
    allowedFlags |= flag;
    m_preferredFlags.set(m_preferredFlags.getSize(), flag);
}

// The complement is stored; FMT_* flags use only low bits, so its top bit is set, which tells
// score() to test for the flag's absence.
void DXFormat::avoid(unsigned flag) {
    allowedFlags |= flag;
    m_preferredFlags.set(m_preferredFlags.getSize(), ~flag);
}

int DXFormat::score(const FormatDesc* desc) const {
    if (!desc) return -1;
    // Rejects a row that lacks any required flag; with FMT_DEPTH required, every colour row is
    // dropped.
    if ((desc->flags & requiredFlags) != requiredFlags) return -1;
    // Rejects a row with any flag that is not required, preferred, avoided or FMT_DISPLAY. With
    // only FMT_DEPTH required, D24S8 is dropped for its FMT_NOT_LOCKABLE unless that flag was
    // preferred or avoided.
    if ((desc->flags & ~allowedFlags) != 0) return -1;

    const unsigned* ch = desc->channels;
    // Kind, log and bits are each checked against the minimum and the maximum on their own, not as
    // one packed number.
    for (int i = 0; i < 4; ++i)
        if (channelKind(ch[i]) < channelKind(minimum[i]) ||
            channelKind(ch[i]) > channelKind(maximum[i]))
            return -1;
    for (int i = 0; i < 4; ++i)
        if (channelLog(ch[i]) < channelLog(minimum[i]) ||
            channelLog(ch[i]) > channelLog(maximum[i]))
            return -1;
    for (int i = 0; i < 4; ++i)
        if (channelBits(ch[i]) < channelBits(minimum[i]) ||
            channelBits(ch[i]) > channelBits(maximum[i]))
            return -1;

    // Wide enough for twelve preference bits on top of the largest channel score.
    unsigned long long s = 0;
    // Channel fit: for X8R8G8B8 against desired (0, 8, 8, 8), each colour slot adds 8 and alpha
    // adds 0, which gives 24; R5G6B5 gives 5 + 6 + 5 = 16.
    for (int i = 0; i < 4; ++i) {
        unsigned bits = channelBits(ch[i]) < channelBits(desired[i]) ? channelBits(ch[i])
                                                                     : channelBits(desired[i]);
        unsigned log = channelLog(ch[i]) < channelLog(desired[i]) ? channelLog(ch[i])
                                                                  : channelLog(desired[i]);
        s += bits << log;
    }
    // Counts the slots (0 to 4) whose float-ness, and then whose signed-ness, matches the desired
    // slot; an absent slot counts as unsigned.
    unsigned sameFloat = 0, sameSigned = 0;
    for (int i = 0; i < 4; ++i) {
        sameFloat += (channelKind(ch[i]) == CHANNEL_FLOAT) == (channelKind(desired[i]) == CHANNEL_FLOAT);
        sameSigned +=
            (channelKind(ch[i]) == CHANNEL_SIGNED) == (channelKind(desired[i]) == CHANNEL_SIGNED);
    }
    // Multiplying by 8 leaves room for a count of at most 4, so any difference in channel fit
    // outweighs the counts.
    s = s * 8 + sameFloat;
    s = s * 8 + sameSigned;
    // Traced: X8R8G8B8 above gives 24*8+4 = 196, then 196*8+4 = 1572, then 1572*32+32-8 = 50328;
    // R5G6B5 gives 33948. A8R8G8B8 also scores 50328 when the desired alpha is 0, and choose keeps
    // whichever of the two comes first in the list.
    s = s * 32 + 32 - (unsigned)desc->bitsPerPixel / 4;

    CHECK(m_preferredFlags.getSize() <= MAX_SCORED_PREFERENCES &&
          "duplicated preference flags?");
    int count = m_preferredFlags.getSize();
    // Entries past the twelfth are not scored.
    if (count > MAX_SCORED_PREFERENCES) count = MAX_SCORED_PREFERENCES;
    for (int i = 0; i < count; ++i) {
        unsigned entry = m_preferredFlags[i];
        bool met;
        // A set top bit marks an avoid entry; ~entry is the avoided flag.
        if (entry & 0x80000000u)
            met = (desc->flags & ~entry) != ~entry;  // lacks at least one bit of the flag
        else
            met = (desc->flags & entry) == entry;
        // Each entry doubles the score and adds its bit, so the first preference outweighs all
        // later ones together.
        s = s * 2 + (met ? 1 : 0);
    }
    // Clamped to the largest int: with many preferences and wide channels the value can pass 31
    // bits, and the clamped rows then tie.
    return s > 0x7FFFFFFFull ? 0x7FFFFFFF : (int)s;
}

// The strict > keeps the earliest row on a tie. Because best starts at -1, a row scoring -1 is
// never taken, so null comes back when no row fits.
const FormatDesc* DXFormat::choose(const FormatList& list) const {
    int best = -1;
    const FormatDesc* result = nullptr;
    for (int i = 0; i < list.getSize(); ++i) {
        int s = score(list[i]);
        if (s > best) {
            best = s;
            result = list[i];
        }
    }
    return result;
}
