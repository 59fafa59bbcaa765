// AntiPortal: an object that hides what lies behind it. This header holds what the scene reader
// needs of it: an anti-portal takes the place of the object node a scene file names for it, with
// the same index, and is never drawn by a camera. Its occlusion test comes with the anti-portal
// code.
#pragma once

#include "obr/object.h"

class AntiPortal : public Object {
public:
    AntiPortal(SceneBase* scene, int index);
    ~AntiPortal() override;
};
