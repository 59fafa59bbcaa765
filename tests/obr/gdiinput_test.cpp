// The input snapshot from window messages (GDIInput) and from DirectInput (DIInput), on a window
// of the platform's SDL driver; DirectInput is fed with SDL events and a virtual joystick.
#include "obr/gdiinput.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "common/binfile/report.h"
#include "platform/src/win32/video.h"

namespace {

// Input that forwardingProc hands each message to; while it is null every message goes to
// DefWindowProcA. TearDown clears it before destroying the window, because a test's local input is
// already gone by then and the destroy messages must not reach it.
Input* g_target = nullptr;

// Window procedure of the fixture's window class, so whatever the platform driver posts to the
// window reaches the input under test.
LRESULT CALLBACK forwardingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_target) return g_target->handleMessage(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

class InputTest : public ::testing::Test {
protected:
    // The same error settings the out-of-range key case sets before reading lastErrorText.
    void SetUp() override {
        g_assertLevel = 3;
        g_collectErrors = true;
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = forwardingProc;
        wc.lpszClassName = "InputTest";
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // A borderless popup at (100, 100), 200 by 100, so the client area is the whole window and
        // its centre on screen is (100 + 100, 100 + 50) = (200, 150), the point the mouse tests
        // treat as the centre.
        window = CreateWindowExA(0, "InputTest", "input", WS_POPUP, 100, 100, 200, 100, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
    }
    // Order matters: the target is cleared first, then the window and class go, then leftover
    // messages are dispatched, and only then does error collection stop.
    void TearDown() override {
        g_target = nullptr;
        DestroyWindow(window);
        UnregisterClassA("InputTest", nullptr);
        drain();
        g_collectErrors = false;
    }
    // Dispatches every pending message; TranslateMessage turns key downs into WM_CHAR, which the
    // character check in the platform test relies on.
    void drain() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    // The SDL window behind the platform window, so pushed events are addressed to it and come
    // back as its messages or DirectInput records.
    Uint32 windowId() { return SDL_GetWindowID(trv::win::sdlWindow(window)); }
    // Only the scancode and state are filled; keycode and modifiers stay zero.
    void pushKey(SDL_Scancode scancode, bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = windowId();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        SDL_PushEvent(&e);
    }
    // Sets both the absolute position and the relative move; the DirectInput deltas are compared
    // with the relative values.
    void pushMotion(int x, int y, int dx, int dy) {
        SDL_Event e = {};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = windowId();
        e.motion.x = x;
        e.motion.y = y;
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        SDL_PushEvent(&e);
    }
    void pushButton(Uint8 button, bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = windowId();
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
    // Vertical notches only; DIInput reports them times 120.
    void pushWheel(int notches) {
        SDL_Event e = {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = windowId();
        e.wheel.y = notches;
        SDL_PushEvent(&e);
    }

    HWND window = nullptr;
};

typedef InputTest GDIInputTest;

// Builds a key message's lParam: repeat count 1 in the low word, bit 24 extended, bit 30
// previously down, bit 31 released. For example keyParam(true, false, false) is 0x01000001 and
// keyParam(false, true, true) is 0xC0000001, the usual shape of a key up.
LPARAM keyParam(bool extended, bool repeat, bool up) {
    return (LPARAM)(1u | (extended ? 1u << 24 : 0) | (repeat ? 1u << 30 : 0) | (up ? 1u << 31 : 0));
}

}  // namespace

TEST(GDIInputTable, TranslatesEveryVirtualKey) {
    // Each row: the first virtual key, how many follow in a run, and their DirectInput codes.
    struct Row {
        int vk;
        std::vector<int> diks;
    } rows[] = {
        {VK_BACK, {0x0E, 0x0F}},
        {VK_RETURN, {0x1C}},
        {VK_SHIFT, {0x2A, 0x1D, 0x38, 0xC5, 0x3A, 0x70}},
        {VK_KANJI, {0x94}},
        {VK_ESCAPE, {0x01, 0x79, 0x7B}},
        {VK_SPACE, {0x39, 0xC9, 0xD1, 0xCF, 0xC7, 0xCB, 0xC8, 0xCD, 0xD0}},
        {VK_PRINT, {0xB7}},
        {VK_INSERT, {0xD2, 0xD3}},
        {'0', {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}},
        {'A', {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
               0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C}},
        {VK_LWIN, {0xDB, 0xDC, 0xDD}},
        {VK_SLEEP, {0xDF}},
        {VK_NUMPAD0, {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x37, 0x4E, 0x9C, 0x4A, 0x53, 0xB5}},
        {VK_F1, {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58, 0x64, 0x65, 0x66}},
        {VK_NUMLOCK, {0x45, 0x46}},
        {VK_LSHIFT, {0x2A, 0x36, 0x1D, 0x9D, 0x38, 0xB8}},
        {VK_OEM_1, {0x27, 0x0D, 0x33, 0x0C, 0x34, 0x35, 0x29}},
        {VK_OEM_4, {0x1A, 0x2B, 0x1B, 0x28}},
        {VK_OEM_AX, {0x96, 0x56}},
    };
    GDIInput input;
    int expected[256];
    // Unlisted keys expect 255. The down/up pair below then checks that slot 255 is set and
    // cleared like any other code.
    for (int& e : expected) e = 255;
    int listed = 0;
    for (const Row& row : rows) {
        // Row i of a run goes to vk + i, so VK_SPACE's nine codes cover VK_SPACE through VK_SPACE
        // + 8.
        for (size_t i = 0; i < row.diks.size(); ++i) expected[row.vk + (int)i] = row.diks[i];
        listed += (int)row.diks.size();
    }
    // The row lengths sum to 2+1+6+1+3+9+1+2+10+26+3+1+16+15+2+6+7+4+2 = 117, so a row edited
    // without its length changing the total fails here.
    EXPECT_EQ(listed, 117);
    for (int vk = 0; vk < 256; ++vk) {
        EXPECT_EQ(input.translate(vk), expected[vk]) << "virtual key 0x" << std::hex << vk;
        // The message road gives the same code (the key's up clears it again).
        input.handleMessage(nullptr, WM_KEYDOWN, (WPARAM)vk, keyParam(false, false, false));
        EXPECT_TRUE(input.keyDown(expected[vk])) << "virtual key 0x" << std::hex << vk;
        input.handleMessage(nullptr, WM_KEYUP, (WPARAM)vk, keyParam(false, true, true));
        EXPECT_FALSE(input.keyDown(expected[vk])) << "virtual key 0x" << std::hex << vk;
    }
}

// Ctrl and Alt are split by the extended bit, Shift is left Shift either way, and Clear has no
// code (255).
TEST(GDIInputKeys, FollowsExtendedKeysRepeatsAndSystemKeys) {
    struct Case {
        const char* what;
        UINT message;
        WPARAM vk;
        bool extended;
        int dik;
    } cases[] = {
        {"right Ctrl", WM_KEYDOWN, VK_CONTROL, true, DIK_RCONTROL},
        {"left Ctrl", WM_KEYDOWN, VK_CONTROL, false, DIK_LCONTROL},
        {"right Alt", WM_SYSKEYDOWN, VK_MENU, true, DIK_RMENU},
        {"left Alt", WM_SYSKEYDOWN, VK_MENU, false, DIK_LMENU},
        {"right Shift", WM_KEYDOWN, VK_SHIFT, false, DIK_LSHIFT},
        {"extended Shift", WM_KEYDOWN, VK_SHIFT, true, DIK_LSHIFT},
        {"Enter with Alt", WM_SYSKEYDOWN, VK_RETURN, false, DIK_RETURN},
        {"F4 with Alt", WM_SYSKEYDOWN, VK_F4, false, DIK_F4},
        {"Clear", WM_KEYDOWN, VK_CLEAR, false, 255},
        {"arrow", WM_KEYDOWN, VK_UP, true, DIK_UP},
    };
    for (const Case& c : cases) {
        GDIInput input;
        // The release matches the press's family: a WM_SYSKEYDOWN is released by WM_SYSKEYUP.
        UINT up = c.message == WM_SYSKEYDOWN ? WM_SYSKEYUP : WM_KEYUP;
        input.handleMessage(nullptr, c.message, c.vk, keyParam(c.extended, false, false));
        EXPECT_TRUE(input.keyDown(c.dik)) << c.what;
        // Only the one translated code may be down; every other of the 256 codes stays clear.
        for (int dik = 0; dik < 256; ++dik)
            if (dik != c.dik) {
                EXPECT_FALSE(input.keyDown(dik)) << c.what << ": code 0x" << std::hex << dik;
            }
        // Held: the auto-repeat messages do not set the state again, so one press is seen.
        EXPECT_TRUE(input.keyPressed(c.dik)) << c.what;
        // These downs carry bit 30, the way auto-repeat arrives.
        input.handleMessage(nullptr, c.message, c.vk, keyParam(c.extended, true, false));
        input.handleMessage(nullptr, c.message, c.vk, keyParam(c.extended, true, false));
        EXPECT_FALSE(input.keyPressed(c.dik)) << c.what;
        // Pressed and released before anyone looks: nothing is seen.
        input.handleMessage(nullptr, up, c.vk, keyParam(c.extended, true, true));
        input.handleMessage(nullptr, c.message, c.vk, keyParam(c.extended, false, false));
        input.handleMessage(nullptr, up, c.vk, keyParam(c.extended, true, true));
        EXPECT_FALSE(input.keyDown(c.dik)) << c.what;
    }
}

TEST(GDIInputKeys, CharactersAndResetAndOutOfRangeCodes) {
    GDIInput input;
    // 255 means no character is waiting.
    EXPECT_EQ(input.getCharacter(), 255);
    input.handleMessage(nullptr, WM_CHAR, 'q', 0);
    EXPECT_EQ(input.getCharacter(), 'q');
    input.handleMessage(nullptr, WM_KEYDOWN, 'Q', keyParam(false, false, false));
    input.reset();
    EXPECT_EQ(input.getCharacter(), 255);
    EXPECT_FALSE(input.keyDown(DIK_Q));
    // Codes outside 0..255 read as not down or not pressed instead of indexing the table.
    EXPECT_FALSE(input.keyDown(-1));
    EXPECT_FALSE(input.keyPressed(256));
    // A code above 255 is reported and taken by its low byte.
    g_assertLevel = 3;
    g_collectErrors = true;
    // Cleared first, so the text compared afterwards can only come from this message.
    setErrorText("");
    // 0x100 | 'W' is 0x157; its low byte 0x57 is 'W', so the key lands on DIK_W.
    input.handleMessage(nullptr, WM_KEYDOWN, 0x100 | 'W', keyParam(false, false, false));
    EXPECT_TRUE(input.keyDown(DIK_W));
    EXPECT_STREQ(lastErrorText().c_str(), "virtual-key code out of range");
    g_collectErrors = false;
}

TEST_F(GDIInputTest, MouseDeltasWheelAndButtons) {
    GDIInput input;
    // init switches mouse tracking on.
    ASSERT_TRUE(input.init(window));
    EXPECT_TRUE(g_mouseTracking);
    input.handleMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    // update re-bases the deltas, so the next move from (10, 10) to (15, 12) gives 5 and 2.
    input.update();
    input.handleMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(15, 12));
    EXPECT_EQ(input.getMouseDx(), 5);
    EXPECT_EQ(input.getMouseDy(), 2);
    EXPECT_EQ(input.getMouseX(), 15);
    EXPECT_EQ(input.getMouseY(), 12);

    // The mouse rested (the timer ran, the cursor is not at the centre): the next move only
    // re-bases the position.
    SetCursorPos(110, 110);
    input.update();
    GDIInput::timerProc(window, WM_TIMER, GDIInput::TIMER_ID, 0);
    EXPECT_FALSE(g_mouseTracking);
    input.handleMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(40, 30));
    EXPECT_EQ(input.getMouseDx(), 0);
    EXPECT_EQ(input.getMouseDy(), 0);
    EXPECT_EQ(input.getMouseX(), 40);
    EXPECT_TRUE(g_mouseTracking);
    // At the exact centre of the client area the tracking goes on.
    SetCursorPos(200, 150);
    GDIInput::timerProc(window, WM_TIMER, GDIInput::TIMER_ID, 0);
    EXPECT_TRUE(g_mouseTracking);
    // From (40, 30) to (42, 27): dx 2, dy -3.
    input.handleMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(42, 27));
    EXPECT_EQ(input.getMouseDx(), 2);
    EXPECT_EQ(input.getMouseDy(), -3);
    // Negative client coordinates (outside to the left) keep their sign.
    input.handleMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(-8, 27));
    EXPECT_EQ(input.getMouseX(), -8);

    input.update();
    // The wheel sums within an update: -240 + 120 = -120, and update sets it back to 0.
    input.handleMessage(window, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)-240), 0);
    input.handleMessage(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(input.getWheel(), -120);
    input.update();
    EXPECT_EQ(input.getWheel(), 0);

    struct Case {
        UINT message;
        WPARAM keys;
        bool left, right, middle;
    } cases[] = {
        {WM_LBUTTONDOWN, MK_LBUTTON, true, false, false},
        {WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, true, true, false},
        {WM_MBUTTONDOWN, MK_LBUTTON | MK_RBUTTON | MK_MBUTTON, true, true, true},
        {WM_LBUTTONUP, MK_RBUTTON | MK_MBUTTON, false, true, true},
        {WM_MOUSEMOVE, MK_MBUTTON, false, false, true},
        {WM_MBUTTONUP, 0, false, false, false},
    };
    for (const Case& c : cases) {
        input.handleMessage(window, c.message, c.keys, MAKELPARAM(1, 1));
        EXPECT_EQ(input.mouseButton(0), c.left) << std::hex << c.message;
        EXPECT_EQ(input.mouseButton(1), c.right) << std::hex << c.message;
        EXPECT_EQ(input.mouseButton(2), c.middle) << std::hex << c.message;
    }
    // What the input does not handle goes to the default procedure.
    EXPECT_EQ(input.handleMessage(window, WM_NCHITTEST, 0, 0), (LRESULT)HTCLIENT);
}

