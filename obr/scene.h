// LW6Scene: one loaded LightWave scene. Its camera, object and light nodes (held by SceneBase),
// the global settings of the scene file (ambient light, fog, backdrop, frame range), its particle
// emitters and modifiers, anti-portals and motion-mixer data, and a rigid-body physics world with
// its collision spaces and the two 50 x 50 tables the contact callback reads. The scene reader
// fills a scene, prepare readies it for drawing, and the frame pass draws it from a camera or a
// light.
//
// The physics world is built but never advanced: nothing hands nearCallback to a collision query.
// The callback and the tables are what a simulation step would use.
#pragma once

#include <d3d9.h>
#include <ode/ode.h>

#include <memory>
#include <string>
#include <vector>

#include "common/binfile/array.h"
#include "common/binfile/str.h"
#include "obr/3dmath.h"
#include "obr/scenebase.h"
#include "obr/value.h"

class AntiPortal;
class Binfile;
class Drawable;
class Envelope;
class EnvelopeBlock;
class FxEmitter;
class FxModifier;
class LoadingScreen;
class LWObject;
class MetaScene;
class MixerActor;
class MixerMotion;
class NodeObjectOdeGeom;
class Texture;
struct ID3DXFont;

// The light held by each fixed-function device light slot: slot i holds element i. The frame
// pass fills it; switchOffLights empties it.
extern std::vector<Light*> g_deviceLights;

// One collision space of a scene. Its index in the scene's space list is its number, which the
// space carries as its ODE data (an integer in the pointer: space 0 reads as null).
struct OdeSpace {
    dSpaceID space = nullptr;
    String name;
    int type = 0;    // 0 simple space, 1 hash space
    int parent = 0;  // index of the parent space, -1 for none
};

// How contacts between two collision surfaces are made.
class ContactSettings {
public:
    // The most contacts one pair may make.
    enum { MAX_CONTACTS = 32 };

    ContactSettings();

    // The settings for one contact, as a copy; these ignore the contact.
    virtual ContactSettings getSettings(const dContactGeom& contact) const;
    virtual int maxCollisions() const { return m_maxContacts; }

    int m_maxContacts;  // 16; never above MAX_CONTACTS
    dSurfaceParameters m_surface;
    dVector3 m_frictionDirection;
    bool m_makeJoints;         // contacts found become contact joints
    bool m_onlyEnabledBodies;  // a pair collides only while neither geometry's body is disabled
};

// Contact settings by pair of collision-surface indices 0 to 49; every pair starts at the
// default record, and setting a pair sets both orders. The table of pairs is made when the first
// pair is set.
class ContactSettingsTable {
public:
    enum { SIZE = 50 };

    ContactSettingsTable();
    ContactSettingsTable(const ContactSettingsTable&) = delete;
    ContactSettingsTable& operator=(const ContactSettingsTable&) = delete;

    // A pair outside 0..49 (the indices come from scene files) answers the default record.
    ContactSettings* get(int a, int b);
    // A pair outside 0..49, or no settings, is reported and ignored.
    void set(int a, int b, ContactSettings* settings);
    ContactSettings* getDefault() { return &m_default; }

private:
    ContactSettings m_default;
    std::unique_ptr<ContactSettings*[]> m_entries;
};

// Whether two collision spaces (or a space with itself) are tested against each other.
class SpacePairFilter {
public:
    // The record as a copy.
    virtual SpacePairFilter getFilter() const { return *this; }

    bool m_collide = false;
};

// Filters by pair of space indices 0 to 49: the diagonal starts at the same-space record, every
// other pair at the different-spaces record; setting a pair sets both orders. The table of pairs
// is made when the first pair is set.
class SpacePairTable {
public:
    enum { SIZE = 50 };

    SpacePairTable();
    SpacePairTable(const SpacePairTable&) = delete;
    SpacePairTable& operator=(const SpacePairTable&) = delete;

    // A pair outside 0..49 answers the different-spaces record.
    SpacePairFilter* get(int a, int b);
    // A pair outside 0..49, or no filter, is reported and ignored.
    void set(int a, int b, SpacePairFilter* filter);
    SpacePairFilter* getDifferentSpaces() { return &m_different; }
    SpacePairFilter* getSameSpace() { return &m_same; }

private:
    SpacePairFilter m_different;
    SpacePairFilter m_same;
    std::unique_ptr<SpacePairFilter*[]> m_entries;
};

