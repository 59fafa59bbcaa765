// The first stage of the archive's decompressor: an order-0 adaptive range decoder over bytes
// (RangeDecoder with AdaptiveModel). Symbols 0 to 255 are byte values, 256 ends the data; the
// coded data begins with the header byte 0xB3. Code values are 32 bits wide with 7 extra bits:
// each new byte contributes its high 7 bits at once and its lowest bit at the next shift.
#pragma once

#include <stdint.h>

#include <stdexcept>

#include "common/binfile/arraystream.h"
#include "common/binfile/debug.h"

// The symbol frequencies of an order-0 model (at most MAX_SYMBOLS symbols). Every occurrence
// adds incr; when the total reaches RESCALE_TOTAL every frequency is halved (rounding up, so
// none becomes 0).
//
// The cumulative frequencies are kept in two levels, so that neither a search nor an update
// walks from symbol to symbol: the symbols form groups of GROUP; each group has the cumulative
// frequency of its first symbol, and each symbol its cumulative frequency within its group.
// A search counts the group starts, then the starts within one group, at or below the target;
// an update adds to the starts after the symbol in its group and to the groups after it. Both
// are loops of a fixed length over adjacent words, which compilers turn into vector code.
class AdaptiveModel {
public:
    static const uint32_t RESCALE_TOTAL = 0x4000;
    static const uint32_t GROUP = 16;
    static const uint32_t GROUP_SLOTS = 32;  // groups, and the total after the last one
    static const uint32_t MAX_SYMBOLS = (GROUP_SLOTS - 1) * GROUP;
    // The largest total x increment for which the counts fit their 16 bits.
    static const uint32_t MAX_START_TOTAL = 0xFFFF;

    AdaptiveModel(uint32_t size, uint32_t incr);
    AdaptiveModel(const AdaptiveModel&) = delete;
    AdaptiveModel& operator=(const AdaptiveModel&) = delete;

    uint32_t getSize() const { return m_size; }
    uint32_t getTotal() const { return m_total; }
    uint32_t getFreq(uint32_t s) const {
        ALWAYS_ASSERT(s < m_size);
        return s < m_size ? m_freq[s] : 0;
    }

    // One more occurrence of s.
    void update(uint32_t s) {
        ALWAYS_ASSERT(s < m_size);
        if (s >= m_size) return;
        m_freq[s] += m_incr;
        const uint32_t group = s / GROUP, within = s % GROUP;
        // Through a local copy, so that the compiler sees the group apart from the table.
        Count* starts = m_within + group * GROUP;
        Count sums[GROUP];
        for (uint32_t k = 0; k < GROUP; ++k) sums[k] = (Count)(starts[k] + m_withinIncr[within][k]);
        for (uint32_t k = 0; k < GROUP; ++k) starts[k] = sums[k];
        for (uint32_t g = 0; g < GROUP_SLOTS; ++g)
            m_groupStart[g] = (Count)(m_groupStart[g] + m_groupIncr[group][g]);
        m_total += m_incr;
        if (m_total >= RESCALE_TOTAL) rescale();
    }
    // The sum of the frequencies of the symbols below s.
    uint32_t getCumFreq(uint32_t s) const;
    // The symbol s with getCumFreq(s) <= target < getCumFreq(s) + getFreq(s); a target at or
    // above the total gives the last symbol. The second form also gives getCumFreq of the
    // result.
    uint32_t findSymbol(uint32_t target) const;
    uint32_t findSymbol(uint32_t target, uint32_t& cumFreq) const {
        const Count t = (Count)(target < m_total ? target : m_total - 1);
        uint32_t group = 0;
        for (uint32_t g = 0; g < GROUP_SLOTS; ++g) group += m_groupStart[g] <= t ? 1 : 0;
        // m_groupStart[0] is 0 and always counted; from m_groups on it is the total.
        group -= 1;
        if (group >= m_groups) group = m_groups - 1;
        const Count rest = (Count)(t - m_groupStart[group]);
        const Count* starts = m_within + group * GROUP;
        uint32_t within = 0;
        for (uint32_t k = 0; k < GROUP; ++k) within += starts[k] <= rest ? 1 : 0;
        // starts[0] is 0 and always counted.
        uint32_t s = group * GROUP + within - 1;
        if (s >= m_size) s = m_size - 1;
        cumFreq = m_groupStart[group] + m_within[s];
        return s;
    }
    // The same search for a target given as a code value and the width of one frequency unit:
    // the last symbol s with getCumFreq(s) x scale <= value (total x scale must fit 32 bits).
    // Most symbols of transformed data are among the first few: those are found by comparing
    // value with their cumulative frequencies times scale, with no division.
    uint32_t findScaled(uint32_t value, uint32_t scale, uint32_t& cumFreq) const {
        if (value < m_within[4] * scale) {
            uint32_t s = (value >= m_within[1] * scale ? 1u : 0u) +
                         (value >= m_within[2] * scale ? 1u : 0u) +
                         (value >= m_within[3] * scale ? 1u : 0u);
            cumFreq = m_within[s];
            return s;
        }
        return findSymbol(value / scale, cumFreq);
    }
    // Recomputes the cumulative frequencies and the total from the frequencies.
    void rebuild();

private:
    void rescale();

