// Shader pairs of the effect path on the layer's recording device: the variant cache and its
// log, compile errors, the blend states and the effect values of a surface, the texture
// bindings by sampler name, the vertex function names, and what a pair leaves behind.
#include "obr/shaderpair.h"

#include <crtdbg.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/compiledshader.h"
#include "obr/engine.h"
#include "obr/light.h"
#include "obr/renderpass.h"
#include "obr/standardshaderpair.h"
#include "obr/support/shadow_light.h"
#include "obr/support/memory_files.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"
#include "support/engine_setup.h"
#include "support/log_capture.h"
#include "support/report_capture.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Every vertex function the pairs ask for in these tests, one pixel function with samplers.
const char* const TEST_EFFECT =
    "int numShadows;\n"
    "int specularEnabled;\n"
    "float4x4 matWorldViewProj;\n"
    "float4 srfColor;\n"
    "float4 project(float4 p) { return mul(p, matWorldViewProj) + numShadows; }\n"
    "float4 vshader(float4 p : POSITION) : POSITION { return project(p); }\n"
    "float4 vshader0(float4 p : POSITION) : POSITION { return project(p); }\n"
    "float4 vshader1(float4 p : POSITION) : POSITION { return project(p); }\n"
    "float4 vshaderS3(float4 p : POSITION) : POSITION { return project(p); }\n"
    "sampler2D COLR0;\n"
    "sampler2D surfaceCOLR1;\n"
    "sampler2D ZMAP0;\n"
    "sampler2D ZMAP1;\n"
    "sampler2D ZMAP2;\n"
    "sampler2D SPOT0;\n"
    "sampler2D ZIMG0;\n"
    "sampler2D TRAN0;\n"
    "sampler2D abc;\n"
    "float4 pshader(float2 uv : TEXCOORD0) : COLOR {\n"
    "    return srfColor * (tex2D(COLR0, uv) + tex2D(surfaceCOLR1, uv) + tex2D(ZMAP0, uv) +\n"
    "        tex2D(ZMAP1, uv) + tex2D(ZMAP2, uv) + tex2D(SPOT0, uv) + tex2D(ZIMG0, uv) +\n"
    "        tex2D(TRAN0, uv) + tex2D(abc, uv));\n"
    "}\n";
// The sampler register each sampler of TEST_EFFECT is expected to receive, in the order they are
// declared there. SAMPLERS (9) is how many there are.
enum { S_COLR0, S_COLR1, S_ZMAP0, S_ZMAP1, S_ZMAP2, S_SPOT0, S_ZIMG0, S_TRAN0, S_ABC, SAMPLERS };

// Finds an effect constant by name in the engine's table and returns its values. An unknown name
// records a test failure and returns a static zero array of 64, so the caller can still index into
// it; every such miss shares that array.
float* constantValues(Engine* e, const char* name) {
    for (int i = 0; i < e->effectConstants->getCount(); ++i)
        if (strcmp(e->effectConstants->get(i).name, name) == 0) return e->effectConstants->get(i).values;
    ADD_FAILURE() << name;
    static float none[64];
    return none;
}
// The same search over the engine's integer switches, with the same fallback on a miss.
const int* switchValues(Engine* e, const char* name) {
    for (int i = 0; i < e->effectSwitches->getCount(); ++i)
        if (strcmp(e->effectSwitches->get(i).name, name) == 0) return e->effectSwitches->get(i).values;
    ADD_FAILURE() << name;
    static int none[64];
    return none;
}

// Counts matches that may overlap, because each search resumes one character after the previous
// match.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A texture of the engine's device (managed, 4 x 4).
struct DeviceTexture : Texture {
    // The one created texture fills slot 0 of both arrays, and d3d() returns it for comparison
    // with what bound() finds on a sampler. clone() and load() do nothing.
    explicit DeviceTexture(Engine* engine) : Texture(engine, 0) {
        IDirect3DTexture9* t = nullptr;
        engine->devices[0]->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t,
                                          nullptr);
        m_textures[0] = t;
        m_baseTextures[0] = t;
    }
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return IMAGE_TEXTURE; }
    IDirect3DBaseTexture9* d3d() { return m_baseTextures[0]; }
};

// Builds an IMAP layer on the given channel and adds it to the surface. The channel must be four
// letters, because five bytes are copied: the letters and the terminating zero. The layer is
// returned so callers can set other fields before drawing.
TextureLayer* addLayer(Surface& s, const char* channel, Texture* texture, int blendMode = 0) {
    TextureLayer* layer = new TextureLayer;
    char code[5];
    memcpy(code, channel, 5);
    layer->m_type = fourCC("IMAP");
    layer->m_channel = fourCC(code);
    layer->m_texture = texture;
    layer->m_blendMode = blendMode;
    s.addTextureLayer(layer);
    return layer;
}

// An engine on the recording device (through a spy, inside a scene) with a pair of the kind
// loaded from a test effect.
template <typename Pair>
struct PairSetUp : DrawSetUp {
    // The effect text is stored under the file name. The in-memory source and the include handler
    // live only for the load call. loaded keeps the result so each test can assert on it itself.
    explicit PairSetUp(const char* effect = TEST_EFFECT, const char* file = "test.fx") {
        files[file] = effect;
        MemoryFiles source(&files);
        EffectInclude include(&source);
        pair.reset(new Pair(e()));
        loaded = pair->load(&include, file);
    }
    // One draw's pair calls: shading, states, shaders and, when they were found, textures.
    bool draw(Surface& surface, const ObjectLightList& lights = ObjectLightList()) {
        // The order matters. The shading is given first and the states set next. Textures are set
        // only once selectShaders has found a variant, because setTextures without shaders reports
        // "no shader set".
        SurfaceShading shading(&surface, nullptr);
        pair->setShading(&shading);
        pair->setStates(&surface, 0.0);
        if (!pair->selectShaders()) return false;
        pair->setTextures(&surface, 0.0, lights);
        return true;
    }
    // GetTexture adds a reference, which is dropped at once. The pointer is used only to compare
    // identity, and it is null when nothing is bound.
    IDirect3DBaseTexture9* bound(DWORD sampler) {
        IDirect3DBaseTexture9* t = nullptr;
        device()->GetTexture(sampler, &t);
        if (t) t->Release();
        return t;
    }
    // Render and sampler states are read back from the recording device after a draw.
    DWORD state(D3DRENDERSTATETYPE s) {
        DWORD v = 0;
        device()->GetRenderState(s, &v);
        return v;
    }
    DWORD sampler(DWORD s, D3DSAMPLERSTATETYPE type) {
        DWORD v = 0;
        device()->GetSamplerState(s, type, &v);
        return v;
    }

