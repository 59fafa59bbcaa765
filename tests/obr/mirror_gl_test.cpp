// Mirrors and a skinned arm through the GL device, drawn by the frame pass from camera 0 as the
// application draws a frame. Each expected picture is traced in the test: a ray per pixel from
// the camera through the boxes and the mirror, reflected once at the mirror (what lies behind the
// mirror is never on a reflected ray), black where the reflected ray meets nothing (the mirror's
// depth reset). Pixels near an edge of the traced picture are left out. With TRV_PICTURE_DUMP set
// to a folder the frames are written there as PNG.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <trv/d3d9test.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/bone.h"
#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/polymesh.h"
#include "obr/renderpass.h"
#include "obr/scene.h"
#include "obr/value.h"
#include "obr/support/gl_engine.h"
#include "obr/support/hand_mesh.h"
#include "obr/support/scene_seams.h"
#include "support/report_capture.h"

namespace {

using handmesh::HandObject;

const DWORD BACKGROUND = 0xFF000040;
const float PI = 3.14159265358979f;

void dump(const char* name, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    if (const char* folder = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(folder) + "/" + name + ".png").c_str(), pixels.data(), width, height);
}

int channel(DWORD c, int shift) { return (int)(c >> shift & 0xFF); }

bool near(DWORD a, DWORD b, int tolerance) {
    for (int s : {0, 8, 16})
        if (abs(channel(a, s) - channel(b, s)) > tolerance) return false;
    return true;
}

DWORD pack(const Vec3& c) { return Color(c.x, c.y, c.z).toARGB(); }

void aim(Node& node, const Vec3& from, const Vec3& to) {
    Vec3 d = to - from;
    d.normalize();
    node.setPosition(from);
    node.heading().setValue(atan2f(d.x, d.z));
    node.pitch().setValue(asinf(-d.y));
}

// A box of the traced scene: one colour for the top (+y) face, one for the others.
struct TracedBox {
    Vec3 lo, hi;
    DWORD side, top;
};

// A rectangle mirror: a point, its front normal and its box.
struct TracedMirror {
    Vec3 lo, hi, normal;
};

// The nearest box hit after t > 1e-4: its distance and colour.
bool hitBox(const TracedBox& b, const Vec3& o, const Vec3& d, float& t, DWORD& color) {
    float t0 = -1e30f, t1 = 1e30f;
    int axis = -1;
    const float po[3] = {o.x, o.y, o.z}, pd[3] = {d.x, d.y, d.z};
    const float l[3] = {b.lo.x, b.lo.y, b.lo.z}, h[3] = {b.hi.x, b.hi.y, b.hi.z};
    bool fromBelow = false;
    for (int k = 0; k < 3; ++k) {
        if (fabsf(pd[k]) < 1e-12f) {
            if (po[k] < l[k] || po[k] > h[k]) return false;
            continue;
        }
        float u = (l[k] - po[k]) / pd[k], v = (h[k] - po[k]) / pd[k];
        const bool swapped = u > v;
        if (swapped) std::swap(u, v);
        if (u > t0) {
            t0 = u;
            axis = k;
            fromBelow = !swapped;  // entering through the lo face
        }
        t1 = std::min(t1, v);
    }
    if (t0 > t1 || t0 < 1e-4f) return false;
    t = t0;
    color = axis == 1 && !fromBelow ? b.top : b.side;
    return true;
}

struct Traced {
    std::vector<TracedBox> boxes;
    std::vector<TracedMirror> mirrors;

