// The device layer: the display configuration (DxConfig), the Direct3D object with one record per
// adapter (DxAdapter) and one per created device (DxDevice).
//
// The program entry drives Dx in this order: construct (configuration from its defaults and the
// registry), init (adapters), listDisplayFormats, listFormats, listMultisampleTypes,
// listDepthFormats (each fills the adapter's lists and adjusts the configuration), create
// (windows and devices), any number of resets, hideWindows, release, destruction. Everything
// runs on the main thread.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include "common/binfile/str.h"
#include "obr/dxformat.h"

// The display configuration: defaults, overridden by the registry values "ResolutionWidth",
// "ResolutionHeight", "MultisampleType" and "MultisampleQuality" of HKEY_LOCAL_MACHINE
// "Software\Corvane Software\Trevanto", then adjusted by the enumeration and the program entry.
struct DxConfig {
    DxConfig();

    // Reads the four values of a registry key; a missing key or value, a value of another type
    // and a display size that is not positive keep what is set.
    void readRegistry(HKEY root, const char* keyName);
    // Back to the default display size (1024 x 768).
    void resetResolution();

    int resolutionWidth;   // full-screen back-buffer width; the client width after a reset
    int resolutionHeight;
    bool windowed;
    int windowedWidth;     // client size of the windows made with the device
    int windowedHeight;
    bool softwareVertexProcessing;
    bool pureDevice;
    bool referenceRasterizer;  // D3DDEVTYPE_REF instead of D3DDEVTYPE_HAL
    bool fixedFunction;        // the lighting path the engine starts with
    D3DFORMAT adapterFormat;
    D3DFORMAT backBufferFormat;
    D3DMULTISAMPLE_TYPE multisampleType;
    DWORD multisampleQuality;
    int adapter;  // ordinal of the adapter of the first device
    String title;
};

const int DEFAULT_RESOLUTION_WIDTH = 1024;
const int DEFAULT_RESOLUTION_HEIGHT = 768;

// What the device layer knows of one adapter.
struct DxAdapter {
    DxAdapter();

    // Whether the adapter has a display mode of that size.
    bool hasMode(int width, int height) const;

    D3DADAPTER_IDENTIFIER9 m_identifier;
    HMONITOR m_monitor;
    D3DCAPS9 m_caps;  // of D3DDEVTYPE_HAL
    unsigned m_numModes;
    Array<D3DDISPLAYMODE> m_modes;  // the modes of D3DFMT_X8R8G8B8
    D3DDISPLAYMODE m_currentMode;
    DxAdapter* m_master;  // master of its adapter group; null for a master or an ungrouped one
    Array<int> m_displayFormats;     // indices into g_displayFormats
    Array<int> m_backBufferFormats;  // indices into g_displayFormats
    Array<D3DMULTISAMPLE_TYPE> m_multisampleTypes;  // supported types among 2 to 16
    DWORD m_nonMaskableLevels;
    FormatList m_textureFormats;
    FormatList m_renderTargetFormats;
    FormatList m_displacementFormats;
    FormatList m_cubeFormats;
    FormatList m_cubeRenderTargetFormats;
    FormatList m_volumeFormats;
    FormatList m_depthFormats;
};

// One created device with its present parameters and windows (one per head).
struct DxDevice {
    DxDevice();
    // Releases the device, destroys the windows and handles the messages still queued.
    ~DxDevice();
    DxDevice(const DxDevice&) = delete;
    DxDevice& operator=(const DxDevice&) = delete;

    // Creates the device on m_adapterOrdinal for the windows already made.
    bool create(IDirect3D9* d3d, const DxConfig* config);
    // IDirect3DDevice9::Reset with the stored present parameters.
    HRESULT reset();

    Array<D3DPRESENT_PARAMETERS> m_presentParameters;  // one per head
    IDirect3DDevice9* m_device;
    Array<HWND> m_windows;  // one per head
    DxAdapter* m_adapter;
    int m_adapterOrdinal;
    unsigned m_numHeads;
    D3DDEVTYPE m_deviceType;
    const FormatDesc* m_autoDepthStencilDesc;  // null without an automatic depth-stencil buffer
};

// The SDK version the layer asks Direct3DCreate9 for.
const UINT DX_SDK_VERSION = 0x8000001F;

class Dx {
public:
    Dx();
    ~Dx();
    Dx(const Dx&) = delete;
    Dx& operator=(const Dx&) = delete;

    // Makes the Direct3D object and enumerates the adapters. False (after a message box with
    // the caller's text) when Direct3D is missing or no adapter has hardware transform and
    // lighting.
    bool init(const char* caption, const char* noDirect3DText, const char* noHardwareTnLText);
    // The same over a Direct3D object the caller made; its reference passes to this object
    // (null counts as missing Direct3D).
    bool init(IDirect3D9* d3d, const char* caption, const char* noDirect3DText,
              const char* noHardwareTnLText);

    void listDisplayFormats(int adapter);
    void listFormats(int adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, bool windowed);
    void listMultisampleTypes(int adapter, D3DDEVTYPE deviceType, D3DFORMAT backBufferFormat,
                              bool windowed);
    void listDepthFormats(int adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                          D3DFORMAT backBufferFormat);

    // The windows (of the given class) and the devices; false after a message box.
    bool create(const char* windowClass, HINSTANCE instance);
    // Resets every device with its stored present parameters and fits its window to the
    // configured size, also after a failed Reset; the first failed Reset's result, else the
    // last one's (D3DERR_INVALIDCALL without a device).
    HRESULT reset();
    void hideWindows();
    void setTitle(const char* title);
    void setStereoMode(bool stereo, int type, bool dualHead);
    // Frees the adapters and devices and releases the Direct3D object.
    void release();

    IDirect3D9* getDirect3D() const { return m_d3d; }
    int getNumAdapters() const { return m_numAdapters; }
    DxAdapter* getAdapter(int i) const;
    int getNumDevices() const { return m_numDevices; }
    DxDevice* getDevice(int i) const;
    int getStereoMode() const { return m_stereoMode; }

private:
    bool fail(const char* text);
    void checkResolution();
    // The adapter a list operation works on; null (reported) when there is none.
    DxAdapter* listedAdapter(int ordinal, const char* operation);

    IDirect3D9* m_d3d;
    int m_numAdapters;
    int m_numDevices;  // 1, or 2 in stereo mode 4
    DxAdapter* m_adapters;
    DxDevice* m_devices;

public:
    DxConfig* config;  // owned

protected:
    // A class derived from the device layer may choose mode 4, which no request gives.
    int m_stereoMode;  // 0 none; 1 to 3 by setStereoMode; 3 adapter group, 4 two adapters
};
