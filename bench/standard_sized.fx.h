// An effect file of the size and shape the standard effect file has: the 51 effect switches
// as literals, the 39 effect constants, per-vertex lighting by up to eight distant, point and
// spot lights with their falloff types, fog, texture coordinates for the layers and the shadow
// maps, and a pixel function that stacks up to four layers per channel with their blend
// operations, opacities and gradient inputs, shadow maps and the reflection maps. The literal
// "variantSalt" lets a benchmark make every compile a new variant.
#pragma once

static const char* const STANDARD_SIZED_EFFECT = R"HLSL(
// ---- effect switches ----
int bake;
int specularEnabled;
int isFogEnabled;
int isLocalViewer;
int isCylindricalViewer;
int numActiveDistantLights;
int numActivePointLights;
int numActiveSpotLights;
int pointLightFalloffType[8];
int spotLightFalloffType[8];
int numTexCOLR;
int numTexLUMI;
int numTexDIFF;
int numTexREFL;
int numTexSPEC;
int numTexTRAN;
int numTexTRNL;
int numTexBUMP;
int numShadows;
int metaTexCOLRFullOpacity[4];
int metaTexLUMIFullOpacity[4];
int metaTexDIFFFullOpacity[4];
int metaTexREFLFullOpacity[4];
int metaTexSPECFullOpacity[4];
int metaTexTRANFullOpacity[4];
int metaTexBUMPFullOpacity[4];
int metaTexCOLRInvert[4];
int metaTexLUMIInvert[4];
int metaTexDIFFInvert[4];
int metaTexREFLInvert[4];
int metaTexSPECInvert[4];
int metaTexTRANInvert[4];
int metaTexBUMPInvert[4];
int metaTexCOLRBlendop[4];
int metaTexLUMIBlendop[4];
int metaTexDIFFBlendop[4];
int metaTexREFLBlendop[4];
int metaTexSPECBlendop[4];
int metaTexTRANBlendop[4];
int metaTexBUMPBlendop[4];
int metaTexCOLRgInput[4];
int metaTexLUMIgInput[4];
int metaTexDIFFgInput[4];
int metaTexREFLgInput[4];
int metaTexSPECgInput[4];
int metaTexTRANgInput[4];
int metaTexBUMPgInput[4];
int sphericalEnvmapAvailable;
int cubemapAvailable;
int numBoneWeights;
int displacement;
float variantSalt;

// ---- effect constants ----
float4x4 matWorldViewProj;
float4x3 matWorldView;
float3x3 matWorldViewNormalized;
float4x3 matWorldWT;
float4x4 matWorldLightviewLightprojShadowbias[10];
float4x3 matBone[4];
float time;
float cylindricalScale;
float3 ambientLightColor;
float3 distantLightColor[8];
float3 distantLightDir[8];
float3 pointLightColor[8];
float3 pointLightPos[8];
float3 pointLightAttenuation[8];
float3 spotLightColor[8];
float3 spotLightPos[8];
float3 spotLightDir[8];
float spotLightCosTheta[8];
float spotLightCosThetaMinusCosPhi[8];
float3 spotLightAttenuation[8];
float3 cameraPos;
float4 srfColor;
float4 srfLighting;
float3 srfReflectivity;
float srfAddTransparency;
float3 metaTexCOLROpacity[4];
float metaTexLUMIOpacity[4];
float metaTexDIFFOpacity[4];
float metaTexREFLOpacity[4];
float metaTexSPECOpacity[4];
float metaTexTRANOpacity[4];
float metaTexBUMPOpacity[4];
float4 metaTexCOLRgParam[4];
float4 metaTexLUMIgParam[4];
float4 metaTexDIFFgParam[4];
float4 metaTexREFLgParam[4];
float4 metaTexSPECgParam[4];
float4 metaTexTRANgParam[4];
float4 metaTexBUMPgParam[4];

// ---- samplers ----
sampler2D COLR0; sampler2D COLR1; sampler2D COLR2; sampler2D COLR3;
sampler2D LUMI0; sampler2D DIFF0; sampler2D REFL0; sampler2D SPEC0;
sampler2D TRAN0; sampler2D BUMP0;
sampler2D ZIMG0;
samplerCUBE CUBE0;
sampler2D ZMAP0; sampler2D ZMAP1;

struct VertexIn {
    float4 position : POSITION;
    float3 normal : NORMAL;
    float4 color : COLOR0;
    float2 uv0 : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
    float3 tangent : TANGENT;
};

