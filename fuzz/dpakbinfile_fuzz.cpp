// Opens the input as an archive, then opens and reads every member, seeking and skipping around.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "common/binfile/dpakbinfile.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_binfile.h"

using fuzz::MemoryBinfile;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryBinfile file(data, size);
    DpakBinfile dpak(&file);
    if (!dpak.openArchive("data.dpk")) return 0;
    std::unique_ptr<Binfile> copy(dpak.create());
    unsigned char buffer[512];
    for (int i = 0; i < dpak.getEntryCount(); ++i) {
        const char* name = dpak.getEntry(i)->name;
        // Every table name is found by itself ('/' and '\' are the same to lookups).
        fuzz::require(dpak.exists(name));
        if (!dpak.open(name)) {
            // A failed opening leaves the file closed.
            fuzz::require(dpak.getSize() == 0 && dpak.tell() == 0);
            continue;
        }
        int total = 0;
        for (int n; (n = dpak.read(buffer, sizeof buffer)) > 0;) total += n;
        fuzz::require(total == dpak.getSize() && dpak.tell() == dpak.getSize());
        dpak.seek(dpak.getSize() / 2);
        dpak.skip(-3);
        dpak.readInt();
        fuzz::require(dpak.tell() >= 0 && dpak.tell() <= dpak.getSize());
        if (copy->open(name)) fuzz::require(copy->getSize() == dpak.getSize());
    }
    dpak.close();
    return 0;
}
