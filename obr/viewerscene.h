// The viewer scene: a small scene of the engine context for interactive viewing. Camera 0 is
// carried by the body (object 0, drawn as an axes cross); the proxy (object 1) stands in for a
// scene object the viewer has picked and can move it. While the viewer is active (it has a
// current camera) its camera replaces the scene's; each outermost pass asks it to update: the
// camera's movement is swept against the metascene's collision handler and undone on contact,
// and, while the viewer scene is shown, the scene object whose box contains the body is picked.
//
// The picked node is not owned: a scene that is deleted clears a pick among its nodes.
#pragma once

#include "obr/3dmath.h"
#include "obr/scenebase.h"

class AxesGizmo;
class Camera;
class LW6Scene;
class Node;
class Object;
class ProxyObject;

class ViewerScene : public SceneBase {
public:
    // The camera, the body with its axes cross (prepared) and the proxy; the camera's parent is
    // the body.
    explicit ViewerScene(Engine* engine);
    // The axes cross leaves the body and is deleted; the base deletes the nodes.
    ~ViewerScene() override;
    ViewerScene(const ViewerScene&) = delete;
    ViewerScene& operator=(const ViewerScene&) = delete;

    // The scene has a current camera.
    bool isActive() const { return getCurrentCamera() != nullptr; }
    // The current camera when it is a camera, else null.
    Camera* getViewerCamera() const;
    Object* getBody() { return obj[0]; }
    ProxyObject* getProxy();
    Node* getPicked() const { return m_picked; }
    bool hasPicked() const { return m_picked != nullptr; }
    bool isForeignPicked() const;
    bool isProxyPicked() const;

    // Saves the positions of camera, body and proxy, the body's rotation and the camera's world
    // position at the time, and the move-picked flag. Without the flag the proxy becomes the pick
    // (so that the next update picks the object around the body). False when nothing was picked.
    bool saveState(double time, bool movePicked);
    // Sweeps the camera's movement since the saved state against the collision handler of the
    // scene's metascene (putting camera, body and proxy back on a hit); while shown, picks the
    // object around the body and moves a picked object with the proxy. True when a node was put
    // back or moved.
    bool update(LW6Scene* scene, double time);
    // A scene goes: a pick among its nodes is cleared.
    void forgetScene(SceneBase* scene);

private:
    Node* m_picked;
    Vec3 m_savedCamera, m_savedBody, m_savedProxy;
    Vec3 m_savedBodyRotation;
    Vec3 m_lastCameraWorld;
    int m_movePicked;
    AxesGizmo* m_gizmo;
};
