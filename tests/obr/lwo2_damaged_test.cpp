// Damaged object files, each made from a good writer-built file with the damage helpers: the
// report each gives (file, chunk and the chunk's offset) and what is left of the object.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/support/lwo2_fixtures.h"
#include "obr/support/memory_files.h"
#include "support/report_capture.h"
#include "tools/lwo2writer/lwo2writer.h"

using lwo2::Point;
using lwo2::Writer;

namespace {

struct Loader {
    Loader() : meta(nullptr, "metascene"), scene(new LW6Scene(&meta)), archive(&files) {
        g_assertLevel = 3;
        g_collectErrors = false;
        meta.addScene(scene);
    }
    LWObject* load(const std::string& bytes, const std::string& name) {
        files[name] = bytes;
        return scene->getLWObject(&archive, name.c_str());
    }
    std::string reports() const {
        std::string all;
        for (const CapturedReport& r : ReportCapture::reports())
            all += r.text.empty() || r.text.back() != '\n' ? r.text + "\n" : r.text;
        return all;
    }
    ReportCapture capture;
    MetaScene meta;
    LW6Scene* scene;
    std::map<std::string, std::string> files;
    MemoryFiles archive;
};

std::vector<Point> points(int n) {
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) p.push_back({(float)i, (float)(i & 1), 0});
    return p;
}

// TAGS, LAYR, PNTS, POLS, PTAG, VMAP, VMAD.
std::string base() {
    Writer w;
    w.tags({"A"});
    w.layr(0);
    w.pnts(points(4));
    w.pols({{0, 1, 2}, {1, 2, 3}});
    w.ptag({{0, 0}, {1, 0}});
    w.vmap("TXUV", 2, "uv", {{0, {0, 0}}, {1, {1, 0}}, {2, {0, 1}}, {3, {1, 1}}});
    w.vmad("TXUV", 2, "uv", {{1, 1, {0.5f, 0.5f}}});
    return w.finish();
}

// The chunk's length made to run one byte past the end of the file.
std::string pastTheEnd(const char* id) {
    std::string f = base();
    long at = lwo2::findChunk(f, id);
    return lwo2::patchLength(f, id, (uint32_t)(f.size() - (size_t)at - 8 + 1));
}

std::string withLayer(const std::function<void(Writer&)>& chunks) {
    Writer w;
    w.tags({"A"});
    w.layr(0);
    w.pnts(points(4));
    chunks(w);
    return w.finish();
}

struct Damage {
    const char* name;
    std::string file;
    const char* chunk;  // the chunk the report names (first of its tag), or null
    std::string report;  // the message after "car.lwo, CHNK at 0x..: ", or a whole line
    int layers;          // slots of the object, -1 when it does not load
    int points;          // of layer 0
    int polygons;        // of layer 0
};

}  // namespace

