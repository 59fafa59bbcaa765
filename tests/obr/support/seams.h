// Test stand-ins for the classes the engine context holds but later parts of the system build:
// the fixed-function shader pairs (over the real ShaderPair base), the frame grabbers and the
// viewer scene; for the lights, the scene class's global light intensity;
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

int liveViewerScenes();
// The viewer scene stand-in: whether it is shown and its objects.
struct ViewerScript {
    bool shown = false;
    std::vector<Object*> objects;
};
ViewerScript& viewerScript();
void reset();

}  // namespace seams
