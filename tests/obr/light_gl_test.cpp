// Lights drawn by the GL device. A spot light's shadow map rendered as the frame's shadow pass
// renders it (the map as target with the shadow depth surface, the light's viewport, cleared to
// white, the caster in the light's shadow colour through the null pair) and projected onto a
// floor by the fixed-function pair's shadow stage in the camera pass; and a point light with
// linear falloff lighting a floor through the device light it fills. With TRV_PICTURE_DUMP set
// to a folder the frames are also written there as PNG files.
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
#include "obr/engine.h"
#include "obr/fixedfunctionshaderpair.h"
#include "obr/light.h"
#include "obr/objectlight.h"
#include "obr/renderpass.h"
#include "obr/scenebase.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"
#include "obr/support/triangle_buffer.h"
#include "obr/support/shadow_scene.h"
#include "obr/support/gl_engine.h"

namespace {

const float PI = 3.14159265358979f;

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
};
const DWORD LIT_FVF = D3DFVF_XYZ | D3DFVF_NORMAL;

typedef TriangleBuffer<LitVertex, LIT_FVF> Mesh;

void quad(std::vector<LitVertex>& out, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
          const Vec3& n) {
    for (const Vec3* p : {&a, &b, &c, &a, &c, &d}) out.push_back({p->x, p->y, p->z, n.x, n.y, n.z});
}

// The box min..max as twelve triangles.
std::vector<LitVertex> boxVertices(const Vec3& lo, const Vec3& hi) {
    std::vector<LitVertex> v;
    auto p = [&](int i) { return Vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z); };
    quad(v, p(0), p(1), p(3), p(2), Vec3(-1, 0, 0));
    quad(v, p(4), p(6), p(7), p(5), Vec3(1, 0, 0));
    quad(v, p(0), p(4), p(5), p(1), Vec3(0, -1, 0));
    quad(v, p(2), p(3), p(7), p(6), Vec3(0, 1, 0));
    quad(v, p(0), p(2), p(6), p(4), Vec3(0, 0, -1));
    quad(v, p(1), p(5), p(7), p(3), Vec3(0, 0, 1));
    return v;
}

// A grid of n x n cells over -half..half in two axes of a plane; `at` makes the point.
template <typename At>
std::vector<LitVertex> gridVertices(int n, float half, const Vec3& normal, At at) {
    std::vector<LitVertex> v;
    const float step = 2 * half / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            float u0 = -half + i * step, u1 = u0 + step, w0 = -half + j * step, w1 = w0 + step;
            quad(v, at(u0, w0), at(u0, w1), at(u1, w1), at(u1, w0), normal);
        }
    return v;
}

void dump(const char* name, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    if (const char* folder = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(folder) + "/" + name + ".png").c_str(), pixels.data(), width, height);
}

int channel(DWORD c, int shift) { return (int)(c >> shift & 0xFF); }

// Heading and pitch that turn a node's +Z to the direction d.
void aim(Node& node, const Vec3& from, const Vec3& to) {
    Vec3 d = to - from;
    d.normalize();
    node.positionX().setValue(from.x);
    node.positionY().setValue(from.y);
    node.positionZ().setValue(from.z);
    node.heading().setValue(atan2f(d.x, d.z));
    node.pitch().setValue(asinf(-d.y));
}

// The texture bias of the shadow matrices: clip space to the map, half a texel in.
Matrix textureBias(int mapSize, float z) {
    const float s = 0.5f / mapSize + 0.5f;
    return Matrix(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, s, s, z, 1);
}

using namespace shadowscene;

