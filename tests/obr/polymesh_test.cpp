// The polygon mesh build on hand-made layers (no device: the subsets collect and hold no
// buffers): triangles, double sides and back surfaces, smoothing, welding, compaction, skin
// weights, the kept triangle list and the mesh cache.
#include <crtdbg.h>
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "obr/lwobject.h"
#include "obr/polymesh.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

namespace {

const float DEG = 3.14159265358979f / 180.0f;

// A texture the layers only point at.
char g_textureStorage;
Texture* const TEX = reinterpret_cast<Texture*>(&g_textureStorage);

struct Face {
    std::vector<int> points;
    int surface;
};

// A layer of the given points and faces over an object with `surfaces` surface tags; `mesh` is
// made by build() and deleted before the object.
struct Layer {
    explicit Layer(int surfaces) : lwo(nullptr, "test.lwo") {
        lwo.setSurfaceCount(surfaces);
        for (int i = 0; i < surfaces; ++i) {
            owned.emplace_back(new Surface(nullptr, ("test.lwo@s" + std::to_string(i)).c_str()));
            lwo.setSurface(i, owned.back().get());
        }
    }
    ~Layer() { mesh.reset(); }
    Surface& surface(int i) { return *owned[(size_t)i]; }

    PolyMesh* build(const std::vector<Vec3>& points, const std::vector<Face>& faces,
                    std::vector<WeightMap*> maps = {}) {
        Vec3* p = new Vec3[points.size() + 1];
        for (size_t i = 0; i < points.size(); ++i) p[i] = points[i];
        Polygon* polys = new Polygon[faces.size() + 1];
        for (size_t i = 0; i < faces.size(); ++i) {
            const Face& f = faces[i];
            int* idx = f.points.empty() ? nullptr : new int[f.points.size()];
            for (size_t k = 0; k < f.points.size(); ++k) idx[k] = f.points[k];
            polys[i] = Polygon{(int)f.points.size(), idx, f.surface, (int)i, nullptr};
        }
        mesh.reset(new PolyMesh(nullptr, &lwo, (int)faces.size(), (int)points.size(), polys, p,
                                maps));
        mesh->setName("test.lwo:1");
        mesh->setLayerNumber(0);
        return mesh.get();
    }

    std::vector<std::unique_ptr<Surface>> owned;
    LWObject lwo;
    std::unique_ptr<PolyMesh> mesh;
};

// Two quads sharing the edge x = 0; the second leaves the first's plane by `angle`.
std::vector<Vec3> hingePoints(float angle) {
    const float c = cosf(angle), s = sinf(angle);
    return {{-1, 0, 0}, {-1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {c, 1, -s}, {c, 0, -s}};
}
const std::vector<Face> HINGE = {{{0, 1, 2, 3}, 0}, {{3, 2, 4, 5}, 0}};

std::vector<int> indices(const PolyMesh* m) {
    return std::vector<int>(m->getTriIndices(), m->getTriIndices() + m->getTriIndexCount());
}

void expectNear(const Vec3& want, const Vec3& got, float tolerance = 1e-5f) {
    EXPECT_NEAR(want.x, got.x, tolerance);
    EXPECT_NEAR(want.y, got.y, tolerance);
    EXPECT_NEAR(want.z, got.z, tolerance);
}

}  // namespace

// Counts of the welded list and its subsets for the basic layers.
TEST(PolyMeshBuild, TrianglesAndSurfaces) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        std::vector<Face> faces;
        int surfaces;
        bool doubleSided;
        int backSurface;
        std::vector<int> indices;
        int vertices;
        std::vector<int> subsetVertices;  // per subset
    };
    const std::vector<Vec3> quad = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    const Case cases[] = {
        {"triangle", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{{0, 1, 2}, 0}}, 1, false, -1,
         {0, 1, 2}, 3, {3}},
        {"quad", quad, {{{0, 1, 2, 3}, 0}}, 1, false, -1, {0, 1, 2, 2, 3, 0}, 4, {4}},
        // Each triangle is followed by its reverse over the same records.
        {"double sided", quad, {{{0, 1, 2, 3}, 0}}, 1, true, -1,
         {0, 1, 2, 2, 1, 0, 2, 3, 0, 0, 3, 2}, 4, {4}},
        // The reversed triangles go to the back surface with copies of their own.
        {"back surface", quad, {{{0, 1, 2, 3}, 0}}, 2, false, 1,
         {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}, 8, {4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer layer(c.surfaces);
        layer.surface(0).m_doubleSided = c.doubleSided;
        layer.surface(0).m_backSurface = c.backSurface;
        PolyMesh* m = layer.build(c.points, c.faces);
        EXPECT_TRUE(m->prepare(true));
        EXPECT_EQ(c.indices, indices(m));
        EXPECT_EQ(c.vertices, m->getTriVertexCount());
        ASSERT_EQ((int)c.subsetVertices.size(), m->getNumSubsets());
        for (int i = 0; i < m->getNumSubsets(); ++i) {
            EXPECT_EQ(c.subsetVertices[(size_t)i], m->getSubset(i)->getVertexCount());
            EXPECT_EQ(layer.lwo.getSurface(i), m->getSubset(i)->getSurface());
        }
        EXPECT_EQ(c.surfaces, m->getNumShadings());
        // A reversed triangle keeps the front's normal.
        for (int v = 0; v < m->getTriVertexCount(); ++v)
            expectNear(Vec3(0, 0, -1), m->getTriVertices()[v].normal);
    }
}

