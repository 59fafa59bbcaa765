// Ogg Vorbis channels opened on arbitrary bytes: opening, decoding (bounded), the end and the
// loop back to sample 0.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "fuzz/sound_fuzz.h"
#include "sound/vorbischannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::unique_ptr<VorbisChannel> c(VorbisChannel::openMemory("fuzz.ogg", data, (int)size));
    if (!c) return 0;
    if (c->getChannels() <= 0 || c->getSampleRate() <= 0 || c->getTotalBytes() < 0)
        __builtin_trap();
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
        if (n > (int)block.size()) __builtin_trap();
        decoded += n;
        if (decoded >= c->getTotalBytes() + (1 << 16)) break;
    }
    c->setLoop(true);
    for (int i = 0; i < 4; ++i) c->read(block.data(), (int)block.size());
    return 0;
}
