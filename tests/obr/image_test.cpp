/*
 * Tests picture loading from in-memory files: reference counting, whole-file data, the ARGB pixel
 * fillers, choosing a reader by the file's ending, the BMP reader and the JPEG reader. Reader
 * stores bytes under a name and loads them through MemoryFiles, while Reports captures the error
 * and warning reports raised during one case. Bmp builds a BMP field by field so a test can damage
 * one field or cut the file and check the exact report. JPEG cases edit real pictures from the
 * test data, compare pixels against djpeg's output, and count reads to show decoding stops early.
 */
#include "obr/image.h"

#include <crtdbg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/binfile/report.h"
#include "obr/jerror.h"
#include "obr/support/memory_files.h"
#include "support/report_capture.h"

namespace {

// One picture read from the bytes given, under that name.
struct Reader {
    // Names to contents; the MemoryFiles below reads this map through a pointer, so files added
    // later are visible.
    std::map<std::string, std::string> files;
    MemoryFiles fs{&files};

    // Stores the bytes under the name, replacing any earlier file of that name, then loads them;
    // bottomUp defaults to true.
    Image* read(const std::string& name, const std::string& bytes, bool bottomUp = true) {
        files[name] = bytes;
        return loadImage(&fs, name.c_str(), bottomUp);
    }
};

// Error reports (REPORT_ERROR at level 1) and debug-report warnings, captured.
struct Reports : ReportCapture {
    Reports() { g_assertLevel = 1; }
    // Keeps the captured texts of one CRT report type, in the order reported.
    std::vector<std::string> of(int type) const {
        std::vector<std::string> texts;
        for (const CapturedReport& r : reports())
            if (r.type == type) texts.push_back(r.text);
        return texts;
    }
    std::vector<std::string> errors() const { return of(_CRT_ERROR); }
    std::vector<std::string> warnings() const { return of(_CRT_WARN); }
};

using Strings = std::vector<std::string>;

// Little-endian: the low byte first, e.g. 0x0102 becomes bytes 02 01.
void put16(std::string& s, size_t at, int v) {
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8 & 0xFF);
}
// Little-endian over four bytes: 0x12345678 becomes 78 56 34 12.
void put32(std::string& s, size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> 8 * i & 0xFF);
}

// A BMP file: the file header, an info header of infoSize bytes, the palette, `gap` bytes of
// junk, then the rows as given (each padded here to a multiple of 4 with 0xEE bytes).
struct Bmp {
    int infoSize = 40;
    int width = 0;
    int height = 0;
    int bits = 24;
    unsigned colorsUsed = 0;
    std::vector<unsigned> palette;  // 0x00RRGGBB
    int gap = 0;
    std::vector<std::string> rows;  // in file order, unpadded

    std::string bytes() const {
        // A zeroed 14-byte file header and info header, so every field not set below, compression
        // at offset 30 included, reads 0.
        std::string s(14 + infoSize, '\0');
        s[0] = 'B';
        s[1] = 'M';
        // Info-header fields at their file offsets: size 14, width 18, height 22, planes 26, bit
        // count 28, colours used 46.
        put32(s, 14, (unsigned)infoSize);
        put32(s, 18, (unsigned)width);
        put32(s, 22, (unsigned)height);
        put16(s, 26, 1);
        put16(s, 28, bits);
        put32(s, 46, colorsUsed);
        // Each palette entry as blue, green, red and a zero byte.
        for (unsigned c : palette) s += std::string{(char)(c & 0xFF), (char)(c >> 8 & 0xFF), (char)(c >> 16), '\0'};
        s += std::string((size_t)gap, '\x5A');
        // The data offset is written after the palette and gap, so the pixels start there and a
        // reader must follow it.
        put32(s, 10, (unsigned)s.size());
        for (const std::string& row : rows) {
            s += row;
            // Pads each row to a multiple of 4: 15 bytes get 1, 3 get 1, 5 get 3, 4 get 0 thanks
            // to the outer % 4.
            s += std::string((4 - row.size() % 4) % 4, '\xEE');
        }
        // The file size at offset 2 is written last, when the length is known.
        put32(s, 2, (unsigned)s.size());
        return s;
    }
};

