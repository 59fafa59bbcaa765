#include "obr/scene.h"

#include <float.h>
#include <stdint.h>
#include <string.h>

#include <unordered_set>

#include "common/binfile/report.h"
#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/engine.h"
#include "obr/fxemitter.h"
#include "obr/light.h"
#include "obr/loadingscreen.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/motionmixer.h"
#include "obr/viewerscene.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/object.h"
#include "obr/odelibrary.h"
#include "obr/polymesh.h"
#include "obr/texture.h"

std::vector<Light*> g_deviceLights;

// ---------------------------------------------------------------------------------------------
// Contact settings and space filters

ContactSettings::ContactSettings()
    : m_maxContacts(16), m_surface(), m_makeJoints(true), m_onlyEnabledBodies(false) {
    m_surface.mode = dContactSoftERP | dContactSoftCFM | dContactApprox1;
    m_surface.mu = 1.5;
    m_surface.mu2 = 1.5;
    m_surface.bounce = 1.0;
    m_surface.bounce_vel = 0.0;
    m_surface.soft_erp = 0.2;
    m_surface.soft_cfm = 0.005;
    m_surface.motion1 = 0.0;
    m_surface.motion2 = 0.0;
    m_surface.slip1 = 0.0;
    m_surface.slip2 = 0.0;
    for (int i = 0; i < 4; ++i) m_frictionDirection[i] = 0.0;
}

ContactSettings ContactSettings::getSettings(const dContactGeom&) const { return *this; }

namespace {

bool inTable(int a, int b, int size) { return a >= 0 && a < size && b >= 0 && b < size; }

}  // namespace

// Until a pair is set, every pair answers the default record.
ContactSettingsTable::ContactSettingsTable() {}

ContactSettings* ContactSettingsTable::get(int a, int b) {
    if (!inTable(a, b, SIZE) || !m_entries) return &m_default;
    return m_entries[a * SIZE + b];
}

void ContactSettingsTable::set(int a, int b, ContactSettings* settings) {
    if (!inTable(a, b, SIZE) || !settings) {
        REPORT_ERROR("contact settings (%d, %d) are outside the table\n", a, b);
        return;
    }
    if (!m_entries) {
        m_entries.reset(new ContactSettings*[SIZE * SIZE]);
        for (int i = 0; i < SIZE * SIZE; ++i) m_entries[i] = &m_default;
    }
    m_entries[a * SIZE + b] = settings;
    m_entries[b * SIZE + a] = settings;
}

// Until a pair is set, the diagonal answers the same-space record and every other pair the
// different-spaces record.
SpacePairTable::SpacePairTable() {}

SpacePairFilter* SpacePairTable::get(int a, int b) {
    if (!inTable(a, b, SIZE)) return &m_different;
    if (!m_entries) return a == b ? &m_same : &m_different;
    return m_entries[a * SIZE + b];
}

