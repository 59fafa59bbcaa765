/*
 * Draws a light's lens flare and measures the source's visibility with an occlusion query. The
 * constructor gathers the four flare pictures into six slots and fills the shared sprite buffer.
 * onDeviceLost and onDeviceReset free and rebuild the per-level FlareData entries and their
 * queries. Each frame, update moves an entry's state into its last-frame fields and decides
 * whether the source is in view and bright enough. draw then places the sprites from last frame's
 * intensity scaled by getOcclusion, and issueOcclusionQuery draws the point whose result the next
 * frame reads. g_maxSamples is shared by all flares and only grows, so visibility is measured
 * against the largest count seen.
 */
#include "obr/lensflare.h"

#include <crtdbg.h>
#include <string.h>
#include <mmsystem.h>
#include <windows.h>

#include "common/binfile/debug.h"
#include "common/binfile/report.h"
#include "obr/antiportal.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/node.h"
#include "obr/scene.h"
#include "obr/builtintexture.h"
#include "obr/texture.h"

namespace {

// Fade and intensity must exceed this to count, so a source at the very edge of the view or with
// zero intensity is not active.
const float VISIBLE = 1e-6f;
const float STAR_GREY = 0.46f;
// Samples of a fully visible 4 x 4 query point.
const unsigned POINT_SAMPLES = 16;

// getOcclusion raises this whenever a query returns more samples. Only resetMaxSamples lowers it.
unsigned g_maxSamples = POINT_SAMPLES;

struct SpriteVertex {
    float x, y, z;
    float u, v;
};
static_assert(sizeof(SpriteVertex) == LensFlare::STRIDE, "sprite vertices are 20 bytes");

// Four corners of a 0.2-wide quad, drawn as a two-triangle fan with texture coordinates 0 to 1.
// Index 4 is the origin, which is drawn as the query point.
const SpriteVertex SPRITE_VERTICES[5] = {
    {-0.1f, -0.1f, 0.0f, 0.0f, 0.0f}, {-0.1f, 0.1f, 0.0f, 0.0f, 1.0f}, {0.1f, 0.1f, 0.0f, 1.0f, 1.0f},
    {0.1f, -0.1f, 0.0f, 1.0f, 0.0f},  {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};
const UINT POINT_VERTEX = 4;

// The pictures by kind (1 to 4) and the slots they fill.
const char* const FLARE_NAMES[4] = {"(flare BRIGHTCTR)", "(flare EVENCTR)", "(flare DIMCTR)", "(flare RING)"};
// Slots 0 and 1 take kind 1, slot 2 kind 2, slot 3 kind 3, and slots 4 and 5 kind 4. Glow and star
// use slot 1, and each ghost uses its own slot.
const int SLOT_KIND[LensFlare::NUM_SLOTS] = {1, 1, 2, 3, 4, 4};

DWORD colorOf(float r, float g, float b, float a) { return Color(r, g, b, a).toARGB(); }

}  // namespace

const LensFlare::Ghost LensFlare::GHOSTS[NUM_GHOSTS] = {
    {2, 1.52f, 0.4f, 3, 3, 3},       {2, 1.5f, 0.92f, 10, 5, 0},     {4, 1.3f, 0.11f, 20, 20, 20},
    {2, 0.505f, 0.055f, 3, 8, 15},   {2, 0.45f, 0.16f, 0, 3, 13},    {2, 0.41f, 0.085f, 3, 10, 15},
    {2, 0.2f, 0.055f, 41, 20, 0},    {1, 0.01f, 0.03f, 153, 153, 153}, {1, -0.27f, 0.045f, 128, 178, 204},
    {2, -0.415f, 0.11f, 64, 18, 0},  {3, -0.455f, 0.19f, 33, 20, 3}, {2, -0.457f, 0.055f, 23, 15, 0},
    {2, -0.655f, 0.085f, 10, 31, 28}, {1, -0.675f, 0.13f, 10, 10, 102}, {4, -1.005f, 0.27f, 23, 31, 0},
    {5, -1.31f, 0.53f, 15, 10, 0},
};

unsigned LensFlare::getMaxSamples() { return g_maxSamples; }
void LensFlare::resetMaxSamples() { g_maxSamples = POINT_SAMPLES; }

LensFlare::LensFlare(Engine* engine, Light* light, LW6Scene* scene)
    : EngineObject(engine), m_light(light), m_spriteBuffer(nullptr), m_fdata(nullptr), m_numData(0),
      m_reportedWait(false) {
    // Without a metascene every slot stays null, and the sprites are drawn with no texture.
    for (Texture*& t : m_textures) t = nullptr;
    MetaScene* meta = scene ? scene->getOwner() : nullptr;
    const int options = light ? light->getFlareOptions() : 0;
    Texture* byKind[5] = {};
    if (meta) {
        for (int kind = 1; kind <= 4; ++kind) {
            Texture* t = meta->findTexture(FLARE_NAMES[kind - 1], 0);
            // A picture missing from the metascene is made once and added there, so later flares
            // of the same metascene find and share it.
            if (!t) {
                SpecialTexture* made = new SpecialTexture(engine, kind);
                meta->addTexture(made);
                made->generateFlare(kind);
                t = made;
            }
            // Only pictures the light's options will draw are preloaded. Kind 1 serves glow, star
            // and ghosts (ghosts use slot 1); the other kinds serve only ghosts.
            if (options & (kind == 1 ? (OPTION_STAR | OPTION_GLOW | OPTION_GHOSTS) : OPTION_GHOSTS)) t->preload();
            byKind[kind] = t;
        }
    }
    for (int i = 0; i < NUM_SLOTS; ++i) m_textures[i] = byKind[SLOT_KIND[i]];

    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    // A managed buffer survives device resets, so it is filled once here rather than in
    // onDeviceReset.
    if (device && device->CreateVertexBuffer(sizeof(SPRITE_VERTICES), D3DUSAGE_WRITEONLY, FVF, D3DPOOL_MANAGED,
                                             &m_spriteBuffer, nullptr) == D3D_OK) {
        void* p = nullptr;
        if (m_spriteBuffer->Lock(0, sizeof(SPRITE_VERTICES), &p, 0) == D3D_OK) {
            memcpy(p, SPRITE_VERTICES, sizeof(SPRITE_VERTICES));
            m_spriteBuffer->Unlock();
        }
    } else {
        // After a failed creation the buffer is null, and draw and issueOcclusionQuery then do
        // nothing.
        m_spriteBuffer = nullptr;
    }
    // The entries are made here exactly as after a device reset.
    onDeviceReset();
}

LensFlare::~LensFlare() {
    // The queries are released and the entries freed before the sprite buffer.
    onDeviceLost();
    if (m_spriteBuffer) m_spriteBuffer->Release();
    m_spriteBuffer = nullptr;
}

void LensFlare::onDeviceLost() {
    for (int i = 0; i < m_numData; ++i)
        if (m_fdata[i].query) m_fdata[i].query->Release();
    delete[] m_fdata;
    m_fdata = nullptr;
    m_numData = 0;
}

void LensFlare::onDeviceReset() {
    CHECK(m_fdata == 0);
    // Entries left from before are let go, so their queries do not outlive the reset.
    if (m_fdata) onDeviceLost();
    Engine* engine = getEngine();
    // Stereo needs a second entry because getData shifts the level by one for eye 1.
    m_numData = engine && engine->stereoMode != 0 ? 2 : 1;
    m_fdata = new FlareData[m_numData];
    for (int i = 0; i < m_numData; ++i) {
        FlareData& e = m_fdata[i];
        // Zeroing clears every flag, so a new entry has no previous frame. draw and getOcclusion
        // do nothing until a query has been issued and a later update has moved it into
        // lastIssued.
        memset(&e, 0, sizeof(e));
        IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
        if (!device || device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &e.query) != D3D_OK) e.query = nullptr;
    }
}

