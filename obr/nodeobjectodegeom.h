// NodeObjectOdeGeom: a physics geometry node (node type 5), an object that gives a collision
// shape. This header holds what the scene model's gizmo and the scene need of it: the geometry
// type, the contact-parameter set (surface) and the collision space by index, and the scale
// channels; the geometry's creation and its transform parent come with the physics nodes.
#pragma once

#include "obr/object.h"

class NodeObjectOdeGeom : public Object {
public:
    // Geometry types: 0 sphere, 1 box, 2 capsule, 3 triangle mesh, 5 ray.
    enum { GEOM_SPHERE = 0, GEOM_BOX = 1, GEOM_CAPSULE = 2, GEOM_TRIMESH = 3, GEOM_RAY = 5 };

    NodeObjectOdeGeom(SceneBase* scene, int index);
    ~NodeObjectOdeGeom() override {}

    // Builds the geometry once and adds it to its space; later calls do nothing.
    void prepare() override;

    int getGeomType() const { return m_geomType; }
    void setGeomType(int type) { m_geomType = type; }
    // The index of the contact-parameter set of the scene's contact table.
    int getSurfaceIndex() const { return m_surface; }
    void setSurfaceIndex(int surface) { m_surface = surface; }
    // The index of the collision space in the scene's space list.
    int getSpaceIndex() const { return m_space; }
    void setSpaceIndex(int space) { m_space = space; }

protected:
    int m_geomType;
    int m_surface = 0;
    int m_space = 0;
};

// NodeObjectOdeJoint: a physics joint node (node type 6), an object that joins two bodies. This
// holds what the scene reader needs of it: the item ids of the two bodies as the scene file
// gives them and the nodes they name once the file's items exist. The joint itself comes with
// the physics nodes.
class NodeObjectOdeJoint : public Object {
public:
    NodeObjectOdeJoint(SceneBase* scene, int index);
    ~NodeObjectOdeJoint() override {}

    int getBodyId(int i) const { return m_bodyIds[i & 1]; }
    void setBodyId(int i, int id) { m_bodyIds[i & 1] = id; }
    Node* getBodyNode(int i) const { return m_bodies[i & 1]; }
    void setBodyNode(int i, Node* node) { m_bodies[i & 1] = node; }

protected:
    int m_bodyIds[2] = {0, 0};
    Node* m_bodies[2] = {nullptr, nullptr};
};
