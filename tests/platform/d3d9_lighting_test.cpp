// Pixel tests of the fixed-function vertex pipeline: lights, material sources, specular, the
// normal transform and fog. Each expected colour is computed here from the platform's lighting
// and fog formulas:
//   colour   = Ce + Ca (Ga + sum La Atten Spot) + Cd sum Ld (N . L) Atten Spot
//   specular = Cs sum Ls (N . H)^P Atten Spot, H = norm(norm(vertex to camera) + L)
//   Atten    = 1 / (att0 + att1 d + att2 d^2), 0 beyond the range
//   Spot     = 1 inside cos(Theta / 2), 0 outside cos(Phi / 2), else
//              ((rho - cos(Phi / 2)) / (cos(Theta / 2) - cos(Phi / 2)))^Falloff
//   fog      = f C + (1 - f) Cfog, f = (end - d) / (end - start), e^-(d density), e^-(d density)^2
#include "fixed_function_fixture.h"

namespace {

const V3 FACING{0, 0, -1};  // towards the camera at the origin

D3DLIGHT9 light(D3DLIGHTTYPE type, C4 diffuse, C4 ambient = {0, 0, 0, 0}, C4 specular = {0, 0, 0, 0}) {
    D3DLIGHT9 l = {};
    l.Type = type;
    l.Diffuse = value(diffuse);
    l.Ambient = value(ambient);
    l.Specular = value(specular);
    // Pointing into +z, the light meets a FACING triangle head on (N . L = 1) unless a test
    // changes the direction.
    l.Direction = {0, 0, 1};
    l.Range = 1000.0f;
    // With an all-zero attenuation the factor 1 / (att0 + att1 d + att2 d^2) would divide by zero.
    // A constant 1 keeps Atten at 1 for every distance.
    l.Attenuation0 = 1.0f;
    return l;
}

// Ambient, specular and emissive default to black with alpha 1 and the power to 0, so a test only
// switches on the terms it names.
D3DMATERIAL9 material(C4 diffuse, C4 ambient = {0, 0, 0, 1}, C4 specular = {0, 0, 0, 1}, C4 emissive = {0, 0, 0, 1},
                      float power = 0.0f) {
    D3DMATERIAL9 m = {};
    m.Diffuse = value(diffuse);
    m.Ambient = value(ambient);
    m.Specular = value(specular);
    m.Emissive = value(emissive);
    m.Power = power;
    return m;
}

}  // namespace

// Each direction gives N . L as the facing normal against the reversed light direction, clamped at
// 0. For {1, 0, 0} it is 0 and for {0, 0, -1} it is -1, so those two show only the ambient part.
// For {0, 0, 1} the red channel is 0.2 (0.1255 + 0.1) + 0.8 = 0.845.
TEST_F(FixedFunctionTest, DirectionalLightDiffuseIsNDotL) {
    const C4 cd{0.8f, 0.6f, 0.4f, 1}, ca{0.2f, 0.3f, 0.4f, 1}, ld{1.0f, 0.9f, 0.5f, 1}, la{0.1f, 0.05f, 0.0f, 1};
    const C4 ga = unpack(0xFF202020);
    setLighting(material(cd, ca), 0xFF202020);
    V3 directions[] = {{0, 0, 1}, normalize({0.3f, -0.4f, 0.866f}), normalize({1, 1, 2}), {1, 0, 0}, {0, 0, -1}};
    for (V3 d : directions) {
        D3DLIGHT9 l = light(D3DLIGHT_DIRECTIONAL, ld, la);
        l.Direction = {d.x * 3, d.y * 3, d.z * 3};  // need not be of unit length
        setLight(0, l);
        // The direction to a directional light is the reverse of its Direction, hence the factor
        // -1.
        float nl = dot(FACING, d * -1.0f);
        C4 expected = ca * (ga + la) + cd * ld * (nl > 0 ? nl : 0);
        DWORD got = drawn([&] { drawRing(0.8f, 0.5f, FACING); });
        // The expected colour gets a full alpha before comparison, and each case allows a distance
        // of at most 2.
        EXPECT_LE(colorDistance(got, pack(expected) | 0xFF000000), 2)
            << "direction " << d.x << " " << d.y << " " << d.z << ": got " << hex(got) << " expected "
            << hex(pack(expected));
    }
}

