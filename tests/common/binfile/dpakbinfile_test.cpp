#include "common/binfile/dpakbinfile.h"

#include <crtdbg.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/rangedecoder.h"
#include "common/binfile/report.h"
#include "support/long_names.h"
#include "support/report_capture.h"
#include "support/sample_data.h"
#include "support/temp_folder.h"
#include "tools/dpak/dpakwriter.h"
#include "tools/dpak/rangeencoder.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A disk file that counts how many of its kind are open, to see that the archive file is
// closed when it should be.
class CountingBinfile : public DiskBinfile {
public:
    explicit CountingBinfile(int* openCount) : DiskBinfile(""), m_openCount(openCount) {}
    Binfile* create() override { return new CountingBinfile(m_openCount); }
    bool open(const char* name) override {
        bool ok = DiskBinfile::open(name);
        if (ok) ++*m_openCount;
        return ok;
    }
    bool close() override {
        bool ok = DiskBinfile::close();
        if (ok) --*m_openCount;
        return ok;
    }
    ~CountingBinfile() override { close(); }

private:
    int* m_openCount;
};

Bytes readMember(DpakBinfile& dpak) {
    Bytes out((size_t)dpak.getSize());
    int n = dpak.read(out.data(), dpak.getSize());
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
}

bool reported(int type, const std::string& text) {
    for (const CapturedReport& r : ReportCapture::reports())
        if (r.type == type && r.text == text) return true;
    return false;
}

// Packs the members and opens the archive on a fresh reader.
struct Archive {
    TempFolder folder;
    std::string path;
    DiskBinfile disk{""};
    DpakBinfile dpak{&disk};

    explicit Archive(const Bytes& bytes) : path(folder / "data.dpk") {
        writeFile(path, bytes);
    }
    bool open() { return dpak.openArchive(path.c_str()); }
};

const PackMethod METHODS[] = {PackMethod::RAW, PackMethod::RANGE, PackMethod::BWT,
                              PackMethod::BWT_RANGE, PackMethod::BEST};

}  // namespace

TEST(DpakBinfile, EveryMethodAndVersionRoundTrips) {
    struct Member {
        const char* name;
        Bytes data;
    };
    Bytes runs(70000, 'r');
    for (size_t i = 0; i < runs.size(); i += 999) runs[i] = (unsigned char)i;
    const std::vector<Member> members = {
        {"empty", {}},
        {"one", {0x5A}},
        {"rescale\\16127", sample::text(16127)},
        {"rescale\\16128", sample::text(16128)},
        {"runs", runs},
        {"noise", sample::noise(20000)},
        {"big\\text", sample::text(2 << 20, 5)},
    };
    for (int version = 0; version <= 1; ++version) {
        for (PackMethod method : METHODS) {
            DpakWriter writer;
            std::string error;
            for (const Member& m : members) ASSERT_TRUE(writer.add(m.name, m.data, method, error));
            Archive archive(writer.build(version));
            ASSERT_TRUE(archive.open());
            ReportCapture capture;
            for (const Member& m : members) {
                std::string what = std::string(m.name) + " " + packMethodName(method) +
                                   " version " + std::to_string(version);
                ASSERT_TRUE(archive.dpak.open(m.name)) << what;
                EXPECT_EQ(archive.dpak.getSize(), (int)m.data.size()) << what;
                EXPECT_TRUE(readMember(archive.dpak) == m.data) << what;
            }
            // Only the lines of the openings, no assertion or error.
            EXPECT_EQ(ReportCapture::countOf(_CRT_WARN), members.size());
            EXPECT_EQ(ReportCapture::count(), members.size());
        }
    }
}

TEST(DpakBinfile, BestPicksTheSmallestMethod) {
    struct Row {
        const char* name;
        Bytes data;
        unsigned flags;
    };
    const Row rows[] = {
        {"noise", sample::noise(5000), 0},        // nothing packs it: stored raw
        {"tiny", bytesOf("ab"), 0},               // coding costs more than two bytes
        {"text", sample::text(200000), 3},        // transformed and range-coded
        {"skewed", Bytes(5000, 7), 1},           // range coding alone beats the eofPos word
    };
    for (const Row& row : rows) {
        DpakWriter writer;
        std::string error;
        ASSERT_TRUE(writer.add(row.name, row.data, PackMethod::BEST, error));
        EXPECT_EQ(writer.members()[0].flags, row.flags) << row.name;
    }
}

