// HyperVoxel renderers on the recording device: the sprites of the live slots in slot order with
// their corners, texture coordinates and indices, the sprite surface and its shared picture, a
// sprite renderer without init; the volume's slices, texels, rotation, one draw of live x 64
// triangles, the states around it; both renderers across a device loss.
#include "obr/hvsprite.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/metascene.h"
#include "obr/particle.h"
#include "obr/scene.h"
#include "obr/subset.h"
#include "obr/surface.h"
#include "obr/texture.h"
#include "obr/vertexdeclaration.h"
#include "support/engine_setup.h"

namespace {

// Keeps the states each DrawIndexedPrimitive met.
class IndexedSpy : public DrawSpy {
public:
    // One record per indexed draw: the call's arguments as text and the device states read back at
    // the moment of the draw, so tests can check states the renderer changes again after drawing.
    struct Draw {
        std::string call;
        DWORD transformFlags0, zWrite, cull, alphaBlend, srcBlend, destBlend, fvf;
        bool pixelShader, vertexShader, texture0;
        Matrix world, texture;
    };
    explicit IndexedSpy(IDirect3DDevice9* inner) : DrawSpy(inner) {}
    // Reads every state through this spy's own getters before forwarding, so the record holds what
    // the draw met; the Get calls add a reference to shaders and textures, dropped at once because
    // only their presence is kept.
    HRESULT WINAPI DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT vertices,
                                        UINT start, UINT count) override {
        Draw d;
        char text[128];
        // Arguments in call order: primitive type, base vertex, minimum index, vertex count, start
        // index, primitive count; two sprite quads as a triangle list give "4, 0, 0, 8, 0, 4".
        snprintf(text, sizeof(text), "%d, %d, %u, %u, %u, %u", (int)type, base, minIndex, vertices, start, count);
        d.call = text;
        GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &d.transformFlags0);
        GetRenderState(D3DRS_ZWRITEENABLE, &d.zWrite);
        GetRenderState(D3DRS_CULLMODE, &d.cull);
        GetRenderState(D3DRS_ALPHABLENDENABLE, &d.alphaBlend);
        GetRenderState(D3DRS_SRCBLEND, &d.srcBlend);
        GetRenderState(D3DRS_DESTBLEND, &d.destBlend);
        GetFVF(&d.fvf);
        IDirect3DPixelShader9* ps = nullptr;
        GetPixelShader(&ps);
        d.pixelShader = ps != nullptr;
        if (ps) ps->Release();
        IDirect3DVertexShader9* vs = nullptr;
        GetVertexShader(&vs);
        d.vertexShader = vs != nullptr;
        if (vs) vs->Release();
        IDirect3DBaseTexture9* t = nullptr;
        GetTexture(0, &t);
        d.texture0 = t != nullptr;
        if (t) t->Release();
        GetTransform(D3DTS_WORLD, (D3DMATRIX*)d.world.m);
        GetTransform(D3DTS_TEXTURE0, (D3DMATRIX*)d.texture.m);
        // Recorded before forwarding, so a draw is kept whatever the inner device returns.
        indexed.push_back(d);
        return DrawSpy::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
    }
    std::vector<Draw> indexed;
};

