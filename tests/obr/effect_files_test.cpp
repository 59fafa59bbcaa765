// The player's effect files: every vertex function name the shader pairs ask for, and a table of
// switch combinations, compile for vs_2_0 / ps_2_0 with every switch a literal and draw on the
// GL device (the device translates and links a shader pair at its first draw, so a pixel that
// changed is a linked program). The mirror effect's depth reset is checked by what it lets
// through afterwards.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gl_device_fixture.h"
#include "support/effect_variant.h"

namespace {

// Any pixel that is still CLEAR after a draw was not covered by a linked program.
const DWORD CLEAR = 0xFFFF00FF;

// Position, normal and twelve coordinate sets: what any variant can read.
struct WideVertex {
    float x, y, z;
    float nx, ny, nz;
    float t[12][3];
};

// SetUp builds a declaration that matches WideVertex, a quad around the centre and fixed surface
// constants, and turns off culling and depth. TearDown unbinds everything before it releases the
// shaders and the declaration.
class EffectFilesTest : public GLDeviceTest {
protected:
    void SetUp() override {
        GLDeviceTest::SetUp();
        std::vector<D3DVERTEXELEMENT9> e;
        // Position sits at 0, the normal at 12 and coordinate set i at 24 + 12i. Set 11 sits at
        // 156 and ends at 168, which is the size of the 42 floats of WideVertex.
        e.push_back({0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0});
        e.push_back({0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0});
        for (BYTE i = 0; i < 12; ++i)
            e.push_back({0, (WORD)(24 + 12 * i), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, i});
        e.push_back(D3DDECL_END());
        ASSERT_EQ(device->CreateVertexDeclaration(e.data(), &declaration), D3D_OK);
        // Bit 0 of i picks x and bit 1 picks y, which gives a two-triangle strip from -0.9 to 0.9.
        // The centre pixel is covered, while pixels at the edge, such as (W/2, 1), stay outside.
        // Every coordinate set runs from 0 to 1 across the quad.
        for (int i = 0; i < 4; ++i) {
            WideVertex& v = quad[i];
            memset(&v, 0, sizeof(v));
            v.x = (i & 1) ? 0.9f : -0.9f;
            v.y = (i & 2) ? -0.9f : 0.9f;
            v.z = 0.5f;
            v.nz = -1;
            for (int k = 0; k < 12; ++k) {
                v.t[k][0] = (i & 1) ? 1.0f : 0.0f;
                v.t[k][1] = (i & 2) ? 1.0f : 0.0f;
            }
        }
        // A grey of 0.5 at luminosity 1 is the colour the mirror test expects to find at the
        // centre.
        constants.setSrfColor(Vec3(0.5f, 0.5f, 0.5f));
        constants.setSrfAlpha(1);
        constants.setSrfLuminosity(1);
        constants.setSrfDiffuse(1);
        constants.setSrfSpecular(0.5f);
        constants.setSrfSpecularPower(16);
        // With no culling the strip's winding does not matter, and with depth off one draw cannot
        // hide the next.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
    void TearDown() override {
        // The device stops referencing the shaders and the declaration before they are released.
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetVertexDeclaration(nullptr);
        shaders.release();
        if (declaration) declaration->Release();
        GLDeviceTest::TearDown();
    }

    // Compiles the variant of the current switches and draws the quad with it; the centre pixel.
    bool drawVariant(effects::EffectFile& file, const char* vertexFunction, const char* pixelFunction,
                     std::string* errors, DWORD* centre) {
        effects::Variant v;
        // When compilation fails, the variant's errors are returned and nothing is drawn.
        if (!file.compile(*switches, vertexFunction, pixelFunction, &v)) {
            *errors = v.errors;
            return false;
        }
        EXPECT_TRUE(shaders.create(device, v));
        // The target and depth are cleared before each draw, so the centre pixel shows only this
        // draw.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, CLEAR, 1.0f, 0);
        device->BeginScene();
        shaders.set(device, v, constants);
        device->SetVertexDeclaration(declaration);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(WideVertex)), D3D_OK);
        device->EndScene();
        *centre = pixel(W / 2, H / 2);
        return true;
    }

