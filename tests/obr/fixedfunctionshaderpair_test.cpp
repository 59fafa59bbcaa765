// The fixed-function shader pairs on the recording device: the material and blend states a
// surface gets, and the cascade of texture stages its shading becomes.
#include "obr/fixedfunctionshaderpair.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/light.h"
#include "obr/meshvertex.h"
#include "obr/polygon.h"
#include "obr/renderpass.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"
#include "obr/vertexmap.h"
#include "obr/support/shadow_light.h"
#include "support/engine_setup.h"

namespace {

// A 4x4 texture created with the given flags as it is constructed, so every layer has a device
// texture that the tests can compare with what a stage binds. Cloning yields null and loading does
// nothing.
struct PlainTexture : Texture {
    PlainTexture(Engine* engine, int flags) : Texture(engine, flags) { create(4, 4, flags, ""); }
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return IMAGE_TEXTURE; }
};

// As bytes the colour is 0.2 × 255 = 51 = 0x33, 0.4 × 255 = 102 = 0x66 and 0.6 × 255 = 153 = 0x99.
// This is why a colour stage's border reads back as 0xFF336699.
const Vec3 SURFACE_COLOR(0.2f, 0.4f, 0.6f);

// A fixed-function pair on the recording device with a surface of the test's making, and
// readers of the device's state.
struct PairSetUp : DrawSetUp {
    // A surface with no owner. When DrawSetUp could not build its engine, `pair` stays null and
    // the colour is left unset, so each test asserts `built` before it touches the pair.
    PairSetUp() : surface(nullptr, "object@surface") {
        if (!built) return;
        pair.reset(new FixedFunctionShaderPair(e()));
        surface.setColor(SURFACE_COLOR);
    }
    // Members are destroyed in reverse order, which would free `pair` last. Resetting it here
    // destroys the pair before the shading, surface and textures it was handed.
    ~PairSetUp() { pair.reset(); }

    // The set-up owns every texture it makes. unique_ptr keeps each address fixed while the vector
    // grows, so returned pointers stay valid for the set-up's whole life.
    Texture* texture(int flags = 0) {
        m_textures.emplace_back(new PlainTexture(e(), flags));
        return m_textures.back().get();
    }
    // Adds an image layer of the given channel to the surface and returns it, so a test can adjust
    // the layer after it is added. `channel` must supply five readable bytes (four letters and the
    // terminator), because all five are copied before fourCC reads them.
    TextureLayer* layer(const char* channel, Texture* t = nullptr) {
        TextureLayer* l = new TextureLayer;
        char code[5];
        memcpy(code, channel, 5);
        l->m_type = fourCC("IMAP");
        l->m_channel = fourCC(code);
        l->m_texture = t ? t : texture();
        l->m_projection = 0;
        surface.addTextureLayer(l);
        return l;
    }
    // A vertex-colour layer of the colour channel whose colours reach `peak`.
    void vertexColors(float peak) {
        // One reference is taken on the map. Index 0 holds the only colour, pure red of strength
        // `peak`, so `peak` is the largest value the vertex colours reach.
        ColorMap* map = new ColorMap(false);
        map->addRef();
        const Color color(peak, 0, 0, 1);
        map->colors.set(0, color);
        TextureLayer* l = new TextureLayer;
        l->m_type = fourCC("vcol");
        l->m_channel = fourCC("COLR");
        l->m_colorMaps.set(0, map);
        surface.addTextureLayer(l);
        // Remembered so that shade() runs the vertex colours; 0 means this was never called.
        m_peak = peak;
    }
    // Builds the shading of the surface (and runs its vertex colours) and hands it to the pair.
    void shade() {
        // Each call replaces the previous shading. A test that changes the surface (reflection
        // mode, for example) calls this again before setStates, so the pair sees the new values.
        shading.reset(new SurfaceShading(&surface, nullptr));
        // Vertex colours are computed on one triangle whose three corners all use point 0, on
        // zeroed vertices. Through this call the shading sees the colours' peak, and the tests
        // read the colour shift derived from it (a peak of 20000 gives a shift of 2).
        if (m_peak > 0.0f) {
            int points[3] = {0, 0, 0};
            Polygon polygon{3, points, 0, 0, nullptr};
            MeshVertex vertices[3];
            memset((void*)vertices, 0, sizeof(vertices));
            shading->computeVertexColors(0, polygon, vertices, 0);
        }
        // setStates and setTextures run only after this in these tests, with the shading built
        // from the current surface.
        pair->setShading(shading.get());
    }
    // The whole texture cascade at time 0. The shadow list is empty by default, so no shadow
    // stages appear unless a test passes lights.
    void cascade(const ObjectLightList& shadows = ObjectLightList()) {
        shade();
        pair->setTextures(&surface, 0.0, shadows);
    }

    // Reads back what the recording device holds. It returns 0 if the getter leaves the value
    // unset.
    DWORD rs(D3DRENDERSTATETYPE state) {
        DWORD v = 0;
        device()->GetRenderState(state, &v);
        return v;
    }
    DWORD tss(int stage, D3DTEXTURESTAGESTATETYPE type) {
        DWORD v = 0;
        device()->GetTextureStageState(stage, type, &v);
        return v;
    }
    DWORD samp(int stage, D3DSAMPLERSTATETYPE type) {
        DWORD v = 0;
        device()->GetSamplerState(stage, type, &v);
        return v;
    }
    // GetTexture adds a reference to what it returns, so that reference is released at once. The
    // pointer is kept only to compare it with a layer's texture.
    IDirect3DBaseTexture9* bound(int stage) {
        IDirect3DBaseTexture9* t = nullptr;
        device()->GetTexture(stage, &t);
        if (t) t->Release();
        return t;
    }
    // Takes an int so callers can pass D3DTS_TEXTURE0 + stage. The sum is cast back to the
    // transform-state type.
    Matrix transform(int state) {
        Matrix m;
        device()->GetTransform((D3DTRANSFORMSTATETYPE)state, (D3DMATRIX*)m.m);
        return m;
    }
    D3DMATERIAL9 material() {
        D3DMATERIAL9 m;
        device()->GetMaterial(&m);
        return m;
    }
    // The recorded calls that address a stage or sampler (or its texture transform).
    std::vector<std::string> stageCalls(int stage) {
        std::vector<std::string> out;
        char prefixes[4][64];
        snprintf(prefixes[0], 64, "SetTexture(%d,", stage);
        snprintf(prefixes[1], 64, "SetTextureStageState(%d,", stage);
        snprintf(prefixes[2], 64, "SetSamplerState(%d,", stage);
        snprintf(prefixes[3], 64, "SetTransform(%d)", D3DTS_TEXTURE0 + stage);
        for (const std::string& c : calls())
            for (const char* p : prefixes)
                if (c.compare(0, strlen(p), p) == 0) out.push_back(c);
        return out;
    }

