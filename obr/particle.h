// Particle: one slot of an emitter's particle array. The emitter gives birth to particles, ages
// and moves them; the HyperVoxel renderers read the position and the alive flag of each slot.
#pragma once

#include <stdint.h>

#include "obr/3dmath.h"

struct Particle {
    Vec3 position;   // world position
    Vec3 velocity;   // units per second; during the frame update this frame's displacement
    float life;      // seconds left
    float speed;     // multiplier of the birth velocity and of every push
    float valueA;    // multiplier of the vortex wind
    float valueB;    // set at birth, read by nothing
    uint8_t alive;   // 1 while the particle lives
};
