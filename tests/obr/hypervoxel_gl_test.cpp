// HyperVoxel renderers on the GL device: sprites over black cover the squares their corners
// project to and are brightest at their centres, tinted by the renderer's colour; the volume shows
// its three coloured planes where they project; a mesh drawn after a volume on the effect path
// keeps its own pixels and the volume is not shaded by the mesh's pixel shader. With
// TRV_PICTURE_DUMP set to a folder the frames are also written there as PNG files.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <trv/d3d9test.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "obr/camera.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/hvsprite.h"
#include "obr/meshvertex.h"
#include "obr/metascene.h"
#include "obr/particle.h"
#include "obr/scene.h"
#include "obr/subset.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/support/gl_engine.h"

namespace {

void dump(const std::string& name, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    if (const char* folder = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(folder) + "/" + name + ".png").c_str(), pixels.data(), width, height);
}

int red(DWORD p) { return (int)((p >> 16) & 0xFF); }
int green(DWORD p) { return (int)((p >> 8) & 0xFF); }
int blue(DWORD p) { return (int)(p & 0xFF); }

struct HVScene {
    void setUp() {
        ASSERT_NO_FATAL_FAILURE(gl.setUp());
        e = gl.engine.get();
        d = e->d3ddevice;
        e->setBackBufferTarget();
        width = (UINT)e->renderTargetWidth;
        height = (UINT)e->renderTargetHeight;
        meta.reset(new MetaScene(e, "m"));
        scene.reset(new LW6Scene(meta.get()));
        camera = scene->addCamera(true);
        memset((void*)particles, 0, sizeof(particles));
    }
    ~HVScene() {
        scene.reset();
        meta.reset();
    }
    // The pixel position of a world point.
    Vec3 project(const Vec3& p) {
        Matrix view;
        camera->getInvMatrix(view, 0.0, true);
        const Matrix m = view.mulAffineBy(camera->getProjMatrix(0.0));
        Vec4 c = p.transformHomogeneous(m);
        return Vec3((c.x / c.w * 0.5f + 0.5f) * (float)width, (0.5f - c.y / c.w * 0.5f) * (float)height, c.w);
    }
    void begin() {
        EXPECT_EQ(D3D_OK, d->BeginScene());
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        const D3DVIEWPORT9& viewport = camera->getViewport();
        d->SetViewport(&viewport);
        Matrix view;
        camera->getInvMatrix(view, 0.0, true);
        e->effectConstants->setWorld(g_identity);
        e->effectConstants->setView(view);
        e->effectConstants->setProjection(camera->getProjMatrix(0.0));
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    }
    std::vector<DWORD> end() {
        EXPECT_EQ(D3D_OK, d->EndScene());
        std::vector<DWORD> pixels((size_t)width * height);
        EXPECT_TRUE(trv::readRenderTarget(d, pixels.data(), width, height));
        return pixels;
    }
    DWORD at(const std::vector<DWORD>& pixels, int x, int y) const {
        if (x < 0 || y < 0 || x >= (int)width || y >= (int)height) return 0;
        return pixels[(size_t)y * width + x] & 0xFFFFFF;
    }

    GLEngine gl;
    Engine* e = nullptr;
    IDirect3DDevice9* d = nullptr;
    UINT width = 0, height = 0;
    std::unique_ptr<MetaScene> meta;
    std::unique_ptr<LW6Scene> scene;
    Camera* camera = nullptr;
    Particle particles[HyperVoxel::MAX_PARTICLES];
};

