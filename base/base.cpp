#include "base/base.h"

#include <d3d9.h>
#include <dinput.h>

#include <future>
#include <memory>
#include <system_error>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "common/binfile/report.h"
#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/gdiinput.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/renderpass.h"
#include "obr/scene.h"
#include "obr/texture.h"
#include "sound/soundbuffer.h"
#include "sound/soundchannel.h"
#include "sound/sounddevice.h"

const char* const BASE_SEARCH_PATH = ".\\;..\\";
const char* const BASE_ARCHIVE = "data.dpk";
const char* const BASE_INTRO_SCENE = "d:\\ossa\\intro.lws";
const char* const BASE_MAIN_SCENE = "d:\\ossa\\main.lws";
const char* const BASE_MUSIC = "D:\\ossa/music.ogg";

namespace {

const char* const METASCENE_NAME = "metascene";

bool hasStencil(D3DFORMAT format) {
    return format == D3DFMT_D24S8 || format == D3DFMT_D15S1 || format == D3DFMT_D24X4S4 ||
           format == D3DFMT_D24FS8;
}

// Clear flags for the bound render target and depth surface: the depth buffer only when there
// is one, its stencil only when it has one (clearing a stencil that is not there is refused).
DWORD clearFlags(IDirect3DSurface9* depth) {
    DWORD flags = D3DCLEAR_TARGET;
    if (!depth) return flags;
    flags |= D3DCLEAR_ZBUFFER;
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(depth->GetDesc(&desc)) && hasStencil(desc.Format)) flags |= D3DCLEAR_STENCIL;
    return flags;
}

// Whether a shadow map can be drawn into: a render target without a surface would leave the
// back buffer bound.
bool hasSurface(Texture* map) {
    IDirect3DSurface9* surface = map ? map->getSurface() : nullptr;
    if (!surface) return false;
    surface->Release();
    return true;
}

}  // namespace

Base::Base(Engine* engine)
    : EngineObject(engine),
      m_done(false),
      m_metascene(nullptr),
      m_currentScene(nullptr),
      m_introScene(nullptr),
      m_mainScene(nullptr),
      m_musicChannel(nullptr),
      m_music(nullptr),
      m_reportedWithoutCamera(nullptr) {
    if (m_engine) m_engine->shadowQuality = 2;
}

Base::~Base() { delete m_musicChannel; }

bool Base::init(SoundDevice* soundDevice) {
    DiskBinfile disk(BASE_SEARCH_PATH);
    DpakBinfile archive(&disk);
    if (!archive.openArchive(BASE_ARCHIVE)) {
        g_log << "the data archive \"" << BASE_ARCHIVE << "\" was not found on the search path \""
              << BASE_SEARCH_PATH << "\"" << std::endl;
        return false;
    }

    // The song is read and decoded into its buffer on a thread of its own while the scenes load
    // and are prepared; it reads its own copy of the archive. Without a thread it loads here.
    std::unique_ptr<Binfile> songArchive(archive.create());
    auto loadSong = [this, soundDevice, &songArchive] {
        m_musicChannel = openSoundChannel(songArchive.get(), BASE_MUSIC);
        if (soundDevice) m_music = soundDevice->createBuffer(m_musicChannel, SOUND_BUFFER_STATIC);
    };
    std::future<void> song;
    try {
        song = std::async(std::launch::async, loadSong);
    } catch (const std::system_error&) {
        loadSong();
    }

    m_metascene = new MetaScene(m_engine, METASCENE_NAME);
    m_introScene = m_metascene->loadScene(&archive, BASE_INTRO_SCENE);
    m_mainScene = m_metascene->loadScene(&archive, BASE_MAIN_SCENE);
    m_currentScene = m_introScene;
    m_metascene->prepare(nullptr);
    if (song.valid()) song.get();
    if (!m_musicChannel) g_log << "music \"" << BASE_MUSIC << "\" was not loaded" << std::endl;

    m_timer.start();
    if (m_music) m_music->play(false);
    return true;
}

