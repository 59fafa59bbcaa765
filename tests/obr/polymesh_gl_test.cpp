// Meshes built from writer-made objects and drawn by the GL device, subset by subset through
// the fixed-function pair, read back from the render target. With TRV_PICTURE_DUMP set to a
// folder the frames are also written there as PNG files.
#include <crtdbg.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <trv/d3d9test.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/engine.h"
#include "obr/fixedfunctionshaderpair.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/support/gl_engine.h"
#include "obr/support/lwo2_fixtures.h"
#include "obr/support/memory_files.h"
#include "support/temp_folder.h"

namespace {

const float DEG = 3.14159265358979f / 180.0f;
const DWORD BACKGROUND = 0xFF000000;

void dump(const char* name, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    if (const char* folder = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(folder) + "/" + name + ".png").c_str(), pixels.data(), width, height);
}

int channel(DWORD c, int shift) { return (int)(c >> shift & 0xFF); }

// Clip space = (p - centre) * scale in x and y, depth 0.5 + z / 10.
Matrix ortho(float scale, float cx, float cy) {
    return Matrix(scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 0.1f, 0, -cx * scale, -cy * scale, 0.5f, 1);
}

// A GL engine, a metascene on it and the object files in memory.
struct MeshFrame : GLEngine {
    MeshFrame() : archive(&files) {}
    ~MeshFrame() {
        meta.reset();
    }
    void setUpFrame() {
        ASSERT_NO_FATAL_FAILURE(setUp());
        Engine* e = engine.get();
        meta.reset(new MetaScene(e, "meshes"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(D3D_OK, e->d3ddevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        back->Release();
        width = desc.Width;
        height = desc.Height;
    }
    // The object's first layer, prepared with its surfaces lit (diffuse) or glowing
    // (luminosity) in white.
    PolyMesh* load(const std::string& name, const std::string& bytes, bool glow,
                   void (*configure)(Surface&) = nullptr) {
        files[name] = bytes;
        LWObject* lwo = scene->getLWObject(&archive, name.c_str());
        EXPECT_NE(nullptr, lwo);
        if (!lwo) return nullptr;
        for (int i = 0; i < lwo->getSurfaceCount(); ++i) {
            Surface* s = lwo->getSurface(i);
            s->setColor(Vec3(1, 1, 1));
            s->m_diffuse.setValue(glow ? 0.0f : 1.0f);
            s->m_luminosity.setValue(glow ? 1.0f : 0.0f);
            s->m_specular.setValue(0.0f);
            if (configure) configure(*s);
        }
        PolyMesh* mesh = lwo->getLayer(0);
        EXPECT_NE(nullptr, mesh);
        if (mesh) {
            EXPECT_TRUE(mesh->prepare(true));
        }
        return mesh;
    }
    // Clears, sets the light (a direction, or none) and draws every subset of the meshes.
    void draw(const std::vector<PolyMesh*>& meshes, const Matrix& projection, const Vec3* lightDir,
              D3DCULL cull, const std::vector<Matrix>& worlds = {}, DWORD ambient = 0) {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        e->effectConstants->setView(g_identity);
        e->effectConstants->setProjection(projection);
        e->cullMode = cull;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_AMBIENT, ambient);
        if (lightDir) {
            D3DLIGHT9 light = {};
            light.Type = D3DLIGHT_DIRECTIONAL;
            light.Diffuse = {1, 1, 1, 1};
            light.Direction = {lightDir->x, lightDir->y, lightDir->z};
            ASSERT_EQ(D3D_OK, d->SetLight(0, &light));
        }
        d->LightEnable(0, lightDir ? TRUE : FALSE);
        FixedFunctionShaderPair pair(e);
        ASSERT_EQ(D3D_OK, d->BeginScene());
        for (size_t m = 0; m < meshes.size(); ++m) {
            e->effectConstants->setWorld(m < worlds.size() ? worlds[m] : g_identity);
            for (int i = 0; i < meshes[m]->getNumSubsets(); ++i)
                EXPECT_EQ(1, meshes[m]->getSubset(i)->draw(&pair, 0.0, ObjectLightList()));
        }
        d->EndScene();
        frame.assign((size_t)width * height, 0);
        ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), width, height));
    }
    // The pixel under a point of clip space.
    DWORD at(float x, float y) const {
        UINT px = (UINT)((x + 1.0f) * 0.5f * width), py = (UINT)((1.0f - y) * 0.5f * height);
        if (px >= width) px = width - 1;
        if (py >= height) py = height - 1;
        return frame[(size_t)py * width + px];
    }

    std::map<std::string, std::string> files;
    MemoryFiles archive;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
    UINT width = 0, height = 0;
    std::vector<DWORD> frame;
};

