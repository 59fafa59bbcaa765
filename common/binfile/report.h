// The reporting convention: CHECK (an asserted expression) and REPORT_ERROR (a message), steered
// by g_assertLevel and g_collectErrors; and the log g_log.
//
// CHECK (expr): evaluated only when g_assertLevel > 2. When false: in collect mode the quoted
// explanation inside the expression's text (CHECK (x > 0 && "x must be positive")) replaces
// g_errorText; otherwise an assertion report. REPORT_ERROR (message) or (format, args...): an
// error report (a warning at level 0); in collect mode it replaces g_errorText, at level 1 and
// above only. Execution always continues.
#pragma once

#include <fstream>
#include <string>

#include "common/binfile/str.h"

extern int g_assertLevel;
extern bool g_collectErrors;
extern String g_errorText;
// The log: plain text, one message per line. It stays closed (writes to it are lost) until the
// program's start-up opens it with openLog; the start-up closes it as its last step.
extern std::ofstream g_log;

// The player's log, in its working folder.
const char* const LOG_FILE_NAME = "obr.out";

// (Re)opens g_log on the file at path (LOG_FILE_NAME when null), created empty; a log that was
// open is closed first. False when the file cannot be created (the writes are then lost).
bool openLog(const char* path = LOG_FILE_NAME);

// g_errorText is written under this lock (reports also come from the sound refill thread);
// a copy taken through lastErrorText is consistent.
String lastErrorText();
void setErrorText(const String& text);

// A name as a message quotes it: whole up to 200 characters, else its first 200, "..." and its
// length ("... (n characters)"). A null name is empty.
std::string quotedName(const char* name);
inline std::string quotedName(const std::string& name) { return quotedName(name.c_str()); }

void reportCheckFailed(const char* file, int line, const char* expressionText);
void reportErrorMessage(const char* file, int line, const char* message);
void reportErrorFormat(const char* file, int line, const char* format, ...);

inline void reportError(const char* file, int line, const char* message) {
    reportErrorMessage(file, line, message);
}
template <typename... Args>
inline void reportError(const char* file, int line, const char* format, Args... args) {
    reportErrorFormat(file, line, format, args...);
}

#define CHECK(expr)                                                  \
    do {                                                             \
        if (g_assertLevel > 2 && !(expr))                            \
            reportCheckFailed(__FILE__, __LINE__, #expr);            \
    } while (0)

#define REPORT_ERROR(...) reportError(__FILE__, __LINE__, __VA_ARGS__)
