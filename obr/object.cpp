/*
 * Implements the drawing object: its level-of-detail list, light exclusions, sound, body placement
 * at preparation and the per-frame draw. addMesh only appends and flags disorder; every reader
 * calls sortMeshes first, so it sees rising switch distances, a distance that is no number last,
 * and the latest added first among equal distances. prepare places the body from the channels,
 * pushes the object colour into the meshes' subsets and starts the sound muted. render sets the
 * world and bone matrices and render states, then draws the mesh picked by the camera's distance
 * and restores any fog it switched off. updateSound places or stops the sound relative to a
 * listener.
 */
#include "obr/object.h"

#include <algorithm>

#include "common/binfile/report.h"
#include "obr/bone.h"
#include "obr/drawable.h"
#include "obr/engine.h"
#include "obr/hvsprite.h"
#include "obr/polymesh.h"
#include "obr/scenebase.h"
#include "obr/surface.h"
#include "sound/soundbuffer.h"
#include "sound/soundchannel.h"

Object::Object(SceneBase* scene, int index)
    : NodeCommon(scene, NODE_OBJECT, index), hvObject(nullptr), m_shadowOptions(7),
      m_unseenByRays(false), m_bumpDisplacement(false), m_color(1, 1, 1, 1),
      m_materialSurface(nullptr), m_materialColor(0, 0, 0), m_soundBuffer(nullptr),
      m_soundChannel(nullptr), m_affectedByFog(true), m_unseenByCamera(false),
      m_lodsUnsorted(false), m_lodsAdded(0) {}

Object::~Object() {
    if (m_soundBuffer) {
        m_soundBuffer->stop();
        // The buffer leaves its device's list as it goes.
        delete m_soundBuffer;
    }
    delete m_soundChannel;
    delete hvObject;
}

void Object::onDeviceLost() {
    if (hvObject) hvObject->onDeviceLost();
}

void Object::onDeviceReset() {
    if (hvObject) hvObject->onDeviceReset();
}

void Object::invalidate() {
    Node::invalidate();
    if (Drawable* mesh = getMesh()) mesh->invalidate();
}

namespace {

// Whether switch distance a comes before b: a distance that is no number after every other.
bool distanceBefore(float a, float b) { return a < b || (a == a && b != b); }

}  // namespace

void Object::addMesh(Drawable* mesh, float switchDistance) {
    // Inserting each entry at its place would move every later entry: a list in falling
    // distance would cost the square of its length. Entries out of order are sorted once.
    if (!m_lods.empty() && !distanceBefore(m_lods.back().distance, switchDistance))
        m_lodsUnsorted = true;
    // Distances 10 then 5 flag the list unsorted; added keeps the arrival count for the tie-break
    // in sortMeshesNow.
    m_lods.push_back(LodEntry{mesh, switchDistance, m_lodsAdded++});
}

void Object::sortMeshesNow() const {
    // Equal distances fall back to the arrival count, later first, so the order is total and the
    // instability of std::sort cannot change it. Two distances that are no number are equal under
    // distanceBefore and are ordered by arrival too.
    std::sort(m_lods.begin(), m_lods.end(), [](const LodEntry& a, const LodEntry& b) {
        if (distanceBefore(a.distance, b.distance)) return true;
        if (distanceBefore(b.distance, a.distance)) return false;
        return a.added > b.added;
    });
    m_lodsUnsorted = false;
}

Drawable* Object::getMeshForDistance(float distance) const {
    sortMeshes();
    int count = (int)m_lods.size();
    if (count == 0) return nullptr;
    // A single entry serves every distance, with no search and no bias.
    if (count == 1) return m_lods[0].mesh;
    // The first entry whose distance is not below the given one.
    int i = (int)(std::lower_bound(m_lods.begin(), m_lods.end(), distance,
                                   [](const LodEntry& e, float d) { return e.distance < d; }) -
                  m_lods.begin());
    // For distances 10, 50 and 100 with bias 0: a query of 30 gives i 1 and picks entry 0; 60
    // gives i 2 and picks entry 1; 200 gives i 3 and picks entry 2. The pick is the last entry
    // below the query, and a positive bias moves it to smaller switch distances. The clamp keeps
    // the index in the list, and without an engine the bias is 0.
    int bias = getEngine() ? getEngine()->lodBias : 0;
    return m_lods[(size_t)clampInt(i - bias - 1, 0, count - 1)].mesh;
}

