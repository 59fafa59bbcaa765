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
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/binfile/str.h"
#include "obr/3dmath.h"
#include "obr/polygon.h"
#include "obr/vertexmap.h"

class Binfile;
class Engine;
class Envelope;
class LWObject;
class MetaScene;
class Surface;
class Texture;
class TextureLayer;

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
    std::string name;
    int numFaces = 0;          // FACE polygons, the used length of polygons
    int polygonCapacity = 0;   // the allocated length of polygons (the rest zero-filled)
    int numLines = 0;          // FACE polygons of two corners
    int numPointPolygons = 0;  // FACE polygons of one corner
    int numMetaballs = 0;
    int numPatches = 0;
    int numParticles = 0;
    int numPositions = 0;  // the length of positions
    bool hasBlendedSurface = false;
    bool hasSurfaceTags = false;  // a SURF PTAG chunk of its FACE polygons was read
    Polygon* polygons = nullptr;     // new[]; the index arrays lie in cornerBlocks
    std::vector<int*> cornerBlocks;  // new[], one per POLS chunk of faces
    Vec3* positions = nullptr;       // new[]
    Vec3 pivot = Vec3(0, 0, 0);
    std::vector<UVMap*> uvMaps;            // TXUV and "max "
    std::vector<ColorMap*> colorMaps;      // "RGB ", RGBA and "max "
    std::vector<MorphMap*> morphMaps;      // MORF
    std::vector<WeightMap*> weightMaps;    // WGHT, for look-up by name
    std::vector<WeightMap*> skinWeightMaps;  // the same maps, for the mesh; one reference for both
    // The first UV and colour map of each name; the keys are the maps' own names.
    std::unordered_map<std::string_view, UVMap*> uvMapsByName;
    std::unordered_map<std::string_view, ColorMap*> colorMapsByName;

    // Appends a map to uvMaps or colorMaps with the layer's reference; its name is set.
    void addUVMap(UVMap* map);
    void addColorMap(ColorMap* map);
    // The first map of that name; null when there is none.
    UVMap* findUVMap(const char* name) const;
    ColorMap* findColorMap(const char* name) const;
    WeightMap* findWeightMap(const char* name) const;

    // Room for count more polygons after the numFaces there are (grown geometrically, so that
    // many POLS chunks cost what their polygons do); the new records follow numFaces.
    Polygon* appendPolygons(int count);
    // Frees the polygon array and the blocks of its index arrays.
    void freePolygons();
    // Frees the arrays and releases every map reference the layer holds.
    void freeAll();
};

// One read of one file: the chunk loop with its handlers, then the assembly of the result.
class Lwo2Reader {
public:
    Lwo2Reader(Engine* engine, MetaScene* metaScene, const char* fileName)
        : m_engine(engine), m_metaScene(metaScene), m_fileName(fileName ? fileName : "") {}
    // Releases the layers, the tag table and the envelope table's references: an envelope no
    // value took ends here.
    ~Lwo2Reader();

    // The archive the clips' pictures come from (null: clips make no image sources and find no
    // sequence frames).
    void setArchive(Binfile* archive) { m_archive = archive; }

    // The chunks from byte 12 of the file in memory to its end.
    void readChunks(const uint8_t* data, size_t size);
    // Once, after readChunks: a new LWObject with a mesh per layer. The reader keeps
    // the UV, colour and morph map references until it is destroyed.
    LWObject* assemble();

