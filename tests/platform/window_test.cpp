// Windows, classes and the message queue over SDL (offscreen driver headless, X11 under Xvfb).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/src/win32/video.h"

namespace {

// Every message that reaches recordingProc, whether sent or dispatched, is appended here. SetUp
// clears it, and some tests clear it again so they look only at what one call produced.
std::vector<MSG> g_seen;

// Window procedure of the test class. It records the message first and then hands it to the
// default handling, so default reactions such as closing on Alt+F4 still happen.
LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m = {window, message, wParam, lParam, 0, {0, 0}};
    g_seen.push_back(m);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Scans everything recorded since the last clear and returns true at the first message of the
// given kind.
bool seen(UINT message) {
    for (const MSG& m : g_seen)
        if (m.message == message) return true;
    return false;
}

class WindowTest : public ::testing::Test {
protected:
    // Registers a class whose procedure records messages, then creates a window whose outer size
    // is chosen so that its client area is exactly 320 by 200.
    void SetUp() override {
        g_seen.clear();
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = recordingProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_CROSS);
        wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        wc.lpszClassName = "Halberd";
        atom = RegisterClassExA(&wc);
        ASSERT_NE(atom, 0);
        RECT r = {0, 0, 320, 200};
        // AdjustWindowRect grows the rectangle by the frame of WS_OVERLAPPEDWINDOW and moves left
        // and top below zero, so right - left and bottom - top are the outer size for a 320 by 200
        // client.
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExA(WS_EX_LEFT, "Halberd", "Corvane Technologies", WS_OVERLAPPEDWINDOW, 0, 0,
                                 r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // The Alt+F4 test destroys the window itself, so it is destroyed here only if it still
        // exists.
        if (IsWindow(window)) DestroyWindow(window);
        UnregisterClassA("Halberd", nullptr);
        MSG m;
        // Drains whatever the test left queued, such as timers or WM_QUIT, so none of it reaches
        // the next test.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Pumps until a message of the kind arrives (two seconds at most).
    bool waitFor(UINT message, MSG* out) {
        // SDL_GetTicks counts milliseconds, and the unsigned difference stays correct across a
        // wrap of the counter.
        DWORD start = SDL_GetTicks();
        MSG m;
        while (SDL_GetTicks() - start < 2000) {
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                // TranslateMessage is what turns a key-down into a following WM_CHAR. Messages of
                // other kinds are dispatched and dropped here, and those dispatched to the window
                // stay recorded in g_seen.
                TranslateMessage(&m);
                DispatchMessageA(&m);
                if (m.message == message) {
                    if (out) *out = m;
                    return true;
                }
            }
            SDL_Delay(1);
        }
        return false;
    }
    // Injects an SDL key event addressed to the SDL window behind the HWND. The layer turns it
    // into Win32 key messages only when the queue is pumped, so each push is followed by a
    // waitFor.
    void pushKey(SDL_Scancode scancode, bool down, Uint16 mod = 0) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = SDL_GetWindowID(trv::win::sdlWindow(window));
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    ATOM atom = 0;
    HWND window = nullptr;
};

}  // namespace

TEST_F(WindowTest, OpensWithTheRequestedClientAreaOnTheExpectedDriver) {
    // WM_CREATE was sent during CreateWindowExA in SetUp, before the handle was returned.
    EXPECT_TRUE(seen(WM_CREATE));
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 200);
    ShowWindow(window, SW_SHOW);
    // UpdateWindow sends WM_PAINT straight to the procedure, so it is recorded without pumping the
    // queue.
    UpdateWindow(window);
    EXPECT_TRUE(seen(WM_PAINT));
    EXPECT_TRUE(IsWindowVisible(window));
    ASSERT_NE(trv::win::videoDriver(), nullptr);
    // The driver name is checked only when the environment names one, so the same test runs under
    // the offscreen driver and under X11.
    if (const char* expected = getenv("TRV_EXPECT_VIDEO_DRIVER")) {
        EXPECT_STREQ(trv::win::videoDriver(), expected);
    }
    POINT p = {0, 0};
    // The client origin, turned into screen coordinates, must hit this window.
    ClientToScreen(window, &p);
    EXPECT_EQ(WindowFromPoint(p), window);
    // MoveWindow takes the outer rectangle, so left 10 and width 400 are read back through
    // GetWindowRect.
    MoveWindow(window, 10, 20, 400, 300, TRUE);
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 10);
    EXPECT_EQ(outer.right - outer.left, 400);
}