    std::map<std::string, std::string> files;
    std::unique_ptr<Pair> pair;
    bool loaded = false;
};

}  // namespace

TEST(ShaderPair, EqualSwitchesCompileOnceAndLogOneBanner) {
    // Two draws with unchanged switches find the same variant. One banner, one switch dump and one
    // disassembly of each shader are logged, and one shader of each kind is created. The vertex
    // shader is still set once per draw.
    PairSetUp<ShaderPair> s;
    LogCapture log;
    ASSERT_TRUE(s.loaded);
    EXPECT_EQ(s.pair->getName(), "test.fx");
    Surface surface(nullptr, "o@s");
    ASSERT_TRUE(s.draw(surface));
    ASSERT_TRUE(s.draw(surface));
    std::string text = log.text();
    EXPECT_EQ(occurrences(text, "-------------- test.fx --------------\n"), 1u);
    EXPECT_EQ(occurrences(text, "int states:\n"), 1u);
    EXPECT_EQ(occurrences(text, "\nvertex shader disassembly:\n   vs.2.0\n"), 1u) << text;
    EXPECT_EQ(occurrences(text, "\npixel shader disassembly:\n   ps.2.0\n"), 1u);
    // Every switch with all its values, in registration order.
    EXPECT_THAT(text, StartsWith("-------------- test.fx --------------\nint states:\n"
                                 "   bake = 0\n   specularEnabled = 0\n"));
    // An array switch lists all eight of its values on one line.
    EXPECT_THAT(text, HasSubstr("\n   pointLightFalloffType = 0 0 0 0 0 0 0 0\n"));
    // The dump ends with a blank line before the vertex disassembly.
    EXPECT_THAT(text, HasSubstr("\n   displacement = 0\n\nvertex shader disassembly:\n"));
    EXPECT_EQ(s.device()->countCalls("CreateVertexShader"), 1u);
    EXPECT_EQ(s.device()->countCalls("CreatePixelShader"), 1u);
    EXPECT_EQ(s.device()->countCalls("SetVertexShader"), 2u);

    // Another value of a switch is another variant; going back finds the first again.
    s.e()->effectSwitches->setNumShadows(2);
    // numShadows 2 forms a new key, so a second dump shows the new value.
    ASSERT_TRUE(s.draw(surface));
    EXPECT_EQ(occurrences(log.text(), "int states:\n"), 2u);
    EXPECT_THAT(log.text(), HasSubstr("\n   numShadows = 2\n"));
    s.e()->effectSwitches->setNumShadows(0);
    // Going back to 0 finds the cached first variant: there is no third dump, and only the one
    // extra vertex shader made for numShadows 2.
    ASSERT_TRUE(s.draw(surface));
    EXPECT_EQ(occurrences(log.text(), "int states:\n"), 2u);
    EXPECT_EQ(s.device()->countCalls("CreateVertexShader"), 2u);
}

// Switches uploaded as constants: no literals, one variant for every switch value, no dump.
TEST(ShaderPair, UniformSwitchesMakeOneVariant) {
    // With uniformSwitches set, switches are not compiled in, so numShadows 0, 2 and 5 all find
    // the single variant. The banner is still logged once.
    DrawSetUp s;
    s.e()->uniformSwitches = true;
    std::map<std::string, std::string> files = {{"test.fx", TEST_EFFECT}};
    MemoryFiles source(&files);
    EffectInclude include(&source);
    ShaderPair pair(s.e());
    ASSERT_TRUE(pair.load(&include, "test.fx"));
    LogCapture log;
    // selectShaders alone is enough here, without setting states or textures.
    for (int shadows : {0, 2, 5}) {
        s.e()->effectSwitches->setNumShadows(shadows);
        ASSERT_TRUE(pair.selectShaders());
    }
    EXPECT_EQ(occurrences(log.text(), "-------------- test.fx --------------\n"), 1u);
    EXPECT_EQ(occurrences(log.text(), "int states:"), 0u);
    EXPECT_EQ(s.device()->countCalls("CreateVertexShader"), 1u);
    // "numShadows" is a constant of the vertex shader (c0, declared first): its value reaches
    // the device.
    float c[4] = {};
    s.device()->GetVertexShaderConstantF(0, c, 1);
    EXPECT_FLOAT_EQ(c[0], 5.0f);
    s.e()->uniformSwitches = false;
}

