/*
 * Tests how SurfaceShading turns a Surface's texture layers into shading stages and per-vertex
 * data: the stage order and the limits on stage counts, colour shifts, base colour and alpha, the
 * texture-coordinate projections and vertex colours. addLayer builds image-map layers on the
 * shared TEX pointer. Poly builds zeroed vertex records and a Polygon over its own point list, for
 * computeTexCoords and computeVertexColors to fill in. WeightedMesh is a PolyMesh with no
 * behaviour, used only for its bone-weight count. Each test builds a Surface, adds layers,
 * constructs a SurfaceShading and reads back counts, stages, colours or vertex fields.
 */
#include "obr/surfaceshading.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/polygon.h"
#include "obr/polymesh.h"
#include "obr/surface.h"
#include "obr/vertexmap.h"
#include "support/engine_setup.h"

namespace {

// Gives every layer a non-null texture pointer without building a Texture.
char g_textureStorage;
Texture* const TEX = reinterpret_cast<Texture*>(&g_textureStorage);

// Adds an "IMAP" layer on channel to s and returns it, so the caller can set more fields before
// SurfaceShading is built.
TextureLayer* addLayer(Surface& s, const char* channel, float level = 1.0f, int projection = 0) {
    TextureLayer* layer = new TextureLayer;
    char code[5];
    // channel must hold four characters plus a terminator, because five bytes are copied.
    memcpy(code, channel, 5);
    layer->m_type = fourCC("IMAP");
    layer->m_channel = fourCC(code);
    layer->m_texture = TEX;
    layer->m_level = level;
    layer->m_projection = projection;
    s.addTextureLayer(layer);
    return layer;
}

// A polygon over points 0..n-1 (or the given points) with zeroed vertex records at the given
// positions.
struct Poly {
    // polygon below keeps points.data(), so it refers to this vector only while the Poly stays
    // where it was built.
    std::vector<int> points;
    std::vector<MeshVertex> vertices;
    Polygon polygon;

    // With pts empty, vertex i uses point i; given pts, as in {0, 1, 1, 9}, several vertices can
    // share a point, or use one past the end of a map.
    Poly(std::initializer_list<Vec3> positions, std::vector<int> pts = {}) {
        points = pts;
        if (points.empty())
            for (int i = 0; i < (int)positions.size(); ++i) points.push_back(i);
        vertices.resize(positions.size());
        // Every texCoords set and colour starts at zero, so the all-zero results the tests expect
        // come only from the shading code.
        memset((void*)vertices.data(), 0, vertices.size() * sizeof(MeshVertex));
        int i = 0;
        for (const Vec3& p : positions) vertices[i++].position = p;
        polygon = Polygon{(int)points.size(), points.data(), 0, 0, nullptr};
    }
    // Reads texture-coordinate set `set` of vertex `vertex`, where set k is filled by stage k.
    const Vec3& uv(int vertex, int set) const { return vertices[vertex].texCoords[set]; }
};

void expectNear(const Vec3& want, const Vec3& got, float eps = 1e-5f) {
    EXPECT_NEAR(want.x, got.x, eps);
    EXPECT_NEAR(want.y, got.y, eps);
    EXPECT_NEAR(want.z, got.z, eps);
}

struct WeightedMesh : PolyMesh {
    // Three bone weights, so the tests can tell the mesh's count (3) apart from the 0 that the
    // fixed-function path reports.
    WeightedMesh(Engine* e, int weights) : PolyMesh(e, nullptr) { m_triList.numBoneWeights = weights; }
    // The overrides that follow do nothing, so the mesh can be constructed without geometry.
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
};

}  // namespace

