// The inverse Burrows-Wheeler transform on raw input: the first four bytes are eofPos, the rest
// the block. A block it accepts must be the transform of what it gives back.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "common/binfile/bwtdecoder.h"
#include "fuzz/fuzz_support.h"
#include "tools/dpak/bwtencoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1 << 20)) return 0;
    int32_t eofPos;
    memcpy(&eofPos, data, 4);
    ArrayStream src, dst;
    src.assign((const char*)data + 4, (int)(size - 4));
    // Mostly in range, so that the walks get to run.
    if (eofPos >= 0 && src.getSize() > 0 && (eofPos & 0x40000000) == 0)
        eofPos = eofPos % (src.getSize() + 1);
    BWTDecoder bwt;
    if (!bwt.decode(src, eofPos, dst)) {
        fuzz::require(dst.getSize() == 0);
        return 0;
    }
    fuzz::require(dst.getSize() == src.getSize());
    uint32_t again = 0;
    std::vector<unsigned char> column =
        BWTEncoder::encode((const unsigned char*)dst.getData(), (size_t)dst.getSize(), again);
    fuzz::require(again == (uint32_t)eofPos);
    fuzz::require(column.empty() || memcmp(column.data(), src.getData(), column.size()) == 0);
    return 0;
}
