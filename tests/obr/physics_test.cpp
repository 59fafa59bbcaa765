// The physics nodes on the real ODE library: geometry sizes and placement, joints of every type,
// bodies made and placed from their nodes, and the arguments ODE would abort on.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdio.h>

#include <string>

#include "obr/metascene.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/object.h"
#include "obr/odelibrary.h"
#include "obr/scene.h"
#include "obr/support/physics_checks.h"
#include "support/log_capture.h"
#include "support/report_capture.h"

namespace {

// Used as radians for heading values; PI / 2 is the quarter turn the joint and free-geometry cases
// rotate by, and PI / 6 and PI / 3 give angles whose cosine the drawn matrices are checked
// against.
const float PI = 3.14159265f;

// A scene with its physics world, and nodes added to its object list.
struct PhysicsWorld {
    // meta is declared before scene, so it is built before the body runs; the scene is made
    // against it and then registered, and every node a test adds goes into this one scene.
    PhysicsWorld() : meta(nullptr, "m") {
        scene = new LW6Scene(&meta);
        meta.addScene(scene);
    }
    template <typename T>
    T* add(const char* name) {
        // The node is given the object count before it is added, 0 for the first node, 1 for the
        // next, so its number matches the index it takes in the list.
        T* node = new T(scene, scene->getNumObjects());
        node->setName(name);
        // The qualified call runs SceneBase's addObject directly, even if LW6Scene overrides it.
        scene->SceneBase::addObject(node);
        return node;
    }
    // The type is a plain int, so tests can pass values outside the named shapes, such as 4. The
    // node comes back unprepared: no ODE geometry exists until prepare runs on it or on the scene.
    NodeObjectOdeGeom* geom(int type, const Vec3& scale, const Vec3& position = Vec3(0, 0, 0)) {
        NodeObjectOdeGeom* g = add<NodeObjectOdeGeom>("g");
        g->setGeomType(type);
        g->setScale(scale);
        g->setPosition(position);
        return g;
    }
    // An object with a unit sphere mass and its body.
    Object* body(const char* name, const Vec3& position) {
        // The mass is set before createBody because the body takes its mass from the node's mass
        // record; calling in the other order would give the body no usable mass.
        Object* o = add<Object>(name);
        o->setPosition(position);
        // Total mass 1 and radius 1.
        dMassSetSphereTotal(&o->getMass(), 1.0, 1.0);
        o->createBody();
        return o;
    }
    MetaScene meta;
    LW6Scene* scene;
};

// Reads only the first three entries; ODE vectors and matrix rows carry a fourth padding entry
// that is ignored here.
Vec3 vec(const dReal* v) { return Vec3((float)v[0], (float)v[1], (float)v[2]); }

// Checks each axis separately, so a failure names the component that is off; the default tolerance
// is 1e-5.
void expectNear(const Vec3& want, const Vec3& got, float eps = 1e-5f) {
    EXPECT_NEAR(want.x, got.x, eps);
    EXPECT_NEAR(want.y, got.y, eps);
    EXPECT_NEAR(want.z, got.z, eps);
}

}  // namespace

