#include "common/binfile/bwtdecoder.h"

#include <string.h>

#include "common/binfile/debug.h"
#include "trv/memory.h"

MTFDecoder::MTFDecoder() { reset(); }

void MTFDecoder::reset() {
    m_flag = 0;
    m_head = 0;
    for (int i = 0; i < 256; ++i) m_table[i] = (unsigned char)i;
    for (int i = 0; i < 8; ++i) m_head |= (uint64_t)i << (8 * i);
}

int MTFDecoder::positionOf(unsigned char b) const {
    for (int i = 0; i < 8; ++i)
        if (((m_head >> (8 * i)) & 0xFF) == b) return i;
    const unsigned char* found = (const unsigned char*)memchr(m_table + 8, b, 248);
    return found ? (int)(found - m_table) : 0;
}

void MTFDecoder::decode(const ArrayStream& src, ArrayStream& dst) {
    reset();
    int n = src.getSize();
    dst.setSize(n);
    dst.seek(0);
    const unsigned char* in = (const unsigned char*)src.getData();
    unsigned char* out = (unsigned char*)dst.getData();
    for (int i = 0; i < n; ++i) out[i] = (unsigned char)decodeSymbol(in[i]);
}

namespace {

typedef BWTDecoder::Segment Segment;
typedef BWTDecoder::Walker Walker;

// count[b]: the bytes equal to b; start[b]: the bytes smaller than b.
void byteStarts(const unsigned char* in, uint32_t n, uint32_t start[256]) {
    uint32_t count[256];
    memset(count, 0, sizeof count);
    for (uint32_t p = 0; p < n; ++p) ++count[in[p]];
    uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        start[b] = sum;
        sum += count[b];
    }
}

// The walk through the block: from position 0 the bytes come out last to first. The link c of
// a position leads to position c + 1 below eofPos and to c from eofPos on; link eofPos - 1 is
// the sentinel's row, where the walk ends. A consistent block is one walk over all n positions
// (no position comes twice: 0 is nobody's successor and the steps are one to one).
struct Step {
    uint32_t eofPos;
    uint32_t endLink;
    // The position after link c; false when c is the end.
    bool next(uint32_t c, uint32_t& j) const {
        j = c + (c < eofPos ? 1 : 0);
        return c != endLink;
    }
};

template <typename Entry>
bool walkOne(const Entry* table, uint32_t n, const Step& step, unsigned char* out) {
    uint32_t j = 0;
    for (uint32_t k = n; k-- > 0;) {
        Entry e = table[j];
        out[k] = (unsigned char)e;
        if (!step.next((uint32_t)(e >> 8), j)) return k == 0;
    }
    return false;
}

const uint32_t NO_SEGMENT = 0xFFFFFFFFu;
const uint32_t BLOCK = 256;

