#include "obr/image.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "common/binfile/debug.h"
#include "common/binfile/report.h"
#include "obr/jerror.h"

BinfileRef::BinfileRef(Binfile* file) : m_file(file->create()) {}

BinfileRef::~BinfileRef() { delete m_file; }

FileData::FileData(const char* name, unsigned char* data, int size)
    : m_data(data), m_size(size), m_name(name) {
    addRef();
}

FileData::~FileData() { delete[] m_data; }

Image::Image(const char* name, int width, int height, unsigned char* pixels)
    : FileData(name, pixels, width * height * 4), m_width(width), m_height(height) {}

Image* Image::create(const char* name, int width, int height) {
    if (width < 0 || height < 0 || (int64_t)width * height * 4 > INT_MAX) return nullptr;
    unsigned char* pixels = new (std::nothrow) unsigned char[(size_t)width * height * 4];
    if (!pixels) return nullptr;
    Image* image = new (std::nothrow) Image(name, width, height, pixels);
    if (!image) delete[] pixels;
    return image;
}

namespace {

inline unsigned argb(unsigned r, unsigned g, unsigned b) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}

}  // namespace

void Image::setPalette8(const unsigned char* indices, const unsigned char* palette) {
    unsigned* out = getPixels();
    for (int i = 0, n = m_width * m_height; i < n; ++i) {
        const unsigned char* entry = palette + 4 * indices[i];
        out[i] = argb(entry[2], entry[1], entry[0]);
    }
}

void Image::setBGR24(const unsigned char* bgr) {
    unsigned* out = getPixels();
    for (int i = 0, n = m_width * m_height; i < n; ++i, bgr += 3) out[i] = argb(bgr[2], bgr[1], bgr[0]);
}

void Image::setGray8(const unsigned char* grey) {
    unsigned* out = getPixels();
    for (int i = 0, n = m_width * m_height; i < n; ++i) out[i] = argb(grey[i], grey[i], grey[i]);
}

void Image::setRGB24(const unsigned char* rgb) {
    unsigned* out = getPixels();
    for (int i = 0, n = m_width * m_height; i < n; ++i, rgb += 3) out[i] = argb(rgb[0], rgb[1], rgb[2]);
}

FileData* loadFileData(Binfile* fs, const char* name) {
    if (!fs->exists(name)) return nullptr;
    Binfile* file = fs->create();
    FileData* data = nullptr;
    if (file->open(name)) {
        int size = file->getSize();
        int64_t rounded = ((int64_t)size + 3) & ~(int64_t)3;
        unsigned char* buffer =
            rounded <= INT_MAX ? new (std::nothrow) unsigned char[(size_t)rounded]() : nullptr;
        if (buffer && file->read(buffer, size) == size)
            data = new (std::nothrow) FileData(name, buffer, size);
        if (!data) delete[] buffer;
        file->close();
    }
    delete file;
    return data;
}

Image* loadImage(Binfile* fs, const char* name, bool bottomUp) {
    if (!fs->exists(name)) return nullptr;
    size_t length = strlen(name);
    const char* ending = length >= 3 ? name + length - 3 : "";
    Image* image = nullptr;
    if (strcasecmp(ending, "bmp") == 0) {
        Binfile* file = fs->create();
        image = loadBMP(file, name, bottomUp);
        delete file;
    } else if (strcasecmp(ending, "jpg") == 0) {
        Binfile* file = fs->create();
        image = loadJPEG(file, name, bottomUp);
        delete file;
    } else {
        DEBUG_OUTPUT("unsupported file format...\n");
    }
    return image;
}

// BMP ------------------------------------------------------------------------------------------

