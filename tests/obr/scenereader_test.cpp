// The scene file reader over small scene texts in memory: tokens, header and passes, appending,
// scene keys, clips, objects, items, bones, envelopes, scene lists and failed loads.
#include <crtdbg.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/antiportal.h"
#include "obr/bone.h"
#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/fxemitter.h"
#include "obr/hvsprite.h"
#include "obr/imagetexture.h"
#include "obr/light.h"
#include "obr/loadingscreen.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/object.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/textscript.h"
#include "obr/support/engine_setup.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_generator.h"
#include "obr/support/scene_seams.h"
#include "tools/lwo2writer/lwo2writer.h"
#include "sound/soundbuffer.h"
#include "sound/soundchannel.h"
#include "sound/sounddevice.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

namespace {

// An LWO2 file of one quad per layer, the layers named as given, each with the pivot (1, 2, 3).
std::string lwoFile(const std::vector<std::string>& layers) {
    // Every layer repeats the same four points and one quad, tagged with surface 0, the only tag.
    // The layers differ only by index and name, and the tests tell them apart by the mesh name.
    lwo2::Writer w;
    w.tags({"Default"});
    for (size_t i = 0; i < layers.size(); ++i) {
        // Layers count from 0 here, while LoadObjectLayer counts from 1. In
        // FileNamesLayersAndSpecialObjects, "LoadObjectLayer 2" of "two words.lwo" gets the layer
        // written at index 1, named "second", and its pivot z of 3 is the one checked.
        w.layr((int)i, layers[i], {1, 2, 3});
        w.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        w.pols({{0, 1, 2, 3}});
        w.ptag({{0, 0}});
    }
    return w.finish();
}

// A PCM WAV file of a few silent samples.
std::string wav() {
    std::string s = "RIFF....WAVEfmt ";
    auto u32 = [&](unsigned v) {
        // The shift parses as v >> (8 * i), so the low byte goes out first: 22050 (0x5622) writes
        // 0x22, 0x56, 0, 0.
        for (int i = 0; i < 4; ++i) s += (char)(v >> 8 * i & 0xFF);
    };
    auto u16 = [&](unsigned v) {
        s += (char)(v & 0xFF);
        s += (char)(v >> 8 & 0xFF);
    };
    // Format chunk fields: 16 bytes long, format 1 (PCM), one channel, 22050 samples a second,
    // 44100 bytes a second (22050 × 2), blocks of 2 bytes, 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(22050);
    u32(44100);
    u16(2);
    u16(16);
    s += "data";
    // 64 bytes of zero samples, 32 frames of 2 bytes each.
    u32(64);
    s += std::string(64, '\0');
    // The RIFF size counts everything after its own 8-byte header. The text is 16 + 20 + 4 + 4 +
    // 64 = 108 bytes, so 100 is written.
    unsigned size = (unsigned)s.size() - 8;
    for (int i = 0; i < 4; ++i) s[4 + i] = (char)(size >> 8 * i & 0xFF);
    return s;
}

const char* const HEAD = "LWSC\n3\n\n";
// A camera whose motion has zero channels. A scene without a CameraMotion key fails to load, so
// load() adds this text to bodies that have none.
const char* const CAMERA = "AddCamera\nCameraMotion\nNumChannels 0\n";

// Each fixture gets its own engine, meta scene and in-memory archive over the files map. The
// archive holds a pointer to the map, so files a test adds after construction are found by later
// loads.
struct SceneReader : EngineSetUp {
    SceneReader() {
        // Reset both here and in the destructor, so the seam state the list tests read, such as
        // sceneseams::progress(), starts empty for each fixture.
        sceneseams::reset();
        g_assertLevel = 3;
        g_collectErrors = false;
        // A failed build is recorded as a test failure, but construction goes on, so the test runs
        // and fails later rather than crashing here.
        EXPECT_TRUE(build());
        meta.reset(new MetaScene(engine.get(), "meta"));
        archive.reset(new MemoryFiles(&files));
    }
    ~SceneReader() {
        // meta is released explicitly so it goes before the seams are reset. Member destruction
        // would only come after this body has run.
        meta.reset();
        sceneseams::reset();
    }
    LW6Scene* scene() {
        // Made on first use, and again after a test sets s to nullptr. A second load without that
        // reset reads into the same scene and appends to it, as AnAppendedFileRefersToItsOwnItems
        // relies on.
        if (!s) {
            s = new LW6Scene(meta.get());
            meta->addScene(s);
        }
        return s;
    }
    // Loads HEAD + body (+ a camera unless the body has one) as "t.lws".
    bool load(const std::string& body, const char* name = "t.lws") {
        std::string text = HEAD + body;
        if (body.find("CameraMotion") == std::string::npos) text += std::string("\n") + CAMERA;
        files[name] = text;
        return scene()->loadLWS(archive.get(), name, nullptr, 0.0f, 0.7f);
    }
    // The text exactly as given, with no header and no camera added, for tests of headers and of
    // how a text ends.
    bool loadRaw(const std::string& text, const char* name = "t.lws") {
        files[name] = text;
        return scene()->loadLWS(archive.get(), name, nullptr, 0.0f, 0.7f);
    }
    // Converted through c_str() so EXPECT_EQ compares it as a std::string. It reads s directly, so
    // a load must already have made the scene.
    std::string objectName(int i) { return s->getObject(i)->getName().c_str(); }
    // Searches every report captured so far, not only those of the last load.
    bool reported(const std::string& text) {
        for (const CapturedReport& r : ReportCapture::reports())
            if (r.text.find(text) != std::string::npos) return true;
        return false;
    }

