// The frame pass of LW6Scene: one draw of the scene from a viewpoint (culling, the render list,
// the fitted depth range, the lights of each object), the lens flares and particles of the
// outermost pass, and the older whole-frame driver.
#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "common/binfile/report.h"
#include "obr/antiportal.h"
#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/fxemitter.h"
#include "obr/lensflare.h"
#include "obr/light.h"
#include "obr/mirrorcamera.h"
#include "obr/object.h"
#include "obr/renderpass.h"
#include "obr/scene.h"
#include "obr/shaderpair.h"
#include "obr/texture.h"
#include "obr/viewerscene.h"
#include "sound/sounddevice.h"

namespace {

const float FAR_LIMIT = 3.4028235e38f;

DWORD floatBits(float f) {
    DWORD d;
    memcpy(&d, &f, sizeof d);
    return d;
}

// A NaN key sorts as +infinity.
float sortableKey(float k) { return k != k ? INFINITY : k; }

float clampFinite(double v) {
    if (v != v) return 0.0f;
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return (float)v;
}

// m times the texture bias matrix B(z) of a shadow map of `size` texels: rows (0.5, 0, 0, 0),
// (0, -0.5, 0, 0), (0, 0, 0, 0), (s, s, z, 1) with s = 0.5 / size + 0.5. Formed in double and
// clamped to finite floats.
Matrix shadowBias(const Matrix& m, int size, double z) {
    const double s = size > 0 ? 0.5 / size + 0.5 : 0.5;
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        const double w = m(i, 3);
        r(i, 0) = clampFinite(0.5 * m(i, 0) + s * w);
        r(i, 1) = clampFinite(-0.5 * m(i, 1) + s * w);
        r(i, 2) = clampFinite(z * w);
        r(i, 3) = clampFinite(w);
    }
    return r;
}

// The camera's world matrix times the light's view and its projection for its fitted range.
Matrix lightTexture(Node* camera, Light* light, double time) {
    Matrix cameraWorld, lightInverse;
    camera->getMatrix(cameraWorld, time, true);
    light->getInvMatrix(lightInverse, time, true);
    Matrix projection = light->getProjection(time, light->getFittedNear(), light->getFittedFar());
    return cameraWorld.mul(lightInverse).mul(projection);
}

// The bounds check reports the condition under its long-standing text.
struct BoundsState {
    bool bboxused;
};

}  // namespace

bool DrawListEntry::operator<(const DrawListEntry& other) const {
    if (sortFlag != other.sortFlag) return other.sortFlag;
    return sortableKey(key) < sortableKey(other.key);
}

float LW6Scene::getFogMinDistance() const {
    Node* c = getCurrentCamera();
    return c && c->hasFogStart() ? c->getFogStart() : m_fogStart;
}

float LW6Scene::getFogMaxDistance() const {
    Node* c = getCurrentCamera();
    return c && c->hasFogEnd() ? c->getFogEnd() : m_fogEnd;
}

void LW6Scene::render(double time, Node* camera) {
    Engine* engine = getEngine();
    CHECK(camera && "camera");
    if (!engine || !engine->d3ddevice || !camera) return;
    IDirect3DDevice9* device = engine->d3ddevice;

    ++m_renderDepth;
    invalidateNodes(camera);
    if (m_renderDepth == 1 && engine->updateViewer(this, time)) invalidateNodes(camera);
    setupFog();
    device->SetRenderState(D3DRS_FILLMODE, engine->wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, engine->colorWriteMask);
    const bool localViewer = !camera->isDirectional();
    if (engine->isFixedFunction())
        device->SetRenderState(D3DRS_LOCALVIEWER, localViewer ? TRUE : FALSE);
    else
        engine->effectSwitches->setLocalViewer(localViewer);
    Matrix view;
    engine->effectConstants->setView(camera->getInvMatrix(view, time, true));
    if (engine->isFixedFunction())
        setupFixedFunctionLights(time, camera);
    else
        device->SetRenderState(D3DRS_LIGHTING, FALSE);

    AntiPortalList antiPortals;
    cullAndSort(time, camera, antiPortals);
    if (g_renderPass == 0) renderLensFlares(time, camera, antiPortals);
    if (m_renderDepth == 1) updateParticles(time, camera);
    --m_renderDepth;
}

