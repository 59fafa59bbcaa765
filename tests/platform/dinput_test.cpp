// DirectInput 8 over SDL: devices on a window of the offscreen (or X11) driver fed with SDL
// events, the input script, and a virtual SDL joystick as the controller.
#include <SDL2/SDL.h>
#include <dinput.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <vector>

#include "platform/src/win32/video.h"

namespace {

// Window procedure for the test window that passes every message to the default procedure, so the
// window does nothing beyond default handling.
LRESULT CALLBACK plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Fixture that gives each test a registered window class, a shown window holding the focus, and an
// IDirectInput8A interface. Devices made through device() go into devices and are released in
// TearDown before the interface, so the interface's final count is checked only after every device
// is gone.
class DirectInputTest : public ::testing::Test {
protected:
    // If an ASSERT fails here, SetUp returns early and di may stay null, which is why TearDown
    // tests di before releasing it.
    void SetUp() override {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = plainProc;
        wc.lpszClassName = "DirectInputTest";
        ASSERT_NE(RegisterClassExA(&wc), 0);
        window = CreateWindowExA(0, "DirectInputTest", "input", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Showing the window is what should give it the focus; the ASSERT after the wait checks
        // that it did.
        ShowWindow(window, SW_SHOW);
        // A real window system answers the showing with focus events of its own; they are taken
        // in before the tests move the focus themselves.
        if (SDL_strcmp(trv::win::videoDriver(), "offscreen") != 0) {
            MSG m;
            // The wait polls SDL's keyboard focus for at most 500 ms in 5 ms steps and pumps
            // messages each round. On timeout it falls through, and the SetFocus below sets the
            // focus anyway.
            Uint32 start = SDL_GetTicks();
            while (SDL_GetKeyboardFocus() != trv::win::sdlWindow(window) && SDL_GetTicks() - start < 500) {
                while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
                SDL_Delay(5);
            }
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
            SetFocus(window);
        }
        // Every test starts from this state, because foreground devices refuse Acquire without the
        // focus (DIERR_OTHERAPPHASPRIO below).
        ASSERT_EQ(GetFocus(), window);
        // 0x0800 is DirectInput 8's version number; the creation test below expects 0x0700 and
        // 0x0900 to be refused.
        ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, (void**)&di, nullptr),
                  DI_OK);
    }
    void TearDown() override {
        // Devices are released before the interface so that the EXPECT on the interface's count,
        // zero, holds only when no device is left.
        for (IDirectInputDevice8A* d : devices) d->Release();
        if (di) {
            EXPECT_EQ(di->Release(), 0u);
        }
        DestroyWindow(window);
        UnregisterClassA("DirectInputTest", nullptr);
        // Draining the queue after DestroyWindow leaves no message for the destroyed window to a
        // later test in the same process.
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // A device with its format, cooperative level and a buffer, not yet acquired.
    IDirectInputDevice8A* device(REFGUID guid, const DIDATAFORMAT* format, DWORD coop, DWORD buffer) {
        // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that
        // returns a value. A failed CreateDevice returns null, which callers such as the
        // controller test catch with ASSERT_NE.
        IDirectInputDevice8A* d = nullptr;
        EXPECT_EQ(di->CreateDevice(guid, &d, nullptr), DI_OK);
        if (!d) return nullptr;
        // The device is recorded as soon as it exists, so TearDown releases it even if a later
        // step here fails.
        devices.push_back(d);
        EXPECT_EQ(d->SetDataFormat(format), DI_OK);
        EXPECT_EQ(d->SetCooperativeLevel(window, coop), DI_OK);
        // A buffer of zero leaves the device unbuffered; reads on such a device fail with
        // DIERR_NOTBUFFERED, as the argument test shows.
        if (buffer) {
            // DIPH_DEVICE with dwObj 0 addresses the whole device. The argument test expects the
            // buffer size to be refused when it is set by DIPH_BYID.
            DIPROPDWORD p = {{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, buffer};
            EXPECT_EQ(d->SetProperty(DIPROP_BUFFERSIZE, &p.diph), DI_OK);
        }
        return d;
    }

    // ID of the SDL window behind the Win32 handle; the push helpers stamp it on each event so the
    // event is taken as input to this window.
    Uint32 windowId() { return SDL_GetWindowID(trv::win::sdlWindow(window)); }

    // Builds the key event a window system would deliver. With repeat set, the event counts as
    // auto-repeat, which the keyboard test expects to be left out of the buffer.
    void pushKey(SDL_Scancode scancode, bool down, bool repeat = false) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = windowId();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = scancode;
        SDL_PushEvent(&e);
    }
    // The absolute position stays at 100,100; only xrel and yrel are expected to reach the mouse
    // records, as the DIMOFS_X and DIMOFS_Y values.
    void pushMotion(int dx, int dy) {
        SDL_Event e = {};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = windowId();
        e.motion.x = 100;
        e.motion.y = 100;
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        SDL_PushEvent(&e);
    }
    // Takes whole notches in y; the mouse test expects each notch to come out as 120 in DIMOFS_Z,
    // so -2 gives -240.
    void pushWheel(int notches) {
        SDL_Event e = {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = windowId();
        e.wheel.y = notches;
        SDL_PushEvent(&e);
    }
    // Takes SDL button numbers. The mouse test expects left to map to DIMOFS_BUTTON0, right to
    // BUTTON1 and middle to BUTTON2.
    void pushButton(Uint8 button, bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = windowId();
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }

    // Reads and removes up to 64 records. count goes in as the capacity and comes back as the
    // number written. On failure the vector is empty, so callers that care about the reason pass
    // result and check the HRESULT, not just emptiness.
    std::vector<DIDEVICEOBJECTDATA> read(IDirectInputDevice8A* d, HRESULT* result = nullptr) {
        DIDEVICEOBJECTDATA records[64];
        DWORD count = 64;
        HRESULT hr = d->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &count, 0);
        if (result) *result = hr;
        // count is used only on success; DI_BUFFEROVERFLOW is a success code, so records are still
        // returned with it.
        return std::vector<DIDEVICEOBJECTDATA>(records, records + (SUCCEEDED(hr) ? count : 0));
    }

    HWND window = nullptr;
    IDirectInput8A* di = nullptr;
    // Devices in the order they were created; TearDown releases each one once.
    std::vector<IDirectInputDevice8A*> devices;
};

}  // namespace

