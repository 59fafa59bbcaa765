// A frame of 1,000 subset draws of a textured quad (one COLR picture layer, a world matrix of
// its own per draw) through Subset::draw and the engine's standard pair, on the fixed-function
// path and on the effect path (its variant compiled before timing), against a raw GL program
// drawing the same quads in the same run: one program, a matrix uniform and a texture bind per
// draw, sampling bilinearly as the fixed-function path does and, in a second case, with 8-fold
// anisotropic filtering as the effect path does. Extra cases time the frames without the final GL draw calls (the engine's and the layer's
// share) and the pair's setStates, selectShaders and setTextures alone, 1,000 calls a frame
// each, for their shares. Every frame ends with glFinish. Runs headless on Mesa.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "obr/dx.h"
#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/polymesh.h"
#include "obr/shaderpair.h"
#include "obr/subset.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"
#include "trv/crt.h"
#include "trv/d3d9test.h"

namespace {

const int DRAWS = 1000;
const int GRID = 32;  // quad positions, GRID x GRID over the target

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

struct NoMesh : PolyMesh {
    explicit NoMesh(Engine* e) : PolyMesh(e, nullptr) {}
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
};

// A managed 64 x 64 picture of the engine's device.
struct Picture : Texture {
    explicit Picture(Engine* e) : Texture(e, TEX_COLOR) {
        IDirect3DTexture9* t = nullptr;
        if (e->d3ddevice->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return;
        D3DLOCKED_RECT r;
        if (t->LockRect(0, &r, nullptr, 0) == D3D_OK) {
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    ((DWORD*)((BYTE*)r.pBits + y * r.Pitch))[x] = 0xFF000000 | (x * 4) << 16 | (y * 4) << 8 | 0x80;
            t->UnlockRect(0);
        }
        m_textures[0] = t;
        m_baseTextures[0] = t;
        m_width = m_height = 64;
        m_format = D3DFMT_A8R8G8B8;
        m_pool = D3DPOOL_MANAGED;
        m_loaded = true;
    }
    Texture* clone() override { return nullptr; }
    void load() override {}
    int getType() override { return IMAGE_TEXTURE; }
};

// World matrix i: quad i scaled into its cell of the grid in clip space (view and projection
// are identities).
Matrix worldOf(int i) {
    const float cell = 2.0f / GRID;
    return Matrix(cell * 0.4f, 0, 0, 0, 0, cell * 0.4f, 0, 0, 0, 0, 1, 0, -1 + cell * (i % GRID + 0.5f),
                  -1 + cell * (i / GRID % GRID + 0.5f), 0.5f, 1);
}

// The engine on the layer's GL device (256 x 256), one quad's surface and subset per path.
struct DrawSetUp {
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Picture> picture;
    std::unique_ptr<Surface> surface;
    std::unique_ptr<NoMesh> mesh;
    std::unique_ptr<SurfaceShading> shading;
    std::unique_ptr<SubsetStatic> subset;
    std::vector<Matrix> worlds;
    std::string why;
    bool effectPath = false;

    DrawSetUp() {
        trv::setReportSink(dropWarnings);
        setenv("TRV_REGISTRY", ("/tmp/trv_subset_draw_bench_" + std::to_string(getpid()) + ".reg").c_str(), 1);
        if (!createBenchEngine("TrevantoSubsetDrawBench", dx, engine, why)) return;
        Engine* e = engine.get();
        e->cullMode = D3DCULL_NONE;
        picture.reset(new Picture(e));
        surface.reset(new Surface(nullptr, "bench@quad"));
        surface->setColor(Vec3(0.8f, 0.6f, 0.4f));
        surface->m_diffuse.setValue(0.8f);
        surface->m_luminosity.setValue(0.2f);
        TextureLayer* layer = new TextureLayer;
        layer->m_type = fourCC("IMAP");
        layer->m_channel = fourCC("COLR");
        layer->m_texture = picture.get();
        layer->m_projection = 5;
        surface->addTextureLayer(layer);
        for (int i = 0; i < DRAWS; ++i) worlds.push_back(worldOf(i));
        usePath(true);
    }
    ~DrawSetUp() {
        subset.reset();
        shading.reset();
        mesh.reset();
        engine.reset();
    }

