// SceneBase: the base of every scene. It owns the cameras, objects and lights, finds them by
// name and 1-based instance, and invalidates every node's cached matrices once per pass.
#pragma once

#include <string>
#include <unordered_map>

#include "common/binfile/array.h"
#include "obr/engineobject.h"

class Camera;
class LW6Scene;
class Light;
class Node;
class Object;

class SceneBase : public EngineObject {
public:
    explicit SceneBase(Engine* engine);
    // Deletes every camera, object and light of the lists.
    virtual ~SceneBase();

    // Type query: the scene class answers itself.
    virtual LW6Scene* asScene() { return nullptr; }
    virtual int getNumObjects() const { return obj.getSize(); }
    virtual Node* findNode(const char* name, int layer, int instance);
    // The instance-th object (from 1) of that name whose mesh comes from that layer.
    virtual Object* findObject(const char* name, int layer, int instance);
    virtual Object* getObject(int i) { return obj[i]; }

    Camera* getCamera(int i) { return cam[i]; }
    int getNumCameras() const { return cam.getSize(); }
    Light* getLight(int i) { return lit[i]; }
    int getNumLights() const { return lit.getSize(); }
    Node* getCurrentCamera() const { return m_currentCamera; }
    void setCurrentCamera(Node* camera) { m_currentCamera = camera; }
    bool isShown() const { return m_shown; }
    void setShown(bool shown) { m_shown = shown; }
    float getSoundVolume() const { return m_soundVolume; }
    void setSoundVolume(float volume) { m_soundVolume = volume; }

    // Appends a node to its list; the scene owns it from then on.
    void addCamera(Camera* camera) { cam.set(cam.getSize(), camera); }
    void addObject(Object* object) { obj.set(obj.getSize(), object); }
    void addLight(Light* light) { lit.set(lit.getSize(), light); }

    Camera* findCamera(const char* name, int instance);
    Light* findLight(const char* name, int instance);
    int countCameras(const char* name);
    int countLights(const char* name);
    int countObjects(const char* name, int layer);
    // The first object of exactly that name, or null; found through an index of the names that
    // grows with the list and is made anew after a name in it changed or its node went.
    Object* findFirstObject(const std::string& name);
    void objectNamesChanged() { m_objectNamesStale = true; }

    // Clears the caches of every node of the lists; a mirror-view viewer is cleared as well, and
    // a viewer of another scene has that scene's nodes cleared.
    void invalidateNodes(Node* viewer);

    // The node lists; the scene owns every node in them.
    Array<Camera*> cam;
    Array<Object*> obj;
    Array<Light*> lit;

protected:
    bool m_shown;
    Node* m_currentCamera;
    float m_soundVolume;

private:
    // The first place of each name among obj[0, m_objectNamesCount).
    std::unordered_map<std::string, int> m_objectNames;
    int m_objectNamesCount = 0;
    bool m_objectNamesStale = false;
};