// Each 0xRRGGBB value as blue, green, red bytes: 0x112233 gives 33 22 11.
std::string bgr(std::initializer_list<unsigned> pixels) {
    std::string s;
    for (unsigned p : pixels) s += std::string{(char)(p & 0xFF), (char)(p >> 8 & 0xFF), (char)(p >> 16 & 0xFF)};
    return s;
}

// All width * height pixels in the picture's row order.
std::vector<unsigned> pixelsOf(const Image* image) {
    const unsigned* p = image->getPixels();
    return std::vector<unsigned>(p, p + image->getWidth() * image->getHeight());
}

// A missing file gives an empty string.
std::string fileBytes(const std::string& name) {
    std::ifstream in(std::string(TRV_TEST_DATA) + "/pictures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// djpeg's P5 or P6 output as A8R8G8B8, top row first.
std::vector<unsigned> pnmPixels(const std::string& name, int* width, int* height) {
    std::string s = fileBytes(name);
    std::istringstream header(s);
    std::string magic;
    int maxValue;
    // The text header is parsed by a stream, which also skips the whitespace between its fields.
    header >> magic >> *width >> *height >> maxValue;
    // One byte past the maximum value skips the single whitespace before the samples, which are
    // read one byte each.
    size_t at = (size_t)header.tellg() + 1;
    std::vector<unsigned> out;
    bool grey = magic == "P5";
    for (int i = 0; i < *width * *height; ++i) {
        const unsigned char* p = (const unsigned char*)s.data() + at + i * (grey ? 1 : 3);
        // Grey samples are repeated into red, green and blue; alpha is always 0xFF.
        out.push_back(grey ? 0xFF000000u | p[0] << 16 | p[0] << 8 | p[0]
                           : 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]);
    }
    return out;
}

// Row y moves to row height - 1 - y.
std::vector<unsigned> flipped(std::vector<unsigned> pixels, int width, int height) {
    std::vector<unsigned> out(pixels.size());
    for (int y = 0; y < height; ++y)
        std::copy(pixels.begin() + y * width, pixels.begin() + (y + 1) * width,
                  out.begin() + (height - 1 - y) * width);
    return out;
}

// Sets the given flag from its destructor, so a test can see when the last release deletes it.
class Counted : public RefCounted {
public:
    explicit Counted(bool* deleted) : m_deleted(deleted) {}
    ~Counted() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

}  // namespace

TEST(RefCountedTest, CountsFromZeroAndDeletesAtTheLastRelease) {
    bool deleted = false;
    Counted* c = new Counted(&deleted);
    // A new object starts with no references; addRef returns the object itself.
    EXPECT_EQ(0, c->getRefCount());
    EXPECT_EQ(c, c->addRef());
    c->addRef();
    EXPECT_EQ(2, c->getRefCount());
    c->release();
    EXPECT_FALSE(deleted);
    c->release();
    EXPECT_TRUE(deleted);
}

TEST(FileDataTest, HoldsTheWholeFileWithItsFirstReference) {
    Reader r;
    r.files["a.bin"] = std::string("\x01\x02\x03\x04\x05", 5);
    FileData* data = loadFileData(&r.fs, "a.bin");
    ASSERT_NE(nullptr, data);
    // Unlike a bare RefCounted, loaded data comes with one reference already held.
    EXPECT_EQ(1, data->getRefCount());
    // Plain file data is not a picture.
    EXPECT_EQ(nullptr, data->asImage());
    EXPECT_EQ(5, data->getSize());
    EXPECT_EQ(0, memcmp(data->getData(), "\x01\x02\x03\x04\x05", 5));
    EXPECT_STREQ("a.bin", data->getName());
    data->release();
    EXPECT_EQ(nullptr, loadFileData(&r.fs, "missing.bin"));

    // A shared file object is a new one of the same kind, deleted with its last reference.
    BinfileRef* ref = new BinfileRef(&r.fs);
    ref->addRef();
    ASSERT_NE(nullptr, ref->getFile());
    // The shared file object is a separate one, yet it sees the same files.
    EXPECT_NE(&r.fs, ref->getFile());
    EXPECT_TRUE(ref->getFile()->exists("a.bin"));
    ref->release();
}

TEST(ImageTest, FillersSetOpaqueArgb) {
    Image* image = Image::create("x", 2, 1);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(image, image->asImage());
    EXPECT_EQ(1, image->getRefCount());
    // Four bytes an entry, blue, green, red and an ignored byte: index 1 gives 0xFF030201, index 0
    // gives 0xFF302010.
    const unsigned char palette[] = {0x10, 0x20, 0x30, 0x99, 0x01, 0x02, 0x03, 0x99};
    const unsigned char indices[] = {1, 0};
    image->setPalette8(indices, palette);
    EXPECT_EQ((std::vector<unsigned>{0xFF030201, 0xFF302010}), pixelsOf(image));
    const unsigned char triples[] = {1, 2, 3, 4, 5, 6};
    // Bytes 1, 2, 3 read as blue, green, red give 0xFF030201; the RGB filler below gives
    // 0xFF010203 from the same bytes.
    image->setBGR24(triples);
    EXPECT_EQ((std::vector<unsigned>{0xFF030201, 0xFF060504}), pixelsOf(image));
    image->setRGB24(triples);
    EXPECT_EQ((std::vector<unsigned>{0xFF010203, 0xFF040506}), pixelsOf(image));
    const unsigned char grey[] = {7, 200};
    image->setGray8(grey);
    // Grey 200 is 0xC8 in each channel.
    EXPECT_EQ((std::vector<unsigned>{0xFF070707, 0xFFC8C8C8}), pixelsOf(image));
    EXPECT_EQ(0xFFC8C8C8u, image->getPixel(1, 0));
    image->release();
}

TEST(LoadImageTest, ChoosesTheReaderByTheEndingInAnyCase) {
    Bmp bmp;
    bmp.width = 1;
    bmp.height = 1;
    bmp.rows = {bgr({0x112233})};
    Reports reports;
    Reader r;
    // The ending matches regardless of case.
    for (const char* name : {"a.bmp", "B.BMP", "c.Bmp"}) {
        Image* image = r.read(name, bmp.bytes());
        ASSERT_NE(nullptr, image) << name;
        EXPECT_EQ(0xFF112233u, image->getPixel(0, 0));
        image->release();
    }
    Image* jpeg = r.read("D.JPG", fileBytes("colour.jpg"));
    EXPECT_NE(nullptr, jpeg);
    if (jpeg) jpeg->release();
    // BMP bytes are refused under any other ending, under a name with no dot and under an empty
    // name.
    for (const char* name : {"a.jpeg", "a.png", "mp", ""})
        EXPECT_EQ(nullptr, r.read(name, bmp.bytes())) << name;
    EXPECT_EQ(nullptr, loadImage(&r.fs, "missing.bmp", true));
    // One warning for each of the four names above; the missing file gives null with neither
    // warning nor error.
    EXPECT_EQ(Strings(4, "unsupported file format...\n"), reports.warnings());
    EXPECT_EQ(Strings(), reports.errors());
}

TEST(LoadBmpTest, Rows24BitArePaddedToFourBytes) {
    // Width 5: 15 bytes and 1 padding byte a row; width 1: 3 and 1.
    Bmp bmp;
    bmp.width = 5;
    bmp.height = 2;
    bmp.rows = {bgr({0x000001, 0x000002, 0x000003, 0x000004, 0x000005}),
                bgr({0x0A0000, 0x0B0000, 0x0C0000, 0x0D0000, 0x0E0000})};
    Reader r;
    // With bottomUp true the rows come out in file order.
    Image* image = r.read("p.bmp", bmp.bytes());
    ASSERT_NE(nullptr, image);
    ASSERT_EQ(5, image->getWidth());
    ASSERT_EQ(2, image->getHeight());
    EXPECT_EQ((std::vector<unsigned>{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005,
                                     0xFF0A0000, 0xFF0B0000, 0xFF0C0000, 0xFF0D0000, 0xFF0E0000}),
              pixelsOf(image));
    image->release();

    Bmp one;
    one.width = 1;
    one.height = 1;
    one.rows = {bgr({0xABCDEF})};
    image = r.read("one.bmp", one.bytes());
    ASSERT_NE(nullptr, image);
    EXPECT_EQ((std::vector<unsigned>{0xFFABCDEF}), pixelsOf(image));
    image->release();
}

TEST(LoadBmpTest, TopDownStorageTakesTheLastFileRowFirst) {
    Bmp bmp;
    bmp.width = 1;
    bmp.height = 3;
    bmp.rows = {bgr({1}), bgr({2}), bgr({3})};
    Reader r;
    // The same file read both ways: true keeps file order, false puts the last file row first.
    Image* up = r.read("p.bmp", bmp.bytes(), true);
    Image* down = r.read("p.bmp", bmp.bytes(), false);
    ASSERT_TRUE(up && down);
    EXPECT_EQ((std::vector<unsigned>{0xFF000001, 0xFF000002, 0xFF000003}), pixelsOf(up));
    EXPECT_EQ((std::vector<unsigned>{0xFF000003, 0xFF000002, 0xFF000001}), pixelsOf(down));
    up->release();
    down->release();
}

TEST(LoadBmpTest, PaletteIndicesPastThePaletteReadBlack) {
    // Width 5: 5 bytes and 3 padding bytes a row.
    Bmp bmp;
    bmp.bits = 8;
    bmp.width = 5;
    bmp.height = 2;
    bmp.colorsUsed = 3;
    bmp.palette = {0x102030, 0x405060, 0x708090};
    // Indices 3 and 0xFF lie past the three colours and read as black.
    bmp.rows = {std::string("\x00\x01\x02\x03\xFF", 5), std::string("\x02\x02\x01\x00\x00", 5)};
    Reader r;
    Image* image = r.read("p.bmp", bmp.bytes());
    ASSERT_NE(nullptr, image);
    EXPECT_EQ((std::vector<unsigned>{0xFF102030, 0xFF405060, 0xFF708090, 0xFF000000, 0xFF000000,
                                     0xFF708090, 0xFF708090, 0xFF405060, 0xFF102030, 0xFF102030}),
              pixelsOf(image));
    image->release();
}

TEST(LoadBmpTest, ColorsUsedZeroReads256Entries) {
    Bmp bmp;
    bmp.bits = 8;
    bmp.width = 2;
    bmp.height = 1;
    // Entry i is red i and blue 255 - i, so index 0 gives 0x0000FF and index 255 gives 0xFF0000.
    for (unsigned i = 0; i < 256; ++i) bmp.palette.push_back(i << 16 | (255 - i));
    bmp.rows = {std::string("\x00\xFF", 2)};
    Reader r;
    Image* image = r.read("p.bmp", bmp.bytes());
    ASSERT_NE(nullptr, image);
    EXPECT_EQ((std::vector<unsigned>{0xFF0000FF, 0xFFFF0000}), pixelsOf(image));
    image->release();
}

TEST(LoadBmpTest, EveryInfoHeaderSizeAndDataOffsetReadAlike) {
    // Both supported depths with each accepted info-header size; the palette follows the header of
    // that size.
    for (int bits : {8, 24}) {
        for (int infoSize : {40, 52, 56, 108, 124}) {
            Bmp bmp;
            bmp.infoSize = infoSize;
            bmp.bits = bits;
            bmp.width = 3;
            bmp.height = 1;
            bmp.gap = 6;  // the pixels start at the data offset, not after the palette
            if (bits == 8) {
                bmp.colorsUsed = 2;
                bmp.palette = {0x010203, 0x0A0B0C};
                bmp.rows = {std::string("\x01\x00\x01", 3)};
            } else {
                bmp.rows = {bgr({0x0A0B0C, 0x010203, 0x0A0B0C})};
            }
            Reader r;
            Image* image = r.read("p.bmp", bmp.bytes());
            ASSERT_NE(nullptr, image) << bits << " " << infoSize;
            EXPECT_EQ((std::vector<unsigned>{0xFF0A0B0C, 0xFF010203, 0xFF0A0B0C}), pixelsOf(image))
                << bits << " " << infoSize;
            image->release();
        }
    }
}

// 32768 is the longest side taken: a row of 32768 bytes needs no padding.
TEST(LoadBmpTest, SidesOf32768AreRead) {
    Bmp bmp;
    bmp.bits = 8;
    bmp.width = 32768;
    bmp.height = 1;
    bmp.colorsUsed = 1;
    bmp.palette = {0x123456};
    bmp.rows = {std::string(32768, '\0')};
    Reader r;
    Image* image = r.read("wide.bmp", bmp.bytes());
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0xFF123456u, image->getPixel(32767, 0));
    image->release();
    std::swap(bmp.width, bmp.height);
    // 32768 one-byte rows, each padded to 4.
    bmp.rows.assign(32768, std::string(1, '\0'));
    image = r.read("high.bmp", bmp.bytes());
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(32768, image->getHeight());
    image->release();
}

