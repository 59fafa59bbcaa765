// The picture model and the picture readers: FileData (the bytes of one file), Image (a decoded
// picture of 32-bit A8R8G8B8 pixels), BinfileRef (a shared file object) and the readers of BMP
// and JPEG files.
#pragma once

#include <stddef.h>

#include "common/binfile/binfile.h"
#include "common/binfile/str.h"
#include "obr/refcounted.h"

class Image;

// A file object of its own, made with Binfile::create from the file it is given (a second,
// closed file of the same kind), shared by reference count and deleted with the reference.
class BinfileRef : public RefCounted {
public:
    explicit BinfileRef(Binfile* file);
    ~BinfileRef() override;

    Binfile* getFile() const { return m_file; }

private:
    Binfile* m_file;
};

// The bytes of one file (owned), its size and its name. A new FileData holds its first reference
// (count 1); release it when done.
class FileData : public RefCounted {
public:
    // size bytes of buffer are taken over (from allocateFileBytes; null for none).
    FileData(const char* name, unsigned char* data, int size);
    ~FileData() override;

    virtual Image* asImage() { return nullptr; }

    unsigned char* getData() const { return m_data; }
    int getSize() const { return m_size; }
    const char* getName() const { return m_name.c_str(); }

private:
    unsigned char* m_data;
    int m_size;
    String m_name;
};

// A decoded picture: width x height A8R8G8B8 values, row after row. The fillers take decoded
// bytes for the whole picture and set every alpha to 255.
class Image : public FileData {
public:
    // The pixels are allocated here; use create to learn whether that succeeded.
    static Image* create(const char* name, int width, int height);

    Image* asImage() override { return this; }

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    unsigned getPixel(int x, int y) const { return getPixels()[x + y * m_width]; }
    unsigned* getPixels() const { return (unsigned*)getData(); }

    // One index byte per pixel into palette entries of 4 bytes: blue, green, red, unused.
    void setPalette8(const unsigned char* indices, const unsigned char* palette);
    // Triples blue, green, red.
    void setBGR24(const unsigned char* bgr);
    // One grey byte per pixel.
    void setGray8(const unsigned char* grey);
    // Triples red, green, blue.
    void setRGB24(const unsigned char* rgb);

private:
    Image(const char* name, int width, int height, unsigned char* pixels);

    int m_width;
    int m_height;
};

// A buffer for a FileData (freed with free); null when there is no memory.
unsigned char* allocateFileBytes(size_t size);

// The whole file of that name as a new FileData (count 1), its buffer rounded up to a multiple of
// 4 bytes; null when fs does not find the name or it cannot be read.
FileData* loadFileData(Binfile* fs, const char* name);

// The picture of that name, read by the reader its ending chooses ("bmp" or "jpg", any case);
// null when fs does not find it, the ending is another, or the reader refuses it. With bottomUp,
// the picture's bottom row is row 0.
Image* loadImage(Binfile* fs, const char* name, bool bottomUp);

// The readers on a closed file object, which they open and close again; null when the file does
// not open or the picture is refused (each refusal is reported).
Image* loadBMP(Binfile* file, const char* name, bool bottomUp);
Image* loadJPEG(Binfile* file, const char* name, bool bottomUp);

// Why the readers last refused a picture on this thread, or else their first warning: the text
// they reported ("loadBMP: ...", "JPEG: ...", "unsupported file format..."), without its line
// end; empty when nothing was said since clearPictureCause. An error replaces a warning; the
// first error stays. For the texture's report naming the file.
const char* pictureCause();
void clearPictureCause();
// Notes a reader's report as the cause (printf-style).
void notePictureCause(bool error, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The largest pictures the readers accept.
const int BMP_MAX_SIDE = 32768;
const int JPEG_MAX_SIDE = 16384;
const int JPEG_MAX_PIXELS = 64 * 1024 * 1024;
// A photograph has about ten scans; every scan of a progressive picture walks all its blocks,
// so a file of thousands of tiny scans would keep the decoder busy for minutes.
const int JPEG_MAX_SCANS = 500;