Drawable* Object::getMeshAt(int i) const {
    sortMeshes();
    if (i < 0 || i >= (int)m_lods.size()) {
        CHECK(0 && "level-of-detail index outside the list");
        return nullptr;
    }
    return m_lods[(size_t)i].mesh;
}

float Object::getSwitchDistance(int i) const {
    sortMeshes();
    if (i < 0 || i >= (int)m_lods.size()) {
        CHECK(0 && "level-of-detail index outside the list");
        return 0.0f;
    }
    return m_lods[(size_t)i].distance;
}

// Needs places in rising order. The list is compacted in place, and the write index never passes
// the read index. With exclusions {2, 5, 7} and places {1, 5}: 2 has one place before it and
// becomes 1, 5 is dropped, and 7 becomes 5.
void Object::lightsRemoved(const std::vector<int>& places) {
    size_t kept = 0;
    for (int light : m_excludedLights) {
        auto below = std::lower_bound(places.begin(), places.end(), light);
        if (below != places.end() && *below == light) continue;
        m_excludedLights[kept++] = light - (int)(below - places.begin());
    }
    m_excludedLights.resize(kept);
}

int Object::getLayerNumber() const {
    Drawable* mesh = getMesh();
    return mesh ? mesh->getLayerNumber() : -1;
}

void Object::setSound(SoundBuffer* buffer, SoundChannel* channel) {
    // The same buffer or channel handed in again is kept, not deleted; only a replaced one is
    // stopped and freed.
    if (m_soundBuffer && m_soundBuffer != buffer) {
        m_soundBuffer->stop();
        delete m_soundBuffer;
    }
    if (m_soundChannel && m_soundChannel != channel) delete m_soundChannel;
    m_soundBuffer = buffer;
    m_soundChannel = channel;
}

String Object::getSoundName() const {
    return m_soundChannel ? m_soundChannel->getName() : String();
}

void Object::prepare() {
    if (m_body) {
        // The channels place the body: compute the world matrix without it.
        dBodyID body = m_body;
        // With the body cleared, getMatrix builds the world matrix from the channels and the
        // parents, not from the body being set.
        m_body = nullptr;
        Matrix world;
        getMatrix(world, 0.0, true);
        // The body goes where the pivot lands in world space at time 0.
        Vec3 p = m_pivot.transformPoint(world);
        m_body = body;
        // A parent's place can take the body's out of the numbers.
        if (isFinite(p))
            dBodySetPosition(body, p.x, p.y, p.z);
        else
            reportPhysics("the position is not finite; the body keeps its own");
        dMatrix3 rotation;
        getODERotation(0.0, rotation);
        if (isFiniteRotation(rotation))
            dBodySetRotation(body, rotation);
        else
            reportPhysics("the rotation is not finite; the body keeps its own");
        takeBodyPose();
    }
    // The subsets take the object colour as the device holds it, 8 bits a channel.
    const Color color(m_color.toARGB());
    sortMeshes();
    // Entries with no mesh are skipped, and each subset gets the same rounded colour.
    for (const LodEntry& lod : m_lods) {
        if (!lod.mesh) continue;
        lod.mesh->prepare(true);
        if (PolyMesh* poly = lod.mesh->asPolyMesh())
            for (int i = 0; i < poly->getNumSubsets(); ++i)
                if (Subset* subset = poly->getSubset(i)) subset->setColor(color);
    }
    if (m_soundBuffer) {
        m_soundBuffer->play(true);
        // The sound plays from the start at volume 0 until updateSound gives it a volume.
        m_soundBuffer->setVolume(0.0f);
    }
}

