#include "obr/bone.h"

#include <gtest/gtest.h>

#include <utility>

#include "obr/drawable.h"
#include "support/math_expect.h"
#include "support/report_capture.h"

namespace {

const float DEG = 3.14159265358979f / 180.0f;


Matrix skin(Bone& b, double t) { return Matrix::mulAffine(b.getRestInvMatrix(t), b.getPoseMatrix(t)); }

// Rest data, and the channels set to the same pose.
void pose(Bone& b, const Vec3& position, float h, float p, float bank, bool channelsToo) {
    b.setRestPosition(position);
    b.setRestRotation(Vec3(p, h, bank));
    if (channelsToo) {
        b.setPosition(position);
        b.heading().setValue(h);
        b.pitch().setValue(p);
        b.bank().setValue(bank);
    }
}

}  // namespace

TEST(Bone, IdentityAndIndex) {
    Bone b(nullptr, 2, 3);
    EXPECT_EQ(2 + 3 * 65536, b.getIndex());
    EXPECT_EQ(NODE_BONE, b.getType());
    expectMatrixNear(g_identity, b.getRestMatrix(0));
    expectMatrixNear(g_identity, b.getRestInvMatrix(0));
    expectMatrixNear(g_identity, b.getPoseMatrix(0));
    expectMatrixNear(g_identity, skin(b, 0));
    ASSERT_NE(nullptr, b.getExtraDrawable());
    EXPECT_FLOAT_EQ(1.0f, b.getRestLength());
    EXPECT_FLOAT_EQ(1.0f, b.strength);
    EXPECT_FLOAT_EQ(1.0f, b.maxRange);
}

// At rest the skin matrix is the identity, also under a parent bone at rest.
TEST(Bone, SkinAtRestIsIdentity) {
    Bone parent(nullptr, 0, 0), child(nullptr, 0, 1);
    pose(parent, Vec3(1, 2, 3), 30 * DEG, -20 * DEG, 10 * DEG, true);
    pose(child, Vec3(0, 0, 2), -45 * DEG, 15 * DEG, 60 * DEG, true);
    child.setParentBone(&parent);
    expectMatrixNear(g_identity, skin(parent, 0), 1e-5f);
    expectMatrixNear(g_identity, skin(child, 0), 1e-5f);
    // The rest matrix by hand: Rz(B) * Rx(P) * Ry(H) * T(rest position), then the parent's.
    Matrix own = Matrix::mulAffine(Matrix::mulAffine(Node::rz(60 * DEG), Node::rx(15 * DEG)), Node::ry(-45 * DEG));
    own(3, 2) = 2;
    expectMatrixNear(Matrix::mulAffine(own, parent.getRestMatrix(0)), child.getRestMatrix(0));
}

TEST(Bone, PoseFollowsChannelsAndParent) {
    Bone parent(nullptr, 0, 0), child(nullptr, 0, 1);
    child.setParentBone(&parent);
    child.setPosition(Vec3(0, 0, 1));
    parent.heading().setValue(90 * DEG);
    // The child's origin: (0, 0, 1) turned by the parent's heading 90 is (1, 0, 0).
    Vec3 o = Vec3(0, 0, 0).transformPoint(child.getPoseMatrix(0));
    EXPECT_NEAR(1.0f, o.x, 1e-6);
    EXPECT_NEAR(0.0f, o.z, 1e-6);
    // The pose stays until the bone is invalidated; the rest matrix for the bone's life.
    parent.heading().setValue(0.0f);
    const Matrix cached = child.getPoseMatrix(0);
    parent.invalidate();
    expectMatrixNear(cached, child.getPoseMatrix(0));
    child.invalidate();
    o = Vec3(0, 0, 0).transformPoint(child.getPoseMatrix(0));
    EXPECT_NEAR(1.0f, o.z, 1e-6);

    Matrix rest = child.getRestMatrix(0);
    child.setRestPosition(Vec3(5, 5, 5));
    child.invalidate();
    expectMatrixNear(rest, child.getRestMatrix(0));
}

