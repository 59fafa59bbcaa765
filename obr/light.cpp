/*
 * Holds a scene light's animated parameters and turns them into the form each rendering path uses:
 * a fixed-function D3DLIGHT9 (updateDeviceLight), effect constants for a shader slot
 * (setEffectLight), and a per-vertex shade in object space (prepareForObject, then illuminate).
 * prepare runs once before use. It sets the device light's type and defaults and makes the lens
 * flare and shadow map, which the destructor deletes and to which device loss and reset are passed
 * on. illuminate reads the attenuation, range and cone angles that the last updateDeviceLight
 * wrote. getMatrix and getInvMatrix add the turn of the chosen view axis when the eye is asked
 * for.
 */
#include "obr/light.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "common/binfile/report.h"
#include "obr/drawable.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/generatedtexture.h"
#include "obr/lensflare.h"
#include "obr/object.h"
#include "obr/scenebase.h"

namespace {

const float PI = 3.14159265358979f;
const float DEGREE = PI / 180.0f;
// The cone of the shadow projection stays within these, so that 1 / tan(cone) is finite and
// positive.
const float MIN_CONE = 0.5f * DEGREE;
const float MAX_CONE = 89.5f * DEGREE;
const float NO_RANGE = 1e19f;
const float OFF_INTENSITY = 1e-6f;

// Replaced through setRandomSource, where null restores rand. Both the flicker period and the
// flicker colours draw from it.
int (*g_randomSource)() = rand;

int nextRandom() { return g_randomSource(); }

const unsigned char FLICKER_TABLE[Light::NUM_FLICKER_COLORS][3] = {
    {255, 255, 255}, {64, 255, 255}, {0, 255, 0},   {0, 0, 255},
    {0, 255, 255},   {255, 64, 64},  {0, 255, 255}, {255, 255, 0},
};

D3DCOLORVALUE colorValue(const Color& c) {
    D3DCOLORVALUE v = {c.r, c.g, c.b, c.a};
    return v;
}

const D3DCOLORVALUE BLACK = {0.0f, 0.0f, 0.0f, 0.0f};

Vec3 rgb(const Color& c) { return Vec3(c.r, c.g, c.b); }

}  // namespace

Light::Light(SceneBase* scene, int index)
    : NodeCommon(scene, NODE_LIGHT, index), m_axis(g_identity), m_axisInverse(g_identity),
      m_axisValid(false), m_enabled(false), m_reachesObject(false), m_lightType(LIGHT_DISTANT),
      m_intensity(0.0f), m_falloffType(FALLOFF_NONE), m_range(1.0f), m_viewAxis(AXIS_Z),
      m_coneAngle(0.5235988f), m_edgeAngle(0.0872665f), m_noDiffuse(false), m_noSpecular(false),
      m_hasLensFlare(false), m_flareFade(0), m_flareOptions(0), m_flareNominalDistance(1.0f),
      m_flareIntensity(0.0f), m_flareRotationAngle(0.0f), m_lensFlare(nullptr),
      m_projectedImage(nullptr), m_affectsOpenGL(0), m_shadowType(SHADOW_NONE), m_shadowMapSize(1024),
      m_shadowColor(0.0f, 0.0f, 0.0f), m_shadowFuzziness(-0.0001f), m_flickerColor(0),
      m_flickerCycle(0), m_prepared(false), m_objectPosition(0, 0, 0),
      m_objectDirection(0, 0, 1), m_scaleSquared(1.0f) {
    memset(&m_deviceLight, 0, sizeof(m_deviceLight));
    for (EnvelopedValue& c : m_color) c.setValue(0.0f);
    // One random bit picks a period of 3 or 4 steps, so the lights of a scene change colour out of
    // step.
    m_flickerPeriod = FLICKER_STEP * ((nextRandom() & 1) ? 3.0f : 4.0f);
}

Light::~Light() {
    delete m_shadowMap;
    m_shadowMap = nullptr;
    delete m_lensFlare;
    m_lensFlare = nullptr;
}

