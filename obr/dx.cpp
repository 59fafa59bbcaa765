/*
 * Sets up Direct3D 9 windows and devices from a configuration. DxConfig starts from defaults and
 * from DWORD values in a machine registry key. Dx::init enumerates every adapter's identifier,
 * caps, X8R8G8B8 modes, current mode and group master, then checks the configured size against the
 * modes. The list* methods fill one adapter's format, multisample and depth lists for a device
 * type, and adjust the config's choices to what passes. Dx::create picks one or two adapters by
 * stereo mode and makes one window per head. Each DxDevice then builds its present parameters from
 * the config and the depth list that listDepthFormats filled; reset and release act on all
 * devices.
 */
#include "obr/dx.h"

#include <float.h>
#include <string.h>

#include "common/binfile/report.h"

namespace {

const char* const REGISTRY_KEY = "Software\\Corvane Software\\Trevanto";
const char* const DEFAULT_TITLE = "Halberd 3D Realtime Technology by Corvane Software";

const char* const TEXT_STEREO_ADAPTERS = "For fullscreen stereo two adapters are required.";
const char* const TEXT_NO_TNL =
    "The selected video adapter\ndoes not support transformation and lighting in\nhardware, "
    "which is a requirement by this application.";
const char* const TEXT_DUALHEAD =
    "For dualhead stereo support two monitors are required to be connected to the adapter.\n"
    "Please refer to the manual on how to set up your system appropriately.";
const char* const TEXT_CREATE_FAILED = "Creation of Direct3D Device failed.";

const D3DMULTISAMPLE_TYPE FIRST_MULTISAMPLE_TYPE = D3DMULTISAMPLE_2_SAMPLES;
const D3DMULTISAMPLE_TYPE LAST_MULTISAMPLE_TYPE = D3DMULTISAMPLE_16_SAMPLES;

// A REG_DWORD value of a key; false for a missing value, a failed query or another type.
bool queryDword(HKEY key, const char* name, DWORD* value) {
    // With size 4, a value longer than four bytes makes the query fail, so only a four-byte value
    // gets through.
    BYTE buffer[4] = {0, 0, 0, 0};
    DWORD size = 4;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, buffer, &size) != ERROR_SUCCESS) return false;
    if (type != REG_DWORD || size != 4) return false;
    memcpy(value, buffer, 4);
    return true;
}

// Chooses among the display-format candidates. The configured format stays when it passes;
// otherwise the last passing candidate before it is taken, else the first passing one after
// it; without a configured format the first passing one; 0 when none passes.
D3DFORMAT chooseCandidate(D3DFORMAT configured, const bool passes[NUM_DISPLAY_FORMATS]) {
    // Example with table A, B, C, D and configured C. If C passes, C is chosen. If only A and D
    // pass, A is the last pass before C. If only D passes, the hit on C clears configured, and the
    // next pass, D, stops the loop. A configured format absent from the table yields the last
    // passing entry.
    D3DFORMAT chosen = D3DFMT_UNKNOWN;
    for (int i = 0; i < NUM_DISPLAY_FORMATS; ++i) {
        D3DFORMAT candidate = g_displayFormats[i];
        if (passes[i]) {
            chosen = candidate;
            if (configured == D3DFMT_UNKNOWN) break;
        }
        if (configured == candidate) {
            if (chosen != D3DFMT_UNKNOWN) break;
            configured = D3DFMT_UNKNOWN;
        }
    }
    return chosen;
}

// Appends every table row that CheckDeviceFormat accepts for the usage and resource type. With
// renderTarget, depth rows are checked as D3DUSAGE_DEPTHSTENCIL and the others as
// D3DUSAGE_RENDERTARGET.
void listCheckedFormats(IDirect3D9* d3d, int adapter, D3DDEVTYPE deviceType,
                        D3DFORMAT adapterFormat, DWORD usage, bool renderTarget,
                        D3DRESOURCETYPE type, FormatList& list) {
    // Cleared first, so that repeated calls do not pile up rows.
    list.clear();
    for (const FormatDesc& desc : g_formatDescs) {
        DWORD rowUsage = usage;
        if (renderTarget)
            rowUsage = (desc.flags & FMT_DEPTH) ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
        if (SUCCEEDED(d3d->CheckDeviceFormat((UINT)adapter, deviceType, adapterFormat, rowUsage,
                                             type, desc.format)))
            list.set(list.getSize(), &desc);
    }
}

