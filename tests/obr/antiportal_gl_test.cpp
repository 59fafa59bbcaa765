// Anti-portals against the GL device's rasterizer: with the portal drawn as an opaque quad, every
// box that the portal hides must leave no sample visible behind it (an occlusion query counts
// them). Seen from in front of the portal, and from a camera close beside the portal's plane
// with the portal reaching behind it. With TRV_PICTURE_DUMP set to a folder the frames are also
// written there as PNG files.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <trv/d3d9test.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/antiportal.h"
#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/polymesh.h"
#include "obr/scenebase.h"
#include "obr/support/triangle_buffer.h"
#include "obr/support/gl_engine.h"
#include "obr/support/wall_object.h"

namespace {

struct ColorVertex {
    float x, y, z;
    DWORD color;
};
const DWORD COLOR_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;

typedef TriangleBuffer<ColorVertex, COLOR_FVF> Mesh;

void quad(std::vector<ColorVertex>& out, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
          DWORD color) {
    for (const Vec3* p : {&a, &b, &c, &a, &c, &d}) out.push_back({p->x, p->y, p->z, color});
}

Vec3 corner(const Vec3& lo, const Vec3& hi, int i) {
    return Vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z);
}

std::vector<ColorVertex> boxVertices(const Vec3& lo, const Vec3& hi, DWORD color) {
    std::vector<ColorVertex> v;
    auto p = [&](int i) { return corner(lo, hi, i); };
    quad(v, p(0), p(1), p(3), p(2), color);
    quad(v, p(4), p(6), p(7), p(5), color);
    quad(v, p(0), p(4), p(5), p(1), color);
    quad(v, p(2), p(3), p(7), p(6), color);
    quad(v, p(0), p(2), p(6), p(4), color);
    quad(v, p(1), p(5), p(7), p(3), color);
    return v;
}

void dump(const std::string& name, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    if (const char* folder = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(folder) + "/" + name + ".png").c_str(), pixels.data(), width, height);
}

// Heading and pitch that turn a node's +Z to the direction from `from` to `to`.
void aim(Node& node, const Vec3& from, const Vec3& to) {
    Vec3 d = to - from;
    d.normalize();
    node.positionX().setValue(from.x);
    node.positionY().setValue(from.y);
    node.positionZ().setValue(from.z);
    node.heading().setValue(atan2f(d.x, d.z));
    node.pitch().setValue(asinf(-d.y));
}

// A portal mesh of one quad polygon over four points, in the given corner order.
PolyMesh* portalMesh(const Vec3 (&points)[4]) {
    Vec3* p = new Vec3[4];
    for (int i = 0; i < 4; ++i) p[i] = points[i];
    Polygon* poly = new Polygon[1];
    poly->count = 4;
    poly->indices = new int[4]{0, 1, 2, 3};
    poly->surface = 0;
    poly->sourceIndex = 0;
    poly->mesh = nullptr;
    PolyMesh* mesh = new PolyMesh(nullptr, wallObject(), 1, 4, poly, p, {});
    mesh->prepare(true);
    return mesh;
}

struct Box {
    Vec3 lo, hi;
    bool behindMiddle;  // wholly behind the portal's middle: must be hidden
};

struct View {
    const char* name;
    Vec3 portal[4];  // the polygon, facing the camera
    Vec3 eye, target;
    float nearPlane, farPlane;
    std::vector<Box> boxes;
};

// Boxes of the given size centred on a grid, behind or in front of the portal.
void boxGrid(std::vector<Box>& out, const std::vector<Vec3>& centres, float half,
             bool (*middle)(const Vec3&)) {
    for (const Vec3& c : centres)
        out.push_back({c - Vec3(half, half, half), c + Vec3(half, half, half), middle(c)});
}

int samplesOf(IDirect3DDevice9* d, IDirect3DQuery9* query, const Mesh& mesh) {
    EXPECT_EQ(D3D_OK, query->Issue(D3DISSUE_BEGIN));
    mesh.draw(d);
    EXPECT_EQ(D3D_OK, query->Issue(D3DISSUE_END));
    DWORD samples = 0;
    HRESULT hr;
    for (int i = 0; (hr = query->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH)) == S_FALSE && i < 5000; ++i)
        Sleep(1);
    EXPECT_EQ(S_OK, hr);
    return (int)samples;
}

