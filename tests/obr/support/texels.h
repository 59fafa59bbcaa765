// The texels of one level of a 32-bit texture, row after row (empty when it cannot be locked).
#pragma once

#include <d3d9.h>

#include <vector>

inline std::vector<DWORD> texels(IDirect3DTexture9* d3d, UINT level = 0) {
    std::vector<DWORD> out;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT lock;
    if (!d3d || d3d->GetLevelDesc(level, &desc) != D3D_OK ||
        d3d->LockRect(level, &lock, nullptr, D3DLOCK_READONLY) != D3D_OK)
        return out;
    for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
            out.push_back(((const DWORD*)((const unsigned char*)lock.pBits + y * lock.Pitch))[x]);
    d3d->UnlockRect(level);
    return out;
}