// Table of cases, each setting one argument wrong against the valid first row.
TEST(DirectInputCreate, ChecksVersionInterfaceAndArguments) {
    struct Case {
        const char* what;
        HINSTANCE instance;
        DWORD version;
        const GUID* iid;
        bool out;
        HRESULT expected;
    } cases[] = {
        {"valid", GetModuleHandleA(nullptr), 0x0800, &IID_IDirectInput8A, true, DI_OK},
        {"older version", GetModuleHandleA(nullptr), 0x0700, &IID_IDirectInput8A, true, DIERR_OLDDIRECTINPUTVERSION},
        {"newer version", GetModuleHandleA(nullptr), 0x0900, &IID_IDirectInput8A, true, DIERR_BETADIRECTINPUTVERSION},
        {"device interface", GetModuleHandleA(nullptr), 0x0800, &IID_IDirectInputDevice8A, true, DIERR_NOINTERFACE},
        {"no instance", nullptr, 0x0800, &IID_IDirectInput8A, true, DIERR_INVALIDPARAM},
        {"no out", GetModuleHandleA(nullptr), 0x0800, &IID_IDirectInput8A, false, DIERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        // The out pointer starts as the non-null value 1, so a failing call must be seen to clear
        // it to null.
        void* object = (void*)1;
        EXPECT_EQ(DirectInput8Create(c.instance, c.version, *c.iid, c.out ? &object : nullptr, nullptr), c.expected)
            << c.what;
        // Only a successful create hands back an object; releasing that object must bring its
        // count to zero.
        if (c.out && c.expected == DI_OK) {
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(static_cast<IDirectInput8A*>(object)->Release(), 0u);
        } else if (c.out) {
            EXPECT_EQ(object, nullptr) << c.what;
        }
    }
}

// Enumeration lists the system mouse before the system keyboard, and it ends as soon as the
// callback returns DIENUM_STOP.
TEST_F(DirectInputTest, EnumeratesByClassAndStops) {
    struct Seen {
        std::vector<GUID> guids;
        int stopAfter;
    };
    auto collect = [](LPCDIDEVICEINSTANCEA d, LPVOID context) -> BOOL {
        Seen* s = static_cast<Seen*>(context);
        s->guids.push_back(d->guidInstance);
        // stopAfter caps the count. With 1, the first device returns DIENUM_STOP, so exactly one
        // device is seen. 100 is taken here as more than the number of devices, so enumeration
        // runs to the end.
        return (int)s->guids.size() >= s->stopAfter ? DIENUM_STOP : DIENUM_CONTINUE;
    };
    Seen all = {{}, 100};
    ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_ALL, collect, &all, DIEDFL_ATTACHEDONLY), DI_OK);
    ASSERT_GE(all.guids.size(), 2u);
    EXPECT_EQ(all.guids[0], GUID_SysMouse);
    EXPECT_EQ(all.guids[1], GUID_SysKeyboard);
    Seen first = {{}, 1};
    ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_ALL, collect, &first, 0), DI_OK);
    EXPECT_EQ(first.guids.size(), 1u);
    Seen keyboards = {{}, 100};
    ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_KEYBOARD, collect, &keyboards, 0), DI_OK);
    ASSERT_EQ(keyboards.guids.size(), 1u);
    EXPECT_EQ(keyboards.guids[0], GUID_SysKeyboard);
    // No joystick is attached in this process.
    Seen controllers = {{}, 100};
    ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_GAMECTRL, collect, &controllers, DIEDFL_ATTACHEDONLY), DI_OK);
    EXPECT_TRUE(controllers.guids.empty());
    // 7 is not one of the DI8DEVCLASS values, so it is rejected, as is a null callback on the next
    // line.
    EXPECT_EQ(di->EnumDevices(7, collect, &all, 0), DIERR_INVALIDPARAM);
    EXPECT_EQ(di->EnumDevices(DI8DEVCLASS_ALL, nullptr, nullptr, 0), DIERR_INVALIDPARAM);
    // The same sentinel check as in the creation test: a failed CreateDevice must also null the
    // out pointer.
    IDirectInputDevice8A* none = (IDirectInputDevice8A*)1;
    EXPECT_EQ(di->CreateDevice(GUID_Joystick, &none, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(none, nullptr);
}

// Extended keys such as right control, the arrows, numpad enter and the right-hand modifiers must
// come out as their own DIK codes, not as the codes of their left-hand or main-block counterparts.
TEST_F(DirectInputTest, KeyboardRecordsCarryScanCodesWithTheExtendedBit) {
    IDirectInputDevice8A* keyboard = device(GUID_SysKeyboard, &c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 64);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    struct Case {
        SDL_Scancode scancode;
        DWORD dik;
    } cases[] = {
        {SDL_SCANCODE_A, DIK_A},          {SDL_SCANCODE_ESCAPE, DIK_ESCAPE},   {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
        {SDL_SCANCODE_RCTRL, DIK_RCONTROL}, {SDL_SCANCODE_LALT, DIK_LMENU},    {SDL_SCANCODE_RALT, DIK_RMENU},
        {SDL_SCANCODE_UP, DIK_UP},        {SDL_SCANCODE_LEFT, DIK_LEFT},       {SDL_SCANCODE_RETURN, DIK_RETURN},
        {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER}, {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE},
        {SDL_SCANCODE_PAUSE, DIK_PAUSE},  {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK},
        {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ}, {SDL_SCANCODE_RSHIFT, DIK_RSHIFT}, {SDL_SCANCODE_DELETE, DIK_DELETE},
        {SDL_SCANCODE_F12, DIK_F12},      {SDL_SCANCODE_2, DIK_2},             {SDL_SCANCODE_LGUI, DIK_LWIN},
    };
    // lastSequence starts at 0, so the first record's sequence must be above zero. Sequences must
    // keep growing across separate reads, not restart with each read.
    DWORD lastSequence = 0;
    for (const Case& c : cases) {
        pushKey(c.scancode, true);
        pushKey(c.scancode, true, true);  // auto-repeat: not recorded
        pushKey(c.scancode, false);
        // Each round expects exactly two records, the press with dwData 0x80 and then the release
        // with 0, both on the key's DIK offset.
        std::vector<DIDEVICEOBJECTDATA> r = read(keyboard);
        ASSERT_EQ(r.size(), 2u) << "scancode " << c.scancode;
        EXPECT_EQ(r[0].dwOfs, c.dik) << "scancode " << c.scancode;
        EXPECT_EQ(r[0].dwData, 0x80u) << "scancode " << c.scancode;
        EXPECT_EQ(r[1].dwOfs, c.dik) << "scancode " << c.scancode;
        EXPECT_EQ(r[1].dwData, 0u) << "scancode " << c.scancode;
        EXPECT_GT(r[0].dwSequence, lastSequence);
        EXPECT_GT(r[1].dwSequence, r[0].dwSequence);
        lastSequence = r[1].dwSequence;
    }
    // The state record follows the keys held.
    pushKey(SDL_SCANCODE_RCTRL, true);
    // The keyboard state has one byte per DIK code, set to 0x80 while the key is held.
    BYTE keys[256];
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_RCONTROL], 0x80);
    EXPECT_EQ(keys[DIK_LCONTROL], 0);
    pushKey(SDL_SCANCODE_RCTRL, false);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_RCONTROL], 0);
    // Any state size other than the 256 bytes of c_dfDIKeyboard is refused.
    EXPECT_EQ(keyboard->GetDeviceState(255, keys), DIERR_INVALIDPARAM);
}

