// Pixel tests of the fixed-function pixel pipeline and texture coordinates: every stage
// operation and argument, TEMP and RESULTARG, bump mapping, the alpha test, texture-coordinate
// generation and transforms, sampler address modes and filters, cube and volume textures.
// Expected values come from the platform's formulas, evaluated here.
#include "fixed_function_fixture.h"

namespace {

// The inputs every stage sees.
struct Inputs {
    // Indexed by stage number: evaluate gives stage i the colour in.texture[i], and the test binds
    // exactly these two colours as solid textures on stages 0 and 1.
    C4 texture[2];  // of stage 0 and 1
    // constant is read by D3DTA_CONSTANT and also by any selector argument() does not list. factor
    // is the render-state texture factor that the BLENDFACTORALPHA weight reads.
    C4 diffuse, specular, factor, constant;
};

// Holds one stage's texture-stage states in the order the brace lists in the rows fill them:
// colour op and Arg0 to Arg2, alpha op and Arg0 to Arg2, then the RESULTARG destination.
struct Stage {
    DWORD colorOp, colorArg0, colorArg1, colorArg2;
    DWORD alphaOp, alphaArg0, alphaArg1, alphaArg2;
    DWORD result;
};

// The registers of one pixel as the stages run. evaluate starts current as the diffuse colour and
// temp as zero, and reloads texture at the start of every stage.
struct Registers {
    C4 current, temp, texture;
};

// Picks the register or input named by the selector bits, then applies the modifiers: complement
// first, then alpha replicate. So COMPLEMENT | ALPHAREPLICATE on an alpha of 0.25 gives 0.75 in
// every channel, not 0.25.
C4 argument(DWORD arg, const Inputs& in, const Registers& r) {
    C4 v;
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE: v = in.diffuse; break;
        case D3DTA_CURRENT: v = r.current; break;
        case D3DTA_TEXTURE: v = r.texture; break;
        case D3DTA_TFACTOR: v = in.factor; break;
        case D3DTA_SPECULAR: v = in.specular; break;
        case D3DTA_TEMP: v = r.temp; break;
        // Every selector not listed above falls here, D3DTA_CONSTANT among them, and reads the
        // stage's constant colour.
        default: v = in.constant; break;
    }
    if (arg & D3DTA_COMPLEMENT) v = {1 - v.r, 1 - v.g, 1 - v.b, 1 - v.a};
    if (arg & D3DTA_ALPHAREPLICATE) v = {v.a, v.a, v.a, v.a};
    return v;
}

// D3DTEXTUREOP's formulas on one channel; `alpha` of the blend operations as they define it.
float apply(DWORD op, float a0, float a1, float a2, float a1Alpha, const Inputs& in, const Registers& r) {
    // a0, a1 and a2 are one channel of Arg0, Arg1 and Arg2. Results may leave [0, 1] and are
    // clamped later by evaluate; for example, ADDSIGNED2X of 0.9 and 0.8 gives 2 × (1.7 − 0.5) =
    // 2.4 here.
    switch (op) {
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        case D3DTOP_MODULATE: return a1 * a2;
        case D3DTOP_MODULATE2X: return 2 * a1 * a2;
        case D3DTOP_MODULATE4X: return 4 * a1 * a2;
        case D3DTOP_ADD: return a1 + a2;
        case D3DTOP_ADDSIGNED: return a1 + a2 - 0.5f;
        case D3DTOP_ADDSIGNED2X: return 2 * (a1 + a2 - 0.5f);
        case D3DTOP_SUBTRACT: return a1 - a2;
        case D3DTOP_ADDSMOOTH: return a1 + a2 - a1 * a2;
        case D3DTOP_BLENDDIFFUSEALPHA: return a1 * in.diffuse.a + a2 * (1 - in.diffuse.a);
        case D3DTOP_BLENDTEXTUREALPHA: return a1 * r.texture.a + a2 * (1 - r.texture.a);
        case D3DTOP_BLENDFACTORALPHA: return a1 * in.factor.a + a2 * (1 - in.factor.a);
        case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1 - r.texture.a);
        case D3DTOP_BLENDCURRENTALPHA: return a1 * r.current.a + a2 * (1 - r.current.a);
        // a1Alpha is Arg1's alpha. For the colour channels evaluate passes c1.a, and for the alpha
        // channel it passes a1.a itself, so these four formulas then combine alpha with alpha.
        case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + a1Alpha * a2;
        case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 * a2 + a1Alpha;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return (1 - a1Alpha) * a2 + a1;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - a1) * a2 + a1Alpha;
        // MULTIPLYADD and LERP are the only formulas here that read Arg0. LERP weights Arg1 by
        // Arg0, so an a0 of 0.25 takes a quarter of Arg1 and three quarters of Arg2.
        case D3DTOP_MULTIPLYADD: return a0 + a1 * a2;
        case D3DTOP_LERP: return a0 * a1 + (1 - a0) * a2;
        // Operations with no formula here give 0. evaluate stops at DISABLE and handles
        // PREMODULATE and DOTPRODUCT3 itself, so those three never reach this line for colour.
        default: return 0;
    }
}

