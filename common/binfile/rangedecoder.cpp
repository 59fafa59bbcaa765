#include "common/binfile/rangedecoder.h"

#include "common/binfile/bwtdecoder.h"
#include "common/binfile/debug.h"

AdaptiveModel::AdaptiveModel(uint32_t size, uint32_t incr) : m_size(size), m_incr(incr) {
    ALWAYS_ASSERT(size > 0);
    ALWAYS_ASSERT(incr > 0);
    if (m_size == 0) m_size = 1;
    if (m_incr == 0) m_incr = 1;
    m_freq = new uint32_t[2 * (size_t)m_size];
    m_tree = m_freq + m_size - 1;
    for (uint32_t s = 0; s < m_size; ++s) m_freq[s] = m_incr;
    m_topBit = 1;
    while (m_topBit <= m_size / 2) m_topBit <<= 1;
    rebuild();
}

AdaptiveModel::~AdaptiveModel() { delete[] m_freq; }

uint32_t AdaptiveModel::getFreq(uint32_t s) const {
    ALWAYS_ASSERT(s < m_size);
    return s < m_size ? m_freq[s] : 0;
}

void AdaptiveModel::rebuild() {
    m_total = 0;
    for (uint32_t b = 1; b <= m_size; b <<= 1) {
        for (uint32_t i = b; i <= m_size; i += 2 * b) {
            m_tree[i] = m_freq[i - 1];
            m_total += m_tree[i];
            for (uint32_t c = b >> 1; c > 0; c >>= 1) m_tree[i] += m_tree[i - c];
        }
        if (b > m_size / 2) break;
    }
}

// Halves every frequency, rounding up so that none becomes 0.
void AdaptiveModel::rescale() {
    for (uint32_t k = 0; k < m_size; ++k) m_freq[k] = (m_freq[k] + 1) >> 1;
    rebuild();
}

uint32_t AdaptiveModel::getCumFreq(uint32_t s) const {
    ALWAYS_ASSERT(s < m_size);
    if (s >= m_size) return m_total;
    uint32_t sum = m_tree[s + 1] - m_freq[s];
    for (uint32_t i = (s + 1) & s; i > 0; i &= i - 1) sum += m_tree[i];
    return sum;
}

uint32_t AdaptiveModel::findSymbol(uint32_t target) const {
    uint32_t cumFreq;
    return findSymbol(target, cumFreq);
}

uint32_t AdaptiveModel::findSymbol(uint32_t target, uint32_t& cumFreq) const {
    uint32_t result = 0;
    uint32_t rest = target;
    for (uint32_t b = m_topBit;; b >>= 1) {
        uint32_t i = b | result;
        if (i <= m_size && rest >= m_tree[i]) {
            result = i;
            rest -= m_tree[i];
        }
        if (b < 2) break;
    }
    cumFreq = target - rest;
    return result;
}

RangeDecoder::RangeDecoder()
    : m_low(0), m_range(0), m_help(0), m_cache(0), m_source(nullptr), m_in(nullptr),
      m_inEnd(nullptr) {}

unsigned char RangeDecoder::readByte() {
    if (!m_source) throw Error("invalid source stream");
    return m_in < m_inEnd ? *m_in++ : 0xFF;
}

void RangeDecoder::start(ArrayStream* source) {
    ALWAYS_ASSERT(source);
    m_source = source;
    if (source) {
        m_in = (const unsigned char*)source->getData() + source->getPosition();
        m_inEnd = (const unsigned char*)source->getData() + source->getSize();
        if (source->getPosition() >= source->getSize()) m_in = m_inEnd;
    }
    m_cache = readByte();
    ALWAYS_ASSERT(m_cache == 0xB3);
    m_cache = readByte();
    m_low = m_cache >> 1;
    m_range = 0x80;
}

void RangeDecoder::normalize() {
    while (m_range <= 0x800000) {
        m_low = (m_low << 8) | ((uint32_t)(m_cache << 7) & 0xFF);
        m_cache = readByte();
        m_low |= m_cache >> 1;
        m_range <<= 8;
    }
}

