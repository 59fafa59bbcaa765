// The scene's debug font: the D3DX text font.
#include <d3dx9.h>

#include "obr/scene.h"

// Gives null when creation fails; the caller owns the font and passes it to releaseDebugFont.
ID3DXFont* LW6Scene::createDebugFont(IDirect3DDevice9* device) {
    ID3DXFont* font = nullptr;
    if (FAILED(D3DXCreateFontA(device, 12, 0, 400, 0, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               ANTIALIASED_QUALITY, 0, "Verdana", &font)))
        return nullptr;
    return font;
}

void LW6Scene::drawDebugText(ID3DXFont* font, const char* text, const RECT& rect,
                             D3DCOLOR color) {
    RECT r = rect;
    // Length -1 draws up to the terminating zero; DT_NOCLIP lets text run past the rectangle.
    font->DrawTextA(nullptr, text, -1, &r, DT_NOCLIP, color);
}

void LW6Scene::releaseDebugFont(ID3DXFont* font) { font->Release(); }
