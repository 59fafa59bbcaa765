// The viewer scene with a collision handler given by the test: the camera sweep and its undoing,
// the pick of the object around the body, moving a picked object through the proxy, the engine's
// navigation against hand-computed values, the profiler zones of the two collision tests, and a
// pick that goes with its scene.
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <vector>

#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/engine.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/profiler.h"
#include "obr/scene.h"
#include "obr/viewerscene.h"
#include "obr/support/engine_setup.h"

namespace {

// A mesh of a fixed box that draws nothing.
struct BoxMesh : Drawable {
    BoxMesh(Engine* e, const Vec3& lo, const Vec3& hi) : Drawable(e, nullptr) { setBounds(lo, hi); }
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
};

struct Sweep {
    Vec3 from, movement;
    float length, radius;
    LW6Scene* scene;
    double time;
};

struct ObjectTest {
    Object* proxy;
    LW6Scene* scene;
    Object* picked;
};

// Records every test and answers as told.
struct FakeHandler : CollisionHandler {
    void reserved() override {}
    CollisionModel* createCollisionModel(const Vec3*, int, const int*, int) override {
        return nullptr;
    }
    void destroyCollisionModel(CollisionModel*) override {}
    bool testObject(Object* proxy, LW6Scene* scene, Object* picked, double) override {
        objectTests.push_back({proxy, scene, picked});
        return objectHit;
    }
    bool sweepCamera(const Vec3& from, const Vec3& movement, float length, float radius,
                     LW6Scene* scene, double time) override {
        sweeps.push_back({from, movement, length, radius, scene, time});
        return sweepHit;
    }

    std::vector<Sweep> sweeps;
    std::vector<ObjectTest> objectTests;
    bool sweepHit = false;
    bool objectHit = false;
};

const char* const ZONES[14] = {"CompleteRenderTime", "GetCubeMapSurface", "Clear", "setStates",
                               "SetSources", "DrawIndexedPrimitive", "Present", "svp switch",
                               "getMatrix", "getInvMatrix", "renderShadowMap",
                               "VorbisChannel::Fill", "ObjectSceneCollision",
                               "CameraSceneCollision"};

struct Viewer : EngineSetUp {
    Viewer() {
        EXPECT_TRUE(build());
        meta.reset(new MetaScene(engine.get(), "meta"));
        handler = new FakeHandler();
        meta->setCollisionHandler(handler);
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        scene->addCamera(true);
        viewer = engine->getViewerScene();
        g_profileZones.clear();
        for (const char* z : ZONES) registerProfileZone(z);
    }
    ~Viewer() {
        g_profileZones.clear();
        meta.reset();
    }
    Object* box(const char* name, const Vec3& at, float half) {
        meshes.emplace_back(new BoxMesh(engine.get(), Vec3(-half, -half, -half),
                                        Vec3(half, half, half)));
        Object* o = scene->addObject(name);
        o->addMesh(meshes.back().get(), 0.0f);
        o->setPosition(at);
        return o;
    }
    // A new pass: every cached matrix goes.
    bool update(double t = 0.0) {
        viewer->invalidateNodes(nullptr);
        scene->invalidateNodes(nullptr);
        return engine->updateViewer(scene, t);
    }
    void activate() { viewer->setCurrentCamera(viewer->getCamera(0)); }

    std::unique_ptr<MetaScene> meta;
    FakeHandler* handler;
    LW6Scene* scene;
    ViewerScene* viewer;
    std::vector<std::unique_ptr<BoxMesh>> meshes;
};

void expectVec(const Vec3& v, float x, float y, float z, const char* what) {
    EXPECT_NEAR(v.x, x, 1e-5) << what;
    EXPECT_NEAR(v.y, y, 1e-5) << what;
    EXPECT_NEAR(v.z, z, 1e-5) << what;
}

}  // namespace

