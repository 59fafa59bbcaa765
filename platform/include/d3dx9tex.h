// <d3dx9tex.h>: texture files and surface conversion (D3DX 9).
//
// Files: DirectDraw Surface (DDS) files only; every other file format is refused with
// D3DXERR_INVALIDDATA (the engine reads BMP and JPEG pictures itself). A DDS file holds DXT1 to
// DXT5 blocks or pixels described by RGB, luminance and alpha masks, mapped to the layer's
// formats. Pixel conversion covers the integer colour formats (A8R8G8B8, X8R8G8B8, R8G8B8,
// R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4, R3G3B2, A8, A8R3G3B2, X4R4G4B4, A2B10G10R10, A8B8G8R8,
// X8B8G8R8, G16R16, A2R10G10B10, A16B16G16R16, L8, A8L8, A4L4, L16) and DXT1 to DXT5; palette,
// signed, float and YUV formats are refused with D3DERR_INVALIDCALL.
//
// Surfaces of every pool are read and written: by LockRect where the program may lock them,
// otherwise through a system-memory copy (UpdateSurface to write, GetRenderTargetData to read a
// render target). A default-pool surface that is no render target cannot be read.
//
// Errors: D3D_OK, D3DERR_INVALIDCALL for a bad argument, D3DXERR_INVALIDDATA for a file that is
// not a DDS file or is damaged (the reason goes to stderr as "D3DX: <function>: <why>").
#pragma once

#include <d3d9.h>

#include "d3dx9shader.h"

#ifndef D3DX_DEFAULT
#define D3DX_DEFAULT ((UINT)-1)
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)
#define D3DX_FROM_FILE ((UINT)-3)
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)
#endif

#ifndef TRV_PALETTEENTRY_DEFINED
#define TRV_PALETTEENTRY_DEFINED
typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY;
#endif

// Filters: one of NONE..BOX in the low bits, DITHER and the other modifiers above them.
#define D3DX_FILTER_NONE (1 << 0)
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)
#define D3DX_FILTER_MIRROR_U (1 << 16)
#define D3DX_FILTER_MIRROR_V (2 << 16)
#define D3DX_FILTER_MIRROR_W (4 << 16)
#define D3DX_FILTER_MIRROR (7 << 16)
#define D3DX_FILTER_DITHER (1 << 19)
#define D3DX_FILTER_DITHER_DIFFUSION (2 << 19)
#define D3DX_FILTER_SRGB_IN (1 << 21)
#define D3DX_FILTER_SRGB_OUT (2 << 21)
#define D3DX_FILTER_SRGB (3 << 21)

typedef enum _D3DXIMAGE_FILEFORMAT {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_HDR = 7,
    D3DXIFF_PFM = 8,
    D3DXIFF_FORCE_DWORD = 0x7fffffff
} D3DXIMAGE_FILEFORMAT;

typedef struct _D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
} D3DXIMAGE_INFO;

// The description of a file in memory. Only DDS files are known.
HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info);

// Copies (a rectangle of) one surface into (a rectangle of) another, converting the format and
// scaling by the filter (D3DX_DEFAULT: TRIANGLE | DITHER). A non-zero colour key (A8R8G8B8)
// turns source pixels of that colour transparent black. Palettes are ignored.
HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface9* destination, const PALETTEENTRY* destPalette,
                                          const RECT* destRect, IDirect3DSurface9* source,
                                          const PALETTEENTRY* sourcePalette, const RECT* sourceRect, DWORD filter,
                                          D3DCOLOR colorKey);

// A 2-D texture from a DDS file in memory. Width and height 0 or D3DX_DEFAULT take the file's,
// others resize; mip levels 0 or D3DX_DEFAULT make the full chain (the file's levels where the
// size is kept, the rest made by the mip filter); format D3DFMT_UNKNOWN keeps the file's, and a
// format the device lacks is replaced by the nearest one it has (read the level description).
// Filter D3DX_DEFAULT is TRIANGLE | DITHER, mip filter D3DX_DEFAULT is BOX. Cube and volume
// files are refused.
HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID data, UINT size, UINT width,
                                                   UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                   D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                                   D3DXIMAGE_INFO* sourceInfo, PALETTEENTRY* palette,
                                                   IDirect3DTexture9** texture);

// Makes the levels below `sourceLevel` (D3DX_DEFAULT: 0) of a 2-D, cube or volume texture, each
// from the one above by the filter (D3DX_DEFAULT: BOX for power-of-two sizes, BOX | DITHER
// otherwise). Compressed levels are decoded and encoded again.
HRESULT WINAPI D3DXFilterTexture(IDirect3DBaseTexture9* texture, const PALETTEENTRY* palette, UINT sourceLevel,
                                 DWORD filter);

// Writes a 2-D, cube or volume texture with all its levels to a DDS file at the path (D3DXIFF_DDS
// only), in the texture's format: masks where the format has them, otherwise its FourCC.
HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR path, D3DXIMAGE_FILEFORMAT fileFormat, IDirect3DBaseTexture9* texture,
                                      const PALETTEENTRY* palette);