void LW6Scene::setupFog() {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    if (m_fogType == 3 && engine->fog) {
        engine->effectSwitches->setFogEnabled(true);
        device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_FOGCOLOR, m_fogColor.toARGB());
        device->SetRenderState(D3DRS_FOGSTART, floatBits(getFogMinDistance()));
        device->SetRenderState(D3DRS_FOGEND, floatBits(getFogMaxDistance()));
    } else {
        engine->effectSwitches->setFogEnabled(false);
    }
    device->SetRenderState(D3DRS_FOGENABLE, engine->effectSwitches->isFogEnabled() ? TRUE : FALSE);
}

void LW6Scene::setupFixedFunctionLights(double time, Node*) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    const Vec3 ambient = getAmbientColor(time) * m_ambientIntensity.get(time);
    device->SetRenderState(D3DRS_AMBIENT, Color(ambient.x, ambient.y, ambient.z).toARGB());

    const size_t oldCount = g_deviceLights.size();
    size_t slot = 0;
    for (int i = 0; i < lit.getSize(); ++i) {
        Light* light = lit[i];
        if (!light || !light->isPrepared() || !light->updateDeviceLight(time)) continue;
        device->SetLight((DWORD)slot, &light->getDeviceLight());
        if (slot < g_deviceLights.size())
            g_deviceLights[slot] = light;
        else
            g_deviceLights.push_back(light);
        ++slot;
    }
    for (size_t k = slot; k < oldCount; ++k) device->LightEnable((DWORD)k, FALSE);
    g_deviceLights.resize(slot);
}

void LW6Scene::cullAndSort(double time, Node* camera, AntiPortalList& antiPortals) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    // Every viewpoint (camera, light, mirror camera) is a NodeCommon.
    NodeCommon* view = static_cast<NodeCommon*>(camera);
    Matrix cameraInverse;
    camera->getInvMatrix(cameraInverse, time, true);
    const Matrix viewProjection = cameraInverse.mul(view->getProjMatrix(time));

    if (m_renderDepth == 1) {
        antiPortals.clear();
        antiPortals.reserve(100);
        for (int i = 0; i < m_antiPortals.getSize(); ++i) {
            AntiPortal* portal = m_antiPortals[i];
            Drawable* mesh = portal ? portal->getMesh() : nullptr;
            if (!mesh) continue;
            Matrix world;
            const Matrix m = portal->getMatrix(world, time, true).mul(viewProjection);
            Vec4 corners[8];
            mesh->transformBox(m, corners);
            if (!camera->isBoxCulled(corners) && portal->update(m, time))
                antiPortals.push_back(portal);
        }
    }

    DrawList list;
    list.reserve(1000);
    device->SetViewport(&camera->getViewport());

    const bool cylindrical = !engine->isFixedFunction() && engine->cylindricalAngle > 0.0001f;
    const float h = engine->cylindricalAngle * 0.008726646259971648f;
    const float tanH = tanf(h);

    float minZ = FAR_LIMIT, maxZ = -FAR_LIMIT;
    const bool outermostCameraPass = g_renderPass == 0 && m_renderDepth == 1;
    auto consider = [&](Object* object) {
        if (!object) return;
        // Only the outermost camera pass places the listener: a shadow pass or a reflection
        // would make the light or the mirror camera the listener.
        if (outermostCameraPass) object->updateSound(time, camera);
        Drawable* mesh = object->getMesh();
        if (!mesh || mesh->getCurrentMirrorCamera() == camera) return;
        if (!engine->showUnseenObjects && !object->isSeenByCamera()) return;
        if (object->scaleX().getValue() == 0.0f && object->scaleY().getValue() == 0.0f &&
            object->scaleZ().getValue() == 0.0f)
            return;
        const BoundsState bounds = {mesh->hasValidBounds()};
        const BoundsState* curMesh = &bounds;
        CHECK(curMesh->bboxused && "objects without bounding boxes are not supported anymore");

        Matrix world;
        Matrix m = object->getMatrix(world, time, true).mul(viewProjection);
        if (cylindrical) m.scaleColumns(Vec4(tanH, 1, 1, 1));
        Vec4 corners[8];
        mesh->transformBox(m, corners);
        if (cylindrical) {
            for (Vec4& c : corners) {
                float r = sqrtf(c.x * c.x + c.w * c.w);
                if (c.w < 0) r = -r;
                c.x = atanf(c.x / c.w) / h * r;
                c.w = r;
            }
        }
        view->setFar(FAR_LIMIT);
        bool culled = camera->isBoxCulled(corners);
        if (!culled && object->isSeenByCamera()) {
            for (AntiPortal* portal : antiPortals)
                if (portal->occludesBox(corners)) {
                    culled = true;
                    break;
                }
        }
        if (culled) return;
        float zMin = corners[0].z, zMax = corners[0].z;
        for (const Vec4& c : corners) {
            zMin = std::min(zMin, c.z);
            zMax = std::max(zMax, c.z);
        }
        minZ = std::min(minZ, zMin);
        maxZ = std::max(maxZ, zMax);
        const bool flag = mesh->getSortFlag();
        list.push_back(DrawListEntry(object, flag ? -zMax : zMax, flag));
    };
    ViewerScene* viewer = engine->getViewerScene();
    if (viewer && viewer->isShown())
        for (int i = viewer->getNumObjects() - 1; i >= 0; --i) consider(viewer->getObject(i));
    for (int i = 0; i < obj.getSize(); ++i) consider(obj[i]);

    std::sort(list.begin(), list.end());

    if (engine->lensFlares) {
        for (int i = 0; i < lit.getSize(); ++i) {
            Light* light = lit[i];
            if (!light || !light->hasLensFlare()) continue;
            Vec4 p;
            light->getLensFlare()->getScreenPosition(p, time, viewProjection);
            if (camera->isPointCulled(p)) continue;
            minZ = std::min(minZ, p.z);
            maxZ = std::max(maxZ, p.z);
        }
    }

    if (m_renderDepth == 1) {
        if (minZ <= maxZ)
            camera->setFittedRange(minZ, maxZ);
        else if (!camera->hasFittedRange())
            // Nothing seen yet: a finite range for what is drawn after the list.
            camera->setFittedRange(view->getNear(), m_sceneSize > 0 ? m_sceneSize : 1.0f);
    } else if (camera->getType() == NODE_MIRROR && minZ <= maxZ) {
        // A reflection fits its own range (its camera's stays): what a mirror shows may lie
        // beyond everything the camera sees directly.
        camera->setFittedRange(minZ, maxZ);
    }
    Matrix projection = camera->getProjection(time, camera->getFittedNear(), camera->getFittedFar());
    engine->effectSwitches->setCylindricalViewer(cylindrical);
    if (cylindrical) {
        projection.scaleColumns(Vec4(tanH, 1, 1, 1));
        engine->effectConstants->setCylindricalScale(1.0f / h);
    }
    engine->effectConstants->setProjection(projection);
    // Shaders clip in clip space: a reflection's clip plane follows its projection.
    if (camera->getType() == NODE_MIRROR && !engine->isFixedFunction())
        static_cast<MirrorCamera*>(camera)->applyClipPlane(device, cameraInverse.mul(projection));
    renderList(time, camera, list);
}