TEST(DpakBinfile, NamesAreFoundWithSlashesAndInAnyCase) {
    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(writer.add("d:\\ossa\\Intro.lws", bytesOf("scene"), PackMethod::RAW, error));
    ASSERT_TRUE(writer.add("music/song.ogg", bytesOf("ogg"), PackMethod::RAW, error));
    Archive archive(writer.build(0));
    ASSERT_TRUE(archive.open());
    EXPECT_EQ(std::string(archive.dpak.getEntry(1)->name), "music\\song.ogg");  // stored with '\'
    for (const char* name : {"d:/ossa/intro.lws", "D:\\OSSA\\INTRO.LWS", "d:\\ossa/Intro.LWS"}) {
        EXPECT_TRUE(archive.dpak.exists(name)) << name;
        ASSERT_TRUE(archive.dpak.open(name)) << name;
        EXPECT_EQ(textOf(readMember(archive.dpak)), "scene");
    }
    EXPECT_TRUE(archive.dpak.open("MUSIC/SONG.OGG"));
    EXPECT_FALSE(archive.dpak.exists("intro.lws"));
    EXPECT_FALSE(archive.dpak.exists("d:\\ossa"));
    EXPECT_FALSE(archive.dpak.exists(nullptr));

    // A name stored with '/' (written by another packer) is found by either separator; among
    // many names, near misses are not.
    DpakWriter other;
    for (int i = 0; i < 500; ++i)
        other.addPacked({"set/item" + std::to_string(i), 0, bytesOf("x"), 1, 0});
    other.addPacked({"tex/Wood.tga", 0, bytesOf("wood"), 4, 0});
    Archive slashed(other.build(1));
    ASSERT_TRUE(slashed.open());
    for (const char* name : {"tex/wood.tga", "TEX\\WOOD.TGA", "set\\item499", "SET/ITEM0"})
        EXPECT_TRUE(slashed.dpak.exists(name)) << name;
    ASSERT_TRUE(slashed.dpak.open("tex\\wood.tga"));
    EXPECT_EQ(textOf(readMember(slashed.dpak)), "wood");
    for (const char* name : {"set/item500", "set/item", "tex/wood.tg", "tex/wood.tgaa", ""})
        EXPECT_FALSE(slashed.dpak.exists(name)) << name;
}

// The names behind a prefix, compared as look-ups compare them, and only those.
TEST(DpakBinfile, ListsTheNamesBehindAPrefix) {
    DpakWriter writer;
    for (const char* name : {"anim/F001.jpg", "anim\\f002.jpg", "anim/g001.jpg", "anim", "anil",
                             "anim/f", "b"})
        writer.addPacked({name, 0, bytesOf("x"), 1, 0});
    writer.addPacked({"anim/f003.jpg", 4, bytesOf("x"), 1, 0});  // cannot be opened: listed too
    Archive archive(writer.build(0));
    ASSERT_TRUE(archive.open());
    std::vector<std::string> rests;
    EXPECT_TRUE(archive.dpak.listNames("ANIM/f", rests));
    std::sort(rests.begin(), rests.end());
    EXPECT_EQ(rests, (std::vector<std::string>{"", "001.jpg", "002.jpg", "003.jpg"}));
    rests.clear();
    EXPECT_TRUE(archive.dpak.listNames("c", rests));
    EXPECT_TRUE(rests.empty());
}

TEST(DpakBinfile, FlagsFourAndDuplicates) {
    DpakWriter writer;
    writer.addPacked({"locked", 4, bytesOf("no"), 2, 0});
    writer.addPacked({"twice", 0, bytesOf("first"), 5, 0});
    writer.addPacked({"TWICE", 0, bytesOf("second"), 6, 0});
    writer.addPacked({"shadowed", 7, bytesOf("x"), 1, 0});
    writer.addPacked({"shadowed", 0, bytesOf("usable"), 6, 0});
    Archive archive(writer.build(0));
    ASSERT_TRUE(archive.open());

    ReportCapture capture;
    g_assertLevel = 1;
    g_collectErrors = true;
    EXPECT_TRUE(archive.dpak.exists("locked"));
    EXPECT_FALSE(archive.dpak.open("locked"));
    EXPECT_EQ(std::string(lastErrorText().c_str()), "error: \"locked\" not found !!!\n");
    ASSERT_TRUE(archive.dpak.open("twice"));
    EXPECT_EQ(textOf(readMember(archive.dpak)), "first");
    ASSERT_TRUE(archive.dpak.open("shadowed"));  // the first entry that can be opened
    EXPECT_EQ(textOf(readMember(archive.dpak)), "usable");
}

