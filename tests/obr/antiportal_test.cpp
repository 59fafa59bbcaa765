#include "obr/antiportal.h"

#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <vector>

#include "obr/drawable.h"
#include "obr/lwobject.h"
#include "obr/polymesh.h"
#include "obr/support/wall_object.h"
#include "obr/surface.h"
#include "support/report_capture.h"

namespace {

// A layer mesh made of the given points and polygons (point indices per polygon), prepared.
std::unique_ptr<PolyMesh> layerMesh(const std::vector<Vec3>& points,
                                    const std::vector<std::vector<int>>& polygons) {
    Vec3* p = points.empty() ? nullptr : new Vec3[points.size()];
    for (size_t i = 0; i < points.size(); ++i) p[i] = points[i];
    Polygon* polys = polygons.empty() ? nullptr : new Polygon[polygons.size()];
    for (size_t i = 0; i < polygons.size(); ++i) {
        polys[i].count = (int)polygons[i].size();
        polys[i].indices = new int[polygons[i].size()];
        for (size_t k = 0; k < polygons[i].size(); ++k) polys[i].indices[k] = polygons[i][k];
        polys[i].surface = 0;
        polys[i].sourceIndex = (int)i;
        polys[i].mesh = nullptr;
    }
    std::unique_ptr<PolyMesh> mesh(new PolyMesh(nullptr, wallObject(), (int)polygons.size(),
                                                (int)points.size(), polys, p, {}));
    mesh->prepare(true);
    return mesh;
}

// A point with coordinate `at` on axis a and (u, v) on the two axes that follow it.
Vec3 onAxis(int a, float at, float u, float v) {
    float c[3];
    c[a] = at;
    c[(a + 1) % 3] = u;
    c[(a + 2) % 3] = v;
    return Vec3(c[0], c[1], c[2]);
}

// The square |u|, |v| <= 1 at `at` on axis a as one polygon. Its normal points along -a
// (facing = -1) or +a (facing = +1).
std::unique_ptr<PolyMesh> square(int a, float at, int facing) {
    std::vector<Vec3> pts = {onAxis(a, at, -1, -1), onAxis(a, at, -1, 1), onAxis(a, at, 1, 1),
                             onAxis(a, at, 1, -1)};
    if (facing > 0) return layerMesh(pts, {{3, 2, 1, 0}});
    return layerMesh(pts, {{0, 1, 2, 3}});
}

// Object to clip for an eye at the origin looking along d * axis a: clip x = d * u, y = v,
// z = w = d * a (a proper rotation, no perspective divide needed by the tests).
Matrix lookAlong(int a, int d) {
    Matrix m(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    m(a, 2) = (float)d;
    m(a, 3) = (float)d;
    m((a + 1) % 3, 0) = (float)d;
    m((a + 2) % 3, 1) = 1;
    return m;
}

// The box lo..hi in object space taken to clip space.
struct ClipBox {
    Vec4 c[8];
};
ClipBox clipBox(const Vec3& lo, const Vec3& hi, const Matrix& M) {
    ClipBox b;
    for (int i = 0; i < 8; ++i)
        b.c[i] = Vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z)
                     .transformHomogeneous(M);
    return b;
}
ClipBox axisBox(int a, float a0, float a1, float u0, float u1, float v0, float v1, const Matrix& M) {
    Vec3 p = onAxis(a, a0, u0, v0), q = onAxis(a, a1, u1, v1);
    return clipBox(Vec3(fminf(p.x, q.x), fminf(p.y, q.y), fminf(p.z, q.z)),
                   Vec3(fmaxf(p.x, q.x), fmaxf(p.y, q.y), fmaxf(p.z, q.z)), M);
}

struct Portal {
    explicit Portal(std::unique_ptr<PolyMesh> m) : mesh(std::move(m)), portal(nullptr, 0) {
        if (mesh) portal.addMesh(mesh.get(), 0);
    }
    std::unique_ptr<PolyMesh> mesh;
    AntiPortal portal;
};

}  // namespace

TEST(AntiPortal, NewPortalHidesNothing) {
    AntiPortal p(nullptr, 3);
    EXPECT_EQ(NODE_OBJECT, p.getType());
    EXPECT_EQ(3, p.getIndex());
    EXPECT_EQ(0.0f, p.getEye().x + p.getEye().y + p.getEye().z);
    EXPECT_FALSE(p.occludesPoint(Vec4(0, 0, 5, 5)));
}

