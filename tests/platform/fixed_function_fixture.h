// Helpers of the fixed-function pixel tests: small vector and matrix arithmetic in the
// platform's conventions (row vectors, left-handed camera space looking along +z), colours
// as floats, a triangle whose three vertices see a light alike, and textures filled from a
// function. The expected values of the tests are computed with these from the platform's
// published formulas.
#pragma once

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include "gl_device_fixture.h"

struct V3 {
    float x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(V3 a) { return sqrtf(dot(a, a)); }
inline V3 normalize(V3 a) { return a * (1.0f / length(a)); }

// Colour channels 0..1.
struct C4 {
    float r, g, b, a;
};
inline C4 operator+(C4 p, C4 q) { return {p.r + q.r, p.g + q.g, p.b + q.b, p.a + q.a}; }
inline C4 operator*(C4 p, C4 q) { return {p.r * q.r, p.g * q.g, p.b * q.b, p.a * q.a}; }
inline C4 operator*(C4 p, float s) { return {p.r * s, p.g * s, p.b * s, p.a * s}; }
inline float saturate(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline C4 saturate(C4 c) { return {saturate(c.r), saturate(c.g), saturate(c.b), saturate(c.a)}; }

inline DWORD pack(C4 c) {
    c = saturate(c);
    auto byte = [](float v) { return (DWORD)(v * 255.0f + 0.5f); };
    return (byte(c.a) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}
inline C4 unpack(DWORD c) {
    return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}
inline D3DCOLORVALUE value(C4 c) { return {c.r, c.g, c.b, c.a}; }
// A float render or stage state's value.
inline DWORD floatBits(float f) {
    DWORD d;
    memcpy(&d, &f, 4);
    return d;
}

inline D3DMATRIX identity() {
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}
inline D3DMATRIX translation(float x, float y, float z) {
    D3DMATRIX m = identity();
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}
inline D3DMATRIX scaling(float s) {
    D3DMATRIX m = identity();
    m._11 = m._22 = m._33 = s;
    return m;
}
inline D3DMATRIX rotationY(float a) {
    D3DMATRIX m = identity();
    m._11 = cosf(a);
    m._13 = -sinf(a);
    m._31 = sinf(a);
    m._33 = cosf(a);
    return m;
}
// A left-handed perspective projection with a 90-degree field of view.
inline D3DMATRIX perspective(float zn, float zf) {
    D3DMATRIX m = {};
    m._11 = m._22 = 1.0f;
    m._33 = zf / (zf - zn);
    m._34 = 1.0f;
    m._43 = -zn * zf / (zf - zn);
    return m;
}
// From -1..1 (y up) to texture space 0..1 (v down): rows (0.5, 0, 0, 0), (0, -0.5, 0, 0),
// (0, 0, 0, 0), (0.5, 0.5, third, 1); with third = 1 the third output is the input's w, the
// divisor of a projected lookup.
inline D3DMATRIX toTextureSpace(float third) {
    D3DMATRIX m = {};
    m._11 = 0.5f;
    m._22 = -0.5f;
    m._41 = 0.5f;
    m._42 = 0.5f;
    m._43 = third;
    m._44 = 1.0f;
    return m;
}
inline D3DMATRIX operator*(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}
// (x, y, z, w) times a row-vector matrix.
inline void transform(const float in[4], const D3DMATRIX& m, float out[4]) {
    for (int j = 0; j < 4; ++j)
        out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
}
inline V3 transformNormal(V3 n, const D3DMATRIX& m) {
    return {n.x * m._11 + n.y * m._21 + n.z * m._31, n.x * m._12 + n.y * m._22 + n.z * m._32,
            n.x * m._13 + n.y * m._23 + n.z * m._33};
}

// Position, normal, diffuse and specular colour.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR diffuse, specular;
};
const DWORD LIT_FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;

// Pre-transformed vertex with two colours and one coordinate pair.
struct ScreenTexVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
};
const DWORD SCREEN_TEX_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

class FixedFunctionTest : public GLDeviceTest {
protected:
    void SetUp() override {
        GLDeviceTest::SetUp();
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    void TearDown() override {
        for (IDirect3DBaseTexture9* t : m_textures) t->Release();
        m_textures.clear();
        if (m_alphaTarget) {
            device->SetRenderTarget(0, m_backBuffer);
            m_backBuffer->Release();
            m_alphaTarget->Release();
            m_alphaTarget = nullptr;
        }
        GLDeviceTest::TearDown();
    }

    // Draws into an A8R8G8B8 target of the back buffer's size, so pixels keep their alpha.
    void useAlphaTarget() {
        ASSERT_EQ(device->GetRenderTarget(0, &m_backBuffer), D3D_OK);
        ASSERT_EQ(device->CreateRenderTarget(W, H, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &m_alphaTarget,
                                             nullptr),
                  D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, m_alphaTarget), D3D_OK);
    }

