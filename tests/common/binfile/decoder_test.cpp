#include <crtdbg.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/binfile/bwtdecoder.h"
#include "common/binfile/rangedecoder.h"
#include "support/report_capture.h"
#include "support/sample_data.h"
#include "tools/dpak/bwtencoder.h"
#include "tools/dpak/rangeencoder.h"

namespace {

ArrayStream streamOf(const std::vector<unsigned char>& bytes) {
    ArrayStream s;
    s.assign((const char*)bytes.data(), (int)bytes.size());
    s.seek(0);
    return s;
}

std::vector<unsigned char> bytesOf(const ArrayStream& s) {
    const unsigned char* p = (const unsigned char*)s.getData();
    return std::vector<unsigned char>(p, p + s.getSize());
}

std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

bool sawAssertion(const char* text) {
    for (const CapturedReport& r : ReportCapture::reports())
        if (r.type == _CRT_ASSERT && r.text == text) return true;
    return false;
}

// The model as a plain list of frequencies.
struct NaiveModel {
    std::vector<uint32_t> freq = std::vector<uint32_t>(257, 1);
    uint32_t total() const {
        uint32_t t = 0;
        for (uint32_t f : freq) t += f;
        return t;
    }
    uint32_t cum(uint32_t s) const {
        uint32_t t = 0;
        for (uint32_t i = 0; i < s; ++i) t += freq[i];
        return t;
    }
    void update(uint32_t s) {
        freq[s] += 1;
        if (total() >= 0x4000)
            for (uint32_t& f : freq) f = (f + 1) >> 1;
    }
};

}  // namespace

TEST(AdaptiveModel, MatchesPlainFrequenciesThroughUpdatesAndRescales) {
    AdaptiveModel model(257, 1);
    NaiveModel naive;
    sample::Random random(7);
    for (int step = 0; step < 40000; ++step) {
        // Skewed towards small symbols, as transformed data is, with the whole range too.
        uint32_t s = random.below(4) == 0 ? random.below(257) : random.below(6);
        model.update(s);
        naive.update(s);
        if (step % 997 == 0 || step > 39990) {
            ASSERT_EQ(model.getTotal(), naive.total()) << "step " << step;
            for (uint32_t k = 0; k < 257; ++k) {
                ASSERT_EQ(model.getFreq(k), naive.freq[k]) << "step " << step << " symbol " << k;
                ASSERT_EQ(model.getCumFreq(k), naive.cum(k)) << "step " << step << " symbol " << k;
                uint32_t cum = 0;
                ASSERT_EQ(model.findSymbol(naive.cum(k)), k) << "step " << step;
                ASSERT_EQ(model.findSymbol(naive.cum(k) + naive.freq[k] - 1, cum), k);
                ASSERT_EQ(cum, naive.cum(k));
            }
        }
    }
}

TEST(AdaptiveModel, FirstRescaleAfter16127UpdatesKeepsUnseenSymbolsAtOne) {
    AdaptiveModel model(257, 1);
    EXPECT_EQ(model.getTotal(), 257u);
    for (int i = 0; i < 16126; ++i) model.update(65);
    EXPECT_EQ(model.getTotal(), 16383u);  // not yet
    EXPECT_EQ(model.getFreq(65), 16127u);
    model.update(65);  // the total reaches 16,384: every frequency is halved, rounding up
    EXPECT_EQ(model.getFreq(65), 8064u);
    EXPECT_EQ(model.getFreq(0), 1u);
    EXPECT_EQ(model.getFreq(256), 1u);
    EXPECT_EQ(model.getTotal(), 8064u + 256u);
    EXPECT_EQ(model.getCumFreq(66), 65u + 8064u);
}

TEST(RangeDecoder, EmptyDataIsTheHeaderAndTheEndSymbol) {
    std::vector<unsigned char> coded = RangeEncoder::encode(nullptr, 0);
    ASSERT_GE(coded.size(), 2u);
    EXPECT_EQ(coded[0], 0xB3);
    ArrayStream src = streamOf(coded), dst;
    RangeDecoder decoder;
    ReportCapture capture;
    EXPECT_TRUE(decoder.decode(src, dst, 100));
    EXPECT_EQ(dst.getSize(), 0);
    EXPECT_EQ(ReportCapture::count(), 0u);
}

