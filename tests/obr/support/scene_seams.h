// Test stand-ins for what the scene and the metascene call that later parts of the system build:
// the light's preparation, the loading screen's progress, particle effects, the capture texture,
// the frame pass, the physics geometry's preparation and the object reader's look-ups. They record what the scene does with them and build nothing.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

class Light;
class LW6Scene;
class NodeObjectOdeGeom;

namespace sceneseams {

// Every LoadingScreen::update so far, in order.
std::vector<float>& progress();
// The n-th update from now (from 1) throws LoadingAbortedException, as a quit request does; 0
// never.
void abortAtUpdate(int n);
// Every NodeObjectOdeGeom::prepare so far.
std::vector<NodeObjectOdeGeom*>& geomPreparations();
// Live particle effects and capture textures.
int liveModifiers();
int liveCaptures();
// Every texture load of the capture stand-in, by name.
std::vector<std::string>& captureLoads();

void reset();

}  // namespace sceneseams