TEST(ShaderPair, AFailedVariantFailsAgainWithoutACompile) {
    // Both effects load but yield no variant. The first has no vertex function at all; the second
    // compiles, but its vertex shader samples a texture.
    const struct {
        const char* effect;
        const char* message;
    } cases[] = {
        {"float4 pshader() : COLOR { return 1; }\n", "vshader"},  // no vertex function
        // An effect that compiles whose vertex function samples a texture.
        {"sampler2D heights;\n"
         "float4 vshader(float4 p : POSITION) : POSITION { return tex2Dlod(heights, p); }\n"
         "float4 pshader() : COLOR { return 1; }\n",
         "vertex shaders cannot sample textures"},
    };
    for (const auto& c : cases) {
        // The capture and the assert level are set before the pair loads, so reports made during
        // the load are counted. The log capture starts only after the load.
        ReportCapture capture;
        g_assertLevel = 2;
        PairSetUp<ShaderPair> s(c.effect);
        LogCapture log;
        ASSERT_TRUE(s.loaded);
        Surface surface(nullptr, "o@s");
        // The first draw reports the cause once as an error and then warns "shaderlookup failed!"
        // as its last report.
        EXPECT_FALSE(s.draw(surface));
        EXPECT_EQ(ReportCapture::countOf(_CRT_ERROR), 1u) << c.message;
        EXPECT_THAT(ReportCapture::reports()[0].text, HasSubstr(c.message));
        EXPECT_EQ(ReportCapture::countOf(_CRT_WARN), 1u);
        EXPECT_EQ(ReportCapture::reports().back().text, "shaderlookup failed!");
        // The second draw finds the failed key. There is no new switch dump and no new error, only
        // another lookup warning.
        EXPECT_FALSE(s.draw(surface));
        EXPECT_EQ(occurrences(log.text(), "int states:\n"), 1u) << c.message;
        EXPECT_EQ(ReportCapture::countOf(_CRT_ERROR), 1u) << c.message;
        EXPECT_EQ(ReportCapture::countOf(_CRT_WARN), 2u);
        // No texture binding without shaders; a shader made before the failure is gone.
        EXPECT_EQ(s.device()->countCalls("SetTexture"), 0u);
        EXPECT_EQ(s.device()->countCalls("SetVertexShader"), 0u);
    }
}

TEST(ShaderPair, WithoutACompilerEveryKeyFailsWithoutCompiling) {
    // With no effect loaded, every selectShaders fails with a lookup warning, including the
    // repeated numShadows 0. Nothing is logged and nothing reaches the device.
    ReportCapture capture;
    g_collectErrors = true;  // the lookup warning is raised in collect mode too
    DrawSetUp s;
    LogCapture log;
    StandardShaderPair pair(s.e());
    // This is the name before any load.
    EXPECT_EQ(pair.getName(), "<shader>");
    // A file that is not there: no compiler, no message.
    std::map<std::string, std::string> none;
    MemoryFiles source(&none);
    EffectInclude include(&source);
    // A missing file fails the load without any report and leaves the name unchanged.
    EXPECT_FALSE(pair.load(&include, "standard.fx"));
    EXPECT_EQ(pair.getName(), "<shader>");
    EXPECT_EQ(ReportCapture::count(), 0u);
    for (int shadows : {0, 1, 0}) {
        s.e()->effectSwitches->setNumShadows(shadows);
        EXPECT_FALSE(pair.selectShaders());
    }
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(ReportCapture::countOf(_CRT_WARN), 3u);
    EXPECT_EQ(ReportCapture::reports()[0].text, "shaderlookup failed!");
    // The device receives no call of any kind.
    EXPECT_EQ(s.device()->callCount(), 0u);
}

TEST(ShaderPair, CompileErrorsNameTheEffectFileBeforeAPosition) {
    // reportCompileError puts the pair's name only in front of text that starts with a position in
    // parentheses; text that names its own file, or has no position, passes unchanged. Assert
    // level 2 reports an error, while levels 1 and 0 report warnings. In collect mode, level 2
    // stores the text as the last error, and level 1 keeps nothing. Every message starts with a
    // newline.
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    ShaderPair pair(s.engine.get());
    pair.setName("standard.fx");
    const struct {
        int level;
        bool collect;
        const char* text;
        int kind;  // -1: stored in collect mode; -2: nothing
        const char* message;
    } cases[] = {
        {2, false, "(7,3): error: x", _CRT_ERROR, "\nstandard.fx(7,3): error: x"},
        {2, false, "light.fxh(7,3): error: x", _CRT_ERROR, "\nlight.fxh(7,3): error: x"},
        {1, false, "(1,1): error: y", _CRT_WARN, "\nstandard.fx(1,1): error: y"},
        {0, false, "z", _CRT_WARN, "\nz"},
        {2, true, "(2,2): error: w", -1, "\nstandard.fx(2,2): error: w"},
        {1, true, "(2,2): error: w", -2, ""},
    };
    for (const auto& c : cases) {
        ReportCapture capture;
        g_assertLevel = c.level;
        g_collectErrors = c.collect;
        // The stored error text is cleared before each case, so a collect-mode case sees only its
        // own message.
        setErrorText("");
        pair.reportCompileError(c.text);
        if (c.kind >= 0) {
            ASSERT_EQ(ReportCapture::count(), 1u) << c.text;
            EXPECT_EQ(ReportCapture::reports()[0].type, c.kind) << c.text;
            EXPECT_EQ(ReportCapture::reports()[0].text, c.message);
        } else {
            EXPECT_EQ(ReportCapture::count(), 0u) << c.text;
            EXPECT_STREQ(lastErrorText().c_str(), c.message) << c.text << c.level;
        }
    }
    // Cleared again so that no error text is left after the cases.
    setErrorText("");

    // From the compiler: a position in the effect file itself.
    ReportCapture capture;
    g_assertLevel = 2;
    PairSetUp<ShaderPair> broken("float4 vshader() : POSITION { return nothing; }\n"
                                 "float4 pshader() : COLOR { return 1; }\n",
                                 "broken.fx");
    Surface surface(nullptr, "o@s");
    // The compiler's own message for broken.fx gets the effect's file name in front of its line
    // and column.
    EXPECT_FALSE(broken.draw(surface));
    ASSERT_GE(ReportCapture::count(), 1u);
    EXPECT_THAT(ReportCapture::reports()[0].text, StartsWith("\nbroken.fx(1,"));
}

