// The per-object cost of the layer against a raw GL program of our own doing the same work:
// each object sets its world matrix and its texture and draws a textured quad (the layer:
// SetTransform(D3DTS_WORLD) + SetTexture + DrawIndexedPrimitive through the fixed-function
// pipeline; raw GL: a uniform update, a texture bind and glDrawElements), 16 textures in turn,
// on the same context in the same run. And an empty Present at 1024 x 768 (no frame dump)
// against the raw program's blit to the window and swap. Runs headless on Mesa.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <string.h>
#include <windows.h>

#include "bench_device.h"
#include "trv/d3d9test.h"
#include "win32/video.h"
#include "raw_gl_program.h"

namespace {

const unsigned TEXTURES = 16;

struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
const DWORD FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

void identity(D3DMATRIX* m) {
    memset(m, 0, sizeof(*m));
    m->_11 = m->_22 = m->_33 = m->_44 = 1.0f;
}

// The world matrix of object i: a small quad somewhere on the 64 x 64 target.
void worldOf(int64_t i, D3DMATRIX* m) {
    identity(m);
    m->_11 = m->_22 = 0.05f;
    m->_41 = -0.9f + 0.1f * (float)(i % 16);
    m->_42 = -0.9f + 0.1f * (float)((i / 16) % 16);
}

void drainEvery(benchmark::State& state, int64_t i) {
    if ((i & 4095) == 4095) {
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
}

struct Objects {
    BenchDevice bench;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DTexture9* textures[TEXTURES] = {};

    // The raw program's objects.
    GLuint program = 0, vao = 0, vertices = 0, indices = 0;
    GLuint glTextures[TEXTURES] = {};
    GLint worldLocation = -1;

    bool open() {
        if (!bench.open("ObjectBench", D3DCREATE_MULTITHREADED)) return false;
        device = bench.device;
        Vertex v[4] = {{-1, -1, 0.5f, 0xFFFFFFFF, 0, 1},
                       {-1, 1, 0.5f, 0xFFFFFFFF, 0, 0},
                       {1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
                       {1, -1, 0.5f, 0xFFFFFFFF, 1, 1}};
        WORD quad[6] = {0, 1, 2, 0, 2, 3};
        vb = bench.vertexBuffer(v, sizeof(v));
        void* data = nullptr;
        if (!vb || FAILED(device->CreateIndexBuffer(sizeof(quad), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                                    D3DPOOL_MANAGED, &ib, nullptr)))
            return false;
        ib->Lock(0, 0, &data, 0);
        memcpy(data, quad, sizeof(quad));
        ib->Unlock();
        DWORD texels[TEXTURES][16];
        for (unsigned t = 0; t < TEXTURES; ++t) {
            for (unsigned p = 0; p < 16; ++p) texels[t][p] = 0xFF000000u | (t * 0x0F0F0Fu) | (p * 0x10u);
            if (FAILED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[t], nullptr)))
                return false;
            D3DLOCKED_RECT locked;
            textures[t]->LockRect(0, &locked, nullptr, 0);
            for (unsigned y = 0; y < 4; ++y) memcpy((char*)locked.pBits + y * locked.Pitch, &texels[t][y * 4], 16);
            textures[t]->UnlockRect(0);
        }
        D3DMATRIX m;
        identity(&m);
        device->SetTransform(D3DTS_VIEW, &m);
        device->SetTransform(D3DTS_PROJECTION, &m);
        device->SetFVF(FVF);
        device->SetStreamSource(0, vb, 0, sizeof(Vertex));
        device->SetIndices(ib);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->BeginScene();
        // Every texture once: uploads and programs are made before timing.
        for (unsigned t = 0; t < TEXTURES; ++t) {
            device->SetTexture(0, textures[t]);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
        }
        return openRaw(v, sizeof(v), quad, sizeof(quad), texels);
    }

    bool openRaw(const Vertex* v, size_t vsize, const WORD* quad, size_t isize, DWORD texels[TEXTURES][16]) {
        const char* vs =
            "#version 450\n"
            "layout(location = 0) in vec3 a_position;\n"
            "layout(location = 4) in vec4 a_color;\n"
            "layout(location = 8) in vec2 a_texcoord;\n"
            "uniform mat4 u_world;\n"
            "out vec4 v_color;\n"
            "out vec2 v_texcoord;\n"
            "void main() {\n"
            "    gl_Position = u_world * vec4(a_position, 1.0);\n"
            "    v_color = a_color;\n"
            "    v_texcoord = a_texcoord;\n"
            "}\n";
        const char* fs =
            "#version 450\n"
            "layout(binding = 0) uniform sampler2D s_texture;\n"
            "in vec4 v_color;\n"
            "in vec2 v_texcoord;\n"
            "layout(location = 0) out vec4 o_color;\n"
            "void main() { o_color = texture(s_texture, v_texcoord) * v_color; }\n";
        program = linkRawProgram(vs, fs);
        if (!program) return false;
        worldLocation = glGetUniformLocation(program, "u_world");
        glCreateBuffers(1, &vertices);
        glNamedBufferData(vertices, (GLsizeiptr)vsize, v, GL_STATIC_DRAW);
        glCreateBuffers(1, &indices);
        glNamedBufferData(indices, (GLsizeiptr)isize, quad, GL_STATIC_DRAW);
        glCreateVertexArrays(1, &vao);
        glVertexArrayVertexBuffer(vao, 0, vertices, 0, sizeof(Vertex));
        glVertexArrayElementBuffer(vao, indices);
        const GLuint locations[3] = {0, 4, 8};
        const GLint sizes[3] = {3, GL_BGRA, 2};
        const GLenum types[3] = {GL_FLOAT, GL_UNSIGNED_BYTE, GL_FLOAT};
        const GLuint offsets[3] = {0, 12, 16};
        for (int a = 0; a < 3; ++a) {
            glEnableVertexArrayAttrib(vao, locations[a]);
            glVertexArrayAttribFormat(vao, locations[a], sizes[a], types[a], a == 1 ? GL_TRUE : GL_FALSE, offsets[a]);
            glVertexArrayAttribBinding(vao, locations[a], 0);
        }
        glCreateTextures(GL_TEXTURE_2D, TEXTURES, glTextures);
        for (unsigned t = 0; t < TEXTURES; ++t) {
            glTextureStorage2D(glTextures[t], 1, GL_RGBA8, 4, 4);
            glTextureSubImage2D(glTextures[t], 0, 0, 0, 4, 4, GL_BGRA, GL_UNSIGNED_BYTE, texels[t]);
            glTextureParameteri(glTextures[t], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTextureParameteri(glTextures[t], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        return glGetError() == GL_NO_ERROR;
    }
};

Objects& objects() {
    static Objects s;
    static bool opened = s.open();
    if (!opened) s.device = nullptr;
    return s;
}

void perObject(benchmark::State& state, bool submit) {
    Objects& s = objects();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    trv::setDrawSubmission(submit);
    D3DMATRIX world;
    int64_t i = 0;
    for (auto _ : state) {
        worldOf(i, &world);
        s.device->SetTransform(D3DTS_WORLD, &world);
        s.device->SetTexture(0, s.textures[i % TEXTURES]);
        s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
        drainEvery(state, i++);
    }
    trv::setDrawSubmission(true);
    glFinish();
}

void BM_PerObject_Layer(benchmark::State& state) { perObject(state, true); }
// The layer's own share: everything but the final glDrawElements (texture binds and uniform
// writes still reach GL).
void BM_PerObject_LayerWithoutDrawCall(benchmark::State& state) { perObject(state, false); }

// The same objects drawn by our own GL program on the device's context. It leaves the
// context's state behind the layer's back, so it runs after the layer's cases.
void BM_PerObject_RawGL(benchmark::State& state) {
    Objects& s = objects();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    glUseProgram(s.program);
    glBindVertexArray(s.vao);
    glBindSampler(0, 0);
    D3DMATRIX world;
    int64_t i = 0;
    for (auto _ : state) {
        worldOf(i, &world);
        glUniformMatrix4fv(s.worldLocation, 1, GL_FALSE, &world._11);
        glBindTextureUnit(0, s.glTextures[i % TEXTURES]);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        drainEvery(state, i++);
    }
    glFinish();
}

// ---- Present ----------------------------------------------------------------------------

const UINT PRESENT_W = 1024, PRESENT_H = 768;

struct Screen {
    BenchDevice bench;
    IDirect3DDevice9* device = nullptr;
    GLuint fbo = 0, color = 0;

    bool open() {
        if (!bench.open("PresentBench", D3DCREATE_MULTITHREADED, PRESENT_W, PRESENT_H)) return false;
        device = bench.device;
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
        // The raw program renders into a frame-buffer object of the same size, as the layer does.
        glCreateTextures(GL_TEXTURE_2D, 1, &color);
        glTextureStorage2D(color, 1, GL_RGBA8, PRESENT_W, PRESENT_H);
        glCreateFramebuffers(1, &fbo);
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
        return glCheckNamedFramebufferStatus(fbo, GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
};

Screen& screen() {
    static Screen s;
    static bool opened = s.open();
    if (!opened) s.device = nullptr;
    return s;
}

void BM_EmptyPresent_1024x768_Layer(benchmark::State& state) {
    Screen& s = screen();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) s.device->Present(nullptr, nullptr, nullptr, nullptr);
    glFinish();
}

// The raw program's frame end: its frame buffer blitted to the window, then the swap.
void BM_EmptyPresent_1024x768_RawBlitAndSwap(benchmark::State& state) {
    Screen& s = screen();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    SDL_Window* window = trv::win::sdlWindow(s.bench.window);
    glDisable(GL_SCISSOR_TEST);
    for (auto _ : state) {
        glBlitNamedFramebuffer(s.fbo, 0, 0, 0, PRESENT_W, PRESENT_H, 0, PRESENT_H, PRESENT_W, 0, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
        SDL_GL_SwapWindow(window);
    }
    glFinish();
}

// The swap alone.
void BM_EmptyPresent_1024x768_RawSwap(benchmark::State& state) {
    Screen& s = screen();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    SDL_Window* window = trv::win::sdlWindow(s.bench.window);
    for (auto _ : state) SDL_GL_SwapWindow(window);
    glFinish();
}

BENCHMARK(BM_PerObject_Layer);
BENCHMARK(BM_PerObject_LayerWithoutDrawCall);
BENCHMARK(BM_PerObject_RawGL);
BENCHMARK(BM_EmptyPresent_1024x768_Layer);
BENCHMARK(BM_EmptyPresent_1024x768_RawBlitAndSwap);
BENCHMARK(BM_EmptyPresent_1024x768_RawSwap);

}  // namespace
