// The plug-in blocks of scene files (physics bodies, geometries, joints and the master block's
// spaces, levels of detail, morph mixers and whatever other plug-in blocks the reader knows) on
// any text: the input, behind a scene header and before a camera, goes through
// MetaScene::loadScene with its preparation, on the recording device with the real ODE library.
// The load ends, reads nothing outside the text, never makes a call ODE aborts on and leaves
// nothing behind when the metascene goes.
#include <string>

#include "fuzz/scene_fuzz_support.h"
#include "obr/scene.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SceneWorld::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SceneWorld* world = fuzz::SceneWorld::get();
    std::string text = "LWSC\n3\n\n" + std::string((const char*)data, size) +
                       "\nAddCamera\nCameraMotion\nNumChannels 0\n";
    world->fill("plugins.lws", (const uint8_t*)text.data(), text.size());
    {
        MetaScene meta(world->engine.get(), "fuzz");
        world->shareFlares(meta);
        LW6Scene* scene = meta.loadScene(&world->archive, "plugins.lws");
        fuzz::require(scene != nullptr);
        fuzz::require(scene->isLoadFailed() || scene->getNumCameras() > 0);
    }
    world->finish("plugins.lws");
    fuzz::require(world->sound.getBufferCount() == 0);
    return 0;
}
