#include "d3d9/glstate.h"

#include <atomic>

#include "trv/d3d9test.h"
#include "trv/settings.h"

namespace trv {

namespace {
std::atomic<int> g_cache{-1};
}

void setGLStateCache(bool enabled) { g_cache = enabled ? 1 : 0; }

bool glStateCache() { return d3d::stateCacheEnabled(); }

namespace d3d {

bool stateCacheEnabled() {
    int v = g_cache.load(std::memory_order_relaxed);
    if (v < 0) {
        v = settingInt("GL_STATE_CACHE", 1) != 0 ? 1 : 0;
        g_cache = v;
    }
    return v != 0;
}

namespace {

const GLenum CAPS[CAP_COUNT] = {
    GL_BLEND,                // CAP_BLEND
    GL_DEPTH_TEST,           // CAP_DEPTH_TEST
    GL_STENCIL_TEST,         // CAP_STENCIL_TEST
    GL_CULL_FACE,            // CAP_CULL_FACE
    GL_SCISSOR_TEST,         // CAP_SCISSOR_TEST
    GL_ALPHA_TEST,           // CAP_ALPHA_TEST
    GL_POLYGON_OFFSET_FILL,  // CAP_POLYGON_OFFSET_FILL
    GL_POLYGON_OFFSET_LINE,  // CAP_POLYGON_OFFSET_LINE
    GL_POLYGON_OFFSET_POINT, // CAP_POLYGON_OFFSET_POINT
    GL_MULTISAMPLE,          // CAP_MULTISAMPLE
    GL_FRAMEBUFFER_SRGB,     // CAP_FRAMEBUFFER_SRGB
    GL_DITHER,               // CAP_DITHER
    GL_CLIP_DISTANCE0,       GL_CLIP_DISTANCE1, GL_CLIP_DISTANCE2,
    GL_CLIP_DISTANCE3,       GL_CLIP_DISTANCE4, GL_CLIP_DISTANCE5,
};

// True when the value must be sent: it differs from the shadow, or the cache is off.
template <typename T>
bool differs(T& shadow, const T& value) {
    if (stateCacheEnabled() && shadow == value) return false;
    shadow = value;
    return true;
}

}  // namespace

void GLState::enable(Capability cap, bool on) {
    unsigned char v = on ? 1 : 0;
    if (!differs(m_caps[cap], v)) return;
    if (on) {
        GLC(glEnable(CAPS[cap]));
    } else {
        GLC(glDisable(CAPS[cap]));
    }
}

void GLState::depthFunc(GLenum func) {
    if (differs(m_depthFunc, func)) GLC(glDepthFunc(func));
}

void GLState::depthMask(bool on) {
    unsigned char v = on ? 1 : 0;
    if (differs(m_depthMask, v)) GLC(glDepthMask(on ? GL_TRUE : GL_FALSE));
}

void GLState::blendFunc(GLenum srcRGB, GLenum dstRGB, GLenum srcA, GLenum dstA) {
    bool send = !stateCacheEnabled() || m_blend[0] != srcRGB || m_blend[1] != dstRGB || m_blend[2] != srcA ||
                m_blend[3] != dstA;
    if (!send) return;
    m_blend[0] = srcRGB;
    m_blend[1] = dstRGB;
    m_blend[2] = srcA;
    m_blend[3] = dstA;
    GLC(glBlendFuncSeparate(srcRGB, dstRGB, srcA, dstA));
}

void GLState::blendEquation(GLenum rgb, GLenum alpha) {
    if (stateCacheEnabled() && m_blendEq[0] == rgb && m_blendEq[1] == alpha) return;
    m_blendEq[0] = rgb;
    m_blendEq[1] = alpha;
    GLC(glBlendEquationSeparate(rgb, alpha));
}

void GLState::blendColor(unsigned argb) {
    if (!differs(m_blendColor, argb)) return;
    GLC(glBlendColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                     ((argb >> 24) & 0xFF) / 255.0f));
}

void GLState::colorMask(unsigned mask) {
    if (!differs(m_colorMask, mask)) return;
    GLC(glColorMask((mask & 1) ? GL_TRUE : GL_FALSE, (mask & 2) ? GL_TRUE : GL_FALSE, (mask & 4) ? GL_TRUE : GL_FALSE,
                    (mask & 8) ? GL_TRUE : GL_FALSE));
}

void GLState::stencilFunc(GLenum face, GLenum func, GLint ref, GLuint mask) {
    for (int i = 0; i < 2; ++i) {
        GLenum f = i == 0 ? GL_FRONT : GL_BACK;
        if (face != GL_FRONT_AND_BACK && face != f) continue;
        Face& s = m_stencil[i];
        if (stateCacheEnabled() && s.func == func && s.ref == ref && s.mask == mask) continue;
        s.func = func;
        s.ref = ref;
        s.mask = mask;
        GLC(glStencilFuncSeparate(f, func, ref, mask));
    }
}

void GLState::stencilOp(GLenum face, GLenum fail, GLenum zfail, GLenum pass) {
    for (int i = 0; i < 2; ++i) {
        GLenum f = i == 0 ? GL_FRONT : GL_BACK;
        if (face != GL_FRONT_AND_BACK && face != f) continue;
        Face& s = m_stencil[i];
        if (stateCacheEnabled() && s.ops[0] == fail && s.ops[1] == zfail && s.ops[2] == pass) continue;
        s.ops[0] = fail;
        s.ops[1] = zfail;
        s.ops[2] = pass;
        GLC(glStencilOpSeparate(f, fail, zfail, pass));
    }
}

void GLState::stencilMask(GLuint mask) {
    if (differs(m_stencilMask, mask)) GLC(glStencilMask(mask));
}

void GLState::cullFace(GLenum face) {
    if (differs(m_cullFace, face)) GLC(glCullFace(face));
}

void GLState::frontFace(GLenum mode) {
    if (differs(m_frontFace, mode)) GLC(glFrontFace(mode));
}

void GLState::polygonMode(GLenum mode) {
    if (differs(m_polygonMode, mode)) GLC(glPolygonMode(GL_FRONT_AND_BACK, mode));
}

void GLState::polygonOffset(float factor, float units) {
    if (stateCacheEnabled() && m_offset[0] == factor && m_offset[1] == units) return;
    m_offset[0] = factor;
    m_offset[1] = units;
    GLC(glPolygonOffset(factor, units));
}

void GLState::alphaFunc(GLenum func, float ref) {
    if (stateCacheEnabled() && m_alphaFunc == func && m_alphaRef == ref) return;
    m_alphaFunc = func;
    m_alphaRef = ref;
    GLC(glAlphaFunc(func, ref));
}

void GLState::viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (stateCacheEnabled() && m_viewport[0] == x && m_viewport[1] == y && m_viewport[2] == w && m_viewport[3] == h)
        return;
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = w;
    m_viewport[3] = h;
    GLC(glViewport(x, y, w, h));
}

