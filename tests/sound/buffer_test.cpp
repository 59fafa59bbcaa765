// Sound buffers on the layer's test backend: the test moves the play cursor by mixing, so the
// buffers' logic is checked without timing.
#include <gtest/gtest.h>
#include <math.h>
#include <mmsystem.h>

#include <memory>
#include <string>
#include <vector>

#include "sound/soundbufferdsound.h"
#include "sound/sounddevicedsound.h"
#include "sound/vorbischannel.h"
#include "sound_support.h"
#include "support/long_names.h"
#include "support/report_capture.h"
#include "trv/clock.h"

namespace {

const HWND WINDOW = (HWND)0x1;

class SoundBufferTest : public ::testing::Test {
protected:
    // Each test selects the layer's test audio backend, then creates a fresh device owned by
    // m_device.
    void SetUp() override {
        ASSERT_TRUE(trv::audioSelectBackend("test"));
        m_device.reset(new SoundDeviceDSound(WINDOW, nullptr));
    }

    // Returns null when the device gives no buffer or a buffer of another kind, which the tests'
    // ASSERT_NE then catches.
    StaticBufferDSound* makeStatic(SoundChannel* channel, unsigned flags = SOUND_BUFFER_STATIC) {
        SoundBuffer* b = m_device->createBuffer(channel, flags);
        return dynamic_cast<StaticBufferDSound*>(b);
    }

    // The buffer's bytes, read through Lock.
    static std::vector<char> contents(StaticBufferDSound* b) {
        // Locking the entire buffer yields it as the first region, so only p1 and n1 are copied. A
        // failed lock gives an empty vector.
        void *p1, *p2;
        DWORD n1, n2;
        std::vector<char> out;
        if (FAILED(b->getInterface()->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER)))
            return out;
        out.assign((char*)p1, (char*)p1 + n1);
        b->getInterface()->Unlock(p1, n1, p2, n2);
        return out;
    }

    static LONG volumeOf(StaticBufferDSound* b) {
        // 1 lies above the highest volume, 0, so a failed GetVolume cannot pass for a real value.
        LONG v = 1;
        b->getInterface()->GetVolume(&v);
        return v;
    }

    std::unique_ptr<SoundDeviceDSound> m_device;
};

// True when the bytes from index from onward match patternByte at the stream offsets they came
// from, so any slice can be checked against its place in the channel's stream.
bool isPattern(const std::vector<char>& bytes, size_t from, size_t count, long long streamOffset) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[from + i] != patternByte(streamOffset + (long long)i)) return false;
    return true;
}

}  // namespace

TEST_F(SoundBufferTest, StaticBufferHoldsTheWholeChannel) {
    // 2 channels, 16 bits, 44100 Hz and 40000 bytes, as the format checks below bear out.
    ScriptedChannel channel(2, 16, 44100, 40000);
    StaticBufferDSound* b = makeStatic(&channel);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(m_device->getBufferCount(), 1);
    EXPECT_EQ(b->getSize(), 40000);
    std::vector<char> bytes = contents(b);
    ASSERT_EQ(bytes.size(), 40000u);
    EXPECT_TRUE(isPattern(bytes, 0, 40000, 0));
    WAVEFORMATEX f;
    ASSERT_EQ(b->getInterface()->GetFormat(&f, sizeof(f), nullptr), DS_OK);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    // The block is 2 channels × 2 bytes = 4, and 44100 × 4 = 176400 bytes a second.
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    // Without the 3-D flag there is no 3-D interface, and the parameters stay disabled.
    EXPECT_EQ(b->get3DInterface(), nullptr);
    EXPECT_EQ(b->get3DParameters().dwMode, DS3DMODE_DISABLE);
}

