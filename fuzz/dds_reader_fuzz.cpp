// D3DX's DDS reading on arbitrary bytes: the image information, then textures made from the
// file on the recording device: one kept at the file's format and size, one converted and
// resized with its full chain made, one converted at the file's size.
#include <d3dx9.h>
#include <stddef.h>
#include <stdint.h>

#include "fuzz/fuzz_support.h"
#include "trv/d3d9test.h"

namespace {

trv::RecordingDevice* device() {
    static trv::RecordingDevice* d = trv::createRecordingDevice(nullptr);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    D3DXIMAGE_INFO info = {};
    HRESULT hr = D3DXGetImageInfoFromFileInMemory(data, (UINT)size, &info);
    fuzz::require(!size || SUCCEEDED(hr) || hr == D3DXERR_INVALIDDATA);
    if (FAILED(hr)) return 0;
    fuzz::require(info.Width >= 1 && info.Width <= 16384 && info.Height >= 1 && info.Height <= 16384);
    trv::RecordingDevice* d = device();
    IDirect3DTexture9* t = nullptr;
    if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(d, data, (UINT)size, D3DX_DEFAULT, D3DX_DEFAULT, 0, 0,
                                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                      0xFF000000, nullptr, nullptr, &t)))
        t->Release();
    t = nullptr;
    if (info.Width * info.Height <= 4096 &&
        SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(d, data, (UINT)size, info.Width + 3, info.Height / 2 + 1, 0, 0,
                                                      D3DFMT_A4R4G4B4, D3DPOOL_DEFAULT, D3DX_FILTER_TRIANGLE,
                                                      D3DX_FILTER_BOX | D3DX_FILTER_DITHER, 0, nullptr, nullptr,
                                                      &t)))
        t->Release();
    // At the file's size into another format with its full chain: DXT blocks straight into 8-bit
    // channels (or those into blocks), the levels the file lacks halved from its bytes.
    t = nullptr;
    const bool argb = info.Format == D3DFMT_A8R8G8B8 || info.Format == D3DFMT_X8R8G8B8;
    if (info.Width * info.Height <= (1u << 20) &&
        SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(d, data, (UINT)size, D3DX_DEFAULT, D3DX_DEFAULT, 0, 0,
                                                      argb ? D3DFMT_DXT1 : D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t)))
        t->Release();
    d->clearCalls();
    return 0;
}