// Scale (2, 3, 4) traced through each shape: the sphere takes x as its radius (2), the box takes
// all three as sides (2, 3, 4), and the capsule takes x as radius (2) and y as length (3).
TEST(PhysicsNodes, ShapesTakeTheirDimensionsTimesTheScale) {
    PhysicsWorld w;
    NodeObjectOdeGeom* sphere = w.geom(NodeObjectOdeGeom::GEOM_SPHERE, Vec3(2, 3, 4));
    NodeObjectOdeGeom* box = w.geom(NodeObjectOdeGeom::GEOM_BOX, Vec3(2, 3, 4));
    NodeObjectOdeGeom* capsule = w.geom(NodeObjectOdeGeom::GEOM_CAPSULE, Vec3(2, 3, 4));
    NodeObjectOdeGeom* ray = w.geom(NodeObjectOdeGeom::GEOM_RAY, Vec3(2, 3, 4), Vec3(1, 2, 3));
    NodeObjectOdeGeom* none = w.geom(4, Vec3(1, 1, 1));
    // Space 0 is added before preparation; the checks below expect each made geometry to land in
    // it.
    w.scene->addSpace(0, "zero", -1);
    w.scene->prepare(nullptr, 0, 0);

    ASSERT_NE(sphere->getGeom(), nullptr);
    EXPECT_EQ(dGeomGetClass(sphere->getGeom()), dSphereClass);
    EXPECT_DOUBLE_EQ(dGeomSphereGetRadius(sphere->getGeom()), 2.0);
    dVector3 sides;
    dGeomBoxGetLengths(box->getGeom(), sides);
    expectNear(Vec3(2, 3, 4), vec(sides));
    dReal radius, length;
    dGeomCapsuleGetParams(capsule->getGeom(), &radius, &length);
    EXPECT_DOUBLE_EQ(radius, 2.0);
    EXPECT_DOUBLE_EQ(length, 3.0);
    // Each in space 0, with its node as its data.
    for (NodeObjectOdeGeom* g : {sphere, box, capsule, ray}) {
        EXPECT_EQ(dGeomGetSpace(g->getGeom()), w.scene->findSpace(0).space);
        EXPECT_EQ(dGeomGetData(g->getGeom()), g);
    }
    // The ray has the largest length and stays where preparation put it.
    EXPECT_EQ(dGeomRayGetLength(ray->getGeom()), DBL_MAX);
    // The node moves to (7, 7, 7) and its matrix is recomputed, yet the ray is expected to keep
    // the (1, 2, 3) it was given at preparation.
    ray->setPosition(Vec3(7, 7, 7));
    ray->invalidate();
    Matrix m;
    ray->getMatrix(m, 0.0, true);
    expectNear(Vec3(1, 2, 3), vec(dGeomGetPosition(ray->getGeom())));
    // Type 4 makes no geometry and puts nothing in the space.
    EXPECT_EQ(none->getGeom(), nullptr);
    EXPECT_TRUE(none->isPrepared());
    // Four geometries: the sphere, box, capsule and ray; the type-4 node adds none.
    EXPECT_EQ(dSpaceGetNumGeoms(w.scene->findSpace(0).space), 4);
    // A second preparation builds nothing more.
    dGeomID before = sphere->getGeom();
    // The geometry pointer and the space count are compared before and after, so a rebuild or a
    // second insert would show as a changed pointer or a count of 8.
    w.scene->prepare(nullptr, 0, 0);
    EXPECT_EQ(sphere->getGeom(), before);
    EXPECT_EQ(dSpaceGetNumGeoms(w.scene->findSpace(0).space), 4);
}

TEST(PhysicsNodes, FreeGeometriesFollowTheirChannels) {
    PhysicsWorld w;
    // Prepared on its own, without the scene or any space, so the geometry is free of a space.
    NodeObjectOdeGeom* g = w.geom(NodeObjectOdeGeom::GEOM_BOX, Vec3(1, 1, 1), Vec3(1, 0, 0));
    g->prepare();
    expectNear(Vec3(1, 0, 0), vec(dGeomGetPosition(g->getGeom())));
    g->setPosition(Vec3(0, 4, 0));
    // Unlike the ray, this free box is expected to follow both the new position and a quarter-turn
    // heading once the node is invalidated and its matrix read again.
    g->heading().setValue(PI / 2);
    g->invalidate();
    Matrix m;
    g->getMatrix(m, 0.0, true);
    expectNear(Vec3(0, 4, 0), vec(dGeomGetPosition(g->getGeom())));
    // ODE's rotation is the transpose of the node's rotation-only matrix.
    dMatrix3 want;
    g->getODERotation(0.0, want);
    const dReal* got = dGeomGetRotation(g->getGeom());
    // Twelve entries: three rows of four, padding column included, so the padding must match as
    // well.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(want[i], got[i], 1e-6) << i;
}

