// Engine: the rendering context nearly every drawing object keeps (through EngineObject). It
// holds the devices and the current device, the capabilities and the shader profiles derived
// from them, the render-target and depth-texture formats, the effect switch and constant
// blocks, the shader pairs of the active lighting path, the depth surfaces of the shadow and
// camera passes, the display and render-target sizes, draw counters, the render switches the
// scene code reads, display-mode requests and the viewer scene.
//
// The program entry builds it from Dx right after the device is created and deletes it at
// shutdown. Around a device reset the entry calls releaseDepthSurfaces (before Reset: default-
// pool surfaces keep Reset from succeeding) and createDepthSurfaces (after a successful Reset).
#pragma once

#include <d3d9.h>

#include "common/binfile/str.h"
#include "obr/dx.h"
#include "obr/effectblocks.h"
#include "obr/engineobject.h"

class Binfile;
class Camera;
class LW6Scene;
class Object;
class SceneBase;
class ShaderPair;
class SoundDevice;
class Texture;
class VideoGrabber;
class ViewerScene;

// The size of the shadow depth surface made with the engine.
const int SHADOW_DEPTH_SIZE = 1024;

// The HLSL target of a shader kind ("vs" or "ps") for a caps shader version (major in bits 8-15,
// minor in bits 0-7), at most 2.0: "vs_1_1", "ps_2_0"; "<kind>_2_sw" on the reference rasterizer
// or without the shaders in hardware.
String shaderProfileFor(const char* kind, DWORD version, bool inHardware, bool referenceRasterizer);

class Engine {
public:
    // On the devices Dx has created (dx must be given).
    explicit Engine(Dx* dx);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool isFixedFunction() const { return fixedFunction; }
    // Rebuilds the four shader pairs for the lighting path and loads the effect files beside
    // the program. When the effect path is asked for and its effect files cannot be loaded,
    // the engine stays on the fixed-function path (one log line says so).
    void setFixedFunction(bool fixed);
    // Loads the effect files of the active path through the file source: on the effect path
    // "standard.fx", "nullshader.fx" and "bake.fx" (the first failure returns false), on both
    // paths "mirrorshader.fx". (The construction already gives the mirror pair its effect file
    // beside the program.)
    bool loadEffects(Binfile* source);

    // Records a display-mode request; the program entry applies it.
    void requestDisplayMode(int width, int height, bool windowed);
    // True once per request.
    bool takeModeChange();

    // Binds the back buffer as render target 0 (of swap chain currentEye in stereo mode 3).
    void setBackBufferTarget();
    // Binds the texture's level-0 surface; a texture without one is reported and the current
    // target stays.
    void setRenderTarget(Texture* texture);
    // D3DERR_NOTAVAILABLE, binding nothing, when the shadow depth surface could not be made:
    // the shadow pass is then skipped.
    HRESULT useShadowDepthSurface();
    HRESULT useDefaultDepthSurface();
    bool hasShadowDepthSurface() const { return shadowDepthSurface != nullptr; }
    HRESULT setViewport(int x, int y, int width, int height, float minZ, float maxZ);

    // The device's depth-stencil surface and the shadow depth surface (at least
    // SHADOW_DEPTH_SIZE, or the largest size reserved). Both are released first when held.
    void createDepthSurfaces();
    void releaseDepthSurfaces();
    // Makes the shadow depth surface at least size x size when it can (up to the device's
    // texture limit) and returns the largest shadow-map size it serves, at most size: 0 when
    // there is no shadow depth surface. Shadow maps are made no larger than the result.
    int reserveShadowMapSize(int size);

    // Gamma above 0 (else reported and nothing is set).
    void setGammaRamp(float gamma, float contrast, float brightness);

    ViewerScene* getViewerScene() const { return viewerScene; }
    Camera* getViewerCamera() const;
    Object* getViewerBody() const;
    bool isViewerActive() const;
    bool updateViewer(LW6Scene* scene, double time);
    // Navigation: moves the viewer's body along its own axes (and the proxy of a picked object
    // with it, in the picked object's parent space); turns the proxy of a picked object, else the
    // body, by heading, pitch and bank (within the node's limits); turns a scene's current camera
    // alike; moves the viewer camera's Y position channel, never above 0.
    void moveViewer(double time, float dx, float dy, float dz);
    void rotateViewer(double time, float dh, float dp, float db);
    void rotateSceneCamera(double time, SceneBase* scene, float dh, float dp, float db);
    void dollyViewer(double time, float delta);

    EffectSwitches* effectSwitches;    // owned
    EffectConstants* effectConstants;  // owned
    int numDevices;
    Array<IDirect3DDevice9*> devices;  // the devices are Dx's
    int currentDevice;
    IDirect3DDevice9* d3ddevice;  // the current device
    DxAdapter* adapterInfo;       // the first device's adapter: its format lists
    D3DFORMAT renderTargetFormat;
    D3DFORMAT depthTextureFormat;  // 0 when there is none
    bool lockableDepthStencil;
    bool depthStencilHasStencil;
    D3DCAPS9 caps;        // read with software vertex processing off
    D3DCAPS9 activeCaps;  // read in the vertex-processing mode in use
    bool hardwareTnL;
    bool hardwareVertexShaders;
    bool pixelShaders;
    bool uniformSwitches;
    String vertexShaderProfile;
    String pixelShaderProfile;
    String textureShaderProfile;
    int displayWidth;
    int displayHeight;
    bool windowed;
    int textureSizeShift;
    int lodBias;
    int shadowQuality;  // 0 no shadow maps, 1 half-size, 2 full-size
    int renderTargetWidth;
    int renderTargetHeight;
    int viewportX;
    int viewportY;
    float viewportFactor;  // 75.0, read by the camera's viewport computation
    float cylindricalAngle;
    float viewAngleX;
    float viewAngleY;
    float focalLength;
    float focalReference;
    int primitiveCount;
    int drawCalls;
    bool lightFlicker;
    bool doubleLightIntensity;
    bool wireframe;
    bool showBoundingBoxes;
    bool showUnseenObjects;
    bool showHelpers;
    bool collisionDetection;
    bool plainMaterials;
    bool textureLayers;
    bool lighting;
    bool lensFlares;
    bool reflections;
    bool fog;
    int currentEye;  // -1 none
    int stereoMode;
    float eyeSeparation;
    float eyeSeparationScale;
    float nearPlane[2];  // set by the node projection to its near-plane distance
    DWORD colorWriteMask;
    DWORD cullMode;
    SoundDevice* soundDevice;  // not owned
    VideoGrabber* videoGrabbers[2];
    ShaderPair* standardPair;
    ShaderPair* nullPair;
    ShaderPair* bakePair;
    ShaderPair* mirrorPair;
    IDirect3DSurface9* shadowDepthSurface;   // owned reference
    IDirect3DSurface9* defaultDepthSurface;  // owned reference
    int shadowDepthSize;                     // texels per side of shadowDepthSurface
    ViewerScene* viewerScene;
    bool fixedFunction;
    bool modeChangePending;

private:
    void createShaderPairs();
    void deleteShaderPairs();
    bool loadEffectFiles();
    // "mirrorshader.fx" beside the program into the mirror pair.
    bool loadMirrorEffect();
};
