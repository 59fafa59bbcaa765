#include "obr/fixedfunctionshaderpair.h"

#include <math.h>

#include "obr/engine.h"
#include "obr/renderpass.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"

namespace {

const int32_t CHANNEL_COLR = fourCC("COLR");
const int BLEND_MULTIPLY = 3;
const int PROJECTION_CUBIC = 3;
const int PROJECTION_UV = 5;

D3DCOLORVALUE colorValue(const Vec3& c, float a) {
    D3DCOLORVALUE v;
    v.r = c.x;
    v.g = c.y;
    v.b = c.z;
    v.a = a;
    return v;
}

IDirect3DBaseTexture9* textureAt(Texture* texture, double time) {
    return texture ? texture->getTexture(time) : nullptr;
}

// The surface's reflection at t; a value that is no finite number (an envelope read as written
// may give one) counts as none.
float reflectionAt(Surface* surface, double time) {
    const float reflection = surface->getReflection(time);
    return isfinite(reflection) ? reflection : 0.0f;
}

// D3DTA_TEXTURE, complemented for a negative layer.
DWORD textureArgument(const TextureLayer* layer) {
    return D3DTA_TEXTURE | (layer && layer->m_negative ? D3DTA_COMPLEMENT : 0);
}

// An axis outside X, Y, Z counts as Z, as in the projections of the shading.
int layerAxis(const TextureLayer* layer) {
    return layer->m_axis == 0 || layer->m_axis == 1 ? layer->m_axis : 2;
}

// The states that draw a texel only where its alpha passes 127, without blending.
void setAlphaTest(IDirect3DDevice9* device) {
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 127);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// A layer's anisotropy within 1 .. the device's maximum (a value read as written may lie outside,
// or be no number).
DWORD anisotropyOf(float anisotropy, DWORD maximum) {
    const float top = maximum > 1 ? (float)maximum : 1.0f;
    if (!(anisotropy >= 1.0f)) return 1;
    return anisotropy >= top ? (DWORD)top : (DWORD)anisotropy;
}

void setBlend(IDirect3DDevice9* device, DWORD source) {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, source);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

}  // namespace

FixedFunctionShaderPair::FixedFunctionShaderPair(Engine* engine) : ShaderPair(engine) {}

bool FixedFunctionShaderPair::selectShaders() {
    m_engine->effectConstants->updateMatrices();
    m_engine->d3ddevice->SetVertexShader(nullptr);
    m_engine->d3ddevice->SetPixelShader(nullptr);
    return true;
}

