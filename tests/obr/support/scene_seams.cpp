#include "obr/support/scene_seams.h"

#include "obr/antiportal.h"
#include "obr/fxmodifier.h"
#include "obr/light.h"
#include "obr/loadingscreen.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/scene.h"
#include "obr/texturecapture.h"

namespace sceneseams {
namespace {

int g_modifiers = 0;
int g_captures = 0;
int g_abortAt = 0;

}  // namespace

std::vector<float>& progress() {
    static std::vector<float> v;
    return v;
}
std::vector<NodeObjectOdeGeom*>& geomPreparations() {
    static std::vector<NodeObjectOdeGeom*> v;
    return v;
}
std::vector<std::string>& lwoLoads() {
    static std::vector<std::string> v;
    return v;
}
std::map<std::string, std::function<LWObject*(MetaScene*)>>& objectFiles() {
    static std::map<std::string, std::function<LWObject*(MetaScene*)>> v;
    return v;
}
std::vector<std::string>& captureLoads() {
    static std::vector<std::string> v;
    return v;
}
int liveModifiers() { return g_modifiers; }
int liveCaptures() { return g_captures; }
void abortAtUpdate(int n) { g_abortAt = n; }

void reset() {
    progress().clear();
    geomPreparations().clear();
    captureLoads().clear();
    lwoLoads().clear();
    objectFiles().clear();
    g_abortAt = 0;
}

}  // namespace sceneseams

LoadingScreen::LoadingScreen(Engine* engine, Binfile*, const char*, float, float, float, float,
                             D3DCOLOR, int, bool)
    : EngineObject(engine) {}
LoadingScreen::~LoadingScreen() {}
void LoadingScreen::update(float progress) {
    if (sceneseams::g_abortAt > 0 && --sceneseams::g_abortAt == 0) throw LoadingAbortedException();
    sceneseams::progress().push_back(progress);
}

FxModifier::FxModifier(Object*) { ++sceneseams::g_modifiers; }
FxModifier::~FxModifier() { --sceneseams::g_modifiers; }
FxEmitter::FxEmitter(Object* owner) : FxModifier(owner) {}
FxEmitter::~FxEmitter() {}
void FxEmitter::apply(Particle*, int, int, double, double, Node*) {}

TextureCapture::TextureCapture(Engine* engine) : Texture(engine, 0) { ++sceneseams::g_captures; }
TextureCapture::~TextureCapture() { --sceneseams::g_captures; }
bool TextureCapture::setSource(int, const char* name) {
    setName(name ? name : "");
    return true;
}
Texture* TextureCapture::clone() { return nullptr; }
void TextureCapture::load() { sceneseams::captureLoads().push_back(getName().c_str()); }

void NodeObjectOdeGeom::prepare() { sceneseams::geomPreparations().push_back(this); }

void LW6Scene::render(double, Node*) {}
void LW6Scene::renderList(double, Node*) {}

// The object reader's look-ups without the reader: the metascene's cache, then the files the test
// registered.
LWObject* LW6Scene::getLWObject(Binfile* archive, const char* fileName) {
    if (!m_owner) return nullptr;
    if (LWObject* found = m_owner->findLWObject(fileName)) return found;
    LWObject* loaded = loadLWOFile(archive, fileName);
    if (loaded) m_owner->addLWObject(loaded);
    return loaded;
}
LWObject* LW6Scene::loadLWOFile(Binfile*, const char* fileName) {
    sceneseams::lwoLoads().push_back(fileName);
    auto it = sceneseams::objectFiles().find(fileName);
    return it == sceneseams::objectFiles().end() ? nullptr : it->second(m_owner);
}
Drawable* LW6Scene::getObjectLayer(Binfile* archive, const char* fileName, unsigned layer) {
    LWObject* lwo = getLWObject(archive, fileName);
    return lwo ? (Drawable*)lwo->getLayer((int)layer) : nullptr;
}
Drawable* LW6Scene::getObjectLayerByName(Binfile*, const char*, const char*) { return nullptr; }

AntiPortal::AntiPortal(SceneBase* scene, int index) : Object(scene, index) {}
AntiPortal::~AntiPortal() {}
