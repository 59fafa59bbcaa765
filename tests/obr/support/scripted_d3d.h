// A Direct3D object whose adapters are scripted by the test: identification, caps, display
// modes and every Check* answer come from the ScriptedAdapter records, and CreateDevice hands out
// the layer's recording device (or fails a scripted number of times). It records the calls that
// matter to the device layer's tests.
#pragma once

#include <d3d9.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trv/d3d9test.h"

struct ScriptedAdapter {
    std::string description = "Scripted Adapter";
    DWORD driverHigh = 0x00060012;  // 6.18
    DWORD driverLow = 0x000A0F2B;   // 10.3883
    D3DCAPS9 caps;
    std::vector<D3DDISPLAYMODE> modes;
    D3DDISPLAYMODE currentMode;
    // CheckDeviceType: S_OK for these back-buffer formats, S_FALSE (accepted, but not chosen)
    // for the second set, D3DERR_NOTAVAILABLE for the rest.
    std::set<D3DFORMAT> backBuffers;
    std::set<D3DFORMAT> backBuffersNotOk;
    // CheckDeviceFormat answers by (usage, resource type).
    std::map<std::pair<DWORD, D3DRESOURCETYPE>, std::set<D3DFORMAT>> formats;
    std::set<D3DFORMAT> depthMatches;  // CheckDepthStencilMatch
    std::set<int> multisampleTypes;
    DWORD nonMaskableLevels = 0;

    // A capable adapter: hardware transform and lighting, shader model 3.0, the modes
    // 640 x 480, 800 x 600 and 1024 x 768, X8R8G8B8 and A8R8G8B8 back buffers, the common
    // texture, render-target and depth formats.
    ScriptedAdapter() {
        memset(&caps, 0, sizeof(caps));
        caps.DeviceType = D3DDEVTYPE_HAL;
        caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        caps.VertexShaderVersion = 0xFFFE0300;
        caps.PixelShaderVersion = 0xFFFF0300;
        caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
        caps.NumberOfAdaptersInGroup = 1;
        const UINT sizes[3][2] = {{640, 480}, {800, 600}, {1024, 768}};
        for (const auto& s : sizes) modes.push_back({s[0], s[1], 60, D3DFMT_X8R8G8B8});
        currentMode = {1024, 768, 60, D3DFMT_X8R8G8B8};
        backBuffers = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
        formats[{0, D3DRTYPE_TEXTURE}] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                          D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5};
        formats[{D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE}] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,
                                                              D3DFMT_A16B16G16R16F};
        formats[{D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE}] = {D3DFMT_D24S8, D3DFMT_D16};
        formats[{D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE}] = {D3DFMT_D16, D3DFMT_D24S8,
                                                              D3DFMT_D24X8};
        formats[{0, D3DRTYPE_CUBETEXTURE}] = {D3DFMT_A8R8G8B8};
        formats[{0, D3DRTYPE_VOLUMETEXTURE}] = {D3DFMT_A8R8G8B8};
        depthMatches = {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8};
        multisampleTypes = {2, 4};
    }
};

class ScriptedD3D : public IDirect3D9 {
public:
    explicit ScriptedD3D(int numAdapters = 1) : adapters(numAdapters) {}

    std::vector<ScriptedAdapter> adapters;
    // The first createFailures CreateDevice calls answer createFailure.
    int createFailures = 0;
    HRESULT createFailure = D3DERR_NOTAVAILABLE;
    // What CreateDevice was asked for, per call.
    struct CreateCall {
        UINT adapter;
        D3DDEVTYPE deviceType;
        HWND focusWindow;
        DWORD flags;
        D3DPRESENT_PARAMETERS parameters;
    };
    std::vector<CreateCall> createCalls;
    // The recording devices handed out (the caller holds their references).
    std::vector<trv::RecordingDevice*> devicesMade;
    ULONG refs = 1;

