// The motion-mixer records of a scene: actors (named groups of items) and their motions. This
// header holds what the scene needs of them: it owns both lists and finds actors by name. Their
// items and channels come with the scene reader's motion-mixer block.
#pragma once

#include <string>

class MixerMotion {
public:
    MixerMotion() = default;
    explicit MixerMotion(const std::string& name) : m_name(name) {}
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

private:
    std::string m_name;
};

class MixerActor {
public:
    explicit MixerActor(const std::string& name) : m_name(name) {}
    const std::string& getName() const { return m_name; }

private:
    std::string m_name;
};
