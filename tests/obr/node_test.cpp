#include "obr/node.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "obr/bone.h"
#include "obr/odelibrary.h"
#include "obr/scenebase.h"
#include "support/math_expect.h"
#include "support/report_capture.h"

namespace {

const float PI = 3.14159265358979f;
const float DEG = PI / 180.0f;



// A node of no scene: the matrix code needs neither an engine nor a device.
struct TestNode : NodeCommon {
    explicit TestNode(const char* name = "", SceneBase* scene = nullptr)
        : NodeCommon(scene, NODE_OBJECT, 0) {
        setName(name);
    }
    void updateMatrix(double time) override {
        ++updates;
        Node::updateMatrix(time);
    }
    Matrix world(double t = 0.0) {
        Matrix m;
        getMatrix(m, t, false);
        return m;
    }
    Vec3 map(const Vec3& p, double t = 0.0) { return p.transformPoint(world(t)); }
    void place(float x, float y, float z) { setPosition(Vec3(x, y, z)); }
    void turn(float h, float p, float b) {
        heading().setValue(h);
        pitch().setValue(p);
        bank().setValue(b);
    }
    int updates = 0;
};

Envelope* linearEnvelope(float t0, float v0, float t1, float v1) {
    Envelope* e = new Envelope();
    e->addKeyLinear(t0, v0);
    e->addKeyLinear(t1, v1);
    return e;
}

// Errors are reported as debug reports of the error kind.
struct Reports {
    Reports() {
        g_assertLevel = 3;
        g_collectErrors = false;
    }
    size_t errors() const { return ReportCapture::countOf(_CRT_ERROR); }
    ReportCapture capture;
};

}  // namespace

TEST(Node, DefaultsAndPivot) {
    TestNode n;
    expectMatrixNear(g_identity, n.world());
    EXPECT_EQ(Node::LIMIT_PITCH, n.getRotationLimitFlags());
    EXPECT_EQ(512u, n.getViewport().Width);
    EXPECT_FLOAT_EQ(0.01f, n.getNear());

    TestNode p;
    p.setPivot(Vec3(1, 0, 0));
    p.place(1, 0, 0);
    expectVecNear(Vec3(1, 0, 0), p.map(Vec3(1, 0, 0)));
    expectVecNear(Vec3(0, 0, 0), p.map(Vec3(0, 0, 0)));
}

// Rotations, scale, pivot rotation and their order, against matrices and points by hand.
TEST(Node, RotationsAndComposition) {
    struct Row {
        const char* what;
        float h, p, b;
        Vec3 in, out;
    };
    const Row rows[] = {
        {"heading 90", 90 * DEG, 0, 0, Vec3(0, 0, 1), Vec3(1, 0, 0)},
        {"pitch 90", 0, 90 * DEG, 0, Vec3(0, 0, 1), Vec3(0, -1, 0)},
        {"bank 90", 0, 0, 90 * DEG, Vec3(1, 0, 0), Vec3(0, 1, 0)},
        // Default order Rz(B) * Rx(P) * Ry(H): pitch first, then heading about world Y.
        {"pitch then heading", 90 * DEG, 90 * DEG, 0, Vec3(0, 0, 1), Vec3(0, -1, 0)},
        {"bank then heading", 90 * DEG, 0, 90 * DEG, Vec3(1, 0, 0), Vec3(0, 1, 0)},
    };
    for (const Row& row : rows) {
        TestNode n;
        n.turn(row.h, row.p, row.b);
        expectVecNear(row.out, n.map(row.in));
        SCOPED_TRACE(row.what);
    }

    // rotOrder (a 0, b 1, c 2): R_Z * R_Y * R_X, so heading acts first.
    TestNode ordered;
    ordered.turn(90 * DEG, 90 * DEG, 0);
    ordered.setRotOrder(Node::AXIS_X, Node::AXIS_Y, Node::AXIS_Z);
    expectVecNear(Vec3(1, 0, 0), ordered.map(Vec3(0, 0, 1)));
    // An axis outside 0..2 contributes nothing.
    TestNode noHeading;
    noHeading.turn(90 * DEG, 0, 0);
    noHeading.setRotOrder(Node::AXIS_NONE, Node::AXIS_X, Node::AXIS_Z);
    expectVecNear(Vec3(0, 0, 1), noHeading.map(Vec3(0, 0, 1)));

    // T(-pivot) * S * R * pivot rotation * T(position): ((p - pivot) * 2) turned, then moved.
    TestNode full;
    full.setPivot(Vec3(1, 2, 3));
    full.setScale(Vec3(2, 2, 2));
    full.turn(90 * DEG, 0, 0);
    full.place(5, 0, 0);
    expectVecNear(Vec3(7, 0, 0), full.map(Vec3(1, 2, 4)));
    expectVecNear(Vec3(5, 0, 0), full.map(Vec3(1, 2, 3)));
    // The same with the turn given as pivot rotation instead of heading.
    TestNode pivoted;
    pivoted.setPivot(Vec3(1, 2, 3));
    pivoted.setScale(Vec3(2, 2, 2));
    pivoted.setPivotRotation(Vec3(0, 90 * DEG, 0));
    pivoted.place(5, 0, 0);
    expectMatrixNear(full.world(), pivoted.world());
    // The pivot rotation's own order is Rz(B) * Rx(P) * Ry(H); a rotation vector (x, y, z)
    // stores (P, H, B) = (-x, y, -z).
    TestNode pr;
    pr.setPivotRotation(Vec3(-90 * DEG, 90 * DEG, 0));
    expectVecNear(Vec3(90 * DEG, 90 * DEG, 0), pr.getPivotRotation());
    expectVecNear(Vec3(0, -1, 0), pr.map(Vec3(0, 0, 1)));
    expectMatrixNear(Matrix::mulAffine(Matrix::mulAffine(Node::rz(0), Node::rx(90 * DEG)), Node::ry(90 * DEG)),
                     pr.world());

    // Local, translation, scale and pivot matrices are the parts of the world matrix.
    expectMatrixNear(full.world(), full.getLocalMatrix(0));
    Matrix parts = Matrix::mulAffine(Matrix::mulAffine(full.getPivotMatrix(), full.getScaleMatrix(0)),
                                     Matrix::mulAffine(Node::ry(90 * DEG), full.getTranslationMatrix(0)));
    expectMatrixNear(full.world(), parts);
}