TEST(DpakBinfile, NotFoundIsReportedByTheErrorConvention) {
    DpakWriter writer;
    writer.addPacked({"a", 0, bytesOf("A"), 1, 0});
    Archive archive(writer.build(0));
    ASSERT_TRUE(archive.open());
    ASSERT_TRUE(archive.dpak.open("a"));
    struct Row {
        int level;
        bool collect;
        int kind;  // -1: stored in g_errorText
    };
    const Row rows[] = {{0, false, _CRT_WARN}, {1, false, _CRT_ERROR}, {3, false, _CRT_ERROR},
                        {1, true, -1}, {3, true, -1}};
    for (const Row& row : rows) {
        ReportCapture capture;
        g_assertLevel = row.level;
        g_collectErrors = row.collect;
        setErrorText("");
        EXPECT_FALSE(archive.dpak.open("dir/missing"));
        const char* text = "error: \"dir\\missing\" not found !!!\n";
        if (row.kind < 0) {
            EXPECT_EQ(std::string(lastErrorText().c_str()), text);
            EXPECT_EQ(ReportCapture::count(), 0u);
        } else {
            EXPECT_TRUE(reported(row.kind, text)) << row.level;
        }
        // The member open before is closed, as by close().
        EXPECT_EQ(archive.dpak.getSize(), 0);
        EXPECT_EQ(archive.dpak.tell(), 0);
        ASSERT_TRUE(archive.dpak.open("a"));
    }
    ReportCapture capture;
    ASSERT_TRUE(archive.dpak.open("a"));
    EXPECT_TRUE(reported(_CRT_WARN, "DpakBinfile: opening \"a\" from archive\n"));
}

TEST(DpakBinfile, VersionOneReadsTheTableBehindTheData) {
    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(writer.add("x", bytesOf("xxxxxxxxxxxxxxxxxxxx"), PackMethod::RANGE, error));
    ASSERT_TRUE(writer.add("y", bytesOf("yy"), PackMethod::RAW, error));
    Bytes bytes = writer.build(1);
    EXPECT_EQ(bytes[7], 1);  // the version in the top byte of the version word
    uint32_t tableOffset = bytes[12] | (bytes[13] << 8) | (bytes[14] << 16) | (bytes[15] << 24);
    EXPECT_GT(tableOffset, 16u + 2u);  // behind the data
    Archive archive(bytes);
    ASSERT_TRUE(archive.open());
    EXPECT_EQ(archive.dpak.getEntry(1)->offset, tableOffset - 2);  // offsets are absolute
    ASSERT_TRUE(archive.dpak.open("y"));
    EXPECT_EQ(textOf(readMember(archive.dpak)), "yy");
    ASSERT_TRUE(archive.dpak.open("x"));
    EXPECT_EQ(textOf(readMember(archive.dpak)), "xxxxxxxxxxxxxxxxxxxx");
}

TEST(DpakBinfile, ReadsSeeksAndSkipsStayInTheMember) {
    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(writer.add("m", bytesOf("0123456789ABCDEF"), PackMethod::RAW, error));
    ASSERT_TRUE(writer.add("int", {0x78, 0x56}, PackMethod::RAW, error));
    ASSERT_TRUE(writer.add("zero", {}, PackMethod::RAW, error));
    Archive archive(writer.build(0));
    ASSERT_TRUE(archive.open());
    DpakBinfile& f = archive.dpak;
    ASSERT_TRUE(f.open("m"));
    char buffer[16] = {};
    EXPECT_TRUE(f.seek(12));
    EXPECT_EQ(f.read(buffer, 10), 4);
    EXPECT_EQ(std::string(buffer, 4), "CDEF");
    EXPECT_EQ(f.read(buffer, 10), 0);
    EXPECT_TRUE(f.seek(-1));
    EXPECT_EQ(f.tell(), 16);
    EXPECT_TRUE(f.seek(100));
    EXPECT_EQ(f.tell(), 16);
    EXPECT_TRUE(f.skip(-6));
    EXPECT_EQ(f.tell(), 10);
    EXPECT_TRUE(f.skip(-11));  // before the start: to the end
    EXPECT_EQ(f.tell(), 16);
    EXPECT_TRUE(f.seek(2));
    EXPECT_TRUE(f.skip(0x7FFFFFFF));
    EXPECT_EQ(f.tell(), 16);
    EXPECT_TRUE(f.seek(0));
    EXPECT_EQ(f.read(buffer, -5), 0);  // a negative size reads nothing
    EXPECT_EQ(f.read(nullptr, 5), 0);
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(f.readInt(), 0x33323130);
    EXPECT_FALSE(f.openWrite("m"));
    EXPECT_EQ(f.write("zz", 2), 0);

    ASSERT_TRUE(f.open("int"));  // replaces the open member
    EXPECT_EQ(f.getSize(), 2);
    EXPECT_EQ(f.readInt(), 0x5678);  // missing bytes count as 0
    EXPECT_TRUE(f.close());
    EXPECT_EQ(f.getSize(), 0);
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(f.read(buffer, 4), 0);

    ASSERT_TRUE(f.open("zero"));
    EXPECT_EQ(f.getSize(), 0);
    EXPECT_EQ(f.read(buffer, 4), 0);
}

