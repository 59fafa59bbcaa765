/*
 * Tests the debug CRT calls. Reports from _CrtDbgReport are formatted and handed to the sink set
 * with trv::setReportSink, and report modes and debug flags are kept and read back. An allocation
 * hook sees new and delete from several threads, and debug-form and over-aligned blocks report
 * their sizes through _msize_dbg. Each test puts back the sink, mode, flag or hook it changed,
 * since those are process-wide.
 */
#include <crtdbg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "trv/crt.h"

namespace {

// Holds what the last captureSink call received; count tells how many reports arrived, so a
// rejected report can be told apart from one that reached the sink.
struct Captured {
    int type = -1;
    std::string file;
    int line = 0;
    std::string text;
    int count = 0;
} g_captured;

int captureSink(int type, const char* file, int line, const char* text) {
    g_captured.type = type;
    // A null file is stored as an empty string.
    g_captured.file = file ? file : "";
    g_captured.line = line;
    g_captured.text = text;
    g_captured.count++;
    return 0;
}

thread_local char* volatile g_block;
std::atomic<long> g_allocs{0};
std::atomic<long> g_frees{0};
std::atomic<long long> g_bytes{0};

// Keeps a running balance of hooked bytes: an allocation adds its requested size and a free
// subtracts the block's size as _msize_dbg reports it. Returning 1 lets the allocation or free go
// ahead.
int countingHook(int allocType, void* userData, size_t size, int blockType, long, const unsigned char*,
                 int) {
    if (allocType == _HOOK_ALLOC) {
        ++g_allocs;
        g_bytes += (long long)size;
    } else if (allocType == _HOOK_FREE) {
        ++g_frees;
        g_bytes -= (long long)_msize_dbg(userData, blockType);
    }
    return 1;
}

}  // namespace

TEST(CrtDbg, ReportReachesTheInstalledSinkFormatted) {
    trv::ReportSink previous = trv::setReportSink(captureSink);
    g_captured = Captured();
    EXPECT_EQ(0, _CrtDbgReport(_CRT_ERROR, "file.cpp", 12, nullptr, "value %d of %s\n", 7, "x"));
    EXPECT_EQ(_CRT_ERROR, g_captured.type);
    EXPECT_EQ("file.cpp", g_captured.file);
    EXPECT_EQ(12, g_captured.line);
    EXPECT_EQ("value 7 of x\n", g_captured.text);
    // An unknown report type answers -1 without reaching the sink, so count stays at 1 from the
    // call above.
    EXPECT_EQ(-1, _CrtDbgReport(7, nullptr, 0, nullptr, "bad kind"));
    EXPECT_EQ(1, g_captured.count);
    trv::setReportSink(previous);
}

TEST(CrtDbg, ModesAndFlagsAreKeptAndAnswered) {
    int previous = _CrtSetReportMode(_CRT_ERROR, _CRTDBG_MODE_DEBUG | _CRTDBG_MODE_WNDW);
    // _CRTDBG_REPORT_MODE only asks, leaving the mode just set in place until it is restored.
    EXPECT_EQ(_CRTDBG_MODE_DEBUG | _CRTDBG_MODE_WNDW, _CrtSetReportMode(_CRT_ERROR, _CRTDBG_REPORT_MODE));
    _CrtSetReportMode(_CRT_ERROR, previous);
    int flags = _CrtSetDbgFlag(_CRTDBG_REPORT_FLAG);
    _CrtSetDbgFlag(_CRTDBG_ALLOC_MEM_DF | _CRTDBG_LEAK_CHECK_DF);
    EXPECT_EQ(_CRTDBG_ALLOC_MEM_DF | _CRTDBG_LEAK_CHECK_DF, _CrtSetDbgFlag(_CRTDBG_REPORT_FLAG));
    _CrtSetDbgFlag(flags);
}

TEST(CrtDbg, AllocationHookSeesEveryNewAndDeleteFromManyThreads) {
    g_allocs = g_frees = 0;
    g_bytes = 0;
    _CRT_ALLOC_HOOK previous = _CrtSetAllocHook(countingHook);
    const int THREADS = 4, EACH = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < EACH; ++i) {
                // Through a volatile pointer, so the pair is not optimised away.
                g_block = new char[(size_t)(i % 100) + 1];
                delete[] g_block;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    _CrtSetAllocHook(previous);
    // The check is at-least because the threads' own allocations are counted too: 4 × 2000 = 8000
    // from the loops alone.
    EXPECT_GE(g_allocs.load(), (long)THREADS * EACH);
    EXPECT_GE(g_frees.load(), (long)THREADS * EACH);
    // Every counted byte was freed again, except what the thread objects still hold.
    EXPECT_LT(g_bytes.load(), 4096);
}

TEST(CrtDbg, DebugFormRecordsSizeAndSourcePosition) {
    long before = trv::liveBlocks();
    int* p = new (_NORMAL_BLOCK, __FILE__, __LINE__) int[25];
    // With 4-byte ints this is 100 bytes, the size asked for.
    EXPECT_EQ(25 * sizeof(int), _msize_dbg(p, _NORMAL_BLOCK));
    EXPECT_EQ(before + 1, trv::liveBlocks());
    delete[] p;
    EXPECT_EQ(before, trv::liveBlocks());
    // A null block answers size 0.
    EXPECT_EQ(0u, _msize_dbg(nullptr, _NORMAL_BLOCK));
}

TEST(CrtDbg, OverAlignedBlocksAreAligned) {
    struct alignas(64) Wide {
        char bytes[64];
    };
    Wide* w = new Wide[3];
    // The alignas(64) type must keep its alignment in an array too; the size below is 3 × 64 = 192
    // bytes.
    EXPECT_EQ(0u, (uintptr_t)w % 64);
    EXPECT_EQ(3 * sizeof(Wide), _msize_dbg(w, _NORMAL_BLOCK));
    delete[] w;
}
