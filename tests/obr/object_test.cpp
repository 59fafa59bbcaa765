#include "obr/object.h"

#include <gtest/gtest.h>

#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/scenebase.h"
#include "sound/soundbuffer.h"
#include "sound/soundchannel.h"
#include "sound/sounddevice.h"
#include "support/report_capture.h"

namespace {

// A mesh stand-in: a gizmo with a layer number, counting its preparations.
struct TestMesh : AxesGizmo {
    explicit TestMesh(int layer = 0) : AxesGizmo(nullptr, nullptr) { setLayerNumber(layer); }
    bool prepare(bool keepData) override {
        ++prepared;
        kept = keepData;
        return AxesGizmo::prepare(keepData);
    }
    int prepared = 0;
    bool kept = false;
};

Object* namedObject(SceneBase& scene, const char* name, Drawable* mesh) {
    Object* o = new Object(&scene, scene.getNumObjects());
    o->setName(name);
    if (mesh) o->addMesh(mesh, 0.0f);
    scene.addObject(o);
    return o;
}

}  // namespace

TEST(Object, Defaults) {
    Object o(nullptr, 4);
    EXPECT_EQ(NODE_OBJECT, o.getType());
    EXPECT_EQ(4, o.getIndex());
    EXPECT_EQ(7, o.getShadowOptions());
    EXPECT_TRUE(o.isAffectedByFog());  // only a non-zero UnaffectedByFog turns fog off
    EXPECT_TRUE(o.isSeenByCamera());
    EXPECT_FALSE(o.getBumpDisplacement());
    EXPECT_EQ(nullptr, o.getMesh());
    EXPECT_EQ(-1, o.getLayerNumber());
    EXPECT_EQ(nullptr, o.getMeshForDistance(10.0f));
    EXPECT_EQ(nullptr, o.hvObject);
    EXPECT_STREQ("", o.getSoundName().c_str());
    EXPECT_FLOAT_EQ(1.0f, o.getColor().a);
    // Without a HyperVoxel renderer device loss and reset change nothing.
    o.onDeviceLost();
    o.onDeviceReset();
}

TEST(Object, LevelsOfDetail) {
    TestMesh a, b, c;
    Object o(nullptr, 0);
    o.addMesh(&a, 50.0f);
    o.addMesh(&b, 0.0f);
    o.addMesh(&c, 50.0f);
    // An equal distance goes before the existing entry.
    ASSERT_EQ(3, o.getNumMeshes());
    EXPECT_EQ(&b, o.getMeshAt(0));
    EXPECT_EQ(&c, o.getMeshAt(1));
    EXPECT_EQ(&a, o.getMeshAt(2));
    EXPECT_EQ(&b, o.getMesh());

    TestMesh near, mid, far;
    Object lod(nullptr, 0);
    lod.addMesh(&far, 100.0f);
    lod.addMesh(&near, 0.0f);
    lod.addMesh(&mid, 50.0f);
    struct Row {
        float d;
        Drawable* mesh;
    };
    const Row rows[] = {{0.0f, &near}, {30.0f, &near}, {50.0f, &near}, {70.0f, &mid},
                        {100.0f, &mid}, {200.0f, &far}, {-5.0f, &near}};
    for (const Row& row : rows) EXPECT_EQ(row.mesh, lod.getMeshForDistance(row.d)) << row.d;

    TestMesh only;
    Object single(nullptr, 0);
    single.addMesh(&only, 80.0f);
    for (float d : {0.0f, 80.0f, 1e9f}) EXPECT_EQ(&only, single.getMeshForDistance(d));
}

TEST(Object, PrepareKeepsMeshData) {
    TestMesh a, b;
    Object o(nullptr, 0);
    o.addMesh(&a, 0.0f);
    o.addMesh(&b, 10.0f);
    o.prepare();
    EXPECT_EQ(1, a.prepared);
    EXPECT_EQ(1, b.prepared);
    EXPECT_TRUE(a.kept);
}

TEST(Object, BodyIsPlacedFromTheChannels) {
    dInitODE2(0);
    dWorldID world = dWorldCreate();
    {
        Object o(nullptr, 0);
        o.setPivot(Vec3(1, 0, 0));
        o.setPosition(Vec3(0, 5, 0));
        o.heading().setValue(3.14159265f / 2);
        o.setBody(dBodyCreate(world));
        o.prepare();
        // The pivot point in world space: T(-pivot) moves it to the origin, T(position) to (0, 5, 0).
        const dReal* p = dBodyGetPosition(o.getBody());
        EXPECT_NEAR(0.0, p[0], 1e-6);
        EXPECT_NEAR(5.0, p[1], 1e-6);
        const dReal* r = dBodyGetRotation(o.getBody());
        EXPECT_NEAR(1.0, r[2], 1e-6);
        dBodyDestroy(o.getBody());
    }
    dWorldDestroy(world);
    dCloseODE();
}

