#include "obr/viewerscene.h"

#include <math.h>

#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/profiler.h"
#include "obr/scene.h"

namespace {

const int ZONE_OBJECT_SCENE_COLLISION = 12;
const int ZONE_CAMERA_SCENE_COLLISION = 13;

Vec3 translationOf(const Matrix& m) { return m.getTranslation(); }

}  // namespace

ViewerScene::ViewerScene(Engine* engine)
    : SceneBase(engine),
      m_picked(nullptr),
      m_savedCamera(0, 0, 0),
      m_savedBody(0, 0, 0),
      m_savedProxy(0, 0, 0),
      m_savedBodyRotation(0, 0, 0),
      m_lastCameraWorld(0, 0, 0),
      m_movePicked(0),
      m_gizmo(nullptr) {
    addCamera(new Camera(this, 0));
    addObject(new Object(this, 0));
    addObject(new ProxyObject(this, 1));
    m_gizmo = new AxesGizmo(engine, nullptr);
    obj[0]->addMesh(m_gizmo, 0.0f);
    m_gizmo->prepare(true);
    cam[0]->setParent(obj[0]);
}

ViewerScene::~ViewerScene() {
    obj[0]->clearMeshes();
    delete m_gizmo;
}

Camera* ViewerScene::getViewerCamera() const {
    Node* c = getCurrentCamera();
    return c && c->getType() == NODE_CAMERA ? static_cast<Camera*>(c) : nullptr;
}

ProxyObject* ViewerScene::getProxy() { return static_cast<ProxyObject*>(obj[1]); }

bool ViewerScene::isForeignPicked() const { return m_picked && m_picked != obj[1]; }

bool ViewerScene::isProxyPicked() const { return m_picked && m_picked == obj[1]; }

bool ViewerScene::saveState(double time, bool movePicked) {
    m_savedCamera = cam[0]->getPosition(time);
    m_savedBody = obj[0]->getPosition(time);
    m_savedProxy = obj[1]->getPosition(time);
    m_savedBodyRotation = obj[0]->getRotation(time);
    Matrix world;
    cam[0]->getMatrix(world, time, false);
    m_lastCameraWorld = translationOf(world);
    m_movePicked = movePicked ? 1 : 0;
    bool picked = m_picked != nullptr;
    if (!movePicked) m_picked = obj[1];
    return picked;
}

bool ViewerScene::update(LW6Scene* scene, double time) {
    bool result = false;
    if (!scene) return false;
    MetaScene* meta = scene->getOwner();
    CollisionHandler* handler = meta ? meta->getCollisionHandler() : nullptr;
    Object* body = obj[0];
    Object* proxy = obj[1];
    Camera* camera = cam[0];

    if (isActive() && handler) {
        Matrix world;
        camera->getMatrix(world, time, false);
        Vec3 p = translationOf(world);
        Vec3 movement = p - m_lastCameraWorld;
        float length = movement.length();
        if (length > 1e-6f) {
            beginProfileZone(ZONE_CAMERA_SCENE_COLLISION);
            bool hit = handler->sweepCamera(p, movement, length, 2.0f * camera->getNear(), scene,
                                            time);
            endProfileZone(ZONE_CAMERA_SCENE_COLLISION);
            if (hit) {
                camera->setPosition(m_savedCamera);
                body->setPosition(m_savedBody);
                proxy->setPosition(m_savedProxy);
                body->setRotation(m_savedBodyRotation, false);
                result = true;
            }
        }
    }
    if (!isShown()) return result;

    if (isProxyPicked()) {
        Matrix bodyWorld;
        body->getMatrix(bodyWorld, time, false);
        Vec3 b = translationOf(bodyWorld);
        Object* best = nullptr;
        float bestDiagonal = 0.0f;
        for (int i = 0; i < scene->getNumObjects(); ++i) {
            Object* o = scene->getObject(i);
            Drawable* mesh = o ? o->getMesh() : nullptr;
            if (!mesh) continue;
            Matrix inverse;
            o->getInvMatrix(inverse, time, false);
            Vec3 local = b.transformPoint(inverse);
            const Vec3& lo = mesh->getBoxMin();
            const Vec3& hi = mesh->getBoxMax();
            if (local.x < lo.x || local.x > hi.x || local.y < lo.y || local.y > hi.y ||
                local.z < lo.z || local.z > hi.z)
                continue;
            float diagonal = (hi - lo).length();
            if (!best || diagonal < bestDiagonal) {
                best = o;
                bestDiagonal = diagonal;
            }
        }
        if (best) {
            m_picked = best;
            proxy->copyMotion(*best, time);
        }
    }

    if (isForeignPicked() && m_picked->getScene() == scene) {
        if (m_movePicked) {
            bool hit = false;
            if (handler) {
                beginProfileZone(ZONE_OBJECT_SCENE_COLLISION);
                hit = handler->testObject(proxy, scene, static_cast<Object*>(m_picked), time);
                endProfileZone(ZONE_OBJECT_SCENE_COLLISION);
            }
            if (!hit) {
                m_picked->copyMotion(*proxy, time);
                result = true;
            }
        }
        Object* picked = static_cast<Object*>(m_picked);
        proxy->clearMeshes();
        if (Drawable* mesh = picked->getMesh()) proxy->addMesh(mesh, 0.0f);
        proxy->setParent(picked->getParent());
        proxy->setTarget(picked->getTarget());
        return result;
    }
    proxy->clearMeshes();
    proxy->setParent(nullptr);
    proxy->setTarget(nullptr);
    return result;
}

void ViewerScene::forgetScene(SceneBase* scene) {
    if (!isForeignPicked() || m_picked->getScene() != scene) return;
    m_picked = nullptr;
    // The proxy shows the pick's mesh under its parent and target, which go with the scene.
    Object* proxy = obj[1];
    proxy->clearMeshes();
    proxy->setParent(nullptr);
    proxy->setTarget(nullptr);
}
