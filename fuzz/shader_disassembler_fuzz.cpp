// The shader disassembler on arbitrary tokens: whatever the byte code holds, the walk stays
// inside it (the log goes nowhere).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "common/binfile/report.h"
#include "fuzz/fuzz_support.h"
#include "obr/shaderdisassembler.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    g_log.close();
    g_log.open("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly as many tokens as the input holds, so a read past them is caught.
    std::vector<DWORD> tokens(size / 4);
    if (!tokens.empty()) memcpy(tokens.data(), data, tokens.size() * 4);
    disassembleShader(tokens.data(), tokens.size());
    return 0;
}
