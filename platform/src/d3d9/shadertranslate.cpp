// The layer's shader translator: the byte code of the layer's effect compiler carries the GLSL
// program in its "GLSL" comments (see <d3dx9shader.h>); this takes it out.
#include "d3d9/shaderpath.h"
#include "d3dx/bytecode.h"

namespace trv {
namespace d3d {

bool translateShader(const DWORD* tokens, size_t count, bool vertex, std::string* glsl, std::string* error) {
    d3dx::TokenWalk walk;
    if (!d3dx::walkTokens(tokens, count, &walk)) {
        *error = "the token stream is malformed";
        return false;
    }
    if (!d3dx::readProgram(walk, glsl)) {
        *error = walk.hasInstructions
                     ? "the byte code holds shader instructions but no GLSL program; this device runs the shaders "
                       "of the layer's effect compiler only"
                     : "the byte code holds no program";
        return false;
    }
    // The program says which stage it is written for by its constant block.
    const char* block = vertex ? "TrvVertexConstants" : "TrvPixelConstants";
    if (glsl->compare(0, 9, "#version ") != 0 || glsl->find(block) == std::string::npos) {
        *error = std::string("the byte code's program is not a ") + (vertex ? "vertex" : "pixel") + " program";
        return false;
    }
    return true;
}

}  // namespace d3d
}  // namespace trv