    // Null when the engine was not built.
    std::unique_ptr<FixedFunctionShaderPair> pair;
    Surface surface;
    // Rebuilt by every shade().
    std::unique_ptr<SurfaceShading> shading;

private:
    std::vector<std::unique_ptr<PlainTexture>> m_textures;
    // Peak of the vertex colours. It stays 0 when vertexColors() was never called.
    float m_peak = 0.0f;
};

// Compares the channels within 1e-5. A negative `a` skips the alpha check, for materials whose
// alpha the test does not fix.
void expectColor(const D3DCOLORVALUE& got, float r, float g, float b, float a, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(r, got.r, 1e-5f);
    EXPECT_NEAR(g, got.g, 1e-5f);
    EXPECT_NEAR(b, got.b, 1e-5f);
    if (a >= 0.0f) {
        EXPECT_NEAR(a, got.a, 1e-5f);
    }
}

}  // namespace

// Blend, depth and alpha-test states by the surface's reflection and transparency, and the
// colour and alpha the material carries with them. A premultiplied colour blends ONE /
// INVSRCALPHA, so 1 - transparency weighs it once.
TEST(FixedFunctionShaderPair, BlendCasesWeighColourAndAlpha) {
    // zwrite, alphaTest and blend are the expected render states. `source` is checked only when
    // blending is on. colorFactor scales SURFACE_COLOR for diffuse and ambient, and alpha is the
    // material's expected alpha.
    struct Case {
        const char* name;
        std::function<void(PairSetUp&)> shape;
        DWORD zwrite, alphaTest, blend, source;
        float colorFactor, alpha;
    };
    // Adds a TRAN layer with a fresh texture of the given flags. The case names call blend mode 3
    // "multiply" and blend mode 0 "normal".
    auto tran = [](PairSetUp& s, int blendMode, int flags) {
        s.layer("TRAN", s.texture(flags))->m_blendMode = blendMode;
    };
    const DWORD ONE = D3DBLEND_ONE, SRCALPHA = D3DBLEND_SRCALPHA;
    // Worked through: with transparency 0.5 and no layer, diffuse is (0.1, 0.2, 0.3) with alpha
    // 0.5. Blending ONE / INVSRCALPHA then gives colour × 0.5 + background × 0.5.
    const Case cases[] = {
        {"opaque", [](PairSetUp&) {}, TRUE, FALSE, FALSE, 0, 1.0f, 1.0f},
        {"reflection 0.3 in mode 0",
         [](PairSetUp& s) {
             // Reflection mode 0 with reflection 0.3 keeps depth writes. Alpha becomes 1 − 0.3 =
             // 0.7 and the colour is not scaled, even though transparency 0.5 is also set.
             s.surface.m_reflection.setValue(0.3f);
             s.surface.setReflectionMode(0);
             s.surface.m_transparency.setValue(0.5f);
         },
         TRUE, FALSE, TRUE, ONE, 1.0f, 0.7f},
        {"transparency 0.5 without a layer",
         [](PairSetUp& s) { s.surface.m_transparency.setValue(0.5f); }, FALSE, FALSE, TRUE, ONE,
         0.5f, 0.5f},
        {"transparency 0.5 with a multiply TRAN layer",
         [&](PairSetUp& s) {
             // A multiply TRAN layer keeps the premultiplied weighting of plain transparency:
             // factor 0.5 and source ONE.
             s.surface.m_transparency.setValue(0.5f);
             tran(s, 3, 0);
         },
         FALSE, FALSE, TRUE, ONE, 0.5f, 0.5f},
        {"transparency 0.5 with a normal TRAN layer",
         [&](PairSetUp& s) {
             // A normal TRAN layer switches the source to SRCALPHA. Colour and alpha stay at 1, so
             // the layer's alpha alone decides the blend.
             s.surface.m_transparency.setValue(0.5f);
             tran(s, 0, 0);
         },
         FALSE, FALSE, TRUE, SRCALPHA, 1.0f, 1.0f},
        {"a TRAN layer alone tests and blends", [&](PairSetUp& s) { tran(s, 0, 0); }, TRUE, TRUE,
         TRUE, SRCALPHA, 1.0f, 1.0f},
        {"one-bit TRAN layer",
         [&](PairSetUp& s) {
             // A one-bit TRAN layer turns blending off and alpha testing on, with depth writes
             // kept. The surface's transparency of 0.5 does not reach the material here.
             s.surface.m_transparency.setValue(0.5f);
             tran(s, 0, TEX_ALPHA_1BIT);
         },
         TRUE, TRUE, FALSE, 0, 1.0f, 1.0f},
        {"one-bit multiply TRAN layer",
         [&](PairSetUp& s) {
             // A one-bit multiply layer still tests rather than blends, but the material keeps the
             // 0.5 weighting of the transparency.
             s.surface.m_transparency.setValue(0.5f);
             tran(s, 3, TEX_ALPHA_1BIT);
         },
         TRUE, TRUE, FALSE, 0, 0.5f, 0.5f},
        {"additive 0.4", [](PairSetUp& s) { s.surface.m_additiveTransparency.setValue(0.4f); },
         FALSE, FALSE, TRUE, ONE, 1.0f, 0.6f},
        {"additive 0.4 and transparency 0.5",
         [](PairSetUp& s) {
             // Alpha is 0.3, which equals (1 − 0.5) × (1 − 0.4), while the colour is weighted by
             // the transparency alone (factor 0.5).
             s.surface.m_additiveTransparency.setValue(0.4f);
             s.surface.m_transparency.setValue(0.5f);
         },
         FALSE, FALSE, TRUE, ONE, 0.5f, 0.3f},
        {"additive 0.4 over a one-bit TRAN layer",
         [&](PairSetUp& s) {
             // Additive transparency over a one-bit layer both tests and blends. Alpha is 1 − 0.4
             // = 0.6 and depth writes stay on.
             s.surface.m_additiveTransparency.setValue(0.4f);
             tran(s, 0, TEX_ALPHA_1BIT);
         },
         TRUE, TRUE, TRUE, ONE, 1.0f, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set-up per case, so no state from an earlier case is left on the device or the
        // surface.
        PairSetUp s;
        ASSERT_TRUE(s.built);
        c.shape(s);
        s.shade();
        s.pair->setStates(&s.surface, 0.0);
        EXPECT_EQ(c.zwrite, s.rs(D3DRS_ZWRITEENABLE));
        EXPECT_EQ(c.alphaTest, s.rs(D3DRS_ALPHATESTENABLE));
        // Only pixels whose alpha is above 127 of 255 pass the test.
        if (c.alphaTest) {
            EXPECT_EQ((DWORD)D3DCMP_GREATER, s.rs(D3DRS_ALPHAFUNC));
            EXPECT_EQ(127u, s.rs(D3DRS_ALPHAREF));
        }
        EXPECT_EQ(c.blend, s.rs(D3DRS_ALPHABLENDENABLE));
        if (c.blend) {
            EXPECT_EQ(c.source, s.rs(D3DRS_SRCBLEND));
            EXPECT_EQ((DWORD)D3DBLEND_INVSRCALPHA, s.rs(D3DRS_DESTBLEND));
        }
        // For factor 0.5 this is (0.1, 0.2, 0.3). Diffuse and ambient must both carry it.
        Vec3 want = SURFACE_COLOR * c.colorFactor;
        expectColor(s.material().Diffuse, want.x, want.y, want.z, c.alpha, "diffuse");
        expectColor(s.material().Ambient, want.x, want.y, want.z, c.alpha, "ambient");
    }
}

// The material's colours, sources and power, and the specular switch.
TEST(FixedFunctionShaderPair, MaterialFollowsTheSurface) {
    struct Case {
        const char* name;
        std::function<void(PairSetUp&)> shape;
        Vec3 diffuse, specular, emissive;
        float power;
        DWORD colorSource, emissiveSource, specularEnable;
    };
    // D3DMCS_MATERIAL takes a colour from the material and D3DMCS_COLOR1 from the vertices'
    // diffuse colour.
    const DWORD MAT = D3DMCS_MATERIAL, COLOR1 = D3DMCS_COLOR1;
    const Vec3 C = SURFACE_COLOR, W(1, 1, 1);
    // In the plain case diffuse 0.8 gives 0.8 × C, specular 0.5 gives white × 0.5 and luminosity
    // 0.25 gives emissive 0.25 × C, with power 64. A normal COLR layer turns C into white, while a
    // multiply COLR layer keeps C.
    const Case cases[] = {
        {"plain surface", [](PairSetUp&) {}, C * 0.8f, W * 0.5f, C * 0.25f, 64.0f, MAT, MAT, TRUE},
        {"colour highlights", [](PairSetUp& s) { s.surface.m_colorHighlights.setValue(1.0f); },
         C * 0.8f, C * 0.5f, C * 0.25f, 64.0f, MAT, MAT, TRUE},
        {"normal COLR layer", [](PairSetUp& s) { s.layer("COLR"); }, W * 0.8f, W * 0.5f,
         W * 0.25f, 64.0f, MAT, MAT, TRUE},
        {"multiply COLR layer", [](PairSetUp& s) { s.layer("COLR")->m_blendMode = 3; }, C * 0.8f,
         W * 0.5f, C * 0.25f, 64.0f, MAT, MAT, TRUE},
        {"plain materials",
         [](PairSetUp& s) {
             // With plain materials, diffuse and emissive are 0.9 of the plain values (0.8 × 0.9 =
             // 0.72, 0.25 × 0.9 = 0.225) and specular is black.
             s.layer("COLR");
             s.e()->plainMaterials = true;
         },
         W * 0.72f, Vec3(0, 0, 0), W * 0.225f, 64.0f, MAT, MAT, TRUE},
        {"vertex colours under diffuse 0.8", [](PairSetUp& s) { s.vertexColors(0.5f); },
         W * 0.8f, W * 0.5f, W * 0.25f, 64.0f, COLOR1, MAT, TRUE},
        {"vertex colours under luminosity 0.75",
         [](PairSetUp& s) {
             // With luminosity 0.75 above diffuse 0.5, the vertex colours feed the emissive source
             // instead of ambient and diffuse.
             s.vertexColors(0.5f);
             s.surface.m_diffuse.setValue(0.5f);
             s.surface.m_luminosity.setValue(0.75f);
         },
         W * 0.5f, W * 0.5f, W * 0.75f, 64.0f, MAT, COLOR1, TRUE},
        {"glossiness 0.8 caps the power", [](PairSetUp& s) { s.surface.m_glossiness.setValue(0.8f); },
         C * 0.8f, W * 0.5f, C * 0.25f, 255.0f, MAT, MAT, TRUE},
        {"no specular", [](PairSetUp& s) { s.surface.m_specular.setValue(0.0f); }, C * 0.8f,
         Vec3(0, 0, 0), C * 0.25f, 0.0f, MAT, MAT, FALSE},
        {"a SPEC stage adds the specular", [](PairSetUp& s) { s.layer("SPEC"); }, C * 0.8f,
         W * 0.5f, C * 0.25f, 64.0f, MAT, MAT, FALSE},
        {"a SPEC layer without texture layers",
         [](PairSetUp& s) {
             // With texture layers off the SPEC layer makes no stage, so the specular switch stays
             // on as in the plain case.
             s.layer("SPEC");
             s.e()->textureLayers = false;
         },
         C * 0.8f, W * 0.5f, C * 0.25f, 64.0f, MAT, MAT, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairSetUp s;
        ASSERT_TRUE(s.built);
        // Defaults set before the case's shape, so each shape overrides only what it names.
        s.surface.m_diffuse.setValue(0.8f);
        s.surface.m_specular.setValue(0.5f);
        s.surface.m_luminosity.setValue(0.25f);
        // The engine's cull mode must reach D3DRS_CULLMODE unchanged.
        s.e()->cullMode = D3DCULL_CW;
        c.shape(s);
        s.shade();
        s.pair->setStates(&s.surface, 0.0);
        D3DMATERIAL9 m = s.material();
        expectColor(m.Diffuse, c.diffuse.x, c.diffuse.y, c.diffuse.z, 1.0f, "diffuse");
        expectColor(m.Ambient, c.diffuse.x, c.diffuse.y, c.diffuse.z, 1.0f, "ambient");
        expectColor(m.Specular, c.specular.x, c.specular.y, c.specular.z, 1.0f, "specular");
        expectColor(m.Emissive, c.emissive.x, c.emissive.y, c.emissive.z, 1.0f, "emissive");
        EXPECT_NEAR(c.power, m.Power, 1e-3f);
        EXPECT_EQ(c.colorSource, s.rs(D3DRS_AMBIENTMATERIALSOURCE));
        EXPECT_EQ(c.colorSource, s.rs(D3DRS_DIFFUSEMATERIALSOURCE));
        EXPECT_EQ(c.emissiveSource, s.rs(D3DRS_EMISSIVEMATERIALSOURCE));
        EXPECT_EQ(c.specularEnable, s.rs(D3DRS_SPECULARENABLE));
        EXPECT_EQ((DWORD)D3DCULL_CW, s.rs(D3DRS_CULLMODE));
        EXPECT_EQ((DWORD)TRUE, s.rs(D3DRS_NORMALIZENORMALS));
    }
}

// The colour stages modulate by 2 to the power of their shift; a surface shift adds a stage that
// doubles or quadruples the current colour. Shifts come from the levels and the vertex colours.
TEST(FixedFunctionShaderPair, ColourShiftsBrightenTheColourStages) {
    struct Case {
        float level;
        float vertexPeak;  // 0: no vertex colours
        DWORD op[2];
        DWORD surfaceOp;  // 0: no stage
    };
    // MODULATE2X and MODULATE4X multiply their product by 2 and 4.
    const DWORD M2 = D3DTOP_MODULATE2X, M4 = D3DTOP_MODULATE4X;
    // Worked through: level 1.5 gives 2X and level 3 gives 4X on both stages. A vertex peak of 6
    // leaves the first stage at 2X and raises the second to 4X. Peaks of 20 and 40 saturate both
    // at 4X and add a surface stage of 2X or 4X.
    const Case cases[] = {
        {1.0f, 0.0f, {D3DTOP_MODULATE, D3DTOP_MODULATE}, 0},
        {1.5f, 0.0f, {M2, M2}, 0},
        {3.0f, 0.0f, {M4, M4}, 0},
        {1.0f, 6.0f, {M2, M4}, 0},
        {1.0f, 20.0f, {M4, M4}, M2},
        {1.0f, 40.0f, {M4, M4}, M4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", vertex colours " << c.vertexPeak);
        PairSetUp s;
        ASSERT_TRUE(s.built);
        // Two colour layers at stages 0 and 1. The second is negative, so its texture argument
        // carries D3DA_COMPLEMENT.
        TextureLayer* layers[2] = {s.layer("COLR"), s.layer("COLR")};
        layers[0]->m_level = layers[1]->m_level = c.level;
        layers[1]->m_negative = true;
        // A colour stage's border is the surface colour.
        layers[0]->m_addressU = D3DTADDRESS_BORDER;
        if (c.vertexPeak > 0.0f) s.vertexColors(c.vertexPeak);
        s.cascade();
        // The border colour is SURFACE_COLOR as bytes with full alpha.
        EXPECT_EQ(0xFF336699u, s.samp(0, D3DSAMP_BORDERCOLOR));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.op[i], s.tss(i, D3DTSS_COLOROP));
            // Stage i reads texture coordinate set i.
            EXPECT_EQ((DWORD)i, s.tss(i, D3DTSS_TEXCOORDINDEX));
            EXPECT_EQ(D3DTA_TEXTURE | (i == 1 ? D3DTA_COMPLEMENT : 0u), s.tss(i, D3DTSS_COLORARG1));
            EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(i, D3DTSS_COLORARG2));
            EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, s.tss(i, D3DTSS_ALPHAOP));
            EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(i, D3DTSS_ALPHAARG1));
            EXPECT_EQ(layers[i]->m_texture->getTexture(0), s.bound(i));
        }
        // The first stage past the cascade must be disabled, with no texture and no texture
        // transform, and nothing may be sent to the stage after it.
        int closing = 2;
        if (c.surfaceOp) {
            EXPECT_EQ(c.surfaceOp, s.tss(2, D3DTSS_COLOROP));
            EXPECT_EQ(D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, s.tss(2, D3DTSS_COLORARG1));
            EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(2, D3DTSS_COLORARG2));
            EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, s.tss(2, D3DTSS_ALPHAOP));
            // TFACTOR's alpha of 0xFF, replicated into the colour, makes arg1 white. So MODULATE2X
            // or MODULATE4X yields the current colour times 2 or 4.
            EXPECT_EQ(0xFF000000u, s.rs(D3DRS_TEXTUREFACTOR));
            closing = 3;
        }
        EXPECT_EQ((DWORD)D3DTOP_DISABLE, s.tss(closing, D3DTSS_COLOROP));
        EXPECT_EQ((DWORD)D3DTTFF_DISABLE, s.tss(closing, D3DTSS_TEXTURETRANSFORMFLAGS));
        EXPECT_EQ(nullptr, s.bound(closing));
        EXPECT_TRUE(s.stageCalls(closing + 1).empty());
    }
}

