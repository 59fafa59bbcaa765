// The streaming buffer and its refill thread on the test backend. The test moves the play
// cursor by mixing, wakes the thread and waits (on a latch, never a sleep) for a pass that saw
// the new cursor; what was heard is compared with the channel's stream.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "sound/soundbufferdsound.h"
#include "sound/sounddevicedsound.h"
#include "sound_support.h"
#include "support/report_capture.h"

namespace {

const HWND WINDOW = (HWND)0x1;
const int SEGMENT = 10000;
const int SEGMENTS = 8;
const int RING = SEGMENT * SEGMENTS;
const DWORD NONE = 0xFFFFFFFFu;

// A streaming buffer whose passes a test can wait for.
class WatchedStream : public StreamingBufferDSound {
public:
    ~WatchedStream() override { stopRefillThread(); }

    void refill() override {
        DWORD cursor = NONE;
        if (m_buffer) m_buffer->GetCurrentPosition(&cursor, nullptr);
        StreamingBufferDSound::refill();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_passes;
            m_seen = cursor;
        }
        m_cv.notify_all();
    }

    // Wakes the thread and waits for a pass that began at the current play cursor.
    bool passAtCurrentCursor() {
        DWORD cursor = getPlayCursor();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_seen = NONE;
        }
        wake();
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_seen == cursor; });
    }
    bool waitForPasses(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_passes >= count; });
    }
    int passes() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_passes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_passes = 0;
    DWORD m_seen = NONE;
};

class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(trv::audioSelectBackend("test"));
        m_device.reset(new SoundDeviceDSound(WINDOW, nullptr));
    }

    std::unique_ptr<WatchedStream> make(SoundChannel* channel) {
        std::unique_ptr<WatchedStream> s(new WatchedStream);
        EXPECT_TRUE(
            s->initStreaming(m_device->getDirectSound(), channel, SEGMENT, false, SEGMENTS));
        return s;
    }

    // Plays frames output frames in steps of stepFrames; after each step the refill thread
    // makes a pass at the new cursor. Appends the left channel of what was heard.
    void advance(WatchedStream& s, int frames, std::vector<int16_t>& heard, int stepFrames = 2500) {
        while (frames > 0) {
            int n = std::min(stepFrames, frames);
            std::vector<int16_t> out = mixOutput(n);
            for (int i = 0; i < n; ++i) heard.push_back(out[2 * i]);
            frames -= n;
            s.getPosition();  // the position counts the ring's wraps as it is asked
            ASSERT_TRUE(s.passAtCurrentCursor());
        }
    }

    static std::vector<char> ring(WatchedStream& s) {
        void *p1, *p2;
        DWORD n1, n2;
        std::vector<char> out;
        if (SUCCEEDED(s.getInterface()->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) {
            out.assign((char*)p1, (char*)p1 + n1);
            s.getInterface()->Unlock(p1, n1, p2, n2);
        }
        return out;
    }

    // The 16-bit samples of the pattern stream from byte offset, as heard.
    static int16_t patternSample(long long sample) {
        return (int16_t)((unsigned char)patternByte(2 * sample) |
                         ((unsigned char)patternByte(2 * sample + 1) << 8));
    }

    std::unique_ptr<SoundDeviceDSound> m_device;
};

}  // namespace

TEST_F(StreamingTest, RingStartsFullAndTheFirstPassWaits) {
    ScriptedChannel channel(1, 16, 44100, 1 << 30);
    std::unique_ptr<WatchedStream> s = make(&channel);
    EXPECT_EQ(channel.m_offset, RING);  // the initial fill stops at the ring's size
    std::vector<char> bytes = ring(*s);
    ASSERT_EQ(bytes.size(), (size_t)RING);
    for (int i = 0; i < RING; ++i) ASSERT_EQ(bytes[i], patternByte(i)) << i;

    ASSERT_TRUE(s->play(false));
    EXPECT_TRUE(s->isPlaying());
    ASSERT_TRUE(s->waitForPasses(1));   // play wakes the thread
    EXPECT_EQ(channel.m_offset, RING);  // nothing written into the segment being played

    // Segment 2 is playing: the writer refills segment 0, ...
    std::vector<int16_t> heard;
    advance(*s, 2 * SEGMENT / 2, heard);
    EXPECT_EQ(channel.m_offset, RING + 4096);
    // ... and with segment 3 playing it stays two segments behind.
    advance(*s, SEGMENT / 2, heard);
    EXPECT_EQ(channel.m_offset, RING + 16384);
    bytes = ring(*s);
    for (int i = 0; i < 16384; ++i) ASSERT_EQ(bytes[i], patternByte(RING + i)) << i;
    for (int i = 16384; i < RING; ++i) ASSERT_EQ(bytes[i], patternByte(i)) << i;
}

TEST_F(StreamingTest, WhatIsHeardIsTheChannelsStreamWithoutGaps) {
    ScriptedChannel channel(1, 16, 44100, 1 << 30);
    std::unique_ptr<WatchedStream> s = make(&channel);
    ASSERT_TRUE(s->play(true));
    EXPECT_TRUE(channel.isLooping());
    std::vector<int16_t> heard;
    const int frames = 3 * RING / 2 + 1234;  // three laps of the ring and a bit
    advance(*s, frames, heard);
    for (int i = 0; i < frames; ++i) ASSERT_EQ(heard[i], patternSample(i)) << "sample " << i;
    // Positions count the wraps, in the buffer's format (88,200 bytes a second).
    EXPECT_NEAR(s->getPosition(), frames / 44100.0, 1e-9);
    EXPECT_FALSE(s->setPosition(0.0));

    // Stop keeps the position; playing again goes on from it.
    DWORD cursor = s->getPlayCursor();
    EXPECT_TRUE(s->stop());
    EXPECT_FALSE(s->stop());
    EXPECT_FALSE(s->isPlaying());
    mixOutput(1000);
    EXPECT_EQ(s->getPlayCursor(), cursor);
    ASSERT_TRUE(s->play(true));
    EXPECT_FALSE(s->play(true));  // already playing
    advance(*s, 5000, heard);
    for (int i = frames; i < frames + 5000; ++i)
        ASSERT_EQ(heard[i], patternSample(i)) << "sample " << i;
}

