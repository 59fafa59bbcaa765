// The second and third stages of the archive's decompressor: the move-to-front variant
// (MTFDecoder) and the inverse Burrows-Wheeler transform (BWTDecoder). Each reads one whole
// stream and writes another; a member is one block.
#pragma once

#include <stdint.h>
#include <string.h>

#include "common/binfile/arraystream.h"

// Move-to-front with a twist: a symbol decoded right after one from position 0 or 1 moves to
// position 1 instead of the front (unless it was at position 1 itself, then it swaps with the
// front), so a lone interruption of a run does not displace the run's symbol.
class MTFDecoder {
public:
    MTFDecoder();

    // dst gets one byte per byte of src, from a fresh table; its position is 0.
    void decode(const ArrayStream& src, ArrayStream& dst);

    // The symbol at position n (0 to 255) of the table, which then moves as described above.
    int decodeSymbol(int n) {
        ALWAYS_ASSERT(n >= 0 && n < 256);
        if (n < 0 || n > 255) return 0;
        // The symbol goes to position "to"; the ones from there to n - 1 move up by one.
        uint32_t to = n >= 2 ? m_flag : 0;
        uint64_t symbol;
        if (n < 8) {
            // Within the head, by masks: position i takes the symbol at i == to, its left
            // neighbour for to < i <= n, and keeps its own byte otherwise.
            symbol = (m_head >> (8 * n)) & 0xFF;
            uint64_t upToN = n == 7 ? ~(uint64_t)0 : (((uint64_t)1 << (8 * (n + 1))) - 1);
            uint64_t belowTo = ((uint64_t)1 << (8 * to)) - 1;
            uint64_t moved = upToN & ~(belowTo | ((uint64_t)0xFF << (8 * to)));
            m_head = (m_head & ~upToN) | (m_head & belowTo) | ((m_head << 8) & moved) |
                     (symbol << (8 * to));
        } else {
            symbol = m_table[n];
            memmove(m_table + 9, m_table + 8, (size_t)(n - 8));
            m_table[8] = (unsigned char)(m_head >> 56);
            uint64_t belowTo = ((uint64_t)1 << (8 * to)) - 1;
            m_head = (m_head & belowTo) | ((m_head << 8) & ~(belowTo | ((uint64_t)0xFF << (8 * to)))) |
                     (symbol << (8 * to));
        }
        m_flag = n <= 1 ? 1 : 0;
        return (int)symbol;
    }

    // The current position of byte b in the table.
    int positionOf(unsigned char b) const;

private:
    void reset();

    uint32_t m_flag;  // 1 when the previous position was 0 or 1
    // The table: positions 0 to 7 are the bytes of m_head (position 0 the lowest), positions 8
    // to 255 are m_table[8] to m_table[255].
    uint64_t m_head;
    unsigned char m_table[256];
};

// The inverse of the transform that appends an end-of-data sentinel (sorting before every byte
// value) to the data, sorts all rotations, takes the last column without the sentinel and
// records in eofPos the row the sentinel stood at (0 <= eofPos <= n).
// A block of whole pages for the working memory of long blocks, from the system's virtual
// memory (large pages where offered); kept until a larger one is needed.
class PageBlock {
public:
    PageBlock() : m_data(nullptr), m_size(0) {}
    ~PageBlock() { release(); }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    // Room for size bytes (the old contents are not kept); false when memory is out.
    bool reserve(size_t size);
    void release();
    void* data() { return m_data; }

private:
    void* m_data;
    size_t m_size;
};

class BWTDecoder {
public:
    BWTDecoder() : m_outOfMemory(false) {}

    // Returns false (an assertion report, dst empty) when the block is damaged: eofPos outside
    // 1 to the block's size (0 for an empty block), or bytes that are not one walk through the
    // whole block ending at eofPos. Nothing outside the block is read. src and dst may be the
    // same stream: the block is then decoded in place.
    bool decode(const ArrayStream& src, int eofPos, ArrayStream& dst);
    // Whether the last decode failed for want of memory (not for a damaged block).
    bool outOfMemory() const { return m_outOfMemory; }

    // Working memory of long blocks (bwtdecoder.cpp), kept between calls.
    struct Segment {
        uint32_t length;
        uint32_t next;        // the segment that follows
        uint32_t firstBlock;  // the segment's blocks follow one another through blockNext
    };
    struct Walker {
        uint32_t position;
        uint32_t segment;
        uint32_t block;
        uint32_t used;  // bytes in the current block
        uint32_t length;
    };
    struct Scratch {
        Array<Segment> segments;
        Array<Walker> walkers;
        Array<uint32_t> blockNext;
        PageBlock pool;
    };

private:
    // Blocks longer than this keep only links in their table (bwtdecoder.cpp).
    static const uint32_t WIDE_FROM = 1u << 24;
    static const uint32_t CHUNKS = 4096;

    bool invert(const unsigned char* in, uint32_t n, uint32_t eofPos, unsigned char* out);

    PageBlock m_link;  // one 32-bit word per position of the block
    Scratch m_scratch;
    bool m_outOfMemory;
};
