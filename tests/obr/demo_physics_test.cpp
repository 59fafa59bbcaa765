// The demo's main scene in the physics world: after the load with its preparation, every body,
// geometry, joint and collision space of the scene's physics blocks exists in ODE with the values
// of the blocks, and each body stands where its node stands at the start. The expected values
// come from the scene text in the archive (its blocks) and the loaded nodes' channels, so the
// test follows whatever the content sets.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/metascene.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/support/engine_setup.h"
#include "obr/support/physics_checks.h"
#include "obr/support/scene_seams.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

#ifdef TRV_DATA_DPK
namespace {

// The physics blocks of one object item of the scene text.
struct ItemBlocks {
    std::string name;
    // One-based line of the item's key in the scene text, counting blank lines too, so a failure
    // can point back to the source line.
    int line = 0;
    // Set as soon as any line inside this item's TrevantoODEGeom plugin block is read, even a line
    // whose key is not parsed here.
    bool geom = false;
    // Read from the Type, Surface and Space keys; each stays 0 when its key is absent, so a
    // geometry with no Space key is expected in space 0.
    int geomType = 0, surface = 0, space = 0;
    // Multiplied by the node's scale at time 0 to give the expected geometry sizes; 1 on every
    // axis when the block has no Scale key.
    double geomScale[3] = {1, 1, 1};
    bool body = false;
    // The test maps 0 to a sphere, 1 to a box, 2 to a capsule and any other value to a cylinder.
    int massType = 0;
    double mass = 1;
    double massScale[3] = {1, 1, 1};
    bool joint = false;
    int jointType = 0;
    // Hex item ids from the Body1 and Body2 keys; the test requires the top four bits to be 1 and
    // takes the low 28 bits as the object's index.
    unsigned bodyIds[2] = {0, 0};
};

// One "{ Space" sub-block of the master plugin; type 0 is expected as a simple space, and any
// other type as a hash space.
struct SpaceBlock {
    std::string name;
    int type = 0;
};

// The few keys of the physics blocks this test needs, item by item: objects in file order,
// the master block's spaces.
struct SceneBlocks {
    std::vector<ItemBlocks> objects;
    std::vector<SpaceBlock> spaces;

    // Walks the text line by line with three pieces of state: plugin holds the current plugin's
    // name until EndPlugin, inObject says the last object item still owns the plugin blocks that
    // follow, and inSpace marks a Space sub-block of the master plugin.
    explicit SceneBlocks(const std::string& text) {
        std::istringstream lines(text);
        std::string line, plugin;
        bool inObject = false, inSpace = false;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            std::istringstream in(line);
            std::string key;
            // Blank lines have no key and are skipped, but they have already been counted.
            if (!(in >> key)) continue;
            // Each of these three keys starts a new entry, so objects[i] lines up with the scene's
            // object i; the test checks that both counts match.
            if (key == "LoadObjectLayer" || key == "LoadObject" || key == "AddNullObject") {
                objects.emplace_back();
                objects.back().line = number;
                // std::ws drops the spaces after the key, so the name is the rest of the line,
                // including any inner spaces.
                std::getline(in >> std::ws, objects.back().name);
                inObject = true;
            } else if (key == "AddLight" || key == "AddCamera") {
                // Lights and cameras end the object scope, so their plugin blocks are never
                // credited to the object before them.
                inObject = false;
            } else if (key == "Plugin") {
                // Only the third word after Plugin is kept; the class and index are read just to
                // skip them.
                std::string cls, index;
                in >> cls >> index >> plugin;
            } else if (key == "EndPlugin") {
                // With no current plugin, the keys up to the next Plugin line match none of the
                // branches below.
                plugin.clear();
            } else if (plugin == "TrevantoODEMaster") {
                // Any opening brace starts a sub-block, but only one whose next word is Space adds
                // a SpaceBlock.
                if (key == "{") {
                    std::string what;
                    in >> what;
                    inSpace = what == "Space";
                    if (inSpace) spaces.emplace_back();
                } else if (key == "}") {
                    // Any closing brace ends the space scope, so Name and Type keys outside a
                    // Space sub-block are ignored.
                    inSpace = false;
                } else if (inSpace && key == "Name") {
                    in >> spaces.back().name;
                } else if (inSpace && key == "Type") {
                    in >> spaces.back().type;
                }
            } else if (inObject && plugin == "TrevantoODEGeom") {
                ItemBlocks& o = objects.back();
                o.geom = true;
                if (key == "Type") in >> o.geomType;
                if (key == "Surface") in >> o.surface;
                if (key == "Space") in >> o.space;
                // Scale carries three numbers, read in axis order.
                if (key == "Scale") in >> o.geomScale[0] >> o.geomScale[1] >> o.geomScale[2];
            } else if (inObject && plugin == "TrevantoODEBody") {
                ItemBlocks& o = objects.back();
                o.body = true;
                if (key == "MassType") in >> o.massType;
                if (key == "Mass") in >> o.mass;
                if (key == "Scale") in >> o.massScale[0] >> o.massScale[1] >> o.massScale[2];
            } else if (inObject && plugin == "TrevantoODEJoint") {
                ItemBlocks& o = objects.back();
                o.joint = true;
                std::string value;
                if (key == "Type") in >> o.jointType;
                // strtoul reads the id as base 16; for example, "10000003" gives 0x10000003, whose
                // top four bits are 1 and whose index is 3.
                if (key == "Body1" && in >> value) o.bodyIds[0] = strtoul(value.c_str(), 0, 16);
                if (key == "Body2" && in >> value) o.bodyIds[1] = strtoul(value.c_str(), 0, 16);
            }
        }
    }
};

