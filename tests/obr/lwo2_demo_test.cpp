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
        {"floor", 1, 0, 64, 0},
        {"boxes", 1, 0, 18, 0},
        {"lamp", 3, 2, 6, 0},
        {"logo", 1, 0, 3, 0},
        {"strip", 1, 0, 16, 2},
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
    // The archive logs its opens as warnings; the reader reports nothing.
    for (const CapturedReport& r : ReportCapture::reports())
        if (r.type != _CRT_WARN) ADD_FAILURE() << r.text;
}
#endif
