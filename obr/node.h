// Node: everything with a place in a scene. Nine animated channels (position, heading/pitch/
// bank, scale), a pivot point and pivot rotation, a parent, heading and pitch controllers (point
// at a target, follow the motion path), a goal whose orientation it can copy, limits for
// interactive moves, and cached world, inverse and projection matrices. NodeCommon adds the view
// interface of cameras, lights, objects and bones: near and far planes, a default projection and
// the clip-space culling tests.
//
// Matrices are row-vector matrices (v' = v * M). A node's world matrix is
//   T(-pivot) * S * R(rotOrder c) * R(rotOrder b) * R(rotOrder a) * pivot rotation * T(position)
// times its parent's world matrix. The caches do not record the time: until the next
// invalidate, every query returns the matrix of the first one.
//
// The parent, target and goal links (and a bone's parent bone) never make a node depend on
// itself: a link that would close a circle is refused when it is set, so that evaluation can
// follow the links without guards and never changes them. To check a link quickly, all nodes
// stand in one order in which every node comes after the nodes it links to: a link to an
// earlier node cannot close a circle. A link to a later node searches only the nodes between the
// two and moves what it found in front of the linking node.
#pragma once

#include <d3d9.h>
#include <math.h>
#include <ode/ode.h>
#include <stdint.h>

#include <vector>

#include "common/binfile/str.h"
#include "obr/3dmath.h"
#include "obr/engineobject.h"
#include "obr/value.h"

class Drawable;
class SceneBase;
class TargetLineGizmo;

// Node type ids; 1 to 4 equal the item type digit of scene item ids.
enum NodeType {
    NODE_MIRROR = 0,
    NODE_OBJECT = 1,
    NODE_LIGHT = 2,
    NODE_CAMERA = 3,
    NODE_BONE = 4,
    NODE_ODE_GEOM = 5,
    NODE_ODE_JOINT = 6,
};

class Node : public EngineObject {
public:
    // Rotation axes of rotOrder; -1 is unset.
    enum Axis { AXIS_NONE = -1, AXIS_X = 0, AXIS_Y = 1, AXIS_Z = 2 };
    // Heading and pitch controllers.
    enum Controller { CONTROLLER_KEYS = 0, CONTROLLER_TARGET = 1, CONTROLLER_PATH = 2 };
    // Rotation limit bits.
    enum { LIMIT_PITCH = 1, LIMIT_HEADING = 2, LIMIT_BANK = 4 };

    Node(SceneBase* scene, int type, int index);
    virtual ~Node();

    virtual void onDeviceLost() {}
    virtual void onDeviceReset() {}
    // A viewer without a position (a distant light) answers true.
    virtual bool isDirectional() const { return false; }
    // The world matrix into out; withEye matters to cameras only.
    virtual const Matrix& getMatrix(Matrix& out, double time, bool withEye);
    virtual const Matrix& getInvMatrix(Matrix& out, double time, bool withEye);
    virtual const Matrix& getProjection(double time, float nearPlane, float farPlane) = 0;
    virtual bool isPointCulled(const Vec4& clipPoint) const = 0;
    virtual bool isBoxCulled(const Vec4 corners[8]) const = 0;
    virtual const D3DVIEWPORT9& getViewport() { return m_viewport; }
    // Clears the four cache flags.
    virtual void invalidate();
    // Makes the node's body anew from its mass record, rotated by the node's rotation at time 0
    // (the record itself stays as it is), and places it at the channels' values at time 0, which
    // become constants. A mass ODE would refuse, a rotation that is not finite or a node outside
    // a scene with a world is reported and leaves the node without a body.
    virtual void createBody();
    virtual void updateMatrix(double time);
    virtual void updateInvMatrix(double time);
    virtual void updateProjection(double time) = 0;

