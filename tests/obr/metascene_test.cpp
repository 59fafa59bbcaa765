/*
 * Tests MetaScene: look-ups by name among duplicates and renames, the texture name index, flag
 * merging, preparation progress, shared image, render-target and capture textures, and how device
 * loss, reset and destruction reach what the metascene holds. CountingTexture, LoggingMesh and
 * LoggingObject stand in for real resources; they count loads, append device notifications to one
 * shared log vector, and read their surface and texture in their destructors. Each test builds its
 * own MetaSetUp, which resets the scene seams before building the engine and again after the
 * metascene is destroyed. Progress reports from the seams' ProgressScreen are read back through
 * sceneseams::progress().
 */
#include "obr/metascene.h"

#include <crtdbg.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/generatedtexture.h"
#include "obr/imagetexture.h"
#include "obr/light.h"
#include "obr/loadingscreen.h"
#include "obr/lwobject.h"
#include "obr/object.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/support/engine_setup.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_seams.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

namespace {

// A texture that counts its loads and logs its device notifications.
struct CountingTexture : Texture {
    // log may be null, in which case the device notifications are not recorded; loads counts calls
    // to load.
    CountingTexture(Engine* e, const char* name, std::vector<std::string>* log = nullptr)
        : Texture(e, 0), log(log) {
        setName(name);
    }
    Texture* clone() override { return nullptr; }
    void load() override { ++loads; }
    int getType() override { return GRADIENT_TEXTURE; }
    void onDeviceLost() override {
        if (log) log->push_back("lost texture " + std::string(getName().c_str()));
    }
    void onDeviceReset() override {
        if (log) log->push_back("reset texture " + std::string(getName().c_str()));
    }
    int loads = 0;
    std::vector<std::string>* log;
};

// A layer mesh that logs its device notifications and, when deleted, reads the surface and the
// texture it refers to (as a mesh's subsets do).
struct LoggingMesh : PolyMesh {
    // The mesh gets no engine, and prepare succeeds without doing anything.
    LoggingMesh(LWObject* source, std::vector<std::string>* log)
        : PolyMesh(nullptr, source), log(log) {}
    // Reads the names of the surface and texture it points at. If either were freed before this
    // mesh, the read would touch freed memory; appending to seen gives the reads an effect.
    ~LoggingMesh() override {
        if (surface) seen += surface->getName().c_str();
        if (texture) seen += texture->getName().c_str();
        if (deleted) *deleted = true;
    }
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
    void onDeviceLost() override { log->push_back("lost mesh " + std::string(getName().c_str())); }
    void onDeviceReset() override {
        log->push_back("reset mesh " + std::string(getName().c_str()));
    }
    std::vector<std::string>* log;
    Surface* surface = nullptr;
    Texture* texture = nullptr;
    bool* deleted = nullptr;
    std::string seen;
};

// An object that logs its device notifications and reads its material surface and a texture
// when deleted.
struct LoggingObject : Object {
    // Takes its index from the scene's current object count, so it is meant to be added to that
    // scene right after construction.
    LoggingObject(SceneBase* s, const char* name, std::vector<std::string>* log)
        : Object(s, s->getNumObjects()), log(log) {
        setName(name);
    }
    ~LoggingObject() override {
        if (getMaterialSurface()) seen += getMaterialSurface()->getName().c_str();
        if (texture) seen += texture->getName().c_str();
        if (deleted) *deleted = true;
    }
    void onDeviceLost() override { log->push_back("lost " + std::string(getName().c_str())); }
    void onDeviceReset() override { log->push_back("reset " + std::string(getName().c_str())); }
    std::vector<std::string>* log;
    Texture* texture = nullptr;
    bool* deleted = nullptr;
    std::string seen;
};

struct MetaSetUp : EngineSetUp {
    MetaSetUp() {
        sceneseams::reset();
        g_assertLevel = 3;
        g_collectErrors = false;
        EXPECT_TRUE(build());
        // Every test gets its own metascene named "metascene", which the first look-up test
        // checks.
        meta.reset(new MetaScene(engine.get(), "metascene"));
    }
    ~MetaSetUp() {
        meta.reset();
        sceneseams::reset();
    }
    Engine* e() { return engine.get(); }
    // Creates, names and adds a scene, then returns it; duplicate names are allowed.
    LW6Scene* scene(const char* name) {
        LW6Scene* s = new LW6Scene(meta.get());
        s->setName(name);
        meta->addScene(s);
        return s;
    }
    ReportCapture capture;
    std::unique_ptr<MetaScene> meta;
};

// The seams' screen; its updates are what sceneseams::progress() returns.
LoadingScreen* newScreen() {
    return new sceneseams::ProgressScreen();
}

// Writes v little-endian into four bytes that already exist at at. >> binds tighter than &, so
// byte i is (v >> 8i) & 0xFF; for example 54 becomes the bytes 54, 0, 0, 0.
void put32(std::string& s, size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> 8 * i & 0xFF);
}