void Object::render(double time, Node* camera) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    Matrix world;
    getMatrix(world, time, true);
    engine->effectConstants->setWorld(world);

    if (engine->showHelpers) drawHelpers(time);

    Drawable* mesh = getMesh();
    if (PolyMesh* poly = mesh ? mesh->asPolyMesh() : nullptr) {
        int bones = poly->getNumBones();
        for (int i = 0; i < bones; ++i) {
            Bone* bone = poly->getBone(i);
            if (!bone) continue;
            // Each bone's skinning matrix is its inverse rest matrix followed by its pose matrix,
            // loaded into constant slot i.
            Matrix skin = Matrix::mulAffine(bone->getRestInvMatrix(time), bone->getPoseMatrix(time));
            engine->effectConstants->setBoneMatrix(i, skin);
            if (engine->showHelpers) bone->drawHelpers(time);
        }
    }

    engine->effectSwitches->setDisplacement(m_bumpDisplacement);
    // Wireframe applies only to objects the camera sees; others stay solid even when the engine
    // asks for wireframe.
    device->SetRenderState(D3DRS_FILLMODE, isSeenByCamera() && engine->wireframe
                                               ? D3DFILL_WIREFRAME
                                               : D3DFILL_SOLID);
    // Fog is switched off only if it was on and the object ignores fog, and the same flag restores
    // it after drawing.
    bool fogOff = !m_affectedByFog && engine->effectSwitches->isFogEnabled();
    if (fogOff) {
        engine->effectSwitches->setFogEnabled(false);
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    }
    if (m_materialSurface) m_materialSurface->setColor(m_materialColor);

    if (mesh && camera) {
        Vec3 centre = mesh->getCenter().transformPoint(world);
        Matrix view;
        // The distance is from the camera's world position to the mesh centre carried into world
        // space.
        float distance = (centre - camera->getMatrix(view, time, true).getTranslation()).length();
        if (Drawable* lod = getMeshForDistance(distance)) lod->draw(time, this, camera);
    }
    if (engine->showBoundingBoxes) drawBoundingBox();

    if (fogOff) {
        engine->effectSwitches->setFogEnabled(true);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    }
}

void Object::drawBoundingBox() {
    Drawable* mesh = getMesh();
    if (!mesh) return;
    Vec4 corners[8];
    mesh->transformBox(g_identity, corners);
    struct BoxVertex {
        float x, y, z;
        D3DCOLOR color;
    } vertices[8];
    // Eight corners in red; the 24 indices make 12 line segments.
    for (int i = 0; i < 8; ++i)
        vertices[i] = {corners[i].x, corners[i].y, corners[i].z, D3DCOLOR_ARGB(255, 255, 0, 0)};
    static const WORD indices[24] = {0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7,
                                     7, 6, 6, 2, 0, 2, 1, 3, 5, 7, 4, 6};
    IDirect3DDevice9* device = getEngine()->d3ddevice;
    // Position and diffuse only, with shaders and texture cleared, so the lines draw with
    // fixed-function state.
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetVertexShader(nullptr);
    device->SetTexture(0, nullptr);
    device->SetPixelShader(nullptr);
    device->DrawIndexedPrimitiveUP(D3DPT_LINELIST, 0, 8, 12, indices, D3DFMT_INDEX16, vertices,
                                   sizeof(BoxVertex));
}

void Object::updateSound(double time, Node* listener) {
    if (!m_soundBuffer) return;
    CHECK(listener && "listener");
    if (!listener) return;
    Matrix m;
    Vec3 heard = listener->getMatrix(m, time, true).getTranslation();
    getMatrix(m, time, true);
    Vec3 here = m.getTranslation();
    float d = (heard - here).length();
    float s = m_scale[1].get(time);
    // Beyond half the squared y scale the sound stops: a scale of 4 stops it beyond 8 units.
    if (0.5f * s * s < d) {
        m_soundBuffer->stop();
        return;
    }
    Vec3 cone = m.getRow(2);
    m_soundBuffer->set3DParameters(here.x, here.y, here.z, cone.x, cone.y, cone.z, 0, 0, 0);
    // Both cone angles are a full turn, so the direction from row 2 does not change the volume.
    m_soundBuffer->setCone(6.2831855f, 6.2831855f, 0.0f);
    m_soundBuffer->setDistances(m_scale[1].get(time), m_scale[2].get(time));
    // The volume is the scene's sound volume times the y scale, and 1 times the scale without a
    // scene.
    m_soundBuffer->setVolume((m_scene ? m_scene->getSoundVolume() : 1.0f) * s);
    if (!m_soundBuffer->isPlaying()) m_soundBuffer->play(true);
}

void ProxyObject::render(double time, Node* camera) {
    Engine* engine = getEngine();
    // Each switch is flipped before the draw and flipped back after, so the engine's settings come
    // out unchanged.
    engine->wireframe = !engine->wireframe;
    engine->showBoundingBoxes = !engine->showBoundingBoxes;
    Object::render(time, camera);
    engine->wireframe = !engine->wireframe;
    engine->showBoundingBoxes = !engine->showBoundingBoxes;
}
