#include "obr/object.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "obr/bone.h"
#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/hvsprite.h"
#include "obr/light.h"
#include "obr/odelibrary.h"
#include "obr/polymesh.h"
#include "obr/scenebase.h"
#include "obr/surface.h"
#include "sound/soundbuffer.h"
#include "sound/soundchannel.h"
#include "sound/sounddevice.h"
#include "support/engine_setup.h"
#include "support/math_expect.h"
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
}

namespace {

// A mesh that counts the device notifications it is given.
struct DeviceMesh : TestMesh {
    void onDeviceLost() override { ++lost; }
    void onDeviceReset() override { ++reset; }
    int lost = 0, reset = 0;
};

struct TestHyperVoxel : HyperVoxel {
    explicit TestHyperVoxel(int* counts) : m_counts(counts) {}
    ~TestHyperVoxel() override { ++m_counts[2]; }
    void onDeviceLost() override { ++m_counts[0]; }
    void onDeviceReset() override { ++m_counts[1]; }
    void draw(double, Particle*, Node*) override {}
    int* m_counts;  // lost, reset, deleted
};

}  // namespace

// Device loss and reset reach the object's HyperVoxel renderer only; the meshes are not the
// object's to tell, with or without a renderer.
TEST(Object, DeviceLossReachesItsHyperVoxelRendererOnly) {
    DeviceMesh mesh;
    {
        Object o(nullptr, 0);
        o.addMesh(&mesh, 0.0f);
        o.onDeviceLost();
        o.onDeviceReset();
        EXPECT_EQ(nullptr, o.hvObject);
        EXPECT_EQ(0, mesh.lost);
        EXPECT_EQ(0, mesh.reset);
    }
    int counts[3] = {0, 0, 0};
    {
        Object o(nullptr, 0);
        o.addMesh(&mesh, 0.0f);
        o.hvObject = new TestHyperVoxel(counts);
        o.onDeviceLost();
        o.onDeviceReset();
        o.onDeviceReset();
        EXPECT_EQ(1, counts[0]);
        EXPECT_EQ(2, counts[1]);
        EXPECT_EQ(0, counts[2]);
        EXPECT_EQ(0, mesh.lost + mesh.reset);
    }
    EXPECT_EQ(1, counts[2]);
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
    EXPECT_FLOAT_EQ(50.0f, o.getSwitchDistance(2));
    {
        // An index outside the list is refused.
        ReportCapture capture;
        g_assertLevel = 3;
        g_collectErrors = true;
        for (int i : {-1, 3, 1 << 30}) {
            g_errorText = "";
            EXPECT_EQ(nullptr, o.getMeshAt(i)) << i;
            EXPECT_STREQ("level-of-detail index outside the list", g_errorText.c_str()) << i;
            g_errorText = "";
            EXPECT_EQ(0.0f, o.getSwitchDistance(i)) << i;
            EXPECT_STREQ("level-of-detail index outside the list", g_errorText.c_str()) << i;
        }
        EXPECT_EQ(nullptr, Object(nullptr, 0).getMeshAt(0));
    }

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

// A million levels of detail in falling distance. Each entry was put at its place by a walk from
// the first and moved every entry after it: the square of the count, minutes for these. Now they
// are sorted once (entries in rising distance are appended; the test above mixes both).
TEST(Object, AMillionLevelsOfDetail) {
    const int N = 1000000;
    TestMesh even, odd;
    Object o(nullptr, 0);
    // Entry i has the distance i + 1; the mesh tells the parity of i.
    for (int i = N - 1; i >= 0; --i) o.addMesh(i % 2 ? &odd : &even, (float)(i + 1));
    ASSERT_EQ(N, o.getNumMeshes());
    EXPECT_EQ(&even, o.getMesh());
    EXPECT_FLOAT_EQ((float)N, o.getSwitchDistance(N - 1));
    // The entry before the first whose distance is at least d.
    EXPECT_EQ(&odd, o.getMeshForDistance(10.5f));   // 11 at 10: entry 9
    EXPECT_EQ(&even, o.getMeshForDistance(12.0f));  // 12 at 11: entry 10
    EXPECT_EQ(&odd, o.getMeshForDistance(2.0f * N));
    for (int i = 0; i < N; i += 9973) ASSERT_FLOAT_EQ((float)(i + 1), o.getSwitchDistance(i)) << i;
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
    ASSERT_TRUE(OdeLibrary::use());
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
    // A viewer of the scene itself that is no mirror view invalidates the scene's nodes and
    // nothing more: neither the other scene nor a mirror view.
    foreign->getMatrix(m, 0, false);
    mirror.getMatrix(m, 0, false);
    o->positionX().setValue(4.0f);
    foreign->positionX().setValue(5.0f);
    scene.invalidateNodes(o);
    EXPECT_FLOAT_EQ(4.0f, o->getMatrix(m, 0, false)(3, 0));
    EXPECT_FLOAT_EQ(3.0f, foreign->getMatrix(m, 0, false)(3, 0));
    EXPECT_TRUE(mirror.valid());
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

namespace {

// A mesh that records its draws: what it was given, and the engine's and device's state then.
struct DrawnMesh : TestMesh {
    struct Call {
        Object* object;
        Node* camera;
        Matrix world;
        bool fogSwitch;
        DWORD fillMode;
        DWORD fogEnable;
    };
    void draw(double, Object* object, Node* camera) override {
        Engine* e = object->getEngine();
        Call c = {object, camera, e->effectConstants->getWorld(), e->effectSwitches->isFogEnabled(),
                  0, 0};
        e->d3ddevice->GetRenderState(D3DRS_FILLMODE, &c.fillMode);
        e->d3ddevice->GetRenderState(D3DRS_FOGENABLE, &c.fogEnable);
        calls.push_back(c);
    }
    std::vector<Call> calls;
};

// A skinned mesh: its bones are made on the scene, and its draws counted.
struct SkinnedMesh : PolyMesh {
    explicit SkinnedMesh(Engine* e) : PolyMesh(e, nullptr) {}
    Bone* addBone(SceneBase* scene) {
        Bone* b = new Bone(scene, 0, m_bones.getSize());
        m_bones.set(m_bones.getSize(), b);
        return b;
    }
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override { ++draws; }
    const Vec3* getPositions(double) override { return nullptr; }
    int draws = 0;
};

struct TestSurface : Surface {
    TestSurface() : Surface(nullptr, "test.lwo@Default") {}
    Vec3 color() { return Vec3(m_color[0].getValue(), m_color[1].getValue(), m_color[2].getValue()); }
};

const float QUARTER_TURN = 3.14159265f / 2;
// Heading 90 degrees at (0, 0, 10).
const Matrix TURNED_WORLD(0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 10);

Matrix deviceWorld(IDirect3DDevice9* device) {
    Matrix m;
    device->GetTransform(D3DTS_WORLD, (D3DMATRIX*)m.m);
    return m;
}

int switchValue(EffectSwitches* switches, const char* name) {
    for (int i = 0; i < switches->getCount(); ++i)
        if (strcmp(switches->get(i).name, name) == 0) return switches->get(i).values[0];
    ADD_FAILURE() << "no switch " << name;
    return -1;
}

size_t callsStarting(trv::RecordingDevice* device, const char* prefix) {
    size_t n = 0;
    for (size_t i = 0; i < device->callCount(); ++i)
        n += strncmp(device->call(i), prefix, strlen(prefix)) == 0;
    return n;
}

}  // namespace

TEST(Object, LevelOfDetailBias) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    SceneBase scene(s.engine.get());
    TestMesh near, mid, far;
    Object o(&scene, 0);
    o.addMesh(&near, 0.0f);
    o.addMesh(&mid, 50.0f);
    o.addMesh(&far, 100.0f);
    struct Row {
        int bias;
        float d;
        Drawable* mesh;
    };
    const Row rows[] = {
        {0, 30, &near}, {0, 70, &mid},   {0, 200, &far},  {1, 200, &mid},  {1, 70, &near},
        {2, 200, &near}, {-1, 30, &mid}, {-1, 0, &near},  {-1, 200, &far}, {-5, 30, &far},
    };
    for (const Row& row : rows) {
        s.engine->lodBias = row.bias;
        EXPECT_EQ(row.mesh, o.getMeshForDistance(row.d)) << row.bias << " " << row.d;
    }
    TestMesh only;
    Object single(&scene, 1);
    single.addMesh(&only, 80.0f);
    s.engine->lodBias = 3;
    EXPECT_EQ(&only, single.getMeshForDistance(500.0f));
}

// The world matrix goes to the effect constants and the device; the level of detail is chosen
// by the distance from the camera to the centre of the mesh bounds in world space.
TEST(Object, RenderDrawsTheMeshForTheCameraDistance) {
    DrawSetUp s;
    ASSERT_TRUE(s.built);
    SceneBase scene(s.e());
    DrawnMesh near, mid, far;
    near.setBounds(Vec3(-1, -1, 99), Vec3(1, 1, 101));  // centre (0, 0, 100)
    Object o(&scene, 0);
    o.addMesh(&near, 0.0f);
    o.addMesh(&mid, 50.0f);
    o.addMesh(&far, 100.0f);
    o.heading().setValue(QUARTER_TURN);
    o.setPosition(Vec3(0, 0, 10));
    // The centre lies at (100, 0, 10): 70 units from the camera (the object's origin is 122).
    Camera camera(&scene, 0, 100, 0, 80, 0, 0, 0);

    o.render(0.5, &camera);
    expectMatrixNear(TURNED_WORLD, s.e()->effectConstants->getWorld());
    expectMatrixNear(TURNED_WORLD, deviceWorld(s.device()));
    EXPECT_TRUE(near.calls.empty());
    EXPECT_TRUE(far.calls.empty());
    ASSERT_EQ(1u, mid.calls.size());
    EXPECT_EQ(&o, mid.calls[0].object);
    EXPECT_EQ(&camera, mid.calls[0].camera);
    expectMatrixNear(TURNED_WORLD, mid.calls[0].world);
    // Nothing else is drawn by default.
    EXPECT_TRUE(s.spy->draws.empty());
}

// Fill mode, fog and displacement per object, and the material colour.
TEST(Object, RenderStatesPerObject) {
    DrawSetUp s;
    ASSERT_TRUE(s.built);
    SceneBase scene(s.e());
    Camera camera(&scene, 0);
    struct Row {
        bool wireframe, unseen, affectedByFog, fogSwitch, displacement;
        DWORD fillMode;
        bool fogOffForTheDraw;
    };
    const Row rows[] = {
        {false, false, true, true, false, D3DFILL_SOLID, false},
        {true, false, true, false, true, D3DFILL_WIREFRAME, false},
        {true, true, false, true, false, D3DFILL_SOLID, true},
        {false, true, false, false, true, D3DFILL_SOLID, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        DrawnMesh mesh;
        Object o(&scene, 0);
        o.addMesh(&mesh, 0.0f);
        o.setUnseenByCamera(row.unseen);
        o.setAffectedByFog(row.affectedByFog);
        o.setBumpDisplacement(row.displacement);
        s.e()->wireframe = row.wireframe;
        s.e()->effectSwitches->setFogEnabled(row.fogSwitch);
        s.device()->SetRenderState(D3DRS_FOGENABLE, row.fogSwitch);
        s.device()->clearCalls();

        o.render(0, &camera);
        ASSERT_EQ(1u, mesh.calls.size());
        EXPECT_EQ(row.fillMode, mesh.calls[0].fillMode);
        EXPECT_EQ(row.displacement ? 1 : 0, switchValue(s.e()->effectSwitches, "displacement"));
        EXPECT_EQ(row.fogSwitch && !row.fogOffForTheDraw, mesh.calls[0].fogSwitch);
        EXPECT_EQ((DWORD)(row.fogSwitch && !row.fogOffForTheDraw), mesh.calls[0].fogEnable);
        // Fog is back as it was after the draw, and untouched unless switched off for it.
        EXPECT_EQ(row.fogSwitch, s.e()->effectSwitches->isFogEnabled());
        DWORD fog = 0;
        s.device()->GetRenderState(D3DRS_FOGENABLE, &fog);
        EXPECT_EQ((DWORD)row.fogSwitch, fog);
        EXPECT_EQ(row.fogOffForTheDraw ? 2u : 0u, callsStarting(s.device(), "SetRenderState(28,"));
    }

    TestSurface surface;
    DrawnMesh mesh;
    Object o(&scene, 1);
    o.addMesh(&mesh, 0.0f);
    o.setMaterial(&surface, Vec3(0.25f, 0.5f, 0.75f));
    o.render(0, &camera);
    expectVecNear(Vec3(0.25f, 0.5f, 0.75f), surface.color());
}

// A skinned mesh's bones send rest inverse * pose; with helpers on, the object's target line and
// every bone's gizmo are drawn, and the mesh still draws under the object's world matrix.
TEST(Object, RenderSendsBoneMatricesAndDrawsHelpers) {
    DrawSetUp s;
    ASSERT_TRUE(s.built);
    SceneBase scene(s.e());
    SkinnedMesh* mesh = new SkinnedMesh(s.e());
    Bone* root = mesh->addBone(&scene);
    Bone* tip = mesh->addBone(&scene);
    root->setRestPosition(Vec3(1, 0, 0));
    root->setPosition(Vec3(1, 0, 0));
    root->heading().setValue(QUARTER_TURN);
    // The tip is at rest relative to its parent: its skin matrix is the root's.
    tip->setParentBone(root);
    tip->setRestPosition(Vec3(0, 0, 2));
    tip->setPosition(Vec3(0, 0, 2));
    // About the rest position (1, 0, 0): turned by heading 90, (0, 0, 0) goes to (1, 0, 1).
    const Matrix skin(0, 0, -1, 0, 1, 0, 1, 0, 0, 1, 0, 1);

    Object o(&scene, 0);
    o.addMesh(mesh, 0.0f);
    o.heading().setValue(QUARTER_TURN);
    o.setPosition(Vec3(0, 0, 10));
    NodeCommon target(&scene, NODE_OBJECT, 1);
    o.setTarget(&target);
    Camera camera(&scene, 0);

    for (bool helpers : {false, true}) {
        SCOPED_TRACE(helpers);
        for (int i = 0; i < 3; ++i) s.e()->effectConstants->setBoneMatrix(i, g_identity);
        s.e()->showHelpers = helpers;
        s.spy->draws.clear();
        o.render(0, &camera);
        expectMatrixNear(skin, s.e()->effectConstants->getBoneMatrix(0));
        expectMatrixNear(skin, s.e()->effectConstants->getBoneMatrix(1));
        expectMatrixNear(g_identity, s.e()->effectConstants->getBoneMatrix(2));
        expectMatrixNear(TURNED_WORLD, s.e()->effectConstants->getWorld());
        if (!helpers) {
            EXPECT_TRUE(s.spy->draws.empty());
            continue;
        }
        // The target line in world space, then each bone under its own node's world matrix.
        ASSERT_EQ(3u, s.spy->draws.size());
        expectMatrixNear(g_identity, s.spy->draws[0].world);
        EXPECT_EQ(1u, s.spy->draws[0].primitives);
        expectMatrixNear(Matrix(0, 0, -1, 0, 1, 0, 1, 0, 0, 1, 0, 0), s.spy->draws[1].world);
        expectMatrixNear(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2), s.spy->draws[2].world);
        EXPECT_EQ(12u, s.spy->draws[2].primitives);
    }
    EXPECT_EQ(2, mesh->draws);
    delete mesh;
}

// The mesh's box in object space as red lines under the object's world matrix; a proxy object
// inverts the wireframe and bounding-box switches for its draw.
TEST(Object, BoundingBoxAndProxy) {
    DrawSetUp s;
    ASSERT_TRUE(s.built);
    SceneBase scene(s.e());
    Camera camera(&scene, 0);
    DrawnMesh mesh;
    mesh.setBounds(Vec3(-1, -2, -3), Vec3(1, 2, 3));
    Object o(&scene, 0);
    o.addMesh(&mesh, 0.0f);
    o.heading().setValue(QUARTER_TURN);
    o.setPosition(Vec3(0, 0, 10));
    s.e()->showBoundingBoxes = true;
    o.render(0, &camera);
    ASSERT_EQ(1u, s.spy->draws.size());
    const DrawSpy::Draw& d = s.spy->draws[0];
    EXPECT_TRUE(d.indexed);
    EXPECT_EQ(D3DPT_LINELIST, d.type);
    EXPECT_EQ(12u, d.primitives);
    EXPECT_EQ(16u, d.stride);
    EXPECT_EQ(0x42u, d.fvf);
    EXPECT_FALSE(d.texture0 || d.vertexShader || d.pixelShader);
    expectMatrixNear(TURNED_WORLD, d.world);
    ASSERT_EQ(8u, d.vertexCount());
    for (UINT i = 0; i < 8; ++i) {
        Gizmo::LineVertex v = d.vertex<Gizmo::LineVertex>(i);
        expectVecNear(mesh.getCorner((int)i), Vec3(v.x, v.y, v.z));
        EXPECT_EQ(0xFFFF0000u, v.color);
    }
    const std::vector<UINT> edges = {0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7,
                                     7, 6, 6, 2, 0, 2, 1, 3, 5, 7, 4, 6};
    EXPECT_EQ(edges, d.indices);

    // The proxy with both switches off draws wireframe with its box, and puts them back.
    s.e()->showBoundingBoxes = false;
    s.spy->draws.clear();
    ProxyObject proxy(&scene, 1);
    proxy.addMesh(&mesh, 0.0f);
    proxy.render(0, &camera);
    EXPECT_EQ((DWORD)D3DFILL_WIREFRAME, mesh.calls.back().fillMode);
    EXPECT_EQ(1u, s.spy->draws.size());
    EXPECT_FALSE(s.e()->wireframe);
    EXPECT_FALSE(s.e()->showBoundingBoxes);
    // With both on it draws solid and without a box.
    s.e()->wireframe = true;
    s.e()->showBoundingBoxes = true;
    proxy.render(0, &camera);
    EXPECT_EQ((DWORD)D3DFILL_SOLID, mesh.calls.back().fillMode);
    EXPECT_EQ(1u, s.spy->draws.size());
    EXPECT_TRUE(s.e()->wireframe && s.e()->showBoundingBoxes);
}

TEST(SceneBase, CameraAndLightLookups) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = true;
    setErrorText("");
    SceneBase scene(nullptr);
    const char* cameras[] = {"main", "side", "main"};
    const char* lights[] = {"key", "fill", "key", "key"};
    for (const char* name : cameras) {
        Camera* c = new Camera(&scene, scene.getNumCameras());
        c->setName(name);
        scene.addCamera(c);
    }
    for (const char* name : lights) {
        Light* l = new Light(&scene, scene.getNumLights());
        l->setName(name);
        scene.addLight(l);
    }
    EXPECT_EQ(scene.getCamera(2), scene.findCamera("main", 2));
    EXPECT_EQ(scene.getCamera(1), scene.findCamera("side", 1));
    EXPECT_EQ(nullptr, scene.findCamera("main", 3));  // within the list: no report
    EXPECT_EQ(2, scene.countCameras("main"));
    EXPECT_EQ(scene.getLight(3), scene.findLight("key", 3));
    EXPECT_EQ(scene.getLight(1), scene.findLight("fill", 1));
    EXPECT_EQ(nullptr, scene.findLight("fill", 2));
    EXPECT_EQ(3, scene.countLights("key"));
    EXPECT_EQ(0, scene.countLights("Key"));
    EXPECT_TRUE(lastErrorText().isEmpty());
    EXPECT_EQ(NODE_LIGHT, scene.getLight(0)->getType());

    // Lights are invalidated with the other nodes.
    Matrix m;
    Light* light = scene.getLight(0);
    light->getMatrix(m, 0, false);
    light->positionY().setValue(4.0f);
    scene.invalidateNodes(nullptr);
    EXPECT_FLOAT_EQ(4.0f, light->getMatrix(m, 0, false)(3, 1));
}

