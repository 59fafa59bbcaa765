// Messages of the engine that quote a name a file gives (of nodes, objects, surfaces, pictures,
// lights, layers), each fed names of a million characters: every message quotes the start of a
// name and its length, and the messages of one case stay within a few kB.
#include <crtdbg.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/antiportal.h"
#include "obr/bone.h"
#include "obr/engine.h"
#include "obr/generatedtexture.h"
#include "obr/imagetexture.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/subset.h"
#include "obr/support/engine_setup.h"
#include "obr/support/hand_mesh.h"
#include "obr/support/memory_files.h"
#include "obr/support/picture_files.h"
#include "obr/support/scene_seams.h"
#include "support/log_capture.h"
#include "support/long_names.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"
#include "tools/lwo2writer/lwo2writer.h"

namespace {

// An engine, a metascene with one scene and files in memory for one case.
struct Names : EngineSetUp {
    // Each case constructs a fresh Names, so the seams and global settings are reset before
    // build() runs and the scene is loaded; anything left by the previous case would otherwise
    // carry over.
    Names() {
        sceneseams::reset();
        g_assertLevel = 1;
        g_collectErrors = false;
        folder.enter("work");
        EXPECT_TRUE(build());
        // The scene is kept as a raw pointer after it is handed to meta->addScene.
        meta.reset(new MetaScene(engine.get(), "meta"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
    }
    ~Names() {
        // The metascene is destroyed explicitly, before the seams are reset, rather than by member
        // destruction after this body has run.
        meta.reset();
        sceneseams::reset();
    }
    // Reads the scene of those lines (and a camera) as "t.lws".
    void load(const std::string& body) {
        // A minimal scene text: the LWSC header and version, the caller's lines, then a camera
        // block appended after them.
        files["t.lws"] = "LWSC\n3\n\n" + body + "\nAddCamera\nCameraMotion\nNumChannels 0\n";
        EXPECT_TRUE(scene->loadLWS(&archive, "t.lws", nullptr, 0.0f, 0.7f));
    }

    ReportCapture capture;
    LogCapture log;
    TempFolder folder;
    // Declared before archive, because archive takes the address of files when it is constructed,
    // and members are built in declaration order.
    std::map<std::string, std::string> files;
    MemoryFiles archive{&files};
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
};

// An LWO2 file of one layer whose polygons carry no surface tags.
std::string untaggedObject() {
    // One layer, three points and one triangle, with no TAGS chunk and no surface, so the loader
    // finds polygons it cannot tag.
    lwo2::Writer w;
    w.layr(0);
    w.pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    w.pols({{0, 1, 2}});
    return w.finish();
}

// Two distinct long names; B is used where a message quotes two items.
const std::string A = longName('a'), B = longName('b');

// A texture of no kind of its own.
struct PlainTexture : Texture {
    // clone returns nullptr and load does nothing, so the tests can call create and createVolume
    // directly without a picture behind them.
    explicit PlainTexture(Engine* engine) : Texture(engine, 0) {}
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return IMAGE_TEXTURE; }
};

// Fails the allocation of 1,024 bytes or more that is the failAt-th since seen was set to 0.
struct FailingAllocation {
    // Returning 1 lets the allocation go ahead and returning 0 fails it. seen is only incremented
    // for allocations of 1,024 bytes or more, because of short-circuit evaluation. With failAt 2,
    // the large allocations counted as 0 and 1 pass and the third fails; later ones pass, since
    // seen has moved past failAt.
    static int hook(int type, void*, size_t size, int, long, const unsigned char*, int) {
        if (type != _HOOK_ALLOC || size < 1024 || seen++ != failAt) return 1;
        failed = true;
        return 0;
    }
    // Static, because a CRT allocation hook is a plain function pointer and has no object to keep
    // this count in.
    static long seen, failAt;
    static bool failed;
};
long FailingAllocation::seen, FailingAllocation::failAt;
bool FailingAllocation::failed;

}  // namespace

TEST(MessageNames, EveryMessageQuotesTheStartOfALongNameAndItsLength) {
    struct Case {
        const char* name;
        // Makes the message; gives the names it quotes and the text in front of each.
        std::function<std::vector<std::string>(Names&)> run;
        // Text that must appear directly in front of each quoted name; an empty string requires
        // nothing in front.
        const char* before;
    } cases[] = {
        {"a link that would close a circle",
         [](Names& t) {
             t.load("AddNullObject " + A + "\nParentItem 10000001\nAddNullObject " + B +
                    "\nParentItem 10000000\n");
             // Both names are returned, since the message may quote either node of the circle.
             return std::vector<std::string>{A, B};
         },
         "\""},
        {"a geometry's surface outside the table",
         [](Names& t) {
             t.load("AddNullObject " + A +
                    "\nPlugin CustomObjHandler 1 TrevantoODEGeom\n{ 1\nSurface 60\n}\nEndPlugin\n");
             return std::vector<std::string>{A};
         },
         "node \""},
        {"a missing picture",
         [](Names& t) {
             // The archive holds no file of that name, so load cannot find the picture.
             ImageTexture texture(t.engine.get());
             texture.setSource(&t.archive, (A + ".bmp").c_str(), true);
             texture.load();
             return std::vector<std::string>{A + ".bmp"};
         },
         "Missing texture \""},
        {"a missing alpha picture",
         [](Names& t) {
             // The base picture exists, so loading gets as far as the alpha texture, whose file is
             // missing.
             t.files["c.bmp"] = bmp24(2, 2, [](int, int) { return 0x204060u; });
             ImageTexture alpha(t.engine.get());
             alpha.setSource(&t.archive, (A + ".bmp").c_str(), true);
             ImageTexture texture(t.engine.get());
             texture.setSource(&t.archive, "c.bmp", true);
             texture.m_alphaTexture = &alpha;
             texture.load();
             return std::vector<std::string>{A + ".bmp"};
         },
         "Missing alpha texture \""},
        {"a damaged .dds picture and its cause",
         [](Names& t) {
             // The .dds next to the picture is damaged and the .jpg is empty; both names are
             // expected because the message quotes the picture and the cause.
             t.files[A + ".jpg.dds"] = "DDS not really";
             t.files[A + ".jpg"] = "";
             ImageTexture texture(t.engine.get());
             texture.setSource(&t.archive, (A + ".jpg").c_str(), true);
             texture.load();
             return std::vector<std::string>{A + ".jpg", A + ".jpg.dds"};
         },
         "\""},
        {"polygons without surface tags",
         [](Names& t) {
             t.files[A + ".lwo"] = untaggedObject();
             t.load("LoadObjectLayer 1 " + A + ".lwo\n");
             return std::vector<std::string>{A + ".lwo"};
         },
         ""},
        {"a vertex map the layer lacks",
         [](Names& t) {
             // A name read from an LWO2 file holds at most 1,000 bytes.
             const std::string map(999, 'm');
             lwo2::Writer w;
             w.layr(0);
             w.pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
             w.pols({{0, 1, 2}});
             // Only the vertex-map name is long in this case; the file name v.lwo is short.
             w.vmad("RGB ", 3, map, {{0, 0, {1, 1, 1}}});
             t.files["v.lwo"] = w.finish();
             t.load("LoadObjectLayer 1 v.lwo\n");
             return std::vector<std::string>{map};
         },
         "map \""},
        {"a surface that no tag names",
         [](Names& t) {
             lwo2::Writer w;
             // The only tag is "S", so the surface "Nope" written below is named by no tag.
             w.tags({"S"});
             w.layr(0);
             w.pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
             w.pols({{0, 1, 2}});
             w.beginSurf("Nope");
             w.endChunk();
             t.files[A + ".lwo"] = w.finish();
             t.load("LoadObjectLayer 1 " + A + ".lwo\n");
             // The surface is expected under the file name joined with "@" and its own name, as
             // well as under the file name alone.
             return std::vector<std::string>{A + ".lwo@Nope", A + ".lwo"};
         },
         ""},
        {"an anti-portal without a polygon",
         [](Names& t) {
             AntiPortal portal(t.scene, 0);
             portal.setName(A.c_str());
             // The portal was given no polygon before it is updated.
             portal.update(g_identity, 0.0);
             return std::vector<std::string>{A};
         },
         "Anti-portal "},
        {"a shadow map of size 0",
         [](Names& t) {
             // Shadow quality is raised so the light's shadow map is set up during prepare.
             t.engine->shadowQuality = 2;
             Light light(t.scene, 0);
             light.setName(A.c_str());
             light.setLightType(Light::LIGHT_SPOT);
             light.setShadowType(Light::SHADOW_MAP);
             light.setShadowMapSize(0);
             light.prepare(t.scene);
             return std::vector<std::string>{A};
         },
         "Light \""},
        {"a shadow map without a depth surface",
         [](Names& t) {
             t.engine->shadowQuality = 2;
             // The engine's depth surface and size are saved and restored after prepare, so the
             // rest of this case, and its teardown, see the originals again.
             IDirect3DSurface9* kept = t.engine->shadowDepthSurface;
             const int keptSize = t.engine->shadowDepthSize;
             t.engine->shadowDepthSurface = nullptr;
             t.engine->shadowDepthSize = INT_MAX;
             Light light(t.scene, 0);
             light.setName(A.c_str());
             light.setLightType(Light::LIGHT_SPOT);
             light.setShadowType(Light::SHADOW_MAP);
             light.setShadowMapSize(256);
             light.prepare(t.scene);
             t.engine->shadowDepthSurface = kept;
             t.engine->shadowDepthSize = keptSize;
             return std::vector<std::string>{A};
         },
         "Light \""},
        {"a texture the device cannot make",
         [](Names& t) {
             PlainTexture texture(t.engine.get());
             // Zero width, height and flags, which the device cannot make.
             texture.create(0, 0, 0, String(A.c_str()));
             return std::vector<std::string>{A};
         },
         "Texture \""},
        {"a volume texture the device cannot make",
         [](Names& t) {
             PlainTexture texture(t.engine.get());
             texture.createVolume(0, 0, 0, 0, String(A.c_str()));
             return std::vector<std::string>{A};
         },
         "Texture \""},
        {"a texture the device cannot make again after a reset",
         [](Names& t) {
             PlainTexture texture(t.engine.get());
             // The first creation at 4 by 4 has to succeed. The width is then zeroed between loss
             // and reset, so the re-creation in onDeviceReset is the step that fails.
             EXPECT_GT(texture.create(4, 4, TEX_DYNAMIC, String(A.c_str())), 0);
             texture.onDeviceLost();
             texture.m_width = 0;
             texture.onDeviceReset();
             return std::vector<std::string>{A};
         },
         "Texture \""},
        {"a render target the device cannot make",
         [](Names& t) {
             // A render target of 0 by 0 fails already in the constructor.
             RenderTargetTexture target(t.engine.get(), String(A.c_str()), 0, 0);
             return std::vector<std::string>{A};
         },
         "Render target \""},
        {"an image sequence of too many frames",
         [](Names& t) {
             SequenceTexture sequence(t.engine.get());
             sequence.setName(A.c_str());
             // The range from INT_MIN to INT_MAX holds more frames than an int can count.
             sequence.setRange(INT_MIN, INT_MAX);
             return std::vector<std::string>{A};
         },
         "Image sequence \""},
        {"a polygon on a surface the object does not have",
         [](Names& t) {
             handmesh::HandObject object(A + ".lwo", {Vec3(1, 1, 1)});
             // The polygon's second value, 5, names a surface the object does not have. The
             // layer's name is the file name followed by ":1", which is the name the message
             // quotes.
             object.layer(t.engine.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}, 5}})
                 ->prepare(true);
             return std::vector<std::string>{A + ".lwo:1"};
         },
         ""},
        {"too many bones",
         [](Names& t) {
             handmesh::HandObject object(A + ".lwo", {Vec3(1, 1, 1)});
             PolyMesh* m = object.layer(t.engine.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                        {{{0, 1, 2}, 0}});
             // The bound is <=, so MAX_WEIGHTED_BONES + 1 bones are added, one more than the
             // limit.
             for (int b = 0; b <= PolyMesh::MAX_WEIGHTED_BONES; ++b)
                 m->addBone(new Bone(nullptr, 0, b));
             m->prepare(true);
             return std::vector<std::string>{A + ".lwo:1"};
         },
         ""},
        {"too few vertices for an atlas",
         [](Names& t) {
             handmesh::HandObject object(A + ".lwo", {Vec3(1, 1, 1)});
             PolyMesh* m = object.layer(t.engine.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                        {{{0, 1, 2}, 0}});
             m->prepare(true);
             MeshVertex v[3] = {};
             // Three zeroed vertices are too few for an atlas.
             m->makeAtlasUVs(v);
             return std::vector<std::string>{A + ".lwo:1"};
         },
         ""},
        {"a polygon of more corners than a mesh holds",
         [](Names& t) {
             handmesh::HandObject object(A + ".lwo", {Vec3(1, 1, 1)});
             std::vector<int> corners((size_t)PolyMesh::MAX_CORNERS + 1);
             // The corners cycle through 0, 1, 2 and number one more than MAX_CORNERS.
             for (size_t i = 0; i < corners.size(); ++i) corners[i] = (int)(i % 3);
             object.layer(t.engine.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{corners, 0}})
                 ->prepare(true);
             return std::vector<std::string>{A + ".lwo:1"};
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the log to the messages of that one case.
        Names t;
        const std::vector<std::string> names = c.run(t);
        expectQuotedShort(t.log.text(), names, c.before);
    }
}

