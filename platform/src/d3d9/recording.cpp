#include "d3d9/adapter.h"
#include "trv/d3d9test.h"

namespace trv {
namespace d3d {
HRESULT createRecordingDeviceFor(IDirect3D9*, const AdapterInfo&, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                 IDirect3DDevice9** device) {
    *device = nullptr;
    return D3DERR_NOTAVAILABLE;
}
}  // namespace d3d
RecordingDevice* createRecordingDevice(const D3DPRESENT_PARAMETERS*) { return nullptr; }
void loseDevice(IDirect3DDevice9*) {}
}  // namespace trv
