// VertexDeclaration: the packed vertex layout of one surface shading. It turns the shading's
// stages, vertex colours, tangent frame and bone weights into Direct3D vertex elements in one
// stream without gaps, keeps one device declaration per engine device, packs the 224-byte mesh
// vertex records into that layout and computes the tangent frames of packed vertices for
// bump-mapped surfaces.
//
// Layout, in this order: POSITION and NORMAL (FLOAT3); COLOR0 (D3DCOLOR) with a vertex-colour
// layer; TEXCOORDi per stage i (FLOAT3 for an animated mapping, else FLOAT2); with tangents four
// FLOAT3 elements as the TEXCOORDs after the stages (accumulated cross vector, tangent, their
// cross product, an unused zero vector); with bone weights BLENDINDICES (UBYTE4) and
// BLENDWEIGHT (FLOAT1 to FLOAT4).
#pragma once

#include <d3d9.h>

#include "common/binfile/array.h"
#include "obr/engineobject.h"

class SurfaceShading;
struct MeshVertex;

class VertexDeclaration : public EngineObject {
public:
    // Builds the layout of the shading (none: position and normal only) and creates the
    // declaration on every device of the engine.
    VertexDeclaration(Engine* engine, SurfaceShading* shading);
    // Releases every device's declaration.
    ~VertexDeclaration();
    VertexDeclaration(const VertexDeclaration&) = delete;
    VertexDeclaration& operator=(const VertexDeclaration&) = delete;

    // Sets the current device's declaration.
    void apply();
    SurfaceShading* getShading() const { return m_shading; }

    // Writes one packed vertex of the layout (stride bytes) from a mesh vertex record.
    void packVertex(void* out, const MeshVertex& vertex) const;
    // Sums the tangent frames of the triangles over the packed vertices and normalises them;
    // nothing without tangents. A triangle with an index outside the vertices is skipped (the
    // first one of a call is reported). Always true.
    bool computeTangentFrames(void* bytes, const int* indices, int numVertices, int numIndices);

    int getStride() const { return m_stride; }
    bool isSoftwareVertexProcessing() const { return m_softwareVertexProcessing; }
    // The device declaration of device i, null when it could not be created.
    IDirect3DVertexDeclaration9* getDeclaration(int device) const;
    // Offset of the last stage's texture coordinates (0 without stages), and of the first tangent
    // element (0 without tangents).
    int getTexCoordOffset() const { return m_texCoordOffset; }
    int getTangentOffset() const { return m_tangentOffset; }

private:
    int m_stride;
    bool m_softwareVertexProcessing;
    Array<IDirect3DVertexDeclaration9*> m_declarations;
    SurfaceShading* m_shading;
    int m_texCoordOffset;
    int m_tangentOffset;
    // Layout details the packer reads.
    int m_colorOffset;  // 0 without vertex colours
    int m_stageCount;
    bool m_stageIsVolume[8];
    int m_boneWeights;
};
