// The polygon mesh build against an evaluator of its rules of its own, pair by pair: every pair
// of corners of a point compared for the smoothing, every vertex welded so far walked for the
// welding. Points shared by many polygons, normals at the smoothing threshold, duplicated
// corners, positions that are not numbers, and the demo's objects give the same welded list to
// the bit; points of more corners than the build sums in vertex order follow the same rule with
// the rounding of another order.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"
#include "obr/vertexmap.h"
#include "support/hand_mesh.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

namespace {

using handmesh::Face;
using handmesh::HandObject;

const float DEG = 3.14159265358979f / 180.0f;

// A texture the layers only point at.
char g_textureStorage;
Texture* const TEX = reinterpret_cast<Texture*>(&g_textureStorage);

// The welded list the rules make.
struct Expected {
    std::vector<MeshVertex> vertices;
    std::vector<int> indices;
    // Per subset: surface, index start, vertex start, vertex end, index end.
    std::vector<std::vector<int>> subsets;
    std::vector<std::vector<int>> local;
};

bool close(float a, float b) { return fabsf(a - b) <= 1e-6f; }
bool close(const Vec3& a, const Vec3& b) { return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z); }

bool welds(const MeshVertex& a, const MeshVertex& b, int stages) {
    if (!close(a.normal, b.normal)) return false;
    if (!(a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b &&
          a.color.a == b.color.a))
        return false;
    for (int s = 0; s < stages; ++s)
        if (!close(a.texCoords[s], b.texCoords[s])) return false;
    return true;
}

