// Subsets drawn through the engine's own pairs on the GL device: a surface goes through its
// shading, the vertex declaration, a built static subset and Subset::draw with the standard
// pair of each lighting path (Engine::setFixedFunction), and the two pictures are compared.
// Lights, fog and the view are set by hand on the device and in the effect constants, as the
// frame pass sets them. Inside the silhouette the paths agree within a mean of 2/255 and a
// maximum of 8/255 per channel.
//
// Also a board of one quad per surface kind drawn on both paths for a person to look at (with
// TRV_PICTURE_DUMP=FOLDER it goes there as PNG files), without "shaderlookup failed!" on the
// effect path, and ten switches of the lighting path that leave no shader behind.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <trv/d3d9test.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/light.h"
#include "obr/meshvertex.h"
#include "obr/polymesh.h"
#include "obr/shaderpair.h"
#include "obr/subset.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"
#include "obr/vertexdeclaration.h"
#include "obr/support/shadow_light.h"
#include "obr/support/gl_engine.h"
#include "support/report_capture.h"

namespace {

const D3DCOLOR BACKGROUND = 0xFF203060;

// A managed A8R8G8B8 texture of the engine's device, its texels from a function of x and y.
struct PixelTexture : Texture {
    PixelTexture(Engine* e, int w, int h, int flags, const std::function<DWORD(int, int)>& texel)
        : Texture(e, flags) {
        IDirect3DTexture9* t = nullptr;
        if (e->d3ddevice->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK)
            return;
        D3DLOCKED_RECT r;
        if (t->LockRect(0, &r, nullptr, 0) == D3D_OK) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ((DWORD*)((BYTE*)r.pBits + y * r.Pitch))[x] = texel(x, y);
            t->UnlockRect(0);
        }
        m_textures[0] = t;
        m_baseTextures[0] = t;
        m_width = w;
        m_height = h;
        m_format = D3DFMT_A8R8G8B8;
        m_pool = D3DPOOL_MANAGED;
        m_loaded = true;
    }
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return IMAGE_TEXTURE; }
};

// A mesh only for the engine of the shadings (tangent frames on the effect path).
struct NoMesh : PolyMesh {
    explicit NoMesh(Engine* e) : PolyMesh(e, nullptr) {}
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
};

// A UV-mapped picture layer of the channel.
TextureLayer* addLayer(Surface& s, const char (&channel)[5], Texture* texture, int blendMode = 0) {
    TextureLayer* layer = new TextureLayer;
    layer->m_type = fourCC("IMAP");
    layer->m_channel = fourCC(channel);
    layer->m_texture = texture;
    layer->m_blendMode = blendMode;
    layer->m_projection = 5;
    s.addTextureLayer(layer);
    return layer;
}

// Vertices and triangles of a mesh before packing.
struct Geometry {
    std::vector<MeshVertex> vertices;
    std::vector<int> indices;

    MeshVertex& add() {
        vertices.emplace_back();
        MeshVertex& v = vertices.back();
        memset((void*)&v, 0, sizeof(v));
        return v;
    }
};

// A unit sphere at the origin: set 0 the picture's (u, v), set 1 three and two times it.
Geometry sphere() {
    Geometry g;
    const int rings = 32, segments = 48;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            float theta = 3.14159265f * r / rings, phi = 2 * 3.14159265f * s / segments;
            Vec3 p(sinf(theta) * cosf(phi), cosf(theta), sinf(theta) * sinf(phi));
            MeshVertex& v = g.add();
            v.position = v.normal = p;
            v.texCoords[0] = Vec3((float)s / segments, (float)r / rings, 0);
            v.texCoords[1] = Vec3(3.0f * s / segments, 2.0f * r / rings, 0);
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            int a = r * (segments + 1) + s, b = a + segments + 1;
            int quad[6] = {a, a + 1, b, b, a + 1, b + 1};
            g.indices.insert(g.indices.end(), quad, quad + 6);
        }
    return g;
}

// A square of side 2 * half facing the camera (normal -Z) at (cx, cy), in 8 x 8 cells, every
// coordinate set from 0 to 1 across it; corner colours for a vertex-colour layer.
Geometry quad(float cx, float cy, float half) {
    Geometry g;
    const int n = 8;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            float u = (float)i / n, v = (float)j / n;
            MeshVertex& m = g.add();
            m.position = Vec3(cx - half + 2 * half * u, cy + half - 2 * half * v, 0);
            m.normal = Vec3(0, 0, -1);
            for (int t = 0; t < MeshVertex::MAX_TEXCOORDS; ++t) m.texCoords[t] = Vec3(u, v, 0);
            m.color = Color(1.0f - u, u * v, v, 1.0f);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            int a = j * (n + 1) + i, b = a + n + 1;
            int cell[6] = {a, a + 1, b, b, a + 1, b + 1};
            g.indices.insert(g.indices.end(), cell, cell + 6);
        }
    return g;
}

