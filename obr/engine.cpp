#include "obr/engine.h"

#include <math.h>
#include <string.h>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/report.h"
#include "obr/camera.h"
#include "obr/fixedfunctionshaderpair.h"
#include "obr/object.h"
#include "obr/shaderpair.h"
#include "obr/standardshaderpair.h"
#include "obr/texture.h"
#include "obr/videograbber.h"
#include "obr/viewerscene.h"

namespace {

const char* const EFFECT_SEARCH_PATH = ".\\;..\\";
const double PI = 3.14159265358979323846;

template <typename T>
void releaseSurface(T*& surface) {
    if (surface) {
        surface->Release();
        surface = nullptr;
    }
}

}  // namespace

String shaderProfileFor(const char* kind, DWORD version, bool inHardware,
                        bool referenceRasterizer) {
    if (referenceRasterizer || !inHardware) return String::format("%s_2_sw", kind);
    version &= 0xFFFF;
    if (version > 0x200) version = 0x200;
    return String::format("%s_%u_%u", kind, (unsigned)(version >> 8), (unsigned)(version & 0xFF));
}

Engine::Engine(Dx* dx)
    : effectSwitches(new EffectSwitches(this)),
      effectConstants(new EffectConstants(this)),
      numDevices(0),
      currentDevice(0),
      d3ddevice(nullptr),
      adapterInfo(nullptr),
      renderTargetFormat(D3DFMT_UNKNOWN),
      depthTextureFormat(D3DFMT_UNKNOWN),
      lockableDepthStencil(false),
      depthStencilHasStencil(false),
      hardwareTnL(false),
      hardwareVertexShaders(false),
      pixelShaders(false),
      uniformSwitches(false),
      textureShaderProfile("tx_1_0"),
      displayWidth(0),
      displayHeight(0),
      windowed(false),
      textureSizeShift(0),
      lodBias(0),
      shadowQuality(0),
      renderTargetWidth(512),
      renderTargetHeight(512),
      viewportX(0),
      viewportY(0),
      viewportFactor(75.0f),
      cylindricalAngle(0.0f),
      viewAngleX((float)(2.0 * atan(1.0 / 2.4) * 180.0 / PI)),
      viewAngleY((float)(2.0 * atan(1.0 / 3.2) * 180.0 / PI)),
      focalLength(100.0f),
      focalReference(100.0f),
      primitiveCount(0),
      drawCalls(0),
      lightFlicker(false),
      doubleLightIntensity(false),
      wireframe(false),
      showBoundingBoxes(false),
      showUnseenObjects(false),
      showHelpers(false),
      collisionDetection(true),
      plainMaterials(false),
      textureLayers(true),
      lighting(true),
      lensFlares(true),
      reflections(true),
      fog(true),
      currentEye(-1),
      stereoMode(dx->getStereoMode()),
      eyeSeparation(1.0f),
      eyeSeparationScale(4.0f),
      nearPlane{0.0f, 0.0f},
      colorWriteMask(15),
      cullMode(D3DCULL_CCW),
      soundDevice(nullptr),
      videoGrabbers{nullptr, nullptr},
      standardPair(nullptr),
      nullPair(nullptr),
      bakePair(nullptr),
      mirrorPair(nullptr),
      shadowDepthSurface(nullptr),
      defaultDepthSurface(nullptr),
      shadowDepthSize(SHADOW_DEPTH_SIZE),
      viewerScene(nullptr),
      fixedFunction(true),
      modeChangePending(false) {
    memset(&caps, 0, sizeof(caps));
    memset(&activeCaps, 0, sizeof(activeCaps));

    const DxConfig* config = dx->config;
    numDevices = dx->getNumDevices();
    devices.setSize(numDevices);
    for (int i = 0; i < numDevices; ++i) devices[i] = dx->getDevice(i)->m_device;
    DxDevice* first = dx->getDevice(0);
    d3ddevice = first ? first->m_device : nullptr;
    adapterInfo = first ? first->m_adapter : nullptr;
    CHECK(d3ddevice && "engine without a device?");

    if (adapterInfo) {
        DXFormat target(0);
        target.avoid(FMT_UNCOMMON);
        target.setMinimum(5, 5, 5);
        target.setDesired(8, 8, 8, 8);
        const FormatDesc* desc = target.choose(adapterInfo->m_renderTargetFormats);
        CHECK(desc && "device does not support render to texture?");
        renderTargetFormat = desc ? desc->format : D3DFMT_UNKNOWN;

        DXFormat depth(FMT_DEPTH);
        depth.prefer(FMT_NOT_LOCKABLE);
        depth.setMinimum(15, 0, 0);
        depth.setDesired(0x20020, 0, 0);  // 32 depth bits of float kind, no stencil
        desc = depth.choose(adapterInfo->m_renderTargetFormats);
        depthTextureFormat = desc ? desc->format : D3DFMT_UNKNOWN;
    }

    const FormatDesc* autoDepth = first ? first->m_autoDepthStencilDesc : nullptr;
    lockableDepthStencil = autoDepth && !(autoDepth->flags & FMT_NOT_LOCKABLE);
    depthStencilHasStencil = autoDepth && channelBits(autoDepth->channels[0]) > 0;

    if (d3ddevice) {
        d3ddevice->SetSoftwareVertexProcessing(FALSE);
        if (FAILED(d3ddevice->GetDeviceCaps(&caps))) memset(&caps, 0, sizeof(caps));
    }
    DWORD vertexVersion = caps.VertexShaderVersion & 0xFFFF;
    DWORD pixelVersion = caps.PixelShaderVersion & 0xFFFF;
    hardwareVertexShaders = vertexVersion >= 0x101 && !config->softwareVertexProcessing;
    pixelShaders = pixelVersion >= 0x101;
    if (d3ddevice) {
        if (!hardwareVertexShaders) d3ddevice->SetSoftwareVertexProcessing(TRUE);
        if (FAILED(d3ddevice->GetDeviceCaps(&activeCaps))) activeCaps = caps;
    }
    vertexShaderProfile = shaderProfileFor("vs", vertexVersion, hardwareVertexShaders,
                                           config->referenceRasterizer);
    pixelShaderProfile =
        shaderProfileFor("ps", pixelVersion, pixelShaders, config->referenceRasterizer);
    hardwareTnL = !config->softwareVertexProcessing &&
                  (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;

    if (config->windowed) {
        RECT client = {0, 0, 0, 0};
        if (first && first->m_windows.getSize() > 0) GetClientRect(first->m_windows[0], &client);
        displayWidth = client.right - client.left;
        displayHeight = client.bottom - client.top;
        CHECK(displayWidth == config->windowedWidth && displayHeight == config->windowedHeight);
        windowed = true;
    } else {
        displayWidth = config->resolutionWidth;
        displayHeight = config->resolutionHeight;
        windowed = false;
    }

    fixedFunction = config->fixedFunction;
    videoGrabbers[0] = new VideoGrabber(this, config);
    videoGrabbers[1] = new VideoGrabber(this, config);
    createShaderPairs();
    // Mirrors draw with the mirror pair on both lighting paths: it gets its effect file now.
    loadMirrorEffect();
    viewerScene = new ViewerScene(this);
    createDepthSurfaces();
}

Engine::~Engine() {
    releaseDepthSurfaces();
    delete effectSwitches;
    delete effectConstants;
    delete videoGrabbers[0];
    delete videoGrabbers[1];
    deleteShaderPairs();
    delete viewerScene;
    devices.clear();
}

void Engine::createShaderPairs() {
    if (fixedFunction) {
        standardPair = new FixedFunctionShaderPair(this);
        nullPair = new FixedFunctionNullShaderPair(this);
        bakePair = nullptr;
    } else {
        standardPair = new StandardShaderPair(this);
        nullPair = new ShaderPair(this);
        bakePair = new BakeShaderPair(this);
    }
    mirrorPair = new MirrorShaderPair(this);
}

void Engine::deleteShaderPairs() {
    delete standardPair;
    delete nullPair;
    delete bakePair;
    delete mirrorPair;
    standardPair = nullPair = bakePair = mirrorPair = nullptr;
}

void Engine::setFixedFunction(bool fixed) {
    deleteShaderPairs();
    fixedFunction = fixed;
    createShaderPairs();
    if (loadEffectFiles() || fixedFunction) return;
    // Pairs of the effect path without their effect files would draw nothing.
    g_log << "effect files could not be loaded, staying on the fixed-function lighting path"
          << std::endl;
    deleteShaderPairs();
    fixedFunction = true;
    createShaderPairs();
    loadEffectFiles();
}

bool Engine::loadEffectFiles() {
    DiskBinfile files(EFFECT_SEARCH_PATH);
    return loadEffects(&files);
}

bool Engine::loadMirrorEffect() {
    DiskBinfile files(EFFECT_SEARCH_PATH);
    EffectInclude include(&files);
    return mirrorPair && mirrorPair->load(&include, "mirrorshader.fx");
}

bool Engine::loadEffects(Binfile* source) {
    EffectInclude include(source);
    if (!fixedFunction) {
        if (!standardPair || !standardPair->load(&include, "standard.fx")) return false;
        if (!nullPair || !nullPair->load(&include, "nullshader.fx")) return false;
        if (!bakePair || !bakePair->load(&include, "bake.fx")) return false;
    }
    return mirrorPair && mirrorPair->load(&include, "mirrorshader.fx");
}

void Engine::requestDisplayMode(int width, int height, bool window) {
    displayWidth = renderTargetWidth = width;
    displayHeight = renderTargetHeight = height;
    windowed = window;
    modeChangePending = true;
}

bool Engine::takeModeChange() {
    bool pending = modeChangePending;
    modeChangePending = false;
    return pending;
}

void Engine::setBackBufferTarget() {
    renderTargetWidth = displayWidth;
    renderTargetHeight = displayHeight;
    if (!d3ddevice) return;
    UINT swapChain = (stereoMode == 3 && currentEye >= 0) ? (UINT)currentEye : 0;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(d3ddevice->GetBackBuffer(swapChain, 0, D3DBACKBUFFER_TYPE_MONO, &surface)) ||
        !surface) {
        REPORT_ERROR("back buffer of swap chain %u is not available", swapChain);
        return;
    }
    d3ddevice->SetRenderTarget(0, surface);
    surface->Release();
}