// The rules on the mesh's kept polygons and points, with its shadings for the texture
// coordinates and colours (the build made them).
Expected evaluate(const PolyMesh& mesh, const LWObject& lwo) {
    const Polygon* polygons = mesh.getPolygons();
    const int count = mesh.getPolygonCount();
    std::vector<Vec3> normals((size_t)count);
    for (int i = 0; i < count; ++i) {
        normals[(size_t)i] = polygons[i].getNormal();
        normals[(size_t)i].normalize();
    }
    std::vector<int> corners, surfaces;
    int total = 0;
    for (int i = 0; i < count; ++i) {
        const Polygon& p = polygons[i];
        const Surface* s = lwo.getSurface(p.surface);
        const int back = s->getBackSurface();
        Array<int> t = p.triangulate();
        for (int k = 0; k + 2 < t.getSize(); k += 3) {
            corners.insert(corners.end(), {total + t[k], total + t[k + 1], total + t[k + 2]});
            surfaces.push_back(p.surface);
            if (back >= 0 || s->isDoubleSided()) {
                corners.insert(corners.end(), {total + t[k + 2], total + t[k + 1], total + t[k]});
                surfaces.push_back(back >= 0 ? back : p.surface);
            }
        }
        total += p.count;
    }

    std::vector<MeshVertex> v((size_t)total);
    memset((void*)v.data(), 0, sizeof(MeshVertex) * v.size());
    std::vector<std::vector<int>> at((size_t)mesh.getPointCount());
    for (int i = 0, c = 0; i < count; ++i)
        for (int k = 0; k < polygons[i].count; ++k, ++c) {
            v[(size_t)c].position = polygons[i].getCorner(k);
            v[(size_t)c].normal = normals[(size_t)i];
            v[(size_t)c].polygonIndex = i;
            v[(size_t)c].pointGroup = c;
            const int point = polygons[i].indices[k];
            if (point >= 0 && point < mesh.getPointCount()) at[(size_t)point].push_back(c);
        }

    // Each pair of corners of a point: each takes the other's polygon normal when it lies
    // within its own surface's angle.
    for (const std::vector<int>& list : at) {
        for (size_t a = 0; a < list.size(); ++a)
            for (size_t b = a + 1; b < list.size(); ++b) {
                MeshVertex& d = v[(size_t)list[a]];
                MeshVertex& h = v[(size_t)list[b]];
                const Vec3& nd = normals[(size_t)d.polygonIndex];
                const Vec3& nh = normals[(size_t)h.polygonIndex];
                const float c = nd.dot(nh);
                if (c >= lwo.getSurface(polygons[d.polygonIndex].surface)->getSmoothingThreshold())
                    d.normal += nh;
                if (c >= lwo.getSurface(polygons[h.polygonIndex].surface)->getSmoothingThreshold())
                    h.normal += nd;
            }
        for (int c : list) v[(size_t)c].pointGroup = list[0];
    }
    for (MeshVertex& x : v) x.normal.normalize();

    for (int i = 0, first = 0; i < count; ++i) {
        SurfaceShading* shading = mesh.getShading(polygons[i].surface);
        shading->computeTexCoords(mesh.getLayerNumber(), normals[(size_t)i], polygons[i], v.data(), first);
        shading->computeVertexColors(mesh.getLayerNumber(), polygons[i], v.data(), first);
        first += polygons[i].count;
    }

    // Welding, surface by surface: each corner takes the first vertex made in the surface for
    // its point that it welds with, or a new one.
    Expected e;
    std::vector<int> groupOf;                         // per new vertex: its corner's point group
    std::vector<int> firstOfGroup((size_t)total + 1, -1);  // per point group: its first new vertex
    for (int j = 0; j < lwo.getSurfaceCount(); ++j) {
        const int stages = mesh.getShading(j)->getStageCount();
        const int vertexStart = (int)e.vertices.size(), indexStart = (int)e.indices.size();
        for (size_t t = 0; t < surfaces.size(); ++t) {
            if (surfaces[t] != j) continue;
            for (int c = 0; c < 3; ++c) {
                const MeshVertex& o = v[(size_t)corners[t * 3 + (size_t)c]];
                int found = -1;
                for (int k = vertexStart; k < (int)e.vertices.size() && found < 0; ++k)
                    if (groupOf[(size_t)k] == o.pointGroup && welds(e.vertices[(size_t)k], o, stages)) found = k;
                if (found < 0) {
                    found = (int)e.vertices.size();
                    e.vertices.push_back(o);
                    groupOf.push_back(o.pointGroup);
                    if (firstOfGroup[(size_t)o.pointGroup] < 0) firstOfGroup[(size_t)o.pointGroup] = found;
                    e.vertices.back().pointGroup = firstOfGroup[(size_t)o.pointGroup];
                }
                e.indices.push_back(found);
            }
            const size_t n = e.indices.size();
            if (e.indices[n - 3] == e.indices[n - 2] || e.indices[n - 2] == e.indices[n - 1] ||
                e.indices[n - 3] == e.indices[n - 1])
                e.indices.resize(n - 3);
        }
        if ((int)e.indices.size() > indexStart) {
            e.subsets.push_back({j, indexStart, vertexStart, (int)e.vertices.size(), (int)e.indices.size()});
            std::vector<int> local;
            for (size_t i = (size_t)indexStart; i < e.indices.size(); ++i) local.push_back(e.indices[i] - vertexStart);
            e.local.push_back(local);
        }
    }
    return e;
}

// Not-a-number values alike whatever their sign and payload (which the compiler's order of
// operands decides).
MeshVertex canonical(MeshVertex v) {
    auto fix = [](float& f) {
        if (f != f) f = NAN;
    };
    for (Vec3* x : {&v.position, &v.normal}) {
        fix(x->x);
        fix(x->y);
        fix(x->z);
    }
    for (Vec3& t : v.texCoords) {
        fix(t.x);
        fix(t.y);
        fix(t.z);
    }
    fix(v.color.r);
    fix(v.color.g);
    fix(v.color.b);
    fix(v.color.a);
    for (float& w : v.boneWeights) fix(w);
    return v;
}

std::string describe(const MeshVertex& v) {
    char text[160];
    snprintf(text, sizeof text, "normal (%.9g, %.9g, %.9g) group %d polygon %d", v.normal.x,
             v.normal.y, v.normal.z, v.pointGroup, v.polygonIndex);
    return text;
}

