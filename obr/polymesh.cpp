#include "obr/polymesh.h"

#include <algorithm>
#include <cmath>
#include <math.h>
#include <memory>
#include <new>
#include <stdint.h>
#include <string.h>

#include "common/binfile/debug.h"
#include "common/binfile/diskbinfile.h"
#include "common/binfile/report.h"
#include "obr/engine.h"
#include "obr/light.h"
#include "obr/lwobject.h"
#include "obr/meshbuckets.h"
#include "obr/metascene.h"
#include "obr/mirrorcamera.h"
#include "obr/object.h"
#include "obr/renderpass.h"
#include "obr/scene.h"
#include "obr/shaderpair.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"

namespace {

const float LARGEST_FLOAT = 3.4028235e38f;
// Points of up to this many corners compare their corners pair by pair.
const int PAIRWISE_CORNERS = 16;
// A point group walks its chain of welded vertices while it has up to this many in a surface;
// with more they are found through the weld index.
const int CHAIN_WALK = 16;

// Records every one of which is written whole before it is read.
MeshVertex* newVerticesToFill(int count) {
    return new (std::nothrow) MeshVertex[count > 0 ? count : 1];
}

MeshVertex* newVertices(int count) {
    MeshVertex* v = new (std::nothrow) MeshVertex[count > 0 ? count : 1];
    if (v) memset((void*)v, 0, sizeof(MeshVertex) * (size_t)(count > 0 ? count : 1));
    return v;
}

}  // namespace

int g_mirrorDepth = 0;

// Free helpers --------------------------------------------------------------------------------

Vec3 triangleNormal(const Vec3& a, const Vec3& b, const Vec3& c) { return (b - a).cross(c - a); }

int dominantAxis(float x, float y, float z) {
    float ax = fabsf(x), ay = fabsf(y), az = fabsf(z);
    if (ax >= ay && ax >= az) return 1;
    if (ay >= az) return 2;
    return 0;
}

float triangleArea2D(float ax, float ay, float bx, float by, float cx, float cy) {
    double a = sqrt((double)(bx - ax) * (bx - ax) + (double)(by - ay) * (by - ay));
    double b = sqrt((double)(cx - bx) * (cx - bx) + (double)(cy - by) * (cy - by));
    double c = sqrt((double)(ax - cx) * (ax - cx) + (double)(ay - cy) * (ay - cy));
    double s = (a + b + c) * 0.5;
    double q = s * (s - a) * (s - b) * (s - c);
    return q > 0.0 ? (float)sqrt(q) : 0.0f;
}

// TriList -------------------------------------------------------------------------------------

void TriList::freeSubsetLists() {
    subsetSurfaces.clear();
    indexStarts.clear();
    vertexStarts.clear();
    vertexEnds.clear();
    indexEnds.clear();
    for (int i = 0; i < localIndices.getSize(); ++i) delete[] localIndices[i];
    localIndices.clear();
}

void TriList::freeBuildData() {
    delete[] vertices;
    vertices = nullptr;
    delete[] skinnedVertices;
    skinnedVertices = nullptr;
    delete[] indices;
    indices = nullptr;
    freeSubsetLists();
}

void TriList::clear() {
    freeBuildData();
    delete[] triangleSurfaces;
    triangleSurfaces = nullptr;
    numVertices = numIndices = 0;
    numBoneWeights = 0;
}

namespace {

void writeInt(Binfile& f, int v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    f.write(b, 4);
}

void writeInts(Binfile& f, const int* v, int count) {
    for (int i = 0; i < count; ++i) writeInt(f, v[i]);
}

void writeList(Binfile& f, const Array<int>& list) { writeInts(f, list.getData(), list.getSize()); }

// Reads within the bytes the file holds; a short read fails the whole cache.
struct CacheReader {
    Binfile* file;
    int64_t remaining;
    bool ok = true;

    bool take(int64_t bytes) {
        if (!ok || bytes < 0 || bytes > remaining) return ok = false;
        remaining -= bytes;
        return true;
    }
    bool readBytes(void* out, int64_t bytes) {
        if (!take(bytes)) return false;
        if (bytes > 0 && file->read(out, (int)bytes) != (int)bytes) ok = false;
        return ok;
    }
    int readInt() {
        uint8_t b[4] = {0, 0, 0, 0};
        if (!readBytes(b, 4)) return 0;
        return (int)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
                     ((uint32_t)b[3] << 24));
    }
    bool readInts(int* out, int count) {
        if (!take((int64_t)count * 4)) return false;
        remaining += (int64_t)count * 4;
        for (int i = 0; i < count && ok; ++i) out[i] = readInt();
        return ok;
    }
};

}  // namespace

bool TriList::writeCache(const char* name) const {
    DiskBinfile f(".\\;..\\");
    if (!name || !f.openWrite(name)) return false;
    writeInt(f, numVertices);
    writeInt(f, numIndices);
    if (numVertices > 0 && vertices) f.write(vertices, (int)sizeof(MeshVertex) * numVertices);
    if (numIndices > 0 && indices) writeInts(f, indices, numIndices);
    // One surface per triangle; after a build the triangle surfaces are gone and read 0.
    const int surfaceBytes = (int)((int64_t)numIndices * 4 / 3);
    for (int i = 0; i < surfaceBytes; i += 4) {
        int s = triangleSurfaces ? triangleSurfaces[i / 4] : 0;
        uint8_t b[4] = {(uint8_t)s, (uint8_t)(s >> 8), (uint8_t)(s >> 16), (uint8_t)(s >> 24)};
        f.write(b, surfaceBytes - i < 4 ? surfaceBytes - i : 4);
    }
    writeInt(f, indexStarts.getSize());
    writeList(f, subsetSurfaces);
    writeList(f, indexStarts);
    writeList(f, vertexStarts);
    writeList(f, vertexEnds);
    writeList(f, indexEnds);
    for (int i = 0; i < localIndices.getSize() && i < indexStarts.getSize() &&
                    i < indexEnds.getSize();
         ++i)
        writeInts(f, localIndices[i], indexEnds[i] - indexStarts[i]);
    writeInt(f, numBoneWeights);
    f.close();
    return true;
}

