// PolyMesh: the drawable geometry of one layer of an LWO2 object. The object reader hands it the
// layer's points, polygons and skinning weight maps; the scene reader adds the layer's bones.
// Preparing builds it once: the polygons are triangulated, every corner gets its own vertex
// record with a smoothed normal, texture coordinates, vertex colour and up to four bone weights,
// equal vertices are welded per surface, and one subset per surface takes the welded vertices and
// its local indices. The welded triangle list stays (keepData, always with bones) for the CPU
// skinning, the mirrors and the triangle-mesh collision geometry.
#pragma once

#include "common/binfile/array.h"
#include "obr/bone.h"
#include "obr/drawable.h"
#include "obr/meshvertex.h"
#include "obr/polygon.h"
#include "obr/subset.h"
#include "obr/vertexmap.h"

#include <string>
#include <vector>

class Binfile;
class SurfaceShading;
struct CollisionModel;
struct MeshCorners;

// The number of mesh draws in progress, the draws inside reflections included; 0 between frames.
extern int g_mirrorDepth;

// An index with a sort key; sorted, the greater key comes first.
struct IndexedKey {
    int index;
    float key;
    explicit IndexedKey(int i = 0) : index(i), key(0.0f) {}
    IndexedKey(int i, float k) : index(i), key(k) {}
    bool operator<(const IndexedKey& other) const { return key > other.key; }
};

// The build buffers of a mesh: the welded vertices and indices, the surface of every triangle
// and the per-surface ranges with their local indices.
class TriList {
public:
    TriList() {}
    ~TriList() { clear(); }
    TriList(const TriList&) = delete;
    TriList& operator=(const TriList&) = delete;

    // Frees every array and empties the lists; the counts become 0.
    void clear();
    // Frees the vertices, skinned vertices and indices, clears the five subset lists and frees
    // the local index arrays: what a build without keepData does not keep.
    void freeBuildData();
    void freeSubsetLists();

    // The mesh cache: integers 32-bit little-endian, no header: the two counts, the vertex
    // records, the indices, one surface per triangle, the subset count, the five subset lists,
    // every subset's local indices and the bone weights per vertex. Reading checks every count
    // against the bytes the file still holds before it allocates, replaces this list only when
    // the whole file was read and closes the file in every case.
    bool readCache(Binfile* files, const char* name);
    // Writes through a disk file with the search path ".\;..\"; false when it cannot be opened.
    bool writeCache(const char* name) const;

    MeshVertex* vertices = nullptr;
    MeshVertex* skinnedVertices = nullptr;
    int* indices = nullptr;
    int* triangleSurfaces = nullptr;
    int numVertices = 0;
    int numIndices = 0;
    Array<int> subsetSurfaces;
    Array<int> indexStarts;
    Array<int> vertexStarts;
    Array<int> vertexEnds;
    Array<int> indexEnds;
    Array<int*> localIndices;
    int numBoneWeights = 0;
};

class PolyMesh : public Drawable {
public:
    // The effect constants hold at most this many bone matrices.
    static const int MAX_BONES = 1024;
    // The build's lists are per corner: a layer with more corners keeps an empty mesh.
    static const int MAX_CORNERS = 1 << 22;
    // Skin weights name bones by a byte.
    static const int MAX_WEIGHTED_BONES = 256;

