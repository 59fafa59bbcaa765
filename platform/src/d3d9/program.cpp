#include "d3d9/program.h"

#include <d3d9.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace trv {
namespace d3d {

#define TRV_PIXEL_STATE_GLSL                                     \
    "layout(std140, binding = 1) uniform TrvPixelState {\n"     \
    "    vec4 u_alphaTest;\n"                                    \
    "    vec4 u_depthRange;\n"                                   \
    "    vec4 u_textureFactor;\n"                                \
    "    vec4 u_fogColor;\n"                                     \
    "    vec4 u_fogParams;\n"                                    \
    "    vec4 u_fog;\n"                                          \
    "    vec4 u_stageConstant[8];\n"                             \
    "    vec4 u_stageBump[8];\n"                                 \
    "    vec4 u_stageLuminance[8];\n"                            \
    "};\n"

const char* const VERTEX_BLOCKS_GLSL =
    "uniform vec4 trv_object[25];\n"
    "#define u_world mat4(trv_object[0], trv_object[1], trv_object[2], trv_object[3])\n"
    "#define u_view mat4(trv_object[4], trv_object[5], trv_object[6], trv_object[7])\n"
    "#define u_projection mat4(trv_object[8], trv_object[9], trv_object[10], trv_object[11])\n"
    "#define u_worldView mat4(trv_object[12], trv_object[13], trv_object[14], trv_object[15])\n"
    "#define u_normalMatrix mat4(trv_object[16], trv_object[17], trv_object[18], trv_object[19])\n"
    "#define u_materialDiffuse trv_object[20]\n"
    "#define u_materialAmbient trv_object[21]\n"
    "#define u_materialSpecular trv_object[22]\n"
    "#define u_materialEmissive trv_object[23]\n"
    "#define u_materialPower trv_object[24]\n"
    "layout(std140, binding = 0) uniform TrvVertexState {\n"
    "    vec4 u_halfPixel;\n"
    "    vec4 u_screen;\n"
    "    vec4 u_clipPlane[6];\n"
    "    vec4 u_ambient;\n"
    "    mat4 u_textureMatrix[8];\n"
    "    vec4 u_lightDiffuse[8];\n"
    "    vec4 u_lightSpecular[8];\n"
    "    vec4 u_lightAmbient[8];\n"
    "    vec4 u_lightPosition[8];\n"
    "    vec4 u_lightDirection[8];\n"
    "    vec4 u_lightAttenuation[8];\n"
    "    vec4 u_lightSpot[8];\n"
    "};\n" TRV_PIXEL_STATE_GLSL;

const char* const PIXEL_BLOCKS_GLSL = TRV_PIXEL_STATE_GLSL;

// The alpha test of every pixel program, the translated ones included: call it on the final
// colour. Alpha and reference compare as 8-bit values, as D3DRS_ALPHAREF is one.
const char* const ALPHA_TEST_GLSL =
    "void trvAlphaTest(float alpha) {\n"
    "#ifdef TRV_ALPHA_TEST\n"
    "    int f = int(u_alphaTest.x);\n"
    "    float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);\n"
    "    float r = floor(u_alphaTest.y * 255.0 + 0.5);\n"
    "    bool pass = f == 0 || f == 8 || (f == 2 && a < r) || (f == 3 && a == r) || (f == 4 && a <= r) ||\n"
    "                (f == 5 && a > r) || (f == 6 && a != r) || (f == 7 && a >= r);\n"
    "    if (!pass) discard;\n"
    "#endif\n"
    "}\n";

// Fixed-function fog: f = (end - d) / (end - start) (LINEAR), 1 / e^(d density) (EXP),
// 1 / e^((d density)^2) (EXP2), saturated; the colour becomes f C + (1 - f) fog colour. The
// vertex half takes d from the camera-space vertex; the table modes take it per pixel:
// eye-relative w (1 / gl_FragCoord.w) for a perspective projection, else the depth z of 0..1
// before the viewport's depth range.
#define TRV_FOG_FACTOR_GLSL                                                                     \
    "float trvFogFactor(int mode, float d) {\n"                                                 \
    "    float f;\n"                                                                            \
    "    if (mode == 3) {\n"                                                                    \
    "        float span = u_fogParams.y - u_fogParams.x;\n"                                     \
    "        f = span != 0.0 ? (u_fogParams.y - d) / span : (d < u_fogParams.y ? 1.0 : 0.0);\n" \
    "    } else {\n"                                                                            \
    "        float x = d * u_fogParams.z;\n"                                                    \
    "        f = exp(-(mode == 2 ? x * x : x));\n"                                              \
    "    }\n"                                                                                   \
    "    return clamp(f, 0.0, 1.0);\n"                                                          \
    "}\n"

const char* const FOG_GLSL =
    "in float v_fog;\n" TRV_FOG_FACTOR_GLSL
    "vec3 trvFog(vec3 color) {\n"
    "#ifdef TRV_FOG\n"
    "    float f;\n"
    "    int mode = int(u_fog.x);\n"
    "    if (mode != 0) {\n"
    "        float range = u_depthRange.y - u_depthRange.x;\n"
    "        float d = u_fog.z != 0.0 ? 1.0 / gl_FragCoord.w\n"
    "                                 : (range != 0.0 ? (gl_FragCoord.z - u_depthRange.x) / range : gl_FragCoord.z);\n"
    "        f = trvFogFactor(mode, d);\n"
    "    } else if (u_fog.y != 0.0) {\n"
    "        f = clamp(v_fog, 0.0, 1.0);\n"
    "    } else {\n"
    "        return color;\n"
    "    }\n"
    "    return mix(u_fogColor.rgb, color, f);\n"
    "#else\n"
    "    return color;\n"
    "#endif\n"
    "}\n";

std::string pixelStepDefines(unsigned steps) {
    std::string s;
    if (steps & PIXEL_ALPHA_TEST) s += "#define TRV_ALPHA_TEST 1\n";
    if (steps & PIXEL_FOG) s += "#define TRV_FOG 1\n";
    return s;
}

static_assert(sizeof(ObjectBlock) == 25 * 16, "the vec4s of trv_object");
static_assert(sizeof(VertexStateBlock) == 2 * 16 + 6 * 16 + 16 + 8 * 64 + 7 * 8 * 16,
              "std140 layout of TrvVertexState");
static_assert(sizeof(PixelStateBlock) == 6 * 16 + 3 * 8 * 16, "std140 layout of TrvPixelState");

size_t FixedKeyHash::bytes(const void* data, size_t size) {
    // FNV-1a over the key, eight bytes a step, then the rest byte by byte.
    const unsigned char* p = (const unsigned char*)data;
    uint64_t h = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        h = (h ^ word) * 1099511628211ull;
        h ^= h >> 29;
    }
    for (; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return (size_t)h;
}

bool FixedKeyEqual::operator()(const FixedVertexKey& a, const FixedVertexKey& b) const {
    return memcmp(&a, &b, sizeof(a)) == 0;
}

bool FixedKeyEqual::operator()(const FixedPixelKey& a, const FixedPixelKey& b) const {
    return memcmp(&a, &b, sizeof(a)) == 0;
}

namespace {

void appendf(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& s, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    s += buffer;
}

const char* interpolation(bool flat) { return flat ? "flat " : ""; }

// The colour a material source names, for the lit colour.
const char* sourceColor(const FixedVertexKey& k, uint8_t source, const char* material) {
    if (!k.colorVertex) return material;
    if (source == D3DMCS_COLOR1 && k.hasColor[0]) return "a_color0";
    if (source == D3DMCS_COLOR2 && k.hasColor[1]) return "a_color1";
    return material;
}

GLuint compile(GLenum type, const std::string& source) {
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
        fprintf(stderr, "platform: %s shader does not compile:\n%s\n%s\n",
                type == GL_VERTEX_SHADER ? "vertex" : "pixel", log, source.c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

namespace {

// Normalises a vector unless it has no length (a zero normal stays zero).
const char* const NORMALIZE_GLSL =
    "vec3 trvNormalize(vec3 v) {\n"
    "    float l = length(v);\n"
    "    return l > 0.0 ? v / l : v;\n"
    "}\n";

bool generatesFrom(const FixedVertexKey& k, uint8_t gen) {
    for (int i = 0; i < k.stageCount && i < 8; ++i)
        if (k.stageTexGen[i] == gen) return true;
    return false;
}

// One light of the lit colour, in camera space:
//   Atten = 1 / (att0 + att1 d + att2 d^2), 0 beyond the range, 1 for directional lights;
//   Spot = 1 inside the inner cone (rho > cos(Theta / 2)), 0 outside the outer one
//          (rho <= cos(Phi / 2)), ((rho - cos(Phi / 2)) / (cos(Theta / 2) - cos(Phi / 2)))^Falloff
//          between, with rho the cosine between the light's direction and the light-to-vertex
//          direction;
//   ambient += La Atten Spot, diffuse += Ld (N . L) Atten Spot,
//   specular += Ls (N . H)^P Atten Spot with H = norm(norm(vertex to camera) + L).
void appendLight(std::string& s, const FixedVertexKey& k, int i) {
    s += "    {\n";
    uint8_t type = k.lightType[i];
    if (type == D3DLIGHT_DIRECTIONAL) {
        appendf(s, "        vec3 toLight = -u_lightDirection[%d].xyz;\n", i);
        s += "        float f = 1.0;\n";
    } else {
        appendf(s,
                "        vec3 v = u_lightPosition[%d].xyz - cameraPosition.xyz;\n"
                "        float d = length(v);\n"
                "        vec3 toLight = d > 0.0 ? v / d : vec3(0.0);\n"
                "        vec3 att = u_lightAttenuation[%d].xyz;\n"
                "        float a = att.x + att.y * d + att.z * d * d;\n"
                "        float f = d > u_lightPosition[%d].w ? 0.0 : (a > 0.0 ? 1.0 / a : 1.0);\n",
                i, i, i);
        if (type == D3DLIGHT_SPOT)
            appendf(s,
                    "        float rho = dot(-u_lightDirection[%d].xyz, toLight);\n"
                    "        vec2 cone = u_lightSpot[%d].xy;\n"
                    "        f *= rho > cone.x ? 1.0 : (rho <= cone.y ? 0.0 : pow((rho - cone.y) / (cone.x - cone.y),\n"
                    "                                                              u_lightDirection[%d].w));\n",
                    i, i, i);
    }
    appendf(s,
            "        ambientLight += u_lightAmbient[%d].rgb * f;\n"
            "        diffuseLight += u_lightDiffuse[%d].rgb * (max(dot(normal, toLight), 0.0) * f);\n",
            i, i);
    if (k.specular)
        appendf(s,
                "        vec3 h = trvNormalize(toLight - eye);\n"
                "        float nh = max(dot(normal, h), 0.0);\n"
                "        specularLight += u_lightSpecular[%d].rgb * ((u_materialPower.x > 0.0 ? pow(nh, u_materialPower.x) : 1.0) * f);\n",
                i);
    s += "    }\n";
}

}  // namespace

std::string generateVertexHalf(const FixedVertexKey& k) {
    std::string s = "#version 450 compatibility\n";
    s += VERTEX_BLOCKS_GLSL;
    s += NORMALIZE_GLSL;
    if (k.fogMode) s += TRV_FOG_FACTOR_GLSL;
    bool transformed = !k.pretransformed;
    bool needsReflection = transformed && (generatesFrom(k, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16) ||
                                           generatesFrom(k, D3DTSS_TCI_SPHEREMAP >> 16));
    bool needsNormal = transformed && (k.lighting || needsReflection ||
                                       generatesFrom(k, D3DTSS_TCI_CAMERASPACENORMAL >> 16));
    bool needsEye = needsReflection || (k.lighting && k.specular);
    s += "layout(location = 0) in vec4 a_position;\n";
    if (needsNormal && k.hasNormal) s += "layout(location = 3) in vec3 a_normal;\n";
    if (k.hasColor[0]) s += "layout(location = 4) in vec4 a_color0;\n";
    if (k.hasColor[1]) s += "layout(location = 5) in vec4 a_color1;\n";
    for (int i = 0; i < 8; ++i)
        if (k.texCoordSize[i]) appendf(s, "layout(location = %d) in vec4 a_texcoord%d;\n", 8 + i, i);
    appendf(s, "%sout vec4 v_color0;\n%sout vec4 v_color1;\n", interpolation(k.flat), interpolation(k.flat));
    s += "out vec4 v_texcoord[8];\n"
         "out float v_fog;\n";
    s += "void main() {\n";
    if (k.pretransformed) {
        // Screen coordinates: pixel centres at integers, z the final depth, w from 1 / rhw.
        s += "    float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;\n"
             "    vec2 ndc = vec2((a_position.x + u_halfPixel.w - u_screen.x) * 2.0 / u_screen.z - 1.0,\n"
             "                    1.0 - (a_position.y + u_halfPixel.z - u_screen.y) * 2.0 / u_screen.w);\n"
             "    float range = u_depthRange.y - u_depthRange.x;\n"
             "    float z = range != 0.0 ? (a_position.z - u_depthRange.x) / range : 0.0;\n"
             "    gl_Position = vec4(ndc * w, z * w, w);\n";
        for (int i = 0; i < 6; ++i)
            if (k.clipPlanes & (1 << i)) appendf(s, "    gl_ClipDistance[%d] = 1.0;\n", i);
    } else {
        s += "    vec4 worldPosition = u_world * vec4(a_position.xyz, 1.0);\n"
             "    vec4 cameraPosition = u_view * worldPosition;\n"
             "    gl_Position = u_projection * cameraPosition;\n"
             "    gl_Position.xy += u_halfPixel.xy * gl_Position.w;\n";
        for (int i = 0; i < 6; ++i)
            if (k.clipPlanes & (1 << i))
                appendf(s, "    gl_ClipDistance[%d] = dot(worldPosition, u_clipPlane[%d]);\n", i, i);
    }
    if (needsNormal) {
        // Normals go to camera space by the inverse transpose of world x view; without a
        // normal in the vertex every dot product with it is 0.
        s += k.hasNormal ? "    vec3 normal = (u_normalMatrix * vec4(a_normal, 0.0)).xyz;\n"
                         : "    vec3 normal = vec3(0.0);\n";
        if (k.normalizeNormals) s += "    normal = trvNormalize(normal);\n";
    }
    if (needsEye) {
        // From the camera towards the vertex; a viewer at infinity looks along +z.
        s += k.localViewer ? "    vec3 eye = trvNormalize(cameraPosition.xyz);\n" : "    vec3 eye = vec3(0.0, 0.0, 1.0);\n";
    }
    if (k.lighting) {
        appendf(s, "    vec4 diffuseMaterial = %s;\n", sourceColor(k, k.diffuseSource, "u_materialDiffuse"));
        appendf(s, "    vec4 ambientMaterial = %s;\n", sourceColor(k, k.ambientSource, "u_materialAmbient"));
        appendf(s, "    vec4 emissiveMaterial = %s;\n", sourceColor(k, k.emissiveSource, "u_materialEmissive"));
        s += "    vec3 ambientLight = u_ambient.rgb;\n"
             "    vec3 diffuseLight = vec3(0.0);\n"
             "    vec3 specularLight = vec3(0.0);\n";
        for (int i = 0; i < k.lightCount && i < 8; ++i) appendLight(s, k, i);
        // Ambient Ca (Ga + sum La), diffuse Cd sum(Ld ...), emissive Ce; the alpha is the
        // diffuse one. Specular Cs sum(Ls ...) only with D3DRS_SPECULARENABLE; else the
        // vertex's specular colour passes.
        s += "    v_color0 = vec4(clamp(emissiveMaterial.rgb + ambientMaterial.rgb * ambientLight +\n"
             "                          diffuseMaterial.rgb * diffuseLight, 0.0, 1.0),\n"
             "                    clamp(diffuseMaterial.a, 0.0, 1.0));\n";
        if (k.specular) {
            appendf(s, "    vec4 specularMaterial = %s;\n", sourceColor(k, k.specularSource, "u_materialSpecular"));
            s += "    v_color1 = clamp(vec4(specularMaterial.rgb * specularLight, specularMaterial.a), 0.0, 1.0);\n";
        } else {
            s += k.hasColor[1] ? "    v_color1 = a_color1;\n" : "    v_color1 = vec4(0.0);\n";
        }
    } else {
        s += k.hasColor[0] ? "    v_color0 = a_color0;\n" : "    v_color0 = vec4(1.0);\n";
        s += k.hasColor[1] ? "    v_color1 = a_color1;\n" : "    v_color1 = vec4(0.0);\n";
    }
    if (k.fogMode && transformed) {
        // Vertex fog from the camera-space depth (or distance with range fog); the factor also
        // goes to the specular alpha.
        s += k.rangeFog ? "    float fogDistance = length(cameraPosition.xyz);\n"
                        : "    float fogDistance = abs(cameraPosition.z);\n";
        appendf(s, "    v_fog = trvFogFactor(%d, fogDistance);\n", k.fogMode);
        s += "    v_color1.a = v_fog;\n";
    } else {
        // Pre-transformed vertices carry their fog factor in the specular alpha.
        s += k.pretransformed && k.hasColor[1] ? "    v_fog = a_color1.a;\n" : "    v_fog = 1.0;\n";
    }
    if (needsReflection) {
        s += "    vec3 reflection = reflect(eye, trvNormalize(normal));\n"
             "    float sphere = 2.0 * sqrt(reflection.x * reflection.x + reflection.y * reflection.y +\n"
             "                              (1.0 - reflection.z) * (1.0 - reflection.z));\n"
             "    vec2 sphereMap = sphere > 0.0 ? vec2(reflection.x, -reflection.y) / sphere + 0.5 : vec2(0.5);\n";
    }
    for (int i = 0; i < 8; ++i) {
        if (i >= k.stageCount) {
            appendf(s, "    v_texcoord[%d] = vec4(0.0, 0.0, 0.0, 1.0);\n", i);
            continue;
        }
        uint8_t gen = transformed ? k.stageTexGen[i] : 0;
        uint8_t count = transformed ? k.stageTransform[i] : 0;
        std::string input;
        char buffer[96];
        switch (gen) {
            case D3DTSS_TCI_CAMERASPACENORMAL >> 16: input = "vec4(normal, 1.0)"; break;
            case D3DTSS_TCI_CAMERASPACEPOSITION >> 16: input = "vec4(cameraPosition.xyz, 1.0)"; break;
            case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16: input = "vec4(reflection, 1.0)"; break;
            case D3DTSS_TCI_SPHEREMAP >> 16:
                input = count ? "vec4(sphereMap, 1.0, 0.0)" : "vec4(sphereMap, 0.0, 1.0)";
                break;
            default: {
                uint8_t set = k.stageCoord[i];
                uint8_t size = set < 8 ? k.texCoordSize[set] : 0;
                if (size > 4) size = 4;
                if (!size) {
                    input = "vec4(0.0, 0.0, 0.0, 1.0)";
                    break;
                }
                // A set with fewer than four components: for the texture transform the first
                // missing one reads 1 and the rest 0 (so 2-D coordinates take their
                // translation from the matrix's third row); passed on as they are, missing
                // components read (., 0, 0, 1).
                static const char* const forTransform[] = {"", "vec4(a_texcoord%d.x, 1.0, 0.0, 0.0)",
                                                           "vec4(a_texcoord%d.xy, 1.0, 0.0)",
                                                           "vec4(a_texcoord%d.xyz, 1.0)", "a_texcoord%d"};
                static const char* const plain[] = {"", "vec4(a_texcoord%d.x, 0.0, 0.0, 1.0)",
                                                    "vec4(a_texcoord%d.xy, 0.0, 1.0)", "vec4(a_texcoord%d.xyz, 1.0)",
                                                    "a_texcoord%d"};
                snprintf(buffer, sizeof(buffer), (count ? forTransform : plain)[size], set);
                input = buffer;
                break;
            }
        }
        if (!count) {
            appendf(s, "    v_texcoord[%d] = %s;\n", i, input.c_str());
            continue;
        }
        // The texture transform; D3DTTFF_COUNTn passes its first n components on.
        static const char* const keep[] = {"", "vec4(t.x, 0.0, 0.0, 1.0)", "vec4(t.xy, 0.0, 1.0)",
                                           "vec4(t.xyz, 1.0)", "t"};
        appendf(s, "    {\n        vec4 t = u_textureMatrix[%d] * %s;\n        v_texcoord[%d] = %s;\n    }\n", i,
                input.c_str(), i, keep[count > 4 ? 4 : count]);
    }
    s += "}\n";
    return s;
}

namespace {

// The GLSL of a texture-stage argument.
std::string argument(uint8_t arg, int stage, bool alpha) {
    std::string v;
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE: v = "v_color0"; break;
        case D3DTA_CURRENT: v = "current"; break;
        case D3DTA_TEXTURE: v = "tex" + std::to_string(stage); break;
        case D3DTA_TFACTOR: v = "u_textureFactor"; break;
        case D3DTA_SPECULAR: v = "v_color1"; break;
        case D3DTA_TEMP: v = "temp"; break;
        case D3DTA_CONSTANT: v = "u_stageConstant[" + std::to_string(stage) + "]"; break;
        default: v = "current"; break;
    }
    if (arg & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
    if ((arg & D3DTA_ALPHAREPLICATE) || alpha) v = v + ".aaaa";
    return v;
}

// Whether one of an operation's arguments is the stage's texture.
bool readsTexture(uint8_t arg0, uint8_t arg1, uint8_t arg2) {
    for (uint8_t a : {arg0, arg1, arg2})
        if ((a & D3DTA_SELECTMASK) == D3DTA_TEXTURE) return true;
    return false;
}

// Operations whose stage only changes how the next stage samples: their own result is the
// current colour.
bool feedsNextStage(uint8_t op) {
    return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE || op == D3DTOP_PREMODULATE;
}

// One stage operation on three arguments (D3DTEXTUREOP's formulas); empty for the operations
// that pass the current value on.
std::string operation(uint8_t op, const std::string& a0, const std::string& a1, const std::string& a2, int stage,
                      bool alpha) {
    std::string t = "tex" + std::to_string(stage);
    switch (op) {
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        case D3DTOP_MODULATE: return a1 + " * " + a2;
        case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
        case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
        case D3DTOP_ADD: return a1 + " + " + a2;
        case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - vec4(0.5)";
        case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - vec4(0.5))";
        case D3DTOP_SUBTRACT: return a1 + " - " + a2;
        case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
        case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", v_color0.a)";
        case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", " + t + ".a)";
        case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", u_textureFactor.a)";
        case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - " + t + ".a)";
        case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", current.a)";
        // The four below are colour operations; as alpha operations they select Arg1.
        case D3DTOP_MODULATEALPHA_ADDCOLOR: return alpha ? a1 : a1 + " + " + a1 + ".aaaa * " + a2;
        case D3DTOP_MODULATECOLOR_ADDALPHA: return alpha ? a1 : a1 + " * " + a2 + " + " + a1 + ".aaaa";
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return alpha ? a1 : "(1.0 - " + a1 + ".a) * " + a2 + " + " + a1;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
            return alpha ? a1 : "(vec4(1.0) - " + a1 + ") * " + a2 + " + " + a1 + ".aaaa";
        case D3DTOP_DOTPRODUCT3:
            return "vec4(4.0 * dot((" + a1 + ").rgb - vec3(0.5), (" + a2 + ").rgb - vec3(0.5)))";
        case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
        case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
        default: return std::string();  // BUMPENVMAP, BUMPENVMAPLUMINANCE, PREMODULATE, unknown
    }
}

}  // namespace

std::string generatePixelHalf(const FixedPixelKey& k) {
    std::string s = "#version 450 compatibility\n";
    s += pixelStepDefines(k.steps);
    s += PIXEL_BLOCKS_GLSL;
    appendf(s, "%sin vec4 v_color0;\n%sin vec4 v_color1;\n", interpolation(k.flat), interpolation(k.flat));
    s += "in vec4 v_texcoord[8];\n"
         "layout(location = 0) out vec4 o_color;\n";
    s += ALPHA_TEST_GLSL;
    s += FOG_GLSL;
    static const char* samplerTypes[] = {"", "", "sampler2D", "samplerCube", "sampler3D"};
    static const char* coords[] = {"", "", "xy", "xyz", "xyz"};
    for (int i = 0; i < 8; ++i) {
        uint8_t t = k.stage[i].samplerType;
        if (t >= 2 && t <= 4) appendf(s, "layout(binding = %d) uniform %s s_texture%d;\n", i, samplerTypes[t], i);
    }
    s += "void main() {\n"
         "    vec4 current = v_color0;\n"
         "    vec4 temp = vec4(0.0);\n";
    for (int i = 0; i < 8; ++i) {
        const FixedPixelKey::Stage& st = k.stage[i];
        if (st.colorOp == D3DTOP_DISABLE || st.colorOp == 0) break;
        const FixedPixelKey::Stage* previous = i > 0 ? &k.stage[i - 1] : nullptr;
        uint8_t t = st.samplerType;
        if (t >= 2 && t <= 4) {
            appendf(s, "    vec4 coord%d = v_texcoord[%d];\n", i, i);
            // D3DTTFF_PROJECTED: divided by the last coordinate the transform passed on.
            if (st.projected >= 2 && st.projected <= 4)
                appendf(s, "    coord%d.%s /= coord%d[%d];\n", i, coords[t], i, st.projected - 1);
            // After a bump-map stage: (du, dv) of its texture through its 2 x 2 matrix,
            // u += M00 du + M10 dv, v += M01 du + M11 dv.
            if (previous && (previous->colorOp == D3DTOP_BUMPENVMAP || previous->colorOp == D3DTOP_BUMPENVMAPLUMINANCE))
                appendf(s,
                        "    coord%d.xy += vec2(dot(u_stageBump[%d].xz, tex%d.xy), dot(u_stageBump[%d].yw, tex%d.xy));\n",
                        i, i - 1, i - 1, i - 1, i - 1);
            appendf(s, "    vec4 tex%d = texture(s_texture%d, coord%d.%s);\n", i, i, i, coords[t]);
        } else {
            // No texture bound: an operation with a texture argument passes the current value
            // on (below); what else reads the texture sees opaque white.
            appendf(s, "    vec4 tex%d = vec4(1.0);\n", i);
        }
        if (previous) {
            // Luminance of the bump map: L = clamp(its third channel x LSCALE + LOFFSET, 0, 1)
            // scales this stage's texture colour.
            if (previous->colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
                appendf(s, "    tex%d.rgb *= clamp(tex%d.b * u_stageLuminance[%d].x + u_stageLuminance[%d].y, 0.0, 1.0);\n",
                        i, i - 1, i - 1, i - 1);
            // PREMODULATE: the previous stage's texture modulates this stage's texture.
            if (previous->colorOp == D3DTOP_PREMODULATE) appendf(s, "    tex%d.rgb *= tex%d.rgb;\n", i, i - 1);
            if (previous->alphaOp == D3DTOP_PREMODULATE) appendf(s, "    tex%d.a *= tex%d.a;\n", i, i - 1);
        }
        // Without a texture on the stage, an operation reading D3DTA_TEXTURE in any argument
        // (the key keeps only the arguments the operation reads) passes the current value on.
        bool bound = t >= 2 && t <= 4;
        bool colorOff = !bound && readsTexture(st.colorArg0, st.colorArg1, st.colorArg2);
        std::string colorExpr = colorOff ? std::string()
                                         : operation(st.colorOp, argument(st.colorArg0, i, false),
                                                     argument(st.colorArg1, i, false), argument(st.colorArg2, i, false),
                                                     i, false);
        // A disabled alpha operation passes the current alpha on.
        bool alphaOff = st.alphaOp == D3DTOP_DISABLE || st.alphaOp == 0 || feedsNextStage(st.alphaOp) ||
                        (!bound && readsTexture(st.alphaArg0, st.alphaArg1, st.alphaArg2));
        std::string alphaExpr = alphaOff ? std::string()
                                         : operation(st.alphaOp, argument(st.alphaArg0, i, true),
                                                     argument(st.alphaArg1, i, true), argument(st.alphaArg2, i, true),
                                                     i, true);
        const char* target = (st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP ? "temp" : "current";
        if (colorExpr.empty()) colorExpr = "current";
        if (alphaExpr.empty()) alphaExpr = "current.aaaa";
        appendf(s, "    {\n        vec4 c = clamp(%s, 0.0, 1.0);\n", colorExpr.c_str());
        if (st.colorOp == D3DTOP_DOTPRODUCT3 && !colorOff) {
            // The dot product goes to every channel, alpha included.
            s += "        vec4 a = c;\n";
        } else {
            appendf(s, "        vec4 a = clamp(%s, 0.0, 1.0);\n", alphaExpr.c_str());
        }
        appendf(s, "        %s = vec4(c.rgb, a.a);\n    }\n", target);
    }
    if (k.specular) s += "    current.rgb = clamp(current.rgb + v_color1.rgb, 0.0, 1.0);\n";
    s += "    current.rgb = trvFog(current.rgb);\n"
         "    trvAlphaTest(current.a);\n"
         "    o_color = current;\n}\n";
    return s;
}

ProgramCache::~ProgramCache() {}

GLuint ProgramCache::vertexHalf(const FixedVertexKey& key) {
    if (m_lastVertex && memcmp(&key, &m_lastVertexKey, sizeof(key)) == 0) return m_lastVertex;
    auto it = m_vertex.find(key);
    GLuint shader;
    if (it != m_vertex.end()) {
        shader = it->second;
    } else {
        shader = compile(GL_VERTEX_SHADER, generateVertexHalf(key));
        m_vertex.emplace(key, shader);
    }
    m_lastVertexKey = key;
    m_lastVertex = shader;
    return shader;
}

GLuint ProgramCache::pixelHalf(const FixedPixelKey& key) {
    if (m_lastPixel && memcmp(&key, &m_lastPixelKey, sizeof(key)) == 0) return m_lastPixel;
    auto it = m_pixel.find(key);
    GLuint shader;
    if (it != m_pixel.end()) {
        shader = it->second;
    } else {
        shader = compile(GL_FRAGMENT_SHADER, generatePixelHalf(key));
        m_pixel.emplace(key, shader);
    }
    m_lastPixelKey = key;
    m_lastPixel = shader;
    return shader;
}

GLuint ProgramCache::shaderFromSource(GLenum type, const std::string& source) {
    std::string key = (type == GL_VERTEX_SHADER ? "v" : "p") + source;
    auto it = m_sources.find(key);
    if (it != m_sources.end()) return it->second;
    GLuint shader = compile(type, source);
    m_sources[key] = shader;
    return shader;
}

GLuint ProgramCache::program(GLuint vertex, GLuint pixel) {
    if (!vertex || !pixel) {
        m_lastUniforms = nullptr;
        return 0;
    }
    uint64_t pair = ((uint64_t)vertex << 32) | pixel;
    if (m_lastProgram && pair == m_lastPair) return m_lastProgram;
    auto it = m_programs.find(pair);
    GLuint program;
    if (it != m_programs.end()) {
        program = it->second.program;
        m_lastUniforms = &it->second;
    } else {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, pixel);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
            fprintf(stderr, "platform: program does not link:\n%s\n", log);
            glDeleteProgram(program);
            program = 0;
        }
        ProgramUniforms& u = m_programs[pair];
        u.program = program;
        if (program) {
            u.object = glGetUniformLocation(program, "trv_object");
            u.vsConstants = glGetUniformLocation(program, "trv_vs.c[0]");
            GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM, "trv_vs.c[0]");
            if (u.vsConstants >= 0 && index != GL_INVALID_INDEX) {
                const GLenum property = GL_ARRAY_SIZE;
                GLint size = 0;
                glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &property, 1, nullptr, &size);
                u.vsRegisters = size > 0 ? size : 0;
            }
        }
        m_lastUniforms = &u;
    }
    if (!program) m_lastUniforms = nullptr;
    m_lastPair = pair;
    m_lastProgram = program;
    return program;
}

void ProgramCache::release() {
    for (auto& p : m_programs)
        if (p.second.program) glDeleteProgram(p.second.program);
    for (auto& s : m_vertex)
        if (s.second) glDeleteShader(s.second);
    for (auto& s : m_pixel)
        if (s.second) glDeleteShader(s.second);
    for (auto& s : m_sources)
        if (s.second) glDeleteShader(s.second);
    m_programs.clear();
    m_vertex.clear();
    m_pixel.clear();
    m_sources.clear();
    m_lastVertex = m_lastPixel = m_lastProgram = 0;
    m_lastUniforms = nullptr;
}

}  // namespace d3d
}  // namespace trv