TEST_F(SoundBufferTest, FillNeverWritesPastTheBufferAndSkipsHoles) {
    // A looping channel delivers for ever: the fill stops at the buffer's size.
    ScriptedChannel endless(1, 16, 22050, 1000);
    endless.setLoop(true);
    StaticBufferDSound* b = makeStatic(&endless);
    ASSERT_NE(b, nullptr);
    // The read position stopped at exactly 1000, the buffer's size, although the loop would
    // deliver more.
    EXPECT_EQ(endless.m_offset, 1000);
    EXPECT_TRUE(isPattern(contents(b), 0, 1000, 0));

    // Negative reads (holes in the stream) are skipped, never taken as sizes.
    ScriptedChannel holes(1, 16, 22050, 50000);
    // The script returns -3 for arguments divisible by 3. Those reads are holes, and the fill
    // carries on until the whole pattern is in.
    holes.onRead = [](int n) { return n % 3 == 0 ? -3 : INT_MIN; };
    b = makeStatic(&holes);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(isPattern(contents(b), 0, 50000, 0));

    // A decoder that keeps failing ends the fill with a report; the buffer is silent.
    ReportCapture capture;
    g_assertLevel = 1;
    g_collectErrors = true;
    ScriptedChannel broken(1, 16, 22050, 50000);
    broken.onRead = [](int) { return -131; };
    b = makeStatic(&broken);
    ASSERT_NE(b, nullptr);
    // The fill gave up after 64 reads, each of which failed.
    EXPECT_EQ(broken.reads, 64);
    EXPECT_NE(std::string(lastErrorText().c_str()).find("scripted.wav: decoding failed at byte 0"),
              std::string::npos);
    std::vector<char> silent = contents(b);
    // Nothing from the failed decode reaches the buffer: all 50000 bytes are zero.
    EXPECT_EQ(std::count(silent.begin(), silent.end(), 0), 50000);

    // A channel that ends early leaves the rest silent.
    class Claims : public ScriptedChannel {
    public:
        Claims() : ScriptedChannel(1, 16, 22050, 300) {}
        // Claims 1000 bytes while the stream holds only 300.
        int getTotalBytes() override { return 1000; }
    } claims;
    b = makeStatic(&claims);
    ASSERT_NE(b, nullptr);
    std::vector<char> part = contents(b);
    EXPECT_TRUE(isPattern(part, 0, 300, 0));
    // The buffer holds 300 pattern bytes, then 700 zero bytes.
    EXPECT_EQ(std::count(part.begin() + 300, part.end(), 0), 700);
}

TEST_F(SoundBufferTest, AFillInPartsIsOneReading) {
    // A scripted channel whose parts are scripted channels placed at their byte.
    struct Partable : ScriptedChannel {
        // onRead gets the script, and openPart passes the script on only to the part that holds
        // byte 40000.
        Partable(int total, int claimed, std::function<int(int)> script)
            : ScriptedChannel(2, 16, 44100, total), total(total), claimed(claimed), script(script) {
            onRead = script;
        }
        int getTotalBytes() override { return claimed; }
        SoundChannel* openPart(int bytes) override {
            // The script runs in the part that holds byte 40000 only.
            Partable* p = new Partable(total, claimed,
                                       bytes <= 40000 && 40000 < bytes + claimed / 4 ? script : nullptr);
            p->m_offset = bytes;
            // Counts the parts opened from this channel, which the loop compares with partsMade.
            ++parts;
            return p;
        }
        int total, claimed;
        std::function<int(int)> script;
        int parts = 0;
    };
    // Returns -3 for argument 2, which puts a hole inside the part that holds byte 40000.
    auto hole = [](int n) { return n == 2 ? -3 : INT_MIN; };
    struct Row {
        const char* what;
        int total, claimed;
        std::function<int(int)> script;
        int partsMade;
    };
    // Each row is filled twice, once in parts and once in one piece, and the two fills must give
    // the same bytes. A 12000-byte channel opens no parts under the setting used here.
    const Row rows[] = {{"whole parts", 160000, 160000, nullptr, 4},
                        {"a hole in one part", 160000, 160000, hole, 4},
                        {"a channel that ends early", 120000, 160000, nullptr, 4},
                        {"too short for parts", 12000, 12000, nullptr, 0}};
    StaticBufferDSound::setFillParts(4, 4096 * 4);
    for (const Row& r : rows) {
        Partable inParts(r.total, r.claimed, r.script), inOne(r.total, r.claimed, r.script);
        std::vector<char> parted = contents(makeStatic(&inParts));
        EXPECT_EQ(inParts.parts, r.partsMade) << r.what;
        // setFillParts is static, so the one-piece setting is made for a single fill and the
        // parted setting is put back right after it.
        StaticBufferDSound::setFillParts(1, 0);
        std::vector<char> whole = contents(makeStatic(&inOne));
        StaticBufferDSound::setFillParts(4, 4096 * 4);
        EXPECT_EQ(inOne.parts, 0) << r.what;
        // The buffer takes the claimed size even when the stream ends early, as with 120000 of
        // 160000.
        ASSERT_EQ(parted.size(), (size_t)r.claimed) << r.what;
        EXPECT_TRUE(parted == whole) << r.what;
    }

    // Ogg Vorbis decoded in four parts is what oggdec makes of the whole stream.
    std::vector<char> ogg = readFile(dataPath("tone_stereo.ogg"));
    std::unique_ptr<SoundChannel> tone(VorbisChannel::openMemory("tone_stereo.ogg", ogg.data(), (int)ogg.size()));
    ASSERT_NE(tone, nullptr);
    // This fill runs under the four-part setting, which the loop left in place.
    std::vector<char> decoded = contents(makeStatic(tone.get()));
    EXPECT_TRUE(decoded == readFile(dataPath("tone_stereo.pcm")));
    // Puts the static fill setting back so it does not carry into later tests.
    StaticBufferDSound::setFillParts(0, 0);
}

