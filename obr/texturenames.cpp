/*
 * Indexes textures by name in an open-addressing hash table with linear probing, a power-of-two
 * slot count and a keyed string hash that differs for each index. Textures with the same name
 * share one slot: the one added earliest, by its order number, holds the slot and is what find
 * returns, while the others wait in a map by order and the earliest of them moves up when the
 * holder leaves. Each registered texture records its index and order in m_names and m_namesOrder,
 * so add moves it from any other index and remove or renamed ignore textures of other indexes. A
 * rename must be reported through renamed with the old name, because the slot keeps the hash of
 * the name it was filed under.
 */
#include "obr/texturenames.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <random>
#include <utility>

#include "obr/texture.h"

namespace {

// bits must lie in 1 to 63; the callers use 13, 16, 17, 21 and 32.
uint64_t rotateLeft(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// A well-mixed 64-bit number of x (splitmix64's finish).
uint64_t mixed(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The process's key, drawn once: from the system's random source, else from the clock.
uint64_t processKey() {
    // A function-local static, initialised once even when several threads ask at the same time.
    static const uint64_t key = [] {
        uint64_t drawn = 0;
        // random_device may throw; the key then rests on the clock and a stack address.
        try {
            std::random_device source;
            drawn = ((uint64_t)source() << 32) ^ source();
        } catch (...) {
        }
        uint64_t clock = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
        return mixed(drawn ^ rotateLeft(clock, 17) ^ (uint64_t)(uintptr_t)&drawn);
    }();
    return key;
}

}  // namespace

NameHash::NameHash() {
    static std::atomic<uint64_t> made{0};
    // Counts the hashes made in the process, so each index gets a different key from the same
    // process key.
    const uint64_t n = made.fetch_add(1, std::memory_order_relaxed);
    m_key0 = mixed(processKey() + n * 0x9E3779B97F4A7C15ULL);
    m_key1 = mixed(m_key0 ^ 0x6A09E667F3BCC909ULL);
}

// Keyed 64-bit hash: each full 8-byte word is xored into v3, mixed by one round and xored into v0;
// the last word holds the remaining 0 to 7 bytes and the length in its top byte, and three more
// rounds finish. For "grass" there is no full word and last = 5 << 56 | the five bytes.
size_t NameHash::operator()(std::string_view name) const {
    uint64_t v0 = 0x736F6D6570736575ULL ^ m_key0, v1 = 0x646F72616E646F6DULL ^ m_key1,
             v2 = 0x6C7967656E657261ULL ^ m_key0, v3 = 0x7465646279746573ULL ^ m_key1;
    auto round = [&] {
        v0 += v1;
        v1 = rotateLeft(v1, 13) ^ v0;
        v0 = rotateLeft(v0, 32);
        v2 += v3;
        v3 = rotateLeft(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotateLeft(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotateLeft(v1, 17) ^ v2;
        v2 = rotateLeft(v2, 32);
    };
    const unsigned char* p = (const unsigned char*)name.data();
    const size_t length = name.size();
    auto word = [&](size_t count) {
        uint64_t m = 0;
        // Reads the bytes little-endian whatever the machine's byte order, so a name hashes alike
        // everywhere.
        for (size_t k = 0; k < count; ++k) m |= (uint64_t)p[k] << (8 * k);
        return m;
    };
    for (size_t i = 0; i + 8 <= length; i += 8, p += 8) {
        const uint64_t m = word(8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    const uint64_t last = ((uint64_t)length << 56) | word(length & 7);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return (size_t)(v0 ^ v1 ^ v2 ^ v3);
}

TextureNames::~TextureNames() { clear(); }

// Detaches every texture, holders and waiting ones, so their later remove or renamed calls do
// nothing here.
void TextureNames::clear() {
    for (Slot& slot : m_slots) {
        if (!slot.first) continue;
        slot.first->m_names = nullptr;
        if (slot.others)
            for (auto& order : *slot.others) order.second->m_names = nullptr;
    }
    // Swapping with an empty vector frees the slots' memory, not just their contents.
    std::vector<Slot>().swap(m_slots);
    m_used = 0;
}

// Order numbers rise with each add, so a texture added again ranks after every other texture of
// its name.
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
    // Also covers the empty table, where the mask would be size 0 minus 1.
    if (m_used == 0) return nullptr;
    if (!name) name = "";
    return m_slots[slotOf(m_hash(name), name, nullptr)].first;
}

// The number of slots looked at, counted cyclically from the name's home: home 62 of 64 and a stop
// at slot 1 give ((1 - 62) & 63) + 1 = 4.
size_t TextureNames::probes(const char* name) const {
    if (m_slots.empty()) return 0;
    if (!name) name = "";
    const size_t mask = m_slots.size() - 1;
    const size_t home = (size_t)m_hash(name) & mask;
    return ((slotOf(m_hash(name), name, nullptr) - home) & mask) + 1;
}

void TextureNames::renamed(Texture* texture, const String& oldName) {
    if (!texture || texture->m_names != this) return;
    erase(texture, oldName.c_str());
    insert(texture, texture->getName().c_str());
}

// Stops at the matching slot or at the first empty one; the table is never more than half full, so
// an empty slot always ends the search. `renaming` matches its slot by pointer, since its current
// name may no longer be the one the slot was filed under.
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

// Starts at 64 slots and doubles, so the size stays a power of two for the mask; entries are
// placed by their stored hash without comparing names, since each slot's name is distinct.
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
    // Grows when the next entry would make it more than half full: with 64 slots and 32 used, 2 x
    // 33 = 66 > 64 gives 128.
    if (2 * (m_used + 1) > m_slots.size()) grow();
    const uint64_t hash = m_hash(name);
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
    // Passing the texture as `renaming` finds the slot it holds even under its old name.
    const size_t i = slotOf(m_hash(name), name, texture);
    Slot& slot = m_slots[i];
    if (!slot.first) return;
    if (slot.first != texture) {
        if (slot.others) slot.others->erase(texture->m_namesOrder);
    } else if (!slot.others || slot.others->empty()) {
        freeSlot(i);
    } else {
        // The map is ordered by order number, so begin() is the earliest texture still waiting.
        slot.first = slot.others->begin()->second;
        slot.others->erase(slot.others->begin());
    }
}

// Empties slot i and moves back the slots after it that would otherwise no longer be reached
// from where their names begin looking.
void TextureNames::freeSlot(size_t i) {
    const size_t mask = m_slots.size() - 1;
    // With 8 slots and i = 2, slot 3 with home 3 stays, while slot 4 with home 2 moves into slot 2
    // and slot 4 becomes the one to empty.
    for (size_t j = (i + 1) & mask; m_slots[j].first; j = (j + 1) & mask) {
        const size_t home = (size_t)m_slots[j].hash & mask;
        // Slot j stays when its home lies cyclically in (i, j].
        const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        m_slots[i] = std::move(m_slots[j]);
        i = j;
    }
    // Whichever slot was moved out last, or i itself, is emptied.
    m_slots[i] = Slot();
    --m_used;
}