// DIFF stages modulate by 2 with the texture's alpha; only the first SPEC stage adds the
// specular colour times its texture.
TEST(FixedFunctionShaderPair, DiffuseAndSpecularStagesFollowTheColour) {
    PairSetUp s;
    ASSERT_TRUE(s.built);
    // Stages in order: COLR at 0, DIFF at 1, negative DIFF at 2, the first SPEC at 3. The second
    // SPEC makes none.
    s.layer("COLR");
    s.layer("DIFF");
    TextureLayer* negativeDiffuse = s.layer("DIFF");
    negativeDiffuse->m_negative = true;
    TextureLayer* spec = s.layer("SPEC");
    s.layer("SPEC");
    s.cascade();
    // Both DIFF stages double colour × texture and multiply the alpha by the texture's alpha. The
    // negative one complements its texture in the colour argument.
    for (int stage : {1, 2}) {
        SCOPED_TRACE(stage);
        EXPECT_EQ((DWORD)stage, s.tss(stage, D3DTSS_TEXCOORDINDEX));
        EXPECT_EQ((DWORD)D3DTOP_MODULATE2X, s.tss(stage, D3DTSS_COLOROP));
        EXPECT_EQ(D3DTA_TEXTURE | (stage == 2 ? D3DTA_COMPLEMENT : 0u),
                  s.tss(stage, D3DTSS_COLORARG1));
        EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(stage, D3DTSS_COLORARG2));
        EXPECT_EQ((DWORD)D3DTOP_MODULATE, s.tss(stage, D3DTSS_ALPHAOP));
        EXPECT_EQ((DWORD)D3DTA_TEXTURE, s.tss(stage, D3DTSS_ALPHAARG1));
        EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(stage, D3DTSS_ALPHAARG2));
    }
    EXPECT_EQ(3u, s.tss(3, D3DTSS_TEXCOORDINDEX));
    // MULTIPLYADD computes arg0 + arg1 × arg2, that is current + specular × texture.
    EXPECT_EQ((DWORD)D3DTOP_MULTIPLYADD, s.tss(3, D3DTSS_COLOROP));
    EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(3, D3DTSS_COLORARG0));
    EXPECT_EQ((DWORD)D3DTA_SPECULAR, s.tss(3, D3DTSS_COLORARG1));
    EXPECT_EQ((DWORD)D3DTA_TEXTURE, s.tss(3, D3DTSS_COLORARG2));
    // The alpha keeps the current alpha (SELECTARG1), so the specular stage changes only the
    // colour.
    EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, s.tss(3, D3DTSS_ALPHAOP));
    EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(3, D3DTSS_ALPHAARG1));
    EXPECT_EQ((DWORD)D3DTA_SPECULAR, s.tss(3, D3DTSS_ALPHAARG2));
    EXPECT_EQ(spec->m_texture->getTexture(0), s.bound(3));
    // The second SPEC stage of the shading draws nothing.
    EXPECT_EQ((DWORD)D3DTOP_DISABLE, s.tss(4, D3DTSS_COLOROP));
}

