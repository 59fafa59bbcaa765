// Light: the scene node of a LightWave light (distant, point or spot). It turns the light's
// animated settings into what the two lighting paths need at a time: a device light
// (D3DLIGHT9) for the fixed-function path, or one slot of the effect's light arrays. It decides
// whether and how strongly it reaches an object (the per-object light choice of the frame pass),
// gives the view and projection the shadow map is rendered from, owns that render target and
// the light's lens flare, and can make a point light flicker.
//
// The scene reader sets the fields; the scene prepares each light once (device light, lens
// flare, shadow map) and from then on the frame passes evaluate it at their times. Only spot
// lights get shadow maps.
#pragma once

#include <d3d9.h>

#include "obr/node.h"

class Drawable;
class LensFlare;
class LW6Scene;
class Object;
class Texture;

// The global light intensity of a scene class at a time: it scales every light of that scene.
// Defined with the scene class.
float globalLightIntensity(LW6Scene* scene, double time);

class Light : public NodeCommon {
public:
    enum { LIGHT_DISTANT = 0, LIGHT_POINT = 1, LIGHT_SPOT = 2 };
    enum { FALLOFF_NONE = 0, FALLOFF_LINEAR = 1, FALLOFF_INVERSE = 2, FALLOFF_INVERSE_SQUARED = 3 };
    enum { SHADOW_NONE = 0, SHADOW_MAP = 2 };
    // The period a flickering colour lasts is this times 3 or 4 (10/23 s).
    static constexpr float FLICKER_STEP = 0.4347826f;
    static const int NUM_FLICKER_COLORS = 8;

    Light(SceneBase* scene, int index);
    // Deletes the shadow map, then the lens flare.
    ~Light() override;

    // The lens flare, then the shadow map.
    void onDeviceLost() override;
    void onDeviceReset() override;
    // A distant light is a viewer without a position.
    bool isDirectional() const override { return m_lightType == LIGHT_DISTANT; }
    // The world matrix; withEye puts the view-axis matrix in front of it.
    const Matrix& getMatrix(Matrix& out, double time, bool withEye) override;
    // The inverse world matrix; withEye appends the inverse view-axis matrix.
    const Matrix& getInvMatrix(Matrix& out, double time, bool withEye) override;
    // (0, 0, shadow-map size, shadow-map size, 0, 1).
    const D3DVIEWPORT9& getViewport() override;
    // The cone's projection: k = 1 / tan(cone), rows (0.75 k, 0, 0, 0), (0, k, 0, 0),
    // (0, 0, 1, 1), (0, 0, 0, 0); the cone is taken within 0.5..89.5 degrees.
    void updateProjection(double time) override;

    // Readies the light for its scene's drawing, the first time only: the device light's fixed
    // part, the lens flare when the light has one, and the shadow map of a spot light of shadow
    // type 2 by the engine's shadow quality (0 none, 1 half the size, 2 the size), no larger
    // than the engine's shadow depth surface serves. Any light that gets no map ends with
    // shadow type 0.
    void prepare(LW6Scene* scene);
    bool isPrepared() const { return m_prepared; }
    bool isEnabled() const { return m_enabled; }

    int getLightType() const { return m_lightType; }
    // The flag is set and the lens flare exists.
    bool hasLensFlare() const { return m_hasLensFlare && m_lensFlare; }
    LensFlare* getLensFlare() const { return m_lensFlare; }

    // The colour channels at the time; a point light while the engine's flicker switch is on
    // gives instead one colour of the flicker table per flicker period. Intensity not applied.
    Color getColor(double time);
    // Fills the device light for the time: false when lighting is off or the light is off
    // (intensity at most 1e-6).
    bool updateDeviceLight(double time);
    const D3DLIGHT9& getDeviceLight() const { return m_deviceLight; }
    // Whether the light reaches the mesh of the object at the time (also kept, see
    // getReachesObject); returns the object's inverse scale along the light's direction, or 0
    // when the light is off or the object excludes it.
    float reachesObject(Object* object, Drawable* mesh, double time);
    bool getReachesObject() const { return m_reachesObject; }
    // The light's weight for the object by its falloff and its distance to the mesh's bounds.
    float getWeight(Object* object, Drawable* mesh, float time);
    // Writes the light into slot `slot` of the effect's arrays of its kind (slots of 8 and
    // above are ignored).
    void setEffectLight(int slot, double time);

    // Object-space lighting of single points; nothing in the player uses these.
    void prepareForObject(Object* object, Drawable* mesh, double time);
    void illuminate(Color& out, const Vec3& point, const Vec3& normal);
    void getFrustumCorners(const Matrix& m, Vec4 corners[8]);

