#include "tools/lwo2writer/lwo2writer.h"

#include <string.h>

namespace lwo2 {

std::string beU2(uint32_t v) {
    std::string s(2, '\0');
    s[0] = (char)(v >> 8);
    s[1] = (char)v;
    return s;
}

std::string beU4(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[(size_t)i] = (char)(v >> (24 - 8 * i));
    return s;
}

void Writer::u1(uint32_t v) { m_body += (char)v; }
void Writer::u2(uint32_t v) { m_body += beU2(v); }
void Writer::u4(uint32_t v) { m_body += beU4(v); }

void Writer::f4(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    u4(bits);
}

void Writer::vx(uint32_t v) {
    if (v < 0xFF00 && !m_longIndices)
        u2(v);
    else
        u4(0xFF000000u | (v & 0xFFFFFFu));
}

void Writer::s0(const std::string& text) {
    m_body += text;
    m_body += '\0';
    if ((text.size() + 1) & 1) m_body += '\0';
}

void Writer::id4(const char* id) {
    char tag[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && id[i]; ++i) tag[i] = id[i];
    m_body.append(tag, 4);
}

void Writer::bytes(const std::string& raw) { m_body += raw; }

void Writer::beginChunk(const char* id) {
    id4(id);
    m_open.push_back(m_body.size());
    u4(0);
}

void Writer::endChunk() {
    if (m_open.empty()) return;
    size_t at = m_open.back();
    m_open.pop_back();
    size_t length = m_body.size() - at - 4;
    m_body.replace(at, 4, beU4((uint32_t)length));
    if (length & 1) m_body += '\0';
}

void Writer::chunk(const char* id, const std::string& data) {
    beginChunk(id);
    bytes(data);
    endChunk();
}

void Writer::layr(int number, const std::string& name, Point pivot, int flags, int parent) {
    beginChunk("LAYR");
    u2((uint32_t)number);
    u2((uint32_t)flags);
    f4(pivot.x);
    f4(pivot.y);
    f4(pivot.z);
    s0(name);
    if (parent >= 0) u2((uint32_t)parent);
    endChunk();
}

void Writer::pnts(const std::vector<Point>& points) {
    beginChunk("PNTS");
    for (const Point& p : points) {
        f4(p.x);
        f4(p.y);
        f4(p.z);
    }
    endChunk();
}

void Writer::pols(const std::vector<std::vector<uint32_t>>& polygons, const char* type,
                  const std::vector<uint32_t>& flags) {
    beginChunk("POLS");
    id4(type);
    for (size_t i = 0; i < polygons.size(); ++i) {
        uint32_t f = i < flags.size() ? flags[i] : 0;
        u2(((uint32_t)polygons[i].size() & 0x3FF) | (f << 10));
        for (uint32_t index : polygons[i]) vx(index);
    }
    endChunk();
}

void Writer::tags(const std::vector<std::string>& names) {
    beginChunk("TAGS");
    for (const std::string& n : names) s0(n);
    endChunk();
}

void Writer::ptag(const std::vector<std::pair<uint32_t, uint32_t>>& entries, const char* type) {
    beginChunk("PTAG");
    id4(type);
    for (const auto& e : entries) {
        vx(e.first);
        u2(e.second);
    }
    endChunk();
}

void Writer::vmap(const char* type, int dimension, const std::string& name,
                  const std::vector<MapEntry>& entries) {
    beginChunk("VMAP");
    id4(type);
    u2((uint32_t)dimension);
    s0(name);
    for (const MapEntry& e : entries) {
        vx(e.point);
        for (float v : e.values) f4(v);
    }
    endChunk();
}

void Writer::vmad(const char* type, int dimension, const std::string& name,
                  const std::vector<PolyMapEntry>& entries) {
    beginChunk("VMAD");
    id4(type);
    u2((uint32_t)dimension);
    s0(name);
    for (const PolyMapEntry& e : entries) {
        vx(e.point);
        vx(e.polygon);
        for (float v : e.values) f4(v);
    }
    endChunk();
}

std::string Writer::finish() const {
    std::string file = "FORM" + beU4((uint32_t)(m_body.size() + 4)) + "LWO2";
    return file + m_body;
}

// Damage helpers --------------------------------------------------------------------------------

namespace {

uint32_t readBE4(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | (uint8_t)s[at + i];
    return v;
}

}  // namespace

long findChunk(const std::string& file, const char* id, int nth) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t length = readBE4(file, at + 4);
        if (memcmp(file.data() + at, id, 4) == 0 && nth-- == 0) return (long)at;
        uint64_t next = (uint64_t)at + 8 + length + (length & 1);
        if (next > file.size()) break;
        at = (size_t)next;
    }
    return -1;
}

std::string cutAt(const std::string& file, size_t size) {
    return file.substr(0, size < file.size() ? size : file.size());
}

std::string patchLength(const std::string& file, const char* id, uint32_t length, int nth) {
    long at = findChunk(file, id, nth);
    if (at < 0) return file;
    std::string out = file;
    out.replace((size_t)at + 4, 4, beU4(length));
    return out;
}

std::string patchData(const std::string& file, const char* id, size_t offset,
                      const std::string& bytes, int nth) {
    long at = findChunk(file, id, nth);
    if (at < 0) return file;
    size_t from = (size_t)at + 8 + offset;
    if (from + bytes.size() > file.size()) return file;
    std::string out = file;
    out.replace(from, bytes.size(), bytes);
    return out;
}

std::string patchU2(const std::string& file, const char* id, size_t offset, uint32_t value,
                    int nth) {
    return patchData(file, id, offset, beU2(value), nth);
}

std::string patchU4(const std::string& file, const char* id, size_t offset, uint32_t value,
                    int nth) {
    return patchData(file, id, offset, beU4(value), nth);
}

std::string appendGarbage(const std::string& file, size_t count, unsigned seed) {
    std::string out = file;
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        out += (char)(state >> 24);
    }
    return out;
}

}  // namespace lwo2