TEST_F(SoundBufferTest, VolumeAndConeConversions) {
    ScriptedChannel channel(1, 16, 22050, 2000);
    StaticBufferDSound* b = makeStatic(&channel, SOUND_BUFFER_STATIC | SOUND_BUFFER_3D);
    ASSERT_NE(b, nullptr);
    struct Row {
        float volume;
        LONG hundredths;
    };
    // Expected values in hundredths of a decibel. 1.0 and above give 0; zero, negative values and
    // NaN give the floor of -10000. 0.1 gives -3333, so each factor of ten takes a third of the
    // range, and 0.001 reaches the floor; 0.5 gives -1003.
    const Row rows[] = {{1.0f, 0}, {0.5f, -1003},   {0.001f, -10000}, {0.0f, -10000},
                        {2.0f, 0}, {-1.0f, -10000}, {NAN, -10000},    {0.1f, -3333}};
    for (const Row& r : rows) {
        EXPECT_TRUE(b->setVolume(r.volume)) << r.volume;
        EXPECT_EQ(volumeOf(b), r.hundredths) << r.volume;
    }
    // Cone angles go in as radians and come out as degrees: π is 180 and 2π is 360.
    b->setCone((float)M_PI, (float)(2 * M_PI), 0.5f);
    EXPECT_EQ(b->get3DParameters().dwInsideConeAngle, 180u);
    EXPECT_EQ(b->get3DParameters().dwOutsideConeAngle, 360u);
    EXPECT_EQ(b->get3DParameters().lConeOutsideVolume, -2000);
    DS3DBUFFER p = {};
    p.dwSize = sizeof(p);
    ASSERT_EQ(b->get3DInterface()->GetAllParameters(&p), DS_OK);
    // Read back through the 3-D interface itself, not only through get3DParameters.
    EXPECT_EQ(p.dwInsideConeAngle, 180u);  // handed to DirectSound
}

