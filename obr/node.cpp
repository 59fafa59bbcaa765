#include "obr/node.h"

#include <float.h>
#include <math.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/binfile/report.h"
#include "obr/drawable.h"
#include "obr/odelibrary.h"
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

// The order of all nodes: a list in which every node comes after the nodes it links to, with
// labels that rise along it (an order-maintenance list: a node put between two neighbours whose
// labels leave no room has the labels of a small stretch around it spread out, the stretch
// doubling until it is sparse enough). It is made on first use and kept to the end of the
// process, since nodes may go after static objects.
struct NodeOrder {
    Node* first = nullptr;
    Node* last = nullptr;
    uint64_t visit = 0;         // the number of the latest search
    std::vector<Node*> stack;   // the searches' scratch, kept between them
    std::vector<Node*> found;
    std::mutex lock;
};

NodeOrder& nodeOrder() {
    static NodeOrder* order = new NodeOrder();
    return *order;
}

// Labels lie in (0, LABEL_END); nodes appended at the end are LABEL_STEP apart.
const uint64_t LABEL_END = 1ull << 62;
const uint64_t LABEL_STEP = 1ull << 32;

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
      m_parentBone(nullptr),
      m_heading(0.0f), m_pitch(0.0f), m_bank(0.0f), m_pivot(0, 0, 0), m_pivotRotation(0, 0, 0),
      m_headingController(CONTROLLER_KEYS), m_pitchController(CONTROLLER_KEYS),
      m_bankController(CONTROLLER_KEYS),
      m_pathLookAhead(0.0f), m_hasFogStart(false), m_hasFogEnd(false), m_fogStart(0.0f),
      m_fogEnd(0.0f), m_body(nullptr), m_autoDisable(0), m_goal(nullptr),
      m_matchGoalOrientation(false), m_loadId(0), m_world(g_identity), m_invWorld(g_identity),
      m_projection(g_identity), m_bodyMatrix(g_identity), m_offsetPoint(0, 0, 0),
      m_worldValid(false), m_invValid(false), m_projectionValid(false),
      m_projectionDirty(false), m_far(FLT_MAX), m_fittedNear(0.0f), m_fittedFar(0.0f),
      m_hasFittedRange(false), m_extraDrawable(nullptr),
      m_targetLine(nullptr), m_type(type), m_scene(scene), m_index(index),
      m_positionLimits(false), m_positionMin(0, 0, 0), m_positionMax(0, 0, 0),
      m_rotationLimits(0), m_rotationMin(0, 0, 0), m_rotationMax(0, 0, 0),
      m_orderPrevious(nullptr), m_orderNext(nullptr), m_orderLabel(0), m_visit(0),
      m_inNameIndex(false) {
    {
        // A new node links to nothing: the end of the order is its place.
        NodeOrder& order = nodeOrder();
        std::lock_guard<std::mutex> hold(order.lock);
        orderInsertAfter(order.last);
    }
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

Node::~Node() {
    if (m_inNameIndex && m_scene) m_scene->objectNamesChanged();
    delete m_targetLine;
    NodeOrder& order = nodeOrder();
    std::lock_guard<std::mutex> hold(order.lock);
    orderRemove();
}

void Node::setName(const char* name) {
    m_name = name;
    if (m_inNameIndex && m_scene) m_scene->objectNamesChanged();
}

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
// The order of the nodes

void Node::orderInsertAfter(Node* previous) {
    NodeOrder& order = nodeOrder();
    Node* next = previous ? previous->m_orderNext : order.first;
    m_orderPrevious = previous;
    m_orderNext = next;
    (previous ? previous->m_orderNext : order.first) = this;
    (next ? next->m_orderPrevious : order.last) = this;
    const uint64_t low = previous ? previous->m_orderLabel : 0;
    const uint64_t high = next ? next->m_orderLabel : LABEL_END;
    if (high - low >= 2) {
        const uint64_t half = (high - low) / 2;
        m_orderLabel = low + (next || half < LABEL_STEP ? half : LABEL_STEP);
        return;
    }
    orderRelabel(low);
}

void Node::orderRemove() {
    NodeOrder& order = nodeOrder();
    (m_orderPrevious ? m_orderPrevious->m_orderNext : order.first) = m_orderNext;
    (m_orderNext ? m_orderNext->m_orderPrevious : order.last) = m_orderPrevious;
    m_orderPrevious = m_orderNext = nullptr;
}

void Node::orderRelabel(uint64_t low) {
    // The node stands between neighbours without room. The aligned range of 2^bits labels around
    // `low` is widened until it holds at most (4/3)^bits nodes; they are then spread evenly over
    // it. Each widening walks only the nodes added to the stretch, so that a relabelling costs
    // about as much as the nodes it moves, and a label is moved O(log n) times per insertion on
    // average.
    m_orderLabel = low;
    Node* from = this;
    Node* to = this;
    uint64_t count = 1;
    double allowed = 1.0;
    for (int bits = 1;; ++bits) {
        allowed *= 4.0 / 3.0;
        const bool whole = bits >= 62;
        const uint64_t size = whole ? LABEL_END : 1ull << bits;
        const uint64_t start = whole ? 0 : low & ~(size - 1);
        const uint64_t end = start + size;
        while (from->m_orderPrevious && from->m_orderPrevious->m_orderLabel >= start) {
            from = from->m_orderPrevious;
            ++count;
        }
        while (to->m_orderNext && to->m_orderNext->m_orderLabel < end) {
            to = to->m_orderNext;
            ++count;
        }
        if (!whole && (double)count > allowed) continue;
        const uint64_t gap = size / (count + 1);
        uint64_t label = start;
        for (Node* n = from;; n = n->m_orderNext) {
            label += gap;
            n->m_orderLabel = label;
            if (n == to) break;
        }
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Links

Node* Node::getLink(int kind) const {
    switch (kind) {
    case LINK_PARENT: return m_parent;
    case LINK_TARGET: return m_target;
    case LINK_GOAL: return m_goal;
    case LINK_PARENT_BONE: return m_parentBone;
    default: return nullptr;
    }
}

bool Node::acceptsLink(Node* to, const char* what) {
    if (!to) return true;
    bool circle = to == this;
    if (!circle && to->m_orderLabel > m_orderLabel) {
        // Every path from `to` runs down the order, so only the nodes between this one and `to`
        // can lead back here. Whatever of them `to` reaches goes in front of this node, in its
        // order: each still comes after what it links to (all of that is found, or in front of
        // this node already), and before what links to it (which is behind this node).
        NodeOrder& order = nodeOrder();
        const uint64_t visit = ++order.visit;
        std::vector<Node*>& stack = order.stack;
        std::vector<Node*>& found = order.found;
        stack.assign(1, to);
        found.assign(1, to);
        to->m_visit = visit;
        while (!stack.empty() && !circle) {
            Node* n = stack.back();
            stack.pop_back();
            for (int k = 0; k < LINK_COUNT && !circle; ++k) {
                Node* l = n->getLink(k);
                if (!l || l->m_visit == visit) continue;
                circle = l == this;
                if (l->m_orderLabel < m_orderLabel) continue;
                l->m_visit = visit;
                stack.push_back(l);
                found.push_back(l);
            }
        }
        if (!circle) {
            std::sort(found.begin(), found.end(), [](const Node* a, const Node* b) {
                return a->m_orderLabel < b->m_orderLabel;
            });
            Node* previous = m_orderPrevious;
            for (Node* n : found) n->orderRemove();
            for (Node* n : found) {
                n->orderInsertAfter(previous);
                previous = n;
            }
        }
    }
    if (circle) {
        REPORT_ERROR("node \"%s\": its %s \"%s\" depends on the node itself; the link is refused",
                     quotedName(m_name.c_str()).c_str(), what,
                     quotedName(to->m_name.c_str()).c_str());
        return false;
    }
    return true;
}

namespace {

const char* const LINK_NAMES[Node::LINK_COUNT] = {"parent", "target", "goal", "parent bone"};

}  // namespace

bool Node::setLink(int kind, Node* to, const char* what) {
    NodeOrder& order = nodeOrder();
    std::lock_guard<std::mutex> hold(order.lock);
    if (!acceptsLink(to, what)) return false;
    switch (kind) {
    case LINK_PARENT: m_parent = to; break;
    case LINK_TARGET: m_target = to; break;
    case LINK_GOAL: m_goal = to; break;
    case LINK_PARENT_BONE: m_parentBone = to; break;
    default: break;
    }
    return true;
}

bool Node::setParent(Node* parent) { return setLink(LINK_PARENT, parent, "parent"); }

bool Node::setTarget(Node* target) { return setLink(LINK_TARGET, target, "target"); }

bool Node::setGoal(Node* goal) { return setLink(LINK_GOAL, goal, "goal"); }

void Node::setLinks(const std::vector<LinkChange>& changes) {
    // Only a link between two nodes of one strongly connected component of the graph of every link
    // there is or will be can close a circle: those are set in the given order. Every other link
    // is set, in an order where a node's links come before the links of the nodes it links to,
    // so that each finds its node in front of the node it links to, or moves only that one.
    std::unordered_map<Node*, int> number;
    std::vector<Node*> nodes;
    auto numberOf = [&](Node* n) {
        auto it = number.emplace(n, (int)nodes.size());
        if (it.second) nodes.push_back(n);
        return it.first->second;
    };
    for (const LinkChange& c : changes)
        if (c.node) numberOf(c.node);
    // The changes of each node, in their order.
    const int changed = (int)nodes.size();
    std::vector<int> firstChange(changed + 1, 0), byNode;
    for (const LinkChange& c : changes)
        if (c.node) ++firstChange[number[c.node] + 1];
    for (int v = 0; v < changed; ++v) firstChange[v + 1] += firstChange[v];
    byNode.resize((size_t)firstChange[changed]);
    {
        std::vector<int> fill(firstChange.begin(), firstChange.end() - 1);
        for (size_t i = 0; i < changes.size(); ++i)
            if (changes[i].node) byNode[(size_t)fill[number[changes[i].node]]++] = (int)i;
    }
    auto changeCount = [&](int v) { return v < changed ? firstChange[v + 1] - firstChange[v] : 0; };

    // Tarjan's strongly connected components, without recursion. The edges of a node are its links
    // as they are, then the links it is to get. Components are numbered as they are completed: a
    // component's number is below the numbers of the components that link to it.
    std::vector<int> visitNumber, low, component;
    std::vector<char> onStack;
    auto grow = [&]() {
        visitNumber.resize(nodes.size(), -1);
        low.resize(nodes.size(), 0);
        component.resize(nodes.size(), -1);
        onStack.resize(nodes.size(), 0);
    };
    grow();
    std::vector<int> componentSize;
    std::vector<int> open;  // Tarjan's stack
    struct Frame {
        int v;
        int edge;
    };
    std::vector<Frame> frames;
    int counter = 0;
    for (int root = 0; root < changed; ++root) {
        if (visitNumber[root] >= 0) continue;
        auto enter = [&](int v) {
            visitNumber[v] = low[v] = counter++;
            open.push_back(v);
            onStack[v] = 1;
            frames.push_back({v, 0});
        };
        enter(root);
        while (!frames.empty()) {
            const int v = frames.back().v;
            const int e = frames.back().edge;
            if (e < LINK_COUNT + changeCount(v)) {
                ++frames.back().edge;
                Node* to = e < LINK_COUNT ? nodes[v]->getLink(e)
                                          : changes[byNode[firstChange[v] + e - LINK_COUNT]].to;
                if (!to) continue;
                const int w = numberOf(to);
                if (w >= (int)visitNumber.size()) grow();
                if (visitNumber[w] < 0)
                    enter(w);
                else if (onStack[w])
                    low[v] = std::min(low[v], visitNumber[w]);
                continue;
            }
            frames.pop_back();
            if (!frames.empty()) low[frames.back().v] = std::min(low[frames.back().v], low[v]);
            if (low[v] != visitNumber[v]) continue;
            const int p = (int)componentSize.size();
            int size = 0;
            for (int w = -1; w != v; ++size) {
                w = open.back();
                open.pop_back();
                onStack[w] = 0;
                component[w] = p;
            }
            componentSize.push_back(size);
        }
    }

    // A node in a component of its own and without a link to itself can close no circle.
    auto alone = [&](int v) {
        if (componentSize[component[v]] > 1) return false;
        for (int i = firstChange[v]; i < firstChange[v + 1]; ++i)
            if (changes[byNode[i]].to == nodes[v]) return false;
        return true;
    };
    std::vector<int> free;
    for (int v = 0; v < changed; ++v)
        if (alone(v)) free.push_back(v);
    std::sort(free.begin(), free.end(), [&](int a, int b) { return component[a] > component[b]; });
    for (int v : free)
        for (int i = firstChange[v]; i < firstChange[v + 1]; ++i) {
            const LinkChange& c = changes[byNode[i]];
            c.node->setLink(c.kind, c.to, LINK_NAMES[c.kind & 3]);
        }
    for (const LinkChange& c : changes)
        if (c.node && !alone(number[c.node])) c.node->setLink(c.kind, c.to, LINK_NAMES[c.kind & 3]);
}

void Node::unlinkFrom(const std::vector<Node*>& gone) {
    NodeOrder& order = nodeOrder();
    std::lock_guard<std::mutex> hold(order.lock);
    const uint64_t visit = ++order.visit;
    for (Node* n : gone)
        if (n) n->m_visit = visit;
    for (Node* n = order.first; n; n = n->m_orderNext) {
        if (n->m_parent && n->m_parent->m_visit == visit) n->m_parent = nullptr;
        if (n->m_target && n->m_target->m_visit == visit) n->m_target = nullptr;
        if (n->m_goal && n->m_goal->m_visit == visit) n->m_goal = nullptr;
        if (n->m_parentBone && n->m_parentBone->m_visit == visit) n->m_parentBone = nullptr;
    }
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
        if (isFinite(q))
            dBodySetPosition(m_body, q.x, q.y, q.z);
        else
            reportPhysics("the position is not finite; the body keeps its own");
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
    m_bankController = from.m_bankController;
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

bool Node::hasFiniteBodyPlace() {
    return isFinite(getPosition(0.0)) && isFinite(m_pivot.transformPoint(getLocalMatrix(0.0)));
}

void Node::reportPhysics(const char* text) const {
    if (!m_physicsOrigin.isEmpty()) g_log << m_physicsOrigin.c_str() << ": ";
    g_log << "node \"" << quotedName(m_name.c_str()) << "\": " << text << std::endl;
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
    if (!hasFiniteBodyPlace()) {
        reportPhysics("the position is not finite; no body");
        return;
    }
    dMass mass = m_mass;
    dMassRotate(&mass, rotation);
    if (const char* fault = OdeLibrary::massFault(mass)) {
        reportPhysics((std::string(fault) + "; no body").c_str());
        return;
    }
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
