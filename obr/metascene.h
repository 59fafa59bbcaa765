// MetaScene: the scenes of a run and what they share: textures by name, surfaces by full name
// (object file name and surface name joined by '@') and loaded LWO2 objects by file name, so that
// a picture, a surface or an object used by several scenes or objects is read and uploaded once.
// It prepares everything after loading, with progress for a loading screen, and passes device
// loss and reset on to all of it; on a reset it first restores the default device states.
//
// Look-ups are by exact, case-sensitive names; of several of one name the one added first wins.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/binfile/str.h"
#include "obr/engineobject.h"
#include "obr/generatedtexture.h"
#include "obr/texturenames.h"

class Binfile;
class Camera;
class LoadingScreen;
class LW6Scene;
class LWObject;
class Object;
class Surface;
class Texture;
struct CollisionModel;
struct Vec3;

// What the viewer's collision tests and the meshes' collision models go through. The system
// has no implementation and makes none; a metascene holds one only when it is given one (tests
// do), and every caller accepts its absence.
class CollisionHandler {
public:
    virtual ~CollisionHandler() {}
    virtual void reserved() = 0;
    virtual CollisionModel* createCollisionModel(const Vec3* positions, int vertexCount,
                                                 const int* indices, int triangleCount) = 0;
    virtual void destroyCollisionModel(CollisionModel* model) = 0;
    // Whether the proxy, standing where the picked object would go, meets the scene.
    virtual bool testObject(Object* proxy, LW6Scene* scene, Object* picked, double time) = 0;
    // Whether a sphere of the radius moved from `from` by `movement` (of that length) meets the
    // scene.
    virtual bool sweepCamera(const Vec3& from, const Vec3& movement, float length, float radius,
                             LW6Scene* scene, double time) = 0;
};

class MetaScene : public EngineObject {
public:
    MetaScene(Engine* engine, const char* name);
    // Unbinds every texture sampler, then deletes the scenes, the loaded objects, the surfaces
    // and the shared textures, in that order (the scenes' nodes and the objects' meshes refer to
    // surfaces and textures).
    ~MetaScene();
    MetaScene(const MetaScene&) = delete;
    MetaScene& operator=(const MetaScene&) = delete;

    const String& getName() const { return m_name; }

    // Reads one scene file into a new scene of this metascene, then prepares the metascene. The
    // scene is returned also when its load failed (it is marked so and never prepared); null,
    // reported, when there is no memory for the scene or its place in the list.
    LW6Scene* loadScene(Binfile* archive, const std::string& path);
    // A new metascene named after the list with the scenes it names (one a line); null when one
    // of them fails; an empty metascene when the list cannot be opened. Not prepared. A line that
    // names the file of an earlier line of the list is that line's scene again: each file is read
    // once, and a repeated line costs its place in the scene list.
    static MetaScene* load(Engine* engine, Binfile* archive, const char* listName,
                           LoadingScreen* screen);
    // A metascene "meta1.mts" holding "trxscene.lws", or null when that fails.
    static MetaScene* loadDefault(Engine* engine, Binfile* archive, LoadingScreen* screen);
    // "trxscene.lws" into a new scene of this metascene, added when it loads.
    void loadDefaultScene(Binfile* archive, LoadingScreen* screen);

    // Scenes: appended, owned, owner set. A scene a list holds at several places is one scene,
    // prepared, told of device loss and reset, and deleted once.
    void addScene(LW6Scene* scene);
    LW6Scene* findScene(const char* name) const;
    // A new empty scene of that name, added, then the whole metascene prepared without a screen.
    LW6Scene* createScene(const char* name);
    int getSceneCount() const { return (int)m_scenes.size(); }
    LW6Scene* getScene(int i) const;

