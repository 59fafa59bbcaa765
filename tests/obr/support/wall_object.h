// The object test layers of anti-portals belong to: one surface, which every polygon names. It
// outlives the meshes (a function static, never destroyed).
#pragma once

#include "obr/lwobject.h"
#include "obr/surface.h"

inline LWObject* wallObject() {
    static LWObject* lwo = [] {
        LWObject* o = new LWObject(nullptr, "portal.lwo");
        o->setSurfaceCount(1);
        o->setSurface(0, new Surface(nullptr, "portal.lwo@wall"));
        return o;
    }();
    return lwo;
}
