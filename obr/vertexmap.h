// Vertex maps of a loaded LWO2 layer: texture coordinates (UVMap) and vertex colours (ColorMap),
// which reach rendering through the texture layers, morph offsets (MorphMap), which end with the
// load, and bone weights (WeightMap), which reach the layer's mesh for skinning. UV and colour
// maps hold one value per point of the layer and, from a VMAD chunk, values seen from single
// polygons. The maps are reference counted: the object reader holds one
// reference while it reads the file, and every texture layer that takes a map holds one more.
#pragma once

#include "common/binfile/array.h"
#include "common/binfile/str.h"
#include "obr/3dmath.h"
#include "obr/refcounted.h"

// The discontinuous values of one polygon: point indices and the value of each, in the same
// order.
struct UVPolygonEntry {
    Array<int> points;
    Array<Vec3> values;  // u, v, w
};

struct ColorPolygonEntry {
    Array<int> points;
    Array<Color> values;
};

class UVMap : public RefCounted {
public:
    UVMap() : perPolygon(nullptr), numPolygonEntries(0) {}
    ~UVMap() override { delete[] perPolygon; }

    // Replaces the per-polygon array by count empty entries.
    void setPolygonCount(int count) {
        delete[] perPolygon;
        perPolygon = count > 0 ? new UVPolygonEntry[count] : nullptr;
        numPolygonEntries = count > 0 ? count : 0;
    }
    // The entry of a polygon, null when there is none.
    const UVPolygonEntry* getPolygonEntry(int polygon) const {
        return polygon >= 0 && polygon < numPolygonEntries ? &perPolygon[polygon] : nullptr;
    }

    String name;
    Array<Vec3> uvs;  // u, v, w per point
    UVPolygonEntry* perPolygon;
    int numPolygonEntries;
};

class ColorMap : public RefCounted {
public:
    explicit ColorMap(bool rgba = false) : perPolygon(nullptr), numPolygonEntries(0), isRGBA(rgba) {}
    ~ColorMap() override { delete[] perPolygon; }

    void setPolygonCount(int count) {
        delete[] perPolygon;
        perPolygon = count > 0 ? new ColorPolygonEntry[count] : nullptr;
        numPolygonEntries = count > 0 ? count : 0;
    }
    const ColorPolygonEntry* getPolygonEntry(int polygon) const {
        return polygon >= 0 && polygon < numPolygonEntries ? &perPolygon[polygon] : nullptr;
    }

    String name;
    Array<Color> colors;  // r, g, b, a per point
    ColorPolygonEntry* perPolygon;
    int numPolygonEntries;
    bool isRGBA;
};

class MorphMap : public RefCounted {
public:
    MorphMap() : isRelative(false) {}

    String name;
    Array<Vec3> offsets;  // x, y, z per point
    bool isRelative;
};

class ValueMap : public RefCounted {
public:
    String name;
};

class WeightMap : public ValueMap {
public:
    Array<float> weights;  // one per point
};