// One element of the render list: the object, its sort key and its mesh's sort flag.
struct DrawListEntry {
    Object* object = nullptr;
    float key = 0.0f;
    bool sortFlag = false;

    DrawListEntry() = default;
    DrawListEntry(Object* o, float k, bool flag) : object(o), key(k), sortFlag(flag) {}
    // Unflagged meshes first, by ascending key; then flagged ones, by ascending key (the key of
    // a flagged mesh is its negated depth, so they go back to front). A NaN key sorts as
    // +infinity within its group, so the order stays strict and weak.
    bool operator<(const DrawListEntry& other) const;
};
typedef std::vector<DrawListEntry> DrawList;
typedef std::vector<AntiPortal*> AntiPortalList;

class LW6Scene : public SceneBase {
public:
    // Takes its engine from the owner. The physics world and the debug font are made when they
    // are first asked for, so that a scene costs neither unless it uses it.
    explicit LW6Scene(MetaScene* owner);
    // Deletes the particle effects and the motion-mixer data, destroys the contact group, every
    // top-level space (with what is inside it) and the world, and releases the font; SceneBase
    // deletes the nodes.
    ~LW6Scene() override;
    LW6Scene(const LW6Scene&) = delete;
    LW6Scene& operator=(const LW6Scene&) = delete;

    LW6Scene* asScene() override { return this; }
    // Device loss and reset of every object, then every light, then every camera.
    virtual void onDeviceLost();
    virtual void onDeviceReset();
    // Draws the render list in its order, each object with its own lights.
    virtual void renderList(double time, Node* camera, DrawList& list);

    // Readies the scene for drawing: the lights, every object (reporting start + span * i / n to
    // the screen before object i), the background texture, the scene size, fresh matrices. Runs
    // again in full when called again; a LoadingAbortedException of the screen passes through.
    void prepare(LoadingScreen* screen, float start, float span);
    // Draws the scene once from a viewpoint (a camera, a light or a mirror camera); nests for
    // mirrors.
    void render(double time, Node* camera);
    // Culls every object against the camera and the anti-portals, sorts the visible ones, fits
    // the camera's depth range and draws the list. antiPortals is filled at depth 1 only.
    void cullAndSort(double time, Node* camera, AntiPortalList& antiPortals);
    // Rebuilds the object's light list and sets the lights for its draw on the active path.
    void setupObjectLights(double time, Node* camera, Object* object);
    void setupFog();
    // Puts every prepared light that is on into the device slots (not enabled) and disables the
    // slots beyond them.
    void setupFixedFunctionLights(double time, Node* camera);
    void renderLensFlares(double time, Node* camera, AntiPortalList& antiPortals);
    void updateParticles(double time, Node* camera);
    // A whole frame into the scene's own target or the back buffer (the application does not
    // use it).
    void renderFrame(double time, bool clear);

    MetaScene* getOwner() const { return m_owner; }
    void setOwner(MetaScene* owner) { m_owner = owner; }
    String getName() const { return m_name; }
    void setName(const char* name) { m_name = name; }

    // Ambient colour channels at the time.
    Vec3 getAmbientColor(double time);
    // Channel 0 red, 1 green, 2 blue (clamped to those).
    EnvelopedValue& ambientColor(int channel) {
        return m_ambientColor[channel < 0 ? 0 : channel > 2 ? 2 : channel];
    }
    EnvelopedValue& getAmbientIntensity() { return m_ambientIntensity; }
    EnvelopedValue& getGlobalLightIntensity() { return m_globalLightIntensity; }
    void setGlobalLightIntensity(float intensity) { m_globalLightIntensity.setValue(intensity); }
    EnvelopedValue& getGlobalFlareIntensity() { return m_globalFlareIntensity; }

    int getCameraCount() const { return cam.getSize(); }
    // False when the index is not below the camera count; else that camera becomes current.
    bool setCurrentCamera(unsigned index);
    int getCurrentCameraIndex() const { return m_currentCameraIndex; }

