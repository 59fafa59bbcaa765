// Checks of what ODE holds for a body or a geometry: the values a world step and the colliders
// take, read back through ODE's own accessors.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <ode/ode.h>

#include <vector>

// What ODE steps: the mass and the principal inertias normal numbers above 0 (ODE divides by
// them), every value of the mass record with a finite square, and a finite pose.
inline void expectSteppableBody(dBodyID body) {
    dMass m;
    dBodyGetMass(body, &m);
    EXPECT_TRUE(isnormal(m.mass) && m.mass > 0 && isfinite(m.mass * m.mass)) << m.mass;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(isnormal(m.I[5 * i]) && m.I[5 * i] > 0) << m.I[5 * i];
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(isfinite(m.I[4 * i + k] * m.I[4 * i + k]));
        EXPECT_TRUE(isfinite(dBodyGetPosition(body)[i])) << dBodyGetPosition(body)[i];
    }
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(isfinite(dBodyGetRotation(body)[i]));
}

// A geometry's sizes finite and not negative, its pose finite.
inline void expectFiniteGeometry(dGeomID g) {
    std::vector<dReal> sizes;
    dVector3 v;
    dReal a, b;
    switch (dGeomGetClass(g)) {
    case dSphereClass: sizes = {dGeomSphereGetRadius(g)}; break;
    case dBoxClass:
        dGeomBoxGetLengths(g, v);
        sizes = {v[0], v[1], v[2]};
        break;
    case dCapsuleClass:
        dGeomCapsuleGetParams(g, &a, &b);
        sizes = {a, b};
        break;
    }
    for (dReal x : sizes) EXPECT_TRUE(isfinite(x) && x >= 0) << x;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isfinite(dGeomGetPosition(g)[i]));
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(isfinite(dGeomGetRotation(g)[i]));
}