    // The view-axis matrix of a view axis (0 looks along +X, 1 along -Y, else +Z).
    static Matrix axisMatrix(int viewAxis);
    // The flicker colour of a table index (0 to 7).
    static Color flickerColor(int index);
    // The source of the flicker's random numbers (non-negative ints, as rand gives); null
    // restores rand.
    static void setRandomSource(int (*source)());

    // The scene file's settings.
    void setLightType(int type) { m_lightType = type; }
    EnvelopedValue& colorRed() { return m_color[0]; }
    EnvelopedValue& colorGreen() { return m_color[1]; }
    EnvelopedValue& colorBlue() { return m_color[2]; }
    EnvelopedValue& intensity() { return m_intensity; }
    int getFalloffType() const { return m_falloffType; }
    void setFalloffType(int type) { m_falloffType = type; }
    EnvelopedValue& range() { return m_range; }
    int getViewAxis() const { return m_viewAxis; }
    void setViewAxis(int axis) {
        m_viewAxis = axis;
        m_axisValid = false;
    }
    EnvelopedValue& coneAngle() { return m_coneAngle; }
    EnvelopedValue& edgeAngle() { return m_edgeAngle; }
    bool getNoDiffuse() const { return m_noDiffuse; }
    void setNoDiffuse(bool b) { m_noDiffuse = b; }
    bool getNoSpecular() const { return m_noSpecular; }
    void setNoSpecular(bool b) { m_noSpecular = b; }
    bool getLensFlareFlag() const { return m_hasLensFlare; }
    void setLensFlareFlag(bool b) { m_hasLensFlare = b; }
    int getFlareFade() const { return m_flareFade; }
    void setFlareFade(int bits) { m_flareFade = bits; }
    int getFlareOptions() const { return m_flareOptions; }
    void setFlareOptions(int bits) { m_flareOptions = bits; }
    float getFlareNominalDistance() const { return m_flareNominalDistance; }
    void setFlareNominalDistance(float d) { m_flareNominalDistance = d; }
    EnvelopedValue& flareIntensity() { return m_flareIntensity; }
    EnvelopedValue& flareRotationAngle() { return m_flareRotationAngle; }
    // The projection image of "LightProjImage" (the metascene's texture); not used for drawing.
    Texture* getProjectedImage() const { return m_projectedImage; }
    void setProjectedImage(Texture* image) { m_projectedImage = image; }
    int getAffectsOpenGL() const { return m_affectsOpenGL; }
    void setAffectsOpenGL(int v) { m_affectsOpenGL = v; }
    int getShadowType() const { return m_shadowType; }
    void setShadowType(int type) { m_shadowType = type; }
    int getShadowMapSize() const { return m_shadowMapSize; }
    void setShadowMapSize(int size) { m_shadowMapSize = size; }
    const Color& getShadowColor() const { return m_shadowColor; }
    void setShadowColor(const Color& c) { m_shadowColor = c; }
    float getShadowFuzziness() const { return m_shadowFuzziness; }
    void setShadowFuzziness(float f) { m_shadowFuzziness = f; }
    float getFlickerPeriod() const { return m_flickerPeriod; }

    Texture* getShadowMap() const { return m_shadowMap; }

protected:
    // The falloff type that applies at the range r: none for a range at or below 0 (and for
    // types outside 1..3).
    int falloffFor(float r) const;
    // The light's colour times its intensity at t and the scene's global light intensity.
    Color getScaledColor(double time);
    // Object-space position and direction of the light for the object at t.
    void toObjectSpace(Object* object, double time);
    void updateAxisMatrices();

    D3DLIGHT9 m_deviceLight;
    Matrix m_axis, m_axisInverse;
    bool m_axisValid;
    bool m_enabled;
    bool m_reachesObject;
    int m_lightType;
    EnvelopedValue m_color[3];
    EnvelopedValue m_intensity;
    int m_falloffType;
    EnvelopedValue m_range;
    int m_viewAxis;
    EnvelopedValue m_coneAngle;
    EnvelopedValue m_edgeAngle;
    bool m_noDiffuse, m_noSpecular;
    bool m_hasLensFlare;
    int m_flareFade, m_flareOptions;
    float m_flareNominalDistance;
    EnvelopedValue m_flareIntensity, m_flareRotationAngle;
    LensFlare* m_lensFlare;
    Texture* m_projectedImage;
    int m_affectsOpenGL;
    int m_shadowType;
    int m_shadowMapSize;
    Color m_shadowColor;
    float m_shadowFuzziness;
    Texture* m_shadowMap = nullptr;
    float m_flickerPeriod;
    int m_flickerColor, m_flickerCycle;
    bool m_prepared;
    Vec3 m_objectPosition, m_objectDirection;
    float m_scaleSquared;
};
