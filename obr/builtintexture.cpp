/*
 * Fills device textures with computed pictures. Each generator creates a texture of fixed size,
 * locks its level 0 through lockLevel0, writes one 32-bit ARGB texel per pixel row by row using
 * the locked pitch, then unlocks and calls finish. A generator returns early, with nothing locked,
 * when create returns less than 1 or no texture can be locked. The flare star and the noise
 * helpers share one integer hash, noiseBits.
 */
#include "obr/builtintexture.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "common/binfile/report.h"
#include "obr/3dmath.h"
#include "obr/image.h"

namespace {

const char* const g_flareNames[] = {"(flare)", "(flare BRIGHTCTR)", "(flare EVENCTR)",
                                    "(flare DIMCTR)", "(flare RING)"};
const int FLARE_KINDS = 5;

// h keeps 31 bits, so h / 2^30 lies in 0 .. 2 and the result lies in -1 .. 1. Equal n always give
// equal noise.
float noiseBits(uint32_t n) {
    uint32_t m = n * 71u;
    m = (m << 13) ^ m;
    uint32_t h = (m * (m * m * 15731u + 789221u) + 1376312589u) & 0x7FFFFFFFu;
    return 1.0f - (float)((double)h / 1073741824.0);
}

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

DWORD grey(int v) { return 0xFF000000u | (DWORD)v * 0x010101u; }

}  // namespace

SpecialTexture::SpecialTexture(Engine* engine, int kind) : Texture(engine, TEX_CONVERT | TEX_MIPMAPS) {
    if (kind == 5)
        generateTexcoordMap();
    else if (kind == 7)
        generateParticle();
}

Texture* SpecialTexture::clone() { return new SpecialTexture(*this); }

float SpecialTexture::noise1D(int n) { return noiseBits((uint32_t)n); }

// Between integers: with noise 0.2 at floor(x) = 3 and -0.4 at 4, x = 3.25 gives 0.2 + (-0.6) *
// 0.25 = 0.05.
double SpecialTexture::smoothNoise1D(double x) {
    double f = floor(x);
    uint32_t n = (uint32_t)(int)f;
    double a = noiseBits(n), b = noiseBits(n + 1u);
    return a + (b - a) * (x - f);
}

// Pitch is in bytes and may exceed the row width. Dividing by 4 gives texels per row for 32-bit
// texels, which the callers use to step from row to row.
DWORD* SpecialTexture::lockLevel0(int* pitchInTexels) {
    IDirect3DTexture9* texture = getFirstTexture();
    D3DLOCKED_RECT lock;
    if (!texture || FAILED(texture->LockRect(0, &lock, nullptr, 0))) return nullptr;
    *pitchInTexels = lock.Pitch / 4;
    return (DWORD*)lock.pBits;
}