namespace {

inline int readLE16(const unsigned char* p) { return p[0] | p[1] << 8; }
inline int readLE32(const unsigned char* p) {
    return (int)((unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24);
}

const int BMP_FILE_HEADER_SIZE = 14;
const int BMP_HEADER_SIZE = 54;  // the file header and the smallest info header

bool knownInfoHeaderSize(int size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The checks on the header against the file's size, before anything is allocated; false after
// reporting the refusal.
bool checkBMP(const unsigned char* header, int headerBytes, int fileSize) {
    int type = readLE16(header);
    if (type != 0x4D42) {
        REPORT_ERROR("loadBMP: Unknown file type: %x\n", type);
        return false;
    }
    if (headerBytes < BMP_HEADER_SIZE) {
        REPORT_ERROR("loadBMP: BMP file too short: %d bytes\n", fileSize);
        return false;
    }
    int infoSize = readLE32(header + 14);
    if (!knownInfoHeaderSize(infoSize)) {
        REPORT_ERROR("loadBMP: Unsupported BMP header size: %d\n", infoSize);
        return false;
    }
    int bits = readLE16(header + 28);
    if (bits != 8 && bits != 24) {
        REPORT_ERROR("loadBMP: Wrong BMP color depth: %d bit\n", bits);
        return false;
    }
    int compression = readLE32(header + 30);
    if (compression != 0) {
        REPORT_ERROR("loadBMP: Unsupported BMP compression: %d\n", compression);
        return false;
    }
    int width = readLE32(header + 18);
    int height = readLE32(header + 22);
    if (height < 0) {
        REPORT_ERROR("loadBMP: Top-down BMP not supported\n");
        return false;
    }
    if (width < 1 || width > BMP_MAX_SIDE || height < 1 || height > BMP_MAX_SIDE ||
        (int64_t)width * height * 4 > INT_MAX) {
        REPORT_ERROR("loadBMP: Wrong BMP size: %d x %d\n", width, height);
        return false;
    }
    int64_t end = 0;
    if (bits == 8) {
        int colors = readLE32(header + 46);
        if (colors < 0 || colors > 256) {
            REPORT_ERROR("loadBMP: Too many BMP palette colors: %u\n", (unsigned)colors);
            return false;
        }
        if (colors == 0) colors = 256;
        end = (int64_t)BMP_FILE_HEADER_SIZE + infoSize + colors * 4;
    }
    int64_t stride = ((int64_t)width * (bits / 8) + 3) & ~(int64_t)3;
    int64_t offset = (unsigned)readLE32(header + 10);
    int64_t pixelsEnd = offset + stride * height;
    if (pixelsEnd > end) end = pixelsEnd;
    if (end > fileSize) {
        REPORT_ERROR("loadBMP: BMP file too short: %d bytes\n", fileSize);
        return false;
    }
    return true;
}

}  // namespace

Image* loadBMP(Binfile* file, const char* name, bool bottomUp) {
    if (!file->open(name)) return nullptr;
    unsigned char header[BMP_HEADER_SIZE] = {};
    int headerBytes = file->read(header, BMP_HEADER_SIZE);
    if (!checkBMP(header, headerBytes, file->getSize())) {
        file->close();
        return nullptr;
    }
    int infoSize = readLE32(header + 14);
    int width = readLE32(header + 18);
    int height = readLE32(header + 22);
    int bytesPerPixel = readLE16(header + 28) / 8;
    int stride = (width * bytesPerPixel + 3) & ~3;
    int rowBytes = width * bytesPerPixel;

    // Entries past the palette stay black.
    unsigned char palette[256 * 4] = {};
    Image* image = nullptr;
    unsigned char* bytes = nullptr;
    unsigned char* row = nullptr;
    bool ok = true;
    if (bytesPerPixel == 1) {
        int colors = readLE32(header + 46);
        if (colors == 0) colors = 256;
        ok = file->seek(BMP_FILE_HEADER_SIZE + infoSize) &&
             file->read(palette, colors * 4) == colors * 4;
    }
    if (ok) {
        image = Image::create(name, width, height);
        bytes = new (std::nothrow) unsigned char[(size_t)rowBytes * height];
        row = new (std::nothrow) unsigned char[stride];
        if (!image || !bytes || !row) {
            REPORT_ERROR("loadBMP: Out of memory for %d x %d\n", width, height);
            ok = false;
        } else {
            // Rows in file order; the file's first row is the picture's bottom one.
            ok = file->seek((int)(unsigned)readLE32(header + 10));
            for (int y = 0; ok && y < height; ++y) {
                ok = file->read(row, stride) == stride;
                int target = bottomUp ? y : height - 1 - y;
                if (ok) memcpy(bytes + (size_t)target * rowBytes, row, rowBytes);
            }
            if (!ok) REPORT_ERROR("loadBMP: BMP file too short: %d bytes\n", file->getSize());
        }
    } else {
        REPORT_ERROR("loadBMP: BMP file too short: %d bytes\n", file->getSize());
    }
    if (ok) {
        if (bytesPerPixel == 1)
            image->setPalette8(bytes, palette);
        else
            image->setBGR24(bytes);
    }
    delete[] row;
    delete[] bytes;
    file->close();
    if (!ok && image) {
        image->release();
        image = nullptr;
    }
    return image;
}

// JPEG -----------------------------------------------------------------------------------------

// Nothing with a destructor lives in this function: a fatal error of the library returns to the
// setjmp below, which frees what was made and leaves.
Image* loadJPEG(Binfile* file, const char* name, bool bottomUp) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager jerr;
    unsigned char* volatile buffer = nullptr;
    memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_binfile_error(&jerr);
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(buffer);
        file->close();
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    if (!file->open(name)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_binfile_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width > (JDIMENSION)JPEG_MAX_SIDE || cinfo.image_height > (JDIMENSION)JPEG_MAX_SIDE ||
        (uint64_t)cinfo.image_width * cinfo.image_height > (uint64_t)JPEG_MAX_PIXELS) {
        REPORT_ERROR("loadJPEG: JPEG too large: %u x %u\n", (unsigned)cinfo.image_width,
                     (unsigned)cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        file->close();
        return nullptr;
    }
    cinfo.quantize_colors = FALSE;
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    int width = (int)cinfo.output_width;
    int height = (int)cinfo.output_height;
    int components = cinfo.output_components;
    J_COLOR_SPACE colorSpace = cinfo.out_color_space;
    size_t rowBytes = (size_t)width * components;
    buffer = (unsigned char*)malloc(rowBytes * height);
    if (!buffer) {
        REPORT_ERROR("loadJPEG: Out of memory for %d x %d\n", width, height);
        jpeg_destroy_decompress(&cinfo);
        file->close();
        return nullptr;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        int line = (int)cinfo.output_scanline;
        JSAMPROW row = buffer + rowBytes * (bottomUp ? height - 1 - line : line);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    file->close();

    unsigned char* pixels = buffer;
    Image* image = nullptr;
    if (colorSpace == JCS_GRAYSCALE) {
        if (components != 1)
            REPORT_ERROR("Wrong grayscale JPEG color depth: %d bit", components * 8);
        else if ((image = Image::create(name, width, height)))
            image->setGray8(pixels);
    } else {
        if (components != 3)
            REPORT_ERROR("Wrong non-grayscale JPEG color depth: %d bit", components * 8);
        else if ((image = Image::create(name, width, height)))
            image->setRGB24(pixels);
    }
    if (!image && (components == 1 || components == 3))
        REPORT_ERROR("loadJPEG: Out of memory for %d x %d\n", width, height);
    free(pixels);
    return image;
}