// Bone weights and the tangent frame belong to the effect path only.
TEST(SurfaceShading, VertexLayoutExtrasFollowTheLightingPath) {
    EngineSetUp setUp;
    ASSERT_TRUE(setUp.build());
    Surface bumped(nullptr, "a@b");
    addLayer(bumped, "BUMP");
    Surface plain(nullptr, "a@c");
    WeightedMesh mesh(setUp.engine.get(), 3);
    // The engine's mode is changed inside the loop and put back at the end.
    const bool wasFixed = setUp.engine->fixedFunction;
    for (bool fixed : {true, false}) {
        setUp.engine->fixedFunction = fixed;
        SurfaceShading b(&bumped, &mesh), p(&plain, &mesh);
        // The bone-weight count ignores the surface; it is 0 under fixed function and the mesh's 3
        // otherwise, for bumped and plain alike.
        EXPECT_EQ(fixed ? 0 : 3, b.getNumBoneWeights());
        // Only the bumped surface on the effect path needs tangents.
        EXPECT_EQ(!fixed, b.needsTangents());
        EXPECT_EQ(fixed ? 0 : 3, p.getNumBoneWeights());
        EXPECT_FALSE(p.needsTangents());
    }
    setUp.engine->fixedFunction = wasFixed;
}

TEST(SurfaceShading, StageLimitsKeepSlotsForSpecularAndTransparency) {
    struct Row {
        int colr, spec, tran, bump;
        int wantColr, wantSpec, wantTran, wantBump;
    };
    // Every capped row totals 8 stages: {7, 1, 1, 0} cuts colour to 6 so that 6 + 1 + 1 = 8, {2,
    // 8, 0, 0} cuts specular to 6, and {3, 2, 2, 3} leaves 1 bump stage after 3 + 2 + 2.
    const Row rows[] = {
        {7, 1, 1, 0, 6, 1, 1, 0}, {9, 0, 0, 0, 8, 0, 0, 0}, {0, 0, 0, 9, 0, 0, 0, 8},
        {8, 0, 1, 0, 7, 0, 1, 0}, {2, 8, 0, 0, 2, 6, 0, 0}, {3, 2, 2, 3, 3, 2, 2, 1},
    };
    for (const Row& r : rows) {
        Surface s(nullptr, "a@b");
        // Added in an order unlike the stage order: stages still go by channel.
        for (int i = 0; i < r.bump; ++i) addLayer(s, "BUMP");
        for (int i = 0; i < r.tran; ++i) addLayer(s, "TRAN");
        for (int i = 0; i < r.spec; ++i) addLayer(s, "SPEC");
        for (int i = 0; i < r.colr; ++i) addLayer(s, "COLR");
        // A null mesh gives no bone weights and no tangents, as the last checks show.
        SurfaceShading sh(&s, nullptr);
        SCOPED_TRACE(testing::Message() << r.colr << " " << r.spec << " " << r.tran << " " << r.bump);
        EXPECT_EQ(r.wantColr, sh.getColorLayerCount());
        EXPECT_EQ(r.wantSpec, sh.getSpecularLayerCount());
        EXPECT_EQ(r.wantTran, sh.getTransparencyLayerCount());
        EXPECT_EQ(r.wantBump, sh.getBumpLayerCount());
        // Stages run colour, specular, transparency, bump, so each first-stage index is the sum of
        // the counts before it.
        EXPECT_EQ(r.wantColr + r.wantSpec + r.wantTran + r.wantBump, sh.getStageCount());
        EXPECT_EQ(0, sh.getFirstColorStage());
        EXPECT_EQ(r.wantColr, sh.getFirstSpecularStage());
        EXPECT_EQ(r.wantColr + r.wantSpec, sh.getFirstTransparencyStage());
        for (int i = 0; i < sh.getStageCount(); ++i) {
            // Picks the channel that stage i must have from the wanted counts; with wantColr 6 and
            // wantSpec 1, stage 6 must be "SPEC".
            const char* want = i < r.wantColr ? "COLR"
                               : i < r.wantColr + r.wantSpec ? "SPEC"
                               : i < r.wantColr + r.wantSpec + r.wantTran ? "TRAN" : "BUMP";
            char code[5];
            memcpy(code, want, 5);
            EXPECT_EQ(fourCC(code), sh.getStage(i)->m_channel) << i;
        }
        EXPECT_EQ(0, sh.getTranslucencyLayerCount());
        EXPECT_EQ(0, sh.getNumBoneWeights());
        EXPECT_FALSE(sh.needsTangents());
    }
}

