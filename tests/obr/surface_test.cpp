#include "obr/surface.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "obr/meshvertex.h"
#include "obr/polygon.h"
#include "obr/texture.h"
#include "obr/vertexmap.h"

namespace {

const double PI = 3.14159265358979323846;

// Surfaces and layers only keep and compare texture pointers; these stand for distinct textures.
char g_textureStorage[2];
Texture* const TEX_A = reinterpret_cast<Texture*>(&g_textureStorage[0]);
Texture* const TEX_B = reinterpret_cast<Texture*>(&g_textureStorage[1]);

TextureLayer* makeLayer(const char (&type)[5], const char (&channel)[5], bool enabled,
                        Texture* texture) {
    TextureLayer* layer = new TextureLayer;
    layer->m_type = fourCC(type);
    layer->m_channel = fourCC(channel);
    layer->m_enabled = enabled;
    layer->m_texture = texture;
    return layer;
}

void expectPointNear(const Vec3& want, const Vec3& got, float eps = 1e-5f) {
    EXPECT_NEAR(want.x, got.x, eps);
    EXPECT_NEAR(want.y, got.y, eps);
    EXPECT_NEAR(want.z, got.z, eps);
}

Envelope* ramp(float v0, float v1) {
    Envelope* e = new Envelope;
    e->addKeyLinear(0.0f, v0);
    e->addKeyLinear(1.0f, v1);
    return e;
}

}  // namespace

TEST(Surface, FourCharacterCodesAreTheBytesInFileOrder) {
    const char file[] = {'C', 'O', 'L', 'R', 'v', 'c', 'o', 'l', 'R', 'G', 'B', ' '};
    int32_t read[3];
    memcpy(read, file, sizeof read);
    EXPECT_EQ(read[0], fourCC("COLR"));
    EXPECT_EQ(read[1], fourCC("vcol"));
    EXPECT_EQ(read[2], fourCC("RGB "));
    static_assert(fourCC("COLR") == 0x524C4F43, "first byte lowest");
}

TEST(Surface, Defaults) {
    Surface s(nullptr, "ball.lwo@Rubber");
    EXPECT_STREQ("ball.lwo@Rubber", s.getName().c_str());
    EXPECT_EQ(nullptr, s.getOwner());
    EXPECT_EQ(0.0f, s.getTransparency(0));
    EXPECT_EQ(0.0f, s.getLuminosity(0));
    EXPECT_EQ(1.0f, s.getDiffuse(0));
    EXPECT_EQ(0.0f, s.getSpecular(0));
    EXPECT_FLOAT_EQ(0.4f, s.getGlossiness(0));
    EXPECT_EQ(0.0f, s.getAdditiveTransparency(0));
    EXPECT_EQ(0.0f, s.getReflection(0));
    EXPECT_EQ(0.0f, s.getColorHighlights(0));
    EXPECT_EQ(1.0f, s.m_bump.getValue());
    EXPECT_EQ(0.0f, s.m_refractionIndex.getValue());
    expectPointNear(Vec3(0.78431374f, 0.78431374f, 0.78431374f), s.getColor(0), 1e-7f);
    EXPECT_FALSE(s.isDoubleSided());
    EXPECT_EQ(-1, s.getBackSurface());
    EXPECT_FALSE(s.m_smoothing);
    EXPECT_FLOAT_EQ((float)(cos(2.0 * PI / 180.0) - 1e-6), s.getSmoothingThreshold());
    EXPECT_FALSE(s.m_needsBlending);
    EXPECT_EQ(1, s.getReflectionMode());
    EXPECT_EQ(nullptr, s.getReflectionImage());
    EXPECT_EQ(nullptr, s.getCubeMap());
    EXPECT_EQ(nullptr, s.getDefaultDiffuseLayer());
    EXPECT_FALSE(s.isInitialized());
    EXPECT_FALSE(s.isTransparent(0));
    EXPECT_EQ(0, s.getTextureLayerCount());
    EXPECT_EQ(0, s.getVertexColorLayerCount());
    EXPECT_EQ(nullptr, s.getTextureLayer(0));
    EXPECT_EQ(nullptr, s.getVertexColorLayer(-1));

    TextureLayer l;
    EXPECT_EQ(-1, l.m_type);
    EXPECT_EQ(-1, l.m_channel);
    EXPECT_EQ(0, l.m_blendMode);
    EXPECT_EQ(1.0f, l.m_opacity.getValue());
    EXPECT_EQ(1.0f, l.m_level);
    EXPECT_EQ(0.0f, l.m_offset);
    EXPECT_TRUE(l.m_enabled);
    EXPECT_FALSE(l.m_negative);
    EXPECT_FALSE(l.m_clamp);
    EXPECT_EQ(nullptr, l.m_texture);
    EXPECT_EQ(-1, l.m_gradientInput);
    EXPECT_EQ(0, l.m_axis);
    EXPECT_EQ(-1, l.m_projection);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0.0f, l.m_center[i].getValue());
        EXPECT_EQ(0.0f, l.m_rotation[i].getValue());
        EXPECT_EQ(1.0f, l.m_size[i].getValue());
    }
    EXPECT_EQ(1.0f, l.m_wrapWidth);
    EXPECT_EQ(1.0f, l.m_wrapHeight);
    EXPECT_EQ(D3DTADDRESS_WRAP, l.m_addressU);
    EXPECT_EQ(D3DTADDRESS_WRAP, l.m_addressV);
    EXPECT_EQ(1.0f, l.m_anisotropy);
    EXPECT_FALSE(l.m_antialiasing);
    EXPECT_TRUE(l.m_pixelBlending);
    EXPECT_EQ(0.0f, l.m_bumpAmplitude.getValue());
    EXPECT_FALSE(l.m_matrixSet);
    EXPECT_FALSE(l.isMappingAnimated());
    EXPECT_STREQ("Previous Layer", g_gradientInputNames[0]);
    EXPECT_STREQ("Weight Map", g_gradientInputNames[14]);
}

