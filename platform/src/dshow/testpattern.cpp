// The test-pattern capture device: colour bars, the frame number in blocks and a moving square,
// on a capture pin and a preview pin, each streaming on its own thread at the set rate.
#include <stdio.h>
#include <trv/dshowtest.h>
#include <trv/settings.h>

#include <chrono>

#include "dshow/dshowint.h"

namespace trv {
namespace dshow {

namespace {

const GUID CLSID_TestPatternDevice = {0x6A1E4F10, 0x3C55, 0x4A8B, {0x9E, 0x21, 0x54, 0x52, 0x56, 0x41, 0x4E, 0x10}};

// Picture size and frame rate; these defaults stay when the setting is absent or malformed.
struct PatternSize {
    int width = 320, height = 240, rate = 30;
};

// TRV_TEST_PATTERN: "WIDTHxHEIGHT@RATE" (sizes 32 to 4096, rates 1 to 1000).
PatternSize patternSize() {
    PatternSize s;
    // A null setting means unset, and the defaults are returned without a report.
    const char* value = trv::setting("TEST_PATTERN");
    if (!value) return s;
    int w = 0, h = 0, r = 0;
    // All three fields must parse and be in range, or none is taken. For example "640x480@0"
    // parses but fails the rate bound, so 320x240@30 stays and the value is reported. Text after
    // the rate is ignored by sscanf.
    if (sscanf(value, "%dx%d@%d", &w, &h, &r) == 3 && w >= 32 && w <= 4096 && h >= 32 && h <= 4096 && r >= 1 &&
        r <= 1000) {
        s.width = w;
        s.height = h;
        s.rate = r;
    } else {
        report("TRV_TEST_PATTERN \"%s\" is not WIDTHxHEIGHT@RATE (32 to 4096, 1 to 1000): 320x240@30 used", value);
    }
    return s;
}

// Eight bar colours, each three bytes in blue, green, red order. testPatternPicture picks one per
// column as x*8/width.
const unsigned char BARS[8][3] = {
    // blue, green, red
    {0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00}, {0x00, 0xFF, 0x00},
    {0xFF, 0x00, 0xFF}, {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0x00}, {0x00, 0x00, 0x00},
};

// Limits each computed YUYV component to a byte before it is stored.
unsigned char clampByte(int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Push pin that renders testPatternPicture frames into its samples, paced by a steady clock
// measured from when streaming starts.
class TestPatternPin : public PushPin {
public:
    TestPatternPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID& category,
                   PatternSize size)
        : PushPin("Test pattern pin", filter, lock, phr, name, category), m_size(size) {
        // Frame duration in 100 ns units, truncated: at 30 fps, 10000000/30 = 333333.
        REFERENCE_TIME frame = 10000000 / size.rate;
        // The offered order is RGB24, RGB32, YUYV, and GetMediaType hands them out by this index.
        m_types[0] = videoType(MEDIASUBTYPE_RGB24, size.width, size.height, frame);
        m_types[1] = videoType(MEDIASUBTYPE_RGB32, size.width, size.height, frame);
        m_types[2] = videoType(MEDIASUBTYPE_YUYV, size.width, size.height, frame);
    }

    // Only a type equal to one of the three offered is accepted, so a different size or rate is
    // refused.
    HRESULT CheckMediaType(const CMediaType* type) override {
        for (const CMediaType& t : m_types)
            if (*type == t) return S_OK;
        return S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        // Positions 0 to 2 are valid. Past the end it returns the end-of-enumeration success code,
        // not an error.
        if (position >= 3) return VFW_S_NO_MORE_ITEMS;
        *type = m_types[position];
        return S_OK;
    }
    // Asks for one buffer of the connected type's sample size, with no alignment or prefix. The
    // allocator may give more, but fewer than one buffer or a smaller buffer fails.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
        ALLOCATOR_PROPERTIES want = *properties, got;
        want.cBuffers = 1;
        want.cbBuffer = (long)m_mt.lSampleSize;
        want.cbAlign = 1;
        want.cbPrefix = 0;
        HRESULT hr = allocator->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
        return got.cBuffers >= 1 && got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }

protected:
    // Frame numbering restarts at zero and pacing is measured from this moment, so each run begins
    // its schedule afresh.
    void streamStarting() override {
        m_frame = 0;
        m_start = std::chrono::steady_clock::now();
    }

