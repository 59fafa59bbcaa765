/*
 * Builds the named value records that feed the effects: EffectSwitches holds int records for
 * shader choices and EffectConstants holds float records for shader constants. Both go through
 * EffectBlock, which allocates each record's zeroed array and keeps its name and size. Each
 * constructor registers its records in a fixed order and keeps the returned array pointers as
 * fields; the setters write through those pointers after range checks, and get(i) exposes the same
 * arrays by registration index. EffectConstants also keeps the world, view and projection
 * matrices, sends them to the device when one exists, and derives the combined matrices lazily in
 * updateMatrices.
 */
#include "obr/effectblocks.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "common/binfile/report.h"
#include "obr/engine.h"

namespace {

// Names of the per-channel records, in registration order. Names are strings of the program:
// the records point at them.
const char* const NUM_TEX_NAMES[NUM_STAGE_CHANNELS] = {
    "numTexCOLR", "numTexLUMI", "numTexDIFF", "numTexREFL",
    "numTexSPEC", "numTexTRAN", "numTexTRNL", "numTexBUMP"};
// The layer lists have no TRNL entry, so BUMP sits at index 6 in these arrays against 7 in
// NUM_TEX_NAMES.
const char* const FULL_OPACITY_NAMES[NUM_LAYER_CHANNELS] = {
    "metaTexCOLRFullOpacity", "metaTexLUMIFullOpacity", "metaTexDIFFFullOpacity",
    "metaTexREFLFullOpacity", "metaTexSPECFullOpacity", "metaTexTRANFullOpacity",
    "metaTexBUMPFullOpacity"};
const char* const INVERT_NAMES[NUM_LAYER_CHANNELS] = {
    "metaTexCOLRInvert", "metaTexLUMIInvert", "metaTexDIFFInvert", "metaTexREFLInvert",
    "metaTexSPECInvert", "metaTexTRANInvert", "metaTexBUMPInvert"};
const char* const BLENDOP_NAMES[NUM_LAYER_CHANNELS] = {
    "metaTexCOLRBlendop", "metaTexLUMIBlendop", "metaTexDIFFBlendop", "metaTexREFLBlendop",
    "metaTexSPECBlendop", "metaTexTRANBlendop", "metaTexBUMPBlendop"};
const char* const GINPUT_NAMES[NUM_LAYER_CHANNELS] = {
    "metaTexCOLRgInput", "metaTexLUMIgInput", "metaTexDIFFgInput", "metaTexREFLgInput",
    "metaTexSPECgInput", "metaTexTRANgInput", "metaTexBUMPgInput"};
const char* const OPACITY_NAMES[NUM_LAYER_CHANNELS] = {
    "metaTexCOLROpacity", "metaTexLUMIOpacity", "metaTexDIFFOpacity", "metaTexREFLOpacity",
    "metaTexSPECOpacity", "metaTexTRANOpacity", "metaTexBUMPOpacity"};
const char* const GPARAM_NAMES[NUM_LAYER_CHANNELS] = {
    "metaTexCOLRgParam", "metaTexLUMIgParam", "metaTexDIFFgParam", "metaTexREFLgParam",
    "metaTexSPECgParam", "metaTexTRANgParam", "metaTexBUMPgParam"};

// Shared range check for the per-layer setters: on a bad channel or layer it reports and returns
// false, and the caller leaves every record unchanged.
bool layerInRange(LayerChannel channel, int layer) {
    if (channel >= 0 && channel < NUM_LAYER_CHANNELS && layer >= 0 && layer < MAX_EFFECT_LAYERS)
        return true;
    REPORT_ERROR("effect layer %d of channel %d is outside 0..%d", layer, (int)channel,
                 MAX_EFFECT_LAYERS - 1);
    return false;
}

}  // namespace

// ---- the record lists -------------------------------------------------------------------------

template <typename T>
EffectBlock<T>::~EffectBlock() {
    // Each record owns the values array that add() allocated; the names are not freed, since they
    // point at the program's strings.
    for (int i = 0; i < m_records.getSize(); ++i) delete[] m_records.getData()[i].values;
    m_records.clear();
}