void FixedFunctionShaderPair::setStates(Surface* surface, double time) {
    Engine* engine = m_engine;
    IDirect3DDevice9* device = engine->d3ddevice;
    const SurfaceShading* shading = m_shading;
    const bool vertexColors = shading && shading->hasVertexColors();
    const bool layers = engine->textureLayers && shading;

    // The base colour: white where a colour layer or the vertex colours give it.
    TextureLayer* colorLayer = layers && shading->getColorLayerCount() > 0
                                   ? shading->getStage(shading->getFirstColorStage())
                                   : nullptr;
    const Vec3 white(1.0f, 1.0f, 1.0f);
    Vec3 color = surface->getColor(time);
    if (vertexColors || (colorLayer && colorLayer->m_blendMode != BLEND_MULTIPLY)) color = white;
    Vec3 specularColor = white - surface->getColorHighlights(time) * (white - color);
    if (engine->plainMaterials) {
        color = Vec3(0.9f, 0.9f, 0.9f);
        specularColor = Vec3(0.0f, 0.0f, 0.0f);
    }

    float alpha = 1.0f;
    const float reflection = reflectionAt(surface, time);
    if (reflection != 0.0f && surface->getReflectionMode() == 0) {
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        setBlend(device, D3DBLEND_ONE);
        alpha = 1.0f - reflection;
    } else if (surface->isTransparent(time)) {
        TextureLayer* tran = layers && shading->getTransparencyLayerCount() > 0
                                 ? shading->getStage(shading->getFirstTransparencyStage())
                                 : nullptr;
        const float transparency = surface->getTransparency(time);
        const float additive = surface->getAdditiveTransparency(time);
        const bool oneBit =
            tran && tran->m_texture && (tran->m_texture->getFlags() & TEX_ALPHA_1BIT) != 0;
        // Without a transparency layer, or under a multiplying one, the colour itself is
        // weighted by 1 - transparency below: it blends as premultiplied.
        const bool premultiplied = !tran || tran->m_blendMode == BLEND_MULTIPLY;
        device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        if (tran && (transparency == 0.0f || oneBit))
            setAlphaTest(device);
        else
            setBlend(device, D3DBLEND_ONE);
        if (oneBit)
            setAlphaTest(device);
        else
            setBlend(device, premultiplied ? D3DBLEND_ONE : D3DBLEND_SRCALPHA);
        if (additive != 0.0f) setBlend(device, D3DBLEND_ONE);
        alpha = 1.0f - additive;
        if (premultiplied) {
            color = color * (1.0f - transparency);
            alpha *= 1.0f - transparency;
        }
    } else {
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    }

    const float diffuse = surface->getDiffuse(time);
    const float luminosity = surface->getLuminosity(time);
    const float specular = surface->getSpecular(time);
    const bool hasSpecular = specular > 1e-6f;
    device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE,
                           vertexColors && diffuse > 0.5f ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE,
                           vertexColors && diffuse > 0.5f ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE,
                           vertexColors && luminosity > 0.5f ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);

    D3DMATERIAL9 material;
    material.Diffuse = material.Ambient = colorValue(diffuse * color, alpha);
    material.Specular = colorValue(specular * specularColor, alpha);
    material.Emissive = colorValue(luminosity * color, alpha);
    material.Power = 0.0f;
    if (hasSpecular) {
        float power = powf(2.0f, surface->getGlossiness(time) * 10.0f + 2.0f);
        material.Power = power < 255.0f ? power : 255.0f;
    }
    device->SetMaterial(&material);

    device->SetRenderState(D3DRS_CULLMODE, engine->cullMode);
    // Specular stages add the specular colour themselves.
    const bool specularStages = layers && shading->getSpecularLayerCount() > 0;
    device->SetRenderState(D3DRS_SPECULARENABLE, !specularStages && hasSpecular);
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
}