// A 24-bit BMP of one colour.
std::string bmp(int w, int h, unsigned colour) {
    // The 54-byte header is the 14-byte file header plus the 40-byte info header: pixel offset 54
    // at byte 10, info size 40 at byte 14, width and height at 18 and 22, one plane and 24 bits
    // per pixel.
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, (unsigned)w);
    put32(s, 22, (unsigned)h);
    s[26] = 1;
    s[28] = 24;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Pixels are written blue, green, red, so 0xFF0000 gives the bytes 00, 00, FF, which
            // is pure red.
            s += (char)(colour & 0xFF);
            s += (char)(colour >> 8 & 0xFF);
            s += (char)(colour >> 16 & 0xFF);
        }
        // Rows are padded to a multiple of four bytes. A row of 3w bytes needs w % 4 padding
        // bytes; for w = 3, 9 bytes get 3 more to make 12.
        s += std::string((size_t)(w % 4), '\0');
    }
    // The file size is written last, once all rows have been added; bmp(8, 4) gives 54 + 4 * 24 =
    // 150.
    put32(s, 2, (unsigned)s.size());
    return s;
}

}  // namespace

// Duplicates of each kind are all kept and counted, and the first one added is the one every
// look-up finds.
TEST(MetaScene, LookupsFindTheFirstOfEqualNames) {
    MetaSetUp s;
    MetaScene& m = *s.meta;
    EXPECT_STREQ(m.getName().c_str(), "metascene");
    Texture* t1 = new CountingTexture(s.e(), "a");
    Texture* t2 = new CountingTexture(s.e(), "a");
    m.addTexture(t1);
    m.addTexture(t2);
    Surface* s1 = new Surface(&m, "box.lwo@wood");
    Surface* s2 = new Surface(&m, "box.lwo@wood");
    m.addSurface(s1);
    m.addSurface(s2);
    LWObject* o1 = new LWObject(&m, "box.lwo");
    LWObject* o2 = new LWObject(&m, "box.lwo");
    m.addLWObject(o1);
    m.addLWObject(o2);
    LW6Scene* sc1 = s.scene("intro");
    LW6Scene* sc2 = s.scene("intro");
    EXPECT_EQ(sc2->getOwner(), &m);
    EXPECT_EQ(m.findTexture("a", 0), t1);
    EXPECT_EQ(m.findSurface("box.lwo@wood"), s1);
    EXPECT_EQ(m.findLWObject("box.lwo"), o1);
    EXPECT_EQ(m.findScene("intro"), sc1);
    EXPECT_EQ(m.findTexture("A", 0), nullptr) << "exact, case-sensitive";
    EXPECT_EQ(m.findSurface("box.lwo@Wood"), nullptr);
    EXPECT_EQ(m.findLWObject("box"), nullptr);
    EXPECT_EQ(m.findScene("main"), nullptr);
    EXPECT_EQ(m.getSurfaceCount(), 2);
    EXPECT_EQ(m.getLWObjectCount(), 2);
    EXPECT_EQ(m.getSceneCount(), 2);

    // Only the first texture of the name is removed, so the second becomes the one found; removing
    // a missing name changes nothing.
    m.removeTexture("a");
    EXPECT_EQ(m.getTextureCount(), 1);
    EXPECT_EQ(m.findTexture("a", 0), t2);
    m.removeTexture("missing");
    EXPECT_EQ(m.getTextureCount(), 1);
}

