// The mesh draw on the recording device: which shader pair draws each subset in the camera and
// the shadow pass, the surface rules, the mirror sequence with the reflected pass it runs (the
// states at every draw, what the mirror camera culls, what comes back afterwards), the mirror
// camera's culling and the CPU skinning.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/bone.h"
#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/mirrorcamera.h"
#include "obr/object.h"
#include "obr/polymesh.h"
#include "obr/renderpass.h"
#include "obr/scene.h"
#include "obr/shaderpair.h"
#include "obr/surface.h"
#include "obr/texture.h"
#include "obr/support/engine_setup.h"
#include "obr/support/hand_mesh.h"
#include "obr/support/scene_seams.h"
#include "support/long_names.h"
#include "support/report_capture.h"

namespace {

using handmesh::HandObject;

// What one subset draw met: the pair's kind, the surface and the device and engine state.
struct PairDraw {
    std::string pair;
    std::string surface;
    DWORD stencilEnable, stencilFunc, stencilRef, stencilPass, colorWrite, zFunc, clipPlanes;
    DWORD cullMode, fogEnable, fillMode;
    bool fogSwitch;
    int mirrorDepth;
    BOOL light0;
    Matrix world, view, projection;
    float clipPlane[4];
};

// A pair that draws nothing itself and records the state of each draw; a mirror pair gets an
// effect compiler so that the mesh draw takes it as usable.
struct RecordingPair : ShaderPair {
    RecordingPair(Engine* e, const char* kind, std::vector<PairDraw>* log) : ShaderPair(e), kind(kind), log(log) {
        static const char text[] =
            "float4 vshader(float4 p : POSITION) : POSITION { return p; }\n"
            "float4 pshader() : COLOR { return 0; }\n";
        EXPECT_TRUE(createCompiler(text, sizeof(text) - 1, nullptr));
    }
    bool selectShaders() override { return true; }
    void setTextures(Surface*, double, const ObjectLightList&) override {}
    void setStates(Surface* surface, double) override {
        IDirect3DDevice9* d = m_engine->d3ddevice;
        PairDraw p;
        p.pair = kind;
        p.surface = surface ? surface->getName().c_str() : "";
        d->GetRenderState(D3DRS_STENCILENABLE, &p.stencilEnable);
        d->GetRenderState(D3DRS_STENCILFUNC, &p.stencilFunc);
        d->GetRenderState(D3DRS_STENCILREF, &p.stencilRef);
        d->GetRenderState(D3DRS_STENCILPASS, &p.stencilPass);
        d->GetRenderState(D3DRS_COLORWRITEENABLE, &p.colorWrite);
        d->GetRenderState(D3DRS_ZFUNC, &p.zFunc);
        d->GetRenderState(D3DRS_CLIPPLANEENABLE, &p.clipPlanes);
        d->GetLightEnable(0, &p.light0);
        d->GetClipPlane(0, p.clipPlane);
        d->GetRenderState(D3DRS_FOGENABLE, &p.fogEnable);
        d->GetRenderState(D3DRS_FILLMODE, &p.fillMode);
        p.fogSwitch = m_engine->effectSwitches->isFogEnabled();
        p.cullMode = m_engine->cullMode;
        p.mirrorDepth = g_mirrorDepth;
        p.world = m_engine->effectConstants->getWorld();
        p.view = m_engine->effectConstants->getView();
        p.projection = m_engine->effectConstants->getProjection();
        log->push_back(p);
    }
    std::string kind;
    std::vector<PairDraw>* log;
};

struct StubTexture : Texture {
    StubTexture() : Texture(nullptr, 0) {}
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return GRADIENT_TEXTURE; }
};

std::string rs(D3DRENDERSTATETYPE s, DWORD v) {
    char b[64];
    snprintf(b, sizeof b, "SetRenderState(%d, %u)", (int)s, v);
    return b;
}