bool TriList::readCache(Binfile* files, const char* name) {
    if (!files || !name || !files->open(name)) return false;
    CacheReader r{files, files->getSize()};
    MeshVertex* newVerts = nullptr;
    int* newIndices = nullptr;
    int* newSurfaces = nullptr;
    Array<int> lists[5];
    Array<int*> locals;
    int boneWeights = 0;

    const int nv = r.readInt();
    const int ni = r.readInt();
    const int64_t vertexBytes = (int64_t)nv * (int64_t)sizeof(MeshVertex);
    const int64_t surfaceBytes = (int64_t)ni * 4 / 3;
    // Every block must fit in what the file still holds before anything is allocated.
    if (r.ok && nv >= 0 && ni >= 0 && vertexBytes + (int64_t)ni * 4 + surfaceBytes + 8 <= r.remaining) {
        newVerts = newVertices(nv);
        newIndices = new (std::nothrow) int[ni > 0 ? ni : 1];
        newSurfaces = new (std::nothrow) int[ni / 3 + 1];
        if (!newVerts || !newIndices || !newSurfaces) r.ok = false;
        if (r.ok) newSurfaces[ni / 3] = 0;
        r.readBytes(newVerts, vertexBytes);
        r.readInts(newIndices, ni);
        r.readBytes(newSurfaces, surfaceBytes);
        const int subsets = r.readInt();
        if (r.ok && subsets >= 0 && (int64_t)subsets * 20 + 4 <= r.remaining) {
            for (int l = 0; l < 5 && r.ok; ++l) {
                lists[l].setSize(subsets);
                r.readInts(lists[l].getData(), subsets);
            }
            for (int s = 0; s < subsets && r.ok; ++s) {
                const int64_t count = (int64_t)lists[4][s] - (int64_t)lists[1][s];
                if (count < 0 || count * 4 + 4 > r.remaining) {
                    r.ok = false;
                    break;
                }
                int* local = new (std::nothrow) int[count > 0 ? count : 1];
                if (!local) {
                    r.ok = false;
                    break;
                }
                locals.set(locals.getSize(), local);
                r.readInts(local, (int)count);
            }
            boneWeights = r.readInt();
        } else {
            r.ok = false;
        }
    } else {
        r.ok = false;
    }
    files->close();

    if (!r.ok) {
        delete[] newVerts;
        delete[] newIndices;
        delete[] newSurfaces;
        for (int i = 0; i < locals.getSize(); ++i) delete[] locals[i];
        return false;
    }
    clear();
    vertices = newVerts;
    indices = newIndices;
    triangleSurfaces = newSurfaces;
    numVertices = nv;
    numIndices = ni;
    subsetSurfaces = lists[0];
    indexStarts = lists[1];
    vertexStarts = lists[2];
    vertexEnds = lists[3];
    indexEnds = lists[4];
    localIndices = locals;
    numBoneWeights = boneWeights;
    return true;
}

// PolyMesh ------------------------------------------------------------------------------------

PolyMesh::PolyMesh(Engine* engine, LWObject* source) : Drawable(engine, source) {}

PolyMesh::PolyMesh(Engine* engine, LWObject* source, int numFaces, int numPositions,
                   Polygon* polygons, Vec3* positions,
                   const std::vector<WeightMap*>& skinWeightMaps)
    : Drawable(engine, source),
      m_points(positions),
      m_pointCount(positions ? numPositions : 0),
      m_polygons(polygons),
      m_polygonCount(polygons ? numFaces : 0),
      m_skinWeightMaps(skinWeightMaps) {}

PolyMesh::~PolyMesh() {
    if (m_collisionModel) {
        if (m_source && m_source->getOwner())
            m_source->getOwner()->destroyCollisionModel(m_collisionModel);
        m_collisionModel = nullptr;
    }
    for (int i = 0; i < m_bones.getSize(); ++i) delete m_bones[i];
    delete[] m_points;
    if (m_cornerBlocks.empty())
        for (int i = 0; i < m_polygonCount; ++i) delete[] m_polygons[i].indices;
    for (int* block : m_cornerBlocks) delete[] block;
    delete[] m_polygons;
    freeBuild();
    releaseWeightMaps();
}

void PolyMesh::freeBuild() {
    for (int i = 0; i < m_subsets.getSize(); ++i) delete m_subsets[i];
    m_subsets.clear();
    for (int i = 0; i < m_shadings.getSize(); ++i) delete m_shadings[i];
    m_shadings.clear();
    m_triList.clear();
    delete[] m_polygonNormals;
    m_polygonNormals = nullptr;
}

void PolyMesh::releaseWeightMaps() {
    for (WeightMap* map : m_skinWeightMaps)
        if (map) map->release();
    m_skinWeightMaps.clear();
}

bool PolyMesh::prepare(bool keepData) { return init(keepData); }

void PolyMesh::updateBounds() {
    if (m_positions) return;
    computeBounds();
    m_positions = m_points;
}