// Reversed triangles of a back surface name its vertices locally.
TEST(PolyMeshBuild, BackSurfaceLocalIndices) {
    Layer layer(2);
    layer.surface(0).m_backSurface = 1;
    PolyMesh* m = layer.build({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{{0, 1, 2}, 0}});
    ASSERT_TRUE(m->prepare(true));
    const TriList& t = m->getTriList();
    ASSERT_EQ(2, t.localIndices.getSize());
    EXPECT_EQ(std::vector<int>({0, 1, 2}), std::vector<int>(t.localIndices[1], t.localIndices[1] + 3));
    EXPECT_EQ(3, t.vertexStarts[1]);
    EXPECT_EQ(3, t.indexStarts[1]);
    expectNear(Vec3(0, 0, 0), t.vertices[t.vertexStarts[1] + 2].position);
}

// Below the smoothing angle the shared points get one averaged normal and weld; above it the
// quads keep their own.
TEST(PolyMeshBuild, SmoothingAngle) {
    struct Case {
        float angle;
        int vertices;
    };
    for (const Case& c : {Case{10 * DEG, 6}, Case{60 * DEG, 8}}) {
        SCOPED_TRACE(c.angle / DEG);
        Layer layer(1);
        layer.surface(0).setSmoothingAngle(30 * DEG);
        PolyMesh* m = layer.build(hingePoints(c.angle), HINGE);
        ASSERT_TRUE(m->prepare(true));
        EXPECT_EQ(c.vertices, m->getTriVertexCount());
        const MeshVertex* v = m->getTriVertices();
        for (int i = 0; i < m->getTriVertexCount(); ++i) {
            const bool shared = v[i].position.x == 0.0f;
            Vec3 flat = v[i].position.x < 0 ? Vec3(0, 0, -1)
                                            : Vec3(-sinf(c.angle), 0, -cosf(c.angle));
            if (shared && c.vertices == 6)
                expectNear(Vec3(-sinf(c.angle / 2), 0, -cosf(c.angle / 2)), v[i].normal);
            else if (!shared)
                expectNear(flat, v[i].normal);
        }
        // Point groups name the first welded vertex of their point.
        for (int i = 0; i < m->getTriVertexCount(); ++i) {
            const int g = v[i].pointGroup;
            ASSERT_LE(g, i);
            EXPECT_EQ(v[g].position.x, v[i].position.x);
            EXPECT_EQ(v[g].position.z, v[i].position.z);
        }
    }
}

