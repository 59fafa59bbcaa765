// TextureNames: the textures of one owner by name, for look-ups that do not walk them all. A
// texture knows the index it is registered in and tells it when its name changes, so a texture
// renamed after it was added is found under its new name only. Of textures of one name the one
// added first is found. Names compare exactly (letter case counts).
//
// NameHash: the hash of names for tables of names that come from files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "common/binfile/str.h"

class Texture;

// SipHash-1-3 under a key of its own: random for the process, different for every hash object
// made. Names cannot be picked to meet in a table without knowing the key, whatever the table
// takes of the hash; a fixed hash (the standard library's) lets a file gather its names in one
// place of a table. Copies hash alike.
class NameHash {
public:
    NameHash();
    size_t operator()(std::string_view name) const;

private:
    uint64_t m_key0, m_key1;
};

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
    // How many slots find() looks at for that name (at least 1 once a texture was added).
    size_t probes(const char* name) const;

    // From Texture::setName: the texture that was registered under oldName has a new name.
    void renamed(Texture* texture, const String& oldName);

private:
    void insert(Texture* texture, const char* name);
    void erase(Texture* texture, const char* name);

    // One name: the texture added first (whose name is the key; null for a free slot), and
    // the others of that name by the order they were added in.
    struct Slot {
        uint64_t hash = 0;
        Texture* first = nullptr;
        std::unique_ptr<std::map<uint64_t, Texture*>> others;  // made for a second one
    };
    // The slot of the name, or the free slot where it would go. The texture that is being
    // renamed (if any) is still registered under the name its slot was found by.
    size_t slotOf(uint64_t hash, const char* name, const Texture* renaming) const;
    void grow();
    void freeSlot(size_t i);

    // Open addressing with linear probing; the size is a power of two, at most half in use.
    std::vector<Slot> m_slots;
    size_t m_used = 0;
    uint64_t m_next = 0;
    NameHash m_hash;
};
