#include "obr/hvsprite.h"

#include <math.h>
#include <string.h>

#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/metascene.h"
#include "obr/node.h"
#include "obr/particle.h"
#include "obr/builtintexture.h"
#include "obr/subset.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"

namespace {

const char* const PARTICLE_PICTURE = "(particle)";
const int PARTICLE_KIND = 7;
// Texture layer blend mode that multiplies the surface colour.
const int BLEND_MULTIPLY = 3;
const int PROJECTION_UV = 5;

}  // namespace

// ---- HyperVoxel ----

HyperVoxel::HyperVoxel(Engine* engine)
    : EngineObject(engine),
      m_dissolve(0.0f),
      m_particleSize(0.0f),
      m_sizeVariation(0.0f),
      m_blendingMode(1),
      m_blendingGroup(0),
      m_luminosity(1.0f),
      m_opacity(1.0f),
      m_density(1.0f),
      m_nearClip(0.0f),
      m_useAllLights(false),
      m_stretchAmount(0.0f),
      m_stretchDirection(0),
      m_alignToPath(false),
      m_maintainVolume(false),
      m_slices(0),
      m_textureAmplitude(0.0f) {
    for (EnvelopedValue& c : m_color) c.setValue(200.0f / 255.0f);
}

HyperVoxel::~HyperVoxel() {
    for (int i = 0; i < m_textureLayers.getSize(); ++i) delete m_textureLayers[i];
}

void HyperVoxel::addTextureLayer(TextureLayer* layer) {
    if (layer) m_textureLayers.set(m_textureLayers.getSize(), layer);
}

TextureLayer* HyperVoxel::getTextureLayer(int i) const {
    return i >= 0 && i < m_textureLayers.getSize() ? m_textureLayers[i] : nullptr;
}

// ---- HVSprite ----

HVSprite::HVSprite(Engine* engine)
    : HyperVoxel(engine),
      m_surface(nullptr),
      m_spriteLimit(0),
      m_sortEntries(nullptr),
      m_vertices(nullptr),
      m_indices(nullptr),
      m_subset(nullptr),
      m_shading(nullptr),
      m_spriteCount(0) {}

HVSprite::~HVSprite() {
    delete m_subset;
    delete[] m_sortEntries;
    delete m_surface;
    delete[] m_indices;
    delete[] m_vertices;
    delete m_shading;
}

bool HVSprite::init(MetaScene* metaScene) {
    if (m_subset) return true;
    Engine* engine = getEngine();
    if (!m_surface) {
        m_surface = new Surface(metaScene, "(hypervoxel sprite)");
        // Lit by its luminosity alone and added to what lies behind it.
        m_surface->m_diffuse.setValue(0.0f);
        m_surface->m_additiveTransparency.setValue(1.0f);
        m_surface->m_loaded = true;
        Texture* picture = metaScene ? metaScene->findTexture(PARTICLE_PICTURE, 0) : nullptr;
        if (!picture && metaScene) {
            picture = new SpecialTexture(engine, PARTICLE_KIND);
            metaScene->addTexture(picture);
        }
        if (picture) {
            TextureLayer* layer = new TextureLayer;
            layer->m_type = fourCC("IMAP");
            layer->m_channel = fourCC("COLR");
            layer->m_blendMode = BLEND_MULTIPLY;
            layer->m_projection = PROJECTION_UV;
            layer->m_addressU = layer->m_addressV = D3DTADDRESS_CLAMP;
            layer->m_texture = picture;
            m_surface->addTextureLayer(layer);
        }
    }
    m_spriteLimit = MAX_PARTICLES;
    if (!m_shading) m_shading = new SurfaceShading(m_surface, nullptr);
    SubsetDynamic* subset = new SubsetDynamic(engine, m_shading, m_surface);
    if (!subset->createBuffers(false, false, 4 * MAX_PARTICLES, 6 * MAX_PARTICLES)) {
        delete subset;
        return false;
    }
    m_subset = subset;
    m_vertices = new MeshVertex[4 * MAX_PARTICLES];
    memset((void*)m_vertices, 0, sizeof(MeshVertex) * 4 * MAX_PARTICLES);
    m_indices = new int[6 * MAX_PARTICLES];
    m_sortEntries = new Vec3[MAX_PARTICLES];
    for (int i = 0; i < MAX_PARTICLES; ++i) m_sortEntries[i] = Vec3(0.0f, 0.0f, 0.0f);
    return true;
}

void HVSprite::onDeviceReset() {
    if (m_subset) m_subset->onDeviceReset();
}

void HVSprite::onDeviceLost() {
    if (m_subset) m_subset->onDeviceLost();
}