TEST(SurfaceShading, ColourShiftsFromLevelsAndIndexBounds) {
    Surface s(nullptr, "a@b");
    // The levels give shifts 0, 1, 2 and 2, so a negative level shifts as much as its magnitude
    // does.
    for (float level : {1.49f, 1.5f, 3.0f, -3.0f}) addLayer(s, "COLR", level);
    // A "DIFF" layer at level 5 is stage 4, yet its shift is 0.
    addLayer(s, "DIFF", 5.0f);
    SurfaceShading sh(&s, nullptr);
    const int want[] = {0, 1, 2, 2, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], sh.getStageColorShift(i)) << i;
    EXPECT_EQ(0, sh.getColorShift());
    // 5 is the sum of the stage shifts 0 + 1 + 2 + 2 + 0; the surface shift stays 0 and the range
    // 1 before any vertex colours.
    EXPECT_EQ(5, sh.getTotalColorShift());
    EXPECT_EQ(1, sh.getColorRange());
    // With 5 stages, any index below 0 or from 5 up gives a null stage and a shift of 0.
    for (int i : {-1, -100, 8, 9}) {
        EXPECT_EQ(nullptr, sh.getStage(i)) << i;
        EXPECT_EQ(0, sh.getStageColorShift(i)) << i;
    }
    EXPECT_EQ(nullptr, sh.getStage(5));
}

TEST(SurfaceShading, BaseColourAndAlpha) {
    struct Row {
        float reflection;
        int reflectionMode;
        float tran, adtr;
        int tranLayerBlend;  // -1 none
        float wantScale, wantAlpha;
    };
    const Row rows[] = {
        {0.4f, 0, 0.5f, 0.0f, -1, 1.0f, 0.6f},   // reflection wins, transparency ignored
        {0.4f, 1, 0.0f, 0.0f, -1, 1.0f, 1.0f},   // reflection without mode 0 does nothing
        {0.0f, 0, 0.5f, 0.0f, -1, 0.5f, 0.5f},
        {0.0f, 1, 0.5f, 0.5f, -1, 0.5f, 0.25f},
        {0.0f, 1, 0.5f, 0.5f, 0, 1.0f, 0.5f},    // a TRAN stage of normal blending keeps colour
        {0.0f, 1, 0.5f, 0.5f, 3, 0.5f, 0.25f},   // multiply premultiplies
        {0.0f, 1, 0.0f, 0.0f, 0, 1.0f, 1.0f},    // TRAN stage alone: transparent, nothing else
    };
    for (const Row& r : rows) {
        Surface s(nullptr, "a@b");
        // The channels are all different, so a wrong scale shows up in each of them.
        s.setColor(Vec3(0.2f, 0.4f, 0.8f));
        s.m_reflection.setValue(r.reflection);
        s.setReflectionMode(r.reflectionMode);
        s.m_transparency.setValue(r.tran);
        s.m_additiveTransparency.setValue(r.adtr);
        // The layer's blend mode decides whether transparency darkens the colour: 0 keeps the
        // scale at 1, 3 scales it like having no layer.
        if (r.tranLayerBlend >= 0) addLayer(s, "TRAN")->m_blendMode = r.tranLayerBlend;
        SurfaceShading sh(&s, nullptr);
        const Color& c = sh.getBaseColor();
        SCOPED_TRACE(testing::Message() << r.reflection << " " << r.tran << " " << r.adtr << " "
                                        << r.tranLayerBlend);
        // Each channel is expected at its set value times wantScale; in row 4, 0.8 * 0.5 = 0.4 for
        // blue, with alpha 0.25.
        EXPECT_NEAR(0.2f * r.wantScale, c.r, 1e-6f);
        EXPECT_NEAR(0.4f * r.wantScale, c.g, 1e-6f);
        EXPECT_NEAR(0.8f * r.wantScale, c.b, 1e-6f);
        EXPECT_NEAR(r.wantAlpha, c.a, 1e-6f);
    }
}

TEST(SurfaceShading, VertexColourLayerIsTheFirstOfColourOrDiffuse) {
    Surface s(nullptr, "a@b");
    TextureLayer* lumi = new TextureLayer;
    lumi->m_type = fourCC("vcol");
    lumi->m_channel = fourCC("LUMI");
    // The "LUMI" vertex-colour layer comes first, but is neither colour nor diffuse, so it is
    // passed over.
    s.addTextureLayer(lumi);
    TextureLayer* diff = new TextureLayer;
    diff->m_type = fourCC("vcol");
    diff->m_channel = fourCC("DIFF");
    s.addTextureLayer(diff);
    SurfaceShading sh(&s, nullptr);
    EXPECT_TRUE(sh.hasVertexColors());
    EXPECT_EQ(diff, sh.getVertexColorLayer());
}

