// The null effect: shadow casters and other geometry that only has to cover its pixels, drawn
// opaque black.
#include "common.fxh"

float4 vshader(float4 position : POSITION) : POSITION {
    return mul(float4(position.xyz, 1.0), matWorldViewProj);
}

float4 pshader() : COLOR {
    return float4(0.0, 0.0, 0.0, 1.0);
}
