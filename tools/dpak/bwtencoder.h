// The forward stages that BWTDecoder and MTFDecoder undo.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

class BWTEncoder {
public:
    // The last column of the sorted rotations of data followed by an end-of-data sentinel
    // (sorting before every byte value), without the sentinel; eofPos receives the row the
    // sentinel stood at. Built on a suffix array.
    static std::vector<unsigned char> encode(const unsigned char* data, size_t size,
                                             uint32_t& eofPos);
};

class MTFEncoder {
public:
    // Each byte's position in the table, which then changes exactly as MTFDecoder changes it.
    static std::vector<unsigned char> encode(const unsigned char* data, size_t size);
};
