#include "common/binfile/dpakbinfile.h"

#include <string.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>

#include "common/binfile/bwtdecoder.h"
#include "common/binfile/debug.h"
#include "common/binfile/rangedecoder.h"
#include "common/binfile/report.h"

namespace {

const uint32_t MAGIC = 0x4B415044;  // "DPAK" read as a little-endian word
const int HEADER_SIZE = 12;
const int ENTRY_FIXED_SIZE = 14;  // name length, flags, offset, packed size, usize

uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

// A name as the table holds it: '/' becomes '\'.
String tableName(const char* name) {
    String converted(name);
    for (int i = 0; i < converted.length(); ++i)
        if (converted[i] == '/') converted[i] = '\\';
    return converted;
}

// Names compare as lookups see them: letter case ignored, '/' the same as '\'.
struct FoldTable {
    unsigned char to[256];
    constexpr FoldTable() : to() {
        for (int c = 0; c < 256; ++c)
            to[c] = (unsigned char)(c == '/' ? '\\' : c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
};
constexpr FoldTable FOLD;

inline unsigned char folded(char c) { return FOLD.to[(unsigned char)c]; }

int compareNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (*a == 0) return 0;
            continue;
        }
        unsigned char x = folded(*a), y = folded(*b);
        if (x != y) return (int)x - (int)y;
    }
}

bool readFully(Binfile* file, void* buffer, int size) {
    return size == 0 || file->read(buffer, size) == size;
}

// Reads a stretch of the archive file, from its current position up to an end, in large blocks.
class BlockReader {
public:
    static const int BLOCK = 1 << 18;

    BlockReader(Binfile* file, int end)
        : m_file(file),
          m_position(file->tell()),
          m_end(end),
          m_begin(0),
          m_filled(0),
          m_block(new unsigned char[BLOCK]) {}

    // The bytes from the position on: at least want of them (at most BLOCK), or all up to the
    // end when fewer remain; fewer still when the file delivers less. Valid until the next call.
    const unsigned char* peek(int want, int& available) {
        if (m_filled - m_begin < want) {
            memmove(m_block.get(), m_block.get() + m_begin, (size_t)(m_filled - m_begin));
            m_filled -= m_begin;
            m_begin = 0;
            // What has not been read yet: the position plus what the block already holds.
            int unread = m_end - m_position - m_filled;
            int more = BLOCK - m_filled < unread ? BLOCK - m_filled : unread;
            if (more > 0) {
                int got = m_file->read(m_block.get() + m_filled, more);
                if (got > 0) m_filled += got;
            }
        }
        available = m_filled - m_begin;
        return m_block.get() + m_begin;
    }
    // Moves the position over n bytes that peek delivered.
    void consume(int n) {
        m_begin += n;
        m_position += n;
    }
    // The archive position of the next byte peek delivers.
    int position() const { return m_position; }

private:
    Binfile* m_file;
    int m_position;
    int m_end;
    int m_begin, m_filled;
    std::unique_ptr<unsigned char[]> m_block;
};

const int MAX_ENTRY_SIZE = DpakBinfile::MAX_NAME + ENTRY_FIXED_SIZE;
// Names are copied in steps of this many bytes (fewer than the fixed fields after a name).
const int NAME_STEP = 8;
static_assert(NAME_STEP < ENTRY_FIXED_SIZE, "a name's last step stays within its entry");

// Hands count entries from the reader's position on to take (the entry's bytes and its name
// length), in order; false when an entry does not fit before the end, has a name longer than
// MAX_NAME, or take refuses it.
template <typename Take>
bool walkEntries(BlockReader& reader, uint32_t count, Take take) {
    uint32_t i = 0;
    while (i < count) {
        int available = 0;
        const unsigned char* bytes = reader.peek(MAX_ENTRY_SIZE, available);
        int used = 0;
        for (; i < count && used < available; ++i) {
            int length = bytes[used];
            if (length > DpakBinfile::MAX_NAME) return false;
            if (available - used < length + ENTRY_FIXED_SIZE) break;
            if (!take(bytes + used, length)) return false;
            used += length + ENTRY_FIXED_SIZE;
        }
        // A block holds at least one whole entry unless the end or a short read cut it.
        if (used == 0) return false;
        reader.consume(used);
    }
    return true;
}

}  // namespace

