#include "common/binfile/array.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/binfile/arraystream.h"
#include "support/report_capture.h"

TEST(Array, GrowthRuleAddsAnEighthBetweenFourAnd65536) {
    Array<int> a;
    a.setSize(5);
    EXPECT_EQ(5, a.getCapacity());
    a.setSize(6);
    EXPECT_EQ(9, a.getCapacity());  // the step from a used size of 5 is the floor, 4
    a.setSize(100);
    EXPECT_EQ(100, a.getCapacity());  // a larger request jumps to it
    a.setSize(2);
    EXPECT_EQ(100, a.getCapacity());
    EXPECT_EQ(2, a.getSize());
    a.setSize(0);
    EXPECT_EQ(0, a.getCapacity());
    EXPECT_EQ(nullptr, a.getData());

    Array<char> big;
    big.setSize(1000000);
    big.setSize(1000001);
    EXPECT_EQ(1000000 + 65536, big.getCapacity());
    Array<char> mid;
    mid.setSize(800);
    mid.setSize(801);
    EXPECT_EQ(900, mid.getCapacity());
}

TEST(Array, GrowthKeepsTheElements) {
    Array<int> a;
    for (int i = 0; i < 1000; ++i) a.set(i, i * 3);
    ASSERT_EQ(1000, a.getSize());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(i * 3, a[i]);
}

// Setting past the end zeroes the entries it steps over, also where the block is reused and
// still holds earlier values (a list of pointers filled out of order must not hold garbage).
TEST(Array, SetPastTheEndZeroesTheGap) {
    const int filled[10] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    Array<int> a;
    a.assign(filled, 10);
    a.setSize(2);
    a.set(8, 7);
    ASSERT_EQ(9, a.getSize());
    for (int i = 2; i < 8; ++i) EXPECT_EQ(0, a[i]) << "entry " << i;
    EXPECT_EQ(7, a[8]);

    Array<const char*> p;
    p.set(5, "x");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(nullptr, p[i]) << "entry " << i;
}

TEST(Array, AssignReplacesAndSetRangeGrows) {
    int values[] = {1, 2, 3, 4};
    Array<int> a;
    a.assign(values, 4);
    Array<int> b;
    b.assign(values, 2);
    b = a;
    EXPECT_EQ(4, b.getSize());
    b.setRange(3, values, 4);
    EXPECT_EQ(7, b.getSize());
    EXPECT_EQ(3, b[2]);
    EXPECT_EQ(1, b[3]);
    EXPECT_EQ(4, b[6]);
    Array<int> c(b);
    EXPECT_EQ(7, c.getSize());
    EXPECT_EQ(4, c[6]);
}

// The source lies inside the array's own block; where the array grows, the block the source
// points into is replaced (AddressSanitizer reports a read of the freed block).
TEST(Array, ASourceInsideTheBlockSurvivesGrowth) {
    struct Row {
        const char* what;
        int at, from, count;  // setRange (at, data + from, count)
        std::vector<int> expected;
    };
    const Row rows[] = {
        {"append a copy of itself", 6, 0, 6, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}},
        {"grow over an overlapping tail", 4, 1, 5, {1, 2, 3, 4, 2, 3, 4, 5, 6}},
        {"move down in place", 0, 2, 4, {3, 4, 5, 6, 5, 6}},
        {"move up in place", 1, 0, 5, {1, 1, 2, 3, 4, 5}},
    };
    const int values[] = {1, 2, 3, 4, 5, 6};
    for (const Row& r : rows) {
        Array<int> a;
        a.assign(values, 6);
        ASSERT_EQ(a.getSize(), a.getCapacity()) << r.what;  // any growth moves the block
        a.setRange(r.at, a.getData() + r.from, r.count);
        std::vector<int> got(a.getData(), a.getData() + a.getSize());
        EXPECT_EQ(r.expected, got) << r.what;
    }
    Array<int> a;
    a.assign(values, 6);
    a.assign(a.getData() + 2, 3);
    EXPECT_EQ(std::vector<int>({3, 4, 5}), std::vector<int>(a.getData(), a.getData() + 3));
    EXPECT_EQ(3, a.getSize());
}

TEST(Array, RemoveMovesDownAndKeepsCapacity) {
    int values[] = {0, 1, 2, 3, 4, 5};
    Array<int> a;
    a.assign(values, 6);
    a.remove(1, 2);
    ASSERT_EQ(4, a.getSize());
    EXPECT_EQ(0, a[0]);
    EXPECT_EQ(3, a[1]);
    EXPECT_EQ(5, a[3]);
    a.remove(0, a.getSize());
    EXPECT_EQ(0, a.getSize());
    EXPECT_EQ(6, a.getCapacity());
}

TEST(Array, OutOfRangeAccessReportsAndTouchesNothingOutside) {
    ReportCapture capture;
    int values[] = {7, 8, 9};
    Array<int> a;
    a.assign(values, 3);
    a[3] = 99;    // writes the stand-in, not the block
    a[-1] = 98;
    EXPECT_EQ(0, a[5]);  // the stand-in is zeroed at every access
    const Array<int>& ca = a;
    EXPECT_EQ(0, ca[100]);
    a.remove(2, 5);
    a.remove(-1, 1);
    a.set(-4, 1);
    EXPECT_EQ(3, a.getSize());
    EXPECT_EQ(9, a[2]);
    EXPECT_EQ(_CRT_ASSERT, ReportCapture::reports().at(0).type);
    EXPECT_EQ("i >= 0 && i < m_size", ReportCapture::reports().at(0).text);
    EXPECT_GE(ReportCapture::countOf(_CRT_ASSERT), 7u);
}

TEST(ArrayStream, ReadPastTheEndGivesFFAndMovesOn) {
    ArrayStream s;
    s.write("abcd", 4);
    s.seek(3);
    unsigned char out[4];
    s.read(out, 4);
    EXPECT_EQ('d', out[0]);
    EXPECT_EQ(0xFF, out[1]);
    EXPECT_EQ(0xFF, out[3]);
    EXPECT_EQ(7, s.getPosition());
    s.read(out, 2);  // wholly past the end
    EXPECT_EQ(0xFF, out[0]);
    EXPECT_EQ(9, s.getPosition());
}

TEST(ArrayStream, WriteAfterAGapFillsItWithZeros) {
    ArrayStream s;
    s.write("ab", 2);
    s.read(nullptr, 0);
    unsigned char skip[3];
    s.read(skip, 3);  // position 5, past the end of 2
    s.write("z", 1);
    ASSERT_EQ(6, s.getSize());
    EXPECT_EQ('b', s[1]);
    EXPECT_EQ(0, s[2]);
    EXPECT_EQ(0, s[4]);
    EXPECT_EQ('z', s[5]);
    s.seek(0);
    s.write("XY", 2);
    EXPECT_EQ(6, s.getSize());
    EXPECT_EQ('Y', s[1]);
}

TEST(ArrayStream, WritesOfItsOwnBytesSurviveGrowth) {
    ArrayStream s;
    s.write("abcdef", 6);
    ASSERT_EQ(s.getSize(), s.getCapacity());
    s.write(s.getData(), 6);  // at the end: the stream grows while the bytes are read
    unsigned char skip[2];
    s.read(skip, 2);  // a gap of two bytes
    s.write(s.getData() + 1, 3);
    ASSERT_EQ(17, s.getSize());
    EXPECT_EQ(0, memcmp(s.getData(), "abcdefabcdef\0\0bcd", 17));
}
