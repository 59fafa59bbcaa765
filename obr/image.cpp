/*
 * Reads BMP and JPEG files into Image objects of 32-bit pixels with alpha 255, and loads whole
 * files as reference-counted FileData buffers. loadImage picks a reader by the name's last three
 * characters. Each reader opens the file object it is given, checks the header against size limits
 * before allocating, converts rows straight into the picture's buffer, and closes the file again.
 * Refusals go both to the report channel and to a per-thread cause string: callers clear it before
 * a load and read it afterwards. The first error noted stays until cleared; a warning only fills
 * an empty cause.
 */
#include "obr/image.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <new>

#include "common/binfile/debug.h"
#include "common/binfile/report.h"
#include "obr/jerror.h"

namespace {

// Per thread, so loads on different threads keep separate causes; vsnprintf cuts longer text to
// 255 characters plus the terminator.
thread_local char g_pictureCause[256];
// Set once an error is noted; until clearPictureCause, every later note is ignored.
thread_local bool g_pictureCauseIsError;

}  // namespace

const char* pictureCause() { return g_pictureCause; }

void clearPictureCause() {
    g_pictureCause[0] = 0;
    g_pictureCauseIsError = false;
}

void notePictureCause(bool error, const char* format, ...) {
    // An error replaces a warning, and a warning is kept only when nothing was noted. Warning then
    // error leaves the error; error then warning leaves the error.
    if (g_pictureCauseIsError || (!error && g_pictureCause[0])) return;
    va_list args;
    va_start(args, format);
    vsnprintf(g_pictureCause, sizeof g_pictureCause, format, args);
    va_end(args);
    // Trailing line ends are stripped so the cause fits inside a one-line report, e.g. "too
    // short\r\n" becomes "too short".
    size_t n = strlen(g_pictureCause);
    while (n > 0 && (g_pictureCause[n - 1] == '\n' || g_pictureCause[n - 1] == '\r')) g_pictureCause[--n] = 0;
    g_pictureCauseIsError = error;
}

// A reader's refusal: reported, and noted as the picture's cause.
#define REFUSE_PICTURE(...)                       \
    do {                                          \
        REPORT_ERROR(__VA_ARGS__);                \
        notePictureCause(true, __VA_ARGS__);      \
    } while (0)

// The wrapped object is a new one made by create; the file passed in stays the caller's and is not
// deleted here.
BinfileRef::BinfileRef(Binfile* file) : m_file(file->create()) {}

BinfileRef::~BinfileRef() { delete m_file; }

FileData::FileData(const char* name, unsigned char* data, int size)
    : m_data(data), m_size(size), m_name(name) {
    // This gives the creator the first reference, so one release by the creator frees the object.
    addRef();
}

// The buffer comes from malloc or aligned_alloc in allocateFileBytes, so free is the matching
// release.
FileData::~FileData() { free(m_data); }

unsigned char* allocateFileBytes(size_t size) {
#ifdef __linux__
    // Fresh memory costs a page fault per page on its first write; a large picture on huge
    // pages takes a few hundred times fewer.
    const size_t HUGE_PAGE = (size_t)2 << 20;
    if (size >= HUGE_PAGE) {
        // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded
        // up to whole 2 MiB pages, e.g. 5,000,000 bytes become 6,291,456.
        size_t rounded = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        void* bytes = aligned_alloc(HUGE_PAGE, rounded);
        // madvise is only a hint; its result is ignored and the memory is usable either way.
        if (bytes) madvise(bytes, rounded, MADV_HUGEPAGE);
        return (unsigned char*)bytes;
    }
#endif
    // A zero size still asks for one byte, so a null return does not stand for an empty request.
    return (unsigned char*)malloc(size ? size : 1);
}

Image::Image(const char* name, int width, int height, unsigned char* pixels)
    : FileData(name, pixels, width * height * 4), m_width(width), m_height(height) {}