void SpacePairTable::set(int a, int b, SpacePairFilter* filter) {
    if (!inTable(a, b, SIZE) || !filter) {
        REPORT_ERROR("space pair (%d, %d) is outside the table\n", a, b);
        return;
    }
    if (!m_entries) {
        m_entries.reset(new SpacePairFilter*[SIZE * SIZE]);
        for (int i = 0; i < SIZE; ++i)
            for (int j = 0; j < SIZE; ++j) m_entries[i * SIZE + j] = i == j ? &m_same : &m_different;
    }
    m_entries[a * SIZE + b] = filter;
    m_entries[b * SIZE + a] = filter;
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

LW6Scene::LW6Scene(MetaScene* owner)
    : SceneBase(owner ? owner->getEngine() : nullptr),
      m_font(nullptr),
      m_fontMade(false),
      m_owner(owner),
      m_timeOffset(0.0),
      m_fixedTime(false),
      m_previewFirstFrame(0.0),
      m_previewLastFrame(0.0),
      m_firstFrame(0.0),
      m_lastFrame(0.0),
      m_framesPerSecond(30.0),
      m_backdropColor(0.0f, 0.0f, 0.0f, 0.0f),
      m_sceneSize(1.0f),
      m_ownColorTarget(nullptr),
      m_ownDepthTarget(nullptr),
      m_loadCounter(0),
      m_backgroundTexture(nullptr),
      m_ambientIntensity(0.25f),
      m_globalLightIntensity(1.0f),
      m_globalFlareIntensity(1.0f),
      m_fogType(0),
      m_fogStart(0.0f),
      m_fogEnd(0.0f),
      m_fogColor(0.0f, 0.0f, 0.0f),
      m_backdropWithoutFog(false),
      m_world(nullptr),
      m_contactGroup(nullptr),
      m_gravity(0.0f, -9.81f, 0.0f),
      m_contactsFound(0),
      m_contactJointsMade(0),
      m_lastParticleTime(-1.0),
      m_cameraTarget(nullptr),
      m_gridNumber(50),
      m_gridSize(1.0f),
      m_currentCameraIndex(0),
      m_renderDepth(0) {
    for (EnvelopedValue& c : m_ambientColor) c.setValue(1.0f);
    // Spaces and geometries need the library set up, with or without a world.
    OdeLibrary::use();
}

// A list of many scenes must not cost a physics world and a font per scene (a font holds a
// face file of its own); the two are made when first asked for.
void LW6Scene::makeWorld() const {
    m_world = dWorldCreate();
    m_contactGroup = dJointGroupCreate(0);
    dWorldSetGravity(m_world, (dReal)m_gravity.x, (dReal)m_gravity.y, (dReal)m_gravity.z);
    dWorldSetCFM(m_world, 1e-10);
    dWorldSetERP(m_world, 0.3);
    dWorldSetAutoDisableFlag(m_world, 0);
    dWorldSetAutoDisableLinearThreshold(m_world, 0.5);
    dWorldSetAutoDisableAngularThreshold(m_world, 0.5);
    dWorldSetAutoDisableSteps(m_world, 0);
    dWorldSetAutoDisableTime(m_world, 1.0);
    dWorldSetQuickStepNumIterations(m_world, 50);
    dWorldSetContactMaxCorrectingVel(m_world, DBL_MAX);
    dWorldSetContactSurfaceLayer(m_world, 0);
}

dWorldID LW6Scene::getWorld() const {
    if (!m_world) makeWorld();
    return m_world;
}

dJointGroupID LW6Scene::getContactGroup() const {
    if (!m_world) makeWorld();
    return m_contactGroup;
}

ID3DXFont* LW6Scene::getFont() {
    // A device-less scene (no engine) has no font, as after a failed creation; a failed
    // creation is not tried again.
    if (!m_fontMade && getEngine() && getEngine()->d3ddevice) {
        m_fontMade = true;
        m_font = createDebugFont(getEngine()->d3ddevice);
    }
    return m_font;
}

LW6Scene::~LW6Scene() {
    // The viewer's pick does not own the node it points at.
    if (Engine* engine = getEngine())
        if (ViewerScene* viewer = engine->getViewerScene()) viewer->forgetScene(this);
    for (int i = 0; i < m_emitters.getSize(); ++i) delete m_emitters[i];
    for (int i = 0; i < m_modifiers.getSize(); ++i) delete m_modifiers[i];
    for (int i = 0; i < m_mixerMotions.getSize(); ++i) delete m_mixerMotions[i];
    for (int i = 0; i < m_mixerActors.getSize(); ++i) delete m_mixerActors[i];
    // The background texture is one of the metascene's shared textures.

    // The nodes' geometries (with their triangle-mesh data) and joints go while their spaces
    // and world stand; the bodies go with the world. The nodes are deleted afterwards and then
    // touch no ODE object.
    for (int i = 0; i < obj.getSize(); ++i) {
        Object* o = obj[i];
        if (!o) continue;
        if (o->getType() == NODE_ODE_GEOM) static_cast<NodeObjectOdeGeom*>(o)->releaseGeometry();
        if (o->getType() == NODE_ODE_JOINT) static_cast<NodeObjectOdeJoint*>(o)->releaseJoint();
        o->setBody(nullptr);
    }
    for (int i = 0; i < lit.getSize(); ++i)
        if (lit[i]) lit[i]->setBody(nullptr);
    for (int i = 0; i < cam.getSize(); ++i)
        if (cam[i]) cam[i]->setBody(nullptr);

    if (m_contactGroup) dJointGroupDestroy(m_contactGroup);
    // Each top-level space (one inside no other, whatever parent its record names) takes the
    // spaces and geometries inside it along.
    // They are all found before the first goes.
    std::vector<dSpaceID> topLevel;
    for (const OdeSpace& s : m_spaces)
        if (s.space && !dGeomGetSpace((dGeomID)s.space)) topLevel.push_back(s.space);
    for (dSpaceID space : topLevel) dSpaceDestroy(space);
    m_spaces.clear();
    if (m_world) dWorldDestroy(m_world);
    // The library stays open for the other scenes; its owner closes it at process end.

    if (m_font) releaseDebugFont(m_font);
}

// ---------------------------------------------------------------------------------------------
// Device notifications, settings

void LW6Scene::onDeviceLost() {
    for (int i = 0; i < obj.getSize(); ++i) obj[i]->onDeviceLost();
    for (int i = 0; i < lit.getSize(); ++i) lit[i]->onDeviceLost();
    for (int i = 0; i < cam.getSize(); ++i) cam[i]->onDeviceLost();
}

void LW6Scene::onDeviceReset() {
    for (int i = 0; i < obj.getSize(); ++i) obj[i]->onDeviceReset();
    for (int i = 0; i < lit.getSize(); ++i) lit[i]->onDeviceReset();
    for (int i = 0; i < cam.getSize(); ++i) cam[i]->onDeviceReset();
}

Vec3 LW6Scene::getAmbientColor(double time) {
    return Vec3(m_ambientColor[0].get(time), m_ambientColor[1].get(time),
                m_ambientColor[2].get(time));
}

bool LW6Scene::setCurrentCamera(unsigned index) {
    if (index >= (unsigned)cam.getSize()) return false;
    SceneBase::setCurrentCamera(cam[(int)index]);
    m_currentCameraIndex = (int)index;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Preparation

void LW6Scene::prepare(LoadingScreen* screen, float start, float span) {
    for (int i = 0; i < lit.getSize(); ++i) lit[i]->prepare(this);

    int n = obj.getSize();
    for (int i = 0; i < n; ++i) {
        if (screen) screen->update(start + span * (float)i / (float)n);
        obj[i]->prepare();
    }

    if (m_backgroundTexture) m_backgroundTexture->load();

    // The box is taken at the first frame, not at whatever time the matrices were last asked
    // for. A scene file may give 0 frames per second: the first frame is then at time 0.
    invalidateNodes(nullptr);
    double t0 = m_framesPerSecond > 0.0 ? m_firstFrame / m_framesPerSecond : 0.0;
    bool any = false;
    Vec3 lo(0, 0, 0), hi(0, 0, 0);
    for (int i = 0; i < n; ++i) {
        Drawable* mesh = obj[i]->getMesh();
        if (!mesh) continue;
        Matrix world;
        Vec4 corners[8];
        mesh->transformBox(obj[i]->getMatrix(world, t0, true), corners);
        if (!any) {
            lo = hi = corners[0].xyz();
            any = true;
        }
        for (const Vec4& c : corners) {
            if (c.x > hi.x) hi.x = c.x;
            if (c.y > hi.y) hi.y = c.y;
            if (c.z > hi.z) hi.z = c.z;
            if (c.x < lo.x) lo.x = c.x;
            if (c.y < lo.y) lo.y = c.y;
            if (c.z < lo.z) lo.z = c.z;
        }
    }
    m_sceneSize = any ? (hi - lo).length() : 0.0f;

    invalidateNodes(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Collision spaces and the contact callback

void LW6Scene::addSpace(int type, const char* name, int parent) {
    if (type != 0 && type != 1) {
        REPORT_ERROR("collision space type %d is neither 0 (simple) nor 1 (hash)\n", type);
        return;
    }
    if (parent != -1 && (parent < 0 || parent >= (int)m_spaces.size())) {
        REPORT_ERROR("collision space %d is not there to hold a space\n", parent);
        return;
    }
    OdeSpace record;
    record.name = name ? name : "";
    record.type = type;
    record.parent = parent;
    dSpaceID parentSpace = parent == -1 ? nullptr : m_spaces[(size_t)parent].space;
    record.space = type == 0 ? dSimpleSpaceCreate(parentSpace) : dHashSpaceCreate(parentSpace);
    m_spaces.push_back(record);
    dGeomSetData((dGeomID)record.space, (void*)(intptr_t)(m_spaces.size() - 1));
}

OdeSpace LW6Scene::findSpace(int index) const {
    if (index < 0 || index >= (int)m_spaces.size()) {
        REPORT_ERROR("collision space %d is not there\n", index);
        return OdeSpace();
    }
    return m_spaces[(size_t)index];
}

int LW6Scene::spaceNumber(dSpaceID space) {
    // A geometry in no space has no number; it answers a pair outside the tables.
    if (!space) return -1;
    return (int)(intptr_t)dGeomGetData((dGeomID)space);
}

void LW6Scene::nearCallback(void* data, dGeomID o1, dGeomID o2) {
    LW6Scene* scene = (LW6Scene*)data;
    if (!scene) return;
    bool space1 = dGeomIsSpace(o1) != 0, space2 = dGeomIsSpace(o2) != 0;
    if (space1 || space2) {
        // A space's own number, or the number of the space holding a geometry.
        int n1 = spaceNumber(space1 ? (dSpaceID)o1 : dGeomGetSpace(o1));
        int n2 = spaceNumber(space2 ? (dSpaceID)o2 : dGeomGetSpace(o2));
        SpacePairTable& pairs = scene->m_spacePairs;
        auto collide = [&pairs](int a, int b) { return pairs.get(a, b)->getFilter().m_collide; };
        if (space1 && !space2 && collide(n1, n2))
            dSpaceCollide2(o1, o2, data, &LW6Scene::nearCallback);
        if (space2 && !space1 && collide(n1, n2))
            dSpaceCollide2(o1, o2, data, &LW6Scene::nearCallback);
        if (space1 && collide(n1, n1)) dSpaceCollide((dSpaceID)o1, data, &LW6Scene::nearCallback);
        if (space2 && collide(n2, n2)) dSpaceCollide((dSpaceID)o2, data, &LW6Scene::nearCallback);
        if (space1 && space2 && collide(n1, n2))
            dSpaceCollide2(o1, o2, data, &LW6Scene::nearCallback);
        return;
    }
    scene->collideGeometries(o1, o2);
}

void LW6Scene::collideGeometries(dGeomID o1, dGeomID o2) {
    if (!m_spacePairs.get(spaceNumber(dGeomGetSpace(o1)), spaceNumber(dGeomGetSpace(o2)))
             ->getFilter()
             .m_collide)
        return;
    NodeObjectOdeGeom* geomData1 = (NodeObjectOdeGeom*)dGeomGetData(o1);
    NodeObjectOdeGeom* geomData2 = (NodeObjectOdeGeom*)dGeomGetData(o2);
    CHECK(geomData1 && geomData2);
    if (!geomData1 || !geomData2) return;

    ContactSettings* js =
        m_contactSettings.get(geomData1->getSurfaceIndex(), geomData2->getSurfaceIndex());
    bool enabled1 = !geomData1->getBody() || dBodyIsEnabled(geomData1->getBody());
    bool enabled2 = !geomData2->getBody() || dBodyIsEnabled(geomData2->getBody());
    if (!((enabled1 && enabled2) || !js->m_onlyEnabledBodies)) return;
    if (!dGeomIsEnabled(o1) || !dGeomIsEnabled(o2)) return;

    CHECK(js->maxCollisions() <= 32);
    // ODE refuses a count of 0.
    int count = js->maxCollisions();
    if (count > ContactSettings::MAX_CONTACTS) count = ContactSettings::MAX_CONTACTS;
    if (count < 1) count = 1;
    dContact contacts[ContactSettings::MAX_CONTACTS];
    memset(contacts, 0, sizeof(contacts));
    int n = dCollide(o1, o2, count, &contacts[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        ContactSettings s = js->getSettings(contacts[i].geom);
        if (!s.m_makeJoints) continue;
        contacts[i].surface = s.m_surface;
        for (int k = 0; k < 4; ++k) contacts[i].fdir1[k] = s.m_frictionDirection[k];
        dJointID j = dJointCreateContact(getWorld(), getContactGroup(), &contacts[i]);
        dJointAttach(j, dGeomGetBody(o1), dGeomGetBody(o2));
        ++m_contactJointsMade;
    }
    m_contactsFound += n;
}

// ---------------------------------------------------------------------------------------------
// Scene building

namespace {

// Drops the entries of a list for which `gone` answers true; every later node's item index goes
// down by the number of entries dropped before it.
template <typename T, typename Gone>
void dropNodes(Array<T*>& list, Gone gone) {
    int kept = 0, dropped = 0;
    for (int i = 0; i < list.getSize(); ++i) {
        T* node = list[i];
        if (gone(node)) {
            ++dropped;
            continue;
        }
        if (dropped && node) node->decrementIndex(dropped);
        list[kept++] = node;
    }
    list.setSize(kept);
}

// Deletes the entries for which `gone` answers true and drops them from the list.
template <typename T, typename Gone>
void deleteEntries(Array<T*>& list, Gone gone) {
    int kept = 0;
    for (int i = 0; i < list.getSize(); ++i) {
        if (gone(list[i]))
            delete list[i];
        else
            list[kept++] = list[i];
    }
    list.setSize(kept);
}

}  // namespace

template <typename Gone>
void LW6Scene::removeNodes(Gone goneTest) {
    std::vector<Node*> goneNodes;
    std::unordered_set<const Node*> goneSet;
    std::vector<int> lightPlaces;
    auto collect = [&](Node* n, int place, bool light) {
        if (!n || !goneTest(n)) return;
        goneNodes.push_back(n);
        goneSet.insert(n);
        if (light) lightPlaces.push_back(place);
    };
    for (int i = 0; i < obj.getSize(); ++i) collect(obj[i], i, false);
    for (int i = 0; i < cam.getSize(); ++i) collect(cam[i], i, false);
    for (int i = 0; i < lit.getSize(); ++i) collect(lit[i], i, true);
    if (goneNodes.empty()) return;
    auto gone = [&](const void* n) { return n && goneSet.count((const Node*)n) != 0; };

    dropNodes(obj, gone);
    dropNodes(cam, gone);
    dropNodes(lit, gone);

    // What refers to them.
    Node::unlinkFrom(goneNodes);
    deleteEntries(m_emitters, [&](FxEmitter* e) { return gone(e->getOwner()); });
    deleteEntries(m_modifiers,
                  [&](FxModifier* m) { return gone(m->getOwner()) || gone(m->getTarget()); });
    {
        int kept = 0;
        for (int i = 0; i < m_antiPortals.getSize(); ++i)
            if (!gone(m_antiPortals[i])) m_antiPortals[kept++] = m_antiPortals[i];
        m_antiPortals.setSize(kept);
    }
    if (gone(m_cameraTarget)) m_cameraTarget = nullptr;
    for (int i = 0; i < m_mixerActors.getSize(); ++i) m_mixerActors[i]->forgetItems(gone);
    for (Light*& light : g_deviceLights)
        if (gone(light)) light = nullptr;
    for (int i = 0; i < obj.getSize(); ++i) {
        Object* o = obj[i];
        if (o->getType() == NODE_ODE_JOINT) {
            NodeObjectOdeJoint* joint = static_cast<NodeObjectOdeJoint*>(o);
            for (int b = 0; b < 2; ++b)
                if (gone(joint->getBodyNode(b))) joint->setBodyNode(b, nullptr);
        } else if (o->getType() == NODE_ODE_GEOM) {
            NodeObjectOdeGeom* geom = static_cast<NodeObjectOdeGeom*>(o);
            if (gone(geom->getTransformParent())) geom->setTransformParent(nullptr);
        }
        // The lights keep their places in the excluded-light lists; the chosen lights are chosen
        // again at the next draw.
        if (!lightPlaces.empty()) {
            o->lightsRemoved(lightPlaces);
            o->getLights().clear();
        }
    }
    if (gone(getCurrentCamera())) {
        if (!setCurrentCamera(0u)) {
            // No camera is left to take over.
            SceneBase::setCurrentCamera(nullptr);
            m_currentCameraIndex = 0;
        }
    } else {
        // The current camera keeps its place in the list as it moves down.
        for (int i = 0; i < cam.getSize(); ++i)
            if (cam[i] == getCurrentCamera()) m_currentCameraIndex = i;
    }
    if (Engine* engine = getEngine())
        if (ViewerScene* viewer = engine->getViewerScene())
            if (viewer->isForeignPicked() && gone(viewer->getPicked())) viewer->forgetScene(this);

    for (Node* n : goneNodes) delete n;
}

namespace {

// A new node starts at the layer's pivot: each position constant becomes pivot - its old value.
void placeAtPivot(Node* node, const Vec3& pivot) {
    node->setPivot(pivot);
    node->positionX().setValue(pivot.x - node->positionX().getValue());
    node->positionY().setValue(pivot.y - node->positionY().getValue());
    node->positionZ().setValue(pivot.z - node->positionZ().getValue());
}

}  // namespace

LWObject* LW6Scene::addObjectFromFile(Binfile* archive, const char* fileName) {
    LWObject* lwo = getLWObject(archive, fileName);
    if (!lwo) return nullptr;
    lwo->prepare(true);
    for (int layer = 0; layer < lwo->getLayerCount(); ++layer) {
        PolyMesh* mesh = lwo->getLayer(layer);
        if (!mesh) continue;
        Object* o = new Object(this, obj.getSize());
        o->setName(fileName);
        placeAtPivot(o, mesh->getPivot());
        o->addMesh(mesh, 0.0f);
        o->prepare();
        SceneBase::addObject(o);
    }
    return lwo;
}

LWObject* LW6Scene::addOdeGeomFromFile(Binfile* archive, const char* fileName, int geomType,
                                       int surface, int space, const Vec3& scale) {
    LWObject* lwo = getLWObject(archive, fileName);
    if (!lwo) return nullptr;
    lwo->prepare(true);
    for (int layer = 0; layer < lwo->getLayerCount(); ++layer) {
        PolyMesh* mesh = lwo->getLayer(layer);
        if (!mesh) continue;
        NodeObjectOdeGeom* g = new NodeObjectOdeGeom(this, obj.getSize());
        g->setName(fileName);
        placeAtPivot(g, mesh->getPivot());
        g->setGeomType(geomType);
        g->setSurfaceIndex(surface);
        g->setSpaceIndex(space);
        g->setScale(scale);
        g->addMesh(mesh, 0.0f);
        g->prepare();
        SceneBase::addObject(g);
    }
    return lwo;
}

NodeObjectOdeGeom* LW6Scene::addOdeGeom(int geomType, int surface, int space, const Vec3& scale,
                                        const char* name) {
    NodeObjectOdeGeom* g = new NodeObjectOdeGeom(this, obj.getSize());
    g->setName(name);
    g->setGeomType(geomType);
    g->setSurfaceIndex(surface);
    g->setSpaceIndex(space);
    g->setScale(scale);
    g->prepare();
    SceneBase::addObject(g);
    return g;
}

Object* LW6Scene::addObject(const char* name) {
    Object* o = new Object(this, obj.getSize());
    o->setName(name);
    SceneBase::addObject(o);
    return o;
}

namespace {

// The layer mesh prepared with its object file, or null.
Drawable* preparedLayer(Drawable* mesh) {
    if (!mesh) return nullptr;
    if (mesh->getSource()) mesh->getSource()->prepare(true);
    mesh->prepare(true);
    return mesh;
}

}  // namespace

Object* LW6Scene::addObjectLayer(Binfile* archive, const char* fileName, unsigned layer) {
    Drawable* mesh = preparedLayer(getObjectLayer(archive, fileName, layer));
    if (!mesh) return nullptr;
    Object* o = new Object(this, obj.getSize());
    o->setName(fileName);
    o->addMesh(mesh, 0.0f);
    SceneBase::addObject(o);
    return o;
}

void LW6Scene::replaceObjectLayer(int index, Binfile* archive, const char* fileName,
                                  unsigned layer) {
    if (index < 0 || index >= obj.getSize()) {
        REPORT_ERROR("object %d is not in the scene\n", index);
        return;
    }
    Drawable* mesh = preparedLayer(getObjectLayer(archive, fileName, layer));
    if (!mesh) return;
    obj[index]->addMesh(mesh, 0.0f);
    obj[index]->setName(fileName);
}

void LW6Scene::removeObject(int index) {
    if (index < 0 || index >= obj.getSize()) {
        REPORT_ERROR("node %d is not in the list\n", index);
        return;
    }
    Node* node = obj[index];
    removeNodes([node](const Node* n) { return n == node; });
}

Camera* LW6Scene::addCamera(bool makeCurrent) {
    Camera* c = new Camera(this, cam.getSize());
    SceneBase::addCamera(c);
    if (makeCurrent) SceneBase::setCurrentCamera(c);
    return c;
}

void LW6Scene::removeCamera(int index) {
    if (index < 0 || index >= cam.getSize()) {
        REPORT_ERROR("camera %d is not in the scene\n", index);
        return;
    }
    Node* node = cam[index];
    removeNodes([node](const Node* n) { return n == node; });
}

Light* LW6Scene::addLight() {
    Light* l = new Light(this, lit.getSize());
    SceneBase::addLight(l);
    return l;
}

void LW6Scene::removeLight(int index) {
    if (index < 0 || index >= lit.getSize()) {
        REPORT_ERROR("node %d is not in the list\n", index);
        return;
    }
    Node* node = lit[index];
    removeNodes([node](const Node* n) { return n == node; });
}

void LW6Scene::removeLoad(int loadId) {
    removeNodes([loadId](const Node* n) { return n->getLoadId() == loadId; });
}

int LW6Scene::findActorIndex(const char* name, int instance) {
    int seen = 0;
    for (int i = 0; i < m_mixerActors.getSize(); ++i)
        if (m_mixerActors[i]->getName() == (name ? name : "") && seen++ == instance) return i;
    return -1;
}

MixerActor* LW6Scene::findActor(const char* name, int instance) {
    int i = findActorIndex(name, instance);
    return i < 0 ? nullptr : m_mixerActors[i];
}

// ---------------------------------------------------------------------------------------------
// Debug drawing

void LW6Scene::drawLine(const Vec3& from, const Vec3& to, const Color& color) {
    Engine* engine = getEngine();
    EffectConstants* constants = engine->effectConstants;
    IDirect3DDevice9* device = engine->d3ddevice;
    Matrix saved = constants->getWorld();
    constants->setWorld(g_identity);
    if (getCurrentCamera()) {
        Matrix view;
        constants->setView(getCurrentCamera()->getInvMatrix(view, 0.0, true));
    }
    D3DMATERIAL9 m;
    D3DCOLORVALUE c = {color.r, color.g, color.b, color.a};
    m.Diffuse = m.Ambient = m.Specular = m.Emissive = c;
    m.Power = 0.0f;
    device->SetMaterial(&m);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetVertexShader(nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTexture(0, nullptr);
    device->SetPixelShader(nullptr);
    struct LineVertex {
        float x, y, z;
        D3DCOLOR color;
    };
    D3DCOLOR packed = color.toARGB();
    LineVertex v[2] = {{from.x, from.y, from.z, packed}, {to.x, to.y, to.z, packed}};
    device->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(LineVertex));
    constants->setWorld(saved);
}

void LW6Scene::drawText(const Vec3& position, const char* text, const Color& color) {
    if (!getFont()) return;
    Engine* engine = getEngine();
    EffectConstants* constants = engine->effectConstants;
    Vec4 p = position.transformPoint(constants->getView()).transformHomogeneous(
        constants->getProjection());
    float width = 0.0f, height = 0.0f;
    if (getCurrentCamera()) {
        const D3DVIEWPORT9& viewport = getCurrentCamera()->getViewport();
        width = (float)viewport.Width;
        height = (float)viewport.Height;
    }
    float x = (0.5f * p.x / p.w + 0.5f) * width;
    float y = (0.5f - 0.5f * p.y / p.w) * height;
    RECT rect;
    rect.left = (LONG)x;
    rect.top = (LONG)y;
    rect.right = (LONG)(x + 100.0f);
    rect.bottom = (LONG)(y + 100.0f);
    drawDebugText(m_font, text ? text : "", rect, color.toARGB());
}

void LW6Scene::drawTextureQuad(Texture* texture) {
    IDirect3DDevice9* device = getEngine()->d3ddevice;
    struct QuadVertex {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u, v;
    };
    const QuadVertex quad[4] = {
        {0.0f, 0.0f, 0.5f, 0.5f, 0xFFFFFFFF, 0.0f, 0.0f},
        {512.0f, 0.0f, 0.5f, 0.5f, 0xFFFFFFFF, 1.0f, 0.0f},
        {512.0f, 512.0f, 0.5f, 0.5f, 0xFFFFFFFF, 1.0f, 1.0f},
        {0.0f, 512.0f, 0.5f, 0.5f, 0xFFFFFFFF, 0.0f, 1.0f},
    };
    device->SetTexture(0, texture ? texture->getD3DTexture() : nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(QuadVertex));
}

void LW6Scene::switchOffLights() {
    IDirect3DDevice9* device = getEngine() ? getEngine()->d3ddevice : nullptr;
    if (device)
        for (size_t i = 0; i < g_deviceLights.size(); ++i) device->LightEnable((DWORD)i, FALSE);
    g_deviceLights.clear();
    m_shown = false;
}

float globalLightIntensity(LW6Scene* scene, double time) {
    return scene->getGlobalLightIntensity().get(time);
}
