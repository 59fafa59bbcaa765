// Test stand-ins for what the scene and the metascene call that later parts of the system build:
// particle effects (their births, motion and drawing).
// They record what the scene does with them and build nothing.
// ProgressScreen is a loading screen that records the progress it is given instead of drawing.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

#include "obr/loadingscreen.h"

class FxModifier;
class Light;
class LW6Scene;

namespace sceneseams {

// A loading screen without picture or device whose update records the progress.
class ProgressScreen : public LoadingScreen {
public:
    ProgressScreen();
    void update(float progress) override;
};
// Every ProgressScreen::update so far, in order.
std::vector<float>& progress();
// The n-th update from now (from 1) throws LoadingAbortedException, as a quit request does; 0
// never.
void abortAtUpdate(int n);
// Live particle effects.
int liveModifiers();

// The particle stand-ins' calls in order: "emit", "apply" (the emitter's own motion, or a test
// modifier's), "render"; by the modifier, for the emitter whose particles it gets, with dt and
// the particle range.
struct ParticleCall {
    std::string what;
    const FxModifier* modifier;
    const FxModifier* emitter;
    double dt;
    int first, end;
};
std::vector<ParticleCall>& particleCalls();

void reset();

}  // namespace sceneseams
