#include "obr/mirrorcamera.h"

#include "obr/profiler.h"

namespace {

const int ZONE_MIRROR_MATRIX = 8;

}  // namespace

MirrorCamera::MirrorCamera(SceneBase* scene, const Matrix& reflectedView, const Vec3& eye,
                           const Vec3& mirrorPoint, int planeCount, const Vec3& mirrorNormal,
                           Vec3* planeNormals, Node* sourceCamera)
    : NodeCommon(scene, NODE_MIRROR, 0),
      m_reflectedView(reflectedView),
      m_eye(eye),
      m_mirrorPoint(mirrorPoint),
      m_mirrorNormal(mirrorNormal),
      m_sourceCamera(sourceCamera),
      m_planeCount(planeNormals && planeCount > 0 ? planeCount : 0),
      m_planes(planeNormals),
      m_worldClipPlane{0, 0, 0, 0} {}

MirrorCamera::~MirrorCamera() { delete[] m_planes; }

const Matrix& MirrorCamera::getProjection(double time, float, float) {
    if (!m_sourceCamera) return NodeCommon::getProjection(time, m_near, m_far);
    float farPlane = m_sourceCamera->getFittedFar();
    if (hasFittedRange() && getFittedFar() > farPlane) farPlane = getFittedFar();
    return m_sourceCamera->getProjection(time, m_sourceCamera->getFittedNear(), farPlane);
}

void MirrorCamera::applyClipPlane(IDirect3DDevice9* device, const Matrix& viewProjection) const {
    float plane[4];
    clipSpacePlane(m_worldClipPlane, viewProjection, plane);
    device->SetClipPlane(0, plane);
}

void clipSpacePlane(const float world[4], const Matrix& viewProjection, float out[4]) {
    const Matrix inv = viewProjection.inverse();
    for (int j = 0; j < 4; ++j)
        out[j] = (float)((double)inv(j, 0) * world[0] + (double)inv(j, 1) * world[1] +
                         (double)inv(j, 2) * world[2] + (double)inv(j, 3) * world[3]);
}

bool MirrorCamera::isBoxCulled(const Vec4 corners[8]) const {
    for (int i = 0; i < m_planeCount; ++i) {
        const Vec3& n = m_planes[i];
        bool reached = false;
        for (int k = 0; k < 8 && !reached; ++k) reached = (corners[k].xyw() - m_eye).dot(n) >= 0.0f;
        if (!reached) return true;
    }
    for (int k = 0; k < 8; ++k)
        if ((corners[k].xyw() - m_mirrorPoint).dot(m_mirrorNormal) >= 0.0f) return false;
    return true;
}

const D3DVIEWPORT9& MirrorCamera::getViewport() {
    return m_sourceCamera ? m_sourceCamera->getViewport() : m_viewport;
}

void MirrorCamera::updateMatrix(double) {
    beginProfileZone(ZONE_MIRROR_MATRIX);
    m_world = m_reflectedView.inverseAffine();
    m_worldValid = true;
    endProfileZone(ZONE_MIRROR_MATRIX);
}

void MirrorCamera::updateProjection(double time) {
    if (m_sourceCamera)
        m_projection = static_cast<NodeCommon*>(m_sourceCamera)->getProjMatrix(time);
    else
        NodeCommon::updateProjection(time);
    m_projectionValid = true;
}