// The cursor rests off the centre, so the first TIMER_ID tick ends tracking. The 240 ms floor
// leaves slack under a quarter second for tick granularity, and 2000 ms bounds the wait.
TEST_F(GDIInputTest, TheTimerStopsTrackingAfterAQuarterSecond) {
    GDIInput input;
    SetCursorPos(105, 105);
    ASSERT_TRUE(input.init(window));
    DWORD start = SDL_GetTicks();
    MSG m;
    bool fired = false;
    while (!fired && SDL_GetTicks() - start < 2000) {
        // GetMessageA blocks; zero (WM_QUIT) or -1 ends the loop, and the assertion below then
        // fails.
        if (GetMessageA(&m, nullptr, 0, 0) <= 0) break;
        if (m.message == WM_TIMER && m.wParam == GDIInput::TIMER_ID) {
            EXPECT_GE(SDL_GetTicks() - start, 240u);
            fired = true;
        }
        DispatchMessageA(&m);
    }
    ASSERT_TRUE(fired);
    EXPECT_FALSE(g_mouseTracking);
}

TEST_F(GDIInputTest, PlatformKeyMessagesReachTheKeyTable) {
    GDIInput input;
    // Set before init so every message from init on reaches this input.
    g_target = &input;
    ASSERT_TRUE(input.init(window));
    // Right Ctrl arrives as an extended VK_CONTROL; Alt and Enter as system keys.
    pushKey(SDL_SCANCODE_RCTRL, true);
    drain();
    EXPECT_TRUE(input.keyPressed(DIK_RCONTROL));
    EXPECT_FALSE(input.keyDown(DIK_LCONTROL));
    // The Ctrl release and Alt+Enter are delivered in one drain, so the check covers a release and
    // two presses together.
    pushKey(SDL_SCANCODE_RCTRL, false);
    pushKey(SDL_SCANCODE_LALT, true);
    pushKey(SDL_SCANCODE_RETURN, true);
    drain();
    EXPECT_FALSE(input.keyDown(DIK_RCONTROL));
    EXPECT_TRUE(input.keyDown(DIK_LMENU));
    EXPECT_TRUE(input.keyPressed(DIK_RETURN));
    pushKey(SDL_SCANCODE_RETURN, false);
    pushKey(SDL_SCANCODE_LALT, false);
    pushKey(SDL_SCANCODE_G, true);
    drain();
    EXPECT_FALSE(input.keyDown(DIK_LMENU));
    EXPECT_TRUE(input.keyDown(DIK_G));
    // Lower case because no Shift is down.
    EXPECT_EQ(input.getCharacter(), 'g');  // TranslateMessage's WM_CHAR
    pushButton(SDL_BUTTON_RIGHT, true);
    drain();
    EXPECT_TRUE(input.mouseButton(1));
    // Everything pressed is released and dispatched before the fixture tears down.
    pushButton(SDL_BUTTON_RIGHT, false);
    pushKey(SDL_SCANCODE_G, false);
    drain();
}

