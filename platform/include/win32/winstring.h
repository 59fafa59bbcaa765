// The C run-time's string and formatting functions of the platform that the C library here
// lacks. Format strings take the platform's size prefixes (%I64d, %I64u, %I64x, %I32d, %Id).
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Case-insensitive comparison in the "C" locale: < 0, 0 or > 0.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);

// Formats at most count characters into buffer. Returns the length when it fits; when the
// text is exactly count characters long it is stored without a terminating zero and count is
// returned; when it is longer, the first count characters are stored (no zero) and -1 is
// returned. A negative result of the formatter itself also gives -1.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...);

// The number of characters the formatted text has, without the terminating zero; -1 when the
// format cannot be formatted.
int _vscprintf(const char* format, va_list args);
int _scprintf(const char* format, ...);

#ifdef __cplusplus
}
#endif