TEST(PhysicsNodes, TransformParents) {
    PhysicsWorld w;
    // A parent with a body carries the geometry at its offset from the parent.
    Object* parent = w.body("parent", Vec3(1, 0, 0));
    NodeObjectOdeGeom* carried =
        w.geom(NodeObjectOdeGeom::GEOM_SPHERE, Vec3(1, 1, 1), Vec3(3, 0, 0));
    carried->setTransformParent(parent);
    carried->prepare();
    ASSERT_NE(carried->getGeom(), nullptr);
    EXPECT_EQ(dGeomGetBody(carried->getGeom()), parent->getBody());
    expectNear(Vec3(2, 0, 0), vec(dGeomGetOffsetPosition(carried->getGeom())));
    expectNear(Vec3(3, 0, 0), vec(dGeomGetPosition(carried->getGeom())));
    // A parent without a body leaves the geometry where its node stands, and it stays there.
    Object* plain = w.add<Object>("plain");
    plain->setPosition(Vec3(1, 0, 0));
    NodeObjectOdeGeom* left = w.geom(NodeObjectOdeGeom::GEOM_SPHERE, Vec3(1, 1, 1), Vec3(3, 0, 0));
    left->setTransformParent(plain);
    left->prepare();
    EXPECT_EQ(dGeomGetBody(left->getGeom()), nullptr);
    expectNear(Vec3(3, 0, 0), vec(dGeomGetPosition(left->getGeom())));
    // Moving the node to x = 5 must not move this geometry: with a bodiless transform parent it
    // stays at the x = 3 it was prepared at.
    left->setPosition(Vec3(5, 0, 0));
    left->invalidate();
    Matrix m;
    left->getMatrix(m, 0.0, true);
    expectNear(Vec3(3, 0, 0), vec(dGeomGetPosition(left->getGeom())));
}

TEST(PhysicsNodes, AGeometryNodesOwnBodyIsPlacedAndBound) {
    PhysicsWorld w;
    NodeObjectOdeGeom* g = w.geom(NodeObjectOdeGeom::GEOM_BOX, Vec3(1, 1, 1), Vec3(0, 2, 0));
    dMassSetBoxTotal(&g->getMass(), 1.0, 1, 1, 1);
    // dBodyCreate puts the body at the world origin; prepare is expected to move it to the node's
    // (0, 2, 0).
    g->setBody(dBodyCreate(w.scene->getWorld()));
    g->heading().setValue(PI / 6);
    Matrix before;
    g->getMatrix(before, 0.0, true);  // with the body at the origin
    g->prepare();
    EXPECT_EQ(dGeomGetBody(g->getGeom()), g->getBody());
    expectNear(Vec3(0, 2, 0), vec(dBodyGetPosition(g->getBody())));
    // The node is drawn where its body now is.
    g->invalidate();
    Matrix after;
    g->getMatrix(after, 0.0, true);
    // Row 3 holds the translation, so (3, 1) is the y of the body's position, 2; (0, 0) is the
    // cosine of the 30-degree heading.
    EXPECT_NEAR(after(3, 1), 2.0f, 1e-6f);
    EXPECT_NEAR(after(0, 0), cosf(PI / 6), 1e-6f);
}

