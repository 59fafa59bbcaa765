/*
 * Implements the metascene's bookkeeping and the loaded object's mesh and surface slots. The
 * metascene owns each scene once through m_sceneStore, while m_scenes is the visible list and may
 * repeat a scene. Textures are kept in a list plus a name index, and surfaces and objects in a
 * list plus a map that keeps the first entry of each name. prepare runs in a fixed order:
 * textures, then objects, then scenes, with loading progress reported along the way. Device loss
 * and reset go to scenes, textures and objects in turn, and the destructor deletes in the same
 * dependency order.
 */
#include "obr/metascene.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "common/binfile/report.h"
#include "obr/engine.h"
#include "obr/generatedtexture.h"
#include "obr/imagetexture.h"
#include "obr/loadingscreen.h"
#include "obr/lwobject.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/texturecapture.h"

namespace {

// Byte-exact, case-sensitive comparison; a null b is read as an empty text instead of being
// dereferenced.
bool sameText(const String& a, const char* b) { return strcmp(a.c_str(), b ? b : "") == 0; }

}  // namespace

// A null name is stored as empty; there is no collision handler until setCollisionHandler gives
// one.
MetaScene::MetaScene(Engine* engine, const char* name)
    : EngineObject(engine), m_name(name ? name : ""), m_collisionHandler(nullptr) {}

MetaScene::~MetaScene() {
    Engine* engine = getEngine();
    // Samplers are unbound before any texture is deleted, so the device keeps no reference to a
    // texture about to be destroyed.
    if (engine && engine->d3ddevice)
        for (DWORD i = 0; i < engine->caps.MaxSimultaneousTextures; ++i)
            engine->d3ddevice->SetTexture(i, nullptr);
    // Only m_sceneStore is walked: m_scenes may hold one scene at several places, and deleting
    // through it would delete that scene twice.
    for (LW6Scene* scene : m_sceneStore) delete scene;
    for (LWObject* object : m_objects) delete object;
    for (Surface* surface : m_surfaces) delete surface;
    // The textures go without taking their names out of the index one by one.
    m_textureNames.clear();
    // The index was emptied first, so it never holds a pointer to a deleted texture.
    for (Texture* texture : m_textures) delete texture;
    // Only the member frames are deleted; the frame lists in sequences are shared pointers,
    // released with the map.
    for (auto& archive : m_sequenceFrames)
        for (auto& frame : archive.second.members) delete frame.second;
    delete m_collisionHandler;
}

// Scenes ---------------------------------------------------------------------------------------

void MetaScene::addScene(LW6Scene* scene) {
    if (!scene) return;
    // The store entry comes first; if the second push_back throws, it is popped again, so the
    // caller keeps sole ownership (the loaders' unique_ptr) and nothing dangles.
    m_sceneStore.push_back(scene);
    try {
        m_scenes.push_back(scene);
    } catch (...) {
        m_sceneStore.pop_back();
        throw;
    }
    // The owner is set only after both lists hold the scene.
    scene->setOwner(this);
}

LW6Scene* MetaScene::findScene(const char* name) const {
    // Linear search in list order, so the first scene with that name wins.
    for (LW6Scene* scene : m_scenes)
        if (sameText(scene->getName(), name)) return scene;
    return nullptr;
}

LW6Scene* MetaScene::createScene(const char* name) {
    LW6Scene* scene = new LW6Scene(this);
    scene->setName(name ? name : "");
    addScene(scene);
    // Every addition repeats the full pass: each texture is loaded and preloaded again, and each
    // scene is prepared again.
    prepare(nullptr);
    return scene;
}

LW6Scene* MetaScene::getScene(int i) const {
    // A negative or too-large index gives null instead of reading out of range.
    return i >= 0 && i < (int)m_scenes.size() ? m_scenes[(size_t)i] : nullptr;
}

// Textures -------------------------------------------------------------------------------------

void MetaScene::addTexture(Texture* texture) {
    if (!texture) return;
    m_textures.push_back(texture);
    m_textureNames.add(texture);
}

Texture* MetaScene::findTexture(const char* name, int flags) {
    Texture* texture = m_textureNames.find(name);
    // flags & ~3 drops the two lowest bits; for example, flags 7 ORs only 4 into the found
    // texture.
    if (texture) texture->setFlags(texture->getFlags() | (flags & ~3));
    return texture;
}