void PolyMesh::computeBounds() {
    if (m_pointCount <= 0 || !m_points) {
        setBounds(Vec3(0, 0, 0), Vec3(0, 0, 0));
        return;
    }
    Vec3 lo = m_points[0], hi = m_points[0];
    for (int i = 1; i < m_pointCount; ++i) {
        const Vec3& p = m_points[i];
        lo = Vec3(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
        hi = Vec3(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
    }
    setBounds(lo, hi);
}

void PolyMesh::invalidate() {
    Drawable::invalidate();
    for (int i = 0; i < m_bones.getSize(); ++i)
        if (m_bones[i]) m_bones[i]->invalidate();
}

void PolyMesh::draw(double time, Object* object, Node* camera) {
    Engine* engine = getEngine();
    if (!engine || !engine->d3ddevice) return;
    if (++g_mirrorDepth > 2) {
        --g_mirrorDepth;
        return;
    }
    const int depth = g_mirrorDepth;
    const int shadowOptions = object ? object->getShadowOptions() : 0;

    // The object's lights that have a shadow map, for the receiver's shadow stages.
    ObjectLightList shadowLights;
    if (shadowOptions & 4) {
        shadowLights.reserve(50);
        for (const ObjectLight& entry : object->getLights()) {
            const Light* light = entry.light;
            if (light && light->getLightType() == Light::LIGHT_SPOT &&
                light->getShadowType() == Light::SHADOW_MAP && light->getShadowMap())
                shadowLights.push_back(entry);
        }
    }

    const bool skinned = m_bones.getSize() > 0 && m_triList.vertices && m_triList.skinnedVertices;
    if (skinned) skinVertices();

    for (int i = 0; i < m_subsets.getSize(); ++i) {
        Subset* subset = m_subsets[i];
        if (skinned && i < m_triList.vertexStarts.getSize() && i < m_triList.vertexEnds.getSize())
            static_cast<SubsetDynamic*>(subset)->setVertices(
                m_triList.skinnedVertices + m_triList.vertexStarts[i],
                m_triList.vertexEnds[i] - m_triList.vertexStarts[i]);
        Surface* surface = subset->getSurface();
        if (!surface || !surface->isInitialized()) {
            DEBUG_OUTPUT("surface initialization was not completed in surface: %s\n",
                         surface ? quotedName(surface->getName().c_str()).c_str() : "");
            continue;
        }
        if (g_renderPass != 0) {
            if (shadowOptions & 2) subset->draw(engine->nullPair, time, shadowLights);
            continue;
        }
        if (object && camera && surface->getReflection(time) != 0.0f &&
            surface->getReflectionMode() == 0 && g_mirrorDepth < 2) {
            if (engine->mirrorPair && engine->mirrorPair->hasCompiler()) {
                drawMirror(subset, time, object, camera, shadowLights, depth);
                continue;
            }
            // Without the mirror effect the depth behind the mirror cannot be reset: the mirror's
            // own depth would hide the whole reflection.
            if (!m_reportedMirrorPair) {
                m_reportedMirrorPair = true;
                REPORT_ERROR("%s: the mirror effect is missing, surface %s is drawn without its "
                             "reflection\n",
                             quotedName(m_name.c_str()).c_str(),
                             quotedName(surface->getName().c_str()).c_str());
            }
        }
        if (surface->getTransparency(time) >= 0.999999f &&
            !surface->findTextureLayer(1, fourCC("TRAN")))
            continue;
        subset->draw(engine->standardPair, time, shadowLights);
    }
    --g_mirrorDepth;
}

void PolyMesh::skinVertices() {
    Engine* engine = getEngine();
    const MeshVertex* rest = m_triList.vertices;
    MeshVertex* out = m_triList.skinnedVertices;
    if (!engine || !rest || !out) return;
    const EffectConstants& constants = *engine->effectConstants;
    const int bones = std::min(getNumBones(), MAX_BONE_MATRICES);
    const int weights = std::min(std::max(m_triList.numBoneWeights, 0), 4);
    m_skinMatrices.resize((size_t)bones);
    for (int b = 0; b < bones; ++b) m_skinMatrices[(size_t)b] = &constants.getBoneMatrix(b);

    const int count = m_triList.numVertices;
    for (int i = 0; i < count; ++i) {
        const MeshVertex& v = rest[i];
        const float x = v.position.x, y = v.position.y, z = v.position.z;
        const float nx = v.normal.x, ny = v.normal.y, nz = v.normal.z;
        float px = 0, py = 0, pz = 0, qx = 0, qy = 0, qz = 0, total = 0;
        for (int k = 0; k < weights; ++k) {
            const float w = v.boneWeights[k];
            const int b = v.boneIndices[k];
            if (w == 0.0f || b >= bones) continue;
            const float* m = m_skinMatrices[(size_t)b]->m;
            px += (x * m[0] + y * m[4] + z * m[8] + m[12]) * w;
            py += (x * m[1] + y * m[5] + z * m[9] + m[13]) * w;
            pz += (x * m[2] + y * m[6] + z * m[10] + m[14]) * w;
            qx += (nx * m[0] + ny * m[4] + nz * m[8]) * w;
            qy += (nx * m[1] + ny * m[5] + nz * m[9]) * w;
            qz += (nx * m[2] + ny * m[6] + nz * m[10]) * w;
            total += w;
        }
        MeshVertex& s = out[i];
        if (total == 0.0f) {
            s.position = v.position;
            s.normal = v.normal;
        } else {
            s.position = Vec3(px, py, pz);
            s.normal = Vec3(qx, qy, qz);
        }
    }
}

bool PolyMesh::mirrorPlane(const Matrix& world, Vec3& normal, float& d) const {
    // The skinned copy when the mesh has bones, else the kept list; without a kept list the
    // first points.
    const MeshVertex* vertices =
        m_triList.skinnedVertices && m_bones.getSize() > 0 ? m_triList.skinnedVertices
                                                           : m_triList.vertices;
    auto tryTriangle = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
        const Vec3 p0 = a.transformPoint(world), p1 = b.transformPoint(world),
                   p2 = c.transformPoint(world);
        Vec3 n = triangleNormal(p0, p1, p2);
        if (!(n.normalize() > 0.0f)) return false;
        normal = n;
        d = -n.dot(p0);
        return true;
    };
    if (vertices && m_triList.indices) {
        for (int t = 0; t + 2 < m_triList.numIndices; t += 3) {
            const int i0 = m_triList.indices[t], i1 = m_triList.indices[t + 1],
                      i2 = m_triList.indices[t + 2];
            if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= m_triList.numVertices ||
                i1 >= m_triList.numVertices || i2 >= m_triList.numVertices)
                continue;
            if (tryTriangle(vertices[i0].position, vertices[i1].position, vertices[i2].position))
                return true;
        }
    } else if (m_positions && m_pointCount >= 3) {
        for (int i = 0; i + 2 < m_pointCount; ++i)
            if (tryTriangle(m_positions[i], m_positions[i + 1], m_positions[i + 2])) return true;
    }
    normal = Vec3(0, 0, 0);
    d = 0.0f;
    return false;
}