FlareData* LensFlare::getData(int depth) {
    Engine* engine = getEngine();
    // Depth 1 is the outermost pass. In stereo, depth 1 with currentEye 1 gives level 1, the
    // second entry. In mono, depth 2 gives level 1, which is beyond the single entry, so the
    // result is null.
    const int level = depth - 1 + (engine && engine->currentEye == 1 ? 1 : 0);
    if (level < 0 || level >= m_numData) return nullptr;
    return &m_fdata[level];
}

void LensFlare::getScreenPosition(Vec4& out, double time, const Matrix& M) {
    Matrix world;
    m_light->getMatrix(world, time, true);
    // Only the translation is used. It is transformed with w kept, for the clip tests and the edge
    // fade.
    out = world.getTranslation().transformHomogeneous(M);
}

bool LensFlare::update(double time, Node* camera, int depth, const std::vector<AntiPortal*>& antiPortals) {
    FlareData* e = getData(depth);
    if (!e) return false;
    // The previous frame's values are saved before the new ones are cleared, so this frame's draw
    // uses what last frame's update and query measured.
    e->lastActive = e->active;
    e->lastIntensity = e->intensity;
    e->lastFade = e->fade;
    e->lastIssued = e->issued;
    e->issued = false;
    e->inView = false;
    e->active = false;
    e->intensity = 0.0f;
    e->fade = 0.0f;
    if (m_light->getLensFlareFlag() && e->query && camera) {
        Matrix view;
        camera->getInvMatrix(view, time, true);
        // M takes world points to clip space: the camera's inverse matrix followed by its
        // projection.
        const Matrix M = view.mulAffineBy(static_cast<NodeCommon*>(camera)->getProjMatrix(time));
        Vec4 p;
        getScreenPosition(p, time, M);
        bool hidden = camera->isPointCulled(p);
        for (int i = 0; !hidden && i < (int)antiPortals.size(); ++i)
            if (antiPortals[i] && antiPortals[i]->occludesPoint(p)) hidden = true;
        if (!hidden) {
            // The source fades over the outer tenth of the view on each side. With w 10, m is 1
            // and W is 9; x 9.5 gives fade 1 - 0.5 / 1 = 0.5, and x 10 gives 0.
            const float m = 0.1f * p.w, W = p.w - m;
            float fade = 1.0f;
            if (p.x < -W) fade *= 1.0f - (-W - p.x) / m;
            if (p.x > W) fade *= 1.0f - (p.x - W) / m;
            if (p.y < -W) fade *= 1.0f - (-W - p.y) / m;
            if (p.y > W) fade *= 1.0f - (p.y - W) / m;
            e->fade = fade;
            if (fade > VISIBLE) {
                e->inView = true;
                float intensity =
                    m_light->flareIntensity().get(time) * m_light->getFlareNominalDistance() * 5.0f;
                const int type = m_light->getLightType();
                // Distant and spot lights flare only toward a camera that looks against their
                // axis. The negated dot of the two z axes scales the intensity, so a light facing
                // away gets a negative intensity and is not active.
                if ((type == Light::LIGHT_DISTANT || type == Light::LIGHT_SPOT) && intensity > VISIBLE) {
                    Matrix lightWorld, cameraWorld;
                    Vec3 lightAxis = m_light->getMatrix(lightWorld, time, true).getRow(2);
                    Vec3 cameraAxis = camera->getMatrix(cameraWorld, time, true).getRow(2);
                    lightAxis.normalize();
                    cameraAxis.normalize();
                    intensity = -lightAxis.dot(cameraAxis) * intensity;
                }
                e->intensity = intensity;
                if (intensity > VISIBLE) e->active = true;
            }
        }
    }
    // A flare that has just fallen below the threshold while still in view reports true for one
    // more frame, because draw still shows last frame's sprites.
    return e->active || (e->inView && e->lastActive);
}