TEST_F(DirectInputTest, ReadsNeedAcquisitionAndTheForeground) {
    IDirectInputDevice8A* keyboard = device(GUID_SysKeyboard, &c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 16);
    HRESULT hr;
    // Before Acquire, a read fails with DIERR_NOTACQUIRED.
    read(keyboard, &hr);
    EXPECT_EQ(hr, DIERR_NOTACQUIRED);
    // Keys before the acquisition are not buffered.
    pushKey(SDL_SCANCODE_B, true);
    pushKey(SDL_SCANCODE_B, false);
    // This read, made while the device is not acquired, is ignored. The empty read after Acquire
    // is what shows that the B press and release were not kept.
    read(keyboard, &hr);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // A second Acquire on an acquired device returns DI_NOEFFECT, a success code.
    EXPECT_EQ(keyboard->Acquire(), DI_NOEFFECT);
    EXPECT_TRUE(read(keyboard, &hr).empty());
    EXPECT_EQ(hr, DI_OK);

    // The window loses the focus: lost once, then not acquired; Acquire without the focus is
    // refused with DIERR_OTHERAPPHASPRIO, never DIERR_INPUTLOST.
    SetFocus(nullptr);
    // After the focus loss, the first read reports DIERR_INPUTLOST once; the device is then
    // unacquired, so later reads give DIERR_NOTACQUIRED.
    pushKey(SDL_SCANCODE_C, true);
    read(keyboard, &hr);
    EXPECT_EQ(hr, DIERR_INPUTLOST);
    read(keyboard, &hr);
    EXPECT_EQ(hr, DIERR_NOTACQUIRED);
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    read(keyboard, &hr);
    EXPECT_EQ(hr, DIERR_NOTACQUIRED);

    // Focus back: acquired again, records flow.
    SetFocus(window);
    // After this Acquire, only the C release is recorded; the C press was pushed while the device
    // was lost, so it is absent.
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    pushKey(SDL_SCANCODE_C, false);
    std::vector<DIDEVICEOBJECTDATA> r = read(keyboard, &hr);
    EXPECT_EQ(hr, DI_OK);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].dwOfs, (DWORD)DIK_C);
    EXPECT_EQ(keyboard->Unacquire(), DI_OK);
    // Unacquiring a device that is already unacquired gives DI_NOEFFECT.
    EXPECT_EQ(keyboard->Unacquire(), DI_NOEFFECT);

    // A background device ignores the focus.
    IDirectInputDevice8A* background = device(GUID_SysKeyboard, &c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, 16);
    SetFocus(nullptr);
    EXPECT_EQ(background->Acquire(), DI_OK);
    pushKey(SDL_SCANCODE_D, true);
    // The single record is the D press, read while no window has the focus.
    EXPECT_EQ(read(background, &hr).size(), 1u);
    EXPECT_EQ(hr, DI_OK);
}