// The ring of radius r lies at depth z with the light c.height in front of its centre, so every
// vertex is d = sqrt(r^2 + height^2) from it. In the first case, 0.6 and 0.8 give d = 1 and Atten
// = 1. In the third, d = 1.6155 and Atten = 1 / 2.61 = 0.383. The range case has d = 2.088 > 1.5,
// so the expected colour is black.
TEST_F(FixedFunctionTest, PointLightAttenuationAtKnownDistances) {
    const C4 cd{0.9f, 0.9f, 0.9f, 1}, ca{1, 1, 1, 1}, ld{1, 1, 1, 1}, la{0.1f, 0.1f, 0.1f, 1};
    setLighting(material(cd, ca), 0);
    const float r = 0.6f, z = 0.5f;
    struct Case {
        float height;  // of the light above the triangle's centre, towards the camera
        float att0, att1, att2, range;
        bool moved;    // the scene moved by the world matrix and back by the view matrix
    } cases[] = {
        {0.8f, 1, 0, 0, 1000, false},     {0.8f, 0, 1, 0, 1000, false},    {1.5f, 0, 0, 1, 1000, false},
        {2.0f, 0.5f, 0.25f, 0.125f, 1000, false}, {0.4f, 0, 0, 4, 1000, false}, {2.0f, 1, 0, 0, 1.5f, false},
        {1.0f, 0, 1, 0.5f, 1000, true},
    };
    for (const Case& c : cases) {
        D3DLIGHT9 l = light(D3DLIGHT_POINT, ld, la);
        l.Attenuation0 = c.att0;
        l.Attenuation1 = c.att1;
        l.Attenuation2 = c.att2;
        l.Range = c.range;
        l.Position = {0, 0, z - c.height};
        D3DMATRIX world = identity(), view = identity();
        // The world and view translations cancel, so camera-space positions and the expected
        // colour are the same as without them. The light, moved by the world offset, keeps its
        // distance to the vertices.
        if (c.moved) {
            world = translation(1, 2, 3);
            view = translation(-1, -2, -3);
            l.Position = {1, 2, z - c.height + 3};  // lights are placed in world space
        }
        device->SetTransform(D3DTS_WORLD, &world);
        device->SetTransform(D3DTS_VIEW, &view);
        setLight(0, l);
        float d = sqrtf(r * r + c.height * c.height);
        float atten = d > c.range ? 0.0f : 1.0f / (c.att0 + c.att1 * d + c.att2 * d * d);
        // The vector to the light leaves the vertex at this cosine to the normal: height over
        // distance.
        float nl = c.height / d;
        // The light's ambient colour is attenuated too, and the global ambient is 0 here.
        C4 expected = ca * la * atten + cd * ld * (nl * atten);
        DWORD got = drawn([&] { drawRing(r, z, FACING); });
        EXPECT_LE(colorDistance(got, pack(expected) | 0xFF000000), 2)
            << "distance " << d << " attenuation " << c.att0 << " " << c.att1 << " " << c.att2 << " range "
            << c.range << ": got " << hex(got) << " expected " << hex(pack(expected));
    }
}

// With Theta 0.6 and Phi 1.2, the inner cosine is cos 0.3 = 0.9553 and the outer is cos 0.6 =
// 0.8253. Angles 0.1 and 0.25 fall inside, 0.35 to 0.55 in the penumbra, and 0.7 and 1.0 outside.
// At 0.45, rho = 0.9004 gives (0.9004 - 0.8253) / 0.13 = 0.578, squared 0.334 for falloff 2.
TEST_F(FixedFunctionTest, SpotLightInnerConePenumbraAndOutside) {
    const C4 cd{1, 1, 1, 1}, ld{0.9f, 0.8f, 0.7f, 1};
    setLighting(material(cd), 0);
    const float r = 0.5f, z = 0.5f, theta = 0.6f, phi = 1.2f;
    struct Case {
        float angle;  // between the spot's axis and the direction to the vertices
        float falloff;
    } cases[] = {{0.1f, 1}, {0.25f, 1}, {0.35f, 1}, {0.45f, 1}, {0.45f, 2}, {0.55f, 0.5f}, {0.7f, 1}, {1.0f, 1}};
    for (const Case& c : cases) {
        // Placing the light r / tan(angle) in front makes each vertex at radius r lie exactly
        // `angle` off the spot's axis.
        float height = r / tanf(c.angle);
        D3DLIGHT9 l = light(D3DLIGHT_SPOT, ld);
        l.Position = {0, 0, z - height};
        l.Direction = {0, 0, 2};
        l.Theta = theta;
        l.Phi = phi;
        l.Falloff = c.falloff;
        setLight(0, l);
        float rho = cosf(c.angle), inner = cosf(theta / 2), outer = cosf(phi / 2);
        float spot = rho > inner ? 1.0f : (rho <= outer ? 0.0f : powf((rho - outer) / (inner - outer), c.falloff));
        // The axis runs along the reversed normal, so N . L equals cos(angle). There is no
        // ambient, and attenuation stays 1.
        C4 expected = cd * ld * (cosf(c.angle) * spot);
        DWORD got = drawn([&] { drawRing(r, z, FACING); });
        EXPECT_LE(colorDistance(got, pack(expected) | 0xFF000000), 2)
            << "angle " << c.angle << " falloff " << c.falloff << " spot " << spot << ": got " << hex(got)
            << " expected " << hex(pack(expected));
    }
}

