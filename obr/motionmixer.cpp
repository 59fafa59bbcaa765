// The motion-mixer records and the reader of a scene file's motion-mixer block: actors with their
// items, the motions of each actor with one envelope per item channel, and the tracks (read and
// dropped). The block is read after the main pass, when every node of the file exists.
//
// The grammar is one of nested blocks: a block name (a "{" in front of it is passed over) and its
// contents up to "}". Within every block an unknown block is skipped whole and an unknown plain
// key with the rest of its line, and every loop ends at the end of the tokens.
#include "obr/motionmixer.h"

#include <string.h>

#include <string>

#include "obr/node.h"
#include "obr/scene.h"
#include "obr/value.h"

MixerMotion::~MixerMotion() {
    for (const Channel& c : m_channels) c.mixer->release();
}

void MixerMotion::addChannel(const Channel& channel) {
    channel.mixer->addRef();
    m_channels.push_back(channel);
}

void MixerActor::addItem(const Item& item) {
    m_itemByName.emplace(item.name, m_items.size());
    m_items.push_back(item);
}

Node* MixerActor::findItem(const std::string& name) const {
    auto it = m_itemByName.find(name);
    return it == m_itemByName.end() ? nullptr : m_items[it->second].node;
}

MixerActor* LW6Scene::addActor(const std::string& name) {
    MixerActor* actor = new MixerActor(name);
    m_mixerActors.set(m_mixerActors.getSize(), actor);
    return actor;
}

namespace {

// The node channel a motion channel name feeds, -1 for none.
int channelNumber(const std::string& name) {
    static const char* const names[9] = {"Position.X", "Position.Y", "Position.Z",
                                         "Rotation.H", "Rotation.P", "Rotation.B",
                                         "Scale.X",    "Scale.Y",    "Scale.Z"};
    for (int k = 0; k < 9; ++k)
        if (name == names[k]) return k;
    return -1;
}

// The channel name without the item name in front: everything through the last '.' that stands
// at least three characters before the end goes.
std::string channelPart(const std::string& name) {
    for (size_t p = name.size() >= 3 ? name.size() - 3 + 1 : 0; p-- > 0;)
        if (name[p] == '.') return name.substr(p + 1);
    return name;
}

}  // namespace

class MotionMixerReader {
public:
    MotionMixerReader(LW6Scene& scene, int objectBase, int lightBase, int cameraBase)
        : s(scene), m_objectBase(objectBase), m_lightBase(lightBase), m_cameraBase(cameraBase) {}

    void run() {
        s.nextBlockName();
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "Prefs")
                s.nextInt();
            else if (name == "Actor")
                actor();
            else
                s.skipEntry();
        }
    }