// Textures are found by the names they have now, whatever they were called when added: each
// step renames one texture (or removes one) and the look-ups that follow name the one expected.
TEST(MetaScene, FindTextureFollowsRenamesAndTheOrderOfAdding) {
    MetaSetUp s;
    MetaScene& m = *s.meta;
    Texture* t[3];
    const char* names[] = {"", "b", "b"};
    for (int i = 0; i < 3; ++i) m.addTexture(t[i] = new CountingTexture(s.e(), names[i]));
    struct Step {
        int texture;          // renamed (or, with a null name, removed through its name)
        const char* name;
        const char* lookup;
        int expected;         // -1: none
    } steps[] = {
        {0, "b", "b", 0},      // the one added first wins, even when named later
        {0, "c", "b", 1},      // and is no longer found by the name it left
        {0, "c", "c", 0},
        {1, "c", "c", 0},      // renamed onto a name held by an earlier texture: that one wins
        {1, "c", "b", 2},
        {2, "d", "b", -1},
        {2, "d", "d", 2},
        {0, nullptr, "c", 1},  // removeTexture("c") takes the first of the name
        {1, nullptr, "c", -1},
    };
    // A step either renames its texture or removes whatever texture comes first under that
    // texture's current name.
    for (const Step& step : steps) {
        if (step.name)
            t[step.texture]->setName(step.name);
        else
            m.removeTexture(t[step.texture]->getName().c_str());
        EXPECT_EQ(m.findTexture(step.lookup, 0), step.expected < 0 ? nullptr : t[step.expected])
            << step.texture << " " << (step.name ? step.name : "(removed)") << " " << step.lookup;
    }
    // Two of the three textures were removed along the way.
    EXPECT_EQ(m.getTextureCount(), 1);
}

// Many names, some shared, through removals and renames in a fixed pseudo-random order: every
// look-up names the texture that a walk over all of them in the order of adding finds.
TEST(MetaScene, FindTextureAgreesWithAWalkThroughManyRemovalsAndRenames) {
    MetaSetUp s;
    MetaScene& m = *s.meta;
    const int count = 400;
    std::vector<Texture*> t;
    std::vector<bool> alive(count, true);
    // A fixed seed makes the sequence, and so any failure, the same on every run; next drops the
    // low eight bits before taking the remainder.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Names of up to 600 kinds: a name is often held by several textures at once.
    auto randomName = [&] { return "t" + std::to_string(next(600)); };
    for (int i = 0; i < count; ++i) {
        t.push_back(new CountingTexture(s.e(), randomName().c_str()));
        m.addTexture(t.back());
    }
    // The reference answer: the first texture still alive, in the order of adding, that bears the
    // name.
    auto walk = [&](const std::string& name) -> Texture* {
        for (int i = 0; i < count; ++i)
            if (alive[(size_t)i] && name == t[(size_t)i]->getName().c_str()) return t[(size_t)i];
        return nullptr;
    };
    for (int step = 0; step < 800; ++step) {
        const int i = (int)next(count);
        if (!alive[(size_t)i]) continue;
        const std::string before = t[(size_t)i]->getName().c_str();
        std::string after = before;
        // About one step in three removes a texture; the other steps rename one.
        if (next(3) == 0) {
            // The first of the name goes.
            Texture* first = walk(before);
            m.removeTexture(before.c_str());
            for (int k = 0; k < count; ++k)
                if (t[(size_t)k] == first) alive[(size_t)k] = false;
        } else {
            after = randomName();
            t[(size_t)i]->setName(after.c_str());
        }
        // Both the name the texture left and the name it took are checked after every step; ASSERT
        // stops at the first disagreement.
        ASSERT_EQ(m.findTexture(before.c_str(), 0), walk(before)) << step << " " << before;
        ASSERT_EQ(m.findTexture(after.c_str(), 0), walk(after)) << step << " " << after;
    }
    // A final sweep over all 600 possible names also covers names that no step touched.
    for (int n = 0; n < 600; ++n) {
        const std::string name = "t" + std::to_string(n);
        ASSERT_EQ(m.findTexture(name.c_str(), 0), walk(name)) << name;
    }
}

// Names whose standard hashes agree in the bits that a table of 2,048 slots takes (found by
// search) would all begin looking in one slot of an index on that hash, and the look-ups of 1,000
// of them would walk 500,500 slots; the index spreads them as it spreads any names.
TEST(TextureNames, NamesMeetingInTheStandardHashSpreadOut) {
    const size_t count = 1000;  // the index keeps them in 2,048 slots
    std::vector<std::unique_ptr<CountingTexture>> textures;
    TextureNames names;
    for (uint32_t j = 0; textures.size() < count; ++j) {
        const std::string name = "pics/c" + std::to_string(j) + ".jpg";
        // Keeps only names whose hash has its lowest 11 bits zero, so all of them fall in slot 0
        // of a 2,048-slot table indexed by that hash.
        if ((std::hash<std::string_view>()(name) & 2047) != 0) continue;
        textures.emplace_back(new CountingTexture(nullptr, name.c_str()));
        names.add(textures.back().get());
    }
    size_t probes = 0;
    for (const auto& t : textures) {
        ASSERT_EQ(names.find(t->getName().c_str()), t.get());
        probes += names.probes(t->getName().c_str());
    }
    // Fewer than 4 probes per look-up on average, against the 500.5 that a single shared starting
    // slot would average.
    EXPECT_LT(probes, 4 * count);
}