// A flat polygon of the given corners at z = 0 in one layer.
std::string flatPolygon(const std::vector<lwo2::Point>& corners, bool reversed = false) {
    lwo2::Writer w;
    w.tags({"Flat"});
    w.layr(0);
    w.pnts(corners);
    std::vector<unsigned> face;
    for (size_t i = 0; i < corners.size(); ++i)
        face.push_back(reversed ? (unsigned)(corners.size() - 1 - i) : (unsigned)i);
    w.pols({face});
    w.ptag({{0, 0}});
    return w.finish();
}

bool insidePolygon(const std::vector<lwo2::Point>& c, float x, float y) {
    bool in = false;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        if ((c[i].y > y) != (c[j].y > y) &&
            x < (c[j].x - c[i].x) * (y - c[i].y) / (c[j].y - c[i].y) + c[i].x)
            in = !in;
    }
    return in;
}

float distanceToEdges(const std::vector<lwo2::Point>& c, float x, float y) {
    float best = 1e9f;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        const float ex = c[i].x - c[j].x, ey = c[i].y - c[j].y;
        float t = ((x - c[j].x) * ex + (y - c[j].y) * ey) / (ex * ex + ey * ey);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        const float dx = c[j].x + t * ex - x, dy = c[j].y + t * ey - y;
        best = std::min(best, sqrtf(dx * dx + dy * dy));
    }
    return best;
}

}  // namespace

// A cube under one directional light: each face shows N.L of its own normal, as the device's
// lighting gives it, and the back faces are culled.
TEST(PolyMeshPicture, CubeFacesShowTheirLightAngle) {
    MeshFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    // The unit cube turned by heading 35 and pitch 25 degrees, written as six quads facing out.
    const float ch = cosf(35 * DEG), sh = sinf(35 * DEG), cp = cosf(25 * DEG), sp = sinf(25 * DEG);
    auto turn = [&](Vec3 p) {
        Vec3 q(p.x * ch + p.z * sh, p.y, -p.x * sh + p.z * ch);
        return Vec3(q.x, q.y * cp - q.z * sp, q.y * sp + q.z * cp);
    };
    std::vector<lwo2::Point> points;
    for (int i = 0; i < 8; ++i) {
        Vec3 p = turn(Vec3(i & 4 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 1 ? 1.f : -1.f));
        points.push_back({p.x, p.y, p.z});
    }
    auto pt = [&](int i) { return Vec3(points[(size_t)i].x, points[(size_t)i].y, points[(size_t)i].z); };
    std::vector<std::vector<unsigned>> faces = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    std::vector<Vec3> normals, centres;
    for (std::vector<unsigned>& q : faces) {
        Vec3 centre = (pt(q[0]) + pt(q[1]) + pt(q[2]) + pt(q[3])) * 0.25f;
        Vec3 n = (pt(q[1]) - pt(q[0])).cross(pt(q[2]) - pt(q[0]));
        if (n.dot(centre) < 0) {
            std::swap(q[1], q[3]);
            n = -n;
        }
        n.normalize();
        normals.push_back(n);
        centres.push_back(centre);
    }
    lwo2::Writer w;
    w.tags({"Paint"});
    w.layr(0);
    w.pnts(points);
    w.pols(faces);
    w.ptag({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}});
    PolyMesh* cube = f.load("cube.lwo", w.finish(), false);
    ASSERT_NE(nullptr, cube);
    ASSERT_EQ(1, cube->getNumSubsets());
    EXPECT_EQ(24, cube->getTriVertexCount());  // hard edges: a vertex per corner

    Vec3 light(0.5f, 0.4f, 0.8f);
    light.normalize();
    const float scale = 0.3f;
    ASSERT_NO_FATAL_FAILURE(f.draw({cube}, ortho(scale, 0, 0), &light, D3DCULL_CCW));
    dump("mesh_cube", f.frame, f.width, f.height);
    int seen = 0;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (normals[i].z >= -0.05f) continue;  // facing away
        ++seen;
        SCOPED_TRACE(testing::Message() << "face " << i);
        const float nl = std::max(0.0f, -normals[i].dot(light));
        const DWORD c = f.at(centres[i].x * scale, centres[i].y * scale);
        for (int shift : {16, 8, 0}) EXPECT_NEAR(255.0f * nl, channel(c, shift), 3.0f);
    }
    EXPECT_EQ(3, seen);
    EXPECT_EQ(BACKGROUND, f.at(0.9f, 0.9f));
}

