// Every file of data/damaged loaded as a picture texture on the recording device, against the
// reviewed list data/damaged/expected.txt: what the reports say, and whether a texture is left.
#include <crtdbg.h>
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/imagetexture.h"
#include "obr/support/engine_setup.h"
#include "obr/support/memory_files.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

namespace {

// TRV_TEST_DATA comes from the build; the folder holds the damaged files plus expected.txt.
const std::string FOLDER = std::string(TRV_TEST_DATA) + "/damaged";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A row of expected.txt: "file<TAB>missing|loads<TAB>cause", the cause one whole line the load
// reports ("error: " or "warning: " and the report's text), which names the file in quotes.
struct Row {
    // `line` is the 1-based line in expected.txt and is used only in trace and failure messages.
    int line;
    std::string file, outcome, cause;
};

std::vector<Row> expectedRows() {
    std::vector<Row> rows;
    std::istringstream in(fileText(FOLDER + "/expected.txt"));
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        // The row splits at its first two tabs only, so the cause keeps any later tabs. For
        // example, "a.png\tmissing\terror: ..." gives file a.png and outcome missing.
        size_t a = text.find('\t'), b = a == std::string::npos ? a : text.find('\t', a + 1);
        if (b == std::string::npos) {
            ADD_FAILURE() << "expected.txt:" << line << ": not file<TAB>outcome<TAB>cause: " << text;
            continue;
        }
        rows.push_back({line, text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)});
    }
    return rows;
}

// Gives the prefix that a cause line in expected.txt starts with.
const char* typeName(int type) { return type == _CRT_ERROR ? "error" : type == _CRT_WARN ? "warning" : "assert"; }

}  // namespace

TEST(DamagedPictures, EachIsReportedWithItsCauseAndLeavesNoTexture) {
    std::vector<Row> rows = expectedRows();
    ASSERT_FALSE(rows.empty());
    std::set<std::string> listed;
    for (const Row& row : rows) listed.insert(row.file);
    // Each file in the folder except expected.txt must be named by a row, so a new damaged file
    // cannot go untested.
    for (const auto& entry : std::filesystem::directory_iterator(FOLDER)) {
        std::string name = entry.path().filename().string();
        if (name != "expected.txt") {
            EXPECT_EQ(listed.count(name), 1u) << name << " is not in expected.txt";
        }
    }

    for (const Row& row : rows) {
        SCOPED_TRACE("expected.txt:" + std::to_string(row.line) + ": " + row.file);
        ASSERT_TRUE(row.outcome == "missing" || row.outcome == "loads") << row.outcome;
        ASSERT_TRUE(std::filesystem::exists(FOLDER + "/" + row.file));
        // A ".dds" file is found as the ready-made texture of the picture named without it.
        std::string picture = row.file;
        const std::string dds = ".dds";
        // "x.png.dds" becomes "x.png"; a name that is exactly ".dds" is kept because the size must
        // exceed the suffix's.
        if (picture.size() > dds.size() && picture.compare(picture.size() - dds.size(), dds.size(), dds) == 0)
            picture.resize(picture.size() - dds.size());

        ReportCapture reports;
        g_assertLevel = 1;
        TempFolder folder;
        folder.enter("work");
        // The in-memory file system holds only this one file, under its own name.
        std::map<std::string, std::string> files{{row.file, fileText(FOLDER + "/" + row.file)}};
        MemoryFiles fs(&files);
        std::string said;
        {
            EngineSetUp s;
            ASSERT_TRUE(s.build());
            // The default archive is cleared again at 279, before EngineSetUp ends.
            ImageTexture::setDefaultArchive(&fs);
            ImageTexture t(s.engine.get());
            ASSERT_TRUE(t.setSource(&fs, picture.c_str(), true));
            // D3DX's warnings on stderr are kept out of the test's output.
            testing::internal::CaptureStderr();
            t.load();
            std::string stderrText = testing::internal::GetCapturedStderr();
            ImageTexture::setDefaultArchive(nullptr);
            for (const CapturedReport& r : ReportCapture::reports())
                said += std::string(typeName(r.type)) + ": " + r.text + (r.text.empty() || r.text.back() != '\n' ? "\n" : "");

            // The load counts as done even for a damaged file; only the texture differs.
            EXPECT_TRUE(t.isLoaded());
            if (row.outcome == "missing") {
                EXPECT_EQ(t.getFirstTexture(), nullptr) << "a texture was made";
                EXPECT_NE(said.find("\"" + picture + "\""), std::string::npos)
                    << "no report names the file; they say:\n" << said;
            } else {
                EXPECT_NE(t.getFirstTexture(), nullptr) << "no texture; the reports say:\n" << said;
            }
            EXPECT_NE(row.cause.find("\"" + row.file + "\": "), std::string::npos)
                << "the cause does not name the file";
            // Prefixing "\n" lets the first report also match as a whole line.
            EXPECT_NE(("\n" + said).find("\n" + row.cause + "\n"), std::string::npos)
                << "the cause \"" << row.cause << "\" is not reported; the reports say:\n"
                << said << "stderr:\n" << stderrText;
        }
    }
}
