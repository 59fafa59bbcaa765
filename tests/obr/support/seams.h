// Test stand-ins for the classes the engine context holds but later parts of the system build:
// the fixed-function shader pairs (over the real ShaderPair base), the frame grabbers and the
// viewer scene; for the lights, their lens flares and the scene class's global light intensity;
// and for the scene model, the constructors of physics geometry nodes and polygon meshes. They
// record what the engine does with them; none of them draws, compiles or grabs anything. (They
// are linked into this test program only; the real classes replace them.)
#pragma once

#include <d3d9.h>

class LW6Scene;
class Light;

namespace seams {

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
void reset();

}  // namespace seams
