/*
 * Gives an object node one ODE geometry (sphere, box, capsule, triangle mesh or ray) and, when the
 * engine shows helpers, a gizmo drawn as its extra drawable. prepare runs once: it places the
 * node's own body, checks the pose at time 0, builds the geometry through createGeometry, then
 * either attaches it to the transform parent's body at an offset, or places it and ties it to the
 * node's own body, and adds it to its scene space. updateMatrix keeps a geometry with no body and
 * no transform parent at the node's pose. releaseGeometry, called by the destructor, destroys the
 * geometry and its triangle data.
 */
#include "obr/nodeobjectodegeom.h"

#include <float.h>
#include <math.h>
#include <stdio.h>

#include "obr/drawable.h"
#include "obr/engine.h"
#include "obr/polymesh.h"
#include "obr/scene.h"

namespace {

// isfinite is needed because infinity passes v > 0; NaN fails both tests.
bool positive(float v) { return isfinite(v) && v > 0.0f; }

// The pose (p, r) in the frame of a parent standing at `at` turned by `turn` (ODE's row-major
// rotations): offset = turn^T (p - at), offsetRotation = turn^T r, in double precision.
void poseInFrame(const Vec3& p, const dMatrix3 r, const Vec3& at, const dMatrix3 turn,
                 dReal offset[3], dMatrix3 offsetRotation) {
    // turn is ODE's row-major 3x4, so turn[i], turn[4+i], turn[8+i] is column i, which is row i of
    // the transpose. Example: with turn the identity, at (1,2,3) and p (4,2,3), offset is (3,0,0)
    // and offsetRotation equals r.
    const dReal d[3] = {(dReal)p.x - at.x, (dReal)p.y - at.y, (dReal)p.z - at.z};
    for (int i = 0; i < 3; ++i) {
        offset[i] = turn[i] * d[0] + turn[4 + i] * d[1] + turn[8 + i] * d[2];
        for (int k = 0; k < 3; ++k)
            offsetRotation[4 * i + k] =
                turn[i] * r[k] + turn[4 + i] * r[4 + k] + turn[8 + i] * r[8 + k];
        // The fourth element of each ODE matrix row is padding.
        offsetRotation[4 * i + 3] = 0;
    }
}

}  // namespace

NodeObjectOdeGeom::NodeObjectOdeGeom(SceneBase* scene, int index)
    : Object(scene, index), m_geomType(GEOM_SPHERE) {
    // Set after the Object base is built, so getType reports NODE_ODE_GEOM.
    m_type = NODE_ODE_GEOM;
}

NodeObjectOdeGeom::~NodeObjectOdeGeom() {
    releaseGeometry();
    // The gizmo may also be the extra drawable; clearing that pointer first keeps it from pointing
    // at the deleted gizmo.
    if (m_extraDrawable == m_gizmo) m_extraDrawable = nullptr;
    delete m_gizmo;
}

void NodeObjectOdeGeom::releaseGeometry() {
    if (m_geom) dGeomDestroy(m_geom);
    m_geom = nullptr;
    // The geometry goes before its triangle data, which a triangle-mesh geometry refers to.
    if (m_triMeshData) dGeomTriMeshDataDestroy(m_triMeshData);
    m_triMeshData = nullptr;
}

void NodeObjectOdeGeom::updateMatrix(double time) {
    Object::updateMatrix(time);
    // A geometry on a body follows the body, and one under a transform parent stays where prepare
    // put it; a ray is not moved here either.
    if (!m_geom || dGeomGetBody(m_geom) || m_transformParent || m_geomType == GEOM_RAY) return;
    Vec3 p = getPosition(time);
    dMatrix3 rotation;
    getODERotation(time, rotation);
    // A pose that is not finite leaves the geometry at its last pose; m_reportedPose limits the
    // report to one per node.
    if (!Node::isFinite(p) || !isFiniteRotation(rotation)) {
        if (!m_reportedPose) {
            char text[120];
            snprintf(text, sizeof text,
                     "the position or rotation at %g s is not finite; the geometry stays where "
                     "it was",
                     time);
            reportPhysics(text);
        }
        m_reportedPose = true;
        return;
    }
    dGeomSetPosition(m_geom, p.x, p.y, p.z);
    dGeomSetRotation(m_geom, rotation);
}

