// Writing a scene of 1,000 null objects, each with nine envelopes of 100 keys, with the scene
// writer, against a plain fprintf loop writing the same text (the loop's text is checked to be
// the writer's, byte for byte). The counters give MB/s of the file.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/value.h"

namespace {

const int OBJECTS = 1000;
const int KEYS = 100;

// Key values and parameters that "%.8g" writes exactly, so that the plain loop needs no
// nine-digit fallback to give the writer's text.
float keyValue(int o, int c, int k) { return (float)((o * 7 + c * 3 + k) % 19) - 9.0f + 0.25f * (k % 4); }

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/scenewriter_benchXXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        path = folder + "/bench.lws";
        plainPath = folder + "/plain.lws";
        meta.reset(new MetaScene(nullptr, "bench"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        for (int o = 0; o < OBJECTS; ++o) {
            Object* object = scene->addObject(("Null " + std::to_string(o)).c_str());
            for (int c = 0; c < 9; ++c) {
                Envelope* e = new Envelope();
                for (int k = 0; k < KEYS; ++k) {
                    float t = k * 0.125f, v = keyValue(o, c, k);
                    switch ((k + c) % 6) {
                    case 0: e->addKeyTCB(t, v, 0.5f, -0.25f, 0.125f); break;
                    case 1: e->addKeyHermite(t, v, 0.25f, -0.5f); break;
                    case 2: e->addKeyBezier(t, v, 1.5f, 2.5f); break;
                    case 3: e->addKeyLinear(t, v); break;
                    case 4: e->addKeyStepped(t, v); break;
                    default: e->addKeyBezier2D(t, v, -0.125f, 0.25f, 0.375f, -0.5f); break;
                    }
                }
                object->getChannel(c)->setAnimator(e);
            }
        }
        scene->addLight();
        scene->addCamera(true);
        scene->saveLWS(path.c_str());
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        head = text.substr(0, text.find("AddNullObject"));
        size_t last = text.rfind("ShadowOptions 7\n\n");
        tail = last == std::string::npos ? "" : text.substr(last + 17);
    }
    ~Fixture() {
        unlink(path.c_str());
        unlink(plainPath.c_str());
        rmdir(folder.c_str());
    }

    // The same text through fprintf.
    bool writePlain() {
        FILE* f = fopen(plainPath.c_str(), "wb");
        if (!f) return false;
        fputs(head.c_str(), f);
        for (int o = 0; o < OBJECTS; ++o) {
            Object* object = scene->getObject(o);
            fprintf(f, "AddNullObject %s\nShowObject 6 3\nObjectMotion\nNumChannels 9\n",
                    object->getName().c_str());
            for (int c = 0; c < 9; ++c) {
                Envelope* e = object->getChannel(c)->asEnvelope();
                fprintf(f, "Channel %d\n{ Envelope\n  %d\n", c, e->getNumKeys());
                for (const EnvelopeKey& k : e->getKeys()) {
                    float p[6] = {0, 0, 0, 0, 0, 0};
                    if (k.shape == 0) {
                        p[0] = k.tension, p[1] = k.continuity, p[2] = k.bias;
                    } else if (k.shape == 1 || k.shape == 2) {
                        p[3] = k.param[0], p[4] = k.param[1];
                    } else if (k.shape == 5) {
                        for (int i = 0; i < 4; ++i) p[i] = k.param[i];
                    }
                    fprintf(f, "  Key %.8g %.8g %d %.8g %.8g %.8g %.8g %.8g %.8g\n", k.value, k.time,
                            k.shape, p[0], p[1], p[2], p[3], p[4], p[5]);
                }
                fprintf(f, "  Behaviors %d %d\n}\n", e->getPreBehavior(), e->getPostBehavior());
            }
            const Vec3& pivot = object->getPivot();
            fprintf(f, "LockedChannels 40\nPivotPosition %.8g %.8g %.8g\nShadowOptions %d\n\n",
                    pivot.x, pivot.y, pivot.z, object->getShadowOptions());
        }
        fputs(tail.c_str(), f);
        return fclose(f) == 0;
    }

    std::string folder, path, plainPath, text, head, tail;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SaveLWS(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        if (!f.scene->saveLWS(f.path.c_str())) state.SkipWithError("the scene was not written");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.text.size());
}
BENCHMARK(BM_SaveLWS)->Unit(benchmark::kMillisecond);

void BM_PlainFprintf(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.writePlain()) state.SkipWithError("the plain file was not written");
    std::ifstream in(f.plainPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str() != f.text) state.SkipWithError("the plain loop's text is not the writer's");
    for (auto _ : state)
        if (!f.writePlain()) state.SkipWithError("the plain file was not written");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.text.size());
}
BENCHMARK(BM_PlainFprintf)->Unit(benchmark::kMillisecond);

}  // namespace