void Light::setRandomSource(int (*source)()) { g_randomSource = source ? source : rand; }

Color Light::flickerColor(int index) {
    // The unsigned modulo keeps any index, including a negative one, within the table.
    const unsigned char* c = FLICKER_TABLE[(unsigned)index % NUM_FLICKER_COLORS];
    return Color(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f);
}

void Light::onDeviceLost() {
    if (m_lensFlare) m_lensFlare->onDeviceLost();
    if (m_shadowMap) m_shadowMap->onDeviceLost();
}

void Light::onDeviceReset() {
    if (m_lensFlare) m_lensFlare->onDeviceReset();
    if (m_shadowMap) m_shadowMap->onDeviceReset();
}

void Light::prepare(LW6Scene* scene) {
    // A second call does nothing, so the flare and shadow map are made only once.
    if (m_prepared) return;
    switch (m_lightType) {
    case LIGHT_DISTANT: m_deviceLight.Type = D3DLIGHT_DIRECTIONAL; break;
    case LIGHT_SPOT: m_deviceLight.Type = D3DLIGHT_SPOT; break;
    default: m_deviceLight.Type = D3DLIGHT_POINT; break;
    }
    // Colours start black and the range unlimited; updateDeviceLight fills them in for each frame
    // the light is on.
    m_deviceLight.Diffuse = m_deviceLight.Specular = m_deviceLight.Ambient = BLACK;
    m_deviceLight.Range = NO_RANGE;
    m_deviceLight.Falloff = 1.0f;
    m_deviceLight.Attenuation0 = 1.0f;
    m_deviceLight.Attenuation1 = 0.0f;
    m_deviceLight.Attenuation2 = 0.0f;
    m_enabled = true;

    Engine* engine = getEngine();
    if (m_hasLensFlare) m_lensFlare = new LensFlare(engine, this, scene);

    // The shadow pass renders the maps of spot lights only: any other light would have a map
    // that is never drawn and a frustum it does not have.
    if (m_shadowType == SHADOW_MAP && m_lightType != LIGHT_SPOT) m_shadowType = SHADOW_NONE;
    if (m_shadowType == SHADOW_MAP) {
        const int quality = engine ? engine->shadowQuality : 0;
        // Quality 1 halves the map (1024 becomes 512). Quality 0 or below turns shadows off, and a
        // size below 1 is reported.
        int size = quality == 1 ? m_shadowMapSize / 2 : m_shadowMapSize;
        if (quality <= 0) {
            m_shadowType = SHADOW_NONE;
        } else if (size < 1) {
            REPORT_ERROR("Light \"%s\": shadow-map size %d is below 1; the light casts no shadow\n",
                         quotedName(getName().c_str()).c_str(), size);
            m_shadowType = SHADOW_NONE;
        } else {
            // No map larger than the depth surface it is rendered with.
            const int served = engine->reserveShadowMapSize(size);
            if (served < 1) {
                REPORT_ERROR("Light \"%s\": no shadow depth surface; the light casts no shadow\n",
                             quotedName(getName().c_str()).c_str());
                m_shadowType = SHADOW_NONE;
            } else {
                // The engine may serve less than was asked for. The map takes the served size, and
                // m_shadowMapSize records it so that getViewport matches the map.
                if (served < size) size = served;
                m_shadowMapSize = size;
                m_shadowMap = new RenderTargetTexture(engine, "ShadowMapTex", size, size);
            }
        }
    }
    m_prepared = true;
}

Color Light::getColor(double time) {
    Engine* engine = getEngine();
    if (m_lightType == LIGHT_POINT && engine && engine->lightFlicker) {
        // The colour changes once per period: with a period of 2, times 0 to just below 2 are
        // cycle 0, and time 2 starts cycle 1 and draws a new colour.
        const int cycle = (int)(time / m_flickerPeriod);
        // The light starts at colour 0 and cycle 0, so it shows table entry 0 until the cycle
        // changes; going back in time also draws a new colour.
        if (cycle != m_flickerCycle) {
            m_flickerColor = (int)((unsigned)nextRandom() % NUM_FLICKER_COLORS);
            m_flickerCycle = cycle;
        }
        return flickerColor(m_flickerColor);
    }
    return Color(m_color[0].get(time), m_color[1].get(time), m_color[2].get(time), 1.0f);
}