void runView(const View& s) {
    SCOPED_TRACE(s.name);
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    Engine* e = gl.engine.get();
    IDirect3DDevice9* d = e->d3ddevice;
    e->setBackBufferTarget();
    const UINT width = (UINT)e->renderTargetWidth, height = (UINT)e->renderTargetHeight;

    std::unique_ptr<PolyMesh> mesh(portalMesh(s.portal));
    std::unique_ptr<SceneBase> scene(new SceneBase(e));
    AntiPortal* portal = new AntiPortal(scene.get(), 0);
    portal->addMesh(mesh.get(), 0);
    portal->setUnseenByCamera(true);
    scene->addObject(portal);
    Camera* camera = new Camera(scene.get(), 0);
    scene->addCamera(camera);
    aim(*camera, s.eye, s.target);

    Matrix world, view;
    portal->getMatrix(world, 0.0, true);
    camera->getInvMatrix(view, 0.0, true);
    const Matrix projection = camera->getProjection(0.0, s.nearPlane, s.farPlane);
    const Matrix M = Matrix::mulAffine(world, view).mul(projection);
    ASSERT_TRUE(portal->update(M, 0.0));
    const Matrix viewProjection = view.mulAffineBy(projection);

    const D3DVIEWPORT9& viewport = camera->getViewport();
    ASSERT_EQ(D3D_OK, d->SetViewport(&viewport));
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    d->SetRenderState(D3DRS_FOGENABLE, FALSE);
    d->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&world));
    d->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&view));
    d->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&projection));

    std::vector<ColorVertex> wall;
    quad(wall, s.portal[0], s.portal[1], s.portal[2], s.portal[3], 0xFF808080);
    Mesh wallMesh(d, wall);
    std::vector<std::unique_ptr<Mesh>> boxes;
    std::vector<bool> hidden;
    for (const Box& b : s.boxes) {
        Vec4 c[8];
        for (int i = 0; i < 8; ++i) c[i] = corner(b.lo, b.hi, i).transformHomogeneous(viewProjection);
        hidden.push_back(portal->occludesBox(c));
        boxes.emplace_back(new Mesh(d, boxVertices(b.lo, b.hi, hidden.back() ? 0xFFFF0000 : 0xFF00FF00)));
    }

    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(D3D_OK, d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query));
    // Without the portal every box the test relies on is in view.
    std::vector<int> alone(s.boxes.size()), behind(s.boxes.size());
    ASSERT_EQ(D3D_OK, d->BeginScene());
    for (size_t i = 0; i < boxes.size(); ++i) {
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        alone[i] = samplesOf(d, query, *boxes[i]);
    }
    // With the portal: each box drawn on its own behind the wall.
    for (size_t i = 0; i < boxes.size(); ++i) {
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        wallMesh.draw(d);
        behind[i] = samplesOf(d, query, *boxes[i]);
    }
    // The picture: the wall and every box.
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    wallMesh.draw(d);
    for (const auto& b : boxes) b->draw(d);
    d->EndScene();
    query->Release();
    std::vector<DWORD> frame((size_t)width * height);
    ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), width, height));
    dump(std::string("antiportal_") + s.name, frame, width, height);

    int hiddenCount = 0, middleCount = 0, keptVisible = 0;
    for (size_t i = 0; i < s.boxes.size(); ++i) {
        const Box& b = s.boxes[i];
        SCOPED_TRACE(testing::Message() << "box " << b.lo.x << " " << b.lo.y << " " << b.lo.z);
        if (b.behindMiddle) {
            ++middleCount;
            EXPECT_TRUE(hidden[i]);
            EXPECT_LT(0, alone[i]);
        }
        if (hidden[i]) {
            ++hiddenCount;
            EXPECT_EQ(0, behind[i]);
        } else if (behind[i] > 0) {
            ++keptVisible;
        }
    }
    EXPECT_LE(4, middleCount);
    EXPECT_LE(middleCount, hiddenCount);
    // The table also holds boxes that stay in sight.
    EXPECT_LE(4, keptVisible);
    scene.reset();
}

}  // namespace

// A 4 x 4 wall in the plane z = 0 seen from in front, slightly off its axis; boxes on a grid behind
// it (inside, across the edges, outside) and in front of it.
TEST(AntiPortalGL, HidingAgreesWithTheRasterizer) {
    View s = {"front",
               {{-2, -2, 0}, {-2, 2, 0}, {2, 2, 0}, {2, -2, 0}},
               Vec3(0.6f, 0.4f, -8),
               Vec3(0, 0, 0),
               1.0f,
               40.0f,
               {}};
    std::vector<Vec3> centres;
    for (float z : {1.0f, 3.0f, 6.0f})
        for (float y : {-3.5f, -1.8f, 0.0f, 1.2f, 2.4f})
            for (float x : {-4.0f, -2.2f, -1.0f, 0.0f, 1.0f, 2.0f, 3.5f}) centres.push_back(Vec3(x, y, z));
    for (float x : {-1.0f, 0.0f, 1.0f}) centres.push_back(Vec3(x, 0, -2));
    boxGrid(s.boxes, centres, 0.3f, [](const Vec3& c) { return c.z > 0 && fabsf(c.x) <= 1 && fabsf(c.y) <= 1.2f; });
    runView(s);
}

// A wall in the plane x = 1 reaching from far behind a camera that stands 0.3 beside its plane
// to far in front of it; the camera looks past the wall's face. Boxes behind the wall in view,
// past its top and bottom edges, and between the camera and the wall.
TEST(AntiPortalGL, HidingAgreesFromBesideThePlane) {
    View s = {"beside",
              {{1, -1, -20}, {1, -1, 20}, {1, 1, 20}, {1, 1, -20}},
              Vec3(0.7f, 0, 0),
              Vec3(2.5f, 0, 6),
              0.05f,
              60.0f,
              {}};
    std::vector<Vec3> centres;
    for (float x : {1.6f, 2.5f, 4.0f})
        for (float z : {3.0f, 6.0f, 10.0f, 16.0f})
            for (float y : {-0.5f, 0.0f, 0.5f}) centres.push_back(Vec3(x, y, z));
    for (const Vec3& c : {Vec3(1.3f, 1.5f, 8), Vec3(1.3f, -1.5f, 8), Vec3(1.3f, 1.5f, 12), Vec3(0.85f, 0, 2),
                          Vec3(0.85f, 0, 4), Vec3(0.85f, 0, 8), Vec3(0.85f, 0.6f, 6)})
        centres.push_back(c);
    // In view: within about 14 degrees of the camera's axis.
    boxGrid(s.boxes, centres, 0.25f, [](const Vec3& c) {
        return c.x > 1 && fabsf(c.y) <= 0.5f && (c.x - 0.7f) / c.z < 0.6f;
    });
    runView(s);
}