TEST(DpakBinfile, CopiesReadAlongsideAndKeepTheirOwnPath) {
    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(writer.add("a", sample::text(5000), PackMethod::BWT_RANGE, error));
    ASSERT_TRUE(writer.add("b", bytesOf("bbb"), PackMethod::RAW, error));
    Archive archive(writer.build(0));
    // The path given to openArchive may go away: the reader keeps a copy.
    std::vector<char> path(archive.path.begin(), archive.path.end());
    path.push_back(0);
    ASSERT_TRUE(archive.dpak.openArchive(path.data()));
    for (char& c : path) c = 'x';

    std::unique_ptr<Binfile> copy(archive.dpak.create());
    ASSERT_TRUE(copy->open("b"));
    ASSERT_TRUE(archive.dpak.open("a"));
    char c = 0;
    EXPECT_EQ(copy->read(&c, 1), 1);
    EXPECT_EQ(c, 'b');
    EXPECT_TRUE(readMember(archive.dpak) == sample::text(5000));
    std::unique_ptr<Binfile> second(copy->create());
    EXPECT_TRUE(second->open("a"));
    EXPECT_EQ(second->getSize(), 5000);

    // A copy of a reader without an archive finds nothing.
    DiskBinfile disk("");
    DpakBinfile empty(&disk);
    std::unique_ptr<Binfile> none(empty.create());
    ReportCapture capture;
    EXPECT_FALSE(none->exists("a"));
    EXPECT_FALSE(none->open("a"));
}

// Copies share the table and open the archive file only while they unpack a member, so that
// many of them cost no open files; they keep working after the reader they came from is gone.
TEST(DpakBinfile, CopiesHoldNoArchiveFileBetweenOpenings) {
    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(writer.add("a", sample::text(3000), PackMethod::BWT_RANGE, error));
    ASSERT_TRUE(writer.add("dir/b", bytesOf("bbb"), PackMethod::RAW, error));
    Archive archive(writer.build(1));
    int openCount = 0;
    CountingBinfile factory(&openCount);
    std::unique_ptr<DpakBinfile> dpak(new DpakBinfile(&factory));
    ASSERT_TRUE(dpak->openArchive(archive.path.c_str()));
    std::vector<std::unique_ptr<Binfile>> copies;
    for (int i = 0; i < 3; ++i) copies.emplace_back(dpak->create());
    EXPECT_EQ(openCount, 1);  // the reader's own
    ASSERT_TRUE(copies[0]->open("A"));
    EXPECT_EQ(openCount, 1);
    EXPECT_TRUE(readMember(*static_cast<DpakBinfile*>(copies[0].get())) == sample::text(3000));

    dpak.reset();
    EXPECT_EQ(openCount, 0);
    std::unique_ptr<Binfile> further(copies[1]->create());
    for (Binfile* copy : {copies[1].get(), further.get()}) {
        EXPECT_TRUE(copy->exists("dir\\B"));
        std::vector<std::string> rests;
        EXPECT_TRUE(copy->listNames("dir/", rests));
        EXPECT_EQ(rests, std::vector<std::string>{"b"});
        ASSERT_TRUE(copy->open("dir/b"));
        EXPECT_EQ(openCount, 0);
        EXPECT_EQ(copy->getSize(), 3);
        EXPECT_TRUE(copy->seek(1));
        char c = 0;
        EXPECT_EQ(copy->read(&c, 1), 1);
        EXPECT_EQ(c, 'b');
    }
    EXPECT_EQ(static_cast<DpakBinfile*>(further.get())->getEntryCount(), 2);

    // The archive file gone, or replaced by one of another size: reported, the opening fails
    // and the member open before is closed.
    ReportCapture capture;
    g_assertLevel = 1;
    struct Row {
        const char* what;
        bool replace;
        const char* error;
    };
    const Row rows[] = {{"replaced", true, "has changed its size since it was opened"},
                        {"removed", false, "does not open"}};
    for (const Row& row : rows) {
        ASSERT_TRUE(copies[2]->open("a")) << row.what;
        ASSERT_EQ(remove(archive.path.c_str()), 0);
        if (row.replace) writeFile(archive.path, bytesOf("DPAK"));
        EXPECT_FALSE(copies[2]->open("a")) << row.what;
        EXPECT_EQ(copies[2]->getSize(), 0) << row.what;
        EXPECT_EQ(openCount, 0) << row.what;
        bool sawError = false;
        for (const CapturedReport& r : ReportCapture::reports())
            sawError = sawError || (r.type == _CRT_ERROR &&
                                    r.text.find(row.error) != std::string::npos &&
                                    r.text.find(archive.path) != std::string::npos);
        EXPECT_TRUE(sawError) << row.what;
        writeFile(archive.path, writer.build(1));
    }
}

