// LensFlare: the glow, star and ghost sprites of a light whose scene sets "LensFlare". The light
// makes it when it is prepared, owns it, and passes device loss and reset on to it. This header
// holds what the light needs of it; the sprites, their textures and the occlusion queries come
// with the lens-flare drawing.
#pragma once

#include <vector>

#include "obr/3dmath.h"
#include "obr/engineobject.h"

class AntiPortal;
class LW6Scene;
class Node;
class Light;

class LensFlare : public EngineObject {
public:
    LensFlare(Engine* engine, Light* light, LW6Scene* scene);
    ~LensFlare();
    LensFlare(const LensFlare&) = delete;
    LensFlare& operator=(const LensFlare&) = delete;

    void onDeviceLost();
    void onDeviceReset();

    // The frame pass's calls. The source (the light's world translation at the time, with eye)
    // as a homogeneous point times m.
    void getScreenPosition(Vec4& out, double time, const Matrix& m);
    // Whether the source is in view, not behind an anti-portal and bright enough.
    bool update(double time, Node* camera, int depth, const std::vector<AntiPortal*>& antiPortals);
    void draw(double time, Node* camera, int depth);
    // The source as a depth-tested point with colour writes off, for the next frame's visibility.
    void issueOcclusionQuery(double time, Node* camera, int depth);
};