// A scene on the recording device, camera 0 at (0, 3, -4) looking at (0, 0, 1), with the
// engine's pairs replaced by recording ones. Surfaces 0 red, 1 green, 2 the mirror (reflection
// 1, mode 0), 3 a second mirror.
struct MeshPass : DrawSetUp {
    explicit MeshPass(const std::string& file = "hand.lwo")
        : object(file, {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 0), Vec3(0, 0, 0)}) {
        sceneseams::reset();
        g_renderPass = 0;
        g_deviceLights.clear();
        meta.reset(new MetaScene(e(), "metascene"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        camera = scene->addCamera(true);
        const Vec3 from(0, 3, -4), to(0, 0, 1);
        Vec3 d = to - from;
        d.normalize();
        camera->setPosition(from);
        camera->heading().setValue(atan2f(d.x, d.z));
        camera->pitch().setValue(asinf(-d.y));
        for (int i : {2, 3}) {
            object.surface(i).m_reflection.setValue(1.0f);
            object.surface(i).setReflectionMode(0);
        }
        kept[0] = e()->standardPair;
        kept[1] = e()->nullPair;
        kept[2] = e()->mirrorPair;
        pairs[0].reset(new RecordingPair(e(), "standard", &draws));
        pairs[1].reset(new RecordingPair(e(), "null", &draws));
        pairs[2].reset(new RecordingPair(e(), "mirror", &draws));
        e()->standardPair = pairs[0].get();
        e()->nullPair = pairs[1].get();
        e()->mirrorPair = pairs[2].get();
    }
    ~MeshPass() {
        e()->standardPair = kept[0];
        e()->nullPair = kept[1];
        e()->mirrorPair = kept[2];
        meta.reset();
        g_deviceLights.clear();
        g_renderPass = 0;
        sceneseams::reset();
    }
    Object* add(const char* name, PolyMesh* mesh) {
        Object* o = scene->addObject(name);
        o->addMesh(mesh, 0.0f);
        return o;
    }
    // The floor mirror x, z in -1..1 at y = 0, facing up.
    PolyMesh* floorMirror(int surface = 2) {
        return object.quad(e(), Vec3(-1, 0, -1), Vec3(-1, 0, 1), Vec3(1, 0, 1), Vec3(1, 0, -1), surface);
    }
    void render() {
        draws.clear();
        device()->clearCalls();
        scene->render(0.0, camera);
    }
    std::vector<std::string> surfacesDrawn(const char* pair) const {
        std::vector<std::string> out;
        for (const PairDraw& d : draws)
            if (d.pair == pair) out.push_back(d.surface);
        return out;
    }
    std::string name(int surface) { return object.surface(surface).getName().c_str(); }

    HandObject object;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
    Camera* camera = nullptr;
    std::vector<PairDraw> draws;
    ShaderPair* kept[3];
    std::unique_ptr<RecordingPair> pairs[3];
};

bool sameMatrix(const Matrix& a, const Matrix& b) { return memcmp(a.m, b.m, sizeof a.m) == 0; }

}  // namespace

TEST(MeshDraw, TheShadowPassDrawsCastersWithTheNullPairOnly) {
    MeshPass s;
    Object* caster = s.add("caster", s.object.box(s.e(), Vec3(-0.5f, 0.5f, -0.5f), Vec3(0.5f, 1.5f, 0.5f)));
    caster->setShadowOptions(2);
    Object* mirror = s.add("mirror", s.floorMirror());
    mirror->setShadowOptions(2 | 4);
    // A fully transparent caster still throws its shadow.
    s.object.surface(1).m_transparency.setValue(1.0f);
    s.add("receiver", s.object.box(s.e(), Vec3(2, 0, 0), Vec3(3, 1, 1), 1, 1))->setShadowOptions(4);
    g_renderPass = 2;
    s.render();
    EXPECT_TRUE(s.surfacesDrawn("standard").empty());
    EXPECT_TRUE(s.surfacesDrawn("mirror").empty());
    EXPECT_EQ(s.surfacesDrawn("null").size(), 2u);
    // The mirror of a caster is a surface like any other here: no stencil, no reflected pass.
    for (const PairDraw& d : s.draws) {
        EXPECT_EQ(d.stencilEnable, (DWORD)FALSE);
        EXPECT_EQ(d.mirrorDepth, 1);
    }
    EXPECT_EQ(s.scene->getRenderDepth(), 0);
}

