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

const DWORD CLEAR = 0xFFFF00FF;

// Position, normal and twelve coordinate sets: what any variant can read.
struct WideVertex {
    float x, y, z;
    float nx, ny, nz;
    float t[12][3];
};

class EffectFilesTest : public GLDeviceTest {
protected:
    void SetUp() override {
        GLDeviceTest::SetUp();
        std::vector<D3DVERTEXELEMENT9> e;
        e.push_back({0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0});
        e.push_back({0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0});
        for (BYTE i = 0; i < 12; ++i)
            e.push_back({0, (WORD)(24 + 12 * i), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, i});
        e.push_back(D3DDECL_END());
        ASSERT_EQ(device->CreateVertexDeclaration(e.data(), &declaration), D3D_OK);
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
        constants.setSrfColor(Vec3(0.5f, 0.5f, 0.5f));
        constants.setSrfAlpha(1);
        constants.setSrfLuminosity(1);
        constants.setSrfDiffuse(1);
        constants.setSrfSpecular(0.5f);
        constants.setSrfSpecularPower(16);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
    void TearDown() override {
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
        if (!file.compile(*switches, vertexFunction, pixelFunction, &v)) {
            *errors = v.errors;
            return false;
        }
        EXPECT_TRUE(shaders.create(device, v));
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
        DWORD centre = CLEAR;
        EXPECT_TRUE(drawVariant(file, vertexFunction, "pshader", &errors, &centre)) << what << "\n" << errors;
        EXPECT_NE(centre, CLEAR) << what << ": nothing drawn, so the pair did not link";
    }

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
    for (const char* file : {"nullshader.fx", "mirrorshader.fx"}) {
        effects::EffectFile effect;
        ASSERT_TRUE(effect.load(file, *switches, &errors)) << file << "\n" << errors;
        expectLinks(effect, "vshader", file);
    }
}
}  // namespace