void LW6Scene::renderList(double time, Node* camera, DrawList& list) {
    for (DrawListEntry& entry : list) {
        setupObjectLights(time, camera, entry.object);
        entry.object->render(time, camera);
    }
}

void LW6Scene::setupObjectLights(double time, Node* camera, Object* object) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    if (!object) return;
    const bool fixed = engine->isFixedFunction();
    Drawable* mesh = object->getMesh();
    ObjectLightList& lights = object->getLights();
    lights.clear();
    lights.reserve(200);

    const int candidates = fixed ? (int)g_deviceLights.size() : lit.getSize();
    for (int i = 0; i < candidates; ++i) {
        Light* light = fixed ? g_deviceLights[i] : lit[i];
        if (!light) continue;
        light->reachesObject(object, mesh, time);
        if (!light->isPrepared() || !light->getReachesObject()) {
            device->LightEnable((DWORD)i, FALSE);
            continue;
        }
        float w = light->getWeight(object, mesh, (float)time);
        if (w != w) w = 0.0f;
        // Only spot lights carry shadow maps: a receiver drops the light when the light's
        // projection does not see it.
        if ((object->getShadowOptions() & 4) && light->getLightType() == 2 &&
            light->getShadowType() == 2 && mesh) {
            Matrix world, lightInverse;
            const Matrix m = object->getMatrix(world, time, true)
                                 .mul(light->getInvMatrix(lightInverse, time, true))
                                 .mul(light->getProjMatrix(time));
            Vec4 corners[8];
            mesh->transformBox(m, corners);
            if (!light->isBoxCulled(corners)) lights.push_back(ObjectLight(i, light, w));
            device->LightEnable((DWORD)i, FALSE);
        } else {
            lights.push_back(ObjectLight(i, light, w));
        }
    }
    std::sort(lights.begin(), lights.end());

    int processed = 0, point = 0, spot = 0, distant = 0;
    for (const ObjectLight& entry : lights) {
        Light* light = entry.light;
        if (!light) continue;
        const int type = light->getLightType();
        if (fixed) {
            if (type == 2) {
                // Matrix n belongs to the n-th light of the list that has a shadow map.
                const int n = shadowMatrixIndex(lights, light);
                if (n >= 0 && n < MAX_SHADOW_MATRICES)
                    engine->effectConstants->setShadowMatrix(
                        n, shadowBias(lightTexture(camera, light, time), light->getShadowMapSize(), 1.0));
                ++spot;
                device->LightEnable((DWORD)entry.index, FALSE);
            } else if (processed >= 8) {
                device->LightEnable((DWORD)entry.index, FALSE);
            }
        } else {
            switch (type) {
            case 0:
                light->setEffectLight(distant, time);
                ++distant;
                break;
            case 1:
                light->setEffectLight(point, time);
                ++point;
                break;
            case 2: {
                // Far apart planes overflow the power: the bias stays a finite float.
                const double bias = clampFinite(
                    -pow(0.1, (double)light->getFittedNear() - (double)light->getFittedFar()));
                engine->effectConstants->setShadowMatrix(
                    0, shadowBias(lightTexture(camera, light, time), light->getShadowMapSize(), bias));
                light->setEffectLight(spot, time);
                ++spot;
                break;
            }
            default: CHECK(false); break;
            }
        }
        ++processed;
    }
    // The first eight non-spot entries are enabled after every other slot is off, so no more
    // than eight are ever on at once.
    if (fixed) {
        int n = 0;
        for (const ObjectLight& entry : lights) {
            if (n >= 8) break;
            if (entry.light && entry.light->getLightType() != 2)
                device->LightEnable((DWORD)entry.index, TRUE);
            ++n;
        }
    }
    engine->effectSwitches->setNumActivePointLights(point);
    engine->effectSwitches->setNumActiveSpotLights(spot);
    engine->effectSwitches->setNumActiveDistantLights(distant);
    engine->effectSwitches->setNumShadows(0);
    engine->effectConstants->setAmbientLightColor(getAmbientColor(time) *
                                                  m_ambientIntensity.get(time));
}

