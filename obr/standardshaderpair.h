// The standard shader pair: ordinary surfaces on the effect-file lighting path ("standard.fx").
// Declared here is what the engine context needs (construction); the vertex-function choice is
// added with the pair.
#pragma once

#include "obr/shaderpair.h"

class StandardShaderPair : public ShaderPair {
public:
    explicit StandardShaderPair(Engine* engine);
};