uint32_t RangeDecoder::decodeFreq(uint32_t total) {
    normalize();
    m_help = m_range / total;
    uint32_t v = m_low / m_help;
    return v < total ? v : total - 1;
}

void RangeDecoder::update(uint32_t cumFreq, uint32_t freq, uint32_t total) {
    uint32_t t = m_help * cumFreq;
    m_low -= t;
    if (cumFreq + freq < total)
        m_range = m_help * freq;
    else
        m_range -= t;
}

void RangeDecoder::finish() {
    m_source = nullptr;
    m_in = m_inEnd = nullptr;
}

bool RangeDecoder::decode(ArrayStream& src, ArrayStream& dst, int maxSize,
                          MTFDecoder* moveToFront) {
    src.seek(0);
    dst.seek(0);
    start(&src);
    bool ended = moveToFront ? decodeAll<true>(dst, maxSize, moveToFront)
                             : decodeAll<false>(dst, maxSize, nullptr);
    finish();
    dst.seek(0);
    return ended;
}

template <bool MOVE_TO_FRONT>
bool RangeDecoder::decodeAll(ArrayStream& dst, int maxSize, MTFDecoder* moveToFront) {
    AdaptiveModel model(END_SYMBOL + 1, 1);
    if (maxSize < 0) maxSize = 0;
    int capacity = dst.getSize() > 65536 ? dst.getSize() : 65536;
    if (capacity > maxSize) capacity = maxSize;
    dst.setSize(capacity);
    const uint32_t* freq = model.getFreqs();
    // The coder's state lives in locals here: the output bytes could alias the members.
    uint32_t low = m_low, range = m_range, help = 0;
    uint32_t cache = m_cache;
    const unsigned char* in = m_in;
    const unsigned char* inEnd = m_inEnd;
    unsigned char* out = (unsigned char*)dst.getData();
    int count = 0;
    bool ended = false;
    for (;;) {
        while (range <= 0x800000) {
            low = (low << 8) | ((cache << 7) & 0xFF);
            cache = in < inEnd ? *in++ : 0xFF;
            low |= cache >> 1;
            range <<= 8;
        }
        uint32_t total = model.getTotal();
        help = range / total;
        // Most symbols of transformed data are among the first few: they are found by
        // comparing the code value with the first cumulative frequencies scaled by help (no
        // second division); the tree search serves the rest.
        uint32_t c0 = freq[0], c1 = c0 + freq[1], c2 = c1 + freq[2], c3 = c2 + freq[3];
        uint32_t s = (uint32_t)(low >= c0 * help) + (uint32_t)(low >= c1 * help) +
                     (uint32_t)(low >= c2 * help) + (uint32_t)(low >= c3 * help);
        uint32_t cumFreq;
        if (s < 4) {
            cumFreq = (c0 & (0u - (uint32_t)(s == 1))) | (c1 & (0u - (uint32_t)(s == 2))) |
                      (c2 & (0u - (uint32_t)(s == 3)));
        } else {
            uint32_t v = low / help;
            s = model.findSymbol(v < total ? v : total - 1, cumFreq);
            if (s == END_SYMBOL) {
                ended = true;
                break;
            }
        }
        if (count >= maxSize) break;
        if (count == capacity) {
            capacity = capacity > maxSize / 2 ? maxSize : capacity * 2;
            dst.setSize(capacity);
            out = (unsigned char*)dst.getData();
        }
        out[count++] = (unsigned char)(MOVE_TO_FRONT ? moveToFront->decodeSymbol((int)s) : s);
        uint32_t t = help * cumFreq;
        low -= t;
        range = cumFreq + freq[s] < total ? help * freq[s] : range - t;
        model.update(s);
    }
    m_low = low;
    m_range = range;
    m_help = help;
    m_cache = (unsigned char)cache;
    m_in = in;
    dst.setSize(count);
    return ended;
}