TEST(LoadBmpTest, RefusalsAreReportedBeforeAnythingIsAllocated) {
    Bmp base;
    base.width = 2;
    base.height = 2;
    base.rows = {bgr({1, 2}), bgr({3, 4})};
    const int size = (int)base.bytes().size();  // 54 + 2 rows of 8
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string report;
    };
    // Each case changes one field or cuts the file and expects a single error; values above 2^31
    // appear unsigned in the reports, and files whose sides or offsets claim more bytes than exist
    // are refused with the file's actual size.
    const std::vector<Case> cases = {
        {"type", [](std::string& s) { s[1] = 'N'; }, "loadBMP: Unknown file type: 4e42\n"},
        {"empty", [](std::string& s) { s.clear(); }, "loadBMP: Unknown file type: 0\n"},
        {"header cut", [](std::string& s) { s.resize(30); }, "loadBMP: BMP file too short: 30 bytes\n"},
        {"core header", [](std::string& s) { put32(s, 14, 12); },
         "loadBMP: Unsupported BMP header size: 12\n"},
        {"header 64", [](std::string& s) { put32(s, 14, 64); },
         "loadBMP: Unsupported BMP header size: 64\n"},
        {"header size above 2^31", [](std::string& s) { put32(s, 14, 0xFFFFFFF0); },
         "loadBMP: Unsupported BMP header size: 4294967280\n"},
        {"16 bits", [](std::string& s) { put16(s, 28, 16); }, "loadBMP: Wrong BMP color depth: 16 bit\n"},
        {"32 bits", [](std::string& s) { put16(s, 28, 32); }, "loadBMP: Wrong BMP color depth: 32 bit\n"},
        {"RLE8", [](std::string& s) { put32(s, 30, 1); }, "loadBMP: Unsupported BMP compression: 1\n"},
        {"bit fields", [](std::string& s) { put32(s, 30, 3); }, "loadBMP: Unsupported BMP compression: 3\n"},
        {"compression above 2^31", [](std::string& s) { put32(s, 30, 0x80000001); },
         "loadBMP: Unsupported BMP compression: 2147483649\n"},
        {"top-down", [](std::string& s) { put32(s, 22, (unsigned)-2); }, "loadBMP: Top-down BMP not supported\n"},
        {"width 0", [](std::string& s) { put32(s, 18, 0); }, "loadBMP: Wrong BMP size: 0 x 2\n"},
        {"height 0", [](std::string& s) { put32(s, 22, 0); }, "loadBMP: Wrong BMP size: 2 x 0\n"},
        {"negative width", [](std::string& s) { put32(s, 18, (unsigned)-2); },
         "loadBMP: Wrong BMP size: -2 x 2\n"},
        {"width 32769", [](std::string& s) { put32(s, 18, 32769); },
         "loadBMP: Wrong BMP size: 32769 x 2\n"},
        {"32768 x 32768", [](std::string& s) { put32(s, 18, 32768); put32(s, 22, 32768); },
         "loadBMP: Wrong BMP size: 32768 x 32768\n"},
        // Sides within bounds whose rows the file does not hold: refused before 1.6 GB of
        // pixels are allocated.
        {"rows missing", [](std::string& s) { put32(s, 18, 20000); put32(s, 22, 20000); },
         "loadBMP: BMP file too short: " + std::to_string(size) + " bytes\n"},
        {"last row cut", [](std::string& s) { s.resize(s.size() - 1); },
         "loadBMP: BMP file too short: " + std::to_string(size - 1) + " bytes\n"},
        {"offset past the end", [](std::string& s) { put32(s, 10, 0x7FFFFFF0); },
         "loadBMP: BMP file too short: " + std::to_string(size) + " bytes\n"},
        {"offset above 2 GiB", [](std::string& s) { put32(s, 10, 0xFFFFFFF0); },
         "loadBMP: BMP file too short: " + std::to_string(size) + " bytes\n"},
        {"257 colours", [](std::string& s) { put16(s, 28, 8); put32(s, 46, 257); },
         "loadBMP: Too many BMP palette colors: 257\n"},
        {"palette past the end", [](std::string& s) { put16(s, 28, 8); put32(s, 46, 200); },
         "loadBMP: BMP file too short: " + std::to_string(size) + " bytes\n"},
    };
    // A fresh capture and reader per case, so each error list holds only that case's reports.
    for (const Case& c : cases) {
        Reports reports;
        std::string bytes = base.bytes();
        c.damage(bytes);
        Reader r;
        EXPECT_EQ(nullptr, r.read("p.bmp", bytes)) << c.what;
        EXPECT_EQ(Strings{c.report}, reports.errors()) << c.what;
    }
}