    // The report count and list are read through static calls, so tests that load several times in
    // one fixture clear them between loads.
    ReportCapture capture;
    // The log text that load messages, with their file names and line numbers, are searched in.
    LogCapture log;
    // Archive contents keyed by the names the scene text resolves to, backslashes included.
    std::map<std::string, std::string> files;
    std::unique_ptr<MemoryFiles> archive;
    std::unique_ptr<MetaScene> meta;
    // Null until scene() makes one; tests set it back to null to get a fresh scene.
    LW6Scene* s = nullptr;
};

// Tokens ---------------------------------------------------------------------------------------

TEST(SceneReaderTokens, TokensAsTheNamesOfNullObjectsShowThem) {
    // Quotes group a name and are dropped, so inner double blanks survive. A quote that opens
    // mid-word ends the word, while a lone quote inside a word is kept. A byte above 127 is kept
    // inside a word but dropped at a name's start. The name stops at the line end, so TargetItem
    // is not part of it.
    struct Case {
        std::string line;
        std::string name;
    } cases[] = {
        {"AddNullObject \"a b  c\"\n", "a b  c"},
        {"AddNullObject \"abc\"def\n", "abc def"},
        {"AddNullObject ab\"cd\n", "ab\"cd"},
        {"AddNullObject a\xE9" "b\n", "a\xE9" "b"},
        {"AddNullObject \xE9" "b\n", "b"},
        {"AddNullObject Quick Draw Null\n", "Quick Draw Null"},
        {"AddNullObject one\nTargetItem 0\n", "one"},
    };
    // A fresh fixture for each case, so every name is object 0 of a new scene.
    for (const Case& c : cases) {
        SceneReader t;
        ASSERT_TRUE(t.load(c.line)) << c.line;
        ASSERT_EQ(t.s->getNumObjects(), 1);
        EXPECT_EQ(t.objectName(0), c.name) << c.line;
    }
}

TEST(SceneReaderTokens, TheTextEndsAtAZeroByteAtTheLastTokenAndInsideAnOpenQuote) {
    {
        SceneReader t;
        // No newline follows the last token, yet the name is still read whole.
        std::string text = std::string(HEAD) + CAMERA + "AddNullObject last";
        ASSERT_TRUE(t.loadRaw(text));
        EXPECT_EQ(t.objectName(0), "last");
    }
    {
        SceneReader t;
        // The quote never closes, so the rest of the text, AddLight included, becomes part of the
        // name and adds no light.
        std::string text = std::string(HEAD) + CAMERA + "AddNullObject \"open quote AddLight";
        ASSERT_TRUE(t.loadRaw(text));
        EXPECT_EQ(t.objectName(0), "open quote AddLight");
        EXPECT_EQ(t.s->getNumLights(), 1);  // only the default light
    }
    {
        SceneReader t;
        // Text after the zero byte is never read, so neither AddLight adds a light and only the
        // supplied light exists.
        std::string text = std::string(HEAD) + CAMERA + "AddNullObject a" + std::string(1, '\0') +
                           "\nAddLight\nAddLight\n";
        ASSERT_TRUE(t.loadRaw(text));
        EXPECT_EQ(t.objectName(0), "a");
        EXPECT_EQ(t.s->getNumLights(), 1);
    }
}

// Header and passes --------------------------------------------------------------------------

TEST(SceneReaderHeader, WrongHeadersFailWithTheMessageAndMarkTheScene) {
    // A version of 2, the tag in lower case, an empty text and a tag without a version all fail.
    // The appended camera does not help, and each failure gives exactly one report.
    for (const char* text : {"LWSC\n2\n", "lwsc\n3\n", "", "LWSC"}) {
        SceneReader t;
        EXPECT_FALSE(t.loadRaw(std::string(text) + CAMERA)) << text;
        EXPECT_TRUE(t.s->isLoadFailed());
        EXPECT_EQ(ReportCapture::count(), 1u);
        EXPECT_TRUE(t.reported("Invalid scene file (wrong version or file type)!")) << text;
    }
}

TEST(SceneReaderHeader, NodesComeFromTheNodePass) {
    SceneReader t;
    // Small letters make a light no key opens; no camera key opens the camera of the motion key
    // standing inside the object's tokens.
    ASSERT_TRUE(t.loadRaw(std::string(HEAD) +
                          "addlight\nLightIntensity 0.5\nAddNullObject n\nCameraMotion\n"
                          "NumChannels 0\n"));
    // Neither "addlight" nor a key opened an item here, yet there is one light and one camera. The
    // LightIntensity of 0.5 reached no light, and this light has no parent.
    EXPECT_EQ(t.s->getNumLights(), 1);
    EXPECT_EQ(t.s->getNumCameras(), 1);
    EXPECT_NE(t.s->getLight(0)->intensity().getValue(), 0.5f);  // no key opened it
    EXPECT_EQ(t.s->getLight(0)->getParent(), nullptr);
}

// With no AddLight line the reader supplies one white point light of intensity 1, attached to the
// first camera. Two AddLight lines give exactly two lights, so the supplied light is not added on
// top of lights the file names.
TEST(SceneReaderHeader, DefaultLightOnlyWithoutLights) {
    SceneReader t;
    ASSERT_TRUE(t.load(""));
    ASSERT_EQ(t.s->getNumLights(), 1);
    Light* l = t.s->getLight(0);
    EXPECT_EQ(l->getLightType(), Light::LIGHT_POINT);
    EXPECT_FLOAT_EQ(l->colorRed().getValue(), 1.0f);
    EXPECT_FLOAT_EQ(l->colorBlue().getValue(), 1.0f);
    EXPECT_FLOAT_EQ(l->intensity().getValue(), 1.0f);
    EXPECT_EQ(l->getParent(), t.s->getCamera(0));
    SceneReader u;
    ASSERT_TRUE(u.load("AddLight\nAddLight\n"));
    EXPECT_EQ(u.s->getNumLights(), 2);
}

// AddCamera and CameraName alone are not enough: the scene fails without a CameraMotion key. After
// the failure, prepare() leaves even the light unprepared.
TEST(SceneReaderHeader, NoCameraMotionFailsOnce) {
    SceneReader t;
    EXPECT_FALSE(t.loadRaw(std::string(HEAD) + "AddLight\nAddCamera\nCameraName c\n"));
    EXPECT_TRUE(t.s->isLoadFailed());
    EXPECT_EQ(ReportCapture::count(), 1u);
    EXPECT_TRUE(t.reported("There must be at least one camera in the scene."));
    t.meta->prepare(nullptr);
    EXPECT_FALSE(t.s->getLight(0)->isPrepared());
}

// With the file missing from the archive, the log gets both the loading line and the not-found
// line. The scene stays in place, marked failed.
TEST(SceneReaderHeader, MissingFileIsLoggedAndMarked) {
    SceneReader t;
    EXPECT_FALSE(t.scene()->loadLWS(t.archive.get(), "none.lws", nullptr, 0, 0.7f));
    EXPECT_TRUE(t.s->isLoadFailed());
    std::string text = t.log.text();
    EXPECT_NE(text.find("loadLWS: loading \"none.lws\"..."), std::string::npos);
    EXPECT_NE(text.find("File not found: none.lws"), std::string::npos);
}

// Appending ----------------------------------------------------------------------------------

TEST(SceneReaderAppend, AnAppendedFileRefersToItsOwnItems) {
    // First file: FirstFrame 5 and two objects. The load counter reads 1 after this one load.
    SceneReader t;
    ASSERT_TRUE(t.load("FirstFrame 5\nAddNullObject a\nAddNullObject b\n", "one.lws"));
    EXPECT_EQ(t.s->getLoadCounter(), 1);
    // Second file, read into the same scene. Its FirstFrame 99 does not replace the first file's
    // 5, but its LastFrame 77 is kept. ParentItem 10000000 names this file's own object 0, "c",
    // which is scene object 2, so "d" hangs from "c" and not from "a".
    ASSERT_TRUE(t.loadRaw(std::string(HEAD) + "FirstFrame 99\n" + CAMERA +
                              "AddNullObject c\nAddNullObject d\nParentItem 10000000\nLastFrame 77",
                          "two.lws"));
    ASSERT_EQ(t.s->getNumObjects(), 4);
    EXPECT_EQ(t.s->getObject(3)->getParent(), t.s->getObject(2));
    EXPECT_EQ(t.s->getObject(2)->getLoadId(), 1);
    EXPECT_EQ(t.s->getFirstFrame(), 5.0);
    EXPECT_EQ(t.s->getLastFrame(), 77.0);
    // With 2, 0, 0 as its further arguments, findItem resolves 0x10000000 to the appended file's
    // first object, as ParentItem did during the load.
    EXPECT_EQ(t.s->findItem(0x10000000, 2, 0, 0), t.s->getObject(2));
}

// Scene keys ---------------------------------------------------------------------------------

TEST(SceneReaderKeys, FogTypesBackdropAndComments) {
    // FogType maps 1 to linear, 2 to exponential and 3 to squared exponential. 0 and the
    // out-of-range values 7 and -1 all give no fog.
    struct Case {
        int type;
        int mode;
    } cases[] = {{0, D3DFOG_NONE}, {1, D3DFOG_LINEAR}, {2, D3DFOG_EXP}, {3, D3DFOG_EXP2},
                 {7, D3DFOG_NONE}, {-1, D3DFOG_NONE}};
    for (const Case& c : cases) {
        SceneReader t;
        ASSERT_TRUE(t.load("FogType " + std::to_string(c.type) + "\n"));
        EXPECT_EQ(t.s->getFogType(), c.mode) << c.type;
    }
    SceneReader t;
    // A backdrop colour set before the load. BackdropFog 1 takes the fog colour from it (r 0.1, b
    // 0.3), not from the BackdropColor line that follows in the file. That line still sets the
    // backdrop, with g 0.6 and alpha 0.
    t.scene()->setBackdropColor(Color(0.1f, 0.2f, 0.3f, 1));
    float gridSize = t.scene()->getGridSize();
    // Lines opening with // are not all skipped alike. The GridNumber 12 after "// note" is read,
    // but "// GridSize 7" leaves the grid size as it was.
    ASSERT_TRUE(t.load("BackdropFog 1\nBackdropColor 0.5 0.6 0.7\n// note GridNumber 12\n"
                       "// GridSize 7\n"));
    EXPECT_FLOAT_EQ(t.s->getFogColor().r, 0.1f);
    EXPECT_FLOAT_EQ(t.s->getFogColor().b, 0.3f);
    EXPECT_FLOAT_EQ(t.s->getBackdropColor().g, 0.6f);
    EXPECT_EQ(t.s->getBackdropColor().a, 0.0f);
    EXPECT_EQ(t.s->getGridNumber(), 12);
    EXPECT_EQ(t.s->getGridSize(), gridSize);
}

TEST(SceneReaderKeys, SoundLines) {
    SceneReader t;
    t.files["x.wav"] = wav();
    // The first sound line comes before any object and applies to none. Object a gets two lines,
    // and b gets only a line naming a file the archive lacks.
    std::string body = "// sound x.wav\nAddNullObject a\n// sound x.wav\n// sound x.wav\n"
                       "AddNullObject b\n// sound missing.wav\n";
    ASSERT_TRUE(t.load(body));
    // No sound device is set on the engine for this load, so even x.wav is not loaded, and the log
    // says so.
    EXPECT_EQ(t.s->getObject(0)->getSoundBuffer(), nullptr);
    EXPECT_NE(t.log.text().find("x.wav sound was not loaded"), std::string::npos);

    // With a null device in place, a second scene reads the same t.lws. It is never added to meta,
    // and unique_ptr deletes it before the stack device goes out of scope.
    NullSoundDevice device;
    t.engine->soundDevice = &device;
    {
        std::unique_ptr<LW6Scene> other(new LW6Scene(t.meta.get()));
        ASSERT_TRUE(other->loadLWS(t.archive.get(), "t.lws", nullptr, 0, 0.7f));
        Object* a = other->getObject(0);
        ASSERT_NE(a->getSoundBuffer(), nullptr);
        EXPECT_EQ(std::string(a->getSoundName().c_str()), "x.wav");
        EXPECT_EQ(other->getObject(1)->getSoundBuffer(), nullptr);
        EXPECT_EQ(device.getBufferCount(), 1);  // the second line released the first
        EXPECT_NE(t.log.text().find("missing.wav sound was not loaded"), std::string::npos);
    }
    // The engine must not keep a pointer to the stack device once this test ends.
    t.engine->soundDevice = nullptr;
}

// Clips --------------------------------------------------------------------------------------

TEST(SceneReaderClips, StillPathsFlagsSequencesAndTimes) {
    SceneReader t;
    // The background clip carries Times, making it a dynamic texture at 25 frames a second, and
    // "C:x.jpg" becomes "C:/x.jpg". The Sequence clip and the Noclip block make no texture, which
    // leaves three: the background, sky.jpg and a_nodxt.jpg. LightType 2 after the blocks still
    // reaches the light.
    ASSERT_TRUE(t.load("BGImage { Clip { Still \"C:x.jpg\" } Times 0 1 25 0 0 }\n"
                       "AddLight\nLightProjImage { Clip { Still \"d:\\ossa\\sky.jpg\" } }\n"
                       "LightProjImage { Clip { Still a_nodxt.jpg } }\n"
                       "LightProjImage { Clip { Sequence 1 2 3 4 5 6 p q } { Other 1 { 2 } } }\n"
                       "LightProjImage { Noclip 1 }\nLightType 2\n"));
    ASSERT_EQ(t.meta->getTextureCount(), 3);
    Texture* bg = t.s->getBackgroundTexture();
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(std::string(bg->getName().c_str()), "C:/x.jpg");
    EXPECT_EQ(bg->getFlags(), TEX_DYNAMIC);
    EXPECT_FLOAT_EQ(bg->m_frameRate, 25.0f);
    EXPECT_EQ(std::string(t.meta->getTexture(1)->getName().c_str()), "d:\\ossa\\sky.jpg");
    // Only the two low flag bits are compared. sky.jpg gets conversion and mipmaps, while the
    // _nodxt name keeps mipmaps only.
    EXPECT_EQ(t.meta->getTexture(1)->getFlags() & 3, TEX_CONVERT | TEX_MIPMAPS);
    EXPECT_EQ(t.meta->getTexture(2)->getFlags() & 3, TEX_MIPMAPS);
    EXPECT_EQ(t.s->getLight(0)->getLightType(), 2);
}

// Objects ------------------------------------------------------------------------------------

TEST(SceneReaderObjects, FileNamesLayersAndSpecialObjects) {
    SceneReader t;
    // Keys are the names the reader builds. "c:obj.lwo" is looked up as "c:\obj.lwo", while
    // "d:\a.lwo" is used as written.
    t.files["Objects\\two words.lwo"] = lwoFile({"main", "second"});
    t.files["c:\\obj.lwo"] = lwoFile({"x"});
    t.files["d:\\a.lwo"] = lwoFile({"y"});
    t.files["scene\\AntiPortal.lwo"] = lwoFile({"p"});
    t.files["wall.lwo"] = lwoFile({"WallCullingPlane"});
    t.files["TR_CameraTarget.lwo"] = lwoFile({"t"});
    ASSERT_TRUE(t.load("LoadObjectLayer 2 Objects\\two words.lwo\n"
                       "LoadObjectLayer 1 c:obj.lwo\n"
                       "LoadObjectLayer 1 d:\\a.lwo\n"
                       "LoadObjectLayer 1 scene\\AntiPortal.lwo\n"
                       "LoadObjectLayer 1 wall.lwo\n"
                       "LoadObjectLayer 1 TR_CameraTarget.lwo\n"
                       "LoadObjectLayer 0 Objects\\two words.lwo\n"
                       "LoadObjectLayer 3 Objects\\two words.lwo\n"
                       "LoadObjectLayer 1 gone.lwo\n"
                       "AddNullObject my TR_CameraTarget\n"
                       "LoadObjectLayer 1 Objects\\two words.lwo\n"
                       "LoadObjectLayer 1 my  box.lwo extra\n"
                       "LoadObjectLayer 1 tab\tand \"quoted  part\".lwo\n"));
    // Each of the thirteen LoadObjectLayer and AddNullObject lines makes an object, whether or not
    // a mesh loads.
    ASSERT_EQ(t.s->getNumObjects(), 13);
    EXPECT_EQ(t.objectName(0), "Objects\\two words.lwo");
    ASSERT_NE(t.s->getObject(0)->getMesh(), nullptr);
    EXPECT_NE(std::string(t.s->getObject(0)->getMesh()->getName().c_str()).find("second"),
              std::string::npos);
    EXPECT_FLOAT_EQ(t.s->getObject(0)->getPivot().z, 3.0f);
    EXPECT_EQ(t.objectName(1), "c:\\obj.lwo");
    EXPECT_NE(t.s->getObject(1)->getMesh(), nullptr);
    EXPECT_EQ(t.objectName(2), "d:\\a.lwo");
    // Both the file named AntiPortal and the file whose layer is named WallCullingPlane become
    // anti-portals, in file order. The anti-portal object is hidden from the camera.
    ASSERT_EQ(t.s->getAntiPortals().getSize(), 2);
    EXPECT_EQ(t.s->getAntiPortals()[0], t.s->getObject(3));
    EXPECT_FALSE(t.s->getObject(3)->isSeenByCamera());
    EXPECT_EQ(t.s->getAntiPortals()[1], t.s->getObject(4));
    // Layer 0 and layer 3 of a two-layer file, and a file the archive lacks, each give an object
    // without a mesh.
    EXPECT_EQ(t.s->getObject(6)->getMesh(), nullptr);
    EXPECT_EQ(t.s->getObject(7)->getMesh(), nullptr);
    EXPECT_EQ(t.s->getObject(8)->getMesh(), nullptr);
    // The null "my TR_CameraTarget" comes after the file TR_CameraTarget.lwo, which is object 5,
    // and the later of the two is the camera target.
    EXPECT_EQ(t.s->getCameraTarget(), t.s->getObject(9));
    // One read per file name: the layers of one file share its loaded object.
    EXPECT_EQ(t.meta->getLWObjectCount(), 6);
    // Object 10 is layer 1 of the file whose layer 2 object 0 used. Both meshes share one source.
    ASSERT_NE(t.s->getObject(10)->getMesh(), nullptr);
    EXPECT_EQ(t.s->getObject(10)->getMesh()->getSource(), t.s->getObject(0)->getMesh()->getSource());
    // A name written without quotes is the line's own text, its blanks as the file has them.
    EXPECT_EQ(t.objectName(11), "my  box.lwo");
    EXPECT_EQ(t.objectName(12), "tab\tand quoted  part.lwo");
}

TEST(SceneReaderObjects, MissingAndDamagedObjectFilesLeaveNoMesh) {
    SceneReader t;
    // Both texts open as IFF forms, but neither is a readable LWO2 object.
    t.files["bad.lwo"] = std::string("FORM\0\0\0\4LWOBjunk", 16);
    t.files["short.lwo"] = std::string("FORM\0\0\0\3LWO", 11);
    ASSERT_TRUE(t.load("LoadObjectLayer 1 none.lwo\nLoadObjectLayer 1 bad.lwo\n"
                       "LoadObjectLayer 1 short.lwo\nAddNullObject after\n"));
    // All four lines still make objects. The three failed files leave no mesh, and the null after
    // them loads with its name.
    ASSERT_EQ(t.s->getNumObjects(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.s->getObject(i)->getMesh(), nullptr) << i;
    EXPECT_TRUE(t.reported("bad.lwo is not an LWO2 file!"));
    EXPECT_TRUE(t.reported("short.lwo"));
    EXPECT_EQ(t.objectName(3), "after");
}

// Files of which one cannot be read past the header that names its format.
class HeaderOnlyFiles : public MemoryFiles {
public:
    // m_all keeps the map, so handles made by create() read the same files with the same cut name.
    HeaderOnlyFiles(std::map<std::string, std::string>* files, std::string cut)
        : MemoryFiles(files), m_all(files), m_cut(std::move(cut)) {}
    Binfile* create() override { return new HeaderOnlyFiles(m_all, m_cut); }
    // Each open decides anew whether this handle reads the cut file. The name must match exactly.
    bool open(const char* name) override {
        m_isCut = m_cut == name;
        return MemoryFiles::open(name);
    }
    // Reads of 4 bytes or less still pass. Any larger read of the cut file returns 0 bytes.
    int read(void* buffer, int size) override {
        return m_isCut && size > 4 ? 0 : MemoryFiles::read(buffer, size);
    }

private:
    // The fixture's map; not owned here.
    std::map<std::string, std::string>* m_all;
    std::string m_cut;
    // Set again on every open, so one handle can read a cut file and then an uncut one.
    bool m_isCut = false;
};

// Each object a scene names and cannot load leaves one line in the log, its name and why; the
// rest of the scene loads.
TEST(SceneReaderObjects, ObjectsThatDoNotLoadAreLoggedOnceWithTheirReason) {
    SceneReader t;
    // Replaced before any load, so every file, the scene text included, is read through
    // HeaderOnlyFiles. Only unread.lwo is cut.
    t.archive.reset(new HeaderOnlyFiles(&t.files, "unread.lwo"));
    // An object with the tag A and two surface chunks, B and C, each ended at once. The expected
    // message names B.
    lwo2::Writer unknown;
    unknown.tags({"A"});
    unknown.layr(0);
    unknown.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    unknown.pols({{0, 1, 2}});
    unknown.ptag({{0, 0}});
    for (const char* name : {"B", "C"}) {
        unknown.beginSurf(name);
        unknown.endChunk();
    }
    const struct {
        const char* name;
        std::string file;  // none: the archive has no such file
        const char* line;
    } cases[] = {
        {"lwob.lwo", std::string("FORM\0\0\0\x0cLWOBPNTS\0\0\0\0", 20),
         "lwob.lwo is not an LWO2 file!"},
        {"lwo3.lwo", std::string("FORM\0\0\0\x0cLWO3TAGS\0\0\0\0", 20),
         "lwo3.lwo is not an LWO2 file!"},
        {"text.lwo", "plain text, no IFF at all", "text.lwo is not an LWO2 file!"},
        {"gone.lwo", "", "gone.lwo: object file not found!"},
        {"cut.lwo", std::string("FORM\0\0\0\4LW", 10), "cut.lwo is not an LWO2 file!"},
        {"unread.lwo", lwoFile({"x"}), "unread.lwo: object file could not be read!"},
        {"unknown.lwo", unknown.finish(),
         "surface unknown.lwo@B not found in unknown.lwo!"},
    };
    // good.lwo comes first, so object 0 has a mesh and the failed cases are objects 1 to count.
    std::string scene = "LoadObjectLayer 1 good.lwo\n";
    t.files["good.lwo"] = lwoFile({"main"});
    for (const auto& c : cases) {
        // gone.lwo has an empty text, so it never enters the map.
        if (!c.file.empty()) t.files[c.name] = c.file;
        scene += std::string("LoadObjectLayer 1 ") + c.name + "\n";
    }
    ASSERT_TRUE(t.load(scene + "AddNullObject after\n"));
    // Seven cases; with good.lwo and the trailing null, the scene has nine objects.
    const int count = (int)(sizeof cases / sizeof cases[0]);
    ASSERT_EQ(t.s->getNumObjects(), count + 2);
    EXPECT_NE(t.s->getObject(0)->getMesh(), nullptr);
    EXPECT_EQ(t.objectName(count + 1), "after");
    const std::string log = t.log.text();
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(t.s->getObject(i + 1)->getMesh(), nullptr);
        std::vector<std::string> naming;
        size_t at = 0;
        // Splits the log at newlines; any text after the last newline is not examined.
        for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
            if (log.substr(at, end - at).find(cases[i].name) != std::string::npos)
                naming.push_back(log.substr(at, end - at));
        // Exactly one log line names each file, which also rules out a second message about the
        // same object.
        ASSERT_EQ(naming.size(), 1u) << log;
        EXPECT_EQ(naming[0], cases[i].line);
    }
}

// A name far longer than any message should quote: each message quotes its start and says how
// long it is.
TEST(SceneReaderObjects, MessagesQuoteTheStartOfALongNameAndItsLength) {
    SceneReader t;
    // One million n's plus ".lwo", 1,000,004 characters, loaded twice as two layers.
    const std::string name = std::string(1000000, 'n') + ".lwo";
    ASSERT_TRUE(t.load("LoadObjectLayer 1 " + name + "\nLoadObjectLayer 2 " + name + "\n"
                       "AddNullObject " + std::string(300, 'b') + "\n// sound " +
                       std::string(300, 's') + ".wav\n" +
                       "Plugin MasterHandler 3 TrevantoODEMaster\n{ Space Name " +
                       std::string(300, 'c') + " Type 9 }\n}\n"));
    std::string text = t.log.text();
    // Reports and log together must stay under 5000 characters, although the object name alone
    // exceeds a million.
    for (const CapturedReport& r : ReportCapture::reports()) text += r.text + "\n";
    EXPECT_LT(text.size(), 5000u) << text.substr(0, 2000);
    // Each message quotes the first 200 characters and then the full length. That is 1000004 for
    // the object file, 304 for the 300 s's plus ".wav", and 300 for the space name.
    EXPECT_NE(text.find(std::string(200, 'n') + "... (1000004 characters)"), std::string::npos)
        << text.substr(0, 2000);
    EXPECT_NE(text.find(std::string(200, 's') + "... (304 characters)"), std::string::npos);
    EXPECT_NE(text.find(std::string(200, 'c') + "... (300 characters)"), std::string::npos);
    // No message quotes more than 200 n's of the object name.
    EXPECT_EQ(text.find(std::string(201, 'n')), std::string::npos);
}

// The file name TR_CameraTarget.lwo alone makes object 1 the camera target, even though another
// object comes first.
TEST(SceneReaderObjects, CameraTargetFromAFile) {
    SceneReader t;
    t.files["TR_CameraTarget.lwo"] = lwoFile({"t"});
    ASSERT_TRUE(t.load("AddNullObject a\nLoadObjectLayer 1 TR_CameraTarget.lwo\n"));
    EXPECT_EQ(t.s->getCameraTarget(), t.s->getObject(1));
}

TEST(SceneReaderObjects, ObjectKeysAndExcludedLights) {
    SceneReader t;
    // Three lights come from a first file. The second file's light ids count from its own lights,
    // as object ids do in AnAppendedFileRefersToItsOwnItems.
    ASSERT_TRUE(t.load("AddLight\nAddLight\nAddLight\n", "lights.lws"));
    ASSERT_TRUE(t.load("AddLight\nAddLight\nAddNullObject a\nUnaffectedByFog 1\n"
                       "ExcludeLight 21000000\nExcludeLight 20000001\nExcludeLight 20000002\n"
                       "ShadowOptions 3\nMatteColor 0.5 0.25 1\nAddNullObject b\n"
                       "UnaffectedByFog 0\n",
                       "objects.lws"));
    Object* a = t.s->getObject(0);
    EXPECT_FALSE(a->isAffectedByFog());
    EXPECT_TRUE(t.s->getObject(1)->isAffectedByFog());
    // 20000001 is the second file's second light: scene light 4, three lights before it plus index
    // 1. 20000002 names a third light the second file lacks, so light 5 stays unexcluded.
    EXPECT_TRUE(a->isLightExcluded(4));
    EXPECT_FALSE(a->isLightExcluded(5));
    // ShadowOptions and MatteColor land on a, the item open at their lines. UnaffectedByFog 0
    // leaves b affected.
    EXPECT_EQ(a->getShadowOptions(), 3);
    EXPECT_FLOAT_EQ(a->getColor().g, 0.25f);
    // At least one of the ExcludeLight lines is logged with the file name and its line.
    EXPECT_NE(t.log.text().find("objects.lws, line"), std::string::npos);
}

TEST(SceneReaderObjects, PhysicsNodesOnePerItem) {
    SceneReader t;
    // The expected kinds show one node per item. The line naming both TrevantoODEJoint and
    // TrevantoODEGeom gives one joint node, and the plain object after them keeps its name "o".
    ASSERT_TRUE(t.load("AddNullObject g\nPlugin x 1 TrevantoODEGeom\n"
                       "AddNullObject j\nTrevantoODEJoint TrevantoODEGeom\nAddNullObject o\n"));
    ASSERT_EQ(t.s->getNumObjects(), 3);
    EXPECT_EQ(t.s->getObject(0)->getType(), NODE_ODE_GEOM);
    EXPECT_EQ(t.s->getObject(1)->getType(), NODE_ODE_JOINT);
    EXPECT_EQ(t.s->getObject(2)->getType(), NODE_OBJECT);
    EXPECT_EQ(t.objectName(2), "o");
}

// Any item -----------------------------------------------------------------------------------

TEST(SceneReaderItems, KeysBeforeAnyItemAndRotationOrders) {
    SceneReader t;
    float gridSize = t.scene()->getGridSize();
    // HController and PivotPosition come before any item. GridNumber after HController on the same
    // line is still read (4), while the GridSize on the PivotPosition line leaves the grid size as
    // it was.
    ASSERT_TRUE(t.load("HController GridNumber 4\nPivotPosition 1 2 GridSize 5\n"
                       "AddCamera\ntrx_RotationOrder 1 0 2\nHController 1\n"));
    EXPECT_EQ(t.s->getGridNumber(), 4);
    EXPECT_EQ(t.s->getGridSize(), gridSize);
    Camera* c = t.s->getCamera(0);
    // The values 1 0 2 map to Y, X, Z.
    EXPECT_EQ(c->getRotOrder(0), Node::AXIS_Y);
    EXPECT_EQ(c->getRotOrder(1), Node::AXIS_X);
    EXPECT_EQ(c->getRotOrder(2), Node::AXIS_Z);
    EXPECT_EQ(c->getHeadingController(), 1);

    SceneReader u;
    ASSERT_TRUE(u.load("AddCamera\ntrx_RotationOrder -1 0 2\n"));
    // An order of -1 trips an assertion whose text is reported, and -1 is stored as given.
    EXPECT_TRUE(u.reported("rotOrder.a != (Node::Axis) -1"));
    EXPECT_EQ(u.s->getCamera(0)->getRotOrder(0), -1);

    SceneReader v;
    ASSERT_TRUE(v.load("AddCamera\ntrx_RotationOrder 5 0 2\n"));
    SceneReader w;
    ASSERT_TRUE(w.load("AddCamera\n"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v.s->getCamera(0)->getRotOrder(i), w.s->getCamera(0)->getRotOrder(i));
    EXPECT_NE(v.log.text().find("t.lws, line 5"), std::string::npos);
}

TEST(SceneReaderItems, GoalsTargetsAndIds) {
    SceneReader t;
    // GoalObject counts objects from 1, so 1 is a, and 30000000 names camera 0. For c, the goal 9,
    // the parent 50000000 and the target 1000000F (object 15 of three) find nothing and leave
    // null.
    ASSERT_TRUE(t.load("AddNullObject a\nAddNullObject b\nGoalObject 1\nTargetItem 30000000\n"
                       "AddNullObject c\nGoalObject 9\nParentItem 50000000\nTargetItem 1000000F\n"));
    EXPECT_EQ(t.s->getObject(1)->getGoal(), t.s->getObject(0));
    EXPECT_EQ(t.s->getObject(1)->getTarget(), t.s->getCamera(0));
    EXPECT_EQ(t.s->getObject(2)->getGoal(), nullptr);
    EXPECT_EQ(t.s->getObject(2)->getParent(), nullptr);
    EXPECT_EQ(t.s->getObject(2)->getTarget(), nullptr);
    // A negative id finds nothing, and so does 0x40000000, which in the bone id form of the bones
    // test would be bone 0 of object 0.
    EXPECT_EQ(t.s->findItem(-5, 0, 0, 0), nullptr);
    EXPECT_EQ(t.s->findItem(0x40000000, 0, 0, 0), nullptr);  // a null object has no mesh
    EXPECT_EQ(t.s->findObjectByName("b"), t.s->getObject(1));
    // Names match case-sensitively.
    EXPECT_EQ(t.s->findObjectByName("B"), nullptr);
}

namespace {

// Counted by countAllocation while it is the hook; reset before each measured load.
int g_allocations = 0;

// A CRT debug allocation hook. It counts allocations and returns 1, so every request goes ahead.
int countAllocation(int type, void*, size_t, int, long, const unsigned char*, int) {
    if (type == _HOOK_ALLOC) ++g_allocations;
    return 1;
}

// A chain of n null objects, each the child of the one before (or of the next), written in chain
// order or odd items first (1, 3, 5, ..., then 0, 2, 4, ...).
std::string chain(int n, bool oddFirst, bool parentIsNext) {
    // chainAt maps a place in the file to the chain index written there. With n = 5 and oddFirst,
    // places 0 to 4 hold 1, 3, 0, 2, 4: places below n / 2 = 2 get odd indices, the rest even
    // ones.
    auto chainAt = [&](int place) {
        if (!oddFirst) return place;
        return place < n / 2 ? 2 * place + 1 : 2 * (place - n / 2);
    };
    std::vector<int> placeOf((size_t)n);
    // placeOf inverts chainAt, because ParentItem names an object by its place in the file, not by
    // its chain index. In the n = 5 example, placeOf[0] = 2.
    for (int p = 0; p < n; ++p) placeOf[(size_t)chainAt(p)] = p;
    std::string s;
    char line[64];
    for (int p = 0; p < n; ++p) {
        int c = chainAt(p);
        snprintf(line, sizeof line, "AddNullObject n%d\n", c);
        s += line;
        int parent = parentIsNext ? c + 1 : c - 1;
        // The chain's end has no parent line: index 0 when the parent is the item before, n - 1
        // when it is the next.
        if (parent < 0 || parent >= n) continue;
        // A 1 followed by seven hex digits of the place: place 2 writes ParentItem 10000002.
        snprintf(line, sizeof line, "ParentItem 1%07x\n", placeOf[(size_t)parent]);
        s += line;
    }
    return s;
}

}  // namespace

// A file's links are set as in the file's order of its items: of links that close a circle the
// later one goes, whatever the nodes' addresses, and two loads of a file keep the same links (each
// row gives the objects' lines and the links they keep, "name>parent/target/goal", "-" for none).
// And they cost in proportion to their number: the check of each link walked what the links set
// before it reach, keeping a set of the nodes it met, so that a chain written odd items first cost
// the square of its length in time and in allocations. (With the parent the next item, a check
// that moves what it finds in front of the linking node would move half the chain for every link,
// had every link been set in the file's order.)
TEST(SceneReaderItems, LinksInTheFilesOrderAtACostThatFollowsTheirNumber) {
    // One fixture serves every case. Setting t.s to null before each load gives a new scene while
    // files, log and archive stay.
    SceneReader t;
    {
        struct Case {
            const char* what;
            const char* items;
            const char* links;
        };
        const Case cases[] = {
            {"two objects aim at each other",
             "AddNullObject a\nTargetItem 10000001\nAddNullObject b\nTargetItem 10000000\n",
             "a>-/b/- b>-/-/-"},
            {"three parents round, the first names the last",
             "AddNullObject a\nParentItem 10000002\nAddNullObject b\nParentItem 10000000\n"
             "AddNullObject c\nParentItem 10000001\n",
             "a>c/-/- b>a/-/- c>-/-/-"},
            {"three parents round, each names the next",
             "AddNullObject a\nParentItem 10000001\nAddNullObject b\nParentItem 10000002\n"
             "AddNullObject c\nParentItem 10000000\n",
             "a>b/-/- b>c/-/- c>-/-/-"},
            {"a circle of two and an object outside it",
             "AddNullObject a\nParentItem 10000001\nAddNullObject b\nParentItem 10000000\n"
             "AddNullObject c\nParentItem 10000000\n",
             "a>b/-/- b>-/-/- c>a/-/-"},
            {"the goal is the object's own child",
             "AddNullObject a\nGoalObject 2\nAddNullObject b\nParentItem 10000000\n",
             "a>-/-/b b>-/-/-"},
            {"the child aims at its parent's parent's target",
             "AddNullObject a\nTargetItem 10000003\nAddNullObject b\nParentItem 10000000\n"
             "AddNullObject c\nParentItem 10000001\nAddNullObject d\nParentItem 10000002\n",
             "a>-/d/- b>a/-/- c>b/-/- d>-/-/-"},
        };
        // Prints "-" for a missing link, so the rows read like the case table.
        auto name = [](Node* n) { return n ? std::string(n->getName().c_str()) : std::string("-"); };
        for (const Case& c : cases) {
            // Each case loads twice into fresh scenes. Both loads must give the same links and
            // exactly one report, the one refused link.
            for (int load = 0; load < 2; ++load) {
                SCOPED_TRACE(std::string(c.what) + (load ? ", second load" : ", first load"));
                t.s = nullptr;  // a scene of its own
                ReportCapture::reports().clear();
                ASSERT_TRUE(t.load(c.items));
                std::string links;
                for (int i = 0; i < t.s->getNumObjects(); ++i) {
                    Object* o = t.s->getObject(i);
                    links += (i ? " " : "") + name(o) + ">" + name(o->getParent()) + "/" +
                             name(o->getTarget()) + "/" + name(o->getGoal());
                }
                EXPECT_EQ(c.links, links);
                EXPECT_EQ(1u, ReportCapture::count());
            }
        }
    }
    // Both directions are measured: with the parent the item before in the chain and with the
    // parent the next one, each written odd items first.
    for (bool parentIsNext : {false, true}) {
        SCOPED_TRACE(parentIsNext ? "the parent is the next item" : "the parent is the item before");
        int allocations[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // 1500 objects, then 3000.
            const int n = 1500 << k;
            t.s = nullptr;  // a scene of its own
            ReportCapture::reports().clear();
            t.files["c.lws"] = HEAD + chain(n, true, parentIsNext) + CAMERA;
            g_allocations = 0;
            // Only allocations inside loadLWS are counted; the earlier hook is put back right
            // after.
            _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(countAllocation);
            bool ok = t.scene()->loadLWS(t.archive.get(), "c.lws", nullptr, 0.0f, 0.7f);
            _CrtSetAllocHook(previous);
            allocations[k] = g_allocations;
            ASSERT_TRUE(ok);
            ASSERT_EQ(n, t.s->getNumObjects());
            int whole = 0;
            for (int i = 0; i < n; ++i) {
                Object* o = t.s->getObject(i);
                // Names are "n" plus the chain index, so atoi after the first character recovers
                // the index.
                int c = atoi(o->getName().c_str() + 1);
                Node* p = o->getParent();
                int want = parentIsNext ? c + 1 : c - 1;
                // An end of the chain counts as whole when it has no parent; every other object
                // counts when its parent carries the wanted index.
                whole += want < 0 || want >= n ? p == nullptr
                                               : p && atoi(p->getName().c_str() + 1) == want;
            }
            EXPECT_EQ(n, whole) << "every object has its parent";
            // A chain has no circle, so no link is refused and nothing is reported.
            EXPECT_EQ(0u, ReportCapture::count());
        }
        // Doubling the items from 1500 to 3000 may multiply allocations by at most 2.4. Linear
        // growth gives about 2, square growth about 4.
        EXPECT_LT(allocations[1], 2.4 * allocations[0])
            << allocations[0] << " allocations for 1500 items, " << allocations[1] << " for 3000";
    }
}

// A file's links against a plain search before each link in the file's order of the items (each
// item's parent, target and goal in that order): random files of null objects whose links make
// many circles, some of them large.
TEST(SceneReaderItems, LinksOfRandomFilesAgreeWithAPlainSearch) {
    SceneReader t;
    // A fixed seed, so every run writes the same 40 files.
    std::mt19937 random(7);
    static const char* const keys[3] = {"ParentItem", "TargetItem", "GoalObject"};
    for (int file = 0; file < 40 && !::testing::Test::HasFailure(); ++file) {
        SCOPED_TRACE("file " + std::to_string(file));
        // Between 2 and 41 objects, and up to 601 for files 9, 19, 29 and 39.
        const int n = 2 + (int)(random() % (file % 10 == 9 ? 600u : 40u));
        std::string text;
        std::vector<std::array<int, 3>> links((size_t)n, {{-1, -1, -1}});
        size_t refused = 0;
        // Depth-first search over the links set so far: whether `from` already reaches `to` along
        // parent, target or goal links.
        auto reaches = [&](int from, int to) {
            std::vector<int> stack(1, from);
            std::vector<bool> seen((size_t)n, false);
            seen[(size_t)from] = true;
            while (!stack.empty()) {
                const int v = stack.back();
                stack.pop_back();
                if (v == to) return true;
                for (int l : links[(size_t)v])
                    if (l >= 0 && !seen[(size_t)l]) {
                        seen[(size_t)l] = true;
                        stack.push_back(l);
                    }
            }
            return false;
        };
        char line[64];
        // Links are checked in file order and, within an item, as parent, target, then goal. A
        // link from i to `to` is refused when `to` already reaches i, since it would close a
        // circle.
        for (int i = 0; i < n; ++i) {
            snprintf(line, sizeof line, "AddNullObject o%d\n", i);
            text += line;
            for (int k = 0; k < 3; ++k) {
                // About a third of the possible links are left out.
                if (random() % 3 == 0) continue;
                const int to = (int)(random() % (unsigned)n);
                // A goal is the object's number from 1.
                if (k == 2)
                    snprintf(line, sizeof line, "%s %d\n", keys[k], to + 1);
                else
                    snprintf(line, sizeof line, "%s 1%07x\n", keys[k], (unsigned)to);
                text += line;
                // The file's order of the items is the order of setting; this item's earlier
                // links stand already.
                if (reaches(to, i))
                    ++refused;
                else
                    links[(size_t)i][(size_t)k] = to;
            }
        }
        // A new scene for each file; the reports are cleared so the count compares with this
        // file's refusals only.
        t.s = nullptr;  // a scene of its own
        ReportCapture::reports().clear();
        ASSERT_TRUE(t.load(text));
        ASSERT_EQ(n, t.s->getNumObjects());
        // Maps -1 to null, so a missing link compares with a null parent, target or goal.
        auto object = [&](int i) { return i < 0 ? nullptr : (Node*)t.s->getObject(i); };
        for (int i = 0; i < n; ++i) {
            Object* o = t.s->getObject(i);
            EXPECT_EQ(object(links[(size_t)i][0]), o->getParent()) << "object " << i;
            EXPECT_EQ(object(links[(size_t)i][1]), o->getTarget()) << "object " << i;
            EXPECT_EQ(object(links[(size_t)i][2]), o->getGoal()) << "object " << i;
        }
        // Each refused link is expected to give one report.
        EXPECT_EQ(refused, ReportCapture::count());
    }
}

// Objects by name: the first of a name, through an index that follows new objects, new names
// and objects that go. A look-up walked the objects before the match: 20,000 objects and one
// and a half million look-ups of a name none of them has compared 3 * 10^10 names, minutes of
// them.
TEST(SceneReaderItems, ObjectsAreFoundByNameThroughAnIndex) {
    // A meta scene without an engine. Objects are added directly, with no file read.
    MetaScene meta(nullptr, "meta");
    LW6Scene* s = new LW6Scene(&meta);
    meta.addScene(s);
    auto name = [](int i) {
        char text[48];
        // All names share a long prefix, which makes every comparison in a linear walk cost more.
        snprintf(text, sizeof text, "an object of the scene, number %07d", i);
        return std::string(text);
    };
    const int N = 20000;
    for (int i = 0; i < N; ++i) s->addObject(name(i).c_str());
    EXPECT_EQ(s->getObject(5), s->findObjectByName(name(5)));
    const std::string missing = name(9999999);
    int found = 0;
    // Each look-up misses all 20,000 names, so the loop only finishes quickly if the search avoids
    // walking them.
    for (int k = 0; k < 1500000; ++k) found += s->findObjectByName(missing) != nullptr;
    EXPECT_EQ(0, found);

    Object* five = s->getObject(5);
    // A second object with the same name; look-ups still give the first one.
    Object* twin = s->addObject(name(5).c_str());
    EXPECT_EQ(five, s->findObjectByName(name(5))) << "the first of two of a name";
    Object* late = s->addObject("late");
    EXPECT_EQ(late, s->findObjectByName("late"));
    // Renaming the first moves it to its new name in the index and leaves the twin as the only
    // holder of name(5).
    five->setName("renamed");
    EXPECT_EQ(five, s->findObjectByName("renamed"));
    EXPECT_EQ(twin, s->findObjectByName(name(5)));
    Object* one = s->getObject(1);
    // Removing object 0 drops its name, while object 1 and later names stay findable.
    s->removeObject(0);
    EXPECT_EQ(nullptr, s->findObjectByName(name(0)));
    EXPECT_EQ(one, s->findObjectByName(name(1)));
    EXPECT_EQ(late, s->findObjectByName("late"));
}

// Bones --------------------------------------------------------------------------------------

TEST(SceneReaderBones, BonesOfAnObjectsMesh) {
    SceneReader t;
    t.files["body.lwo"] = lwoFile({"body"});
    // Bones read while the null n is current are not counted. ParentItem 40000001 names bone 0 of
    // object 1, root, so Upper Arm hangs from it. 40050001 names a bone 5 that object 1 lacks, so
    // the last bone falls back to the object. A rest direction of 90 degrees gives a rest rotation
    // y of pi / 2.
    ASSERT_TRUE(t.load("AddNullObject n\nBoneFalloffType 2\nAddBone\nBoneName ignored\n"
                       "LoadObjectLayer 1 body.lwo\nAddBone\nBoneFalloffType 4\n"
                       "AddBone\nBoneName root\nBoneRestDirection 90 0 0\nBoneRestLength 2\n"
                       "AddBone\nBoneName Upper Arm\nBoneWeightMapName Upper Arm Map\n"
                       "ParentItem 40000001\n"
                       "AddBone\nParentItem 40050001\n"));
    PolyMesh* mesh = t.s->getObject(1)->getMesh()->asPolyMesh();
    ASSERT_EQ(mesh->getNumBones(), 3);
    EXPECT_EQ(mesh->getBoneFalloffType(), 4);
    Bone* root = mesh->getBone(0);
    EXPECT_EQ(std::string(root->getName().c_str()), "root");
    EXPECT_NEAR(root->getRestRotation().x, 0.0, 1e-7);
    EXPECT_NEAR(root->getRestRotation().y, M_PI / 2, 1e-6);
    EXPECT_FLOAT_EQ(root->getRestLength(), 2.0f);
    EXPECT_EQ(root->getParent(), t.s->getObject(1));
    Bone* child = mesh->getBone(1);
    EXPECT_EQ(std::string(child->getName().c_str()), "Upper Arm");
    EXPECT_EQ(std::string(child->weightMapName.c_str()), "Upper Arm Map");
    EXPECT_EQ(child->getParentBone(), root);
    EXPECT_EQ(child->getParent(), root);
    EXPECT_EQ(mesh->getBone(2)->getParentBone(), nullptr);
    EXPECT_EQ(mesh->getBone(2)->getParent(), t.s->getObject(1));
    EXPECT_EQ(t.s->findItem(0x40010001, 0, 0, 0), child);
}

// Envelopes ----------------------------------------------------------------------------------

TEST(SceneReaderEnvelopes, ChannelsConstantsAndCurves) {
    SceneReader t;
    // Channels 0 to 3 are position x, y and z and heading. A key line holds value, time and shape
    // first, and its seventh and eighth values become the first two shape parameters. Channel 9 is
    // read but not checked.
    ASSERT_TRUE(t.load(
        "AddNullObject a\nObjectMotion\nNumChannels 5\n"
        "Channel 0\n{ Envelope\n 1\n Key 2.5 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
        "Channel 1\n{ Envelope\n 0\n Behaviors 1 1\n}\n"
        "Channel 2\n{ Envelope\n 2\n Key 0 0 1 0 0 0 0.5 0.25 0\n Key 1 1 1 0 0 0 0.75 1 0\n"
        " Behaviors 1 2\n}\n"
        "Channel 9\n{ Envelope\n 2\n Key 7 0 0 0 0 0 0 0 0\n Key 7 1 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
        "Channel 3\n{ Envelope\n 3\n Key 1.5707963 0 3 0 0 0 0 0 0\n Key 9 1 7 0 0 0 0 0 0\n"
        " Key 2 2 3 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
        "AddLight\nLightIntensity (envelope)\n{ Envelope\n 2\n Key 0 0 1 0 0 0 0.5 0.25 0\n"
        " Key 1 1 1 0 0 0 0.75 1 0\n Behaviors 1 1\n}\nLightType 2\n"
        "AmbientColor (Envelope)\n"
        "{ Envelope\n 2\n Key 0 0 0 0 0 0 0 0 0\n Key 1 1 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
        "{ Envelope\n 2\n Key 0 0 0 0 0 0 0 0 0\n Key 1 1 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
        "{ Envelope\n 2\n Key 0 0 0 0 0 0 0 0 0\n Key 1 1 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
        "GridNumber 3\n"));
    Object* a = t.s->getObject(0);
    // One key makes a constant, not an envelope, so position x is 2.5 and not animated. Zero keys
    // leave y unanimated too.
    EXPECT_FALSE(a->positionX().isAnimated());
    EXPECT_FLOAT_EQ(a->positionX().getValue(), 2.5f);
    EXPECT_FALSE(a->positionY().isAnimated());
    Envelope* z = a->positionZ().asEnvelope();
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(z->getNumKeys(), 2);
    EXPECT_EQ(z->getKeys()[0].shape, 1);
    EXPECT_FLOAT_EQ(z->getKeys()[0].param[0], 0.5f);
    EXPECT_FLOAT_EQ(z->getKeys()[0].param[1], 0.25f);
    // Behaviors 1 2 sets the post behaviour to 2.
    EXPECT_EQ(z->getPostBehavior(), 2);
    Envelope* h = a->heading().asEnvelope();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getNumKeys(), 2);  // shape 7 dropped
    EXPECT_FLOAT_EQ(h->getKeys()[0].value, 1.5707963f);
    EXPECT_TRUE(t.reported("unsupported curvetype"));
    Envelope* li = t.s->getLight(0)->intensity().asEnvelope();
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->getNumKeys(), 2);
    EXPECT_EQ(li->getKeys()[1].shape, 1);
    EXPECT_EQ(t.s->getLight(0)->getLightType(), 2);
    // AmbientColor (Envelope) takes the three envelope blocks that follow, one per colour channel.
    // The GridNumber after them is read as a scene key.
    for (int c = 0; c < 3; ++c) {
        Envelope* e = t.s->ambientColor(c).asEnvelope();
        ASSERT_NE(e, nullptr) << c;
        EXPECT_EQ(e->getNumKeys(), 2);
    }
    EXPECT_EQ(t.s->getGridNumber(), 3);
}