TEST(SceneBase, LookupsByNameLayerAndInstance) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = true;
    setErrorText("");
    TestMesh layer1(1), layer2a(2), layer2b(2);
    SceneBase scene(nullptr);
    Object* first = namedObject(scene, "box", &layer1);
    Object* second = namedObject(scene, "box", &layer2a);
    Object* third = namedObject(scene, "box", &layer2b);
    namedObject(scene, "ball", nullptr);
    EXPECT_EQ(4, scene.getNumObjects());
    EXPECT_EQ(third, scene.findObject("box", 2, 2));
    EXPECT_EQ(second, scene.findObject("box", 2, 1));
    EXPECT_EQ(first, scene.findObject("box", 1, 1));
    EXPECT_EQ(nullptr, scene.findObject("box", 2, 3));
    EXPECT_EQ(nullptr, scene.findObject("Box", 1, 1));  // names match exactly
    EXPECT_EQ(2, scene.countObjects("box", 2));
    EXPECT_EQ(1, scene.countObjects("ball", -1));
    EXPECT_EQ(scene.getObject(3), scene.findObject("ball", -1, 1));
    EXPECT_TRUE(lastErrorText().isEmpty());

    // The instance is checked against the whole list, and the search runs anyway.
    EXPECT_EQ(nullptr, scene.findObject("box", 1, 5));
    EXPECT_STREQ("object instance out of range", lastErrorText().c_str());
    setErrorText("");
    EXPECT_EQ(nullptr, scene.findObject("box", 1, 0));
    EXPECT_STREQ("object instance out of range", lastErrorText().c_str());
    setErrorText("");
    EXPECT_EQ(nullptr, scene.findCamera("cam", 1));
    EXPECT_STREQ("camera instance out of range", lastErrorText().c_str());
    setErrorText("");
    EXPECT_EQ(nullptr, scene.findLight("light", 1));
    EXPECT_STREQ("light instance out of range", lastErrorText().c_str());
    EXPECT_EQ(0, scene.countLights("light"));
    EXPECT_EQ(nullptr, scene.findNode("box", 1, 1));
    EXPECT_EQ(nullptr, scene.asScene());
    EXPECT_FLOAT_EQ(1.0f, scene.getSoundVolume());
    EXPECT_FALSE(scene.isShown());
    EXPECT_EQ(nullptr, scene.getCurrentCamera());
}

// A node standing for a mirror view (type 0), which belongs to no list.
struct MirrorView : NodeCommon {
    explicit MirrorView(SceneBase* scene) : NodeCommon(scene, NODE_MIRROR, 0) {}
    bool valid() {
        Matrix m;
        int before = updates;
        getMatrix(m, 0, false);
        return updates == before;
    }
    void updateMatrix(double t) override {
        ++updates;
        Node::updateMatrix(t);
    }
    int updates = 0;
};

TEST(SceneBase, InvalidateNodes) {
    SceneBase scene(nullptr), other(nullptr);
    TestMesh mesh;
    Object* o = namedObject(scene, "o", &mesh);
    Object* foreign = namedObject(other, "f", nullptr);
    Matrix m;
    o->positionX().setValue(1.0f);
    o->getMatrix(m, 0, false);
    foreign->getMatrix(m, 0, false);
    mesh.setFrameFlag(true);
    o->positionX().setValue(2.0f);
    foreign->positionX().setValue(3.0f);

    MirrorView mirror(&scene);
    mirror.getMatrix(m, 0, false);
    scene.invalidateNodes(&mirror);
    EXPECT_FALSE(mesh.getFrameFlag());
    EXPECT_FLOAT_EQ(2.0f, o->getMatrix(m, 0, false)(3, 0));
    EXPECT_FALSE(mirror.valid());
    // The other scene is untouched until a viewer of it is given.
    EXPECT_FLOAT_EQ(0.0f, foreign->getMatrix(m, 0, false)(3, 0));
    scene.invalidateNodes(foreign);
    EXPECT_FLOAT_EQ(3.0f, foreign->getMatrix(m, 0, false)(3, 0));
    // A viewer of the scene itself that is no mirror view changes nothing more.
    scene.invalidateNodes(o);
}

namespace {

struct TestChannel : SoundChannel {
    explicit TestChannel(const char* name) { m_name = name; }
    int read(void*, int) override { return 0; }
    int getBitsPerSample() override { return 16; }
    int getChannels() override { return 1; }
    int getSampleRate() override { return 44100; }
    double getSeconds() override { return 1.0; }
};

}  // namespace

TEST(Object, SoundFollowsTheListener) {
    NullSoundDevice device;
    SceneBase scene(nullptr);
    TestChannel* channel = new TestChannel("hum.wav");
    SoundBuffer* buffer = device.createBuffer(channel, 0x82);
    ASSERT_EQ(1, device.getBufferCount());
    Object* o = namedObject(scene, "speaker", nullptr);
    o->setSound(buffer, channel);
    EXPECT_STREQ("hum.wav", o->getSoundName().c_str());
    o->prepare();
    EXPECT_TRUE(buffer->isPlaying());  // started silently

    // Scale Y 4: audible within 0.5 * 16 = 8 units.
    o->scaleY().setValue(4.0f);
    NodeCommon listener(&scene, NODE_CAMERA, 0);
    listener.setPosition(Vec3(10, 0, 0));
    o->updateSound(0, &listener);
    EXPECT_FALSE(buffer->isPlaying());
    listener.invalidate();
    listener.setPosition(Vec3(8, 0, 0));
    o->updateSound(0, &listener);
    EXPECT_TRUE(buffer->isPlaying());

    // A missing listener is reported and changes nothing.
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = true;
    o->updateSound(0, nullptr);
    EXPECT_STREQ("listener", lastErrorText().c_str());
    EXPECT_TRUE(buffer->isPlaying());

    // The object takes its buffer out of the device's list as it goes.
    scene.obj.clear();
    delete o;
    EXPECT_EQ(0, device.getBufferCount());
}