Color Light::getScaledColor(double time) {
    // The colour times the intensity, and also times the scene's global intensity when the scene
    // is an LW6Scene.
    Color c = getColor(time) * m_intensity.get(time);
    LW6Scene* scene = m_scene ? m_scene->asScene() : nullptr;
    if (scene) c = c * globalLightIntensity(scene, time);
    return c;
}

int Light::falloffFor(float r) const {
    // Unknown falloff types and a range of zero or below (or NaN) mean no falloff, so the
    // divisions by r in the callers never see r <= 0.
    if (m_falloffType < FALLOFF_LINEAR || m_falloffType > FALLOFF_INVERSE_SQUARED) return FALLOFF_NONE;
    return r > 0.0f ? m_falloffType : FALLOFF_NONE;
}

bool Light::updateDeviceLight(double time) {
    Engine* engine = getEngine();
    // The negated comparison also treats a NaN intensity as off.
    if (!engine || !engine->lighting || !(m_intensity.get(time) > OFF_INTENSITY)) return false;
    updateMatrix(time);

    Color c = getScaledColor(time);
    if (engine->doubleLightIntensity) c = c * 2.0f;
    m_deviceLight.Diffuse = m_noDiffuse ? BLACK : colorValue(c);
    m_deviceLight.Specular = m_noSpecular ? BLACK : colorValue(c);
    const Vec3 position = m_world.getTranslation();
    const Vec3 direction = m_world.getRow(2);
    m_deviceLight.Position = {position.x, position.y, position.z};
    m_deviceLight.Direction = {direction.x, direction.y, direction.z};

    const float r = m_range.get(time);
    const float avg = (c.r + c.g + c.b) / 3.0f;
    switch (falloffFor(r)) {
    case FALLOFF_LINEAR:
        m_deviceLight.Attenuation0 = 1.0f;
        m_deviceLight.Attenuation1 = 0.0f;
        // Linear falloff is rendered with a squared term: f = 1 + 4d²/r² is 2 at half the range
        // and 5 at the range. The cut-off grows with the square root of the average brightness and
        // is tripled unless the intensity is doubled.
        m_deviceLight.Attenuation2 = 4.0f / (r * r);
        m_deviceLight.Range = sqrtf(avg) * r * (engine->doubleLightIntensity ? 1.0f : 3.0f);
        break;
    case FALLOFF_INVERSE:
        m_deviceLight.Attenuation0 = 0.0f;
        // Inverse falloff: the attenuation d / r is 1 at the range. At average brightness 1 the
        // cut-off is 36 ranges away.
        m_deviceLight.Attenuation1 = 1.0f / r;
        m_deviceLight.Attenuation2 = 0.0f;
        m_deviceLight.Range = avg * r * 36.0f;
        break;
    case FALLOFF_INVERSE_SQUARED:
        m_deviceLight.Attenuation0 = 0.0f;
        m_deviceLight.Attenuation1 = 0.0f;
        // Inverse square: (d / r)². At average brightness 1 the cut-off is 6r, where the light has
        // fallen to 1/36.
        m_deviceLight.Attenuation2 = 1.0f / (r * r);
        m_deviceLight.Range = sqrtf(avg) * r * 6.0f;
        break;
    default:
        m_deviceLight.Range = NO_RANGE;
        m_deviceLight.Attenuation0 = 1.0f;
        m_deviceLight.Attenuation1 = 0.0f;
        m_deviceLight.Attenuation2 = 0.0f;
        break;
    }

    // The platform takes a spot light whose inner cone lies within its outer cone and whose
    // outer cone is at most pi.
    const float cone = m_coneAngle.get(time);
    const float edge = m_edgeAngle.get(time);
    // Phi is the full outer cone, twice the half angle, kept within 0 to pi. Theta is the full
    // inner cone, narrowed by the edge and kept within Phi. With cone 0.5 and edge 0.1, Theta is
    // 0.8 and Phi is 1.0.
    const float phi = clamp(2.0f * m_coneAngle.getValue(), 0.0f, PI);
    m_deviceLight.Phi = phi;
    m_deviceLight.Theta = clamp(2.0f * (cone - edge), 0.0f, phi);
    return true;
}

