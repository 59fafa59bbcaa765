#include "common/binfile/bwtdecoder.h"

#include <string.h>
#include <xmmintrin.h>

#include <windows.h>

#include "common/binfile/debug.h"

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

// The table of links of a block up to 2^24 bytes: per position its link (the bits from 8 up)
// and its byte (the low 8 bits), so that one access gives both.
struct NarrowTable {
    const uint32_t* entries;
    uint32_t at(uint32_t j, unsigned char& byte) const {
        uint32_t e = entries[j];
        byte = (unsigned char)e;
        return e >> 8;
    }
    void prefetch(uint32_t j) const { _mm_prefetch((const char*)&entries[j], _MM_HINT_T0); }
};

// The table of a longer block holds only the links (4 bytes per position, as short blocks
// have). The byte of a position follows from its link: the link of a position holding byte b
// lies in b's bucket of the sorted column, start[b] to start[b] + count[b] - 1. A table per
// 2^chunkShift links gives the bucket at the chunk's start; the buckets after it are few.
struct WideTable {
    const uint32_t* entries;
    const unsigned char* chunkByte;
    const uint32_t* bucketEnd;  // start[b] + count[b]
    uint32_t chunkShift;
    uint32_t at(uint32_t j, unsigned char& byte) const {
        uint32_t c = entries[j];
        uint32_t b = chunkByte[c >> chunkShift];
        while (c >= bucketEnd[b]) ++b;
        byte = (unsigned char)b;
        return c;
    }
    void prefetch(uint32_t j) const { _mm_prefetch((const char*)&entries[j], _MM_HINT_T0); }
};

template <typename Table>
bool walkOne(const Table& table, uint32_t n, const Step& step, unsigned char* out) {
    uint32_t j = 0;
    for (uint32_t k = n; k-- > 0;) {
        uint32_t c = table.at(j, out[k]);
        if (!step.next(c, j)) return k == 0;
    }
    return false;
}
const uint32_t NO_SEGMENT = 0xFFFFFFFFu;
const uint32_t BLOCK = 256;

// The walks of walkSegments start every 2^segmentShift(n) positions.
uint32_t segmentShift(uint32_t n) {
    uint32_t shift = 6;
    while ((n >> shift) > 4096) ++shift;
    return shift;
}

// Long blocks are decoded by several threads: each builds a part of the table, and each runs
// a share of the walks.
const uint32_t PARALLEL_FROM = 1u << 20;
const uint32_t MAX_THREADS = 4;

uint32_t threadsFor(uint32_t n) { return n >= PARALLEL_FROM ? MAX_THREADS : 1; }

// Runs work(context, k) for k = 0 to count - 1, each on a thread of its own (k = 0 on the
// caller's); a thread that cannot be started leaves its part to the caller.
struct ThreadPart {
    void (*work)(void*, uint32_t);
    void* context;
    uint32_t index;
};

DWORD WINAPI runPart(LPVOID parameter) {
    const ThreadPart* part = (const ThreadPart*)parameter;
    part->work(part->context, part->index);
    return 0;
}

void runParallel(uint32_t count, void (*work)(void*, uint32_t), void* context) {
    ThreadPart parts[MAX_THREADS];
    HANDLE threads[MAX_THREADS] = {};
    for (uint32_t k = 1; k < count; ++k) {
        parts[k] = ThreadPart{work, context, k};
        threads[k] = CreateThread(nullptr, 0, runPart, &parts[k], 0, nullptr);
    }
    work(context, 0);
    for (uint32_t k = 1; k < count; ++k) {
        if (threads[k]) {
            WaitForSingleObject(threads[k], INFINITE);
            CloseHandle(threads[k]);
        } else {
            work(context, k);
        }
    }
}

// Blocks of the pool are handed to the threads in chunks of this many.
const uint32_t CHUNK_BLOCKS = 64;

// The bytes of the pool of walkSegments: each segment fills whole blocks and one last block
// that is partly filled; each thread may leave most of a chunk unused.
size_t poolBytes(uint32_t n) {
    size_t blocks = (size_t)n / BLOCK + (((size_t)n - 1) >> segmentShift(n)) + 1;
    return (blocks + (size_t)threadsFor(n) * CHUNK_BLOCKS) * BLOCK;
}

