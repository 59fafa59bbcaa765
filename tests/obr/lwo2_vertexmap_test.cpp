// The object reader's vertex maps and layer numbers on writer-built files: map dimensions that
// differ from the type's value count, VMAD chunks that add up, the texture layers' map tables by
// layer number, and what the maps and tables cost on the heap against what the file lists.
#include <crtdbg.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "obr/lwo2reader.h"
#include "obr/metascene.h"
#include "obr/surface.h"
#include "support/report_capture.h"
#include "tools/lwo2writer/lwo2writer.h"

using lwo2::Point;
using lwo2::Writer;

namespace {

// The heap while one watch is alive: the most bytes live above those at its start, and every
// byte allocated. Blocks are sized through _msize_dbg when they are freed.
class HeapWatch {
public:
    HeapWatch() {
        s_live = 0;
        s_peak = 0;
        s_total = 0;
        m_previous = _CrtSetAllocHook(hook);
    }
    ~HeapWatch() { stop(); }
    void stop() {
        if (!m_on) return;
        _CrtSetAllocHook(m_previous);
        m_on = false;
    }
    long long peak() const { return s_peak; }
    long long total() const { return s_total; }

private:
    static int hook(int type, void* block, size_t size, int blockType, long, const unsigned char*,
                    int) {
        if (type == _HOOK_ALLOC) {
            long long live = s_live += (long long)size;
            s_total += (long long)size;
            long long peak = s_peak;
            while (live > peak && !s_peak.compare_exchange_weak(peak, live)) {
            }
        } else if (type == _HOOK_FREE) {
            s_live -= (long long)_msize_dbg(block, blockType);
        }
        return 1;
    }
    static std::atomic<long long> s_live, s_peak, s_total;
    _CRT_ALLOC_HOOK m_previous;
    bool m_on = true;
};
std::atomic<long long> HeapWatch::s_live, HeapWatch::s_peak, HeapWatch::s_total;

// One file's chunks read over a metascene (for the surfaces), the reader kept for its layers.
struct Read {
    explicit Read(const std::string& file) : meta(nullptr, "m"), reader(nullptr, &meta, "car.lwo") {
        g_assertLevel = 3;
        g_collectErrors = false;
        HeapWatch watch;
        reader.readChunks((const uint8_t*)file.data(), file.size());
        watch.stop();
        peak = watch.peak();
        total = watch.total();
    }
    LWLayer& layer(size_t i) { return *reader.getLayers().at(i); }
    Surface* surface() { return meta.findSurface("car.lwo@S"); }
    ReportCapture capture;
    MetaScene meta;
    Lwo2Reader reader;
    long long peak = 0, total = 0;
};

std::vector<Point> points(int n) {
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) p.push_back({(float)i, (float)(i % 5), 0});
    return p;
}

std::vector<std::vector<uint32_t>> triangles(int n) {
    std::vector<std::vector<uint32_t>> t;
    for (int i = 0; i < n; ++i) t.push_back({0, 1, 2});
    return t;
}

// A VCOL sub-chunk naming the colour map.
void vcol(Writer& w, const std::string& map) {
    w.beginSub("VCOL");
    w.f4(1);
    w.vx(0);
    w.id4("RGB ");
    w.s0(map);
    w.endSub();
}

// A "vcol" block naming the colour map through its VMAP sub-chunk.
void vcolBlock(Writer& w, const std::string& map) {
    w.beginBlok("vcol");
    w.sub("CHAN", "COLR");
    w.endBlokHeader();
    w.beginSub("VMAP");
    w.s0(map);
    w.endSub(true);
    w.endBlok();
}

const double MB = 1024.0 * 1024.0;

// The (point, value) pairs a map gives one polygon, in order.
template <class Value, class Map>
std::vector<std::pair<int, Value>> polygonValues(const Map* map, int polygon) {
    const typename PolygonValues<Value>::Entry* e;
    int n = map->perPolygon.find(polygon, &e);
    std::vector<std::pair<int, Value>> out;
    for (int k = 0; k < n; ++k) out.push_back({e[k].point, e[k].value});
    return out;
}

}  // namespace