TEST_F(WindowTest, DialogClassCanBeCopiedAndRegisteredAgain) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    // Copies the attributes of the built-in dialog class, renames the copy and registers it as a
    // class of its own.
    ASSERT_TRUE(GetClassInfoExA(nullptr, WC_DIALOG, &wc));
    wc.hIcon = nullptr;
    wc.lpszClassName = "TrevantoSetup";
    EXPECT_NE(RegisterClassExA(&wc), 0);
    EXPECT_EQ(RegisterClassExA(&wc), 0);  // once only
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
    UnregisterClassA("TrevantoSetup", nullptr);
    // A zeroed structure, with no size, procedure or name, is refused.
    WNDCLASSEXA bad = {};
    EXPECT_EQ(RegisterClassExA(&bad), 0);
}

TEST_F(WindowTest, TimersWakeGetMessage) {
    DWORD start = timeGetTime();
    // Sets timer 7 at 30 ms. GetMessageA blocks until something arrives, and other messages are
    // skipped until WM_TIMER comes.
    ASSERT_NE(SetTimer(window, 7, 30, nullptr), 0u);
    MSG m;
    ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
    while (m.message != WM_TIMER) ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.hwnd, window);
    EXPECT_EQ(m.wParam, 7u);
    // At least 25 ms must have passed, which leaves slack below the 30 ms asked for.
    EXPECT_GE(timeGetTime() - start, 25u);
    EXPECT_TRUE(KillTimer(window, 7));
    // The second kill finds no timer and fails.
    EXPECT_FALSE(KillTimer(window, 7));

    // The callback cannot capture, so it counts in a static. A timer without a window returns its
    // own id, and that id is used to kill it.
    static int calls = 0;
    struct Proc {
        static void CALLBACK tick(HWND, UINT message, UINT_PTR, DWORD) {
            if (message == WM_TIMER) ++calls;
        }
    };
    UINT_PTR id = SetTimer(nullptr, 0, 10, Proc::tick);
    ASSERT_NE(id, 0u);
    while (calls == 0 && GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    EXPECT_EQ(calls, 1);
    KillTimer(nullptr, id);
}

TEST_F(WindowTest, KeysBecomeKeyAndSystemKeyMessages) {
    ShowWindow(window, SW_SHOW);
    // A plain key: WM_KEYDOWN, then WM_CHAR from TranslateMessage, then WM_KEYUP.
    pushKey(SDL_SCANCODE_A, true);
    MSG m;
    ASSERT_TRUE(waitFor(WM_KEYDOWN, &m));
    EXPECT_EQ(m.wParam, (WPARAM)'A');
    // Bits 16 to 23 of lParam hold the scan code, and bit 30 holds the previous key state.
    EXPECT_EQ((m.lParam >> 16) & 0xFF, 0x1E);  // scan code
    EXPECT_EQ(m.lParam & (1 << 30), 0);        // was up before
    // A second down without an up is a repeat and must set bit 30.
    pushKey(SDL_SCANCODE_A, true);             // auto-repeat
    ASSERT_TRUE(waitFor(WM_KEYDOWN, &m));
    EXPECT_NE(m.lParam & (1 << 30), 0);
    // The first down went through TranslateMessage in waitFor, so its WM_CHAR is already recorded.
    EXPECT_TRUE(seen(WM_CHAR));
    pushKey(SDL_SCANCODE_A, false);
    ASSERT_TRUE(waitFor(WM_KEYUP, &m));
    // Bit 31, the transition state, is set on every key-up.
    EXPECT_NE(m.lParam & (1u << 31), 0u);
    // Right Ctrl is an extended key.
    pushKey(SDL_SCANCODE_RCTRL, true);
    ASSERT_TRUE(waitFor(WM_KEYDOWN, &m));
    // The right-hand key reports the generic VK_CONTROL; only bit 24 tells it apart from the left
    // one.
    EXPECT_EQ(m.wParam, (WPARAM)VK_CONTROL);
    EXPECT_NE(m.lParam & (1 << 24), 0);
    pushKey(SDL_SCANCODE_RCTRL, false);
    ASSERT_TRUE(waitFor(WM_KEYUP, &m));
    // With Alt held: system-key messages with the context bit; Alt+F4 closes the window.
    pushKey(SDL_SCANCODE_LALT, true);
    // Alt on its own already arrives as a system key.
    ASSERT_TRUE(waitFor(WM_SYSKEYDOWN, &m));
    EXPECT_EQ(m.wParam, (WPARAM)VK_MENU);
    pushKey(SDL_SCANCODE_RETURN, true);
    ASSERT_TRUE(waitFor(WM_SYSKEYDOWN, &m));
    EXPECT_EQ(m.wParam, (WPARAM)VK_RETURN);
    // Bit 29, the context code, is set because Alt is still down.
    EXPECT_NE(m.lParam & (1 << 29), 0);
    pushKey(SDL_SCANCODE_RETURN, false);
    ASSERT_TRUE(waitFor(WM_SYSKEYUP, &m));
    // Alt is still held, so F4 reaches the default procedure, which closes and destroys the
    // window; TearDown then finds no window to destroy.
    pushKey(SDL_SCANCODE_F4, true);
    ASSERT_TRUE(waitFor(WM_SYSKEYDOWN, &m));
    EXPECT_TRUE(seen(WM_CLOSE));
    EXPECT_TRUE(seen(WM_DESTROY));
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowTest, QuitComesAfterThePostedMessages) {
    // PostQuitMessage is called between two posts. The loop below shows that both posts come out
    // first and WM_QUIT comes last.
    PostMessageA(window, WM_USER + 1, 0, 0);
    PostQuitMessage(3);
    PostMessageA(window, WM_USER + 2, 0, 0);
    std::vector<UINT> order;
    MSG m;
    BOOL r;
    // GetMessageA returns 0 for WM_QUIT and -1 on error. The loop ends on the first and asserts
    // against the second.
    while ((r = GetMessageA(&m, nullptr, 0, 0)) != 0) {
        ASSERT_NE(r, -1);
        if (m.message >= WM_USER) order.push_back(m.message);
        DispatchMessageA(&m);
    }
    EXPECT_EQ(m.message, (UINT)WM_QUIT);
    // The exit code given to PostQuitMessage comes back in wParam.
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    // A null MSG pointer is refused with -1.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
}

