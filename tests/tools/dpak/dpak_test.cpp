// The dpak tool, run as a program.
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sample_data.h"
#include "support/temp_folder.h"
#include "tools/dpak/dpakwriter.h"

namespace {

struct Result {
    int status;
    std::string out;  // standard output and standard error
};

Result dpak(const std::string& arguments) {
    std::string command = std::string(DPAK_PROGRAM) + " " + arguments + " 2>&1";
    Result result{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) result.out.append(buffer, n);
    int status = pclose(p);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Dpak, PacksAFolderListsExtractsAndCats) {
    TempFolder root;
    std::vector<unsigned char> text = sample::text(100000);
    root.put("content/scenes/intro.lws", std::string(text.begin(), text.end()));
    root.put("content/objects/box.lwo", "FORM....LWO2");
    root.put("content/empty.txt", "");
    root.put("single.txt", "just one");
    std::string archive = root / "data.dpk";
    for (const char* options : {"", "--version 1 --method raw", "--method bwt+range",
                                "--method range", "--method bwt"}) {
        Result packed = dpak("pack " + shellQuoted(archive) + " " + options + " " +
                             shellQuoted(root / "content"));
        ASSERT_EQ(packed.status, 0) << options << packed.out;

        Result listed = dpak("list " + shellQuoted(archive));
        ASSERT_EQ(listed.status, 0) << listed.out;
        EXPECT_NE(listed.out.find("objects\\box.lwo"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("scenes\\intro.lws"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("empty.txt"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("100000"), std::string::npos) << listed.out;

        std::string out = root / "out";
        Result extracted = dpak("extract " + shellQuoted(archive) + " -C " + shellQuoted(out));
        ASSERT_EQ(extracted.status, 0) << extracted.out;
        EXPECT_EQ(root.get("out/scenes/intro.lws"), std::string(text.begin(), text.end()));
        EXPECT_EQ(root.get("out/objects/box.lwo"), "FORM....LWO2");

        Result cat = dpak("cat " + shellQuoted(archive) + " objects/BOX.lwo");
        EXPECT_EQ(cat.status, 0);
        EXPECT_EQ(cat.out, "FORM....LWO2");
    }
    // A prefix before every name; a single file keeps the name it was given by.
    root.enter("");
    ASSERT_EQ(dpak("pack " + shellQuoted(archive) + " --name-prefix d:/ossa/ single.txt").status, 0);
    Result cat = dpak("cat " + shellQuoted(archive) + " 'd:\\ossa\\single.txt'");
    EXPECT_EQ(cat.status, 0) << cat.out;
    EXPECT_EQ(cat.out, "just one");
    Result only = dpak("extract " + shellQuoted(archive) + " d:/ossa/single.txt -C out2");
    EXPECT_EQ(only.status, 1);  // the name holds a drive: not extracted
    EXPECT_NE(only.out.find("leaves the folder"), std::string::npos) << only.out;
}

TEST(Dpak, RefusesNamesTooLongAndBadRequests) {
    TempFolder root;
    std::string longName(254, 'n');
    root.put("deep/" + longName, "x");
    std::string archive = root / "data.dpk";
    Result packed = dpak("pack " + shellQuoted(archive) + " " + shellQuoted(root / "deep"));
    EXPECT_EQ(packed.status, 1);
    EXPECT_NE(packed.out.find("member name longer than 253 characters"), std::string::npos)
        << packed.out;

    struct Row {
        std::string arguments;
        int status;
        const char* message;
    };
    root.put("a.txt", "a");
    ASSERT_EQ(dpak("pack " + shellQuoted(archive) + " " + shellQuoted(root / "a.txt")).status, 0);
    const Row rows[] = {
        {"", 2, "usage:"},
        {"frobnicate x", 2, "usage:"},
        {"pack " + shellQuoted(archive) + " --method zip x", 2, "usage:"},
        {"pack " + shellQuoted(archive) + " --version 2 x", 2, "usage:"},
        {"pack " + shellQuoted(archive) + " " + shellQuoted(root / "missing"), 1, "no such file"},
        {"list " + shellQuoted(root / "a.txt"), 1, "is not a readable archive"},
        {"cat " + shellQuoted(archive) + " nothere", 1, "\"nothere\" not found"},
        {"cat " + shellQuoted(archive), 2, "usage:"},
    };
    for (const Row& row : rows) {
        Result r = dpak(row.arguments);
        EXPECT_EQ(r.status, row.status) << row.arguments << "\n" << r.out;
        EXPECT_NE(r.out.find(row.message), std::string::npos) << row.arguments << "\n" << r.out;
    }
}

TEST(Dpak, ExtractKeepsEveryNameInsideTheFolder) {
    TempFolder root;
    DpakWriter writer;
    auto bytes = [](const char* s) { return std::vector<unsigned char>(s, s + strlen(s)); };
    writer.addPacked({"..\\evil.txt", 0, bytes("evil"), 4, 0});
    writer.addPacked({"a\\..\\..\\evil2.txt", 0, bytes("evil"), 4, 0});
    writer.addPacked({"\\rooted.txt", 0, bytes("evil"), 4, 0});
    writer.addPacked({"c:\\drive.txt", 0, bytes("evil"), 4, 0});
    writer.addPacked({"locked.txt", 4, bytes("no"), 2, 0});
    writer.addPacked({"good\\.\\fine.txt", 0, bytes("fine"), 4, 0});
    writer.addPacked({"Good\\Fine.txt", 0, bytes("second of the same name"), 23, 0});
    std::string archive = root / "data.dpk";
    std::string error;
    ASSERT_TRUE(writer.write(archive.c_str(), 0, error)) << error;
    root.enter("");
    Result r = dpak("extract data.dpk -C out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(root.get("out/good/fine.txt"), "fine");
    EXPECT_EQ(root.get("evil.txt"), "");
    EXPECT_EQ(root.get("evil2.txt"), "");
    for (const char* name : {"..\\evil.txt", "a\\..\\..\\evil2.txt", "\\rooted.txt", "c:\\drive.txt"})
        EXPECT_NE(r.out.find(std::string("leaves the folder: ") + name), std::string::npos)
            << name << "\n" << r.out;
    EXPECT_NE(r.out.find("\"locked.txt\" not found"), std::string::npos) << r.out;
}
