// String: an Array of char that always ends in one terminating zero (size = length + 1).
#pragma once

#include <stdarg.h>
#include <wchar.h>

#include "common/binfile/array.h"

class String : public Array<char> {
public:
    String();
    String(const char* text);  // null gives the empty string
    String(const String& other);
    String(const wchar_t* text);
    explicit String(double v);  // "%.8g" with '.' as the decimal separator in any locale
    // The characters strictly between the first open and the last close of text; fallback
    // (or the empty string for null) when they do not enclose at least one character.
    String(const char* text, char open, char close, const char* fallback);

    static String format(const char* fmt, ...);
    static String formatV(const char* fmt, va_list args);

    // Replaces the contents with the multibyte form of text; characters the current locale
    // cannot convert end the text there. Returns the number of bytes converted.
    int assignWide(const wchar_t* text);
    // A new[] wide copy that the caller deletes; an unconvertible byte ends the copy there.
    wchar_t* toWide() const;

    const char* c_str() const { return m_data ? m_data : ""; }
    int length() const { return m_size - 1; }
    bool isEmpty() const { return m_size < 2; }
    void clear();

    String& operator=(const char* text);
    String& operator=(const String& other);

    // Writes text with its terminating zero at pos, growing as needed.
    void putAt(int pos, const char* text);
    int append(const char* text);

    String& operator+=(const char* text);
    String& operator+=(int v);
    String& operator+=(unsigned v);
    String& operator+=(double v);
    String& operator+=(const String& other);
};

String hexString(unsigned long v);

// Formats into one static buffer of 256 bytes (at most 255 characters, always terminated);
// each call overwrites the previous result.
char* formatStatic(const char* fmt, ...);

// Replaces every ',' by '.' in place.
char* commaToPoint(char* text);
