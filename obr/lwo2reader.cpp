/*
 * Reads LightWave LWO2 object files into LWObject meshes. Lwo2Span is a bounds-checked cursor: its
 * failure is sticky and failed reads return zeros, so the value readers never read past a chunk.
 * readChunks walks the chunk list and hands each known chunk's span to its reader. LAYR makes the
 * current layer, which PNTS, POLS, PTAG, VMAP and VMAD then fill; TAGS maps names to metascene
 * surfaces; a repeated layer number replaces the earlier layer. assemble rechecks point indices,
 * adds a default surface when needed and moves each layer's arrays into a PolyMesh. The LW6Scene
 * functions at the end read the file, check its LWO2 form type and cache loaded objects in the
 * owner.
 */
#include "obr/lwo2reader.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "common/binfile/binfile.h"
#include "common/binfile/report.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/surface.h"

// Span and value readers ------------------------------------------------------------------------

Lwo2Span Lwo2Span::sub(size_t len) {
    // A request past the span's end fails the whole span and returns an empty span, so the reader
    // of that part finds nothing to read. Otherwise the part starts at the cursor and the cursor
    // moves past it.
    if (m_failed || len > remaining()) {
        m_failed = true;
        return Lwo2Span();
    }
    Lwo2Span s(m_file, m_pos, m_pos + len);
    m_pos += len;
    return s;
}

bool Lwo2Span::readBytes(void* out, size_t n) {
    if (m_failed || n > remaining()) {
        m_failed = true;
        // Failed reads fill the output with zeros, so the value readers return 0 and callers need
        // to check failed() only once after a group of reads.
        memset(out, 0, n);
        return false;
    }
    memcpy(out, m_pos, n);
    m_pos += n;
    return true;
}

bool Lwo2Span::skip(size_t n) {
    if (m_failed || n > remaining()) {
        m_failed = true;
        return false;
    }
    m_pos += n;
    return true;
}

uint32_t readU1(Lwo2Span& in) {
    uint8_t b[1];
    in.readBytes(b, 1);
    return b[0];
}

uint32_t readU2(Lwo2Span& in) {
    uint8_t b[2];
    in.readBytes(b, 2);
    // Big-endian: the bytes 12 34 give 0x1234.
    return (uint32_t)b[0] << 8 | b[1];
}

