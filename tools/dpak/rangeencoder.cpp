#include "tools/dpak/rangeencoder.h"

#include "common/binfile/rangedecoder.h"

namespace {
const uint32_t TOP = 1u << 31;    // the range right after a shift can be this large
const uint32_t BOTTOM = 1u << 23;  // a range at or below this is shifted by one byte
}  // namespace

RangeEncoder::RangeEncoder(std::vector<unsigned char>& out)
    : m_out(out), m_low(0), m_range(TOP), m_cache(RangeDecoder::HEADER), m_pending(1) {}

// Moves the top byte of the code value out. A byte of 0xFF may still turn into 0x00 by a
// carry (which then reaches the byte before it), so it waits, counted in m_pending.
void RangeEncoder::shiftByte() {
    uint32_t top = (uint32_t)(m_low >> 23);  // the carry (bit 8) and the top byte
    if (top != 0xFF) {
        unsigned char carry = (unsigned char)(top >> 8);
        m_out.push_back((unsigned char)(m_cache + carry));
        for (; m_pending > 1; --m_pending) m_out.push_back((unsigned char)(0xFF + carry));
        m_pending = 0;
        m_cache = (unsigned char)top;
    }
    ++m_pending;
    m_low = (m_low & (BOTTOM - 1)) << 8;
}

void RangeEncoder::encodeFreq(uint32_t cumFreq, uint32_t freq, uint32_t total) {
    while (m_range <= BOTTOM) {
        shiftByte();
        m_range <<= 8;
    }
    uint32_t help = m_range / total;
    uint32_t t = help * cumFreq;
    m_low += t;
    if (cumFreq + freq < total)
        m_range = help * freq;
    else
        m_range -= t;
}

// The decoder reads the 31 bits of the code value as four bytes (the last one's lowest bit
// unused): the bottom of the final interval is written out in full.
void RangeEncoder::flush() {
    for (int i = 0; i < 5; ++i) shiftByte();
}

// Past the coded data the decoder reads 0xFF bytes, all ones. Any value of the final interval
// decodes the same, so the one that ends in the longest run of ones after a byte boundary is
// taken: after n shifts the 31 - 8n (at least 0) lowest bits of the code value are still to go
// out, and when they are all ones, nothing of them needs writing. At least one byte is shifted,
// so that a carry reaches the bytes before. The waiting byte goes out; the 0xFF bytes after it
// are the decoder's own.
void RangeEncoder::flushShort() {
    const uint64_t top = m_low + m_range;  // one past the interval
    int shifts = 4;
    for (int n = 1; n < 4; ++n) {
        const unsigned rest = 31 - 8 * n;
        const uint64_t value = ((top >> rest) << rest) - 1;
        if (value >= m_low) {
            m_low = value;
            shifts = n;
            break;
        }
    }
    for (int i = 0; i < shifts; ++i) shiftByte();
    m_out.push_back(m_cache);
}

std::vector<unsigned char> RangeEncoder::encode(const unsigned char* data, size_t size,
                                               RangeFlush flush) {
    std::vector<unsigned char> out;
    out.reserve(size / 2 + 16);
    RangeEncoder coder(out);
    AdaptiveModel model(RangeDecoder::END_SYMBOL + 1, 1);
    for (size_t i = 0; i < size; ++i) {
        uint32_t s = data[i];
        coder.encodeFreq(model.getCumFreq(s), model.getFreq(s), model.getTotal());
        model.update(s);
    }
    uint32_t end = RangeDecoder::END_SYMBOL;
    coder.encodeFreq(model.getCumFreq(end), model.getFreq(end), model.getTotal());
    if (flush == RangeFlush::SHORT)
        coder.flushShort();
    else
        coder.flush();
    return out;
}