TEST(MeshDraw, SurfaceRules) {
    struct Case {
        const char* name;
        float transparency;
        bool tranLayer;
        float reflection;
        int mode;
        bool initialised;
        int drawn;     // standard-pair draws
        int warnings;  // "surface initialization was not completed" reports
    };
    const Case cases[] = {
        {"opaque", 0.0f, false, 0.0f, 1, true, 1, 0},
        {"fully transparent", 1.0f, false, 0.0f, 1, true, 0, 0},
        {"nearly fully transparent", 0.9999995f, false, 0.0f, 1, true, 0, 0},
        {"fully transparent with a TRAN layer", 1.0f, true, 0.0f, 1, true, 1, 0},
        {"reflection 0.5, mode 1", 0.0f, false, 0.5f, 1, true, 1, 0},
        {"not initialised", 0.0f, false, 0.0f, 1, false, 0, 1},
    };
    StubTexture texture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshPass s;
        Surface& surface = s.object.surface(0);
        surface.m_transparency.setValue(c.transparency);
        surface.m_reflection.setValue(c.reflection);
        surface.setReflectionMode(c.mode);
        surface.m_loaded = c.initialised;
        if (c.tranLayer) {
            TextureLayer* layer = new TextureLayer();
            layer->m_channel = fourCC("TRAN");
            layer->m_enabled = true;
            layer->m_texture = &texture;
            surface.addTextureLayer(layer);
        }
        s.add("box", s.object.box(s.e(), Vec3(-0.5f, 0, 0), Vec3(0.5f, 1, 1)));
        ReportCapture reports;
        s.render();
        EXPECT_EQ((int)s.surfacesDrawn("standard").size(), c.drawn);
        EXPECT_TRUE(s.surfacesDrawn("mirror").empty());
        int warnings = 0;
        for (const CapturedReport& r : ReportCapture::reports())
            if (r.type == _CRT_WARN &&
                r.text == "surface initialization was not completed in surface: hand.lwo@s0\n")
                ++warnings;
        EXPECT_EQ(warnings, c.warnings);
        for (const PairDraw& d : s.draws) EXPECT_EQ(d.stencilEnable, (DWORD)FALSE);
    }
}