    HRESULT WINAPI QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return ++refs; }
    // The test owns the object: it is never deleted through Release.
    ULONG WINAPI Release() override { return refs > 0 ? --refs : 0; }

    HRESULT WINAPI RegisterSoftwareDevice(void*) override { return D3DERR_INVALIDCALL; }
    UINT WINAPI GetAdapterCount() override { return (UINT)adapters.size(); }
    HRESULT WINAPI GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
        if (a >= adapters.size() || !id) return D3DERR_INVALIDCALL;
        memset(id, 0, sizeof(*id));
        strncpy(id->Description, adapters[a].description.c_str(), sizeof(id->Description) - 1);
        id->DriverVersion.HighPart = (LONG)adapters[a].driverHigh;
        id->DriverVersion.LowPart = adapters[a].driverLow;
        return D3D_OK;
    }
    UINT WINAPI GetAdapterModeCount(UINT a, D3DFORMAT format) override {
        if (a >= adapters.size()) return 0;
        UINT n = 0;
        for (const D3DDISPLAYMODE& m : adapters[a].modes) n += m.Format == format;
        return n;
    }
    HRESULT WINAPI EnumAdapterModes(UINT a, D3DFORMAT format, UINT index,
                                    D3DDISPLAYMODE* mode) override {
        if (a >= adapters.size() || !mode) return D3DERR_INVALIDCALL;
        for (const D3DDISPLAYMODE& m : adapters[a].modes)
            if (m.Format == format && index-- == 0) {
                *mode = m;
                return D3D_OK;
            }
        return D3DERR_INVALIDCALL;
    }
    HRESULT WINAPI GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* mode) override {
        if (a >= adapters.size() || !mode) return D3DERR_INVALIDCALL;
        *mode = adapters[a].currentMode;
        return D3D_OK;
    }
    HRESULT WINAPI CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT backBuffer,
                                   BOOL) override {
        if (a >= adapters.size()) return D3DERR_INVALIDCALL;
        if (adapters[a].backBuffers.count(backBuffer)) return S_OK;
        if (adapters[a].backBuffersNotOk.count(backBuffer)) return S_FALSE;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD usage,
                                     D3DRESOURCETYPE type, D3DFORMAT format) override {
        if (a >= adapters.size()) return D3DERR_INVALIDCALL;
        auto it = adapters[a].formats.find({usage, type});
        return (it != adapters[a].formats.end() && it->second.count(format))
                   ? D3D_OK
                   : D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE, D3DFORMAT, BOOL,
                                              D3DMULTISAMPLE_TYPE type, DWORD* levels) override {
        if (a >= adapters.size()) return D3DERR_INVALIDCALL;
        if (type == D3DMULTISAMPLE_NONMASKABLE) {
            if (adapters[a].nonMaskableLevels == 0) return D3DERR_NOTAVAILABLE;
            if (levels) *levels = adapters[a].nonMaskableLevels;
            return D3D_OK;
        }
        if (!adapters[a].multisampleTypes.count((int)type)) return D3DERR_NOTAVAILABLE;
        if (levels) *levels = 1;
        return D3D_OK;
    }
    HRESULT WINAPI CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                          D3DFORMAT depth) override {
        if (a >= adapters.size()) return D3DERR_INVALIDCALL;
        return adapters[a].depthMatches.count(depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* caps) override {
        if (a >= adapters.size() || !caps) return D3DERR_INVALIDCALL;
        *caps = adapters[a].caps;
        caps->AdapterOrdinal = a;
        return D3D_OK;
    }
    HMONITOR WINAPI GetAdapterMonitor(UINT a) override {
        return a < adapters.size() ? (HMONITOR)(uintptr_t)(0x100 + a) : nullptr;
    }
    HRESULT WINAPI CreateDevice(UINT a, D3DDEVTYPE type, HWND focus, DWORD flags,
                                D3DPRESENT_PARAMETERS* parameters,
                                IDirect3DDevice9** device) override {
        if (!device || !parameters) return D3DERR_INVALIDCALL;
        *device = nullptr;
        createCalls.push_back({a, type, focus, flags, *parameters});
        if (createFailures > 0) {
            --createFailures;
            return createFailure;
        }
        if (a >= adapters.size()) return D3DERR_INVALIDCALL;
        trv::RecordingDevice* made = trv::createRecordingDevice(parameters);
        if (!made) return D3DERR_NOTAVAILABLE;
        devicesMade.push_back(made);
        *device = made;
        return D3D_OK;
    }
};
