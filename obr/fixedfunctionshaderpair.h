// The shader pairs of the fixed-function lighting path: the standard slot's pair expresses a
// surface through materials, blend states and texture stages; the null slot's pair draws shadow
// casters in the colour of the light whose shadow map is drawn. Both compile nothing and load no
// effect file. Declared here is what the engine context needs (construction); their states and
// stage cascades are added with them.
#pragma once

#include "obr/shaderpair.h"

class FixedFunctionShaderPair : public ShaderPair {
public:
    explicit FixedFunctionShaderPair(Engine* engine);
};

class FixedFunctionNullShaderPair : public ShaderPair {
public:
    explicit FixedFunctionNullShaderPair(Engine* engine);
};