// ---- DIInput ------------------------------------------------------------------------------

namespace {

class DIInputTest : public InputTest {
protected:
    // The input is deleted first; after that g_directInput and g_controller must both be null. A
    // test that never creates an input deletes null, which does nothing.
    void TearDown() override {
        delete input;
        EXPECT_EQ(g_directInput, nullptr);
        EXPECT_EQ(g_controller, nullptr);
        InputTest::TearDown();
    }
    DIInput* input = nullptr;
};

}  // namespace

TEST_F(DIInputTest, KeyboardRecordsAndTheLastCode) {
    input = new DIInput(400, 300);
    ASSERT_TRUE(input->init(window));
    EXPECT_EQ(g_controller, nullptr);  // no controller attached
    // All four events are read by one update.
    pushKey(SDL_SCANCODE_RCTRL, true);
    pushKey(SDL_SCANCODE_UP, true);
    pushKey(SDL_SCANCODE_UP, false);
    pushKey(SDL_SCANCODE_ESCAPE, true);
    ASSERT_TRUE(input->update());
    EXPECT_TRUE(input->keyDown(DIK_RCONTROL));
    EXPECT_FALSE(input->keyDown(DIK_LCONTROL));
    EXPECT_FALSE(input->keyDown(DIK_UP));  // pressed and released within one update
    EXPECT_TRUE(input->keyPressed(DIK_ESCAPE));
    // getCharacter gives the last DirectInput code pressed, and it keeps that value after the key
    // is released.
    EXPECT_EQ(input->getCharacter(), DIK_ESCAPE);
    pushKey(SDL_SCANCODE_RCTRL, false);
    pushKey(SDL_SCANCODE_ESCAPE, false);
    ASSERT_TRUE(input->update());
    EXPECT_FALSE(input->keyDown(DIK_RCONTROL));
    EXPECT_EQ(input->getCharacter(), DIK_ESCAPE);
    drain();
}

