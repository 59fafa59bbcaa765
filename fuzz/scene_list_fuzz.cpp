// Scene lists on any text: the list tokenizer walks the input to its end, and MetaScene::load
// reads the input as a list whose entries may name two small scenes.
#include "fuzz/scene_fuzz_support.h"
#include "obr/scene.h"
#include "obr/textscript.h"

// The engine and the two scenes a list may name are made before the first input, so that their
// allocations count for none.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SceneWorld* world = fuzz::SceneWorld::get();
    world->files["a.lws"] = "LWSC\n3\nAddNullObject a\nAddCamera\nCameraMotion\nNumChannels 0\n";
    world->files["b.lws"] = "LWSC\n3\nLoadObjectLayer 1 a.lwo\nAddLight\nCameraMotion\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SceneWorld* world = fuzz::SceneWorld::get();
    world->fill("list.mts", data, size);
    {
        TextScript script(&world->archive);
        fuzz::require(script.open("list.mts"));
        size_t tokens = 0;
        while (!script.isAtEnd()) {
            int line = script.lineNumber();
            script.nextToken();
            fuzz::require(script.lineNumber() >= line);
            fuzz::require(++tokens <= size);
        }
        fuzz::require(*script.nextToken() == 0);
        script.release();
    }
    delete MetaScene::load(world->engine.get(), &world->archive, "list.mts", nullptr);
    world->finish("list.mts");
    return 0;
}