TEST(Node, ParentsAndInverse) {
    TestNode parent, child;
    parent.turn(90 * DEG, 0, 0);
    parent.place(0, 0, 10);
    child.setParent(&parent);
    child.place(1, 0, 0);
    // (1, 0, 0) turned by heading 90 is (0, 0, -1), then moved by (0, 0, 10).
    expectVecNear(Vec3(0, 0, 9), child.map(Vec3(0, 0, 0)));
    Matrix w = child.world(), inv;
    child.getInvMatrix(inv, 0, false);
    expectMatrixNear(g_identity, Matrix::mulAffine(w, inv));
    // Rotation only: the child's (none) times the parent's.
    expectMatrixNear(Node::ry(90 * DEG), child.getRotationMatrix(0));
    dMatrix3 ode;
    child.getODERotation(0, ode);
    Matrix r = child.getRotationMatrix(0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(r(j, i), (float)ode[4 * i + j]);
        EXPECT_EQ(0.0, ode[4 * i + 3]);
    }
}

TEST(Node, CacheHoldsTheFirstTimeUntilInvalidated) {
    TestNode n;
    n.positionX().setAnimator(linearEnvelope(0, 0, 10, 10));
    expectVecNear(Vec3(1, 0, 0), n.map(Vec3(0, 0, 0), 1.0));
    expectVecNear(Vec3(1, 0, 0), n.map(Vec3(0, 0, 0), 2.0));
    EXPECT_EQ(1, n.updates);
    n.invalidate();
    expectVecNear(Vec3(2, 0, 0), n.map(Vec3(0, 0, 0), 2.0));
    EXPECT_EQ(2, n.updates);
}

TEST(Node, TargetController) {
    TestNode node, target;
    target.setPivot(Vec3(3, 3, 3));  // the target point is the target's pivot in world space
    target.place(1, 0, 1);
    node.setTarget(&target);
    node.setHeadingController(Node::CONTROLLER_TARGET);
    node.heading().setValue(1.0f);  // overridden by the controller
    Vec3 r = node.getRotation(0);
    EXPECT_NEAR(45 * DEG, r.y, 1e-5);
    expectVecNear(Vec3(sqrtf(0.5f), 0, sqrtf(0.5f)), node.map(Vec3(0, 0, 1)));

    // Pitch towards a target above: +Z turns up to it.
    TestNode up;
    target.invalidate();
    target.place(0, 1, 1);
    up.setTarget(&target);
    up.setPitchController(Node::CONTROLLER_TARGET);
    expectVecNear(Vec3(0, sqrtf(0.5f), sqrtf(0.5f)), up.map(Vec3(0, 0, 1)));

    // Under a parent the target point is taken into the parent's space.
    TestNode parent, child;
    target.invalidate();
    target.place(0, 0, 5);
    parent.place(5, 0, 0);
    child.setParent(&parent);
    child.setTarget(&target);
    child.setHeadingController(Node::CONTROLLER_TARGET);
    // In the parent's space the target is at (-5, 0, 5): heading -45 degrees.
    EXPECT_NEAR(-45 * DEG, child.getRotation(0).y, 1e-5);

    // Controller 1 without a target uses the channel.
    TestNode lone;
    lone.setHeadingController(Node::CONTROLLER_TARGET);
    lone.setPitchController(Node::CONTROLLER_TARGET);
    lone.turn(0.25f, 0.5f, 0.75f);
    expectVecNear(Vec3(-0.5f, 0.25f, -0.75f), lone.getRotation(0));
}