// For power 8 with a local viewer, the vertex (0, 0.4, 0.5) gives toLight (0, -0.371, -0.928) and
// toCamera (0, -0.625, -0.781). The half vector has N . H = 0.864, and 0.864^8 = 0.31. The distant
// viewer uses (0, 0, -1) instead, so N . H = 0.982 and the highlight is brighter.
TEST_F(FixedFunctionTest, SpecularWithPowerAndLocalViewer) {
    const C4 cs{1.0f, 0.8f, 0.6f, 1}, ls{0.9f, 0.9f, 0.9f, 1};
    const float r = 0.4f, z = 0.5f, height = 1.0f;
    struct Case {
        float power;
        bool localViewer;
    } cases[] = {{8, true}, {32, true}, {8, false}, {32, false}, {0, true}};
    for (const Case& c : cases) {
        // Only the specular term: no diffuse or ambient colour.
        setLighting(material({0, 0, 0, 1}, {0, 0, 0, 1}, cs, {0, 0, 0, 1}, c.power), 0);
        device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        device->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
        D3DLIGHT9 l = light(D3DLIGHT_POINT, {0, 0, 0, 0}, {0, 0, 0, 0}, ls);
        l.Position = {0.0f, 0.0f, z - height};
        setLight(0, l);
        // Any one vertex: all three see light and camera alike.
        V3 vertex{0, r, z}, lightPosition{0, 0, z - height};
        V3 toLight = normalize(lightPosition - vertex);
        V3 toCamera = c.localViewer ? normalize(vertex * -1.0f) : V3{0, 0, -1};
        V3 h = normalize(toCamera + toLight);
        float nh = dot(FACING, h);
        // A power of 0 is expected to give the full specular colour, whatever the angle.
        float term = c.power > 0 ? powf(nh, c.power) : 1.0f;
        C4 expected = cs * ls * term;
        DWORD got = drawn([&] { drawRing(r, z, FACING); });
        EXPECT_LE(colorDistance(got, pack(expected) | 0xFF000000), 2)
            << "power " << c.power << " local viewer " << c.localViewer << ": got " << hex(got) << " expected "
            << hex(pack(expected));
    }
    // Without D3DRS_SPECULARENABLE no highlight is computed or added.
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    // The material has no diffuse, ambient or emissive colour, so with specular off the ring must
    // come out black.
    EXPECT_EQ(drawn([&] { drawRing(r, z, FACING); }), 0xFF000000u);
}

