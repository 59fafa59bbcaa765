#include "obr/support/scene_seams.h"

#include "obr/antiportal.h"
#include "obr/fxmodifier.h"
#include "obr/light.h"
#include "obr/loadingscreen.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/scene.h"

namespace sceneseams {
namespace {

int g_modifiers = 0;
int g_abortAt = 0;

}  // namespace

std::vector<float>& progress() {
    static std::vector<float> v;
    return v;
}
int liveModifiers() { return g_modifiers; }
void abortAtUpdate(int n) { g_abortAt = n; }

std::vector<ParticleCall>& particleCalls() {
    static std::vector<ParticleCall> v;
    return v;
}

void reset() {
    particleCalls().clear();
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

FxModifier::FxModifier(Object* owner) : m_owner(owner), m_target(nullptr) {
    ++sceneseams::g_modifiers;
}
FxModifier::~FxModifier() { --sceneseams::g_modifiers; }
FxEmitter::FxEmitter(Object* owner) : FxModifier(owner) {}
FxEmitter::~FxEmitter() {}
void FxEmitter::apply(Particle*, int first, int end, double, double dt, Node*) {
    sceneseams::particleCalls().push_back({"apply", this, this, dt, first, end});
}
void FxEmitter::emit(double, double dt) {
    sceneseams::particleCalls().push_back({"emit", this, this, dt, 0, 0});
}
void FxEmitter::render(double, double dt, Node*) {
    sceneseams::particleCalls().push_back({"render", this, this, dt, 0, 0});
}
// A token that tells the emitters apart; nothing reads through it.
Particle* FxEmitter::getParticles() { return reinterpret_cast<Particle*>(this); }
int FxEmitter::getParticleLimit() const { return 250; }