// Tables of many entries, in name order and not, with names of every length: every entry reads
// back as written, and every member is found.
TEST(DpakBinfile, LargeTablesReadBackWhole) {
    for (bool ordered : {true, false}) {
        DpakWriter writer;
        std::vector<std::string> names;
        for (int i = 0; i < 4000; ++i) {
            std::string name = std::to_string(ordered ? 10000 + i : 10000 + (i * 7919) % 4000);
            name += std::string((size_t)(i % (DpakBinfile::MAX_NAME - 4)), 'n');
            names.push_back(name);
            std::string data = std::to_string(i);
            writer.addPacked({name, (uint32_t)(i % 3 == 0 ? 4 : 0), bytesOf(data),
                              (uint32_t)data.size(), 0});
        }
        for (int version = 0; version <= 1; ++version) {
            Archive archive(writer.build(version));
            ASSERT_TRUE(archive.open());
            ASSERT_EQ(archive.dpak.getEntryCount(), (int)names.size());
            for (int i = 0; i < (int)names.size(); ++i) {
                const DpakEntry* e = archive.dpak.getEntry(i);
                const PackedMember& m = writer.members()[(size_t)i];
                ASSERT_EQ(std::string(e->name), names[(size_t)i]) << i;
                EXPECT_EQ(e->nameLength, names[(size_t)i].size());
                EXPECT_EQ(e->flags, m.flags);
                EXPECT_EQ(e->packedSize, m.stored.size());
                EXPECT_EQ(e->usize, m.usize);
                EXPECT_TRUE(archive.dpak.exists(names[(size_t)i].c_str()));
                if (m.flags == 0) {
                    ASSERT_TRUE(archive.dpak.open(names[(size_t)i].c_str())) << i;
                    EXPECT_EQ(textOf(readMember(archive.dpak)), std::to_string(i));
                }
            }
        }
    }
}

TEST(DpakBinfile, FailedOpeningsCloseTheArchiveFile) {
    TempFolder folder;
    DpakWriter writer;
    writer.addPacked({"a", 0, bytesOf("A"), 1, 0});
    Bytes good = writer.build(0);
    Bytes badMagic = good;
    badMagic[0] = 'X';
    Bytes version2 = good;
    version2[7] = 2;
    Bytes hugeCount = good;
    put32(hugeCount, 8, 0xFFFFFFFFu);
    Bytes countTooLarge = good;
    put32(countTooLarge, 8, 2);
    Bytes tableOffsetOutside = writer.build(1);
    put32(tableOffsetOutside, 12, 0x7FFFFFF0u);
    Bytes tableOffsetInHeader = writer.build(1);
    put32(tableOffsetInHeader, 12, 4);
    Bytes longName;
    {
        DpakWriter w;
        w.addPacked({std::string(254, 'n'), 0, bytesOf("A"), 1, 0});
        longName = w.build(0);
    }
    struct Row {
        const char* what;
        Bytes bytes;
        bool opens;
    };
    const Row rows[] = {
        {"a good archive", good, true},
        {"an empty file", {}, false},
        {"a short header", Bytes(good.begin(), good.begin() + 10), false},
        {"a wrong magic", badMagic, false},
        {"version 2", version2, false},
        {"a huge entry count", hugeCount, false},
        {"more entries than the table holds", countTooLarge, false},
        {"a table offset outside the file", tableOffsetOutside, false},
        {"a table offset inside the header", tableOffsetInHeader, false},
        {"a name of 254 characters", longName, false},
    };
    for (const Row& row : rows) {
        std::string path = folder / "archive.bin";
        writeFile(path, row.bytes);
        int openCount = 0;
        {
            CountingBinfile factory(&openCount);
            DpakBinfile dpak(&factory);
            EXPECT_EQ(dpak.openArchive(path.c_str()), row.opens) << row.what;
            EXPECT_EQ(openCount, row.opens ? 1 : 0) << row.what;
            ReportCapture capture;
            EXPECT_EQ(dpak.open("a"), row.opens) << row.what;
            if (row.opens) {
                EXPECT_FALSE(dpak.openArchive(path.c_str()));  // already open
                EXPECT_EQ(openCount, 1);
            }
        }
        EXPECT_EQ(openCount, 0) << row.what;
    }
    DiskBinfile disk("");
    DpakBinfile dpak(&disk);
    EXPECT_FALSE(dpak.openArchive((folder / "missing.dpk").c_str()));
    EXPECT_FALSE(dpak.openArchive(nullptr));
    DpakBinfile noFactory(nullptr);
    EXPECT_FALSE(noFactory.openArchive((folder / "archive.bin").c_str()));
}

