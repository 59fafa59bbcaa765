// LWObject: one loaded LWO2 object file of a metascene, with a mesh per layer and the surfaces its
// polygon tags name. The object reader fills it; the metascene owns it and looks it up by file
// name, so that every scene shares one loaded object per file.
#pragma once

#include <vector>

#include "common/binfile/str.h"

class MetaScene;
class PolyMesh;
class Surface;

class LWObject {
public:
    LWObject(MetaScene* owner, const char* fileName);
    // Deletes every layer mesh and the tag array; the surfaces belong to the metascene.
    ~LWObject();
    LWObject(const LWObject&) = delete;
    LWObject& operator=(const LWObject&) = delete;

    // With createTextures, the first time: loads the texture of every texture layer of every
    // tagged surface. The object is marked prepared in every case.
    void prepare(bool createTextures);
    // Device loss and reset of every layer mesh.
    void onDeviceLost();
    void onDeviceReset();

    MetaScene* getOwner() const { return m_owner; }
    const String& getFileName() const { return m_fileName; }
    bool isPrepared() const { return m_prepared; }

    // The layer's mesh, null for an empty slot or a layer outside the list.
    PolyMesh* getLayer(int layer) const;
    int getLayerCount() const { return (int)m_layers.size(); }
    // Takes the mesh into the layer's slot (growing the list; a mesh already there is deleted).
    void setLayer(int layer, PolyMesh* mesh);

    // The surface of polygon tag i, null outside the tags.
    Surface* getSurface(int i) const;
    int getSurfaceCount() const { return m_surfaceCount; }
    // A new tag array of that many surfaces (null), the old one freed.
    void setSurfaceCount(int count);
    void setSurface(int i, Surface* surface);

private:
    MetaScene* m_owner;
    String m_fileName;
    std::vector<PolyMesh*> m_layers;  // owned, by LWO layer number; empty slots null
    int m_surfaceCount;
    Surface** m_surfaces;  // the array is owned, the surfaces are the metascene's
    bool m_prepared;
};
