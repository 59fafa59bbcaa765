/*
 * Tests LW6Scene on a scene whose metascene has no device, checking behaviour through public
 * getters, the sceneseams records and captured reports. The physics checks use the real ODE
 * library. Each test builds its own SceneSetUp, and often one per case. The fixture clears the
 * seams' records when it is made and again when it is destroyed, sets the global report settings,
 * and captures whatever is reported. The tests cover: defaults, world settings, camera choice,
 * scene size, preparation progress and aborts, node removal, actors, ownership, device loss order,
 * objects from loaded files, collision spaces, the contact and space-pair tables, the contact
 * callback and the lifetime of the library.
 */
#include "obr/scene.h"

#include <float.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "obr/antiportal.h"
#include "obr/bone.h"
#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/fxemitter.h"
#include "obr/light.h"
#include "obr/loadingscreen.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/motionmixer.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/object.h"
#include "obr/odelibrary.h"
#include "obr/polymesh.h"
#include "obr/texture.h"
#include "obr/support/scene_seams.h"
#include "support/report_capture.h"

namespace {

// A mesh of a fixed box that counts its preparations.
struct BoxMesh : AxesGizmo {
    // Both nullptr arguments go to AxesGizmo and the bounds come from the given corners. For
    // (0,0,0)-(1,2,2) the diagonal is sqrt(1 + 4 + 4) = 3, which is the size SceneSize expects
    // from one box.
    BoxMesh(const Vec3& lo, const Vec3& hi) : AxesGizmo(nullptr, nullptr) { setBounds(lo, hi); }
    // Returns true so the scene goes on preparing. The counter shows how often a mesh shared by
    // several objects is prepared.
    bool prepare(bool) override {
        ++prepared;
        return true;
    }
    int prepared = 0;
};

// A texture that counts its loads.
struct CountingTexture : Texture {
    CountingTexture() : Texture(nullptr, 0) {}
    Texture* clone() override { return nullptr; }
    // Counts each load, so a test can tell that preparing the scene loads the background texture
    // once per prepare call.
    void load() override { ++loads; }
    int getType() override { return GRADIENT_TEXTURE; }
    int loads = 0;
};

// A scene of a device-less metascene, with the seams' records cleared and reports captured.
struct SceneSetUp {
    // The member order matters. capture is built first, so it records reports made while meta and
    // the scene are built. meta comes next because the scene is constructed with its address. The
    // fixture never deletes scene itself; it is handed to meta here.
    SceneSetUp() : meta(nullptr, "metascene"), scene(new LW6Scene(&meta)) {
        sceneseams::reset();
        g_assertLevel = 3;
        g_collectErrors = false;
        meta.addScene(scene);
    }
    // Clears the seams' records again so progress values and abort settings do not carry into the
    // next test.
    ~SceneSetUp() { sceneseams::reset(); }
    // True when something was reported since the last call.
    bool reported() {
        // Clears the captured reports after reading them, so each call answers only for the steps
        // since the previous call; BadNodeIndicesAreReported calls it after each bad index.
        bool r = ReportCapture::count() > 0;
        ReportCapture::reports().clear();
        return r;
    }
    ReportCapture capture;
    MetaScene meta;
    LW6Scene* scene;
};

// The seams' screen records every progress value it is given in sceneseams::progress(). The caller
// owns the returned screen and holds it in a unique_ptr.
LoadingScreen* newScreen() {
    return new sceneseams::ProgressScreen();
}

}  // namespace

TEST(LW6Scene, Defaults) {
    SceneSetUp s;
    LW6Scene& sc = *s.scene;
    // A fresh scene is its own scene, owned by the fixture's metascene, with no fog, white ambient
    // light at 0.25, unit light and flare intensities, 30 frames per second and an empty frame
    // range.
    EXPECT_EQ(sc.asScene(), &sc);
    EXPECT_EQ(sc.getOwner(), &s.meta);
    EXPECT_EQ(sc.getFogType(), 0);
    EXPECT_FLOAT_EQ(sc.getFogMinDistance(), 0.0f);
    EXPECT_FLOAT_EQ(sc.getFogMaxDistance(), 0.0f);
    Vec3 ambient = sc.getAmbientColor(0.0);
    EXPECT_FLOAT_EQ(ambient.x, 1.0f);
    EXPECT_FLOAT_EQ(ambient.y, 1.0f);
    EXPECT_FLOAT_EQ(ambient.z, 1.0f);
    EXPECT_FLOAT_EQ(sc.getAmbientIntensity().get(0.0), 0.25f);
    EXPECT_FLOAT_EQ(sc.getGlobalLightIntensity().get(0.0), 1.0f);
    EXPECT_FLOAT_EQ(sc.getGlobalFlareIntensity().get(0.0), 1.0f);
    EXPECT_DOUBLE_EQ(sc.getFramesPerSecond(), 30.0);
    EXPECT_DOUBLE_EQ(sc.getFirstFrame(), 0.0);
    EXPECT_DOUBLE_EQ(sc.getLastFrame(), 0.0);
    EXPECT_DOUBLE_EQ(sc.getTimeOffset(), 0.0);
    EXPECT_FALSE(sc.isFixedTime());
    EXPECT_EQ(sc.getRenderDepth(), 0);
    EXPECT_DOUBLE_EQ(sc.getLastParticleTime(), -1.0);
    EXPECT_FLOAT_EQ(sc.getSceneSize(), 1.0f);
    EXPECT_FLOAT_EQ(sc.getBackdropColor().a, 0.0f);
    EXPECT_EQ(sc.getGridNumber(), 50);
    EXPECT_FLOAT_EQ(sc.getGridSize(), 1.0f);
    EXPECT_EQ(sc.getCurrentCameraIndex(), 0);
    EXPECT_EQ(sc.getLoadCounter(), 0);
    EXPECT_STREQ(sc.getName().c_str(), "");
    EXPECT_EQ(sc.getBackgroundTexture(), nullptr);
    EXPECT_EQ(sc.getCameraTarget(), nullptr);
    EXPECT_EQ(sc.getOwnColorTarget(), nullptr);
    EXPECT_EQ(sc.getSpaceCount(), 0);
    EXPECT_EQ(sc.getContactsFound(), 0);
    EXPECT_EQ(sc.getContactJointsMade(), 0);
    EXPECT_EQ(sc.getFont(), nullptr) << "a scene without a device has no font";
    // The intensity is read at time 2.0, not 0.0, so the set value must hold away from the time it
    // was set.
    sc.setGlobalLightIntensity(0.5f);
    EXPECT_FLOAT_EQ(sc.getGlobalLightIntensity().get(2.0), 0.5f);
}