TEST(SceneReaderEnvelopes, CountsRunningPastTheEndEndThere) {
    SceneReader t;
    ASSERT_TRUE(t.loadRaw(std::string(HEAD) + CAMERA +
                          "AddNullObject a\nObjectMotion\nNumChannels 2000000000\nChannel 0\n"
                          "{ Envelope\n 1000000\n Key 0 0 0 0 0 0 0 0 0\n Key 1 1 0 0 0 0 0 0 0\n"));
    EXPECT_NE(t.log.text().find("t.lws, line 12: envelope of 1000000 keys runs past the end"),
              std::string::npos) << t.log.text();
    SceneReader u;
    // A negative channel count reads no channels, and the GridNumber on the next line is still
    // read as a scene key.
    ASSERT_TRUE(u.loadRaw(std::string(HEAD) + CAMERA + "AddNullObject a\nObjectMotion\n"
                          "NumChannels -4\nGridNumber 2\n"));
    EXPECT_EQ(u.s->getGridNumber(), 2);
}

// A damaged key line or a channel count that does not match: the line is reported, what it
// holds is taken, and the later channels and items load as written.
TEST(SceneReaderEnvelopes, DamagedKeyLinesAndCountsCostOnlyThemselves) {
    // Channel 0 with a first key of the given text and a second key of value 6, time 1 and shape
    // 3. `end` is the closing line, or nothing.
    auto channel0 = [](const std::string& count, const std::string& key0, const std::string& end) {
        return "Channel 0\n{ Envelope\n " + count + "\n Key " + key0 +
               "\n Key 6 1 3 0 0 0 0 0 0\n Behaviors 1 2\n" + end;
    };
    const std::string channel1 = "Channel 1\n{ Envelope\n 1\n Key 7 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n";
    const std::string good = "5 0 3 0 0 0 0 0 0";
    struct Case {
        std::string motion;
        std::string logged;
    } cases[] = {
        {"NumChannels 2\n" + channel0("2", "5 0 3", "}\n") + channel1,
         "t.lws, line 10: a key line holds 3 values where 9 belong"},
        {"NumChannels 2\n" + channel0("2", "5 0 3 0 0 0 0 0 0 9 9", "}\n") + channel1,
         "t.lws, line 10: a key line holds 11 values where 9 belong"},
        {"NumChannels 9\n" + channel0("2", good, "}\n") + channel1,
         "t.lws, line 6: a motion of 9 channels holds 2"},
        {"NumChannels 1\n" + channel0("2", good, "}\n") + channel1,
         "t.lws, line 6: a motion of 1 channels holds 2"},
        {"NumChannels 2\n" + channel0("3", good, "}\n") + channel1,
         "t.lws, line 9: an envelope of 3 keys holds 2"},
        {"NumChannels 2\n" + channel0("2", good, "") + channel1,
         "t.lws, line 13: an envelope holds other than its keys and behaviours"},
    };
    for (const Case& c : cases) {
        SceneReader t;
        ASSERT_TRUE(t.load("AddNullObject a\nObjectMotion\n" + c.motion +
                           "AddNullObject b\nObjectMotion\nNumChannels 1\nChannel 0\n{ Envelope\n"
                           " 1\n Key 4 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\nAddLight\nLightName lamp\n"))
            << c.motion;
        EXPECT_NE(t.log.text().find(c.logged), std::string::npos) << c.motion << t.log.text();
        ASSERT_EQ(t.s->getNumObjects(), 2) << c.motion;
        Envelope* x = t.s->getObject(0)->positionX().asEnvelope();
        ASSERT_NE(x, nullptr) << c.motion;
        ASSERT_EQ(x->getNumKeys(), 2) << c.motion;
        // Even the three-value key keeps value 5 and shape 3, and the eleven-value one drops only
        // its extra values.
        EXPECT_EQ(x->getKeys()[0].value, 5.0f);
        EXPECT_EQ(x->getKeys()[0].shape, 3);
        EXPECT_EQ(x->getKeys()[1].value, 6.0f);
        EXPECT_EQ(x->getPostBehavior(), 2);
        // Channel 1's single key makes y the constant 7 in every case, including motions that
        // claim 1 channel or 9.
        EXPECT_EQ(t.s->getObject(0)->positionY().getValue(), 7.0f) << c.motion;
        EXPECT_EQ(t.objectName(1), "b");
        EXPECT_EQ(t.s->getObject(1)->positionX().getValue(), 4.0f) << c.motion;
        ASSERT_EQ(t.s->getNumLights(), 1);
        EXPECT_EQ(std::string(t.s->getLight(0)->getName().c_str()), "lamp") << c.motion;
    }
}

