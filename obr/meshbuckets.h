// Buckets of the corners of a polygon mesh build, so that a point shared by many corners costs
// what its corners cost and not what their pairs cost.
//
// SharedPointSmoother smooths the normals of the corners of one point. A corner's normal is its
// polygon's normal plus, in vertex order, the polygon normal of every other corner of the point
// whose dot product with its own reaches the smoothing threshold of its own polygon's surface.
// Corners whose polygon normal and threshold are equal to the bit form a class: a class compares
// alike with everything, so the comparisons run between classes, pair by pair when the point has
// few of them, else through a tree of the classes' normals whose nodes are taken or left whole
// by the bounds of the dot product over their box. A class that takes up at most
// MAX_IN_ORDER corners' normals sums them in vertex order for each of its corners, which gives
// the bits of the pairwise rule; one that takes up more (a point of hundreds of corners, most
// of them within the smoothing angle of each other) adds the same normals once, in double
// precision, and every corner of the class gets the rounded sum.
//
// MeshCorners holds what a build knows of every polygon corner before welding, an entry per
// corner in polygon and corner order: its polygon, its point group, and the keys of the weld
// (the smoothed normal, the colour and the texture coordinates). A welded vertex record is
// written once, from the corner that made it.
//
// WeldIndex finds, among the vertices a weld has made for one point group of one surface, the
// first one in creation order whose corner a corner welds with (weldsWith). The vertices are
// filed by their colour's bits and by cells of 1/4096 of their normal and texture coordinates; a
// query looks in the cells its values' tolerance reaches (one, or two along a coordinate that
// lies within the tolerance of a cell's border) and checks the candidates it finds there. A
// normal or texture coordinate that is not finite, or a colour that is not a number, welds with
// nothing and is not filed.
//
// The allocations of both are non-throwing: false answers mean out of memory, and the caller's
// build stops there.
#pragma once

#include <math.h>
#include <new>
#include <stddef.h>
#include <stdint.h>

#include "obr/meshvertex.h"

// Texture coordinates and normals within this much of each other weld: the single-precision
// value nearest 1e-6.
const float WELD_TOLERANCE = 1e-6f;

inline bool withinWeldTolerance(float a, float b) { return fabsf(a - b) <= WELD_TOLERANCE; }

inline bool nearWeld(const Vec3& a, const Vec3& b) {
    return withinWeldTolerance(a.x, b.x) && withinWeldTolerance(a.y, b.y) &&
           withinWeldTolerance(a.z, b.z);
}

// An array of plain elements from the non-throwing new, freed with its holder.
template <class T>
class BuildArray {
public:
    BuildArray() {}
    ~BuildArray() { delete[] m_data; }
    BuildArray(const BuildArray&) = delete;
    BuildArray& operator=(const BuildArray&) = delete;

    // Room for `count` elements (at least one), the old contents dropped; false when the memory
    // is not there (the array is empty then).
    bool allocate(size_t count) {
        delete[] m_data;
        m_data = new (std::nothrow) T[count > 0 ? count : 1];
        m_size = m_data ? count : 0;
        return m_data != nullptr;
    }
    // As allocate, every element set to `value`.
    bool allocate(size_t count, const T& value) {
        if (!allocate(count)) return false;
        for (size_t i = 0; i < count; ++i) m_data[i] = value;
        return true;
    }
    // Keeps the contents when the array already holds `count` elements.
    bool reserve(size_t count) { return count <= m_size || allocate(count); }
    // Frees the block.
    void clear() {
        delete[] m_data;
        m_data = nullptr;
        m_size = 0;
    }
    void swap(BuildArray& other) {
        T* data = m_data;
        m_data = other.m_data;
        other.m_data = data;
        const size_t size = m_size;
        m_size = other.m_size;
        other.m_size = size;
    }
    // Hands the block over to the caller, who frees it with delete[].
    T* release() {
        T* data = m_data;
        m_data = nullptr;
        m_size = 0;
        return data;
    }
    T* get() const { return m_data; }
    size_t size() const { return m_size; }
    T& operator[](size_t i) const { return m_data[i]; }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
};

struct MeshCorners {
    // Per corner.
    BuildArray<int> polygon;
    // The point group: one for the corners of each point, one of its own for a corner of a
    // point outside the layer; `groups` of them, numbered from 0.
    BuildArray<int> group;
    int groups = 0;
    // The polygon's normal, then the smoothed normal.
    BuildArray<Vec3> normals;
    // Empty when no surface has vertex colours: every colour is (0, 0, 0, 0).
    BuildArray<Color> colours;
    // `sets` sets per corner; the sets after them are (0, 0, 0).
    BuildArray<Vec3> texCoords;
    int sets = 0;
    // Per polygon and one more: the polygon's first corner.
    BuildArray<int> polygonFirst;

    Color colour(int corner) const {
        return colours.get() ? colours[(size_t)corner] : Color(0.0f, 0.0f, 0.0f, 0.0f);
    }
    const Vec3* texCoordsOf(int corner) const {
        return texCoords.get() + (size_t)corner * (size_t)sets;
    }
};

