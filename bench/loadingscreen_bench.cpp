// One LoadingScreen::update at 1024 x 768 on the layer's GL device (the message pump, the
// background picture and the three quads of the framed bar, each through DrawPrimitiveUP, and
// the Present) against a raw GL program of our own on the same context drawing the same four
// quads from one streamed buffer into the window and swapping. Each frame is timed to its end
// (glFinish): Mesa's rasteriser works behind the calls, and a swap does not wait for it. Runs
// headless on Mesa.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "common/binfile/diskbinfile.h"
#include "obr/dx.h"
#include "obr/engine.h"
#include "obr/loadingscreen.h"
#include "obr/texture.h"
#include "trv/crt.h"
#include "raw_gl_program.h"

namespace {

const int W = 1024, H = 768;
const float LEFT = 0.1f, TOP = 0.8f, RIGHT = 0.9f, BOTTOM = 0.85f;
const D3DCOLOR BAR = 0xFF20C040;

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

void put32(std::string& s, size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> 8 * i & 0xFF);
}

unsigned texel(int x, int y) { return (unsigned)(x & 0xFF) << 16 | (unsigned)(y & 0xFF) << 8 | ((x ^ y) & 1) * 0xFF; }

// A 24-bit BMP of the display's size, bottom row first.
std::string picture() {
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, W);
    put32(s, 22, H);
    s[26] = 1;
    s[28] = 24;
    for (int y = H - 1; y >= 0; --y)
        for (int x = 0; x < W; ++x) {
            unsigned c = texel(x, y);
            s += (char)(c & 0xFF);
            s += (char)(c >> 8 & 0xFF);
            s += (char)(c >> 16 & 0xFF);
        }
    put32(s, 2, (unsigned)s.size());
    return s;
}

// The screen's four quads as the raw program draws them: pixel corners and colours as the
// screen computes them at progress 0.5.
std::vector<LoadingScreenVertex> rawQuads() {
    struct Quad {
        float x0, y0, x1, y1;
        D3DCOLOR color;
    };
    float x = LEFT + (RIGHT - LEFT) * 0.5f;
    const Quad quads[4] = {
        {0, 0, (float)W, (float)H, 0xFFFFFFFF},
        {W * (LEFT - 0.006f), H * (TOP - 0.007f), W * (RIGHT + 0.006f), H * (BOTTOM + 0.007f), 0xFF000000},
        {W * (LEFT - 0.004f), H * (TOP - 0.005f), W * (RIGHT + 0.004f), H * (BOTTOM + 0.005f), 0xFF000000},
        {W * LEFT, H * TOP, W * x, H * BOTTOM, BAR},
    };
    std::vector<LoadingScreenVertex> v;
    for (const Quad& q : quads) {
        v.push_back({q.x0, q.y0, 0.5f, 0.5f, q.color, 0, 0});
        v.push_back({q.x1, q.y0, 0.5f, 0.5f, q.color, 1, 0});
        v.push_back({q.x1, q.y1, 0.5f, 0.5f, q.color, 1, 1});
        v.push_back({q.x0, q.y1, 0.5f, 0.5f, q.color, 0, 1});
    }
    return v;
}

struct ScreenSetUp {
    std::string folder, previous, why;
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<DiskBinfile> disk;
    std::unique_ptr<LoadingScreen> screen;
    // The raw program's objects.
    GLuint program = 0, vao = 0, vertices = 0, texture = 0, fbo = 0, color = 0;
    GLint texturedLocation = -1;