// A box on a floor under a spot light of shadow type 2, seen by a camera from above.
struct ShadowScene : GLEngine {
    ShadowScene() : floorSurface(nullptr, "floor@floor"), casterSurface(nullptr, "box@box") {}
    ~ShadowScene() {
        box.reset();
        floorMesh.reset();
        scene.reset();
        g_renderPass = 0;
        g_shadowColor = Color(0, 0, 0, 1);
    }
    void setUpScene(int quality) {
        ASSERT_NO_FATAL_FAILURE(setUp());
        Engine* e = engine.get();
        e->shadowQuality = quality;
        e->cullMode = D3DCULL_NONE;
        e->setBackBufferTarget();
        width = (UINT)e->renderTargetWidth;
        height = (UINT)e->renderTargetHeight;
        scene.reset(new SceneBase(e));
        light = new Light(scene.get(), 0);
        scene->addLight(light);
        light->setLightType(Light::LIGHT_SPOT);
        light->colorRed().setValue(1);
        light->colorGreen().setValue(1);
        light->colorBlue().setValue(1);
        light->intensity().setValue(1);
        light->setShadowType(Light::SHADOW_MAP);
        light->setShadowColor(SHADOW_COLOR);
        aim(*light, LIGHT_AT, Vec3(0, 0.5f, 0));
        light->prepare(nullptr);
        ASSERT_NE(nullptr, light->getShadowMap());
        camera = new Camera(scene.get(), 0);
        scene->addCamera(camera);
        aim(*camera, Vec3(0, 7, -6), Vec3(0, 0, 0.5f));

        floorSurface.setColor(FLOOR_COLOR);
        floorSurface.m_diffuse.setValue(0.0f);
        floorSurface.m_luminosity.setValue(1.0f);
        box.reset(new Mesh(e->d3ddevice, boxVertices(BOX_LO, BOX_HI)));
        floorMesh.reset(new Mesh(e->d3ddevice, gridVertices(8, FLOOR_HALF, Vec3(0, 1, 0), [](float u, float w) {
                                     return Vec3(u, 0, w);
                                 })));
    }

    // The box's depth range seen from the light (the frame pass fits the light's projection to
    // what it draws).
    void fitLightRange(const Vec3& offset) {
        Matrix view;
        light->getInvMatrix(view, 0.0, true);
        lightNear = 1e30f;
        lightFar = -1e30f;
        for (int i = 0; i < 8; ++i) {
            Vec3 c(i & 4 ? BOX_HI.x : BOX_LO.x, i & 2 ? BOX_HI.y : BOX_LO.y, i & 1 ? BOX_HI.z : BOX_LO.z);
            const float z = (c + offset).transformPoint(view).z;
            lightNear = fminf(lightNear, z);
            lightFar = fmaxf(lightFar, z);
        }
    }

