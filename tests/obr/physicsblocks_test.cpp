// The scene reader's plug-in blocks of physics, levels of detail and morph mixers, over small
// scene texts in memory, with the real ODE library behind the nodes they fill.
#include <gtest/gtest.h>
#include <ctype.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/metascene.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/object.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/support/engine_setup.h"
#include "obr/support/memory_files.h"
#include "obr/support/physics_checks.h"
#include "obr/support/scene_seams.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "tools/lwo2writer/lwo2writer.h"

namespace {

const char* const HEAD = "LWSC\n3\n\n";
const char* const CAMERA = "AddCamera\nCameraMotion\nNumChannels 0\n";

// An LWO2 file of one layer with a quad of the given size (two triangles).
std::string quadFile(float size) {
    lwo2::Writer w;
    w.tags({"Default"});
    w.layr(0, "quad");
    w.pnts({{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}});
    w.pols({{0, 1, 2, 3}});
    w.ptag({{0, 0}});
    return w.finish();
}

struct Blocks : EngineSetUp {
    Blocks() {
        sceneseams::reset();
        g_assertLevel = 3;
        g_collectErrors = false;
        EXPECT_TRUE(build());
        meta.reset(new MetaScene(engine.get(), "meta"));
        archive.reset(new MemoryFiles(&files));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
    }
    ~Blocks() {
        meta.reset();
        sceneseams::reset();
    }
    // Loads HEAD + body + a camera as name; with prepare, the metascene is prepared too.
    bool load(const std::string& body, bool prepare = true, const char* name = "t.lws") {
        files[name] = HEAD + body + "\n" + CAMERA;
        bool ok = scene->loadLWS(archive.get(), name, nullptr, 0.0f, 0.7f);
        if (prepare) meta->prepare(nullptr);
        return ok;
    }
    Object* object(int i) { return scene->getObject(i); }
    NodeObjectOdeGeom* geom(int i) {
        EXPECT_EQ(object(i)->getType(), NODE_ODE_GEOM);
        return static_cast<NodeObjectOdeGeom*>(object(i));
    }
    NodeObjectOdeJoint* joint(int i) {
        EXPECT_EQ(object(i)->getType(), NODE_ODE_JOINT);
        return static_cast<NodeObjectOdeJoint*>(object(i));
    }
    bool logged(const std::string& text) { return log.text().find(text) != std::string::npos; }

    ReportCapture capture;
    LogCapture log;
    std::map<std::string, std::string> files;
    std::unique_ptr<MemoryFiles> archive;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
};

std::string bodyBlock(const std::string& keys) {
    return "Plugin CustomObjHandler 1 TrevantoODEBody\n{ " + keys + " }\nEndPlugin\n";
}
std::string geomBlock(const std::string& keys) {
    return "Plugin CustomObjHandler 1 TrevantoODEGeom\n{ 1\n" + keys + "\n}\nEndPlugin\n";
}
std::string jointBlock(const std::string& keys) {
    return "Plugin CustomObjHandler 1 TrevantoODEJoint\n{ 1\n" + keys + "\n}\nEndPlugin\n";
}
std::string scale(float x, float y, float z) {
    char text[600];
    snprintf(text, sizeof text,
             "ObjectMotion\nNumChannels 4\n"
             "Channel 0\n{ Envelope\n 1\n Key 0 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
             "Channel 6\n{ Envelope\n 1\n Key %g 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
             "Channel 7\n{ Envelope\n 1\n Key %g 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n"
             "Channel 8\n{ Envelope\n 1\n Key %g 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n",
             x, y, z);
    return text;
}

}  // namespace

