// The raw GL programs the benchmarks compare against: one vertex and one fragment shader linked
// into a program, and the off-screen target they draw into (include after <GL/gl.h> and
// <GL/glext.h> with GL_GLEXT_PROTOTYPES).
#pragma once

// The linked program, or 0 when it does not link.
inline GLuint linkRawProgram(const char* vs, const char* fs) {
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    glShaderSource(shaders[0], 1, &vs, nullptr);
    glShaderSource(shaders[1], 1, &fs, nullptr);
    GLuint program = glCreateProgram();
    for (GLuint s : shaders) {
        glCompileShader(s);
        glAttachShader(program, s);
    }
    glLinkProgram(program);
    for (GLuint s : shaders) glDeleteShader(s);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return program;
    glDeleteProgram(program);
    return 0;
}

// An off-screen target of width x height, as the layer renders into: an RGBA8 colour texture
// and, when `depth` is given, a 24-bit depth and 8-bit stencil render buffer. True when the
// frame-buffer object is complete and GL reported no error.
inline bool makeRawTarget(int width, int height, GLuint& fbo, GLuint& color, GLuint* depth = nullptr) {
    glCreateTextures(GL_TEXTURE_2D, 1, &color);
    glTextureStorage2D(color, 1, GL_RGBA8, width, height);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
    if (depth) {
        glCreateRenderbuffers(1, depth);
        glNamedRenderbufferStorage(*depth, GL_DEPTH24_STENCIL8, width, height);
        glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *depth);
    }
    return glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
           glGetError() == GL_NO_ERROR;
}
