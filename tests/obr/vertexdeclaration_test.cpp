/*
 * Checks how VertexDeclaration turns a SurfaceShading into a device vertex declaration and into
 * packed vertex bytes. Each shading is built from a Surface whose layers come from addLayer,
 * addVertexColors and animate, and from a WeightedMesh that supplies only a bone-weight count. The
 * engine's fixedFunction flag in force when the shading is made is part of each case. Declarations
 * are read back with elementsOf and compared, along with stride and offsets, against a table.
 * packVertex and computeTangentFrames are then run on bytes laid out by getStride,
 * getTexCoordOffset and getTangentOffset, with BumpQuad packing a four-corner quad for the tangent
 * tests.
 */
#include "obr/vertexdeclaration.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/polygon.h"
#include "obr/polymesh.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/value.h"
#include "obr/vertexmap.h"
#include "support/engine_setup.h"
#include "support/report_capture.h"

namespace {

// The address of a one-byte global gives every layer the same non-null texture pointer without
// building a Texture.
char g_textureStorage;
Texture* const TEX = reinterpret_cast<Texture*>(&g_textureStorage);

// Adds an image-map layer on the given channel and returns it so the caller can animate it. memcpy
// reads five bytes, so channel must be a four-letter code plus its terminator, as every call here
// passes.
TextureLayer* addLayer(Surface& s, const char* channel) {
    TextureLayer* layer = new TextureLayer;
    layer->m_type = fourCC("IMAP");
    char code[5];
    memcpy(code, channel, 5);
    layer->m_channel = fourCC(code);
    layer->m_texture = TEX;
    s.addTextureLayer(layer);
    return layer;
}

// A vertex-colour layer on the colour channel whose map (the layer's reference) gives point 0
// the colour c.
void addVertexColors(Surface& s, const Color& c) {
    ColorMap* map = new ColorMap(false);
    map->addRef();
    // Only point 0 gets a colour; PacksVertices uses a polygon whose corners are all point 0.
    map->colors.set(0, c);
    TextureLayer* layer = new TextureLayer;
    layer->m_type = fourCC("vcol");
    layer->m_channel = fourCC("COLR");
    layer->m_colorMaps.set(0, map);
    s.addTextureLayer(layer);
}

// A linear envelope from 0 at time 0 to 1 at time 1 on the first centre component. In the tables,
// the animated second stage gets a three-float coordinate set (F3, index 1), while the static
// first stage gets F2.
void animate(TextureLayer* layer) {
    Envelope* e = new Envelope;
    e->addKeyLinear(0.0f, 0.0f);
    e->addKeyLinear(1.0f, 1.0f);
    layer->m_center[0].setAnimator(e);
}

// A mesh that only carries the bone weights a shading reads.
struct WeightedMesh : PolyMesh {
    // The overrides do nothing, so the shading sees a mesh with no geometry and just this weight
    // count.
    WeightedMesh(Engine* e, int weights) : PolyMesh(e, nullptr) { m_triList.numBoneWeights = weights; }
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
};

// The four D3DVERTEXELEMENT9 fields the tables compare; Stream and Method are checked separately
// in elementsOf.
struct Element {
    int offset, type, usage, index;
    bool operator==(const Element& o) const {
        return offset == o.offset && type == o.type && usage == o.usage && index == o.index;
    }
};
// Lets gtest print both vectors when an element comparison fails.
std::ostream& operator<<(std::ostream& os, const Element& e) {
    return os << "{" << e.offset << ", type " << e.type << ", usage " << e.usage << ", " << e.index
              << "}";
}

// The elements of the device declaration, without the end marker.
std::vector<Element> elementsOf(IDirect3DVertexDeclaration9* declaration) {
    std::vector<Element> out;
    // Room for the longest declaration plus its end element. count goes in as the capacity, and
    // GetDeclaration sets it to the number written.
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
    UINT count = MAXD3DDECLLENGTH + 1;
    // A null declaration or a failed call gives an empty vector, which cannot equal any expected
    // row.
    if (!declaration || FAILED(declaration->GetDeclaration(elements, &count))) return out;
    // Stream 0xFF marks the end element, which is left out.
    for (UINT i = 0; i < count && elements[i].Stream != 0xFF; ++i) {
        EXPECT_EQ(elements[i].Stream, 0);
        EXPECT_EQ(elements[i].Method, D3DDECLMETHOD_DEFAULT);
        out.push_back({elements[i].Offset, elements[i].Type, elements[i].Usage, elements[i].UsageIndex});
    }
    return out;
}

MeshVertex zeroVertex() {
    MeshVertex v;
    // Zeroing the whole vertex makes the fields a test does not set come out as zero.
    memset((void*)&v, 0, sizeof(v));
    return v;
}

// Short names for the usage and type codes so each table element fits on a line.
const int P = D3DDECLUSAGE_POSITION, N = D3DDECLUSAGE_NORMAL, C = D3DDECLUSAGE_COLOR,
          T = D3DDECLUSAGE_TEXCOORD;
const int F1 = D3DDECLTYPE_FLOAT1, F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3,
          COL = D3DDECLTYPE_D3DCOLOR;

}  // namespace