TEST(PhysicsBlocks, BodyBlocksSetTheMassRecord) {
    Blocks t;
    ASSERT_TRUE(t.load("AddNullObject sphere\n" + scale(2, 2, 2) +
                       bodyBlock("MassType 0 Mass 2 Scale 0.5 1 1 AutoDisable 1") +
                       "AddNullObject box\n" + bodyBlock("MassType 1 Mass 3 Scale 1 2 3") +
                       "AddNullObject capsule\n" + bodyBlock("MassType 2 Mass 1 Scale 1 4 1") +
                       "AddNullObject cylinder\n" + bodyBlock("MassType 3 Mass 1 Scale 1 4 1") +
                       "AddNullObject none\n" + bodyBlock("MassType 7 Mass 1")));
    const dMass& sphere = t.object(0)->getMass();
    EXPECT_DOUBLE_EQ(sphere.mass, 2.0);
    EXPECT_DOUBLE_EQ(sphere.I[0], 0.4 * 2.0 * 1.0);  // radius 0.5 * 2 = 1
    EXPECT_EQ(t.object(0)->getAutoDisable(), 1);
    ASSERT_NE(t.object(0)->getBody(), nullptr);
    EXPECT_EQ(dBodyGetAutoDisableFlag(t.object(0)->getBody()), 1);
    dMass m;
    dBodyGetMass(t.object(0)->getBody(), &m);
    EXPECT_DOUBLE_EQ(m.mass, 2.0);
    const dMass& box = t.object(1)->getMass();
    EXPECT_DOUBLE_EQ(box.I[0], 3.0 / 12 * (4 + 9));
    EXPECT_DOUBLE_EQ(box.I[5], 3.0 / 12 * (1 + 9));
    EXPECT_DOUBLE_EQ(box.I[10], 3.0 / 12 * (1 + 4));
    // Along Z: the inertia about X equals the one about Y, and the one about Z differs.
    for (int i : {2, 3}) {
        const dMass& c = t.object(i)->getMass();
        EXPECT_DOUBLE_EQ(c.I[0], c.I[5]) << i;
        EXPECT_GT(fabs(c.I[0] - c.I[10]), 0.1) << i;
        EXPECT_NE(t.object(i)->getBody(), nullptr) << i;
    }
    EXPECT_EQ(t.object(4)->getMass().mass, 0.0);
    EXPECT_EQ(t.object(4)->getBody(), nullptr);
}

TEST(PhysicsBlocks, JointAndGeometryBlocksReadEveryKey) {
    Blocks t;
    t.files["quad.lwo"] = quadFile(2);
    ASSERT_TRUE(t.load(
        "AddNullObject hinge\n" +
        jointBlock("Type 2\nBody1 10000002\nBody2 10000003\nSpringForce 0.5\nDamperForce 0.25") +
        "AddNullObject geom\n" +
        geomBlock("Type 1\nSurface 3\nSpace 2\nScale 1 2 3\nTransform 10000002") +
        "LoadObjectLayer 1 quad.lwo\n" + bodyBlock("MassType 0 Mass 1") +
        "LoadObjectLayer 1 quad.lwo\n" + bodyBlock("MassType 0 Mass 1") +
        // A bone id that names no bone (yet), then ids of 0x50000000 and above.
        "AddNullObject carried\n" +
        geomBlock("Type 3\nTransform 10000002\nTransform 40000003\nTransform 10000002\n"
                  "Transform 50000000\nTransform FFFFFFFF") +
        "AddNullObject free\n" + geomBlock("Type 0\nTransform 10000002\nTransform 0") +
        "LoadObjectLayer 1 quad.lwo\n" + geomBlock("Type 3") + "AddNullObject early\n" +
        geomBlock("Type 0\nTransform 40000008") +
        "LoadObjectLayer 1 quad.lwo\nBoneFalloffType 0\nAddBone\nBoneName b\n"));
    NodeObjectOdeJoint* j = t.joint(0);
    EXPECT_EQ(j->getJointType(), 2);
    // The bodies are objects after the joint: resolved after the main pass.
    EXPECT_EQ(j->getBodyNode(0), t.object(2));
    EXPECT_EQ(j->getBodyNode(1), t.object(3));
    EXPECT_FLOAT_EQ(j->getSpringForce(), 0.5f);
    EXPECT_FLOAT_EQ(j->getDamperForce(), 0.25f);
    ASSERT_NE(j->getJoint(), nullptr);
    EXPECT_EQ(dJointGetBody(j->getJoint(), 1), t.object(3)->getBody());

    NodeObjectOdeGeom* g = t.geom(1);
    EXPECT_EQ(g->getGeomType(), 1);
    EXPECT_EQ(g->getSurfaceIndex(), 3);
    EXPECT_EQ(g->getSpaceIndex(), 2);
    EXPECT_FLOAT_EQ(g->getDimensions().y, 2.0f);
    EXPECT_EQ(g->getTransformParent(), t.object(2));
    ASSERT_NE(g->getGeom(), nullptr);
    EXPECT_EQ(dGeomGetBody(g->getGeom()), t.object(2)->getBody());
    EXPECT_EQ(dGeomGetSpace(g->getGeom()), nullptr) << "no space 2 in the scene";
    EXPECT_STREQ(g->getPhysicsOrigin().c_str(), "t.lws, line 15");

    EXPECT_EQ(t.geom(4)->getTransformParent(), t.object(2));
    EXPECT_EQ(t.geom(5)->getTransformParent(), nullptr);
    EXPECT_EQ(t.geom(7)->getTransformParent(), nullptr);
    // The bone exists once its object's keys are read, after the geometry block named it.
    EXPECT_NE(t.scene->findItem(0x40000008, 0, 0, 0), nullptr);
    // A triangle mesh of the node's own mesh: the quad's two triangles.
    NodeObjectOdeGeom* mesh = t.geom(6);
    ASSERT_NE(mesh->getGeom(), nullptr);
    EXPECT_EQ(dGeomGetClass(mesh->getGeom()), dTriMeshClass);
    EXPECT_EQ(dGeomTriMeshGetTriangleCount(mesh->getGeom()), 2);
    // The null object "carried" has no mesh: reported, no geometry.
    EXPECT_EQ(t.geom(4)->getGeom(), nullptr);
    EXPECT_TRUE(t.logged("node \"carried\": has no built mesh"));
}

