// Shaders of the effect compiler drawn through the GL device: literal switches select
// variants, constants go through the constant table, textures bind by sampler name, and either
// half may be the fixed-function one.
#include <d3dx9.h>

#include <string>

#include "gl_device_fixture.h"

namespace {

const char* const SWITCHED_EFFECT =
    "int useTexture;\n"
    "int invertColor;\n"
    "float4x4 matWorldViewProj;\n"
    "float4 tint = { 1, 1, 1, 1 };\n"
    "sampler2D COLR0;\n"
    "struct VertexOut { float4 position : POSITION; float2 uv : TEXCOORD0; float4 color : COLOR0; };\n"
    "VertexOut vshader(float4 p : POSITION, float2 uv : TEXCOORD0, float4 c : COLOR0)\n"
    "{\n"
    "    VertexOut o;\n"
    "    o.position = mul(p, matWorldViewProj);\n"
    "    o.uv = uv;\n"
    "    o.color = c;\n"
    "    return o;\n"
    "}\n"
    "float4 pshader(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR\n"
    "{\n"
    "    float4 c = tint * color;\n"
    "    if (useTexture) c *= tex2D(COLR0, uv);\n"
    "    if (invertColor) c.rgb = 1 - c.rgb;\n"
    "    return c;\n"
    "}\n";

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class EffectPixelTest : public GLDeviceTest {
protected:
    void SetUp() override {
        GLDeviceTest::SetUp();
        ASSERT_TRUE(load(SWITCHED_EFFECT));
        ASSERT_EQ(compiler->SetLiteral("useTexture", TRUE), D3D_OK);
        ASSERT_EQ(compiler->SetLiteral("invertColor", TRUE), D3D_OK);
        // A 2 x 1 texture: red on the left, blue on the right.
        ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT r;
        ASSERT_EQ(texture->LockRect(0, &r, nullptr, 0), D3D_OK);
        ((DWORD*)r.pBits)[0] = 0xFFFF0000;
        ((DWORD*)r.pBits)[1] = 0xFF0000FF;
        texture->UnlockRect(0);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
    void TearDown() override {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetTexture(0, nullptr);
        for (IUnknown* o : objects) o->Release();
        if (texture) texture->Release();
        if (compiler) compiler->Release();
        GLDeviceTest::TearDown();
    }

    // Makes the compiler of an effect, in place of the one before.
    bool load(const char* source) {
        if (compiler) compiler->Release();
        compiler = nullptr;
        return D3DXCreateEffectCompiler(source, (UINT)strlen(source), nullptr, nullptr, 0, &compiler, nullptr) == D3D_OK;
    }

    // Compiles one function into a shader of the device, with its constant table and samplers.
    template <class Shader>
    Shader* make(const char* function, const char* profile, ID3DXConstantTable** table, std::string* samplers = nullptr) {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = compiler->CompileShader(function, profile, D3DXSHADER_NO_PRESHADER, &code, &errors, table);
        EXPECT_EQ(hr, D3D_OK) << (errors ? (const char*)errors->GetBufferPointer() : "");
        if (errors) errors->Release();
        if (FAILED(hr)) return nullptr;
        objects.push_back(*table);
        Shader* shader = nullptr;
        const DWORD* tokens = (const DWORD*)code->GetBufferPointer();
        if (profile[0] == 'v') {
            EXPECT_EQ(device->CreateVertexShader(tokens, (IDirect3DVertexShader9**)&shader), D3D_OK);
        } else {
            EXPECT_EQ(device->CreatePixelShader(tokens, (IDirect3DPixelShader9**)&shader), D3D_OK);
            LPCSTR names[16];
            UINT count = 0;
            EXPECT_EQ(D3DXGetShaderSamplers(tokens, names, &count), D3D_OK);
            if (samplers && count) *samplers = names[0];
        }
        code->Release();
        if (shader) objects.push_back(shader);
        return shader;
    }

    // Compiles the variant of the two switches and binds its shaders and constants.
    void useVariant(int useTexture, int invertColor, const float* tint) {
        compiler->SetValue("useTexture", &useTexture, sizeof(int));
        compiler->SetValue("invertColor", &invertColor, sizeof(int));
        ID3DXConstantTable* vsTable = nullptr;
        ID3DXConstantTable* psTable = nullptr;
        std::string sampler;
        IDirect3DVertexShader9* vs = make<IDirect3DVertexShader9>("vshader", "vs_2_0", &vsTable);
        IDirect3DPixelShader9* ps = make<IDirect3DPixelShader9>("pshader", "ps_2_0", &psTable, &sampler);
        ASSERT_NE(vs, nullptr);
        ASSERT_NE(ps, nullptr);
        ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
        ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
        psTable->SetDefaults(device);
        vsTable->SetDefaults(device);
        EXPECT_EQ(vsTable->SetValue(device, "matWorldViewProj", IDENTITY, sizeof(IDENTITY)), D3D_OK);
        if (tint) {
            EXPECT_EQ(psTable->SetValue(device, "tint", tint, 16), D3D_OK);
        }
        // The texture goes to the sampler of its name.
        if (useTexture) {
            EXPECT_EQ(sampler, "COLR0");
        } else {
            EXPECT_EQ(sampler, "");
        }
        device->SetTexture(0, texture);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }

    // The whole target in one colour, texture coordinates 0..1.
    void drawScreen(D3DCOLOR color = 0xFFFFFFFF) {
        ModelVertex v[4] = {{-1, 1, 0.5f, color, 0, 0},
                            {1, 1, 0.5f, color, 1, 0},
                            {-1, -1, 0.5f, color, 0, 1},
                            {1, -1, 0.5f, color, 1, 1}};
        device->SetFVF(MODEL_FVF);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex)), D3D_OK);
        device->EndScene();
    }

    ID3DXEffectCompiler* compiler = nullptr;
    IDirect3DTexture9* texture = nullptr;
    std::vector<IUnknown*> objects;
};

}  // namespace