    // Accessors.
    const String& getName() const { return m_name; }
    // A node the scene's name index holds tells the scene when its name changes or it goes.
    void setName(const char* name);
    void setInNameIndex() { m_inNameIndex = true; }
    int getType() const { return m_type; }
    int getIndex() const { return m_index; }
    void decrementIndex(int by = 1) { m_index -= by; }
    SceneBase* getScene() const { return m_scene; }
    int getLoadId() const { return m_loadId; }
    void setLoadId(int id) { m_loadId = id; }

    // A link to a node that depends on this one, through any chain of parent, target, goal and
    // parent-bone links, is refused: reported, false, the link as it was. Every link counts,
    // whether or not the controllers and the goal-orientation flag use it at the moment.
    enum LinkKind { LINK_PARENT, LINK_TARGET, LINK_GOAL, LINK_PARENT_BONE, LINK_COUNT };
    // One link to set; to may be null. A parent-bone link is for bones only.
    struct LinkChange {
        Node* node;
        int kind;
        Node* to;
    };
    // Sets the links as setting them one after the other in this order would: the same links
    // are refused, with the same reports in the same order. The links that cannot close a circle
    // are set first, in an order of the nodes that the links agree with, so that the time does
    // not depend on the order the links come in. Those that can (the links within a strongly
    // connected part of all links there are and are to come) are checked in this order in a
    // graph of their own, where a check costs about the same however large the part.
    static void setLinks(const std::vector<LinkChange>& changes);
    // Every link of any node to one of these nodes becomes null (they are about to go).
    static void unlinkFrom(const std::vector<Node*>& gone);
    Node* getLink(int kind) const;
    Node* getParent() const { return m_parent; }
    bool setParent(Node* parent);
    Node* getTarget() const { return m_target; }
    bool setTarget(Node* target);
    Node* getGoal() const { return m_goal; }
    bool setGoal(Node* goal);
    bool getMatchGoalOrientation() const { return m_matchGoalOrientation; }
    void setMatchGoalOrientation(bool match) { m_matchGoalOrientation = match; }

    // The nine channels.
    EnvelopedValue& positionX() { return m_position[0]; }
    EnvelopedValue& positionY() { return m_position[1]; }
    EnvelopedValue& positionZ() { return m_position[2]; }
    EnvelopedValue& heading() { return m_heading; }
    EnvelopedValue& pitch() { return m_pitch; }
    EnvelopedValue& bank() { return m_bank; }
    EnvelopedValue& scaleX() { return m_scale[0]; }
    EnvelopedValue& scaleY() { return m_scale[1]; }
    EnvelopedValue& scaleZ() { return m_scale[2]; }
    // Channel k in scene-file order: position X, Y, Z, heading, pitch, bank, scale X, Y, Z.
    EnvelopedValue* getChannel(int k);

    const Vec3& getPivot() const { return m_pivot; }
    void setPivot(const Vec3& pivot) { m_pivot = pivot; }
    // (P, H, B) in radians.
    const Vec3& getPivotRotation() const { return m_pivotRotation; }
    // Takes a rotation vector (-P, H, -B) and stores (P, H, B).
    void setPivotRotation(const Vec3& rotation) {
        m_pivotRotation = Vec3(-rotation.x, rotation.y, -rotation.z);
    }
    int getHeadingController() const { return m_headingController; }
    void setHeadingController(int c) { m_headingController = c; }
    int getPitchController() const { return m_pitchController; }
    void setPitchController(int c) { m_pitchController = c; }
    // The bank controller as the file gives it; the rotation does not use it.
    int getBankController() const { return m_bankController; }
    void setBankController(int c) { m_bankController = c; }
    float getPathLookAhead() const { return m_pathLookAhead; }
    void setPathLookAhead(float seconds) { m_pathLookAhead = seconds; }
    void setRotOrder(int a, int b, int c) {
        m_rotOrder[0] = a;
        m_rotOrder[1] = b;
        m_rotOrder[2] = c;
    }
    int getRotOrder(int i) const { return m_rotOrder[i]; }

