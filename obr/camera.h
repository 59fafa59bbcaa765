// Camera: the viewing node. Zoom, view axis, stereo eye offset, and the projection derived from
// the engine's view angles and focal length.
#pragma once

#include "obr/node.h"

class Camera : public NodeCommon {
public:
    // View axes: 0 looks along +X, 1 along -Y, anything else along +Z.
    enum { VIEW_X = 0, VIEW_MINUS_Y = 1, VIEW_Z = 2 };

    Camera(SceneBase* scene, int index);
    Camera(SceneBase* scene, int index, float x, float y, float z, float heading, float pitch,
           float bank);
    ~Camera() override {}

    // The world matrix; withEye puts the eye matrix in front of it.
    const Matrix& getMatrix(Matrix& out, double time, bool withEye) override;
    // The inverse world matrix; withEye appends the inverse eye matrix.
    const Matrix& getInvMatrix(Matrix& out, double time, bool withEye) override;
    // The engine's viewport origin and render-target size.
    const D3DVIEWPORT9& getViewport() override;
    // Outside stereo the eye matrix stays for the camera's life.
    void invalidate() override;
    void updateProjection(double time) override;

    void updateEyeMatrix();
    // The eye matrix of a view axis for the stereo eye being rendered (0 left, 1 right, else
    // none); offset = eye separation * 0.5 * the engine's separation * its separation scale.
    static Matrix eyeMatrix(int viewAxis, int eye, float offset);
    // The base projection for a focal length: the scale k = focalLength / focalReference over
    // the tangents of the half view angles (degrees), and the stereo shift of column 0 into
    // row 2 by the eye (0 and 1: minus and plus _11 * stereoShift; 2: 1; 3: -1).
    static Matrix projectionMatrix(float focalLength, float focalReference, float viewAngleX,
                                   float viewAngleY, int eye, float stereoShift);
    const Matrix& getEyeMatrix() {
        if (!m_eyeValid) updateEyeMatrix();
        return m_eye;
    }

    int getViewAxis() const { return m_viewAxis; }
    void setViewAxis(int axis) {
        m_viewAxis = axis;
        m_eyeValid = false;
    }
    EnvelopedValue& zoomFactor() { return m_zoom; }
    float getZoomFactor(double time) { return m_zoom.get(time); }
    float getEyeSeparation() const { return m_eyeSeparation; }
    void setEyeSeparation(float s) {
        m_eyeSeparation = s;
        m_eyeValid = false;
    }

protected:
    int m_viewAxis;
    EnvelopedValue m_zoom;
    float m_eyeSeparation;
    Matrix m_eye, m_invEye;
    bool m_eyeValid;
};
