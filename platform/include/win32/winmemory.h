// Virtual memory: blocks of whole pages, zeroed, as the system hands them out.
//
// Only what the engine uses: VirtualAlloc of a new block (no address given) with MEM_COMMIT |
// MEM_RESERVE and PAGE_READWRITE, optionally MEM_LARGE_PAGES, and VirtualFree of such a block
// with MEM_RELEASE. With MEM_LARGE_PAGES the block is backed by large pages where the system
// offers them (transparent huge pages for its 2 MB-aligned part); it does not fail for want of
// them or for a size that is not a multiple of GetLargePageMinimum.
#pragma once

#include "wintypes.h"

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_RELEASE 0x00008000
#define MEM_LARGE_PAGES 0x20000000
#define PAGE_READWRITE 0x04

#ifdef __cplusplus
extern "C" {
#endif

// A new block of size bytes, or null with ERROR_NOT_ENOUGH_MEMORY (ERROR_INVALID_PARAMETER for
// an address, a size of 0 or a type or protection outside the ones above).
LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
// Releases a block from VirtualAlloc (size 0, MEM_RELEASE).
BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type);
// The size of one large page.
SIZE_T WINAPI GetLargePageMinimum(void);

#ifdef __cplusplus
}
#endif
