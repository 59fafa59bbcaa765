// The sound devices: the list of the machine's devices headed by the silent "No Sound Device",
// which hands out one SoundDevice; the device makes playing buffers from channels and keeps
// them in its list.
#pragma once

#include <windows.h>

#include <mutex>

#include "common/binfile/array.h"

class SoundBuffer;
class SoundChannel;

// The null device {536274BE-9C97-4FB9-ACF7-A599B7A87574} and the system's default device
// {AC674778-96B5-4BD6-8D9F-89825DD5C442}.
extern const GUID g_soundDeviceGuidNull;
extern const GUID g_soundDeviceGuidDefault;

// createBuffer flags: the low 7 bits select the kind, bit 7 asks for 3-D control.
const unsigned SOUND_BUFFER_KIND_MASK = 0x7F;
const unsigned SOUND_BUFFER_NULL = 1;
const unsigned SOUND_BUFFER_STATIC = 2;  // any other kind: streaming
const unsigned SOUND_BUFFER_3D = 0x80;

struct SoundDeviceInfo {
    SoundDeviceInfo(const GUID& guid, const char* description, const char* module);
    ~SoundDeviceInfo();
    GUID guid;
    char* description;  // owned
    char* module;       // owned

private:
    SoundDeviceInfo(const SoundDeviceInfo&);
    SoundDeviceInfo& operator=(const SoundDeviceInfo&);
};

class SoundDevice {
public:
    SoundDevice();
    // Deletes the buffers still listed.
    virtual ~SoundDevice();

    // A buffer for the channel, listed by the device; null when it cannot be made.
    virtual SoundBuffer* createBuffer(SoundChannel* channel, unsigned flags) = 0;
    // Stops every listed buffer; true when every stop succeeded.
    virtual bool stopAll();
    virtual bool isAnyPlaying();
    virtual void setVolume(float volume);
    virtual void setListenerFactors(float distance, float doppler, float rolloff);
    virtual void setListener(float x, float y, float z, float frontX, float frontY, float frontZ,
                             float topX, float topY, float topZ, float velocityX, float velocityY,
                             float velocityZ);
    virtual void commitListener();

    // The list of the device's buffers, in creation order. Buffers may be made on two threads at
    // once (the player's song loads beside its scenes): adding, removing, stopping all and the
    // question whether any plays take the list's lock; the count and the entries are read where
    // no buffer is being made.
    void addBuffer(SoundBuffer* buffer);
    void removeBuffer(SoundBuffer* buffer);
    int getBufferCount() const { return m_buffers.getSize(); }
    SoundBuffer* getBuffer(int i) const { return m_buffers[i]; }

protected:
    void deleteBuffers();

    Array<SoundBuffer*> m_buffers;
    std::mutex m_buffersLock;
    float m_volume;
};

// The silent device: every buffer is a NullSoundBuffer.
class NullSoundDevice : public SoundDevice {
public:
    SoundBuffer* createBuffer(SoundChannel* channel, unsigned flags) override;
};

class SoundDeviceList {
public:
    // Entry 0 is the null device; the DirectSound devices follow in enumeration order.
    explicit SoundDeviceList(HWND window);
    // Deletes the entries and the device.
    virtual ~SoundDeviceList();

    virtual int getDeviceCount();
    virtual SoundDeviceInfo* getDeviceInfo(unsigned i);
    virtual SoundDevice* createDeviceByIndex(unsigned i);
    // The device for guid: the null device for its GUID or when no DirectSound device is
    // listed; the default DirectSound device for g_soundDeviceGuidDefault; else the listed
    // device with that GUID. A DirectSound device that cannot be opened gives the null device.
    // Only one device per list: null after the first. The list owns the device.
    virtual SoundDevice* createDevice(const GUID& guid);

    static BOOL CALLBACK enumCallback(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID list);

private:
    HWND m_window;
    SoundDevice* m_device;
    Array<SoundDeviceInfo*> m_entries;
};