// Turns a client size into a WS_OVERLAPPEDWINDOW rectangle without a menu. left and top become
// negative frame offsets, so moving a window to them puts its client area at the screen origin.
void fitWindowRect(RECT& rect, int width, int height) {
    rect.left = 0;
    rect.top = 0;
    rect.right = width;
    rect.bottom = height;
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
}

}  // namespace

// ---- DxConfig -------------------------------------------------------------------------------

DxConfig::DxConfig()
    : resolutionWidth(DEFAULT_RESOLUTION_WIDTH),
      resolutionHeight(DEFAULT_RESOLUTION_HEIGHT),
      windowed(false),
      windowedWidth(960),
      windowedHeight(720),
      softwareVertexProcessing(false),
      pureDevice(false),
      referenceRasterizer(false),
      fixedFunction(true),
      adapterFormat(D3DFMT_UNKNOWN),
      backBufferFormat(D3DFMT_UNKNOWN),
      multisampleType(D3DMULTISAMPLE_NONE),
      multisampleQuality(0),
      adapter(0),
      title(DEFAULT_TITLE) {
    // Registry values replace the defaults only where they are present and valid.
    readRegistry(HKEY_LOCAL_MACHINE, REGISTRY_KEY);
}

void DxConfig::readRegistry(HKEY root, const char* keyName) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD value;
    // Sizes are used only when positive; whether they are a display mode of the adapter is
    // checked once the adapters are known (Dx::init).
    if (queryDword(key, "ResolutionWidth", &value) && (LONG)value > 0)
        resolutionWidth = (int)value;
    if (queryDword(key, "ResolutionHeight", &value) && (LONG)value > 0)
        resolutionHeight = (int)value;
    // Multisample settings are taken unchecked here; listMultisampleTypes fits them to the
    // adapter.
    if (queryDword(key, "MultisampleType", &value)) multisampleType = (D3DMULTISAMPLE_TYPE)value;
    if (queryDword(key, "MultisampleQuality", &value)) multisampleQuality = value;
    RegCloseKey(key);
}

// checkResolution calls this when the configured size is no mode of the adapter.
void DxConfig::resetResolution() {
    resolutionWidth = DEFAULT_RESOLUTION_WIDTH;
    resolutionHeight = DEFAULT_RESOLUTION_HEIGHT;
}

// ---- DxAdapter ------------------------------------------------------------------------------

DxAdapter::DxAdapter()
    : m_monitor(nullptr), m_numModes(0), m_master(nullptr), m_nonMaskableLevels(0) {
    // Zeroed so that an adapter whose queries fail reads as having no caps, and so no hardware
    // T&L.
    memset(&m_identifier, 0, sizeof(m_identifier));
    memset(&m_caps, 0, sizeof(m_caps));
    memset(&m_currentMode, 0, sizeof(m_currentMode));
}

// Linear search that compares size only; format and refresh rate are ignored.
bool DxAdapter::hasMode(int width, int height) const {
    for (int i = 0; i < m_modes.getSize(); ++i) {
        const D3DDISPLAYMODE& mode = m_modes.getData()[i];
        if ((int)mode.Width == width && (int)mode.Height == height) return true;
    }
    return false;
}

// ---- DxDevice -------------------------------------------------------------------------------

DxDevice::DxDevice()
    : m_device(nullptr),
      m_adapter(nullptr),
      m_adapterOrdinal(0),
      m_numHeads(1),
      m_deviceType(D3DDEVTYPE_HAL),
      m_autoDepthStencilDesc(nullptr) {}

