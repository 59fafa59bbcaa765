// V4L2 capture devices through libv4l2 (which offers BGR24 whatever the camera sends): a
// capture pin and a preview pin offering RGB24 top-down, then YUYV where the device has it;
// mmap streaming on the pin's thread. A device that fails or goes away stops delivering and
// posts EC_ERRORABORT. Every V4L2 call goes through a table a test can replace.
#include <errno.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdio.h>
#include <sys/mman.h>
#include <trv/dshowtest.h>

#include "dshow/dshowint.h"

namespace trv {
namespace dshow {

namespace {

const GUID CLSID_V4l2Device = {0x6A1E4F40, 0x3C55, 0x4A8B, {0x9E, 0x21, 0x54, 0x52, 0x56, 0x41, 0x4E, 0x40}};
// Device nodes /dev/video0 to /dev/video63 are probed.
const int MAX_DEVICES = 64;
// Largest width or height accepted from a device.
const unsigned MAX_SIDE = 8192;
// Number of streaming buffers requested. The driver may grant another count, which streamStarting
// accepts from 1 to 32.
const unsigned BUFFERS = 4;

// Thin wrappers, so the default table holds plain function pointers into libv4l2.
int libOpen(const char* path, int flags) { return v4l2_open(path, flags); }
int libClose(int fd) { return v4l2_close(fd); }
int libIoctl(int fd, unsigned long request, void* argument) { return v4l2_ioctl(fd, request, argument); }
void* libMmap(void* start, size_t length, int protection, int flags, int fd, int64_t offset) {
    return v4l2_mmap(start, length, protection, flags, fd, offset);
}
int libMunmap(void* start, size_t length) { return v4l2_munmap(start, length); }
// poll is the only call in the table not routed through libv4l2.
int sysPoll(struct pollfd* fds, unsigned long count, int timeout) { return ::poll(fds, (nfds_t)count, timeout); }

// Default table, which setV4l2Calls uses as the base when it rebuilds g_calls.
const V4l2Calls LIBV4L2 = {libOpen, libClose, libIoctl, libMmap, libMunmap, sysPoll};
std::mutex g_callsMutex;
// Current table, read under g_callsMutex. Devices copy it in open and pins copy it in
// streamStarting, so a replacement affects only later opens and starts.
V4l2Calls g_calls = LIBV4L2;

// Returns a copy, so callers use the table without holding the lock.
V4l2Calls calls() {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    return g_calls;
}

// ioctl, repeated when a signal interrupts it.
int xioctl(const V4l2Calls& c, int fd, unsigned long request, void* argument) {
    // Retries at most 100 times; if every try is interrupted, the last -1 is returned as a
    // failure.
    int r;
    for (int i = 0; i < 100; ++i) {
        r = c.ioctl(fd, request, argument);
        if (!(r == -1 && errno == EINTR)) break;
    }
    return r;
}

// The format the device gives for `fourcc` at its current size; false when it gives another.
bool tryFormat(const V4l2Calls& c, int fd, uint32_t fourcc, unsigned width, unsigned height, v4l2_format* out) {
    // TRY_FMT leaves the device's format unchanged. The driver may adjust width, height and
    // stride, which are kept in *out; only a changed pixel format counts as a refusal.
    v4l2_format f = {};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(c, fd, VIDIOC_TRY_FMT, &f) != 0 || f.fmt.pix.pixelformat != fourcc) return false;
    *out = f;
    return true;
}

// A format the layer takes: sizes in range and a row stride that holds a row.
bool saneFormat(const v4l2_format& f, unsigned bytesPerPixel) {
    const v4l2_pix_format& p = f.fmt.pix;
    // Sizes beyond MAX_SIDE are refused before any products are formed.
    if (p.width < 1 || p.height < 1 || p.width > MAX_SIDE || p.height > MAX_SIDE) return false;
    uint64_t row = (uint64_t)p.width * bytesPerPixel;
    // A bytesperline of 0 means packed rows. The stride may exceed the row by at most 4096 bytes:
    // 640-wide BGR24 has 1920-byte rows, so strides 1920 to 6016 pass.
    uint64_t stride = p.bytesperline ? p.bytesperline : row;
    return stride >= row && stride <= row + 4096;
}

class V4l2Device;

// Pin that streams from its device's descriptor. Only the pin that claims the device sets its
// format and touches its buffers; the other pin idles.
class V4l2Pin : public PushPin {
public:
    V4l2Pin(V4l2Device* device, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID& category);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

protected:
    void streamStarting() override;
    void streamStopped() override;
    HRESULT produce() override;

private:
    void unmapAll();
    V4l2Device* m_device;
    // Call table copied at start and used for every call of that run, unmapping included.
    V4l2Calls m_calls = {};
    // Outcome of streamStarting, returned by each produce call after a failed start.
    HRESULT m_startResult = S_OK;
    // Whether this pin won claim(); only the owner stops the stream, unmaps and unclaims.
    bool m_owner = false;
    // Negotiated size, the device's row stride, and the packed bytes in one row.
    unsigned m_width = 0, m_height = 0, m_stride = 0, m_rowBytes = 0;
    struct Mapped {
        void* start;
        size_t length;
    };
    // Mapped device buffers, indexed by the V4L2 buffer index.
    std::vector<Mapped> m_buffers;
    bool m_haveFirst = false;
    // Driver timestamp of the first delivered frame in 100 ns units; sample times count from it.
    uint64_t m_first = 0;
    // Count of refused frames in this run, so only the first one is reported.
    int m_refusedReported = 0;
};

// Filter for one device node. open() reads the current size and the formats offered at that size.
// Both pins share that list and the descriptor, which stays open until destruction.
class V4l2Device : public CBaseFilter {
public:
    V4l2Device(const std::string& path, const std::string& name)
        : CBaseFilter("V4L2 capture device", nullptr, &m_lock, CLSID_V4l2Device), m_path(path), m_name(name) {}
    // The descriptor is closed with the table used to open it, even if the global table has been
    // replaced since.
    ~V4l2Device() override {
        Stop();
        delete m_pins[0];
        delete m_pins[1];
        if (m_fd >= 0) m_calls.close(m_fd);
    }
    // Opens the device and reads what it offers; false for a device the layer cannot use.
    bool open() {
        m_calls = calls();
        // Opened non-blocking, so a DQBUF with no frame ready fails with EAGAIN instead of
        // waiting; produce waits in poll instead.
        m_fd = m_calls.open(m_path.c_str(), O_RDWR | O_NONBLOCK);
        if (m_fd < 0) return false;
        v4l2_format current = {};
        current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // A failure here leaves the pins unmade, so GetPinCount gives 0 and createV4l2Device drops
        // the filter.
        if (xioctl(m_calls, m_fd, VIDIOC_G_FMT, &current) != 0) return false;
        unsigned w = current.fmt.pix.width, h = current.fmt.pix.height;
        // Refuses unusable sizes before asking for formats at that size.
        if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE) {
            report("%s: the device reports a size of %u x %u", m_path.c_str(), w, h);
            return false;
        }
        v4l2_format f;
        // Only the device's current size is offered, BGR24 first, each type with a fixed 333333
        // frame time (30 fps). The negative height passed for RGB24 is the top-down convention,
        // matching the row order produce copies.
        if (tryFormat(m_calls, m_fd, V4L2_PIX_FMT_BGR24, w, h, &f) && saneFormat(f, 3)) {
            m_types.push_back(videoType(MEDIASUBTYPE_RGB24, (int)f.fmt.pix.width, -(int)f.fmt.pix.height, 333333));
        }
        if (tryFormat(m_calls, m_fd, V4L2_PIX_FMT_YUYV, w, h, &f) && saneFormat(f, 2)) {
            m_types.push_back(videoType(MEDIASUBTYPE_YUYV, (int)f.fmt.pix.width, (int)f.fmt.pix.height, 333333));
        }
        if (m_types.empty()) {
            report("%s: the device offers neither BGR24 nor YUYV", m_path.c_str());
            return false;
        }
        HRESULT hr = S_OK;
        m_pins[0] = new V4l2Pin(this, &m_lock, &hr, L"Capture", PIN_CATEGORY_CAPTURE);
        m_pins[1] = new V4l2Pin(this, &m_lock, &hr, L"Preview", PIN_CATEGORY_PREVIEW);
        return true;
    }
    // No pins exist until open succeeds.
    int GetPinCount() override { return m_pins[0] ? 2 : 0; }
    CBasePin* GetPin(int n) override { return n >= 0 && n < 2 ? m_pins[n] : nullptr; }