// Each case routes one material colour to the vertex's first or second colour. Every term has a
// factor of 1: N . L = 1, and N . H = 1 raised to power 10.
TEST_F(FixedFunctionTest, EachMaterialColorSource) {
    // One light straight at the triangle (N . L = 1, and N . H = 1 for the distant viewer).
    const C4 md{0.3f, 0.2f, 0.1f, 1}, ma{0.2f, 0.1f, 0.3f, 1}, ms{0.1f, 0.3f, 0.2f, 1}, me{0.05f, 0.1f, 0.15f, 1};
    const C4 c1{0.2f, 0.4f, 0.6f, 1}, c2{0.5f, 0.3f, 0.1f, 1};
    const C4 ld{0.5f, 0.5f, 0.5f, 1}, la{0.4f, 0.4f, 0.4f, 1}, ls{0.6f, 0.6f, 0.6f, 1};
    struct Case {
        DWORD diffuse, ambient, specular, emissive;
        BOOL colorVertex;
        bool vertexSpecular;  // the vertex has a specular colour
    } cases[] = {
        {D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_MATERIAL, TRUE, true},
        {D3DMCS_COLOR1, D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_MATERIAL, TRUE, true},
        {D3DMCS_COLOR2, D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_MATERIAL, TRUE, true},
        {D3DMCS_MATERIAL, D3DMCS_COLOR1, D3DMCS_MATERIAL, D3DMCS_MATERIAL, TRUE, true},
        {D3DMCS_MATERIAL, D3DMCS_COLOR2, D3DMCS_MATERIAL, D3DMCS_MATERIAL, TRUE, true},
        {D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_COLOR1, D3DMCS_MATERIAL, TRUE, true},
        {D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_COLOR2, D3DMCS_MATERIAL, TRUE, true},
        {D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_COLOR1, TRUE, true},
        {D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_COLOR2, TRUE, true},
        {D3DMCS_COLOR1, D3DMCS_COLOR1, D3DMCS_COLOR2, D3DMCS_COLOR2, FALSE, true},  // COLORVERTEX off
        {D3DMCS_COLOR2, D3DMCS_MATERIAL, D3DMCS_COLOR2, D3DMCS_MATERIAL, TRUE, false},  // no colour 2 given
    };
    for (const Case& c : cases) {
        setLighting(material(md, ma, ms, me, 10.0f), 0);
        device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        device->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
        device->SetRenderState(D3DRS_COLORVERTEX, c.colorVertex);
        device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.diffuse);
        device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, c.ambient);
        device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, c.specular);
        device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, c.emissive);
        setLight(0, light(D3DLIGHT_DIRECTIONAL, ld, la, ls));
        // A material source applies only with COLORVERTEX on. COLOR2 falls back to the material's
        // own colour when the vertex has no second colour.
        auto pick = [&](DWORD source, C4 own) {
            if (!c.colorVertex) return own;
            if (source == D3DMCS_COLOR1) return c1;
            if (source == D3DMCS_COLOR2 && c.vertexSpecular) return c2;
            return own;
        };
        // Case two (diffuse from COLOR1) gives a red of 0.05 + 0.2 * 0.4 + 0.2 * 0.5 + 0.1 * 0.6 =
        // 0.29.
        C4 expected = pick(c.emissive, me) + pick(c.ambient, ma) * la + pick(c.diffuse, md) * ld +
                      pick(c.specular, ms) * ls;
        DWORD got = drawn([&] {
            if (c.vertexSpecular) {
                drawRing(0.8f, 0.5f, FACING, pack(c1), pack(c2));
            } else {
                // This vertex layout has only a diffuse colour, which is the case the COLOR2
                // fallback covers.
                struct Vertex {
                    float x, y, z, nx, ny, nz;
                    D3DCOLOR diffuse;
                } v[3] = {{0, 0.8f, 0.5f, 0, 0, -1, pack(c1)},
                          {0.7f, -0.4f, 0.5f, 0, 0, -1, pack(c1)},
                          {-0.7f, -0.4f, 0.5f, 0, 0, -1, pack(c1)}};
                device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Vertex));
            }
        });
        EXPECT_LE(colorDistance(got, pack(expected) | 0xFF000000), 2)
            << "sources " << c.diffuse << c.ambient << c.specular << c.emissive << " colour vertex " << c.colorVertex
            << ": got " << hex(got) << " expected " << hex(pack(expected));
    }
}

