// Inside the layer: OpenGL declarations and the debug check of GL calls.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace trv {
namespace gl {

// True when every GL call is followed by a glGetError check (debug builds, or TRV_GL_CHECK=1).
bool checking();
// Reports the errors GL has pending after `call` (file and line of the call); returns their count.
unsigned checkErrors(const char* call, const char* file, int line);
// The name of a GL error code ("GL_INVALID_ENUM").
const char* errorName(GLenum error);

}  // namespace gl
}  // namespace trv

// GLC(glFoo(...)): the call, then in checking mode a glGetError check naming the call.
#define GLC(call)                                                           \
    do {                                                                    \
        call;                                                               \
        if (trv::gl::checking()) trv::gl::checkErrors(#call, __FILE__, __LINE__); \
    } while (0)
