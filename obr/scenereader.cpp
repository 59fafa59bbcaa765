// The LightWave scene file reader of LW6Scene: the text and its tokens, the value readers, item
// ids, the node pass and the main pass with the scene, object, bone, light and camera keys,
// motions and envelopes, clips, the resolution of item references and the physics bodies.
//
// The whole file is read into one buffer and tokenised in place; the token table is sized by a
// dry run of the tokeniser itself, so it holds every token. Every reader stops at the end of the
// tokens and from there on gives the empty token. Faults of the file that the reader survives
// are written to the log once per load and kind, with the file and the line.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/binfile/binfile.h"
#include "common/binfile/report.h"
#include "obr/antiportal.h"
#include "obr/bone.h"
#include "obr/camera.h"
#include "obr/engine.h"
#include "obr/fxblocks.h"
#include "obr/imagetexture.h"
#include "obr/light.h"
#include "obr/loadingscreen.h"
#include "obr/metascene.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/nodeobjectodejoint.h"
#include "obr/odelibrary.h"
#include "obr/object.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/texture.h"
#include "obr/value.h"
#include "sound/soundbuffer.h"
#include "sound/soundchannel.h"
#include "sound/sounddevice.h"

namespace {

// Turns degrees into radians (pi over 180) for the D and HPB readers, for degree envelopes and for
// the cone and edge angles.
const double DEG_TO_RAD = 0.017453292519943295;
// What tokenAt gives for any index outside the table, so readers can run past the end without
// bounds checks of their own.
const char* const EMPTY = "";

// Which list the item keys of the main pass refer to; KIND_NONE holds until the first key that
// opens an item.
enum Kind { KIND_NONE = -1, KIND_OBJECT = 0, KIND_LIGHT = 1, KIND_CAMERA = 2, KIND_BONE = 3 };

// Faults of the file that are reported once per load.
enum Fault {
    // Each kind indexes Reader::reported, so a second fault of the same kind in one load writes
    // nothing.
    FAULT_UNCLOSED_BLOCK,
    FAULT_MISSING_VALUE,
    FAULT_COUNT_PAST_END,
    FAULT_ID_NAMES_NOTHING,
    FAULT_NOT_FINITE,
    FAULT_TWO_PHYSICS_NODES,
    FAULT_GOAL_OUTSIDE,
    FAULT_ROTATION_ORDER,
    FAULT_EXCLUDED_LIGHT,
    FAULT_KEY_LINE,
    FAULT_KEY_COUNT,
    FAULT_ENVELOPE_SHAPE,
    FAULT_CHANNEL_COUNT,
    FAULT_UNCLOSED_PLUGIN,
    FAULT_UNKNOWN_ENTRY,
    // The number of kinds above, which sizes Reader::reported; it is no fault itself.
    FAULT_COUNT
};

// The item references of one node of the file, resolved after the main pass.
struct References {
    // Item ids as the file gives them, 0 while the node has no such key; they become nodes only
    // after the main pass, when every item of the file exists.
    int parent = 0;
    int target = 0;
    int goal = 0;
    // Set, besides parent, only for a bone whose parent id has the bone prefix 4, so the
    // resolution can tell a bone parent from any other.
    int boneParent = 0;
};

// The references of the file's nodes, in the order the nodes stand in the file.
class ReferenceList {
public:
    References& operator[](Node* node) {
        // A node's references stand together in the file: the last node asked for is found
        // without the index.
        if (m_last < m_entries.size() && m_entries[m_last].first == node)
            return m_entries[m_last].second;
        // emplace adds the index only for a new node, and only then is an entry appended, so a
        // node keeps the place of its first request.
        auto it = m_index.emplace(node, m_entries.size());
        if (it.second) m_entries.emplace_back(node, References());
        m_last = it.first->second;
        return m_entries[m_last].second;
    }
    // The slot is nulled, not removed, so the indices m_index holds for later entries stay valid;
    // asking for the node again afterwards appends a new entry at the end.
    void erase(Node* node) {
        auto it = m_index.find(node);
        if (it == m_index.end()) return;
        m_entries[it->second].first = nullptr;
        m_index.erase(it);
    }
    // Entries of erased nodes have a null node.
    const std::vector<std::pair<Node*, References>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<Node*, References>> m_entries;
    std::unordered_map<Node*, size_t> m_index;
    // (size_t)-1 lies past any size, so the first request fails the cache test.
    size_t m_last = (size_t)-1;
};

// Case is ignored and the token needs at least the four bytes of the suffix: "Ship.LWO" matches,
// ".lw" does not.
bool endsWithLwo(const char* token) {
    size_t n = strlen(token);
    return n >= 4 && strcasecmp(token + n - 4, ".lwo") == 0;
}

}  // namespace

// The state of one load.
struct LW6Scene::Reader {
    // The file's name already quoted as the log messages print it.
    std::string fileName;
    // Pushed in text order and so sorted, which the binary searches of lineAt and lineEnd need.
    std::vector<int> lineFeeds;  // offsets of the line feeds of the text
    // Indexed by token; fileNameOfLine puts these bytes back to rebuild a name with the file's own
    // spacing.
    std::string terminators;     // per token, the byte of the text its cut replaced
    // One flag per Fault kind, set by the first report of that kind in this load.
    bool reported[FAULT_COUNT] = {};

    // The kind of the current item, which picks the node that item() gives to the keys of any
    // item.
    int kind = KIND_NONE;
    // The sizes of the object, light and camera lists before this file, so the file's ids and
    // indices count from its own first item when several files load into one scene.
    int objectBase = 0, lightBase = 0, cameraBase = 0;
    // The current item of each list as an absolute index; each starts one below its base and the
    // key that opens an item raises it. boneIndex counts per object from 0.
    int objectIndex = -1, lightIndex = -1, cameraIndex = -1, boneIndex = -1;
    // The poly mesh that AddBone adds to; BoneFalloffType sets it and opening an object clears it,
    // so bones never land on an earlier object's mesh.
    PolyMesh* boneMesh = nullptr;
    // The bone the bone keys fill, null when the last AddBone could make none.
    Bone* bone = nullptr;
    // The pending ids of every item this file opened, in file order.
    ReferenceList references;
    std::vector<Bone*> bones;

    // The 1-based line of an offset of the text.
    int lineAt(long offset) const {
        return 1 + (int)(std::lower_bound(lineFeeds.begin(), lineFeeds.end(), offset) -
                         lineFeeds.begin());
    }
    // The offset of the line feed that ends the line of an offset (LONG_MAX for the last line).
    long lineEnd(long offset) const {
        // Tokens of the same line have offsets below the one returned, which is how the readers
        // stop at a line's end.
        auto it = std::lower_bound(lineFeeds.begin(), lineFeeds.end(), offset);
        return it == lineFeeds.end() ? LONG_MAX : *it;
    }
};

// Text and tokens ----------------------------------------------------------------------------

namespace {

// One run of the tokeniser over the zero-terminated text; with write, the tokens are cut and
// entered, and the byte each cut replaced goes to ends. Gives the number of tokens.
int tokenise(char* text, char** table, char* ends, bool write) {
    // Both runs walk the text the same way and the dry run neither cuts nor writes, so its count
    // is exactly the number of entries the write run fills.
    int count = 0;
    char* p = text;
    while (*p) {
        // Control bytes and the space separate tokens and are stepped over.
        if ((signed char)*p < 0x21) {
            ++p;
            continue;
        }
        // A quoted token starts after its quote and runs to the next quote, which is cut, so
        // spaces inside stay in the token; without a closing quote it runs to the end of the text
        // and its saved byte is 0.
        if (*p == '"') {
            char* start = p + 1;
            char* q = start;
            while (*q && *q != '"') ++q;
            if (write) {
                table[count] = start;
                ends[count] = *q;
            }
            ++count;
            if (*q) {
                if (write) *q = 0;
                p = q + 1;
            } else {
                // The text's end is not stepped past, so the loop ends on it.
                p = q;
            }
            continue;
        }
        // A bare token ends at the first byte at or below space; that byte is saved and cut, and a
        // quote inside a bare token is an ordinary byte.
        char* start = p;
        while ((unsigned char)*p > 0x20) ++p;
        if (write) {
            table[count] = start;
            ends[count] = *p;
        }
        ++count;
        if (*p) {
            if (write) *p = 0;
            ++p;
        }
    }
    return count;
}

}  // namespace

// Negative indices and those at or past the count both give EMPTY.
static const char* tokenAt(char** tokens, int count, int index) {
    return index >= 0 && index < count ? tokens[index] : EMPTY;
}

// The index never grows past the count, so after the last token every call gives EMPTY and leaves
// the index at the count.
std::string LW6Scene::nextToken() {
    const char* t = tokenAt(m_tokens, m_tokenCount, m_tokenIndex);
    if (m_tokenIndex < m_tokenCount) ++m_tokenIndex;
    return t;
}

// The reader's own token access without a string copy.
static const char* take(char** tokens, int count, int& index) {
    const char* t = tokenAt(tokens, count, index);
    if (index < count) ++index;
    return t;
}

