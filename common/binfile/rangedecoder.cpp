/*
 * Implements the model's rebuilding and look-ups and the range decoder's start, byte reading and
 * whole-stream decoding. decode rewinds both streams, starts the coder on src, and hands the loop
 * to decodeAll. For each symbol, decodeAll normalizes, divides the range by the model's total,
 * finds the symbol, stores it (optionally through the move-to-front stage), narrows the interval
 * and updates the model. finish then detaches the source.
 */
#include "common/binfile/rangedecoder.h"

#include "common/binfile/bwtdecoder.h"
#include "common/binfile/debug.h"

AdaptiveModel::AdaptiveModel(uint32_t size, uint32_t incr) : m_size(size), m_incr(incr) {
    ALWAYS_ASSERT(size > 0);
    ALWAYS_ASSERT(incr > 0);
    ALWAYS_ASSERT(size <= MAX_SYMBOLS);
    if (m_size == 0) m_size = 1;
    if (m_size > MAX_SYMBOLS) m_size = MAX_SYMBOLS;
    if (m_incr == 0) m_incr = 1;
    // The counts are 16 bits wide: the starting total and the total just before a rescale
    // (below RESCALE_TOTAL plus one increment) must fit.
    ALWAYS_ASSERT((uint64_t)(m_size + 1) * m_incr <= MAX_START_TOTAL &&
                  RESCALE_TOTAL + m_incr <= MAX_START_TOTAL);
    // An increment too large for the starting total is reduced to fit: for 257 symbols, at most
    // 0xFFFF / 258 = 254.
    if ((uint64_t)(m_size + 1) * m_incr > MAX_START_TOTAL) m_incr = MAX_START_TOTAL / (m_size + 1);
    // Row w adds incr only to the starts after position w (w = 2 gives 0, 0, 0, incr, incr, ...),
    // so update adds a whole row with no branch per entry.
    for (uint32_t w = 0; w < GROUP; ++w)
        for (uint32_t k = 0; k < GROUP; ++k) m_withinIncr[w][k] = (Count)(k > w ? m_incr : 0);
    for (uint32_t g = 0; g < GROUP_SLOTS; ++g)
        for (uint32_t k = 0; k < GROUP_SLOTS; ++k) m_groupIncr[g][k] = (Count)(k > g ? m_incr : 0);
    // With the decoder's 257 symbols this gives 17 groups, the last holding only the end symbol.
    m_groups = (m_size + GROUP - 1) / GROUP;
    for (uint32_t s = 0; s < MAX_SYMBOLS; ++s) m_freq[s] = s < m_size ? m_incr : 0;
    rebuild();
}

void AdaptiveModel::rebuild() {
    m_total = 0;
    for (uint32_t group = 0; group < m_groups; ++group) {
        m_groupStart[group] = (Count)m_total;
        uint32_t sum = 0;
        for (uint32_t k = 0; k < GROUP; ++k) {
            uint32_t s = group * GROUP + k;
            // Slots past the last symbol still get the whole group's sum, so the count within the
            // last group never reaches a symbol that is not there.
            m_within[s] = (Count)sum;
            if (s < m_size) sum += m_freq[s];
        }
        m_total += sum;
    }
    // Unused group slots hold the total, so a target below the total never counts them.
    for (uint32_t group = m_groups; group < GROUP_SLOTS; ++group) m_groupStart[group] = (Count)m_total;
}

// Halves every frequency, rounding up so that none becomes 0.
void AdaptiveModel::rescale() {
    // For example, 3 becomes 2 and 1 stays 1.
    for (uint32_t k = 0; k < m_size; ++k) m_freq[k] = (m_freq[k] + 1) >> 1;
    rebuild();
}

uint32_t AdaptiveModel::getCumFreq(uint32_t s) const {
    ALWAYS_ASSERT(s < m_size);
    if (s >= m_size) return m_total;
    return m_groupStart[s / GROUP] + m_within[s];
}

uint32_t AdaptiveModel::findSymbol(uint32_t target) const {
    uint32_t cumFreq;
    return findSymbol(target, cumFreq);
}

