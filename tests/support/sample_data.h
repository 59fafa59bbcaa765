// Deterministic sample data for round trips and benchmarks: text-like bytes (words of a made-up
// vocabulary, drawn with skewed frequencies, in lines) mixed with short runs of binary records,
// roughly as compressible as scene files; and plain noise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace sample {

class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }

private:
    uint64_t m_state;
};

inline std::vector<unsigned char> text(size_t size, uint64_t seed = 1) {
    Random random(seed);
    static const char* const SYLLABLES[] = {"ka", "lo", "ve", "ri", "tan", "or", "se", "mu",
                                            "pi", "dra", "el", "un", "qu", "ax", "zo", "the"};
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        int n = 1 + (int)random.below(4);
        for (int k = 0; k < n; ++k) w += SYLLABLES[random.below(16)];
        words.push_back(w);
    }
    std::vector<unsigned char> out;
    out.reserve(size);
    int column = 0;
    while (out.size() < size) {
        if (random.below(200) == 0) {
            // A few binary records: a counter and two slowly changing values.
            uint32_t base = (uint32_t)random.next();
            for (int r = 0; r < 16 && out.size() < size; ++r) {
                uint32_t v[3] = {(uint32_t)r, base + (uint32_t)r * 3, base ^ (uint32_t)r};
                for (uint32_t x : v)
                    for (int b = 0; b < 4 && out.size() < size; ++b)
                        out.push_back((unsigned char)(x >> (8 * b)));
            }
            continue;
        }
        // Skewed choice: small indices are far more frequent.
        uint32_t a = random.below(2000), b = random.below(2000);
        const std::string& w = words[(a * b) / 2000];
        for (char c : w) {
            if (out.size() >= size) break;
            out.push_back((unsigned char)c);
        }
        column += (int)w.size() + 1;
        if (out.size() < size) out.push_back(column > 70 ? '\n' : ' ');
        if (column > 70) column = 0;
    }
    return out;
}

inline std::vector<unsigned char> noise(size_t size, uint64_t seed = 2) {
    Random random(seed);
    std::vector<unsigned char> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = (unsigned char)random.next();
    return out;
}

}  // namespace sample