namespace {

// The references are stored top row first, so bottomUp false must match them and true must match
// them flipped, with no report of any kind.
void expectLikeDjpeg(const char* jpeg, const char* reference) {
    int width = 0, height = 0;
    std::vector<unsigned> expected = pnmPixels(reference, &width, &height);
    // All three references are 21 by 13.
    ASSERT_EQ(21, width);
    ASSERT_EQ(13, height);
    Reports reports;
    Reader r;
    Image* down = r.read("p.jpg", fileBytes(jpeg), false);
    Image* up = r.read("p.jpg", fileBytes(jpeg), true);
    ASSERT_TRUE(down && up) << jpeg;
    EXPECT_EQ(width, down->getWidth());
    EXPECT_EQ(height, down->getHeight());
    EXPECT_EQ(expected, pixelsOf(down)) << jpeg;
    EXPECT_EQ(flipped(expected, width, height), pixelsOf(up)) << jpeg;
    EXPECT_EQ(0u, reports.count());
    down->release();
    up->release();
}

// The file with its frame header's sides replaced.
std::string withSides(std::string jpeg, int width, int height) {
    size_t sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(std::string::npos, sof);
    jpeg[sof + 5] = (char)(height >> 8);
    jpeg[sof + 6] = (char)height;
    jpeg[sof + 7] = (char)(width >> 8);
    jpeg[sof + 8] = (char)width;
    return jpeg;
}

}  // namespace

