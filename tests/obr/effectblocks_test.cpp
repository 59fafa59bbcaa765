#include "obr/effectblocks.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "support/report_capture.h"

namespace {

const float* constantValues(const EffectConstants& block, const char* name) {
    for (int i = 0; i < block.getCount(); ++i)
        if (std::string(block.get(i).name) == name) return block.get(i).values;
    return nullptr;
}

const int* switchValues(const EffectSwitches& block, const char* name) {
    for (int i = 0; i < block.getCount(); ++i)
        if (std::string(block.get(i).name) == name) return block.get(i).values;
    return nullptr;
}

void expectFloats(const float* actual, std::initializer_list<float> expected, const char* what) {
    int i = 0;
    for (float e : expected) {
        EXPECT_NEAR(actual[i], e, 1e-5f) << what << " [" << i << "]";
        ++i;
    }
}

Matrix rotationZ(float degrees) {
    float a = degrees * 3.14159265f / 180.0f, c = cosf(a), s = sinf(a);
    return Matrix(c, s, 0, -s, c, 0, 0, 0, 1, 0, 0, 0);
}

TEST(EffectSwitches, EverySwitchIsRegisteredInOrderWithItsCountAndZeroed) {
    const struct {
        const char* name;
        int count;
    } expected[] = {
        {"bake", 1}, {"specularEnabled", 1}, {"isFogEnabled", 1}, {"isLocalViewer", 1},
        {"isCylindricalViewer", 1}, {"numActiveDistantLights", 1}, {"numActivePointLights", 1},
        {"numActiveSpotLights", 1}, {"pointLightFalloffType", 8}, {"spotLightFalloffType", 8},
        {"numTexCOLR", 1}, {"numTexLUMI", 1}, {"numTexDIFF", 1}, {"numTexREFL", 1},
        {"numTexSPEC", 1}, {"numTexTRAN", 1}, {"numTexTRNL", 1}, {"numTexBUMP", 1},
        {"numShadows", 1},
        {"metaTexCOLRFullOpacity", 4}, {"metaTexLUMIFullOpacity", 4},
        {"metaTexDIFFFullOpacity", 4}, {"metaTexREFLFullOpacity", 4},
        {"metaTexSPECFullOpacity", 4}, {"metaTexTRANFullOpacity", 4},
        {"metaTexBUMPFullOpacity", 4},
        {"metaTexCOLRInvert", 4}, {"metaTexLUMIInvert", 4}, {"metaTexDIFFInvert", 4},
        {"metaTexREFLInvert", 4}, {"metaTexSPECInvert", 4}, {"metaTexTRANInvert", 4},
        {"metaTexBUMPInvert", 4},
        {"metaTexCOLRBlendop", 4}, {"metaTexLUMIBlendop", 4}, {"metaTexDIFFBlendop", 4},
        {"metaTexREFLBlendop", 4}, {"metaTexSPECBlendop", 4}, {"metaTexTRANBlendop", 4},
        {"metaTexBUMPBlendop", 4},
        {"metaTexCOLRgInput", 4}, {"metaTexLUMIgInput", 4}, {"metaTexDIFFgInput", 4},
        {"metaTexREFLgInput", 4}, {"metaTexSPECgInput", 4}, {"metaTexTRANgInput", 4},
        {"metaTexBUMPgInput", 4},
        {"sphericalEnvmapAvailable", 1}, {"cubemapAvailable", 1}, {"numBoneWeights", 1},
        {"displacement", 1},
    };
    EffectSwitches block(nullptr);
    ASSERT_EQ(block.getCount(), 51);
    int total = 0;
    for (int i = 0; i < block.getCount(); ++i) {
        const EffectSwitch& s = block.get(i);
        EXPECT_STREQ(s.name, expected[i].name) << "switch " << i;
        EXPECT_EQ(s.count, expected[i].count) << s.name;
        for (int v = 0; v < s.count; ++v) EXPECT_EQ(s.values[v], 0) << s.name;
        total += s.count;
    }
    EXPECT_EQ(total, 149);
}

TEST(EffectConstants, EveryConstantIsRegisteredInOrderWithItsCountAndZeroed) {
    const struct {
        const char* name;
        int count;
    } expected[] = {
        {"matWorldViewProj", 16}, {"matWorldView", 12}, {"matWorldViewNormalized", 9},
        {"matWorldWT", 12}, {"matWorldLightviewLightprojShadowbias", 160}, {"matBone", 12288},
        {"time", 1}, {"cylindricalScale", 1}, {"ambientLightColor", 3},
        {"distantLightColor", 24}, {"distantLightDir", 24}, {"pointLightColor", 24},
        {"pointLightPos", 24}, {"pointLightAttenuation", 24}, {"spotLightColor", 24},
        {"spotLightPos", 24}, {"spotLightDir", 24}, {"spotLightCosTheta", 8},
        {"spotLightCosThetaMinusCosPhi", 8}, {"spotLightAttenuation", 24}, {"cameraPos", 3},
        {"srfColor", 4}, {"srfLighting", 4}, {"srfReflectivity", 3}, {"srfAddTransparency", 1},
        {"metaTexCOLROpacity", 12}, {"metaTexLUMIOpacity", 4}, {"metaTexDIFFOpacity", 4},
        {"metaTexREFLOpacity", 4}, {"metaTexSPECOpacity", 4}, {"metaTexTRANOpacity", 4},
        {"metaTexBUMPOpacity", 4},
        {"metaTexCOLRgParam", 16}, {"metaTexLUMIgParam", 16}, {"metaTexDIFFgParam", 16},
        {"metaTexREFLgParam", 16}, {"metaTexSPECgParam", 16}, {"metaTexTRANgParam", 16},
        {"metaTexBUMPgParam", 16},
    };
    EffectConstants block(nullptr);
    ASSERT_EQ(block.getCount(), 39);
    for (int i = 0; i < block.getCount(); ++i) {
        const EffectConstant& c = block.get(i);
        EXPECT_STREQ(c.name, expected[i].name) << "constant " << i;
        EXPECT_EQ(c.count, expected[i].count) << c.name;
        for (int v = 0; v < c.count; ++v) EXPECT_EQ(c.values[v], 0.0f) << c.name;
    }
    EXPECT_FALSE(block.areMatricesUpToDate());
}

TEST(EffectSwitches, SettersWriteTheirSwitchAndKeepWithinTheArrays) {
    ReportCapture capture;
    EffectSwitches block(nullptr);
    block.setNumActivePointLights(12);
    block.setNumActiveSpotLights(3);
    block.setNumActiveDistantLights(-2);
    EXPECT_EQ(*switchValues(block, "numActivePointLights"), 8);
    EXPECT_EQ(*switchValues(block, "numActiveSpotLights"), 3);
    EXPECT_EQ(*switchValues(block, "numActiveDistantLights"), 0);

    block.setSpecularEnabled(true);
    block.setFogEnabled(true);
    block.setSphericalEnvmapAvailable(true);
    block.setCubemapAvailable(true);
    block.setLocalViewer(true);
    block.setCylindricalViewer(true);
    block.setDisplacement(true);
    for (const char* name : {"specularEnabled", "isFogEnabled", "sphericalEnvmapAvailable",
                             "cubemapAvailable", "isLocalViewer", "isCylindricalViewer",
                             "displacement"})
        EXPECT_EQ(*switchValues(block, name), 1) << name;
    EXPECT_TRUE(block.isSpecularEnabled() && block.isFogEnabled() &&
                block.isSphericalEnvmapAvailable());
    block.setFogEnabled(false);
    EXPECT_FALSE(block.isFogEnabled());

    block.setNumTexCOLR(2);
    block.setNumTexBUMP(1);
    block.setNumTexTRNL(0);
    EXPECT_EQ(block.getNumTexCOLR(), 2);
    EXPECT_EQ(block.getNumTexBUMP(), 1);
    EXPECT_EQ(*switchValues(block, "numTexBUMP"), 1);

    block.setPointLightFalloffType(7, 2);
    block.setPointLightFalloffType(8, 3);  // no such slot: not written
    block.setSpotLightFalloffType(0, 1);
    EXPECT_EQ(switchValues(block, "pointLightFalloffType")[7], 2);
    EXPECT_EQ(switchValues(block, "spotLightFalloffType")[0], 1);
    EXPECT_EQ(ReportCapture::count(), 0u);

    block.setMetaTexCOLRFullOpacity(3, true);
    block.setMetaTexBUMPBlendop(1, 5);
    block.setMetaTexSPECgInput(2, 4);
    block.setMetaTexCOLRInvert(0, 1);
    EXPECT_EQ(switchValues(block, "metaTexCOLRFullOpacity")[3], 1);
    EXPECT_EQ(switchValues(block, "metaTexBUMPBlendop")[1], 5);
    EXPECT_EQ(switchValues(block, "metaTexSPECgInput")[2], 4);
    EXPECT_EQ(switchValues(block, "metaTexCOLRInvert")[0], 1);
    // Layers past the fourth are reported and ignored.
    block.setMetaTexDIFFBlendop(4, 9);
    block.setMetaTexCOLRInvert(-1, 1);
    EXPECT_EQ(ReportCapture::count(), 2u);
    EXPECT_EQ(switchValues(block, "metaTexREFLInvert")[0], 0);  // the DIFF array's neighbour
}

TEST(EffectSwitches, TheShadowCountIsBoundedByTheShadowMatrices) {
    ReportCapture capture;
    EffectSwitches block(nullptr);
    block.setNumShadows(3);
    EXPECT_EQ(block.getNumShadows(), 3);
    EXPECT_EQ(ReportCapture::count(), 0u);
    block.setNumShadows(12);
    EXPECT_EQ(block.getNumShadows(), MAX_SHADOW_MATRICES);
    block.setNumShadows(-1);
    EXPECT_EQ(block.getNumShadows(), 0);
    EXPECT_EQ(ReportCapture::count(), 2u);
}

TEST(EffectConstants, SettersWriteTheirEntries) {
    ReportCapture capture;
    EffectConstants block(nullptr);
    block.setTime(2.5f);
    block.setCylindricalScale(0.25f);
    block.setAmbientLightColor(Vec3(0.1f, 0.2f, 0.3f));
    block.setSrfColor(Vec3(1, 0.5f, 0.25f));
    block.setSrfAlpha(0.75f);
    block.setSrfLuminosity(0.1f);
    block.setSrfDiffuse(0.2f);
    block.setSrfSpecular(0.3f);
    block.setSrfSpecularPower(16);
    block.setSrfReflectivity(0.4f);
    block.setSrfAddTransparency(0.6f);
    block.setMetaTexCOLROpacity(1, 0.5f);
    block.setMetaTexTRANOpacity(3, 0.9f);
    block.setMetaTexCOLRgParam(2, 4.0f);
    expectFloats(constantValues(block, "time"), {2.5f}, "time");
    expectFloats(constantValues(block, "cylindricalScale"), {0.25f}, "cylindricalScale");
    expectFloats(constantValues(block, "ambientLightColor"), {0.1f, 0.2f, 0.3f}, "ambient");
    expectFloats(constantValues(block, "srfColor"), {1, 0.5f, 0.25f, 0.75f}, "srfColor");
    expectFloats(constantValues(block, "srfLighting"), {0.1f, 0.2f, 0.3f, 16}, "srfLighting");
    expectFloats(constantValues(block, "srfReflectivity"), {0.4f, 0.4f, 0.4f}, "reflectivity");
    expectFloats(constantValues(block, "srfAddTransparency"), {0.6f}, "addTransparency");
    expectFloats(constantValues(block, "metaTexCOLROpacity"), {0, 0, 0, 0.5f, 0.5f, 0.5f, 0},
                 "COLR opacity");
    expectFloats(constantValues(block, "metaTexTRANOpacity"), {0, 0, 0, 0.9f}, "TRAN opacity");
    const float* gParam = constantValues(block, "metaTexCOLRgParam");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gParam[i], i == 11 ? 4.0f : 0.0f) << i;

