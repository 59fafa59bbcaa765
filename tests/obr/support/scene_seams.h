// Test stand-ins for what the scene and the metascene call that later parts of the system build:
// the light's preparation, the loading screen's progress, particle effects, the capture texture,
// the frame pass, the physics geometry's preparation, the object reader's look-ups and the
// anti-portal's construction. They record what the scene does with them and build nothing.
#pragma once

#include <d3d9.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class Light;
class LW6Scene;
class LWObject;
class MetaScene;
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

// Every object file the scene read (not found in the metascene's cache), in order.
std::vector<std::string>& lwoLoads();
// The object files the object reader's stand-in knows: a name and what makes its object.
std::map<std::string, std::function<LWObject*(MetaScene*)>>& objectFiles();

void reset();

}  // namespace sceneseams