TEST(MeshDraw, TheMirrorSequence) {
    MeshPass s;
    // A distant light that lights the mirror but not the box above it.
    Light* light = s.scene->addLight();
    light->setLightType(Light::LIGHT_DISTANT);
    light->intensity().setValue(1.0f);
    light->prepare(s.scene);
    PolyMesh* mirrorMesh = s.floorMirror();
    Object* mirror = s.add("mirror", mirrorMesh);
    Object* above = s.add("above", s.object.box(s.e(), Vec3(-0.3f, 0.5f, -0.3f), Vec3(0.3f, 1.0f, 0.3f)));
    above->addExcludedLight(0);
    // Under the floor inside the outline, and beside the mirror: neither is seen in it.
    s.add("below", s.object.box(s.e(), Vec3(-0.3f, -1.0f, -0.3f), Vec3(0.3f, -0.5f, 0.3f), 1, 1));
    s.add("beside", s.object.box(s.e(), Vec3(3.0f, 0.5f, 3.0f), Vec3(3.5f, 1.0f, 3.5f), 1, 1));
    s.e()->cullMode = D3DCULL_CCW;
    s.device()->SetRenderState(D3DRS_STENCILREF, 7);
    s.render();

    // The draws in order: mark, depth reset, the reflection (only the box above), unmark.
    const std::string mirrorSurface = s.name(2), red = s.name(0);
    std::vector<PairDraw> sequence;
    size_t first = 0;
    while (first < s.draws.size() && s.draws[first].surface != mirrorSurface) ++first;
    ASSERT_LT(first + 3, s.draws.size());
    const PairDraw &mark = s.draws[first], &reset = s.draws[first + 1], &inside = s.draws[first + 2],
                   &unmark = s.draws[first + 3];
    EXPECT_EQ(mark.pair, "standard");
    EXPECT_EQ(reset.pair, "mirror");
    EXPECT_EQ(reset.surface, mirrorSurface);
    EXPECT_EQ(inside.pair, "standard");
    EXPECT_EQ(inside.surface, red);
    EXPECT_EQ(unmark.pair, "standard");
    EXPECT_EQ(unmark.surface, mirrorSurface);
    // Mark: only the stencil, from D - 1 to D; reset: inside the mark, depth ALWAYS, colour on.
    EXPECT_EQ(mark.stencilEnable, (DWORD)TRUE);
    EXPECT_EQ(mark.stencilFunc, (DWORD)D3DCMP_EQUAL);
    EXPECT_EQ(mark.stencilRef, 0u);
    EXPECT_EQ(mark.stencilPass, (DWORD)D3DSTENCILOP_INCR);
    EXPECT_EQ(mark.colorWrite, 0u);
    EXPECT_EQ(reset.stencilFunc, (DWORD)D3DCMP_LESSEQUAL);
    EXPECT_EQ(reset.stencilRef, 1u);
    EXPECT_EQ(reset.stencilPass, (DWORD)D3DSTENCILOP_KEEP);
    EXPECT_EQ(reset.colorWrite, s.e()->colorWriteMask);
    EXPECT_EQ(reset.zFunc, (DWORD)D3DCMP_ALWAYS);
    // The reflection: inside the window, clipped, reversed culling, the reflected view.
    EXPECT_EQ(inside.mirrorDepth, 2);
    EXPECT_EQ(inside.stencilFunc, (DWORD)D3DCMP_LESSEQUAL);
    EXPECT_EQ(inside.stencilRef, 1u);
    EXPECT_EQ(inside.zFunc, (DWORD)D3DCMP_LESSEQUAL);
    EXPECT_EQ(inside.clipPlanes, (DWORD)D3DCLIPPLANE0);
    EXPECT_EQ(inside.cullMode, (DWORD)D3DCULL_CW);
    EXPECT_FALSE(inside.light0);
    // The clip plane on the fixed-function path: the floor's plane in world space, facing up.
    EXPECT_NEAR(inside.clipPlane[0], 0, 1e-6);
    EXPECT_NEAR(inside.clipPlane[1], 1, 1e-6);
    EXPECT_NEAR(inside.clipPlane[2], 0, 1e-6);
    EXPECT_NEAR(inside.clipPlane[3], 0, 1e-6);
    // The reflected view is the view behind the floor: a world point p shows where R(p) does.
    const Vec3 p(0.2f, 0.7f, 0.1f), r(0.2f, -0.7f, 0.1f);
    const Vec3 a = p.transformPoint(inside.view), b = r.transformPoint(mark.view);
    EXPECT_NEAR(a.x, b.x, 1e-4);
    EXPECT_NEAR(a.y, b.y, 1e-4);
    EXPECT_NEAR(a.z, b.z, 1e-4);
    // Unmark: back over the window with the mirror's own matrices and lights.
    EXPECT_EQ(unmark.mirrorDepth, 1);
    EXPECT_EQ(unmark.stencilFunc, (DWORD)D3DCMP_EQUAL);
    EXPECT_EQ(unmark.stencilRef, 1u);
    EXPECT_EQ(unmark.stencilPass, (DWORD)D3DSTENCILOP_DECR);
    EXPECT_EQ(unmark.clipPlanes, 0u);
    EXPECT_EQ(unmark.cullMode, (DWORD)D3DCULL_CCW);
    EXPECT_TRUE(unmark.light0);
    EXPECT_TRUE(sameMatrix(unmark.world, mark.world));
    EXPECT_TRUE(sameMatrix(unmark.view, mark.view));
    EXPECT_TRUE(sameMatrix(unmark.projection, mark.projection));

    // Below and beside are drawn by the camera only; the mirror never inside its reflection.
    int reflected = 0;
    for (const PairDraw& d : s.draws) reflected += d.mirrorDepth == 2;
    EXPECT_EQ(reflected, 1);
    EXPECT_EQ(s.draws.size(), 7u);

    // The render states in order.
    const std::vector<std::string> want = {
        rs(D3DRS_STENCILENABLE, TRUE), rs(D3DRS_STENCILFUNC, D3DCMP_EQUAL), rs(D3DRS_STENCILREF, 0),
        rs(D3DRS_STENCILMASK, 0xFFFFFFFF), rs(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF),
        rs(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP), rs(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP),
        rs(D3DRS_STENCILPASS, D3DSTENCILOP_INCR), rs(D3DRS_COLORWRITEENABLE, 0), "draw",
        rs(D3DRS_COLORWRITEENABLE, 15), rs(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP),
        rs(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP), rs(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP),
        rs(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL), rs(D3DRS_STENCILREF, 1), rs(D3DRS_ZENABLE, TRUE),
        rs(D3DRS_ZWRITEENABLE, TRUE), rs(D3DRS_ZFUNC, D3DCMP_ALWAYS), "draw",
        rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL), rs(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL), "SetClipPlane(0)",
        rs(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0),
        // the reflected pass
        rs(D3DRS_ZENABLE, TRUE), rs(D3DRS_COLORWRITEENABLE, 15), "draw",
        rs(D3DRS_CLIPPLANEENABLE, 0),
        rs(D3DRS_STENCILFUNC, D3DCMP_EQUAL), rs(D3DRS_STENCILREF, 1),
        rs(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP), rs(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP),
        rs(D3DRS_STENCILPASS, D3DSTENCILOP_DECR), rs(D3DRS_ZFUNC, D3DCMP_ALWAYS), "draw",
        rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL), rs(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP),
        rs(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP), rs(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP),
        rs(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL), rs(D3DRS_STENCILENABLE, FALSE), rs(D3DRS_STENCILREF, 7)};
    const D3DRENDERSTATETYPE watched[] = {D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC,
                                          D3DRS_STENCILENABLE, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL,
                                          D3DRS_STENCILPASS, D3DRS_STENCILFUNC, D3DRS_STENCILREF,
                                          D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK,
                                          D3DRS_CLIPPLANEENABLE, D3DRS_COLORWRITEENABLE};
    std::vector<std::string> got;
    bool inSequence = false;
    for (const std::string& call : s.calls()) {
        if (call == rs(D3DRS_STENCILENABLE, TRUE)) inSequence = true;
        if (!inSequence) continue;
        if (call.rfind("DrawIndexedPrimitive(", 0) == 0) got.push_back("draw");
        else if (call.rfind("SetClipPlane", 0) == 0) got.push_back(call);
        else
            for (D3DRENDERSTATETYPE w : watched)
                if (call.rfind("SetRenderState(" + std::to_string((int)w) + ",", 0) == 0) got.push_back(call);
        if (call == rs(D3DRS_STENCILREF, 7)) break;
    }
    EXPECT_EQ(got, want);

    // Everything back: the depth counter, the mesh's mirror camera, the stencil states.
    EXPECT_EQ(g_mirrorDepth, 0);
    EXPECT_EQ(mirrorMesh->getCurrentMirrorCamera(), nullptr);
    DWORD v = 1;
    s.device()->GetRenderState(D3DRS_STENCILENABLE, &v);
    EXPECT_EQ(v, (DWORD)FALSE);
    s.device()->GetRenderState(D3DRS_STENCILREF, &v);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(s.e()->cullMode, (DWORD)D3DCULL_CCW);
    (void)mirror;
}