// A count below 1 becomes 1, so every record has at least one value. The array is zeroed, so
// switches start at 0 and constants at 0.0 until set. The name pointer is stored, not copied, and
// the returned pointer stays valid until the block is destroyed.
template <typename T>
T* EffectBlock<T>::add(const char* name, int count) {
    if (count < 1) count = 1;
    T* values = new T[count];
    memset(values, 0, sizeof(T) * (size_t)count);
    EffectValue<T> record = {name, count, values};
    m_records.set(m_records.getSize(), record);
    return values;
}

template <typename T>
const EffectValue<T>& EffectBlock<T>::get(int i) const {
    // An out-of-range index gets this empty record, with count 0 and null values, after a report;
    // callers must check count before reading values.
    static const EffectValue<T> none = {"", 0, nullptr};
    if (i < 0 || i >= m_records.getSize()) {
        REPORT_ERROR("effect record %d of %d does not exist", i, m_records.getSize());
        return none;
    }
    return m_records.getData()[i];
}

// Only int and float blocks can be used, because the member bodies live in this file.
template class EffectBlock<int>;
template class EffectBlock<float>;

// ---- effect switches ------------------------------------------------------------------------

EffectSwitches::EffectSwitches(Engine* engine) : EffectBlock<int>(engine) {
    // The registration order here is the index order of get(); moving a line renumbers every later
    // record.
    m_bake = add("bake", 1);
    m_specularEnabled = add("specularEnabled", 1);
    m_isFogEnabled = add("isFogEnabled", 1);
    m_isLocalViewer = add("isLocalViewer", 1);
    m_isCylindricalViewer = add("isCylindricalViewer", 1);
    m_numActiveDistantLights = add("numActiveDistantLights", 1);
    m_numActivePointLights = add("numActivePointLights", 1);
    m_numActiveSpotLights = add("numActiveSpotLights", 1);
    // One value per light slot, MAX_EFFECT_LIGHTS in all; the falloff setters below index into
    // these.
    m_pointLightFalloffType = add("pointLightFalloffType", MAX_EFFECT_LIGHTS);
    m_spotLightFalloffType = add("spotLightFalloffType", MAX_EFFECT_LIGHTS);
    for (int c = 0; c < NUM_STAGE_CHANNELS; ++c) m_numTex[c] = add(NUM_TEX_NAMES[c], 1);
    m_numShadows = add("numShadows", 1);
    // Each of the four per-layer groups is registered channel by channel, with MAX_EFFECT_LAYERS
    // ints per channel.
    for (int c = 0; c < NUM_LAYER_CHANNELS; ++c)
        m_metaTexFullOpacity[c] = add(FULL_OPACITY_NAMES[c], MAX_EFFECT_LAYERS);
    for (int c = 0; c < NUM_LAYER_CHANNELS; ++c)
        m_metaTexInvert[c] = add(INVERT_NAMES[c], MAX_EFFECT_LAYERS);
    for (int c = 0; c < NUM_LAYER_CHANNELS; ++c)
        m_metaTexBlendop[c] = add(BLENDOP_NAMES[c], MAX_EFFECT_LAYERS);
    for (int c = 0; c < NUM_LAYER_CHANNELS; ++c)
        m_metaTexGInput[c] = add(GINPUT_NAMES[c], MAX_EFFECT_LAYERS);
    m_sphericalEnvmapAvailable = add("sphericalEnvmapAvailable", 1);
    m_cubemapAvailable = add("cubemapAvailable", 1);
    m_numBoneWeights = add("numBoneWeights", 1);
    m_displacement = add("displacement", 1);
}

void EffectSwitches::setNumShadows(int n) {
    // An out-of-range count is reported and then clamped: -3 becomes 0, and anything above
    // MAX_SHADOW_MATRICES becomes that maximum, the number of shadow matrix slots in
    // EffectConstants.
    if (n < 0 || n > MAX_SHADOW_MATRICES) {
        REPORT_ERROR("numShadows %d is outside 0..%d", n, MAX_SHADOW_MATRICES);
        n = n < 0 ? 0 : MAX_SHADOW_MATRICES;
    }
    *m_numShadows = n;
}

// Unlike the layer setters, these ignore an out-of-range slot without a report.
void EffectSwitches::setPointLightFalloffType(int slot, int type) {
    if (slot >= 0 && slot < MAX_EFFECT_LIGHTS) m_pointLightFalloffType[slot] = type;
}