// The ring at radius 0.4 and depth 0.25 lands, once doubled by the world, at radius 0.8 and depth
// 0.5.
TEST_F(FixedFunctionTest, NormalsScaleWithTheWorldUnlessNormalized) {
    const C4 cd{0.8f, 0.8f, 0.8f, 1}, ld{1, 1, 1, 1};
    setLighting(material(cd), 0);
    setLight(0, light(D3DLIGHT_DIRECTIONAL, ld));
    // The world doubles every length: the normal's inverse transpose halves it.
    D3DMATRIX world = scaling(2.0f);
    device->SetTransform(D3DTS_WORLD, &world);
    for (BOOL normalize : {FALSE, TRUE}) {
        device->SetRenderState(D3DRS_NORMALIZENORMALS, normalize);
        // The halved normal gives N . L = 0.5 unless normalization brings it back to length 1.
        C4 expected = cd * ld * (normalize ? 1.0f : 0.5f);
        DWORD got = drawn([&] { drawRing(0.4f, 0.25f, FACING); });
        EXPECT_LE(colorDistance(got, pack(expected) | 0xFF000000), 2)
            << "normalize " << normalize << ": got " << hex(got) << " expected " << hex(pack(expected));
    }
    // A rotated world turns the normal with it: rotated by 60 degrees it meets the light at
    // cos 60.
    D3DMATRIX rotated = rotationY(1.0471976f);
    device->SetTransform(D3DTS_WORLD, &rotated);
    device->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
    DWORD got = drawn([&] {
        // Vertices placed so that after the rotation they face the camera at depth 0.5.
        LitVertex v[3];
        V3 corners[3] = {{0, 0.8f, 0.5f}, {0.7f, -0.4f, 0.5f}, {-0.7f, -0.4f, 0.5f}};
        D3DMATRIX back = rotationY(-1.0471976f);
        for (int i = 0; i < 3; ++i) {
            float p[4] = {corners[i].x, corners[i].y, corners[i].z, 1}, q[4];
            // Each corner is rotated back by -60 degrees, so the world's rotation returns it to
            // depth 0.5 while its normal, still (0, 0, -1) in the object, turns away.
            transform(p, back, q);
            v[i] = {q[0], q[1], q[2], 0, 0, -1, 0xFFFFFFFF, 0};
        }
        device->SetFVF(LIT_FVF);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex));
    });
    // For a rotation the inverse transpose is the rotation itself, so the normal meets the light
    // at cos 60 = 0.5, and 0.8 * 0.5 = 0.4 per channel.
    V3 n = transformNormal(FACING, rotated);
    C4 expected = cd * ld * dot(n, {0, 0, -1});
    EXPECT_LE(colorDistance(got, pack(expected) | 0xFF000000), 2) << "got " << hex(got) << " expected "
                                                                  << hex(pack(expected));
}

TEST_F(FixedFunctionTest, LightsAddUpToEight) {
    const C4 cd{1, 1, 1, 1}, ld{0.1f, 0.1f, 0.1f, 1};
    setLighting(material(cd), 0);
    // Lights 0, 3, ..., 21 each add 0.1, for 0.8 in all.
    for (DWORD i = 0; i < 8; ++i) setLight(i * 3, light(D3DLIGHT_DIRECTIONAL, ld));  // sparse indices
    // Index 30 would be the ninth enabled light, so it is refused.
    EXPECT_EQ(device->LightEnable(30, TRUE), D3DERR_INVALIDCALL);                   // a ninth
    DWORD got = drawn([&] { drawRing(0.8f, 0.5f, FACING); });
    EXPECT_LE(colorDistance(got, pack(ld * 8.0f) | 0xFF000000), 2) << hex(got);
    // Switching off one of the eight leaves 0.7.
    device->LightEnable(3, FALSE);
    got = drawn([&] { drawRing(0.8f, 0.5f, FACING); });
    EXPECT_LE(colorDistance(got, pack(ld * 7.0f) | 0xFF000000), 2) << hex(got);
}