void Engine::setRenderTarget(Texture* texture) {
    IDirect3DSurface9* surface = texture ? texture->getSurface() : nullptr;
    if (!surface || !d3ddevice) {
        REPORT_ERROR("render target texture has no surface; the current target stays");
        releaseSurface(surface);
        return;
    }
    renderTargetWidth = texture->getWidth();
    renderTargetHeight = texture->getHeight();
    d3ddevice->SetRenderTarget(0, surface);
    surface->Release();
}

HRESULT Engine::useShadowDepthSurface() {
    if (!d3ddevice) return D3DERR_INVALIDCALL;
    if (!shadowDepthSurface) return D3DERR_NOTAVAILABLE;
    return d3ddevice->SetDepthStencilSurface(shadowDepthSurface);
}

HRESULT Engine::useDefaultDepthSurface() {
    if (!d3ddevice) return D3DERR_INVALIDCALL;
    return d3ddevice->SetDepthStencilSurface(defaultDepthSurface);
}

HRESULT Engine::setViewport(int x, int y, int width, int height, float minZ, float maxZ) {
    if (!d3ddevice) return D3DERR_INVALIDCALL;
    D3DVIEWPORT9 viewport = {(DWORD)x, (DWORD)y, (DWORD)width, (DWORD)height, minZ, maxZ};
    return d3ddevice->SetViewport(&viewport);
}