void SpecialTexture::generateFlare(int kind) {
    if (kind < 0 || kind >= FLARE_KINDS) {
        REPORT_ERROR("Flare texture: unknown kind %d\n", kind);
        return;
    }
    const int w = 512, h = 512;
    if (create(w, h, TEX_MIPMAPS | TEX_COLOR, "") < 1) return;
    int pitch = 0;
    DWORD* texels = lockLevel0(&pitch);
    if (!texels) return;
    const double pi = 3.14159265358979323846;
    for (int y = 0; y < h; ++y) {
        DWORD* row = texels + (size_t)y * pitch;
        for (int x = 0; x < w; ++x) {
            // The half-texel shift keeps the centre off an exact zero, so the smallest squared
            // distance is 0.5 and logf in case 1 never sees 0.
            float dx = (float)(x - w / 2) - 0.5f, dy = (float)(y - h / 2) - 0.5f;
            float d = hypotf(dx, dy);
            int v = 0;
            switch (kind) {
                case 1: {
                    float l = logf(dx * dx + dy * dy);
                    // When l < 0 (squared distance below 1) the value saturates. Beyond that, 5.86
                    // / l - 0.53 falls: l = 4 (distance about 7.4) gives 0.935 and 238, and it
                    // reaches 0 near l = 11.06, a distance of about 252.
                    v = l < 0.0f ? 255 : clampByte((int)((5.86 / l - 0.53) * 255.0));
                    break;
                }
                case 2: {
                    // d^6 / 2^40 stays small near the centre and reaches 255 at d of about 256.
                    // The disc is flat and bright, then drops steeply to 0 at the half width.
                    double d6 = pow((double)d, 6.0) / 1099511627776.0;  // 2^40
                    double g = 255.0 - d6;
                    v = g <= 0.0 ? 0 : (int)g;
                    break;
                }
                case 3: {
                    double g = 255.0 - sqrt((double)d) * 16.0;
                    v = g <= 0.0 ? 0 : (int)g;
                    break;
                }
                case 4: {
                    // r0 = 512 * 0.084375 = 43.2 texels. q is the distance from that circle in
                    // units of 0.07 * r0 (about 3.02 texels), so a ring about 6 texels wide peaks
                    // at 255 on the circle.
                    double r0 = w * 0.084375;
                    double q = fabs((d - r0) / (r0 * 0.07));
                    v = q < 1.0 ? (int)((1.0 - q) * 255.0) : 0;
                    break;
                }
                default: {
                    int r = (int)d;
                    // a runs over pi/4 .. 9pi/4, so k climbs from 5 to 37. Its fractional part,
                    // shifted by the noise, makes 32 uneven rays. The noise plus k stays above 4,
                    // so fmod never sees a negative value.
                    double a = atan2((double)dx, (double)dy) + pi + pi / 4.0;
                    double k = a / pi * 16.0 + 1.0;
                    double c = fmod(smoothNoise1D(a * 10.0) + k, 1.0);
                    double o = fabs((c - 0.5) * 3.3);
                    // The ray value o (0 .. 1.65) fades as 1 / (0.2 r + 1). At r = 0 with o =
                    // 1.65, u = 0.165 and v = 255 - 212 = 43.
                    double u = o * 0.1 / (2.0 * r * 0.1 + 1.0);
                    v = 255 - clampByte((int)((1.0 - u) * 255.0));
                    break;
                }
            }
            row[x] = grey(v);
        }
    }
    getFirstTexture()->UnlockRect(0);
    setName(g_flareNames[kind]);
    finish();
}

void SpecialTexture::generateParticle() {
    const int w = 128, h = 128;
    if (create(w, h, TEX_MIPMAPS | TEX_COLOR, "(particle)") < 1) return;
    int pitch = 0;
    DWORD* texels = lockLevel0(&pitch);
    if (!texels) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The same value goes into all four channels, so alpha follows brightness: at distance
            // 32 from (64, 64), f = 0.5 * 0.675 = 0.3375.
            float f = (1.0f - sqrtf((float)((x - 64) * (x - 64) + (y - 64) * (y - 64))) / 64.0f) *
                      0.675f;
            texels[(size_t)y * pitch + x] = Color(f, f, f, f).toARGB();
        }
    getFirstTexture()->UnlockRect(0);
    finish();
}

void SpecialTexture::generateTexcoordMap() {
    const int w = 256;
    if (create(w, 1, TEX_COLOR, "(texcoord 1D map)") < 1) return;
    int pitch = 0;
    DWORD* texels = lockLevel0(&pitch);
    if (!texels) return;
    for (int i = 0; i < w; ++i) texels[i] = (DWORD)i * 0x01010101u;
    getFirstTexture()->UnlockRect(0);
    finish();
}

