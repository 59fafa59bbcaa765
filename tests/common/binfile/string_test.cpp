/*
 * Tests String, whose buffer is expected to hold its text plus one terminating zero after any
 * change, even when the source text lies in the string's own buffer. Further cases cover the part
 * between two delimiters, numbers written with '.' whatever the locale, format against the fixed
 * buffer of formatStatic, and wide text. wellFormed checks the size rule after each step, and
 * commaLocale supplies a decimal-comma locale for the number checks.
 */
#include "common/binfile/str.h"

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "support/report_capture.h"

namespace {

// The invariant of every String: size = length + 1 and the last character is the only zero
// at the end.
::testing::AssertionResult wellFormed(const String& s) {
    // A size of 0 fails first, since reading the last character at size - 1 would go out of
    // bounds.
    if (s.getSize() < 1) return ::testing::AssertionFailure() << "size " << s.getSize();
    if (s.getData()[s.getSize() - 1] != 0) return ::testing::AssertionFailure() << "no zero last";
    if (s.length() != s.getSize() - 1) return ::testing::AssertionFailure() << "length";
    return ::testing::AssertionSuccess();
}

// A locale whose decimal separator is ',', generated into the build tree when the system has
// none; null when it cannot be had.
const char* commaLocale() {
    // Cached in a static so the search runs once per process; an empty name means not yet found,
    // so a failed search is tried again on the next call.
    static std::string name;
    if (!name.empty()) return name.c_str();
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    for (const char* c : candidates) {
        // Only a probe: LC_NUMERIC goes back to "C" at once so other tests keep '.' as the
        // separator.
        if (setlocale(LC_NUMERIC, c)) {
            setlocale(LC_NUMERIC, "C");
            return (name = c).c_str();
        }
    }
    std::string dir = testing::TempDir() + "trv-locale";
    std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                      "/de_DE.UTF-8' >/dev/null 2>&1";
    // Fails only if localedef failed and no earlier run left the compiled locale in the folder, so
    // a previous build is reused.
    if (system(cmd.c_str()) != 0 && access((dir + "/de_DE.UTF-8").c_str(), 0) != 0) return nullptr;
    // LOCPATH makes the C library look for locales in that folder, where setlocale then finds the
    // generated one.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) return nullptr;
    setlocale(LC_NUMERIC, "C");
    return (name = "de_DE.UTF-8").c_str();
}

}  // namespace

TEST(String, EveryOperationKeepsTheTerminatingZero) {
    String s;
    EXPECT_TRUE(wellFormed(s));
    EXPECT_EQ(0, s.length());
    EXPECT_TRUE(s.isEmpty());
    s += "ab";
    EXPECT_TRUE(wellFormed(s));
    EXPECT_EQ(2, s.length());
    EXPECT_STREQ("ab", s.c_str());
    s += 42;
    s += 7u;
    s += 0.25;
    EXPECT_STREQ("ab4270.25", s.c_str());
    EXPECT_TRUE(wellFormed(s));
    s += s;
    EXPECT_STREQ("ab4270.25ab4270.25", s.c_str());
    EXPECT_TRUE(wellFormed(s));
    EXPECT_EQ(2, String("xy").append("zz"));
    s = "hello";
    EXPECT_TRUE(wellFormed(s));
    EXPECT_EQ(5, s.length());
    // putAt writes from index 3 on: "p!" replaces "lo", giving "help!".
    s.putAt(3, "p!");
    EXPECT_STREQ("help!", s.c_str());
    EXPECT_TRUE(wellFormed(s));
    s.clear();
    EXPECT_TRUE(wellFormed(s));
    EXPECT_TRUE(s.isEmpty());
    // A null pointer is taken as empty text, both in the constructor and in assignment.
    String fromNull((const char*)nullptr);
    EXPECT_TRUE(wellFormed(fromNull));
    EXPECT_TRUE(fromNull.isEmpty());
    s = (const char*)nullptr;
    EXPECT_TRUE(wellFormed(s));
    String copy(String("abc"));
    copy = copy;
    EXPECT_STREQ("abc", copy.c_str());
}

// Text taken from the string itself while the string grows (AddressSanitizer reports a read of
// the freed block where the source is not kept).
TEST(String, TextFromItselfSurvivesGrowth) {
    struct Row {
        const char* what;
        void (*op)(String&);
        const char* expected;
    };
    // putAt(3, "abcd") on "abcd" writes four characters from index 3, growing the string to "abc"
    // + "abcd" = "abcabcd".
    const Row rows[] = {
        {"+= its own text", [](String& s) { s += s.c_str(); }, "abcdabcd"},
        {"+= itself", [](String& s) { s += s; }, "abcdabcd"},
        {"append its own tail", [](String& s) { s.append(s.c_str() + 2); }, "abcdcd"},
        {"putAt past the middle", [](String& s) { s.putAt(3, s.c_str()); }, "abcabcd"},
        {"= its own tail", [](String& s) { s = s.c_str() + 1; }, "bcd"},
    };
    for (const Row& r : rows) {
        String s("abcd");
        ASSERT_EQ(s.getSize(), s.getCapacity()) << r.what;  // any growth moves the block
        r.op(s);
        EXPECT_STREQ(r.expected, s.c_str()) << r.what;
        EXPECT_TRUE(wellFormed(s)) << r.what;
    }
}

