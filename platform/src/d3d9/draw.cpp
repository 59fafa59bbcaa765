// The GL device's draws: D3D state to GL state, vertex input, textures, programs, Present.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "d3d9/gldevice.h"
#include "d3d9/shaderpath.h"
#include "testhooks.h"
#include "trv/clock.h"
#include "trv/d3d9test.h"
#include "trv/settings.h"
#include "win32/video.h"

namespace trv {
namespace d3d {

bool writePng(const char* path, const unsigned char* bgra, unsigned width, unsigned height);

namespace {

std::atomic<bool> g_submit{true};

// One step of llvmpipe's 1/256-pixel grid, in pixels (see applyConstants).
const float FILL_RULE_STEP = 1.0f / 256.0f;

float asFloat(DWORD d) {
    float f;
    memcpy(&f, &d, 4);
    return f;
}

void colorToFloats(D3DCOLOR c, float* out) {
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

void copyColor(const D3DCOLORVALUE& c, float* out) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// The inverse transpose of the upper 3 x 3 of a row-vector matrix, as a 4 x 4 matrix in the
// block's layout: its rows are the cofactor rows r1 x r2, r2 x r0, r0 x r1 over the
// determinant (a singular matrix keeps the cofactors, which still give the directions).
void normalMatrix(const D3DMATRIX& m, float* out) {
    const float* r[3] = {m.m[0], m.m[1], m.m[2]};
    float c[3][3];
    for (int i = 0; i < 3; ++i) {
        const float* a = r[(i + 1) % 3];
        const float* b = r[(i + 2) % 3];
        c[i][0] = a[1] * b[2] - a[2] * b[1];
        c[i][1] = a[2] * b[0] - a[0] * b[2];
        c[i][2] = a[0] * b[1] - a[1] * b[0];
    }
    float det = r[0][0] * c[0][0] + r[0][1] * c[0][1] + r[0][2] * c[0][2];
    float scale = det != 0.0f ? 1.0f / det : 1.0f;
    memset(out, 0, 16 * sizeof(float));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i * 4 + j] = c[i][j] * scale;
    out[15] = 1.0f;
}

// Slot i of the block's lights: a light of the device in camera space (lights are given in
// world space and move with the view matrix of the draw).
void cameraSpaceLight(const D3DLIGHT9& l, const D3DMATRIX& v, VertexStateBlock& b, unsigned i) {
    copyColor(l.Diffuse, b.lightDiffuse[i]);
    copyColor(l.Specular, b.lightSpecular[i]);
    copyColor(l.Ambient, b.lightAmbient[i]);
    const D3DVECTOR& p = l.Position;
    const D3DVECTOR& d = l.Direction;
    for (int j = 0; j < 3; ++j) {
        b.lightPosition[i][j] = p.x * v.m[0][j] + p.y * v.m[1][j] + p.z * v.m[2][j] + v.m[3][j];
        b.lightDirection[i][j] = d.x * v.m[0][j] + d.y * v.m[1][j] + d.z * v.m[2][j];
    }
    float* dir = b.lightDirection[i];
    float length = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (length > 0.0f)
        for (int j = 0; j < 3; ++j) dir[j] /= length;
    b.lightPosition[i][3] = l.Range;
    b.lightDirection[i][3] = l.Falloff;
    b.lightAttenuation[i][0] = l.Attenuation0;
    b.lightAttenuation[i][1] = l.Attenuation1;
    b.lightAttenuation[i][2] = l.Attenuation2;
    b.lightSpot[i][0] = cosf(l.Theta * 0.5f);
    b.lightSpot[i][1] = cosf(l.Phi * 0.5f);
}

GLenum minFilter(DWORD min, DWORD mip, bool mipmapped) {
    bool linear = min == D3DTEXF_LINEAR || min == D3DTEXF_ANISOTROPIC || min == D3DTEXF_PYRAMIDALQUAD ||
                  min == D3DTEXF_GAUSSIANQUAD;
    if (!mipmapped || mip == D3DTEXF_NONE) return linear ? GL_LINEAR : GL_NEAREST;
    if (mip == D3DTEXF_POINT) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}

// Frame dump plan: the folder TRV_FRAME_DUMP; all frames, every N-th (TRV_FRAME_DUMP_EVERY) or
// the listed ones (TRV_FRAME_DUMP_FRAMES, "1,5,10-20"). Frames count from 1.
struct DumpPlan {
    const char* folder = nullptr;
    long every = 1;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

const DumpPlan& dumpPlan() {
    static DumpPlan plan;
    static bool read = false;
    if (read) return plan;
    read = true;
    plan.folder = setting("FRAME_DUMP");
    plan.every = settingInt("FRAME_DUMP_EVERY", 1);
    if (plan.every < 1) plan.every = 1;
    if (const char* list = setting("FRAME_DUMP_FRAMES")) {
        const char* p = list;
        while (*p) {
            char* end = nullptr;
            unsigned long long a = strtoull(p, &end, 10);
            if (end == p) {
                fprintf(stderr, "platform: TRV_FRAME_DUMP_FRAMES: expected a frame number at \"%s\"\n", p);
                break;
            }
            unsigned long long b = a;
            p = end;
            if (*p == '-') {
                b = strtoull(p + 1, &end, 10);
                if (end == p + 1) break;
                p = end;
            }
            plan.ranges.push_back({a, b});
            while (*p == ',' || *p == ' ') ++p;
        }
    }
    return plan;
}

bool wantDump(uint64_t frame) {
    const DumpPlan& plan = dumpPlan();
    if (!plan.folder) return false;
    if (!plan.ranges.empty()) {
        for (auto& r : plan.ranges)
            if (frame >= r.first && frame <= r.second) return true;
        return false;
    }
    return (frame - 1) % (uint64_t)plan.every == 0;
}

}  // namespace

void Device::setSubmitDraws(bool submit) { g_submit = submit; }

// ---- GL state from D3D state --------------------------------------------------------------

void Device::applyDirtyGroups() {
    const DWORD* r = m_state.renderStates;
    unsigned dirty = m_dirty;
    if (!stateCacheEnabled()) dirty |= GROUP_ALL & ~(GROUP_VERTEX_KEY | GROUP_PIXEL_KEY);
    bool hasDepth = m_depthStencil != nullptr;
    bool hasStencil = hasDepth && (m_depthStencil->format()->flags & FF_STENCIL);
    if (dirty & GROUP_DEPTH) {
        bool test = r[D3DRS_ZENABLE] != D3DZB_FALSE && hasDepth;
        m_gl.enable(CAP_DEPTH_TEST, test);
        m_gl.depthFunc(compareFunc(r[D3DRS_ZFUNC]));
        // Without the depth test GL writes no depth; the platform neither.
        m_gl.depthMask(r[D3DRS_ZWRITEENABLE] != FALSE);
    }
    if (dirty & GROUP_BLEND) {
        m_gl.enable(CAP_BLEND, r[D3DRS_ALPHABLENDENABLE] != FALSE);
        DWORD src = r[D3DRS_SRCBLEND], dst = r[D3DRS_DESTBLEND];
        GLenum s = blendFactor(src), d = blendFactor(dst);
        if (src == D3DBLEND_BOTHSRCALPHA) d = GL_ONE_MINUS_SRC_ALPHA;
        if (src == D3DBLEND_BOTHINVSRCALPHA) d = GL_SRC_ALPHA;
        GLenum sa = s, da = d;
        GLenum op = blendOp(r[D3DRS_BLENDOP]), opAlpha = op;
        if (r[D3DRS_SEPARATEALPHABLENDENABLE]) {
            DWORD srcA = r[D3DRS_SRCBLENDALPHA], dstA = r[D3DRS_DESTBLENDALPHA];
            sa = blendFactor(srcA);
            da = blendFactor(dstA);
            if (srcA == D3DBLEND_BOTHSRCALPHA) da = GL_ONE_MINUS_SRC_ALPHA;
            if (srcA == D3DBLEND_BOTHINVSRCALPHA) da = GL_SRC_ALPHA;
            opAlpha = blendOp(r[D3DRS_BLENDOPALPHA]);
        }
        m_gl.blendFunc(s, d, sa, da);
        m_gl.blendEquation(op, opAlpha);
        m_gl.blendColor(r[D3DRS_BLENDFACTOR]);
    }
    if (dirty & GROUP_STENCIL) {
        bool on = r[D3DRS_STENCILENABLE] != FALSE && hasStencil;
        m_gl.enable(CAP_STENCIL_TEST, on);
        GLint ref = (GLint)(r[D3DRS_STENCILREF] & 0xFF);
        GLuint mask = r[D3DRS_STENCILMASK];
        auto func = compareFunc;
        auto op = stencilOp;
        // Clockwise triangles are GL's front faces here.
        m_gl.stencilFunc(GL_FRONT, func(r[D3DRS_STENCILFUNC]), ref, mask);
        m_gl.stencilOp(GL_FRONT, op(r[D3DRS_STENCILFAIL]), op(r[D3DRS_STENCILZFAIL]), op(r[D3DRS_STENCILPASS]));
        if (r[D3DRS_TWOSIDEDSTENCILMODE]) {
            m_gl.stencilFunc(GL_BACK, func(r[D3DRS_CCW_STENCILFUNC]), ref, mask);
            m_gl.stencilOp(GL_BACK, op(r[D3DRS_CCW_STENCILFAIL]), op(r[D3DRS_CCW_STENCILZFAIL]),
                           op(r[D3DRS_CCW_STENCILPASS]));
        } else {
            m_gl.stencilFunc(GL_BACK, func(r[D3DRS_STENCILFUNC]), ref, mask);
            m_gl.stencilOp(GL_BACK, op(r[D3DRS_STENCILFAIL]), op(r[D3DRS_STENCILZFAIL]), op(r[D3DRS_STENCILPASS]));
        }
        m_gl.stencilMask(r[D3DRS_STENCILWRITEMASK]);
    }
    if (dirty & GROUP_RASTER) {
        m_gl.frontFace(GL_CW);
        DWORD cull = r[D3DRS_CULLMODE];
        m_gl.enable(CAP_CULL_FACE, cull == D3DCULL_CW || cull == D3DCULL_CCW);
        m_gl.cullFace(cull == D3DCULL_CW ? GL_FRONT : GL_BACK);
        m_gl.polygonMode(fillMode(r[D3DRS_FILLMODE]));
        float bias = asFloat(r[D3DRS_DEPTHBIAS]), slope = asFloat(r[D3DRS_SLOPESCALEDEPTHBIAS]);
        bool offset = bias != 0.0f || slope != 0.0f;
        m_gl.enable(CAP_POLYGON_OFFSET_FILL, offset);
        m_gl.enable(CAP_POLYGON_OFFSET_LINE, offset);
        m_gl.enable(CAP_POLYGON_OFFSET_POINT, offset);
        // The platform's bias is in depth-range units; GL's in steps of the depth buffer.
        float steps = 16777215.0f;
        if (hasDepth && m_depthStencil->format()->format == D3DFMT_D16) steps = 65535.0f;
        m_gl.polygonOffset(slope, bias * steps);
        float size = asFloat(r[D3DRS_POINTSIZE]);
        m_gl.pointSize(size >= 1.0f ? size : 1.0f);
        m_gl.enable(CAP_DITHER, r[D3DRS_DITHERENABLE] != FALSE);
        m_gl.enable(CAP_MULTISAMPLE, r[D3DRS_MULTISAMPLEANTIALIAS] != FALSE);
        m_gl.enable(CAP_FRAMEBUFFER_SRGB, r[D3DRS_SRGBWRITEENABLE] != FALSE);
        m_gl.provokingVertex(GL_FIRST_VERTEX_CONVENTION);
    }
    if (dirty & GROUP_COLORMASK) m_gl.colorMask(r[D3DRS_COLORWRITEENABLE] & 0xF);
    if (dirty & GROUP_SCISSOR) {
        m_gl.enable(CAP_SCISSOR_TEST, r[D3DRS_SCISSORTESTENABLE] != FALSE);
        const RECT& s = m_state.scissor;
        m_gl.scissor(s.left, s.top, s.right - s.left, s.bottom - s.top);
    }
    if (dirty & GROUP_VIEWPORT) {
        const D3DVIEWPORT9& v = m_state.viewport;
        m_gl.viewport((GLint)v.X, (GLint)v.Y, (GLsizei)v.Width, (GLsizei)v.Height);
        m_gl.depthRange(v.MinZ, v.MaxZ);
    }
    if (dirty & GROUP_CLIP) {
        DWORD planes = r[D3DRS_CLIPPLANEENABLE];
        for (unsigned i = 0; i < MAX_CLIP_PLANES; ++i)
            m_gl.enable((Capability)(CAP_CLIP_DISTANCE0 + i), (planes >> i) & 1);
    }
    m_dirty &= GROUP_VERTEX_KEY | GROUP_PIXEL_KEY | GROUP_BLOCKS;
}

void Device::nextRingSegment() {
    // The segment written so far: a head at its very end already names the next one.
    unsigned segment = m_ringSegment;
    if (m_ringFences[segment]) glDeleteSync(m_ringFences[segment]);
    m_ringFences[segment] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    unsigned next = (segment + 1) % RING_SEGMENTS;
    if (GLsync f = m_ringFences[next]) {
        while (glClientWaitSync(f, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull) == GL_TIMEOUT_EXPIRED) {
        }
        glDeleteSync(f);
        m_ringFences[next] = nullptr;
    }
    m_ringSegment = next;
    m_ringHead = (GLintptr)next * RING_SEGMENT;
    // The slices in use may lie in the segment now written again: the caller writes the
    // blocks of its draw anew, and the shader constants are written again when next used.
    m_blocksStale = true;
    m_psConstantsDirty = true;
}

void Device::notePointDraw(bool points) {
    if (points == m_pointDraw) return;
    m_pointDraw = points;
    m_dirty |= GROUP_VERTEX_BLOCK;
}

bool Device::buildObjectBlock() {
    ObjectBlock b;
    memset(&b, 0, sizeof(b));
    memcpy(b.world, &m_state.world[0], 64);
    memcpy(b.view, &m_state.view, 64);
    memcpy(b.projection, &m_state.projection, 64);
    const D3DMATRIX worldView = multiply(m_state.world[0], m_state.view);
    memcpy(b.worldView, &worldView, 64);
    normalMatrix(worldView, b.normalMatrix);
    copyColor(m_state.material.Diffuse, b.materialDiffuse);
    copyColor(m_state.material.Ambient, b.materialAmbient);
    copyColor(m_state.material.Specular, b.materialSpecular);
    copyColor(m_state.material.Emissive, b.materialEmissive);
    b.materialPower[0] = m_state.material.Power;
    if (!memcmp(&b, &m_objectBlock, sizeof(b))) return false;
    m_objectBlock = b;
    return true;
}

bool Device::buildVertexStateBlock() {
    VertexStateBlock b;
    memset(&b, 0, sizeof(b));
    const D3DVIEWPORT9& v = m_state.viewport;
    const DWORD* r = m_state.renderStates;
    // Half a pixel right and down, less a step of the rasteriser's sub-pixel grid down: rows
    // are stored top first, so GL's fill rule breaks ties at the other vertical edge than the
    // platform's; the step moves edges that fall on pixel centres to the platform's side.
    // Points a step less to the right: GL puts an even-sized point's square on the pixel edge
    // nearest its centre, rounding halves up, where the platform's square includes the pixel
    // centres on its left edge; the step makes a point at a pixel centre round down.
    const float pointStep = m_pointDraw ? FILL_RULE_STEP : 0.0f;
    b.halfPixel[0] = (1.0f - 2.0f * pointStep) / (float)v.Width;
    b.halfPixel[1] = -(1.0f - 2.0f * FILL_RULE_STEP) / (float)v.Height;
    b.halfPixel[2] = 0.5f - FILL_RULE_STEP;
    b.halfPixel[3] = 0.5f - pointStep;
    b.screen[0] = (float)v.X;
    b.screen[1] = (float)v.Y;
    b.screen[2] = (float)v.Width;
    b.screen[3] = (float)v.Height;
    // Only the enabled planes: a plane of zeros clips nothing, also where a program writes
    // every clip distance.
    for (unsigned i = 0; i < MAX_CLIP_PLANES; ++i)
        if ((r[D3DRS_CLIPPLANEENABLE] >> i) & 1) memcpy(b.clipPlane[i], m_state.clipPlanes[i], sizeof(b.clipPlane[i]));
    colorToFloats(r[D3DRS_AMBIENT], b.ambient);
    for (unsigned i = 0; i < MAX_STAGES; ++i) memcpy(b.textureMatrix[i], &m_state.texture[i], 64);
    DWORD lights[MAX_LIGHTS];
    unsigned count = m_state.activeLights(lights);
    for (unsigned i = 0; i < count; ++i) cameraSpaceLight(m_state.lights[lights[i]], m_state.view, b, i);
    if (!memcmp(&b, &m_vertexBlock, sizeof(b))) return false;
    m_vertexBlock = b;
    return true;
}

bool Device::buildPixelStateBlock() {
    PixelStateBlock b;
    memset(&b, 0, sizeof(b));
    const D3DVIEWPORT9& v = m_state.viewport;
    const DWORD* r = m_state.renderStates;
    DWORD alphaFunc = r[D3DRS_ALPHAFUNC] >= D3DCMP_NEVER && r[D3DRS_ALPHAFUNC] <= D3DCMP_ALWAYS
                          ? r[D3DRS_ALPHAFUNC]
                          : (DWORD)D3DCMP_ALWAYS;
    b.alphaTest[0] = r[D3DRS_ALPHATESTENABLE] ? (float)alphaFunc : 0.0f;
    b.alphaTest[1] = (float)(r[D3DRS_ALPHAREF] & 0xFF) / 255.0f;
    b.depthRange[0] = v.MinZ;
    b.depthRange[1] = v.MaxZ;
    colorToFloats(r[D3DRS_TEXTUREFACTOR], b.textureFactor);
    colorToFloats(r[D3DRS_FOGCOLOR], b.fogColor);
    b.fogParams[0] = asFloat(r[D3DRS_FOGSTART]);
    b.fogParams[1] = asFloat(r[D3DRS_FOGEND]);
    b.fogParams[2] = asFloat(r[D3DRS_FOGDENSITY]);
    if (r[D3DRS_FOGENABLE]) {
        DWORD table = r[D3DRS_FOGTABLEMODE];
        if (table >= D3DFOG_EXP && table <= D3DFOG_LINEAR) {
            b.fog[0] = (float)table;
        } else {
            b.fog[1] = 1.0f;
        }
        // Eye-relative depth unless the projection's fourth column is (0, 0, 0, 1) (affine).
        const D3DMATRIX& p = m_state.projection;
        b.fog[2] = (p._14 != 0.0f || p._24 != 0.0f || p._34 != 0.0f || p._44 != 1.0f) ? 1.0f : 0.0f;
    }
    for (unsigned i = 0; i < MAX_STAGES; ++i) {
        const DWORD* t = m_state.stageStates[i];
        colorToFloats(t[D3DTSS_CONSTANT], b.stageConstant[i]);
        b.stageBump[i][0] = asFloat(t[D3DTSS_BUMPENVMAT00]);
        b.stageBump[i][1] = asFloat(t[D3DTSS_BUMPENVMAT01]);
        b.stageBump[i][2] = asFloat(t[D3DTSS_BUMPENVMAT10]);
        b.stageBump[i][3] = asFloat(t[D3DTSS_BUMPENVMAT11]);
        b.stageLuminance[i][0] = asFloat(t[D3DTSS_BUMPENVLSCALE]);
        b.stageLuminance[i][1] = asFloat(t[D3DTSS_BUMPENVLOFFSET]);
    }
    if (!memcmp(&b, &m_pixelBlock, sizeof(b))) return false;
    m_pixelBlock = b;
    return true;
}

void Device::applyConstants() {
    const bool all = !stateCacheEnabled();
    auto slot = [this](GLsizeiptr size) { return (size + m_ringAlign - 1) / m_ringAlign * m_ringAlign; };
    const unsigned dirty = all ? (unsigned)GROUP_BLOCKS : m_dirty & GROUP_BLOCKS;
    m_dirty &= ~GROUP_BLOCKS;
    // A block built equal to the one in its slice keeps that slice (and GL its binding).
    if ((dirty & GROUP_OBJECT_BLOCK) && buildObjectBlock()) ++m_objectVersion;
    bool vertex = (dirty & GROUP_VERTEX_BLOCK) && (buildVertexStateBlock() || all);
    bool pixel = (dirty & GROUP_PIXEL_BLOCK) && (buildPixelStateBlock() || all);
    if (m_blocksStale) vertex = pixel = true;
    bool ps = m_pixelShader && (all || m_psConstantsDirty);
    const GLsizeiptr need = (vertex ? slot(sizeof(VertexStateBlock)) : 0) + (pixel ? slot(sizeof(PixelStateBlock)) : 0) +
                            (ps ? slot(sizeof(m_state.psConstantsF)) : 0);
    if (need && m_ringHead + need > (GLintptr)(m_ringSegment + 1) * RING_SEGMENT) {
        nextRingSegment();
        vertex = pixel = true;
        ps = m_pixelShader != nullptr;
    }
    m_blocksStale = false;
    auto write = [&](const void* data, GLsizeiptr size, GLintptr* at) {
        *at = m_ringHead;
        memcpy(m_ringBytes + m_ringHead, data, (size_t)size);
        m_ringHead += slot(size);
    };
    if (vertex) write(&m_vertexBlock, sizeof(VertexStateBlock), &m_vertexSlice);
    if (pixel) write(&m_pixelBlock, sizeof(PixelStateBlock), &m_pixelSlice);
    if (ps) {
        m_psConstantsDirty = false;
        write(m_state.psConstantsF, sizeof(m_state.psConstantsF), &m_psSlice);
    }
    m_gl.bindUniformBufferRange(BINDING_VERTEX_STATE, m_ring, m_vertexSlice, sizeof(VertexStateBlock));
    m_gl.bindUniformBufferRange(BINDING_PIXEL_STATE, m_ring, m_pixelSlice, sizeof(PixelStateBlock));
    m_gl.bindUniformBufferRange(BINDING_PS_CONSTANTS, m_ring, m_psSlice, sizeof(m_state.psConstantsF));
    // The program's own copies of the per-draw values.
    ProgramUniforms* u = m_programUniforms;
    if (!u || !u->program) return;
    if (u->object >= 0 && (all || u->objectVersion != m_objectVersion)) {
        GLC(glProgramUniform4fv(u->program, u->object, (GLsizei)(sizeof(ObjectBlock) / 16),
                                (const float*)&m_objectBlock));
        u->objectVersion = m_objectVersion;
    }
    if (m_vertexShader && u->vsConstants >= 0 && (all || u->vsConstantsVersion != m_vsConstantsVersion)) {
        GLsizei count = u->vsRegisters < (GLsizei)VS_FLOAT_CONSTANTS ? u->vsRegisters : (GLsizei)VS_FLOAT_CONSTANTS;
        GLC(glProgramUniform4fv(u->program, u->vsConstants, count, &m_state.vsConstantsF[0][0]));
        u->vsConstantsVersion = m_vsConstantsVersion;
    }
}

GLuint Device::samplerObject(unsigned stage) {
    const DWORD* s = m_state.samplerStates[stage];
    TextureCore* t = m_textureCores[stage];
    bool mipmapped = t && t->store.levels() > 1;
    bool aniso = s[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || s[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
    struct Key {
        GLenum wrap[3];
        GLenum minFilter, magFilter;
        DWORD border;
        float bias;
        float anisotropy;
    } key;
    memset(&key, 0, sizeof(key));
    for (int i = 0; i < 3; ++i) {
        key.wrap[i] = textureAddress(s[D3DSAMP_ADDRESSU + i]);
    }
    key.minFilter = minFilter(s[D3DSAMP_MINFILTER], s[D3DSAMP_MIPFILTER], mipmapped);
    key.magFilter = s[D3DSAMP_MAGFILTER] == D3DTEXF_POINT || s[D3DSAMP_MAGFILTER] == D3DTEXF_NONE ? GL_NEAREST
                                                                                                  : GL_LINEAR;
    key.border = s[D3DSAMP_BORDERCOLOR];
    key.bias = asFloat(s[D3DSAMP_MIPMAPLODBIAS]);
    float maxAniso = (float)s[D3DSAMP_MAXANISOTROPY];
    if (maxAniso > m_adapter.maxAnisotropy) maxAniso = m_adapter.maxAnisotropy;
    key.anisotropy = aniso && maxAniso > 1.0f ? maxAniso : 1.0f;
    std::string bytes((const char*)&key, sizeof(key));
    auto it = m_samplerObjects.find(bytes);
    if (it != m_samplerObjects.end()) return it->second;
    GLuint sampler;
    glCreateSamplers(1, &sampler);
    GLC(glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, (GLint)key.wrap[0]));
    GLC(glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, (GLint)key.wrap[1]));
    GLC(glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, (GLint)key.wrap[2]));
    GLC(glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, (GLint)key.minFilter));
    GLC(glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, (GLint)key.magFilter));
    float border[4];
    colorToFloats(key.border, border);
    GLC(glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border));
    GLC(glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, key.bias));
    GLC(glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, key.anisotropy));
    m_samplerObjects[bytes] = sampler;
    return sampler;
}