TEST_F(EffectPixelTest, LiteralSwitchesSelectVariantsThatDrawAsTheySay) {
    const float tint[4] = {0.25f, 1, 1, 1};
    struct Case {
        int useTexture, invertColor;
        DWORD left, right;
    } cases[] = {
        {0, 0, 0xFF40FFFF, 0xFF40FFFF},
        {1, 0, 0xFF400000, 0xFF0000FF},
        {0, 1, 0xFFBF0000, 0xFFBF0000},
        {1, 1, 0xFFBFFFFF, 0xFFFFFF00},
    };
    for (const Case& c : cases) {
        useVariant(c.useTexture, c.invertColor, tint);
        drawScreen();
        std::vector<DWORD> p = pixels();
        EXPECT_LE(colorDistance(p[32 * W + 8], c.left), 1)
            << "texture " << c.useTexture << " invert " << c.invertColor << std::hex << ": " << p[32 * W + 8];
        EXPECT_LE(colorDistance(p[32 * W + 56], c.right), 1)
            << "texture " << c.useTexture << " invert " << c.invertColor << std::hex << ": " << p[32 * W + 56];
    }
}

TEST_F(EffectPixelTest, DefaultsComeFromTheInitializerAndTheAlphaTestApplies) {
    useVariant(0, 0, nullptr);  // tint keeps its default, white
    drawScreen();
    EXPECT_EQ(pixel(10, 10), 0xFFFFFFFFu);
    const float halfAlpha[4] = {1, 0, 0, 0.25f};
    ID3DXConstantTable* table = nullptr;
    IDirect3DPixelShader9* ps = make<IDirect3DPixelShader9>("pshader", "ps_2_0", &table);
    ASSERT_NE(ps, nullptr);
    device->SetPixelShader(ps);
    table->SetValue(device, "tint", halfAlpha, sizeof(halfAlpha));
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    drawScreen();
    EXPECT_EQ(pixel(10, 10), 0xFF000000u);  // alpha 0.25 fails GREATER 0.5
    device->SetRenderState(D3DRS_ALPHAREF, 0x20);
    drawScreen();
    EXPECT_EQ(pixel(10, 10), 0xFFFF0000u);
}

