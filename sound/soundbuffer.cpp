/*
 * Gives SoundBuffer its defaults: no duplicate, no-op 3-D setters, zero distances, flag readers,
 * and a destructor that takes the buffer out of its device's list. NullSoundBuffer plays nothing:
 * play and stop only set flags, and its position is wall time since the last play, read from
 * timeGetTime.
 */
#include "sound/soundbuffer.h"

// <windows.h> first: <mmsystem.h> builds on its types.
#include <windows.h>
#include <mmsystem.h>

#include "sound/sounddevice.h"

SoundBuffer::SoundBuffer()
    : m_channel(nullptr), m_playing(false), m_looping(false), m_device(nullptr) {}

SoundBuffer::~SoundBuffer() {
    if (m_device) m_device->removeBuffer(this);
}

SoundBuffer* SoundBuffer::duplicate() { return nullptr; }
bool SoundBuffer::isPlaying() { return m_playing; }
bool SoundBuffer::isLooping() { return m_looping; }
void SoundBuffer::set3DParameters(float, float, float, float, float, float, float, float, float) {}
void SoundBuffer::setCone(float, float, float) {}
void SoundBuffer::setDistances(float, float) {}
void SoundBuffer::set3DEnabled(bool) {}
float SoundBuffer::getMinDistance() { return 0.0f; }
float SoundBuffer::getMaxDistance() { return 0.0f; }
void SoundBuffer::wake() {}

NullSoundBuffer::NullSoundBuffer() : m_startTime(0.0) {}

bool NullSoundBuffer::create() {
    m_playing = false;
    m_startTime = 0.0;
    return true;
}

bool NullSoundBuffer::play(bool loop) {
    m_playing = true;
    m_looping = loop;
    // timeGetTime counts milliseconds, so dividing by 1000 gives seconds; calling play again while
    // playing restarts the clock.
    m_startTime = timeGetTime() / 1000.0;
    return true;
}

bool NullSoundBuffer::setLoop(bool) { return true; }
bool NullSoundBuffer::setFrequency(unsigned) { return true; }

bool NullSoundBuffer::stop() {
    m_playing = false;
    return true;
}

double NullSoundBuffer::getPosition() { return timeGetTime() / 1000.0 - m_startTime; }
bool NullSoundBuffer::setVolume(float) { return true; }
bool NullSoundBuffer::setPosition(double) { return true; }
unsigned NullSoundBuffer::getPlayCursor() { return 0; }
