// The LWO2 reader's surface, clip and envelope chunks (SURF, CLIP, ENVL). Every sub-chunk is
// read inside its own span: a handler's fixed layout can neither run past its sub-chunk nor put
// the parent out of step, which goes on at the sub-chunk's declared end.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/binfile/binfile.h"
#include "common/binfile/report.h"
#include "obr/engine.h"
#include "obr/generatedtexture.h"
#include "obr/imagetexture.h"
#include "obr/lwo2reader.h"
#include "obr/metascene.h"
#include "obr/surface.h"
#include "obr/texture.h"
#include "obr/value.h"

namespace {

// Clip and envelope indices are below these.
const uint32_t MAXTEXS = 32768;
const uint32_t MAXENVS = 32768;
const int MAX_TAG_COUNT = 32768;

bool is(const char* tag, const char* id) { return memcmp(tag, id, 4) == 0; }

// "C:pics/a.jpg" becomes "C:/pics/a.jpg"; a third character "/" (and, for sequence names, "\")
// keeps the name.
std::string driveLetter(const std::string& name, bool sequence) {
    if (name.size() >= 2 && name[1] == ':') {
        char third = name.size() > 2 ? name[2] : '\0';
        if (third != '/' && !(sequence && third == '\\'))
            return name.substr(0, 2) + "/" + name.substr(2);
    }
    return name;
}

// The frames first..last of a sequence whose picture (or its ".dds") the archive has: their
// numbers and names, rising. A wide range asks the archive only for the names that begin as the
// frames do, so the work follows the names there are, not the numbers the range spans.
std::vector<std::pair<int, std::string>> presentFrames(Binfile* archive, const std::string& prefix,
                                                       const char* format,
                                                       const std::string& suffix, int first,
                                                       int last) {
    std::vector<std::pair<int, std::string>> present;
    if (!archive || last < first) return present;
    // Sixteen bytes hold any int the format writes; readClip passes field widths of at most 9.
    char number[16];
    // Builds the full frame name (prefix, formatted number, suffix) and then rewrites its drive
    // letter the way sequence names are rewritten.
    auto frameName = [&](int n) {
        snprintf(number, sizeof number, format, n);
        return driveLetter(prefix + number + suffix, true);
    };
    // A frame counts when either its own name or that name with ".dds" exists; frames are appended
    // in call order, so the result rises only because every caller goes upward.
    auto take = [&](int n) {
        std::string name = frameName(n);
        if (archive->exists(name.c_str()) || archive->exists((name + ".dds").c_str()))
            present.emplace_back(n, name);
    };
    // What every frame name begins with: the prefix, with the slash a drive letter gets
    // (the number's first digit follows a two-character prefix).
    std::string common = prefix.size() >= 3 ? driveLetter(prefix, true)
                         : prefix.size() == 2 && prefix[1] == ':' ? prefix + "/"
                                                                   : prefix;
    // Each entry is read as what follows common in a listed name, so its leading digits are where
    // a frame number would stand.
    std::vector<std::string> rests;
    // A colon in the suffix moves the part of the name a disk file is searched by behind the
    // number: those frames are asked for one by one.
    const bool few = (int64_t)last - first < 16;
    // Failure to list names also falls back to asking for each number in turn, so a failing
    // listing can slow the search but not shrink its result.
    if (few || suffix.find(':') != std::string::npos ||
        !archive->listNames(common.c_str(), rests)) {
        for (int n = first; n <= last; ++n) take(n);
        return present;
    }
    // Every number a listed name can begin with: its leading digits, cut anywhere, as the
    // format writes that number.
    std::vector<int> candidates;
    for (const std::string& rest : rests) {
        size_t digits = 0;
        // At most ten leading digits are taken; any longer run is cut to its first ten.
        while (digits < rest.size() && digits < 10 && isdigit((unsigned char)rest[digits]))
            ++digits;
        // Every cut length is tried because the suffix may itself begin with digits. With "%03d"
        // and the rest "012.jpg", cut 1 gives 0, which prints as "000" and is dropped; cut 2 gives
        // 1, whose "001" does not match "01"; cut 3 gives 12, whose "012" matches.
        for (size_t k = 1; k <= digits; ++k) {
            long n = strtol(rest.substr(0, k).c_str(), nullptr, 10);
            if (n < first || n > last) continue;
            snprintf(number, sizeof number, format, (int)n);
            // A number is kept only when the format writes it exactly as those k characters, so
            // padding that does not match the format is rejected.
            if (rest.compare(0, k, number) == 0) candidates.push_back((int)n);
        }
    }
    // Sorting and removing duplicates means each frame is checked once and the result rises, as in
    // the one-by-one path.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // A listed name only proposes a number; take still checks that the full frame name, suffix
    // included, exists.
    for (int n : candidates) take(n);
    return present;
}

// An envelope reference into a channel value; a null entry leaves the value constant.
void takeEnvelope(EnvelopedValue& value, Envelope* envelope) {
    // A null envelope leaves whatever animator the value already had.
    if (envelope) value.shareAnimator(envelope);
}

}  // namespace

