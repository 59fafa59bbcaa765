/*
 * Computes the sampler settings, texture-flag demands and mapping matrices of texture layers, and
 * keeps a surface's layers, material channels and smoothing. A layer's mapping matrix is built
 * from its centre, rotation and size values by rotationRows and composeMapping, then cached in
 * m_mappingMatrix on the first request. The values, or an explicit matrix, must therefore be
 * stored before anything asks for it. The surface owns every layer it is handed: it sorts each
 * into a texture list or a vertex-colour list, or deletes it. Lookups count only enabled layers
 * with a texture on one channel.
 */
#include "obr/surface.h"

#include <float.h>
#include <math.h>

#include "obr/texture.h"
#include "obr/vertexmap.h"

// Indexed by TextureLayer::m_gradientInput; the array bound GRADIENT_INPUT_COUNT makes the
// compiler reject a longer list.
const char* const g_gradientInputNames[GRADIENT_INPUT_COUNT] = {
    "Previous Layer",          "Bump",
    "Slope",                   "Incidence Angle",
    "Light Incidence",         "Distance to Camera",
    "Distance to Object",      "X Distance to Object",
    "Y Distance to Object",    "Z Distance to Object",
    "Distance to Pivot Point", "X Distance to Pivot Point",
    "Y Distance to Pivot Point", "Z Distance to Pivot Point",
    "Weight Map",
};

namespace {

// The rotation of a layer: heading h (already negated), pitch p, bank b.
void rotationRows(double h, double p, double b, double R[3][3]) {
    // With all three angles 0 this gives the identity; pitch alone turns only the Y and Z entries,
    // e.g. R[1][1] = cos p and R[1][2] = -sin p.
    double ch = cos(h), sh = sin(h), cp = cos(p), sp = sin(p), cb = cos(b), sb = sin(b);
    R[0][0] = ch * cb + sh * sp * sb;
    R[0][1] = -ch * sb + sh * sp * cb;
    R[0][2] = sh * cp;
    R[1][0] = cp * sb;
    R[1][1] = cp * cb;
    R[1][2] = -sp;
    R[2][0] = -sh * cb + ch * sp * sb;
    R[2][1] = sh * sb + ch * sp * cb;
    R[2][2] = ch * cp;
}

// T(-c) R S(scale) + offset in the translation row. A scale of 0 leaves only the offset.
Matrix composeMapping(const double c[3], const double R[3][3], const double scale[3],
                      double offset) {
    // A row-vector point p maps to ((p - c) R) scaled per column plus offset: with c = (1, 0, 0),
    // R the identity, a scale of 0.5 and an offset of 0.5, x = 3 gives (3 - 1) * 0.5 + 0.5 = 1.5.
    // Column 3 keeps what the default-constructed Matrix holds.
    Matrix m;
    for (int j = 0; j < 3; ++j) {
        double t = 0.0;
        for (int i = 0; i < 3; ++i) {
            m(i, j) = (float)(R[i][j] * scale[j]);
            // t accumulates -(c R) for column j before the scale, so the centre is subtracted
            // before the rotation.
            t -= c[i] * R[i][j];
        }
        m(3, j) = (float)(t * scale[j] + offset);
    }
    return m;
}

// 1 / size, or 0 when the reciprocal is no finite float (a size of 0): that axis maps to the
// offset alone.
double reciprocalSize(float size) {
    // A size of 0 gives infinity, and a subnormal size such as 1e-40 gives 1e40, beyond FLT_MAX.
    // Both yield 0, so the float matrix never holds an infinity.
    double r = 1.0 / (double)size;
    return isfinite(r) && fabs(r) <= FLT_MAX ? r : 0.0;
}

}  // namespace

// ---- TextureLayer ----

TextureLayer::TextureLayer()
    : m_type(-1),
      m_channel(-1),
      m_blendMode(0),
      m_opacity(1.0f),
      m_level(1.0f),
      m_offset(0.0f),
      m_enabled(true),
      m_negative(false),
      m_clamp(false),
      m_texture(nullptr),
      m_gradientStart(0.0f),
      m_gradientEnd(0.0f),
      m_gradientInput(-1),
      m_wrapWidth(1.0f),
      m_wrapHeight(1.0f),
      m_axis(0),
      m_projection(-1),
      m_addressU(D3DTADDRESS_WRAP),
      m_addressV(D3DTADDRESS_WRAP),
      m_anisotropy(1.0f),
      m_antialiasing(false),
      m_pixelBlending(true),
      m_bumpAmplitude(0.0f),
      m_matrixSet(false),
      m_mappingMatrix(g_identityAffine) {
    for (int i = 0; i < 3; ++i) m_size[i].setValue(1.0f);
}

TextureLayer::~TextureLayer() {}

