#include "common/binfile/dpakbinfile.h"

#include <string.h>
#include <windows.h>

#include <algorithm>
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
inline unsigned char folded(char c) {
    if (c == '/') return '\\';
    if (c >= 'A' && c <= 'Z') return (unsigned char)(c - 'A' + 'a');
    return (unsigned char)c;
}

int compareNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = folded(*a), y = folded(*b);
        if (x != y || x == 0) return (int)x - (int)y;
    }
}

bool readFully(Binfile* file, void* buffer, int size) {
    return size == 0 || file->read(buffer, size) == size;
}

}  // namespace

int64_t DpakBinfile::maxUnpackedSize(unsigned flags, uint32_t packedSize) {
    int64_t limit = (flags & FLAG_RANGE)
                        ? (int64_t)packedSize * MAX_RANGE_EXPANSION + MIN_RANGE_CODED
                        : (int64_t)packedSize;
    return limit < MAX_MEMBER_SIZE ? limit : MAX_MEMBER_SIZE;
}

DpakBinfile::DpakBinfile(Binfile* fileFactory)
    : m_archive(fileFactory ? fileFactory->create() : nullptr),
      m_versionWord(0),
      m_hasTable(false),
      m_dataBase(0),
      m_position(0) {}

DpakBinfile::~DpakBinfile() {
    if (m_archive) {
        if (!m_archivePath.isEmpty()) m_archive->close();
        delete m_archive;
    }
}

const DpakEntry* DpakBinfile::getEntry(int i) const {
    if (i < 0 || i >= m_fileTable.getSize()) return nullptr;
    return m_fileTable.getData() + i;
}

// A failed opening leaves no table and the archive file closed.
bool DpakBinfile::fail() {
    m_fileTable.clear();
    m_nameIndex.clear();
    m_hasTable = false;
    m_dataBase = 0;
    if (!m_archivePath.isEmpty()) m_archive->close();
    m_archivePath.clear();
    return false;
}

bool DpakBinfile::readEntries(uint32_t count, int tableEnd) {
    for (uint32_t i = 0; i < count; ++i) {
        DpakEntry e;
        memset((void*)&e, 0, sizeof e);
        unsigned char buffer[MAX_NAME + ENTRY_FIXED_SIZE];
        if (!readFully(m_archive, buffer, 1)) return false;
        e.nameLength = buffer[0];
        if (e.nameLength > MAX_NAME) return false;
        int rest = e.nameLength + ENTRY_FIXED_SIZE - 1;
        if (m_archive->tell() + rest > tableEnd) return false;
        if (!readFully(m_archive, buffer, rest)) return false;
        memcpy(e.name, buffer, e.nameLength);
        e.name[e.nameLength] = 0;
        const unsigned char* p = buffer + e.nameLength;
        e.flags = p[0];
        e.offset = le32(p + 1);
        e.packedSize = le32(p + 5);
        e.usize = le32(p + 9);
        m_fileTable.set((int)i, e);
    }
    return true;
}

