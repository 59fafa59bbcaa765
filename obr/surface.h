// Surface and TextureLayer: one LightWave surface of an object file with its animatable material
// channels, its flags and its texture and vertex-colour layers. The LWO2 object reader creates
// and fills surfaces and hands them to the metascene, which owns them; everything else only reads
// them: the shading description collects the layers into texture stages, the shader pairs read
// the channel values and the layers' sampler settings, the mesh reads smoothing and sidedness.
#pragma once

#include <d3d9.h>
#include <stdint.h>

#include "common/binfile/array.h"
#include "common/binfile/str.h"
#include "obr/3dmath.h"
#include "obr/value.h"
#include "obr/vertexmap.h"

class MetaScene;
class Texture;

// A four-character code of the LightWave formats: its four bytes in file order as one 32-bit
// value (the first byte lowest, as the bytes lie in memory), so that a code read from a file
// compares equal to fourCC("COLR"). A multi-character literal orders the bytes the other way.
constexpr int32_t fourCC(const char (&code)[5]) {
    return (int32_t)((uint32_t)(unsigned char)code[0] | ((uint32_t)(unsigned char)code[1] << 8) |
                     ((uint32_t)(unsigned char)code[2] << 16) |
                     ((uint32_t)(unsigned char)code[3] << 24));
}

// The gradient inputs ("PNAM") by index; a layer's gradient input is an index into this table.
const int GRADIENT_INPUT_COUNT = 15;
extern const char* const g_gradientInputNames[GRADIENT_INPUT_COUNT];

// One gradient key ("FKEY", "IKEY"); interpolation 0 linear, 1 spline, 2 step.
struct GradientKey {
    float position;
    float red, green, blue, alpha;
    int interpolation;
};

// One texture block of a surface. The reader fills the fields directly.
class TextureLayer {
public:
    TextureLayer();
    // Lets go of both map tables.
    ~TextureLayer();
    TextureLayer(const TextureLayer&) = delete;
    TextureLayer& operator=(const TextureLayer&) = delete;

    // The address mode of one LightWave wrap code ("WRAP": 0 reset, 1 repeat, 2 mirror, 3 edge)
    // under the device's TextureAddressCaps; 4 and 5 stand as the address modes they name, any
    // other code repeats.
    static int addressModeFromWrap(int wrap, DWORD addressCaps);
    // Both address modes from the wrap codes, then the overrides: spherical projection wraps
    // both, cylindrical wraps U, a texture with TEX_NONPOW2 (textureFlags) clamps both. Set the
    // projection before.
    void setAddressModes(int wrapWidth, int wrapHeight, DWORD addressCaps, int textureFlags);
    // "AAST": with a non-zero flag, switches antialiasing on and sets the maximum anisotropy from
    // the strength (below 1.5: 1, below 3: 2, below 6: 4, else 8).
    void setAntialiasing(int flag, float strength);
    // The texture's flags with those this layer imposes: TRAN adds TEX_ALPHA_MAP, BUMP adds
    // TEX_NORMAL_MAP and removes TEX_CONVERT, any other channel adds TEX_COLOR; blend mode 6
    // (texture displacement) also adds TEX_NORMAL_MAP and removes TEX_CONVERT.
    int imposeTextureFlags(int textureFlags) const;
    // The layer draws its texture as a normal map: channel BUMP, or blend mode 6.
    bool makesNormalMap() const;

    // Any of the centre, rotation and size values is animated.
    bool isMappingAnimated() const;
    // The row-vector matrix T(-c) R S(1/s) with 0.5 added to the translation, from the values
    // at time t; the heading turns the other way. An axis of size 0 maps every point to 0.5.
    Matrix getTextureMatrix(double t);
    // The matrix with which the CPU projections map positions: an explicit one as stored, else
    // T(-c) R of the plain values for cylinders and spheres, else the texture matrix at time 0.
    // Computed once and cached.
    const Matrix& getMappingMatrix();
    // An explicit matrix ("m4x3"): rows 0-3, columns 0-2 of m; column 3 becomes (0, 0, 0, 1).
    void setMappingMatrix(const Matrix& m);

    int32_t m_type;     // "IMAP", "PROC", "GRAD" or "vcol"; -1 unset
    int32_t m_channel;  // "COLR", "LUMI", "DIFF", "REFL", "SPEC", "TRAN", "BUMP", ...; -1 unset
    int m_blendMode;    // "OPAC" type: 0 normal ... 6 texture displacement, 7 additive
    EnvelopedValue m_opacity;  // for "vcol" layers the vertex-colour intensity
    float m_level;             // "rgbl"
    float m_offset;            // "rgbo"
    bool m_enabled;            // "ENAB"
    bool m_negative;           // "NEGA"
    bool m_clamp;              // "clmp": vertex colours may not raise the colour shift
    Texture* m_texture;        // not owned
    EnvelopedValue m_gradient[4];  // red, green, blue, alpha as functions of the gradient input
    Array<GradientKey> m_gradientKeys;
    float m_gradientStart;  // "GRST"
    float m_gradientEnd;    // "GREN"
    int m_gradientInput;    // index into g_gradientInputNames, -1 none
    EnvelopedValue m_center[3];    // "CNTR"
    EnvelopedValue m_rotation[3];  // "ROTA": heading, pitch, bank in radians
    EnvelopedValue m_size[3];      // "SIZE"
    float m_wrapWidth;   // "WRPW"
    float m_wrapHeight;  // "WRPH"
    int m_axis;          // 0 X, 1 Y, 2 Z
    // 0 planar, 1 cylindrical, 2 spherical, 3 cubic, 4 front, 5 UV; 0x3364 mapped position,
    // 0x6D78 mapped vertex-map value; -1 unset.
    int m_projection;
    int m_addressU;  // D3DTEXTUREADDRESS
    int m_addressV;
    float m_anisotropy;
    bool m_antialiasing;   // mip filtering
    bool m_pixelBlending;  // bilinear and anisotropic filtering instead of point sampling
    EnvelopedValue m_bumpAmplitude;  // "TAMP"
    bool m_matrixSet;                // m_mappingMatrix is valid
    Matrix m_mappingMatrix;
    // The maps of the layer's map name by object layer number, shared with the other texture
    // layers of the object file that name the same map.
    LayerMapTable<UVMap> m_uvMaps;
    LayerMapTable<ColorMap> m_colorMaps;  // "vcol" layers only
};

