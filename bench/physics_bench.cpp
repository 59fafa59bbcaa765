// The physics preparation of a scene: 1,000 geometry nodes with bodies (boxes, spheres and
// triangle meshes of 200 triangles, in a hash space) and 500 hinge joints between their bodies,
// prepared by the nodes, against the same ODE calls made directly with the same values. Each
// iteration starts from a fresh scene; only the preparation is timed.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/metascene.h"
#include "obr/meshvertex.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/support/memory_files.h"
#include "obr/support/scripted_dx.h"
#include "tools/lwo2writer/lwo2writer.h"
#include "trv/crt.h"

namespace {

const int GEOMS = 1000;
const int JOINTS = 500;

int quiet(int, const char*, int, const char*) { return 0; }

// A 10 x 10 grid of quads: 200 triangles.
std::string gridFile() {
    lwo2::Writer w;
    w.tags({"Default"});
    w.layr(0, "grid");
    std::vector<lwo2::Point> points;
    for (int y = 0; y <= 10; ++y)
        for (int x = 0; x <= 10; ++x) points.push_back({(float)x, (float)y, (float)((x * y) % 3)});
    std::vector<std::vector<uint32_t>> quads;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            uint32_t a = (uint32_t)(y * 11 + x);
            quads.push_back({a, a + 1, a + 12, a + 11});
        }
    w.pnts(points);
    w.pols(quads);
    std::vector<std::pair<uint32_t, uint32_t>> tags;
    for (uint32_t i = 0; i < quads.size(); ++i) tags.push_back({i, 0});
    w.ptag(tags);
    return w.finish();
}

// The engine, the files and the built grid mesh, made once.
struct Fixture {
    std::unique_ptr<ScriptedDx> dx;
    std::unique_ptr<Engine> engine;
    std::map<std::string, std::string> files;
    std::unique_ptr<MemoryFiles> archive;
    std::unique_ptr<MetaScene> meta;
    PolyMesh* grid = nullptr;
    bool ready = false;

    static Fixture& get() {
        static Fixture f;
        return f;
    }
    Fixture() {
        trv::setReportSink(quiet);
        dx.reset(new ScriptedDx());
        dx->dx->config->windowed = true;
        if (!dx->create()) return;
        engine.reset(new Engine(dx->dx.get()));
        files["grid.lwo"] = gridFile();
        archive.reset(new MemoryFiles(&files));
        meta.reset(new MetaScene(engine.get(), "bench"));
        LW6Scene* holder = new LW6Scene(meta.get());
        meta->addScene(holder);
        Drawable* mesh = holder->getObjectLayer(archive.get(), "grid.lwo", 0);
        grid = mesh ? mesh->asPolyMesh() : nullptr;
        ready = grid && grid->init(true) && grid->getTriIndexCount() == 600;
    }
};

Vec3 place(int i) {
    return Vec3((float)(i % 40) * 3.0f, (float)(i / 40 % 25) * 3.0f, (float)(i / 1000));
}

// A scene of the nodes, with their bodies, not yet prepared.
LW6Scene* buildScene(Fixture& f) {
    LW6Scene* scene = new LW6Scene(f.meta.get());
    scene->addSpace(1, "all", -1);
    for (int i = 0; i < GEOMS; ++i) {
        NodeObjectOdeGeom* g = new NodeObjectOdeGeom(scene, scene->getNumObjects());
        g->setGeomType(i % 3 == 0 ? NodeObjectOdeGeom::GEOM_BOX
                                  : i % 3 == 1 ? NodeObjectOdeGeom::GEOM_SPHERE
                                               : NodeObjectOdeGeom::GEOM_TRIMESH);
        g->setPosition(place(i));
        g->heading().setValue(0.01f * (float)i);
        g->setDimensions(Vec3(1, 2, 3));
        if (g->getGeomType() == NodeObjectOdeGeom::GEOM_TRIMESH) g->addMesh(f.grid, 0.0f);
        g->setBody(dBodyCreate(scene->getWorld()));
        scene->SceneBase::addObject(g);
    }
    for (int i = 0; i < JOINTS; ++i) {
        NodeObjectOdeJoint* j = new NodeObjectOdeJoint(scene, scene->getNumObjects());
        j->setJointType(NodeObjectOdeJoint::JOINT_HINGE);
        j->setPosition(place(2 * i) + Vec3(1.5f, 0, 0));
        j->setBodyNode(0, scene->getObject(2 * i));
        j->setBodyNode(1, scene->getObject(2 * i + 1));
        scene->SceneBase::addObject(j);
    }
    return scene;
}