void Device::applyTextures() {
    bool all = !stateCacheEnabled();
    for (unsigned i = 0; i < MAX_SAMPLERS; ++i) {
        TextureCore* t = m_textureCores[i];
        if (t && t->store.anyDirty()) t->store.upload();
        if (!m_samplerDirty[i] && !all) continue;
        m_samplerDirty[i] = false;
        m_gl.bindTexture(i, t ? t->store.texture() : 0);
        if (!t) continue;
        DWORD maxLevel = m_state.samplerStates[i][D3DSAMP_MAXMIPLEVEL];
        DWORD base = maxLevel > t->store.lod ? maxLevel : t->store.lod;
        if (base >= t->store.levels()) base = t->store.levels() - 1;
        if (base != t->store.baseLevel || all) {
            t->store.baseLevel = base;
            GLC(glTextureParameteri(t->store.texture(), GL_TEXTURE_BASE_LEVEL, (GLint)base));
        }
        bool mipmapped = t->store.levels() > 1;
        if (!m_stageSampler[i] || m_stageSamplerMipmapped[i] != mipmapped || all) {
            m_stageSampler[i] = samplerObject(i);
            m_stageSamplerMipmapped[i] = mipmapped;
        }
        m_gl.bindSampler(i, m_stageSampler[i]);
    }
}