// Builds the engine and a scene with one camera, then puts the spy in the engine's device slot so
// every renderer made from e() draws through it; a scene is begun so draws are legal at once.
struct HVSetUp : EngineSetUp {
    HVSetUp() {
        built = build();
        EXPECT_TRUE(built);
        meta.reset(new MetaScene(engine.get(), "m"));
        scene.reset(new LW6Scene(meta.get()));
        camera = scene->addCamera(true);
        spy.reset(new IndexedSpy(device()));
        // Renderers given e() now reach the spy; calls through device() go straight to the
        // recording device and are not recorded as draws.
        engine->d3ddevice = spy.get();
        device()->BeginScene();
        clear();
    }
    // Ends the scene, gives the engine back its own device before the scene objects go, and turns
    // each usage violation the recording device noted into a test failure.
    ~HVSetUp() {
        // A failed build set up no scene, spy or camera, so there is nothing to end or check.
        if (!built) return;
        device()->EndScene();
        engine->d3ddevice = device();
        for (size_t i = 0; i < device()->violationCount(); ++i) ADD_FAILURE() << device()->violation(i);
        scene.reset();
        meta.reset();
    }
    Engine* e() { return engine.get(); }
    // Zeroes every slot, so all particles are dead at the origin until live() marks one.
    void clear() {
        memset((void*)particles, 0, sizeof(particles));
    }
    // Only alive and position are set; the other fields keep the zeroes clear() wrote.
    void live(int slot, const Vec3& p) {
        particles[slot].alive = 1;
        particles[slot].position = p;
    }

    bool built = false;
    std::unique_ptr<MetaScene> meta;
    std::unique_ptr<LW6Scene> scene;
    Camera* camera = nullptr;
    std::unique_ptr<IndexedSpy> spy;
    // The volume test uses slot 249, so tests rely on at least 250 slots.
    Particle particles[HyperVoxel::MAX_PARTICLES];
};

void expectNear(const Vec3& want, const Vec3& got, float eps = 1e-5f) {
    EXPECT_NEAR(want.x, got.x, eps);
    EXPECT_NEAR(want.y, got.y, eps);
    EXPECT_NEAR(want.z, got.z, eps);
}

