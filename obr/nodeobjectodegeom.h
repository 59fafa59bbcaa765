// NodeObjectOdeGeom: a physics geometry node (node type 5), an object that gives a collision
// shape. Its parameters come from the scene file (the geometry type, the contact-parameter set
// and the collision space by index, the dimensions, a transform parent); preparing the node
// builds the ODE geometry once, in its place at time 0, and adds it to its space.
//
// ODE aborts the process on arguments it does not accept, so every shape is checked first: a
// sphere, box or capsule whose sizes (dimensions times the scale at time 0) are not finite and
// above 0 (a capsule's length not negative), a triangle mesh without a built mesh of at least
// one triangle or with a point that is not finite, or a pose (the node's or its transform
// parent's) that is not finite is reported (file, line, node) and gets no geometry, no body
// binding and no space.
//
// A body of the node's own is placed where the node stands (its position channels and rotation
// at time 0), whatever else the node has. With a transform parent the geometry rides on the
// parent's body at the node's pose in the parent's frame (the parent standing at its position
// channels, turned by its rotation, at time 0), so that it stands where its node is; a parent
// without a body leaves the geometry where the node stands. A free geometry (no body, no
// transform parent, not a ray) follows its node's channels whenever the node's world matrix is
// computed.
//
// The node owns its geometry and the triangle-mesh data (which points into its mesh's triangle
// list, kept by the mesh until the metascene deletes it after its scenes). The scene releases
// both before it destroys its spaces and its world; the destructor then touches no ODE object.
#pragma once

#include <ode/ode.h>

#include "obr/object.h"

class NodeObjectOdeGeom : public Object {
public:
    // Geometry types: 0 sphere, 1 box, 2 capsule, 3 triangle mesh, 5 ray; others make none.
    enum { GEOM_SPHERE = 0, GEOM_BOX = 1, GEOM_CAPSULE = 2, GEOM_TRIMESH = 3, GEOM_RAY = 5 };

    NodeObjectOdeGeom(SceneBase* scene, int index);
    // Destroys the geometry and the triangle-mesh data still held, and the node's gizmo.
    ~NodeObjectOdeGeom() override;

    // The world matrix; then a free geometry takes the channels' position and rotation, when
    // they are finite (else it stays where it is, reported once).
    void updateMatrix(double time) override;
    // Builds the geometry once (see above); later calls do nothing.
    void prepare() override;

    // Adds the geometry to the space (nothing without either, or when it is in a space).
    void addToSpace(dSpaceID space);
    void removeFromSpace(dSpaceID space);
    // Destroys the geometry and the triangle-mesh data; the scene calls it before it destroys
    // its spaces and its world.
    void releaseGeometry();

    int getGeomType() const { return m_geomType; }
    void setGeomType(int type) { m_geomType = type; }
    // The index of the contact-parameter set of the scene's contact table.
    int getSurfaceIndex() const { return m_surface; }
    void setSurfaceIndex(int surface) { m_surface = surface; }
    // The index of the collision space in the scene's space list.
    int getSpaceIndex() const { return m_space; }
    void setSpaceIndex(int space) { m_space = space; }
    // The sizes before the scale: sphere radius x; box x, y, z; capsule radius x, length y.
    const Vec3& getDimensions() const { return m_dimensions; }
    void setDimensions(const Vec3& d) { m_dimensions = d; }
    Node* getTransformParent() const { return m_transformParent; }
    void setTransformParent(Node* parent) { m_transformParent = parent; }

    dGeomID getGeom() const { return m_geom; }
    dTriMeshDataID getTriMeshData() const { return m_triMeshData; }
    bool isPrepared() const { return m_prepared; }

protected:
    // The geometry of the type at the size, or null (reported) when ODE would refuse it.
    dGeomID createGeometry(const Vec3& size);

    int m_geomType;
    int m_surface = 0;
    int m_space = 0;
    dGeomID m_geom = nullptr;
    Node* m_transformParent = nullptr;
    Vec3 m_dimensions = Vec3(1, 1, 1);
    dTriMeshDataID m_triMeshData = nullptr;
    bool m_prepared = false;
    bool m_reportedPose = false;
    Drawable* m_gizmo = nullptr;
};
