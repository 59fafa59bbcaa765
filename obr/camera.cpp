#include "obr/camera.h"

#include <math.h>

#include "obr/engine.h"

Camera::Camera(SceneBase* scene, int index)
    : NodeCommon(scene, NODE_CAMERA, index), m_viewAxis(VIEW_Z), m_zoom(3.2f),
      m_eyeSeparation(0.06f), m_eye(g_identity), m_invEye(g_identity), m_eyeValid(false) {}

Camera::Camera(SceneBase* scene, int index, float x, float y, float z, float heading,
               float pitch, float bank)
    : Camera(scene, index) {
    m_position[0].setValue(x);
    m_position[1].setValue(y);
    m_position[2].setValue(z);
    m_heading.setValue(heading);
    m_pitch.setValue(pitch);
    m_bank.setValue(bank);
}

const Matrix& Camera::getMatrix(Matrix& out, double time, bool withEye) {
    Node::getMatrix(out, time, false);
    if (!m_eyeValid) updateEyeMatrix();
    if (withEye) out = Matrix::mulAffine(m_eye, out);
    return out;
}

const Matrix& Camera::getInvMatrix(Matrix& out, double time, bool withEye) {
    Node::getInvMatrix(out, time, false);
    if (withEye) {
        if (!m_eyeValid) updateEyeMatrix();
        out = Matrix::mulAffine(out, m_invEye);
    }
    return out;
}

const D3DVIEWPORT9& Camera::getViewport() {
    Engine* engine = getEngine();
    m_viewport.X = (DWORD)engine->viewportX;
    m_viewport.Y = (DWORD)engine->viewportY;
    m_viewport.Width = (DWORD)engine->renderTargetWidth;
    m_viewport.Height = (DWORD)engine->renderTargetHeight;
    m_viewport.MinZ = 0.0f;
    m_viewport.MaxZ = 1.0f;
    return m_viewport;
}

void Camera::invalidate() {
    Node::invalidate();
    int eye = getEngine()->currentEye;
    if (eye == 0 || eye == 1) m_eyeValid = false;
}

void Camera::updateEyeMatrix() {
    switch (m_viewAxis) {
    case VIEW_X: m_eye = Matrix(0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 0); break;
    case VIEW_MINUS_Y: m_eye = Matrix(1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0); break;
    default: m_eye = g_identityAffine; break;
    }
    Engine* engine = getEngine();
    int eye = engine->currentEye;
    if (eye == 0 || eye == 1) {
        float x = m_eyeSeparation * 0.5f * engine->eyeSeparation * engine->eyeSeparationScale;
        if (eye == 0) x = -x;
        Matrix shift(1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0);
        m_eye = Matrix::mulAffine(shift, m_eye);
    }
    m_invEye = m_eye.inverseAffine();
    m_eyeValid = true;
}

void Camera::updateProjection(double time) {
    Engine* engine = getEngine();
    engine->focalLength = m_zoom.get(time) * 31.25f;
    float k = engine->focalLength / engine->focalReference;
    const double toHalfRadians = 3.14159265358979323846 / 360.0;
    for (float& e : m_projection.m) e = 0.0f;
    m_projection(0, 0) = (float)(k / tan(engine->viewAngleX * toHalfRadians));
    m_projection(1, 1) = (float)(k / tan(engine->viewAngleY * toHalfRadians));
    m_projection(2, 2) = 1.0f;
    m_projection(2, 3) = 1.0f;
    float sx = m_projection(0, 0) * m_eyeSeparation * 0.5f * engine->eyeSeparation;
    switch (engine->currentEye) {
    case 0: m_projection(2, 0) = -sx; break;
    case 1: m_projection(2, 0) = sx; break;
    case 2: m_projection(2, 0) = 1.0f; break;
    case 3: m_projection(2, 0) = -1.0f; break;
    default: m_projection(2, 0) = 0.0f; break;
    }
    m_projectionValid = true;
}
