// The named values of the effect-file lighting path. EffectSwitches: integer switches that
// select the shader variant (every switch is compiled into a variant as a literal).
// EffectConstants: float constants uploaded by name into the compiled shaders before each draw,
// with the cached world, view, projection, texture and bone matrices; setting one of these
// also sets the matching device transform, so the fixed-function path sees the same values.
//
// Both blocks are written through direct pointers, never by name; names are looked up only by
// the compiler and the constant tables, which walk the records in registration order. Values
// persist between draws: each writer sets what it owns before the draw that needs it.
#pragma once

#include "common/binfile/array.h"
#include "obr/3dmath.h"
#include "obr/engineobject.h"

// Texture channels of the per-layer switches and constants, in registration order.
enum LayerChannel {
    LAYER_COLR,
    LAYER_LUMI,
    LAYER_DIFF,
    LAYER_REFL,
    LAYER_SPEC,
    LAYER_TRAN,
    LAYER_BUMP,
    NUM_LAYER_CHANNELS
};

// Channels of the texture-stage counts ("numTexCOLR" .. "numTexBUMP"; TRNL is always 0).
enum StageChannel {
    STAGES_COLR,
    STAGES_LUMI,
    STAGES_DIFF,
    STAGES_REFL,
    STAGES_SPEC,
    STAGES_TRAN,
    STAGES_TRNL,
    STAGES_BUMP,
    NUM_STAGE_CHANNELS
};

const int MAX_EFFECT_LIGHTS = 8;    // per light kind
const int MAX_EFFECT_LAYERS = 4;    // per channel
const int MAX_SHADOW_MATRICES = 10;
const int MAX_BONE_MATRICES = 1024;
const int NUM_TEXTURE_MATRICES = 8;

// One named switch or constant: count values, zero after registration.
template <typename T>
struct EffectValue {
    const char* name;  // a string of the program, not owned
    int count;
    T* values;  // owned by the block
};
typedef EffectValue<int> EffectSwitch;
typedef EffectValue<float> EffectConstant;

// The ordered records of a block, in registration order (the order the compiler and the
// constant tables walk them in).
template <typename T>
class EffectBlock : public EngineObject {
public:
    explicit EffectBlock(Engine* engine) : EngineObject(engine) {}
    ~EffectBlock();
    EffectBlock(const EffectBlock&) = delete;
    EffectBlock& operator=(const EffectBlock&) = delete;

    // Appends a record of count zeroed values and returns the values.
    T* add(const char* name, int count);
    int getCount() const { return m_records.getSize(); }
    // The i-th record; an index outside the list is reported and gives an empty record.
    const EffectValue<T>& get(int i) const;

private:
    Array<EffectValue<T>> m_records;
};

class EffectSwitches : public EffectBlock<int> {
public:
    explicit EffectSwitches(Engine* engine);

    bool isSpecularEnabled() const { return *m_specularEnabled != 0; }
    bool isFogEnabled() const { return *m_isFogEnabled != 0; }
    bool isSphericalEnvmapAvailable() const { return *m_sphericalEnvmapAvailable != 0; }
    int getNumTex(StageChannel channel) const { return *m_numTex[channel]; }
    int getNumShadows() const { return *m_numShadows; }

    void setSpecularEnabled(bool on) { *m_specularEnabled = on ? 1 : 0; }
    void setFogEnabled(bool on) { *m_isFogEnabled = on ? 1 : 0; }
    void setLocalViewer(bool on) { *m_isLocalViewer = on ? 1 : 0; }
    void setCylindricalViewer(bool on) { *m_isCylindricalViewer = on ? 1 : 0; }
    void setSphericalEnvmapAvailable(bool on) { *m_sphericalEnvmapAvailable = on ? 1 : 0; }
    void setCubemapAvailable(bool on) { *m_cubemapAvailable = on ? 1 : 0; }
    void setDisplacement(bool on) { *m_displacement = on ? 1 : 0; }
    // At most MAX_EFFECT_LIGHTS.
    void setNumActiveDistantLights(int n) { *m_numActiveDistantLights = lightCount(n); }
    void setNumActivePointLights(int n) { *m_numActivePointLights = lightCount(n); }
    void setNumActiveSpotLights(int n) { *m_numActiveSpotLights = lightCount(n); }
    // Beyond the shadow matrices of the constant block (0 to MAX_SHADOW_MATRICES) the count is
    // reported and limited.
    void setNumShadows(int n);
    void setNumTex(StageChannel channel, int n) { *m_numTex[channel] = n; }
    // Slots of MAX_EFFECT_LIGHTS and above are not written.
    void setPointLightFalloffType(int slot, int type);
    void setSpotLightFalloffType(int slot, int type);