// Returns the whole named file from the archive, or an empty string when create gives no file or
// the open fails; the string is first sized to getSize and then cut to the count that read
// reports.
std::string readFile(Binfile* archive, const char* name) {
    std::string text;
    Binfile* file = archive->create();
    if (file && file->open(name)) {
        text.resize((size_t)file->getSize());
        text.resize((size_t)file->read(&text[0], (int)text.size()));
        file->close();
    }
    // Runs on every path; deleting a null pointer does nothing.
    delete file;
    return text;
}

// The unit axes and the position of a node's world matrix at time 0.
struct Pose {
    Vec3 axis[3];
    Vec3 position;
};
// Takes the node's world matrix at time 0 and divides each of the first three rows by its length,
// so the scale drops out; for example, row (2, 0, 0) becomes axis (1, 0, 0), and row 3 is the
// translation.
Pose worldPose(Node* node) {
    Matrix m;
    node->getMatrix(m, 0.0, false);
    Pose p;
    for (int r = 0; r < 3; ++r) {
        Vec3 row = m.getRow(r);
        float length = row.length();
        p.axis[r] = Vec3(row.x / length, row.y / length, row.z / length);
    }
    p.position = m.getRow(3);
    return p;
}

// Compares the three components of an ODE vector with a Vec3, each failure tagged with the label.
void expectNear(const dReal* got, const Vec3& want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got[0], want.x, tolerance) << what;
    EXPECT_NEAR(got[1], want.y, tolerance) << what;
    EXPECT_NEAR(got[2], want.z, tolerance) << what;
}

struct DemoPhysics : EngineSetUp {
    // The seams are reset before the engine is built and again after the MetaScene is destroyed,
    // so no seam state crosses tests; the MetaScene is made only after build, since it takes the
    // engine.
    DemoPhysics() {
        sceneseams::reset();
        g_assertLevel = 3;
        g_collectErrors = false;
        EXPECT_TRUE(build());
        meta.reset(new MetaScene(engine.get(), "meta"));
    }
    ~DemoPhysics() {
        // The MetaScene and its scenes are destroyed before the seams are cleared.
        meta.reset();
        sceneseams::reset();
    }
    ReportCapture capture;
    // Collects the log text; the test searches it at the end for refusal messages.
    LogCapture log;
    std::unique_ptr<MetaScene> meta;
};

}  // namespace