void FixedFunctionShaderPair::setStage(int stage, TextureLayer* layer, D3DCOLOR borderColor,
                                       double time) {
    IDirect3DDevice9* device = m_engine->d3ddevice;
    device->SetSamplerState(stage, D3DSAMP_ADDRESSU, layer->m_addressU);
    device->SetSamplerState(stage, D3DSAMP_ADDRESSV, layer->m_addressV);
    if (layer->m_addressU == D3DTADDRESS_BORDER || layer->m_addressV == D3DTADDRESS_BORDER)
        device->SetSamplerState(stage, D3DSAMP_BORDERCOLOR, borderColor);
    device->SetSamplerState(stage, D3DSAMP_MIPFILTER,
                            layer->m_antialiasing ? D3DTEXF_LINEAR : D3DTEXF_NONE);
    device->SetSamplerState(stage, D3DSAMP_MAGFILTER,
                            layer->m_pixelBlending ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    device->SetSamplerState(stage, D3DSAMP_MINFILTER,
                            layer->m_pixelBlending ? D3DTEXF_ANISOTROPIC : D3DTEXF_POINT);
    device->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY,
                            anisotropyOf(layer->m_anisotropy, m_engine->caps.MaxAnisotropy));

    if (layer->isMappingAnimated()) {
        // The coordinates are object positions: two columns of the texture matrix give u and
        // v, as the planar projection along the layer's axis takes them.
        const Matrix m = layer->getTextureMatrix(time);
        static const int COLUMNS[3][2] = {{2, 1}, {0, 2}, {0, 1}};
        const int axis = layerAxis(layer);
        const Vec4 f = m.getColumn(COLUMNS[axis][0]);
        const Vec4 g = m.getColumn(COLUMNS[axis][1]);
        device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        m_engine->effectConstants->setTextureMatrix(
            stage, Matrix(f.x, g.x, 0, f.y, g.y, 0, f.z, g.z, 0, f.w, g.w, 0));
    } else {
        device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetTexture(stage, textureAt(layer->m_texture, time));
}

void FixedFunctionShaderPair::setTextures(Surface* surface, double time,
                                          const ObjectLightList& shadowLights) {
    Engine* engine = m_engine;
    IDirect3DDevice9* device = engine->d3ddevice;
    if (!engine->textureLayers || engine->plainMaterials) {
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        return;
    }
    const SurfaceShading* shading = m_shading;
    // The cascade ends where the device's blend stages end; stages it would describe beyond
    // them are left out.
    int stages = (int)engine->caps.MaxTextureBlendStages;
    if (stages > NUM_TEXTURE_MATRICES) stages = NUM_TEXTURE_MATRICES;
    int s = 0;

    const int firstColor = shading ? shading->getFirstColorStage() : 0;
    const int colorCount = shading ? shading->getColorLayerCount() : 0;
    TextureLayer* firstColorLayer = colorCount > 0 ? shading->getStage(firstColor) : nullptr;
    const Vec3 c = surface->getColor(time);
    const D3DCOLOR surfaceColor = Color(c.x, c.y, c.z).toARGB();
    for (int i = firstColor; i < firstColor + colorCount && s < stages; ++i, ++s) {
        TextureLayer* layer = shading->getStage(i);
        setStage(s, layer, surfaceColor, time);
        const int shift = shading->getStageColorShift(i);
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, i);
        device->SetTextureStageState(
            s, D3DTSS_COLOROP,
            shift >= 2 ? D3DTOP_MODULATE4X : (shift == 1 ? D3DTOP_MODULATE2X : D3DTOP_MODULATE));
        device->SetTextureStageState(s, D3DTSS_COLORARG1, textureArgument(layer));
        device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    }

    const int surfaceShift = shading ? shading->getColorShift() : 0;
    if (surfaceShift > 0 && s < stages) {
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000);
        device->SetTextureStageState(
            s, D3DTSS_COLOROP, surfaceShift == 1 ? D3DTOP_MODULATE2X : D3DTOP_MODULATE4X);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE);
        device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        ++s;
    }

    const int firstDiffuse = shading ? shading->getFirstDiffuseStage() : 0;
    const int diffuseCount = shading ? shading->getDiffuseLayerCount() : 0;
    for (int i = firstDiffuse; i < firstDiffuse + diffuseCount && s < stages; ++i, ++s) {
        TextureLayer* layer = shading->getStage(i);
        setStage(s, layer, 0, time);
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, i);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, textureArgument(layer));
        device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    }

    if (shading && shading->getSpecularLayerCount() > 0 && s < stages) {
        const int i = shading->getFirstSpecularStage();
        TextureLayer* layer = shading->getStage(i);
        setStage(s, layer, 0, time);
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, i);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
        device->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_SPECULAR);
        device->SetTextureStageState(s, D3DTSS_COLORARG2, textureArgument(layer));
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_SPECULAR);
        ++s;
    }

    Texture* reflectionImage = surface->getReflectionImage();
    if (reflectionImage && surface->getReflectionMode() == 2 && engine->reflections &&
        s < stages) {
        device->SetTexture(s, reflectionImage->getTexture(time));
        const DWORD level = (DWORD)(clamp(reflectionAt(surface, time), 0.0f, 1.0f) * 255.0f);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000 | level * 0x010101);
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX,
                                     D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        device->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
        device->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        // The camera-space reflection vector back in world directions, then onto the sphere
        // map along the colour layer's axis.
        int axis = 0;
        if (firstColorLayer && firstColorLayer->m_projection != PROJECTION_CUBIC &&
            firstColorLayer->m_projection != PROJECTION_UV)
            axis = layerAxis(firstColorLayer);
        static const Matrix SPHERE[3] = {
            Matrix(0, 0, 0, 0, 0.5f, 0, 0.5f, 0, 0, 0.5f, 0.5f, 0),
            Matrix(0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0),
            Matrix(0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0.5f, 0)};
        Matrix inverseView = engine->effectConstants->getView().inverseAffine();
        inverseView(3, 0) = inverseView(3, 1) = inverseView(3, 2) = 0.0f;
        engine->effectConstants->setTextureMatrix(s,
                                                  Matrix::mulAffine(inverseView, SPHERE[axis]));
        ++s;
    }

    if (shading && shading->getTransparencyLayerCount() > 0 && s < stages) {
        const int i = shading->getFirstTransparencyStage();
        TextureLayer* layer = shading->getStage(i);
        setStage(s, layer, 0, time);
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, i);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device->SetTextureStageState(s, D3DTSS_COLORARG1,
                                     textureArgument(layer) | D3DTA_ALPHAREPLICATE);
        device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, textureArgument(layer));
        device->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        // A negative opacity that is the colour texture's own alpha samples the colour texture.
        Texture* colorTexture = firstColorLayer ? firstColorLayer->m_texture : nullptr;
        if (layer->m_negative && colorTexture && layer->m_texture &&
            colorTexture->m_alphaTexture == layer->m_texture)
            device->SetTexture(s, colorTexture->getTexture(time));
        ++s;
    }

    const bool border = (engine->caps.TextureAddressCaps & D3DPTADDRESSCAPS_BORDER) != 0;
    for (const ObjectLight& entry : shadowLights) {
        if (s >= stages) break;
        const int n = shadowMatrixIndex(shadowLights, entry.light);
        if (n < 0) continue;
        device->SetSamplerState(s, D3DSAMP_ADDRESSU,
                                border ? D3DTADDRESS_BORDER : D3DTADDRESS_CLAMP);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV,
                                border ? D3DTADDRESS_BORDER : D3DTADDRESS_CLAMP);
        if (border) device->SetSamplerState(s, D3DSAMP_BORDERCOLOR, 0xFFFFFFFF);
        device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        device->SetTexture(s, entry.light->getShadowMap()->getTexture(time));
        engine->effectConstants->setTextureMatrix(s, engine->effectConstants->getShadowMatrix(n));
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
        device->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS,
                                     D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        ++s;
    }

    if (s < stages) {
        device->SetTexture(s, nullptr);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
}

