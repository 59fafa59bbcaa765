/*
 * Builds a single-stream Direct3D 9 vertex layout for one surface shading, packs mesh vertices
 * into it and fills in per-vertex tangent frames. The constructor fixes the layout once: it
 * records the offsets, stage count, volume flags and bone-weight count, then creates one
 * declaration per engine device. packVertex replays the same element order from those fields, and
 * a check ties the number of words it writes to the stride. computeTangentFrames works in place on
 * a buffer of vertices already packed this way. It relies on the tangent words that packVertex
 * zeroes.
 */
#include "obr/vertexdeclaration.h"

#include <stdint.h>
#include <string.h>

#include "common/binfile/report.h"
#include "obr/3dmath.h"
#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"

namespace {

// Position, normal, colour, eight stages, four tangent elements, indices, weights and the end.
const int MAX_ELEMENTS = 2 + 1 + SurfaceShading::MAX_STAGES + 4 + 2 + 1;

// Every element sits in stream 0 with the default tessellation method, so only the offset, type
// and usage vary.
D3DVERTEXELEMENT9 element(int offset, BYTE type, BYTE usage, BYTE usageIndex) {
    D3DVERTEXELEMENT9 e;
    e.Stream = 0;
    e.Offset = (WORD)offset;
    e.Type = type;
    e.Method = D3DDECLMETHOD_DEFAULT;
    e.Usage = usage;
    e.UsageIndex = usageIndex;
    return e;
}

Vec3 readVec3(const unsigned char* at) {
    Vec3 v;
    memcpy(&v, at, sizeof(v));
    return v;
}

void writeVec3(unsigned char* at, const Vec3& v) { memcpy(at, &v, sizeof(v)); }

float readFloat(const unsigned char* at) {
    float f;
    memcpy(&f, at, sizeof(f));
    return f;
}

}  // namespace