TEST(DpakBinfile, DamagedEntriesAreReportedAndNeverReadOutside) {
    Bytes text = sample::text(50000);
    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(writer.add("ok", bytesOf("fine"), PackMethod::RAW, error));
    PackedMember ranged = packMember("range", text, PackMethod::RANGE);
    PackedMember both = packMember("both", text, PackMethod::BWT_RANGE);
    PackedMember moved = packMember("bwt", text, PackMethod::BWT);

    PackedMember outside{"outside", 0, bytesOf("abc"), 3, 0};
    PackedMember hugeRaw{"hugeRaw", 0, bytesOf("abc"), 3, 0};
    PackedMember hugeUsize = ranged;
    hugeUsize.name = "hugeUsize";
    hugeUsize.usize = (uint32_t)(ranged.stored.size() * 401 + 64);
    PackedMember unterminated{"unterminated", 1, Bytes(300, 0), 5000, 0};
    unterminated.stored[0] = 0xB3;
    PackedMember shortUsize = ranged;
    shortUsize.name = "shortUsize";
    shortUsize.usize = 1000;
    // Range-coded data cut short: the decoder would need bytes past the stored ones.
    PackedMember cut = ranged;
    cut.name = "cut";
    cut.stored.resize(cut.stored.size() - 40);
    PackedMember cutBoth = both;
    cutBoth.name = "cutBoth";
    cutBoth.stored.resize(cutBoth.stored.size() / 2);
    PackedMember longUsize = ranged;
    longUsize.name = "longUsize";
    longUsize.usize = (uint32_t)text.size() + 10;
    PackedMember badEof = both;
    badEof.name = "badEof";
    badEof.eofPos = 60000;
    PackedMember wrongEof = moved;
    wrongEof.name = "wrongEof";
    wrongEof.eofPos = moved.eofPos + 1;
    for (const PackedMember& m : {outside, hugeRaw, hugeUsize, unterminated, shortUsize,
                                  longUsize, badEof, wrongEof, cut, cutBoth})
        writer.addPacked(m);
    Bytes bytes = writer.build(0);
    // Point "outside" past the end of the file, and give "hugeRaw" a huge packed size.
    Archive probe(bytes);
    ASSERT_TRUE(probe.open());
    size_t tableAt = 12;
    for (int i = 0; i < probe.dpak.getEntryCount(); ++i) {
        const DpakEntry* e = probe.dpak.getEntry(i);
        size_t fields = tableAt + 1 + e->nameLength + 1;
        if (std::string(e->name) == "outside") put32(bytes, fields, (uint32_t)bytes.size());
        if (std::string(e->name) == "hugeRaw") put32(bytes, fields + 4, 0xFFFFFFF0u);
        tableAt = fields + 12;
    }
    Archive archive(bytes);
    ASSERT_TRUE(archive.open());

    struct Row {
        const char* name;
        bool opens;
        int size;  // when it opens
        const char* error;
        bool sizeAssertion;
    };
    const Row rows[] = {
        {"outside", false, 0, "lies outside the archive", false},
        {"hugeRaw", false, 0, "lies outside the archive", false},
        {"hugeUsize", false, 0, "implausible size", false},
        {"unterminated", true, 5000, "does not end within 5000 bytes", false},
        {"shortUsize", true, 1000, "does not end within 1000 bytes", false},
        {"longUsize", true, 50000, nullptr, true},
        {"badEof", true, 0, "does not match its end position 60000", false},
        {"wrongEof", true, 0, "does not match its end position", false},
        {"cut", false, 0, "needs more than its", false},
        {"cutBoth", false, 0, "needs more than its", false},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(archive.dpak.open("ok"));
        ReportCapture capture;
        g_assertLevel = 1;
        EXPECT_EQ(archive.dpak.open(row.name), row.opens) << row.name;
        // A failed opening leaves the file closed, whatever was open before.
        EXPECT_EQ(archive.dpak.getSize(), row.opens ? row.size : 0) << row.name;
        EXPECT_EQ(archive.dpak.tell(), 0) << row.name;
        bool sawError = false;
        for (const CapturedReport& r : ReportCapture::reports())
            sawError = sawError || (r.type == _CRT_ERROR && row.error &&
                                    r.text.find(row.error) != std::string::npos &&
                                    r.text.find(row.name) != std::string::npos &&
                                    r.text.find(archive.path) != std::string::npos);
        EXPECT_EQ(sawError, row.error != nullptr) << row.name;
        EXPECT_EQ(reported(_CRT_ASSERT, "unpackedFile.getSize() == fileTable[i].usize"),
                  row.sizeAssertion)
            << row.name;
    }
}