    ScreenSetUp() {
        trv::setReportSink(dropWarnings);
        char pattern[] = "/tmp/trv_loading_bench_XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "";
        previous = std::filesystem::current_path().string();
        if (folder.empty() || chdir(folder.c_str()) != 0) {
            why = "no working folder";
            return;
        }
        std::ofstream("back.bmp", std::ios::binary) << picture();
        setenv("TRV_REGISTRY", (folder + "/none.reg").c_str(), 1);
        if (!createBenchEngine("TrevantoLoadingBench", dx, engine, why)) return;
        disk.reset(new DiskBinfile(".\\"));
        screen.reset(new LoadingScreen(engine.get(), disk.get(), "back.bmp", LEFT, TOP, RIGHT, BOTTOM, BAR, 0, false));
        Texture* t = screen->getBackground(0);
        if (!t || t->getWidth() != W || t->getHeight() != H) {
            why = "the picture did not load at its size";
            screen.reset();
            return;
        }
        screen->update(0.5f);  // programs and uploads before timing
        if (!openRaw()) {
            why = "the raw program did not build";
            screen.reset();
        }
    }
    ~ScreenSetUp() {
        screen.reset();
        engine.reset();
        dx.reset();
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    bool openRaw() {
        const char* vs =
            "#version 450\n"
            "layout(location = 0) in vec4 a_position;\n"
            "layout(location = 4) in vec4 a_color;\n"
            "layout(location = 8) in vec2 a_texcoord;\n"
            "out vec4 v_color;\n"
            "out vec2 v_texcoord;\n"
            "void main() {\n"
            "    gl_Position = vec4(a_position.x / 512.0 - 1.0, 1.0 - a_position.y / 384.0, 0.0, 1.0);\n"
            "    v_color = a_color;\n"
            "    v_texcoord = a_texcoord;\n"
            "}\n";
        const char* fs =
            "#version 450\n"
            "layout(binding = 0) uniform sampler2D s_texture;\n"
            "uniform int u_textured;\n"
            "in vec4 v_color;\n"
            "in vec2 v_texcoord;\n"
            "layout(location = 0) out vec4 o_color;\n"
            "void main() { o_color = u_textured != 0 ? texture(s_texture, v_texcoord) : v_color; }\n";
        program = linkRawProgram(vs, fs);
        if (!program) return false;
        texturedLocation = glGetUniformLocation(program, "u_textured");
        glCreateBuffers(1, &vertices);
        glNamedBufferData(vertices, 16 * sizeof(LoadingScreenVertex), nullptr, GL_STREAM_DRAW);
        glCreateVertexArrays(1, &vao);
        glVertexArrayVertexBuffer(vao, 0, vertices, 0, sizeof(LoadingScreenVertex));
        const GLuint locations[3] = {0, 4, 8};
        const GLint sizes[3] = {4, GL_BGRA, 2};
        const GLenum types[3] = {GL_FLOAT, GL_UNSIGNED_BYTE, GL_FLOAT};
        const GLuint offsets[3] = {0, 16, 20};
        for (int a = 0; a < 3; ++a) {
            glEnableVertexArrayAttrib(vao, locations[a]);
            glVertexArrayAttribFormat(vao, locations[a], sizes[a], types[a], a == 1 ? GL_TRUE : GL_FALSE, offsets[a]);
            glVertexArrayAttribBinding(vao, locations[a], 0);
        }
        std::vector<unsigned> texels((size_t)W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) texels[(size_t)y * W + x] = 0xFF000000u | texel(x, y);
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 1, GL_RGBA8, W, H);
        glTextureSubImage2D(texture, 0, 0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // A frame-buffer object of the display's size, as the layer renders into.
        return makeRawTarget(W, H, fbo, color);
    }
};

ScreenSetUp& setUp() {
    static ScreenSetUp s;
    return s;
}

void BM_LoadingScreenUpdate_1024x768_Layer(benchmark::State& state) {
    ScreenSetUp& s = setUp();
    if (!s.screen) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    for (auto _ : state) {
        s.screen->update(0.5f);
        glFinish();
    }
}

// The same four quads by our own program, then the swap; with `offscreen` into a frame-buffer
// object that is blitted to the window before the swap, as the layer's Present does. It leaves
// the context's state behind the layer's back, so it runs after the layer's case.
void rawFrames(benchmark::State& state, bool offscreen) {
    ScreenSetUp& s = setUp();
    if (!s.screen) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    SDL_Window* window = SDL_GL_GetCurrentWindow();  // the device's window, after its Present
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    std::vector<LoadingScreenVertex> quads = rawQuads();
    glViewport(0, 0, W, H);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(s.program);
    glBindVertexArray(s.vao);
    glBindSampler(0, 0);
    glBindTextureUnit(0, s.texture);
    for (auto _ : state) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, offscreen ? s.fbo : 0);
        glNamedBufferSubData(s.vertices, 0, (GLsizeiptr)(quads.size() * sizeof(LoadingScreenVertex)), quads.data());
        for (int q = 0; q < 4; ++q) {
            glUniform1i(s.texturedLocation, q == 0);
            glDrawArrays(GL_TRIANGLE_FAN, 4 * q, 4);
        }
        if (offscreen)
            glBlitNamedFramebuffer(s.fbo, 0, 0, 0, W, H, 0, H, W, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        SDL_GL_SwapWindow(window);
        glFinish();
    }
}

void BM_LoadingScreenUpdate_1024x768_RawGL(benchmark::State& state) { rawFrames(state, false); }
void BM_LoadingScreenUpdate_1024x768_RawGLOffscreenAndBlit(benchmark::State& state) { rawFrames(state, true); }

BENCHMARK(BM_LoadingScreenUpdate_1024x768_Layer);
BENCHMARK(BM_LoadingScreenUpdate_1024x768_RawGL);
BENCHMARK(BM_LoadingScreenUpdate_1024x768_RawGLOffscreenAndBlit);

}  // namespace