// Per-name map tables are still held here only if fillLayerMaps never ran, since that method
// releases and clears them; the tag table holds surfaces without owning them, so only the array is
// deleted.
Lwo2Reader::~Lwo2Reader() {
    for (LWLayer* l : m_layers)
        if (l) l->freeAll();
    for (auto& t : m_uvTables) t.second->release();
    for (auto& t : m_colorTables) t.second->release();
    delete[] m_tags;
    for (Envelope* e : m_envelopes)
        if (e) e->release();
}

Texture* Lwo2Reader::getClip(uint32_t index) const {
    // A reference past the table, or to a clip whose chunk yielded no texture, gives null, so the
    // referring layer or surface simply has no image.
    return index < m_clips.size() ? m_clips[index] : nullptr;
}

Envelope* Lwo2Reader::getEnvelope(uint32_t index) const {
    // As with clips, an index out of range or left empty gives null, which takeEnvelope treats as
    // a constant value.
    return index < m_envelopes.size() ? m_envelopes[index] : nullptr;
}

// Reads a 4-byte tag and a 2-byte length, then hands back a body span of that length; at receives
// the header's offset for reports. A false return means the parent has been used up, with any
// malformed remainder skipped, so every caller's loop ends there.
bool Lwo2Reader::nextSubChunk(Lwo2Span& parent, char tag[5], Lwo2Span& body, size_t& at,
                              bool rounded) {
    if (parent.failed() || parent.atEnd()) return false;
    at = parent.offset();
    // Fewer than six bytes cannot hold a tag and a length; skipping them makes the next call
    // return false.
    if (parent.remaining() < 6) {
        // One byte is the pad of a rounded length.
        if (parent.remaining() > 1)
            report("%lu bytes at 0x%lx hold no sub-chunk header, skipped",
               (unsigned long)parent.remaining(), (unsigned long)at);
        parent.skip(parent.remaining());
        return false;
    }
    parent.readBytes(tag, 4);
    tag[4] = 0;
    // Non-printable bytes become '?' so the tag can be printed in reports; no tag this reader
    // compares against contains '?'.
    for (int i = 0; i < 4; ++i)
        if (tag[i] < 0x20 || tag[i] > 0x7E) tag[i] = '?';
    size_t length = readU2(parent);
    // With rounding, a length of 5 takes a span of 6, because the pad byte belongs to the
    // sub-chunk; without rounding the span is 5.
    size_t span = rounded ? (length + 1) & ~(size_t)1 : length;
    // An odd last sub-chunk whose pad byte the parent does not hold.
    if (span > parent.remaining() && length <= parent.remaining()) span = length;
    if (span > parent.remaining()) {
        report("%s sub-chunk at 0x%lx of length %lu runs past its parent (%lu bytes left), "
               "the rest skipped",
               tag, (unsigned long)at, (unsigned long)length, (unsigned long)parent.remaining());
        parent.skip(parent.remaining());
        return false;
    }
    // The handler reads only inside body, so a short or overlong read inside one sub-chunk cannot
    // move the parent's position.
    body = parent.sub(span);
    return true;
}

// Checks only the fixed part a handler is about to read; on false the caller skips the whole
// sub-chunk, leaving the target fields unchanged.
bool Lwo2Reader::holds(const Lwo2Span& body, size_t need, const char* tag, size_t at) {
    if (body.remaining() >= need) return true;
    report("%s sub-chunk at 0x%lx of %lu bytes is shorter than its %lu, ignored", tag,
           (unsigned long)at, (unsigned long)body.remaining(), (unsigned long)need);
    return false;
}

int Lwo2Reader::appendTag(Surface* surface) {
    // The table is allocated on first use, all MAX_TAG_COUNT entries zeroed, and then filled in
    // order; the returned index is where the surface sits.
    if (!m_tags) m_tags = new Surface*[MAX_TAG_COUNT]();
    if (m_tagCount >= MAX_TAG_COUNT) {
        report("the tag table is full (%d tags), back-face surface not added", MAX_TAG_COUNT);
        return -1;
    }
    m_tags[m_tagCount] = surface;
    return m_tagCount++;
}

void Lwo2Reader::takeColorMaps(TextureLayer* layer, const char* name) {
    // operator[] inserts a null entry for a new name; the first layer that uses a name creates the
    // table and takes a reference for the reader, and every layer with that name shares the same
    // table.
    LayerMaps<ColorMap>*& table = m_colorTables[name];
    if (!table) {
        table = new LayerMaps<ColorMap>;
        table->addRef();
    }
    layer->m_colorMaps.share(table);
}

void Lwo2Reader::takeUVMaps(TextureLayer* layer, const char* name) {
    LayerMaps<UVMap>*& table = m_uvTables[name];
    if (!table) {
        table = new LayerMaps<UVMap>;
        table->addRef();
    }
    layer->m_uvMaps.share(table);
}