void LensFlare::draw(double time, Node* camera, int depth) {
    FlareData* e = getData(depth);
    // Everything read here comes from the previous frame except inView. A flare that left the view
    // or was hidden this frame is therefore not drawn.
    if (!e || !e->inView || !e->lastActive || !e->lastIssued || !m_spriteBuffer || !camera) return;
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    // The sprite scale: last frame's intensity times the visible fraction its query measured.
    const float r = e->lastIntensity * getOcclusion(depth);
    const float a = m_light->flareRotationAngle().get(time);
    Matrix view;
    camera->getInvMatrix(view, time, true);
    Vec4 q;
    // The view matrix alone places the sprites in view space. There, the source's x and y also set
    // where the ghosts fall along the line through the centre.
    getScreenPosition(q, time, view);
    const Color c = m_light->getColor(time);
    // The smaller of this frame's fade and last frame's fade, so a source fading out at the edge
    // dims at once.
    const float alpha = e->fade < e->lastFade ? e->fade : e->lastFade;

    device->SetStreamSource(0, m_spriteBuffer, 0, STRIDE);
    device->SetFVF(FVF);
    // The pictures fade to black at their edges; clamped, no addressing an earlier draw left on
    // the stage (a shadow map's white border) shows as an outline around the sprites.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // Each sprite sets the effect's view to its placement, which scales, turns and moves the
    // quad's corners there. The colour reaches the picture through the texture factor.
    auto sprite = [&](const Matrix& placement, int slot, DWORD color) {
        engine->effectConstants->setView(placement);
        Texture* t = m_textures[slot];
        device->SetTexture(0, t ? t->getTexture(time) : nullptr);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, color);
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    };
    const int options = m_light->getFlareOptions();
    const float ca = cosf(a), sa = sinf(a);
    // Scales by r, rotates by the flare angle about the view axis, and moves to the source. With r
    // 2 and angle 0, the result is a 0.4-wide quad centred on the source.
    const Matrix turned(r * ca, -r * sa, 0, 0, r * sa, r * ca, 0, 0, 0, 0, r, 0, q.x, q.y, q.z, 1);
    if (options & OPTION_GLOW) sprite(turned, 1, colorOf(c.r, c.g, c.b, alpha));
    // The star reuses the glow's slot, tinted a fixed grey instead of the light's colour.
    if (options & OPTION_STAR) sprite(turned, 1, colorOf(STAR_GREY, STAR_GREY, STAR_GREY, alpha));
    if (options & OPTION_GHOSTS) {
        for (const Ghost& g : GHOSTS) {
            const float s = r * g.size;
            // Ghosts are not rotated, and position scales the source's x and y. With r 2, size 0.5
            // and position -1, the ghost is a 0.2-wide quad at (-x, -y), mirrored through the
            // centre.
            const Matrix placed(s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, q.x * g.position, q.y * g.position, q.z, 1);
            sprite(placed, g.slot, colorOf(g.r / 255.0f, g.g / 255.0f, g.b / 255.0f, alpha));
        }
    }
}