    void shadowPass(const Vec3& offset) {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        scene->invalidateNodes(light);
        fitLightRange(offset);
        g_renderPass = 2;
        ASSERT_EQ(D3D_OK, e->useShadowDepthSurface());
        e->setRenderTarget(light->getShadowMap());
        g_shadowColor = light->getShadowColor();
        const D3DVIEWPORT9& viewport = light->getViewport();
        ASSERT_EQ(D3D_OK, d->SetViewport(&viewport));
        ASSERT_EQ(D3D_OK, d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0));
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_AMBIENT, 0);
        Matrix view;
        light->getInvMatrix(view, 0.0, true);
        e->effectConstants->setView(view);
        e->effectConstants->setProjection(light->getProjection(0.0, lightNear, lightFar));
        e->effectConstants->setWorld(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, offset.x, offset.y, offset.z));
        FixedFunctionNullShaderPair caster(e);
        caster.setStates(&casterSurface, 0.0);
        ASSERT_TRUE(caster.selectShaders());
        caster.setTextures(&casterSurface, 0.0, ObjectLightList());
        ASSERT_EQ(D3D_OK, d->BeginScene());
        box->draw(d);
        d->EndScene();
        const int size = light->getShadowMapSize();
        map.resize((size_t)size * size);
        ASSERT_TRUE(trv::readRenderTarget(d, map.data(), size, size));
    }

    // The floor through the fixed-function pair with the light's shadow stage and the shadow
    // matrix of the frame pass: camera world, light inverse, light projection, bias B(1).
    void cameraPass() {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        g_renderPass = 0;
        scene->invalidateNodes(camera);
        e->setBackBufferTarget();
        ASSERT_EQ(D3D_OK, e->useDefaultDepthSurface());
        const D3DVIEWPORT9& viewport = camera->getViewport();
        ASSERT_EQ(D3D_OK, d->SetViewport(&viewport));
        ASSERT_EQ(D3D_OK, d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_AMBIENT, 0);
        Matrix cameraWorld, cameraView, lightView;
        camera->getMatrix(cameraWorld, 0.0, true);
        camera->getInvMatrix(cameraView, 0.0, true);
        light->getInvMatrix(lightView, 0.0, true);
        e->effectConstants->setView(cameraView);
        cameraProjection = camera->getProjection(0.0, 1.0f, 30.0f);
        e->effectConstants->setProjection(cameraProjection);
        e->effectConstants->setWorld(g_identity);
        const Matrix shadow = Matrix::mulAffine(cameraWorld, lightView)
                                  .mul(light->getProjection(0.0, lightNear, lightFar))
                                  .mul(textureBias(light->getShadowMapSize(), 1.0f));
        e->effectConstants->setShadowMatrix(0, shadow);
        FixedFunctionShaderPair pair(e);
        SurfaceShading shading(&floorSurface, nullptr);
        pair.setShading(&shading);
        pair.setStates(&floorSurface, 0.0);
        ASSERT_TRUE(pair.selectShaders());
        pair.setTextures(&floorSurface, 0.0, {ObjectLight(0, light, 1.0f)});
        ASSERT_EQ(D3D_OK, d->BeginScene());
        floorMesh->draw(d);
        d->EndScene();
        frame.resize((size_t)width * height);
        ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), width, height));
        viewMatrix = cameraView;
    }

    void render(const Vec3& offset, const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(shadowPass(offset));
        ASSERT_NO_FATAL_FAILURE(cameraPass());
        dump((name + "_map").c_str(), map, light->getShadowMapSize(), light->getShadowMapSize());
        dump(name.c_str(), frame, width, height);
    }

    // Floor points well inside the box's shadow show the lit colour times the shadow colour,
    // points well outside it the lit colour; a margin around the shadow's edge is left out.
    void checkFloor(const Vec3& offset) {
        const Vec3 lo = BOX_LO + offset, hi = BOX_HI + offset;
        const float margin = 0.12f;
        const Matrix toClip = viewMatrix.mul(cameraProjection);
        int shadowed = 0, lit = 0;
        for (float x = -FLOOR_HALF + 0.2f; x <= FLOOR_HALF - 0.2f; x += 0.1f)
            for (float z = -FLOOR_HALF + 0.2f; z <= FLOOR_HALF - 0.2f; z += 0.1f) {
                int hits = 0;
                for (int i = -1; i <= 1; ++i)
                    for (int k = -1; k <= 1; ++k)
                        hits += segmentHitsBox(LIGHT_AT, Vec3(x + i * margin, 0, z + k * margin), lo, hi);
                if (hits != 0 && hits != 9) continue;
                const Vec4 c = Vec3(x, 0, z).transformHomogeneous(toClip);
                const float px = (c.x / c.w + 1) * 0.5f * width, py = (1 - c.y / c.w) * 0.5f * height;
                if (c.w <= 0 || px < 1 || py < 1 || px >= width - 1 || py >= height - 1) continue;
                const DWORD got = frame[(size_t)py * width + (size_t)px];
                const float f = hits ? SHADOW_COLOR.r : 1.0f;
                const int want[3] = {(int)(FLOOR_COLOR.x * f * 255 + 0.5f), (int)(FLOOR_COLOR.y * f * 255 + 0.5f),
                                     (int)(FLOOR_COLOR.z * f * 255 + 0.5f)};
                const int shifts[3] = {16, 8, 0};
                bool near = true;
                for (int k = 0; k < 3; ++k) near = near && abs(channel(got, shifts[k]) - want[k]) <= 3;
                EXPECT_TRUE(near) << "floor (" << x << ", " << z << ") " << (hits ? "in shadow" : "lit")
                                  << ": 0x" << std::hex << got;
                if (!near) return;
                (hits ? shadowed : lit) += 1;
            }
        // The check is never empty.
        EXPECT_GT(shadowed, 100);
        EXPECT_GT(lit, 1000);
    }

    std::unique_ptr<SceneBase> scene;
    Light* light = nullptr;
    Camera* camera = nullptr;
    Surface floorSurface, casterSurface;
    std::unique_ptr<Mesh> box, floorMesh;
    float lightNear = 0, lightFar = 0;
    Matrix viewMatrix, cameraProjection;
    UINT width = 0, height = 0;
    std::vector<DWORD> frame, map;
};

}  // namespace

