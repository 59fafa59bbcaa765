// End to end through SDL2 audio: SDL's disk driver writes what is heard to a file, which is
// compared with the channel's samples.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "sound/soundbuffer.h"
#include "sound/sounddevicedsound.h"
#include "sound_support.h"
#include "support/temp_folder.h"

namespace {

const HWND WINDOW = (HWND)0x1;

// Plays the fixture once through the disk driver with the given volume and frequency (0: the
// channel's own) and returns the frames written after the silent lead-in, and the fixture's.
void playThroughDisk(float volume, unsigned frequency, std::vector<int16_t>* heard,
                     std::vector<int16_t>* source) {
    TempFolder folder;
    std::string file = folder / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ASSERT_TRUE(trv::audioSelectBackend("sdl"));
    DiskBinfile archive(".\\;..\\");
    std::unique_ptr<SoundChannel> channel(
        openSoundChannel(&archive, dataPath("chord_stereo.wav").c_str()));
    ASSERT_NE(channel, nullptr);
    {
        SoundDeviceList list(WINDOW);
        SoundDevice* device = list.createDevice(g_soundDeviceGuidDefault);
        ASSERT_NE(dynamic_cast<SoundDeviceDSound*>(device), nullptr);
        SoundBuffer* music = device->createBuffer(channel.get(), SOUND_BUFFER_STATIC);
        ASSERT_NE(music, nullptr);
        ASSERT_TRUE(music->setVolume(volume));
        if (frequency) {
            ASSERT_TRUE(music->setFrequency(frequency));
        }
        ASSERT_TRUE(music->play(false));
        // Real-time playback; the deadline only guards against a hang.
        for (int waited = 0; music->isPlaying() && waited < 10000; waited += 5) Sleep(5);
        EXPECT_FALSE(music->isPlaying());
        Sleep(50);  // a little silence after the end
    }               // the list closes the device, and SDL the file
    std::vector<char> raw = readFile(file);
    std::vector<char> pcm = readFile(dataPath("chord_stereo.pcm"));
    source->assign((const int16_t*)pcm.data(), (const int16_t*)(pcm.data() + pcm.size()));
    const int16_t* samples = (const int16_t*)raw.data();
    size_t count = raw.size() / 2;
    size_t start = 0;
    while (start + 1 < count && samples[start] == 0 && samples[start + 1] == 0) start += 2;
    heard->assign(samples + start, samples + count);
}

}  // namespace

TEST(DiskOutput, DeviceListFollowsWhatSdlHas) {
    TempFolder folder;
    setenv("SDL_DISKAUDIOFILE", (folder / "list.raw").c_str(), 1);
    ASSERT_TRUE(trv::audioSelectBackend("sdl"));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    {
        SoundDeviceList list(WINDOW);
        EXPECT_GE(list.getDeviceCount(), 3);  // null, primary driver, SDL's device
        EXPECT_NE(dynamic_cast<SoundDeviceDSound*>(list.createDevice(g_soundDeviceGuidDefault)),
                  nullptr);
    }
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    {
        SoundDeviceList list(WINDOW);
        EXPECT_EQ(list.getDeviceCount(), 1);
        EXPECT_NE(dynamic_cast<NullSoundDevice*>(list.createDevice(g_soundDeviceGuidDefault)),
                  nullptr);
    }
}

TEST(DiskOutput, FullVolumeWritesTheChannelsSamplesUnchanged) {
    std::vector<int16_t> heard, source;
    playThroughDisk(1.0f, 0, &heard, &source);
    ASSERT_GE(heard.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(heard[i], source[i]) << "sample " << i;
    for (size_t i = source.size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << i;
}

TEST(DiskOutput, VolumeScalesTheSamples) {
    std::vector<int16_t> heard, source;
    playThroughDisk(0.5f, 0, &heard, &source);  // -1003 hundredths of a decibel
    double gain = pow(10.0, -1003 / 2000.0);
    ASSERT_GE(heard.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i)
        ASSERT_NEAR(heard[i], source[i] * gain, 1.0) << "sample " << i;
}

TEST(DiskOutput, FrequencyResamples) {
    std::vector<int16_t> heard, source;
    playThroughDisk(1.0f, 22050, &heard, &source);  // half speed: twice as long
    size_t frames = source.size() / 2;
    ASSERT_GE(heard.size(), 4 * frames - 4);
    for (size_t j = 0; j + 2 < 2 * frames; ++j) {
        size_t k = j / 2;
        for (int c = 0; c < 2; ++c) {
            double expected =
                j % 2 ? (source[2 * k + c] + source[2 * k + 2 + c]) / 2.0 : source[2 * k + c];
            ASSERT_NEAR(heard[2 * j + c], expected, 1.0) << "frame " << j;
        }
    }
}