TEST(VertexDeclaration, ShadingsToElements) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine* e = s.engine.get();
    struct Row {
        const char* name;
        bool effectPath;
        int boneWeights;
        std::function<void(Surface&)> layers;
        int stride, texCoordOffset, tangentOffset;
        std::vector<Element> elements;
    };
    // Strides add up as position 12 + normal 12, then D3DCOLOR 4, F2 8, F3 12, UBYTE4 4, F1 4. For
    // example, the coloured row gives 24 + 4 + 8 + 12 = 48. In these rows texCoordOffset is the
    // offset of the last stage's coordinate set (36, 32), or 0 with no stages.
    const Row rows[] = {
        {"no stages", false, 0, [](Surface&) {}, 24, 0, 0, {{0, F3, P, 0}, {12, F3, N, 0}}},
        {"two stages, the second animated, with colours", false, 0,
         [](Surface& s) {
             addLayer(s, "COLR");
             animate(addLayer(s, "COLR"));
             addVertexColors(s, Color(0.5f, 0.5f, 0.5f));
         },
         48, 36, 0,
         {{0, F3, P, 0}, {12, F3, N, 0}, {24, COL, C, 0}, {28, F2, T, 0}, {36, F3, T, 1}}},
        {"three bone weights", false, 3, [](Surface&) {}, 40, 0, 0,
         {{0, F3, P, 0},
          {12, F3, N, 0},
          {24, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0},
          {28, F3, D3DDECLUSAGE_BLENDWEIGHT, 0}}},
        {"one bone weight", false, 1, [](Surface&) {}, 32, 0, 0,
         {{0, F3, P, 0},
          {12, F3, N, 0},
          {24, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0},
          {28, F1, D3DDECLUSAGE_BLENDWEIGHT, 0}}},
        // The four tangent elements are the coordinate sets after the stages.
        {"a colour and a bump stage with tangents", true, 0,
         [](Surface& s) {
             addLayer(s, "COLR");
             addLayer(s, "BUMP");
         },
         24 + 16 + 48, 32, 40,
         {{0, F3, P, 0},
          {12, F3, N, 0},
          {24, F2, T, 0},
          {32, F2, T, 1},
          {40, F3, T, 2},
          {52, F3, T, 3},
          {64, F3, T, 4},
          {76, F3, T, 5}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The flag is set once before the layers are added and again before the shading is made.
        // In the bone-weight rows the two values differ.
        e->fixedFunction = !r.effectPath;
        Surface surface(nullptr, "a@b");
        r.layers(surface);
        WeightedMesh mesh(e, r.boneWeights);
        // Bone weights and tangents come with the effect path.
        e->fixedFunction = !(r.effectPath || r.boneWeights > 0);
        SurfaceShading shading(&surface, &mesh);
        VertexDeclaration d(e, &shading);
        EXPECT_EQ(d.getShading(), &shading);
        EXPECT_EQ(d.getStride(), r.stride);
        EXPECT_EQ(d.getTexCoordOffset(), r.texCoordOffset);
        EXPECT_EQ(d.getTangentOffset(), r.tangentOffset);
        EXPECT_EQ(elementsOf(d.getDeclaration(0)), r.elements);
        EXPECT_FALSE(d.isSoftwareVertexProcessing());
    }
    // Restores the flag so the plain declaration below is built under fixed function.
    e->fixedFunction = true;

    // Applying sets the current device's declaration; without hardware vertex shaders the
    // declaration asks for software vertex processing.
    e->hardwareVertexShaders = false;
    // With no shading there are only position and normal, so the stride is 24.
    VertexDeclaration plain(e, nullptr);
    EXPECT_TRUE(plain.isSoftwareVertexProcessing());
    EXPECT_EQ(plain.getStride(), 24);
    plain.apply();
    IDirect3DVertexDeclaration9* set = nullptr;
    ASSERT_EQ(e->d3ddevice->GetVertexDeclaration(&set), D3D_OK);
    EXPECT_EQ(set, plain.getDeclaration(0));
    // GetVertexDeclaration hands back a reference that has to be released.
    if (set) set->Release();
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// Packed words in element order; the colour divided by the colour range.
TEST(VertexDeclaration, PacksVertices) {
    Surface surface(nullptr, "a@b");
    addLayer(surface, "COLR");
    animate(addLayer(surface, "COLR"));
    addVertexColors(surface, Color(2, 2, 2));
    SurfaceShading shading(&surface, nullptr);
    // A vertex colour of 2 raises the colour range to 2.
    int points[3] = {0, 0, 0};
    // Three corners all on point 0, so computeVertexColors reads the colour 2 for each.
    Polygon polygon{3, points, 0, 0, nullptr};
    MeshVertex scratch[3] = {zeroVertex(), zeroVertex(), zeroVertex()};
    // Must run before the declaration is built so that the raised colour range is in effect when
    // it is constructed.
    shading.computeVertexColors(0, polygon, scratch, 0);
    ASSERT_EQ(shading.getColorRange(), 2);
    VertexDeclaration d(nullptr, &shading);
    ASSERT_EQ(d.getStride(), 48);

    struct Row {
        Color color;
        uint32_t packed;
    };
    // The packed word is ARGB, with red, green and blue divided by the range 2 and alpha not: (1,
    // 0.5, 0, 0.5) gives R 0.5→0x80, G 0.25→0x40, B 0, A 0.5→0x80. In the last row, 4/2 and 2/2
    // both give 0xFF, -1/2 clamps to 0, and alpha 2 clamps to 0xFF.
    const Row rows[] = {
        {Color(2, 2, 2, 1), 0xFFFFFFFFu},
        {Color(1, 0.5f, 0, 0.5f), 0x80804000u},
        {Color(4, -1, 2, 2), 0xFFFF00FFu},  // clamped
    };
    for (const Row& r : rows) {
        MeshVertex v = zeroVertex();
        v.position = Vec3(1, 2, 3);
        v.normal = Vec3(0, 0, 1);
        v.color = r.color;
        v.texCoords[0] = Vec3(0.25f, 0.5f, 9);
        v.texCoords[1] = Vec3(4, 5, 6);
        unsigned char out[49];
        out[48] = 0xAB;
        d.packVertex(out, v);
        float f[12];
        // Floats 0–5 are position and normal, float 6 holds the colour word, 7–8 are set 0 (its z
        // of 9 is dropped because the set is F2), and 9–11 are set 1.
        memcpy(f, out, 48);
        uint32_t color;
        memcpy(&color, out + 24, 4);
        EXPECT_EQ(color, r.packed);
        const float want[] = {1, 2, 3, 0, 0, 1};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(f[i], want[i]) << i;
        EXPECT_EQ(f[7], 0.25f);
        EXPECT_EQ(f[8], 0.5f);
        EXPECT_EQ(f[9], 4.0f);
        EXPECT_EQ(f[10], 5.0f);
        EXPECT_EQ(f[11], 6.0f);
        EXPECT_EQ(out[48], 0xAB);  // nothing past the stride
    }
}

namespace {

// A quad in the XY plane over a bump stage; u = slope * x (+ offset), normals +Z (scaled by 2:
// the frames normalise them in place).
struct BumpQuad {
    // Members are built in declaration order, so the surface and mesh exist before the shading,
    // and the shading before the declaration.
    Surface surface{nullptr, "a@b"};
    WeightedMesh mesh;
    SurfaceShading shading;
    VertexDeclaration declaration;
    std::vector<unsigned char> bytes;

    explicit BumpQuad(Engine* e)
        : mesh(e, 0), shading((addLayer(surface, "BUMP"), &surface), &mesh), declaration(e, &shading) {}

    void pack(const float u[4], const Vec3 normals[4]) {
        const Vec3 corners[4] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
        int stride = declaration.getStride();
        // Filling with 0xEE means any byte the packing or the frames leave unwritten shows up as
        // nonzero.
        bytes.assign((size_t)stride * 4, 0xEE);
        for (int i = 0; i < 4; ++i) {
            MeshVertex v = zeroVertex();
            v.position = corners[i];
            v.normal = normals[i];
            // Only u changes between corners, so u alone decides the tangent direction.
            v.texCoords[0] = Vec3(u[i], 0.5f, 0);
            declaration.packVertex(&bytes[(size_t)i * stride], v);
        }
    }
    Vec3 element(int vertex, int k) const {
        Vec3 v;
        // Element k is the k-th twelve-byte F3 starting at the tangent offset.
        memcpy(&v, &bytes[(size_t)vertex * declaration.getStride() + declaration.getTangentOffset() + 12 * k], 12);
        return v;
    }
    Vec3 normal(int vertex) const {
        Vec3 v;
        // The normal follows the twelve-byte position.
        memcpy(&v, &bytes[(size_t)vertex * declaration.getStride() + 12], 12);
        return v;
    }
};

void expectVec(const Vec3& want, const Vec3& got) {
    EXPECT_NEAR(want.x, got.x, 1e-6f);
    EXPECT_NEAR(want.y, got.y, 1e-6f);
    EXPECT_NEAR(want.z, got.z, 1e-6f);
}

}  // namespace

TEST(VertexDeclaration, TangentFramesOfAQuad) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    s.engine->fixedFunction = false;
    BumpQuad q(s.engine.get());
    ASSERT_TRUE(q.shading.needsTangents());
    // 32 is position 12 + normal 12 + one F2 stage 8, so the stride is 32 + 48 = 80.
    ASSERT_EQ(q.declaration.getTangentOffset(), 32);
    // Two triangles sharing the diagonal 0–2, so every corner is in at least one triangle.
    const int indices[6] = {0, 1, 2, 0, 2, 3};
    // Length-2 normals, expected back as unit vectors.
    const Vec3 up[4] = {Vec3(0, 0, 2), Vec3(0, 0, 2), Vec3(0, 0, 2), Vec3(0, 0, 2)};

    // u = 2x: T = (p2 - p1)(u0 - u1) - (p0 - p1)(u2 - u1) is -Y on both triangles, C = T x N is
    // -X; element 2 = C x T is +Z, along the normal.
    const float slope[4] = {0, 2, 2, 0};
    q.pack(slope, up);
    EXPECT_TRUE(q.declaration.computeTangentFrames(q.bytes.data(), indices, 4, 6));
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        expectVec(Vec3(-1, 0, 0), q.element(v, 0));
        expectVec(Vec3(0, -1, 0), q.element(v, 1));
        expectVec(Vec3(0, 0, 1), q.element(v, 2));
        expectVec(Vec3(0, 0, 0), q.element(v, 3));
        expectVec(Vec3(0, 0, 1), q.normal(v));
    }

    // u running the other way turns T and C round.
    const float mirrored[4] = {1, 0, 0, 1};
    q.pack(mirrored, up);
    q.declaration.computeTangentFrames(q.bytes.data(), indices, 4, 6);
    expectVec(Vec3(1, 0, 0), q.element(1, 0));
    expectVec(Vec3(0, 1, 0), q.element(1, 1));
    expectVec(Vec3(0, 0, 1), q.element(1, 2));

    // Equal u: every triangle adds zero vectors, which stay zero.
    const float flat[4] = {0.3f, 0.3f, 0.3f, 0.3f};
    q.pack(flat, up);
    q.declaration.computeTangentFrames(q.bytes.data(), indices, 4, 6);
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 4; ++k) expectVec(Vec3(0, 0, 0), q.element(v, k));
    expectVec(Vec3(0, 0, 1), q.normal(2));

    // Handedness: C is taken against the first vertex's normal; a vertex whose own normal
    // points the other way gets element 2 negated.
    const Vec3 flipped[4] = {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, -3), Vec3(0, 0, 1)};
    // Vertex 2's normal of length 3 also comes back normalised to -Z.
    q.pack(slope, flipped);
    q.declaration.computeTangentFrames(q.bytes.data(), indices, 4, 6);
    expectVec(Vec3(0, 0, -1), q.normal(2));
    expectVec(Vec3(0, 0, -1), q.element(2, 2));
    expectVec(Vec3(-1, 0, 0), q.element(2, 0));
    expectVec(Vec3(0, 0, 1), q.element(3, 2));
}