TEST(PhysicsBlocks, BlocksOnTheWrongNodesAndSurfacesOutsideTheTable) {
    Blocks t;
    // Before any object, on a plain object (its blocks after a light, which ends the node pass's
    // scan of the item), a joint block on a geometry node and a geometry block on a joint node.
    const std::string body = jointBlock("GridNumber 3") + "AddNullObject plain\nAddLight\n" +
                             jointBlock("Type 1\nGridNumber 5") + geomBlock("GridNumber 6") +
                             "AddNullObject g\n" +
                             geomBlock("Type 1") + jointBlock("Type 2\nGridNumber 7") +
                             "AddNullObject j\n" + jointBlock("Type 3") +
                             geomBlock("Type 2\nGridSize 9") + "GridSize 4\nAddNullObject geom\n" +
                             geomBlock("Surface 60");
    ASSERT_TRUE(t.load(body));
    // Skipped to the "}": the keys inside are not read, the next one is.
    EXPECT_EQ(t.scene->getGridNumber(), 50);
    EXPECT_FLOAT_EQ(t.scene->getGridSize(), 4.0f);
    EXPECT_EQ(t.object(0)->getType(), NODE_OBJECT);
    EXPECT_EQ(t.geom(1)->getGeomType(), 1);
    EXPECT_EQ(t.joint(2)->getJointType(), 3);
    EXPECT_EQ(t.geom(3)->getSurfaceIndex(), 60);
    const std::string file = HEAD + body;
    long at = (long)file.find("Surface 60");
    int line = 1 + (int)std::count(file.begin(), file.begin() + at, '\n');
    EXPECT_TRUE(t.logged("t.lws, line " + std::to_string(line) +
                         ": node \"geom\": the surface 60 is outside 0 to 49"));
}

