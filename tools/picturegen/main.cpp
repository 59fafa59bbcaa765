// picturegen FOLDER: writes the demo's pictures (pictures.h) below FOLDER.
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <squish.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pictures.h"

using namespace picturegen;

namespace {

// Stores the low 16 bits of v with the low byte first, which is the little-endian order that both
// the BMP and DDS headers use.
void put16(std::vector<unsigned char>& b, unsigned v) {
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
}
// Writes two little-endian halves with the low half first, so 0x12345678 becomes the bytes 78 56
// 34 12.
void put32(std::vector<unsigned char>& b, unsigned v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a short write. The result is true only when every byte was written
    // and the close succeeded.
    return fclose(f) == 0 && ok;
}

// A BMP with BITMAPINFOHEADER, rows bottom-up; 8-bit pictures get a palette of their colours.
bool writeBMP(const std::string& path, const Picture& p, int bits) {
    std::vector<Rgb> palette;
    std::vector<int> indices;
    // Indices are gathered top-down, with row y starting at y*width, so the bottom-up writer below
    // can look up any row. The linear search keeps palette entries in first-seen order.
    if (bits == 8) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                Rgb c = p.pixel(x, y);
                size_t i = 0;
                while (i < palette.size() && (palette[i].r != c.r || palette[i].g != c.g || palette[i].b != c.b)) ++i;
                if (i == palette.size()) {
                    // A 257th distinct colour cannot be addressed by an 8-bit index, so the whole
                    // write fails instead of approximating.
                    if (palette.size() == 256) return false;
                    palette.push_back(c);
                }
                indices.push_back((int)i);
            }
    }
    // Each row is padded to a multiple of four bytes. A 128-wide 24-bit row is 384 bytes and
    // already aligned, while a width of 5 at 24 bits gives 15 bytes, rounded up to 16.
    unsigned rowBytes = ((unsigned)p.width * (unsigned)bits / 8 + 3) & ~3u;
    // The file header takes 14 bytes, the info header 40, and each palette entry 4. A 24-bit
    // picture has an empty palette, so its pixels start at byte 54.
    unsigned offset = 14 + 40 + (unsigned)palette.size() * 4;
    std::vector<unsigned char> b;
    b.push_back('B');
    b.push_back('M');
    // The total file size is the pixel offset plus every padded row.
    put32(b, offset + rowBytes * (unsigned)p.height);
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, (unsigned)p.width);
    put32(b, (unsigned)p.height);
    put16(b, 1);
    put16(b, (unsigned)bits);
    put32(b, 0);  // BI_RGB
    put32(b, rowBytes * (unsigned)p.height);
    // Both resolutions are 2835 pixels per metre, about 72 dpi.
    put32(b, 2835);
    put32(b, 2835);
    // This is the count of colours used, zero for 24-bit.
    put32(b, (unsigned)palette.size());
    put32(b, 0);
    // Palette entries are stored blue, green, red, then a reserved zero byte.
    for (const Rgb& c : palette) {
        b.push_back((unsigned char)c.b);
        b.push_back((unsigned char)c.g);
        b.push_back((unsigned char)c.r);
        b.push_back(0);
    }
    // A positive height in the header means rows run bottom-up, so the picture's last row is
    // written first.
    for (int y = p.height - 1; y >= 0; --y) {
        size_t start = b.size();
        for (int x = 0; x < p.width; ++x) {
            if (bits == 8) {
                b.push_back((unsigned char)indices[(size_t)y * p.width + x]);
            } else {
                Rgb c = p.pixel(x, y);
                b.push_back((unsigned char)c.b);
                b.push_back((unsigned char)c.g);
                b.push_back((unsigned char)c.r);
            }
        }
        while (b.size() - start < rowBytes) b.push_back(0);
    }
    return writeFile(path, b);
}

bool writeJPEG(const std::string& path, const Picture& p, bool grey) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = (JDIMENSION)p.width;
    cinfo.image_height = (JDIMENSION)p.height;
    // Grey output takes only the red channel. The grey pictures in pictures.h are built with
    // grey(), whose channels are equal.
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space has to be set before this call.
    jpeg_set_defaults(&cinfo);
    // Quality is 92, and TRUE forces baseline-compatible quantisation tables.
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The buffer is sized for three components even in grey mode, which then uses only the first
    // width bytes.
    std::vector<unsigned char> row((size_t)p.width * 3);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            Rgb c = p.pixel(x, y);
            if (grey) {
                row[x] = (unsigned char)c.r;
            } else {
                row[x * 3 + 0] = (unsigned char)c.r;
                row[x * 3 + 1] = (unsigned char)c.g;
                row[x * 3 + 2] = (unsigned char)c.b;
            }
        }
        // One scanline is passed per call, top row first.
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the compressed data into f, so f is closed only after this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return fclose(f) == 0;
}