TEST(ViewerScene, InactiveAndNotShownItTouchesNothing) {
    Viewer t;
    t.box("a", Vec3(0, 0, 0), 1);
    t.viewer->getBody()->setPosition(Vec3(1, 2, 3));
    EXPECT_FALSE(t.viewer->isActive());
    EXPECT_EQ(t.engine->getViewerCamera(), nullptr);
    EXPECT_FALSE(t.update());
    EXPECT_TRUE(t.handler->sweeps.empty());
    EXPECT_FALSE(t.viewer->hasPicked());
    expectVec(t.viewer->getBody()->getPosition(0), 1, 2, 3, "body");
    EXPECT_EQ(t.viewer->getProxy()->getMesh(), nullptr);
    // Without a handler (or with collision detection off) there is no sweep either.
    t.activate();
    EXPECT_EQ(t.engine->getViewerCamera(), t.viewer->getCamera(0));
    t.engine->collisionDetection = false;
    t.viewer->getBody()->setPosition(Vec3(5, 2, 3));
    EXPECT_FALSE(t.update());
    EXPECT_TRUE(t.handler->sweeps.empty());
}

TEST(ViewerScene, TheCameraSweepAndAHitPuttingEverythingBack) {
    Viewer t;
    t.activate();
    Object* body = t.viewer->getBody();
    Camera* camera = t.viewer->getCamera(0);
    Object* proxy = t.viewer->getProxy();
    camera->setPosition(Vec3(0, 1, 0));
    t.update();
    // The first update swept the camera's way from the origin (nothing saved yet).
    EXPECT_EQ(t.handler->sweeps.size(), 1u);
    t.handler->sweeps.clear();
    EXPECT_FALSE(t.viewer->saveState(0.0, false));  // nothing was picked
    EXPECT_TRUE(t.viewer->isProxyPicked());

    // A move below 1e-6 sweeps nothing.
    body->setPosition(Vec3(1e-7f, 0, 0));
    EXPECT_FALSE(t.update());
    EXPECT_TRUE(t.handler->sweeps.empty());

    // A move without contact: one sweep from the camera's world position, radius twice the near
    // plane; nothing goes back.
    body->setPosition(Vec3(3, 0, 4));
    EXPECT_FALSE(t.update(0.5));
    ASSERT_EQ(t.handler->sweeps.size(), 1u);
    const Sweep& s = t.handler->sweeps[0];
    expectVec(s.from, 3, 1, 4, "from");
    expectVec(s.movement, 3, 0, 4, "movement");
    EXPECT_FLOAT_EQ(s.length, 5.0f);
    EXPECT_FLOAT_EQ(s.radius, 2.0f * camera->getNear());
    EXPECT_EQ(s.scene, t.scene);
    EXPECT_EQ(s.time, 0.5);

    // A hit: camera, body and proxy go back to their saved places, the body to its rotation.
    t.handler->sweepHit = true;
    camera->setPosition(Vec3(0, 2, 0));
    proxy->setPosition(Vec3(7, 7, 7));
    body->setRotation(Vec3(0, 0.7f, 0), false);
    EXPECT_TRUE(t.update());
    EXPECT_EQ(t.handler->sweeps.size(), 2u);
    expectVec(camera->getPosition(0), 0, 1, 0, "camera");
    expectVec(body->getPosition(0), 0, 0, 0, "body");
    expectVec(proxy->getPosition(0), 0, 0, 0, "proxy");
    EXPECT_EQ(body->heading().getValue(), 0.0f);
}

