// Picture files built in memory for the picture tests.
#pragma once

#include <stddef.h>

#include <string>

inline void put32(std::string& s, size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> 8 * i & 0xFF);
}

// A 24-bit BMP, bottom row first, of pixel(x, y) (0x00RRGGBB) with y counted from the top.
template <typename F>
inline std::string bmp24(int w, int h, F pixel) {
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, (unsigned)w);
    put32(s, 22, (unsigned)h);
    s[26] = 1;
    s[28] = 24;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            unsigned c = pixel(x, y);
            s += (char)(c & 0xFF);
            s += (char)(c >> 8 & 0xFF);
            s += (char)(c >> 16 & 0xFF);
        }
        s += std::string((size_t)(w % 4), '\0');
    }
    put32(s, 2, (unsigned)s.size());
    return s;
}