VertexDeclaration::VertexDeclaration(Engine* engine, SurfaceShading* shading)
    : EngineObject(engine),
      m_stride(0),
      m_softwareVertexProcessing(engine ? !engine->hardwareVertexShaders : false),
      m_shading(shading),
      m_texCoordOffset(0),
      m_tangentOffset(0),
      m_colorOffset(0),
      m_stageCount(0),
      m_boneWeights(0) {
    for (bool& volume : m_stageIsVolume) volume = false;

    D3DVERTEXELEMENT9 elements[MAX_ELEMENTS];
    int n = 0;
    int offset = 0;
    // The 12-byte position and normal always come first, so a colour or tangent offset that has
    // been set is never below 24. The packer uses a zero offset to mean the element is absent.
    elements[n++] = element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    offset += 12;
    elements[n++] = element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    offset += 12;
    if (shading && shading->hasVertexColors()) {
        m_colorOffset = offset;
        elements[n++] = element(offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
        offset += 4;
    }
    m_stageCount = shading ? shading->getStageCount() : 0;
    // The stage count is clamped to the range of m_stageIsVolume and to the element array's room.
    if (m_stageCount > SurfaceShading::MAX_STAGES) m_stageCount = SurfaceShading::MAX_STAGES;
    if (m_stageCount < 0) m_stageCount = 0;
    for (int i = 0; i < m_stageCount; ++i) {
        TextureLayer* stage = shading->getStage(i);
        m_stageIsVolume[i] = stage && stage->isMappingAnimated();
        // This is overwritten for each stage, so it ends as the offset of the last stage's
        // coordinates; computeTangentFrames reads its u there.
        m_texCoordOffset = offset;
        elements[n++] = element(offset, m_stageIsVolume[i] ? D3DDECLTYPE_FLOAT3 : D3DDECLTYPE_FLOAT2,
                                D3DDECLUSAGE_TEXCOORD, (BYTE)i);
        offset += m_stageIsVolume[i] ? 12 : 8;
    }
    if (shading && shading->needsTangents()) {
        m_tangentOffset = offset;
        for (int k = 0; k < 4; ++k) {
            // The four tangent elements use the TEXCOORD usage indices right after the stages;
            // with two stages they are TEXCOORD2 to TEXCOORD5.
            elements[n++] =
                element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TEXCOORD, (BYTE)(m_stageCount + k));
            offset += 12;
        }
    }
    m_boneWeights = shading ? shading->getNumBoneWeights() : 0;
    if (m_boneWeights > 4) m_boneWeights = 4;
    if (m_boneWeights < 0) m_boneWeights = 0;
    if (m_boneWeights > 0) {
        elements[n++] = element(offset, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
        offset += 4;
        // The FLOAT1 to FLOAT4 declaration types are consecutive, so three weights give FLOAT3.
        // For example, position and normal (24) plus colour (4) plus two 2D stages (16) plus two
        // weights (4 + 8) give a stride of 56.
        elements[n++] = element(offset, (BYTE)(D3DDECLTYPE_FLOAT1 + m_boneWeights - 1),
                                D3DDECLUSAGE_BLENDWEIGHT, 0);
        offset += 4 * m_boneWeights;
    }
    elements[n++] = D3DVERTEXELEMENT9 D3DDECL_END();
    m_stride = offset;

    int devices = engine ? engine->numDevices : 0;
    // There is one slot per device; a device that is missing or fails creation keeps a null slot,
    // and apply then sets a null declaration.
    m_declarations.setSize(devices > 0 ? devices : 0);
    for (int d = 0; d < devices; ++d) {
        IDirect3DVertexDeclaration9* declaration = nullptr;
        IDirect3DDevice9* device = engine->devices[d];
        if (!device || FAILED(device->CreateVertexDeclaration(elements, &declaration)))
            declaration = nullptr;
        m_declarations[d] = declaration;
    }
}

VertexDeclaration::~VertexDeclaration() {
    for (int d = 0; d < m_declarations.getSize(); ++d)
        if (m_declarations[d]) m_declarations[d]->Release();
}

// An out-of-range device index gives null rather than indexing the array.
IDirect3DVertexDeclaration9* VertexDeclaration::getDeclaration(int device) const {
    return device >= 0 && device < m_declarations.getSize() ? m_declarations[device] : nullptr;
}

void VertexDeclaration::apply() {
    Engine* engine = getEngine();
    if (!engine || !engine->d3ddevice) return;
    engine->d3ddevice->SetVertexDeclaration(getDeclaration(engine->currentDevice));
}

void VertexDeclaration::packVertex(void* out, const MeshVertex& v) const {
    // At most 6 + 1 + 8 * 3 + 12 + 1 + 4 words.
    uint32_t words[48];
    int i = 0;
    auto put = [&](float f) { memcpy(&words[i++], &f, 4); };
    put(v.position.x);
    put(v.position.y);
    put(v.position.z);
    put(v.normal.x);
    put(v.normal.y);
    put(v.normal.z);
    // Colour channels are divided by the shading's colour range, and alpha is kept. For example,
    // with a range of 255, red 255 becomes 1.0 before packing to ARGB.
    if (m_colorOffset) {
        float range = (float)m_shading->getColorRange();
        Color c(v.color.r / range, v.color.g / range, v.color.b / range, v.color.a);
        words[i++] = c.toARGB();
    }
    for (int s = 0; s < m_stageCount; ++s) {
        put(v.texCoords[s].x);
        put(v.texCoords[s].y);
        if (m_stageIsVolume[s]) put(v.texCoords[s].z);
    }
    if (m_tangentOffset)
        for (int k = 0; k < 12; ++k) words[i++] = 0;
    if (m_boneWeights > 0) {
        // The four bone index bytes go in as one UBYTE4 word.
        memcpy(&words[i++], v.boneIndices, 4);
        for (int k = 0; k < m_boneWeights; ++k) put(v.boneWeights[k]);
    }
    const int* stride = &m_stride;
    // If this fails, the packer and the constructor disagree about the layout.
    CHECK(i * 4 == stride[0]);
    memcpy(out, words, (size_t)i * 4);
}

bool VertexDeclaration::computeTangentFrames(void* bytes, const int* indices, int numVertices,
                                             int numIndices) {
    // Without tangents in the layout there is nothing to fill, and the result is still true.
    if (!m_shading || !m_shading->needsTangents() || !m_tangentOffset || !bytes) return true;
    unsigned char* base = (unsigned char*)bytes;
    const int stride = m_stride;
    const int uOffset = m_texCoordOffset;
    auto at = [&](int vertex) { return base + (size_t)vertex * stride; };

    bool reported = false;
    // Only whole triangles are used; for example, 7 indices give 2 triangles, and the last index
    // is ignored.
    const int triangles = indices && numIndices > 0 ? numIndices / 3 : 0;
    for (int k = 0; k < triangles; ++k) {
        const int* index = indices + 3 * k;
        bool inside = true;
        for (int j = 0; j < 3; ++j) inside = inside && index[j] >= 0 && index[j] < numVertices;
        if (!inside) {
            if (!reported)
                REPORT_ERROR("tangent frames: triangle %d has an index outside the %d vertices", k,
                             numVertices);
            reported = true;
            continue;
        }
        unsigned char* v0 = at(index[0]);
        unsigned char* v1 = at(index[1]);
        unsigned char* v2 = at(index[2]);
        Vec3 p0 = readVec3(v0), p1 = readVec3(v1), p2 = readVec3(v2);
        float u0 = readFloat(v0 + uOffset), u1 = readFloat(v1 + uOffset),
              u2 = readFloat(v2 + uOffset);
        Vec3 n0 = readVec3(v0 + 12);
        // The tangent is built from the edge vectors at corner 1, each weighted by the other
        // edge's u difference. The normal of corner 0 gives the cross vector, which is taken
        // before t is normalised.
        Vec3 t = (p2 - p1) * (u0 - u1) - (p0 - p1) * (u2 - u1);
        Vec3 c = t.cross(n0);
        t.normalize();
        c.normalize();
        // The vectors are added to all three corners, so a vertex shared by several triangles sums
        // their frames.
        for (unsigned char* v : {v0, v1, v2}) {
            unsigned char* frame = v + m_tangentOffset;
            writeVec3(frame, readVec3(frame) + c);
            writeVec3(frame + 12, readVec3(frame + 12) + t);
        }
    }

    // This pass visits every vertex, not only those used by triangles. It writes back the
    // normalised normal as well.
    for (int i = 0; i < numVertices; ++i) {
        unsigned char* v = at(i);
        unsigned char* frame = v + m_tangentOffset;
        Vec3 e0 = readVec3(frame), e1 = readVec3(frame + 12);
        e0.normalize();
        e1.normalize();
        Vec3 e2 = e0.cross(e1);
        Vec3 normal = readVec3(v + 12);
        normal.normalize();
        writeVec3(v + 12, normal);
        // The third vector is turned to the same side as the vertex normal.
        if (e2.dot(normal) < 0.0f) e2 = -e2;
        writeVec3(frame, e0);
        writeVec3(frame + 12, e1);
        writeVec3(frame + 24, e2);
    }
    return true;
}
