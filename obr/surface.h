// Surface: a LightWave surface with its animatable channels and texture layers. This header holds
// what the scene model needs of it: the colour channels that an object's material colour sets
// before each draw. The other channels, the texture layers and the shading come with the render
// core.
#pragma once

#include "obr/3dmath.h"
#include "obr/value.h"

class Surface {
public:
    // Sets the plain values of the three colour channels; their envelopes, if any, still win at
    // the next evaluation.
    void setColor(const Vec3& c) {
        m_color[0].setValue(c.x);
        m_color[1].setValue(c.y);
        m_color[2].setValue(c.z);
    }

protected:
    // Red, green, blue ("COLR").
    EnvelopedValue m_color[3];
};