    void expectLinks(effects::EffectFile& file, const char* vertexFunction, const std::string& what) {
        std::string errors;
        // centre starts as CLEAR, so a compile failure also fails the second check.
        DWORD centre = CLEAR;
        EXPECT_TRUE(drawVariant(file, vertexFunction, "pshader", &errors, &centre)) << what << "\n" << errors;
        EXPECT_NE(centre, CLEAR) << what << ": nothing drawn, so the pair did not link";
    }

    // Held by pointer so that tests can swap in fresh switches between files or combinations,
    // which keeps settings from carrying over.
    std::unique_ptr<EffectSwitches> switches{new EffectSwitches(nullptr)};
    EffectConstants constants{nullptr};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    WideVertex quad[4];
    effects::DeviceShaders shaders;
};

TEST_F(EffectFilesTest, EveryVertexFunctionNameOfTheFourFilesCompilesAndLinks) {
    std::string errors;
    {
        effects::EffectFile standard;
        ASSERT_TRUE(standard.load("standard.fx", *switches, &errors)) << errors;
        // s and f pick the S and F suffixes, and n from 0 to 8 is split into up to four COLR
        // stages with the rest as DIFF. For example, n = 6 sets COLR 4 and DIFF 2, and with both
        // flags the name is vshaderSF6.
        for (int s = 0; s < 2; ++s)
            for (int f = 0; f < 2; ++f)
                for (int n = 0; n <= 8; ++n) {
                    switches->setSpecularEnabled(s != 0);
                    switches->setFogEnabled(f != 0);
                    switches->setNumTexCOLR(n < 4 ? n : 4);
                    switches->setNumTexDIFF(n < 4 ? 0 : n - 4);
                    std::string name = std::string("vshader") + (s ? "S" : "") + (f ? "F" : "") + std::to_string(n);
                    expectLinks(standard, name.c_str(), "standard.fx " + name);
                }
    }
    // Fresh switches, so the standard.fx settings do not reach bake.fx.
    switches.reset(new EffectSwitches(nullptr));
    {
        effects::EffectFile bake;
        ASSERT_TRUE(bake.load("bake.fx", *switches, &errors)) << errors;
        for (int f = 0; f < 2; ++f)
            for (int n = 0; n <= 8; ++n) {
                switches->setFogEnabled(f != 0);
                switches->setNumShadows(n);
                std::string name = std::string("vshader") + (f ? "F" : "") + std::to_string(n);
                expectLinks(bake, name.c_str(), "bake.fx " + name);
            }
    }
    // The null and mirror effects each have the one vertex function vshader.
    for (const char* file : {"nullshader.fx", "mirrorshader.fx"}) {
        effects::EffectFile effect;
        ASSERT_TRUE(effect.load(file, *switches, &errors)) << file << "\n" << errors;
        expectLinks(effect, "vshader", file);
    }
}

// The standard vertex function a switch combination asks for, counted as the standard pair
// counts texture coordinates.
std::string standardName(const EffectSwitches& s) {
    // Sums the stages of all channels, then adds 3 per shadow with specular or 2 without, 1 for a
    // reflection image and 4 if any BUMP stage exists, and caps the result at 8. For "1 shadow,
    // specular": 1 + 3 = 4, so vshaderS4. COLR 2, DIFF 2, SPEC 1, TRAN 1, BUMP 2 gives 8 + 4 = 12,
    // which is capped to vshaderS8.
    int n = 0;
    for (int c = 0; c < NUM_STAGE_CHANNELS; ++c) n += s.getNumTex((StageChannel)c);
    n += s.getNumShadows() * (s.isSpecularEnabled() ? 3 : 2) + (s.isSphericalEnvmapAvailable() ? 1 : 0) +
         (s.getNumTexBUMP() > 0 ? 4 : 0);
    return std::string("vshader") + (s.isSpecularEnabled() ? "S" : "") + (s.isFogEnabled() ? "F" : "") +
           std::to_string(n > 8 ? 8 : n);
}