class Surface {
public:
    Surface(MetaScene* owner, const char* fullName);
    // Releases the cube map when set and deletes every layer of both lists.
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // Takes the layer: an enabled "vcol" layer goes to the vertex-colour list, another enabled
    // layer with a texture to the texture-layer list; any other layer is deleted here.
    void addTextureLayer(TextureLayer* layer);
    // Makes a UV-mapped "IMAP" layer of the channel "DIFF" with the texture, remembers it as the
    // default diffuse layer and adds it. A null texture makes nothing.
    void setDefaultDiffuseTexture(Texture* texture);
    TextureLayer* getDefaultDiffuseLayer() const { return m_defaultDiffuseLayer; }

    // The n-th (from 1) enabled layer with a texture of the channel in the texture-layer list;
    // null when there are fewer.
    TextureLayer* findTextureLayer(int n, int32_t channel) const;
    int countTextureLayers(int32_t channel) const;
    int getTextureLayerCount() const { return m_textureLayers.getSize(); }
    TextureLayer* getTextureLayer(int i) const;
    int getVertexColorLayerCount() const { return m_vertexColorLayers.getSize(); }
    TextureLayer* getVertexColorLayer(int i) const;

    float getTransparency(double t) { return m_transparency.get(t); }
    float getAdditiveTransparency(double t) { return m_additiveTransparency.get(t); }
    float getReflection(double t) { return m_reflection.get(t); }
    float getLuminosity(double t) { return m_luminosity.get(t); }
    float getDiffuse(double t) { return m_diffuse.get(t); }
    float getSpecular(double t) { return m_specular.get(t); }
    float getGlossiness(double t) { return m_glossiness.get(t); }
    float getColorHighlights(double t) { return m_colorHighlights.get(t); }
    // The colour channels at t times the tint.
    Vec3 getColor(double t);
    // Sets the plain values of the three colour channels; their envelopes, if any, still win at
    // the next evaluation.
    void setColor(const Vec3& c) {
        m_color[0].setValue(c.x);
        m_color[1].setValue(c.y);
        m_color[2].setValue(c.z);
    }
    // Additive transparency or transparency non-zero at t, or a "TRAN" layer.
    bool isTransparent(double t);

    int getReflectionMode() const { return m_reflectionMode; }
    // "RFOP": 3 is taken as 1.
    void setReflectionMode(int mode) { m_reflectionMode = mode == 3 ? 1 : mode; }
    Texture* getReflectionImage() const { return m_reflectionImage; }
    IDirect3DCubeTexture9* getCubeMap() const { return m_cubeMap; }

    bool isDoubleSided() const { return m_doubleSided; }
    int getBackSurface() const { return m_backSurface; }
    float getSmoothingThreshold() const { return m_smoothingThreshold; }
    // "SMAN" in radians: smoothing only above 2 degrees, with the threshold cos(angle) - 1e-6.
    void setSmoothingAngle(float angle);
    bool isInitialized() const { return m_loaded; }
    MetaScene* getOwner() const { return m_owner; }
    const String& getName() const { return m_name; }

    // The fields, filled by the object reader.
    EnvelopedValue m_transparency;  // "TRAN"
    EnvelopedValue m_luminosity;    // "LUMI"
    EnvelopedValue m_diffuse;       // "DIFF"
    MetaScene* m_owner;
    String m_name;        // object file name and surface name joined by '@'
    String m_sourceName;  // the SURF chunk's source surface
    EnvelopedValue m_color[3];  // "COLR" red, green, blue
    Vec3 m_tint;
    EnvelopedValue m_specular;              // "SPEC"
    EnvelopedValue m_glossiness;            // "GLOS"
    EnvelopedValue m_additiveTransparency;  // "ADTR"
    EnvelopedValue m_reflection;            // "REFL"
    EnvelopedValue m_refractionIndex;       // "RIND"
    EnvelopedValue m_colorHighlights;       // "CLRH"
    EnvelopedValue m_bump;                  // "BUMP" strength
    bool m_doubleSided;
    int m_backSurface;  // index in the object's surface list, -1 none
    bool m_smoothing;
    float m_smoothingThreshold;  // cosine
    bool m_needsBlending;
    int m_reflectionMode;         // "RFOP"
    Texture* m_reflectionImage;   // "RIMG", not owned
    IDirect3DCubeTexture9* m_cubeMap;
    TextureLayer* m_defaultDiffuseLayer;
    bool m_loaded;

private:
    Array<TextureLayer*> m_textureLayers;      // owned, in application order
    Array<TextureLayer*> m_vertexColorLayers;  // owned
};
