// Polygon: one polygon of an LWO2 layer as the object reader fills it and the polygon mesh owns
// it. The record is plain: it is copied when the mesh compacts its polygons, and the mesh frees
// the index arrays.
#pragma once

class PolyMesh;

struct Polygon {
    int count;          // corners
    int* indices;       // point index of each corner, in corner order; owned by the mesh
    int surface;        // index into the source object's surface tags
    int sourceIndex;    // index of the polygon before the mesh's compaction
    PolyMesh* mesh;     // owner, set by the compaction

    void setMesh(PolyMesh* owner) { mesh = owner; }
};