TEST(RangeDecoder, RoundTripsAroundTheRescaleAndWithLongRuns) {
    struct Row {
        const char* what;
        std::vector<unsigned char> data;
    };
    std::vector<unsigned char> skewed(300000);
    sample::Random random(3);
    for (unsigned char& b : skewed) b = random.below(50) == 0 ? (unsigned char)random.below(256) : 0;
    const Row rows[] = {
        {"one byte", {42}},
        {"16,127 bytes", sample::text(16127)},
        {"16,128 bytes", sample::text(16128)},
        {"16,129 bytes", sample::text(16129)},
        {"a run of 0xFF", std::vector<unsigned char>(200000, 0xFF)},
        {"a run of 0", std::vector<unsigned char>(200000, 0)},
        {"mostly zeros", skewed},
        {"noise", sample::noise(100000)},
        {"every byte value", [] {
             std::vector<unsigned char> v;
             for (int i = 0; i < 4096; ++i) v.push_back((unsigned char)(i * 7));
             return v;
         }()},
    };
    for (const Row& row : rows) {
        std::vector<unsigned char> coded = RangeEncoder::encode(row.data.data(), row.data.size());
        ArrayStream src = streamOf(coded), dst;
        RangeDecoder decoder;
        EXPECT_TRUE(decoder.decode(src, dst, (int)row.data.size())) << row.what;
        EXPECT_EQ(bytesOf(dst), row.data) << row.what;
    }
}

TEST(RangeDecoder, StopsAtTheLimitWhenTheEndNeverComes) {
    // Zero bytes decode as symbol 0 again and again, ever more cheaply.
    std::vector<unsigned char> coded(1000, 0);
    coded[0] = 0xB3;
    ArrayStream src = streamOf(coded), dst;
    RangeDecoder decoder;
    EXPECT_FALSE(decoder.decode(src, dst, 1000));
    EXPECT_EQ(dst.getSize(), 1000);
    EXPECT_EQ(dst.getPosition(), 0);
    EXPECT_FALSE(decoder.decode(src, dst, 0));
    EXPECT_EQ(dst.getSize(), 0);
}

TEST(RangeDecoder, AWrongHeaderByteIsReportedAndDecodingGoesOn) {
    std::vector<unsigned char> coded = RangeEncoder::encode((const unsigned char*)"abc", 3);
    coded[0] = 0x00;
    ArrayStream src = streamOf(coded), dst;
    RangeDecoder decoder;
    ReportCapture capture;
    EXPECT_TRUE(decoder.decode(src, dst, 3));
    EXPECT_TRUE(sawAssertion("m_cache == 0xB3"));
    EXPECT_EQ(bytesOf(dst), bytesOf(std::string("abc")));
}

TEST(RangeDecoder, ReadingWithoutASourceThrows) {
    RangeDecoder decoder;
    try {
        decoder.readByte();
        FAIL() << "no exception";
    } catch (const RangeDecoder::Error& e) {
        EXPECT_STREQ(e.what(), "invalid source stream");
    }
}

TEST(MTFDecoder, TheFlagRule) {
    struct Row {
        std::vector<int> positions;
        std::vector<int> symbols;
        std::vector<int> tableStart;
    };
    const Row rows[] = {
        {{2, 2}, {2, 1}, {1, 2, 0}},        // the second 2 follows a 2: to the front again
        {{0, 3}, {0, 3}, {0, 3, 1, 2}},     // after a 0, byte 3 goes to position 1
        {{1, 5}, {1, 5}, {1, 5, 0, 2}},     // after a 1 as well
        {{1, 1}, {1, 0}, {0, 1, 2}},        // position 1 swaps with the front whatever the flag
        {{0, 9, 9}, {0, 9, 8}, {8, 0, 9}},  // 9 goes behind the 0; then, after a 9, the
                                            // byte at 9 goes to the front
        {{200, 0, 255}, {200, 200, 255}, {200, 255, 0}},
    };
    for (const Row& row : rows) {
        MTFDecoder mtf;
        std::vector<int> symbols;
        for (int p : row.positions) symbols.push_back(mtf.decodeSymbol(p));
        EXPECT_EQ(symbols, row.symbols) << "first position " << row.positions[0];
        for (size_t i = 0; i < row.tableStart.size(); ++i)
            EXPECT_EQ(mtf.positionOf((unsigned char)row.tableStart[i]), (int)i)
                << "first position " << row.positions[0] << ", table position " << i;
    }
}

TEST(MTFDecoder, MatchesThePlainTableOnLongRandomSequences) {
    MTFDecoder mtf;
    int table[256];
    for (int i = 0; i < 256; ++i) table[i] = i;
    int flag = 0;
    sample::Random random(11);
    for (int step = 0; step < 200000; ++step) {
        uint32_t kind = random.below(10);
        int n = kind < 5 ? (int)random.below(2) : kind < 8 ? (int)random.below(12)
                                                            : (int)random.below(256);
        int expected = table[n];
        if (n == 1) {
            table[1] = table[0];
            table[0] = expected;
        } else if (n >= 2) {
            int to = flag ? 1 : 0;
            for (int i = n; i > to; --i) table[i] = table[i - 1];
            table[to] = expected;
        }
        flag = n <= 1;
        ASSERT_EQ(mtf.decodeSymbol(n), expected) << "step " << step;
        if (step % 1000 == 0) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(mtf.positionOf((unsigned char)table[i]), i);
        }
    }
}

