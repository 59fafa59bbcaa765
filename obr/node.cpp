#include "obr/node.h"

#include <float.h>
#include <math.h>

#include <algorithm>
#include <mutex>
#include <string>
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

// An order-maintenance list: items in a list with labels that rise along it. Access gives the ends
// (first(), last()), an item's neighbours (previous(i), next(i)) and its label (label(i)), all as
// references, and none(), the item that stands for no item.
template <class Access>
class OrderList {
public:
    typedef typename Access::Item Item;
    explicit OrderList(const Access& access) : m_a(access) {}

    // Puts a new item after `previous` (at the front when that is none).
    void insertAfter(Item self, Item previous) { insertAfter(&self, &self + 1, previous); }

    // Puts new items after `previous` (at the front when that is none), in their order.
    void insertAfter(const Item* begin, const Item* end, Item previous) {
        if (begin == end) return;
        const Item none = Access::none();
        const Item next = previous != none ? m_a.next(previous) : m_a.first();
        Item at = previous;
        for (const Item* i = begin; i != end; ++i) {
            m_a.previous(*i) = at;
            (at != none ? m_a.next(at) : m_a.first()) = *i;
            at = *i;
        }
        m_a.next(at) = next;
        (next != none ? m_a.previous(next) : m_a.last()) = at;
        const uint64_t low = previous != none ? m_a.label(previous) : 0;
        const uint64_t high = next != none ? m_a.label(next) : LABEL_END;
        const uint64_t count = (uint64_t)(end - begin);
        uint64_t gap = (high - low) / (count + 1);
        if (gap >= 1) {
            if (next == none && gap > LABEL_STEP) gap = LABEL_STEP;
            uint64_t label = low;
            for (const Item* i = begin; i != end; ++i) m_a.label(*i) = label += gap;
            return;
        }
        relabel(*begin, at, count, low);
    }

    void remove(Item self) {
        const Item none = Access::none();
        Item previous = m_a.previous(self), next = m_a.next(self);
        (previous != none ? m_a.next(previous) : m_a.first()) = next;
        (next != none ? m_a.previous(next) : m_a.last()) = previous;
        m_a.previous(self) = m_a.next(self) = none;
    }

private:
    // The items from `from` to `to` (`count` of them) stand between neighbours without room. The
    // aligned range of 2^bits labels around `low` is widened until it holds at most (4/3)^bits
    // items; they are then spread evenly over it. Each widening walks only the items added to
    // the stretch, so that a relabelling costs about as much as the items it moves, and a label
    // is moved O(log n) times per insertion on average.
    void relabel(Item from, Item to, uint64_t count, uint64_t low) {
        const Item none = Access::none();
        double allowed = 1.0;
        for (int bits = 1;; ++bits) {
            allowed *= 4.0 / 3.0;
            const bool whole = bits >= 62;
            const uint64_t size = whole ? LABEL_END : 1ull << bits;
            const uint64_t start = whole ? 0 : low & ~(size - 1);
            const uint64_t end = start + size;
            while (m_a.previous(from) != none && m_a.label(m_a.previous(from)) >= start) {
                from = m_a.previous(from);
                ++count;
            }
            while (m_a.next(to) != none && m_a.label(m_a.next(to)) < end) {
                to = m_a.next(to);
                ++count;
            }
            if (!whole && (double)count > allowed) continue;
            const uint64_t gap = size / (count + 1);
            uint64_t label = start;
            for (Item n = from;; n = m_a.next(n)) {
                label += gap;
                m_a.label(n) = label;
                if (n == to) break;
            }
            return;
        }
    }

