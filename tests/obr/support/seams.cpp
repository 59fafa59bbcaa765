#include "obr/support/seams.h"

#include "obr/fixedfunctionshaderpair.h"
#include "obr/light.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/videograbber.h"
#include "obr/viewerscene.h"

namespace seams {
namespace {

int g_grabbers = 0;
int g_viewerScenes = 0;

}  // namespace

int liveGrabbers() { return g_grabbers; }
int liveViewerScenes() { return g_viewerScenes; }

void reset() {}

}  // namespace seams


VideoGrabber::VideoGrabber(Engine* engine, const DxConfig*) : EngineObject(engine) {
    ++seams::g_grabbers;
}
VideoGrabber::~VideoGrabber() { --seams::g_grabbers; }

ViewerScene::ViewerScene(Engine*) { ++seams::g_viewerScenes; }
ViewerScene::~ViewerScene() { --seams::g_viewerScenes; }
bool ViewerScene::isActive() { return false; }
Camera* ViewerScene::getCurrentCamera() { return nullptr; }
Object* ViewerScene::getBody() { return nullptr; }
bool ViewerScene::update(LW6Scene*, double) { return false; }

// The scene class's global light intensity, as the test sets it.

// The scene model's neighbours: nodes and a mesh with the type ids and defaults the scene model
// reads, and nothing more.
NodeObjectOdeGeom::NodeObjectOdeGeom(SceneBase* scene, int index)
    : Object(scene, index), m_geomType(GEOM_SPHERE) {
    m_type = NODE_ODE_GEOM;
}
NodeObjectOdeJoint::NodeObjectOdeJoint(SceneBase* scene, int index) : Object(scene, index) {
    m_type = NODE_ODE_JOINT;
}