TEST(Surface, ReaderRules) {
    Surface s(nullptr, "a@b");
    s.setSmoothingAngle((float)(2.0 * PI / 180.0));
    EXPECT_FALSE(s.m_smoothing);
    s.setSmoothingAngle((float)(30.0 * PI / 180.0));
    EXPECT_TRUE(s.m_smoothing);
    EXPECT_FLOAT_EQ((float)(cos(30.0 * PI / 180.0) - 1e-6), s.getSmoothingThreshold());
    const int modes[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}};
    for (auto& m : modes) {
        s.setReflectionMode(m[0]);
        EXPECT_EQ(m[1], s.getReflectionMode()) << m[0];
    }
}

// Disabled layers and layers without a texture never reach a list; "vcol" layers need none.
// A layer given up is deleted with its vertex-map references.
TEST(Surface, AddTextureLayerKeepsOrDeletes) {
    UVMap* map = new UVMap;
    map->addRef();  // the test's
    {
        Surface s(nullptr, "a@b");
        s.addTextureLayer(nullptr);
        TextureLayer* disabled = makeLayer("IMAP", "COLR", false, TEX_A);
        disabled->m_uvMaps.set(0, map);
        map->addRef();
        s.addTextureLayer(disabled);
        EXPECT_EQ(1, map->getRefCount());
        s.addTextureLayer(makeLayer("IMAP", "COLR", true, nullptr));
        s.addTextureLayer(makeLayer("vcol", "COLR", false, nullptr));
        EXPECT_EQ(0, s.getTextureLayerCount());
        EXPECT_EQ(0, s.getVertexColorLayerCount());

        TextureLayer* kept = makeLayer("IMAP", "COLR", true, TEX_A);
        kept->m_uvMaps.set(0, nullptr);  // no map in object layer 0
        kept->m_uvMaps.set(1, map);
        map->addRef();
        s.addTextureLayer(kept);
        TextureLayer* vcol = makeLayer("vcol", "DIFF", true, nullptr);
        s.addTextureLayer(vcol);
        EXPECT_EQ(1, s.getTextureLayerCount());
        EXPECT_EQ(kept, s.getTextureLayer(0));
        EXPECT_EQ(1, s.getVertexColorLayerCount());
        EXPECT_EQ(vcol, s.getVertexColorLayer(0));
        EXPECT_EQ(2, map->getRefCount());
    }
    EXPECT_EQ(1, map->getRefCount());
    map->release();
}