// The colour after the stages: each stage's result is saturated; DOTPRODUCT3 replicates its
// sum to every channel, alpha included; PREMODULATE passes the current colour on and
// modulates the next stage's texture by its own.
C4 evaluate(const std::vector<Stage>& stages, const Inputs& in) {
    // Because current starts as the diffuse colour, a first stage that reads CURRENT sees diffuse.
    // TEMP reads zero until some stage writes it.
    Registers r{in.diffuse, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // Multiplier for the next stage's texture. It is reset to white right after use, so a
    // PREMODULATE affects only the stage directly after it.
    C4 premodulate{1, 1, 1, 1};
    for (size_t i = 0; i < stages.size(); ++i) {
        const Stage& s = stages[i];
        // A disabled colour op ends the chain. Later stages are ignored and the result is what
        // CURRENT holds; for the {off} row that is the diffuse colour.
        if (s.colorOp == D3DTOP_DISABLE) break;
        // Stage i samples texture i, scaled by whatever multiplier a PREMODULATE in the stage
        // before left behind.
        r.texture = in.texture[i] * premodulate;
        premodulate = {1, 1, 1, 1};
        // All six arguments are read before this stage writes anything, so an argument of CURRENT
        // or TEMP sees the value left by earlier stages.
        C4 c0 = argument(s.colorArg0, in, r), c1 = argument(s.colorArg1, in, r), c2 = argument(s.colorArg2, in, r);
        C4 a0 = argument(s.alphaArg0, in, r), a1 = argument(s.alphaArg1, in, r), a2 = argument(s.alphaArg2, in, r);
        C4 out;
        // PREMODULATE keeps CURRENT unchanged. It hands this stage's texture colour on, so the
        // next stage's texture is multiplied by it.
        if (s.colorOp == D3DTOP_PREMODULATE) {
            out = r.current;
            premodulate.r = r.texture.r;
            premodulate.g = r.texture.g;
            premodulate.b = r.texture.b;
        } else if (s.colorOp == D3DTOP_DOTPRODUCT3) {
            // Each channel is shifted from [0, 1] to [−0.5, 0.5] and the sum is scaled by 4, which
            // is the dot product of the [−1, 1] vectors. For example, (1, 0.5, 0.5) with itself
            // gives 4 × 0.25 = 1.
            float d = 4 * ((c1.r - 0.5f) * (c2.r - 0.5f) + (c1.g - 0.5f) * (c2.g - 0.5f) + (c1.b - 0.5f) * (c2.b - 0.5f));
            // The dot product goes to alpha as well. The check below then skips the stage's alpha
            // operation entirely.
            out = {d, d, d, d};
        } else {
            out = {apply(s.colorOp, c0.r, c1.r, c2.r, c1.a, in, r), apply(s.colorOp, c0.g, c1.g, c2.g, c1.a, in, r),
                   apply(s.colorOp, c0.b, c1.b, c2.b, c1.a, in, r), 0};
        }
        // The alpha operation runs for every colour op except DOTPRODUCT3. An alpha PREMODULATE
        // passes current alpha through and queues the texture alpha for the next stage, just as
        // the colour branch does.
        if (s.colorOp != D3DTOP_DOTPRODUCT3) {
            if (s.alphaOp == D3DTOP_PREMODULATE) {
                out.a = r.current.a;
                premodulate.a = r.texture.a;
            } else {
                out.a = apply(s.alphaOp, a0.a, a1.a, a2.a, a1.a, in, r);
            }
        }
        // Clamping happens once per stage, after both colour and alpha are computed. So a
        // MODULATE4X value of 2.4 enters the next stage as 1.
        out = saturate(out);
        (s.result == D3DTA_TEMP ? r.temp : r.current) = out;
    }
    // Only CURRENT is returned; whatever the last stage wrote to TEMP does not reach the compared
    // colour.
    return r.current;
}

// Labels used in failure messages, indexed by the D3DTOP value. The order follows the enum from
// DISABLE = 1 to LERP = 26, with slot 0 unused.
const char* name(DWORD op) {
    static const char* const names[] = {"?",
                                        "DISABLE",
                                        "SELECTARG1",
                                        "SELECTARG2",
                                        "MODULATE",
                                        "MODULATE2X",
                                        "MODULATE4X",
                                        "ADD",
                                        "ADDSIGNED",
                                        "ADDSIGNED2X",
                                        "SUBTRACT",
                                        "ADDSMOOTH",
                                        "BLENDDIFFUSEALPHA",
                                        "BLENDTEXTUREALPHA",
                                        "BLENDFACTORALPHA",
                                        "BLENDTEXTUREALPHAPM",
                                        "BLENDCURRENTALPHA",
                                        "PREMODULATE",
                                        "MODULATEALPHA_ADDCOLOR",
                                        "MODULATECOLOR_ADDALPHA",
                                        "MODULATEINVALPHA_ADDCOLOR",
                                        "MODULATEINVCOLOR_ADDALPHA",
                                        "BUMPENVMAP",
                                        "BUMPENVMAPLUMINANCE",
                                        "DOTPRODUCT3",
                                        "MULTIPLYADD",
                                        "LERP"};
    // Values past the table print "?" instead of indexing beyond it.
    return op < sizeof(names) / sizeof(names[0]) ? names[op] : "?";
}

// Short names for argument selectors. INV and REP are modifier bits OR-ed onto a selector, as in
// DIF | REP.
const DWORD TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, SPE = D3DTA_SPECULAR, TFA = D3DTA_TFACTOR, TMP = D3DTA_TEMP,
            CON = D3DTA_CONSTANT, CUR = D3DTA_CURRENT, INV = D3DTA_COMPLEMENT, REP = D3DTA_ALPHAREPLICATE;

// A stage doing `op` on (arg0, arg1, arg2) for both colour and alpha.
Stage both(DWORD op, DWORD arg1 = TEX, DWORD arg2 = DIF, DWORD arg0 = SPE) {
    // Arg1 defaults to texture, Arg2 to diffuse and Arg0 to specular, and the result goes to
    // CURRENT. The parameters come in the order (arg1, arg2, arg0), while the fields store arg0
    // first.
    return {op, arg0, arg1, arg2, op, arg0, arg1, arg2, CUR};
}
// Colour-only operations: the alpha selects Arg1.
Stage colorOnly(DWORD op, DWORD arg1 = TEX, DWORD arg2 = DIF) {
    // Arg0 is filled but none of the four colour-only operations reads it. Alpha just selects
    // Arg1's alpha, so only the colour channels exercise the operation.
    return {op, SPE, arg1, arg2, D3DTOP_SELECTARG1, SPE, arg1, arg2, CUR};
}

}  // namespace