TEST(ShaderPair, TheIncludeHandlerReadsWholeFiles) {
    // readFile returns E_INVALIDARG when either out pointer is null and E_FAIL for a file the
    // source lacks. A found file comes back whole with its size and is freed with Close. Open
    // returns S_OK and size 0 for an empty file.
    std::map<std::string, std::string> table = {{"a.fx", "abc"}, {"empty.fx", ""}};
    MemoryFiles source(&table);
    EffectInclude include(&source);
    void* data = nullptr;
    UINT size = 0;
    EXPECT_EQ(include.readFile("a.fx", nullptr, &size), E_INVALIDARG);
    EXPECT_EQ(include.readFile("a.fx", &data, nullptr), E_INVALIDARG);
    EXPECT_EQ(include.readFile("missing.fx", &data, &size), E_FAIL);
    ASSERT_EQ(include.readFile("a.fx", &data, &size), S_OK);
    EXPECT_EQ(std::string((const char*)data, size), "abc");
    EXPECT_EQ(include.Close(data), S_OK);
    LPCVOID opened = nullptr;
    ASSERT_EQ(include.Open(D3DXINC_LOCAL, "empty.fx", nullptr, &opened, &size), S_OK);
    EXPECT_EQ(size, 0u);
    include.Close(opened);
    // The handler's own file: the source stays closed and free for others.
    EXPECT_TRUE(source.open("a.fx"));
    // The read still succeeds while the source itself holds a.fx open.
    EXPECT_EQ(include.readFile("a.fx", &data, &size), S_OK);
    include.Close(data);
    // A handler without a file source fails every read.
    EffectInclude without(nullptr);
    EXPECT_EQ(without.readFile("a.fx", &data, &size), E_FAIL);
}

namespace {

// One blend case: the surface's transparency, reflection and reflection mode, the TRAN layer's
// blend mode and the render pass; then the expected z write, alpha test, function and reference,
// blending and its factors, the colour's alpha, and the factor k applied to its components.
// alphaFunc and alphaRef are checked only when alphaTest is set, and src and dest only when src is
// nonzero.
struct StateCase {
    const char* what;
    float transparency, reflection;
    int reflectionMode;
    int tranBlendMode;  // -1: no TRAN layer
    int pass;
    DWORD zwrite, alphaTest, alphaFunc, alphaRef, blend, src, dest;
    float alpha, k;
};

}  // namespace

TEST(ShaderPair, BlendStatesAndTheSurfaceColour) {
    const DWORD T = TRUE, F = FALSE;
    const DWORD ONE = D3DBLEND_ONE, INV = D3DBLEND_INVSRCALPHA, GT = D3DCMP_GREATER;
    // Reflection 0.3 in mode 0 blends with alpha 1 - 0.3 = 0.7. A multiply TRAN layer with
    // transparency 0.5 also scales the colour, so red becomes 0.2 x 0.5 = 0.1 with alpha 0.5. A
    // normal TRAN layer at the same transparency keeps both at 1. Pass 2 keeps alpha 0.5 but turns
    // off blending and z writes.
    const StateCase cases[] = {
        {"opaque", 0, 0, 1, -1, 0, T, F, 0, 0, F, 0, 0, 1.0f, 1.0f},
        {"reflection 0.3 in mode 0", 0, 0.3f, 0, -1, 0, T, F, 0, 0, T, ONE, INV, 0.7f, 1.0f},
        {"a TRAN layer alone", 0, 0, 1, 0, 0, T, T, GT, 0, T, ONE, INV, 1.0f, 1.0f},
        {"transparency 0.5, multiply TRAN layer", 0.5f, 0, 1, 3, 0, F, F, 0, 0, T, ONE, INV,
         0.5f, 0.5f},
        {"transparency 0.5, normal TRAN layer", 0.5f, 0, 1, 0, 0, F, F, 0, 0, T, ONE, INV, 1.0f,
         1.0f},
        {"transparency 0.5 in the shadow pass", 0.5f, 0, 1, -1, 2, F, F, 0, 0, F, ONE, INV, 0.5f,
         0.5f},
    };
    for (const StateCase& c : cases) {
        // Each case gets its own set-up and device, so states from earlier cases cannot carry
        // over.
        PairSetUp<ShaderPair> s;
        DeviceTexture texture(s.e());
        Surface surface(nullptr, "o@s");
        surface.setColor(Vec3(0.2f, 0.4f, 0.8f));
        surface.m_transparency.setValue(c.transparency);
        surface.m_reflection.setValue(c.reflection);
        surface.setReflectionMode(c.reflectionMode);
        if (c.tranBlendMode >= 0) addLayer(surface, "TRAN", &texture, c.tranBlendMode);
        // States a previous draw left.
        s.device()->SetRenderState(D3DRS_ALPHAFUNC, 0);
        s.device()->SetRenderState(D3DRS_ALPHAREF, 0x55);
        s.device()->SetRenderState(D3DRS_SRCBLEND, 0);
        s.device()->SetRenderState(D3DRS_DESTBLEND, 0);
        // g_renderPass is set only around the draw and put back to 0 right after it.
        g_renderPass = c.pass;
        ASSERT_TRUE(s.draw(surface)) << c.what;
        g_renderPass = 0;
        EXPECT_EQ(s.state(D3DRS_ZWRITEENABLE), c.zwrite) << c.what;
        EXPECT_EQ(s.state(D3DRS_ALPHATESTENABLE), c.alphaTest) << c.what;
        if (c.alphaTest) {
            EXPECT_EQ(s.state(D3DRS_ALPHAFUNC), c.alphaFunc) << c.what;
            EXPECT_EQ(s.state(D3DRS_ALPHAREF), c.alphaRef) << c.what;
        }
        EXPECT_EQ(s.state(D3DRS_ALPHABLENDENABLE), c.blend) << c.what;
        if (c.src) {
            EXPECT_EQ(s.state(D3DRS_SRCBLEND), c.src) << c.what;
            EXPECT_EQ(s.state(D3DRS_DESTBLEND), c.dest) << c.what;
        }
        // Culling and specular are the same in every case.
        EXPECT_EQ(s.state(D3DRS_CULLMODE), (DWORD)D3DCULL_CCW);
        EXPECT_EQ(s.state(D3DRS_SPECULARENABLE), F);
        const float* color = constantValues(s.e(), "srfColor");
        EXPECT_NEAR(color[0], 0.2f * c.k, 1e-6f) << c.what;
        EXPECT_NEAR(color[2], 0.8f * c.k, 1e-6f) << c.what;
        EXPECT_NEAR(color[3], c.alpha, 1e-6f) << c.what;
        // srfReflectivity carries the reflection value unchanged.
        EXPECT_NEAR(constantValues(s.e(), "srfReflectivity")[0], c.reflection, 1e-6f);
    }
}

