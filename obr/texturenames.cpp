#include "obr/texturenames.h"

#include "obr/texture.h"

TextureNames::~TextureNames() {
    for (auto& entry : m_byName)
        for (auto& order : entry.second) order.second->m_names = nullptr;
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
    auto found = m_byName.find(name ? name : "");
    if (found == m_byName.end() || found->second.empty()) return nullptr;
    return found->second.begin()->second;
}

void TextureNames::renamed(Texture* texture, const String& oldName) {
    if (!texture || texture->m_names != this) return;
    erase(texture, oldName.c_str());
    insert(texture, texture->getName().c_str());
}

void TextureNames::insert(Texture* texture, const char* name) {
    m_byName[name][texture->m_namesOrder] = texture;
}

void TextureNames::erase(Texture* texture, const char* name) {
    auto found = m_byName.find(name);
    if (found == m_byName.end()) return;
    found->second.erase(texture->m_namesOrder);
    if (found->second.empty()) m_byName.erase(found);
}