// Texture coordinates 5e-7 apart are one vertex, 2e-6 apart two.
TEST(PolyMeshBuild, TextureCoordinateTolerance) {
    for (float delta : {5e-7f, 2e-6f}) {
        SCOPED_TRACE(delta);
        Layer layer(1);
        UVMap* map = new UVMap;
        map->addRef();
        for (int i = 0; i < 6; ++i) map->uvs.set(i, Vec3(0.25f, 0.5f, 0));
        // The second quad sees its first corner (point 3) a little off.
        map->perPolygon.add(1, 3, Vec3(0.25f + delta, 0.5f, 0));
        TextureLayer* uv = new TextureLayer;
        uv->m_type = fourCC("IMAP");
        uv->m_channel = fourCC("COLR");
        uv->m_level = 1.0f;
        uv->m_texture = TEX;
        uv->m_projection = 5;
        uv->m_uvMaps.set(0, map);
        layer.surface(0).addTextureLayer(uv);
        layer.surface(0).setSmoothingAngle(30 * DEG);
        PolyMesh* m = layer.build(hingePoints(0), HINGE);
        ASSERT_TRUE(m->prepare(true));
        ASSERT_EQ(1, m->getShading(0)->getStageCount());
        EXPECT_EQ(delta < 1e-6f ? 6 : 7, m->getTriVertexCount());
    }
}

// Compaction keeps the order and drops short polygons and those of no valid surface (one
// report); the build reads the kept ones.
TEST(PolyMeshBuild, CompactionAndBadSurfaces) {
    ReportCapture reports;
    g_assertLevel = 1;
    Layer layer(2);
    layer.surface(1).m_backSurface = 7;
    const std::vector<Vec3> points = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    PolyMesh* m = layer.build(points, {{{0, 1}, 0},
                                       {{0, 1, 2}, 0},
                                       {{1, 3, 2}, 5},
                                       {{}, 0},
                                       {{1, 3, 2}, 0},
                                       {{0, 1, 2}, 1},
                                       {{2}, 0},
                                       {{1, 3, 2}, -1}});
    ASSERT_TRUE(m->prepare(true));
    ASSERT_EQ(2, m->getPolygonCount());
    EXPECT_EQ(1, m->getPolygons()[0].sourceIndex);
    EXPECT_EQ(4, m->getPolygons()[1].sourceIndex);
    EXPECT_EQ(m, m->getPolygons()[1].mesh);
    EXPECT_EQ(6, m->getNumVertices());
    EXPECT_EQ(1u, ReportCapture::countOf(_CRT_ERROR) + ReportCapture::countOf(_CRT_WARN));
    EXPECT_EQ(6, m->getTriIndexCount());
}

// The kept list read with a stride of 224 bytes, as the triangle-mesh collision reads it; the
// box and the position array; the cache name.
TEST(PolyMeshBuild, KeptListBoxAndNames) {
    Layer layer(1);
    PolyMesh* m = layer.build({{0, 0, 0}, {0, 2, 0}, {3, 2, 0}, {3, 0, -1}}, {{{0, 1, 2, 3}, 0}});
    EXPECT_EQ(nullptr, m->getPositions(0));
    ASSERT_TRUE(m->prepare(true));
    EXPECT_EQ(m->getPoints(), m->getPositions(0));
    expectNear(Vec3(0, 0, -1), m->getBoxMin());
    expectNear(Vec3(3, 2, 0), m->getBoxMax());
    EXPECT_STREQ("test.lwo_1.cache", m->getCacheName().c_str());
    const unsigned char* bytes = (const unsigned char*)m->getTriVertices();
    for (int i = 0; i < m->getTriIndexCount(); ++i) {
        float p[3];
        memcpy(p, bytes + 224 * m->getTriIndices()[i], sizeof p);
        const Polygon& poly = m->getPolygons()[0];
        bool found = false;
        for (int k = 0; k < poly.count; ++k) {
            const Vec3& q = m->getPoints()[poly.indices[k]];
            found |= q.x == p[0] && q.y == p[1] && q.z == p[2];
        }
        EXPECT_TRUE(found) << i;
    }
    // Without keepData the list goes after the build; the subsets keep their copies.
    Layer other(1);
    PolyMesh* dropped = other.build({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{{0, 1, 2}, 0}});
    ASSERT_TRUE(dropped->prepare(false));
    EXPECT_EQ(nullptr, dropped->getTriVertices());
    EXPECT_EQ(nullptr, dropped->getTriIndices());
    EXPECT_EQ(3, dropped->getSubset(0)->getVertexCount());
    EXPECT_TRUE(dropped->prepare(false));  // once only
}