TEST_F(DirectInputTest, TheWindowSystemsFocusEventsLoseAndRegainTheDevices) {
    IDirectInputDevice8A* mouse = device(GUID_SysMouse, &c_dfDIMouse2, DISCL_EXCLUSIVE | DISCL_FOREGROUND, 16);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // Sends focus changes as SDL window events, the way a window system would, rather than through
    // SetFocus.
    auto pushFocus = [this](Uint8 event) {
        SDL_Event e = {};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = windowId();
        e.window.event = event;
        SDL_PushEvent(&e);
    };
    pushMotion(1, 1);
    // The motion pushed before the loss and the one pushed after it are both overtaken by the
    // loss; the read reports DIERR_INPUTLOST.
    pushFocus(SDL_WINDOWEVENT_FOCUS_LOST);
    pushMotion(2, 2);
    HRESULT hr;
    read(mouse, &hr);
    EXPECT_EQ(hr, DIERR_INPUTLOST);
    // Losing the input also takes the exclusive mouse out of SDL's relative mode.
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
    // (A real window system may hand the focus back on its own at any moment.)
    if (!GetFocus()) {
        EXPECT_EQ(mouse->Acquire(), DIERR_OTHERAPPHASPRIO);
    }
    pushFocus(SDL_WINDOWEVENT_FOCUS_GAINED);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // SUCCEEDED also accepts DI_NOEFFECT, the result if the device is already acquired again.
    ASSERT_TRUE(SUCCEEDED(mouse->Acquire()));
    // This read clears whatever is left from before, so the next read holds only the 3,0 motion.
    read(mouse, &hr);
    pushMotion(3, 0);
    std::vector<DIDEVICEOBJECTDATA> r = read(mouse, &hr);
    EXPECT_EQ(hr, DI_OK);
    ASSERT_EQ(r.size(), 1u);
    // A motion with dy 0 gives only an X record; no Y record is made for zero movement.
    EXPECT_EQ(r[0].dwData, 3u);
}

