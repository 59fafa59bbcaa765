// DpakWriter: builds a data archive ("DPAK", version 0 or 1) that DpakBinfile reads. Each member
// is packed by one of the methods below, or stored as given (for archives with unusual
// entries).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/dpak/rangeencoder.h"

enum class PackMethod {
    RAW,        // flags 0
    RANGE,      // flags 1: range-coded
    BWT,        // flags 2: Burrows-Wheeler transform, then move-to-front
    BWT_RANGE,  // flags 3: both, the range coder last
    BEST,       // the smallest of the four (the simpler one on a tie)
};

// Parses "raw", "range", "bwt", "bwt+range", "best".
bool parsePackMethod(const char* text, PackMethod& method);
const char* packMethodName(PackMethod method);

struct PackedMember {
    std::string name;
    unsigned flags;
    std::vector<unsigned char> stored;  // the stored bytes (eofPos not included)
    uint32_t usize;
    uint32_t eofPos;  // written after the stored bytes when flags has bit 1
};

// Packs data by one method (not BEST); range coding ends as flush says.
PackedMember packMember(const std::string& name, const std::vector<unsigned char>& data,
                        PackMethod method, RangeFlush flush = RangeFlush::FULL);

class DpakWriter {
public:
    // Packs and adds a member; false with a message in error when the name is empty or longer
    // than the reader accepts, or the data is larger than it unpacks.
    bool add(const std::string& name, const std::vector<unsigned char>& data, PackMethod method,
             std::string& error);
    // Adds a member as given, unchecked.
    void addPacked(const PackedMember& member) { m_members.push_back(member); }

    const std::vector<PackedMember>& members() const { return m_members; }

    // The archive's bytes, members in the order added. Version 1 puts the table behind the
    // data.
    std::vector<unsigned char> build(int version) const;
    // Writes build(version) to a file; false with a message in error.
    bool write(const char* path, int version, std::string& error) const;

private:
    std::vector<PackedMember> m_members;
};

// '/' becomes '\' (the archive's folder separator).
std::string archiveName(const std::string& name);
