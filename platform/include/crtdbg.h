// <crtdbg.h>: the debug C run-time's report function, report modes, debug-heap flags and the
// allocation hook.
//
// Reports (_CrtDbgReport) are formatted as "file(line) : kind: text" and written to standard
// error, or appended to the file named by the setting TRV_CRT_REPORT_FILE; a test may install
// its own sink (trv/crt.h). A report never blocks and never asks for a debugger break unless
// the setting TRV_CRT_BREAK is 1 (then _CrtDbgReport returns 1 for errors and assertions).
//
// The allocation hook is called for every allocation and free made through the global
// operator new and delete, which the layer defines. Each block carries a header with its size,
// block type, request number and source position; _msize_dbg reads it. Calls into the hook are
// serialised by one lock, so a hook may count without locking of its own. The hook must not
// allocate through operator new itself (such allocations are made without calling it again).
#pragma once

#include <stddef.h>

#ifndef __cdecl
#define __cdecl
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define _CRT_WARN 0
#define _CRT_ERROR 1
#define _CRT_ASSERT 2
#define _CRT_ERRCNT 3

#define _CRTDBG_MODE_FILE 0x1
#define _CRTDBG_MODE_DEBUG 0x2
#define _CRTDBG_MODE_WNDW 0x4
#define _CRTDBG_REPORT_MODE (-1)

#define _CRTDBG_ALLOC_MEM_DF 0x01
#define _CRTDBG_DELAY_FREE_MEM_DF 0x02
#define _CRTDBG_CHECK_ALWAYS_DF 0x04
#define _CRTDBG_RESERVED_DF 0x08
#define _CRTDBG_CHECK_CRT_DF 0x10
#define _CRTDBG_LEAK_CHECK_DF 0x20
#define _CRTDBG_REPORT_FLAG (-1)

#define _FREE_BLOCK 0
#define _NORMAL_BLOCK 1
#define _CRT_BLOCK 2
#define _IGNORE_BLOCK 3
#define _CLIENT_BLOCK 4

#define _HOOK_ALLOC 1
#define _HOOK_REALLOC 2
#define _HOOK_FREE 3

typedef int(__cdecl* _CRT_ALLOC_HOOK)(int allocType, void* userData, size_t size, int blockType,
                                       long requestNumber, const unsigned char* fileName,
                                       int lineNumber);

// Formats a report of the given kind (_CRT_WARN, _CRT_ERROR, _CRT_ASSERT) and delivers it.
// file may be null; module is ignored; format null gives an empty text. Returns 1 when the
// caller should break into the debugger (only with TRV_CRT_BREAK=1), else 0; -1 for a bad kind.
int _CrtDbgReport(int reportType, const char* file, int line, const char* module,
                  const char* format, ...);

// Sets the report mode of a kind and returns the previous one; _CRTDBG_REPORT_MODE only queries.
// The modes are kept and answered; every report goes to the layer's one destination.
int _CrtSetReportMode(int reportType, int reportMode);

// Sets the debug-heap flags and returns the previous ones; _CRTDBG_REPORT_FLAG only queries.
// With _CRTDBG_LEAK_CHECK_DF set, the blocks still live at exit are counted and reported.
int _CrtSetDbgFlag(int newFlag);

// Installs an allocation hook (null removes it) and returns the previous one. Thread-safe.
_CRT_ALLOC_HOOK _CrtSetAllocHook(_CRT_ALLOC_HOOK hook);

// Size of a block made by the global operator new; 0 for null.
size_t _msize_dbg(void* userData, int blockType);

// Breaks into an attached debugger (raises SIGTRAP); does nothing when none is attached.
void _CrtDbgBreak(void);

#ifdef __cplusplus
}

// The debug heap's placement form that records the source position of an allocation.
void* operator new(size_t size, int blockType, const char* fileName, int lineNumber);
void* operator new[](size_t size, int blockType, const char* fileName, int lineNumber);
void operator delete(void* p, int blockType, const char* fileName, int lineNumber) noexcept;
void operator delete[](void* p, int blockType, const char* fileName, int lineNumber) noexcept;
#endif