// Concave n-gons fill exactly their inside: an L-shaped hexagon started at its reflex corner and
// a comb of three teeth.
TEST(PolyMeshPicture, ConcavePolygonsFillTheirInside) {
    MeshFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    struct Case {
        const char* name;
        std::vector<lwo2::Point> corners;
    };
    const Case cases[] = {
        {"mesh_lhexagon", {{1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}}},
        {"mesh_comb",
         {{0, 0, 0}, {0, 2, 0}, {1, 2, 0}, {1, 0.5f, 0}, {2, 0.5f, 0}, {2, 2, 0}, {2.5f, 2, 0},
          {2.5f, 0.5f, 0}, {3.5f, 0.5f, 0}, {3.5f, 2, 0}, {4, 2, 0}, {4, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float maxX = 0, maxY = 0;
        for (const lwo2::Point& p : c.corners) {
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        PolyMesh* mesh = f.load(std::string(c.name) + ".lwo", flatPolygon(c.corners), true);
        ASSERT_NE(nullptr, mesh);
        EXPECT_EQ(3 * ((int)c.corners.size() - 2), mesh->getTriIndexCount());
        const float scale = 1.6f / std::max(maxX, maxY);
        ASSERT_NO_FATAL_FAILURE(f.draw({mesh}, ortho(scale, maxX / 2, maxY / 2), nullptr, D3DCULL_NONE));
        dump(c.name, f.frame, f.width, f.height);
        int wrong = 0;
        for (float x = -0.2f; x <= maxX + 0.2f; x += 0.05f)
            for (float y = -0.2f; y <= maxY + 0.2f; y += 0.05f) {
                if (distanceToEdges(c.corners, x, y) < 0.04f) continue;
                const bool in = insidePolygon(c.corners, x, y);
                const DWORD got = f.at((x - maxX / 2) * scale, (y - maxY / 2) * scale);
                if (got != (in ? 0xFFFFFFFF : BACKGROUND)) ++wrong;
            }
        EXPECT_EQ(0, wrong);
    }
}

// A quad facing away: culled when single sided, seen from behind when double sided.
TEST(PolyMeshPicture, DoubleSidedQuadSeenFromBehind) {
    MeshFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    const std::vector<lwo2::Point> quad = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
    // Reversed, its normal points away from the viewer.
    for (bool doubleSided : {false, true}) {
        SCOPED_TRACE(doubleSided);
        PolyMesh* mesh = f.load(doubleSided ? "two.lwo" : "one.lwo", flatPolygon(quad, true), true,
                                doubleSided ? +[](Surface& s) { s.m_doubleSided = true; }
                                            : nullptr);
        ASSERT_NE(nullptr, mesh);
        ASSERT_NO_FATAL_FAILURE(f.draw({mesh}, ortho(0.5f, 0, 0), nullptr, D3DCULL_CCW));
        dump(doubleSided ? "mesh_doublesided" : "mesh_singlesided", f.frame, f.width, f.height);
        EXPECT_EQ(doubleSided ? 0xFFFFFFFF : BACKGROUND, f.at(0, 0));
        EXPECT_EQ(doubleSided ? 0xFFFFFFFF : BACKGROUND, f.at(0.4f, -0.4f));
        EXPECT_EQ(BACKGROUND, f.at(0.7f, 0.7f));
    }
}

// Two quads meeting at 40 degrees: smoothed (60 degree angle) the shade runs on across their
// shared edge; with the default angle it jumps there.
TEST(PolyMeshPicture, SmoothedQuadsShadeContinuously) {
    MeshFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    const float a = 40 * DEG;
    lwo2::Writer w;
    w.tags({"Hinge"});
    w.layr(0);
    w.pnts({{-1, -1, 0}, {-1, 1, 0}, {0, 1, 0}, {0, -1, 0}, {cosf(a), 1, -sinf(a)}, {cosf(a), -1, -sinf(a)}});
    w.pols({{0, 1, 2, 3}, {3, 2, 4, 5}});
    w.ptag({{0, 0}, {1, 0}});
    const std::string bytes = w.finish();
    Vec3 light(1, 0, 1);
    light.normalize();
    int jumps[2] = {0, 0};
    for (int smooth = 0; smooth < 2; ++smooth) {
        PolyMesh* mesh = f.load(smooth ? "smooth.lwo" : "hard.lwo", bytes, false,
                                smooth ? +[](Surface& s) { s.setSmoothingAngle(60 * DEG); } : nullptr);
        ASSERT_NE(nullptr, mesh);
        EXPECT_EQ(smooth ? 6 : 8, mesh->getTriVertexCount());
        ASSERT_NO_FATAL_FAILURE(f.draw({mesh}, ortho(0.8f, 0, 0), &light, D3DCULL_CCW));
        dump(smooth ? "mesh_smoothed" : "mesh_hard", f.frame, f.width, f.height);
        const DWORD left = f.at(-0.02f, 0.2f), right = f.at(0.02f, 0.2f);
        jumps[smooth] = abs(channel(left, 8) - channel(right, 8));
        // Far from the edge both show their own face's light.
        EXPECT_NEAR(255 * 0.7071f, channel(f.at(-0.75f, 0.2f), 8), smooth ? 40 : 3);
    }
    EXPECT_GT(jumps[0], 50);
    EXPECT_LT(jumps[1], 8);
}

#ifdef TRV_DATA_DPK
// The demo's objects from the built archive side by side under one light, drawn into a frame
// kept as a test artifact ("mesh_demo.png" in TRV_PICTURE_DUMP) for a person to look at.
TEST(PolyMeshPicture, DemoObjectsFrame) {
    MeshFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    TempFolder folder;
    folder.enter("work");
    std::filesystem::copy_file(TRV_DATA_DPK, folder / "work/data.dpk");
    DiskBinfile disk(".\\;..\\");
    DpakBinfile archive(&disk);
    ASSERT_TRUE(archive.openArchive("data.dpk"));

    std::vector<PolyMesh*> meshes;
    std::vector<Matrix> worlds;
    float x = 0;
    for (const char* name : {"floor", "boxes", "lamp", "logo", "arm"}) {
        SCOPED_TRACE(name);
        std::string file = std::string("D:\\ossa\\objects\\") + name + ".lwo";
        LWObject* lwo = f.scene->getLWObject(&archive, file.c_str());
        ASSERT_NE(nullptr, lwo);
        for (int i = 0; i < lwo->getSurfaceCount(); ++i) {
            Surface* s = lwo->getSurface(i);
            s->setColor(Vec3(0.9f, 0.8f - 0.15f * i, 0.5f + 0.2f * i));
            s->m_diffuse.setValue(1.0f);
            s->m_specular.setValue(0.0f);
        }
        // Every layer of the object, its box's left edge at x.
        float lo = 1e9f, hi = -1e9f;
        std::vector<PolyMesh*> layers;
        for (int l = 0; l < lwo->getLayerCount(); ++l)
            if (PolyMesh* m = lwo->getLayer(l)) {
                EXPECT_TRUE(m->prepare(true));
                EXPECT_GT(m->getNumSubsets(), 0);
                lo = std::min(lo, m->getBoxMin().x);
                hi = std::max(hi, m->getBoxMax().x);
                layers.push_back(m);
            }
        for (PolyMesh* m : layers) {
            meshes.push_back(m);
            worlds.push_back(Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x - lo, 0, 0, 1));
        }
        x += hi - lo + 1;
    }
    // Seen from above and in front, in perspective: the eye looks at (x / 2, 1, 0) from
    // `dist` away, pitched down by 30 degrees.
    const float tilt = 30 * DEG, c = cosf(tilt), s = sinf(tilt), dist = 0.8f * x + 2;
    const Vec3 eye(x / 2, 1 + dist * s, -dist * c);
    const Matrix view(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, -eye.x, -(eye.y * c + eye.z * s),
                      -(-eye.y * s + eye.z * c), 1);
    const float zn = 1, zf = 4 * dist, fl = 1.0f / tanf(25 * DEG);
    const float aspect = (float)f.width / (float)f.height;
    const Matrix projection(fl / aspect, 0, 0, 0, 0, fl, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0,
                            -zn * zf / (zf - zn), 0);
    Vec3 light(0.4f, -1, 0.3f);
    light.normalize();
    for (Matrix& m : worlds) m *= view;
    ASSERT_NO_FATAL_FAILURE(f.draw(meshes, projection, &light, D3DCULL_NONE, worlds, 0xFF505050));
    dump("mesh_demo", f.frame, f.width, f.height);
    size_t drawn = 0;
    for (DWORD p : f.frame) drawn += p != BACKGROUND;
    EXPECT_GT(drawn, f.frame.size() / 10);
}
#endif