// Each row programs stages 0 and 1 on the device and computes the same stages with evaluate. It
// then draws a quad with the diffuse and specular inputs and compares the two colours within a
// distance of 2.
TEST_F(FixedFunctionTest, EveryStageOperationOnKnownColours) {
    useAlphaTarget();
    // Texture colours of stages 0 and 1, then diffuse, specular, texture factor and constant. The
    // same values are packed into device state below, so the device and the model start from
    // identical inputs.
    const Inputs in{{unpack(0x99CC6633), unpack(0x80801AE6)},
                    unpack(0xB34D80E6),
                    unpack(0x661A334D),
                    unpack(0x5A8040BF),
                    unpack(0xCC33E699)};
    // Both stages read coordinate set 0 from solid 4 × 4 textures, so any coordinate samples
    // exactly in.texture[i].
    for (int i = 0; i < 2; ++i) {
        DWORD t = pack(in.texture[i]);
        device->SetTexture(i, makeTexture(4, 4, [t](UINT, UINT) { return t; }));
        device->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(i, D3DTSS_CONSTANT, pack(in.constant));
    }
    device->SetRenderState(D3DRS_TEXTUREFACTOR, pack(in.factor));
    // Used for stage 1 when a row has a single stage. Disabling it there matches evaluate, whose
    // loop only visits the row's own stages.
    const Stage off = both(D3DTOP_DISABLE);
    // Each inner vector is one chain of one or two stages. Single-stage rows test an operation or
    // argument form; two-stage rows test CURRENT, TEMP and PREMODULATE passing values between
    // stages.
    std::vector<std::vector<Stage>> rows = {
        {off},
        {both(D3DTOP_SELECTARG1)},
        {both(D3DTOP_SELECTARG2)},
        {both(D3DTOP_MODULATE)},
        {both(D3DTOP_MODULATE2X)},
        {both(D3DTOP_MODULATE4X)},
        {both(D3DTOP_ADD)},
        {both(D3DTOP_ADDSIGNED)},
        {both(D3DTOP_ADDSIGNED2X)},
        {both(D3DTOP_SUBTRACT)},
        {both(D3DTOP_SUBTRACT, DIF, TEX)},
        {both(D3DTOP_ADDSMOOTH)},
        {both(D3DTOP_BLENDDIFFUSEALPHA)},
        {both(D3DTOP_BLENDTEXTUREALPHA)},
        {both(D3DTOP_BLENDFACTORALPHA)},
        {both(D3DTOP_BLENDTEXTUREALPHAPM)},
        {both(D3DTOP_BLENDCURRENTALPHA, TEX, SPE)},
        {colorOnly(D3DTOP_MODULATEALPHA_ADDCOLOR)},
        {colorOnly(D3DTOP_MODULATECOLOR_ADDALPHA)},
        {colorOnly(D3DTOP_MODULATEINVALPHA_ADDCOLOR)},
        {colorOnly(D3DTOP_MODULATEINVCOLOR_ADDALPHA)},
        {both(D3DTOP_DOTPRODUCT3)},
        {both(D3DTOP_DOTPRODUCT3, TEX, SPE)},
        {both(D3DTOP_MULTIPLYADD)},
        {both(D3DTOP_MULTIPLYADD, TFA, CON, SPE)},
        {both(D3DTOP_LERP, TEX, DIF, TFA)},
        {both(D3DTOP_LERP, TEX, SPE, DIF | REP)},
        // Arguments and their modifiers.
        {both(D3DTOP_SELECTARG1, TFA)},
        {both(D3DTOP_SELECTARG1, CON)},
        {both(D3DTOP_SELECTARG1, SPE)},
        {both(D3DTOP_SELECTARG1, CUR)},
        {both(D3DTOP_MODULATE, TEX | INV, DIF | REP)},
        {both(D3DTOP_ADD, SPE | INV | REP, CON)},
        // TEMP and RESULTARG: the first stage writes TEMP and leaves CURRENT the diffuse colour.
        {{D3DTOP_SELECTARG1, SPE, TEX, DIF, D3DTOP_SELECTARG1, SPE, TEX, DIF, TMP}, both(D3DTOP_MODULATE, TMP, CUR)},
        {{D3DTOP_MODULATE, SPE, TEX, SPE, D3DTOP_ADD, SPE, TEX, SPE, TMP}, both(D3DTOP_SUBTRACT, CUR, TMP)},
        {both(D3DTOP_MODULATE), both(D3DTOP_ADD, CUR, TEX)},
        {both(D3DTOP_SELECTARG1), both(D3DTOP_BLENDCURRENTALPHA, TEX, DIF)},
        // PREMODULATE: the first texture modulates the second.
        {both(D3DTOP_PREMODULATE), both(D3DTOP_SELECTARG1)},
        {both(D3DTOP_PREMODULATE), both(D3DTOP_MODULATE, TEX, DIF)},
        {{D3DTOP_PREMODULATE, SPE, TEX, DIF, D3DTOP_SELECTARG1, SPE, SPE, DIF, CUR}, both(D3DTOP_SELECTARG1)},
    };
    // Both stages are rewritten for every row, so a stage 1 left from a two-stage row cannot stay
    // active for the next one-stage row.
    for (const std::vector<Stage>& row : rows) {
        for (DWORD i = 0; i < 2; ++i) {
            const Stage& s = i < row.size() ? row[i] : off;
            device->SetTextureStageState(i, D3DTSS_COLOROP, s.colorOp);
            device->SetTextureStageState(i, D3DTSS_COLORARG0, s.colorArg0);
            device->SetTextureStageState(i, D3DTSS_COLORARG1, s.colorArg1);
            device->SetTextureStageState(i, D3DTSS_COLORARG2, s.colorArg2);
            device->SetTextureStageState(i, D3DTSS_ALPHAOP, s.alphaOp);
            device->SetTextureStageState(i, D3DTSS_ALPHAARG0, s.alphaArg0);
            device->SetTextureStageState(i, D3DTSS_ALPHAARG1, s.alphaArg1);
            device->SetTextureStageState(i, D3DTSS_ALPHAARG2, s.alphaArg2);
            device->SetTextureStageState(i, D3DTSS_RESULTARG, s.result);
        }
        // The model receives only the row itself, since the padding stage is disabled and would
        // stop the chain anyway.
        C4 expected = evaluate(row, in);
        DWORD got = drawn([&] { drawScreenQuad(pack(in.diffuse), pack(in.specular)); });
        std::string ops;
        // The failure message names every colour op in the row and stage 0's three colour
        // arguments.
        for (const Stage& s : row) ops += std::string(name(s.colorOp)) + " ";
        // A tolerance of 2 per channel absorbs rounding between the model's floats and the 8-bit
        // channels on the device.
        EXPECT_LE(colorDistance(got, pack(expected)), 2)
            << ops << "args " << row[0].colorArg0 << " " << row[0].colorArg1 << " " << row[0].colorArg2 << ": got "
            << hex(got) << " expected " << hex(pack(expected));
    }
    // Checked once after all rows, so it validates the last row's state left on the device.
    DWORD passes = 0;
    EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
}

