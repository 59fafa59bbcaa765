// WavChannel: the PCM samples of a RIFF WAVE member (format tag 1, 8 or 16 bits, mono or
// stereo). The header is checked against the member's own size: no size field is trusted.
#pragma once

#include <stdint.h>

#include "sound/soundchannel.h"

class WavChannel : public SoundChannel {
public:
    // The "fmt " chunk's PCM format block as stored in the file.
    struct Format {
        uint16_t formatTag;
        uint16_t channels;
        uint32_t samplesPerSec;
        uint32_t avgBytesPerSec;
        uint16_t blockAlign;
        uint16_t bitsPerSample;
    };

    // Null when the member cannot be read or is malformed (reported with the member's name and
    // the place).
    static WavChannel* open(Binfile* archive, const char* name);
    // The same on a file image in memory; name is used in reports.
    static WavChannel* parse(const char* name, const char* bytes, int size);
    ~WavChannel() override;

    // From the position: at most bytes bytes of the data; 0 at the end of a channel that does
    // not loop; a looping channel at the end starts again from 0.
    int read(void* destination, int bytes) override;
    int getBitsPerSample() override { return m_format.bitsPerSample; }
    int getChannels() override { return m_format.channels; }
    int getSampleRate() override { return (int)m_format.samplesPerSec; }
    double getSeconds() override;
    int getTotalBytes() override { return m_data.getSize(); }

    const Format& getFormat() const { return m_format; }

private:
    WavChannel();

    Array<char> m_data;
    Format m_format;
};