    // Fog distances a camera gives the scene instead of the scene's own.
    bool hasFogStart() const { return m_hasFogStart; }
    bool hasFogEnd() const { return m_hasFogEnd; }
    float getFogStart() const { return m_fogStart; }
    float getFogEnd() const { return m_fogEnd; }
    void setFogStart(float d) {
        m_hasFogStart = true;
        m_fogStart = d;
    }
    void setFogEnd(float d) {
        m_hasFogEnd = true;
        m_fogEnd = d;
    }

    // Physics: the body (null until made), its mass and the auto-disable flag.
    dBodyID getBody() const { return m_body; }
    void setBody(dBodyID body) { m_body = body; }
    dMass& getMass() { return m_mass; }
    int getAutoDisable() const { return m_autoDisable; }
    void setAutoDisable(int flag) { m_autoDisable = flag; }
    // Where the node's physics block was read ("file, line n"; empty for nodes built in code),
    // which every report about its body, geometry or joint names.
    const String& getPhysicsOrigin() const { return m_physicsOrigin; }
    void setPhysicsOrigin(const char* origin) { m_physicsOrigin = origin; }
    // One line of the log about the node's physics: its origin, its name and the text.
    void reportPhysics(const char* text) const;
    // The body matrix takes the body's pose from ODE (nothing without a body); every placement
    // of the body ends with it, so that the node is drawn where its body is.
    void takeBodyPose();
    // Whether every element of an ODE rotation is finite (ODE aborts on any other).
    static bool isFiniteRotation(const dMatrix3 rotation);
    // Whether every coordinate is finite.
    static bool isFinite(const Vec3& v) { return isfinite(v.x) && isfinite(v.y) && isfinite(v.z); }
    // Whether the places a body of the node is given at time 0 from the node's own channels are
    // finite: its position channels and its pivot through its own matrix (a parent's matrix is
    // checked where the body is placed).
    bool hasFiniteBodyPlace();

    Drawable* getExtraDrawable() const { return m_extraDrawable; }
    void setExtraDrawable(Drawable* d) { m_extraDrawable = d; }
    TargetLineGizmo* getTargetLine() const { return m_targetLine; }
    float getFar() const { return m_far; }
    // The depth range the frame pass fitted to what the node saw at the outermost depth; before
    // the first fit there is none.
    bool hasFittedRange() const { return m_hasFittedRange; }
    float getFittedNear() const { return m_fittedNear; }
    float getFittedFar() const { return m_fittedFar; }
    void setFittedRange(float nearPlane, float farPlane) {
        m_fittedNear = nearPlane;
        m_fittedFar = farPlane;
        m_hasFittedRange = true;
    }

    // Channels at a time.
    Vec3 getPosition(double time);
    Vec3 getScale(double time);
    // The rotation vector (x, y, z) = (-P, H, -B) after controllers and goal.
    Vec3 getRotation(double time);
    // Rotation only, times the parents' rotation-only matrices.
    Matrix getRotationMatrix(double time);
    // The world matrix formula without parent and body.
    Matrix getLocalMatrix(double time);
    // The rotation-only matrix as ODE's 3x4 (the transpose of the row-vector 3x3).
    void getODERotation(double time, dMatrix3 out);
    Matrix getTranslationMatrix(double time);
    Matrix getScaleMatrix(double time);
    Matrix getPivotMatrix() const;
    Matrix getOffsetMatrix() const;
    static Matrix rotationX(const Vec3& rotation);
    static Matrix rotationY(const Vec3& rotation);
    static Matrix rotationZ(const Vec3& rotation);
    Matrix pivotRotationX() const;
    Matrix pivotRotationY() const;
    Matrix pivotRotationZ() const;
    // Rz(pivot B) * Rx(pivot P) * Ry(pivot H).
    Matrix getPivotRotationMatrix() const;

    // Setting a pose (the interactive viewer, physics).
    void setPosition(const Vec3& p);
    void setRotation(const Vec3& rotation, bool clamp);
    void setScale(const Vec3& s);
    void move(const Vec3& delta);
    void setPositionLimits(const Vec3& min, const Vec3& max);
    void setPitchLimits(float min, float max);
    void setHeadingLimits(float min, float max);
    void setBankLimits(float min, float max);
    int getRotationLimitFlags() const { return m_rotationLimits; }
    void copyMotion(Node& from, double time);
    // The body matrix from ODE's rotation and position.
    void setBodyPose(const dReal* rotation, const dReal* position);

