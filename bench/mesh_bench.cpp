// Whole frames of the frame pass and the mesh draw on the GL device, 640 x 480 headless, on the
// fixed-function path with one distant light: N objects of one mesh of 512 triangles (a torus),
// each frame cleared, drawn and ended with glFinish; against a raw GL program of our own drawing
// the same welded vertices and indices from GL buffers, one draw per object with its matrix, one
// lit shader and the depth test, on the same context after the engine's cases. Also the CPU
// skinning of 50,176 vertices with four weights each, and a frame of 100 objects over a floor
// mirror against the same frame without it.
//
// The build of a layer from a file of about 2 MB, without a device: an object whose triangles
// all share one point (a fan of 95,000 triangles whose rim rises and falls, so that their normals
// differ) against an ordinary object of the same size (a grid of quads), each with the time of a
// load and build and the peak memory it adds (a forked child's).
//
// A large object of the shape of a public one (65,280 points, 66,671 quads and hexagons, 20
// surfaces, one UV map with VMAD seams; largeObjectBytes describes it), written once to a file:
// read, read and built, and read and prepared on the recording device of a scripted Direct3D
// object (the subsets' vertex and index buffers made), each timed in a loop and as single loads
// in fresh children (wall and processor time, peak memory); beside "assimp info" on the same
// file as a whole process (wall and processor time, peak resident memory), and on a
// one-triangle object for its start-up. Run by hand:
//     build/bench/mesh_bench --benchmark_filter=LargeObject
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <math.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "obr/lwobject.h"
#include "peak_memory.h"
#include "tools/lwo2writer/lwo2writer.h"

#include "obr/camera.h"
#include "obr/dx.h"
#include "obr/engine.h"
#include "obr/imagetexture.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/surfaceshading.h"
#include "obr/support/hand_mesh.h"
#include "obr/support/scripted_dx.h"
#include "trv/crt.h"
#include "raw_gl_program.h"

namespace {

const float PI = 3.14159265358979f;

int quiet(int, const char*, int, const char*) { return 0; }

// A torus of 16 x 16 quads: 256 points, 512 triangles.
void torus(std::vector<Vec3>& points, std::vector<handmesh::Face>& faces) {
    const int n = 16;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float u = 2 * PI * i / n, v = 2 * PI * j / n;
            const float r = 0.35f + 0.15f * cosf(v);
            points.push_back(Vec3(r * cosf(u), 0.15f * sinf(v), r * sinf(u)));
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = i * n + j, b = ((i + 1) % n) * n + j, c = ((i + 1) % n) * n + (j + 1) % n,
                      d = i * n + (j + 1) % n;
            faces.push_back({{a, d, c, b}, 0});
        }
}

struct Bench {
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<handmesh::HandObject> object;
    PolyMesh* mesh = nullptr;
    PolyMesh* mirror = nullptr;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
    Camera* camera = nullptr;
    std::string why;

    bool open() {
        trv::setReportSink(quiet);
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TrvMeshBench";
        RegisterClassExA(&wc);
        dx.reset(new Dx());
        if (!dx->init("Trevanto", "no direct3d", "no t&l")) return fail("no Direct3D");
        DxConfig* c = dx->config;
        c->windowed = true;
        c->windowedWidth = 640;
        c->windowedHeight = 480;
        int a = c->adapter;
        dx->listDisplayFormats(a);
        dx->listFormats(a, D3DDEVTYPE_HAL, c->adapterFormat, c->windowed);
        dx->listMultisampleTypes(a, D3DDEVTYPE_HAL, c->backBufferFormat, c->windowed);
        dx->listDepthFormats(a, D3DDEVTYPE_HAL, c->adapterFormat, c->backBufferFormat);
        if (!dx->create("TrvMeshBench", nullptr)) return fail("no device");
        engine.reset(new Engine(dx.get()));
        engine->setBackBufferTarget();
        object.reset(new handmesh::HandObject("bench.lwo", {Vec3(0.8f, 0.6f, 0.4f), Vec3(0, 0, 0)}));
        object->surface(0).m_diffuse.setValue(1.0f);
        object->surface(0).m_luminosity.setValue(0.0f);
        object->surface(1).m_reflection.setValue(1.0f);
        object->surface(1).setReflectionMode(0);
        std::vector<Vec3> points;
        std::vector<handmesh::Face> faces;
        torus(points, faces);
        mesh = object->layer(engine.get(), points, faces);
        if (!mesh->prepare(true)) return fail("mesh not built");
        mirror = object->quad(engine.get(), Vec3(-20, -1, -20), Vec3(-20, -1, 20), Vec3(20, -1, 20),
                              Vec3(20, -1, -20), 1);
        return true;
    }
    bool fail(const char* text) {
        why = text;
        return false;
    }