template <typename Table>
struct Walks {
    const Table* table;
    const Step* step;
    uint32_t shift;
    uint32_t segmentCount;
    uint32_t threads;
    Segment* segments;
    Walker* walkers;
    uint32_t* blockNext;
    unsigned char* pool;
    CRITICAL_SECTION lock;
    uint32_t nextChunk;  // blocks from nextChunk x CHUNK_BLOCKS on are free
    uint32_t chunkCount;
    bool ok[MAX_THREADS];

    // Thread k's walks: walkers k x segmentCount / threads up to (k + 1) x ... .
    static void run(void* context, uint32_t k) {
        Walks& w = *(Walks*)context;
        uint32_t first = (uint32_t)((uint64_t)w.segmentCount * k / w.threads);
        uint32_t last = (uint32_t)((uint64_t)w.segmentCount * (k + 1) / w.threads);
        w.ok[k] = w.walk(w.walkers + first, last - first);
    }

    bool walk(Walker* walkers, uint32_t active) {
        const uint32_t mask = (1u << shift) - 1;
        uint32_t free = 0, freeEnd = 0;  // the thread's chunk
        while (active > 0) {
            for (uint32_t a = 0; a < active;) {
                Walker& w = walkers[a];
                uint32_t c = table->at(w.position, pool[(size_t)w.block * BLOCK + (BLOCK - 1 - w.used)]);
                ++w.length;
                if (++w.used == BLOCK) {
                    if (free == freeEnd) {
                        EnterCriticalSection(&lock);
                        uint32_t chunk = nextChunk < chunkCount ? nextChunk++ : chunkCount;
                        LeaveCriticalSection(&lock);
                        // Needing more blocks means more than n bytes: a position came twice.
                        if (chunk == chunkCount) return false;
                        free = segmentCount + chunk * CHUNK_BLOCKS;
                        freeEnd = free + CHUNK_BLOCKS;
                    }
                    blockNext[w.block] = free;
                    blockNext[free] = NO_SEGMENT;
                    w.block = free++;
                    w.used = 0;
                }
                uint32_t j;
                bool more = step->next(c, j);
                if (more && (j & mask) != 0) {
                    table->prefetch(j);
                    w.position = j;
                    ++a;
                    continue;
                }
                segments[w.segment].length = w.length;
                segments[w.segment].next = more ? (j >> shift) : NO_SEGMENT;
                walkers[a] = walkers[--active];
            }
        }
        return true;
    }
};

// One long walk is one random memory access per byte, each waiting for the one before.
// Instead, many walks run side by side, one from each position that is a multiple of a power
// of two (position 0 among them); a walk stops where it reaches the start of another (or the
// end). So the walks cut the whole walk into segments, and following the segments from the one
// that starts at 0 gives the whole. The bytes of each segment go into blocks of a pool, each
// block filled from its end; the segments are then copied out in order. The walks are shared
// among the threads; scratch.pool must have room for poolBytes(n).
template <typename Table>
bool walkSegments(const Table& table, uint32_t n, const Step& step, unsigned char* out,
                  BWTDecoder::Scratch& scratch) {
    const uint32_t shift = segmentShift(n);
    const uint32_t segmentCount = ((n - 1) >> shift) + 1;
    const uint32_t threads = threadsFor(n);
    // The first block of every segment, then the chunks.
    const uint32_t chunkCount = (n / BLOCK) / CHUNK_BLOCKS + threads;
    const uint32_t blockCount = segmentCount + chunkCount * CHUNK_BLOCKS;
    scratch.segments.setSize((int)segmentCount);
    scratch.walkers.setSize((int)segmentCount);
    scratch.blockNext.setSize((int)blockCount);
    Walks<Table> walks;
    walks.table = &table;
    walks.step = &step;
    walks.shift = shift;
    walks.segmentCount = segmentCount;
    walks.threads = threads;
    walks.segments = scratch.segments.getData();
    walks.walkers = scratch.walkers.getData();
    walks.blockNext = scratch.blockNext.getData();
    walks.pool = (unsigned char*)scratch.pool.data();
    walks.nextChunk = 0;
    walks.chunkCount = chunkCount;
    for (uint32_t i = 0; i < segmentCount; ++i) {
        walks.walkers[i] = Walker{i << shift, i, i, 0, 0};
        walks.segments[i] = Segment{0, NO_SEGMENT, i};
        walks.blockNext[i] = NO_SEGMENT;
    }
    InitializeCriticalSection(&walks.lock);
    runParallel(threads, &Walks<Table>::run, &walks);
    DeleteCriticalSection(&walks.lock);
    for (uint32_t k = 0; k < threads; ++k)
        if (!walks.ok[k]) return false;

    // The segments in order from the one at position 0; out fills from its end.
    const Segment* segments = walks.segments;
    const uint32_t* blockNext = walks.blockNext;
    const unsigned char* pool = walks.pool;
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

// The table of links, built by parts: each part's bytes take the places after those of the
// same value in the parts before.
template <typename Fill>
struct TableBuild {
    const unsigned char* in;
    uint32_t n;
    uint32_t parts;
    uint32_t* table;
    uint32_t counts[MAX_THREADS][256];

    uint32_t begin(uint32_t k) const { return (uint32_t)((uint64_t)n * k / parts); }

    static void count(void* context, uint32_t k) {
        TableBuild& b = *(TableBuild*)context;
        uint32_t* c = b.counts[k];
        memset(c, 0, sizeof b.counts[k]);
        for (uint32_t p = b.begin(k), end = b.begin(k + 1); p < end; ++p) ++c[b.in[p]];
    }
    // counts[k] now holds the first place of each byte value in part k.
    static void fill(void* context, uint32_t k) {
        TableBuild& b = *(TableBuild*)context;
        uint32_t* start = b.counts[k];
        for (uint32_t p = b.begin(k), end = b.begin(k + 1); p < end; ++p)
            b.table[p] = Fill::entry(start[b.in[p]]++, b.in[p]);
    }

    void build() {
        runParallel(parts, count, this);
        uint32_t sum = 0;
        for (int v = 0; v < 256; ++v) {
            for (uint32_t k = 0; k < parts; ++k) {
                uint32_t c = counts[k][v];
                counts[k][v] = sum;
                sum += c;
            }
        }
        runParallel(parts, fill, this);
    }
};

struct NarrowFill {
    static uint32_t entry(uint32_t link, unsigned char byte) { return (link << 8) | byte; }
};
struct WideFill {
    static uint32_t entry(uint32_t link, unsigned char) { return link; }
};

}  // namespace

