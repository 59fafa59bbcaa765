// The demo's pictures: what each one shows, as a colour per pixel (x to the right, y down from the
// picture's top row). The generator writes them; the pixel test compares drawn frames with them.
#pragma once

#include <math.h>

namespace picturegen {

enum class Kind {
    JPEG_COLOUR,  // baseline JPEG, three components
    JPEG_GREY,    // baseline JPEG, one component
    BMP8,         // 8-bit palette BMP (the palette is the picture's distinct colours)
    BMP24,        // 24-bit BMP
    DDS_DXT1,     // DXT1 ".dds" with a full mip chain, its first row the picture's bottom row
};

struct Rgb {
    int r, g, b;
};

inline int clampByte(double v) { return v < 0 ? 0 : v > 255 ? 255 : (int)(v + 0.5); }
inline Rgb mix(Rgb a, Rgb b, double t) {
    return {clampByte(a.r + (b.r - a.r) * t), clampByte(a.g + (b.g - a.g) * t), clampByte(a.b + (b.b - a.b) * t)};
}
inline Rgb grey(int v) { return {v, v, v}; }
inline unsigned hash(unsigned v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    return v ^ (v >> 16);
}

// Wood grain: growth rings around a centre far to the left, warped a little, each ring a pale
// early wood turning into a thin dark late-wood line, with a knot below the middle.
inline Rgb wood(int x, int y) {
    double kx = x - 170.0, ky = y - 170.0, k = sqrt(kx * kx + ky * ky);
    double knot = 26.0 * exp(-k * k / 500.0);
    double dx = x + 260.0, dy = (y - 90.0) * 0.55;
    double r = sqrt(dx * dx + dy * dy) + 7.0 * sin(y * 0.019) + 0.8 * sin(y * 0.07 + x * 0.013) + knot;
    double phase = r / 17.0 - floor(r / 17.0);
    double late = pow(phase, 5.0);
    double streak = 0.05 * sin(x * 0.8 + 4.0 * sin(y * 0.05));
    Rgb c = mix({196, 146, 92}, {112, 66, 32}, late * 0.9 + 0.1 * phase + streak);
    if (k < 9) c = mix(c, {88, 50, 24}, 1.0 - k / 9.0);
    return c;
}

// Sky: deep blue at the top to a pale horizon at the bottom, a sun up right.
inline Rgb sky(int x, int y) {
    Rgb c = mix({34, 72, 168}, {206, 224, 246}, y / 127.0);
    double dx = x - 196.0, dy = y - 36.0, d = sqrt(dx * dx + dy * dy);
    if (d < 14) return {255, 244, 200};
    if (d < 30) return mix({255, 244, 200}, c, (d - 14) / 16.0);
    return c;
}

// Checker of 16-pixel cells: light grey with blue cells in the top half, green cells below.
inline Rgb checker(int x, int y) {
    if (((x / 16) + (y / 16)) % 2 == 0) return {224, 224, 224};
    return y < 64 ? Rgb{40, 48, 168} : Rgb{32, 144, 56};
}

// A logo: an orange ring round an upward white triangle on a dark blue field, a bar below.
inline Rgb logo(int x, int y) {
    Rgb field = mix({16, 24, 64}, {8, 8, 24}, y / 127.0);
    double dx = x - 128.0, dy = y - 56.0, d = sqrt(dx * dx + dy * dy);
    if (d >= 40 && d < 48) return {240, 144, 32};
    // Apex at (128, 24), base from (100, 76) to (156, 76).
    if (y >= 24 && y < 76 && fabs(x - 128.0) <= (y - 24) * 28.0 / 52.0) return {250, 250, 250};
    if (y >= 110 && y < 120 && x >= 48 && x < 208) return {240, 144, 32};
    return field;
}

// Bricks: 32 x 16 with grey mortar, each brick its own shade of red, darker towards the bottom.
inline Rgb bricks(int x, int y) {
    int row = y / 16;
    int shifted = x + (row % 2) * 16;
    if (y % 16 < 2 || shifted % 32 < 2) return {150, 146, 140};
    unsigned h = hash((unsigned)(row * 64 + shifted / 32));
    double shade = 0.8 + 0.2 * (h % 1000) / 999.0;
    double down = 1.0 - 0.35 * y / 127.0;
    return {clampByte(178 * shade * down), clampByte(64 * shade * down), clampByte(44 * shade * down)};
}

// An opacity map (black opaque, white clear): a black grille with round holes, and an upward
// black triangle in the top middle hole left solid.
inline Rgb grille(int x, int y) {
    double cx = (x % 32) - 15.5, cy = (y % 32) - 15.5;
    bool hole = cx * cx + cy * cy < 11.0 * 11.0;
    if (x / 32 == 1 && y / 32 == 0) {
        // Apex at (48, 6), base at y = 26 from 38 to 58.
        bool triangle = y >= 6 && y < 26 && fabs(x - 48.0) <= (y - 6) * 10.0 / 20.0;
        return triangle ? grey(0) : grey(255);
    }
    return hole ? grey(255) : grey(0);
}

// A bump height map: round domes on a 32-pixel grid, higher towards the top.
inline Rgb bumps(int x, int y) {
    double cx = (x % 32) - 15.5, cy = (y % 32) - 15.5, d = sqrt(cx * cx + cy * cy) / 14.0;
    double top = 1.0 - 0.5 * y / 127.0;
    double h = d < 1 ? cos(d * 1.5707963) * top : 0.0;
    return grey(clampByte(32 + 200 * h));
}

// A sign: yellow with a black border and an upward black arrow.
inline Rgb sign(int x, int y) {
    if (x < 4 || x >= 124 || y < 4 || y >= 60) return {16, 16, 16};
    // Head: apex (64, 10), base at y = 34 from 44 to 84; shaft 56..72 down to y = 54.
    bool head = y >= 10 && y < 34 && fabs(x - 64.0) <= (y - 10) * 20.0 / 24.0;
    bool shaft = y >= 34 && y < 54 && x >= 56 && x < 72;
    return head || shaft ? Rgb{16, 16, 16} : Rgb{248, 208, 24};
}

// One-pixel stripes (which block compression would smear): red, green, blue, white columns in the
// top half, the same as rows in the bottom half.
inline Rgb stripes(int x, int y) {
    static const Rgb colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    return y < 64 ? colours[x % 4] : colours[y % 4];
}

// A seven-segment digit (1, 2 or 3) in white on dark blue.
inline Rgb digit(int n, int x, int y) {
    // Segments a (top), b (top right), c (bottom right), d (bottom), e (bottom left), f (top left),
    // g (middle) over a 48 x 88 box at (40, 12), bars 10 thick.
    static const char* const lit[4] = {"", "bc", "abged", "abgcd"};
    const char* on = lit[n >= 1 && n <= 3 ? n : 0];
    int bx = x - 40, by = y - 12;
    auto is = [&](char s) {
        for (const char* p = on; *p; ++p)
            if (*p == s) return true;
        return false;
    };
    bool hit = false;
    if (bx >= 0 && bx < 48 && by >= 0 && by < 88) {
        bool left = bx < 10, right = bx >= 38, top = by < 10, middle = by >= 39 && by < 49, bottom = by >= 78;
        hit = (top && is('a')) || (middle && is('g')) || (bottom && is('d')) || (right && by < 44 && is('b')) ||
              (right && by >= 44 && is('c')) || (left && by >= 44 && is('e')) || (left && by < 44 && is('f'));
    }
    return hit ? Rgb{250, 250, 250} : Rgb{20, 28, 80};
}
inline Rgb digit1(int x, int y) { return digit(1, x, y); }
inline Rgb digit2(int x, int y) { return digit(2, x, y); }
inline Rgb digit3(int x, int y) { return digit(3, x, y); }

struct Picture {
    const char* name;  // below the data folder, '/' between folders
    Kind kind;
    int width, height;
    Rgb (*pixel)(int x, int y);
};

const Picture PICTURES[] = {
    {"pics/wood.jpg", Kind::JPEG_COLOUR, 256, 256, wood},
    {"pics/sky.jpg", Kind::JPEG_COLOUR, 256, 128, sky},
    {"pics/checker.bmp", Kind::BMP8, 128, 128, checker},
    {"pics/logo.bmp", Kind::BMP24, 256, 128, logo},
    {"pics/bricks.jpg.dds", Kind::DDS_DXT1, 128, 128, bricks},
    {"pics/grille_opacity.jpg", Kind::JPEG_GREY, 128, 128, grille},
    {"pics/bumps_height.jpg", Kind::JPEG_GREY, 128, 128, bumps},
    {"pics/sign_noscale.jpg", Kind::JPEG_COLOUR, 128, 64, sign},
    {"pics/stripes_nodxt.bmp", Kind::BMP24, 128, 128, stripes},
    {"pics/seq001.jpg", Kind::JPEG_COLOUR, 128, 128, digit1},
    {"pics/seq002.jpg", Kind::JPEG_COLOUR, 128, 128, digit2},
    {"pics/seq003.jpg", Kind::JPEG_COLOUR, 128, 128, digit3},
};

}  // namespace picturegen
