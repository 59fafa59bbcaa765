// Light: a light node of a scene. This header holds what the scene model needs of it (a node in
// the scene's light list, deleted and invalidated through Node); the light's channels, its
// shadow map, lens flare and drawing come with the scene rendering.
#pragma once

#include "obr/node.h"

class Light : public NodeCommon {
public:
    Light(SceneBase* scene, int index);
    ~Light() override {}
};