// The texel at x, y, z of level 0 (read through a read-only lock).
DWORD texel(IDirect3DVolumeTexture9* t, int x, int y, int z) {
    D3DLOCKED_BOX box;
    // A failed lock returns a fixed value, so the comparing test fails instead of reading through
    // no pointer.
    if (FAILED(t->LockBox(0, &box, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
    DWORD v = *(const DWORD*)((const unsigned char*)box.pBits + z * box.SlicePitch + y * box.RowPitch + x * 4);
    t->UnlockBox(0);
    return v;
}

}  // namespace

TEST(HyperVoxel, ParametersStartAtTheirInitialValues) {
    // With no engine nothing touches a device; only the parameter defaults are read.
    HVSprite hv(nullptr);
    EXPECT_EQ(0.0f, hv.m_dissolve.getValue());
    EXPECT_EQ(0.0f, hv.m_particleSize.getValue());
    EXPECT_EQ(0.0f, hv.m_sizeVariation.getValue());
    EXPECT_EQ(1, hv.m_blendingMode);
    EXPECT_EQ(0, hv.m_blendingGroup);
    EXPECT_EQ(1.0f, hv.m_luminosity.getValue());
    EXPECT_EQ(1.0f, hv.m_opacity.getValue());
    EXPECT_EQ(1.0f, hv.m_density.getValue());
    // Each colour channel starts at 200/255 of full.
    for (const EnvelopedValue& c : hv.m_color) EXPECT_FLOAT_EQ(200.0f / 255.0f, c.getValue());
    EXPECT_EQ(0.0f, hv.m_nearClip.getValue());
    EXPECT_FALSE(hv.m_useAllLights);
    EXPECT_EQ(0.0f, hv.m_stretchAmount.getValue());
    EXPECT_EQ(0, hv.m_stretchDirection);
    EXPECT_FALSE(hv.m_alignToPath);
    EXPECT_FALSE(hv.m_maintainVolume);
    EXPECT_EQ(0, hv.m_slices);
    EXPECT_EQ(0.0f, hv.m_textureAmplitude.getValue());
    EXPECT_EQ(0, hv.getTextureLayerCount());
    EXPECT_FALSE(hv.isInitialized());
}

// The sprite surface: the shared "(particle)" picture as a multiplying colour layer, additive,
// no diffuse; a second sprite renderer finds the same picture.
TEST(HVSprite, InitMakesTheSurfaceOverTheSharedParticlePicture) {
    HVSetUp s;
    // Two renderers on one engine and one meta scene, to show the picture is shared, not made
    // twice.
    HVSprite a(s.e()), b(s.e());
    ASSERT_TRUE(a.init(s.meta.get()));
    ASSERT_TRUE(b.init(s.meta.get()));
    Texture* picture = s.meta->findTexture("(particle)", 0);
    ASSERT_NE(nullptr, picture);
    EXPECT_EQ(SPECIAL_TEXTURE, picture->getType());
    // A single texture after both inits: the second init found the picture instead of adding
    // another.
    EXPECT_EQ(1, s.meta->getTextureCount());
    for (HVSprite* hv : {&a, &b}) {
        Surface* surface = hv->getSurface();
        ASSERT_EQ(1, surface->getTextureLayerCount());
        TextureLayer* layer = surface->getTextureLayer(0);
        EXPECT_EQ(picture, layer->m_texture);
        EXPECT_EQ(fourCC("COLR"), layer->m_channel);
        EXPECT_EQ(0, surface->getVertexColorLayerCount());
        EXPECT_EQ(1.0f, surface->getAdditiveTransparency(0.0));
        EXPECT_EQ(0.0f, surface->getDiffuse(0.0));
        SubsetDynamic* subset = hv->getSubset();
        ASSERT_NE(nullptr, subset);
        ASSERT_NE(nullptr, subset->getVertexBuffer(0));
        D3DVERTEXBUFFER_DESC vd;
        subset->getVertexBuffer(0)->GetDesc(&vd);
        // Default pool and dynamic, which is why the last test expects the renderer to release it
        // across a device loss.
        EXPECT_EQ(D3DPOOL_DEFAULT, vd.Pool);
        EXPECT_TRUE(vd.Usage & D3DUSAGE_DYNAMIC);
        // Room for 1000 vertices, 250 quads of 4.
        EXPECT_EQ(1000u * subset->getDeclaration()->getStride(), vd.Size);
        D3DINDEXBUFFER_DESC id;
        subset->getIndexBuffer(0)->GetDesc(&id);
        // 1500 16-bit indices, 250 quads of 6, at two bytes each: 3000 bytes.
        EXPECT_EQ(1500u * 2u, id.Size);
    }
}

TEST(HVSprite, LiveSlotsGiveSpritesInSlotOrder) {
    HVSetUp s;
    HVSprite hv(s.e());
    ASSERT_TRUE(hv.init(s.meta.get()));
    // A size of 1 gives the quads an extent, so corners differ from the centre.
    hv.m_particleSize.setValue(1.0f);
    s.live(3, Vec3(1, 2, 3));
    s.live(7, Vec3(-4, 5, 6));
    // Only the position is set; alive stays 0, so slot 5 yields no sprite although it lies between
    // the live slots.
    s.particles[5].position = Vec3(9, 9, 9);  // dead
    s.device()->clearCalls();
    hv.draw(0.0, s.particles, s.camera);

    ASSERT_EQ(2, hv.getSpriteCount());
    const MeshVertex* v = hv.getVertices();
    // The quads' centres are the particles of slots 3 and 7.
    expectNear(Vec3(1, 2, 3), (v[0].position + v[3].position) * 0.5f);
    expectNear(Vec3(-4, 5, 6), (v[4].position + v[7].position) * 0.5f);
    // Texture coordinates per corner, repeating every four vertices.
    const float uv[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
    Matrix world;
    s.camera->getMatrix(world, 0.0, true);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(uv[k % 4][0], v[k].texCoords[0].x);
        EXPECT_EQ(uv[k % 4][1], v[k].texCoords[0].y);
        // Every normal equals the camera matrix's third row, so all sprites face along the
        // camera's axis.
        expectNear(world.getRow(2), v[k].normal);
        EXPECT_EQ(Color(1, 0, 1, 1).toARGB(), v[k].color.toARGB());
    }
    // Each quad is two triangles, 0,1,2 and 2,1,3, offset by 4 for each later sprite.
    const int want[12] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    EXPECT_EQ(std::vector<int>(want, want + 12), std::vector<int>(hv.getIndices(), hv.getIndices() + 12));
    ASSERT_EQ(1u, s.spy->indexed.size());
    // One triangle-list draw of 8 vertices and 4 triangles for the two sprites.
    EXPECT_EQ("4, 0, 0, 8, 0, 4", s.spy->indexed[0].call);
    // Additive, depth writes off, the world identity, the view from the camera.
    EXPECT_EQ((DWORD)TRUE, s.spy->indexed[0].alphaBlend);
    EXPECT_EQ((DWORD)D3DBLEND_ONE, s.spy->indexed[0].srcBlend);
    EXPECT_EQ((DWORD)FALSE, s.spy->indexed[0].zWrite);
    EXPECT_TRUE(s.spy->indexed[0].texture0);
    // The world transform is identity because the corners are already placed in world space.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g_identity.m[i], s.spy->indexed[0].world.m[i]);
    Matrix view, inverse;
    s.spy->GetTransform(D3DTS_VIEW, (D3DMATRIX*)view.m);
    s.camera->getInvMatrix(inverse, 0.0, true);
    // The view transform is the camera's inverse matrix at the frame's time.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(inverse.m[i], view.m[i]);

    // No live particle: the matrices, no draw.
    s.clear();
    s.spy->indexed.clear();
    hv.draw(0.0, s.particles, s.camera);
    // With every slot dead the count falls to 0 and no indexed draw is issued.
    EXPECT_EQ(0, hv.getSpriteCount());
    EXPECT_TRUE(s.spy->indexed.empty());
}

// "ParticleSize" 2: every corner is 1 unit along the camera's right and up axes from the particle,
// for a turned camera too.
TEST(HVSprite, CornersAreHalfTheSizeAlongTheCameraAxes) {
    HVSetUp s;
    // Heading, pitch and an offset position make the camera's right and up differ from the world
    // axes.
    s.camera->heading().setValue(0.7f);
    s.camera->pitch().setValue(-0.3f);
    s.camera->positionX().setValue(2.0f);
    HVSprite hv(s.e());
    ASSERT_TRUE(hv.init(s.meta.get()));
    hv.m_particleSize.setValue(2.0f);
    const Vec3 P(0.5f, -1.0f, 4.0f);
    s.live(0, P);
    hv.draw(0.0, s.particles, s.camera);
    Matrix world;
    s.camera->getMatrix(world, 0.0, true);
    const Vec3 right = world.getRow(0), up = world.getRow(1);
    // Offsets of plus or minus 1, half the size of 2, in the same corner order as the texture
    // coordinates: corner 0 is one unit left and one up.
    const float sides[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int k = 0; k < 4; ++k)
        expectNear(P + right * sides[k][0] + up * sides[k][1], hv.getVertices()[k].position);
}

TEST(HVSprite, SurfaceTakesColourLuminosityAndOpacityAtTheFramesTime) {
    HVSetUp s;
    HVSprite hv(s.e());
    ASSERT_TRUE(hv.init(s.meta.get()));
    hv.m_color[0].setValue(0.25f);
    hv.m_color[1].setValue(0.5f);
    hv.m_color[2].setValue(0.75f);
    hv.m_luminosity.setValue(0.8f);
    hv.m_opacity.setValue(0.6f);
    s.live(0, Vec3(0, 0, 5));
    // Drawn at time 1.0, and the surface is read at that same time.
    hv.draw(1.0, s.particles, s.camera);
    Surface* surface = hv.getSurface();
    expectNear(Vec3(0.25f, 0.5f, 0.75f), surface->getColor(1.0));
    EXPECT_FLOAT_EQ(0.8f, surface->getLuminosity(1.0));
    // The surface's transparency is one minus the opacity: 1 - 0.6 = 0.4.
    EXPECT_FLOAT_EQ(0.4f, surface->getTransparency(1.0));
}

TEST(HVSprite, WithoutInitDrawsNothing) {
    HVSetUp s;
    HVSprite hv(s.e());
    // Skips init, so the renderer has no surface or subset; the check also covers the loss and
    // reset handlers, which must make no device call either.
    s.live(0, Vec3(0, 0, 5));
    s.device()->clearCalls();
    hv.draw(0.0, s.particles, s.camera);
    hv.onDeviceLost();
    hv.onDeviceReset();
    // No device call at all, neither in draw nor in the loss and reset handlers.
    EXPECT_EQ(0u, s.device()->callCount());
    EXPECT_EQ(nullptr, hv.getSubset());
}

TEST(HVSprite, SortByDepthPutsTheLargestZFirst) {
    HVSetUp s;
    HVSprite hv(s.e());
    ASSERT_TRUE(hv.init(s.meta.get()));
    const float z[7] = {3, -1, 7, 7, 0, 2.5f, -8};
    // x keeps each entry's original index and z is the sort key.
    for (int i = 0; i < 7; ++i) hv.getSortEntries()[i] = Vec3((float)i, 0, z[i]);
    // Sorts the inclusive range 0 to 6, all seven entries, into descending z; the two equal keys
    // of 7 both stay.
    hv.sortByDepth(0, 6);
    const float want[7] = {7, 7, 3, 2.5f, 0, -1, -8};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(want[i], hv.getSortEntries()[i].z) << i;
}

// A reversed range names no entries: nothing moves, and nothing is read outside the 250 entries
// (the scans ran off both ends of the array when every entry after the first index lies above
// the pivot and every one before the last below it).
TEST(HVSprite, SortByDepthOfAReversedRangeDoesNothing) {
    HVSetUp s;
    HVSprite hv(s.e());
    ASSERT_TRUE(hv.init(s.meta.get()));
    Vec3* entries = hv.getSortEntries();
    // Entries 0 to 119 hold z from -1 down to -120, entries 120 to 249 hold z from 121 up to 250,
    // so every entry after 125 lies above it and every one before lies below.
    for (int i = 0; i < 250; ++i) entries[i] = Vec3((float)i, 0, i < 120 ? -1.0f - i : 1.0f + i);
    entries[125].z = 0.0f;  // the pivot of (200, 50)
    std::vector<float> before;
    for (int i = 0; i < 250; ++i) before.push_back(entries[i].z);
    // Both first indices lie above the last index of 50.
    for (int first : {200, 249}) {
        hv.sortByDepth(first, 50);
        // Every one of the 250 keys must be exactly where it was.
        for (int i = 0; i < 250; ++i) ASSERT_EQ(before[(size_t)i], entries[i].z) << first << " " << i;
    }
}

TEST(HVVolume, ResourcesAndTexels) {
    HVSetUp s;
    s.device()->clearCalls();
    // The constructor alone makes the buffers and the texture; the volume needs no init.
    HVVolume hv(s.e());
    ASSERT_NE(nullptr, hv.getVertexBuffer());
    ASSERT_NE(nullptr, hv.getIndexBuffer());
    ASSERT_NE(nullptr, hv.getTexture());
    D3DVERTEXBUFFER_DESC vd;
    hv.getVertexBuffer()->GetDesc(&vd);
    // 32 slices of 4 vertices, each of six floats (24 bytes): 32 * 4 * 24 = 32 * 96 = 3072 bytes.
    EXPECT_EQ(32u * 96u, vd.Size);
    EXPECT_EQ(0x10102u, vd.FVF);
    // Managed, so the slice vertices survive a device loss; the index buffer below is default-pool
    // and does not.
    EXPECT_EQ(D3DPOOL_MANAGED, vd.Pool);
    D3DINDEXBUFFER_DESC id;
    hv.getIndexBuffer()->GetDesc(&id);
    // 250 particles, 32 quads each, 6 indices a quad, 2 bytes an index: 96000 bytes.
    EXPECT_EQ(250u * 32u * 6u * 2u, id.Size);
    EXPECT_EQ(D3DPOOL_DEFAULT, id.Pool);
    EXPECT_EQ((DWORD)(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY), id.Usage);
    D3DVOLUME_DESC td;
    hv.getTexture()->GetLevelDesc(0, &td);
    EXPECT_EQ(D3DFMT_A8R8G8B8, td.Format);
    EXPECT_EQ(32u, td.Width);
    EXPECT_EQ(32u, td.Depth);
    EXPECT_EQ(1u, hv.getTexture()->GetLevelCount());

    // Slice k at c = (k - 15.5) / 32, its texture w = c + 0.5.
    struct V {
        // Six floats a vertex, matching the 24-byte stride, so the buffer can be copied as is.
        float x, y, z, u, v, w;
    } slices[128];
    void* data = nullptr;
    ASSERT_EQ(D3D_OK, hv.getVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY));
    memcpy(slices, data, sizeof(slices));
    hv.getVertexBuffer()->Unlock();
    // Slice 0 lies at c = (0 - 15.5) / 32 with its corners at plus or minus 0.5 and u, v of 0 or
    // 1; the comparison is bitwise.
    const V want0[4] = {{0.5f, 0.5f, -15.5f / 32, 1, 1, 0.5f - 15.5f / 32},
                        {-0.5f, 0.5f, -15.5f / 32, 0, 1, 0.5f - 15.5f / 32},
                        {0.5f, -0.5f, -15.5f / 32, 1, 0, 0.5f - 15.5f / 32},
                        {-0.5f, -0.5f, -15.5f / 32, 0, 0, 0.5f - 15.5f / 32}};
    EXPECT_EQ(0, memcmp(want0, slices, sizeof(want0)));
    // Vertex 124 starts slice 31: (31 - 15.5) / 32 = 15.5 / 32.
    EXPECT_FLOAT_EQ(15.5f / 32, slices[124].z);
    // The last vertex of slice 31 has w = 0.5 + 15.5 / 32, just under 1.
    EXPECT_FLOAT_EQ(0.5f + 15.5f / 32, slices[127].w);

    struct Texel {
        int x, y, z;
        DWORD value;
    };
    // Chosen texels with their expected values; the corner texels and those far from the centre
    // must read 0.
    const Texel texels[] = {
        {16, 16, 16, 0xFFFFFFFF}, {16, 10, 12, 0xFF0000FF}, {10, 16, 20, 0xFF00FF00}, {9, 22, 16, 0xFFFF0000},
        {16, 16, 10, 0xFF00FFFF}, {10, 10, 10, 0},          {16, 16, 7, 0},          {16, 16, 24, 0},
        {16, 7, 16, 0},           {24, 16, 16, 0},          {0, 0, 0, 0},            {31, 31, 31, 0},
    };
    for (const Texel& t : texels)
        EXPECT_EQ(t.value, texel(hv.getTexture(), t.x, t.y, t.z)) << t.x << " " << t.y << " " << t.z;
}

// Three live particles: one draw of 192 triangles over the 128 slice vertices, every live
// particle repeating the 32 quads; the states of the draw and the states put back after it.
TEST(HVVolume, OneDrawOfLiveTimes64Triangles) {
    HVSetUp s;
    // Gives the engine a cull mode other than the NONE used while drawing, so its return after the
    // draw can be seen.
    s.e()->cullMode = D3DCULL_CW;
    HVVolume hv(s.e());
    s.live(2, Vec3(1, 0, 0));
    s.live(9, Vec3(2, 0, 0));
    // Slot 249, the last of the 250 the index buffer has room for.
    s.live(249, Vec3(3, 0, 0));
    s.spy->SetPixelShader(nullptr);
    hv.draw(0.0, s.particles, s.camera);
    EXPECT_EQ(3, hv.getLiveCount());
    ASSERT_EQ(1u, s.spy->indexed.size());
    const IndexedSpy::Draw& d = s.spy->indexed[0];
    // 128 slice vertices and 3 * 64 = 192 triangles in one call.
    EXPECT_EQ("4, 0, 0, 128, 0, 192", d.call);
    EXPECT_EQ((DWORD)D3DTTFF_COUNT3, d.transformFlags0);
    EXPECT_EQ((DWORD)FALSE, d.zWrite);
    EXPECT_EQ((DWORD)D3DCULL_NONE, d.cull);
    EXPECT_EQ((DWORD)TRUE, d.alphaBlend);
    EXPECT_EQ((DWORD)D3DBLEND_ONE, d.srcBlend);
    EXPECT_EQ((DWORD)D3DBLEND_INVSRCALPHA, d.destBlend);
    EXPECT_EQ(0x10102u, d.fvf);
    EXPECT_FALSE(d.vertexShader);
    EXPECT_FALSE(d.pixelShader);
    EXPECT_TRUE(d.texture0);

    // 192 indices for each live particle, its 32 quads of 6.
    std::vector<uint16_t> indices(3 * 192);
    void* data = nullptr;
    ASSERT_EQ(D3D_OK, hv.getIndexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY));
    memcpy(indices.data(), data, indices.size() * 2);
    hv.getIndexBuffer()->Unlock();
    for (int live = 0; live < 3; ++live)
        for (int k = 0; k < 32; ++k) {
            // Every particle's block repeats the same 32 quads over the same 128 vertices.
            const uint16_t* q = &indices[(size_t)live * 192 + 6 * k];
            const uint16_t want[6] = {(uint16_t)(4 * k), (uint16_t)(4 * k + 1), (uint16_t)(4 * k + 2),
                                      (uint16_t)(4 * k + 2), (uint16_t)(4 * k + 1), (uint16_t)(4 * k + 3)};
            ASSERT_EQ(0, memcmp(want, q, sizeof(want))) << live << " " << k;
        }

    // blend starts at 1 so a read that leaves it untouched cannot pass as FALSE.
    DWORD flags = 0, zWrite = 0, cull = 0, blend = 1;
    s.spy->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
    s.spy->GetRenderState(D3DRS_ZWRITEENABLE, &zWrite);
    s.spy->GetRenderState(D3DRS_CULLMODE, &cull);
    s.spy->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    // After the draw the transform flags are disabled, depth writes are back on, culling is the
    // engine's CW again and blending is off.
    EXPECT_EQ((DWORD)D3DTTFF_DISABLE, flags);
    EXPECT_EQ((DWORD)TRUE, zWrite);
    EXPECT_EQ((DWORD)D3DCULL_CW, cull);
    EXPECT_EQ((DWORD)FALSE, blend);

    // None alive: the states, no draw.
    s.clear();
    s.spy->indexed.clear();
    hv.draw(0.0, s.particles, s.camera);
    // With every slot dead the count is 0 and no indexed draw is made.
    EXPECT_EQ(0, hv.getLiveCount());
    EXPECT_TRUE(s.spy->indexed.empty());
}