void LW6Scene::renderLensFlares(double time, Node* camera, AntiPortalList& antiPortals) {
    if (m_renderDepth != 1) return;
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine->d3ddevice;
    bool visible = false;
    for (int i = 0; i < lit.getSize(); ++i) {
        Light* light = lit[i];
        if (light && light->getLensFlare() &&
            light->getLensFlare()->update(time, camera, m_renderDepth, antiPortals))
            visible = true;
    }
    if (!visible || !engine->lensFlares) return;

    // The particles are drawn after the flares in the same pass: the pass's fog and lighting
    // come back at the end along with the cull mode.
    const bool fog = engine->effectSwitches->isFogEnabled();
    DWORD lighting = FALSE;
    device->GetRenderState(D3DRS_LIGHTING, &lighting);
    engine->effectSwitches->setFogEnabled(false);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    DWORD cullMode = D3DCULL_CCW;
    device->GetRenderState(D3DRS_CULLMODE, &cullMode);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    engine->effectConstants->setWorld(g_identity);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, engine->colorWriteMask);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);

    for (int i = 0; i < lit.getSize(); ++i)
        if (lit[i] && lit[i]->hasLensFlare()) lit[i]->getLensFlare()->draw(time, camera, m_renderDepth);

    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTexture(0, nullptr);
    device->SetRenderState(D3DRS_POINTSIZE, floatBits(4.0f));
    for (int i = 0; i < lit.getSize(); ++i)
        if (lit[i] && lit[i]->hasLensFlare())
            lit[i]->getLensFlare()->issueOcclusionQuery(time, camera, m_renderDepth);

    device->SetRenderState(D3DRS_COLORWRITEENABLE, engine->colorWriteMask);
    device->SetRenderState(D3DRS_CULLMODE, cullMode);
    device->SetRenderState(D3DRS_LIGHTING, lighting);
    engine->effectSwitches->setFogEnabled(fog);
    device->SetRenderState(D3DRS_FOGENABLE, fog ? TRUE : FALSE);
}

