// The scene file writer: the lines it writes for the usual items, the round trip through the
// reader (read, write, read gives the same scene in everything written; write, read, write the
// same bytes), numbers that need nine digits, and files that cannot be written.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/light.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/value.h"
#include "obr/support/engine_setup.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_generator.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"
#include "tools/lwo2writer/lwo2writer.h"

namespace {

// Binary mode returns the bytes exactly as saveLWS wrote them, so the write-read-write checks
// compare raw bytes with no line-ending translation.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An LWO2 file of one quad per layer.
std::string lwoFile(int layers) {
    // The tag list is written once, ahead of the layers, so each layer's single polygon can point
    // at tag 0. Each layer then adds four points, one polygon using them and one tag entry;
    // lwoFile(2) gives the two-layer file.
    lwo2::Writer w;
    w.tags({"Default"});
    for (int i = 0; i < layers; ++i) {
        w.layr(i, "layer" + std::to_string(i), {0, 0, 0});
        w.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        w.pols({{0, 1, 2, 3}});
        w.ptag({{0, 0}});
    }
    return w.finish();
}

// The fixture holds scene text in an in-memory file map that read() loads through the archive,
// while write() saves real files into a temporary folder. The reads and writes counters give each
// text its own name, so a later read never replaces a file an earlier scene came from.
struct Writer : EngineSetUp {
    Writer() {
        g_assertLevel = 3;
        g_collectErrors = false;
        EXPECT_TRUE(build());
        // The meta scene is made from the engine that build() set up, so it must come after that
        // call.
        meta.reset(new MetaScene(engine.get(), "meta"));
        archive.reset(new MemoryFiles(&files));
        // These keys are looked up with the exact names the scene texts use, backslashes and the
        // double space included.
        files["Objects\\two.lwo"] = lwoFile(2);
        files["my  box.lwo"] = lwoFile(1);
        files["Objects\\gen_a.lwo"] = lwoFile(1);
        files["Objects\\gen_b.lwo"] = lwoFile(1);
    }
    // The meta scene is released in the body, while the archive, the file map and the engine from
    // the base are all still alive.
    ~Writer() { meta.reset(); }
    // Every scene is registered with the meta scene, and no test deletes the scenes it gets.
    LW6Scene* scene() {
        LW6Scene* s = new LW6Scene(meta.get());
        meta->addScene(s);
        return s;
    }
    // The first call stores the text as s0.lws, the next as s1.lws, and so on. EXPECT_TRUE rather
    // than ASSERT lets a failed load still hand back the scene, so the comparisons after it still
    // run.
    LW6Scene* read(const std::string& text) {
        std::string name = "s" + std::to_string(reads++) + ".lws";
        files[name] = text;
        LW6Scene* s = scene();
        EXPECT_TRUE(s->loadLWS(archive.get(), name.c_str(), nullptr, 0.0f, 0.7f));
        return s;
    }
    // The scene as a file, as text.
    std::string write(LW6Scene* s) {
        // Saved files are named w0.lws, w1.lws and so on in the temp folder, then read back as
        // bytes.
        std::string path = folder / ("w" + std::to_string(writes++) + ".lws");
        EXPECT_TRUE(s->saveLWS(path.c_str()));
        return readFile(path);
    }