Texture* MetaScene::textureForUse(Texture* texture, bool normalMap) {
    // A chain of textures named with the suffixes, each serving the other kind, is walked to
    // its end.
    while (texture && texture->getType() == IMAGE_TEXTURE) {
        ImageTexture* image = static_cast<ImageTexture*>(texture);
        const int flags = image->getFlags();
        const bool isNormalMap = (flags & TEX_NORMAL_MAP) != 0;
        // A texture with neither colour, alpha nor normal-map flags counts as neither kind and is
        // returned for both uses.
        const bool isPicture = !isNormalMap && (flags & (TEX_COLOR | TEX_ALPHA_MAP)) != 0;
        // Example: flags TEX_COLOR and a normal-map use give isPicture true, so it is not
        // returned; "<name>.normalmap" is looked up, or else made with the colour and alpha bits
        // cleared.
        if (normalMap ? !isPicture : !isNormalMap) {
            // The first normal-map use: what the texture was before, for a later picture use.
            if (normalMap && !isNormalMap) image->m_flagsBeforeNormalMap = flags;
            return texture;
        }
        String name = image->getName();
        name += normalMap ? NORMAL_MAP_SUFFIX : PICTURE_SUFFIX;
        // A found sibling is tested again by the loop, since it may already serve the other kind;
        // its own sibling then gets a further suffix.
        if (Texture* found = m_textureNames.find(name.c_str())) {
            texture = found;
            continue;
        }
        int siblingFlags;
        // A picture sibling of a texture first used as a normal map gets back the flags it had
        // before that use; otherwise only the normal-map bit is removed.
        if (normalMap)
            siblingFlags = flags & ~(TEX_COLOR | TEX_ALPHA_MAP | TEX_ALPHA_1BIT);
        else if (image->m_flagsBeforeNormalMap >= 0)
            siblingFlags = image->m_flagsBeforeNormalMap;
        else
            siblingFlags = flags & ~TEX_NORMAL_MAP;
        ImageTexture* sibling = image->makeSibling(name, siblingFlags);
        // Added under its suffixed name, so the next use of that kind finds it at the look-up
        // above.
        addTexture(sibling);
        return sibling;
    }
    return texture;
}

Texture* MetaScene::getImageTexture(Binfile* archive, const char* name) {
    // Any texture of that name is returned, whatever its type; flags 0 adds nothing to it.
    if (Texture* found = findTexture(name, 0)) return found;
    ImageTexture* texture = new ImageTexture(getEngine());
    texture->setFlags(TEX_NONPOW2 | TEX_NOSCALE);
    texture->setSource(archive, name, true);
    // The order is load, then add to the index, then preload; getCaptureTexture follows the same
    // order.
    texture->load();
    addTexture(texture);
    texture->preload();
    return texture;
}

void MetaScene::reloadImageTexture(Binfile* archive, const char* name, const char* fileName,
                                   int flags) {
    Texture* tex = findTexture(name, flags);
    CHECK(tex != 0);
    // The early returns cover a missing name or a non-image texture when CHECK does not stop the
    // run.
    if (!tex) return;
    CHECK(tex->getType() == IMAGE_TEXTURE);
    if (tex->getType() != IMAGE_TEXTURE) return;
    ImageTexture* image = static_cast<ImageTexture*>(tex);
    // The name is saved and restored, so the texture stays findable under its old name whatever
    // setSource or load made of it.
    String oldName = image->getName();
    image->setSource(archive, fileName, true);
    // The texture is loaded already: it is read again from the new file.
    image->m_loaded = false;
    image->load();
    image->setName(oldName);
    image->preload();
}

Texture* MetaScene::getCaptureTexture(int source, const char* name) {
    if (Texture* found = findTexture(name, 0)) return found;
    TextureCapture* texture = new TextureCapture(getEngine());
    texture->setSource(source, name);
    texture->load();
    addTexture(texture);
    texture->preload();
    return texture;
}

Texture* MetaScene::getRenderTargetTexture(const char* name) {
    Engine* engine = getEngine();
    // With no engine the target is 0 by 0.
    return getRenderTargetTexture(name, engine ? engine->displayWidth : 0,
                                  engine ? engine->displayHeight : 0);
}

Texture* MetaScene::getRenderTargetTexture(const char* name, int width, int height) {
    // A found texture gets TEX_COLOR ORed into its flags.
    if (Texture* found = findTexture(name, TEX_COLOR)) return found;
    Texture* texture =
        new RenderTargetTexture(getEngine(), String(name ? name : ""), width, height);
    addTexture(texture);
    return texture;
}

void MetaScene::removeTexture(const char* name) {
    Texture* texture = m_textureNames.find(name);
    if (!texture) return;
    m_textures.erase(std::find(m_textures.begin(), m_textures.end(), texture));
    delete texture;
}

Texture* MetaScene::getTexture(int i) const {
    return i >= 0 && i < (int)m_textures.size() ? m_textures[(size_t)i] : nullptr;
}

Texture* MetaScene::findSequenceFrame(const Binfile* archive, const std::string& folded) const {
    // find, not operator[], so a look-up never creates an entry for an unknown archive.
    auto in = m_sequenceFrames.find(archive);
    if (in == m_sequenceFrames.end()) return nullptr;
    auto found = in->second.members.find(folded);
    return found == in->second.members.end() ? nullptr : found->second;
}

