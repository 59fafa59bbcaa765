#include "obr/drawable.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>

#include "obr/bone.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/scenebase.h"
#include "support/engine_setup.h"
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

namespace {

// What every gizmo draws with: a line list of 16-byte vertices, format 0x42, no shaders and no
// texture, the material colour in all four material colours.
void expectLineDraw(const DrawSpy::Draw& d, UINT lines, const Color& material) {
    EXPECT_FALSE(d.indexed);
    EXPECT_EQ(D3DPT_LINELIST, d.type);
    EXPECT_EQ(lines, d.primitives);
    EXPECT_EQ(16u, d.stride);
    EXPECT_EQ(2 * lines, d.vertexCount());
    EXPECT_EQ(0x42u, d.fvf);
    EXPECT_EQ((DWORD)TRUE, d.renderStates[D3DRS_ZWRITEENABLE]);
    EXPECT_EQ((DWORD)FALSE, d.renderStates[D3DRS_ALPHABLENDENABLE]);
    EXPECT_EQ((DWORD)FALSE, d.renderStates[D3DRS_ALPHATESTENABLE]);
    EXPECT_EQ((DWORD)FALSE, d.renderStates[D3DRS_SPECULARENABLE]);
    EXPECT_EQ((DWORD)D3DTOP_DISABLE, d.colorOp0);
    EXPECT_FALSE(d.texture0 || d.vertexShader || d.pixelShader);
    for (const D3DCOLORVALUE& c : {d.material.Diffuse, d.material.Ambient, d.material.Specular,
                                   d.material.Emissive}) {
        EXPECT_FLOAT_EQ(material.r, c.r);
        EXPECT_FLOAT_EQ(material.g, c.g);
        EXPECT_FLOAT_EQ(material.b, c.b);
        EXPECT_FLOAT_EQ(1.0f, c.a);
    }
    EXPECT_EQ(0.0f, d.material.Power);
}

Vec3 position(const Gizmo::LineVertex& v) { return Vec3(v.x, v.y, v.z); }

// Runs a gizmo draw on device states opposite to the ones a gizmo sets and under a world matrix
// it must put back; the draws it made.
template <typename DrawIt>
std::vector<DrawSpy::Draw> drawFrom(DrawSetUp& s, DrawIt draw) {
    const Matrix saved(2, 0, 0, 0, 0, 2, 0, -2, 0, 7, 8, 9);
    s.e()->effectConstants->setWorld(saved);
    IDirect3DDevice9* device = s.device();
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    s.spy->draws.clear();
    draw();
    expectMatrixNear(saved, s.e()->effectConstants->getWorld());
    Matrix now;
    device->GetTransform(D3DTS_WORLD, (D3DMATRIX*)now.m);
    expectMatrixNear(saved, now);
    return s.spy->draws;
}

struct TestGeom : NodeObjectOdeGeom {
    TestGeom(SceneBase* scene, int geomType) : NodeObjectOdeGeom(scene, 0) {
        m_geomType = geomType;
    }
};

const float QUARTER_TURN = 3.14159265f / 2;

}  // namespace

// From the node's pivot to the target's pivot, each through its own world matrix, drawn in world
// space; only when there is a target.
TEST(GizmoDraw, TargetLine) {
    DrawSetUp s;
    ASSERT_TRUE(s.built);
    SceneBase scene(s.e());
    NodeCommon parent(&scene, NODE_OBJECT, 0), node(&scene, NODE_OBJECT, 1),
        target(&scene, NODE_OBJECT, 2);
    parent.heading().setValue(QUARTER_TURN);
    parent.setPosition(Vec3(10, 0, 0));
    node.setParent(&parent);
    node.setPivot(Vec3(1, 0, 0));
    node.setPosition(Vec3(0, 0, 5));  // turned by the parent to (5, 0, 0)
    target.setPivot(Vec3(0, 1, 0));
    target.setScale(Vec3(2, 2, 2));
    target.setPosition(Vec3(3, 3, 3));

    EXPECT_TRUE(drawFrom(s, [&] { node.drawHelpers(0); }).empty());  // no target, no line
    node.setTarget(&target);
    std::vector<DrawSpy::Draw> draws = drawFrom(s, [&] { node.drawHelpers(0); });
    ASSERT_EQ(1u, draws.size());
    const DrawSpy::Draw& d = draws[0];
    expectLineDraw(d, 1, Color(0, 0.8f, 0));
    expectMatrixNear(g_identity, d.world);
    expectVecNear(Vec3(15, 0, 0), position(d.vertex<Gizmo::LineVertex>(0)));
    expectVecNear(Vec3(3, 3, 3), position(d.vertex<Gizmo::LineVertex>(1)));
    EXPECT_EQ(0xFFFF00FFu, d.vertex<Gizmo::LineVertex>(0).color);
    EXPECT_EQ(0xFFFF00FFu, d.vertex<Gizmo::LineVertex>(1).color);
}