TEST(MeshDraw, TheUnmarkDrawHasTheMirrorsOwnFogAndFillMode) {
    MeshPass s;
    s.scene->setFogType(3);
    s.scene->setFogDistances(1.0f, 10.0f);
    s.e()->fog = true;
    s.e()->wireframe = true;
    s.e()->showUnseenObjects = true;
    // The mirror without fog, in wireframe; the box it reflects in fog, solid (not seen by the
    // camera), so that the reflected pass leaves fog on and the fill mode solid.
    s.add("mirror", s.floorMirror())->setAffectedByFog(false);
    s.add("above", s.object.box(s.e(), Vec3(-0.3f, 0.5f, -0.3f), Vec3(0.3f, 1.0f, 0.3f)))->setUnseenByCamera(true);
    s.render();
    s.e()->wireframe = false;
    s.e()->showUnseenObjects = false;

    size_t first = 0;
    while (first < s.draws.size() && s.draws[first].surface != s.name(2)) ++first;
    ASSERT_LT(first + 3, s.draws.size());
    const PairDraw &mark = s.draws[first], &inside = s.draws[first + 2], &unmark = s.draws[first + 3];
    ASSERT_EQ(inside.mirrorDepth, 2);
    ASSERT_EQ(unmark.surface, s.name(2));
    EXPECT_FALSE(mark.fogSwitch);
    EXPECT_EQ(mark.fogEnable, (DWORD)FALSE);
    EXPECT_EQ(mark.fillMode, (DWORD)D3DFILL_WIREFRAME);
    EXPECT_TRUE(inside.fogSwitch);
    EXPECT_EQ(inside.fogEnable, (DWORD)TRUE);
    EXPECT_EQ(inside.fillMode, (DWORD)D3DFILL_SOLID);
    EXPECT_EQ(unmark.fogSwitch, mark.fogSwitch);
    EXPECT_EQ(unmark.fogEnable, mark.fogEnable);
    EXPECT_EQ(unmark.fillMode, mark.fillMode);
    // After the mirror object the scene's fog is on again.
    EXPECT_TRUE(s.e()->effectSwitches->isFogEnabled());
}

TEST(MeshDraw, AMirrorInsideAReflectionIsAnOrdinarySurface) {
    MeshPass s;
    s.add("floor mirror", s.floorMirror(2));
    // A wall mirror facing the floor mirror's reflection, in front of the camera.
    s.add("wall mirror", s.object.quad(s.e(), Vec3(-1, 0, 1.5f), Vec3(-1, 1, 1.5f), Vec3(1, 1, 1.5f),
                                       Vec3(1, 0, 1.5f), 3));
    s.render();
    // Each mirror runs its sequence once in the camera's pass and is drawn once, as an ordinary
    // surface without stencil changes, in the other's reflection.
    EXPECT_EQ(s.surfacesDrawn("mirror"), (std::vector<std::string>{s.name(2), s.name(3)}));
    for (int surface : {2, 3}) {
        int inReflection = 0;
        for (const PairDraw& d : s.draws)
            if (d.surface == s.name(surface) && d.mirrorDepth == 2) {
                ++inReflection;
                EXPECT_EQ(d.pair, "standard");
                EXPECT_EQ(d.stencilFunc, (DWORD)D3DCMP_LESSEQUAL);
            }
        EXPECT_EQ(inReflection, 1) << surface;
    }
    EXPECT_EQ(g_mirrorDepth, 0);
}

