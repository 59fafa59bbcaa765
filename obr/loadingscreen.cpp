/*
 * Draws the loading progress frame by frame. The constructor loads at most one background picture
 * from the archive into a one-slot table. Each update first drains the thread's window messages,
 * then picks a background slot by the progress, draws the background and the bar into every back
 * buffer and presents once. The quad helpers build four pre-transformed vertices and pass them to
 * drawVertices, which sets the fixed-function texture stage and draws each quad. update throws
 * before drawing when a quit message arrives, so its callers must be ready to unwind.
 */
#include "obr/loadingscreen.h"

#include <windows.h>

#include "obr/engine.h"
#include "obr/imagetexture.h"
#include "obr/texture.h"

LoadingScreen::LoadingScreen(Engine* engine, Binfile* archive, const char* imageName, float left,
                             float top, float right, float bottom, D3DCOLOR barColor, int spare,
                             bool bevelled)
    : EngineObject(engine),
      m_left(left),
      m_top(top),
      m_right(right),
      m_bottom(bottom),
      m_spare(spare),
      m_barColor(barColor),
      m_backgrounds(new Texture*[1]),
      m_backgroundCount(1),
      m_bevelled(bevelled) {
    // The slot starts null, so a missing or empty picture name leaves update clearing to black and
    // leaves the destructor nothing to delete.
    m_backgrounds[0] = nullptr;
    if (imageName && imageName[0]) {
        ImageTexture* picture = new ImageTexture(engine);
        picture->setSource(archive, imageName, false);
        picture->setFlags(TEX_COLOR | TEX_NONPOW2 | TEX_NOSCALE);
        picture->load();
        m_backgrounds[0] = picture;
    }
}

LoadingScreen::~LoadingScreen() {
    // Deletes each slot's texture before the slot array itself; null slots pass through delete
    // harmlessly.
    for (int i = 0; i < m_backgroundCount; ++i) delete m_backgrounds[i];
    delete[] m_backgrounds;
}

void LoadingScreen::update(float progress) {
    MSG msg;
    // PeekMessage with PM_NOREMOVE only tests whether a message waits. GetMessage then removes it
    // and returns 0 for WM_QUIT, which becomes the exception.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageA(&msg, nullptr, 0, 0) == 0) throw LoadingAbortedException();
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    if (!device) return;

    // A negative progress would index before the slots; NaN fails both comparisons.
    if (!(progress >= 0.0f)) progress = 0.0f;
    if (progress > 1.0f) progress = 1.0f;
    // With one slot, progress 0.6 gives slot 0 and progress 1.0 gives 1, which the next line pulls
    // back to 0.
    int slot = (int)((float)m_backgroundCount * progress);
    if (slot > m_backgroundCount - 1) slot = m_backgroundCount - 1;
    Texture* background = m_backgrounds[slot];
    if (background && !background->getD3DTexture()) background = nullptr;  // not loaded

    float w = (float)engine->displayWidth;
    float h = (float)engine->displayHeight;
    // The bar's right edge as a fraction of the width: left 0.1, right 0.9 and progress 0.5 give
    // 0.5.
    float x = m_left + (m_right - m_left) * progress;
    int buffers = engine->stereoMode == 3 ? 2 : 1;
    // Stereo mode 3 draws two back buffers, the second one first. A buffer that cannot be fetched
    // is skipped.
    for (int b = buffers - 1; b >= 0; --b) {
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(device->GetBackBuffer(0, (UINT)b, D3DBACKBUFFER_TYPE_MONO, &surface)) ||
            !surface)
            continue;
        device->SetRenderTarget(0, surface);
        // The device keeps its own reference to the render target, so the reference GetBackBuffer
        // added is given back at once.
        surface->Release();
        device->SetRenderState(D3DRS_ZENABLE, FALSE);

        if (background)
            drawQuad(0.0f, 0.0f, w, h, background, 0xFFFFFFFF);
        else
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0.0f, 0);

        if (m_bevelled) {
            drawBarQuad(w * m_left, h * m_top, w * x, h * m_bottom, nullptr, m_barColor);
        } else {
            // Two black quads larger than the bar frame it. On a 1000-pixel-wide display the outer
            // one reaches 6 pixels past each side.
            drawQuad(w * (m_left - 0.006f), h * (m_top - 0.007f), w * (m_right + 0.006f),
                     h * (m_bottom + 0.007f), nullptr, 0xFF000000);
            drawQuad(w * (m_left - 0.004f), h * (m_top - 0.005f), w * (m_right + 0.004f),
                     h * (m_bottom + 0.005f), nullptr, 0xFF000000);
            drawQuad(w * m_left, h * m_top, w * x, h * m_bottom, nullptr, m_barColor);
        }
    }
    // A single Present after every buffer is drawn shows the whole frame at once.
    device->Present(nullptr, nullptr, nullptr, nullptr);
}

void LoadingScreen::drawQuad(float x0, float y0, float x1, float y1, Texture* texture,
                             D3DCOLOR color) {
    x0 -= 0.5f;
    y0 -= 0.5f;
    x1 -= 0.5f;
    y1 -= 0.5f;
    LoadingScreenVertex v[4] = {{x0, y0, 0.5f, 0.5f, color, 0.0f, 0.0f},
                                {x1, y0, 0.5f, 0.5f, color, 1.0f, 0.0f},
                                {x1, y1, 0.5f, 0.5f, color, 1.0f, 1.0f},
                                {x0, y1, 0.5f, 0.5f, color, 0.0f, 1.0f}};
    drawVertices(v, texture);
}

void LoadingScreen::drawBarQuad(float x0, float y0, float x1, float y1, Texture* texture,
                                D3DCOLOR color) {
    Engine* engine = getEngine();
    // On a display 1280 pixels wide the top corners move 6.4 pixels inwards. Without an engine the
    // inset is 0 and the quad is a plain rectangle.
    float inset = 0.005f * (float)(engine ? engine->displayWidth : 0);
    LoadingScreenVertex v[4] = {{x0 + inset, y0, 0.5f, 0.5f, color, 0.0f, 0.0f},
                                {x1 - inset, y0, 0.5f, 0.5f, color, 1.0f, 0.0f},
                                {x1, y1, 0.5f, 0.5f, color, 1.0f, 1.0f},
                                {x0, y1, 0.5f, 0.5f, color, 0.0f, 1.0f}};
    drawVertices(v, texture);
}

void LoadingScreen::drawVertices(const LoadingScreenVertex* vertices, Texture* texture) {
    Engine* engine = getEngine();
    IDirect3DDevice9* device = engine ? engine->d3ddevice : nullptr;
    if (!device) return;
    IDirect3DBaseTexture9* d3dTexture = texture ? texture->getD3DTexture() : nullptr;
    if (d3dTexture) {
        device->SetTexture(0, d3dTexture);
        // Argument 1 is what SELECTARG1 reads; a frame pass may have left anything there.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        device->SetTexture(1, nullptr);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    } else {
        // With stage 0 disabled the vertex colour shows.
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    }
    device->SetFVF(LOADING_SCREEN_FVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // BeginScene and EndScene wrap each quad, so no caller has to open a scene around the helpers.
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, vertices, sizeof(LoadingScreenVertex));
    device->EndScene();
}
