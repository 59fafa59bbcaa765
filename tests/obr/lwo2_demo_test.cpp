// The demo's objects, made at build time from content/objects/, read from the packed archive.
#include <crtdbg.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/generatedtexture.h"
#include "obr/surface.h"
#include "obr/texture.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

#ifdef TRV_DATA_DPK
TEST(Lwo2Demo, ObjectsLoadFromTheArchive) {
    ReportCapture reports;
    g_assertLevel = 3;
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists(TRV_DATA_DPK)) << "build the target data_dpk";
    folder.enter("work");
    std::filesystem::copy_file(TRV_DATA_DPK, folder / "work/data.dpk");
    DiskBinfile disk(".\\;..\\");
    DpakBinfile archive(&disk);
    ASSERT_TRUE(archive.openArchive("data.dpk"));
    MetaScene meta(nullptr, "demo");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);

    struct Case {
        const char* name;
        int layers;
        int layer;      // the layer looked at
        int polygons;   // its polygons
        int weightMaps;
    };
    const Case cases[] = {
        {"floor", 1, 0, 1024, 0},
        {"walls", 1, 0, 18, 0},
        {"boxes", 1, 0, 18, 0},
        {"lamp", 3, 2, 6, 0},
        {"logo", 1, 0, 3, 0},
        {"title", 1, 0, 6 * 85, 0},
        {"backdrop", 1, 0, 1, 0},
        {"sky", 1, 0, 24 * 12, 0},
        {"ball", 1, 0, 16 * 8, 0},
        {"capsule", 1, 0, 16 * 9, 0},
        {"crate", 1, 0, 6, 0},
        {"plinth", 1, 0, 6, 0},
        {"panel", 1, 0, 6, 0},
        {"partition", 1, 0, 6, 0},
        {"mirror", 1, 0, 1 + 4 * 6, 0},
        {"arm", 1, 0, 16 * 4 + 2, 2},
        {"AntiPortal", 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = std::string("D:\\ossa\\objects\\") + c.name + ".lwo";
        LWObject* lwo = scene->getLWObject(&archive, name.c_str());
        ASSERT_NE(lwo, nullptr);
        EXPECT_EQ(lwo->getLayerCount(), c.layers);
        PolyMesh* mesh = lwo->getLayer(c.layer);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->getPolygonCount(), c.polygons);
        EXPECT_EQ((int)mesh->getSkinWeightMaps().size(), c.weightMaps);
    }
    // The surfaces with their pictures.
    auto surface = [&](const char* object, const char* name) {
        std::string full = std::string("D:\\ossa\\objects\\") + object + ".lwo@" + name;
        Surface* s = meta.findSurface(full.c_str());
        EXPECT_NE(s, nullptr) << full;
        return s;
    };
    Surface* floor = surface("floor", "Floor");
    ASSERT_NE(floor, nullptr);
    ASSERT_EQ(floor->getTextureLayerCount(), 1);
    EXPECT_STREQ(floor->getTextureLayer(0)->m_texture->getName().c_str(), "pics/wood.jpg");
    EXPECT_EQ(floor->getTextureLayer(0)->m_projection, 5);
    ASSERT_EQ(floor->getTextureLayer(0)->m_uvMaps.getSize(), 1);
    EXPECT_NE(floor->getTextureLayer(0)->m_uvMaps[0], nullptr);
    Surface* crate = surface("boxes", "Crate");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->getTextureLayerCount(), 3);
    EXPECT_TRUE(crate->m_needsBlending);
    TextureLayer* opacity = crate->findTextureLayer(1, fourCC("TRAN"));
    ASSERT_NE(opacity, nullptr);
    EXPECT_TRUE(opacity->m_texture->getFlags() & TEX_ALPHA_MAP);
    TextureLayer* bump = crate->findTextureLayer(1, fourCC("BUMP"));
    ASSERT_NE(bump, nullptr);
    EXPECT_TRUE(bump->m_texture->getFlags() & TEX_NORMAL_MAP);
    Surface* metal = surface("boxes", "Metal");
    ASSERT_NE(metal, nullptr);
    EXPECT_TRUE(metal->m_color[0].isAnimated());
    EXPECT_FLOAT_EQ(metal->getColor(1.0).x, 0.6f);
    ASSERT_EQ(metal->getTextureLayerCount(), 1);
    Texture* sequence = metal->getTextureLayer(0)->m_texture;
    ASSERT_EQ(sequence->getType(), SEQUENCE_TEXTURE);
    EXPECT_EQ(static_cast<SequenceTexture*>(sequence)->getFrameCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_NE(static_cast<SequenceTexture*>(sequence)->getFrame(i), nullptr);
    Surface* logo = surface("logo", "Logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->isDoubleSided());
    ASSERT_EQ(logo->getTextureLayerCount(), 2);
    EXPECT_EQ(logo->getTextureLayer(0)->m_texture->getFlags(), TEX_NONPOW2 | TEX_COLOR);
    EXPECT_EQ(logo->getTextureLayer(1)->m_texture->getFlags(), TEX_MIPMAPS | TEX_COLOR);
    EXPECT_EQ(logo->getTextureLayer(0)->m_addressU, D3DTADDRESS_CLAMP) << "a TEX_NONPOW2 picture";
    // The floor mirror reflects the scene; its frame is an ordinary surface.
    Surface* mirror = surface("mirror", "Mirror");
    ASSERT_NE(mirror, nullptr);
    EXPECT_FLOAT_EQ(mirror->getReflection(0.0), 0.7f);
    EXPECT_EQ(mirror->getReflectionMode(), 0);
    Surface* frame = surface("mirror", "Frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getReflection(0.0), 0.0f);
    // The mirror's plane: its first three points, (p1 - p0) x (p2 - p0) pointing up.
    PolyMesh* plate = scene->getLWObject(&archive, "D:\\ossa\\objects\\mirror.lwo")->getLayer(0);
    ASSERT_NE(plate, nullptr);
    const Vec3* p = plate->getPoints();
    const Vec3 up = (p[1] - p[0]).cross(p[2] - p[0]);
    EXPECT_GT(up.y, 0.0f);
    EXPECT_EQ(up.x, 0.0f);
    EXPECT_EQ(up.z, 0.0f);

    // The archive logs its opens as warnings; the reader reports nothing.
    for (const CapturedReport& r : ReportCapture::reports())
        if (r.type != _CRT_WARN) ADD_FAILURE() << r.text;
}
#endif
