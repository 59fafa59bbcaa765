// The motion-mixer records of a scene: actors (named groups of items) and the motions added
// under them. Each motion channel of a scene file becomes one entry of a ValueMixer on the
// item's channel; a motion records which mixer and which entry. The scene owns both lists and
// finds actors by name; an actor lists its items and the motions added under it (not owned).
//
// Nothing in the system starts, stops or weights a motion: every entry the reader adds keeps the
// intensity 0, so the mixed channels evaluate as their own entry 0.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

class Node;
class ValueMixer;

class MixerMotion {
public:
    // One channel of the motion: the mixer of an item channel and the index of this motion's
    // value in it. The motion keeps a reference to the mixer.
    struct Channel {
        ValueMixer* mixer;
        unsigned index;
    };

    MixerMotion() = default;
    explicit MixerMotion(const std::string& name) : m_name(name) {}
    ~MixerMotion();
    MixerMotion(const MixerMotion&) = delete;
    MixerMotion& operator=(const MixerMotion&) = delete;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    void addChannel(const Channel& channel);
    int getNumChannels() const { return (int)m_channels.size(); }
    const Channel& getChannel(int i) const { return m_channels[i]; }

private:
    std::string m_name;
    std::vector<Channel> m_channels;
};

class MixerActor {
public:
    // An item of the actor under the name the actor gives it (which need not be the node's).
    struct Item {
        std::string name;
        Node* node;
    };

    explicit MixerActor(const std::string& name) : m_name(name) {}
    const std::string& getName() const { return m_name; }

    void addItem(const Item& item);
    // The first item of that name; null when there is none.
    Node* findItem(const std::string& name) const;
    int getNumItems() const { return (int)m_items.size(); }
    const Item& getItem(int i) const { return m_items[i]; }
    // The items whose node `gone` answers true for keep their names and lose their node.
    template <typename Gone>
    void forgetItems(Gone gone) {
        for (Item& item : m_items)
            if (item.node && gone(item.node)) item.node = nullptr;
    }

    void addMotion(MixerMotion* motion) { m_motions.push_back(motion); }
    int getNumMotions() const { return (int)m_motions.size(); }
    MixerMotion* getMotion(int i) const { return m_motions[i]; }

private:
    std::string m_name;
    std::vector<Item> m_items;
    // The place of the first item of each name.
    std::unordered_map<std::string, size_t> m_itemByName;
    std::vector<MixerMotion*> m_motions;
};
