/*
 * Tests SoundDeviceList and SoundDeviceDSound against audio backends chosen by
 * trv::audioSelectBackend: "test" lists three entries and "none" only the null device. A list
 * hands out at most one device, falling back to NullSoundDevice when there is no hardware or the
 * chosen device cannot be opened. A device keeps every buffer it creates in a list, drops a buffer
 * when it is deleted, deletes the rest with itself and keeps the list whole when two threads
 * create buffers at once. Listener settings are held in a parameter block and reach the
 * DirectSound listener on commitListener.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sound/soundbufferdsound.h"
#include "sound/sounddevicedsound.h"
#include "sound_support.h"
#include "support/report_capture.h"

namespace {

// A non-null window handle for lists and devices; the last test shows that a null window leaves
// the device without a listener.
const HWND WINDOW = (HWND)0x1;

// dynamic_cast gives null for a null pointer, so both helpers are false when there is no device.
bool isNull(SoundDevice* d) { return dynamic_cast<NullSoundDevice*>(d) != nullptr; }
bool isDirectSound(SoundDevice* d) { return dynamic_cast<SoundDeviceDSound*>(d) != nullptr; }

}  // namespace

// Entry 0 is the null device with fixed texts, and the enumerated devices follow it. Indexes past
// the end, including (unsigned)-1, give no entry and no device.
TEST(SoundDeviceList, EntriesAreTheNullDeviceAndTheEnumeratedOnes) {
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    SoundDeviceList list(WINDOW);
    ASSERT_EQ(list.getDeviceCount(), 3);
    SoundDeviceInfo* none = list.getDeviceInfo(0);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->guid == g_soundDeviceGuidNull);
    EXPECT_STREQ(none->description, "No Sound Device");
    EXPECT_STREQ(none->module, "No Sound Device");
    SoundDeviceInfo* primary = list.getDeviceInfo(1);
    EXPECT_STREQ(primary->description, "Primary Sound Driver");
    GUID zero = {};
    EXPECT_TRUE(primary->guid == zero);  // the system passes no GUID for it
    EXPECT_STREQ(list.getDeviceInfo(2)->description, "Test Output");
    EXPECT_EQ(list.getDeviceInfo(3), nullptr);
    EXPECT_EQ(list.createDeviceByIndex(3), nullptr);
    EXPECT_EQ(list.getDeviceInfo((unsigned)-1), nullptr);
}

// Each row uses a new list, because a list refuses any second device, whether asked by GUID or by
// index.
TEST(SoundDeviceList, HandsOutOneDevice) {
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    struct Row {
        const char* what;
        int entry;  // -1: the default GUID, -2: an unknown GUID
        int kind;   // 0 none, 1 null, 2 DirectSound
    };
    const Row rows[] = {{"default", -1, 2},
                        {"null entry", 0, 1},
                        {"primary driver", 1, 2},
                        {"test output", 2, 2},
                        {"unknown", -2, 0}};
    for (const Row& r : rows) {
        SoundDeviceList list(WINDOW);
        // -1 picks the default GUID, -2 a GUID the backend does not list, and any other value the
        // GUID of that list entry.
        GUID guid = r.entry == -1   ? g_soundDeviceGuidDefault
                    : r.entry == -2 ? GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}
                                    : list.getDeviceInfo(r.entry)->guid;
        // With the test backend an unknown GUID gives no device at all, whereas with the none
        // backend it gives the null device.
        SoundDevice* d = list.createDevice(guid);
        EXPECT_EQ(d == nullptr, r.kind == 0) << r.what;
        EXPECT_EQ(isNull(d), r.kind == 1) << r.what;
        EXPECT_EQ(isDirectSound(d), r.kind == 2) << r.what;
        if (d) {
            EXPECT_EQ(list.createDevice(guid), nullptr) << r.what;  // only one per list
            EXPECT_EQ(list.createDeviceByIndex(0), nullptr) << r.what;
        }
    }
}

// With no hardware the list holds only the null entry, and every request, known GUID or not, gets
// the null device.
TEST(SoundDeviceList, NoSoundHardwareGivesTheNullDevice) {
    ASSERT_TRUE(trv::audioSelectBackend("none"));
    {
        SoundDeviceList list(WINDOW);
        EXPECT_EQ(list.getDeviceCount(), 1);
        EXPECT_TRUE(isNull(list.createDevice(g_soundDeviceGuidDefault)));
    }
    {
        SoundDeviceList list(WINDOW);
        EXPECT_TRUE(isNull(list.createDevice(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}})));
    }
    // Listed, but DirectSound cannot open it: the default and the explicit road fall back.
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    trv::audioTestRefuseOpen(true);
    {
        SoundDeviceList list(WINDOW);
        EXPECT_EQ(list.getDeviceCount(), 3);
        EXPECT_TRUE(isNull(list.createDevice(g_soundDeviceGuidDefault)));
    }
    {
        SoundDeviceList list(WINDOW);
        EXPECT_TRUE(isNull(list.createDeviceByIndex(2)));
    }
    // Clears the refusal so that later tests open devices normally.
    trv::audioTestRefuseOpen(false);
}

// Rows show which buffer each channel and flags value yields. A new buffer is appended to the
// device's list, and a row that yields nothing leaves the count unchanged.
TEST(SoundDevice, CreatesEveryBufferKind) {
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    SoundDeviceDSound device(WINDOW, nullptr);
    ASSERT_NE(device.getListener(), nullptr);
    // With no buffers, stopAll still reports success.
    EXPECT_TRUE(device.stopAll());  // no buffers
    EXPECT_FALSE(device.isAnyPlaying());
    ScriptedChannel mono(1, 16, 22050, 4000);
    ScriptedChannel stereo(2, 16, 44100, 4000);
    struct Row {
        const char* what;
        SoundChannel* channel;
        unsigned flags;
        const char* kind;  // "null", "static", "static3d", "streaming" or "" (none)
    };
    // Without a channel, or with flags 1 or 0x81, the device hands out a NullSoundBuffer. Flags
    // 0x82 gives a 3-D static buffer for mono but nothing for stereo.
    const Row rows[] = {
        {"no channel", nullptr, 2, "null"},       {"kind 1", &mono, 1, "null"},
        {"kind 1 with 3-D", &mono, 0x81, "null"}, {"static", &stereo, 2, "static"},
        {"static 3-D", &mono, 0x82, "static3d"},  {"stereo 3-D", &stereo, 0x82, ""},
        {"streaming", &mono, 0, "streaming"},     {"streaming, kind 5", &stereo, 5, "streaming"},
    };
    int listed = 0;
    for (const Row& r : rows) {
        SoundBuffer* b = device.createBuffer(r.channel, r.flags);
        std::string kind;
        // The null check comes first; the else-if then tells streaming from static, and a static
        // buffer with a 3-D interface counts as static3d.
        if (dynamic_cast<NullSoundBuffer*>(b)) kind = "null";
        if (dynamic_cast<StreamingBufferDSound*>(b))
            kind = "streaming";
        else if (StaticBufferDSound* s = dynamic_cast<StaticBufferDSound*>(b))
            kind = s->get3DInterface() ? "static3d" : "static";
        EXPECT_EQ(kind, r.kind) << r.what;
        if (b) {
            ++listed;
            // The newest buffer is the last one in the device's list.
            EXPECT_EQ(device.getBuffer(device.getBufferCount() - 1), b) << r.what;
            EXPECT_EQ(b->getDevice(), &device) << r.what;
        }
        EXPECT_EQ(device.getBufferCount(), listed) << r.what;
    }
    // Every kind plays, reports it and stops.
    for (int i = 0; i < device.getBufferCount(); ++i) {
        SoundBuffer* b = device.getBuffer(i);
        EXPECT_TRUE(b->play(false)) << i;
        EXPECT_TRUE(b->isPlaying()) << i;
    }
    EXPECT_TRUE(device.isAnyPlaying());
    EXPECT_TRUE(device.stopAll());
    EXPECT_FALSE(device.isAnyPlaying());
}

// Runs once with a NullSoundDevice and once with a DirectSound device, so both keep the same list
// rules.
TEST(SoundDevice, BuffersLeaveTheListWhenDeletedAndTheDeviceDeletesTheRest) {
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    ScriptedChannel mono(1, 16, 22050, 4000);
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<SoundDevice> device;
        if (kind == 0)
            device.reset(new NullSoundDevice);
        else
            device.reset(new SoundDeviceDSound(WINDOW, nullptr));
        SoundBuffer* a = device->createBuffer(&mono, 2);
        SoundBuffer* b = device->createBuffer(&mono, 0x82);
        SoundBuffer* c = device->createBuffer(&mono, 0);
        ASSERT_EQ(device->getBufferCount(), 3);
        // Deleting the middle buffer removes it and keeps the others in creation order.
        delete b;
        ASSERT_EQ(device->getBufferCount(), 2);
        EXPECT_EQ(device->getBuffer(0), a);
        EXPECT_EQ(device->getBuffer(1), c);
        // a is left playing, so the device must also delete a buffer in that state.
        a->play(true);
        device.reset();  // deletes a and c (a leak or a double delete shows under the sanitizers)
    }
}

TEST(SoundDevice, BuffersMadeOnTwoThreadsAtOnceAreAllListed) {
    // The player makes its song's buffer beside the scenes' sounds.
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    // Declared before device, so the channels are destroyed after the device and its buffers. Each
    // thread appends only to its own vector.
    std::vector<std::unique_ptr<ScriptedChannel>> channels[2];
    SoundDeviceDSound device(WINDOW, nullptr);
    auto make = [&device, &channels](int thread) {
        for (int i = 0; i < 20; ++i) {
            channels[thread].emplace_back(new ScriptedChannel(1, 16, 22050, 4000));
            // Alternates flags 2 and 0x82 and deletes every fourth buffer at once: 20 made and 5
            // deleted per thread leave 2 * 15 = 30.
            SoundBuffer* b = device.createBuffer(channels[thread].back().get(), i % 2 ? 0x82 : 2);
            if (i % 4 == 3) delete b;
        }
    };
    std::thread other(make, 1);
    make(0);
    other.join();
    EXPECT_EQ(device.getBufferCount(), 30);
    EXPECT_TRUE(device.stopAll());
}

// Checks the parameter block's starting values, then that setListener and setListenerFactors reach
// the DirectSound listener after commitListener.
TEST(SoundDevice, ListenerParametersGoToDirectSound) {
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    SoundDeviceDSound device(WINDOW, nullptr);
    const DS3DLISTENER& p = device.getListenerParameters();
    EXPECT_EQ(p.dwSize, 64u);
    EXPECT_EQ(p.flDistanceFactor, 1.0f);
    EXPECT_EQ(p.flDopplerFactor, 0.0f);
    EXPECT_EQ(p.flRolloffFactor, 1.0f);
    // The checks below read back position y as 2, front z as 1, top y as 1 and velocity z as 6
    // from these twelve values.
    device.setListener(1, 2, 3, 0, 0, 1, 0, 1, 0, 4, 5, 6);
    // Factors go in the order distance, Doppler, rolloff, as the read-back shows.
    device.setListenerFactors(2.0f, 0.5f, 3.0f);
    device.commitListener();
    DS3DLISTENER given = {};
    given.dwSize = sizeof(given);
    // Reads the values back from the DirectSound listener itself, not from the device's own block.
    ASSERT_EQ(device.getListener()->GetAllParameters(&given), DS_OK);
    EXPECT_EQ(given.vPosition.y, 2.0f);
    EXPECT_EQ(given.vOrientFront.z, 1.0f);
    EXPECT_EQ(given.vOrientTop.y, 1.0f);
    EXPECT_EQ(given.vVelocity.z, 6.0f);
    EXPECT_EQ(given.flDistanceFactor, 2.0f);
    EXPECT_EQ(given.flDopplerFactor, 0.5f);
    EXPECT_EQ(given.flRolloffFactor, 3.0f);
}

// Without a window DirectSound refuses the priority level and with it the primary buffer, so the
// device has no listener: the listener operations keep the block and call nothing.
TEST(SoundDevice, WithoutAListenerTheListenerOperationsOnlyKeepTheBlock) {
    ASSERT_TRUE(trv::audioSelectBackend("test"));
    SoundDeviceDSound device(nullptr, nullptr);
    ASSERT_NE(device.getDirectSound(), nullptr);
    ASSERT_EQ(device.getListener(), nullptr);
    device.setListener(1, 2, 3, 0, 0, 1, 0, 1, 0, 4, 5, 6);
    device.setListenerFactors(2.0f, 0.5f, 3.0f);
    device.commitListener();
    const DS3DLISTENER& p = device.getListenerParameters();
    // getListenerParameters returns the stored block, so the last calls show up here.
    EXPECT_EQ(p.vPosition.z, 3.0f);
    EXPECT_EQ(p.vVelocity.x, 4.0f);
    EXPECT_EQ(p.flDopplerFactor, 0.5f);
}
