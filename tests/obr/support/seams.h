// Test stand-ins for the classes the engine context holds but later parts of the system build:
// the fixed-function shader pairs (over the real ShaderPair base), the frame grabbers and the
// viewer scene; for the lights, their lens flares and the scene class's global light intensity;
// and for the scene model, the constructors of physics geometry nodes and polygon meshes. They
// record what the engine does with them; none of them draws, compiles or grabs anything. (They
// are linked into this test program only; the real classes replace them.)
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

class LW6Scene;
class Light;
class Object;

namespace seams {

int liveGrabbers();
int liveViewerScenes();
// Lens flares made and not deleted, and the device losses and resets they were told of.
struct FlareCounts {
    int live = 0;
    int lost = 0;
    int reset = 0;
    Light* lastLight = nullptr;
    LW6Scene* lastScene = nullptr;
};
const FlareCounts& flares();
// What the frame pass gets from every flare: update answers `visible`, the source lands at the
// clip-space point (x, y, z, w).
struct FlareScript {
    bool visible = false;
    float x = 0.0f, y = 0.0f, z = 0.5f, w = 1.0f;
};
FlareScript& flareScript();
// The frame pass's flare calls in order: "update", "draw", "query" (with the depth given).
struct FlareCall {
    std::string what;
    Light* light;
    int depth;
};
std::vector<FlareCall>& flareCalls();
// The viewer scene stand-in: whether it is shown and its objects.
struct ViewerScript {
    bool shown = false;
    std::vector<Object*> objects;
};
ViewerScript& viewerScript();
void reset();

}  // namespace seams