// One table row: stage counts per channel in StageChannel order, a shadow count, and flags for
// specular, fog, a reflection image and the full light set.
struct Combination {
    const char* what;
    int stages[NUM_STAGE_CHANNELS];  // COLR, LUMI, DIFF, REFL, SPEC, TRAN, TRNL, BUMP
    int shadows;
    bool specular, fog, reflectionImage, lights;
};

TEST_F(EffectFilesTest, SwitchCombinationsCompileAndLink) {
    std::vector<Combination> table;
    static const char* const CHANNELS[] = {"COLR", "LUMI", "DIFF", "REFL", "SPEC", "TRAN", "TRNL", "BUMP"};
    // Every channel except TRNL, with 0 to 4 stages. Specular is turned on only in the SPEC rows.
    for (int c = 0; c < NUM_STAGE_CHANNELS; ++c) {
        if (c == STAGES_TRNL) continue;
        for (int n = 0; n <= 4; ++n) {
            Combination k = {CHANNELS[c], {}, 0, c == STAGES_SPEC, false, false, false};
            k.stages[c] = n;
            table.push_back(k);
        }
    }
    const Combination more[] = {
        {"COLR 2, DIFF 2, SPEC 1, TRAN 1, BUMP 2", {2, 0, 2, 0, 1, 1, 0, 2}, 0, true, false, false, false},
        {"COLR 4, LUMI 1, REFL 1, SPEC 1, TRAN 1", {4, 1, 0, 1, 1, 1, 0, 0}, 0, true, false, false, false},
        {"COLR 6, SPEC 1, TRAN 1", {6, 0, 0, 0, 1, 1, 0, 0}, 0, true, false, false, false},
        {"COLR 3, DIFF 3, BUMP 2 with a shadow", {3, 0, 3, 0, 0, 0, 0, 2}, 1, false, false, false, false},
        {"no shadow", {1}, 0, false, false, false, false},
        {"1 shadow", {1}, 1, false, false, false, false},
        {"2 shadows", {1}, 2, false, false, false, false},
        {"3 shadows", {1}, 3, false, false, false, false},
        {"no shadow, specular", {1}, 0, true, false, false, false},
        {"1 shadow, specular", {1}, 1, true, false, false, false},
        {"2 shadows, specular", {1}, 2, true, false, false, false},
        {"3 shadows, specular", {1}, 3, true, false, false, false},
        {"fog", {2}, 0, false, true, false, false},
        {"fog, specular and a shadow", {1}, 1, true, true, false, false},
        {"reflection image", {1, 0, 0, 1}, 0, false, false, true, false},
        {"reflection image, no layers", {}, 0, true, false, true, false},
        {"BUMP and 1 other stage", {1, 0, 0, 0, 0, 0, 0, 1}, 0, false, false, false, false},
        {"BUMP and 2 other stages", {2, 0, 0, 0, 0, 0, 0, 1}, 0, false, false, false, false},
        {"BUMP and 3 other stages", {2, 0, 1, 0, 0, 0, 0, 1}, 0, false, false, false, false},
        {"BUMP and 4 other stages", {3, 0, 0, 0, 1, 0, 0, 1}, 0, true, false, false, false},
        {"BUMP and 5 other stages", {3, 0, 1, 0, 0, 1, 0, 1}, 0, false, false, false, false},
        {"BUMP and 5 other stages, a reflection image and a shadow", {4, 0, 0, 0, 0, 1, 0, 1}, 1, true, true, true,
         false},
        {"eight lights of each kind with every falloff", {1}, 0, true, false, false, true},
        // The most the shading and the switch block can hold.
        {"8 BUMP stages", {0, 0, 0, 0, 0, 0, 0, 8}, 0, false, false, false, false},
        {"8 TRAN stages", {0, 0, 0, 0, 0, 8, 0, 0}, 0, false, false, false, false},
        {"8 COLR stages, 10 shadows, specular, fog and a reflection image", {8}, 10, true, true, true, true},
        {"6 COLR, SPEC and BUMP, 10 shadows and a reflection image", {6, 0, 0, 0, 1, 0, 0, 1}, 10, true, false, true,
         false},
    };
    table.insert(table.end(), std::begin(more), std::end(more));

    std::string errors;
    effects::EffectFile standard;
    ASSERT_TRUE(standard.load("standard.fx", *switches, &errors)) << errors;
    for (const Combination& k : table) {
        // Each row starts from fresh switches, so no setting from the row before can change the
        // variant.
        switches.reset(new EffectSwitches(nullptr));
        EffectSwitches& s = *switches;
        for (int c = 0; c < NUM_STAGE_CHANNELS; ++c) s.setNumTex((StageChannel)c, k.stages[c]);
        // Every blend mode, both opacity kinds, inverted layers and a gradient of the colour.
        for (int ch = 0; ch < NUM_LAYER_CHANNELS; ++ch)
            for (int l = 0; l < MAX_EFFECT_LAYERS; ++l) {
                // (l + 2ch) % 8 cycles through the eight blend modes across layers and channels.
                // Full opacity alternates by layer, and only layer 2 reads gradient input 0.
                s.setMetaTexBlendop((LayerChannel)ch, l, (l + 2 * ch) % 8);
                s.setMetaTexFullOpacity((LayerChannel)ch, l, (l & 1) != 0);
                s.setMetaTexGInput((LayerChannel)ch, l, l == 2 ? 0 : -1);
            }
        s.setMetaTexCOLRInvert(1, 1);
        s.setNumShadows(k.shadows);
        s.setSpecularEnabled(k.specular);
        s.setFogEnabled(k.fog);
        s.setSphericalEnvmapAvailable(k.reflectionImage);
        // With the lights flag there are eight lights of each kind and a local viewer; without it,
        // a single distant light.
        s.setNumActiveDistantLights(k.lights ? 8 : 1);
        s.setNumActivePointLights(k.lights ? 8 : 0);
        s.setNumActiveSpotLights(k.lights ? 8 : 0);
        s.setLocalViewer(k.lights);
        for (int i = 0; i < 8; ++i) {
            // Falloff types cycle through 0 to 2, with spot lights one step ahead of point lights.
            s.setPointLightFalloffType(i, i % 3);
            s.setSpotLightFalloffType(i, (i + 1) % 3);
        }
        std::string name = standardName(s);
        expectLinks(standard, name.c_str(), std::string(k.what) + " (" + name + ")");
        // Stopping at the first failing row keeps a broken shared function from failing every row
        // after it.
        if (HasFailure()) break;
    }
}

