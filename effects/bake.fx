// The bake effect: the lit colour of a surface, for accumulating light additively (the pair
// blends ONE / ONE): the surface colour under its lighting, the specular highlight, and each
// shadow map of the variant's count (up to 8) darkening it.
#include "common.fxh"

sampler2D shadowZMAP0, shadowZMAP1, shadowZMAP2, shadowZMAP3, shadowZMAP4, shadowZMAP5, shadowZMAP6, shadowZMAP7;

static const int bakeShadows = numShadows < 8 ? numShadows : 8;

struct BAKE_INPUT {
    float4 position : POSITION;
    float3 normal : NORMAL;
};

struct BAKE_OUTPUT {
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

BAKE_OUTPUT bakeVertex(BAKE_INPUT i) {
    BAKE_OUTPUT o;
    float4 p = float4(i.position.xyz, 1.0);
    float3 P = mul(p, matWorldView);
    float3 N = safeNormalize(mul(i.normal, matWorldViewNormalized));
    o.position = mul(p, matWorldViewProj);
    Lighting l = lightVertex(P, N);
    o.light = float4(saturate(srfColor.rgb * (srfLighting.x + srfLighting.y * l.diffuse)), 1.0);
    o.highlight = float4(saturate(srfLighting.z * l.specular), 1.0);
    float4 slots[8];
    for (int j = 0; j < 8; ++j) slots[j] = j < bakeShadows ? shadowCoord(j, P) : float4(0.0, 0.0, 0.0, 1.0);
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

// The variants the engine asks for by name (fog and the shadow count).
BAKE_OUTPUT vshader0(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshader1(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshader2(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshader3(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshader4(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshader5(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshader6(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshader7(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshader8(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF0(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF1(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF2(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF3(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF4(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF5(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF6(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF7(BAKE_INPUT i) { return bakeVertex(i); }
BAKE_OUTPUT vshaderF8(BAKE_INPUT i) { return bakeVertex(i); }

#define SHADOW(j)                                                          \
    if (bakeShadows > j) color *= shadowTexel(shadowZMAP##j, slots[j]).rgb;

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
    float3 color = i.light.rgb;
    if (specularEnabled) color = saturate(color + i.highlight.rgb);
    SHADOW(0)
    SHADOW(1)
    SHADOW(2)
    SHADOW(3)
    SHADOW(4)
    SHADOW(5)
    SHADOW(6)
    SHADOW(7)
    return float4(color, 1.0);
}