// Must run after every layer and SURF chunk has been read: it finishes the per-polygon data and
// fills each named table from each layer's map of that name, keyed by layer number; a table that a
// later SURF creates is not filled by this call.
void Lwo2Reader::fillLayerMaps() {
    for (LWLayer* l : m_layers) {
        for (UVMap* m : l->uvMaps) m->perPolygon.finish();
        for (ColorMap* m : l->colorMaps) m->perPolygon.finish();
        if (!m_uvTables.empty())
            for (const auto& named : l->uvMapsByName) {
                auto t = m_uvTables.find(std::string(named.first));
                if (t == m_uvTables.end()) continue;
                // The table gets a reference of its own to each map it is given.
                named.second->addRef();
                t->second->add(l->number, named.second);
            }
        if (!m_colorTables.empty())
            for (const auto& named : l->colorMapsByName) {
                auto t = m_colorTables.find(std::string(named.first));
                if (t == m_colorTables.end()) continue;
                named.second->addRef();
                t->second->add(l->number, named.second);
            }
    }
    // The tables stay with the texture layers that took them.
    for (auto& t : m_uvTables) {
        // The span covers layer numbers 0 through m_highest: if m_highest is 3, the span is 4.
        t.second->setSpan(m_highest + 1);
        t.second->finish();
        // Drops the reference taken when the table was created; the texture layers that share the
        // table keep it alive.
        t.second->release();
    }
    for (auto& t : m_colorTables) {
        t.second->setSpan(m_highest + 1);
        t.second->finish();
        t.second->release();
    }
    // Clearing the maps after releasing them keeps the destructor from releasing the tables a
    // second time.
    m_uvTables.clear();
    m_colorTables.clear();
}

// SURF ----------------------------------------------------------------------------------------------