TEST(LightPicture, ShadowOfABoxOnTheFloor) {
    struct Row {
        const char* name;
        int quality, mapSize;
        Vec3 offset;
    };
    const Row rows[] = {
        {"shadow", 2, 1024, Vec3(0, 0, 0)},
        {"shadow_half", 1, 512, Vec3(0, 0, 0)},
        {"shadow_moved", 2, 1024, Vec3(1.2f, 0, -0.8f)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShadowScene s;
        ASSERT_NO_FATAL_FAILURE(s.setUpScene(row.quality));
        EXPECT_EQ(row.mapSize, s.light->getShadowMap()->getWidth());
        ASSERT_NO_FATAL_FAILURE(s.render(row.offset, row.name));
        // The map holds the caster in the shadow colour on white.
        int white = 0, caster = 0;
        for (DWORD texel : s.map) {
            white += (texel & 0xFFFFFF) == 0xFFFFFF;
            caster += abs(channel(texel, 8) - 51) <= 1;
        }
        EXPECT_GT(caster, 100);
        EXPECT_EQ(s.map.size(), (size_t)(white + caster));
        s.checkFloor(row.offset);
    }
}

// A lost device takes the shadow map; after the reset the light makes it again and the same
// passes give the same picture.
TEST(LightPicture, ShadowAfterDeviceLossAndReset) {
    ShadowScene s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene(2));
    ASSERT_NO_FATAL_FAILURE(s.render(Vec3(0, 0, 0), "shadow_before_loss"));
    const std::vector<DWORD> before = s.frame;
    Engine* e = s.engine.get();
    IDirect3DDevice9* d = e->d3ddevice;

    trv::loseDevice(d);
    EXPECT_EQ(D3DERR_DEVICELOST, d->TestCooperativeLevel());
    s.light->onDeviceLost();
    EXPECT_EQ(nullptr, s.light->getShadowMap()->getFirstTexture());
    e->releaseDepthSurfaces();
    ASSERT_EQ(D3D_OK, s.dx->reset());
    e->createDepthSurfaces();
    s.light->onDeviceReset();
    ASSERT_NE(nullptr, s.light->getShadowMap()->getFirstTexture());

    ASSERT_NO_FATAL_FAILURE(s.render(Vec3(0, 0, 0), "shadow_after_reset"));
    size_t differ = 0;
    for (size_t i = 0; i < before.size(); ++i) differ += before[i] != s.frame[i];
    EXPECT_EQ(0u, differ);
    s.checkFloor(Vec3(0, 0, 0));
}

