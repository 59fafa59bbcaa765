// Assertions of the containers, the archive and the decoders: always active, whatever the
// reporting level; they report through the debug run-time and execution continues.
#pragma once

#include <crtdbg.h>

#define ALWAYS_ASSERT(expr)                                                          \
    do {                                                                             \
        if (!(expr) && _CrtDbgReport(_CRT_ASSERT, __FILE__, __LINE__, nullptr, "%s", \
                                     #expr) == 1)                                    \
            _CrtDbgBreak();                                                          \
    } while (0)

// The same with a text of its own in place of the expression's.
#define ALWAYS_ASSERT_TEXT(expr, text)                                                \
    do {                                                                             \
        if (!(expr) && _CrtDbgReport(_CRT_ASSERT, __FILE__, __LINE__, nullptr, "%s", \
                                     text) == 1)                                     \
            _CrtDbgBreak();                                                          \
    } while (0)

// Debug output lines, outside the reporting convention (warning-kind reports).
#define DEBUG_OUTPUT(...)                                                           \
    do {                                                                            \
        if (_CrtDbgReport(_CRT_WARN, __FILE__, __LINE__, nullptr, __VA_ARGS__) == 1) \
            _CrtDbgBreak();                                                         \
    } while (0)
