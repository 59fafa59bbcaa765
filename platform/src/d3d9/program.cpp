#include "d3d9/program.h"

#include <d3d9.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace trv {
namespace d3d {

const char* const FIXED_BLOCK_GLSL =
    "layout(std140, binding = 0) uniform TrvFixed {\n"
    "    mat4 u_world;\n"
    "    mat4 u_view;\n"
    "    mat4 u_projection;\n"
    "    vec4 u_halfPixel;\n"
    "    vec4 u_alphaTest;\n"
    "    vec4 u_screen;\n"
    "    vec4 u_depthRange;\n"
    "    vec4 u_clipPlane[6];\n"
    "    vec4 u_textureFactor;\n"
    "    vec4 u_ambient;\n"
    "    vec4 u_materialDiffuse;\n"
    "    vec4 u_materialAmbient;\n"
    "    vec4 u_materialSpecular;\n"
    "    vec4 u_materialEmissive;\n"
    "    vec4 u_materialPower;\n"
    "    vec4 u_fogColor;\n"
    "    vec4 u_fogParams;\n"
    "    vec4 u_fog;\n"
    "    vec4 u_stageConstant[8];\n"
    "    mat4 u_textureMatrix[8];\n"
    "};\n";

// The alpha test of every pixel program, the translated ones included: call it on the final
// colour.
const char* const ALPHA_TEST_GLSL =
    "void trvAlphaTest(float a) {\n"
    "    int f = int(u_alphaTest.x);\n"
    "    float r = u_alphaTest.y;\n"
    "    bool pass = f == 0 || f == 8 || (f == 2 && a < r) || (f == 3 && a == r) || (f == 4 && a <= r) ||\n"
    "                (f == 5 && a > r) || (f == 6 && a != r) || (f == 7 && a >= r);\n"
    "    if (!pass) discard;\n"
    "}\n";

// Fixed-function fog: f = (end - d) / (end - start) (LINEAR), 1 / e^(d density) (EXP),
// 1 / e^((d density)^2) (EXP2), saturated; the colour becomes f C + (1 - f) fog colour. The
// table modes take d per pixel: eye-relative w (1 / gl_FragCoord.w) for a perspective
// projection, else the depth z of 0..1 before the viewport's depth range.
const char* const FOG_GLSL =
    "in float v_fog;\n"
    "vec3 trvFog(vec3 color) {\n"
    "    float f;\n"
    "    int mode = int(u_fog.x);\n"
    "    if (mode != 0) {\n"
    "        float range = u_depthRange.y - u_depthRange.x;\n"
    "        float d = u_fog.z != 0.0 ? 1.0 / gl_FragCoord.w\n"
    "                                 : (range != 0.0 ? (gl_FragCoord.z - u_depthRange.x) / range : gl_FragCoord.z);\n"
    "        if (mode == 3) {\n"
    "            float span = u_fogParams.y - u_fogParams.x;\n"
    "            f = span != 0.0 ? (u_fogParams.y - d) / span : (d < u_fogParams.y ? 1.0 : 0.0);\n"
    "        } else {\n"
    "            float x = d * u_fogParams.z;\n"
    "            f = exp(-(mode == 2 ? x * x : x));\n"
    "        }\n"
    "    } else if (u_fog.y != 0.0) {\n"
    "        f = v_fog;\n"
    "    } else {\n"
    "        return color;\n"
    "    }\n"
    "    return mix(u_fogColor.rgb, color, clamp(f, 0.0, 1.0));\n"
    "}\n";

static_assert(sizeof(FixedBlock) == 3 * 64 + 4 * 16 + 6 * 16 + 10 * 16 + 8 * 16 + 8 * 64, "std140 layout of TrvFixed");

namespace {

std::string keyBytes(const void* key, size_t size) { return std::string((const char*)key, size); }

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

std::string generateVertexHalf(const FixedVertexKey& k) {
    std::string s = "#version 450 compatibility\n";
    s += FIXED_BLOCK_GLSL;
    s += "layout(location = 0) in vec4 a_position;\n";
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
             "    vec2 ndc = vec2((a_position.x + 0.5 - u_screen.x) * 2.0 / u_screen.z - 1.0,\n"
             "                    1.0 - (a_position.y + u_halfPixel.z - u_screen.y) * 2.0 / u_screen.w);\n"
             "    float range = u_depthRange.y - u_depthRange.x;\n"
             "    float z = range != 0.0 ? (a_position.z - u_depthRange.x) / range : 0.0;\n"
             "    gl_Position = vec4(ndc * w, z * w, w);\n";
        for (int i = 0; i < 6; ++i)
            if (k.clipPlanes & (1 << i)) appendf(s, "    gl_ClipDistance[%d] = 1.0;\n", i);
    } else {
        s += "    vec4 worldPosition = u_world * vec4(a_position.xyz, 1.0);\n"
             "    gl_Position = u_projection * (u_view * worldPosition);\n"
             "    gl_Position.xy += u_halfPixel.xy * gl_Position.w;\n";
        for (int i = 0; i < 6; ++i)
            if (k.clipPlanes & (1 << i))
                appendf(s, "    gl_ClipDistance[%d] = dot(worldPosition, u_clipPlane[%d]);\n", i, i);
    }
    if (k.lighting && !k.pretransformed) {
        // Lit colour without lights: emissive plus the global ambient light.
        appendf(s, "    vec4 diffuseMaterial = %s;\n", sourceColor(k, k.diffuseSource, "u_materialDiffuse"));
        appendf(s, "    vec4 ambientMaterial = %s;\n", sourceColor(k, k.ambientSource, "u_materialAmbient"));
        appendf(s, "    vec4 emissiveMaterial = %s;\n", sourceColor(k, k.emissiveSource, "u_materialEmissive"));
        s += "    v_color0 = vec4(clamp(emissiveMaterial.rgb + u_ambient.rgb * ambientMaterial.rgb, 0.0, 1.0),\n"
             "                    diffuseMaterial.a);\n"
             "    v_color1 = vec4(0.0);\n";
    } else {
        s += k.hasColor[0] ? "    v_color0 = a_color0;\n" : "    v_color0 = vec4(1.0);\n";
        s += k.hasColor[1] ? "    v_color1 = a_color1;\n" : "    v_color1 = vec4(0.0);\n";
    }
    // Pre-transformed vertices carry their fog factor in the specular alpha.
    s += k.pretransformed && k.hasColor[1] ? "    v_fog = a_color1.a;\n" : "    v_fog = 1.0;\n";
    for (int i = 0; i < 8; ++i) {
        uint8_t set = i < k.stageCount ? k.stageCoord[i] : 0xFF;
        if (set < 8 && k.texCoordSize[set]) {
            // Missing components of a coordinate set read (., 0, 0, 1) like the platform's.
            static const char* fill[] = {"", "a_texcoord%d.x, 0.0, 0.0, 1.0", "a_texcoord%d.xy, 0.0, 1.0",
                                         "a_texcoord%d.xyz, 1.0", "a_texcoord%d"};
            std::string expression = "vec4(";
            char buffer[64];
            snprintf(buffer, sizeof(buffer), fill[k.texCoordSize[set] > 4 ? 4 : k.texCoordSize[set]], set);
            expression += buffer;
            expression += ")";
            appendf(s, "    v_texcoord[%d] = %s;\n", i, expression.c_str());
        } else {
            appendf(s, "    v_texcoord[%d] = vec4(0.0, 0.0, 0.0, 1.0);\n", i);
        }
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

// One stage operation on three arguments; null for operations left to the full pipeline.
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
        case D3DTOP_MODULATEALPHA_ADDCOLOR:
            return alpha ? a1 : a1 + " + " + a1 + ".aaaa * " + a2;
        case D3DTOP_MODULATECOLOR_ADDALPHA:
            return alpha ? a1 : a1 + " * " + a2 + " + " + a1 + ".aaaa";
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
            return alpha ? a1 : "(1.0 - " + a1 + ".a) * " + a2 + " + " + a1;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
            return alpha ? a1 : "(vec4(1.0) - " + a1 + ") * " + a2 + " + " + a1 + ".aaaa";
        case D3DTOP_DOTPRODUCT3:
            return "vec4(clamp(4.0 * dot((" + a1 + ").rgb - vec3(0.5), (" + a2 + ").rgb - vec3(0.5)), 0.0, 1.0))";
        case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
        case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
        default: return std::string();  // BUMPENVMAP, BUMPENVMAPLUMINANCE, PREMODULATE
    }
}

}  // namespace