void Light::toObjectSpace(Object* object, double time) {
    // The light's place is its world matrix at t: the device light holds the same after
    // updateDeviceLight in this pass, and the effect path never fills the device light.
    Matrix world, inverse;
    getMatrix(world, time, false);
    object->getInvMatrix(inverse, time, true);
    // Transforming by the object's inverse puts the light in the object's own space, so illuminate
    // can take points and normals as the object stores them.
    m_objectPosition = world.getTranslation().transformPoint(inverse);
    // The direction is not normalised here. Its length carries the object's scale and is what
    // reachesObject returns.
    m_objectDirection = world.getRow(2).transformDirection(inverse);
}

float Light::reachesObject(Object* object, Drawable* mesh, double time) {
    Engine* engine = getEngine();
    if (!object || !engine || !engine->lighting || !(m_intensity.get(time) > OFF_INTENSITY) ||
        object->isLightExcluded(getIndex())) {
        m_reachesObject = false;
        return 0.0f;
    }
    toObjectSpace(object, time);
    // s is the object-space length of the light's axis. prepareForObject uses it to normalise the
    // direction and rescale distances.
    const float s = m_objectDirection.length();
    const float r = m_range.get(time);
    if (mesh && mesh->hasValidBounds() && falloffFor(r) != FALLOFF_NONE) {
        const float d = (m_objectPosition - mesh->getCenter()).length() - mesh->getRadius();
        // The range, times 10 and scaled by s, is compared with the gap from the light to the
        // mesh's bounding sphere. With r 1 and s 1, a sphere whose surface is up to 10 away is
        // reached.
        m_reachesObject = r * 10.0f * s >= d;
    } else {
        // Without valid bounds, or without falloff, the light is taken to reach the object.
        m_reachesObject = true;
    }
    return s;
}

float Light::getWeight(Object* object, Drawable* mesh, float time) {
    const float w = m_intensity.get(time);
    if (!object || !mesh) return w;
    toObjectSpace(object, time);
    const float r = m_range.get(time);
    const float e = mesh->distanceToBounds(m_objectPosition);
    switch (falloffFor(r)) {
    case FALLOFF_LINEAR: {
        // Linear weight falls to zero at the range: e = r / 4 gives w times 0.75.
        const float f = 1.0f - e / r;
        return w * (f > 0.0f ? f : 0.0f);
    }
    case FALLOFF_INVERSE: return w / e;
    case FALLOFF_INVERSE_SQUARED: return w / (e * e);
    default: return w;
    }
}