TEST(Node, PathController) {
    TestNode n;
    n.positionX().setAnimator(linearEnvelope(0, 0, 1, 10));
    n.positionY().setAnimator(linearEnvelope(0, 0, 1, 10));
    n.setPathLookAhead(0.1f);
    n.setHeadingController(Node::CONTROLLER_PATH);
    n.setPitchController(Node::CONTROLLER_PATH);
    Vec3 r = n.getRotation(0.5);
    EXPECT_NEAR(90 * DEG, r.y, 1e-4);  // moving along +X
    EXPECT_NEAR(45 * DEG, r.x, 1e-4);  // and up at 45 degrees

    // Under a parent both positions are turned as directions by the parent's world matrix,
    // which the cache holds at the first time asked (90 degrees at 0.5, not 108 at 0.6): the
    // path (1, 1, 0) becomes (0, 1, -1).
    TestNode parent;
    parent.heading().setAnimator(linearEnvelope(0, 0, 1, 180 * DEG));
    parent.place(5, 5, 5);
    n.setParent(&parent);
    r = n.getRotation(0.5);
    EXPECT_NEAR(180 * DEG, fabsf(r.y), 1e-4);
    EXPECT_NEAR(45 * DEG, r.x, 1e-4);
}

TEST(Node, GoalOrientation) {
    TestNode goal, n;
    goal.turn(0.3f, 0.2f, 0.1f);
    n.turn(1, 1, 1);
    n.setGoal(&goal);
    expectVecNear(Vec3(-1, 1, -1), n.getRotation(0));  // not matching yet
    n.setMatchGoalOrientation(true);
    expectVecNear(Vec3(-0.2f, 0.3f, -0.1f), n.getRotation(0));
    // A goal that itself matches its goal passes it on.
    TestNode first;
    first.turn(0.7f, 0, 0);
    goal.setGoal(&first);
    goal.setMatchGoalOrientation(true);
    EXPECT_NEAR(0.7f, n.getRotation(0).y, 1e-6);
}

TEST(Node, Body) {
    ASSERT_TRUE(OdeLibrary::use());
    dWorldID world = dWorldCreate();
    {
        TestNode n;
        n.setPivot(Vec3(1, 0, 0));
        n.setScale(Vec3(2, 2, 2));
        n.place(5, 5, 5);
        n.turn(1, 1, 1);
        n.setBody(dBodyCreate(world));
        // Without a pose: T(-pivot) * S at the origin, no rotation.
        expectMatrixNear(Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2, -2, 0, 0), n.world());
        // A pose from ODE: rotation transposed to row vectors, position as translation.
        dMatrix3 rot;
        dRFromAxisAndAngle(rot, 0, 1, 0, PI / 2);  // ODE's column-vector rotation
        dReal pos[3] = {0, 0, 3};
        n.setBodyPose(rot, pos);
        n.invalidate();
        // (2, 0, 1) - pivot, scaled: (2, 0, 2); ODE turns +X to -Z about +Y: (2, 0, -2); moved.
        expectVecNear(Vec3(2, 0, 1), n.map(Vec3(2, 0, 1)), 1e-5f);
        // Setting a position places the body and stops it.
        dBodySetLinearVel(n.getBody(), 1, 2, 3);
        TestNode parent;
        parent.place(0, 10, 0);
        n.setParent(&parent);
        n.setPosition(Vec3(1, 2, 3));
        const dReal* p = dBodyGetPosition(n.getBody());
        EXPECT_DOUBLE_EQ(1, p[0]);
        EXPECT_DOUBLE_EQ(12, p[1]);
        EXPECT_DOUBLE_EQ(3, p[2]);
        EXPECT_DOUBLE_EQ(0, dBodyGetLinearVel(n.getBody())[0]);
        // Setting a rotation turns the body by the rotation-only matrix.
        n.setParent(nullptr);
        n.setRotation(Vec3(0, PI / 2, 0), false);
        const dReal* R = dBodyGetRotation(n.getBody());
        EXPECT_NEAR(0, R[0], 1e-6);
        EXPECT_NEAR(1, R[2], 1e-6);  // ODE's row 0 is the row-vector column 0: (cos, 0, sin)
        dBodyDestroy(n.getBody());
    }
    dWorldDestroy(world);
}