// Stage 0 holds the bump texture and perturbs stage 1's coordinates. Stage 1 reads coordinate set
// 0, and the checks read u' from red and v' from green as floor(coordinate × 256), scaled by L.
TEST_F(FixedFunctionTest, BumpMapShiftsTheNextStagesCoordinates) {
    // (du, dv) = (64, -32) / 127 in a signed two-channel texture.
    IDirect3DTexture9* bump = makeTexture(4, 4, [](UINT, UINT) { return 0xE040u; }, D3DFMT_V8U8);
    ASSERT_NE(bump, nullptr);
    // For the identity case, su = 0.3 + 64/127 ≈ 0.804 and sv = 0.6 − 32/127 ≈ 0.348, giving
    // expected red 205 and green 89.
    const float du = 64 / 127.0f, dv = -32 / 127.0f;
    const float u = 0.3f, v = 0.6f;
    // One bump setup: the 2 × 2 matrix entries M00, M01, M10, M11, then the luminance scale and
    // offset, which only BUMPENVMAPLUMINANCE reads.
    struct Case {
        DWORD op;
        float m00, m01, m10, m11, scale, offset;
    } cases[] = {{D3DTOP_BUMPENVMAP, 1, 0, 0, 1, 0, 0},
                 {D3DTOP_BUMPENVMAP, 0.5f, 0.25f, -0.5f, 1, 0, 0},
                 {D3DTOP_BUMPENVMAPLUMINANCE, 0, 0, 0, 0, 0.5f, 0.1f},
                 {D3DTOP_BUMPENVMAPLUMINANCE, 0.2f, 0, 0, 0.2f, 2.0f, 0}};
    device->SetTexture(0, bump);
    showCoordinates(1);
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    for (const Case& c : cases) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, floatBits(c.m00));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, floatBits(c.m01));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, floatBits(c.m10));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, floatBits(c.m11));
        device->SetTextureStageState(0, D3DTSS_BUMPENVLSCALE, floatBits(c.scale));
        device->SetTextureStageState(0, D3DTSS_BUMPENVLOFFSET, floatBits(c.offset));
        // u' = u + M00 du + M10 dv, v' = v + M01 du + M11 dv; with luminance the sampled colour
        // is scaled by L = saturate(l LSCALE + LOFFSET), and a format without luminance reads l = 1.
        float su = u + c.m00 * du + c.m10 * dv, sv = v + c.m01 * du + c.m11 * dv;
        // With l = 1, L is saturate(scale + offset). The third case gives 0.6, so the zero matrix
        // leaves u at 0.3 and red near floor(76.8) × 0.6 ≈ 46; the fourth case clamps 2.0 to 1.
        float l = c.op == D3DTOP_BUMPENVMAPLUMINANCE ? saturate(c.scale + c.offset) : 1.0f;
        DWORD got = drawn([&] { drawScreenQuad(0xFFFFFFFF, 0, u, v, u, v); });
        int r = (got >> 16) & 0xFF, g = (got >> 8) & 0xFF;
        // A tolerance of 1.5 allows for one step of rounding in both the coordinate and the
        // luminance product.
        EXPECT_NEAR(r, floorf(su * 256) * l, 1.5) << name(c.op) << " " << c.m00 << " " << c.m10 << " " << hex(got);
        EXPECT_NEAR(g, floorf(sv * 256) * l, 1.5) << name(c.op) << " " << c.m01 << " " << c.m11 << " " << hex(got);
    }
}

// A one-bit alpha reads as 0 or 255, so GREATER 127 discards the left texel, leaving the black
// clear colour, and keeps the opaque right one.
TEST_F(FixedFunctionTest, AlphaTestGreater127OnOneBitAlpha) {
    // One-bit alpha: transparent white on the left, opaque white on the right.
    IDirect3DTexture9* t = makeTexture(2, 1, [](UINT x, UINT) { return x ? 0xFFFFu : 0x7FFFu; }, D3DFMT_A1R5G5B5);
    ASSERT_NE(t, nullptr);
    device->SetTexture(0, t);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 127);
    // The left texel is read at x = 10 and the right one at pixel (50, 32).
    EXPECT_EQ(drawn([&] { drawScreenQuad(0xFFFFFFFF, 0); }, 10, 32), 0xFF000000u);
    EXPECT_EQ(pixel(50, 32), 0xFFFFFFFFu);
    // Only the low byte of the reference counts: 0x17F is 127 again.
    device->SetRenderState(D3DRS_ALPHAREF, 0x17F);
    EXPECT_EQ(drawn([&] { drawScreenQuad(0xFFFFFFFF, 0); }, 50, 32), 0xFFFFFFFFu);
    // At the reference's own step: 127 fails GREATER 127, 128 passes.
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHAREF, 127);
    EXPECT_EQ(drawn([&] { drawScreenQuad(0x7FFFFFFF, 0); }), 0xFF000000u);
    EXPECT_EQ(drawn([&] { drawScreenQuad(0x80FFFFFF, 0); }), 0xFFFFFFFFu);
}

