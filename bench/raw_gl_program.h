// The raw GL programs the benchmarks compare against: one vertex and one fragment shader linked
// into a program (include after <GL/gl.h> and <GL/glext.h> with GL_GLEXT_PROTOTYPES).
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