// Every argument ODE would abort on is reported with the file, the block's line and the node,
// and the process goes on.
TEST(PhysicsBlocks, ArgumentsODERefusesAreReported) {
    Blocks t;
    struct Case {
        const char* name;
        std::string text;
        const char* report;
    } cases[] = {
        {"zero", geomBlock("Type 1\nScale 0 1 1"), "the box 0 x 1 x 1"},
        {"minus", geomBlock("Type 0\nScale -1 1 1"), "the sphere radius -1"},
        // Infinite dimensions at scale 0.
        {"nan", scale(0, 1, 1) + geomBlock("Type 0\nScale 1e39 1 1"), "the sphere radius "},
        {"meshless", geomBlock("Type 3"), "has no built mesh"},
        {"capsule", geomBlock("Type 2\nScale 1 -1 1"), "the capsule of radius 1 and length -1"},
        {"a", bodyBlock("Mass 1"), ""},
        {"self", jointBlock("Type 1\nBody1 10000005\nBody2 10000005"), "joins a body with itself"},
        {"lone", jointBlock("Type 6\nBody1 10000005"), "a hinge-2 joint needs two bodies"},
        {"b", bodyBlock("Mass 1"), ""},
        {"turned",
         "ObjectMotion\nNumChannels 1\nChannel 3\n{ Envelope\n 1\n Key 1e39 0 0 0 0 0 0 0 0\n"
         " Behaviors 1 1\n}\n" +
             jointBlock("Type 6\nBody1 10000005\nBody2 10000008"),
         "the hinge-2 axes are not finite and apart"},
        {"mass0", bodyBlock("Mass 0"), "the total mass is not above 0"},
        {"mass-1", bodyBlock("Mass -1"), "the total mass is not above 0"},
        {"massNaN", bodyBlock("Mass nan"), "the total mass is not above 0"},
        {"boxmass", bodyBlock("MassType 1 Scale 0 1 1"), "a side of the box mass is not above 0"},
    };
    std::string text;
    for (const Case& c : cases) text += "AddNullObject " + std::string(c.name) + "\n" + c.text;
    // The line of each item's first "Plugin" in the file.
    const std::string file = HEAD + text;
    std::vector<int> lines;
    for (const Case& c : cases) {
        size_t item = file.find("AddNullObject " + std::string(c.name) + "\n");
        size_t plugin = file.find("Plugin", item);
        lines.push_back(1 + (int)std::count(file.begin(), file.begin() + (long)plugin, '\n'));
    }
    ASSERT_TRUE(t.load(text));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        if (!*c.report) continue;
        SCOPED_TRACE(c.name);
        std::string want = "t.lws, line " + std::to_string(lines[i]) + ": node \"" + c.name +
                           "\": " + c.report;
        EXPECT_TRUE(t.logged(want)) << want << "\n" << t.log.text();
        Object* o = t.object((int)i);
        if (o->getType() == NODE_ODE_GEOM) {
            EXPECT_EQ(static_cast<NodeObjectOdeGeom*>(o)->getGeom(), nullptr);
        } else if (o->getType() == NODE_ODE_JOINT) {
            EXPECT_EQ(static_cast<NodeObjectOdeJoint*>(o)->getJoint(), nullptr);
        } else {
            EXPECT_EQ(o->getBody(), nullptr);
            EXPECT_EQ(o->getMass().mass, 0.0);
        }
    }
}

// A key of 1e300 is a finite number of the file but no float: the joints that would take it as
// an anchor or turn it into an axis are reported and not made (ODE ends the process on an axis
// that is not finite), the others are made; a triangle mesh of an infinite point gets no
// geometry.
TEST(PhysicsBlocks, PosesThatAreNoFloatsMakeNoJointAndMeshesNoGeometry) {
    Blocks t;
    auto key = [](int channel) {
        return "ObjectMotion\nNumChannels 1\nChannel " + std::to_string(channel) +
               "\n{ Envelope\n 1\n Key 1e300 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n";
    };
    const int X = 0, HEADING = 3;
    const char* const POSITION = "the joint's position at time 0 is not finite; no joint";
    const char* const ROTATION = "the joint's rotation at time 0 is not finite; no joint";
    struct Case {
        const char* name;
        int type;
        int channel;
        const char* report;  // null: the joint is made
    } cases[] = {
        {"ball-moved", 1, X, POSITION},       {"ball-turned", 1, HEADING, nullptr},
        {"hinge-moved", 2, X, POSITION},      {"hinge-turned", 2, HEADING, ROTATION},
        {"slider-moved", 3, X, POSITION},     {"slider-turned", 3, HEADING, ROTATION},
        {"universal-moved", 5, X, POSITION},  {"universal-turned", 5, HEADING, ROTATION},
        {"hinge2-moved", 6, X, POSITION},     {"fixed-turned", 7, HEADING, nullptr},
    };
    // Two bodies (objects 0 and 1), then one joint node per case between them.
    std::string text = "AddNullObject a\n" + bodyBlock("Mass 1") + "AddNullObject b\n" +
                       "ObjectMotion\nNumChannels 1\nChannel 0\n{ Envelope\n 1\n Key 4 0 0 0 0 0 0 "
                       "0 0\n Behaviors 1 1\n}\n" +
                       bodyBlock("Mass 1");
    for (const Case& c : cases)
        text += "AddNullObject " + std::string(c.name) + "\n" + key(c.channel) +
                jointBlock("Type " + std::to_string(c.type) + "\nBody1 10000000\nBody2 10000001");
    t.files["inf.lwo"] = quadFile(INFINITY);
    text += "LoadObjectLayer 1 inf.lwo\n" + geomBlock("Type 3");
    ASSERT_TRUE(t.load(text));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        NodeObjectOdeJoint* j = t.joint((int)i + 2);
        const std::string line = "node \"" + std::string(c.name) + "\": ";
        if (c.report) {
            EXPECT_EQ(j->getJoint(), nullptr);
            EXPECT_TRUE(t.logged(line + c.report)) << t.log.text();
        } else {
            EXPECT_NE(j->getJoint(), nullptr);
            EXPECT_FALSE(t.logged(line)) << t.log.text();
        }
    }
    NodeObjectOdeGeom* mesh = t.geom(2 + (int)(sizeof cases / sizeof cases[0]));
    EXPECT_EQ(mesh->getGeom(), nullptr);
    EXPECT_TRUE(t.logged("is not finite; no triangle-mesh geometry")) << t.log.text();
}