namespace {

// Position and three texture coordinates, drawn untransformed (identity matrices: the quad
// fills the screen).
struct Tex3Vertex {
    float x, y, z;
    float u, v, w;
};
// TEXCOORDSIZE3(0) declares set 0 as three floats to match Tex3Vertex; without it the FVF default
// of two floats would misread the stride.
const DWORD TEX3_FVF = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
struct Tex2Vertex {
    float x, y, z;
    float u, v;
};
// With no size flag, set 0 has two floats, which matches Tex2Vertex.
const DWORD TEX2_FVF = D3DFVF_XYZ | D3DFVF_TEX1;

// The screen as one untransformed quad with the same coordinates at every corner: (u, v, w),
// or (u, v) when `threeComponents` is false.
void drawCoordinateQuad(IDirect3DDevice9* device, float u, float v, float w, bool threeComponents = true) {
    // Every corner carries the same coordinates, so every pixel receives them unchanged by
    // interpolation.
    if (threeComponents) {
        Tex3Vertex q[4] = {{-1, 1, 0.5f, u, v, w}, {1, 1, 0.5f, u, v, w}, {-1, -1, 0.5f, u, v, w},
                           {1, -1, 0.5f, u, v, w}};
        device->SetFVF(TEX3_FVF);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Tex3Vertex));
    } else {
        Tex2Vertex q[4] = {{-1, 1, 0.5f, u, v}, {1, 1, 0.5f, u, v}, {-1, -1, 0.5f, u, v}, {1, -1, 0.5f, u, v}};
        device->SetFVF(TEX2_FVF);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Tex2Vertex));
    }
}

}  // namespace

// Coordinate set 0 is shown as colour, and the red and green bytes are checked against
// floor(expected × 256). For example, 0.4 gives 102.
TEST_F(FixedFunctionTest, TextureTransformCountsAndProjection) {
    showCoordinates();
    struct Case {
        DWORD flags;
        D3DMATRIX matrix;
        bool threeComponents;  // the vertex gives (u, v, w), else (u, v)
        float u, v, w;
        float expectedU, expectedV;
    };
    // For (0.3, 0.6), COUNT2 gives u' = 0.5 × 0.3 + 0.25 = 0.4 and v' = 0.5 × 0.6 + 0.1 = 0.4.
    // COUNT1 keeps u' and shows v as 0, and DISABLE ignores the matrix.
    D3DMATRIX halfPlus = scaling(0.5f);  // 2-D coordinates take their translation from row 3
    halfPlus._31 = 0.25f;
    halfPlus._32 = 0.1f;
    // A three-component coordinate uses row 4 for translation and row 3 for w. So (0.2, 0.4, 0.5)
    // gives u' = 0.2 + 0.5 × 0.4 + 0.1 = 0.5 and v' = 0.4 + 0.2 = 0.6.
    D3DMATRIX rowThree = identity();
    rowThree._31 = 0.4f;
    rowThree._41 = 0.1f;
    rowThree._42 = 0.2f;
    D3DMATRIX wFromThirdRow = identity();  // (u, v, 1, 0): w' = 2 from _34
    wFromThirdRow._34 = 2.0f;
    wFromThirdRow._44 = 0.0f;
    // The two identity PROJECTED cases divide by the third component: (0.6, 0.3, 2) gives (0.3,
    // 0.15). A two-component vertex has third component 1, so (0.3, 0.6) is unchanged.
    Case cases[] = {
        {D3DTTFF_DISABLE, halfPlus, false, 0.3f, 0.6f, 0, 0.3f, 0.6f},
        {D3DTTFF_COUNT2, halfPlus, false, 0.3f, 0.6f, 0, 0.4f, 0.4f},
        {D3DTTFF_COUNT1, halfPlus, false, 0.3f, 0.6f, 0, 0.4f, 0.0f},
        {D3DTTFF_COUNT2, rowThree, true, 0.2f, 0.4f, 0.5f, 0.5f, 0.6f},
        {D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, identity(), true, 0.6f, 0.3f, 2.0f, 0.3f, 0.15f},
        {D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, identity(), false, 0.3f, 0.6f, 0, 0.3f, 0.6f},
        {D3DTTFF_COUNT4 | D3DTTFF_PROJECTED, wFromThirdRow, false, 0.3f, 0.6f, 0, 0.15f, 0.3f},
    };
    for (const Case& c : cases) {
        // The matrix and flags are reset for every case, so no case inherits the previous case's
        // transform.
        device->SetTransform(D3DTS_TEXTURE0, &c.matrix);
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        DWORD got = drawn([&] { drawCoordinateQuad(device, c.u, c.v, c.w, c.threeComponents); });
        EXPECT_NEAR((got >> 16) & 0xFF, floorf(c.expectedU * 256), 1.5) << "flags " << c.flags << " " << hex(got);
        EXPECT_NEAR((got >> 8) & 0xFF, floorf(c.expectedV * 256), 1.5) << "flags " << c.flags << " " << hex(got);
    }
}

// The coordinates come from each pixel's camera-space position rather than from the vertex data.
// The divisor therefore varies within every triangle, which checks that the division is per pixel
// and not interpolated.
TEST_F(FixedFunctionTest, ProjectedTextureFromCameraSpacePosition) {
    // As shadow maps are applied: camera-space position through (light view x light projection
    // x bias), COUNT3 | PROJECTED divides by the third coordinate.
    showCoordinates();
    D3DMATRIX projection = perspective(1.0f, 100.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    D3DMATRIX lightView = translation(-2, -1, 1);  // a projector at (2, 1, -1) looking along +z
    // The camera-space position goes through the light view, then the light's projection, then the
    // bias into texture space, in the order written.
    D3DMATRIX shadow = lightView * perspective(1.0f, 100.0f) * toTextureSpace(1.0f);
    device->SetTransform(D3DTS_TEXTURE0, &shadow);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    // A plane tilted away from the camera, z = 5 + y / 2: the texture's divisor changes across
    // every triangle. The camera ray through normalised (x, y) meets it at t = 5 / (1 - y / 2).
    auto onPlane = [](float x, float y) {
        // For a ray direction (x, y, 1), the point at t lies on z = 5 + y / 2 when t = 5 + y t /
        // 2. At y = 0, t = 5; at y = 1.2, t = 5 / 0.4 = 12.5.
        float t = 5.0f / (1.0f - 0.5f * y);
        return V3{x * t, y * t, t};
    };
    // The corners sit at ±1.2, beyond the normalised screen edge at ±1, so the quad covers every
    // sampled pixel.
    V3 corners[4] = {onPlane(-1.2f, 1.2f), onPlane(1.2f, 1.2f), onPlane(-1.2f, -1.2f), onPlane(1.2f, -1.2f)};
    // The scene is drawn directly rather than through drawn, because several pixels are then read
    // from the same image.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    Tex2Vertex q[4];
    // The (0, 0) texture coordinates are never used, because CAMERASPACEPOSITION generates set 0
    // from the position.
    for (int i = 0; i < 4; ++i) q[i] = {corners[i].x, corners[i].y, corners[i].z, 0, 0};
    device->SetFVF(TEX2_FVF);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Tex2Vertex));
    device->EndScene();
    std::vector<DWORD> image = pixels();
    int points[][2] = {{8, 8}, {32, 32}, {56, 56}, {12, 50}, {50, 14}, {40, 24}};
    for (auto& p : points) {
        // Pixel centres sit at integer screen coordinates.
        V3 c = onPlane(2.0f * p[0] / W - 1.0f, 1.0f - 2.0f * p[1] / H);
        float in[4] = {c.x, c.y, c.z, 1}, out[4];
        transform(in, shadow, out);
        // Dividing by the third output component matches COUNT3 | PROJECTED.
        float u = out[0] / out[2], v = out[1] / out[2];
        DWORD got = image[p[1] * W + p[0]];
        EXPECT_NEAR((got >> 16) & 0xFF, floorf(u * 256), 1.5) << p[0] << "," << p[1] << " u " << u << " " << hex(got);
        EXPECT_NEAR((got >> 8) & 0xFF, floorf(v * 256), 1.5) << p[0] << "," << p[1] << " v " << v << " " << hex(got);
    }
}