TEST(DpakBinfile, TruncatedArchivesOpenOrFailCleanly) {
    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(writer.add("raw", bytesOf("raw bytes"), PackMethod::RAW, error));
    ASSERT_TRUE(writer.add("range", sample::text(3000), PackMethod::RANGE, error));
    ASSERT_TRUE(writer.add("bwt", sample::text(2000, 9), PackMethod::BWT, error));
    ASSERT_TRUE(writer.add("both", sample::text(4000, 4), PackMethod::BWT_RANGE, error));
    for (int version = 0; version <= 1; ++version) {
        Bytes full = writer.build(version);
        TempFolder folder;
        std::string path = folder / "cut.dpk";
        for (size_t length = 0; length < full.size(); length += (length < 200 ? 1 : 37)) {
            writeFile(path, Bytes(full.begin(), full.begin() + (long)length));
            int openCount = 0;
            CountingBinfile factory(&openCount);
            DpakBinfile dpak(&factory);
            ReportCapture capture;
            if (!dpak.openArchive(path.c_str())) {
                EXPECT_EQ(openCount, 0) << length;
                continue;
            }
            for (int i = 0; i < dpak.getEntryCount(); ++i) {
                if (dpak.open(dpak.getEntry(i)->name)) {
                    Bytes content = readMember(dpak);
                    EXPECT_LE(content.size(), 4000u);
                }
            }
        }
    }
}

// The one-byte member "A", range-coded, worked out by hand from the format.
//
// Encoding, 31-bit code values (low may carry into bit 31), range 2^31 at first, the header
// byte 0xB3 waiting to be written; a fresh model: 257 symbols of frequency 1, total 257.
// - 'A' (65): help = 2^31 / 257 = 8,355,967; low += 65 x help = 543,137,855;
//   range = help x 1 = 8,355,967. Now freq('A') = 2, total 258.
// - The end symbol (256, cumulative frequency 257 of 258): range is at or below 2^23, so one
//   byte shifts out: the top byte of low, 543,137,855 >> 23 = 64 (0x40), waits; 0xB3 goes out;
//   low = (543,137,855 mod 2^23) x 256 = 1,604,337,408; range = 2,139,127,552.
//   help = 2,139,127,552 / 258 = 8,291,192; low += 257 x help = 2,130,836,344, giving
//   3,735,173,752, above 2^31: a carry. The last symbol takes the rest of the range.
// - Flushing shifts five bytes: 3,735,173,752 >> 23 = 445 = 0x1BD, so the waiting 0x40 gets
//   the carry and goes out as 0x41, 0xBD waits; then 0x44, 0x74, 0xF0 and 0x00 follow from
//   the lower bits (the last one stays unwritten).
// So the stored bytes are B3 41 BD 44 74 F0.
//
// Decoding reads 0xB3, then low = 0x41 >> 1 and range 2^7; three shifts bring in BD, 44, 74:
// low = 551,461,434, range 2^31. 551,461,434 / 8,355,967 = 65 ('A'); low -= 65 x help leaves
// 8,323,579. One more shift brings in F0: low = 2,130,836,344 = 257 x 8,291,192, which is the
// end symbol's cumulative frequency, exactly on the last stored byte.
TEST(DpakBinfile, AHandCodedRangeMember) {
    const Bytes coded = {0xB3, 0x41, 0xBD, 0x44, 0x74, 0xF0};
    EXPECT_EQ(RangeEncoder::encode((const unsigned char*)"A", 1), coded);
    DpakWriter writer;
    writer.addPacked({"a", DpakBinfile::FLAG_RANGE, coded, 1, 0});
    writer.addPacked({"short", DpakBinfile::FLAG_RANGE, Bytes(coded.begin(), coded.end() - 1), 1, 0});
    Archive archive(writer.build(0));
    ASSERT_TRUE(archive.open());
    ReportCapture capture;
    ASSERT_TRUE(archive.dpak.open("a"));
    EXPECT_EQ(textOf(readMember(archive.dpak)), "A");
    EXPECT_FALSE(reported(_CRT_ASSERT, "unpackedFile.getSize() == fileTable[i].usize"));
    // Without its last byte the decoder reads 0xFF in its place: low takes 0xFF >> 1 instead
    // of 0xF0 >> 1, 7 more, and stays within the end symbol's 8,291,192: "A" and the end, as
    // with the byte.
    g_assertLevel = 1;
    ASSERT_TRUE(archive.dpak.open("short"));
    EXPECT_EQ(textOf(readMember(archive.dpak)), "A");
    EXPECT_EQ(ReportCapture::countOf(_CRT_ERROR) + ReportCapture::countOf(_CRT_ASSERT), 0u);
}