void Lwo2Reader::readSurf(Lwo2Span& in) {
    String name, source;
    // If either name cannot be read, the chunk is dropped before any surface is touched.
    if (!readName(in, name, "surface name") || !readName(in, source, "source surface name"))
        return;
    if (!m_metaScene) return;
    // Surfaces are keyed by file and name: file "box.lwo" with surface "Red" gives "box.lwo@Red".
    std::string full = m_fileName + "@" + name.c_str();
    Surface* surface = m_metaScene->findSurface(full.c_str());
    if (!surface) {
        REPORT_ERROR("surface %s not found in %s!\n", quotedName(full).c_str(),
                     quotedName(m_fileName).c_str());
        // A SURF chunk for a surface the scene does not know marks the whole read as aborted.
        m_aborted = true;
        return;
    }
    // Only the first SURF chunk for a surface fills it; later chunks with the same name return
    // here.
    if (surface->m_loaded) return;
    surface->m_sourceName = source;

    // Texture blocks are held until the end so they can be added in ordinal order rather than file
    // order.
    struct Pending {
        TextureLayer* layer;
        int ordinal;
    };
    std::vector<Pending> blocks;
    char tag[5];
    Lwo2Span body;
    size_t at;
    while (nextSubChunk(in, tag, body, at, false)) {
        EnvelopedValue* channel = nullptr;
        bool blends = false;
        if (is(tag, "LUMI")) channel = &surface->m_luminosity;
        else if (is(tag, "DIFF")) channel = &surface->m_diffuse;
        else if (is(tag, "SPEC")) channel = &surface->m_specular;
        else if (is(tag, "GLOS")) channel = &surface->m_glossiness;
        else if (is(tag, "REFL")) channel = &surface->m_reflection;
        else if (is(tag, "TRAN")) channel = &surface->m_transparency, blends = true;
        else if (is(tag, "RIND")) channel = &surface->m_refractionIndex;
        else if (is(tag, "ADTR")) channel = &surface->m_additiveTransparency, blends = true;
        else if (is(tag, "CLRH")) channel = &surface->m_colorHighlights;
        else if (is(tag, "BUMP")) channel = &surface->m_bump;

        if (channel) {
            // Six bytes are the float and the shortest (2-byte) envelope index.
            if (!holds(body, 6, tag, at)) continue;
            float value = readF4(body);
            Envelope* envelope = getEnvelope(readVX(body));
            channel->setValue(value);
            takeEnvelope(*channel, envelope);
            // Transparency needs blending when it is nonzero or animated, even if its constant
            // part is 0.
            if (blends && (value != 0.0f || envelope)) surface->m_needsBlending = true;
        } else if (is(tag, "COLR")) {
            // Fourteen bytes are three floats and a 2-byte index. One index e names three
            // envelopes, e, e+1 and e+2, for red, green and blue: e = 5 gives 5, 6 and 7, and e =
            // 0 gives none.
            if (!holds(body, 14, tag, at)) continue;
            float rgb[3];
            for (float& c : rgb) c = readF4(body);
            uint32_t e = readVX(body);
            for (int i = 0; i < 3; ++i) {
                surface->m_color[i].setValue(rgb[i]);
                if (e != 0) takeEnvelope(surface->m_color[i], getEnvelope(e + (uint32_t)i));
            }
        } else if (is(tag, "SMAN")) {
            if (holds(body, 4, tag, at)) surface->setSmoothingAngle(readF4(body));
        } else if (is(tag, "SIDE")) {
            // Both low bits must be set: a value of 3 makes the surface double-sided, while 1 or 2
            // does not.
            if (holds(body, 2, tag, at)) surface->m_doubleSided = (readU2(body) & 3) == 3;
        } else if (is(tag, "RFOP")) {
            if (!holds(body, 2, tag, at)) continue;
            int mode = (int)readU2(body);
            surface->setReflectionMode(mode);
            // Reflection mode 0 also makes the surface need blending.
            if (mode == 0) surface->m_needsBlending = true;
        } else if (is(tag, "RIMG")) {
            if (!holds(body, 2, tag, at)) continue;
            Texture* clip = getClip(readVX(body));
            surface->m_reflectionImage = clip;
            // A clip used as a reflection image gets the colour flag added to the flags it already
            // has.
            if (clip) clip->setFlags(clip->getFlags() | TEX_COLOR);
        } else if (is(tag, "back")) {
            String back;
            if (!readName(body, back, "back-face surface name")) continue;
            std::string backName = m_fileName + "@" + back.c_str();
            Surface* backSurface = m_metaScene->findSurface(backName.c_str());
            if (!backSurface) {
                // An unknown back-face surface is created unloaded, so a later SURF chunk with
                // that name will still fill it.
                backSurface = new Surface(m_metaScene, backName.c_str());
                backSurface->m_loaded = false;
                m_metaScene->addSurface(backSurface);
            }
            int index = appendTag(backSurface);
            // The surface stores a tag-table index, not a pointer; when the table is full it keeps
            // its previous back surface.
            if (index >= 0) surface->m_backSurface = index;
        } else if (is(tag, "VCOL")) {
            // The intensity, envelope index and 4-byte type are read without further checks, and
            // readName takes the map name from what remains.
            if (!holds(body, 12, tag, at)) continue;
            float intensity = readF4(body);
            Envelope* envelope = getEnvelope(readVX(body));
            char type[5] = {0};
            body.readBytes(type, 4);
            String map;
            if (!readName(body, map, "vertex colour map name")) continue;
            // A VCOL sub-chunk becomes an enabled vertex-colour layer on the colour channel, added
            // at once; only the RGB, RGBA and max types link it to a colour map, and other types
            // add the layer without maps.
            TextureLayer* layer = new TextureLayer;
            layer->m_type = fourCC("vcol");
            layer->m_channel = fourCC("COLR");
            layer->m_enabled = true;
            layer->m_opacity.setValue(intensity);
            takeEnvelope(layer->m_opacity, envelope);
            if (is(type, "RGB ") || is(type, "RGBA") || is(type, "max "))
                takeColorMaps(layer, map.c_str());
            surface->addTextureLayer(layer);
        } else if (is(tag, "BLOK")) {
            int ordinal = 0;
            TextureLayer* layer = readBlok(body, surface, &ordinal);
            if (!layer) continue;
            // Enabled vertex-colour blocks are added immediately, like VCOL layers; every other
            // block, disabled vertex-colour blocks included, waits for the ordinal sort.
            if (layer->m_enabled && layer->m_type == fourCC("vcol"))
                surface->addTextureLayer(layer);
            else
                blocks.push_back({layer, ordinal});
        }
        // TIMG, TROP and every other sub-chunk: skipped.
    }

    // Only the first byte of the ordinal decides the order, and the stable sort keeps file order
    // for blocks that share it.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Pending& a, const Pending& b) { return a.ordinal < b.ordinal; });
    for (const Pending& p : blocks) surface->addTextureLayer(p.layer);
    // Set only after all blocks are added, so a SURF chunk that returns early leaves the surface
    // unloaded.
    surface->m_loaded = true;
}

// Reads the block's ordinal string and then its header sub-chunks, writing straight into layer; if
// the ordinal cannot be read, *ordinal stays as the caller set it.
void Lwo2Reader::readBlokHeader(Lwo2Span& in, TextureLayer* layer, int* ordinal) {
    String text;
    if (!readName(in, text, "block ordinal")) return;
    *ordinal = (unsigned char)text.c_str()[0];
    char tag[5];
    Lwo2Span body;
    size_t at;
    while (nextSubChunk(in, tag, body, at, false)) {
        if (is(tag, "CHAN")) {
            if (!holds(body, 4, tag, at)) continue;
            char channel[4];
            body.readBytes(channel, 4);
            // The four channel characters are packed with the first character in the low byte.
            layer->m_channel = (int32_t)((uint32_t)(unsigned char)channel[0] |
                                         (uint32_t)(unsigned char)channel[1] << 8 |
                                         (uint32_t)(unsigned char)channel[2] << 16 |
                                         (uint32_t)(unsigned char)channel[3] << 24);
        } else if (is(tag, "ENAB")) {
            if (holds(body, 2, tag, at)) layer->m_enabled = readU2(body) != 0;
        } else if (is(tag, "NEGA")) {
            if (holds(body, 2, tag, at)) layer->m_negative = readU2(body) != 0;
        } else if (is(tag, "OPAC")) {
            // Eight bytes are the blend mode, the opacity float and a 2-byte envelope index.
            if (!holds(body, 8, tag, at)) continue;
            layer->m_blendMode = (int)readU2(body);
            layer->m_opacity.setValue(readF4(body));
            takeEnvelope(layer->m_opacity, getEnvelope(readVX(body)));
        } else if (is(tag, "rgbl")) {
            if (holds(body, 4, tag, at)) layer->m_level = readF4(body);
        } else if (is(tag, "rgbo")) {
            if (holds(body, 4, tag, at)) layer->m_offset = readF4(body);
        } else if (is(tag, "clmp")) {
            if (holds(body, 2, tag, at)) layer->m_clamp = readU2(body) != 0;
        }
    }
}