TEST(PolyMeshBuild, EmptyMeshHasAZeroBox) {
    Layer layer(1);
    PolyMesh* m = layer.build({}, {});
    EXPECT_TRUE(m->prepare(true));
    expectNear(Vec3(0, 0, 0), m->getBoxMin());
    expectNear(Vec3(0, 0, 0), m->getBoxMax());
    EXPECT_EQ(0, m->getNumSubsets());
    EXPECT_EQ(0, m->getTriVertexCount());
}

// Weights of the vertices of a triangle whose first corner lies at the start of bone 0.
TEST(PolyMeshBuild, SkinWeights) {
    struct Case {
        const char* name;
        std::vector<float> strengths;  // one bone per entry, along +z
        float offset;                   // bone b starts at (offset + 2 b, 0, 0)
        bool zero;
    };
    const Case cases[] = {
        {"at the start of a bone", {1, 1}, 0, false},
        {"six bones keep four", {1, 1, 1, 1, 1, 1}, 0, false},
        // Away from every bone: a strength of 0 at distance 0 would still be the largest float.
        {"all weights 0", {0, 0, 0}, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer layer(1);
        PolyMesh* m = layer.build({{0, 0, 0}, {0.5f, 3, 0}, {1, 0, 0}}, {{{0, 1, 2}, 0}});
        for (size_t b = 0; b < c.strengths.size(); ++b) {
            Bone* bone = new Bone(nullptr, 0, (int)b);
            bone->setRestPosition(Vec3(c.offset + 2.0f * b, 0, 0));
            bone->setRestLength(1.0f);
            bone->strength = c.strengths[b];
            bone->scaleStrength = false;
            bone->limitedRange = false;
            m->addBone(bone);
        }
        m->setBoneFalloffType(2);  // 1 / distance^2
        m->prepare(true);           // the dynamic subsets have no device to make buffers on
        const int n = c.strengths.size() < 4 ? (int)c.strengths.size() : 4;
        EXPECT_EQ(n, m->getNumBoneWeights());
        const TriList& t = m->getTriList();
        ASSERT_NE(nullptr, t.vertices);
        ASSERT_NE(nullptr, t.skinnedVertices);
        for (int v = 0; v < t.numVertices; ++v) {
            const MeshVertex& mv = t.vertices[v];
            float sum = 0;
            for (int k = 0; k < n; ++k) sum += mv.boneWeights[k];
            EXPECT_NEAR(c.zero ? 0.0f : 1.0f, sum, 1e-5f);
            if (mv.position.x == 0 && mv.position.y == 0 && !c.zero) {
                EXPECT_EQ(0, mv.boneIndices[0]);
                EXPECT_NEAR(1.0f, mv.boneWeights[0], 1e-6f);
            }
            // The stored bones are the nearest ones, by decreasing weight.
            for (int k = 1; k < n && !c.zero; ++k)
                EXPECT_GE(mv.boneWeights[k - 1], mv.boneWeights[k]);
            if (mv.position.x == 1 && !c.zero) {
                for (int k = 0; k < n; ++k) EXPECT_LT(mv.boneIndices[k], 4);
            }
        }
    }
}

// The weight maps are released by the build and the list emptied.
TEST(PolyMeshBuild, WeightMapsReleased) {
    Layer layer(1);
    WeightMap* map = new WeightMap;
    map->name = "arm";
    for (int i = 0; i < 3; ++i) map->weights.set(i, 1.0f);
    map->addRef();
    map->addRef();  // the test's own
    PolyMesh* m = layer.build({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{{0, 1, 2}, 0}}, {map});
    EXPECT_EQ(map, m->findWeightMap("arm"));
    EXPECT_EQ(nullptr, m->findWeightMap("leg"));
    m->prepare(true);
    EXPECT_TRUE(m->getSkinWeightMaps().empty());
    EXPECT_EQ(1, map->getRefCount());
    map->release();
}

// writeCache then readCache gives the same list; a cache whose counts pass its bytes is
// refused.
TEST(PolyMeshCache, RoundTripAndShortFiles) {
    TempFolder folder;
    folder.enter("work");
    Layer layer(2);
    layer.surface(0).m_backSurface = 1;
    PolyMesh* m = layer.build(hingePoints(10 * DEG), HINGE);
    ASSERT_TRUE(m->prepare(true));
    const TriList& t = m->getTriList();
    ASSERT_TRUE(t.writeCache("mesh.cache"));

    DiskBinfile disk(".\\;..\\");
    TriList read;
    ASSERT_TRUE(read.readCache(&disk, "mesh.cache"));
    EXPECT_EQ(0, disk.getSize());  // closed
    ASSERT_EQ(t.numVertices, read.numVertices);
    ASSERT_EQ(t.numIndices, read.numIndices);
    EXPECT_EQ(0, memcmp(t.vertices, read.vertices, sizeof(MeshVertex) * (size_t)t.numVertices));
    EXPECT_EQ(0, memcmp(t.indices, read.indices, sizeof(int) * (size_t)t.numIndices));
    ASSERT_EQ(t.indexStarts.getSize(), read.indexStarts.getSize());
    for (int s = 0; s < t.indexStarts.getSize(); ++s) {
        EXPECT_EQ(t.subsetSurfaces[s], read.subsetSurfaces[s]);
        EXPECT_EQ(t.indexStarts[s], read.indexStarts[s]);
        EXPECT_EQ(t.vertexStarts[s], read.vertexStarts[s]);
        EXPECT_EQ(t.vertexEnds[s], read.vertexEnds[s]);
        EXPECT_EQ(t.indexEnds[s], read.indexEnds[s]);
        const int n = t.indexEnds[s] - t.indexStarts[s];
        EXPECT_EQ(0, memcmp(t.localIndices[s], read.localIndices[s], sizeof(int) * (size_t)n));
    }
    EXPECT_EQ(t.numBoneWeights, read.numBoneWeights);

    // Cut anywhere, or a count past the file, the cache is refused and the list unchanged.
    const std::string whole = folder.get("work/mesh.cache");
    for (size_t cut : {(size_t)0, (size_t)7, (size_t)100, whole.size() - 1}) {
        folder.put("work/cut.cache", whole.substr(0, cut));
        EXPECT_FALSE(read.readCache(&disk, "cut.cache")) << cut;
        EXPECT_EQ(0, disk.getSize());
        EXPECT_EQ(t.numVertices, read.numVertices);
    }
    std::string huge = whole;
    const int big = 0x7FFFFFF0;
    memcpy(&huge[0], &big, 4);
    folder.put("work/huge.cache", huge);
    EXPECT_FALSE(read.readCache(&disk, "huge.cache"));
    EXPECT_FALSE(read.readCache(&disk, "missing.cache"));
}

// The unused helpers.
TEST(PolyMeshHelpers, FreeHelpersAndAtlas) {
    expectNear(Vec3(0, 0, 1), triangleNormal(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)));
    EXPECT_EQ(1, dominantAxis(-3, 2, 1));
    EXPECT_EQ(2, dominantAxis(1, -3, 2));
    EXPECT_EQ(0, dominantAxis(1, 2, 3));
    EXPECT_EQ(1, dominantAxis(2, 2, 2));
    EXPECT_FLOAT_EQ(6.0f, triangleArea2D(0, 0, 4, 0, 0, 3));
    EXPECT_TRUE(IndexedKey(0, 2.0f) < IndexedKey(1, 1.0f));
    EXPECT_EQ(0.0f, IndexedKey(5).key);

    ReportCapture reports;
    g_assertLevel = 3;
    Layer layer(1);
    PolyMesh* m = layer.build({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{{0, 1, 2}, 0}});
    ASSERT_TRUE(m->prepare(true));
    MeshVertex v[3] = {};
    m->makeAtlasUVs(v);  // 3 vertices: reported, nothing written
    EXPECT_EQ(1u, ReportCapture::count());
    EXPECT_EQ(0.0f, v[1].texCoords[0].x);
}