// One long walk is one random memory access per byte, each waiting for the one before.
// Instead, many walks run side by side, one from each position that is a multiple of a power
// of two (position 0 among them); a walk stops where it reaches the start of another (or the
// end). So the walks cut the whole walk into segments, and following the segments from the one
// that starts at 0 gives the whole. The bytes of each segment go into blocks of a pool, each
// block filled from its end; the segments are then copied out in order.
template <typename Entry>
bool walkSegments(const Entry* table, uint32_t n, const Step& step, unsigned char* out,
                  BWTDecoder::Scratch& scratch) {
    uint32_t shift = 6;
    while ((n >> shift) > 4096) ++shift;
    const uint32_t mask = (1u << shift) - 1;
    const uint32_t segmentCount = ((n - 1) >> shift) + 1;
    // Each segment fills whole blocks and one last block that is partly filled.
    const uint32_t blockCount = n / BLOCK + segmentCount;
    scratch.segments.setSize((int)segmentCount);
    scratch.walkers.setSize((int)segmentCount);
    scratch.blockNext.setSize((int)blockCount);
    scratch.pool.setSize((int)(blockCount * BLOCK));
    trv::adviseLargePages(scratch.pool.getData(), (size_t)blockCount * BLOCK);
    Segment* segments = scratch.segments.getData();
    Walker* walkers = scratch.walkers.getData();
    uint32_t* blockNext = scratch.blockNext.getData();
    unsigned char* pool = scratch.pool.getData();

    uint32_t blocksUsed = 0;
    for (uint32_t i = 0; i < segmentCount; ++i) {
        walkers[i] = Walker{i << shift, i, blocksUsed, 0, 0};
        segments[i] = Segment{0, NO_SEGMENT, blocksUsed};
        blockNext[blocksUsed++] = NO_SEGMENT;
    }
    uint32_t active = segmentCount;
    while (active > 0) {
        for (uint32_t a = 0; a < active;) {
            Walker& w = walkers[a];
            Entry e = table[w.position];
            pool[(size_t)w.block * BLOCK + (BLOCK - 1 - w.used)] = (unsigned char)e;
            ++w.length;
            if (++w.used == BLOCK) {
                // Needing more blocks means more than n bytes: a position came twice.
                if (blocksUsed == blockCount) return false;
                blockNext[w.block] = blocksUsed;
                blockNext[blocksUsed] = NO_SEGMENT;
                w.block = blocksUsed++;
                w.used = 0;
            }
            uint32_t j;
            bool more = step.next((uint32_t)(e >> 8), j);
            if (more && (j & mask) != 0) {
                __builtin_prefetch(&table[j]);
                w.position = j;
                ++a;
                continue;
            }
            segments[w.segment].length = w.length;
            segments[w.segment].next = more ? (j >> shift) : NO_SEGMENT;
            walkers[a] = walkers[--active];
        }
    }
    // The segments in order from the one at position 0; out fills from its end.
    uint32_t pos = n;
    uint32_t visited = 0;
    for (uint32_t segment = 0; segment != NO_SEGMENT; segment = segments[segment].next) {
        if (++visited > segmentCount || segments[segment].length > pos) return false;
        uint32_t remaining = segments[segment].length;
        for (uint32_t b = segments[segment].firstBlock; remaining > 0; b = blockNext[b]) {
            uint32_t m = remaining < BLOCK ? remaining : BLOCK;
            memcpy(out + pos - m, pool + (size_t)b * BLOCK + (BLOCK - m), m);
            pos -= m;
            remaining -= m;
        }
    }
    return pos == 0;
}

template <typename Entry>
bool invert(Array<Entry>& table, const unsigned char* in, uint32_t n, uint32_t eofPos,
            unsigned char* out, BWTDecoder::Scratch& scratch) {
    uint32_t start[256];
    byteStarts(in, n, start);
    table.setSize((int)n);
    Entry* t = table.getData();
    // The walks jump around the whole table: large pages spare most of the address
    // translation misses.
    trv::adviseLargePages(t, sizeof(Entry) * n);
    for (uint32_t p = 0; p < n; ++p) t[p] = ((Entry)start[in[p]]++ << 8) | in[p];
    Step step{eofPos, eofPos - 1};
    if (n < (1u << 16)) return walkOne(t, n, step, out);
    return walkSegments(t, n, step, out, scratch);
}

}  // namespace

bool BWTDecoder::decode(const ArrayStream& src, int eofPos, ArrayStream& dst) {
    int n = src.getSize();
    dst.seek(0);
    // Only an empty block has its sentinel in row 0.
    if (n == 0 && eofPos == 0) {
        dst.setSize(0);
        return true;
    }
    bool ok = false;
    if (eofPos >= 1 && eofPos <= n) {
        dst.setSize(n);
        const unsigned char* in = (const unsigned char*)src.getData();
        unsigned char* out = (unsigned char*)dst.getData();
        ok = n <= (1 << 24)
                 ? invert(m_link, in, (uint32_t)n, (uint32_t)eofPos, out, m_scratch)
                 : invert(m_wideLink, in, (uint32_t)n, (uint32_t)eofPos, out, m_scratch);
    }
    ALWAYS_ASSERT_TEXT(ok, "j == eofPos");
    if (!ok) dst.setSize(0);
    return ok;
}