namespace {

// Texture-coordinate generation of a stage (D3DTSS_TCI_* >> 16), 0 for the set itself.
uint8_t texGen(DWORD texCoordIndex) {
    DWORD gen = texCoordIndex >> 16;
    return gen <= (D3DTSS_TCI_SPHEREMAP >> 16) ? (uint8_t)gen : 0;
}

bool usesNormal(uint8_t gen) {
    return gen == (D3DTSS_TCI_CAMERASPACENORMAL >> 16) || gen == (D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16) ||
           gen == (D3DTSS_TCI_SPHEREMAP >> 16);
}

// The stages the fixed-function pixel half reads: up to the first disabled colour operation.
unsigned activeStages(const DeviceState& state) {
    unsigned n = 0;
    while (n < MAX_STAGES && state.stageStates[n][D3DTSS_COLOROP] != D3DTOP_DISABLE &&
           state.stageStates[n][D3DTSS_COLOROP] != 0)
        ++n;
    return n;
}

// Arguments an operation does not read are left out of the key.
void keepArguments(uint8_t op, uint8_t* arg0, uint8_t* arg1, uint8_t* arg2) {
    if (op != D3DTOP_MULTIPLYADD && op != D3DTOP_LERP) *arg0 = 0;
    if (op == D3DTOP_SELECTARG2) *arg1 = 0;
    if (op == D3DTOP_SELECTARG1) *arg2 = 0;
    if (op == D3DTOP_DISABLE || op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE ||
        op == D3DTOP_PREMODULATE)
        *arg0 = *arg1 = *arg2 = 0;
}

}  // namespace