    // Settings of the scene file.
    double getTimeOffset() const { return m_timeOffset; }
    bool isFixedTime() const { return m_fixedTime; }
    double getPreviewFirstFrame() const { return m_previewFirstFrame; }
    double getPreviewLastFrame() const { return m_previewLastFrame; }
    void setPreviewFrames(double first, double last) {
        m_previewFirstFrame = first;
        m_previewLastFrame = last;
    }
    double getFirstFrame() const { return m_firstFrame; }
    double getLastFrame() const { return m_lastFrame; }
    void setFirstFrame(double frame) { m_firstFrame = frame; }
    void setLastFrame(double frame) { m_lastFrame = frame; }
    double getFramesPerSecond() const { return m_framesPerSecond; }
    void setFramesPerSecond(double fps) { m_framesPerSecond = fps; }
    const Color& getBackdropColor() const { return m_backdropColor; }
    void setBackdropColor(const Color& c) { m_backdropColor = c; }
    float getSceneSize() const { return m_sceneSize; }
    Texture* getBackgroundTexture() const { return m_backgroundTexture; }
    void setBackgroundTexture(Texture* texture) { m_backgroundTexture = texture; }
    int getFogType() const { return m_fogType; }
    void setFogType(int type) { m_fogType = type; }
    // The current camera's own fog distances when it overrides them, else the scene's.
    float getFogMinDistance() const;
    float getFogMaxDistance() const;
    void setFogDistances(float start, float end) {
        m_fogStart = start;
        m_fogEnd = end;
    }
    const Color& getFogColor() const { return m_fogColor; }
    void setFogColor(const Color& c) { m_fogColor = c; }
    bool isBackdropWithoutFog() const { return m_backdropWithoutFog; }
    void setBackdropWithoutFog(bool b) { m_backdropWithoutFog = b; }
    int getLoadCounter() const { return m_loadCounter; }
    void setLoadCounter(int counter) { m_loadCounter = counter; }
    double getLastParticleTime() const { return m_lastParticleTime; }
    void setLastParticleTime(double t) { m_lastParticleTime = t; }
    Node* getCameraTarget() const { return m_cameraTarget; }
    void setCameraTarget(Node* node) { m_cameraTarget = node; }
    int getGridNumber() const { return m_gridNumber; }
    void setGridNumber(int n) { m_gridNumber = n; }
    float getGridSize() const { return m_gridSize; }
    void setGridSize(float s) { m_gridSize = s; }
    int getRenderDepth() const { return m_renderDepth; }
    IDirect3DSurface9* getOwnColorTarget() const { return m_ownColorTarget; }
    IDirect3DSurface9* getOwnDepthTarget() const { return m_ownDepthTarget; }
    // The debug font, made on the first call (null when it cannot be made).
    ID3DXFont* getFont();

    // Owned particle effects and motion-mixer data; anti-portals are objects of obj.
    Array<FxEmitter*>& getEmitters() { return m_emitters; }
    Array<FxModifier*>& getModifiers() { return m_modifiers; }
    Array<AntiPortal*>& getAntiPortals() { return m_antiPortals; }
    Array<MixerMotion*>& getMixerMotions() { return m_mixerMotions; }
    Array<MixerActor*>& getMixerActors() { return m_mixerActors; }

    // Physics. The world and its contact group are made on the first call of either.
    dWorldID getWorld() const;
    dJointGroupID getContactGroup() const;
    const Vec3& getGravity() const { return m_gravity; }
    ContactSettingsTable& getContactSettingsTable() { return m_contactSettings; }
    SpacePairTable& getSpacePairTable() { return m_spacePairs; }
    // A space of type 0 (simple) or 1 (hash) inside the parent's space (-1: none), appended with
    // its index as its data. Another type or a parent that names no space is reported and adds
    // nothing.
    void addSpace(int type, const char* name, int parent);
    // A copy of the record; an index that names none is reported and answers a record without
    // space.
    OdeSpace findSpace(int index) const;
    int getSpaceCount() const { return (int)m_spaces.size(); }
    // The space number a space carries (dGeomGetData).
    static int spaceNumber(dSpaceID space);
    int getContactsFound() const { return m_contactsFound; }
    int getContactJointsMade() const { return m_contactJointsMade; }
    // The ODE near callback; data is the scene.
    static void nearCallback(void* data, dGeomID o1, dGeomID o2);