TEST(MTFDecoder, DecodingUndoesTheEncoder) {
    std::vector<unsigned char> data = sample::text(100000);
    std::vector<unsigned char> noise = sample::noise(5000);
    data.insert(data.end(), noise.begin(), noise.end());
    std::vector<unsigned char> coded = MTFEncoder::encode(data.data(), data.size());
    MTFDecoder mtf;
    ArrayStream dst;
    mtf.decode(streamOf(coded), dst);
    EXPECT_EQ(bytesOf(dst), data);
    EXPECT_EQ(dst.getPosition(), 0);
}

TEST(BWTDecoder, SmallBlocks) {
    struct Row {
        const char* data;
        const char* lastColumn;
        uint32_t eofPos;
    };
    const Row rows[] = {
        {"", "", 0},
        {"a", "a", 1},  // the sentinel's rotation sorts first: the sentinel stands in row 1
        {"banana", "annbaa", 4},
        {"aaaa", "aaaa", 4},
        {"abab", "bbaa", 2},
    };
    for (const Row& row : rows) {
        std::vector<unsigned char> data = bytesOf(std::string(row.data));
        uint32_t eofPos = 99;
        std::vector<unsigned char> column = BWTEncoder::encode(data.data(), data.size(), eofPos);
        EXPECT_EQ(column, bytesOf(std::string(row.lastColumn))) << row.data;
        EXPECT_EQ(eofPos, row.eofPos) << row.data;
        ArrayStream dst;
        BWTDecoder bwt;
        ReportCapture capture;
        EXPECT_TRUE(bwt.decode(streamOf(column), (int)eofPos, dst)) << row.data;
        EXPECT_EQ(bytesOf(dst), data) << row.data;
        EXPECT_EQ(ReportCapture::count(), 0u) << row.data;
    }
}

TEST(BWTDecoder, LongBlocksOfEveryKind) {
    std::vector<std::vector<unsigned char>> blocks = {
        sample::text(65535),                          // the walk in one segment
        sample::text(65536),                          // the walk in segments
        sample::text(3 << 20),
        sample::text((1 << 24) + 4097),               // links only, bytes from the buckets
        sample::noise(300001),
        std::vector<unsigned char>(200000, 'x'),      // all segments the same length
        [] {
            std::vector<unsigned char> v;             // a repeated period
            while (v.size() < 500000) v.push_back((unsigned char)"abcabcabd"[v.size() % 9]);
            return v;
        }(),
    };
    BWTDecoder bwt;  // one decoder for all: its working memory is reused
    for (const std::vector<unsigned char>& data : blocks) {
        uint32_t eofPos = 0;
        std::vector<unsigned char> column = BWTEncoder::encode(data.data(), data.size(), eofPos);
        ArrayStream dst;
        ASSERT_TRUE(bwt.decode(streamOf(column), (int)eofPos, dst)) << data.size();
        EXPECT_TRUE(bytesOf(dst) == data) << data.size();
        ArrayStream inPlace = streamOf(column);
        ASSERT_TRUE(bwt.decode(inPlace, (int)eofPos, inPlace)) << data.size();
        EXPECT_TRUE(bytesOf(inPlace) == data) << data.size();
    }
}

TEST(BWTDecoder, DamagedBlocksYieldNothing) {
    std::vector<unsigned char> text = sample::text(100000);
    uint32_t textEof = 0;
    std::vector<unsigned char> column = BWTEncoder::encode(text.data(), text.size(), textEof);
    struct Row {
        const char* what;
        std::vector<unsigned char> block;
        int eofPos;
    };
    const Row rows[] = {
        {"eofPos past the end", bytesOf(std::string("annbaa")), 7},
        {"eofPos negative", bytesOf(std::string("annbaa")), -1},
        {"eofPos 0 in a block", bytesOf(std::string("annbaa")), 0},
        {"an empty block with eofPos 1", {}, 1},
        {"the walk ends early", bytesOf(std::string("aaaa")), 2},
        {"a long walk that ends early", std::vector<unsigned char>(100000, 'a'), 50000},
        {"a long block with eofPos moved", column, (int)textEof + 1},
        {"a long block with eofPos at the end", column, (int)column.size()},
    };
    for (const Row& row : rows) {
        ArrayStream dst;
        dst.assign("old", 3);
        BWTDecoder bwt;
        ReportCapture capture;
        EXPECT_FALSE(bwt.decode(streamOf(row.block), row.eofPos, dst)) << row.what;
        EXPECT_EQ(dst.getSize(), 0) << row.what;
        EXPECT_TRUE(sawAssertion("j == eofPos")) << row.what;
    }
}
