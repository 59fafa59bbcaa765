// The scene reader's plug-in blocks of levels of detail, morph mixers and physics: the
// rigid-body mass of an object, the parameters of joint and geometry nodes and the collision
// spaces of the physics master block. Each block loop ends with the tokens, and every count
// that drives a skip is held to the tokens left. A physics block without its "}" ends where the
// next item or plug-in block begins (LW6Scene::endOfPluginBlock).
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "common/binfile/report.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/object.h"
#include "obr/odelibrary.h"
#include "obr/scene.h"

namespace {

bool positive(double v) { return isfinite(v) && v > 0.0; }

}  // namespace

void LW6Scene::readLevelOfDetailBlock(Binfile* archive, Object* object) {
    nextInt();
    nextToken();
    nextInt();
    int countIndex = m_tokenIndex;
    long n = nextInt();
    long left = (m_tokenCount - m_tokenIndex) / 2;
    if (n < 0 || n > left) {
        reportAtToken(countIndex, "a level-of-detail list of " + std::to_string(n) +
                                      " entries runs past the end of the file");
        n = n < 0 ? 0 : left;
    }
    for (long i = 0; i < n; ++i) {
        float distance = (float)nextFloat();
        std::string name = nextToken();
        if (name.empty() || !object) continue;
        std::string path;
        for (size_t k = 0; k < name.size(); ++k) {
            path += name[k];
            if (name[k] == '\\' && k + 1 < name.size() && name[k + 1] == '\\') ++k;
        }
        if (Drawable* mesh = getObjectLayer(archive, path.c_str(), 0))
            object->addMesh(mesh, distance);
    }
}

void LW6Scene::readDisplacementBlock() {
    nextInt();
    if (nextToken() != "LW_MorphMixer") return;
    skipTokens(4, m_tokenIndex, "a morph mixer");
    int aIndex = m_tokenIndex;
    long a = nextInt();
    skipTokens(2 * a, aIndex, "a morph mixer's first list");
    nextInt();
    skipTokens(3, m_tokenIndex, "a morph mixer");
    int bIndex = m_tokenIndex;
    long b = nextInt();
    skipTokens(3 * b, bIndex, "a morph mixer's second list");
}

void LW6Scene::readCustomObjectBlock(Object* object, int pluginIndex) {
    nextInt();
    std::string name = nextToken();
    if (name == "TrevantoODEBody")
        readBodyBlock(object, pluginIndex);
    else if (name == "TrevantoODEJoint")
        readJointBlock(object, pluginIndex);
    else if (name == "TrevantoODEGeom")
        readGeomBlock(object, pluginIndex);
    // The markers ("Trevanto Collision Plane", "Trevanto Object Collision",
    // "TrevantoCullingPlane") and other plug-ins read nothing.
}

void LW6Scene::readBodyBlock(Object* object, int pluginIndex) {
    PluginBlock block{pluginIndex, "the TrevantoODEBody block", PluginBlock::KEYS};
    if (!object) {
        skipPluginBlock(block);
        return;
    }
    int massType = 0;
    double total = 1.0;
    double scale[3] = {1.0, 1.0, 1.0};
    object->setAutoDisable(0);
    while (!endOfPluginBlock(block)) {
        std::string key = nextToken();
        if (key == "MassType") {
            massType = nextInt();
        } else if (key == "Mass") {
            total = nextFloat();
        } else if (key == "Scale") {
            for (double& v : scale) v = nextFloat();
        } else if (key == "AutoDisable") {
            object->setAutoDisable(nextInt());
        }
    }
    Vec3 objectScale = object->getScale(0.0);
    scale[0] *= objectScale.x;
    scale[1] *= objectScale.y;
    scale[2] *= objectScale.z;
    object->setPhysicsOrigin(tokenOrigin(pluginIndex).c_str());

    dMass& mass = object->getMass();
    dMassSetZero(&mass);
    const char* fault = nullptr;
    if (!positive(total)) fault = "the total mass is not above 0";
    switch (massType) {
    case 0:
        if (!fault && !positive(scale[0])) fault = "the sphere mass's radius is not above 0";
        if (!fault) dMassSetSphereTotal(&mass, total, scale[0]);
        break;
    case 1:
        if (!fault && !(positive(scale[0]) && positive(scale[1]) && positive(scale[2])))
            fault = "a side of the box mass is not above 0";
        if (!fault) dMassSetBoxTotal(&mass, total, scale[0], scale[1], scale[2]);
        break;
    case 2:
    case 3:
        if (!fault && !(positive(scale[0]) && isfinite(scale[1]) && scale[1] >= 0.0))
            fault = "the radius is not above 0 or the length is negative";
        // Along ODE's Z axis (3), as the capsule geometry is made.
        if (!fault && massType == 2) dMassSetCapsuleTotal(&mass, total, 3, scale[0], scale[1]);
        if (!fault && massType == 3) dMassSetCylinderTotal(&mass, total, 3, scale[0], scale[1]);
        break;
    default:
        // The record stays empty: no body.
        return;
    }
    // The inertia grows with the square of the sizes: the record ODE computed must hold.
    if (!fault) fault = OdeLibrary::massFault(mass);
    if (fault) {
        dMassSetZero(&mass);
        object->reportPhysics((std::string(fault) + "; the mass stays empty: no body").c_str());
    }
}

