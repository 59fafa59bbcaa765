#include "obr/camera.h"

#include <gtest/gtest.h>
#include <math.h>

#include "support/math_expect.h"

namespace {

const double PI = 3.14159265358979323846;
// The engine's default view angles in degrees.
const float ANGLE_X = (float)(2.0 * atan(1.0 / 2.4) * 180.0 / PI);
const float ANGLE_Y = (float)(2.0 * atan(1.0 / 3.2) * 180.0 / PI);


}  // namespace

TEST(Camera, EyeMatrices) {
    struct Row {
        int axis;
        Vec3 forward;
    };
    const Row rows[] = {{Camera::VIEW_X, Vec3(1, 0, 0)}, {Camera::VIEW_MINUS_Y, Vec3(0, -1, 0)},
                        {Camera::VIEW_Z, Vec3(0, 0, 1)}, {7, Vec3(0, 0, 1)}};
    for (const Row& row : rows)
        expectVecNear(row.forward, Vec3(0, 0, 1).transformDirection(Camera::eyeMatrix(row.axis, -1, 0.12f)));
    // Stereo: the camera default 0.06 with the engine defaults 1.0 and 4.0 gives 0.12 per eye.
    float offset = 0.06f * 0.5f * 1.0f * 4.0f;
    expectVecNear(Vec3(-0.12f, 0, 0), Vec3(0, 0, 0).transformPoint(Camera::eyeMatrix(Camera::VIEW_Z, 0, offset)));
    expectVecNear(Vec3(0.12f, 0, 0), Vec3(0, 0, 0).transformPoint(Camera::eyeMatrix(Camera::VIEW_Z, 1, offset)));
    expectVecNear(Vec3(0, 0, 0), Vec3(0, 0, 0).transformPoint(Camera::eyeMatrix(Camera::VIEW_Z, 2, offset)));
    // The eye offset comes before the view axis: along the eye's own X, which looking along +X
    // is -Z.
    expectVecNear(Vec3(0, 0, -0.12f), Vec3(0, 0, 0).transformPoint(Camera::eyeMatrix(Camera::VIEW_X, 1, offset)));
}

TEST(Camera, Projection) {
    // Zoom 3.2 gives the focal length 100 = the reference: _11 = 2.4, _22 = 3.2.
    Matrix p = Camera::projectionMatrix(3.2f * 31.25f, 100.0f, ANGLE_X, ANGLE_Y, -1, 0.03f);
    EXPECT_NEAR(2.4f, p(0, 0), 1e-5);
    EXPECT_NEAR(3.2f, p(1, 1), 1e-5);
    EXPECT_EQ(1.0f, p(2, 2));
    EXPECT_EQ(1.0f, p(2, 3));
    EXPECT_EQ(0.0f, p(3, 3));
    EXPECT_EQ(0.0f, p(2, 0));
    // Zoom 6.4 doubles the scale.
    p = Camera::projectionMatrix(6.4f * 31.25f, 100.0f, ANGLE_X, ANGLE_Y, -1, 0.03f);
    EXPECT_NEAR(4.8f, p(0, 0), 1e-5);
    EXPECT_NEAR(6.4f, p(1, 1), 1e-5);
    // The stereo shift per eye: -(_11) and +(_11) times separation 0.06 * 0.5 * 1.0.
    struct Row {
        int eye;
        float shift;
    };
    const Row rows[] = {{0, -2.4f * 0.03f}, {1, 2.4f * 0.03f}, {2, 1.0f}, {3, -1.0f}, {4, 0.0f}};
    for (const Row& row : rows) {
        p = Camera::projectionMatrix(100.0f, 100.0f, ANGLE_X, ANGLE_Y, row.eye, 0.03f);
        EXPECT_NEAR(row.shift, p(2, 0), 1e-6) << row.eye;
    }
}

TEST(Camera, MatricesWithAndWithoutEye) {
    Camera camera(nullptr, 0, 1, 2, 3, 0.5f, 0.25f, 0.0f);
    EXPECT_EQ(NODE_CAMERA, camera.getType());
    EXPECT_FLOAT_EQ(3.2f, camera.getZoomFactor(0));
    EXPECT_FLOAT_EQ(0.06f, camera.getEyeSeparation());
    EXPECT_FLOAT_EQ(1.0f, camera.positionX().getValue());
    EXPECT_FLOAT_EQ(0.5f, camera.heading().getValue());
    camera.setViewAxis(Camera::VIEW_MINUS_Y);
    Matrix world, withEye, inv, invWithEye;
    camera.getMatrix(world, 0, false);
    camera.getMatrix(withEye, 0, true);
    camera.getInvMatrix(inv, 0, false);
    camera.getInvMatrix(invWithEye, 0, true);
    Matrix eye = Camera::eyeMatrix(Camera::VIEW_MINUS_Y, -1, 0);
    Matrix expected = Matrix::mulAffine(eye, world);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(expected.m[i], withEye.m[i], 1e-5) << i;
    Matrix one = Matrix::mulAffine(withEye, invWithEye);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(g_identity.m[i], one.m[i], 1e-5) << i;
    one = Matrix::mulAffine(world, inv);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(g_identity.m[i], one.m[i], 1e-5) << i;
    // Camera-space forward (0, 0, 1) through the eye matrix is the node's -Y axis.
    Vec3 forward = Vec3(0, 0, 1).transformDirection(withEye);
    expectVecNear(Vec3(0, -1, 0).transformDirection(world), forward);
}