TEST_F(SoundBufferTest, MonoThreeDBufferGetsTheDefaults) {
    ScriptedChannel mono(1, 16, 22050, 2000);
    // With these flags a mono buffer gets a 3-D interface. The values expected below are the ones
    // it starts with.
    StaticBufferDSound* b = makeStatic(&mono, 0x82);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->get3DInterface(), nullptr);
    DS3DBUFFER p = {};
    p.dwSize = sizeof(p);
    ASSERT_EQ(b->get3DInterface()->GetAllParameters(&p), DS_OK);
    EXPECT_EQ(p.vPosition.x, 2.0f);
    EXPECT_EQ(p.vPosition.y, 0.0f);
    EXPECT_EQ(p.vConeOrientation.x, 1.0f);
    EXPECT_EQ(p.vVelocity.y, 1.0f);
    EXPECT_EQ(p.dwInsideConeAngle, 360u);
    EXPECT_EQ(p.dwOutsideConeAngle, 360u);
    EXPECT_EQ(p.lConeOutsideVolume, -4000);
    EXPECT_EQ(p.flMinDistance, 100.0f);
    EXPECT_EQ(p.flMaxDistance, 10000.0f);
    EXPECT_EQ(p.dwMode, DS3DMODE_NORMAL);
    EXPECT_EQ(b->getMinDistance(), 100.0f);
    EXPECT_EQ(b->getMaxDistance(), 10000.0f);
    b->setDistances(5.0f, 50.0f);
    ASSERT_EQ(b->get3DInterface()->GetAllParameters(&p), DS_OK);
    EXPECT_EQ(p.flMinDistance, 5.0f);
    // Disabling sets the mode to DS3DMODE_DISABLE on the interface itself.
    b->set3DEnabled(false);
    ASSERT_EQ(b->get3DInterface()->GetAllParameters(&p), DS_OK);
    EXPECT_EQ(p.dwMode, DS3DMODE_DISABLE);

    // 3-D needs mono.
    ScriptedChannel stereo(2, 16, 22050, 2000);
    // The same flags on a stereo channel give no buffer, and the device still counts only the mono
    // one.
    EXPECT_EQ(m_device->createBuffer(&stereo, 0x82), nullptr);
    EXPECT_EQ(m_device->getBufferCount(), 1);
}

TEST_F(SoundBufferTest, PositionsUseTheBuffersOwnFormat) {
    // One second of audio: 2 channels × 2 bytes × 44100 = 176400 bytes.
    ScriptedChannel stereo(2, 16, 44100, 176400);
    StaticBufferDSound* b = makeStatic(&stereo);
    ASSERT_NE(b, nullptr);
    // Positions are in seconds and must lie in [0, length). 1.0 is the end and is refused, as are
    // negative and huge values.
    EXPECT_FALSE(b->setPosition(1.0));
    EXPECT_FALSE(b->setPosition(-0.1));
    EXPECT_FALSE(b->setPosition(1e30));
    EXPECT_TRUE(b->setPosition(0.5));
    // 0.5 s × 176400 = 88200 bytes.
    EXPECT_EQ(b->getPlayCursor(), 88200u);
    EXPECT_DOUBLE_EQ(b->getPosition(), 0.5);

    // Mono 16-bit 22.05 kHz: 44,100 bytes a second.
    ScriptedChannel mono(1, 16, 22050, 44100);
    b = makeStatic(&mono);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getBytesPerSecond(), 44100);
    EXPECT_TRUE(b->setPosition(0.5));
    // 0.5 s × 44100 = 22050 bytes.
    EXPECT_EQ(b->getPlayCursor(), 22050u);
    EXPECT_FALSE(b->setPosition(1.0));
    b->stop();
    ASSERT_TRUE(b->play(false));
    mixOutput(4410);  // 0.1 s of output
    // 0.1 s at 44100 bytes a second moves the cursor 4410 bytes.
    EXPECT_EQ(b->getPlayCursor(), 4410u);
    EXPECT_NEAR(b->getPosition(), 0.1, 1e-9);
}

