// The mesh cache read from the bytes: it never allocates beyond what the bytes back, never reads
// past them, closes the file in every case, and a list it accepts is consistent with its counts.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_binfile.h"
#include "obr/polymesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietReports();
    fuzz::MemoryBinfile file(data, size);
    TriList list;
    const bool ok = list.readCache(&file, "mesh.cache");
    fuzz::require(file.getSize() == 0);
    if (!ok) {
        fuzz::require(list.numVertices == 0 && list.numIndices == 0 && !list.vertices);
        return 0;
    }
    fuzz::require(list.numVertices >= 0 && list.numIndices >= 0);
    fuzz::require((int64_t)list.numVertices * 224 + (int64_t)list.numIndices * 4 <= (int64_t)size);
    const int subsets = list.indexStarts.getSize();
    fuzz::require(list.localIndices.getSize() == subsets);
    for (int s = 0; s < subsets; ++s) {
        const int n = list.indexEnds[s] - list.indexStarts[s];
        for (int i = 0; i < n; ++i) (void)list.localIndices[s][i];
    }
    return 0;
}