TEST(Node, SettingAPose) {
    TestNode n;
    n.setRotation(Vec3(-3.0f, 0.5f, -0.25f), true);
    // Pitch 3 is clamped to the default pitch limit pi/2; heading and bank have no limits.
    EXPECT_FLOAT_EQ(1.5707964f, n.pitch().getValue());
    EXPECT_FLOAT_EQ(0.5f, n.heading().getValue());
    EXPECT_FLOAT_EQ(0.25f, n.bank().getValue());
    n.setRotation(Vec3(-3.0f, 0.5f, -0.25f), false);
    EXPECT_FLOAT_EQ(3.0f, n.pitch().getValue());
    n.setHeadingLimits(-0.1f, 0.1f);
    n.setRotation(Vec3(0, 0.5f, 0), true);
    EXPECT_FLOAT_EQ(0.1f, n.heading().getValue());
    EXPECT_EQ(Node::LIMIT_PITCH | Node::LIMIT_HEADING, n.getRotationLimitFlags());

    n.setPositionLimits(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    n.setPosition(Vec3(5, -5, 0.5f));
    expectVecNear(Vec3(1, -1, 0.5f), n.getPosition(0));

    // A move that runs mostly into the limit is dropped; one that mostly fits is clamped.
    TestNode m;
    m.setPositionLimits(Vec3(-10, -10, -10), Vec3(0.1f, 10, 10));
    m.move(Vec3(1, 0, 0));
    EXPECT_EQ(0.0f, m.positionX().getValue());
    m.setPositionLimits(Vec3(-10, -10, -10), Vec3(0.9f, 10, 10));
    m.move(Vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(0.9f, m.positionX().getValue());
    TestNode free;
    free.move(Vec3(1, 2, 3));
    free.move(Vec3(1, 2, 3));
    expectVecNear(Vec3(2, 4, 6), free.getPosition(0));

    // copyMotion takes the channels at a time as constants, the pivot data and controllers.
    TestNode from, to;
    from.positionX().setAnimator(linearEnvelope(0, 0, 1, 4));
    from.setPivot(Vec3(1, 2, 3));
    from.setPivotRotation(Vec3(-0.1f, 0.2f, -0.3f));
    from.setHeadingController(Node::CONTROLLER_PATH);
    from.setPathLookAhead(0.5f);
    from.setRotOrder(2, 1, 0);
    from.setParent(&free);
    to.copyMotion(from, 0.5);
    EXPECT_FLOAT_EQ(2.0f, to.positionX().getValue());
    EXPECT_FALSE(to.positionX().isAnimated());
    expectVecNear(from.getPivot(), to.getPivot());
    expectVecNear(from.getPivotRotation(), to.getPivotRotation());
    EXPECT_EQ(Node::CONTROLLER_PATH, to.getHeadingController());
    EXPECT_FLOAT_EQ(0.5f, to.getPathLookAhead());
    EXPECT_EQ(2, to.getRotOrder(0));
    EXPECT_EQ(nullptr, to.getParent());
}

TEST(NodeCommon, ProjectionAndCulling) {
    TestNode n;
    const Matrix& base = n.getProjMatrix(0);
    expectMatrixNear(Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0), base);
    const Matrix& p = n.getProjection(0, 0.0f, 100.0f);
    float f = 100.0f + 0.0001f, q = f / (f - 0.01f);
    EXPECT_FLOAT_EQ(q, p(2, 2));
    EXPECT_FLOAT_EQ(-0.01f * q, p(3, 2));
    // The next plain projection is the base one again.
    EXPECT_FLOAT_EQ(1.0f, n.getProjMatrix(0)(2, 2));
    // A far plane is clamped by the node's own, and never below the near plane.
    n.setFar(50.0f);
    const Matrix& clamped = n.getProjection(0, 10.0f, 1000.0f);
    float n2 = 10.0f - 0.0001f, f2 = 50.0f + 0.0001f;
    EXPECT_FLOAT_EQ(f2 / (f2 - n2), clamped(2, 2));
    const Matrix& flat = n.getProjection(0, 80.0f, 60.0f);
    EXPECT_TRUE(isfinite(flat(2, 2)));

    struct PointRow {
        Vec4 p;
        bool culled;
    };
    const PointRow points[] = {
        {Vec4(0, 0, 0, 1), false},    {Vec4(0, 0, 0, 0.001f), true},  {Vec4(0, 0, 0, 60), true},
        {Vec4(1.1f, 0, 0, 1), true},  {Vec4(-1.1f, 0, 0, 1), true},   {Vec4(0, 1.1f, 0, 1), true},
        {Vec4(0, -1.1f, 0, 1), true}, {Vec4(1, -1, 99, 1), false},
    };
    for (const PointRow& row : points)
        EXPECT_EQ(row.culled, n.isPointCulled(row.p)) << row.p.x << " " << row.p.y << " " << row.p.w;

    // A box straddling the whole frustum survives although no corner is inside.
    Vec4 straddle[8];
    for (int i = 0; i < 8; ++i)
        straddle[i] = Vec4(i & 4 ? 5.0f : -5.0f, i & 2 ? 5.0f : -5.0f, 0, i & 1 ? 100.0f : 0.001f);
    for (const Vec4& c : straddle) EXPECT_TRUE(n.isPointCulled(c));
    EXPECT_FALSE(n.isBoxCulled(straddle));
    // A box wholly to the right is culled.
    Vec4 right[8];
    for (int i = 0; i < 8; ++i) right[i] = Vec4(3.0f + (i & 1), (i & 2) ? 0.5f : -0.5f, 0, 2.0f);
    EXPECT_TRUE(n.isBoxCulled(right));
}

namespace {

// Ends the program when a test does not finish in time, so that a walk round a circle of links
// fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(const char* what, int seconds = 60) : m_done(false) {
        m_thread = std::thread([this, what, seconds] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                fprintf(stderr, "%s: not finished after %d s\n", what, seconds);
                fflush(stderr);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done;
    std::thread m_thread;
};

enum LinkKind { PARENT, TARGET, GOAL };

bool setLink(Node& from, LinkKind kind, Node* to) {
    switch (kind) {
    case PARENT: return from.setParent(to);
    case TARGET: return from.setTarget(to);
    default: return from.setGoal(to);
    }
}

Node* getLink(const Node& from, LinkKind kind) {
    switch (kind) {
    case PARENT: return from.getParent();
    case TARGET: return from.getTarget();
    default: return from.getGoal();
    }
}

}  // namespace

// A link that would make a node depend on itself through any chain of links is refused when it
// is set: reported once, the link as it was. Nodes a to e; -1 as the destination is null.
TEST(Node, LinksThatWouldCloseACircleAreRefused) {
    Watchdog watchdog("Node.LinksThatWouldCloseACircleAreRefused");
    struct Step {
        int from;
        LinkKind kind;
        int to;
        bool accepted;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"own parent", {{0, PARENT, 0, false}}},
        {"own target", {{0, TARGET, 0, false}}},
        {"own goal", {{0, GOAL, 0, false}}},
        {"three parents round",
         {{0, PARENT, 2, true}, {1, PARENT, 0, true}, {2, PARENT, 1, false}}},
        {"aiming at each other", {{0, TARGET, 1, true}, {1, TARGET, 0, false}}},
        {"aimed at its own child", {{1, PARENT, 0, true}, {0, TARGET, 1, false}}},
        {"child of the node it aims at", {{0, TARGET, 1, true}, {1, PARENT, 0, false}}},
        {"goals round", {{0, GOAL, 1, true}, {1, GOAL, 0, false}}},
        // Counted whether or not the goal's orientation is followed.
        {"goal is its own child", {{1, PARENT, 0, true}, {0, GOAL, 1, false}}},
        // The circle closes at a node whose own links were set after the first one.
        {"parent, target and goal round",
         {{0, PARENT, 1, true}, {1, TARGET, 2, true}, {3, PARENT, 0, true}, {2, GOAL, 0, false}}},
        {"goal is its own parent, sibling aims at it",
         {{1, PARENT, 0, true}, {1, GOAL, 0, true}, {2, PARENT, 0, true}, {2, TARGET, 1, true}}},
        {"diamond",
         {{1, PARENT, 0, true}, {2, PARENT, 0, true}, {3, PARENT, 1, true}, {3, TARGET, 2, true},
          {4, GOAL, 3, true}, {0, TARGET, 4, false}}},
        // The check reads the links as they are now.
        {"parent moved away, then the old circle is legal",
         {{1, PARENT, 0, true}, {1, PARENT, 2, true}, {0, PARENT, 1, true}, {2, PARENT, 0, false}}},
        // A refused change leaves the old link.
        {"refused change keeps the old parent",
         {{0, PARENT, 2, true}, {1, PARENT, 0, true}, {0, PARENT, 1, false}}},
        {"null is always accepted",
         {{0, PARENT, 1, true}, {0, PARENT, -1, true}, {1, PARENT, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        TestNode nodes[5] = {TestNode("a"), TestNode("b"), TestNode("c"), TestNode("d"),
                             TestNode("e")};
        size_t refused = 0;
        for (const Step& s : c.steps) {
            Node* to = s.to < 0 ? nullptr : &nodes[s.to];
            Node* before = getLink(nodes[s.from], s.kind);
            EXPECT_EQ(s.accepted, setLink(nodes[s.from], s.kind, to)) << "step to " << s.to;
            EXPECT_EQ(s.accepted ? to : before, getLink(nodes[s.from], s.kind));
            refused += !s.accepted;
            EXPECT_EQ(refused, reports.errors());
        }
        // Evaluating every node changes no link and reports nothing more.
        Node* links[5][3];
        for (int i = 0; i < 5; ++i)
            for (LinkKind k : {PARENT, TARGET, GOAL}) links[i][k] = getLink(nodes[i], k);
        for (TestNode& n : nodes) {
            n.setHeadingController(Node::CONTROLLER_TARGET);
            n.setMatchGoalOrientation(true);
        }
        for (TestNode& n : nodes) {
            n.world();
            n.getRotationMatrix(0);
        }
        for (int i = 0; i < 5; ++i)
            for (LinkKind k : {PARENT, TARGET, GOAL}) EXPECT_EQ(links[i][k], getLink(nodes[i], k));
        EXPECT_EQ(refused, reports.errors());
    }
}

// The search for a circle visits each node once: sixty levels that each link to the level above
// twice (parent and target) have 2^60 paths from the bottom.
TEST(Node, LinkCheckVisitsEachNodeOnce) {
    Watchdog watchdog("Node.LinkCheckVisitsEachNodeOnce");
    Reports reports;
    std::vector<std::unique_ptr<TestNode>> ladder;
    for (int i = 0; i < 60; ++i) {
        ladder.emplace_back(new TestNode());
        if (i > 0) {
            EXPECT_TRUE(ladder[i]->setParent(ladder[i - 1].get()));
            EXPECT_TRUE(ladder[i]->setTarget(ladder[i - 1].get()));
        }
    }
    TestNode x("x"), y("y");
    EXPECT_TRUE(y.setParent(&x));  // x is linked to, so a link from it is searched
    EXPECT_TRUE(x.setTarget(ladder.back().get()));
    EXPECT_FALSE(ladder.front()->setGoal(&y));
    EXPECT_EQ(1u, reports.errors());
}

namespace {

// The same nodes twice (every fourth a bone, which may have a parent bone among the bones): one
// set takes links through setLinks, the other one link at a time through the setters; and the
// links as numbers, where a link is refused when a plain search from its end reaches its start.
class LinkWorld {
public:
    explicit LinkWorld(std::mt19937& random) : m_random(random) {}
    ~LinkWorld() {
        for (auto& pair : m_nodes)
            for (Node* n : pair) delete n;
    }
    int size() const { return (int)m_nodes.size(); }
    void add() {
        const int id = size();
        const bool bone = m_random() % 4 == 0;
        const std::string name = "n" + std::to_string(id);
        std::array<Node*, 2> pair;
        for (Node*& n : pair) {
            n = bone ? (Node*)new Bone(nullptr, 0, id) : (Node*)new TestNode();
            n->setName(name.c_str());
        }
        m_nodes.push_back(pair);
        m_links.push_back({{-1, -1, -1, -1}});
        m_bone.push_back(bone);
    }
    // A node that has not gone, or -1.
    int pick(bool bone = false) {
        for (int tries = 0; tries < 64; ++tries) {
            const int id = (int)(m_random() % m_nodes.size());
            if (m_nodes[id][0] && (!bone || m_bone[id])) return id;
        }
        return -1;
    }
    void remove(int id) {
        for (int s = 0; s < 2; ++s) {
            Node::unlinkFrom({m_nodes[id][s]});
            delete m_nodes[id][s];
            m_nodes[id][s] = nullptr;
        }
        for (auto& links : m_links)
            for (int& l : links)
                if (l == id) l = -1;
        m_links[id] = {{-1, -1, -1, -1}};
    }
    // A random change: a node, a kind and a node to link to (often a circle, sometimes the node
    // itself or none).
    bool change(int& from, int& kind, int& to) {
        from = pick();
        if (from < 0) return false;
        kind = (int)(m_random() % (m_bone[from] ? 4 : 3));
        const unsigned what = m_random() % 10;
        to = what == 0 ? -1 : what == 1 ? from : pick(kind == Node::LINK_PARENT_BONE);
        return true;
    }
    // The verdict of the numbers, which take the link when it is accepted.
    bool expect(int from, int kind, int to) {
        if (to >= 0 && reaches(to, from)) return false;
        m_links[from][kind] = to;
        return true;
    }
    Node* node(int id, int set) const { return id < 0 ? nullptr : m_nodes[id][set]; }
    // Sets one link of a set through its setter.
    bool setOne(int set, int from, int kind, int to) {
        Node* n = node(from, set);
        Node* t = node(to, set);
        switch (kind) {
        case Node::LINK_PARENT: return n->setParent(t);
        case Node::LINK_TARGET: return n->setTarget(t);
        case Node::LINK_GOAL: return n->setGoal(t);
        default: return static_cast<Bone*>(n)->setParentBone(static_cast<Bone*>(t));
        }
    }
    // Both sets hold the links of the numbers.
    void expectLinks() const {
        for (int id = 0; id < (int)m_nodes.size(); ++id) {
            if (!m_nodes[id][0]) continue;
            for (int k = 0; k < Node::LINK_COUNT; ++k)
                for (int s = 0; s < 2; ++s)
                    EXPECT_EQ(node(m_links[id][k], s), m_nodes[id][s]->getLink(k))
                        << "node " << id << ", link " << k << ", set " << s;
        }
    }

private:
    bool reaches(int from, int to) const {
        std::vector<int> stack(1, from);
        std::vector<bool> seen(m_nodes.size(), false);
        seen[from] = true;
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            if (v == to) return true;
            for (int l : m_links[v])
                if (l >= 0 && !seen[l]) {
                    seen[l] = true;
                    stack.push_back(l);
                }
        }
        return false;
    }
    std::mt19937& m_random;
    std::vector<std::array<Node*, 2>> m_nodes;
    std::vector<std::array<int, Node::LINK_COUNT>> m_links;
    std::vector<bool> m_bone;
};

std::vector<std::string> reportTexts() {
    std::vector<std::string> texts;
    for (const CapturedReport& r : ReportCapture::reports()) texts.push_back(r.text);
    ReportCapture::reports().clear();
    return texts;
}

}  // namespace

// Links set many at once are those that setting them one at a time keeps, with the same reports
// in the same order, against a plain search before each link: small random graphs full of
// circles, with links to the node itself, links replaced at once and later one at a time, nodes
// that go and nodes that come; a few graphs are large enough to have many hubs.
TEST(Node, ManyLinksAtOnceAgreeWithOneAtATime) {
    Watchdog watchdog("Node.ManyLinksAtOnceAgreeWithOneAtATime", 300);
    Reports reports;
    std::mt19937 random(2024);
    for (int round = 0; round < 400 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LinkWorld world(random);
        const int count = round % 40 == 39 ? 400 : 2 + (int)(random() % 40);
        for (int i = 0; i < count; ++i) world.add();
        for (int step = 0; step < 12 && !HasFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const unsigned what = random() % 10;
            if (what < 5) {
                // Many links at once: as many as two or three per node.
                std::vector<Node::LinkChange> changes;
                std::vector<std::array<int, 3>> numbers;
                const int n = 1 + (int)(random() % (unsigned)(3 * world.size()));
                for (int i = 0; i < n; ++i) {
                    int from, kind, to;
                    if (!world.change(from, kind, to)) break;
                    changes.push_back({world.node(from, 0), kind, world.node(to, 0)});
                    numbers.push_back({{from, kind, to}});
                    if (random() % 50 == 0) changes.push_back({nullptr, kind, world.node(to, 0)});
                }
                std::vector<bool> accepted;
                for (const auto& c : numbers) accepted.push_back(world.expect(c[0], c[1], c[2]));
                Node::setLinks(changes);
                const std::vector<std::string> atOnce = reportTexts();
                for (size_t i = 0; i < numbers.size(); ++i)
                    EXPECT_EQ(accepted[i], world.setOne(1, numbers[i][0], numbers[i][1],
                                                        numbers[i][2])) << "change " << i;
                const std::vector<std::string> oneByOne = reportTexts();
                EXPECT_EQ(oneByOne, atOnce);
                EXPECT_EQ((size_t)std::count(accepted.begin(), accepted.end(), false),
                          atOnce.size());
            } else if (what < 7) {
                int from, kind, to;
                if (!world.change(from, kind, to)) continue;
                const bool accepted = world.expect(from, kind, to);
                for (int set = 0; set < 2; ++set)
                    EXPECT_EQ(accepted, world.setOne(set, from, kind, to)) << "set " << set;
                EXPECT_EQ(accepted ? 0u : 2u, reportTexts().size());
            } else if (what < 8) {
                const int id = world.pick();
                if (id >= 0) world.remove(id);
            } else {
                world.add();
            }
            world.expectLinks();
        }
    }
}

// The faults of checking links while evaluating, each evaluated in both orders: the links and
// the matrices are the same either way, and evaluation reports nothing.
TEST(Node, EvaluationOrderChangesNoLink) {
    // A parent circle whose nodes follow their goal's orientation made the rotation-only walk
    // loop for ever; it cannot be built now.
    Watchdog watchdog("Node.EvaluationOrderChangesNoLink");
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "a first" : "b first");
        Reports reports;
        TestNode a("a"), b("b"), goal("goal");
        goal.turn(0.5f, 0, 0);
        EXPECT_TRUE(a.setParent(&b));
        EXPECT_FALSE(b.setParent(&a));
        for (TestNode* n : {&a, &b}) {
            EXPECT_TRUE(n->setGoal(&goal));
            n->setMatchGoalOrientation(true);
        }
        a.place(1, 0, 0);
        TestNode* order[2] = {&a, &b};
        if (!forward) std::swap(order[0], order[1]);
        for (TestNode* n : order) n->getRotationMatrix(0);
        expectMatrixNear(Node::ry(1.0f), a.getRotationMatrix(0));
        expectMatrixNear(Node::ry(0.5f), b.getRotationMatrix(0));
        for (TestNode* n : order) n->world();
        expectVecNear(Vec3(cosf(0.5f), 0, -sinf(0.5f)), a.map(Vec3(0, 0, 0)));
        EXPECT_EQ(&b, a.getParent());
        EXPECT_EQ(nullptr, b.getParent());
        EXPECT_EQ(1u, reports.errors());
    }

    // A node whose goal is its own parent left marks on the parent, so that the next sibling's
    // rotation-only walk dropped its legal parent link.
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "follower first" : "sibling first");
        Reports reports;
        TestNode parent("parent"), follower("follower"), sibling("sibling");
        parent.turn(0.3f, 0, 0);
        sibling.turn(0.1f, 0, 0);
        EXPECT_TRUE(follower.setParent(&parent));
        EXPECT_TRUE(follower.setGoal(&parent));
        follower.setMatchGoalOrientation(true);
        EXPECT_TRUE(sibling.setParent(&parent));
        Matrix first[2];
        TestNode* order[2] = {&follower, &sibling};
        if (!forward) std::swap(order[0], order[1]);
        for (int i = 0; i < 2; ++i) first[i] = order[i]->getRotationMatrix(0);
        expectMatrixNear(Node::ry(forward ? 0.6f : 0.4f), first[0]);
        expectMatrixNear(Node::ry(forward ? 0.4f : 0.6f), first[1]);
        EXPECT_EQ(&parent, sibling.getParent());
        EXPECT_EQ(&parent, follower.getParent());
        EXPECT_EQ(0u, reports.errors());
    }

    // A node aimed at its own child lost the child's parent link or its target, depending on
    // which was evaluated first. Now the link set last is refused, and evaluation keeps the rest.
    for (bool targetFirst : {false, true}) {
        for (bool childFirst : {true, false}) {
            SCOPED_TRACE(std::string(targetFirst ? "target set first, " : "parent set first, ") +
                         (childFirst ? "child evaluated first" : "aimer evaluated first"));
            Reports reports;
            TestNode aimer("aimer"), child("child");
            aimer.setHeadingController(Node::CONTROLLER_TARGET);
            aimer.turn(0.2f, 0, 0);  // used while there is no target
            child.place(1, 0, 1);
            if (targetFirst) {
                EXPECT_TRUE(aimer.setTarget(&child));
                EXPECT_FALSE(child.setParent(&aimer));
            } else {
                EXPECT_TRUE(child.setParent(&aimer));
                EXPECT_FALSE(aimer.setTarget(&child));
            }
            TestNode* order[2] = {&child, &aimer};
            if (!childFirst) std::swap(order[0], order[1]);
            for (TestNode* n : order) n->world();
            EXPECT_EQ(targetFirst ? &child : nullptr, aimer.getTarget());
            EXPECT_EQ(targetFirst ? nullptr : &aimer, child.getParent());
            // Aimed: heading 45 degrees towards (1, 0, 1). Parented: the child turned with the
            // aimer's own heading.
            EXPECT_NEAR(targetFirst ? 45 * DEG : 0.2f, aimer.getRotation(0).y, 1e-5);
            expectVecNear(targetFirst ? Vec3(1, 0, 1)
                                      : Vec3(1, 0, 1).transformPoint(Node::ry(0.2f)),
                          child.map(Vec3(0, 0, 0)));
            EXPECT_EQ(1u, reports.errors());
        }
    }
}

