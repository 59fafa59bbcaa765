// Polygon normals and triangulation: a table of shapes in the three projection planes and both
// windings, every rotation of the corner order, degenerate and hostile corner lists, and random
// simple polygons.
#include "obr/polygon.h"

#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "obr/polymesh.h"
#include "support/math_expect.h"

namespace {

// A corner in the two plane coordinates; the area and inside checks use these doubles, while
// place() turns them into float Vec3 points for the polygon.
struct P2 {
    double u, v;
};

// A mesh that only holds points.
struct PointMesh : PolyMesh {
    // At least one element is allocated, so an empty corner list still gives the mesh a non-null
    // point array.
    explicit PointMesh(const std::vector<Vec3>& points) : PolyMesh(nullptr, nullptr) {
        m_pointCount = (int)points.size();
        m_points = new Vec3[points.size() ? points.size() : 1];
        for (size_t i = 0; i < points.size(); ++i) m_points[i] = points[i];
    }
    // The overrides do nothing; these tests use only the mesh's points.
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
};

// A polygon over its own mesh; corner k names point k.
struct TestPolygon {
    // Corner k gets index k, and indices keeps one spare slot past the last corner. The polygon
    // points at indices.data() and at mesh, both members, so it is only valid while this
    // TestPolygon lives.
    explicit TestPolygon(const std::vector<Vec3>& points) : mesh(points), indices(points.size() + 1) {
        for (size_t i = 0; i < points.size(); ++i) indices[i] = (int)i;
        polygon = Polygon{(int)points.size(), indices.data(), 0, 0, nullptr};
        polygon.setMesh(&mesh);
    }
    PointMesh mesh;
    std::vector<int> indices;
    Polygon polygon;
};

// Copies the triangulation into a std::vector so EXPECT_EQ can compare it with a literal list.
std::vector<int> toVector(const Array<int>& a) { return std::vector<int>(a.getData(), a.getData() + a.getSize()); }

// The plane (u, v) lies in: 2 is z = 0.5 (normal along z), 0 is x = 0.5, 1 is y = 0.5; mirrored
// swaps u and v, which turns the winding around.
Vec3 place(const P2& p, int plane, bool mirrored) {
    // For example, (2, 1) in plane 2 becomes (2, 1, 0.5), and mirrored it becomes (1, 2, 0.5).
    double u = mirrored ? p.v : p.u, v = mirrored ? p.u : p.v;
    if (plane == 2) return Vec3((float)u, (float)v, 0.5f);
    if (plane == 0) return Vec3(0.5f, (float)u, (float)v);
    // Plane 1 sends u to z and v to x because z cross x is y. So in all three planes, a
    // counterclockwise (u, v) list faces the plane's positive axis unless mirrored.
    return Vec3((float)v, 0.5f, (float)u);
}

// Shoelace sum, positive for counterclockwise corners. For the unit square (0,0) (1,0) (1,1)
// (0,1), the terms are 0, 1, 1, 0, giving an area of 1.
double area2(const std::vector<P2>& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const P2& s = p[i];
        const P2& t = p[(i + 1) % p.size()];
        a += s.u * t.v - t.u * s.v;
    }
    return a / 2;
}

// Uses the same sign convention as area2, so a triangle's sign can be compared with the polygon's.
double triangleArea2(const P2& a, const P2& b, const P2& c) {
    return ((b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v)) / 2;
}

// Strictly inside (even-odd crossing) or on the boundary.
bool insideOrOn(const std::vector<P2>& poly, const P2& x) {
    bool inside = false;
    // j trails i, so each step tests the edge poly[j] to poly[i], the closing edge included. poly
    // must not be empty.
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const P2& a = poly[i];
        const P2& b = poly[j];
        double cross = (b.u - a.u) * (x.v - a.v) - (x.u - a.u) * (b.v - a.v);
        // A point within 1e-9 of an edge returns true at once, so samples that rounding puts on
        // the boundary count as covered.
        if (fabs(cross) < 1e-9 && x.u >= std::min(a.u, b.u) - 1e-9 && x.u <= std::max(a.u, b.u) + 1e-9 &&
            x.v >= std::min(a.v, b.v) - 1e-9 && x.v <= std::max(a.v, b.v) + 1e-9)
            return true;
        // The half-open test (a.v > x.v) != (b.v > x.v) counts a vertex on the ray once. It also
        // ensures a.v != b.v before the division.
        if ((a.v > x.v) != (b.v > x.v) && x.u < (b.u - a.u) * (x.v - a.v) / (b.v - a.v) + a.u) inside = !inside;
    }
    return inside;
}