    // The layers read so far, in file order, and the tag table.
    const std::vector<LWLayer*>& getLayers() const { return m_layers; }
    int getTagCount() const { return m_tagCount; }
    Surface* getTag(int i) const { return i >= 0 && i < m_tagCount ? m_tags[i] : nullptr; }
    // A SURF chunk named a surface the tag table does not know: the object is not made.
    bool isAborted() const { return m_aborted; }
    // The clip and envelope tables; null for an index not defined (or at or above 32,768).
    Texture* getClip(uint32_t index) const;
    Envelope* getEnvelope(uint32_t index) const;

private:
    // "file, CHNK at 0x1a4: message"
    void report(const char* format, ...);
    bool needLayer();
    void readLayr(Lwo2Span& in);
    // Removes the holes of replaced layers from the list, keeping file order.
    void dropReplacedLayers();
    void readPnts(Lwo2Span& in);
    void readPols(Lwo2Span& in);
    void readTags(Lwo2Span& in);
    void readPtag(Lwo2Span& in);
    void readVmap(Lwo2Span& in);
    void readVmad(Lwo2Span& in);
    void readSurf(Lwo2Span& in);
    void readClip(Lwo2Span& in);
    void readEnvl(Lwo2Span& in);
    // One block of a surface; the layer is returned to be added (null: nothing to add).
    TextureLayer* readBlok(Lwo2Span& in, Surface* surface, int* ordinal);
    void readBlokHeader(Lwo2Span& in, TextureLayer* layer, int* ordinal);
    // A block's texture for the layer's use (MetaScene::textureForUse) with the flags the layer
    // imposes; a BUMP layer gives it the bump scale.
    void takeTexture(TextureLayer* layer, float bumpScale);
    void readTmap(Lwo2Span& in, TextureLayer* layer);
    // The next sub-chunk of a parent: its tag, its data as a span and where it starts. The
    // length is a U2, rounded up to even when asked. False at the parent's end, or when the
    // header or the data runs past the parent (reported; the parent's rest is skipped).
    bool nextSubChunk(Lwo2Span& parent, char tag[5], Lwo2Span& body, size_t& at, bool rounded);
    // True when the sub-chunk holds at least need bytes; else reported and false.
    bool holds(const Lwo2Span& body, size_t need, const char* tag, size_t at);
    // The per-layer map tables of a texture layer from a map name: shared with every texture
    // layer of the file that names the map, filled by fillLayerMaps.
    void takeColorMaps(TextureLayer* layer, const char* name);
    void takeUVMaps(TextureLayer* layer, const char* name);
    // After the last chunk: the map tables taken get the maps of that name from every layer of
    // the file, and the maps' per-polygon values are ordered.
    void fillLayerMaps();
    // A file without tags whose layers have polygons and no PTAG: a surface of the default
    // values becomes tag 0, which those polygons name.
    void addDefaultSurface();
    // Appends a surface to the tag table (made on demand); its index, -1 when full.
    int appendTag(Surface* surface);
    // Reads an S0 of the chunk, reporting a bad one; false ends the chunk.
    bool readName(Lwo2Span& in, String& out, const char* what);
    // Empties the polygon (it is dropped at the mesh's compaction like any polygon below three
    // corners) and keeps the polygon numbering of the later chunks.
    static void dropPolygon(Polygon& p) {
        p.indices = nullptr;
        p.count = 0;
    }

    Engine* m_engine;
    MetaScene* m_metaScene;
    std::string m_fileName;
    // A new layer record: a spare one of a replaced layer, or the next of the store.
    LWLayer* newLayer();
    // The place in m_layers of the layer of a number (-1: none), and its setting.
    int32_t layerPlace(int number) const;
    void setLayerPlace(int number, int32_t place);

    // A layer that a later LAYR of its number replaced is null here until the list is next
    // compacted (when such holes outnumber the layers, and at the end of the file).
    std::vector<LWLayer*> m_layers;
    // The layer records, in blocks of growing size; the records of replaced layers, emptied,
    // wait in m_spareLayers for the next LAYR.
    std::vector<std::unique_ptr<LWLayer[]>> m_layerStore;
    size_t m_layerStoreSize = 0;  // the records of the last block
    size_t m_layerStoreLeft = 0;   // of which not yet handed out
    std::vector<LWLayer*> m_spareLayers;
    // Layer number -> its place in m_layers, in pages of 256 numbers made when one is used.
    std::vector<std::unique_ptr<int32_t[]>> m_layerPlaces;
    size_t m_replacedLayers = 0;
    // Texts read in turn (a layer's name, a mesh's name), kept to reuse their room.
    String m_text;
    std::string m_meshName;
    LWLayer* m_layr = nullptr;
    // The current layer's last POLS chunk, which the PTAG chunks after it refer to: whether it
    // was of FACE polygons, and the layer's polygons it added. A layer starts with an empty one.
    bool m_polsFaces = true;
    int m_polsStart = 0;
    int m_polsCount = 0;
    int m_highest = -1;
    Surface** m_tags = nullptr;
    int m_tagCount = 0;
    bool m_tagsFullReported = false;
    char m_chunk[5] = {0};
    size_t m_chunkAt = 0;
    Binfile* m_archive = nullptr;
    bool m_aborted = false;
    std::vector<Texture*> m_clips;       // by clip index, not owned
    std::vector<Envelope*> m_envelopes;  // by envelope index, one reference each
    // The map tables texture layers took, by map name; one reference each until fillLayerMaps.
    std::unordered_map<std::string, LayerMaps<UVMap>*> m_uvTables;
    std::unordered_map<std::string, LayerMaps<ColorMap>*> m_colorTables;
};
