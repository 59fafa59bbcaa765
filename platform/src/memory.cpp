/*
 * Emulates the platform's virtual-memory calls over anonymous mmap. VirtualAlloc maps a fresh
 * private read-write block and records its length in a mutex-guarded map. VirtualFree looks that
 * length up and unmaps the whole block. Only whole-block commit and release are accepted, and a
 * large-page request is only a hint to the kernel.
 */
#include <stdint.h>
#include <sys/mman.h>

#include <map>
#include <mutex>

#include "windows.h"

namespace {

const uintptr_t LARGE_PAGE = (uintptr_t)2 << 20;

// The length of every block handed out, for its release.
std::mutex g_blocksLock;
// A function-local static, so the map is built on first use whatever order static initializers run
// in.
std::map<void*, size_t>& blocks() {
    static std::map<void*, size_t> map;
    return map;
}

}  // namespace

extern "C" {

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    const DWORD known = MEM_COMMIT | MEM_RESERVE | MEM_LARGE_PAGES;
    if (address || size == 0 || (type & ~known) != 0 || (type & MEM_COMMIT) == 0 ||
        protect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (type & MEM_LARGE_PAGES) {
        // Huge pages are advised only on the 2 MiB-aligned middle of the block. For a block at
        // 0x7f0000100000 of 5 MiB, begin rounds up to 0x7f0000200000 and end rounds down to
        // 0x7f0000600000, so 4 MiB is advised.
        uintptr_t begin = ((uintptr_t)block + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
        uintptr_t end = ((uintptr_t)block + size) & ~(LARGE_PAGE - 1);
        if (end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
    }
    std::lock_guard<std::mutex> hold(g_blocksLock);
    blocks()[block] = size;
    return block;
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    if (!address || size != 0 || type != MEM_RELEASE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t length;
    {
        std::lock_guard<std::mutex> hold(g_blocksLock);
        auto found = blocks().find(address);
        if (found == blocks().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        length = found->second;
        blocks().erase(found);
    }
    // Callers pass size 0, so the length recorded at allocation is what gets unmapped.
    munmap(address, length);
    return TRUE;
}

SIZE_T WINAPI GetLargePageMinimum(void) { return (SIZE_T)LARGE_PAGE; }

}  // extern "C"
