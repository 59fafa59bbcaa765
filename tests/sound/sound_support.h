// Helpers of the sound tests: reading fixtures, a channel whose content and failures a test
// scripts, and a device on the layer's test backend.
#pragma once

#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sound/soundchannel.h"
#include "trv/audio.h"

inline std::string dataPath(const char* name) { return std::string(TRV_TEST_DATA) + "/" + name; }

inline std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream byte at offset o of a ScriptedChannel's default content.
inline char patternByte(long long o) { return (char)((o * 7 + o / 251) & 0xFF); }

// A channel with a chosen format whose reads follow a script: by default total bytes of
// patternByte, looping when set; onRead may replace any read's result (return a value to use,
// or INT_MIN to read normally).
class ScriptedChannel : public SoundChannel {
public:
    ScriptedChannel(int channels, int bits, int rate, int total)
        : m_channels(channels), m_bits(bits), m_rate(rate), m_total(total) {
        m_name = "scripted.wav";
    }
    int read(void* destination, int bytes) override {
        ++reads;
        if (onRead) {
            int r = onRead(reads);
            if (r != INT_MIN) return r;
        }
        long long o = m_offset;
        if (o >= m_total) {
            if (!m_loop) return 0;
            o = 0;
        }
        int k = (int)std::min<long long>(bytes, m_total - o);
        for (int i = 0; i < k; ++i) ((char*)destination)[i] = patternByte(o + i);
        m_offset = o + k;
        return k;
    }
    int getBitsPerSample() override { return m_bits; }
    int getChannels() override { return m_channels; }
    int getSampleRate() override { return m_rate; }
    double getSeconds() override { return (double)m_total / (m_rate * m_channels * m_bits / 8); }
    int getTotalBytes() override { return m_total; }
    void setName(const std::string& name) { m_name = name.c_str(); }

    std::function<int(int)> onRead;  // called with the number of the read (1, 2, ...)
    int reads = 0;
    long long m_offset = 0;

private:
    int m_channels, m_bits, m_rate, m_total;
};

// Mixes frames output frames on the test backend.
inline std::vector<int16_t> mixOutput(int frames) {
    std::vector<int16_t> out((size_t)frames * 2);
    EXPECT_TRUE(trv::audioTestMix(frames, out.data()));
    return out;
}
