#include "obr/support/seams.h"

#include "obr/fixedfunctionshaderpair.h"
#include "obr/lensflare.h"
#include "obr/light.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/polymesh.h"
#include "obr/videograbber.h"
#include "obr/viewerscene.h"

#include <map>

namespace seams {

std::map<const LensFlare*, Light*>& flareLights();

namespace {

int g_grabbers = 0;
int g_viewerScenes = 0;
FlareCounts g_flares;
FlareScript g_flareScript;
std::vector<FlareCall> g_flareCalls;
ViewerScript g_viewerScript;

}  // namespace

FlareScript& flareScript() { return g_flareScript; }
std::vector<FlareCall>& flareCalls() { return g_flareCalls; }
ViewerScript& viewerScript() { return g_viewerScript; }
std::map<const LensFlare*, Light*>& flareLights() {
    static std::map<const LensFlare*, Light*> lights;
    return lights;
}

int liveGrabbers() { return g_grabbers; }
int liveViewerScenes() { return g_viewerScenes; }
const FlareCounts& flares() { return g_flares; }

void reset() {
    g_flares = FlareCounts();
    g_flareScript = FlareScript();
    g_flareCalls.clear();
    g_viewerScript = ViewerScript();
}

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
bool ViewerScene::isShown() { return seams::viewerScript().shown; }
int ViewerScene::getNumObjects() { return (int)seams::viewerScript().objects.size(); }
Object* ViewerScene::getObject(int i) { return seams::viewerScript().objects[i]; }

// The lens flare of a light: made, lost, reset and deleted, and nothing drawn.
LensFlare::LensFlare(Engine* engine, Light* light, LW6Scene* scene) : EngineObject(engine) {
    seams::flareLights()[this] = light;
    ++seams::g_flares.live;
    seams::g_flares.lastLight = light;
    seams::g_flares.lastScene = scene;
}
LensFlare::~LensFlare() {
    --seams::g_flares.live;
    seams::flareLights().erase(this);
}
// The frame pass's calls answer the script and are recorded by the light that owns the flare.
void LensFlare::getScreenPosition(Vec4& out, double, const Matrix&) {
    const seams::FlareScript& s = seams::flareScript();
    out = Vec4(s.x, s.y, s.z, s.w);
}
bool LensFlare::update(double, Node*, int depth, const std::vector<AntiPortal*>&) {
    seams::flareCalls().push_back({"update", seams::flareLights()[this], depth});
    return seams::flareScript().visible;
}
void LensFlare::draw(double, Node*, int depth) { seams::flareCalls().push_back({"draw", seams::flareLights()[this], depth}); }
void LensFlare::issueOcclusionQuery(double, Node*, int depth) {
    seams::flareCalls().push_back({"query", seams::flareLights()[this], depth});
}
void LensFlare::onDeviceLost() { ++seams::g_flares.lost; }
void LensFlare::onDeviceReset() { ++seams::g_flares.reset; }

// The scene class's global light intensity, as the test sets it.

// The scene model's neighbours: nodes and a mesh with the type ids and defaults the scene model
// reads, and nothing more.
NodeObjectOdeGeom::NodeObjectOdeGeom(SceneBase* scene, int index)
    : Object(scene, index), m_geomType(GEOM_SPHERE) {
    m_type = NODE_ODE_GEOM;
}
