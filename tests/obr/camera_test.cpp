#include "obr/camera.h"

#include <gtest/gtest.h>
#include <math.h>

#include "obr/scenebase.h"
#include "support/engine_setup.h"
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

TEST(Camera, ViewportFromTheEngine) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    SceneBase scene(&e);
    Camera camera(&scene, 0);
    e.viewportX = 16;
    e.viewportY = 8;
    e.renderTargetWidth = 320;
    e.renderTargetHeight = 200;
    const D3DVIEWPORT9& v = camera.getViewport();
    EXPECT_EQ(16u, v.X);
    EXPECT_EQ(8u, v.Y);
    EXPECT_EQ(320u, v.Width);
    EXPECT_EQ(200u, v.Height);
    EXPECT_EQ(0.0f, v.MinZ);
    EXPECT_EQ(1.0f, v.MaxZ);
    // Read again at every call: a shadow pass changes the render-target size.
    e.renderTargetWidth = 1024;
    EXPECT_EQ(1024u, camera.getViewport().Width);
    // Other nodes keep their own record.
    NodeCommon light(&scene, NODE_LIGHT, 0);
    EXPECT_EQ(0u, light.getViewport().X);
    EXPECT_EQ(512u, light.getViewport().Width);
    EXPECT_EQ(512u, light.getViewport().Height);
}

// The base projection from the zoom at the time and the engine's angles, reference and eye;
// the camera also sets the engine's focal length.
TEST(Camera, ProjectionFromTheEngine) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    SceneBase scene(&e);
    Camera camera(&scene, 0);
    Envelope* zoom = new Envelope();
    zoom->addKeyLinear(0, 3.2f);
    zoom->addKeyLinear(1, 6.4f);
    camera.zoomFactor().setAnimator(zoom);
    struct Row {
        double t;
        int eye;
        float reference, separation;
        float focal, p11, p22, p31;
    };
    // The stereo shift is _11 * 0.06 * 0.5 * the engine's separation (not its scale, 4).
    const Row rows[] = {
        {0, -1, 100, 1, 100, 2.4f, 3.2f, 0},      {1, -1, 100, 1, 200, 4.8f, 6.4f, 0},
        {0, -1, 50, 1, 100, 4.8f, 6.4f, 0},       {0, 0, 100, 2, 100, 2.4f, 3.2f, -0.144f},
        {0.5, 1, 100, 2, 150, 3.6f, 4.8f, 0.216f}, {0, 2, 100, 1, 100, 2.4f, 3.2f, 1},
        {0, 3, 100, 1, 100, 2.4f, 3.2f, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        e.currentEye = row.eye;
        e.focalReference = row.reference;
        e.eyeSeparation = row.separation;
        camera.invalidate();
        Matrix expected;
        for (float& x : expected.m) x = 0;
        expected(0, 0) = row.p11;
        expected(1, 1) = row.p22;
        expected(2, 0) = row.p31;
        expected(2, 2) = 1;
        expected(2, 3) = 1;
        expectMatrixNear(expected, camera.getProjMatrix(row.t));
        EXPECT_NEAR(row.focal, e.focalLength, 1e-4);
    }
    // Fitting the depth range keeps the scale; the next base projection is the camera's again.
    e.currentEye = -1;
    camera.invalidate();
    const Matrix& fitted = camera.getProjection(0, 1.0f, 1000.0f);
    EXPECT_NEAR(2.4f, fitted(0, 0), 1e-5);
    float n = 1.0f - 0.0001f, f = 1000.0f + 0.0001f;
    EXPECT_FLOAT_EQ(f / (f - n), fitted(2, 2));
    EXPECT_FLOAT_EQ(-n * f / (f - n), fitted(3, 2));
    e.focalLength = 0;
    EXPECT_EQ(1.0f, camera.getProjMatrix(0)(2, 2));
    EXPECT_NEAR(100.0f, e.focalLength, 1e-4);
}

// In stereo every invalidation rebuilds the eye matrix for the engine's eye (offset along the
// camera's own X axis); outside stereo it is built once.
TEST(Camera, StereoEyesThroughTheEngine) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    SceneBase scene(&e);
    // Heading 90 turns the camera's X axis to world -Z.
    Camera* camera = new Camera(&scene, 0, 1, 2, 3, (float)(PI / 2), 0, 0);
    scene.addCamera(camera);
    auto eyeAt = [&]() {
        Matrix m, inv;
        camera->getMatrix(m, 0, true);
        camera->getInvMatrix(inv, 0, true);
        expectMatrixNear(g_identity, Matrix::mulAffine(m, inv));
        return m.getTranslation();
    };
    expectVecNear(Vec3(1, 2, 3), eyeAt());
    e.currentEye = 0;
    expectVecNear(Vec3(1, 2, 3), eyeAt());  // cached until invalidated
    scene.invalidateNodes(nullptr);
    expectVecNear(Vec3(1, 2, 3.12f), eyeAt());
    e.currentEye = 1;
    scene.invalidateNodes(nullptr);
    expectVecNear(Vec3(1, 2, 2.88f), eyeAt());
    // The world matrix itself carries no eye.
    Matrix world;
    expectVecNear(Vec3(1, 2, 3), camera->getMatrix(world, 0, false).getTranslation());

    // Both the engine's separation and its scale enter the offset: 0.06 * 0.5 * 2 * 8.
    e.eyeSeparation = 2.0f;
    e.eyeSeparationScale = 8.0f;
    scene.invalidateNodes(nullptr);
    expectVecNear(Vec3(1, 2, 2.52f), eyeAt());
}
