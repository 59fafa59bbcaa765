#include "obr/texturenames.h"

#include <utility>

#include "obr/texture.h"

TextureNames::~TextureNames() { clear(); }

void TextureNames::clear() {
    for (auto& entry : m_byName) {
        entry.second.first->m_names = nullptr;
        if (entry.second.others)
            for (auto& order : *entry.second.others) order.second->m_names = nullptr;
    }
    m_byName.clear();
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
    m_key.assign(name ? name : "");
    auto found = m_byName.find(m_key);
    return found == m_byName.end() ? nullptr : found->second.first;
}

void TextureNames::renamed(Texture* texture, const String& oldName) {
    if (!texture || texture->m_names != this) return;
    erase(texture, oldName.c_str());
    insert(texture, texture->getName().c_str());
}

void TextureNames::insert(Texture* texture, const char* name) {
    Entry& entry = m_byName[name];
    if (!entry.first) {
        entry.first = texture;
        return;
    }
    if (!entry.others) entry.others.reset(new std::map<uint64_t, Texture*>);
    if (texture->m_namesOrder < entry.first->m_namesOrder) std::swap(texture, entry.first);
    (*entry.others)[texture->m_namesOrder] = texture;
}

void TextureNames::erase(Texture* texture, const char* name) {
    m_key.assign(name);
    auto found = m_byName.find(m_key);
    if (found == m_byName.end()) return;
    Entry& entry = found->second;
    if (entry.first != texture) {
        if (entry.others) entry.others->erase(texture->m_namesOrder);
    } else if (!entry.others || entry.others->empty()) {
        m_byName.erase(found);
    } else {
        entry.first = entry.others->begin()->second;
        entry.others->erase(entry.others->begin());
    }
}
