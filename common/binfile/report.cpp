#include "common/binfile/report.h"

#include <crtdbg.h>
#include <stdarg.h>
#include <string.h>
#include <windows.h>

#include <mutex>

int g_assertLevel = 0;
bool g_collectErrors = false;
String g_errorText;
// Closed until the program that logs opens it (openLog): a library, a tool or a test that only
// links this file leaves no log file behind.
std::ofstream g_log;

namespace {
std::mutex g_errorTextMutex;
}

bool openLog(const char* path) {
    if (g_log.is_open()) g_log.close();
    g_log.clear();
    g_log.open(path ? path : LOG_FILE_NAME, std::ios::out | std::ios::trunc);
    return g_log.is_open();
}

String lastErrorText() {
    std::lock_guard<std::mutex> guard(g_errorTextMutex);
    return g_errorText;
}

void setErrorText(const String& text) {
    std::lock_guard<std::mutex> guard(g_errorTextMutex);
    g_errorText = text;
}

void reportCheckFailed(const char* file, int line, const char* expressionText) {
    if (g_collectErrors) {
        setErrorText(String(expressionText, '"', '"', nullptr));
        return;
    }
    // The expression's text goes in as an argument: a '%' in it is not a conversion.
    if (_CrtDbgReport(_CRT_ASSERT, file, line, nullptr, "%s", expressionText) == 1)
        _CrtDbgBreak();
}

void reportErrorMessage(const char* file, int line, const char* message) {
    if (!message) message = "";
    if (g_collectErrors) {
        if (g_assertLevel >= 1) setErrorText(String(message));
        return;
    }
    int kind = g_assertLevel >= 1 ? _CRT_ERROR : _CRT_WARN;
    if (_CrtDbgReport(kind, file, line, nullptr, "%s", message) == 1) _CrtDbgBreak();
}

void reportErrorFormat(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    String text = String::formatV(format, args);
    va_end(args);
    if (g_collectErrors) {
        if (g_assertLevel >= 1) setErrorText(text);
        return;
    }
    int kind = g_assertLevel >= 1 ? _CRT_ERROR : _CRT_WARN;
    if (_CrtDbgReport(kind, file, line, nullptr, "%s", text.c_str()) == 1) _CrtDbgBreak();
}

std::string quotedName(const char* name) {
    if (!name) return std::string();
    const size_t most = 200;
    size_t length = strlen(name);
    if (length <= most) return name;
    return std::string(name, most) + "... (" + std::to_string(length) + " characters)";
}
