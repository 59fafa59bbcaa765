// Inside the layer: the shadow of the GL state one device's context holds. Every GL state the
// device changes goes through here and is sent only when it differs from the shadow, unless
// the cache is switched off (trv::setGLStateCache), in which case every call reaches GL.
#pragma once

#include <string.h>

#include "d3d9/gl.h"

namespace trv {
namespace d3d {

bool stateCacheEnabled();

enum Capability {
    CAP_BLEND,
    CAP_DEPTH_TEST,
    CAP_STENCIL_TEST,
    CAP_CULL_FACE,
    CAP_SCISSOR_TEST,
    CAP_ALPHA_TEST,
    CAP_POLYGON_OFFSET_FILL,
    CAP_POLYGON_OFFSET_LINE,
    CAP_POLYGON_OFFSET_POINT,
    CAP_MULTISAMPLE,
    CAP_FRAMEBUFFER_SRGB,
    CAP_DITHER,
    CAP_CLIP_DISTANCE0,  // .. CAP_CLIP_DISTANCE0 + 5
    CAP_COUNT = CAP_CLIP_DISTANCE0 + 6
};

class GLState {
public:
    // Forgets the shadow: the next call of every setter reaches GL (after a context change or
    // foreign GL calls).
    void invalidate() { memset(this, 0xFF, sizeof(*this)); }

    void enable(Capability cap, bool on);
    void depthFunc(GLenum func);
    void depthMask(bool on);
    void blendFunc(GLenum srcRGB, GLenum dstRGB, GLenum srcA, GLenum dstA);
    void blendEquation(GLenum rgb, GLenum alpha);
    void blendColor(unsigned rgba);
    void colorMask(unsigned mask);  // D3DCOLORWRITEENABLE bits
    void stencilFunc(GLenum face, GLenum func, GLint ref, GLuint mask);
    void stencilOp(GLenum face, GLenum fail, GLenum zfail, GLenum pass);
    void stencilMask(GLuint mask);
    void cullFace(GLenum face);
    void frontFace(GLenum mode);
    void polygonMode(GLenum mode);
    void polygonOffset(float factor, float units);
    void alphaFunc(GLenum func, float ref);
    void viewport(GLint x, GLint y, GLsizei w, GLsizei h);
    void depthRange(float n, float f);
    void scissor(GLint x, GLint y, GLsizei w, GLsizei h);
    void pointSize(float size);
    void provokingVertex(GLenum mode);
    void useProgram(GLuint program);
    void bindVertexArray(GLuint vao);
    void bindDrawFramebuffer(GLuint fbo);
    void bindReadFramebuffer(GLuint fbo);
    void bindTexture(unsigned unit, GLuint texture);  // glBindTextureUnit
    void bindSampler(unsigned unit, GLuint sampler);
    void bindUniformBuffer(unsigned index, GLuint buffer);
    // glBindBufferRange of a uniform block binding (a slice of the device's ring).
    void bindUniformBufferRange(unsigned index, GLuint buffer, GLintptr offset, GLsizeiptr size);
    // Forgets the texture units that hold a texture GL is about to delete (GL unbinds it).
    void forgetTexture(GLuint texture);

    static const unsigned UNITS = 16;
    static const unsigned UNIFORM_UNITS = 8;  // uniform buffer bindings shadowed

private:
    unsigned char m_caps[CAP_COUNT];
    GLenum m_depthFunc;
    unsigned char m_depthMask;
    GLenum m_blend[4];
    GLenum m_blendEq[2];
    unsigned m_blendColor;
    unsigned m_colorMask;
    struct Face {
        GLenum func;
        GLint ref;
        GLuint mask;
        GLenum ops[3];
    } m_stencil[2];
    GLuint m_stencilMask;
    GLenum m_cullFace;
    GLenum m_frontFace;
    GLenum m_polygonMode;
    float m_offset[2];
    GLenum m_alphaFunc;
    float m_alphaRef;
    GLint m_viewport[4];
    float m_depthRange[2];
    GLint m_scissor[4];
    float m_pointSize;
    GLenum m_provoking;
    GLuint m_program;
    GLuint m_vao;
    GLuint m_drawFbo;
    GLuint m_readFbo;
    GLuint m_textures[UNITS];
    GLuint m_samplers[UNITS];
    GLuint m_uniformBuffers[UNIFORM_UNITS];
    GLintptr m_uniformOffsets[UNIFORM_UNITS];
    GLsizeiptr m_uniformSizes[UNIFORM_UNITS];
};

}  // namespace d3d
}  // namespace trv