    // One frame per call: it sleeps until frame m_frame is due at m_start plus m_frame periods,
    // then fills and delivers a sample. Due times come from the start rather than the last
    // delivery, so after a late frame the next ones go out without waiting until the schedule is
    // met.
    HRESULT produce() override {
        // Period in microseconds, truncated: 30 fps gives 33333.
        long long period = 1000000 / m_size.rate;
        auto due = m_start + std::chrono::microseconds(period * (long long)m_frame);
        long long wait = std::chrono::duration_cast<std::chrono::microseconds>(due - std::chrono::steady_clock::now()).count();
        // When waitOrStop returns true the call ends with S_OK and no frame, and the counter does
        // not advance.
        if (wait > 0 && waitOrStop(wait)) return S_OK;
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        // A buffer that cannot be had while a stop is requested is not reported as an error.
        if (FAILED(hr)) return stopRequested() ? S_OK : hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The counter advances before fill, so the first picture shows frame 1 while its time
        // stamps start at 0.
        ++m_frame;
        fill(data, sample->GetSize());
        REFERENCE_TIME frameTime = 10000000 / m_size.rate;
        // Stamps come from the frame index, not the clock: frame 3 at 30 fps spans 666666 to
        // 999999.
        REFERENCE_TIME start = frameTime * (REFERENCE_TIME)(m_frame - 1), end = start + frameTime;
        sample->SetTime(&start, &end);
        sample->SetSyncPoint(TRUE);
        sample->SetActualDataLength((long)m_mt.lSampleSize);
        Deliver(sample);  // a receiver that refuses a sample does not stop the device
        sample->Release();
        return S_OK;
    }

private:
    // Converts the top-down BGR picture into the connected subtype. If the sample is smaller than
    // one frame it writes nothing.
    void fill(BYTE* data, long size) {
        int w = m_size.width, h = m_size.height;
        std::vector<unsigned char> picture = testPatternPicture(m_frame, w, h);
        const unsigned char* row;
        if (m_mt.subtype == MEDIASUBTYPE_YUYV) {
            // YUYV rows are two bytes per pixel, top-down, with no padding.
            size_t pitch = (size_t)w * 2;
            if ((long)(pitch * h) > size) return;
            for (int y = 0; y < h; ++y) {
                row = &picture[(size_t)y * w * 3];
                BYTE* out = data + pitch * y;
                // Each pixel pair shares one U and V computed from the pair's averaged colour,
                // while each Y uses its own pixel. These studio-range integer formulas keep Y
                // within 16 to 235.
                for (int x = 0; x + 1 < w; x += 2) {
                    const unsigned char* p = row + x * 3;
                    int y0 = ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16;
                    int y1 = ((66 * p[5] + 129 * p[4] + 25 * p[3] + 128) >> 8) + 16;
                    int b = (p[0] + p[3]) / 2, g = (p[1] + p[4]) / 2, r = (p[2] + p[5]) / 2;
                    int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
                    int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
                    out[x * 2] = clampByte(y0);
                    out[x * 2 + 1] = clampByte(u);
                    out[x * 2 + 2] = clampByte(y1);
                    out[x * 2 + 3] = clampByte(v);
                }
                if (w & 1) {  // the odd last pixel: its luma and the blue difference
                    const unsigned char* p = row + (w - 1) * 3;
                    out[(w - 1) * 2] = clampByte(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
                    out[(w - 1) * 2 + 1] = clampByte(((-38 * p[2] - 74 * p[1] + 112 * p[0] + 128) >> 8) + 128);
                }
            }
            return;
        }
        bool rgb32 = m_mt.subtype == MEDIASUBTYPE_RGB32;
        // RGB24 rows are padded to a multiple of four bytes: width 321 gives 963 bytes, rounded to
        // 964. RGB32 rows need no padding.
        size_t pitch = rgb32 ? (size_t)w * 4 : (((size_t)w * 3 + 3) & ~(size_t)3);
        if ((long)(pitch * h) > size) return;
        // Bottom-up: the last picture row first.
        for (int y = 0; y < h; ++y) {
            row = &picture[(size_t)(h - 1 - y) * w * 3];
            BYTE* out = data + pitch * y;
            if (rgb32) {
                for (int x = 0; x < w; ++x) {
                    out[x * 4] = row[x * 3];
                    out[x * 4 + 1] = row[x * 3 + 1];
                    out[x * 4 + 2] = row[x * 3 + 2];
                    // The fourth byte is set to 0xFF.
                    out[x * 4 + 3] = 0xFF;
                }
            } else {
                memcpy(out, row, (size_t)w * 3);
                // Padding bytes are zeroed so no stale buffer contents remain in the row.
                memset(out + w * 3, 0, pitch - (size_t)w * 3);
            }
        }
    }

    PatternSize m_size;
    CMediaType m_types[3];
    // Number of the frame last filled. It is reset on start and advanced in produce, and it also
    // selects the drawn counter and square position.
    unsigned m_frame = 0;
    // Instant streaming started; frame due times are offsets from it.
    std::chrono::steady_clock::time_point m_start;
};

// Filter with a capture pin and a preview pin that share the filter lock and one size, read from
// the setting at construction.
class TestPatternDevice : public CBaseFilter {
public:
    TestPatternDevice() : CBaseFilter("Test pattern device", nullptr, &m_lock, CLSID_TestPatternDevice) {
        HRESULT hr = S_OK;
        PatternSize size = patternSize();
        m_pins[0] = new TestPatternPin(this, &m_lock, &hr, L"Capture", PIN_CATEGORY_CAPTURE, size);
        m_pins[1] = new TestPatternPin(this, &m_lock, &hr, L"Preview", PIN_CATEGORY_PREVIEW, size);
    }
    // Stops the filter before deleting the two pins it owns.
    ~TestPatternDevice() override {
        Stop();
        delete m_pins[0];
        delete m_pins[1];
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n >= 0 && n < 2 ? m_pins[n] : nullptr; }

private:
    CCritSec m_lock;
    TestPatternPin* m_pins[2];
};

}  // namespace

// Builds a top-down BGR picture of width*height*3 bytes. The top eighth shows the frame number as
// 32 black or white blocks, most significant bit at the left. The rest shows eight bars, with a
// grey square on the bottom rows.
std::vector<unsigned char> testPatternPicture(unsigned frame, int width, int height) {
    // A non-positive size gives an empty vector.
    if (width <= 0 || height <= 0) return {};
    std::vector<unsigned char> p((size_t)width * height * 3);
    int band = height / 8;
    // The square's side is the counter band's height, or 1 when height is under 8. In that case
    // band is 0, so no counter rows are drawn.
    int square = band > 0 ? band : 1;
    // Number of positions the square can take; it moves one pixel per frame and wraps. For 320x240
    // the side is 30 and there are 291 positions, so frame 291 puts it back at x 0.
    int span = width - square + 1 > 0 ? width - square + 1 : 1;
    int squareX = (int)(frame % (unsigned)span);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* o = &p[((size_t)y * width + x) * 3];
            // x*8/width picks one of eight equal bars, computed in size_t so the product cannot
            // overflow int.
            const unsigned char* c = BARS[(size_t)x * 8 / (size_t)width];
            o[0] = c[0];
            o[1] = c[1];
            o[2] = c[2];
            // Counter rows override the bar colour, and the square is drawn only below them.
            if (y < band) {
                int bit = 31 - (int)((size_t)x * 32 / (size_t)width);
                unsigned char v = ((frame >> bit) & 1) ? 0xFF : 0x00;
                o[0] = o[1] = o[2] = v;
            } else if (y >= height - square && x >= squareX && x < squareX + square) {
                o[0] = o[1] = o[2] = 0x80;
            }
        }
    }
    return p;
}

// Reads back the counter from a top-down 24-bit picture. It samples the middle of each of the 32
// blocks on row height/16, halfway down the counter band, and counts a green byte above 0x80 as 1,
// most significant bit first.
unsigned testPatternCounter(const unsigned char* bgrTopDown, int width, int height, size_t pitch) {
    // A null pointer, or a picture under 32 wide or 16 high, gives 0, the same value as frame 0.
    if (!bgrTopDown || width < 32 || height < 16) return 0;
    unsigned value = 0;
    int y = height / 16;
    for (int k = 0; k < 32; ++k) {
        int x = (int)(((size_t)k * width + (size_t)width / 2) / 32);
        value = (value << 1) | (bgrTopDown[(size_t)y * pitch + (size_t)x * 3 + 1] > 0x80 ? 1u : 0u);
    }
    return value;
}

// The new device is returned holding one reference, which the caller releases.
IBaseFilter* createTestPatternDevice() {
    TestPatternDevice* d = new TestPatternDevice();
    d->AddRef();
    return d;
}

}  // namespace dshow
}  // namespace trv