void Lwo2Reader::readTmap(Lwo2Span& in, TextureLayer* layer) {
    char tag[5];
    Lwo2Span body;
    size_t at;
    while (nextSubChunk(in, tag, body, at, false)) {
        // Each of the three members is a run of three values, one for each axis.
        EnvelopedValue* values = is(tag, "CNTR")   ? layer->m_center
                                 : is(tag, "ROTA") ? layer->m_rotation
                                 : is(tag, "SIZE") ? layer->m_size
                                                   : nullptr;
        if (values) {
            // Three floats, then what the length holds of the flag and the three envelopes.
            if (!holds(body, 12, tag, at)) continue;
            for (int i = 0; i < 3; ++i) values[i].setValue(readF4(body));
            // A missing or zero flag leaves all three values constant; otherwise envelopes are
            // read only while two bytes remain, so a short sub-chunk animates just the first axes.
            if (body.remaining() < 2 || readU2(body) == 0) continue;
            for (int i = 0; i < 3 && body.remaining() >= 2; ++i)
                takeEnvelope(values[i], getEnvelope(readVX(body)));
        } else if (is(tag, "m4x3")) {
            if (!holds(body, 48, tag, at)) continue;
            // The matrix starts as the identity and the file's 4×3 values fill the first three
            // columns of each 4-wide row, so column 3 keeps its identity values; for example, row
            // 3, column 0 goes to m[12].
            Matrix m(g_identityAffine);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c) m.m[r * 4 + c] = readF4(body);
            layer->setMappingMatrix(m);
        }
    }
}

