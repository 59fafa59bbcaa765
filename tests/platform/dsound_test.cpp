// DirectSound on the test backend: the mixer runs only when a test asks, so cursors, status and
// the mixed samples are deterministic.
#include <dsound.h>
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trv/audio.h"

namespace {

const HWND WINDOW = (HWND)0x1;

// Builds a self-consistent PCM format, with the block size derived from channels and bits. For
// example, pcm(2, 16, 44100) gives nBlockAlign 4 and nAvgBytesPerSec 176400. Tests that need a bad
// format start from this result and break a single field.
WAVEFORMATEX pcm(int channels, int bits, int rate) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = (WORD)channels;
    f.wBitsPerSample = (WORD)bits;
    f.nSamplesPerSec = (DWORD)rate;
    f.nBlockAlign = (WORD)(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// Buffers need these flags for SetVolume and SetFrequency to succeed; a buffer made with flags 0
// gets DSERR_CONTROLUNAVAIL from both.
const DWORD ALL_CONTROLS = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_GLOBALFOCUS |
                           DSBCAPS_GETCURRENTPOSITION2;

class DirectSoundTest : public ::testing::Test {
protected:
    // The test backend has to be chosen before the device is created, and the priority level set
    // before any buffer is made; without it CreateSoundBuffer returns DSERR_PRIOLEVELNEEDED.
    void SetUp() override {
        ASSERT_TRUE(trv::audioSelectBackend("test"));
        ASSERT_EQ(DirectSoundCreate8(nullptr, &m_ds, nullptr), DS_OK);
        ASSERT_EQ(m_ds->SetCooperativeLevel(WINDOW, DSSCL_PRIORITY), DS_OK);
    }
    // m_ds can be null here because one test releases the device itself and clears the pointer.
    void TearDown() override {
        if (m_ds) m_ds->Release();
    }

    // A secondary buffer of the given format and frames, filled with fill(frame, channel).
    template <typename Fill>
    IDirectSoundBuffer* make(WAVEFORMATEX f, DWORD frames, DWORD flags, Fill fill) {
        DSBUFFERDESC d = {};
        d.dwSize = sizeof(d);
        d.dwFlags = flags;
        // The size is a whole number of frames, e.g. 2000 stereo 16-bit frames are 8000 bytes, so
        // the description passes the partial-frame check.
        d.dwBufferBytes = frames * f.nBlockAlign;
        // Points at the by-value parameter, which lives for the whole call to CreateSoundBuffer.
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(m_ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        // The failed EXPECT above has already been reported; returning null lets the calling test
        // fail on its own use of the buffer.
        if (!b) return nullptr;
        void* p1;
        DWORD n1;
        // An entire-buffer lock returns the whole buffer as the first part with n1 equal to its
        // size, so no second part is requested.
        EXPECT_EQ(b->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        for (DWORD i = 0; i < frames; ++i)
            for (int c = 0; c < f.nChannels; ++c) {
                // Samples are interleaved by frame, at index i * channels + c. A 16-bit value is
                // stored as int16_t, and any other width is truncated to one unsigned byte.
                int v = fill((int)i, c);
                if (f.wBitsPerSample == 16)
                    ((int16_t*)p1)[i * f.nChannels + c] = (int16_t)v;
                else
                    ((uint8_t*)p1)[i * f.nChannels + c] = (uint8_t)v;
            }
        EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
        return b;
    }

    // The mixed output is stereo 16-bit, interleaved, two values per frame. It is prefilled with
    // 12345 so that any sample the mixer fails to write shows up as a mismatch.
    static std::vector<int16_t> mix(int frames) {
        std::vector<int16_t> out((size_t)frames * 2, 12345);
        EXPECT_TRUE(trv::audioTestMix(frames, out.data()));
        return out;
    }
    static DWORD status(IDirectSoundBuffer* b) {
        // A sentinel that no status combination in these tests equals, so a GetStatus that returns
        // DS_OK without writing is caught.
        DWORD s = 0xFFFF;
        EXPECT_EQ(b->GetStatus(&s), DS_OK);
        return s;
    }
    // Returns the play cursor in bytes; the write cursor is stored only when the caller asks for
    // it.
    static DWORD playCursor(IDirectSoundBuffer* b, DWORD* write = nullptr) {
        DWORD p = 0, w = 0;
        EXPECT_EQ(b->GetCurrentPosition(&p, &w), DS_OK);
        if (write) *write = w;
        return p;
    }

    IDirectSound8* m_ds = nullptr;
};

// Each frame gets a distinct value, and frame 0 is 1 rather than 0, so it can be told from
// silence. The right channel is the negated left, e.g. ramp(2, 0) = 15 and ramp(2, 1) = -15, so a
// swapped channel shows too.
int ramp(int i, int c) { return (i * 7 + 1) * (c ? -1 : 1); }

// Records each device as "guid:" or "null:" followed by description/module, and returns TRUE so
// enumeration goes on.
BOOL CALLBACK collect(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) {
    std::vector<std::string>* names = (std::vector<std::string>*)context;
    names->push_back(std::string(guid ? "guid:" : "null:") + description + "/" + module);
    return TRUE;
}

// Counts its calls and returns FALSE, so enumeration must stop after the first device.
BOOL CALLBACK stopAtFirst(LPGUID, LPCSTR, LPCSTR, LPVOID context) {
    ++*(int*)context;
    return FALSE;
}

}  // namespace

TEST(DirectSoundDevices, EnumerationFollowsTheBackend) {
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    std::vector<std::string> names;
    EXPECT_EQ(DirectSoundEnumerateA(collect, &names), DS_OK);
    // The primary driver comes first with a null GUID and an empty module name, then the test
    // backend's single output.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "null:Primary Sound Driver/");
    EXPECT_EQ(names[1], "guid:Test Output/trv-test");
    int calls = 0;
    EXPECT_EQ(DirectSoundEnumerateA(stopAtFirst, &calls), DS_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DirectSoundEnumerateA(nullptr, nullptr), DSERR_INVALIDPARAM);

    // With no backend there are no devices; creation fails and clears the out pointer, which was
    // preset to a non-null value to prove it.
    ASSERT_TRUE(trv::audioSelectBackend("none"));
    names.clear();
    EXPECT_EQ(DirectSoundEnumerateA(collect, &names), DS_OK);
    EXPECT_TRUE(names.empty());
    IDirectSound8* ds = (IDirectSound8*)0x1;
    EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(ds, nullptr);
    // An unknown backend name is refused and leaves "none" selected.
    EXPECT_FALSE(trv::audioSelectBackend("nonsense"));
    EXPECT_STREQ(trv::audioBackendName(), "none");
}

TEST(DirectSoundDevices, CreationChecksItsArguments) {
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    IDirectSound8* ds = nullptr;
    EXPECT_EQ(DirectSoundCreate8(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
    // A non-null outer unknown asks for aggregation, which is refused.
    EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, (LPUNKNOWN)0x1), DSERR_NOAGGREGATION);
    GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(DirectSoundCreate8(&unknown, &ds, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(DirectSoundCreate8(&DSDEVID_DefaultPlayback, &ds, nullptr), DS_OK);
    ASSERT_NE(ds, nullptr);
    IDirectSound8* again = nullptr;
    // QueryInterface for the device's own interface returns the same pointer with one more
    // reference, so Release returns 1.
    EXPECT_EQ(ds->QueryInterface(IID_IDirectSound8, (void**)&again), S_OK);
    EXPECT_EQ(again, ds);
    EXPECT_EQ(again->Release(), 1u);
    void* none = nullptr;
    EXPECT_EQ(ds->QueryInterface(IID_IDirectSoundBuffer, &none), E_NOINTERFACE);

    WAVEFORMATEX f = pcm(2, 16, 44100);
    DSBUFFERDESC d = {};
    d.dwSize = sizeof(d);
    d.dwBufferBytes = 4000;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    // No cooperative level has been set on this device yet, so buffer creation is refused before
    // the description is looked at.
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_PRIOLEVELNEEDED);
    EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
    // 9 is not an accepted level value.
    EXPECT_EQ(ds->SetCooperativeLevel(WINDOW, 9), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds->SetCooperativeLevel(WINDOW, DSSCL_PRIORITY), DS_OK);
    // Reaching 0 here shows that the failed calls above took no references.
    EXPECT_EQ(ds->Release(), 0u);
}

TEST_F(DirectSoundTest, BufferDescriptionsAreValidated) {
    struct Row {
        const char* what;
        WAVEFORMATEX format;
        DWORD bytes;
        DWORD flags;
        HRESULT expected;
    };
    WAVEFORMATEX badAlign = pcm(2, 16, 44100);
    badAlign.nBlockAlign = 2;
    WAVEFORMATEX badRate = pcm(1, 16, 22050);
    badRate.nAvgBytesPerSec = 1000;
    WAVEFORMATEX notPcm = pcm(1, 16, 22050);
    notPcm.wFormatTag = 3;
    // In these rows, "part of a frame" is 402 bytes with a block of 4, i.e. 100.5 frames. "block
    // align wrong" gives 2 where stereo 16-bit needs 4, and "byte rate wrong" gives 1000 where
    // 22050 × 2 is 44100. 3-D is accepted only for mono and not together with pan.
    const Row rows[] = {
        {"stereo 16-bit", pcm(2, 16, 44100), 4000, ALL_CONTROLS, DS_OK},
        {"mono 8-bit 11 kHz", pcm(1, 8, 11025), 11, ALL_CONTROLS, DS_OK},
        {"mono 3-D", pcm(1, 16, 22050), 400, ALL_CONTROLS | DSBCAPS_CTRL3D, DS_OK},
        {"stereo 3-D", pcm(2, 16, 22050), 400, DSBCAPS_CTRL3D, DSERR_INVALIDPARAM},
        {"3-D with pan", pcm(1, 16, 22050), 400, DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN,
         DSERR_INVALIDPARAM},
        {"24-bit", pcm(2, 24, 44100), 600, 0, DSERR_BADFORMAT},
        {"3 channels", pcm(3, 16, 44100), 600, 0, DSERR_BADFORMAT},
        {"rate below 100", pcm(1, 16, 50), 600, 0, DSERR_BADFORMAT},
        {"rate above 200000", pcm(1, 16, 200001), 600, 0, DSERR_BADFORMAT},
        {"not PCM", notPcm, 600, 0, DSERR_BADFORMAT},
        {"block align wrong", badAlign, 600, 0, DSERR_INVALIDPARAM},
        {"byte rate wrong", badRate, 600, 0, DSERR_INVALIDPARAM},
        {"too small", pcm(1, 8, 8000), 3, 0, DSERR_INVALIDPARAM},
        {"too large", pcm(1, 8, 8000), DSBSIZE_MAX + 1, 0, DSERR_INVALIDPARAM},
        {"part of a frame", pcm(2, 16, 8000), 402, 0, DSERR_INVALIDPARAM},
    };
    for (const Row& r : rows) {
        WAVEFORMATEX f = r.format;
        DSBUFFERDESC d = {};
        d.dwSize = sizeof(d);
        d.dwFlags = r.flags;
        d.dwBufferBytes = r.bytes;
        d.lpwfxFormat = &f;
        // Preset to a non-null value so each failing row proves that creation clears the out
        // pointer.
        IDirectSoundBuffer* b = (IDirectSoundBuffer*)0x1;
        EXPECT_EQ(m_ds->CreateSoundBuffer(&d, &b, nullptr), r.expected) << r.what;
        if (r.expected == DS_OK) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->Release(), 0u);
        } else {
            EXPECT_EQ(b, nullptr) << r.what;
        }
    }
    IDirectSoundBuffer* b = nullptr;
    DSBUFFERDESC d = {};
    // A size that matches no known description size is rejected, as is a null description.
    d.dwSize = 20;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_ds->CreateSoundBuffer(nullptr, &b, nullptr), DSERR_INVALIDPARAM);
    d.dwSize = sizeof(d);
    // A primary buffer may not specify a size; the 3-D tests create one with size 0 and no format.
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    d.dwBufferBytes = 100;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, LockHandsOutTwoPartsWhenTheRangeWraps) {
    IDirectSoundBuffer* b = make(pcm(1, 8, 8000), 1000, 0, [](int, int) { return 128; });
    void *p1, *p2;
    DWORD n1, n2;
    // In the 1000-byte buffer, 900 + 200 runs past the end: the first part is bytes 900..999 (100
    // bytes) and the second restarts at byte 0 (100 bytes). A gap of 900 between the pointers
    // shows the second part is the buffer's start.
    ASSERT_EQ(b->Lock(900, 200, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 100u);
    EXPECT_EQ(n2, 100u);
    EXPECT_EQ((uint8_t*)p1 - (uint8_t*)p2, 900);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    // A range that fits gives one part only, with a null second pointer and a zero length.
    ASSERT_EQ(b->Lock(100, 200, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
    // A wrapping lock needs the second part.
    EXPECT_EQ(b->Lock(900, 200, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // An offset equal to the size, a length above the size, and a zero length without the
    // entire-buffer flag are each rejected, as is a null first pointer.
    EXPECT_EQ(b->Lock(1000, 1, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 1, nullptr, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    // With DSBLOCK_ENTIREBUFFER the zero length is accepted, and the two parts together cover all
    // 1000 bytes.
    ASSERT_EQ(b->Lock(500, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(n1 + n2, 1000u);
    uint8_t outside[4];
    // Unlock checks that the pointer lies in the buffer and that the length fits.
    EXPECT_EQ(b->Unlock(outside, 4, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Unlock(p1, 2000, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    b->Release();
}

TEST_F(DirectSoundTest, PlayingMovesTheCursorsAndPassesSamplesUnchanged) {
    IDirectSoundBuffer* b = make(pcm(2, 16, 44100), 2000, ALL_CONTROLS, ramp);
    DWORD w = 0;
    // A new buffer starts with both cursors at 0 and a status of 0 (stopped).
    EXPECT_EQ(playCursor(b, &w), 0u);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(status(b), 0u);
    // With nothing playing, the mixer writes silence over all 20 prefilled values.
    std::vector<int16_t> silent = mix(10);
    for (int16_t s : silent) EXPECT_EQ(s, 0);

    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(status(b), DSBSTATUS_PLAYING);
    EXPECT_EQ(playCursor(b, &w), 0u);
    EXPECT_EQ(w, 441u * 4);  // the test device takes 441 frames a pass
    // The buffer's rate equals the device's and the volume is 0, so every frame arrives unchanged.
    std::vector<int16_t> out = mix(500);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(out[2 * i], ramp(i, 0)) << i;
        ASSERT_EQ(out[2 * i + 1], ramp(i, 1)) << i;
    }
    // 500 frames × 4 bytes = 2000. The write cursor stays 441 frames ahead: 941 × 4 = 3764.
    EXPECT_EQ(playCursor(b, &w), 500u * 4);
    EXPECT_EQ(w, 941u * 4);

    // Stop keeps the position; Play goes on from it.
    EXPECT_EQ(b->Stop(), DS_OK);
    // Once stopped, the write cursor no longer leads the play cursor.
    EXPECT_EQ(playCursor(b, &w), 2000u);
    EXPECT_EQ(w, 2000u);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    // Resuming at frame 500, the first 1500 output frames are source frames 500..1999, and the
    // last 100 output frames come after the end.
    out = mix(1600);
    EXPECT_EQ(out[0], ramp(500, 0));
    EXPECT_EQ(out[2 * 1499], ramp(1999, 0));
    // The end of a buffer that does not loop: it stops, the rest is silence, the cursor is 0.
    EXPECT_EQ(out[2 * 1500], 0);
    EXPECT_EQ(out[2 * 1599 + 1], 0);
    EXPECT_EQ(status(b), 0u);
    EXPECT_EQ(playCursor(b), 0u);

    // Looping: the stream goes on from frame 0.
    ASSERT_EQ(b->SetCurrentPosition(1990 * 4 + 3), DS_OK);  // rounded down to the frame
    // 7963 bytes round down to 7960, the start of frame 1990.
    EXPECT_EQ(playCursor(b), 1990u * 4);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    // From frame 1990, output frames 0..9 are source frames 1990..1999 and frames 10..19 wrap to
    // 0..9, leaving the cursor at 10 × 4 = 40 bytes.
    out = mix(20);
    EXPECT_EQ(out[2 * 9], ramp(1999, 0));
    EXPECT_EQ(out[2 * 10], ramp(0, 0));
    EXPECT_EQ(out[2 * 19 + 1], ramp(9, 1));
    EXPECT_EQ(playCursor(b), 10u * 4);
    // 8000 equals the buffer's size, so it is out of range; Play rejects a non-zero first argument
    // and an unknown flag.
    EXPECT_EQ(b->SetCurrentPosition(8000), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Play(1, 0, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Play(0, 0, 0x80), DSERR_INVALIDPARAM);
    b->Release();
}

TEST_F(DirectSoundTest, BuffersAreSummedAndClamped) {
    IDirectSoundBuffer* a = make(pcm(1, 16, 44100), 100, 0, [](int, int) { return 30000; });
    IDirectSoundBuffer* b = make(pcm(1, 16, 44100), 100, 0, [](int i, int) { return i - 50; });
    IDirectSoundBuffer* c = make(pcm(1, 16, 44100), 100, 0, [](int, int) { return -30000; });
    IDirectSoundBuffer* a2 = nullptr;
    // The duplicate is made before any playing, so it starts at frame 0 whatever a does later.
    ASSERT_EQ(m_ds->DuplicateSoundBuffer(a, &a2), DS_OK);
    a->Play(0, 0, 0);
    b->Play(0, 0, 0);
    // Only a and b are playing; c and the duplicate a2 have not been started.
    EXPECT_EQ(trv::audioTestPlayingBuffers(), 2);
    std::vector<int16_t> out = mix(100);
    // At frame 0 the mix is 30000 + (0 − 50) = 29950; at frame 10 it is 30000 − 40; at frame 99 it
    // is 30000 + 49. All stay within range, so there is no clamping yet.
    EXPECT_EQ(out[0], 29950);
    EXPECT_EQ(out[2 * 10], 29960);
    EXPECT_EQ(out[2 * 99], 30049);
    // a and b have played to their ends, which stopped them and reset their cursors, so a restarts
    // at frame 0.
    a->Play(0, 0, 0);
    c->Play(0, 0, 0);
    c->Play(0, 0, 0);  // playing twice changes nothing
    out = mix(1);
    // a and c cancel: 30000 − 30000 = 0. The second Play on c did not start a second voice.
    EXPECT_EQ(out[0], 0);
    c->Stop();
    a2->Play(0, 0, 0);
    out = mix(1);
    // a at frame 1 plus a2 at frame 0 is 60000, which clamps to 32767.
    EXPECT_EQ(out[0], 32767);
    a->Stop();
    a2->Stop();
    // Stop keeps c's cursor at frame 1, so it is moved back before c and its duplicate play
    // together.
    c->SetCurrentPosition(0);
    c->Play(0, 0, 0);
    IDirectSoundBuffer* c2 = nullptr;
    ASSERT_EQ(m_ds->DuplicateSoundBuffer(c, &c2), DS_OK);
    c2->Play(0, 0, 0);
    out = mix(1);
    // −30000 twice is −60000, which clamps to −32768. It is read from the right channel because
    // mono feeds both sides.
    EXPECT_EQ(out[1], -32768);
    // Each duplicate is its own object with its own reference count, so every release reaches 0.
    for (IDirectSoundBuffer* x : {a, b, c, a2, c2}) EXPECT_EQ(x->Release(), 0u);
}

TEST_F(DirectSoundTest, VolumeScalesInHundredthsOfADecibel) {
    IDirectSoundBuffer* b = make(pcm(1, 16, 44100), 1000, ALL_CONTROLS,
                                 [](int i, int) { return (i % 2 ? 20000 : -16000); });
    struct Row {
        LONG volume;
        double gain;
    };
    // The gain is 10^(volume / 2000): −600 gives about 0.501, −2000 gives 0.1, and −10000 gives
    // 0.00001, which is within 1 of zero for these samples.
    const Row rows[] = {{0, 1.0}, {-600, 0.501187}, {-2000, 0.1}, {-10000, 0.0}};
    for (const Row& r : rows) {
        ASSERT_EQ(b->SetVolume(r.volume), DS_OK);
        LONG v = 1;
        EXPECT_EQ(b->GetVolume(&v), DS_OK);
        EXPECT_EQ(v, r.volume);
        // Rewinding each row makes out[0] frame 0's left channel (−16000) and out[3] frame 1's
        // right channel (20000).
        b->SetCurrentPosition(0);
        b->Play(0, 0, 0);
        std::vector<int16_t> out = mix(2);
        EXPECT_NEAR(out[0], -16000 * r.gain, 1.0) << r.volume;
        EXPECT_NEAR(out[3], 20000 * r.gain, 1.0) << r.volume;
        b->Stop();
    }
    // The volume must lie in −10000..0.
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
    IDirectSoundBuffer* plain = make(pcm(1, 16, 44100), 10, 0, [](int, int) { return 0; });
    EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(plain->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
    plain->Release();
    b->Release();
}

TEST_F(DirectSoundTest, FrequencyResamplesLinearly) {
    IDirectSoundBuffer* b =
        make(pcm(1, 16, 44100), 100, ALL_CONTROLS, [](int i, int) { return i * 100; });
    // At half rate each output frame advances half a source frame, and values between frames are
    // interpolated. Output k is source position k / 2, so k = 3 lies halfway between 100 and 200
    // and gives 150.
    ASSERT_EQ(b->SetFrequency(22050), DS_OK);
    DWORD f = 0;
    EXPECT_EQ(b->GetFrequency(&f), DS_OK);
    EXPECT_EQ(f, 22050u);
    b->Play(0, 0, 0);
    std::vector<int16_t> out = mix(10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(out[2 * k], k * 50) << k;
    // Ten output frames at half rate consume 5 source frames, which are 10 bytes of mono 16-bit.
    EXPECT_EQ(playCursor(b), 5u * 2);
    // Twice the rate skips every other frame.
    ASSERT_EQ(b->SetFrequency(88200), DS_OK);
    // The cursor is at frame 5, and each output frame now steps 2 source frames: 5, 7, 9.
    out = mix(3);
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[2], 700);
    EXPECT_EQ(out[4], 900);
    ASSERT_EQ(b->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
    EXPECT_EQ(b->GetFrequency(&f), DS_OK);
    EXPECT_EQ(f, 44100u);
    // The allowed rates are 100..200000, the same range the format checks use.
    EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetFrequency(200001), DSERR_INVALIDPARAM);
    b->Release();

    // A buffer at half the output rate is played at its own rate: each frame lasts two.
    IDirectSoundBuffer* half =
        make(pcm(2, 16, 22050), 10, ALL_CONTROLS, [](int i, int c) { return c ? -i * 10 : i * 10; });
    half->Play(0, 0, 0);
    // Output frame 1 lands at source position 0.5, giving 5 and −5; output frame 2 is source frame
    // 1, giving 10 and −10.
    out = mix(4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[3], -5);
    EXPECT_EQ(out[4], 10);
    half->Release();
}

TEST_F(DirectSoundTest, EightBitMonoIsCentredAndWidenedToBothSides) {
    static const int bytes[] = {128, 255, 0, 129};
    IDirectSoundBuffer* b = make(pcm(1, 8, 44100), 4, 0, [](int i, int) { return bytes[i]; });
    b->Play(0, 0, 0);
    std::vector<int16_t> out = mix(4);
    // 8-bit samples are unsigned with 128 as zero, and are widened by (v − 128) × 256: 255 gives
    // 32512, 0 gives −32768, and 129 gives 256. Mono is copied to both channels.
    const int16_t expected[] = {0, 0, 32512, 32512, -32768, -32768, 256, 256};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    b->Release();
}

TEST_F(DirectSoundTest, DuplicateSharesSamplesWithItsOwnCursor) {
    IDirectSoundBuffer* b = make(pcm(1, 16, 44100), 100, ALL_CONTROLS, ramp);
    b->SetVolume(-2000);
    // 50 bytes is frame 25; the duplicate below does not inherit this position.
    b->SetCurrentPosition(50);
    IDirectSoundBuffer* d = nullptr;
    ASSERT_EQ(m_ds->DuplicateSoundBuffer(b, &d), DS_OK);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(playCursor(d), 0u);
    EXPECT_EQ(status(d), 0u);
    LONG v = 0;
    d->GetVolume(&v);
    // The volume is copied to the duplicate, unlike the cursor and the playing state.
    EXPECT_EQ(v, -2000);
    // Setting the duplicate back to 0 dB lets its samples be compared exactly, while the original
    // stays at −2000.
    d->SetVolume(0);
    // A write through the original is heard through the duplicate.
    void* p1;
    DWORD n1;
    // Two bytes at offset 0 are frame 0 of the shared samples, replacing ramp(0).
    ASSERT_EQ(b->Lock(0, 2, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    *(int16_t*)p1 = 1234;
    b->Unlock(p1, n1, nullptr, 0);
    d->Play(0, 0, 0);
    std::vector<int16_t> out = mix(2);
    EXPECT_EQ(out[0], 1234);
    EXPECT_EQ(out[2], ramp(1, 0));
    // Playing the duplicate does not move the original's cursor.
    EXPECT_EQ(playCursor(b), 50u);
    // The duplicate outlives the original.
    EXPECT_EQ(b->Release(), 0u);
    out = mix(1);
    EXPECT_EQ(out[0], ramp(2, 0));
    IDirectSoundBuffer* copy = nullptr;
    EXPECT_EQ(m_ds->DuplicateSoundBuffer(nullptr, &copy), DSERR_INVALIDPARAM);
    ASSERT_EQ(m_ds->DuplicateSoundBuffer(d, &copy), DS_OK);
    copy->Release();
    d->Release();
}

TEST_F(DirectSoundTest, EachInterfaceCountsItsOwnReferences) {
    IDirectSoundBuffer* b =
        make(pcm(1, 16, 22050), 100, ALL_CONTROLS | DSBCAPS_CTRL3D, [](int, int) { return 0; });
    IDirectSoundBuffer8* b8 = nullptr;
    // IDirectSoundBuffer8 is the same pointer as the buffer and shares its count, which is now 2.
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundBuffer8, (void**)&b8), S_OK);
    EXPECT_EQ((void*)b8, (void*)b);
    IDirectSound3DBuffer8* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer8, (void**)&b3), S_OK);
    // The 3-D interface is a separate pointer with its own count: 1 after QueryInterface, 2 after
    // AddRef.
    EXPECT_NE((void*)b3, (void*)b);
    EXPECT_EQ(b3->AddRef(), 2u);
    EXPECT_EQ(b3->Release(), 1u);
    EXPECT_EQ(b3->Release(), 0u);  // the buffer interface still holds the object
    EXPECT_EQ(b->Release(), 1u);
    DWORD s = 1;
    EXPECT_EQ(b8->GetStatus(&s), DS_OK);
    IUnknown* unknown = nullptr;
    // IUnknown resolves to the buffer pointer and adds to its count, which drops back to 1 on
    // release.
    ASSERT_EQ(b8->QueryInterface(IID_IUnknown, (void**)&unknown), S_OK);
    EXPECT_EQ((void*)unknown, (void*)b);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(b8->Release(), 0u);

    IDirectSoundBuffer* flat = make(pcm(1, 16, 22050), 100, 0, [](int, int) { return 0; });
    void* none = (void*)0x1;
    // Without DSBCAPS_CTRL3D the buffer has no 3-D interface, and a failed query clears the out
    // pointer. The listener is never offered by a secondary buffer.
    EXPECT_EQ(flat->QueryInterface(IID_IDirectSound3DBuffer, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(flat->QueryInterface(IID_IDirectSound3DListener, &none), E_NOINTERFACE);
    EXPECT_EQ(flat->Release(), 0u);

    DSBUFFERDESC d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(m_ds->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
    IDirectSoundBuffer* same = nullptr;
    // Creating the primary buffer again returns the same object with a second reference.
    ASSERT_EQ(m_ds->CreateSoundBuffer(&d, &same, nullptr), DS_OK);
    EXPECT_EQ(same, primary);
    EXPECT_EQ(same->Release(), 1u);
    // The primary buffer offers the listener but not the version-8 buffer interface.
    EXPECT_EQ(primary->QueryInterface(IID_IDirectSoundBuffer8, &none), E_NOINTERFACE);
    IDirectSound3DListener8* listener = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, (void**)&listener), S_OK);
    // The primary's count reaches 0, but the listener keeps its own reference and remains usable.
    EXPECT_EQ(primary->Release(), 0u);
    DS3DLISTENER l = {};
    l.dwSize = sizeof(l);
    EXPECT_EQ(listener->GetAllParameters(&l), DS_OK);
    EXPECT_EQ(l.flRolloffFactor, 1.0f);
    EXPECT_EQ(l.vOrientFront.z, 1.0f);
    EXPECT_EQ(listener->Release(), 0u);
}

TEST_F(DirectSoundTest, ThreeDParametersSetGainAndPanWhenApplied) {
    IDirectSoundBuffer* b =
        make(pcm(1, 16, 44100), 1000, ALL_CONTROLS | DSBCAPS_CTRL3D, [](int, int) { return 10000; });
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), S_OK);
    DSBUFFERDESC d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(m_ds->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
    IDirectSound3DListener* listener = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, (void**)&listener), S_OK);
    primary->Release();
    // The buffer loops so that each one-frame mix below has a sample; a non-looping buffer would
    // stop after 1000 frames.
    b->Play(0, 0, DSBPLAY_LOOPING);

    DS3DBUFFER p = {};
    p.dwSize = sizeof(p);
    ASSERT_EQ(b3->GetAllParameters(&p), DS_OK);
    EXPECT_EQ(p.flMinDistance, 1.0f);
    EXPECT_EQ(p.dwInsideConeAngle, 360u);
    std::vector<int16_t> out = mix(1);
    EXPECT_EQ(out[0], 10000);  // at the listener: unchanged
    EXPECT_EQ(out[1], 10000);

    struct Row {
        const char* what;
        D3DVECTOR position;
        float minDistance, maxDistance;
        DWORD mode;
        float left, right;
    };
    // The gain is minDistance / distance, with the distance held between the two limits. Sideways
    // placement silences the far side in proportion to x / distance: "half right" is at distance
    // √18, so left = 1 − 3/√18 ≈ 0.2929. In "beyond the maximum", 50 is held at 10, giving 2/10.
    const Row rows[] = {
        {"ahead, twice the minimum distance", {0, 0, 2}, 1, 100, DS3DMODE_NORMAL, 5000, 5000},
        {"behind, inside the minimum", {0, 0, -0.5f}, 1, 100, DS3DMODE_NORMAL, 10000, 10000},
        {"beyond the maximum", {0, 0, 50}, 2, 10, DS3DMODE_NORMAL, 2000, 2000},
        {"to the right", {4, 0, 0}, 4, 100, DS3DMODE_NORMAL, 0, 10000},
        {"to the left, far", {-8, 0, 0}, 4, 100, DS3DMODE_NORMAL, 5000, 0},
        {"half right", {3, 0, 3}, 100, 1000, DS3DMODE_NORMAL, 2929, 10000},
        {"disabled", {0, 0, 50}, 1, 100, DS3DMODE_DISABLE, 10000, 10000},
    };
    for (const Row& r : rows) {
        p.vPosition = r.position;
        p.flMinDistance = r.minDistance;
        p.flMaxDistance = r.maxDistance;
        p.dwMode = r.mode;
        ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK) << r.what;
        out = mix(1);
        EXPECT_NEAR(out[0], r.left, 2) << r.what;
        EXPECT_NEAR(out[1], r.right, 2) << r.what;
    }

    // Deferred settings wait for the commit; the listener's rolloff applies too.
    p.vPosition = {0, 0, 2};
    p.flMinDistance = 1;
    p.flMaxDistance = 100;
    p.dwMode = DS3DMODE_NORMAL;
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    DS3DLISTENER l = {};
    l.dwSize = sizeof(l);
    listener->GetAllParameters(&l);
    l.flRolloffFactor = 2.0f;
    ASSERT_EQ(listener->SetAllParameters(&l, DS3D_DEFERRED), DS_OK);
    p.vPosition = {0, 0, 4};
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_DEFERRED), DS_OK);
    DS3DBUFFER read = {};
    read.dwSize = sizeof(read);
    b3->GetAllParameters(&read);
    EXPECT_EQ(read.vPosition.z, 4.0f);  // as last set
    out = mix(1);
    EXPECT_NEAR(out[0], 5000, 2);  // still distance 2, rolloff 1
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    out = mix(1);
    EXPECT_NEAR(out[0], 625, 2);  // distance 4, rolloff 2: (1/4)^2

    // The listener moved and turned: a source ahead of it in its own axes.
    l.flRolloffFactor = 1.0f;
    l.vPosition = {10, 0, 0};
    l.vOrientFront = {1, 0, 0};  // looking along +x: +z is to its left
    l.vOrientTop = {0, 1, 0};
    ASSERT_EQ(listener->SetAllParameters(&l, DS3D_IMMEDIATE), DS_OK);
    // The source is 8 units along +z from the listener, which here is straight to its left. With a
    // minimum of 4 the gain is 0.5, on the left channel only.
    p.vPosition = {10, 0, 8};
    p.flMinDistance = 4;
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    out = mix(1);
    EXPECT_NEAR(out[0], 5000, 2);
    EXPECT_NEAR(out[1], 0, 2);

    // A cone pointing away from the listener gives the outside volume.
    l = {};
    l.dwSize = sizeof(l);
    l.vOrientFront = {0, 0, 1};
    l.vOrientTop = {0, 1, 0};
    // Zeroing the block also zeroed both factors, and a zero distance factor is rejected, so both
    // are set back to 1.
    l.flDistanceFactor = l.flRolloffFactor = 1.0f;
    listener->SetAllParameters(&l, DS3D_IMMEDIATE);
    p.vPosition = {0, 0, 1};
    p.flMinDistance = 10;
    p.vConeOrientation = {0, 0, 1};
    p.dwInsideConeAngle = 90;
    p.dwOutsideConeAngle = 180;
    p.lConeOutsideVolume = -2000;
    b3->SetAllParameters(&p, DS3D_IMMEDIATE);
    out = mix(1);
    // The listener is along −z from the source, 180 degrees off a cone facing +z, which is outside
    // the 180-degree outer cone. The outside volume of −2000 gives 0.1. The source is within its
    // minimum distance, so distance adds no loss.
    EXPECT_NEAR(out[0], 1000, 2);
    p.vConeOrientation = {0, 0, -1};  // towards the listener
    b3->SetAllParameters(&p, DS3D_IMMEDIATE);
    out = mix(1);
    EXPECT_NEAR(out[0], 10000, 2);

    // Invalid parameter blocks change nothing.
    DS3DBUFFER bad = p;
    // Each bad block changes one field of the accepted one: a wrong size, a cone angle above 360,
    // a NaN distance, a positive outside volume, and an unknown apply flag.
    bad.dwSize = 60;
    EXPECT_EQ(b3->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    bad = p;
    bad.dwInsideConeAngle = 361;
    EXPECT_EQ(b3->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    bad = p;
    bad.flMinDistance = NAN;
    EXPECT_EQ(b3->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    bad = p;
    bad.lConeOutsideVolume = 1;
    EXPECT_EQ(b3->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    EXPECT_EQ(b3->SetAllParameters(&p, 2), DSERR_INVALIDPARAM);
    DS3DLISTENER badListener = l;
    // A rolloff of 11 is out of range, and so is a distance factor of 0.
    badListener.flRolloffFactor = 11;
    EXPECT_EQ(listener->SetAllParameters(&badListener, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    badListener = l;
    badListener.flDistanceFactor = 0;
    EXPECT_EQ(listener->SetAllParameters(&badListener, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    // Still full level, so none of the rejected calls changed the state.
    out = mix(1);
    EXPECT_NEAR(out[0], 10000, 2);

    b3->Release();
    listener->Release();
    b->Release();
}

TEST_F(DirectSoundTest, LostBuffersRefuseUntilRestored) {
    IDirectSoundBuffer* b = make(pcm(1, 16, 44100), 100, ALL_CONTROLS, ramp);
    b->Play(0, 0, DSBPLAY_LOOPING);
    // Losing the buffers clears the playing state, so the status is only the lost flag.
    ASSERT_TRUE(trv::audioTestLoseBuffers());
    EXPECT_EQ(status(b), DSBSTATUS_BUFFERLOST);
    void *p1, *p2;
    DWORD n1, n2;
    EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
    // Restore clears the lost state; the buffer then locks and plays again.
    EXPECT_EQ(b->Restore(), DS_OK);
    EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    EXPECT_EQ(b->Play(0, 0, 0), DS_OK);
    b->Release();
}

TEST_F(DirectSoundTest, ReleasingTheDeviceStopsAndDetachesLiveBuffers) {
    IDirectSoundBuffer* b = make(pcm(2, 16, 44100), 100, ALL_CONTROLS, ramp);
    b->Play(0, 0, DSBPLAY_LOOPING);
    // The device reaches a count of 0 even though a buffer is alive. The pointer is cleared so
    // that TearDown does not release it again.
    EXPECT_EQ(m_ds->Release(), 0u);
    m_ds = nullptr;
    EXPECT_FALSE(trv::audioTestMix(1, nullptr));  // the output is closed
    EXPECT_EQ(status(b), 0u);
    // A detached buffer can no longer play but can still be locked.
    EXPECT_EQ(b->Play(0, 0, 0), DSERR_NODRIVER);
    void* p1;
    DWORD n1;
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    // Index 2 is the left channel of frame 1 in this stereo buffer.
    EXPECT_EQ(((int16_t*)p1)[2], ramp(1, 0));  // the samples are still there
    EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
    EXPECT_EQ(b->Release(), 0u);
}
