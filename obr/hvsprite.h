// HyperVoxel renderers: the drawing of an object's particles as sprites or volumes. This header
// holds what the object node needs of them (it owns one, forwards device loss and reset to it
// and deletes it); their parameters, texture layers and drawing come with the scene rendering.
#pragma once

class Node;
struct Particle;

class HyperVoxel {
public:
    virtual ~HyperVoxel() {}
    virtual void onDeviceReset() {}
    virtual void onDeviceLost() {}
    virtual void draw(double time, Particle* particles, Node* camera) = 0;
};
