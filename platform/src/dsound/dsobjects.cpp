// The DirectSound objects: the device, the primary buffer with its listener, the secondary
// buffers with their 3-D interface; and DirectSoundEnumerateA / DirectSoundCreate8.
#include <dsound.h>
#include <math.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "dsbackend.h"
#include "dsmixer.h"
#include "trv/audio.h"

namespace trv {
namespace ds {

namespace {

// Hands out the implementing object of a buffer interface of this layer (no reference added).
const GUID IID_TrvBufferObject = {0x5F3A9C21, 0x7B44, 0x4E0D,
                                  {0x9A, 0x61, 0x2C, 0x8E, 0x51, 0x0B, 0x73, 0xD4}};

// isfinite rejects NaN and both infinities; the nonzero test turns the macro's int result into a
// bool.
bool isFiniteValue(float f) { return isfinite(f) != 0; }
// A vector counts as finite only when all three of its components are.
bool isFiniteValue(const D3DVECTOR& v) { return isFiniteValue(v.x) && isFiniteValue(v.y) && isFiniteValue(v.z); }

// A null pointer or a wrong dwSize fails before any field is read. After that, the positions,
// velocities and cone direction must be finite, both cone angles at most DS3D_MAXCONEANGLE, the
// outside volume within the DSBVOLUME range, both distances finite and non-negative, and the mode
// within range.
bool validBufferParameters(const DS3DBUFFER* p) {
    if (!p || p->dwSize != sizeof(DS3DBUFFER)) return false;
    if (!isFiniteValue(p->vPosition) || !isFiniteValue(p->vVelocity) || !isFiniteValue(p->vConeOrientation))
        return false;
    // The cone angles are unsigned DWORDs, so only an upper bound is needed.
    if (p->dwInsideConeAngle > DS3D_MAXCONEANGLE || p->dwOutsideConeAngle > DS3D_MAXCONEANGLE)
        return false;
    if (p->lConeOutsideVolume < DSBVOLUME_MIN || p->lConeOutsideVolume > DSBVOLUME_MAX)
        return false;
    if (!isFiniteValue(p->flMinDistance) || !isFiniteValue(p->flMaxDistance) || p->flMinDistance < 0.0f ||
        p->flMaxDistance < 0.0f)
        return false;
    // dwMode is unsigned, so any value up to DS3DMODE_DISABLE passes and every larger value is
    // refused.
    return p->dwMode <= DS3DMODE_DISABLE;
}

// Same pattern as the buffer check: a null pointer or a wrong dwSize fails first, then the vectors
// are checked, then the three factors.
bool validListenerParameters(const DS3DLISTENER* p) {
    if (!p || p->dwSize != sizeof(DS3DLISTENER)) return false;
    if (!isFiniteValue(p->vPosition) || !isFiniteValue(p->vVelocity) || !isFiniteValue(p->vOrientFront) ||
        !isFiniteValue(p->vOrientTop))
        return false;
    // The distance factor has only a lower bound here, so finiteness is tested on its own, which
    // rejects both infinity and NaN.
    if (!isFiniteValue(p->flDistanceFactor) || p->flDistanceFactor < DS3D_MINDISTANCEFACTOR)
        return false;
    // The range test is written negated so that a NaN rolloff factor fails it: every comparison
    // with NaN is false.
    if (!(p->flRolloffFactor >= DS3D_MINROLLOFFFACTOR &&
          p->flRolloffFactor <= DS3D_MAXROLLOFFFACTOR))
        return false;
    // A NaN Doppler factor makes both comparisons false, so it is refused as well.
    return p->flDopplerFactor >= DS3D_MINDOPPLERFACTOR &&
           p->flDopplerFactor <= DS3D_MAXDOPPLERFACTOR;
}

// The format the mixer plays: PCM, 8 or 16 bits, mono or stereo, a rate the platform accepts,
// with consistent block alignment and byte rate.
HRESULT checkFormat(const WAVEFORMATEX* f) {
    // A null format gives DSERR_INVALIDPARAM, an unsupported kind of format gives DSERR_BADFORMAT,
    // and inconsistent derived fields give DSERR_INVALIDPARAM again.
    if (!f) return DSERR_INVALIDPARAM;
    if (f->wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
    if (f->nChannels != 1 && f->nChannels != 2) return DSERR_BADFORMAT;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return DSERR_BADFORMAT;
    if (f->nSamplesPerSec < DSBFREQUENCY_MIN || f->nSamplesPerSec > DSBFREQUENCY_MAX)
        return DSERR_BADFORMAT;
    // Example: 16-bit stereo at 22050 Hz needs nBlockAlign = 2 * 16 / 8 = 4 and nAvgBytesPerSec =
    // 22050 * 4 = 88200; any other values are refused.
    if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return DSERR_INVALIDPARAM;
    if (f->nAvgBytesPerSec != f->nSamplesPerSec * f->nBlockAlign) return DSERR_INVALIDPARAM;
    return DS_OK;
}



// A primary or secondary buffer. The buffer interface (with IUnknown) and the 3-D interface
// (a secondary buffer's IDirectSound3DBuffer or the primary buffer's IDirectSound3DListener)
// keep counts of their own; the object goes when their sum reaches 0.
class BufferObject final : public IDirectSoundBuffer8 {
public:
    // The buffer count and the total both start at 1, for the reference handed to the creator; the
    // 3-D count starts at 0. params and applied start out equal, so nothing is deferred.
    BufferObject(std::shared_ptr<Mixer> mixer, bool primary, DWORD flags)
        : m_mixer(std::move(mixer)), m_primary(primary), m_3d(this), m_listener(this) {
        m_voice.flags = flags;
        m_voice.params = m_voice.applied = default3DBuffer();
    }

    // Registers a secondary buffer with the mixer; the caller holds the lock.
    void attach() { m_mixer->add(&m_voice); }

    bool isPrimary() const { return m_primary; }
    Mixer* mixer() const { return m_mixer.get(); }
    Voice& voice() { return m_voice; }

    // --- IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // E_POINTER is returned before *object is touched; on every other path *object is cleared
        // first, so a failed query leaves it null.
        if (!object) return E_POINTER;
        *object = nullptr;
        // The private IID hands back the raw object without AddRef. implementation() uses it to
        // recognise this layer's buffers, and the result must not be released.
        if (iid == IID_TrvBufferObject) {
            *object = this;
            return S_OK;
        }
        // IDirectSoundBuffer8 is offered only by secondary buffers; the primary buffer answers
        // IUnknown and IDirectSoundBuffer only.
        if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer ||
            (iid == IID_IDirectSoundBuffer8 && !m_primary)) {
            AddRef();
            *object = static_cast<IDirectSoundBuffer8*>(this);
            return S_OK;
        }
        // Each 3-D interface exists only when the buffer was created with DSBCAPS_CTRL3D. Its
        // AddRef raises the 3-D count and the object total.
        if (iid == IID_IDirectSound3DBuffer && !m_primary && (m_voice.flags & DSBCAPS_CTRL3D)) {
            m_3d.AddRef();
            *object = static_cast<IDirectSound3DBuffer*>(&m_3d);
            return S_OK;
        }
        if (iid == IID_IDirectSound3DListener && m_primary && (m_voice.flags & DSBCAPS_CTRL3D)) {
            m_listener.AddRef();
            *object = static_cast<IDirectSound3DListener*>(&m_listener);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // IUnknown and the buffer interface share m_refBuffer, since both are handed out as the same
    // pointer.
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(m_refBuffer); }
    ULONG STDMETHODCALLTYPE Release() override { return release(m_refBuffer); }

    // --- IDirectSoundBuffer
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        // Either out pointer may be null, but not both.
        if (!play && !write) return DSERR_INVALIDPARAM;
        // The primary buffer has no cursor of its own and always reports 0 for both.
        if (m_primary) {
            if (play) *play = 0;
            if (write) *write = 0;
            return DS_OK;
        }
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        // Both cursors are in bytes: a frame index times the block alignment.
        DWORD align = m_voice.format.nBlockAlign;
        // The integer frame is the upper 32 bits of the 32.32 fixed-point position; the fraction
        // is dropped.
        DWORD frame = (DWORD)(m_voice.position >> 32);
        if (play) *play = frame * align;
        if (write) {
            DWORD w = frame;
            // A playing voice's write cursor runs ahead by the mixer's lead and wraps around the
            // buffer. Example: frame 1000, lead 441, 1200 frames gives 1441 % 1200 = 241, which at
            // align 2 is byte 482. A stopped voice reports the same value for both cursors.
            if (m_voice.playing) w = (frame + m_mixer->leadFrames(m_voice)) % m_voice.frames;
            *write = w * align;
        }
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated,
                                        LPDWORD sizeWritten) override {
        // Passing only sizeWritten lets a caller ask for the size without receiving the format.
        if (!format && !sizeWritten) return DSERR_INVALIDPARAM;
        if (format) {
            if (sizeAllocated < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
            *format = m_voice.format;
        }
        if (sizeWritten) *sizeWritten = sizeof(WAVEFORMATEX);
        return DS_OK;
    }

    // The control flags are only set in the constructor, so they are tested before taking the
    // lock.
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override {
        if (!volume) return DSERR_INVALIDPARAM;
        if (!(m_voice.flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        *volume = m_voice.volume;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD frequency) override {
        if (!frequency) return DSERR_INVALIDPARAM;
        // A primary buffer never has frequency control, whatever flags it was created with.
        if (m_primary || !(m_voice.flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        *frequency = m_voice.frequency ? m_voice.frequency : m_voice.format.nSamplesPerSec;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
        // status is cleared before the primary buffer returns early, so a primary buffer always
        // reports 0.
        if (!status) return DSERR_INVALIDPARAM;
        *status = 0;
        if (m_primary) return DS_OK;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        if (m_voice.playing) *status |= DSBSTATUS_PLAYING;
        // LOOPING is only reported together with PLAYING; a stopped voice keeps its looping flag
        // but does not show it.
        if (m_voice.playing && m_voice.looping) *status |= DSBSTATUS_LOOPING;
        if (m_voice.lost) *status |= DSBSTATUS_BUFFERLOST;
        return DS_OK;
    }

    // The returned pointers point straight into the shared sample store, so nothing is copied. The
    // lock covers only the cursor arithmetic, and the caller writes the bytes after it is
    // released.
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1,
                                   LPVOID* part2, LPDWORD bytes2, DWORD flags) override {
        if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
        // Only DSBLOCK_FROMWRITECURSOR and DSBLOCK_ENTIREBUFFER are accepted; any other bit is
        // refused.
        if (flags & ~(DWORD)(DSBLOCK_FROMWRITECURSOR | DSBLOCK_ENTIREBUFFER))
            return DSERR_INVALIDPARAM;
        if (m_primary) return DSERR_PRIOLEVELNEEDED;  // the primary buffer is not writable
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        if (m_voice.lost) return DSERR_BUFFERLOST;
        DWORD size = m_voice.samples->size;
        // DSBLOCK_ENTIREBUFFER replaces the requested length. If both flags are given, the whole
        // buffer is locked starting at the write cursor and is split at the wrap.
        if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
        if (flags & DSBLOCK_FROMWRITECURSOR) {
            DWORD frame = (DWORD)(m_voice.position >> 32);
            // This uses the same write-cursor computation as GetCurrentPosition.
            if (m_voice.playing) frame = (frame + m_mixer->leadFrames(m_voice)) % m_voice.frames;
            offset = frame * m_voice.format.nBlockAlign;
        }
        // These checks are done on the final offset and length, after any flag has replaced them.
        if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
        // A range past the end is split. Example: size 1000, offset 800, 400 bytes gives 200 bytes
        // at offset 800, then 200 bytes at the start of the store.
        DWORD first = bytes < size - offset ? bytes : size - offset;
        DWORD second = bytes - first;
        // part2 may be null only when the range does not wrap.
        if (second && !part2) return DSERR_INVALIDPARAM;
        *part1 = m_voice.samples->data + offset;
        *bytes1 = first;
        if (part2) *part2 = second ? m_voice.samples->data : nullptr;
        if (bytes2) *bytes2 = second;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) override {
        // The reserved value and the priority must both be 0, and DSBPLAY_LOOPING is the only flag
        // allowed.
        if (reserved != 0 || priority != 0 || (flags & ~(DWORD)DSBPLAY_LOOPING))
            return DSERR_INVALIDPARAM;
        if (m_primary) return DS_OK;  // the primary buffer always plays the mix
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        // A detached voice reports DSERR_NODRIVER even when it is also lost.
        if (m_voice.detached) return DSERR_NODRIVER;
        if (m_voice.lost) return DSERR_BUFFERLOST;
        // Play does not move the position, so a stopped voice resumes where it stopped. Each call
        // sets the looping mode afresh.
        m_voice.playing = true;
        m_voice.looping = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
        if (m_primary) return DSERR_INVALIDCALL;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        if (position >= m_voice.samples->size) return DSERR_INVALIDPARAM;
        // The byte offset is rounded down to a frame boundary and the fractional part is cleared.
        // Example: align 4 and position 10 give frame 2, which is later reported as byte 8.
        m_voice.position = (uint64_t)(position / m_voice.format.nBlockAlign) << 32;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override {
        if (!(m_voice.flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        // The range is checked before taking the lock, because the value alone decides it.
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        m_voice.volume = volume;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD frequency) override {
        if (m_primary || !(m_voice.flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        // DSBFREQUENCY_ORIGINAL passes outside the range test and is stored as-is, meaning "play
        // at the format's rate".
        if (frequency != DSBFREQUENCY_ORIGINAL &&
            (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        m_voice.frequency = frequency;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        if (m_primary) return DS_OK;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        // Only the playing flag is cleared; the position stays where it is.
        m_voice.playing = false;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Unlock(LPVOID part1, DWORD bytes1, LPVOID part2,
                                     DWORD bytes2) override {
        // Unlock only checks that the pointers came from this buffer's store; the bytes were
        // already written in place, so there is nothing to copy.
        if (m_primary) return DSERR_INVALIDCALL;
        const uint8_t* base = m_voice.samples->data;
        DWORD size = m_voice.samples->size;
        const uint8_t* p1 = (const uint8_t*)part1;
        // part1 must lie inside the store, and bytes1 must not reach past its end.
        if (!p1 || p1 < base || p1 >= base + size || bytes1 > (DWORD)(base + size - p1))
            return DSERR_INVALIDPARAM;
        // A second part can only start at the beginning of the store, which is where Lock puts the
        // wrapped part.
        if (part2 && (part2 != base || bytes2 > size)) return DSERR_INVALIDPARAM;
        if (!part2 && bytes2) return DSERR_INVALIDPARAM;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Restore() override {
        if (m_primary) return DS_OK;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        // Only the lost flag is cleared, so Lock and Play work again; a detached voice stays
        // detached.
        m_voice.lost = false;
        return DS_OK;
    }

private:
    // The 3-D interface of a secondary buffer.
    class Buffer3D : public IDirectSound3DBuffer {
    public:
        // The back pointer is not reference-counted; this interface is a member of the object it
        // points to, so it lives exactly as long as that object.
        explicit Buffer3D(BufferObject* outer) : m_outer(outer) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
            // Queries are forwarded, so this interface reaches all the interfaces the object
            // offers.
            return m_outer->QueryInterface(iid, object);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_outer->addRef(m_outer->m_ref3D); }
        ULONG STDMETHODCALLTYPE Release() override {
            return m_outer->release(m_outer->m_ref3D);
        }
        // The parameters returned are the ones last set, even if they are still deferred and not
        // yet used by the mixer.
        HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER parameters) override {
            if (!parameters || parameters->dwSize != sizeof(DS3DBUFFER))
                return DSERR_INVALIDPARAM;
            std::lock_guard<std::mutex> guard(m_outer->m_mixer->mutex);
            *parameters = m_outer->m_voice.params;
            return DS_OK;
        }
        HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DBUFFER parameters,
                                                   DWORD apply) override {
            // Any apply value above DS3D_DEFERRED is refused, so only the immediate and deferred
            // modes remain.
            if (!validBufferParameters(parameters) || apply > DS3D_DEFERRED)
                return DSERR_INVALIDPARAM;
            std::lock_guard<std::mutex> guard(m_outer->m_mixer->mutex);
            Voice& v = m_outer->m_voice;
            v.params = *parameters;
            // Applying immediately also cancels any earlier deferral. Deferring leaves applied,
            // which is what the mixer reads, unchanged until CommitDeferredSettings.
            if (apply == DS3D_IMMEDIATE) {
                v.applied = v.params;
                v.deferred = false;
            } else {
                v.deferred = true;
            }
            return DS_OK;
        }

    private:
        BufferObject* m_outer;
    };

    // The listener interface of the primary buffer.
    class Listener : public IDirectSound3DListener {
    public:
        explicit Listener(BufferObject* outer) : m_outer(outer) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
            return m_outer->QueryInterface(iid, object);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_outer->addRef(m_outer->m_ref3D); }
        ULONG STDMETHODCALLTYPE Release() override {
            return m_outer->release(m_outer->m_ref3D);
        }
        HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER parameters) override {
            if (!parameters || parameters->dwSize != sizeof(DS3DLISTENER))
                return DSERR_INVALIDPARAM;
            // The listener lives on the mixer, so it is shared by every buffer of the device.
            Mixer* mixer = m_outer->m_mixer.get();
            std::lock_guard<std::mutex> guard(mixer->mutex);
            *parameters = mixer->listener;
            return DS_OK;
        }
        HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DLISTENER parameters,
                                                   DWORD apply) override {
            if (!validListenerParameters(parameters) || apply > DS3D_DEFERRED)
                return DSERR_INVALIDPARAM;
            Mixer* mixer = m_outer->m_mixer.get();
            std::lock_guard<std::mutex> guard(mixer->mutex);
            mixer->listener = *parameters;
            if (apply == DS3D_IMMEDIATE) {
                mixer->listenerApplied = mixer->listener;
                mixer->listenerDeferred = false;
            } else {
                mixer->listenerDeferred = true;
            }
            return DS_OK;
        }
        HRESULT STDMETHODCALLTYPE CommitDeferredSettings() override {
            Mixer* mixer = m_outer->m_mixer.get();
            std::lock_guard<std::mutex> guard(mixer->mutex);
            // This calls the mixer's commitDeferred, which relies on the caller holding the lock.
            mixer->commitDeferred();
            return DS_OK;
        }

    private:
        BufferObject* m_outer;
    };

    // The destructor is private; it runs only from release() when the total count reaches 0. The
    // lock keeps the mixer from using this voice while it is removed. The mixer's primary pointer
    // is cleared only if it still points to this object.
    ~BufferObject() {
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        if (m_primary) {
            if (m_mixer->primary == this) m_mixer->primary = nullptr;
        } else {
            m_mixer->remove(&m_voice);
        }
    }

    ULONG addRef(std::atomic<ULONG>& count) {
        ++m_total;
        return ++count;
    }
    // The compare-and-swap loop decrements only a nonzero count, so an extra Release can neither
    // wrap the count nor lower the total. Example: buffer count 1, 3-D count 1, total 2: releasing
    // the buffer interface leaves a total of 1, and the object lives on for the 3-D interface.
    ULONG release(std::atomic<ULONG>& count) {
        ULONG c = count.load();
        do {
            if (c == 0) return 0;  // an interface released more often than referenced
        } while (!count.compare_exchange_weak(c, c - 1));
        if (--m_total == 0) delete this;
        return c - 1;
    }

    // The shared mixer keeps the lock and the voice list valid after the device has gone.
    std::shared_ptr<Mixer> m_mixer;
    const bool m_primary;
    Voice m_voice;
    std::atomic<ULONG> m_refBuffer{1};
    std::atomic<ULONG> m_ref3D{0};
    std::atomic<ULONG> m_total{1};
    Buffer3D m_3d;
    Listener m_listener;
};

// Objects from elsewhere fail the query with the private IID and give nullptr. No reference is
// added, so the caller's pointer keeps the object alive.
BufferObject* implementation(IDirectSoundBuffer* buffer) {
    void* object = nullptr;
    if (!buffer || FAILED(buffer->QueryInterface(IID_TrvBufferObject, &object))) return nullptr;
    return (BufferObject*)object;
}

class DeviceObject final : public IDirectSound8 {
public:
    DeviceObject(std::shared_ptr<Mixer> mixer) : m_mixer(std::move(mixer)) {}
    // The chosen device is null for the default. The device counts as started only when the
    // backend returns an output.
    bool start(const OutputDevice* device) {
        m_output = backend().open(device, m_mixer);
        return m_output != nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDirectSound || iid == IID_IDirectSound8) {
            AddRef();
            *object = static_cast<IDirectSound8*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_ref; }
    // The device is deleted on the call that takes its count from 1 to 0; a count already at 0 is
    // left alone.
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG c = m_ref.load();
        do {
            if (c == 0) return 0;
        } while (!m_ref.compare_exchange_weak(c, c - 1));
        if (c == 1) delete this;
        return c - 1;
    }

    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC d, LPDIRECTSOUNDBUFFER* buffer,
                                                LPUNKNOWN outer) override {
        // The out pointer is cleared before anything else is checked, so it is null on every
        // failure.
        if (!buffer) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (outer) return DSERR_NOAGGREGATION;
        if (!d || d->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
        // m_level stays 0 until SetCooperativeLevel succeeds.
        if (m_level == 0) return DSERR_PRIOLEVELNEEDED;
        if (d->dwFlags & DSBCAPS_PRIMARYBUFFER) return createPrimary(d, buffer);

        HRESULT hr = checkFormat(d->lpwfxFormat);
        if (FAILED(hr)) return hr;
        const WAVEFORMATEX& f = *d->lpwfxFormat;
        // The size must lie within the DSBSIZE bounds and hold whole frames. Example: 16-bit
        // stereo has align 4, so 1002 bytes is refused.
        if (d->dwBufferBytes < DSBSIZE_MIN || d->dwBufferBytes > DSBSIZE_MAX ||
            d->dwBufferBytes % f.nBlockAlign != 0)
            return DSERR_INVALIDPARAM;
        // A 3-D buffer must be mono and cannot also have pan control.
        if ((d->dwFlags & DSBCAPS_CTRL3D) && (f.nChannels != 1 || (d->dwFlags & DSBCAPS_CTRLPAN)))
            return DSERR_INVALIDPARAM;
        if ((d->dwFlags & DSBCAPS_LOCHARDWARE) && (d->dwFlags & DSBCAPS_LOCSOFTWARE))
            return DSERR_INVALIDPARAM;

        std::shared_ptr<SampleStore> samples;
        BufferObject* object = nullptr;
        // Either allocation can throw. If creating the object fails, the store is freed when
        // samples goes out of scope.
        try {
            samples = std::make_shared<SampleStore>(d->dwBufferBytes);
            object = new BufferObject(m_mixer, false, d->dwFlags);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        // The voice is filled in before attach, while the mixer cannot see it yet. cbSize is
        // cleared so GetFormat returns a plain WAVEFORMATEX.
        Voice& v = object->voice();
        v.samples = samples;
        v.format = f;
        v.format.cbSize = 0;
        v.frames = d->dwBufferBytes / f.nBlockAlign;
        // attach changes the mixer's voice list, so it needs the lock.
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        object->attach();
        *buffer = object;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                                   LPDIRECTSOUNDBUFFER* duplicate) override {
        if (!duplicate) return DSERR_INVALIDPARAM;
        *duplicate = nullptr;
        BufferObject* source = implementation(original);
        // The source must be a buffer of this layer on this same device.
        if (!source || source->mixer() != m_mixer.get()) return DSERR_INVALIDPARAM;
        if (source->isPrimary()) return DSERR_INVALIDCALL;
        BufferObject* object = nullptr;
        try {
            object = new BufferObject(m_mixer, false, source->voice().flags);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        // The source's fields are guarded by the lock. The duplicate shares the sample store,
        // starts stopped at position 0 and not lost, and is registered only if the device is still
        // there.
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        const Voice& from = source->voice();
        Voice& v = object->voice();
        v.samples = from.samples;
        v.format = from.format;
        v.frames = from.frames;
        v.volume = from.volume;
        v.frequency = from.frequency;
        v.params = from.params;
        v.applied = from.applied;
        v.deferred = from.deferred;
        v.detached = from.detached;
        if (!v.detached) object->attach();
        *duplicate = object;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) override {
        // The level is stored only; being nonzero is enough for CreateSoundBuffer.
        if (!window || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return DSERR_INVALIDPARAM;
        m_level = level;
        return DS_OK;
    }

private:
    ~DeviceObject() {
        // The output is released before the lock is taken, then every voice is detached; buffers
        // that outlive the device still hold the mixer.
        m_output.reset();  // no mix pass runs after this
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        m_mixer->detachAll();
    }

    HRESULT createPrimary(LPCDSBUFFERDESC d, LPDIRECTSOUNDBUFFER* buffer) {
        // A primary buffer takes no size and no format, and refuses these capability flags.
        const DWORD refused = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLFX | DSBCAPS_CTRLPOSITIONNOTIFY |
                              DSBCAPS_STATIC | DSBCAPS_LOCDEFER;
        if (d->dwBufferBytes != 0 || d->lpwfxFormat || (d->dwFlags & refused))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> guard(m_mixer->mutex);
        // There is one primary buffer per mixer: an existing one is returned with one more
        // reference.
        if (m_mixer->primary) {
            m_mixer->primary->AddRef();
            *buffer = m_mixer->primary;
            return DS_OK;
        }
        BufferObject* object = nullptr;
        try {
            object = new BufferObject(m_mixer, true, d->dwFlags);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        // The primary format is fixed at 16-bit stereo, so the block is 2 channels * 2 bytes = 4.
        // The primary buffer is never attached as a voice.
        WAVEFORMATEX& f = object->voice().format;
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = 2;
        f.nSamplesPerSec = AUDIO_OUTPUT_RATE;
        f.wBitsPerSample = 16;
        f.nBlockAlign = 4;
        f.nAvgBytesPerSec = AUDIO_OUTPUT_RATE * 4;
        m_mixer->primary = object;
        *buffer = object;
        return DS_OK;
    }

    std::shared_ptr<Mixer> m_mixer;
    std::unique_ptr<Output> m_output;
    std::atomic<ULONG> m_ref{1};
    DWORD m_level = 0;
};

}  // namespace
}  // namespace ds
}  // namespace trv

extern "C" {

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    // If there are no devices, the callback is never called. Otherwise a default entry with a null
    // GUID comes first, and any callback returning FALSE stops the enumeration.
    if (!callback) return DSERR_INVALIDPARAM;
    std::vector<trv::ds::OutputDevice> devices = trv::ds::backend().devices();
    if (devices.empty()) return DS_OK;
    if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
    for (trv::ds::OutputDevice& d : devices) {
        // The GUID is copied, so the callback gets a pointer to a local copy rather than into the
        // vector.
        GUID guid = d.guid;
        if (!callback(&guid, d.description.c_str(), d.module.c_str(), context)) break;
    }
    return DS_OK;
}

HRESULT WINAPI DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* directSound, LPUNKNOWN outer) {
    using namespace trv::ds;
    if (!directSound) return DSERR_INVALIDPARAM;
    *directSound = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    std::vector<OutputDevice> devices = backend().devices();
    const OutputDevice* chosen = nullptr;
    // A null GUID, GUID_NULL and DSDEVID_DefaultPlayback all pick the default device, and chosen
    // stays null for it.
    bool isDefault = !device || *device == GUID_NULL || *device == DSDEVID_DefaultPlayback;
    if (!isDefault) {
        // The loop does not break, so if several devices share a GUID the last one wins.
        for (const OutputDevice& d : devices)
            if (d.guid == *device) chosen = &d;
        if (!chosen) return DSERR_NODRIVER;
    } else if (devices.empty()) {
        return DSERR_NODRIVER;
    }
    DeviceObject* object = nullptr;
    try {
        // Each device object gets its own new mixer.
        object = new DeviceObject(std::make_shared<Mixer>());
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    if (!object->start(chosen)) {
        // Release drops the only reference, which deletes the object.
        object->Release();
        return DSERR_NODRIVER;
    }
    *directSound = object;
    return DS_OK;
}

}  // extern "C"
