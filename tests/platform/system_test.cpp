// Registry, language, COM, common controls and the WinMM timer capabilities.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string.h>

#include <string>

namespace {

// Writes the text into the test temp folder in binary mode, so the CRLF line ends reach the file
// exactly as written, and returns the path.
std::string writeFile(const char* name, const char* text) {
    std::string path = std::string(testing::TempDir()) + name;
    FILE* f = fopen(path.c_str(), "wb");
    fputs(text, f);
    fclose(f);
    return path;
}

// Covers a dword, a quoted number, a hex value continued onto the next line with a trailing
// backslash, escaped quotes and backslash, the default value "@", a line that is not a value, and
// a malformed dword.
const char* REG =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Corvane Software\\Trevanto]\r\n"
    "\"ResolutionWidth\"=dword:00000320\r\n"
    "\"ResolutionHeight\"=\"600\"\r\n"
    "\"multisampletype\"=dword:00000004\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  ff\r\n"
    "\"Name\"=\"a \\\"quoted\\\" \\\\ text\"\r\n"
    "@=\"default\"\r\n"
    "this line is not a value\r\n"
    "\"Broken\"=dword:xyz\r\n";

}  // namespace

TEST(Registry, ValuesComeWithTheirTypes) {
    // The setting must be made before the first registry call, because the registry is loaded from
    // this file.
    setenv("TRV_REGISTRY", writeFile("values.reg", REG).c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane Software\\Trevanto", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // size is in and out: it is set to the buffer size before each query because the call
    // overwrites it with the data size.
    DWORD type = 0, value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "ResolutionWidth", nullptr, &type, (LPBYTE)&value, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    EXPECT_EQ(value, 800u);
    // Names compare case-insensitively.
    size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "MultisampleType", nullptr, &type, (LPBYTE)&value, &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 4u);
    // A value stored as text reports its real type, REG_SZ, and its bytes.
    size = 4;
    type = 0;
    value = 0;
    EXPECT_EQ(RegQueryValueExA(key, "ResolutionHeight", nullptr, &type, (LPBYTE)&value, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // Three characters plus the terminating zero exactly fill the 4-byte buffer.
    EXPECT_EQ(size, 4u);  // "600" and its zero
    EXPECT_EQ(memcmp(&value, "600", 4), 0);
    char small[3];
    size = sizeof(small);
    // The decoded text is 17 characters plus its zero, 18 bytes. A 3-byte buffer gets
    // ERROR_MORE_DATA together with the size it needs.
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, (LPBYTE)small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 18u);
    char text[64];
    size = sizeof(text);
    ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, (LPBYTE)text, &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "a \"quoted\" \\ text");
    unsigned char blob[8];
    size = sizeof(blob);
    // The continued hex line joins with the first one, giving 01, 02 and ff, 3 bytes.
    ASSERT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(blob[2], 0xFF);
    size = 0;
    // A null name reads the "@" value. With no buffer, only the size is returned, 8 for "default"
    // and its zero.
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);  // "default"
    // The malformed dword is dropped while the file is read, so it answers the same as a name that
    // does not exist.
    EXPECT_EQ(RegQueryValueExA(key, "Broken", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is rejected.
    EXPECT_EQ(RegQueryValueExA(key, "ResolutionWidth", nullptr, &type, (LPBYTE)&value, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // After the first close, the handle is no longer valid.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // Parent keys exist; other keys and write access do not.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\corvane software", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
    unsetenv("TRV_REGISTRY");
}

TEST(Registry, MissingFileIsAnEmptyRegistry) {
    setenv("TRV_REGISTRY", (std::string(testing::TempDir()) + "no-such-file.reg").c_str(), 1);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane Software\\Trevanto", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // A null result pointer is rejected before the lookup.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    unsetenv("TRV_REGISTRY");
}

TEST(System, UserLanguageFromTheLocale) {
    struct Case {
        const char* lcAll;
        const char* lang;
        LANGID expected;
    } cases[] = {{nullptr, "de_DE.UTF-8", 0x0407}, {nullptr, "en_US.UTF-8", 0x0409}, {nullptr, "fr_FR", 0x040C},
                 {"de_AT.UTF-8", "en_US", 0x0C07}, {nullptr, "C", 0x0409},            {nullptr, "xx_YY", 0x0409},
                 {nullptr, nullptr, 0x0409}};
    // All three variables are cleared for each case so none carries over. The Austrian case shows
    // that LC_ALL wins over LANG, while "C", an unknown locale and no locale all give the same id
    // as en_US.
    for (const Case& c : cases) {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
        if (c.lcAll) setenv("LC_ALL", c.lcAll, 1);
        if (c.lang) setenv("LANG", c.lang, 1);
        EXPECT_EQ(GetUserDefaultLangID(), c.expected) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(System, ComCommonControlsAndTimerCaps) {
    // A second CoInitialize returns S_FALSE, and each call is matched by one CoUninitialize. A
    // non-null reserved pointer is rejected.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize((LPVOID)1), E_INVALIDARG);
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_DATE_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&icc));
    // A structure size of 3 does not match, so initialisation fails.
    icc.dwSize = 3;
    EXPECT_FALSE(InitCommonControlsEx(&icc));
    TIMECAPS caps = {1, 0};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof(caps)), (MMRESULT)TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    // A size of 3 is smaller than the structure, so it gets TIMERR_STRUCT.
    EXPECT_EQ(timeGetDevCaps(&caps, 3), (MMRESULT)TIMERR_STRUCT);
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), (MMRESULT)TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), (MMRESULT)TIMERR_NOERROR);
    // timeEndPeriod without a matching begin fails, and a period of 0 is refused.
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), (MMRESULT)TIMERR_NOCANDO);  // no matching begin
    EXPECT_EQ(timeBeginPeriod(0), (MMRESULT)TIMERR_NOCANDO);
    // The module has no string resources, and the failed lookup sets the last error.
    EXPECT_EQ(FindResourceExA(GetModuleHandleA(nullptr), RT_STRING, MAKEINTRESOURCEA(1), 1033), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);
}
