// Eight flare lights (glow, star and the sixteen ghosts: 144 additive quads, and one 4 x 4 query
// point each) through the layer's GL device as the scene's pass drives them (update, draw with
// the previous frame's query, query), against a raw GL program of our own on the same context
// drawing 144 additive textured quads from one streamed buffer, each with the picture the
// flare's sprite has (of four, bound when it changes from the quad before), and 8 points inside
// occlusion queries, reading the previous frame's results. Both render into an off-screen target and each
// frame is timed to its end (glFinish). The layer case also reports the time spent waiting for
// the query results in LensFlare::getOcclusion. Runs headless on Mesa.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "obr/camera.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/lensflare.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "trv/crt.h"
#include "raw_gl_program.h"

namespace {

const int LIGHTS = 8;

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

DWORD bitsOf(float f) {
    DWORD d;
    memcpy(&d, &f, 4);
    return d;
}

struct FlareSetUp {
    std::string why;
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<MetaScene> meta;
    std::unique_ptr<LW6Scene> scene;
    Camera* camera = nullptr;
    std::vector<LensFlare*> flares;
    // The raw program's objects.
    GLuint program = 0, vao = 0, vertices = 0, fbo = 0, color = 0, depth = 0;
    GLuint pictures[4] = {0, 0, 0, 0};  // the four flare pictures, by kind
    GLuint queries[2][LIGHTS] = {};
    int width = 0, height = 0;

    FlareSetUp() {
        trv::setReportSink(dropWarnings);
        if (!createBenchEngine("TrevantoFlareBench", dx, engine, why)) return;
        meta.reset(new MetaScene(engine.get(), "m"));
        scene.reset(new LW6Scene(meta.get()));
        camera = scene->addCamera(true);
        for (int i = 0; i < LIGHTS; ++i) {
            Light* l = scene->addLight();
            l->setLightType(Light::LIGHT_POINT);
            l->positionX().setValue(-3.0f + 0.8f * i);
            l->positionY().setValue(i % 2 ? 1.0f : -1.0f);
            l->positionZ().setValue(10.0f);
            l->colorRed().setValue(1.0f);
            l->colorGreen().setValue(0.8f);
            l->colorBlue().setValue(0.6f);
            l->intensity().setValue(1.0f);
            l->flareIntensity().setValue(0.5f);
            l->setFlareOptions(0x19);
            l->setLensFlareFlag(true);
            l->prepare(scene.get());
            flares.push_back(l->getLensFlare());
        }
        width = engine->displayWidth;
        height = engine->displayHeight;
        if (!openRaw()) why = "the raw program did not build";
    }
    ~FlareSetUp() {
        scene.reset();
        meta.reset();
        engine.reset();
        dx.reset();
    }

    // One frame of the layer; the microseconds spent in getOcclusion go to `wait`.
    void layerFrame(double& wait) {
        IDirect3DDevice9* d = engine->d3ddevice;
        d->BeginScene();
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        const D3DVIEWPORT9& viewport = camera->getViewport();
        d->SetViewport(&viewport);
        Matrix view;
        camera->getInvMatrix(view, 0.0, true);
        EffectConstants* k = engine->effectConstants;
        k->setWorld(g_identity);
        k->setView(view);
        k->setProjection(camera->getProjection(0.0, 1.0f, 100.0f));
        std::vector<AntiPortal*> none;
        bool visible = false;
        for (LensFlare* f : flares) visible |= f->update(0.0, camera, 1, none);
        if (visible) {
            d->SetVertexShader(nullptr);
            d->SetPixelShader(nullptr);
            d->SetRenderState(D3DRS_LIGHTING, FALSE);
            d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            d->SetRenderState(D3DRS_COLORWRITEENABLE, engine->colorWriteMask);
            d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
            d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
            d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            // The wait for the results, apart: the draws below then read them at once.
            auto start = std::chrono::steady_clock::now();
            for (LensFlare* f : flares) {
                FlareData* e = f->getData(1);
                if (e && e->inView && e->lastActive && e->lastIssued) benchmark::DoNotOptimize(f->getOcclusion(1));
            }
            wait += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            for (LensFlare* f : flares) f->draw(0.0, camera, 1);
            d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
            d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
            d->SetTexture(0, nullptr);
            d->SetRenderState(D3DRS_POINTSIZE, bitsOf(4.0f));
            for (LensFlare* f : flares) f->issueOcclusionQuery(0.0, camera, 1);
            d->SetRenderState(D3DRS_COLORWRITEENABLE, engine->colorWriteMask);
        }
        d->EndScene();
    }

