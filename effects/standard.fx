// The standard effect: ordinary surfaces on the effect-file lighting path. The vertex function
// lights per vertex as the fixed-function pipeline does; the pixel function combines up to four
// texture layers per channel by LightWave's blend modes, then the specular highlight, the
// reflection image and the shadow maps. Fog is the device's, applied after the pixel function.
//
// Vertex inputs: POSITION, NORMAL and the coordinate sets of the stages, TEXCOORD0 onwards, in
// stage order (COLR, LUMI, DIFF, REFL, SPEC, TRAN, BUMP); with BUMP stages the tangent frame
// follows as the next TEXCOORDs (u direction, v direction, normal, unused).
//
// Vertex outputs: COLOR0 the lit colour of the vertex and COLOR1 its specular highlight, or, when
// layers weight them per pixel, the light falling on the vertex (ambient and diffuse) and the
// highlight at half scale, so that twice the full value still interpolates;
// TEXCOORD0-3 the stage coordinates two by two, then one coordinate each for the reflection
// image and the bump light direction when they are used, then one per shadow map as long as
// coordinates are left.
#include "common.fxh"

sampler2D texCOLR0, texCOLR1, texCOLR2, texCOLR3;
sampler2D texLUMI0, texLUMI1, texLUMI2, texLUMI3;
sampler2D texDIFF0, texDIFF1, texDIFF2, texDIFF3;
sampler2D texREFL0, texREFL1, texREFL2, texREFL3;
sampler2D texSPEC0, texSPEC1, texSPEC2, texSPEC3;
sampler2D texTRAN0, texTRAN1, texTRAN2, texTRAN3;
sampler2D texBUMP0, texBUMP1, texBUMP2, texBUMP3;
sampler2D reflectionZIMG0;
sampler2D shadowZMAP0, shadowZMAP1, shadowZMAP2, shadowZMAP3, shadowZMAP4, shadowZMAP5, shadowZMAP6, shadowZMAP7;

// ---- what the switches make of a variant --------------------------------------------------

static const int firstCOLR = 0;
static const int firstLUMI = firstCOLR + numTexCOLR;
static const int firstDIFF = firstLUMI + numTexLUMI;
static const int firstREFL = firstDIFF + numTexDIFF;
static const int firstSPEC = firstREFL + numTexREFL;
static const int firstTRAN = firstSPEC + numTexSPEC;
static const int firstBUMP = firstTRAN + numTexTRAN;
static const int numStages = firstBUMP + numTexBUMP;
// The tangent frame's first coordinate set (within the twelve a vertex can carry).
static const int tangentSet = numStages < 9 ? numStages : 9;
static const int usedStages = numStages < 8 ? numStages : 8;
static const int envSlot = (usedStages + 1) / 2;
static const int bumpSlot = envSlot + (sphericalEnvmapAvailable ? 1 : 0);
static const int shadowSlot = bumpSlot + (numTexBUMP > 0 ? 1 : 0);
static const int shadowCount = numShadows < 8 - shadowSlot ? numShadows : 8 - shadowSlot;
// The surface colour multiplies the lighting, as the fixed-function material does, when no
// colour layer replaces it (no COLR layer, or a multiplying first one).
static const bool colorInLighting = numTexCOLR == 0 || metaTexCOLRBlendop[0] == 3;
// Without LUMI, DIFF and BUMP layers the vertex lights the surface whole and saturates the
// colour, as the fixed-function pipeline does; otherwise it hands on the light for the pixel
// function to weight by the layers. Likewise the highlight without SPEC layers.
static const bool litInVertex = numTexLUMI == 0 && numTexDIFF == 0 && numTexBUMP == 0;
static const bool highlightInVertex = numTexSPEC == 0;

struct VS_INPUT {
    float4 position : POSITION;
    float3 normal : NORMAL;
    float3 t0 : TEXCOORD0;
    float3 t1 : TEXCOORD1;
    float3 t2 : TEXCOORD2;
    float3 t3 : TEXCOORD3;
    float3 t4 : TEXCOORD4;
    float3 t5 : TEXCOORD5;
    float3 t6 : TEXCOORD6;
    float3 t7 : TEXCOORD7;
    float3 t8 : TEXCOORD8;
    float3 t9 : TEXCOORD9;
    float3 t10 : TEXCOORD10;
    float3 t11 : TEXCOORD11;
};