    // Draws the target line (when there is a target) and the extra drawable.
    void drawHelpers(double time);

    static Matrix rx(float a);
    static Matrix ry(float a);
    static Matrix rz(float a);

protected:
    // Rotation of this node alone: the controllers, without the goal.
    Vec3 getOwnRotation(double time);
    // The matrix of one rotOrder axis for a rotation vector.
    static Matrix axisRotation(int axis, const Vec3& rotation);
    // Sets a link unless it would close a circle; a refused one (named by `what`) is reported.
    bool setLink(int kind, Node* to, const char* what);
    // Whether a link from this node to `to` keeps the links free of circles; when it does, the
    // order of the nodes is made to agree with it. A refused link is reported; with `circle` the
    // caller knows already that it closes one. Called with the order's lock held.
    bool acceptsLink(Node* to, const char* what, bool circle = false);
    // Sets the link of a kind, unchecked; a kind outside the links sets nothing.
    void assignLink(int kind, Node* to);

    Node* m_parent;
    Node* m_target;
    Node* m_parentBone;  // a bone's parent bone (Bone); null for every other node
    EnvelopedValue m_position[3];
    EnvelopedValue m_heading, m_pitch, m_bank;
    EnvelopedValue m_scale[3];
    Vec3 m_pivot;
    Vec3 m_pivotRotation;
    int m_headingController;
    int m_pitchController;
    int m_bankController;
    float m_pathLookAhead;
    int m_rotOrder[3];
    bool m_hasFogStart, m_hasFogEnd;
    float m_fogStart, m_fogEnd;
    dBodyID m_body;
    dMass m_mass;
    int m_autoDisable;
    String m_physicsOrigin;
    Node* m_goal;
    bool m_matchGoalOrientation;
    int m_loadId;
    Matrix m_world, m_invWorld, m_projection, m_bodyMatrix;
    Vec3 m_offsetPoint;
    D3DVIEWPORT9 m_viewport;
    bool m_worldValid, m_invValid, m_projectionValid, m_projectionDirty;
    float m_far;
    float m_fittedNear, m_fittedFar;
    bool m_hasFittedRange;
    Drawable* m_extraDrawable;
    TargetLineGizmo* m_targetLine;
    int m_type;
    String m_name;
    SceneBase* m_scene;
    int m_index;
    bool m_positionLimits;
    Vec3 m_positionMin, m_positionMax;
    int m_rotationLimits;
    Vec3 m_rotationMin, m_rotationMax;  // (pitch, heading, bank)

private:
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // The place in the order of all nodes: neighbours and a label that rises along it.
    struct OrderAccess;
    class LinkGraph;
    void orderInsertAfter(Node* previous);
    void orderRemove();
    Node* m_orderPrevious;
    Node* m_orderNext;
    uint64_t m_orderLabel;
    uint64_t m_visit;  // the number of the last search that reached the node
    int m_linkNumber;  // the node's number in the setLinks under way (which holds the lock), or -1
    bool m_inNameIndex;
};

class NodeCommon : public Node {
public:
    NodeCommon(SceneBase* scene, int type, int index);
    ~NodeCommon() override {}

    // The base projection with its depth range fitted to the planes, clamped by the node's own.
    const Matrix& getProjection(double time, float nearPlane, float farPlane) override;
    bool isPointCulled(const Vec4& clipPoint) const override;
    bool isBoxCulled(const Vec4 corners[8]) const override;
    void updateProjection(double time) override;

    // The base projection, recomputed when invalid or after getProjection fitted it.
    const Matrix& getProjMatrix(double time);
    float getNear() const { return m_near; }
    void setNear(float n) { m_near = n; }
    void setFar(float f) { m_far = f; }

protected:
    float m_near;
};
