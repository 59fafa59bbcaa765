/*
 * Drives REPORT_ERROR and CHECK through each g_assertLevel with g_collectErrors off and on, then
 * checks when g_log writes reach a file. ReportCapture gathers the debug reports the macros raise,
 * so each case counts them and reads their kind and text, while g_errorText shows what collect
 * mode keeps instead.
 */
#include "common/binfile/report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/report_capture.h"
#include "support/temp_folder.h"

// Together the rows show that CHECK evaluates its condition only at level 3, that collect mode
// raises no debug report, and that level 0 collects nothing.
TEST(Report, MacrosAtEveryLevelWithAndWithoutCollection) {
    struct Row {
        int level;
        bool collect;
        int checkReports;        // debug reports from a failed CHECK
        int errorType;           // kind of the REPORT_ERROR debug report, -1 for none
        const char* errorText;   // g_errorText after REPORT_ERROR then CHECK
    };
    // Row {3, true}: REPORT_ERROR stores "error 5", then the failing CHECK replaces it with the
    // quoted part of its condition, "the explanation"; at levels 1 and 2 CHECK is not evaluated,
    // so "error 5" stays.
    const Row rows[] = {
        {0, false, 0, _CRT_WARN, "untouched"},
        {1, false, 0, _CRT_ERROR, "untouched"},
        {2, false, 0, _CRT_ERROR, "untouched"},
        {3, false, 1, _CRT_ERROR, "untouched"},
        {0, true, 0, -1, "untouched"},
        {1, true, 0, -1, "error 5"},
        {2, true, 0, -1, "error 5"},
        {3, true, 0, -1, "the explanation"},
    };
    for (const Row& row : rows) {
        ReportCapture capture;
        g_assertLevel = row.level;
        g_collectErrors = row.collect;
        // A sentinel, so rows that collect nothing can be told apart from rows that collect.
        setErrorText("untouched");
        int evaluated = 0;
        REPORT_ERROR("error %d", 5);
        size_t afterError = ReportCapture::count();
        // The increment records whether the condition ran; once it has, ++evaluated is 1, so the
        // condition is false and CHECK fails.
        CHECK(++evaluated == 0 && "the explanation");
        size_t checkReports = ReportCapture::count() - afterError;
        SCOPED_TRACE(testing::Message() << "level " << row.level << " collect " << row.collect);
        EXPECT_EQ(row.level > 2 ? 1 : 0, evaluated);
        EXPECT_EQ((size_t)row.checkReports, checkReports);
        if (row.errorType < 0) {
            EXPECT_EQ(0u, afterError);
        } else {
            ASSERT_EQ(1u, afterError);
            EXPECT_EQ(row.errorType, ReportCapture::reports()[0].type);
            EXPECT_EQ("error 5", ReportCapture::reports()[0].text);
        }
        if (row.checkReports) {
            EXPECT_EQ(_CRT_ASSERT, ReportCapture::reports().back().type);
            EXPECT_EQ("++evaluated == 0 && \"the explanation\"", ReportCapture::reports().back().text);
        }
        EXPECT_STREQ(row.errorText, lastErrorText().c_str());
    }
}

// A failing CHECK whose condition holds no quoted text empties g_errorText instead of keeping the
// earlier error.
TEST(Report, CollectModeKeepsOnlyTheLastAndPlainChecksLeaveItEmpty) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = true;
    REPORT_ERROR("first");
    REPORT_ERROR("second %s", "one");
    EXPECT_STREQ("second one", g_errorText.c_str());
    unsigned wParam = 300;
    CHECK(wParam < 256);
    EXPECT_TRUE(g_errorText.isEmpty());
    EXPECT_EQ(0u, ReportCapture::count());
}

TEST(Report, MessageFormIsNotAFormat) {
    ReportCapture capture;
    g_assertLevel = 1;
    g_collectErrors = false;
    const char* message = "100% of %s";
    // A lone argument is passed as text, not as a format, so its % signs stay as written.
    REPORT_ERROR(message);
    ASSERT_EQ(1u, ReportCapture::count());
    EXPECT_EQ("100% of %s", ReportCapture::reports()[0].text);
    g_assertLevel = 3;
    int x = 5;
    CHECK(x % 2 == 0);
    EXPECT_EQ("x % 2 == 0", ReportCapture::reports().back().text);
}

// Only the program that logs opens the log: linking the library opens nothing, so a tool or a
// test leaves no "obr.out" behind; what is written before the start-up is lost.
TEST(Log, OpenedByTheStartUpOnly) {
    EXPECT_FALSE(g_log.is_open());
    TempFolder folder;
    folder.put("run/obr.out", "the previous run\n");
    folder.enter("run");
    g_log << "before the start-up" << std::endl;
    EXPECT_EQ("the previous run\n", folder.get("run/obr.out"));

    ASSERT_TRUE(openLog());  // "obr.out" in the working folder, created empty
    EXPECT_EQ("", folder.get("run/obr.out"));
    g_log << "entering main loop..." << std::endl;
    EXPECT_EQ("entering main loop...\n", folder.get("run/obr.out"));

    // Opening again closes the old log; a log that cannot be created loses its writes.
    ASSERT_TRUE(openLog((folder / "other.out").c_str()));
    g_log << "one line" << std::endl;
    EXPECT_EQ("one line\n", folder.get("other.out"));
    EXPECT_EQ("entering main loop...\n", folder.get("run/obr.out"));
    EXPECT_FALSE(openLog((folder / "no/such/folder/obr.out").c_str()));
    g_log << "lost" << std::endl;
    EXPECT_FALSE(g_log.good());
    // Closing and clearing the failed state leave g_log closed and usable for later tests.
    g_log.close();
    g_log.clear();
}