TEST(MeshDraw, TheEffectPathClipPlaneIsInClipSpace) {
    MeshPass s;
    s.e()->fixedFunction = false;
    s.add("mirror", s.floorMirror());
    s.add("above", s.object.box(s.e(), Vec3(-0.3f, 0.5f, -0.3f), Vec3(0.3f, 1.0f, 0.3f)));
    s.render();
    s.e()->fixedFunction = true;
    const PairDraw* inside = nullptr;
    for (const PairDraw& d : s.draws)
        if (d.mirrorDepth == 2) inside = &d;
    ASSERT_NE(inside, nullptr);
    // A world point's clip-space position in the reflected pass lies on the plane's side and at
    // the distance the world-space plane gives it.
    const Matrix toClip = inside->view.mul(inside->projection);
    for (const Vec3& p : {Vec3(0.3f, 0.8f, 0.2f), Vec3(-0.5f, -0.4f, 0.7f), Vec3(0.0f, 0.0f, 0.0f)}) {
        const Vec4 c = p.transformHomogeneous(toClip);
        const float* q = inside->clipPlane;
        EXPECT_NEAR(c.x * q[0] + c.y * q[1] + c.z * q[2] + c.w * q[3], p.y, 1e-3) << p.y;
    }
}

TEST(MeshDraw, AMirrorWithoutItsEffectIsReportedOnceAndDrawnPlainly) {
    MeshPass s;
    RecordingPair* withEffect = s.pairs[2].release();
    s.pairs[2].reset(new RecordingPair(s.e(), "mirror", &s.draws));
    delete withEffect;
    s.pairs[2]->createCompiler("not an effect {", 15, nullptr);
    s.e()->mirrorPair = s.pairs[2].get();
    s.add("mirror", s.floorMirror());
    ReportCapture reports;
    g_assertLevel = 1;
    g_collectErrors = true;
    s.render();
    EXPECT_NE(std::string(lastErrorText().c_str()).find("mirror effect is missing"), std::string::npos);
    EXPECT_EQ(s.surfacesDrawn("standard"), std::vector<std::string>{s.name(2)});
    EXPECT_TRUE(s.surfacesDrawn("mirror").empty());
    EXPECT_EQ(s.draws[0].stencilEnable, (DWORD)FALSE);
    setErrorText(String(""));
    s.render();
    EXPECT_STREQ(lastErrorText().c_str(), "");
}

TEST(MeshDraw, AMirrorWithoutASceneIsReported) {
    MeshPass s;
    Object* mirror = s.add("mirror", s.floorMirror());
    Camera stray(nullptr, 0);
    ReportCapture reports;
    g_assertLevel = 1;
    g_collectErrors = true;
    s.e()->effectConstants->setWorld(g_identity);
    mirror->getMesh()->draw(0.0, mirror, &stray);
    EXPECT_STREQ(lastErrorText().c_str(), "reflection scene ist nicht zugeordnet!\n");
    // Marked, reset and unmarked; no reflection.
    EXPECT_EQ(s.draws.size(), 3u);
    EXPECT_EQ(g_mirrorDepth, 0);
}

