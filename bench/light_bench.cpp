// The per-object light choice of the frame pass: reachesObject and then getWeight of 200 lights
// for one object, reported per light. "cached" is any object after the first of a pass (the
// lights' and the object's matrices are cached); "invalidated" clears every cache first, as the
// start of a pass does, so each light's world matrix and the object's inverse are computed
// again.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "obr/drawable.h"
#include "obr/engine.h"
#include "obr/light.h"
#include "obr/object.h"
#include "obr/scenebase.h"
#include "obr/support/scripted_dx.h"
#include "trv/crt.h"

namespace {

const int LIGHTS = 200;

int quiet(int, const char*, int, const char*) { return 0; }

struct LightScene {
    std::unique_ptr<ScriptedDx> dx;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<SceneBase> scene;
    std::unique_ptr<AxesGizmo> mesh;
    Object* object = nullptr;
    bool ready = false;

    LightScene() {
        trv::setReportSink(quiet);
        dx.reset(new ScriptedDx());
        dx->dx->config->windowed = true;
        if (!dx->create()) return;
        engine.reset(new Engine(dx->dx.get()));
        scene.reset(new SceneBase(engine.get()));
        object = new Object(scene.get(), 0);
        scene->addObject(object);
        object->setPosition(Vec3(1, 2, 3));
        object->heading().setValue(0.4f);
        object->setScale(Vec3(2, 2, 2));
        mesh.reset(new AxesGizmo(engine.get(), nullptr));
        mesh->setBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
        object->addMesh(mesh.get(), 0);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> place(-20, 20);
        for (int i = 0; i < LIGHTS; ++i) {
            Light* l = new Light(scene.get(), i);
            scene->addLight(l);
            l->setLightType(i % 3);
            l->colorRed().setValue(1);
            l->colorGreen().setValue(1);
            l->colorBlue().setValue(1);
            l->intensity().setValue(1);
            l->setFalloffType(i % 4);
            l->range().setValue(50);
            l->setPosition(Vec3(place(rng), place(rng), place(rng)));
            l->heading().setValue(0.01f * i);
            l->prepare(nullptr);
            l->updateDeviceLight(0.0);
        }
        ready = true;
    }
    ~LightScene() {
        scene.reset();
        mesh.reset();
        engine.reset();
    }
};

void lightChoice(benchmark::State& state) {
    const bool invalidate = state.range(0) != 0;
    LightScene s;
    if (!s.ready) {
        state.SkipWithError("no engine");
        return;
    }
    Drawable* mesh = s.mesh.get();
    for (auto _ : state) {
        if (invalidate) s.scene->invalidateNodes(nullptr);
        float sum = 0;
        for (int i = 0; i < LIGHTS; ++i) {
            Light* l = s.scene->getLight(i);
            l->reachesObject(s.object, mesh, 1.0);
            if (l->getReachesObject()) sum += l->getWeight(s.object, mesh, 1.0f);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_light"] = benchmark::Counter(LIGHTS, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
    state.SetLabel(invalidate ? "invalidated" : "cached");
}
BENCHMARK(lightChoice)->Arg(0)->Arg(1);

}  // namespace
