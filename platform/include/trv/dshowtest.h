// Test facilities of the layer's DirectShow: class failures, extra compressors, the
// test-pattern picture, the V4L2 call table and the AVI writer's OpenDML limit.
// Everything here is for tests; the program never calls it.
#pragma once

#include <dshow.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct v4l2_buffer;
struct pollfd;

namespace trv {
namespace dshow {

// CoCreateInstance of `classId` answers `result` (a failure) until cleared; GUID_NULL clears
// every such failure.
void failClass(REFCLSID classId, HRESULT result);
void clearClassFailures();

// Extra entries of the video compressor category.
enum TestCompressorKind {
    TEST_COMPRESSOR_RGB24_ONLY,  // a pass-through that takes RGB24 frames only
    TEST_COMPRESSOR_NOTHING,     // an input pin that takes no type
    TEST_COMPRESSOR_DIALOG,      // "Uncompressed"-like, with an IAMVfwCompressDialogs
};
// Adds an entry named `name` to the class-manager list (CDEF_DEVMON_CMGR_DEVICE) or the filter
// list (CDEF_DEVMON_FILTER), after the entries already there.
void addTestCompressor(DWORD list, const char* name, TestCompressorKind kind);
void clearTestCompressors();
// The ShowDialog calls the TEST_COMPRESSOR_DIALOG entries received, in order (the dialog
// numbers); clearTestCompressors empties it. ShowDialog answers S_OK.
std::vector<int> dialogCalls();

// The test-pattern device's picture of sample `frame` (the first sample is 1), top row first,
// three bytes per pixel in the order blue, green, red, rows of width x 3 bytes:
// eight vertical colour bars (white, yellow, cyan, green, magenta, red, blue, black) over the
// whole picture, the frame number's 32 bits from the highest as white (1) or black (0) blocks
// along the top eighth of the picture, and a grey square of an eighth of the height moving one
// pixel per frame from left to right along the bottom eighth.
std::vector<unsigned char> testPatternPicture(unsigned frame, int width, int height);
// The frame number a picture of testPatternPicture holds (read from its block centres).
unsigned testPatternCounter(const unsigned char* bgrTopDown, int width, int height, size_t pitch);

// The calls V4L2 capture goes through (libv4l2's by default). A test replaces them with a
// scripted device; null entries of a table keep the default.
struct V4l2Calls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    void* (*mmap)(void* start, size_t length, int protection, int flags, int fd, int64_t offset);
    int (*munmap)(void* start, size_t length);
    int (*poll)(struct pollfd* fds, unsigned long count, int timeout);
};
// Installs `calls` (null restores libv4l2's). The devices probed are /dev/video0 to
// /dev/video63.
void setV4l2Calls(const V4l2Calls* calls);

// The size of a RIFF list of the AVI writer after which it goes on in the next OpenDML "AVIX"
// list (1 GiB by default); 0 restores the default.
void setAviRiffLimit(uint64_t bytes);

// The WAV source of IGraphBuilder::AddSourceFilter made from bytes in memory (`name` is what
// its reports call the file): VFW_E_UNKNOWN_FILE_TYPE with a report for anything but RIFF
// WAVE PCM.
HRESULT wavSourceFromBytes(const unsigned char* data, size_t size, const char* name, IBaseFilter** filter);

// Threads of the layer's filters that are running now (capture devices, the WAV source).
int streamingThreads();

}  // namespace dshow
}  // namespace trv