TEST_F(DIInputTest, MouseDeltasWheelButtonsAndTheRangeClamp) {
    input = new DIInput(400, 300);
    ASSERT_TRUE(input->init(window));
    // The position starts at (0, 0) and is clamped to 0..100 by 0..50 after each update. For
    // example 30 + 90 = 120 becomes 100, and 30 + 40 = 70 becomes 50.
    input->setMouseRange(100, 50);
    struct Step {
        int dx, dy, notches;
        int x, y;  // position after the update
    } steps[] = {
        {30, 20, 1, 30, 20},
        {90, 10, 0, 100, 30},     // clamped at maxX
        {-20, 40, -2, 80, 50},    // clamped at maxY
        {-500, -500, 0, 0, 0},    // clamped at 0
        {7, 3, 0, 7, 3},
    };
    for (const Step& s : steps) {
        pushMotion(50, 50, s.dx, s.dy);
        if (s.notches) pushWheel(s.notches);
        ASSERT_TRUE(input->update());
        EXPECT_EQ(input->getMouseDx(), s.dx);
        EXPECT_EQ(input->getMouseDy(), s.dy);
        // With no wheel event in an update the wheel reads 0, so it does not carry over.
        EXPECT_EQ(input->getWheel(), s.notches * 120);
        EXPECT_EQ(input->getMouseX(), s.x);
        EXPECT_EQ(input->getMouseY(), s.y);
    }
    pushButton(SDL_BUTTON_LEFT, true);
    pushButton(SDL_BUTTON_MIDDLE, true);
    ASSERT_TRUE(input->update());
    EXPECT_TRUE(input->mouseButton(0));
    EXPECT_FALSE(input->mouseButton(1));
    EXPECT_TRUE(input->mouseButton(2));
    // An update with only button records gives no motion.
    EXPECT_EQ(input->getMouseDx(), 0);
    pushButton(SDL_BUTTON_LEFT, false);
    pushButton(SDL_BUTTON_MIDDLE, false);
    ASSERT_TRUE(input->update());
    EXPECT_FALSE(input->mouseButton(0));
    EXPECT_FALSE(input->mouseButton(2));
    drain();
}