    // The colour a ray shows; `reflected` tells whether it came off the mirror.
    DWORD trace(const Vec3& o, const Vec3& d, bool mirrorsOn, bool* reflected = nullptr) const {
        float best = 1e30f;
        DWORD color = BACKGROUND;
        for (const TracedBox& b : boxes) {
            float t;
            DWORD c;
            if (hitBox(b, o, d, t, c) && t < best) {
                best = t;
                color = c;
            }
        }
        if (!mirrorsOn) return best < 1e30f ? color : 0xFF000000;
        for (const TracedMirror& m : mirrors) {
            const float dn = d.dot(m.normal);
            if (dn >= 0) continue;  // seen from behind: culled
            const float t = (m.lo - o).dot(m.normal) / dn;
            if (t < 1e-4f || t >= best) continue;
            const Vec3 p = o + d * t;
            const float e = 1e-4f;
            if (p.x < m.lo.x - e || p.x > m.hi.x + e || p.y < m.lo.y - e || p.y > m.hi.y + e ||
                p.z < m.lo.z - e || p.z > m.hi.z + e)
                continue;
            best = t;
            color = trace(p, d - m.normal * (2 * dn), false);
            if (reflected) *reflected = true;
        }
        return color;
    }
};

// The engine, a scene with camera 0 and hand-made objects; luminous surfaces 0 red, 1 yellow,
// 2 green, 3 the mirror (black, reflection 1, mode 0).
struct MirrorScene : GLEngine {
    MirrorScene()
        : object("mirror_scene.lwo", {Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0), Vec3(0, 0, 0)}) {}
    ~MirrorScene() {
        meta.reset();
        g_deviceLights.clear();
        sceneseams::reset();
    }
    void setUpScene() {
        sceneseams::reset();
        g_deviceLights.clear();
        ASSERT_NO_FATAL_FAILURE(setUp());
        Engine* e = engine.get();
        ASSERT_TRUE(e->depthStencilHasStencil);
        e->setBackBufferTarget();
        width = (UINT)e->renderTargetWidth;
        height = (UINT)e->renderTargetHeight;
        meta.reset(new MetaScene(e, "metascene"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        camera = scene->addCamera(true);
        object.surface(3).m_reflection.setValue(1.0f);
        object.surface(3).setReflectionMode(0);
    }
    void addBox(const Vec3& lo, const Vec3& hi, int side, int top) {
        Object* o = scene->addObject("box");
        o->addMesh(object.box(engine.get(), lo, hi, side, top), 0.0f);
        traced.boxes.push_back({lo, hi, pack(object.surface(side).getColor(0)), pack(object.surface(top).getColor(0))});
    }
    void addMirror(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
        Object* o = scene->addObject("mirror");
        mirror = object.quad(engine.get(), a, b, c, d, 3);
        o->addMesh(mirror, 0.0f);
        Vec3 n = (b - a).cross(c - a);
        n.normalize();
        Vec3 lo = a, hi = a;
        for (const Vec3* p : {&b, &c, &d}) {
            lo = Vec3(std::min(lo.x, p->x), std::min(lo.y, p->y), std::min(lo.z, p->z));
            hi = Vec3(std::max(hi.x, p->x), std::max(hi.y, p->y), std::max(hi.z, p->z));
        }
        traced.mirrors.push_back({lo, hi, n});
    }

    // One camera pass, then the stencil made visible: white wherever it is not 0.
    void frame(double time = 0.0) {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        ASSERT_EQ(D3D_OK, e->useDefaultDepthSurface());
        const D3DVIEWPORT9& v = camera->getViewport();
        viewport = v;
        ASSERT_EQ(D3D_OK, d->SetViewport(&v));
        ASSERT_EQ(D3D_OK, d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                                   BACKGROUND, 1.0f, 0));
        ASSERT_EQ(D3D_OK, d->BeginScene());
        scene->render(time, camera);
        d->EndScene();
        pixels.resize((size_t)width * height);
        ASSERT_TRUE(trv::readRenderTarget(d, pixels.data(), width, height));
        Matrix view;
        camera->getInvMatrix(view, time, true);
        toScreen = view.mul(e->effectConstants->getProjection());
        fromScreen = toScreen.inverse();
        Matrix world;
        eye = camera->getMatrix(world, time, true).getTranslation();

        struct Screen {
            float x, y, z, rhw;
            DWORD color;
        } quad[4] = {{0, 0, 0, 1, 0xFFFFFFFF},
                     {(float)width, 0, 0, 1, 0xFFFFFFFF},
                     {0, (float)height, 0, 1, 0xFFFFFFFF},
                     {(float)width, (float)height, 0, 1, 0xFFFFFFFF}};
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        d->SetTexture(0, nullptr);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ZENABLE, FALSE);
        d->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
        d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
        d->SetRenderState(D3DRS_STENCILREF, 0);
        d->SetRenderState(D3DRS_STENCILMASK, 0xFF);
        d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        ASSERT_EQ(D3D_OK, d->BeginScene());
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Screen));
        d->EndScene();
        d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        stencil.resize((size_t)width * height);
        ASSERT_TRUE(trv::readRenderTarget(d, stencil.data(), width, height));
    }

    // The ray through the centre of a pixel.
    DWORD expected(float px, float py, bool* reflected = nullptr) const {
        const float x = (px + 0.5f - viewport.X) / viewport.Width * 2 - 1;
        const float y = 1 - (py + 0.5f - viewport.Y) / viewport.Height * 2;
        const Vec4 a = Vec3(x, y, 0).transformHomogeneous(fromScreen);
        const Vec3 nearPoint(a.x / a.w, a.y / a.w, a.z / a.w);
        Vec3 d = nearPoint - eye;
        d.normalize();
        return traced.trace(eye, d, true, reflected);
    }

    // Compares every fourth pixel whose traced neighbours two pixels away agree; counts the
    // compared pixels by colour, and those that came off a mirror.
    void compare(const char* name, int tolerance) {
        dump(name, pixels, width, height);
        int wrong = 0;
        for (UINT py = 2; py + 2 < height; py += 4)
            for (UINT px = 2; px + 2 < width; px += 4) {
                bool reflected = false;
                const DWORD want = expected((float)px, (float)py, &reflected);
                bool edge = false;
                for (int dy = -2; dy <= 2 && !edge; dy += 2)
                    for (int dx = -2; dx <= 2 && !edge; dx += 2)
                        edge = expected((float)px + dx, (float)py + dy) != want;
                if (edge) continue;
                const DWORD got = pixels[(size_t)py * width + px];
                if (!near(got, want, tolerance)) {
                    if (++wrong <= 10)
                        ADD_FAILURE() << name << " pixel (" << px << ", " << py << "): got 0x" << std::hex << got
                                      << ", traced 0x" << want << (reflected ? " in the mirror" : "");
                    continue;
                }
                ++counts[want & 0xFFFFFF];
                if (reflected) ++fromMirror[want & 0xFFFFFF];
            }
        EXPECT_EQ(wrong, 0) << name;
        int marked = 0;
        for (DWORD s : stencil) marked += (s & 0xFFFFFF) != 0;
        EXPECT_EQ(marked, 0) << name << ": pixels whose stencil is not 0";
    }

    HandObject object;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
    Camera* camera = nullptr;
    PolyMesh* mirror = nullptr;
    Traced traced;
    UINT width = 0, height = 0;
    D3DVIEWPORT9 viewport;
    std::vector<DWORD> pixels, stencil;
    Matrix toScreen, fromScreen;
    Vec3 eye;
    std::map<DWORD, int> counts, fromMirror;
};

