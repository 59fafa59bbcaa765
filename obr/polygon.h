// Polygon: one polygon of an LWO2 layer as the object reader fills it and the polygon mesh owns
// it. The record is plain: it is copied when the mesh compacts its polygons, and the mesh frees
// the index arrays.
//
// Triangulation is ear clipping in the plane of the two coordinate axes the polygon faces least
// (the axis of the largest component of its Newell normal is left out). Sweeps run around the
// corners until three are left; a sweep that finds no ear (a self-intersecting or degenerate
// rest) cuts the rest as a fan. Every polygon of n >= 3 corners yields n - 2 triangles of local
// corner indices below n, each in the polygon's winding; fewer than 3 corners yield none.
#pragma once

#include "common/binfile/array.h"
#include "obr/3dmath.h"

class PolyMesh;

struct Polygon {
    // The corners still to cut during a triangulation: a circular list over local indices with
    // the corner positions.
    struct CornerList {
        const Vec3* points;  // position of each corner, by local index
        int* next;
        int* prev;
        int first;
        int size;
    };
    // The reflex corners of a triangulation, each once; `flags` marks them by local index.
    struct ReflexList {
        int* corners;
        int size;
        unsigned char* flags;
    };

    int count;          // corners
    int* indices;       // point index of each corner, in corner order; owned by the mesh
    int surface;        // index into the source object's surface tags
    int sourceIndex;    // index of the polygon before the mesh's compaction
    PolyMesh* mesh;     // owner, set by the compaction

    void setMesh(PolyMesh* owner) { mesh = owner; }
    // The owner's point at corner k's point index; (0, 0, 0) without an owner, for a corner
    // outside 0..count-1 or a point index outside the owner's points.
    Vec3 getCorner(int k) const;
    // The Newell normal, not normalised: (P1 - P0) x (P2 - P0) for a triangle, twice the area
    // along the facing direction for any planar polygon; (0, 0, 0) below 3 corners.
    Vec3 getNormal() const;
    // Local corner indices, three per triangle.
    Array<int> triangulate() const;
    // For a = 0 and b = count - 1, while a < b - 1: (a, a + 1, b), and when a < b - 2 also
    // (a + 1, b - 1, b); then a += 1, b -= 1.
    Array<int> triangulateZigzag() const;

    // The tests of the triangulation. `axis` is the coordinate left out (0 x, 1 y, 2 z) and
    // `sign` (+1 or -1) turns the projected cross product to the polygon's facing.
    // Convex (collinear counts as convex) at `corner` between its neighbours in the list.
    static bool isConvex(int corner, const CornerList& list, int axis, int sign);
    // True with no reflex corner left; false at a reflex corner; otherwise true unless a reflex
    // corner other than the three lies inside or on the triangle (before, corner, after).
    static bool isEar(const ReflexList& reflex, int corner, const CornerList& list, int axis, int sign);
    // Some corner of the reflex list other than i0, i1 and i2 lies inside or on the triangle
    // (i0, i1, i2). A triangle without area holds none.
    static bool reflexInside(int i0, int i1, int i2, const ReflexList& reflex, const CornerList& list);

    // Triangulates the corners at `points` (what `triangulate` does with the owner's points).
    static Array<int> triangulateCorners(const Vec3* points, int n);
};

// Signed area coordinates (u, v, w) of x in the triangle (a, b, c): each the area of the
// sub-triangle opposite its corner over the whole, negative when x lies beyond that edge. A
// triangle without area gives (0, 0, 0).
Vec3 triangleBarycentric(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& x);