    block.setSpotLightPos(7, Vec3(1, 2, 3));
    block.setSpotLightPos(8, Vec3(9, 9, 9));  // past the last slot: not written
    block.setSpotLightCosTheta(2, 0.5f);
    block.setPointLightAttenuation(0, Vec3(1, -0.1f, 0));
    expectFloats(constantValues(block, "spotLightPos") + 21, {1, 2, 3}, "spotLightPos[7]");
    expectFloats(constantValues(block, "spotLightCosTheta") + 2, {0.5f}, "cosTheta[2]");
    expectFloats(constantValues(block, "pointLightAttenuation"), {1, -0.1f, 0}, "attenuation");
    expectFloats(constantValues(block, "spotLightAttenuation"), {0, 0, 0}, "neighbour");
    EXPECT_EQ(ReportCapture::count(), 0u);

    block.setMetaTexLUMIOpacity(4, 1.0f);
    EXPECT_EQ(ReportCapture::count(), 1u);
}

TEST(EffectConstants, ShadowAndBoneMatricesStayWithinTheirArrays) {
    ReportCapture capture;
    EffectConstants block(nullptr);
    Matrix m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    block.setShadowMatrix(9, m);
    const float* shadows = constantValues(block, "matWorldLightviewLightprojShadowbias");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(shadows[144 + i], (float)(i + 1));
    EXPECT_EQ(block.getShadowMatrix(9).m[5], 6.0f);
    block.setShadowMatrix(10, m);
    block.setShadowMatrix(-1, m);
    EXPECT_EQ(ReportCapture::count(), 2u);

    Matrix bone(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    block.setBoneMatrix(1023, bone);
    const float* bones = constantValues(block, "matBone");
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bones[12 * 1023 + i], (float)(i + 1)) << i;
    EXPECT_EQ(bones[12 * 1022 + 11], 0.0f);
    EXPECT_EQ(block.getBoneMatrix(1023).m[12], 10.0f);
    EXPECT_EQ(block.getBoneMatrix(0).m[0], 1.0f);  // identity until set
    block.setBoneMatrix(1024, bone);
    block.setTextureMatrix(8, bone);
    EXPECT_EQ(ReportCapture::count(), 4u);
}

