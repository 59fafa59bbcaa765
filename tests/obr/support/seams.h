// Test stand-ins for the classes the engine context holds but later parts of the system build:
// the fixed-function shader pairs (over the real ShaderPair base) and the frame grabbers; for the
// lights, the scene class's global light intensity;
// and for the scene model, the constructors of physics geometry nodes and polygon meshes. They
// record what the engine does with them; none of them draws, compiles or grabs anything. (They
// are linked into this test program only; the real classes replace them.)
#pragma once

#include <d3d9.h>

class LW6Scene;
class Light;
class Object;

namespace seams {

void reset();

}  // namespace seams