    // The lighting path, the subset built for it, one distant light and the view.
    bool usePath(bool fixed) {
        Engine* e = engine.get();
        subset.reset();
        shading.reset();
        mesh.reset();
        e->setFixedFunction(fixed);
        if (e->isFixedFunction() != fixed) return false;
        mesh.reset(new NoMesh(e));
        shading.reset(new SurfaceShading(surface.get(), mesh.get()));
        subset.reset(new SubsetStatic(e, shading.get(), surface.get()));
        MeshVertex v[4];
        memset((void*)v, 0, sizeof(v));
        const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            v[i].position = Vec3(corners[i][0], corners[i][1], 0);
            v[i].normal = Vec3(0, 0, -1);
            v[i].texCoords[0] = Vec3(corners[i][0] * 0.5f + 0.5f, 0.5f - corners[i][1] * 0.5f, 0);
        }
        const int triangles[6] = {0, 1, 2, 2, 1, 3};
        subset->addVertices(v, 4);
        subset->addTriangles(triangles, 6);
        if (!subset->build()) return false;

        IDirect3DDevice9* d = e->d3ddevice;
        e->effectConstants->setView(g_identity);
        e->effectConstants->setProjection(g_identity);
        e->effectConstants->setWorld(g_identity);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        if (fixed) {
            d->SetRenderState(D3DRS_LIGHTING, TRUE);
            d->SetRenderState(D3DRS_AMBIENT, 0xFF333333);
            D3DLIGHT9 light = {};
            light.Type = D3DLIGHT_DIRECTIONAL;
            light.Diffuse = {0.8f, 0.8f, 0.8f, 1};
            light.Direction = {0, 0, 1};
            d->SetLight(0, &light);
            d->LightEnable(0, TRUE);
        } else {
            e->effectSwitches->setNumActiveDistantLights(1);
            e->effectConstants->setAmbientLightColor(Vec3(0.2f, 0.2f, 0.2f));
            e->effectConstants->setDistantLightColor(0, Vec3(0.8f, 0.8f, 0.8f));
            e->effectConstants->setDistantLightDir(0, Vec3(0, 0, -1));
        }
        // One frame first: the variant compiles, the layer builds its programs.
        frame();
        return true;
    }

    void frame() {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        const ObjectLightList none;
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        for (int i = 0; i < DRAWS; ++i) {
            e->effectConstants->setWorld(worlds[i]);
            subset->draw(e->standardPair, 0.0, none);
        }
        d->EndScene();
        glFinish();
    }
};

DrawSetUp& setUp() {
    static DrawSetUp s;
    return s;
}

bool ready(benchmark::State& state, bool fixed) {
    DrawSetUp& s = setUp();
    if (!s.engine) {
        state.SkipWithError(s.why.c_str());
        return false;
    }
    if (!s.usePath(fixed)) {
        state.SkipWithError(fixed ? "no fixed-function subset" : "no effect path (run beside the effect files)");
        return false;
    }
    return true;
}

// With `submit` off the layer does everything but the final GL draw call: the engine's and the
// layer's own share of a frame, apart from the GL driver's.
void subsetFrame(benchmark::State& state, bool fixed, bool submit) {
    if (!ready(state, fixed)) return;
    DrawSetUp& s = setUp();
    const int before = s.engine->drawCalls;
    trv::setDrawSubmission(submit);
    for (auto _ : state) s.frame();
    trv::setDrawSubmission(true);
    state.counters["draws/frame"] = (double)(s.engine->drawCalls - before) / (double)state.iterations();
}

// One part of Subset::draw alone, 1,000 times a frame, with the world matrix set each time.
enum Part { STATES, SHADERS, TEXTURES };
void pairPart(benchmark::State& state, bool fixed, Part part) {
    if (!ready(state, fixed)) return;
    DrawSetUp& s = setUp();
    Engine* e = s.engine.get();
    ShaderPair* pair = e->standardPair;
    Surface* surface = s.surface.get();
    const ObjectLightList none;
    pair->setShading(s.shading.get());
    pair->setStates(surface, 0.0);
    pair->selectShaders();
    for (auto _ : state) {
        e->d3ddevice->BeginScene();
        for (int i = 0; i < DRAWS; ++i) {
            e->effectConstants->setWorld(s.worlds[i]);
            if (part == STATES) {
                pair->setShading(s.shading.get());
                pair->setStates(surface, 0.0);
            } else if (part == SHADERS) {
                pair->selectShaders();
            } else {
                pair->setTextures(surface, 0.0, none);
            }
        }
        e->d3ddevice->EndScene();
        glFinish();
    }
}

// The same quads by a GL program of our own on the layer's context: one program, a matrix
// uniform and a texture bind per draw. The picture is sampled bilinearly, as the fixed-function
// path samples it, or with up to `anisotropy` samples, as the effect path samples it (its pair
// asks for anisotropic filtering at 8, which Mesa's software rasteriser does sample by sample).
void rawFrame(benchmark::State& state, float anisotropy) {
    DrawSetUp& s = setUp();
    if (!s.engine) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    s.usePath(true);  // the context is current, the layer's state settled
    const char* vertexText =
        "#version 450 core\n"
        "layout(location = 0) in vec3 position;\n"
        "layout(location = 1) in vec2 uv;\n"
        "uniform mat4 world;\n"
        "out vec2 t;\n"
        "void main() { t = uv; gl_Position = world * vec4(position, 1.0); }\n";
    const char* fragmentText =
        "#version 450 core\n"
        "in vec2 t;\n"
        "uniform sampler2D picture;\n"
        "out vec4 color;\n"
        "void main() { color = texture(picture, t) * vec4(0.8, 0.8, 0.8, 1.0); }\n";
    auto shader = [](GLenum kind, const char* text) {
        GLuint sh = glCreateShader(kind);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        return sh;
    };
    GLuint vs = shader(GL_VERTEX_SHADER, vertexText), fs = shader(GL_FRAGMENT_SHADER, fragmentText);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    const float quad[4][5] = {{-1, -1, 0, 0, 1}, {-1, 1, 0, 0, 0}, {1, -1, 0, 1, 1}, {1, 1, 0, 1, 0}};
    const GLushort indices[6] = {0, 1, 2, 2, 1, 3};
    GLuint vao = 0, buffers[2] = {0, 0}, texture = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, (const void*)12);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    std::vector<unsigned> texels(64 * 64, 0xFF8080FFu);
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // The filtering in a sampler object, as the layer sets it (Mesa's software rasteriser
    // samples anisotropically only by a sampler object's setting).
    GLuint sampler = 0;
    glCreateSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, anisotropy);
    glBindSampler(0, sampler);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    const GLint world = glGetUniformLocation(program, "world");
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    if (!linked || world < 0) state.SkipWithError("the GL program did not link");
    // Column-major for GL: the row-vector matrices as they stand.
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < DRAWS; ++i) {
            glUniformMatrix4fv(world, 1, GL_FALSE, s.worlds[i].m);
            glBindTexture(GL_TEXTURE_2D, texture);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
    }
    // Back to what the layer's state cache holds as unbound.
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(0, 0);
    glDeleteSamplers(1, &sampler);
    glDeleteTextures(1, &texture);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glFinish();
}

