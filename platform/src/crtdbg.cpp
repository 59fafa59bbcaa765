// The debug run-time: report function, report modes, heap flags, and the allocation hook fed
// by the global operator new and delete defined here.
#include <crtdbg.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "trv/crt.h"
#include "trv/settings.h"

namespace {

// Both locks are constant-initialised, so they work during static construction and
// destruction of every other object.
std::mutex g_reportMutex;
std::mutex g_hookMutex;

trv::ReportSink g_sink = nullptr;
FILE* g_reportFile = nullptr;
// Per-type output modes indexed by report type, read and replaced by _CrtSetReportMode.
int g_reportModes[_CRT_ERRCNT] = {_CRTDBG_MODE_DEBUG, _CRTDBG_MODE_WNDW, _CRTDBG_MODE_WNDW};
std::atomic<int> g_dbgFlags{_CRTDBG_ALLOC_MEM_DF};

// --- blocks -------------------------------------------------------------------------------

const uint32_t BLOCK_MAGIC = 0x54524B42u;  // "BKRT"

// Header in front of every block of operator new; the user's memory follows it directly.
struct alignas(16) BlockHeader {
    void* base;            // what malloc or aligned_alloc returned
    size_t size;           // bytes the caller asked for
    const char* fileName;  // source position, when the debug form was used
    int line;
    int blockType;
    long request;
    uint32_t magic;
    uint32_t tracked;      // allocated with a source position
};

// Incremented for every allocation attempt, including ones the hook refuses or that fail.
std::atomic<long> g_requestNumber{0};
// Counts every block of operator new; the tracked pair counts only blocks made with a source
// position, which is what the leak report uses.
std::atomic<long> g_liveBlocks{0};
std::atomic<long long> g_liveBytes{0};
std::atomic<long> g_trackedBlocks{0};
std::atomic<long long> g_trackedBytes{0};
std::atomic<_CRT_ALLOC_HOOK> g_hook{nullptr};
// Per thread, so allocations made by the hook on its own thread skip it instead of locking
// g_hookMutex again, while other threads wait for the lock.
thread_local bool t_inHook = false;

// Calls the hook, serialised; allocations the hook itself makes do not call it again.
bool callHook(int allocType, void* userData, size_t size, int blockType, long request,
              const char* fileName, int line) {
    _CRT_ALLOC_HOOK hook = g_hook.load();
    // With no hook, or inside the hook, the allocation is allowed; a refusal stops only
    // allocation, because freeBlock ignores the answer.
    if (!hook || t_inHook) return true;
    std::lock_guard<std::mutex> guard(g_hookMutex);
    t_inHook = true;
    int ok = hook(allocType, userData, size, blockType, request, (const unsigned char*)fileName,
                  line);
    t_inHook = false;
    return ok != 0;
}

// The header always sits immediately before the user pointer, whatever the alignment.
BlockHeader* headerOf(void* userData) { return (BlockHeader*)userData - 1; }

void* allocateBlock(size_t size, size_t alignment, int blockType, const char* fileName,
                    int line) {
    long request = ++g_requestNumber;
    if (!callHook(_HOOK_ALLOC, nullptr, size, blockType, request, fileName, line)) return nullptr;
    size_t headerSpace = sizeof(BlockHeader);
    // Header space grows to the alignment so base + headerSpace stays aligned. Example:
    // sizeof(BlockHeader) is 48 on 64-bit Linux; alignment 64 gives headerSpace 64, the user block
    // at base + 64 and its header at base + 16.
    if (alignment > headerSpace) headerSpace = alignment;
    if (size > (size_t)-1 - headerSpace - alignment) return nullptr;
    void* base = nullptr;
    // Alignments up to 16 use plain malloc; larger ones go through posix_memalign, where any
    // non-zero result is a failure.
    if (alignment <= alignof(BlockHeader)) {
        base = malloc(headerSpace + size);
    } else if (posix_memalign(&base, alignment, headerSpace + size) != 0) {
        base = nullptr;
    }
    if (!base) return nullptr;
    char* user = (char*)base + headerSpace;
    BlockHeader* h = headerOf(user);
    h->base = base;
    h->size = size;
    h->fileName = fileName;
    h->line = line;
    h->blockType = blockType;
    h->request = request;
    h->magic = BLOCK_MAGIC;
    h->tracked = fileName != nullptr;
    ++g_liveBlocks;
    g_liveBytes += (long long)size;
    if (h->tracked) {
        ++g_trackedBlocks;
        g_trackedBytes += (long long)size;
    }
    return user;
}

void freeBlock(void* userData) {
    if (!userData) return;
    BlockHeader* h = headerOf(userData);
    // A pointer without the mark was not made by allocateBlock or has an overwritten header; the
    // process stops instead of freeing it.
    if (h->magic != BLOCK_MAGIC) {
        fprintf(stderr, "operator delete: %p is not a block of operator new\n", userData);
        abort();
    }
    callHook(_HOOK_FREE, userData, 0, h->blockType, h->request, h->fileName, h->line);
    --g_liveBlocks;
    g_liveBytes -= (long long)h->size;
    if (h->tracked) {
        --g_trackedBlocks;
        g_trackedBytes -= (long long)h->size;
    }
    // Cleared before release so the header no longer passes the check above.
    h->magic = 0;
    free(h->base);
}

void* allocateOrThrow(size_t size, size_t alignment, int blockType, const char* fileName,
                      int line) {
    // The operator new protocol: on failure call the installed new handler and retry, or throw
    // std::bad_alloc when there is none; a refusal by the allocation hook takes the same path.
    for (;;) {
        void* p = allocateBlock(size, alignment, blockType, fileName, line);
        if (p) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// With _CRTDBG_LEAK_CHECK_DF the blocks with a source position still live at exit are reported,
// after every other static object is gone.
struct LeakReport {
    ~LeakReport() {
        if (!(g_dbgFlags.load() & _CRTDBG_LEAK_CHECK_DF)) return;
        long blocks = g_trackedBlocks.load();
        if (blocks > 0) {
            _CrtDbgReport(_CRT_WARN, nullptr, 0, nullptr,
                          "Detected memory leaks: %ld blocks, %lld bytes\n", blocks,
                          g_trackedBytes.load());
        }
    }
};
// Priority 101 is the earliest user priority, so this object is constructed first and destroyed
// last.
__attribute__((init_priority(101))) LeakReport g_leakReport;

// A tracer is present when the TracerPid line holds a non-zero process id; an unreadable file
// counts as none.
bool debuggerAttached() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool attached = false;
    while (fgets(line, sizeof(line), f)) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            attached = atoi(line + 10) != 0;
            break;
        }
    }
    fclose(f);
    return attached;
}