// A subset the device cannot address fails the build (without an engine: past 65,535
// vertices); a later prepare builds again from the start, without the maps it released and
// without keeping what the failed attempt made.
TEST(PolyMeshBuild, PrepareAgainAfterAFailedBuild) {
    ReportCapture reports;
    g_assertLevel = 1;
    Layer layer(1);
    const int triangles = 22000;
    std::vector<Vec3> points;
    std::vector<Face> faces;
    for (int t = 0; t < triangles; ++t) {
        const float x = (float)(t % 200), y = (float)(t / 200);
        points.push_back(Vec3(x, y, 0));
        points.push_back(Vec3(x, y + 0.5f, 0));
        points.push_back(Vec3(x + 0.5f, y, 0));
        faces.push_back({{3 * t, 3 * t + 1, 3 * t + 2}, 0});
    }
    WeightMap* map = new WeightMap;
    map->addRef();
    PolyMesh* m = layer.build(points, faces, {map});
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(m->prepare(true));
        EXPECT_FALSE(m->isPrepared());
        EXPECT_EQ(1, m->getNumSubsets());
        EXPECT_EQ(1, m->getNumShadings());
        EXPECT_EQ(3 * triangles, m->getTriVertexCount());
        EXPECT_TRUE(m->getSkinWeightMaps().empty());
    }
    bool tooMany = false;
    for (const CapturedReport& r : ReportCapture::reports()) tooMany |= r.text.find("too many indices") != std::string::npos;
    EXPECT_TRUE(tooMany);
}

