// The frame pass through the GL device, driven as the application drives it: a spot light's
// shadow pass (g_renderPass 2, the light as viewpoint, into its map) and then the camera pass
// from camera 0. The scene's objects draw test meshes with the engine's fixed-function pairs:
// the null pair for casters in the shadow pass, the standard pair with the object's shadow lights
// in the camera pass. With TRV_PICTURE_DUMP set to a folder the frames are written there as PNG.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <trv/d3d9test.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/engine.h"
#include "obr/fixedfunctionshaderpair.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/renderpass.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"
#include "obr/support/triangle_buffer.h"
#include "obr/support/shadow_scene.h"
#include "obr/support/gl_engine.h"
#include "obr/support/scene_seams.h"

namespace {

// Position then normal: the field order that D3DFVF_XYZ | D3DFVF_NORMAL requires.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
};
const DWORD LIT_FVF = D3DFVF_XYZ | D3DFVF_NORMAL;

// Two triangles, a b c and a c d, with every vertex taking the face normal n; the corners must go
// around the quad in order.
void quad(std::vector<LitVertex>& out, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
          const Vec3& n) {
    for (const Vec3* p : {&a, &b, &c, &a, &c, &d}) out.push_back({p->x, p->y, p->z, n.x, n.y, n.z});
}

std::vector<LitVertex> boxVertices(const Vec3& lo, const Vec3& hi) {
    std::vector<LitVertex> v;
    // Bit 2 of i picks x, bit 1 picks y and bit 0 picks z from hi or lo: p(5) is (hi.x, lo.y,
    // hi.z).
    auto p = [&](int i) { return Vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z); };
    // Six faces of 6 vertices each, 36 in all; both fixtures draw with culling off, so the winding
    // does not matter.
    quad(v, p(0), p(1), p(3), p(2), Vec3(-1, 0, 0));
    quad(v, p(4), p(6), p(7), p(5), Vec3(1, 0, 0));
    quad(v, p(0), p(4), p(5), p(1), Vec3(0, -1, 0));
    quad(v, p(2), p(3), p(7), p(6), Vec3(0, 1, 0));
    quad(v, p(0), p(2), p(6), p(4), Vec3(0, 0, -1));
    quad(v, p(1), p(5), p(7), p(3), Vec3(0, 0, 1));
    return v;
}

std::vector<LitVertex> floorVertices(int n, float half) {
    std::vector<LitVertex> v;
    // An n x n grid of cells with side 2 * half / n in the y = 0 plane; n = 8 gives 64 cells and
    // 384 vertices.
    const float step = 2 * half / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            float u0 = -half + i * step, u1 = u0 + step, w0 = -half + j * step, w1 = w0 + step;
            quad(v, Vec3(u0, 0, w0), Vec3(u0, 0, w1), Vec3(u1, 0, w1), Vec3(u1, 0, w0), Vec3(0, 1, 0));
        }
    return v;
}

// A drawable of triangles in a managed vertex buffer, drawn as the mesh draw does: in the
// shadow pass only when its object casts shadows (through the null pair), else through the
// standard pair with the object's shadow lights.
struct PairMesh : Drawable {
    PairMesh(Engine* e, const std::vector<LitVertex>& vertices, const Vec3& lo, const Vec3& hi,
             Surface* surface)
        : Drawable(e, nullptr), buffer(e->d3ddevice, vertices), surface(surface) {
        // Bounds are set once here, since updateBounds does nothing.
        setBounds(lo, hi);
    }
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    const Vec3* getPositions(double) override { return nullptr; }
    // Only lights that own a shadow map are passed to setTextures, in both passes.
    void draw(double time, Object* object, Node*) override {
        Engine* e = getEngine();
        IDirect3DDevice9* d = e->d3ddevice;
        ObjectLightList shadowLights;
        for (const ObjectLight& l : object->getLights())
            if (l.light && l.light->getShadowMap()) shadowLights.push_back(l);
        if (g_renderPass == 2) {
            // In the shadow pass only casters draw: the floor, with options 4, adds nothing to the
            // map, which the map check relies on.
            if (!(object->getShadowOptions() & 2)) return;
            FixedFunctionNullShaderPair pair(e);
            pair.setStates(surface, time);
            ASSERT_TRUE(pair.selectShaders());
            pair.setTextures(surface, time, shadowLights);
            buffer.draw(d);
        } else {
            FixedFunctionShaderPair pair(e);
            SurfaceShading shading(surface, nullptr);
            pair.setShading(&shading);
            pair.setStates(surface, time);
            ASSERT_TRUE(pair.selectShaders());
            pair.setTextures(surface, time, shadowLights);
            buffer.draw(d);
        }
    }
    TriangleBuffer<LitVertex, LIT_FVF> buffer;
    Surface* surface;
};