// A geometry and a body of the geometry node's own stand where the node is, and the node is drawn
// there: a parent's body carries the geometry at its offset taken in the parent's frame, however
// both are turned, and the node's own body (made at the world origin, as the scene reader makes
// it) is placed whatever the node's transform parent and geometry.
TEST(PhysicsNodes, AGeometryAndItsNodesBodyStandWhereTheNodeIs) {
    // NONE leaves the transform parent null; WITH_BODY gives the parent a body before the geometry
    // node is prepared; WITHOUT_BODY makes a plain parent object.
    enum Parent { NONE, WITH_BODY, WITHOUT_BODY };
    struct Case {
        const char* what;
        int type;
        Parent parent;
        bool ownBody;
        Vec3 parentTurn, nodeTurn;  // heading, pitch, bank
    } cases[] = {
        {"parent heading 90", NodeObjectOdeGeom::GEOM_BOX, WITH_BODY, false, Vec3(PI / 2, 0, 0), Vec3(0, 0, 0)},
        {"parent and node turned", NodeObjectOdeGeom::GEOM_BOX, WITH_BODY, false, Vec3(0.3f, -0.7f, 1.1f),
         Vec3(-0.4f, 0.2f, 0.9f)},
        {"own body, no parent", NodeObjectOdeGeom::GEOM_SPHERE, NONE, true, Vec3(0, 0, 0), Vec3(PI / 3, 0, 0)},
        {"own body, parent with a body", NodeObjectOdeGeom::GEOM_SPHERE, WITH_BODY, true, Vec3(PI / 2, 0, 0),
         Vec3(PI / 3, 0, 0)},
        {"own body, parent without a body", NodeObjectOdeGeom::GEOM_BOX, WITHOUT_BODY, true, Vec3(0, 0, 0),
         Vec3(PI / 3, 0, 0)},
        {"own body, no geometry", 4, WITH_BODY, true, Vec3(0, 0, 0), Vec3(PI / 3, 0, 0)},
    };
    // Every case puts the node at x = 3 and any parent at x = 1, so the expected positions below
    // never depend on the case's turns.
    const Vec3 at(3, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhysicsWorld w;
        Object* parent = nullptr;
        if (c.parent != NONE) {
            parent = w.add<Object>("parent");
            // The parent's heading, pitch and bank are set before its body is made, so the body is
            // created already turned.
            parent->setPosition(Vec3(1, 0, 0));
            parent->heading().setValue(c.parentTurn.x);
            parent->pitch().setValue(c.parentTurn.y);
            parent->bank().setValue(c.parentTurn.z);
            if (c.parent == WITH_BODY) {
                dMassSetSphereTotal(&parent->getMass(), 1.0, 1.0);
                parent->createBody();
            }
        }
        NodeObjectOdeGeom* g = w.geom(c.type, Vec3(1, 1, 1), at);
        g->heading().setValue(c.nodeTurn.x);
        g->pitch().setValue(c.nodeTurn.y);
        g->bank().setValue(c.nodeTurn.z);
        if (c.ownBody) {
            dMassSetSphereTotal(&g->getMass(), 1.0, 1.0);
            g->setBody(dBodyCreate(w.scene->getWorld()));
            // Called while the node's body is still at the world origin and before the transform
            // parent is set, matching the order the test's header describes for the scene reader.
            g->takeBodyPose();
        }
        g->setTransformParent(parent);
        g->prepare();
        dMatrix3 want;
        g->getODERotation(0.0, want);
        // Type 4 makes no geometry, so only the body checks apply to that case.
        if (c.type != 4) {
            ASSERT_NE(g->getGeom(), nullptr);
            if (c.parent == WITH_BODY) {
                EXPECT_EQ(dGeomGetBody(g->getGeom()), parent->getBody());
            }
            // Whatever the parent's and node's turns, the geometry's world position must be the
            // node's own (3, 0, 0), and its rotation must equal the node's ODE rotation.
            expectNear(at, vec(dGeomGetPosition(g->getGeom())));
            const dReal* got = dGeomGetRotation(g->getGeom());
            for (int i = 0; i < 12; ++i) EXPECT_NEAR(want[i], got[i], 1e-6) << i;
        }
        if (c.ownBody) {
            expectNear(at, vec(dBodyGetPosition(g->getBody())));
            g->invalidate();
            Matrix m;
            g->getMatrix(m, 0.0, true);
            // The drawn matrix must take its place from the body, at (3, 0, 0), and its 3x3
            // rotation block from the node's own rotation matrix at time 0.
            expectNear(at, m.getTranslation());
            Matrix turn = g->getRotationMatrix(0.0);
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(m(r, k), turn(r, k), 1e-5f) << r << k;
        }
    }
}

