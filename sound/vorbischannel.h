// VorbisChannel: Ogg Vorbis decoded by vorbisfile from the member's bytes held in memory
// (read, seek, tell and close callbacks over them). 16-bit signed little-endian PCM.
#pragma once

#include <stdint.h>

#include <memory>

#include "sound/soundchannel.h"

struct OggVorbis_File;

class VorbisChannel : public SoundChannel {
public:
    // Null when the member cannot be read or is no Ogg Vorbis stream (reported).
    static VorbisChannel* open(Binfile* archive, const char* name);
    // The same on bytes already in memory (copied); name is used in reports.
    static VorbisChannel* openMemory(const char* name, const void* data, int size);
    ~VorbisChannel() override;

    // Decoded bytes; at the end a looping channel starts again from sample 0 and delivers the
    // new stream's bytes, a channel that does not loop delivers silence for ever.
    int read(void* destination, int bytes) override;
    int getBitsPerSample() override { return m_bits; }
    int getChannels() override { return m_channels; }
    int getSampleRate() override { return m_rate; }
    double getSeconds() override;
    // The samples the stream declares x channels x 2, limited to whole frames that fit an int.
    int getTotalBytes() override;
    // A decoder of its own over a copy of the stream, placed at that sample.
    SoundChannel* openPart(int bytes) override;

private:
    VorbisChannel();
    bool start();

    static size_t readCallback(void* destination, size_t size, size_t count, void* source);
    static int seekCallback(void* source, int64_t offset, int whence);
    static int closeCallback(void* source);
    static long tellCallback(void* source);

    // The stream's bytes, shared with the channel's parts.
    std::shared_ptr<Array<char>> m_data;
    OggVorbis_File* m_decoder;
    bool m_opened;
    int64_t m_readPosition;
    int m_bitstream;
    int m_bits;
    int m_rate;
    int m_channels;
};