// The slices face the camera as seen from slot 0, dead or alive; the texture matrix is the same
// rotation about the texture's centre.
TEST(HVVolume, TurnedTowardsTheCameraFromSlotZero) {
    HVSetUp s;
    s.camera->positionX().setValue(1.0f);
    s.camera->positionY().setValue(2.0f);
    s.camera->positionZ().setValue(-6.0f);
    HVVolume hv(s.e());
    // Slot 0 is dead, yet its position decides the rotation.
    s.particles[0].position = Vec3(4, -1, 2);  // dead
    // A live particle in another slot makes the draw happen without being the reference point.
    s.live(1, Vec3(-30, 0, 0));
    hv.draw(0.0, s.particles, s.camera);
    ASSERT_EQ(1u, s.spy->indexed.size());
    const Matrix& R = s.spy->indexed[0].world;
    // The unit vector from slot 0's position to the camera at (1, 2, -6).
    Vec3 toCamera = Vec3(1, 2, -6) - Vec3(4, -1, 2);
    toCamera = toCamera / sqrtf(toCamera.x * toCamera.x + toCamera.y * toCamera.y + toCamera.z * toCamera.z);
    expectNear(toCamera, R.getRow(2));
    // The world transform turns only; it has no translation.
    expectNear(Vec3(0, 0, 0), R.getTranslation());
    // Rows orthonormal, the x axis level.
    EXPECT_NEAR(0.0f, R.getRow(0).y, 1e-6f);
    EXPECT_NEAR(0.0f, R.getRow(0).x * R.getRow(1).x + R.getRow(0).y * R.getRow(1).y + R.getRow(0).z * R.getRow(1).z,
                1e-6f);
    // The texture centre stays, the texture axes turn with the slices.
    const Matrix& T = s.spy->indexed[0].texture;
    // The texture's centre maps to itself.
    expectNear(Vec3(0.5f, 0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f).transformPoint(T));
    // The point half a unit along the texture's w axis from the centre lands half a unit along the
    // slices' normal.
    expectNear(Vec3(0.5f, 0.5f, 0.5f) + R.getRow(2) * 0.5f, Vec3(0.5f, 0.5f, 1.0f).transformPoint(T));
}

