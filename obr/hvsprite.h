// HyperVoxel renderers: the drawing of an object's particles. The object node owns one (its
// hvObject), forwards device loss and reset to it and deletes it with itself; the object's
// emitters hand their particle arrays to it once a frame.
//
// HVSprite draws every live particle as a camera-facing square of the generated "(particle)"
// picture, added to what is behind it, through a dynamic subset of 250 quads. HVVolume draws a
// stack of 32 camera-facing slices through a 32 x 32 x 32 volume texture of three coloured planes,
// at the world origin, once per live particle, turned towards the camera as seen from particle
// slot 0.
//
// The parameters are what the scene file's HyperVoxel block sets; the sprites use "ParticleSize"
// and, through their surface, "VColor", "VLuminosity" and "VOpacity". The others only hold what
// the reader found.
#pragma once

#include <d3d9.h>

#include "common/binfile/array.h"
#include "obr/3dmath.h"
#include "obr/engineobject.h"
#include "obr/value.h"

class MetaScene;
class Node;
class SubsetDynamic;
class Surface;
class SurfaceShading;
class TextureLayer;
struct MeshVertex;
struct Particle;

class HyperVoxel : public EngineObject {
public:
    // The renderer types of the scene files' HyperVoxel blocks.
    static constexpr int TYPE_SPRITE = 1;
    static constexpr int TYPE_VOLUME = 2;
    // Particle slots a renderer reads.
    static constexpr int MAX_PARTICLES = 250;

    explicit HyperVoxel(Engine* engine = nullptr);
    // Deletes the texture layers.
    virtual ~HyperVoxel();
    HyperVoxel(const HyperVoxel&) = delete;
    HyperVoxel& operator=(const HyperVoxel&) = delete;

    virtual void onDeviceReset() {}
    virtual void onDeviceLost() {}
    // Draws the live particles among the first MAX_PARTICLES slots of the array.
    virtual void draw(double time, Particle* particles, Node* camera) = 0;

    // Takes the layer (appended; deleted with the renderer).
    void addTextureLayer(TextureLayer* layer);
    int getTextureLayerCount() const { return m_textureLayers.getSize(); }
    TextureLayer* getTextureLayer(int i) const;

    // The parameters, by the scene key that sets them.
    EnvelopedValue m_dissolve;          // "Dissolve"
    EnvelopedValue m_particleSize;      // "ParticleSize"
    EnvelopedValue m_sizeVariation;     // "SizeVariation"
    int m_blendingMode;                 // "BlendingMode"
    int m_blendingGroup;                // "BlendingGroup"
    EnvelopedValue m_luminosity;        // "VLuminosity"
    EnvelopedValue m_opacity;           // "VOpacity"
    EnvelopedValue m_density;           // "VDensity"
    EnvelopedValue m_color[3];          // "VColor" red, green, blue
    EnvelopedValue m_nearClip;          // "NearClip"
    bool m_useAllLights;                // "UseAllLights"
    EnvelopedValue m_stretchAmount;     // "StretchAmount"
    int m_stretchDirection;             // "StretchDirection"
    bool m_alignToPath;                 // "AlignToPath"
    bool m_maintainVolume;              // "MaintainVolume"
    int m_slices;                       // "Slices"
    EnvelopedValue m_textureAmplitude;  // "TextureAmplitude"

private:
    Array<TextureLayer*> m_textureLayers;  // owned
};

class HVSprite : public HyperVoxel {
public:
    // Nothing to draw with until init.
    explicit HVSprite(Engine* engine);
    ~HVSprite() override;

    // Makes the sprite surface (the metascene's "(particle)" picture as its colour texture,
    // made and added there when it has none; additive, lit by its luminosity alone), its shading,
    // the subset of 4 x 250 dynamic vertices and 6 x 250 dynamic indices and the vertex, index
    // and sort arrays. False when the subset's buffers cannot be made; once made, again does
    // nothing.
    bool init(MetaScene* metaScene);
    bool isInitialized() const { return m_subset != nullptr; }

    void onDeviceReset() override;
    void onDeviceLost() override;
    // One quad per live particle, in slot order, half "ParticleSize" from the particle along the
    // camera's right and up axes; the surface's colour, luminosity and opacity from "VColor",
    // "VLuminosity" and "VOpacity" at the time. World identity, view from the camera; drawn with
    // the engine's standard pair and no lights when there is a sprite. Without init nothing.
    void draw(double time, Particle* particles, Node* camera) override;

    // Sorts the sort entries first..last by z, largest first (quicksort). The draw keeps slot
    // order and does not call it.
    void sortByDepth(int first, int last);

    Surface* getSurface() const { return m_surface; }
    SubsetDynamic* getSubset() const { return m_subset; }
    int getSpriteCount() const { return m_spriteCount; }
    const MeshVertex* getVertices() const { return m_vertices; }
    const int* getIndices() const { return m_indices; }
    Vec3* getSortEntries() const { return m_sortEntries; }

private:
    Surface* m_surface;
    int m_spriteLimit;
    Vec3* m_sortEntries;
    MeshVertex* m_vertices;
    int* m_indices;
    SubsetDynamic* m_subset;
    SurfaceShading* m_shading;
    int m_spriteCount;
};

class HVVolume : public HyperVoxel {
public:
    static constexpr int SLICES = 32;
    static constexpr int TEXTURE_SIZE = 32;
    // Position and one three-component texture coordinate, 24 bytes.
    static constexpr DWORD FVF = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
    static constexpr UINT STRIDE = 24;

    // Makes and fills the managed slice buffer and volume texture and the dynamic index buffer.
    // A resource that cannot be made or locked stays absent or unfilled.
    explicit HVVolume(Engine* engine);
    ~HVVolume() override;

    // The index buffer lives in the default pool: released on loss, made again on reset.
    void onDeviceLost() override;
    void onDeviceReset() override;
    // The slices of every live particle in one indexed draw (live x 64 triangles) with the volume
    // texture through a texture matrix that turns the slices' coordinates with them; the states
    // it changes for that are put back afterwards (texture transform off, depth writes on, the
    // engine's cull mode, blending off).
    void draw(double time, Particle* particles, Node* camera) override;

    IDirect3DVertexBuffer9* getVertexBuffer() const { return m_vertexBuffer; }
    IDirect3DIndexBuffer9* getIndexBuffer() const { return m_indexBuffer; }
    IDirect3DVolumeTexture9* getTexture() const { return m_texture; }
    int getLiveCount() const { return m_liveCount; }
    // The rotation that turns the slices from the position towards the camera position.
    static Matrix facing(const Vec3& camera, const Vec3& from);

private:
    void createIndexBuffer();

    IDirect3DVertexBuffer9* m_vertexBuffer;
    IDirect3DIndexBuffer9* m_indexBuffer;
    int m_sliceCount;
    int m_particleLimit;
    IDirect3DVolumeTexture9* m_texture;
    int m_liveCount;
};
