#include "obr/support/scene_seams.h"

#include "obr/antiportal.h"
#include "obr/light.h"
#include "obr/loadingscreen.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/scene.h"

namespace sceneseams {
namespace {

int g_abortAt = 0;

}  // namespace

std::vector<float>& progress() {
    static std::vector<float> v;
    return v;
}
void abortAtUpdate(int n) { g_abortAt = n; }

void reset() {
    progress().clear();
    g_abortAt = 0;
}

}  // namespace sceneseams

namespace sceneseams {

ProgressScreen::ProgressScreen()
    : LoadingScreen(nullptr, nullptr, "", 0.1f, 0.8f, 0.9f, 0.85f, 0xFFFFFFFF, 0, false) {}
void ProgressScreen::update(float progress) {
    if (g_abortAt > 0 && --g_abortAt == 0) throw LoadingAbortedException();
    sceneseams::progress().push_back(progress);
}

}  // namespace sceneseams

