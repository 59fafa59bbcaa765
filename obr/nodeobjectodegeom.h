// NodeObjectOdeGeom: a physics geometry node (node type 5), an object that gives a collision
// shape. This header holds what the scene model's gizmo needs of it, the geometry type; the
// geometry's creation, its space and its transform parent come with the physics nodes.
#pragma once

#include "obr/object.h"

class NodeObjectOdeGeom : public Object {
public:
    // Geometry types: 0 sphere, 1 box, 2 capsule, 3 triangle mesh, 5 ray.
    enum { GEOM_SPHERE = 0, GEOM_BOX = 1, GEOM_CAPSULE = 2, GEOM_TRIMESH = 3, GEOM_RAY = 5 };

    NodeObjectOdeGeom(SceneBase* scene, int index);
    ~NodeObjectOdeGeom() override {}

    int getGeomType() const { return m_geomType; }

protected:
    int m_geomType;
};