TEST(SurfaceShading, PlanarAndCubicCoordinates) {
    struct Row {
        int projection, axis;
        Vec3 normal;
        Vec3 want;  // for the point (0.25, 0.5, -0.75) under the identity mapping + 0.5
    };
    // Each row's want rearranges (0.75, 1, -0.25): planar axis 0 gives (z, y), axis 1 gives (x, z)
    // and axis 2 gives (x, y).
    const Vec3 point(0.25f, 0.5f, -0.75f);  // maps to (0.75, 1, -0.25)
    // Projection 3 picks the axis of the normal's largest component by magnitude, with ties going
    // to the earlier axis: (1, 1, 0) gives axis 0, (0, 1, 1) axis 1, and (0, -3, 1) axis 1.
    const Row rows[] = {
        {0, 0, Vec3(0, 0, 1), Vec3(-0.25f, 1, 0)},   {0, 1, Vec3(0, 0, 1), Vec3(0.75f, -0.25f, 0)},
        {0, 2, Vec3(0, 0, 1), Vec3(0.75f, 1, 0)},    {3, 2, Vec3(1, 1, 0), Vec3(-0.25f, 1, 0)},
        {3, 0, Vec3(0, 1, 1), Vec3(0.75f, -0.25f, 0)}, {3, 0, Vec3(0, 0, -2), Vec3(0.75f, 1, 0)},
        {3, 0, Vec3(1, 1, 1), Vec3(-0.25f, 1, 0)},   {3, 0, Vec3(0, -3, 1), Vec3(0.75f, -0.25f, 0)},
        {0x3364, 0, Vec3(0, 0, 1), Vec3(0.75f, 1, -0.25f)}, {4, 0, Vec3(0, 0, 1), Vec3(0, 0, 0)},
        {-1, 0, Vec3(0, 0, 1), Vec3(0, 0, 0)},       {0, 9, Vec3(0, 0, 1), Vec3(0.75f, 1, 0)},
    };
    for (const Row& r : rows) {
        Surface s(nullptr, "a@b");
        // m_axis only matters for planar; for the cubic rows the normal chooses the axis.
        addLayer(s, "COLR", 1.0f, r.projection)->m_axis = r.axis;
        SurfaceShading sh(&s, nullptr);
        Poly p({point, point, point});
        // All three vertices share the point, so all three must get the same coordinates.
        sh.computeTexCoords(0, r.normal, p.polygon, p.vertices.data(), 0);
        SCOPED_TRACE(testing::Message() << "projection " << r.projection << " axis " << r.axis
                                        << " normal " << r.normal.x << " " << r.normal.y << " "
                                        << r.normal.z);
        for (int j = 0; j < 3; ++j) expectNear(r.want, p.uv(j, 0));
    }
}

