// LensFlare: the glow, star and ghost sprites of a light whose scene sets "LensFlare". The light
// makes it when it is prepared, owns it, and passes device loss and reset on to it. This header
// holds what the light needs of it; the sprites, their textures and the occlusion queries come
// with the lens-flare drawing.
#pragma once

#include "obr/engineobject.h"

class LW6Scene;
class Light;

class LensFlare : public EngineObject {
public:
    LensFlare(Engine* engine, Light* light, LW6Scene* scene);
    ~LensFlare();
    LensFlare(const LensFlare&) = delete;
    LensFlare& operator=(const LensFlare&) = delete;

    void onDeviceLost();
    void onDeviceReset();
};