TEST(String, QuotedPartExtraction) {
    struct Row {
        const char* text;
        const char* fallback;
        const char* expected;
    };
    // The part kept lies between the first opening and the last closing delimiter; with fewer than
    // two delimiters, or nothing between them, the fallback is used, and a null fallback gives
    // empty text.
    const Row rows[] = {
        {"0 && \"Singular trans mat encountered.\\n\"", nullptr, "Singular trans mat encountered.\\n"},
        {"wParam < 256", nullptr, ""},
        {"one \" quote", "fb", "fb"},
        {"adjacent \"\" quotes", "fb", "fb"},
        {"\"a\" and \"b\"", nullptr, "a\" and \"b"},
        {"x", "fallback", "fallback"},
    };
    for (const Row& row : rows) {
        String s(row.text, '"', '"', row.fallback);
        EXPECT_STREQ(row.expected, s.c_str()) << row.text;
        EXPECT_TRUE(wellFormed(s)) << row.text;
    }
    EXPECT_STREQ("in", String("(in)", '(', ')', nullptr).c_str());
    EXPECT_STREQ("", String(nullptr, '"', '"', nullptr).c_str());
}

// Doubles are written like %g with up to eight significant digits: 1/3 gives 0.33333333 and 1e10
// gives 1e+10.
TEST(String, NumbersUseAPointInEveryLocale) {
    EXPECT_STREQ("0.5", String(0.5).c_str());
    EXPECT_STREQ("0.33333333", String(1.0 / 3.0).c_str());
    EXPECT_STREQ("1e+10", String(1e10).c_str());
    EXPECT_STREQ("ff", hexString(255).c_str());
    const char* locale = commaLocale();
    // Skipped rather than failed where no comma locale exists or can be built.
    if (!locale) GTEST_SKIP() << "no locale with a decimal comma can be made here";
    ASSERT_TRUE(setlocale(LC_NUMERIC, locale));
    EXPECT_STREQ("0,5", formatStatic("%.1f", 0.5));  // the locale is in effect
    EXPECT_STREQ("0.5", String(0.5).c_str());
    String s("v=");
    s += 2.5;
    EXPECT_STREQ("v=2.5", s.c_str());
    setlocale(LC_NUMERIC, "C");
    char text[] = "1,2,3";
    EXPECT_STREQ("1.2.3", commaToPoint(text));
}

TEST(String, FormatMeasuresExactlyAndFormatStaticCuts) {
    String s = String::format("%s-%d-%I64d", "a", 12, 1234567890123LL);
    EXPECT_STREQ("a-12-1234567890123", s.c_str());
    EXPECT_TRUE(wellFormed(s));
    String empty = String::format("%s", "");
    EXPECT_TRUE(wellFormed(empty));
    EXPECT_TRUE(empty.isEmpty());
    // Texts about as long as the formatting buffer, and much longer, are whole.
    for (size_t length : {1020u, 1021u, 1022u, 1023u, 100000u}) {
        const std::string text(length, 'y');
        String whole = String::format("<%s>", text.c_str());
        // The result is the text plus the two brackets, e.g. 1023 characters give 1025.
        EXPECT_EQ((int)length + 2, whole.length()) << length;
        EXPECT_EQ("<" + text + ">", whole.c_str()) << length;
        EXPECT_TRUE(wellFormed(whole)) << length;
    }
    std::string longText(400, 'x');
    const char* cut = formatStatic("%s", longText.c_str());
    // formatStatic keeps 255 of the 400 characters.
    EXPECT_EQ(255u, strlen(cut));
}

TEST(String, WideTextRoundTripsAndUnconvertibleTextStops) {
    String s(L"plain");
    EXPECT_STREQ("plain", s.c_str());
    EXPECT_TRUE(wellFormed(s));
    // toWide returns an array from new[], which the caller frees with delete[].
    wchar_t* w = s.toWide();
    EXPECT_EQ(0, wcscmp(L"plain", w));
    delete[] w;
    // In the "C" locale only ASCII converts: the text ends before the first other character.
    setlocale(LC_CTYPE, "C");
    String partial;
    // assignWide returns the count of characters kept: 'a' and 'b' convert and the accented e
    // stops the conversion, so the result is 2 and "ab".
    int n = partial.assignWide(L"ab\u00e9cd");
    EXPECT_EQ(2, n);
    EXPECT_STREQ("ab", partial.c_str());
    EXPECT_TRUE(wellFormed(partial));
    String none(L"\u00e9");
    EXPECT_TRUE(wellFormed(none));
    EXPECT_TRUE(none.isEmpty());
    String bytes("ok\xff\xfe");
    wchar_t* wb = bytes.toWide();
    // Only the leading "ok" is checked; what the two high bytes become is left open.
    EXPECT_EQ(0, wcsncmp(L"ok", wb, 2));
    delete[] wb;
}
