// SoundDeviceDSound: the DirectSound device with its primary buffer's 3-D listener.
#pragma once

// <windows.h> first: <dsound.h> builds on its types.
#include <windows.h>
#include <dsound.h>

#include "sound/sounddevice.h"

class SoundDeviceDSound : public SoundDevice {
public:
    // Opens the device (null: the default one) for the window. Throws the text "nosound" when
    // DirectSound cannot be opened.
    SoundDeviceDSound(HWND window, const GUID* device);
    ~SoundDeviceDSound() override;

    // kind 1 (and no channel): a silent NullSoundBuffer; kind 2: a StaticBufferDSound holding
    // the whole channel; any other kind: a StreamingBufferDSound of 8 segments of 10,000 bytes.
    // Null for a stereo channel with 3-D control or a ring that cannot be made.
    SoundBuffer* createBuffer(SoundChannel* channel, unsigned flags) override;
    void setListenerFactors(float distance, float doppler, float rolloff) override;
    void setListener(float x, float y, float z, float frontX, float frontY, float frontZ,
                     float topX, float topY, float topZ, float velocityX, float velocityY,
                     float velocityZ) override;
    void commitListener() override;

    IDirectSound8* getDirectSound() const { return m_ds; }
    IDirectSound3DListener8* getListener() const { return m_listener; }
    const DS3DLISTENER& getListenerParameters() const { return m_listenerParams; }

private:
    IDirectSound8* m_ds;
    IDirectSound3DListener8* m_listener;
    DS3DLISTENER m_listenerParams;
};
