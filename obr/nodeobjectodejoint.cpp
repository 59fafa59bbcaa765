/*
 * Turns a joint node into an ODE joint in the scene's world. prepare first drops any joint held,
 * then takes the anchor from the node's position at time 0 and the axes from the first two rows of
 * its rotation at time 0. Each end's body comes from its body node, with null standing for the
 * static world. Every case ODE would abort on is reported and refused before anything is created.
 * The joint made carries the node as its user data; releaseJoint destroys it and clears the
 * handle, so a second call does nothing.
 */
#include "obr/nodeobjectodejoint.h"

#include <math.h>

#include "common/binfile/report.h"
#include "obr/scene.h"

NodeObjectOdeJoint::NodeObjectOdeJoint(SceneBase* scene, int index) : Object(scene, index) {
    m_type = NODE_ODE_JOINT;
}

NodeObjectOdeJoint::~NodeObjectOdeJoint() { releaseJoint(); }

void NodeObjectOdeJoint::releaseJoint() {
    if (m_joint) dJointDestroy(m_joint);
    m_joint = nullptr;
}

namespace {

// What a joint type hands to ODE from its node: the anchor, and how many rows of the rotation as
// axes. ODE ends the process on an axis it cannot normalise (not finite, or of no length); a
// joint built at an anchor that is not finite is no joint either.
struct JointValues {
    bool anchor;
    int axes;
};

// Types not listed here (fixed, angular motor, unknown) need neither anchor nor axes, so they skip
// both checks in prepare. A hinge gives {true, 1}: the anchor and axis1 are checked, axis2 is not.
JointValues valuesOf(int type) {
    switch (type) {
    case NodeObjectOdeJoint::JOINT_BALL: return {true, 0};
    case NodeObjectOdeJoint::JOINT_HINGE: return {true, 1};
    case NodeObjectOdeJoint::JOINT_SLIDER: return {true, 1};  // the anchor into the bodies' frames
    case NodeObjectOdeJoint::JOINT_UNIVERSAL: return {true, 2};
    case NodeObjectOdeJoint::JOINT_HINGE2: return {true, 2};
    default: return {false, 0};
    }
}

// The 1e-6 floor refuses a zero row such as (0, 0, 0) from a degenerate rotation as well as
// non-finite ones.
bool usableAxis(const Vec3& v) { return Node::isFinite(v) && v.length() > 1e-6f; }

}  // namespace

void NodeObjectOdeJoint::prepare() {
    LW6Scene* scene = m_scene ? m_scene->asScene() : nullptr;
    // Released before the scene test, so a node whose scene is not an LW6Scene ends with no joint
    // rather than its old one.
    releaseJoint();
    if (!scene) return;
    dWorldID world = scene->getWorld();

    Vec3 anchor = getPosition(0.0);
    Matrix m = getRotationMatrix(0.0);
    // The identity rotation gives axis1 (1, 0, 0) and axis2 (0, 1, 0).
    Vec3 axis1(m(0, 0), m(0, 1), m(0, 2));
    Vec3 axis2(m(1, 0), m(1, 1), m(1, 2));
    dBodyID b1 = m_bodies[0] ? m_bodies[0]->getBody() : nullptr;
    dBodyID b2 = m_bodies[1] ? m_bodies[1]->getBody() : nullptr;

    // Two null ends pass here; only the same non-null body at both ends is refused.
    if (b1 && b1 == b2) {
        reportPhysics("joins a body with itself; no joint");
        return;
    }
    if (m_jointType == JOINT_HINGE2) {
        if (!b1 || !b2) {
            reportPhysics("a hinge-2 joint needs two bodies; no joint");
            return;
        }
        // The axes are apart when their cross product is longer than 1e-6: parallel rows such as
        // (1, 0, 0) and (2, 0, 0) give (0, 0, 0) and are refused.
        Vec3 c = axis1.cross(axis2);
        if (!Node::isFinite(axis1) || !Node::isFinite(axis2) || !(c.length() > 1e-6f)) {
            reportPhysics("the hinge-2 axes are not finite and apart; no joint");
            return;
        }
    }
    const JointValues uses = valuesOf(m_jointType);
    if (uses.anchor && !Node::isFinite(anchor)) {
        reportPhysics("the joint's position at time 0 is not finite; no joint");
        return;
    }
    if ((uses.axes >= 1 && !usableAxis(axis1)) || (uses.axes >= 2 && !usableAxis(axis2))) {
        reportPhysics("the joint's rotation at time 0 is not finite; no joint");
        return;
    }

    switch (m_jointType) {
    case JOINT_BALL:
        m_joint = dJointCreateBall(world, nullptr);
        dJointAttach(m_joint, b1, b2);
        dJointSetBallAnchor(m_joint, anchor.x, anchor.y, anchor.z);
        break;
    case JOINT_HINGE:
        m_joint = dJointCreateHinge(world, nullptr);
        dJointAttach(m_joint, b1, b2);
        dJointSetHingeAnchor(m_joint, anchor.x, anchor.y, anchor.z);
        dJointSetHingeAxis(m_joint, axis1.x, axis1.y, axis1.z);
        break;
    case JOINT_SLIDER:
        m_joint = dJointCreateSlider(world, nullptr);
        dJointAttach(m_joint, b1, b2);
        dJointSetSliderAxis(m_joint, axis1.x, axis1.y, axis1.z);
        // The world anchor is converted into each body's own frame; an end without a body leaves
        // its entry of m_relativeAnchors as it was.
        if (b1) dBodyGetPosRelPoint(b1, anchor.x, anchor.y, anchor.z, m_relativeAnchors[0]);
        if (b2) dBodyGetPosRelPoint(b2, anchor.x, anchor.y, anchor.z, m_relativeAnchors[1]);
        break;
    case JOINT_UNIVERSAL:
        m_joint = dJointCreateUniversal(world, nullptr);
        dJointAttach(m_joint, b1, b2);
        dJointSetUniversalAnchor(m_joint, anchor.x, anchor.y, anchor.z);
        dJointSetUniversalAxis1(m_joint, axis1.x, axis1.y, axis1.z);
        dJointSetUniversalAxis2(m_joint, axis2.x, axis2.y, axis2.z);
        CHECK(!"untested");
        break;
    case JOINT_HINGE2: {
        m_joint = dJointCreateHinge2(world, nullptr);
        dJointAttach(m_joint, b1, b2);
        dJointSetHinge2Anchor(m_joint, anchor.x, anchor.y, anchor.z);
        // Both axes in one call: ODE checks each axis against the other one.
        const dReal a1[3] = {axis1.x, axis1.y, axis1.z};
        const dReal a2[3] = {axis2.x, axis2.y, axis2.z};
        dJointSetHinge2Axes(m_joint, a1, a2);
        break;
    }
    case JOINT_FIXED:
        m_joint = dJointCreateFixed(world, nullptr);
        dJointAttach(m_joint, b1, b2);
        dJointSetFixed(m_joint);
        break;
    case JOINT_AMOTOR:
        m_joint = dJointCreateAMotor(world, nullptr);
        dJointAttach(m_joint, b1, b2);
        CHECK(!"implementation not finished");
        break;
    default:
        CHECK(0);
        break;
    }
    // Only a joint that was made gets the node as its data, so dJointGetData on it leads back to
    // this node.
    if (m_joint) dJointSetData(m_joint, this);
}
