/*
 * Implements the shared scene base: the scene owns and deletes its camera, object and light lists,
 * finds nodes by name and 1-based instance through one counting helper, keeps a first-place index
 * of object names that is grown on demand and rebuilt when it goes stale, and clears cached node
 * state across its lists and a viewer's scene.
 */
#include "obr/scenebase.h"

#include <string.h>

#include "common/binfile/report.h"
#include "obr/camera.h"
#include "obr/light.h"
#include "obr/object.h"

SceneBase::SceneBase(Engine* engine)
    : EngineObject(engine), m_shown(false), m_currentCamera(nullptr), m_soundVolume(1.0f) {}

SceneBase::~SceneBase() {
    // Each node is deleted through a Node pointer; the lists themselves are not emptied.
    for (int i = 0; i < cam.getSize(); ++i) delete static_cast<Node*>(cam[i]);
    for (int i = 0; i < obj.getSize(); ++i) delete static_cast<Node*>(obj[i]);
    for (int i = 0; i < lit.getSize(); ++i) delete static_cast<Node*>(lit[i]);
}

Node* SceneBase::findNode(const char*, int, int) { return nullptr; }

namespace {

// A null node never matches; a null name compares as the empty string.
bool sameName(const Node* node, const char* name) {
    return node && strcmp(node->getName().c_str(), name ? name : "") == 0;
}

// The instance-th match (from 1) of a list, or null.
template <typename T, typename Match>
T* findInstance(Array<T*>& list, int instance, Match match) {
    // Only the instance-th match is returned: with names [a, b, a] and instance 2, seen reaches 2
    // at index 2. An instance of 0 or less never matches, so it gives null.
    int seen = 0;
    for (int i = 0; i < list.getSize(); ++i)
        if (match(list[i]) && ++seen == instance) return list[i];
    return nullptr;
}

template <typename T, typename Match>
int countMatches(Array<T*>& list, Match match) {
    int n = 0;
    for (int i = 0; i < list.getSize(); ++i) n += match(list[i]) ? 1 : 0;
    return n;
}

}  // namespace

Camera* SceneBase::findCamera(const char* name, int instance) {
    // The check bounds the instance by the list size only; an instance above the number of matches
    // still gives null.
    CHECK(instance >= 1 && instance <= cam.getSize() && "camera instance out of range");
    return findInstance(cam, instance, [&](Camera* c) { return sameName(c, name); });
}

Light* SceneBase::findLight(const char* name, int instance) {
    CHECK(instance >= 1 && instance <= lit.getSize() && "light instance out of range");
    return findInstance(lit, instance, [&](Light* l) { return sameName(l, name); });
}

Object* SceneBase::findObject(const char* name, int layer, int instance) {
    CHECK(instance >= 1 && instance <= obj.getSize() && "object instance out of range");
    return findInstance(obj, instance, [&](Object* o) {
        return sameName(o, name) && o->getLayerNumber() == layer;
    });
}

Object* SceneBase::findFirstObject(const std::string& key) {
    // The second attempt runs only after a stale hit, once the index has been rebuilt from
    // scratch.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A list shorter than the indexed count means nodes went, so the whole index is dropped.
        if (m_objectNamesStale || m_objectNamesCount > obj.getSize()) {
            m_objectNames.clear();
            m_objectNamesCount = 0;
            m_objectNamesStale = false;
        }
        // Only objects appended since the last call are indexed. emplace keeps an existing key, so
        // a duplicate name keeps its first place.
        for (; m_objectNamesCount < obj.getSize(); ++m_objectNamesCount) {
            Object* o = obj[m_objectNamesCount];
            if (!o) continue;
            o->setInNameIndex();
            m_objectNames.emplace(o->getName().c_str(), m_objectNamesCount);
        }
        auto it = m_objectNames.find(key);
        if (it == m_objectNames.end()) return nullptr;
        Object* o = obj[it->second];
        // The slot must still hold that name; if it does not, the index is marked stale and one
        // retry follows.
        if (o && key == o->getName().c_str()) return o;
        // The list changed under the index: make it anew.
        m_objectNamesStale = true;
    }
    return nullptr;
}

int SceneBase::countCameras(const char* name) {
    return countMatches(cam, [&](Camera* c) { return sameName(c, name); });
}

int SceneBase::countLights(const char* name) {
    return countMatches(lit, [&](Light* l) { return sameName(l, name); });
}

int SceneBase::countObjects(const char* name, int layer) {
    return countMatches(obj, [&](Object* o) {
        return sameName(o, name) && o->getLayerNumber() == layer;
    });
}

void SceneBase::invalidateNodes(Node* viewer) {
    for (int i = 0; i < cam.getSize(); ++i) cam[i]->invalidate();
    for (int i = 0; i < obj.getSize(); ++i) obj[i]->invalidate();
    for (int i = 0; i < lit.getSize(); ++i) lit[i]->invalidate();
    if (viewer) {
        // A mirror viewer is cleared on top of the lists.
        if (viewer->getType() == NODE_MIRROR) viewer->invalidate();
        SceneBase* other = viewer->getScene();
        // Passing null stops the recursion at the other scene.
        if (other && other != this) other->invalidateNodes(nullptr);
    }
}
