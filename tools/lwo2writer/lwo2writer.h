// Lwo2Writer: builds LWO2 object files in memory. Chunks are framed with computed lengths and
// padded to even length as IFF files are; FORM and its length are added by finish().
//
// The damage helpers below take a finished file and return a changed copy, for the tests of
// broken input: cut at a byte, patch a chunk's length or bytes of its data, append garbage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace lwo2 {

struct Point {
    float x, y, z;
};

// One VMAP entry: a point and its values (the map's dimension many).
struct MapEntry {
    uint32_t point;
    std::vector<float> values;
};

// One VMAD entry: a point seen from one polygon.
struct PolyMapEntry {
    uint32_t point;
    uint32_t polygon;
    std::vector<float> values;
};

class Writer {
public:
    // VX indices in four bytes even below 0xFF00.
    void setLongIndices(bool on) { m_longIndices = on; }

    // Plain values, appended to the open chunk (or the body between chunks).
    void u1(uint32_t v);
    void u2(uint32_t v);
    void u4(uint32_t v);
    void f4(float v);
    void vx(uint32_t v);
    void s0(const std::string& text);  // terminated, padded to even length
    void id4(const char* id);          // exactly four bytes
    void bytes(const std::string& raw);

    // A chunk: its tag, a length filled in by endChunk, and a pad byte after odd data.
    void beginChunk(const char* id);
    void endChunk();
    // A whole chunk of raw data (BBOX, DESC, TEXT, or anything unknown).
    void chunk(const char* id, const std::string& data);

    // LAYR: number, flags, pivot, name and, when parent >= 0, the parent index.
    void layr(int number, const std::string& name = "", Point pivot = {0, 0, 0}, int flags = 0,
              int parent = -1);
    void pnts(const std::vector<Point>& points);
    // POLS of the type ("FACE", "PTCH", "MBAL", "PTCL"); flags go into the top six bits of each
    // polygon's vertex count (one value for every polygon, or none).
    void pols(const std::vector<std::vector<uint32_t>>& polygons, const char* type = "FACE",
              const std::vector<uint32_t>& flags = {});
    void tags(const std::vector<std::string>& names);
    // PTAG of the type: (polygon, tag) pairs.
    void ptag(const std::vector<std::pair<uint32_t, uint32_t>>& entries, const char* type = "SURF");
    void vmap(const char* type, int dimension, const std::string& name,
              const std::vector<MapEntry>& entries);
    void vmad(const char* type, int dimension, const std::string& name,
              const std::vector<PolyMapEntry>& entries);

    // "FORM", the form length, "LWO2" and the chunks written so far.
    std::string finish() const;
    // The bytes written so far, without the FORM header.
    const std::string& body() const { return m_body; }

private:
    std::string m_body;
    std::vector<size_t> m_open;  // positions of the length fields of open chunks
    bool m_longIndices = false;
};

// Damage helpers. A chunk is found by its tag among the top-level chunks of a finished file
// (nth from 0); -1 / the unchanged file when there is no such chunk.
long findChunk(const std::string& file, const char* id, int nth = 0);
std::string cutAt(const std::string& file, size_t size);
std::string patchLength(const std::string& file, const char* id, uint32_t length, int nth = 0);
// Overwrites bytes at an offset into the chunk's data (a count, an index, a tag).
std::string patchData(const std::string& file, const char* id, size_t offset,
                      const std::string& bytes, int nth = 0);
std::string patchU2(const std::string& file, const char* id, size_t offset, uint32_t value,
                    int nth = 0);
std::string patchU4(const std::string& file, const char* id, size_t offset, uint32_t value,
                    int nth = 0);
std::string appendGarbage(const std::string& file, size_t count, unsigned seed = 1);

// Big-endian encodings, for patches.
std::string beU2(uint32_t v);
std::string beU4(uint32_t v);

}  // namespace lwo2
