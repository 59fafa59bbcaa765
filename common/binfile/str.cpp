/*
 * Builds and edits String's terminated char arrays on top of Array's set, setSize, setRange and
 * assign, keeping size at length plus one. Printf-style text goes through formatV, which tries a
 * stack buffer before sizing an exact one. Numbers go through the shared formatStatic buffer and
 * commaToPoint, and are copied out before any later formatStatic call. Wide and multibyte
 * conversions follow the current C locale and cut the text at the first character that does not
 * convert, rather than failing.
 */
#include "common/binfile/str.h"

#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <windows.h>

#include <string.h>

String::String() { set(0, 0); }

String::String(const char* text) {
    if (!text) text = "";
    assign(text, (int)strlen(text) + 1);
}

String::String(const String& other) : Array<char>() { assign(other); }

String::String(const wchar_t* text) {
    set(0, 0);
    assignWide(text);
}

String::String(double v) {
    const char* text = commaToPoint(formatStatic("%.8g", v));
    assign(text, (int)strlen(text) + 1);
}

// Example: for x > 0 && "ok", first is the opening quote and last the closing one, so n = 2 and
// the string holds ok with size 3. A lone quote makes first equal last, which selects fallback.
String::String(const char* text, char open, char close, const char* fallback) {
    const char* first = text ? strchr(text, open) : nullptr;
    const char* last = text ? strrchr(text, close) : nullptr;
    if (first && last && last > first + 1) {
        int n = (int)(last - first - 1);
        setSize(n + 1);
        memcpy(m_data, first + 1, (size_t)n);
        m_data[n] = 0;
        return;
    }
    if (!fallback) fallback = "";
    assign(fallback, (int)strlen(fallback) + 1);
}

String String::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    String result = formatV(fmt, args);
    va_end(args);
    return result;
}

String String::formatV(const char* fmt, va_list args) {
    String result;
    if (!fmt) return result;
    // Most texts fit a small buffer, messages quoting two shortened names included: they are
    // formatted once.
    char small[1024];
    // Each vprintf-family call consumes its va_list, so every pass (fit, count, write) works on
    // its own va_copy of args.
    va_list copy;
    va_copy(copy, args);
    const int fits = _vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // Zero characters keep the default empty string. A negative or too-large result falls through
    // to measuring the exact length with _vscprintf.
    if (fits >= 0 && (size_t)fits < sizeof small) {
        if (fits > 0) result.assign(small, fits + 1);
        return result;
    }
    va_copy(copy, args);
    int n = _vscprintf(fmt, copy);
    va_end(copy);
    if (n <= 0) return result;
    result.setSize(n + 1);
    va_copy(copy, args);
    int written = _vsnprintf(result.m_data, (size_t)n + 1, fmt, copy);
    va_end(copy);
    // If the sized write fails, the terminator is forced at n and the size is cut to what was
    // written, so size stays length plus one.
    if (written < 0) {
        result.m_data[n] = 0;
        result.setSize((int)strlen(result.m_data) + 1);
    }
    return result;
}

int String::assignWide(const wchar_t* text) {
    clear();
    if (!text) return 0;
    // With a null destination, wcstombs counts the needed bytes without the terminator, or returns
    // (size_t)-1 when some character does not convert.
    size_t needed = wcstombs(nullptr, text, 0);
    if (needed != (size_t)-1) {
        setSize((int)needed + 1);
        size_t converted = wcstombs(m_data, text, needed + 1);
        if (converted == (size_t)-1) converted = 0;
        m_data[converted] = 0;
        setSize((int)converted + 1);
        return (int)converted;
    }
    // Some character has no multibyte form here: keep the text up to it.
    mbstate_t state;
    memset(&state, 0, sizeof(state));
    char piece[MB_LEN_MAX];
    int total = 0;
    // Characters convert one at a time through the shared shift state. Bytes already written stay,
    // so the text ends just before the first failing character.
    for (const wchar_t* w = text; *w; ++w) {
        size_t n = wcrtomb(piece, *w, &state);
        if (n == (size_t)-1) break;
        setRange(total, piece, (int)n);
        total += (int)n;
    }
    set(total, 0);
    setSize(total + 1);
    return total;
}

wchar_t* String::toWide() const {
    const char* text = c_str();
    size_t needed = mbstowcs(nullptr, text, 0);
    if (needed == (size_t)-1) {
        // Stop at the first byte sequence that does not convert.
        mbstate_t state;
        memset(&state, 0, sizeof(state));
        size_t count = 0;
        const char* p = text;
        size_t left = strlen(text);
        // Each converted character takes at least one byte, so strlen + 1 wide characters hold the
        // result and its terminator.
        wchar_t* out = new wchar_t[left + 1];
        while (left > 0) {
            wchar_t w;
            size_t n = mbrtowc(&w, p, left, &state);
            if (n == (size_t)-1 || n == (size_t)-2 || n == 0) break;
            out[count++] = w;
            p += n;
            left -= n;
        }
        out[count] = 0;
        return out;
    }
    wchar_t* out = new wchar_t[needed + 1];
    mbstowcs(out, text, needed + 1);
    out[needed] = 0;
    return out;
}

void String::clear() {
    Array<char>::clear();
    set(0, 0);
}

String& String::operator=(const char* text) {
    if (!text) text = "";
    assign(text, (int)strlen(text) + 1);
    return *this;
}

String& String::operator=(const String& other) {
    if (this != &other) assign(other);
    return *this;
}

void String::putAt(int pos, const char* text) {
    if (!text) text = "";
    setRange(pos, text, (int)strlen(text) + 1);
}

int String::append(const char* text) {
    // The appended text's first byte overwrites the old terminator. The return value is where the
    // appended text starts.
    int pos = length();
    putAt(pos, text);
    return pos;
}

String& String::operator+=(const char* text) {
    append(text);
    return *this;
}

String& String::operator+=(int v) {
    append(formatStatic("%d", v));
    return *this;
}

String& String::operator+=(unsigned v) {
    append(formatStatic("%u", v));
    return *this;
}

String& String::operator+=(double v) {
    append(commaToPoint(formatStatic("%.8g", v)));
    return *this;
}

String& String::operator+=(const String& other) {
    // Also for s += s: the range is read before a grown string lets go of its old block.
    setRange(length(), other.m_data, other.m_size);
    return *this;
}

String hexString(unsigned long v) { return String(formatStatic("%lx", v)); }

char* formatStatic(const char* fmt, ...) {
    static char buffer[256];
    va_list args;
    va_start(args, fmt);
    int n = _vsnprintf(buffer, sizeof(buffer), fmt ? fmt : "", args);
    va_end(args);
    // _vsnprintf leaves the buffer unterminated when the text does not fit, so the last byte is
    // zeroed here.
    if (n < 0 || n >= (int)sizeof(buffer)) buffer[sizeof(buffer) - 1] = 0;
    return buffer;
}

char* commaToPoint(char* text) {
    for (char* p = text; p && *p; ++p) {
        if (*p == ',') *p = '.';
    }
    return text;
}