// Square portals flat in x, y and z in both windings, seen from either side: a portal is used
// only when the eye sees its polygon's front face, and then hides a box behind its middle but not
// one in front of it or one behind it beside the pyramid. The y rows check the opposite sign rule
// of a box flat in y.
TEST(AntiPortal, FlatInEachAxisAndWinding) {
    struct Row {
        int axis;
        float at;    // the square's plane
        int facing;  // the polygon's normal along the axis
        int look;    // the eye looks along look * axis
        bool used;
    };
    const Row rows[] = {
        {0, 5, -1, 1, true},  {0, -5, 1, -1, true},  {0, 5, 1, 1, false},  {0, -5, -1, -1, false},
        {1, 5, -1, 1, true},  {1, -5, 1, -1, true},  {1, 5, 1, 1, false},  {1, -5, -1, -1, false},
        {2, 5, -1, 1, true},  {2, -5, 1, -1, true},  {2, 5, 1, 1, false},  {2, -5, -1, -1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "axis " << r.axis << " at " << r.at << " facing "
                                        << r.facing << " look " << r.look);
        Portal p(square(r.axis, r.at, r.facing));
        const Matrix M = lookAlong(r.axis, r.look);
        ASSERT_EQ(r.used, p.portal.update(M, 0.0));
        if (!r.used) continue;
        const float d = (float)r.look;
        // In clip space every used row is the same square at w = 5 facing the eye.
        EXPECT_NEAR(-1.0f, p.portal.getPortalNormal().z, 1e-6f);
        EXPECT_NEAR(5.0f, p.portal.getPortalPoint().z, 1e-6f);
        // Each side plane through the eye and an edge at distance 1 from the axis, tilted in.
        const float len = sqrtf(104.0f);
        for (int i = 0; i < 4; ++i) {
            const Vec3 S = p.portal.getSidePlane(i);
            EXPECT_NEAR(10.0f / len, fabsf(S.x) + fabsf(S.y), 1e-6f);
            EXPECT_NEAR(2.0f / len, S.z, 1e-6f);
        }
        EXPECT_TRUE(p.portal.occludesBox(axisBox(r.axis, 7 * d, 9 * d, -0.5f, 0.5f, -0.5f, 0.5f, M).c));
        EXPECT_FALSE(p.portal.occludesBox(axisBox(r.axis, 2 * d, 3 * d, -0.2f, 0.2f, -0.2f, 0.2f, M).c));
        EXPECT_FALSE(p.portal.occludesBox(axisBox(r.axis, 7 * d, 9 * d, 2.0f, 3.0f, -0.5f, 0.5f, M).c));
        EXPECT_FALSE(p.portal.occludesBox(axisBox(r.axis, 7 * d, 9 * d, -0.5f, 0.5f, -3.0f, -2.0f, M).c));
    }
}

// The edge cases of the pyramid test, on the square at z = 5 seen along +z.
TEST(AntiPortal, PyramidEdgeCases) {
    const Matrix M = lookAlong(2, 1);
    {
        Portal p(square(2, 5, -1));
        ASSERT_TRUE(p.portal.update(M, 0.0));
        ClipBox behind = clipBox(Vec3(-1, -1, 7), Vec3(1, 1, 9), M);
        EXPECT_TRUE(p.portal.occludesBox(behind.c));
        // Seven corners hidden, one outside a side plane: drawn.
        ClipBox seven = behind;
        seven.c[7].x = 3.0f;
        EXPECT_FALSE(p.portal.occludesBox(seven.c));
        for (int i = 0; i < 7; ++i) EXPECT_TRUE(p.portal.occludesPoint(seven.c[i]));
        // Between the eye and the portal, inside the side planes: drawn.
        EXPECT_FALSE(p.portal.occludesBox(clipBox(Vec3(-0.3f, -0.3f, 3), Vec3(0.3f, 0.3f, 4), M).c));
        // Straddling the portal's plane: drawn.
        EXPECT_FALSE(p.portal.occludesBox(clipBox(Vec3(-0.3f, -0.3f, 4), Vec3(0.3f, 0.3f, 6), M).c));
    }
    {
        // A square from x = 0 to 2: its left side plane is x = 0 exactly.
        Portal p(layerMesh({{0, -1, 5}, {0, 1, 5}, {2, 1, 5}, {2, -1, 5}}, {{0, 1, 2, 3}}));
        ASSERT_TRUE(p.portal.update(M, 0.0));
        EXPECT_EQ(0.0f, Vec3(0, 0.5f, 8).dot(p.portal.getSidePlane(3)));
        EXPECT_FALSE(p.portal.occludesPoint(Vec4(0, 0.5f, 8, 8)));
        EXPECT_TRUE(p.portal.occludesPoint(Vec4(0.001f, 0.5f, 8, 8)));
        // On the portal's plane itself: not behind it.
        EXPECT_FALSE(p.portal.occludesPoint(Vec4(1, 0, 5, 5)));
    }
}

