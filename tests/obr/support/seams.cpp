#include "obr/support/seams.h"

#include "obr/fixedfunctionshaderpair.h"
#include "obr/light.h"
#include "obr/viewerscene.h"

namespace seams {
namespace {

int g_viewerScenes = 0;
ViewerScript g_viewerScript;

}  // namespace

int liveViewerScenes() { return g_viewerScenes; }
ViewerScript& viewerScript() { return g_viewerScript; }

void reset() { g_viewerScript = ViewerScript(); }

}  // namespace seams

ViewerScene::ViewerScene(Engine*) { ++seams::g_viewerScenes; }
ViewerScene::~ViewerScene() { --seams::g_viewerScenes; }
bool ViewerScene::isActive() { return false; }
Camera* ViewerScene::getCurrentCamera() { return nullptr; }
Object* ViewerScene::getBody() { return nullptr; }
bool ViewerScene::update(LW6Scene*, double) { return false; }
bool ViewerScene::isShown() { return seams::viewerScript().shown; }
int ViewerScene::getNumObjects() { return (int)seams::viewerScript().objects.size(); }
Object* ViewerScene::getObject(int i) { return seams::viewerScript().objects[i]; }
