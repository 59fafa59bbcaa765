// An engine context on the recording device of a scripted Direct3D object (windowed, one
// adapter), and the same with the engine's drawing pointed at a DrawSpy inside a scene.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "draw_spy.h"
#include "obr/engine.h"
#include "scripted_dx.h"

struct EngineSetUp : ScriptedDx {
    EngineSetUp() {
        dx->config->windowed = true;
    }
    ~EngineSetUp() {
        engine.reset();
    }
    // Creates the device, then the engine on it; the device's calls start afresh.
    bool build() {
        if (!create()) return false;
        device()->clearCalls();
        engine.reset(new Engine(dx.get()));
        return true;
    }
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (size_t i = 0; i < device()->callCount(); ++i) out.push_back(device()->call(i));
        return out;
    }

    std::unique_ptr<Engine> engine;
};

// A built engine whose current device is a spy on the recording device, between BeginScene and
// EndScene; the device's calls start afresh. At the end the device must have refused nothing.
struct DrawSetUp : EngineSetUp {
    DrawSetUp() {
        built = build();
        EXPECT_TRUE(built);
        if (!built) return;
        spy.reset(new DrawSpy(device()));
        engine->d3ddevice = spy.get();
        device()->BeginScene();
        device()->clearCalls();
    }
    ~DrawSetUp() {
        if (!built) return;
        device()->EndScene();
        engine->d3ddevice = device();
        for (size_t i = 0; i < device()->violationCount(); ++i)
            ADD_FAILURE() << device()->violation(i);
    }
    Engine* e() { return engine.get(); }

    bool built = false;
    std::unique_ptr<DrawSpy> spy;
};
