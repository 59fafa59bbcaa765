// The LWO2 object reader's pieces: the bounded value readers over one span of the file in
// memory, and the reader's record of one layer. LW6Scene::loadLWO2 (scene.h) drives them.
//
// A span has a begin, an end, a position and a sticky failure flag: a value never reads past
// the span's end (a short read fails the span and yields 0), and sub(len) hands out the next
// len bytes as a span of their own, failing when fewer remain. Lengths are unsigned and ends are
// computed without overflow, so a chunk's reading cannot leave its chunk.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "common/binfile/str.h"
#include "obr/3dmath.h"
#include "obr/polygon.h"
#include "obr/vertexmap.h"

class Engine;
class LWObject;
class MetaScene;
class Surface;

class Lwo2Span {
public:
    Lwo2Span() : m_file(nullptr), m_pos(nullptr), m_end(nullptr), m_failed(true) {}
    // The whole file: offsets are counted from data.
    Lwo2Span(const uint8_t* data, size_t size)
        : m_file(data), m_pos(data), m_end(data + size), m_failed(false) {}

    bool failed() const { return m_failed; }
    void fail() { m_failed = true; }
    bool atEnd() const { return m_pos >= m_end; }
    size_t remaining() const { return (size_t)(m_end - m_pos); }
    // The position as an offset into the file.
    size_t offset() const { return (size_t)(m_pos - m_file); }
    const uint8_t* position() const { return m_pos; }

    // The next len bytes as a span (this one moves past them); a failed empty span when fewer
    // remain (this one then fails too and stays where it is).
    Lwo2Span sub(size_t len);
    // Copies n bytes or fails (then out is zero-filled).
    bool readBytes(void* out, size_t n);
    bool skip(size_t n);

private:
    Lwo2Span(const uint8_t* file, const uint8_t* pos, const uint8_t* end)
        : m_file(file), m_pos(pos), m_end(end), m_failed(false) {}

    const uint8_t* m_file;
    const uint8_t* m_pos;
    const uint8_t* m_end;
    bool m_failed;
};

// The format's value types, big-endian. A failed read yields 0 and fails the span.
uint32_t readU1(Lwo2Span& in);
uint32_t readU2(Lwo2Span& in);
uint32_t readU4(Lwo2Span& in);
float readF4(Lwo2Span& in);
// An index of two bytes, or of four when the first byte is 0xFF (its low 24 bits).
uint32_t readVX(Lwo2Span& in);
// A zero-terminated string padded to even length: pairs of bytes up to the pair whose second
// byte is zero. Returns the bytes consumed. Fails the span when no terminator comes before the
// span's end or within S0_MAX_BYTES.
const int S0_MAX_BYTES = 1000;
int readS0(Lwo2Span& in, String& out);

// The reader's record of one layer, alive while one file is read.
struct LWLayer {
    int number = 0;
    String name;
    int numFaces = 0;          // FACE polygons, the length of polygons
    int numLines = 0;          // FACE polygons of two corners
    int numPointPolygons = 0;  // FACE polygons of one corner
    int numMetaballs = 0;
    int numPatches = 0;
    int numParticles = 0;
    int numPositions = 0;  // the length of positions
    bool hasBlendedSurface = false;
    Polygon* polygons = nullptr;  // new[], each index array new[]
    Vec3* positions = nullptr;    // new[]
    Vec3 pivot = Vec3(0, 0, 0);
    std::vector<UVMap*> uvMaps;            // TXUV and "max "
    std::vector<ColorMap*> colorMaps;      // "RGB ", RGBA and "max "
    std::vector<MorphMap*> morphMaps;      // MORF
    std::vector<WeightMap*> weightMaps;    // WGHT, for look-up by name
    std::vector<WeightMap*> skinWeightMaps;  // the same maps, for the mesh; one reference for both

    UVMap* findUVMap(const char* name) const;
    ColorMap* findColorMap(const char* name) const;
    WeightMap* findWeightMap(const char* name) const;

    // Frees the polygon array with its index arrays.
    void freePolygons();
    // Frees the arrays and releases every map reference the layer holds.
    void freeAll();
};

// One read of one file: the chunk loop with its handlers, then the assembly of the result.
class Lwo2Reader {
public:
    Lwo2Reader(Engine* engine, MetaScene* metaScene, const char* fileName)
        : m_engine(engine), m_metaScene(metaScene), m_fileName(fileName ? fileName : "") {}
    ~Lwo2Reader() {
        for (LWLayer* l : m_layers) {
            l->freeAll();
            delete l;
        }
        delete[] m_tags;
    }

    // The chunks from byte 12 of the file in memory to its end.
    void readChunks(const uint8_t* data, size_t size);
    // Once, after readChunks: a new LWObject with a mesh per layer. The reader keeps
    // the UV, colour and morph map references until it is destroyed.
    LWObject* assemble();

    // The layers read so far, in file order, and the tag table.
    const std::vector<LWLayer*>& getLayers() const { return m_layers; }
    int getTagCount() const { return m_tagCount; }
    Surface* getTag(int i) const { return i >= 0 && i < m_tagCount ? m_tags[i] : nullptr; }

private:
    // "file, CHNK at 0x1a4: message"
    void report(const char* format, ...);
    bool needLayer();
    void readLayr(Lwo2Span& in);
    void readPnts(Lwo2Span& in);
    void readPols(Lwo2Span& in);
    void readTags(Lwo2Span& in);
    void readPtag(Lwo2Span& in);
    void readVmap(Lwo2Span& in);
    void readVmad(Lwo2Span& in);
    // Reads an S0 of the chunk, reporting a bad one; false ends the chunk.
    bool readName(Lwo2Span& in, String& out, const char* what);
    // Empties the polygon (it is dropped at the mesh's compaction like any polygon below three
    // corners) and keeps the polygon numbering of the later chunks.
    static void dropPolygon(Polygon& p) {
        delete[] p.indices;
        p.indices = nullptr;
        p.count = 0;
    }

    Engine* m_engine;
    MetaScene* m_metaScene;
    std::string m_fileName;
    std::vector<LWLayer*> m_layers;
    LWLayer* m_layr = nullptr;
    int m_highest = -1;
    Surface** m_tags = nullptr;
    int m_tagCount = 0;
    bool m_tagsFullReported = false;
    char m_chunk[5] = {0};
    size_t m_chunkAt = 0;
};