    TempFolder folder;
    LogCapture log;
    ReportCapture capture;
    std::map<std::string, std::string> files;
    std::unique_ptr<MemoryFiles> archive;
    std::unique_ptr<MetaScene> meta;
    int reads = 0, writes = 0;
};

// A prepended newline lets the first line match, and the trailing newline makes the match a whole
// line. For the text "A\nB\n", "B" is found as "\nB\n", but "A " or "B" alone at an unterminated
// end is not. Trailing spaces count, as in "DataOverlayLabel  ".
bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Both values alike: the same constant, or envelopes of the same keys and behaviours.
void expectSameValue(EnvelopedValue& a, EnvelopedValue& b, const std::string& what) {
    // The ASSERT ends only this helper, not the test, when one value is enveloped and the other is
    // not. Constants and key fields are compared as exact floats, and one EXPECT per key reports
    // the index of the first key that differs.
    Envelope* ea = a.asEnvelope();
    Envelope* eb = b.asEnvelope();
    ASSERT_EQ(ea != nullptr, eb != nullptr) << what;
    if (!ea) {
        EXPECT_EQ(a.getValue(), b.getValue()) << what;
        return;
    }
    EXPECT_EQ(ea->getPreBehavior(), eb->getPreBehavior()) << what;
    EXPECT_EQ(ea->getPostBehavior(), eb->getPostBehavior()) << what;
    std::vector<EnvelopeKey> ka = ea->getKeys(), kb = eb->getKeys();
    ASSERT_EQ(ka.size(), kb.size()) << what;
    for (size_t i = 0; i < ka.size(); ++i) {
        const EnvelopeKey &x = ka[i], &y = kb[i];
        EXPECT_TRUE(x.value == y.value && x.time == y.time && x.shape == y.shape &&
                    x.tension == y.tension && x.continuity == y.continuity && x.bias == y.bias &&
                    x.param[0] == y.param[0] && x.param[1] == y.param[1] &&
                    x.param[2] == y.param[2] && x.param[3] == y.param[3])
            << what << " key " << i;
    }
}

// The link as (type digit, index) of the written form: physics nodes are objects.
std::pair<int, int> link(Node* n) {
    // A missing node gives {0, -1}. Geom and joint nodes count as objects because that is how they
    // are written. A geom parent at index 0 gives the same pair as the plain object 0 it reads
    // back as.
    if (!n) return {0, -1};
    int type = n->getType() == NODE_ODE_GEOM || n->getType() == NODE_ODE_JOINT ? NODE_OBJECT
                                                                               : n->getType();
    return {type, n->getIndex()};
}

// The number of channels is passed in: 9 for objects and lights, 6 for cameras. Parents and
// targets are compared as link pairs, not pointers, because the two scenes hold different node
// objects.
void expectSameNode(Node* a, Node* b, int channels, const std::string& what) {
    EXPECT_EQ(std::string(a->getName().c_str()), std::string(b->getName().c_str())) << what;
    for (int k = 0; k < channels; ++k)
        expectSameValue(*a->getChannel(k), *b->getChannel(k), what + " channel " + std::to_string(k));
    EXPECT_EQ(link(a->getParent()), link(b->getParent())) << what;
    EXPECT_EQ(link(a->getTarget()), link(b->getTarget())) << what;
}

// Everything the writer carries.
void expectSameScene(LW6Scene* a, LW6Scene* b) {
    // The counts are asserted first because each loop indexes both scenes by the same i. The mesh
    // source and layer are compared only when a mesh was loaded.
    ASSERT_EQ(a->getNumObjects(), b->getNumObjects());
    for (int i = 0; i < a->getNumObjects(); ++i) {
        Object *x = a->getObject(i), *y = b->getObject(i);
        std::string what = "object " + std::to_string(i);
        expectSameNode(x, y, 9, what);
        ASSERT_EQ(x->getMesh() != nullptr, y->getMesh() != nullptr) << what;
        if (x->getMesh()) {
            EXPECT_EQ(x->getMesh()->getSource(), y->getMesh()->getSource()) << what;
            EXPECT_EQ(x->getLayerNumber(), y->getLayerNumber()) << what;
        }
        EXPECT_EQ(x->getPivot().x, y->getPivot().x) << what;
        EXPECT_EQ(x->getPivot().y, y->getPivot().y) << what;
        EXPECT_EQ(x->getPivot().z, y->getPivot().z) << what;
        EXPECT_EQ(x->getShadowOptions(), y->getShadowOptions()) << what;
    }
    ASSERT_EQ(a->getNumLights(), b->getNumLights());
    for (int i = 0; i < a->getNumLights(); ++i) {
        Light *x = a->getLight(i), *y = b->getLight(i);
        std::string what = "light " + std::to_string(i);
        expectSameNode(x, y, 9, what);
        EXPECT_EQ(x->colorRed().get(0), y->colorRed().get(0)) << what;
        EXPECT_EQ(x->colorGreen().get(0), y->colorGreen().get(0)) << what;
        EXPECT_EQ(x->colorBlue().get(0), y->colorBlue().get(0)) << what;
        expectSameValue(x->intensity(), y->intensity(), what + " intensity");
        expectSameValue(x->range(), y->range(), what + " range");
        EXPECT_EQ(x->getLightType(), y->getLightType()) << what;
        EXPECT_EQ(x->getFalloffType(), y->getFalloffType()) << what;
        // Cone and edge angles are compared with a tolerance because, as the first test shows,
        // they pass through degrees in the file: a cone of pi/6 is written as 30. The edge angle
        // is also checked for being animated, since only its value at 0.5 is compared.
        if (x->getLightType() == Light::LIGHT_SPOT) {
            EXPECT_NEAR(x->coneAngle().get(0), y->coneAngle().get(0), 1e-6) << what;
            EXPECT_NEAR(x->edgeAngle().get(0.5), y->edgeAngle().get(0.5), 1e-6) << what;
            EXPECT_EQ(x->edgeAngle().isAnimated(), y->edgeAngle().isAnimated()) << what;
        }
        EXPECT_EQ(x->getLensFlareFlag(), y->getLensFlareFlag()) << what;
        // Flare intensity, fade and options are compared only when the flag is set.
        if (x->getLensFlareFlag()) {
            expectSameValue(x->flareIntensity(), y->flareIntensity(), what + " flare");
            EXPECT_EQ(x->getFlareFade(), y->getFlareFade()) << what;
            EXPECT_EQ(x->getFlareOptions(), y->getFlareOptions()) << what;
        }
        EXPECT_EQ(x->getNoDiffuse(), y->getNoDiffuse()) << what;
        EXPECT_EQ(x->getNoSpecular(), y->getNoSpecular()) << what;
        EXPECT_EQ(x->getShadowType(), y->getShadowType()) << what;
        EXPECT_EQ(x->getShadowColor().r, y->getShadowColor().r) << what;
        EXPECT_EQ(x->getShadowColor().g, y->getShadowColor().g) << what;
        EXPECT_EQ(x->getShadowColor().b, y->getShadowColor().b) << what;
    }
    ASSERT_EQ(a->getNumCameras(), b->getNumCameras());
    for (int i = 0; i < a->getNumCameras(); ++i) {
        Camera *x = a->getCamera(i), *y = b->getCamera(i);
        std::string what = "camera " + std::to_string(i);
        expectSameNode(x, y, 6, what);
        expectSameValue(x->zoomFactor(), y->zoomFactor(), what + " zoom");
    }
    // Ambient colour is compared at frame 0 only, with exact float equality.
    Vec3 ca = a->getAmbientColor(0), cb = b->getAmbientColor(0);
    EXPECT_TRUE(ca.x == cb.x && ca.y == cb.y && ca.z == cb.z);
    expectSameValue(a->getAmbientIntensity(), b->getAmbientIntensity(), "ambient intensity");
    EXPECT_EQ(a->getBackdropColor().r, b->getBackdropColor().r);
    EXPECT_EQ(a->getBackdropColor().g, b->getBackdropColor().g);
    EXPECT_EQ(a->getBackdropColor().b, b->getBackdropColor().b);
    EXPECT_EQ(a->getFirstFrame(), b->getFirstFrame());
    EXPECT_EQ(a->getLastFrame(), b->getLastFrame());
    EXPECT_EQ(a->getPreviewFirstFrame(), b->getPreviewFirstFrame());
    EXPECT_EQ(a->getPreviewLastFrame(), b->getPreviewLastFrame());
    EXPECT_EQ(a->getFramesPerSecond(), b->getFramesPerSecond());
    EXPECT_EQ(a->getGridNumber(), b->getGridNumber());
    EXPECT_EQ(a->getGridSize(), b->getGridSize());
}

}  // namespace

