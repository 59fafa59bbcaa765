// The metascene's loaders: one scene file, a list of scene files and the default scene.
//
// A scene that does not fit in memory is a failed load, reported with its name (and its line of
// the list): the std::bad_alloc of an allocation that fails stops here.
#include <memory>
#include <new>
#include <string>

#include "common/binfile/binfile.h"
#include "common/binfile/report.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/textscript.h"

namespace {

// Reads a scene file into the scene; false on any failure, an allocation's failure reported
// with the place the file was named (the list and its line; none for a single file).
bool loadInto(LW6Scene* scene, Binfile* archive, const char* name, LoadingScreen* screen,
              float start, float span, const char* list, int line) {
    try {
        return scene->loadLWS(archive, name, screen, start, span);
    } catch (const std::bad_alloc&) {
        scene->setLoadFailed(true);
        if (list) g_log << list << ", line " << line << ": ";
        g_log << "loadLWS: \"" << quotedName(name) << "\" does not fit in memory; the scene is not loaded"
              << std::endl;
        return false;
    }
}

}  // namespace

LW6Scene* MetaScene::loadScene(Binfile* archive, const std::string& path) {
    LW6Scene* scene = new LW6Scene(this);
    loadInto(scene, archive, path.c_str(), nullptr, 0.0f, 0.7f, nullptr, 0);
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
    int line = 0;
    try {
        TextScript script(archive);
        std::unique_ptr<MetaScene> meta(new MetaScene(engine, listName));
        int count = 0;
        if (!script.open(listName)) return meta.release();
        while (!script.isAtEnd()) {
            nextEntry(script);
            ++count;
        }
        script.release();
        if (!script.open(listName)) return meta.release();
        while (!script.isAtEnd()) {
            line = script.lineNumber();
            std::string name = nextEntry(script);
            std::unique_ptr<LW6Scene> scene(new LW6Scene(meta.get()));
            float span = 0.7f / (float)count;
            float start = (float)meta->getSceneCount() * 0.7f / (float)count;
            if (!loadInto(scene.get(), archive, name.c_str(), screen, start, span, listName, line))
                return nullptr;
            meta->m_scenes.push_back(scene.get());
            scene.release();
        }
        script.release();
        return meta.release();
    } catch (const std::bad_alloc&) {
        g_log << listName << ", line " << line
              << ": the list does not fit in memory; it is not loaded" << std::endl;
        return nullptr;
    }
}

MetaScene* MetaScene::loadDefault(Engine* engine, Binfile* archive, LoadingScreen* screen) {
    std::unique_ptr<MetaScene> meta(new MetaScene(engine, "meta1.mts"));
    std::unique_ptr<LW6Scene> scene(new LW6Scene(meta.get()));
    if (!loadInto(scene.get(), archive, "trxscene.lws", screen, 0.0f, 0.7f, nullptr, 0))
        return nullptr;
    meta->m_scenes.push_back(scene.get());
    scene.release();
    return meta.release();
}

void MetaScene::loadDefaultScene(Binfile* archive, LoadingScreen* screen) {
    std::unique_ptr<LW6Scene> scene(new LW6Scene(this));
    if (loadInto(scene.get(), archive, "trxscene.lws", screen, 0.0f, 0.7f, nullptr, 0)) {
        addScene(scene.get());
        scene.release();
    }
}