TEST(LoadJpegTest, PixelsEqualDjpegsInBothRowOrders) {
    expectLikeDjpeg("colour.jpg", "colour.pnm");
    expectLikeDjpeg("progressive.jpg", "progressive.pnm");
    expectLikeDjpeg("grey.jpg", "grey.pnm");
}

TEST(LoadJpegTest, GreyGivesEqualChannels) {
    Reader r;
    Image* image = r.read("g.jpg", fileBytes("grey.jpg"));
    ASSERT_NE(nullptr, image);
    // Each pixel's red, green and blue are equal.
    for (unsigned p : pixelsOf(image)) {
        EXPECT_EQ(p & 0xFF, p >> 8 & 0xFF);
        EXPECT_EQ(p & 0xFF, p >> 16 & 0xFF);
    }
    image->release();
}

TEST(LoadJpegTest, TruncatedDataEndsAtTheFakeMarkerWithAWarning) {
    std::string jpeg = fileBytes("colour.jpg");
    Reports reports;
    Reader r;
    // Some of the scan's data is there.
    size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(std::string::npos, scan);
    // Keeps the scan marker and 39 bytes after it; the picture still comes out at full size, with
    // no error.
    Image* image = r.read("t.jpg", jpeg.substr(0, scan + 40));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(21, image->getWidth());
    EXPECT_EQ(13, image->getHeight());
    image->release();
    EXPECT_EQ(Strings(), reports.errors());
    Strings warnings = reports.warnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ("JPEG: Premature end of JPEG file\n", warnings[0]);
}