TEST_F(EffectPixelTest, EitherHalfMayBeTheFixedFunctionOne) {
    // A translated vertex shader with the fixed-function pixel stages: stage 0 passes the
    // vertex colour the shader wrote.
    useVariant(0, 0, nullptr);
    device->SetPixelShader(nullptr);
    drawScreen(0xFF00FF00);
    EXPECT_EQ(pixel(32, 32), 0xFF00FF00u);

    // The fixed-function vertex half with a translated pixel shader: pre-transformed vertices
    // keep landing on their pixels.
    const float tint[4] = {1, 0, 1, 1};
    useVariant(0, 0, tint);
    device->SetVertexShader(nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    drawRect(-0.5f, -0.5f, 9.5f, 4.5f, 0xFFFFFFFF);
    device->EndScene();
    EXPECT_EQ(pixel(0, 0), 0xFFFF00FFu);
    EXPECT_EQ(pixel(9, 4), 0xFFFF00FFu);
    EXPECT_EQ(pixel(10, 4), 0xFF000000u);
    EXPECT_EQ(pixel(9, 5), 0xFF000000u);
}

TEST_F(EffectPixelTest, ClipPositionFollowsThePlatformsConventions) {
    // The same half-screen square as the fixed-function test of the half-pixel rule, through a
    // translated vertex shader: x = -1..0 and y = 1..0 cover pixel centres 0..32.
    useVariant(0, 0, nullptr);
    ModelVertex v[4] = {{-1, 1, 0.25f, 0xFFFF0000, 0, 0},
                        {0, 1, 0.25f, 0xFFFF0000, 0, 0},
                        {-1, 0, 0.25f, 0xFFFF0000, 0, 0},
                        {0, 0, 0.25f, 0xFFFF0000, 0, 0}};
    device->SetFVF(MODEL_FVF);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex)), D3D_OK);
    // Depth 0..1 as on the platform: a square at z 0.5 behind it is hidden where they overlap.
    for (ModelVertex& x : v) {
        x.z = 0.5f;
        x.color = 0xFF0000FF;
        x.x += 0.5f;
    }
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex)), D3D_OK);
    device->EndScene();
    EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixel(31, 31), 0xFFFF0000u);
    EXPECT_EQ(pixel(20, 10), 0xFFFF0000u);  // both drawn here; the nearer one stays
    EXPECT_EQ(pixel(40, 10), 0xFF0000FFu);
    EXPECT_EQ(pixel(10, 33), 0xFF000000u);
}

TEST_F(EffectPixelTest, UserClipPlanesClipInClipSpaceWithAVertexShader) {
    // matWorldViewProj scales x by 2: the plane x_clip >= 0.5 keeps what the shader puts right
    // of the middle of the right half, and is not applied to the input positions.
    useVariant(0, 0, nullptr);
    ID3DXConstantTable* table = nullptr;
    IDirect3DVertexShader9* vs = make<IDirect3DVertexShader9>("vshader", "vs_2_0", &table);
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    const float scale[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(table->SetValue(device, "matWorldViewProj", scale, sizeof(scale)), D3D_OK);
    const float plane[4] = {1, 0, 0, -0.5f};
    ASSERT_EQ(device->SetClipPlane(0, plane), D3D_OK);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    ModelVertex v[4] = {{-0.5f, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {0.5f, 1, 0.5f, 0xFFFFFFFF, 0, 0},
                        {-0.5f, -1, 0.5f, 0xFFFFFFFF, 0, 0}, {0.5f, -1, 0.5f, 0xFFFFFFFF, 0, 0}};
    device->SetFVF(MODEL_FVF);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex)), D3D_OK);
    device->EndScene();
    // Clip x 0.5 is pixel 48 of 64; the shader's square covers the whole width.
    EXPECT_EQ(pixel(10, 30), 0xFF000000u);
    EXPECT_EQ(pixel(40, 30), 0xFF000000u);
    EXPECT_EQ(pixel(52, 30), 0xFFFFFFFFu);
    // Switched off, the plane it keeps clips nothing.
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ModelVertex)), D3D_OK);
    device->EndScene();
    EXPECT_EQ(pixel(10, 30), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(52, 30), 0xFFFFFFFFu);
}