void EffectSwitches::setSpotLightFalloffType(int slot, int type) {
    if (slot >= 0 && slot < MAX_EFFECT_LIGHTS) m_spotLightFalloffType[slot] = type;
}

// Stored as 0 or 1.
void EffectSwitches::setMetaTexFullOpacity(LayerChannel channel, int layer, bool full) {
    if (layerInRange(channel, layer)) m_metaTexFullOpacity[channel][layer] = full ? 1 : 0;
}

void EffectSwitches::setMetaTexBlendop(LayerChannel channel, int layer, int blendMode) {
    if (layerInRange(channel, layer)) m_metaTexBlendop[channel][layer] = blendMode;
}

void EffectSwitches::setMetaTexGInput(LayerChannel channel, int layer, int gradientInput) {
    if (layerInRange(channel, layer)) m_metaTexGInput[channel][layer] = gradientInput;
}

// This file writes only the COLR invert record; the other channels' invert records keep their
// zero.
void EffectSwitches::setMetaTexCOLRInvert(int layer, int negative) {
    if (layerInRange(LAYER_COLR, layer)) m_metaTexInvert[LAYER_COLR][layer] = negative;
}

// ---- effect constants -----------------------------------------------------------------------

EffectConstants::EffectConstants(Engine* engine)
    : EffectBlock<float>(engine),
      m_world(g_identity),
      m_view(g_identity),
      m_projection(g_identity),
      m_matricesUpToDate(false) {
    // Every stored matrix starts as the identity and m_matricesUpToDate as false, so the first
    // updateMatrices fills the derived records even if no setter has run.
    for (Matrix& m : m_textureMatrices) m = g_identity;
    for (Matrix& m : m_boneMatrices) m = g_identity;

    // Sizes follow the stored forms: 16 floats for a full 4 x 4 matrix, 12 for the form matrixTo12
    // writes, 9 for the normalized 3 x 3, and 3 per light for colours, positions and directions.
    m_matWorldViewProj = add("matWorldViewProj", 16);
    m_matWorldView = add("matWorldView", 12);
    m_matWorldViewNormalized = add("matWorldViewNormalized", 9);
    m_matWorldWT = add("matWorldWT", 12);
    m_matShadow = add("matWorldLightviewLightprojShadowbias", 16 * MAX_SHADOW_MATRICES);
    m_matBone = add("matBone", 12 * MAX_BONE_MATRICES);
    m_time = add("time", 1);
    m_cylindricalScale = add("cylindricalScale", 1);
    m_ambientLightColor = add("ambientLightColor", 3);
    m_distantLightColor = add("distantLightColor", 3 * MAX_EFFECT_LIGHTS);
    m_distantLightDir = add("distantLightDir", 3 * MAX_EFFECT_LIGHTS);
    m_pointLightColor = add("pointLightColor", 3 * MAX_EFFECT_LIGHTS);
    m_pointLightPos = add("pointLightPos", 3 * MAX_EFFECT_LIGHTS);
    m_pointLightAttenuation = add("pointLightAttenuation", 3 * MAX_EFFECT_LIGHTS);
    m_spotLightColor = add("spotLightColor", 3 * MAX_EFFECT_LIGHTS);
    m_spotLightPos = add("spotLightPos", 3 * MAX_EFFECT_LIGHTS);
    m_spotLightDir = add("spotLightDir", 3 * MAX_EFFECT_LIGHTS);
    m_spotLightCosTheta = add("spotLightCosTheta", MAX_EFFECT_LIGHTS);
    m_spotLightCosThetaMinusCosPhi = add("spotLightCosThetaMinusCosPhi", MAX_EFFECT_LIGHTS);
    m_spotLightAttenuation = add("spotLightAttenuation", 3 * MAX_EFFECT_LIGHTS);
    m_cameraPos = add("cameraPos", 3);
    m_srfColor = add("srfColor", 4);
    m_srfLighting = add("srfLighting", 4);
    m_srfReflectivity = add("srfReflectivity", 3);
    m_srfAddTransparency = add("srfAddTransparency", 1);
    // The COLR opacity keeps three floats per layer, while the other channels keep one float per
    // layer; setMetaTexOpacity writes both shapes.
    m_metaTexOpacity[LAYER_COLR] = add(OPACITY_NAMES[LAYER_COLR], 3 * MAX_EFFECT_LAYERS);
    for (int c = LAYER_LUMI; c < NUM_LAYER_CHANNELS; ++c)
        m_metaTexOpacity[c] = add(OPACITY_NAMES[c], MAX_EFFECT_LAYERS);
    // Four floats per layer; setMetaTexCOLRgParam writes only the fourth.
    for (int c = 0; c < NUM_LAYER_CHANNELS; ++c)
        m_metaTexGParam[c] = add(GPARAM_NAMES[c], 4 * MAX_EFFECT_LAYERS);
}

