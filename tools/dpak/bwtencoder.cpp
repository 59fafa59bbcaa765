#include "tools/dpak/bwtencoder.h"

#include <divsufsort.h>
#include <string.h>

#include "common/binfile/bwtdecoder.h"

std::vector<unsigned char> BWTEncoder::encode(const unsigned char* data, size_t size,
                                              uint32_t& eofPos) {
    std::vector<unsigned char> out(size);
    eofPos = 0;
    if (size == 0) return out;
    // Rotations of data + sentinel sort like the suffixes of data + sentinel: first the one
    // that is the sentinel alone (its last column holds the last byte), then the suffixes of
    // data in suffix-array order, each preceded in the last column by the byte before it (the
    // sentinel for the suffix at 0).
    std::vector<saidx_t> suffixes(size);
    divsufsort(data, suffixes.data(), (saidx_t)size);
    out[0] = data[size - 1];
    size_t o = 1;
    for (size_t r = 0; r < size; ++r) {
        saidx_t p = suffixes[r];
        if (p == 0)
            eofPos = (uint32_t)(r + 1);
        else
            out[o++] = data[p - 1];
    }
    return out;
}

std::vector<unsigned char> MTFEncoder::encode(const unsigned char* data, size_t size) {
    std::vector<unsigned char> out(size);
    MTFDecoder table;
    for (size_t i = 0; i < size; ++i) {
        int n = table.positionOf(data[i]);
        out[i] = (unsigned char)n;
        table.decodeSymbol(n);
    }
    return out;
}