TEST(DemoPhysics, TheMainScenesBlocksAreInTheWorld) {
    DemoPhysics t;
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists(TRV_DATA_DPK)) << "build the target data_dpk";
    folder.enter("work");
    // The archive is copied into the work folder just entered, where the disk file's search path
    // of the current and parent folders can find it as data.dpk.
    std::filesystem::copy_file(TRV_DATA_DPK, folder / "work/data.dpk");
    DiskBinfile disk(".\\;..\\");
    DpakBinfile archive(&disk);
    ASSERT_TRUE(archive.openArchive("data.dpk"));
    const char* const name = "D:\\ossa\\main.lws";
    // The blocks are parsed from the same archive text the load reads, so the expected values
    // change whenever the content does.
    const SceneBlocks blocks(readFile(&archive, name));
    LW6Scene* scene = t.meta->loadScene(&archive, name);
    ASSERT_NE(scene, nullptr);
    ASSERT_FALSE(scene->isLoadFailed());
    // Equal counts let object i of the scene be checked against blocks.objects[i].
    ASSERT_EQ(scene->getNumObjects(), (int)blocks.objects.size());

    // The collision spaces: the first one stands alone, every other one is inside it.
    ASSERT_FALSE(blocks.spaces.empty()) << "the demo has a master block with its spaces";
    ASSERT_EQ(scene->getSpaceCount(), (int)blocks.spaces.size());
    // Expected entry count per space: space 0 starts with one for each nested space, and each
    // geometry adds one later; for example, three spaces give contents[0] = 2 before any geometry.
    std::vector<int> contents(blocks.spaces.size(), 0);
    for (size_t i = 1; i < blocks.spaces.size(); ++i) ++contents[0];
    for (int i = 0; i < scene->getSpaceCount(); ++i) {
        OdeSpace s = scene->findSpace(i);
        ASSERT_NE(s.space, nullptr) << i;
        EXPECT_STREQ(s.name.c_str(), blocks.spaces[i].name.c_str());
        EXPECT_EQ(dGeomGetClass((dGeomID)s.space),
                  blocks.spaces[i].type == 0 ? dSimpleSpaceClass : dHashSpaceClass)
            << i;
        EXPECT_EQ(LW6Scene::spaceNumber(s.space), i);
        // Space 0 belongs to no space; every other space is expected inside space 0.
        EXPECT_EQ(dGeomGetSpace((dGeomID)s.space), i ? scene->findSpace(0).space : nullptr) << i;
    }

    int geoms = 0, bodies = 0, joints = 0;
    for (int i = 0; i < scene->getNumObjects(); ++i) {
        const ItemBlocks& b = blocks.objects[i];
        Object* o = scene->getObject(i);
        // Names the object and its source line in every failure through SCOPED_TRACE.
        const std::string what = "object " + std::to_string(i) + " \"" + b.name + "\", line " +
                                 std::to_string(b.line);
        SCOPED_TRACE(what);
        const Vec3 scale = o->getScale(0.0);
        const Pose pose = worldPose(o);

        // The body: the block's total mass over the node's scaled sizes, turned by the node's
        // rotation, and the node's pose at the start.
        if (b.body) {
            ++bodies;
            dBodyID body = o->getBody();
            ASSERT_NE(body, nullptr);
            dMass want;
            // Mass sizes are the block's scale times the node's scale; for example, mass scale
            // (0.5, 1, 1) on a node scaled (2, 2, 2) gives (1, 2, 2).
            const double s[3] = {b.massScale[0] * scale.x, b.massScale[1] * scale.y,
                                 b.massScale[2] * scale.z};
            switch (b.massType) {
            case 0: dMassSetSphereTotal(&want, b.mass, s[0]); break;
            case 1: dMassSetBoxTotal(&want, b.mass, s[0], s[1], s[2]); break;
            // Capsules and cylinders use direction 3 (the z axis), with s[0] as the radius and
            // s[1] as the length.
            case 2: dMassSetCapsuleTotal(&want, b.mass, 3, s[0], s[1]); break;
            default: dMassSetCylinderTotal(&want, b.mass, 3, s[0], s[1]); break;
            }
            dMatrix3 rotation;
            o->getODERotation(0.0, rotation);
            // The expected inertia is turned by the node's rotation, so it is compared in the same
            // frame as the body's mass.
            dMassRotate(&want, rotation);
            dMass got;
            dBodyGetMass(body, &got);
            EXPECT_NEAR(got.mass, b.mass, 1e-9);
            // All 12 entries of ODE's 3x4 inertia matrix are compared, padding included.
            for (int k = 0; k < 12; ++k) EXPECT_NEAR(got.I[k], want.I[k], 1e-6) << "I " << k;
            expectNear(dBodyGetPosition(body), pose.position, 1e-5, "body position");
            expectSteppableBody(body);
            const dReal* r = dBodyGetRotation(body);
            for (int axis = 0; axis < 3; ++axis) {
                // ODE stores the rotation as rows of four, so column k is r[k], r[4+k], r[8+k];
                // each column must equal the node's unit row k.
                const dReal column[3] = {r[axis], r[4 + axis], r[8 + axis]};
                expectNear(column, pose.axis[axis], 1e-5, "body axis " + std::to_string(axis));
            }
        } else if (o->getType() != NODE_ODE_JOINT) {
            EXPECT_EQ(o->getBody(), nullptr);
        }

        // The geometry: its class and sizes (the block's times the node's scale), its space and
        // its body.
        if (b.geom) {
            ++geoms;
            ASSERT_EQ(o->getType(), NODE_ODE_GEOM);
            dGeomID g = static_cast<NodeObjectOdeGeom*>(o)->getGeom();
            ASSERT_NE(g, nullptr);
            expectFiniteGeometry(g);
            // Geometry sizes follow the same rule as mass sizes: the block's scale times the
            // node's scale.
            const double size[3] = {b.geomScale[0] * scale.x, b.geomScale[1] * scale.y,
                                    b.geomScale[2] * scale.z};
            switch (b.geomType) {
            case NodeObjectOdeGeom::GEOM_SPHERE:
                ASSERT_EQ(dGeomGetClass(g), dSphereClass);
                EXPECT_NEAR(dGeomSphereGetRadius(g), size[0], 1e-6);
                break;
            case NodeObjectOdeGeom::GEOM_BOX: {
                ASSERT_EQ(dGeomGetClass(g), dBoxClass);
                dVector3 lengths;
                dGeomBoxGetLengths(g, lengths);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(lengths[k], size[k], 1e-6) << k;
                break;
            }
            case NodeObjectOdeGeom::GEOM_CAPSULE: {
                ASSERT_EQ(dGeomGetClass(g), dCapsuleClass);
                dReal radius = 0, length = 0;
                dGeomCapsuleGetParams(g, &radius, &length);
                EXPECT_NEAR(radius, size[0], 1e-6);
                // A capsule's radius is compared with size[0] and its length with size[1].
                EXPECT_NEAR(length, size[1], 1e-6);
                break;
            }
            case NodeObjectOdeGeom::GEOM_TRIMESH:
                ASSERT_EQ(dGeomGetClass(g), dTriMeshClass);
                EXPECT_GT(dGeomTriMeshGetTriangleCount(g), 0);
                break;
            // Only these four geometry types are expected in the demo; any other one fails without
            // stopping the loop.
            default: ADD_FAILURE() << "geometry type " << b.geomType << " in the demo";
            }
            // The range is checked before findSpace is indexed with the block's value.
            ASSERT_GE(b.space, 0);
            ASSERT_LT(b.space, scene->getSpaceCount());
            EXPECT_EQ(dGeomGetSpace(g), scene->findSpace(b.space).space);
            ++contents[b.space];
            EXPECT_EQ(static_cast<NodeObjectOdeGeom*>(o)->getSurfaceIndex(), b.surface);
            // The geometry hangs on the object's own body, or on none when getBody returns null.
            EXPECT_EQ(dGeomGetBody(g), o->getBody());
            expectNear(dGeomGetPosition(g), pose.position, 1e-5, "geometry position");
        }

        // The joint: its type, the bodies of the items it names, and the node's position and
        // first axis as anchor and axis.
        if (b.joint) {
            ++joints;
            ASSERT_EQ(o->getType(), NODE_ODE_JOINT);
            dJointID j = static_cast<NodeObjectOdeJoint*>(o)->getJoint();
            ASSERT_NE(j, nullptr);
            EXPECT_EQ((int)dJointGetType(j), b.jointType);
            for (int k = 0; k < 2; ++k) {
                // For example, 0x10000002 passes this check and names object 2.
                ASSERT_EQ(b.bodyIds[k] >> 28, 1u) << "an object's item id";
                int index = (int)(b.bodyIds[k] & 0x0FFFFFFF);
                ASSERT_LT(index, scene->getNumObjects());
                ASSERT_NE(scene->getObject(index)->getBody(), nullptr) << "body " << k;
                EXPECT_EQ(dJointGetBody(j, k), scene->getObject(index)->getBody()) << k;
            }
            // The anchor and axis checks below use hinge accessors, so they apply only to a hinge.
            ASSERT_EQ(b.jointType, (int)dJointTypeHinge) << "the demo's joint is a hinge";
            dVector3 anchor, axis;
            dJointGetHingeAnchor(j, anchor);
            dJointGetHingeAxis(j, axis);
            expectNear(anchor, pose.position, 1e-5, "hinge anchor");
            // The hinge axis must equal the node's first unit axis.
            expectNear(axis, pose.axis[0], 1e-5, "hinge axis");
        }
    }
    // Each space holds its geometries and the spaces inside it.
    for (int i = 0; i < scene->getSpaceCount(); ++i)
        EXPECT_EQ(dSpaceGetNumGeoms(scene->findSpace(i).space), contents[i]) << "space " << i;
    // What the demo carries: a floor, boxes, spheres, a capsule, a hinged pair.
    EXPECT_GE(geoms, 5);
    // Lower bounds only, so the content can grow without breaking the test.
    EXPECT_GE(bodies, 4);
    EXPECT_GE(joints, 1);
    // Nothing of the blocks was refused.
    const std::string text = t.log.text();
    // None of these phrases may appear in the log; a failure prints the phrase and the whole log.
    for (const char* refused :
         {"no geometry", "no body", "no joint", "no space", "keeps its own", "geometry stays"})
        EXPECT_EQ(text.find(refused), std::string::npos) << refused << "\n" << text;
}
#endif