const DWORD RED = 0xFF0000, YELLOW = 0xFFFF00, GREEN = 0x00FF00, BLACK = 0;

// A floor mirror under a red cube with a yellow top; a green box below the floor reaches 0.1
// above it beside the cube. Seen from above on both lighting paths.
void floorScene(MirrorScene& s) {
    s.addMirror(Vec3(-2, 0, -2), Vec3(-2, 0, 2), Vec3(2, 0, 2), Vec3(2, 0, -2));
    s.addBox(Vec3(-0.5f, 0.5f, -0.5f), Vec3(0.5f, 1.5f, 0.5f), 0, 1);
    s.addBox(Vec3(1.0f, -1.2f, -1.6f), Vec3(1.6f, 0.1f, -0.8f), 2, 2);
    aim(*s.camera, Vec3(0.7f, 6, -6), Vec3(0, 0, 0.5f));
}

void expectFloorPicture(MirrorScene& s, const char* name) {
    s.compare(name, 10);
    // The reflected cube's underside and sides in the mirror; its top only seen directly; the
    // green box's sliver above the floor and its reflection, nothing of its part below.
    EXPECT_GT(s.fromMirror[RED], 100) << name;
    EXPECT_EQ(s.fromMirror[YELLOW], 0) << name;
    EXPECT_GT(s.counts[YELLOW], 100) << name;
    EXPECT_GT(s.fromMirror[BLACK], 1000) << name;
    EXPECT_GT(s.counts[GREEN], 3) << name;
    EXPECT_GT(s.counts[BACKGROUND & 0xFFFFFF], 1000) << name;
}

}  // namespace