private:
    // Until the "}" of the block (consumed) or the end of the tokens.
    bool more() { return s.m_tokenIndex < s.m_tokenCount && !s.endOfBlock(); }

    void actor() {
        MixerActor* current = nullptr;
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "AddActor")
                current = s.addActor(s.nextToken());
            else if (name == "ActorState")
                s.nextInt();
            else if (name == "ActorPoseFrame")
                s.nextFloat();
            else if (name == "ActorItems")
                items(current);
            else if (name == "ActorMotions")
                motions(current);
            else if (name == "ActorTracks")
                tracks();
            else
                s.skipEntry();
        }
    }

    void items(MixerActor* actor) {
        std::string itemName;
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "ItemName") {
                itemName = s.nextToken();
            } else if (name == "ItemAdd") {
                int id = s.nextItemId();
                Node* node = id ? s.findItem(id, m_objectBase, m_lightBase, m_cameraBase) : nullptr;
                if (actor && node) actor->addItem({itemName, node});
            } else if (name == "ItemLock") {
                s.nextInt();
            } else {
                s.skipEntry();
            }
        }
    }

    void motions(MixerActor* actor) {
        while (more()) {
            std::string name = s.nextBlockName();
            if (name != "AddMotion") {
                s.skipEntry();
                continue;
            }
            MixerMotion* motion = nullptr;
            if (actor) {
                motion = new MixerMotion();
                Array<MixerMotion*>& list = s.getMixerMotions();
                list.set(list.getSize(), motion);
                actor->addMotion(motion);
            }
            addMotion(actor, motion);
        }
    }

    void addMotion(MixerActor* actor, MixerMotion* motion) {
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "MotionActor") {
                s.nextToken();
            } else if (name == "MotionRange" || name == "MotionFrames") {
                s.nextFloat();
                s.nextFloat();
            } else if (name == "NumberOfItems") {
                s.nextInt();
            } else if (name == "MotionName") {
                std::string motionName = s.nextToken();
                if (motion) motion->setName(motionName);
            } else if (name == "Item") {
                item(actor, motion);
            } else {
                s.skipEntry();
            }
        }
    }

    void item(MixerActor* actor, MixerMotion* motion) {
        Node* target = nullptr;
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "ItemName") {
                std::string itemName = s.nextToken();
                target = actor ? actor->findItem(itemName) : nullptr;
            } else if (name == "ItemState" || name == "ItemChannels") {
                s.nextInt();
            } else if (name == "Channel") {
                channel(target, motion);
            } else {
                s.skipEntry();
            }
        }
    }

    void channel(Node* target, MixerMotion* motion) {
        std::string channelName;
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "ChannelName") {
                channelName = channelPart(s.nextToken());
            } else if (name == "ChannelType" || name == "ChannelState") {
                s.nextInt();
            } else if (name == "Envelope") {
                // readCurve passes two tokens before the key count: the "{" in front of
                // "Envelope" when it stands there, else the token before "Envelope" (there is
                // always one: the block name of the mixer block stands in front).
                int envelopeAt = s.m_tokenIndex - 1;
                s.m_tokenIndex = envelopeAt > 0 ? envelopeAt - 1 : 0;
                Envelope* envelope = s.readCurve(false);
                s.endOfBlock();
                int k = channelNumber(channelName);
                EnvelopedValue* value = target && k >= 0 ? target->getChannel(k) : nullptr;
                if (!value) {
                    envelope->release();
                    continue;
                }
                value->makeMixer();
                ValueMixer* mixer = value->asMixer();
                mixer->addValue(envelope);
                if (motion) motion->addChannel({mixer, mixer->getNumValues() - 1});
            } else {
                s.skipEntry();
            }
        }
    }

    // Tracks are read and dropped.
    void tracks() {
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "AddTrack")
                track();
            else
                s.skipEntry();
        }
    }

    void track() {
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "TrackState")
                s.nextInt();
            else if (name == "TrackMotions")
                trackMotions();
            else if (name != "TrackTransitions")
                s.skipEntry();
        }
    }

    void trackMotions() {
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "AddTrackMotion")
                trackMotion();
            else
                s.skipEntry();
        }
    }

    void trackMotion() {
        while (more()) {
            std::string name = s.nextBlockName();
            if (name == "TrackMotionName" || name == "TrackMotionOffset") {
                s.nextToken();
            } else if (name == "TrackMotionState" || name == "TrackMotionOffsetType") {
                s.nextInt();
            } else if (name == "TrackMotionInOut") {
                s.nextFloat();
                s.nextFloat();
            } else if (name == "TrackMotionStartFrame" || name == "TrackMotionEndFrame" ||
                       name == "TrackMotionScale") {
                s.nextFloat();
            } else if (name == "TrackMotionStates") {
                subBlock("TrackMotionItemName", "TrackMotionItemState", nullptr);
            } else if (name == "TrackMotionTimeWarp") {
                subBlock(nullptr, "TrackMotionTimeWarpState", "TrackMotionTimeWarpCurve");
            } else if (name == "TrackMotionWeight") {
                subBlock(nullptr, "TrackMotionWeightState", "TrackMotionWeightCurve");
            } else {
                s.skipEntry();
            }
        }
    }

    // A block of a name key (one token), a state key (an integer) and a key that reads nothing.
    void subBlock(const char* nameKey, const char* stateKey, const char* emptyKey) {
        while (more()) {
            std::string name = s.nextBlockName();
            if (nameKey && name == nameKey)
                s.nextToken();
            else if (name == stateKey)
                s.nextInt();
            else if (!emptyKey || name != emptyKey)
                s.skipEntry();
        }
    }

    LW6Scene& s;
    int m_objectBase, m_lightBase, m_cameraBase;
};

void LW6Scene::readMotionMixer(int objectBase, int lightBase, int cameraBase) {
    MotionMixerReader(*this, objectBase, lightBase, cameraBase).run();
}
