#include "obr/subset.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "common/binfile/report.h"
#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/shaderpair.h"
#include "obr/vertexdeclaration.h"

namespace {

int deviceCount(Engine* engine) { return engine && engine->numDevices > 0 ? engine->numDevices : 0; }

IDirect3DDevice9* deviceAt(Engine* engine, int i) { return engine->devices[i]; }

// Writes count indices in the buffer's format: the low 16 bits each for D3DFMT_INDEX16.
void writeIndices(void* out, const int* indices, int count, D3DFORMAT format) {
    if (format == D3DFMT_INDEX32) {
        uint32_t* p = (uint32_t*)out;
        for (int i = 0; i < count; ++i) p[i] = (uint32_t)indices[i];
    } else {
        uint16_t* p = (uint16_t*)out;
        for (int i = 0; i < count; ++i) p[i] = (uint16_t)(indices[i] & 0xFFFF);
    }
}

int indexSize(D3DFORMAT format) { return format == D3DFMT_INDEX32 ? 4 : 2; }

DWORD bufferUsage(const VertexDeclaration* declaration) {
    return D3DUSAGE_WRITEONLY |
           (declaration->isSoftwareVertexProcessing() ? D3DUSAGE_SOFTWAREPROCESSING : 0);
}

}  // namespace

// --- Subset ---------------------------------------------------------------------------------

Subset::Subset(Engine* engine, SurfaceShading* shading, Surface* surface)
    : EngineObject(engine),
      m_surface(surface),
      m_declaration(new VertexDeclaration(engine, shading)),
      m_primitiveCount(0),
      m_primitiveType((D3DPRIMITIVETYPE)0),
      m_vertexBufferUsage(0),
      m_vertexBufferSize(0),
      m_vertexCount(0),
      m_indexBufferSize(0),
      m_indexBufferUsage(0),
      m_indexFormat(D3DFMT_INDEX16),
      m_indexCount(0),
      m_color(1.0f, 1.0f, 1.0f, 1.0f) {
    int devices = deviceCount(engine);
    m_vertexBuffers.setSize(devices);
    m_indexBuffers.setSize(devices);
    for (int d = 0; d < devices; ++d) {
        m_vertexBuffers[d] = nullptr;
        m_indexBuffers[d] = nullptr;
    }
}

Subset::~Subset() {
    releaseBuffers();
    delete m_declaration;
}

void Subset::releaseBuffers() {
    for (int d = 0; d < m_vertexBuffers.getSize(); ++d)
        if (m_vertexBuffers[d]) {
            m_vertexBuffers[d]->Release();
            m_vertexBuffers[d] = nullptr;
        }
    for (int d = 0; d < m_indexBuffers.getSize(); ++d)
        if (m_indexBuffers[d]) {
            m_indexBuffers[d]->Release();
            m_indexBuffers[d] = nullptr;
        }
}

IDirect3DVertexBuffer9* Subset::getVertexBuffer(int device) const {
    return device >= 0 && device < m_vertexBuffers.getSize() ? m_vertexBuffers[device] : nullptr;
}

IDirect3DIndexBuffer9* Subset::getIndexBuffer(int device) const {
    return device >= 0 && device < m_indexBuffers.getSize() ? m_indexBuffers[device] : nullptr;
}

int Subset::draw(ShaderPair* pair, double time, const ObjectLightList& shadowLights) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    if (!device) return 0;
    IDirect3DVertexBuffer9* vertices = getVertexBuffer(engine->currentDevice);
    IDirect3DIndexBuffer9* indices = getIndexBuffer(engine->currentDevice);
    if (!vertices || !indices) return 0;

    device->SetSoftwareVertexProcessing(m_declaration->isSoftwareVertexProcessing());
    pair->setShading(m_declaration->getShading());
    pair->setStates(m_surface, time);
    m_declaration->apply();
    if (pair->selectShaders()) pair->setTextures(m_surface, time, shadowLights);
    device->SetStreamSource(0, vertices, 0, (UINT)m_declaration->getStride());
    device->SetIndices(indices);
    device->DrawIndexedPrimitive(m_primitiveType, 0, 0, (UINT)m_vertexCount, 0,
                                 (UINT)m_primitiveCount);
    engine->drawCalls += 1;
    engine->primitiveCount += m_primitiveCount;
    return 1;
}

bool Subset::appendIndices(const int* indices, int count, D3DPRIMITIVETYPE type,
                           int perPrimitive) {
    if (m_primitiveType != 0 && m_primitiveType != type) return false;
    if (count < 0 || (count > 0 && !indices)) return false;
    m_primitiveType = type;
    m_primitiveCount += count / perPrimitive;
    m_indices.setRange(m_indexCount, indices, count);
    m_indexCount += count;
    return true;
}

