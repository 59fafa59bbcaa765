// PolyMesh: the drawable geometry of one layer of an LWO2 object. This header holds what the
// scene model needs of it: the type query of Drawable, the mesh's bones, whose skin matrices
// an object sends before drawing it, and its subsets, which take the object's colour when the
// object is prepared; and the layer as the object reader hands it over: polygons, points and
// the skinning weight maps. Building, skinning and drawing come with the scene rendering.
#pragma once

#include "common/binfile/array.h"
#include "obr/bone.h"
#include "obr/drawable.h"
#include "obr/polygon.h"
#include "obr/subset.h"
#include "obr/vertexmap.h"

#include <vector>

class PolyMesh : public Drawable {
public:
    // The effect constants hold at most this many bone matrices.
    static const int MAX_BONES = 1024;

    PolyMesh(Engine* engine, LWObject* source);
    // A layer of an object file: takes the polygon array (numFaces records, each with its own
    // index array), the point array (numPositions points) and one reference to each weight map.
    PolyMesh(Engine* engine, LWObject* source, int numFaces, int numPositions, Polygon* polygons,
             Vec3* positions, const std::vector<WeightMap*>& skinWeightMaps);
    PolyMesh* asPolyMesh() override { return this; }
    // Deletes the bones, the subsets, the polygons and the points and releases the weight maps
    // still held.
    ~PolyMesh() override;

    // Until the mesh build: prepare marks the mesh prepared, the box is that of the points, the
    // mesh draws nothing.
    bool prepare(bool keepData) override;
    void updateBounds() override;
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return m_points; }

    // The layer's polygons as the object reader made them (corner count, point indices, surface
    // tag); polygons of fewer than 3 corners included.
    const Polygon* getPolygons() const { return m_polygons; }
    int getPolygonCount() const { return m_polygonCount; }
    // The WGHT maps of the layer, one reference each.
    const std::vector<WeightMap*>& getSkinWeightMaps() const { return m_skinWeightMaps; }
    // Releases the weight maps (the mesh build is their last user) and empties the list.
    void releaseWeightMaps();

    // The layer's points, which the polygons' corners index.
    const Vec3* getPoints() const { return m_points; }
    int getPointCount() const { return m_pointCount; }

    int getNumBones() const {
        int n = m_bones.getSize();
        return n < MAX_BONES ? n : MAX_BONES;
    }
    Bone* getBone(int i) const {
        return i >= 0 && i < m_bones.getSize() ? m_bones[i] : nullptr;
    }
    // Takes the bone into the mesh's list (the scene reader's bones).
    void addBone(Bone* bone) { m_bones.set(m_bones.getSize(), bone); }
    int getBoneFalloffType() const { return m_boneFalloffType; }
    void setBoneFalloffType(int type) { m_boneFalloffType = type; }
    // Bone weights per vertex of the built triangle list, 0 to 4.
    int getNumBoneWeights() const { return m_numBoneWeights; }
    // The subsets, one per surface that has triangles.
    int getNumSubsets() const { return m_subsets.getSize(); }
    Subset* getSubset(int i) const {
        return i >= 0 && i < m_subsets.getSize() ? m_subsets[i] : nullptr;
    }
    // The layer's pivot point.
    const Vec3& getPivot() const { return m_pivot; }
    void setPivot(const Vec3& pivot) { m_pivot = pivot; }

protected:
    // The mesh's bones, owned.
    Array<Bone*> m_bones;
    int m_numBoneWeights = 0;
    int m_boneFalloffType = 0;
    // Owned.
    Array<Subset*> m_subsets;
    Vec3 m_pivot = Vec3(0, 0, 0);
    // Owned (new[]), m_pointCount entries.
    Vec3* m_points = nullptr;
    int m_pointCount = 0;
    // Owned (new[]), each record's index array too (new[]).
    Polygon* m_polygons = nullptr;
    int m_polygonCount = 0;
    std::vector<WeightMap*> m_skinWeightMaps;
};
