// The dpak tool, run as a program.
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::string stdOut, stdErr;
};

std::string readAll(FILE* file) {
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// Runs dpak with the arguments; shellBefore, when given, runs in the same shell first.
Result dpak(const std::string& arguments, const std::string& shellBefore = "") {
    char errName[] = "/tmp/dpak_test_stderr_XXXXXX";
    int errFd = mkstemp(errName);
    Result result{-1, "", "", ""};
    if (errFd < 0) return result;
    std::string command = shellBefore + std::string(DPAK_PROGRAM) + " " + arguments + " 2>" + errName;
    FILE* p = popen(command.c_str(), "r");
    if (p) {
        result.stdOut = readAll(p);
        int status = pclose(p);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    FILE* err = fdopen(errFd, "r");
    if (err) {
        result.stdErr = readAll(err);
        fclose(err);
    }
    unlink(errName);
    result.out = result.stdOut + result.stdErr;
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
    // The player's names: drive and leading separator dropped, the rest below the folder.
    Result only = dpak("extract " + shellQuoted(archive) + " d:/ossa/single.txt -C out2");
    EXPECT_EQ(only.status, 0) << only.out;
    EXPECT_EQ(root.get("out2/ossa/single.txt"), "just one");
    // Each prefix names the files after it; an empty one names them as they are.
    ASSERT_EQ(dpak("pack " + shellQuoted(archive) + " --name-prefix d:/ossa/ single.txt --name-prefix '' " +
                   shellQuoted(root / "content"))
                  .status,
              0);
    Result named = dpak("list " + shellQuoted(archive));
    EXPECT_NE(named.out.find("d:\\ossa\\single.txt"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("scenes\\intro.lws"), std::string::npos) << named.out;
    EXPECT_EQ(named.out.find("ossa\\scenes"), std::string::npos) << named.out;

    // Packing a folder that holds the archive being written leaves the archive out.
    std::string inside = root / "content/data.dpk";
    ASSERT_EQ(dpak("pack " + shellQuoted(inside) + " " + shellQuoted(root / "content")).status, 0);
    Result again = dpak("pack " + shellQuoted(inside) + " " + shellQuoted(root / "content"));
    ASSERT_EQ(again.status, 0) << again.out;
    Result listed = dpak("list " + shellQuoted(inside));
    EXPECT_EQ(listed.out.find("data.dpk"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("empty.txt"), std::string::npos) << listed.out;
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

    // Every invocation: its exit status, and which stream carries what.
    enum Stream { OUT, ERR };
    struct Row {
        std::string arguments;
        int status;
        Stream stream;  // the one that holds the text; the other stays empty
        const char* text;
    };
    root.put("a.txt", "a");
    root.enter("");
    ASSERT_EQ(dpak("pack " + shellQuoted(archive) + " a.txt").status, 0);
    std::string a = shellQuoted(archive);
    const Row rows[] = {
        {"--help", 0, OUT, "usage: dpak pack"},
        {"help", 0, OUT, "usage: dpak pack"},
        {"", 2, ERR, "usage:"},
        {"help me", 2, ERR, "usage:"},
        {"frobnicate x", 2, ERR, "usage:"},
        {"pack " + a, 2, ERR, "usage:"},
        {"pack " + a + " --method raw", 2, ERR, "usage:"},
        {"pack " + a + " --method zip x", 2, ERR, "usage:"},
        {"pack " + a + " --version 2 x", 2, ERR, "usage:"},
        {"pack " + a + " " + shellQuoted(root / "missing"), 1, ERR, "no such file"},
        {"list " + shellQuoted(root / "missing.dpk"), 1, ERR, "no such file: "},
        {"cat " + shellQuoted(root / "missing.dpk") + " a.txt", 1, ERR, "no such file: "},
        {"extract " + shellQuoted(root / "missing.dpk"), 1, ERR, "no such file: "},
        {"list " + shellQuoted(root / "a.txt"), 1, ERR, "is not a readable archive"},
        {"list " + a, 0, OUT, "a.txt"},
        {"list", 2, ERR, "usage:"},
        {"cat " + a + " a.txt", 0, OUT, "a"},
        {"cat " + a + " nothere", 1, ERR, "\"nothere\" not found"},
        {"cat " + a, 2, ERR, "usage:"},
    };
    for (const Row& row : rows) {
        Result r = dpak(row.arguments);
        EXPECT_EQ(r.status, row.status) << row.arguments << "\n" << r.out;
        const std::string& holder = row.stream == OUT ? r.stdOut : r.stdErr;
        const std::string& other = row.stream == OUT ? r.stdErr : r.stdOut;
        EXPECT_NE(holder.find(row.text), std::string::npos) << row.arguments << "\n" << r.out;
        EXPECT_EQ(other, "") << row.arguments;
        if (row.status != 0) {
            EXPECT_EQ(r.out.find("not a readable archive") != std::string::npos,
                      std::string(row.text) == "is not a readable archive")
                << row.arguments;
        }
    }
}

TEST(Dpak, ExtractKeepsEveryNameInsideTheFolder) {
    TempFolder root;
    DpakWriter writer;
    auto bytes = [](const char* s) { return std::vector<unsigned char>(s, s + strlen(s)); };
    writer.addPacked({"..\\evil.txt", 0, bytes("evil"), 4, 0});
    writer.addPacked({"a\\..\\..\\evil2.txt", 0, bytes("evil"), 4, 0});
    writer.addPacked({"\\rooted.txt", 0, bytes("root"), 4, 0});
    writer.addPacked({"c:\\drive.txt", 0, bytes("drive"), 5, 0});
    writer.addPacked({"D:\\ossa\\intro.lws", 0, bytes("scene"), 5, 0});
    writer.addPacked({"d:\\..\\evil3.txt", 0, bytes("evil"), 4, 0});
    writer.addPacked({"\\..\\evil4.txt", 0, bytes("evil"), 4, 0});
    writer.addPacked({"x\\c:\\odd.txt", 0, bytes("odd"), 3, 0});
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
    // A leading separator and a drive are dropped: the member lands inside the folder.
    EXPECT_EQ(root.get("out/rooted.txt"), "root");
    EXPECT_EQ(root.get("out/drive.txt"), "drive");
    EXPECT_EQ(root.get("out/ossa/intro.lws"), "scene");
    for (const char* name : {"..\\evil.txt", "a\\..\\..\\evil2.txt", "d:\\..\\evil3.txt",
                             "\\..\\evil4.txt", "x\\c:\\odd.txt"})
        EXPECT_NE(r.out.find(std::string("leaves the folder: ") + name), std::string::npos)
            << name << "\n" << r.out;
    EXPECT_NE(r.out.find("\"locked.txt\" not found"), std::string::npos) << r.out;
}

// The sanitizers reserve far more address space than the cap below leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRV_SANITIZED 1
#endif
#endif

TEST(Dpak, AMemberThatFindsNoMemoryFailsWithAMessage) {
#ifdef TRV_SANITIZED
    GTEST_SKIP() << "the sanitizers need more address space than the cap leaves";
#endif
    TempFolder root;
    DpakWriter writer;
    writer.addPacked(packMember("big.txt", sample::text(16 << 20), PackMethod::RANGE));
    writer.addPacked(packMember("block.txt", sample::text(4 << 20, 3), PackMethod::BWT_RANGE));
    std::string archive = root / "data.dpk";
    std::string error;
    ASSERT_TRUE(writer.write(archive.c_str(), 0, error)) << error;
    // 12 MB of address space: enough for the tool and its table, not for the members (the
    // first does not fit as bytes, the second's transform tables do not).
    const std::string cap = "ulimit -v 12000 && ";
    Result listed = dpak("list " + shellQuoted(archive), cap);
    EXPECT_EQ(listed.status, 0) << listed.out;
    for (const char* name : {"big.txt", "block.txt"}) {
        Result r = dpak("cat " + shellQuoted(archive) + " " + name, cap);
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
        EXPECT_EQ(r.stdOut, "") << name;
        EXPECT_NE(r.stdErr.find("out of memory"), std::string::npos) << name << "\n" << r.stdErr;
    }
}
