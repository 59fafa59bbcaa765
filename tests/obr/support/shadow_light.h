// A light that lends a test's texture as its shadow map (the light does not delete it).
#pragma once

#include "obr/light.h"

struct ShadowLight : Light {
    explicit ShadowLight(Texture* map) : Light(nullptr, 0) { m_shadowMap = map; }
    ~ShadowLight() override { m_shadowMap = nullptr; }
};
