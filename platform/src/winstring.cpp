// _stricmp and the platform's printf family, with its size prefixes translated.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

namespace {

int lowerC(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Rewrites the platform's length prefixes into this C library's: I64 -> ll, I32 -> (none),
// I -> z, l on integer conversions -> (none, long is 32 bits there), w -> l, and %S / %C (wide
// text in a narrow format) -> %ls / %lc. Returns false when nothing needed rewriting.
bool translateFormat(const char* in, std::string& out) {
    bool changed = false;
    const char* p = in;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        if (*p == '%') {
            out += *p++;
            continue;
        }
        while (*p && strchr("-+ #0'", *p)) out += *p++;
        while (*p && (isdigit((unsigned char)*p) || *p == '*')) out += *p++;
        if (*p == '.') {
            out += *p++;
            while (*p && (isdigit((unsigned char)*p) || *p == '*')) out += *p++;
        }
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            out += "ll";
            p += 3;
            changed = true;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
            changed = true;
        } else if (p[0] == 'I') {
            out += 'z';
            p += 1;
            changed = true;
        } else if (p[0] == 'l' && p[1] == 'l') {
            out += "ll";
            p += 2;
        } else if (p[0] == 'l' && p[1] && strchr("diuxXo", p[1])) {
            p += 1;
            changed = true;
        } else if (p[0] == 'w') {
            out += 'l';
            p += 1;
            changed = true;
        } else {
            while (*p && strchr("hlLqjzt", *p)) out += *p++;
        }
        if (*p == 'S' || *p == 'C') {
            out += 'l';
            out += (char)(*p == 'S' ? 's' : 'c');
            ++p;
            changed = true;
        } else if (*p) {
            out += *p++;
        }
    }
    return changed;
}

// The format as this C library takes it; storage holds a rewritten copy when one is needed.
const char* nativeFormat(const char* format, std::string& storage) {
    if (!strchr(format, '%')) return format;
    return translateFormat(format, storage) ? storage.c_str() : format;
}

}  // namespace

extern "C" {

int _stricmp(const char* a, const char* b) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (;; ++x, ++y) {
        int d = lowerC(*x) - lowerC(*y);
        if (d != 0 || *x == 0) return d;
    }
}

int _strnicmp(const char* a, const char* b, size_t count) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (; count > 0; --count, ++x, ++y) {
        int d = lowerC(*x) - lowerC(*y);
        if (d != 0 || *x == 0) return d;
    }
    return 0;
}

int _vscprintf(const char* format, va_list args) {
    if (!format) return -1;
    std::string storage;
    const char* f = nativeFormat(format, storage);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, f, copy);
    va_end(copy);
    return n < 0 ? -1 : n;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    if (!format || (!buffer && count > 0)) return -1;
    std::string storage;
    const char* f = nativeFormat(format, storage);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(count > 0 ? buffer : nullptr, count, f, copy);
    va_end(copy);
    if (n < 0) return -1;
    if ((size_t)n < count) return n;
    // Too long for a terminating zero: store the first count characters only.
    if (count > 0) {
        std::string whole((size_t)n + 1, '\0');
        va_copy(copy, args);
        vsnprintf(&whole[0], whole.size(), f, copy);
        va_end(copy);
        memcpy(buffer, whole.data(), count);
    }
    return (size_t)n == count ? n : -1;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

int _scprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vscprintf(format, args);
    va_end(args);
    return n;
}

}  // extern "C"