    // N tori on a grid in front of the camera, optionally over the floor mirror.
    void makeScene(int n, bool withMirror) {
        meta.reset(new MetaScene(engine.get(), "bench"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        camera = scene->addCamera(true);
        camera->setPosition(Vec3(0, 6, -28));
        camera->pitch().setValue(0.25f);
        Light* light = scene->addLight();
        light->setLightType(Light::LIGHT_DISTANT);
        light->intensity().setValue(1.0f);
        light->pitch().setValue(0.8f);
        light->prepare(scene);
        const int side = (int)ceil(sqrt((double)n));
        for (int i = 0; i < n; ++i) {
            Object* o = scene->addObject("torus");
            o->addMesh(mesh, 0.0f);
            o->setPosition(Vec3(-15 + 30.0f * (i % side) / side, (float)(i % 3) * 0.5f,
                                -10 + 30.0f * (i / side) / side));
        }
        if (withMirror) scene->addObject("mirror")->addMesh(mirror, 0.0f);
    }

    // The first frames of a scene make the driver's programs and buffers.
    void warmUp() {
        for (int i = 0; i < 20; ++i) frame();
    }

    void frame() {
        IDirect3DDevice9* d = engine->d3ddevice;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        scene->render(0.0, camera);
        d->EndScene();
        glFinish();
    }
};

Bench& bench() {
    static Bench b;
    static bool opened = b.open();
    if (!opened) b.engine.reset();
    return b;
}

void BM_Frame_Engine(benchmark::State& state) {
    Bench& b = bench();
    if (!b.engine) {
        state.SkipWithError(b.why.c_str());
        return;
    }
    b.makeScene((int)state.range(0), false);
    b.warmUp();
    const int before = b.engine->drawCalls;
    for (auto _ : state) b.frame();
    state.counters["draws/frame"] =
        benchmark::Counter((double)(b.engine->drawCalls - before) / (double)state.iterations());
}

void BM_Frame_FloorMirror(benchmark::State& state) {
    Bench& b = bench();
    if (!b.engine) {
        state.SkipWithError(b.why.c_str());
        return;
    }
    b.makeScene((int)state.range(0), state.range(1) != 0);
    b.warmUp();
    for (auto _ : state) b.frame();
}

// 50,176 vertices (a grid of 224 x 224 points), four bones at 0.25 each.
void BM_Skinning_FourWeights(benchmark::State& state) {
    Bench& b = bench();
    if (!b.engine) {
        state.SkipWithError(b.why.c_str());
        return;
    }
    const int n = 224;
    std::vector<Vec3> points;
    std::vector<handmesh::Face> faces;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) points.push_back(Vec3((float)i, 0, (float)j));
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j)
            faces.push_back({{i * n + j, i * n + j + 1, (i + 1) * n + j + 1, (i + 1) * n + j}, 0});
    b.makeScene(0, false);
    PolyMesh* skin = b.object->layer(b.engine.get(), points, faces);
    for (int k = 0; k < 4; ++k) skin->addBone(new Bone(nullptr, 0, k));
    if (!skin->prepare(true) || skin->getNumBoneWeights() != 4) {
        state.SkipWithError("skinned mesh not built");
        return;
    }
    for (int v = 0; v < skin->getTriVertexCount(); ++v)
        for (int k = 0; k < 4; ++k) {
            skin->getTriVertices()[v].boneIndices[k] = (uint8_t)k;
            skin->getTriVertices()[v].boneWeights[k] = 0.25f;
        }
    for (int k = 0; k < 4; ++k) {
        Matrix m = Node::ry(0.1f * (float)k);
        m(3, 0) = (float)k;
        b.engine->effectConstants->setBoneMatrix(k, m);
    }
    for (auto _ : state) {
        skin->skinVertices();
        benchmark::DoNotOptimize(skin->getTriList().skinnedVertices[7].position.x);
    }
    state.counters["vertices"] = skin->getTriVertexCount();
    state.SetItemsProcessed(state.iterations() * skin->getTriVertexCount());
}

