// DpakBinfile: a read-only Binfile whose open() opens a member of the data archive ("data.dpk")
// by name. The member is unpacked whole into memory (raw copy, range decoding, and/or inverse
// move-to-front plus inverse Burrows-Wheeler transform); reads, seeks and skips are then served
// from memory, clamped to the member.
//
// Archive format (integers little-endian, unsigned):
//   header: "DPAK", version word (version in bits 24 to 31: 0 or 1), entry count;
//   version 0: the entry table follows the header; offsets count from the end of the table;
//   version 1: a 4-byte table offset follows the header; offsets are absolute;
//   entry: name length L (1 byte, at most MAX_NAME), L name bytes ('\' separates folders, no
//   zero), flags (1 byte), offset, packed size, usize (4 bytes each).
// Flags: bit 0 range-coded (decodes to usize bytes); bit 1 a move-to-front coded block of the
// Burrows-Wheeler transform, followed in the archive by its 4-byte eofPos (not counted in the
// packed size); 0 raw; 4 and above: cannot be opened (exists() still finds it).
#pragma once

#include <stdint.h>

#include <memory>

#include "common/binfile/arraystream.h"
#include "common/binfile/binfile.h"

// One entry of the table. The names of a table lie one after the other in one block that lives
// as long as the table.
struct DpakEntry {
    const char* name;  // up to MAX_NAME characters and a terminating zero
    unsigned char nameLength;
    unsigned char flags;
    uint32_t offset;      // relative to the data base
    uint32_t packedSize;  // stored bytes, without the eofPos of a transformed block
    uint32_t usize;       // the size after range decoding (or the stored size)
};

// What an opened archive's reader and its copies share, unchanged after it has been read.
struct DpakTable;

class DpakBinfile : public Binfile {
public:
    static const int MAX_NAME = 253;
    static const unsigned FLAG_RANGE = 1;
    static const unsigned FLAG_BWT = 2;
    static const unsigned FLAG_UNAVAILABLE = 4;  // this value and above
    // No member unpacks to more than this.
    static const int MAX_MEMBER_SIZE = 1 << 28;
    // The adaptive order-0 model cannot code one byte in fewer than about 1/44 bit (its most
    // frequent symbol has at most 1 - 256/16384 of the total), so a range-coded member never
    // decodes to more than about 352 bytes per stored byte; a larger usize is damage.
    static const int MAX_RANGE_EXPANSION = 400;
    static const int MIN_RANGE_CODED = 64;  // ... plus this much for the coder's start

    // The largest usize that a member with these flags and this packed size can have.
    static int64_t maxUnpackedSize(unsigned flags, uint32_t packedSize);

    // The archive file is read through fileFactory->create() (the factory stays the caller's).
    explicit DpakBinfile(Binfile* fileFactory);
    ~DpakBinfile() override;
    DpakBinfile(const DpakBinfile&) = delete;
    DpakBinfile& operator=(const DpakBinfile&) = delete;

    // Opens the archive and reads its entry table. False (the archive file closed again) when
    // the file is missing, not an archive of version 0 or 1, its table does not fit the file,
    // a name is longer than MAX_NAME, or this object has opened an archive already.
    bool openArchive(const char* path);

    // A new DpakBinfile on the same archive. It shares the table (also after this object is
    // gone) and holds no open archive file between openings of its members: its open() opens
    // the archive file, unpacks the member and closes the file again.
    Binfile* create() override;
    // Whether the table has an entry of that name ('/' and '\' the same, letter case ignored),
    // whatever its flags.
    bool exists(const char* name) override;
    // Every entry name that begins with prefix (compared as exists() does), whatever its flags;
    // the rests are in the table's form ('\' between folders).
    bool listNames(const char* prefix, std::vector<std::string>& rests) override;
    // Letter case ignored, '/' taken as '\', as look-ups compare names.
    void foldName(std::string& name) override;
    // Finds the first entry of that name with flags below 4 and unpacks it. Range-coded data
    // reads as 0xFF past its stored bytes; a member that needed such bytes opens when it then
    // ends exactly at usize. A missing name, an entry whose stored bytes lie outside the
    // archive (or whose size is implausible), range-coded data that needed bytes past its
    // stored ones and did not end exactly at usize, and want of memory are reported and give
    // false, the file then closed as after close(). Other damage found while unpacking is
    // reported and the member opens with what could be decoded: range-coded data that does
    // not end within usize stops there, a transformed block that does not fit its end
    // position opens empty. A copy made by create() whose archive file does not open again, or
    // no longer has the size it had when its table was read, reports that and gives false.
    bool open(const char* name) override;
    bool openWrite(const char* name) override;
    bool close() override;
    int read(void* buffer, int size) override;
    int write(const void* data, int size) override;
    // Positions past the end (and negative ones) land on the end.
    bool seek(int position) override;
    bool skip(int offset) override;
    int tell() override;

    int getEntryCount() const;
    // Entry i of the table in table order (null outside it).
    const DpakEntry* getEntry(int i) const;

private:
    bool fail();
    bool readEntries(DpakTable& table, uint32_t count, int tableStart, int tableEnd);
    const DpakEntry* find(const char* name, bool openableOnly) const;
    // name: the member as the messages name it.
    bool unpack(const DpakEntry& entry, const char* name);

    // The archive file: open from openArchive on for the object that opened the archive, open
    // only within open() for its copies.
    Binfile* m_archive;
    bool m_keepsArchiveOpen;
    std::shared_ptr<const DpakTable> m_table;  // null until an archive is opened
    ArrayStream m_unpackedFile;
    int m_position;
};