namespace {

// The line of the first occurrence of marker in text.
int lineOf(const std::string& text, const std::string& marker) {
    // Counts the newlines before the marker, so a marker on the text's first line gives 1.
    size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    // min keeps the iterator in range when the marker is missing and `at` is npos; the EXPECT
    // above has already recorded that failure.
    return 1 + (int)std::count(text.begin(), text.begin() + (long)std::min(at, text.size()), '\n');
}

// The HyperVoxel object block of "first" with one texture layer of the given texture body.
std::string firstWithTexture(const std::string& texture) {
    // The texture body goes inside TextureBlock 0 of an HVTextures block. The layer check later
    // expects projection 2 from it.
    return " { HVObject\n  HVFlags \"first\" 0 0 0 1 0 0 0 0\n  { HVTextures\n"
           "   { TextureBlock 0\n    { Texture\n" +
           texture + "    }\n   }\n  }\n }\n";
}

}  // namespace

// A block that is damaged (a physics block without its "}", an unknown plain key in a HyperVoxel
// block, an unknown block whose name opens with a "{" and that holds a block) costs only itself:
// it is reported with its line where the fault is one, and the items after it load as written.
TEST(SceneReaderBlocks, ADamagedBlockCostsOnlyItself) {
    // The fixed frame of every case: a light of intensity 1, then first, then the case's item
    // text, then second with its envelope and a body plugin of mass 3. Next comes third, whose
    // HyperVoxel data block is completed by the case's hv text and by the renderers of second and
    // third.
    const std::string lightAndFirst =
        "AddLight\nLightName lamp\nLightIntensity 1\nAddNullObject first\n";
    const std::string second =
        "AddNullObject second\nObjectMotion\nNumChannels 1\nChannel 0\n{ Envelope\n 1\n"
        " Key 4 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
        "Plugin CustomObjHandler 1 TrevantoODEBody\n{ MassType 0 Mass 3 }\nEndPlugin\n"
        "AddNullObject third\nPlugin VolumetricHandler 1 HyperVoxelsFilter\n{ HyperVoxelData\n";
    const std::string renderers =
        " { HVObject\n  HVFlags \"second\" 0 0 0 1 0 0 0 0\n  { HVChannels\n   Dissolve 0.25 0\n"
        "  }\n }\n { HVObject\n  HVFlags \"third\" 0 0 0 2 0 0 0 0\n }\n}\nEndPlugin\n";
    auto unclosed = [](const char* block) { return std::string(block) + " has no closing \"}\""; };
    const std::string UNKNOWN =
        "a HyperVoxel block holds the unknown entry \"HVNewKey\"; it is skipped";
    // A TrevantoODEBody block with mass 2 and no closing brace.
    const char* const BODY = "Plugin CustomObjHandler 1 TrevantoODEBody\n{ MassType 0 Mass 2\n";
    const char* const MASTER = "Plugin MasterHandler 3 TrevantoODEMaster\n";
    // The first texture layer of "first" as its rows write it.
    auto layer = [](SceneReader& t) -> TextureLayer* {
        // Every HyperVoxel case names "first" in HVFlags, so object 0 carries the HyperVoxel
        // object.
        HyperVoxel* hv = t.s->getObject(0)->hvObject;
        EXPECT_NE(hv, nullptr);
        if (!hv) return nullptr;
        EXPECT_EQ(hv->getTextureLayerCount(), 1);
        TextureLayer* l = hv->getTextureLayerCount() == 1 ? hv->getTextureLayer(0) : nullptr;
        if (l) {
            EXPECT_EQ(l->m_projection, 2);
        }
        return l;
    };
    struct Case {
        const char* name;
        std::string item;     // after "AddNullObject first"
        std::string hv;       // in the HyperVoxel data block, before the renderers of the others
        const char* at;       // the reported line's marker (null: no report)
        std::string message;  // after "line n: "
        const char* goesOn;   // the marker of the line the reading goes on at (null: none)
        std::function<void(SceneReader&)> check;
    } cases[] = {
        {"body without its }", std::string(BODY) + "EndPlugin\n", "", BODY,
         unclosed("the TrevantoODEBody block"), "EndPlugin\nAddNullObject second",
         [](SceneReader& t) { EXPECT_EQ(t.s->getObject(0)->getMass().mass, 2.0); }},
        {"body without its } and EndPlugin", BODY, "", BODY, unclosed("the TrevantoODEBody block"),
         "AddNullObject second", nullptr},
        {"joint without its }",
         "Plugin CustomObjHandler 1 TrevantoODEJoint\n{ 1\nType 2\nEndPlugin\n", "",
         "TrevantoODEJoint", unclosed("the TrevantoODEJoint block"), "EndPlugin",
         [](SceneReader& t) {
             ASSERT_EQ(t.s->getObject(0)->getType(), NODE_ODE_JOINT);
             EXPECT_EQ(static_cast<NodeObjectOdeJoint*>(t.s->getObject(0))->getJointType(), 2);
         }},
        {"geometry without its }",
         "Plugin CustomObjHandler 1 TrevantoODEGeom\n{ 1\nType 1\nScale 1 2 3\n", "",
         "TrevantoODEGeom", unclosed("the TrevantoODEGeom block"), "AddNullObject second",
         [](SceneReader& t) {
             ASSERT_EQ(t.s->getObject(0)->getType(), NODE_ODE_GEOM);
             NodeObjectOdeGeom* g = static_cast<NodeObjectOdeGeom*>(t.s->getObject(0));
             EXPECT_EQ(g->getDimensions().z, 3.0f);
         }},
        {"a skipped geometry block without its }",
         "Plugin CustomObjHandler 1 TrevantoODEJoint\n{ 1\nType 2\n}\nEndPlugin\n"
         "Plugin CustomObjHandler 1 TrevantoODEGeom\n{ 1\nType 1\nEndPlugin\n",
         "", "TrevantoODEGeom", unclosed("the TrevantoODEGeom block"),
         "EndPlugin\nAddNullObject second", nullptr},
        {"master without its }", std::string(MASTER) + "{ Space Name a Type 0 }\nEndPlugin\n", "",
         "TrevantoODEMaster", unclosed("the TrevantoODEMaster block"), "EndPlugin",
         [](SceneReader& t) { EXPECT_EQ(t.s->getSpaceCount(), 1); }},
        {"space without its }",
         std::string(MASTER) + "{ Space Name a Type 0\n{ Space Name b Type 1 }\n}\nEndPlugin\n",
         "", "Space Name a", unclosed("the Space block of the TrevantoODEMaster block"),
         "{ Space Name b",
         [](SceneReader& t) {
             ASSERT_EQ(t.s->getSpaceCount(), 2);
             EXPECT_STREQ(t.s->findSpace(0).name.c_str(), "a");
             EXPECT_EQ(t.s->findSpace(1).type, 1);
         }},
        {"HyperVoxel data", "", " HVNewKey 1 2\n", "HVNewKey", UNKNOWN, nullptr, nullptr},
        {"HyperVoxel object", "",
         " { HVObject\n  HVFlags \"first\" 0 0 0 1 0 0 0 0\n  HVNewKey 1\n  { HVChannels\n"
         "   Dissolve 0.5 0\n  }\n }\n",
         "HVNewKey", UNKNOWN, nullptr,
         [](SceneReader& t) {
             ASSERT_NE(t.s->getObject(0)->hvObject, nullptr);
             EXPECT_EQ(t.s->getObject(0)->hvObject->m_dissolve.getValue(), 0.5f);
         }},
        {"HyperVoxel textures", "",
         " { HVObject\n  HVFlags \"first\" 0 0 0 1 0 0 0 0\n  { HVTextures\n   HVNewKey 1\n"
         "   { TextureBlock 0\n    { Texture\n     Projection 2\n    }\n   }\n  }\n }\n",
         "HVNewKey", UNKNOWN, nullptr, [&](SceneReader& t) { layer(t); }},
        {"HyperVoxel texture block", "",
         " { HVObject\n  HVFlags \"first\" 0 0 0 1 0 0 0 0\n  { HVTextures\n   { TextureBlock 0\n"
         "    HVNewKey 1\n    { Texture\n     Projection 2\n    }\n   }\n  }\n }\n",
         "HVNewKey", UNKNOWN, nullptr, [&](SceneReader& t) { layer(t); }},
        {"HyperVoxel texture", "", firstWithTexture("     HVNewKey 1\n     Projection 2\n"),
         "HVNewKey", UNKNOWN, nullptr, [&](SceneReader& t) { layer(t); }},
        {"HyperVoxel texture map", "",
         firstWithTexture("     { TextureMap\n      HVNewKey 1\n      Center 1 2 3 0\n      x\n"
                          "     }\n     Projection 2\n"),
         "HVNewKey", UNKNOWN, nullptr,
         [&](SceneReader& t) {
             TextureLayer* l = layer(t);
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->m_center[1].getValue(), 2.0f);
         }},
        {"HyperVoxel procedural", "",
         firstWithTexture("     { Procedural \"Turbulence\"\n      HVNewKey 1\n      Channel 3\n"
                          "     }\n     Projection 2\n"),
         "HVNewKey", UNKNOWN, nullptr,
         [&](SceneReader& t) {
             TextureLayer* l = layer(t);
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->m_channel, 3);
         }},
        {"HyperVoxel image", "",
         firstWithTexture("     { Image\n      HVNewKey 1\n      { Clip { Still \"a.tga\" } } x\n"
                          "     }\n     Projection 2\n"),
         "HVNewKey", UNKNOWN, nullptr,
         [&](SceneReader& t) {
             TextureLayer* l = layer(t);
             ASSERT_TRUE(l && l->m_texture);
             EXPECT_STREQ(l->m_texture->getName().c_str(), "a.tga");
         }},
        {"an unknown background entry holding a block",
         "BGImage { Foo { Bar } LightIntensity 7 }\n", "", nullptr, "", nullptr,
         [](SceneReader& t) { EXPECT_EQ(t.s->getBackgroundTexture(), nullptr); }},
        {"an unknown projected image entry holding a block",
         "LightProjImage { Foo { Bar } LightIntensity 7 }\n", "", nullptr, "", nullptr, nullptr},
        {"an unknown plain key in a clip", "BGImage { Clip\n Foo 1\n { Still \"b.jpg\" }\n}\n", "",
         nullptr, "", nullptr,
         [](SceneReader& t) {
             ASSERT_NE(t.s->getBackgroundTexture(), nullptr);
             EXPECT_STREQ(t.s->getBackgroundTexture()->getName().c_str(), "b.jpg");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneReader t;
        // Each case's item and hv texts go into one fixed body, so lineOf finds line numbers in
        // the same text the reader sees. The camera that load() appends comes after everything
        // counted.
        const std::string body = lightAndFirst + c.item + second + c.hv + renderers;
        ASSERT_TRUE(t.load(body));
        const std::string file = HEAD + body;
        const std::string log = t.log.text();
        // The expected log line joins the marker's line, the message and, where reading resumes,
        // the resume line.
        if (c.at) {
            std::string want =
                "t.lws, line " + std::to_string(lineOf(file, c.at)) + ": " + c.message;
            if (c.goesOn)
                want += "; the reading goes on at line " + std::to_string(lineOf(file, c.goesOn));
            EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
        } else {
            // Cases that expect no report must produce neither an unclosed-block message nor an
            // unknown-entry message.
            EXPECT_EQ(log.find("has no closing"), std::string::npos) << log;
            EXPECT_EQ(log.find("unknown entry"), std::string::npos) << log;
        }
        EXPECT_EQ(t.s->getNumObjects(), 3);
        EXPECT_EQ(t.s->getNumLights(), 1);
        // The checks below index objects 0 to 2 and light 0, so they are skipped when the counts
        // are off.
        if (t.s->getNumObjects() != 3 || t.s->getNumLights() != 1) continue;
        EXPECT_EQ(t.objectName(0), "first");
        EXPECT_EQ(t.objectName(1), "second");
        EXPECT_EQ(t.objectName(2), "third");
        Object* o = t.s->getObject(1);
        // Object second keeps its envelope value 4, its mass 3 and its dissolve 0.25, so the
        // damaged block before it consumed none of them.
        EXPECT_EQ(o->positionX().getValue(), 4.0f);
        EXPECT_EQ(o->getMass().mass, 3.0);
        EXPECT_NE(o->hvObject, nullptr);
        if (o->hvObject) {
            EXPECT_EQ(o->hvObject->m_dissolve.getValue(), 0.25f);
        }
        EXPECT_NE(t.s->getObject(2)->hvObject, nullptr);
        EXPECT_EQ(t.s->getLight(0)->intensity().getValue(), 1.0f);
        EXPECT_STREQ(t.s->getLight(0)->getName().c_str(), "lamp");
        if (c.check) c.check(t);
    }
}