// One surface drawn on one path: its shading and built subset.
struct Drawn {
    Drawn(Engine* e, Surface* surface, const Geometry& g) : mesh(e), shading(surface, &mesh) {
        subset.reset(new SubsetStatic(e, &shading, surface));
        EXPECT_TRUE(subset->addVertices(g.vertices.data(), (int)g.vertices.size()));
        EXPECT_TRUE(subset->addTriangles(g.indices.data(), (int)g.indices.size()));
        EXPECT_TRUE(subset->build());
    }
    NoMesh mesh;
    SurfaceShading shading;
    std::unique_ptr<SubsetStatic> subset;
};

// What a comparison sets by hand besides the surface: the view, the lights and fog.
struct Lighting {
    bool localViewer = false;
    bool fog = false;
};

// An engine on the GL device with the camera 3 units in front of the origin (a 45-degree
// perspective), a distant light and ambient light.
struct PathSetUp : GLEngine {
    void setUpScene() {
        setenv("TRV_GL_CHECK", "1", 0);
        ASSERT_NO_FATAL_FAILURE(setUp());
        Engine* e = engine.get();
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(D3D_OK, e->d3ddevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        back->Release();
        width = desc.Width;
        height = desc.Height;
        float ys = 1.0f / tanf(3.14159265f / 8), xs = ys * height / width, zn = 1, zf = 10, q = zf / (zf - zn);
        view = Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 3);
        projection = Matrix(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
        e->cullMode = D3DCULL_CCW;
    }

    // Where the distant light points, in world (and view) space.
    static Vec3 lightDirection() {
        Vec3 d(0.6f, -0.5f, 0.7f);
        return d * (1.0f / sqrtf(d.x * d.x + d.y * d.y + d.z * d.z));
    }

    // The path's lights and fog, as the frame pass hands them over.
    void light(const Lighting& l) {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        EffectConstants& c = *e->effectConstants;
        c.setWorld(g_identity);
        c.setView(view);
        c.setProjection(projection);
        const Vec3 dir = lightDirection();
        if (e->isFixedFunction()) {
            d->SetRenderState(D3DRS_LIGHTING, TRUE);
            d->SetRenderState(D3DRS_AMBIENT, 0xFF333333);
            d->SetRenderState(D3DRS_LOCALVIEWER, l.localViewer);
            D3DLIGHT9 light = {};
            light.Type = D3DLIGHT_DIRECTIONAL;
            light.Diffuse = light.Specular = {0.8f, 0.8f, 0.8f, 1};
            light.Direction = {dir.x, dir.y, dir.z};
            d->SetLight(0, &light);
            d->LightEnable(0, TRUE);
        } else {
            EffectSwitches& s = *e->effectSwitches;
            s.setNumActiveDistantLights(1);
            s.setNumActivePointLights(0);
            s.setNumActiveSpotLights(0);
            s.setLocalViewer(l.localViewer);
            s.setFogEnabled(l.fog);
            c.setAmbientLightColor(Vec3(0.2f, 0.2f, 0.2f));
            c.setDistantLightColor(0, Vec3(0.8f, 0.8f, 0.8f));
            c.setDistantLightDir(0, Vec3(-dir.x, -dir.y, -dir.z));
        }
        d->SetRenderState(D3DRS_FOGENABLE, l.fog);
        if (l.fog) {
            float start = 1.8f, end = 3.6f;
            DWORD bits;
            d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
            d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
            memcpy(&bits, &start, 4);
            d->SetRenderState(D3DRS_FOGSTART, bits);
            memcpy(&bits, &end, 4);
            d->SetRenderState(D3DRS_FOGEND, bits);
            d->SetRenderState(D3DRS_FOGCOLOR, 0xFFB0B0C0);
        }
    }

    // Clears to the background, draws the subsets with the path's standard pair, reads back.
    std::vector<DWORD> draw(const std::vector<Drawn*>& drawn, const ObjectLightList& shadows = ObjectLightList()) {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->BeginScene();
        for (Drawn* one : drawn) EXPECT_EQ(one->subset->draw(e->standardPair, 0.0, shadows), 1);
        d->EndScene();
        std::vector<DWORD> frame((size_t)width * height);
        EXPECT_TRUE(trv::readRenderTarget(d, frame.data(), width, height));
        return frame;
    }

    UINT width = 0, height = 0;
    Matrix view, projection;
};

std::string dumpPath(const std::string& name) {
    const char* dump = getenv("TRV_PICTURE_DUMP");
    if (!dump) return std::string();
    std::filesystem::create_directories(dump);
    return std::string(dump) + "/" + name + ".png";
}

// The two pictures side by side, then their difference times 16.
void dumpStrip(const std::string& name, const std::vector<const std::vector<DWORD>*>& frames, UINT w, UINT h) {
    std::string file = dumpPath(name);
    if (file.empty()) return;
    std::vector<DWORD> strip(frames.size() * w * h);
    for (size_t f = 0; f < frames.size(); ++f)
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
                strip[(size_t)y * frames.size() * w + f * w + x] = (*frames[f])[(size_t)y * w + x];
    EXPECT_TRUE(trv::writePng(file.c_str(), strip.data(), (UINT)(frames.size() * w), h));
}

// Mean and largest channel difference inside the silhouette both pictures share (pixels off
// the background whose eight neighbours are off it too).
struct Difference {
    double mean = 0;
    int worst = 0, count = 0, x = 0, y = 0;
    std::vector<DWORD> picture;
};
Difference difference(const std::vector<DWORD>& a, const std::vector<DWORD>& b, UINT w, UINT h) {
    Difference r;
    r.picture.assign((size_t)w * h, 0xFF000000);
    auto covered = [&](int x, int y) {
        size_t i = (size_t)y * w + x;
        return a[i] != BACKGROUND && b[i] != BACKGROUND;
    };
    double sum = 0;
    for (int y = 1; y + 1 < (int)h; ++y)
        for (int x = 1; x + 1 < (int)w; ++x) {
            bool inside = true;
            for (int dy = -1; dy <= 1 && inside; ++dy)
                for (int dx = -1; dx <= 1 && inside; ++dx) inside = covered(x + dx, y + dy);
            if (!inside) continue;
            size_t i = (size_t)y * w + x;
            DWORD diff = 0xFF000000;
            for (int s = 0; s < 24; s += 8) {
                int d = abs((int)((a[i] >> s) & 0xFF) - (int)((b[i] >> s) & 0xFF));
                sum += d;
                ++r.count;
                if (d > r.worst) r.worst = d, r.x = x, r.y = y;
                diff |= (DWORD)(d * 16 > 255 ? 255 : d * 16) << s;
            }
            r.picture[i] = diff;
        }
    r.mean = r.count ? sum / r.count : 0;
    return r;
}

// The sphere's surface as a comparison gives it.
struct Look {
    const char* name;
    float specular = 0;  // at glossiness 0.4: power 64
    bool localViewer = false;
    float transparency = 0;
    bool opacityMap = false;  // a black-and-white TRAN layer on coordinate set 1
    bool fog = false;
    float reflection = 0;  // a reflection image (colour waves) at this reflection value
};

struct SpherePaths : PathSetUp {
    void SetUpTextures() {
        Engine* e = engine.get();
        picture.reset(new PixelTexture(e, 64, 64, TEX_COLOR, [](int x, int y) -> DWORD {
            int red = 128 + (int)(120 * sinf(x * 0.2f)), green = 40 + 3 * y, blue = ((x / 8 + y / 8) & 1) ? 230 : 60;
            return 0xFF000000 | (red << 16) | (green << 8) | blue;
        }));
        opacity.reset(new PixelTexture(e, 8, 8, TEX_ALPHA_MAP | TEX_ALPHA_1BIT,
                                       [](int x, int y) -> DWORD { return ((x + y) & 1) ? 0xFFFFFFFF : 0; }));
        // Smooth waves that repeat across the wrap, so that where the reflection reaches the
        // image's edges, rounding on either side of them changes nothing that shows.
        ramp.reset(new PixelTexture(e, 32, 32, TEX_COLOR, [](int x, int y) -> DWORD {
            DWORD red = (DWORD)(128 + 100 * sinf(x * 3.14159265f / 16)), green = (DWORD)(128 + 100 * cosf(y * 3.14159265f / 16));
            return 0xFF000000 | red << 16 | green << 8 | 0x40;
        }));
    }