TEST(LW6Scene, TheWorldsSettings) {
    SceneSetUp s;
    // The scene creates its ODE world and contact group when it is constructed, with no prepare
    // call needed.
    dWorldID w = s.scene->getWorld();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(s.scene->getContactGroup(), nullptr);
    dVector3 g;
    dWorldGetGravity(w, g);
    EXPECT_DOUBLE_EQ(g[0], 0.0);
    // Gravity is kept as a float, so -9.81f widened to double is compared, not the double literal
    // -9.81, which differs in its low bits.
    EXPECT_DOUBLE_EQ(g[1], (double)-9.81f) << "from the float gravity field";
    EXPECT_DOUBLE_EQ(g[2], 0.0);
    EXPECT_DOUBLE_EQ(dWorldGetERP(w), 0.3);
    EXPECT_DOUBLE_EQ(dWorldGetCFM(w), 1e-10);
    EXPECT_EQ(dWorldGetAutoDisableFlag(w), 0);
    EXPECT_DOUBLE_EQ(dWorldGetAutoDisableLinearThreshold(w), 0.5);
    EXPECT_DOUBLE_EQ(dWorldGetAutoDisableAngularThreshold(w), 0.5);
    EXPECT_EQ(dWorldGetAutoDisableSteps(w), 0);
    EXPECT_DOUBLE_EQ(dWorldGetAutoDisableTime(w), 1.0);
    EXPECT_EQ(dWorldGetQuickStepNumIterations(w), 50);
    EXPECT_DOUBLE_EQ(dWorldGetContactMaxCorrectingVel(w), DBL_MAX);
    EXPECT_DOUBLE_EQ(dWorldGetContactSurfaceLayer(w), 0.0);
    // Building a scene leaves the library open, and use() reports that it was built in double
    // precision.
    EXPECT_TRUE(OdeLibrary::isOpen());
    EXPECT_TRUE(OdeLibrary::use()) << "the library is built in double precision";
}

TEST(LW6Scene, SetCurrentCameraWithinTheCameraCount) {
    SceneSetUp s;
    LW6Scene& sc = *s.scene;
    // With no cameras, every index is out of range, so this returns false.
    EXPECT_FALSE(sc.setCurrentCamera(0)) << "no camera";
    Camera* c0 = sc.addCamera(false);
    Camera* c1 = sc.addCamera(false);
    EXPECT_EQ(sc.getCameraCount(), 2);
    // The cases run in order on one scene, so each starts with the current camera the previous one
    // left. Failed calls, index 2 (one past the last) and 0xFFFFFFFF (the unsigned bit pattern of
    // -1), must keep c1 and index 1.
    struct Case {
        unsigned index;
        bool result;
        Camera* current;
        int currentIndex;
    } cases[] = {
        {1, true, c1, 1}, {2, false, c1, 1}, {0xFFFFFFFFu, false, c1, 1}, {0, true, c0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(sc.setCurrentCamera(c.index), c.result) << c.index;
        EXPECT_EQ(sc.getCurrentCamera(), c.current) << c.index;
        EXPECT_EQ(sc.getCurrentCameraIndex(), c.currentIndex) << c.index;
    }
}

// The scene size is the diagonal of the box around every object mesh at the first frame.
TEST(LW6Scene, SceneSize) {
    // firstFrame and fps give the time of the first frame: 3 / 30 = 0.1. The moving box passes
    // over the fixed box at exactly that time.
    struct Case {
        const char* name;
        double firstFrame, fps;
        bool mesh, movingMesh, staleMatrices;
        float size;
    } cases[] = {
        {"no mesh", 3, 30, false, false, false, 0.0f},
        {"one box (0,0,0)-(1,2,2)", 3, 30, true, false, false, 3.0f},
        // A second box that is at the first box only at t = 0.1 (frame 3 at 30 per second).
        {"a moving box at the first frame", 3, 30, true, true, false, 3.0f},
        {"matrices cached at another time", 3, 30, true, true, true, 3.0f},
        // A scene file may say 0 frames per second: the first frame is then at time 0, where
        // the moving box is 10 away along x.
        {"0 frames per second", 3, 0, true, true, false, sqrtf(11 * 11 + 4 + 4)},
    };
    // Each case gets a fresh scene, so one case's objects never add to another's box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSetUp s;
        LW6Scene& sc = *s.scene;
        sc.setFirstFrame(c.firstFrame);
        sc.setFramesPerSecond(c.fps);
        // One box serves as the mesh of both objects, so any difference in the bounds comes only
        // from the moving object's position.
        BoxMesh box(Vec3(0, 0, 0), Vec3(1, 2, 2));
        Object* plain = sc.addObject("plain");
        if (c.mesh) plain->addMesh(&box, 0.0f);
        if (c.movingMesh) {
            Object* moving = sc.addObject("moving");
            moving->addMesh(&box, 0.0f);
            Envelope* e = new Envelope();
            // X position keys: 10 at t = 0, 0 at t = 0.1, and 10 again at t = 1. At the first
            // frame of 0.1 the moving box lies on the fixed one, so the size stays 3.
            e->addKeyLinear(0.0f, 10.0f);
            e->addKeyLinear(0.1f, 0.0f);
            e->addKeyLinear(1.0f, 10.0f);
            moving->positionX().setAnimator(e);
            // Evaluating at 0.5 leaves a matrix computed for another time, where x is about 0 + 10
            // * 0.4 / 0.9 ≈ 4.44. The size must still be 3, so prepare cannot rely on this matrix.
            if (c.staleMatrices) {
                Matrix m;
                moving->getMatrix(m, 0.5, true);
            }
        }
        // Preparing also computes the scene size. The "no mesh" case expects 0, not the default of
        // 1.
        sc.prepare(nullptr, 0.0f, 1.0f);
        EXPECT_NEAR(sc.getSceneSize(), c.size, 1e-5f);
        // At 0 frames per second, frame 3 would be at an infinite time. The case needs a finite
        // size from time 0: the boxes then span x from 0 to 11, giving sqrt(121 + 4 + 4) ≈ 11.36.
        EXPECT_TRUE(std::isfinite(sc.getSceneSize()));
    }
}