// A point light with linear falloff, range 2, over a floor facing it: each floor vertex gets
// the diffuse light its device light gives, diffuse * cosine / (A0 + A1 d + A2 d^2), and
// nothing beyond the light's Range (6, or 2 sqrt 2 with the light doubled).
TEST(LightPicture, PointLightWithLinearFalloff) {
    struct Row {
        const char* name;
        bool doubling;
        float height;
    };
    const Row rows[] = {{"falloff", false, 1.0f}, {"falloff_doubled", true, 2.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GLEngine gl;
        ASSERT_NO_FATAL_FAILURE(gl.setUp());
        Engine* e = gl.engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        e->doubleLightIntensity = row.doubling;
        e->cullMode = D3DCULL_NONE;
        e->setBackBufferTarget();
        const UINT width = (UINT)e->renderTargetWidth, height = (UINT)e->renderTargetHeight;
        SceneBase scene(e);
        Light* light = new Light(&scene, 0);
        scene.addLight(light);
        light->setLightType(Light::LIGHT_POINT);
        light->colorRed().setValue(1);
        light->colorGreen().setValue(1);
        light->colorBlue().setValue(1);
        light->intensity().setValue(1);
        light->setFalloffType(Light::FALLOFF_LINEAR);
        light->range().setValue(2);
        light->positionZ().setValue(-row.height);
        light->prepare(nullptr);
        ASSERT_TRUE(light->updateDeviceLight(0.0));
        const D3DLIGHT9 dl = light->getDeviceLight();
        EXPECT_FLOAT_EQ(row.doubling ? 2 * sqrtf(2) : 6, dl.Range);

        // The floor is the plane z = 0 of camera space, facing the light; an orthographic
        // projection shows -8..8 in x and y.
        const float half = 8;
        const int cells = 64;
        Mesh floor(d, gridVertices(cells, half, Vec3(0, 0, -1), [](float u, float w) { return Vec3(u, w, 0); }));
        Surface surface(nullptr, "floor@floor");
        surface.setColor(Vec3(1, 1, 1));
        surface.m_diffuse.setValue(1.0f);
        surface.m_luminosity.setValue(0.0f);
        e->effectConstants->setWorld(g_identity);
        e->effectConstants->setView(g_identity);
        e->effectConstants->setProjection(Matrix(1 / half, 0, 0, 0, 0, 1 / half, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.25f, 1));
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_AMBIENT, 0);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        ASSERT_EQ(D3D_OK, d->SetLight(0, &dl));
        ASSERT_EQ(D3D_OK, d->LightEnable(0, TRUE));
        FixedFunctionShaderPair pair(e);
        SurfaceShading shading(&surface, nullptr);
        pair.setShading(&shading);
        pair.setStates(&surface, 0.0);
        ASSERT_TRUE(pair.selectShaders());
        pair.setTextures(&surface, 0.0, ObjectLightList());
        ASSERT_EQ(D3D_OK, d->BeginScene());
        floor.draw(d);
        d->EndScene();
        std::vector<DWORD> frame((size_t)width * height);
        ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), width, height));
        dump(row.name, frame, width, height);

        int inside = 0, beyond = 0, bright = 0;
        const float step = 2 * half / cells;
        for (int i = 1; i < cells; ++i)
            for (int j = 1; j < cells; ++j) {
                const float x = -half + i * step, y = -half + j * step;
                const float dist = sqrtf(x * x + y * y + row.height * row.height);
                if (fabsf(dist - dl.Range) < 0.05f) continue;
                float want = 0;
                if (dist <= dl.Range) {
                    const float attenuation =
                        1 / (dl.Attenuation0 + dl.Attenuation1 * dist + dl.Attenuation2 * dist * dist);
                    want = fminf(1.0f, dl.Diffuse.r * (row.height / dist) * attenuation);
                }
                const UINT px = (UINT)((x / half + 1) * 0.5f * width), py = (UINT)((1 - y / half) * 0.5f * height);
                const int got = channel(frame[(size_t)py * width + px], 8);
                EXPECT_NEAR(want * 255, got, 3.0) << "vertex (" << x << ", " << y << "), distance " << dist;
                if (abs((int)(want * 255 + 0.5f) - got) > 3) return;
                if (dist > dl.Range) {
                    // Unlit vertices all round: not a trace of light.
                    if (dist - 1.5f * step > dl.Range) {
                        ++beyond;
                        EXPECT_EQ(0, got) << "vertex (" << x << ", " << y << ")";
                    }
                } else {
                    ++inside;
                    bright += got >= 20;
                }
            }
        EXPECT_GT(inside, 20);
        EXPECT_GT(beyond, 100);
        EXPECT_GT(bright, 4);
    }
}