namespace {

// Fails the allocation of a given number among those of 1 KiB and more, and keeps the bytes of
// such blocks made and not yet freed while it is set.
struct FailingAllocation {
    static const size_t LARGE = 1024;
    static long seen, failAt;
    static long long held;
    static bool failed;
    static int hook(int type, void* data, size_t size, int blockType, long, const unsigned char*, int) {
        if (type == _HOOK_ALLOC && size >= LARGE) {
            if (seen++ == failAt) {
                failed = true;
                return 0;
            }
            held += (long long)size;
        } else if (type == _HOOK_FREE && data) {
            const size_t bytes = _msize_dbg(data, blockType);
            if (bytes >= LARGE) held -= (long long)bytes;
        }
        return 1;
    }
};
long FailingAllocation::seen, FailingAllocation::failAt;
long long FailingAllocation::held;
bool FailingAllocation::failed;

}  // namespace

// Every allocation of a layer's build may fail: the build reports it once, leaves an empty mesh
// and keeps nothing it made; past the last one the mesh is whole.
TEST(PolyMeshBuild, OutOfMemoryLeavesAnEmptyMesh) {
    const int n = 30;
    std::vector<Vec3> points;
    std::vector<Face> faces;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) points.push_back(Vec3((float)i, 0.1f * (float)((i * j) % 5), (float)j));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            faces.push_back({{i * (n + 1) + j, i * (n + 1) + j + 1, (i + 1) * (n + 1) + j + 1,
                              (i + 1) * (n + 1) + j},
                             0});
    for (bool bones : {false, true}) {
        bool whole = false;
        int failures = 0;
        for (long k = 0; !whole && k < 200; ++k) {
            SCOPED_TRACE(testing::Message() << (bones ? "with bones" : "without bones")
                                            << ", allocation " << k);
            ReportCapture reports;
            g_assertLevel = 1;
            Layer layer(1);
            layer.surface(0).m_doubleSided = true;
            PolyMesh* m = layer.build(points, faces);
            if (bones) m->addBone(new Bone(nullptr, 0, 0));
            FailingAllocation::seen = 0;
            FailingAllocation::failAt = k;
            FailingAllocation::held = 0;
            FailingAllocation::failed = false;
            _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(FailingAllocation::hook);
            m->prepare(true);
            _CrtSetAllocHook(previous);
            if (!FailingAllocation::failed) {
                whole = true;
                EXPECT_EQ(1, m->getNumSubsets());
                EXPECT_GT(m->getTriVertexCount(), 0);
                continue;
            }
            ++failures;
            size_t outOfMemory = 0;
            for (const CapturedReport& r : ReportCapture::reports())
                outOfMemory += r.text.find("test.lwo:1: out of memory") == 0;
            EXPECT_EQ(1u, outOfMemory);
            EXPECT_EQ(0, m->getNumSubsets());
            EXPECT_EQ(0, m->getNumShadings());
            EXPECT_EQ(0, m->getTriVertexCount());
            EXPECT_EQ(0, m->getTriIndexCount());
            EXPECT_EQ(nullptr, m->getTriVertices());
            EXPECT_EQ(0, FailingAllocation::held);
            EXPECT_TRUE(m->prepare(true));  // once only
        }
        EXPECT_TRUE(whole);
        EXPECT_GE(failures, 10);
    }
}