// Loss and reset with a sprite and a volume renderer: no default-pool resource of theirs lives
// over the loss, Reset succeeds, both draw again after the reset.
TEST(HyperVoxel, RenderersFollowTheDevice) {
    HVSetUp s;
    // Default-pool resources already alive, so the renderers' own can be counted apart.
    const int before = s.device()->liveResources(D3DPOOL_DEFAULT);
    HVSprite sprite(s.e());
    ASSERT_TRUE(sprite.init(s.meta.get()));
    HVVolume volume(s.e());
    // Three default-pool resources between the two renderers.
    EXPECT_EQ(before + 3, s.device()->liveResources(D3DPOOL_DEFAULT));
    s.live(0, Vec3(0, 0, 5));

    // The scene is ended before the loss so no scene is open across Reset.
    s.device()->EndScene();
    s.device()->loseDevice();
    sprite.onDeviceLost();
    volume.onDeviceLost();
    // The volume's default-pool index buffer is released, and the count falls back to where it
    // was.
    EXPECT_EQ(nullptr, volume.getIndexBuffer());
    EXPECT_EQ(before, s.device()->liveResources(D3DPOOL_DEFAULT));
    s.spy->indexed.clear();
    // Draws while the device is lost issue no indexed draw.
    sprite.draw(0.0, s.particles, s.camera);
    volume.draw(0.0, s.particles, s.camera);
    EXPECT_TRUE(s.spy->indexed.empty());

    EXPECT_EQ(D3DERR_DEVICELOST, s.device()->TestCooperativeLevel());
    // Depth surfaces are released before Reset and made again after, since a device cannot reset
    // while default-pool resources live.
    s.e()->releaseDepthSurfaces();
    ASSERT_EQ(D3D_OK, s.dx->reset());
    s.e()->createDepthSurfaces();
    sprite.onDeviceReset();
    volume.onDeviceReset();
    EXPECT_EQ(before + 3, s.device()->liveResources(D3DPOOL_DEFAULT));
    // A new scene for the draws after reset; the fixture's destructor ends it.
    s.device()->BeginScene();
    sprite.draw(0.0, s.particles, s.camera);
    volume.draw(0.0, s.particles, s.camera);
    ASSERT_EQ(2u, s.spy->indexed.size());
    // One live particle: the sprite draws 4 vertices and 2 triangles, the volume 128 vertices and
    // 64 triangles.
    EXPECT_EQ("4, 0, 0, 4, 0, 2", s.spy->indexed[0].call);
    EXPECT_EQ("4, 0, 0, 128, 0, 64", s.spy->indexed[1].call);
}
