// Light: a light node of a scene. This header holds what the scene model needs of it (a node in
// the scene's light list, deleted and invalidated through Node); the light's channels, its
// lens flare and drawing come with the scene rendering. The shadow map is the light's own render
// target (null while the light has none).
#pragma once

#include "obr/node.h"

class LW6Scene;
class Texture;

class Light : public NodeCommon {
public:
    Light(SceneBase* scene, int index);
    ~Light() override {}

    // Readies the light for its scene's drawing (shadow map, lens flare); the scene calls it on
    // every preparation and the light does its work the first time only.
    void prepare(LW6Scene* scene);

    Texture* getShadowMap() const { return m_shadowMap; }

protected:
    Texture* m_shadowMap = nullptr;
};