TextureLayer* Lwo2Reader::readBlok(Lwo2Span& in, Surface* surface, int* ordinal) {
    // Always returns a new layer, which the caller adds or queues; block sub-chunks use rounded
    // lengths, unlike the SURF level.
    TextureLayer* layer = new TextureLayer;
    // Without an engine the address caps are 0.
    DWORD caps = m_engine ? m_engine->caps.TextureAddressCaps : 0;
    char tag[5];
    Lwo2Span body;
    size_t at;
    while (nextSubChunk(in, tag, body, at, true)) {
        // The header sub-chunk sets the layer type and carries its own sub-chunks, which
        // readBlokHeader reads inside its body.
        if (is(tag, "IMAP") || is(tag, "PROC") || is(tag, "GRAD") || is(tag, "vcol")) {
            layer->m_type = fourCC(is(tag, "IMAP")   ? "IMAP"
                                   : is(tag, "PROC") ? "PROC"
                                   : is(tag, "GRAD") ? "GRAD"
                                                     : "vcol");
            readBlokHeader(body, layer, ordinal);
        } else if (is(tag, "TMAP")) {
            readTmap(body, layer);
        } else if (is(tag, "PROJ")) {
            if (holds(body, 2, tag, at)) layer->m_projection = (int)readU2(body);
        } else if (is(tag, "AXIS")) {
            if (holds(body, 2, tag, at)) layer->m_axis = (int)readU2(body);
        } else if (is(tag, "IMAG")) {
            if (holds(body, 2, tag, at)) layer->m_texture = getClip(readVX(body));
        } else if (is(tag, "WRAP")) {
            if (!holds(body, 4, tag, at)) continue;
            int width = (int)readU2(body);
            int height = (int)readU2(body);
            // The address modes take the flags of the texture already set, so an IMAG sub-chunk
            // placed after WRAP is not seen here and the modes are set with flags 0.
            layer->setAddressModes(width, height, caps,
                                   layer->m_texture ? layer->m_texture->getFlags() : 0);
        } else if (is(tag, "WRPW")) {
            if (holds(body, 4, tag, at)) layer->m_wrapWidth = readF4(body);
        } else if (is(tag, "WRPH")) {
            if (holds(body, 4, tag, at)) layer->m_wrapHeight = readF4(body);
        } else if (is(tag, "AAST")) {
            if (!holds(body, 2, tag, at)) continue;
            int flags = (int)readU2(body);
            // Some writers leave the strength out: the level stays at its default.
            float strength = body.remaining() >= 4 ? readF4(body) : 1.0f;
            layer->setAntialiasing(flags, strength);
        } else if (is(tag, "PIXB")) {
            if (holds(body, 2, tag, at)) layer->m_pixelBlending = readU2(body) != 0;
        } else if (is(tag, "TAMP")) {
            if (!holds(body, 6, tag, at)) continue;
            layer->m_bumpAmplitude.setValue(readF4(body));
            takeEnvelope(layer->m_bumpAmplitude, getEnvelope(readVX(body)));
        } else if (is(tag, "VMAP")) {
            String map;
            if (!readName(body, map, "block vertex map name")) continue;
            if (layer->m_type == fourCC("vcol"))
                takeColorMaps(layer, map.c_str());
            else
                takeUVMaps(layer, map.c_str());
        } else if (is(tag, "GRST")) {
            if (holds(body, 4, tag, at)) layer->m_gradientStart = readF4(body);
        } else if (is(tag, "GREN")) {
            if (holds(body, 4, tag, at)) layer->m_gradientEnd = readF4(body);
        } else if (is(tag, "PNAM")) {
            String input;
            if (!readName(body, input, "gradient input name")) continue;
            // A name that matches none of the gradient inputs leaves the previous input in place.
            for (int i = 0; i < GRADIENT_INPUT_COUNT; ++i)
                if (strcmp(input.c_str(), g_gradientInputNames[i]) == 0) layer->m_gradientInput = i;
        } else if (is(tag, "FKEY")) {
            // Whole keys only.
            while (body.remaining() >= 20) {
                GradientKey key;
                key.position = readF4(body);
                key.red = readF4(body);
                key.green = readF4(body);
                key.blue = readF4(body);
                key.alpha = readF4(body);
                // Each key defaults to interpolation 1, which becomes a TCB key below, until an
                // IKEY sub-chunk sets it.
                key.interpolation = 1;
                layer->m_gradientKeys.set(layer->m_gradientKeys.getSize(), key);
            }
        } else if (is(tag, "IKEY")) {
            // IKEY values are matched by position to keys already read, so they affect only keys
            // from FKEY sub-chunks that came before it; any extra keys keep the default.
            for (int i = 0; i < layer->m_gradientKeys.getSize() && body.remaining() >= 2; ++i)
                layer->m_gradientKeys[i].interpolation = (int)readU2(body);
        }
        // INAM, VPVL and every other sub-chunk: skipped.
    }

    // A gradient becomes four envelopes, one each for red, green, blue and alpha, each held
    // constant outside its key range; interpolation 0 gives a linear key, 2 a stepped key, and any
    // other value a TCB key with zero parameters.
    if (layer->m_type == fourCC("GRAD")) {
        int keys = layer->m_gradientKeys.getSize();
        if (keys > 0)
            for (int c = 0; c < 4; ++c) {
                Envelope* envelope = new Envelope;
                envelope->setPreBehavior(BEH_CONSTANT);
                envelope->setPostBehavior(BEH_CONSTANT);
                for (int k = 0; k < keys; ++k) {
                    const GradientKey& key = layer->m_gradientKeys[k];
                    float value = c == 0 ? key.red : c == 1 ? key.green : c == 2 ? key.blue : key.alpha;
                    if (key.interpolation == 0)
                        envelope->addKeyLinear(key.position, value);
                    else if (key.interpolation == 2)
                        envelope->addKeyStepped(key.position, value);
                    else
                        envelope->addKeyTCB(key.position, value, 0, 0, 0);
                }
                layer->m_gradient[c].setAnimator(envelope);
            }
        // A disabled layer is deleted when added: no texture may keep a pointer to it.
        if (layer->m_enabled && m_metaScene) {
            GradientTexture* gradient = new GradientTexture(m_engine, layer);
            m_metaScene->addTexture(gradient);
            layer->m_texture = gradient;
        }
    }

    // The texture comes from IMAG or from the gradient above, and the layer's flags are imposed on
    // it.
    if (Texture* texture = layer->m_texture) {
        texture->setFlags(layer->imposeTextureFlags(texture->getFlags()));
        if (layer->m_channel == fourCC("TRAN")) surface->m_needsBlending = true;
        // The bump scale is the surface's bump value at time 0 times the layer's amplitude, for
        // example 0.5 × 2 = 1.0; a BUMP sub-chunk that follows this block in the SURF chunk is not
        // yet included.
        if (layer->m_channel == fourCC("BUMP"))
            texture->m_bumpScale = surface->m_bump.get(0.0) * layer->m_bumpAmplitude.get(0.0);
    }
    return layer;
}

// CLIP ----------------------------------------------------------------------------------------------

