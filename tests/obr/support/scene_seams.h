// Test support for the scene and the metascene: ProgressScreen is a loading screen that records
// the progress it is given instead of drawing.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

#include "obr/loadingscreen.h"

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
void reset();

}  // namespace sceneseams