// Writes a picture only when TRV_PICTURE_DUMP names a folder; otherwise it does nothing.
void dump(const char* name, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    if (const char* folder = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(folder) + "/" + name + ".png").c_str(), pixels.data(), width, height);
}

// Shift 16 gives red, 8 gives green and 0 gives blue from an XRGB pixel.
int channel(DWORD c, int shift) { return (int)(c >> shift & 0xFF); }

// Heading turns from +Z towards +X and pitch is positive when looking down: from (0, 10, 0)
// towards the origin, d = (0, -1, 0) and pitch = asin(1) = pi / 2.
void aim(Node& node, const Vec3& from, const Vec3& to) {
    Vec3 d = to - from;
    d.normalize();
    node.positionX().setValue(from.x);
    node.positionY().setValue(from.y);
    node.positionZ().setValue(from.z);
    node.heading().setValue(atan2f(d.x, d.z));
    node.pitch().setValue(asinf(-d.y));
}

using namespace shadowscene;

struct FramePassScene : GLEngine {
    FramePassScene() : floorSurface(nullptr, "floor@floor"), boxSurface(nullptr, "box@box") {}
    ~FramePassScene() {
        // The metascene goes before the meshes, because its objects hold raw pointers to them; the
        // globals are reset so that later cases start from their defaults.
        meta.reset();
        meshes.clear();
        g_renderPass = 0;
        g_shadowColor = Color(0, 0, 0, 1);
        g_deviceLights.clear();
        sceneseams::reset();
    }
    void setUpScene() {
        sceneseams::reset();
        g_deviceLights.clear();
        ASSERT_NO_FATAL_FAILURE(setUp());
        Engine* e = engine.get();
        e->shadowQuality = 2;
        // Culling is off so that every box face draws, whatever its winding.
        e->cullMode = D3DCULL_NONE;
        e->setBackBufferTarget();
        // The size is read after the back buffer has been made the target, so it is the size the
        // camera pass reads back.
        width = (UINT)e->renderTargetWidth;
        height = (UINT)e->renderTargetHeight;
        meta.reset(new MetaScene(e, "metascene"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        camera = scene->addCamera(true);
        aim(*camera, Vec3(2, 10, -3), Vec3(0, 0, 0.5f));

        light = scene->addLight();
        light->setLightType(Light::LIGHT_SPOT);
        light->colorRed().setValue(1);
        light->colorGreen().setValue(1);
        light->colorBlue().setValue(1);
        light->intensity().setValue(1);
        light->setShadowType(Light::SHADOW_MAP);
        light->setShadowColor(SHADOW_COLOR);
        aim(*light, LIGHT_AT, Vec3(0, 0.5f, 0));
        // prepare must build the shadow map, which frame renders into.
        light->prepare(scene);
        ASSERT_NE(nullptr, light->getShadowMap());

        floorSurface.setColor(FLOOR_COLOR);
        // With no diffuse and full luminosity the floor's colour does not depend on the light's
        // angle, so only the shadow can change it.
        floorSurface.m_diffuse.setValue(0.0f);
        floorSurface.m_luminosity.setValue(1.0f);
        boxSurface.setColor(Vec3(1, 1, 1));
        meshes.emplace_back(new PairMesh(e, floorVertices(8, FLOOR_HALF), Vec3(-FLOOR_HALF, 0, -FLOOR_HALF),
                                         Vec3(FLOOR_HALF, 0, FLOOR_HALF), &floorSurface));
        meshes.emplace_back(new PairMesh(e, boxVertices(BOX_LO, BOX_HI), BOX_LO, BOX_HI, &boxSurface));
        Object* floor = scene->addObject("floor");
        floor->addMesh(meshes[0].get(), 0);
        floor->setShadowOptions(4);  // receives
        Object* box = scene->addObject("box");
        box->addMesh(meshes[1].get(), 0);
        box->setShadowOptions(2);  // casts
    }

    // The two passes of a frame, as the application runs them.
    void frame() {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        // g_renderPass must be set before render, because PairMesh::draw picks the null pair and
        // skips non-casters from it.
        g_renderPass = 2;
        ASSERT_EQ(D3D_OK, e->useShadowDepthSurface());
        e->setRenderTarget(light->getShadowMap());
        g_shadowColor = light->getShadowColor();
        const D3DVIEWPORT9& lv = light->getViewport();
        ASSERT_EQ(D3D_OK, d->SetViewport(&lv));
        // Cleared to white, so any texel a caster does not cover reads 0xFFFFFF.
        ASSERT_EQ(D3D_OK, d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0));
        ASSERT_EQ(D3D_OK, d->BeginScene());
        scene->render(0.0, light);
        d->EndScene();
        // The map is read back before the target is switched to the back buffer.
        const int size = light->getShadowMapSize();
        map.resize((size_t)size * size);
        ASSERT_TRUE(trv::readRenderTarget(d, map.data(), size, size));

        g_renderPass = 0;
        e->setBackBufferTarget();
        ASSERT_EQ(D3D_OK, e->useDefaultDepthSurface());
        const D3DVIEWPORT9& cv = camera->getViewport();
        ASSERT_EQ(D3D_OK, d->SetViewport(&cv));
        ASSERT_EQ(D3D_OK, d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
        ASSERT_EQ(D3D_OK, d->BeginScene());
        scene->render(0.0, camera);
        d->EndScene();
        pixels.resize((size_t)width * height);
        ASSERT_TRUE(trv::readRenderTarget(d, pixels.data(), width, height));
        Matrix view;
        // The inverse camera matrix times the projection takes world points to clip space, for
        // checkFloor to find their pixels.
        camera->getInvMatrix(view, 0.0, true);
        toClip = view.mul(e->effectConstants->getProjection());
    }

    // Floor points well inside the box's shadow in the lit colour times the shadow colour, well
    // outside it in the lit colour; the box itself hides some.
    void checkFloor() {
        // Each floor point is tested with a 3 x 3 pattern offset by the margin: 0 hits means lit,
        // 9 means fully shadowed, and anything else is near the shadow's edge and skipped.
        const float margin = 0.12f;
        int shadowed = 0, lit = 0;
        for (float x = -FLOOR_HALF + 0.2f; x <= FLOOR_HALF - 0.2f; x += 0.1f)
            for (float z = -FLOOR_HALF + 0.2f; z <= FLOOR_HALF - 0.2f; z += 0.1f) {
                int hits = 0;
                for (int i = -1; i <= 1; ++i)
                    for (int k = -1; k <= 1; ++k)
                        hits += segmentHitsBox(LIGHT_AT, Vec3(x + i * margin, 0, z + k * margin),
                                               BOX_LO, BOX_HI);
                if (hits != 0 && hits != 9) continue;
                // Floor points the box covers from the camera are not seen.
                Matrix world;
                // The segment from the camera to the point is tested against the box grown by the
                // margin, so points just behind its silhouette are skipped too.
                if (segmentHitsBox(camera->getMatrix(world, 0.0, true).getTranslation(),
                                   Vec3(x, 0, z), BOX_LO - Vec3(margin, margin, margin),
                                   BOX_HI + Vec3(margin, margin, margin)))
                    continue;
                const Vec4 c = Vec3(x, 0, z).transformHomogeneous(toClip);
                // Clip to pixel, with y flipped: clip (0, 0) maps to (width / 2, height / 2).
                const float px = (c.x / c.w + 1) * 0.5f * width, py = (1 - c.y / c.w) * 0.5f * height;
                // Points behind the camera or within one pixel of the frame's border are skipped.
                if (c.w <= 0 || px < 1 || py < 1 || px >= width - 1 || py >= height - 1) continue;
                const DWORD got = pixels[(size_t)py * width + (size_t)px];
                // Only the shadow colour's red component scales all three channels; each expected
                // channel is rounded and allowed to differ by 3.
                const float f = hits ? SHADOW_COLOR.r : 1.0f;
                const int want[3] = {(int)(FLOOR_COLOR.x * f * 255 + 0.5f), (int)(FLOOR_COLOR.y * f * 255 + 0.5f),
                                     (int)(FLOOR_COLOR.z * f * 255 + 0.5f)};
                const int shifts[3] = {16, 8, 0};
                bool near = true;
                for (int k = 0; k < 3; ++k) near = near && abs(channel(got, shifts[k]) - want[k]) <= 3;
                EXPECT_TRUE(near) << "floor (" << x << ", " << z << ") " << (hits ? "in shadow" : "lit")
                                  << ": 0x" << std::hex << got;
                // The first mismatch ends the check, so a wrong frame gives one failure rather
                // than thousands.
                if (!near) return;
                (hits ? shadowed : lit) += 1;
            }
        // Sampled every 0.1 with the shadow's edge and the box's cover left out.
        EXPECT_GT(shadowed, 30);
        EXPECT_GT(lit, 1000);
    }

    std::vector<std::unique_ptr<PairMesh>> meshes;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
    Camera* camera = nullptr;
    Light* light = nullptr;
    Surface floorSurface, boxSurface;
    UINT width = 0, height = 0;
    std::vector<DWORD> pixels, map;
    Matrix toClip;
};

}  // namespace

TEST(FramePassPicture, SpotLightShadowInTwoPasses) {
    FramePassScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene());
    ASSERT_NO_FATAL_FAILURE(s.frame());
    dump("framepass_shadow_map", s.map, s.light->getShadowMapSize(), s.light->getShadowMapSize());
    dump("framepass_shadow", s.pixels, s.width, s.height);
    // The shadow pass drew the caster only: the map is white with the box in the shadow colour.
    int white = 0, caster = 0;
    for (DWORD texel : s.map) {
        white += (texel & 0xFFFFFF) == 0xFFFFFF;
        caster += abs(channel(texel, 8) - 51) <= 1;
    }
    EXPECT_GT(caster, 100);
    // Every texel is either white or the caster's, so nothing else was drawn into the map.
    EXPECT_EQ(s.map.size(), (size_t)(white + caster));
    // The light's range was fitted in its own pass.
    EXPECT_TRUE(s.light->hasFittedRange());
    EXPECT_LT(s.light->getFittedNear(), s.light->getFittedFar());
    s.checkFloor();
}