void PolyMesh::drawMirror(Subset* subset, double time, Object* object, Node* camera,
                          const ObjectLightList& shadowLights, int depth) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    EffectConstants& constants = *engine->effectConstants;

    DWORD stencilEnable = FALSE, stencilRef = 0;
    device->GetRenderState(D3DRS_STENCILENABLE, &stencilEnable);
    device->GetRenderState(D3DRS_STENCILREF, &stencilRef);

    // Mark the mirror's visible pixels: the stencil goes from depth - 1 to depth.
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILREF, (DWORD)(depth - 1));
    device->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    subset->draw(engine->standardPair, time, shadowLights);

    // Reset the depth inside the window to the far plane (the mirror effect draws at z = w).
    device->SetRenderState(D3DRS_COLORWRITEENABLE, engine->colorWriteMask);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_STENCILREF, (DWORD)depth);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    subset->draw(engine->mirrorPair, time, shadowLights);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);

    // A reflection turns the winding of every triangle.
    const DWORD cullMode = engine->cullMode;
    engine->cullMode = (depth & 1) ? D3DCULL_CW : D3DCULL_CCW;

    const Matrix V = constants.getView(), W = constants.getWorld(), P = constants.getProjection();

    // The mirror plane n . p + d = 0 through the mirror's surface in world space.
    Matrix objectWorld;
    object->getMatrix(objectWorld, time, true);
    Vec3 n;
    float d;
    mirrorPlane(objectWorld, n, d);
    const Matrix R(1 - 2 * n.x * n.x, -2 * n.x * n.y, -2 * n.x * n.z, 0,  //
                   -2 * n.y * n.x, 1 - 2 * n.y * n.y, -2 * n.y * n.z, 0,  //
                   -2 * n.z * n.x, -2 * n.z * n.y, 1 - 2 * n.z * n.z, 0,  //
                   -2 * n.x * d, -2 * n.y * d, -2 * n.z * d, 1);
    const Matrix reflectedView = R.mul(V);

    // The clip plane keeps what lies in front of the mirror: in world space on the
    // fixed-function path, in clip space for shaders.
    const float worldPlane[4] = {n.x, n.y, n.z, d};
    float plane[4] = {n.x, n.y, n.z, d};
    if (!engine->isFixedFunction()) clipSpacePlane(worldPlane, reflectedView.mul(P), plane);

    // The outline: the face of the mesh's box across its thinnest axis, in clip (x, y, w).
    static const int FACE_Y[4] = {0, 1, 4, 5};
    static const int FACE_Z[4] = {0, 2, 4, 6};
    static const int FACE_X[4] = {0, 1, 2, 3};
    const Vec3 extent = getBoxMax() - getBoxMin();
    const int* face = extent.y <= extent.x && extent.y <= extent.z ? FACE_Y
                      : extent.z <= extent.x                       ? FACE_Z
                                                                   : FACE_X;
    const Matrix toClip = W.mul(V).mul(P);
    Vec3 C[4];
    for (int k = 0; k < 4; ++k) C[k] = getCorner(face[k]).transformHomogeneous(toClip).xyw();
    const Vec3 centre = (C[0] + C[1] + C[2] + C[3]) * 0.25f;

    // Side planes through the eye and the outline's edges, facing the outline's centre.
    const MirrorCamera* outer =
        camera->getType() == NODE_MIRROR ? static_cast<const MirrorCamera*>(camera) : nullptr;
    const int inherited = outer ? outer->getPlaneCount() : 0;
    Vec3* planes = new Vec3[(size_t)inherited + 4];
    for (int i = 0; i < inherited; ++i) planes[i] = outer->getPlanes()[i];
    const Vec3 edges[4] = {C[0].cross(C[2]), C[3].cross(C[1]), C[2].cross(C[3]), C[1].cross(C[0])};
    for (int k = 0; k < 4; ++k) {
        Vec3 s = edges[k];
        s.normalize();
        if (s.dot(centre) < 0.0f) s = -s;
        planes[inherited + k] = s;
    }
    // The mirror normal points away from the eye: what the mirror shows lies beyond it.
    Vec3 m = -((C[1] - C[0]).cross(C[2] - C[0]));
    m.normalize();
    if (m.dot(C[0]) < 0.0f) m = -m;

    // The reflected pass sets the fog and the fill mode for itself and for every object it
    // draws; the mirror's own come back before its surface is drawn again.
    const bool fogSwitch = engine->effectSwitches->isFogEnabled();
    DWORD fogEnable = FALSE, fillMode = D3DFILL_SOLID;
    device->GetRenderState(D3DRS_FOGENABLE, &fogEnable);
    device->GetRenderState(D3DRS_FILLMODE, &fillMode);

    SceneBase* sceneBase = camera->getScene();
    LW6Scene* scene = sceneBase ? sceneBase->asScene() : nullptr;
    if (scene) {
        MirrorCamera mirrorCamera(sceneBase, reflectedView, Vec3(0, 0, 0), C[0], inherited + 4, m,
                                  planes, camera);
        mirrorCamera.setWorldClipPlane(worldPlane);
        Node* keptMirrorCamera = getCurrentMirrorCamera();
        setCurrentMirrorCamera(&mirrorCamera);
        device->SetClipPlane(0, plane);
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
        scene->render(time, &mirrorCamera);
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        setCurrentMirrorCamera(keptMirrorCamera);
    } else {
        delete[] planes;
        REPORT_ERROR("reflection scene ist nicht zugeordnet!\n");
    }

    engine->cullMode = cullMode;
    engine->effectSwitches->setFogEnabled(fogSwitch);
    device->SetRenderState(D3DRS_FOGENABLE, fogEnable);
    device->SetRenderState(D3DRS_FILLMODE, fillMode);
    constants.setWorld(W);
    constants.setView(V);
    constants.setProjection(P);
    // The reflected objects left their lights in the device: the mirror's own come back.
    if (scene) scene->setupObjectLights(time, camera, object);

    // Unmark: the mirror's surface over the reflection, the stencil back to depth - 1. Inside
    // the window the mirror lies in front of everything drawn before it and of its reflection,
    // whose depths come from the reflection's own projection: the depth test is left out, the
    // mirror's depth written.
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILREF, (DWORD)depth);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    subset->draw(engine->standardPair, time, shadowLights);

    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_STENCILENABLE, stencilEnable);
    device->SetRenderState(D3DRS_STENCILREF, stencilRef);
}