void Lwo2Reader::readClip(Lwo2Span& in) {
    // A CLIP chunk starts with a 4-byte index, which must be below MAXTEXS.
    if (in.remaining() < 4) {
        report("CLIP of %lu bytes holds no index", (unsigned long)in.remaining());
        return;
    }
    uint32_t texn = readU4(in);
    if (texn >= MAXTEXS) {
        CHECK(texn < MAXTEXS && "ERROR: more textures than defined in LW6Scene::MAXTEXS!");
        return;
    }
    // The slot is cleared first, so a clip that yields no texture leaves null there, and an XREF
    // inside this chunk that points at the clip's own index finds nothing.
    if (m_clips.size() <= texn) m_clips.resize(texn + 1, nullptr);
    m_clips[texn] = nullptr;
    Texture* texture = nullptr;
    bool earlyReported = false;

    char tag[5];
    Lwo2Span body;
    size_t at;
    while (nextSubChunk(in, tag, body, at, false)) {
        if (is(tag, "STIL")) {
            // The name goes into the member m_text, which every STIL sub-chunk reuses.
            if (!readName(body, m_text, "still image name")) continue;
            // A name with a drive letter is rewritten into a string of its own.
            std::string withDrive;
            const char* name = m_text.c_str();
            // name[1] is read only when name[0] is not the terminator, so an empty name is never
            // read past its end.
            if (name[0] && name[1] == ':') {
                withDrive = driveLetter(name, false);
                name = withDrive.c_str();
            }
            int flags = TEX_CONVERT | TEX_MIPMAPS;
            // "_nodxt" drops only the conversion flag, while "_noscale" allows non-power-of-two
            // sizes and also drops conversion and mipmaps: "wall_noscale.png" ends up with
            // TEX_NONPOW2 alone.
            if (strstr(name, "_nodxt")) flags &= ~TEX_CONVERT;
            if (strstr(name, "_noscale"))
                flags = (flags | TEX_NONPOW2) & ~(TEX_CONVERT | TEX_MIPMAPS);
            // A texture already in the scene is reused when it matches both the name and the
            // flags.
            texture = m_metaScene ? m_metaScene->findTexture(name, flags) : nullptr;
            if (!texture && m_metaScene) {
                ImageTexture* image = new ImageTexture(m_engine);
                // Named before it is added: the index takes it once.
                if (m_archive)
                    image->setSource(m_archive, name, true);
                else
                    image->setName(name);
                m_metaScene->addTexture(image);
                image->setFlags(flags);
                texture = image;
            }
        } else if (is(tag, "ISEQ")) {
            // Ten bytes are the digit count, the flags, the offset, a reserved word, the start and
            // the end.
            if (!holds(body, 10, tag, at)) continue;
            int digits = (int)readU1(body);
            readU1(body);  // flags
            int offset = (int)readU2(body);
            readU2(body);  // reserved
            int start = (int)readU2(body);
            int end = (int)readU2(body);
            String prefix, suffix;
            if (!readName(body, prefix, "sequence prefix") ||
                !readName(body, suffix, "sequence suffix"))
                continue;
            // More than nine digits are refused, which keeps the format string and the
            // frame-number buffer large enough.
            if (digits > 9) {
                report("ISEQ at 0x%lx with %d digits (at most 9), no texture", (unsigned long)at,
                       digits);
                texture = nullptr;
                continue;
            }
            if (!m_metaScene) continue;
            // A sequence already in the scene is found by its prefix alone.
            texture = m_metaScene->findTexture(prefix.c_str(), TEX_CONVERT | TEX_MIPMAPS);
            if (texture) continue;
            SequenceTexture* sequence = new SequenceTexture(m_engine);
            m_metaScene->addTexture(sequence);
            sequence->setName(prefix);
            // A reversed range is reported but still stored; presentFrames then returns no frames.
            if (end < start)
                report("ISEQ at 0x%lx ends at %d before its start %d, no frames",
                       (unsigned long)at, end, start);
            sequence->setRange(start, end);
            sequence->setOffset(offset);
            // Until a TIME sub-chunk says otherwise.
            sequence->m_frameRate = 30.0f;
            char format[16];
            // Digits of 3 give "%03d", which writes frame 7 as "007".
            snprintf(format, sizeof format, "%%0%dd", digits);
            for (const auto& frame :
                 presentFrames(m_archive, prefix.c_str(), format, suffix.c_str(), start, end)) {
                ImageTexture* image = new ImageTexture(m_engine);
                // presentFrames returns nothing without an archive, so m_archive is set whenever
                // this line runs.
                image->setSource(m_archive, frame.second.c_str(), true);
                image->setFlags(TEX_CONVERT);
                sequence->setFrame(frame.first, image);
            }
            texture = sequence;
        } else if (is(tag, "XREF")) {
            if (!holds(body, 4, tag, at)) continue;
            // XREF copies a clip read earlier under a new name; an unknown source index leaves
            // this clip without a texture.
            uint32_t source = readU4(body);
            String name;
            if (!readName(body, name, "clip reference name")) continue;
            Texture* original = getClip(source);
            texture = nullptr;
            if (original && m_metaScene) {
                texture = original->clone();
                texture->setName(name);
                m_metaScene->addTexture(texture);
            }
        } else if (is(tag, "TIME") || is(tag, "FLAG") || is(tag, "HUE ") || is(tag, "BRIT") ||
                   is(tag, "CONT") || is(tag, "SATR") || is(tag, "GAMM") || is(tag, "AMOD")) {
            // These attribute sub-chunks need the texture from an earlier STIL, ISEQ or XREF in
            // the same chunk; early ones are reported only once per clip.
            if (!texture) {
                if (!earlyReported)
                    report("%s sub-chunk at 0x%lx before the clip's image, ignored", tag,
                           (unsigned long)at);
                earlyReported = true;
                continue;
            }
            if (is(tag, "TIME")) {
                if (!holds(body, 12, tag, at)) continue;
                readF4(body);  // start
                readF4(body);  // duration
                texture->m_frameRate = readF4(body);
            } else if (is(tag, "FLAG")) {
                if (!holds(body, 4, tag, at)) continue;
                // Later bits override earlier ones: flags 0x101 leave the sequence mode at 256.
                uint32_t flags = readU4(body);
                if (flags & 0x1) texture->m_sequenceMode = 1;
                if (flags & 0x2) texture->m_sequenceMode = 2;
                if (flags & 0x4) texture->m_sequenceMode = 4;
                if (flags & 0x100) texture->m_sequenceMode = 256;
            } else if (is(tag, "AMOD")) {
                if (holds(body, 2, tag, at)) texture->m_alphaMode = (int)readU2(body);
            } else {
                if (!holds(body, 6, tag, at)) continue;
                EnvelopedValue& value = is(tag, "HUE ")   ? texture->m_hue
                                        : is(tag, "BRIT") ? texture->m_brightness
                                        : is(tag, "CONT") ? texture->m_contrast
                                        : is(tag, "SATR") ? texture->m_saturation
                                                          : texture->m_gamma;
                value.setValue(readF4(body));
                takeEnvelope(value, getEnvelope(readVX(body)));
            }
        }
        // NEGA, IFLT (its server name and the rest) and every other sub-chunk: skipped.
    }
    // The slot is written only once the whole chunk has been read.
    m_clips[texn] = texture;
}

