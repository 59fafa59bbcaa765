// SoundChannel: a source of decoded PCM that a sound buffer pulls with read. Two kinds read
// archive members held whole in memory: VorbisChannel (Ogg Vorbis) and WavChannel (RIFF WAVE).
//
// Threading: a channel is read by one buffer; a streaming buffer reads it from its refill
// thread while the main thread may set the loop flag, so the loop flag and the position are
// atomic. Buffers take readLock () around every read, so that two buffers sharing one channel
// (a duplicated streaming buffer) take turns instead of racing.
#pragma once

#include <atomic>
#include <mutex>

#include "common/binfile/array.h"
#include "common/binfile/str.h"

class Binfile;

class SoundChannel {
public:
    SoundChannel();
    virtual ~SoundChannel();

    virtual void setLoop(bool loop);
    // Stores the byte position (the read position of a WAVE channel; unused by Vorbis).
    virtual void setPosition(int bytes);
    // Up to bytes bytes of PCM into destination; the bytes delivered, 0 at the end of a channel
    // that does not loop, negative on a decoder error (a hole in the stream).
    virtual int read(void* destination, int bytes) = 0;
    virtual int getBitsPerSample() = 0;
    virtual int getChannels() = 0;
    virtual int getSampleRate() = 0;
    virtual double getSeconds() = 0;
    // The decoded size in bytes (0 when unknown).
    virtual int getTotalBytes();
    // A second channel over the same sound whose reads begin at PCM byte `bytes` (a whole
    // number of frames), so that a part of a long sound can be decoded beside the rest; null
    // when this kind of channel has none (the default) or that place cannot be reached. The
    // caller owns it.
    virtual SoundChannel* openPart(int bytes);

    bool isLooping() const { return m_loop; }
    int getPosition() const { return m_position; }
    const String& getName() const { return m_name; }
    std::mutex& readLock() { return m_readLock; }

protected:
    std::atomic<int> m_position;
    std::atomic<bool> m_loop;
    String m_name;

private:
    std::mutex m_readLock;
};

// Opens the member name of the archive as a channel chosen by the end of the name ("ogg" or
// "wav", in any case); null for another ending (no report), a missing member (the archive's
// report) or a malformed one (a report naming the member). The caller owns the channel.
SoundChannel* openSoundChannel(Binfile* archive, const char* name);

// Reads the whole member name of archive (through a second file of the same kind) into bytes;
// false, with nothing kept, when it cannot be opened or delivers nothing.
bool readSoundMember(Binfile* archive, const char* name, Array<char>& bytes);
