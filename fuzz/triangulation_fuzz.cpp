// Polygon triangulation on corner lists made from the bytes: it ends, yields n - 2 triangles
// (none below 3 corners) and every index names a corner.
//
// Each corner is one record; its first byte says how the rest makes it:
//   0: three raw floats (12 bytes; NaN, infinities and huge values come from here)
//   1: three signed bytes, a point of a coarse lattice (duplicates and collinear runs)
//   2: the previous corner again
//   3: one byte k: the line through the previous two corners continued by k / 16 of their step
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "obr/polygon.h"

namespace {

const int MAX_CORNERS = 1023;

std::vector<Vec3> cornersFrom(const uint8_t* data, size_t size) {
    std::vector<Vec3> corners;
    size_t at = 0;
    while (at < size && (int)corners.size() < MAX_CORNERS) {
        int op = data[at++] & 3;
        Vec3 last = corners.empty() ? Vec3(0, 0, 0) : corners.back();
        if (op == 0) {
            if (size - at < 12) break;
            float v[3];
            memcpy(v, data + at, sizeof v);
            at += 12;
            corners.push_back(Vec3(v[0], v[1], v[2]));
        } else if (op == 1) {
            if (size - at < 3) break;
            corners.push_back(Vec3((int8_t)data[at], (int8_t)data[at + 1], (int8_t)data[at + 2]));
            at += 3;
        } else if (op == 2) {
            corners.push_back(last);
        } else {
            if (size - at < 1) break;
            Vec3 before = corners.size() > 1 ? corners[corners.size() - 2] : Vec3(0, 0, 0);
            corners.push_back(last + (last - before) * (data[at++] / 16.0f));
        }
    }
    return corners;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Vec3> corners = cornersFrom(data, size);
    int n = (int)corners.size();
    Array<int> triangles = Polygon::triangulateCorners(corners.data(), n);
    fuzz::require(triangles.getSize() == (n >= 3 ? 3 * (n - 2) : 0));
    for (int i = 0; i < triangles.getSize(); ++i) fuzz::require(triangles[i] >= 0 && triangles[i] < n);
    return 0;
}