// The flags of a found texture are ORed with the given flags minus their lowest two bits.
TEST(MetaScene, FindTextureOrsTheFlagsAboveTheLowestTwo) {
    MetaSetUp s;
    CountingTexture* t = new CountingTexture(s.e(), "a");
    s.meta->addTexture(t);
    struct Case {
        const char* name;
        int flags;
        int before, after;
        bool found;
    } cases[] = {{"a", 7, 0, 4, true},      {"a", 3, 0, 0, true},
                 {"a", 0x142, 1, 0x141, true}, {"b", 7, 0, 0, false}};
    for (const Case& c : cases) {
        t->setFlags(c.before);
        EXPECT_EQ(s.meta->findTexture(c.name, c.flags) != nullptr, c.found) << c.flags;
        EXPECT_EQ(t->getFlags(), c.after) << c.name << " " << c.flags;
    }
}

TEST(MetaScene, PreparationProgress) {
    // One mesh whose prepare succeeds, shared by every object. It is static, so it stays alive
    // through every case and its teardown.
    struct BoxMesh : AxesGizmo {
        BoxMesh() : AxesGizmo(nullptr, nullptr) {}
        bool prepare(bool) override { return true; }
    };
    static BoxMesh box;
    struct Case {
        const char* name;
        int textures, scenes, objectsPerScene;
        bool screen;
        std::vector<float> progress;
    } cases[] = {
        {"four textures, two scenes", 4, 2, 2, true,
         {0.7f, 0.705f, 0.71f, 0.715f, 0.72f, 0.79f, 0.86f, 0.93f, 1.0f}},
        {"two scenes of one object", 0, 2, 1, true, {0.72f, 0.86f, 1.0f}},
        {"empty", 0, 0, 0, true, {1.0f}},
        {"no screen", 4, 2, 2, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetaSetUp s;
        std::vector<CountingTexture*> textures;
        for (int i = 0; i < c.textures; ++i) {
            textures.push_back(new CountingTexture(s.e(), "t"));
            s.meta->addTexture(textures.back());
        }
        for (int i = 0; i < c.scenes; ++i) {
            LW6Scene* sc = s.scene("s");
            for (int k = 0; k < c.objectsPerScene; ++k) sc->addObject("o")->addMesh(&box, 0.0f);
        }
        LWObject* lwo = new LWObject(s.meta.get(), "x.lwo");
        s.meta->addLWObject(lwo);
        std::unique_ptr<LoadingScreen> screen(newScreen());
        // Without a screen nothing is reported, but the textures still load and the loaded object
        // is still prepared.
        s.meta->prepare(c.screen ? screen.get() : nullptr);
        ASSERT_EQ(sceneseams::progress().size(), c.progress.size());
        for (size_t i = 0; i < c.progress.size(); ++i)
            EXPECT_FLOAT_EQ(sceneseams::progress()[i], c.progress[i]) << i;
        for (CountingTexture* t : textures) EXPECT_EQ(t->loads, 1);
        EXPECT_TRUE(lwo->isPrepared());
    }
}

TEST(MetaScene, AbortedLoadingLeavesThePreparationAtOnce) {
    MetaSetUp s;
    CountingTexture* t[3];
    for (CountingTexture*& p : t) s.meta->addTexture(p = new CountingTexture(s.e(), "t"));
    LWObject* lwo = new LWObject(s.meta.get(), "x.lwo");
    s.meta->addLWObject(lwo);
    std::unique_ptr<LoadingScreen> screen(newScreen());
    // As the expectations show, the abort throws after the first texture has loaded and before the
    // second one.
    sceneseams::abortAtUpdate(2);
    EXPECT_THROW(s.meta->prepare(screen.get()), LoadingAbortedException);
    EXPECT_EQ(t[0]->loads, 1) << "what was prepared stays prepared";
    EXPECT_EQ(t[1]->loads, 0);
    EXPECT_FALSE(lwo->isPrepared());
}

TEST(MetaScene, LoadedObjectsLoadTheirTexturesOnceAndOnlyWhenAsked) {
    MetaSetUp s;
    CountingTexture* tex = new CountingTexture(s.e(), "wood.jpg");
    s.meta->addTexture(tex);
    Surface* surface = new Surface(s.meta.get(), "box.lwo@wood");
    s.meta->addSurface(surface);
    TextureLayer* layer = new TextureLayer();
    layer->m_type = fourCC("IMAP");
    layer->m_channel = fourCC("COLR");
    layer->m_texture = tex;
    surface->addTextureLayer(layer);
    ASSERT_EQ(surface->getTextureLayerCount(), 1);
    struct Case {
        const char* name;
        std::vector<bool> prepares;
        int loads;
    } cases[] = {{"false then true", {false, true}, 0},
                 {"true", {true}, 1},
                 {"true twice", {true, true}, 1}};
    // Each case uses a fresh LWObject, but the shared texture is only reset by zeroing its
    // counter.
    for (const Case& c : cases) {
        tex->loads = 0;
        LWObject o(s.meta.get(), "box.lwo");
        o.setSurfaceCount(3);  // a tag without a surface is skipped
        o.setSurface(0, surface);
        o.setSurface(2, surface);
        EXPECT_FALSE(o.isPrepared());
        for (bool create : c.prepares) o.prepare(create);
        EXPECT_TRUE(o.isPrepared());
        // The surface sits on two of the three tags, hence twice the loads. Once the object is
        // prepared without creating, a later prepare(true) loads nothing.
        EXPECT_EQ(tex->loads, c.loads * 2) << c.name << ": once per tag";
    }
}

TEST(MetaScene, ImageTexturesAreShared) {
    MetaSetUp s;
    TempFolder folder;
    folder.enter("work");
    std::map<std::string, std::string> files;
    // Keys use backslashes, and the look-ups below must name files exactly that way.
    files["pics\\a.bmp"] = bmp(8, 4, 0xFF0000);
    files["pics\\b.bmp"] = bmp(16, 16, 0x00FF00);
    MemoryFiles fs(&files);
    Texture* a = s.meta->getImageTexture(&fs, "pics\\a.bmp");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getType(), IMAGE_TEXTURE);
    EXPECT_EQ(a->getFlags(), 0x140);
    EXPECT_TRUE(a->isLoaded());
    EXPECT_EQ(a->getWidth(), 8);
    // A second request for the same name returns the same texture and adds none.
    EXPECT_EQ(s.meta->getImageTexture(&fs, "pics\\a.bmp"), a);
    EXPECT_EQ(s.meta->getTextureCount(), 1);

    // Reading the texture again from another file keeps its name.
    s.meta->reloadImageTexture(&fs, "pics\\a.bmp", "pics\\b.bmp", 0);
    EXPECT_STREQ(a->getName().c_str(), "pics\\a.bmp");
    EXPECT_EQ(a->getWidth(), 16);
    EXPECT_EQ(ReportCapture::countOf(_CRT_ASSERT) + ReportCapture::countOf(_CRT_ERROR), 0u);

    // A missing and a non-image texture: reported, nothing changes.
    CountingTexture* g = new CountingTexture(s.e(), "ramp");
    s.meta->addTexture(g);
    ReportCapture::reports().clear();
    // A name that is not in the metascene gives one assert whose text contains "tex".
    s.meta->reloadImageTexture(&fs, "missing", "pics\\b.bmp", 0);
    ASSERT_EQ(ReportCapture::countOf(_CRT_ASSERT), 1u);
    EXPECT_NE(ReportCapture::reports().back().text.find("tex"), std::string::npos);
    // A texture of another type gives an assert mentioning IMAGE_TEXTURE and is neither loaded nor
    // renamed.
    s.meta->reloadImageTexture(&fs, "ramp", "pics\\b.bmp", 0);
    ASSERT_EQ(ReportCapture::countOf(_CRT_ASSERT), 2u);
    EXPECT_NE(ReportCapture::reports().back().text.find("IMAGE_TEXTURE"), std::string::npos);
    EXPECT_EQ(g->loads, 0);
    EXPECT_STREQ(g->getName().c_str(), "ramp");
    EXPECT_EQ(s.meta->getTextureCount(), 2);
}

