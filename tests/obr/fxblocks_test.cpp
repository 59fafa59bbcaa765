// The particle plug-in blocks of scene files read into emitters and modifiers: every number of a
// block in its member, the words that change the layout, the birth rate's envelope, disabled
// plug-ins, and the numbers that need a checked conversion.
#include <gtest/gtest.h>
#include <limits.h>

#include <map>
#include <memory>
#include <string>

#include "obr/fxemitter.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/value.h"
#include "obr/support/engine_setup.h"
#include "obr/support/memory_files.h"
#include "support/log_capture.h"

namespace {

const char* const HEAD = "LWSC\n3\n\n";
const char* const TAIL = "\nGridNumber 7\nAddCamera\nCameraMotion\nNumChannels 0\n";

// The emitter block's data, one step per line, every number its own.
std::string emitterData(const char* p0 = "p0", const char* limit = "120",
                        const char* generator = "4.9") {
    return std::string("a1 1 a2\n") +  // 1
           "2.5 3.5 4.5\n" +           // 2 generator size
           p0 + "\n" +                 // 3
           "901 902 903\n" +           // 4
           limit + "\n" +              // 5 particle limit
           "904 t6\n" +                // 6
           "5.5 6.5 7.5\n" +           // 7 direction
           "0.75\n" +                  // 8 inherit factor
           "905 906 t9\n" +            // 9
           "8.5 9.5 10.5\n" +          // 10 acceleration
           "907 t11 908\n" +           // 11
           "11.5\n" +                  // 12 birth rate
           generator + "\n" +          // 13 generator type
           "909\n" +                   // 14
           "3.7\n" +                   // 15 birth-rate mode
           "60\n" +                    // 16 lifetime in frames
           "15\n" +                    // 17 lifetime variation in frames
           "12.5\n" +                  // 18 burst speed
           "910\n" +                   // 19
           "2\n" +                     // 20 emission mode
           "911 912 913 914 915 916 917 918 919 t21\n" +  // 21
           "13.5\n14.5\n15.5\n16.5\n" +  // 22-25 speed, value A, their variations
           "920 921 922\n" +             // 26
           "17.5\n18.5\n" +              // 27-28 value B and its variation
           "923 924\n" +                 // 29
           "19.5\n" +                    // 30 speed limit
           "925 926 927\n";              // 31
}

const char* const VARIANT =
    "Other x\n"
    "VariantParameter 0 0\n{ BirthRate\n 21.5\n 1\n (envelope)\n { Envelope\n  2\n"
    "  Key 0 1 3 0 0 0 0 0 0\n  Key 1 3 3 0 0 0 0 0 0\n  Behaviors 1 1\n }\n}\nz\n";

const char* const GRAVITY = "a 1 b\n1\n2.5\n3.5\n2\n6\ng0\n0.25 -1 0.5\ns\n";
const char* const WIND = "a 1 b\n2\n1.5 2.5\n3 4 5\ns\n0.1 0.2 0.3\ns s\n1 2 3\n0.6 0.7\ns\n"
                         "4 5 6\ns\n";
const char* const COLLISION = "a 1 b\n3\n1.5 0.5\n2\n1\n0.1 0.2\ncollision\n0.3 0.4\n"
                              "1 2 3 4 5 6\n";

struct BlockReader : EngineSetUp {
    BlockReader() {
        EXPECT_TRUE(build());
        meta.reset(new MetaScene(engine.get(), "meta"));
        archive.reset(new MemoryFiles(&files));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
    }
    ~BlockReader() { meta.reset(); }
    // A null object "owner" holding the plug-in blocks, then the grid key and a camera.
    bool load(const std::string& blocks, bool withObject = true) {
        files["t.lws"] = std::string(HEAD) + (withObject ? "AddNullObject owner\n" : "") +
                         blocks + TAIL;
        return scene->loadLWS(archive.get(), "t.lws", nullptr, 0.0f, 0.7f);
    }
    FxEmitter* emitter(int i) { return scene->getEmitters()[i]; }
    FxModifier* modifier(int i) { return scene->getModifiers()[i]; }