int TextureLayer::addressModeFromWrap(int wrap, DWORD caps) {
    // Reset prefers a border and falls back to clamp, then to wrap, as the caps allow. Codes 4 and
    // 5 pass through without a caps check.
    switch (wrap) {
        case 0:
            if (caps & D3DPTADDRESSCAPS_BORDER) return D3DTADDRESS_BORDER;
            if (caps & D3DPTADDRESSCAPS_CLAMP) return D3DTADDRESS_CLAMP;
            return D3DTADDRESS_WRAP;
        case 2:
            return (caps & D3DPTADDRESSCAPS_MIRROR) ? D3DTADDRESS_MIRROR : D3DTADDRESS_WRAP;
        case 3:
            return (caps & D3DPTADDRESSCAPS_CLAMP) ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
        case D3DTADDRESS_BORDER:
        case D3DTADDRESS_MIRRORONCE:
            return wrap;
        default:
            return D3DTADDRESS_WRAP;
    }
}

void TextureLayer::setAddressModes(int wrapWidth, int wrapHeight, DWORD caps, int textureFlags) {
    m_addressV = addressModeFromWrap(wrapHeight, caps);
    // Without independent U and V addressing the device takes one mode for both, so U copies V.
    m_addressU =
        (caps & D3DPTADDRESSCAPS_INDEPENDENTUV) ? addressModeFromWrap(wrapWidth, caps) : m_addressV;
    // The overrides run in this order so that a non-power-of-two texture is clamped even under a
    // spherical or cylindrical projection.
    if (m_projection == 2) m_addressU = m_addressV = D3DTADDRESS_WRAP;
    if (m_projection == 1) m_addressU = D3DTADDRESS_WRAP;
    if (textureFlags & TEX_NONPOW2) m_addressU = m_addressV = D3DTADDRESS_CLAMP;
}

void TextureLayer::setAntialiasing(int flag, float strength) {
    // A zero flag leaves antialiasing and the anisotropy as they were.
    if (flag == 0) return;
    m_antialiasing = true;
    // Example: a strength of 2.9 is below 3, so the anisotropy is 2.
    if (strength < 1.5f)
        m_anisotropy = 1.0f;
    else if (strength < 3.0f)
        m_anisotropy = 2.0f;
    else if (strength < 6.0f)
        m_anisotropy = 4.0f;
    else
        m_anisotropy = 8.0f;
}

int TextureLayer::imposeTextureFlags(int flags) const {
    if (m_channel == fourCC("TRAN"))
        flags |= TEX_ALPHA_MAP;
    else if (m_channel == fourCC("BUMP"))
        flags = (flags | TEX_NORMAL_MAP) & ~TEX_CONVERT;
    else
        flags |= TEX_COLOR;
    // This runs after the channel rule, so a TRAN layer in blend mode 6 carries both TEX_ALPHA_MAP
    // and TEX_NORMAL_MAP.
    if (m_blendMode == 6) flags = (flags | TEX_NORMAL_MAP) & ~TEX_CONVERT;
    return flags;
}

bool TextureLayer::makesNormalMap() const {
    return m_channel == fourCC("BUMP") || m_blendMode == 6;
}

bool TextureLayer::isMappingAnimated() const {
    // computeTexCoords stores raw positions for any layer for which this returns true, so one
    // animated component is enough.
    for (int i = 0; i < 3; ++i)
        if (m_center[i].isAnimated() || m_rotation[i].isAnimated() || m_size[i].isAnimated())
            return true;
    return false;
}

Matrix TextureLayer::getTextureMatrix(double t) {
    double c[3], s[3], R[3][3];
    for (int i = 0; i < 3; ++i) {
        // Example: centre 0, size 2 and no rotation map x = 1 to 1 * 0.5 + 0.5 = 1 and x = -1 to
        // 0, so the size spans the texture once.
        c[i] = m_center[i].get(t);
        s[i] = reciprocalSize(m_size[i].get(t));
    }
    double h = -(double)m_rotation[0].get(t);
    double p = m_rotation[1].get(t);
    double b = m_rotation[2].get(t);
    rotationRows(h, p, b, R);
    return composeMapping(c, R, s, 0.5);
}

const Matrix& TextureLayer::getMappingMatrix() {
    // The cache is never cleared here, so values changed after the first call are not seen.
    if (m_matrixSet) return m_mappingMatrix;
    // Cylinders and spheres get an unscaled frame with no offset: computeTexCoords measures angles
    // and along-axis distance around this frame's origin and applies the cylinder's size itself.
    if (m_projection == 1 || m_projection == 2) {
        double c[3], R[3][3];
        const double one[3] = {1.0, 1.0, 1.0};
        for (int i = 0; i < 3; ++i) c[i] = m_center[i].getValue();
        rotationRows(-(double)m_rotation[0].getValue(), m_rotation[1].getValue(),
                     m_rotation[2].getValue(), R);
        m_mappingMatrix = composeMapping(c, R, one, 0.0);
    } else {
        m_mappingMatrix = getTextureMatrix(0.0);
    }
    m_matrixSet = true;
    return m_mappingMatrix;
}