TEST_F(EffectFilesTest, TheMirrorEffectResetsTheDepthBehindItsSubsetInBlack) {
    std::string errors;
    effects::EffectFile mirror, standard;
    ASSERT_TRUE(mirror.load("mirrorshader.fx", *switches, &errors)) << errors;
    ASSERT_TRUE(standard.load("standard.fx", *switches, &errors)) << errors;
    effects::Variant reset, plain;
    ASSERT_TRUE(mirror.compile(*switches, "vshader", "pshader", &reset)) << reset.errors;
    ASSERT_TRUE(standard.compile(*switches, "vshader0", "pshader", &plain)) << plain.errors;
    effects::DeviceShaders resetShaders, plainShaders;
    ASSERT_TRUE(resetShaders.create(device, reset));
    ASSERT_TRUE(plainShaders.create(device, plain));

    // Everything is nearer than the surface drawn last, except where the mirror reset the depth.
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    // Depth is cleared to 0.25, so every surface drawn later counts as nearer than the cleared
    // depth.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, CLEAR, 0.25f, 0);
    device->BeginScene();
    device->SetVertexDeclaration(declaration);
    // ALWAYS lets the mirror quad at z 0.5 draw over the 0.25 depth, so it leaves black and its
    // own depth at the centre while the edge keeps CLEAR.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    resetShaders.set(device, reset, constants);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(WideVertex)), D3D_OK);
    device->EndScene();
    EXPECT_EQ(pixel(W / 2, H / 2), 0xFF000000u);
    EXPECT_EQ(pixel(W / 2, 1), CLEAR);

    // A full-viewport quad at z 0.999 passes LESSEQUAL only where the mirror left a depth no
    // nearer than 0.999. Elsewhere the 0.25 clear hides it.
    WideVertex screen[4];
    memcpy(screen, quad, sizeof(quad));
    for (WideVertex& v : screen) {
        v.x = v.x < 0 ? -1.0f : 1.0f;
        v.y = v.y < 0 ? -1.0f : 1.0f;
        v.z = 0.999f;
    }
    device->BeginScene();
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    plainShaders.set(device, plain, constants);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, screen, sizeof(WideVertex)), D3D_OK);
    device->EndScene();
    // The grey of the surface inside the mirror's outline, hidden outside it.
    EXPECT_LE(colorDistance(pixel(W / 2, H / 2), 0xFF808080), 2) << std::hex << pixel(W / 2, H / 2);
    EXPECT_EQ(pixel(W / 2, 1), CLEAR);
    EXPECT_EQ(pixel(1, H / 2), CLEAR);
    // Depth is turned off again, as SetUp left it.
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
}