    LogCapture log;
    std::map<std::string, std::string> files;
    std::unique_ptr<MemoryFiles> archive;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
};

std::string block(const char* name, const std::string& data, const char* end = "EndPlugin X") {
    return std::string("Plugin CustomObjHandler 1 ") + name + "\n" + data + end + "\n";
}

void expectVec(const Vec3& v, const Vec3& expected, const char* what) {
    EXPECT_FLOAT_EQ(v.x, expected.x) << what;
    EXPECT_FLOAT_EQ(v.y, expected.y) << what;
    EXPECT_FLOAT_EQ(v.z, expected.z) << what;
}

}  // namespace

TEST(FxBlocks, EveryNumberOfAnEmitterBlockLandsInItsMember) {
    for (const char* p0 : {"p0", "q0 extra"}) {
        BlockReader t;
        ASSERT_TRUE(t.load(block("FX_Emitter", emitterData(p0) + VARIANT)));
        ASSERT_EQ(t.scene->getEmitters().getSize(), 1) << p0;
        FxEmitter* e = t.emitter(0);
        EXPECT_EQ(e->getOwner(), t.scene->getObject(0));
        expectVec(e->getGeneratorSize(), Vec3(2.5f, 3.5f, 4.5f), "generator size");
        EXPECT_EQ(e->getParticleLimit(), 120);
        EXPECT_EQ(e->directionX().getValue(), 5.5f);
        EXPECT_EQ(e->directionY().getValue(), 6.5f);
        EXPECT_EQ(e->directionZ().getValue(), 7.5f);
        EXPECT_EQ(e->getInheritFactor(), 0.75f);
        expectVec(e->getAcceleration(), Vec3(8.5f, 9.5f, 10.5f), "acceleration");
        EXPECT_EQ(e->getGeneratorType(), 4);
        EXPECT_EQ(e->getBirthRateMode(), 3);
        EXPECT_EQ(e->lifetime().getValue(), 2.0f);
        EXPECT_EQ(e->lifetimeVariation().getValue(), 0.5f);
        EXPECT_EQ(e->burstSpeed().getValue(), 12.5f);
        EXPECT_EQ(e->getEmissionMode(), 2);
        EXPECT_EQ(e->speed().getValue(), 13.5f);
        EXPECT_EQ(e->valueA().getValue(), 14.5f);
        EXPECT_EQ(e->speedVariation().getValue(), 15.5f);
        EXPECT_EQ(e->valueAVariation().getValue(), 16.5f);
        EXPECT_EQ(e->valueB().getValue(), 17.5f);
        EXPECT_EQ(e->valueBVariation().getValue(), 18.5f);
        EXPECT_EQ(e->getSpeedLimit(), 19.5f);
        // The variant parameter's envelope is the birth rate: linear from 0 at 1 s to 1 at 3 s.
        ASSERT_TRUE(e->birthRate().isAnimated());
        EXPECT_FLOAT_EQ(e->birthRate().get(2.0), 0.5f);
        // The block ends where the table ends: the next key is read.
        EXPECT_EQ(t.scene->getGridNumber(), 7) << p0;
    }
    // Without a variant parameter the birth rate is the block's constant.
    BlockReader t;
    ASSERT_TRUE(t.load(block("FX_Emitter", emitterData())));
    ASSERT_EQ(t.scene->getEmitters().getSize(), 1);
    EXPECT_FALSE(t.emitter(0)->birthRate().isAnimated());
    EXPECT_EQ(t.emitter(0)->birthRate().getValue(), 11.5f);
    EXPECT_EQ(t.scene->getGridNumber(), 7);
}