TEST(ViewerScene, TheSmallerOfTwoBoxesAroundTheBodyIsPickedAndMovedThroughTheProxy) {
    Viewer t;
    Object* big = t.box("big", Vec3(0, 0, 0), 10);
    Object* small = t.box("small", Vec3(5, 0, 0), 1);
    t.box("far", Vec3(20, 0, 0), 1);
    t.scene->addObject("no mesh")->setPosition(Vec3(5, 0, 0));
    Object* holder = t.scene->addObject("holder");
    Object* aim = t.scene->addObject("aim");
    small->setParent(holder);
    small->setTarget(aim);
    small->heading().setValue(0.3f);
    Object* body = t.viewer->getBody();
    Object* proxy = t.viewer->getProxy();
    body->setPosition(Vec3(5.5f, 0.5f, 0));
    t.viewer->setShown(true);
    t.viewer->saveState(0.0, false);

    EXPECT_FALSE(t.update());
    EXPECT_EQ(t.viewer->getPicked(), small);
    EXPECT_TRUE(t.viewer->isForeignPicked());
    EXPECT_NE(t.viewer->getPicked(), big);
    expectVec(proxy->getPosition(0), 5, 0, 0, "proxy");
    EXPECT_EQ(proxy->heading().getValue(), 0.3f);
    EXPECT_EQ(proxy->getMesh(), small->getMesh());
    EXPECT_EQ(proxy->getParent(), holder);
    EXPECT_EQ(proxy->getTarget(), aim);
    EXPECT_TRUE(t.handler->objectTests.empty());

    // Moving the pick: the object test of proxy and pick; without a hit the pick copies the
    // proxy's motion.
    EXPECT_TRUE(t.viewer->saveState(0.0, true));
    proxy->setPosition(Vec3(6, 1, 0));
    EXPECT_TRUE(t.update());
    ASSERT_EQ(t.handler->objectTests.size(), 1u);
    EXPECT_EQ(t.handler->objectTests[0].proxy, proxy);
    EXPECT_EQ(t.handler->objectTests[0].scene, t.scene);
    EXPECT_EQ(t.handler->objectTests[0].picked, small);
    expectVec(small->getPosition(0), 6, 1, 0, "moved pick");
    // With a hit it stays.
    t.handler->objectHit = true;
    proxy->setPosition(Vec3(8, 1, 0));
    EXPECT_FALSE(t.update());
    expectVec(small->getPosition(0), 6, 1, 0, "held pick");

    // Back to the proxy with nothing around the body: the proxy shows nothing.
    body->setPosition(Vec3(50, 0, 0));
    t.viewer->saveState(0.0, false);
    EXPECT_FALSE(t.update());
    EXPECT_TRUE(t.viewer->isProxyPicked());
    EXPECT_EQ(proxy->getMesh(), nullptr);
    EXPECT_EQ(proxy->getParent(), nullptr);
    EXPECT_EQ(proxy->getTarget(), nullptr);
}

TEST(ViewerScene, NavigationOfTheEngine) {
    Viewer t;
    Object* body = t.viewer->getBody();
    Object* proxy = t.viewer->getProxy();
    Camera* camera = t.viewer->getCamera(0);

    // The body turned a quarter (heading) and scaled: its rows are (0, 0, -1), (0, 1, 0),
    // (1, 0, 0) once normalised, so (1, 2, 3) along them is (3, 2, -1).
    body->heading().setValue((float)(M_PI / 2));
    body->setScale(Vec3(2, 2, 2));
    t.update();
    t.engine->moveViewer(0.0, 1, 2, 3);
    expectVec(body->getPosition(0), 3, 2, -1, "body");
    expectVec(proxy->getPosition(0), 0, 0, 0, "proxy");

    // Turning: heading + dh, pitch + dp, bank + db (the rotation vector's x and z are -P and
    // -B), pitch within its limits.
    body->setRotation(Vec3(0, 0.5f, 0), false);
    t.update();
    t.engine->rotateViewer(0.0, 0.1f, 0.2f, 0.3f);
    EXPECT_FLOAT_EQ(body->heading().getValue(), 0.6f);
    EXPECT_FLOAT_EQ(body->pitch().getValue(), 0.2f);
    EXPECT_FLOAT_EQ(body->bank().getValue(), 0.3f);
    t.update();
    t.engine->rotateViewer(0.0, 0, 3.0f, 0);
    EXPECT_FLOAT_EQ(body->pitch().getValue(), 1.5707964f);

    Camera* sceneCamera = t.scene->getCamera(0);
    t.engine->rotateSceneCamera(0.0, t.scene, -0.25f, 0.5f, 0);
    EXPECT_FLOAT_EQ(sceneCamera->heading().getValue(), -0.25f);
    EXPECT_FLOAT_EQ(sceneCamera->pitch().getValue(), 0.5f);
    t.engine->rotateSceneCamera(0.0, nullptr, 1, 1, 1);  // no scene: nothing

    // Dolly: the camera's Y channel plus the step, never above 0.
    t.engine->dollyViewer(0.0, -2.0f);
    EXPECT_EQ(camera->positionY().getValue(), -2.0f);
    t.engine->dollyViewer(0.0, 5.0f);
    EXPECT_EQ(camera->positionY().getValue(), 0.0f);

    // With a foreign pick whose parent is turned a quarter, the proxy moves by the step taken
    // into the parent's space and turns in place of the body.
    body->setRotation(Vec3(0, (float)(M_PI / 2), 0), false);
    body->setPosition(Vec3(5, 0, 0));
    Object* parent = t.scene->addObject("parent");
    parent->heading().setValue((float)(M_PI / 2));
    Object* picked = t.box("picked", Vec3(0, 0, 5), 1);  // at (5, 0, 0) in the world
    picked->setParent(parent);
    t.viewer->setShown(true);
    t.viewer->saveState(0.0, false);
    t.update();
    ASSERT_EQ(t.viewer->getPicked(), picked);
    expectVec(proxy->getPosition(0), 0, 0, 5, "proxy at the pick");
    t.update();
    t.engine->moveViewer(0.0, 1, 2, 3);
    expectVec(body->getPosition(0), 8, 2, -1, "body with a pick");
    expectVec(proxy->getPosition(0), 1, 2, 8, "proxy with a pick");
    float bodyHeading = body->heading().getValue();
    t.update();
    t.engine->rotateViewer(0.0, 0.5f, 0, 0);
    EXPECT_FLOAT_EQ(proxy->heading().getValue(), 0.5f);
    EXPECT_EQ(body->heading().getValue(), bodyHeading);
}

