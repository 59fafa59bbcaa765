#include "base/main.h"

#include <commctrl.h>
#include <crtdbg.h>
#include <mmsystem.h>
#include <objbase.h>
#include <signal.h>
#include <string.h>

#include <vector>

#include "base/base.h"
#include "common/binfile/report.h"
#include "common/binfile/str.h"
#include "obr/engine.h"
#include "obr/gdiinput.h"
#include "obr/profiler.h"
#include "sound/sounddevice.h"

Input* g_input = nullptr;
HCURSOR g_cursor = nullptr;
bool g_appActive = true;
WORD g_language = 0;
int g_allocStop = 0;
AllocationStatistics g_allocStatistics = {0, 0, 0, 0, 0};

namespace {

IDirect3D9* createSystemDirect3D(UINT sdkVersion) { return Direct3DCreate9(sdkVersion); }

const char* const WINDOW_CLASS = "Halberd";
const char* const SETUP_CLASS = "TrevantoSetup";
const char* const WINDOW_TITLE = "Corvane Technologies";
const WORD LANGUAGE_GERMAN = 1031;
const WORD LANGUAGE_ENGLISH = 1033;
const int STRING_RING_SIZE = 20;

const char* const PROFILE_ZONES[] = {
    "CompleteRenderTime", "GetCubeMapSurface", "Clear",       "setStates",
    "SetSources",         "DrawIndexedPrimitive", "Present",  "svp switch",
    "getMatrix",          "getInvMatrix",      "renderShadowMap", "VorbisChannel::Fill",
    "ObjectSceneCollision", "CameraSceneCollision",
};

// The collected report, when there is one, goes to the log (and is then taken).
void logCollectedErrors() {
    String text = lastErrorText();
    if (text.isEmpty()) return;
    g_log << text.c_str();
    if (text.c_str()[text.length() - 1] != '\n') g_log << std::endl;
    setErrorText(String(""));
}

// Waits for one window message and dispatches it; WM_QUIT sets quit.
void waitForMessage(bool& quit) {
    MSG msg;
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
        quit = true;
    } else if (got > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Dispatches every waiting message; WM_QUIT sets quit and the messages behind it are still
// dispatched.
void drainMessages(bool& quit) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
        } else if (got > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            break;
        }
    }
}

// The lost notification lets go of every default-pool resource (the scenes' through Base, the
// engine's depth surfaces), so that Reset can succeed; the reset notification makes them again.
HRESULT resetDevice(Dx* dx, Engine* engine, Base* base) {
    base->onLostDevice();
    engine->releaseDepthSurfaces();
    HRESULT hr = dx->reset();
    engine->createDepthSurfaces();
    base->onResetDevice();
    return hr;
}

void applyModeChange(Dx* dx, Engine* engine) {
    DxConfig* config = dx->config;
    config->resolutionWidth = engine->displayWidth;
    config->resolutionHeight = engine->displayHeight;
    config->windowed = engine->windowed;
    DxDevice* device = dx->getDevice(0);
    if (!device || device->m_presentParameters.getSize() == 0) return;
    D3DPRESENT_PARAMETERS& p = device->m_presentParameters[0];
    p.BackBufferWidth = (UINT)engine->displayWidth;
    p.BackBufferHeight = (UINT)engine->displayHeight;
    p.Windowed = engine->windowed ? TRUE : FALSE;
}

void registerWindowClasses(HINSTANCE instance) {
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = mainWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_CROSS);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = WINDOW_CLASS;
    RegisterClassExA(&wc);

    WNDCLASSEXA dialog;
    memset(&dialog, 0, sizeof(dialog));
    dialog.cbSize = sizeof(dialog);
    if (GetClassInfoExA(nullptr, WC_DIALOG, &dialog)) {
        dialog.cbSize = sizeof(dialog);
        dialog.hIcon = nullptr;
        dialog.lpszClassName = SETUP_CLASS;
        RegisterClassExA(&dialog);
    }
}

void reportMemory(const char* format, uint32_t value) {
    if (_CrtDbgReport(_CRT_WARN, __FILE__, __LINE__, nullptr, format, (int)value) == 1) _CrtDbgBreak();
}

