// The player's entry: WinMain with its start-up, main loop and shutdown, the window procedure,
// the display set-up sequence, the allocation statistics and the string resources.
//
// Ownership: WinMain owns every object it makes (Dx, DisplaySetup, Engine, Base, the input
// object and the sound-device list) and destroys them in the reverse order at exit.
//
// Threading: main thread only (the allocation hook runs on any thread; its counters are not
// guarded).
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <stdint.h>

#include "obr/dx.h"

class Base;
class Engine;
class Input;

// The input object, read by the window procedure and the main loop; null outside its life.
extern Input* g_input;
// The cursor of the window: the crosshair when windowed at start-up, none when full screen.
extern HCURSOR g_cursor;
// Cleared while the window is minimised; the main loop renders only while it is set.
extern bool g_appActive;
// The language of the string resources.
extern WORD g_language;
// Request number at which the allocation hook reports "allocStop" (0: never).
extern int g_allocStop;

struct AllocationStatistics {
    uint32_t currentBytes;
    uint32_t liveAllocations;
    uint32_t maxBytes;
    uint32_t maxAllocations;
    uint32_t totalAllocations;
};
extern AllocationStatistics g_allocStatistics;

// Where WinMain takes its Direct3D object from (Direct3DCreate9 unless a test puts its own).
extern IDirect3D9* (*g_createDirect3D)(UINT sdkVersion);

// The registry key of the player's settings.
extern const char* const PLAYER_REGISTRY_KEY;  // "Software\Corvane Software\Trevanto"

int readRegistryDword(HKEY root, const char* subKey, const char* valueName, int defaultValue);
// The language: "Language" of the player's key, else the user's default; 1031 and 1033 are
// kept, every other value becomes 1033.
WORD readLanguage();

int allocHook(int allocType, void* userData, size_t size, int blockType, long requestNumber,
              const unsigned char* fileName, int lineNumber);
void onAbortSignal(int signal);
const char* loadResourceString(unsigned id);

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Runs until Base is done or WM_QUIT is taken.
void runMainLoop(Dx* dx, Engine* engine, Base* base);

// The display set-up sequence over the configured adapter: device types, formats, multisample
// types and depth formats, each step reading the configuration as the earlier ones left it.
class DisplaySetup {
public:
    explicit DisplaySetup(Dx* dx) : m_dx(dx) {}
    virtual ~DisplaySetup() {}

    virtual bool run(int unused);
    virtual void finish() {}
    virtual void stepDeviceType();
    virtual void stepAdapterFormat();
    virtual void stepFormats();
    virtual void stepMultisampleAndDepth();
    virtual void onDeviceTypeChosen(D3DFORMAT) {}
    virtual void checkDeviceTypes();
    virtual void checkFormats(D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, bool windowed);
    virtual void checkMultisampleTypes(D3DDEVTYPE deviceType, D3DFORMAT backBufferFormat,
                                       bool windowed);
    virtual void checkDepthFormats(D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                   D3DFORMAT backBufferFormat);

    DxAdapter* selectedAdapter() const;

protected:
    D3DDEVTYPE deviceType() const;
    D3DFORMAT adapterFormat() const;

    Dx* m_dx;
};
