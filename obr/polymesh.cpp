#include "obr/polymesh.h"

PolyMesh::PolyMesh(Engine* engine, LWObject* source) : Drawable(engine, source) {}

PolyMesh::PolyMesh(Engine* engine, LWObject* source, int numFaces, int numPositions,
                   Polygon* polygons, Vec3* positions,
                   const std::vector<WeightMap*>& skinWeightMaps)
    : Drawable(engine, source),
      m_points(positions),
      m_pointCount(positions ? numPositions : 0),
      m_polygons(polygons),
      m_polygonCount(polygons ? numFaces : 0),
      m_skinWeightMaps(skinWeightMaps) {
    m_positions = m_points;
}

PolyMesh::~PolyMesh() {
    for (int i = 0; i < m_bones.getSize(); ++i) delete m_bones[i];
    for (int i = 0; i < m_subsets.getSize(); ++i) delete m_subsets[i];
    for (int i = 0; i < m_polygonCount; ++i) delete[] m_polygons[i].indices;
    delete[] m_polygons;
    delete[] m_points;
    releaseWeightMaps();
}

void PolyMesh::releaseWeightMaps() {
    for (WeightMap* map : m_skinWeightMaps) map->release();
    m_skinWeightMaps.clear();
}

bool PolyMesh::prepare(bool) {
    m_prepared = true;
    updateBounds();
    return true;
}

void PolyMesh::updateBounds() {
    if (m_pointCount <= 0) {
        setBounds(Vec3(0, 0, 0), Vec3(0, 0, 0));
        return;
    }
    Vec3 lo = m_points[0], hi = m_points[0];
    for (int i = 1; i < m_pointCount; ++i) {
        const Vec3& p = m_points[i];
        lo = Vec3(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
        hi = Vec3(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
    }
    setBounds(lo, hi);
}