    // Scene building (the application does not use these).
    LWObject* addObjectFromFile(Binfile* archive, const char* fileName);
    LWObject* addOdeGeomFromFile(Binfile* archive, const char* fileName, int geomType,
                                 int surface, int space, const Vec3& scale);
    NodeObjectOdeGeom* addOdeGeom(int geomType, int surface, int space, const Vec3& scale,
                                  const char* name);
    using SceneBase::addObject;
    Object* addObject(const char* name);
    Object* addObjectLayer(Binfile* archive, const char* fileName, unsigned layer);
    void replaceObjectLayer(int index, Binfile* archive, const char* fileName, unsigned layer);
    // Removing a node deletes it and every reference to it: other nodes' parent, target, goal
    // and parent-bone links, joints' bodies and geometries' transform parents, the emitters it
    // owns and the modifiers it owns or is the target of, the anti-portal list, the camera
    // target, the current camera (camera 0 takes over, or none), the mixer actors' items, the
    // device lights and the viewer's pick. The later nodes of its list move down one place;
    // excluded-light lists go on naming the lights they named.
    void removeObject(int index);
    using SceneBase::addCamera;
    Camera* addCamera(bool makeCurrent);
    void removeCamera(int index);
    using SceneBase::addLight;
    Light* addLight();
    void removeLight(int index);
    // Removes every object, every camera and every light of that load, as above.
    void removeLoad(int loadId);
    // The instance-th (from 0) mixer actor of that name, or null; its index, or -1.
    MixerActor* findActor(const char* name, int instance);
    int findActorIndex(const char* name, int instance);
    // A new actor of that name at the end of the actor list.
    MixerActor* addActor(const std::string& name);

    // The object reader's look-ups: the loaded object file (read and cached on first use) and the
    // mesh of one of its layers, null when there is none.
    LWObject* getLWObject(Binfile* archive, const char* fileName);
    Drawable* getObjectLayer(Binfile* archive, const char* fileName, unsigned layer);
    Drawable* getObjectLayerByName(Binfile* archive, const char* fileName, const char* layerName);
    // Opens the member, checks its format tag and reads it with loadLWO2; null on failure.
    LWObject* loadLWOFile(Binfile* archive, const char* fileName);
    // Reads an LWO2 object from the open file (taken whole into memory): one mesh per layer, the
    // surface tags registered in the metascene.
    LWObject* loadLWO2(Binfile* archive, Binfile* file, const char* fileName);

    // Reads a LightWave scene file ("LWSC" 3) of the archive into this scene, adding to what the
    // scene holds. False, with the scene marked failed, when the file is missing, is no scene
    // file or names no camera.
    bool loadLWS(Binfile* archive, const char* name, LoadingScreen* screen, float progressStart,
                 float progressSpan);
    // A load of this scene failed: the scene is neither prepared nor drawn.
    bool isLoadFailed() const { return m_loadFailed; }
    void setLoadFailed(bool failed) { m_loadFailed = failed; }
    // The token after the first "MotionMixer" of the last file read, 0 when there was none.
    int getMotionMixerPosition() const { return m_mixerPosition; }

    // Token readers of the file being read. Past the last token every reader gives the empty
    // token (0 for the numbers). Integers saturate to the int range; a number that is not finite
    // is reported and reads as 0.
    std::string nextToken();
    int nextInt();
    double nextFloat();
    // A hexadecimal item id; 0 when the token is not hexadecimal.
    int nextItemId();
    // Consumes a "{" at the index, then gives the next token.
    std::string nextBlockName();
    // Consumes a "}" at the index and answers true; else consumes nothing.
    bool endOfBlock();
    // Skips through the "}" that closes the block the index stands in (or opens at it).
    void skipBlock();
    // After nextBlockName, an entry no reader knows: a block (its name had a "{" in front) is
    // skipped through its "}"; a plain key with the rest of its line up to a "}", and a block
    // that opens on that line with it. With where (the block it stands in, as a message names
    // it), the entry is reported, once per load.
    void skipEntry(const char* where = nullptr);
    // Skips through the "}" that closes the block whose name was just read; every "{" on the
    // way, one at the index too, opens a nested block.
    void skipNamedBlock();

