// The box on a floor under a spot light that the shadow pictures use, and the test of which floor
// points it shades.
#pragma once

#include <math.h>

#include <utility>

#include "obr/3dmath.h"

namespace shadowscene {

// Whether the segment from a to b passes through the box lo..hi.
inline bool segmentHitsBox(const Vec3& a, const Vec3& b, const Vec3& lo, const Vec3& hi) {
    float t0 = 0, t1 = 1;
    const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; ++k) {
        const float d = pb[k] - pa[k];
        if (fabsf(d) < 1e-9f) {
            if (pa[k] < l[k] || pa[k] > h[k]) return false;
            continue;
        }
        float u = (l[k] - pa[k]) / d, v = (h[k] - pa[k]) / d;
        if (u > v) std::swap(u, v);
        t0 = u > t0 ? u : t0;
        t1 = v < t1 ? v : t1;
        if (t0 > t1) return false;
    }
    return true;
}

const float FLOOR_HALF = 4.0f;
const Vec3 BOX_LO(-0.5f, 0.0f, -0.5f), BOX_HI(0.5f, 1.0f, 0.5f);
const Vec3 LIGHT_AT(-3.0f, 6.0f, -2.0f);
const Color SHADOW_COLOR(0.2f, 0.2f, 0.2f);
const Vec3 FLOOR_COLOR(0.8f, 0.6f, 0.4f);

}  // namespace shadowscene