void physicsPreparationByNodes(benchmark::State& state) {
    Fixture& f = Fixture::get();
    if (!f.ready) {
        state.SkipWithError("no engine or no grid mesh");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        LW6Scene* scene = buildScene(f);
        state.ResumeTiming();
        for (int i = 0; i < scene->getNumObjects(); ++i) scene->getObject(i)->prepare();
        state.PauseTiming();
        delete scene;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (GEOMS + JOINTS));
}
BENCHMARK(physicsPreparationByNodes)->Unit(benchmark::kMillisecond);

// The same calls with the same values, computed beforehand.
void physicsPreparationDirect(benchmark::State& state) {
    Fixture& f = Fixture::get();
    if (!f.ready) {
        state.SkipWithError("no engine or no grid mesh");
        return;
    }
    struct Pose {
        Vec3 p;
        dMatrix3 r;
        Matrix m;
    };
    std::vector<Pose> poses(GEOMS + JOINTS);
    {
        LW6Scene* scene = buildScene(f);
        for (int i = 0; i < GEOMS + JOINTS; ++i) {
            poses[i].p = scene->getObject(i)->getPosition(0.0);
            scene->getObject(i)->getODERotation(0.0, poses[i].r);
            poses[i].m = scene->getObject(i)->getRotationMatrix(0.0);
        }
        delete scene;
    }
    std::vector<dGeomID> geoms(GEOMS);
    std::vector<dTriMeshDataID> data(GEOMS);
    std::vector<dJointID> joints(JOINTS);
    for (auto _ : state) {
        state.PauseTiming();
        LW6Scene* scene = buildScene(f);
        dSpaceID space = scene->findSpace(0).space;
        state.ResumeTiming();
        for (int i = 0; i < GEOMS; ++i) {
            const Pose& q = poses[i];
            data[i] = nullptr;
            if (i % 3 == 0) {
                geoms[i] = dCreateBox(nullptr, 1, 2, 3);
            } else if (i % 3 == 1) {
                geoms[i] = dCreateSphere(nullptr, 1);
            } else {
                data[i] = dGeomTriMeshDataCreate();
                dGeomTriMeshDataBuildSingle(data[i], f.grid->getTriVertices(), sizeof(MeshVertex),
                                            f.grid->getTriVertexCount(), f.grid->getTriIndices(),
                                            f.grid->getTriIndexCount(), 12);
                geoms[i] = dCreateTriMesh(nullptr, data[i], nullptr, nullptr, nullptr);
            }
            dGeomSetPosition(geoms[i], q.p.x, q.p.y, q.p.z);
            dGeomSetRotation(geoms[i], q.r);
            dBodyID body = scene->getObject(i)->getBody();
            dBodySetPosition(body, q.p.x, q.p.y, q.p.z);
            dBodySetRotation(body, q.r);
            dGeomSetBody(geoms[i], body);
            dGeomSetData(geoms[i], nullptr);
            dSpaceAdd(space, geoms[i]);
        }
        for (int i = 0; i < JOINTS; ++i) {
            const Pose& q = poses[GEOMS + i];
            joints[i] = dJointCreateHinge(scene->getWorld(), nullptr);
            dJointAttach(joints[i], scene->getObject(2 * i)->getBody(),
                         scene->getObject(2 * i + 1)->getBody());
            dJointSetHingeAnchor(joints[i], q.p.x, q.p.y, q.p.z);
            dJointSetHingeAxis(joints[i], q.m(0, 0), q.m(0, 1), q.m(0, 2));
            dJointSetData(joints[i], nullptr);
        }
        state.PauseTiming();
        for (int i = 0; i < GEOMS; ++i) {
            dGeomDestroy(geoms[i]);
            if (data[i]) dGeomTriMeshDataDestroy(data[i]);
        }
        for (dJointID j : joints) dJointDestroy(j);
        delete scene;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (GEOMS + JOINTS));
}
BENCHMARK(physicsPreparationDirect)->Unit(benchmark::kMillisecond);

}  // namespace
