#include "tools/dpak/dpakwriter.h"

#include <string.h>

#include <thread>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "tools/dpak/bwtencoder.h"
#include "tools/dpak/rangeencoder.h"

namespace {

const struct {
    PackMethod method;
    const char* name;
} METHODS[] = {
    {PackMethod::RAW, "raw"},         {PackMethod::RANGE, "range"},
    {PackMethod::BWT, "bwt"},         {PackMethod::BWT_RANGE, "bwt+range"},
    {PackMethod::BEST, "best"},
};

void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((unsigned char)(v >> (8 * i)));
}

// Stored bytes plus the eofPos word of a transformed block.
size_t storedBytes(const PackedMember& m) {
    return m.stored.size() + ((m.flags & DpakBinfile::FLAG_BWT) ? 4 : 0);
}

}  // namespace

bool parsePackMethod(const char* text, PackMethod& method) {
    for (const auto& m : METHODS) {
        if (text && strcmp(text, m.name) == 0) {
            method = m.method;
            return true;
        }
    }
    return false;
}

const char* packMethodName(PackMethod method) {
    for (const auto& m : METHODS)
        if (m.method == method) return m.name;
    return "?";
}

std::string archiveName(const std::string& name) {
    std::string converted = name;
    for (char& c : converted)
        if (c == '/') c = '\\';
    return converted;
}

PackedMember packMember(const std::string& name, const std::vector<unsigned char>& data,
                        PackMethod method, RangeFlush flush) {
    PackedMember m;
    m.name = name;
    m.flags = 0;
    m.eofPos = 0;
    m.usize = (uint32_t)data.size();
    const unsigned char* bytes = data.data();
    size_t size = data.size();
    std::vector<unsigned char> transformed;
    if (method == PackMethod::BWT || method == PackMethod::BWT_RANGE) {
        std::vector<unsigned char> block = BWTEncoder::encode(bytes, size, m.eofPos);
        transformed = MTFEncoder::encode(block.data(), block.size());
        bytes = transformed.data();
        m.flags |= DpakBinfile::FLAG_BWT;
    }
    if (method == PackMethod::RANGE || method == PackMethod::BWT_RANGE) {
        m.stored = RangeEncoder::encode(bytes, size, flush);
        m.flags |= DpakBinfile::FLAG_RANGE;
    } else {
        m.stored.assign(bytes, bytes + size);
    }
    return m;
}

bool DpakWriter::add(const std::string& name, const std::vector<unsigned char>& data,
                     PackMethod method, std::string& error) {
    std::string stored = archiveName(name);
    if (stored.empty()) {
        error = "a member needs a name";
        return false;
    }
    if (stored.size() > (size_t)DpakBinfile::MAX_NAME) {
        error = "member name longer than " + std::to_string(DpakBinfile::MAX_NAME) +
                " characters: " + stored;
        return false;
    }
    if (data.size() > (size_t)DpakBinfile::MAX_MEMBER_SIZE) {
        error = "member larger than " + std::to_string(DpakBinfile::MAX_MEMBER_SIZE) +
                " bytes: " + stored;
        return false;
    }
    PackedMember chosen;
    if (method == PackMethod::BEST) {
        // The transform is the costly part: it is done once for both of its methods, while
        // another thread range-codes the plain bytes.
        PackedMember ranged;
        std::thread rangeCoding([&] { ranged = packMember(stored, data, PackMethod::RANGE); });
        PackedMember moved = packMember(stored, data, PackMethod::BWT);
        rangeCoding.join();
        chosen = packMember(stored, data, PackMethod::RAW);
        if (storedBytes(ranged) < storedBytes(chosen)) chosen = std::move(ranged);
        PackedMember both;
        both.name = stored;
        both.flags = moved.flags | DpakBinfile::FLAG_RANGE;
        both.usize = moved.usize;
        both.eofPos = moved.eofPos;
        both.stored = RangeEncoder::encode(moved.stored.data(), moved.stored.size());
        if (storedBytes(moved) < storedBytes(chosen)) chosen = std::move(moved);
        if (storedBytes(both) < storedBytes(chosen)) chosen = std::move(both);
    } else {
        chosen = packMember(stored, data, method);
    }
    if ((int64_t)chosen.usize > DpakBinfile::maxUnpackedSize(chosen.flags,
                                                              (uint32_t)chosen.stored.size())) {
        error = "member packs beyond what the reader accepts: " + stored;
        return false;
    }
    m_members.push_back(std::move(chosen));
    return true;
}

std::vector<unsigned char> DpakWriter::build(int version) const {
    std::vector<unsigned char> table;
    std::vector<unsigned char> data;
    for (const PackedMember& m : m_members) {
        size_t offset = data.size() + (version == 1 ? 16 : 0);
        data.insert(data.end(), m.stored.begin(), m.stored.end());
        if (m.flags & DpakBinfile::FLAG_BWT) put32(data, m.eofPos);
        size_t length = m.name.size() > 255 ? 255 : m.name.size();
        table.push_back((unsigned char)length);
        table.insert(table.end(), m.name.begin(), m.name.begin() + length);
        table.push_back((unsigned char)m.flags);
        put32(table, (uint32_t)offset);
        put32(table, (uint32_t)m.stored.size());
        put32(table, m.usize);
    }
    static const char MAGIC[] = "DPAK";
    std::vector<unsigned char> out(MAGIC, MAGIC + 4);
    put32(out, (uint32_t)(version & 0xFF) << 24);
    put32(out, (uint32_t)m_members.size());
    if (version == 1) {
        put32(out, (uint32_t)(16 + data.size()));
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), table.begin(), table.end());
    } else {
        out.insert(out.end(), table.begin(), table.end());
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

bool DpakWriter::write(const char* path, int version, std::string& error) const {
    std::vector<unsigned char> bytes = build(version);
    if (bytes.size() > 0x7FFFFFFF) {
        error = "archive larger than 2 GB";
        return false;
    }
    DiskBinfile file("");
    if (!file.openWrite(path)) {
        error = std::string("cannot create ") + path;
        return false;
    }
    int written = file.write(bytes.data(), (int)bytes.size());
    file.close();
    if (written != (int)bytes.size()) {
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}
