// NodeObjectOdeJoint: a physics joint node (node type 6), an object that joins the bodies of two
// nodes. The scene file gives the joint type and the item ids of the two bodies (resolved to
// nodes once the file's items exist); preparing the node builds the joint in the scene's world
// at the node's position and rotation at time 0, replacing the one it had.
//
// A node without a body, or no node, stands for the static world. ODE aborts on joints it does
// not accept, so a joint of a body with itself, a joint whose anchor or axes (its position and
// rotation at time 0) are not finite, and a hinge-2 joint without both bodies or with axes that
// are not apart, is reported (file, line, node) and not made.
#pragma once

#include <ode/ode.h>

#include "obr/object.h"

class NodeObjectOdeJoint : public Object {
public:
    // ODE's joint type numbers.
    enum {
        JOINT_BALL = 1,
        JOINT_HINGE = 2,
        JOINT_SLIDER = 3,
        JOINT_CONTACT = 4,
        JOINT_UNIVERSAL = 5,
        JOINT_HINGE2 = 6,
        JOINT_FIXED = 7,
        JOINT_AMOTOR = 9,
    };

    NodeObjectOdeJoint(SceneBase* scene, int index);
    // Destroys the joint still held.
    ~NodeObjectOdeJoint() override;

    // A joint node's body is its joint: it is made anew.
    void createBody() override { prepare(); }
    void updateMatrix(double time) override { Object::updateMatrix(time); }
    // Destroys the joint it had and builds the joint of its type (see above).
    void prepare() override;
    // Destroys the joint; the scene calls it before it destroys its world.
    void releaseJoint();

    int getJointType() const { return m_jointType; }
    void setJointType(int type) { m_jointType = type; }
    // The item ids of the two bodies as the scene file gives them, and the nodes they name.
    int getBodyId(int i) const { return m_bodyIds[i & 1]; }
    void setBodyId(int i, int id) { m_bodyIds[i & 1] = id; }
    Node* getBodyNode(int i) const { return m_bodies[i & 1]; }
    void setBodyNode(int i, Node* node) { m_bodies[i & 1] = node; }
    // A slider's anchor in each body's frame (0 without the body); nothing reads them.
    const dReal* getBodyRelativeAnchor(int i) const { return m_relativeAnchors[i & 1]; }
    float getSpringForce() const { return m_springForce; }
    void setSpringForce(float f) { m_springForce = f; }
    float getDamperForce() const { return m_damperForce; }
    void setDamperForce(float f) { m_damperForce = f; }

    dJointID getJoint() const { return m_joint; }

protected:
    int m_jointType = 0;
    int m_bodyIds[2] = {0, 0};
    Node* m_bodies[2] = {nullptr, nullptr};
    dReal m_relativeAnchors[2][3] = {{0, 0, 0}, {0, 0, 0}};
    dJointID m_joint = nullptr;
    float m_springForce = 0.0f;
    float m_damperForce = 0.0f;
};