// Every entry holds the map's dimension of values: the type takes the first of them, skips the
// rest, and reads 0 for those the dimension lacks; the next entry is read where it starts.
TEST(Lwo2VertexMaps, DimensionsOtherThanTheType) {
    struct Row {
        const char* type;
        int dimension;
        bool perPolygon;  // VMAD instead of VMAP
        std::vector<float> first, second;  // written values of points 0 and 1
        std::vector<float> want;            // what point 1 reads (u v w, r g b a, x y z or weight)
    };
    const Row rows[] = {
        {"TXUV", 3, false, {9, 9, 9}, {0.5f, 0.25f, 7}, {0.5f, 0.25f, 0}},
        {"TXUV", 1, false, {9}, {0.5f}, {0.5f, 0, 0}},
        {"TXUV", 0, false, {}, {}, {0, 0, 0}},
        {"max ", 5, false, {9, 9, 9, 9, 9}, {0.1f, 0.2f, 0.3f, 7, 7}, {0.1f, 0.2f, 0.3f}},
        {"RGB ", 4, false, {9, 9, 9, 9}, {1, 0.5f, 0.25f, 7}, {1, 0.5f, 0.25f, 1}},
        {"RGBA", 3, false, {9, 9, 9}, {1, 0.5f, 0.25f}, {1, 0.5f, 0.25f, 0}},
        {"RGBA", 6, false, {9, 9, 9, 9, 9, 9}, {1, 0.5f, 0.25f, 0.125f, 7, 7}, {1, 0.5f, 0.25f, 0.125f}},
        {"MORF", 2, false, {9, 9}, {1, 2}, {1, 2, 0}},
        {"WGHT", 3, false, {9, 9, 9}, {0.75f, 7, 7}, {0.75f}},
        {"TXUV", 4, true, {9, 9, 9, 9}, {0.5f, 0.25f, 7, 7}, {0.5f, 0.25f, 0}},
        {"RGB ", 2, true, {9, 9}, {1, 0.5f}, {1, 0.5f, 0, 1}},
        {"RGBA", 5, true, {9, 9, 9, 9, 9}, {1, 0.5f, 0.25f, 0.125f, 7}, {1, 0.5f, 0.25f, 0.125f}},
        {"max ", 1, true, {9}, {0.5f}, {0.5f, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.perPolygon ? "VMAD " : "VMAP ") << r.type
                                        << " of dimension " << r.dimension);
        Writer w;
        w.layr(0);
        w.pnts(points(3));
        w.pols(triangles(2));
        if (r.perPolygon) {
            w.vmap(r.type, 3, "m", {});
            w.vmad(r.type, r.dimension, "m", {{0, 1, r.first}, {1, 1, r.second}});
        } else {
            w.vmap(r.type, r.dimension, "m", {{0, r.first}, {1, r.second}});
        }
        w.vmap("WGHT", 1, "after", {{2, {0.5f}}});  // the chunk after stays in step
        Read read(w.finish());
        LWLayer& l = read.layer(0);
        EXPECT_EQ(read.capture.count(), 0u);
        ASSERT_EQ(l.weightMaps.size(), std::string(r.type) == "WGHT" ? 2u : 1u);
        EXPECT_FLOAT_EQ(l.weightMaps.back()->getWeight(2), 0.5f);

        std::vector<float> got;
        bool uv = std::string(r.type) == "TXUV" || std::string(r.type) == "max ";
        if (r.perPolygon && uv) {
            auto e = polygonValues<Vec3>(l.findUVMap("m"), 1);
            ASSERT_EQ(e.size(), 2u);
            got = {e[1].second.x, e[1].second.y, e[1].second.z};
        } else if (r.perPolygon) {
            auto e = polygonValues<Color>(l.findColorMap("m"), 1);
            ASSERT_EQ(e.size(), 2u);
            got = {e[1].second.r, e[1].second.g, e[1].second.b, e[1].second.a};
        } else if (uv) {
            Vec3 v = l.findUVMap("m")->getUV(1);
            got = {v.x, v.y, v.z};
        } else if (std::string(r.type) == "MORF") {
            Vec3 v = l.morphMaps.at(0)->getOffset(1);
            got = {v.x, v.y, v.z};
        } else if (std::string(r.type) == "WGHT") {
            got = {l.findWeightMap("m")->getWeight(1)};
        } else {
            Color c = l.findColorMap("m")->getColor(1);
            got = {c.r, c.g, c.b, c.a};
        }
        ASSERT_EQ(got.size(), r.want.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_FLOAT_EQ(got[k], r.want[k]) << "value " << k;
    }
}

// Each VMAD chunk adds its entries to the map's per-polygon values (and a "max " map's to its
// colours too); polygons keep their entries in file order across chunks.
TEST(Lwo2VertexMaps, VmadChunksAddUp) {
    Writer w;
    w.layr(0);
    w.pnts(points(6));
    w.pols(triangles(3));
    w.vmap("TXUV", 2, "uv", {});
    w.vmap("max ", 3, "chan", {});
    w.vmad("TXUV", 2, "uv", {{1, 2, {0.1f, 0}}, {4, 0, {0.2f, 0}}});
    w.vmad("max ", 3, "chan", {{3, 1, {0.5f, 0, 0}}});
    w.vmad("TXUV", 2, "uv", {{5, 2, {0.3f, 0}}});
    w.vmad("max ", 3, "chan", {{2, 1, {0.6f, 0, 0}}});
    w.vmad("TXUV", 2, "uv", {{0, 0, {0.4f, 0}}});
    Read r(w.finish());
    LWLayer& l = r.layer(0);

    struct Want {
        int polygon;
        std::vector<int> points;
        std::vector<float> u;
    };
    for (const Want& want : {Want{0, {4, 0}, {0.2f, 0.4f}}, Want{1, {}, {}},
                             Want{2, {1, 5}, {0.1f, 0.3f}}}) {
        SCOPED_TRACE(testing::Message() << "uv polygon " << want.polygon);
        auto e = polygonValues<Vec3>(l.findUVMap("uv"), want.polygon);
        ASSERT_EQ(e.size(), want.points.size());
        for (size_t k = 0; k < want.points.size(); ++k) {
            EXPECT_EQ(e[k].first, want.points[k]);
            EXPECT_FLOAT_EQ(e[k].second.x, want.u[k]);
        }
    }
    auto e = polygonValues<Vec3>(l.findUVMap("chan"), 1);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FLOAT_EQ(e[1].second.x, 0.6f);
    auto c = polygonValues<Color>(l.findColorMap("chan"), 1);
    ASSERT_EQ(c.size(), 2u) << "the colours of \"chan\"";
    EXPECT_EQ(c[0].first, 3);
    EXPECT_FLOAT_EQ(c[0].second.r, 0.5f);
    EXPECT_FLOAT_EQ(c[1].second.r, 0.6f);
    EXPECT_FLOAT_EQ(c[1].second.a, 1.0f);
}

// A texture layer's map table holds the map of each layer of the file that has one, by layer
// number, and costs what those layers hold: not the highest layer number, not once per texture
// layer that names the map, not the layers times the sub-chunks.
TEST(Lwo2MapTables, ByLayerNumberAtTheCostOfThePresentLayers) {
    struct Row {
        const char* name;
        std::vector<int> layers;  // layers with the map "shade", in file order
        int vcols, blocks;        // VCOL sub-chunks and "vcol" blocks naming it
        int layersAfter;          // layers with the map after the SURF chunk
        double peakMB;            // bounds for the read
        double totalMB;
    };
    std::vector<int> many;
    for (int i = 0; i < 1500; ++i) many.push_back(3 * i + 1);
    const Row rows[] = {
        {"layer 65535, 100 VCOL sub-chunks", {0, 65535}, 100, 0, 0, 2, 4},
        {"layer 65535, 100 vcol blocks", {65535}, 0, 100, 0, 2, 4},
        {"1,500 layers, 1,500 VCOL sub-chunks", many, 1500, 0, 0, 8, 16},
        {"a layer after the SURF", {2}, 1, 1, 1, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Writer w;
        w.tags({"S"});
        for (int number : r.layers) {
            w.layr(number);
            w.pnts(points(2));
            w.vmap("RGB ", 3, "shade", {{1, {(float)number, 0, 0}}});
        }
        w.beginSurf("S");
        for (int i = 0; i < r.vcols; ++i) vcol(w, "shade");
        for (int i = 0; i < r.blocks; ++i) vcolBlock(w, "shade");
        w.endChunk();
        for (int i = 0; i < r.layersAfter; ++i) {
            w.layr(10 + i);
            w.pnts(points(2));
            w.vmap("RGB ", 3, "shade", {{1, {10.0f + (float)i, 0, 0}}});
        }
        Read read(w.finish());
        Surface* s = read.surface();
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->getVertexColorLayerCount(), r.vcols + r.blocks);
        int highest = r.layersAfter ? 10 + r.layersAfter - 1 : r.layers.back();
        for (int k = 0; k < s->getVertexColorLayerCount(); k += 37) {
            const auto& table = s->getVertexColorLayer(k)->m_colorMaps;
            EXPECT_EQ(table.getSize(), highest + 1);
            for (int number : r.layers) {
                ASSERT_NE(table[number], nullptr) << "layer " << number;
                EXPECT_FLOAT_EQ(table[number]->getColor(1).r, (float)number);
            }
            for (int i = 0; i < r.layersAfter; ++i) {
                ASSERT_NE(table[10 + i], nullptr) << "layer " << 10 + i;
                EXPECT_FLOAT_EQ(table[10 + i]->getColor(1).r, 10.0f + (float)i);
            }
            EXPECT_EQ(table[r.layers.back() + 1], nullptr);
        }
        EXPECT_LT(read.peak / MB, r.peakMB);
        EXPECT_LT(read.total / MB, r.totalMB);
    }
}

// Maps cost the entries they list: 300 maps without entries over 20,000 points, or 100 UV maps
// of one VMAD entry each over 20,000 polygons and 200 VMAD chunks of one map, hold no array
// over the points or the polygons.
TEST(Lwo2VertexMaps, MapsCostTheirEntries) {
    struct Row {
        const char* name;
        std::function<void(Writer&)> maps;
        double peakMB, totalMB;
    };
    const Row rows[] = {
        {"300 empty VMAPs over 20,000 points",
         [](Writer& w) {
             for (const char* type : {"TXUV", "max ", "RGB ", "RGBA", "MORF", "WGHT"})
                 for (int i = 0; i < 50; ++i) w.vmap(type, 2, "m" + std::to_string(i), {});
         },
         3, 4},
        {"100 UV maps of one VMAD entry over 20,000 polygons",
         [](Writer& w) {
             for (int i = 0; i < 100; ++i) {
                 w.vmap("TXUV", 2, "m" + std::to_string(i), {});
                 w.vmad("TXUV", 2, "m" + std::to_string(i), {{2, (uint32_t)i, {0.5f, 0.5f}}});
             }
         },
         3, 4},
        {"200 VMAD chunks of one map over 20,000 polygons",
         [](Writer& w) {
             w.vmap("RGBA", 4, "m", {});
             for (int i = 0; i < 200; ++i)
                 w.vmad("RGBA", 4, "m", {{1, (uint32_t)(19999 - i), {1, 1, 1, 1}}});
         },
         3, 4},
    };
    const int N = 20000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Writer w;
        w.layr(0);
        w.pnts(points(N));
        w.pols(triangles(N));
        r.maps(w);
        Read read(w.finish());
        EXPECT_EQ(read.capture.count(), 0u);
        EXPECT_LT(read.peak / MB, r.peakMB);
        EXPECT_LT(read.total / MB, r.totalMB);
    }
}