struct VS_OUTPUT {
    float4 position : POSITION;
    float4 light : COLOR0;
    float4 highlight : COLOR1;
    float4 t0 : TEXCOORD0;
    float4 t1 : TEXCOORD1;
    float4 t2 : TEXCOORD2;
    float4 t3 : TEXCOORD3;
    float4 t4 : TEXCOORD4;
    float4 t5 : TEXCOORD5;
    float4 t6 : TEXCOORD6;
    float4 t7 : TEXCOORD7;
};

// ---- vertex function ----------------------------------------------------------------------

VS_OUTPUT standardVertex(VS_INPUT i) {
    VS_OUTPUT o;
    float4 p = float4(i.position.xyz, 1.0);
    float3 P = mul(p, matWorldView);
    float3 N = safeNormalize(mul(i.normal, matWorldViewNormalized));
    o.position = mul(p, matWorldViewProj);
    Lighting l = lightVertex(P, N);
    float3 surface = colorInLighting ? srfColor.rgb : float3(1.0, 1.0, 1.0);
    o.light = float4(litInVertex ? saturate(surface * (srfLighting.x + srfLighting.y * l.diffuse))
                                 : saturate(0.5 * l.diffuse), 1.0);
    o.highlight = float4(highlightInVertex ? saturate(srfLighting.z * l.specular) : saturate(0.5 * l.specular), 1.0);

    float3 tc[12] = { i.t0, i.t1, i.t2, i.t3, i.t4, i.t5, i.t6, i.t7, i.t8, i.t9, i.t10, i.t11 };
    float4 slots[8];
    for (int k = 0; k < 8; ++k) slots[k] = float4(0.0, 0.0, 0.0, 1.0);
    for (int s = 0; s < 8; ++s) {
        if (s < usedStages) {
            if (s - 2 * (s / 2) == 0) slots[s / 2].xy = tc[s].xy;
            else slots[s / 2].zw = tc[s].xy;
        }
    }
    if (sphericalEnvmapAvailable) {
        // The camera-space reflection vector turned back into world directions (through object
        // space), then onto the reflection image along X as the fixed-function stage maps it:
        // u from z, v from y.
        float3 V = isLocalViewer ? -safeNormalize(P) : float3(0.0, 0.0, -1.0);
        float3 R = 2.0 * dot(V, N) * N - V;
        float3 W = safeNormalize(mul(mul(matWorldViewNormalized, R), (float3x3)matWorldWT));
        slots[envSlot] = float4(0.5 * W.z + 0.5, 0.5 * W.y + 0.5, 0.0, 1.0);
    }
    if (numTexBUMP > 0) {
        // The light direction in the tangent frame that follows the stages' coordinates.
        float3 e0 = safeNormalize(mul(tc[tangentSet], matWorldViewNormalized));
        float3 e1 = safeNormalize(mul(tc[tangentSet + 1], matWorldViewNormalized));
        float3 e2 = safeNormalize(mul(tc[tangentSet + 2], matWorldViewNormalized));
        float3 L = safeNormalize(l.direction);
        slots[bumpSlot] = float4(dot(L, e0), dot(L, e1), dot(L, e2), 0.0);
    }
    for (int j = 0; j < 8; ++j) {
        if (j < shadowCount) slots[shadowSlot + j] = shadowCoord(j, P);
    }
    o.t0 = slots[0];
    o.t1 = slots[1];
    o.t2 = slots[2];
    o.t3 = slots[3];
    o.t4 = slots[4];
    o.t5 = slots[5];
    o.t6 = slots[6];
    o.t7 = slots[7];
    return o;
}