void Light::setEffectLight(int slot, double time) {
    Engine* engine = getEngine();
    if (!engine || slot < 0 || slot >= MAX_EFFECT_LIGHTS) return;
    EffectConstants* constants = engine->effectConstants;
    EffectSwitches* switches = engine->effectSwitches;
    const Vec3 color = rgb(getScaledColor(time));
    const Matrix& view = constants->getView();
    Matrix world;
    getMatrix(world, time, true);
    // The effect gets the negated z axis, opposite to the device light's Direction, in view space
    // and of unit length.
    Vec3 direction = (-world.getRow(2)).transformDirection(view);
    direction.normalize();
    const Vec3 position = world.getTranslation().transformPoint(view);

    // Falloff switch and attenuation terms of point and spot lights.
    int falloffSwitch = 0;
    Vec3 attenuation(1.0f, 0.0f, 0.0f);
    // Distant lights keep falloff switch 0 and terms (1, 0, 0).
    if (m_lightType != LIGHT_DISTANT) {
        const float r = m_range.get(time);
        // Linear uses switch 1. Inverse and inverse square share switch 2 and differ only in which
        // term carries the range.
        switch (falloffFor(r)) {
        case FALLOFF_LINEAR:
            falloffSwitch = 1;
            attenuation = Vec3(1.0f, -1.0f / r, 0.0f);
            break;
        case FALLOFF_INVERSE:
            falloffSwitch = 2;
            attenuation = Vec3(0.0f, 1.0f / r, 0.0f);
            break;
        case FALLOFF_INVERSE_SQUARED:
            falloffSwitch = 2;
            attenuation = Vec3(0.0f, 0.0f, 1.0f / (r * r));
            break;
        default: break;
        }
    }

    switch (m_lightType) {
    case LIGHT_DISTANT:
        constants->setDistantLightColor(slot, color);
        constants->setDistantLightDir(slot, direction);
        break;
    case LIGHT_POINT:
        constants->setPointLightColor(slot, color);
        constants->setPointLightPos(slot, position);
        switches->setPointLightFalloffType(slot, falloffSwitch);
        constants->setPointLightAttenuation(slot, attenuation);
        break;
    case LIGHT_SPOT: {
        constants->setSpotLightColor(slot, color);
        constants->setSpotLightPos(slot, position);
        constants->setSpotLightDir(slot, direction);
        // The inner cosine uses the half angle less the edge, and the outer cosine the cone's
        // value alone. Their difference is passed already worked out.
        const float cosTheta = cosf(m_coneAngle.get(time) - m_edgeAngle.get(time));
        constants->setSpotLightCosTheta(slot, cosTheta);
        constants->setSpotLightCosThetaMinusCosPhi(slot, cosTheta - cosf(m_coneAngle.getValue()));
        switches->setSpotLightFalloffType(slot, falloffSwitch);
        constants->setSpotLightAttenuation(slot, attenuation);
        break;
    }
    default: break;
    }
}

void Light::prepareForObject(Object* object, Drawable* mesh, double time) {
    const float s = reachesObject(object, mesh, time);
    // Zero means the light is off, excluded or does not reach the object; the direction and scale
    // from before are kept.
    if (s == 0.0f) return;
    // The direction is normalised for illuminate, and m_scaleSquared turns object-space squared
    // lengths back to world scale. With s 0.5, m_scaleSquared is 4, so an object-space distance of
    // 3 counts as 6.
    m_objectDirection /= s;
    m_scaleSquared = (1.0f / s) * (1.0f / s);
}

void Light::illuminate(Color& out, const Vec3& point, const Vec3& normal) {
    float factor;
    if (m_lightType == LIGHT_DISTANT) {
        // The cosine between the normal and the way the light travels, kept at 0 or above.
        factor = -m_objectDirection.dot(normal);
        if (factor < 0.0f) factor = 0.0f;
    } else {
        const Vec3 q = m_objectPosition - point;
        const float d = sqrtf(q.dot(q) * m_scaleSquared);
        factor = q.dot(normal) / d;
        // The negated test also turns a NaN from a zero distance into 0.
        if (!(factor > 0.0f)) factor = 0.0f;
        if (m_falloffType != FALLOFF_NONE) {
            // Beyond the device light's range the point gets nothing. Inside it, attenuation is
            // applied only when it dims (f above 1), never to brighten.
            if (d > m_deviceLight.Range) {
                factor = 0.0f;
            } else {
                const float f = m_deviceLight.Attenuation0 + m_deviceLight.Attenuation1 * d +
                                m_deviceLight.Attenuation2 * d * d;
                if (f > 1.0f) factor /= f;
            }
        }
        if (m_lightType == LIGHT_SPOT) {
            float c = -q.dot(m_objectDirection) / d;
            if (c < 0.0f) c = 0.0f;
            // Theta and Phi are full cones, so halving them gives the inner and outer cosines.
            // Between the two, the factor falls linearly to 0: with ci 0.9, co 0.8 and c 0.85, it
            // is halved.
            const float ci = cosf(m_deviceLight.Theta * 0.5f);
            const float co = cosf(m_deviceLight.Phi * 0.5f);
            if (c <= ci) factor = c < co ? 0.0f : factor * (c - co) / (ci - co);
        }
    }
    out = Color(factor * m_deviceLight.Diffuse.r, factor * m_deviceLight.Diffuse.g,
                factor * m_deviceLight.Diffuse.b, 1.0f);
}