// Triangles with an index at or past the vertex count (or below 0) are skipped; the call reports
// once. A shading without tangents leaves the bytes alone.
TEST(VertexDeclaration, TangentFramesSkipTrianglesOutsideTheVertices) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    s.engine->fixedFunction = false;
    BumpQuad q(s.engine.get());
    const Vec3 up[4] = {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1)};
    const float slope[4] = {0, 1, 1, 0};
    q.pack(slope, up);
    // The first triangle is valid; the second uses 4, which equals the vertex count, and the third
    // uses -1.
    const int indices[9] = {0, 1, 2, 0, 2, 4, 3, -1, 0};
    ReportCapture reports;
    // Skipping triangles still counts as success, and the two bad triangles give a single report.
    EXPECT_TRUE(q.declaration.computeTangentFrames(q.bytes.data(), indices, 4, 9));
    EXPECT_EQ(ReportCapture::count(), 1u);
    // With u = x, the first triangle alone still gives vertex 0 the element -X.
    expectVec(Vec3(-1, 0, 0), q.element(0, 0));
    expectVec(Vec3(0, 0, 0), q.element(3, 0));  // only in skipped triangles

    // Under fixed function the shading does not need tangents, so the bytes must come back exactly
    // as the 0x5A fill.
    s.engine->fixedFunction = true;
    Surface plain(nullptr, "a@b");
    addLayer(plain, "BUMP");
    SurfaceShading shading(&plain, nullptr);
    VertexDeclaration d(s.engine.get(), &shading);
    std::vector<unsigned char> bytes((size_t)d.getStride() * 4, 0x5A);
    std::vector<unsigned char> before = bytes;
    EXPECT_TRUE(d.computeTangentFrames(bytes.data(), indices, 4, 6));
    EXPECT_EQ(bytes, before);
}
