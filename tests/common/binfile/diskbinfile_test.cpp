#include "common/binfile/diskbinfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

const char* const SEARCH = ".\\;..\\";

// root/parent.txt, root/ossa/parent.lws, root/work/here.txt, root/work/ossa/intro.lws;
// the test runs in root/work.
void makeTree(const TempFolder& root) {
    root.put("parent.txt", "P");
    root.put("ossa/parent.lws", "PP");
    root.put("work/here.txt", "HHH");
    root.put("work/ossa/intro.lws", "IIII");
    root.put("both.txt", "parent");
    root.put("work/both.txt", "work");
    root.enter("work");
}

std::string readAll(Binfile& f) {
    std::string s(f.getSize(), '\0');
    int n = f.read(&s[0], (int)s.size());
    s.resize(n < 0 ? 0 : n);
    return s;
}

}  // namespace

TEST(DiskBinfile, SearchPathRule) {
    TempFolder root;
    makeTree(root);
    struct Row {
        const char* search;
        const char* name;
        const char* contents;  // null: not found
    };
    const Row rows[] = {
        {SEARCH, "here.txt", "HHH"},                   // as given
        {SEARCH, "ossa\\intro.lws", "IIII"},           // as given, '\' separators
        {SEARCH, "parent.txt", "P"},                   // only in the parent: "..\" + name
        {SEARCH, "both.txt", "work"},                  // the working folder comes first
        {SEARCH, "d:\\ossa\\intro.lws", "IIII"},       // the part after the drive, below ".\"
        {SEARCH, "d:\\ossa\\parent.lws", "PP"},        // ... and below "..\"
        {SEARCH, "x:y:\\ossa\\parent.lws", "PP"},      // the part after the last ':'
        {SEARCH, "missing.txt", nullptr},
        {SEARCH, "", nullptr},                         // ".\" alone is a folder
        {"", "parent.txt", nullptr},                   // an empty path adds nothing
        {"..\\", "d:\\ossa\\intro.lws", nullptr},
        {"nowhere\\;..\\;.\\", "parent.txt", "P"},     // entries in order, the last one too
        {"..\\ossa\\", "parent.lws", "PP"},            // plain concatenation
    };
    for (const Row& row : rows) {
        DiskBinfile f(row.search);
        bool opened = f.open(row.name);
        EXPECT_EQ(opened, row.contents != nullptr) << row.search << " + " << row.name;
        if (opened && row.contents) {
            EXPECT_EQ(f.getSize(), (int)strlen(row.contents)) << row.name;
            EXPECT_EQ(readAll(f), row.contents) << row.name;
            EXPECT_TRUE(f.close());
            EXPECT_EQ(f.getSize(), 0);
        }
    }
    DiskBinfile f(SEARCH);
    EXPECT_FALSE(f.open(nullptr));
}

// Listing names behind a prefix reaches every folder exists() looks in, letter case ignored.
TEST(DiskBinfile, ListedNamesCoverTheFoldersExistsSearches) {
    TempFolder root;
    makeTree(root);
    root.put("work/ossa/Intro2.lws", "");
    struct Row {
        const char* prefix;
        std::vector<std::string> rests;  // sorted, once per folder it is found in
    };
    const Row rows[] = {
        {"ossa\\intro", {".lws", ".lws", "2.lws", "2.lws"}},  // as given and behind ".\"
        {"d:\\ossa\\", {"Intro2.lws", "intro.lws", "parent.lws"}},
        {"bo", {"th.txt", "th.txt", "th.txt"}},  // as given, then behind ".\" and "..\"
        {"nothing", {}},
    };
    for (const Row& row : rows) {
        DiskBinfile f("");
        std::vector<std::string> rests;
        EXPECT_TRUE(f.listNames(row.prefix, rests)) << row.prefix;
        std::sort(rests.begin(), rests.end());
        EXPECT_EQ(rests, row.rests) << row.prefix;
    }
    std::vector<std::string> rests;
    DiskBinfile f("");
    EXPECT_FALSE(f.listNames("ossa\\in*", rests));
}

