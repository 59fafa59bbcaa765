// A vertex or a pixel shader set alone draws with the generated fixed-function other half:
// the varyings of the two halves meet (v_color0, v_color1, v_texcoord[8], v_fog). The test
// installs a translator of its own that hands out fixed GLSL for any token stream.
#include "fixed_function_fixture.h"
#include "platform/src/d3d9/shaderpath.h"

namespace {

// Any vertex shader: positions pass as clip coordinates, the colours swap their red and blue,
// the fog factor is the vertex's specular alpha.
const char* const VERTEX_GLSL =
    "#version 450 compatibility\n"
    "layout(location = 0) in vec4 a_position;\n"
    "layout(location = 4) in vec4 a_color0;\n"
    "out vec4 v_color0;\n"
    "out vec4 v_color1;\n"
    "out vec4 v_texcoord[8];\n"
    "out float v_fog;\n"
    "void main() {\n"
    "    gl_Position = vec4(a_position.xyz, 1.0);\n"
    "    v_color0 = a_color0.bgra;\n"
    "    v_color1 = vec4(0.0, 0.0, 0.5, 1.0);\n"
    "    for (int i = 0; i < 8; ++i) v_texcoord[i] = vec4(0.25, 0.75, 0.0, 1.0);\n"
    "    v_fog = 1.0;\n"
    "}\n";

// Any pixel shader: the diffuse colour's green, the first coordinate set's u and v.
const char* const PIXEL_GLSL =
    "#version 450 compatibility\n"
    "in vec4 v_color0;\n"
    "in vec4 v_color1;\n"
    "in vec4 v_texcoord[8];\n"
    "in float v_fog;\n"
    "layout(location = 0) out vec4 o_color;\n"
    "void main() {\n"
    "    o_color = vec4(v_texcoord[0].x, v_color0.g, v_texcoord[0].y, 1.0);\n"
    "}\n";

bool translate(const DWORD*, size_t, bool vertex, std::string* glsl, std::string*) {
    *glsl = vertex ? VERTEX_GLSL : PIXEL_GLSL;
    return true;
}

const DWORD VERTEX_TOKENS[] = {0xFFFE0200, 0x0000FFFF};
const DWORD PIXEL_TOKENS[] = {0xFFFF0200, 0x0000FFFF};

// Installs the test's translator and gives the device its own back at the end, whatever way the
// test leaves: later tests in the same process compile real byte code again.
struct TranslatorSwap {
    trv::d3d::ShaderTranslator previous = trv::d3d::shaderTranslator();
    TranslatorSwap() { trv::d3d::setShaderTranslator(translate); }
    ~TranslatorSwap() { trv::d3d::setShaderTranslator(previous); }
};

}  // namespace

TEST_F(FixedFunctionTest, ShaderHalvesPairWithTheGeneratedOtherHalf) {
    TranslatorSwap swap;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreateVertexShader(VERTEX_TOKENS, &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(PIXEL_TOKENS, &ps), D3D_OK);
    ModelVertex quad[4] = {{-1, 1, 0.5f, 0xFF204080, 0.3f, 0.6f}, {1, 1, 0.5f, 0xFF204080, 0.3f, 0.6f},
                           {-1, -1, 0.5f, 0xFF204080, 0.3f, 0.6f}, {1, -1, 0.5f, 0xFF204080, 0.3f, 0.6f}};
    auto draw = [&] {
        device->SetFVF(MODEL_FVF);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ModelVertex));
    };
    // The vertex shader with the generated pixel half: its colours go through stage 0 and the
    // specular add.
    device->SetVertexShader(vs);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    EXPECT_LE(colorDistance(drawn(draw), 0xFF8040A0), 1) << hex(pixel(32, 32));
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    device->SetVertexShader(nullptr);
    // The pixel shader with the generated vertex half: the vertex colour and coordinates reach
    // it.
    device->SetPixelShader(ps);
    EXPECT_LE(colorDistance(drawn(draw), pack({0.3f, 0x40 / 255.0f, 0.6f, 1})), 1) << hex(pixel(32, 32));
    device->SetPixelShader(nullptr);
    // Both again generated.
    EXPECT_EQ(drawn(draw), 0xFF204080u);
    vs->Release();
    ps->Release();
}
