// SurfaceShading: the render description of one surface as one mesh uses it: the texture layers
// that become texture stages (at most 8, channel by channel in the order COLR, LUMI, DIFF, REFL,
// SPEC, TRAN, BUMP), the colour shifts that brighten colour stages, the base colour and alpha,
// the vertex-colour layer and the extras of the vertex layout. The mesh build computes the
// texture coordinates and vertex colours of its vertex records with it.
#pragma once

#include "obr/3dmath.h"

class Surface;
class TextureLayer;
class PolyMesh;
struct Polygon;
struct MeshVertex;

class SurfaceShading {
public:
    static const int MAX_STAGES = 8;
    enum Channel { COLR, LUMI, DIFF, REFL, SPEC, TRAN, BUMP, CHANNEL_COUNT };

    // initFromSurface; with a mesh off the fixed-function path also the mesh's bone weights per
    // vertex and a tangent frame for bump stages.
    SurfaceShading(Surface* surface, PolyMesh* mesh);

    // Stages, shifts, channel ranges, vertex-colour layer, colour range and base colour.
    void initFromSurface(Surface* surface);

    // Fills coordinate set i of the polygon's vertices (records firstVertex onwards) for every
    // stage i.
    void computeTexCoords(int objectLayer, const Vec3& polygonNormal, const Polygon& polygon,
                          MeshVertex* vertices, int firstVertex);
    // Fills the colours of the polygon's vertices from the vertex-colour layer and raises the
    // colour shifts the colours need.
    void computeVertexColors(int objectLayer, const Polygon& polygon, MeshVertex* vertices,
                             int firstVertex);

    int getStageCount() const { return m_stageCount; }
    // Null (or 0) outside 0..7.
    TextureLayer* getStage(int i) const;
    int getStageColorShift(int i) const;
    int getColorShift() const { return m_colorShift; }
    int getTotalColorShift() const { return m_totalColorShift; }
    int getColorLayerCount() const { return m_count[COLR]; }
    int getLuminosityLayerCount() const { return m_count[LUMI]; }
    int getDiffuseLayerCount() const { return m_count[DIFF]; }
    int getReflectionLayerCount() const { return m_count[REFL]; }
    int getSpecularLayerCount() const { return m_count[SPEC]; }
    int getTransparencyLayerCount() const { return m_count[TRAN]; }
    int getBumpLayerCount() const { return m_count[BUMP]; }
    int getTranslucencyLayerCount() const { return 0; }
    int getFirstColorStage() const { return m_first[COLR]; }
    int getFirstDiffuseStage() const { return m_first[DIFF]; }
    int getFirstSpecularStage() const { return m_first[SPEC]; }
    int getFirstTransparencyStage() const { return m_first[TRAN]; }
    bool hasVertexColors() const { return m_vertexColorLayer != nullptr; }
    TextureLayer* getVertexColorLayer() const { return m_vertexColorLayer; }
    int getColorRange() const { return m_colorRange; }
    const Color& getBaseColor() const { return m_baseColor; }
    int getNumBoneWeights() const { return m_numBoneWeights; }
    bool needsTangents() const { return m_needsTangents; }

private:
    int m_stageCount;
    TextureLayer* m_stages[MAX_STAGES];
    int m_stageColorShift[MAX_STAGES];
    int m_colorShift;
    int m_totalColorShift;
    int m_first[CHANNEL_COUNT];
    int m_count[CHANNEL_COUNT];
    TextureLayer* m_vertexColorLayer;
    int m_colorRange;
    Color m_baseColor;
    int m_numBoneWeights;
    bool m_needsTangents;
};
