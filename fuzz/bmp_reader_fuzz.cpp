// The BMP reader on arbitrary bytes, in both row orders.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/picture_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    fuzz::readPicture(loadBMP, "fuzz.bmp", data, size);
    return 0;
}
