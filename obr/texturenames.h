// TextureNames: the textures of one owner by name, for look-ups that do not walk them all. A
// texture knows the index it is registered in and tells it when its name changes, so a texture
// renamed after it was added is found under its new name only. Of textures of one name the one
// added first is found. Names compare exactly (letter case counts).
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/binfile/str.h"

class Texture;

class TextureNames {
public:
    TextureNames() = default;
    TextureNames(const TextureNames&) = delete;
    TextureNames& operator=(const TextureNames&) = delete;
    // The textures still registered forget the index.
    ~TextureNames();

    // Registers the texture under its name after every texture added before; a texture
    // registered here already keeps its place.
    void add(Texture* texture);
    void remove(Texture* texture);
    // Every texture forgets the index, which ends empty.
    void clear();
    // The texture of that name added first; null when there is none.
    Texture* find(const char* name) const;

    // From Texture::setName: the texture that was registered under oldName has a new name.
    void renamed(Texture* texture, const String& oldName);

private:
    void insert(Texture* texture, const char* name);
    void erase(Texture* texture, const char* name);

    // Per name, the texture added first and the others by the order they were added in.
    struct Entry {
        Texture* first = nullptr;
        std::unique_ptr<std::map<uint64_t, Texture*>> others;  // made for a second one
    };
    std::unordered_map<std::string, Entry> m_byName;
    uint64_t m_next = 0;
    // Room for the name looked up.
    mutable std::string m_key;
};