RangeDecoder::RangeDecoder() : m_state{0, 0, 0, 0, nullptr, nullptr, false}, m_source(nullptr) {}

unsigned char RangeDecoder::readByte() {
    if (!m_source) throw Error("invalid source stream");
    return nextByte(m_state);
}

void RangeDecoder::start(ArrayStream* source) {
    ALWAYS_ASSERT(source);
    m_source = source;
    m_state.pastInput = false;
    m_state.in = m_state.inEnd = nullptr;
    if (source && source->getPosition() < source->getSize()) {
        m_state.in = (const unsigned char*)source->getData() + source->getPosition();
        m_state.inEnd = (const unsigned char*)source->getData() + source->getSize();
    }
    m_state.cache = readByte();
    ALWAYS_ASSERT_TEXT(m_state.cache == 0xB3, "m_cache == 0xB3");
    m_state.cache = readByte();
    m_state.low = m_state.cache >> 1;
    // Range 0x80 makes the first normalize shift three times (0x8000, 0x800000, then 0x80000000),
    // reading three more bytes before the first symbol.
    m_state.range = 0x80;
}

void RangeDecoder::finish() {
    m_source = nullptr;
    m_state.in = m_state.inEnd = nullptr;
}

bool RangeDecoder::decode(ArrayStream& src, ArrayStream& dst, int maxSize,
                          MTFDecoder* moveToFront) {
    src.seek(0);
    dst.seek(0);
    start(&src);
    // The coded data of real members is rarely more than 16 times smaller than the data:
    // room for that much at first, then more as the data really decodes.
    int64_t hint = (int64_t)src.getSize() * 16 + 65536;
    // For example, 1000 stored bytes give room for 81,000 bytes unless maxSize is smaller.
    int sizeHint = hint < maxSize ? (int)hint : maxSize;
    bool ended = moveToFront ? decodeAll<true>(dst, maxSize, sizeHint, moveToFront)
                             : decodeAll<false>(dst, maxSize, sizeHint, nullptr);
    finish();
    dst.seek(0);
    return ended;
}

template <bool MOVE_TO_FRONT>
bool RangeDecoder::decodeAll(ArrayStream& dst, int maxSize, int sizeHint,
                             MTFDecoder* moveToFront) {
    AdaptiveModel model(END_SYMBOL + 1, 1);
    if (maxSize < 0) maxSize = 0;
    int capacity = sizeHint < 0 ? 0 : sizeHint;
    dst.setSize(capacity);
    unsigned char* out = (unsigned char*)dst.getData();
    State state = m_state;
    int count = 0;
    bool ended = false;
    for (;;) {
        normalize(state);
        const uint32_t total = model.getTotal();
        divide(state, total);
        uint32_t cumFreq;
        const uint32_t s = model.findScaled(state.low, state.help, cumFreq);
        // The end symbol is tested before the size limit, so data that ends exactly at maxSize
        // bytes still reports ended.
        if (s == END_SYMBOL) {
            ended = true;
            break;
        }
        if (count >= maxSize) break;
        if (count == capacity) {
            // Growth starts at 4096, then doubles, and jumps to maxSize once past half of it: with
            // maxSize 10000, 4096, 8192, 10000. Once capacity equals maxSize, the check above
            // stops first.
            capacity = capacity > maxSize / 2 ? maxSize : (capacity < 4096 ? 4096 : capacity * 2);
            dst.setSize(capacity);
            // Taken again because setSize may move the buffer.
            out = (unsigned char*)dst.getData();
        }
        out[count++] = (unsigned char)(MOVE_TO_FRONT ? moveToFront->decodeSymbol((int)s) : s);
        // Narrowing needs the frequencies that located the symbol, so the model is updated only
        // afterwards; the last symbol takes the whole remaining range.
        narrow(state, cumFreq, model.getFreq(s), total);
        model.update(s);
    }
    // Written back before finish, so ranPastInput reflects this run.
    m_state = state;
    // Trims the buffer to the bytes actually decoded.
    dst.setSize(count);
    return ended;
}