// A box with extent in all three axes is no rectangle: not used, hides nothing.
TEST(AntiPortal, BoxNotFlatIsNotUsed) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = false;
    Portal p(layerMesh({{-1, -1, 5}, {-1, 1, 5}, {1, 1, 5}, {1, -1, 6}}, {{0, 1, 2, 3}}));
    const Matrix M = lookAlong(2, 1);
    EXPECT_FALSE(p.portal.update(M, 0.0));
    ASSERT_EQ(1u, capture.countOf(_CRT_ASSERT));
    EXPECT_EQ("false", capture.reports()[0].text);
    EXPECT_FALSE(p.portal.occludesBox(clipBox(Vec3(-0.5f, -0.5f, 7), Vec3(0.5f, 0.5f, 9), M).c));
}

// Without a polygon mesh, or without a polygon that has a normal, the orientation cannot be
// taken: never used, reported once. Polygons without a normal before a good one are passed over,
// and the portal point is corner 1 of the good one.
TEST(AntiPortal, OrientationFromFirstPolygonWithNormal) {
    const Matrix M = lookAlong(2, 1);
    const std::vector<Vec3> pts = {{-1, -1, 5}, {-1, 1, 5}, {1, 1, 5}, {1, -1, 5}, {0, 0, 5}};
    struct Row {
        const char* name;
        std::unique_ptr<PolyMesh> mesh;
        bool used;
    };
    Row rows[] = {
        {"no mesh", nullptr, false},
        {"no polygons", layerMesh(pts, {}), false},
        {"only a line and a collinear triangle", layerMesh(pts, {{0, 1}, {0, 4, 2}}), false},
        {"corners outside the points", layerMesh(pts, {{97, 98, 99}}), false},
        {"a line, then the square", layerMesh(pts, {{0, 2}, {3, 0, 1, 2}}), true},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        ReportCapture capture;
        g_assertLevel = 1;
        g_collectErrors = false;
        Portal p(std::move(r.mesh));
        EXPECT_EQ(r.used, p.portal.update(M, 0.0));
        EXPECT_EQ(r.used, p.portal.update(M, 0.0));
        EXPECT_EQ(r.used ? 0u : 1u, capture.count());
        EXPECT_EQ(r.used, p.portal.occludesBox(clipBox(Vec3(-0.5f, -0.5f, 7), Vec3(0.5f, 0.5f, 9), M).c));
        if (r.used) {
            EXPECT_EQ(-1.0f, p.portal.getPortalPoint().x);  // corner 1 of the square: (-1, -1, 5)
            EXPECT_EQ(-1.0f, p.portal.getPortalPoint().y);
        }
    }
    // A drawable that is no polygon mesh.
    ReportCapture capture;
    g_assertLevel = 1;
    g_collectErrors = false;
    AxesGizmo gizmo(nullptr, nullptr);
    gizmo.prepare(true);
    AntiPortal portal(nullptr, 0);
    portal.addMesh(&gizmo, 0);
    EXPECT_FALSE(portal.update(M, 0.0));
    EXPECT_EQ(1u, capture.count());
}

// A wall in the plane x = 1 that reaches from far behind the eye's plane to far in front of it,
// seen from beside it: corners with w < 0 still give the right side planes.
TEST(AntiPortal, PortalReachingBehindTheEye) {
    Portal p(layerMesh({{1, -2, -20}, {1, -2, 20}, {1, 2, 20}, {1, 2, -20}}, {{0, 1, 2, 3}}));
    const Matrix M = lookAlong(2, 1);
    ASSERT_TRUE(p.portal.update(M, 0.0));
    struct Row {
        Vec3 lo, hi;
        bool hidden;
    };
    const Row rows[] = {
        {{2, -0.5f, 5}, {3, 0.5f, 6}, true},      // behind the wall, in view
        {{2, -0.5f, -6}, {3, 0.5f, -5}, true},    // behind the wall and behind the eye
        {{2, -0.5f, 50}, {3, 0.5f, 60}, false},   // past the far edge's side plane
        {{2, -0.5f, -60}, {3, 0.5f, -50}, false}, // past the side plane of the edge behind the eye
        {{0.3f, -0.5f, 5}, {0.6f, 0.5f, 6}, false},  // between the eye and the wall
        {{2, 7, 5}, {3, 8, 6}, false},            // above the top edge's side plane
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.lo.x << " " << r.lo.y << " " << r.lo.z);
        EXPECT_EQ(r.hidden, p.portal.occludesBox(clipBox(r.lo, r.hi, M).c));
    }
}