void Engine::createDepthSurfaces() {
    releaseDepthSurfaces();
    if (!d3ddevice) return;
    if (FAILED(d3ddevice->GetDepthStencilSurface(&defaultDepthSurface))) defaultDepthSurface = nullptr;
    if (FAILED(d3ddevice->CreateDepthStencilSurface((UINT)shadowDepthSize, (UINT)shadowDepthSize,
                                                    D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                    &shadowDepthSurface, nullptr))) {
        shadowDepthSurface = nullptr;
        g_log << "shadow depth surface of " << shadowDepthSize << " x " << shadowDepthSize
              << " could not be made: no shadow maps" << std::endl;
    }
}

void Engine::releaseDepthSurfaces() {
    releaseSurface(defaultDepthSurface);
    releaseSurface(shadowDepthSurface);
    // A grabber's surface can be the back buffer, which keeps Reset from succeeding.
    for (VideoGrabber* grabber : videoGrabbers) {
        if (grabber) grabber->onDeviceLost();
    }
}

int Engine::reserveShadowMapSize(int size) {
    if (size <= 0) return 0;
    if (size > shadowDepthSize && d3ddevice) {
        int limit = (int)(caps.MaxTextureWidth < caps.MaxTextureHeight ? caps.MaxTextureWidth
                                                                        : caps.MaxTextureHeight);
        int wanted = (limit > 0 && size > limit) ? limit : size;
        IDirect3DSurface9* larger = nullptr;
        if (wanted > shadowDepthSize &&
            SUCCEEDED(d3ddevice->CreateDepthStencilSurface((UINT)wanted, (UINT)wanted, D3DFMT_D24S8,
                                                           D3DMULTISAMPLE_NONE, 0, TRUE, &larger,
                                                           nullptr)) &&
            larger) {
            releaseSurface(shadowDepthSurface);
            shadowDepthSurface = larger;
            shadowDepthSize = wanted;
        }
    }
    if (!shadowDepthSurface) return 0;
    return size < shadowDepthSize ? size : shadowDepthSize;
}