FixedVertexKey Device::fixedVertexKey(const Declaration& d) const {
    FixedVertexKey k;
    memset(&k, 0, sizeof(k));
    const DWORD* r = m_state.renderStates;
    bool transformed = !d.pretransformed;
    k.pretransformed = d.pretransformed;
    k.lighting = r[D3DRS_LIGHTING] && transformed;
    k.flat = r[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    k.hasColor[0] = d.hasColor[0];
    k.hasColor[1] = d.hasColor[1];
    bool normalUsed = k.lighting;
    bool eyeUsed = false;
    if (k.lighting) {
        k.colorVertex = r[D3DRS_COLORVERTEX] != FALSE;
        if (k.colorVertex) {
            k.diffuseSource = (uint8_t)r[D3DRS_DIFFUSEMATERIALSOURCE];
            k.ambientSource = (uint8_t)r[D3DRS_AMBIENTMATERIALSOURCE];
            k.specularSource = (uint8_t)r[D3DRS_SPECULARMATERIALSOURCE];
            k.emissiveSource = (uint8_t)r[D3DRS_EMISSIVEMATERIALSOURCE];
        }
        k.specular = r[D3DRS_SPECULARENABLE] != FALSE;
        eyeUsed = k.specular;
        DWORD lights[MAX_LIGHTS];
        k.lightCount = (uint8_t)m_state.activeLights(lights);
        for (unsigned i = 0; i < k.lightCount; ++i) k.lightType[i] = (uint8_t)m_state.lights[lights[i]].Type;
    }
    DWORD table = r[D3DRS_FOGTABLEMODE], vertexFog = r[D3DRS_FOGVERTEXMODE];
    bool tableFog = table >= D3DFOG_EXP && table <= D3DFOG_LINEAR;
    if (transformed && r[D3DRS_FOGENABLE] && !tableFog && vertexFog >= D3DFOG_EXP && vertexFog <= D3DFOG_LINEAR) {
        k.fogMode = (uint8_t)vertexFog;
        k.rangeFog = r[D3DRS_RANGEFOGENABLE] != FALSE;
    }
    k.clipPlanes = (uint8_t)(r[D3DRS_CLIPPLANEENABLE] & 0x3F);
    // A translated pixel shader may read every coordinate set; the generated half only those
    // of its active stages.
    k.stageCount = (uint8_t)(m_pixelShader ? MAX_STAGES : activeStages(m_state));
    for (unsigned i = 0; i < k.stageCount; ++i) {
        const DWORD* t = m_state.stageStates[i];
        DWORD index = t[D3DTSS_TEXCOORDINDEX];
        uint8_t gen = transformed ? texGen(index) : 0;
        k.stageTexGen[i] = gen;
        if (gen) {
            normalUsed = normalUsed || usesNormal(gen);
            eyeUsed = eyeUsed || gen == (D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16) ||
                      gen == (D3DTSS_TCI_SPHEREMAP >> 16);
        } else {
            DWORD set = index & 0xFFFF;
            k.stageCoord[i] = (uint8_t)(set < 8 ? set : 8);
            if (set < 8) k.texCoordSize[set] = d.texCoordSize[set];
        }
        DWORD count = t[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF;
        if (transformed && count >= D3DTTFF_COUNT1 && count <= D3DTTFF_COUNT4) k.stageTransform[i] = (uint8_t)count;
    }
    if (normalUsed) {
        k.hasNormal = d.hasNormal;
        k.normalizeNormals = r[D3DRS_NORMALIZENORMALS] != FALSE;
    }
    if (eyeUsed) k.localViewer = r[D3DRS_LOCALVIEWER] != FALSE;
    return k;
}

unsigned Device::pixelSteps() const {
    const DWORD* r = m_state.renderStates;
    unsigned steps = 0;
    if (r[D3DRS_ALPHATESTENABLE] && r[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS) steps |= PIXEL_ALPHA_TEST;
    if (r[D3DRS_FOGENABLE]) steps |= PIXEL_FOG;
    return steps;
}

FixedPixelKey Device::fixedPixelKey() const {
    FixedPixelKey k;
    memset(&k, 0, sizeof(k));
    const DWORD* r = m_state.renderStates;
    k.flat = r[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    k.specular = r[D3DRS_SPECULARENABLE] != FALSE;
    k.steps = (uint8_t)pixelSteps();
    for (unsigned i = 0; i < MAX_STAGES; ++i) {
        const DWORD* t = m_state.stageStates[i];
        FixedPixelKey::Stage& s = k.stage[i];
        s.colorOp = (uint8_t)t[D3DTSS_COLOROP];
        if (s.colorOp == D3DTOP_DISABLE) break;
        s.colorArg0 = (uint8_t)t[D3DTSS_COLORARG0];
        s.colorArg1 = (uint8_t)t[D3DTSS_COLORARG1];
        s.colorArg2 = (uint8_t)t[D3DTSS_COLORARG2];
        s.alphaOp = (uint8_t)t[D3DTSS_ALPHAOP];
        s.alphaArg0 = (uint8_t)t[D3DTSS_ALPHAARG0];
        s.alphaArg1 = (uint8_t)t[D3DTSS_ALPHAARG1];
        s.alphaArg2 = (uint8_t)t[D3DTSS_ALPHAARG2];
        keepArguments(s.colorOp, &s.colorArg0, &s.colorArg1, &s.colorArg2);
        keepArguments(s.alphaOp, &s.alphaArg0, &s.alphaArg1, &s.alphaArg2);
        s.resultArg = (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP ? (uint8_t)D3DTA_TEMP : (uint8_t)0;
        s.samplerType = (uint8_t)(m_textureCores[i] ? m_textureCores[i]->samplerType() : 0);
        DWORD flags = t[D3DTSS_TEXTURETRANSFORMFLAGS], count = flags & 0xFF;
        if ((flags & D3DTTFF_PROJECTED) && count >= D3DTTFF_COUNT2 && count <= D3DTTFF_COUNT4)
            s.projected = (uint8_t)count;
    }
    return k;
}

namespace {

// The compiled shader of a translated one; a pixel shader's for the fixed-function steps
// `steps` (0 for a vertex shader).
template <class S>
GLuint translatedShader(S* shader, bool vertex, unsigned steps, ProgramCache& programs) {
    if (shader->translated) {
        if (vertex || shader->shaders[steps] || shader->glsl.empty()) return shader->shaders[vertex ? 0 : steps];
        std::string source = shader->glsl;
        size_t line = source.find('\n');
        source.insert(line == std::string::npos ? source.size() : line + 1, pixelStepDefines(steps));
        shader->shaders[steps] = programs.shaderFromSource(GL_FRAGMENT_SHADER, source);
        return shader->shaders[steps];
    }
    shader->translated = true;
    ShaderTranslator translate = shaderTranslator();
    std::string error;
    if (!translate) {
        fprintf(stderr, "platform: a %s shader is set but no shader translator is installed; its draws are skipped\n",
                vertex ? "vertex" : "pixel");
        return 0;
    }
    if (!translate(shader->tokens().data(), shader->tokens().size(), vertex, &shader->glsl, &error)) {
        fprintf(stderr, "platform: %s shader translation failed: %s\n", vertex ? "vertex" : "pixel", error.c_str());
        return 0;
    }
    if (vertex) {
        shader->declaresInputs = vertexInputs(shader->glsl, &shader->inputs);
        shader->shaders[0] = programs.shaderFromSource(GL_VERTEX_SHADER, shader->glsl);
        return shader->shaders[0];
    }
    return translatedShader(shader, false, steps, programs);
}

// Formats the attributes of a vertex array: element i at locations[i] (-1: not fed).
void formatAttributes(GLuint vao, const Declaration& d, const std::vector<int>& locations) {
    for (size_t i = 0; i < d.elements.size() && i < locations.size(); ++i) {
        const D3DVERTEXELEMENT9& e = d.elements[i];
        const DeclTypeInfo* t = declTypeInfo(e.Type);
        if (locations[i] < 0 || !t || !t->type) continue;
        GLuint location = (GLuint)locations[i];
        GLC(glEnableVertexArrayAttrib(vao, location));
        GLC(glVertexArrayAttribFormat(vao, location, t->size, t->type, t->normalized, e.Offset));
        GLC(glVertexArrayAttribBinding(vao, location, e.Stream));
    }
}

}  // namespace

bool Device::applyProgram(const Declaration& declaration) {
    GLuint vs = m_vertexShader ? translatedShader(m_vertexShader, true, 0, m_programs)
                               : m_programs.vertexHalf(fixedVertexKey(declaration));
    GLuint ps = m_pixelShader ? translatedShader(m_pixelShader, false, pixelSteps(), m_programs)
                              : m_programs.pixelHalf(fixedPixelKey());
    GLuint program = m_programs.program(vs, ps);
    m_programUniforms = m_programs.lastUniforms();
    if (!program) return false;
    m_gl.useProgram(program);
    return true;
}

VertexDeclaration* Device::currentDeclaration() { return m_declaration; }

bool Device::ensureVertexArray(VertexDeclaration* vd) {
    if (vd->vao) return false;
    glCreateVertexArrays(1, &vd->vao);
    vd->locations.clear();
    for (const D3DVERTEXELEMENT9& e : vd->declaration().elements)
        vd->locations.push_back(attributeLocation(e.Usage, e.UsageIndex));
    vd->layout = 0;
    formatAttributes(vd->vao, vd->declaration(), vd->locations);
    memset(vd->buffers, 0, sizeof(vd->buffers));
    vd->elements = 0;
    return true;
}

void Device::applyInputLayout(VertexDeclaration* vd) {
    // A translated vertex shader that places its own inputs; else the fixed locations.
    const VertexShader* s = m_vertexShader && m_vertexShader->declaresInputs ? m_vertexShader : nullptr;
    uint64_t layout = s ? s->serial : 0;
    if (vd->layout == layout) return;
    const Declaration& d = vd->declaration();
    std::vector<int> locations;
    for (const D3DVERTEXELEMENT9& e : d.elements)
        locations.push_back(s ? inputLocation(s->inputs, e.Usage, e.UsageIndex) : attributeLocation(e.Usage, e.UsageIndex));
    vd->layout = layout;
    if (locations == vd->locations) return;
    for (int location : vd->locations)
        if (location >= 0) GLC(glDisableVertexArrayAttrib(vd->vao, (GLuint)location));
    vd->locations = locations;
    formatAttributes(vd->vao, d, vd->locations);
}

bool Device::applyVertexInput(VertexDeclaration** out) {
    VertexDeclaration* vd = m_declaration;
    *out = vd;
    if (!vd) return false;
    const Declaration& d = vd->declaration();
    // Buffers written since the last draw go to GL first.
    for (unsigned i = 0; i < MAX_STREAMS; ++i)
        if ((d.streamMask >> i) & 1) {
            if (!m_streams[i].buffer) return false;
            m_streams[i].buffer->glBuffer();
        }
    if (m_indices) m_indices->glBuffer();
    bool all = !stateCacheEnabled();
    if (ensureVertexArray(vd)) all = true;
    if (m_inputDirty || all || m_lastDeclaration != vd) {
        for (unsigned i = 0; i < MAX_STREAMS; ++i) {
            if (!((d.streamMask >> i) & 1)) continue;
            const Stream& s = m_streams[i];
            GLuint b = s.buffer->glBuffer();
            if (all || vd->buffers[i] != b || vd->offsets[i] != (GLintptr)s.offset ||
                vd->strides[i] != (GLsizei)s.stride) {
                vd->buffers[i] = b;
                vd->offsets[i] = (GLintptr)s.offset;
                vd->strides[i] = (GLsizei)s.stride;
                GLC(glVertexArrayVertexBuffer(vd->vao, i, b, (GLintptr)s.offset, (GLsizei)s.stride));
            }
        }
        GLuint e = m_indices ? m_indices->glBuffer() : 0;
        if (all || vd->elements != e) {
            vd->elements = e;
            GLC(glVertexArrayElementBuffer(vd->vao, e));
        }
        m_inputDirty = false;
        if (m_lastDeclaration != vd) m_dirty |= GROUP_VERTEX_KEY;
        m_lastDeclaration = vd;
    }
    m_gl.bindVertexArray(vd->vao);
    return true;
}

bool Device::prepareDraw(bool) {
    checkLostByWindow();
    if (m_lost != LOST_NONE || !makeCurrent()) return false;
    applyFramebuffer();
    if (m_dirty & ~(GROUP_VERTEX_KEY | GROUP_PIXEL_KEY | GROUP_BLOCKS) || !stateCacheEnabled()) applyDirtyGroups();
    VertexDeclaration* vd = nullptr;
    if (!applyVertexInput(&vd)) return false;
    applyTextures();
    if ((m_dirty & (GROUP_VERTEX_KEY | GROUP_PIXEL_KEY)) || !stateCacheEnabled() || m_vertexShader ||
        m_pixelShader) {
        if (!applyProgram(vd->declaration())) return false;
        m_dirty &= ~(GROUP_VERTEX_KEY | GROUP_PIXEL_KEY);
    }
    applyInputLayout(vd);
    applyConstants();
    return true;
}

// ---- draws --------------------------------------------------------------------------------

HRESULT WINAPI Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) {
    auto guard = lock();
    const PrimitiveInfo* p = primitiveInfo(type);
    if (!p || !count || count > m_adapter.caps.MaxPrimitiveCount || !m_inScene || !m_declaration)
        return D3DERR_INVALIDCALL;
    unsigned vertices = p->vertexCount(count);
    const Declaration& d = m_declaration->declaration();
    for (unsigned i = 0; i < MAX_STREAMS; ++i) {
        if (!((d.streamMask >> i) & 1)) continue;
        const Stream& s = m_streams[i];
        if (!s.buffer) return D3DERR_INVALIDCALL;
        uint64_t end = (uint64_t)s.offset + ((uint64_t)startVertex + vertices) * s.stride;
        if (end > s.buffer->size()) return D3DERR_INVALIDCALL;
    }
    notePointDraw(p->mode == GL_POINTS);
    if (!prepareDraw(false)) return D3D_OK;
    if (g_submit) GLC(glDrawArrays(p->mode, (GLint)startVertex, (GLsizei)vertices));
    return D3D_OK;
}

HRESULT WINAPI Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                            UINT startIndex, UINT count) {
    auto guard = lock();
    const PrimitiveInfo* p = primitiveInfo(type);
    if (!p || !count || count > m_adapter.caps.MaxPrimitiveCount || !m_inScene || !m_indices || !m_declaration ||
        !numVertices)
        return D3DERR_INVALIDCALL;
    unsigned indices = p->vertexCount(count);
    unsigned indexSize = m_indices->format() == D3DFMT_INDEX32 ? 4 : 2;
    if (((uint64_t)startIndex + indices) * indexSize > m_indices->size()) return D3DERR_INVALIDCALL;
    int64_t first = (int64_t)baseVertex + minIndex;
    if (first < 0) return D3DERR_INVALIDCALL;
    const Declaration& d = m_declaration->declaration();
    for (unsigned i = 0; i < MAX_STREAMS; ++i) {
        if (!((d.streamMask >> i) & 1)) continue;
        const Stream& s = m_streams[i];
        if (!s.buffer) return D3DERR_INVALIDCALL;
        uint64_t end = (uint64_t)s.offset + ((uint64_t)first + numVertices) * s.stride;
        if (end > s.buffer->size()) return D3DERR_INVALIDCALL;
    }
    if (!m_robust) {
        // Without robust buffer access GL would read behind the vertex buffers for an index past
        // them: such a draw is refused.
        uint64_t vertices = UINT64_MAX;
        for (unsigned i = 0; i < MAX_STREAMS; ++i) {
            const Stream& s = m_streams[i];
            if (!((d.streamMask >> i) & 1) || !s.stride) continue;
            uint64_t n = s.offset < s.buffer->size() ? (s.buffer->size() - s.offset) / s.stride : 0;
            if (n < vertices) vertices = n;
        }
        if (!m_indices->indicesBelow(startIndex, indices, baseVertex, vertices)) return D3DERR_INVALIDCALL;
    }
    notePointDraw(p->mode == GL_POINTS);
    if (!prepareDraw(true)) return D3D_OK;
    if (g_submit)
        GLC(glDrawElementsBaseVertex(p->mode, (GLsizei)indices,
                                     indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                     (const void*)(uintptr_t)(startIndex * indexSize), baseVertex));
    return D3D_OK;
}

bool Device::prepareUserDraw(UINT stride, GLuint elements) {
    VertexDeclaration* vd = m_declaration;
    applyFramebuffer();
    if (m_dirty & ~(GROUP_VERTEX_KEY | GROUP_PIXEL_KEY | GROUP_BLOCKS) || !stateCacheEnabled()) applyDirtyGroups();
    ensureVertexArray(vd);
    GLC(glVertexArrayVertexBuffer(vd->vao, 0, m_upVertices, 0, (GLsizei)stride));
    GLC(glVertexArrayElementBuffer(vd->vao, elements));
    vd->buffers[0] = m_upVertices;
    vd->offsets[0] = 0;
    vd->strides[0] = (GLsizei)stride;
    vd->elements = elements;
    m_gl.bindVertexArray(vd->vao);
    if (m_lastDeclaration != vd) m_dirty |= GROUP_VERTEX_KEY;
    m_lastDeclaration = vd;
    applyTextures();
    if ((m_dirty & (GROUP_VERTEX_KEY | GROUP_PIXEL_KEY)) || !stateCacheEnabled() || m_vertexShader || m_pixelShader) {
        if (!applyProgram(vd->declaration())) return false;
        m_dirty &= ~(GROUP_VERTEX_KEY | GROUP_PIXEL_KEY);
    }
    applyInputLayout(vd);
    applyConstants();
    return true;
}

HRESULT WINAPI Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
    auto guard = lock();
    const PrimitiveInfo* p = primitiveInfo(type);
    if (!p || !count || !data || !stride || count > m_adapter.caps.MaxPrimitiveCount || !m_inScene ||
        !m_declaration || m_declaration->declaration().streamMask != 1)
        return D3DERR_INVALIDCALL;
    unsigned vertices = p->vertexCount(count);
    // Stream 0 and the indices are unset afterwards, as on the platform.
    rebind(m_streams[0].buffer, (VertexBuffer*)nullptr);
    m_streams[0] = Stream();
    rebind(m_indices, (IndexBuffer*)nullptr);
    m_inputDirty = true;
    checkLostByWindow();
    if (m_lost != LOST_NONE || !makeCurrent()) return D3D_OK;
    GLC(glNamedBufferData(m_upVertices, (GLsizeiptr)vertices * stride, data, GL_STREAM_DRAW));
    notePointDraw(p->mode == GL_POINTS);
    if (!prepareUserDraw(stride, 0)) return D3D_OK;
    if (g_submit) GLC(glDrawArrays(p->mode, 0, (GLsizei)vertices));
    return D3D_OK;
}

HRESULT WINAPI Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                              const void* indexData, D3DFORMAT indexFormat, const void* data,
                                              UINT stride) {
    auto guard = lock();
    const PrimitiveInfo* p = primitiveInfo(type);
    if (!p || !count || !data || !indexData || !stride || !numVertices || !m_inScene || !m_declaration ||
        m_declaration->declaration().streamMask != 1 ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    unsigned indices = p->vertexCount(count);
    unsigned indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    // Every index must address a vertex that was handed in.
    for (unsigned i = 0; i < indices; ++i) {
        uint32_t v = indexSize == 4 ? ((const uint32_t*)indexData)[i] : ((const uint16_t*)indexData)[i];
        if (v < minIndex || v >= minIndex + numVertices) return D3DERR_INVALIDCALL;
    }
    rebind(m_streams[0].buffer, (VertexBuffer*)nullptr);
    m_streams[0] = Stream();
    rebind(m_indices, (IndexBuffer*)nullptr);
    m_inputDirty = true;
    checkLostByWindow();
    if (m_lost != LOST_NONE || !makeCurrent()) return D3D_OK;
    GLC(glNamedBufferData(m_upVertices, (GLsizeiptr)(minIndex + numVertices) * stride, data, GL_STREAM_DRAW));
    GLC(glNamedBufferData(m_upIndices, (GLsizeiptr)indices * indexSize, indexData, GL_STREAM_DRAW));
    notePointDraw(p->mode == GL_POINTS);
    if (!prepareUserDraw(stride, m_upIndices)) return D3D_OK;
    if (g_submit)
        GLC(glDrawElements(p->mode, (GLsizei)indices, indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr));
    return D3D_OK;
}

// ---- Present ------------------------------------------------------------------------------

void Device::dumpFrame(uint64_t frame) {
    const DumpPlan& plan = dumpPlan();
    char path[4096];
    snprintf(path, sizeof(path), "%s/frame%06llu.png", plan.folder, (unsigned long long)frame);
    std::vector<unsigned char> pixels;
    const SubImage& front = m_front.sub(0, 0);
    if (!readImage(m_front, 0, 0, true, &pixels) || !writePng(path, pixels.data(), front.width, front.height))
        fprintf(stderr, "platform: frame dump: cannot write %s\n", path);
}

void Device::clearBars(int width, int height, const RECT& picture) {
    // The bars only: the picture is drawn over the rest. Rows count from the bottom.
    const GLfloat black[4] = {0, 0, 0, 1};
    RECT bars[4] = {{0, 0, width, picture.top},
                    {0, picture.bottom, width, height},
                    {0, picture.top, picture.left, picture.bottom},
                    {picture.right, picture.top, width, picture.bottom}};
    m_gl.enable(CAP_SCISSOR_TEST, true);
    for (const RECT& r : bars) {
        if (r.right <= r.left || r.bottom <= r.top) continue;
        m_gl.scissor(r.left, height - r.bottom, r.right - r.left, r.bottom - r.top);
        GLC(glClearNamedFramebufferfv(0, GL_COLOR, 0, black));
    }
    m_gl.enable(CAP_SCISSOR_TEST, false);
}

HRESULT WINAPI Device::Present(const RECT*, const RECT*, HWND, const RGNDATA*) { return presentFrame(); }

HRESULT Device::presentFrame() {
    auto guard = lock();
    if (m_inScene) return D3DERR_INVALIDCALL;
    checkLostByWindow();
    if (m_lost != LOST_NONE) return D3DERR_DEVICELOST;
    if (!makeCurrent()) return D3DERR_DRIVERINTERNALERROR;
    deleteQueuedGLObjects();
    unsigned w = m_backBuffer->width(), h = m_backBuffer->height();
    m_backBuffer->store().upload();
    // Copy to the window, flipping: row 0 of the back buffer is the top of the picture.
    GLC(glNamedFramebufferTexture(m_readFbo, GL_COLOR_ATTACHMENT0, m_backBuffer->store().texture(), 0));
    m_gl.enable(CAP_SCISSOR_TEST, false);
    m_gl.colorMask(0xF);
    m_gl.enable(CAP_FRAMEBUFFER_SRGB, false);
    if (m_windowShown) {
        int ww = 0, wh = 0;
        SDL_GL_GetDrawableSize(m_sdlWindow, &ww, &wh);
        // A windowed device fills its client area; a full-screen one shows the picture as large
        // as the display holds it with its aspect kept, black bars where the shapes differ.
        RECT to = {0, 0, ww, wh};
        if (!m_parameters.Windowed && win::isFullScreen(m_window)) to = win::fitPicture(ww, wh, (int)w, (int)h);
        if (to.left > 0 || to.top > 0 || to.right < ww || to.bottom < wh) clearBars(ww, wh, to);
        bool sameSize = to.right - to.left == (LONG)w && to.bottom - to.top == (LONG)h;
        // GL's window rows count from the bottom.
        GLC(glBlitNamedFramebuffer(m_readFbo, 0, 0, 0, (GLint)w, (GLint)h, to.left, wh - to.top, to.right, wh - to.bottom,
                                   GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR));
    }
    // The picture of the frame stays on the GL side for GetFrontBufferData and the frame dump.
    // D3DSWAPEFFECT_COPY keeps the back buffer as it is, so the picture is copied; the other
    // effects leave the back buffer undefined, so it flips: the presented texture becomes the
    // front buffer and the earlier front buffer the next back buffer.
    if (m_parameters.SwapEffect == D3DSWAPEFFECT_COPY) {
        GLC(glBlitNamedFramebuffer(m_readFbo, m_frontFbo, 0, 0, (GLint)w, (GLint)h, 0, 0, (GLint)w, (GLint)h,
                                   GL_COLOR_BUFFER_BIT, GL_NEAREST));
    } else {
        m_backBuffer->store().swapTexture(m_front);
        GLC(glNamedFramebufferTexture(m_frontFbo, GL_COLOR_ATTACHMENT0, m_front.texture(), 0));
        GLC(glNamedFramebufferTexture(m_readFbo, GL_COLOR_ATTACHMENT0, 0, 0));
        if (m_renderTarget == m_backBuffer) m_framebufferDirty = true;
    }
    m_frontValid = true;
    m_dirty |= GROUP_SCISSOR | GROUP_COLORMASK | GROUP_RASTER;
    SDL_GL_SwapWindow(m_sdlWindow);
    uint64_t frame = countPresentedFrame();
    clockPresentTick();
    if (wantDump(frame)) dumpFrame(frame);
    if (m_loseAt > 0 && frame == (uint64_t)m_loseAt) injectLoss();
    return D3D_OK;
}

HRESULT createGLDevice(IDirect3D9* d3d, const AdapterInfo& adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
    if (!focus && !parameters->hDeviceWindow) return D3DERR_INVALIDCALL;
    Device* d = new Device(d3d, adapter, type, focus, flags);
    HRESULT hr = d->init(parameters);
    if (FAILED(hr)) {
        d->Release();
        return hr;
    }
    *device = d;
    return D3D_OK;
}

}  // namespace d3d

bool writePng(const char* path, const DWORD* pixels, UINT width, UINT height) {
    // A8R8G8B8 values lie in memory as B, G, R, A bytes.
    return d3d::writePng(path, (const unsigned char*)pixels, width, height);
}

bool readRenderTarget(IDirect3DDevice9* device, DWORD* pixels, UINT width, UINT height) {
    if (!device || !pixels) return false;
    IDirect3DSurface9* target = nullptr;
    if (FAILED(device->GetRenderTarget(0, &target))) return false;
    // Only the GL device answers this: the recording device's surfaces carry no image.
    d3d::Device* d = d3d::Device::fromInterface(device);
    d3d::Surface* s = d ? d->surfaceOf(target) : nullptr;
    bool ok = false;
    if (s && s->width() == width && s->height() == height) {
        std::vector<unsigned char> bytes;
        auto guard = d->lock();
        ok = d->readSurface(s, &bytes);
        if (ok) memcpy(pixels, bytes.data(), bytes.size());
    }
    target->Release();
    return ok;
}

void setDrawSubmission(bool submit) { d3d::Device::setSubmitDraws(submit); }

unsigned pendingGLDeletions(IDirect3DDevice9* device) {
    d3d::Device* d = d3d::Device::fromInterface(device);
    return d ? (unsigned)d->pendingGLDeletions() : 0;
}

unsigned compiledShaderHalves(IDirect3DDevice9* device) {
    d3d::Device* d = d3d::Device::fromInterface(device);
    if (!d) return 0;
    auto guard = d->lock();
    return (unsigned)d->compiledShaderHalves();
}

}  // namespace trv