TEST_F(StreamingTest, ChannelEndIsFollowedBySilenceOrLoopsSeamlessly) {
    // 30,000 bytes that end: the writer goes on where the fill stopped with silence, and the
    // ring never plays old audio again.
    ScriptedChannel once(1, 16, 44100, 30000);
    std::unique_ptr<WatchedStream> s = make(&once);
    ASSERT_TRUE(s->play(false));
    std::vector<int16_t> heard;
    advance(*s, 2 * RING / 2, heard);
    for (int i = 0; i < 15000; ++i) ASSERT_EQ(heard[i], patternSample(i)) << i;
    for (int i = 15000; i < RING; ++i) ASSERT_EQ(heard[i], 0) << i;
    s.reset();

    // The same channel looping: it starts again right after its end.
    ScriptedChannel looping(1, 16, 44100, 30000);
    s = make(&looping);
    ASSERT_TRUE(s->play(true));
    heard.clear();
    advance(*s, 2 * RING / 2, heard);
    for (int i = 0; i < RING; ++i) ASSERT_EQ(heard[i], patternSample(i % 15000)) << i;
}

TEST_F(StreamingTest, DecoderHolesAreSkipped) {
    ScriptedChannel holes(1, 16, 44100, 1 << 30);
    holes.onRead = [](int n) { return n % 4 == 0 ? -3 : INT_MIN; };
    std::unique_ptr<WatchedStream> s = make(&holes);
    ASSERT_TRUE(s->play(true));
    std::vector<int16_t> heard;
    advance(*s, RING, heard);
    for (int i = 0; i < RING; ++i) ASSERT_EQ(heard[i], patternSample(i)) << i;
}

// A channel whose decoder fails for good after some good data: what was decoded is heard, then
// silence, never the ring's old audio again; the failure is reported once and the channel is
// not read any more.
TEST_F(StreamingTest, AChannelThatFailsIsFollowedBySilence) {
    struct Row {
        const char* what;
        int firstFailingRead;  // the fill reads 16,384 bytes at a time, the refill 4,096
        int goodBytes;
    };
    const Row rows[] = {
        {"in mid-stream, after six blocks of the refill", 12, RING + 6 * 4096},
        {"during the fill", 3, 2 * 16384},
        {"from the start", 1, 0},
    };
    for (const Row& r : rows) {
        ReportCapture capture;
        ScriptedChannel channel(1, 16, 44100, 1 << 30);
        int failFrom = r.firstFailingRead;
        channel.onRead = [failFrom](int n) { return n >= failFrom ? -131 : INT_MIN; };
        std::unique_ptr<WatchedStream> s = make(&channel);
        ASSERT_TRUE(s->play(true)) << r.what;
        std::vector<int16_t> heard;
        const int goodFrames = r.goodBytes / 2;
        advance(*s, goodFrames + 2 * RING / 2, heard);  // two laps of the ring after it failed
        for (int i = 0; i < goodFrames; ++i)
            ASSERT_EQ(heard[i], patternSample(i)) << r.what << ", sample " << i;
        for (size_t i = goodFrames; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], 0) << r.what << ", sample " << i;
        EXPECT_EQ(channel.reads, failFrom - 1 + 64) << r.what;
        EXPECT_EQ(ReportCapture::count(), 1u) << r.what;
        s.reset();
    }
}

TEST_F(StreamingTest, ThreadWakesByItselfAndEndsWithTheBuffer) {
    ScriptedChannel channel(1, 16, 44100, 1 << 30);
    std::unique_ptr<WatchedStream> s = make(&channel);
    ASSERT_TRUE(s->play(true));
    // Without any wake the thread makes a pass after its time-out.
    ASSERT_TRUE(s->waitForPasses(2));
    s->wake();
    s.reset();  // joins the thread while it waits or refills

    s = make(&channel);
    s.reset();  // never played
}

TEST_F(StreamingTest, DeviceMakesStreamingBuffersAndTheirDuplicates) {
    ScriptedChannel channel(1, 16, 44100, 1 << 30);
    SoundBuffer* b = m_device->createBuffer(&channel, 0);
    ASSERT_NE(b, nullptr);
    StreamingBufferDSound* stream = dynamic_cast<StreamingBufferDSound*>(b);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getSize(), RING);
    EXPECT_EQ(channel.m_offset, RING);
    SoundBuffer* copy = b->duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(m_device->getBufferCount(), 2);
    // Its own ring, filled from the shared channel where it stood.
    EXPECT_EQ(channel.m_offset, 2 * RING);
    ASSERT_TRUE(b->play(true));
    ASSERT_TRUE(copy->play(true));
    EXPECT_TRUE(m_device->isAnyPlaying());
    EXPECT_TRUE(m_device->stopAll());
    EXPECT_FALSE(m_device->stopAll());  // a stopped streaming buffer's stop is false
    delete copy;
    EXPECT_EQ(m_device->getBufferCount(), 1);
    // The device deletes what is still listed when it goes.
    m_device.reset();
}