TEST(MetaScene, RenderTargetAndCaptureTextures) {
    MetaSetUp s;
    Texture* rt = s.meta->getRenderTargetTexture("mirror", 64, 32);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->getType(), RENDERTARGET_TEXTURE);
    EXPECT_EQ(rt->getWidth(), 64);
    // A look-up by name alone returns the existing target whatever its size.
    EXPECT_EQ(s.meta->getRenderTargetTexture("mirror"), rt);
    EXPECT_NE(rt->getFlags() & TEX_COLOR, 0);
    Texture* screen = s.meta->getRenderTargetTexture("screen");
    // "screen" without a size takes the engine's display size.
    EXPECT_EQ(screen->getWidth(), s.e()->displayWidth);
    EXPECT_EQ(screen->getHeight(), s.e()->displayHeight);

    // Without a capture device the texture is made and shared all the same, with no picture.
    setenv("TRV_CAPTURE_DEVICES", "none", 1);
    Texture* cap = s.meta->getCaptureTexture(0, "camera");
    unsetenv("TRV_CAPTURE_DEVICES");
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->getType(), CAPTURE_TEXTURE);
    EXPECT_STREQ(cap->getName().c_str(), "camera");
    EXPECT_EQ(cap->getTexture(0), nullptr);
    EXPECT_EQ(s.meta->getCaptureTexture(0, "camera"), cap);
    // The three are mirror, screen and camera.
    EXPECT_EQ(s.meta->getTextureCount(), 3);
}

