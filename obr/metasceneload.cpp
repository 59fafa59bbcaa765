// The metascene's loaders: one scene file, a list of scene files and the default scene.
//
// A scene that does not fit in memory is a failed load, reported with its name (and its line of
// the list): the std::bad_alloc of an allocation that fails stops here.
//
// A list reads each file it names once: a later line that names the same file is the scene of
// the earlier line again, so that a line costs its place in the list and not a scene of its own.
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/binfile/binfile.h"
#include "common/binfile/report.h"
#include "obr/loadingscreen.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/textscript.h"

namespace {

// That the scene of the file named at that place (the list and its line; none for a single
// file) is not loaded (or prepared) for want of memory.
void reportNoRoom(const char* name, const char* list, int line, const char* what) {
    if (list) g_log << list << ", line " << line << ": ";
    g_log << "loadLWS: \"" << quotedName(name) << "\" does not fit in memory; the scene is not "
          << what << std::endl;
}

// Reads a scene file into the scene; false on any failure, an allocation's failure reported.
bool loadInto(LW6Scene* scene, Binfile* archive, const char* name, LoadingScreen* screen,
              float start, float span, const char* list, int line) {
    try {
        return scene->loadLWS(archive, name, screen, start, span);
    } catch (const std::bad_alloc&) {
        scene->setLoadFailed(true);
        reportNoRoom(name, list, line, "loaded");
        return false;
    }
}

// A new scene of the metascene reads the file and is added when it loads; false when it does not
// (an allocation's failure reported).
bool addLoaded(MetaScene* meta, Binfile* archive, const char* name, LoadingScreen* screen) {
    try {
        std::unique_ptr<LW6Scene> scene(new LW6Scene(meta));
        if (!loadInto(scene.get(), archive, name, screen, 0.0f, 0.7f, nullptr, 0)) return false;
        meta->addScene(scene.get());
        scene.release();
        return true;
    } catch (const std::bad_alloc&) {
        reportNoRoom(name, nullptr, 0, "loaded");
        return false;
    }
}

}  // namespace

LW6Scene* MetaScene::loadScene(Binfile* archive, const std::string& path) {
    LW6Scene* added = nullptr;
    try {
        std::unique_ptr<LW6Scene> scene(new LW6Scene(this));
        loadInto(scene.get(), archive, path.c_str(), nullptr, 0.0f, 0.7f, nullptr, 0);
        addScene(scene.get());
        added = scene.release();
        prepare(nullptr);
        return added;
    } catch (const std::bad_alloc&) {
        // Without its scene, or without room in the scene list, nothing is added; a scene whose
        // preparation ran out is kept, marked failed, and neither prepared again nor drawn.
        if (added) added->setLoadFailed(true);
        reportNoRoom(path.c_str(), nullptr, 0, added ? "prepared" : "loaded");
        return added;
    }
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
        // The scene each file named so far was read into, by its name in the list's text.
        std::unordered_map<std::string_view, LW6Scene*> read;
        while (!script.isAtEnd()) {
            line = script.lineNumber();
            const char* name = nextEntry(script);
            float span = 0.7f / (float)count;
            float start = (float)meta->getSceneCount() * 0.7f / (float)count;
            auto earlier = read.find(name);
            if (earlier != read.end()) {
                // The progress its reading reported first.
                if (screen && earlier->second->getNumObjects() > 0) screen->update(start);
                meta->m_scenes.push_back(earlier->second);
                continue;
            }
            std::unique_ptr<LW6Scene> scene(new LW6Scene(meta.get()));
            if (!loadInto(scene.get(), archive, name, screen, start, span, listName, line))
                return nullptr;
            meta->addScene(scene.get());
            read.emplace(name, scene.release());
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
    try {
        std::unique_ptr<MetaScene> meta(new MetaScene(engine, "meta1.mts"));
        return addLoaded(meta.get(), archive, "trxscene.lws", screen) ? meta.release() : nullptr;
    } catch (const std::bad_alloc&) {
        reportNoRoom("trxscene.lws", nullptr, 0, "loaded");
        return nullptr;
    }
}

void MetaScene::loadDefaultScene(Binfile* archive, LoadingScreen* screen) {
    addLoaded(this, archive, "trxscene.lws", screen);
}