    const std::vector<CMediaType>& types() const { return m_types; }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // One pin streams at a time: the first to ask.
    bool claim() {
        bool expected = false;
        return m_streaming.compare_exchange_strong(expected, true);
    }
    // Only the owning pin calls this, from streamStopped.
    void unclaim() { m_streaming = false; }

private:
    CCritSec m_lock;
    std::string m_path, m_name;
    V4l2Calls m_calls = {};
    int m_fd = -1;
    std::vector<CMediaType> m_types;
    V4l2Pin* m_pins[2] = {nullptr, nullptr};
    std::atomic<bool> m_streaming{false};
};

V4l2Pin::V4l2Pin(V4l2Device* device, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID& category)
    : PushPin("V4L2 pin", device, lock, phr, name, category), m_device(device) {}

// The types come from the device's list, so both pins accept the same ones.
HRESULT V4l2Pin::CheckMediaType(const CMediaType* type) {
    for (const CMediaType& t : m_device->types())
        if (*type == t) return S_OK;
    return S_FALSE;
}

HRESULT V4l2Pin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if ((size_t)position >= m_device->types().size()) return VFW_S_NO_MORE_ITEMS;
    *type = m_device->types()[(size_t)position];
    return S_OK;
}

// Requests one buffer of the connected sample size; a smaller grant fails the connection.
HRESULT V4l2Pin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    ALLOCATOR_PROPERTIES want = *properties, got;
    want.cBuffers = 1;
    want.cbBuffer = (long)m_mt.lSampleSize;
    want.cbAlign = 1;
    want.cbPrefix = 0;
    HRESULT hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    return got.cBuffers >= 1 && got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

