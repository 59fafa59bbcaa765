// The metascene's loaders: one scene file, a list of scene files and the default scene.
#include <string>

#include "common/binfile/binfile.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/textscript.h"

LW6Scene* MetaScene::loadScene(Binfile* archive, const std::string& path) {
    LW6Scene* scene = new LW6Scene(this);
    scene->loadLWS(archive, path.c_str(), nullptr, 0.0f, 0.7f);
    addScene(scene);
    prepare(nullptr);
    return scene;
}

namespace {

// The first token of the next entry of a list; a second token on the same line is read too.
const char* nextEntry(TextScript& script) {
    int line = script.lineNumber();
    const char* name = script.nextToken();
    if (!script.isAtEnd() && script.lineNumber() == line) script.nextToken();
    return name;
}

}  // namespace

MetaScene* MetaScene::load(Engine* engine, Binfile* archive, const char* listName,
                           LoadingScreen* screen) {
    TextScript script(archive);
    MetaScene* meta = new MetaScene(engine, listName);
    int count = 0;
    if (!script.open(listName)) return meta;
    while (!script.isAtEnd()) {
        nextEntry(script);
        ++count;
    }
    script.release();
    if (!script.open(listName)) return meta;
    while (!script.isAtEnd()) {
        std::string name = nextEntry(script);
        LW6Scene* scene = new LW6Scene(meta);
        float span = 0.7f / (float)count;
        float start = (float)meta->getSceneCount() * 0.7f / (float)count;
        if (!scene->loadLWS(archive, name.c_str(), screen, start, span)) {
            delete scene;
            script.release();
            delete meta;
            return nullptr;
        }
        meta->m_scenes.push_back(scene);
    }
    script.release();
    return meta;
}

MetaScene* MetaScene::loadDefault(Engine* engine, Binfile* archive, LoadingScreen* screen) {
    MetaScene* meta = new MetaScene(engine, "meta1.mts");
    LW6Scene* scene = new LW6Scene(meta);
    if (!scene->loadLWS(archive, "trxscene.lws", screen, 0.0f, 0.7f)) {
        delete scene;
        delete meta;
        return nullptr;
    }
    meta->m_scenes.push_back(scene);
    return meta;
}

void MetaScene::loadDefaultScene(Binfile* archive, LoadingScreen* screen) {
    LW6Scene* scene = new LW6Scene(this);
    if (scene->loadLWS(archive, "trxscene.lws", screen, 0.0f, 0.7f))
        addScene(scene);
    else
        delete scene;
}
