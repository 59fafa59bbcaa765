#include "obr/texturenames.h"

#include <string.h>

#include <functional>
#include <string_view>
#include <utility>

#include "obr/texture.h"

namespace {

uint64_t hashOf(const char* name) { return std::hash<std::string_view>()(name); }

}  // namespace

TextureNames::~TextureNames() { clear(); }

void TextureNames::clear() {
    for (Slot& slot : m_slots) {
        if (!slot.first) continue;
        slot.first->m_names = nullptr;
        if (slot.others)
            for (auto& order : *slot.others) order.second->m_names = nullptr;
    }
    std::vector<Slot>().swap(m_slots);
    m_used = 0;
}

void TextureNames::add(Texture* texture) {
    if (!texture || texture->m_names == this) return;
    if (texture->m_names) texture->m_names->remove(texture);
    texture->m_names = this;
    texture->m_namesOrder = m_next++;
    insert(texture, texture->getName().c_str());
}

void TextureNames::remove(Texture* texture) {
    if (!texture || texture->m_names != this) return;
    erase(texture, texture->getName().c_str());
    texture->m_names = nullptr;
}

Texture* TextureNames::find(const char* name) const {
    if (m_used == 0) return nullptr;
    if (!name) name = "";
    return m_slots[slotOf(hashOf(name), name, nullptr)].first;
}

void TextureNames::renamed(Texture* texture, const String& oldName) {
    if (!texture || texture->m_names != this) return;
    erase(texture, oldName.c_str());
    insert(texture, texture->getName().c_str());
}

size_t TextureNames::slotOf(uint64_t hash, const char* name, const Texture* renaming) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = (size_t)hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (!slot.first) return i;
        if (slot.hash == hash &&
            (slot.first == renaming || strcmp(slot.first->getName().c_str(), name) == 0))
            return i;
    }
}

void TextureNames::grow() {
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.resize(old.empty() ? 64 : 2 * old.size());
    const size_t mask = m_slots.size() - 1;
    for (Slot& slot : old) {
        if (!slot.first) continue;
        size_t i = (size_t)slot.hash & mask;
        while (m_slots[i].first) i = (i + 1) & mask;
        m_slots[i] = std::move(slot);
    }
}

void TextureNames::insert(Texture* texture, const char* name) {
    if (2 * (m_used + 1) > m_slots.size()) grow();
    const uint64_t hash = hashOf(name);
    Slot& slot = m_slots[slotOf(hash, name, nullptr)];
    if (!slot.first) {
        slot.hash = hash;
        slot.first = texture;
        ++m_used;
        return;
    }
    if (!slot.others) slot.others.reset(new std::map<uint64_t, Texture*>);
    // The one added first holds the slot (and so gives its key).
    if (texture->m_namesOrder < slot.first->m_namesOrder) std::swap(texture, slot.first);
    (*slot.others)[texture->m_namesOrder] = texture;
}

void TextureNames::erase(Texture* texture, const char* name) {
    if (m_used == 0) return;
    const size_t i = slotOf(hashOf(name), name, texture);
    Slot& slot = m_slots[i];
    if (!slot.first) return;
    if (slot.first != texture) {
        if (slot.others) slot.others->erase(texture->m_namesOrder);
    } else if (!slot.others || slot.others->empty()) {
        freeSlot(i);
    } else {
        slot.first = slot.others->begin()->second;
        slot.others->erase(slot.others->begin());
    }
}

// Empties slot i and moves back the slots after it that would otherwise no longer be reached
// from where their names begin looking.
void TextureNames::freeSlot(size_t i) {
    const size_t mask = m_slots.size() - 1;
    for (size_t j = (i + 1) & mask; m_slots[j].first; j = (j + 1) & mask) {
        const size_t home = (size_t)m_slots[j].hash & mask;
        // Slot j stays when its home lies cyclically in (i, j].
        const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        m_slots[i] = std::move(m_slots[j]);
        i = j;
    }
    m_slots[i] = Slot();
    --m_used;
}
