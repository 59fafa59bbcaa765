// The motion-mixer block of scene files: actors and their items, motions whose channel envelopes
// join mixes on the items' channels, tracks read and dropped, unknown blocks skipped, and a block
// cut anywhere read to its end.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/motionmixer.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/value.h"
#include "obr/support/engine_setup.h"
#include "obr/support/memory_files.h"
#include "support/log_capture.h"

namespace {

std::string fixture(const char* name) {
    std::ifstream in(std::string(TRV_TEST_DATA) + "/scenes/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct MixerScene : EngineSetUp {
    MixerScene() {
        EXPECT_TRUE(build());
        meta.reset(new MetaScene(engine.get(), "meta"));
        archive.reset(new MemoryFiles(&files));
    }
    ~MixerScene() { meta.reset(); }
    LW6Scene* load(const std::string& text) {
        files["m.lws"] = text;
        LW6Scene* scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        EXPECT_TRUE(scene->loadLWS(archive.get(), "m.lws", nullptr, 0.0f, 0.7f));
        return scene;
    }

    LogCapture log;
    std::map<std::string, std::string> files;
    std::unique_ptr<MemoryFiles> archive;
    std::unique_ptr<MetaScene> meta;
};

Envelope* entry(ValueMixer* mixer, unsigned i) {
    Value* v = mixer->getValue(i);
    return v ? v->asEnvelope() : nullptr;
}

}  // namespace

TEST(MotionMixer, ActorsItemsAndMotionsBecomeMixes) {
    MixerScene t;
    LW6Scene* s = t.load(fixture("mixer.lws"));
    Object* box = s->getObject(0);
    Object* other = s->getObject(1);

    // The actors: an "Actor" block without "AddActor" makes none and keeps its items and motions
    // nowhere. Ids of 0 and ids that name nothing add no item.
    ASSERT_EQ(s->getMixerActors().getSize(), 2);
    MixerActor* walker = s->getMixerActors()[0];
    EXPECT_EQ(walker->getName(), "Walker");
    EXPECT_EQ(s->getMixerActors()[1]->getName(), "Second");
    EXPECT_EQ(s->findActor("Second", 0), s->getMixerActors()[1]);
    ASSERT_EQ(walker->getNumItems(), 2);
    EXPECT_EQ(walker->findItem("Box"), box);
    EXPECT_EQ(walker->findItem("Lamp"), s->getLight(0));
    EXPECT_EQ(walker->findItem("Nothing"), nullptr);
    EXPECT_EQ(walker->findItem("Nowhere"), nullptr);
    ASSERT_EQ(s->getMixerMotions().getSize(), 2);
    ASSERT_EQ(walker->getNumMotions(), 2);
    MixerMotion* walk = walker->getMotion(0);
    MixerMotion* run = walker->getMotion(1);
    EXPECT_EQ(walk->getName(), "walk");
    EXPECT_EQ(run->getName(), "run");

    // Position X of the box: its own envelope and the envelopes of both motions (the second
    // written without "{" in front of "Envelope"), all with intensity 0.
    ValueMixer* x = box->positionX().asMixer();
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->getNumValues(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(x->getIntensity(i), 0.0f) << i;
        ASSERT_NE(entry(x, i), nullptr) << i;
    }
    EXPECT_EQ(entry(x, 0)->getKeys()[1].value, 3.0f);
    std::vector<EnvelopeKey> walkKeys = entry(x, 1)->getKeys();
    ASSERT_EQ(walkKeys.size(), 2u);
    EXPECT_EQ(walkKeys[1].shape, SHAPE_HERMITE);
    EXPECT_EQ(walkKeys[1].param[0], 0.5f);
    Envelope* runX = entry(x, 2);
    ASSERT_EQ(runX->getNumKeys(), 3);
    EXPECT_EQ(runX->getKeys()[2].shape, SHAPE_BEZIER2D);
    EXPECT_EQ(runX->getKeys()[2].param[3], 0.4f);
    EXPECT_EQ(runX->getPreBehavior(), 2);
    EXPECT_EQ(runX->getPostBehavior(), 3);

    // "Obj.Scale.Z" and "Scale.Z" both feed scale Z; the constant 1 became entry 0.
    ValueMixer* z = box->scaleZ().asMixer();
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(z->getNumValues(), 3u);
    EXPECT_EQ(entry(z, 1)->getKeys()[1].value, 4.0f);

    // The motions record their mixes and the places of their values.
    ASSERT_EQ(walk->getNumChannels(), 2);
    EXPECT_EQ(walk->getChannel(0).mixer, x);
    EXPECT_EQ(walk->getChannel(0).index, 1u);
    EXPECT_EQ(walk->getChannel(1).mixer, z);
    ASSERT_EQ(run->getNumChannels(), 2);
    EXPECT_EQ(run->getChannel(0).index, 2u);
    EXPECT_EQ(run->getChannel(1).mixer, z);
    EXPECT_EQ(run->getChannel(1).index, 2u);

    // Nothing else became a mix: an unknown channel name, an item the actor lacks, an actor-less
    // motion.
    for (int k = 0; k < 9; ++k) {
        EXPECT_FALSE(other->getChannel(k)->isAnimated()) << k;
        if (k != 0 && k != 8) {
            EXPECT_FALSE(box->getChannel(k)->isAnimated()) << k;
        }
    }
    EXPECT_FALSE(s->getLight(0)->positionY().isAnimated());

    // With every intensity 0 the channels keep the values they had.
    const double times[] = {-1.0, 0.0, 0.5, 1.0, 2.0};
    const float xs[] = {1.0f, 1.0f, 2.0f, 3.0f, 3.0f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(box->positionX().get(times[i]), xs[i]) << times[i];
        EXPECT_EQ(box->scaleZ().get(times[i]), 1.0f) << times[i];
    }
    // The main pass read the keys after the block.
    EXPECT_EQ(s->getGridSize(), 2.5f);
}

TEST(MotionMixer, AFileWithoutTheBlockReadsNoMixerData) {
    MixerScene t;
    std::string text = fixture("mixer.lws");
    text = text.substr(0, text.find("Plugin MasterHandler"));
    LW6Scene* s = t.load(text);
    EXPECT_EQ(s->getMotionMixerPosition(), 0);
    EXPECT_EQ(s->getMixerActors().getSize(), 0);
    EXPECT_EQ(s->getMixerMotions().getSize(), 0);
    EXPECT_NE(s->getObject(0)->positionX().asEnvelope(), nullptr);
}

TEST(MotionMixer, TheBlockCutAtEveryTokenLoadsCleanly) {
    MixerScene t;
    std::string text = fixture("mixer.lws");
    size_t start = text.find("Plugin MasterHandler");
    for (size_t n = start; n <= text.size(); ++n) {
        if (n < text.size() && text[n] != ' ' && text[n] != '\n') continue;
        t.files["c.lws"] = text.substr(0, n);
        LW6Scene scene(t.meta.get());
        EXPECT_TRUE(scene.loadLWS(t.archive.get(), "c.lws", nullptr, 0, 0.7f)) << n;
        EXPECT_LE(scene.getMixerActors().getSize(), 2);
    }
}

// An actor's items by name: the first of a name, through an index. Each look-up walked the items
// before it, so that 80,000 items and a million look-ups of a name none of them has compared
// 8 * 10^10 names, minutes of them.
TEST(MotionMixer, ItemsAreFoundByNameThroughAnIndex) {
    const int ITEMS = 80000;
    NodeCommon nodes[3] = {NodeCommon(nullptr, NODE_OBJECT, 0), NodeCommon(nullptr, NODE_OBJECT, 1),
                           NodeCommon(nullptr, NODE_OBJECT, 2)};
    auto name = [](int i) {
        char text[48];
        snprintf(text, sizeof text, "an item of the actor, number %07d", i);
        return std::string(text);
    };
    MixerActor actor("actor");
    for (int i = 0; i < ITEMS; ++i) actor.addItem({name(i), &nodes[i % 3]});
    actor.addItem({name(7), &nodes[2]});  // a second item of a name: the first is found
    EXPECT_EQ(ITEMS + 1, actor.getNumItems());
    EXPECT_EQ(&nodes[1], actor.findItem(name(7)));
    EXPECT_EQ(&nodes[(ITEMS - 1) % 3], actor.findItem(name(ITEMS - 1)));
    const std::string missing = name(9999999);
    int found = 0;
    for (int k = 0; k < 1000000; ++k) found += actor.findItem(missing) != nullptr;
    EXPECT_EQ(0, found);
}

TEST(MotionMixer, AnUnknownKeyCostsOnlyItsLine) {
    MixerScene t;
    LW6Scene* s = t.load(
        "LWSC\n3\n\nAddNullObject Box\nObjectMotion\nNumChannels 0\n"
        "AddCamera\nCameraMotion\nNumChannels 0\n"
        "Plugin MasterHandler 1 MotionMixer\n{ MotionMixer\n Prefs 0\n NewPref 1 2\n"
        " { Actor\n  AddActor First\n  ActorColor 1 2 3\n"
        "  { ActorItems\n   ItemName Box\n   ItemColor 4 { a { b } c }\n   ItemAdd 10000000\n  }\n"
        "  { ActorMotions\n   { AddMotion\n    MotionName walk\n    MotionBlend 0.5\n"
        "    { Item\n     ItemName Box\n     ItemWeight 1\n"
        "     { Channel\n      ChannelName Box.Position.X\n      ChannelColor 2\n"
        "      { Envelope\n       2\n       Key 0 0 0 0 0 0 0 0 0\n       Key 1 1 0 0 0 0 0 0 0\n"
        "       Behaviors 1 1\n      }\n     }\n    }\n   }\n  }\n }\n"
        " { Actor\n  AddActor Second\n }\n}\nEndPlugin\nGridNumber 5\n");
    ASSERT_EQ(s->getMixerActors().getSize(), 2);
    MixerActor* first = s->getMixerActors()[0];
    EXPECT_EQ(first->getName(), "First");
    EXPECT_EQ(s->getMixerActors()[1]->getName(), "Second");
    EXPECT_EQ(first->findItem("Box"), s->getObject(0));
    ASSERT_EQ(first->getNumMotions(), 1);
    EXPECT_EQ(first->getMotion(0)->getName(), "walk");
    EXPECT_EQ(first->getMotion(0)->getNumChannels(), 1);
    EXPECT_NE(s->getObject(0)->positionX().asMixer(), nullptr);
    EXPECT_EQ(s->getGridNumber(), 5);
}