Image* Image::create(const char* name, int width, int height) {
    // Refuses byte counts that do not fit the int size kept by FileData: 16384 x 16384 (1 GiB)
    // passes, while 32768 x 32768 (4 GiB) gives null.
    if (width < 0 || height < 0 || (int64_t)width * height * 4 > INT_MAX) return nullptr;
    unsigned char* pixels = allocateFileBytes((size_t)width * height * 4);
    if (!pixels) return nullptr;
    Image* image = new (std::nothrow) Image(name, width, height, pixels);
    // Until the constructor succeeds, the buffer is not owned by any object, so it is freed here.
    if (!image) free(pixels);
    return image;
}

namespace {

// Inputs must be 0..255, or they spill into the neighbouring channel.
inline unsigned argb(unsigned r, unsigned g, unsigned b) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}

void paletteRow(const unsigned char* indices, const unsigned char* palette, unsigned* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Entries are 4 bytes (blue, green, red, unused); an index of 255 reads bytes 1020..1023,
        // so the palette must span 1024 bytes.
        const unsigned char* entry = palette + 4 * indices[i];
        out[i] = argb(entry[2], entry[1], entry[0]);
    }
}

void bgrRow(const unsigned char* bgr, unsigned* out, size_t n) {
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four pixels from three 32-bit words: b0 g0 r0 b1 | g1 r1 b2 g2 | r2 b3 g3 r3.
    for (; i + 4 <= n; i += 4, bgr += 12) {
        uint32_t a, b, c;
        memcpy(&a, bgr, 4);
        memcpy(&b, bgr + 4, 4);
        memcpy(&c, bgr + 8, 4);
        // On a little-endian target, word a holds b0 in its low byte, so its low 24 bits are
        // already in A8R8G8B8 order.
        out[i] = 0xFF000000u | (a & 0xFFFFFFu);
        // Pixel 1 takes its blue from a's top byte, and green and red from b's low two bytes
        // shifted up by one byte.
        out[i + 1] = 0xFF000000u | a >> 24 | (b & 0xFFFFu) << 8;
        out[i + 2] = 0xFF000000u | b >> 16 | (c & 0xFFu) << 16;
        out[i + 3] = 0xFF000000u | c >> 8;
    }
#endif
    // Takes the 0 to 3 leftover pixels, or every pixel on other byte orders, one triple at a time.
    for (; i < n; ++i, bgr += 3) out[i] = argb(bgr[2], bgr[1], bgr[0]);
}

}  // namespace

void Image::setPalette8(const unsigned char* indices, const unsigned char* palette) {
    // The whole picture is converted as one run, so indices must hold width*height bytes.
    paletteRow(indices, palette, getPixels(), (size_t)m_width * m_height);
}

void Image::setBGR24(const unsigned char* bgr) { bgrRow(bgr, getPixels(), (size_t)m_width * m_height); }

void Image::setGray8(const unsigned char* grey) {
    unsigned* out = getPixels();
    for (int i = 0, n = m_width * m_height; i < n; ++i) out[i] = argb(grey[i], grey[i], grey[i]);
}

void Image::setRGB24(const unsigned char* rgb) {
    unsigned* out = getPixels();
    for (int i = 0, n = m_width * m_height; i < n; ++i, rgb += 3) out[i] = argb(rgb[0], rgb[1], rgb[2]);
}

FileData* loadFileData(Binfile* fs, const char* name) {
    // A name that fs does not find gives null without making a file object.
    if (!fs->exists(name)) return nullptr;
    Binfile* file = fs->create();
    FileData* data = nullptr;
    if (file->open(name)) {
        int size = file->getSize();
        // Rounded up to a multiple of 4 so the bytes can be read as 32-bit words; e.g. a 10-byte
        // file gets a 12-byte buffer whose last two bytes are zeroed.
        int64_t rounded = ((int64_t)size + 3) & ~(int64_t)3;
        unsigned char* buffer = rounded <= INT_MAX ? allocateFileBytes((size_t)rounded) : nullptr;
        if (buffer && rounded > size) memset(buffer + size, 0, (size_t)(rounded - size));
        // A short read counts as a failure, so a FileData is made only when all bytes arrived.
        if (buffer && file->read(buffer, size) == size)
            data = new (std::nothrow) FileData(name, buffer, size);
        // Frees the buffer when the read or the object failed; free of a null buffer does nothing.
        if (!data) free(buffer);
        file->close();
    }
    delete file;
    return data;
}

