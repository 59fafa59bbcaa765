// The scene file reader on any text: MetaScene::loadScene reads the input as a scene (with two
// object files and a sound it may name) and prepares the metascene; it ends, reads nothing
// outside the text and leaves the metascene whole.
#include "fuzz/scene_fuzz_support.h"
#include "obr/scene.h"

// The engine is made before the first input, so that its allocations count for none.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SceneWorld::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SceneWorld* world = fuzz::SceneWorld::get();
    world->fill("scene.lws", data, size);
    {
        MetaScene meta(world->engine.get(), "fuzz");
        world->shareFlares(meta);
        LW6Scene* scene = meta.loadScene(&world->archive, "scene.lws");
        fuzz::require(scene != nullptr);
        fuzz::require(scene->isLoadFailed() || scene->getNumCameras() > 0);
    }
    world->finish("scene.lws");
    fuzz::require(world->sound.getBufferCount() == 0);
    return 0;
}