// The properties of every triangulation of a simple polygon: n - 2 triangles of indices below n,
// in the polygon's winding, their areas adding up to the polygon's, each inside it.
void expectCover(const std::vector<P2>& poly, const std::vector<int>& tri, const std::string& what) {
    SCOPED_TRACE(what);
    int n = (int)poly.size();
    // An ASSERT here returns only from expectCover; the test itself goes on.
    ASSERT_EQ(3 * (n - 2), (int)tri.size());
    double total = area2(poly), sum = 0;
    // The tolerance is relative with a floor. An area of 3 gives 3e-6, and any area below 1 gives
    // 1e-6.
    double scale = 1e-6 * std::max(1.0, fabs(total));
    for (size_t t = 0; t < tri.size(); t += 3) {
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(tri[t + k] >= 0 && tri[t + k] < n);
        const P2 &a = poly[tri[t]], &b = poly[tri[t + 1]], &c = poly[tri[t + 2]];
        double area = triangleArea2(a, b, c);
        // Zero-area triangles, which collinear corners produce, pass this check; only a clear turn
        // against the polygon fails.
        EXPECT_GE(area * (total > 0 ? 1 : -1), -scale) << "triangle " << t / 3 << " turns the other way";
        sum += area;
        // Points just inside each corner and the centre.
        P2 samples[4] = {{(a.u + b.u + c.u) / 3, (a.v + b.v + c.v) / 3},
                         {0.98 * a.u + 0.01 * (b.u + c.u), 0.98 * a.v + 0.01 * (b.v + c.v)},
                         {0.98 * b.u + 0.01 * (a.u + c.u), 0.98 * b.v + 0.01 * (a.v + c.v)},
                         {0.98 * c.u + 0.01 * (a.u + b.u), 0.98 * c.v + 0.01 * (a.v + b.v)}};
        // Near-zero triangles are not sampled, since their points lie on a line and show nothing
        // about cover.
        if (fabs(area) > scale) {
            for (const P2& s : samples) EXPECT_TRUE(insideOrOn(poly, s)) << "triangle " << t / 3 << " leaves the polygon";
        }
    }
    // With every triangle turning the polygon's way and sampled inside it, equal area sums leave
    // little room for overlap or gaps.
    EXPECT_NEAR(total, sum, scale);
    // HasFailure reports any failure so far in the current test, so after one failure every later
    // call also adds this dump.
    if (::testing::Test::HasFailure()) {
        std::string text = "corners:";
        for (const P2& p : poly) text += " (" + std::to_string(p.u) + ", " + std::to_string(p.v) + ")";
        text += "\ntriangles:";
        for (int i : tri) text += " " + std::to_string(i);
        ADD_FAILURE() << text;
    }
}

// Corner i of the result is corner (i + r) mod n. For example, r = 3 on L_HEXAGON starts at (1,
// 1), its reflex corner.
std::vector<P2> rotated(const std::vector<P2>& p, int r) {
    std::vector<P2> out;
    for (size_t i = 0; i < p.size(); ++i) out.push_back(p[(i + r) % p.size()]);
    return out;
}

// The result is copied out of the local TestPolygon before it is destroyed at the end of the call.
std::vector<int> triangulate(const std::vector<P2>& shape, int plane, bool mirrored) {
    std::vector<Vec3> points;
    for (const P2& p : shape) points.push_back(place(p, plane, mirrored));
    TestPolygon t(points);
    return toVector(t.polygon.triangulate());
}

// Counterclockwise, area 3; corner 3 at (1, 1) is its only reflex corner.
const std::vector<P2> L_HEXAGON = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

// Counterclockwise on the unit circle, starting at (1, 0).
std::vector<P2> regular(int n) {
    std::vector<P2> p;
    for (int i = 0; i < n; ++i) p.push_back({cos(2 * M_PI * i / n), sin(2 * M_PI * i / n)});
    return p;
}

std::vector<P2> reversed(std::vector<P2> p) { return std::vector<P2>(p.rbegin(), p.rend()); }

struct Shape {
    const char* name;
    std::vector<P2> corners;
    std::vector<int> expected;  // empty: only the cover is checked
};

