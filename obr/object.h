// Object: the node that draws something. A list of meshes chosen by distance (levels of detail),
// a colour for its subsets, an optional HyperVoxel renderer, an optional positional sound and
// per-object drawing flags. ProxyObject is an object drawn with the engine's wireframe and
// bounding-box switches inverted (the interactive viewer's stand-in).
#pragma once

#include <vector>

#include "obr/node.h"
#include "obr/objectlight.h"

class Drawable;
class HyperVoxel;
class SoundBuffer;
class SoundChannel;
class Surface;

class Object : public NodeCommon {
public:
    Object(SceneBase* scene, int index);
    // Stops the sound and deletes the sound buffer, the channel and the HyperVoxel renderer;
    // the meshes belong to their loader.
    ~Object() override;

    void onDeviceLost() override;
    void onDeviceReset() override;
    void invalidate() override;
    void updateMatrix(double time) override { Node::updateMatrix(time); }
    void updateInvMatrix(double time) override { Node::updateInvMatrix(time); }
    // Called once by the scene after loading: places the body, prepares the meshes and starts
    // the sound silently.
    virtual void prepare();
    // Draws the object's mesh for the camera's distance.
    virtual void render(double time, Node* camera);

    // Inserts a mesh before the first entry whose switch distance is at least the given one (a
    // distance that is no number goes after all others). Entries in rising distance are
    // appended; the others are put in their place once, before the list is next read.
    void addMesh(Drawable* mesh, float switchDistance);
    // Empties the level-of-detail list (the meshes stay with their owners).
    void clearMeshes() {
        m_lods.clear();
        m_lodsUnsorted = false;
    }
    // The first entry's mesh, or null.
    Drawable* getMesh() const {
        sortMeshes();
        return m_lods.empty() ? nullptr : m_lods.front().mesh;
    }
    Drawable* getMeshForDistance(float distance) const;
    int getNumMeshes() const { return (int)m_lods.size(); }
    // Entry i of the levels of detail; an index outside the list reports and gives null (0).
    Drawable* getMeshAt(int i) const;
    float getSwitchDistance(int i) const;
    // The LWO layer number of the object's mesh, or -1 without a mesh.
    int getLayerNumber() const;
    // The object file and layer number (counted from 1, as written) a scene file's
    // "LoadObjectLayer" gave, whether or not that layer could be read; an empty file name for an
    // object of no file.
    void setLayerFile(const char* file, int layer) {
        m_layerFile = file;
        m_layerFileLayer = layer;
    }
    const String& getLayerFile() const { return m_layerFile; }
    int getLayerFileLayer() const { return m_layerFileLayer; }

    // Positions the sound at the object, relative to the listener, or stops it out of range.
    void updateSound(double time, Node* listener);
    // The mesh's box as red lines, under the world matrix that render set.
    void drawBoundingBox();

    int getShadowOptions() const { return m_shadowOptions; }
    void setShadowOptions(int options) { m_shadowOptions = options; }
    bool isUnseenByRays() const { return m_unseenByRays; }
    void setUnseenByRays(bool unseen) { m_unseenByRays = unseen; }
    bool getBumpDisplacement() const { return m_bumpDisplacement; }
    void setBumpDisplacement(bool d) { m_bumpDisplacement = d; }
    const Color& getColor() const { return m_color; }
    void setColor(const Color& c) { m_color = c; }
    Surface* getMaterialSurface() const { return m_materialSurface; }
    const Vec3& getMaterialColor() const { return m_materialColor; }
    void setMaterial(Surface* surface, const Vec3& color) {
        m_materialSurface = surface;
        m_materialColor = color;
    }
    bool isSeenByCamera() const { return !m_unseenByCamera; }
    void setUnseenByCamera(bool unseen) { m_unseenByCamera = unseen; }
    bool isAffectedByFog() const { return m_affectedByFog; }
    void setAffectedByFog(bool affected) { m_affectedByFog = affected; }
    // Lights (by their index in the scene) that never light this object.
    void addExcludedLight(int lightIndex) { m_excludedLights.push_back(lightIndex); }
    bool isLightExcluded(int lightIndex) const {
        for (int i : m_excludedLights)
            if (i == lightIndex) return true;
        return false;
    }
    // The lights at these places of the scene's list (rising) have gone: they leave the list,
    // and the index of each later light goes down by the number of them before it.
    void lightsRemoved(const std::vector<int>& places);

    // The object's sound: a buffer of the engine's sound device and the channel it plays. The
    // object owns both; the buffer leaves its device's list when it is deleted.
    SoundBuffer* getSoundBuffer() const { return m_soundBuffer; }
    SoundChannel* getSoundChannel() const { return m_soundChannel; }
    void setSound(SoundBuffer* buffer, SoundChannel* channel);
    String getSoundName() const;

    // The lights chosen for the object in the current draw, heaviest first (the frame pass
    // rebuilds it each time the object is drawn).
    ObjectLightList& getLights() { return m_lights; }
    const ObjectLightList& getLights() const { return m_lights; }

    // The owned HyperVoxel renderer or null.
    HyperVoxel* hvObject;

protected:
    struct LodEntry {
        Drawable* mesh;
        float distance;
        unsigned added;  // the number of entries added before this one
    };
    // Puts entries added out of distance order in their place.
    void sortMeshes() const {
        if (m_lodsUnsorted) sortMeshesNow();
    }
    void sortMeshesNow() const;

    int m_shadowOptions;
    bool m_unseenByRays;
    bool m_bumpDisplacement;
    String m_layerFile;
    int m_layerFileLayer = 0;
    Color m_color;
    Surface* m_materialSurface;
    Vec3 m_materialColor;
    SoundBuffer* m_soundBuffer;
    SoundChannel* m_soundChannel;
    bool m_affectedByFog;
    bool m_unseenByCamera;
    // In rising distance, of one distance the last added first; while m_lodsUnsorted, the
    // later entries in the order they came.
    mutable std::vector<LodEntry> m_lods;
    mutable bool m_lodsUnsorted;
    unsigned m_lodsAdded;
    std::vector<int> m_excludedLights;
    ObjectLightList m_lights;
};

class ProxyObject : public Object {
public:
    ProxyObject(SceneBase* scene, int index) : Object(scene, index) {}
    ~ProxyObject() override {}
    void render(double time, Node* camera) override;
};