TEST(SceneReaderEnvelopes, NumbersSaturateAndNonFiniteReadsAsZero) {
    SceneReader t;
    // 99999999999 exceeds int and is clamped to 0x7FFFFFFF; inf and nan both read as 0.
    ASSERT_TRUE(t.load("GridNumber 99999999999\nGridSize inf\nFramesPerSecond nan\n"));
    EXPECT_EQ(t.s->getGridNumber(), 0x7FFFFFFF);
    EXPECT_EQ(t.s->getGridSize(), 0.0f);
    EXPECT_EQ(t.s->getFramesPerSecond(), 0.0);
}

TEST(SceneReaderEnvelopes, LightKeys) {
    SceneReader t;
    // The light takes its name, a cone angle of 90 degrees (pi / 2 in radians), its bank
    // controller and its projected image. The trx_ViewAxis 2 after AddNullObject o goes to o, so
    // the light keeps 1. The camera keys at the end go to the camera.
    ASSERT_TRUE(t.load("AddLight\nLightName Key Light\nShadowFuzziness 10\nLightConeAngle 90\n"
                       "BController 2\nLightProjImage\n{ Clip\n  { Still \"slide.png\"\n  }\n}\n"
                       "trx_ViewAxis 1\nAddNullObject o\ntrx_ViewAxis 2\n"
                       "AddCamera\nCameraName Main Camera\ntrx_EnvMinDistance 3\n"
                       "trx_EnvMaxDistance 8\ntrx_ViewAxis 2\n"));
    Light* l = t.s->getLight(0);
    EXPECT_EQ(std::string(l->getName().c_str()), "Key Light");
    EXPECT_EQ(l->getShadowFuzziness(), -0.0009765625f);
    EXPECT_NEAR(l->coneAngle().getValue(), M_PI / 2, 1e-6);
    EXPECT_EQ(l->getViewAxis(), 1);
    EXPECT_EQ(l->getBankController(), 2);
    ASSERT_NE(l->getProjectedImage(), nullptr);
    // The projected image is the meta scene's texture of that name with conversion and mipmaps,
    // the same flags sky.jpg got.
    EXPECT_EQ(l->getProjectedImage(), t.meta->findTexture("slide.png", TEX_CONVERT | TEX_MIPMAPS));
    Camera* c = t.s->getCamera(0);
    EXPECT_EQ(std::string(c->getName().c_str()), "Main Camera");
    // trx_EnvMinDistance and trx_EnvMaxDistance set the camera's fog start and end.
    EXPECT_TRUE(c->hasFogStart());
    EXPECT_FLOAT_EQ(c->getFogEnd(), 8.0f);
    EXPECT_EQ(c->getViewAxis(), 2);
}