TEST(LW6Scene, PreparationProgressAndRepetition) {
    SceneSetUp s;
    LW6Scene& sc = *s.scene;
    BoxMesh box(Vec3(0, 0, 0), Vec3(1, 1, 1));
    // Ten objects share the box, so one prepare call must prepare it 10 times, once per object.
    for (int i = 0; i < 10; ++i) sc.addObject("o")->addMesh(&box, 0.0f);
    Light* l0 = sc.addLight();
    Light* l1 = sc.addLight();
    CountingTexture background;
    sc.setBackgroundTexture(&background);
    std::unique_ptr<LoadingScreen> screen(newScreen());

    // Progress runs from 0.72 over a span of 0.28, as given by the caller.
    sc.prepare(screen.get(), 0.72f, 0.28f);
    std::vector<float> expected;
    // There is one update per object before its preparation, at start + span * i / count. For
    // example, i = 1 gives 0.72 + 0.028 = 0.748 and i = 9 gives 0.972. No update reaches 1.0.
    for (int i = 0; i < 10; ++i) expected.push_back(0.72f + 0.28f * (float)i / 10.0f);
    ASSERT_EQ(sceneseams::progress().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(sceneseams::progress()[i], expected[i]);
    EXPECT_FLOAT_EQ(sceneseams::progress()[1], 0.748f);
    EXPECT_FLOAT_EQ(sceneseams::progress()[9], 0.972f);
    EXPECT_EQ(box.prepared, 10);
    EXPECT_EQ(background.loads, 1);
    EXPECT_TRUE(l0->isPrepared());
    EXPECT_TRUE(l1->isPrepared());

    // Again, without a screen: every step once more, no progress.
    sceneseams::progress().clear();
    sc.setBackgroundTexture(&background);
    // Without a screen, prepare still prepares each mesh again (20 in all) and loads the
    // background a second time, but records no progress.
    sc.prepare(nullptr, 0.72f, 0.28f);
    sc.setBackgroundTexture(nullptr);
    EXPECT_TRUE(sceneseams::progress().empty());
    EXPECT_EQ(box.prepared, 20);
    EXPECT_EQ(background.loads, 2);
    EXPECT_TRUE(l0->isPrepared() && l1->isPrepared());
}

// A quit request during loading leaves the preparation at once.
TEST(LW6Scene, AbortedLoadingPassesThroughThePreparation) {
    SceneSetUp s;
    BoxMesh box(Vec3(0, 0, 0), Vec3(1, 1, 1));
    for (int i = 0; i < 4; ++i) s.scene->addObject("o")->addMesh(&box, 0.0f);
    std::unique_ptr<LoadingScreen> screen(newScreen());
    // The seam throws at the third progress update. Only the two objects whose updates came before
    // it are prepared, and the exception leaves prepare uncaught.
    sceneseams::abortAtUpdate(3);
    EXPECT_THROW(s.scene->prepare(screen.get(), 0.0f, 1.0f), LoadingAbortedException);
    EXPECT_EQ(box.prepared, 2);
    EXPECT_EQ(sceneseams::progress().size(), 2u);
}

namespace {

// Flattens the object, camera and light lists into one string of name:index entries. A star marks
// the current camera, and " | no current" is appended when there is none, so a whole scene state
// can be compared in one EXPECT_EQ.
std::string describe(LW6Scene& sc) {
    std::string out = "obj";
    for (int i = 0; i < sc.obj.getSize(); ++i)
        out += " " + std::string(sc.obj[i]->getName().c_str()) + ":" +
               std::to_string(sc.obj[i]->getIndex());
    out += " | cam";
    for (int i = 0; i < sc.cam.getSize(); ++i)
        out += " " + std::string(sc.cam[i]->getName().c_str()) + ":" +
               std::to_string(sc.cam[i]->getIndex()) +
               (sc.getCurrentCamera() == sc.cam[i] ? "*" : "");
    out += " | lit";
    for (int i = 0; i < sc.lit.getSize(); ++i)
        out += " " + std::string(sc.lit[i]->getName().c_str()) + ":" +
               std::to_string(sc.lit[i]->getIndex());
    if (!sc.getCurrentCamera()) out += " | no current";
    return out;
}

// Adds a camera, asking addCamera to make it current when current is set, then names it and tags
// it with a load id (0 unless given).
Camera* camera(LW6Scene& sc, const char* name, bool current, int load = 0) {
    Camera* c = sc.addCamera(current);
    c->setName(name);
    c->setLoadId(load);
    return c;
}

Light* light(LW6Scene& sc, const char* name, int load = 0) {
    Light* l = sc.addLight();
    l->setName(name);
    l->setLoadId(load);
    return l;
}

// addObject takes the name itself, so only the load id needs setting here.
Object* object(LW6Scene& sc, const char* name, int load = 0) {
    Object* o = sc.addObject(name);
    o->setLoadId(load);
    return o;
}

}  // namespace

// Each case runs its steps on a fresh scene and compares describe()'s string. Indices are expected
// to stay equal to list positions after every removal.
TEST(LW6Scene, SceneBuilding) {
    struct Case {
        const char* name;
        std::function<void(LW6Scene&)> steps;
        const char* result;
    } cases[] = {
        {"objects are appended with their index",
         [](LW6Scene& sc) {
             object(sc, "a");
             object(sc, "b");
         },
         "obj a:0 b:1 | cam | lit | no current"},
        {"removeObject lowers later indices",
         [](LW6Scene& sc) {
             object(sc, "a");
             object(sc, "b");
             object(sc, "c");
             sc.removeObject(1);
         },
         "obj a:0 c:1 | cam | lit | no current"},
        {"addCamera makes current when asked",
         [](LW6Scene& sc) {
             camera(sc, "c0", false);
             camera(sc, "c1", true);
             camera(sc, "c2", false);
         },
         "obj | cam c0:0 c1:1* c2:2 | lit"},
        {"removeCamera of the current camera makes camera 0 current",
         [](LW6Scene& sc) {
             camera(sc, "c0", false);
             camera(sc, "c1", true);
             camera(sc, "c2", false);
             sc.removeCamera(1);
         },
         "obj | cam c0:0* c2:1 | lit"},
        {"removeCamera of a middle camera keeps the current one",
         [](LW6Scene& sc) {
             camera(sc, "c0", false);
             camera(sc, "c1", false);
             camera(sc, "c2", true);
             sc.removeCamera(1);
         },
         "obj | cam c0:0 c2:1* | lit"},
        {"removeCamera of the last camera",
         [](LW6Scene& sc) {
             camera(sc, "c0", false);
             camera(sc, "c1", true);
             sc.removeCamera(1);
         },
         "obj | cam c0:0* | lit"},
        {"removeCamera of the only, current camera leaves none current",
         [](LW6Scene& sc) {
             camera(sc, "c0", true);
             sc.removeCamera(0);
         },
         "obj | cam | lit | no current"},
        {"removeLight lowers later indices",
         [](LW6Scene& sc) {
             light(sc, "l0");
             light(sc, "l1");
             light(sc, "l2");
             sc.removeLight(0);
         },
         "obj | cam | lit l1:0 l2:1 | no current"},
        {"removeLoad removes the nodes of one load, adjacent ones too",
         [](LW6Scene& sc) {
             object(sc, "a", 0);
             object(sc, "b", 1);
             object(sc, "c", 1);
             object(sc, "d", 0);
             object(sc, "e", 1);
             camera(sc, "c0", true, 0);
             camera(sc, "c1", false, 1);
             camera(sc, "c2", false, 1);
             light(sc, "l0", 1);
             light(sc, "l1", 1);
             light(sc, "l2", 0);
             sc.removeLoad(1);
         },
         "obj a:0 d:1 | cam c0:0* | lit l2:0"},
        {"removeLoad of the current camera's load",
         [](LW6Scene& sc) {
             camera(sc, "c0", false, 1);
             camera(sc, "c1", true, 1);
             sc.removeLoad(1);
         },
         "obj | cam | lit | no current"},
    };
    for (const Case& c : cases) {
        SceneSetUp s;
        c.steps(*s.scene);
        EXPECT_EQ(describe(*s.scene), c.result) << c.name;
    }
}

// A node that goes takes every reference to it along: the links of the nodes that stay (bones
// too), joints' bodies, geometries' transform parents, its emitters and the modifiers it owns or
// aims at, the anti-portal list, the camera target, the current camera, the mixer actors' items
// and the device lights; the excluded-light lists go on naming the lights they named. The nodes
// of load 1 go, by their load or one by one; before, the references kept pointing at deleted
// nodes, and evaluating the nodes that stayed read freed memory.
TEST(LW6Scene, RemovedNodesLeaveNoReferences) {
    // Both ways of removal must leave the same state. Each way runs on its own fresh scene.
    struct Way {
        const char* what;
        std::function<void(LW6Scene&)> remove;
    } ways[] = {
        {"by their load", [](LW6Scene& sc) { sc.removeLoad(1); }},
        {"one by one",
         [](LW6Scene& sc) {
             // After gone at index 1 is removed, the portal slides from 2 to 1, so the same index
             // removes it as well.
             sc.removeObject(1);  // gone
             sc.removeObject(1);  // the anti-portal, now at 1
             sc.removeLight(1);
             sc.removeCamera(1);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        SceneSetUp s;
        LW6Scene& sc = *s.scene;
        // Object order: keep 0, gone 1, portal 2, child 3, joint 4, geom 5. The numbers passed to
        // the node constructors match these positions. The joint and geometry have no names, which
        // is why the expected string shows ":2 :3" once two objects have gone.
        Object* keep = object(sc, "keep");
        Object* gone = object(sc, "gone", 1);
        AntiPortal* portal = new AntiPortal(&sc, 2);
        portal->setName("portal");
        portal->setLoadId(1);
        sc.addObject(portal);
        // The portal also sits in slot 0 of the anti-portal list, which must end up empty.
        sc.getAntiPortals().set(0, portal);
        Object* child = object(sc, "child");
        NodeObjectOdeJoint* joint = new NodeObjectOdeJoint(&sc, 4);
        sc.addObject(joint);
        NodeObjectOdeGeom* geom = new NodeObjectOdeGeom(&sc, 5);
        sc.addObject(geom);
        Light* l0 = light(sc, "l0");
        Light* l1 = light(sc, "l1", 1);
        Light* l2 = light(sc, "l2");
        Camera* c0 = camera(sc, "c0", false);
        camera(sc, "c1", true, 1);
        // The bone is a stack node outside the scene's lists. Its parent link to gone must still
        // be cleared.
        Bone bone(&sc, 0, 0);

        ASSERT_TRUE(keep->setTarget(gone));
        ASSERT_TRUE(keep->setGoal(portal));
        ASSERT_TRUE(child->setParent(gone));
        // l2 hangs from camera 1 (c1, of load 1), so the light's parent goes along with the
        // camera.
        ASSERT_TRUE(l2->setParent(sc.getCamera(1)));
        ASSERT_TRUE(bone.setParent(gone));
        // Only the body slot naming gone is cleared. Slot 1 must still name keep.
        joint->setBodyNode(0, gone);
        joint->setBodyNode(1, keep);
        geom->setTransformParent(gone);
        sc.setCameraTarget(gone);
        // The emitter of gone (slot 0) must go and kept must move to slot 0. Among the modifiers,
        // the one owned by gone and the one aimed at gone both go, leaving wind at index 0.
        FxEmitter* kept = new FxEmitter(keep);
        sc.getEmitters().set(0, new FxEmitter(gone));
        sc.getEmitters().set(1, kept);
        FxWind* wind = new FxWind(keep);
        FxWind* aimed = new FxWind(keep);
        aimed->setTarget(gone);
        sc.getModifiers().set(0, aimed);
        sc.getModifiers().set(1, new FxWind(gone));
        sc.getModifiers().set(2, wind);
        MixerActor* actor = sc.addActor("actor");
        actor->addItem({"g", gone});
        actor->addItem({"k", keep});
        // Lights are excluded by index: 0 is l0 and 2 is l2. Once l1 goes, l2's index is 1, and
        // the list must name 1 instead of 2.
        keep->addExcludedLight(0);
        keep->addExcludedLight(2);
        // The device light table keeps its positions: the removed light's entry becomes nullptr
        // instead of closing the gap.
        g_deviceLights = {l0, l1, l2};

        way.remove(sc);

        EXPECT_EQ(describe(sc), "obj keep:0 child:1 :2 :3 | cam c0:0* | lit l0:0 l2:1");
        EXPECT_EQ(nullptr, keep->getTarget());
        EXPECT_EQ(nullptr, keep->getGoal());
        EXPECT_EQ(nullptr, child->getParent());
        EXPECT_EQ(nullptr, l2->getParent());
        EXPECT_EQ(nullptr, bone.getParent());
        EXPECT_EQ(nullptr, joint->getBodyNode(0));
        EXPECT_EQ(keep, joint->getBodyNode(1));
        EXPECT_EQ(nullptr, geom->getTransformParent());
        EXPECT_EQ(nullptr, sc.getCameraTarget());
        EXPECT_EQ(0, sc.getAntiPortals().getSize());
        ASSERT_EQ(1, sc.getEmitters().getSize());
        EXPECT_EQ(kept, sc.getEmitters()[0]);
        ASSERT_EQ(1, sc.getModifiers().getSize());
        EXPECT_EQ(wind, sc.getModifiers()[0]);
        EXPECT_EQ(nullptr, actor->findItem("g"));
        EXPECT_EQ(keep, actor->findItem("k"));
        EXPECT_EQ(c0, sc.getCurrentCamera());
        EXPECT_EQ((std::vector<Light*>{l0, nullptr, l2}), g_deviceLights);
        EXPECT_TRUE(keep->isLightExcluded(l0->getIndex()));
        EXPECT_TRUE(keep->isLightExcluded(l2->getIndex()));
        EXPECT_FALSE(keep->isLightExcluded(2));
        // What stays evaluates without the nodes that went.
        Matrix m;
        // invalidate drops cached matrices, so getMatrix and getRotation walk the cleared parent
        // links again.
        for (Node* n : {(Node*)keep, (Node*)child, (Node*)l2, (Node*)&bone}) {
            n->invalidate();
            n->getMatrix(m, 0.0, true);
            n->getRotation(0.0);
        }
        // Empties the global table so the next way, or test, does not see this scene's lights.
        g_deviceLights.clear();
        EXPECT_FALSE(s.reported());
    }
    // The current camera's index follows it down the list.
    SceneSetUp s;
    camera(*s.scene, "c0", false);
    camera(*s.scene, "c1", false);
    camera(*s.scene, "c2", true);
    s.scene->removeCamera(1);
    EXPECT_EQ(1, s.scene->getCurrentCameraIndex());
}

TEST(LW6Scene, BadNodeIndicesAreReported) {
    SceneSetUp s;
    object(*s.scene, "a");
    camera(*s.scene, "c0", true);
    // Object 1, camera -1 and light 0 do not exist. Each bad call must be reported and leave the
    // lists unchanged.
    s.scene->removeObject(1);
    EXPECT_TRUE(s.reported());
    s.scene->removeCamera(-1);
    EXPECT_TRUE(s.reported());
    s.scene->removeLight(0);
    EXPECT_TRUE(s.reported());
    EXPECT_EQ(describe(*s.scene), "obj a:0 | cam c0:0* | lit");
}

TEST(LW6Scene, ActorsByNameAndInstance) {
    SceneSetUp s;
    const char* names[] = {"a", "b", "a", "a"};
    for (const char* n : names) {
        MixerActor* actor = new MixerActor(n);
        // Setting at the current size appends, giving actors a, b, a, a at indices 0 to 3.
        s.scene->getMixerActors().set(s.scene->getMixerActors().getSize(), actor);
    }
    // Instance n of a name is the n-th actor with that name in list order. For "a", instances 0, 1
    // and 2 are indices 0, 2 and 3. Instance 3, a negative instance, and an unknown name all give
    // -1, and findActor then gives nullptr.
    struct Case {
        const char* name;
        int instance;
        int index;
    } cases[] = {{"a", 0, 0}, {"a", 1, 2}, {"a", 2, 3}, {"a", 3, -1}, {"b", 0, 1},
                 {"b", 1, -1}, {"c", 0, -1}, {"a", -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.scene->findActorIndex(c.name, c.instance), c.index)
            << c.name << " " << c.instance;
        EXPECT_EQ(s.scene->findActor(c.name, c.instance),
                  c.index < 0 ? nullptr : s.scene->getMixerActors()[c.index]);
    }
}

TEST(LW6Scene, OwnsItsParticleEffectsAndMixerData) {
    // The counter is static so the local struct's destructors can reach it. It is reset before the
    // block so repeated runs start at 0.
    static int deleted = 0;
    struct CountedEmitter : FxEmitter {
        CountedEmitter() : FxEmitter(nullptr) {}
        ~CountedEmitter() override { ++deleted; }
    };
    struct CountedWind : FxWind {
        CountedWind() : FxWind(nullptr) {}
        ~CountedWind() override { ++deleted; }
    };
    deleted = 0;
    {
        SceneSetUp s;
        s.scene->getEmitters().set(0, new CountedEmitter());
        s.scene->getEmitters().set(1, new CountedEmitter());
        s.scene->getModifiers().set(0, new CountedWind());
        s.scene->getMixerMotions().set(0, new MixerMotion("m"));
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 3);
}

TEST(LW6Scene, DeviceLossReachesObjectsThenLightsThenCameras) {
    std::vector<std::string> log;
    struct LoggingObject : Object {
        LoggingObject(SceneBase* s, std::vector<std::string>* l) : Object(s, 0), log(l) {}
        void onDeviceLost() override { log->push_back("lost " + std::string(getName().c_str())); }
        void onDeviceReset() override { log->push_back("reset " + std::string(getName().c_str())); }
        std::vector<std::string>* log;
    };
    struct LoggingLight : Light {
        LoggingLight(SceneBase* s, std::vector<std::string>* l) : Light(s, 0), log(l) {}
        void onDeviceLost() override { log->push_back("lost light"); }
        void onDeviceReset() override { log->push_back("reset light"); }
        std::vector<std::string>* log;
    };
    struct LoggingCamera : Camera {
        LoggingCamera(SceneBase* s, std::vector<std::string>* l) : Camera(s, 0), log(l) {}
        void onDeviceLost() override { log->push_back("lost camera"); }
        void onDeviceReset() override { log->push_back("reset camera"); }
        std::vector<std::string>* log;
    };
    SceneSetUp s;
    LW6Scene& sc = *s.scene;
    // LW6Scene's addCamera(bool), addLight() and addObject(name) hide the base overloads that take
    // a ready node, so the calls are qualified with SceneBase.
    sc.SceneBase::addCamera(new LoggingCamera(&sc, &log));
    sc.SceneBase::addLight(new LoggingLight(&sc, &log));
    for (const char* n : {"o1", "o2"}) {
        Object* o = new LoggingObject(&sc, &log);
        o->setName(n);
        sc.SceneBase::addObject(o);
    }
    // Both passes must run over objects in list order, then lights, then cameras.
    sc.onDeviceLost();
    sc.onDeviceReset();
    std::vector<std::string> expected = {"lost o1",  "lost o2",     "lost light",   "lost camera",
                                         "reset o1", "reset o2", "reset light", "reset camera"};
    EXPECT_EQ(log, expected);
}

namespace {

// A layer mesh of a loaded object that counts its preparations.
struct LayerMesh : PolyMesh {
    // The mesh is built on the loaded object with a pivot. Its prepare records the keepData flag,
    // and it has no bounds, drawing or positions, so no geometry is needed.
    LayerMesh(LWObject* source, const Vec3& pivot) : PolyMesh(nullptr, source) { setPivot(pivot); }
    bool prepare(bool keepData) override {
        ++prepared;
        kept = keepData;
        return true;
    }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
    int prepared = 0;
    bool kept = false;
};

// A loaded object of the metascene with meshes in layers 0 and 2, pivots (1, 2, 3) and (4, 5, 6).
LWObject* loadedObject(MetaScene& meta, LayerMesh** layers) {
    LWObject* lwo = new LWObject(&meta, "robot.lwo");
    layers[0] = new LayerMesh(lwo, Vec3(1, 2, 3));
    layers[1] = new LayerMesh(lwo, Vec3(4, 5, 6));
    lwo->setLayer(0, layers[0]);
    lwo->setLayer(2, layers[1]);
    meta.addLWObject(lwo);
    return lwo;
}

}  // namespace

TEST(LW6Scene, ObjectsFromLoadedObjectFiles) {
    SceneSetUp s;
    LW6Scene& sc = *s.scene;
    LayerMesh* layers[2];
    LWObject* lwo = loadedObject(s.meta, layers);
    object(sc, "first");

    // An unknown file gives nullptr and adds no object.
    EXPECT_EQ(sc.addObjectFromFile(nullptr, "missing.lwo"), nullptr);
    EXPECT_EQ(sc.obj.getSize(), 1);
    // The known file is prepared and gives one object per filled layer, appended at indices 1 and
    // 2 and named after the file.
    EXPECT_EQ(sc.addObjectFromFile(nullptr, "robot.lwo"), lwo);
    EXPECT_TRUE(lwo->isPrepared());
    ASSERT_EQ(sc.obj.getSize(), 3) << "one object per present layer";
    for (int i = 0; i < 2; ++i) {
        Object* o = sc.obj[1 + i];
        EXPECT_STREQ(o->getName().c_str(), "robot.lwo");
        EXPECT_EQ(o->getIndex(), 1 + i);
        EXPECT_EQ(o->getMesh(), layers[i]);
        EXPECT_FLOAT_EQ(o->getSwitchDistance(0), 0.0f);
        EXPECT_EQ(layers[i]->prepared, 1) << "the node is prepared";
        const Vec3& pivot = layers[i]->getPivot();
        EXPECT_FLOAT_EQ(o->getPivot().y, pivot.y);
        // A new node starts at the pivot.
        Vec3 p = o->getPosition(0.0);
        EXPECT_FLOAT_EQ(p.x, pivot.x);
        EXPECT_FLOAT_EQ(p.z, pivot.z);
    }

    // Space 0 must exist before a geometry can be placed in it.
    sc.addSpace(0, "zero", -1);
    // Arguments: box shape, surface 3, space 0, scale (2, 3, 4). The box sides come from the
    // scale, so the z side is 4. Both layers again become nodes, at indices 3 and 4.
    EXPECT_EQ(sc.addOdeGeomFromFile(nullptr, "robot.lwo", NodeObjectOdeGeom::GEOM_BOX, 3, 0,
                                    Vec3(2, 3, 4)),
              lwo);
    ASSERT_EQ(sc.obj.getSize(), 5);
    for (int i = 3; i < 5; ++i) {
        ASSERT_EQ(sc.obj[i]->getType(), NODE_ODE_GEOM);
        EXPECT_TRUE(static_cast<NodeObjectOdeGeom*>(sc.obj[i])->isPrepared());
    }
    NodeObjectOdeGeom* g = static_cast<NodeObjectOdeGeom*>(sc.obj[4]);
    // The scale channels size the box and the geometry is in its space.
    ASSERT_NE(g->getGeom(), nullptr);
    dVector3 sides;
    dGeomBoxGetLengths(g->getGeom(), sides);
    EXPECT_DOUBLE_EQ(sides[2], 4.0);
    EXPECT_EQ(dGeomGetSpace(g->getGeom()), sc.findSpace(0).space);
    EXPECT_EQ(g->getGeomType(), NodeObjectOdeGeom::GEOM_BOX);
    EXPECT_EQ(g->getSurfaceIndex(), 3);
    EXPECT_EQ(g->getSpaceIndex(), 0);
    EXPECT_FLOAT_EQ(g->getScale(0.0).z, 4.0f);
    EXPECT_EQ(g->getMesh(), layers[1]);

    // Without a file there is no mesh. The sphere's radius comes from the scale of 5, and the node
    // is appended at index 5.
    NodeObjectOdeGeom* plain =
        sc.addOdeGeom(NodeObjectOdeGeom::GEOM_SPHERE, 2, 0, Vec3(5, 5, 5), "ball");
    EXPECT_STREQ(plain->getName().c_str(), "ball");
    EXPECT_EQ(plain->getIndex(), 5);
    EXPECT_EQ(plain->getMesh(), nullptr);
    EXPECT_TRUE(plain->isPrepared());
    ASSERT_NE(plain->getGeom(), nullptr);
    EXPECT_DOUBLE_EQ(dGeomSphereGetRadius(plain->getGeom()), 5.0);
    EXPECT_FLOAT_EQ(plain->getScale(0.0).x, 5.0f);
}

TEST(LW6Scene, ObjectsFromSingleLayers) {
    SceneSetUp s;
    LW6Scene& sc = *s.scene;
    LayerMesh* layers[2];
    LWObject* lwo = loadedObject(s.meta, layers);
    // Slot 1 of the object has no layer, so nothing is added. An unknown file also gives nullptr.
    EXPECT_EQ(sc.addObjectLayer(nullptr, "robot.lwo", 1), nullptr) << "an empty slot";
    EXPECT_EQ(sc.addObjectLayer(nullptr, "missing.lwo", 0), nullptr);
    Object* o = sc.addObjectLayer(nullptr, "robot.lwo", 2);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(lwo->isPrepared());
    EXPECT_EQ(o->getMesh(), layers[1]);
    EXPECT_EQ(layers[1]->prepared, 1);
    // A single-layer object prepares its mesh asking for the data to be kept.
    EXPECT_TRUE(layers[1]->kept);
    EXPECT_STREQ(o->getName().c_str(), "robot.lwo");

    Object* other = object(sc, "other");
    // Object 1 (other) gets layer 0's mesh and takes the file's name.
    sc.replaceObjectLayer(1, nullptr, "robot.lwo", 0);
    EXPECT_EQ(other->getMesh(), layers[0]) << "the first level of detail";
    EXPECT_STREQ(other->getName().c_str(), "robot.lwo");
    Object* third = object(sc, "third");
    // Layer 7 does not exist, so object 2 keeps no mesh and its own name. Object index 9 does not
    // exist and is reported.
    sc.replaceObjectLayer(2, nullptr, "robot.lwo", 7);
    EXPECT_EQ(third->getMesh(), nullptr);
    EXPECT_STREQ(third->getName().c_str(), "third");
    sc.replaceObjectLayer(9, nullptr, "robot.lwo", 0);
    EXPECT_TRUE(s.reported());
}

// ---------------------------------------------------------------------------------------------
// Collision spaces, tables and the contact callback on the real library

TEST(LW6Scene, CollisionSpaces) {
    SceneSetUp s;
    LW6Scene& sc = *s.scene;
    // Type 0 gives a simple space and type 1 a hash space. Parent -1 makes a top-level space;
    // otherwise the parent is the number of an existing space.
    sc.addSpace(0, "a", -1);
    sc.addSpace(1, "b", 0);
    ASSERT_EQ(sc.getSpaceCount(), 2);
    OdeSpace a = sc.findSpace(0), b = sc.findSpace(1);
    ASSERT_NE(a.space, nullptr);
    ASSERT_NE(b.space, nullptr);
    EXPECT_STREQ(a.name.c_str(), "a");
    EXPECT_EQ(a.type, 0);
    EXPECT_EQ(a.parent, -1);
    EXPECT_EQ(b.parent, 0);
    EXPECT_EQ(dSpaceGetClass(a.space), dSimpleSpaceClass);
    EXPECT_EQ(dSpaceGetClass(b.space), dHashSpaceClass);
    // Each space stores its number in its geometry data as a pointer, so space 0's number is
    // nullptr. spaceNumber reads that number back.
    EXPECT_EQ(dGeomGetData((dGeomID)a.space), nullptr) << "space 0 carries the number 0";
    EXPECT_EQ((intptr_t)dGeomGetData((dGeomID)b.space), 1);
    EXPECT_EQ(LW6Scene::spaceNumber(a.space), 0);
    EXPECT_EQ(LW6Scene::spaceNumber(b.space), 1);
    EXPECT_EQ(dGeomGetSpace((dGeomID)b.space), a.space) << "the second inside the first";
    EXPECT_EQ(dGeomGetSpace((dGeomID)a.space), nullptr);
    EXPECT_FALSE(s.reported());

    struct Bad {
        int type;
        int parent;
    } bad[] = {{2, -1}, {-1, -1}, {0, 2}, {1, -2}, {0, 1000000}};
    for (const Bad& c : bad) {
        sc.addSpace(c.type, "bad", c.parent);
        EXPECT_TRUE(s.reported()) << c.type << " " << c.parent;
        EXPECT_EQ(sc.getSpaceCount(), 2);
    }
    for (int index : {2, -1, 1 << 30}) {
        OdeSpace none = sc.findSpace(index);
        EXPECT_TRUE(s.reported()) << index;
        EXPECT_EQ(none.space, nullptr);
    }

    // More top-level spaces, with geometry inside: all destroyed with the scene (the sanitizer
    // build's leak check watches).
    sc.addSpace(1, "c", -1);
    sc.addSpace(0, "d", 2);
    dCreateSphere(sc.findSpace(3).space, 1.0);
    dCreateBox(sc.findSpace(1).space, 1, 1, 1);
    EXPECT_EQ(sc.getSpaceCount(), 4);
}

TEST(LW6Scene, TablesOfContactSettingsAndSpacePairs) {
    // This test has no scene. It captures reports itself and turns on error collection, so the
    // out-of-range sets below leave their message in the error text.
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = true;
    ContactSettingsTable contacts;
    ContactSettings* def = contacts.getDefault();
    EXPECT_EQ(def->maxCollisions(), 16);
    EXPECT_EQ(def->m_surface.mode, dContactSoftERP | dContactSoftCFM | dContactApprox1);
    EXPECT_DOUBLE_EQ(def->m_surface.mu, 1.5);
    EXPECT_DOUBLE_EQ(def->m_surface.mu2, 1.5);
    EXPECT_DOUBLE_EQ(def->m_surface.bounce, 1.0);
    EXPECT_DOUBLE_EQ(def->m_surface.soft_erp, 0.2);
    EXPECT_DOUBLE_EQ(def->m_surface.soft_cfm, 0.005);
    EXPECT_DOUBLE_EQ(def->m_surface.rho, 0.0);
    EXPECT_DOUBLE_EQ(def->m_surface.motionN, 0.0);
    EXPECT_TRUE(def->m_makeJoints);
    EXPECT_FALSE(def->m_onlyEnabledBodies);
    dContactGeom geom = {};
    EXPECT_EQ(def->getSettings(geom).maxCollisions(), 16);
    // Every pair in 0..49 starts with the shared default settings.
    for (int a = 0; a < 50; ++a)
        for (int b = 0; b < 50; ++b) ASSERT_EQ(contacts.get(a, b), def);

    SpacePairTable pairs;
    // By default a pair in one space gets the same-space filter and a pair in two spaces gets the
    // different-spaces filter; neither collides.
    EXPECT_EQ(pairs.get(2, 2), pairs.getSameSpace());
    EXPECT_EQ(pairs.get(2, 5), pairs.getDifferentSpaces());
    EXPECT_FALSE(pairs.get(2, 2)->getFilter().m_collide);
    EXPECT_FALSE(pairs.get(2, 5)->getFilter().m_collide);

    ContactSettings s;
    SpacePairFilter f;
    // Both tables are symmetric: setting (3, 7) is read back at (7, 3), while (3, 3) keeps the
    // default.
    contacts.set(3, 7, &s);
    pairs.set(4, 9, &f);
    EXPECT_EQ(contacts.get(3, 7), &s);
    EXPECT_EQ(contacts.get(7, 3), &s);
    EXPECT_EQ(contacts.get(3, 3), def);
    EXPECT_EQ(pairs.get(9, 4), &f);
    EXPECT_EQ(pairs.get(4, 9), &f);

    // Indices from a scene file outside 0..49.
    struct Pair {
        int a, b;
    } outside[] = {{-1, 0}, {0, -1}, {50, 0}, {0, 50}, {50, 50}, {INT32_MIN, INT32_MAX}};
    // Out-of-range gets fall back to the defaults. Even (50, 50) gives the different-spaces
    // filter, not the same-space one. Each out-of-range set must change the error text cleared
    // just before it.
    for (const Pair& p : outside) {
        EXPECT_EQ(contacts.get(p.a, p.b), def);
        EXPECT_EQ(pairs.get(p.a, p.b), pairs.getDifferentSpaces());
        setErrorText("");
        contacts.set(p.a, p.b, &s);
        EXPECT_NE(lastErrorText().getSize(), 1) << p.a << " " << p.b;
        setErrorText("");
        pairs.set(p.a, p.b, &f);
        EXPECT_NE(lastErrorText().getSize(), 1) << p.a << " " << p.b;
    }
    // The edge cells (0, 49) and (49, 49) must still hold defaults, so no out-of-range set wrote
    // into the table.
    EXPECT_EQ(contacts.get(0, 49), def);
    EXPECT_EQ(pairs.get(49, 49), pairs.getSameSpace());
}

namespace {

// Settings whose contact count is chosen by the test.
struct CountSettings : ContactSettings {
    explicit CountSettings(int n) { m_maxContacts = n; }
};

// Two boxes overlapping face to face (up to 8 contacts), each a geometry node of the scene with
// a body, in space 0 or in space 1.
struct ContactWorld {
    // Both spaces are simple, top-level spaces numbered 0 and 1. The boxes go both in space 0, or
    // one in each when apart is set. Each geometry's data points to its node, and the node knows
    // its body.
    ContactWorld(bool apart) : s() {
        sc = s.scene;
        sc->addSpace(0, "zero", -1);
        sc->addSpace(0, "one", -1);
        for (int i = 0; i < 2; ++i) {
            nodes[i] = new NodeObjectOdeGeom(sc, i);
            sc->SceneBase::addObject(nodes[i]);
            geoms[i] = dCreateBox(sc->findSpace(apart ? i : 0).space, 2, 2, 2);
            bodies[i] = dBodyCreate(sc->getWorld());
            dGeomSetBody(geoms[i], bodies[i]);
            nodes[i]->setBody(bodies[i]);
            dGeomSetData(geoms[i], nodes[i]);
        }
        // With sides of 2, a centre 1.9 up leaves the boxes overlapping by 0.1 along y.
        dBodySetPosition(bodies[1], 0, 1.9, 0);
    }
    // The filter is a member, so the table's pointer to it stays valid for the world's lifetime.
    SpacePairFilter* collide() {
        yes.m_collide = true;
        return &yes;
    }
    SceneSetUp s;
    LW6Scene* sc;
    NodeObjectOdeGeom* nodes[2];
    dGeomID geoms[2];
    dBodyID bodies[2];
    SpacePairFilter yes;
};

}  // namespace

TEST(LW6Scene, ContactCallback) {
    // SPACE_0 lets dSpaceCollide call the callback for pairs in space 0. The other modes call the
    // callback directly, with two geometries, space 0 against geometry 1, or space 0 against space
    // 1.
    enum Drive { SPACE_0, GEOMS, SPACE_AGAINST_GEOM, SPACES };
    struct Case {
        const char* name;
        bool apart;  // the boxes in spaces 0 and 1, else both in 0
        Drive drive;
        std::function<void(ContactWorld&)> setUp;
        int minFound, maxFound;
        bool check;  // a CHECK is reported
    };
    // Static so the non-capturing lambdas can reach them, and so the tables' pointers stay valid
    // after setUp returns.
    static CountSettings two(2), forty(40), zero(0);
    static ContactSettings enabledOnly;
    enabledOnly.m_onlyEnabledBodies = true;
    // Filters are looked up by the pair of space numbers: (0, 0) when both boxes are in space 0,
    // (0, 1) when apart. The found counts are ranges because the number of contacts ODE finds is
    // capped by the settings.
    Case cases[] = {
        {"one space, the pair filter set to collide", false, SPACE_0,
         [](ContactWorld& w) { w.sc->getSpacePairTable().set(0, 0, w.collide()); }, 1, 16, false},
        {"the default filters", false, SPACE_0, [](ContactWorld&) {}, 0, 0, false},
        {"the default filters, geometries given", false, GEOMS, [](ContactWorld&) {}, 0, 0, false},
        {"a geometry without node data", false, GEOMS,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             dGeomSetData(w.geoms[1], nullptr);
         },
         0, 0, true},
        {"maxCollisions 2", false, GEOMS,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             w.sc->getContactSettingsTable().set(0, 0, &two);
         },
         1, 2, false},
        {"maxCollisions 40 is held to 32", false, GEOMS,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             w.sc->getContactSettingsTable().set(0, 0, &forty);
         },
         1, 32, true},
        {"maxCollisions 0 still asks for one contact", false, GEOMS,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             w.sc->getContactSettingsTable().set(0, 0, &zero);
         },
         1, 1, false},
        {"only enabled bodies, one disabled", false, GEOMS,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             w.sc->getContactSettingsTable().set(0, 0, &enabledOnly);
             dBodyDisable(w.bodies[0]);
         },
         0, 0, false},
        {"only enabled bodies, both enabled", false, GEOMS,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             w.sc->getContactSettingsTable().set(0, 0, &enabledOnly);
         },
         1, 16, false},
        {"one disabled body, any bodies", false, GEOMS,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             dBodyDisable(w.bodies[0]);
         },
         1, 16, false},
        {"a disabled geometry", false, GEOMS,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             dGeomDisable(w.geoms[1]);
         },
         0, 0, false},
        {"a space against a geometry", true, SPACE_AGAINST_GEOM,
         [](ContactWorld& w) { w.sc->getSpacePairTable().set(0, 1, w.collide()); }, 1, 16, false},
        {"a space against a geometry, filter off", true, SPACE_AGAINST_GEOM,
         [](ContactWorld&) {}, 0, 0, false},
        {"a space against a space", true, SPACES,
         [](ContactWorld& w) { w.sc->getSpacePairTable().set(0, 1, w.collide()); }, 1, 16, false},
        {"a space against a space, only each with itself", true, SPACES,
         [](ContactWorld& w) {
             w.sc->getSpacePairTable().set(0, 0, w.collide());
             w.sc->getSpacePairTable().set(1, 1, w.collide());
         },
         0, 0, false},
    };
    // Every case checks that a joint is made for each contact found, that body 0 carries them all,
    // and whether a report appeared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContactWorld w(c.apart);
        c.setUp(w);
        switch (c.drive) {
        case SPACE_0: dSpaceCollide(w.sc->findSpace(0).space, w.sc, &LW6Scene::nearCallback); break;
        case GEOMS: LW6Scene::nearCallback(w.sc, w.geoms[0], w.geoms[1]); break;
        case SPACE_AGAINST_GEOM:
            LW6Scene::nearCallback(w.sc, (dGeomID)w.sc->findSpace(0).space, w.geoms[1]);
            break;
        case SPACES:
            LW6Scene::nearCallback(w.sc, (dGeomID)w.sc->findSpace(0).space,
                                   (dGeomID)w.sc->findSpace(1).space);
            break;
        }
        int found = w.sc->getContactsFound();
        EXPECT_GE(found, c.minFound);
        EXPECT_LE(found, c.maxFound);
        EXPECT_EQ(w.sc->getContactJointsMade(), found);
        EXPECT_EQ(dBodyGetNumJoints(w.bodies[0]), found);
        EXPECT_EQ(w.s.reported(), c.check);
    }
}