// A uniform texture of one colour.
IDirect3DTexture9* uniformTexture(IDirect3DDevice9* device, D3DCOLOR color) {
    IDirect3DTexture9* t = nullptr;
    // A 4 x 4 managed A8R8G8B8 texture with one level. Rows are addressed through Pitch because a
    // row may be wider than 16 bytes. If the lock fails, the texture is still returned unfilled.
    if (FAILED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr))) return nullptr;
    D3DLOCKED_RECT r;
    if (SUCCEEDED(t->LockRect(0, &r, nullptr, 0))) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ((DWORD*)((BYTE*)r.pBits + y * r.Pitch))[x] = color;
        t->UnlockRect(0);
    }
    return t;
}

DWORD rgb(float r, float g, float b) {
    // Clamps to the range 0 to 1, scales by 255 and rounds. For example, 0.5 becomes 127.5 + 0.5 =
    // 128. Alpha is always opaque.
    auto channel = [](float v) { return (DWORD)(v < 0 ? 0 : v > 1 ? 255 : (int)(v * 255 + 0.5f)); };
    return 0xFF000000 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

TEST_F(EffectFilesTest, ColourLayersBlendByLightWavesModes) {
    // Layer 0 (normal, full opacity) over the surface colour S, then layer 1 at opacity 0.5 in
    // each mode; lit by luminosity 1 alone, the pixel is the blended colour.
    const float S[3] = {0.5f, 0.25f, 0.75f}, A[3] = {0.8f, 0.4f, 0.2f}, B[3] = {0.2f, 0.6f, 1.0f};
    IDirect3DTexture9* a = uniformTexture(device, rgb(A[0], A[1], A[2]));
    IDirect3DTexture9* b = uniformTexture(device, rgb(B[0], B[1], B[2]));
    // These owners release both textures even when an ASSERT below ends the test early; a null
    // pointer is never passed to the deleter.
    std::unique_ptr<IUnknown, void (*)(IUnknown*)> releaseA(a, [](IUnknown* t) { t->Release(); });
    std::unique_ptr<IUnknown, void (*)(IUnknown*)> releaseB(b, [](IUnknown* t) { t->Release(); });
    ASSERT_TRUE(a && b);
    // The luminance of B is 0.299 × 0.2 + 0.587 × 0.6 + 0.114 × 1.0 ≈ 0.526, which the alpha row
    // uses to weigh A against S. In the divide row, 0.8 / 0.2 = 4 makes the red sum 2.4, which rgb
    // clamps to 255. The difference row uses |A − B| = 0.6, 0.2 and 0.8.
    float lumB = 0.299f * B[0] + 0.587f * B[1] + 0.114f * B[2];
    struct Case {
        const char* what;
        int mode;
        bool invert;
        float expected[3];
    } cases[] = {
        {"normal", 0, false, {(A[0] + B[0]) / 2, (A[1] + B[1]) / 2, (A[2] + B[2]) / 2}},
        {"subtractive", 1, false, {A[0] - B[0] / 2, A[1] - B[1] / 2, A[2] - B[2] / 2}},
        {"difference", 2, false, {(A[0] + 0.6f) / 2, (A[1] + 0.2f) / 2, (A[2] + 0.8f) / 2}},
        {"multiply", 3, false, {(A[0] + A[0] * B[0]) / 2, (A[1] + A[1] * B[1]) / 2, (A[2] + A[2] * B[2]) / 2}},
        {"divide", 4, false, {(A[0] + A[0] / B[0]) / 2, (A[1] + A[1] / B[1]) / 2, (A[2] + A[2] / B[2]) / 2}},
        {"alpha", 5, false,
         {S[0] + (A[0] - S[0]) * lumB / 2, S[1] + (A[1] - S[1]) * lumB / 2, S[2] + (A[2] - S[2]) * lumB / 2}},
        {"texture displacement", 6, false, {A[0], A[1], A[2]}},
        {"additive", 7, false, {A[0] + B[0] / 2, A[1] + B[1] / 2, A[2] + B[2] / 2}},
        {"normal, inverted", 0, true, {(A[0] + 1 - B[0]) / 2, (A[1] + 1 - B[1]) / 2, (A[2] + 1 - B[2]) / 2}},
    };
    std::string errors;
    effects::EffectFile standard;
    ASSERT_TRUE(standard.load("standard.fx", *switches, &errors)) << errors;
    constants.setSrfColor(Vec3(S[0], S[1], S[2]));
    constants.setSrfLuminosity(1);
    constants.setSrfDiffuse(0);
    // Layer 1's half opacity is a constant rather than a switch, so it is set once for all cases.
    constants.setMetaTexCOLROpacity(1, 0.5f);
    for (const Case& c : cases) {
        // Every switch this case relies on is written again here, so nothing is left over from the
        // previous mode.
        switches->setNumTexCOLR(2);
        switches->setMetaTexCOLRBlendop(0, 0);
        switches->setMetaTexCOLRFullOpacity(0, true);
        switches->setMetaTexCOLRBlendop(1, c.mode);
        switches->setMetaTexCOLRFullOpacity(1, false);
        switches->setMetaTexCOLRInvert(1, c.invert);
        switches->setMetaTexCOLRgInput(0, -1);
        switches->setMetaTexCOLRgInput(1, -1);
        effects::Variant v;
        // Two COLR stages and nothing else count to 2, hence vshader2.
        ASSERT_TRUE(standard.compile(*switches, "vshader2", "pshader", &v)) << v.errors;
        ASSERT_TRUE(shaders.create(device, v));
        // A negative sampler index means the variant does not sample that layer.
        int s0 = effects::samplerOf(v, "COLR0"), s1 = effects::samplerOf(v, "COLR1");
        ASSERT_GE(s0, 0);
        // Texture displacement leaves the colour as it is: its picture is not read.
        EXPECT_EQ(s1 < 0, c.mode == 6) << c.what;
        // Only the target is cleared because depth is off in this test.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, CLEAR, 1.0f, 0);
        device->BeginScene();
        shaders.set(device, v, constants);
        device->SetTexture((DWORD)s0, a);
        if (s1 >= 0) device->SetTexture((DWORD)s1, b);
        device->SetVertexDeclaration(declaration);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(WideVertex)), D3D_OK);
        device->EndScene();
        DWORD expected = rgb(c.expected[0], c.expected[1], c.expected[2]);
        EXPECT_LE(colorDistance(pixel(W / 2, H / 2), expected), 2)
            << c.what << std::hex << ": " << pixel(W / 2, H / 2) << " for " << expected;
        // Both samplers are unbound, so the next case's variant cannot read a texture left from
        // this one.
        device->SetTexture((DWORD)s0, nullptr);
        if (s1 >= 0) device->SetTexture((DWORD)s1, nullptr);
    }
}
}  // namespace