TEST_F(DirectInputTest, AFullBufferDropsTheOldestAndReportsTheOverflowOnce) {
    // A buffer of 4 records while six are pushed, a press and a release for each of three keys.
    // The two Q records, the oldest, are dropped.
    IDirectInputDevice8A* keyboard = device(GUID_SysKeyboard, &c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 4);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    const SDL_Scancode keys[3] = {SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E};
    for (SDL_Scancode k : keys) {
        pushKey(k, true);
        pushKey(k, false);
    }
    HRESULT hr;
    std::vector<DIDEVICEOBJECTDATA> r = read(keyboard, &hr);
    // The overflow is reported as DI_BUFFEROVERFLOW, a success code, on the read after the drop.
    // The next read returns DI_OK, so the overflow is reported once.
    EXPECT_EQ(hr, DI_BUFFEROVERFLOW);
    EXPECT_TRUE(SUCCEEDED(hr));
    ASSERT_EQ(r.size(), 4u);
    const DWORD expected[4][2] = {{DIK_W, 0x80}, {DIK_W, 0}, {DIK_E, 0x80}, {DIK_E, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].dwOfs, expected[i][0]) << i;
        EXPECT_EQ(r[i].dwData, expected[i][1]) << i;
    }
    pushKey(SDL_SCANCODE_R, true);
    r = read(keyboard, &hr);
    EXPECT_EQ(hr, DI_OK);
    EXPECT_EQ(r.size(), 1u);
}