TEST_F(WindowTest, MinimiseAndRestoreSendActivation) {
    ShowWindow(window, SW_SHOW);
    // Clears what showing the window produced, so only the messages from minimising are searched.
    g_seen.clear();
    ShowWindow(window, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(window));
    bool minimisedFlag = false;
    for (const MSG& m : g_seen)
        if (m.message == WM_ACTIVATE && LOWORD(m.wParam) == WA_INACTIVE && HIWORD(m.wParam)) minimisedFlag = true;
    EXPECT_TRUE(minimisedFlag);
    g_seen.clear();
    ShowWindow(window, SW_RESTORE);
    EXPECT_FALSE(IsIconic(window));
    bool restored = false;
    for (const MSG& m : g_seen)
        if (m.message == WM_ACTIVATE && LOWORD(m.wParam) != WA_INACTIVE && HIWORD(m.wParam) == 0) restored = true;
    EXPECT_TRUE(restored);
}

TEST(WindowHelpers, RectanglesAndCursors) {
    RECT a = {0, 0, 10, 10}, b = {5, 5, 20, 20}, r;
    // The overlap of (0,0,10,10) and (5,5,20,20) is (5,5,10,10).
    EXPECT_TRUE(IntersectRect(&r, &a, &b));
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 10);
    RECT far = {30, 30, 40, 40};
    // Disjoint rectangles give false and leave the result empty.
    EXPECT_FALSE(IntersectRect(&r, &a, &far));
    EXPECT_TRUE(IsRectEmpty(&r));
    // The union spans (0,0,20,20); OffsetRect then moves its top from 0 to 2.
    EXPECT_TRUE(UnionRect(&r, &a, &b));
    EXPECT_EQ(r.right, 20);
    OffsetRect(&r, 1, 2);
    EXPECT_EQ(r.top, 2);
    POINT inside = {5, 5}, edge = {10, 5};
    EXPECT_TRUE(PtInRect(&a, inside));
    EXPECT_FALSE(PtInRect(&a, edge));  // right and bottom edges are outside
    EXPECT_NE(LoadCursorA(nullptr, IDC_CROSS), nullptr);
    // An id that names no known system cursor gives null.
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
    RECT adjusted = {0, 0, 960, 720};
    AdjustWindowRect(&adjusted, WS_OVERLAPPEDWINDOW, FALSE);
    // Growing the rectangle by the frame pushes left below 0 and bottom past 720.
    EXPECT_LT(adjusted.left, 0);
    EXPECT_GT(adjusted.bottom, 720);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_ICONERROR), IDOK);
}
