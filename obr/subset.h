// Subsets: the unit of drawing. A subset holds the vertices and indices of the triangles (or
// lines) of one surface of one mesh in a vertex and an index buffer per device and draws them
// with one shader pair in one indexed draw call. SubsetStatic collects its vertices and indices
// and uploads them once into managed buffers; SubsetDynamic is refilled by the CPU (skinned
// meshes, sprites) and keeps its dynamic buffers in the default pool, released on device loss
// and made again, empty, on reset: its owner refills them.
//
// Indices are 16-bit unless the subset addresses vertices past 65,535 and the device's
// MaxVertexIndex reaches them; a subset the device cannot address is reported ("too many
// indices") and not built, so it is never drawn with cut indices.
#pragma once

#include <d3d9.h>

#include "common/binfile/array.h"
#include "obr/3dmath.h"
#include "obr/engineobject.h"
#include "obr/objectlight.h"

class ShaderPair;
class Surface;
class SurfaceShading;
class VertexDeclaration;
struct MeshVertex;

class Subset : public EngineObject {
public:
    // Empty, with null buffers for every device and a vertex declaration of the shading.
    Subset(Engine* engine, SurfaceShading* shading, Surface* surface);
    // Releases every device's buffers and deletes the declaration.
    virtual ~Subset();
    Subset(const Subset&) = delete;
    Subset& operator=(const Subset&) = delete;

    // Managed buffers survive a device loss: nothing to do.
    virtual void onDeviceReset() {}
    virtual void onDeviceLost() {}
    // Sets the pair's states and shaders (its textures when its shaders were found) and draws
    // the buffers of the current device in one call; counts the draw and its primitives on the
    // engine and returns the number of passes, 1. Without buffers on the current device (not
    // built, or released with a lost device) nothing is done and 0 is returned.
    virtual int draw(ShaderPair* pair, double time, const ObjectLightList& shadowLights);
    virtual bool build() = 0;
    virtual bool addVertices(const MeshVertex* vertices, int count) = 0;
    virtual bool addTriangles(const int* indices, int count) = 0;
    virtual bool addLines(const int* indices, int count) = 0;

    Surface* getSurface() const { return m_surface; }
    VertexDeclaration* getDeclaration() const { return m_declaration; }
    int getPrimitiveCount() const { return m_primitiveCount; }
    D3DPRIMITIVETYPE getPrimitiveType() const { return m_primitiveType; }
    int getVertexCount() const { return m_vertexCount; }
    int getIndexCount() const { return m_indexCount; }
    D3DFORMAT getIndexFormat() const { return m_indexFormat; }
    // The packed vertices collected so far (vertex count times the stride) and the indices.
    const unsigned char* getVertexBytes() const { return m_vertexBytes.getData(); }
    const int* getIndices() const { return m_indices.getData(); }
    IDirect3DVertexBuffer9* getVertexBuffer(int device) const;
    IDirect3DIndexBuffer9* getIndexBuffer(int device) const;

    // The colour of the object the subset's mesh belongs to, given when the object is prepared
    // (8 bits a channel); white at first.
    const Color& getColor() const { return m_color; }
    void setColor(const Color& color) { m_color = color; }

protected:
    // Appends indices of one primitive type; false when another type is set.
    bool appendIndices(const int* indices, int count, D3DPRIMITIVETYPE type, int perPrimitive);
    // The index format for vertices up to highestIndex on the engine's device: D3DFMT_INDEX16 up
    // to 65,535, else D3DFMT_INDEX32 when MaxVertexIndex reaches it; D3DFMT_UNKNOWN (reported as
    // "too many indices") when it does not.
    D3DFORMAT indexFormatFor(int highestIndex) const;
    // Releases the buffers of every device.
    void releaseBuffers();

    Surface* m_surface;
    VertexDeclaration* m_declaration;
    int m_primitiveCount;
    D3DPRIMITIVETYPE m_primitiveType;
    DWORD m_vertexBufferUsage;
    int m_vertexBufferSize;
    int m_vertexCount;
    Array<unsigned char> m_vertexBytes;
    Array<IDirect3DVertexBuffer9*> m_vertexBuffers;
    int m_indexBufferSize;
    DWORD m_indexBufferUsage;
    D3DFORMAT m_indexFormat;
    int m_indexCount;
    Array<int> m_indices;
    Array<IDirect3DIndexBuffer9*> m_indexBuffers;
    Color m_color;
};

// Collected first, then built once into write-only managed buffers on every device.
class SubsetStatic : public Subset {
public:
    SubsetStatic(Engine* engine, SurfaceShading* shading, Surface* surface)
        : Subset(engine, shading, surface) {}

    // Computes the tangent frames, creates, fills and pre-loads the vertex and index buffers of
    // every device. False when built already, when a buffer cannot be made, or when the device
    // cannot address the highest index (nothing is made then).
    bool build() override;
    // Packs the records after the vertices collected so far; false once built.
    bool addVertices(const MeshVertex* vertices, int count) override;
    // A triangle list (count a multiple of 3); false once built or when the subset holds lines.
    bool addTriangles(const int* indices, int count) override;
    // A line list (count even); false once built or when the subset holds triangles.
    bool addLines(const int* indices, int count) override;

    bool isBuilt() const { return m_built; }

private:
    bool m_built = false;
};

// Buffers made once with their sizes, then refilled any number of times.
class SubsetDynamic : public Subset {
public:
    SubsetDynamic(Engine* engine, SurfaceShading* shading, Surface* surface)
        : Subset(engine, shading, surface) {}

    // Releases the dynamic buffers of every device; on reset they are made again, empty, with
    // their size, usage and format.
    void onDeviceReset() override;
    void onDeviceLost() override;
    // Nothing to collect or build.
    bool build() override { return true; }
    bool addVertices(const MeshVertex*, int) override { return true; }
    bool addTriangles(const int*, int) override { return true; }
    // Appends a line list to the index list, which this kind never uploads.
    bool addLines(const int* indices, int count) override;

    // Makes the buffers of every device for up to vertexCount vertices and indexCount indices: a
    // buffer that is not static is dynamic in the default pool, a static one managed. Indices
    // are 32-bit when vertices past 65,536 must be addressed and the device can. False when made
    // already, when a buffer cannot be made, or when the device cannot address the vertices.
    virtual bool createBuffers(bool staticVertices, bool staticIndices, int vertexCount,
                               int indexCount);
    // Packs the records into the vertex buffer of every device (a DISCARD lock when dynamic).
    // False, changing nothing, for a count above the created size or while the buffers are
    // released (lost device) or not made.
    virtual bool setVertices(const MeshVertex* vertices, int count);
    // Writes a triangle list into the index buffer of every device (a DISCARD lock when
    // dynamic). False, changing nothing, when the subset holds lines, for a count above the
    // created size or while the buffers are released or not made.
    virtual bool setIndices(const int* indices, int count);

    bool isCreated() const { return m_created; }

private:
    bool m_created = false;
};