// Packers whose flush leaves out the bytes that read as 0xFF past the stored ones make members
// that the decoder can finish only by reading past them; those open whole.
TEST(DpakBinfile, MembersWhoseRangeCodingEndsShortOpen) {
    struct Row {
        const char* name;
        Bytes data;
    };
    const Row rows[] = {
        {"empty", {}},
        {"one", {0x5A}},
        {"text", sample::text(20000, 3)},
        {"noise", sample::noise(5000)},
        {"ones", Bytes(30000, 0xFF)},
    };
    for (PackMethod method : {PackMethod::RANGE, PackMethod::BWT_RANGE}) {
        DpakWriter writer;
        for (const Row& row : rows) {
            std::string what = std::string(row.name) + " " + packMethodName(method);
            PackedMember full = packMember(row.name, row.data, method);
            PackedMember cut = packMember(row.name, row.data, method, RangeFlush::SHORT);
            EXPECT_LT(cut.stored.size(), full.stored.size()) << what;
            // The decoder needs the bytes left out.
            ArrayStream src, dst;
            src.assign((const char*)cut.stored.data(), (int)cut.stored.size());
            RangeDecoder decoder;
            EXPECT_TRUE(decoder.decode(src, dst, (int)cut.usize)) << what;
            EXPECT_TRUE(decoder.ranPastInput()) << what;
            writer.addPacked(cut);
        }
        Archive archive(writer.build(0));
        ASSERT_TRUE(archive.open());
        for (const Row& row : rows) {
            std::string what = std::string(row.name) + " " + packMethodName(method);
            ReportCapture capture;
            g_assertLevel = 1;
            ASSERT_TRUE(archive.dpak.open(row.name)) << what;
            EXPECT_TRUE(readMember(archive.dpak) == row.data) << what;
            EXPECT_EQ(ReportCapture::countOf(_CRT_ERROR) + ReportCapture::countOf(_CRT_ASSERT), 0u)
                << what;
        }
    }
}

// A name of a million characters asked for, and members of names longer than a message quotes
// whole: the reports quote the start of each name and its length.
TEST(DpakBinfile, ReportsQuoteLongNamesShort) {
    const std::string present(250, 'm'), outside(250, 'o');
    DpakWriter writer;
    writer.addPacked({present, 0, bytesOf("A"), 1, 0});
    writer.addPacked({outside, 0, bytesOf("B"), 1, 0});
    Bytes bytes = writer.build(0);
    // The second entry's offset past the end of the file.
    const size_t second = 12 + (1 + present.size() + 1 + 12);
    put32(bytes, second + 1 + outside.size() + 1, (uint32_t)bytes.size());
    Archive archive(bytes);
    ASSERT_TRUE(archive.open());
    g_assertLevel = 1;
    struct Row {
        std::string name;
        bool opens;
        const char* before;
    } rows[] = {
        {longName('n'), false, "error: \""},
        {present, true, "DpakBinfile: opening \""},
        {outside, false, "error: \""},
    };
    for (const Row& row : rows) {
        ReportCapture capture;
        EXPECT_EQ(archive.dpak.open(row.name.c_str()), row.opens);
        expectQuotedShort("", {row.name}, row.before, 1000);
    }
}