TEST(MirrorPicture, FloorMirrorOnTheFixedFunctionPath) {
    MirrorScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene());
    floorScene(s);
    ASSERT_TRUE(s.engine->isFixedFunction());
    ASSERT_NO_FATAL_FAILURE(s.frame());
    expectFloorPicture(s, "mirror_floor_fixed_function");
    EXPECT_EQ(g_mirrorDepth, 0);
    EXPECT_EQ(s.mirror->getCurrentMirrorCamera(), nullptr);
}

TEST(MirrorPicture, FloorMirrorOnTheEffectPath) {
    MirrorScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene());
    floorScene(s);
    s.engine->setFixedFunction(false);
    ASSERT_FALSE(s.engine->isFixedFunction());
    ReportCapture reports;
    ASSERT_NO_FATAL_FAILURE(s.frame());
    for (const CapturedReport& r : ReportCapture::reports()) ADD_FAILURE() << r.text;
    expectFloorPicture(s, "mirror_floor_effect");
}

TEST(MirrorPicture, WallMirror) {
    MirrorScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene());
    // A wall at z = 3 facing the camera; the cube in front of it, the green box behind the wall
    // reaching 0.1 in front of it.
    s.addMirror(Vec3(-2, 0, 3), Vec3(-2, 3, 3), Vec3(2, 3, 3), Vec3(2, 0, 3));
    s.addBox(Vec3(-0.5f, 1.0f, 0.5f), Vec3(0.5f, 2.0f, 1.5f), 0, 1);
    s.addBox(Vec3(0.9f, 0.4f, 2.9f), Vec3(1.5f, 1.0f, 4.5f), 2, 2);
    aim(*s.camera, Vec3(1.2f, 2.6f, -5), Vec3(0, 1.5f, 3));
    for (bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed function" : "effect");
        s.engine->setFixedFunction(fixed);
        s.counts.clear();
        s.fromMirror.clear();
        ASSERT_NO_FATAL_FAILURE(s.frame());
        s.compare(fixed ? "mirror_wall_fixed_function" : "mirror_wall_effect", 10);
        EXPECT_GT(s.fromMirror[RED], 100);
        EXPECT_GT(s.fromMirror[YELLOW], 4);  // its top, seen from above in the mirror too
        EXPECT_GT(s.fromMirror[BLACK], 1000);
        EXPECT_GT(s.counts[GREEN], 3);
    }
}