TEST(ShaderPair, BakeAndMirrorStatesFollowTheBaseStates) {
    {
        // The bake pair draws additively (ONE, ONE) with no depth test, no depth writes, no alpha
        // test and no culling.
        PairSetUp<BakeShaderPair> s;
        Surface surface(nullptr, "o@s");
        ASSERT_TRUE(s.draw(surface));
        EXPECT_EQ(s.state(D3DRS_ALPHATESTENABLE), (DWORD)FALSE);
        EXPECT_EQ(s.state(D3DRS_ZWRITEENABLE), (DWORD)FALSE);
        EXPECT_EQ(s.state(D3DRS_ZENABLE), (DWORD)FALSE);
        EXPECT_EQ(s.state(D3DRS_ALPHABLENDENABLE), (DWORD)TRUE);
        EXPECT_EQ(s.state(D3DRS_SRCBLEND), (DWORD)D3DBLEND_ONE);
        EXPECT_EQ(s.state(D3DRS_DESTBLEND), (DWORD)D3DBLEND_ONE);
        EXPECT_EQ(s.state(D3DRS_CULLMODE), (DWORD)D3DCULL_NONE);
    }
    // With reflection 0.3 in mode 0, the mirror pair still blends, but with a destination factor
    // of ZERO instead of INVSRCALPHA, and it writes depth.
    PairSetUp<MirrorShaderPair> s;
    Surface surface(nullptr, "o@s");
    surface.m_reflection.setValue(0.3f);
    surface.setReflectionMode(0);
    ASSERT_TRUE(s.draw(surface));
    EXPECT_EQ(s.state(D3DRS_ALPHABLENDENABLE), (DWORD)TRUE);
    EXPECT_EQ(s.state(D3DRS_SRCBLEND), (DWORD)D3DBLEND_ONE);
    EXPECT_EQ(s.state(D3DRS_DESTBLEND), (DWORD)D3DBLEND_ZERO);
    EXPECT_EQ(s.state(D3DRS_ZWRITEENABLE), (DWORD)TRUE);
}

TEST(ShaderPair, TheStagesAreResetBelowTheDeviceTextureCount) {
    PairSetUp<ShaderPair> s;
    // Every stage below MaxSimultaneousTextures first gets a wrong index and wrong transform
    // flags. setStates must put stage i back to index i with transforms disabled.
    const DWORD stages = s.e()->activeCaps.MaxSimultaneousTextures;
    ASSERT_GT(stages, 1u);
    for (DWORD i = 0; i < stages; ++i) {
        s.device()->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, 7);
        s.device()->SetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    }
    Surface surface(nullptr, "o@s");
    s.pair->setStates(&surface, 0.0);
    for (DWORD i = 0; i < stages; ++i) {
        DWORD index = 99, flags = 99;
        s.device()->GetTextureStageState(i, D3DTSS_TEXCOORDINDEX, &index);
        s.device()->GetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
        EXPECT_EQ(index, i);
        EXPECT_EQ(flags, (DWORD)D3DTTFF_DISABLE);
    }
    // The spy counts both the test's own 2 x stages calls and the pair's 2 x stages calls: with 8
    // stages, 16 + 16 = 32.
    EXPECT_EQ(s.device()->countCalls("SetTextureStageState"), 2u * stages * 2u);
}