void Light::getFrustumCorners(const Matrix& m, Vec4 corners[8]) {
    // The four near corners all lie at the light's origin, the apex of a pyramid. The far corners
    // lie at z 100, spread in x and y by k = 1 / tan of the cone at time 0.
    const float k = 1.0f / tanf(m_coneAngle.get(0.0));
    const Vec4 origin = Vec3(0, 0, 0).transformHomogeneous(m);
    for (int i = 0; i < 4; ++i) corners[i] = origin;
    const Vec3 far[4] = {Vec3(75 * k, -100 * k, 100), Vec3(75 * k, 100 * k, 100),
                         Vec3(-75 * k, -100 * k, 100), Vec3(-75 * k, 100 * k, 100)};
    for (int i = 0; i < 4; ++i) corners[4 + i] = far[i].transformHomogeneous(m);
}

Matrix Light::axisMatrix(int viewAxis) {
    switch (viewAxis) {
    // The turn for a light that looks along x or y; any other axis uses the identity.
    case AXIS_X: return Matrix(0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 0);
    case AXIS_Y: return Matrix(1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0);
    default: return g_identityAffine;
    }
}

void Light::updateAxisMatrices() {
    m_axis = axisMatrix(m_viewAxis);
    m_axisInverse = m_axis.inverseAffine();
    m_axisValid = true;
}

const Matrix& Light::getMatrix(Matrix& out, double time, bool withEye) {
    Node::getMatrix(out, time, false);
    if (withEye) {
        // The axis matrices are made on first use and then kept.
        if (!m_axisValid) updateAxisMatrices();
        out = Matrix::mulAffine(m_axis, out);
    }
    return out;
}

const Matrix& Light::getInvMatrix(Matrix& out, double time, bool withEye) {
    Node::getInvMatrix(out, time, false);
    if (withEye) {
        if (!m_axisValid) updateAxisMatrices();
        // The inverse turn is multiplied on the side opposite to getMatrix's, so the two results
        // stay inverses of each other.
        out = Matrix::mulAffine(out, m_axisInverse);
    }
    return out;
}

const D3DVIEWPORT9& Light::getViewport() {
    m_viewport.X = 0;
    m_viewport.Y = 0;
    // A size of zero or below gives an empty viewport.
    m_viewport.Width = (DWORD)(m_shadowMapSize > 0 ? m_shadowMapSize : 0);
    m_viewport.Height = m_viewport.Width;
    m_viewport.MinZ = 0.0f;
    m_viewport.MaxZ = 1.0f;
    return m_viewport;
}

void Light::updateProjection(double time) {
    float cone = m_coneAngle.get(time);
    // The negated test also replaces a NaN cone with the minimum. A cone of 0.1 degree becomes 0.5
    // degree, so k stays finite.
    if (!(cone >= MIN_CONE)) cone = MIN_CONE;
    if (cone > MAX_CONE) cone = MAX_CONE;
    const float k = 1.0f / tanf(cone);
    for (float& e : m_projection.m) e = 0.0f;
    // x is scaled by 0.75k and y by k. The (2, 3) entry copies z into w for the perspective
    // divide.
    m_projection(0, 0) = 0.75f * k;
    m_projection(1, 1) = k;
    m_projection(2, 2) = 1.0f;
    m_projection(2, 3) = 1.0f;
    m_projectionValid = true;
}
