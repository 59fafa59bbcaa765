#include "obr/lwo2reader.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/support/lwo2_fixtures.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_seams.h"
#include "support/report_capture.h"
#include "tools/lwo2writer/lwo2writer.h"

using lwo2::Point;
using lwo2::Writer;

namespace {

// A metascene with one scene and an archive of object files in memory.
struct Lwo2Load {
    Lwo2Load() : meta(nullptr, "metascene"), scene(new LW6Scene(&meta)), archive(&files) {
        sceneseams::reset();
        g_assertLevel = 3;
        g_collectErrors = false;
        meta.addScene(scene);
    }
    LWObject* load(const std::string& bytes, const char* name = "car.lwo") {
        files[name] = bytes;
        return scene->getLWObject(&archive, name);
    }
    // Every report so far, one per line.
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

// The chunks of a file read without assembly, to look at the layer records.
struct RawRead {
    RawRead(const std::string& file, MetaScene* meta = nullptr) : reader(nullptr, meta, "car.lwo") {
        g_assertLevel = 3;
        g_collectErrors = false;
        reader.readChunks((const uint8_t*)file.data(), file.size());
    }
    LWLayer& layer(size_t i) { return *reader.getLayers().at(i); }
    ReportCapture capture;
    Lwo2Reader reader;
};

std::vector<Point> points(int n) {
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) p.push_back({(float)i, (float)(i % 3), 0});
    return p;
}

std::vector<std::vector<uint32_t>> triangles(int n) {
    std::vector<std::vector<uint32_t>> t;
    for (int i = 0; i < n; ++i) t.push_back({0, 1, 2});
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value readers

TEST(Lwo2Values, IndicesAndStrings) {
    struct Case {
        std::string bytes;
        bool isString;
        uint32_t index;
        const char* text;
        int consumed;
        bool fails;
    };
    std::string big(2000, 'a');
    const Case cases[] = {
        {std::string("\xFF\x00\x01\x00", 4), false, 256, "", 4, false},
        {std::string("\x00\xFE", 2), false, 254, "", 2, false},
        {std::string("\xFE\xFF", 2), false, 0xFEFF, "", 2, false},
        {std::string("\xFF\x12\x34\x56", 4), false, 0x123456, "", 4, false},
        {std::string("\xFF\x00\x01", 3), false, 0, "", 0, true},
        {std::string("ab\0\0", 4), true, 0, "ab", 4, false},
        {std::string("abc\0", 4), true, 0, "abc", 4, false},
        {std::string("\0\0", 2), true, 0, "", 2, false},
        {std::string("abcd", 4), true, 0, "", 4, true},
        {big + std::string("\0\0", 2), true, 0, "", 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 8));
        Lwo2Span in((const uint8_t*)c.bytes.data(), c.bytes.size());
        if (c.isString) {
            String s;
            EXPECT_EQ(readS0(in, s), c.consumed);
            EXPECT_STREQ(s.c_str(), c.text);
        } else {
            EXPECT_EQ(readVX(in), c.index);
            if (!c.fails) {
                EXPECT_EQ(in.offset(), (size_t)c.consumed);
            }
        }
        EXPECT_EQ(in.failed(), c.fails);
    }
}

TEST(Lwo2Values, WriterEncodings) {
    Writer w;
    w.vx(254);
    w.vx(256);
    w.setLongIndices(true);
    w.vx(256);
    w.setLongIndices(false);
    w.vx(0x12345);
    w.s0("ab");
    w.s0("abc");
    EXPECT_EQ(w.body(), std::string("\x00\xFE\x01\x00\xFF\x00\x01\x00\xFF\x01\x23\x45"
                                    "ab\0\0abc\0",
                                    20));
    Writer c;
    c.chunk("DESC", "abc");
    EXPECT_EQ(c.body(), std::string("DESC\0\0\0\x03" "abc\0", 12)) << "odd data is padded";
    EXPECT_EQ(c.finish().substr(0, 12), std::string("FORM\0\0\0\x10LWO2", 12));
}

TEST(Lwo2Values, SpansStayInside) {
    const std::string bytes("\x00\x01\x02\x03\x04\x05", 6);
    Lwo2Span in((const uint8_t*)bytes.data(), bytes.size());
    readU1(in);
    Lwo2Span inner = in.sub(3);
    EXPECT_EQ(inner.offset(), 1u);
    EXPECT_EQ(readU2(inner), 0x0102u);
    EXPECT_EQ(readU2(inner), 0u) << "one byte left in the sub-span";
    EXPECT_TRUE(inner.failed());
    EXPECT_EQ(in.offset(), 4u);
    Lwo2Span past = in.sub(0x80000000u);
    EXPECT_TRUE(past.failed());
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(in.offset(), 4u) << "a failed sub-span moves nothing";
}

// ---------------------------------------------------------------------------------------------
// Chunks, layers and geometry

TEST(Lwo2Reader, WriterBuiltFiles) {
    struct Case {
        const char* name;
        std::function<std::string()> file;
        std::function<void(Lwo2Load&, LWObject*)> check;
    };
    const Case cases[] = {
        {"layers 0 and 2 give three slots",
         [] {
             Writer w;
             w.layr(0);
             w.pnts(points(3));
             w.pols(triangles(1));
             w.layr(2, "Wheel", {1, 2, 3}, 0, 0);
             w.pnts(points(4));
             return w.finish();
         },
         [](Lwo2Load&, LWObject* lwo) {
             ASSERT_EQ(lwo->getLayerCount(), 3);
             ASSERT_NE(lwo->getLayer(0), nullptr);
             EXPECT_EQ(lwo->getLayer(1), nullptr);
             PolyMesh* wheel = lwo->getLayer(2);
             ASSERT_NE(wheel, nullptr);
             EXPECT_STREQ(lwo->getLayer(0)->getName().c_str(), "car.lwo:1");
             EXPECT_STREQ(wheel->getName().c_str(), "car.lwo:3 Wheel");
             EXPECT_EQ(wheel->getLayerNumber(), 2);
             EXPECT_FLOAT_EQ(wheel->getPivot().z, 3.0f);
             EXPECT_EQ(wheel->getPointCount(), 4);
             EXPECT_EQ(lwo->getLayer(0)->getPolygonCount(), 1);
             EXPECT_EQ(lwo->getSurfaceCount(), 1) << "no TAGS: the default surface alone";
         }},
        {"a later LAYR of the same number wins",
         [] {
             Writer w;
             w.layr(0, "first");
             w.pnts(points(3));
             w.pols(triangles(2));
             w.layr(0, "second");
             w.pnts(points(5));
             return w.finish();
         },
         [](Lwo2Load&, LWObject* lwo) {
             ASSERT_EQ(lwo->getLayerCount(), 1);
             EXPECT_STREQ(lwo->getLayer(0)->getName().c_str(), "car.lwo:1 second");
             EXPECT_EQ(lwo->getLayer(0)->getPointCount(), 5);
             EXPECT_EQ(lwo->getLayer(0)->getPolygonCount(), 0);
         }},
        {"a repeated number far from the others replaces its layer alone",
         [] {
             Writer w;
             w.layr(65535, "first");
             w.layr(3);
             w.pnts(points(3));
             w.layr(65535, "second");
             w.pnts(points(4));
             return w.finish();
         },
         [](Lwo2Load&, LWObject* lwo) {
             ASSERT_EQ(lwo->getLayerCount(), 65536);
             EXPECT_STREQ(lwo->getLayer(65535)->getName().c_str(), "car.lwo:65536 second");
             EXPECT_EQ(lwo->getLayer(65535)->getPointCount(), 4);
             EXPECT_EQ(lwo->getLayer(3)->getPointCount(), 3);
         }},
        {"PTCH only counts; flag bits leave four corners",
         [] {
             Writer w;
             w.layr(0);
             w.pnts(points(4));
             w.pols({{0, 1, 2, 3}, {0, 1, 2, 3}}, "PTCH");
             w.pols({{0, 1, 2, 3}}, "FACE", {0x20});
             return w.finish();
         },
         [](Lwo2Load&, LWObject* lwo) {
             PolyMesh* m = lwo->getLayer(0);
             ASSERT_EQ(m->getPolygonCount(), 1);
             EXPECT_EQ(m->getPolygons()[0].count, 4) << "0x8004";
             EXPECT_EQ(m->getPolygons()[0].indices[3], 3);
         }},
        {"VX in two and four bytes inside a polygon",
         [] {
             Writer w;
             w.layr(0);
             w.pnts(points(300));
             w.pols({{254, 256, 0}});
             w.setLongIndices(true);
             w.pols({{254, 256, 1}, {2, 3, 4}});
             return w.finish();
         },
         [](Lwo2Load&, LWObject* lwo) {
             PolyMesh* m = lwo->getLayer(0);
             ASSERT_EQ(m->getPolygonCount(), 3) << "the second FACE adds to the first";
             EXPECT_EQ(m->getPolygons()[0].indices[0], 254);
             EXPECT_EQ(m->getPolygons()[0].indices[1], 256);
             EXPECT_EQ(m->getPolygons()[1].indices[1], 256);
             EXPECT_EQ(m->getPolygons()[2].indices[2], 4);
         }},
        {"PTAG for polygon 10 of 10 is ignored and reported once, the next entry read",
         [] {
             Writer w;
             w.tags({"A", "B"});
             w.layr(0);
             w.pnts(points(3));
             w.pols(triangles(10));
             w.ptag({{10, 1}, {3, 1}, {70000, 1}, {9, 1}});
             return w.finish();
         },
         [](Lwo2Load& s, LWObject* lwo) {
             const Polygon* p = lwo->getLayer(0)->getPolygons();
             EXPECT_EQ(p[3].surface, 1);
             EXPECT_EQ(p[9].surface, 1);
             EXPECT_EQ(p[0].surface, 0);
             EXPECT_EQ(s.reports(),
                       "car.lwo, PTAG at 0xba: polygon 10 >= 10 of its POLS chunk, 2 entries "
                       "ignored\n");
         }},
        {"a PTAG after a PTCH chunk tags the patches, not the faces",
         [] {
             Writer w;
             w.tags({"Paint", "Glass"});
             w.layr(0);
             w.pnts(points(4));
             w.pols({{0, 1, 2}, {0, 2, 3}});
             w.ptag({{0, 1}});
             w.pols({{0, 1, 2, 3}, {0, 1, 2, 3}}, "PTCH");
             w.ptag({{0, 0}, {1, 1}});
             return w.finish();
         },
         [](Lwo2Load& s, LWObject* lwo) {
             const Polygon* p = lwo->getLayer(0)->getPolygons();
             EXPECT_EQ(p[0].surface, 1);
             EXPECT_EQ(p[1].surface, 0);
             EXPECT_TRUE(lwo->getLayer(0)->getSortFlag()) << "Glass stays on polygon 0";
             EXPECT_EQ(s.reports(), "");
         }},
        {"a second FACE chunk adds its polygons, tagged by indices of its own",
         [] {
             Writer w;
             w.tags({"Paint", "Glass"});
             w.layr(0);
             w.pnts(points(4));
             w.pols({{0, 1, 2}});
             w.ptag({{0, 1}});
             w.pols({{0, 2, 3}, {1, 2, 3}});
             w.ptag({{1, 1}});
             return w.finish();
         },
         [](Lwo2Load& s, LWObject* lwo) {
             PolyMesh* m = lwo->getLayer(0);
             ASSERT_EQ(m->getPolygonCount(), 3);
             const Polygon* p = m->getPolygons();
             EXPECT_EQ(p[0].surface, 1);
             EXPECT_EQ(p[1].surface, 0);
             EXPECT_EQ(p[2].surface, 1);
             EXPECT_EQ(p[1].indices[2], 3);
             EXPECT_EQ(p[2].indices[0], 1);
             EXPECT_EQ(p[2].sourceIndex, 2);
             EXPECT_EQ(s.reports(), "");
         }},
        {"untagged layers of a file without tags are drawn with the default surface",
         [] {
             Writer w;
             w.layr(0);
             w.pnts(points(3));
             w.pols(triangles(2));
             w.layr(1);
             w.pnts(points(3));
             w.pols(triangles(1));
             return w.finish();
         },
         [](Lwo2Load& s, LWObject* lwo) {
             ASSERT_EQ(lwo->getSurfaceCount(), 1);
             Surface* d = lwo->getSurface(0);
             ASSERT_NE(d, nullptr);
             EXPECT_STREQ(d->getName().c_str(), "car.lwo@Default");
             EXPECT_TRUE(d->isInitialized());
             EXPECT_FLOAT_EQ(d->getColor(0.0).x, 200.0f / 255.0f);
             for (int l = 0; l < 2; ++l) {
                 PolyMesh* m = lwo->getLayer(l);
                 ASSERT_TRUE(m->prepare(true));
                 EXPECT_EQ(m->getPolygonCount(), 2 - l);
                 ASSERT_EQ(m->getNumSubsets(), 1);
                 EXPECT_EQ(m->getSubset(0)->getSurface(), d);
             }
             EXPECT_EQ(s.reports(),
                       "car.lwo, layer 1: polygons without PTAG take the default surface (2 "
                       "layers)\n");
         }},
        {"PNTS before LAYR is reported, the next LAYR read",
         [] {
             Writer w;
             w.pnts(points(3));
             w.layr(0);
             w.pnts(points(4));
             return w.finish();
         },
         [](Lwo2Load& s, LWObject* lwo) {
             EXPECT_NE(s.reports().find("loadLWO2: missing LAYR chunk!"), std::string::npos)
                 << s.reports();
             ASSERT_EQ(lwo->getLayerCount(), 1);
             EXPECT_EQ(lwo->getLayer(0)->getPointCount(), 4);
         }},
        {"BBOX, DESC and TEXT are skipped, odd ones by their pad too",
         [] {
             Writer w;
             w.chunk("DESC", "a description");
             w.tags({"Paint"});
             w.layr(0);
             w.chunk("BBOX", std::string(24, '\x7f'));
             w.pnts(points(3));
             w.chunk("TEXT", "odd");
             w.pols(triangles(1));
             w.ptag({{0, 0}});
             w.chunk("TEXT", std::string(1000, '\0'));
             return w.finish();
         },
         [](Lwo2Load& s, LWObject* lwo) {
             EXPECT_EQ(lwo->getLayer(0)->getPointCount(), 3);
             EXPECT_EQ(lwo->getLayer(0)->getPolygonCount(), 1);
             EXPECT_EQ(s.reports(), "");
         }},
        {"an odd chunk written without its pad is read too",
         [] {
             Writer w;
             w.tags({"Paint"});
             w.layr(0);
             w.pnts(points(3));
             std::string body = w.body() + std::string("DESC\0\0\0\x03" "abc", 11);
             Writer rest;
             rest.pols(triangles(1));
             rest.ptag({{0, 0}});
             body += rest.body();
             return "FORM" + lwo2::beU4((uint32_t)body.size() + 4) + "LWO2" + body;
         },
         [](Lwo2Load& s, LWObject* lwo) {
             EXPECT_EQ(lwo->getLayer(0)->getPolygonCount(), 1);
             EXPECT_EQ(s.reports(), "");
         }},
        {"TAGS make file@tag surfaces; one already known is shared",
         [] {
             Writer w;
             w.tags({"Paint", "Chrome"});
             w.layr(0);
             return w.finish();
         },
         [](Lwo2Load& s, LWObject* lwo) {
             ASSERT_EQ(lwo->getSurfaceCount(), 2);
             EXPECT_EQ(lwo->getSurface(0), s.meta.findSurface("car.lwo@Paint"));
             EXPECT_STREQ(lwo->getSurface(0)->getName().c_str(), "car.lwo@Paint");
             EXPECT_STREQ(lwo->getSurface(1)->getName().c_str(), "car.lwo@Chrome");
             EXPECT_FALSE(lwo->getSurface(1)->isInitialized());
             EXPECT_EQ(s.meta.findSurface("car.lwo@Chrome"), lwo->getSurface(1));
             EXPECT_EQ(s.meta.getSurfaceCount(), 3) << "Paint and Glass were there";
         }},
        {"layers with a blended surface get the sort flag",
         [] {
             Writer w;
             w.tags({"Paint", "Glass"});
             w.layr(0);
             w.pnts(points(3));
             w.pols(triangles(2));
             w.ptag({{1, 1}});
             w.layr(1);
             w.pnts(points(3));
             w.pols(triangles(2));
             return w.finish();
         },
         [](Lwo2Load&, LWObject* lwo) {
             EXPECT_TRUE(lwo->getLayer(0)->getSortFlag());
             EXPECT_FALSE(lwo->getLayer(1)->getSortFlag());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lwo2Load s;
        Surface* paint = new Surface(&s.meta, "car.lwo@Paint");
        s.meta.addSurface(paint);
        Surface* glass = new Surface(&s.meta, "car.lwo@Glass");
        glass->m_needsBlending = true;  // as a SURF with transparency sets it
        s.meta.addSurface(glass);
        LWObject* lwo = s.load(c.file());
        ASSERT_NE(lwo, nullptr) << s.reports();
        c.check(s, lwo);
    }
}

TEST(Lwo2Reader, SecondLoadComesFromTheCache) {
    Lwo2Load s;
    LWObject* first = s.load(lwo2fixtures::quad());
    ASSERT_NE(first, nullptr);
    s.files["car.lwo"] = "not read again";
    EXPECT_EQ(s.load(s.files["car.lwo"]), first);
    EXPECT_EQ(s.meta.getLWObjectCount(), 1);
    EXPECT_EQ(s.reports(), "");
}

TEST(Lwo2Reader, LayerRecords) {
    RawRead r(lwo2fixtures::everything());
    ASSERT_EQ(r.reader.getLayers().size(), 2u);
    LWLayer& a = r.layer(0);
    EXPECT_EQ(a.numFaces, 4);
    EXPECT_EQ(a.numLines, 1);
    EXPECT_EQ(a.numPointPolygons, 1);
    EXPECT_EQ(a.numPatches, 1);
    EXPECT_EQ(a.numPositions, 6);
    EXPECT_EQ(a.polygons[1].surface, 1);
    EXPECT_EQ(a.polygons[0].surface, 0) << "the patches' tags are theirs";
    LWLayer& b = r.layer(1);
    EXPECT_EQ(b.number, 2);
    EXPECT_STREQ(b.name.c_str(), "Wheel");
    EXPECT_FLOAT_EQ(b.pivot.x, 3.0f);
    EXPECT_EQ(b.polygons[0].surface, 1);
    EXPECT_EQ(r.reader.getTagCount(), 2);
    EXPECT_EQ(r.capture.count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Vertex maps

TEST(Lwo2VertexMaps, MapsOfALayer) {
    Writer w;
    w.layr(0);
    w.pnts(points(8));
    w.pols({{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {5, 6, 7}});
    w.vmap("TXUV", 2, "uv", {{0, {0.5f, 0.25f}}, {2, {1, 1}}, {99, {3, 3}}});
    w.vmap("max ", 3, "chan", {{1, {0.1f, 0.2f, 0.3f}}});
    w.vmap("RGB ", 3, "rgb", {{3, {1, 0.5f, 0}}});
    w.vmap("RGBA", 4, "rgba", {{3, {0, 0, 1, 0.25f}}});
    w.vmap("MORF", 3, "smile", {{4, {1, 2, 3}}});
    w.vmap("WGHT", 1, "arm", {{5, {0.75f}}});
    w.vmap("PICK", 0, "selection", {{1, {}}, {2, {}}});
    w.vmad("TXUV", 2, "uv", {{7, 3, {0.1f, 0.2f}}, {5, 3, {0.3f, 0.4f}}, {1, 0, {0.9f, 0.9f}}});
    w.vmad("RGBA", 4, "rgba", {{6, 3, {1, 1, 1, 0.5f}}});
    w.vmad("max ", 3, "chan", {{2, 1, {0.7f, 0.8f, 0.9f}}});
    w.vmad("TXUV", 2, "uv", {{7, 3, {0.5f, 0.6f}}, {6, 3, {0.7f, 0.8f}}});  // adds to the first
    RawRead r(w.finish());
    LWLayer& l = r.layer(0);
    EXPECT_EQ(r.capture.count(), 0u);

    UVMap* uv = l.findUVMap("uv");
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->uvs.getCount(), 2) << "the entries inside the points";
    EXPECT_FLOAT_EQ(uv->getUV(0).x, 0.5f);
    EXPECT_FLOAT_EQ(uv->getUV(0).y, 0.25f);
    EXPECT_FLOAT_EQ(uv->getUV(2).z, 0.0f);
    EXPECT_FLOAT_EQ(uv->getUV(1).x, 0.0f) << "an unlisted point reads (0, 0, 0)";

    UVMap* chan = l.findUVMap("chan");
    ColorMap* chanColor = l.findColorMap("chan");
    ASSERT_NE(chan, nullptr);
    ASSERT_NE(chanColor, nullptr);
    EXPECT_FLOAT_EQ(chan->getUV(1).z, 0.3f);
    EXPECT_FLOAT_EQ(chanColor->getColor(1).b, 0.3f);
    EXPECT_FLOAT_EQ(chanColor->getColor(1).a, 1.0f);
    EXPECT_FALSE(chanColor->isRGBA);

    ColorMap* rgb = l.findColorMap("rgb");
    ColorMap* rgba = l.findColorMap("rgba");
    ASSERT_NE(rgb, nullptr);
    ASSERT_NE(rgba, nullptr);
    EXPECT_FLOAT_EQ(rgb->getColor(3).g, 0.5f);
    EXPECT_FLOAT_EQ(rgb->getColor(3).a, 1.0f);
    EXPECT_FLOAT_EQ(rgb->getColor(0).a, 1.0f) << "an unlisted point reads (0, 0, 0, 1)";
    EXPECT_FLOAT_EQ(rgb->getColor(0).r, 0.0f);
    EXPECT_TRUE(rgba->isRGBA);
    EXPECT_FLOAT_EQ(rgba->getColor(3).a, 0.25f);

    ASSERT_EQ(l.morphMaps.size(), 1u);
    EXPECT_TRUE(l.morphMaps[0]->isRelative);
    EXPECT_FLOAT_EQ(l.morphMaps[0]->getOffset(4).z, 3.0f);
    EXPECT_FLOAT_EQ(l.morphMaps[0]->getOffset(3).x, 0.0f);

    WeightMap* arm = l.findWeightMap("arm");
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(l.skinWeightMaps.size(), 1u);
    EXPECT_EQ(l.skinWeightMaps[0], arm);
    EXPECT_EQ(arm->getRefCount(), 1) << "one reference for both lists";
    EXPECT_FLOAT_EQ(arm->getWeight(5), 0.75f);
    EXPECT_FLOAT_EQ(arm->getWeight(4), 0.0f);

    // Discontinuous values: the later VMAD of the name added to the earlier, in file order.
    const PolygonValues<Vec3>::Entry* e3;
    ASSERT_EQ(uv->perPolygon.find(3, &e3), 4);
    EXPECT_EQ(e3[0].point, 7);
    EXPECT_EQ(e3[1].point, 5);
    EXPECT_EQ(e3[2].point, 7);
    EXPECT_EQ(e3[3].point, 6);
    EXPECT_FLOAT_EQ(e3[3].value.y, 0.8f);
    const PolygonValues<Vec3>::Entry* e0;
    ASSERT_EQ(uv->perPolygon.find(0, &e0), 1);
    EXPECT_EQ(e0[0].point, 1);
    const PolygonValues<Color>::Entry* c3;
    ASSERT_EQ(rgba->perPolygon.find(3, &c3), 1);
    EXPECT_FLOAT_EQ(c3[0].value.a, 0.5f);
    const PolygonValues<Color>::Entry* twin;
    ASSERT_EQ(chanColor->perPolygon.find(1, &twin), 1);
    EXPECT_EQ(twin[0].point, 2);
    EXPECT_FLOAT_EQ(twin[0].value.b, 0.9f);
    EXPECT_FLOAT_EQ(twin[0].value.a, 1.0f);
}

TEST(Lwo2VertexMaps, ReferencesAfterTheLoad) {
    Writer w;
    w.layr(0);
    w.pnts(points(3));
    w.pols(triangles(1));
    w.vmap("TXUV", 2, "kept", {{0, {1, 1}}});
    w.vmap("TXUV", 2, "dropped", {{0, {1, 1}}});
    w.vmap("WGHT", 1, "bone", {{1, {1}}});
    w.vmap("WGHT", 1, "other", {{2, {1}}});
    std::string file = w.finish();

    MetaScene meta(nullptr, "m");
    UVMap* kept;
    LWObject* lwo;
    {
        RawRead r(file, &meta);
        kept = r.layer(0).findUVMap("kept");
        kept->addRef();  // as a texture layer takes it
        lwo = r.reader.assemble();
    }
    EXPECT_EQ(kept->getRefCount(), 1) << "the reader's reference is gone, the taker's stays";
    kept->release();
    PolyMesh* mesh = lwo->getLayer(0);
    ASSERT_EQ(mesh->getSkinWeightMaps().size(), 2u);
    EXPECT_EQ(mesh->getSkinWeightMaps()[0]->getRefCount(), 1);
    EXPECT_STREQ(mesh->getSkinWeightMaps()[1]->name.c_str(), "other");
    mesh->releaseWeightMaps();
    EXPECT_TRUE(mesh->getSkinWeightMaps().empty());
    delete lwo;
}

TEST(Lwo2VertexMaps, WeightOutsideThePointsIsChecked) {
    Writer w;
    w.layr(0);
    w.pnts(points(2));
    w.vmap("WGHT", 1, "w", {{2, {1}}, {1, {0.5f}}});
    w.vmap("MORF", 3, "m", {{7, {1, 1, 1}}});
    RawRead r(w.finish());
    EXPECT_EQ(r.capture.count(), 2u) << "one CHECK per entry";
    EXPECT_FLOAT_EQ(r.layer(0).weightMaps[0]->getWeight(1), 0.5f);
    EXPECT_EQ(r.layer(0).weightMaps[0]->weights.getCount(), 1) << "the entry inside the points";
}

// ---------------------------------------------------------------------------------------------
// The object file step and scene building

TEST(Lwo2ObjectFile, Lookups) {
    Lwo2Load s;
    s.files["car.lwo"] = lwo2fixtures::everything();
    s.files["short.lwo"] = std::string("FORM\0\0\0\x04LWO", 11);
    s.files["old.lwo"] = "FORM\0\0\0\x04LWOB";
    struct Case {
        const char* file;
        const char* layerName;
        unsigned layer;
        bool found;
        const char* report;
    };
    const Case cases[] = {
        {"car.lwo", nullptr, 0, true, ""},
        {"car.lwo", nullptr, 2, true, ""},
        {"car.lwo", nullptr, 1, false, "1 is not a valid layer number for car.lwo!\n"},
        {"car.lwo", nullptr, 0xFFFFFFFFu, false, "-1 is not a valid layer number for car.lwo!\n"},
        {"gone.lwo", nullptr, 0, false,
         "gone.lwo: object file not found!\n0 is not a valid layer number for gone.lwo!\n"},
        {"short.lwo", nullptr, 0, false,
         "short.lwo is not an LWO2 file!\n0 is not a valid layer number for short.lwo!\n"},
        {"old.lwo", nullptr, 0, false,
         "old.lwo is not an LWO2 file!\n0 is not a valid layer number for old.lwo!\n"},
        {"car.lwo", "car.lwo:3 Wheel", 2, true, ""},
        {"car.lwo", "Wheel", 0, false, "Wheel is not a valid layer name for car.lwo!\n"},
        {"gone.lwo", "x", 0, false,
         "gone.lwo: object file not found!\n"
         "gone.lwo is not a valid lwo file or file does not exist!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.layer));
        ReportCapture::reports().clear();
        Drawable* d = c.layerName ? s.scene->getObjectLayerByName(&s.archive, c.file, c.layerName)
                                  : s.scene->getObjectLayer(&s.archive, c.file, c.layer);
        EXPECT_EQ(d != nullptr, c.found);
        if (d) {
            EXPECT_EQ(d->getLayerNumber(), (int)c.layer);
        }
        EXPECT_EQ(s.reports(), c.report);
    }
    EXPECT_EQ(s.meta.getLWObjectCount(), 1) << "failures are not cached";
}

TEST(Lwo2ObjectFile, SceneBuilding) {
    Lwo2Load s;
    s.files["car.lwo"] = lwo2fixtures::everything();
    LW6Scene& sc = *s.scene;
    LWObject* lwo = sc.addObjectFromFile(&s.archive, "car.lwo");
    ASSERT_NE(lwo, nullptr);
    ASSERT_EQ(sc.obj.getSize(), 2) << "one object per present layer";
    EXPECT_EQ(sc.obj[0]->getMesh(), lwo->getLayer(0));
    EXPECT_EQ(sc.obj[1]->getMesh(), lwo->getLayer(2));
    EXPECT_FLOAT_EQ(sc.obj[1]->getPosition(0.0).x, 3.0f) << "at its pivot";
    EXPECT_FLOAT_EQ(sc.obj[1]->getPosition(0.0).z, 1.0f);
    EXPECT_TRUE(lwo->getLayer(2)->isPrepared());

    EXPECT_EQ(sc.addOdeGeomFromFile(&s.archive, "car.lwo", 1, 0, 0, Vec3(1, 1, 1)), lwo);
    EXPECT_EQ(sc.obj.getSize(), 4);
    EXPECT_EQ(sc.addObjectFromFile(&s.archive, "gone.lwo"), nullptr);
    EXPECT_EQ(sc.obj.getSize(), 4);

    Object* o = sc.addObjectLayer(&s.archive, "car.lwo", 2);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getMesh(), lwo->getLayer(2));
    ReportCapture::reports().clear();
    EXPECT_EQ(sc.addObjectLayer(&s.archive, "car.lwo", 1), nullptr);
    EXPECT_EQ(s.reports(), "1 is not a valid layer number for car.lwo!\n");

    Object* other = sc.addObject("other");
    int index = other->getIndex();
    sc.replaceObjectLayer(index, &s.archive, "car.lwo", 0);
    EXPECT_EQ(other->getMesh(), lwo->getLayer(0));
    EXPECT_STREQ(other->getName().c_str(), "car.lwo");
    Object* third = sc.addObject("third");
    sc.replaceObjectLayer(third->getIndex(), &s.archive, "car.lwo", 5);
    EXPECT_EQ(third->getMesh(), nullptr);
    EXPECT_STREQ(third->getName().c_str(), "third");
}
