/*
 * Loads a whole file into one buffer and tokenizes it in place. open zeroes every separator byte,
 * so each token is a zero-terminated run and nextToken only hands out pointers into the buffer.
 * Inside double quotes nothing is zeroed, and the quote bytes themselves become terminators. The
 * position always rests on a token start or at the end, because nextToken skips the zero run after
 * each token. The number readers parse the token that nextToken returns.
 */
#include "obr/textscript.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "common/binfile/binfile.h"

TextScript::TextScript(Binfile* file)
    : m_file(file), m_text(nullptr), m_size(0), m_position(0) {}

TextScript::~TextScript() { release(); }

void TextScript::release() {
    delete[] m_text;
    m_text = nullptr;
    m_size = 0;
    m_position = 0;
    m_lines.clear();
}

bool TextScript::open(const char* name) {
    release();
    if (!m_file || !m_file->open(name)) return false;
    int size = m_file->getSize();
    if (size < 0) size = 0;
    // One byte more than the file, so the final zero at m_size always fits, even for an empty
    // file.
    m_text = new (std::nothrow) char[(size_t)size + 1];
    if (!m_text) {
        m_file->close();
        return false;
    }
    int got = size > 0 ? m_file->read(m_text, size) : 0;
    m_file->close();
    // A short read shrinks the text to the bytes actually read, and a failed read leaves it empty.
    m_size = got > 0 ? std::min(got, size) : 0;
    bool quoted = false;
    for (int i = 0; i < m_size; ++i) {
        char& c = m_text[i];
        if (c == '"') {
            quoted = !quoted;
            c = 0;
            continue;
        }
        if (quoted) continue;
        // The comment is zeroed up to its line feed, which is then handled below like any other
        // line feed, so line counting stays right.
        if (c == ';') {
            while (i < m_size && m_text[i] != '\n') m_text[i++] = 0;
            if (i >= m_size) break;
        }
        // Offsets are pushed in rising order, which the binary search in lineNumber needs.
        if (m_text[i] == '\n') m_lines.push_back(i);
        if ((signed char)m_text[i] < 0x21) m_text[i] = 0;
    }
    m_text[m_size] = 0;
    m_position = 0;
    skipZeros();
    return true;
}

void TextScript::skipZeros() {
    while (m_position < m_size && m_text[m_position] == 0) ++m_position;
}

const char* TextScript::nextToken() {
    if (!m_text || m_position >= m_size) return "";
    const char* token = m_text + m_position;
    while (m_position < m_size && m_text[m_position] != 0) ++m_position;
    skipZeros();
    return token;
}

int TextScript::nextInt() {
    const char* t = nextToken();
    int v = 0;
    // A token is read as hex when its second character is x: "0x1F" gives 31, and "0xFFFFFFFF"
    // comes back as -1 after the cast.
    if (t[0] && (t[1] == 'x' || t[1] == 'X')) {
        unsigned u = 0;
        if (sscanf(t, "%x", &u) == 1) v = (int)u;
    } else {
        long long l = strtoll(t, nullptr, 10);
        // Decimal values are clamped to int: "3000000000" gives 2147483647.
        v = l > 0x7FFFFFFF ? 0x7FFFFFFF : l < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : (int)l;
    }
    return v;
}

float TextScript::nextFloat() {
    float v = 0;
    if (sscanf(nextToken(), "%f", &v) != 1) v = 0;
    return v;
}

float TextScript::nextTime() {
    std::string t = nextToken();
    size_t colon = t.find(':');
    size_t point = t.find('.');
    // "1:02.500" gives 62500, "1:30" gives 90000, "2.5" gives 2005 and "750" gives 750.
    if (colon != std::string::npos && point != std::string::npos && point > colon)
        return (float)(atof(t.substr(0, colon).c_str()) * 60000.0 +
                       atof(t.substr(colon + 1, point - colon - 1).c_str()) * 1000.0 +
                       atof(t.substr(point + 1).c_str()));
    if (colon != std::string::npos)
        return (float)(atof(t.substr(0, colon).c_str()) * 60000.0 +
                       atof(t.substr(colon + 1).c_str()) * 1000.0);
    if (point != std::string::npos)
        return (float)(atof(t.substr(0, point).c_str()) * 1000.0 +
                       atof(t.substr(point + 1).c_str()));
    return (float)atof(t.c_str());
}

int TextScript::lineNumber() const {
    return 1 + (int)(std::lower_bound(m_lines.begin(), m_lines.end(), m_position) -
                     m_lines.begin());
}