// ---- the raw program ----------------------------------------------------------------------

struct Raw {
    GLuint program = 0, vao = 0, vertices = 0, indices = 0;
    GLint mvp = -1, world = -1;
    GLsizei count = 0;

    bool open(PolyMesh* mesh) {
        const char* vs =
            "#version 450\n"
            "layout(location = 0) in vec3 a_position;\n"
            "layout(location = 1) in vec3 a_normal;\n"
            "uniform mat4 u_mvp;\n"
            "uniform mat3 u_world;\n"
            "out vec3 v_color;\n"
            "void main() {\n"
            "    gl_Position = u_mvp * vec4(a_position, 1.0);\n"
            "    vec3 n = normalize(u_world * a_normal);\n"
            "    v_color = vec3(0.8, 0.6, 0.4) * max(dot(n, vec3(0.0, 0.717, 0.697)), 0.0);\n"
            "}\n";
        const char* fs =
            "#version 450\n"
            "in vec3 v_color;\n"
            "layout(location = 0) out vec4 o_color;\n"
            "void main() { o_color = vec4(v_color, 1.0); }\n";
        program = linkRawProgram(vs, fs);
        if (!program) return false;
        mvp = glGetUniformLocation(program, "u_mvp");
        world = glGetUniformLocation(program, "u_world");
        // The welded records: position and normal are their first 24 bytes.
        glCreateBuffers(1, &vertices);
        glNamedBufferData(vertices, (GLsizeiptr)sizeof(MeshVertex) * mesh->getTriVertexCount(),
                          mesh->getTriVertices(), GL_STATIC_DRAW);
        std::vector<uint16_t> idx(mesh->getTriIndices(), mesh->getTriIndices() + mesh->getTriIndexCount());
        count = (GLsizei)idx.size();
        glCreateBuffers(1, &indices);
        glNamedBufferData(indices, (GLsizeiptr)(idx.size() * 2), idx.data(), GL_STATIC_DRAW);
        glCreateVertexArrays(1, &vao);
        glVertexArrayVertexBuffer(vao, 0, vertices, 0, sizeof(MeshVertex));
        glVertexArrayElementBuffer(vao, indices);
        for (GLuint a = 0; a < 2; ++a) {
            glEnableVertexArrayAttrib(vao, a);
            glVertexArrayAttribFormat(vao, a, 3, GL_FLOAT, GL_FALSE, a * 12);
            glVertexArrayAttribBinding(vao, a, 0);
        }
        return glGetError() == GL_NO_ERROR;
    }
};

