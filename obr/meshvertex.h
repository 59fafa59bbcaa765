// MeshVertex: the vertex record of every mesh build, exactly 224 bytes laid out to the byte. The
// collision geometry reads positions from these records with a stride of 224, the vertex packer
// reads them and the mesh cache stores them as they are. The constructor sets nothing: a build
// starts from zero-filled records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "obr/3dmath.h"

struct MeshVertex {
    static const int MAX_TEXCOORDS = 8;

    Vec3 position;
    Vec3 normal;
    Color color;                      // written only for surfaces with vertex colours
    Vec3 texCoords[MAX_TEXCOORDS];    // u, v, w; stage i uses set i
    int polygonIndex;
    float unused0[3];
    int pointGroup;                   // index of the first vertex made for the same point
    uint8_t boneIndices[4];
    float boneWeights[4];
    float unused1[12];
};

static_assert(sizeof(MeshVertex) == 224, "vertex record size");
static_assert(offsetof(MeshVertex, position) == 0, "position");
static_assert(offsetof(MeshVertex, normal) == 12, "normal");
static_assert(offsetof(MeshVertex, color) == 24, "colour");
static_assert(offsetof(MeshVertex, texCoords) == 40, "texture coordinates");
static_assert(offsetof(MeshVertex, polygonIndex) == 136, "polygon index");
static_assert(offsetof(MeshVertex, unused0) == 140, "unused");
static_assert(offsetof(MeshVertex, pointGroup) == 152, "point group");
static_assert(offsetof(MeshVertex, boneIndices) == 156, "bone indices");
static_assert(offsetof(MeshVertex, boneWeights) == 160, "bone weights");
static_assert(offsetof(MeshVertex, unused1) == 176, "unused");