    void compare(const Look& look) {
        Engine* e = engine.get();
        Surface surface(nullptr, "sphere@look");
        surface.setColor(Vec3(0.6f, 0.5f, 0.4f));  // the picture layer replaces it
        surface.m_diffuse.setValue(0.9f);
        surface.m_luminosity.setValue(0.05f);
        surface.m_specular.setValue(look.specular);
        surface.m_glossiness.setValue(0.4f);
        surface.m_transparency.setValue(look.transparency);
        // The effect path samples surface layers at anisotropy 8; the stages take the layer's.
        addLayer(surface, "COLR", picture.get())->m_anisotropy = 8;
        if (look.opacityMap) {
            TextureLayer* tran = addLayer(surface, "TRAN", opacity.get());
            tran->m_pixelBlending = false;  // the map's edges stay sharp on both paths
        }
        if (look.reflection > 0) {
            surface.m_reflection.setValue(look.reflection);
            surface.setReflectionMode(2);
            surface.m_reflectionImage = ramp.get();
        }
        Lighting lighting;
        lighting.localViewer = look.localViewer;
        lighting.fog = look.fog;
        const Geometry g = sphere();

        std::vector<DWORD> frames[2];
        for (int path = 0; path < 2; ++path) {
            e->setFixedFunction(path == 0);
            ASSERT_EQ(e->isFixedFunction(), path == 0);
            Drawn drawn(e, &surface, g);
            light(lighting);
            ReportCapture capture;
            frames[path] = draw({&drawn});
            for (const CapturedReport& r : ReportCapture::reports()) ADD_FAILURE() << r.text;
        }
        Difference d = difference(frames[0], frames[1], width, height);
        dumpStrip(std::string("subset_") + look.name, {&frames[0], &frames[1], &d.picture}, width, height);
        ASSERT_GT(d.count, 3 * 1500) << look.name << ": too little of the sphere to compare";
        EXPECT_LE(d.mean, 2.0) << look.name;
        EXPECT_LE(d.worst, 8) << look.name << " at " << d.x << ", " << d.y << std::hex << ": fixed "
                              << frames[0][(size_t)d.y * width + d.x] << ", effect "
                              << frames[1][(size_t)d.y * width + d.x];
        printf("%s: mean %.3f, max %d over %d channels\n", look.name, d.mean, d.worst, d.count);
    }