struct VertexOut {
    float4 position : POSITION;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 t0 : TEXCOORD0;
    float4 t1 : TEXCOORD1;
    float4 t2 : TEXCOORD2;
    float4 t3 : TEXCOORD3;
    float4 t4 : TEXCOORD4;
    float4 t5 : TEXCOORD5;
    float4 t6 : TEXCOORD6;
    float4 t7 : TEXCOORD7;
    float fog : FOG;
};

float falloff(int type, float distance, float3 attenuation)
{
    if (type == 1) return saturate(1 - distance * attenuation.x);
    if (type == 2) return 1 / (attenuation.x + attenuation.y * distance + attenuation.z * distance * distance);
    if (type == 3) return saturate(1 / (1 + distance * distance * attenuation.y));
    return 1;
}

void addLight(float3 color, float3 toLight, float3 normal, float3 toViewer, float strength,
              inout float3 diffuse, inout float3 specular)
{
    float nDotL = dot(normal, toLight);
    float4 terms = lit(nDotL, dot(normal, normalize(toLight + toViewer)), srfLighting.w);
    diffuse += color * terms.y * strength;
    if (specularEnabled) specular += color * terms.z * strength;
}

VertexOut lightVertex(VertexIn v, int texcoords)
{
    VertexOut o = (VertexOut)0;
    float4 position = v.position;
    if (displacement) position.xyz += v.normal * sin(time + position.y) * 0.05;
    o.position = mul(position, matWorldViewProj);
    float3 viewPosition = mul(position, matWorldView);
    float3 normal = normalize(mul(v.normal, matWorldViewNormalized));
    float3 toViewer = isLocalViewer ? normalize(-viewPosition) : float3(0, 0, 1);
    if (isCylindricalViewer) o.position.x *= cylindricalScale;
    float3 diffuse = ambientLightColor;
    float3 specular = 0;
    for (int d = 0; d < numActiveDistantLights; d++)
        addLight(distantLightColor[d], -distantLightDir[d], normal, toViewer, 1, diffuse, specular);
    for (int p = 0; p < numActivePointLights; p++) {
        float3 toLight = pointLightPos[p] - viewPosition;
        float distance = length(toLight);
        addLight(pointLightColor[p], toLight / distance, normal, toViewer,
                 falloff(pointLightFalloffType[p], distance, pointLightAttenuation[p]), diffuse, specular);
    }
    for (int s = 0; s < numActiveSpotLights; s++) {
        float3 toLight = spotLightPos[s] - viewPosition;
        float distance = length(toLight);
        toLight /= distance;
        float cone = saturate((dot(-toLight, spotLightDir[s]) - spotLightCosTheta[s]) /
                              max(spotLightCosThetaMinusCosPhi[s], 1e-4) + 1);
        addLight(spotLightColor[s], toLight, normal, toViewer,
                 cone * falloff(spotLightFalloffType[s], distance, spotLightAttenuation[s]), diffuse, specular);
    }
    float luminosity = srfLighting.x;
    o.diffuse = float4(saturate(diffuse * srfLighting.y + luminosity) * srfColor.rgb, srfColor.a);
    o.specular = float4(saturate(specular * srfLighting.z), 0);
    float4 coords[8];
    coords[0] = float4(v.uv0, 0, 1);
    coords[1] = float4(v.uv1, 0, 1);
    coords[2] = float4(v.uv0 * 2, 0, 1);
    coords[3] = float4(v.uv1 * 2, 0, 1);
    coords[4] = float4(reflect(normalize(viewPosition), normal), 1);
    coords[5] = float4(v.tangent, 1);
    coords[6] = float4(mul(position, matWorldWT), 1);
    coords[7] = float4(normal, 1);
    int slot = texcoords - numShadows;
    for (int i = 0; i < numShadows; i++)
        coords[slot + i] = mul(float4(mul(position, matWorldWT), 1), matWorldLightviewLightprojShadowbias[i]);
    o.t0 = coords[0];
    if (texcoords > 1) o.t1 = coords[1];
    if (texcoords > 2) o.t2 = coords[2];
    if (texcoords > 3) o.t3 = coords[3];
    if (texcoords > 4) o.t4 = coords[4];
    if (texcoords > 5) o.t5 = coords[5];
    if (texcoords > 6) o.t6 = coords[6];
    if (texcoords > 7) o.t7 = coords[7];
    o.fog = isFogEnabled ? viewPosition.z : 0;
    o.position.w += variantSalt * 1e-7;
    return o;
}

VertexOut vshader7(VertexIn v) { return lightVertex(v, 7); }
VertexOut vshaderS7(VertexIn v) { return lightVertex(v, 7); }
VertexOut vshaderF7(VertexIn v) { return lightVertex(v, 7); }
VertexOut vshaderSF7(VertexIn v) { return lightVertex(v, 7); }
VertexOut vshaderSF3(VertexIn v) { return lightVertex(v, 3); }