// u continues across the seam: from 0.45 to -0.45 becomes 0.45 to 0.55; then the wrap counts.
TEST(SurfaceShading, CylindricalAndSphericalCoordinates) {
    // left lies at u = 0.45 and right at -0.45; the right vertex follows on to 0.55 instead of
    // jumping across the seam.
    const double a = 0.9 * 3.141592653589793;  // u = 0.45 around Y
    const Vec3 left((float)-sin(a), 0.0f, (float)cos(a));
    const Vec3 right((float)sin(a), 0.0f, (float)cos(a));
    {
        Surface s(nullptr, "a@b");
        TextureLayer* l = addLayer(s, "COLR", 1.0f, 1);
        l->m_axis = 1;
        l->m_wrapWidth = 2.0f;
        // With a size of 4 along Y, y = 0 gives v = 0.5 and y = 2 gives v = 1.0.
        l->m_size[1].setValue(4.0f);
        SurfaceShading sh(&s, nullptr);
        Poly p({left, right + Vec3(0, 2, 0), left});
        sh.computeTexCoords(0, Vec3(0, 0, 1), p.polygon, p.vertices.data(), 0);
        // u is scaled by the wrap width, so 0.45 * 2 = 0.9 and 0.55 * 2 = 1.1.
        expectNear(Vec3(0.9f, 0.5f, 0), p.uv(0, 0));
        expectNear(Vec3(1.1f, 1.0f, 0), p.uv(1, 0));
        expectNear(Vec3(0.9f, 0.5f, 0), p.uv(2, 0));
    }
    {
        // A size of 0 along the axis gives v = 0.5.
        Surface s(nullptr, "a@b");
        TextureLayer* l = addLayer(s, "COLR", 1.0f, 1);
        l->m_axis = 0;
        l->m_size[0].setValue(0.0f);
        SurfaceShading sh(&s, nullptr);
        Poly p({Vec3(3, 1, 0), Vec3(-3, 0, 1), Vec3(1, -1, 0)});
        sh.computeTexCoords(0, Vec3(1, 0, 0), p.polygon, p.vertices.data(), 0);
        // u here is 0, 0.25 and 0.5 for the three points; only v is pinned at 0.5.
        expectNear(Vec3(0.0f, 0.5f, 0), p.uv(0, 0));
        expectNear(Vec3(0.25f, 0.5f, 0), p.uv(1, 0));
        expectNear(Vec3(0.5f, 0.5f, 0), p.uv(2, 0));
    }
    struct Row {
        int axis;
        Vec3 point;
        Vec3 want;  // wrap width 2, height 3
    };
    const float r2 = (float)(1.0 / sqrt(2.0));
    const Row rows[] = {
        {0, Vec3(1, 1, 0), Vec3(0, 0.75f * 3, 0)},
        {1, Vec3(0, r2, r2), Vec3(0, 0.75f * 3, 0)},
        {1, Vec3(-1, 0, 0), Vec3(0.25f * 2, 0.5f * 3, 0)},
        {2, Vec3(0, 1, -1), Vec3(0, 0.25f * 3, 0)},
        {2, Vec3(0, 0, 1), Vec3(0, 1.0f * 3, 0)},
    };
    for (const Row& r : rows) {
        Surface s(nullptr, "a@b");
        TextureLayer* l = addLayer(s, "COLR", 1.0f, 2);
        l->m_axis = r.axis;
        l->m_wrapWidth = 2.0f;
        l->m_wrapHeight = 3.0f;
        SurfaceShading sh(&s, nullptr);
        Poly p({r.point, r.point, r.point});
        sh.computeTexCoords(0, Vec3(0, 0, 1), p.polygon, p.vertices.data(), 0);
        SCOPED_TRACE(testing::Message() << "axis " << r.axis);
        expectNear(r.want, p.uv(0, 0));
    }
}