TEST_F(DIInputTest, AnOverflowedBufferStillGivesItsRecords) {
    // A range of 5000 keeps 1023 one-unit moves from reaching the clamp.
    input = new DIInput(5000, 5000);
    ASSERT_TRUE(input->init(window));
    // 1100 moves are more than the buffer holds; the update still sums the BUFFER_SIZE records it
    // got, and the next update starts from an empty buffer.
    for (int i = 0; i < 1100; ++i) pushMotion(10, 10, 1, 0);
    ASSERT_TRUE(input->update());
    EXPECT_EQ(input->getMouseDx(), DIInput::BUFFER_SIZE);  // the newest 1023 moves
    pushMotion(10, 10, 2, 0);
    ASSERT_TRUE(input->update());
    EXPECT_EQ(input->getMouseDx(), 2);
    drain();
}

TEST_F(DIInputTest, FocusLostThenBack) {
    input = new DIInput(400, 300);
    ASSERT_TRUE(input->init(window));
    pushKey(SDL_SCANCODE_A, true);
    ASSERT_TRUE(input->update());
    EXPECT_TRUE(input->keyDown(DIK_A));
    // With the focus gone, the motion and the A release below are never read, so A stays down.
    SetFocus(nullptr);
    pushMotion(10, 10, 5, 5);
    pushKey(SDL_SCANCODE_A, false);
    // Lost: one acquire attempt per update (refused without the focus), nothing read.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(input->update());
        EXPECT_EQ(input->getMouseDx(), 0);
        EXPECT_TRUE(input->keyDown(DIK_A));
    }
    // The window is activated again: reset acquires the devices and clears the state.
    SetFocus(window);
    // reset clears the keys and drops what was queued while the focus was lost: the next update
    // sees only the 4-unit move, not 5 + 4.
    input->reset();
    EXPECT_FALSE(input->keyDown(DIK_A));
    pushMotion(10, 10, 4, 0);
    pushKey(SDL_SCANCODE_B, true);
    ASSERT_TRUE(input->update());
    EXPECT_EQ(input->getMouseDx(), 4);
    EXPECT_TRUE(input->keyDown(DIK_B));
    pushKey(SDL_SCANCODE_B, false);
    drain();
}