    // Per texture layer (0 to MAX_EFFECT_LAYERS - 1; others are reported and ignored).
    void setMetaTexFullOpacity(LayerChannel channel, int layer, bool full);
    void setMetaTexBlendop(LayerChannel channel, int layer, int blendMode);
    void setMetaTexGInput(LayerChannel channel, int layer, int gradientInput);
    void setMetaTexCOLRInvert(int layer, int negative);

#define TRV_STAGE_CHANNEL(X)                                               \
    int getNumTex##X() const { return getNumTex(STAGES_##X); }             \
    void setNumTex##X(int n) { setNumTex(STAGES_##X, n); }
    TRV_STAGE_CHANNEL(COLR)
    TRV_STAGE_CHANNEL(LUMI)
    TRV_STAGE_CHANNEL(DIFF)
    TRV_STAGE_CHANNEL(REFL)
    TRV_STAGE_CHANNEL(SPEC)
    TRV_STAGE_CHANNEL(TRAN)
    TRV_STAGE_CHANNEL(TRNL)
    TRV_STAGE_CHANNEL(BUMP)
#undef TRV_STAGE_CHANNEL

#define TRV_LAYER_CHANNEL(X)                                                                   \
    void setMetaTex##X##FullOpacity(int layer, bool full) {                                   \
        setMetaTexFullOpacity(LAYER_##X, layer, full);                                        \
    }                                                                                         \
    void setMetaTex##X##Blendop(int layer, int mode) { setMetaTexBlendop(LAYER_##X, layer, mode); } \
    void setMetaTex##X##gInput(int layer, int input) { setMetaTexGInput(LAYER_##X, layer, input); }
    TRV_LAYER_CHANNEL(COLR)
    TRV_LAYER_CHANNEL(LUMI)
    TRV_LAYER_CHANNEL(DIFF)
    TRV_LAYER_CHANNEL(REFL)
    TRV_LAYER_CHANNEL(SPEC)
    TRV_LAYER_CHANNEL(TRAN)
    TRV_LAYER_CHANNEL(BUMP)
#undef TRV_LAYER_CHANNEL

private:
    static int lightCount(int n) { return n < 0 ? 0 : (n > MAX_EFFECT_LIGHTS ? MAX_EFFECT_LIGHTS : n); }

    int* m_bake;
    int* m_specularEnabled;
    int* m_isFogEnabled;
    int* m_isLocalViewer;
    int* m_isCylindricalViewer;
    int* m_numActiveDistantLights;
    int* m_numActivePointLights;
    int* m_numActiveSpotLights;
    int* m_pointLightFalloffType;
    int* m_spotLightFalloffType;
    int* m_numTex[NUM_STAGE_CHANNELS];
    int* m_numShadows;
    int* m_metaTexFullOpacity[NUM_LAYER_CHANNELS];
    int* m_metaTexInvert[NUM_LAYER_CHANNELS];
    int* m_metaTexBlendop[NUM_LAYER_CHANNELS];
    int* m_metaTexGInput[NUM_LAYER_CHANNELS];
    int* m_sphericalEnvmapAvailable;
    int* m_cubemapAvailable;
    int* m_numBoneWeights;
    int* m_displacement;
};

class EffectConstants : public EffectBlock<float> {
public:
    explicit EffectConstants(Engine* engine);

    void setTime(float t) { *m_time = t; }
    void setCylindricalScale(float s) { *m_cylindricalScale = s; }
    void setAmbientLightColor(const Vec3& c) { setVec3(m_ambientLightColor, c); }
    // Shadow matrix i of MAX_SHADOW_MATRICES; others are reported and ignored.
    void setShadowMatrix(int i, const Matrix& m);
    void setSrfColor(const Vec3& c) { setVec3(m_srfColor, c); }
    void setSrfAlpha(float a) { m_srfColor[3] = a; }
    void setSrfLuminosity(float v) { m_srfLighting[0] = v; }
    void setSrfDiffuse(float v) { m_srfLighting[1] = v; }
    void setSrfSpecular(float v) { m_srfLighting[2] = v; }
    void setSrfSpecularPower(float v) { m_srfLighting[3] = v; }
    void setSrfReflectivity(float v) { setVec3(m_srfReflectivity, Vec3(v, v, v)); }
    void setSrfAddTransparency(float v) { *m_srfAddTransparency = v; }
    // Per texture layer (0 to MAX_EFFECT_LAYERS - 1; others are reported and ignored). The COLR
    // opacity is stored three times.
    void setMetaTexOpacity(LayerChannel channel, int layer, float opacity);
    // The w of the COLR layer's gradient parameter.
    void setMetaTexCOLRgParam(int layer, float v);

#define TRV_LAYER_CHANNEL(X) \
    void setMetaTex##X##Opacity(int layer, float v) { setMetaTexOpacity(LAYER_##X, layer, v); }
    TRV_LAYER_CHANNEL(COLR)
    TRV_LAYER_CHANNEL(LUMI)
    TRV_LAYER_CHANNEL(DIFF)
    TRV_LAYER_CHANNEL(REFL)
    TRV_LAYER_CHANNEL(SPEC)
    TRV_LAYER_CHANNEL(TRAN)
    TRV_LAYER_CHANNEL(BUMP)
#undef TRV_LAYER_CHANNEL