TEST(MirrorCameraCulling, SidePlanesAndTheMirrorPlane) {
    // The outline (+-1, +-1) at w = 4 in clip (x, y, w): side planes through the eye facing in,
    // the mirror normal facing away from the eye.
    const float k = 1.0f / sqrtf(17.0f);
    Vec3* planes = new Vec3[4]{Vec3(4 * k, 0, k), Vec3(-4 * k, 0, k), Vec3(0, 4 * k, k), Vec3(0, -4 * k, k)};
    MirrorCamera mirror(nullptr, g_identity, Vec3(0, 0, 0), Vec3(-1, -1, 4), 4, Vec3(0, 0, 1), planes, nullptr);
    auto box = [](float x0, float x1, float y0, float y1, float w0, float w1) {
        std::vector<Vec4> c;
        for (int i = 0; i < 8; ++i) c.push_back(Vec4(i & 4 ? x1 : x0, i & 2 ? y1 : y0, 0, i & 1 ? w1 : w0));
        return c;
    };
    struct Case {
        const char* name;
        std::vector<Vec4> corners;
        bool culled;
    } cases[] = {
        {"beyond the mirror inside the outline", box(-0.5f, 0.5f, -0.5f, 0.5f, 6, 8), false},
        {"between the eye and the mirror", box(-0.5f, 0.5f, -0.5f, 0.5f, 1, 3), true},
        {"touching the mirror plane", box(-0.5f, 0.5f, -0.5f, 0.5f, 2, 4), false},
        {"beside the outline", box(3, 4, -0.5f, 0.5f, 6, 7), true},
        {"across an edge", box(0.5f, 4, -0.5f, 0.5f, 6, 7), false},
        {"behind the eye", box(-0.5f, 0.5f, -0.5f, 0.5f, -8, -6), true},
        // No near, far or frustum test: far beyond and wide of the view it stays.
        {"far away, wider than the view", box(-1e6f, 1e6f, -1e6f, 1e6f, 1e6f, 2e6f), false},
    };
    for (const Case& c : cases) EXPECT_EQ(mirror.isBoxCulled(c.corners.data()), c.culled) << c.name;
}

namespace {

// Four bones; the mesh's kept vertices get weights by hand, the bone matrices go into the
// effect constants as the object's render puts them there.
struct SkinSetUp : MeshPass {
    SkinSetUp() {
        mesh = object.layer(e(), {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)}, {{{0, 1, 2, 3}, 0}});
        for (int b = 0; b < 4; ++b) mesh->addBone(new Bone(scene, 0, b));
        EXPECT_TRUE(mesh->prepare(true));
        EXPECT_EQ(mesh->getNumBoneWeights(), 4);
        for (int b = 0; b < 4; ++b) {
            Matrix m = g_identity;
            m(3, 0) = (float)(b + 1);          // bone b moves by (b + 1, 0, 0)
            m(0, 0) = m(1, 1) = -1.0f;         // and turns half round about z
            e()->effectConstants->setBoneMatrix(b, m);
        }
    }
    MeshVertex& rest(int i) { return mesh->getTriVertices()[i]; }
    const MeshVertex& skinned(int i) { return mesh->getTriList().skinnedVertices[i]; }
    void weights(int i, std::vector<int> bones, std::vector<float> w) {
        for (int k = 0; k < 4; ++k) {
            rest(i).boneIndices[k] = (uint8_t)(k < (int)bones.size() ? bones[(size_t)k] : 0);
            rest(i).boneWeights[k] = k < (int)w.size() ? w[(size_t)k] : 0.0f;
        }
    }
    PolyMesh* mesh = nullptr;
};

void expectVec(const Vec3& want, const Vec3& got, const char* what) {
    EXPECT_NEAR(want.x, got.x, 1e-5) << what;
    EXPECT_NEAR(want.y, got.y, 1e-5) << what;
    EXPECT_NEAR(want.z, got.z, 1e-5) << what;
}

}  // namespace

TEST(MeshSkinning, WeightsIndicesAndRestPositions) {
    SkinSetUp s;
    ASSERT_EQ(s.mesh->getTriVertexCount(), 4);
    for (int i = 0; i < 4; ++i) s.rest(i).normal = Vec3(0.6f, 0, 0.8f);
    const Vec3 p1 = s.rest(1).position, p2 = s.rest(2).position, p3 = s.rest(3).position;
    s.weights(0, {0, 1}, {0, 0});            // all weights 0
    s.weights(1, {0, 1}, {0.5f, 0.5f});      // the mean of bones 0 and 1
    s.weights(2, {3, 1}, {1.0f, 0.0f});      // bone index 3 for the first weight
    s.weights(3, {3, 200}, {0.5f, 0.5f});    // index 200: no such bone, it adds nothing
    s.mesh->skinVertices();
    expectVec(s.rest(0).position, s.skinned(0).position, "all 0: rest position");
    expectVec(s.rest(0).normal, s.skinned(0).normal, "all 0: rest normal");
    // Turned: (x, y, z) -> (-x, -y, z), then moved by b + 1.
    expectVec(Vec3(-p1.x + 1.5f, -p1.y, p1.z), s.skinned(1).position, "0.5 and 0.5");
    expectVec(Vec3(-0.6f, 0, 0.8f), s.skinned(1).normal, "0.5 and 0.5 normal");
    expectVec(Vec3(-p2.x + 4, -p2.y, p2.z), s.skinned(2).position, "bone 3");
    expectVec(Vec3((-p3.x + 4) * 0.5f, -p3.y * 0.5f, p3.z * 0.5f), s.skinned(3).position,
              "half from bone 3, nothing from a bone the mesh lacks");

    // The draw skins with the matrices the object's render gives its bones (bone 2 moved by
    // (2, 0, 0) from its rest) and refills the dynamic subset with a DISCARD lock.
    s.weights(0, {2}, {1.0f});
    s.mesh->getBone(2)->positionX().setValue(2.0f);
    s.add("skinned", s.mesh);
    s.render();
    expectVec(s.rest(0).position + Vec3(2, 0, 0), s.skinned(0).position, "drawn");
    int discards = 0;
    for (const std::string& c : s.calls()) discards += c.find("Lock(0, ") == 0 && c.find("0x2000") != std::string::npos;
    EXPECT_GE(discards, 1);
    EXPECT_EQ(s.surfacesDrawn("standard").size(), 1u);
}

