// Ogg Vorbis channels opened on arbitrary bytes: opening, decoding (bounded), the end and the
// loop back to sample 0.
#include <dlfcn.h>
#include <sanitizer/allocator_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vorbis/vorbisfile.h>

#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sound/vorbischannel.h"

// libvorbisfile 1.3.7 (Debian 12) loses memory when ov_open_callbacks fails on a chained
// stream whose later link is damaged: _bisect_forward_serialno returns the error of
// _fetch_headers for that link without freeing the serial-number list _fetch_headers began
// (8 bytes for one serial number), and when a deeper link fails it keeps the headers it read.
// An LSan suppression hides the report but not the imbalance: libFuzzer counts every input
// whose mallocs outnumber its frees and, after 1000 of them, stops checking for leaks for the
// rest of the run. So the target takes the library's open in its own hands: on failure the
// library has cleared the file, and a block it allocated during the call and still holds is
// lost, so it is freed here. Leaks anywhere else still count.
namespace {

// The blocks the opening thread allocated during the open and has not yet freed (the hooks
// run in every thread: libFuzzer's own threads allocate too): an open-addressing set.
const size_t SLOTS = 1u << 14;
const void* g_live[SLOTS];
size_t g_liveCount = 0;
thread_local bool g_tracking = false;
bool g_overflow = false;  // more blocks than the set takes: nothing is reclaimed

size_t slotOf(const void* p) { return (size_t)(((uintptr_t)p >> 4) * 0x9E3779B97F4A7C15ull >> 48) & (SLOTS - 1); }

void mallocHook(const volatile void* p, size_t) {
    if (!g_tracking || !p) return;
    if (g_liveCount >= SLOTS / 2) {
        g_overflow = true;
        return;
    }
    size_t i = slotOf((const void*)p);
    while (g_live[i]) i = (i + 1) & (SLOTS - 1);
    g_live[i] = (const void*)p;
    ++g_liveCount;
}

void freeHook(const volatile void* p) {
    if (!g_tracking || !p) return;
    size_t i = slotOf((const void*)p);
    while (g_live[i] && g_live[i] != p) i = (i + 1) & (SLOTS - 1);
    if (!g_live[i]) return;
    // Removal with backward shift keeps every probe run unbroken.
    g_live[i] = nullptr;
    --g_liveCount;
    for (size_t j = (i + 1) & (SLOTS - 1); g_live[j]; j = (j + 1) & (SLOTS - 1)) {
        size_t home = slotOf(g_live[j]);
        bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            g_live[i] = g_live[j];
            g_live[j] = nullptr;
            i = j;
        }
    }
}

using OpenCallbacks = int (*)(void*, OggVorbis_File*, const char*, long, ov_callbacks);
OpenCallbacks g_open = nullptr;

}  // namespace

// Takes the place of the library's ov_open_callbacks for the code under test.
extern "C" int ov_open_callbacks(void* source, OggVorbis_File* vf, const char* initial, long bytes,
                                 ov_callbacks callbacks) {
    memset(g_live, 0, sizeof(g_live));
    g_liveCount = 0;
    g_overflow = false;
    g_tracking = true;
    int result = g_open(source, vf, initial, bytes, callbacks);
    g_tracking = false;
    if (result < 0 && !g_overflow)
        for (const void* p : g_live)
            if (p) free(const_cast<void*>(p));
    return result;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    g_open = (OpenCallbacks)dlsym(RTLD_NEXT, "ov_open_callbacks");
    fuzz::require(g_open && __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::unique_ptr<VorbisChannel> c(VorbisChannel::openMemory("fuzz.ogg", data, (int)size));
    if (!c) return 0;
    fuzz::require(c->getChannels() > 0 && c->getSampleRate() > 0 && c->getTotalBytes() >= 0);
    c->getSeconds();
    std::vector<char> block(4096);
    // At most 4 MB of PCM, or until the stream has ended (a read of silence).
    long long decoded = 0;
    int errors = 0;
    while (decoded < (4 << 20) && errors < 64) {
        int n = c->read(block.data(), (int)block.size());
        if (n < 0) {
            ++errors;
            continue;
        }
        fuzz::require(n <= (int)block.size());
        decoded += n;
        if (decoded >= c->getTotalBytes() + (1 << 16)) break;
    }
    c->setLoop(true);
    for (int i = 0; i < 4; ++i) c->read(block.data(), (int)block.size());
    return 0;
}