float3 blend(int op, float3 below, float3 layer, float opacity)
{
    if (op == 1) return below + layer * opacity;
    if (op == 2) return lerp(below, below - layer, opacity);
    if (op == 3) return lerp(below, below * layer, opacity);
    if (op == 4) return lerp(below, below / max(layer, 1e-3), opacity);
    return lerp(below, layer, opacity);
}

float4 layer(sampler2D s, float4 uv, int invert, int gInput, float4 gParam)
{
    float4 c = tex2D(s, uv.xy);
    if (gInput == 1) c = tex2D(s, float2(uv.z * gParam.w, 0.5));
    if (invert) c.rgb = 1 - c.rgb;
    return c;
}

float4 pshader(float4 diffuse : COLOR0, float4 specular : COLOR1, float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1,
               float4 t2 : TEXCOORD2, float4 t3 : TEXCOORD3, float4 t4 : TEXCOORD4, float4 t5 : TEXCOORD5,
               float4 t6 : TEXCOORD6) : COLOR
{
    float4 uv[7] = { t0, t1, t2, t3, t4, t5, t6 };
    float3 color = srfColor.rgb;
    int stage = 0;
    if (numTexCOLR > 0) {
        float4 c = layer(COLR0, uv[0], metaTexCOLRInvert[0], metaTexCOLRgInput[0], metaTexCOLRgParam[0]);
        color = blend(metaTexCOLRBlendop[0], color, c.rgb, metaTexCOLRFullOpacity[0] ? 1 : metaTexCOLROpacity[0].x);
        stage++;
    }
    if (numTexCOLR > 1) {
        float4 c = layer(COLR1, uv[1], metaTexCOLRInvert[1], metaTexCOLRgInput[1], metaTexCOLRgParam[1]);
        color = blend(metaTexCOLRBlendop[1], color, c.rgb, metaTexCOLRFullOpacity[1] ? 1 : metaTexCOLROpacity[1].x);
        stage++;
    }
    if (numTexCOLR > 2) {
        float4 c = layer(COLR2, uv[2], metaTexCOLRInvert[2], metaTexCOLRgInput[2], metaTexCOLRgParam[2]);
        color = blend(metaTexCOLRBlendop[2], color, c.rgb, metaTexCOLRFullOpacity[2] ? 1 : metaTexCOLROpacity[2].x);
        stage++;
    }
    if (numTexCOLR > 3) {
        float4 c = layer(COLR3, uv[3], metaTexCOLRInvert[3], metaTexCOLRgInput[3], metaTexCOLRgParam[3]);
        color = blend(metaTexCOLRBlendop[3], color, c.rgb, metaTexCOLRFullOpacity[3] ? 1 : metaTexCOLROpacity[3].x);
        stage++;
    }
    float3 light = diffuse.rgb;
    if (numTexDIFF > 0) {
        float d = tex2D(DIFF0, uv[stage].xy).r;
        light = blend(metaTexDIFFBlendop[0], light, light * d * 2, metaTexDIFFFullOpacity[0] ? 1 : metaTexDIFFOpacity[0]);
        stage++;
    }
    if (numTexLUMI > 0) {
        float l = tex2D(LUMI0, uv[stage].xy).r;
        light += l * metaTexLUMIOpacity[0];
        stage++;
    }
    float3 result = color * light;
    float3 highlight = specular.rgb;
    if (numTexSPEC > 0) {
        highlight *= tex2D(SPEC0, uv[stage].xy).rgb * (metaTexSPECFullOpacity[0] ? 1 : metaTexSPECOpacity[0]);
        stage++;
    }
    if (specularEnabled) result += highlight;
    if (sphericalEnvmapAvailable) result = lerp(result, tex2D(ZIMG0, uv[4].xy).rgb, srfReflectivity);
    if (cubemapAvailable) result = lerp(result, texCUBE(CUBE0, uv[4].xyz).rgb, srfReflectivity);
    float alpha = diffuse.a;
    if (numTexTRAN > 0) {
        float t = tex2D(TRAN0, uv[stage].xy).a;
        alpha *= metaTexTRANInvert[0] ? 1 - t : t;
    }
    if (numShadows > 0) result *= tex2Dproj(ZMAP0, uv[6]).r;
    if (numShadows > 1) result *= tex2Dproj(ZMAP1, uv[5]).r;
    return float4(result, alpha * (1 - srfAddTransparency)) + variantSalt * 1e-7;
}
)HLSL";