TEST(ShaderPair, TheSurfaceValuesAndTheFirstFourLayersOfEachChannel) {
    // At assert level 2 any overflow would be reported, so a count of 0 shows that the fifth COLR
    // layer wrote nothing past the four meta slots.
    ReportCapture capture;
    g_assertLevel = 2;
    PairSetUp<ShaderPair> s;
    DeviceTexture texture(s.e());
    Surface surface(nullptr, "o@s");
    surface.m_specular.setValue(0.5f);
    surface.m_glossiness.setValue(1.0f);  // 2^12, above the cap
    surface.m_luminosity.setValue(0.25f);
    surface.m_diffuse.setValue(0.75f);
    surface.m_additiveTransparency.setValue(0.125f);
    for (int i = 0; i < 5; ++i) {
        TextureLayer* layer = addLayer(surface, "COLR", &texture, i + 1);
        // Layer 1 has full opacity; the others get 0.1, 0.3, 0.4 and 0.5.
        layer->m_opacity.setValue(i == 1 ? 1.0f : 0.1f * (float)(i + 1));
        layer->m_gradientInput = 10 + i;
        layer->m_negative = i == 2;
        layer->m_gradientEnd = i == 0 ? 0.0f : 2.0f;  // an end of 0: no scale
    }
    addLayer(surface, "BUMP", &texture, 6)->m_opacity.setValue(0.5f);
    addLayer(surface, "DIFF", &texture, 7);
    ASSERT_TRUE(s.draw(surface));
    EXPECT_EQ(ReportCapture::count(), 0u);  // nothing written past the four entries

    Engine* e = s.e();
    EXPECT_EQ(switchValues(e, "specularEnabled")[0], 1);
    // srfLighting packs luminosity, diffuse, specular and the specular power, which is cut to the
    // value checked rather than 2^12.
    const float* lighting = constantValues(e, "srfLighting");
    EXPECT_FLOAT_EQ(lighting[0], 0.25f);
    EXPECT_FLOAT_EQ(lighting[1], 0.75f);
    EXPECT_FLOAT_EQ(lighting[2], 0.5f);
    EXPECT_FLOAT_EQ(lighting[3], 127.9961f);
    EXPECT_FLOAT_EQ(constantValues(e, "srfAddTransparency")[0], 0.125f);
    EXPECT_EQ(switchValues(e, "numTexCOLR")[0], 5);  // the shading's stages
    EXPECT_EQ(switchValues(e, "numTexDIFF")[0], 1);
    EXPECT_EQ(switchValues(e, "numTexBUMP")[0], 1);
    EXPECT_EQ(switchValues(e, "numTexTRNL")[0], 0);

    // There is one slot per layer, up to four. Each slot holds blend mode i + 1, full opacity only
    // for layer 1, gradient input 10 + i, and invert only for layer 2. Opacity is repeated over
    // three floats. The fourth float of each four-float gradient group is 0.5 for an end of 2 and
    // 0 for an end of 0.
    const int* blend = switchValues(e, "metaTexCOLRBlendop");
    const int* full = switchValues(e, "metaTexCOLRFullOpacity");
    const int* input = switchValues(e, "metaTexCOLRgInput");
    const int* invert = switchValues(e, "metaTexCOLRInvert");
    const float* opacity = constantValues(e, "metaTexCOLROpacity");
    const float* gParam = constantValues(e, "metaTexCOLRgParam");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(blend[i], i + 1);
        EXPECT_EQ(full[i], i == 1 ? 1 : 0);
        EXPECT_EQ(input[i], 10 + i);
        EXPECT_EQ(invert[i], i == 2 ? 1 : 0);
        float want = i == 1 ? 1.0f : 0.1f * (float)(i + 1);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(opacity[3 * i + k], want);
        EXPECT_FLOAT_EQ(gParam[4 * i + 3], i == 0 ? 0.0f : 0.5f);
    }
    // BUMP and DIFF layers fill slot 0 of their own channel's arrays.
    EXPECT_EQ(switchValues(e, "metaTexBUMPBlendop")[0], 6);
    EXPECT_FLOAT_EQ(constantValues(e, "metaTexBUMPOpacity")[0], 0.5f);
    EXPECT_EQ(switchValues(e, "metaTexDIFFBlendop")[0], 7);

    // Without specular nor SPEC layer: no power, specular off.
    Surface plain(nullptr, "o@p");
    // A surface with neither specular nor a SPEC layer turns specular off and zeroes the power. A
    // SPEC layer alone turns specular back on.
    ASSERT_TRUE(s.draw(plain));
    EXPECT_EQ(switchValues(e, "specularEnabled")[0], 0);
    EXPECT_FLOAT_EQ(constantValues(e, "srfLighting")[3], 0.0f);
    addLayer(plain, "SPEC", &texture);
    ASSERT_TRUE(s.draw(plain));
    EXPECT_EQ(switchValues(e, "specularEnabled")[0], 1);
}

// The effect files know blend modes 0 to 7 and draw every other value as normal (0): such
// values switch as 0 and take its variant instead of compiling one each.
TEST(ShaderPair, BlendModesPastTheEffectsOnesTakeTheNormalVariant) {
    PairSetUp<ShaderPair> s;
    // Each case puts the same mode on a COLR and a TRAN layer. Every mode outside 0 to 7, negative
    // ones included, must switch as 0.
    ASSERT_TRUE(s.loaded);
    DeviceTexture texture(s.e());
    struct Case {
        int mode;
        int switched;
    };
    const Case cases[] = {{0, 0}, {8, 0}, {1000, 0}, {65535, 0}, {-1, 0}, {7, 7}, {3, 3}};
    for (const Case& c : cases) {
        Surface surface(nullptr, "o@s");
        addLayer(surface, "COLR", &texture, c.mode);
        addLayer(surface, "TRAN", &texture, c.mode);
        ASSERT_TRUE(s.draw(surface)) << c.mode;
        EXPECT_EQ(switchValues(s.e(), "metaTexCOLRBlendop")[0], c.switched) << c.mode;
        EXPECT_EQ(switchValues(s.e(), "metaTexTRANBlendop")[0], c.switched) << c.mode;
    }
    // Normal, additive and multiply.
    EXPECT_EQ(s.device()->countCalls("CreateVertexShader"), 3u);
}

