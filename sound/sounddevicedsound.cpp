/*
 * Opens a DirectSound device, takes the 3-D listener from its primary buffer, and makes buffers of
 * the three kinds, listing each with addBuffer. Listener settings are kept in m_listenerParams and
 * sent as deferred changes that take effect together at commitListener.
 */
#include "sound/sounddevicedsound.h"

#include <string.h>

#include "common/binfile/report.h"
#include "sound/soundbufferdsound.h"
#include "sound/soundchannel.h"

namespace {

// Streaming buffers use a ring of 8 segments of 10,000 bytes, 80,000 bytes in all.
const int STREAM_SEGMENT_BYTES = 10000;
const int STREAM_SEGMENTS = 8;

}  // namespace

SoundDeviceDSound::SoundDeviceDSound(HWND window, const GUID* device)
    : m_ds(nullptr), m_listener(nullptr) {
    memset(&m_listenerParams, 0, sizeof(m_listenerParams));
    m_listenerParams.dwSize = sizeof(m_listenerParams);
    // SoundDeviceList::createDevice catches this text and falls back to the null device.
    if (FAILED(DirectSoundCreate8(device, &m_ds, nullptr)) || !m_ds) throw "nosound";
    HRESULT hr = m_ds->SetCooperativeLevel(window, DSSCL_PRIORITY);
    CHECK(hr == ((HRESULT)0x00000000L) && "SetCooperativeLevel failed");

    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    IDirectSoundBuffer* primary = nullptr;
    // The primary buffer is made only to query its listener, and it is released at once while the
    // listener holds its own reference. Without a listener, the listener methods only store their
    // values.
    if (SUCCEEDED(m_ds->CreateSoundBuffer(&desc, &primary, nullptr)) && primary) {
        if (FAILED(primary->QueryInterface(IID_IDirectSound3DListener, (void**)&m_listener)))
            m_listener = nullptr;
        primary->Release();
    }
    // Distance and rolloff factors of 1, and a Doppler factor of 0, which turns Doppler off.
    setListenerFactors(1.0f, 0.0f, 1.0f);
}

SoundDeviceDSound::~SoundDeviceDSound() {
    // The buffers hold interfaces of this device: they go first.
    deleteBuffers();
    if (m_listener) m_listener->Release();
    if (m_ds) m_ds->Release();
}

SoundBuffer* SoundDeviceDSound::createBuffer(SoundChannel* channel, unsigned flags) {
    unsigned kind = flags & SOUND_BUFFER_KIND_MASK;
    bool is3D = (flags & SOUND_BUFFER_3D) != 0;
    // A missing channel gives a silent buffer, whatever kind was asked for.
    if (!channel || kind == SOUND_BUFFER_NULL) {
        NullSoundBuffer* buffer = new NullSoundBuffer;
        if (!buffer->create()) {
            delete buffer;
            return nullptr;
        }
        addBuffer(buffer);
        return buffer;
    }
    if (kind == SOUND_BUFFER_STATIC) {
        StaticBufferDSound* buffer = new StaticBufferDSound;
        // The static buffer is sized by the channel's decoded size.
        if (!buffer->create(m_ds, channel, channel->getTotalBytes(), is3D)) {
            delete buffer;
            return nullptr;
        }
        addBuffer(buffer);
        return buffer;
    }
    StreamingBufferDSound* buffer = new StreamingBufferDSound;
    if (!buffer->initStreaming(m_ds, channel, STREAM_SEGMENT_BYTES, is3D, STREAM_SEGMENTS)) {
        delete buffer;
        return nullptr;
    }
    addBuffer(buffer);
    return buffer;
}

void SoundDeviceDSound::setListenerFactors(float distance, float doppler, float rolloff) {
    m_listenerParams.flDistanceFactor = distance;
    m_listenerParams.flDopplerFactor = doppler;
    m_listenerParams.flRolloffFactor = rolloff;
    if (m_listener) m_listener->SetAllParameters(&m_listenerParams, DS3D_DEFERRED);
}

void SoundDeviceDSound::setListener(float x, float y, float z, float frontX, float frontY,
                                    float frontZ, float topX, float topY, float topZ,
                                    float velocityX, float velocityY, float velocityZ) {
    // All four vectors are replaced and sent in one call; none of it is heard until
    // commitListener.
    m_listenerParams.vPosition = {x, y, z};
    m_listenerParams.vOrientFront = {frontX, frontY, frontZ};
    m_listenerParams.vOrientTop = {topX, topY, topZ};
    m_listenerParams.vVelocity = {velocityX, velocityY, velocityZ};
    if (m_listener) m_listener->SetAllParameters(&m_listenerParams, DS3D_DEFERRED);
}

void SoundDeviceDSound::commitListener() {
    if (m_listener) m_listener->CommitDeferredSettings();
}
