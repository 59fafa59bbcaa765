#include "trv/memory.h"

#include <stdint.h>
#include <sys/mman.h>

namespace trv {

void adviseLargePages(void* block, size_t size) {
    const uintptr_t LARGE = (uintptr_t)2 << 20;
    if (!block || size < LARGE) return;
    uintptr_t begin = ((uintptr_t)block + LARGE - 1) & ~(LARGE - 1);
    uintptr_t end = ((uintptr_t)block + size) & ~(LARGE - 1);
    if (end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
}

}  // namespace trv