namespace {

// A 4 x 4 CMYK JPEG made by the library's compressor.
std::string cmykJpeg() {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 4;
    c.image_height = 4;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    // One row of four pixels of four components; only the first pixel's components are nonzero,
    // and the same row is written for all four scanlines.
    unsigned char row[16] = {10, 20, 30, 40};
    JSAMPROW rows[1] = {row};
    while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes((const char*)out, size);
    free(out);
    return bytes;
}

}  // namespace

TEST(LoadJpegTest, OnlyGreyAndThreeComponentPicturesAreTaken) {
    Reports reports;
    Reader r;
    EXPECT_EQ(nullptr, r.read("cmyk.jpg", cmykJpeg()));
    // Four 8-bit components are reported as 32 bits.
    EXPECT_EQ(Strings{"Wrong non-grayscale JPEG color depth: 32 bit"}, reports.errors());
}

TEST(LoadJpegTest, SidesOf16384AreTaken) {
    // The scan data runs out: the rest decodes from the fake end marker, with the warning.
    Reports reports;
    Reader r;
    // 16384 by 8 is 131072 pixels, within both the side and the total limits.
    Image* image = r.read("wide.jpg", withSides(fileBytes("colour.jpg"), 16384, 8));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(16384, image->getWidth());
    EXPECT_EQ(8, image->getHeight());
    image->release();
    EXPECT_EQ(Strings(), reports.errors());
}

