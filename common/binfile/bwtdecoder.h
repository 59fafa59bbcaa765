// The second and third stages of the archive's decompressor: the move-to-front variant
// (MTFDecoder) and the inverse Burrows-Wheeler transform (BWTDecoder). Each reads one whole
// stream and writes another; a member is one block.
#pragma once

#include <stdint.h>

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
    int decodeSymbol(int n);
    // The table: the byte at each position.
    const unsigned char* getTable() const { return m_table; }

private:
    void reset();

    int m_flag;  // 1 when the previous position was 0 or 1
    unsigned char m_table[256];
};

// The inverse of the transform that appends an end-of-data sentinel (sorting before every byte
// value) to the data, sorts all rotations, takes the last column without the sentinel and
// records in eofPos the row the sentinel stood at (0 <= eofPos <= n).
class BWTDecoder {
public:
    // Returns false (an assertion report, dst empty) when the block is damaged: eofPos outside
    // 1 to the block's size (0 for an empty block), or bytes that are not one walk through the
    // whole block ending at eofPos. Nothing outside the block is read.
    bool decode(const ArrayStream& src, int eofPos, ArrayStream& dst);

    // Working memory of long blocks (bwtdecoder.cpp), kept between calls.
    struct Piece {
        uint32_t length;
        uint32_t next;        // the piece that follows
        uint32_t firstBlock;  // the piece's blocks follow one another through blockNext
    };
    struct Walker {
        uint32_t position;
        uint32_t piece;
        uint32_t block;
        uint32_t used;  // bytes in the current block
        uint32_t length;
    };
    struct Scratch {
        Array<Piece> pieces;
        Array<Walker> walkers;
        Array<uint32_t> blockNext;
        Array<unsigned char> pool;
    };

private:
    // Per position: its link (the bits from 8 up) and its byte (the low 8 bits); the wide
    // form serves blocks of more than 2^24 bytes.
    Array<uint32_t> m_link;
    Array<uint64_t> m_wideLink;
    Scratch m_scratch;
};