void LW6Scene::readJointBlock(Object* object, int pluginIndex) {
    PluginBlock block{pluginIndex, "the TrevantoODEJoint block", PluginBlock::KEYS};
    if (!object || object->getType() != NODE_ODE_JOINT) {
        skipPluginBlock(block);
        return;
    }
    NodeObjectOdeJoint* joint = static_cast<NodeObjectOdeJoint*>(object);
    joint->setPhysicsOrigin(tokenOrigin(pluginIndex).c_str());
    skipTokens(2, m_tokenIndex, "a joint block");
    while (!endOfPluginBlock(block)) {
        std::string key = nextToken();
        if (key == "Type")
            joint->setJointType(nextInt());
        else if (key == "Body1")
            joint->setBodyId(0, nextItemId());
        else if (key == "Body2")
            joint->setBodyId(1, nextItemId());
        else if (key == "SpringForce")
            joint->setSpringForce((float)nextFloat());
        else if (key == "DamperForce")
            joint->setDamperForce((float)nextFloat());
    }
}

void LW6Scene::readGeomBlock(Object* object, int pluginIndex) {
    PluginBlock block{pluginIndex, "the TrevantoODEGeom block", PluginBlock::KEYS};
    if (!object || object->getType() != NODE_ODE_GEOM) {
        skipPluginBlock(block);
        return;
    }
    NodeObjectOdeGeom* geom = static_cast<NodeObjectOdeGeom*>(object);
    geom->setPhysicsOrigin(tokenOrigin(pluginIndex).c_str());
    skipTokens(2, m_tokenIndex, "a geometry block");
    while (!endOfPluginBlock(block)) {
        std::string key = nextToken();
        if (key == "Type") {
            geom->setGeomType(nextInt());
        } else if (key == "Surface") {
            int index = m_tokenIndex;
            int surface = nextInt();
            if (surface < 0 || surface >= ContactSettingsTable::SIZE)
                reportAtToken(index, "node \"" + quotedName(geom->getName().c_str()) +
                                         "\": the surface " + std::to_string(surface) +
                                         " is outside 0 to 49; its contacts take the default");
            geom->setSurfaceIndex(surface);
        } else if (key == "Space") {
            geom->setSpaceIndex(nextInt());
        } else if (key == "Scale") {
            float x = (float)nextFloat(), y = (float)nextFloat(), z = (float)nextFloat();
            geom->setDimensions(Vec3(x, y, z));
        } else if (key == "Transform") {
            int id = nextItemId();
            if ((unsigned)id < 0x50000000u) geom->setTransformParent(findFileItem(id));
        }
    }
}

void LW6Scene::readMasterPlugin(Binfile*) {
    nextInt();
    std::string name = nextToken();
    if (name == "MotionMixer") {
        // Its data are read after the main pass, from the place the first pass over the tokens
        // found (the token after the file's first "MotionMixer").
        skipBlock();
    } else if (name == "TrevantoODEMaster") {
        readPhysicsMaster();
    }
}

void LW6Scene::readPhysicsMaster() {
    PluginBlock master{m_tokenIndex - 1, "the TrevantoODEMaster block", PluginBlock::SUBBLOCKS};
    while (!endOfPluginBlock(master)) {
        std::string key = nextToken();
        if (key == "Gravity") {
            // The world keeps the gravity the scene was made with.
            nextFloat();
            nextFloat();
            nextFloat();
        } else if (key == "Solver") {
            nextInt();
        } else if (key == "{") {
            int blockIndex = m_tokenIndex;
            std::string block = nextToken();
            if (block == "Surface") {
                PluginBlock surface{blockIndex, "the Surface block of the TrevantoODEMaster block",
                                    PluginBlock::SUBBLOCK};
                while (!endOfPluginBlock(surface))
                    if (nextToken() == "Name") nextToken();
            } else if (block == "Space") {
                PluginBlock space{blockIndex, "the Space block of the TrevantoODEMaster block",
                                  PluginBlock::SUBBLOCK};
                OdeSpace record;
                while (!endOfPluginBlock(space)) {
                    std::string t = nextToken();
                    if (t == "Name")
                        record.name = nextToken().c_str();
                    else if (t == "Type")
                        record.type = nextInt();
                    else if (t == "Parent")
                        record.parent = nextInt();
                }
                if (record.type != 0 && record.type != 1) {
                    // An empty record keeps the numbers of the later spaces as the file gives
                    // them.
                    reportAtToken(blockIndex, "the collision space \"" +
                                                  quotedName(record.name.c_str()) + "\" of type " +
                                                  std::to_string(record.type) +
                                                  " is neither simple (0) nor hash (1); no space");
                    m_spaces.push_back(record);
                    continue;
                }
                // Inside the scene's first space unless it is the default space itself.
                dSpaceID parent = nullptr;
                if (strcmp(record.name.c_str(), "(default)") != 0 && !m_spaces.empty())
                    parent = m_spaces[0].space;
                record.space =
                    record.type == 0 ? dSimpleSpaceCreate(parent) : dHashSpaceCreate(parent);
                // The space's number is its index in the scene's list, in every block and file.
                dGeomSetData((dGeomID)record.space, (void*)(intptr_t)m_spaces.size());
                m_spaces.push_back(record);
            }
            // Another sub-block: its contents are read as keys of this block.
        }
    }
}