void MetaScene::addSequenceFrame(const Binfile* archive, const std::string& folded,
                                 Texture* frame) {
    // operator[] creates the archive entry; on a duplicate name, emplace fails and the given frame
    // is deleted, so callers must use the frame findSequenceFrame returns, not the pointer they
    // passed.
    if (frame && !m_sequenceFrames[archive].members.emplace(folded, frame).second) delete frame;
}

std::shared_ptr<const SequenceTexture::Frames> MetaScene::findSequenceFrames(
    const Binfile* archive, const std::string& key) const {
    auto in = m_sequenceFrames.find(archive);
    if (in == m_sequenceFrames.end()) return nullptr;
    auto found = in->second.sequences.find(key);
    return found == in->second.sequences.end() ? nullptr : found->second;
}

void MetaScene::keepSequenceFrames(const Binfile* archive, const std::string& key,
                                   std::shared_ptr<const SequenceTexture::Frames> frames) {
    // emplace keeps the first list stored under a key; a later list for the same key is simply
    // released.
    if (frames) m_sequenceFrames[archive].sequences.emplace(key, std::move(frames));
}

// Surfaces and loaded objects ------------------------------------------------------------------

Surface* MetaScene::findSurface(const char* fullName) const {
    // A null name is searched as empty text.
    auto it = m_surfacesByName.find(fullName ? fullName : "");
    return it == m_surfacesByName.end() ? nullptr : it->second;
}

void MetaScene::addSurface(Surface* surface) {
    if (!surface) return;
    m_surfaces.push_back(surface);
    // emplace never replaces, so a later surface of the same name is owned but not found by name;
    // addLWObject does the same.
    m_surfacesByName.emplace(surface->getName().c_str(), surface);
}

LWObject* MetaScene::findLWObject(const char* fileName) const {
    auto found = m_objectsByFile.find(fileName ? fileName : "");
    return found == m_objectsByFile.end() ? nullptr : found->second;
}

void MetaScene::addLWObject(LWObject* object) {
    if (!object) return;
    m_objects.push_back(object);
    m_objectsByFile.emplace(object->getFileName().c_str(), object);
}

// Preparation and device notifications ---------------------------------------------------------

void MetaScene::prepare(LoadingScreen* screen) {
    size_t n = m_textures.size();
    for (size_t j = 0; j < n; ++j) {
        // Textures fill 0.70 to 0.72: with n = 4 and j = 2 the value is 0.71. With n = 0 the loop
        // does not run, so there is no division by zero.
        if (screen) screen->update(0.7f + 0.02f * (float)j / (float)n);
        m_textures[j]->load();
        m_textures[j]->preload();
    }
    // false makes the objects load no textures; they are only marked prepared.
    for (LWObject* object : m_objects) object->prepare(false);
    // A scene is prepared at its first place; at a later place it is already what a repeated
    // preparation would make it, and only its progress is reported.
    size_t count = m_scenes.size(), first = 0;
    for (size_t j = 0; j < count; ++j) {
        LW6Scene* scene = m_scenes[j];
        const float start = 0.72f + 0.28f * (float)j / (float)count;
        // first walks m_sceneStore in step with m_scenes. Example: m_scenes A, B, A and store A,
        // B: j=0 matches A and j=1 matches B, while at j=2 first is 2 and past the store, so A is
        // only a repeat. This relies on the store being in first-place order.
        const bool repeated = first >= m_sceneStore.size() || m_sceneStore[first] != scene;
        if (!repeated) ++first;
        // A failed scene is skipped after first has advanced, so later scenes stay aligned with
        // the store.
        if (scene->isLoadFailed()) continue;
        if (!repeated)
            scene->prepare(screen, start, 0.28f / (float)count);
        else if (screen && scene->getNumObjects() > 0)
            screen->update(start);
    }
    if (screen) screen->update(1.0f);
}

void MetaScene::onDeviceLost() {
    // The store is used so each scene hears of the loss once.
    for (LW6Scene* scene : m_sceneStore) scene->onDeviceLost();
    for (Texture* texture : m_textures) texture->onDeviceLost();
    for (LWObject* object : m_objects) object->onDeviceLost();
}

