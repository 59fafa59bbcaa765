// A scripted V4L2 camera at /dev/video0 behind the layer's V4L2 call table: it answers the
// format requests with BGR24 rows `stride` bytes apart and fills each dequeued buffer with the
// test-pattern picture of its frame number, top-down. Faults make it answer with hostile sizes,
// DQBUF errors or a device that goes away. ScriptedV4l2Device installs it for its lifetime.
#pragma once

#include <errno.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "trv/dshowtest.h"

namespace scripted_v4l2 {

// The answers of a camera at /dev/video0, driven by the test.
struct ScriptedCamera {
    enum Fault { NONE, OVERSIZE, DQBUF_ERROR, GONE };
    unsigned reportedWidth = 64, reportedHeight = 48;  // what VIDIOC_G_FMT says
    unsigned width = 64, height = 48, stride = 64 * 3 + 16;
    Fault fault = NONE;
    int faultAfter = 0;  // frames taken before the fault
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> buffers;
    std::deque<unsigned> queued;
    std::vector<uint32_t> formatsAsked;
    int taken = 0;
};
inline ScriptedCamera* g_camera = nullptr;

inline int fakeOpen(const char* path, int) {
    if (strcmp(path, "/dev/video0") != 0) {
        errno = ENOENT;
        return -1;
    }
    return 100;
}
inline int fakeClose(int) { return 0; }
inline int fakeIoctl(int, unsigned long request, void* argument) {
    ScriptedCamera& c = *g_camera;
    std::lock_guard<std::mutex> lock(c.mutex);
    switch (request) {
        case VIDIOC_QUERYCAP: {
            v4l2_capability* cap = (v4l2_capability*)argument;
            memset(cap, 0, sizeof(*cap));
            strcpy((char*)cap->card, "Scripted camera");
            cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_G_FMT: {
            v4l2_format* f = (v4l2_format*)argument;
            f->fmt.pix.width = c.reportedWidth;
            f->fmt.pix.height = c.reportedHeight;
            f->fmt.pix.pixelformat = v4l2_fourcc('M', 'J', 'P', 'G');
            return 0;
        }
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            v4l2_format* f = (v4l2_format*)argument;
            c.formatsAsked.push_back(f->fmt.pix.pixelformat);
            f->fmt.pix.width = c.width;
            f->fmt.pix.height = c.height;
            f->fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;  // the only one libv4l2 gives this camera
            f->fmt.pix.bytesperline = c.stride;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            v4l2_requestbuffers* r = (v4l2_requestbuffers*)argument;
            if (r->count > 4) r->count = 4;
            c.buffers.assign(r->count, std::vector<unsigned char>((size_t)c.stride * c.height));
            c.queued.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            v4l2_buffer* b = (v4l2_buffer*)argument;
            if (b->index >= c.buffers.size()) break;
            b->length = (unsigned)c.buffers[b->index].size();
            b->m.offset = b->index * 4096;
            return 0;
        }
        case VIDIOC_QBUF: c.queued.push_back(((v4l2_buffer*)argument)->index); return 0;
        case VIDIOC_DQBUF: {
            if (c.fault == ScriptedCamera::DQBUF_ERROR && c.taken >= c.faultAfter) {
                errno = EIO;
                return -1;
            }
            if (c.fault == ScriptedCamera::GONE && c.taken >= c.faultAfter) {
                errno = ENODEV;
                return -1;
            }
            if (c.queued.empty()) {
                errno = EAGAIN;
                return -1;
            }
            v4l2_buffer* b = (v4l2_buffer*)argument;
            b->index = c.queued.front();
            c.queued.pop_front();
            ++c.taken;
            // The pattern of this frame, top-down, rows `stride` apart.
            std::vector<unsigned char> picture = trv::dshow::testPatternPicture((unsigned)c.taken, (int)c.width, (int)c.height);
            std::vector<unsigned char>& buffer = c.buffers[b->index];
            for (unsigned y = 0; y < c.height; ++y)
                memcpy(&buffer[(size_t)y * c.stride], &picture[(size_t)y * c.width * 3], c.width * 3);
            b->bytesused = c.fault == ScriptedCamera::OVERSIZE ? (unsigned)buffer.size() + 1 : (unsigned)buffer.size();
            b->timestamp.tv_sec = 0;
            b->timestamp.tv_usec = (c.taken - 1) * 33333;
            return 0;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: return 0;
        default: break;
    }
    errno = EINVAL;
    return -1;
}
inline void* fakeMmap(void*, size_t, int, int, int, int64_t offset) {
    std::lock_guard<std::mutex> lock(g_camera->mutex);
    size_t index = (size_t)offset / 4096;
    return index < g_camera->buffers.size() ? g_camera->buffers[index].data() : MAP_FAILED;
}
inline int fakeMunmap(void*, size_t) { return 0; }
inline int fakePoll(struct pollfd* fds, unsigned long, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fds[0].revents = POLLIN;
    return 1;
}

}  // namespace scripted_v4l2

using scripted_v4l2::ScriptedCamera;

// Installs the calls of `camera` and makes V4L2 the only capture devices, until destroyed.
class ScriptedV4l2Device {
public:
    explicit ScriptedV4l2Device(ScriptedCamera& camera) {
        using namespace scripted_v4l2;
        g_camera = &camera;
        const trv::dshow::V4l2Calls calls = {fakeOpen, fakeClose, fakeIoctl, fakeMmap, fakeMunmap, fakePoll};
        trv::dshow::setV4l2Calls(&calls);
        setenv("TRV_CAPTURE_DEVICES", "v4l2", 1);
    }
    ~ScriptedV4l2Device() {
        trv::dshow::setV4l2Calls(nullptr);
        unsetenv("TRV_CAPTURE_DEVICES");
        scripted_v4l2::g_camera = nullptr;
    }
    ScriptedV4l2Device(const ScriptedV4l2Device&) = delete;
    ScriptedV4l2Device& operator=(const ScriptedV4l2Device&) = delete;
};