// The device is released before the windows it was created on are destroyed.
DxDevice::~DxDevice() {
    m_presentParameters.clear();
    if (m_device) {
        m_device->Release();
        m_device = nullptr;
    }
    for (int h = 0; h < m_windows.getSize(); ++h)
        if (m_windows[h]) DestroyWindow(m_windows[h]);
    m_windows.clear();
    // Handle what destroying the windows left in the queue.
    MSG msg;
    // Drains the queue: each peeked message is taken off and dispatched. A WM_QUIT (GetMessage
    // returns 0) or an error is taken off without dispatch.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// Needs an adapter, at least one head and a window for each head; otherwise it returns false
// without touching the device.
bool DxDevice::create(IDirect3D9* d3d, const DxConfig* config) {
    if (!d3d || !config || !m_adapter || m_numHeads < 1 ||
        m_windows.getSize() < (int)m_numHeads)
        return false;

    // One block per head, because an adapter-group device reads an array of present parameters.
    m_presentParameters.setSize((int)m_numHeads);
    D3DPRESENT_PARAMETERS* pp = m_presentParameters.getData();
    memset(pp, 0, sizeof(D3DPRESENT_PARAMETERS) * m_numHeads);
    for (unsigned h = 0; h < m_numHeads; ++h) {
        pp[h].SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp[h].BackBufferCount = 2;
        pp[h].MultiSampleType = config->multisampleType;
        pp[h].MultiSampleQuality = config->multisampleQuality;
        pp[h].PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
        pp[h].hDeviceWindow = m_windows[(int)h];
    }

    for (unsigned h = 0; h < m_numHeads; ++h) {
        // Asks for at least 15 depth bits and prefers a format that cannot be locked. The choice
        // is the same for each head, so the stored pointer ends up holding that single choice.
        DXFormat depth(FMT_DEPTH);
        depth.prefer(FMT_NOT_LOCKABLE);
        depth.setMinimum(15, 0, 0);
        depth.setDesired(8, 0x20018, 0, 0);  // 8 stencil bits, 24 depth bits of float kind
        m_autoDepthStencilDesc = depth.choose(m_adapter->m_depthFormats);
        CHECK(m_autoDepthStencilDesc && "device does not support depth/stencil?");
        // Without a depth format the device is created with no automatic depth buffer.
        pp[h].EnableAutoDepthStencil = m_autoDepthStencilDesc ? TRUE : FALSE;
        pp[h].AutoDepthStencilFormat =
            m_autoDepthStencilDesc ? m_autoDepthStencilDesc->format : D3DFMT_UNKNOWN;
        pp[h].Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
    }

    if (config->windowed) {
        // A windowed device must have exactly one head.
        CHECK(m_numHeads == 1);
        for (unsigned h = 0; h < m_numHeads; ++h) {
            pp[h].Windowed = TRUE;
            pp[h].BackBufferFormat = config->backBufferFormat;
        }
    } else {
        for (unsigned h = 0; h < m_numHeads; ++h) {
            pp[h].Windowed = FALSE;
            pp[h].BackBufferFormat = config->backBufferFormat;
            // Full screen uses the configured resolution, which checkResolution has already fitted
            // to the adapter's modes.
            pp[h].BackBufferWidth = (UINT)config->resolutionWidth;
            pp[h].BackBufferHeight = (UINT)config->resolutionHeight;
            // 0 takes the adapter's default refresh rate.
            pp[h].FullScreen_RefreshRateInHz = 0;
        }
    }

    // The low 16 bits are major and minor: 0xFFFE0101 gives 0x101 and hardware processing, while
    // 0xFFFE0000 gives mixed.
    DWORD flags = (m_adapter->m_caps.VertexShaderVersion & 0xFFFF) < 0x101
                      ? D3DCREATE_MIXED_VERTEXPROCESSING
                      : D3DCREATE_HARDWARE_VERTEXPROCESSING;
    // These overrides go in order, so a pure device wins over software processing.
    if (config->softwareVertexProcessing) flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (config->pureDevice) flags = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    // Added whichever processing mode was chosen above.
    flags |= D3DCREATE_MULTITHREADED;
    // Several heads make one adapter-group device that takes the whole present-parameter array.
    if (m_numHeads >= 2) flags |= D3DCREATE_ADAPTERGROUP_DEVICE;

    g_log << "trying to create the d3d device for adapter " << m_adapterOrdinal << "... ";
    g_log.flush();
    m_device = nullptr;
    // The first head's window is the focus window; a failure is retried once with the same
    // parameters.
    HRESULT hr = d3d->CreateDevice((UINT)m_adapterOrdinal, m_deviceType, m_windows[0], flags, pp,
                                   &m_device);
    if (FAILED(hr)) {
        g_log << "failed! (" << (long)hr << ")" << std::endl;
        g_log << "CreateDevice first attempt failed, starting second attempt... ";
        g_log.flush();
        m_device = nullptr;
        hr = d3d->CreateDevice((UINT)m_adapterOrdinal, m_deviceType, m_windows[0], flags, pp,
                               &m_device);
    }
    if (SUCCEEDED(hr) && m_device) {
        g_log << "succeeded!" << std::endl;
        return true;
    }
    // Nulled on failure so that reset and the destructor find no device.
    m_device = nullptr;
    g_log << "failed! (" << (long)hr << ")" << std::endl;
    g_log << "CreateDevice failed... exiting..." << std::endl;
    return false;
}

HRESULT DxDevice::reset() {
    if (!m_device || m_presentParameters.getSize() == 0) return D3DERR_INVALIDCALL;
    return m_device->Reset(m_presentParameters.getData());
}

// ---- Dx -------------------------------------------------------------------------------------

Dx::Dx()
    : m_d3d(nullptr),
      m_numAdapters(0),
      m_numDevices(0),
      m_adapters(nullptr),
      m_devices(nullptr),
      config(new DxConfig()),
      m_stereoMode(0) {}

Dx::~Dx() {
    // Releases only when init or create left something behind.
    if (m_d3d || m_adapters || m_devices) release();
    delete config;
}

DxAdapter* Dx::getAdapter(int i) const {
    return (i >= 0 && i < m_numAdapters) ? &m_adapters[i] : nullptr;
}

DxDevice* Dx::getDevice(int i) const {
    return (i >= 0 && i < m_numDevices) ? &m_devices[i] : nullptr;
}

bool Dx::init(const char* caption, const char* noDirect3DText, const char* noHardwareTnLText) {
    // A null from Direct3DCreate9 is reported by the other init through its message box.
    return init(Direct3DCreate9(DX_SDK_VERSION), caption, noDirect3DText, noHardwareTnLText);
}

bool Dx::init(IDirect3D9* d3d, const char* caption, const char* noDirect3DText,
              const char* noHardwareTnLText) {
    // A second init discards the earlier state. The interface passed in is then owned here:
    // release() releases it.
    if (m_d3d || m_adapters || m_devices) release();
    m_d3d = d3d;
    if (!m_d3d) {
        MessageBoxA(nullptr, noDirect3DText, caption, MB_ICONERROR);
        return false;
    }

    m_numAdapters = (int)m_d3d->GetAdapterCount();
    if (m_numAdapters < 0) m_numAdapters = 0;
    m_adapters = new DxAdapter[m_numAdapters];
    g_log << "Number of Adapters: " << m_numAdapters << std::endl;

    bool hardwareTnL = false;
    for (int i = 0; i < m_numAdapters; ++i) {
        DxAdapter& adapter = m_adapters[i];
        if (FAILED(m_d3d->GetAdapterIdentifier((UINT)i, 0, &adapter.m_identifier)))
            memset(&adapter.m_identifier, 0, sizeof(adapter.m_identifier));
        // Forces termination so that logging the description stops inside the buffer.
        adapter.m_identifier.Description[MAX_DEVICE_IDENTIFIER_STRING - 1] = 0;
        g_log << "Adapter " << i << ": " << adapter.m_identifier.Description << std::endl;
        adapter.m_monitor = m_d3d->GetAdapterMonitor((UINT)i);
        if (FAILED(m_d3d->GetDeviceCaps((UINT)i, D3DDEVTYPE_HAL, &adapter.m_caps)))
            memset(&adapter.m_caps, 0, sizeof(adapter.m_caps));

        // Modes are enumerated only in X8R8G8B8; hasMode and listDisplayFormats look only at
        // these.
        UINT count = m_d3d->GetAdapterModeCount((UINT)i, D3DFMT_X8R8G8B8);
        adapter.m_modes.clear();
        for (UINT j = 0; j < count; ++j) {
            D3DDISPLAYMODE mode;
            if (SUCCEEDED(m_d3d->EnumAdapterModes((UINT)i, D3DFMT_X8R8G8B8, j, &mode)))
                adapter.m_modes.set(adapter.m_modes.getSize(), mode);
        }
        adapter.m_numModes = (unsigned)adapter.m_modes.getSize();
        if (FAILED(m_d3d->GetAdapterDisplayMode((UINT)i, &adapter.m_currentMode)))
            memset(&adapter.m_currentMode, 0, sizeof(adapter.m_currentMode));

        // Four 16-bit parts, most significant first: HighPart 0x00060014 logs as 6.20.
        DWORD high = (DWORD)adapter.m_identifier.DriverVersion.HighPart;
        DWORD low = adapter.m_identifier.DriverVersion.LowPart;
        g_log << "  Driver Version: " << (high >> 16) << "." << (high & 0xFFFF) << "."
              << (low >> 16) << "." << (low & 0xFFFF) << std::endl;

        // init passes when any adapter has hardware T&L; create checks the adapters it picks.
        if (adapter.m_caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) hardwareTnL = true;
        // A non-master head of a group points at its master when the master's ordinal is in range.
        if (adapter.m_caps.AdapterOrdinalInGroup > 0 &&
            adapter.m_caps.MasterAdapterOrdinal < (UINT)m_numAdapters)
            adapter.m_master = &m_adapters[adapter.m_caps.MasterAdapterOrdinal];
    }

    // Runs before the T&L test, so the size is fitted even when init then fails.
    checkResolution();

    if (!hardwareTnL) {
        g_log << "no hardware t&l available. exiting..." << std::endl;
        MessageBoxA(nullptr, noHardwareTnLText, caption, MB_ICONERROR);
        return false;
    }
    return true;
}

// A display size that is not a mode of the configured adapter (a stale or mistyped registry
// value) would make every full-screen device creation and reset fail: fall back to the default.
void Dx::checkResolution() {
    if (m_numAdapters <= 0) return;
    // The adapter index wraps: 5 with two adapters gives 1, and -1 gives 1.
    int ordinal = config->adapter % m_numAdapters;
    if (ordinal < 0) ordinal += m_numAdapters;
    int width = config->resolutionWidth, height = config->resolutionHeight;
    // The default size is taken without a check.
    if (width == DEFAULT_RESOLUTION_WIDTH && height == DEFAULT_RESOLUTION_HEIGHT) return;
    if (m_adapters[ordinal].hasMode(width, height)) return;
    g_log << "display size " << width << " x " << height << " is no display mode of adapter "
          << ordinal << ", using " << DEFAULT_RESOLUTION_WIDTH << " x "
          << DEFAULT_RESOLUTION_HEIGHT << std::endl;
    config->resetResolution();
}

void Dx::listDisplayFormats(int adapterOrdinal) {
    // listedAdapter reports the failure and returns null when there is no Direct3D or the ordinal
    // is out of range.
    DxAdapter* adapter = listedAdapter(adapterOrdinal, "listDisplayFormats");
    if (!adapter) return;
    bool present[NUM_DISPLAY_FORMATS];
    adapter->m_displayFormats.clear();
    for (int i = 0; i < NUM_DISPLAY_FORMATS; ++i) {
        present[i] = false;
        for (int j = 0; j < adapter->m_modes.getSize(); ++j)
            if (adapter->m_modes.getData()[j].Format == g_displayFormats[i]) present[i] = true;
        // Stores table indices, not formats.
        if (present[i]) adapter->m_displayFormats.set(adapter->m_displayFormats.getSize(), i);
    }
    // The configured adapter format is replaced by the pick, or by D3DFMT_UNKNOWN when no table
    // format appears among the modes.
    config->adapterFormat = chooseCandidate(config->adapterFormat, present);
}

void Dx::listFormats(int adapterOrdinal, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                     bool windowed) {
    DxAdapter* adapter = listedAdapter(adapterOrdinal, "listFormats");
    if (!adapter) return;
    UINT ordinal = (UINT)adapterOrdinal;
    bool accepted[NUM_DISPLAY_FORMATS];
    adapter->m_backBufferFormats.clear();
    for (int i = 0; i < NUM_DISPLAY_FORMATS; ++i) {
        // Checks each table format as a back buffer over the adapter format.
        HRESULT hr = m_d3d->CheckDeviceType(ordinal, deviceType, adapterFormat,
                                            g_displayFormats[i], windowed ? TRUE : FALSE);
        // Every non-failing result is listed, but only an exact S_OK counts towards the choice
        // below.
        if (!FAILED(hr))
            adapter->m_backBufferFormats.set(adapter->m_backBufferFormats.getSize(), i);
        accepted[i] = hr == S_OK;
    }
    config->backBufferFormat = chooseCandidate(config->backBufferFormat, accepted);

    listCheckedFormats(m_d3d, adapterOrdinal, deviceType, adapterFormat, 0, false,
                       D3DRTYPE_TEXTURE, adapter->m_textureFormats);
    listCheckedFormats(m_d3d, adapterOrdinal, deviceType, adapterFormat, 0, true,
                       D3DRTYPE_TEXTURE, adapter->m_renderTargetFormats);
    // Displacement formats are listed only with displacement-map caps; otherwise the list is
    // emptied so that no earlier rows remain.
    if (adapter->m_caps.DevCaps2 & (D3DDEVCAPS2_DMAPNPATCH | D3DDEVCAPS2_PRESAMPLEDDMAPNPATCH))
        listCheckedFormats(m_d3d, adapterOrdinal, deviceType, adapterFormat, D3DUSAGE_DMAP,
                           false, D3DRTYPE_TEXTURE, adapter->m_displacementFormats);
    else
        adapter->m_displacementFormats.clear();
    listCheckedFormats(m_d3d, adapterOrdinal, deviceType, adapterFormat, 0, false,
                       D3DRTYPE_CUBETEXTURE, adapter->m_cubeFormats);
    listCheckedFormats(m_d3d, adapterOrdinal, deviceType, adapterFormat, 0, true,
                       D3DRTYPE_CUBETEXTURE, adapter->m_cubeRenderTargetFormats);
    listCheckedFormats(m_d3d, adapterOrdinal, deviceType, adapterFormat, 0, false,
                       D3DRTYPE_VOLUMETEXTURE, adapter->m_volumeFormats);
}

void Dx::listMultisampleTypes(int adapterOrdinal, D3DDEVTYPE deviceType,
                              D3DFORMAT backBufferFormat, bool windowed) {
    DxAdapter* adapter = listedAdapter(adapterOrdinal, "listMultisampleTypes");
    if (!adapter) return;
    UINT ordinal = (UINT)adapterOrdinal;
    BOOL win = windowed ? TRUE : FALSE;
    adapter->m_multisampleTypes.clear();
    // Types 2 to 16 are checked without quality levels, and only S_OK lists a type.
    for (int t = FIRST_MULTISAMPLE_TYPE; t <= LAST_MULTISAMPLE_TYPE; ++t)
        if (m_d3d->CheckDeviceMultiSampleType(ordinal, deviceType, backBufferFormat, win,
                                              (D3DMULTISAMPLE_TYPE)t, nullptr) == S_OK)
            adapter->m_multisampleTypes.set(adapter->m_multisampleTypes.getSize(),
                                            (D3DMULTISAMPLE_TYPE)t);
    DWORD levels = 0;
    // The number of non-maskable quality levels, or 0 when the check does not return S_OK.
    if (m_d3d->CheckDeviceMultiSampleType(ordinal, deviceType, backBufferFormat, win,
                                          D3DMULTISAMPLE_NONMASKABLE, &levels) != S_OK)
        levels = 0;
    adapter->m_nonMaskableLevels = levels;

    D3DMULTISAMPLE_TYPE wanted = config->multisampleType;
    if (wanted == D3DMULTISAMPLE_NONE) {
        config->multisampleQuality = 0;
        return;
    }
    // Finds the last supported type up to the wanted one. Wanted 4 with {2, 4, 8} gives 4, and
    // with {2, 8} gives 2. stopped stays false only when wanted lies outside 2..16, for example
    // D3DMULTISAMPLE_NONMASKABLE.
    int last = D3DMULTISAMPLE_NONE;
    bool stopped = false;
    for (int t = FIRST_MULTISAMPLE_TYPE; t <= LAST_MULTISAMPLE_TYPE; ++t) {
        for (int i = 0; i < adapter->m_multisampleTypes.getSize(); ++i)
            if (adapter->m_multisampleTypes[i] == t) last = t;
        if (t == (int)wanted) {
            stopped = true;
            break;
        }
    }
    // Quality is clamped below the level count: quality 5 with 3 levels becomes 2.
    if (!stopped && levels > 0) {
        config->multisampleType = D3DMULTISAMPLE_NONMASKABLE;
        if (config->multisampleQuality >= levels) config->multisampleQuality = levels - 1;
        return;
    }
    // With no supported type up to the wanted one, last stays D3DMULTISAMPLE_NONE. An out-of-range
    // wanted type without non-maskable levels gets the largest supported type.
    config->multisampleType = (D3DMULTISAMPLE_TYPE)last;
    config->multisampleQuality = 0;
}

void Dx::listDepthFormats(int adapterOrdinal, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                          D3DFORMAT backBufferFormat) {
    DxAdapter* adapter = listedAdapter(adapterOrdinal, "listDepthFormats");
    if (!adapter) return;
    UINT ordinal = (UINT)adapterOrdinal;
    adapter->m_depthFormats.clear();
    // A depth row is listed only if it works as a depth surface and also matches the back-buffer
    // format.
    for (const FormatDesc& desc : g_formatDescs) {
        if (!(desc.flags & FMT_DEPTH)) continue;
        if (FAILED(m_d3d->CheckDeviceFormat(ordinal, deviceType, adapterFormat,
                                            D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                            desc.format)))
            continue;
        if (FAILED(m_d3d->CheckDepthStencilMatch(ordinal, deviceType, adapterFormat,
                                                 backBufferFormat, desc.format)))
            continue;
        // Stores pointers into the table, which DxDevice::create chooses among.
        adapter->m_depthFormats.set(adapter->m_depthFormats.getSize(), &desc);
    }
}

DxAdapter* Dx::listedAdapter(int ordinal, const char* operation) {
    DxAdapter* adapter = m_d3d ? getAdapter(ordinal) : nullptr;
    if (!adapter) REPORT_ERROR("%s: no adapter %d", operation, ordinal);
    return adapter;
}

// Always false, so that callers can return it directly.
bool Dx::fail(const char* text) {
    MessageBoxA(nullptr, text, "Error", MB_ICONERROR);
    return false;
}

bool Dx::create(const char* windowClass, HINSTANCE instance) {
    // Earlier devices are deleted first, which also destroys their windows.
    delete[] m_devices;
    m_devices = nullptr;
    m_numDevices = 0;
    // Stereo mode 4 uses two devices and, in full screen, needs at least two adapters.
    int numDevices = m_stereoMode == 4 ? 2 : 1;
    if (m_stereoMode == 4 && !config->windowed && m_numAdapters < 2)
        return fail(TEXT_STEREO_ADAPTERS);
    if (!m_d3d || m_numAdapters <= 0) return fail(TEXT_CREATE_FAILED);

    m_devices = new DxDevice[numDevices];
    m_numDevices = numDevices;
    for (int i = 0; i < m_numDevices; ++i) {
        DxDevice& device = m_devices[i];
        // Device i goes on adapter config->adapter + i, wrapped: adapter 1 of 2 puts the devices
        // on 1 and 0.
        int ordinal = (config->adapter + i) % m_numAdapters;
        if (ordinal < 0) ordinal += m_numAdapters;
        // In mode 3, an adapter that is not a group master (NumberOfAdaptersInGroup 0) is replaced
        // by its master.
        if (m_stereoMode == 3 && m_adapters[ordinal].m_caps.NumberOfAdaptersInGroup == 0 &&
            m_adapters[ordinal].m_caps.MasterAdapterOrdinal < (UINT)m_numAdapters)
            ordinal = (int)m_adapters[ordinal].m_caps.MasterAdapterOrdinal;
        device.m_adapterOrdinal = ordinal;
        device.m_adapter = &m_adapters[ordinal];
        device.m_deviceType = config->referenceRasterizer ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
        // T&L is checked on each adapter actually used.
        if (!(device.m_adapter->m_caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
            return fail(TEXT_NO_TNL);
    }
    // In mode 3, a master whose group has only one adapter means a single monitor, which is
    // refused.
    if (m_stereoMode == 3 && m_devices[0].m_adapter->m_caps.NumberOfAdaptersInGroup == 1)
        return fail(TEXT_DUALHEAD);

    for (int i = 0; i < m_numDevices; ++i) {
        DxDevice& device = m_devices[i];
        RECT rect;
        fitWindowRect(rect, config->windowedWidth, config->windowedHeight);
        device.m_numHeads = 1;
        // In mode 3 a group master gets one head and one window for each adapter in its group.
        if (m_stereoMode == 3 && device.m_adapter->m_caps.NumberOfAdaptersInGroup > 1)
            device.m_numHeads = device.m_adapter->m_caps.NumberOfAdaptersInGroup;
        device.m_windows.setSize((int)device.m_numHeads);
        for (unsigned h = 0; h < device.m_numHeads; ++h)
            device.m_windows[(int)h] = CreateWindowExA(
                WS_EX_LEFT, windowClass, config->title.c_str(), WS_OVERLAPPEDWINDOW,
                i * config->windowedWidth, 0, rect.right - rect.left, rect.bottom - rect.top,
                nullptr, nullptr, instance, nullptr);
    }

    // All windows exist before any device is created on them.
    for (int i = 0; i < m_numDevices; ++i)
        if (!m_devices[i].create(m_d3d, config)) return fail(TEXT_CREATE_FAILED);

    // Direct3D device creation without D3DCREATE_FPU_PRESERVE switches the FPU to single
    // precision, so 53-bit precision is set again here.
    _controlfp(_PC_53, _MCW_PC);
    return true;
}

HRESULT Dx::reset() {
    // The first failure, so that a later device's success cannot hide an earlier one's failure;
    // the last result when every Reset succeeds.
    HRESULT result = D3DERR_INVALIDCALL;
    for (int i = 0; i < m_numDevices; ++i) {
        DxDevice& device = m_devices[i];
        HRESULT hr = device.reset();
        if (i == 0 || SUCCEEDED(result)) result = hr;
        // A device with no window is still reset but not moved.
        if (device.m_windows.getSize() == 0 || !device.m_windows[0]) continue;
        RECT rect;
        // The window is sized so that its client area matches the resolution, with that area at
        // the screen origin.
        fitWindowRect(rect, config->resolutionWidth, config->resolutionHeight);
        HWND window = device.m_windows[0];
        MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   TRUE);
        // A windowed device is taken off the topmost band, keeping its size.
        if (config->windowed) SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE);
    }
    // Reset can also change FPU precision, so 53 bits are set again.
    _controlfp(_PC_53, _MCW_PC);
    return result;
}

void Dx::hideWindows() {
    for (int i = 0; i < m_numDevices; ++i)
        for (int h = 0; h < m_devices[i].m_windows.getSize(); ++h)
            if (m_devices[i].m_windows[h]) ShowWindow(m_devices[i].m_windows[h], SW_HIDE);
}

void Dx::setTitle(const char* title) { config->title = title; }

// No stereo gives 0, type 1 gives 1, dual head gives 2, and anything else gives 3.
void Dx::setStereoMode(bool stereo, int type, bool dualHead) {
    if (!stereo)
        m_stereoMode = 0;
    else if (type == 1)
        m_stereoMode = 1;
    else if (dualHead)
        m_stereoMode = 2;
    else
        m_stereoMode = 3;
}

// Deleting the devices releases them and destroys their windows, all before the Direct3D interface
// is released.
void Dx::release() {
    for (int i = 0; i < m_numAdapters; ++i) m_adapters[i].m_modes.clear();
    delete[] m_adapters;
    m_adapters = nullptr;
    delete[] m_devices;
    m_devices = nullptr;
    m_numAdapters = 0;
    m_numDevices = 0;
    if (m_d3d) {
        m_d3d->Release();
        m_d3d = nullptr;
    }
}