void GLState::depthRange(float n, float f) {
    if (stateCacheEnabled() && m_depthRange[0] == n && m_depthRange[1] == f) return;
    m_depthRange[0] = n;
    m_depthRange[1] = f;
    GLC(glDepthRangef(n, f));
}

void GLState::scissor(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (stateCacheEnabled() && m_scissor[0] == x && m_scissor[1] == y && m_scissor[2] == w && m_scissor[3] == h)
        return;
    m_scissor[0] = x;
    m_scissor[1] = y;
    m_scissor[2] = w;
    m_scissor[3] = h;
    GLC(glScissor(x, y, w, h));
}

void GLState::pointSize(float size) {
    if (differs(m_pointSize, size)) GLC(glPointSize(size));
}

void GLState::provokingVertex(GLenum mode) {
    if (differs(m_provoking, mode)) GLC(glProvokingVertex(mode));
}

void GLState::useProgram(GLuint program) {
    if (differs(m_program, program)) GLC(glUseProgram(program));
}

void GLState::bindVertexArray(GLuint vao) {
    if (differs(m_vao, vao)) GLC(glBindVertexArray(vao));
}

void GLState::bindDrawFramebuffer(GLuint fbo) {
    if (differs(m_drawFbo, fbo)) GLC(glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo));
}

void GLState::bindReadFramebuffer(GLuint fbo) {
    if (differs(m_readFbo, fbo)) GLC(glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo));
}

void GLState::bindTexture(unsigned unit, GLuint texture) {
    if (unit < UNITS && differs(m_textures[unit], texture)) GLC(glBindTextureUnit(unit, texture));
}

void GLState::bindSampler(unsigned unit, GLuint sampler) {
    if (unit < UNITS && differs(m_samplers[unit], sampler)) GLC(glBindSampler(unit, sampler));
}

void GLState::bindUniformBuffer(unsigned index, GLuint buffer) {
    if (index >= UNIFORM_UNITS) return;
    // A whole-buffer binding is not a range: the range shadow is forgotten.
    m_uniformOffsets[index] = -1;
    m_uniformSizes[index] = -1;
    if (differs(m_uniformBuffers[index], buffer)) GLC(glBindBufferBase(GL_UNIFORM_BUFFER, index, buffer));
}

void GLState::bindUniformBufferRange(unsigned index, GLuint buffer, GLintptr offset, GLsizeiptr size) {
    if (index >= UNIFORM_UNITS) return;
    if (stateCacheEnabled() && m_uniformBuffers[index] == buffer && m_uniformOffsets[index] == offset &&
        m_uniformSizes[index] == size)
        return;
    m_uniformBuffers[index] = buffer;
    m_uniformOffsets[index] = offset;
    m_uniformSizes[index] = size;
    GLC(glBindBufferRange(GL_UNIFORM_BUFFER, index, buffer, offset, size));
}

void GLState::forgetTexture(GLuint texture) {
    for (unsigned unit = 0; unit < UNITS; ++unit)
        if (m_textures[unit] == texture) m_textures[unit] = 0xFFFFFFFFu;
}

}  // namespace d3d
}  // namespace trv
