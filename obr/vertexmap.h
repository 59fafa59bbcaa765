// Vertex maps of a loaded LWO2 layer: texture coordinates (UVMap) and vertex colours (ColorMap),
// which reach rendering through the texture layers, morph offsets (MorphMap), which end with the
// load, and bone weights (WeightMap), which reach the layer's mesh for skinning. A map holds the
// values of the points its VMAP chunk lists and, for UV and colour maps, from VMAD chunks, values
// seen from single polygons. Both are kept as the entries the file gives, never as an array over
// the layer's points: a map of a few entries over a layer of a million points costs its entries.
// The maps are reference counted: the object reader holds one reference while it reads the
// file; a texture layer's table of the maps of one name (LayerMaps) holds one on each of them.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <vector>

#include "common/binfile/str.h"
#include "obr/3dmath.h"
#include "obr/refcounted.h"

// The values a map gives single points, for the points it lists. Values may be set in any
// order; look-ups need them ordered by point, which finish() does once (and the first look-up
// after an unordered set, so a hand-made map needs no call; the object reader finishes each map
// when its chunk ends, so drawing never reorders). A point set twice keeps its last value.
template <class Value>
class PointValues {
public:
    struct Entry {
        int point;
        Value value;
    };

    void reserve(size_t count) { m_entries.reserve(count); }
    void set(int point, const Value& value) {
        if (!m_entries.empty() && point <= m_entries.back().point) m_ordered = false;
        m_entries.push_back(Entry{point, value});
    }
    void finish() const {
        if (m_ordered) return;
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.point < b.point; });
        size_t kept = 0;
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (i + 1 == m_entries.size() || m_entries[i + 1].point != m_entries[i].point)
                m_entries[kept++] = m_entries[i];
        m_entries.resize(kept);
        m_ordered = true;
    }
    // The value of a point; null when the map does not list it.
    const Value* find(int point) const {
        finish();
        if (point < 0) return nullptr;
        // Maps that list every point find it at its own index.
        if ((size_t)point < m_entries.size() && m_entries[(size_t)point].point == point)
            return &m_entries[(size_t)point].value;
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), point,
                                   [](const Entry& e, int p) { return e.point < p; });
        return it != m_entries.end() && it->point == point ? &it->value : nullptr;
    }
    // The entries ordered by point, one per point.
    const std::vector<Entry>& entries() const {
        finish();
        return m_entries;
    }
    int getCount() const { return (int)entries().size(); }

private:
    mutable std::vector<Entry> m_entries;
    mutable bool m_ordered = true;
};

// The values a map gives points as seen from single polygons, in the order they were added.
// The entries of one polygon are found once the table is ordered by polygon; as above,
// finish() or the first look-up orders it (the reader does at the end of the file).
template <class Value>
class PolygonValues {
public:
    struct Entry {
        int polygon;
        int point;
        Value value;
    };

    void add(int polygon, int point, const Value& value) {
        if (!m_entries.empty() && polygon < m_entries.back().polygon) m_ordered = false;
        m_entries.push_back(Entry{polygon, point, value});
    }
    void finish() const {
        if (m_ordered) return;
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.polygon < b.polygon; });
        m_ordered = true;
    }
    // The entries of one polygon in the order they were added: sets first to the first of them
    // (null when there is none) and returns their count.
    int find(int polygon, const Entry** first) const {
        finish();
        auto begin = std::lower_bound(m_entries.begin(), m_entries.end(), polygon,
                                      [](const Entry& e, int p) { return e.polygon < p; });
        auto end = std::upper_bound(begin, m_entries.end(), polygon,
                                    [](int p, const Entry& e) { return p < e.polygon; });
        int count = (int)(end - begin);
        *first = count ? &*begin : nullptr;
        return count;
    }
    int getCount() const { return (int)m_entries.size(); }

private:
    mutable std::vector<Entry> m_entries;
    mutable bool m_ordered = true;
};

class UVMap : public RefCounted {
public:
    // The u, v, w of a point; (0, 0, 0) for a point the map does not list.
    Vec3 getUV(int point) const {
        const Vec3* v = uvs.find(point);
        return v ? *v : Vec3(0, 0, 0);
    }

    String name;
    PointValues<Vec3> uvs;            // u, v, w
    PolygonValues<Vec3> perPolygon;  // u, v, w
};