// A mesh build (for no device) that runs out of memory names its mesh short, wherever it runs
// out.
TEST(MessageNames, AMeshWithoutMemoryIsNamedShort) {
    std::vector<Vec3> points;
    std::vector<handmesh::Face> faces;
    // Two rows of 40 points, giving 80 points. Each quad joins column i to column i + 1; for i = 0
    // it is {0, 1, 3, 2}, and there are 39 of them.
    for (int i = 0; i < 40; ++i) {
        points.push_back(Vec3((float)i, 0, 0));
        points.push_back(Vec3((float)i, 1, 0));
    }
    for (int i = 0; i + 1 < 40; ++i) faces.push_back({{2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 2}, 0});
    bool whole = false;
    int failures = 0;
    // k picks which large allocation fails during prepare. The loop ends at the first k where
    // nothing failed, because the build needed fewer large allocations than k, or after 200 tries.
    for (long k = 0; !whole && k < 200; ++k) {
        SCOPED_TRACE(k);
        Names t;
        handmesh::HandObject object(A + ".lwo", {Vec3(1, 1, 1)});
        // The layer is built with no engine, so prepare runs for no device.
        PolyMesh* m = object.layer(nullptr, points, faces);
        FailingAllocation::seen = 0;
        FailingAllocation::failAt = k;
        FailingAllocation::failed = false;
        // The hook is installed only around prepare, so allocations made by the fixture and by the
        // log checks are not counted or failed.
        _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(FailingAllocation::hook);
        m->prepare(true);
        _CrtSetAllocHook(previous);
        whole = !FailingAllocation::failed;
        if (whole) continue;
        ++failures;
        // Each failed build must still quote the layer's name short, here with an explicit size
        // bound of 4000.
        expectQuotedShort(t.log.text(), {A + ".lwo:1"}, "", 4000);
    }
    // A build finished without a failure within 200 tries, and at least three different failure
    // points were checked before it.
    EXPECT_TRUE(whole);
    EXPECT_GE(failures, 3);
}
