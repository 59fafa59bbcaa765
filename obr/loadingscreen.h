// LoadingScreen: the loading progress shown while scenes are read and prepared: a full-screen
// background picture and a progress bar, drawn straight to the back buffer with pre-transformed
// quads and presented at once, after the window messages that arrived in the meantime have been
// handled. The loading operations report a fraction 0 to 1 to it; a quit request among those
// messages ends the loading through LoadingAbortedException.
#pragma once

#include <d3d9.h>

#include "obr/engineobject.h"

class Binfile;
class Texture;

// Thrown by LoadingScreen::update when the program is asked to quit during loading.
class LoadingAbortedException {};

// The vertex format of the screen's quads: position with rhw, diffuse colour, one (u, v) set.
const DWORD LOADING_SCREEN_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x144

struct LoadingScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
static_assert(sizeof(LoadingScreenVertex) == 28, "the quads' vertices are 28 bytes");

class LoadingScreen : public EngineObject {
public:
    // The bar rectangle in fractions of the display width and height. With a picture name the
    // background is that picture of the archive (top row first); without one the screen is
    // cleared to black. bevelled: the bar is one quad with bevelled top corners instead of a
    // framed bar. spare is kept and not used.
    LoadingScreen(Engine* engine, Binfile* archive, const char* imageName, float left, float top,
                  float right, float bottom, D3DCOLOR barColor, int spare, bool bevelled);
    virtual ~LoadingScreen();
    LoadingScreen(const LoadingScreen&) = delete;
    LoadingScreen& operator=(const LoadingScreen&) = delete;

    // Handles the waiting window messages, then draws the background and the bar at the
    // progress (0 to 1; outside that, or NaN, clamped) into every back buffer and presents.
    // Throws LoadingAbortedException on a quit request, before anything is drawn.
    virtual void update(float progress);

    // A quad of pixel corners (x0, y0) to (x1, y1), shifted by half a pixel so that pixel
    // centres meet texel centres; textured (null: the colour alone).
    void drawQuad(float x0, float y0, float x1, float y1, Texture* texture, D3DCOLOR color);
    // The same rectangle with its top corners pulled in by 0.5% of the display width.
    void drawBarQuad(float x0, float y0, float x1, float y1, Texture* texture, D3DCOLOR color);

    Texture* getBackground(int slot) const {
        return slot >= 0 && slot < m_backgroundCount ? m_backgrounds[slot] : nullptr;
    }

private:
    void drawVertices(const LoadingScreenVertex* vertices, Texture* texture);

    float m_left;
    float m_top;
    float m_right;
    float m_bottom;
    int m_spare;
    D3DCOLOR m_barColor;
    Texture** m_backgrounds;  // owned, m_backgroundCount slots
    int m_backgroundCount;
    bool m_bevelled;
};
