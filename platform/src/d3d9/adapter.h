// Inside the layer: the one adapter (what the GL context offers, probed once) and the answers
// of IDirect3D9 built from it and from the format table.
#pragma once

#include <d3d9.h>

#include <vector>

#include "d3d9/tables.h"

namespace trv {
namespace d3d {

struct AdapterInfo {
    bool usable = false;  // a GL 4.5 context could be made
    D3DADAPTER_IDENTIFIER9 identifier{};
    D3DCAPS9 caps{};
    std::vector<D3DDISPLAYMODE> modes;  // X8R8G8B8 modes, smallest first
    D3DDISPLAYMODE current{};
    unsigned formatFlags[72] = {};      // FormatFlags per row of FORMATS after probing
    float maxAnisotropy = 1.0f;
};

// The adapter of the GL backend: probed from a GL context the first time (a hidden window).
const AdapterInfo& glAdapter();
// Work that readies another part of the layer a Direct3D program goes on to use (the HLSL
// front end). The parts register it when the program is loaded; it runs once, on a thread of
// its own, when the first Direct3D object is asked for, beside the GL probe. The thread is
// joined when the program ends.
void registerStartUpTask(void (*task)());
// The same adapter as the recording backend reports it, without a GL context: the format
// table's own flags and the limits every GL 4.5 implementation guarantees.
const AdapterInfo& assumedAdapter();

// IDirect3D9's checks against an adapter.
HRESULT checkDeviceType(const AdapterInfo& a, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                        BOOL windowed);
HRESULT checkDeviceFormat(const AdapterInfo& a, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                          D3DRESOURCETYPE resourceType, D3DFORMAT format);
HRESULT checkDepthStencilMatch(const AdapterInfo& a, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                               D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat);
// The probed flags of a format (0 when not implemented).
unsigned formatFlags(const AdapterInfo& a, D3DFORMAT format);

// Creates the device of a backend (the Direct3D object's CreateDevice after its checks).
typedef HRESULT (*CreateDeviceFunction)(IDirect3D9* d3d, const AdapterInfo& adapter, D3DDEVTYPE type,
                                        HWND focusWindow, DWORD flags, D3DPRESENT_PARAMETERS* parameters,
                                        IDirect3DDevice9** device);

HRESULT createGLDevice(IDirect3D9* d3d, const AdapterInfo& adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device);
HRESULT createRecordingDeviceFor(IDirect3D9* d3d, const AdapterInfo& adapter, D3DDEVTYPE type, HWND focusWindow,
                                 DWORD flags, D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device);

// Validates present parameters against an adapter and fills in the defaults (sizes of a
// windowed back buffer from the window, format UNKNOWN -> the display format, count 0 -> 1).
HRESULT validatePresentParameters(const AdapterInfo& a, HWND focusWindow, D3DPRESENT_PARAMETERS* p);

}  // namespace d3d
}  // namespace trv
