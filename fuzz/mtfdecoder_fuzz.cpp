// The move-to-front decoder on raw input: it is a one-to-one mapping, and the encoder undoes it.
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
    if (size > (1 << 20)) return 0;
    ArrayStream src, dst;
    src.assign((const char*)data, (int)size);
    MTFDecoder mtf;
    mtf.decode(src, dst);
    fuzz::require(dst.getSize() == (int)size);
    std::vector<unsigned char> again =
        MTFEncoder::encode((const unsigned char*)dst.getData(), (size_t)dst.getSize());
    fuzz::require(size == 0 || memcmp(again.data(), data, size) == 0);
    return 0;
}
