// LensFlare: the glow, star and ghost sprites of a light whose scene sets "LensFlare". The light
// makes it when it is prepared, owns it, and passes device loss and reset on to it. Once a frame,
// at the outermost camera pass, the scene updates every flare (in view, not behind an
// anti-portal, bright enough), draws them all with additive blending, then issues one occlusion
// query per flare: a 4 x 4 depth-tested point at the source. The sprites of a frame use the
// intensity, fade and query result of the frame before, so nothing waits for the query it has
// just issued.
//
// All sprites share one five-vertex managed buffer (a 0.2 x 0.2 quad and the query point), placed
// in view space by the view matrix alone. The four flare pictures are generated textures shared
// through the metascene.
#pragma once

#include <d3d9.h>

#include <vector>

#include "common/binfile/array.h"
#include "obr/3dmath.h"
#include "obr/engineobject.h"

class AntiPortal;
class LW6Scene;
class Light;
class Node;
class Texture;

// The flare state of one nesting level (one camera pass, or one eye in stereo).
struct FlareData {
    bool lastActive;      // the entry was active in the previous frame
    float lastIntensity;  // intensity of the previous frame
    float lastFade;       // edge fade of the previous frame
    bool inView;          // inside the view and not hidden this frame
    bool active;          // in view and bright enough this frame: a query is issued
    float intensity;
    float fade;  // 0 to 1
    // The query was issued this frame / in the previous frame: only a query issued in the
    // previous frame is read.
    bool issued;
    bool lastIssued;
    IDirect3DQuery9* query;  // owned
};

class LensFlare : public EngineObject {
public:
    static const int NUM_SLOTS = 6;
    static const int NUM_GHOSTS = 16;
    enum { OPTION_STAR = 0x01, OPTION_GLOW = 0x08, OPTION_GHOSTS = 0x10 };
    // A ghost: texture slot, position along the line from the screen centre through the source
    // (1 at the source, negative mirrored through the centre), size, colour bytes.
    struct Ghost {
        int slot;
        float position;
        float size;
        unsigned char r, g, b;
    };
    static const Ghost GHOSTS[NUM_GHOSTS];
    // The sprite vertex layout: position and one texture-coordinate pair, 20 bytes.
    static const DWORD FVF = D3DFVF_XYZ | D3DFVF_TEX1;
    static const UINT STRIDE = 20;
    // How long getOcclusion waits for a result before it counts the source as hidden.
    static const unsigned OCCLUSION_WAIT_MS = 100;

    // Finds or makes the four flare pictures in the scene's metascene (none without one), makes
    // the sprite buffer and the per-level entries.
    LensFlare(Engine* engine, Light* light, LW6Scene* scene);
    ~LensFlare();
    LensFlare(const LensFlare&) = delete;
    LensFlare& operator=(const LensFlare&) = delete;

    // Releases the queries and frees the entries.
    void onDeviceLost();
    // Makes the entries (two in stereo, else one), all cleared, each with its occlusion query.
    void onDeviceReset();

    // The light's world translation at the time (with eye) through M, as a homogeneous point.
    void getScreenPosition(Vec4& out, double time, const Matrix& M);
    // Moves this frame's state to the previous frame's and decides the new one. True when the
    // flare is active or is in view and was active in the previous frame.
    bool update(double time, Node* camera, int depth, const std::vector<AntiPortal*>& antiPortals);
    // The sprites by the light's flare options, with the previous frame's intensity and query.
    void draw(double time, Node* camera, int depth);
    // The source as one point inside this frame's query, when the entry is active.
    void issueOcclusionQuery(double time, Node* camera, int depth);
    // The visible fraction the previous frame's query measured: 0 when it was not issued, failed,
    // or gave no result within OCCLUSION_WAIT_MS.
    float getOcclusion(int depth);

    // The entry of a nesting depth in the engine's current eye; null beyond the entries.
    FlareData* getData(int depth);
    int getDataCount() const { return m_numData; }
    Texture* getTexture(int slot) const { return slot >= 0 && slot < NUM_SLOTS ? m_textures[slot] : nullptr; }
    IDirect3DVertexBuffer9* getSpriteBuffer() const { return m_spriteBuffer; }

    // The process-wide sample count that stands for a fully visible source (16 to begin with).
    static unsigned getMaxSamples();
    static void resetMaxSamples();

private:
    Light* m_light;
    Texture* m_textures[NUM_SLOTS];  // the metascene's
    IDirect3DVertexBuffer9* m_spriteBuffer;
    FlareData* m_fdata;
    int m_numData;
    bool m_reportedWait;
};