    std::unique_ptr<PixelTexture> picture, opacity, ramp;
};

}  // namespace

// A lit, textured sphere through Surface, SurfaceShading, VertexDeclaration, SubsetStatic and
// the standard pair of each path.
TEST(SubsetPixels, BothLightingPathsDrawTheSameSphere) {
    SpherePaths s;
    ASSERT_NO_FATAL_FAILURE(s.setUpScene());
    s.SetUpTextures();
    Look diffuse{"diffuse"};
    Look specular{"specular", 0.5f, true};
    Look transparent{"transparency"};
    transparent.transparency = 0.5f;
    Look opacityMap{"opacity_map"};
    opacityMap.opacityMap = true;
    Look fog{"fog"};
    fog.fog = true;
    // The reflection image is laid on by the world direction of the reflection vector.
    Look reflection{"reflection", 0, true};
    reflection.reflection = 0.4f;
    for (const Look& look : {diffuse, specular, transparent, opacityMap, fog, reflection}) {
        SCOPED_TRACE(look.name);
        s.compare(look);
    }
    EXPECT_EQ(trv::glErrorCount(), 0u);
}

namespace {

// One quad per surface kind, in four columns and three rows.
struct Board : PathSetUp {
    struct Kind {
        std::string name;
        std::unique_ptr<Surface> surface;
        bool shadow = false;  // drawn with the shadow light
    };

