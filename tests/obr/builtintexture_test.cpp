/*
 * Tests for SpecialTexture, which generates textures from code: noise values, flare shapes, a
 * particle, a coordinate ramp, a spot, a vfm picture and font strips. Each test builds an engine
 * with EngineSetUp, makes a SpecialTexture with a kind number, and may call a generate method. It
 * then reads level 0 of the device texture through level0 and compares single texels with values
 * worked out by hand. Failing inputs are checked through ReportCapture report counts, and every
 * test ends by checking that the device recorded no violations.
 */
#include "obr/builtintexture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/support/engine_setup.h"
#include "obr/image.h"
#include "obr/support/texels.h"
#include "support/log_capture.h"
#include "support/report_capture.h"

namespace {

// Level 0 of device 0's texture of a 32-bit texture, row after row.
std::vector<DWORD> level0(Texture& t) { return texels(t.getFirstTexture()); }

// noise1D (1): m = 71, (71 << 13) ^ 71 = 581703, and so on in 32 bits; -1 and 100,000 overflow
// a signed product.
TEST(SpecialTexture, NoiseIn32BitUnsignedArithmetic) {
    struct Case {
        int n;
        float expected;
    };
    const Case cases[] = {
        {0, -0.28179097f}, {1, -0.31882712f}, {-1, 0.14779277f}, {100000, -0.35536978f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(SpecialTexture::noise1D(c.n), c.expected) << c.n;
    // smoothNoise1D blends noise at the floor and the next integer by the fraction, so 0.25 takes
    // 0.75 of noise1D(0) and 0.25 of noise1D(1).
    EXPECT_NEAR(SpecialTexture::smoothNoise1D(0.25), 0.75 * -0.28179097 + 0.25 * -0.31882712, 1e-6);
    // -0.5 floors to -1, not 0, so the weights are half noise1D(-1) and half noise1D(0).
    EXPECT_NEAR(SpecialTexture::smoothNoise1D(-0.5), 0.5 * 0.14779277 + 0.5 * -0.28179097, 1e-6);
    // At a whole number the blend gives the integer noise itself.
    EXPECT_NEAR(SpecialTexture::smoothNoise1D(3.0), SpecialTexture::noise1D(3), 1e-7);
}

// Grey values of flare texels worked out by hand from the shapes; texel (256, 256) is a centre
// texel (dx = dy = -0.5).
TEST(SpecialTexture, FlareShapesAndNames) {
    struct Case {
        int kind;
        const char* name;
        int x, y;
        int grey;
    };
    const Case cases[] = {
        {1, "(flare BRIGHTCTR)", 256, 256, 255},  // ln 0.5 < 0
        {1, "(flare BRIGHTCTR)", 257, 257, 255},
        {1, "(flare BRIGHTCTR)", 266, 256, 196},  // (5.86 / ln 90.5 - 0.53) * 255 = 196.5
        {1, "(flare BRIGHTCTR)", 356, 300, 24},
        {2, "(flare EVENCTR)", 406, 256, 244},    // 255 - d^6 / 2^40 = 244.8
        {2, "(flare EVENCTR)", 256, 356, 254},
        {2, "(flare EVENCTR)", 0, 0, 0},
        {3, "(flare DIMCTR)", 356, 256, 95},      // 255 - sqrt(99.50) * 16 = 95.4
        {3, "(flare DIMCTR)", 256, 256, 241},
        {3, "(flare DIMCTR)", 511, 511, 0},
        {4, "(flare RING)", 256, 256, 0},
        {4, "(flare RING)", 299, 256, 196},       // d = 42.50 next to the ring at 43.2
        {4, "(flare RING)", 256, 212, 145},
        {4, "(flare RING)", 356, 256, 0},
        {0, "(flare)", 256, 256, 16},
        {0, "(flare)", 260, 250, 17},
        {0, "(flare)", 300, 200, 3},
        {0, "(flare)", 100, 400, 1},
    };
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    for (const Case& c : cases) {
        // A flare kind given to the constructor makes no texture yet; only generateFlare fills it,
        // as the next check shows.
        SpecialTexture t(s.engine.get(), c.kind);
        EXPECT_EQ(t.getFirstTexture(), nullptr);
        t.generateFlare(c.kind);
        EXPECT_EQ(std::string(t.getName().c_str()), c.name);
        ASSERT_EQ(t.getWidth(), 512);
        ASSERT_EQ(t.getHeight(), 512);
        // A 512 square mip chain down to 1 has log2(512) + 1 = 10 levels.
        EXPECT_EQ(t.getLevels(), 10);
        std::vector<DWORD> texels = level0(t);
        ASSERT_EQ(texels.size(), 512u * 512u);
        // The grey goes into red, green and blue by multiplying with 0x010101, with alpha forced
        // to 0xFF: grey 196 gives 0xFFC4C4C4.
        EXPECT_EQ(texels[(size_t)c.y * 512 + c.x], 0xFF000000u | (DWORD)c.grey * 0x010101u)
            << "kind " << c.kind << " at (" << c.x << ", " << c.y << ")";
    }
    // Created only here, so the count of 1 belongs to generateFlare(5), which also leaves the
    // texture empty.
    ReportCapture reports;
    SpecialTexture other(s.engine.get(), 0);
    other.generateFlare(5);
    EXPECT_EQ(other.getFirstTexture(), nullptr);
    EXPECT_EQ(ReportCapture::count(), 1u);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

TEST(SpecialTexture, ParticleAndCoordinateRampOnConstruction) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    // Kind 7 fills its texture in the constructor, with no generate call.
    SpecialTexture particle(s.engine.get(), 7);
    EXPECT_EQ(particle.getType(), SPECIAL_TEXTURE);
    EXPECT_STREQ(particle.getName().c_str(), "(particle)");
    EXPECT_EQ(particle.getFlags(), TEX_MIPMAPS | TEX_COLOR);
    std::vector<DWORD> p = level0(particle);
    ASSERT_EQ(p.size(), 128u * 128u);
    // Unlike the flares, the particle value fills all four bytes, alpha included.
    EXPECT_EQ(p[64 * 128 + 64], 0xACACACACu);  // 0.675 * 255 = 172.1
    EXPECT_EQ(p[64 * 128 + 80], 0x81818181u);  // 0.50625 * 255 = 129.1
    EXPECT_EQ(p[30 * 128 + 20], 0x17171717u);  // distance 54.2
    EXPECT_EQ(p[127 * 128 + 64], 0x03030303u);  // distance 63
    EXPECT_EQ(p[64 * 128 + 0], 0u);             // distance 64
    EXPECT_EQ(p[0], 0u);

    // Kind 5 is a one-level 256-texel ramp in which texel i holds i in every byte.
    SpecialTexture ramp(s.engine.get(), 5);
    EXPECT_STREQ(ramp.getName().c_str(), "(texcoord 1D map)");
    EXPECT_EQ(ramp.getLevels(), 1);
    std::vector<DWORD> r = level0(ramp);
    ASSERT_EQ(r.size(), 256u);
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(r[0x42], 0x42424242u);
    EXPECT_EQ(r[255], 0xFFFFFFFFu);

    // Kind 1 builds nothing on construction and keeps other flags.
    SpecialTexture empty(s.engine.get(), 1);
    EXPECT_EQ(empty.getFlags(), TEX_CONVERT | TEX_MIPMAPS);
    EXPECT_EQ(empty.getFirstTexture(), nullptr);
    // The clone keeps type and width but starts with no device texture.
    std::unique_ptr<Texture> copy(ramp.clone());
    EXPECT_EQ(copy->getType(), SPECIAL_TEXTURE);
    EXPECT_EQ(copy->getFirstTexture(), nullptr);
    EXPECT_EQ(copy->getWidth(), 256);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// The pictures nothing in the player uses; values worked out by hand.
TEST(SpecialTexture, SpotAndVfm) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    SpecialTexture spot(s.engine.get(), 0);
    spot.generateSpot(0.05f, 0.1f, 0.5f);
    EXPECT_STREQ(spot.getName().c_str(), "(Spot)");
    std::vector<DWORD> p = level0(spot);
    ASSERT_EQ(p.size(), 512u * 512u);
    // Texels near the middle are inside the cone, columns 470 and 481 fall in the soft edge, and
    // the corner is outside with alpha 0 too.
    EXPECT_EQ(p[255 * 512 + 255], 0xFF666666u);  // inside the cone: 0.05 * 8
    EXPECT_EQ(p[255 * 512 + 470], 0xFF474747u);  // in the soft edge: 0.070 of 0.1
    EXPECT_EQ(p[255 * 512 + 481], 0xFF343434u);  // 0.051 of 0.1
    EXPECT_EQ(p[0], 0u);                         // outside
    EXPECT_EQ(spot.getLevels(), 10);

    SpecialTexture vfm(s.engine.get(), 0);
    vfm.generateVfm();
    EXPECT_STREQ(vfm.getName().c_str(), "(vfm)");
    EXPECT_EQ(vfm.getLevels(), 1);
    std::vector<DWORD> v = level0(vfm);
    ASSERT_EQ(v.size(), 256u * 256u);
    EXPECT_EQ(v[128 * 256 + 128], 0xFFB2FFFFu);  // a = b = 0: s = 1
    EXPECT_EQ(v[0], 0xFFB2B2B2u);                // a = b = -1
    EXPECT_EQ(v[192 * 256 + 64], 0xFFB2F4FFu);
    EXPECT_EQ(v[128 * 256 + 192], 0xFF4C8FD1u);  // s = 0.75^20
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// A font picture of 20 glyphs (codes 32 to 51) whose grey is its column: the glyph of code ch
// has greys ch * 7 - 224 to that + 6.
TEST(SpecialTexture, FontGlyphsAsOpacity) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    // The deleter frees the image through its own release() instead of delete.
    struct Release {
        void operator()(Image* image) const { image->release(); }
    };
    std::unique_ptr<Image, Release> font(Image::create("font", 140, 11));
    ASSERT_NE(font, nullptr);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 140; ++x) font->getPixels()[y * 140 + x] = 0xFF000000u | x * 0x010101u;
    struct Case {
        const char* text;
        int x, y;
        DWORD expected;
    };
    // Texel x maps to glyph column x - 2 of character (x - 2) / 7, read from picture column (ch -
    // 32) * 7. For '!' (33) at x = 2 that is column 7, alpha 255 - 7 = 0xF8. Rows start at y = 2,
    // and 'A' (65) needs column 231, past the 140-wide picture. At x = 121 the twentieth-character
    // string's character 17 is reached, the last that fits in 128 texels.
    const Case cases[] = {
        {" ", 2, 2, 0xFF000000u},      // column 0
        {"!", 2, 2, 0xF8000000u},      // column 7
        {"!", 8, 12, 0xF2000000u},     // column 13, glyph row 10
        {"!", 8, 13, 0u},              // below the glyph
        {"!", 1, 2, 0u},               // the margin
        {"!A", 9, 2, 0u},              // column 231 lies outside the picture
        {"!!!!!!!!!!!!!!!!!!!!", 121, 2, 0xF8000000u},  // character 17, the last one
        {"\xFF", 2, 2, 0u},            // code 255, column 1561
    };
    for (const Case& c : cases) {
        SpecialTexture t(s.engine.get(), 0);
        t.generateFont(c.text, font.get());
        // A font strip carries only TEX_ALPHA_MAP and is 128 by 16.
        EXPECT_EQ(t.getFlags(), TEX_ALPHA_MAP);
        std::vector<DWORD> texels = level0(t);
        ASSERT_EQ(texels.size(), 128u * 16u);
        EXPECT_EQ(texels[(size_t)c.y * 128 + c.x], c.expected)
            << "\"" << c.text << "\" at (" << c.x << ", " << c.y << ")";
    }
    // Without a font picture no texture is made; the message goes both to one report and to the
    // log.
    LogCapture log;
    ReportCapture reports;
    SpecialTexture none(s.engine.get(), 0);
    none.generateFont("abc", nullptr);
    EXPECT_EQ(none.getFirstTexture(), nullptr);
    ASSERT_EQ(ReportCapture::count(), 1u);
    EXPECT_EQ(ReportCapture::reports()[0].text, "Missing font bitmap !!!\n");
    EXPECT_EQ(log.text(), "Missing font bitmap !!!\n");
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

}  // namespace