// The sphere map reads the camera-space reflection vector turned back into world directions
// and projected along the first colour layer's axis (X for cubic and UV layers or none).
TEST(FixedFunctionShaderPair, SphereMapFollowsTheColourLayersAxis) {
    // colorLayer, projection and axis describe the first COLR layer. sphereAxis is the axis the
    // sphere map must project along.
    struct Case {
        bool colorLayer;
        int projection, axis;
        int sphereAxis;
    };
    // Without a colour layer the axis is X. Projections 0, 1 and 2 follow the layer's axis, while
    // 3 and 5 fall back to X whatever the layer's axis.
    const Case cases[] = {{false, 0, 2, 0}, {true, 0, 0, 0}, {true, 0, 1, 1}, {true, 1, 2, 2},
                          {true, 2, 1, 1},  {true, 3, 1, 0}, {true, 5, 2, 0}};
    // u, v of a world direction on the sphere map along an axis.
    auto sphere = [](const Vec3& r, int axis) {
        // Maps the two components across the axis from −1..1 to 0..1. For example, axis 0 with r =
        // (0, 0, 1) gives u = 1, v = 0.5.
        if (axis == 0) return Vec3(0.5f * r.z + 0.5f, 0.5f * r.y + 0.5f, 0);
        if (axis == 1) return Vec3(0.5f * r.x + 0.5f, 0.5f * r.z + 0.5f, 0);
        return Vec3(0.5f * r.x + 0.5f, 0.5f * r.y + 0.5f, 0);
    };
    // A view turned 30 degrees about y and moved: camera-space directions are world ones
    // turned by its rotation.
    const float c = 0.8660254f, sn = 0.5f;
    const Matrix view(c, 0, -sn, 0, 1, 0, sn, 0, c, 3, -2, 7);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "colour layer " << k.colorLayer << ", projection "
                                        << k.projection << ", axis " << k.axis);
        PairSetUp s;
        ASSERT_TRUE(s.built);
        if (k.colorLayer) {
            TextureLayer* colr = s.layer("COLR");
            colr->m_projection = k.projection;
            colr->m_axis = k.axis;
        }
        Texture* image = s.texture();
        s.surface.m_reflectionImage = image;
        s.surface.setReflectionMode(2);
        s.surface.m_reflection.setValue(0.5f);
        s.e()->effectConstants->setView(view);
        s.cascade();
        // With a colour layer at stage 0 the sphere map takes stage 1.
        const int st = k.colorLayer ? 1 : 0;
        EXPECT_EQ(image->getTexture(0), s.bound(st));
        // Reflection 0.5 gives 0.5 × 255 = 127.5, truncated to 0x7F on each channel. The stage
        // adds texture × factor to the current colour.
        EXPECT_EQ(0xFF7F7F7Fu, s.rs(D3DRS_TEXTUREFACTOR));
        EXPECT_EQ((DWORD)D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, s.tss(st, D3DTSS_TEXCOORDINDEX));
        EXPECT_EQ((DWORD)D3DTTFF_COUNT2, s.tss(st, D3DTSS_TEXTURETRANSFORMFLAGS));
        EXPECT_EQ((DWORD)D3DTOP_MULTIPLYADD, s.tss(st, D3DTSS_COLOROP));
        EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(st, D3DTSS_COLORARG0));
        EXPECT_EQ((DWORD)D3DTA_TEXTURE, s.tss(st, D3DTSS_COLORARG1));
        EXPECT_EQ((DWORD)D3DTA_TFACTOR, s.tss(st, D3DTSS_COLORARG2));
        EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, s.tss(st, D3DTSS_ALPHAOP));
        EXPECT_EQ((DWORD)D3DTADDRESS_WRAP, s.samp(st, D3DSAMP_ADDRESSU));
        EXPECT_EQ((DWORD)D3DTADDRESS_WRAP, s.samp(st, D3DSAMP_ADDRESSV));
        EXPECT_EQ((DWORD)D3DTOP_DISABLE, s.tss(st + 1, D3DTSS_COLOROP));
        // The stage's matrix must undo the view's rotation. A world direction taken to camera
        // space and through this matrix lands on the sphere coordinates of the world direction.
        const Matrix m = s.transform(D3DTS_TEXTURE0 + st);
        for (const Vec3& world : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(0.6f, -0.8f, 0)}) {
            const Vec3 camera = world.transformDirection(view);
            const Vec3 got = camera.transformPoint(m);
            const Vec3 want = sphere(world, k.sphereAxis);
            EXPECT_NEAR(want.x, got.x, 1e-5f);
            EXPECT_NEAR(want.y, got.y, 1e-5f);
        }
    }
}