// The mesh's list equals the rules' to the bit; with `normalTolerance`, normals may differ by
// that much and everything else is the same.
void expectList(const Expected& want, const PolyMesh& mesh, float normalTolerance = 0.0f) {
    const TriList& t = mesh.getTriList();
    ASSERT_EQ((int)want.vertices.size(), t.numVertices);
    ASSERT_EQ((int)want.indices.size(), t.numIndices);
    int wrong = 0;
    for (int i = 0; i < t.numVertices && wrong < 5; ++i) {
        MeshVertex got = canonical(t.vertices[i]), expected = canonical(want.vertices[(size_t)i]);
        if (normalTolerance > 0.0f && fabsf(got.normal.x - expected.normal.x) <= normalTolerance &&
            fabsf(got.normal.y - expected.normal.y) <= normalTolerance &&
            fabsf(got.normal.z - expected.normal.z) <= normalTolerance)
            got.normal = expected.normal;
        if (memcmp(&got, &expected, sizeof got) != 0) {
            ADD_FAILURE() << "vertex " << i << ": " << describe(t.vertices[i]) << ", the rules "
                          << describe(want.vertices[(size_t)i]);
            ++wrong;
        }
    }
    EXPECT_EQ(want.indices, std::vector<int>(t.indices, t.indices + t.numIndices));
    ASSERT_EQ((int)want.subsets.size(), t.subsetSurfaces.getSize());
    for (int s = 0; s < t.subsetSurfaces.getSize(); ++s) {
        EXPECT_EQ(want.subsets[(size_t)s],
                  std::vector<int>({t.subsetSurfaces[s], t.indexStarts[s], t.vertexStarts[s],
                                    t.vertexEnds[s], t.indexEnds[s]}))
            << "subset " << s;
        EXPECT_EQ(want.local[(size_t)s],
                  std::vector<int>(t.localIndices[s], t.localIndices[s] + want.local[(size_t)s].size()))
            << "subset " << s;
    }
}

// A fan of n triangles around the point (0, 0, 0), the rim at the given height of each rim
// point (a function of its number); closed unless `open`.
struct Fan {
    std::vector<Vec3> points;
    std::vector<Face> faces;
};
Fan fan(int n, const std::function<float(int)>& height, int surfaces = 1, bool open = false) {
    Fan f;
    f.points.push_back(Vec3(0, 0, 0));
    for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * (float)i / (float)n;
        f.points.push_back(Vec3(cosf(a), sinf(a), height(i)));
    }
    for (int i = 0; i < n - (open ? 1 : 0); ++i)
        f.faces.push_back({{0, 1 + (i + 1) % n, 1 + i}, i % surfaces});
    return f;
}

float flat(int) { return 0.0f; }
float cone(int) { return 0.4f; }
float zigzag(int i) { return 0.1f * (float)(i % 7); }

// A UV layer on the surface whose map gives every polygon its own value at point 0:
// `centre(polygon)`, the other points (0.5, 0.5).
void uvAtCentre(Surface& surface, int points, int polygons, const std::function<Vec3(int)>& centre) {
    UVMap* map = new UVMap;
    map->addRef();
    for (int i = 0; i < points; ++i) map->uvs.set(i, Vec3(0.5f, 0.5f, 0));
    for (int p = 0; p < polygons; ++p) map->perPolygon.add(p, 0, centre(p));
    TextureLayer* uv = new TextureLayer;
    uv->m_type = fourCC("IMAP");
    uv->m_channel = fourCC("COLR");
    uv->m_level = 1.0f;
    uv->m_texture = TEX;
    uv->m_projection = 5;
    uv->m_uvMaps.set(0, map);
    surface.addTextureLayer(uv);
}

// Vertex colours whose map gives every polygon its own colour at point 0.
void colourAtCentre(Surface& surface, int points, int polygons, const std::function<Color(int)>& centre) {
    ColorMap* map = new ColorMap(true);
    map->addRef();
    for (int i = 0; i < points; ++i) map->colors.set(i, Color(0.5f, 0.5f, 0.5f, 1));
    for (int p = 0; p < polygons; ++p) map->perPolygon.add(p, 0, centre(p));
    TextureLayer* L = new TextureLayer;
    L->m_type = fourCC("vcol");
    L->m_channel = fourCC("COLR");
    L->m_colorMaps.set(0, map);
    surface.addTextureLayer(L);
}