struct DpakTable {
    String archivePath;
    int archiveSize = 0;  // when the table was read
    uint32_t versionWord = 0;
    int dataBase = 0;
    Array<DpakEntry> entries;
    // Every entry's name and its terminating zero, in table order.
    std::unique_ptr<char[]> names;
    // The entries' positions in the order of their names (letter case ignored, '/' taken as
    // '\'), equal names in table order: lookups search it. Empty when the table is in that
    // order itself.
    Array<int> nameIndex;

    void buildNameIndex();
    // The entry at place k (0 .. count - 1) of the name order.
    const DpakEntry& inNameOrder(int k) const {
        return entries.getData()[nameIndex.getSize() > 0 ? nameIndex.getData()[k] : k];
    }
    // The first place of the name order whose name is not below key.
    int firstNotBelow(const char* key) const {
        int low = 0, high = entries.getSize();
        while (low < high) {
            int middle = low + (high - low) / 2;
            if (compareNames(inNameOrder(middle).name, key) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }
};

int64_t DpakBinfile::maxUnpackedSize(unsigned flags, uint32_t packedSize) {
    int64_t limit = (flags & FLAG_RANGE)
                        ? (int64_t)packedSize * MAX_RANGE_EXPANSION + MIN_RANGE_CODED
                        : (int64_t)packedSize;
    return limit < MAX_MEMBER_SIZE ? limit : MAX_MEMBER_SIZE;
}

DpakBinfile::DpakBinfile(Binfile* fileFactory)
    : m_archive(fileFactory ? fileFactory->create() : nullptr),
      m_keepsArchiveOpen(false),
      m_position(0) {}

DpakBinfile::~DpakBinfile() {
    if (m_archive) {
        if (m_keepsArchiveOpen) m_archive->close();
        delete m_archive;
    }
}

int DpakBinfile::getEntryCount() const { return m_table ? m_table->entries.getSize() : 0; }

const DpakEntry* DpakBinfile::getEntry(int i) const {
    if (!m_table || i < 0 || i >= m_table->entries.getSize()) return nullptr;
    return m_table->entries.getData() + i;
}

// A failed opening leaves no table and the archive file closed.
bool DpakBinfile::fail() {
    m_table.reset();
    if (m_keepsArchiveOpen) m_archive->close();
    m_keepsArchiveOpen = false;
    return false;
}

// Reads count entries from the archive file's position up to tableEnd into the table, in one
// pass: the entry array is allocated at the count, the names go into one block sized for the
// most that count entries can hold in the table's room, and that block is cut to the names'
// size when much of it stays unused. The archive file is left behind the last entry.
bool DpakBinfile::readEntries(DpakTable& table, uint32_t count, int tableStart, int tableEnd) {
    // An entry of a name of n characters takes n + ENTRY_FIXED_SIZE bytes of the table and
    // n + 1 of the names.
    int64_t room = std::min((int64_t)tableEnd - tableStart, (int64_t)count * MAX_ENTRY_SIZE);
    int64_t most = room - (int64_t)count * (ENTRY_FIXED_SIZE - 1);
    if (most < 0 || most > 0x7FFFFFFF) return false;
    table.entries.setSize((int)count);
    // (With room for a name's last 8-byte step, see below.)
    table.names.reset(new char[(size_t)most + NAME_STEP]);
    DpakEntry* const entries = table.entries.getData();
    DpakEntry* entry = entries;
    char* const names = table.names.get();
    char* name = names;
    BlockReader reader(m_archive, tableEnd);
    char* const namesEnd = names + most;
    bool walked = walkEntries(reader, count, [&](const unsigned char* p, int length) {
        if (namesEnd - name < length + 1) return false;  // (most holds every name, see above)
        entry->name = name;
        entry->nameLength = (unsigned char)length;
        // In steps of 8 bytes: the entry's fixed fields follow its name, and the names block
        // has room behind its end.
        for (int k = 0; k < length; k += NAME_STEP) memcpy(name + k, p + 1 + k, NAME_STEP);
        name[length] = 0;
        name += length + 1;
        p += 1 + length;
        entry->flags = p[0];
        entry->offset = le32(p + 1);
        entry->packedSize = le32(p + 5);
        entry->usize = le32(p + 9);
        ++entry;
        return true;
    });
    if (!walked) return false;
    const int64_t used = name - names;
    if (most - used > used / 4) {
        char* cut = new char[(size_t)used];
        memcpy(cut, names, (size_t)used);
        for (entry = entries; entry != entries + count; ++entry)
            entry->name = cut + (entry->name - names);
        table.names.reset(cut);
    }
    return m_archive->seek(reader.position());
}

bool DpakBinfile::openArchive(const char* path) {
    if (m_table || m_keepsArchiveOpen || !m_archive || !path || !*path) return false;
    if (!m_archive->exists(path) || !m_archive->open(path)) return false;
    m_keepsArchiveOpen = true;
    std::shared_ptr<DpakTable> table = std::make_shared<DpakTable>();
    table->archivePath = path;
    int archiveSize = m_archive->getSize();
    table->archiveSize = archiveSize;
    unsigned char header[HEADER_SIZE + 4];
    if (!readFully(m_archive, header, HEADER_SIZE) || le32(header) != MAGIC) return fail();
    table->versionWord = le32(header + 4);
    uint32_t count = le32(header + 8);
    int tableStart = HEADER_SIZE;
    int tableEnd = archiveSize;  // version 0: the data follows the table
    switch (table->versionWord >> 24) {
        case 0:
            break;
        case 1: {
            if (!readFully(m_archive, header + HEADER_SIZE, 4)) return fail();
            uint32_t tableOffset = le32(header + HEADER_SIZE);
            if (tableOffset < (uint32_t)HEADER_SIZE + 4 || tableOffset > (uint32_t)archiveSize)
                return fail();
            tableStart = (int)tableOffset;
            if (!m_archive->seek(tableStart)) return fail();
            break;
        }
        default:
            return fail();
    }
    // Every entry takes at least ENTRY_FIXED_SIZE bytes of the file.
    if (count > (uint32_t)(tableEnd - tableStart) / ENTRY_FIXED_SIZE) return fail();
    bool read;
    try {
        read = readEntries(*table, count, tableStart, tableEnd);
    } catch (const std::bad_alloc&) {
        read = false;  // a table too large for the memory
    }
    if (!read) return fail();
    table->dataBase = (table->versionWord >> 24) == 0 ? m_archive->tell() : 0;
    if (table->dataBase < 0) return fail();
    table->buildNameIndex();
    m_table = std::move(table);
    return true;
}

// The entries in the order of their names as lookups compare them, equal names in table order.
// Archives are mostly packed in name order already: then no index is needed.
void DpakTable::buildNameIndex() {
    int count = entries.getSize();
    const DpakEntry* table = entries.getData();
    auto before = [table](int a, int b) {
        int order = compareNames(table[a].name, table[b].name);
        return order != 0 ? order < 0 : a < b;
    };
    bool ordered = true;
    for (int i = 1; i < count && ordered; ++i) ordered = before(i - 1, i);
    if (ordered) return;
    nameIndex.setSize(count);
    int* index = nameIndex.getData();
    for (int i = 0; i < count; ++i) index[i] = i;
    std::sort(index, index + count, before);
}

Binfile* DpakBinfile::create() {
    DpakBinfile* copy = new DpakBinfile(m_archive);
    if (copy->m_archive) copy->m_table = m_table;
    return copy;
}

const DpakEntry* DpakBinfile::find(const char* name, bool openableOnly) const {
    if (!m_table || !name) return nullptr;
    const DpakTable& table = *m_table;
    for (int k = table.firstNotBelow(name), count = table.entries.getSize(); k < count; ++k) {
        const DpakEntry& entry = table.inNameOrder(k);
        if (compareNames(entry.name, name) != 0) break;
        if (!openableOnly || entry.flags < FLAG_UNAVAILABLE) return &entry;
    }
    return nullptr;
}

bool DpakBinfile::exists(const char* name) { return find(name, false) != nullptr; }

void DpakBinfile::foldName(std::string& name) {
    for (char& c : name) c = (char)folded(c);
}

bool DpakBinfile::listNames(const char* prefix, std::vector<std::string>& rests) {
    if (!m_table || !prefix) return true;
    const size_t length = strlen(prefix);
    const DpakTable& table = *m_table;
    // The names that begin with the prefix follow one another in the name order, from the
    // first one not below the prefix itself.
    for (int at = table.firstNotBelow(prefix), count = table.entries.getSize(); at < count; ++at) {
        const DpakEntry& entry = table.inNameOrder(at);
        if (entry.nameLength < length) break;
        size_t k = 0;
        while (k < length && folded(entry.name[k]) == folded(prefix[k])) ++k;
        if (k < length) break;
        rests.emplace_back(entry.name + length);
    }
    return true;
}

bool DpakBinfile::unpack(const DpakEntry& entry, const char* name) {
    // The stored bytes (and the eofPos after them) must lie inside the archive, and the sizes
    // must be ones the packing could have produced.
    int64_t end = (int64_t)m_table->dataBase + entry.offset + entry.packedSize +
                  ((entry.flags & FLAG_BWT) ? 4 : 0);
    if (end > m_archive->getSize()) {
        REPORT_ERROR("error: \"%s\" lies outside the archive \"%s\" (offset %u, %u bytes) !!!\n",
                     name, m_table->archivePath.c_str(), entry.offset, entry.packedSize);
        return false;
    }
    if ((int64_t)entry.usize > maxUnpackedSize(entry.flags, entry.packedSize)) {
        REPORT_ERROR("error: \"%s\" has an implausible size in the archive \"%s\" (%u bytes "
                     "stored, %u unpacked) !!!\n",
                     name, m_table->archivePath.c_str(), entry.packedSize, entry.usize);
        return false;
    }
    if (entry.packedSize > (uint32_t)MAX_MEMBER_SIZE) {
        REPORT_ERROR("error: \"%s\" is too large in the archive \"%s\" (%u bytes) !!!\n", name,
                     m_table->archivePath.c_str(), entry.packedSize);
        return false;
    }
    int packedSize = (int)entry.packedSize;
    if (!m_archive->seek(m_table->dataBase + (int)entry.offset)) {
        REPORT_ERROR("error: \"%s\" cannot be read from the archive \"%s\" !!!\n", name,
                     m_table->archivePath.c_str());
        return false;
    }
    // packed: the stored bytes of a range-coded member. Every later stage works in
    // unpackedFile itself (range decoding undoes the move-to-front at once; the inverse
    // transform works in place), so a member takes little more memory than its bytes.
    ArrayStream packed;
    bool ranged = (entry.flags & FLAG_RANGE) != 0, transformed = (entry.flags & FLAG_BWT) != 0;
    ArrayStream& stored = ranged ? packed : m_unpackedFile;
    stored.setSize(packedSize);
    stored.seek(0);
    if (!readFully(m_archive, stored.getData(), packedSize)) {
        REPORT_ERROR("error: \"%s\" cannot be read from the archive \"%s\" !!!\n", name,
                     m_table->archivePath.c_str());
        return false;
    }
    MTFDecoder mtf;
    if (ranged) {
        RangeDecoder decoder;
        // Decoding stops at the end symbol or at usize, which is bounded above: the time and
        // memory of a member follow its stored size.
        bool ended = decoder.decode(packed, m_unpackedFile, (int)entry.usize,
                                    transformed ? &mtf : nullptr);
        packed.clear();
        // Past its stored bytes the data reads as 0xFF, on which packers with a short flush
        // rely for the last bytes of the final value. What decodes from there is taken only
        // when it is the whole member: the end symbol exactly at usize.
        if (decoder.ranPastInput() && !(ended && m_unpackedFile.getSize() == (int)entry.usize)) {
            REPORT_ERROR("error: \"%s\" in the archive \"%s\": the range-coded data needs more "
                         "than its %u stored bytes !!!\n",
                         name, m_table->archivePath.c_str(), entry.packedSize);
            return false;
        }
        if (!ended)
            REPORT_ERROR("error: \"%s\" in the archive \"%s\": the range-coded data does not end "
                         "within %u bytes !!!\n",
                         name, m_table->archivePath.c_str(), entry.usize);
    } else if (transformed) {
        // The move-to-front stage, in place.
        unsigned char* p = (unsigned char*)m_unpackedFile.getData();
        for (int i = 0; i < m_unpackedFile.getSize(); ++i)
            p[i] = (unsigned char)mtf.decodeSymbol(p[i]);
    }
    int decodedSize = m_unpackedFile.getSize();
    ALWAYS_ASSERT_TEXT(decodedSize == (int)entry.usize,
                       "unpackedFile.getSize() == fileTable[i].usize");
    if (transformed) {
        unsigned char word[4];
        int eofPos = readFully(m_archive, word, 4) ? (int)le32(word) : -1;
        BWTDecoder bwt;
        if (!bwt.decode(m_unpackedFile, eofPos, m_unpackedFile)) {
            if (bwt.outOfMemory()) {
                REPORT_ERROR("error: \"%s\" in the archive \"%s\": out of memory for its %d "
                             "bytes !!!\n",
                             name, m_table->archivePath.c_str(), decodedSize);
                return false;
            }
            REPORT_ERROR("error: \"%s\" in the archive \"%s\": the transformed block of %d bytes "
                         "does not match its end position %d !!!\n",
                         name, m_table->archivePath.c_str(), decodedSize, eofPos);
        }
    }
    m_unpackedFile.seek(0);
    return true;
}

bool DpakBinfile::open(const char* name) {
    // Whatever happens below, the member open before is closed; a failure leaves the file as
    // close() does.
    close();
    String converted = tableName(name ? name : "");
    const DpakEntry* entry = find(converted.c_str(), true);
    if (!entry) {
        REPORT_ERROR("error: \"%s\" not found !!!\n", quotedName(converted.c_str()).c_str());
        return false;
    }
    const std::string shown = quotedName(converted.c_str());  // as the messages name the member
    // A copy opens the archive file for this member only.
    const char* archivePath = m_table->archivePath.c_str();
    if (!m_keepsArchiveOpen) {
        if (!m_archive->open(archivePath)) {
            REPORT_ERROR("error: \"%s\": the archive \"%s\" does not open !!!\n", shown.c_str(),
                         archivePath);
            return false;
        }
        if (m_archive->getSize() != m_table->archiveSize) {
            m_archive->close();
            REPORT_ERROR("error: \"%s\": the archive \"%s\" has changed its size since it was "
                         "opened !!!\n",
                         shown.c_str(), archivePath);
            return false;
        }
    }
    bool unpacked;
    // The containers allocate with new: running out of memory on a large member ends here,
    // not the program.
    try {
        unpacked = unpack(*entry, shown.c_str());
    } catch (const std::bad_alloc&) {
        REPORT_ERROR("error: \"%s\" in the archive \"%s\": out of memory while unpacking !!!\n",
                     shown.c_str(), archivePath);
        unpacked = false;
    }
    if (!m_keepsArchiveOpen) m_archive->close();
    if (!unpacked) {
        close();
        return false;
    }
    m_position = 0;
    m_size = m_unpackedFile.getSize();
    DEBUG_OUTPUT("DpakBinfile: opening \"%s\" from archive\n", shown.c_str());
    return true;
}

bool DpakBinfile::openWrite(const char*) { return false; }

int DpakBinfile::write(const void*, int) { return 0; }

bool DpakBinfile::close() {
    m_unpackedFile.clear();
    m_unpackedFile.seek(0);
    m_size = 0;
    m_position = 0;
    return true;
}

int DpakBinfile::read(void* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int available = m_size - m_position;
    int n = size < available ? size : available;
    if (n <= 0) return 0;
    memcpy(buffer, m_unpackedFile.getData() + m_position, (size_t)n);
    m_position += n;
    return n;
}

bool DpakBinfile::seek(int position) {
    m_position = (position < 0 || position > m_size) ? m_size : position;
    return true;
}

bool DpakBinfile::skip(int offset) {
    int64_t p = (int64_t)m_position + offset;
    m_position = (p < 0 || p > m_size) ? m_size : (int)p;
    return true;
}

int DpakBinfile::tell() { return m_position; }