// Two variants, each missing one condition: mode 1 with reflections on, or mode 2 with reflections
// off. Either way stage 0 stays disabled and unbound.
TEST(FixedFunctionShaderPair, SphereMapNeedsModeTwoAndReflections) {
    for (int variant = 0; variant < 2; ++variant) {
        PairSetUp s;
        ASSERT_TRUE(s.built);
        s.surface.m_reflectionImage = s.texture();
        s.surface.setReflectionMode(variant == 0 ? 1 : 2);
        s.e()->reflections = variant == 0;
        s.cascade();
        EXPECT_EQ((DWORD)D3DTOP_DISABLE, s.tss(0, D3DTSS_COLOROP)) << variant;
        EXPECT_EQ(nullptr, s.bound(0));
    }
}

// The sphere map's grey level is the reflection clamped to 0..1; a reflection that is no finite
// number counts as none, there and in the blend states of reflection mode 0.
TEST(FixedFunctionShaderPair, AReflectionThatIsNoFiniteNumberCountsAsNone) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float reflection;
        DWORD factor;
        DWORD blends;
    };
    // 2 clamps to 0xFF and −1 to 0. NaN and both infinities give a factor of 0 and no blending in
    // reflection mode 0, unlike −1, which still blends.
    const Case cases[] = {{0.5f, 0xFF7F7F7Fu, TRUE},  {2.0f, 0xFFFFFFFFu, TRUE},
                          {-1.0f, 0xFF000000u, TRUE}, {std::numeric_limits<float>::quiet_NaN(), 0xFF000000u, FALSE},
                          {inf, 0xFF000000u, FALSE},  {-inf, 0xFF000000u, FALSE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reflection " << c.reflection);
        PairSetUp s;
        ASSERT_TRUE(s.built);
        s.surface.m_reflectionImage = s.texture();
        s.surface.setReflectionMode(2);
        s.surface.m_reflection.setValue(c.reflection);
        s.cascade();
        EXPECT_EQ(c.factor, s.rs(D3DRS_TEXTUREFACTOR));

        // The same set-up is reused. Switching to mode 0 needs a fresh shading before setStates
        // reads the surface.
        s.surface.setReflectionMode(0);
        s.shade();
        s.pair->setStates(&s.surface, 0.0);
        EXPECT_EQ(c.blends, s.rs(D3DRS_ALPHABLENDENABLE));
        if (!c.blends) {
            // Without blending the material stays fully opaque.
            EXPECT_EQ(1.0f, s.material().Diffuse.a);
        }
    }
}

