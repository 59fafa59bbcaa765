// The mirror effect: the depth reset of a mirror. The mirror's subset is drawn in black at the
// far plane (z = w, so every depth becomes 1), clearing the depth behind the mirror's outline
// for the reflected scene.
#include "common.fxh"

float4 vshader(float4 position : POSITION) : POSITION {
    float4 p = mul(float4(position.xyz, 1.0), matWorldViewProj);
    p.z = p.w;
    return p;
}

float4 pshader() : COLOR {
    return float4(0.0, 0.0, 0.0, 1.0);
}