    // The node an item id of a file names, with that file's item bases; null for none.
    Node* findItem(int id, int objectBase, int lightBase, int cameraBase);
    // The first object of exactly that name, or null.
    Object* findObjectByName(const std::string& name);
    // A clip block: the texture of its last still, or null.
    Texture* readClip(Binfile* archive);
    // A volumetric handler block after its class: a HyperVoxel renderer with its parameters and
    // texture layers for each object it names.
    void readHyperVoxels(Binfile* archive);
    // Writes the scene as a scene file at the path (a subset of the grammar the reader reads).
    // False, reported with the path, when the file cannot be opened or written.
    bool saveLWS(const char* path);
    // After a key: "(envelope)" and the block of an envelope of two keys or more, else the value
    // at time 0 (in degrees, for radians kept, when degrees is set) and the line end.
    void writeValue(Binfile* file, EnvelopedValue* value, bool degrees = false);
    // One envelope block; fewer than two keys make the constant block of their value.
    void writeEnvelope(Binfile* file, Envelope* envelope);
    // One envelope block of one key: the value's constant.
    void writeConstantEnvelope(Binfile* file, EnvelopedValue* value);
    // "NumChannels" and the channel blocks (six for a camera, else nine).
    void writeMotion(Binfile* file, Node* node);

    // A motion block into the node's nine channels (a null node: read and dropped).
    void readMotion(Node* node);
    // One envelope block: a constant for none or one key, else an envelope.
    void readChannelValue(EnvelopedValue* value, bool degrees);
    // The keys and behaviours of one envelope block; the index stays at its closing "}".
    Envelope* readCurve(bool degrees);
    // "(envelope)" and the envelope block after it.
    void readEnvelopedValue(EnvelopedValue* value, bool degrees);
    // A master-handler block after its "Plugin" and handler class: the motion mixer's block is
    // skipped (its data are read after the main pass), the physics master's collision spaces are
    // made.
    void readMasterPlugin(Binfile* archive);
    // The motion-mixer block at the token index: actors, their items (ids with the file's item
    // bases) and motions, whose channel envelopes join mixes on the items' channels.
    void readMotionMixer(int objectBase, int lightBase, int cameraBase);

    // Debug drawing (the application does not use these).
    void drawLine(const Vec3& from, const Vec3& to, const Color& color);
    void drawText(const Vec3& position, const char* text, const Color& color);
    void drawTextureQuad(Texture* texture);
    // Disables every device light slot of g_deviceLights, empties it and hides the scene.
    void switchOffLights();

private:
    // The debug font's three calls: a 12-pixel "Verdana" on the current device (null when it
    // cannot be made), drawing zero-terminated text at a rectangle's top left without clipping,
    // and its release.
    static ID3DXFont* createDebugFont(IDirect3DDevice9* device);
    static void drawDebugText(ID3DXFont* font, const char* text, const RECT& rect, D3DCOLOR color);
    static void releaseDebugFont(ID3DXFont* font);

    void collideGeometries(dGeomID o1, dGeomID o2);
    // Removes the nodes of the lists for which `gone` answers true, with every reference to them.
    template <typename Gone>
    void removeNodes(Gone gone);
    void makeWorld() const;