    // The light arrays; slots of MAX_EFFECT_LIGHTS and above are not written.
    void setDistantLightColor(int slot, const Vec3& v) { setLightVec3(m_distantLightColor, slot, v); }
    void setDistantLightDir(int slot, const Vec3& v) { setLightVec3(m_distantLightDir, slot, v); }
    void setPointLightColor(int slot, const Vec3& v) { setLightVec3(m_pointLightColor, slot, v); }
    void setPointLightPos(int slot, const Vec3& v) { setLightVec3(m_pointLightPos, slot, v); }
    void setPointLightAttenuation(int slot, const Vec3& v) {
        setLightVec3(m_pointLightAttenuation, slot, v);
    }
    void setSpotLightColor(int slot, const Vec3& v) { setLightVec3(m_spotLightColor, slot, v); }
    void setSpotLightPos(int slot, const Vec3& v) { setLightVec3(m_spotLightPos, slot, v); }
    void setSpotLightDir(int slot, const Vec3& v) { setLightVec3(m_spotLightDir, slot, v); }
    void setSpotLightCosTheta(int slot, float v) { setLightFloat(m_spotLightCosTheta, slot, v); }
    void setSpotLightCosThetaMinusCosPhi(int slot, float v) {
        setLightFloat(m_spotLightCosThetaMinusCosPhi, slot, v);
    }
    void setSpotLightAttenuation(int slot, const Vec3& v) {
        setLightVec3(m_spotLightAttenuation, slot, v);
    }

    // The matrix cache. World, view and projection also go to the device's transforms and make
    // the derived matrices stale; a texture matrix (stage 0 to 7) goes to D3DTS_TEXTURE0 +
    // stage; a bone matrix (0 to MAX_BONE_MATRICES - 1) to "matBone". Indices outside their
    // arrays are reported and ignored.
    void setWorld(const Matrix& m);
    void setView(const Matrix& m);
    void setProjection(const Matrix& m);
    void setTextureMatrix(int stage, const Matrix& m);
    void setBoneMatrix(int i, const Matrix& m);
    const Matrix& getWorld() const { return m_world; }
    const Matrix& getView() const { return m_view; }
    const Matrix& getProjection() const { return m_projection; }
    // The identity for an index outside the arrays (reported).
    const Matrix& getTextureMatrix(int stage) const;
    const Matrix& getBoneMatrix(int i) const;
    Matrix getShadowMatrix(int i) const;

    // Recomputes "matWorldViewProj", "matWorldView", "matWorldViewNormalized" and "matWorldWT"
    // when the world, view or projection changed since the last call.
    void updateMatrices();
    bool areMatricesUpToDate() const { return m_matricesUpToDate; }

private:
    static void setVec3(float* dst, const Vec3& v) {
        dst[0] = v.x;
        dst[1] = v.y;
        dst[2] = v.z;
    }
    static void setLightVec3(float* dst, int slot, const Vec3& v) {
        if (slot >= 0 && slot < MAX_EFFECT_LIGHTS) setVec3(dst + slot * 3, v);
    }
    static void setLightFloat(float* dst, int slot, float v) {
        if (slot >= 0 && slot < MAX_EFFECT_LIGHTS) dst[slot] = v;
    }
    void setTransform(int state, const Matrix& m);

    Matrix m_world;
    Matrix m_view;
    Matrix m_projection;
    Matrix m_textureMatrices[NUM_TEXTURE_MATRICES];
    Matrix m_boneMatrices[MAX_BONE_MATRICES];
    bool m_matricesUpToDate;

    float* m_matWorldViewProj;
    float* m_matWorldView;
    float* m_matWorldViewNormalized;
    float* m_matWorldWT;
    float* m_matShadow;
    float* m_matBone;
    float* m_time;
    float* m_cylindricalScale;
    float* m_ambientLightColor;
    float* m_distantLightColor;
    float* m_distantLightDir;
    float* m_pointLightColor;
    float* m_pointLightPos;
    float* m_pointLightAttenuation;
    float* m_spotLightColor;
    float* m_spotLightPos;
    float* m_spotLightDir;
    float* m_spotLightCosTheta;
    float* m_spotLightCosThetaMinusCosPhi;
    float* m_spotLightAttenuation;
    float* m_cameraPos;
    float* m_srfColor;
    float* m_srfLighting;
    float* m_srfReflectivity;
    float* m_srfAddTransparency;
    float* m_metaTexOpacity[NUM_LAYER_CHANNELS];
    float* m_metaTexGParam[NUM_LAYER_CHANNELS];
};

// The 12-float form of a matrix: rows 0 to 3, columns 0 to 2.
void matrixTo12(const Matrix& m, float* out);
// The scale-free 3x3 of an affine matrix, row by row: for a rotation R scaled by s, R. Rows of
// a singular matrix (an axis scaled to 0) are normalised instead, a zero row stays zero.
void normalizedMatrix33(const Matrix& m, float* out);