TEST_F(DirectInputTest, ArgumentsAndPropertiesAreChecked) {
    IDirectInputDevice8A* keyboard = nullptr;
    // Created without the helper so that the order of set-up steps can be checked: the data format
    // must come before Acquire.
    ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    devices.push_back(keyboard);
    EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM);  // no data format
    // A mouse data format on a keyboard device is refused.
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIMouse2), DIERR_INVALIDPARAM);
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    // Exclusive and nonexclusive together are refused, as is a level with neither foreground nor
    // background (next line). A null window gives E_HANDLE.
    EXPECT_EQ(keyboard->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), E_HANDLE);
    ASSERT_EQ(keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);

    // Three malformed buffer-size requests follow: one by DIPH_BYID, one with a 12-byte header and
    // one with a null header, each refused.
    DIPROPDWORD size = {{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_BYID}, 8};
    EXPECT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_INVALIDPARAM);
    size.diph.dwHow = DIPH_DEVICE;
    size.diph.dwHeaderSize = 12;
    EXPECT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_INVALIDPARAM);
    size.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    EXPECT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, nullptr), DIERR_INVALIDPARAM);
    DIPROPRANGE range = {{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, -1, 1};
    // The keyboard has no axes, so DIP_RANGE is unsupported on it.
    EXPECT_EQ(keyboard->SetProperty(DIPROP_RANGE, &range.diph), DIERR_UNSUPPORTED);

    // Unbuffered: no records, DIERR_NOTBUFFERED.
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    HRESULT hr;
    read(keyboard, &hr);
    EXPECT_EQ(hr, DIERR_NOTBUFFERED);
    // While the device is acquired, neither the buffer size nor the data format may change.
    EXPECT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_ACQUIRED);
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
    ASSERT_EQ(keyboard->Unacquire(), DI_OK);
    ASSERT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
    DIPROPDWORD got = {{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 0};
    ASSERT_EQ(keyboard->GetProperty(DIPROP_BUFFERSIZE, &got.diph), DI_OK);
    // GetProperty returns the 8 just set.
    EXPECT_EQ(got.dwData, 8u);

    // Records have the size of this platform's record (or the older, shorter one).
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    pushKey(SDL_SCANCODE_F, true);
    BYTE buffer[8 * sizeof(DIDEVICEOBJECTDATA)];
    DWORD count = 8;
    // 20 bytes is neither the current record size nor the DX3 record size, so the call is refused.
    EXPECT_EQ(keyboard->GetDeviceData(20, (LPDIDEVICEOBJECTDATA)buffer, &count, 0), DIERR_INVALIDPARAM);
    count = 8;
    // The shorter DX3 record size is accepted. DIGDD_PEEK copies records without removing them.
    EXPECT_EQ(keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA_DX3), (LPDIDEVICEOBJECTDATA)buffer, &count, DIGDD_PEEK),
              DI_OK);
    ASSERT_EQ(count, 1u);
    DIDEVICEOBJECTDATA_DX3 short_;
    // The record is copied out of the byte buffer into the shorter struct rather than cast in
    // place.
    memcpy(&short_, buffer, sizeof(short_));
    EXPECT_EQ(short_.dwOfs, (DWORD)DIK_F);
    // Peeking leaves the record; a null buffer with INFINITE flushes.
    count = INFINITE;
    // A null buffer with count INFINITE removes every record, and count reports how many were
    // removed, here 1.
    EXPECT_EQ(keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &count, 0), DI_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(read(keyboard, &hr).empty());
    // A null count is refused.
    EXPECT_EQ(keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, nullptr, 0), DIERR_INVALIDPARAM);
}

TEST_F(DirectInputTest, MouseRecordsMovesWheelAndButtons) {
    // Mouse records come out in push order, one per changed axis or button. The state read is kept
    // apart from the buffer.
    IDirectInputDevice8A* mouse = device(GUID_SysMouse, &c_dfDIMouse2, DISCL_EXCLUSIVE | DISCL_FOREGROUND, 64);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // An exclusive foreground mouse takes SDL's relative mode where the driver has one.
    if (SDL_strcmp(trv::win::videoDriver(), "offscreen") != 0) {
        // The offscreen driver has no relative mode, so the check runs only on the other drivers.
        EXPECT_TRUE(SDL_GetRelativeMouseMode());
    }
    pushMotion(5, -3);
    pushWheel(-2);
    pushButton(SDL_BUTTON_LEFT, true);
    pushButton(SDL_BUTTON_RIGHT, true);
    pushButton(SDL_BUTTON_MIDDLE, true);
    pushButton(SDL_BUTTON_LEFT, false);
    HRESULT hr;
    std::vector<DIDEVICEOBJECTDATA> r = read(mouse, &hr);
    ASSERT_EQ(hr, DI_OK);
    // Negative values come back as their two's-complement DWORD: Y -3, and Z -2 notches times 120,
    // -240.
    const DWORD expected[][2] = {{DIMOFS_X, 5},          {DIMOFS_Y, (DWORD)-3},   {DIMOFS_Z, (DWORD)-240},
                                 {DIMOFS_BUTTON0, 0x80}, {DIMOFS_BUTTON1, 0x80}, {DIMOFS_BUTTON2, 0x80},
                                 {DIMOFS_BUTTON0, 0}};
    ASSERT_EQ(r.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].dwOfs, expected[i][0]) << i;
        EXPECT_EQ(r[i].dwData, expected[i][1]) << i;
    }
    pushMotion(2, 2);
    pushMotion(1, 0);
    // The state counts the movement since the last state read, apart from the buffer.
    DIMOUSESTATE2 state;
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    // The state adds up the motions since the last state read, even though the buffer was read in
    // between. X is 5+2+1 = 8, Y is -3+2+0 = -1.
    EXPECT_EQ(state.lX, 5 + 3);
    EXPECT_EQ(state.lY, -3 + 2);
    EXPECT_EQ(state.lZ, -240);
    // Left was pressed and released, giving 0; right is still held, giving 0x80.
    EXPECT_EQ(state.rgbButtons[0], 0);
    EXPECT_EQ(state.rgbButtons[1], 0x80);
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    // A second state read with no movement in between gives lX 0, because the read reset the sum.
    EXPECT_EQ(state.lX, 0);
    // Held buttons are released before Unacquire; the Unacquire also ends relative mode.
    pushButton(SDL_BUTTON_RIGHT, false);
    pushButton(SDL_BUTTON_MIDDLE, false);
    ASSERT_EQ(mouse->Unacquire(), DI_OK);
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
}