// Three nulls, a point light, a spot light and one camera give the basic lines. The child's parent
// is object index 1, written as ParentItem 10000001, which is type digit 1 followed by the index.
TEST(SceneWriter, TheLinesOfNullObjectsLightsCamerasConstantsAndLinks) {
    Writer t;
    LW6Scene* s = t.scene();
    s->addObject("first");
    Object* o = s->addObject("second null");
    o->positionX().setValue(0.5f);
    Object* child = s->addObject("child");
    child->setParent(o);
    Light* point = s->addLight();
    point->setName("lamp");
    point->setLightType(Light::LIGHT_POINT);
    Light* spot = s->addLight();
    spot->setName("spot");
    spot->setLightType(Light::LIGHT_SPOT);
    spot->coneAngle().setValue((float)(M_PI / 6));
    s->addCamera(true)->setName("cam");
    std::string text = t.write(s);

    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the header and first frame.
    EXPECT_EQ(text.rfind("LWSC\n3\n\nFirstFrame 0\n", 0), 0u);
    EXPECT_TRUE(hasLine(text, "AddNullObject second null"));
    EXPECT_TRUE(hasLine(text, "  Key 0.5 0 0 0 0 0 0 0 0"));
    EXPECT_TRUE(hasLine(text, "  Behaviors 1 1"));
    EXPECT_TRUE(hasLine(text, "ParentItem 10000001"));
    EXPECT_TRUE(hasLine(text, "LightConeAngle 30"));
    EXPECT_TRUE(hasLine(text, "NumChannels 6"));
    EXPECT_TRUE(hasLine(text, "CameraName cam"));
    EXPECT_TRUE(hasLine(text, "FramesPerSecond 30"));
    EXPECT_TRUE(hasLine(text, "ShadowOptions 7"));
    EXPECT_TRUE(hasLine(text, "ShadowType 0"));
    EXPECT_TRUE(hasLine(text, "FogType 0"));
    EXPECT_TRUE(hasLine(text, "DataOverlayLabel  "));
    EXPECT_TRUE(hasLine(text, "LightColor    0 0 0"));
    // The point light has no cone lines: only the spot's one of each.
    size_t cone = text.find("LightConeAngle");
    EXPECT_EQ(text.find("LightConeAngle", cone + 1), std::string::npos);
    EXPECT_LT(text.find("LightName spot"), cone);
    size_t edge = text.find("LightEdgeAngle");
    EXPECT_EQ(text.find("LightEdgeAngle", edge + 1), std::string::npos);
    // The text must end with exactly this block, final newline included.
    const std::string end = "GraphEditorData\n{ GraphEd_Favorites\n}\n{ GE_Expression_Lib\n 1\n}\n";
    EXPECT_EQ(text.compare(text.size() - end.size(), end.size(), end), 0);
}