void HVSprite::draw(double time, Particle* particles, Node* camera) {
    Engine* engine = getEngine();
    if (!m_subset || !camera || !engine) return;
    Matrix world;
    camera->getMatrix(world, time, true);
    const Vec3 a = -world.getRow(0), b = world.getRow(1), n = world.getRow(2);
    const float h = m_particleSize.get(time) * 0.5f;
    static const float UV[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
    const Vec3 corners[4] = {a * h + b * h, -(a * h) + b * h, a * h - b * h, -(a * h) - b * h};

    int count = 0;
    for (int s = 0; particles && s < m_spriteLimit; ++s) {
        const Particle& p = particles[s];
        if (!p.alive) continue;
        MeshVertex* v = m_vertices + 4 * count;
        for (int k = 0; k < 4; ++k) {
            v[k].position = p.position + corners[k];
            v[k].texCoords[0] = Vec3(UV[k][0], UV[k][1], 0.0f);
            v[k].normal = n;
            v[k].color = Color(1.0f, 0.0f, 1.0f, 1.0f);
        }
        int* q = m_indices + 6 * count;
        const int base = 4 * count;
        q[0] = base;
        q[1] = base + 1;
        q[2] = base + 2;
        q[3] = base + 2;
        q[4] = base + 1;
        q[5] = base + 3;
        ++count;
    }
    m_spriteCount = count;
    m_subset->setVertices(m_vertices, 4 * count);
    m_subset->setIndices(m_indices, 6 * count);

    Matrix view;
    camera->getInvMatrix(view, time, true);
    engine->effectConstants->setWorld(g_identity);
    engine->effectConstants->setView(view);
    if (count == 0 || !engine->standardPair) return;

    for (int i = 0; i < 3; ++i) m_surface->m_color[i].setValue(m_color[i].get(time));
    m_surface->m_luminosity.setValue(m_luminosity.get(time));
    m_surface->m_transparency.setValue(1.0f - m_opacity.get(time));
    const ObjectLightList noLights;
    m_subset->draw(engine->standardPair, time, noLights);
}

void HVSprite::sortByDepth(int first, int last) {
    // A range of one entry or none is sorted; a reversed one names no entries.
    if (!m_sortEntries || first < 0 || last >= MAX_PARTICLES || first >= last) return;
    const float pivot = m_sortEntries[(first + last) / 2].z;
    int i = first, j = last;
    do {
        while (m_sortEntries[i].z > pivot) ++i;
        while (pivot > m_sortEntries[j].z) --j;
        if (i <= j) {
            Vec3 t = m_sortEntries[i];
            m_sortEntries[i] = m_sortEntries[j];
            m_sortEntries[j] = t;
            ++i;
            --j;
        }
    } while (i <= j);
    if (first < j) sortByDepth(first, j);
    if (i < last) sortByDepth(i, last);
}

// ---- HVVolume ----

HVVolume::HVVolume(Engine* engine)
    : HyperVoxel(engine),
      m_vertexBuffer(nullptr),
      m_indexBuffer(nullptr),
      m_sliceCount(SLICES),
      m_particleLimit(MAX_PARTICLES),
      m_texture(nullptr),
      m_liveCount(0) {
    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    if (!device) return;

    struct SliceVertex {
        float x, y, z;
        float u, v, w;
    };
    static_assert(sizeof(SliceVertex) == STRIDE, "slice vertices are 24 bytes");
    const UINT vertexBytes = (UINT)(m_sliceCount * 4 * STRIDE);
    if (FAILED(device->CreateVertexBuffer(vertexBytes, 0, FVF, D3DPOOL_MANAGED, &m_vertexBuffer,
                                          nullptr)))
        m_vertexBuffer = nullptr;
    void* data = nullptr;
    if (m_vertexBuffer && SUCCEEDED(m_vertexBuffer->Lock(0, vertexBytes, &data, 0)) && data) {
        SliceVertex* v = (SliceVertex*)data;
        for (int k = 0; k < m_sliceCount; ++k) {
            const float c = ((float)k - 16.0f + 0.5f) / 32.0f;
            v[4 * k + 0] = {0.5f, 0.5f, c, 1.0f, 1.0f, c + 0.5f};
            v[4 * k + 1] = {-0.5f, 0.5f, c, 0.0f, 1.0f, c + 0.5f};
            v[4 * k + 2] = {0.5f, -0.5f, c, 1.0f, 0.0f, c + 0.5f};
            v[4 * k + 3] = {-0.5f, -0.5f, c, 0.0f, 0.0f, c + 0.5f};
        }
        m_vertexBuffer->Unlock();
    }

    createIndexBuffer();

    const int n = TEXTURE_SIZE;
    if (FAILED(device->CreateVolumeTexture(n, n, n, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                           &m_texture, nullptr)))
        m_texture = nullptr;
    D3DLOCKED_BOX box;
    if (m_texture && SUCCEEDED(m_texture->LockBox(0, &box, nullptr, 0)) && box.pBits) {
        unsigned char* bits = (unsigned char*)box.pBits;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                memset(bits + (size_t)z * box.SlicePitch + (size_t)y * box.RowPitch, 0, (size_t)n * 4);
        for (int z = 8; z < 24; ++z)
            for (int y = 8; y < 24; ++y)
                for (int x = 8; x < 24; ++x) {
                    if (x != 16 && y != 16 && z != 16) continue;
                    DWORD texel = 0xFF000000u;
                    if (z == 16) texel |= 0x00FF0000u;
                    if (y == 16) texel |= 0x0000FF00u;
                    if (x == 16) texel |= 0x000000FFu;
                    DWORD* row = (DWORD*)(bits + (size_t)z * box.SlicePitch + (size_t)y * box.RowPitch);
                    row[x] = texel;
                }
        m_texture->AddDirtyBox(nullptr);
        m_texture->UnlockBox(0);
    }
}

HVVolume::~HVVolume() {
    if (m_vertexBuffer) m_vertexBuffer->Release();
    if (m_indexBuffer) m_indexBuffer->Release();
    if (m_texture) m_texture->Release();
}

void HVVolume::createIndexBuffer() {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    if (!device || m_indexBuffer) return;
    const UINT bytes = (UINT)(m_particleLimit * m_sliceCount * 6 * sizeof(uint16_t));
    if (FAILED(device->CreateIndexBuffer(bytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                         D3DFMT_INDEX16, D3DPOOL_DEFAULT, &m_indexBuffer, nullptr)))
        m_indexBuffer = nullptr;
}

void HVVolume::onDeviceLost() {
    if (m_indexBuffer) m_indexBuffer->Release();
    m_indexBuffer = nullptr;
}

void HVVolume::onDeviceReset() { createIndexBuffer(); }

Matrix HVVolume::facing(const Vec3& C, const Vec3& Q) {
    const double dx = (double)C.x - Q.x, dy = (double)C.y - Q.y, dz = (double)C.z - Q.z;
    const double yaw = atan2(dx, dz);
    const double pitch = atan2(dy, sqrt(dx * dx + dz * dz));
    const float s1 = (float)-sin(yaw), c1 = (float)cos(yaw);
    const float s2 = (float)-sin(pitch), c2 = (float)cos(pitch);
    // Row-vector matrices carry the images of the axes in their rows: the slices' z axis goes to
    // the direction of the camera, their x axis stays level.
    return Matrix(c1, 0.0f, s1, -s1 * s2, c2, c1 * s2, -s1 * c2, -s2, c1 * c2, 0.0f, 0.0f, 0.0f);
}

void HVVolume::draw(double time, Particle* particles, Node* camera) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    if (!device || !camera) return;

    int live = 0;
    void* data = nullptr;
    if (m_indexBuffer && SUCCEEDED(m_indexBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD)) && data) {
        uint16_t* out = (uint16_t*)data;
        for (int s = 0; particles && s < m_particleLimit; ++s) {
            if (!particles[s].alive) continue;
            uint16_t* q = out + (size_t)live * 6 * m_sliceCount;
            for (int k = 0; k < m_sliceCount; ++k) {
                q[6 * k + 0] = (uint16_t)(4 * k);
                q[6 * k + 1] = (uint16_t)(4 * k + 1);
                q[6 * k + 2] = (uint16_t)(4 * k + 2);
                q[6 * k + 3] = (uint16_t)(4 * k + 2);
                q[6 * k + 4] = (uint16_t)(4 * k + 1);
                q[6 * k + 5] = (uint16_t)(4 * k + 3);
            }
            ++live;
        }
        m_indexBuffer->Unlock();
    }
    m_liveCount = live;

    device->SetStreamSource(0, m_vertexBuffer, 0, STRIDE);
    device->SetIndices(m_indexBuffer);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(FVF);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    Matrix world;
    camera->getMatrix(world, time, true);
    const Vec3 C = world.getTranslation();
    const Vec3 Q = particles ? particles[0].position : Vec3(0.0f, 0.0f, 0.0f);
    const Matrix R = facing(C, Q);
    Matrix T = R;
    const Vec3 sum = R.getRow(0) + R.getRow(1) + R.getRow(2);
    T(3, 0) = 0.5f - 0.5f * sum.x;
    T(3, 1) = 0.5f - 0.5f * sum.y;
    T(3, 2) = 0.5f - 0.5f * sum.z;
    Matrix view;
    camera->getInvMatrix(view, time, true);
    EffectConstants* constants = engine->effectConstants;
    constants->setWorld(R);
    constants->setTextureMatrix(0, T);
    constants->setView(view);
    // The projection stays the one the pass set: the depth buffer holds the scene's depths in
    // its fitted range, and the slices have to be tested against them in the same range.

    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTexture(0, m_texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);

    if (live > 0 && m_vertexBuffer) {
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, (UINT)(4 * m_sliceCount), 0,
                                     (UINT)(live * 2 * m_sliceCount));
        engine->drawCalls += 1;
        engine->primitiveCount += live * 2 * m_sliceCount;
    }

    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_CULLMODE, engine->cullMode);
}