// Uses m_calls from the start that mapped these buffers.
void V4l2Pin::unmapAll() {
    for (Mapped& m : m_buffers) m_calls.munmap(m.start, m.length);
    m_buffers.clear();
}

// Sets the device to the connected format, then requests, maps and queues its buffers and starts
// streaming. A failure is kept in m_startResult rather than returned, and buffers mapped so far
// stay for streamStopped to release.
void V4l2Pin::streamStarting() {
    m_startResult = S_OK;
    m_haveFirst = false;
    m_refusedReported = 0;
    // A pin that loses the claim starts nothing and only idles in produce.
    m_owner = m_device->claim();
    if (!m_owner) return;
    m_calls = calls();
    int fd = m_device->fd();
    const VIDEOINFOHEADER* vih = videoInfo(m_mt);
    bool rgb = m_mt.subtype == MEDIASUBTYPE_RGB24;
    v4l2_format f = {};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = (unsigned)vih->bmiHeader.biWidth;
    // std::abs is needed because the RGB24 type stores a negative height.
    f.fmt.pix.height = (unsigned)std::abs(vih->bmiHeader.biHeight);
    f.fmt.pix.pixelformat = rgb ? V4L2_PIX_FMT_BGR24 : V4L2_PIX_FMT_YUYV;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    // S_FMT may alter the request, but the sample layout depends on the exact connected format and
    // size, so any change is refused.
    if (xioctl(m_calls, fd, VIDIOC_S_FMT, &f) != 0 || f.fmt.pix.pixelformat != (rgb ? V4L2_PIX_FMT_BGR24 : V4L2_PIX_FMT_YUYV) ||
        f.fmt.pix.width != (unsigned)vih->bmiHeader.biWidth ||
        f.fmt.pix.height != (unsigned)std::abs(vih->bmiHeader.biHeight) || !saneFormat(f, rgb ? 3 : 2)) {
        report("%s: the device does not keep the connected format", m_device->path().c_str());
        m_startResult = E_FAIL;
        return;
    }
    m_width = f.fmt.pix.width;
    m_height = f.fmt.pix.height;
    m_rowBytes = m_width * (rgb ? 3 : 2);
    // The stride can exceed m_rowBytes; produce copies m_rowBytes from each stride-spaced row.
    m_stride = f.fmt.pix.bytesperline ? f.fmt.pix.bytesperline : m_rowBytes;
    v4l2_requestbuffers req = {};
    req.count = BUFFERS;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant a count other than BUFFERS; counts outside 1 to 32 are refused.
    if (xioctl(m_calls, fd, VIDIOC_REQBUFS, &req) != 0 || req.count < 1 || req.count > 32) {
        report("%s: no streaming buffers", m_device->path().c_str());
        m_startResult = E_FAIL;
        return;
    }
    for (unsigned i = 0; i < req.count; ++i) {
        v4l2_buffer b = {};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        // Each buffer must hold a full frame: the stride times every row but the last, plus one
        // packed row. For 640x480 BGR24 with stride 1920, that is 1920*479 + 1920 = 921600 bytes.
        if (xioctl(m_calls, fd, VIDIOC_QUERYBUF, &b) != 0 || b.length < (uint64_t)m_stride * (m_height - 1) + m_rowBytes) {
            m_startResult = E_FAIL;
            break;
        }
        void* p = m_calls.mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
        if (p == MAP_FAILED || !p) {
            m_startResult = E_FAIL;
            break;
        }
        // Recorded before QBUF, so a queueing failure still leaves the mapping to be undone.
        m_buffers.push_back({p, b.length});
        if (xioctl(m_calls, fd, VIDIOC_QBUF, &b) != 0) {
            m_startResult = E_FAIL;
            break;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // STREAMON is issued only after every buffer has been mapped and queued.
    if (SUCCEEDED(m_startResult) && xioctl(m_calls, fd, VIDIOC_STREAMON, &type) != 0) m_startResult = E_FAIL;
    if (FAILED(m_startResult)) report("%s: streaming does not start", m_device->path().c_str());
}

// Non-owners return at once. The owner stops the stream, unmaps, and frees the driver's buffers by
// requesting zero before releasing the claim.
void V4l2Pin::streamStopped() {
    if (!m_owner) return;
    int fd = m_device->fd();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(m_calls, fd, VIDIOC_STREAMOFF, &type);
    unmapAll();
    v4l2_requestbuffers req = {};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    xioctl(m_calls, fd, VIDIOC_REQBUFS, &req);
    m_device->unclaim();
    m_owner = false;
}

// Each call handles at most one frame: it waits up to 100 ms for one, dequeues it, copies it into
// a sample and gives the buffer back to the driver.
HRESULT V4l2Pin::produce() {
    // A pin without the claim waits up to 100 ms per call and returns S_OK without delivering.
    if (!m_owner) return waitOrStop(100000) ? S_OK : S_OK;
    if (FAILED(m_startResult)) return m_startResult;
    int fd = m_device->fd();
    pollfd p = {fd, POLLIN, 0};
    // On a timeout or EINTR the call returns S_OK, so it comes back at least every 100 ms.
    int r = m_calls.poll(&p, 1, 100);
    if (r == 0 || (r < 0 && errno == EINTR)) return S_OK;
    // A poll failure other than EINTR, or an error flag on the descriptor, is treated as the
    // device going away.
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        report("%s: the device went away", m_device->path().c_str());
        return E_FAIL;
    }
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (xioctl(m_calls, fd, VIDIOC_DQBUF, &b) != 0) {
        // EAGAIN means no frame was ready after all; the next call tries again.
        if (errno == EAGAIN) return S_OK;
        report("%s: taking a frame failed (errno %d)", m_device->path().c_str(), errno);
        return E_FAIL;
    }
    if (b.index >= m_buffers.size()) {
        report("%s: the device answered with buffer %u of %zu", m_device->path().c_str(), b.index, m_buffers.size());
        return E_FAIL;
    }
    const Mapped& m = m_buffers[b.index];
    uint64_t needed = (uint64_t)m_stride * (m_height - 1) + m_rowBytes;
    // A frame too short for the negotiated layout, or claiming more than its buffer, is skipped,
    // but its buffer is still queued again below.
    if (b.bytesused > m.length || b.bytesused < needed) {
        if (m_refusedReported++ == 0)
            report("%s: a frame of %u bytes in a buffer of %zu (%llu needed) is refused", m_device->path().c_str(),
                   b.bytesused, m.length, (unsigned long long)needed);
    } else {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            // The buffer goes back to the driver before returning, so it stays in the queue.
            xioctl(m_calls, fd, VIDIOC_QBUF, &b);
            return stopRequested() ? S_OK : hr;
        }
        BYTE* out = nullptr;
        sample->GetPointer(&out);
        // RGB24 sample rows are padded to four bytes; YUYV rows are packed. Width 641 in RGB24
        // gives 1923, rounded to 1924.
        size_t pitch = m_mt.subtype == MEDIASUBTYPE_RGB24 ? ((m_rowBytes + 3) & ~3u) : m_rowBytes;
        // If the sample is too small the frame is dropped, but the sample is still released.
        if ((uint64_t)pitch * m_height <= (uint64_t)sample->GetSize()) {
            for (unsigned y = 0; y < m_height; ++y) {
                memcpy(out + pitch * y, (const BYTE*)m.start + (size_t)m_stride * y, m_rowBytes);
                memset(out + pitch * y + m_rowBytes, 0, pitch - m_rowBytes);
            }
            // Converts the driver timestamp to 100 ns units: 1 s and 500 us give 10005000.
            uint64_t t = (uint64_t)b.timestamp.tv_sec * 10000000ull + (uint64_t)b.timestamp.tv_usec * 10ull;
            if (!m_haveFirst) {
                m_first = t;
                m_haveFirst = true;
            }
            // Times count from the first frame, and a timestamp earlier than it gives 0. The end
            // is always 333333 after the start.
            REFERENCE_TIME start = t >= m_first ? (REFERENCE_TIME)(t - m_first) : 0, end = start + 333333;
            sample->SetTime(&start, &end);
            sample->SetSyncPoint(TRUE);
            sample->SetActualDataLength((long)(pitch * m_height));
            Deliver(sample);
        }
        sample->Release();
    }
    // Every dequeued buffer, whether delivered or refused, is queued again here.
    if (xioctl(m_calls, fd, VIDIOC_QBUF, &b) != 0) {
        report("%s: giving a buffer back failed (errno %d)", m_device->path().c_str(), errno);
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace

// Resets to libv4l2, then takes each non-null entry of table; a null table restores every default.
// The change applies to devices opened and pins started afterwards.
void setV4l2Calls(const V4l2Calls* table) {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls = LIBV4L2;
    if (!table) return;
    if (table->open) g_calls.open = table->open;
    if (table->close) g_calls.close = table->close;
    if (table->ioctl) g_calls.ioctl = table->ioctl;
    if (table->mmap) g_calls.mmap = table->mmap;
    if (table->munmap) g_calls.munmap = table->munmap;
    if (table->poll) g_calls.poll = table->poll;
}

// Keeps nodes that can capture video and stream. Each node is closed again, and an entry's factory
// reopens it when called.
std::vector<DeviceEntry> v4l2Devices() {
    std::vector<DeviceEntry> list;
    V4l2Calls c = calls();
    for (int i = 0; i < MAX_DEVICES; ++i) {
        char path[32];
        snprintf(path, sizeof(path), "/dev/video%d", i);
        int fd = c.open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_capability cap = {};
        if (xioctl(c, fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node; otherwise
            // capabilities covers the whole device.
            uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                // card need not be terminated, so it is copied into a buffer one byte longer. An
                // empty name falls back to the path.
                char card[sizeof(cap.card) + 1] = {};
                memcpy(card, cap.card, sizeof(cap.card));
                std::string name = card[0] ? card : path;
                std::string p = path;
                // Path and name are captured by value, so the factory outlives this loop.
                list.push_back({name, [p, name] { return createV4l2Device(p, name); }});
            }
        }
        c.close(fd);
    }
    return list;
}

// Returns null when the device cannot be opened or offers no usable format; otherwise it returns
// the filter with one reference for the caller.
IBaseFilter* createV4l2Device(const std::string& path, const std::string& name) {
    V4l2Device* d = new V4l2Device(path, name);
    d->AddRef();
    if (!d->open()) {
        // Drops the only reference taken above.
        d->Release();
        return nullptr;
    }
    return d;
}

}  // namespace dshow
}  // namespace trv