// UV maps: the per-polygon values override the first vertex of their point; without a map
// UV gives zeros and the mapped-value code the mapped position.
TEST(SurfaceShading, UVAndMappedValueCoordinates) {
    UVMap* map = new UVMap;
    // The test holds one reference, and one more is taken for each layer slot that stores the map;
    // the test's own is dropped at the end.
    map->addRef();
    map->uvs.set(0, Vec3(0.1f, 0.2f, 0));
    map->uvs.set(1, Vec3(0.3f, 0.4f, 0));
    map->uvs.set(2, Vec3(0.5f, 0.6f, 0));
    map->perPolygon.add(5, 1, Vec3(0.9f, 0.9f, 0.9f));
    map->perPolygon.add(5, 4, Vec3(7, 7, 7));  // not a point of the polygon

    Surface s(nullptr, "a@b");
    // Projection 5 reads UVs from the object layer passed to computeTexCoords; slot 0 is left
    // empty on purpose.
    TextureLayer* uv = addLayer(s, "COLR", 1.0f, 5);
    uv->m_uvMaps.set(0, nullptr);
    uv->m_uvMaps.set(1, map);
    map->addRef();
    TextureLayer* mapped = addLayer(s, "COLR", 1.0f, 0x6D78);
    mapped->m_uvMaps.set(0, nullptr);
    mapped->m_uvMaps.set(1, map);
    map->addRef();
    // A projection-5 layer with no maps fills set 2 with zeros at every vertex.
    TextureLayer* outOfRange = addLayer(s, "COLR", 1.0f, 5);  // no maps at all
    SurfaceShading sh(&s, nullptr);

    // Point 1 appears twice: only the first of its vertices takes the per-polygon value; a
    // point past the map reads zeros.
    Poly p({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}, {0, 1, 1, 9});
    // Selects the polygon's per-polygon entries in the map; the entry for point 4 is never used
    // because no vertex has point 4.
    p.polygon.sourceIndex = 5;
    sh.computeTexCoords(1, Vec3(0, 0, 1), p.polygon, p.vertices.data(), 0);
    expectNear(Vec3(0.1f, 0.2f, 0), p.uv(0, 0));
    // Vertex 1 is the first vertex on point 1, so it takes the per-polygon (0.9, 0.9, 0.9), while
    // vertex 2 on the same point keeps the map's (0.3, 0.4, 0).
    expectNear(Vec3(0.9f, 0.9f, 0.9f), p.uv(1, 0));
    expectNear(Vec3(0.3f, 0.4f, 0), p.uv(2, 0));
    expectNear(Vec3(0, 0, 0), p.uv(3, 0));
    // The mapped values go through the mapping matrix (identity + 0.5).
    expectNear(Vec3(0.6f, 0.7f, 0.5f), p.uv(0, 1));
    expectNear(Vec3(1.4f, 1.4f, 1.4f), p.uv(1, 1));
    for (int j = 0; j < 4; ++j) expectNear(Vec3(0, 0, 0), p.uv(j, 2));

    // Object layer 0 has no map: UV zeros, mapped value the mapped position.
    sh.computeTexCoords(0, Vec3(0, 0, 1), p.polygon, p.vertices.data(), 0);
    expectNear(Vec3(0, 0, 0), p.uv(1, 0));
    // Vertex 1's position (1, 0, 0) plus 0.5 gives (1.5, 0.5, 0.5).
    expectNear(Vec3(1.5f, 0.5f, 0.5f), p.uv(1, 1));
    (void)outOfRange;
    map->release();
}

// An animated stage takes the raw positions; the next stage still uses its own projection.
TEST(SurfaceShading, AnimatedMappingPassesPositions) {
    Surface s(nullptr, "a@b");
    Envelope* e = new Envelope;
    e->addKeyLinear(0.0f, 0.0f);
    e->addKeyLinear(1.0f, 1.0f);
    // An envelope on the centre's x makes the first stage animated.
    addLayer(s, "COLR", 1.0f, 0)->m_center[0].setAnimator(e);
    addLayer(s, "COLR", 1.0f, 0)->m_axis = 2;
    SurfaceShading sh(&s, nullptr);
    Poly p({Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9)});
    sh.computeTexCoords(0, Vec3(0, 0, 1), p.polygon, p.vertices.data(), 0);
    // The animated stage stores vertex 1's raw position (4, 5, 6) unchanged.
    expectNear(Vec3(4, 5, 6), p.uv(1, 0));
    // The second stage, planar on axis 2, gives (4 + 0.5, 5 + 0.5, 0).
    expectNear(Vec3(4.5f, 5.5f, 0), p.uv(1, 1));
}