// Each shape runs in 3 planes times 2 windings. So a non-empty expected list pins one index order
// for all six placings.
TEST(PolygonTriangulation, TableOfShapesInEveryPlaneAndWinding) {
    std::vector<Shape> shapes = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}},
        {"convex quad", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, {0, 1, 2, 2, 3, 0}},
        {"convex 7-gon", regular(7), {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 5, 6, 0}},
        {"L-hexagon", L_HEXAGON, {0, 1, 2, 0, 2, 3, 0, 3, 4, 4, 5, 0}},
        {"L-hexagon from its reflex corner", rotated(L_HEXAGON, 3), {0, 1, 2, 0, 2, 3, 0, 3, 4, 4, 5, 0}},
        {"L-hexagon reversed", reversed(L_HEXAGON), {}},
        {"collinear first corner", {{1, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, {}},
        {"collinear run on a concave side", {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}, {}},
        {"comb", {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}, {}},
        {"arrow with a reflex corner 1", {{0, 0}, {1, 1}, {2, 0}, {1, 3}}, {}},
    };
    for (const Shape& s : shapes)
        for (int plane = 0; plane < 3; ++plane)
            for (int mirrored = 0; mirrored < 2; ++mirrored) {
                std::string what = std::string(s.name) + ", plane " + std::to_string(plane) +
                                   (mirrored ? ", mirrored" : "");
                std::vector<int> tri = triangulate(s.corners, plane, mirrored);
                if (!s.expected.empty()) {
                    EXPECT_EQ(s.expected, tri) << what;
                }
                // The cover is checked against the unmirrored corners: mirroring only swaps the
                // axes the corners are placed on, so the index order keeps its winding relative to
                // the list.
                expectCover(s.corners, tri, what);
            }
}

// This gives 36 placings of the six rotations, each checked forward and reversed.
TEST(PolygonTriangulation, EveryRotationOfTheLHexagonIsCovered) {
    for (int r = 0; r < 6; ++r)
        for (int plane = 0; plane < 3; ++plane)
            for (int mirrored = 0; mirrored < 2; ++mirrored) {
                std::vector<P2> shape = rotated(L_HEXAGON, r);
                expectCover(shape, triangulate(shape, plane, mirrored),
                            "rotation " + std::to_string(r) + ", plane " + std::to_string(plane) +
                                (mirrored ? ", mirrored" : ""));
                std::vector<P2> back = reversed(shape);
                expectCover(back, triangulate(back, plane, mirrored), "reversed rotation " + std::to_string(r));
            }
}

// Star-shaped polygons (sorted angles, random radii) and spiral strips, in every rotation.
TEST(PolygonTriangulation, RandomSimplePolygonsInEveryRotation) {
    // The fixed seed gives the same shapes on every run.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 40; ++round) {
        std::vector<P2> shape;
        // n runs from 4 to 33, because unit() stays below 1.
        int n = 4 + (int)(unit(random) * 30);
        if (round % 2 == 0) {
            // One corner in each of n equal sectors: no gap reaches half a turn.
            for (int i = 0; i < n; ++i) {
                // The corner for sector i lies between i/n and (i + 0.8)/n of a turn, at radius
                // 0.2 to 1.2. The angles rise, so the polygon is star-shaped about the origin.
                double a = 2 * M_PI * (i + 0.8 * unit(random)) / n, r = 0.2 + unit(random);
                shape.push_back({r * cos(a), r * sin(a)});
            }
        } else {
            // Inner arm out, outer arm back: a strip of one to two turns, at most 1/16 turn a step.
            double turns = 1 + unit(random);
            // For example, turns 1.5 and n 20 give max(12, 25) = 25 corners per arm, 50 in all,
            // with each step 1.5/24 = 1/16 turn.
            int arm = std::max(n / 2 + 2, (int)(turns * 16) + 1);
            for (int i = 0; i < arm; ++i) {
                // On the inner arm, radius grows by 2π per turn. The outer arm, 2.5 further out,
                // stays short of the next inner turn.
                double a = turns * 2 * M_PI * i / (arm - 1), r = 1 + a;
                shape.push_back({r * cos(a), r * sin(a)});
            }
            for (int i = arm - 1; i >= 0; --i) {
                double a = turns * 2 * M_PI * i / (arm - 1), r = 1 + a + 2.5;
                shape.push_back({r * cos(a), r * sin(a)});
            }
        }
        if (shape.size() < 3) continue;
        for (size_t r = 0; r < shape.size(); ++r) {
            std::vector<P2> s = rotated(shape, (int)r);
            // Across rounds, the plane cycles 0, 1, 2 and mirroring alternates in pairs of rounds.
            expectCover(s, triangulate(s, round % 3, round % 4 < 2),
                        "round " + std::to_string(round) + ", rotation " + std::to_string(r));
            // Stops at the first failing shape so its dump is not buried under later ones.
            if (HasFailure()) return;
        }
    }
}