bool PageBlock::reserve(size_t size) {
    if (size <= m_size && m_data) return true;
    release();
    // Large pages where the system gives them: the walks jump around the whole block, and
    // large pages spare most of the address translation misses.
    m_data = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE | MEM_LARGE_PAGES, PAGE_READWRITE);
    if (!m_data) m_data = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    m_size = m_data ? size : 0;
    return m_data != nullptr;
}

void PageBlock::release() {
    if (m_data) VirtualFree(m_data, 0, MEM_RELEASE);
    m_data = nullptr;
    m_size = 0;
}

bool BWTDecoder::invert(const unsigned char* in, uint32_t n, uint32_t eofPos, unsigned char* out) {
    m_outOfMemory = !m_link.reserve(sizeof(uint32_t) * (size_t)n) ||
                    (n >= (1u << 16) && !m_scratch.pool.reserve(poolBytes(n)));
    if (m_outOfMemory) return false;
    uint32_t* t = (uint32_t*)m_link.data();
    Step step{eofPos, eofPos - 1};
    if (n <= WIDE_FROM) {
        TableBuild<NarrowFill> build{in, n, threadsFor(n), t, {}};
        build.build();
        NarrowTable table{t};
        return n < (1u << 16) ? walkOne(table, n, step, out)
                              : walkSegments(table, n, step, out, m_scratch);
    }
    TableBuild<WideFill> build{in, n, threadsFor(n), t, {}};
    build.build();
    // After the build, the last part's places are the ends of the byte values' buckets.
    const uint32_t* bucketEnd = build.counts[build.parts - 1];
    uint32_t chunkShift = 0;
    while ((n >> chunkShift) >= CHUNKS) ++chunkShift;
    unsigned char chunkByte[CHUNKS];
    uint32_t b = 0;
    for (uint32_t k = 0; k < CHUNKS; ++k) {
        while (b < 255 && ((uint64_t)k << chunkShift) >= bucketEnd[b]) ++b;
        chunkByte[k] = (unsigned char)b;
    }
    WideTable table{t, chunkByte, bucketEnd, chunkShift};
    return walkSegments(table, n, step, out, m_scratch);
}

bool BWTDecoder::decode(const ArrayStream& src, int eofPos, ArrayStream& dst) {
    m_outOfMemory = false;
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
        ok = invert(in, (uint32_t)n, (uint32_t)eofPos, out);
    }
    ALWAYS_ASSERT_TEXT(ok, "j == eofPos");
    if (!ok) dst.setSize(0);
    return ok;
}
