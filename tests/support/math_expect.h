// Expectations on vectors and matrices, element by element within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include "obr/3dmath.h"

inline void expectVecNear(const Vec3& expected, const Vec3& actual, float tolerance = 1e-5f) {
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

inline void expectMatrixNear(const Matrix& expected, const Matrix& actual,
                             float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected(r, c), actual(r, c), tolerance)
                << "element (" << r << ", " << c << ")";
}