namespace {

// Three luminous white squares side by side at view depths 6, 10 and 14, seen by camera 0 from
// the origin along +Z, drawn by one frame pass on black.
struct DepthRow : GLEngine {
    DepthRow() : surface(nullptr, "white@white") {}
    ~DepthRow() {
        meta.reset();
        meshes.clear();
        g_deviceLights.clear();
        sceneseams::reset();
    }
    void setUpScene() {
        sceneseams::reset();
        ASSERT_NO_FATAL_FAILURE(setUp());
        Engine* e = engine.get();
        e->cullMode = D3DCULL_NONE;
        e->setBackBufferTarget();
        width = (UINT)e->renderTargetWidth;
        height = (UINT)e->renderTargetHeight;
        meta.reset(new MetaScene(e, "metascene"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        camera = scene->addCamera(true);
        surface.setColor(Vec3(1, 1, 1));
        surface.m_diffuse.setValue(0.0f);
        surface.m_luminosity.setValue(1.0f);
        for (int i = 0; i < 3; ++i) {
            // Scaling x and the half size with depth keeps the three squares the same size on
            // screen, with their centres at x / z = xs[i].
            const float z = depths[i], x = xs[i] * z, h = 0.12f * z;
            std::vector<LitVertex> v;
            quad(v, Vec3(x - h, -h, z), Vec3(x - h, h, z), Vec3(x + h, h, z), Vec3(x + h, -h, z),
                 Vec3(0, 0, -1));
            meshes.emplace_back(new PairMesh(e, v, Vec3(x - h, -h, z), Vec3(x + h, h, z), &surface));
            Object* o = scene->addObject("square");
            o->addMesh(meshes.back().get(), 0);
        }
    }
    // One camera pass with no shadow pass; g_renderPass is left at the 0 the other fixture's
    // destructor restores.
    void frame() {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        ASSERT_EQ(D3D_OK, e->useDefaultDepthSurface());
        ASSERT_EQ(D3D_OK, d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
        ASSERT_EQ(D3D_OK, d->BeginScene());
        scene->render(0.0, camera);
        d->EndScene();
        pixels.resize((size_t)width * height);
        ASSERT_TRUE(trv::readRenderTarget(d, pixels.data(), width, height));
        Matrix view;
        camera->getInvMatrix(view, 0.0, true);
        toClip = view.mul(e->effectConstants->getProjection());
    }
    // The pixel where a point of the view lands.
    DWORD at(const Vec3& p) const {
        const Vec4 c = p.transformHomogeneous(toClip);
        const int px = (int)((c.x / c.w + 1) * 0.5f * width), py = (int)((1 - c.y / c.w) * 0.5f * height);
        return pixels[(size_t)py * width + px];
    }
    // The square's centre in view space, with x = xs[i] * depths[i] matching the geometry built
    // above.
    Vec3 centre(int i) const { return Vec3(xs[i] * depths[i], 0, depths[i]); }

    const float depths[3] = {6, 10, 14};
    const float xs[3] = {-0.3f, 0, 0.3f};
    std::vector<std::unique_ptr<PairMesh>> meshes;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
    Camera* camera = nullptr;
    Surface surface;
    UINT width = 0, height = 0;
    std::vector<DWORD> pixels;
    Matrix toClip;
};

// True when each of the three channels is within tolerance of r, g and b.
bool near(DWORD got, int r, int g, int b, int tolerance) {
    return abs(channel(got, 16) - r) <= tolerance && abs(channel(got, 8) - g) <= tolerance &&
           abs(channel(got, 0) - b) <= tolerance;
}

}  // namespace

TEST(FramePassPicture, LinearFogAtKnownDepths) {
    DepthRow s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene());
    s.scene->setFogType(3);
    s.scene->setFogDistances(6, 14);
    s.scene->setFogColor(Color(0, 0, 1));
    ASSERT_NO_FATAL_FAILURE(s.frame());
    dump("framepass_fog", s.pixels, s.width, s.height);
    // Fog factor (end - depth) / (end - start): 1, 0.5 and 0.
    const int want[3][3] = {{255, 255, 255}, {128, 128, 255}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
        const DWORD got = s.at(s.centre(i));
        EXPECT_TRUE(near(got, want[i][0], want[i][1], want[i][2], 8)) << i << ": 0x" << std::hex << got;
    }
    // The camera's own fog end wins: at 10 the fog is complete.
    s.camera->setFogEnd(10);
    ASSERT_NO_FATAL_FAILURE(s.frame());
    EXPECT_TRUE(near(s.at(s.centre(1)), 0, 0, 255, 8)) << std::hex << s.at(s.centre(1));
}

TEST(FramePassPicture, ColourWriteMaskAndWireframe) {
    DepthRow s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene());
    // With only red written, the white squares come out pure red.
    s.engine->colorWriteMask = D3DCOLORWRITEENABLE_RED;
    ASSERT_NO_FATAL_FAILURE(s.frame());
    dump("framepass_red_only", s.pixels, s.width, s.height);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(near(s.at(s.centre(i)), 255, 0, 0, 2)) << i;

    // 15 enables red, green, blue and alpha again (1 | 2 | 4 | 8).
    s.engine->colorWriteMask = 15;
    s.engine->wireframe = true;
    ASSERT_NO_FATAL_FAILURE(s.frame());
    dump("framepass_wireframe", s.pixels, s.width, s.height);
    // The squares' insides stay black; their edges are drawn.
    int lit = 0;
    for (DWORD p : s.pixels) lit += (p & 0xFFFFFF) != 0;
    for (int i = 0; i < 3; ++i) {
        // Half a square's half-size below and right of its centre, away from the diagonal where
        // the two triangles meet.
        const Vec3 inside = s.centre(i) + Vec3(0.06f, -0.06f, 0) * s.depths[i];  // off the diagonal
        EXPECT_TRUE(near(s.at(inside), 0, 0, 0, 2)) << i;
    }
    EXPECT_GT(lit, 100);
    // Edges only: fewer than 2% of the frame's pixels may be lit.
    EXPECT_LT(lit, (int)(s.width * s.height / 50));
}
