// The JPEG reader on arbitrary bytes, in both row orders: what it accepts is a picture within
// the reader's bounds with opaque pixels.
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_binfile.h"
#include "obr/image.h"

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
    fuzz::MemoryBinfile file(data, size);
    for (bool bottomUp : {true, false}) {
        Image* image = loadJPEG(&file, "fuzz.jpg", bottomUp);
        if (!image) continue;
        fuzz::require(image->getWidth() >= 1 && image->getHeight() >= 1);
        fuzz::require(image->getSize() == image->getWidth() * image->getHeight() * 4);
        const unsigned* pixels = image->getPixels();
        for (int i = 0, n = image->getWidth() * image->getHeight(); i < n; ++i)
            fuzz::require(pixels[i] >> 24 == 0xFF);
        image->release();
    }
    return 0;
}
