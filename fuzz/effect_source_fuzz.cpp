// The effect compiler's reading of an effect file on arbitrary bytes: includes (a name that
// is a number opens the input from that byte on, any other name the whole input again, so
// includes can nest to their limit and fan out to their cap), the blanking of the effect
// framework's blocks, the parameter scan, and the text of a compile with every parameter a
// literal of values taken from the input. The text of a compile keeps the line structure.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/src/d3dx/effectsource.h"

namespace {

struct SameBytes : public ID3DXInclude {
    const uint8_t* data;
    size_t size;
    int open = 0;
    HRESULT WINAPI Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* out, UINT* bytes) override {
        if (name && strcmp(name, "missing") == 0) return E_FAIL;
        size_t from = 0;
        if (name && *name && strspn(name, "0123456789") == strlen(name) && strlen(name) < 8)
            from = std::min<size_t>((size_t)atoi(name), size);
        ++open;
        *out = data + from;
        *bytes = (UINT)(size - from);
        return S_OK;
    }
    HRESULT WINAPI Close(LPCVOID) override {
        --open;
        return S_OK;
    }
};

size_t lines(const std::string& s) { return (size_t)std::count(s.begin(), s.end(), '\n'); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SameBytes include;
    include.data = data;
    include.size = size;
    trv::d3dx::EffectSource source;
    std::string errors;
    D3DXMACRO defines[] = {{"FUZZ", "1"}, {nullptr, nullptr}};
    bool ok = source.create((const char*)data, size, defines, &include, &errors);
    fuzz::require(include.open == 0);
    if (!ok) {
        fuzz::require(!errors.empty());
        return 0;
    }
    // As many registers as the vertex profiles have.
    std::string kept;
    if (!source.compileText(256, "vs_3_0", &kept, &errors)) {
        fuzz::require(!errors.empty());
        return 0;
    }
    size_t expected = lines(kept);
    size_t at = 0;
    for (trv::d3dx::Parameter& p : source.parameters()) {
        p.literal = true;
        size_t n = (size_t)std::min<uint64_t>(p.scalarCount(), 16) * 4;
        if (at + n <= size) p.value.assign(data + at, data + at + n);
        at = (at + 7) % (size + 1);
    }
    std::string literal;
    if (!source.compileText(256, "vs_3_0", &literal, &errors)) {
        fuzz::require(!errors.empty());
        return 0;
    }
    fuzz::require(lines(literal) == expected);
    for (int line = 0; line <= (int)expected + 1; line += 1 + (int)expected / 8) {
        source.location(line, 1);
        source.lineText(line);
    }
    return 0;
}