void MetaScene::onDeviceReset() {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    if (device) {
        // The defaults go in before scenes, textures and objects are told, so anything they set on
        // reset overrides them.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_CLIPPING, TRUE);
        device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
        device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
        // On every stage, colour and alpha are disabled, so no stage blends until drawing sets it
        // up.
        for (DWORD i = 0; i < engine->caps.MaxTextureBlendStages; ++i) {
            device->SetSamplerState(i, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(i, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
            device->SetSamplerState(i, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
            device->SetSamplerState(i, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
            device->SetSamplerState(i, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
            device->SetTextureStageState(i, D3DTSS_COLOROP, D3DTOP_DISABLE);
            device->SetTextureStageState(i, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            device->SetTextureStageState(i, D3DTSS_RESULTARG, D3DTA_CURRENT);
        }
    }
    for (LW6Scene* scene : m_sceneStore) scene->onDeviceReset();
    for (Texture* texture : m_textures) texture->onDeviceReset();
    for (LWObject* object : m_objects) object->onDeviceReset();
}

CollisionHandler* MetaScene::getCollisionHandler() const {
    Engine* engine = getEngine();
    // While the switch is off, the handler is hidden but still held, and it is deleted with the
    // metascene.
    return engine && engine->collisionDetection ? m_collisionHandler : nullptr;
}

void MetaScene::setCollisionHandler(CollisionHandler* handler) {
    // Without this guard, passing the held handler again would delete it and keep the dangling
    // pointer.
    if (handler == m_collisionHandler) return;
    delete m_collisionHandler;
    m_collisionHandler = handler;
}

void MetaScene::destroyCollisionModel(CollisionModel* model) {
    // With no handler, the call does nothing.
    if (m_collisionHandler) m_collisionHandler->destroyCollisionModel(model);
}

// Loaded objects -------------------------------------------------------------------------------

LWObject::LWObject(MetaScene* owner, const char* fileName)
    : m_owner(owner),
      m_fileName(fileName ? fileName : ""),
      m_surfaceCount(0),
      m_surfaces(nullptr),
      m_prepared(false) {}

LWObject::~LWObject() {
    // The meshes of layers numbered out of file order lie scattered over the heap: each is
    // fetched a few deletions ahead.
    const size_t n = m_layers.size();
    for (size_t i = 0; i < n; ++i) {
        // The mesh eight places ahead is prefetched in 64-byte steps over its PolyMesh object;
        // null layers are skipped, and the hint does not change what is deleted.
        if (i + 8 < n && m_layers[i + 8])
            for (size_t b = 0; b < sizeof(PolyMesh); b += 64)
                __builtin_prefetch((const char*)m_layers[i + 8] + b);
        delete m_layers[i];
    }
    // Only the pointer array is freed; the surfaces it points to are not deleted here.
    delete[] m_surfaces;
}

void LWObject::prepare(bool createTextures) {
    // Textures load only on a first prepare with createTextures; m_prepared is set either way, so
    // any later call loads nothing. MetaScene::prepare passes false.
    if (createTextures && !m_prepared)
        for (int i = 0; i < m_surfaceCount; ++i) {
            Surface* surface = m_surfaces[i];
            // Slots never given a surface are null, because setSurfaceCount value-initializes the
            // array.
            if (!surface) continue;
            for (int k = 0; k < surface->getTextureLayerCount(); ++k) {
                TextureLayer* layer = surface->getTextureLayer(k);
                if (layer && layer->m_texture) layer->m_texture->load();
            }
        }
    m_prepared = true;
}

void LWObject::onDeviceLost() {
    for (PolyMesh* mesh : m_layers)
        if (mesh) mesh->onDeviceLost();
}

void LWObject::onDeviceReset() {
    for (PolyMesh* mesh : m_layers)
        if (mesh) mesh->onDeviceReset();
}

PolyMesh* LWObject::getLayer(int layer) const {
    return layer >= 0 && layer < (int)m_layers.size() ? m_layers[(size_t)layer] : nullptr;
}

void LWObject::setLayer(int layer, PolyMesh* mesh) {
    // Example: with two layers, setLayer(5, m) grows the list to six, and slots 2 to 4 are null.
    if (layer < 0) return;
    if (layer >= (int)m_layers.size()) m_layers.resize((size_t)layer + 1, nullptr);
    // The old mesh is deleted unless it is the same pointer; passing null deletes it and empties
    // the slot.
    if (m_layers[(size_t)layer] != mesh) delete m_layers[(size_t)layer];
    m_layers[(size_t)layer] = mesh;
}

Surface* LWObject::getSurface(int i) const {
    return i >= 0 && i < m_surfaceCount ? m_surfaces[i] : nullptr;
}

void LWObject::setSurfaceCount(int count) {
    // Resizing discards every surface slot; a negative count becomes 0, and the new array starts
    // all null.
    delete[] m_surfaces;
    m_surfaces = nullptr;
    m_surfaceCount = count > 0 ? count : 0;
    if (m_surfaceCount > 0) m_surfaces = new Surface*[(size_t)m_surfaceCount]();
}

void LWObject::setSurface(int i, Surface* surface) {
    // An index outside the current count is silently ignored.
    if (i >= 0 && i < m_surfaceCount) m_surfaces[i] = surface;
}