void BM_RawGLFrame(benchmark::State& state) { rawFrame(state, 1.0f); }
void BM_RawGLFrame_Anisotropic8(benchmark::State& state) { rawFrame(state, 8.0f); }

void BM_SubsetFrameFixedFunction(benchmark::State& state) { subsetFrame(state, true, true); }
void BM_SubsetFrameEffect(benchmark::State& state) { subsetFrame(state, false, true); }
void BM_SubsetFrameFixedFunction_LayerOnly(benchmark::State& state) { subsetFrame(state, true, false); }
void BM_SubsetFrameEffect_LayerOnly(benchmark::State& state) { subsetFrame(state, false, false); }
void BM_FixedFunctionSetStates(benchmark::State& state) { pairPart(state, true, STATES); }
void BM_FixedFunctionSelectShaders(benchmark::State& state) { pairPart(state, true, SHADERS); }
void BM_FixedFunctionSetTextures(benchmark::State& state) { pairPart(state, true, TEXTURES); }
void BM_EffectSetStates(benchmark::State& state) { pairPart(state, false, STATES); }
void BM_EffectSelectShaders(benchmark::State& state) { pairPart(state, false, SHADERS); }
void BM_EffectSetTextures(benchmark::State& state) { pairPart(state, false, TEXTURES); }

}  // namespace

// Microseconds per frame of 1,000 draws (divide by 1,000 for a draw).
BENCHMARK(BM_SubsetFrameFixedFunction)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SubsetFrameEffect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SubsetFrameFixedFunction_LayerOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SubsetFrameEffect_LayerOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FixedFunctionSetStates)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FixedFunctionSelectShaders)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FixedFunctionSetTextures)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EffectSetStates)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EffectSelectShaders)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EffectSetTextures)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Last: it leaves the layer's GL state as the layer's cache knows it only approximately.
BENCHMARK(BM_RawGLFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawGLFrame_Anisotropic8)->Unit(benchmark::kMicrosecond)->UseRealTime();