TEST(Lwo2Damaged, Table) {
    std::string longName(2000, 'a');
    std::vector<std::string> manyTags;
    for (int i = 0; i < 40000; ++i) manyTags.push_back("t" + std::to_string(i));
    const std::string runsPast = "runs past the end of the file (";

    const Damage cases[] = {
        {"chunk length 0xFFFFFFF8", lwo2::patchLength(base(), "PNTS", 0xFFFFFFF8u), "PNTS",
         "length 4294967288 " + runsPast, 1, 0, 0},
        {"PNTS past the end", pastTheEnd("PNTS"), "PNTS", runsPast, 1, 0, 0},
        {"POLS past the end", pastTheEnd("POLS"), "POLS", runsPast, 1, 4, 0},
        {"PTAG past the end", pastTheEnd("PTAG"), "PTAG", runsPast, 1, 4, 2},
        {"TAGS past the end", pastTheEnd("TAGS"), "TAGS", runsPast, 0, 0, 0},
        {"VMAP past the end", pastTheEnd("VMAP"), "VMAP", runsPast, 1, 4, 2},
        {"VMAD past the end", pastTheEnd("VMAD"), "VMAD", runsPast, 1, 4, 2},
        {"LAYR of length 0",
         [] {
             Writer w;
             w.chunk("LAYR", "");
             w.pnts(points(3));
             return w.finish();
         }(),
         "LAYR", "LAYR of 0 bytes is shorter than its fields, no layer added", 0, 0, 0},
        {"LAYR of length 10",
         [] {
             Writer w;
             w.chunk("LAYR", std::string(10, '\0'));
             w.layr(1);
             return w.finish();
         }(),
         "LAYR", "LAYR of 10 bytes is shorter than its fields, no layer added", 2, 0, 0},
        {"S0 without terminator",
         [] {
             Writer w;
             w.chunk("TAGS", "abcd");
             w.layr(0);
             return w.finish();
         }(),
         "TAGS", "tag name without terminator in the 4 bytes left", 1, 0, 0},
        {"S0 of 2,000 bytes",
         [&] {
             Writer w;
             w.chunk("TAGS", longName + std::string(2, '\0'));
             w.layr(0);
             return w.finish();
         }(),
         "TAGS", "tag name longer than 1000 bytes", 1, 0, 0},
        {"40,000 TAGS names",
         [&] {
             Writer w;
             w.tags(manyTags);
             w.layr(0);
             return w.finish();
         }(),
         "TAGS", "the tag table is full (32768 tags), further names not added", 1, 0, 0},
        {"PTAG tag 65,535", withLayer([](Writer& w) {
             w.pols({{0, 1, 2}});
             w.ptag({{0, 65535}});
         }),
         "PTAG", "tag 65535 >= 1, polygon 0 keeps its surface", 1, 4, 1},
        {"point index 0xFFFFFF", withLayer([](Writer& w) {
             w.pols({{0, 1, 2}, {0, 0xFFFFFF, 2}, {1, 2, 3}});
         }),
         "POLS", "point index 16777215 >= 4, polygon 1 dropped", 1, 4, 3},
        {"polygon record cut inside its VX", withLayer([](Writer& w) {
             w.beginChunk("POLS");
             w.id4("FACE");
             w.u2(3);
             w.vx(0);
             w.vx(1);
             w.vx(2);
             w.u2(3);
             w.vx(0);
             w.u1(0);
             w.endChunk();
         }),
         "POLS", "polygon record 1 runs past the chunk's end, the 1 polygons before it kept", 1,
         4, 1},
        {"PNTS of 13 bytes",
         [] {
             Writer w;
             w.layr(0);
             w.chunk("PNTS", std::string(13, '\0'));
             return w.finish();
         }(),
         "PNTS", "length 13 is no multiple of 12, the last 1 bytes ignored", 1, 1, 0},
        {"VMAD polygon 1,000 of 6", withLayer([](Writer& w) {
             w.pols({{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
             w.vmap("TXUV", 2, "uv", {{0, {0, 0}}});
             w.vmad("TXUV", 2, "uv", {{0, 1000, {1, 1}}, {7, 2, {1, 1}}, {1, 2, {1, 1}}});
         }),
         "VMAD", "2 entries skipped, the first for polygon 1000 of 6 and point 0 of 4", 1, 4, 6},
        {"VMAD without VMAP", withLayer([](Writer& w) {
             w.pols({{0, 1, 2}});
             w.vmad("RGB ", 3, "paint", {{0, 0, {1, 1, 1}}});
         }),
         "VMAD", "the layer has no colour map \"paint\", chunk skipped", 1, 4, 1},
        {"VMAD before POLS", withLayer([](Writer& w) {
             w.vmap("TXUV", 2, "uv", {{0, {0, 0}}});
             w.vmad("TXUV", 2, "uv", {{0, 0, {1, 1}}});
             w.pols({{0, 1, 2}});
         }),
         "VMAD", "1 entries skipped, the first for polygon 0 of 0 and point 0 of 4", 1, 4, 1},
        {"VMAP entry cut at the chunk's end", withLayer([](Writer& w) {
             w.beginChunk("VMAP");
             w.id4("TXUV");
             w.u2(2);
             w.s0("uv");
             w.vx(0);
             w.f4(1);
             w.endChunk();
         }),
         "VMAP", "entry cut at the chunk's end, not read", 1, 4, 0},
        {"a later PNTS with fewer points", withLayer([](Writer& w) {
             w.pols({{0, 1, 2}, {0, 1, 3}});
             w.pnts(points(3));
         }),
         nullptr, "car.lwo, layer 1: point index 3 >= 3, polygon 1 dropped\n", 1, 3, 2},
        {"garbage after the last chunk", lwo2::appendGarbage(base(), 7), nullptr,
         "7 bytes after the last chunk hold no chunk header", 1, 4, 2},
        {"a file of 11 bytes", lwo2::cutAt(base(), 11), nullptr, "car.lwo is not an LWO2 file!\n",
         -1, 0, 0},
        {"a file that is not LWO2", std::string(base()).replace(8, 4, "LWOB"),
         nullptr, "car.lwo is not an LWO2 file!\n", -1, 0, 0},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        Loader s;
        LWObject* lwo = s.load(c.file, "car.lwo");
        // The report line: its head names the file, the chunk and the chunk's offset.
        std::string head;
        if (c.chunk) {
            char text[64];
            snprintf(text, sizeof text, "car.lwo, %s at 0x%lx: ", c.chunk,
                     (unsigned long)lwo2::findChunk(c.file, c.chunk));
            head = text;
        }
        std::string all = s.reports();
        size_t line = all.find(head);
        size_t message = line == std::string::npos ? line : all.find(c.report, line);
        EXPECT_TRUE(message != std::string::npos && all.find('\n', line) >= message)
            << "expected: " << head << c.report << "\ngot: " << all;
        if (c.layers < 0) {
            EXPECT_EQ(lwo, nullptr);
            continue;
        }
        ASSERT_NE(lwo, nullptr);
        EXPECT_EQ(lwo->getLayerCount(), c.layers);
        if (c.layers > 0 && lwo->getLayer(0)) {
            PolyMesh* m = lwo->getLayer(0);
            EXPECT_EQ(m->getPointCount(), c.points);
            EXPECT_EQ(m->getPolygonCount(), c.polygons);
            for (int i = 0; i < m->getPolygonCount(); ++i)
                for (int k = 0; k < m->getPolygons()[i].count; ++k)
                    EXPECT_LT(m->getPolygons()[i].indices[k], m->getPointCount());
        }
    }
}

// Every prefix of the fixtures loads (what its whole chunks hold) or fails with a report, and no
// polygon of what loads indexes a missing point.
TEST(Lwo2Damaged, EveryPrefix) {
    const std::string files[] = {lwo2fixtures::everything(), lwo2fixtures::quad(), base()};
    Loader s;
    int n = 0;
    for (const std::string& f : files)
        for (size_t cut = 0; cut <= f.size(); ++cut) {
            ReportCapture::reports().clear();
            std::string name = "cut" + std::to_string(n++) + ".lwo";
            LWObject* lwo = s.load(lwo2::cutAt(f, cut), name);
            if (lwo)
                for (int l = 0; l < lwo->getLayerCount(); ++l) {
                    PolyMesh* m = lwo->getLayer(l);
                    if (!m) continue;
                    for (int i = 0; i < m->getPolygonCount(); ++i)
                        for (int k = 0; k < m->getPolygons()[i].count; ++k)
                            ASSERT_LT(m->getPolygons()[i].indices[k], m->getPointCount());
                }
        }
}
