/*
 * Builds the camera's matrices. The node matrix comes from Node and is combined with a cached eye
 * matrix that turns to the view axis and shifts by half the stereo separation. A projection is
 * built from the engine's view angles, focal length and current eye. The eye matrix and its
 * inverse are rebuilt lazily whenever m_eyeValid is false, which the view-axis and separation
 * setters and a stereo invalidate clear.
 */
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
    // Refreshed even when withEye is false, so m_eye is current for later readers.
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

// Rebuilt from the engine on every call. The returned reference points at a member that the next
// call overwrites.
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
    int eye = getEngine() ? getEngine()->currentEye : -1;
    // The eye offset depends on which eye is being rendered, so the cached eye matrix is dropped
    // only during stereo rendering.
    if (eye == 0 || eye == 1) m_eyeValid = false;
}

Matrix Camera::eyeMatrix(int viewAxis, int eye, float offset) {
    Matrix m;
    switch (viewAxis) {
    case VIEW_X: m = Matrix(0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 0); break;
    case VIEW_MINUS_Y: m = Matrix(1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0); break;
    default: m = g_identityAffine; break;
    }
    if (eye == 0 || eye == 1) {
        // The left eye moves x by -offset and the right eye by +offset. Separation 0.06 with
        // engine separation and scale 1 gives an offset of 0.03.
        Matrix shift(1, 0, 0, 0, 1, 0, 0, 0, 1, eye == 0 ? -offset : offset, 0, 0);
        m = Matrix::mulAffine(shift, m);
    }
    return m;
}

void Camera::updateEyeMatrix() {
    Engine* engine = getEngine();
    int eye = engine ? engine->currentEye : -1;
    float offset = engine ? m_eyeSeparation * 0.5f * engine->eyeSeparation *
                                engine->eyeSeparationScale
                          : 0.0f;
    m_eye = eyeMatrix(m_viewAxis, eye, offset);
    m_invEye = m_eye.inverseAffine();
    m_eyeValid = true;
}

Matrix Camera::projectionMatrix(float focalLength, float focalReference, float viewAngleX,
                                float viewAngleY, int eye, float stereoShift) {
    // pi / 360 turns degrees into half-angle radians: a 90-degree view with k = 1 gives tan(45°) =
    // 1 and a scale of 1.
    const double toHalfRadians = 3.14159265358979323846 / 360.0;
    float k = focalLength / focalReference;
    Matrix p;
    for (float& e : p.m) e = 0.0f;
    p(0, 0) = (float)(k / tan(viewAngleX * toHalfRadians));
    p(1, 1) = (float)(k / tan(viewAngleY * toHalfRadians));
    p(2, 2) = 1.0f;
    p(2, 3) = 1.0f;
    switch (eye) {
    case 0: p(2, 0) = -p(0, 0) * stereoShift; break;
    case 1: p(2, 0) = p(0, 0) * stereoShift; break;
    case 2: p(2, 0) = 1.0f; break;
    case 3: p(2, 0) = -1.0f; break;
    default: break;
    }
    return p;
}

void Camera::updateProjection(double time) {
    Engine* engine = getEngine();
    // Stored on the engine for other readers; the default zoom 3.2 gives a focal length of 100.
    // The stereo shift here leaves out the engine's eyeSeparationScale, which the eye matrix
    // includes.
    engine->focalLength = m_zoom.get(time) * 31.25f;
    m_projection = projectionMatrix(engine->focalLength, engine->focalReference,
                                    engine->viewAngleX, engine->viewAngleY, engine->currentEye,
                                    m_eyeSeparation * 0.5f * engine->eyeSeparation);
    m_projectionValid = true;
}