void NodeObjectOdeGeom::addToSpace(dSpaceID space) {
    // ODE refuses a geometry that is in a space already.
    if (space && m_geom && !dGeomGetSpace(m_geom)) dSpaceAdd(space, m_geom);
}

void NodeObjectOdeGeom::removeFromSpace(dSpaceID space) {
    // A geometry in another space, or in none, is left alone.
    if (space && m_geom && dGeomGetSpace(m_geom) == space) dSpaceRemove(space, m_geom);
}

dGeomID NodeObjectOdeGeom::createGeometry(const Vec3& size) {
    char text[160];
    // size is already scaled. A sphere uses x as radius, a box x, y and z as sides, and a capsule
    // x as radius and y as length, which may be 0. Each refusal breaks out to the single report at
    // the end.
    switch (m_geomType) {
    case GEOM_SPHERE:
        if (positive(size.x)) return dCreateSphere(nullptr, size.x);
        snprintf(text, sizeof text, "the sphere radius %g is not above 0; no geometry", size.x);
        break;
    case GEOM_BOX:
        if (positive(size.x) && positive(size.y) && positive(size.z))
            return dCreateBox(nullptr, size.x, size.y, size.z);
        snprintf(text, sizeof text,
                 "the box %g x %g x %g has a side that is not above 0; no geometry", size.x,
                 size.y, size.z);
        break;
    case GEOM_CAPSULE:
        if (positive(size.x) && isfinite(size.y) && size.y >= 0.0f)
            return dCreateCapsule(nullptr, size.x, size.y);
        snprintf(text, sizeof text,
                 "the capsule of radius %g and length %g is no capsule ODE accepts; no geometry",
                 size.x, size.y);
        break;
    case GEOM_TRIMESH: {
        Drawable* mesh = getMesh();
        PolyMesh* poly = mesh ? mesh->asPolyMesh() : nullptr;
        // The data points into the mesh's kept triangle list; a mesh whose build failed builds
        // again later and would move it.
        if (poly && poly->isPrepared() && poly->getTriVertices() && poly->getTriIndices() &&
            poly->getTriIndexCount() >= 3 && poly->getTriVertexCount() > 0) {
            // Every point is checked before ODE gets the data.
            const MeshVertex* vertices = poly->getTriVertices();
            for (int i = 0; i < poly->getTriVertexCount(); ++i)
                if (!Node::isFinite(vertices[i].position)) {
                    snprintf(text, sizeof text,
                             "the mesh point %d is not finite; no triangle-mesh geometry", i);
                    reportPhysics(text);
                    return nullptr;
                }
            m_triMeshData = dGeomTriMeshDataCreate();
            // The index count is rounded down to whole triangles: 10 indices give 9, so three
            // triangles. Triangles are three ints apart.
            dGeomTriMeshDataBuildSingle(m_triMeshData, poly->getTriVertices(),
                                        (int)sizeof(MeshVertex), poly->getTriVertexCount(),
                                        poly->getTriIndices(), poly->getTriIndexCount() / 3 * 3,
                                        3 * (int)sizeof(int));
            return dCreateTriMesh(nullptr, m_triMeshData, nullptr, nullptr, nullptr);
        }
        snprintf(text, sizeof text, "has no built mesh with a triangle; no triangle-mesh geometry");
        break;
    }
    // A ray needs no size; it gets the largest double as its length.
    case GEOM_RAY: return dCreateRay(nullptr, DBL_MAX);
    default: return nullptr;  // type 4 and others make no geometry
    }
    reportPhysics(text);
    return nullptr;
}