const char* kindText(int type) {
    switch (type) {
        case _CRT_ERROR: return "Error: ";
        case _CRT_ASSERT: return "Assertion failed: ";
        default: return "";
    }
}

}  // namespace

namespace trv {

// Taking the report lock means the sink never changes in the middle of a report.
ReportSink setReportSink(ReportSink sink) {
    std::lock_guard<std::mutex> guard(g_reportMutex);
    ReportSink previous = g_sink;
    g_sink = sink;
    return previous;
}

long liveBlocks() { return g_liveBlocks.load(); }
long long liveBytes() { return g_liveBytes.load(); }

}  // namespace trv

extern "C" {

int _CrtDbgReport(int reportType, const char* file, int line, const char* module,
                  const char* format, ...) {
    (void)module;
    // Unknown report types give -1 with no output.
    if (reportType < 0 || reportType >= _CRT_ERRCNT) return -1;
    std::string text;
    // An argument given for "%s" is taken as the text directly, a null one shown as "(null)".
    if (format && strcmp(format, "%s") == 0) {
        // The usual report: a text made already.
        va_list args;
        va_start(args, format);
        const char* given = va_arg(args, const char*);
        va_end(args);
        text = given ? given : "(null)";
    } else if (format) {
        va_list args;
        va_start(args, format);
        // Measured first, formatted into n + 1 bytes so the terminator fits, then trimmed back to
        // n; a zero or failed length leaves the text empty.
        int n = _vscprintf(format, args);
        va_end(args);
        if (n > 0) {
            text.resize((size_t)n + 1);
            va_start(args, format);
            _vsnprintf(&text[0], text.size(), format, args);
            va_end(args);
            text.resize((size_t)n);
        }
    }
    bool wantBreak = reportType != _CRT_WARN && trv::settingInt("CRT_BREAK", 0) == 1;

    std::lock_guard<std::mutex> guard(g_reportMutex);
    // A sink replaces all output here, and its answer is returned as is.
    if (g_sink) return g_sink(reportType, file, line, text.c_str());

    std::string message;
    if (file) {
        message += file;
        message += '(' + std::to_string(line) + ") : ";
    }
    message += kindText(reportType);
    message += text;
    if (message.empty() || message.back() != '\n') message += '\n';

    FILE* out = stderr;
    if (const char* path = trv::setting("CRT_REPORT_FILE")) {
        // Opened once in append mode and kept open; if the open fails, output goes to stderr and
        // the open is retried on the next report.
        if (!g_reportFile) g_reportFile = fopen(path, "a");
        if (g_reportFile) out = g_reportFile;
    }
    fwrite(message.data(), 1, message.size(), out);
    fflush(out);
    return wantBreak ? 1 : 0;
}

int _CrtSetReportMode(int reportType, int reportMode) {
    if (reportType < 0 || reportType >= _CRT_ERRCNT) return -1;
    std::lock_guard<std::mutex> guard(g_reportMutex);
    int previous = g_reportModes[reportType];
    // _CRTDBG_REPORT_MODE only queries: the stored mode stays unchanged.
    if (reportMode != _CRTDBG_REPORT_MODE) g_reportModes[reportType] = reportMode;
    return previous;
}

int _CrtSetDbgFlag(int newFlag) {
    // _CRTDBG_REPORT_FLAG queries; any other value replaces all flags and returns the old ones.
    if (newFlag == _CRTDBG_REPORT_FLAG) return g_dbgFlags.load();
    return g_dbgFlags.exchange(newFlag);
}

_CRT_ALLOC_HOOK _CrtSetAllocHook(_CRT_ALLOC_HOOK hook) {
    // Holding the hook lock makes the exchange wait for a hook call in progress to return.
    std::lock_guard<std::mutex> guard(g_hookMutex);
    return g_hook.exchange(hook);
}

size_t _msize_dbg(void* userData, int blockType) {
    (void)blockType;
    if (!userData) return 0;
    // The size the caller asked for, not counting the header or alignment padding.
    return headerOf(userData)->size;
}

void _CrtDbgBreak(void) {
    // Without a tracer nothing happens, since an unhandled SIGTRAP would end the process.
    if (debuggerAttached()) raise(SIGTRAP);
}

}  // extern "C"