// The first TRAN stage keeps the colour and multiplies the alpha by its texture; a negative
// TRAN layer whose texture is the colour texture's alpha texture samples the colour texture.
TEST(FixedFunctionShaderPair, TransparencyStageMayShareTheColourTexture) {
    struct Case {
        bool negative, shared;
        bool samplesColour;
    };
    // Only a negative layer sharing the colour texture's alpha texture samples the colour texture.
    // Sharing without negation, or negation without sharing, binds the opacity texture.
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "negative " << c.negative << ", shared " << c.shared);
        PairSetUp s;
        ASSERT_TRUE(s.built);
        Texture* colour = s.texture();
        Texture* opacity = s.texture();
        // Sharing means the colour texture names the opacity texture as its alpha texture.
        if (c.shared) colour->m_alphaTexture = opacity;
        s.layer("COLR", colour);
        TextureLayer* tran = s.layer("TRAN", opacity);
        tran->m_negative = c.negative;
        s.cascade();
        const DWORD texture = D3DTA_TEXTURE | (c.negative ? D3DTA_COMPLEMENT : 0u);
        EXPECT_EQ(1u, s.tss(1, D3DTSS_TEXCOORDINDEX));
        // SELECTARG2 keeps the current colour. The alpha is multiplied by the texture's alpha,
        // complemented when the layer is negative.
        EXPECT_EQ((DWORD)D3DTOP_SELECTARG2, s.tss(1, D3DTSS_COLOROP));
        EXPECT_EQ(texture | D3DTA_ALPHAREPLICATE, s.tss(1, D3DTSS_COLORARG1));
        EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(1, D3DTSS_COLORARG2));
        EXPECT_EQ((DWORD)D3DTOP_MODULATE, s.tss(1, D3DTSS_ALPHAOP));
        EXPECT_EQ(texture, s.tss(1, D3DTSS_ALPHAARG1));
        EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(1, D3DTSS_ALPHAARG2));
        EXPECT_EQ((c.samplesColour ? colour : opacity)->getTexture(0), s.bound(1));
        EXPECT_EQ((DWORD)D3DTOP_DISABLE, s.tss(2, D3DTSS_COLOROP));
    }
}

// Each light of the shadow list with a shadow map projects it through its own shadow matrix:
// the n-th light with a map reads matrix n, whatever lights without one lie between.
TEST(FixedFunctionShaderPair, ShadowStagesProjectEachMapThroughItsMatrix) {
    // Border addressing depends on the device caps. Without it the shadow stages clamp and no
    // border colour is set.
    for (bool border : {true, false}) {
        SCOPED_TRACE(border ? "border addressing" : "clamped");
        PairSetUp s;
        ASSERT_TRUE(s.built);
        if (border)
            s.e()->caps.TextureAddressCaps |= D3DPTADDRESSCAPS_BORDER;
        else
            s.e()->caps.TextureAddressCaps &= ~(DWORD)D3DPTADDRESSCAPS_BORDER;
        s.layer("COLR");
        Texture* maps[3] = {s.texture(), s.texture(), s.texture()};
        // The mapless light sits at index 1. So b and c are the second and third lights with a map
        // and must read matrices 1 and 2.
        ShadowLight a(maps[0]), none(nullptr), b(maps[1]), c(maps[2]);
        ObjectLightList shadows = {{0, &a, 1.0f}, {1, &none, 1.0f}, {2, &b, 1.0f}, {3, &c, 1.0f}};
        // Each matrix gets its own m(3, 0), so a stage that read the wrong one would differ.
        for (int n = 0; n < 3; ++n) {
            Matrix m = g_identity;
            m(3, 0) = (float)n + 1;
            m(2, 3) = 0.5f;
            s.e()->effectConstants->setShadowMatrix(n, m);
        }
        // Clears the record so stageCalls sees only the cascade's calls when looking for the
        // border colour.
        s.device()->clearCalls();
        s.cascade(shadows);
        for (int n = 0; n < 3; ++n) {
            // Stage 0 is the COLR layer, so shadow map n goes on stage n + 1.
            const int st = n + 1;
            SCOPED_TRACE(n);
            EXPECT_EQ(maps[n]->getTexture(0), s.bound(st));
            const Matrix got = s.transform(D3DTS_TEXTURE0 + st);
            const Matrix want = s.e()->effectConstants->getShadowMatrix(n);
            // Compared byte for byte: the stage must receive the shadow matrix exactly.
            EXPECT_EQ(0, memcmp(want.m, got.m, sizeof(want.m)));
            EXPECT_EQ((DWORD)D3DTSS_TCI_CAMERASPACEPOSITION, s.tss(st, D3DTSS_TEXCOORDINDEX));
            EXPECT_EQ((DWORD)(D3DTTFF_COUNT3 | D3DTTFF_PROJECTED),
                      s.tss(st, D3DTSS_TEXTURETRANSFORMFLAGS));
            const DWORD address = border ? D3DTADDRESS_BORDER : D3DTADDRESS_CLAMP;
            EXPECT_EQ(address, s.samp(st, D3DSAMP_ADDRESSU));
            EXPECT_EQ(address, s.samp(st, D3DSAMP_ADDRESSV));
            bool borderColor = false;
            // 4294967295 is 0xFFFFFFFF, the white border, written in the recorded call's decimal
            // form.
            for (const std::string& call : s.stageCalls(st))
                borderColor = borderColor || call == "SetSamplerState(" + std::to_string(st) + ", " +
                                                         std::to_string(D3DSAMP_BORDERCOLOR) +
                                                         ", 4294967295)";
            EXPECT_EQ(border, borderColor);
            EXPECT_EQ((DWORD)D3DTEXF_LINEAR, s.samp(st, D3DSAMP_MIPFILTER));
            EXPECT_EQ((DWORD)D3DTEXF_LINEAR, s.samp(st, D3DSAMP_MAGFILTER));
            EXPECT_EQ((DWORD)D3DTEXF_ANISOTROPIC, s.samp(st, D3DSAMP_MINFILTER));
            EXPECT_EQ((DWORD)D3DTOP_MODULATE, s.tss(st, D3DTSS_COLOROP));
            EXPECT_EQ((DWORD)D3DTA_TEXTURE, s.tss(st, D3DTSS_COLORARG1));
            EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(st, D3DTSS_COLORARG2));
            EXPECT_EQ((DWORD)D3DTOP_MODULATE, s.tss(st, D3DTSS_ALPHAOP));
            EXPECT_EQ((DWORD)D3DTA_TEXTURE, s.tss(st, D3DTSS_ALPHAARG1));
            EXPECT_EQ((DWORD)D3DTA_CURRENT, s.tss(st, D3DTSS_ALPHAARG2));
        }
        // COLR and three shadow stages fill stages 0 to 3. The mapless light adds none.
        EXPECT_EQ((DWORD)D3DTOP_DISABLE, s.tss(4, D3DTSS_COLOROP));
    }
}

