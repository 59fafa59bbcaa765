#include "d3dx/bytecode.h"

#include <string.h>

namespace trv {
namespace d3dx {

namespace {

const size_t TOKEN_LIMIT = 1u << 20;
// The comment length field holds 15 bits.
const size_t MAX_COMMENT_TOKENS = 0x7FFF;

bool isEnd(DWORD token) { return (token & D3DSI_OPCODE_MASK) == D3DSIO_END; }
bool isComment(DWORD token) { return (token & D3DSI_OPCODE_MASK) == D3DSIO_COMMENT; }
size_t commentLength(DWORD token) { return (token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT; }

// ---- table writer -------------------------------------------------------------------------

class TableWriter {
public:
    size_t reserve(size_t bytes) {
        size_t at = m_bytes.size();
        m_bytes.resize(at + ((bytes + 3) & ~(size_t)3), 0);
        return at;
    }
    void put32(size_t at, DWORD v) { memcpy(&m_bytes[at], &v, 4); }
    void put16(size_t at, WORD v) { memcpy(&m_bytes[at], &v, 2); }
    size_t string(const std::string& s) {
        size_t at = reserve(s.size() + 1);
        memcpy(&m_bytes[at], s.c_str(), s.size() + 1);
        return at;
    }
    size_t floats(const std::vector<float>& values) {
        size_t at = reserve(values.size() * 4);
        if (!values.empty()) memcpy(&m_bytes[at], values.data(), values.size() * 4);
        return at;
    }
    // A type record and, after it, its members' records.
    size_t type(const ConstantType& t) {
        size_t at = reserve(sizeof(D3DXSHADER_TYPEINFO));
        put16(at + 0, t.typeClass);
        put16(at + 2, t.type);
        put16(at + 4, t.rows);
        put16(at + 6, t.columns);
        put16(at + 8, t.elements);
        put16(at + 10, (WORD)t.members.size());
        if (!t.members.empty()) {
            size_t members = reserve(t.members.size() * sizeof(D3DXSHADER_STRUCTMEMBERINFO));
            put32(at + 12, (DWORD)members);
            for (size_t i = 0; i < t.members.size(); ++i) {
                size_t name = string(t.members[i].name);
                size_t info = type(t.members[i].type);
                put32(members + i * 8, (DWORD)name);
                put32(members + i * 8 + 4, (DWORD)info);
            }
        }
        return at;
    }
    std::vector<unsigned char> m_bytes;
};

// ---- table reader -------------------------------------------------------------------------

class TableReader {
public:
    TableReader(const unsigned char* data, size_t bytes) : m_data(data), m_bytes(bytes) {}
    bool get32(size_t at, DWORD* v) const {
        if (at > m_bytes || m_bytes - at < 4) return false;
        memcpy(v, m_data + at, 4);
        return true;
    }
    bool get16(size_t at, WORD* v) const {
        if (at > m_bytes || m_bytes - at < 2) return false;
        memcpy(v, m_data + at, 2);
        return true;
    }
    // A NUL-terminated text that lies wholly inside the table.
    const char* string(size_t at) const {
        if (at >= m_bytes) return nullptr;
        const void* end = memchr(m_data + at, 0, m_bytes - at);
        return end ? (const char*)m_data + at : nullptr;
    }
    bool type(size_t at, ConstantType* t, int depth) const {
        if (depth > 8) return false;
        WORD members = 0;
        DWORD memberInfo = 0;
        if (!get16(at + 0, &t->typeClass) || !get16(at + 2, &t->type) || !get16(at + 4, &t->rows) ||
            !get16(at + 6, &t->columns) || !get16(at + 8, &t->elements) || !get16(at + 10, &members) ||
            !get32(at + 12, &memberInfo))
            return false;
        t->members.clear();
        for (WORD i = 0; i < members; ++i) {
            DWORD name = 0, info = 0;
            if (!get32((size_t)memberInfo + i * 8u, &name) || !get32((size_t)memberInfo + i * 8u + 4, &info)) return false;
            const char* n = string(name);
            if (!n) return false;
            ConstantType::Member m;
            m.name = n;
            if (!type(info, &m.type, depth + 1)) return false;
            t->members.push_back(std::move(m));
        }
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_bytes;
};

float scalarValue(WORD type, const unsigned char* p) {
    int32_t i;
    float f;
    memcpy(&i, p, 4);
    memcpy(&f, p, 4);
    if (type == D3DXPT_INT) return (float)i;
    if (type == D3DXPT_BOOL) return i ? 1.0f : 0.0f;
    return f;
}

// Places the values of `type` from `data` at register `base`; returns false once the data ends.
bool place(const ConstantType& type, const unsigned char*& data, size_t& left, float* registers, unsigned count,
           unsigned base, unsigned* touched) {
    unsigned perElement = elementRegisters(type);
    for (unsigned e = 0; e < type.elements; ++e) {
        unsigned at = base + e * perElement;
        if (type.typeClass == D3DXPC_STRUCT) {
            for (const ConstantType::Member& m : type.members) {
                if (!place(m.type, data, left, registers, count, at, touched)) return false;
                at += typeRegisters(m.type);
            }
            continue;
        }
        if (type.typeClass == D3DXPC_OBJECT) continue;
        for (unsigned r = 0; r < type.rows; ++r)
            for (unsigned c = 0; c < type.columns; ++c) {
                if (left < 4) return false;
                float v = scalarValue(type.type, data);
                data += 4;
                left -= 4;
                unsigned reg, component;
                if (type.typeClass == D3DXPC_MATRIX_COLUMNS) {
                    reg = at + c;
                    component = r;
                } else {
                    reg = at + r;
                    component = c;
                }
                if (reg < count && component < 4) {
                    registers[reg * 4 + component] = v;
                    if (reg + 1 > *touched) *touched = reg + 1;
                }
            }
    }
    return true;
}

}  // namespace

bool walkTokens(const DWORD* tokens, size_t count, TokenWalk* walk) {
    walk->comments.clear();
    walk->hasInstructions = false;
    if (!tokens || count < 2) return false;
    size_t i = 1;
    while (i < count) {
        DWORD token = tokens[i];
        if (isEnd(token)) return true;
        if (isComment(token)) {
            size_t length = commentLength(token);
            if (length > count - i - 1) return false;
            if (length >= 1) {
                CommentBlock b;
                b.fourcc = tokens[i + 1];
                b.data = (const unsigned char*)(tokens + i + 2);
                b.bytes = (length - 1) * 4;
                walk->comments.push_back(b);
            }
            i += 1 + length;
        } else {
            walk->hasInstructions = true;
            ++i;
        }
    }
    return false;
}

size_t tokenCount(const DWORD* tokens) {
    if (!tokens) return 0;
    size_t i = 1;
    while (i < TOKEN_LIMIT) {
        DWORD token = tokens[i];
        if (isEnd(token)) return i + 1;
        i += isComment(token) ? 1 + commentLength(token) : 1;
    }
    return 0;
}

unsigned elementRegisters(const ConstantType& type) {
    switch (type.typeClass) {
        case D3DXPC_SCALAR:
        case D3DXPC_VECTOR: return 1;
        case D3DXPC_MATRIX_ROWS: return type.rows;
        case D3DXPC_MATRIX_COLUMNS: return type.columns;
        case D3DXPC_STRUCT: {
            unsigned n = 0;
            for (const ConstantType::Member& m : type.members) n += typeRegisters(m.type);
            return n;
        }
        default: return 1;  // a sampler: one register of its set
    }
}

unsigned typeRegisters(const ConstantType& type) { return elementRegisters(type) * type.elements; }

unsigned typeBytes(const ConstantType& type) {
    if (type.typeClass == D3DXPC_STRUCT) {
        unsigned n = 0;
        for (const ConstantType::Member& m : type.members) n += typeBytes(m.type);
        return n * type.elements;
    }
    if (type.typeClass == D3DXPC_OBJECT) return 0;
    return 4u * type.rows * type.columns * type.elements;
}

std::vector<unsigned char> writeConstantTable(const ConstantTableData& table) {
    TableWriter w;
    size_t header = w.reserve(sizeof(D3DXSHADER_CONSTANTTABLE));
    size_t infos = w.reserve(table.constants.size() * sizeof(D3DXSHADER_CONSTANTINFO));
    w.put32(header + 0, sizeof(D3DXSHADER_CONSTANTTABLE));
    w.put32(header + 8, table.version);
    w.put32(header + 12, (DWORD)table.constants.size());
    w.put32(header + 16, (DWORD)infos);
    w.put32(header + 20, table.flags);
    for (size_t i = 0; i < table.constants.size(); ++i) {
        const ConstantRecord& c = table.constants[i];
        size_t at = infos + i * sizeof(D3DXSHADER_CONSTANTINFO);
        w.put32(at + 0, (DWORD)w.string(c.name));
        w.put16(at + 4, c.registerSet);
        w.put16(at + 6, c.registerIndex);
        w.put16(at + 8, c.registerCount);
        w.put32(at + 12, (DWORD)w.type(c.type));
        w.put32(at + 16, c.defaults.empty() ? 0 : (DWORD)w.floats(c.defaults));
    }
    w.put32(header + 4, (DWORD)w.string(table.creator));
    w.put32(header + 24, (DWORD)w.string(table.target));
    return w.m_bytes;
}

bool readConstantTable(const unsigned char* data, size_t bytes, ConstantTableData* table) {
    TableReader r(data, bytes);
    DWORD size = 0, creator = 0, count = 0, infos = 0, target = 0;
    if (!r.get32(0, &size) || size < sizeof(D3DXSHADER_CONSTANTTABLE) || !r.get32(4, &creator) ||
        !r.get32(8, &table->version) || !r.get32(12, &count) || !r.get32(16, &infos) || !r.get32(20, &table->flags) ||
        !r.get32(24, &target))
        return false;
    const char* creatorText = r.string(creator);
    const char* targetText = r.string(target);
    table->creator = creatorText ? creatorText : "";
    table->target = targetText ? targetText : "";
    if (count > bytes / sizeof(D3DXSHADER_CONSTANTINFO)) return false;
    table->constants.clear();
    for (DWORD i = 0; i < count; ++i) {
        size_t at = (size_t)infos + i * sizeof(D3DXSHADER_CONSTANTINFO);
        ConstantRecord c;
        DWORD name = 0, type = 0, defaults = 0;
        WORD reserved = 0;
        if (!r.get32(at, &name) || !r.get16(at + 4, &c.registerSet) || !r.get16(at + 6, &c.registerIndex) ||
            !r.get16(at + 8, &c.registerCount) || !r.get16(at + 10, &reserved) || !r.get32(at + 12, &type) ||
            !r.get32(at + 16, &defaults))
            return false;
        c.namePointer = r.string(name);
        if (!c.namePointer) return false;
        c.name = c.namePointer;
        if (!r.type(type, &c.type, 0)) return false;
        if (defaults) {
            size_t n = (size_t)c.registerCount * 4;
            if (defaults > bytes || (bytes - defaults) / 4 < n) return false;
            c.defaults.resize(n);
            memcpy(c.defaults.data(), data + defaults, n * 4);
        }
        table->constants.push_back(std::move(c));
    }
    return true;
}

std::vector<DWORD> writeByteCode(DWORD version, const std::vector<unsigned char>& table, const std::string& glsl) {
    std::vector<DWORD> out;
    out.push_back(version);
    auto comment = [&](DWORD fourcc, const void* payload, size_t bytes) {
        size_t words = (bytes + 3) / 4;
        out.push_back(D3DSHADER_COMMENT((DWORD)(words + 1)));
        out.push_back(fourcc);
        size_t at = out.size();
        out.resize(at + words, 0);
        if (bytes) memcpy(&out[at], payload, bytes);
    };
    comment(FOURCC_CTAB, table.data(), table.size());
    // The program with its terminating NUL, in pieces of at most one comment each.
    const size_t piece = (MAX_COMMENT_TOKENS - 1) * 4;
    size_t total = glsl.size() + 1;
    for (size_t at = 0; at < total; at += piece) {
        size_t n = total - at < piece ? total - at : piece;
        comment(FOURCC_GLSL, glsl.c_str() + at, n);
    }
    out.push_back(D3DSIO_END);
    return out;
}

bool readProgram(const TokenWalk& walk, std::string* glsl) {
    glsl->clear();
    bool found = false;
    for (const CommentBlock& b : walk.comments) {
        if (b.fourcc != FOURCC_GLSL) continue;
        found = true;
        const void* nul = memchr(b.data, 0, b.bytes);
        if (nul) {
            glsl->append((const char*)b.data, (const unsigned char*)nul - b.data);
            return !glsl->empty();
        }
        glsl->append((const char*)b.data, b.bytes);
    }
    return found && !glsl->empty();
}

unsigned placeValues(const ConstantType& type, const unsigned char* data, size_t bytes, float* registers,
                     unsigned registerCount) {
    // Whole float scalars, vectors and matrices (the per-draw values): copied directly, as the
    // general walk below would place them.
    const bool rowsOfFloats = ((type.typeClass == D3DXPC_SCALAR || type.typeClass == D3DXPC_VECTOR) && type.rows == 1) ||
                              type.typeClass == D3DXPC_MATRIX_ROWS;
    if (type.type == D3DXPT_FLOAT && (rowsOfFloats || type.typeClass == D3DXPC_MATRIX_COLUMNS) &&
        type.rows <= 4 && type.columns <= 4 && bytes >= typeBytes(type) && typeRegisters(type) <= registerCount) {
        const unsigned rows = type.rows, columns = type.columns;
        for (unsigned e = 0; e < type.elements; ++e)
            for (unsigned r = 0; r < rows; ++r)
                for (unsigned c = 0; c < columns; ++c) {
                    float v;
                    memcpy(&v, data + 4 * ((e * rows + r) * columns + c), 4);
                    if (rowsOfFloats)
                        registers[(e * rows + r) * 4 + c] = v;
                    else
                        registers[(e * columns + c) * 4 + r] = v;
                }
        return typeRegisters(type);
    }
    unsigned touched = 0;
    size_t left = bytes < typeBytes(type) ? bytes : typeBytes(type);
    place(type, data, left, registers, registerCount, 0, &touched);
    return touched;
}

}  // namespace d3dx
}  // namespace trv