void NodeObjectOdeGeom::prepare() {
    // Later calls return at once, even when the first one made no geometry.
    if (m_prepared) return;
    m_prepared = true;
    Engine* engine = getEngine();
    if (engine && engine->showHelpers && !m_gizmo) {
        m_gizmo = new OdeGeomGizmo(engine, nullptr);
        m_extraDrawable = m_gizmo;
    }
    // The meshes are initialised here because a triangle mesh needs a prepared PolyMesh.
    for (const LodEntry& lod : m_lods)
        if (PolyMesh* poly = lod.mesh ? lod.mesh->asPolyMesh() : nullptr) poly->init(true);

    Vec3 scale = getScale(0.0);
    // Example: scale (2,1,1) and dimensions (0.5,…) give a sphere of radius 1.
    Vec3 size(scale.x * m_dimensions.x, scale.y * m_dimensions.y, scale.z * m_dimensions.z);
    Vec3 p = getPosition(0.0);
    dMatrix3 rotation;
    getODERotation(0.0, rotation);
    // The transform parent's place at time 0: its own position channels and its rotation, the
    // pose its body is given.
    Vec3 parentPosition(0, 0, 0);
    dMatrix3 parentRotation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    if (m_transformParent) {
        parentPosition = m_transformParent->getPosition(0.0);
        m_transformParent->getODERotation(0.0, parentRotation);
    }
    const bool finitePose = Node::isFinite(p) && isFiniteRotation(rotation);
    // A body of the node's own stands where its node is, with a geometry or without one.
    if (m_body && finitePose) {
        dBodySetPosition(m_body, p.x, p.y, p.z);
        dBodySetRotation(m_body, rotation);
        takeBodyPose();
    }
    // Only these types stop on a pose that is not finite; other types reach createGeometry, which
    // makes nothing for them.
    if (m_geomType == GEOM_SPHERE || m_geomType == GEOM_BOX || m_geomType == GEOM_CAPSULE ||
        m_geomType == GEOM_TRIMESH || m_geomType == GEOM_RAY) {
        // The parent's rotation reaches ODE only through its body.
        const bool parentTurns = m_transformParent && m_transformParent->getBody();
        if (!finitePose || !Node::isFinite(parentPosition) ||
            (parentTurns && !isFiniteRotation(parentRotation))) {
            reportPhysics("the position or rotation at time 0 is not finite; no geometry");
            return;
        }
    }
    m_geom = createGeometry(size);
    if (!m_geom) return;

    if (m_transformParent) {
        m_transformParent->invalidate();
        dBodyID parentBody = m_transformParent->getBody();
        if (parentBody) {
            // Carried by the parent's body at the node's pose in the parent's frame.
            dReal offset[3];
            dMatrix3 offsetRotation;
            // The offset is taken from the parent's pose at time 0, the pose its body was given,
            // so at time 0 the geometry stands where the node does.
            poseInFrame(p, rotation, parentPosition, parentRotation, offset, offsetRotation);
            dGeomSetBody(m_geom, parentBody);
            dGeomSetOffsetPosition(m_geom, offset[0], offset[1], offset[2]);
            dGeomSetOffsetRotation(m_geom, offsetRotation);
        } else {
            // A parent without a body leaves the geometry at this world pose, because updateMatrix
            // skips nodes with a transform parent.
            dGeomSetPosition(m_geom, p.x, p.y, p.z);
            dGeomSetRotation(m_geom, rotation);
        }
    } else {
        dGeomSetPosition(m_geom, p.x, p.y, p.z);
        dGeomSetRotation(m_geom, rotation);
        if (m_body) dGeomSetBody(m_geom, m_body);
    }

    // Code that holds only the geometry can find the node through ODE's user data.
    dGeomSetData(m_geom, this);
    LW6Scene* scene = m_scene ? m_scene->asScene() : nullptr;
    // A space index outside the scene's spaces leaves the geometry in no space.
    if (scene && m_space >= 0 && m_space < scene->getSpaceCount())
        addToSpace(scene->findSpace(m_space).space);
}