TEST(Surface, FindTextureLayerCountsWithinTheChannel) {
    Surface s(nullptr, "a@b");
    TextureLayer* colr1 = makeLayer("IMAP", "COLR", true, TEX_A);
    TextureLayer* spec = makeLayer("IMAP", "SPEC", true, TEX_A);
    TextureLayer* colr2 = makeLayer("IMAP", "COLR", true, TEX_B);
    s.addTextureLayer(colr1);
    s.addTextureLayer(spec);
    s.addTextureLayer(colr2);
    struct Row {
        int n;
        const char* channel;
        TextureLayer* want;
    };
    const Row rows[] = {
        {1, "COLR", colr1}, {2, "COLR", colr2}, {3, "COLR", nullptr}, {1, "SPEC", spec},
        {2, "SPEC", nullptr}, {1, "TRAN", nullptr}, {0, "COLR", nullptr}, {-1, "COLR", nullptr},
    };
    for (const Row& r : rows) {
        char code[5];
        memcpy(code, r.channel, 5);
        EXPECT_EQ(r.want, s.findTextureLayer(r.n, fourCC(code))) << r.n << " " << r.channel;
    }
    EXPECT_EQ(2, s.countTextureLayers(fourCC("COLR")));
    EXPECT_EQ(1, s.countTextureLayers(fourCC("SPEC")));
    EXPECT_EQ(0, s.countTextureLayers(fourCC("BUMP")));
    // A layer switched off after it was added no longer counts.
    colr1->m_enabled = false;
    EXPECT_EQ(colr2, s.findTextureLayer(1, fourCC("COLR")));
}

TEST(Surface, ColourAndTransparency) {
    Surface s(nullptr, "a@b");
    s.setColor(Vec3(0.2f, 0.4f, 0.6f));
    s.m_color[1].setAnimator(ramp(0.0f, 1.0f));
    expectPointNear(Vec3(0.2f, 0.5f, 0.6f), s.getColor(0.5));
    s.m_tint = Vec3(0.5f, 2.0f, 0.0f);
    expectPointNear(Vec3(0.1f, 1.0f, 0.0f), s.getColor(0.5));

    struct Row {
        float tran, adtr;
        bool tranLayer;
        bool want;
    };
    const Row rows[] = {
        {0, 0, false, false}, {0.5f, 0, false, true}, {0, 0.25f, false, true},
        {0, 0, true, true},
    };
    for (const Row& r : rows) {
        Surface t(nullptr, "a@b");
        t.m_transparency.setValue(r.tran);
        t.m_additiveTransparency.setValue(r.adtr);
        if (r.tranLayer) t.addTextureLayer(makeLayer("IMAP", "TRAN", true, TEX_A));
        EXPECT_EQ(r.want, t.isTransparent(0)) << r.tran << " " << r.adtr << " " << r.tranLayer;
    }
}

// The default diffuse layer lives in the surface's list only; a null texture makes none.
TEST(Surface, DefaultDiffuseTexture) {
    Surface s(nullptr, "a@b");
    s.setDefaultDiffuseTexture(nullptr);
    EXPECT_EQ(nullptr, s.getDefaultDiffuseLayer());
    EXPECT_EQ(0, s.getTextureLayerCount());

    s.setDefaultDiffuseTexture(TEX_A);
    TextureLayer* l = s.getDefaultDiffuseLayer();
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(fourCC("IMAP"), l->m_type);
    EXPECT_EQ(fourCC("DIFF"), l->m_channel);
    EXPECT_EQ(5, l->m_projection);
    EXPECT_EQ(TEX_A, l->m_texture);
    EXPECT_EQ(l, s.findTextureLayer(1, fourCC("DIFF")));
    EXPECT_EQ(1, s.getTextureLayerCount());
}

