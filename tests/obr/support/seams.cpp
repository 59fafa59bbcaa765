#include "obr/support/seams.h"

#include "obr/fixedfunctionshaderpair.h"
#include "obr/lensflare.h"
#include "obr/light.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/polymesh.h"
#include "obr/viewerscene.h"

namespace seams {
namespace {

int g_viewerScenes = 0;
FlareCounts g_flares;

}  // namespace

int liveViewerScenes() { return g_viewerScenes; }
const FlareCounts& flares() { return g_flares; }

void reset() {
    g_flares = FlareCounts();
}

}  // namespace seams


ViewerScene::ViewerScene(Engine*) { ++seams::g_viewerScenes; }
ViewerScene::~ViewerScene() { --seams::g_viewerScenes; }
bool ViewerScene::isActive() { return false; }
Camera* ViewerScene::getCurrentCamera() { return nullptr; }
Object* ViewerScene::getBody() { return nullptr; }
bool ViewerScene::update(LW6Scene*, double) { return false; }

// The lens flare of a light: made, lost, reset and deleted, and nothing drawn.
LensFlare::LensFlare(Engine* engine, Light* light, LW6Scene* scene) : EngineObject(engine) {
    ++seams::g_flares.live;
    seams::g_flares.lastLight = light;
    seams::g_flares.lastScene = scene;
}
LensFlare::~LensFlare() { --seams::g_flares.live; }
void LensFlare::onDeviceLost() { ++seams::g_flares.lost; }
void LensFlare::onDeviceReset() { ++seams::g_flares.reset; }

// The scene class's global light intensity, as the test sets it.

// The scene model's neighbours: nodes and a mesh with the type ids and defaults the scene model
// reads, and nothing more.
NodeObjectOdeGeom::NodeObjectOdeGeom(SceneBase* scene, int index)
    : Object(scene, index), m_geomType(GEOM_SPHERE) {
    m_type = NODE_ODE_GEOM;
}
