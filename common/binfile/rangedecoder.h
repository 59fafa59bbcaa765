// The first stage of the archive's decompressor: an order-0 adaptive range decoder over bytes
// (RangeDecoder with AdaptiveModel). Symbols 0 to 255 are byte values, 256 ends the data; the
// coded data begins with the header byte 0xB3. Code values are 32 bits wide with 7 extra bits:
// each new byte contributes its high 7 bits at once and its lowest bit at the next shift.
#pragma once

#include <stdint.h>

#include <stdexcept>

#include "common/binfile/arraystream.h"
#include "common/binfile/debug.h"

// The symbol frequencies of an order-0 model, with a Fenwick (binary indexed) tree over them:
// node i (1 to size) holds the frequencies of the symbols i - lowbit(i) to i - 1. Every
// occurrence adds incr; when the total reaches RESCALE_TOTAL every frequency is halved
// (rounding up, so none becomes 0).
class AdaptiveModel {
public:
    static const uint32_t RESCALE_TOTAL = 0x4000;

    AdaptiveModel(uint32_t size, uint32_t incr);
    ~AdaptiveModel();
    AdaptiveModel(const AdaptiveModel&) = delete;
    AdaptiveModel& operator=(const AdaptiveModel&) = delete;

    uint32_t getSize() const { return m_size; }
    uint32_t getTotal() const { return m_total; }
    uint32_t getFreq(uint32_t s) const;
    // The frequencies, m_size of them.
    const uint32_t* getFreqs() const { return m_freq; }

    // One more occurrence of s.
    void update(uint32_t s) {
        ALWAYS_ASSERT(s < m_size);
        if (s >= m_size) return;
        m_freq[s] += m_incr;
        for (uint32_t i = s + 1; i <= m_size; i += i & (0u - i)) m_tree[i] += m_incr;
        m_total += m_incr;
        if (m_total >= RESCALE_TOTAL) rescale();
    }
    // The sum of the frequencies of the symbols below s.
    uint32_t getCumFreq(uint32_t s) const;
    // The symbol s with getCumFreq(s) <= target < getCumFreq(s) + getFreq(s); target must be
    // below the total. The second form also gives getCumFreq of the result.
    uint32_t findSymbol(uint32_t target) const;
    uint32_t findSymbol(uint32_t target, uint32_t& cumFreq) const;
    // Recomputes the tree and the total from the frequencies.
    void rebuild();

private:
    void rescale();

    uint32_t m_size;
    uint32_t m_incr;
    uint32_t m_topBit;  // the largest power of two not above m_size
    uint32_t* m_freq;   // m_size frequencies, followed by the tree
    uint32_t* m_tree;   // m_tree[1] to m_tree[m_size], in the same block as m_freq
    uint32_t m_total;
};

class MTFDecoder;

class RangeDecoder {
public:
    static const unsigned char HEADER = 0xB3;
    static const uint32_t END_SYMBOL = 256;

    // Thrown only when a byte is read without a source (a misuse: decode always has one).
    class Error : public std::runtime_error {
    public:
        explicit Error(const char* message) : std::runtime_error(message) {}
    };

    RangeDecoder();

    // Decodes src from its start into dst, until the end symbol or until maxSize bytes are
    // decoded. dst is sized to the bytes decoded and its position is 0. Past the end of src
    // every byte reads as 0xFF. Returns false when the data did not end within maxSize bytes
    // (damaged data); the bytes decoded so far are kept. With moveToFront, every decoded byte
    // is passed through its decodeSymbol on the way into dst (the next stage done at once).
    bool decode(ArrayStream& src, ArrayStream& dst, int maxSize,
                MTFDecoder* moveToFront = nullptr);

    // The steps of decoding, for a caller with a model of its own.
    void start(ArrayStream* source);
    uint32_t decodeFreq(uint32_t total);
    void update(uint32_t cumFreq, uint32_t freq, uint32_t total);
    void normalize();
    unsigned char readByte();
    void finish();

private:
    template <bool MOVE_TO_FRONT>
    bool decodeAll(ArrayStream& dst, int maxSize, MTFDecoder* moveToFront);

    uint32_t m_low;
    uint32_t m_range;
    uint32_t m_help;  // the range divided by the current total
    unsigned char m_cache;  // the last byte read
    ArrayStream* m_source;
    const unsigned char* m_in;
    const unsigned char* m_inEnd;
};