TEST(PhysicsNodes, JointsOfEveryType) {
    struct Case {
        int type;
        int odeType;
        bool anchor;  // the anchor reads back
        int axes;     // how many axes read back
        // The text lastErrorText must hold after preparing; null means an empty text.
        const char* check;
    } cases[] = {
        {NodeObjectOdeJoint::JOINT_BALL, dJointTypeBall, true, 0, nullptr},
        {NodeObjectOdeJoint::JOINT_HINGE, dJointTypeHinge, true, 1, nullptr},
        {NodeObjectOdeJoint::JOINT_SLIDER, dJointTypeSlider, false, 1, nullptr},
        {NodeObjectOdeJoint::JOINT_UNIVERSAL, dJointTypeUniversal, true, 2, "untested"},
        {NodeObjectOdeJoint::JOINT_HINGE2, dJointTypeHinge2, true, 2, nullptr},
        {NodeObjectOdeJoint::JOINT_FIXED, dJointTypeFixed, false, 0, nullptr},
        {NodeObjectOdeJoint::JOINT_AMOTOR, dJointTypeAMotor, false, 0,
         "implementation not finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ReportCapture capture;
        // These globals are set and the error text cleared at the start of every case, so
        // lastErrorText below holds only what this case's preparation left.
        g_assertLevel = 3;
        g_collectErrors = true;
        setErrorText("");
        PhysicsWorld w;
        // Body a at the origin and b at x = 4; the joint node stands at (2, 1, 0), between them
        // and one unit up.
        Object* a = w.body("a", Vec3(0, 0, 0));
        Object* b = w.body("b", Vec3(4, 0, 0));
        NodeObjectOdeJoint* j = w.add<NodeObjectOdeJoint>("j");
        j->setJointType(c.type);
        j->setPosition(Vec3(2, 1, 0));
        j->heading().setValue(PI / 2);
        j->setBodyNode(0, a);
        j->setBodyNode(1, b);
        j->prepare();
        ASSERT_NE(j->getJoint(), nullptr);
        EXPECT_EQ((int)dJointGetType(j->getJoint()), c.odeType);
        EXPECT_EQ(dJointGetData(j->getJoint()), j);
        EXPECT_EQ(dJointGetBody(j->getJoint(), 0), a->getBody());
        EXPECT_EQ(dJointGetBody(j->getJoint(), 1), b->getBody());
        EXPECT_EQ(std::string(lastErrorText().c_str()), c.check ? c.check : "");
        // Heading 90: row 0 of the rotation is (0, 0, -1), row 1 (0, 1, 0).
        const Vec3 axis1(0, 0, -1), axis2(0, 1, 0), anchor(2, 1, 0);
        dVector3 v;
        // Slider, fixed and angular-motor joints read no anchor here; for them c.anchor is false,
        // so v is not looked at.
        switch (c.type) {
        case NodeObjectOdeJoint::JOINT_BALL: dJointGetBallAnchor(j->getJoint(), v); break;
        case NodeObjectOdeJoint::JOINT_HINGE: dJointGetHingeAnchor(j->getJoint(), v); break;
        case NodeObjectOdeJoint::JOINT_UNIVERSAL: dJointGetUniversalAnchor(j->getJoint(), v); break;
        case NodeObjectOdeJoint::JOINT_HINGE2: dJointGetHinge2Anchor(j->getJoint(), v); break;
        }
        if (c.anchor) expectNear(anchor, vec(v));
        if (c.axes >= 1) {
            switch (c.type) {
            case NodeObjectOdeJoint::JOINT_HINGE: dJointGetHingeAxis(j->getJoint(), v); break;
            case NodeObjectOdeJoint::JOINT_SLIDER: dJointGetSliderAxis(j->getJoint(), v); break;
            case NodeObjectOdeJoint::JOINT_UNIVERSAL:
                dJointGetUniversalAxis1(j->getJoint(), v);
                break;
            case NodeObjectOdeJoint::JOINT_HINGE2: dJointGetHinge2Axis1(j->getJoint(), v); break;
            }
            // The first axis is the rotation's row 0, (0, 0, -1), for every joint type with an
            // axis.
            expectNear(axis1, vec(v));
        }
        if (c.axes == 2) {
            if (c.type == NodeObjectOdeJoint::JOINT_UNIVERSAL)
                dJointGetUniversalAxis2(j->getJoint(), v);
            else
                dJointGetHinge2Axis2(j->getJoint(), v);
            // The second axis of the universal and hinge-2 joints is row 1, (0, 1, 0).
            expectNear(axis2, vec(v));
        }
        if (c.type == NodeObjectOdeJoint::JOINT_SLIDER) {
            // The anchor in each body's frame.
            expectNear(Vec3(2, 1, 0), vec(j->getBodyRelativeAnchor(0)));
            expectNear(Vec3(-2, 1, 0), vec(j->getBodyRelativeAnchor(1)));
        }
        // Preparing again (or making the "body") leaves one joint.
        j->prepare();
        j->createBody();
        // Body a still has exactly one joint attached, so neither a second prepare nor createBody
        // on the joint node adds another.
        EXPECT_EQ(dBodyGetNumJoints(a->getBody()), 1);
    }
}

TEST(PhysicsNodes, JointsWithoutBodiesAndOfUnknownTypes) {
    ReportCapture capture;
    g_assertLevel = 3;
    // With collection off, problems are expected to go to ReportCapture, which is checked for zero
    // and one reports below.
    g_collectErrors = false;
    PhysicsWorld w;
    Object* bodiless = w.add<Object>("plain");
    NodeObjectOdeJoint* j = w.add<NodeObjectOdeJoint>("j");
    j->setJointType(NodeObjectOdeJoint::JOINT_HINGE);
    // Only end 0 is set, to an object with no body, and the hinge is still made with its end 0 on
    // the static world.
    j->setBodyNode(0, bodiless);
    j->prepare();
    // Both ends on the static world.
    ASSERT_NE(j->getJoint(), nullptr);
    EXPECT_EQ(dJointGetBody(j->getJoint(), 0), nullptr);
    EXPECT_EQ(ReportCapture::count(), 0u);
    // The contact type and three numbers outside the named types; reports are cleared before each
    // so exactly one report must come from each preparation.
    for (int type : {(int)NodeObjectOdeJoint::JOINT_CONTACT, 0, 8, 12}) {
        ReportCapture::reports().clear();
        j->setJointType(type);
        j->prepare();
        // The joint made above must be gone after preparing with a type that makes none.
        EXPECT_EQ(j->getJoint(), nullptr) << type;
        EXPECT_EQ(ReportCapture::count(), 1u) << type;
    }
}

TEST(PhysicsBodies, ABodyObjectIsDrawnWhereItsNodeIs) {
    PhysicsWorld w;
    Object* o = w.add<Object>("o");
    o->setPosition(Vec3(5, 10, 0));
    o->heading().setValue(PI / 6);
    // The pivot and heading make the drawn matrix differ from a plain translation, so a body
    // placed at the pivot-shifted point instead of the node's would show in the comparison.
    o->setPivot(Vec3(0.5f, 0, 0));
    Matrix bodiless;
    o->getMatrix(bodiless, 0.0, true);
    dMassSetSphereTotal(&o->getMass(), 1.0, 1.0);
    o->setBody(dBodyCreate(w.scene->getWorld()));
    // The body starts at the world origin; prepare must place it so the drawn matrix matches the
    // bodiless one entry for entry.
    o->prepare();
    o->invalidate();
    Matrix withBody;
    o->getMatrix(withBody, 0.0, true);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(bodiless(r, c), withBody(r, c), 1e-5f) << r << c;
}

TEST(PhysicsBodies, CreatingABodyTwiceGivesTheSameInertia) {
    PhysicsWorld w;
    Object* o = w.add<Object>("o");
    // The node is turned so that a rotation applied to the inertia tensor would show; the second
    // createBody must give the same tensor as the first.
    o->heading().setValue(0.7f);
    o->pitch().setValue(0.3f);
    o->setPosition(Vec3(1, 2, 3));
    // Total mass 2 with box sides 1, 2 and 3.
    dMassSetBoxTotal(&o->getMass(), 2.0, 1, 2, 3);
    const dMass stored = o->getMass();
    o->createBody();
    dMass first;
    dBodyGetMass(o->getBody(), &first);
    o->createBody();
    dMass second;
    dBodyGetMass(o->getBody(), &second);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(first.I[i], second.I[i], 1e-12) << i;
    // The node's own mass record must stay bit-equal to the copy taken before either createBody
    // call.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(o->getMass().I[i], stored.I[i]) << i;
    expectNear(Vec3(1, 2, 3), vec(dBodyGetPosition(o->getBody())));
}

// Values at the edges of the numbers on their way to ODE from nodes built in code: a body is made
// only of a mass and a place ODE can step with, and a body or a free geometry placed again where
// no number is stays where it was; each refusal names the node.
TEST(PhysicsBodies, ValuesAtTheEdgesOfTheNumbers) {
    // Doubles past a float's range, a value only past a float's range, no number, both infinities
    // and a denormal; each case's made string has one character per value in this order.
    const double VALUES[] = {1e300, -1e300, 1e39, NAN, INFINITY, -INFINITY, 1e-320};
    enum Use { MASS, RADIUS, POSITION, PIVOT, SCALE, PLACED, PARENT, GEOMETRY_LATER };
    struct Case {
        const char* what;
        Use use;
        const char* made;  // for each value, 'y' where the body or the geometry is made
    } cases[] = {
        {"total mass", MASS, "--y----"},   {"sphere mass radius", RADIUS, "--y----"},
        {"position", POSITION, "------y"}, {"pivot", PIVOT, "------y"},
        {"scale", SCALE, "------y"},       {"placed again", PLACED, "yyyyyyy"},
        {"parent", PARENT, "yyyyyyy"},     {"geometry placed later", GEOMETRY_LATER, "yyyyyyy"},
    };
    for (const Case& c : cases) {
        for (size_t v = 0; v < sizeof VALUES / sizeof VALUES[0]; ++v) {
            const double value = VALUES[v];
            // Node channels and positions take floats; (float)1e-320 is 0, so the last column of
            // the position, pivot and scale cases is an ordinary zero, and 1e39 becomes infinite.
            const float single = (float)value;
            char trace[80];
            snprintf(trace, sizeof trace, "%s %g", c.what, value);
            SCOPED_TRACE(trace);
            LogCapture log;
            PhysicsWorld w;
            Object* parent = w.add<Object>("parent");
            Object* o = c.use == GEOMETRY_LATER ? w.geom(NodeObjectOdeGeom::GEOM_BOX, Vec3(1, 1, 1))
                                                : w.add<Object>("o");
            // The geometry helper names its node "g", so every case renames its node "o" to match
            // the log prefix checked below.
            o->setName("o");
            // Only the MASS and RADIUS cases put the value into the mass; the others get a unit
            // sphere so the body can be made.
            dMassSetSphereTotal(&o->getMass(), c.use == MASS ? value : 1.0,
                                c.use == RADIUS ? value : 1.0);
            if (c.use == POSITION) o->positionX().setValue(single);
            if (c.use == PIVOT) o->setPivot(Vec3(single, 0, 0));
            if (c.use == SCALE) o->scaleY().setValue(single);
            if (c.use == PARENT) {
                parent->setPosition(Vec3(single, 0, 0));
                o->setParent(parent);
            }
            if (c.use == GEOMETRY_LATER) {
                o->prepare();
            } else {
                o->createBody();
                // The body is made at the origin first, then the node is moved to the value; the
                // body must keep its earlier place when the value is no finite float.
                if (c.use == PLACED && o->getBody()) o->setPosition(Vec3(single, 0, 0));
                if (c.use == PARENT && o->getBody()) o->prepare();
            }
            // The cast is valid only for GEOMETRY_LATER, where o was made by the geometry helper.
            NodeObjectOdeGeom* g = c.use == GEOMETRY_LATER ? static_cast<NodeObjectOdeGeom*>(o)
                                                           : nullptr;
            if (g) {
                o->positionX().setValue(single);
                o->invalidate();
                Matrix m;
                // Read at time 1, after the x channel was changed, so the free geometry is placed
                // again from the new value.
                o->getMatrix(m, 1.0, true);
            }
            // For the geometry case only the geometry counts; for every other case the body does.
            const bool made = g ? g->getGeom() != nullptr : o->getBody() != nullptr;
            EXPECT_EQ(made, c.made[v] == 'y');
            if (o->getBody()) expectSteppableBody(o->getBody());
            if (g && g->getGeom()) expectFiniteGeometry(g->getGeom());
            // Relies on the enum order: PLACED, PARENT and GEOMETRY_LATER are the cases where the
            // object is made first and the value comes later, so a value that is no finite float
            // must still be reported even though the made string says 'y'.
            if (!made || (c.use >= PLACED && !isfinite(single))) {
                EXPECT_NE(log.text().find("node \"o\": "), std::string::npos) << log.text();
            }
        }
    }
}

// The arguments of the checks: each of these ODE calls ends the process when it is made.
TEST(PhysicsDeathTest, TheUncheckedCallsWouldAbort) {
    // The library is set up before the cases, so its handlers are in place when each call runs in
    // a death-test child.
    OdeLibrary::use();
    struct Case {
        const char* name;
        void (*call)();
    } cases[] = {
        {"sphere radius -1", [] { dCreateSphere(nullptr, -1); }},
        {"box with a NaN side", [] { dCreateBox(nullptr, NAN, 1, 1); }},
        {"capsule of a negative length", [] { dCreateCapsule(nullptr, 1, -1); }},
        {"triangle mesh of no triangle",
         [] {
             // Static arrays start as zeros; the 12s passed below are strides of three 4-byte
             // values, and both the vertex and the index counts are 0.
             static float v[3];
             static int i[3];
             dTriMeshDataID d = dGeomTriMeshDataCreate();
             dGeomTriMeshDataBuildSingle(d, v, 12, 0, i, 0, 12);
             dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
         }},
        {"body of mass 0",
         [] {
             dMass m;
             dMassSetZero(&m);
             dBodySetMass(dBodyCreate(dWorldCreate()), &m);
         }},
        {"body of mass -1",
         [] {
             dMass m;
             // A negative total mass of -1 with radius 1.
             dMassSetSphereTotal(&m, -1, 1);
             dBodySetMass(dBodyCreate(dWorldCreate()), &m);
         }},
        {"body of a box mass with two zero sides",
         [] {
             dMass m;
             // Sides 0, 0 and 1.
             dMassSetBoxTotal(&m, 1, 0, 0, 1);
             dBodySetMass(dBodyCreate(dWorldCreate()), &m);
         }},
        // ODE takes these masses; a step of them ends the process.
        {"step of a body whose inertia's square overflows",
         [] {
             dMass m;
             // Worked: the inertia is 0.4 * 1 * (1e150)^2 = 4e299, still a finite double, but its
             // square is far past the largest double.
             dMassSetSphereTotal(&m, 1, 1e150);
             dWorldID w = dWorldCreate();
             dBodySetMass(dBodyCreate(w), &m);
             dWorldStep(w, 0.01);
         }},
        {"step of a body of a denormal mass",
         [] {
             dMass m;
             dMassSetSphereTotal(&m, 1e-320, 1);
             dWorldID w = dWorldCreate();
             dBodySetMass(dBodyCreate(w), &m);
             dWorldStep(w, 0.01);
         }},
        {"body rotation of NaN",
         [] {
             dMatrix3 r;
             // All twelve entries, padding included, are NaN.
             for (dReal& x : r) x = NAN;
             dBodySetRotation(dBodyCreate(dWorldCreate()), r);
         }},
        {"joint of one body with itself",
         [] {
             dWorldID w = dWorldCreate();
             dBodyID b = dBodyCreate(w);
             dJointAttach(dJointCreateBall(w, nullptr), b, b);
         }},
        {"hinge-2 with one body",
         [] {
             dWorldID w = dWorldCreate();
             dJointID j = dJointCreateHinge2(w, nullptr);
             dJointAttach(j, dBodyCreate(w), nullptr);
             const dReal a1[3] = {1, 0, 0}, a2[3] = {0, 1, 0};
             // The axes are apart; the abort comes from setting them on a joint that has only one
             // body.
             dJointSetHinge2Axes(j, a1, a2);
         }},
        {"hinge-2 with parallel axes",
         [] {
             dWorldID w = dWorldCreate();
             dJointID j = dJointCreateHinge2(w, nullptr);
             dJointAttach(j, dBodyCreate(w), dBodyCreate(w));
             const dReal a[3] = {1, 0, 0};
             dJointSetHinge2Axes(j, a, a);
         }},
    };
    // The process ends through the system's handlers, which name the cause.
    for (const Case& c : cases)
        EXPECT_DEATH(c.call(), "ODE (internal error|error) [0-9]+: ") << c.name;
}

TEST(PhysicsLibrary, MessagesOfODEGoToTheLog) {
    LogCapture log;
    OdeLibrary::use();
    dMass m;
    dMassSetZero(&m);
    // A zero mass fails ODE's own check; with the library in use, ODE's message for it is expected
    // in the log capture.
    EXPECT_FALSE(dMassCheck(&m));
    EXPECT_NE(log.text().find("ODE message"), std::string::npos) << log.text();
}