std::vector<Vec3> colours(int surfaces) { return std::vector<Vec3>((size_t)surfaces, Vec3(1, 1, 1)); }

}  // namespace

// Layers whose points are shared by many corners: the welded list of the rules, to the bit.
TEST(PolyMeshReference, SharedPointsGiveTheRulesBits) {
    struct Row {
        const char* name;
        Fan shape;
        int surfaces;
        std::function<void(HandObject&, const Fan&)> setup;
    };
    const float nan = NAN, inf = INFINITY;
    auto angle = [](float degrees) {
        return [degrees](HandObject& o, const Fan&) {
            for (size_t s = 0; s < o.surfaces.size(); ++s) o.surface((int)s).setSmoothingAngle(degrees * DEG);
        };
    };
    auto nothing = [](HandObject&, const Fan&) {};
    // Forty copies of one triangle, triangles and quads with a repeated point (no area, a zero
    // normal) and a point at the place of another, all at point 0.
    Fan duplicated;
    duplicated.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {-1, 0, 0.5f}, {0, -1, 0.5f}, {1, 0, 0}};
    for (int i = 0; i < 40; ++i) duplicated.faces.push_back({{0, 1, 2}, 0});
    for (int i = 0; i < 10; ++i) duplicated.faces.push_back({{0, 3, 3}, 0});
    for (int i = 0; i < 10; ++i) duplicated.faces.push_back({{0, 4, 4, 5}, 0});
    for (int i = 0; i < 10; ++i) duplicated.faces.push_back({{0, 6, 2}, 0});
    for (int i = 0; i < 10; ++i) duplicated.faces.push_back({{0, 2, 6}, 0});
    // Rim points that are not numbers or infinite.
    Fan broken = fan(90, zigzag);
    for (size_t i = 1; i < broken.points.size(); ++i) {
        if (i % 7 == 0) broken.points[i].z = nan;
        if (i % 11 == 0) broken.points[i].x = inf;
        if (i % 13 == 0) broken.points[i] = Vec3(-inf, inf, 0);
    }

    const Row rows[] = {
        {"flat fan of 200", fan(200, flat), 1, nothing},
        {"flat fan of 200 at 60 degrees", fan(200, flat), 1, angle(60)},
        {"cone of 60 at 30 degrees", fan(60, cone), 1, angle(30)},
        {"cone of 240 at 89.5 degrees", fan(240, cone), 1, angle(89.5f)},
        {"cone of 240 at 5 degrees", fan(240, cone), 1, angle(5)},
        {"cone of 240 at 180 degrees", fan(240, cone), 1, angle(180)},
        {"zigzag fan of 180", fan(180, zigzag), 1, nothing},
        {"zigzag fan of 180 at 40 degrees", fan(180, zigzag), 1, angle(40)},
        {"open zigzag fan of 150 at 20 degrees", fan(150, zigzag, 1, true), 1, angle(20)},
        {"duplicated corners", duplicated, 1, nothing},
        {"duplicated corners at 100 degrees", duplicated, 1, angle(100)},
        {"positions not numbers or infinite", broken, 1, angle(60)},
        {"positions not numbers or infinite at 180 degrees", broken, 1, angle(180)},
        {"three surfaces: double sided, back surface", fan(120, zigzag, 2), 3,
         [](HandObject& o, const Fan&) {
             o.surface(0).setSmoothingAngle(30 * DEG);
             o.surface(0).m_doubleSided = true;
             o.surface(1).setSmoothingAngle(75 * DEG);
             o.surface(1).m_backSurface = 2;
         }},
        // Texture coordinates 0.7e-6 apart at the shared point, over three stretches together
        // longer than a thousandth: runs of them weld, each with the first it reaches.
        {"texture coordinates at the tolerance", fan(200, flat), 1,
         [](HandObject& o, const Fan& f) {
             uvAtCentre(o.surface(0), (int)f.points.size(), (int)f.faces.size(), [](int p) {
                 return Vec3(0.3f + 1.2e-4f * (float)(p % 3) + 0.7e-6f * (float)(p / 3), 0.25f, 0);
             });
         }},
        {"texture coordinates in two directions", fan(200, flat), 1,
         [](HandObject& o, const Fan& f) {
             uvAtCentre(o.surface(0), (int)f.points.size(), (int)f.faces.size(), [](int p) {
                 return Vec3(0.6f + 0.9e-6f * (float)(p % 17), -0.2f + 0.6e-6f * (float)(p % 23),
                             p % 5 == 0 ? 1e9f : 0.0f);
             });
         }},
        // Surfaces of different stage counts: 0 (one stage) has the back surface 3 (two), 2 has
        // two and 1 has vertex colours; the sets a corner's own surface leaves are zero in the
        // welding and in the records, and so are the colours of surfaces without any.
        {"stage counts differing between surfaces, vertex colours on one", fan(180, zigzag, 3), 4,
         [](HandObject& o, const Fan& f) {
             const int points = (int)f.points.size(), polygons = (int)f.faces.size();
             for (int s = 0; s < 4; ++s) o.surface(s).setSmoothingAngle(50 * DEG);
             o.surface(0).m_backSurface = 3;
             uvAtCentre(o.surface(0), points, polygons, [](int p) {
                 return Vec3(0.25f + 0.5e-6f * (float)(p % 5), 0.5f, 0);
             });
             for (int s : {2, 3})
                 for (int stage = 0; stage < 2; ++stage)
                     uvAtCentre(o.surface(s), points, polygons, [stage](int p) {
                         return Vec3(0.1f * (float)stage + 1e-3f * (float)(p % 3), 0.75f, 0);
                     });
             colourAtCentre(o.surface(1), points, polygons, [](int p) {
                 return Color(0.25f * (float)(p % 4), 0.5f, 0.75f, 1);
             });
         }},
        {"vertex colours", fan(200, flat), 1,
         [nan](HandObject& o, const Fan& f) {
             colourAtCentre(o.surface(0), (int)f.points.size(), (int)f.faces.size(), [nan](int p) {
                 const float values[] = {0.25f, 0.5f, 0.25f, nan, 1.0f, 0.0f};
                 return Color(values[p % 6], values[(p / 6) % 6], 0.5f, p % 4 == 0 ? 0.0f : 1.0f);
             });
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HandObject object("test.lwo", colours(row.surfaces));
        row.setup(object, row.shape);
        PolyMesh* mesh = object.layer(nullptr, row.shape.points, row.shape.faces);
        mesh->prepare(true);
        expectList(evaluate(*mesh, object.lwo), *mesh);
    }
}

// Pairs of normals whose dot product is the smoothing threshold itself, or a step of a float
// above or below it.
TEST(PolyMeshReference, NormalsAtTheThreshold) {
    struct Row {
        const char* name;
        Fan shape;
        int a, b;  // the pair of polygons
    };
    const Row rows[] = {
        {"cone of 40, neighbours", fan(40, cone), 0, 1},
        {"cone of 40, three apart", fan(40, cone), 5, 8},
        {"zigzag fan of 160, seven apart", fan(160, zigzag), 3, 10},
        {"cone of 200, across", fan(200, cone), 0, 60},
    };
    for (const Row& row : rows) {
        // The polygon normals the build computes.
        HandObject probe("probe.lwo", colours(1));
        PolyMesh* first = probe.layer(nullptr, row.shape.points, row.shape.faces);
        first->prepare(true);
        Vec3 na = first->getPolygons()[row.a].getNormal(), nb = first->getPolygons()[row.b].getNormal();
        na.normalize();
        nb.normalize();
        const float dot = na.dot(nb);
        for (int step = -1; step <= 1; ++step) {
            const float target = step < 0 ? nextafterf(dot, -2.0f) : step > 0 ? nextafterf(dot, 2.0f) : dot;
            // The angle whose threshold is the target.
            float angle = (float)acos((double)target + 1e-6);
            for (int k = 0; k < 200; ++k) {
                const float t = (float)(cos((double)angle) - 1e-6);
                if (t == target) break;
                angle = nextafterf(angle, t < target ? 0.0f : 4.0f);
            }
            SCOPED_TRACE(testing::Message() << row.name << ", step " << step);
            HandObject object("test.lwo", colours(1));
            object.surface(0).setSmoothingAngle(angle);
            ASSERT_EQ(target, object.surface(0).getSmoothingThreshold());
            PolyMesh* mesh = object.layer(nullptr, row.shape.points, row.shape.faces);
            mesh->prepare(true);
            expectList(evaluate(*mesh, object.lwo), *mesh);
        }
    }
}

// A point of more corners than the build sums in vertex order: the same normals are summed in
// another order, so the normals differ by roundings and the rest is the same.
TEST(PolyMeshReference, LargeFansFollowTheRule) {
    struct Row {
        const char* name;
        Fan shape;
        float degrees;
    };
    const Row rows[] = {
        {"flat fan of 600", fan(600, flat), 2},
        {"cone of 600 at 89.5 degrees", fan(600, cone), 89.5f},
        {"zigzag fan of 600 at 60 degrees", fan(600, zigzag), 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HandObject object("test.lwo", colours(1));
        object.surface(0).setSmoothingAngle(row.degrees * DEG);
        PolyMesh* mesh = object.layer(nullptr, row.shape.points, row.shape.faces);
        mesh->prepare(true);
        expectList(evaluate(*mesh, object.lwo), *mesh, 2e-6f);
    }
}

// A point shared by 80,000 triangles: pair by pair its smoothing and welding took twenty seconds.
TEST(PolyMeshReference, FanOfManyTrianglesBuilds) {
    const int n = 80000;
    const Fan shape = fan(n, zigzag);
    HandObject object("test.lwo", colours(1));
    PolyMesh* mesh = object.layer(nullptr, shape.points, shape.faces);
    mesh->prepare(true);
    const TriList& t = mesh->getTriList();
    ASSERT_EQ(3 * n, t.numIndices);
    // Every rim point's two corners share their normal only where their triangles lie within
    // the angle; the centre keeps one vertex per distinct sum.
    EXPECT_GE(t.numVertices, n + 1);
    EXPECT_LE(t.numVertices, 3 * n);
    for (int i = 0; i < t.numVertices; ++i) {
        const Vec3& v = t.vertices[i].normal;
        ASSERT_NEAR(1.0f, v.dot(v), 1e-5f) << i;
    }
}

#ifdef TRV_DATA_DPK
// The demo's objects as the rules build them, to the bit.
TEST(PolyMeshReference, DemoObjectsGiveTheRulesBits) {
    ReportCapture reports;
    g_assertLevel = 3;
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists(TRV_DATA_DPK)) << "build the target data_dpk";
    folder.enter("work");
    std::filesystem::copy_file(TRV_DATA_DPK, folder / "work/data.dpk");
    DiskBinfile disk(".\\;..\\");
    DpakBinfile archive(&disk);
    ASSERT_TRUE(archive.openArchive("data.dpk"));
    MetaScene meta(nullptr, "demo");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    int layers = 0;
    for (const char* object : {"AntiPortal", "arm", "backdrop", "ball", "boxes", "capsule", "crate",
                               "floor", "lamp", "logo", "mirror", "panel", "partition", "plinth",
                               "sky", "title", "walls"}) {
        const std::string name = std::string("D:\\ossa\\objects\\") + object + ".lwo";
        SCOPED_TRACE(name);
        LWObject* lwo = scene->getLWObject(&archive, name.c_str());
        ASSERT_NE(nullptr, lwo);
        for (int l = 0; l < lwo->getLayerCount(); ++l) {
            PolyMesh* mesh = lwo->getLayer(l);
            if (!mesh) continue;
            SCOPED_TRACE(l);
            mesh->prepare(true);
            expectList(evaluate(*mesh, *lwo), *mesh);
            ++layers;
        }
    }
    EXPECT_EQ(18, layers);
}
#endif