void Engine::setGammaRamp(float gamma, float contrast, float brightness) {
    if (!(gamma > 0.0f) || !isfinite(gamma)) {
        REPORT_ERROR("gamma %g is not above 0; the gamma ramp stays", (double)gamma);
        return;
    }
    if (!d3ddevice) return;
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) {
        double v = pow(i / 255.0, 1.0 / gamma) * (brightness + 0.5) * 65535.0 +
                   (contrast - 0.5) * 32768.0 - brightness * 32768.0 + 16384.0;
        WORD entry;
        if (!(v > 0.0))
            entry = 0;
        else if (v >= 65535.0)
            entry = 65535;
        else
            entry = (WORD)(int)v;
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = entry;
    }
    d3ddevice->SetGammaRamp(0, D3DSGR_CALIBRATE, &ramp);
}

Camera* Engine::getViewerCamera() const {
    return viewerScene ? viewerScene->getViewerCamera() : nullptr;
}

Object* Engine::getViewerBody() const { return viewerScene ? viewerScene->getBody() : nullptr; }

bool Engine::isViewerActive() const { return viewerScene && viewerScene->isActive(); }

bool Engine::updateViewer(LW6Scene* scene, double time) {
    return viewerScene && viewerScene->update(scene, time);
}

// Navigation of the viewer -------------------------------------------------------------------

void Engine::moveViewer(double time, float dx, float dy, float dz) {
    if (!viewerScene) return;
    Object* body = viewerScene->getBody();
    Matrix world;
    body->getMatrix(world, time, false);
    Vec3 axes[3] = {world.getRow(0), world.getRow(1), world.getRow(2)};
    for (Vec3& a : axes) a.normalize();
    Vec3 d = axes[0] * dx + axes[1] * dy + axes[2] * dz;
    body->move(d);
    if (!viewerScene->isForeignPicked()) return;
    if (Node* parent = viewerScene->getPicked()->getParent()) {
        Matrix inverse;
        parent->getInvMatrix(inverse, time, false);
        d = d.transformDirection(inverse);
    }
    viewerScene->getProxy()->move(d);
}

namespace {

void rotateNode(Node* node, double time, float dh, float dp, float db) {
    Vec3 r = node->getRotation(time);
    r.y += dh;
    r.x -= dp;
    r.z -= db;
    node->setRotation(r, true);
}

}  // namespace

void Engine::rotateViewer(double time, float dh, float dp, float db) {
    if (!viewerScene) return;
    Node* node = viewerScene->isForeignPicked() ? (Node*)viewerScene->getProxy()
                                                : (Node*)viewerScene->getBody();
    rotateNode(node, time, dh, dp, db);
}

void Engine::rotateSceneCamera(double time, SceneBase* scene, float dh, float dp, float db) {
    Node* camera = scene ? scene->getCurrentCamera() : nullptr;
    if (camera) rotateNode(camera, time, dh, dp, db);
}

void Engine::dollyViewer(double time, float delta) {
    if (!viewerScene) return;
    EnvelopedValue& y = viewerScene->getCamera(0)->positionY();
    float v = y.get(time) + delta;
    y.setValue(v > 0.0f ? 0.0f : v);
}