// A unit quad at depth z in front of the camera over x0..x1, y0..y1, drawn through a subset of a
// luminous surface of one colour with the engine's standard pair.
struct Quad {
    Quad(Engine* e, const Vec3& color, float x0, float x1, float y0, float y1, float z)
        : surface(nullptr, "quad@plain") {
        surface.setColor(color);
        surface.m_diffuse.setValue(0.0f);
        surface.m_luminosity.setValue(1.0f);
        shading.reset(new SurfaceShading(&surface, nullptr));
        subset.reset(new SubsetStatic(e, shading.get(), &surface));
        MeshVertex v[4];
        memset((void*)v, 0, sizeof(v));
        const float xy[4][2] = {{x0, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
        for (int k = 0; k < 4; ++k) {
            v[k].position = Vec3(xy[k][0], xy[k][1], z);
            v[k].normal = Vec3(0, 0, -1);
        }
        const int indices[6] = {0, 1, 2, 2, 1, 3};
        subset->addVertices(v, 4);
        subset->addTriangles(indices, 6);
        EXPECT_TRUE(subset->build());
    }
    void draw(Engine* e) {
        e->effectConstants->setWorld(g_identity);
        subset->draw(e->standardPair, 0.0, ObjectLightList());
    }
    Surface surface;
    std::unique_ptr<SurfaceShading> shading;
    std::unique_ptr<SubsetStatic> subset;
};

}  // namespace

// Two sprites of size 2 at depth 10, tinted orange: nothing outside the squares their corners
// project to (+-1 px), light reaching each square's edges, the brightest pixel at the centre, the
// colour the tint's.
TEST(HyperVoxelPixels, SpritesCoverTheirSquares) {
    HVScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    HVSprite hv(s.e);
    ASSERT_TRUE(hv.init(s.meta.get()));
    hv.m_particleSize.setValue(2.0f);
    hv.m_color[0].setValue(1.0f);
    hv.m_color[1].setValue(0.5f);
    hv.m_color[2].setValue(0.25f);
    const Vec3 centres[2] = {Vec3(-1.5f, 0.5f, 10.0f), Vec3(2.0f, -0.5f, 10.0f)};
    s.particles[4].alive = 1;
    s.particles[4].position = centres[0];
    s.particles[11].alive = 1;
    s.particles[11].position = centres[1];
    s.begin();
    hv.draw(0.0, s.particles, s.camera);
    std::vector<DWORD> pixels = s.end();
    dump("hypervoxel_sprites", pixels, s.width, s.height);

    std::vector<bool> inside((size_t)s.width * s.height, false);
    for (const Vec3& c : centres) {
        const Vec3 lo = s.project(c + Vec3(-1, -1, 0)), hi = s.project(c + Vec3(1, 1, 0));
        const int x0 = (int)floorf(lo.x), x1 = (int)ceilf(hi.x), y0 = (int)floorf(hi.y), y1 = (int)ceilf(lo.y);
        ASSERT_GT(x1 - x0, 20);
        int bx0 = 1 << 20, bx1 = -1, by0 = 1 << 20, by1 = -1, brightest = 0;
        Vec3 brightestAt;
        for (int y = y0 - 1; y <= y1 + 1; ++y)
            for (int x = x0 - 1; x <= x1 + 1; ++x) {
                if (x >= 0 && y >= 0 && x < (int)s.width && y < (int)s.height) inside[(size_t)y * s.width + x] = true;
                DWORD p = s.at(pixels, x, y);
                if (!p) continue;
                bx0 = std::min(bx0, x), bx1 = std::max(bx1, x), by0 = std::min(by0, y), by1 = std::max(by1, y);
                if (red(p) > brightest) brightest = red(p), brightestAt = Vec3((float)x, (float)y, 0);
            }
        // The picture fades to nothing at the edges' midpoints; what is lit reaches close to them.
        const int reach = (x1 - x0) / 10;
        EXPECT_LE(bx0, x0 + reach);
        EXPECT_GE(bx1, x1 - reach);
        EXPECT_LE(by0, y0 + reach);
        EXPECT_GE(by1, y1 - reach);
        const Vec3 centre = s.project(c);
        EXPECT_NEAR(centre.x, brightestAt.x, 1.5f);
        EXPECT_NEAR(centre.y, brightestAt.y, 1.5f);
        // 0.675 of the orange tint at the centre.
        const DWORD p = s.at(pixels, (int)centre.x, (int)centre.y);
        EXPECT_NEAR(0.675 * 255, red(p), 12);
        EXPECT_NEAR(0.675 * 128, green(p), 10);
        EXPECT_NEAR(0.675 * 64, blue(p), 8);
    }
    for (UINT y = 0; y < s.height; ++y)
        for (UINT x = 0; x < s.width; ++x) {
            if (!inside[(size_t)y * s.width + x]) {
                ASSERT_EQ(0u, s.at(pixels, (int)x, (int)y)) << x << " " << y;
            }
        }
}

// The camera straight in front of the volume, a little off its axis: the red z plane as a square
// over the middle half, the blue x and the green y planes as lines through its centre.
TEST(HyperVoxelPixels, VolumeShowsItsThreePlanes) {
    HVScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    s.camera->positionX().setValue(0.3f);
    s.camera->positionY().setValue(0.2f);
    s.camera->positionZ().setValue(-2.0f);
    HVVolume hv(s.e);
    s.particles[0].alive = 1;
    s.begin();
    hv.draw(0.0, s.particles, s.camera);
    std::vector<DWORD> pixels = s.end();
    dump("hypervoxel_volume", pixels, s.width, s.height);

    // Red inside the z plane's square, away from the lines.
    for (const Vec3& p : {Vec3(0.15f, 0.15f, 0.0f), Vec3(-0.15f, -0.15f, 0.0f), Vec3(0.15f, -0.15f, 0.0f)}) {
        const Vec3 q = s.project(p);
        const DWORD c = s.at(pixels, (int)q.x, (int)q.y);
        EXPECT_GT(red(c), 150) << p.x << " " << p.y;
        EXPECT_LT(green(c), 60);
        EXPECT_LT(blue(c), 60);
    }
    // Outside the middle half nothing.
    for (const Vec3& p : {Vec3(0.4f, 0.4f, 0.0f), Vec3(-0.4f, 0.0f, 0.0f), Vec3(0.0f, -0.4f, 0.3f)}) {
        const Vec3 q = s.project(p);
        EXPECT_EQ(0u, s.at(pixels, (int)q.x, (int)q.y)) << p.x << " " << p.y;
    }
    // Blue near the x plane in front of the z plane, green near the y plane: the brightest of
    // each channel in a small window around the projected point.
    auto strongest = [&](const Vec3& p, int (*channel)(DWORD)) {
        const Vec3 q = s.project(p);
        int best = 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) best = std::max(best, channel(s.at(pixels, (int)q.x + dx, (int)q.y + dy)));
        return best;
    };
    EXPECT_GT(strongest(Vec3(0.0f, 0.18f, -0.15f), blue), 100);
    EXPECT_GT(strongest(Vec3(0.18f, 0.0f, -0.15f), green), 100);
    EXPECT_LT(strongest(Vec3(0.18f, 0.18f, -0.15f), blue), 60);
}