// The same objects by our own program on the device's context; it leaves the context's state
// behind the layer's back, so it runs after the engine's cases.
void BM_Frame_RawGL(benchmark::State& state) {
    Bench& b = bench();
    if (!b.engine) {
        state.SkipWithError(b.why.c_str());
        return;
    }
    b.makeScene((int)state.range(0), false);
    b.frame();  // the fitted projection of the engine's frame
    static Raw raw;
    static bool opened = raw.open(b.mesh);
    if (!opened) {
        state.SkipWithError("raw program not made");
        return;
    }
    Matrix view;
    b.camera->getInvMatrix(view, 0.0, true);
    const Matrix projection = b.engine->effectConstants->getProjection();
    std::vector<Object*> objects;
    for (int i = 0; i < b.scene->obj.getSize(); ++i) objects.push_back(b.scene->obj[i]);
    glUseProgram(raw.program);
    glBindVertexArray(raw.vao);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, 640, 480);
    auto rawFrame = [&] {
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        for (Object* o : objects) {
            Matrix w;
            o->getMatrix(w, 0.0, true);
            const Matrix m = w.mul(view).mul(projection);
            const float w3[9] = {w(0, 0), w(0, 1), w(0, 2), w(1, 0), w(1, 1), w(1, 2), w(2, 0), w(2, 1), w(2, 2)};
            glUniformMatrix4fv(raw.mvp, 1, GL_FALSE, m.m);
            glUniformMatrix3fv(raw.world, 1, GL_FALSE, w3);
            glDrawElements(GL_TRIANGLES, raw.count, GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
    };
    for (int i = 0; i < 20; ++i) rawFrame();
    for (auto _ : state) rawFrame();
}

// ---- the build from a file ----------------------------------------------------------------

struct MeshFile {
    const char* name;
    const char* stem;
    std::string (*make)();
    std::string path;
    size_t bytes = 0;
};

// 95,000 triangles around point 0; the rim's height repeats every seven points.
std::string sharedPointObject() {
    const int n = 95000;
    lwo2::Writer w;
    w.tags({"Default"});
    w.layr(0);
    std::vector<lwo2::Point> points = {{0, 0, 0}};
    for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * (float)i / (float)n;
        points.push_back({cosf(a), sinf(a), 0.1f * (float)(i % 7)});
    }
    std::vector<std::vector<uint32_t>> faces;
    for (int i = 0; i < n; ++i) faces.push_back({0u, (uint32_t)(1 + (i + 1) % n), (uint32_t)(1 + i)});
    w.pnts(points);
    w.pols(faces);
    return w.finish();
}

// 290 x 290 quads on a gently waving surface.
std::string gridObject() {
    const int n = 290;
    lwo2::Writer w;
    w.tags({"Default"});
    w.layr(0);
    std::vector<lwo2::Point> points;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) points.push_back({(float)x, 0.3f * sinf(0.2f * (float)(x + z)), (float)z});
    std::vector<std::vector<uint32_t>> faces;
    for (uint32_t z = 0; z < (uint32_t)n; ++z)
        for (uint32_t x = 0; x < (uint32_t)n; ++x) {
            const uint32_t i = z * (n + 1) + x;
            faces.push_back({i, i + n + 1, i + n + 2, i + 1});
        }
    w.pnts(points);
    w.pols(faces);
    return w.finish();
}

std::vector<MeshFile>& meshFiles() {
    static std::vector<MeshFile> files = {{"shared point", "fan", sharedPointObject, "", 0},
                                          {"grid", "grid", gridObject, "", 0}};
    if (!files[0].path.empty()) return files;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "trv_mesh_bench";
    std::filesystem::create_directories(folder);
    for (MeshFile& f : files) {
        f.path = (folder / (std::string(f.stem) + ".lwo")).string();
        const std::string bytes = f.make();
        f.bytes = bytes.size();
        std::ofstream(f.path, std::ios::binary) << bytes;
    }
    return files;
}

// Reads the object into a fresh metascene and builds its layer; the triangles of the list.
long loadAndBuild(const MeshFile& f) {
    MetaScene meta(nullptr, "bench");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    DiskBinfile disk(nullptr);
    LWObject* lwo = scene->getLWObject(&disk, f.path.c_str());
    PolyMesh* mesh = lwo ? lwo->getLayer(0) : nullptr;
    if (!mesh) return -1;
    mesh->prepare(true);  // without a device a subset past 65,535 vertices is not built
    return mesh->getTriIndexCount() / 3;
}

void BM_MeshBuild(benchmark::State& state) {
    trv::setReportSink(quiet);
    const MeshFile& f = meshFiles()[(size_t)state.range(0)];
    state.SetLabel(f.name);
    long triangles = 0;
    for (auto _ : state) triangles = loadAndBuild(f);
    if (triangles <= 0) {
        state.SkipWithError("the layer was not built");
        return;
    }
    // What the loads freed goes back to the system first, or the child reuses it unseen.
    malloc_trim(0);
    const trvbench::ChildRun peak = trvbench::peakOfChild([&] { return loadAndBuild(f) > 0; });
    state.counters["file_MB"] = (double)f.bytes / 1e6;
    state.counters["peak_MB"] = peak.peakMB();
    state.counters["triangles"] = (double)triangles;
}

