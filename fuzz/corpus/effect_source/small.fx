float4x4 matWorldViewProj;
float4x3 matWorldView : register(c4);
int numLights = 2, mode;
bool specular;
float3 lightColor[8];
float4 tint < string UIName = "Tint"; > = { 1, 0.5, 0.25, 1 };
texture envTexture;
sampler envSampler = sampler_state { Texture = <envTexture>; };
sampler2D COLR0 : register(s1);
#include "helpers.fxh"
struct VertexOut { float4 position : POSITION; float4 color : COLOR0; };
VertexOut vshader(float4 p : POSITION) { VertexOut o; o.position = mul(p, matWorldViewProj); o.color = tint; return o; }
float4 pshader(float2 uv : TEXCOORD0) : COLOR { return texCUBE(envSampler, uv.xyy) + tex2D(COLR0, uv); }
technique T < string Script = "x"; > { pass P { VertexShader = compile vs_2_0 vshader(); } }