TEST(PhysicsBlocks, MasterBlocksMakeTheCollisionSpaces) {
    Blocks t;
    const std::string master =
        "Plugin MasterHandler 3 TrevantoODEMaster\nGravity 0 -20 0\nSolver 1\n"
        "{ Surface\n Name \"ice\"\n Name \"}\"\n}\n"
        "{ Space\n Name \"(default)\"\n Type 1\n Parent 4\n}\n"
        "{ Space\n Name cars\n Type 0\n Parent 9\n}\n"
        "{ Space\n Name odd\n Type 5\n}\n"
        "}\nEndPlugin\n";
    ASSERT_TRUE(t.load(master + master));
    // The world keeps its own gravity.
    dVector3 gravity;
    dWorldGetGravity(t.scene->getWorld(), gravity);
    EXPECT_NEAR(gravity[1], -9.81, 1e-6);
    // Type 5 makes an empty record; three records from each block, numbered by their list index.
    ASSERT_EQ(t.scene->getSpaceCount(), 6);
    OdeSpace first = t.scene->findSpace(0);
    EXPECT_EQ(first.type, 1);
    EXPECT_EQ(first.parent, 4);
    EXPECT_EQ(dGeomGetSpace((dGeomID)first.space), nullptr);
    for (int i = 0; i < 6; ++i) {
        OdeSpace s = t.scene->findSpace(i);
        if (i % 3 == 2) {
            EXPECT_EQ(s.space, nullptr) << i;
            EXPECT_STREQ(s.name.c_str(), "odd");
            continue;
        }
        EXPECT_EQ(LW6Scene::spaceNumber(s.space), i);
        // "(default)" stands alone; every other space is inside the first one.
        EXPECT_EQ(dGeomGetSpace((dGeomID)s.space), i % 3 ? first.space : nullptr) << i;
    }
    EXPECT_STREQ(t.scene->findSpace(1).name.c_str(), "cars");
    EXPECT_EQ(t.scene->findSpace(1).parent, 9);
    EXPECT_TRUE(t.logged("the collision space \"odd\" of type 5"));
}

TEST(PhysicsBlocks, MasterBlockEdges) {
    // A first space that is not "(default)" has no space to go in.
    Blocks t;
    ASSERT_TRUE(t.load("Plugin MasterHandler 3 TrevantoODEMaster\n"
                       "{ Space Name a Type 0 }\n{ Space Name b Type 1 }\n}\nEndPlugin\n"));
    ASSERT_EQ(t.scene->getSpaceCount(), 2);
    EXPECT_EQ(dGeomGetSpace((dGeomID)t.scene->findSpace(0).space), nullptr);
    EXPECT_EQ(dGeomGetSpace((dGeomID)t.scene->findSpace(1).space), t.scene->findSpace(0).space);
    // An unknown sub-block's contents are keys of the master block, and its "}" ends it; a
    // geometry then goes into its space by number.
    Blocks u;
    ASSERT_TRUE(u.load("Plugin MasterHandler 3 TrevantoODEMaster\n"
                       "{ Other\n x\n}\nGridNumber 8\n{ Space Name a Type 0 }\n}\nEndPlugin\n"
                       "AddNullObject g\n" +
                       geomBlock("Type 0\nSpace 0")));
    EXPECT_EQ(u.scene->getSpaceCount(), 0);
    EXPECT_EQ(u.scene->getGridNumber(), 8);
    Blocks v;
    ASSERT_TRUE(v.load("Plugin MasterHandler 3 TrevantoODEMaster\n{ Space Name a Type 0 }\n}\n"
                       "AddNullObject g\n" +
                       geomBlock("Type 0\nSpace 0")));
    EXPECT_EQ(dGeomGetSpace(v.geom(0)->getGeom()), v.scene->findSpace(0).space);
    // A space of an unknown type keeps the file's numbers: the geometry of space 1 is in "b".
    Blocks w;
    ASSERT_TRUE(w.load("Plugin MasterHandler 3 TrevantoODEMaster\n{ Space Name a Type 7 }\n"
                       "{ Space Name b Type 0 }\n}\nAddNullObject g\n" +
                       geomBlock("Type 0\nSpace 1")));
    ASSERT_EQ(w.scene->getSpaceCount(), 2);
    EXPECT_STREQ(w.scene->findSpace(1).name.c_str(), "b");
    EXPECT_EQ(dGeomGetSpace(w.geom(0)->getGeom()), w.scene->findSpace(1).space);
    // A second file appended to the scene numbers its spaces on.
    ASSERT_TRUE(v.load("Plugin MasterHandler 3 TrevantoODEMaster\n{ Space Name b Type 0 }\n}\n",
                       false, "u.lws"));
    ASSERT_EQ(v.scene->getSpaceCount(), 2);
    EXPECT_EQ(LW6Scene::spaceNumber(v.scene->findSpace(1).space), 1);
}