// ---- a large object beside assimp ----------------------------------------------------------

// The shape of a large public object: 65,280 points on a faceted torus (a 32-sided tube whose
// sides are 8 points wide, bent along an 85-sided ring of 3 rings a side), its 65,280 quads in
// 19 bands of rings with a surface each, and 1,391 hexagons over the quads on a 20th surface
// (decals); every surface has a UV-mapped colour layer of one TXUV map, with VMAD entries along
// the map's wrap and at three chart seams. The bands' smoothing angles take every crease (60
// degrees), only the tube's (8) or none (3); four bands are double sided.
struct LargeObject {
    std::string path, folder;
    size_t bytes = 0;
    int points = 0, polygons = 0;
};

std::string largeObjectBytes(LargeObject& shape) {
    const int U = 256, V = 255, BANDS = 19, DECALS = 1391;
    const float PI2 = 6.2831853f;
    auto index = [&](int u, int v) { return (uint32_t)(((v + V) % V) * U + (u + U) % U); };
    lwo2::Writer w;
    std::vector<std::string> names;
    for (int b = 0; b < BANDS; ++b) names.push_back("Band" + std::to_string(b));
    names.push_back("Decals");
    w.tags(names);
    w.layr(0);
    // A point of a polygon of `sides` sides, `per` points a side, radius 1.
    auto faceted = [&](int i, int sides, int per, float& x, float& y) {
        const int side = i / per;
        const float t = (float)(i % per) / (float)per;
        const float a0 = PI2 * (float)side / (float)sides;
        const float a1 = PI2 * (float)(side + 1) / (float)sides;
        x = cosf(a0) + (cosf(a1) - cosf(a0)) * t;
        y = sinf(a0) + (sinf(a1) - sinf(a0)) * t;
    };
    std::vector<lwo2::Point> points;
    std::vector<lwo2::MapEntry> uv;
    for (int v = 0; v < V; ++v) {
        float rx, rz;
        faceted(v, 85, 3, rx, rz);
        for (int u = 0; u < U; ++u) {
            float tx, ty;
            faceted(u, 32, 8, tx, ty);
            const float r = 10.0f + 3.0f * tx;
            uv.push_back({(uint32_t)points.size(), {(float)u / U, (float)v / V}});
            points.push_back({r * rx, 3.0f * ty, r * rz});
        }
    }
    w.pnts(points);
    w.vmap("TXUV", 2, "uv", uv);

    std::vector<std::vector<uint32_t>> polygons;
    std::vector<std::pair<uint32_t, uint32_t>> tags;
    std::vector<lwo2::PolyMapEntry> vmad;
    // The map wraps: the polygons of the last column and row see the first ones at 1; the
    // polygons before a chart seam see its points shifted.
    auto seen = [&](uint32_t polygon, int u, int v, int cu) {
        const bool wrapU = u == U, wrapV = v == V, seam = cu % 64 == 63 && u % 64 == 0 && u < U;
        if (!wrapU && !wrapV && !seam) return;
        vmad.push_back({index(u, v), polygon,
                        {(float)u / U + (seam ? 0.01f : 0.0f), (float)v / V}});
    };
    for (int v = 0; v < V; ++v)
        for (int u = 0; u < U; ++u) {
            const uint32_t p = (uint32_t)polygons.size();
            polygons.push_back(
                {index(u, v), index(u, v + 1), index(u + 1, v + 1), index(u + 1, v)});
            tags.push_back({p, (uint32_t)(v * BANDS / V)});
            static const int CORNERS[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
            for (const auto& c : CORNERS) seen(p, u + c[0], v + c[1], u);
        }
    // Hexagons over 3 x 3 points, every fourth column and fifth row.
    for (int d = 0; d < DECALS; ++d) {
        const int u = (d % 64) * 4, v = (d / 64) * 5 + 1;
        const uint32_t p = (uint32_t)polygons.size();
        polygons.push_back({index(u, v), index(u, v + 1), index(u + 1, v + 2), index(u + 2, v + 2),
                            index(u + 2, v + 1), index(u + 1, v)});
        tags.push_back({p, (uint32_t)BANDS});
    }
    w.pols(polygons);
    w.ptag(tags);
    w.vmad("TXUV", 2, "uv", vmad);

    w.beginClip(1);
    w.stil("images/skin.jpg");
    w.endChunk();
    for (int s = 0; s <= BANDS; ++s) {
        w.beginSurf(names[(size_t)s]);
        w.colr(0.8f, 0.7f, 0.6f);
        w.value("DIFF", 1.0f);
        const float degrees =
            s == BANDS || s % 3 == 0 ? 60.0f : (s % 3 == 1 ? 8.0f : 3.0f);
        w.value("SMAN", degrees * PI2 / 360.0f);
        if (s < BANDS && s % 5 == 1) w.u2Sub("SIDE", 3);
        w.beginBlok("IMAP");
        w.sub("CHAN", "COLR");
        w.endBlokHeader();
        w.beginSub("TMAP");
        w.mappingValues("SIZE", 1, 1, 1);
        w.endSub(true);
        w.u2Sub("PROJ", 5, true);
        w.u2Sub("IMAG", 1, true);
        w.beginSub("VMAP");
        w.s0("uv");
        w.endSub(true);
        w.endBlok();
        w.endChunk();
    }
    shape.points = (int)points.size();
    shape.polygons = (int)polygons.size();
    return w.finish();
}

LargeObject& largeObject() {
    static LargeObject object;
    if (!object.path.empty()) return object;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "trv_mesh_bench";
    std::filesystem::create_directories(folder);
    object.folder = folder.string();
    object.path = (folder / "large.lwo").string();
    const std::string bytes = largeObjectBytes(object);
    object.bytes = bytes.size();
    std::ofstream(object.path, std::ios::binary) << bytes;
    std::ofstream((folder / "one_triangle.lwo").string(), std::ios::binary) << [] {
        lwo2::Writer w;
        w.tags({"Default"});
        w.layr(0);
        w.pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        w.pols({{0, 2, 1}});
        return w.finish();
    }();
    return object;
}

// What the engine does for one object: the file read into a fresh metascene (stage 0), then
// every layer's mesh built without a device (stage 1), or prepared on the engine's device as an
// object node prepares it, its subsets' buffers made (stage 2). The figures of the built list.
struct LargeResult {
    int vertices = -1, triangles = -1, subsets = -1, stages = 0;
};

LargeResult loadAndPrepare(Engine* engine, int stage) {
    LargeResult r;
    MetaScene meta(engine, "bench");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    DiskBinfile disk(nullptr);
    // The clip's picture shares the archive's file object, as in the player.
    ImageTexture::setDefaultArchive(&disk);
    LWObject* lwo = scene->getLWObject(&disk, largeObject().path.c_str());
    ImageTexture::setDefaultArchive(nullptr);
    PolyMesh* mesh = lwo ? lwo->getLayer(0) : nullptr;
    if (!mesh) return r;
    if (stage == 0) {
        r.vertices = r.triangles = r.subsets = 0;
        return r;
    }
    if (!mesh->prepare(true) && stage == 2) return r;
    r.stages = mesh->getNumShadings() > 0 ? mesh->getShading(0)->getStageCount() : 0;
    r.vertices = mesh->getTriVertexCount();
    r.triangles = mesh->getTriIndexCount() / 3;
    r.subsets = mesh->getNumSubsets();
    return r;
}

// The median of the figures of several runs.
double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Single runs whose memory is all fresh, as in a process that loads the object once: the work in
// a forked child (peakOfChild) or a program, five times.
const int FRESH_RUNS = 5;

// range(0): the stage (0 read, 1 read and build, 2 read and prepare on the recording device).
// The time is that of repeated loads in one process, which find memory that earlier loads
// freed; child_ms and child_cpu_ms (wall and processor time) and peak_MB (resident growth) are
// the medians of single loads in a fresh child. Each load ends with the metascene's
// destruction.
void BM_LargeObject(benchmark::State& state) {
    trv::setReportSink(quiet);
    const int stage = (int)state.range(0);
    const LargeObject& object = largeObject();
    static const char* const labels[] = {"read", "read and build", "read and prepare on a device"};
    state.SetLabel(labels[stage]);
    ScriptedDx dx;
    dx.dx->config->windowed = true;
    std::unique_ptr<Engine> engine;
    if (stage == 2) {
        if (!dx.create()) {
            state.SkipWithError("no recording device");
            return;
        }
        engine.reset(new Engine(dx.dx.get()));
    }
    LargeResult r;
    for (auto _ : state) r = loadAndPrepare(engine.get(), stage);
    if (r.vertices < 0) {
        state.SkipWithError("the object was not built");
        return;
    }
    std::vector<double> wall, cpu, peak;
    for (int i = 0; i < FRESH_RUNS; ++i) {
        malloc_trim(0);
        const trvbench::ChildRun run = trvbench::peakOfChild(
            [&] { return loadAndPrepare(engine.get(), stage).vertices >= 0; });
        if (!run.ok) continue;
        wall.push_back(run.seconds * 1e3);
        cpu.push_back(run.cpuSeconds * 1e3);
        peak.push_back(run.peakMB());
    }
    state.counters["file_MB"] = (double)object.bytes / 1e6;
    state.counters["points"] = object.points;
    state.counters["polygons"] = object.polygons;
    state.counters["vertices"] = r.vertices;
    state.counters["triangles"] = r.triangles;
    state.counters["subsets"] = r.subsets;
    state.counters["stages"] = r.stages;
    state.counters["peak_MB"] = median(peak);
    state.counters["child_ms"] = median(wall);
    state.counters["child_cpu_ms"] = median(cpu);
}

// One run of assimp on the file: false when it did not exit with 0.
struct ProgramRun {
    double seconds = 0, cpuSeconds = 0;  // wall, user and system time
    long long peakBytes = 0;             // wait4's ru_maxrss
};
bool runAssimp(const std::string& path, ProgramRun& run) {
    const double start = trvbench::detail::now();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int out = open("/dev/null", O_WRONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execlp("assimp", "assimp", "info", path.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    run.seconds = trvbench::detail::now() - start;
    run.cpuSeconds = (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
                     ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) * 1e-6;
    run.peakBytes = (long long)usage.ru_maxrss * 1024;
    return true;
}

// "assimp info" (import with its default post-processing: triangulation, normals, joined
// vertices) as a whole process on the same file, range(0) 1, or on a one-triangle object, 0 (its
// start-up, to be taken off). Five runs; the time is their wall-clock time, cpu_ms the median
// of their user and system time, peak_MB the median of the process's whole peak.
void BM_LargeObjectAssimp(benchmark::State& state) {
    const LargeObject& object = largeObject();
    const std::string path =
        state.range(0) ? object.path : object.folder + "/one_triangle.lwo";
    state.SetLabel(state.range(0) ? "the large object" : "one triangle (start-up)");
    ProgramRun run;
    if (!runAssimp(path, run)) {
        state.SkipWithError("assimp is not installed (Debian assimp-utils) or failed on the file");
        return;
    }
    std::vector<double> cpu, peak;
    for (auto _ : state) {
        if (!runAssimp(path, run)) {
            state.SkipWithError("assimp failed on the file");
            return;
        }
        cpu.push_back(run.cpuSeconds * 1e3);
        peak.push_back((double)run.peakBytes / 1e6);
    }
    state.counters["cpu_ms"] = median(cpu);
    state.counters["peak_MB"] = median(peak);
}

BENCHMARK(BM_MeshBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeObject)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeObjectAssimp)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(FRESH_RUNS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Frame_Engine)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame_FloorMirror)->Args({100, 0})->Args({100, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skinning_FourWeights)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_RawGL)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