TEST(MeshDraw, TheMirrorOutlineDebugDrawing) {
    MeshPass s;
    PolyMesh* mesh = s.floorMirror();
    s.e()->displayWidth = 640;
    s.e()->displayHeight = 480;
    const Vec3 corners[4] = {Vec3(-1, -1, 2), Vec3(-1, 1, 2), Vec3(1, -1, 2), Vec3(1, 1, 2)};
    const Vec3 normals[4] = {Vec3(0, -2, 0), Vec3(2, 0, 0), Vec3(0, 2, 0), Vec3(-2, 0, 0)};
    mesh->drawMirrorOutline(corners, normals);
    ASSERT_EQ(s.spy->draws.size(), 1u);
    const DrawSpy::Draw& d = s.spy->draws[0];
    EXPECT_TRUE(d.indexed);
    EXPECT_EQ(d.type, D3DPT_LINELIST);
    EXPECT_EQ(d.primitives, 8u);
    EXPECT_EQ(d.stride, 20u);
    EXPECT_EQ(d.vertexCount(), 12u);
    EXPECT_EQ(d.fvf, 0x44u);
    EXPECT_FALSE(d.vertexShader);
    EXPECT_FALSE(d.texture0);
    EXPECT_EQ(d.indices, (std::vector<UINT>{0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11}));
    struct V {
        float x, y, z, rhw;
        DWORD color;
    };
    // Corner 0 at (-1/2, -1/2) of the screen's half sizes from its centre, z = w, blue.
    const V c0 = d.vertex<V>(0);
    EXPECT_FLOAT_EQ(c0.x, 160);
    EXPECT_FLOAT_EQ(c0.y, 360);
    EXPECT_FLOAT_EQ(c0.z, 2);
    EXPECT_FLOAT_EQ(c0.rhw, 0.5f);
    EXPECT_EQ(c0.color, 0xFF0000FFu);
    // The first normal line: from the midpoint of C0 C1 half way along N3.
    const V m = d.vertex<V>(4), tip = d.vertex<V>(5);
    EXPECT_FLOAT_EQ(m.x, 160);
    EXPECT_FLOAT_EQ(m.y, 240);
    EXPECT_FLOAT_EQ(tip.x, 0);
    EXPECT_FLOAT_EQ(tip.y, 240);
}

// The draw's messages name a mesh and a surface of an object file of a long name short.
TEST(MeshDraw, MessagesNameALongObjectFileShort) {
    const std::string file = longName('h', ".lwo");
    {
        MeshPass s(file);
        s.object.surface(0).m_loaded = false;
        s.add("box", s.object.box(s.e(), Vec3(-0.5f, 0, 0), Vec3(0.5f, 1, 1)));
        ReportCapture reports;
        s.render();
        expectQuotedShort("", {file + "@s0"}, "in surface: ");
    }
    MeshPass s(file);
    RecordingPair* withEffect = s.pairs[2].release();
    s.pairs[2].reset(new RecordingPair(s.e(), "mirror", &s.draws));
    delete withEffect;
    s.pairs[2]->createCompiler("not an effect {", 15, nullptr);
    s.e()->mirrorPair = s.pairs[2].get();
    PolyMesh* mirror = s.floorMirror();
    s.add("mirror", mirror);
    ReportCapture reports;
    g_assertLevel = 1;
    g_collectErrors = false;
    s.render();
    expectQuotedShort("", {mirror->getName().c_str()}, "");
    expectQuotedShort("", {file + "@s2"}, "surface ");
}