// The pass fits the projection's depth range to what it sees; a volume in front of a wall drawn
// in that range shows over the wall (its slices are tested in the same range, not the camera's
// own).
TEST(HyperVoxelPixels, VolumeInFrontOfAWallInTheFittedRange) {
    HVScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    s.camera->positionZ().setValue(-4.0f);
    Quad wall(s.e, Vec3(0.2f, 0.8f, 0.4f), -2.0f, 2.0f, -2.0f, 2.0f, 6.0f);
    HVVolume hv(s.e);
    s.particles[0].alive = 1;
    s.begin();
    s.e->effectConstants->setProjection(s.camera->getProjection(0.0, 3.0f, 10.5f));
    wall.draw(s.e);
    hv.draw(0.0, s.particles, s.camera);
    std::vector<DWORD> pixels = s.end();
    dump("hypervoxel_volume_fitted", pixels, s.width, s.height);

    const Vec3 q = s.project(Vec3(0.15f, 0.15f, 0.0f));
    const DWORD c = s.at(pixels, (int)q.x, (int)q.y);
    EXPECT_GT(red(c), 150);
    EXPECT_LT(green(c), 60);
    const Vec3 w = s.project(Vec3(1.5f, 1.5f, 6.0f));
    EXPECT_GT(green(s.at(pixels, (int)w.x, (int)w.y)), 150) << "the wall is drawn";
}

