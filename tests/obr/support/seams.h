// Test stand-ins for the classes the engine context holds but later parts of the system build:
// the shader pairs, the effect include handler, the frame grabbers and the viewer scene; and for
// the scene model, the constructors of lights, physics geometry nodes and polygon meshes. They record what the engine does with them; none of them
// draws, compiles or grabs anything. (They are linked into this test program only; the real
// classes replace them.)
#pragma once

#include <d3d9.h>

#include <set>
#include <string>
#include <vector>

class ShaderPair;

namespace seams {

// The pairs alive, by kind name ("FixedFunctionShaderPair", "MirrorShaderPair", ...).
std::string kindOf(const ShaderPair* pair);
int livePairs();
// Every ShaderPair::load so far, as "kind:file".
std::vector<std::string>& loads();
// Files whose load fails.
std::set<std::string>& failingFiles();
int liveGrabbers();
int liveViewerScenes();
int liveIncludes();
void reset();

}  // namespace seams