TEST_F(EffectPixelTest, FixedFunctionFogFollowsPixelShadersBelow30) {
    const char* source =
        "float fogFactor;\n"
        "void vshader(float4 p : POSITION, out float4 oPos : POSITION, out float oFog : FOG) { oPos = p; oFog = fogFactor; }\n"
        "float4 pshader() : COLOR { return float4(1, 1, 1, 1); }\n";
    ASSERT_TRUE(load(source));
    ID3DXConstantTable* vsTable = nullptr;
    ID3DXConstantTable* ps2Table = nullptr;
    ID3DXConstantTable* ps3Table = nullptr;
    IDirect3DVertexShader9* vs = make<IDirect3DVertexShader9>("vshader", "vs_2_0", &vsTable);
    IDirect3DPixelShader9* ps2 = make<IDirect3DPixelShader9>("pshader", "ps_2_0", &ps2Table);
    IDirect3DPixelShader9* ps3 = make<IDirect3DPixelShader9>("pshader", "ps_3_0", &ps3Table);
    ASSERT_TRUE(vs && ps2 && ps3);
    device->SetVertexShader(vs);
    const float quarter = 0.25f;
    vsTable->SetValue(device, "fogFactor", &quarter, sizeof(quarter));
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
    struct Case {
        IDirect3DPixelShader9* ps;
        DWORD tableMode;
        DWORD expected;
    } cases[] = {
        // Table fog from the depth 0.5 between start 0 and end 1: half the fog colour.
        {ps2, D3DFOG_LINEAR, 0xFFFF8080},
        // Vertex fog: the shader's fog output, 0.25.
        {ps2, D3DFOG_NONE, 0xFFFF4040},
        // Pixel shaders of version 3.0 do their own fog.
        {ps3, D3DFOG_LINEAR, 0xFFFFFFFF},
    };
    float start = 0.0f, end = 1.0f;
    DWORD startBits, endBits;
    memcpy(&startBits, &start, 4);
    memcpy(&endBits, &end, 4);
    device->SetRenderState(D3DRS_FOGSTART, startBits);
    device->SetRenderState(D3DRS_FOGEND, endBits);
    for (const Case& c : cases) {
        device->SetPixelShader(c.ps);
        device->SetRenderState(D3DRS_FOGTABLEMODE, c.tableMode);
        drawScreen();
        EXPECT_LE(colorDistance(pixel(32, 32), c.expected), 1)
            << "table mode " << c.tableMode << std::hex << ": " << pixel(32, 32);
    }
}

TEST_F(EffectPixelTest, VposAndVfaceFollowThePlatform) {
    // VPOS is the pixel's integer position from the top-left; VFACE is positive on front faces
    // (clockwise on the screen).
    const char* source =
        "float4 vshader(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 pshader(float2 vpos : VPOS, float face : VFACE) : COLOR\n"
        "{\n"
        "    return float4(vpos.x / 64, vpos.y / 64, face > 0 ? 1 : 0, 1);\n"
        "}\n";
    ASSERT_TRUE(load(source));
    ID3DXConstantTable* vsTable = nullptr;
    ID3DXConstantTable* psTable = nullptr;
    IDirect3DVertexShader9* vs = make<IDirect3DVertexShader9>("vshader", "vs_3_0", &vsTable);
    IDirect3DPixelShader9* ps = make<IDirect3DPixelShader9>("pshader", "ps_3_0", &psTable);
    ASSERT_TRUE(vs && ps);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    drawScreen();
    EXPECT_LE(colorDistance(pixel(10, 20), 0xFF2850FF), 1) << std::hex << pixel(10, 20);
    EXPECT_LE(colorDistance(pixel(0, 0), 0xFF0000FF), 1) << std::hex << pixel(0, 0);
    // The same square wound the other way round.
    ModelVertex back[4] = {{1, 1, 0.5f, 0, 0, 0}, {-1, 1, 0.5f, 0, 0, 0}, {1, -1, 0.5f, 0, 0, 0}, {-1, -1, 0.5f, 0, 0, 0}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, back, sizeof(ModelVertex)), D3D_OK);
    device->EndScene();
    EXPECT_LE(colorDistance(pixel(10, 20), 0xFF285000), 1) << std::hex << pixel(10, 20);
}