TEST_F(FixedFunctionTest, SphereMapAndReflectionCoordinatesOnAKnownNormal) {
    showCoordinates();
    // Camera space: the object's normal turned by the world's rotation.
    D3DMATRIX world = rotationY(0.5f);
    device->SetTransform(D3DTS_WORLD, &world);
    const V3 objectNormal = normalize({0.3f, -0.2f, -0.9f});
    // The expected values use the normal after the world rotation. The vertices below carry the
    // object-space normal, and the device must turn it the same way.
    const V3 n = normalize(transformNormal(objectNormal, world));
    // u = x / 2 + 1 / 2, v = -y / 2 + 1 / 2 of a 3-D coordinate.
    D3DMATRIX toMap = toTextureSpace(0.0f);
    // Applied to the sphere map's (u, v, 1), this gives u' = 0.5 u + 0.25 and v' = 0.5 v + 0.25,
    // the same as the expected code computes when the flags are COUNT2.
    D3DMATRIX halfPlus = scaling(0.5f);
    halfPlus._31 = 0.25f;
    halfPlus._32 = 0.25f;
    struct Case {
        DWORD index;
        DWORD flags;
        const D3DMATRIX* matrix;
        bool localViewer;
    } cases[] = {
        {D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_COUNT2, &toMap, false},
        {D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, D3DTTFF_COUNT2, &toMap, false},
        {D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR | 1, D3DTTFF_COUNT2, &toMap, true},
        {D3DTSS_TCI_SPHEREMAP, D3DTTFF_DISABLE, &toMap, false},
        {D3DTSS_TCI_SPHEREMAP, D3DTTFF_COUNT2, &halfPlus, false},
        {D3DTSS_TCI_SPHEREMAP, D3DTTFF_DISABLE, &toMap, true},
    };
    // A triangle of radius 0.6 in the plane z = 0.5, centred on the view axis. The angles 90°,
    // 210° and 330° put its centroid on that axis.
    const float radius = 0.6f, z = 0.5f;
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
        device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.index);
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        device->SetTransform(D3DTS_TEXTURE0, c.matrix);
        // The coordinates of each corner, from the camera-space normal and the direction from the
        // camera to the corner (along +z for a viewer at infinity): R = E - 2 (N . E) N; the
        // sphere map takes u = Rx / m + 1/2, v = -Ry / m + 1/2, m = 2 sqrt(Rx^2 + Ry^2 + (1 - Rz)^2).
        // The centre pixel is the corners' centroid, so it shows their mean.
        float su = 0, sv = 0;
        V3 local[3];
        for (int i = 0; i < 3; ++i) {
            float a = 1.5707963f + i * 2.0943951f;
            float p[4] = {radius * cosf(a), radius * sinf(a), z, 1}, q[4];
            // Each corner is turned back by the inverse world rotation, so the world transform
            // brings it to p again in the space the expected values use.
            D3DMATRIX back = rotationY(-0.5f);
            transform(p, back, q);
            local[i] = {q[0], q[1], q[2]};
            // With a local viewer the eye vector points from the camera to the corner. Without one
            // it is +z for all three corners, so only the local-viewer cases vary per corner.
            V3 e = c.localViewer ? normalize({p[0], p[1], p[2]}) : V3{0, 0, 1};
            V3 r = e - n * (2 * dot(n, e));
            V3 gen = c.index == D3DTSS_TCI_CAMERASPACENORMAL ? n : r;
            float u, v;
            // TCI modes occupy the high 16 bits of the index, and the low bits carry a coordinate
            // set, here 1 in the third case. The mask keeps the mode only.
            if ((c.index & 0xFFFF0000) == D3DTSS_TCI_SPHEREMAP) {
                float m = 2 * sqrtf(r.x * r.x + r.y * r.y + (1 - r.z) * (1 - r.z));
                u = r.x / m + 0.5f;
                v = -r.y / m + 0.5f;
                // Only the COUNT2 sphere-map case uses halfPlus. The other sphere-map cases
                // disable the transform, so toMap is not applied to them.
                if (c.flags == D3DTTFF_COUNT2) {
                    u = 0.5f * u + 0.25f;
                    v = 0.5f * v + 0.25f;
                }
            } else {
                // Normal and reflection coordinates go through toMap: u = x / 2 + 1/2 and v = −y /
                // 2 + 1/2 of the generated vector.
                u = 0.5f * gen.x + 0.5f;
                v = -0.5f * gen.y + 0.5f;
            }
            // Each corner contributes a third, giving the mean of the three corners, which the
            // centre pixel is expected to show.
            su += u / 3;
            sv += v / 3;
        }
        DWORD got = drawn([&] {
            LitVertex t[3];
            for (int i = 0; i < 3; ++i)
                t[i] = {local[i].x, local[i].y, local[i].z, objectNormal.x, objectNormal.y, objectNormal.z, 0, 0};
            device->SetFVF(LIT_FVF);
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(LitVertex));
        });
        EXPECT_NEAR((got >> 16) & 0xFF, floorf(su * 256), 1.5) << "index " << hex(c.index) << " local "
                                                              << c.localViewer << " u " << su << " " << hex(got);
        EXPECT_NEAR((got >> 8) & 0xFF, floorf(sv * 256), 1.5) << "index " << hex(c.index) << " local "
                                                             << c.localViewer << " v " << sv << " " << hex(got);
    }
}