TEST(EffectConstants, UpdateMatricesAgainstHandComputedProducts) {
    EffectConstants block(nullptr);
    // World: scale 2, then translation (1, 2, 3). View: 90 degrees about z, then 5 along z.
    block.setWorld(Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3));
    block.setView(Matrix(0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 5));
    block.setProjection(Matrix(1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.01f, 1, 0, 0, -0.101f, 0));
    block.updateMatrices();
    EXPECT_TRUE(block.areMatricesUpToDate());
    // World x view = rows (0, 2, 0), (-2, 0, 0), (0, 0, 2), (-2, 1, 8).
    expectFloats(constantValues(block, "matWorldView"), {0, 2, 0, -2, 0, 0, 0, 0, 2, -2, 1, 8},
                 "matWorldView");
    expectFloats(constantValues(block, "matWorldViewProj"),
                 {0, 4, 0, 0, -3, 0, 0, 0, 0, 0, 2.02f, 2, -3, 2, 7.979f, 8}, "matWorldViewProj");
    expectFloats(constantValues(block, "matWorldViewNormalized"), {0, 1, 0, -1, 0, 0, 0, 0, 1},
                 "matWorldViewNormalized");
    expectFloats(constantValues(block, "matWorldWT"), {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3},
                 "matWorldWT");
}