TEST(TextureLayer, AddressModeFromWrapCodesAndCaps) {
    const DWORD ALL = D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_MIRROR |
                      D3DPTADDRESSCAPS_INDEPENDENTUV;
    struct Row {
        int wrap;
        DWORD caps;
        int want;
    };
    const Row rows[] = {
        {0, ALL, D3DTADDRESS_BORDER},
        {0, D3DPTADDRESSCAPS_CLAMP, D3DTADDRESS_CLAMP},
        {0, D3DPTADDRESSCAPS_MIRROR, D3DTADDRESS_WRAP},
        {0, 0, D3DTADDRESS_WRAP},
        {1, ALL, D3DTADDRESS_WRAP},
        {2, ALL, D3DTADDRESS_MIRROR},
        {2, D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER, D3DTADDRESS_WRAP},
        {3, ALL, D3DTADDRESS_CLAMP},
        {3, D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_MIRROR, D3DTADDRESS_WRAP},
        {7, ALL, D3DTADDRESS_WRAP},
        {-1, ALL, D3DTADDRESS_WRAP},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.want, TextureLayer::addressModeFromWrap(r.wrap, r.caps))
            << r.wrap << " caps " << r.caps;
}

// U follows the width code only with independent addressing; then the projection and
// TEX_NONPOW2 overrides, in that order.
TEST(TextureLayer, AddressModesWithOverrides) {
    const DWORD SHARED = D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_MIRROR;
    const DWORD INDEPENDENT = SHARED | D3DPTADDRESSCAPS_INDEPENDENTUV;
    struct Row {
        int projection;
        int wrapW, wrapH;
        DWORD caps;
        int flags;
        int wantU, wantV;
    };
    const Row rows[] = {
        {0, 2, 3, INDEPENDENT, 0, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP},
        {0, 2, 3, SHARED, 0, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP},
        {0, 3, 2, SHARED, 0, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR},
        {1, 2, 3, INDEPENDENT, 0, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
        {2, 2, 3, INDEPENDENT, 0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
        {2, 2, 2, INDEPENDENT, TEX_NONPOW2, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP},
        {1, 1, 1, 0, TEX_NONPOW2 | TEX_COLOR, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP},
        {5, 1, 0, INDEPENDENT, TEX_COLOR, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
    };
    for (const Row& r : rows) {
        TextureLayer l;
        l.m_projection = r.projection;
        l.setAddressModes(r.wrapW, r.wrapH, r.caps, r.flags);
        EXPECT_EQ(r.wantU, l.m_addressU) << "projection " << r.projection << " wrap " << r.wrapW
                                         << "/" << r.wrapH << " caps " << r.caps;
        EXPECT_EQ(r.wantV, l.m_addressV) << "projection " << r.projection << " wrap " << r.wrapW
                                         << "/" << r.wrapH << " caps " << r.caps;
    }
}

TEST(TextureLayer, AnisotropyFromAntialiasingStrength) {
    const float rows[][2] = {{0.5f, 1}, {1.49f, 1}, {1.5f, 2}, {2.99f, 2}, {3.0f, 4},
                             {5.99f, 4}, {6.0f, 8}, {100.0f, 8}};
    for (auto& r : rows) {
        TextureLayer l;
        l.setAntialiasing(1, r[0]);
        EXPECT_TRUE(l.m_antialiasing);
        EXPECT_EQ(r[1], l.m_anisotropy) << r[0];
    }
    TextureLayer off;
    off.setAntialiasing(0, 6.0f);
    EXPECT_FALSE(off.m_antialiasing);
    EXPECT_EQ(1.0f, off.m_anisotropy);
}

TEST(TextureLayer, ImposedTextureFlags) {
    struct Row {
        const char* channel;
        int blendMode;
        int flags;
        int want;
    };
    const Row rows[] = {
        {"TRAN", 0, TEX_CONVERT, TEX_CONVERT | TEX_ALPHA_MAP},
        {"BUMP", 0, TEX_CONVERT | TEX_MIPMAPS, TEX_MIPMAPS | TEX_NORMAL_MAP},
        {"COLR", 0, TEX_CONVERT, TEX_CONVERT | TEX_COLOR},
        {"SPEC", 0, 0, TEX_COLOR},
        {"COLR", 6, TEX_CONVERT, TEX_COLOR | TEX_NORMAL_MAP},
        {"TRAN", 6, TEX_CONVERT, TEX_ALPHA_MAP | TEX_NORMAL_MAP},
    };
    for (const Row& r : rows) {
        TextureLayer l;
        char code[5];
        memcpy(code, r.channel, 5);
        l.m_channel = fourCC(code);
        l.m_blendMode = r.blendMode;
        EXPECT_EQ(r.want, l.imposeTextureFlags(r.flags)) << r.channel << " " << r.blendMode;
    }
}

// Points mapped by the texture matrix against values worked out by hand:
// ((v - c) R) / s + 0.5, the heading negated.
TEST(TextureLayer, TextureMatrixMapsPoints) {
    const float Q = (float)(PI / 2);
    struct Row {
        Vec3 center, rotation, size, point, want;
    };
    const Row rows[] = {
        {Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(0.25f, -1, 2), Vec3(0.75f, -0.5f, 2.5f)},
        // Heading +90 degrees turns by -90 about y: x goes to -z, z to x.
        {Vec3(0, 0, 0), Vec3(Q, 0, 0), Vec3(1, 1, 1), Vec3(1, 0, 0), Vec3(0.5f, 0.5f, -0.5f)},
        {Vec3(0, 0, 0), Vec3(Q, 0, 0), Vec3(1, 1, 1), Vec3(0, 0, 1), Vec3(1.5f, 0.5f, 0.5f)},
        {Vec3(1, 2, 3), Vec3(Q, 0, 0), Vec3(2, 4, 0.5f), Vec3(3, 2, 3), Vec3(0.5f, 0.5f, -3.5f)},
        // Pitch 90: y goes to -z. Bank 90: x goes to -y.
        {Vec3(0, 0, 0), Vec3(0, Q, 0), Vec3(1, 1, 1), Vec3(0, 1, 0), Vec3(0.5f, 0.5f, -0.5f)},
        {Vec3(0, 0, 0), Vec3(0, 0, Q), Vec3(1, 1, 1), Vec3(1, 0, 0), Vec3(0.5f, -0.5f, 0.5f)},
        {Vec3(0, 0, 0), Vec3(0, 0, Q), Vec3(1, 1, 1), Vec3(0, 1, 0), Vec3(1.5f, 0.5f, 0.5f)},
        // Heading 30, pitch 45, bank 60 degrees, centre (1, -2, 0.5), size (2, 0.5, 4).
        {Vec3(1, -2, 0.5f), Vec3((float)(PI / 6), (float)(PI / 4), (float)(PI / 3)),
         Vec3(2, 0.5f, 4), Vec3(3, 1, -1), Vec3(0.960138f, -0.705307f, -0.436746f)},
        // A size of 0 maps its axis to 0.5 wherever the point lies.
        {Vec3(1, 1, 1), Vec3(0, 0, 0), Vec3(0, 2, 1e-40f), Vec3(7, 5, -3), Vec3(0.5f, 2.5f, 0.5f)},
    };
    for (const Row& r : rows) {
        TextureLayer l;
        for (int i = 0; i < 3; ++i) {
            l.m_center[i].setValue((&r.center.x)[i]);
            l.m_rotation[i].setValue((&r.rotation.x)[i]);
            l.m_size[i].setValue((&r.size.x)[i]);
        }
        Matrix m = l.getTextureMatrix(0);
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(isfinite(m.m[i])) << i;
        EXPECT_EQ(0.0f, m(0, 3));
        EXPECT_EQ(0.0f, m(1, 3));
        EXPECT_EQ(0.0f, m(2, 3));
        EXPECT_EQ(1.0f, m(3, 3));
        SCOPED_TRACE(testing::Message() << "rotation " << r.rotation.x << " " << r.rotation.y
                                        << " " << r.rotation.z << " point " << r.point.x << " "
                                        << r.point.y << " " << r.point.z);
        expectPointNear(r.want, r.point.transformPoint(m));
    }
}

TEST(TextureLayer, TextureMatrixFollowsAnimation) {
    TextureLayer l;
    l.m_center[0].setAnimator(ramp(0.0f, 2.0f));
    EXPECT_TRUE(l.isMappingAnimated());
    expectPointNear(Vec3(0.5f, 0.5f, 0.5f), Vec3(1, 0, 0).transformPoint(l.getTextureMatrix(0.5)));
    expectPointNear(Vec3(-0.5f, 0.5f, 0.5f), Vec3(1, 0, 0).transformPoint(l.getTextureMatrix(1)));

    TextureLayer r;
    r.m_size[2].setAnimator(ramp(1.0f, 2.0f));
    EXPECT_TRUE(r.isMappingAnimated());
}

TEST(TextureLayer, MappingMatrixExplicitCylindricalOrPlanar) {
    // An explicit matrix is used as stored: no size, no 0.5.
    const Matrix m4x3(2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 1, 1);
    TextureLayer expl;
    expl.m_size[0].setValue(10.0f);
    expl.setMappingMatrix(m4x3);
    EXPECT_TRUE(expl.m_matrixSet);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m4x3.m[i], expl.getMappingMatrix().m[i]) << i;

    // Cylinders and spheres: T(-c) R only.
    for (int projection : {1, 2}) {
        TextureLayer l;
        l.m_projection = projection;
        l.m_center[0].setValue(1.0f);
        l.m_size[0].setValue(4.0f);
        l.m_rotation[0].setValue((float)(PI / 2));
        expectPointNear(Vec3(0, 0, -1), Vec3(2, 0, 0).transformPoint(l.getMappingMatrix()));
    }

    // Other projections take the texture matrix at time 0, once: later changes are not seen.
    TextureLayer planar;
    planar.m_projection = 0;
    planar.m_size[0].setValue(2.0f);
    expectPointNear(Vec3(1.5f, 0.5f, 0.5f), Vec3(2, 0, 0).transformPoint(planar.getMappingMatrix()));
    EXPECT_TRUE(planar.m_matrixSet);
    planar.m_size[0].setValue(4.0f);
    expectPointNear(Vec3(1.5f, 0.5f, 0.5f), Vec3(2, 0, 0).transformPoint(planar.getMappingMatrix()));
}

// Per-polygon values are found by polygon in the order they were added, whatever order the
// polygons came in; polygons without values have none.
TEST(VertexMap, PerPolygonEntries) {
    UVMap* uv = new UVMap;
    uv->addRef();
    const PolygonValues<Vec3>::Entry* e = nullptr;
    EXPECT_EQ(0, uv->perPolygon.find(0, &e));
    EXPECT_EQ(nullptr, e);
    uv->perPolygon.add(3, 7, Vec3(0.25f, 0.5f, 0));
    uv->perPolygon.add(1, 2, Vec3(1, 1, 1));
    uv->perPolygon.add(3, 5, Vec3(0.75f, 0, 0));
    ASSERT_EQ(2, uv->perPolygon.find(3, &e));
    EXPECT_EQ(7, e[0].point);
    EXPECT_EQ(5, e[1].point);
    EXPECT_FLOAT_EQ(0.75f, e[1].value.x);
    ASSERT_EQ(1, uv->perPolygon.find(1, &e));
    EXPECT_EQ(2, e[0].point);
    EXPECT_EQ(0, uv->perPolygon.find(4, &e));
    EXPECT_EQ(0, uv->perPolygon.find(-1, &e));
    uv->release();

    ColorMap* rgba = new ColorMap(true);
    EXPECT_TRUE(rgba->isRGBA);
    EXPECT_FALSE(ColorMap().isRGBA);
    rgba->addRef();
    rgba->perPolygon.add(0, 0, Color(1, 0, 0, 0.5f));
    const PolygonValues<Color>::Entry* c = nullptr;
    ASSERT_EQ(1, rgba->perPolygon.find(0, &c));
    EXPECT_FLOAT_EQ(0.5f, c[0].value.a);
    rgba->release();
}
