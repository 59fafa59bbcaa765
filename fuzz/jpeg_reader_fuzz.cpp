// The JPEG reader on arbitrary bytes, in both row orders.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/picture_reader.h"

namespace {

// Whether a frame header anywhere in the bytes declares more than a megapixel: such pictures are
// refused or decoded like small ones, only slowly (the bounds are the unit tests'), and would
// take most of the run's time.
bool declaresLargePicture(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 9 <= size; ++i) {
        if (data[i] != 0xFF || data[i + 1] < 0xC0 || data[i + 1] > 0xCF) continue;
        if (data[i + 1] == 0xC4 || data[i + 1] == 0xC8 || data[i + 1] == 0xCC) continue;
        unsigned height = data[i + 5] << 8 | data[i + 6];
        unsigned width = data[i + 7] << 8 | data[i + 8];
        if ((uint64_t)width * height > (1u << 20)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24) || declaresLargePicture(data, size)) return 0;
    fuzz::readPicture(loadJPEG, "fuzz.jpg", data, size);
    return 0;
}