TEST(ShaderPair, SamplersBindByTheirLastFiveCharacters) {
    // Samplers match by the last five characters of their names, so surfaceCOLR1 takes the second
    // COLR layer and abc matches nothing. The DIFF layer's texture reaches no sampler, and TRAN0
    // stays empty without a TRAN layer. COLR0 without pixel blending samples by point with no mip
    // filter. COLR1, with antialiasing, gets anisotropic filtering with a maximum of 8 and linear
    // mips.
    PairSetUp<ShaderPair> s;
    Engine* e = s.e();
    DeviceTexture colr0(e), colr1(e), tran0(e), image(e), map0(e), map1(e), map2(e);
    Surface surface(nullptr, "o@s");
    addLayer(surface, "DIFF", &tran0);
    addLayer(surface, "COLR", &colr0)->m_pixelBlending = false;
    TextureLayer* second = addLayer(surface, "COLR", &colr1);
    second->m_addressU = D3DTADDRESS_CLAMP;
    second->m_addressV = D3DTADDRESS_MIRROR;
    second->m_antialiasing = true;
    second->m_pixelBlending = true;
    surface.m_reflectionImage = &image;
    ShadowLight l0(&map0), l1(&map1), l2(&map2), unmapped(nullptr);
    // The unmapped light sits between l0 and l1, so list positions and shadow indices differ: l2
    // is at list position 3 but is shadow 2.
    ObjectLightList lights = {{0, &l0, 1}, {1, &unmapped, 1}, {2, &l1, 1}, {3, &l2, 1}};

    e->effectSwitches->setNumShadows(3);
    ASSERT_TRUE(s.draw(surface, lights));
    ASSERT_EQ(s.pair->getPixelShaderName(), "pshader");
    // Every sampler of the pixel shader gets exactly one SetTexture call, whether or not anything
    // is bound to it.
    EXPECT_EQ(s.device()->countCalls("SetTexture"), (size_t)SAMPLERS);
    EXPECT_EQ(s.bound(S_COLR0), colr0.d3d());
    EXPECT_EQ(s.bound(S_COLR1), colr1.d3d());  // "surfaceCOLR1": the second COLR layer
    EXPECT_EQ(s.sampler(S_COLR1, D3DSAMP_ADDRESSU), (DWORD)D3DTADDRESS_CLAMP);
    EXPECT_EQ(s.sampler(S_COLR1, D3DSAMP_ADDRESSV), (DWORD)D3DTADDRESS_MIRROR);
    EXPECT_EQ(s.sampler(S_COLR1, D3DSAMP_MAXANISOTROPY), 8u);
    EXPECT_EQ(s.sampler(S_COLR1, D3DSAMP_MIPFILTER), (DWORD)D3DTEXF_LINEAR);
    EXPECT_EQ(s.sampler(S_COLR1, D3DSAMP_MINFILTER), (DWORD)D3DTEXF_ANISOTROPIC);
    EXPECT_EQ(s.sampler(S_COLR0, D3DSAMP_MIPFILTER), (DWORD)D3DTEXF_NONE);
    EXPECT_EQ(s.sampler(S_COLR0, D3DSAMP_MAGFILTER), (DWORD)D3DTEXF_POINT);
    EXPECT_EQ(s.bound(S_ZIMG0), image.d3d());
    EXPECT_EQ(s.sampler(S_ZIMG0, D3DSAMP_MINFILTER), (DWORD)D3DTEXF_ANISOTROPIC);
    // Shadow maps by the lights that have one, in list order; the light without a map counts
    // for nothing.
    EXPECT_EQ(s.bound(S_ZMAP0), map0.d3d());
    EXPECT_EQ(s.bound(S_ZMAP1), map1.d3d());
    EXPECT_EQ(s.bound(S_ZMAP2), map2.d3d());
    EXPECT_EQ(shadowMatrixIndex(lights, &l2), 2);
    EXPECT_EQ(s.sampler(S_ZMAP2, D3DSAMP_ADDRESSU), (DWORD)D3DTADDRESS_BORDER);
    EXPECT_EQ(s.sampler(S_ZMAP2, D3DSAMP_MIPFILTER), (DWORD)D3DTEXF_NONE);
    EXPECT_EQ(s.sampler(S_ZMAP2, D3DSAMP_BORDERCOLOR), 0xFFFFFFFFu);
    // A spot sampler binds nothing but gets its states; no layer, no texture.
    EXPECT_EQ(s.bound(S_SPOT0), nullptr);
    EXPECT_EQ(s.sampler(S_SPOT0, D3DSAMP_ADDRESSV), (DWORD)D3DTADDRESS_BORDER);
    EXPECT_EQ(s.sampler(S_SPOT0, D3DSAMP_MIPFILTER), (DWORD)D3DTEXF_LINEAR);
    EXPECT_EQ(s.bound(S_TRAN0), nullptr);
    EXPECT_EQ(s.bound(S_ABC), nullptr);

    // Fewer shadows than samplers: only those below "numShadows"; one light with a map under
    // "numShadows" 3 binds ZMAP0 only.
    e->effectSwitches->setNumShadows(1);
    ASSERT_TRUE(s.draw(surface, lights));
    EXPECT_EQ(s.bound(S_ZMAP0), map0.d3d());
    // ZMAP1 must be emptied, not left holding map1 from the previous draw.
    EXPECT_EQ(s.bound(S_ZMAP1), nullptr);
    e->effectSwitches->setNumShadows(3);
    // A list whose only mapped light comes second still binds that light to ZMAP0 and clears ZMAP1
    // and ZMAP2.
    ObjectLightList one = {{0, &unmapped, 1}, {1, &l0, 1}};
    ASSERT_TRUE(s.draw(surface, one));
    EXPECT_EQ(s.bound(S_ZMAP0), map0.d3d());
    EXPECT_EQ(s.bound(S_ZMAP1), nullptr);
    EXPECT_EQ(s.bound(S_ZMAP2), nullptr);
    // The COLR bindings do not depend on the light list.
    EXPECT_EQ(s.bound(S_COLR1), colr1.d3d());
}

TEST(ShaderPair, TexturesWithoutShadersAreReported) {
    // A pair that has never selected shaders reports "no shader set" at assert level 1 and binds
    // nothing.
    ReportCapture capture;
    g_assertLevel = 1;
    DrawSetUp s;
    ShaderPair pair(s.e());
    Surface surface(nullptr, "o@s");
    pair.setTextures(&surface, 0.0, ObjectLightList());
    ASSERT_EQ(ReportCapture::count(), 1u);
    EXPECT_EQ(ReportCapture::reports()[0].text, "no shader set");
    EXPECT_EQ(s.device()->countCalls("SetTexture"), 0u);
}