D3DFORMAT Subset::indexFormatFor(int highestIndex) const {
    if (highestIndex <= 0xFFFF) return D3DFMT_INDEX16;
    Engine* engine = getEngine();
    DWORD maxIndex = engine ? engine->activeCaps.MaxVertexIndex : 0;
    if (maxIndex > 0xFFFF && (DWORD)highestIndex <= maxIndex) return D3DFMT_INDEX32;
    REPORT_ERROR("too many indices");
    return D3DFMT_UNKNOWN;
}

// --- SubsetStatic ---------------------------------------------------------------------------

bool SubsetStatic::addVertices(const MeshVertex* vertices, int count) {
    if (m_built || count < 0 || (count > 0 && !vertices)) return false;
    const int stride = m_declaration->getStride();
    if ((long long)(m_vertexCount + (long long)count) * stride > INT_MAX) return false;
    m_vertexBytes.setSize((m_vertexCount + count) * stride);
    unsigned char* out = m_vertexBytes.getData() + (size_t)m_vertexCount * stride;
    for (int i = 0; i < count; ++i) m_declaration->packVertex(out + (size_t)i * stride, vertices[i]);
    m_vertexCount += count;
    return true;
}

bool SubsetStatic::addTriangles(const int* indices, int count) {
    return !m_built && appendIndices(indices, count, D3DPT_TRIANGLELIST, 3);
}

bool SubsetStatic::addLines(const int* indices, int count) {
    return !m_built && appendIndices(indices, count, D3DPT_LINELIST, 2);
}

bool SubsetStatic::build() {
    if (m_built) return false;
    Engine* engine = getEngine();
    const DWORD usage = bufferUsage(m_declaration);
    m_vertexBufferUsage = m_indexBufferUsage = usage;

    // A subset the device cannot address is not built: drawn with cut indices it would join
    // the wrong vertices.
    int highest = 0;
    const int* indices = m_indices.getData();
    for (int i = 0; i < m_indexCount; ++i)
        if (indices[i] > highest) highest = indices[i];
    const D3DFORMAT format = indexFormatFor(highest);
    if (format == D3DFMT_UNKNOWN) return false;

    m_declaration->computeTangentFrames(m_vertexBytes.getData(), indices, m_vertexCount,
                                        m_indexCount);

    const int stride = m_declaration->getStride();
    const UINT vertexBytes = (UINT)stride * (UINT)m_vertexCount;
    const int devices = deviceCount(engine);
    for (int d = 0; d < devices; ++d) {
        IDirect3DDevice9* device = deviceAt(engine, d);
        IDirect3DVertexBuffer9* buffer = nullptr;
        if (!device ||
            FAILED(device->CreateVertexBuffer(vertexBytes, usage, 0, D3DPOOL_MANAGED, &buffer,
                                              nullptr)) ||
            !buffer)
            return false;
        m_vertexBuffers[d] = buffer;
        void* data = nullptr;
        if (FAILED(buffer->Lock(0, 0, &data, 0)) || !data) return false;
        if (vertexBytes) memcpy(data, m_vertexBytes.getData(), vertexBytes);
        buffer->Unlock();
        buffer->PreLoad();
    }

    m_indexFormat = format;
    m_indexBufferSize = m_indexCount * indexSize(format);
    for (int d = 0; d < devices; ++d) {
        IDirect3DDevice9* device = deviceAt(engine, d);
        IDirect3DIndexBuffer9* buffer = nullptr;
        if (!device ||
            FAILED(device->CreateIndexBuffer((UINT)m_indexBufferSize, usage, format,
                                             D3DPOOL_MANAGED, &buffer, nullptr)) ||
            !buffer)
            return false;
        m_indexBuffers[d] = buffer;
        void* data = nullptr;
        if (FAILED(buffer->Lock(0, 0, &data, 0)) || !data) return false;
        writeIndices(data, indices, m_indexCount, format);
        buffer->Unlock();
        buffer->PreLoad();
    }
    m_built = true;
    return true;
}

// --- SubsetDynamic --------------------------------------------------------------------------

bool SubsetDynamic::addLines(const int* indices, int count) {
    return appendIndices(indices, count, D3DPT_LINELIST, 2);
}