// A DXT1 ".dds" with every mip level (box-averaged), stored as the engine's write-back stores a
// picture: the first row of each level is the picture's bottom row.
bool writeDDS(const std::string& path, const Picture& p) {
    std::vector<unsigned char> rgba((size_t)p.width * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // The source is flipped vertically here, so row 0 of rgba, and of every level derived
            // from it, is the picture's bottom row.
            Rgb c = p.pixel(x, p.height - 1 - y);
            unsigned char* t = &rgba[((size_t)y * p.width + x) * 4];
            t[0] = (unsigned char)c.r;
            t[1] = (unsigned char)c.g;
            t[2] = (unsigned char)c.b;
            t[3] = 255;
        }
    int levels = 1;
    // Each side halves until it reaches 1, and every step adds a level. For 256x128 that gives
    // 256x128, 128x64 and so on down to 2x1 and 1x1, which is 9 levels. A 128x128 picture gives 8
    // levels.
    for (int w = p.width, h = p.height; w > 1 || h > 1; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) ++levels;
    std::vector<unsigned char> b;
    b.insert(b.end(), {'D', 'D', 'S', ' '});
    // The header size of 124 does not count the four-byte magic.
    put32(b, 124);
    put32(b, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);  // caps, height, width, format, mips, size
    put32(b, (unsigned)p.height);
    put32(b, (unsigned)p.width);
    // The linear size of the top level: 128x128 DXT1 is 32x32 blocks of 8 bytes each, which is
    // 8192 bytes.
    put32(b, (unsigned)squish::GetStorageRequirements(p.width, p.height, squish::kDxt1));
    put32(b, 0);
    put32(b, (unsigned)levels);
    for (int i = 0; i < 11; ++i) put32(b, 0);
    // The pixel-format block is 32 bytes. After the FourCC come the bit count and four colour
    // masks, left at zero.
    put32(b, 32);
    put32(b, 0x4);  // FourCC
    b.insert(b.end(), {'D', 'X', 'T', '1'});
    for (int i = 0; i < 5; ++i) put32(b, 0);
    put32(b, 0x1000 | 0x8 | 0x400000);  // texture, complex, mip map
    for (int i = 0; i < 4; ++i) put32(b, 0);
    int w = p.width, h = p.height;
    for (int level = 0; level < levels; ++level) {
        std::vector<unsigned char> blocks((size_t)squish::GetStorageRequirements(w, h, squish::kDxt1));
        squish::CompressImage(rgba.data(), w, h, blocks.data(), squish::kDxt1 | squish::kColourIterativeClusterFit);
        // Levels are appended largest first, directly after one another.
        b.insert(b.end(), blocks.begin(), blocks.end());
        int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
        std::vector<unsigned char> next((size_t)nw * nh * 4);
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (int k = 0; k < 4; ++k) {
                    int sum = 0, n = 0;
                    // Each output pixel averages source rows y*h/nh up to (y+1)*h/nh, and columns
                    // the same way. The || clause keeps one sample when a side is already 1: with
                    // h=1 and nh=1, only row 0 is read. Going from 128 to 64, each output averages
                    // a 2x2 block, so n=4.
                    for (int sy = y * h / nh; sy < (y + 1) * h / nh || sy == y * h / nh; ++sy)
                        for (int sx = x * w / nw; sx < (x + 1) * w / nw || sx == x * w / nw; ++sx, ++n)
                            sum += rgba[((size_t)sy * w + sx) * 4 + k];
                    // Adding n/2 rounds to the nearest value: a sum of 510 over 4 samples gives
                    // (510+2)/4 = 128.
                    next[((size_t)y * nw + x) * 4 + k] = (unsigned char)((sum + n / 2) / n);
                }
        rgba.swap(next);
        w = nw;
        h = nh;
    }
    return writeFile(path, b);
}

}  // namespace

int main(int argc, char** argv) {
    // The program takes exactly one argument, the output folder.
    if (argc != 2) {
        fprintf(stderr, "usage: picturegen FOLDER\n");
        return 2;
    }
    std::filesystem::path folder(argv[1]);
    // Pictures are written in table order. The first failure ends the run with status 1, and files
    // already written stay in place.
    for (const Picture& p : PICTURES) {
        std::filesystem::path path = folder / p.name;
        std::error_code error;
        // The error_code overload does not throw. If the folder cannot be made, the open below
        // fails and reports the picture instead.
        std::filesystem::create_directories(path.parent_path(), error);
        bool ok = false;
        // There is no default branch, so an unlisted Kind leaves ok false and is reported as a
        // failure.
        switch (p.kind) {
            case Kind::JPEG_COLOUR: ok = writeJPEG(path.string(), p, false); break;
            case Kind::JPEG_GREY: ok = writeJPEG(path.string(), p, true); break;
            case Kind::BMP8: ok = writeBMP(path.string(), p, 8); break;
            case Kind::BMP24: ok = writeBMP(path.string(), p, 24); break;
            case Kind::DDS_DXT1: ok = writeDDS(path.string(), p); break;
        }
        if (!ok) {
            fprintf(stderr, "picturegen: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    return 0;
}
