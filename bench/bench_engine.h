// An engine context on the platform layer's own adapter and device, in a window of its own class,
// set up as the program entry does.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "obr/dx.h"
#include "obr/engine.h"

// False, with `why` saying what is missing, when there is no Direct3D or no device.
inline bool createBenchEngine(const char* windowClass, std::unique_ptr<Dx>& dx,
                              std::unique_ptr<Engine>& engine, std::string& why) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = windowClass;
    RegisterClassExA(&wc);
    dx.reset(new Dx());
    if (!dx->init("Trevanto", "no direct3d", "no t&l")) {
        why = "no Direct3D";
        return false;
    }
    DxConfig* c = dx->config;
    c->windowed = true;
    int a = c->adapter;
    dx->listDisplayFormats(a);
    dx->listFormats(a, D3DDEVTYPE_HAL, c->adapterFormat, c->windowed);
    dx->listMultisampleTypes(a, D3DDEVTYPE_HAL, c->backBufferFormat, c->windowed);
    dx->listDepthFormats(a, D3DDEVTYPE_HAL, c->adapterFormat, c->backBufferFormat);
    if (!dx->create(windowClass, nullptr)) {
        why = "no device";
        return false;
    }
    engine.reset(new Engine(dx.get()));
    return true;
}
