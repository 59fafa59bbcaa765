// Eight HyperVoxel sprite renderers of 250 live particles each (2,000 camera-facing quads, 4,000
// triangles) through the layer's GL device, rebuilt every frame from particles that move, against
// a raw GL program of our own on the same context that computes the same quads on the CPU and
// draws them from one streamed buffer with additive blending. Both render into a display-sized
// target and each frame is timed to its end (glFinish). Runs headless on Mesa.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "obr/camera.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/hvsprite.h"
#include "obr/metascene.h"
#include "obr/particle.h"
#include "obr/scene.h"
#include "trv/crt.h"
#include "raw_gl_program.h"

namespace {

const int RENDERERS = 8;
const int PARTICLES = HyperVoxel::MAX_PARTICLES;
const float SIZE = 0.3f;

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

struct SpriteSetUp {
    std::string why;
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<MetaScene> meta;
    std::unique_ptr<LW6Scene> scene;
    Camera* camera = nullptr;
    std::vector<std::unique_ptr<HVSprite>> sprites;
    std::vector<Particle> particles;
    int frame = 0;
    // The raw program's objects.
    GLuint program = 0, vao = 0, vertices = 0, indices = 0, texture = 0, fbo = 0, color = 0, depth = 0;
    int width = 0, height = 0;

    SpriteSetUp() : particles((size_t)RENDERERS * PARTICLES) {
        trv::setReportSink(dropWarnings);
        if (!createBenchEngine("TrevantoSpriteBench", dx, engine, why)) return;
        meta.reset(new MetaScene(engine.get(), "m"));
        scene.reset(new LW6Scene(meta.get()));
        camera = scene->addCamera(true);
        for (int r = 0; r < RENDERERS; ++r) {
            sprites.emplace_back(new HVSprite(engine.get()));
            if (!sprites.back()->init(meta.get())) {
                why = "a sprite renderer did not initialise";
                return;
            }
            sprites.back()->m_particleSize.setValue(SIZE);
        }
        memset((void*)particles.data(), 0, particles.size() * sizeof(Particle));
        for (Particle& p : particles) p.alive = 1;
        move();
        width = engine->displayWidth;
        height = engine->displayHeight;
        if (!openRaw()) why = "the raw program did not build";
    }
    ~SpriteSetUp() {
        sprites.clear();
        scene.reset();
        meta.reset();
        engine.reset();
        dx.reset();
    }

    // Every particle a little further along its own circle.
    void move() {
        ++frame;
        for (size_t i = 0; i < particles.size(); ++i) {
            const float a = 0.01f * frame + 0.37f * (float)i;
            particles[i].position = Vec3(4.0f * cosf(a) * (float)(i % 17) / 17.0f,
                                         3.0f * sinf(a * 1.3f) * (float)(i % 13) / 13.0f, 10.0f + (float)(i % 7));
        }
    }

    void layerFrame() {
        move();
        IDirect3DDevice9* d = engine->d3ddevice;
        d->BeginScene();
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        const D3DVIEWPORT9& viewport = camera->getViewport();
        d->SetViewport(&viewport);
        engine->effectConstants->setProjection(camera->getProjMatrix(0.0));
        for (int r = 0; r < RENDERERS; ++r) sprites[r]->draw(0.0, &particles[(size_t)r * PARTICLES], camera);
        d->EndScene();
    }