TEST(PhysicsBlocks, LevelsOfDetailAndMorphMixers) {
    Blocks t;
    t.files["near.lwo"] = quadFile(1);
    t.files["far.lwo"] = quadFile(2);
    t.files["Objects\\far.lwo"] = quadFile(3);
    ASSERT_TRUE(t.load("AddNullObject lod\n"
                       "Plugin ObjReplacementHandler 1 LW_LevelOfDetail 0\n 4\n"
                       " 50 \"Objects\\\\far.lwo\"\n 10 near.lwo\n 20 \"\"\n 30 missing.lwo\n"
                       "EndPlugin\n"
                       "Plugin DisplacementHandler 1 LW_MorphMixer\n"
                       " 1 2 3 4\n 2 a b c d\n 5\n x y z\n 1 GridNumber GridNumber GridNumber\n"
                       "GridSize 6\nEndPlugin\n"
                       "Plugin DisplacementHandler 1 Other\nGridNumber 12\n"
                       "AddNullObject cut\nPlugin ObjReplacementHandler 1 x 0\n 999\n"
                       " 5 near.lwo\n"));
    Object* o = t.object(0);
    ASSERT_EQ(o->getNumMeshes(), 2);
    EXPECT_FLOAT_EQ(o->getSwitchDistance(0), 10.0f);
    EXPECT_FLOAT_EQ(o->getSwitchDistance(1), 50.0f);
    EXPECT_EQ(o->getMeshAt(1), t.scene->getObjectLayer(t.archive.get(), "Objects\\far.lwo", 0));
    // The mixer's data are skipped exactly: the key after them is read, the ones inside not.
    EXPECT_FLOAT_EQ(t.scene->getGridSize(), 6.0f);
    EXPECT_EQ(t.scene->getGridNumber(), 12);
    // A count past the end reads what there is.
    EXPECT_EQ(t.object(1)->getNumMeshes(), 1);
    EXPECT_TRUE(t.logged("a level-of-detail list of 999 entries runs past the end"));
}

TEST(PhysicsBlocks, EveryPrefixOfTheBlocksLoadsOrFailsCleanly) {
    const std::string text =
        std::string(HEAD) +
        "Plugin MasterHandler 3 TrevantoODEMaster\nGravity 0 -9.81 0\n"
        "{ Surface Name a }\n{ Space Name \"(default)\" Type 1 Parent -1 }\n"
        "{ Space Name b Type 0 Parent 0 }\n}\nEndPlugin\n"
        "LoadObjectLayer 1 quad.lwo\n" + bodyBlock("MassType 1 Mass 2 Scale 1 1 1 AutoDisable 1") +
        geomBlock("Type 3\nSurface 1\nSpace 1") + "AddNullObject joint\n" +
        jointBlock("Type 6\nBody1 10000000\nBody2 10000002") + "AddNullObject ball\n" +
        bodyBlock("MassType 0 Mass 1") + geomBlock("Type 0\nSpace 0\nTransform 10000000") +
        "Plugin ObjReplacementHandler 1 x 0\n 1\n 10 quad.lwo\n"
        "Plugin DisplacementHandler 1 LW_MorphMixer\n 1 2 3 4\n 1 a b\n 5\n x y z\n 1 a b c\n" +
        CAMERA;
    Blocks t;
    t.files["quad.lwo"] = quadFile(1);
    size_t cuts = 0;
    for (size_t n = 0; n <= text.size(); ++n) {
        if (n < text.size() && !isspace((unsigned char)text[n])) continue;
        ++cuts;
        t.files["p.lws"] = text.substr(0, n);
        MetaScene meta(t.engine.get(), "m");
        meta.loadScene(t.archive.get(), "p.lws");
    }
    EXPECT_GT(cuts, 100u);
}