TEST_F(DirectInputTest, AVirtualJoystickIsTheController) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    // A virtual controller with 6 axes, 20 buttons and 1 hat, which should be listed as the single
    // attached game controller.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 20, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* virt = SDL_JoystickOpen(index);
    ASSERT_NE(virt, nullptr);

    std::vector<DIDEVICEINSTANCEA> found;
    auto collect = [](LPCDIDEVICEINSTANCEA d, LPVOID context) -> BOOL {
        static_cast<std::vector<DIDEVICEINSTANCEA>*>(context)->push_back(*d);
        return DIENUM_CONTINUE;
    };
    ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_GAMECTRL, collect, &found, DIEDFL_ATTACHEDONLY), DI_OK);
    ASSERT_EQ(found.size(), 1u);
    // GET_DIDEVICE_TYPE takes the type from the low byte of dwDevType; the virtual pad is expected
    // to be listed as a gamepad.
    EXPECT_EQ(GET_DIDEVICE_TYPE(found[0].dwDevType), DI8DEVTYPE_GAMEPAD);
    EXPECT_EQ(di->GetDeviceStatus(found[0].guidInstance), DI_OK);

    // Buffer 0: the pad is unbuffered, so it is read through Poll and GetDeviceState.
    IDirectInputDevice8A* pad = device(found[0].guidInstance, &c_dfDIJoystick2, DISCL_EXCLUSIVE | DISCL_FOREGROUND, 0);
    ASSERT_NE(pad, nullptr);
    std::vector<DIDEVICEOBJECTINSTANCEA> axes;
    auto collectObjects = [](LPCDIDEVICEOBJECTINSTANCEA o, LPVOID context) -> BOOL {
        static_cast<std::vector<DIDEVICEOBJECTINSTANCEA>*>(context)->push_back(*o);
        return DIENUM_CONTINUE;
    };
    // The axes are listed in the order X, Y, Z, Rx, Ry, Rz, each absolute, and each accepts a
    // range set by its dwType with DIPH_BYID.
    ASSERT_EQ(pad->EnumObjects(collectObjects, &axes, DIDFT_AXIS), DI_OK);
    ASSERT_EQ(axes.size(), 6u);
    const DWORD offsets[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(axes[i].dwOfs, offsets[i]) << i;
        EXPECT_TRUE(axes[i].dwType & DIDFT_ABSAXIS) << i;
        DIPROPRANGE range = {{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), axes[i].dwType, DIPH_BYID}, -1000, 1000};
        EXPECT_EQ(pad->SetProperty(DIPROP_RANGE, &range.diph), DI_OK) << i;
    }
    std::vector<DIDEVICEOBJECTINSTANCEA> all;
    ASSERT_EQ(pad->EnumObjects(collectObjects, &all, DIDFT_ALL), DI_OK);
    // Objects total 6 axes, 1 POV for the hat and 20 buttons.
    EXPECT_EQ(all.size(), 6u + 1u + 20u);
    // Axis instance 9 does not exist on a 6-axis pad, so the range is refused with
    // DIERR_OBJECTNOTFOUND.
    DIPROPRANGE bad = {{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(9), DIPH_BYID},
                       -1, 1};
    EXPECT_EQ(pad->SetProperty(DIPROP_RANGE, &bad.diph), DIERR_OBJECTNOTFOUND);
    bad.diph.dwObj = axes[0].dwType;
    // A range whose minimum equals its maximum is empty and is refused.
    bad.lMin = 5;
    bad.lMax = 5;
    EXPECT_EQ(pad->SetProperty(DIPROP_RANGE, &bad.diph), DIERR_INVALIDPARAM);

    DIJOYSTATE2 state;
    // Poll needs the device to be acquired.
    EXPECT_EQ(pad->Poll(), DIERR_NOTACQUIRED);
    ASSERT_EQ(pad->Acquire(), DI_OK);
    const Sint16 raw[6] = {-32768, 32767, 0, 16384, -16384, 1};
    // Raw values are mapped onto -1000..1000. -32768 gives -1000, 32767 gives 1000, 16384 gives
    // 500, and 1 rounds to 0.
    const LONG scaled[6] = {-1000, 1000, 0, 500, -500, 0};
    for (int i = 0; i < 6; ++i) SDL_JoystickSetVirtualAxis(virt, i, raw[i]);
    SDL_JoystickSetVirtualButton(virt, 0, 1);
    SDL_JoystickSetVirtualButton(virt, 19, 1);
    SDL_JoystickSetVirtualHat(virt, 0, SDL_HAT_RIGHT);
    ASSERT_EQ(pad->Poll(), DI_OK);
    ASSERT_EQ(pad->GetDeviceState(sizeof(state), &state), DI_OK);
    const LONG got[6] = {state.lX, state.lY, state.lZ, state.lRx, state.lRy, state.lRz};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], scaled[i]) << "axis " << i << " from " << raw[i];
    for (int i = 0; i < 20; ++i) EXPECT_EQ(state.rgbButtons[i], (i == 0 || i == 19) ? 0x80 : 0) << "button " << i;
    // A hat pointing right reads 9000, 90 degrees in hundredths. The second POV has no hat and
    // reads 0xFFFFFFFF, centred.
    EXPECT_EQ(state.rgdwPOV[0], 9000u);
    EXPECT_EQ(state.rgdwPOV[1], 0xFFFFFFFFu);
    // The state size must match the c_dfDIJoystick2 format; the mouse state size is refused.
    EXPECT_EQ(pad->GetDeviceState(sizeof(DIMOUSESTATE2), &state), DIERR_INVALIDPARAM);

    // Losing the foreground loses the controller too.
    SetFocus(nullptr);
    // Like the keyboard, the pad is lost when the window loses the focus, and Acquire is refused
    // until the focus comes back.
    EXPECT_EQ(pad->Poll(), DIERR_INPUTLOST);
    EXPECT_EQ(pad->Acquire(), DIERR_OTHERAPPHASPRIO);
    SetFocus(window);
    EXPECT_EQ(pad->Acquire(), DI_OK);

    SDL_JoystickClose(virt);
    // After the virtual joystick is detached, Poll on the acquired pad reports DIERR_INPUTLOST.
    EXPECT_EQ(SDL_JoystickDetachVirtual(index), 0);
    EXPECT_EQ(pad->Poll(), DIERR_INPUTLOST);
    // Balances the SDL_InitSubSystem at the top of the test.
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

