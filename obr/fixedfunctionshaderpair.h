// The shader pairs of the fixed-function lighting path: the standard slot's pair expresses a
// surface through materials, blend states and texture stages; the null slot's pair draws shadow
// casters in the colour of the light whose shadow map is drawn. Both compile nothing and load no
// effect file.
#pragma once

#include "obr/shaderpair.h"

class TextureLayer;

class FixedFunctionShaderPair : public ShaderPair {
public:
    explicit FixedFunctionShaderPair(Engine* engine);
    bool selectShaders() override;
    // The cascade of texture stages: colour, surface shift, diffuse, specular, sphere map,
    // transparency and shadow stages, closed by a disabled stage; it ends at the device's
    // MaxTextureBlendStages.
    void setTextures(Surface* surface, double time, const ObjectLightList& shadowLights) override;
    // Material, blend and alpha-test states. A colour weighted by 1 - transparency (no
    // transparency layer, or a multiplying one) blends ONE / INVSRCALPHA.
    void setStates(Surface* surface, double time) override;
    // Sampler states, texture transform and texture of one stage.
    void setStage(int stage, TextureLayer* layer, D3DCOLOR borderColor, double time);
};

class FixedFunctionNullShaderPair : public ShaderPair {
public:
    explicit FixedFunctionNullShaderPair(Engine* engine);
    bool selectShaders() override;
    void setTextures(Surface* surface, double time, const ObjectLightList& shadowLights) override;
    void setStates(Surface* surface, double time) override;
};