// The cascade ends with the device's blend stages: nothing is sent to a stage past them (the
// recording device refuses nothing), and what comes later in the cascade is left out.
TEST(FixedFunctionShaderPair, CascadeStopsAtTheDevicesStages) {
    struct Case {
        DWORD stages;
        bool surfaceShift, sphereMap;
        DWORD lastOp, lastArg1;  // what the last stage holds
    };
    const DWORD TEX = D3DTA_TEXTURE;
    // By these expectations the cascade runs: colour layers, surface shift, SPEC, sphere map,
    // TRAN, shadows. On 8 stages the eighth is TRAN, the sphere map or SPEC, depending on whether
    // the shift and sphere stages come before it. On 7 stages the shift stage is last, and on 3
    // stages a 4X colour stage is last.
    const Case cases[] = {
        {8, false, false, D3DTOP_SELECTARG2, TEX | D3DTA_ALPHAREPLICATE},
        {8, false, true, D3DTOP_MULTIPLYADD, TEX},
        {8, true, true, D3DTOP_MULTIPLYADD, D3DTA_SPECULAR},
        {7, true, true, D3DTOP_MODULATE4X, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE},
        {3, true, true, D3DTOP_MODULATE4X, TEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stages << " stages, surface shift " << c.surfaceShift
                                        << ", sphere map " << c.sphereMap);
        PairSetUp s;
        ASSERT_TRUE(s.built);
        s.e()->caps.MaxTextureBlendStages = c.stages;
        // Six colour layers, SPEC and TRAN, plus two mapped shadow lights, so more stages are
        // asked for than any case's cap allows.
        for (int i = 0; i < 6; ++i) s.layer("COLR");
        s.layer("SPEC");
        s.layer("TRAN");
        // A peak of 20000 gives a colour shift of 2, as the assertion below requires, which adds
        // the surface stage.
        if (c.surfaceShift) s.vertexColors(20000.0f);
        if (c.sphereMap) s.surface.m_reflectionImage = s.texture();
        s.surface.setReflectionMode(2);
        ShadowLight a(s.texture()), b(s.texture());
        s.cascade({{0, &a, 1.0f}, {1, &b, 1.0f}});
        ASSERT_EQ(c.surfaceShift ? 2 : 0, s.shading->getColorShift());
        // gtest streams the message only on failure, so indexing [0] is reached only when the list
        // is not empty.
        for (int st = (int)c.stages; st < 16; ++st)
            EXPECT_TRUE(s.stageCalls(st).empty()) << "stage " << st << ": " << s.stageCalls(st)[0];
        // The last stage the device allows must hold what the cascade order puts there.
        EXPECT_EQ(c.lastOp, s.tss(c.stages - 1, D3DTSS_COLOROP));
        EXPECT_EQ(c.lastArg1, s.tss(c.stages - 1, D3DTSS_COLORARG1));
    }
}

TEST(FixedFunctionShaderPair, WithoutTextureLayersNothingIsTextured) {
    for (int variant = 0; variant < 2; ++variant) {
        PairSetUp s;
        ASSERT_TRUE(s.built);
        s.layer("COLR");
        // Variant 0 turns texture layers off and variant 1 turns on plain materials. Either must
        // leave stage 0 disabled with no texture, and send nothing to stage 1.
        if (variant == 0)
            s.e()->textureLayers = false;
        else
            s.e()->plainMaterials = true;
        s.cascade();
        EXPECT_EQ(nullptr, s.bound(0)) << variant;
        EXPECT_EQ((DWORD)D3DTOP_DISABLE, s.tss(0, D3DTSS_COLOROP));
        EXPECT_EQ((DWORD)D3DTTFF_DISABLE, s.tss(0, D3DTSS_TEXTURETRANSFORMFLAGS));
        EXPECT_TRUE(s.stageCalls(1).empty());
    }
}

// A stage's sampler: the layer's address modes, the border colour only for border addressing,
// the filters by antialiasing and pixel blending, the anisotropy.
TEST(FixedFunctionShaderPair, StageSamplerFollowsTheLayer) {
    struct Case {
        DWORD u, v;
        bool antialiasing, pixelBlending;
        bool borderColor;
    };
    // The border colour must appear whenever either axis uses border addressing, and not for wrap
    // on both.
    const Case cases[] = {
        {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, false, true, false},
        {D3DTADDRESS_BORDER, D3DTADDRESS_CLAMP, true, false, true},
        {D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
        PairSetUp s;
        ASSERT_TRUE(s.built);
        TextureLayer* l = s.layer("COLR");
        l->m_addressU = (int)c.u;
        l->m_addressV = (int)c.v;
        l->m_antialiasing = c.antialiasing;
        l->m_pixelBlending = c.pixelBlending;
        l->m_anisotropy = 4.0f;
        // Clears the record so the border-colour search sees only setStage's calls.
        s.device()->clearCalls();
        // The stage is set directly at index 2, with 0x80112233 as the border colour, at time 0.
        s.pair->setStage(2, l, 0x80112233, 0.0);
        EXPECT_EQ(c.u, s.samp(2, D3DSAMP_ADDRESSU));
        EXPECT_EQ(c.v, s.samp(2, D3DSAMP_ADDRESSV));
        const std::string prefix = "SetSamplerState(2, " + std::to_string(D3DSAMP_BORDERCOLOR) + ",";
        bool borderColor = false;
        for (const std::string& call : s.stageCalls(2))
            borderColor = borderColor || call.compare(0, prefix.size(), prefix) == 0;
        EXPECT_EQ(c.borderColor, borderColor);
        if (c.borderColor) {
            EXPECT_EQ(0x80112233u, s.samp(2, D3DSAMP_BORDERCOLOR));
        }
        // The mip filter is linear with antialiasing and off without it. Magnification is linear
        // or point by pixel blending, and minification anisotropic or point.
        EXPECT_EQ((DWORD)(c.antialiasing ? D3DTEXF_LINEAR : D3DTEXF_NONE), s.samp(2, D3DSAMP_MIPFILTER));
        EXPECT_EQ((DWORD)(c.pixelBlending ? D3DTEXF_LINEAR : D3DTEXF_POINT), s.samp(2, D3DSAMP_MAGFILTER));
        EXPECT_EQ((DWORD)(c.pixelBlending ? D3DTEXF_ANISOTROPIC : D3DTEXF_POINT),
                  s.samp(2, D3DSAMP_MINFILTER));
        EXPECT_EQ(4u, s.samp(2, D3DSAMP_MAXANISOTROPY));
        // A layer whose mapping is not animated gets no texture transform.
        EXPECT_EQ((DWORD)D3DTTFF_DISABLE, s.tss(2, D3DTSS_TEXTURETRANSFORMFLAGS));
        EXPECT_EQ(l->m_texture->getTexture(0), s.bound(2));
    }
}

// An animated mapping sends object positions: the stage's matrix maps them as the planar
// projection along the layer's axis maps the texture matrix's result.
TEST(FixedFunctionShaderPair, AnimatedMappingGetsAPlanarMatrixPerAxis) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        PairSetUp s;
        ASSERT_TRUE(s.built);
        TextureLayer* l = s.layer("COLR");
        l->m_axis = axis;
        // Distinct, non-zero values on every axis, so a swapped or dropped component would change
        // the result.
        const float centre[3] = {1, -2, 3}, size[3] = {2, 4, 0.5f}, rotation[3] = {0.3f, -0.2f, 0.5f};
        for (int i = 0; i < 3; ++i) {
            l->m_center[i].setValue(centre[i]);
            l->m_size[i].setValue(size[i]);
            l->m_rotation[i].setValue(rotation[i]);
        }
        // An envelope on the centre's second component is what makes the mapping count as
        // animated.
        l->m_center[1].makeEnvelope();
        ASSERT_TRUE(l->isMappingAnimated());
        s.pair->setStage(3, l, 0, 0.0);
        EXPECT_EQ((DWORD)D3DTTFF_COUNT2, s.tss(3, D3DTSS_TEXTURETRANSFORMFLAGS));
        const Matrix device = s.transform(D3DTS_TEXTURE0 + 3);
        const Matrix mapping = l->getTextureMatrix(0.0);
        // Axis 0 keeps (z, y), axis 1 keeps (x, z) and axis 2 keeps (x, y) of the mapped point.
        // The third coordinate must be 0.
        for (const Vec3& p : {Vec3(0, 0, 0), Vec3(1, 2, 3), Vec3(-4, 0.5f, 2)}) {
            const Vec3 q = p.transformPoint(mapping);
            const Vec3 got = p.transformPoint(device);
            const float u = axis == 0 ? q.z : q.x;
            const float v = axis == 1 ? q.z : q.y;
            EXPECT_NEAR(u, got.x, 1e-5f);
            EXPECT_NEAR(v, got.y, 1e-5f);
            EXPECT_NEAR(0.0f, got.z, 1e-6f);
        }
    }
}

