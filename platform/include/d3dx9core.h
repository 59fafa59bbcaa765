// <d3dx9core.h>: the D3DX font (D3DX 9).
//
// A font draws text as textured quads through the device it was made for. Glyphs come from the
// outline fonts of the machine through FreeType (the folders /usr/share/fonts and
// /usr/local/share/fonts): the face is found by its family name, case-insensitive, with the
// nearest weight and the italic or upright style asked for. A face that is not found falls back
// to a sans-serif face (DejaVu Sans where it is installed), or to a serif or monospaced face
// when the pitch and family ask for one (see <windows.h>: FF_ROMAN, FIXED_PITCH, FF_MODERN).
//
// Sizes: a height above 0 is the cell height in pixels (ascent plus descent, the distance of
// two lines); a height below 0 is the character height (the em size) in pixels; 0 is 16 pixels
// of cell height. A width of 0 keeps the face's proportions, otherwise it is the average
// character width in pixels. Mip levels, character set and output precision are accepted and
// do not change anything; the program's bytes are characters of Windows-1252.
//
// Glyphs are rendered on first use into managed A8R8G8B8 textures of the device (white, the
// coverage in alpha), so a font survives device loss and does not hold up Reset.
//
// Ownership: the interface handed out carries one reference; the font holds a reference to
// its device until it is destroyed.
// Threading: a font is used on its device's thread.
// Errors: D3DERR_INVALIDCALL for a null device or result pointer, or a size whose glyphs do not
// fit the device's largest texture; D3DXERR_INVALIDDATA when the machine has no usable font
// file; E_OUTOFMEMORY.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include "d3dx9shader.h"

// Sprites are not implemented; the type exists for DrawTextA's first argument.
struct ID3DXSprite;
typedef ID3DXSprite* LPD3DXSPRITE;

DEFINE_GUID(IID_ID3DXFont, 0xd79dbb70, 0x5f21, 0x4d36, 0xbb, 0xc2, 0xff, 0x52, 0x5c, 0x21, 0x3c, 0xdc);

struct ID3DXFont : public IUnknown {
    // Draws `count` bytes of text (-1: up to its terminating zero) in the rectangle with the
    // colour, placed by the format's DT_ flags (<windows.h>): each line left (the default),
    // centred or right in the rectangle; the text's lines from its top (the default), centred or
    // at its bottom. '\n', '\r' and "\r\n" break lines unless DT_SINGLELINE is given; other
    // control characters draw nothing. Without DT_NOCLIP glyphs are cut at the rectangle's
    // edges. Must be called between BeginScene and EndScene.
    //
    // Returns the height of the text in pixels (lines times the cell height), with DT_VCENTER or
    // DT_BOTTOM the distance from the rectangle's top to the bottom of the text; 0 for no text,
    // a null text or rectangle, a count below -1, or a sprite (not supported: nothing drawn).
    //
    // Without a sprite every device state the font sets is restored before it returns: the
    // render, texture-stage and sampler states it uses, texture 0, the vertex declaration and
    // FVF, the shaders, stream 0 and the index buffer.
    virtual INT WINAPI DrawTextA(LPD3DXSPRITE sprite, LPCSTR text, INT count, LPRECT rect, DWORD format,
                                 D3DCOLOR color) = 0;
};
typedef ID3DXFont* LPD3DXFONT;

// A font for the device: height, width, weight (FW_ values), mip levels, italic, character set,
// output precision, quality, pitch and family, face name (null: the fallback face).
HRESULT WINAPI D3DXCreateFontA(IDirect3DDevice9* device, INT height, UINT width, UINT weight, UINT mipLevels,
                               BOOL italic, DWORD charSet, DWORD outputPrecision, DWORD quality,
                               DWORD pitchAndFamily, LPCSTR faceName, LPD3DXFONT* font);