namespace {

// The input script is read once per process, at the first look at the queue: the setting is
// made before anything looks (every test case runs in its own process under ctest).
class ScriptedKeyboardTest : public DirectInputTest {
protected:
    void SetUp() override {
        // The script is set with overwrite before the base SetUp pumps the queue. Each entry holds
        // a number and an action on a DIK name, with entries split by semicolons.
        setenv("TRV_INPUT_SCRIPT", "0 down RCONTROL; 0 press UP; 0 down A", 1);
        DirectInputTest::SetUp();
    }
    void TearDown() override {
        DirectInputTest::TearDown();
        // The variable is removed only after the base TearDown, which itself pumps the queue.
        unsetenv("TRV_INPUT_SCRIPT");
    }
};

}  // namespace

TEST_F(ScriptedKeyboardTest, TheInputScriptReachesTheKeyboard) {
    IDirectInputDevice8A* keyboard = device(GUID_SysKeyboard, &c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 16);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // No events are pushed here; the records come only from the script, and press UP gives both a
    // down record and an up record.
    std::vector<DIDEVICEOBJECTDATA> r = read(keyboard);
    const DWORD expected[][2] = {{DIK_RCONTROL, 0x80}, {DIK_UP, 0x80}, {DIK_UP, 0}, {DIK_A, 0x80}};
    ASSERT_EQ(r.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].dwOfs, expected[i][0]) << i;
        EXPECT_EQ(r[i].dwData, expected[i][1]) << i;
    }
    // The window messages got the same keys.
    MSG m;
    int keyMessages = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_KEYDOWN || m.message == WM_KEYUP) ++keyMessages;
        DispatchMessageA(&m);  // the default procedure validates the window (WM_PAINT)
    }
    // The four key messages match the four records read above.
    EXPECT_EQ(keyMessages, 4);
}
