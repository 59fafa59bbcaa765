// ObjectLight: one entry of an object's light list, rebuilt each time the object is drawn. The
// index is the device light slot on the fixed-function path and the position in the scene's lit
// list on the effect path. The entries whose light has a shadow map form the shadow-light list
// a mesh hands to the shader pairs of its subsets.
#pragma once

#include <vector>

class Light;

struct ObjectLight {
    int index = 0;
    Light* light = nullptr;
    float weight = 0.0f;

    ObjectLight() = default;
    ObjectLight(int i, Light* l, float w) : index(i), light(l), weight(w) {}
    // Light lists sort by descending weight.
    bool operator<(const ObjectLight& other) const { return weight > other.weight; }
};

typedef std::vector<ObjectLight> ObjectLightList;
