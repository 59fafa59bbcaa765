// The BMP reader on arbitrary bytes, in both row orders: what it accepts is a picture within
// the reader's bounds with opaque pixels.
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_binfile.h"
#include "obr/image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    fuzz::MemoryBinfile file(data, size);
    for (bool bottomUp : {true, false}) {
        Image* image = loadBMP(&file, "fuzz.bmp", bottomUp);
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
