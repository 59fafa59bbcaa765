// Test stand-ins for what the scene and the metascene call that later parts of the system build:
// the physics geometry's preparation.
// They record what the scene does with them and build nothing.
// ProgressScreen is a loading screen that records the progress it is given instead of drawing.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

#include "obr/loadingscreen.h"

class Light;
class LW6Scene;
class NodeObjectOdeGeom;

namespace sceneseams {

// A loading screen without picture or device whose update records the progress.
class ProgressScreen : public LoadingScreen {
public:
    ProgressScreen();
    void update(float progress) override;
};
// Every ProgressScreen::update so far, in order.
std::vector<float>& progress();
// The n-th update from now (from 1) throws LoadingAbortedException, as a quit request does; 0
// never.
void abortAtUpdate(int n);
// Every NodeObjectOdeGeom::prepare so far.
std::vector<NodeObjectOdeGeom*>& geomPreparations();
void reset();

}  // namespace sceneseams