    bool openRaw() {
        const char* vs =
            "#version 450\n"
            "layout(location = 0) uniform mat4 u_viewProjection;\n"
            "layout(location = 0) in vec3 a_position;\n"
            "layout(location = 1) in vec2 a_texcoord;\n"
            "out vec2 v_texcoord;\n"
            "void main() { gl_Position = u_viewProjection * vec4(a_position, 1.0); v_texcoord = a_texcoord; }\n";
        const char* fs =
            "#version 450\n"
            "layout(binding = 0) uniform sampler2D s_texture;\n"
            "layout(location = 1) uniform vec4 u_color;\n"
            "in vec2 v_texcoord;\n"
            "layout(location = 0) out vec4 o_color;\n"
            "void main() { o_color = texture(s_texture, v_texcoord) * u_color; }\n";
        program = linkRawProgram(vs, fs);
        if (!program) return false;
        const int quads = RENDERERS * PARTICLES;
        glCreateBuffers(1, &vertices);
        glNamedBufferData(vertices, (GLsizeiptr)quads * 4 * 20, nullptr, GL_STREAM_DRAW);
        std::vector<unsigned short> q;
        for (int i = 0; i < PARTICLES; ++i)
            for (int k : {0, 1, 2, 2, 1, 3}) q.push_back((unsigned short)(4 * i + k));
        glCreateBuffers(1, &indices);
        glNamedBufferData(indices, (GLsizeiptr)(q.size() * 2), q.data(), GL_STATIC_DRAW);
        glCreateVertexArrays(1, &vao);
        glVertexArrayVertexBuffer(vao, 0, vertices, 0, 20);
        glVertexArrayElementBuffer(vao, indices);
        glEnableVertexArrayAttrib(vao, 0);
        glVertexArrayAttribFormat(vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribBinding(vao, 0, 0);
        glEnableVertexArrayAttrib(vao, 1);
        glVertexArrayAttribFormat(vao, 1, 2, GL_FLOAT, GL_FALSE, 12);
        glVertexArrayAttribBinding(vao, 1, 0);
        // The particle picture: 128 x 128, mipmapped.
        std::vector<unsigned> texels(128 * 128);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                float f = (1.0f - hypotf(x - 64.0f, y - 64.0f) / 64.0f) * 0.675f;
                unsigned g = f > 0.0f ? (unsigned)(f * 255.0f + 0.5f) : 0;
                texels[(size_t)y * 128 + x] = g * 0x01010101u;
            }
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 8, GL_RGBA8, 128, 128);
        glTextureSubImage2D(texture, 0, 0, 0, 128, 128, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        glGenerateTextureMipmap(texture);
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        return makeRawTarget(width, height, fbo, color, &depth);
    }
};

SpriteSetUp& setUp() {
    static SpriteSetUp s;
    return s;
}

void BM_Sprites8x250_Layer(benchmark::State& state) {
    SpriteSetUp& s = setUp();
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    for (int i = 0; i < 3; ++i) s.layerFrame();  // programs and uploads before timing
    glFinish();
    for (auto _ : state) {
        s.layerFrame();
        glFinish();
    }
    state.counters["triangles"] = benchmark::Counter(2.0 * RENDERERS * PARTICLES);
}

// The same quads by our own program. It leaves the context's state behind the layer's back, so it
// runs after the layer's case.
void BM_Sprites8x250_RawGL(benchmark::State& state) {
    SpriteSetUp& s = setUp();
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    struct V {
        float x, y, z, u, v;
    };
    std::vector<V> v((size_t)RENDERERS * PARTICLES * 4);
    Matrix world, view;
    s.camera->getMatrix(world, 0.0, true);
    s.camera->getInvMatrix(view, 0.0, true);
    const Matrix viewProjection = view.mulAffineBy(s.camera->getProjMatrix(0.0));
    const D3DVIEWPORT9& viewport = s.camera->getViewport();
    glViewport((GLint)viewport.X, s.height - (GLint)(viewport.Y + viewport.Height), (GLsizei)viewport.Width,
               (GLsizei)viewport.Height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    // As the engine draws sprites: depth tested, not written.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glUseProgram(s.program);
    glUniformMatrix4fv(0, 1, GL_FALSE, viewProjection.m);
    glUniform4f(1, 200.0f / 255, 200.0f / 255, 200.0f / 255, 1.0f);
    glBindVertexArray(s.vao);
    glBindSampler(0, 0);
    glBindTextureUnit(0, s.texture);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    const float uv[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
    for (auto _ : state) {
        s.move();
        const Vec3 a = -world.getRow(0), b = world.getRow(1);
        const float h = SIZE * 0.5f;
        const Vec3 corners[4] = {a * h + b * h, -(a * h) + b * h, a * h - b * h, -(a * h) - b * h};
        size_t n = 0;
        for (const Particle& p : s.particles) {
            if (!p.alive) continue;
            for (int k = 0; k < 4; ++k, ++n) {
                const Vec3 c = p.position + corners[k];
                v[n] = {c.x, c.y, c.z, uv[k][0], uv[k][1]};
            }
        }
        glDepthMask(GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDepthMask(GL_FALSE);
        glNamedBufferSubData(s.vertices, 0, (GLsizeiptr)(n * sizeof(V)), v.data());
        // One streamed buffer; the 16-bit indices of 250 quads serve each run of 1,000 vertices.
        for (int r = 0; r < RENDERERS; ++r)
            glDrawElementsBaseVertex(GL_TRIANGLES, 6 * PARTICLES, GL_UNSIGNED_SHORT, nullptr, r * 4 * PARTICLES);
        glFinish();
    }
    state.counters["triangles"] = benchmark::Counter(2.0 * RENDERERS * PARTICLES);
}

BENCHMARK(BM_Sprites8x250_Layer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sprites8x250_RawGL)->Unit(benchmark::kMicrosecond);

}  // namespace