// ENVL ----------------------------------------------------------------------------------------------

void Lwo2Reader::readEnvl(Lwo2Span& in) {
    // An ENVL chunk starts with a 2-byte index, which must be below MAXENVS.
    if (in.remaining() < 2) {
        report("ENVL of %lu bytes holds no index", (unsigned long)in.remaining());
        return;
    }
    uint32_t envnum = readU2(in);
    if (envnum >= MAXENVS) {
        CHECK(envnum < MAXENVS &&
              "more envelopes than defined in MAXENVS. specify higher number!");
        return;
    }
    // The reader holds one reference for each slot, which the destructor releases.
    Envelope* envelope = new Envelope;
    if (m_envelopes.size() <= envnum) m_envelopes.resize(envnum + 1, nullptr);
    // An earlier envelope of this index stays with the values that took it.
    if (m_envelopes[envnum]) m_envelopes[envnum]->release();
    m_envelopes[envnum] = envelope;

    // A KEY only records a time and value; a SPAN after it adds the key. A KEY with no SPAN adds
    // nothing, a second KEY replaces the first, and a second SPAN after the same KEY adds another
    // key at the same time.
    bool pending = false;
    float time = 0.0f, value = 0.0f;
    char tag[5];
    Lwo2Span body;
    size_t at;
    while (nextSubChunk(in, tag, body, at, false)) {
        if (is(tag, "PRE ")) {
            if (holds(body, 2, tag, at)) envelope->setPreBehavior((int)readU2(body));
        } else if (is(tag, "POST")) {
            if (holds(body, 2, tag, at)) envelope->setPostBehavior((int)readU2(body));
        } else if (is(tag, "KEY ")) {
            if (!holds(body, 8, tag, at)) continue;
            time = readF4(body);
            value = readF4(body);
            pending = true;
        } else if (is(tag, "SPAN")) {
            if (!holds(body, 4, tag, at)) continue;
            char shape[5] = {0};
            body.readBytes(shape, 4);
            // The number of floats each shape carries; an unknown shape gets -1 and is skipped
            // without a report.
            int params = is(shape, "TCB ")   ? 3
                         : is(shape, "HERM") ? 2
                         : is(shape, "BEZI") ? 2
                         : is(shape, "BEZ2") ? 4
                         : is(shape, "LINE") || is(shape, "STEP") ? 0
                                                                  : -1;
            if (params < 0) continue;
            // The parameters must fit after the shape: a TCB span needs 12 more bytes.
            if (!holds(body, 4 * (size_t)params, tag, at)) continue;
            if (!pending) {
                report("SPAN at 0x%lx before any KEY, no key added", (unsigned long)at);
                continue;
            }
            float p[4] = {0, 0, 0, 0};
            for (int i = 0; i < params; ++i) p[i] = readF4(body);
            if (is(shape, "TCB "))
                envelope->addKeyTCB(time, value, p[0], p[1], p[2]);
            else if (is(shape, "HERM"))
                envelope->addKeyHermite(time, value, p[0], p[1]);
            else if (is(shape, "BEZI"))
                envelope->addKeyBezier(time, value, p[0], p[1]);
            else if (is(shape, "BEZ2"))
                envelope->addKeyBezier2D(time, value, p[0], p[1], p[2], p[3]);
            else if (is(shape, "LINE"))
                envelope->addKeyLinear(time, value);
            else
                envelope->addKeyStepped(time, value);
        } else if (is(tag, "NAME")) {
            String name;
            // A name that cannot be read leaves the envelope unnamed.
            if (readName(body, name, "envelope name")) envelope->setName(name.c_str());
        }
        // TYPE and every other sub-chunk: skipped.
    }
}