// Steps 11 to 18 of the start-up: everything that needs the device, in WinMain's frame order.
void runOnDevice(Dx* dx) {
    Engine engine(dx);
    Base base(&engine);
    for (int i = 0; i < dx->getNumDevices(); ++i) {
        DxDevice* device = dx->getDevice(i);
        if (!device || device->m_windows.getSize() == 0) continue;
        ShowWindow(device->m_windows[0], SW_SHOW);
        UpdateWindow(device->m_windows[0]);
    }
    HWND window = dx->getDevice(0)->m_windows[0];
    g_cursor = dx->config->windowed ? LoadCursorA(nullptr, IDC_CROSS) : nullptr;
    SetCursor(g_cursor);
    SetFocus(window);

    g_input = new GDIInput();
    g_input->init(window);

    SoundDeviceList sounds(window);
    SoundDevice* sound = sounds.createDevice(g_soundDeviceGuidDefault);

    bool loaded = base.init(sound);
    logCollectedErrors();
    if (loaded) {
        g_log << "entering main loop..." << std::endl;
        TIMECAPS caps;
        memset(&caps, 0, sizeof(caps));
        caps.wPeriodMin = 1;
        timeGetDevCaps(&caps, sizeof(caps));
        timeBeginPeriod(caps.wPeriodMin);
        runMainLoop(dx, &engine, &base);
        timeEndPeriod(caps.wPeriodMin);
    }

    dx->hideWindows();
    base.release();
    delete g_input;
    g_input = nullptr;
    // The sound-device list, Base and the engine go in that order when the frame ends.
}

}  // namespace

IDirect3D9* (*g_createDirect3D)(UINT sdkVersion) = createSystemDirect3D;

const char* const PLAYER_REGISTRY_KEY = "Software\\Corvane Software\\Trevanto";