void SpecialTexture::generateSpot(float brightness, float falloff, float coneAngle) {
    const int w = 512, h = 512;
    if (create(w, h, TEX_MIPMAPS | TEX_COLOR, "(Spot)") < 1) return;
    int pitch = 0;
    DWORD* texels = lockLevel0(&pitch);
    if (!texels) return;
    const float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f;
    const float tanCone = tanf(coneAngle);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // gx and gy run from -1 to 1 edge to edge. atan(r * tan(cone)) equals the cone angle
            // at r = 1, so the lit circle touches the edges and the corners stay dark.
            float gx = (x - cx) / cx, gy = (y - cy) / cy;
            float o = coneAngle - atanf(sqrtf(gx * gx + gy * gy) * tanCone);
            float t;
            // o is the angle left inside the cone. The light ramps from 0 at the cone edge to
            // brightness * 8 once o reaches falloff; brightness 0.1, falloff 0.1 and o = 0.05 give
            // 0.4.
            if (o <= 0.0f)
                t = 0.0f;
            else if (o >= falloff)
                t = brightness * 8.0f;
            else
                t = o * brightness * 8.0f / falloff;
            DWORD texel = Color(t, t, t).toARGB();
            // A texel whose colour channels are all 0 is written as 0, alpha included.
            texels[(size_t)y * pitch + x] = (texel & 0xFFFFFF) ? texel : 0;
        }
    getFirstTexture()->UnlockRect(0);
    finish();
}

void SpecialTexture::generateVfm() {
    const int w = 256, h = 256;
    if (create(w, h, TEX_COLOR, "(vfm)") < 1) return;
    int pitch = 0;
    DWORD* texels = lockLevel0(&pitch);
    if (!texels) return;
    auto channel = [](double c) { return (DWORD)(int)((c > 1.0 ? 1.0 : c) * 255.0); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = 2.0 * x / w - 1.0, b = 2.0 * y / h - 1.0;
            // a * b - sa * sb is the cosine of the summed angles whose cosines are a and b. The
            // even power 40 keeps only values near plus or minus 1, which gives a narrow
            // highlight.
            double sa = sqrt(1.0 - a * a), sb = sqrt(1.0 - b * b);
            double s = pow(a * b - sa * sb, 40.0);
            // Only upward clamping is needed, since every channel is at least 0.3. At the centre
            // (a = b = 0) s = 1, so red 0.7 gives 178 while green 1.0 and blue 1.3 give 255.
            DWORD red = channel(0.0 * sa + 0.3 + 0.4 * s);
            DWORD green = channel(0.3 * sa + 0.3 + 0.4 * s);
            DWORD blue = channel(0.6 * sa + 0.3 + 0.4 * s);
            texels[(size_t)y * pitch + x] = 0xFF000000u | red << 16 | green << 8 | blue;
        }
    getFirstTexture()->UnlockRect(0);
    finish();
}

void SpecialTexture::generateFont(const char* text, Image* font) {
    if (!font) {
        REPORT_ERROR("Missing font bitmap !!!\n");
        g_log << "Missing font bitmap !!!" << std::endl;
        return;
    }
    const int w = 128, h = 16, glyphWidth = 7, glyphHeight = 11, maxChars = 18;
    if (create(w, h, TEX_ALPHA_MAP, "") < 1) return;
    int pitch = 0;
    DWORD* texels = lockLevel0(&pitch);
    if (!texels) return;
    for (int y = 0; y < h; ++y) memset(texels + (size_t)y * pitch, 0, (size_t)w * 4);
    int length = text ? (int)strnlen(text, maxChars) : 0;
    for (int j = 0; j < length; ++j) {
        // Code 32 starts at font column 0 (32 * 7 = 224). Lower codes start left of the picture,
        // and their pixels are skipped below.
        int left = (unsigned char)text[j] * glyphWidth - 224;
        for (int gy = 0; gy < glyphHeight && gy < font->getHeight(); ++gy)
            for (int gx = 0; gx < glyphWidth; ++gx) {
                int fx = left + gx;
                if (fx < 0 || fx >= font->getWidth()) continue;
                unsigned p = font->getPixel(fx, gy);
                int grey = (int)(((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3);
                // Darker font pixels become more opaque: alpha = 255 - the average of the three
                // colour bytes, with colour 0. Glyph j sits at column 2 + 7j and row 2 + gy, so 18
                // glyphs end at column 127.
                texels[(size_t)(2 + gy) * pitch + 2 + glyphWidth * j + gx] = (DWORD)(255 - grey) << 24;
            }
    }
    getFirstTexture()->UnlockRect(0);
    finish();
}
