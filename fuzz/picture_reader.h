// The shared body of the picture readers' targets: the reader on the fuzzer's bytes in both row
// orders; what it accepts is a picture within the reader's bounds with opaque pixels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_binfile.h"
#include "obr/image.h"

namespace fuzz {

inline void readPicture(Image* (*reader)(Binfile*, const char*, bool), const char* name, const uint8_t* data,
                        size_t size) {
    MemoryBinfile file(data, size);
    for (bool bottomUp : {true, false}) {
        Image* image = reader(&file, name, bottomUp);
        if (!image) continue;
        require(image->getWidth() >= 1 && image->getHeight() >= 1);
        require(image->getSize() == image->getWidth() * image->getHeight() * 4);
        const unsigned* pixels = image->getPixels();
        for (int i = 0, n = image->getWidth() * image->getHeight(); i < n; ++i) require(pixels[i] >> 24 == 0xFF);
        image->release();
    }
}

}  // namespace fuzz