namespace {

// A silent buffer that keeps what it was told about its place.
struct PlacedBuffer : NullSoundBuffer {
    void set3DParameters(float x, float y, float z, float cx, float cy, float cz, float vx,
                         float vy, float vz) override {
        position = Vec3(x, y, z);
        cone = Vec3(cx, cy, cz);
        velocity = Vec3(vx, vy, vz);
    }
    void setCone(float in, float out, float outVolume) override {
        inside = in;
        outside = out;
        outsideVolume = outVolume;
    }
    void setDistances(float minimum, float maximum) override {
        minDistance = minimum;
        maxDistance = maximum;
    }
    bool setVolume(float v) override {
        volume = v;
        return NullSoundBuffer::setVolume(v);
    }
    Vec3 position{9, 9, 9}, cone{9, 9, 9}, velocity{9, 9, 9};
    float inside = 0, outside = 0, outsideVolume = 9, minDistance = 0, maxDistance = 0,
          volume = 9;
};

}  // namespace

TEST(Object, SoundIsPlacedAtTheObject) {
    SceneBase scene(nullptr);
    scene.setSoundVolume(0.5f);
    PlacedBuffer* buffer = new PlacedBuffer();
    Object* o = namedObject(scene, "speaker", nullptr);
    o->setSound(buffer, new TestChannel("hum.wav"));
    o->prepare();
    EXPECT_EQ(0.0f, buffer->volume);  // silent until placed
    o->setScale(Vec3(1, 1.5f, 6));    // audible within 0.5 * 1.5 * 1.5 = 1.125
    o->heading().setValue(3.14159265f / 2);
    o->setPosition(Vec3(2, 0, 0));
    NodeCommon listener(&scene, NODE_CAMERA, 0);
    listener.setPosition(Vec3(2, 1, 0));
    o->updateSound(0, &listener);
    expectVecNear(Vec3(2, 0, 0), buffer->position);
    expectVecNear(Vec3(6, 0, 0), buffer->cone);  // row 2 of the world matrix, with its scale
    expectVecNear(Vec3(0, 0, 0), buffer->velocity);
    EXPECT_FLOAT_EQ(6.2831855f, buffer->inside);
    EXPECT_FLOAT_EQ(6.2831855f, buffer->outside);
    EXPECT_EQ(0.0f, buffer->outsideVolume);
    EXPECT_FLOAT_EQ(1.5f, buffer->minDistance);
    EXPECT_FLOAT_EQ(6.0f, buffer->maxDistance);
    EXPECT_FLOAT_EQ(0.75f, buffer->volume);
    EXPECT_TRUE(buffer->isPlaying());
}

