/*
 * Checks the layer's Windows C runtime string functions against the platform's rules: how
 * _vsnprintf truncates, which size prefixes and wide strings its formats accept, what _vscprintf
 * measures, and that _stricmp and _strnicmp differ from an exact comparison only in case. The two
 * helpers exist because both functions take a va_list, and only a variadic function can build one.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

int callVsnprintf(char* buffer, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

int callVscprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vscprintf(format, args);
    va_end(args);
    return n;
}

}  // namespace

TEST(WinString, VsnprintfFollowsThePlatformsTruncationRule) {
    struct Row {
        size_t count;
        int result;
        const char* stored;  // the first count bytes (no zero unless it fit)
        bool terminated;
    };
    // The output is five characters. At count 10 they fit with the zero, at 5 they fill the buffer
    // with no room for it, at 3 they are cut to three, and at 0 nothing is written.
    const Row rows[] = {
        {10, 5, "hello", true},  // fits with its zero
        {5, 5, "hello", false},  // exactly count: no zero, count returned
        {3, -1, "hel", false},   // longer: cut, no zero, -1
        {0, -1, "", false},
    };
    for (const Row& row : rows) {
        char buffer[16];
        // Filling with '#' shows whether a zero was written just after the stored text.
        memset(buffer, '#', sizeof(buffer));
        int n = callVsnprintf(buffer, row.count, "%s", "hello");
        EXPECT_EQ(row.result, n) << "count " << row.count;
        EXPECT_EQ(0, memcmp(buffer, row.stored, strlen(row.stored))) << "count " << row.count;
        size_t len = strlen(row.stored);
        if (row.terminated) {
            EXPECT_EQ(0, buffer[len]) << "count " << row.count;
        } else {
            EXPECT_EQ('#', buffer[len]) << "count " << row.count;
        }
    }
}

TEST(WinString, PlatformSizePrefixesAreTranslated) {
    struct Row {
        const char* format;
        const char* expected;
    };
    char buffer[128];
    long long big = -1234567890123LL;
    unsigned long long ubig = 18446744073709551615ULL;
    // The value has 14 characters, more than the width of 13, so no padding is added.
    callVsnprintf(buffer, sizeof(buffer), "%13I64d|%I64u|%I64x", big, ubig, 255ULL);
    EXPECT_STREQ("-1234567890123|18446744073709551615|ff", buffer);
    // %% prints one percent sign, so the I64d after it is plain text.
    callVsnprintf(buffer, sizeof(buffer), "%I32d %lx %ld %%I64d", 7, 0xABCDu, -3);
    EXPECT_STREQ("7 abcd -3 %I64d", buffer);
    callVsnprintf(buffer, sizeof(buffer), "%S|%Iu", L"wide", (size_t)42);
    EXPECT_STREQ("wide|42", buffer);
    // Left-justified in 25 columns, then right-justified in 8.
    callVsnprintf(buffer, sizeof(buffer), "%-25s: %8u", "Clear", 3u);
    EXPECT_EQ(std::string("Clear                    :        3"), buffer);
}

TEST(WinString, VscprintfMeasuresWithoutTheZero) {
    EXPECT_EQ(5, callVscprintf("%s", "hello"));
    EXPECT_EQ(0, callVscprintf(""));
    // The width counts toward the length: 1 is padded to 13 characters.
    EXPECT_EQ(13, callVscprintf("%13I64d", 1LL));
    // A null format is refused with -1.
    EXPECT_EQ(-1, callVscprintf(nullptr));
}

TEST(WinString, StricmpIgnoresCaseOnly) {
    EXPECT_EQ(0, _stricmp("D:\\Ossa/Music.OGG", "d:\\ossa/music.ogg"));
    EXPECT_LT(_stricmp("abc", "abd"), 0);
    // With an equal prefix, the longer string sorts after, whatever the case.
    EXPECT_GT(_stricmp("abcd", "ABC"), 0);
    EXPECT_EQ(0, _strnicmp("HELLOx", "helloY", 5));
    // Six characters reach x against Y, which differ by more than case.
    EXPECT_NE(0, _strnicmp("HELLOx", "helloY", 6));
}