    void setUpBoard() {
        ASSERT_NO_FATAL_FAILURE(setUpScene());
        Engine* e = engine.get();
        e->cullMode = D3DCULL_NONE;
        picture.reset(new PixelTexture(e, 64, 64, TEX_COLOR, [](int x, int y) -> DWORD {
            int red = 128 + (int)(120 * sinf(x * 0.2f)), green = 40 + 3 * y, blue = ((x / 8 + y / 8) & 1) ? 230 : 60;
            return 0xFF000000 | (red << 16) | (green << 8) | blue;
        }));
        checker.reset(new PixelTexture(e, 16, 16, TEX_COLOR, [](int x, int y) -> DWORD {
            return ((x / 4 + y / 4) & 1) ? 0xFFFFFFFF : 0xFF606060;
        }));
        opacity.reset(new PixelTexture(e, 8, 8, TEX_ALPHA_MAP | TEX_ALPHA_1BIT,
                                       [](int x, int y) -> DWORD { return ((x / 2 + y / 2) & 1) ? 0xFFFFFFFF : 0; }));
        // Round bumps: the normals of a field of domes, as a normal map holds them.
        bumps.reset(new PixelTexture(e, 32, 32, TEX_NORMAL_MAP, [](int x, int y) -> DWORD {
            float fx = (x % 16 - 7.5f) / 8, fy = (y % 16 - 7.5f) / 8, r = fx * fx + fy * fy;
            float nx = r < 1 ? fx : 0, ny = r < 1 ? fy : 0, nz = sqrtf(fmaxf(0.0f, 1 - nx * nx - ny * ny));
            auto b = [](float v) { return (DWORD)(v * 127.5f + 127.5f); };
            return 0xFF000000 | b(nx) << 16 | b(ny) << 8 | b(nz);
        }));
        sphereMap.reset(new PixelTexture(e, 32, 32, TEX_COLOR, [](int x, int y) -> DWORD {
            return 0xFF000000 | (DWORD)(x * 8) << 16 | (DWORD)(y * 8) << 8 | 0x40;
        }));
        shadowMap.reset(new PixelTexture(e, 16, 16, TEX_COLOR, [](int x, int y) -> DWORD {
            return (x / 4 + y / 4) & 1 ? 0xFFFFFFFF : 0xFF202020;
        }));
        shadowLight.reset(new ShadowLight(shadowMap.get()));

        auto kind = [&](const char* name) -> Surface& {
            kinds.emplace_back();
            kinds.back().name = name;
            kinds.back().surface.reset(new Surface(nullptr, (std::string("board@") + name).c_str()));
            Surface& s = *kinds.back().surface;
            s.setColor(Vec3(0.9f, 0.55f, 0.2f));
            s.m_diffuse.setValue(0.9f);
            s.m_luminosity.setValue(0.05f);
            s.m_glossiness.setValue(0.4f);
            return s;
        };
        kind("opaque_colour");
        addLayer(kind("colr_picture"), "COLR", picture.get());
        {
            Surface& s = kind("two_colr_layers");
            addLayer(s, "COLR", picture.get());
            addLayer(s, "COLR", checker.get(), 3);  // multiplied
        }
        addLayer(kind("diff_layer"), "DIFF", checker.get());
        {
            Surface& s = kind("spec_layer");
            s.m_specular.setValue(0.8f);
            addLayer(s, "SPEC", checker.get());
        }
        addLayer(kind("tran_layer"), "TRAN", opacity.get())->m_pixelBlending = false;
        kind("transparency").m_transparency.setValue(0.5f);
        kind("additive").m_additiveTransparency.setValue(0.5f);
        {
            Surface& s = kind("reflection_image");
            s.m_reflection.setValue(0.5f);
            s.setReflectionMode(2);
            s.m_reflectionImage = sphereMap.get();
        }
        {
            Surface& s = kind("bump");
            s.m_bump.setValue(1.0f);
            addLayer(s, "BUMP", bumps.get())->m_bumpAmplitude.setValue(1.0f);
        }
        {
            Surface& s = kind("vertex_colours");
            TextureLayer* layer = new TextureLayer;
            layer->m_type = fourCC("vcol");
            layer->m_channel = fourCC("COLR");
            s.addTextureLayer(layer);
        }
        kind("shadow_stage");
        kinds.back().shadow = true;
    }

    // Camera-space positions of the shadow quad to the map across it (the third coordinate
    // the divisor, 1 at the quad's depth of 3).
    Matrix shadowMatrix(float cx, float cy, float h) const {
        return Matrix(0.5f / h, 0, 0, 0, 0, -0.5f / h, 0, 0, 0, 0, 1.0f / 3, 0, (h - cx) * 0.5f / h,
                      (cy + h) * 0.5f / h, 0, 1);
    }