void TextureLayer::setMappingMatrix(const Matrix& m) {
    m_mappingMatrix = m;
    // Column 3 is forced to (0, 0, 0, 1), and setting m_matrixSet makes getMappingMatrix return
    // this matrix instead of computing one.
    m_mappingMatrix.m[3] = m_mappingMatrix.m[7] = m_mappingMatrix.m[11] = 0.0f;
    m_mappingMatrix.m[15] = 1.0f;
    m_matrixSet = true;
}

// ---- Surface ----

Surface::Surface(MetaScene* owner, const char* fullName)
    : m_transparency(0.0f),
      m_luminosity(0.0f),
      m_diffuse(1.0f),
      m_owner(owner),
      m_name(fullName),
      m_tint(1.0f, 1.0f, 1.0f),
      m_specular(0.0f),
      m_glossiness(0.4f),
      m_additiveTransparency(0.0f),
      m_reflection(0.0f),
      m_refractionIndex(0.0f),
      m_colorHighlights(0.0f),
      m_bump(1.0f),
      m_doubleSided(false),
      m_backSurface(-1),
      m_smoothing(false),
      m_smoothingThreshold((float)(cos(2.0 * M_PI / 180.0) - 1e-6)),
      m_needsBlending(false),
      m_reflectionMode(1),
      m_reflectionImage(nullptr),
      m_cubeMap(nullptr),
      m_defaultDiffuseLayer(nullptr),
      m_loaded(false) {
    // Each colour channel starts at 200 of 255. m_smoothing stays false until setSmoothingAngle
    // turns it on.
    for (int i = 0; i < 3; ++i) m_color[i].setValue(200.0f / 255.0f);
}

Surface::~Surface() {
    if (m_cubeMap) m_cubeMap->Release();
    // The default diffuse layer is in the texture list once it has been added, so it is deleted
    // here and not separately.
    for (int i = 0; i < m_textureLayers.getSize(); ++i) delete m_textureLayers[i];
    for (int i = 0; i < m_vertexColorLayers.getSize(); ++i) delete m_vertexColorLayers[i];
}

void Surface::addTextureLayer(TextureLayer* layer) {
    if (!layer) return;
    // Layers are appended, so list order is the order in which the reader hands them over. The
    // caller must not use a layer that was deleted here.
    if (layer->m_enabled && layer->m_type == fourCC("vcol"))
        m_vertexColorLayers.set(m_vertexColorLayers.getSize(), layer);
    else if (layer->m_enabled && layer->m_texture)
        m_textureLayers.set(m_textureLayers.getSize(), layer);
    else
        delete layer;
}

void Surface::setDefaultDiffuseTexture(Texture* texture) {
    if (!texture) return;
    TextureLayer* layer = new TextureLayer;
    layer->m_type = fourCC("IMAP");
    layer->m_channel = fourCC("DIFF");
    layer->m_projection = 5;
    layer->m_texture = texture;
    // A new layer is enabled, and here it has a texture and the type IMAP, so addTextureLayer
    // keeps it and this pointer stays valid.
    m_defaultDiffuseLayer = layer;
    addTextureLayer(layer);
}

TextureLayer* Surface::findTextureLayer(int n, int32_t channel) const {
    if (n < 1) return nullptr;
    for (int i = 0; i < m_textureLayers.getSize(); ++i) {
        TextureLayer* layer = m_textureLayers[i];
        // The fields are public and can change after adding, so enabled and texture are checked
        // again. n counts down only on matching layers, and the layer that brings it to 0 is
        // returned.
        if (layer->m_channel == channel && layer->m_enabled && layer->m_texture && --n == 0)
            return layer;
    }
    return nullptr;
}

int Surface::countTextureLayers(int32_t channel) const {
    int n = 0;
    while (findTextureLayer(n + 1, channel)) ++n;
    return n;
}

TextureLayer* Surface::getTextureLayer(int i) const {
    return i >= 0 && i < m_textureLayers.getSize() ? m_textureLayers[i] : nullptr;
}

TextureLayer* Surface::getVertexColorLayer(int i) const {
    return i >= 0 && i < m_vertexColorLayers.getSize() ? m_vertexColorLayers[i] : nullptr;
}

Vec3 Surface::getColor(double t) {
    return Vec3(m_color[0].get(t), m_color[1].get(t), m_color[2].get(t)).scale(m_tint);
}

bool Surface::isTransparent(double t) {
    // Any TRAN texture layer counts, whatever the transparency values are.
    return m_additiveTransparency.get(t) != 0.0f || m_transparency.get(t) != 0.0f ||
           findTextureLayer(1, fourCC("TRAN")) != nullptr;
}

void Surface::setSmoothingAngle(float angle) {
    // 0.03490658503988659 is 2 degrees in radians, and an angle at or below it changes nothing.
    // Example: 60 degrees, about 1.0472, gives a threshold of 0.5 - 1e-6, just below the cosine.
    if (angle > 0.03490658503988659) {
        m_smoothing = true;
        m_smoothingThreshold = (float)(cos((double)angle) - 1e-6);
    }
}
