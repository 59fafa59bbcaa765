// SoundBuffer: one playing sound made by a sound device from a decoded channel. The silent
// NullSoundBuffer only keeps time; the DirectSound kinds are in soundbufferdsound.h.
//
// Ownership: the device that made a buffer keeps it in its list; whoever deletes the buffer
// (its user, or the device when it goes first) takes it out of that list.
#pragma once

#include <atomic>

class SoundChannel;
class SoundDevice;

class SoundBuffer {
public:
    SoundBuffer();
    virtual ~SoundBuffer();

    // A new buffer sharing the sound data, listed by the same device; null when not supported.
    virtual SoundBuffer* duplicate();
    virtual bool play(bool loop) = 0;
    virtual bool setLoop(bool loop) = 0;
    virtual bool setFrequency(unsigned hertz) = 0;
    virtual bool stop() = 0;
    virtual double getPosition() = 0;  // seconds
    virtual bool setVolume(float volume) = 0;  // 0..1
    virtual bool isPlaying();
    virtual bool isLooping();
    virtual bool setPosition(double seconds) = 0;
    virtual unsigned getPlayCursor() = 0;  // bytes
    virtual void set3DParameters(float x, float y, float z, float coneX, float coneY, float coneZ,
                                 float velocityX, float velocityY, float velocityZ);
    // Angles in radians, the outside volume 0..1.
    virtual void setCone(float insideAngle, float outsideAngle, float outsideVolume);
    virtual void setDistances(float minDistance, float maxDistance);
    virtual void set3DEnabled(bool enabled);
    virtual float getMinDistance();
    virtual float getMaxDistance();
    // Asks a streaming buffer's refill thread for a pass now.
    virtual void wake();

    SoundChannel* getChannel() const { return m_channel; }
    SoundDevice* getDevice() const { return m_device; }
    // Set by the device that lists the buffer (null when it goes).
    void setDevice(SoundDevice* device) { m_device = device; }

protected:
    SoundChannel* m_channel;          // not owned
    std::atomic<bool> m_playing;      // read by a streaming buffer's refill thread
    bool m_looping;
    SoundDevice* m_device;
};

// The silent buffer: it plays nothing and keeps time with timeGetTime.
class NullSoundBuffer : public SoundBuffer {
public:
    NullSoundBuffer();
    virtual bool create();

    bool play(bool loop) override;
    bool setLoop(bool loop) override;
    bool setFrequency(unsigned hertz) override;
    bool stop() override;
    // Seconds since the last play (the clock keeps running after stop).
    double getPosition() override;
    bool setVolume(float volume) override;
    bool setPosition(double seconds) override;
    unsigned getPlayCursor() override;

private:
    double m_startTime;
};
