// PolyMesh: the drawable geometry of one layer of an LWO2 object. This header holds what the
// scene model needs of it: the type query of Drawable, the mesh's bones, whose skin matrices
// an object sends before drawing it, and its subsets, which take the object's colour when the
// object is prepared. Building, skinning and drawing come with the scene rendering.
#pragma once

#include "common/binfile/array.h"
#include "obr/bone.h"
#include "obr/drawable.h"
#include "obr/subset.h"

class PolyMesh : public Drawable {
public:
    // The effect constants hold at most this many bone matrices.
    static const int MAX_BONES = 1024;

    PolyMesh(Engine* engine, LWObject* source);
    PolyMesh* asPolyMesh() override { return this; }
    // Deletes the bones, the subsets and the points; the mesh's other data goes with its
    // building code.
    ~PolyMesh() override {
        for (int i = 0; i < m_bones.getSize(); ++i) delete m_bones[i];
        for (int i = 0; i < m_subsets.getSize(); ++i) delete m_subsets[i];
        delete[] m_points;
    }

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
};