TEST(ShaderPair, VertexFunctionNames) {
    // The mirror pair's function names are fixed. The standard and bake pairs build theirs from
    // the switches, giving vshader0 while all switches are at their start values.
    ReportCapture capture;
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    EffectSwitches& w = *s.engine->effectSwitches;
    StandardShaderPair standard(s.engine.get());
    BakeShaderPair bake(s.engine.get());
    MirrorShaderPair mirror(s.engine.get());
    EXPECT_EQ(standard.getVertexShaderName(), "vshader0");
    EXPECT_EQ(bake.getVertexShaderName(), "vshader0");
    EXPECT_EQ(mirror.getVertexShaderName(), "vshader");
    EXPECT_EQ(mirror.getPixelShaderName(), "pshader");

    // Specular, fog and three sets.
    w.setSpecularEnabled(true);
    w.setFogEnabled(true);
    w.setNumTexCOLR(1);
    w.setNumTexSPEC(1);
    w.setSphericalEnvmapAvailable(true);
    // S for specular, F for fog, then the set count 3.
    EXPECT_EQ(standard.getVertexShaderName(), "vshaderSF3");
    w.setNumShadows(2);
    // The bake pair's name has no S although specular is on, and it ends in 2 after numShadows 2.
    EXPECT_EQ(bake.getVertexShaderName(), "vshaderF2");
    // None of these names goes past the limit, so nothing is reported.
    EXPECT_EQ(ReportCapture::count(), 0u);

    // 2 COLR, 1 BUMP and one shadow without specular: 2 + 1 + 2 + 4 = 9 sets, cut to 8.
    w.setSpecularEnabled(false);
    w.setFogEnabled(false);
    w.setNumTexSPEC(0);
    w.setSphericalEnvmapAvailable(false);
    w.setNumTexCOLR(2);
    w.setNumTexBUMP(1);
    w.setNumShadows(1);
    EXPECT_EQ(standard.getVertexShaderName(), "vshader8");
    ASSERT_EQ(ReportCapture::countOf(_CRT_WARN), 1u);
    EXPECT_EQ(ReportCapture::reports()[0].text, "numTexcoords > 8");
    // With 10 shadows, the bake name is also cut to 8.
    w.setNumShadows(10);
    EXPECT_EQ(bake.getVertexShaderName(), "vshader8");
}

namespace {

// A device that keeps a reference of every shader made through it, to see whether their
// owners gave theirs back.
struct ShaderKeeper : DrawSpy {
    // Calls pass through to the spy. A successful CreateVertexShader or CreatePixelShader keeps
    // one extra reference, which the destructor drops.
    explicit ShaderKeeper(IDirect3DDevice9* inner) : DrawSpy(inner) {}
    ~ShaderKeeper() {
        for (IUnknown* s : made) s->Release();
    }
    HRESULT WINAPI CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** s) override {
        HRESULT hr = DrawSpy::CreateVertexShader(code, s);
        if (SUCCEEDED(hr)) keep(*s);
        return hr;
    }
    HRESULT WINAPI CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** s) override {
        HRESULT hr = DrawSpy::CreatePixelShader(code, s);
        if (SUCCEEDED(hr)) keep(*s);
        return hr;
    }
    // The kept reference keeps each shader alive, so held() can still query it after its owner has
    // released it.
    void keep(IUnknown* s) {
        s->AddRef();
        made.push_back(s);
    }
    // Shaders someone besides this device still holds.
    int held() {
        // AddRef followed by Release returns the count as it was before the AddRef, so a value
        // above 1 means a reference besides the keeper's. A shader held only by the keeper goes 1,
        // 2, back to 1, and is not counted.
        int n = 0;
        for (IUnknown* s : made) {
            s->AddRef();
            n += s->Release() > 1;
        }
        return n;
    }
    std::vector<IUnknown*> made;
};

// Device bindings hold references of their own, so the shaders are unbound before their holders
// are counted.
void unbind(IDirect3DDevice9* device) {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
}

}  // namespace

TEST(ShaderPair, ADeletedPairLeavesNoShaderBehind) {
    ReportCapture capture;
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    ShaderKeeper keeper(s.device());
    // The engine's device pointers are switched to the keeper so the pair creates its shaders
    // through it. They are switched back after the pair is gone and before the keeper is
    // destroyed.
    s.engine->devices[0] = &keeper;
    s.engine->d3ddevice = &keeper;
    std::map<std::string, std::string> files = {{"test.fx", TEST_EFFECT}};
    MemoryFiles source(&files);
    EffectInclude include(&source);
    {
        StandardShaderPair pair(s.engine.get());
        ASSERT_TRUE(pair.load(&include, "test.fx"));
        Surface surface(nullptr, "o@s");
        pair.setStates(&surface, 0.0);
        EXPECT_TRUE(pair.selectShaders());  // vshader0
        s.engine->effectSwitches->setNumShadows(1);
        EXPECT_FALSE(pair.selectShaders());  // vshader2 is not in the file
        s.engine->effectSwitches->setSpecularEnabled(true);
        EXPECT_TRUE(pair.selectShaders());  // vshaderS3
        // made counts every shader created during the three lookups, including any made for the
        // variant that failed.
        EXPECT_EQ(keeper.made.size(), 4u);
        // A reload starts the cache afresh.
        ASSERT_TRUE(pair.load(&include, "test.fx"));
        // After the reload and the unbinding, none of the earlier shaders is held, which shows the
        // reload released the cached ones.
        unbind(s.device());
        EXPECT_EQ(keeper.held(), 0);
        EXPECT_TRUE(pair.selectShaders());
        // The fresh cache creates the first variant's two shaders again.
        EXPECT_EQ(keeper.made.size(), 6u);
    }
    s.engine->devices[0] = s.device();
    s.engine->d3ddevice = s.device();
    // The device still has the last variant bound; unbinding drops its last hold.
    unbind(s.device());
    // With the pair destroyed and the device unbound, no created shader is held by anyone but the
    // keeper.
    EXPECT_EQ(keeper.held(), 0);
}
