// A device layer over a scripted Direct3D object, configured from a registry file, with the
// program entry's display set-up sequence for the configured adapter.
#pragma once

#include <memory>
#include <string>

#include "obr/dx.h"
#include "dx_fixture.h"
#include "scripted_d3d.h"

struct ScriptedDx {
    explicit ScriptedDx(int adapters = 1, const std::string& registry = emptyRegistry())
        : scope(registry), d3d(new ScriptedD3D(adapters)), dx(new Dx()) {}
    ~ScriptedDx() {
        dx.reset();  // the devices first, then the Direct3D object
    }
    ScriptedDx(const ScriptedDx&) = delete;
    ScriptedDx& operator=(const ScriptedDx&) = delete;

    bool init() { return dx->init(d3d.get(), "Caption", "no direct3d", "no t&l"); }
    bool initAndList() {
        if (!init()) return false;
        DxConfig* c = dx->config;
        int a = c->adapter;
        dx->listDisplayFormats(a);
        dx->listFormats(a, D3DDEVTYPE_HAL, c->adapterFormat, c->windowed);
        dx->listMultisampleTypes(a, D3DDEVTYPE_HAL, c->backBufferFormat, c->windowed);
        dx->listDepthFormats(a, D3DDEVTYPE_HAL, c->adapterFormat, c->backBufferFormat);
        return true;
    }
    bool create() { return initAndList() && dx->create(testWindowClass(), nullptr); }
    trv::RecordingDevice* device() { return d3d->devicesMade.at(0); }

    ScopedRegistry scope;
    std::unique_ptr<ScriptedD3D> d3d;
    std::unique_ptr<Dx> dx;
};