// Failed loads and limits --------------------------------------------------------------------

TEST(SceneReaderLimits, DeepNestingEndsCleanly) {
    SceneReader t;
    std::string deep;
    // 10,000 blocks that never close. The load still succeeds, and the log reports the unclosed
    // block.
    for (int i = 0; i < 10000; ++i) deep += "{ ";
    ASSERT_TRUE(t.load("BGImage { Clip { Other " + deep + "\n"));
    EXPECT_NE(t.log.text().find("a block is not closed"), std::string::npos);
}

TEST(SceneReaderLimits, EveryPrefixOfAFixtureLoadsOrFailsCleanly) {
    // The text touches a clip, an object envelope, a light colour envelope, a stray "1 1" line,
    // parent and goal ids, and a camera with a zoom key.
    std::string text = std::string(HEAD) +
                       "FirstFrame 1\nBGImage { Clip { Still \"C:x.jpg\" } Times 0 1 25 0 0 }\n"
                       "AddNullObject Quick Null\nObjectMotion\nNumChannels 1\nChannel 0\n"
                       "{ Envelope\n 2\n Key 0 0 0 0 0 0 0 0 0\n Key 1 1 0 0 0 0 0 0 0\n"
                       " Behaviors 1 1\n}\nAddLight\nLightColor (envelope)\n{ Envelope\n 1\n"
                       " Key 1 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n1 1\nParentItem 10000000\n" +
                       CAMERA + "ZoomFactor 3.2\nGoalObject 1\n";
    SceneReader t;
    // Every length from empty to whole. Nothing is asserted: each load only has to return.
    for (size_t n = 0; n <= text.size(); ++n) {
        t.files["p.lws"] = text.substr(0, n);
        // A stack scene never added to meta, destroyed at the end of each pass.
        LW6Scene scene(t.meta.get());
        scene.loadLWS(t.archive.get(), "p.lws", nullptr, 0, 0.7f);
    }
}