TEST(ViewerScene, EachMoveOfAPickSweepsAndTestsOnceAndTheZonesStayUnmeasured) {
    Viewer t;
    t.box("a", Vec3(0, 0, 0), 1);
    t.activate();
    t.viewer->setShown(true);
    t.viewer->saveState(0.0, false);
    t.update();  // no movement: no sweep; picks "a"
    EXPECT_TRUE(t.handler->sweeps.empty());
    ASSERT_TRUE(t.viewer->isForeignPicked());
    t.viewer->saveState(0.0, true);
    for (int i = 1; i <= 3; ++i) {
        t.viewer->getBody()->setPosition(Vec3(0.1f * i, 0, 0));
        t.update();
    }
    EXPECT_EQ(t.handler->sweeps.size(), 3u);
    EXPECT_EQ(t.handler->objectTests.size(), 3u);
    for (int z = 0; z < 14; ++z) {
        EXPECT_EQ(g_profileZones[z].execs, 0u) << z;
        EXPECT_EQ(g_profileZones[z].clocks, 0) << z;
    }
}

TEST(ViewerScene, DeletingThePicksSceneClearsThePick) {
    Viewer t;
    LW6Scene* other = new LW6Scene(t.meta.get());
    other->addCamera(true);
    t.meshes.emplace_back(new BoxMesh(t.engine.get(), Vec3(-1, -1, -1), Vec3(1, 1, 1)));
    Object* parent = other->addObject("parent in other");
    Object* picked = other->addObject("in other");
    picked->addMesh(t.meshes.back().get(), 0);
    picked->setParent(parent);
    t.viewer->setShown(true);
    t.viewer->saveState(0.0, false);
    other->invalidateNodes(nullptr);
    t.viewer->update(other, 0.0);
    ASSERT_TRUE(t.viewer->isForeignPicked());
    ASSERT_EQ(t.viewer->getProxy()->getParent(), parent);
    // Another scene going keeps it.
    delete new LW6Scene(t.meta.get());
    EXPECT_TRUE(t.viewer->isForeignPicked());
    delete other;
    EXPECT_FALSE(t.viewer->hasPicked());
    // Nothing of the deleted scene stays behind the proxy.
    EXPECT_EQ(t.viewer->getProxy()->getParent(), nullptr);
    EXPECT_EQ(t.viewer->getProxy()->getTarget(), nullptr);
    EXPECT_EQ(t.viewer->getProxy()->getMesh(), nullptr);
    t.update();
}