uint32_t readU4(Lwo2Span& in) {
    uint8_t b[4];
    in.readBytes(b, 4);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

float readF4(Lwo2Span& in) {
    uint32_t bits = readU4(in);
    float f;
    // The four big-endian bytes are taken as the bits of an IEEE float, not converted as a number.
    memcpy(&f, &bits, 4);
    return f;
}

uint32_t readVX(Lwo2Span& in) {
    uint32_t first = readU2(in);
    // A first byte below 0xFF means a 2-byte index, so 00 10 gives 16. A first byte of 0xFF starts
    // a 4-byte index whose low three bytes are the value, so FF 01 23 45 gives 0x012345.
    if ((first >> 8) != 0xFF) return first;
    return (first & 0xFF) << 16 | readU2(in);
}

int readS0(Lwo2Span& in, String& out) {
    const uint8_t* start = in.position();
    int used = 0;
    // Names are padded to an even length, so they are read in byte pairs until a pair ends in 0.
    // "abc" is stored as a b c 0 and "ab" as a b 0 0; both take 4 bytes.
    while (!in.failed()) {
        if (used >= S0_MAX_BYTES || in.remaining() < 2) {
            in.fail();
            break;
        }
        uint8_t pair[2];
        in.readBytes(pair, 2);
        used += 2;
        if (pair[1] == 0) break;
    }
    if (in.failed()) {
        out = "";
        return used;
    }
    // Into the room out has: a text read in turn into one String allocates only to grow.
    const int n = (int)strnlen((const char*)start, (size_t)used);
    out.setSize(n + 1);
    memcpy(out.getData(), start, (size_t)n);
    out[n] = 0;
    return used;
}

// The layer record -------------------------------------------------------------------------------

void LWLayer::addUVMap(UVMap* map) {
    uvMaps.push_back(map);
    // The key views the map's own name characters, so the name must not change while the map is
    // indexed.
    uvMapsByName.emplace(std::string_view(map->name.c_str()), map);
}

void LWLayer::addColorMap(ColorMap* map) {
    colorMaps.push_back(map);
    colorMapsByName.emplace(std::string_view(map->name.c_str()), map);
}

UVMap* LWLayer::findUVMap(const char* name) const {
    auto it = uvMapsByName.find(std::string_view(name));
    return it != uvMapsByName.end() ? it->second : nullptr;
}

ColorMap* LWLayer::findColorMap(const char* name) const {
    auto it = colorMapsByName.find(std::string_view(name));
    return it != colorMapsByName.end() ? it->second : nullptr;
}

WeightMap* LWLayer::findWeightMap(const char* name) const {
    // A linear search, so the first map with the name wins.
    for (WeightMap* m : weightMaps)
        if (strcmp(m->name.c_str(), name) == 0) return m;
    return nullptr;
}

Polygon* LWLayer::appendPolygons(int count) {
    const int64_t need = (int64_t)numFaces + count;
    if (need > polygonCapacity) {
        // Capacity grows to the larger of what is needed and double the old, capped at INT32_MAX.
        // For example, 90 polygons in room for 100, plus 30 more, gives room for 200.
        int64_t room = std::max(need, (int64_t)polygonCapacity * 2);
        room = std::min(room, (int64_t)INT32_MAX);
        Polygon* grown = new Polygon[(size_t)room]();
        // A byte copy moves the records. Their index pointers point into the corner blocks, which
        // stay where they are.
        if (numFaces) memcpy((void*)grown, polygons, sizeof(Polygon) * (size_t)numFaces);
        delete[] polygons;
        polygons = grown;
        polygonCapacity = (int)room;
    }
    // Only room is made here; the caller adds count to numFaces after filling the returned slots.
    return polygons + numFaces;
}

void LWLayer::freePolygons() {
    for (int* block : cornerBlocks) delete[] block;
    cornerBlocks.clear();
    delete[] polygons;
    polygons = nullptr;
    polygonCapacity = 0;
}

void LWLayer::freeAll() {
    freePolygons();
    delete[] positions;
    positions = nullptr;
    // The name indexes are cleared before the maps are released, because their keys view the maps'
    // names.
    uvMapsByName.clear();
    colorMapsByName.clear();
    for (UVMap* m : uvMaps) m->release();
    for (ColorMap* m : colorMaps) m->release();
    for (MorphMap* m : morphMaps) m->release();
    // Weight maps are released through skinWeightMaps only, because readVmap puts each weight map
    // in both lists with one reference.
    for (WeightMap* m : skinWeightMaps) m->release();
    uvMaps.clear();
    colorMaps.clear();
    morphMaps.clear();
    weightMaps.clear();
    skinWeightMaps.clear();
}

// The reader ---------------------------------------------------------------------------------------

namespace {

const int MAX_TAGS = 32768;
// Detailed reports of bad entries per chunk; the rest are counted in one line.
const int MAX_DETAILED_REPORTS = 4;

bool isTag(const uint8_t* p, const char* tag) { return memcmp(p, tag, 4) == 0; }

// Four characters an ID4 can hold: printable ASCII, the first not a blank.
bool looksLikeId(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return p[0] != ' ';
}

}  // namespace

void Lwo2Reader::report(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Each report names the file, the current chunk's ID and the chunk's offset in the file.
    REPORT_ERROR("%s, %s at 0x%lx: %s\n", quotedName(m_fileName).c_str(), m_chunk, (unsigned long)m_chunkAt,
                 text);
}

bool Lwo2Reader::needLayer() {
    CHECK(m_layr != nullptr && "loadLWO2: missing LAYR chunk!");
    return m_layr != nullptr;
}

bool Lwo2Reader::readName(Lwo2Span& in, String& out, const char* what) {
    size_t left = in.remaining();
    int used = readS0(in, out);
    if (!in.failed()) return true;
    // readS0 stops at S0_MAX_BYTES bytes. A count at that limit therefore marks a name that is too
    // long, and a smaller count marks one cut off by the chunk's end.
    if (used >= S0_MAX_BYTES)
        report("%s longer than %d bytes, rest of the chunk skipped", what, S0_MAX_BYTES);
    else
        report("%s without terminator in the %lu bytes left, rest of the chunk skipped", what,
               (unsigned long)left);
    return false;
}

void Lwo2Reader::readChunks(const uint8_t* data, size_t size) {
    Lwo2Span file(data, size);
    // The 12 bytes skipped are the FORM header: its ID, its length and the form type.
    file.skip(12);
    while (!file.failed() && !file.atEnd()) {
        m_chunkAt = file.offset();
        if (file.remaining() < 8) {
            memcpy(m_chunk, "????", 4);
            report("%lu bytes after the last chunk hold no chunk header",
                   (unsigned long)file.remaining());
            break;
        }
        file.readBytes(m_chunk, 4);
        for (int i = 0; i < 4; ++i)
            if (m_chunk[i] < 0x20 || m_chunk[i] > 0x7E) m_chunk[i] = '?';
        // m_chunk is a copy for reports, with non-printable bytes shown as '?'. tag still points
        // at the raw bytes, which the dispatch below compares.
        const uint8_t* tag = file.position() - 4;
        uint32_t length = readU4(file);
        // A length past the file's end stops the reading, because no later chunk could be located.
        if (length > file.remaining()) {
            report("length %u runs past the end of the file (%lu bytes left), reading stops",
                   length, (unsigned long)file.remaining());
            break;
        }
        // Each reader gets a span of its chunk alone. The file cursor already stands past the
        // chunk, so a reader that stops early leaves the rest of that chunk skipped.
        Lwo2Span chunk = file.sub(length);
        if (isTag(tag, "LAYR"))
            readLayr(chunk);
        else if (isTag(tag, "PNTS"))
            readPnts(chunk);
        else if (isTag(tag, "POLS"))
            readPols(chunk);
        else if (isTag(tag, "TAGS"))
            readTags(chunk);
        else if (isTag(tag, "PTAG"))
            readPtag(chunk);
        else if (isTag(tag, "VMAP"))
            readVmap(chunk);
        else if (isTag(tag, "VMAD"))
            readVmad(chunk);
        else if (isTag(tag, "SURF"))
            readSurf(chunk);
        else if (isTag(tag, "CLIP"))
            readClip(chunk);
        else if (isTag(tag, "ENVL"))
            readEnvl(chunk);
        // Every other chunk: skipped by its length.
        if (m_aborted) break;

        // The pad byte after odd data, unless the next chunk starts right at the odd position.
        if ((length & 1) && !file.atEnd()) {
            const uint8_t* p = file.position();
            size_t left = file.remaining();
            // Example: after a chunk of length 5 the next bytes are 0 L A Y R; padded holds and
            // the pad byte is skipped. If they are L A Y R, only unpadded holds and nothing is
            // skipped. When neither looks like an ID, the byte is skipped.
            bool padded = left >= 5 && looksLikeId(p + 1);
            bool unpadded = left >= 4 && looksLikeId(p);
            if (padded || !unpadded) file.skip(1);
        }
    }

    // Slots of replaced layers are removed; after that the number-to-place table is no longer
    // needed.
    dropReplacedLayers();
    m_layerPlaces.clear();
    fillLayerMaps();
}

void Lwo2Reader::readLayr(Lwo2Span& in) {
    // 18 bytes covers the number (2), the flags (2), the pivot (12) and a name of at least 2
    // bytes.
    if (in.remaining() < 18) {
        report("LAYR of %lu bytes is shorter than its fields, no layer added",
               (unsigned long)in.remaining());
        return;
    }
    int number = (int)readU2(in);
    readU2(in);  // flags
    Vec3 pivot;
    pivot.x = readF4(in);
    pivot.y = readF4(in);
    pivot.z = readF4(in);
    if (!readName(in, m_text, "layer name")) return;
    // The rest (the parent index) stays inside the chunk's span.

    const int32_t earlier = layerPlace(number);
    // A second LAYR with the same number replaces the first. The old record is emptied and kept
    // for reuse, and its slot stays null until the slots are compacted.
    if (earlier >= 0) {
        LWLayer*& replaced = m_layers[(size_t)earlier];
        replaced->freeAll();
        m_spareLayers.push_back(replaced);
        replaced = nullptr;
        ++m_replacedLayers;
    }
    LWLayer* layer = newLayer();
    layer->number = number;
    layer->name = m_text.c_str();
    layer->pivot = pivot;
    setLayerPlace(number, (int32_t)m_layers.size());
    m_layers.push_back(layer);
    m_layr = layer;
    // A new layer ends the POLS chunk that PTAG chunks refer to, so a PTAG before this layer's own
    // POLS tags nothing.
    m_polsFaces = true;
    m_polsStart = m_polsCount = 0;
    if (number > m_highest) m_highest = number;
    // Compaction waits until more than half the slots are null, so many replacements cost few
    // passes over the list.
    if (m_replacedLayers > m_layers.size() / 2) dropReplacedLayers();
}

LWLayer* Lwo2Reader::newLayer() {
    if (!m_spareLayers.empty()) {
        LWLayer* layer = m_spareLayers.back();
        m_spareLayers.pop_back();
        *layer = LWLayer();
        return layer;
    }
    if (!m_layerStoreLeft) {
        // Blocks of 4 records up to 1,024, doubling: the store follows the layers there are.
        const size_t size = m_layerStore.empty() ? 4 : std::min<size_t>(1024, 2 * m_layerStoreSize);
        m_layerStore.emplace_back(new LWLayer[size]);
        m_layerStoreLeft = size;
        m_layerStoreSize = size;
    }
    // Records are handed out from the front of the newest block: in a block of 4 with 4 left,
    // record 0 is taken and 3 are left.
    return &m_layerStore.back()[m_layerStoreSize - m_layerStoreLeft--];
}

int32_t Lwo2Reader::layerPlace(int number) const {
    // Places sit in pages of 256 entries, created on demand; layer 300 is page 1, entry 44.
    // Negative numbers and numbers with no page give -1.
    const size_t page = (size_t)number >> 8;
    if (number < 0 || page >= m_layerPlaces.size() || !m_layerPlaces[page]) return -1;
    return m_layerPlaces[page][number & 0xFF];
}

void Lwo2Reader::setLayerPlace(int number, int32_t place) {
    const size_t page = (size_t)number >> 8;
    if (number < 0) return;
    if (page >= m_layerPlaces.size()) m_layerPlaces.resize(page + 1);
    if (!m_layerPlaces[page]) {
        m_layerPlaces[page].reset(new int32_t[256]);
        // A new page starts with -1 in every entry, meaning no layer has that number yet.
        std::fill(m_layerPlaces[page].get(), m_layerPlaces[page].get() + 256, -1);
    }
    m_layerPlaces[page][number & 0xFF] = place;
}

void Lwo2Reader::dropReplacedLayers() {
    if (!m_replacedLayers) return;
    m_layers.erase(std::remove(m_layers.begin(), m_layers.end(), nullptr), m_layers.end());
    m_replacedLayers = 0;
    // std::remove keeps the remaining layers in order, and each layer's place is rewritten to its
    // new index.
    for (size_t i = 0; i < m_layers.size(); ++i) setLayerPlace(m_layers[i]->number, (int32_t)i);
}

void Lwo2Reader::readPnts(Lwo2Span& in) {
    if (!needLayer()) return;
    // Each point is three 4-byte floats.
    size_t count = in.remaining() / 12;
    if (in.remaining() % 12)
        report("length %lu is no multiple of 12, the last %lu bytes ignored",
               (unsigned long)in.remaining(), (unsigned long)(in.remaining() % 12));
    // A second PNTS in a layer replaces its points. Polygons checked against the old count are
    // checked again in assemble.
    delete[] m_layr->positions;
    m_layr->positions = count ? new Vec3[count] : nullptr;
    m_layr->numPositions = (int)count;
    for (size_t i = 0; i < count; ++i) {
        Vec3& p = m_layr->positions[i];
        p.x = readF4(in);
        p.y = readF4(in);
        p.z = readF4(in);
    }
}

void Lwo2Reader::readPols(Lwo2Span& in) {
    if (!needLayer()) return;
    uint8_t type[4];
    if (!in.readBytes(type, 4)) {
        report("no polygon type");
        return;
    }
    // Counting pass over whole records.
    Lwo2Span counting = in;
    int count = 0;
    size_t corners = 0;
    while (!counting.atEnd()) {
        // The low 10 bits hold the corner count; the upper 6 bits are flags and are ignored here.
        int n = (int)(readU2(counting) & 0x3FF);
        for (int k = 0; k < n; ++k) readVX(counting);
        if (counting.failed()) {
            report("polygon record %d runs past the chunk's end, the %d polygons before it kept",
                   count, count);
            break;
        }
        ++count;
        corners += (size_t)n;
    }
    if (isTag(type, "MBAL")) m_layr->numMetaballs = count;
    if (isTag(type, "PTCH")) m_layr->numPatches = count;
    if (isTag(type, "PTCL")) m_layr->numParticles = count;
    // The PTAG chunks that follow tag this chunk's polygons, or none when it is not of faces.
    m_polsFaces = isTag(type, "FACE");
    m_polsStart = m_layr->numFaces;
    m_polsCount = 0;
    if (!m_polsFaces) return;
    // Example: a layer that already has INT32_MAX - 10 faces cannot take a chunk of 20.
    if (count > INT32_MAX - m_layr->numFaces) {
        report("%d polygons more than a layer holds, chunk skipped", count);
        m_polsFaces = false;
        return;
    }

    // A later FACE chunk adds its polygons after the earlier ones'.
    if (!count) return;
    Polygon* polygons = m_layr->appendPolygons(count);
    // The index arrays of the chunk's polygons, one after the other in one block.
    int* block = corners ? new int[corners] : nullptr;
    if (block) m_layr->cornerBlocks.push_back(block);
    const int first = m_layr->numFaces;
    m_layr->numFaces += count;
    m_polsCount = count;
    int dropped = 0;
    for (int i = 0; i < count; ++i) {
        Polygon& p = polygons[i];
        p.count = (int)(readU2(in) & 0x3FF);
        p.indices = p.count ? block : nullptr;
        block += p.count;
        p.surface = 0;
        p.sourceIndex = first + i;
        p.mesh = nullptr;
        bool bad = false;
        for (int k = 0; k < p.count; ++k) {
            uint32_t index = readVX(in);
            p.indices[k] = (int)index;
            // Only the first bad index of a polygon is reported and counted.
            if (!bad && index >= (uint32_t)m_layr->numPositions) {
                bad = true;
                if (dropped < MAX_DETAILED_REPORTS)
                    report("point index %u >= %d, polygon %d dropped", index,
                           m_layr->numPositions, i);
            }
        }
        if (bad) {
            ++dropped;
            dropPolygon(p);
        } else if (p.count == 2) {
            ++m_layr->numLines;
        } else if (p.count == 1) {
            ++m_layr->numPointPolygons;
        }
    }
    // The first 4 bad polygons are reported one by one, and above that one more line gives the
    // total. Six drops therefore give 4 lines plus a summary.
    if (dropped > MAX_DETAILED_REPORTS)
        report("%d polygons dropped for bad point indices", dropped);
}

void Lwo2Reader::readTags(Lwo2Span& in) {
    // The table of MAX_TAGS entries is made, all null, at the first TAGS chunk.
    if (!m_tags) m_tags = new Surface*[MAX_TAGS]();
    while (!in.atEnd()) {
        String name;
        if (!readName(in, name, "tag name")) return;
        if (m_tagCount >= MAX_TAGS) {
            if (!m_tagsFullReported)
                report("the tag table is full (%d tags), further names not added", MAX_TAGS);
            m_tagsFullReported = true;
            return;
        }
        // Surfaces are named file@tag, such as "ship.lwo@Hull", and are shared through the
        // metascene. A newly made surface is marked not yet loaded.
        std::string full = m_fileName + "@" + name.c_str();
        Surface* surface = m_metaScene ? m_metaScene->findSurface(full.c_str()) : nullptr;
        if (!surface && m_metaScene) {
            surface = new Surface(m_metaScene, full.c_str());
            surface->m_loaded = false;
            m_metaScene->addSurface(surface);
        }
        // Without a metascene the tag still takes a slot, holding null.
        m_tags[m_tagCount++] = surface;
    }
}

void Lwo2Reader::readPtag(Lwo2Span& in) {
    if (!needLayer()) return;
    uint8_t type[4];
    // The tags of a chunk of patches, metaballs or particles go with their polygons.
    if (!in.readBytes(type, 4) || !isTag(type, "SURF") || !m_polsFaces) return;
    m_layr->hasSurfaceTags = true;
    // Polygon indices count within the POLS chunk before this one.
    Polygon* polygons = m_layr->polygons + m_polsStart;
    int badTags = 0, pastTheList = 0;
    uint32_t firstPast = 0;
    while (!in.atEnd()) {
        uint32_t polygon = readVX(in);
        uint32_t tag = readU2(in);
        if (in.failed()) {
            report("entry cut at the chunk's end, not read");
            break;
        }
        // Indices at or past the POLS chunk's count are counted, and only the first of them is
        // named in the report.
        if (polygon >= (uint32_t)m_polsCount) {
            if (pastTheList++ == 0) firstPast = polygon;
            continue;
        }
        if (tag >= (uint32_t)m_tagCount) {
            if (badTags++ == 0)
                report("tag %u >= %d, polygon %u keeps its surface", tag, m_tagCount, polygon);
            continue;
        }
        polygons[polygon].surface = (int)tag;
    }
    if (badTags > 1) report("%d entries with bad tags", badTags);
    if (pastTheList)
        report("polygon %u >= %d of its POLS chunk, %d entries ignored", firstPast, m_polsCount,
               pastTheList);
}

// The values of one map entry: dimension floats, of which the first need land in v (0 where the
// dimension has fewer) and the rest are skipped.
static void readMapValues(Lwo2Span& in, uint32_t dimension, int need, float v[4]) {
    for (int k = 0; k < 4; ++k) v[k] = 0.0f;
    // Example: dimension 3 with need 2 reads two floats, skips 4 bytes and leaves v[2] and v[3] at
    // 0. Dimension 1 with need 2 leaves v[1] at 0.
    uint32_t take = dimension < (uint32_t)need ? dimension : (uint32_t)need;
    for (uint32_t k = 0; k < take; ++k) v[k] = readF4(in);
    if (dimension > take) in.skip((size_t)(dimension - take) * 4);
}

void Lwo2Reader::readVmap(Lwo2Span& in) {
    if (!needLayer()) return;
    uint8_t type[4];
    in.readBytes(type, 4);
    uint32_t dimension = readU2(in);
    if (in.failed()) {
        report("map header cut at the chunk's end");
        return;
    }
    String name;
    if (!readName(in, name, "map name")) return;
    enum Kind { UV, MAX, RGB, RGBA, MORF, WGHT } kind;
    int need;  // the values the type takes of each entry
    if (isTag(type, "TXUV")) kind = UV, need = 2;
    else if (isTag(type, "max ")) kind = MAX, need = 3;
    else if (isTag(type, "RGB ")) kind = RGB, need = 3;
    else if (isTag(type, "RGBA")) kind = RGBA, need = 4;
    else if (isTag(type, "MORF")) kind = MORF, need = 3;
    else if (isTag(type, "WGHT")) kind = WGHT, need = 1;
    else return;

    // The map keeps the entries it reads; points it does not list read as (0, 0, 0),
    // (0, 0, 0, 1), no offset and weight 0.
    const int n = m_layr->numPositions;
    // Each entry takes at least a 2-byte index plus 4 bytes per value, which bounds how many
    // entries the chunk can hold. No map holds more entries than the layer has points.
    size_t most = in.remaining() / (2 + 4 * (size_t)dimension);
    if (most > (size_t)n) most = (size_t)n;
    UVMap* uv = nullptr;
    ColorMap* color = nullptr;
    MorphMap* morph = nullptr;
    WeightMap* weight = nullptr;
    if (kind == UV || kind == MAX) {
        uv = new UVMap;
        // The reference taken here belongs to the layer.
        uv->addRef();
        uv->name = name;
        uv->uvs.reserve(most);
    } else if (kind == RGB || kind == RGBA) {
        color = new ColorMap(kind == RGBA);
        color->addRef();
        color->name = name;
        color->colors.reserve(most);
    } else if (kind == MORF) {
        morph = new MorphMap;
        morph->addRef();
        morph->name = name;
        morph->isRelative = true;
        morph->offsets.reserve(most);
    } else {
        weight = new WeightMap;
        weight->addRef();
        weight->name = name;
        weight->weights.reserve(most);
    }

    while (!in.atEnd()) {
        uint32_t point = readVX(in);
        float v[4];
        readMapValues(in, dimension, need, v);
        if (in.failed()) {
            report("entry cut at the chunk's end, not read");
            break;
        }
        // Entries for points the layer does not have are skipped. For morph and weight maps a
        // CHECK also flags them.
        bool inside = point < (uint32_t)n;
        switch (kind) {
            case UV:
            case MAX:
                if (inside) uv->uvs.set((int)point, Vec3(v[0], v[1], kind == MAX ? v[2] : 0.0f));
                break;
            case RGB:
            case RGBA:
                if (inside)
                    color->colors.set((int)point,
                                      Color(v[0], v[1], v[2], kind == RGBA ? v[3] : 1.0f));
                break;
            case MORF:
                CHECK(point < (uint32_t)n);
                if (inside) morph->offsets.set((int)point, Vec3(v[0], v[1], v[2]));
                break;
            case WGHT:
                CHECK(point < (uint32_t)n);
                if (inside) weight->weights.set((int)point, v[0]);
                break;
        }
    }

    if (uv) {
        uv->uvs.finish();
        m_layr->addUVMap(uv);
    }
    // A "max " map also becomes a colour map of the same name: each entry's three values are
    // copied, with alpha 1.
    if (kind == MAX) {
        color = new ColorMap(false);
        color->addRef();
        color->name = name;
        color->colors.reserve((size_t)uv->uvs.getCount());
        for (const auto& e : uv->uvs.entries())
            color->colors.set(e.point, Color(e.value.x, e.value.y, e.value.z, 1.0f));
    }
    if (color) {
        color->colors.finish();
        m_layr->addColorMap(color);
    }
    if (morph) {
        morph->offsets.finish();
        m_layr->morphMaps.push_back(morph);
    }
    if (weight) {
        weight->weights.finish();
        m_layr->weightMaps.push_back(weight);
        // The weight map goes into both lists with the one reference taken when it was made.
        m_layr->skinWeightMaps.push_back(weight);
    }
}

void Lwo2Reader::readVmad(Lwo2Span& in) {
    if (!needLayer()) return;
    uint8_t type[4];
    in.readBytes(type, 4);
    uint32_t dimension = readU2(in);
    if (in.failed()) {
        report("map header cut at the chunk's end");
        return;
    }
    String name;
    if (!readName(in, name, "map name")) return;
    bool isColor = isTag(type, "RGB ") || isTag(type, "RGBA");
    bool isMax = isTag(type, "max ");
    bool isUV = isTag(type, "TXUV") || isMax;
    if (!isColor && !isUV) return;
    bool hasAlpha = isTag(type, "RGBA");
    int need = hasAlpha ? 4 : isTag(type, "TXUV") ? 2 : 3;

    // VMAD entries only add per-polygon values to a map that a VMAP of the same name made earlier
    // in this layer.
    UVMap* uv = isUV ? m_layr->findUVMap(name.c_str()) : nullptr;
    ColorMap* color = isColor ? m_layr->findColorMap(name.c_str()) : nullptr;
    if (!uv && !color) {
        report("the layer has no %s map \"%s\", chunk skipped", isColor ? "colour" : "UV",
               quotedName(name.c_str()).c_str());
        return;
    }
    // A "max " map's colours take the same entries.
    ColorMap* twin = isMax ? m_layr->findColorMap(name.c_str()) : nullptr;
    int faces = m_layr->numFaces;
    int points = m_layr->numPositions;

    // The entries add to what earlier VMAD chunks gave the map.
    int bad = 0;
    uint32_t firstPolygon = 0, firstPoint = 0;
    while (!in.atEnd()) {
        uint32_t point = readVX(in);
        uint32_t polygon = readVX(in);
        float v[4];
        readMapValues(in, dimension, need, v);
        if (in.failed()) {
            report("entry cut at the chunk's end, not read");
            break;
        }
        // Polygon indices here count over all faces of the layer, unlike PTAG indices, which count
        // within the last POLS chunk.
        if (polygon >= (uint32_t)faces || point >= (uint32_t)points) {
            if (bad++ == 0) firstPolygon = polygon, firstPoint = point;
            continue;
        }
        if (uv) {
            Vec3 t(v[0], v[1], isMax ? v[2] : 0.0f);
            uv->perPolygon.add((int)polygon, (int)point, t);
            if (twin) twin->perPolygon.add((int)polygon, (int)point, Color(t.x, t.y, t.z, 1.0f));
        } else {
            color->perPolygon.add((int)polygon, (int)point,
                                  Color(v[0], v[1], v[2], hasAlpha ? v[3] : 1.0f));
        }
    }
    if (bad)
        report("%d entries skipped, the first for polygon %u of %d and point %u of %d", bad,
               firstPolygon, faces, firstPoint, points);
}

void Lwo2Reader::addDefaultSurface() {
    // Untagged polygons name tag 0; only a file without tags leaves them no surface.
    if (m_tagCount > 0 || !m_metaScene) return;
    int untagged = 0;
    const LWLayer* first = nullptr;
    for (const LWLayer* l : m_layers)
        if (l->numFaces > 0 && !l->hasSurfaceTags && untagged++ == 0) first = l;
    if (!untagged) return;
    Surface* surface = new Surface(m_metaScene, (m_fileName + "@Default").c_str());
    surface->m_loaded = true;
    m_metaScene->addSurface(surface);
    appendTag(surface);
    // The report numbers layers from 1.
    REPORT_ERROR("%s, layer %d: polygons without PTAG take the default surface (%d layers)\n",
                 quotedName(m_fileName).c_str(), first->number + 1, untagged);
}

LWObject* Lwo2Reader::assemble() {
    // A later PNTS may have replaced the points the polygons were checked against.
    for (LWLayer* l : m_layers) {
        int dropped = 0;
        for (int i = 0; i < l->numFaces; ++i) {
            Polygon& p = l->polygons[i];
            for (int k = 0; k < p.count; ++k)
                if ((uint32_t)p.indices[k] >= (uint32_t)l->numPositions) {
                    if (dropped++ == 0)
                        REPORT_ERROR("%s, layer %d: point index %d >= %d, polygon %d dropped\n",
                                     quotedName(m_fileName).c_str(), l->number + 1, p.indices[k],
                                     l->numPositions, i);
                    dropPolygon(p);
                    break;
                }
        }
        if (dropped > 1)
            REPORT_ERROR("%s, layer %d: %d polygons dropped for bad point indices\n",
                         quotedName(m_fileName).c_str(), l->number + 1, dropped);
    }

    addDefaultSurface();

    // Blending marks.
    for (LWLayer* l : m_layers)
        for (int i = 0; i < l->numFaces && !l->hasBlendedSurface; ++i) {
            int t = l->polygons[i].surface;
            if (t >= 0 && t < m_tagCount && m_tags[t] && m_tags[t]->m_needsBlending)
                l->hasBlendedSurface = true;
        }

    LWObject* lwo = new LWObject(m_metaScene, m_fileName.c_str());
    if (m_highest >= 0) lwo->setLayer(m_highest, nullptr);
    // Without a tag table the surface count is 0.
    lwo->setSurfaceCount(m_tags ? m_tagCount : 0);
    for (int i = 0; i < m_tagCount; ++i) lwo->setSurface(i, m_tags[i]);

    for (LWLayer* l : m_layers) {
        // nothrow: a layer whose mesh cannot be allocated keeps its arrays, which freeAll later
        // frees, and its layer number is set to null.
        PolyMesh* mesh = new (std::nothrow) PolyMesh(m_engine, lwo, l->numFaces, l->numPositions,
                                                     l->polygons, l->positions, l->skinWeightMaps);
        if (mesh) {
            // The mesh owns the arrays and the weight maps' references from here on.
            mesh->adoptCornerBlocks(l->cornerBlocks);
            l->polygons = nullptr;
            l->positions = nullptr;
            // Both weight lists are cleared without a release, because the mesh now holds their
            // reference.
            l->weightMaps.clear();
            l->skinWeightMaps.clear();
            mesh->setLayerNumber(l->number);
            mesh->setPivot(l->pivot);
            char number[16];
            snprintf(number, sizeof number, ":%d", l->number + 1);
            // The mesh name is the file name, the 1-based layer number and the layer name: layer 0
            // of ship.lwo, named hull, gives "ship.lwo:1 hull".
            m_meshName.assign(m_fileName).append(number);
            if (!l->name.empty()) m_meshName.append(" ").append(l->name);
            mesh->setName(m_meshName.c_str());
            mesh->setSortFlag(l->hasBlendedSurface);
        }
        lwo->setLayer(l->number, mesh);
        // The reader's UV, colour and morph map references end here (freeAll in the destructor).
    }
    return lwo;
}

// The object file step ---------------------------------------------------------------------------

namespace {

// An object file that does not load: the report, and the same line in the log, which the
// player writes where the collected reports stay unseen.
void objectNotLoaded(const std::string& name, const char* reason) {
    REPORT_ERROR("%s%s\n", name.c_str(), reason);
    g_log << name << reason << std::endl;
}

}  // namespace

LWObject* LW6Scene::loadLWO2(Binfile* archive, Binfile* file, const char* fileName) {
    int size = file->getSize();
    std::vector<uint8_t> data(size > 0 ? (size_t)size : 0);
    // The whole file is read into memory. A file under 12 bytes is not read at all, and a short
    // read keeps only the bytes it got.
    int got = size >= 12 && file->seek(0) ? file->read(data.data(), size) : 0;
    if (got < size) data.resize(got > 0 ? (size_t)got : 0);
    if (data.size() < 12) {
        objectNotLoaded(quotedName(fileName), ": object file could not be read!");
        return nullptr;
    }
    // The clips' pictures are looked up by name, many of them in a few folders.
    BinfileLookupBatch lookups;
    Lwo2Reader reader(getEngine(), m_owner, fileName);
    reader.setArchive(archive);
    reader.readChunks(data.data(), data.size());
    if (reader.isAborted()) return nullptr;
    return reader.assemble();
}

LWObject* LW6Scene::loadLWOFile(Binfile* archive, const char* fileName) {
    if (!archive || !fileName) {
        objectNotLoaded(fileName ? quotedName(fileName) : "(null)", ": object file not found!");
        return nullptr;
    }
    Binfile* file = archive->create();
    LWObject* lwo = nullptr;
    if (!file || !file->open(fileName)) {
        objectNotLoaded(quotedName(fileName), ": object file not found!");
    } else {
        char tag[4] = {0, 0, 0, 0};
        // The form type sits at byte 8, after the FORM ID and its length.
        bool isLwo2 = file->getSize() >= 12 && file->seek(8) && file->read(tag, 4) == 4 &&
                      memcmp(tag, "LWO2", 4) == 0;
        if (isLwo2)
            lwo = loadLWO2(archive, file, fileName);
        else
            objectNotLoaded(quotedName(fileName), " is not an LWO2 file!");
        file->close();
    }
    // The handle is deleted on every path, after close when it was opened.
    delete file;
    return lwo;
}

LWObject* LW6Scene::getLWObject(Binfile* archive, const char* fileName) {
    if (!m_owner || !fileName) return nullptr;
    // Each object loads once per owner and is found by file name afterwards. A failed load is not
    // kept, so it is tried again on the next call.
    LWObject* lwo = m_owner->findLWObject(fileName);
    if (lwo) return lwo;
    lwo = loadLWOFile(archive, fileName);
    if (lwo) m_owner->addLWObject(lwo);
    return lwo;
}

Drawable* LW6Scene::getObjectLayer(Binfile* archive, const char* fileName, unsigned layer) {
    LWObject* lwo = getLWObject(archive, fileName);
    // Layers are indexed by their LAYR number. Because layer is unsigned, -1 becomes a huge value
    // that fails the range test.
    if (lwo && layer < (unsigned)lwo->getLayerCount() && lwo->getLayer((int)layer))
        return (Drawable*)lwo->getLayer((int)layer);
    REPORT_ERROR("%d is not a valid layer number for %s!\n", (int)layer,
                 quotedName(fileName).c_str());
    return nullptr;
}

Drawable* LW6Scene::getObjectLayerByName(Binfile* archive, const char* fileName,
                                         const char* layerName) {
    LWObject* lwo = getLWObject(archive, fileName);
    if (!lwo) {
        REPORT_ERROR("%s is not a valid lwo file or file does not exist!\n",
                     quotedName(fileName).c_str());
        return nullptr;
    }
    for (int i = 0; i < lwo->getLayerCount(); ++i) {
        PolyMesh* mesh = lwo->getLayer(i);
        // Names are compared with the mesh name built in assemble, so "hull" alone does not match,
        // but "ship.lwo:1 hull" does.
        if (mesh && layerName && strcmp(mesh->getName().c_str(), layerName) == 0)
            return (Drawable*)mesh;
    }
    REPORT_ERROR("%s is not a valid layer name for %s!\n", quotedName(layerName).c_str(),
                 quotedName(fileName).c_str());
    return nullptr;
}