// A bone's links are checked with the node links: the parent bone, the object that is its node
// parent, targets and goals all count. A refused link is reported once and not made.
TEST(Bone, LinksThatWouldCloseACircleAreRefused) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = false;
    Bone a(nullptr, 0, 0), b(nullptr, 0, 1), c(nullptr, 0, 2);
    NodeCommon object(nullptr, NODE_OBJECT, 0), null(nullptr, NODE_OBJECT, 1);
    a.setName("a");
    b.setName("b");
    object.setName("object");
    EXPECT_FALSE(a.setParentBone(&a));
    EXPECT_EQ(nullptr, a.getParentBone());
    // The reader makes a bone's parent both its parent bone and its node parent.
    EXPECT_TRUE(a.setParent(&object));
    EXPECT_TRUE(b.setParentBone(&a));
    EXPECT_TRUE(b.setParent(&a));
    EXPECT_FALSE(a.setParentBone(&b));
    EXPECT_FALSE(a.setTarget(&b));  // b's pose reads a's
    EXPECT_FALSE(object.setTarget(&b));  // b's world matrix reads the object's
    // A goal parented to a bone of the chain.
    EXPECT_TRUE(null.setParent(&b));
    EXPECT_FALSE(a.setGoal(&null));
    EXPECT_TRUE(c.setGoal(&null));
    EXPECT_EQ(5u, ReportCapture::countOf(_CRT_ERROR));
    EXPECT_EQ(nullptr, a.getParentBone());
    EXPECT_EQ(&object, a.getParent());
    EXPECT_EQ(nullptr, a.getTarget());
    EXPECT_EQ(nullptr, a.getGoal());
    EXPECT_EQ(nullptr, object.getTarget());
}

// A parent-bone circle used to lose the link at which evaluation found it; now the link set last
// is refused and the matrices are the same in either order of evaluation.
TEST(Bone, EvaluationOrderChangesNoLink) {
    for (bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst ? "a first" : "b first");
        ReportCapture capture;
        g_assertLevel = 3;
        g_collectErrors = false;
        Bone a(nullptr, 0, 0), b(nullptr, 0, 1);
        EXPECT_TRUE(a.setParentBone(&b));
        EXPECT_FALSE(b.setParentBone(&a));
        a.setRestPosition(Vec3(1, 0, 0));
        b.setRestPosition(Vec3(0, 1, 0));
        a.setPosition(Vec3(1, 0, 0));
        b.heading().setValue(90 * DEG);
        Bone* order[2] = {&a, &b};
        if (!aFirst) std::swap(order[0], order[1]);
        for (Bone* bone : order) {
            bone->getRestMatrix(0);
            bone->getPoseMatrix(0);
        }
        EXPECT_EQ(&b, a.getParentBone());
        EXPECT_EQ(nullptr, b.getParentBone());
        expectVecNear(Vec3(1, 1, 0), Vec3(0, 0, 0).transformPoint(a.getRestMatrix(0)));
        // a's origin (1, 0, 0) turned by b's heading 90 is (0, 0, -1).
        expectVecNear(Vec3(0, 0, -1), Vec3(0, 0, 0).transformPoint(a.getPoseMatrix(0)));
        expectVecNear(Vec3(0, 1, 0), Vec3(0, 0, 0).transformPoint(b.getRestMatrix(0)));
        EXPECT_EQ(1u, ReportCapture::countOf(_CRT_ERROR));
    }
}

TEST(BoneGizmo, Shape) {
    Gizmo::LineVertex v[24];
    ASSERT_EQ(12, BoneGizmo::buildLines(2.0f, v));
    float maxZ = 0, maxHalfWidth = 0;
    for (const Gizmo::LineVertex& p : v) {
        maxZ = fmaxf(maxZ, p.z);
        maxHalfWidth = fmaxf(maxHalfWidth, fmaxf(fabsf(p.x), fabsf(p.y)));
        if (p.z != 0.0f && p.z != 2.0f) {
            EXPECT_FLOAT_EQ(0.2f, p.z);  // the waist
        }
        EXPECT_EQ(0xFF00CC00u, p.color);
    }
    EXPECT_FLOAT_EQ(2.0f, maxZ);
    EXPECT_FLOAT_EQ(0.2f, maxHalfWidth);
    // From the origin first, then the waist square, then from the tip.
    EXPECT_EQ(0.0f, v[0].z);
    EXPECT_FLOAT_EQ(0.2f, v[8].z);
    EXPECT_FLOAT_EQ(2.0f, v[16].z);
}