bool DpakBinfile::openArchive(const char* path) {
    if (m_hasTable || !m_archivePath.isEmpty() || !m_archive || !path || !*path) return false;
    if (!m_archive->exists(path) || !m_archive->open(path)) return false;
    m_archivePath = path;
    int archiveSize = m_archive->getSize();
    unsigned char header[HEADER_SIZE + 4];
    if (!readFully(m_archive, header, HEADER_SIZE) || le32(header) != MAGIC) return fail();
    m_versionWord = le32(header + 4);
    uint32_t count = le32(header + 8);
    int tableStart = HEADER_SIZE;
    int tableEnd = archiveSize;  // version 0: the data follows the table
    switch (m_versionWord >> 24) {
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
    if (!readEntries(count, tableEnd)) return fail();
    m_dataBase = (m_versionWord >> 24) == 0 ? m_archive->tell() : 0;
    if (m_dataBase < 0) return fail();
    buildNameIndex();
    m_hasTable = true;
    return true;
}

// The entries in the order of their names as lookups compare them, equal names in table order.
void DpakBinfile::buildNameIndex() {
    int count = m_fileTable.getSize();
    m_nameIndex.setSize(count);
    int* index = m_nameIndex.getData();
    for (int i = 0; i < count; ++i) index[i] = i;
    const DpakEntry* table = m_fileTable.getData();
    std::sort(index, index + count, [table](int a, int b) {
        int order = compareNames(table[a].name, table[b].name);
        return order != 0 ? order < 0 : a < b;
    });
}

Binfile* DpakBinfile::create() {
    DpakBinfile* copy = new DpakBinfile(m_archive);
    if (!copy->m_archive || !m_hasTable) return copy;
    // A copy whose archive file does not open has no table: its members are not found.
    if (!copy->m_archive->open(m_archivePath.c_str())) return copy;
    copy->m_archivePath = m_archivePath;
    copy->m_versionWord = m_versionWord;
    copy->m_dataBase = m_dataBase;
    copy->m_fileTable = m_fileTable;
    copy->m_nameIndex = m_nameIndex;
    copy->m_hasTable = true;
    return copy;
}

const DpakEntry* DpakBinfile::find(const char* name, bool openableOnly) const {
    if (!m_hasTable || !name) return nullptr;
    const DpakEntry* table = m_fileTable.getData();
    const int* begin = m_nameIndex.getData();
    const int* end = begin + m_nameIndex.getSize();
    const int* at = std::lower_bound(begin, end, name, [table](int i, const char* key) {
        return compareNames(table[i].name, key) < 0;
    });
    for (; at != end && compareNames(table[*at].name, name) == 0; ++at)
        if (!openableOnly || table[*at].flags < FLAG_UNAVAILABLE) return &table[*at];
    return nullptr;
}

bool DpakBinfile::exists(const char* name) { return find(name, false) != nullptr; }

bool DpakBinfile::listNames(const char* prefix, std::vector<std::string>& rests) {
    if (!m_hasTable || !prefix) return true;
    const size_t length = strlen(prefix);
    const DpakEntry* table = m_fileTable.getData();
    const int* begin = m_nameIndex.getData();
    const int* end = begin + m_nameIndex.getSize();
    // The names that begin with the prefix follow one another in the index, from the first one
    // not below the prefix itself.
    const int* at = std::lower_bound(begin, end, prefix, [table](int i, const char* key) {
        return compareNames(table[i].name, key) < 0;
    });
    for (; at != end; ++at) {
        const DpakEntry& entry = table[*at];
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
    int64_t end = (int64_t)m_dataBase + entry.offset + entry.packedSize +
                  ((entry.flags & FLAG_BWT) ? 4 : 0);
    if (end > m_archive->getSize()) {
        REPORT_ERROR("error: \"%s\" lies outside the archive \"%s\" (offset %u, %u bytes) !!!\n",
                     name, m_archivePath.c_str(), entry.offset, entry.packedSize);
        return false;
    }
    if ((int64_t)entry.usize > maxUnpackedSize(entry.flags, entry.packedSize)) {
        REPORT_ERROR("error: \"%s\" has an implausible size in the archive \"%s\" (%u bytes "
                     "stored, %u unpacked) !!!\n",
                     name, m_archivePath.c_str(), entry.packedSize, entry.usize);
        return false;
    }
    if (entry.packedSize > (uint32_t)MAX_MEMBER_SIZE) {
        REPORT_ERROR("error: \"%s\" is too large in the archive \"%s\" (%u bytes) !!!\n", name,
                     m_archivePath.c_str(), entry.packedSize);
        return false;
    }
    int packedSize = (int)entry.packedSize;
    if (!m_archive->seek(m_dataBase + (int)entry.offset)) {
        REPORT_ERROR("error: \"%s\" cannot be read from the archive \"%s\" !!!\n", name,
                     m_archivePath.c_str());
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
                     m_archivePath.c_str());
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
                         name, m_archivePath.c_str(), entry.packedSize);
            return false;
        }
        if (!ended)
            REPORT_ERROR("error: \"%s\" in the archive \"%s\": the range-coded data does not end "
                         "within %u bytes !!!\n",
                         name, m_archivePath.c_str(), entry.usize);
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
                             name, m_archivePath.c_str(), decodedSize);
                return false;
            }
            REPORT_ERROR("error: \"%s\" in the archive \"%s\": the transformed block of %d bytes "
                         "does not match its end position %d !!!\n",
                         name, m_archivePath.c_str(), decodedSize, eofPos);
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
    bool unpacked;
    const std::string shown = quotedName(converted.c_str());  // as the messages name the member
    // The containers allocate with new: running out of memory on a large member ends here,
    // not the program.
    try {
        unpacked = unpack(*entry, shown.c_str());
    } catch (const std::bad_alloc&) {
        REPORT_ERROR("error: \"%s\" in the archive \"%s\": out of memory while unpacking !!!\n",
                     shown.c_str(), m_archivePath.c_str());
        unpacked = false;
    }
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