TEST_F(EffectPixelTest, VertexInputsPastTexcoord7FeedTheSemanticsTheShaderReads) {
    // A tangent frame after many stages lands on TEXCOORD8 and later: the shader reads
    // TEXCOORD8, TEXCOORD15 and TEXCOORD1, the declaration carries them in another order with a
    // colour it does not read.
    const char* source =
        "struct Out { float4 position : POSITION; float4 color : COLOR0; };\n"
        "Out vshader(float4 p : POSITION, float3 a : TEXCOORD8, float2 b : TEXCOORD15, float c : TEXCOORD1)\n"
        "{\n"
        "    Out o;\n"
        "    o.position = p;\n"
        "    o.color = float4(a.x, b.y, c, 1);\n"
        "    return o;\n"
        "}\n"
        "float4 pshader(float4 color : COLOR0) : COLOR { return color; }\n";
    ASSERT_TRUE(load(source));
    ID3DXConstantTable* vsTable = nullptr;
    ID3DXConstantTable* psTable = nullptr;
    IDirect3DVertexShader9* vs = make<IDirect3DVertexShader9>("vshader", "vs_2_0", &vsTable);
    IDirect3DPixelShader9* ps = make<IDirect3DPixelShader9>("pshader", "ps_2_0", &psTable);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    struct Vertex {
        float x, y, z;
        D3DCOLOR color;
        float b[2];
        float c;
        float a[3];
    };
    D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 15},
        {0, 24, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 8},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    objects.push_back(declaration);
    Vertex v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? -1.0f : 1.0f, 0.5f, 0xFF00FF00, {0.0f, 0.25f}, 0.5f, {1.0f, 0, 0}};
    auto draw = [&]() {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        device->SetVertexDeclaration(declaration);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
        device->EndScene();
    };
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    draw();
    EXPECT_LE(colorDistance(pixel(32, 32), 0xFFFF4080), 1) << std::hex << pixel(32, 32);
    // The fixed-function pipeline draws the same declaration by its own locations: the colour.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    draw();
    EXPECT_EQ(pixel(32, 32), 0xFF00FF00u);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    draw();
    EXPECT_LE(colorDistance(pixel(32, 32), 0xFFFF4080), 1) << std::hex << pixel(32, 32);
    device->SetVertexDeclaration(nullptr);
}

TEST_F(EffectPixelTest, MoreVertexInputsThanTheSixteenRegistersAreRefusedAtCompile) {
    std::string source = "float4 vshader(float4 p : POSITION";
    for (int i = 0; i < 16; ++i) source += ", float4 t" + std::to_string(i) + " : TEXCOORD" + std::to_string(i);
    source += ") : POSITION { return p";
    for (int i = 0; i < 16; ++i) source += " + t" + std::to_string(i);
    source += "; }\n";
    ASSERT_TRUE(load(source.c_str()));
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    EXPECT_NE(compiler->CompileShader("vshader", "vs_2_0", 0, &code, &errors, nullptr), D3D_OK);
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    EXPECT_THAT(std::string((const char*)errors->GetBufferPointer()),
                ::testing::HasSubstr("reads 17 inputs; vs_2_0 has 16 input registers (v0-v15)"));
    errors->Release();
}