    // Cumulative frequencies stay below RESCALE_TOTAL plus one increment: 16 bits hold them,
    // so one vector instruction handles twice as many as with 32.
    typedef uint16_t Count;

    uint32_t m_size;
    uint32_t m_incr;
    uint32_t m_groups;  // groups of GROUP symbols, the last one maybe partly used
    uint32_t m_total;
    uint32_t m_freq[MAX_SYMBOLS];
    // Per symbol: the frequencies of the symbols before it in its group; past the last symbol,
    // the whole last group's.
    Count m_within[MAX_SYMBOLS];
    // Per group: the frequencies of the symbols before it; from m_groups on, the total.
    Count m_groupStart[GROUP_SLOTS];
    // What an update of the symbol at position w of its group (of group g) adds to each start
    // within the group (to each group start): incr after w (after g), 0 up to it.
    Count m_withinIncr[GROUP][GROUP];
    Count m_groupIncr[GROUP_SLOTS][GROUP_SLOTS];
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
    // decoded; past the end of src every byte reads as 0xFF (packers may leave the last bytes
    // of the coded data unwritten for that reason), and ranPastInput() tells afterwards
    // whether the decoding went there. dst is sized to the bytes decoded and its position is
    // 0; its memory grows with the bytes decoded, whatever maxSize is. Returns false when the
    // data did not end within maxSize bytes (the bytes decoded so far are kept). With
    // moveToFront, every decoded byte is passed through its decodeSymbol on the way into dst
    // (the next stage done at once).
    bool decode(ArrayStream& src, ArrayStream& dst, int maxSize,
                MTFDecoder* moveToFront = nullptr);
    // Whether the last decode (or normalize) read a byte past the end of its source.
    bool ranPastInput() const { return m_state.pastInput; }

    // The steps of decoding, for a caller with a model of its own. Past the end of the source
    // every byte reads as 0xFF (and ranPastInput() becomes true).
    void start(ArrayStream* source);
    uint32_t decodeFreq(uint32_t total) {
        normalize();
        uint32_t v = m_state.low / divide(m_state, total);
        return v < total ? v : total - 1;
    }
    void update(uint32_t cumFreq, uint32_t freq, uint32_t total) {
        narrow(m_state, cumFreq, freq, total);
    }
    void normalize() {
        if (!m_source) throw Error("invalid source stream");
        normalize(m_state);
    }
    unsigned char readByte();
    void finish();

private:
    // The coder's state. decode keeps a copy in locals while it runs (the output bytes could
    // otherwise alias the members); the steps below serve both.
    struct State {
        uint32_t low;
        uint32_t range;
        uint32_t help;   // the range divided by the current total
        uint32_t cache;  // the last byte read
        const unsigned char* in;
        const unsigned char* inEnd;
        bool pastInput;
    };
    static unsigned char nextByte(State& s) {
        if (s.in < s.inEnd) return *s.in++;
        s.pastInput = true;
        return 0xFF;
    }
    static void normalize(State& s) {
        while (s.range <= 0x800000) {
            s.low = (s.low << 8) | ((s.cache << 7) & 0xFF);
            s.cache = nextByte(s);
            s.low |= s.cache >> 1;
            s.range <<= 8;
        }
    }
    // help = range / total, the width of one frequency unit.
    static uint32_t divide(State& s, uint32_t total) {
        s.help = s.range / total;
        return s.help;
    }
    // The interval narrowed to the symbol at cumFreq with freq.
    static void narrow(State& s, uint32_t cumFreq, uint32_t freq, uint32_t total) {
        uint32_t t = s.help * cumFreq;
        s.low -= t;
        s.range = cumFreq + freq < total ? s.help * freq : s.range - t;
    }
    template <bool MOVE_TO_FRONT>
    bool decodeAll(ArrayStream& dst, int maxSize, int sizeHint, MTFDecoder* moveToFront);

    State m_state;
    ArrayStream* m_source;
};