TEST(LoadJpegTest, FatalErrorsReportAndReturnNull) {
    std::string jpeg = fileBytes("colour.jpg");
    struct Case {
        const char* what;
        std::string bytes;
        std::string report;
    };
    // A marker segment that claims more bytes than the file has: the skip stops at the end.
    std::string longSegment = std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6) + std::string(100, '\0');
    // The limits: a side may not exceed 16384 and the total may not exceed 16384 * 4096 = 67108864
    // pixels, which 16384 * 4097 = 67125248 passes; 65535 sides exceed the library's own bound, so
    // its error comes first.
    const std::vector<Case> cases = {
        {"empty", "", "JPEG: Empty input file\n"},
        {"not a JPEG", "BM0000", "JPEG: Not a JPEG file: starts with 0x42 0x4d\n"},
        {"segment past the end", longSegment, "JPEG: JPEG datastream contains no image\n"},
        {"header cut", jpeg.substr(0, 40), "JPEG: JPEG datastream contains no image\n"},
        // After the pixels were decoded into the reader's buffer.
        {"bad table after the scan",
         jpeg.substr(0, jpeg.size() - 2) + std::string("\xFF\xDB\x00\x43\x05", 5) + std::string(64, '\1'),
         "JPEG: Bogus DQT index 5\n"},
        {"wider than 16384", withSides(jpeg, 16385, 8), "loadJPEG: JPEG too large: 16385 x 8\n"},
        {"higher than 16384", withSides(jpeg, 8, 16385), "loadJPEG: JPEG too large: 8 x 16385\n"},
        {"above 64 megapixels", withSides(jpeg, 16384, 4097), "loadJPEG: JPEG too large: 16384 x 4097\n"},
        {"library limit", withSides(jpeg, 65535, 65535),
         "JPEG: Maximum supported image dimension is 65500 pixels\n"},
    };
    // A fresh capture and reader per case, so each error list holds only that case's report.
    for (const Case& c : cases) {
        Reports reports;
        Reader r;
        EXPECT_EQ(nullptr, r.read("x.jpg", c.bytes)) << c.what;
        EXPECT_EQ(Strings{c.report}, reports.errors()) << c.what;
    }
}