TEST(DiskBinfile, ExistsSearchesTheStandardPathAndCreateCopiesTheObjectsOwn) {
    TempFolder root;
    makeTree(root);
    DiskBinfile narrow("nowhere\\");
    EXPECT_FALSE(narrow.open("parent.txt"));
    EXPECT_TRUE(narrow.exists("parent.txt"));
    EXPECT_TRUE(narrow.exists("d:\\ossa\\intro.lws"));
    EXPECT_FALSE(narrow.exists("missing.txt"));

    DiskBinfile wide("..\\ossa\\");
    ASSERT_TRUE(wide.open("here.txt"));
    std::unique_ptr<Binfile> copy(wide.create());
    EXPECT_EQ(copy->getSize(), 0);
    EXPECT_EQ(copy->read(nullptr, 0), 0);
    EXPECT_TRUE(copy->open("parent.lws"));  // through the copied path
    EXPECT_EQ(readAll(*copy), "PP");
    EXPECT_EQ(readAll(wide), "HHH");  // both open alongside each other

    std::unique_ptr<Binfile> fromNarrow(narrow.create());
    EXPECT_FALSE(fromNarrow->open("parent.txt"));
}

TEST(DiskBinfile, OpeningAnOpenFileFailsAndChangesNothing) {
    TempFolder root;
    makeTree(root);
    DiskBinfile f(SEARCH);
    ASSERT_TRUE(f.open("here.txt"));
    char c = 0;
    EXPECT_EQ(f.read(&c, 1), 1);
    EXPECT_FALSE(f.open("parent.txt"));
    EXPECT_FALSE(f.openWrite("new.txt"));
    EXPECT_EQ(f.getSize(), 3);
    EXPECT_EQ(f.tell(), 1);
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.close());
}

TEST(DiskBinfile, WritingLinesAndStrings) {
    TempFolder root;
    root.enter("");
    {
        DiskBinfile f(SEARCH);
        ASSERT_TRUE(f.openWrite("out.txt"));
        EXPECT_EQ(f.getSize(), 0);
        EXPECT_EQ(f.writeLine("abc"), 1);  // the result of the last write: the newline
        EXPECT_EQ(f.getSize(), 4);
        EXPECT_EQ(f.writeString(String("de")), 2);
        EXPECT_EQ(f.writeString(""), 0);
        EXPECT_EQ(f.writeString((const char*)nullptr), 0);
        EXPECT_EQ(f.writeLine(String("")), 1);
        EXPECT_EQ(f.write("x", -1), 0);
        EXPECT_EQ(f.write(nullptr, 3), 0);
        EXPECT_EQ(f.getSize(), 7);
        // Rewriting the start does not make the file larger.
        EXPECT_TRUE(f.seek(0));
        EXPECT_EQ(f.write("A", 1), 1);
        EXPECT_EQ(f.getSize(), 7);
        EXPECT_TRUE(f.close());
    }
    EXPECT_EQ(root.get("out.txt"), "Abc\nde\n");

    // Opening for writing truncates and ignores the search path.
    root.put("sub/keep.txt", "keep");
    DiskBinfile g("sub\\");
    ASSERT_TRUE(g.openWrite("out.txt"));
    g.close();
    EXPECT_EQ(root.get("out.txt"), "");
    EXPECT_FALSE(g.openWrite("missing\\folder\\x.txt"));
}

TEST(DiskBinfile, WriteOnAFileOpenForReadingFails) {
    TempFolder root;
    root.put("r.txt", "12345");
    root.enter("");
    DiskBinfile f(SEARCH);
    ASSERT_TRUE(f.open("r.txt"));
    EXPECT_EQ(f.write("zz", 2), 0);
    EXPECT_EQ(f.getSize(), 5);
    f.close();
    EXPECT_EQ(root.get("r.txt"), "12345");
}