// Ten thousand levels: no recursion per level, and one evaluation per node per pass.
TEST(Node, DeepHierarchyIsLinear) {
    const int DEPTH = 10000;
    std::vector<std::unique_ptr<TestNode>> nodes;
    for (int i = 0; i < DEPTH; ++i) {
        nodes.emplace_back(new TestNode());
        nodes.back()->place(1, 0, 0);
        if (i > 0) nodes.back()->setParent(nodes[i - 1].get());
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& n : nodes) n->invalidate();
        // The leaf first: the whole chain is computed from the top down, once.
        expectVecNear(Vec3((float)DEPTH, 0, 0), nodes.back()->map(Vec3(0, 0, 0)));
        for (auto& n : nodes) n->world();
        Matrix inv;
        nodes.back()->getInvMatrix(inv, 0, false);
        EXPECT_NEAR(-(float)DEPTH, inv(3, 0), 1e-3);
    }
    for (auto& n : nodes) EXPECT_EQ(2, n->updates);
    // The rotation-only walk covers the same chain without recursion.
    expectMatrixNear(g_identity, nodes.back()->getRotationMatrix(0));
}

TEST(Node, Channels) {
    TestNode n;
    for (int k = 0; k < 9; ++k) ASSERT_NE(nullptr, n.getChannel(k));
    EXPECT_EQ(nullptr, n.getChannel(9));
    EXPECT_EQ(&n.scaleZ(), n.getChannel(8));
    EXPECT_EQ(1.0f, n.scaleY().getValue());
    NodeCommon indexed(nullptr, NODE_CAMERA, 3);
    indexed.decrementIndex();
    EXPECT_EQ(2, indexed.getIndex());
    EXPECT_EQ(NODE_CAMERA, indexed.getType());
}
