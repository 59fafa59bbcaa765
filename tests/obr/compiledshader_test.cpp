// Compiled shaders on the layer's recording devices: a shader per engine device, the sampler
// names in register order, and the constant upload.
#include "obr/compiledshader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obr/engine.h"
#include "support/engine_setup.h"

namespace {

// A device that refuses to make shaders.
struct RefusingDevice : DrawSpy {
    // Only shader creation is overridden, so every other call, such as SetVertexShader, goes
    // through DrawSpy to the wrapped recording device, which is how the test counts those calls on
    // `second`.
    explicit RefusingDevice(IDirect3DDevice9* inner) : DrawSpy(inner) {}
    // Both overrides null the out pointer and return D3DERR_OUTOFVIDEOMEMORY, so whatever entry
    // the compiled shader keeps for this device is left empty.
    HRESULT WINAPI CreateVertexShader(const DWORD*, IDirect3DVertexShader9** s) override {
        *s = nullptr;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    HRESULT WINAPI CreatePixelShader(const DWORD*, IDirect3DPixelShader9** s) override {
        *s = nullptr;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
};

// The byte code and constant table of one function of an effect text.
struct Code {
    // Errors from creating the compiler are dropped, but a failed creation leaves `compiler` null,
    // so `tokens` stays empty and the test's asserts fail instead. Errors from CompileShader are
    // turned into a test failure.
    Code(const std::string& effect, const char* function, const char* profile) {
        ID3DXEffectCompiler* compiler = nullptr;
        ID3DXBuffer* errors = nullptr;
        D3DXCreateEffectCompiler(effect.c_str(), (UINT)effect.size(), nullptr, nullptr, 0,
                                 &compiler, &errors);
        if (errors) errors->Release();
        errors = nullptr;
        ID3DXBuffer* shader = nullptr;
        if (compiler)
            compiler->CompileShader(function, profile, D3DXSHADER_NO_PRESHADER, &shader, &errors,
                                    &table);
        if (errors) {
            ADD_FAILURE() << (const char*)errors->GetBufferPointer();
            errors->Release();
        }
        if (shader) {
            const DWORD* p = (const DWORD*)shader->GetBufferPointer();
            // The buffer size is in bytes and each token is a 4-byte DWORD, so a 100-byte buffer
            // gives 25 tokens.
            tokens.assign(p, p + shader->GetBufferSize() / 4);
            shader->Release();
        }
        if (compiler) compiler->Release();
    }
    // The table goes to the compiled shader.
    ID3DXConstantTable* take() {
        // Nulling `table` hands the reference to the caller, so the destructor no longer releases
        // it.
        ID3DXConstantTable* t = table;
        table = nullptr;
        return t;
    }
    ~Code() {
        // Releases the table only when take() was never called.
        if (table) table->Release();
    }
    std::vector<DWORD> tokens;
    ID3DXConstantTable* table = nullptr;
};

// The samplers sit at s0 and s2, leaving s1 empty for the sampler-name test. srfColor, gain and
// numShadows get c0, c1 and c2 in declaration order. `plain` uses no sampler.
const char* const EFFECT =
    "float4x4 matWorldViewProj;\n"
    "float4 srfColor = {9, 9, 9, 9};\n"
    "float gain = 5;\n"
    "int numShadows;\n"
    "sampler2D COLR0 : register(s0);\n"
    "sampler2D BUMP0 : register(s2);\n"
    "float4 vshader(float4 p : POSITION) : POSITION { return mul(p, matWorldViewProj); }\n"
    "float4 pshader(float2 uv : TEXCOORD0) : COLOR {\n"
    "    return srfColor * gain * numShadows + tex2D(COLR0, uv) + tex2D(BUMP0, uv);\n"
    "}\n"
    "float4 plain() : COLOR { return srfColor; }\n";

}  // namespace

// Device 0 is the setup's device and device 1 refuses shader creation; the test checks that each
// device index gets its own shader entry.
TEST(CompiledShader, OneShaderPerDeviceAndNoneWhereCreationFails) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine* e = s.engine.get();
    trv::RecordingDevice* second = trv::createRecordingDevice(nullptr);
    ASSERT_NE(second, nullptr);
    RefusingDevice refusing(second);
    // numDevices and the devices array are changed together and restored together after the block.
    e->numDevices = 2;
    e->devices.setSize(2);
    e->devices[1] = &refusing;
    {
        Code vs(EFFECT, "vshader", "vs_2_0"), ps(EFFECT, "pshader", "ps_2_0");
        CompiledVertexShader vertex(e, vs.tokens.data(), vs.take());
        CompiledPixelShader pixel(e, ps.tokens.data(), ps.take());
        ASSERT_NE(vertex.getShader(0), nullptr);
        EXPECT_EQ(vertex.getShader(1), nullptr);
        ASSERT_NE(pixel.getShader(0), nullptr);
        EXPECT_EQ(pixel.getShader(1), nullptr);
        // An index past numDevices (2 here) also gives null.
        EXPECT_EQ(vertex.getShader(2), nullptr);

        // With currentDevice 0, set() binds entry 0 on the engine's device, which GetVertexShader
        // and GetPixelShader then read back.
        vertex.set();
        pixel.set();
        IDirect3DVertexShader9* vb = nullptr;
        IDirect3DPixelShader9* pb = nullptr;
        s.device()->GetVertexShader(&vb);
        s.device()->GetPixelShader(&pb);
        EXPECT_EQ(vb, vertex.getShader(0));
        EXPECT_EQ(pb, pixel.getShader(0));
        // D3D9's Get calls add a reference to the returned shader, so it is released here.
        if (vb) vb->Release();
        if (pb) pb->Release();

        // Drawing on the second device sets its (missing) entry there.
        e->currentDevice = 1;
        e->d3ddevice = &refusing;
        second->clearCalls();
        vertex.set();
        pixel.set();
        // The call is still made once although entry 1 is null, so the device ends up with a null
        // binding.
        EXPECT_EQ(second->countCalls("SetVertexShader"), 1u);
        EXPECT_EQ(second->countCalls("SetPixelShader"), 1u);
        second->GetVertexShader(&vb);
        second->GetPixelShader(&pb);
        EXPECT_EQ(vb, nullptr);
        EXPECT_EQ(pb, nullptr);
        e->currentDevice = 0;
        e->d3ddevice = s.device();
        // Unbinding here means the device holds none of these shaders when they are destroyed at
        // the end of the block.
        s.device()->SetVertexShader(nullptr);
        s.device()->SetPixelShader(nullptr);
    }
    // This runs after the block, so the shaders were destroyed while the engine still listed two
    // devices.
    e->numDevices = 1;
    e->devices.setSize(1);
    EXPECT_EQ(second->violationCount(), 0u);
    second->Release();
}

TEST(CompiledShader, SamplerNamesInRegisterOrderWithGapsEmpty) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Code ps(EFFECT, "pshader", "ps_2_0");
    CompiledPixelShader pixel(s.engine.get(), ps.tokens.data(), ps.take());
    // The count is the highest sampler register plus one: s2 gives 3. The unused s1, and index 3
    // past the end, both read as "".
    ASSERT_EQ(pixel.getSamplerCount(), 3);
    EXPECT_STREQ(pixel.getSamplerName(0), "COLR0");
    EXPECT_STREQ(pixel.getSamplerName(1), "");
    EXPECT_STREQ(pixel.getSamplerName(2), "BUMP0");
    EXPECT_STREQ(pixel.getSamplerName(3), "");