int readRegistryDword(HKEY root, const char* subKey, const char* valueName, int defaultValue) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return defaultValue;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    int result = defaultValue;
    if (RegQueryValueExA(key, valueName, nullptr, &type, (BYTE*)&value, &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
        result = (int)value;
    RegCloseKey(key);
    return result;
}

WORD readLanguage() {
    int language = readRegistryDword(HKEY_LOCAL_MACHINE, PLAYER_REGISTRY_KEY, "Language",
                                     GetUserDefaultLangID());
    if (language != LANGUAGE_GERMAN && language != LANGUAGE_ENGLISH) language = LANGUAGE_ENGLISH;
    return (WORD)language;
}

int allocHook(int allocType, void* userData, size_t size, int, long requestNumber,
              const unsigned char*, int) {
    AllocationStatistics& s = g_allocStatistics;
    if (g_allocStop > 0 && requestNumber == g_allocStop) {
        if (g_collectErrors) {
            if (g_assertLevel >= 1) setErrorText(String("allocStop"));
        } else if (_CrtDbgReport(g_assertLevel >= 1 ? _CRT_ERROR : _CRT_WARN, __FILE__, __LINE__,
                                 nullptr, "%s", "allocStop") == 1) {
            _CrtDbgBreak();
        }
    }
    if (allocType == _HOOK_ALLOC) {
        s.currentBytes += (uint32_t)size;
        s.liveAllocations += 1;
        s.totalAllocations += 1;
    } else if (allocType == _HOOK_FREE) {
        s.currentBytes -= (uint32_t)_msize_dbg(userData, _NORMAL_BLOCK);
        s.liveAllocations -= 1;
    }
    if (s.currentBytes > s.maxBytes) s.maxBytes = s.currentBytes;
    if (s.liveAllocations > s.maxAllocations) s.maxAllocations = s.liveAllocations;
    return TRUE;
}

void onAbortSignal(int) { _CrtSetDbgFlag(0); }

const char* loadResourceString(unsigned id) {
    static String ring[STRING_RING_SIZE];
    static int index = 0;
    index = (index + 1) % STRING_RING_SIZE;
    String& out = ring[index];
    out = "";
    HRSRC resource = FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA(id / 16 + 1), g_language);
    if (!resource) return out.c_str();
    HGLOBAL data = LoadResource(nullptr, resource);
    const uint16_t* p = data ? (const uint16_t*)LockResource(data) : nullptr;
    if (!p) return out.c_str();
    for (unsigned i = 0; i < id % 16; ++i) p += 1 + *p;
    unsigned count = *p++;
    std::vector<wchar_t> wide;
    for (unsigned i = 0; i < count && p[i] != 0; ++i) wide.push_back((wchar_t)p[i]);
    wide.push_back(0);
    out.assignWide(wide.data());
    return out.c_str();
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && g_input) {
                g_input->reset();
                SetCursor(g_cursor);
                g_appActive = true;
            }
            if (HIWORD(wParam) != 0) g_appActive = false;
            return 0;
        case WM_PAINT:
            ValidateRect(window, nullptr);
            return 0;
        case WM_SETCURSOR:
            SetCursor(g_cursor);
            return TRUE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_MONITORPOWER) return 0;
            break;
        default:
            break;
    }
    if (g_input) return g_input->handleMessage(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

void runMainLoop(Dx* dx, Engine* engine, Base* base) {
    bool quit = false;
    while (!base->isDone() && !quit) {
        if (engine->takeModeChange()) {
            base->onLostDevice();
            engine->releaseDepthSurfaces();
            applyModeChange(dx, engine);
            HRESULT hr = dx->reset();
            engine->createDepthSurfaces();
            base->onResetDevice();
            // A device that could not take the mode (still lost, say) is tried again by the
            // not-reset road; the loop takes a message before that.
            if (FAILED(hr)) {
                waitForMessage(quit);
                continue;
            }
        }
        HRESULT r = engine->d3ddevice->TestCooperativeLevel();
        if (r == D3DERR_DEVICELOST || !g_appActive) {
            waitForMessage(quit);
        } else if (r == D3D_OK) {
            base->renderFrame();
            if (g_input) g_input->update();
            drainMessages(quit);
            base->handleInput(g_input);
        } else if (r == D3DERR_DEVICENOTRESET) {
            if (FAILED(resetDevice(dx, engine, base))) waitForMessage(quit);
        } else {
            waitForMessage(quit);
        }
    }
}

bool DisplaySetup::run(int) {
    stepDeviceType();
    finish();
    return true;
}

void DisplaySetup::stepDeviceType() {
    checkDeviceTypes();
    stepAdapterFormat();
}

void DisplaySetup::stepAdapterFormat() {
    onDeviceTypeChosen(m_dx->config->adapterFormat);
    stepFormats();
}

void DisplaySetup::stepFormats() {
    checkFormats(deviceType(), adapterFormat(), m_dx->config->windowed);
    stepMultisampleAndDepth();
}

void DisplaySetup::stepMultisampleAndDepth() {
    const DxConfig* c = m_dx->config;
    checkMultisampleTypes(deviceType(), c->backBufferFormat, c->windowed);
    checkDepthFormats(deviceType(), adapterFormat(), m_dx->config->backBufferFormat);
}

void DisplaySetup::checkDeviceTypes() { m_dx->listDisplayFormats(m_dx->config->adapter); }

void DisplaySetup::checkFormats(D3DDEVTYPE type, D3DFORMAT format, bool windowed) {
    m_dx->listFormats(m_dx->config->adapter, type, format, windowed);
}

void DisplaySetup::checkMultisampleTypes(D3DDEVTYPE type, D3DFORMAT backBuffer, bool windowed) {
    m_dx->listMultisampleTypes(m_dx->config->adapter, type, backBuffer, windowed);
}

void DisplaySetup::checkDepthFormats(D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT backBuffer) {
    m_dx->listDepthFormats(m_dx->config->adapter, type, format, backBuffer);
}

DxAdapter* DisplaySetup::selectedAdapter() const { return m_dx->getAdapter(m_dx->config->adapter); }

D3DDEVTYPE DisplaySetup::deviceType() const {
    return m_dx->config->referenceRasterizer ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
}

D3DFORMAT DisplaySetup::adapterFormat() const {
    if (m_dx->config->windowed) {
        DxAdapter* adapter = selectedAdapter();
        if (adapter) return adapter->m_currentMode.Format;
    }
    return m_dx->config->adapterFormat;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    openLog();
    // 1. Debug run-time: heap checks, report modes, allocation statistics, abort handler.
    _CrtSetDbgFlag(_CRTDBG_ALLOC_MEM_DF | _CRTDBG_LEAK_CHECK_DF);
    _CrtSetReportMode(_CRT_WARN, _CRTDBG_MODE_DEBUG);
    _CrtSetReportMode(_CRT_ERROR, _CRTDBG_MODE_DEBUG | _CRTDBG_MODE_WNDW);
    _CrtSetReportMode(_CRT_ASSERT, _CRTDBG_MODE_DEBUG | _CRTDBG_MODE_WNDW);
    _CrtSetAllocHook(allocHook);
    signal(SIGABRT, onAbortSignal);
    // 2. The profiler zones, indices 0 to 13.
    for (const char* zone : PROFILE_ZONES) registerProfileZone(zone);
    // 3. Window classes.
    registerWindowClasses(instance);
    // 4. COM and the common controls.
    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_DATE_CLASSES;
    InitCommonControlsEx(&controls);
    // 5. Language.
    g_language = readLanguage();
    // 6. The device layer (reading its configuration) and the display set-up.
    Dx* dx = new Dx();
    DisplaySetup* setup = new DisplaySetup(dx);
    // 7 and 8. Adapters, then the set-up sequence over the chosen one.
    if (dx->init(g_createDirect3D(DX_SDK_VERSION), "", "", "") && setup->run(0)) {
        // 9. Always full screen; checks and reports are collected from here on.
        dx->config->windowed = false;
        g_assertLevel = 3;
        g_collectErrors = !dx->config->windowed;
        // 10. Window and device.
        dx->setTitle(WINDOW_TITLE);
        if (dx->create(WINDOW_CLASS, instance)) runOnDevice(dx);
        // 19.
        dx->release();
    }
    // 20.
    delete setup;
    delete dx;
    logCollectedErrors();
    writeProfileReport();
    reportMemory("maximum memory allocated: %d\n", g_allocStatistics.maxBytes);
    reportMemory("maximum memory alloc count: %d\n", g_allocStatistics.maxAllocations);
    reportMemory("overall memory alloc count: %d\n", g_allocStatistics.totalAllocations);
    g_log.close();
    return 0;
}
