// MirrorCamera: the viewpoint of one reflection. A mesh with a mirror surface makes one on the
// stack while the scene is drawn through the mirror: its view is the source camera's view
// reflected in the mirror plane, its projection and viewport are the source camera's, and its
// culling keeps only what can be seen through the mirror's outline behind the mirror.
//
// The culling works in the clip-space (x, y, w) coordinates of the source camera's projection,
// where the eye is the origin and every plane through the eye is a plane through the origin. A
// point of the mirror plane keeps its place under the reflection, so the outline and the mirror
// plane are the same in the source camera's and in the reflected clip space.
#pragma once

#include "obr/node.h"

class MirrorCamera : public NodeCommon {
public:
    // Takes ownership of planeNormals (new[], planeCount entries): planes through the eye whose
    // normals point into the visible region.
    MirrorCamera(SceneBase* scene, const Matrix& reflectedView, const Vec3& eye,
                 const Vec3& mirrorPoint, int planeCount, const Vec3& mirrorNormal,
                 Vec3* planeNormals, Node* sourceCamera);
    ~MirrorCamera() override;
    MirrorCamera(const MirrorCamera&) = delete;
    MirrorCamera& operator=(const MirrorCamera&) = delete;

    // The source camera's projection for the depth range fitted to it, its far plane moved out
    // to the range the frame pass fitted to the reflection when that reaches farther (what a
    // mirror shows lies behind it, often beyond everything the camera sees directly); the given
    // planes are not used.
    const Matrix& getProjection(double time, float nearPlane, float farPlane) override;
    // Culled unless every side plane has a corner on its inner side (or on it) and some corner
    // lies on or beyond the mirror plane as seen from the eye. No near, far or frustum test.
    bool isBoxCulled(const Vec4 corners[8]) const override;
    const D3DVIEWPORT9& getViewport() override;
    // The world matrix is the inverse of the reflected view (so the inverse world matrix, the
    // view of the frame pass, is the reflected view again).
    void updateMatrix(double time) override;
    // The source camera's base projection.
    void updateProjection(double time) override;

    // The mirror plane in world space (n.x, n.y, n.z, d), facing what the reflection keeps.
    void setWorldClipPlane(const float plane[4]) {
        for (int i = 0; i < 4; ++i) m_worldClipPlane[i] = plane[i];
    }
    const float* getWorldClipPlane() const { return m_worldClipPlane; }
    // For shaders the device's clip plane 0 is the mirror plane in clip space: the frame pass
    // sets it again once it has fixed the reflection's projection.
    void applyClipPlane(IDirect3DDevice9* device, const Matrix& viewProjection) const;

    const Matrix& getReflectedView() const { return m_reflectedView; }
    const Vec3& getEye() const { return m_eye; }
    const Vec3& getMirrorPoint() const { return m_mirrorPoint; }
    const Vec3& getMirrorNormal() const { return m_mirrorNormal; }
    Node* getSourceCamera() const { return m_sourceCamera; }
    int getPlaneCount() const { return m_planeCount; }
    const Vec3* getPlanes() const { return m_planes; }

private:
    Matrix m_reflectedView;
    Vec3 m_eye;
    Vec3 m_mirrorPoint;
    Vec3 m_mirrorNormal;
    Node* m_sourceCamera;
    int m_planeCount;
    Vec3* m_planes;
    float m_worldClipPlane[4];
};

// A world-space plane (row 4-vector) as the plane of the clip space that viewProjection maps the
// world into: plane times the transpose of the inverse of viewProjection.
void clipSpacePlane(const float world[4], const Matrix& viewProjection, float out[4]);