void PolyMesh::drawMirrorOutline(const Vec3 corners[4], const Vec3 normals[4]) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    if (!device || !corners || !normals) return;
    struct OutlineVertex {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    static_assert(sizeof(OutlineVertex) == 20, "pre-transformed vertex");
    const float width = (float)engine->displayWidth, height = (float)engine->displayHeight;
    auto vertex = [&](const Vec3& c) {
        return OutlineVertex{c.x / c.z * width / 2 + width / 2, -c.y / c.z * height / 2 + height / 2,
                             c.z, 1.0f / c.z, D3DCOLOR_ARGB(255, 0, 0, 255)};
    };
    const Vec3 m01 = (corners[0] + corners[1]) * 0.5f, m13 = (corners[1] + corners[3]) * 0.5f,
               m20 = (corners[2] + corners[0]) * 0.5f, m32 = (corners[3] + corners[2]) * 0.5f;
    const OutlineVertex vertices[12] = {
        vertex(corners[0]), vertex(corners[1]), vertex(corners[2]), vertex(corners[3]),
        vertex(m01),        vertex(m01 + normals[3] * 0.5f),
        vertex(m13),        vertex(m13 + normals[1] * 0.5f),
        vertex(m20),        vertex(m20 + normals[0] * 0.5f),
        vertex(m32),        vertex(m32 + normals[2] * 0.5f)};
    static const WORD indices[16] = {0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    device->SetTexture(0, nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->DrawIndexedPrimitiveUP(D3DPT_LINELIST, 0, 12, 8, indices, D3DFMT_INDEX16, vertices,
                                   sizeof(OutlineVertex));
}

void PolyMesh::onDeviceReset() {
    for (int i = 0; i < m_subsets.getSize(); ++i) m_subsets[i]->onDeviceReset();
}

void PolyMesh::onDeviceLost() {
    for (int i = 0; i < m_subsets.getSize(); ++i) m_subsets[i]->onDeviceLost();
}

Surface* PolyMesh::surfaceAt(int tag) const { return m_source ? m_source->getSurface(tag) : nullptr; }

WeightMap* PolyMesh::findWeightMap(const char* name) const {
    if (!name) return nullptr;
    for (WeightMap* map : m_skinWeightMaps)
        if (map && strcmp(map->name.c_str(), name) == 0) return map;
    return nullptr;
}

Bone* PolyMesh::findBone(const char* name) const {
    if (!name) return nullptr;
    for (int i = 0; i < m_bones.getSize(); ++i)
        if (m_bones[i] && strcmp(m_bones[i]->getName().c_str(), name) == 0) return m_bones[i];
    return nullptr;
}

bool PolyMesh::init(bool keepData) {
    if (m_prepared) return true;
    // What a failed attempt made goes before the build runs again.
    freeBuild();
    m_keepData = keepData || m_bones.getSize() > 0;
    m_numVertices = 0;
    updateBounds();

    bool ok = true;
    // The mesh's own arrays are checked where they are made; the containers of the subsets,
    // the shadings and the triangulation throw when the memory runs out.
    try {
        compactPolygons();
        build();
        m_prepared = true;
        if (m_bones.getSize() == 0) {
            for (int i = 0; i < m_subsets.getSize(); ++i)
                if (!m_subsets[i]->build()) ok = false;
        } else {
            for (int i = 0; i < m_subsets.getSize(); ++i) {
                SubsetDynamic* subset = static_cast<SubsetDynamic*>(m_subsets[i]);
                const int vertexCount = m_triList.vertexEnds[i] - m_triList.vertexStarts[i];
                const int indexCount = m_triList.indexEnds[i] - m_triList.indexStarts[i];
                if (!subset->createBuffers(false, true, vertexCount, indexCount) ||
                    !subset->setIndices(m_triList.localIndices[i], indexCount))
                    ok = false;
            }
        }
    } catch (const std::bad_alloc&) {
        REPORT_ERROR("%s: out of memory building the mesh, the mesh stays empty\n",
                     quotedName(m_name.c_str()).c_str());
        emptyMesh();
        m_prepared = true;
        ok = true;
    }
    if (!ok) m_prepared = false;
    return ok;
}

void PolyMesh::compactPolygons() {
    const int tags = m_source ? m_source->getSurfaceCount() : 0;
    int kept = 0;
    int64_t corners = 0;
    bool reported = false;
    for (int i = 0; i < m_polygonCount; ++i) {
        Polygon& p = m_polygons[i];
        bool keep = p.count >= 3 && p.indices;
        if (keep) {
            // The triangle list names the polygon's surface and its back surface by tag.
            Surface* surface = p.surface >= 0 && p.surface < tags ? surfaceAt(p.surface) : nullptr;
            int back = surface ? surface->getBackSurface() : -1;
            if (!surface || back >= tags || (back >= 0 && !surfaceAt(back))) {
                if (!reported)
                    REPORT_ERROR("%s: polygon %d names no valid surface, dropped\n",
                                 quotedName(m_name.c_str()).c_str(), p.sourceIndex);
                reported = true;
                keep = false;
            }
        }
        if (!keep) {
            if (m_cornerBlocks.empty()) delete[] p.indices;
            p.indices = nullptr;
            continue;
        }
        p.setMesh(this);
        corners += p.count;
        m_polygons[kept++] = p;
    }
    if (kept < m_polygonCount) {
        // Without the memory for the shorter array the kept polygons stay at the front of the
        // old one.
        Polygon* compact = kept > 0 ? new (std::nothrow) Polygon[kept] : nullptr;
        if (compact || kept == 0) {
            for (int i = 0; i < kept; ++i) compact[i] = m_polygons[i];
            delete[] m_polygons;
            m_polygons = compact;
        }
        m_polygonCount = kept;
    }
    m_numVertices = corners > MAX_CORNERS ? MAX_CORNERS + 1 : (int)corners;
}

bool PolyMesh::outOfMemory(const char* what, int64_t bytes) {
    REPORT_ERROR("%s: out of memory for %s (%lld bytes), the mesh stays empty\n",
                 quotedName(m_name.c_str()).c_str(), what, (long long)bytes);
    return false;
}

void PolyMesh::emptyMesh() {
    freeBuild();
    m_boneMaps.clear();
    m_numVertices = 0;
    releaseWeightMaps();
}

void PolyMesh::build() {
    // The cache file's name; the build neither reads nor writes it.
    m_cacheName = std::string(m_name.c_str()) + ".cache";
    for (size_t i = 3; i < m_cacheName.size(); ++i)
        if (m_cacheName[i] == ':') m_cacheName[i] = '_';

    if (m_numVertices > MAX_CORNERS) {
        REPORT_ERROR("%s: %d polygons with more than %d corners, the mesh stays empty\n",
                     quotedName(m_name.c_str()).c_str(), m_polygonCount, MAX_CORNERS);
        m_numVertices = 0;
        releaseWeightMaps();
        return;
    }
    if (!buildLists()) emptyMesh();
}

bool PolyMesh::buildLists() {
    m_polygonNormals = new (std::nothrow) Vec3[m_polygonCount > 0 ? m_polygonCount : 1];
    if (!m_polygonNormals)
        return outOfMemory("the polygon normals", (int64_t)sizeof(Vec3) * m_polygonCount);
    for (int i = 0; i < m_polygonCount; ++i) {
        Vec3 n = m_polygons[i].getNormal();
        n.normalize();
        m_polygonNormals[i] = n;
    }

    {
        // What the build knows of the corners, until the welded records are written.
        MeshCorners corners;
        if (!buildTriangleList() || !makeVertices(corners) || !smoothNormals(corners))
            return false;

        const int tags = m_source ? m_source->getSurfaceCount() : 0;
        for (int i = 0; i < tags; ++i) {
            std::unique_ptr<SurfaceShading> shading(new SurfaceShading(surfaceAt(i), this));
            m_shadings.set(i, shading.get());
            shading.release();
        }

        if (!computeCornerKeys(corners) || !weldVertices(corners)) return false;
    }
    createSubsets();

    if (m_bones.getSize() > 0) {
        m_triList.skinnedVertices = newVerticesToFill(m_triList.numVertices);
        if (!m_triList.skinnedVertices)
            return outOfMemory("the skinned vertices",
                               (int64_t)sizeof(MeshVertex) * m_triList.numVertices);
        if (m_triList.numVertices > 0)
            memcpy((void*)m_triList.skinnedVertices, m_triList.vertices,
                   sizeof(MeshVertex) * (size_t)m_triList.numVertices);
    }

    MetaScene* meta = m_source ? m_source->getOwner() : nullptr;
    if (CollisionHandler* handler = meta ? meta->getCollisionHandler() : nullptr) {
        CHECK(m_collisionModel == 0);
        // The positions are the first field of every 224-byte record.
        m_collisionModel = handler->createCollisionModel(
            (const Vec3*)m_triList.vertices, m_triList.numVertices, m_triList.indices,
            m_triList.numIndices / 3);
    }

    releaseWeightMaps();

    if (!m_keepData) {
        delete[] m_triList.vertices;
        m_triList.vertices = nullptr;
        delete[] m_triList.indices;
        m_triList.indices = nullptr;
        m_triList.freeSubsetLists();
    }
    delete[] m_triList.triangleSurfaces;
    m_triList.triangleSurfaces = nullptr;
    delete[] m_polygonNormals;
    m_polygonNormals = nullptr;
    return true;
}

bool PolyMesh::buildTriangleList() {
    // A polygon of n corners gives n - 2 triangles, twice when both its sides are drawn.
    int64_t room = 0;
    for (int i = 0; i < m_polygonCount; ++i) {
        const Polygon& p = m_polygons[i];
        const Surface* surface = surfaceAt(p.surface);
        const bool doubled = surface->getBackSurface() >= 0 || surface->isDoubleSided();
        room += (int64_t)(p.count - 2) * (doubled ? 2 : 1);
    }
    BuildArray<int> indices, surfaces;
    if (!indices.allocate((size_t)room * 3) || !surfaces.allocate((size_t)room))
        return outOfMemory("the triangle list", room * 16);
    int64_t triangles = 0;
    int first = 0;
    for (int i = 0; i < m_polygonCount; ++i) {
        const Polygon& p = m_polygons[i];
        Surface* surface = surfaceAt(p.surface);
        const int back = surface->getBackSurface();
        const bool doubled = back >= 0 || surface->isDoubleSided();
        Array<int> tri = p.triangulate();
        for (int t = 0; t + 2 < tri.getSize() && triangles + (doubled ? 2 : 1) <= room; t += 3) {
            const int a = first + tri[t], b = first + tri[t + 1], c = first + tri[t + 2];
            int* out = indices.get() + triangles * 3;
            out[0] = a;
            out[1] = b;
            out[2] = c;
            surfaces[(size_t)triangles++] = p.surface;
            if (doubled) {
                out[3] = c;
                out[4] = b;
                out[5] = a;
                surfaces[(size_t)triangles++] = back >= 0 ? back : p.surface;
            }
        }
        first += p.count;
    }
    m_triList.numIndices = (int)(triangles * 3);
    m_triList.indices = indices.release();
    m_triList.triangleSurfaces = surfaces.release();
    m_triList.numVertices = m_numVertices;
    return true;
}

bool PolyMesh::makeVertices(MeshCorners& corners) {
    const size_t nv = (size_t)m_numVertices;
    if (!corners.polygon.allocate(nv) || !corners.group.allocate(nv) ||
        !corners.normals.allocate(nv) || !corners.polygonFirst.allocate((size_t)m_polygonCount + 1))
        return outOfMemory("the corners", (int64_t)nv * 20 + (int64_t)m_polygonCount * 4);
    const int bones = m_bones.getSize();
    m_boneMaps.clear();
    if (bones > 0) {
        for (int b = 0; b < bones; ++b)
            m_boneMaps.push_back(m_bones[b] ? findWeightMap(m_bones[b]->weightMapName.c_str())
                                            : nullptr);
        if (bones > MAX_WEIGHTED_BONES && !m_reportedBones) {
            REPORT_ERROR("%s: %d bones, only the first %d weight vertices\n",
                         quotedName(m_name.c_str()).c_str(), bones, MAX_WEIGHTED_BONES);
            m_reportedBones = true;
        }
    }
    // Every vertex weighs the same number of bones.
    const int weighted = bones < MAX_WEIGHTED_BONES ? bones : MAX_WEIGHTED_BONES;
    m_triList.numBoneWeights = bones > 0 && nv > 0 ? (weighted < 4 ? weighted : 4) : 0;
    int v = 0;
    for (int i = 0; i < m_polygonCount; ++i) {
        corners.polygonFirst[(size_t)i] = v;
        const Vec3& normal = m_polygonNormals[i];
        for (int k = 0; k < m_polygons[i].count; ++k, ++v) {
            corners.polygon[(size_t)v] = i;
            corners.group[(size_t)v] = -1;
            corners.normals[(size_t)v] = normal;
        }
    }
    corners.polygonFirst[(size_t)m_polygonCount] = v;
    return true;
}

void PolyMesh::computeSkinWeights(int pointIndex, MeshVertex& mv) {
    const int bones = m_bones.getSize() < MAX_WEIGHTED_BONES ? m_bones.getSize()
                                                              : MAX_WEIGHTED_BONES;
    const int n = bones < 4 ? bones : 4;
    const Vec3 v = mv.position;
    const double p = pow(2.0, (double)(m_boneFalloffType - 1));

    std::vector<IndexedKey> weights;
    weights.reserve((size_t)bones);
    for (int b = 0; b < bones; ++b) {
        Bone* bone = m_bones[b];
        float weight = 0.0f;
        if (bone) {
            const Matrix& r = bone->getRestMatrix(0.0);
            const Vec3 start(r(3, 0), r(3, 1), r(3, 2));
            const Vec3 dir(r(2, 0), r(2, 1), r(2, 2));
            const float restLength = bone->getRestLength();
            const Vec3 end = start + dir * restLength;
            float distance;
            if ((v - start).dot(dir) < 0.0f)
                distance = (v - start).length();
            else if ((v - end).dot(dir) > 0.0f)
                distance = (v - end).length();
            else
                distance = (v - start).cross(dir).length() / dir.length();

            double strength = bone->strength;
            if (bone->scaleStrength) strength *= restLength;
            const double d = pow((double)distance, p);
            weight = strength / LARGEST_FLOAT >= d ? LARGEST_FLOAT : (float)(strength / d);
            if (bone->limitedRange) {
                const float inner = bone->minRange, outer = bone->maxRange;
                weight = (outer - distance) / outer;
                if (outer < distance) weight = 0.0f;
                if (inner > distance) weight = (float)strength;
            }
            WeightMap* map = b < (int)m_boneMaps.size() ? m_boneMaps[b] : nullptr;
            if (map) weight *= map->getWeight(pointIndex);
            // A weight that is not a number would leave the order undefined.
            if (!std::isfinite(weight)) weight = 0.0f;
        }
        weights.push_back(IndexedKey(b, weight));
    }
    std::sort(weights.begin(), weights.end());

    double total = 0.0;
    for (int k = 0; k < n; ++k) total += weights[k].key;
    for (int k = 0; k < n; ++k) {
        mv.boneIndices[k] = (uint8_t)weights[k].index;
        mv.boneWeights[k] = total > 0.0 ? (float)(weights[k].key / total) : 0.0f;
    }
}

bool PolyMesh::smoothNormals(MeshCorners& corners) {
    const int nv = m_numVertices;
    const size_t points = (size_t)m_pointCount;
    Vec3* normals = corners.normals.get();
    const int* polygonOf = corners.polygon.get();
    // The corners of every point, in corner order (points outside the layer's count stand
    // alone).
    BuildArray<int> start, fill, list;
    BuildArray<float> threshold;
    if (!start.allocate(points + 1, 0) || !fill.allocate(points) ||
        !threshold.allocate((size_t)m_polygonCount))
        return outOfMemory("the smoothing", (int64_t)points * 8 + (int64_t)m_polygonCount * 4);
    for (int i = 0; i < m_polygonCount; ++i) {
        const Polygon& p = m_polygons[i];
        for (int k = 0; k < p.count; ++k) {
            const int idx = p.indices[k];
            if (idx >= 0 && idx < m_pointCount) ++start[(size_t)idx + 1];
        }
    }
    for (size_t i = 0; i < points; ++i) start[i + 1] += start[i];
    for (size_t i = 0; i < points; ++i) fill[i] = start[i];
    if (!list.allocate((size_t)start[points]))
        return outOfMemory("the smoothing", (int64_t)start[points] * 4);
    {
        int v = 0;
        for (int i = 0; i < m_polygonCount; ++i) {
            const Polygon& p = m_polygons[i];
            for (int k = 0; k < p.count; ++k, ++v) {
                const int idx = p.indices[k];
                if (idx >= 0 && idx < m_pointCount) list[(size_t)fill[(size_t)idx]++] = v;
            }
        }
    }
    fill.clear();

    // The smoothing threshold of every polygon's surface.
    for (int i = 0; i < m_polygonCount; ++i)
        threshold[(size_t)i] = surfaceAt(m_polygons[i].surface)->getSmoothingThreshold();

    SharedPointSmoother shared;
    for (size_t pt = 0; pt < points; ++pt) {
        const int s = start[pt], e = start[pt + 1];
        if (e - s > PAIRWISE_CORNERS) {
            if (!shared.smooth(normals, polygonOf, list.get() + s, e - s, m_polygonNormals,
                               threshold.get()))
                return outOfMemory("the smoothing", (int64_t)(e - s) * 64);
        } else {
            for (int a = s; a < e; ++a) {
                const int d = list[(size_t)a];
                const int u = polygonOf[d];
                const Vec3& nu = m_polygonNormals[u];
                for (int b = a + 1; b < e; ++b) {
                    const int h = list[(size_t)b];
                    const int w = polygonOf[h];
                    const Vec3& nw = m_polygonNormals[w];
                    const float c = nu.dot(nw);
                    if (c >= threshold[(size_t)u]) normals[d] += nw;
                    if (c >= threshold[(size_t)w]) normals[h] += nu;
                }
            }
        }
        if (e > s) {
            const int group = corners.groups++;
            for (int a = s; a < e; ++a) corners.group[(size_t)list[(size_t)a]] = group;
        }
    }
    for (int v = 0; v < nv; ++v) {
        if (corners.group[(size_t)v] < 0) corners.group[(size_t)v] = corners.groups++;
        normals[v].normalize();
    }
    return true;
}

bool PolyMesh::computeCornerKeys(MeshCorners& corners) {
    const size_t nv = (size_t)m_numVertices;
    // The sets the polygons' surfaces fill; the corners of a surface with fewer keep zeros in
    // the rest, as the welding and the records read them.
    int sets = 0, largest = 0;
    bool colours = false;
    for (int i = 0; i < m_polygonCount; ++i) {
        const SurfaceShading* shading = m_shadings[m_polygons[i].surface];
        sets = std::max(sets, std::min(shading->getStageCount(), (int)MeshVertex::MAX_TEXCOORDS));
        colours |= shading->hasVertexColors();
        largest = std::max(largest, m_polygons[i].count);
    }
    corners.sets = sets;
    if (sets == 0 && !colours) return true;
    BuildArray<MeshVertex> scratch;
    if ((sets > 0 && !corners.texCoords.allocate(nv * (size_t)sets)) ||
        (colours && !corners.colours.allocate(nv)) || !scratch.allocate((size_t)largest))
        return outOfMemory("the texture coordinates",
                           (int64_t)nv * (12 * sets + (colours ? 16 : 0)));
    int first = 0;
    for (int i = 0; i < m_polygonCount; ++i) {
        const Polygon& p = m_polygons[i];
        // The shadings fill records: one per corner of the polygon, with its position.
        for (int k = 0; k < p.count; ++k) {
            MeshVertex& r = scratch[(size_t)k];
            r.position = p.getCorner(k);
            r.color = Color(0.0f, 0.0f, 0.0f, 0.0f);
            for (int st = 0; st < sets; ++st) r.texCoords[st] = Vec3(0.0f, 0.0f, 0.0f);
        }
        SurfaceShading* shading = m_shadings[p.surface];
        shading->computeTexCoords(m_layerNumber, m_polygonNormals[i], p, scratch.get(), 0);
        shading->computeVertexColors(m_layerNumber, p, scratch.get(), 0);
        for (int k = 0; k < p.count; ++k) {
            const MeshVertex& r = scratch[(size_t)k];
            const size_t corner = (size_t)(first + k);
            for (int st = 0; st < sets; ++st)
                corners.texCoords[corner * (size_t)sets + (size_t)st] = r.texCoords[st];
            if (colours) corners.colours[corner] = r.color;
        }
        first += p.count;
    }
    return true;
}

bool PolyMesh::weldVertices(const MeshCorners& corners) {
    TriList& t = m_triList;
    const int numTriangles = t.numIndices / 3;
    const int tags = m_shadings.getSize();
    const size_t room = (size_t)(t.numIndices > 0 ? t.numIndices : 1);
    const size_t groups = (size_t)(corners.groups > 0 ? corners.groups : 1);
    // The new indices and, per new vertex, the corner it is made from.
    BuildArray<int> newIndices, madeFrom, firstNew;
    if (!newIndices.allocate(room) || !madeFrom.allocate(room) || !firstNew.allocate(groups, -1))
        return outOfMemory("the welded indices", (int64_t)room * 8 + (int64_t)groups * 4);
    int highest = 0, position = 0;
    {
        // Chains of new vertices per point group, in creation order, valid for the surface that
        // stamped them; a group with a long chain in a surface files its vertices in the index.
        BuildArray<int> head, tail, stamp, chainLength, link, bucketStart, bucketFill, order;
        BuildArray<unsigned char> filed;
        WeldIndex index;
        if (!head.allocate(groups) || !tail.allocate(groups) || !stamp.allocate(groups, -1) ||
            !chainLength.allocate(groups) || !filed.allocate(groups) || !link.allocate(room) ||
            !bucketStart.allocate((size_t)tags + 1, 0) || !bucketFill.allocate((size_t)tags) ||
            !order.allocate((size_t)numTriangles) || !index.reset((int)room))
            return outOfMemory("the weld", (int64_t)room * 8 + (int64_t)groups * 17);

        // The triangles of every surface in list order.
        for (int tri = 0; tri < numTriangles; ++tri) {
            const int s = t.triangleSurfaces[tri];
            if (s >= 0 && s < tags) ++bucketStart[(size_t)s + 1];
        }
        for (int s = 0; s < tags; ++s) bucketStart[(size_t)s + 1] += bucketStart[(size_t)s];
        for (int s = 0; s < tags; ++s) bucketFill[(size_t)s] = bucketStart[(size_t)s];
        for (int tri = 0; tri < numTriangles; ++tri) {
            const int s = t.triangleSurfaces[tri];
            if (s >= 0 && s < tags) order[(size_t)bucketFill[(size_t)s]++] = tri;
        }

        for (int j = 0; j < tags; ++j) {
            const int vertexStart = highest, indexStart = position;
            const int stages = m_shadings[j]->getStageCount();
            for (int q = bucketStart[(size_t)j]; q < bucketStart[(size_t)j + 1]; ++q) {
                const int tri = order[(size_t)q];
                for (int c = 0; c < 3; ++c) {
                    const int o = t.indices[tri * 3 + c];
                    const size_t g = (size_t)corners.group[(size_t)o];
                    if (stamp[g] != j) {
                        stamp[g] = j;
                        head[g] = tail[g] = -1;
                        chainLength[g] = 0;
                        filed[g] = 0;
                    }
                    int match = -1;
                    bool walk = !filed[g];
                    if (filed[g]) {
                        match = index.find(corners, o, j, (int)g, stages, madeFrom.get(),
                                           vertexStart);
                        if (match == WeldIndex::NOT_LOOKED) {
                            match = -1;
                            walk = true;
                        }
                    }
                    for (int cand = walk ? head[g] : -1; cand >= 0; cand = link[(size_t)cand])
                        if (weldsWith(corners, madeFrom[(size_t)cand], o, stages)) {
                            match = cand;
                            break;
                        }
                    if (match < 0) {
                        CHECK(highest < t.numIndices);
                        madeFrom[(size_t)highest] = o;
                        link[(size_t)highest] = -1;
                        if (tail[g] >= 0)
                            link[(size_t)tail[g]] = highest;
                        else
                            head[g] = highest;
                        tail[g] = highest;
                        if (firstNew[g] < 0) firstNew[g] = highest;
                        ++chainLength[g];
                        if (filed[g]) {
                            if (!index.insert(corners, o, highest, j, (int)g, stages))
                                return outOfMemory("the weld index", (int64_t)highest * 32);
                        } else if (chainLength[g] > CHAIN_WALK) {
                            filed[g] = 1;
                            for (int cand = head[g]; cand >= 0; cand = link[(size_t)cand])
                                if (!index.insert(corners, madeFrom[(size_t)cand], cand, j,
                                                  (int)g, stages))
                                    return outOfMemory("the weld index", (int64_t)highest * 32);
                        }
                        match = highest++;
                    }
                    newIndices[(size_t)position++] = match;
                }
                const int a = newIndices[(size_t)position - 3],
                          b = newIndices[(size_t)position - 2],
                          c = newIndices[(size_t)position - 1];
                if (a == b || b == c || a == c) position -= 3;
            }
            if (position > indexStart) {
                BuildArray<int> local;
                if (!local.allocate((size_t)(position - indexStart)))
                    return outOfMemory("the local indices", (int64_t)(position - indexStart) * 4);
                for (int i = indexStart; i < position; ++i)
                    local[(size_t)(i - indexStart)] = newIndices[(size_t)i] - vertexStart;
                t.subsetSurfaces.set(t.subsetSurfaces.getSize(), j);
                t.indexStarts.set(t.indexStarts.getSize(), indexStart);
                t.vertexStarts.set(t.vertexStarts.getSize(), vertexStart);
                t.vertexEnds.set(t.vertexEnds.getSize(), highest);
                t.indexEnds.set(t.indexEnds.getSize(), position);
                t.localIndices.set(t.localIndices.getSize(), local.get());
                local.release();
            }
        }
    }

    // The corners' triangles and the polygon normals have done their work.
    delete[] t.indices;
    t.indices = nullptr;
    delete[] t.triangleSurfaces;
    t.triangleSurfaces = nullptr;
    delete[] m_polygonNormals;
    m_polygonNormals = nullptr;

    // Every welded record once, from its corner: what the shadings did not fill stays zero.
    MeshVertex* records = newVerticesToFill(highest);
    if (!records)
        return outOfMemory("the welded vertices", (int64_t)sizeof(MeshVertex) * highest);
    const bool bones = m_bones.getSize() > 0;
    const int sets = corners.sets;
    for (int h = 0; h < highest; ++h) {
        const int o = madeFrom[(size_t)h];
        const int polygon = corners.polygon[(size_t)o];
        const Polygon& p = m_polygons[polygon];
        const int k = o - corners.polygonFirst[(size_t)polygon];
        MeshVertex& r = records[h];
        memset((void*)&r, 0, sizeof r);
        r.position = p.getCorner(k);
        r.normal = corners.normals[(size_t)o];
        if (corners.colours.get()) r.color = corners.colours[(size_t)o];
        const Vec3* tex = corners.texCoordsOf(o);
        for (int st = 0; st < sets; ++st) r.texCoords[st] = tex[st];
        r.polygonIndex = polygon;
        r.pointGroup = firstNew[(size_t)corners.group[(size_t)o]];
        if (bones) computeSkinWeights(p.indices[k], r);
    }
    m_boneMaps.clear();
    delete[] t.vertices;
    t.vertices = records;
    t.indices = newIndices.release();
    t.numVertices = highest;
    t.numIndices = position;
    return true;
}

void PolyMesh::createSubsets() {
    TriList& t = m_triList;
    const bool skinned = m_bones.getSize() > 0;
    Engine* engine = getEngine();
    for (int i = 0; i < t.subsetSurfaces.getSize(); ++i) {
        const int s = t.subsetSurfaces[i];
        SurfaceShading* shading = m_shadings[s];
        Surface* surface = surfaceAt(s);
        // Held by the list before it is filled, so that nothing is lost when the memory runs
        // out on the way.
        std::unique_ptr<Subset> made(skinned ? (Subset*)new SubsetDynamic(engine, shading, surface)
                                              : (Subset*)new SubsetStatic(engine, shading, surface));
        m_subsets.set(m_subsets.getSize(), made.get());
        Subset* subset = made.release();
        subset->addTriangles(t.localIndices[i], t.indexEnds[i] - t.indexStarts[i]);
        subset->addVertices(t.vertices + t.vertexStarts[i], t.vertexEnds[i] - t.vertexStarts[i]);
    }
}

void PolyMesh::makeAtlasUVs(MeshVertex* vertices) {
    CHECK((m_numVertices % 3) ==0);
    if (!vertices || m_numVertices < 6) {
        REPORT_ERROR("%s: %d vertices are too few for an atlas\n",
                     quotedName(m_name.c_str()).c_str(), m_numVertices);
        return;
    }
    const int g = (int)sqrt((double)(m_numVertices / 3));
    const float step = 1.0f / (float)g;
    int i = 0, j = 0;
    for (int q = 0; q < m_numVertices / 6; ++q) {
        const float u = (float)i / (float)g, v = (float)j / (float)g;
        const float uv[6][2] = {{u, v}, {u + step, v}, {u, v + step},
                                {u + step, v + step}, {u, v + step}, {u + step, v}};
        for (int k = 0; k < 6; ++k) {
            vertices[q * 6 + k].texCoords[0].x = uv[k][0];
            vertices[q * 6 + k].texCoords[0].y = uv[k][1];
        }
        ++i;
        if (i == g - 1) {
            i = 0;
            ++j;
        }
    }
}