// Two corners weld when their normals and the texture coordinates of the surface's `stages`
// stages lie within the tolerance and their colours are equal.
inline bool weldsWith(const MeshCorners& c, int a, int b, int stages) {
    if (!nearWeld(c.normals[(size_t)a], c.normals[(size_t)b])) return false;
    if (c.colours.get()) {
        const Color& x = c.colours[(size_t)a];
        const Color& y = c.colours[(size_t)b];
        if (!(x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a)) return false;
    }
    // Sets past the corners' own are zero in both.
    const int sets = stages < c.sets ? stages : c.sets;
    const Vec3* ta = c.texCoordsOf(a);
    const Vec3* tb = c.texCoordsOf(b);
    for (int st = 0; st < sets; ++st)
        if (!nearWeld(ta[st], tb[st])) return false;
    return true;
}

class SharedPointSmoother {
public:
    // Sums of up to this many normals are made in vertex order: every point of up to this many
    // corners gets them.
    static const int MAX_IN_ORDER = 256;

    // Sets the normal of every corner `corners[0..count)` (corner indices, in corner order) of
    // one point to its smoothed sum, not normalised: `normals` and `polygonOf` are per corner,
    // `polygonNormals` and `thresholds` per polygon. False: out of memory, the normals are
    // partly written.
    bool smooth(Vec3* normals, const int* polygonOf, const int* corners, int count,
                const Vec3* polygonNormals, const float* thresholds);

private:
    struct Node {
        float lo[3], hi[3];  // the box of the normals below
        double sum[3];       // the sum of their classes' normals, each times its corner count
        long long count;     // corners below
        int begin, end;      // range in m_items
        int left, right;     // children, -1 for a leaf
    };
    enum Mode { SUM, LIST };

    bool makeClasses(const int* polygonOf, const int* corners, int count,
                     const Vec3* polygonNormals, const float* thresholds);
    bool buildTree();
    int buildNode(int begin, int end);
    // Visits the classes that class x takes up: counts their corners and sums their normals, or
    // lists them in m_found.
    void query(int x, Mode mode, long long& count, double sum[3]);
    void queryNode(int node, const Vec3& q, float t, Mode mode, long long& count, double sum[3]);
    void take(int y, Mode mode, long long& count, double sum[3]);
    bool matches(int x, int y) const {
        return m_normal[(size_t)x].dot(m_normal[(size_t)y]) >= m_threshold[(size_t)x];
    }

    // Per class.
    BuildArray<Vec3> m_normal;
    BuildArray<float> m_threshold;
    BuildArray<int> m_count;
    BuildArray<int> m_positionStart;  // the class's positions in m_positions
    // Per corner of the point: its class; the positions of every class in vertex order.
    BuildArray<int> m_classOf;
    BuildArray<int> m_positions;
    BuildArray<int> m_fill;
    // The class table: class index + 1 per slot, 0 for a free slot.
    BuildArray<int> m_slots;
    // The tree of the classes whose normals are numbers.
    BuildArray<int> m_items;
    BuildArray<Node> m_nodes;
    int m_nodeCount = 0;
    bool m_useTree = false;
    // The classes and the positions a class takes up.
    BuildArray<int> m_found;
    int m_foundCount = 0;
    BuildArray<int> m_sequence;
    int m_classes = 0;
};

class WeldIndex {
public:
    // A query whose values lie near cell borders in more coordinates than this looks nowhere:
    // the caller walks the chain of the group instead.
    static const int MAX_BORDER_COORDINATES = 6;
    // find's answer when it did not look.
    static const int NOT_LOOKED = -2;

    // Room for vertex indices below `vertexCapacity`; empties the index. False: out of memory.
    bool reset(int vertexCapacity);
    // Files vertex `index`, made from corner `corner` of point group `group` of surface
    // `surface`, whose texture coordinates count for `stages` stages. Vertices must be filed in
    // creation order. False: out of memory.
    bool insert(const MeshCorners& corners, int corner, int index, int surface, int group,
                int stages);
    // The first filed vertex of the same surface and group in creation order whose corner
    // `corner` welds with, or -1; NOT_LOOKED when the corner lies near too many borders.
    // `madeFrom` gives the corner of every filed vertex; a filed vertex belongs to the group when
    // its corner's group is `group` and its index is at least `surfaceStart`.
    int find(const MeshCorners& corners, int corner, int surface, int group, int stages,
             const int* madeFrom, int surfaceStart) const;

private:
    // The cells of one coordinate a query reaches: lo and hi are equal or neighbours.
    struct Reach {
        int64_t lo, hi;
    };
    // The cells of the corner's coordinates (normal, then the stages' texture coordinates), the
    // cells its tolerance reaches when `reach` is set; false when it welds with nothing.
    static bool cells(const MeshCorners& corners, int corner, int stages, bool reach, Reach* out,
                      int& dims);
    static uint64_t colourKey(const Color& colour, int surface, int group);
    int slotOf(uint64_t key) const;
    bool grow();

    BuildArray<uint64_t> m_keys;
    BuildArray<int> m_heads;  // first vertex of the slot's list, -1 for a free slot
    BuildArray<int> m_tails;
    BuildArray<int> m_next;   // per vertex: the next one of its slot
    size_t m_used = 0;
};