// On the effect path: a mesh, the volume beside it, the mesh again; the mesh's pixels equal those
// of a frame without the volume, and the volume's planes show in their own colours.
TEST(HyperVoxelPixels, MeshAfterAVolumeOnTheEffectPathKeepsItsPixels) {
    HVScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    s.e->setFixedFunction(false);
    ASSERT_FALSE(s.e->isFixedFunction());
    s.e->cullMode = D3DCULL_CCW;
    s.camera->positionZ().setValue(-2.0f);
    Quad quad(s.e, Vec3(0.2f, 0.8f, 0.4f), 0.5f, 1.2f, -0.4f, 0.4f, 1.0f);
    HVVolume hv(s.e);
    s.particles[0].alive = 1;

    s.begin();
    quad.draw(s.e);
    std::vector<DWORD> alone = s.end();
    s.begin();
    quad.draw(s.e);
    hv.draw(0.0, s.particles, s.camera);
    quad.draw(s.e);
    std::vector<DWORD> after = s.end();
    dump("hypervoxel_effect_alone", alone, s.width, s.height);
    dump("hypervoxel_effect_after_volume", after, s.width, s.height);

    const Vec3 lo = s.project(Vec3(0.5f, -0.4f, 1.0f)), hi = s.project(Vec3(1.2f, 0.4f, 1.0f));
    int compared = 0;
    for (int y = (int)hi.y + 2; y < (int)lo.y - 2; ++y)
        for (int x = (int)lo.x + 2; x < (int)hi.x - 2; ++x, ++compared)
            ASSERT_EQ(s.at(alone, x, y), s.at(after, x, y)) << x << " " << y;
    EXPECT_GT(compared, 100);
    const DWORD mesh = s.at(alone, (int)((lo.x + hi.x) / 2), (int)((lo.y + hi.y) / 2));
    EXPECT_GT(green(mesh), 150);
    const Vec3 q = s.project(Vec3(-0.15f, 0.15f, 0.0f));
    const DWORD c = s.at(after, (int)q.x, (int)q.y);
    EXPECT_GT(red(c), 150);
    EXPECT_LT(green(c), 60);
}

// The device is lost with a sprite and a volume renderer alive: their default-pool buffers go
// with the loss, so Reset succeeds; after the reset both draw again.
TEST(HyperVoxelPixels, DeviceLossWithBothRenderers) {
    HVScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUp());
    s.camera->positionZ().setValue(-2.0f);
    HVSprite sprite(s.e);
    ASSERT_TRUE(sprite.init(s.meta.get()));
    sprite.m_particleSize.setValue(0.3f);
    HVVolume volume(s.e);
    s.particles[0].alive = 1;
    s.particles[1].alive = 1;
    s.particles[1].position = Vec3(1.0f, 0.0f, 1.0f);
    s.begin();
    sprite.draw(0.0, s.particles, s.camera);
    volume.draw(0.0, s.particles, s.camera);
    s.end();

    trv::loseDevice(s.d);
    EXPECT_EQ(D3DERR_DEVICELOST, s.d->TestCooperativeLevel());
    sprite.onDeviceLost();
    volume.onDeviceLost();
    s.e->releaseDepthSurfaces();
    EXPECT_EQ(D3DERR_DEVICENOTRESET, s.d->TestCooperativeLevel());
    ASSERT_EQ(D3D_OK, s.gl.dx->reset());
    s.e->createDepthSurfaces();
    sprite.onDeviceReset();
    volume.onDeviceReset();
    s.e->setBackBufferTarget();

    s.begin();
    sprite.draw(0.0, s.particles, s.camera);
    volume.draw(0.0, s.particles, s.camera);
    std::vector<DWORD> pixels = s.end();
    const Vec3 spriteAt = s.project(Vec3(1.0f, 0.0f, 1.0f)), volumeAt = s.project(Vec3(-0.15f, 0.15f, 0.0f));
    EXPECT_GT(red(s.at(pixels, (int)spriteAt.x, (int)spriteAt.y)), 100);
    EXPECT_GT(red(s.at(pixels, (int)volumeAt.x, (int)volumeAt.y)), 150);
    EXPECT_EQ(2, sprite.getSpriteCount());
}