TEST(FxBlocks, GravityWindAndCollisionBlocks) {
    for (const char* word : {"", "extra "}) {
        std::string g = GRAVITY, c = COLLISION;
        if (*word) {
            g.replace(g.find("g0"), 2, "h0 extra");
            c.replace(c.find("collision"), 9, "other extra");
        }
        BlockReader t;
        ASSERT_TRUE(t.load(block("FX_Gravity", g) + block("FX_Wind", WIND) +
                           block("FX_Collision", c, "")));
        ASSERT_EQ(t.scene->getModifiers().getSize(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(t.modifier(i)->getOwner(), t.scene->getObject(0));

        FxGravity* gravity = static_cast<FxGravity*>(t.modifier(0));
        EXPECT_EQ(gravity->getMode(), 1);
        EXPECT_EQ(gravity->radius().getValue(), 2.5f);
        EXPECT_EQ(gravity->strength().getValue(), 3.5f);
        EXPECT_EQ(gravity->getFalloff(), 2);
        EXPECT_EQ(gravity->getKind(), 6);
        expectVec(gravity->getDirection(), Vec3(0.25f, -1.0f, 0.5f), "gravity direction");

        FxWind* wind = static_cast<FxWind*>(t.modifier(1));
        EXPECT_EQ(wind->getMode(), 2);
        EXPECT_EQ(wind->radius().getValue(), 1.5f);
        EXPECT_EQ(wind->strength().getValue(), 2.5f);
        EXPECT_EQ(wind->getFalloff(), 3);
        EXPECT_EQ(wind->getStoredInt(0), 4);
        EXPECT_EQ(wind->getStoredInt(1), 5);
        EXPECT_EQ(wind->windX().getValue(), 0.1f);
        EXPECT_EQ(wind->windY().getValue(), 0.2f);
        EXPECT_EQ(wind->windZ().getValue(), 0.3f);
        expectVec(wind->getStoredVector(0), Vec3(1, 2, 3), "wind vector 0");
        EXPECT_EQ(wind->getStoredFloat(0), 0.6f);
        EXPECT_EQ(wind->getStoredFloat(1), 0.7f);
        expectVec(wind->getStoredVector(1), Vec3(4, 5, 6), "wind vector 1");

        FxCollision* collision = static_cast<FxCollision*>(t.modifier(2));
        EXPECT_EQ(collision->getKind(), 3);
        EXPECT_EQ(collision->radius().getValue(), 1.5f);
        EXPECT_EQ(collision->bounce().getValue(), 0.5f);
        EXPECT_EQ(collision->getMode(), 2);
        EXPECT_TRUE(collision->getStoredFlag());
        EXPECT_EQ(collision->getStoredFloat(0), 0.1f);
        EXPECT_EQ(collision->getStoredFloat(1), 0.2f);
        EXPECT_EQ(collision->getJitter(), 0.3f);
        EXPECT_EQ(collision->getStoredFloat(2), 0.4f);
        EXPECT_EQ(t.scene->getGridNumber(), 7) << word;
    }
}

TEST(FxBlocks, ADisabledPlugInLeavesNoEmitterGravityOrWindButAlwaysACollision) {
    BlockReader t;
    ASSERT_TRUE(t.load(block("FX_Emitter", emitterData(), "EndPlugin PluginEnabled 0") +
                       block("FX_Gravity", GRAVITY, "EndPlugin pluginenabled 0") +
                       block("FX_Wind", WIND, "EndPlugin PLUGINENABLED 0") +
                       block("FX_Collision", COLLISION, "EndPlugin PluginEnabled 0")));
    EXPECT_EQ(t.scene->getEmitters().getSize(), 0);
    ASSERT_EQ(t.scene->getModifiers().getSize(), 1);
    EXPECT_EQ(static_cast<FxCollision*>(t.modifier(0))->getJitter(), 0.3f);
    EXPECT_EQ(t.scene->getGridNumber(), 7);
}

TEST(FxBlocks, ABlockEndedByEndPluginAloneLeavesTheNextPluginLineToBeRead) {
    BlockReader t;
    ASSERT_TRUE(t.load(block("FX_Emitter", emitterData(), "EndPlugin") +
                       block("FX_Gravity", GRAVITY, "EndPlugin") + block("FX_Wind", WIND, "EndPlugin") +
                       block("FX_Collision", COLLISION, "EndPlugin")));
    EXPECT_EQ(t.scene->getEmitters().getSize(), 1);
    EXPECT_EQ(t.scene->getModifiers().getSize(), 3);
    EXPECT_EQ(t.scene->getGridNumber(), 7);
}

TEST(FxBlocks, BlocksBeforeAnyObjectAreReadAndDropped) {
    BlockReader t;
    ASSERT_TRUE(t.load(block("FX_Emitter", emitterData() + VARIANT) + block("FX_Wind", WIND) +
                           block("FX_Collision", COLLISION, ""),
                       false));
    EXPECT_EQ(t.scene->getEmitters().getSize(), 0);
    EXPECT_EQ(t.scene->getModifiers().getSize(), 0);
    EXPECT_EQ(t.scene->getGridNumber(), 7);
}

TEST(FxBlocks, LimitGeneratorAndBirthRateModeAreCheckedConversions) {
    struct Case {
        const char* limit;
        const char* generator;
        int expectedLimit, expectedGenerator;
        const char* report;
    } cases[] = {
        {"300", "1", 250, 1, "t.lws, line 10: particle limit 300 is limited to 0..250"},
        {"-4", "0", 0, 0, "t.lws, line 10: particle limit -4 is limited to 0..250"},
        {"99999999999", "1", 250, 1, "particle limit 2147483647 is limited to 0..250"},
        {"12", "1e300", 12, INT_MAX, "t.lws, line 18: generator type 1e+300 lies beyond"},
        {"12", "-1e20", 12, INT_MIN, "generator type -1e+20 lies beyond the integers"},
        {"12", "nan", 12, 0, "a number that is not finite reads as 0"},
    };
    for (const Case& c : cases) {
        BlockReader t;
        ASSERT_TRUE(t.load(block("FX_Emitter", emitterData("p0", c.limit, c.generator))));
        ASSERT_EQ(t.scene->getEmitters().getSize(), 1);
        EXPECT_EQ(t.emitter(0)->getParticleLimit(), c.expectedLimit) << c.limit;
        EXPECT_EQ(t.emitter(0)->getGeneratorType(), c.expectedGenerator) << c.generator;
        EXPECT_NE(t.log.text().find(c.report), std::string::npos) << t.log.text();
    }
    // The birth-rate mode alike.
    std::string data = emitterData();
    data.replace(data.find("3.7\n"), 3, "4e10");
    BlockReader t;
    ASSERT_TRUE(t.load(block("FX_Emitter", data)));
    EXPECT_EQ(t.emitter(0)->getBirthRateMode(), INT_MAX);
    EXPECT_NE(t.log.text().find("birth-rate mode 4e+10 lies beyond the integers"),
              std::string::npos);
}

TEST(FxBlocks, EveryPrefixOfTheBlocksLoadsOrFailsCleanly) {
    const std::string blocks = block("FX_Emitter", emitterData() + VARIANT) +
                               block("FX_Gravity", GRAVITY) + block("FX_Wind", WIND) +
                               block("FX_Collision", COLLISION, "");
    const std::string text = std::string(HEAD) + "AddCamera\nCameraMotion\nNumChannels 0\n" +
                             "AddNullObject owner\n" + blocks;
    BlockReader t;
    for (size_t n = 0; n <= text.size(); n += 3) {
        t.files["p.lws"] = text.substr(0, n);
        LW6Scene scene(t.meta.get());
        scene.loadLWS(t.archive.get(), "p.lws", nullptr, 0, 0.7f);
    }
}