FixedFunctionNullShaderPair::FixedFunctionNullShaderPair(Engine* engine) : ShaderPair(engine) {}

bool FixedFunctionNullShaderPair::selectShaders() {
    m_engine->effectConstants->updateMatrices();
    m_engine->d3ddevice->SetVertexShader(nullptr);
    m_engine->d3ddevice->SetPixelShader(nullptr);
    return true;
}

void FixedFunctionNullShaderPair::setTextures(Surface*, double, const ObjectLightList&) {
    IDirect3DDevice9* device = m_engine->d3ddevice;
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

void FixedFunctionNullShaderPair::setStates(Surface*, double) {
    IDirect3DDevice9* device = m_engine->d3ddevice;
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    D3DMATERIAL9 material;
    const D3DCOLORVALUE black = {0.0f, 0.0f, 0.0f, 1.0f};
    material.Diffuse = material.Ambient = material.Specular = black;
    material.Emissive.r = g_shadowColor.r;
    material.Emissive.g = g_shadowColor.g;
    material.Emissive.b = g_shadowColor.b;
    material.Emissive.a = g_shadowColor.a;
    material.Power = 0.0f;
    device->SetMaterial(&material);
    device->SetRenderState(D3DRS_CULLMODE, m_engine->cullMode);
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    device->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}
