// The software mixer behind the layer's DirectSound: the voices (one per secondary buffer), the
// listener, and the mix of all playing voices into 44.1 kHz 16-bit stereo.
#pragma once

#include <dsound.h>

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <new>
#include <mutex>
#include <vector>

namespace trv {
namespace ds {

// The sample memory of a buffer, shared by the buffer and its duplicates. It starts as silence:
// calloc leaves the zeroing of a large store to the pages as they are
// first written, so that making a long sound's buffer does not touch all its memory once more.
struct SampleStore {
    explicit SampleStore(DWORD bytes) : data(allocate(bytes)), size(bytes) {}
    ~SampleStore() { free(data); }
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;
    static uint8_t* allocate(DWORD bytes) {
        void* p = calloc(bytes ? bytes : 1, 1);
        if (!p) throw std::bad_alloc();
        return static_cast<uint8_t*>(p);
    }
    uint8_t* const data;
    const DWORD size;
};

// The playing state of one secondary buffer. Every field is guarded by the mixer's lock; the
// sample bytes are not (the owner writes them through Lock).
struct Voice {
    std::shared_ptr<SampleStore> samples;
    WAVEFORMATEX format = {};
    DWORD flags = 0;
    DWORD frames = 0;       // whole frames in the buffer
    uint64_t position = 0;  // play position in frames, 32.32 fixed point
    DWORD leadFrames = 0;   // write cursor lead of a playing voice
    bool playing = false;
    bool looping = false;
    bool lost = false;
    bool detached = false;    // the device is gone
    LONG volume = 0;          // hundredths of a decibel
    DWORD frequency = 0;      // frames per second played; 0: the format's rate
    DS3DBUFFER params = {};   // as last set
    DS3DBUFFER applied = {};  // what the mixer uses
    bool deferred = false;    // params waits for CommitDeferredSettings
};

// 3-D parameters of a buffer as DirectSound defines their defaults.
DS3DBUFFER default3DBuffer();
DS3DLISTENER defaultListener();

// Gain of a volume in hundredths of a decibel: 10^(volume / 2000); DSBVOLUME_MIN is silence.
float volumeGain(LONG volume);

// Left and right gains of a 3-D voice for a listener: distance attenuation (inverse distance
// beyond the minimum distance, raised to the rolloff factor, none beyond the maximum), the cone
// (full inside, the outside volume outside, interpolated in decibels between) and the pan from
// the source's direction (the far side is attenuated, a source ahead is unchanged).
void gains3D(const DS3DBUFFER& source, const DS3DLISTENER& listener, float* left, float* right);

// One device's mixer. Shared by the device and its buffers, so buffers that outlive the device
// keep a valid lock and their voices.
class Mixer {
public:
    std::mutex mutex;

    // Adds or removes a voice; the caller holds the lock.
    void add(Voice* voice) { m_voices.push_back(voice); }
    void remove(Voice* voice);

    // Mixes frames output frames (interleaved stereo) into out, advancing the voices; takes the
    // lock. Voices that are not looping stop at their end and return to position 0.
    void mix(int16_t* out, int frames);

    // Output frames taken per mix pass (sets the write cursor lead); the caller holds the lock.
    void setPassFrames(int frames) { m_passFrames = frames; }
    int passFrames() const { return m_passFrames; }
    DWORD leadFrames(const Voice& voice) const;

    // The listener: as last set, and as applied; the caller holds the lock.
    DS3DLISTENER listener = defaultListener();
    DS3DLISTENER listenerApplied = defaultListener();
    bool listenerDeferred = false;

    // Applies every deferred 3-D setting; the caller holds the lock.
    void commitDeferred();

    // The device is gone: every voice stops and is detached; the caller holds the lock.
    void detachAll();

    // Every voice is lost (stops; Lock and Play refuse until Restore); the caller holds the lock.
    void loseAll();

    // The device's primary buffer while it exists (one per device), guarded by the lock.
    IDirectSoundBuffer* primary = nullptr;

    int playingVoices() const;

private:
    void mixVoice(Voice& voice, int frames);

    std::vector<Voice*> m_voices;
    std::vector<float> m_accumulator;
    int m_passFrames = 441;
};

}  // namespace ds
}  // namespace trv
