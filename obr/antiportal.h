// AntiPortal: an invisible flat rectangle that hides what lies behind it. Each frame the scene
// gives it the object-to-clip matrix of the pass's camera; it builds the pyramid from the eye
// over the rectangle (four side planes through the eye and the rectangle's edges) closed by the
// rectangle's own plane. A point or box wholly inside that pyramid and behind the rectangle is
// hidden.
//
// All tests work in clip space with w in place of z: (x, y, w). The eye is the origin there, so
// the side planes pass through the origin and nothing is divided by w; a rectangle reaching
// behind the eye's plane still gives the right pyramid.
//
// The rectangle is the mesh's bounding box, which must be flat along one axis. Its orientation
// comes from the first polygon of the mesh whose normal is not zero: the portal hides what lies
// behind that polygon's front face, seen from its front side only.
#pragma once

#include "obr/3dmath.h"
#include "obr/object.h"

class AntiPortal : public Object {
public:
    AntiPortal(SceneBase* scene, int index);
    ~AntiPortal() override;

    // M is object-to-clip (world matrix, camera inverse, camera projection). Rebuilds the side
    // planes and the portal plane; true when the portal can be used this frame, that is when the
    // eye lies on the front side of the rectangle. False (and nothing is hidden) for a mesh box
    // that is not flat, and for an object without a polygon mesh or without a polygon whose
    // normal is not zero (reported once).
    bool update(const Matrix& M, double time);

    // p in clip space (x, y, z, w): strictly inside all four side planes and behind the
    // rectangle's plane. Meaningful after an update that returned true.
    bool occludesPoint(const Vec4& p) const;
    // All eight corners occluded.
    bool occludesBox(const Vec4 corners[8]) const;

    const Vec3& getEye() const { return m_eye; }
    const Vec3& getPortalPoint() const { return m_portalPoint; }
    const Vec3& getPortalNormal() const { return m_portalNormal; }
    // Side plane i (0..3): unit normal through the eye, pointing into the pyramid.
    const Vec3& getSidePlane(int i) const { return m_sidePlanes[i & 3]; }

private:
    // Planes that hide nothing.
    void clear();
    // (x, y, w) strictly inside the side planes and behind the portal's plane.
    bool inside(float x, float y, float w) const;

    // (x, y, w) of the eye: always the origin.
    Vec3 m_eye;
    // A point of the rectangle's plane and its unit normal, pointing away from the hidden side.
    Vec3 m_portalPoint;
    Vec3 m_portalNormal;
    Vec3 m_sidePlanes[4];
    // The missing orientation is reported once.
    bool m_reportedNoPolygon;
};
