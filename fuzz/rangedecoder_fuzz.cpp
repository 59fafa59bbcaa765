// The range decoder on raw input, alone and with the move-to-front stage done during decoding.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/binfile/bwtdecoder.h"
#include "common/binfile/rangedecoder.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    ArrayStream src;
    src.assign((const char*)data, (int)size);
    // As much as an archive entry of this packed size may claim.
    int limit = (int)size * 400 + 64;
    ArrayStream plain, moved;
    RangeDecoder decoder;
    bool ended = decoder.decode(src, plain, limit);
    // Past the input every byte reads as 0xFF: the data ends or runs to the limit.
    bool pastInput = decoder.ranPastInput();
    fuzz::require(plain.getSize() <= limit && (ended || plain.getSize() == limit));
    MTFDecoder mtf;
    RangeDecoder second;
    fuzz::require(second.decode(src, moved, limit, &mtf) == ended);
    fuzz::require(second.ranPastInput() == pastInput);
    fuzz::require(moved.getSize() == plain.getSize());
    // Done at once or afterwards, the move-to-front stage gives the same bytes.
    ArrayStream after;
    MTFDecoder separate;
    separate.decode(plain, after);
    fuzz::require(after.getSize() == moved.getSize() &&
                  (moved.getSize() == 0 ||
                   memcmp(after.getData(), moved.getData(), (size_t)moved.getSize()) == 0));
    return 0;
}