bool SubsetDynamic::createBuffers(bool staticVertices, bool staticIndices, int vertexCount,
                                  int indexCount) {
    if (m_created || vertexCount < 0 || indexCount < 0) return false;
    Engine* engine = getEngine();
    const int stride = m_declaration->getStride();
    const D3DFORMAT format = indexFormatFor(vertexCount - 1);
    if (format == D3DFMT_UNKNOWN) return false;
    if ((long long)vertexCount * stride > INT_MAX ||
        (long long)indexCount * indexSize(format) > INT_MAX)
        return false;

    const DWORD usage = bufferUsage(m_declaration);
    m_vertexBufferUsage = usage | (staticVertices ? 0 : D3DUSAGE_DYNAMIC);
    m_vertexBufferSize = vertexCount * stride;
    m_indexBufferUsage = usage | (staticIndices ? 0 : D3DUSAGE_DYNAMIC);
    m_indexFormat = format;
    m_indexBufferSize = indexCount * indexSize(format);
    const int devices = deviceCount(engine);
    for (int d = 0; d < devices; ++d) {
        IDirect3DDevice9* device = deviceAt(engine, d);
        IDirect3DVertexBuffer9* buffer = nullptr;
        if (!device ||
            FAILED(device->CreateVertexBuffer((UINT)m_vertexBufferSize, m_vertexBufferUsage, 0,
                                              staticVertices ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT,
                                              &buffer, nullptr)) ||
            !buffer)
            return false;
        m_vertexBuffers[d] = buffer;
    }
    for (int d = 0; d < devices; ++d) {
        IDirect3DDevice9* device = deviceAt(engine, d);
        IDirect3DIndexBuffer9* buffer = nullptr;
        if (!device ||
            FAILED(device->CreateIndexBuffer((UINT)m_indexBufferSize, m_indexBufferUsage, format,
                                             staticIndices ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT,
                                             &buffer, nullptr)) ||
            !buffer)
            return false;
        m_indexBuffers[d] = buffer;
    }
    m_created = true;
    return true;
}

bool SubsetDynamic::setVertices(const MeshVertex* vertices, int count) {
    const int stride = m_declaration->getStride();
    if (!m_created || count < 0 || (count > 0 && !vertices) || count > m_vertexBufferSize / stride)
        return false;
    for (int d = 0; d < m_vertexBuffers.getSize(); ++d)
        if (!m_vertexBuffers[d]) return false;
    const DWORD flags = (m_vertexBufferUsage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;
    for (int d = 0; d < m_vertexBuffers.getSize(); ++d) {
        void* data = nullptr;
        if (FAILED(m_vertexBuffers[d]->Lock(0, 0, &data, flags)) || !data) return false;
        unsigned char* out = (unsigned char*)data;
        for (int i = 0; i < count; ++i) m_declaration->packVertex(out + (size_t)i * stride, vertices[i]);
        m_vertexBuffers[d]->Unlock();
    }
    m_vertexCount = count;
    return true;
}

bool SubsetDynamic::setIndices(const int* indices, int count) {
    if (m_primitiveType != 0 && m_primitiveType != D3DPT_TRIANGLELIST) return false;
    if (!m_created || count < 0 || (count > 0 && !indices) ||
        count > m_indexBufferSize / indexSize(m_indexFormat))
        return false;
    for (int d = 0; d < m_indexBuffers.getSize(); ++d)
        if (!m_indexBuffers[d]) return false;
    const DWORD flags = (m_indexBufferUsage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;
    for (int d = 0; d < m_indexBuffers.getSize(); ++d) {
        void* data = nullptr;
        if (FAILED(m_indexBuffers[d]->Lock(0, 0, &data, flags)) || !data) return false;
        writeIndices(data, indices, count, m_indexFormat);
        m_indexBuffers[d]->Unlock();
    }
    m_indexCount = count;
    m_primitiveCount = count / 3;
    m_primitiveType = D3DPT_TRIANGLELIST;
    return true;
}

void SubsetDynamic::onDeviceLost() {
    if (m_vertexBufferUsage & D3DUSAGE_DYNAMIC)
        for (int d = 0; d < m_vertexBuffers.getSize(); ++d)
            if (m_vertexBuffers[d]) {
                m_vertexBuffers[d]->Release();
                m_vertexBuffers[d] = nullptr;
            }
    if (m_indexBufferUsage & D3DUSAGE_DYNAMIC)
        for (int d = 0; d < m_indexBuffers.getSize(); ++d)
            if (m_indexBuffers[d]) {
                m_indexBuffers[d]->Release();
                m_indexBuffers[d] = nullptr;
            }
}

void SubsetDynamic::onDeviceReset() {
    if (!m_created) return;
    Engine* engine = getEngine();
    const int devices = deviceCount(engine);
    for (int d = 0; d < devices; ++d) {
        IDirect3DDevice9* device = deviceAt(engine, d);
        if (!device) continue;
        if ((m_vertexBufferUsage & D3DUSAGE_DYNAMIC) && !m_vertexBuffers[d]) {
            IDirect3DVertexBuffer9* buffer = nullptr;
            if (FAILED(device->CreateVertexBuffer((UINT)m_vertexBufferSize, m_vertexBufferUsage,
                                                  0, D3DPOOL_DEFAULT, &buffer, nullptr)))
                buffer = nullptr;
            m_vertexBuffers[d] = buffer;
        }
        if ((m_indexBufferUsage & D3DUSAGE_DYNAMIC) && !m_indexBuffers[d]) {
            IDirect3DIndexBuffer9* buffer = nullptr;
            if (FAILED(device->CreateIndexBuffer((UINT)m_indexBufferSize, m_indexBufferUsage,
                                                 m_indexFormat, D3DPOOL_DEFAULT, &buffer,
                                                 nullptr)))
                buffer = nullptr;
            m_indexBuffers[d] = buffer;
        }
    }
}