// --- the global allocation operators --------------------------------------------------------

void* operator new(size_t size) { return allocateOrThrow(size, 0, _NORMAL_BLOCK, nullptr, 0); }
// The plain forms pass no file name, so their blocks count as live but never as tracked.
void* operator new[](size_t size) { return allocateOrThrow(size, 0, _NORMAL_BLOCK, nullptr, 0); }
// The nothrow forms return null on failure without calling the new handler.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocateBlock(size, 0, _NORMAL_BLOCK, nullptr, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocateBlock(size, 0, _NORMAL_BLOCK, nullptr, 0);
}
void* operator new(size_t size, std::align_val_t al) {
    return allocateOrThrow(size, (size_t)al, _NORMAL_BLOCK, nullptr, 0);
}
void* operator new[](size_t size, std::align_val_t al) {
    return allocateOrThrow(size, (size_t)al, _NORMAL_BLOCK, nullptr, 0);
}
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocateBlock(size, (size_t)al, _NORMAL_BLOCK, nullptr, 0);
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocateBlock(size, (size_t)al, _NORMAL_BLOCK, nullptr, 0);
}
// The debug forms record the block type and source position, which makes the block tracked.
void* operator new(size_t size, int blockType, const char* fileName, int lineNumber) {
    return allocateOrThrow(size, 0, blockType, fileName, lineNumber);
}
void* operator new[](size_t size, int blockType, const char* fileName, int lineNumber) {
    return allocateOrThrow(size, 0, blockType, fileName, lineNumber);
}

// Every form of delete goes through freeBlock, which finds the header from the pointer alone, so
// size and alignment arguments are not needed.
void operator delete(void* p) noexcept { freeBlock(p); }
void operator delete[](void* p) noexcept { freeBlock(p); }
void operator delete(void* p, size_t) noexcept { freeBlock(p); }
void operator delete[](void* p, size_t) noexcept { freeBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { freeBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freeBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { freeBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { freeBlock(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { freeBlock(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { freeBlock(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { freeBlock(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    freeBlock(p);
}
// These match the debug forms of new and are the ones called when a constructor throws after such
// an allocation.
void operator delete(void* p, int, const char*, int) noexcept { freeBlock(p); }
void operator delete[](void* p, int, const char*, int) noexcept { freeBlock(p); }