namespace {

// An arm of two bones along +z: the upper arm from z 0 to 1, the forearm from 1 to 2, a square
// section of half-width W. Points at z 0 belong to bone 0, at z 2 to bone 1, the elbow's at z 1
// to both by halves.
const float W = 0.15f;

struct Arm : MirrorScene {
    void build() {
        Engine* e = engine.get();
        std::vector<Vec3> points;
        for (int ring = 0; ring < 3; ++ring)
            for (int k = 0; k < 4; ++k)
                points.push_back(Vec3(k == 1 || k == 2 ? W : -W, k >= 2 ? W : -W, (float)ring));
        std::vector<handmesh::Face> faces;
        for (int ring = 0; ring < 2; ++ring)
            for (int k = 0; k < 4; ++k) {
                const int a = ring * 4 + k, b = ring * 4 + (k + 1) % 4;
                faces.push_back({{a, a + 4, b + 4, b}, 0});
            }
        faces.push_back({{0, 1, 2, 3}, 0});
        faces.push_back({{11, 10, 9, 8}, 0});
        mesh = object.layer(e, points, faces);
        Bone* upper = new Bone(scene, 0, 0);
        upper->setRestLength(1.0f);
        Bone* fore = new Bone(scene, 0, 1);
        fore->setRestLength(1.0f);
        fore->setParentBone(upper);
        fore->setRestPosition(Vec3(0, 0, 1));
        fore->positionZ().setValue(1.0f);
        // The forearm's heading: 0 at time 0, 90 degrees at time 1.
        Envelope* turn = new Envelope();
        turn->addKeyLinear(0.0f, 0.0f);
        turn->addKeyLinear(1.0f, PI / 2);
        fore->heading().setAnimator(turn);
        mesh->addBone(upper);
        mesh->addBone(fore);
        ASSERT_TRUE(mesh->prepare(true));
        ASSERT_EQ(mesh->getNumBoneWeights(), 2);
        for (int i = 0; i < mesh->getTriVertexCount(); ++i) {
            MeshVertex& v = mesh->getTriVertices()[i];
            const float z = v.position.z;
            v.boneIndices[0] = 0;
            v.boneIndices[1] = 1;
            v.boneWeights[0] = z < 0.5f ? 1.0f : z < 1.5f ? 0.5f : 0.0f;
            v.boneWeights[1] = 1.0f - v.boneWeights[0];
        }
        Object* o = scene->addObject("arm");
        o->addMesh(mesh, 0.0f);
        aim(*camera, Vec3(0.5f, 7, 0.9f), Vec3(0.5f, 0, 1));
    }
    DWORD at(const Vec3& p) const {
        const Vec4 c = p.transformHomogeneous(toScreen);
        const int px = (int)((c.x / c.w + 1) * 0.5f * viewport.Width + viewport.X);
        const int py = (int)((1 - c.y / c.w) * 0.5f * viewport.Height + viewport.Y);
        return pixels[(size_t)py * width + px] & 0xFFFFFF;
    }
    PolyMesh* mesh = nullptr;
};

}  // namespace

TEST(SkinnedArmPicture, TheForearmTurnsByItsBoneMotion) {
    Arm s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene());
    ASSERT_NO_FATAL_FAILURE(s.build());
    // Time 0: straight along z.
    ASSERT_NO_FATAL_FAILURE(s.frame(0.0));
    dump("arm_straight", s.pixels, s.width, s.height);
    for (float z : {0.2f, 0.8f, 1.2f, 1.8f}) EXPECT_EQ(s.at(Vec3(0, W, z)), RED) << z;
    EXPECT_EQ(s.at(Vec3(0.8f, W, 1)), BACKGROUND & 0xFFFFFF);

    // Time 1: the forearm points along +x from the elbow.
    ASSERT_NO_FATAL_FAILURE(s.frame(1.0));
    dump("arm_turned", s.pixels, s.width, s.height);
    for (float z : {0.2f, 0.7f}) EXPECT_EQ(s.at(Vec3(0, W, z)), RED) << z;
    for (float x : {0.4f, 0.8f, 0.95f}) EXPECT_EQ(s.at(Vec3(x, W, 1)), RED) << x;
    for (float z : {1.5f, 1.9f}) EXPECT_EQ(s.at(Vec3(0, W, z)), BACKGROUND & 0xFFFFFF) << z;
    EXPECT_EQ(s.at(Vec3(1.1f, W, 1)), BACKGROUND & 0xFFFFFF);
    // The skinned copy: the tip turned about the elbow, the elbow's vertices midway.
    const TriList& t = s.mesh->getTriList();
    for (int i = 0; i < t.numVertices; ++i) {
        const Vec3 p = t.vertices[i].position, q = t.skinnedVertices[i].position;
        Vec3 want = p;
        if (p.z > 1.5f) want = Vec3(1, p.y, 1 - p.x);
        else if (p.z > 0.5f) want = Vec3(p.x * 0.5f, p.y, 1 - p.x * 0.5f);
        EXPECT_NEAR(want.x, q.x, 1e-5) << i;
        EXPECT_NEAR(want.y, q.y, 1e-5) << i;
        EXPECT_NEAR(want.z, q.z, 1e-5) << i;
    }
}