TEST(LW6Scene, ContactsWithoutJoints) {
    ContactWorld w(false);
    ContactSettings noJoints;
    noJoints.m_makeJoints = false;
    w.sc->getSpacePairTable().set(0, 0, w.collide());
    w.sc->getContactSettingsTable().set(0, 0, &noJoints);
    // Contacts are still counted, but with m_makeJoints off no joint is made and body 0 has none.
    LW6Scene::nearCallback(w.sc, w.geoms[0], w.geoms[1]);
    EXPECT_GE(w.sc->getContactsFound(), 1);
    EXPECT_EQ(w.sc->getContactJointsMade(), 0);
    EXPECT_EQ(dBodyGetNumJoints(w.bodies[0]), 0);
}

// ODE is opened once in the process and closed once at its end: scenes and metascenes made and
// destroyed in any order never close it (libode aborts on a second close).
TEST(LW6SceneDeathTest, TheLibraryOutlivesEveryScene) {
    // EXPECT_EXIT runs the block in a child process, so exit(0) ends only the child. The test
    // passes only if the child exits with 0 and writes "open=1": an abort or a closed library
    // fails. Scenes are deleted in both creation orders, and two metascenes in turn make scenes
    // through createScene, one of them with a space.
    EXPECT_EXIT(
        {
            {
                MetaScene meta(nullptr, "m");
                LW6Scene* a = new LW6Scene(&meta);
                LW6Scene* b = new LW6Scene(&meta);
                delete a;
                delete b;
                a = new LW6Scene(&meta);
                b = new LW6Scene(&meta);
                delete b;
                delete a;
            }
            for (int i = 0; i < 2; ++i) {
                MetaScene meta(nullptr, "m");
                meta.createScene("s");
                meta.createScene("t")->addSpace(0, "space", -1);
            }
            fprintf(stderr, "open=%d\n", OdeLibrary::isOpen() ? 1 : 0);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "open=1");
}