TEST_F(SoundBufferTest, StaticPlayRestartsStopRewindsAndTheEndStops) {
    ScriptedChannel channel(1, 16, 44100, 20000);
    StaticBufferDSound* b = makeStatic(&channel);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isPlaying());
    ASSERT_TRUE(b->play(false));
    EXPECT_TRUE(b->isPlaying());
    EXPECT_FALSE(b->isLooping());
    mixOutput(1000);
    // At 44100 Hz mono, 1000 frames of output move the cursor 1000 × 2 bytes.
    EXPECT_EQ(b->getPlayCursor(), 2000u);
    ASSERT_TRUE(b->play(true));  // playing: stopped (rewound) and started again
    EXPECT_EQ(b->getPlayCursor(), 0u);
    EXPECT_TRUE(b->isLooping());
    // 12000 frames are 24000 bytes. The buffer holds 20000, so the cursor wraps to 4000.
    mixOutput(12000);  // past the end: it loops
    EXPECT_TRUE(b->isPlaying());
    EXPECT_EQ(b->getPlayCursor(), 4000u);
    EXPECT_TRUE(b->stop());
    EXPECT_FALSE(b->isPlaying());
    EXPECT_EQ(b->getPlayCursor(), 0u);
    ASSERT_TRUE(b->play(false));
    // The buffer holds 10000 frames; one more frame is mixed to look past the end.
    std::vector<int16_t> out = mixOutput(10001);
    EXPECT_FALSE(b->isPlaying());  // stopped by itself at its end
    // The output has two samples per frame, so index 20000 is the first sample after the buffer's
    // end, and it is silent.
    EXPECT_EQ(out[2 * 10000], 0);
    EXPECT_TRUE(b->setLoop(true));
    EXPECT_TRUE(b->isLooping());
    EXPECT_FALSE(b->isPlaying());  // setLoop does not start it
}

TEST_F(SoundBufferTest, FrequencyAndDuplicate) {
    ScriptedChannel channel(1, 16, 44100, 2000);
    StaticBufferDSound* b = makeStatic(&channel);
    ASSERT_NE(b, nullptr);
    // Half of the channel's 44100 Hz is accepted; 50 Hz is refused.
    EXPECT_TRUE(b->setFrequency(22050));
    EXPECT_FALSE(b->setFrequency(50));
    b->play(false);
    mixOutput(100);
    EXPECT_EQ(b->getPlayCursor(), 100u);  // half speed: 50 frames of 2 bytes

    // The duplicate is a new buffer on the same device, stopped and rewound, with the same bytes.
    // Deleting it lowers the device's count again.
    SoundBuffer* d = b->duplicate();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(m_device->getBufferCount(), 2);
    EXPECT_EQ(d->getDevice(), m_device.get());
    EXPECT_FALSE(d->isPlaying());
    EXPECT_EQ(d->getPlayCursor(), 0u);
    StaticBufferDSound* sd = dynamic_cast<StaticBufferDSound*>(d);
    ASSERT_NE(sd, nullptr);
    EXPECT_TRUE(isPattern(contents(sd), 0, 2000, 0));
    delete d;
    EXPECT_EQ(m_device->getBufferCount(), 1);
}

// The reports of a buffer quote a channel of a million characters' name short.
TEST_F(SoundBufferTest, ReportsQuoteALongChannelNameShort) {
    g_assertLevel = 1;
    g_collectErrors = false;
    // Two failures report the name: a creation the backend refuses, and a decoder that fails on
    // every read. The first runs in its own scope, so its capture ends before the second begins.
    const std::string name = longName('c', ".wav");
    {
        ReportCapture capture;
        ScriptedChannel odd(1, 16, 50, 2000);  // a rate DirectSound refuses
        odd.setName(name);
        std::unique_ptr<SoundBuffer> b(m_device->createBuffer(&odd, SOUND_BUFFER_STATIC));
        expectQuotedShort("", {name}, "", 1000);
    }
    ReportCapture capture;
    ScriptedChannel broken(1, 16, 22050, 50000);
    broken.setName(name);
    broken.onRead = [](int) { return -131; };
    std::unique_ptr<SoundBuffer> b(makeStatic(&broken));
    expectQuotedShort("", {name}, "", 1000);
}