    ID3DXFont* m_font;
    bool m_fontMade;
    MetaScene* m_owner;
    double m_timeOffset;
    bool m_fixedTime;
    double m_previewFirstFrame, m_previewLastFrame;
    double m_firstFrame, m_lastFrame;
    double m_framesPerSecond;
    Color m_backdropColor;
    float m_sceneSize;
    Array<FxEmitter*> m_emitters;
    Array<FxModifier*> m_modifiers;
    ContactSettingsTable m_contactSettings;
    SpacePairTable m_spacePairs;
    IDirect3DSurface9* m_ownColorTarget;
    IDirect3DSurface9* m_ownDepthTarget;
    String m_name;
    int m_loadCounter;
    Texture* m_backgroundTexture;
    Array<AntiPortal*> m_antiPortals;
    Array<MixerMotion*> m_mixerMotions;
    Array<MixerActor*> m_mixerActors;
    EnvelopedValue m_ambientColor[3];
    EnvelopedValue m_ambientIntensity;
    EnvelopedValue m_globalLightIntensity;
    EnvelopedValue m_globalFlareIntensity;
    int m_fogType;
    float m_fogStart, m_fogEnd;
    Color m_fogColor;
    bool m_backdropWithoutFog;
    mutable dWorldID m_world;
    mutable dJointGroupID m_contactGroup;
    Vec3 m_gravity;
    std::vector<OdeSpace> m_spaces;
    int m_contactsFound, m_contactJointsMade;
    double m_lastParticleTime;
    Node* m_cameraTarget;
    int m_gridNumber;
    float m_gridSize;
    int m_currentCameraIndex;
    int m_renderDepth;

public:
    // The state of one load of a scene file (the reader's own).
    struct Reader;

private:
    friend class SceneFileKeys;
    friend class HyperVoxelBlock;
    friend class MotionMixerReader;
    friend class EnvelopeBlock;
    // The envelope of the keys and behaviours an envelope block held.
    Envelope* makeEnvelope(const EnvelopeBlock& block);
    // The header, the passes over the tokens, the resolution and the bodies of one load.
    bool readTokens(Binfile* archive, LoadingScreen* screen, float progressStart,
                    float progressSpan);

    // Plug-in blocks of the main pass, from the token after the handler class; the object is the
    // current one (null when none is open: the block is read and dropped). pluginIndex is the
    // index of the block's "Plugin" token, whose line the reports name.
    void readLevelOfDetailBlock(Binfile* archive, Object* object);
    void readDisplacementBlock();
    void readCustomObjectBlock(Object* object, int pluginIndex);
    void readBodyBlock(Object* object, int pluginIndex);
    void readJointBlock(Object* object, int pluginIndex);
    void readGeomBlock(Object* object, int pluginIndex);
    void readPhysicsMaster();
    // A plug-in block read key by key, and where it ends: at its "}", or, when it has none, at
    // "EndPlugin", "Plugin" or another key of the main pass, whichever comes first. A key of the
    // main pass that the block's "}" follows before any other such key is the block's own.
    struct PluginBlock {
        enum Shape {
            KEYS,       // keys up to the first "}"
            SUBBLOCKS,  // keys and "{" ... "}" sub-blocks up to its own "}"
            SUBBLOCK,   // a sub-block's keys up to the first "}"; a "{" opens the next one
        };
        int start;          // the token whose line a report names
        const char* what;   // the block as a report names it
        Shape shape;
        int closedAt = -1;  // the "}" found ahead: the keys before it are the block's
    };
    // Before each key of the block: true at its end. A "}" that ends the block is consumed; what
    // ends a block without its "}" is left for the main pass, and the block is reported, once per
    // load, with its line and the line the reading goes on at.
    bool endOfPluginBlock(PluginBlock& block);
    // The block dropped through its end.
    void skipPluginBlock(PluginBlock& block);
    // The index of the "}" that closes a block of that shape, looked for from the token at from;
    // -1 when "EndPlugin", a key of the main pass (or, in a sub-block, a "{") or the end comes
    // first.
    int closingBraceAhead(int from, PluginBlock::Shape shape) const;
    // That a skipped block runs to the end of the file (once per load).
    void reportUnclosedBlock();
    // "file, line n" of a token of the file being read ("file" past the last token).
    std::string tokenOrigin(int index) const;
    // One line of the log: the token's origin and the text.
    void reportAtToken(int index, const std::string& text);
    // Moves the index on by count tokens, at most to the end of the tokens; a count that runs
    // past the end (or is negative) is reported with the token that gave it.
    void skipTokens(long count, int countIndex, const char* what);
    // The node an item id of the file being read names, with its item bases.
    Node* findFileItem(int id);

    // The file being read: its text, the token table into it and the reader's position.
    Reader* m_reader = nullptr;
    char* m_text = nullptr;
    char** m_tokens = nullptr;
    int m_tokenCount = 0;
    int m_tokenIndex = 0;
    int m_mixerPosition = 0;
    bool m_blockNameOpened = false;  // the last nextBlockName passed over a "{"
    bool m_loadFailed = false;
};