TEST_F(DIInputTest, TheFirstControllerGivesAxesInRangeAndTwentyButtons) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    // A virtual game controller with 6 axes, 24 buttons and no hats; it must exist before init so
    // init finds it.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 24, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* virt = SDL_JoystickOpen(index);
    ASSERT_NE(virt, nullptr);

    input = new DIInput(400, 300);
    ASSERT_TRUE(input->init(window));
    ASSERT_NE(g_controller, nullptr);
    const Sint16 raw[6] = {-32768, 32767, 0, 16384, -16384, -100};
    // Raw values scaled to ±1000 and rounded: 16384, half of 32768, gives 500, and -100 gives
    // about -3.05, so -3.
    const int scaled[6] = {-1000, 1000, 0, 500, -500, -3};
    for (int i = 0; i < 6; ++i) SDL_JoystickSetVirtualAxis(virt, i, raw[i]);
    // Buttons 20 and 23 are set too, but only buttons 0..19 are reported.
    for (int b : {0, 7, 19, 20, 23}) SDL_JoystickSetVirtualButton(virt, b, 1);
    // A second update must give the same values again.
    for (int turn = 0; turn < 2; ++turn) {
        ASSERT_TRUE(input->update());
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(input->getAxis(i), scaled[i]) << "axis " << i;
            EXPECT_EQ(input->getAxisCopy(i), scaled[i]) << "axis " << i;  // cleared, then set again
        }
        for (int b = 0; b < 20; ++b)
            EXPECT_EQ(input->controllerButton(b), b == 0 || b == 7 || b == 19) << "button " << b;
        EXPECT_FALSE(input->controllerButton(20));
    }
    // The input is released before the virtual joystick is closed and detached. Nulling it leaves
    // TearDown's delete with nothing to do, while its checks on the globals still run.
    delete input;
    input = nullptr;
    SDL_JoystickClose(virt);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}