    PolyMesh(Engine* engine, LWObject* source);
    // A layer of an object file: takes the polygon array (numFaces records, each with its own
    // index array), the point array (numPositions points) and one reference to each weight map.
    PolyMesh(Engine* engine, LWObject* source, int numFaces, int numPositions, Polygon* polygons,
             Vec3* positions, const std::vector<WeightMap*>& skinWeightMaps);
    // Takes the blocks (new[]) in which the index arrays of all the polygons lie, one after the
    // other: the mesh frees the blocks, and no polygon's index array of its own.
    // Takes the blocks over (the vector given is left empty); takes no memory of its own.
    void adoptCornerBlocks(std::vector<int*>& blocks) { m_cornerBlocks.swap(blocks); }
    // Passes the collision model to the metascene, deletes the bones, the points, the polygons,
    // the subsets and the shadings and releases the weight maps still held.
    ~PolyMesh() override;
    PolyMesh* asPolyMesh() override { return this; }
    // init.
    bool prepare(bool keepData) override;
    // Without a cached position array: the box of the points, and the points become the
    // position array.
    void updateBounds() override;
    // Drawable::invalidate, then every bone's.
    void invalidate() override;
    // Draws the mesh for the object in the current pass, under the world, view, projection and
    // bone matrices the effect constants hold. A mesh with bones is skinned first. In a shadow
    // pass (g_renderPass not 0) only a shadow caster's subsets are drawn, with the null pair;
    // otherwise each subset with the standard pair and the object's shadow-mapped lights, except
    // that a subset whose surface is not initialised is reported and skipped, a fully
    // transparent one without a transparency layer is skipped, and a mirror surface (reflection
    // not 0, mode 0) outside a reflection becomes a stencil window through which the scene is
    // drawn again from a MirrorCamera. Draws nested deeper than two return at once.
    void draw(double time, Object* object, Node* node) override;
    // Skins the kept vertices into the skinned copy with the bone matrices of the effect
    // constants: weight k of a vertex takes the matrix of its k-th bone index (an index outside
    // the mesh's bones adds nothing); a vertex whose weights add nothing keeps its rest position
    // and normal. Normals are not normalised again.
    void skinVertices();
    // The cached position array, or getPositions when there is none.
    const Vec3* getCachedPositions(double time) { return m_positions ? m_positions : getPositions(time); }
    // A debug drawing of a mirror outline: the four clip-space (x, y, w) corners (the outline's
    // corner order) as a blue quadrangle and, from each edge's midpoint, half of the normal it is
    // given, as pre-transformed lines.
    void drawMirrorOutline(const Vec3 corners[4], const Vec3 normals[4]);
    void onDeviceReset() override;
    void onDeviceLost() override;
    // The cached position array (null before updateBounds ran); the time is not used.
    const Vec3* getPositions(double) override { return m_positions; }
    // The build (once; true when every subset was built). A failed attempt frees what it made,
    // so that a later call builds again.
    virtual bool init(bool keepData);

    // The layer's polygons: as the object reader made them until the build, the kept ones after
    // it.
    const Polygon* getPolygons() const { return m_polygons; }
    int getPolygonCount() const { return m_polygonCount; }
    // The WGHT maps of the layer, one reference each, until the build releases them.
    const std::vector<WeightMap*>& getSkinWeightMaps() const { return m_skinWeightMaps; }
    // Releases the weight maps and empties the list.
    void releaseWeightMaps();

    // The layer's points, which the polygons' corners index.
    const Vec3* getPoints() const { return m_points; }
    int getPointCount() const { return m_pointCount; }

    int getNumBones() const {
        int n = m_bones.getSize();
        return n < MAX_BONES ? n : MAX_BONES;
    }
    Bone* getBone(int i) const {
        return i >= 0 && i < m_bones.getSize() ? m_bones[i] : nullptr;
    }
    // Takes the bone (the scene reader adds the layer's bones).
    void addBone(Bone* bone) { m_bones.set(m_bones.getSize(), bone); }
    int getBoneFalloffType() const { return m_boneFalloffType; }
    void setBoneFalloffType(int type) { m_boneFalloffType = type; }
    // Bone weights per vertex of the built triangle list, 0 to 4.
    int getNumBoneWeights() const { return m_triList.numBoneWeights; }
    // The subsets, one per surface that has triangles, in ascending surface index.
    int getNumSubsets() const { return m_subsets.getSize(); }
    Subset* getSubset(int i) const {
        return i >= 0 && i < m_subsets.getSize() ? m_subsets[i] : nullptr;
    }
    int getNumShadings() const { return m_shadings.getSize(); }
    SurfaceShading* getShading(int i) const {
        return i >= 0 && i < m_shadings.getSize() ? m_shadings[i] : nullptr;
    }
    // The layer's pivot point.
    const Vec3& getPivot() const { return m_pivot; }
    void setPivot(const Vec3& pivot) { m_pivot = pivot; }