// The variants the engine asks for by name; the switches, not the name, shape each.
VS_OUTPUT vshader0(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshader1(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshader2(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshader3(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshader4(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshader5(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshader6(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshader7(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshader8(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF0(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF1(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF2(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF3(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF4(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF5(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF6(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF7(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderF8(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS0(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS1(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS2(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS3(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS4(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS5(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS6(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS7(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderS8(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF0(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF1(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF2(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF3(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF4(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF5(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF6(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF7(VS_INPUT i) { return standardVertex(i); }
VS_OUTPUT vshaderSF8(VS_INPUT i) { return standardVertex(i); }

// ---- pixel function -----------------------------------------------------------------------

float2 stageUV(float4 slots[8], int s) {
    float4 v = slots[s / 2];
    return s - 2 * (s / 2) == 0 ? v.xy : v.zw;
}

// LightWave's blend modes of a layer value t over the value c, at opacity op; `below` is the
// value before the previous layer (the alpha mode makes t the previous layer's opacity).
float3 blendLayer(float3 c, float3 below, float3 t, int mode, float op) {
    if (mode == 1) return c - t * op;                           // subtractive
    if (mode == 2) return lerp(c, abs(c - t), op);              // difference
    if (mode == 3) return lerp(c, c * t, op);                   // multiply
    if (mode == 4) return lerp(c, c / max(t, 1.0 / 255.0), op); // divide
    if (mode == 5) return lerp(below, c, luminance(t) * op);    // alpha
    if (mode == 6) return c;                                    // texture displacement
    if (mode == 7) return c + t * op;                           // additive
    return lerp(c, t, op);                                      // normal
}

float blendValue(float c, float below, float t, int mode, float op) {
    return blendLayer(float3(c, c, c), float3(below, below, below), float3(t, t, t), mode, op).x;
}

// A COLR layer: its picture at its coordinates, or, for a gradient of the previous layer (input 0
// with a gradient end), its ramp at the luminance of the colour so far.
#define COLOR_LAYER(l)                                                                              \
    if (numTexCOLR > l) {                                                                         \
        float2 uv = metaTexCOLRgInput[l] == 0 && metaTexCOLRgParam[l].w != 0.0                    \
                        ? float2(luminance(base) * metaTexCOLRgParam[l].w, 0.5)                   \
                        : stageUV(slots, firstCOLR + l);                                          \
        float3 t = tex2D(texCOLR##l, uv).rgb;                                                     \
        if (metaTexCOLRInvert[l]) t = 1.0 - t;                                                    \
        float3 before = base;                                                                     \
        base = blendLayer(base, below, t, metaTexCOLRBlendop[l],                                  \
                          metaTexCOLRFullOpacity[l] ? 1.0 : metaTexCOLROpacity[l].x);             \
        below = before;                                                                           \
    }

// A layer of a value channel: the luminance of its picture (the alpha for TRAN).
#define VALUE_LAYER(CH, l, value, below, channel)                                                 \
    if (numTex##CH > l) {                                                                         \
        float4 texel = tex2D(tex##CH##l, stageUV(slots, first##CH + l));                          \
        float t = channel;                                                                        \
        float before = value;                                                                     \
        value = blendValue(value, below, t, metaTex##CH##Blendop[l],                              \
                           metaTex##CH##FullOpacity[l] ? 1.0 : metaTex##CH##Opacity[l]);          \
        below = before;                                                                           \
    }

// A BUMP layer: its normal map bends the normal by its opacity.
#define BUMP_LAYER(l)                                                                               \
    if (numTexBUMP > l) {                                                                         \
        float3 b = tex2D(texBUMP##l, stageUV(slots, firstBUMP + l)).rgb * 2.0 - 1.0;              \
        n = safeNormalize(lerp(n, b, metaTexBUMPFullOpacity[l] ? 1.0 : metaTexBUMPOpacity[l]));   \
    }

#define SHADOW(j)                                                                                  \
    if (shadowCount > j) {                                                                        \
        float4 s = shadowTexel(shadowZMAP##j, slots[shadowSlot + j < 8 ? shadowSlot + j : 7]);                               \
        color *= s.rgb;                                                                           \
        alpha *= s.a;                                                                             \
    }

struct PS_INPUT {
    float4 light : COLOR0;
    float4 highlight : COLOR1;
    float4 t0 : TEXCOORD0;
    float4 t1 : TEXCOORD1;
    float4 t2 : TEXCOORD2;
    float4 t3 : TEXCOORD3;
    float4 t4 : TEXCOORD4;
    float4 t5 : TEXCOORD5;
    float4 t6 : TEXCOORD6;
    float4 t7 : TEXCOORD7;
};

float4 pshader(PS_INPUT i) : COLOR {
    float4 slots[8] = { i.t0, i.t1, i.t2, i.t3, i.t4, i.t5, i.t6, i.t7 };

    // A transparent surface's colour is weighted by 1 - transparency: srfColor carries the
    // weight, and so must colour layers that replace srfColor. Without a reflection the weight
    // is the alpha over 1 - additive transparency (1 under a TRAN layer that is no multiply).
    float weight = 1.0;
    if (!colorInLighting && srfReflectivity.x == 0.0 && srfAddTransparency < 0.9999)
        weight = saturate(srfColor.a / (1.0 - srfAddTransparency));
    float3 base = colorInLighting ? float3(1.0, 1.0, 1.0) : srfColor.rgb / max(weight, 1.0 / 255.0);
    float3 below = base;
    COLOR_LAYER(0)
    COLOR_LAYER(1)
    COLOR_LAYER(2)
    COLOR_LAYER(3)
    base *= weight;

    float lumi = srfLighting.x;
    float belowLumi = lumi;
    VALUE_LAYER(LUMI, 0, lumi, belowLumi, luminance(texel.rgb))
    VALUE_LAYER(LUMI, 1, lumi, belowLumi, luminance(texel.rgb))
    VALUE_LAYER(LUMI, 2, lumi, belowLumi, luminance(texel.rgb))
    VALUE_LAYER(LUMI, 3, lumi, belowLumi, luminance(texel.rgb))
    float diff = srfLighting.y;
    float belowDiff = diff;
    VALUE_LAYER(DIFF, 0, diff, belowDiff, luminance(texel.rgb))
    VALUE_LAYER(DIFF, 1, diff, belowDiff, luminance(texel.rgb))
    VALUE_LAYER(DIFF, 2, diff, belowDiff, luminance(texel.rgb))
    VALUE_LAYER(DIFF, 3, diff, belowDiff, luminance(texel.rgb))

    float3 lightSum = 2.0 * i.light.rgb;
    if (numTexBUMP > 0) {
        // The bent normal against the flat one, towards the light of the vertex.
        float3 n = float3(0.0, 0.0, 1.0);
    BUMP_LAYER(0)
    BUMP_LAYER(1)
    BUMP_LAYER(2)
    BUMP_LAYER(3)
        float3 L = safeNormalize(slots[bumpSlot].xyz);
        float flatLight = max(L.z, 0.05);
        float bend = dot(L, L) > 0.0 ? clamp(saturate(dot(n, L)) / flatLight, 0.0, 4.0) : 1.0;
        // The ambient light stays as it is.
        lightSum = ambientLightColor + max(lightSum - ambientLightColor, 0.0) * bend;
    }
    float3 surface = colorInLighting ? srfColor.rgb : float3(1.0, 1.0, 1.0);
    float3 color = (litInVertex ? i.light.rgb : saturate(surface * (lumi + diff * lightSum))) * base;

    if (specularEnabled) {
        float specular = srfLighting.z;
        float belowSpecular = specular;
    VALUE_LAYER(SPEC, 0, specular, belowSpecular, luminance(texel.rgb))
    VALUE_LAYER(SPEC, 1, specular, belowSpecular, luminance(texel.rgb))
    VALUE_LAYER(SPEC, 2, specular, belowSpecular, luminance(texel.rgb))
    VALUE_LAYER(SPEC, 3, specular, belowSpecular, luminance(texel.rgb))
        color = saturate(color + (highlightInVertex ? i.highlight.rgb : saturate(specular * 2.0 * i.highlight.rgb)));
    }
    if (sphericalEnvmapAvailable) {
        float refl = srfReflectivity.x;
        float belowRefl = refl;
    VALUE_LAYER(REFL, 0, refl, belowRefl, luminance(texel.rgb))
    VALUE_LAYER(REFL, 1, refl, belowRefl, luminance(texel.rgb))
    VALUE_LAYER(REFL, 2, refl, belowRefl, luminance(texel.rgb))
    VALUE_LAYER(REFL, 3, refl, belowRefl, luminance(texel.rgb))
        color = saturate(color + tex2D(reflectionZIMG0, slots[envSlot].xy).rgb * refl);
    }

    // TRAN layers weight the colour (the blend adds the background by 1 - alpha).
    float cover = 1.0;
    float belowCover = cover;
    VALUE_LAYER(TRAN, 0, cover, belowCover, texel.a)
    VALUE_LAYER(TRAN, 1, cover, belowCover, texel.a)
    VALUE_LAYER(TRAN, 2, cover, belowCover, texel.a)
    VALUE_LAYER(TRAN, 3, cover, belowCover, texel.a)
    float alpha = srfColor.a * cover;
    color *= cover;

    SHADOW(0)
    SHADOW(1)
    SHADOW(2)
    SHADOW(3)
    SHADOW(4)
    SHADOW(5)
    SHADOW(6)
    SHADOW(7)
    return float4(color, alpha);
}