void Base::renderShadowPasses(double time) {
    Engine* e = m_engine;
    IDirect3DDevice9* device = e->d3ddevice;
    g_renderPass = 2;
    // Without the shadow depth surface no shadow map can be drawn.
    if (e->useShadowDepthSurface() != D3D_OK || !m_currentScene) return;
    const DWORD flags = clearFlags(e->shadowDepthSurface);
    for (int i = 0; i < m_currentScene->getNumLights(); ++i) {
        Light* light = m_currentScene->getLight(i);
        if (!light || light->getLightType() != Light::LIGHT_SPOT ||
            light->getShadowType() != Light::SHADOW_MAP)
            continue;
        Texture* map = light->getShadowMap();
        if (!hasSurface(map)) continue;
        e->setRenderTarget(map);
        g_shadowColor = light->getShadowColor();
        const D3DVIEWPORT9& viewport = light->getViewport();
        device->SetViewport(&viewport);
        device->Clear(0, nullptr, flags, 0xFFFFFFFF, 1.0f, 0);
        m_currentScene->render(time, light);
    }
}

void Base::renderCameraPass(double time) {
    Engine* e = m_engine;
    IDirect3DDevice9* device = e->d3ddevice;
    g_renderPass = 0;
    e->primitiveCount = 0;
    e->drawCalls = 0;
    e->setBackBufferTarget();
    e->useDefaultDepthSurface();
    const DWORD flags = clearFlags(e->defaultDepthSurface);
    if (!m_currentScene || m_currentScene->getCameraCount() == 0) {
        if (m_currentScene && m_reportedWithoutCamera != m_currentScene) {
            m_reportedWithoutCamera = m_currentScene;
            g_log << "scene \"" << m_currentScene->getName().c_str()
                  << "\" has no camera: its frames are cleared to black" << std::endl;
        }
        device->Clear(0, nullptr, flags, 0x00000000, 1.0f, 0);
        return;
    }
    Camera* camera = m_currentScene->getCamera(0);
    const D3DVIEWPORT9& viewport = camera->getViewport();
    device->SetViewport(&viewport);
    device->Clear(0, nullptr, flags, 0x00000000, 1.0f, 0);
    m_currentScene->render(time, camera);
}

bool Base::renderFrame() {
    IDirect3DDevice9* device = m_engine->d3ddevice;
    const double time = m_timer.getTime();
    device->BeginScene();
    renderShadowPasses(time);
    renderCameraPass(time);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    m_timer.update();
    return true;
}

void Base::handleInput(Input* input) {
    if (input) {
        if ((input->keyDown(DIK_LMENU) || input->keyDown(DIK_RMENU)) && input->keyPressed(DIK_RETURN))
            m_engine->requestDisplayMode(640, 480, !m_engine->windowed);
        if (input->keyPressed(DIK_2)) m_engine->requestDisplayMode(1024, 768, false);
        if (input->keyPressed(DIK_F)) m_engine->setFixedFunction(!m_engine->isFixedFunction());
        if (input->keyPressed(DIK_UP)) m_timer.setSpeed(1.0);
        if (input->keyPressed(DIK_DOWN)) m_timer.setSpeed(0.0);
        if (input->keyPressed(DIK_LEFT)) m_timer.setSpeed(m_timer.getSpeed() - 0.5);
        if (input->keyPressed(DIK_RIGHT)) m_timer.setSpeed(m_timer.getSpeed() + 0.5);
        if (input->keyPressed(DIK_ESCAPE)) {
            if (m_music) m_music->stop();
            m_done = true;
        }
    }
    const double t = m_timer.getTime();
    if (m_currentScene == m_introScene && t > INTRO_END) m_currentScene = m_mainScene;
    if (t > PRESENTATION_END) m_done = true;
}

bool Base::onLostDevice() {
    if (m_metascene) m_metascene->onDeviceLost();
    return true;
}

bool Base::onResetDevice() {
    if (m_metascene) m_metascene->onDeviceReset();
    return true;
}

void Base::release() {
    delete m_metascene;
    m_metascene = nullptr;
    m_currentScene = m_introScene = m_mainScene = nullptr;
}
