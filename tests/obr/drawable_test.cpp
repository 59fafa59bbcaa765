#include "obr/drawable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "support/math_expect.h"

TEST(Drawable, BoundsAndDistance) {
    AxesGizmo d(nullptr, nullptr);
    EXPECT_FALSE(d.hasValidBounds());
    EXPECT_EQ(-1, d.getLayerNumber());
    d.setBounds(Vec3(0, 0, 0), Vec3(2, 4, 4));
    EXPECT_TRUE(d.hasValidBounds());
    expectVecNear(Vec3(1, 2, 2), d.getCenter());
    EXPECT_FLOAT_EQ(3.0f, d.getRadius());
    expectVecNear(Vec3(0, 0, 4), d.getCorner(1));
    expectVecNear(Vec3(2, 4, 0), d.getCorner(6));
    expectVecNear(Vec3(0, 0, 0), d.getBoxMin());
    expectVecNear(Vec3(2, 4, 4), d.getBoxMax());

    struct Row {
        Vec3 p;
        float distance;
    };
    const Row rows[] = {
        {Vec3(6, 2, 2), 2.0f},  // 5 from the centre, radius 3
        {Vec3(1, 3, 2), 2.0f},  // 1 from the centre, inside
        {Vec3(1, 2, 2), 3.0f},  // the centre itself: the radius
        {Vec3(1, 2, 5), 0.0f},  // on the sphere
    };
    for (const Row& row : rows) EXPECT_FLOAT_EQ(row.distance, d.distanceToBounds(row.p)) << row.p.x;
}

TEST(Drawable, TransformBox) {
    BoneGizmo d(nullptr, nullptr);
    d.setBounds(Vec3(-1, -2, -3), Vec3(1, 2, 3));
    Vec4 moved[8];
    d.transformBox(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3), moved);
    for (int i = 0; i < 8; ++i) {
        expectVecNear(d.getCorner(i) + Vec3(1, 2, 3), moved[i].xyz());
        EXPECT_EQ(1.0f, moved[i].w);
    }
    // A projection gives a homogeneous w.
    Matrix proj(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0);
    Vec4 clip[8];
    d.transformBox(proj, clip);
    EXPECT_FLOAT_EQ(-3.0f, clip[0].w);
    EXPECT_FLOAT_EQ(3.0f, clip[7].w);
}

TEST(Drawable, FileName) {
    struct Row {
        const char* name;
        const char* file;
    };
    const Row rows[] = {
        {"objects/box.lwo:1 wood", "objects/box.lwo"},
        {"objects/box.lwo:1 lower.lwo.lwood", "objects/box.lwo:1 lower.lwo.lwo"},  // the last one
        {"plain.lwo", "plain.lwo"},
        {"no object here", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        TargetLineGizmo d(nullptr, nullptr);
        d.setName(row.name);
        EXPECT_STREQ(row.file, d.getFileName().c_str()) << row.name;
        EXPECT_STREQ(row.name, d.getName().c_str());
    }
}

TEST(Gizmo, PrepareSetsUnitBoxOnce) {
    OdeGeomGizmo d(nullptr, nullptr);
    EXPECT_FALSE(d.isPrepared());
    EXPECT_TRUE(d.prepare(false));
    EXPECT_TRUE(d.isPrepared());
    expectVecNear(Vec3(-1, -1, -1), d.getBoxMin());
    expectVecNear(Vec3(1, 1, 1), d.getBoxMax());
    d.setBounds(Vec3(0, 0, 0), Vec3(5, 5, 5));
    EXPECT_TRUE(d.prepare(true));
    expectVecNear(Vec3(5, 5, 5), d.getBoxMax());
    EXPECT_EQ(nullptr, d.getPositions(0));
    EXPECT_EQ(nullptr, d.asPolyMesh());
    d.setFrameFlag(true);
    d.invalidate();
    EXPECT_FALSE(d.getFrameFlag());
}

TEST(OdeGeomGizmo, ShapesByGeometryType) {
    Gizmo::LineVertex v[2 * OdeGeomGizmo::MAX_LINES];
    // Sphere: three unit circles of 16 segments, each point on the unit sphere, one plane each.
    ASSERT_EQ(48, OdeGeomGizmo::buildLines(0, v));
    for (int i = 0; i < 96; ++i) {
        Vec3 p(v[i].x, v[i].y, v[i].z);
        EXPECT_NEAR(1.0f, p.length(), 1e-6);
        int plane = i / 32;
        float off = plane == 0 ? p.y : plane == 1 ? p.z : p.x;
        EXPECT_EQ(0.0f, off) << i;
        EXPECT_EQ(0xFFCCCCCCu, v[i].color);
    }
    // Box: the twelve distinct edges of the cube from -0.5 to 0.5, each of length 1.
    ASSERT_EQ(12, OdeGeomGizmo::buildLines(1, v));
    std::set<std::pair<std::string, std::string>> edges;
    for (int i = 0; i < 12; ++i) {
        Vec3 a(v[2 * i].x, v[2 * i].y, v[2 * i].z), b(v[2 * i + 1].x, v[2 * i + 1].y, v[2 * i + 1].z);
        EXPECT_FLOAT_EQ(1.0f, (a - b).length());
        EXPECT_FLOAT_EQ(0.5f, fabsf(a.x));
        auto key = [](const Vec3& p) { return std::to_string(p.x) + std::to_string(p.y) + std::to_string(p.z); };
        edges.insert({key(a), key(b)});
    }
    EXPECT_EQ(12u, edges.size());
    // Rays, triangle meshes, capsules and unknown types draw nothing.
    for (int type : {2, 3, 4, 5, 99}) EXPECT_EQ(0, OdeGeomGizmo::buildLines(type, v)) << type;
}
