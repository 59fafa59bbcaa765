// The range encoder whose output RangeDecoder reads: the same adaptive order-0 model over the
// bytes and the end symbol, the header byte 0xB3, and carries propagated into the bytes
// already produced.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// How the coded data ends.
enum class RangeFlush {
    FULL,   // the bottom of the final interval written out in full: the decoder reads no byte
            // past the coded data
    SHORT,  // a value of the final interval whose last bits are ones, written without the
            // bytes the decoder reads as 0xFF past the end of the data anyway (as packers with
            // a short flush write it): the decoder reads past the coded data
};

class RangeEncoder {
public:
    // The coded form of size bytes of data, end symbol included.
    static std::vector<unsigned char> encode(const unsigned char* data, size_t size,
                                             RangeFlush flush = RangeFlush::FULL);

private:
    explicit RangeEncoder(std::vector<unsigned char>& out);
    void encodeFreq(uint32_t cumFreq, uint32_t freq, uint32_t total);
    void shiftByte();
    void flush();
    void flushShort();

    std::vector<unsigned char>& m_out;
    uint64_t m_low;      // 31 bits of code value and a carry above them
    uint32_t m_range;
    unsigned char m_cache;  // the byte that a carry may still change
    uint32_t m_pending;     // the cache and the 0xFF bytes after it, not yet written
};
