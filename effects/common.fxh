// What every effect file of the player shares: the effect switches (compiled into each variant as
// literals), the effect constants (uploaded by name before each draw) and the per-vertex
// lighting, which lights as the fixed-function pipeline does. Everything is computed in camera
// space: positions by matWorldView, normals by matWorldViewNormalized.
//
// The engine writes the values through its own blocks; these declarations only have to agree on
// the names, the element counts and the types their float counts give.

// ---- effect switches ----------------------------------------------------------------------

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

// ---- effect constants ---------------------------------------------------------------------
// Skinning runs on the CPU, so the bone matrices are not declared here.

float4x4 matWorldViewProj;
float4x3 matWorldView;
float3x3 matWorldViewNormalized;
float4x3 matWorldWT;
float4x4 matWorldLightviewLightprojShadowbias[10];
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
float4 metaTexLUMIOpacity;
float4 metaTexDIFFOpacity;
float4 metaTexREFLOpacity;
float4 metaTexSPECOpacity;
float4 metaTexTRANOpacity;
float4 metaTexBUMPOpacity;
float4 metaTexCOLRgParam[4];
float4 metaTexLUMIgParam[4];
float4 metaTexDIFFgParam[4];
float4 metaTexREFLgParam[4];
float4 metaTexSPECgParam[4];
float4 metaTexTRANgParam[4];
float4 metaTexBUMPgParam[4];

// ---- lighting -----------------------------------------------------------------------------

float3 safeNormalize(float3 v) {
    float l = dot(v, v);
    return l > 0.0 ? v * rsqrt(l) : float3(0.0, 0.0, 0.0);
}

float luminance(float3 c) {
    return dot(c, float3(0.299, 0.587, 0.114));
}

// A point or spot light's falloff at distance d: switch 0 none, 1 linear (a.x + a.y d, not
// below 0), 2 inverse (1 / (a.x + a.y d + a.z d^2)).
float falloff(int type, float3 a, float d) {
    if (type == 1) return max(a.x + a.y * d, 0.0);
    if (type == 2) {
        float q = a.x + a.y * d + a.z * d * d;
        return q > 0.0 ? 1.0 / q : 1.0;
    }
    return 1.0;
}

// The lit sums of one vertex in camera space: the light falling on it (ambient and diffuse,
// without the surface's diffuse value), the specular highlight (Blinn-Phong with the power of
// srfLighting.w, to a local or an infinitely far viewer) and, weighted by how much light each
// brings, the direction the light comes from.
struct Lighting {
    float3 diffuse;
    float3 specular;
    float3 direction;
};

void addLight(inout Lighting l, float3 N, float3 V, float3 toLight, float3 color, float f) {
    float nl = max(dot(N, toLight), 0.0);
    l.diffuse += color * (nl * f);
    l.direction += toLight * (luminance(color) * nl * f);
    if (specularEnabled) {
        float3 h = safeNormalize(toLight + V);
        float nh = max(dot(N, h), 0.0);
        float power = srfLighting.w;
        l.specular += color * ((power > 0.0 ? pow(nh, power) : 1.0) * f);
    }
}

Lighting lightVertex(float3 P, float3 N) {
    Lighting l;
    l.diffuse = ambientLightColor;
    l.specular = float3(0.0, 0.0, 0.0);
    l.direction = float3(0.0, 0.0, 0.0);
    float3 V = isLocalViewer ? -safeNormalize(P) : float3(0.0, 0.0, -1.0);
    for (int i = 0; i < 8; ++i) {
        if (i < numActiveDistantLights)
            addLight(l, N, V, safeNormalize(distantLightDir[i]), distantLightColor[i], 1.0);
    }
    for (int j = 0; j < 8; ++j) {
        if (j < numActivePointLights) {
            float3 v = pointLightPos[j] - P;
            float d = length(v);
            addLight(l, N, V, safeNormalize(v), pointLightColor[j],
                     falloff(pointLightFalloffType[j], pointLightAttenuation[j], d));
        }
    }
    for (int k = 0; k < 8; ++k) {
        if (k < numActiveSpotLights) {
            float3 v = spotLightPos[k] - P;
            float d = length(v);
            float3 toLight = safeNormalize(v);
            // 1 inside the inner cone, 0 outside the outer one, linear between.
            float rho = dot(toLight, safeNormalize(spotLightDir[k]));
            float width = spotLightCosThetaMinusCosPhi[k];
            float inner = rho - spotLightCosTheta[k];
            float cone = width > 0.0 ? saturate(1.0 + inner / width) : (inner >= 0.0 ? 1.0 : 0.0);
            addLight(l, N, V, toLight, spotLightColor[k],
                     cone * falloff(spotLightFalloffType[k], spotLightAttenuation[k], d));
        }
    }
    return l;
}

// ---- shadows ------------------------------------------------------------------------------

// Shadow map j projects the camera-space position through matrix j, as the fixed-function
// stages do with their camera-space coordinates: three coordinates, divided by the third.
float4 shadowCoord(int j, float3 P) {
    float4 c = mul(float4(P, 1.0), matWorldLightviewLightprojShadowbias[j]);
    return float4(c.xy, 0.0, c.z);
}

// What a shadow map lets through at a coordinate of shadowCoord: the map inside it, full light
// outside (as the fixed-function stages' white border gives), whatever the sampler's border.
float4 shadowTexel(sampler2D map, float4 c) {
    float2 uv = c.w != 0.0 ? c.xy / c.w : float2(-1.0, -1.0);
    bool inside = uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0;
    return inside ? tex2D(map, uv) : float4(1.0, 1.0, 1.0, 1.0);
}