TEST(FixedFunctionShaderPair, SelectShadersUnbindsShadersWithFreshMatrices) {
    PairSetUp s;
    ASSERT_TRUE(s.built);
    FixedFunctionNullShaderPair nullPair(s.e());
    // Both pairs go through ShaderPair's selectShaders.
    for (ShaderPair* p : {(ShaderPair*)s.pair.get(), (ShaderPair*)&nullPair}) {
        // Setting the view marks the matrices stale, so selectShaders has to update them.
        s.e()->effectConstants->setView(g_identity);
        ASSERT_FALSE(s.e()->effectConstants->areMatricesUpToDate());
        s.device()->clearCalls();
        EXPECT_TRUE(p->selectShaders());
        EXPECT_TRUE(s.e()->effectConstants->areMatricesUpToDate());
        std::vector<std::string> c = s.calls();
        // "(nil)" is the recorded form of a null pointer, so both shaders must be unbound.
        EXPECT_NE(std::find(c.begin(), c.end(), "SetVertexShader((nil))"), c.end());
        EXPECT_NE(std::find(c.begin(), c.end(), "SetPixelShader((nil))"), c.end());
    }
}

// The null pair draws every caster in the shadow colour, whatever its surface.
TEST(FixedFunctionNullShaderPair, CastersTakeTheShadowColour) {
    PairSetUp s;
    ASSERT_TRUE(s.built);
    FixedFunctionNullShaderPair nullPair(s.e());
    // A COLR layer, transparency, specular and vertex colours, none of which may reach the null
    // pair's states.
    s.layer("COLR");
    s.surface.m_transparency.setValue(0.5f);
    s.surface.m_specular.setValue(1.0f);
    s.vertexColors(0.5f);
    s.shade();
    nullPair.setShading(s.shading.get());
    s.e()->cullMode = D3DCULL_NONE;
    // The global shadow colour is changed only around the pair's calls and restored before any
    // check, so later tests see the original.
    const Color saved = g_shadowColor;
    g_shadowColor = Color(0.25f, 0.5f, 0.75f, 1.0f);
    nullPair.setStates(&s.surface, 0.0);
    nullPair.setTextures(&s.surface, 0.0, ObjectLightList());
    g_shadowColor = saved;
    D3DMATERIAL9 m = s.material();
    expectColor(m.Diffuse, 0, 0, 0, 1, "diffuse");
    expectColor(m.Ambient, 0, 0, 0, 1, "ambient");
    expectColor(m.Specular, 0, 0, 0, 1, "specular");
    // The emissive colour is the shadow colour. Its alpha is not checked.
    expectColor(m.Emissive, 0.25f, 0.5f, 0.75f, -1, "emissive");
    EXPECT_EQ(0.0f, m.Power);
    EXPECT_EQ((DWORD)TRUE, s.rs(D3DRS_ZWRITEENABLE));
    EXPECT_EQ((DWORD)FALSE, s.rs(D3DRS_ALPHATESTENABLE));
    EXPECT_EQ((DWORD)FALSE, s.rs(D3DRS_ALPHABLENDENABLE));
    EXPECT_EQ((DWORD)D3DMCS_MATERIAL, s.rs(D3DRS_AMBIENTMATERIALSOURCE));
    EXPECT_EQ((DWORD)D3DMCS_MATERIAL, s.rs(D3DRS_DIFFUSEMATERIALSOURCE));
    EXPECT_EQ((DWORD)D3DMCS_MATERIAL, s.rs(D3DRS_EMISSIVEMATERIALSOURCE));
    EXPECT_EQ((DWORD)D3DCULL_NONE, s.rs(D3DRS_CULLMODE));
    EXPECT_EQ((DWORD)FALSE, s.rs(D3DRS_SPECULARENABLE));
    // Unlike the full pair, which turns it on, the null pair leaves normalization off.
    EXPECT_EQ((DWORD)FALSE, s.rs(D3DRS_NORMALIZENORMALS));
    EXPECT_EQ(nullptr, s.bound(0));
    EXPECT_EQ((DWORD)D3DTOP_DISABLE, s.tss(0, D3DTSS_COLOROP));
    EXPECT_EQ((DWORD)D3DTTFF_DISABLE, s.tss(0, D3DTSS_TEXTURETRANSFORMFLAGS));
}