// Both the fixture file and a generated scene must survive read, write, read with the same values,
// and the second write must match the first byte for byte.
TEST(SceneWriter, ReadWriteReadGivesTheSceneAndWriteReadWriteTheBytes) {
    Writer t;
    std::ifstream in(std::string(TRV_TEST_DATA) + "/scenes/writer.lws", std::ios::binary);
    std::stringstream fixture;
    fixture << in.rdbuf();
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {{"fixture", fixture.str()}, {"generated", scenegen::scene(60, 4)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LW6Scene* first = t.read(c.text);
        std::string written = t.write(first);
        LW6Scene* second = t.read(written);
        expectSameScene(first, second);
        EXPECT_TRUE(t.write(second) == written);
    }
    // The fixture's own values came through: shapes, names in quotes, the frame rate's digits.
    LW6Scene* s = t.read(cases[0].text);
    std::string text = t.write(s);
    EXPECT_TRUE(hasLine(text, "AddNullObject \"a  b\""));
    EXPECT_TRUE(hasLine(text, "LoadObjectLayer 1 \"my  box.lwo\""));
    EXPECT_TRUE(hasLine(text, "LoadObjectLayer 2 Objects\\two.lwo"));
    EXPECT_TRUE(hasLine(text, "FramesPerSecond 29.97002997002997"));
    EXPECT_TRUE(hasLine(text, "  Key 2 0.5 1 0 0 0 0.30000001 -0.69999999 0"));
    EXPECT_TRUE(hasLine(text, "  Key 16777216 3 5 -0.1 0.2 0.33333331 -0.40000001 0 0"));
    EXPECT_TRUE(hasLine(text, "  Key 0.1 0 0 0.25 -0.5 0.75 0 0 0"));
    EXPECT_TRUE(hasLine(text, "  Behaviors 4 5"));
    EXPECT_TRUE(hasLine(text, "LightEdgeAngle (envelope)"));
    EXPECT_TRUE(hasLine(text, "LightConeAngle 35.5"));
    EXPECT_TRUE(hasLine(text, "ShadowColor 0.1 0.2 0.30000001"));
    EXPECT_TRUE(hasLine(text, "BackdropColor 0.2 0.40000001 0.60000002"));
    EXPECT_TRUE(hasLine(text, "CameraName Main Camera"));
    EXPECT_TRUE(hasLine(text, "ParentItem 30000000"));
    EXPECT_TRUE(hasLine(text, "TargetItem 10000003"));
    EXPECT_TRUE(hasLine(text, "GridSize 0.125"));
    for (const char* l : {"PivotPosition 1 2 3.25", "ShadowOptions 3", "LightName Spot One",
                          "AffectSpecular 0", "AffectDiffuse 0", "LensFlareFade 3",
                          "LensFlareOptions 5", "ShadowType 2", "LightFalloffType 2",
                          "LightIntensity (envelope)", "ZoomFactor 2.5", "ParentItem 10000001",
                          "AddNullObject Plain Null", "AmbientColor 0.5 0.25 0.125",
                          "PreviewFirstFrame 10", "LastFrame 250", "GridNumber 12"})
        EXPECT_TRUE(hasLine(text, l)) << l;
    // Any report raised while reading or writing fails the test, and each one is printed.
    for (const CapturedReport& r : ReportCapture::reports()) ADD_FAILURE() << r.text;
}

// The seeded generator makes the same bit patterns on every run, and each is reused as a float.
// Non-finite patterns are skipped, but the loop step still moves time by 0.25, so key times can
// have gaps. As asserted here, infinities read back unchanged, while a NaN heading reads back as
// 0.
TEST(SceneWriter, NumbersReadBackAsTheSameFloats) {
    Writer t;
    LW6Scene* s = t.scene();
    Object* o = s->addObject("random");
    s->addCamera(true);
    s->addLight();
    std::mt19937 random(7);
    Envelope* e = new Envelope();
    int added = 0;
    for (float time = 0; added < 400; time += 0.25f) {
        // The tension, continuity and other key parameters are drawn from v and the key count, so
        // every key has distinct values to round-trip.
        uint32_t bits = random();
        float v;
        memcpy(&v, &bits, sizeof v);
        if (!isfinite(v)) continue;
        e->addKeyBezier2D(time, v, v * 0.5f, -v, 1.0f / (1 + added), v / 3);
        ++added;
    }
    o->positionX().setAnimator(e);
    o->positionY().setValue(INFINITY);
    o->positionZ().setValue(-INFINITY);
    o->heading().setValue(NAN);
    std::string text = t.write(s);
    LW6Scene* back = t.read(text);
    expectSameValue(o->positionX(), back->getObject(0)->positionX(), "keys");
    EXPECT_EQ(back->getObject(0)->positionY().getValue(), INFINITY);
    EXPECT_EQ(back->getObject(0)->positionZ().getValue(), -INFINITY);
    EXPECT_EQ(back->getObject(0)->heading().getValue(), 0.0f);
    EXPECT_TRUE(t.write(back) == text);
    // Nine digits only where eight do not read back.
    EXPECT_TRUE(hasLine(text, "  Key 1e+39 0 0 0 0 0 0 0 0"));
}

// One path has a folder that does not exist, so the file cannot be opened. Writes to /dev/full
// fail on Linux. Each case must return false and leave exactly one report naming the path, and the
// reports are cleared before each try.
TEST(SceneWriter, AFileThatCannotBeOpenedOrWrittenGivesFalseAndTheReport) {
    Writer t;
    LW6Scene* s = t.scene();
    s->addObject("o");
    s->addCamera(true);
    const char* paths[] = {"/nonexistent-folder-of-the-writer/s.lws", "/dev/full"};
    for (const char* path : paths) {
        ReportCapture::reports().clear();
        EXPECT_FALSE(s->saveLWS(path)) << path;
        ASSERT_EQ(ReportCapture::count(), 1u) << path;
        EXPECT_NE(ReportCapture::reports()[0].text.find(path), std::string::npos) << path;
    }
}

// The geom plugin is dropped on write, leaving a plain null. Its child's ParentItem 10000000 still
// resolves to object 0 when read back.
TEST(SceneWriter, PhysicsNodesComeBackAsPlainObjectsAndTheirLinksAsObjectIds) {
    Writer t;
    LW6Scene* s = t.read("LWSC\n3\n\nAddNullObject Geom\nObjectMotion\nNumChannels 0\n"
                         "Plugin CustomObjHandler 1 TrevantoODEGeom\n{ Type 0 Scale 1 1 1 }\n"
                         "EndPlugin\nAddNullObject Child\nObjectMotion\nNumChannels 0\n"
                         "ParentItem 10000000\nAddCamera\nCameraMotion\nNumChannels 0\n");
    ASSERT_EQ(s->getNumObjects(), 2);
    EXPECT_EQ(s->getObject(0)->getType(), NODE_ODE_GEOM);
    std::string text = t.write(s);
    EXPECT_TRUE(hasLine(text, "AddNullObject Geom"));
    EXPECT_TRUE(hasLine(text, "ParentItem 10000000"));
    EXPECT_EQ(text.find("TrevantoODEGeom"), std::string::npos);
    LW6Scene* back = t.read(text);
    ASSERT_EQ(back->getNumObjects(), 2);
    EXPECT_EQ(back->getObject(0)->getType(), NODE_OBJECT);
    EXPECT_EQ(back->getObject(1)->getParent(), back->getObject(0));
}

// gone.lwo is not in the file map, and two.lwo has no layer 3 among the two written by lwoFile, so
// neither object gets a mesh. The writer must still emit each object's file and layer number as
// they were read.
TEST(SceneWriter, ObjectsWhoseLayerCouldNotBeReadKeepTheirFileAndLayer) {
    Writer t;
    LW6Scene* s = t.read("LWSC\n3\n\nLoadObjectLayer 2 Objects\\gone.lwo\n"
                         "LoadObjectLayer 3 Objects\\two.lwo\nAddNullObject Plain\n"
                         "AddCamera\nCameraMotion\nNumChannels 0\n");
    ASSERT_EQ(s->getNumObjects(), 3);
    EXPECT_EQ(s->getObject(0)->getMesh(), nullptr);
    EXPECT_EQ(s->getObject(1)->getMesh(), nullptr);  // the file has two layers
    std::string text = t.write(s);
    EXPECT_TRUE(hasLine(text, "LoadObjectLayer 2 Objects\\gone.lwo")) << text;
    EXPECT_TRUE(hasLine(text, "LoadObjectLayer 3 Objects\\two.lwo")) << text;
    EXPECT_TRUE(hasLine(text, "AddNullObject Plain"));
    // Read back, the objects name the same files and layers, and the next write is the same.
    LW6Scene* back = t.read(text);
    ASSERT_EQ(back->getNumObjects(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(back->getObject(i)->getLayerFile().c_str(),
                     s->getObject(i)->getLayerFile().c_str()) << i;
        EXPECT_EQ(back->getObject(i)->getLayerFileLayer(), s->getObject(i)->getLayerFileLayer());
    }
    EXPECT_EQ(t.write(back), text);
}