TEST(SurfaceShading, VertexColours) {
    struct Row {
        float level, offset, opacity;
        bool negative, clamp, rgba;
        Color value;
        Color want;  // base colour (0.5, 0.5, 0.5, 1)
    };
    const Row rows[] = {
        {1, 0, 1, false, false, false, Color(0.2f, 0.4f, 0.6f, 0.3f), Color(0.2f, 0.4f, 0.6f, 1)},
        {1, 0, 1, false, false, true, Color(0.2f, 0.4f, 0.6f, 0.3f), Color(0.2f, 0.4f, 0.6f, 0.3f)},
        {2, 0.1f, 0.5f, false, false, true, Color(0.2f, 0.4f, 0.6f, 0.0f),
         Color(0.5f, 0.7f, 0.9f, 0.5f)},
        // Negative: level -1, offset 1 - 0.
        {1, 0, 1, true, false, false, Color(0.2f, 0.4f, 0.6f, 1), Color(0.8f, 0.6f, 0.4f, 1)},
    };
    for (const Row& r : rows) {
        ColorMap* map = new ColorMap(r.rgba);
        map->addRef();
        map->colors.set(0, r.value);
        Surface s(nullptr, "a@b");
        s.setColor(Vec3(0.5f, 0.5f, 0.5f));
        TextureLayer* L = new TextureLayer;
        L->m_type = fourCC("vcol");
        L->m_channel = fourCC("COLR");
        L->m_level = r.level;
        L->m_offset = r.offset;
        L->m_opacity.setValue(r.opacity);
        L->m_negative = r.negative;
        L->m_clamp = r.clamp;
        L->m_colorMaps.set(0, map);
        s.addTextureLayer(L);
        SurfaceShading sh(&s, nullptr);
        // All three vertices use point 0, so the checked vertex 2 reads the same map colour.
        Poly p({Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0)}, {0, 0, 0});
        sh.computeVertexColors(0, p.polygon, p.vertices.data(), 0);
        const Color& c = p.vertices[2].color;
        SCOPED_TRACE(testing::Message() << "level " << r.level << " negative " << r.negative);
        EXPECT_NEAR(r.want.r, c.r, 1e-6f);
        EXPECT_NEAR(r.want.g, c.g, 1e-6f);
        EXPECT_NEAR(r.want.b, c.b, 1e-6f);
        EXPECT_NEAR(r.want.a, c.a, 1e-6f);
        // Object layer 1 has no map: black, opaque.
        sh.computeVertexColors(1, p.polygon, p.vertices.data(), 0);
        EXPECT_EQ(0.0f, p.vertices[0].color.r);
        EXPECT_EQ(1.0f, p.vertices[0].color.a);
    }
}

// Colours up to 3.5 with two colour stages raise the last stage twice (range 4); clamped
// colours raise nothing; further polygons raise the earlier stage and then the surface shift.
TEST(SurfaceShading, VertexColoursRaiseColourShifts) {
    for (bool clamp : {false, true}) {
        ColorMap* map = new ColorMap(false);
        map->addRef();
        // The peaks 3.5, 15 and 100 raise the shift in three steps, for one polygon each.
        map->colors.set(0, Color(1, 3.5f, 0, 1));
        map->colors.set(1, Color(15, 0, 0, 1));
        map->colors.set(2, Color(100, 0, 0, 1));
        Surface s(nullptr, "a@b");
        addLayer(s, "COLR");
        addLayer(s, "COLR");
        TextureLayer* L = new TextureLayer;
        L->m_type = fourCC("vcol");
        L->m_channel = fourCC("DIFF");
        L->m_clamp = clamp;
        L->m_colorMaps.set(0, map);
        s.addTextureLayer(L);
        SurfaceShading sh(&s, nullptr);
        Poly p({Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0)}, {0, 0, 0});
        sh.computeVertexColors(0, p.polygon, p.vertices.data(), 0);
        SCOPED_TRACE(clamp ? "clamped" : "raising");
        // A clamped layer keeps the range at 1 and raises no shift.
        EXPECT_EQ(clamp ? 1 : 4, sh.getColorRange());
        EXPECT_EQ(0, sh.getStageColorShift(0));
        EXPECT_EQ(clamp ? 0 : 2, sh.getStageColorShift(1));
        EXPECT_EQ(clamp ? 0 : 2, sh.getTotalColorShift());
        if (clamp) continue;
        Poly q({Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0)}, {1, 1, 1});
        // Raising from 15 moves stage 0's shift to 2 and takes the range to 16, with the surface
        // shift still 0.
        sh.computeVertexColors(0, q.polygon, q.vertices.data(), 0);
        EXPECT_EQ(16, sh.getColorRange());
        EXPECT_EQ(2, sh.getStageColorShift(0));
        EXPECT_EQ(0, sh.getColorShift());
        Poly r({Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0)}, {2, 2, 2});
        // At 100 the surface shift takes 2 more, giving a total of 2 + 2 + 2 = 6 and a range of
        // 64.
        sh.computeVertexColors(0, r.polygon, r.vertices.data(), 0);
        EXPECT_EQ(2, sh.getColorShift());
        EXPECT_EQ(64, sh.getColorRange());
        EXPECT_EQ(6, sh.getTotalColorShift());
        // Every shift is at its limit: nothing more is raised.
        sh.computeVertexColors(0, r.polygon, r.vertices.data(), 0);
        EXPECT_EQ(64, sh.getColorRange());
    }
}