TEST(SceneReaderLimits, AGeneratedSceneReadsWhole) {
    SceneReader t;
    t.files["Objects\\gen_a.lwo"] = lwoFile({"a"});
    t.files["Objects\\gen_b.lwo"] = lwoFile({"b"});
    // Loaded raw with the two object files it refers to. The counts, a parent, a light target and
    // a three-key bank envelope are checked, and no report at all may come.
    ASSERT_TRUE(t.loadRaw(scenegen::scene(100, 3)));
    EXPECT_EQ(t.s->getNumObjects(), 80);
    EXPECT_EQ(t.s->getNumLights(), 15);
    EXPECT_EQ(t.s->getNumCameras(), 5);
    EXPECT_EQ(t.s->getObject(5)->getParent(), t.s->getObject(2));
    EXPECT_EQ(t.s->getLight(0)->getTarget(), t.s->getObject(15));
    Envelope* e = t.s->getCamera(4)->bank().asEnvelope();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getNumKeys(), 3);
    EXPECT_EQ(ReportCapture::count(), 0u);
}

// Scene lists --------------------------------------------------------------------------------

TEST(TextScriptTest, TokensCommentsQuotesAndLines) {
    std::map<std::string, std::string> files;
    // A semicolon starts a comment to the line's end, even across a quote. Quotes make one token
    // of their contents, semicolon included, and the empty quoted token yields nothing, so "last"
    // follows "w".
    files["l.mts"] = "one.lws ; comment \"x\ny\n; \"quoted ; two\" z\n\"a b; c\" w\n\"\" last";
    MemoryFiles archive(&files);
    TextScript script(&archive);
    ASSERT_TRUE(script.open("l.mts"));
    EXPECT_STREQ(script.nextToken(), "one.lws");
    EXPECT_EQ(script.lineNumber(), 2);
    EXPECT_STREQ(script.nextToken(), "y");
    EXPECT_STREQ(script.nextToken(), "a b; c");
    EXPECT_EQ(script.lineNumber(), 4);
    EXPECT_STREQ(script.nextToken(), "w");
    EXPECT_STREQ(script.nextToken(), "last");
    EXPECT_TRUE(script.isAtEnd());
    EXPECT_STREQ(script.nextToken(), "");
    script.release();
    files["n.txt"] = "1:02.500 0.5 31 0x1F 2:3 x";
    ASSERT_TRUE(script.open("n.txt"));
    // Times read as milliseconds: 1:02.500 is 62.5 seconds, or 62500, and 2:3 is 2 minutes 3
    // seconds, or 123000.
    EXPECT_FLOAT_EQ(script.nextTime(), 62500.0f);
    EXPECT_FLOAT_EQ(script.nextTime(), 5.0f);
    EXPECT_EQ(script.nextInt(), 31);
    // nextInt reads a 0x prefix as hex, so 0x1F is 31 like the decimal before it.
    EXPECT_EQ(script.nextInt(), 31);
    EXPECT_FLOAT_EQ(script.nextTime(), 123000.0f);
    // A token that is not a number, "x", reads as 0.
    EXPECT_EQ(script.nextFloat(), 0.0f);
    EXPECT_FALSE(script.open("missing"));
}

TEST(SceneListTest, ListsShareOutTheProgress) {
    SceneReader t;
    std::string scene = std::string(HEAD) + "AddNullObject a\n" + CAMERA;
    t.files["a.lws"] = scene;
    t.files["b.lws"] = scene;
    // The second line is a comment, and the third carries a trailing word, so two scenes load.
    t.files["l.mts"] = "a.lws\n; b.lws\nb.lws second\n";
    std::unique_ptr<LoadingScreen> screen(new sceneseams::ProgressScreen());
    std::unique_ptr<MetaScene> m(MetaScene::load(t.engine.get(), t.archive.get(), "l.mts",
                                                 screen.get()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m->getName().c_str()), "l.mts");
    ASSERT_EQ(m->getSceneCount(), 2);
    ASSERT_EQ(sceneseams::progress().size(), 2u);
    EXPECT_FLOAT_EQ(sceneseams::progress()[0], 0.0f);
    // The values match an even split of 0.7: each one-object scene reports at its start, so the
    // second one reports at 0.35.
    EXPECT_FLOAT_EQ(sceneseams::progress()[1], 0.35f);

    // One missing scene fails the whole list.
    t.files["bad.mts"] = "a.lws\nnone.lws";
    EXPECT_EQ(MetaScene::load(t.engine.get(), t.archive.get(), "bad.mts", nullptr), nullptr);
    // A missing list file gives an empty meta scene, not null.
    std::unique_ptr<MetaScene> empty(
        MetaScene::load(t.engine.get(), t.archive.get(), "missing.mts", nullptr));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getSceneCount(), 0);
    // loadDefault needs trxscene.lws. Once it exists, the meta scene is named meta1.mts, and
    // loadDefaultScene adds a second scene to it.
    EXPECT_EQ(MetaScene::loadDefault(t.engine.get(), t.archive.get(), nullptr), nullptr);
    t.files["trxscene.lws"] = scene;
    std::unique_ptr<MetaScene> d(MetaScene::loadDefault(t.engine.get(), t.archive.get(), nullptr));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->getName().c_str()), "meta1.mts");
    d->loadDefaultScene(t.archive.get(), nullptr);
    EXPECT_EQ(d->getSceneCount(), 2);
}

TEST(SceneListTest, LoadSceneReturnsFailedScenesMarked) {
    SceneReader t;
    t.files["ok.lws"] = std::string(HEAD) + CAMERA;
    // A missing file still yields a scene, marked failed and counted in the meta scene.
    LW6Scene* bad = t.meta->loadScene(t.archive.get(), "none.lws");
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->isLoadFailed());
    LW6Scene* ok = t.meta->loadScene(t.archive.get(), "ok.lws");
    EXPECT_FALSE(ok->isLoadFailed());
    EXPECT_EQ(t.meta->getSceneCount(), 2);
}

namespace {

// Live bytes, their peak and the allocation count, kept while trackHeap is the hook; tests reset
// them before measuring.
long long g_liveBytes = 0, g_peakBytes = 0, g_heapAllocations = 0;

// Allocations add their requested size. Frees subtract the block's size as _msize_dbg reports it,
// and frees of null are ignored.
int trackHeap(int type, void* block, size_t size, int, long, const unsigned char*, int) {
    if (type == _HOOK_ALLOC) {
        ++g_heapAllocations;
        g_liveBytes += (long long)size;
        if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
    } else if (type == _HOOK_FREE && block) {
        g_liveBytes -= (long long)_msize_dbg(block, _NORMAL_BLOCK);
    }
    return 1;
}

int mappings() {
    // One line of /proc/self/maps per mapping. It gives -1 where the file cannot be opened, which
    // makes before and after equal.
    FILE* f = fopen("/proc/self/maps", "r");
    if (!f) return -1;
    int lines = 0;
    for (int c; (c = fgetc(f)) != EOF;) lines += c == '\n';
    fclose(f);
    return lines;
}

}  // namespace

namespace {

// A loading screen that, at its n-th update, has the allocations fail that `refuse` picks.
int g_updates = 0, g_armAt = 0;
// Set at the g_armAt-th update and cleared by the hook at the first allocation it refuses, so
// exactly one allocation fails.
bool g_armed = false;
std::function<bool(size_t)> g_refuse;

// A CRT allocation hook that returns 0 makes that allocation fail.
int refuseArmed(int type, void*, size_t size, int, long, const unsigned char*, int) {
    if (type != _HOOK_ALLOC || !g_armed || !g_refuse(size)) return 1;
    g_armed = false;
    return 0;
}

struct ArmingScreen : sceneseams::ProgressScreen {
    void update(float) override {
        // Counts every update; arming happens only at the one whose count equals g_armAt.
        if (++g_updates == g_armAt) g_armed = true;
    }
};

}  // namespace

