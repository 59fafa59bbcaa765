// The standard shader pair: ordinary surfaces on the effect-file lighting path ("standard.fx").
// Its vertex function is "vshader", "S" with specular, "F" with fog, then the number of texture
// coordinate sets the switches ask for (at most 8).
#pragma once

#include "obr/shaderpair.h"

class StandardShaderPair : public ShaderPair {
public:
    explicit StandardShaderPair(Engine* engine);
    std::string getVertexShaderName() override;
};