// Layers replaced by later LAYR chunks of their numbers, more of them than there are layers:
// every number keeps its latest layer, and the layers stand in the order their LAYR chunks came.
TEST(Lwo2Reader, LayersReplacedByLaterNumbers) {
    const int N = 4096;
    std::vector<int> chunks;  // the layer numbers in file order
    for (int i = 0; i < N; ++i) chunks.push_back((int)(((unsigned)i * 2903u) % (unsigned)N));
    for (int i = 0; i < N; i += 3) chunks.push_back(chunks[(size_t)i]);
    for (int i = 1; i < N; i += 2) chunks.push_back(chunks[(size_t)i]);
    Writer w;
    for (size_t k = 0; k < chunks.size(); ++k) w.layr(chunks[k], "chunk " + std::to_string(k));
    // The order the layers should stand in: a later chunk of a number moves it to the end.
    std::vector<size_t> want;
    std::vector<int> last(N, -1);
    for (size_t k = 0; k < chunks.size(); ++k) last[(size_t)chunks[k]] = (int)k;
    for (size_t k = 0; k < chunks.size(); ++k)
        if (last[(size_t)chunks[k]] == (int)k) want.push_back(k);

    Read r(w.finish());
    const std::vector<LWLayer*>& layers = r.reader.getLayers();
    ASSERT_EQ(layers.size(), (size_t)N);
    for (size_t i = 0; i < layers.size(); ++i) {
        ASSERT_EQ(layers[i]->number, chunks[want[i]]) << "layer " << i;
        ASSERT_EQ(std::string(layers[i]->name.c_str()), "chunk " + std::to_string(want[i]));
    }
}
