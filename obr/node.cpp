#include "obr/node.h"

#include <float.h>
#include <math.h>

#include <unordered_set>
#include <vector>

#include "common/binfile/report.h"
#include "obr/drawable.h"
#include "obr/profiler.h"
#include "obr/scene.h"
#include "obr/scenebase.h"

namespace {

// Profiler zones of the matrix computations, as the program entry registers them.
const int ZONE_GET_MATRIX = 8;
const int ZONE_GET_INV_MATRIX = 9;

const float HALF_PI = 1.5707964f;

// Nodes met on a walk up a parent chain. Short chains stay on the stack; long ones spill into
// the heap.
class NodeChain {
public:
    NodeChain() : m_count(0) {}
    void push(Node* n) {
        if (m_count < SMALL)
            m_small[m_count] = n;
        else {
            if (m_big.empty()) m_big.assign(m_small, m_small + SMALL);
            m_big.push_back(n);
        }
        ++m_count;
    }
    int size() const { return m_count; }
    Node* operator[](int i) const { return m_count <= SMALL ? m_small[i] : m_big[(size_t)i]; }

private:
    static const int SMALL = 32;
    Node* m_small[SMALL];
    std::vector<Node*> m_big;
    int m_count;
};

// T(-pivot) * diag(scale) * R * T(position) for a rotation-only R.
Matrix composeLocal(const Vec3& pivot, const Vec3& scale, const Matrix& r, const Vec3& position) {
    Matrix m;
    const float s[3] = {scale.x, scale.y, scale.z};
    const float p[3] = {-pivot.x * scale.x, -pivot.y * scale.y, -pivot.z * scale.z};
    const float t[3] = {position.x, position.y, position.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = s[i] * r(i, j);
    for (int j = 0; j < 3; ++j)
        m(3, j) = (float)((double)p[0] * r(0, j) + (double)p[1] * r(1, j) +
                          (double)p[2] * r(2, j) + t[j]);
    return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

Node::Node(SceneBase* scene, int type, int index)
    : EngineObject(scene ? scene->getEngine() : nullptr), m_parent(nullptr), m_target(nullptr),
      m_heading(0.0f), m_pitch(0.0f), m_bank(0.0f), m_pivot(0, 0, 0), m_pivotRotation(0, 0, 0),
      m_headingController(CONTROLLER_KEYS), m_pitchController(CONTROLLER_KEYS),
      m_pathLookAhead(0.0f), m_hasFogStart(false), m_hasFogEnd(false), m_fogStart(0.0f),
      m_fogEnd(0.0f), m_body(nullptr), m_autoDisable(0), m_goal(nullptr),
      m_matchGoalOrientation(false), m_loadId(0), m_world(g_identity), m_invWorld(g_identity),
      m_projection(g_identity), m_bodyMatrix(g_identity), m_offsetPoint(0, 0, 0),
      m_worldValid(false), m_invValid(false), m_projectionValid(false),
      m_projectionDirty(false), m_far(FLT_MAX), m_fittedNear(0.0f), m_fittedFar(0.0f),
      m_hasFittedRange(false), m_extraDrawable(nullptr),
      m_targetLine(nullptr), m_type(type), m_scene(scene), m_index(index),
      m_positionLimits(false), m_positionMin(0, 0, 0), m_positionMax(0, 0, 0),
      m_rotationLimits(0), m_rotationMin(0, 0, 0), m_rotationMax(0, 0, 0), m_linkedTo(false) {
    for (int i = 0; i < 3; ++i) {
        m_position[i].setValue(0.0f);
        m_scale[i].setValue(1.0f);
    }
    m_rotOrder[0] = AXIS_Y;
    m_rotOrder[1] = AXIS_X;
    m_rotOrder[2] = AXIS_Z;
    dMassSetZero(&m_mass);
    m_viewport.X = 0;
    m_viewport.Y = 0;
    m_viewport.Width = 512;
    m_viewport.Height = 512;
    m_viewport.MinZ = 0.0f;
    m_viewport.MaxZ = 1.0f;
    m_targetLine = new TargetLineGizmo(getEngine(), nullptr);
    setPitchLimits(-HALF_PI, HALF_PI);
}

Node::~Node() { delete m_targetLine; }

EnvelopedValue* Node::getChannel(int k) {
    switch (k) {
    case 0: case 1: case 2: return &m_position[k];
    case 3: return &m_heading;
    case 4: return &m_pitch;
    case 5: return &m_bank;
    case 6: case 7: case 8: return &m_scale[k - 6];
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Links

int Node::getLinks(Node* links[MAX_LINKS]) const {
    links[0] = m_parent;
    links[1] = m_target;
    links[2] = m_goal;
    return 3;
}

bool Node::acceptsLink(Node* to, const char* what) {
    if (!to) return true;
    bool circle = to == this;
    if (!circle && m_linkedTo) {
        // Does `to` depend on this node? Each node reachable from it is visited once.
        std::vector<Node*> pending(1, to);
        std::unordered_set<const Node*> seen;
        seen.insert(to);
        while (!pending.empty() && !circle) {
            Node* n = pending.back();
            pending.pop_back();
            Node* links[MAX_LINKS];
            int count = n->getLinks(links);
            for (int i = 0; i < count && !circle; ++i) {
                Node* l = links[i];
                if (!l || !seen.insert(l).second) continue;
                circle = l == this;
                pending.push_back(l);
            }
        }
    }
    if (circle) {
        REPORT_ERROR("node \"%s\": its %s \"%s\" depends on the node itself; the link is refused",
                     m_name.c_str(), what, to->m_name.c_str());
        return false;
    }
    to->m_linkedTo = true;
    return true;
}

bool Node::setParent(Node* parent) {
    if (!acceptsLink(parent, "parent")) return false;
    m_parent = parent;
    return true;
}

bool Node::setTarget(Node* target) {
    if (!acceptsLink(target, "target")) return false;
    m_target = target;
    return true;
}

bool Node::setGoal(Node* goal) {
    if (!acceptsLink(goal, "goal")) return false;
    m_goal = goal;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Matrices

const Matrix& Node::getMatrix(Matrix& out, double time, bool) {
    if (!m_worldValid) {
        // Compute the invalid ancestors first, top-most first, so that a deep hierarchy is
        // evaluated in one pass without recursion.
        NodeChain chain;
        chain.push(this);
        for (Node* n = this; n->m_parent && !n->m_body && !n->m_parent->m_worldValid;
             n = n->m_parent)
            chain.push(n->m_parent);
        for (int i = chain.size() - 1; i >= 0; --i)
            if (!chain[i]->m_worldValid) chain[i]->updateMatrix(time);
    }
    out = m_world;
    return out;
}

const Matrix& Node::getInvMatrix(Matrix& out, double time, bool) {
    if (!m_invValid) updateInvMatrix(time);
    out = m_invWorld;
    return out;
}

void Node::invalidate() {
    m_worldValid = false;
    m_invValid = false;
    m_projectionValid = false;
    m_projectionDirty = false;
}

void Node::updateMatrix(double time) {
    beginProfileZone(ZONE_GET_MATRIX);
    if (m_body) {
        m_world = composeLocal(m_pivot, getScale(time), m_bodyMatrix,
                               m_bodyMatrix.getTranslation());
    } else {
        m_world = getLocalMatrix(time);
        if (m_parent) {
            Matrix pm;
            m_parent->getMatrix(pm, time, false);
            m_world = Matrix::mulAffine(m_world, pm);
        }
    }
    m_worldValid = true;
    endProfileZone(ZONE_GET_MATRIX);
}

void Node::updateInvMatrix(double time) {
    beginProfileZone(ZONE_GET_INV_MATRIX);
    Matrix w;
    getMatrix(w, time, false);
    m_invWorld = w.inverseAffine();
    m_invValid = true;
    endProfileZone(ZONE_GET_INV_MATRIX);
}

Matrix Node::rx(float a) {
    float c = cosf(a), s = sinf(a);
    return Matrix(1, 0, 0, 0, c, s, 0, -s, c, 0, 0, 0);
}

Matrix Node::ry(float a) {
    float c = cosf(a), s = sinf(a);
    return Matrix(c, 0, -s, 0, 1, 0, s, 0, c, 0, 0, 0);
}

Matrix Node::rz(float a) {
    float c = cosf(a), s = sinf(a);
    return Matrix(c, s, 0, -s, c, 0, 0, 0, 1, 0, 0, 0);
}

Matrix Node::rotationX(const Vec3& r) { return rx(-r.x); }
Matrix Node::rotationY(const Vec3& r) { return ry(r.y); }
Matrix Node::rotationZ(const Vec3& r) { return rz(-r.z); }
Matrix Node::pivotRotationX() const { return rx(m_pivotRotation.x); }
Matrix Node::pivotRotationY() const { return ry(m_pivotRotation.y); }
Matrix Node::pivotRotationZ() const { return rz(m_pivotRotation.z); }

Matrix Node::getPivotRotationMatrix() const {
    if (m_pivotRotation.x == 0.0f && m_pivotRotation.y == 0.0f && m_pivotRotation.z == 0.0f)
        return g_identityAffine;
    return Matrix::mulAffine(Matrix::mulAffine(pivotRotationZ(), pivotRotationX()),
                             pivotRotationY());
}

Matrix Node::axisRotation(int axis, const Vec3& r) {
    switch (axis) {
    case AXIS_X: return rotationX(r);
    case AXIS_Y: return rotationY(r);
    case AXIS_Z: return rotationZ(r);
    default: return g_identityAffine;
    }
}

Vec3 Node::getPosition(double time) {
    return Vec3(m_position[0].get(time), m_position[1].get(time), m_position[2].get(time));
}

Vec3 Node::getScale(double time) {
    return Vec3(m_scale[0].get(time), m_scale[1].get(time), m_scale[2].get(time));
}

Vec3 Node::getRotation(double time) {
    // Follow the goals to the first node that does not copy its goal's orientation.
    Node* n = this;
    while (n->m_matchGoalOrientation && n->m_goal) n = n->m_goal;
    return n->getOwnRotation(time);
}

Vec3 Node::getOwnRotation(double time) {
    bool useTarget = m_headingController == CONTROLLER_TARGET ||
                     m_pitchController == CONTROLLER_TARGET;
    bool usePath = m_headingController == CONTROLLER_PATH ||
                   m_pitchController == CONTROLLER_PATH;
    // The position matters to the controllers only.
    Vec3 p = useTarget || usePath ? getPosition(time) : Vec3(0, 0, 0);
    Node* target = useTarget ? m_target : nullptr;
    Vec3 toTarget(0, 0, 0);
    if (target) {
        Matrix m;
        Vec3 tp = target->m_pivot.transformPoint(target->getMatrix(m, time, false));
        if (m_parent) tp = tp.transformPoint(m_parent->getInvMatrix(m, time, false));
        toTarget = tp - p;
    }
    Vec3 along(0, 0, 0);
    if (usePath) {
        double later = time + m_pathLookAhead;
        Vec3 p0 = p, p1 = getPosition(later);
        if (m_parent) {
            Matrix m;
            p0 = p0.transformDirection(m_parent->getMatrix(m, time, false));
            p1 = p1.transformDirection(m_parent->getMatrix(m, later, false));
        }
        along = p1 - p0;
    }

    Vec3 r;
    if (m_headingController == CONTROLLER_TARGET && target)
        r.y = atan2f(toTarget.x, toTarget.z);
    else if (m_headingController == CONTROLLER_PATH)
        r.y = atan2f(along.x, along.z);
    else
        r.y = m_heading.get(time);

    if (m_pitchController == CONTROLLER_TARGET && target)
        r.x = atan2f(toTarget.y, sqrtf(toTarget.x * toTarget.x + toTarget.z * toTarget.z));
    else if (m_pitchController == CONTROLLER_PATH)
        r.x = atan2f(along.y, sqrtf(along.x * along.x + along.z * along.z));
    else
        r.x = -m_pitch.get(time);

    r.z = -m_bank.get(time);
    return r;
}

Matrix Node::getLocalMatrix(double time) {
    Vec3 r = getRotation(time);
    Matrix rot = Matrix::mulAffine(Matrix::mulAffine(axisRotation(m_rotOrder[2], r),
                                                     axisRotation(m_rotOrder[1], r)),
                                   axisRotation(m_rotOrder[0], r));
    rot = Matrix::mulAffine(rot, getPivotRotationMatrix());
    return composeLocal(m_pivot, getScale(time), rot, getPosition(time));
}

Matrix Node::getRotationMatrix(double time) {
    Matrix m = g_identityAffine;
    // Up the parents without recursion.
    for (Node* n = this; n; n = n->m_parent) {
        Vec3 r = n->getRotation(time);
        Matrix own = Matrix::mulAffine(Matrix::mulAffine(axisRotation(n->m_rotOrder[2], r),
                                                         axisRotation(n->m_rotOrder[1], r)),
                                       axisRotation(n->m_rotOrder[0], r));
        own = Matrix::mulAffine(own, n->getPivotRotationMatrix());
        m = Matrix::mulAffine(m, own);
    }
    return m;
}

void Node::getODERotation(double time, dMatrix3 out) {
    Matrix m = getRotationMatrix(time);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[4 * i + j] = m(j, i);
        out[4 * i + 3] = 0;
    }
}

Matrix Node::getTranslationMatrix(double time) {
    Vec3 p = getPosition(time);
    return Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, p.x, p.y, p.z);
}

Matrix Node::getScaleMatrix(double time) {
    Vec3 s = getScale(time);
    return Matrix(s.x, 0, 0, 0, s.y, 0, 0, 0, s.z, 0, 0, 0);
}

Matrix Node::getPivotMatrix() const {
    return Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, -m_pivot.x, -m_pivot.y, -m_pivot.z);
}

Matrix Node::getOffsetMatrix() const {
    return Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, -m_offsetPoint.x, -m_offsetPoint.y,
                  -m_offsetPoint.z);
}

// ---------------------------------------------------------------------------------------------
// Setting a pose

void Node::setPosition(const Vec3& p) {
    Vec3 v = p;
    if (m_positionLimits) {
        v.x = clamp(v.x, m_positionMin.x, m_positionMax.x);
        v.y = clamp(v.y, m_positionMin.y, m_positionMax.y);
        v.z = clamp(v.z, m_positionMin.z, m_positionMax.z);
    }
    m_position[0].setValue(v.x);
    m_position[1].setValue(v.y);
    m_position[2].setValue(v.z);
    if (m_body) {
        Vec3 q = getPosition(0.0);
        if (m_parent) {
            Matrix m;
            q = q.transformPoint(m_parent->getMatrix(m, 0.0, true));
        }
        dBodySetPosition(m_body, q.x, q.y, q.z);
        dBodySetAngularVel(m_body, 0, 0, 0);
        dBodySetLinearVel(m_body, 0, 0, 0);
        dBodySetForce(m_body, 0, 0, 0);
        dBodySetTorque(m_body, 0, 0, 0);
        takeBodyPose();
    }
}

void Node::setRotation(const Vec3& r, bool clampToLimits) {
    float h = r.y, p = -r.x, b = -r.z;
    if (clampToLimits) {
        if (m_rotationLimits & LIMIT_PITCH) p = clamp(p, m_rotationMin.x, m_rotationMax.x);
        if (m_rotationLimits & LIMIT_HEADING) h = clamp(h, m_rotationMin.y, m_rotationMax.y);
        if (m_rotationLimits & LIMIT_BANK) b = clamp(b, m_rotationMin.z, m_rotationMax.z);
    }
    m_heading.setValue(h);
    m_pitch.setValue(p);
    m_bank.setValue(b);
    if (m_body) {
        dMatrix3 rot;
        getODERotation(0.0, rot);
        if (isFiniteRotation(rot))
            dBodySetRotation(m_body, rot);
        else
            reportPhysics("the rotation is not finite; the body keeps its own");
        takeBodyPose();
    }
}

void Node::setScale(const Vec3& s) {
    m_scale[0].setValue(s.x);
    m_scale[1].setValue(s.y);
    m_scale[2].setValue(s.z);
}

void Node::move(const Vec3& delta) {
    Vec3 old(m_position[0].getValue(), m_position[1].getValue(), m_position[2].getValue());
    Vec3 v = old + delta;
    if (m_positionLimits) {
        Vec3 clamped(clamp(v.x, m_positionMin.x, m_positionMax.x),
                     clamp(v.y, m_positionMin.y, m_positionMax.y),
                     clamp(v.z, m_positionMin.z, m_positionMax.z));
        // A step that runs mostly into the limit is dropped.
        if (3.0f * (v - clamped).length() > (clamped - old).length()) return;
        v = clamped;
    }
    m_position[0].setValue(v.x);
    m_position[1].setValue(v.y);
    m_position[2].setValue(v.z);
}

void Node::setPositionLimits(const Vec3& min, const Vec3& max) {
    m_positionMin = min;
    m_positionMax = max;
    m_positionLimits = true;
}

void Node::setPitchLimits(float min, float max) {
    m_rotationMin.x = min;
    m_rotationMax.x = max;
    m_rotationLimits |= LIMIT_PITCH;
}

void Node::setHeadingLimits(float min, float max) {
    m_rotationMin.y = min;
    m_rotationMax.y = max;
    m_rotationLimits |= LIMIT_HEADING;
}

void Node::setBankLimits(float min, float max) {
    m_rotationMin.z = min;
    m_rotationMax.z = max;
    m_rotationLimits |= LIMIT_BANK;
}

void Node::copyMotion(Node& from, double time) {
    for (int k = 0; k < 9; ++k) getChannel(k)->setValue(from.getChannel(k)->get(time));
    m_pivot = from.m_pivot;
    m_pivotRotation = from.m_pivotRotation;
    m_headingController = from.m_headingController;
    m_pitchController = from.m_pitchController;
    m_pathLookAhead = from.m_pathLookAhead;
    for (int i = 0; i < 3; ++i) m_rotOrder[i] = from.m_rotOrder[i];
}

void Node::takeBodyPose() {
    if (!m_body) return;
    setBodyPose(dBodyGetRotation(m_body), dBodyGetPosition(m_body));
}

bool Node::isFiniteRotation(const dMatrix3 rotation) {
    for (int i = 0; i < 12; ++i)
        if (!isfinite(rotation[i])) return false;
    return true;
}

void Node::reportPhysics(const char* text) const {
    if (!m_physicsOrigin.isEmpty()) g_log << m_physicsOrigin.c_str() << ": ";
    g_log << "node \"" << m_name.c_str() << "\": " << text << std::endl;
}

void Node::createBody() {
    if (m_body) {
        dBodyDestroy(m_body);
        m_body = nullptr;
    }
    LW6Scene* scene = m_scene ? m_scene->asScene() : nullptr;
    if (!scene) {
        reportPhysics("is in no scene with a physics world and gets no body");
        return;
    }
    // The record stays as the scene file gave it: a second creation rotates it once again.
    dMatrix3 rotation;
    getODERotation(0.0, rotation);
    if (!isFiniteRotation(rotation)) {
        reportPhysics("the rotation is not finite; no body");
        return;
    }
    dMass mass = m_mass;
    dMassRotate(&mass, rotation);
    if (!(mass.mass > 0) || !dMassCheck(&mass)) {
        reportPhysics("the mass is no mass ODE accepts; no body");
        return;
    }
    m_body = dBodyCreate(scene->getWorld());
    dBodySetMass(m_body, &mass);
    dBodySetAutoDisableFlag(m_body, m_autoDisable);
    setPosition(getPosition(0.0));
    setRotation(Vec3(-m_pitch.get(0.0), m_heading.get(0.0), -m_bank.get(0.0)), false);
}

void Node::setBodyPose(const dReal* rotation, const dReal* position) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m_bodyMatrix(r, c) = (float)rotation[4 * c + r];
    for (int c = 0; c < 3; ++c) m_bodyMatrix(3, c) = (float)position[c];
    m_worldValid = false;
    m_invValid = false;
}

void Node::drawHelpers(double time) {
    if (m_target && m_targetLine) m_targetLine->draw(time, nullptr, this);
    if (m_extraDrawable) m_extraDrawable->draw(time, nullptr, this);
}

// ---------------------------------------------------------------------------------------------
// NodeCommon

NodeCommon::NodeCommon(SceneBase* scene, int type, int index)
    : Node(scene, type, index), m_near(0.01f) {}

void NodeCommon::updateProjection(double) {
    for (float& e : m_projection.m) e = 0.0f;
    m_projection(0, 0) = 1.0f;
    m_projection(1, 1) = 1.0f;
    m_projection(2, 2) = 1.0f;
    m_projection(2, 3) = 1.0f;
    m_projectionValid = true;
}

const Matrix& NodeCommon::getProjMatrix(double time) {
    if (!m_projectionValid || m_projectionDirty) {
        updateProjection(time);
        m_projectionDirty = false;
    }
    return m_projection;
}

const Matrix& NodeCommon::getProjection(double time, float nearPlane, float farPlane) {
    if (!m_projectionValid) updateProjection(time);
    float n = nearPlane - 0.0001f;
    if (n < m_near) n = m_near;
    float f = farPlane;
    if (f > m_far) f = m_far;
    if (f < n) f = n;
    f += 0.0001f;
    // Far from the origin the step can vanish in float precision; keep the depth range open.
    if (!(f > n)) f = nextafterf(n, FLT_MAX);
    float q = f / (f - n);
    m_projection(2, 2) = q;
    m_projection(3, 2) = -n * q;
    m_projectionDirty = true;
    return m_projection;
}

bool NodeCommon::isPointCulled(const Vec4& c) const {
    return c.w < m_near || c.w > m_far || c.x < -c.w || c.x > c.w || c.y < -c.w || c.y > c.w;
}

bool NodeCommon::isBoxCulled(const Vec4 corners[8]) const {
    int bits = 0;
    for (int i = 0; i < 8; ++i) {
        const Vec4& c = corners[i];
        if (c.w >= m_near) bits |= 1;
        if (c.w <= m_far) bits |= 2;
        if (-c.w <= c.x) bits |= 4;
        if (c.x <= c.w) bits |= 8;
        if (-c.w <= c.y) bits |= 16;
        if (c.y <= c.w) bits |= 32;
    }
    return bits != 63;
}
