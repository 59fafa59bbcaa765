// The WAVE reader on arbitrary bytes; what it accepts is read whole, looped, and played into
// a static buffer on the layer's test backend.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sound/sounddevicedsound.h"
#include "sound/soundbuffer.h"
#include "sound/wavchannel.h"
#include "trv/audio.h"

namespace {

SoundDevice* device() {
    static SoundDevice* d = [] {
        trv::audioSelectBackend("test");
        return (SoundDevice*)new SoundDeviceDSound((HWND)0x1, nullptr);
    }();
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    std::unique_ptr<WavChannel> c(WavChannel::parse("fuzz.wav", (const char*)data, (int)size));
    if (!c) return 0;
    std::vector<char> block(4096);
    long long total = 0;
    for (int n; (n = c->read(block.data(), (int)block.size())) > 0;) total += n;
    fuzz::require(total == c->getTotalBytes());
    c->getSeconds();
    c->setLoop(true);
    for (int i = 0; i < 3; ++i) fuzz::require(c->read(block.data(), 1000) > 0);
    c->setLoop(false);
    c->setPosition(0);
    SoundBuffer* b = device()->createBuffer(c.get(), 0x82);  // 3-D when mono
    if (!b) b = device()->createBuffer(c.get(), 2);
    if (b) {
        b->play(false);
        trv::audioTestMix(512, nullptr);
        delete b;
    }
    return 0;
}