    // The welded triangle list; valid after the build only with keepData.
    MeshVertex* getTriVertices() const { return m_triList.vertices; }
    int* getTriIndices() const { return m_triList.indices; }
    int getTriVertexCount() const { return m_triList.numVertices; }
    int getTriIndexCount() const { return m_triList.numIndices; }
    const TriList& getTriList() const { return m_triList; }
    // Corners of the kept polygons (the vertex count before welding).
    int getNumVertices() const { return m_numVertices; }
    bool getKeepData() const { return m_keepData; }
    // The name of the cache file the build composes: "<mesh name>.cache" with every ':' from the
    // fourth character on turned into '_'.
    const std::string& getCacheName() const { return m_cacheName; }

    // The first weight map of the mesh named so, or null.
    WeightMap* findWeightMap(const char* name) const;
    // The first bone of that node name, or null.
    Bone* findBone(const char* name) const;
    // Lays the triangle pairs of the records (numVertices of them, three per triangle) out on a
    // square grid in texture set 0. Fewer than 6 vertices: reported, nothing done.
    void makeAtlasUVs(MeshVertex* vertices);

protected:
    void compactPolygons();
    void build();
    // The build's steps from the polygon normals on; false when the memory for one of its
    // arrays is not there (reported).
    bool buildLists();
    bool buildTriangleList();
    // The corners' polygons and polygon normals, in polygon and corner order.
    bool makeVertices(MeshCorners& corners);
    // The corners' smoothed normals and their point groups.
    bool smoothNormals(MeshCorners& corners);
    // The corners' texture coordinates and colours from the shadings.
    bool computeCornerKeys(MeshCorners& corners);
    // Welds the corners of the triangles per surface and writes a record for every welded vertex.
    bool weldVertices(const MeshCorners& corners);
    void createSubsets();
    // The bone indices and weights of a record whose position is set.
    void computeSkinWeights(int pointIndex, MeshVertex& vertex);
    void computeBounds();
    // The shadings, subsets and build buffers of an earlier attempt.
    void freeBuild();
    // Reports that the memory for `what` is not there and answers false.
    bool outOfMemory(const char* what, int64_t bytes);
    // What a build that ran out of memory leaves: no subsets, shadings or lists, no corners, the
    // weight maps released.
    void emptyMesh();
    // The stencil window of a mirror subset and the reflected pass through it, at mesh draw
    // depth `depth`.
    void drawMirror(Subset* subset, double time, Object* object, Node* camera,
                    const ObjectLightList& shadowLights, int depth);
    // The mirror plane in world space through the mesh's first non-degenerate triangle, its
    // normal on the side the triangle faces.
    bool mirrorPlane(const Matrix& world, Vec3& normal, float& d) const;
    Surface* surfaceAt(int tag) const;

    // The mesh's bones, owned.
    Array<Bone*> m_bones;
    int m_boneFalloffType = 0;
    // Owned, one per surface tag of the source object.
    Array<SurfaceShading*> m_shadings;
    // Owned.
    Array<Subset*> m_subsets;
    Vec3 m_pivot = Vec3(0, 0, 0);
    // Owned (new[]), m_pointCount entries.
    Vec3* m_points = nullptr;
    int m_pointCount = 0;
    // Owned (new[]), each record's index array too (new[]) unless they lie in m_cornerBlocks.
    Polygon* m_polygons = nullptr;
    std::vector<int*> m_cornerBlocks;
    int m_polygonCount = 0;
    std::vector<WeightMap*> m_skinWeightMaps;
    TriList m_triList;
    bool m_keepData = false;
    int m_numVertices = 0;
    CollisionModel* m_collisionModel = nullptr;
    // Empty until the build (no allocation for a mesh that is never built).
    std::string m_cacheName;
    // Build-time arrays: the normalised normal of every polygon.
    Vec3* m_polygonNormals = nullptr;
    // Per bone during makeVertices: the bone's weight map (or null).
    std::vector<WeightMap*> m_boneMaps;
    bool m_reportedBones = false;
    bool m_reportedMirrorPair = false;
    // The bone matrices of a skinning, one per bone.
    std::vector<const Matrix*> m_skinMatrices;
};

// Free helpers of the mesh code.
// (b - a) x (c - a).
Vec3 triangleNormal(const Vec3& a, const Vec3& b, const Vec3& c);
// 1 when |x| is the largest magnitude, else 2 when |y| is, else 0 (x before y before z on ties).
int dominantAxis(float x, float y, float z);
// The area of a 2-D triangle by Heron's formula from its side lengths.
float triangleArea2D(float ax, float ay, float bx, float by, float cx, float cy);
