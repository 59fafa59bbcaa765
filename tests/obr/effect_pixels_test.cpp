// The standard effect against the fixed-function pipeline on the GL device: a lit, textured
// sphere drawn once with the fixed-function states, lights, material and stages a surface gets,
// once with standard.fx and the effect switches and constants of the same surface. Inside the
// silhouette the two agree within a mean of 2/255 and a maximum of 8/255 per channel; besides
// the distant light, a point and a spot light with inverse-square falloff and a shadow map
// projected through shadow matrix 0 are compared too, and two layers whose effect the
// fixed-function stages can match: a BUMP layer of a flat normal map (no change) and a uniform
// grey reflection image (a constant added by the reflection value). With
// TRV_PICTURE_DUMP=FOLDER each comparison goes there as a PNG (fixed-function, effect, the
// difference times 16).
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl_device_fixture.h"
#include "support/effect_variant.h"

namespace {

// Builds one window, GL-backed device, sphere mesh, set of textures and vertex declaration per
// test, then renders each look several times on that single device. For each look, compare clears
// to the striped background and reads it back, draws the sphere with fixed-function states and
// reads it back, then redraws the background, draws with a compiled variant of standard.fx, and
// reads back a third frame. Render, sampler and stage states persist on the device from draw to
// draw, so each draw method sets every state it depends on. TearDown releases every object and
// expects the device count to reach zero and no GL errors.
const UINT SIZE = 128;
const D3DCOLOR BACKGROUND = 0xFF203060;

// One vertex of the sphere, 76 bytes, laid out to match the declaration built in SetUp: position
// at 0, normal at 12, the two coordinate sets at 24 and 32, and the three frame rows at 40, 52 and
// 64.
struct SphereVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
    float u1, v1;
    float tangent[3][3];  // u direction, v direction, normal: the frame after two stages
};

// The surface of a comparison, as the two lighting paths are given it.
struct Look {
    // Used in failure messages, in the printed summary and as part of the dump file name.
    const char* name;
    float specular = 0;       // the surface's specular value (glossiness 0.4: power 64)
    bool localViewer = false;
    float transparency = 0;   // over the striped background, without a TRAN layer
    bool opacityMap = false;  // a black-and-white TRAN layer on the second coordinate set
    bool fog = false;         // linear table fog
    int light = 0;            // the light: 0 distant, 1 point, 2 spot (inverse-square falloff)
    bool shadow = false;      // a shadow map projected through shadow matrix 0
    bool flatBump = false;    // the effect gets a BUMP layer of a flat normal map, which changes nothing
    float reflection = 0;     // a grey reflection image at this reflection value
};

// Where the point and spot lights stand (world and view space alike), their falloff distance
// and the spot's cone.
const Vec3 LIGHT_POSITION(-1.5f, 1.5f, -1.0f);
// Squared into the inverse-square term on both paths: at a distance of 2.5 the factor 1 / (0.16 x
// 2.5 x 2.5) is exactly 1, and at 1.25 it is 4.
const float LIGHT_RANGE = 2.5f;
// Angles in radians: 0.45 is the outer half-angle of the spot cone and 0.45 - 0.12 = 0.33 the
// inner one, inside which the spot gives full light.
const float CONE = 0.45f, EDGE = 0.12f;


class EffectPixelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 leaves any value already in the environment in place.
        setenv("TRV_GL_CHECK", "1", 0);
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "EffectPixels";
        RegisterClassExA(&wc);
        RECT r = {0, 0, (LONG)SIZE, (LONG)SIZE};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExA(0, "EffectPixels", "pixels", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        // The window's client area was sized to SIZE x SIZE above, so the back buffer read in
        // frame matches it pixel for pixel.
        D3DPRESENT_PARAMETERS p = presentParameters(SIZE, SIZE, window, true);
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
                  D3D_OK);
        makeSphere();
        makeTextures();
        D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
            {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
            {0, 40, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2},
            {0, 52, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3},
            {0, 64, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 4},
            D3DDECL_END()};
        ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        std::string errors;
        // The switches are passed at load time, before drawEffect sets any of them for a look.
        ASSERT_TRUE(standard.load("standard.fx", switches, &errors)) << errors;

        // Camera 3 units in front of a unit sphere, a 45-degree perspective projection.
        view = Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 3);
        // For a 45-degree field of view, ys = 1 / tan(pi/8), about 2.414, and q = 10 / 9, about
        // 1.111. Depth maps view z = 1 to 0 and z = 10 to 1, with w taken from view z.
        float ys = 1.0f / tanf(3.14159265f / 8), zn = 1, zf = 10, q = zf / (zf - zn);
        projection = Matrix(ys, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
    }
    void TearDown() override {
        if (device) {
            // Shaders, declaration and textures are unbound first, so the device holds no
            // references to the objects released below.
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetVertexDeclaration(nullptr);
            for (DWORD s = 0; s < 2; ++s) device->SetTexture(s, nullptr);
        }
        shaders.release();
        variant.release();
        if (declaration) declaration->Release();
        if (picture) picture->Release();
        if (opacity) opacity->Release();
        if (shadowMap) shadowMap->Release();
        if (flatNormals) flatNormals->Release();
        if (grey) grey->Release();
        if (device) {
            // A count of zero shows that every object made on the device has been released.
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) d3d->Release();
        if (window) DestroyWindow(window);
        // Checked after the device is gone, so that errors raised during teardown are counted too.
        EXPECT_EQ(trv::glErrorCount(), 0u);
    }

    void makeSphere() {
        // This gives 33 x 49 = 1617 vertices and 32 x 48 x 2 = 3072 triangles. The vertex count
        // fits in the 16-bit indices.
        const int rings = 32, segments = 48;
        for (int r = 0; r <= rings; ++r)
            for (int s = 0; s <= segments; ++s) {
                float theta = 3.14159265f * r / rings, phi = 2 * 3.14159265f * s / segments;
                float x = sinf(theta) * cosf(phi), y = cosf(theta), z = sinf(theta) * sinf(phi);
                float ux = -sinf(phi), uz = cosf(phi);
                // On a unit sphere the position doubles as the normal. The second coordinate set
                // repeats 3 times around and 2 times down, so the wrapped 8x8 opacity map tiles
                // the sphere. The v direction is normal x u direction: for n = (x, y, z) and u =
                // (ux, 0, uz) that is (y*uz, z*ux - x*uz, -y*ux).
                vertices.push_back({x, y, z, x, y, z, (float)s / segments, (float)r / rings, 3.0f * s / segments,
                                    2.0f * r / rings,
                                    {{ux, 0, uz}, {y * uz, z * ux - x * uz, -y * ux}, {x, y, z}}});
            }
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                // a is the vertex at ring r, segment s, and b is the same segment one ring down.
                // Each quad is split into two triangles that share the edge from a + 1 to b.
                WORD a = (WORD)(r * (segments + 1) + s), b = (WORD)(a + segments + 1);
                WORD quad[6] = {a, (WORD)(a + 1), b, b, (WORD)(a + 1), (WORD)(b + 1)};
                indices.insert(indices.end(), quad, quad + 6);
            }
    }

    // A colour picture with smooth bands, and a black-and-white opacity map in its alpha.
    void makeTextures() {
        ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &picture, nullptr), D3D_OK);
        ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &opacity, nullptr), D3D_OK);
        D3DLOCKED_RECT r;
        ASSERT_EQ(picture->LockRect(0, &r, nullptr, 0), D3D_OK);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Red runs from 8 to 248 along x, green from 40 to 229 down y, and blue alternates
                // 230 and 60 in 8x8-texel checks. The pixel therefore changes in every channel
                // across the sphere.
                int red = 128 + (int)(120 * sinf(x * 0.2f)), green = 40 + 3 * y, blue = ((x / 8 + y / 8) & 1) ? 230 : 60;
                ((DWORD*)((BYTE*)r.pBits + y * r.Pitch))[x] = 0xFF000000 | (red << 16) | (green << 8) | blue;
            }
        picture->UnlockRect(0);
        ASSERT_EQ(opacity->LockRect(0, &r, nullptr, 0), D3D_OK);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ((DWORD*)((BYTE*)r.pBits + y * r.Pitch))[x] = ((x + y) & 1) ? 0xFFFFFFFF : 0x00000000;
        opacity->UnlockRect(0);
        // A shadow map: white with dark soft blobs.
        ASSERT_EQ(device->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &shadowMap, nullptr), D3D_OK);
        ASSERT_EQ(shadowMap->LockRect(0, &r, nullptr, 0), D3D_OK);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // v runs from 255 (where either sine is 0) down to 75 (where both sines reach
                // magnitude 1).
                int v = 255 - (int)(180 * fabsf(sinf(x * 0.3f) * sinf(y * 0.25f)));
                ((DWORD*)((BYTE*)r.pBits + y * r.Pitch))[x] = 0xFF000000 | (v << 16) | (v << 8) | v;
            }
        shadowMap->UnlockRect(0);
        // Both textures are 4x4 with a single colour in all 16 texels, so any coordinates sample
        // the same value.
        for (auto made : {std::make_pair(&flatNormals, (DWORD)0xFF8080FF), std::make_pair(&grey, (DWORD)0xFF808080)}) {
            ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, made.first, nullptr), D3D_OK);
            ASSERT_EQ((*made.first)->LockRect(0, &r, nullptr, 0), D3D_OK);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) ((DWORD*)((BYTE*)r.pBits + y * r.Pitch))[x] = made.second;
            (*made.first)->UnlockRect(0);
        }
    }

    // Shadow matrix 0: camera-space positions to map coordinates, the third one the divisor; the
    // left of the sphere falls outside the map.
    Matrix shadowMatrix() const { return Matrix(1.4f, 0, 0, 0, 0, -1.4f, 0, 0, 0.5f, 0.5f, 1, 0, 1.0f, 0, 0, 1); }

    // What the background is: stripes, so that blending shows.
    void drawBackground() {
        // The depth buffer is cleared here as well, so the sphere drawn next never loses the depth
        // test to an earlier draw.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        struct Screen {
            float x, y, z, rhw;
            D3DCOLOR color;
        };
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        device->BeginScene();
        for (int i = 0; i < 8; ++i) {
            // Eight stripes, each 8 pixels wide, start every 16 pixels. The -0.5 puts the edges on
            // pixel boundaries under the Direct3D 9 pixel-centre rule. For example, i = 1 covers x
            // = 16 through 23.
            float x0 = (float)i * SIZE / 8 - 0.5f, x1 = x0 + SIZE / 16.0f;
            Screen v[4] = {{x0, -0.5f, 0.5f, 1, 0xFFE0C040}, {x1, -0.5f, 0.5f, 1, 0xFFE0C040},
                           {x0, SIZE - 0.5f, 0.5f, 1, 0xFFE0C040}, {x1, SIZE - 0.5f, 0.5f, 1, 0xFFE0C040}};
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Screen)), D3D_OK);
        }
        device->EndScene();
        // Depth testing was turned off only for the stripes; the sphere draws that follow depend
        // on it being on again.
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
    }

    // States both paths share: the blend of the surface kind, fog, the samplers.
    void commonStates(const Look& look, bool fixedFunction) {
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        // Depth writes are turned off with blending so a see-through sphere does not write depth
        // over the stripes.
        if (look.transparency > 0) {
            // Premultiplied by 1 - transparency on both paths.
            device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
            device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        }
        if (look.opacityMap) {
            device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
            // On the effect path alpha passes from any value above 0 and is then blended. With the
            // point-sampled one-bit map, both this and the test at 127 keep the same texels.
            device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            if (fixedFunction) {
                // A one-bit alpha map: tested at 127, not blended.
                device->SetRenderState(D3DRS_ALPHAREF, 127);
            } else {
                device->SetRenderState(D3DRS_ALPHAREF, 0);
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
                device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
                device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            }
        }
        device->SetRenderState(D3DRS_FOGENABLE, look.fog);
        if (look.fog) {
            float start = 1.8f, end = 3.6f;
            device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
            device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
            DWORD bits;
            // The fog start and end states take a float's bit pattern in a DWORD, so the value is
            // copied bitwise rather than converted.
            memcpy(&bits, &start, 4);
            device->SetRenderState(D3DRS_FOGSTART, bits);
            memcpy(&bits, &end, 4);
            device->SetRenderState(D3DRS_FOGEND, bits);
            device->SetRenderState(D3DRS_FOGCOLOR, 0xFFB0B0C0);
        }
        for (DWORD s = 0; s < 2; ++s) {
            device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
            device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
            // Sampler 0 (the picture) filters linearly. Sampler 1 (the opacity map on the
            // fixed-function path) uses point sampling so its alpha stays 0 or 255.
            device->SetSamplerState(s, D3DSAMP_MINFILTER, s == 0 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
            device->SetSamplerState(s, D3DSAMP_MAGFILTER, s == 0 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
            device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        }
    }

    // The shadow map's sampler: a white border, as the fixed-function stage has it. (The effect
    // lets full light through outside the map whatever the border; inside it, a border of 0
    // would darken the last half texel under bilinear filtering.)
    void shadowSampler(DWORD s, D3DCOLOR border) {
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
        device->SetSamplerState(s, D3DSAMP_BORDERCOLOR, border);
        device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }

    // Both paths take the power from here, 64 when the look has any specular and 0 otherwise, so
    // they cannot disagree.
    float power(const Look& look) const { return look.specular > 1e-6f ? 64.0f : 0.0f; }
    Vec3 lightDirection() const {  // where the light points, in world (and view) space
        Vec3 d(0.6f, -0.5f, 0.7f);
        // The length of (0.6, -0.5, 0.7) is sqrt(1.1), about 1.049, so the unit direction is about
        // (0.572, -0.477, 0.667).
        return d * (1.0f / sqrtf(d.x * d.x + d.y * d.y + d.z * d.z));
    }

    // The spot light aims a little beside the sphere's centre.
    Vec3 spotDirection() const {
        // Normalised the same way as the distant light; it points from LIGHT_POSITION down and to
        // the right, into the scene.
        Vec3 d(1.5f, -1.2f, 1.0f);
        return d * (1.0f / sqrtf(d.x * d.x + d.y * d.y + d.z * d.z));
    }

    // The fixed-function pair's states, material, light and stages for the look.
    void drawFixedFunction(const Look& look) {
        commonStates(look, true);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        // The view has no rotation, only a move of 3 along z, so world and view directions are the
        // same. This is why one light direction serves both paths.
        device->SetTransform(D3DTS_WORLD, (const D3DMATRIX*)g_identity.m);
        device->SetTransform(D3DTS_VIEW, (const D3DMATRIX*)view.m);
        device->SetTransform(D3DTS_PROJECTION, (const D3DMATRIX*)projection.m);
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        // 0x33 / 255 = 0.2, the same ambient grey the effect gets as its ambient light colour.
        device->SetRenderState(D3DRS_AMBIENT, 0xFF333333);
        device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
        device->SetRenderState(D3DRS_LOCALVIEWER, look.localViewer);
        device->SetRenderState(D3DRS_SPECULARENABLE, look.specular > 1e-6f);
        device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
        D3DLIGHT9 light = {};
        light.Type = look.light == 0 ? D3DLIGHT_DIRECTIONAL : look.light == 1 ? D3DLIGHT_POINT : D3DLIGHT_SPOT;
        // 0.8 matches the effect's distant light colour. The point and spot lights replace it with
        // 3 below.
        light.Diffuse = light.Specular = {0.8f, 0.8f, 0.8f, 1};
        Vec3 d = lightDirection();
        light.Direction = {d.x, d.y, d.z};
        Vec3 spot = spotDirection();
        if (look.light) {
            // Inverse-square falloff as the lights set it up.
            light.Diffuse = light.Specular = {3, 3, 3, 1};
            light.Position = {LIGHT_POSITION.x, LIGHT_POSITION.y, LIGHT_POSITION.z};
            // The range is huge, so no distance cutoff applies and only the falloff term shapes
            // the light.
            light.Range = 1e19f;
            light.Attenuation2 = 1 / (LIGHT_RANGE * LIGHT_RANGE);
            // Theta and Phi are full cone angles, which Direct3D halves: 0.66 and 0.9 give the
            // cosines of 0.33 and 0.45 that the effect receives directly.
            light.Theta = 2 * (CONE - EDGE);
            light.Phi = 2 * CONE;
            // Falloff 1 makes the fade between the inner and outer cone linear in the cosine, as
            // the effect's cosine difference implies.
            light.Falloff = 1;
            if (look.light == 2) light.Direction = {spot.x, spot.y, spot.z};
        }
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        device->LightEnable(1, FALSE);
        // C is white under a normal COLR layer, premultiplied by 1 - transparency without a
        // TRAN layer; the material scales it by the surface's values.
        float c = 1.0f - look.transparency, a = 1.0f - look.transparency;
        D3DMATERIAL9 m = {};
        m.Diffuse = m.Ambient = {DIFFUSE * c, DIFFUSE * c, DIFFUSE * c, a};
        m.Specular = {look.specular, look.specular, look.specular, a};
        m.Emissive = {LUMINOSITY * c, LUMINOSITY * c, LUMINOSITY * c, a};
        m.Power = power(look);
        device->SetMaterial(&m);
        device->SetTexture(0, picture);
        device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        // At stage 0 the current value is the lit vertex colour, so alpha comes from the
        // material's alpha.
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        DWORD next = 1;
        if (look.opacityMap) {
            device->SetTexture(1, opacity);
            device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
            device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
            // Colour passes through unchanged; only alpha takes the map's 0 or 255, multiplied by
            // the current alpha.
            device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
            device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE);
            device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
            device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            next = 2;
        }
        if (look.reflection > 0) {
            // The sphere-map stage: current + image x the reflection's grey factor.
            DWORD b = (DWORD)(look.reflection * 255);
            device->SetTexture(next, grey);
            device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000 | b * 0x010101);
            // Every texel of grey is the same, so the generated reflection coordinates do not
            // change the result. Only the added constant is compared.
            device->SetTextureStageState(next, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
            device->SetTextureStageState(next, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
            device->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
            device->SetTextureStageState(next, D3DTSS_COLORARG0, D3DTA_CURRENT);
            device->SetTextureStageState(next, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(next, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            device->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(next, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
            ++next;
        }
        if (look.shadow) {
            device->SetTexture(next, shadowMap);
            Matrix m = shadowMatrix();
            // The stage's texture matrix is the shadow matrix, set on the stage index the shadow
            // ends up at.
            device->SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + next), (const D3DMATRIX*)m.m);
            device->SetTextureStageState(next, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
            // Three coordinates come out of the matrix, and the projected flag divides the first
            // two by the third, as the shadow matrix's comment describes.
            device->SetTextureStageState(next, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
            device->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_MODULATE);
            device->SetTextureStageState(next, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(next, D3DTSS_COLORARG2, D3DTA_CURRENT);
            device->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            device->SetTextureStageState(next, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(next, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            shadowSampler(next, 0xFFFFFFFF);
            ++next;
        }
        // Disabling the next stage ends the stage chain, so any stage state left from an earlier
        // look or from drawBackground does not add to the result.
        device->SetTexture(next, nullptr);
        device->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
        drawSphere();
        // The first three stages get their coordinate index and transform flags back, so generated
        // coordinates do not leak into the pretransformed background draw.
        for (DWORD s = 0; s < 3; ++s) {
            device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
            device->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        }
    }

    // The standard effect with the switches and constants of the same surface.
    void drawEffect(const Look& look) {
        commonStates(look, false);
        // The fixed-function draw leaves specular enabled for looks with specular; it is turned
        // off here.
        device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        switches.setNumTexCOLR(1);
        switches.setMetaTexCOLRBlendop(0, 0);
        switches.setMetaTexCOLRFullOpacity(0, true);
        switches.setMetaTexCOLRgInput(0, -1);  // a picture layer has no gradient input
        switches.setMetaTexTRANgInput(0, -1);
        switches.setNumTexTRAN(look.opacityMap ? 1 : 0);
        switches.setMetaTexTRANBlendop(0, 0);
        switches.setMetaTexTRANFullOpacity(0, true);
        switches.setSpecularEnabled(look.specular > 1e-6f);
        switches.setLocalViewer(look.localViewer);
        switches.setFogEnabled(look.fog);
        switches.setNumActiveDistantLights(look.light == 0 ? 1 : 0);
        switches.setNumActivePointLights(look.light == 1 ? 1 : 0);
        switches.setNumActiveSpotLights(look.light == 2 ? 1 : 0);
        switches.setPointLightFalloffType(0, 2);
        switches.setSpotLightFalloffType(0, 2);
        switches.setNumShadows(look.shadow ? 1 : 0);
        switches.setNumTexBUMP(look.flatBump ? 1 : 0);
        switches.setMetaTexBUMPBlendop(0, 0);
        switches.setMetaTexBUMPFullOpacity(0, true);
        switches.setMetaTexBUMPgInput(0, -1);
        switches.setSphericalEnvmapAvailable(look.reflection > 0);
        // The traced values are diffuse 1 ("vshader1"), specular "vshaderS1", opacity map 2,
        // shadow without specular 3, flat bump 6 and reflection 2. Together with the letters, this
        // names the vertex shader entry compiled with the switches above.
        int n = 1 + (look.opacityMap ? 1 : 0) + (look.shadow ? (look.specular > 1e-6f ? 3 : 2) : 0) +
                (look.flatBump ? 5 : 0) + (look.reflection > 0 ? 1 : 0);
        std::string name = std::string("vshader") + (look.specular > 1e-6f ? "S" : "") + (look.fog ? "F" : "") +
                           std::to_string(n);
        // On failure the variant's error text is printed with the assertion.
        ASSERT_TRUE(standard.compile(switches, name.c_str(), "pshader", &variant)) << variant.errors;
        ASSERT_TRUE(shaders.create(device, variant));

        constants.setWorld(g_identity);
        constants.setView(view);
        constants.setProjection(projection);
        constants.setAmbientLightColor(Vec3(0.2f, 0.2f, 0.2f));
        constants.setDistantLightColor(0, Vec3(0.8f, 0.8f, 0.8f));
        Vec3 d = lightDirection();
        // The direction is negated relative to the fixed-function light's Direction: the effect
        // takes the direction toward the light.
        constants.setDistantLightDir(0, Vec3(-d.x, -d.y, -d.z));
        // Falloff switch 2 with the inverse-square terms; the spot's cosines.
        Vec3 attenuation(0, 0, 1 / (LIGHT_RANGE * LIGHT_RANGE));
        constants.setPointLightColor(0, Vec3(3, 3, 3));
        // The view only moves by 3 along z, so the world position (-1.5, 1.5, -1) becomes (-1.5,
        // 1.5, 2) in view space.
        Vec3 inView(LIGHT_POSITION.x, LIGHT_POSITION.y, LIGHT_POSITION.z + 3);  // the lights hand over view space
        constants.setPointLightPos(0, inView);
        constants.setPointLightAttenuation(0, attenuation);
        constants.setSpotLightColor(0, Vec3(3, 3, 3));
        constants.setSpotLightPos(0, inView);
        Vec3 spot = spotDirection();
        constants.setSpotLightDir(0, Vec3(-spot.x, -spot.y, -spot.z));
        // The cosine of the inner half-angle 0.33 is about 0.946 and of the outer 0.45 about
        // 0.900, so the difference passed is about 0.046.
        constants.setSpotLightCosTheta(0, cosf(CONE - EDGE));
        constants.setSpotLightCosThetaMinusCosPhi(0, cosf(CONE - EDGE) - cosf(CONE));
        constants.setSpotLightAttenuation(0, attenuation);
        constants.setShadowMatrix(0, shadowMatrix());
        float k = 1.0f - look.transparency;
        constants.setSrfColor(Vec3(0.6f * k, 0.5f * k, 0.4f * k));  // any colour: the layer replaces it
        // Alpha is scaled like the colour and the fixed-function material, 0.5 at transparency
        // 0.5.
        constants.setSrfAlpha(1.0f - look.transparency);
        constants.setSrfLuminosity(LUMINOSITY);
        constants.setSrfDiffuse(DIFFUSE);
        constants.setSrfSpecular(look.specular);
        constants.setSrfSpecularPower(power(look));
        // Truncated through a DWORD exactly as the fixed-function texture factor is, so both use
        // 76/255 at reflection 0.3.
        constants.setSrfReflectivity((float)(DWORD)(look.reflection * 255) / 255);  // the factor's grey
        constants.setSrfAddTransparency(0);
        constants.setMetaTexCOLROpacity(0, 1);
        constants.setMetaTexTRANOpacity(0, 1);

        device->BeginScene();
        shaders.set(device, variant, constants);
        // All eight stages are cleared first, so textures the fixed-function draw bound, such as
        // the opacity map on stage 1, do not stay on registers the variant samples.
        for (DWORD s = 0; s < 8; ++s) device->SetTexture(s, nullptr);
        // The sampler registers are looked up by name in the compiled variant. The checks below
        // expect each one the look needs to be found, and a texture is bound only when one is.
        int colr = effects::samplerOf(variant, "COLR0"), tran = effects::samplerOf(variant, "TRAN0");
        EXPECT_GE(colr, 0);
        if (colr >= 0) device->SetTexture((DWORD)colr, picture);
        if (look.opacityMap) {
            EXPECT_GE(tran, 0);
            if (tran >= 0) device->SetTexture((DWORD)tran, opacity);
        }
        if (look.flatBump) {
            int bump = effects::samplerOf(variant, "BUMP0");
            EXPECT_GE(bump, 0);
            if (bump >= 0) device->SetTexture((DWORD)bump, flatNormals);
        }
        if (look.reflection > 0) {
            int image = effects::samplerOf(variant, "ZIMG0");
            EXPECT_GE(image, 0);
            if (image >= 0) device->SetTexture((DWORD)image, grey);
        }
        if (look.shadow) {
            int zmap = effects::samplerOf(variant, "ZMAP0");
            EXPECT_GE(zmap, 0);
            if (zmap >= 0) {
                device->SetTexture((DWORD)zmap, shadowMap);
                // As on the fixed-function stage, a white border with linear filtering makes the
                // last half texel at the map's edge blend toward full light.
                shadowSampler((DWORD)zmap, 0xFFFFFFFF);
            }
        }
        // The sampler registers are the shader's: their states as the stages above.
        for (int s : {colr, tran}) {
            if (s < 0) continue;
            // The opacity map is point-sampled to match fixed-function stage 1, so its alpha stays
            // 0 or 255 and the alpha tests agree.
            bool point = s == tran;
            device->SetSamplerState((DWORD)s, D3DSAMP_MINFILTER, point ? D3DTEXF_POINT : D3DTEXF_LINEAR);
            device->SetSamplerState((DWORD)s, D3DSAMP_MAGFILTER, point ? D3DTEXF_POINT : D3DTEXF_LINEAR);
        }
        device->EndScene();
        // drawSphere opens its own scene, so this draw happens after the scene above has ended.
        drawSphere();
    }

    void drawSphere() {
        device->BeginScene();
        // The declaration is set again for each draw because drawBackground switches the device to
        // an FVF.
        device->SetVertexDeclaration(declaration);
        EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)vertices.size(), (UINT)indices.size() / 3,
                                                 indices.data(), D3DFMT_INDEX16, vertices.data(), sizeof(SphereVertex)),
                  D3D_OK);
        device->EndScene();
    }

    std::vector<DWORD> frame() {
        std::vector<DWORD> p(SIZE * SIZE);
        // A failed read is reported but the zero-filled buffer is still returned, and the coverage
        // check below then fails on it.
        EXPECT_TRUE(trv::readRenderTarget(device, p.data(), SIZE, SIZE));
        return p;
    }

    void compare(const Look& look) {
        drawBackground();
        // The stripes are drawn the same way before both sphere draws, so this single frame serves
        // as the background for both.
        std::vector<DWORD> background = frame();
        drawFixedFunction(look);
        std::vector<DWORD> fixed = frame();
        drawBackground();
        drawEffect(look);
        std::vector<DWORD> effect = frame();

        // Pixels the sphere covers on both paths, with all eight neighbours covered too.
        auto covered = [&](int x, int y) {
            size_t i = (size_t)y * SIZE + x;
            // A pixel counts as covered only where both frames differ from the background, so the
            // silhouettes are intersected.
            return fixed[i] != background[i] && effect[i] != background[i];
        };
        double sum = 0;
        int worst = 0, count = 0, worstX = 0, worstY = 0;
        std::vector<DWORD> difference(SIZE * SIZE, 0xFF000000);
        // The one-pixel frame is skipped so every neighbour looked up below lies inside the image.
        for (int y = 1; y + 1 < (int)SIZE; ++y)
            for (int x = 1; x + 1 < (int)SIZE; ++x) {
                bool inside = true;
                for (int dy = -1; dy <= 1 && inside; ++dy)
                    for (int dx = -1; dx <= 1 && inside; ++dx) inside = covered(x + dx, y + dy);
                // Skipping pixels beside an edge keeps antialiasing and rasterisation differences
                // at the silhouette out of the statistics.
                if (!inside) continue;
                size_t i = (size_t)y * SIZE + x;
                DWORD diff = 0xFF000000;
                // Shifts 0, 8 and 16 select blue, green and red; alpha is not compared.
                for (int s = 0; s < 24; s += 8) {
                    int d = abs((int)((fixed[i] >> s) & 0xFF) - (int)((effect[i] >> s) & 0xFF));
                    sum += d;
                    ++count;
                    if (d > worst) worst = d, worstX = x, worstY = y;
                    // Differences are magnified by 16 and clamped: 5 becomes 80, and anything of
                    // 16 or more becomes 255.
                    diff |= (DWORD)(d * 16 > 255 ? 255 : d * 16) << s;
                }
                difference[i] = diff;
            }
        // Three channels are counted per pixel, so this requires more than 1500 interior pixels.
        ASSERT_GT(count, 3 * 1500) << look.name << ": too little of the sphere to compare";
        EXPECT_LE(sum / count, 2.0) << look.name;
        // The worst pixel's position and both of its values are printed in hexadecimal to help
        // find it in a dump.
        EXPECT_LE(worst, 8) << look.name << " at " << worstX << ", " << worstY << std::hex << ": fixed "
                            << fixed[(size_t)worstY * SIZE + worstX] << ", effect "
                            << effect[(size_t)worstY * SIZE + worstX];
        printf("%s: mean %.3f, max %d over %d channels\n", look.name, sum / count, worst, count);
        if (const char* dump = getenv("TRV_PICTURE_DUMP")) {
            std::filesystem::create_directories(dump);
            // The three images are placed side by side in one row, 3 x 128 = 384 pixels wide:
            // fixed-function at x 0, effect at 128 and difference at 256.
            std::vector<DWORD> strip((size_t)3 * SIZE * SIZE);
            for (UINT y = 0; y < SIZE; ++y)
                for (UINT x = 0; x < SIZE; ++x) {
                    strip[(size_t)y * 3 * SIZE + x] = fixed[(size_t)y * SIZE + x];
                    strip[(size_t)y * 3 * SIZE + SIZE + x] = effect[(size_t)y * SIZE + x];
                    strip[(size_t)y * 3 * SIZE + 2 * SIZE + x] = difference[(size_t)y * SIZE + x];
                }
            std::string file = std::string(dump) + "/effect_" + look.name + ".png";
            EXPECT_TRUE(trv::writePng(file.c_str(), strip.data(), 3 * SIZE, SIZE));
        }
    }

    // Both paths read these, the material on one side and the surface constants on the other, so
    // they always agree.
    static constexpr float DIFFUSE = 0.9f;
    static constexpr float LUMINOSITY = 0.05f;

    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DTexture9* picture = nullptr;
    IDirect3DTexture9* opacity = nullptr;
    IDirect3DTexture9* shadowMap = nullptr;
    IDirect3DTexture9* flatNormals = nullptr;
    IDirect3DTexture9* grey = nullptr;
    std::vector<SphereVertex> vertices;
    std::vector<WORD> indices;
    Matrix view, projection;
    EffectSwitches switches{nullptr};
    EffectConstants constants{nullptr};
    effects::EffectFile standard;
    effects::Variant variant;
    effects::DeviceShaders shaders;
};

TEST_F(EffectPixelsTest, TheStandardEffectDrawsWhatTheFixedFunctionPipelineDraws) {
    Look diffuse;
    diffuse.name = "diffuse";
    Look specular;
    specular.name = "specular";
    specular.specular = 0.5f;
    specular.localViewer = true;
    Look transparent;
    transparent.name = "transparency";
    transparent.transparency = 0.5f;
    Look opacityMap;
    opacityMap.name = "opacity_map";
    opacityMap.opacityMap = true;
    Look fog;
    fog.name = "fog";
    fog.fog = true;
    Look point;
    point.name = "point_light";
    point.light = 1;
    point.specular = 0.5f;
    point.localViewer = true;
    Look spot;
    spot.name = "spot_light";
    spot.light = 2;
    Look shadow;
    shadow.name = "shadow";
    shadow.shadow = true;
    Look bump;
    bump.name = "flat_bump";
    bump.flatBump = true;
    Look reflection;
    reflection.name = "reflection";
    reflection.reflection = 0.3f;
    // All looks run in one test on one device, in this order, so each draw must set its own states
    // over what the previous look left; SCOPED_TRACE labels any failure with the look's name.
    for (const Look& look : {diffuse, specular, transparent, opacityMap, fog, point, spot, shadow, bump, reflection}) {
        SCOPED_TRACE(look.name);
        compare(look);
    }
}

}  // namespace