TEST_F(FixedFunctionTest, SamplerAddressModesAndBorderColour) {
    // Four texels across: red, green, blue, white.
    const DWORD colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    IDirect3DTexture9* t = makeTexture(4, 1, [&](UINT x, UINT) { return colours[x]; });
    device->SetTexture(0, t);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    const DWORD border = 0xFF804020;
    device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, border);
    // u runs from -1 to 2 across the screen.
    auto uAt = [](int x) { return -1.0f + 3.0f * (x + 0.5f) / W; };
    struct Mode {
        DWORD mode;
        const char* name;
    } modes[] = {{D3DTADDRESS_WRAP, "wrap"},
                 {D3DTADDRESS_MIRROR, "mirror"},
                 {D3DTADDRESS_CLAMP, "clamp"},
                 {D3DTADDRESS_BORDER, "border"},
                 {D3DTADDRESS_MIRRORONCE, "mirror once"}};
    for (const Mode& m : modes) {
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, m.mode);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        drawScreenQuad(0xFFFFFFFF, 0, -1, 0.5f, 2, 0.5f);
        device->EndScene();
        std::vector<DWORD> image = pixels();
        for (int x : {3, 13, 24, 37, 45, 60}) {
            float u = uAt(x), f;
            bool outside = u < 0 || u >= 1;
            switch (m.mode) {
                // For example, at u = 1.3 wrap gives 0.3 and texel 1. Mirror sees an odd whole
                // part and gives 0.7, texel 2. Clamp gives 0.999, texel 3, and border gives the
                // border colour.
                case D3DTADDRESS_WRAP: f = u - floorf(u); break;
                case D3DTADDRESS_MIRROR: {
                    float whole = floorf(u);
                    f = ((int)whole & 1) ? 1 - (u - whole) : u - whole;
                    break;
                }
                // Mirror once reflects negative u about 0 once, then clamps. So −0.4 becomes 0.4
                // and texel 1, while 1.3 clamps to texel 3.
                case D3DTADDRESS_MIRRORONCE: f = fminf(fabsf(u), 0.999f); break;
                // Clamp and border share this line; border differs only outside [0, 1), where the
                // next line substitutes the border colour.
                default: f = fminf(fmaxf(u, 0), 0.999f); break;
            }
            // floor(f × 4) picks one of the four texels. The 0.999 cap keeps u values of 1 and
            // above on texel 3 instead of index 4.
            DWORD expected = m.mode == D3DTADDRESS_BORDER && outside ? border : colours[(int)(f * 4)];
            EXPECT_EQ(image[32 * W + x], expected) << m.name << " u " << u;
        }
    }
    // V in border mode takes the border colour independently of U.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    // v = 1.5 is outside [0, 1), so the border colour shows even though u = 0.1 wraps onto a
    // texel.
    EXPECT_EQ(drawn([&] { drawScreenQuad(0xFFFFFFFF, 0, 0.1f, 1.5f, 0.1f, 1.5f); }), border);
    // Here u = 1.1 wraps to 0.1 and v is inside, so texel 0 shows.
    EXPECT_EQ(drawn([&] { drawScreenQuad(0xFFFFFFFF, 0, 1.1f, 0.5f, 1.1f, 0.5f); }), colours[0]);
}

TEST_F(FixedFunctionTest, SamplerFiltersMipLevelsAndAnisotropy) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Black and white texels: a linear filter between their centres mixes them.
    IDirect3DTexture9* pair = makeTexture(2, 1, [](UINT x, UINT) { return x ? 0xFFFFFFFFu : 0xFF000000u; });
    device->SetTexture(0, pair);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    struct Case {
        DWORD filter;
        float u;
        int expected;
    } cases[] = {{D3DTEXF_POINT, 0.375f, 0}, {D3DTEXF_POINT, 0.625f, 255}, {D3DTEXF_LINEAR, 0.375f, 64},
                 {D3DTEXF_LINEAR, 0.5f, 128}, {D3DTEXF_LINEAR, 0.625f, 191}};
    for (const Case& c : cases) {
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
        DWORD got = drawn([&] { drawScreenQuad(0xFFFFFFFF, 0, c.u, 0.5f, c.u, 0.5f); });
        // Only the blue byte is compared, since black and white have equal channels.
        EXPECT_NEAR((int)(got & 0xFF), c.expected, 2) << "filter " << c.filter << " u " << c.u << " " << hex(got);
    }
    // Four levels in four colours; the screen shows the texture eight times across, so the
    // level of detail is 3.
    IDirect3DTexture9* mipped = nullptr;
    // Four levels of 64, 32, 16 and 8 texels square, each filled with one colour so that the level
    // sampled can be read from the pixel.
    ASSERT_EQ(device->CreateTexture(64, 64, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipped, nullptr), D3D_OK);
    const DWORD levels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (UINT l = 0; l < 4; ++l) {
        D3DLOCKED_RECT r;
        ASSERT_EQ(mipped->LockRect(l, &r, nullptr, 0), D3D_OK);
        UINT size = 64 >> l;
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x) memcpy((char*)r.pBits + y * r.Pitch + x * 4, &levels[l], 4);
        mipped->UnlockRect(l);
    }
    device->SetTexture(0, mipped);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    struct Mip {
        DWORD minFilter, mipFilter;
        float bias;
        DWORD maxAnisotropy;
        DWORD expected;
    } mips[] = {{D3DTEXF_POINT, D3DTEXF_NONE, 0, 1, levels[0]},     {D3DTEXF_POINT, D3DTEXF_POINT, 0, 1, levels[3]},
                {D3DTEXF_LINEAR, D3DTEXF_POINT, -1, 1, levels[2]},  {D3DTEXF_POINT, D3DTEXF_POINT, -2.2f, 1, levels[1]},
                {D3DTEXF_ANISOTROPIC, D3DTEXF_POINT, 0, 4, levels[3]}, {D3DTEXF_ANISOTROPIC, D3DTEXF_NONE, 0, 16, levels[0]}};
    for (const Mip& m : mips) {
        device->SetSamplerState(0, D3DSAMP_MINFILTER, m.minFilter);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, m.mipFilter);
        device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, floatBits(m.bias));
        device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, m.maxAnisotropy);
        DWORD got = drawn([&] { drawScreenQuad(0xFFFFFFFF, 0, 0, 0, 8, 8); }, 20, 20);
        EXPECT_EQ(got, m.expected) << "min " << m.minFilter << " mip " << m.mipFilter << " bias " << m.bias;
    }
    mipped->Release();
}