namespace {

// A mesh with subsets of its own (no engine: they hold no buffers).
struct SubsetMesh : PolyMesh {
    explicit SubsetMesh(int subsets) : PolyMesh(nullptr, nullptr) {
        for (int i = 0; i < subsets; ++i) m_subsets.set(i, new SubsetStatic(nullptr, nullptr, nullptr));
    }
    bool prepare(bool) override {
        ++prepared;
        return true;
    }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
    int prepared = 0;
};

}  // namespace

// Preparing hands the object colour, 8 bits a channel, to the subsets of every mesh.
TEST(Object, PrepareGivesTheSubsetsTheQuantisedColour) {
    SubsetMesh near(2), far(1);
    TestMesh gizmo;  // no subsets
    Object o(nullptr, 0);
    o.addMesh(&near, 0.0f);
    o.addMesh(&far, 50.0f);
    o.addMesh(&gizmo, 100.0f);
    EXPECT_FLOAT_EQ(1.0f, near.getSubset(0)->getColor().g);  // white until prepared
    o.setColor(Color(0.3f, 0.5f, 1.25f, -0.5f));
    o.prepare();
    EXPECT_EQ(1, near.prepared);
    EXPECT_EQ(1, gizmo.prepared);
    // 0.3 * 255 + 0.5 = 77, 0.5 * 255 + 0.5 = 128; clamped to 255 and 0.
    const Color want(77 / 255.0f, 128 / 255.0f, 1.0f, 0.0f);
    for (Subset* s : {near.getSubset(0), near.getSubset(1), far.getSubset(0)}) {
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(want.r, s->getColor().r, 1e-6f);
        EXPECT_NEAR(want.g, s->getColor().g, 1e-6f);
        EXPECT_NEAR(want.b, s->getColor().b, 1e-6f);
        EXPECT_NEAR(want.a, s->getColor().a, 1e-6f);
        EXPECT_NE(0.3f, s->getColor().r);
    }
}