class ColorMap : public RefCounted {
public:
    explicit ColorMap(bool rgba = false) : isRGBA(rgba) {}
    // The colour of a point; (0, 0, 0, 1) for a point the map does not list.
    Color getColor(int point) const {
        const Color* c = colors.find(point);
        return c ? *c : Color(0, 0, 0, 1);
    }

    String name;
    PointValues<Color> colors;
    PolygonValues<Color> perPolygon;
    bool isRGBA;
};

class MorphMap : public RefCounted {
public:
    MorphMap() : isRelative(false) {}
    // No offset for a point the map does not list.
    Vec3 getOffset(int point) const {
        const Vec3* v = offsets.find(point);
        return v ? *v : Vec3(0, 0, 0);
    }

    String name;
    PointValues<Vec3> offsets;  // x, y, z
    bool isRelative;
};

class ValueMap : public RefCounted {
public:
    String name;
};

class WeightMap : public ValueMap {
public:
    // Weight 0 for a point the map does not list.
    float getWeight(int point) const {
        const float* w = weights.find(point);
        return w ? *w : 0.0f;
    }

    PointValues<float> weights;
};

// The maps of one name in the layers of one object file, by layer number: the UV or vertex-colour
// table of a texture layer. The object reader makes one for each name a texture layer of the file
// names and fills it from the file's layers once the file is read; every texture layer naming the
// map shares it. It costs one entry per layer that has such a map, holds one reference on each of
// its maps, and spans the layer numbers below the file's highest + 1.
template <class Map>
class LayerMaps : public RefCounted {
public:
    struct Entry {
        int layer;
        Map* map;
    };

    LayerMaps() : m_span(0), m_ordered(true) {}
    ~LayerMaps() override {
        for (Entry& e : m_entries)
            if (e.map) e.map->release();
    }

    // Adds a layer's map, taking a reference the caller holds; a layer added twice finds the
    // later map.
    void add(int layer, Map* map) {
        if (!m_entries.empty() && layer < m_entries.back().layer) m_ordered = false;
        m_entries.push_back(Entry{layer, map});
        if (layer >= m_span) m_span = layer + 1;
    }
    void setSpan(int span) {
        if (span > m_span) m_span = span;
    }
    // Orders the entries by layer; look-ups need it after adds out of order.
    void finish() {
        if (m_ordered) return;
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.layer < b.layer; });
        m_ordered = true;
    }
    // The map of a layer; null when the layer has none.
    Map* find(int layer) const {
        auto it = std::upper_bound(m_entries.begin(), m_entries.end(), layer,
                                   [](int l, const Entry& e) { return l < e.layer; });
        return it != m_entries.begin() && (it - 1)->layer == layer ? (it - 1)->map : nullptr;
    }
    int getSpan() const { return m_span; }
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
    int m_span;
    bool m_ordered;
};

// A texture layer's hold on a LayerMaps table; indexing it by an object layer number gives that
// layer's map or null.
template <class Map>
class LayerMapTable {
public:
    LayerMapTable() : m_maps(nullptr) {}
    ~LayerMapTable() {
        if (m_maps) m_maps->release();
    }
    LayerMapTable(const LayerMapTable&) = delete;
    LayerMapTable& operator=(const LayerMapTable&) = delete;

    Map* operator[](int layer) const { return m_maps ? m_maps->find(layer) : nullptr; }
    // One past the highest layer number the table spans; 0 without a table.
    int getSize() const { return m_maps ? m_maps->getSpan() : 0; }
    // Shares a table (one reference more on it) in place of the one held; null holds none.
    void share(LayerMaps<Map>* maps) {
        if (maps) maps->addRef();
        if (m_maps) m_maps->release();
        m_maps = maps;
    }
    // Sets the map of one layer, taking a reference the caller holds (null marks the layer as
    // spanned without a map). A table shared with other texture layers is copied first.
    void set(int layer, Map* map) {
        if (!m_maps) {
            m_maps = new LayerMaps<Map>;
            m_maps->addRef();
        } else if (m_maps->getRefCount() > 1) {
            LayerMaps<Map>* own = new LayerMaps<Map>;
            own->addRef();
            own->setSpan(m_maps->getSpan());
            for (const auto& e : m_maps->entries()) {
                if (e.map) e.map->addRef();
                own->add(e.layer, e.map);
            }
            own->finish();
            m_maps->release();
            m_maps = own;
        }
        m_maps->add(layer, map);
        m_maps->finish();
    }
    LayerMaps<Map>* getShared() const { return m_maps; }

private:
    LayerMaps<Map>* m_maps;
};