TEST_F(FixedFunctionTest, CubeAndVolumeTextures) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Six faces of 2 x 2 texels: the face's number in blue, the texel's column and row in red
    // and green.
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT r;
        // Loop index f is used as the face, so face numbers follow D3DCUBEMAP_FACES: +X 0, −X 1,
        // +Y 2, −Y 3, +Z 4, −Z 5.
        ASSERT_EQ(cube->LockRect((D3DCUBEMAP_FACES)f, 0, &r, nullptr, 0), D3D_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // Blue = face × 40 keeps the six faces distinct, from 0 to 200. Red and green are
                // 0 or 255 for the column and row.
                DWORD c = 0xFF000000u | (x * 0xFF) << 16 | (y * 0xFF) << 8 | (f * 40);
                memcpy((char*)r.pBits + y * r.Pitch + x * 4, &c, 4);
            }
        cube->UnlockRect((D3DCUBEMAP_FACES)f, 0);
    }
    device->SetTexture(0, cube);
    // Direction -> face, column and row by the platform's face axes: +X (-z, -y), -X (+z, -y),
    // +Y (+x, +z), -Y (+x, -z), +Z (+x, -y), -Z (-x, -y) as (u, v) directions.
    struct Look {
        V3 d;
        int face, x, y;
    } looks[] = {{{1, 0.5f, 0.5f}, 0, 0, 0},   {{1, -0.5f, -0.5f}, 0, 1, 1}, {{-1, 0.5f, 0.5f}, 1, 1, 0},
                 {{0.5f, 1, 0.5f}, 2, 1, 1},   {{0.5f, -1, 0.5f}, 3, 1, 0},  {{0.5f, 0.5f, 1}, 4, 1, 0},
                 {{0.5f, -0.5f, -1}, 5, 0, 1}, {{-0.3f, 0.2f, -1}, 5, 1, 0}};
    for (const Look& l : looks) {
        DWORD got = drawn([&] { drawCoordinateQuad(device, l.d.x, l.d.y, l.d.z); });
        DWORD expected = 0xFF000000u | (l.x * 0xFF) << 16 | (l.y * 0xFF) << 8 | (l.face * 40);
        EXPECT_EQ(got, expected) << "direction " << l.d.x << " " << l.d.y << " " << l.d.z;
    }
    // The texture is unbound before Release, so the device is not left holding the cube during the
    // volume half of the test.
    device->SetTexture(0, nullptr);
    cube->Release();

    // Two slices of 2 x 2: w picks the slice.
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device->CreateVolumeTexture(2, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
    D3DLOCKED_BOX box;
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                DWORD c = 0xFF000000u | (x * 0xFF) << 16 | (y * 0xFF) << 8 | (z * 0xFF);
                // Texels are addressed through SlicePitch and RowPitch rather than assuming
                // tightly packed rows and slices.
                memcpy((char*)box.pBits + z * box.SlicePitch + y * box.RowPitch + x * 4, &c, 4);
            }
    volume->UnlockBox(0);
    device->SetTexture(0, volume);
    // Each coordinate is 0.25 or 0.75, the centre of texel 0 or 1 along its axis. The expected
    // colour takes 255 on an axis exactly when that coordinate is above 0.5.
    float samples[][3] = {{0.25f, 0.25f, 0.25f}, {0.75f, 0.25f, 0.75f}, {0.25f, 0.75f, 0.75f}};
    for (auto& s : samples) {
        DWORD got = drawn([&] { drawCoordinateQuad(device, s[0], s[1], s[2]); });
        DWORD expected = 0xFF000000u | ((s[0] > 0.5f) * 0xFF) << 16 | ((s[1] > 0.5f) * 0xFF) << 8 | ((s[2] > 0.5f) * 0xFF);
        EXPECT_EQ(got, expected) << s[0] << " " << s[1] << " " << s[2];
    }
    device->SetTexture(0, nullptr);
    volume->Release();
}

TEST_F(FixedFunctionTest, EachStateKeyCompilesOnce) {
    // Each draw goes through the fixed-function path, and the counter is read after the draw so it
    // includes any half compiled for it.
    auto draw = [&] { drawn([&] { drawScreenQuad(0xFFFFFFFF, 0); }); };
    draw();
    unsigned first = trv::compiledShaderHalves(device);
    // At least a vertex half and a pixel half are built for the first state.
    EXPECT_GE(first, 2u);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    draw();
    unsigned second = trv::compiledShaderHalves(device);
    // Only the stage colour op changed, so the vertex half is reused from the cache.
    EXPECT_EQ(second, first + 1);  // a new pixel half only
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Returning to SELECTARG1 must reuse the first pixel half; the count checked at the end covers
    // this draw too.
    draw();
    // An argument the operation does not read makes no new program either.
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    draw();
    // SELECTARG1 reads only Arg1, so changing Arg2 leaves the program unchanged and the count
    // stays at second.
    EXPECT_EQ(trv::compiledShaderHalves(device), second);
}