    // Shared textures.
    void addTexture(Texture* texture);
    // The first texture of that name, with the flags (but their two lowest bits) ORed into its
    // own; null when there is none.
    Texture* findTexture(const char* name, int flags);
    // The texture a use of a picture texture draws. A normal-map use (a BUMP layer, blend mode
    // 6) turns a texture's texels into a normal map, which a picture use (any other layer, a
    // reflection image) cannot draw, so one picture texture serves one of the two: the first
    // use it gets. A use of the other kind gets the picture's texture of its kind, named after
    // the texture with NORMAL_MAP_SUFFIX or PICTURE_SUFFIX, made here on first need and shared
    // through that name. Textures other than picture textures serve every use themselves.
    Texture* textureForUse(Texture* texture, bool normalMap);
    static constexpr const char* NORMAL_MAP_SUFFIX = ".normalmap";
    static constexpr const char* PICTURE_SUFFIX = ".picture";
    // The shared texture of that name, else a new image texture of that archive member, loaded,
    // added and preloaded.
    Texture* getImageTexture(Binfile* archive, const char* name);
    // The image texture of that name read again from another file; it keeps its name.
    void reloadImageTexture(Binfile* archive, const char* name, const char* fileName, int flags);
    Texture* getCaptureTexture(int source, const char* name);
    // The render target of that name, else a new one (display-sized in the one-argument form).
    Texture* getRenderTargetTexture(const char* name);
    Texture* getRenderTargetTexture(const char* name, int width, int height);
    // The texture of that name, if any, leaves the list and is deleted.
    void removeTexture(const char* name);
    int getTextureCount() const { return (int)m_textures.size(); }
    Texture* getTexture(int i) const;

    // Frames of image sequences, shared by the archive member they come from: one texture per
    // member, whichever spelling of its name asked first, found by the archive (told by its
    // address) and the name as the archive folds it (Binfile::foldName). They are no shared
    // textures (findTexture does not know them); owned, deleted after the shared textures.
    Texture* findSequenceFrame(const Binfile* archive, const std::string& folded) const;
    // Takes the frame; when the name has one already, the frame given is deleted.
    void addSequenceFrame(const Binfile* archive, const std::string& folded, Texture* frame);
    // The lent frames that an image sequence found in the archive, kept for the sequences of
    // the same frames under a key that names them by their folded names (the reader's); null
    // when none was kept. The names an archive has stay the same while the metascene lives.
    std::shared_ptr<const SequenceTexture::Frames> findSequenceFrames(
        const Binfile* archive, const std::string& key) const;
    void keepSequenceFrames(const Binfile* archive, const std::string& key,
                            std::shared_ptr<const SequenceTexture::Frames> frames);

    // Surfaces and loaded objects.
    Surface* findSurface(const char* fullName) const;
    void addSurface(Surface* surface);
    int getSurfaceCount() const { return (int)m_surfaces.size(); }
    LWObject* findLWObject(const char* fileName) const;
    void addLWObject(LWObject* object);
    int getLWObjectCount() const { return (int)m_objects.size(); }

    // Loads and preloads the shared textures (progress 0.70 to 0.72), marks the loaded objects
    // prepared, prepares every scene (0.72 to 1.0 shared out) and reports 1.0. A
    // LoadingAbortedException of the screen leaves at once; what was prepared stays prepared.
    void prepare(LoadingScreen* screen);
    // Scenes, then shared textures, then loaded objects.
    void onDeviceLost();
    // The default render, sampler and stage states, then scenes, shared textures and loaded
    // objects.
    void onDeviceReset();

    // The handler when the engine's collisionDetection switch is on, else null.
    CollisionHandler* getCollisionHandler() const;
    // Takes the handler (the one held before is deleted); null removes it.
    void setCollisionHandler(CollisionHandler* handler);
    void destroyCollisionModel(CollisionModel* model);

private:
    // Every scene once, in the order of its first place in m_scenes; these are the owned ones.
    std::vector<LW6Scene*> m_sceneStore;
    String m_name;
    std::vector<LW6Scene*> m_scenes;
    std::vector<Texture*> m_textures;
    // The shared textures by their current names.
    TextureNames m_textureNames;
    // The sequence frames of one archive (owned) and the frame lists its sequences found.
    struct ArchiveFrames {
        std::unordered_map<std::string, Texture*, NameHash> members;
        std::unordered_map<std::string, std::shared_ptr<const SequenceTexture::Frames>, NameHash>
            sequences;
    };
    std::unordered_map<const Binfile*, ArchiveFrames> m_sequenceFrames;
    std::vector<Surface*> m_surfaces;
    // The first surface of each name (a surface's name is fixed when it is made).
    std::unordered_map<std::string, Surface*> m_surfacesByName;
    std::vector<LWObject*> m_objects;
    // The first loaded object of each file name (an object's file name is fixed when it is made).
    std::unordered_map<std::string, LWObject*> m_objectsByFile;
    CollisionHandler* m_collisionHandler;
};