void EffectConstants::setShadowMatrix(int i, const Matrix& m) {
    if (i < 0 || i >= MAX_SHADOW_MATRICES) {
        REPORT_ERROR("shadow matrix %d is outside 0..%d", i, MAX_SHADOW_MATRICES - 1);
        return;
    }
    // Matrix i occupies floats 16*i to 16*i+15; i = 2 writes floats 32 to 47.
    memcpy(m_matShadow + 16 * i, m.m, sizeof(m.m));
}

Matrix EffectConstants::getShadowMatrix(int i) const {
    if (i < 0 || i >= MAX_SHADOW_MATRICES) {
        REPORT_ERROR("shadow matrix %d is outside 0..%d", i, MAX_SHADOW_MATRICES - 1);
        return g_identity;
    }
    Matrix m;
    memcpy(m.m, m_matShadow + 16 * i, sizeof(m.m));
    return m;
}

// For COLR the value goes into all three floats of the layer: layer 1 writes floats 3, 4 and 5.
void EffectConstants::setMetaTexOpacity(LayerChannel channel, int layer, float opacity) {
    if (!layerInRange(channel, layer)) return;
    if (channel == LAYER_COLR) {
        float* entry = m_metaTexOpacity[LAYER_COLR] + 3 * layer;
        entry[0] = entry[1] = entry[2] = opacity;
    } else {
        m_metaTexOpacity[channel][layer] = opacity;
    }
}

void EffectConstants::setMetaTexCOLRgParam(int layer, float v) {
    // Layer 2 writes float 11, the last of its four.
    if (layerInRange(LAYER_COLR, layer)) m_metaTexGParam[LAYER_COLR][4 * layer + 3] = v;
}

// Sends the matrix to the fixed-function pipeline when an engine with a device exists; without
// one, only the stored copy changes.
void EffectConstants::setTransform(int state, const Matrix& m) {
    Engine* engine = getEngine();
    if (engine && engine->d3ddevice)
        engine->d3ddevice->SetTransform((D3DTRANSFORMSTATETYPE)state, (const D3DMATRIX*)m.m);
}

// Marks the derived records stale, as setView and setProjection also do; updateMatrices recomputes
// them on its next call.
void EffectConstants::setWorld(const Matrix& m) {
    m_world = m;
    setTransform(D3DTS_WORLD, m);
    m_matricesUpToDate = false;
}

void EffectConstants::setView(const Matrix& m) {
    m_view = m;
    setTransform(D3DTS_VIEW, m);
    m_matricesUpToDate = false;
}

void EffectConstants::setProjection(const Matrix& m) {
    m_projection = m;
    setTransform(D3DTS_PROJECTION, m);
    m_matricesUpToDate = false;
}

// Texture and bone matrices leave m_matricesUpToDate alone, because no derived record uses them.
void EffectConstants::setTextureMatrix(int stage, const Matrix& m) {
    if (stage < 0 || stage >= NUM_TEXTURE_MATRICES) {
        REPORT_ERROR("texture matrix %d is outside 0..%d", stage, NUM_TEXTURE_MATRICES - 1);
        return;
    }
    m_textureMatrices[stage] = m;
    setTransform(D3DTS_TEXTURE0 + stage, m);
}

const Matrix& EffectConstants::getTextureMatrix(int stage) const {
    if (stage < 0 || stage >= NUM_TEXTURE_MATRICES) {
        REPORT_ERROR("texture matrix %d is outside 0..%d", stage, NUM_TEXTURE_MATRICES - 1);
        return g_identity;
    }
    return m_textureMatrices[stage];
}

