// The frame pass's decisions for a scene of 1,000 objects and 10 lights on the fixed-function
// path: culling, the render list's sort and each object's light list (reachesObject, getWeight,
// the sort and the device light switches), with meshes that draw nothing and the GL device's
// draw submission off. Reported per pass.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "bench_engine.h"
#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/engine.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "trv/crt.h"
#include "trv/d3d9test.h"

namespace {

int quiet(int, const char*, int, const char*) { return 0; }

// A box that draws nothing.
struct SilentBox : Drawable {
    explicit SilentBox(Engine* e) : Drawable(e, nullptr) { setBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1)); }
    bool prepare(bool) override { return true; }
    void updateBounds() override {}
    void draw(double, Object*, Node*) override {}
    const Vec3* getPositions(double) override { return nullptr; }
};

void cullSortAndLights(benchmark::State& state) {
    trv::setReportSink(quiet);
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    std::string why;
    if (!createBenchEngine("TrvFramePassBench", dx, engine, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const int objects = (int)state.range(0);
    std::unique_ptr<SilentBox> mesh(new SilentBox(engine.get()));
    {
        MetaScene meta(engine.get(), "bench");
        LW6Scene* scene = new LW6Scene(&meta);
        meta.addScene(scene);
        Camera* camera = scene->addCamera(true);
        camera->setPosition(Vec3(0, 0, -60));
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> place(-30, 30);
        for (int i = 0; i < objects; ++i) {
            Object* o = scene->addObject("box");
            o->addMesh(mesh.get(), 0);
            o->setPosition(Vec3(place(rng), place(rng), place(rng)));
        }
        for (int i = 0; i < 10; ++i) {
            Light* l = scene->addLight();
            l->setLightType(i % 2);
            l->intensity().setValue(1);
            l->setFalloffType(1);
            l->range().setValue(40);
            l->setPosition(Vec3(place(rng), place(rng), place(rng)));
            l->prepare(scene);
        }
        trv::setDrawSubmission(false);
        IDirect3DDevice9* d = engine->d3ddevice;
        d->BeginScene();
        for (auto _ : state) scene->render(0.0, camera);
        d->EndScene();
        trv::setDrawSubmission(true);
        state.counters["objects"] = objects;
    }
}

}  // namespace

BENCHMARK(cullSortAndLights)->Arg(1000)->Unit(benchmark::kMicrosecond);