TEST(DiskBinfile, SeekSkipTellAndReadsAtTheEnd) {
    TempFolder root;
    root.put("r.bin", std::string("\x34\x12\x00\x80\x7F\x01", 6));
    root.enter("");
    DiskBinfile f(SEARCH);
    ASSERT_TRUE(f.open("r.bin"));
    EXPECT_EQ(f.readInt(), (int)0x80001234);
    EXPECT_EQ(f.tell(), 4);
    EXPECT_EQ(f.readInt(), 0x017F);  // two bytes left: the missing ones count as 0
    EXPECT_EQ(f.readInt(), 0);
    EXPECT_TRUE(f.skip(-3));
    EXPECT_EQ(f.tell(), 3);
    EXPECT_FALSE(f.skip(-10));
    EXPECT_FALSE(f.seek(-1));
    EXPECT_EQ(f.tell(), 3);

    char buffer[4] = {'q', 'q', 'q', 'q'};
    EXPECT_EQ(f.read(buffer, -1), 0);  // a negative size reads nothing
    EXPECT_EQ(buffer[0], 'q');
    EXPECT_EQ(f.tell(), 3);
    EXPECT_EQ(f.read(nullptr, 2), 0);

    EXPECT_TRUE(f.seek(100));  // beyond the end: allowed, reads deliver 0
    EXPECT_EQ(f.tell(), 100);
    EXPECT_EQ(f.read(buffer, 4), 0);
    EXPECT_EQ(f.getSize(), 6);
    f.close();

    // A closed file reads, writes and seeks nothing.
    EXPECT_EQ(f.read(buffer, 4), 0);
    EXPECT_EQ(f.write(buffer, 4), 0);
    EXPECT_FALSE(f.seek(0));
    EXPECT_EQ(f.tell(), -1);
}

// In a look-up batch, where folders are listed once and names ruled out by the listings, every
// name is found or not found as without one, however often it is asked for (often enough for
// the folders to be listed); listing names behind a prefix gives what it gives without one.
TEST(DiskBinfile, ALookupBatchFindsWhatTheSystemFinds) {
    TempFolder root;
    makeTree(root);
    root.put("work/ossa/deep/Mixed.TXT", "M");
    const char* const names[] = {
        "here.txt", "HERE.TXT", "ossa\\intro.lws", "OSSA\\intro.lws", "parent.txt",
        "d:\\ossa\\intro.lws", "x:y:\\ossa\\parent.lws", "missing.txt", "", "ossa", "ossa\\",
        "nowhere\\x.txt", "nowhere\\deeper\\x.txt", "here.txt\\x", ".\\.\\ossa\\\\intro.lws",
        "ossa\\.\\deep\\Mixed.TXT", "ossa\\deep\\mixed.txt", "..\\work\\ossa\\intro.lws",
        "..\\..\\nothing\\x", "o*sa\\intro.lws", "\\\\server\\share\\x", ".", "..", "d:here.txt",
    };
    const char* const prefixes[] = {"ossa\\intro", "d:\\ossa\\", "bo", "nowhere\\x",
                                    "ossa\\deep\\m"};
    auto listed = [](const char* prefix) {
        std::vector<std::string> rests;
        DiskBinfile f("");
        bool ok = f.listNames(prefix, rests);
        std::sort(rests.begin(), rests.end());
        rests.push_back(ok ? "(listed)" : "(not listed)");
        return rests;
    };
    std::vector<bool> found;
    std::vector<std::vector<std::string>> lists;
    DiskBinfile disk("");
    for (const char* name : names) found.push_back(disk.exists(name));
    for (const char* prefix : prefixes) lists.push_back(listed(prefix));
    BinfileLookupBatch batch;
    for (int round = 0; round < 40; ++round) {
        for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
            ASSERT_EQ(disk.exists(names[i]), found[i]) << names[i] << " in round " << round;
        for (size_t i = 0; i < sizeof prefixes / sizeof *prefixes; ++i)
            ASSERT_EQ(listed(prefixes[i]), lists[i]) << prefixes[i] << " in round " << round;
    }
}

// A batch keeps what it learnt until the outermost one ends, except that a file written through
// a disk file makes it forget.
TEST(DiskBinfile, ALookupBatchKeepsWhatItLearntUntilItEnds) {
    TempFolder root;
    makeTree(root);
    DiskBinfile disk("");
    {
        BinfileLookupBatch outer;
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(disk.exists("pics\\a.jpg"));
        root.put("work/pics/a.jpg", "A");
        {
            BinfileLookupBatch inner;
            EXPECT_FALSE(disk.exists("pics\\a.jpg"));
        }
        EXPECT_FALSE(disk.exists("pics\\a.jpg"));
        std::vector<std::string> rests;
        EXPECT_TRUE(disk.listNames("pics\\", rests));
        EXPECT_TRUE(rests.empty());
    }
    EXPECT_TRUE(disk.exists("pics\\a.jpg"));
    BinfileLookupBatch batch;
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(disk.exists("pics\\b.jpg"));
    DiskBinfile written("");
    ASSERT_TRUE(written.openWrite("pics/b.jpg"));
    written.close();
    EXPECT_TRUE(disk.exists("pics\\b.jpg"));
}