TEST(EffectConstants, TheNormalMatrixIsTheRotationWhateverTheScale) {
    EffectConstants block(nullptr);
    Matrix rotation = rotationZ(30);
    block.setWorld(rotation);
    block.updateMatrices();
    float unscaled[9];
    memcpy(unscaled, constantValues(block, "matWorldViewNormalized"), sizeof(unscaled));
    EXPECT_LT(unscaled[3], 0.0f);  // -sin 30: the negative element keeps its sign

    const struct {
        float sx, sy, sz;
    } scales[] = {{2, 2, 2}, {2, 3, 4}, {0.5f, 0.5f, 0.5f}, {1e-13f, 1e-13f, 1e-13f}};
    for (const auto& s : scales) {
        Matrix scaled = Matrix::mulAffine(Matrix(s.sx, 0, 0, 0, s.sy, 0, 0, 0, s.sz, 0, 0, 0),
                                          rotation);
        block.setWorld(scaled);
        block.updateMatrices();
        const float* n = constantValues(block, "matWorldViewNormalized");
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(n[i], unscaled[i], 1e-5f) << s.sx << " " << i;
    }
}

TEST(EffectConstants, TheNormalMatrixOfAZeroScaleAxisIsFinite) {
    ReportCapture capture;
    g_assertLevel = 3;
    EffectConstants block(nullptr);
    Matrix rotation = rotationZ(30);
    block.setWorld(Matrix::mulAffine(Matrix(1, 0, 0, 0, 0, 0, 0, 0, 1, 4, 5, 6), rotation));
    block.updateMatrices();
    const float* n = constantValues(block, "matWorldViewNormalized");
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(isfinite(n[i])) << i;
    // The rows that keep their scale are the rotation's, the flattened one is zero.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(n[c], rotation(0, c), 1e-6f);
        EXPECT_EQ(n[3 + c], 0.0f);
        EXPECT_NEAR(n[6 + c], rotation(2, c), 1e-6f);
    }
    EXPECT_EQ(ReportCapture::count(), 0u);
}

TEST(EffectConstants, DerivedMatricesGoStaleOnlyWithWorldViewOrProjection) {
    EffectConstants block(nullptr);
    block.updateMatrices();
    ASSERT_TRUE(block.areMatricesUpToDate());
    block.setTextureMatrix(3, rotationZ(10));
    block.setBoneMatrix(5, rotationZ(10));
    EXPECT_TRUE(block.areMatricesUpToDate());
    EXPECT_NEAR(block.getTextureMatrix(3)(0, 1), sinf(10 * 3.14159265f / 180), 1e-6f);
    block.setView(rotationZ(20));
    EXPECT_FALSE(block.areMatricesUpToDate());
    block.updateMatrices();
    block.setProjection(g_identity);
    EXPECT_FALSE(block.areMatricesUpToDate());
    block.updateMatrices();
    block.setWorld(g_identity);
    EXPECT_FALSE(block.areMatricesUpToDate());
}

}  // namespace