    // The board on the current path; the reports of the draws (not of building the subsets).
    std::vector<DWORD> drawBoard(std::vector<CapturedReport>* reports = nullptr) {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        const float half = 0.3f;
        std::vector<std::unique_ptr<Drawn>> drawn;
        std::vector<std::pair<float, float>> centres;
        for (size_t i = 0; i < kinds.size(); ++i) {
            float cx = -1.05f + 0.7f * (i % 4), cy = 0.7f - 0.7f * (i / 4);
            centres.push_back({cx, cy});
            drawn.emplace_back(new Drawn(e, kinds[i].surface.get(), quad(cx, cy, half)));
        }
        Lighting lighting;
        lighting.localViewer = true;
        light(lighting);
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        // A lighter band behind the transparent kinds, so that blending shows.
        D3DRECT band = {0, (LONG)(height / 2 - height / 40), (LONG)width, (LONG)(height / 2 + height / 40)};
        d->Clear(1, &band, D3DCLEAR_TARGET, 0xFFE0C040, 1.0f, 0);
        ReportCapture capture;
        d->BeginScene();
        for (size_t i = 0; i < kinds.size(); ++i) {
            ObjectLightList shadows;
            if (kinds[i].shadow) {
                shadows.push_back({0, shadowLight.get(), 1.0f});
                e->effectConstants->setShadowMatrix(0, shadowMatrix(centres[i].first, centres[i].second, half));
            }
            e->effectSwitches->setNumShadows((int)shadows.size());
            EXPECT_EQ(drawn[i]->subset->draw(e->standardPair, 0.0, shadows), 1) << kinds[i].name;
        }
        d->EndScene();
        e->effectSwitches->setNumShadows(0);
        if (reports) *reports = ReportCapture::reports();
        std::vector<DWORD> frame((size_t)width * height);
        EXPECT_TRUE(trv::readRenderTarget(d, frame.data(), width, height));
        return frame;
    }

    std::vector<Kind> kinds;
    std::unique_ptr<PixelTexture> picture, checker, opacity, bumps, sphereMap, shadowMap;
    std::unique_ptr<ShadowLight> shadowLight;
};

// The device's reference count with nothing bound: every shader, declaration, buffer and
// texture made on it holds one.
ULONG deviceReferences(IDirect3DDevice9* d) {
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetVertexDeclaration(nullptr);
    d->SetStreamSource(0, nullptr, 0, 0);
    d->SetIndices(nullptr);
    for (DWORD s = 0; s < 16; ++s) d->SetTexture(s, nullptr);
    d->AddRef();
    return d->Release();
}

}  // namespace

// Every kind on both paths, for a person to look at: board_fixed_function, board_effect and
// their difference times 16. The effect path finds a shader for every kind.
TEST(SubsetPixels, BoardOfSurfaceKindsOnBothPaths) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.setUpBoard());
    Engine* e = b.engine.get();
    std::vector<DWORD> fixed = b.drawBoard();
    e->setFixedFunction(false);
    ASSERT_FALSE(e->isFixedFunction());
    std::vector<CapturedReport> reports;
    std::vector<DWORD> effect = b.drawBoard(&reports);
    for (const CapturedReport& r : reports) ADD_FAILURE() << "effect path: " << r.text;
    Difference d = difference(fixed, effect, b.width, b.height);
    dumpStrip("board_fixed_function", {&fixed}, b.width, b.height);
    dumpStrip("board_effect", {&effect}, b.width, b.height);
    dumpStrip("board_difference", {&d.picture}, b.width, b.height);
    // Each quad's centre is drawn on both paths.
    for (size_t i = 0; i < b.kinds.size(); ++i) {
        float cx = -1.05f + 0.7f * (i % 4), cy = 0.7f - 0.7f * (i / 4);
        // The projection of (cx, cy, 0) at view depth 3.
        float sx = cx / 3 * b.projection(0, 0), sy = cy / 3 * b.projection(1, 1);
        UINT px = (UINT)((sx + 1) * 0.5f * b.width), py = (UINT)((1 - sy) * 0.5f * b.height);
        size_t at = (size_t)py * b.width + px;
        EXPECT_NE(fixed[at], BACKGROUND) << b.kinds[i].name;
        EXPECT_NE(effect[at], BACKGROUND) << b.kinds[i].name;
    }
    EXPECT_EQ(trv::glErrorCount(), 0u);
}

// Ten switches of the lighting path, the board drawn on each: the shaders, declarations and
// buffers made on the way are all released again.
TEST(SubsetPixels, SwitchingTheLightingPathLeavesNoShaderBehind) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.setUpBoard());
    Engine* e = b.engine.get();
    IDirect3DDevice9* d = e->d3ddevice;
    b.drawBoard();
    const ULONG before = deviceReferences(d);
    for (int i = 0; i < 10; ++i) {
        e->setFixedFunction(i % 2 == 1);
        ASSERT_EQ(e->isFixedFunction(), i % 2 == 1);
        b.drawBoard();
    }
    EXPECT_EQ(deviceReferences(d), before);
}