void LensFlare::issueOcclusionQuery(double time, Node* camera, int depth) {
    FlareData* e = getData(depth);
    // Only an entry active this frame gets a query. issued marks it so that next frame's
    // getOcclusion reads it.
    if (!e || !e->active || !e->query || !m_spriteBuffer || !camera) return;
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    Matrix view;
    camera->getInvMatrix(view, time, true);
    Vec4 q;
    getScreenPosition(q, time, view);
    device->SetStreamSource(0, m_spriteBuffer, 0, STRIDE);
    device->SetFVF(FVF);
    // Unscaled placement at the source, the same place draw centres its sprites.
    engine->effectConstants->setView(Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, q.x, q.y, q.z, 1));
    if (e->query->Issue(D3DISSUE_BEGIN) != D3D_OK) return;
    // The single point at vertex index 4, whose depth-tested samples the query counts.
    device->DrawPrimitive(D3DPT_POINTLIST, POINT_VERTEX, 1);
    // If ending the query fails, issued stays false, and the next frame treats the flare as not
    // measured.
    if (e->query->Issue(D3DISSUE_END) == D3D_OK) e->issued = true;
}

float LensFlare::getOcclusion(int depth) {
    FlareData* e = getData(depth);
    if (!e) return 0.0f;
    CHECK(e->lastActive);
    // Only a query issued in the previous frame has a result for this one.
    if (!e->lastActive || !e->lastIssued || !e->query) return 0.0f;
    DWORD samples = 0;
    // The first poll does not flush; the polls while waiting do, so the device is pushed only when
    // the result is not yet there.
    HRESULT hr = e->query->GetData(&samples, sizeof(samples), 0);
    const DWORD start = timeGetTime();
    while (hr == S_FALSE) {
        // The unsigned subtraction still gives the elapsed time when timeGetTime wraps. Past
        // OCCLUSION_WAIT_MS the source counts as hidden, and this is reported once per flare.
        if (timeGetTime() - start > OCCLUSION_WAIT_MS) {
            if (!m_reportedWait) {
                REPORT_ERROR("Lens flare: no occlusion result within %u ms; the flare is hidden\n",
                             OCCLUSION_WAIT_MS);
                m_reportedWait = true;
            }
            return 0.0f;
        }
        hr = e->query->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH);
    }
    if (hr != S_OK) return 0.0f;
    // A larger count raises the maximum for every flare, so this result reads as fully visible.
    // For example, 64 samples means at least 4 per pixel, and all later results are divided by 64.
    if (samples > g_maxSamples) {
        DEBUG_OUTPUT("we have at least %f samples per pixel\n", (double)samples / POINT_SAMPLES);
        g_maxSamples = samples;
    }
    return (float)samples / (float)g_maxSamples;
}