    Code plain(EFFECT, "plain", "ps_2_0");
    CompiledPixelShader none(s.engine.get(), plain.tokens.data(), plain.take());
    EXPECT_EQ(none.getSamplerCount(), 0);
}

// Defaults first, then every effect constant by its name; the switches only when they are
// uniform.
TEST(CompiledShader, ConstantsAfterTheDefaults) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine* e = s.engine.get();
    // The colour and the alpha are set separately; the test expects c0 to read back as (0.25, 0.5,
    // 0.75, 1).
    e->effectConstants->setSrfColor(Vec3(0.25f, 0.5f, 0.75f));
    e->effectConstants->setSrfAlpha(1.0f);
    e->effectSwitches->setNumShadows(3);
    Code ps(EFFECT, "pshader", "ps_2_0");
    CompiledPixelShader pixel(e, ps.tokens.data(), ps.take());
    // Registers by declaration order: srfColor c0, gain c1, numShadows c2.
    for (bool uniform : {false, true}) {
        // Twelve floats fill the three registers c0..c2 with 7, so any register the upload leaves
        // alone shows up as 7.
        const float junk[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
        s.device()->SetPixelShaderConstantF(0, junk, 3);
        // numShadows is written only when switches are uniform; otherwise c2 keeps the junk value.
        e->uniformSwitches = uniform;
        pixel.setConstants();
        // c[0..3] hold c0, c[4..7] hold c1 and c[8..11] hold c2.
        float c[12] = {};
        s.device()->GetPixelShaderConstantF(0, c, 3);
        EXPECT_FLOAT_EQ(c[0], 0.25f) << uniform;
        EXPECT_FLOAT_EQ(c[2], 0.75f);
        EXPECT_FLOAT_EQ(c[3], 1.0f);
        EXPECT_FLOAT_EQ(c[4], 5.0f);  // gain: not an effect constant, its default
        EXPECT_FLOAT_EQ(c[8], uniform ? 3.0f : 7.0f) << uniform;  // no default: left as it was
    }
    e->uniformSwitches = false;
    EXPECT_EQ(s.device()->violationCount(), 0u);
}
