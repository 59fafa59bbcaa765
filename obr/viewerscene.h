// The viewer scene: a small scene of the engine context for interactive viewing, with a camera
// carried by a body object and a proxy for a picked scene object. Declared here is what the
// engine context needs to own it and to answer its viewer queries; the scene's nodes, gizmo,
// picking and collision sweep are added with it (it is a SceneBase kind).
#pragma once

class Engine;
class Camera;
class Object;
class LW6Scene;

class ViewerScene {
public:
    explicit ViewerScene(Engine* engine);
    virtual ~ViewerScene();
    ViewerScene(const ViewerScene&) = delete;
    ViewerScene& operator=(const ViewerScene&) = delete;

    // The scene has a current camera.
    bool isActive();
    // The current camera; null when there is none.
    Camera* getCurrentCamera();
    // The object that carries the camera.
    Object* getBody();
    // Sweeps the camera against the scene's collision handler and moves a picked object; true
    // when something was moved back or moved.
    bool update(LW6Scene* scene, double time);
    // Whether its objects are drawn with the scene, and those objects.
    bool isShown();
    int getNumObjects();
    Object* getObject(int i);
};