// Values beyond int clamp instead of wrapping: "3000000000" gives INT_MAX, "-3000000000" gives
// INT_MIN, and a token without leading digits gives 0.
static int saturatingInt(const char* t) {
    errno = 0;
    long long v = strtoll(t, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

int LW6Scene::nextInt() { return saturatingInt(take(m_tokens, m_tokenCount, m_tokenIndex)); }

// The index is kept before take moves it, so the report names the line of the token read.
// Infinities, NaN and overflow such as 1e999 all come out as 0.
double LW6Scene::nextFloat() {
    int index = m_tokenIndex;
    double v = strtod(take(m_tokens, m_tokenCount, m_tokenIndex), nullptr);
    if (isfinite(v)) return v;
    if (m_reader && !m_reader->reported[FAULT_NOT_FINITE]) {
        m_reader->reported[FAULT_NOT_FINITE] = true;
        g_log << m_reader->fileName << ", line "
              << m_reader->lineAt(m_tokens[index] - m_text)
              << ": a number that is not finite reads as 0" << std::endl;
    }
    return 0.0;
}

// Reads hexadecimal, so "10000002" gives 0x10000002, the object at offset 2 of this file in
// findItem; a token with no hex digits gives 0, which names no item.
int LW6Scene::nextItemId() {
    const char* t = take(m_tokens, m_tokenCount, m_tokenIndex);
    char* end = nullptr;
    unsigned long v = strtoul(t, &end, 16);
    if (end == t) return 0;
    return (int)(unsigned)v;
}

// Remembers whether a "{" came before the name; skipEntry reads this flag, so it must follow the
// nextBlockName that read the entry.
std::string LW6Scene::nextBlockName() {
    m_blockNameOpened = strcmp(tokenAt(m_tokens, m_tokenCount, m_tokenIndex), "{") == 0;
    if (m_blockNameOpened) ++m_tokenIndex;
    return nextToken();
}

// Only a "}" is taken; any other token stays for the caller.
bool LW6Scene::endOfBlock() {
    if (strcmp(tokenAt(m_tokens, m_tokenCount, m_tokenIndex), "}") != 0) return false;
    ++m_tokenIndex;
    return true;
}

// Starts on the block's own "{" and ends after its matching "}": for "{ a { b } }" the first "}"
// lowers depth from 1 to 0 and the second, at depth 0, ends the skip.
void LW6Scene::skipBlock() {
    // The first token is never taken as an opening; every "{" reached opens a nested block.
    int depth = 0;
    while (m_tokenIndex < m_tokenCount) {
        if (strcmp(m_tokens[m_tokenIndex], "}") == 0) {
            ++m_tokenIndex;
            if (depth-- == 0) return;
            continue;
        }
        ++m_tokenIndex;
        if (m_tokenIndex < m_tokenCount && strcmp(m_tokens[m_tokenIndex], "{") == 0) ++depth;
    }
    reportUnclosedBlock();
}

// Starts inside a block whose "{" is already taken and ends after the "}" that closes it: "a { b }
// }" opens one level, closes it, then returns after the last brace.
void LW6Scene::skipNamedBlock() {
    int depth = 0;
    while (m_tokenIndex < m_tokenCount) {
        const char* t = m_tokens[m_tokenIndex++];
        if (strcmp(t, "{") == 0)
            ++depth;
        else if (strcmp(t, "}") == 0 && depth-- == 0)
            return;
    }
    reportUnclosedBlock();
}

// The line is the file's last, since an open block is found only at the end of the tokens.
void LW6Scene::reportUnclosedBlock() {
    if (m_reader && !m_reader->reported[FAULT_UNCLOSED_BLOCK]) {
        m_reader->reported[FAULT_UNCLOSED_BLOCK] = true;
        g_log << m_reader->fileName << ", line " << m_reader->lineAt(LONG_MAX)
              << ": a block is not closed before the end of the file" << std::endl;
    }
}

// Must follow the nextBlockName that read the entry's name, whose flag decides how much goes. With
// where set, the first unknown entry of the load is reported by the name just taken.
void LW6Scene::skipEntry(const char* where) {
    if (where && m_reader && m_tokenIndex > 0 && !m_reader->reported[FAULT_UNKNOWN_ENTRY]) {
        m_reader->reported[FAULT_UNKNOWN_ENTRY] = true;
        reportAtToken(m_tokenIndex - 1, std::string(where) + " holds the unknown entry \"" +
                                            quotedName(m_tokens[m_tokenIndex - 1]) +
                                            "\"; it is skipped");
    }
    if (m_blockNameOpened) {
        skipNamedBlock();
        return;
    }
    // Otherwise the rest of the name's line goes, stopping before a "}" that closes the enclosing
    // block; a "{" on that line takes its whole block with it. Without a reader only the name was
    // taken.
    if (!m_reader || m_tokenIndex == 0 || m_tokenIndex > m_tokenCount) return;
    long end = m_reader->lineEnd(m_tokens[m_tokenIndex - 1] - m_text);
    while (m_tokenIndex < m_tokenCount && m_tokens[m_tokenIndex] - m_text < end &&
           strcmp(m_tokens[m_tokenIndex], "}") != 0) {
        if (strcmp(m_tokens[m_tokenIndex++], "{") == 0) {
            skipNamedBlock();
            return;
        }
    }
}

// Item ids -----------------------------------------------------------------------------------

Node* LW6Scene::findItem(int id, int objectBase, int lightBase, int cameraBase) {
    // The top four bits pick the list and the low 28 bits an offset from this file's base: with
    // lightBase 3, 0x20000001 gives lit[4]. Zero, negative ids, ids from 0x50000000 up and offsets
    // outside the list all give null.
    if (id <= 0 || id >= 0x50000000) return nullptr;
    long n = id & 0x0FFFFFFF;
    switch (id >> 28) {
    case 1: {
        long i = objectBase + n;
        return i >= 0 && i < obj.getSize() ? obj[(int)i] : nullptr;
    }
    case 2: {
        long i = lightBase + n;
        return i >= 0 && i < lit.getSize() ? lit[(int)i] : nullptr;
    }
    case 3: {
        long i = cameraBase + n;
        return i >= 0 && i < cam.getSize() ? cam[(int)i] : nullptr;
    }
    case 4: {
        // A bone id holds the object offset in its low 16 bits and the bone's number in bits 16 to
        // 27: with objectBase 0, 0x40030002 gives bone 3 of object 2's poly mesh; an object
        // without a poly mesh gives null.
        int i = (objectBase + (id & 0xFFFF)) % 65536;
        if (i < 0 || i >= obj.getSize() || !obj[i]) return nullptr;
        Drawable* mesh = obj[i]->getMesh();
        PolyMesh* poly = mesh ? mesh->asPolyMesh() : nullptr;
        return poly ? poly->getBone((id >> 16) & 0xFFF) : nullptr;
    }
    default:
        return nullptr;
    }
}

// Outside a load the scene's own name stands for the file, and an index outside the tokens leaves
// the line out.
std::string LW6Scene::tokenOrigin(int index) const {
    std::string origin = m_reader ? m_reader->fileName : quotedName(getName().c_str());
    if (m_reader && index >= 0 && index < m_tokenCount)
        origin += ", line " + std::to_string(m_reader->lineAt(m_tokens[index] - m_text));
    return origin;
}

void LW6Scene::reportAtToken(int index, const std::string& text) {
    g_log << tokenOrigin(index) << ": " << text << std::endl;
}

// A negative count skips nothing and one past the end stops at the end; each such case is reported
// with the line of countIndex.
void LW6Scene::skipTokens(long count, int countIndex, const char* what) {
    long left = m_tokenCount - m_tokenIndex;
    if (count < 0 || count > left) {
        reportAtToken(countIndex, std::string(what) + " of " + std::to_string(count) +
                                      " tokens runs past the end of the file");
        count = count < 0 ? 0 : left;
    }
    m_tokenIndex += (int)count;
}

// Outside a load all three bases are 0, so ids count from the start of each list.
Node* LW6Scene::findFileItem(int id) {
    if (!m_reader) return findItem(id, 0, 0, 0);
    return findItem(id, m_reader->objectBase, m_reader->lightBase, m_reader->cameraBase);
}

Object* LW6Scene::findObjectByName(const std::string& name) {
    return findFirstObject(name);
}

// Envelopes and motions ----------------------------------------------------------------------


namespace {

// One key of an envelope block as its line gives it.
struct KeyLine {
    float value = 0, time = 0;
    int shape = 0;
    // The parameters after the shape; makeEnvelope reads p[0..2] for shape 0, p[3..4] for shapes 1
    // and 2, and p[0..3] for shape 5.
    float p[6] = {};
};

// True only for a token that is exactly one brace.
bool isBrace(const char* t) { return (t[0] == '{' || t[0] == '}') && t[1] == 0; }

}  // namespace

// The keys of an envelope block, each from its own "Key" line, and its behaviours. Reads from the
// key count on; the index ends at the block's "}", or, in a block that holds other than keys and
// behaviours, where the reading picks up again: the next "}", "{", "Channel" or scene key.
class EnvelopeBlock {
public:
    // With degrees, each key value turns into radians as it is read; times and parameters never
    // do.
    EnvelopeBlock(LW6Scene& scene, bool degrees) : s(scene), m_degrees(degrees) {}

    std::vector<KeyLine> keys;
    // Used only when the block has a Behaviors line.
    int pre = 1, post = 1;
    bool behaviors = false;

    // Expects the index on the key count. Every Key line is read whatever the count says; a
    // shortfall at the end of the file and any other mismatch are reported as different faults.
    // The closing brace is left for the caller.
    void read() {
        int countIndex = s.m_tokenIndex;
        long count = s.nextInt();
        while (s.m_tokenIndex < s.m_tokenCount && strcmp(s.m_tokens[s.m_tokenIndex], "Key") == 0)
            readKey();
        if ((long)keys.size() != count) {
            if (s.m_tokenIndex >= s.m_tokenCount && (long)keys.size() < count)
                reportCount(countIndex, "envelope", count, "keys");
            else
                fault(FAULT_KEY_COUNT, countIndex,
                      "an envelope of " + std::to_string(count) + " keys holds " +
                          std::to_string(keys.size()) + "; the keys it holds are read");
        }
        if (s.m_tokenIndex < s.m_tokenCount &&
            strcmp(s.m_tokens[s.m_tokenIndex], "Behaviors") == 0) {
            int at = s.m_tokenIndex++;
            long end = lineEnd(at);
            behaviors = true;
            // Up to two behaviour numbers are taken, only from the Behaviors line itself; a
            // missing one keeps the default 1.
            if (onLine(end)) pre = s.nextInt();
            if (onLine(end)) post = s.nextInt();
        }
        // Anything but the closing brace means damage; reading moves to the next token where keys
        // can be told apart again.
        if (s.m_tokenIndex < s.m_tokenCount && strcmp(s.m_tokens[s.m_tokenIndex], "}") != 0) {
            fault(FAULT_ENVELOPE_SHAPE, s.m_tokenIndex,
                  "an envelope holds other than its keys and behaviours; reading goes on after it");
            resynchronise();
        }
    }

private:
    // Takes "Key" and then up to nine values from its own line; the line's end or a brace stops
    // early and unread fields stay 0. For "Key 1 0 3" the key is linear with value 1 at time 0,
    // and the short line is reported once.
    void readKey() {
        int keyIndex = s.m_tokenIndex++;
        long end = lineEnd(keyIndex);
        KeyLine key;
        int got = 0;
        if (onLine(end)) {
            double v = s.nextFloat();
            key.value = (float)(m_degrees ? v * DEG_TO_RAD : v);
            ++got;
        }
        if (onLine(end)) {
            key.time = (float)s.nextFloat();
            ++got;
        }
        if (onLine(end)) {
            key.shape = s.nextInt();
            ++got;
        }
        for (int i = 0; i < 6 && onLine(end); ++i, ++got) key.p[i] = (float)s.nextFloat();
        int extra = 0;
        // Values past the ninth are stepped over only with a reader, since only then is the line's
        // end known.
        if (s.m_reader)
            for (; onLine(end); ++extra) ++s.m_tokenIndex;
        if (got != 9 || extra)
            fault(FAULT_KEY_LINE, keyIndex,
                  "a key line holds " + std::to_string(got + extra) +
                      " values where 9 belong; the values it holds are taken");
        keys.push_back(key);
    }

    // Whether the token at the index stands on the line that ends at end and is no brace.
    bool onLine(long end) const {
        // Without a reader lineEnd gives LONG_MAX, so only a brace or the end of the tokens stops
        // a line.
        return s.m_tokenIndex < s.m_tokenCount && s.m_tokens[s.m_tokenIndex] - s.m_text < end &&
               !isBrace(s.m_tokens[s.m_tokenIndex]);
    }
    long lineEnd(int index) const {
        return s.m_reader ? s.m_reader->lineEnd(s.m_tokens[index] - s.m_text) : LONG_MAX;
    }
    void resynchronise();
    void fault(Fault kind, int index, const std::string& text) {
        // Reports once per kind and load, and never outside a load.
        if (!s.m_reader || s.m_reader->reported[kind]) return;
        s.m_reader->reported[kind] = true;
        s.reportAtToken(index, text);
    }
    void reportCount(int index, const char* what, long count, const char* unit) {
        if (!s.m_reader || s.m_reader->reported[FAULT_COUNT_PAST_END]) return;
        s.m_reader->reported[FAULT_COUNT_PAST_END] = true;
        s.reportAtToken(index, std::string(what) + " of " + std::to_string(count) + " " + unit +
                                   " runs past the end of the file");
    }

    LW6Scene& s;
    bool m_degrees;
};

// Steps over "{" and "Envelope" without checking them and gives the caller a new envelope even
// when it has no key; the closing "}" stays unread.
Envelope* LW6Scene::readCurve(bool degrees) {
    m_tokenIndex = std::min(m_tokenIndex + 2, m_tokenCount);  // "{" "Envelope"
    EnvelopeBlock block(*this, degrees);
    block.read();
    return makeEnvelope(block);
}

Envelope* LW6Scene::makeEnvelope(const EnvelopeBlock& block) {
    Envelope* envelope = new Envelope();
    for (const KeyLine& k : block.keys) {
        const float* p = k.p;
        // The shape picks how the key interpolates; a shape outside 0 to 5 drops the key, reported
        // only above assert level 2.
        switch (k.shape) {
        case 0: envelope->addKeyTCB(k.time, k.value, p[0], p[1], p[2]); break;
        case 1: envelope->addKeyHermite(k.time, k.value, p[3], p[4]); break;
        case 2: envelope->addKeyBezier(k.time, k.value, p[3], p[4]); break;
        case 3: envelope->addKeyLinear(k.time, k.value); break;
        case 4: envelope->addKeyStepped(k.time, k.value); break;
        case 5: envelope->addKeyBezier2D(k.time, k.value, p[0], p[1], p[2], p[3]); break;
        default:
            if (g_assertLevel > 2) reportCheckFailed(__FILE__, __LINE__, "unsupported curvetype");
            break;
        }
    }
    // Without a Behaviors line the envelope keeps its own behaviours.
    if (block.behaviors) {
        envelope->setPreBehavior(block.pre);
        envelope->setPostBehavior(block.post);
    }
    return envelope;
}

// start keeps the position of the block's "{" for the report, since reading moves the index.
void LW6Scene::readChannelValue(EnvelopedValue* value, bool degrees) {
    int start = m_tokenIndex;
    m_tokenIndex = std::min(m_tokenIndex + 2, m_tokenCount);  // "{" "Envelope"
    EnvelopeBlock block(*this, degrees);
    block.read();
    if (block.keys.size() <= 1) {
        // None or one key: a constant (no key leaves the value as it was).
        if (!block.keys.empty() && value) value->setValue(block.keys[0].value);
    } else {
        // Two or more keys make an envelope handed to the value; with no value it is released at
        // once so nothing keeps it.
        Envelope* envelope = makeEnvelope(block);
        if (value)
            value->setAnimator(envelope);
        else
            envelope->release();
    }
    // The block's "}" is taken here; it is reported missing only when the file ends before it,
    // once per load.
    if (!endOfBlock() && m_tokenIndex >= m_tokenCount && m_reader &&
        !m_reader->reported[FAULT_MISSING_VALUE]) {
        m_reader->reported[FAULT_MISSING_VALUE] = true;
        g_log << m_reader->fileName << ", line "
              << m_reader->lineAt(start < m_tokenCount ? m_tokens[start] - m_text : LONG_MAX)
              << ": an envelope ends with the file" << std::endl;
    }
}

// The index stands on "(envelope)", which is stepped over; the clamp keeps the index at the count
// when called at the end.
void LW6Scene::readEnvelopedValue(EnvelopedValue* value, bool degrees) {
    ++m_tokenIndex;  // "(envelope)"
    if (m_tokenIndex > m_tokenCount) m_tokenIndex = m_tokenCount;
    readChannelValue(value, degrees);
}

void LW6Scene::readMotion(Node* node) {
    // The motion key is already taken; the next token is passed over unread as "NumChannels", and
    // countIndex then points at the count for the reports.
    int countIndex = std::min(m_tokenIndex + 1, m_tokenCount);
    m_tokenIndex = countIndex;  // "NumChannels"
    long m = nextInt();
    long channels = 0;
    // Every "Channel" entry is read, whatever the count says.
    while (m_tokenIndex < m_tokenCount && strcmp(m_tokens[m_tokenIndex], "Channel") == 0) {
        ++m_tokenIndex;
        // k is the channel number: 0 to 8 read into the node's channel of that number, or into a
        // throwaway value without a node, and any other number skips its block.
        int k = nextInt();
        ++channels;
        // A Channel line without a block is counted but reads nothing.
        if (m_tokenIndex >= m_tokenCount || strcmp(m_tokens[m_tokenIndex], "{") != 0) continue;
        if (k >= 0 && k <= 8) {
            EnvelopedValue dropped;
            readChannelValue(node ? node->getChannel(k) : &dropped, false);
        } else {
            skipBlock();
        }
    }
    // A mismatch that ends with the file short of the count is the past-end fault; any other is
    // the channel-count fault, each once per load.
    if (channels == m || !m_reader) return;
    if (m_tokenIndex >= m_tokenCount && channels < m) {
        if (!m_reader->reported[FAULT_COUNT_PAST_END]) {
            m_reader->reported[FAULT_COUNT_PAST_END] = true;
            reportAtToken(countIndex, "motion of " + std::to_string(m) +
                                          " channels runs past the end of the file");
        }
    } else if (!m_reader->reported[FAULT_CHANNEL_COUNT]) {
        m_reader->reported[FAULT_CHANNEL_COUNT] = true;
        reportAtToken(countIndex, "a motion of " + std::to_string(m) + " channels holds " +
                                      std::to_string(channels) +
                                      "; the channels it holds are read");
    }
}

// Clips --------------------------------------------------------------------------------------

Texture* LW6Scene::readClip(Binfile* archive) {
    // An entry of another name goes whole: a block with the "{" its name came with.
    if (nextBlockName() != "Clip") {
        // With no where given, the skip of a foreign entry is silent.
        skipEntry();
        return nullptr;
    }
    Texture* last = nullptr;
    // Sub-entries are read by name until the Clip block's "}" or the end of the tokens; unknown
    // names are skipped.
    while (m_tokenIndex < m_tokenCount && !endOfBlock()) {
        std::string block = nextBlockName();
        if (block == "Still") {
            std::string path = nextToken();
            // A drive letter straight followed by a name gets a slash: "D:tex\a.png" becomes
            // "D:/tex\a.png".
            if (path.size() >= 2 && path[1] == ':' &&
                (path.size() < 3 || (path[2] != '/' && path[2] != '\\')))
                path.insert(2, "/");
            // A path containing "_nodxt" loses TEX_CONVERT and keeps only mip maps.
            int flags = path.find("_nodxt") != std::string::npos ? TEX_MIPMAPS
                                                                  : TEX_CONVERT | TEX_MIPMAPS;
            // A texture the owner finds for the path and flags is reused; otherwise a new image
            // texture is registered with the owner. Without an owner no texture is made.
            Texture* texture = m_owner ? m_owner->findTexture(path.c_str(), flags) : nullptr;
            if (!texture && m_owner) {
                ImageTexture* image = new ImageTexture(getEngine());
                m_owner->addTexture(image);
                image->setSource(archive, path.c_str(), true);
                image->setFlags(flags);
                texture = image;
            }
            // With several Still entries the clip gives the last one.
            last = texture;
            // The token after the path is taken unread.
            nextToken();
        } else if (block == "Sequence") {
            // Six numbers and three tokens are taken unread.
            for (int i = 0; i < 6; ++i) nextInt();
            nextToken();
            nextToken();
            nextToken();
        } else if (block == "Flags") {
            nextItemId();
        } else if (block == "Times") {
            double t[5];
            // Of the five time values only the third is kept, as the frame rate of the last
            // Still's texture; a Times before any Still drops it.
            for (double& x : t) x = nextFloat();
            if (last) last->m_frameRate = (float)t[2];
        } else if (block == "Negative") {
            nextInt();
        } else {
            skipEntry();
        }
    }
    return last;
}

// The load -----------------------------------------------------------------------------------

namespace {

// The keys the main pass knows; their order only groups them, K_NONE aside.
enum Key {
    K_NONE,
    // scene
    K_FirstFrame, K_LastFrame, K_PreviewFirstFrame, K_PreviewLastFrame, K_FramesPerSecond,
    K_AmbientColor, K_AmbientIntensity, K_GlobalLightIntensity, K_GlobalFlareIntensity, K_BGImage,
    K_BackdropColor, K_FogType, K_FogMinDistance, K_FogMaxDistance, K_FogColor, K_BackdropFog,
    K_trx_BackdropWithoutFog, K_GridNumber, K_GridSize, K_Plugin, K_Comment,
    // objects
    K_LoadObjectLayer, K_AddNullObject, K_UnseenByCamera, K_UnseenByRays, K_ObjectMotion,
    K_trx_ObjectMaterial, K_UnaffectedByFog, K_MatteColor, K_ShadowOptions, K_BumpDisplacement,
    K_ExcludeLight,
    // any item
    K_HController, K_PController, K_BController, K_PathAlignLookAhead, K_GoalObject,
    K_MatchGoalOrientation, K_trx_RotationOrder, K_PivotPosition, K_PivotRotation, K_ParentItem,
    K_TargetItem,
    // bones
    K_BoneFalloffType, K_AddBone, K_BoneName, K_BoneMotion, K_BoneRestPosition,
    K_BoneRestDirection, K_BoneRestLength, K_BoneStrength, K_ScaleBoneStrength,
    K_BoneLimitedRange, K_BoneMinRange, K_BoneMaxRange, K_BoneWeightMapName,
    // lights
    K_AddLight, K_LightName, K_LightMotion, K_LightType, K_LightColor, K_LightIntensity,
    K_LightFalloffType, K_LightRange, K_LightConeAngle, K_LightEdgeAngle, K_LightQuality,
    K_AffectDiffuse, K_AffectSpecular, K_AffectOpenGL, K_LightProjImage, K_ShadowType,
    K_ShadowColor, K_ShadowMapSize, K_ShadowFuzziness, K_LensFlare, K_FlareIntensity,
    K_LensFlareOptions, K_FlareNominalDistance, K_LensFlareFade, K_FlareRotationAngle,
    // cameras
    K_AddCamera, K_CameraName, K_CameraMotion, K_ZoomFactor, K_EyeSeparation, K_trx_ViewAxis,
    K_trx_EnvMinDistance, K_trx_EnvMaxDistance,
};

// Built on first use; lookups are exact, case included. The views point at string literals, so
// they stay valid for the program's life.
const std::unordered_map<std::string_view, Key>& keyTable() {
    static const std::unordered_map<std::string_view, Key> table = {
#define KEY(name) {#name, K_##name}
        KEY(FirstFrame), KEY(LastFrame), KEY(PreviewFirstFrame), KEY(PreviewLastFrame),
        KEY(FramesPerSecond), KEY(AmbientColor), KEY(AmbientIntensity),
        KEY(GlobalLightIntensity), KEY(GlobalFlareIntensity), KEY(BGImage), KEY(BackdropColor),
        KEY(FogType), KEY(FogMinDistance), KEY(FogMaxDistance), KEY(FogColor), KEY(BackdropFog),
        KEY(trx_BackdropWithoutFog), KEY(GridNumber), KEY(GridSize), KEY(Plugin),
        {"//", K_Comment},
        KEY(LoadObjectLayer), KEY(AddNullObject), KEY(UnseenByCamera), KEY(UnseenByRays),
        KEY(ObjectMotion), KEY(trx_ObjectMaterial), KEY(UnaffectedByFog), KEY(MatteColor),
        KEY(ShadowOptions), KEY(BumpDisplacement), KEY(ExcludeLight),
        KEY(HController), KEY(PController), KEY(BController), KEY(PathAlignLookAhead),
        KEY(GoalObject), KEY(MatchGoalOrientation), KEY(trx_RotationOrder), KEY(PivotPosition),
        KEY(PivotRotation), KEY(ParentItem), KEY(TargetItem),
        KEY(BoneFalloffType), KEY(AddBone), KEY(BoneName), KEY(BoneMotion),
        KEY(BoneRestPosition), KEY(BoneRestDirection), KEY(BoneRestLength), KEY(BoneStrength),
        KEY(ScaleBoneStrength), KEY(BoneLimitedRange), KEY(BoneMinRange), KEY(BoneMaxRange),
        KEY(BoneWeightMapName),
        KEY(AddLight), KEY(LightName), KEY(LightMotion), KEY(LightType), KEY(LightColor),
        KEY(LightIntensity), KEY(LightFalloffType), KEY(LightRange), KEY(LightConeAngle),
        KEY(LightEdgeAngle), KEY(LightQuality), KEY(AffectDiffuse), KEY(AffectSpecular),
        KEY(AffectOpenGL), KEY(LightProjImage), KEY(ShadowType), KEY(ShadowColor),
        KEY(ShadowMapSize), KEY(ShadowFuzziness), KEY(LensFlare), KEY(FlareIntensity),
        KEY(LensFlareOptions), KEY(FlareNominalDistance), KEY(LensFlareFade),
        KEY(FlareRotationAngle),
        KEY(AddCamera), KEY(CameraName), KEY(CameraMotion), KEY(ZoomFactor), KEY(EyeSeparation),
        KEY(trx_ViewAxis), KEY(trx_EnvMinDistance), KEY(trx_EnvMaxDistance),
#undef KEY
    };
    return table;
}

// A key of the main pass: where the reading of a damaged block picks up again.
bool isSceneKey(const char* token) { return keyTable().count(std::string_view(token)) != 0; }

// A Plugin key or an EndPlugin ends any plugin block, closed or not.
bool isPluginEdge(const char* token) {
    return strcmp(token, "EndPlugin") == 0 || strcmp(token, "Plugin") == 0;
}

}  // namespace

// Stops without taking the token, so the enclosing reader sees the brace, the next Channel or the
// key where reading goes on.
void EnvelopeBlock::resynchronise() {
    while (s.m_tokenIndex < s.m_tokenCount) {
        const char* t = s.m_tokens[s.m_tokenIndex];
        if (isBrace(t) || strcmp(t, "Channel") == 0 || isSceneKey(t)) return;
        ++s.m_tokenIndex;
    }
}

// Gives the index of the "}" that closes the block, or -1 when EndPlugin or a scene key comes
// first or the tokens run out. A SUBBLOCK block allows no "{", SUBBLOCKS counts nested pairs, and
// other shapes pass over a "{".
int LW6Scene::closingBraceAhead(int from, PluginBlock::Shape shape) const {
    int depth = 0;
    for (int i = from; i < m_tokenCount; ++i) {
        const char* t = m_tokens[i];
        if (strcmp(t, "EndPlugin") == 0 || isSceneKey(t)) return -1;
        if (strcmp(t, "}") == 0) {
            if (depth == 0) return i;
            --depth;
        } else if (strcmp(t, "{") == 0) {
            if (shape == PluginBlock::SUBBLOCK) return -1;
            if (shape == PluginBlock::SUBBLOCKS) ++depth;
        }
    }
    return -1;
}

// A "}" is taken and ends the block. The block also ends without its brace at the end of the
// tokens, at Plugin or EndPlugin, or at a "{" in a SUBBLOCK block; the token that ended it then
// stays unread.
bool LW6Scene::endOfPluginBlock(PluginBlock& block) {
    const char* t = tokenAt(m_tokens, m_tokenCount, m_tokenIndex);
    if (strcmp(t, "}") == 0) {
        ++m_tokenIndex;
        return true;
    }
    bool open = m_tokenIndex >= m_tokenCount || isPluginEdge(t) ||
                (block.shape == PluginBlock::SUBBLOCK && strcmp(t, "{") == 0);
    // The lookahead result is kept in closedAt, so keys before that brace count as the block's own
    // without another search; -1 from the search ends the block.
    if (!open && m_tokenIndex >= block.closedAt && isSceneKey(t)) {
        // A scene key is the block's own when the block's "}" follows before any other.
        block.closedAt = closingBraceAhead(m_tokenIndex + 1, block.shape);
        open = block.closedAt < 0;
    }
    if (!open) return false;
    // Reported once per load at the block's start, naming where reading goes on.
    if (m_reader && !m_reader->reported[FAULT_UNCLOSED_PLUGIN]) {
        m_reader->reported[FAULT_UNCLOSED_PLUGIN] = true;
        std::string goesOn = "the file ends in it";
        if (m_tokenIndex < m_tokenCount)
            goesOn = "the reading goes on at line " +
                     std::to_string(m_reader->lineAt(m_tokens[m_tokenIndex] - m_text));
        reportAtToken(block.start, std::string(block.what) + " has no closing \"}\"; " + goesOn);
    }
    return true;
}

// Every token up to where endOfPluginBlock finds the end is stepped over unread.
void LW6Scene::skipPluginBlock(PluginBlock& block) {
    while (!endOfPluginBlock(block)) ++m_tokenIndex;
}

// The main pass over one file, with the helpers that need the scene's token state. Declared as a
// friend through LW6Scene::Reader; kept in one class so that the keys read like their table.
class SceneFileKeys {
public:
    // start and span are the part of the loading bar this file fills.
    SceneFileKeys(LW6Scene* scene, LW6Scene::Reader* reader, Binfile* archive,
                  LoadingScreen* screen, float start, float span)
        : s(*scene), r(*reader), archive(archive), screen(screen), start(start), span(span) {}

    void run(int from);

private:
    const char* peek() const { return tokenAt(s.m_tokens, s.m_tokenCount, s.m_tokenIndex); }
    const char* token() { return take(s.m_tokens, s.m_tokenCount, s.m_tokenIndex); }
    // I, F, D and H read an int, a float, degrees as radians and a hexadecimal item id, each
    // taking one token.
    int I() { return s.nextInt(); }
    float F() { return (float)s.nextFloat(); }
    float D() { return (float)(s.nextFloat() * DEG_TO_RAD); }
    int H() { return s.nextItemId(); }
    // Gives -1 for an index at or past the end, which the callers compare like any line.
    long lineOf(int index) const {
        return index < s.m_tokenCount ? r.lineAt(s.m_tokens[index] - s.m_text) : -1;
    }
    // A value is either the "(envelope)" marker with an envelope block, or one plain number.
    void E(EnvelopedValue& value) {
        if (strcasecmp(peek(), "(envelope)") == 0)
            s.readEnvelopedValue(&value, false);
        else
            value.setValue(F());
    }
    // One marker covers three envelope blocks in a row, one per channel; a plain colour is three
    // numbers.
    void E3(EnvelopedValue& r0, EnvelopedValue& g0, EnvelopedValue& b0) {
        if (strcasecmp(peek(), "(envelope)") == 0) {
            ++s.m_tokenIndex;
            s.readChannelValue(&r0, false);
            s.readChannelValue(&g0, false);
            s.readChannelValue(&b0, false);
        } else {
            r0.setValue(F());
            g0.setValue(F());
            b0.setValue(F());
        }
    }
    Vec3 F3() {
        float x = F(), y = F(), z = F();
        return Vec3(x, y, z);
    }
    // Heading, pitch, bank in degrees as (pitch, heading, bank) in radians.
    Vec3 HPB() {
        // Read in file order: "90 0 0" gives (0, pi/2, 0).
        float h = D(), p = D(), b = D();
        return Vec3(p, h, b);
    }
    // The line's own text from the token at the index through the first token ending in ".lwo"
    // (else through the line's last token): the bytes between the tokens as the file has them,
    // without the quotes around quoted tokens.
    std::string fileNameOfLine() {
        // Starts at the current token and stops after the first ".lwo" token, so a trailing token
        // stays for the main pass: "Objects/My  Ship.lwo x" gives "Objects/My  Ship.lwo" with both
        // spaces kept.
        std::string name;
        // The line is that of the token before, so a name on the next line is not taken.
        long line = lineOf(s.m_tokenIndex - 1);
        int previous = -1;
        while (s.m_tokenIndex < s.m_tokenCount && lineOf(s.m_tokenIndex) == line) {
            int index = s.m_tokenIndex;
            const char* t = token();
            if (previous >= 0) {
                const char* cut = s.m_tokens[previous] + strlen(s.m_tokens[previous]);
                // The byte the cut replaced comes back first, unless it was a closing quote; the
                // rest of the gap is copied from the text, leaving out an opening quote of the
                // next token.
                if (r.terminators[(size_t)previous] != '"') name += r.terminators[(size_t)previous];
                const char* gapEnd = t > s.m_text && t[-1] == '"' ? t - 1 : t;
                if (cut + 1 < gapEnd) name.append(cut + 1, gapEnd);
            }
            name += t;
            previous = index;
            if (endsWithLwo(t)) break;
        }
        return name;
    }
    // The tokens from the index to the end of the line of the token before it, joined by single
    // spaces.
    std::string restOfLine() {
        // Spacing collapses: "Null   Object" on the line gives "Null Object".
        std::string name;
        long line = lineOf(s.m_tokenIndex - 1);
        bool first = true;
        while (s.m_tokenIndex < s.m_tokenCount && lineOf(s.m_tokenIndex) == line) {
            const char* t = token();
            if (!first) name += ' ';
            name += t;
            first = false;
        }
        return name;
    }
    void fault(Fault kind, long line, const std::string& text) {
        // Once per kind and load, at the line the caller gives.
        if (r.reported[kind]) return;
        r.reported[kind] = true;
        g_log << r.fileName << ", line " << line << ": " << text << std::endl;
    }

    // Only objects of this file count: before the first object key the index is one below the base
    // and this gives null.
    Object* object() {
        return r.objectIndex >= r.objectBase && r.objectIndex < s.obj.getSize()
                   ? s.obj[r.objectIndex]
                   : nullptr;
    }
    Light* light() {
        return r.lightIndex >= r.lightBase && r.lightIndex < s.lit.getSize() ? s.lit[r.lightIndex]
                                                                              : nullptr;
    }
    Camera* camera() {
        return r.cameraIndex >= r.cameraBase && r.cameraIndex < s.cam.getSize()
                   ? s.cam[r.cameraIndex]
                   : nullptr;
    }
    // The node the item keys apply to; for bones, the bone last made, which is null after an
    // AddBone that made none.
    Node* item() {
        switch (r.kind) {
        case KIND_OBJECT: return object();
        case KIND_LIGHT: return light();
        case KIND_CAMERA: return camera();
        case KIND_BONE: return r.bone;
        default: return nullptr;
        }
    }
    // Asking registers the node in file order; a null node gives null, so the callers check the
    // node first.
    References* refs(Node* node) { return node ? &r.references[node] : nullptr; }

    void openObject();
    void plugin();
    void loadObjectLayer();
    void addNullObject();
    void soundLine();
    void fxPlugin(const char* name);
    void key(Key k);

    LW6Scene& s;
    LW6Scene::Reader& r;
    Binfile* archive;
    LoadingScreen* screen;
    float start, span;
};

// The node pass filled the object list in file order, so the next index is the next object key's
// object. Bone state of the previous object is dropped. The bar moves by index among all objects:
// index 5 of 10 with start 0.2 and span 0.5 shows 0.45.
void SceneFileKeys::openObject() {
    ++r.objectIndex;
    r.kind = KIND_OBJECT;
    r.boneIndex = -1;
    r.boneMesh = nullptr;
    r.bone = nullptr;
    if (screen && s.obj.getSize() > 0)
        screen->update(start + span * (float)r.objectIndex / (float)s.obj.getSize());
    if (Object* o = object()) {
        o->setLoadId(s.m_loadCounter);
        // Registering fixes the object's place in the resolution order even when it names no
        // parent or target.
        refs(o);
    }
}

// A "Plugin" key: the handler class chooses the block's reader. The readers take the tokens
// after the class; what a reader leaves is read as keys.
void SceneFileKeys::plugin() {
    // The index of the Plugin token itself, for the reports of the custom object reader.
    int pluginIndex = s.m_tokenIndex - 1;
    std::string handler = token();
    if (handler == "ObjReplacementHandler") {
        s.readLevelOfDetailBlock(archive, object());
    } else if (handler == "MasterHandler") {
        s.readMasterPlugin(archive);
    } else if (handler == "DisplacementHandler") {
        s.readDisplacementBlock();
    } else if (handler == "VolumetricHandler") {
        s.readHyperVoxels(archive);
    } else if (handler == "CustomObjHandler") {
        // The handler's index, then the plug-in's name.
        const char* name = s.m_tokenIndex + 1 < s.m_tokenCount ? s.m_tokens[s.m_tokenIndex + 1] : "";
        // An fx plug-in has its index and name taken here and its data read by fxPlugin; any other
        // custom object goes whole to readCustomObjectBlock.
        if (isFxPlugin(name)) {
            token();
            fxPlugin(token());
        } else {
            s.readCustomObjectBlock(object(), pluginIndex);
        }
    } else {
        // The handler's index and the plug-in name; its data are read as keys.
        token();
        token();
    }
}

void SceneFileKeys::loadObjectLayer() {
    openObject();
    // written is the file's 1-based layer number; layer is the 0-based one getObjectLayer takes.
    int written = I();
    unsigned layer = (unsigned)written - 1u;
    std::string name = fileNameOfLine();
    // A drive letter straight followed by a name gets a backslash: "C:Objects\a.lwo" becomes
    // "C:\Objects\a.lwo".
    if (name.size() >= 2 && name[1] == ':' && (name.size() < 3 || name[2] != '\\'))
        name.insert(2, "\\");
    Drawable* mesh = s.getObjectLayer(archive, name.c_str(), layer);
    std::string layerName = mesh ? mesh->getName().c_str() : "";
    Object* o = object();
    if (!o) return;
    // A portal takes over the slot: the object's references entry goes before the object is
    // deleted, so no freed pointer stays in the list, and the portal registers anew at the end.
    if (name.find("AntiPortal.lwo") != std::string::npos ||
        name.find("CullingPlane.lwo") != std::string::npos ||
        layerName.find("CullingPlane") != std::string::npos) {
        AntiPortal* portal = new AntiPortal(&s, r.objectIndex);
        portal->setLoadId(s.m_loadCounter);
        r.references.erase(o);
        delete o;
        s.obj.set(r.objectIndex, portal);
        s.getAntiPortals().set(s.getAntiPortals().getSize(), portal);
        portal->setUnseenByCamera(true);
        o = portal;
        refs(o);
    }
    // The camera target is this object, or the portal that replaced it.
    if (name.find("TR_CameraTarget.lwo") != std::string::npos ||
        layerName.find("TR_CameraTarget") != std::string::npos)
        s.setCameraTarget(o);
    // The name is the full file name of the line, which trx_ObjectMaterial later joins with a
    // surface name.
    o->setName(name.c_str());
    o->setLayerFile(name.c_str(), written);
    if (mesh) {
        // An object whose layer failed to load gets no mesh and keeps its pivot.
        o->addMesh(mesh, 0.0f);
        if (PolyMesh* poly = mesh->asPolyMesh()) o->setPivot(poly->getPivot());
    }
}

void SceneFileKeys::addNullObject() {
    openObject();
    std::string name = restOfLine();
    Object* o = object();
    if (!o) return;
    o->setName(name.c_str());
    if (name.find("TR_CameraTarget") != std::string::npos) s.setCameraTarget(o);
}

// Handles "// sound <name>" lines; the sound file is the token after "sound".
void SceneFileKeys::soundLine() {
    std::string name = token();
    Object* o = object();
    if (!o) return;
    Engine* engine = s.getEngine();
    SoundDevice* device = engine ? engine->soundDevice : nullptr;
    SoundBuffer* buffer = nullptr;
    SoundChannel* channel = nullptr;
    if (device) {
        // Opened only with a sound device; a channel that gave no buffer is deleted so nothing
        // keeps it.
        channel = openSoundChannel(archive, name.c_str());
        if (channel) buffer = device->createBuffer(channel, 0x82);
        if (!buffer) {
            delete channel;
            channel = nullptr;
        }
    }
    // A missing buffer, also for lack of a device, is logged without a line; a line with no
    // current object returns earlier and silently.
    if (!buffer) {
        g_log << quotedName(name) << " sound was not loaded" << std::endl;
        return;
    }
    // The volume starts at 0 once the sound is attached.
    o->setSound(buffer, channel);
    buffer->setVolume(0.0f);
}

// Lets readFxPlugin read the token stream through FxBlockSource; its reports carry the line of the
// token taken last.
void SceneFileKeys::fxPlugin(const char* name) {
    struct Source : FxBlockSource {
        explicit Source(SceneFileKeys& keys) : k(keys) {}
        bool atEnd() override { return k.s.m_tokenIndex >= k.s.m_tokenCount; }
        std::string peek() override { return tokenAt(k.s.m_tokens, k.s.m_tokenCount, k.s.m_tokenIndex); }
        void report(const std::string& text) override {
            g_log << k.r.fileName << ", line " << k.lineOf(std::max(k.s.m_tokenIndex - 1, 0))
                  << ": " << text << std::endl;
        }
        SceneFileKeys& k;
    } source(*this);
    readFxPlugin(s, name, object(), source);
}

void SceneFileKeys::key(Key k) {
    // Each case takes its values even when the item it would set is missing, so the next key
    // stands where run expects it. The controller, look-ahead, goal and match keys return first
    // without a current item kind, leaving their number to run, which passes over it.
    switch (k) {
    case K_NONE: return;
    // The scene.
    case K_FirstFrame: s.setFirstFrame(I()); return;
    case K_LastFrame: s.setLastFrame(I()); return;
    case K_PreviewFirstFrame: s.m_previewFirstFrame = I(); return;
    case K_PreviewLastFrame: s.m_previewLastFrame = I(); return;
    // The rate is read as a double and handed on unconverted.
    case K_FramesPerSecond: s.setFramesPerSecond(s.nextFloat()); return;
    case K_AmbientColor: E3(s.ambientColor(0), s.ambientColor(1), s.ambientColor(2)); return;
    case K_AmbientIntensity: E(s.getAmbientIntensity()); return;
    case K_GlobalLightIntensity: E(s.getGlobalLightIntensity()); return;
    case K_GlobalFlareIntensity: E(s.getGlobalFlareIntensity()); return;
    case K_BGImage:
        if (Texture* texture = s.readClip(archive)) {
            texture->setFlags(TEX_DYNAMIC);
            s.setBackgroundTexture(texture);
        }
        return;
    case K_BackdropColor: {
        Vec3 c = F3();
        s.setBackdropColor(Color(c.x, c.y, c.z, 0.0f));
        return;
    }
    case K_FogType: {
        // File values 0 to 3 map to these Direct3D fog modes in order; any other value turns fog
        // off.
        static const int modes[4] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
        int v = I();
        s.setFogType(v >= 0 && v <= 3 ? modes[v] : D3DFOG_NONE);
        return;
    }
    case K_FogMinDistance: s.m_fogStart = F(); return;
    case K_FogMaxDistance: s.m_fogEnd = F(); return;
    case K_FogColor: {
        Vec3 c = F3();
        // The colour's alpha stays as it was.
        s.setFogColor(Color(c.x, c.y, c.z, s.getFogColor().a));
        return;
    }
    case K_BackdropFog:
        // A nonzero flag copies the backdrop colour read so far, so a BackdropColor line must come
        // before it.
        if (I() != 0) s.setFogColor(s.getBackdropColor());
        return;
    case K_trx_BackdropWithoutFog: s.setBackdropWithoutFog(I() != 0); return;
    case K_GridNumber: s.setGridNumber(I()); return;
    case K_GridSize: s.setGridSize(F()); return;
    case K_Plugin: plugin(); return;
    case K_Comment:
        // Only a comment whose first word is "sound" means anything; its other words go back to
        // run.
        if (strcmp(token(), "sound") == 0) soundLine();
        return;

    // Objects.
    case K_LoadObjectLayer: loadObjectLayer(); return;
    case K_AddNullObject: addNullObject(); return;
    case K_UnseenByCamera:
        if (Object* o = object()) o->setUnseenByCamera(true);
        return;
    case K_UnseenByRays:
        if (Object* o = object()) o->setUnseenByRays(true);
        return;
    case K_ObjectMotion: s.readMotion(object()); return;
    case K_trx_ObjectMaterial: {
        std::string surface = token();
        Vec3 c = F3();
        if (Object* o = object()) {
            // Surfaces are looked up as the object's name, its file name, then "@" and the
            // surface: "Objects/a.lwo@Hull".
            std::string full = std::string(o->getName().c_str()) + "@" + surface;
            o->setMaterial(s.m_owner ? s.m_owner->findSurface(full.c_str()) : nullptr, c);
        }
        return;
    }
    case K_UnaffectedByFog: {
        int v = I();
        // The file flag is inverted: 1 leaves the object out of fog.
        if (Object* o = object()) o->setAffectedByFog(v == 0);
        return;
    }
    case K_MatteColor: {
        Vec3 c = F3();
        if (Object* o = object()) o->setColor(Color(c.x, c.y, c.z, 1.0f));
        return;
    }
    case K_ShadowOptions: {
        int v = I();
        if (Object* o = object()) o->setShadowOptions(v);
        return;
    }
    case K_BumpDisplacement:
        if (Object* o = object()) o->setBumpDisplacement(true);
        return;
    case K_ExcludeLight: {
        int index = s.m_tokenIndex;
        int id = H();
        Object* o = object();
        // These two ids are passed over without a report.
        if (!o || id == 0x21000000 || id == 0x22000000) return;
        // The offset counts from this file's first light: 0x20000002 with lightBase 1 excludes
        // light 3; an id of another list or past the lights is reported once.
        long light = (long)r.lightBase + ((long)id - 0x20000000);
        if (id >= 0x20000000 && id < 0x30000000 && light < s.lit.getSize())
            o->addExcludedLight((int)light);
        else
            fault(FAULT_EXCLUDED_LIGHT, lineOf(index), "an excluded light names no light");
        return;
    }

    // Any item.
    case K_HController:
        if (r.kind == KIND_NONE) return;
        if (Node* n = item()) n->setHeadingController(I()); else I();
        return;
    case K_PController:
        if (r.kind == KIND_NONE) return;
        if (Node* n = item()) n->setPitchController(I()); else I();
        return;
    case K_BController:
        if (r.kind == KIND_NONE) return;
        if (Node* n = item()) n->setBankController(I()); else I();
        return;
    case K_PathAlignLookAhead:
        if (r.kind == KIND_NONE) return;
        if (Node* n = item()) n->setPathLookAhead(F()); else F();
        return;
    case K_GoalObject: {
        if (r.kind == KIND_NONE) return;
        int index = s.m_tokenIndex;
        int number = I();
        Node* n = item();
        if (!n) return;
        // The file gives a 1-based object number; it is stored as an object id so it resolves like
        // the others: 3 becomes 0x10000002, the object at offset 2.
        if (number >= 1 && (long)r.objectBase + number - 1 < s.obj.getSize())
            refs(n)->goal = 0x10000000 + (number - 1);
        else
            fault(FAULT_GOAL_OUTSIDE, lineOf(index), "a goal object is outside the object list");
        return;
    }
    case K_MatchGoalOrientation:
        if (r.kind == KIND_NONE) return;
        if (Node* n = item()) n->setMatchGoalOrientation(I() != 0); else I();
        return;
    case K_trx_RotationOrder: {
        int index = s.m_tokenIndex;
        int a = I(), b = I(), c = I();
        if (a == -1 || b == -1 || c == -1) {
            if (g_assertLevel > 2)
                reportCheckFailed(__FILE__, __LINE__,
                                  "rotOrder.a != (Node::Axis) -1 && rotOrder.b != (Node::Axis) -1 "
                                  "&& rotOrder.c != (Node::Axis) -1");
        } else if (a < 0 || a > 2 || b < 0 || b > 2 || c < 0 || c > 2) {
            // A value outside 0 to 2 is reported once and leaves the node's order unchanged.
            fault(FAULT_ROTATION_ORDER, lineOf(index), "a rotation order outside 0 to 2 is kept out");
            return;
        }
        if (Node* n = item()) n->setRotOrder(a, b, c);
        return;
    }
    case K_PivotPosition: {
        Vec3 p = F3();
        if (Node* n = item()) n->setPivot(p);
        return;
    }
    case K_PivotRotation: {
        Vec3 phb = HPB();
        if (Node* n = item()) n->setPivotRotation(phb);
        return;
    }
    case K_ParentItem: {
        int id = H();
        if (Node* n = item()) {
            refs(n)->parent = id;
            // A bone whose parent id has the bone prefix also keeps it as boneParent, which the
            // resolution needs to link it to a parent bone.
            if (r.kind == KIND_BONE && id >= 0x40000000 && id <= 0x4FFFFFFF)
                refs(n)->boneParent = id;
        }
        return;
    }
    case K_TargetItem: {
        int id = H();
        if (Node* n = item()) refs(n)->target = id;
        return;
    }

    // Bones.
    case K_BoneFalloffType: {
        int v = I();
        Object* o = object();
        Drawable* mesh = o ? o->getMesh() : nullptr;
        PolyMesh* poly = mesh ? mesh->asPolyMesh() : nullptr;
        if (!poly) return;
        // The object's poly mesh becomes the one AddBone uses, so bones need a BoneFalloffType
        // line after their object.
        r.boneMesh = poly;
        poly->setBoneFalloffType(v);
        return;
    }
    case K_AddBone: {
        r.bone = nullptr;
        // Without a mesh or object no bone is made and r.bone stays null, so the bone keys that
        // follow read and drop their values.
        if (!r.boneMesh || !object()) return;
        r.kind = KIND_BONE;
        ++r.boneIndex;
        // The bone starts as a child of its object; a ParentItem line can name another parent,
        // linked after the main pass.
        Bone* bone = new Bone(&s, r.objectIndex, r.boneIndex);
        r.boneMesh->addBone(bone);
        bone->setParent(object());
        bone->setLoadId(s.m_loadCounter);
        r.bone = bone;
        r.bones.push_back(bone);
        refs(bone);
        return;
    }
    case K_BoneName: {
        std::string name = restOfLine();
        if (r.bone) r.bone->setName(name.c_str());
        return;
    }
    case K_BoneMotion: s.readMotion(r.bone); return;
    case K_BoneRestPosition: {
        Vec3 p = F3();
        if (r.bone) r.bone->setRestPosition(p);
        return;
    }
    case K_BoneRestDirection: {
        Vec3 phb = HPB();
        if (r.bone) r.bone->setRestRotation(phb);
        return;
    }
    case K_BoneRestLength: {
        float v = F();
        if (r.bone) r.bone->setRestLength(v);
        return;
    }
    case K_BoneStrength: {
        float v = F();
        if (r.bone) r.bone->strength = v;
        return;
    }
    case K_ScaleBoneStrength: {
        int v = I();
        // Only 1 counts as set; any other value clears the flag.
        if (r.bone) r.bone->scaleStrength = v == 1;
        return;
    }
    case K_BoneLimitedRange: {
        int v = I();
        if (r.bone) r.bone->limitedRange = v == 1;
        return;
    }
    case K_BoneMinRange: {
        float v = F();
        if (r.bone) r.bone->minRange = v;
        return;
    }
    case K_BoneMaxRange: {
        float v = F();
        if (r.bone) r.bone->maxRange = v;
        return;
    }
    case K_BoneWeightMapName: {
        std::string name = restOfLine();
        if (r.bone) r.bone->weightMapName = name.c_str();
        return;
    }

    // Lights.
    case K_AddLight:
        // The light was made by the node pass; this moves to the next one.
        ++r.lightIndex;
        r.kind = KIND_LIGHT;
        if (Light* l = light()) {
            l->setLoadId(s.m_loadCounter);
            refs(l);
        }
        return;
    case K_LightName: {
        std::string name = restOfLine();
        if (Light* l = light()) l->setName(name.c_str());
        return;
    }
    case K_LightMotion: s.readMotion(light()); return;
    case K_LightType: {
        int v = I();
        if (Light* l = light()) l->setLightType(v);
        return;
    }
    case K_LightColor: {
        // Throwaway values take the colour when there is no light, so its tokens are still read.
        EnvelopedValue dr, dg, db;
        Light* l = light();
        if (l)
            E3(l->colorRed(), l->colorGreen(), l->colorBlue());
        else
            E3(dr, dg, db);
        return;
    }
    case K_LightIntensity:
    case K_LightRange:
    case K_FlareIntensity:
    case K_FlareRotationAngle: {
        EnvelopedValue dropped;
        Light* l = light();
        // A missing light reads into a throwaway value; otherwise the key picks which of the
        // light's values is set.
        EnvelopedValue& v = !l ? dropped
                            : k == K_LightIntensity ? l->intensity()
                            : k == K_LightRange     ? l->range()
                            : k == K_FlareIntensity ? l->flareIntensity()
                                                    : l->flareRotationAngle();
        E(v);
        return;
    }
    case K_LightConeAngle:
    case K_LightEdgeAngle: {
        EnvelopedValue dropped;
        Light* l = light();
        EnvelopedValue& v = !l ? dropped : k == K_LightConeAngle ? l->coneAngle() : l->edgeAngle();
        // A single value is read as degrees and stored in radians.
        if (strcasecmp(peek(), "(envelope)") == 0)
            s.readEnvelopedValue(&v, false);
        else
            v.setValue(D());
        return;
    }
    case K_LightFalloffType: {
        int v = I();
        if (Light* l = light()) l->setFalloffType(v);
        return;
    }
    // Its value is read and dropped.
    case K_LightQuality: I(); return;
    case K_AffectDiffuse: {
        int v = I();
        if (Light* l = light()) l->setNoDiffuse(v == 0);
        return;
    }
    case K_AffectSpecular: {
        int v = I();
        if (Light* l = light()) l->setNoSpecular(v == 0);
        return;
    }
    case K_AffectOpenGL: {
        int v = I();
        if (Light* l = light()) l->setAffectsOpenGL(v == 0);
        return;
    }
    case K_LightProjImage: {
        // The texture belongs to the metascene; the light only names it.
        Texture* texture = s.readClip(archive);
        if (Light* l = light()) l->setProjectedImage(texture);
        return;
    }
    case K_ShadowType: {
        int v = I();
        if (Light* l = light()) l->setShadowType(v);
        return;
    }
    case K_ShadowColor: {
        Vec3 c = F3();
        if (Light* l = light()) l->setShadowColor(Color(c.x, c.y, c.z, 1.0f));
        return;
    }
    case K_ShadowMapSize: {
        int v = I();
        if (Light* l = light()) l->setShadowMapSize(v);
        return;
    }
    case K_ShadowFuzziness: {
        float v = F();
        // Fuzziness v is stored as -2^-v: 0 gives -1, 1 gives -0.5, 3 gives -0.125.
        if (Light* l = light()) l->setShadowFuzziness(-powf(2.0f, -v));
        return;
    }
    case K_LensFlare: {
        int v = I();
        if (Light* l = light()) l->setLensFlareFlag(v != 0);
        return;
    }
    case K_LensFlareOptions: {
        int v = I();
        if (Light* l = light()) l->setFlareOptions(v);
        return;
    }
    case K_FlareNominalDistance: {
        float v = F();
        if (Light* l = light()) l->setFlareNominalDistance(v);
        return;
    }
    case K_LensFlareFade: {
        int v = I();
        if (Light* l = light()) l->setFlareFade(v);
        return;
    }

    // Cameras.
    case K_AddCamera:
        // The node pass made the cameras; each AddCamera moves to the next of them.
        ++r.cameraIndex;
        r.kind = KIND_CAMERA;
        if (Camera* c = camera()) {
            c->setLoadId(s.m_loadCounter);
            refs(c);
        }
        return;
    case K_CameraName: {
        std::string name = restOfLine();
        if (Camera* c = camera()) c->setName(name.c_str());
        return;
    }
    case K_CameraMotion: s.readMotion(camera()); return;
    case K_ZoomFactor: {
        EnvelopedValue dropped;
        Camera* c = camera();
        E(c ? c->zoomFactor() : dropped);
        return;
    }
    case K_EyeSeparation: {
        float v = F();
        if (Camera* c = camera()) c->setEyeSeparation(v);
        return;
    }
    case K_trx_ViewAxis: {
        int v = I();
        // Applies to the current light or camera; after an object or bone key the value is
        // dropped.
        if (r.kind == KIND_LIGHT) {
            if (Light* l = light()) l->setViewAxis(v);
        } else if (r.kind == KIND_CAMERA) {
            if (Camera* c = camera()) c->setViewAxis(v);
        }
        return;
    }
    case K_trx_EnvMinDistance: {
        float v = F();
        // The environment distances become the camera's own fog range.
        if (Camera* c = camera()) c->setFogStart(v);
        return;
    }
    case K_trx_EnvMaxDistance: {
        float v = F();
        if (Camera* c = camera()) c->setFogEnd(v);
        return;
    }
    }
}

void SceneFileKeys::run(int from) {
    const std::unordered_map<std::string_view, Key>& table = keyTable();
    s.m_tokenIndex = from;
    // Every token is looked up; one that is no key is passed over, and a key's handler takes its
    // own values.
    while (s.m_tokenIndex < s.m_tokenCount) {
        auto it = table.find(std::string_view(token()));
        if (it != table.end()) key(it->second);
    }
}

bool LW6Scene::loadLWS(Binfile* archive, const char* name, LoadingScreen* screen,
                       float progressStart, float progressSpan) {
    setName(name);
    // Token state and mixer position are reset before anything can fail, so a failed load keeps
    // none of them from an earlier one.
    m_tokenCount = 0;
    m_tokenIndex = 0;
    m_mixerPosition = 0;
    g_log << "loadLWS: loading \"" << quotedName(name) << "\"..." << std::endl;
    if (!archive || !archive->open(name)) {
        g_log << "File not found: " << quotedName(name) << std::endl;
        m_loadFailed = true;
        return false;
    }
    int size = archive->getSize();
    // The buffer has room past the file for the two terminating zeros written below.
    char* text = size >= 0 ? new (std::nothrow) char[(size_t)size + 128] : nullptr;
    // An unreadable or empty file fails the load, as a missing one does.
    if (!text || archive->read(text, size) <= 0) {
        delete[] text;
        archive->close();
        m_loadFailed = true;
        return false;
    }
    archive->close();
    // The text ends at its first zero byte, for both the line table and the tokeniser.
    text[size] = 0;
    text[size + 1] = 0;

    Reader reader;
    reader.fileName = quotedName(name);  // as the messages name the file
    // The line feeds are noted before tokenising, which cuts many of them to zeros.
    for (const char* p = text; *p; ++p)
        if (*p == '\n') reader.lineFeeds.push_back((int)(p - text));
    // The dry run sizes the table, given one slot more than the tokens.
    int count = tokenise(text, nullptr, nullptr, false);
    char** tokens = new (std::nothrow) char*[(size_t)count + 1];
    if (!tokens) {
        delete[] text;
        m_loadFailed = true;
        return false;
    }
    reader.terminators.resize((size_t)count);
    // From here the scene's token members point into text and tokens until finish clears them.
    tokenise(text, tokens, &reader.terminators[0], true);
    m_text = text;
    m_tokens = tokens;
    m_tokenCount = count;
    m_reader = &reader;

    // The reader's state goes also when an allocation fails on the way.
    auto finish = [&] {
        // reader lives on this stack frame, so m_reader must be cleared before leaving or it would
        // point at a dead object.
        m_reader = nullptr;
        m_tokens = nullptr;
        m_text = nullptr;
        m_tokenCount = 0;
        m_tokenIndex = 0;
        delete[] tokens;
        delete[] text;
    };
    bool ok;
    try {
        ok = readTokens(archive, screen, progressStart, progressSpan);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    // Only a false result marks the load failed; an exception leaves m_loadFailed as it was.
    if (!ok) m_loadFailed = true;
    return ok;
}

bool LW6Scene::readTokens(Binfile* archive, LoadingScreen* screen, float progressStart,
                          float progressSpan) {
    Reader& r = *m_reader;
    // The file must start with the token LWSC and the version 3.
    if (m_tokenCount < 2 || strcmp(m_tokens[0], "LWSC") != 0 ||
        saturatingInt(m_tokens[1]) != 3) {
        REPORT_ERROR("Invalid scene file (wrong version or file type)!");
        return false;
    }
    // This file's items come after those of earlier loads; the bases let its ids count from its
    // own first item.
    r.objectBase = obj.getSize();
    r.lightBase = lit.getSize();
    r.cameraBase = cam.getSize();
    int from = 2;
    // When the scene already has objects, the main pass starts at this file's first object key, so
    // the keys before it are not read.
    if (obj.getSize() > 0)
        for (int i = 2; i < m_tokenCount; ++i)
            if (strcasecmp(m_tokens[i], "LoadObjectLayer") == 0 ||
                strcasecmp(m_tokens[i], "AddNullObject") == 0) {
                from = i;
                break;
            }
    // The motion mixer is read after the main pass, from the token after the first MotionMixer.
    for (int i = 0; i < m_tokenCount; ++i)
        if (strcasecmp(m_tokens[i], "MotionMixer") == 0) {
            m_mixerPosition = i + 1;
            break;
        }

    // The node pass.
    for (int i = 0; i < m_tokenCount;) {
        // The node pass makes every item before any key is read, so ids in the main pass can point
        // forward and the main pass finds each item at the index made here.
        const char* t = m_tokens[i];
        if (strcasecmp(t, "LoadObjectLayer") == 0 || strcasecmp(t, "AddNullObject") == 0) {
            int kind = 0;  // 0 object, 1 geometry, 2 joint
            bool twice = false;
            int j = i + 1;
            // Scans the object's span up to the next object or light key; the first physics node
            // name chooses the object's class.
            for (; j < m_tokenCount; ++j) {
                const char* u = m_tokens[j];
                if (strcasecmp(u, "LoadObjectLayer") == 0 || strcasecmp(u, "AddNullObject") == 0 ||
                    strcasecmp(u, "AddLight") == 0)
                    break;
                int named = strcasecmp(u, "TrevantoODEGeom") == 0    ? 1
                            : strcasecmp(u, "TrevantoODEJoint") == 0 ? 2
                                                                     : 0;
                if (named && kind) twice = true;
                if (named && !kind) kind = named;
                // A CameraMotion inside the span is taken here, since the outer loop resumes at
                // the span's end.
                if (strcasecmp(u, "CameraMotion") == 0) addCamera(new Camera(this, cam.getSize()));
            }
            if (twice) {
                // Reported once per load; the class stays that of the first name.
                if (!r.reported[FAULT_TWO_PHYSICS_NODES])
                    g_log << r.fileName << ", line " << r.lineAt(m_tokens[i] - m_text)
                          << ": an object names more than one physics node; the first is made"
                          << std::endl;
                r.reported[FAULT_TWO_PHYSICS_NODES] = true;
            }
            int index = obj.getSize();
            Object* o = kind == 1   ? new NodeObjectOdeGeom(this, index)
                        : kind == 2 ? (Object*)new NodeObjectOdeJoint(this, index)
                                    : new Object(this, index);
            addObject(o);
            // The outer loop resumes at the key that ended the span.
            i = j;
            continue;
        }
        if (strcasecmp(t, "AddLight") == 0) addLight(new Light(this, lit.getSize()));
        else if (strcasecmp(t, "CameraMotion") == 0) addCamera(new Camera(this, cam.getSize()));
        ++i;
    }
    // Cameras of earlier loads count too, so this fails only for a scene still without any.
    if (cam.getSize() == 0) {
        REPORT_ERROR("There must be at least one camera in the scene.");
        return false;
    }
    // A scene without any light gets a white point light of intensity 1, parented to the first
    // camera.
    if (lit.getSize() == 0) {
        Light* light = new Light(this, lit.getSize());
        light->colorRed().setValue(1.0f);
        light->colorGreen().setValue(1.0f);
        light->colorBlue().setValue(1.0f);
        light->intensity().setValue(1.0f);
        light->setLightType(Light::LIGHT_POINT);
        light->setParent(cam[0]);
        addLight(light);
    }

    // The main pass.
    r.objectIndex = r.objectBase - 1;
    // Each list starts one below its base, so the first key of a kind reaches the base.
    r.lightIndex = r.lightBase - 1;
    r.cameraIndex = r.cameraBase - 1;
    SceneFileKeys keys(this, &r, archive, screen, progressStart, progressSpan);
    keys.run(from);

    if (m_mixerPosition != 0) {
        // The mixer reader starts at the token after MotionMixer.
        m_tokenIndex = m_mixerPosition;
        readMotionMixer(r.objectBase, r.lightBase, r.cameraBase);
    }

    setCurrentCamera(0u);

    // References of this file's items, set as in the file's order of the items: of links that
    // would close a circle, the later one is refused.
    std::vector<Node::LinkChange> links;
    // Links are gathered for all nodes first and set in one call, so the order of the list decides
    // which link of a circle is refused.
    links.reserve(r.references.entries().size() * 3);
    for (const auto& entry : r.references.entries()) {
        Node* node = entry.first;
        // Objects replaced by a portal leave null entries.
        if (!node) continue;
        const References& ids = entry.second;
        Node* parent = findItem(ids.parent, r.objectBase, r.lightBase, r.cameraBase);
        Node* target = findItem(ids.target, r.objectBase, r.lightBase, r.cameraBase);
        Node* goal = findItem(ids.goal, r.objectBase, r.lightBase, r.cameraBase);
        // Any id that was read but resolves to nothing is reported once, without a line, since the
        // key's position is no longer known.
        bool named = (ids.parent && !parent) || (ids.target && !target) || (ids.goal && !goal);
        if (named && !r.reported[FAULT_ID_NAMES_NOTHING]) {
            r.reported[FAULT_ID_NAMES_NOTHING] = true;
            g_log << r.fileName << ": an item id names nothing" << std::endl;
        }
        // A bone with a bone parent gets both a bone link and a parent link, and none when that id
        // resolves to no bone; other nodes get a plain parent link.
        if (node->getType() == NODE_BONE && ids.boneParent) {
            if (parent && parent->getType() == NODE_BONE) {
                links.push_back({node, Node::LINK_PARENT_BONE, parent});
                links.push_back({node, Node::LINK_PARENT, parent});
            }
        } else if (parent) {
            links.push_back({node, Node::LINK_PARENT, parent});
        }
        if (target) links.push_back({node, Node::LINK_TARGET, target});
        if (goal) links.push_back({node, Node::LINK_GOAL, goal});
    }
    Node::setLinks(links);
    // Joints take their two body nodes only once every object of the file exists.
    for (const auto& entry : r.references.entries()) {
        Node* node = entry.first;
        if (node && node->getType() == NODE_ODE_JOINT) {
            NodeObjectOdeJoint* joint = static_cast<NodeObjectOdeJoint*>(node);
            for (int b = 0; b < 2; ++b)
                joint->setBodyNode(b, findItem(joint->getBodyId(b), r.objectBase, r.lightBase,
                                               r.cameraBase));
        }
    }

    // Physics bodies of this file's objects with a mass. The body takes a rotated copy of the
    // mass; the record stays as the file gave it.
    for (int i = r.objectBase; i < obj.getSize(); ++i) {
        Object* o = obj[i];
        // A mass of exactly 0 means no body and no report.
        if (!o || o->getMass().mass == 0) continue;
        dMass mass = o->getMass();
        // Negative, NaN and infinite masses are reported and get no body.
        if (!(mass.mass > 0) || !isfinite(mass.mass)) {
            o->reportPhysics("has a mass that is not above 0 and gets no body");
            continue;
        }
        dMatrix3 rotation;
        o->getODERotation(0.0, rotation);
        if (!Node::isFiniteRotation(rotation)) {
            o->reportPhysics("the rotation at time 0 is not finite; no body");
            continue;
        }
        if (!o->hasFiniteBodyPlace()) {
            o->reportPhysics("the position at time 0 is not finite; no body");
            continue;
        }
        // The copy is turned by the object's rotation at time 0 and must then pass both mass
        // checks before a body is made.
        dMassRotate(&mass, rotation);
        if (const char* fault = OdeLibrary::massFault(mass)) {
            o->reportPhysics(("the rotated mass: " + std::string(fault) + "; no body").c_str());
            continue;
        }
        if (!dMassCheck(&mass)) {
            o->reportPhysics("the rotated mass is no mass ODE accepts; no body");
            continue;
        }
        // The body lives in the scene's world, and the object then gives it its pose.
        dBodyID body = dBodyCreate(getWorld());
        o->setBody(body);
        dBodySetMass(body, &mass);
        dBodySetAutoDisableFlag(body, o->getAutoDisable());
        o->takeBodyPose();
    }

    // Raised only after a full load, so each file's items carry their own load id.
    ++m_loadCounter;
    return true;
}
