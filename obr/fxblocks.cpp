#include "obr/fxblocks.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "obr/fxemitter.h"
#include "obr/scene.h"

namespace {

// The token readers of one block, in the shapes the block tables use.
class BlockReader {
public:
    BlockReader(LW6Scene& scene, FxBlockSource& source) : s(scene), source(source) {}

    void skip(int n) {
        for (int i = 0; i < n; ++i) s.nextToken();
    }
    int I() { return s.nextInt(); }
    float F() { return (float)s.nextFloat(); }
    Vec3 F3() {
        float x = F(), y = F(), z = F();
        return Vec3(x, y, z);
    }
    // A number of frames at 30 per second, in seconds.
    float frames() { return (float)(s.nextFloat() / 30.0); }
    // A number truncated to an integer; one beyond the integers is reported and saturates.
    int truncated(const char* what) {
        double v = s.nextFloat();
        if (v < 2147483648.0 && v > -2147483649.0) return (int)v;
        char text[96];
        snprintf(text, sizeof text, "%s %g lies beyond the integers", what, v);
        source.report(text);
        return v > 0 ? INT_MAX : INT_MIN;
    }
    // A token, and one more unless the first is the word.
    void wordOrTwo(const char* word) {
        if (s.nextToken() != word) skip(1);
    }
    // The end of a modifier block: "EndPlugin", then the token after it marks a disabled plug-in
    // when it is "PluginEnabled". That token is only looked at: when the file goes on with the
    // next "Plugin" line, it stays for the key reader.
    bool disabledAtEnd() {
        skip(1);
        return disabledMark();
    }
    bool disabledMark() { return strcasecmp(source.peek().c_str(), "PluginEnabled") == 0; }

    LW6Scene& s;
    FxBlockSource& source;
};

FxEmitter* readEmitter(BlockReader& r, Object* owner, bool& keep) {
    LW6Scene& s = r.s;
    FxEmitter* e = new FxEmitter(owner);
    r.skip(3);
    e->setGeneratorSize(r.F3());
    r.wordOrTwo("p0");
    r.skip(3);
    int limit = r.I();
    if (limit < 0 || limit > FxEmitter::MAX_PARTICLES) {
        char text[96];
        snprintf(text, sizeof text, "particle limit %d is limited to 0..%d", limit,
                 (int)FxEmitter::MAX_PARTICLES);
        r.source.report(text);
    }
    e->setParticleLimit(limit);
    r.skip(2);
    e->directionX().setValue(r.F());
    e->directionY().setValue(r.F());
    e->directionZ().setValue(r.F());
    e->setInheritFactor(r.F());
    r.skip(3);
    e->setAcceleration(r.F3());
    r.skip(3);
    e->birthRate().setValue(r.F());
    e->setGeneratorType(r.truncated("generator type"));
    r.skip(1);
    e->setBirthRateMode(r.truncated("birth-rate mode"));
    e->lifetime().setValue(r.frames());
    e->lifetimeVariation().setValue(r.frames());
    e->burstSpeed().setValue(r.F());
    r.skip(1);
    e->setEmissionMode(r.I());
    r.skip(10);
    e->speed().setValue(r.F());
    e->valueA().setValue(r.F());
    e->speedVariation().setValue(r.F());
    e->valueAVariation().setValue(r.F());
    r.skip(3);
    e->valueB().setValue(r.F());
    e->valueBVariation().setValue(r.F());
    r.skip(2);
    e->setSpeedLimit(r.F());
    r.skip(3);

    // Items up to "EndPlugin"; the birth rate's envelope is the one kept.
    while (!r.source.atEnd()) {
        std::string item = s.nextBlockName();
        if (item == "EndPlugin") break;
        if (item == "VariantParameter") {
            r.skip(2);
            s.nextBlockName();
            e->birthRate().setValue(r.F());
            r.skip(1);
            s.readEnvelopedValue(&e->birthRate(), false);
            r.skip(1);
        }
        r.skip(1);
    }
    keep = !r.disabledMark();
    return e;
}

FxGravity* readGravity(BlockReader& r, Object* owner, bool& keep) {
    FxGravity* g = new FxGravity(owner);
    r.skip(3);
    g->setMode(r.I());
    g->radius().setValue(r.F());
    g->strength().setValue(r.F());
    g->setFalloff(r.I());
    g->setKind(r.I());
    r.wordOrTwo("g0");
    g->setDirection(r.F3());
    r.skip(1);
    keep = !r.disabledAtEnd();
    return g;
}

FxWind* readWind(BlockReader& r, Object* owner, bool& keep) {
    FxWind* w = new FxWind(owner);
    r.skip(3);
    w->setMode(r.I());
    w->radius().setValue(r.F());
    w->strength().setValue(r.F());
    w->setFalloff(r.I());
    w->setStoredInt(0, r.I());
    w->setStoredInt(1, r.I());
    r.skip(1);
    w->windX().setValue(r.F());
    w->windY().setValue(r.F());
    w->windZ().setValue(r.F());
    r.skip(2);
    w->setStoredVector(0, r.F3());
    w->setStoredFloat(0, r.F());
    w->setStoredFloat(1, r.F());
    r.skip(1);
    w->setStoredVector(1, r.F3());
    r.skip(1);
    keep = !r.disabledAtEnd();
    return w;
}

FxCollision* readCollision(BlockReader& r, Object* owner) {
    FxCollision* c = new FxCollision(owner);
    r.skip(3);
    c->setKind(r.I());
    c->radius().setValue(r.F());
    c->bounce().setValue(r.F());
    c->setMode(r.I());
    c->setStoredFlag(r.I() == 1);
    c->setStoredFloat(0, r.F());
    c->setStoredFloat(1, r.F());
    r.wordOrTwo("collision");
    c->setJitter(r.F());
    c->setStoredFloat(2, r.F());
    r.skip(6);
    return c;
}

}  // namespace

bool isFxPlugin(const char* name) {
    return strcmp(name, "FX_Emitter") == 0 || strcmp(name, "FX_Gravity") == 0 ||
           strcmp(name, "FX_Wind") == 0 || strcmp(name, "FX_Collision") == 0;
}

void readFxPlugin(LW6Scene& scene, const char* name, Object* owner, FxBlockSource& source) {
    BlockReader r(scene, source);
    bool keep = true;
    if (strcmp(name, "FX_Emitter") == 0) {
        FxEmitter* e = readEmitter(r, owner, keep);
        if (owner && keep)
            scene.getEmitters().set(scene.getEmitters().getSize(), e);
        else
            delete e;
        return;
    }
    FxModifier* m = nullptr;
    if (strcmp(name, "FX_Gravity") == 0)
        m = readGravity(r, owner, keep);
    else if (strcmp(name, "FX_Wind") == 0)
        m = readWind(r, owner, keep);
    else if (strcmp(name, "FX_Collision") == 0)
        m = readCollision(r, owner);
    if (!m) return;
    if (owner && keep)
        scene.getModifiers().set(scene.getModifiers().getSize(), m);
    else
        delete m;
}