// Examples of f: linear 2..10 at depth 4 gives (10 - 4) / 8 = 0.75, and at 12 gives -0.25, clamped
// to 0 (pure fog colour). EXP with density 0.2 at 4 gives e^-0.8 = 0.449, and EXP2 with 0.25 at 4
// gives e^-1 = 0.368.
TEST_F(FixedFunctionTest, VertexAndTableFogAtKnownDepths) {
    const C4 fogColor = unpack(0xFF3060A0), object{0.9f, 0.8f, 0.1f, 1};
    enum Kind { VERTEX, RANGE, TABLE_W, TABLE_Z, SCREEN_SPECULAR, SCREEN_TABLE_W };
    struct Case {
        Kind kind;
        D3DFOGMODE mode;
        float start, end, density;
        float depth;  // camera-space z of the triangle (TABLE_Z: its depth 0..1; screen: 1 / rhw)
    } cases[] = {
        {VERTEX, D3DFOG_LINEAR, 2, 10, 0, 4},    {VERTEX, D3DFOG_LINEAR, 2, 10, 0, 12},
        {VERTEX, D3DFOG_EXP, 0, 0, 0.2f, 4},     {VERTEX, D3DFOG_EXP2, 0, 0, 0.25f, 4},
        {VERTEX, D3DFOG_EXP2, 0, 0, 0.1f, 6},    {RANGE, D3DFOG_LINEAR, 2, 10, 0, 4},
        {TABLE_W, D3DFOG_LINEAR, 2, 10, 0, 5},   {TABLE_W, D3DFOG_EXP2, 0, 0, 0.2f, 5},
        {TABLE_W, D3DFOG_EXP, 0, 0, 0.3f, 3},    {TABLE_Z, D3DFOG_LINEAR, 0, 1, 0, 0.25f},
        {TABLE_Z, D3DFOG_EXP2, 0, 0, 1.5f, 0.5f}, {SCREEN_SPECULAR, D3DFOG_NONE, 0, 0, 0, 1},
        {SCREEN_TABLE_W, D3DFOG_LINEAR, 1, 5, 0, 2},
    };
    const float radius = 0.7f;
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGCOLOR, pack(fogColor));
        device->SetRenderState(D3DRS_FOGSTART, floatBits(c.start));
        device->SetRenderState(D3DRS_FOGEND, floatBits(c.end));
        device->SetRenderState(D3DRS_FOGDENSITY, floatBits(c.density));
        // Only one of the table and vertex fog modes is set per case; the other stays NONE, so the
        // factor comes from the intended source.
        bool table = c.kind == TABLE_W || c.kind == TABLE_Z || c.kind == SCREEN_TABLE_W;
        device->SetRenderState(D3DRS_FOGTABLEMODE, table ? c.mode : D3DFOG_NONE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, table ? D3DFOG_NONE : c.mode);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, c.kind == RANGE);
        // An identity projection leaves the depth-buffer z equal to the camera-space 0.25 or 0.5
        // used as TABLE_Z's depth.
        D3DMATRIX projection = c.kind == TABLE_Z ? identity() : perspective(1.0f, 100.0f);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        // The triangle fills the view at its depth; with range fog all its corners are at the
        // same distance from the camera.
        float d = c.depth, scale = c.kind == TABLE_Z ? 1.0f : c.depth;
        // Range fog measures to the corners rather than along z. With radius 0.7 * 4 at depth 4, d
        // = sqrt(7.84 + 16) = 4.883 and f = (10 - 4.883) / 8 = 0.640.
        if (c.kind == RANGE) d = sqrtf(radius * scale * radius * scale + c.depth * c.depth);
        float f;
        switch (c.mode) {
            case D3DFOG_LINEAR: f = (c.end - d) / (c.end - c.start); break;
            case D3DFOG_EXP: f = expf(-d * c.density); break;
            case D3DFOG_EXP2: f = expf(-(d * c.density) * (d * c.density)); break;
            // 64 / 255 = 0.251.
            default: f = 64 / 255.0f; break;  // the specular alpha 0x40 the quad carries
        }
        // Clamping to 0..1 is what turns the -0.25 of depth 12 into full fog.
        f = saturate(f);
        C4 expected = object * f + fogColor * (1 - f);
        DWORD got = drawn([&] {
            if (c.kind == SCREEN_SPECULAR || c.kind == SCREEN_TABLE_W) {
                // The screen quad's rhw is 1 / depth, so SCREEN_TABLE_W at w = 2 with linear 1..5
                // expects f = (5 - 2) / 4 = 0.75.
                drawScreenQuad(pack(object), 0x40000000, 0, 0, 1, 1, 0.5f, 1.0f / c.depth);
            } else {
                drawRing(radius * scale, c.depth, FACING, pack(object));
            }
        });
        EXPECT_LE(colorDistance(got, pack(expected) | 0xFF000000), 2)
            << "case " << (int)c.kind << " mode " << c.mode << " depth " << c.depth << " f " << f << ": got "
            << hex(got) << " expected " << hex(pack(expected));
    }
    // Fog off: the colour as it is.
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    EXPECT_LE(colorDistance(drawn([&] { drawRing(radius * 4, 4, FACING, pack(object)); }), pack(object)), 1);
}
