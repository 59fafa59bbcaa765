/*
 * Implements the optional glGetError check behind GLC. checking decides once per process whether
 * the check runs at all. checkErrors drains and prints the errors GL has pending. Every error it
 * reports is added to one process-wide total, which glErrorCount reads.
 */
#include "d3d9/gl.h"

#include <stdio.h>

#include <atomic>

#include "trv/d3d9test.h"
#include "trv/settings.h"

namespace trv {
namespace gl {

namespace {
// Total of the errors checkErrors has reported since start-up; it is atomic so concurrent callers
// can add to it without a lock.
std::atomic<unsigned> g_errors{0};
}

bool checking() {
#ifdef TRV_GL_DEBUG
    static const bool on = true;
#else
    // A function-local static, so the setting is read on the first call only; later changes to it
    // are not seen by the process.
    static const bool on = settingInt("GL_CHECK", 0) != 0;
#endif
    return on;
}

const char* errorName(GLenum error) {
    switch (error) {
        case GL_NO_ERROR: return "GL_NO_ERROR";
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        default: return "unknown GL error";
    }
}

unsigned checkErrors(const char* call, const char* file, int line) {
    unsigned count = 0;
    // Drains at most 16 errors per check, so a context that keeps returning errors cannot hold
    // this loop indefinitely; the extra errors stay pending in GL.
    for (GLenum e = glGetError(); e != GL_NO_ERROR && count < 16; e = glGetError()) {
        fprintf(stderr, "platform: %s:%d: %s failed with %s\n", file, line, call, errorName(e));
        ++count;
    }
    g_errors += count;
    return count;
}

}  // namespace gl

unsigned glErrorCount() { return gl::g_errors.load(); }

}  // namespace trv
