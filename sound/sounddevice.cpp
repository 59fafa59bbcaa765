/*
 * Keeps the list of devices and each device's list of buffers. SoundDeviceList fills its entries
 * when it is built (the null entry, then each device DirectSound enumerates) and hands out at most
 * one SoundDevice, which it owns. A device lists each buffer it makes through addBuffer under
 * m_buffersLock; stopAll and isAnyPlaying walk the list under the same lock, and deleteBuffers
 * empties it. The base listener methods do nothing, and NullSoundDevice makes only silent buffers.
 */
#include "sound/sounddevice.h"

#include <string.h>

#include "sound/soundbuffer.h"
#include "sound/sounddevicedsound.h"

#include <dsound.h>

const GUID g_soundDeviceGuidNull = {
    0x536274BE, 0x9C97, 0x4FB9, {0xAC, 0xF7, 0xA5, 0x99, 0xB7, 0xA8, 0x75, 0x74}};
const GUID g_soundDeviceGuidDefault = {
    0xAC674778, 0x96B5, 0x4BD6, {0x8D, 0x9F, 0x89, 0x82, 0x5D, 0xD5, 0xC4, 0x42}};

namespace {

// Copies text onto the heap for SoundDeviceInfo to own; a null text becomes an empty string, so
// description and module are never null.
char* copyText(const char* text) {
    if (!text) text = "";
    size_t n = strlen(text) + 1;
    char* copy = new char[n];
    memcpy(copy, text, n);
    return copy;
}

}  // namespace

// --- SoundDeviceInfo ------------------------------------------------------------------------

SoundDeviceInfo::SoundDeviceInfo(const GUID& g, const char* d, const char* m)
    : guid(g), description(copyText(d)), module(copyText(m)) {}

SoundDeviceInfo::~SoundDeviceInfo() {
    delete[] description;
    delete[] module;
}

// --- SoundDevice ----------------------------------------------------------------------------

SoundDevice::SoundDevice() : m_volume(1.0f) {}

SoundDevice::~SoundDevice() { deleteBuffers(); }

void SoundDevice::deleteBuffers() {
    // Each pass takes the last entry out under the lock, then detaches and deletes it after the
    // lock is released, so no buffer is deleted while the list's lock is held; the loop ends when
    // the list is empty.
    for (;;) {
        SoundBuffer* buffer;
        {
            std::lock_guard<std::mutex> guard(m_buffersLock);
            int last = m_buffers.getSize() - 1;
            if (last < 0) return;
            buffer = m_buffers[last];
            m_buffers.remove(last, 1);
        }
        buffer->setDevice(nullptr);
        delete buffer;
    }
}

void SoundDevice::addBuffer(SoundBuffer* buffer) {
    if (!buffer) return;
    buffer->setDevice(this);
    std::lock_guard<std::mutex> guard(m_buffersLock);
    m_buffers.set(m_buffers.getSize(), buffer);
}

void SoundDevice::removeBuffer(SoundBuffer* buffer) {
    std::lock_guard<std::mutex> guard(m_buffersLock);
    // Searches from the newest entry and removes only the first match; a buffer that is not listed
    // is left untouched, its device setting included.
    for (int i = m_buffers.getSize() - 1; i >= 0; --i) {
        if (m_buffers[i] == buffer) {
            m_buffers.remove(i, 1);
            buffer->setDevice(nullptr);
            return;
        }
    }
}

bool SoundDevice::stopAll() {
    std::lock_guard<std::mutex> guard(m_buffersLock);
    bool all = true;
    // Every buffer is asked to stop, even after one has failed.
    for (int i = 0; i < m_buffers.getSize(); ++i)
        if (!m_buffers[i]->stop()) all = false;
    return all;
}

bool SoundDevice::isAnyPlaying() {
    std::lock_guard<std::mutex> guard(m_buffersLock);
    for (int i = 0; i < m_buffers.getSize(); ++i)
        if (m_buffers[i]->isPlaying()) return true;
    return false;
}

void SoundDevice::setVolume(float volume) { m_volume = volume; }
void SoundDevice::setListenerFactors(float, float, float) {}
void SoundDevice::setListener(float, float, float, float, float, float, float, float, float, float,
                              float, float) {}
void SoundDevice::commitListener() {}

// --- NullSoundDevice ------------------------------------------------------------------------

SoundBuffer* NullSoundDevice::createBuffer(SoundChannel*, unsigned) {
    // The channel and flags are ignored and create's result is not checked: this device always
    // returns a listed silent buffer.
    NullSoundBuffer* buffer = new NullSoundBuffer;
    buffer->create();
    addBuffer(buffer);
    return buffer;
}

// --- SoundDeviceList ------------------------------------------------------------------------

SoundDeviceList::SoundDeviceList(HWND window) : m_window(window), m_device(nullptr) {
    m_entries.set(0,
                  new SoundDeviceInfo(g_soundDeviceGuidNull, "No Sound Device", "No Sound Device"));
    DirectSoundEnumerateA(&SoundDeviceList::enumCallback, this);
}

SoundDeviceList::~SoundDeviceList() {
    for (int i = 0; i < m_entries.getSize(); ++i) delete m_entries[i];
    delete m_device;
}

BOOL CALLBACK SoundDeviceList::enumCallback(LPGUID guid, LPCSTR description, LPCSTR module,
                                            LPVOID list) {
    SoundDeviceList* self = (SoundDeviceList*)list;
    GUID g;
    memset(&g, 0, sizeof(g));
    if (guid) g = *guid;
    self->m_entries.set(self->m_entries.getSize(), new SoundDeviceInfo(g, description, module));
    return TRUE;
}

int SoundDeviceList::getDeviceCount() { return m_entries.getSize(); }

SoundDeviceInfo* SoundDeviceList::getDeviceInfo(unsigned i) {
    if (i >= (unsigned)m_entries.getSize()) return nullptr;
    return m_entries[(int)i];
}

SoundDevice* SoundDeviceList::createDeviceByIndex(unsigned i) {
    SoundDeviceInfo* info = getDeviceInfo(i);
    return info ? createDevice(info->guid) : nullptr;
}

SoundDevice* SoundDeviceList::createDevice(const GUID& guid) {
    if (m_device) return nullptr;
    // With only entry 0 listed, DirectSound found no device, so any GUID gives the null device.
    if (guid == g_soundDeviceGuidNull || m_entries.getSize() == 1) {
        m_device = new NullSoundDevice;
        return m_device;
    }
    const GUID* which = nullptr;
    // For the default GUID, which stays null, so DirectSoundCreate8 opens the system's default
    // device; the search starts at 1 to skip the null entry.
    bool found = guid == g_soundDeviceGuidDefault;
    for (int i = 1; !found && i < m_entries.getSize(); ++i) {
        if (m_entries[i]->guid == guid) {
            which = &m_entries[i]->guid;
            found = true;
        }
    }
    // An unknown GUID returns null without setting m_device, so a later call may still make a
    // device.
    if (!found) return nullptr;
    try {
        m_device = new SoundDeviceDSound(m_window, which);
    } catch (const char*) {
        m_device = new NullSoundDevice;
    }
    return m_device;
}
