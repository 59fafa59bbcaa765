// Ogg Vorbis channels opened on arbitrary bytes: opening, decoding (bounded), the end and the
// loop back to sample 0.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sound/vorbischannel.h"

// libvorbisfile 1.3.7 (Debian 12) loses 8 bytes of its serial-number list when
// ov_open_callbacks fails on some damaged streams (OV_EREAD): a loss inside the library, once
// per failed open, that the leak check is not to count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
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
