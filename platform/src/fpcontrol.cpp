#include <float.h>

#include <atomic>

namespace {
// The platform's default control word: round to nearest, 53-bit precision, all exceptions masked.
std::atomic<unsigned int> g_controlWord{0x0009001Fu};
}  // namespace

extern "C" unsigned int _controlfp(unsigned int newValue, unsigned int mask) {
    unsigned int word = g_controlWord.load();
    unsigned int next = (word & ~mask) | (newValue & mask);
    g_controlWord = next;
    return next;
}