Image* loadImage(Binfile* fs, const char* name, bool bottomUp) {
    if (!fs->exists(name)) return nullptr;
    size_t length = strlen(name);
    // Only the last three characters choose the reader, compared without case: "a.BMP" and "x.jpg"
    // qualify, "x.jpeg" does not. A name shorter than three is compared as empty and matches
    // neither.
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
        // Noted as an error, so it stays the cause for this load.
        notePictureCause(true, "unsupported file format...\n");
    }
    return image;
}

// BMP ------------------------------------------------------------------------------------------

namespace {

inline int readLE16(const unsigned char* p) { return p[0] | p[1] << 8; }
inline int readLE32(const unsigned char* p) {
    // Assembled as unsigned and then cast, so a set top bit yields a negative int, which the
    // checks below catch (e.g. a negative height).
    return (int)((unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24);
}

const int BMP_FILE_HEADER_SIZE = 14;
const int BMP_HEADER_SIZE = 54;  // the file header and the smallest info header

bool knownInfoHeaderSize(int size) {
    // The palette starts right after the info header, so its size sets the palette's offset below.
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The checks on the header against the file's size, before anything is allocated; false after
// reporting the refusal.
bool checkBMP(const unsigned char* header, int headerBytes, int fileSize) {
    int type = readLE16(header);
    if (type != 0x4D42) {
        REFUSE_PICTURE("loadBMP: Unknown file type: %x\n", type);
        return false;
    }
    // A short file leaves the rest of the zero-initialised header as zeros; the type alone is
    // checked before this.
    if (headerBytes < BMP_HEADER_SIZE) {
        REFUSE_PICTURE("loadBMP: BMP file too short: %d bytes\n", fileSize);
        return false;
    }
    int infoSize = readLE32(header + 14);
    if (!knownInfoHeaderSize(infoSize)) {
        REFUSE_PICTURE("loadBMP: Unsupported BMP header size: %u\n", (unsigned)infoSize);
        return false;
    }
    int bits = readLE16(header + 28);
    if (bits != 8 && bits != 24) {
        REFUSE_PICTURE("loadBMP: Wrong BMP color depth: %d bit\n", bits);
        return false;
    }
    int compression = readLE32(header + 30);
    if (compression != 0) {
        REFUSE_PICTURE("loadBMP: Unsupported BMP compression: %u\n", (unsigned)compression);
        return false;
    }
    int width = readLE32(header + 18);
    int height = readLE32(header + 22);
    // A negative height marks rows stored top-down, which are refused rather than flipped.
    if (height < 0) {
        REFUSE_PICTURE("loadBMP: Top-down BMP not supported\n");
        return false;
    }
    if (width < 1 || width > BMP_MAX_SIDE || height < 1 || height > BMP_MAX_SIDE ||
        (int64_t)width * height * 4 > INT_MAX) {
        REFUSE_PICTURE("loadBMP: Wrong BMP size: %d x %d\n", width, height);
        return false;
    }
    int64_t end = 0;
    if (bits == 8) {
        int colors = readLE32(header + 46);
        // Read as signed, so a count with the top bit set is negative and refused as well. Zero
        // means a full palette of 256 entries.
        if (colors < 0 || colors > 256) {
            REFUSE_PICTURE("loadBMP: Too many BMP palette colors: %u\n", (unsigned)colors);
            return false;
        }
        if (colors == 0) colors = 256;
        end = (int64_t)BMP_FILE_HEADER_SIZE + infoSize + colors * 4;
    }
    // Rows are padded to 4 bytes, e.g. width 5 at 24 bits is 15 bytes, stored as 16.
    int64_t stride = ((int64_t)width * (bits / 8) + 3) & ~(int64_t)3;
    // The pixel offset is read as unsigned so that it can never move the end backwards.
    int64_t offset = (unsigned)readLE32(header + 10);
    int64_t pixelsEnd = offset + stride * height;
    // The file must reach the farther of the palette's end and the pixels' end, so every later
    // read in loadBMP lies inside the file.
    if (pixelsEnd > end) end = pixelsEnd;
    if (end > fileSize) {
        REFUSE_PICTURE("loadBMP: BMP file too short: %d bytes\n", fileSize);
        return false;
    }
    return true;
}

}  // namespace

Image* loadBMP(Binfile* file, const char* name, bool bottomUp) {
    if (!file->open(name)) return nullptr;
    unsigned char header[BMP_HEADER_SIZE] = {};
    // Fewer bytes read leave zeros in the rest of header, which checkBMP refuses by headerBytes.
    int headerBytes = file->read(header, BMP_HEADER_SIZE);
    if (!checkBMP(header, headerBytes, file->getSize())) {
        file->close();
        return nullptr;
    }
    int infoSize = readLE32(header + 14);
    int width = readLE32(header + 18);
    int height = readLE32(header + 22);
    int bytesPerPixel = readLE16(header + 28) / 8;
    // Cannot overflow: checkBMP kept width at or below 32768 and bytes per pixel at 1 or 3.
    int stride = (width * bytesPerPixel + 3) & ~3;

    // Entries past the palette stay black.
    unsigned char palette[256 * 4] = {};
    Image* image = nullptr;
    unsigned char* chunk = nullptr;
    bool ok = true;
    if (bytesPerPixel == 1) {
        int colors = readLE32(header + 46);
        if (colors == 0) colors = 256;
        // Reads exactly the palette the header names; the remaining entries keep their zeros.
        ok = file->seek(BMP_FILE_HEADER_SIZE + infoSize) &&
             file->read(palette, colors * 4) == colors * 4;
    }
    // Rows in file order, read some at a time (about 64 KB) and converted straight into the
    // picture; the file's first row is the picture's bottom one.
    int chunkRows = stride < 65536 ? 65536 / stride : 1;
    if (chunkRows > height) chunkRows = height;
    if (ok) {
        image = Image::create(name, width, height);
        chunk = (unsigned char*)malloc((size_t)chunkRows * stride);
        if (!image || !chunk) {
            REFUSE_PICTURE("loadBMP: Out of memory for %d x %d\n", width, height);
            ok = false;
        } else {
            // Rows start at the pixel offset from the file header, not right after the palette.
            ok = file->seek((int)(unsigned)readLE32(header + 10));
            for (int y = 0; ok && y < height; y += chunkRows) {
                int rows = height - y < chunkRows ? height - y : chunkRows;
                ok = file->read(chunk, rows * stride) == rows * stride;
                for (int r = 0; ok && r < rows; ++r) {
                    // With bottomUp, file row 0 lands in picture row 0; otherwise it lands in the
                    // last row.
                    int target = bottomUp ? y + r : height - 1 - (y + r);
                    unsigned* out = image->getPixels() + (size_t)target * width;
                    if (bytesPerPixel == 1)
                        paletteRow(chunk + (size_t)r * stride, palette, out, (size_t)width);
                    else
                        bgrRow(chunk + (size_t)r * stride, out, (size_t)width);
                }
            }
            if (!ok) REFUSE_PICTURE("loadBMP: BMP file too short: %d bytes\n", file->getSize());
        }
    } else {
        REFUSE_PICTURE("loadBMP: BMP file too short: %d bytes\n", file->getSize());
    }
    free(chunk);
    file->close();
    // A picture filled only in part is released, so a failed read never returns an image.
    if (!ok && image) {
        image->release();
        image = nullptr;
    }
    return image;
}

// JPEG -----------------------------------------------------------------------------------------

// Nothing with a destructor lives in this function: a fatal error of the library returns to the
// setjmp below, which frees what was made and leaves. Grey and colour pictures are decoded
// straight into the picture's rows as blue, green, red and 255 (libjpeg-turbo's extended colour
// space), several rows a call.
Image* loadJPEG(Binfile* file, const char* name, bool bottomUp) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager jerr;
    JpegScanLimit scans;
    // volatile so that the value assigned after setjmp is still seen when the library's error
    // handler jumps back.
    Image* volatile image = nullptr;
    memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_binfile_error(&jerr);
    // setjmp returns nonzero when the error manager jumps back here after a fatal library error.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (image) image->release();
        file->close();
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    // Caps the number of scans at JPEG_MAX_SCANS before any data is read.
    jpeg_binfile_scan_limit(&cinfo, &scans, JPEG_MAX_SCANS);
    // The source is not yet attached, so only the decompressor is destroyed here.
    if (!file->open(name)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_binfile_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // JPEG_MAX_PIXELS equals 8192 x 8192, which is accepted; 16384 x 16384 passes the side checks
    // but is refused by the pixel count.
    if (cinfo.image_width > (JDIMENSION)JPEG_MAX_SIDE || cinfo.image_height > (JDIMENSION)JPEG_MAX_SIDE ||
        (uint64_t)cinfo.image_width * cinfo.image_height > (uint64_t)JPEG_MAX_PIXELS) {
        REFUSE_PICTURE("loadJPEG: JPEG too large: %u x %u\n", (unsigned)cinfo.image_width,
                       (unsigned)cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        file->close();
        return nullptr;
    }
    // Quantisation is off so that the output has full colour; the float DCT is chosen explicitly.
    cinfo.quantize_colors = FALSE;
    cinfo.dct_method = JDCT_FLOAT;
    // Only these three source spaces can be converted to BGRA by the library; others such as CMYK
    // are refused below.
    bool direct = cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr ||
                  cinfo.jpeg_color_space == JCS_RGB;
    if (direct) cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    int width = (int)cinfo.output_width;
    int height = (int)cinfo.output_height;
    int components = cinfo.output_components;
    if (!direct) {
        // Other colour spaces (CMYK, YCCK) keep more components than a picture takes.
        if (cinfo.out_color_space == JCS_GRAYSCALE)
            REFUSE_PICTURE("Wrong grayscale JPEG color depth: %d bit", components * 8);
        else
            REFUSE_PICTURE("Wrong non-grayscale JPEG color depth: %d bit", components * 8);
        jpeg_destroy_decompress(&cinfo);
        file->close();
        return nullptr;
    }
    image = Image::create(name, width, height);
    if (!image) {
        REFUSE_PICTURE("loadJPEG: Out of memory for %d x %d\n", width, height);
        jpeg_destroy_decompress(&cinfo);
        file->close();
        return nullptr;
    }
    unsigned* pixels = image->getPixels();
    const int BATCH = 16;
    JSAMPROW rows[BATCH];
    // output_scanline advances by the rows each read returns, so the loop repeats until every row
    // has been written.
    while (cinfo.output_scanline < cinfo.output_height) {
        int line = (int)cinfo.output_scanline;
        // At most 16 rows a call, or the remainder: a height of 40 reads 16, 16 and 8.
        int n = height - line < BATCH ? height - line : BATCH;
        for (int i = 0; i < n; ++i)
            rows[i] = (JSAMPROW)(pixels + (size_t)width * (bottomUp ? height - 1 - (line + i) : line + i));
        jpeg_read_scanlines(&cinfo, rows, (JDIMENSION)n);
    }
    // Finishing before destroying lets the library read to the end of the data.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    file->close();
    return image;
}