    // A triangle centred on the z axis at depth z, its corners on a circle of the radius, all
    // with the same normal: a light or viewer on the axis sees its three vertices alike, so
    // the whole triangle has one colour, the vertex's own. Covers the centre pixel (32, 32)
    // with identity view and projection.
    void drawRing(float radius, float z, V3 normal, D3DCOLOR diffuse = 0xFFFFFFFF, D3DCOLOR specular = 0) {
        LitVertex v[3];
        for (int i = 0; i < 3; ++i) {
            float a = 1.5707963f + i * 2.0943951f;
            v[i] = {radius * cosf(a), radius * sinf(a), z, normal.x, normal.y, normal.z, diffuse, specular};
        }
        device->SetFVF(LIT_FVF);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex)), D3D_OK);
    }

    // The whole target as one pre-transformed quad with the given colours and coordinates
    // (u0, v0) at the top left to (u1, v1) at the bottom right.
    void drawScreenQuad(D3DCOLOR diffuse, D3DCOLOR specular, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1,
                        float z = 0.5f, float rhw = 1.0f) {
        float x0 = -0.5f, y0 = -0.5f, x1 = W - 0.5f, y1 = H - 0.5f;
        ScreenTexVertex v[4] = {{x0, y0, z, rhw, diffuse, specular, u0, v0},
                                {x1, y0, z, rhw, diffuse, specular, u1, v0},
                                {x0, y1, z, rhw, diffuse, specular, u0, v1},
                                {x1, y1, z, rhw, diffuse, specular, u1, v1}};
        device->SetFVF(SCREEN_TEX_FVF);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenTexVertex)), D3D_OK);
    }

    // A managed A8R8G8B8 texture of one level filled by texel(x, y); the fixture releases it.
    IDirect3DTexture9* makeTexture(UINT width, UINT height, const std::function<DWORD(UINT, UINT)>& texel,
                                   D3DFORMAT format = D3DFMT_A8R8G8B8) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        if (!t) return nullptr;
        D3DLOCKED_RECT r;
        EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        unsigned bytes = format == D3DFMT_A8R8G8B8 ? 4 : 2;
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x) {
                DWORD c = texel(x, y);
                memcpy((unsigned char*)r.pBits + y * r.Pitch + x * bytes, &c, bytes);
            }
        t->UnlockRect(0);
        m_textures.push_back(t);
        return t;
    }

    // A 256 x 256 texture whose red channel is the texel column and green its row: a point
    // sample tells the coordinates it was taken at.
    IDirect3DTexture9* coordinateTexture() {
        return makeTexture(256, 256, [](UINT x, UINT y) { return 0xFF000000u | (x << 16) | (y << 8); });
    }

    // Sampler and stage 0 set up to show texture coordinates through coordinateTexture.
    void showCoordinates(DWORD stage = 0) {
        device->SetTexture(stage, coordinateTexture());
        device->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    }

    void setLight(DWORD index, const D3DLIGHT9& light) {
        ASSERT_EQ(device->SetLight(index, &light), D3D_OK);
        ASSERT_EQ(device->LightEnable(index, TRUE), D3D_OK);
    }

    // Lighting on with a material and the given ambient light; the material sources are the
    // material's colours unless a test says otherwise.
    void setLighting(const D3DMATERIAL9& material, D3DCOLOR ambient) {
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        device->SetRenderState(D3DRS_AMBIENT, ambient);
        device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetMaterial(&material);
    }

    // The centre pixel after clearing to black and drawing.
    DWORD drawn(const std::function<void()>& draw, int x = 32, int y = 32) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        draw();
        device->EndScene();
        return pixel(x, y);
    }

private:
    std::vector<IDirect3DBaseTexture9*> m_textures;
    IDirect3DSurface9* m_backBuffer = nullptr;
    IDirect3DSurface9* m_alphaTarget = nullptr;
};

// The colour of a pixel as text, for failure messages.
inline std::string hex(DWORD c) {
    char buffer[16];
    snprintf(buffer, sizeof(buffer), "%08X", (unsigned)c);
    return buffer;
}