    bool openRaw() {
        const char* vs =
            "#version 450\n"
            "layout(location = 0) in vec4 a_position;\n"
            "layout(location = 1) in vec2 a_texcoord;\n"
            "layout(location = 2) in vec4 a_color;\n"
            "out vec2 v_texcoord;\n"
            "out vec4 v_color;\n"
            "void main() { gl_Position = a_position; gl_PointSize = 4.0; v_texcoord = a_texcoord; v_color = a_color; }\n";
        const char* fs =
            "#version 450\n"
            "layout(binding = 0) uniform sampler2D s_texture;\n"
            "in vec2 v_texcoord;\n"
            "in vec4 v_color;\n"
            "layout(location = 0) out vec4 o_color;\n"
            "void main() { o_color = texture(s_texture, v_texcoord) * v_color; }\n";
        program = linkRawProgram(vs, fs);
        if (!program) return false;
        glCreateBuffers(1, &vertices);
        glNamedBufferData(vertices, (LIGHTS * 18 * 4 + LIGHTS) * 32, nullptr, GL_STREAM_DRAW);
        glCreateVertexArrays(1, &vao);
        glVertexArrayVertexBuffer(vao, 0, vertices, 0, 32);
        const GLint sizes[3] = {4, 2, 2};
        const GLuint offsets[3] = {0, 16, 24};
        for (int a = 0; a < 3; ++a) {
            glEnableVertexArrayAttrib(vao, a);
            if (a == 2)
                glVertexArrayAttribFormat(vao, a, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, offsets[a]);
            else
                glVertexArrayAttribFormat(vao, a, sizes[a], GL_FLOAT, GL_FALSE, offsets[a]);
            glVertexArrayAttribBinding(vao, a, 0);
        }
        // 512 x 512 mipmapped pictures, as the flare pictures are.
        std::vector<unsigned> texels(512 * 512);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                float r = hypotf(x - 256.0f, y - 256.0f) / 256.0f;
                unsigned g = r < 1.0f ? (unsigned)((1.0f - r) * 255.0f) : 0;
                texels[(size_t)y * 512 + x] = 0xFF000000u | g * 0x010101u;
            }
        glCreateTextures(GL_TEXTURE_2D, 4, pictures);
        for (GLuint picture : pictures) {
            glTextureStorage2D(picture, 10, GL_RGBA8, 512, 512);
            glTextureSubImage2D(picture, 0, 0, 0, 512, 512, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
            glGenerateTextureMipmap(picture);
            glTextureParameteri(picture, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTextureParameteri(picture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        glCreateQueries(GL_SAMPLES_PASSED, 2 * LIGHTS, &queries[0][0]);
        return makeRawTarget(width, height, fbo, color, &depth);
    }
};

FlareSetUp& setUp() {
    static FlareSetUp s;
    return s;
}

void BM_LensFlares8_Layer(benchmark::State& state) {
    FlareSetUp& s = setUp();
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    double wait = 0.0;
    for (int i = 0; i < 3; ++i) s.layerFrame(wait);  // programs and uploads before timing
    wait = 0.0;
    for (auto _ : state) {
        s.layerFrame(wait);
        glFinish();
    }
    state.counters["occlusion_wait_us"] = benchmark::Counter(wait / (double)state.iterations());
}

// The same quads and points by our own program. It leaves the context's state behind the
// layer's back, so it runs after the layer's case.
void BM_LensFlares8_RawGL(benchmark::State& state) {
    FlareSetUp& s = setUp();
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    struct V {
        float x, y, z, w, u, v;
        unsigned color;
        unsigned pad;
    };
    // The layer's placements: sprite half size 0.1 r (r = flare intensity 0.5 x 5, all samples
    // visible) at depth 10, through the camera's projection.
    const Matrix& P = s.camera->getProjMatrix(0.0);
    const float r = 2.5f, z = 10.0f;
    std::vector<V> v;
    auto source = [&](int l, float& x, float& y) {
        x = (-3.0f + 0.8f * l) * P.m[0] / z;
        y = (l % 2 ? 1.0f : -1.0f) * P.m[5] / z;
    };
    for (int l = 0; l < LIGHTS; ++l) {
        float cx, cy;
        source(l, cx, cy);
        for (int q = 0; q < 18; ++q) {
            const float pos = q < 2 ? 1.0f : LensFlare::GHOSTS[q - 2].position;
            const float size = q < 2 ? 1.0f : LensFlare::GHOSTS[q - 2].size;
            const float hx = 0.1f * r * size * P.m[0] / z, hy = 0.1f * r * size * P.m[5] / z;
            const float x = cx * pos, y = cy * pos;
            v.push_back({x - hx, y - hy, 0.5f, 1, 0, 0, 0xFF302010u, 0});
            v.push_back({x - hx, y + hy, 0.5f, 1, 0, 1, 0xFF302010u, 0});
            v.push_back({x + hx, y + hy, 0.5f, 1, 1, 1, 0xFF302010u, 0});
            v.push_back({x + hx, y - hy, 0.5f, 1, 1, 0, 0xFF302010u, 0});
        }
    }
    const GLint firstPoint = (GLint)v.size();
    for (int l = 0; l < LIGHTS; ++l) {
        float cx, cy;
        source(l, cx, cy);
        v.push_back({cx, cy, 0.5f, 1, 0, 0, 0, 0});
    }
    const D3DVIEWPORT9& viewport = s.camera->getViewport();
    glViewport((GLint)viewport.X, s.height - (GLint)(viewport.Y + viewport.Height), (GLsizei)viewport.Width,
               (GLsizei)viewport.Height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glUseProgram(s.program);
    glBindVertexArray(s.vao);
    glBindSampler(0, 0);
    // The picture of each quad: the one its sprite's slot holds (glow and star slot 1, the
    // ghosts their own), numbered by first use; the flare's four pictures give four numbers.
    std::vector<Texture*> seen;
    std::vector<int> kinds;
    for (int l = 0; l < LIGHTS; ++l)
        for (int q = 0; q < 18; ++q) {
            Texture* t = s.flares[0]->getTexture(q < 2 ? 1 : LensFlare::GHOSTS[q - 2].slot);
            auto at = std::find(seen.begin(), seen.end(), t);
            if (at == seen.end()) at = seen.insert(seen.end(), t);
            kinds.push_back(1 + (int)((at - seen.begin()) % 4));
        }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    int frame = 0;
    GLuint sum = 0;
    for (auto _ : state) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The previous frame's results.
        if (frame > 0)
            for (int l = 0; l < LIGHTS; ++l) {
                GLuint samples = 0;
                glGetQueryObjectuiv(s.queries[(frame - 1) & 1][l], GL_QUERY_RESULT, &samples);
                sum += samples;
            }
        glNamedBufferSubData(s.vertices, 0, (GLsizeiptr)(v.size() * sizeof(V)), v.data());
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        for (int q = 0; q < LIGHTS * 18; ++q) {
            if (q == 0 || kinds[q] != kinds[q - 1]) glBindTextureUnit(0, s.pictures[kinds[q] - 1]);
            glDrawArrays(GL_TRIANGLE_FAN, 4 * q, 4);
        }
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        for (int l = 0; l < LIGHTS; ++l) {
            glBeginQuery(GL_SAMPLES_PASSED, s.queries[frame & 1][l]);
            glDrawArrays(GL_POINTS, firstPoint + l, 1);
            glEndQuery(GL_SAMPLES_PASSED);
        }
        ++frame;
        glFinish();
    }
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_LensFlares8_Layer);
BENCHMARK(BM_LensFlares8_RawGL);

}  // namespace