std::string generatePixelHalf(const FixedPixelKey& k) {
    std::string s = "#version 450 compatibility\n";
    s += FIXED_BLOCK_GLSL;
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
        uint8_t t = st.samplerType;
        if (t >= 2 && t <= 4) {
            appendf(s, "    vec4 tex%d = texture(s_texture%d, v_texcoord[%d].%s);\n", i, i, i, coords[t]);
        } else {
            // No texture bound: the stage's texture argument reads opaque white.
            appendf(s, "    vec4 tex%d = vec4(1.0);\n", i);
        }
        std::string colorExpr = operation(st.colorOp, argument(st.colorArg0, i, false), argument(st.colorArg1, i, false),
                                          argument(st.colorArg2, i, false), i, false);
        uint8_t alphaOp = st.alphaOp == D3DTOP_DISABLE || st.alphaOp == 0 ? (uint8_t)D3DTOP_SELECTARG2 : st.alphaOp;
        // A disabled alpha operation passes the current alpha on.
        std::string a1 = argument(st.alphaArg1, i, true), a2 = argument(st.alphaArg2, i, true);
        if (st.alphaOp == D3DTOP_DISABLE || st.alphaOp == 0) a2 = "current.aaaa";
        std::string alphaExpr = operation(alphaOp, argument(st.alphaArg0, i, true), a1, a2, i, true);
        const char* target = (st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP ? "temp" : "current";
        if (colorExpr.empty()) colorExpr = "current";
        if (alphaExpr.empty()) alphaExpr = "current.aaaa";
        appendf(s, "    {\n        vec4 c = clamp(%s, 0.0, 1.0);\n", colorExpr.c_str());
        appendf(s, "        vec4 a = clamp(%s, 0.0, 1.0);\n", alphaExpr.c_str());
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
    std::string bytes = keyBytes(&key, sizeof(key));
    auto it = m_vertex.find(bytes);
    GLuint shader;
    if (it != m_vertex.end()) {
        shader = it->second;
    } else {
        shader = compile(GL_VERTEX_SHADER, generateVertexHalf(key));
        m_vertex[bytes] = shader;
    }
    m_lastVertexKey = key;
    m_lastVertex = shader;
    return shader;
}

GLuint ProgramCache::pixelHalf(const FixedPixelKey& key) {
    if (m_lastPixel && memcmp(&key, &m_lastPixelKey, sizeof(key)) == 0) return m_lastPixel;
    std::string bytes = keyBytes(&key, sizeof(key));
    auto it = m_pixel.find(bytes);
    GLuint shader;
    if (it != m_pixel.end()) {
        shader = it->second;
    } else {
        shader = compile(GL_FRAGMENT_SHADER, generatePixelHalf(key));
        m_pixel[bytes] = shader;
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
    if (!vertex || !pixel) return 0;
    uint64_t pair = ((uint64_t)vertex << 32) | pixel;
    if (m_lastProgram && pair == m_lastPair) return m_lastProgram;
    auto it = m_programs.find(pair);
    GLuint program;
    if (it != m_programs.end()) {
        program = it->second;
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
        m_programs[pair] = program;
    }
    m_lastPair = pair;
    m_lastProgram = program;
    return program;
}

void ProgramCache::release() {
    for (auto& p : m_programs)
        if (p.second) glDeleteProgram(p.second);
    for (auto* map : {&m_vertex, &m_pixel, &m_sources})
        for (auto& s : *map)
            if (s.second) glDeleteShader(s.second);
    m_programs.clear();
    m_vertex.clear();
    m_pixel.clear();
    m_sources.clear();
    m_lastVertex = m_lastPixel = m_lastProgram = 0;
}

}  // namespace d3d
}  // namespace trv
