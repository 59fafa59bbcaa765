// An engine context on the platform layer's own adapter and device (Mesa through SDL's offscreen
// driver when there is no display), set up in a window as the program entry does.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "dx_fixture.h"
#include "obr/engine.h"

struct GLEngine {
    GLEngine() : scope(emptyRegistry()) {}
    ~GLEngine() {
        engine.reset();
        dx.reset();
    }
    // Call with ASSERT_NO_FATAL_FAILURE.
    void setUp() {
        dx.reset(new Dx());
        ASSERT_TRUE(dx->init("Trevanto", "no direct3d", "no t&l"));
        DxConfig* c = dx->config;
        c->windowed = true;
        int a = c->adapter;
        D3DDEVTYPE type = c->referenceRasterizer ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
        dx->listDisplayFormats(a);
        dx->listFormats(a, type, c->adapterFormat, c->windowed);
        dx->listMultisampleTypes(a, type, c->backBufferFormat, c->windowed);
        dx->listDepthFormats(a, type, c->adapterFormat, c->backBufferFormat);
        ASSERT_TRUE(dx->create(testWindowClass(), nullptr));
        engine.reset(new Engine(dx.get()));
    }

    ScopedRegistry scope;
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
};