// Corner lists no simple polygon has: the result still has n - 2 triangles of indices below n.
TEST(PolygonTriangulation, DegenerateAndHostileCornerListsEnd) {
    const float NaN = std::numeric_limits<float>::quiet_NaN(), INF = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        std::vector<Vec3> corners;
    } rows[] = {
        {"all collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}},
        {"one point five times", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
        {"duplicated corner", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"bow tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"self-crossing star", {{0, 1, 0}, {0.6f, -0.8f, 0}, {-0.95f, 0.3f, 0}, {0.95f, 0.3f, 0}, {-0.6f, -0.8f, 0}}},
        {"not planar", {{0, 0, 0}, {1, 0, 1}, {1, 1, 0}, {0, 1, 1}, {0.5f, 0.5f, -3}}},
        {"NaN corner", {{0, 0, 0}, {1, 0, 0}, {NaN, 1, 0}, {0, 1, 0}}},
        {"infinite corner", {{0, 0, 0}, {INF, 0, 0}, {1, 1, 0}, {0, 1, -INF}, {0, 2, 0}}},
        {"huge coordinates", {{-3e38f, 0, 0}, {3e38f, 0, 0}, {3e38f, 3e38f, 0}, {0, 1, 0}, {-3e38f, 3e38f, 0}}},
    };
    for (const Row& row : rows) {
        TestPolygon t(row.corners);
        std::vector<int> tri = toVector(t.polygon.triangulate());
        int n = (int)row.corners.size();
        // No area check here: these lists have no polygon area to keep, only the triangle count
        // and index range.
        ASSERT_EQ(3 * (n - 2), (int)tri.size()) << row.name;
        for (int i : tri) EXPECT_TRUE(i >= 0 && i < n) << row.name;
    }
    // The duplicated corner still covers the unit square.
    TestPolygon dup(rows[2].corners);
    std::vector<int> tri = toVector(dup.polygon.triangulate());
    double sum = 0;
    for (size_t i = 0; i < tri.size(); i += 3) {
        Vec3 a = rows[2].corners[tri[i]], b = rows[2].corners[tri[i + 1]], c = rows[2].corners[tri[i + 2]];
        // Half the z of the edge cross product is the triangle's signed area in the xy plane,
        // positive when counterclockwise.
        sum += ((b - a).cross(c - a)).z / 2;
    }
    EXPECT_NEAR(1.0, sum, 1e-6);
}

TEST(PolygonTriangulation, FewerThanThreeCornersYieldNothing) {
    for (int n = 0; n < 3; ++n) {
        std::vector<Vec3> corners(n, Vec3(1, 2, 3));
        TestPolygon t(corners);
        EXPECT_EQ(0, t.polygon.triangulate().getSize()) << n;
    }
    // A negative count with no index array also gives an empty result.
    Polygon none{-5, nullptr, 0, 0, nullptr};
    EXPECT_EQ(0, none.triangulate().getSize());
}

TEST(PolygonTriangulation, ManySidedPolygons) {
    for (int n : {64, 256, 1023}) {
        std::vector<P2> shape = regular(n);
        std::vector<int> tri = triangulate(shape, 2, false);
        ASSERT_EQ(3 * (n - 2), (int)tri.size());
        // The closing triangle is n-2, n-1, 0, as in the 7-gon row of the table.
        EXPECT_EQ((std::vector<int>{n - 2, n - 1, 0}), std::vector<int>(tri.end() - 3, tri.end()));
        expectCover(shape, tri, "regular " + std::to_string(n));
        // A comb of n corners: teeth two corners wide.
        std::vector<P2> comb;
        // The comb has 2 + 4 * teeth corners: 62 for n = 64, 254 for 256, and 1022 for 1023.
        int teeth = (n - 2) / 4;
        comb.push_back({0, 0});
        comb.push_back({(double)teeth, 0});
        // Walking right to left along the top, tooth k has its top from k + 0.5 to k + 1 and a
        // slot down to v = 1 between k and k + 0.5.
        for (int k = teeth - 1; k >= 0; --k) {
            comb.push_back({k + 1.0, 3});
            comb.push_back({k + 0.5, 3});
            comb.push_back({k + 0.5, 1});
            comb.push_back({(double)k, 1});
        }
        // The last corner (0, 1) becomes (0, 3), so the left edge reaches the top and the last
        // slot closes on a slant.
        comb.back().v = 3;
        expectCover(comb, triangulate(comb, 1, true), "comb " + std::to_string(comb.size()));
    }
}

TEST(PolygonTriangulation, ZigzagCut) {
    // All points coincide, so the zigzag order depends on the corner count alone. It alternates
    // between the front and back ends: 0 1 5, 1 4 5, 1 2 4, 2 3 4.
    TestPolygon t(std::vector<Vec3>(6, Vec3(0, 0, 0)));
    EXPECT_EQ((std::vector<int>{0, 1, 5, 1, 4, 5, 1, 2, 4, 2, 3, 4}), toVector(t.polygon.triangulateZigzag()));
    TestPolygon q(std::vector<Vec3>(4, Vec3(0, 0, 0)));
    EXPECT_EQ((std::vector<int>{0, 1, 3, 1, 2, 3}), toVector(q.polygon.triangulateZigzag()));
    TestPolygon two(std::vector<Vec3>(2, Vec3(0, 0, 0)));
    EXPECT_EQ(0, two.polygon.triangulateZigzag().getSize());
}

TEST(PolygonNormal, NewellNormalFacesTheRightWay) {
    TestPolygon tri({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}});
    // The normal is not unit length: its length is twice the area. This triangle's area is 3, so
    // the normal is (0, 0, 6).
    expectVecNear(Vec3(0, 0, 6), tri.polygon.getNormal());
    TestPolygon slanted({{1, 2, 3}, {2, 0, 1}, {-1, 1, 4}});
    Vec3 p0(1, 2, 3), p1(2, 0, 1), p2(-1, 1, 4);
    expectVecNear((p1 - p0).cross(p2 - p0), slanted.polygon.getNormal());
    // The L-hexagon from its reflex corner, and a square whose first three corners are
    // collinear: twice the area along +z.
    std::vector<Vec3> fromReflex;
    for (const P2& p : rotated(L_HEXAGON, 3)) fromReflex.push_back(place(p, 2, false));
    expectVecNear(Vec3(0, 0, 6), TestPolygon(fromReflex).polygon.getNormal());
    // Here the first three corners give a zero cross product, yet the sum over all edges gives
    // twice the area of 4 along z.
    TestPolygon collinear({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
    expectVecNear(Vec3(0, 0, 8), collinear.polygon.getNormal());
    TestPolygon two({{0, 0, 0}, {1, 0, 0}});
    expectVecNear(Vec3(0, 0, 0), two.polygon.getNormal());
}

TEST(PolygonCorner, CornersComeFromTheOwnerMesh) {
    PointMesh mesh({{1, 2, 3}, {4, 5, 6}});
    // Index 7 lies past the mesh's two points.
    int indices[3] = {1, 0, 7};
    Polygon p{3, indices, 0, 0, nullptr};
    expectVecNear(Vec3(0, 0, 0), p.getCorner(0));  // no owner yet
    p.setMesh(&mesh);
    expectVecNear(Vec3(4, 5, 6), p.getCorner(0));
    expectVecNear(Vec3(1, 2, 3), p.getCorner(1));
    expectVecNear(Vec3(0, 0, 0), p.getCorner(2));   // point index outside the mesh
    expectVecNear(Vec3(0, 0, 0), p.getCorner(3));   // corner outside the polygon
    expectVecNear(Vec3(0, 0, 0), p.getCorner(-1));
}

TEST(PolygonTriangulation, BarycentricCoordinatesAreSignedAreas) {
    Vec3 a(0, 0, 0), b(3, 0, 0), c(0, 3, 0);
    struct Row {
        Vec3 x, expected;
    } rows[] = {
        {{1, 1, 0}, {1.0f / 3, 1.0f / 3, 1.0f / 3}},
        {{0, 0, 0}, {1, 0, 0}},
        {{3, 0, 0}, {0, 1, 0}},
        {{1.5f, 0, 0}, {0.5f, 0.5f, 0}},
        {{3, 3, 0}, {-1, 1, 1}},
        {{-3, 0, 0}, {2, -1, 0}},
    };
    // In each row the three weights sum to 1. A negative weight marks a point beyond the opposite
    // side, as with (3, 3) giving (-1, 1, 1).
    for (const Row& r : rows) expectVecNear(r.expected, triangleBarycentric(a, b, c, r.x));
    // A triangle with collinear corners has zero area and yields all zeros.
    expectVecNear(Vec3(0, 0, 0), triangleBarycentric(a, b, Vec3(6, 0, 0), Vec3(1, 1, 0)));
}

}  // namespace