TEST(MetaScene, CreateSceneAddsAndPreparesIt) {
    MetaSetUp s;
    LW6Scene* sc = s.meta->createScene("extra");
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(s.meta->findScene("extra"), sc);
    EXPECT_EQ(sc->getOwner(), s.meta.get());
    EXPECT_FLOAT_EQ(sc->getSceneSize(), 0.0f) << "prepared: no mesh";
    // Preparing a created scene reports no progress, since no screen is involved.
    EXPECT_TRUE(sceneseams::progress().empty());
}

TEST(MetaScene, DeviceResetRestoresTheDefaultStates) {
    MetaSetUp s;
    IDirect3DDevice9* d = s.device();
    // Only four blend stages are claimed, so the reset should touch stages 0 to 3 and leave stages
    // 4 to 7 as set here.
    s.e()->caps.MaxTextureBlendStages = 4;
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d->SetRenderState(D3DRS_CLIPPING, FALSE);
    d->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    d->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
    for (DWORD i = 0; i < 8; ++i) {
        d->SetTextureStageState(i, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(i, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTextureStageState(i, D3DTSS_RESULTARG, D3DTA_TEMP);
        d->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetSamplerState(i, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    }
    s.meta->onDeviceReset();
    struct RS {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } states[] = {{D3DRS_CULLMODE, D3DCULL_CCW},
                  {D3DRS_ZENABLE, D3DZB_TRUE},
                  {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                  {D3DRS_ZWRITEENABLE, TRUE},
                  {D3DRS_CLIPPING, TRUE},
                  {D3DRS_COLORVERTEX, TRUE},
                  {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL},
                  {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
                  {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL},
                  {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
                  {D3DRS_NORMALIZENORMALS, TRUE}};
    for (const RS& r : states) {
        DWORD v = 0;
        d->GetRenderState(r.state, &v);
        EXPECT_EQ(v, r.value) << "render state " << r.state;
    }
    struct SS {
        D3DSAMPLERSTATETYPE state;
        DWORD value;
    } samplers[] = {{D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},   {D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC},
                    {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},   {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
                    {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},  {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP}};
    for (DWORD i = 0; i < 8; ++i) {
        bool reset = i < 4;
        DWORD v = 0;
        d->GetTextureStageState(i, D3DTSS_COLOROP, &v);
        EXPECT_EQ(v, reset ? (DWORD)D3DTOP_DISABLE : (DWORD)D3DTOP_MODULATE) << "stage " << i;
        d->GetTextureStageState(i, D3DTSS_ALPHAOP, &v);
        EXPECT_EQ(v, reset ? (DWORD)D3DTOP_DISABLE : (DWORD)D3DTOP_MODULATE) << "stage " << i;
        d->GetTextureStageState(i, D3DTSS_RESULTARG, &v);
        EXPECT_EQ(v, reset ? (DWORD)D3DTA_CURRENT : (DWORD)D3DTA_TEMP) << "stage " << i;
        // Samplers are only checked on the stages the reset covers.
        if (!reset) continue;
        for (const SS& r : samplers) {
            d->GetSamplerState(i, r.state, &v);
            EXPECT_EQ(v, r.value) << "sampler " << i << " state " << r.state;
        }
    }
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

TEST(MetaScene, DeviceLossAndResetReachScenesTexturesAndLoadedObjects) {
    MetaSetUp s;
    std::vector<std::string> log;
    // Every scene gets an object named after it, so the log shows the order scenes are reached in.
    for (const char* name : {"s1", "s2"}) {
        LW6Scene* sc = s.scene(name);
        std::string object = std::string(name) + " object";
        sc->SceneBase::addObject(new LoggingObject(sc, object.c_str(), &log));
    }
    s.meta->addTexture(new CountingTexture(s.e(), "t1", &log));
    s.meta->addTexture(new CountingTexture(s.e(), "t2", &log));
    LWObject* lwo = new LWObject(s.meta.get(), "x.lwo");
    s.meta->addLWObject(lwo);
    LoggingMesh* m0 = new LoggingMesh(lwo, &log);
    m0->setName("layer 0");
    LoggingMesh* m2 = new LoggingMesh(lwo, &log);
    m2->setName("layer 2");
    lwo->setLayer(0, m0);
    // Slots 1 and 3 are empty and must be skipped without a notification.
    lwo->setLayer(2, m2);  // slot 1 stays empty
    EXPECT_EQ(lwo->getLayer(1), nullptr);
    EXPECT_EQ(lwo->getLayer(3), nullptr);
    s.meta->onDeviceLost();
    s.meta->onDeviceReset();
    // Every loss comes before any reset, and each pass goes scene objects, then textures, then the
    // loaded objects' layers, each in the order of adding.
    std::vector<std::string> expected = {
        "lost s1 object",  "lost s2 object",  "lost texture t1",  "lost texture t2",
        "lost mesh layer 0", "lost mesh layer 2", "reset s1 object", "reset s2 object",
        "reset texture t1", "reset texture t2", "reset mesh layer 0", "reset mesh layer 2"};
    EXPECT_EQ(log, expected);
}

// Nodes of the scenes and meshes of the loaded objects still read the surfaces and the shared
// textures while they are deleted (the sanitizer build watches).
TEST(MetaScene, TheDestructorDeletesScenesBeforeWhatTheyReferTo) {
    MetaSetUp s;
    std::vector<std::string> log;
    Texture* tex = new CountingTexture(s.e(), "wood.jpg");
    s.meta->addTexture(tex);
    Surface* surface = new Surface(s.meta.get(), "box.lwo@wood");
    s.meta->addSurface(surface);
    LW6Scene* sc = s.scene("main");
    LoggingObject* o = new LoggingObject(sc, "box", &log);
    o->setMaterial(surface, Vec3(1, 1, 1));
    o->texture = tex;
    sc->SceneBase::addObject(o);
    sc->setBackgroundTexture(tex);
    LWObject* lwo = new LWObject(s.meta.get(), "box.lwo");
    s.meta->addLWObject(lwo);
    LoggingMesh* mesh = new LoggingMesh(lwo, &log);
    mesh->surface = surface;
    mesh->texture = tex;
    lwo->setLayer(0, mesh);
    lwo->setSurfaceCount(1);
    lwo->setSurface(0, surface);
    o->addMesh(mesh, 0.0f);
    bool objectGone = false, meshGone = false;
    o->deleted = &objectGone;
    mesh->deleted = &meshGone;

    // Clearing first leaves only the calls made during destruction to be counted.
    s.device()->clearCalls();
    s.meta.reset();
    EXPECT_TRUE(objectGone);
    EXPECT_TRUE(meshGone);
    // During destruction SetTexture is called once per texture stage the device supports.
    EXPECT_EQ(s.device()->countCalls("SetTexture"), (size_t)s.e()->caps.MaxSimultaneousTextures);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

TEST(MetaScene, NoCollisionHandler) {
    MetaSetUp s;
    for (bool on : {false, true}) {
        // Whether or not collision detection is on, there is no handler, and destroying a null
        // model is accepted.
        s.e()->collisionDetection = on;
        EXPECT_EQ(s.meta->getCollisionHandler(), nullptr) << on;
        s.meta->destroyCollisionModel(nullptr);
    }
}
