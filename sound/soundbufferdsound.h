// The DirectSound buffers: StaticBufferDSound holds the whole decoded channel in one secondary
// buffer; StreamingBufferDSound plays a ring of segments that its refill thread keeps filling
// from the channel.
//
// A buffer whose DirectSound buffer could not be made reports it once and stays silent: it
// plays nothing, is never playing, and stop succeeds.
#pragma once

// <windows.h> first: <dsound.h> builds on its types.
#include <windows.h>
#include <dsound.h>

#include <atomic>

#include "common/binfile/array.h"
#include "sound/soundbuffer.h"

class StaticBufferDSound : public SoundBuffer {
public:
    StaticBufferDSound();
    ~StaticBufferDSound() override;

    // Makes a buffer of bytes bytes in the channel's format and fills it from the channel
    // (stopping at the buffer's size, at the channel's end or after a run of decoder errors; the
    // rest stays silent). False only for a stereo channel with 3-D control.
    virtual bool create(IDirectSound8* ds, SoundChannel* channel, int bytes, bool is3D);
    // Copies into the buffer at offset (wrapping at its end); a lost buffer is restored once.
    virtual bool write(int offset, const void* data, int bytes);
    virtual bool clear(int offset, int bytes);

    SoundBuffer* duplicate() override;
    bool play(bool loop) override;
    bool setLoop(bool loop) override;
    bool setFrequency(unsigned hertz) override;
    bool stop() override;  // and rewinds
    double getPosition() override;
    bool setVolume(float volume) override;
    bool isPlaying() override;
    bool setPosition(double seconds) override;
    unsigned getPlayCursor() override;
    void set3DParameters(float x, float y, float z, float coneX, float coneY, float coneZ,
                         float velocityX, float velocityY, float velocityZ) override;
    void setCone(float insideAngle, float outsideAngle, float outsideVolume) override;
    void setDistances(float minDistance, float maxDistance) override;
    void set3DEnabled(bool enabled) override;
    float getMinDistance() override;
    float getMaxDistance() override;

    // How create fills a buffer that takes a whole long sound: in up to maxParts parts of at
    // least minPartBytes, each decoded by a channel of its own (SoundChannel::openPart) on a
    // thread of its own. The default (asked for by 0): one part a core, at most 4, of at least
    // 1 MiB; 1 part reads the channel itself from the start. A part that meets a hole in the stream or ends
    // early makes the fill start again in one piece, so the result is always that of one
    // reading.
    static void setFillParts(int maxParts, int minPartBytes);

    // What the buffer was made with, for tests and for positions.
    IDirectSoundBuffer8* getInterface() const { return m_buffer; }
    IDirectSound3DBuffer8* get3DInterface() const { return m_buffer3D; }
    const DS3DBUFFER& get3DParameters() const { return m_params; }
    int getSize() const { return m_size; }
    // Bytes per second of the buffer's format.
    int getBytesPerSecond() const { return (int)m_format.nAvgBytesPerSec; }

protected:
    // Bytes written by the fill of create.
    int filled() const { return m_filled; }
    // The play cursor; false (0) without a buffer or a format.
    bool readPlayCursor(DWORD& play);
    // One read of the channel, under its read lock.
    int readChannel(void* destination, int bytes);
    static int readFrom(SoundChannel* channel, void* destination, int bytes);

    IDirectSound8* m_ds;
    IDirectSoundBuffer8* m_buffer;
    int m_size;
    IDirectSound3DBuffer8* m_buffer3D;
    DS3DBUFFER m_params;
    WAVEFORMATEX m_format;
    // The channel kept failing (a run of decoder errors): it is not read again, the rest of the
    // sound is silence. Set by the fill, or later by the refill thread alone.
    bool m_channelFailed;

private:
    // What one reading of a channel into the buffer came to.
    struct FillResult {
        int written = 0;
        bool holes = false;   // a read failed and was skipped
        bool failed = false;  // a run of failed reads ended it
        int lastError = 0;
    };

    bool copyIn(int offset, const void* data, int bytes);
    void fill(int bytes);
    // Reads channel into the buffer from offset on, up to bytes bytes, in FILL_BLOCK reads.
    FillResult fillRange(SoundChannel* channel, int offset, int bytes, Array<char>& staging);
    // The fill in parts at once; false when it was not made so (or not all of it).
    bool fillInParts(int bytes);
    void apply3D(DWORD when);

    int m_filled;
};

class StreamingBufferDSound : public StaticBufferDSound {
public:
    StreamingBufferDSound();
    ~StreamingBufferDSound() override;

    // The ring of segments x segmentBytes, filled from the channel, and the refill thread
    // (waiting on its event with a 100 ms time-out). False when the ring cannot be made or the
    // thread cannot start.
    virtual bool initStreaming(IDirectSound8* ds, SoundChannel* channel, int segmentBytes,
                               bool is3D, int segments);
    // One pass of the refill thread: fills the ring up to two segments behind the segment being
    // played, in 4,096-byte reads; at most one ring's worth per pass. Decoder holes are skipped;
    // after a run of errors the channel counts as failed (reported once) and, as after the
    // channel's end, silence is written in place of its data.
    virtual void refill();

    SoundBuffer* duplicate() override;
    bool play(bool loop) override;
    bool setLoop(bool loop) override;
    bool stop() override;  // keeps the position
    double getPosition() override;
    bool setPosition(double seconds) override;  // not supported: false
    void wake() override;

protected:
    // Ends the refill thread and waits for it; idempotent. A class derived from this one calls
    // it first in its own destructor, so the thread never calls refill on a half-destroyed
    // object.
    void stopRefillThread();

private:
    static DWORD WINAPI threadProc(LPVOID parameter);

    DWORD m_waitTime;
    HANDLE m_event;
    HANDLE m_thread;
    DWORD m_threadId;
    std::atomic<bool> m_quit;
    Array<char> m_staging;
    int m_segmentBytes;
    int m_segments;
    // The position (main thread).
    int m_wraps;
    DWORD m_lastPlayCursor;
    // The ring (refill thread, after initStreaming).
    int m_writeOffset;
    int m_byteInSegment;
    int m_lastWrittenSegment;
    int m_readErrors;  // decoder errors in a row
};