namespace {

std::string channelKey(int channel) {
    return "ObjectMotion\nNumChannels 1\nChannel " + std::to_string(channel) +
           "\n{ Envelope\n 1\n Key $V 0 0 0 0 0 0 0 0\n Behaviors 1 1\n}\n";
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// Every value a physics block or a physics node's keys hand to ODE, at the edges of the numbers:
// finite doubles that are no floats or whose squares are none, what is no number (the reader
// takes it as 0) and a denormal. A body, geometry or joint made has values ODE can step; one that
// is not made is reported with its node's name; the world then steps.
TEST(PhysicsBlocks, ValuesAtTheEdgesOfTheNumbers) {
    const char* const VALUES[] = {"1e300", "-1e300", "1e39", "nan", "inf", "-inf", "1e-320"};
    // Items of a case; "$V" is the value, "$N" the name of the last item, the one looked at, and
    // "$0" and "$1" the ids of the case's first two items.
    const std::string PROBE = "AddNullObject $N\n", PARENT = "AddNullObject $N parent\n";
    const std::string BODY = bodyBlock("Mass 1"), BOX = geomBlock("Type 1");
    const std::string CHILD = PROBE + "ParentItem $0\n" + BODY;
    const std::string CARRIED = PROBE + geomBlock("Type 1\nTransform $0");
    const std::string BODIES = "AddNullObject $N a\n" + BODY + "AddNullObject $N b\n" + BODY;
    const std::string HINGE = jointBlock("Type 2\nBody1 $0\nBody2 $1");
    struct Field {
        const char* name;
        std::string items;
        const char* made;  // for each value, 'y' where the last item gets its body, geometry, joint
    } fields[] = {
        {"mass", PROBE + bodyBlock("MassType 0 Mass $V"), "--y----"},
        {"sphere mass radius", PROBE + bodyBlock("MassType 0 Scale $V 1 1"), "--y----"},
        {"box mass x", PROBE + bodyBlock("MassType 1 Scale $V 1 1"), "--y---y"},
        {"box mass y", PROBE + bodyBlock("MassType 1 Scale 1 $V 1"), "--y---y"},
        {"box mass z", PROBE + bodyBlock("MassType 1 Scale 1 1 $V"), "--y---y"},
        {"capsule mass radius", PROBE + bodyBlock("MassType 2 Scale $V 1 1"), "--y----"},
        {"capsule mass length", PROBE + bodyBlock("MassType 2 Scale 1 $V 1"), "--yyyyy"},
        {"cylinder mass radius", PROBE + bodyBlock("MassType 3 Scale $V 1 1"), "--y----"},
        {"cylinder mass length", PROBE + bodyBlock("MassType 3 Scale 1 $V 1"), "--yyyyy"},
        {"body x", PROBE + channelKey(0) + BODY, "---yyyy"},
        {"body y", PROBE + channelKey(1) + BODY, "---yyyy"},
        {"body z", PROBE + channelKey(2) + BODY, "---yyyy"},
        {"body heading", PROBE + channelKey(3) + BODY, "---yyyy"},
        {"body pitch", PROBE + channelKey(4) + BODY, "---yyyy"},
        {"body bank", PROBE + channelKey(5) + BODY, "---yyyy"},
        {"body scale x", PROBE + channelKey(6) + BODY, "-------"},
        {"body scale y", PROBE + channelKey(7) + BODY, "---yyyy"},
        {"body scale z", PROBE + channelKey(8) + BODY, "---yyyy"},
        {"body pivot", PROBE + "PivotPosition $V 0 0\n" + BODY, "---yyyy"},
        {"body pivot rotation", PROBE + "PivotRotation $V 0 0\n" + BODY, "--yyyyy"},
        // A parent's place reaches the body when the scene is prepared: the body stays where it
        // was made.
        {"body parent x", PARENT + channelKey(0) + CHILD, "yyyyyyy"},
        {"body parent heading", PARENT + channelKey(3) + CHILD, "---yyyy"},
        {"sphere radius", PROBE + geomBlock("Type 0\nScale $V 1 1"), "-------"},
        {"box x", PROBE + geomBlock("Type 1\nScale $V 1 1"), "-------"},
        {"box y", PROBE + geomBlock("Type 1\nScale 1 $V 1"), "-------"},
        {"box z", PROBE + geomBlock("Type 1\nScale 1 1 $V"), "-------"},
        {"capsule radius", PROBE + geomBlock("Type 2\nScale $V 1 1"), "-------"},
        {"capsule length", PROBE + geomBlock("Type 2\nScale 1 $V 1"), "---yyyy"},
        {"geometry x", PROBE + channelKey(0) + BOX, "---yyyy"},
        {"geometry y", PROBE + channelKey(1) + BOX, "---yyyy"},
        {"geometry z", PROBE + channelKey(2) + BOX, "---yyyy"},
        {"geometry heading", PROBE + channelKey(3) + BOX, "---yyyy"},
        {"geometry pitch", PROBE + channelKey(4) + BOX, "---yyyy"},
        {"geometry bank", PROBE + channelKey(5) + BOX, "---yyyy"},
        {"geometry scale", PROBE + channelKey(6) + BOX, "-------"},
        {"geometry pivot rotation", PROBE + "PivotRotation $V 0 0\n" + BOX, "--yyyyy"},
        {"geometry with a body x", PROBE + channelKey(0) + BODY + geomBlock("Type 0"), "---yyyy"},
        // A parent that gets no body leaves the geometry at its node.
        {"carried geometry, parent x", PARENT + channelKey(0) + BODY + CARRIED, "---yyyy"},
        {"carried geometry, parent heading", PARENT + channelKey(3) + BODY + CARRIED, "yyyyyyy"},
        {"hinge x", BODIES + PROBE + channelKey(0) + HINGE, "---yyyy"},
        {"hinge heading", BODIES + PROBE + channelKey(3) + HINGE, "---yyyy"},
    };
    for (size_t v = 0; v < sizeof VALUES / sizeof VALUES[0]; ++v) {
        const char* value = VALUES[v];
        SCOPED_TRACE(value);
        Blocks t;
        std::string text;
        std::vector<int> probes;
        int count = 0;
        for (const Field& f : fields) {
            std::string items = f.items;
            char first[2][16];
            for (int k = 0; k < 2; ++k)
                snprintf(first[k], sizeof first[k], "%X", 0x10000000 + count + k);
            replaceAll(items, "$0", first[0]);
            replaceAll(items, "$1", first[1]);
            replaceAll(items, "$N", std::string(f.name) + "@" + value);
            replaceAll(items, "$V", value);
            for (size_t at = items.find("AddNullObject"); at != std::string::npos;
                 at = items.find("AddNullObject", at + 1))
                ++count;
            probes.push_back(count - 1);
            text += items;
        }
        ASSERT_TRUE(t.load(text));
        ASSERT_EQ(t.scene->getNumObjects(), count);
        for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
            const Field& f = fields[i];
            SCOPED_TRACE(f.name);
            Object* o = t.object(probes[i]);
            bool made = o->getType() == NODE_ODE_GEOM    ? t.geom(probes[i])->getGeom() != nullptr
                        : o->getType() == NODE_ODE_JOINT ? t.joint(probes[i])->getJoint() != nullptr
                                                         : o->getBody() != nullptr;
            EXPECT_EQ(made, f.made[v] == 'y');
            if (!made) {
                EXPECT_TRUE(t.logged("node \"" + std::string(o->getName().c_str()) + "\": "));
            }
        }
        for (int i = 0; i < count; ++i) {
            Object* o = t.object(i);
            SCOPED_TRACE(o->getName().c_str());
            if (o->getBody()) expectSteppableBody(o->getBody());
            if (o->getType() == NODE_ODE_GEOM && t.geom(i)->getGeom())
                expectFiniteGeometry(t.geom(i)->getGeom());
        }
        // ODE takes the world as it is: a step of it ends normally.
        dWorldID world = t.scene->getWorld();
        EXPECT_EXIT(
            {
                dWorldStep(world, 0.01);
                dWorldQuickStep(world, 0.01);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