TEST(LoadJpegTest, ASkipPastTheEndStopsAtTheFakeMarker) {
    // A segment claiming 65,533 bytes in a file of 106: one read delivers the file, one finds
    // its end; the skip does not go on refilling with fake markers.
    std::string bytes = std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6) + std::string(100, '\0');
    Reports reports;
    Reader r;
    r.files["s.jpg"] = bytes;
    // The read counter is static, so it is zeroed just before the load being measured.
    MemoryFiles::s_reads = 0;
    EXPECT_EQ(nullptr, loadJPEG(&r.fs, "s.jpg", true));
    EXPECT_EQ(2, MemoryFiles::s_reads);
    EXPECT_EQ(Strings{"JPEG: Premature end of JPEG file\n"}, reports.warnings());
}

namespace {

// The file with its last scan (a refinement of the luminance's AC bits) repeated until the
// picture has `scans` scans; the library decodes such repetitions, with a warning at most.
std::string withScans(const std::string& jpeg, int scans) {
    const std::string sos("\xFF\xDA", 2);
    int present = 0;
    // Counts the start-of-scan markers already present.
    for (size_t at = jpeg.find(sos); at != std::string::npos; at = jpeg.find(sos, at + 2)) ++present;
    size_t last = jpeg.rfind(sos);
    // The last scan runs from its marker to just before the end marker in the file's final two
    // bytes.
    std::string scan = jpeg.substr(last, jpeg.size() - 2 - last);
    std::string out = jpeg.substr(0, jpeg.size() - 2);
    // Appends the scan until the count reaches scans, then restores the end marker; a count
    // already reached adds nothing.
    for (int n = present; n < scans; ++n) out += scan;
    return out + "\xFF\xD9";
}

}  // namespace

TEST(LoadJpegTest, PicturesOfTooManyScansAreRefusedEarly) {
    const std::string progressive = fileBytes("progressive.jpg");
    struct Case {
        int scans;
        bool loads;
    };
    // The limit itself loads; one scan more, or far more, is refused.
    const Case cases[] = {{10, true}, {JPEG_MAX_SCANS, true}, {JPEG_MAX_SCANS + 1, false}, {12000, false}};
    for (const Case& c : cases) {
        Reports reports;
        Reader r;
        std::string bytes = withScans(progressive, c.scans);
        r.files["s.jpg"] = bytes;
        MemoryFiles::s_reads = 0;
        Image* image = loadJPEG(&r.fs, "s.jpg", true);
        EXPECT_EQ(c.loads, image != nullptr) << c.scans;
        if (image) {
            EXPECT_EQ(Strings(), reports.errors()) << c.scans;
            image->release();
            continue;
        }
        EXPECT_EQ(Strings{"JPEG: More than 500 scans\n"}, reports.errors()) << c.scans;
        // The decoding stops at the scan past the limit: the rest of the file is never read.
        const size_t scanBytes = (bytes.size() - progressive.size()) / (size_t)(c.scans - 10);
        // Bytes up to and including the first scan past the limit.
        const size_t upToTheLimit = progressive.size() + (size_t)(JPEG_MAX_SCANS + 1 - 10) * scanBytes;
        // Reads may cover those bytes in buffer-sized pieces plus two, so a file of 12000 scans is
        // refused without reading the rest.
        EXPECT_LE((size_t)MemoryFiles::s_reads, upToTheLimit / JPEG_INPUT_BUFFER_SIZE + 2) << c.scans;
    }
}