    Access m_a;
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
      m_linkNumber(-1), m_inNameIndex(false) {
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

// The order of all nodes as an OrderList.
struct Node::OrderAccess {
    typedef Node* Item;
    static Node* none() { return nullptr; }
    Node*& first() const { return nodeOrder().first; }
    Node*& last() const { return nodeOrder().last; }
    Node*& previous(Node* n) const { return n->m_orderPrevious; }
    Node*& next(Node* n) const { return n->m_orderNext; }
    uint64_t& label(Node* n) const { return n->m_orderLabel; }
};

void Node::orderInsertAfter(Node* previous) {
    OrderList<OrderAccess>(OrderAccess()).insertAfter(this, previous);
}

void Node::orderRemove() { OrderList<OrderAccess>(OrderAccess()).remove(this); }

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

bool Node::acceptsLink(Node* to, const char* what, bool circle) {
    if (!to) return true;
    circle = circle || to == this;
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
    assignLink(kind, to);
    return true;
}

void Node::assignLink(int kind, Node* to) {
    switch (kind) {
    case LINK_PARENT: m_parent = to; break;
    case LINK_TARGET: m_target = to; break;
    case LINK_GOAL: m_goal = to; break;
    case LINK_PARENT_BONE: m_parentBone = to; break;
    default: break;
    }
}

bool Node::setParent(Node* parent) { return setLink(LINK_PARENT, parent, "parent"); }

bool Node::setTarget(Node* target) { return setLink(LINK_TARGET, target, "target"); }

bool Node::setGoal(Node* goal) { return setLink(LINK_GOAL, goal, "goal"); }

// ---------------------------------------------------------------------------------------------
// Many links at once

// The links among the nodes that may close circles (those of the strongly connected components
// of one setLinks) as a graph of numbers of its own, in which they are checked and set one after
// the other in their order before any node takes them. Each node has its links (-1 for none or
// for a node outside), the links to it, a place in an order that the links agree with (as in the
// order of all nodes: every node behind the nodes it links to) and two sets of hubs.
//
// A link x -> y is checked in three steps. With y in front of x it closes no circle. A few nodes
// are hubs (one in eight, at most 64, those with the most links to them), and every node knows the
// hubs it reaches and the hubs that reach it (a bit each, the node itself included); a hub that y
// reaches and that reaches x proves the circle at once.
// Otherwise two searches look for each other, forward from y along links and backward from x
// along the links to it, among the nodes between the two in the order, each first towards the
// other end, and only through nodes that the hubs leave possible: a node on a path from y to x
// is reached by no hub that does not reach x and reaches every hub that x reaches, and so on the
// other side. When they meet, the link closes a circle. An accepted link to a node behind the
// linking one then has the side that finished first moved in the order (found again without the
// hubs when they left out a node of it): what y reaches behind x goes in front of x, or what
// reaches x in front of y goes behind y.
//
// The backward search takes sixteen steps to one of the forward search, so that a search costs
// at most seventeen times its smaller side, and the side that moves is that side. The hubs' sets
// follow every new link; while no link goes, each node gains each bit once, so that keeping them
// costs at most 64 looks at each link in all. A link that goes leaves the bits of the hubs whose
// sets it may shrink untrusted until the sets are computed anew in one pass along the order, once
// as many links have been set as there are nodes. In a large strongly connected part of random
// links nearly every circle is proved by a hub; what is left to search are the circles between
// nodes that no hub separates.
class Node::LinkGraph {
public:
    // The nodes and their links as they are, at node * LINK_COUNT + kind: the number of the node
    // linked to, or -1 for none or a node outside; and for each node how many links to it there
    // can be at most at one time.
    LinkGraph(const std::vector<Node*>& nodes, const std::vector<int>& links,
              const std::vector<int>& linksTo);
    // Sets x's link of `kind` to y (a number, or -1 for a node outside or none) unless it would
    // close a circle; false when refused. A kind outside the links is checked and sets nothing.
    bool set(int x, int kind, int y);
    // The nodes in the order, from the first.
    std::vector<int> inOrder() const;

private:
    enum Side { MET, FORWARD, BACKWARD };
    // What the searches read of a node, in one place.
    struct alignas(64) Entry {
        uint64_t label;      // the place in the order
        uint64_t reaches;    // the hubs the node reaches
        uint64_t reachedBy;  // the hubs that reach the node
        int out[LINK_COUNT];
        int in, inCount;     // where the slots linking to it stand in m_in, and how many
        int previous, next;  // the neighbours in the order
        uint32_t mark;       // 2 * search (+ 1 on the backward side) when a search found it
    };
    void addLink(int x, int kind, int y);
    void removeLink(int x, int kind);
    // Searches from both ends of x -> y, y behind x; with `pruned` through the nodes that the hubs
    // leave possible only. Answers the side that found all it could reach first, or MET.
    Side search(int x, int y, bool pruned);
    // Whether the hubs rule out that z reaches x, or that y reaches w.
    bool offForward(const Entry& z, const Entry& x) const {
        return (((z.reachedBy & ~x.reachedBy) | (x.reaches & ~z.reaches)) & m_trusted) != 0;
    }
    bool offBackward(const Entry& w, const Entry& y) const {
        return (((w.reaches & ~y.reaches) | (y.reachedBy & ~w.reachedBy)) & m_trusted) != 0;
    }
    void move(std::vector<int>& moved, int previous);
    void computeHubs();

    struct Access {
        typedef int Item;
        LinkGraph* g;
        static int none() { return -1; }
        int& first() const { return g->m_first; }
        int& last() const { return g->m_last; }
        int& previous(int i) const { return g->m_entries[(size_t)i].previous; }
        int& next(int i) const { return g->m_entries[(size_t)i].next; }
        uint64_t& label(int i) const { return g->m_entries[(size_t)i].label; }
    };

    int m_count;
    std::vector<Entry> m_entries;
    std::vector<int> m_in;     // each node's slots (node * LINK_COUNT + kind) that link to it
    std::vector<int> m_inAt;   // per slot: its place there
    std::vector<uint64_t> m_hub;  // per node: its own bit when it is a hub
    int m_first, m_last;
    uint64_t m_hubs, m_trusted;  // all hubs; those whose sets hold
    int m_setsSinceHubs;
    uint32_t m_search;
    bool m_leftOut[3];  // per side: whether the last search left out a node for the hubs
    // Scratch: the nodes each search found, the nodes to look from, the new ones of one step.
    std::vector<int> m_forward, m_backward, m_forwardStack, m_backwardStack, m_step;
};

Node::LinkGraph::LinkGraph(const std::vector<Node*>& nodes, const std::vector<int>& links,
                           const std::vector<int>& linksTo)
    : m_count((int)nodes.size()), m_entries(nodes.size()), m_inAt(links.size(), -1),
      m_hub(nodes.size(), 0), m_first(-1), m_last(-1), m_hubs(0), m_trusted(0),
      m_setsSinceHubs(0), m_search(0) {
    int in = 0;
    for (int v = 0; v < m_count; ++v) {
        Entry& e = m_entries[(size_t)v];
        e.label = e.reaches = e.reachedBy = 0;
        for (int& o : e.out) o = -1;
        e.in = in;
        e.inCount = 0;
        in += linksTo[(size_t)v];
        e.previous = e.next = -1;
        e.mark = 0;
    }
    m_in.resize((size_t)in);
    for (int x = 0; x < m_count; ++x)
        for (int k = 0; k < LINK_COUNT; ++k) addLink(x, k, links[(size_t)x * LINK_COUNT + k]);
    // The order of all nodes, among these.
    std::vector<int> byLabel((size_t)m_count);
    for (int i = 0; i < m_count; ++i) byLabel[(size_t)i] = i;
    std::sort(byLabel.begin(), byLabel.end(), [&](int a, int b) {
        return nodes[(size_t)a]->m_orderLabel < nodes[(size_t)b]->m_orderLabel;
    });
    OrderList<Access>(Access{this}).insertAfter(byLabel.data(), byLabel.data() + m_count, -1);
    // One hub in eight nodes, at most 64: those with the most links to them (which reach and are
    // reached by more than others).
    const int hubs = std::min(64, m_count / 8);
    std::vector<int> byLinksTo((size_t)m_count);
    for (int i = 0; i < m_count; ++i) byLinksTo[(size_t)i] = i;
    std::partial_sort(byLinksTo.begin(), byLinksTo.begin() + hubs, byLinksTo.end(),
                      [&](int a, int b) {
                          const int na = linksTo[(size_t)a], nb = linksTo[(size_t)b];
                          return na != nb ? na > nb : a < b;
                      });
    for (int h = 0; h < hubs; ++h) {
        m_hub[(size_t)byLinksTo[(size_t)h]] = 1ull << h;
        m_hubs |= 1ull << h;
    }
    computeHubs();
}

void Node::LinkGraph::computeHubs() {
    // The hubs a node reaches follow from the nodes in front of it, those that reach it from the
    // nodes behind it.
    for (int v = m_first; v >= 0; v = m_entries[(size_t)v].next) {
        Entry& e = m_entries[(size_t)v];
        e.reaches = m_hub[(size_t)v];
        for (int t : e.out)
            if (t >= 0) e.reaches |= m_entries[(size_t)t].reaches;
    }
    for (int v = m_last; v >= 0; v = m_entries[(size_t)v].previous) {
        Entry& e = m_entries[(size_t)v];
        e.reachedBy = m_hub[(size_t)v];
        for (int i = e.in; i < e.in + e.inCount; ++i)
            e.reachedBy |= m_entries[(size_t)(m_in[(size_t)i] / LINK_COUNT)].reachedBy;
    }
    m_trusted = m_hubs;
    m_setsSinceHubs = 0;
}

void Node::LinkGraph::addLink(int x, int kind, int y) {
    m_entries[(size_t)x].out[kind] = y;
    if (y < 0) return;
    const int slot = x * LINK_COUNT + kind;
    Entry& target = m_entries[(size_t)y];
    m_inAt[(size_t)slot] = target.inCount;
    m_in[(size_t)(target.in + target.inCount++)] = slot;
    // The hubs that reach x reach what y reaches; x and what reaches it reach y's hubs.
    uint64_t bits = m_entries[(size_t)x].reachedBy & ~target.reachedBy & m_trusted;
    if (bits) {
        m_step.assign(1, y);
        target.reachedBy |= bits;
        while (!m_step.empty()) {
            const Entry& e = m_entries[(size_t)m_step.back()];
            m_step.pop_back();
            const uint64_t add = e.reachedBy & m_trusted;
            for (int t : e.out) {
                if (t < 0 || !(add & ~m_entries[(size_t)t].reachedBy)) continue;
                m_entries[(size_t)t].reachedBy |= add;
                m_step.push_back(t);
            }
        }
    }
    bits = target.reaches & ~m_entries[(size_t)x].reaches & m_trusted;
    if (bits) {
        m_step.assign(1, x);
        m_entries[(size_t)x].reaches |= bits;
        while (!m_step.empty()) {
            const Entry& e = m_entries[(size_t)m_step.back()];
            m_step.pop_back();
            const uint64_t add = e.reaches & m_trusted;
            for (int i = e.in; i < e.in + e.inCount; ++i) {
                const int w = m_in[(size_t)i] / LINK_COUNT;
                if (!(add & ~m_entries[(size_t)w].reaches)) continue;
                m_entries[(size_t)w].reaches |= add;
                m_step.push_back(w);
            }
        }
    }
}

void Node::LinkGraph::removeLink(int x, int kind) {
    const int y = m_entries[(size_t)x].out[kind];
    if (y < 0) return;
    Entry& target = m_entries[(size_t)y];
    // The hubs that reach x may no longer reach what y reaches, nor x what y's hubs reach.
    m_trusted &= ~(m_entries[(size_t)x].reachedBy | target.reaches);
    const int slot = x * LINK_COUNT + kind;
    const int at = m_inAt[(size_t)slot];
    const int moved = m_in[(size_t)(target.in + --target.inCount)];
    m_in[(size_t)(target.in + at)] = moved;
    m_inAt[(size_t)moved] = at;
    m_inAt[(size_t)slot] = -1;
    m_entries[(size_t)x].out[kind] = -1;
}

Node::LinkGraph::Side Node::LinkGraph::search(int x, int y, bool pruned) {
    if (++m_search >= 0x80000000u) {
        for (Entry& e : m_entries) e.mark = 0;
        m_search = 1;
    }
    const uint32_t forwardMark = 2 * m_search, backwardMark = forwardMark + 1;
    const Entry& from = m_entries[(size_t)x];
    const Entry& to = m_entries[(size_t)y];
    m_forward.assign(1, y);
    m_backward.assign(1, x);
    m_forwardStack.assign(1, y);
    m_backwardStack.assign(1, x);
    m_entries[(size_t)y].mark = forwardMark;
    m_entries[(size_t)x].mark = backwardMark;
    // Each step looks from one node; what it finds is looked from next, nearest to the other end
    // first (last on the stack).
    auto higher = [&](int a, int b) {
        return m_entries[(size_t)a].label > m_entries[(size_t)b].label;
    };
    auto lower = [&](int a, int b) {
        return m_entries[(size_t)a].label < m_entries[(size_t)b].label;
    };
    uint64_t forwardSteps = 0, backwardSteps = 0;
    m_leftOut[FORWARD] = m_leftOut[BACKWARD] = false;
    for (;;) {
        m_step.clear();
        if ((forwardSteps + 1) * 16 <= backwardSteps) {
            if (m_forwardStack.empty()) return FORWARD;
            const int v = m_forwardStack.back();
            m_forwardStack.pop_back();
            for (int t : m_entries[(size_t)v].out) {
                ++forwardSteps;
                if (t < 0) continue;
                Entry& e = m_entries[(size_t)t];
                if (e.mark == forwardMark) continue;
                if (e.mark == backwardMark) return MET;
                if (e.label <= from.label) continue;
                if (pruned && offForward(e, from)) {
                    m_leftOut[FORWARD] = true;
                    continue;
                }
                e.mark = forwardMark;
                m_forward.push_back(t);
                m_step.push_back(t);
            }
            std::sort(m_step.begin(), m_step.end(), higher);
            m_forwardStack.insert(m_forwardStack.end(), m_step.begin(), m_step.end());
        } else {
            if (m_backwardStack.empty()) return BACKWARD;
            const Entry& v = m_entries[(size_t)m_backwardStack.back()];
            m_backwardStack.pop_back();
            ++backwardSteps;
            for (int i = v.in; i < v.in + v.inCount; ++i) {
                ++backwardSteps;
                const int w = m_in[(size_t)i] / LINK_COUNT;
                Entry& e = m_entries[(size_t)w];
                if (e.mark == backwardMark) continue;
                if (e.mark == forwardMark) return MET;
                if (e.label >= to.label) continue;
                if (pruned && offBackward(e, to)) {
                    m_leftOut[BACKWARD] = true;
                    continue;
                }
                e.mark = backwardMark;
                m_backward.push_back(w);
                m_step.push_back(w);
            }
            std::sort(m_step.begin(), m_step.end(), lower);
            m_backwardStack.insert(m_backwardStack.end(), m_step.begin(), m_step.end());
        }
    }
}

void Node::LinkGraph::move(std::vector<int>& moved, int previous) {
    std::sort(moved.begin(), moved.end(), [&](int a, int b) {
        return m_entries[(size_t)a].label < m_entries[(size_t)b].label;
    });
    OrderList<Access> order(Access{this});
    for (int v : moved) order.remove(v);
    order.insertAfter(moved.data(), moved.data() + moved.size(), previous);
}

bool Node::LinkGraph::set(int x, int kind, int y) {
    if (m_trusted != m_hubs && ++m_setsSinceHubs >= m_count) computeHubs();
    const bool link = kind >= 0 && kind < LINK_COUNT;
    if (y < 0) {
        if (link) removeLink(x, kind);
        return true;
    }
    if (y == x) return false;
    if (link && m_entries[(size_t)x].out[kind] == y) return true;
    const Entry& from = m_entries[(size_t)x];
    const Entry& to = m_entries[(size_t)y];
    if (to.label > from.label) {
        if (to.reaches & from.reachedBy & m_trusted) return false;
        const bool pruned = m_trusted != 0;
        Side side = search(x, y, pruned);
        if (side == MET) return false;
        if (!link) return true;
        if (m_leftOut[side]) side = search(x, y, false);
        // What y reaches goes in front of x, or what reaches x behind y.
        if (side == FORWARD)
            move(m_forward, from.previous);
        else
            move(m_backward, y);
    }
    if (!link) return true;
    removeLink(x, kind);
    addLink(x, kind, y);
    return true;
}

std::vector<int> Node::LinkGraph::inOrder() const {
    std::vector<int> order;
    order.reserve((size_t)m_count);
    for (int v = m_first; v >= 0; v = m_entries[(size_t)v].next) order.push_back(v);
    return order;
}

void Node::setLinks(const std::vector<LinkChange>& changes) {
    // Only a link between two nodes of one strongly connected component of the graph of every link
    // there is or will be can close a circle, or a link to the node itself. Every other link is set
    // first, in an order where a node's links come before the links of the nodes it links to, so
    // that each finds its node in front of the node it links to, or moves only that one. The rest
    // are checked and set in the given order in a graph of their own.
    NodeOrder& order = nodeOrder();
    std::lock_guard<std::mutex> hold(order.lock);
    // The nodes met, numbered in m_linkNumber until the end.
    std::vector<Node*> nodes;
    struct Numbers {
        std::vector<Node*>& nodes;
        ~Numbers() {
            for (Node* n : nodes) n->m_linkNumber = -1;
        }
    } numbers{nodes};
    auto numberOf = [&](Node* n) {
        if (n->m_linkNumber < 0) {
            n->m_linkNumber = (int)nodes.size();
            nodes.push_back(n);
        }
        return n->m_linkNumber;
    };
    for (const LinkChange& c : changes)
        if (c.node) numberOf(c.node);
    // The changes of each node, in their order.
    const int changed = (int)nodes.size();
    std::vector<int> firstChange(changed + 1, 0), byNode;
    for (const LinkChange& c : changes)
        if (c.node) ++firstChange[c.node->m_linkNumber + 1];
    for (int v = 0; v < changed; ++v) firstChange[v + 1] += firstChange[v];
    byNode.resize((size_t)firstChange[changed]);
    {
        std::vector<int> fill(firstChange.begin(), firstChange.end() - 1);
        for (size_t i = 0; i < changes.size(); ++i)
            if (changes[i].node) byNode[(size_t)fill[changes[i].node->m_linkNumber]++] = (int)i;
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
            if (c.node->acceptsLink(c.to, LINK_NAMES[c.kind & 3])) c.node->assignLink(c.kind, c.to);
        }

    // The rest, with every link among their nodes as it is, in the graph; then the nodes take the
    // links that stayed, and the refused ones are reported in their order.
    std::vector<int> local(nodes.size(), -1);
    std::vector<Node*> graphNodes;
    for (int v = 0; v < (int)nodes.size(); ++v)
        if (componentSize[component[v]] > 1 || (v < changed && !alone(v))) {
            local[v] = (int)graphNodes.size();
            graphNodes.push_back(nodes[v]);
        }
    if (graphNodes.empty()) return;
    auto localOf = [&](Node* n) {
        return n && n->m_linkNumber >= 0 ? local[(size_t)n->m_linkNumber] : -1;
    };
    // The links as they are, and how many links to each node there can be at one time: those
    // there are and those to come.
    std::vector<Node*> links(graphNodes.size() * LINK_COUNT);
    std::vector<int> graphLinks(links.size()), linksTo(graphNodes.size(), 0);
    for (size_t x = 0; x < graphNodes.size(); ++x)
        for (int k = 0; k < LINK_COUNT; ++k) {
            links[x * LINK_COUNT + k] = graphNodes[x]->getLink(k);
            const int y = localOf(links[x * LINK_COUNT + k]);
            graphLinks[x * LINK_COUNT + k] = y;
            if (y >= 0) ++linksTo[(size_t)y];
        }
    std::vector<int> changeNodes(changes.size(), -1), changeTargets(changes.size(), -1);
    for (size_t i = 0; i < changes.size(); ++i) {
        const LinkChange& c = changes[i];
        if (!c.node || (changeNodes[i] = localOf(c.node)) < 0) continue;
        changeTargets[i] = localOf(c.to);
        if (changeTargets[i] >= 0 && c.kind >= 0 && c.kind < LINK_COUNT)
            ++linksTo[(size_t)changeTargets[i]];
    }
    std::vector<size_t> refused;
    std::vector<int> inOrder;
    {
        LinkGraph graph(graphNodes, graphLinks, linksTo);
        for (size_t i = 0; i < changes.size(); ++i) {
            const LinkChange& c = changes[i];
            const int x = changeNodes[i];
            if (x < 0) continue;
            if (!graph.set(x, c.kind, changeTargets[i]))
                refused.push_back(i);
            else if (c.kind >= 0 && c.kind < LINK_COUNT)
                links[(size_t)x * LINK_COUNT + (size_t)c.kind] = c.to;
        }
        inOrder = graph.inOrder();
    }
    // The nodes take their links and stand in front of all others in the graph's order, which
    // agrees with their links among themselves and with the links to them from outside. Then each
    // of their links to a node outside, taken in that order, moves what that node reaches behind
    // the linking node in front of it; what moved once stands in front of every later node.
    for (size_t x = 0; x < graphNodes.size(); ++x)
        for (int k = 0; k < LINK_COUNT; ++k)
            graphNodes[x]->assignLink(k, links[x * LINK_COUNT + (size_t)k]);
    std::vector<Node*> front;
    front.reserve(graphNodes.size());
    for (int x : inOrder) front.push_back(graphNodes[(size_t)x]);
    OrderList<OrderAccess> all((OrderAccess()));
    for (Node* n : front) all.remove(n);
    all.insertAfter(front.data(), front.data() + front.size(), nullptr);
    for (int x : inOrder)
        for (int k = 0; k < LINK_COUNT; ++k) {
            Node* to = links[(size_t)x * LINK_COUNT + (size_t)k];
            if (to && localOf(to) < 0) graphNodes[(size_t)x]->acceptsLink(to, LINK_NAMES[k]);
        }
    for (size_t i : refused)
        changes[i].node->acceptsLink(changes[i].to, LINK_NAMES[changes[i].kind & 3], true);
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