// Each scene of a list made a font of its own (with a face file mapped into memory) and a
// physics world, and held two tables of 2,500 pairs: 10,000 lines took gigabytes, and near
// 65,000 the mappings ran out and the std::bad_alloc ended the program. A scene costs what it
// holds now: 400 lines of one small scene map nothing more and take at most 16 KB of heap a line.
// And an allocation that fails while a list loads fails the load, reported with the list's line;
// the third scene's first object arms the failure.
TEST(SceneListTest, ScenesCostWhatTheyHoldAndAFailedAllocationFailsTheLoad) {
    SceneReader t;
    {
        t.files["a.lws"] = std::string(HEAD) + "AddNullObject a\n" + CAMERA;
        std::string list;
        // 400 lines naming the same one-object scene.
        for (int i = 0; i < 400; ++i) list += "a.lws\n";
        t.files["many.mts"] = list;
        const int before = mappings();
        g_liveBytes = g_peakBytes = 0;
        _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(trackHeap);
        std::unique_ptr<MetaScene> m(MetaScene::load(t.engine.get(), t.archive.get(), "many.mts",
                                                     nullptr));
        _CrtSetAllocHook(previous);
        const int after = mappings();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(400, m->getSceneCount());
        // Fewer than 40 new mappings for 400 scenes, under one per ten scenes.
        EXPECT_LT(after - before, 40) << before << " mappings before the list, " << after << " after";
        // Peak heap divided over the 400 lines must stay below 16 KB.
        EXPECT_LT(g_peakBytes / 400, 16 * 1024) << g_peakBytes << " bytes of heap at the most";
        // The font comes when it is asked for.
        EXPECT_NE(nullptr, m->getScene(0)->getFont());
    }
    struct Case {
        const char* what;
        std::function<bool(size_t)> refuse;
        const char* report;
    };
    const Case cases[] = {
        {"the next allocation", [](size_t) { return true; },
         "l.mts, line 3: loadLWS: \"c.lws\" does not fit in memory; the scene is not loaded"},
        {"the next scene", [](size_t size) { return size == sizeof(LW6Scene); },
         "l.mts, line 4: the list does not fit in memory; it is not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"a.lws", "b.lws", "c.lws", "d.lws"})
            t.files[name] = std::string(HEAD) + "AddNullObject a\nAddNullObject b\n" + CAMERA;
        t.files["l.mts"] = "a.lws\nb.lws\nc.lws\nd.lws\n";
        ArmingScreen screen;
        g_updates = 0;
        g_armAt = 5;  // two objects a scene, each reported: the third scene's first object
        g_armed = false;
        g_refuse = c.refuse;
        _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(refuseArmed);
        MetaScene* m = nullptr;
        // Neither failure may throw out of load. Both must make it return null and log the line of
        // the list.
        EXPECT_NO_THROW(m = MetaScene::load(t.engine.get(), t.archive.get(), "l.mts", &screen));
        _CrtSetAllocHook(previous);
        EXPECT_FALSE(g_armed) << "the failure came";
        EXPECT_EQ(nullptr, m);
        delete m;
        EXPECT_NE(std::string::npos, t.log.text().find(c.report)) << t.log.text();
    }
}

// A line naming a file an earlier line named made a scene of its own, about 6 KB of heap and 36
// allocations a line: 10,000 lines of 6 bytes held 63 MB. The file is read once now and a
// repeated line costs its place in the list; each line still gives its scene, with the progress
// a reading of it reports, and the scenes are prepared, told of device loss and deleted once.
TEST(SceneListTest, ALineNamingAnEarlierFileCostsItsPlaceInTheList) {
    SceneReader t;
    t.files["a.lws"] = std::string(HEAD) + "AddNullObject a\n" + CAMERA;
    t.files["b.lws"] = std::string(HEAD) + "AddNullObject b1\nAddNullObject b2\n" + CAMERA;
    // Builds a list of a.lws and b.lws plus `repeats` lines alternating a.lws and "b.lws second",
    // loads it with heap tracking on, and returns the meta scene for further checks.
    auto measure = [&](int repeats, long long* allocations, long long* peak) {
        std::string list = "a.lws\nb.lws\n";
        for (int i = 0; i < repeats; ++i) list += i % 2 ? "b.lws second\n" : "a.lws\n";
        t.files["l.mts"] = list;
        g_liveBytes = g_peakBytes = g_heapAllocations = 0;
        _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(trackHeap);
        std::unique_ptr<MetaScene> m(MetaScene::load(t.engine.get(), t.archive.get(), "l.mts",
                                                     nullptr));
        _CrtSetAllocHook(previous);
        *allocations = g_heapAllocations;
        *peak = g_peakBytes;
        return m;
    };
    long long allocations0, peak0, allocations, peak;
    // The two-line list is the baseline that 1000 repeated lines are measured against.
    measure(0, &allocations0, &peak0);
    std::unique_ptr<MetaScene> m = measure(1000, &allocations, &peak);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(1002, m->getSceneCount());
    // 1000 extra lines may add fewer than 100 allocations in all, and under 100 bytes of peak heap
    // per line.
    EXPECT_LT(allocations - allocations0, 100) << allocations0 << " allocations for two lines";
    EXPECT_LT((peak - peak0) / 1000, 100) << peak0 << " bytes of heap for two lines, " << peak
                                          << " for 1002";
    // Even places hold a.lws with one object, and odd places b.lws with two; each has one camera.
    for (int i = 0; i < m->getSceneCount(); ++i) {
        LW6Scene* scene = m->getScene(i);
        const bool a = i % 2 == 0;
        ASSERT_STREQ(a ? "a.lws" : "b.lws", scene->getName().c_str()) << i;
        ASSERT_EQ(a ? 1 : 2, scene->getNumObjects()) << i;
        ASSERT_EQ(1, scene->getNumCameras()) << i;
    }
    m->prepare(nullptr);
    m->onDeviceLost();
    m->onDeviceReset();
    m.reset();

    // The progress of "a.lws\nb.lws\na.lws\n" is that of three readings.
    t.files["l.mts"] = "a.lws\nb.lws\na.lws\n";
    sceneseams::progress().clear();
    std::unique_ptr<LoadingScreen> screen(new sceneseams::ProgressScreen());
    m.reset(MetaScene::load(t.engine.get(), t.archive.get(), "l.mts", screen.get()));
    ASSERT_NE(m, nullptr);
    // Each of the three readings gets 0.7 / 3 = 7 / 30. a reports at 0 and b at 7 / 30. b's second
    // object reports halfway through its share, at 7 / 30 + 7 / 60 (0.35 / 3), and the repeated a
    // at 14 / 30.
    const std::vector<float> expected = {0.0f, 7.0f / 30.0f, 7.0f / 30.0f + 0.35f / 3.0f,
                                         14.0f / 30.0f};
    ASSERT_EQ(expected.size(), sceneseams::progress().size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(expected[i], sceneseams::progress()[i]) << i;
}

// A loader of one scene whose scene cannot be made reports the failed load and lets no
// std::bad_alloc out.
TEST(SceneListTest, ASceneWithoutRoomIsAReportedFailedLoad) {
    SceneReader t;
    t.files["ok.lws"] = std::string(HEAD) + CAMERA;
    // The default scene file is the same minimal scene.
    t.files["trxscene.lws"] = t.files["ok.lws"];
    struct Case {
        const char* what;
        std::function<bool()> load;  // whether it answered as a failed load does
        const char* report;
    };
    const Case cases[] = {
        {"loadScene",
         [&] { return t.meta->loadScene(t.archive.get(), "ok.lws") == nullptr; },
         "loadLWS: \"ok.lws\" does not fit in memory; the scene is not loaded"},
        {"loadDefault",
         [&] { return MetaScene::loadDefault(t.engine.get(), t.archive.get(), nullptr) == nullptr; },
         "loadLWS: \"trxscene.lws\" does not fit in memory; the scene is not loaded"},
        {"loadDefaultScene",
         [&] {
             // loadDefaultScene returns nothing, so this case answers as failed and rests on the
             // scene count and the log.
             t.meta->loadDefaultScene(t.archive.get(), nullptr);
             return true;
         },
         "loadLWS: \"trxscene.lws\" does not fit in memory; the scene is not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only log text written after this point is searched, so an earlier case's message cannot
        // satisfy a later one.
        const size_t logged = t.log.text().size();
        g_refuse = [](size_t size) { return size == sizeof(LW6Scene); };
        // Armed at once: the first allocation the size of an LW6Scene fails.
        g_armed = true;
        _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(refuseArmed);
        bool failed = false;
        EXPECT_NO_THROW(failed = c.load());
        _CrtSetAllocHook(previous);
        EXPECT_FALSE(g_armed) << "the failure came";
        g_armed = false;
        EXPECT_TRUE(failed);
        // The scene that could not be made must not be counted in the meta scene.
        EXPECT_EQ(0, t.meta->getSceneCount());
        EXPECT_NE(std::string::npos, t.log.text().find(c.report, logged)) << t.log.text();
    }
}

// The demo's scenes ---------------------------------------------------------------------------

#ifdef TRV_DATA_DPK
// Both scene files of the packed archive read whole: their items, names, references, fog and
// light settings. Drawing them is the frame pass's.
TEST(DemoScenes, BothScenesReadFromTheArchive) {
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists(TRV_DATA_DPK)) << "build the target data_dpk";
    folder.enter("work");
    // The built archive is copied into a temporary working folder, so the test reads it there.
    std::filesystem::copy_file(TRV_DATA_DPK, folder / "work/data.dpk");
    SceneReader t;
    // The disk file is given the path list ".\" and "..\"; the archive is opened through it by
    // name.
    DiskBinfile disk(".\\;..\\");
    DpakBinfile archive(&disk);
    ASSERT_TRUE(archive.openArchive("data.dpk"));

    LW6Scene* intro = t.meta->loadScene(&archive, "D:\\ossa\\intro.lws");
    ASSERT_FALSE(intro->isLoadFailed());
    EXPECT_EQ(intro->getNumObjects(), 3);  // backdrop, title, logo
    EXPECT_EQ(intro->getNumLights(), 2);
    ASSERT_EQ(intro->getNumCameras(), 1);
    EXPECT_EQ(std::string(intro->getCamera(0)->getName().c_str()), "Intro Camera");
    EXPECT_EQ(intro->getFogType(), D3DFOG_LINEAR);
    ASSERT_NE(intro->getObject(1)->getMesh(), nullptr);
    EXPECT_TRUE(intro->getObject(1)->positionZ().isAnimated()) << "the title flies in";

    LW6Scene* main = t.meta->loadScene(&archive, "D:\\ossa\\main.lws");
    ASSERT_FALSE(main->isLoadFailed());
    ASSERT_EQ(main->getNumObjects(), 38);
    ASSERT_EQ(main->getNumLights(), 4);
    ASSERT_EQ(main->getNumCameras(), 1);
    // Parents and targets.
    EXPECT_EQ(std::string(main->getObject(9)->getName().c_str()), "Lamp Pivot");
    EXPECT_EQ(main->getObject(10)->getParent(), main->getObject(9));
    EXPECT_EQ(main->getObject(11)->getParent(), main->getObject(9));
    ASSERT_NE(main->getObject(11)->getMesh(), nullptr);  // the lamp's shade, layer 3
    EXPECT_EQ(main->getObject(6)->getParent(), main->getObject(5));  // a ball on the carousel
    EXPECT_EQ(std::string(main->getObject(36)->getName().c_str()), "Camera Target");
    EXPECT_EQ(main->getCamera(0)->getTarget(), main->getObject(36));
    EXPECT_EQ(main->getLight(0)->getTarget(), main->getObject(37));
    EXPECT_EQ(main->getLight(3)->getParent(), main->getObject(5));
    // The floor mirror, the arm of two bones, the anti-portal.
    ASSERT_NE(main->getObject(4)->getMesh(), nullptr);
    ASSERT_NE(main->getObject(13)->getMesh(), nullptr);
    PolyMesh* arm = main->getObject(13)->getMesh()->asPolyMesh();
    ASSERT_EQ(arm->getNumBones(), 2);
    EXPECT_EQ(arm->getBone(1)->getParentBone(), arm->getBone(0));
    EXPECT_EQ(std::string(arm->getBone(1)->weightMapName.c_str()), "tip");
    Matrix world;
    // Row 2 of object 13's matrix, taken at 10.0, is expected to point along y.
    const Vec3 along = main->getObject(13)->getMatrix(world, 10.0, true).getRow(2);
    EXPECT_NEAR(along.y, 1.0f, 1e-5f) << "the arm's bones point up";
    ASSERT_EQ(main->getAntiPortals().getSize(), 1);
    EXPECT_EQ(main->getObject(16), main->getAntiPortals()[0]);
    // The physics items: geometry nodes (the ground, the crates, balls, capsule and the hinged
    // pair) and the hinge's joint node.
    for (int i = 24; i <= 32; ++i) EXPECT_EQ(main->getObject(i)->getType(), NODE_ODE_GEOM) << i;
    EXPECT_EQ(main->getObject(33)->getType(), NODE_ODE_JOINT);
    EXPECT_EQ(main->getObject(34)->getType(), NODE_OBJECT);  // the fountain's null
    // The fountain's emitter, gravity, wind and collision, the glyph's emitter, and both HyperVoxel
    // renderers: no plug-in block swallows the one after it.
    ASSERT_EQ(main->getEmitters().getSize(), 2);
    EXPECT_EQ(main->getEmitters()[0]->getOwner(), main->getObject(34));
    EXPECT_EQ(main->getEmitters()[1]->getOwner(), main->getObject(35));
    EXPECT_EQ(main->getModifiers().getSize(), 3);
    ASSERT_NE(main->getObject(34)->hvObject, nullptr);
    EXPECT_FLOAT_EQ(main->getObject(34)->hvObject->m_particleSize.getValue(), 0.3f);
    EXPECT_NE(main->getObject(35)->hvObject, nullptr);
    // Only the archive's openings, and the clips' pictures each sharing the archive through a
    // reference of their own (the test sets no default archive).
    for (const CapturedReport& r : ReportCapture::reports())
        if (r.text.find("DpakBinfile: opening") == std::string::npos &&
            r.text.find("creating new binfile clone") == std::string::npos)
            ADD_FAILURE() << r.text;
    Light* spot = main->getLight(0);
    EXPECT_EQ(std::string(spot->getName().c_str()), "Shadow Spot");
    EXPECT_EQ(spot->getLightType(), Light::LIGHT_SPOT);
    EXPECT_EQ(spot->getShadowMapSize(), 1024);
    EXPECT_EQ(spot->getShadowFuzziness(), -0.0009765625f);
    EXPECT_TRUE(spot->intensity().isAnimated());
    Light* flare = main->getLight(1);
    EXPECT_TRUE(flare->getLensFlareFlag());
    EXPECT_EQ(flare->getFlareOptions(), 25);
    EXPECT_FLOAT_EQ(flare->getFlareNominalDistance(), 6.0f);
    EXPECT_FLOAT_EQ(flare->flareIntensity().getValue(), 1.0f);
    EXPECT_EQ(main->getFogType(), D3DFOG_LINEAR);
    EXPECT_FLOAT_EQ(main->getFogColor().r, 0.55f);
    std::string log = t.log.text();
    EXPECT_NE(log.find("loadLWS: loading \"D:\\ossa\\main.lws\"..."), std::string::npos);
}
#endif

}  // namespace