// Three axes through the current world position, without its rotation and scale.
TEST(GizmoDraw, Axes) {
    DrawSetUp s;
    ASSERT_TRUE(s.built);
    AxesGizmo axes(s.e(), nullptr);
    std::vector<DrawSpy::Draw> draws = drawFrom(s, [&] { axes.draw(0, nullptr, nullptr); });
    ASSERT_EQ(1u, draws.size());
    const DrawSpy::Draw& d = draws[0];
    expectLineDraw(d, 3, Color(0, 0, 0));
    expectMatrixNear(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9), d.world);
    const Vec3 ends[6] = {Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(0, -1, 0),
                          Vec3(0, 1, 0),  Vec3(0, 0, -1), Vec3(0, 0, 1)};
    const uint32_t colors[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (UINT i = 0; i < d.vertexCount(); ++i) {
        expectVecNear(ends[i], position(d.vertex<Gizmo::LineVertex>(i)));
        EXPECT_EQ(colors[i / 2], d.vertex<Gizmo::LineVertex>(i).color) << i;
    }
}

// The geometry's or the bone's shape under its node's world matrix; a shape without lines draws
// nothing (a line list of no lines is no valid draw).
TEST(GizmoDraw, PhysicsGeometryAndBone) {
    DrawSetUp s;
    ASSERT_TRUE(s.built);
    SceneBase scene(s.e());
    OdeGeomGizmo gizmo(s.e(), nullptr);
    TestGeom box(&scene, NodeObjectOdeGeom::GEOM_BOX), mesh(&scene, NodeObjectOdeGeom::GEOM_TRIMESH);
    EXPECT_EQ(NODE_ODE_GEOM, box.getType());
    box.setExtraDrawable(&gizmo);
    mesh.setExtraDrawable(&gizmo);
    box.setScale(Vec3(2, 2, 2));
    box.heading().setValue(QUARTER_TURN);
    box.setPosition(Vec3(4, 5, 6));
    Bone bone(&scene, 0, 0);
    bone.setRestLength(2.0f);
    bone.pitch().setValue(QUARTER_TURN);  // turns the bone's +Z down to -Y
    bone.setPosition(Vec3(1, 0, 0));

    Gizmo::LineVertex cube[2 * OdeGeomGizmo::MAX_LINES], shape[24];
    ASSERT_EQ(12, OdeGeomGizmo::buildLines(NodeObjectOdeGeom::GEOM_BOX, cube));
    ASSERT_EQ(12, BoneGizmo::buildLines(2.0f, shape));
    struct Row {
        Node* node;
        Color material;
        Matrix world;
        const Gizmo::LineVertex* lines;
    };
    const Row rows[] = {
        {&box, Color(0, 1, 1), Matrix(0, 0, -2, 0, 2, 0, 2, 0, 0, 4, 5, 6), cube},
        {&bone, Color(0, 0.8f, 0), Matrix(1, 0, 0, 0, 0, 1, 0, -1, 0, 1, 0, 0), shape},
    };
    for (const Row& row : rows) {
        std::vector<DrawSpy::Draw> draws = drawFrom(s, [&] { row.node->drawHelpers(0); });
        ASSERT_EQ(1u, draws.size());
        expectLineDraw(draws[0], 12, row.material);
        expectMatrixNear(row.world, draws[0].world);
        EXPECT_EQ(0, memcmp(row.lines, draws[0].vertices.data(), 24 * sizeof(Gizmo::LineVertex)));
    }
    EXPECT_TRUE(drawFrom(s, [&] { mesh.drawHelpers(0); }).empty());
}