TEST_F(SoundBufferTest, FailedPlatformBufferIsSilentAndSafe) {
    ReportCapture capture;
    g_assertLevel = 1;
    g_collectErrors = true;
    ScriptedChannel odd(1, 16, 50, 2000);  // a rate DirectSound refuses
    // Creation failed in the backend, yet the device still returns and counts a buffer object.
    SoundBuffer* b = m_device->createBuffer(&odd, SOUND_BUFFER_STATIC);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(std::string(lastErrorText().c_str())
                  .find("scripted.wav: CreateSoundBuffer failed hr=0x88780064"),
              std::string::npos)
        << lastErrorText().c_str();
    EXPECT_EQ(m_device->getBufferCount(), 1);
    // Every call on this buffer fails or does nothing. play and the setters return false, stop
    // succeeds, the queries give 0 and duplicate gives null.
    EXPECT_FALSE(b->play(true));
    EXPECT_FALSE(b->isPlaying());
    EXPECT_TRUE(b->stop());
    EXPECT_EQ(b->getPosition(), 0.0);
    EXPECT_FALSE(b->setPosition(0.0));
    EXPECT_FALSE(b->setVolume(0.5f));
    EXPECT_FALSE(b->setFrequency(22050));
    EXPECT_EQ(b->getPlayCursor(), 0u);
    EXPECT_EQ(b->duplicate(), nullptr);
    b->set3DParameters(0, 0, 0, 0, 0, 1, 0, 0, 0);
    b->setCone(1, 2, 0.5f);
    b->setDistances(1, 2);
    b->set3DEnabled(true);
    EXPECT_TRUE(m_device->stopAll());

    SoundBuffer* s = m_device->createBuffer(&odd, 0);  // streaming: no ring, no thread
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->play(false));
    // wake on a buffer that has no thread must return quietly.
    s->wake();
    EXPECT_EQ(s->getPosition(), 0.0);
}

TEST_F(SoundBufferTest, LostBufferIsRestoredOncePerWrite) {
    ScriptedChannel channel(1, 16, 44100, 2000);
    StaticBufferDSound* b = makeStatic(&channel);
    ASSERT_NE(b, nullptr);
    b->play(true);
    // The backend marks its buffers lost, which stops this one.
    ASSERT_TRUE(trv::audioTestLoseBuffers());
    EXPECT_FALSE(b->isPlaying());
    const char data[4] = {1, 2, 3, 4};
    // Writing 4 bytes at 1998 in a 2000-byte buffer puts 1 and 2 at 1998 and 1999, and 3 and 4 at
    // 0 and 1.
    EXPECT_TRUE(b->write(1998, data, 4));  // wraps to the start
    std::vector<char> bytes = contents(b);
    EXPECT_EQ(bytes[1999], 2);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 4);
    EXPECT_TRUE(b->clear(0, 2));
    EXPECT_EQ(contents(b)[0], 0);
    // Null data, a length of zero and an offset past the 2000-byte buffer are each refused.
    EXPECT_FALSE(b->write(0, nullptr, 4));
    EXPECT_FALSE(b->write(0, data, 0));
    EXPECT_FALSE(b->write(5000, data, 4));
}

TEST(NullSoundBuffer, KeepsTimeEvenAfterStop) {
    // Time comes from the virtual clock, started at 0 and moved only by clockAdvance, which counts
    // in nanoseconds.
    trv::clockUseVirtual(0);
    NullSoundBuffer b;
    EXPECT_TRUE(b.create());
    EXPECT_FALSE(b.isPlaying());
    EXPECT_TRUE(b.play(true));
    EXPECT_TRUE(b.isPlaying());
    EXPECT_TRUE(b.isLooping());
    // 1500000000 ns is 1.5 s.
    trv::clockAdvance(1500000000ull);
    EXPECT_NEAR(b.getPosition(), 1.5, 1e-9);
    EXPECT_TRUE(b.stop());
    EXPECT_FALSE(b.isPlaying());
    // Time keeps counting after stop: 1.5 s + 0.5 s = 2.0 s.
    trv::clockAdvance(500000000ull);
    EXPECT_NEAR(b.getPosition(), 2.0, 1e-9);
    // Each setter accepts its value, and the queries give fixed answers.
    EXPECT_TRUE(b.setLoop(false));
    EXPECT_TRUE(b.setFrequency(1));
    EXPECT_TRUE(b.setVolume(0.5f));
    EXPECT_TRUE(b.setPosition(3.0));
    EXPECT_EQ(b.getPlayCursor(), 0u);
    EXPECT_EQ(b.duplicate(), nullptr);
    EXPECT_EQ(b.getMaxDistance(), 0.0f);
}