void LW6Scene::updateParticles(double time, Node* camera) {
    if (m_renderDepth != 1) return;
    const double dt = m_lastParticleTime >= 0.0 ? time - m_lastParticleTime : 0.0;
    if (dt != 0.0) {
        for (int i = 0; i < m_emitters.getSize(); ++i)
            if (m_emitters[i]) m_emitters[i]->emit(time, dt);
        for (int i = 0; i < m_emitters.getSize(); ++i) {
            FxEmitter* e = m_emitters[i];
            if (e) e->apply(e->getParticles(), 0, e->getParticleLimit(), time, dt, camera);
        }
        for (int k = 0; k < m_modifiers.getSize(); ++k) {
            FxModifier* modifier = m_modifiers[k];
            if (!modifier) continue;
            for (int i = 0; i < m_emitters.getSize(); ++i) {
                FxEmitter* e = m_emitters[i];
                if (!e) continue;
                if (modifier->getTarget() && modifier->getTarget() != e->getOwner()) continue;
                modifier->apply(e->getParticles(), 0, e->getParticleLimit(), time, dt, camera);
            }
        }
    }
    for (int i = 0; i < m_emitters.getSize(); ++i)
        if (m_emitters[i]) m_emitters[i]->render(time, dt, camera);
    m_lastParticleTime = time;
}

void LW6Scene::renderFrame(double time, bool clear) {
    Engine* engine = getEngine();
    if (!engine || !engine->d3ddevice) return;
    IDirect3DDevice9* device = engine->d3ddevice;

    IDirect3DSurface9* oldTarget = nullptr;
    IDirect3DSurface9* oldDepth = nullptr;
    const bool ownTarget = m_ownColorTarget && !engine->isViewerActive();
    if (ownTarget) {
        device->GetRenderTarget(0, &oldTarget);
        device->GetDepthStencilSurface(&oldDepth);
        device->SetRenderTarget(0, m_ownColorTarget);
        device->SetDepthStencilSurface(m_ownDepthTarget);
        D3DCAPS9 caps;
        memset(&caps, 0, sizeof caps);
        device->GetDeviceCaps(&caps);
        if (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) {
            engine->renderTargetWidth = engine->displayWidth;
            engine->renderTargetHeight = engine->displayHeight;
        } else {
            engine->renderTargetWidth = 512;
            engine->renderTargetHeight = 512;
        }
    } else {
        const UINT chain = engine->stereoMode == 3 && engine->currentEye >= 0 ? engine->currentEye : 0;
        IDirect3DSurface9* back = nullptr;
        if (SUCCEEDED(device->GetBackBuffer(chain, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && back) {
            device->SetRenderTarget(0, back);
            back->Release();
        }
    }
    engine->setViewport(engine->viewportX, engine->viewportY, engine->renderTargetWidth,
                        engine->renderTargetHeight, 0.0f, 1.0f);

    const Color& clearColor =
        m_fogType == 3 && engine->fog && !m_backdropWithoutFog ? m_fogColor : m_backdropColor;
    if (clear)
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                      clearColor.toARGB(), 1.0f, 0);
    if (m_backgroundTexture) {
        IDirect3DSurface9* source = m_backgroundTexture->getSurface();
        IDirect3DSurface9* target = nullptr;
        if (source && SUCCEEDED(device->GetRenderTarget(0, &target)) && target) {
            device->StretchRect(source, nullptr, target, nullptr, D3DTEXF_LINEAR);
            target->Release();
        }
        if (source) source->Release();
    }
    if (engine->soundDevice) engine->soundDevice->setListenerFactors(1.0f, 0.0f, 1.0f);

    const double frameTime = m_fixedTime ? m_timeOffset : time - m_timeOffset;
    Node* viewpoint = engine->isViewerActive() ? (Node*)engine->getViewerCamera()
                                               : getCurrentCamera();
    if (viewpoint) {
        render(frameTime, viewpoint);
        if (engine->soundDevice) {
            Matrix m;
            viewpoint->getMatrix(m, frameTime, true);
            const Vec3 p = m.getTranslation(), front = m.getRow(2), top = m.getRow(1);
            engine->soundDevice->setListener(p.x, p.y, p.z, front.x, front.y, front.z, top.x,
                                             top.y, top.z, 0.0f, 0.0f, 0.0f);
        }
    }

    if (ownTarget) {
        device->SetRenderTarget(0, oldTarget);
        device->SetDepthStencilSurface(oldDepth);
        if (oldTarget) oldTarget->Release();
        if (oldDepth) oldDepth->Release();
    }
}