// Keeps the full matrix for getBoneMatrix and writes its 12-float form to floats 12*i to 12*i+11
// of matBone.
void EffectConstants::setBoneMatrix(int i, const Matrix& m) {
    if (i < 0 || i >= MAX_BONE_MATRICES) {
        REPORT_ERROR("bone matrix %d is outside 0..%d", i, MAX_BONE_MATRICES - 1);
        return;
    }
    m_boneMatrices[i] = m;
    matrixTo12(m, m_matBone + 12 * i);
}

const Matrix& EffectConstants::getBoneMatrix(int i) const {
    if (i < 0 || i >= MAX_BONE_MATRICES) {
        REPORT_ERROR("bone matrix %d is outside 0..%d", i, MAX_BONE_MATRICES - 1);
        return g_identity;
    }
    return m_boneMatrices[i];
}

// Recomputes only after a world, view or projection change. worldView is built once and feeds the
// 12-float world-view, the full world-view-projection and the normalized 3 x 3; the world-only
// record comes from m_world alone.
void EffectConstants::updateMatrices() {
    if (m_matricesUpToDate) return;
    Matrix worldView = Matrix::mulAffine(m_world, m_view);
    matrixTo12(worldView, m_matWorldView);
    Matrix worldViewProj = worldView.mulAffineBy(m_projection);
    memcpy(m_matWorldViewProj, worldViewProj.m, sizeof(worldViewProj.m));
    normalizedMatrix33(worldView, m_matWorldViewNormalized);
    matrixTo12(m_world, m_matWorldWT);
    m_matricesUpToDate = true;
}

// Writes the Matrix43 form of m; the records it fills hold 12 floats per matrix.
void matrixTo12(const Matrix& m, float* out) {
    Matrix43 form;
    m.getMatrix43(form);
    memcpy(out, form.m, sizeof(form.m));
}

// Builds a 3 x 3 from the upper 3 x 3 of m with the scale taken out. The determinant is computed
// in double, so the products cannot overflow in float before the test.
void normalizedMatrix33(const Matrix& m, float* out) {
    const float* a = m.m;
    double det = (double)a[0] * ((double)a[5] * a[10] - (double)a[6] * a[9]) +
                 (double)a[1] * ((double)a[6] * a[8] - (double)a[4] * a[10]) +
                 (double)a[2] * ((double)a[4] * a[9] - (double)a[5] * a[8]);
    // The inverse's own rule: a determinant below FLT_MIN has no inverse in floats.
    if (fabs(det) >= FLT_MIN && isfinite(det)) {
        // N[r][c] = sign(M[r][c]) * sqrt(|M[r][c] * inverse[c][r]|). Only the 3 x 3 part is
        // used, so the translation (whose inverse could overflow) stays out of it.
        Matrix part = m;
        // Zeroing the translation row makes the inverse depend on the 3 x 3 part only.
        part(3, 0) = part(3, 1) = part(3, 2) = 0.0f;
        Matrix inverse = part.inverseAffine();
        bool finite = true;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double v = (double)m(r, c);
                // Traced for m = diag(2, 3, 1): the inverse is diag(0.5, 1/3, 1), so each diagonal
                // entry becomes sqrt(1) = 1 and each off-diagonal entry 0, which gives the
                // identity. When row r is s times a rotation row, m(r,c) * inverse(c,r) is that
                // rotation entry squared, and the sign restores the entry.
                double n = sqrt(fabs(v * inverse(c, r)));
                out[r * 3 + c] = (float)(v < 0 ? -n : n);
                finite = finite && isfinite(out[r * 3 + c]);
            }
        // Any non-finite output falls through to row normalization, which then overwrites all nine
        // values.
        if (finite) return;
    }
    // No inverse exists: an axis scaled to 0, or so near 0 that floats cannot invert it. Each
    // row is scaled to unit length, which is the same result for a matrix whose rows are scaled
    // rotation rows.
    for (int r = 0; r < 3; ++r) {
        // Row (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8); a zero or non-finite length gives
        // a zero row.
        double len = sqrt((double)m(r, 0) * m(r, 0) + (double)m(r, 1) * m(r, 1) +
                          (double)m(r, 2) * m(r, 2));
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = (len > 0 && isfinite(len)) ? (float)(m(r, c) / len) : 0.0f;
    }
}
