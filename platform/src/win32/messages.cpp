// The message queue: one per thread, filled from SDL events (keyboard, mouse, window events),
// posted messages, the input script, WM_PAINT for invalid windows and due timers.
#include <SDL2/SDL.h>
#include <ctype.h>
#include <mmsystem.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dinput/dinputfeed.h"
#include "testhooks.h"
#include "trv/settings.h"
#include "win32/keymap.h"
#include "win32/video.h"
#include "win32/windowtable.h"

namespace trv {
namespace win {

// One timer of a queue. due is the absolute tick at which WM_TIMER next becomes available; it
// moves forward by elapse only when a WM_TIMER for the timer is removed, not when it is merely
// peeked.
struct Timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;  // SDL ticks in ms
};

// Per-thread state. lock guards messages, timers and the quit fields, which other threads reach
// through PostMessageA. keyDown and buttons are changed by the owning thread's pumping without the
// lock.
struct MessageQueue {
    std::mutex lock;
    std::condition_variable posted;  // notified by PostMessageA from other threads
    std::deque<MSG> messages;
    std::vector<Timer> timers;
    // Set by PostQuitMessage. WM_QUIT is synthesized only once no queued message matches, and the
    // flag is cleared when that WM_QUIT is removed.
    bool quit = false;
    int quitCode = 0;
    // Indexed by virtual key. Both the generic and the side-specific code are tracked, so VK_SHIFT
    // and VK_LSHIFT go down together.
    bool keyDown[256] = {};
    Uint32 buttons = 0;  // SDL button mask as the button events so far left it
};

namespace {

// Guards g_windows and g_nextHandle; g_focus and g_cursor are read and written without it.
std::mutex g_tableLock;
std::map<uintptr_t, Window*> g_windows;
// Handles start at 0x10 and step by 4, so a handle is never null.
uintptr_t g_nextHandle = 0x10;
HWND g_focus = nullptr;
POINT g_cursor = {0, 0};
UINT_PTR g_nextTimerId = 1;

// Created by the first call on a thread that needs a queue, and destroyed with the thread. Windows
// record the queue of the thread that created them.
thread_local std::unique_ptr<MessageQueue> t_queue;

// Every change of the focus goes through here, so DirectInput's foreground devices follow it.
void changeFocus(HWND window) {
    // Repeated settings are skipped, so DirectInput is told only of real changes.
    if (g_focus == window) return;
    g_focus = window;
    trv::dinput::focusChanged();
}

MessageQueue* myQueue() {
    if (!t_queue) t_queue.reset(new MessageQueue);
    return t_queue.get();
}

uint64_t nowMs() { return SDL_GetTicks64(); }

void fillMessage(MSG* m, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    m->hwnd = window;
    m->message = message;
    m->wParam = wParam;
    m->lParam = lParam;
    // Every message is stamped with the current time and the last known cursor position in screen
    // coordinates.
    m->time = timeGetTime();
    m->pt = g_cursor;
}

void queueMessage(MessageQueue* q, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m;
    fillMessage(&m, window, message, wParam, lParam);
    {
        std::lock_guard<std::mutex> lock(q->lock);
        q->messages.push_back(m);
    }
    // Notified after the lock is released. This wakes a GetMessageA that waits on the condition
    // variable when SDL video is not initialized.
    q->posted.notify_all();
}

// ---- keyboard -----------------------------------------------------------------------------

WPARAM mouseKeyFlags(MessageQueue* q, Uint32 buttons) {
    WPARAM flags = 0;
    if (buttons & SDL_BUTTON_LMASK) flags |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) flags |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK) flags |= MK_MBUTTON;
    if (q->keyDown[VK_SHIFT]) flags |= MK_SHIFT;
    if (q->keyDown[VK_CONTROL]) flags |= MK_CONTROL;
    return flags;
}

// One key transition as the platform reports it: WM_SYSKEY* while Alt is held without Ctrl
// (Alt itself included), WM_KEY* otherwise; lParam with the repeat count, scan code, extended,
// context (Alt), previous-state and transition bits.
void queueKey(MessageQueue* q, HWND window, const KeyInfo& key, bool down) {
    BYTE vk = key.vk;
    // Read before the update below, so a key that repeats while held reports its previous-state
    // bit.
    bool wasDown = q->keyDown[vk];
    // Pressing Alt on its own counts as Alt held, which makes the Alt key itself a system key.
    bool alt = q->keyDown[VK_MENU] || vk == VK_MENU;
    bool ctrl = q->keyDown[VK_CONTROL];
    bool system = alt && !ctrl;
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // The repeat count 1 sits in bits 0-15 and the scan code in bits 16-23. Escape pressed with
    // nothing held therefore gives 0x00010001.
    DWORD lParam = 1u | ((DWORD)key.scan << 16);
    if (key.extended) lParam |= 1u << 24;
    // The context bit is set for a system message while Alt is held, including Alt's own press
    // before keyDown records it.
    if (system && (q->keyDown[VK_MENU] || (vk == VK_MENU && down))) lParam |= 1u << 29;
    // A release always carries the previous-state bit; a press carries it only when the key was
    // already down, as in autorepeat.
    if (!down || wasDown) lParam |= 1u << 30;
    if (!down) lParam |= 1u << 31;
    q->keyDown[vk] = down;
    // The side code follows the generic one, so VK_LSHIFT and VK_SHIFT change together.
    if (key.sideVk) q->keyDown[key.sideVk] = down;
    queueMessage(q, window, message, vk, (LPARAM)lParam);
    // DirectInput receives the same transition; a key without a scan code is fed as code 0.
    trv::dinput::feedKey(dikOfKey(key), down);
}

// ---- input script -------------------------------------------------------------------------

struct ScriptEvent {
    // The transition is released to a window of the pumping queue once the presented-frame count
    // reaches this value.
    uint64_t frame;
    BYTE vk;
    bool down;
};

// Loaded once per process. next indexes the first event not yet injected, and events stay sorted
// by frame.
struct InputScript {
    bool loaded = false;
    std::vector<ScriptEvent> events;
    size_t next = 0;
};

// Process-wide rather than per queue: whichever thread pumps first after a frame is due delivers
// the event to a window of its own queue.
InputScript g_script;

// Accepts "<frame> down|up|press <key>", with # starting a comment. press expands to a down and an
// up on the same frame, and the stable sort keeps them in that order.
void parseScriptLine(const std::string& line, int lineNumber, const char* source) {
    char frameText[32] = {}, action[16] = {}, keyName[32] = {};
    std::string text = line;
    size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    bool blank = true;
    for (char c : text)
        if (!isspace((unsigned char)c)) blank = false;
    if (blank) return;
    // Each field width is one less than its buffer, so sscanf cannot overflow it; words after the
    // key are ignored.
    if (sscanf(text.c_str(), "%31s %15s %31s", frameText, action, keyName) != 3) {
        fprintf(stderr, "platform: input script %s, entry %d: expected \"<frame> down|up|press <key>\"\n",
                source, lineNumber);
        return;
    }
    char* end = nullptr;
    unsigned long long frame = strtoull(frameText, &end, 10);
    int vk = vkFromName(keyName);
    bool known = _stricmp(action, "down") == 0 || _stricmp(action, "up") == 0 || _stricmp(action, "press") == 0;
    // A frame with trailing text such as "12a" is rejected, and vk <= 0 rejects the -1 that
    // vkFromName returns for unknown names.
    if (!end || *end || !known || vk <= 0) {
        fprintf(stderr, "platform: input script %s, entry %d: bad frame, action or key in \"%s\"\n", source,
                lineNumber, line.c_str());
        return;
    }
    bool press = _stricmp(action, "press") == 0;
    if (press || _stricmp(action, "down") == 0) g_script.events.push_back({frame, (BYTE)vk, true});
    if (press || _stricmp(action, "up") == 0) g_script.events.push_back({frame, (BYTE)vk, false});
}

// The setting is a file path if it opens, otherwise the script text itself, where entries are
// separated by ; or newline. An example is TRV_INPUT_SCRIPT="120 press RETURN; 300 press ESCAPE".
void loadScript() {
    if (g_script.loaded) return;
    // Set before reading, so a missing or bad script is not retried on every pump.
    g_script.loaded = true;
    const char* value = setting("INPUT_SCRIPT");
    if (!value) return;
    std::string text;
    std::string source = "(setting)";
    if (FILE* f = fopen(value, "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
        fclose(f);
        source = value;
    } else {
        text = value;
    }
    std::string line;
    int number = 0;
    // The loop runs one past the end with a virtual newline, so a final entry without a terminator
    // is still parsed; carriage returns are dropped so CRLF text parses too.
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '\n';
        if (c == '\n' || c == ';') {
            parseScriptLine(line, ++number, source.c_str());
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // Stable, so events of the same frame keep the order they were written in, which keeps a
    // press's down before its up.
    std::stable_sort(g_script.events.begin(), g_script.events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
}

// Scripted keys go to the focused window when it belongs to this queue. Otherwise they go to the
// first visible window of the queue in handle order, or to no window when none exists yet.
HWND inputTarget(MessageQueue* q) {
    if (g_focus) {
        // lookup takes g_tableLock itself, so it must run before the lock below is taken;
        // std::mutex is not recursive.
        Window* w = lookup(g_focus);
        if (w && w->queue == q) return g_focus;
    }
    std::lock_guard<std::mutex> lock(g_tableLock);
    for (auto& entry : g_windows)
        if (entry.second->queue == q && entry.second->visible) return (HWND)entry.first;
    return nullptr;
}

void injectScriptedInput(MessageQueue* q) {
    loadScript();
    // Returns early once the script is exhausted, so the frame counter is no longer read.
    if (g_script.next >= g_script.events.size()) return;
    uint64_t frame = presentedFrames();
    // Every event due by the current frame is delivered in one pump, so events several frames late
    // arrive together.
    while (g_script.next < g_script.events.size() && g_script.events[g_script.next].frame <= frame) {
        HWND target = inputTarget(q);
        if (!target) return;  // wait until a window can take it
        const ScriptEvent& e = g_script.events[g_script.next++];
        queueKey(q, target, keyInfoOfVk(e.vk), e.down);
    }
}

// ---- SDL events ---------------------------------------------------------------------------

HWND eventWindow(Uint32 windowId) {
    // Falls back to the focused window when SDL's window id matches none of the table's windows.
    HWND w = windowOfSdlId(windowId);
    return w ? w : g_focus;
}

void translateWindowEvent(MessageQueue* q, const SDL_WindowEvent& e) {
    HWND handle = windowOfSdlId(e.windowID);
    Window* w = lookup(handle);
    // Window events for a window of another queue are ignored by this pump.
    if (!w || w->queue != q) return;
    RECT c;
    switch (e.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
            // Only marks the window; nextMessage synthesizes WM_PAINT later, when nothing queued
            // matches.
            w->invalid = true;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            // The minimized flag makes repeated SDL minimize events yield a single message pair.
            if (!w->minimized) {
                w->minimized = true;
                queueMessage(q, handle, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0);
                queueMessage(q, handle, WM_SIZE, SIZE_MINIMIZED, 0);
            }
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (w->minimized) {
                w->minimized = false;
                w->invalid = true;
                clientRect(w, &c);
                // On restore WM_SIZE comes before WM_ACTIVATE, the reverse of the order used on
                // minimize.
                queueMessage(q, handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
                queueMessage(q, handle, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (g_focus != handle) {
                changeFocus(handle);
                // The high word of wParam tells whether the window is minimized.
                queueMessage(q, handle, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, w->minimized ? 1 : 0), 0);
                queueMessage(q, handle, WM_SETFOCUS, 0, 0);
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (g_focus == handle) {
                changeFocus(nullptr);
                queueMessage(q, handle, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, w->minimized ? 1 : 0), 0);
                queueMessage(q, handle, WM_KILLFOCUS, 0, 0);
            }
            break;
        case SDL_WINDOWEVENT_CLOSE:
            // Close goes through WM_SYSCOMMAND, so the program's window procedure decides.
            // DefWindowProcA turns it into WM_CLOSE and then DestroyWindow.
            queueMessage(q, handle, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // A full-screen window takes the display's size; the program's client area stays
            // the back buffer's.
            if (w->fullScreen) break;
            RECT frame;
            frameRect(w->style, &frame);
            clientRect(w, &c);
            if (c.right - c.left != e.data1 || c.bottom - c.top != e.data2) {
                // outer is rebuilt from the new client size plus the style's frame. With
                // frame.left and frame.right of 8 and a new client width of 800, right becomes
                // left + 816.
                w->outer.right = w->outer.left + frame.left + e.data1 + frame.right;
                w->outer.bottom = w->outer.top + frame.top + e.data2 + frame.bottom;
                w->invalid = true;
                queueMessage(q, handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(e.data1, e.data2));
            }
            break;
        }
        default:
            break;
    }
}

void translateEvent(MessageQueue* q, const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT:
            translateWindowEvent(q, e.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // A key that SDL reports but the table lacks, or one with no window to receive it, is
            // dropped before any DirectInput feed.
            HWND target = eventWindow(e.key.windowID);
            const KeyInfo* key = keyInfoOfScancode(e.key.keysym.scancode);
            if (target && key) queueKey(q, target, *key, e.type == SDL_KEYDOWN);
            break;
        }
        case SDL_MOUSEMOTION: {
            HWND target = eventWindow(e.motion.windowID);
            Window* w = lookup(target);
            int dx = e.motion.xrel, dy = e.motion.yrel;
            if (w) clientMotion(w, &dx, &dy);
            // Relative motion reaches DirectInput even with no window; when there is a window, it
            // is first passed through clientMotion.
            trv::dinput::feedMouseMotion(dx, dy);
            if (!w) break;
            RECT c;
            clientRect(w, &c);
            POINT at = clientPoint(w, e.motion.x, e.motion.y);
            // g_cursor is kept in screen coordinates, the client rectangle's origin plus the
            // client point, and is later stamped on every message.
            g_cursor = {c.left + at.x, c.top + at.y};
            // The window system asks the window for its cursor before every move over it.
            queueMessage(q, target, WM_SETCURSOR, (WPARAM)target, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            queueMessage(q, target, WM_MOUSEMOVE, mouseKeyFlags(q, e.motion.state), MAKELPARAM(at.x, at.y));
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            // SDL numbers left, middle, right, X1, X2 from 1; the platform left, right, middle.
            static const int DI_BUTTON[] = {-1, 0, 2, 1, 3, 4};
            // X1 and X2 reach DirectInput but produce no window message below.
            if (e.button.button < 6) trv::dinput::feedMouseButton(DI_BUTTON[e.button.button], down);
            HWND target = eventWindow(e.button.windowID);
            if (!target) break;
            UINT message;
            if (e.button.button == SDL_BUTTON_LEFT) {
                message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            } else if (e.button.button == SDL_BUTTON_RIGHT) {
                message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            } else if (e.button.button == SDL_BUTTON_MIDDLE) {
                message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            } else {
                break;
            }
            // The flags tell the buttons as they are with this event, not as SDL has them now.
            if (down) {
                // SDL_BUTTON(n) is the mask bit 1 << (n-1), the same bits that mouseKeyFlags tests
                // through SDL_BUTTON_LMASK and its siblings.
                q->buttons |= SDL_BUTTON(e.button.button);
            } else {
                q->buttons &= ~SDL_BUTTON(e.button.button);
            }
            Window* w = lookup(target);
            POINT at = w ? clientPoint(w, e.button.x, e.button.y) : POINT{e.button.x, e.button.y};
            queueMessage(q, target, message, mouseKeyFlags(q, q->buttons), MAKELPARAM(at.x, at.y));
            break;
        }
        case SDL_MOUSEWHEEL: {
            // One SDL notch becomes WHEEL_DELTA: y = -2 gives -240, which becomes 240 for a
            // flipped device.
            int delta = e.wheel.y * WHEEL_DELTA;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
            trv::dinput::feedMouseWheel(delta);
            HWND target = eventWindow(e.wheel.windowID);
            if (!target) break;
            // The signed delta sits in the high word and the key flags in the low word. The
            // position is g_cursor in screen coordinates, unlike the client coordinates of the
            // button messages.
            WPARAM wParam = MAKEWPARAM(mouseKeyFlags(q, q->buttons), (WORD)(short)delta);
            queueMessage(q, target, WM_MOUSEWHEEL, wParam, MAKELPARAM(g_cursor.x, g_cursor.y));
            break;
        }
        default:
            break;
    }
}

void pumpSdl(MessageQueue* q) {
    // Without SDL video, only posted messages, the script, paint and timers feed the queue.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) translateEvent(q, e);
}

bool matches(const MSG& m, HWND window, UINT filterMin, UINT filterMax) {
    if (window && m.hwnd != window) return false;
    // A 0,0 range means no message filter.
    if (filterMin == 0 && filterMax == 0) return true;
    return m.message >= filterMin && m.message <= filterMax;
}

bool inRange(UINT message, UINT filterMin, UINT filterMax) {
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// Finds the next message for the filter; takes it off the queue when remove is set.
bool nextMessage(MessageQueue* q, MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    // Every peek first drains SDL and the script, so new input is queued ahead of the search.
    pumpSdl(q);
    injectScriptedInput(q);
    {
        std::lock_guard<std::mutex> lock(q->lock);
        // Queued messages are searched first, oldest first, then come WM_QUIT, WM_PAINT and
        // timers, so synthesized messages never overtake a matching queued one.
        for (auto it = q->messages.begin(); it != q->messages.end(); ++it) {
            if (!matches(*it, window, filterMin, filterMax)) continue;
            *out = *it;
            if (remove) q->messages.erase(it);
            return true;
        }
        if (q->quit && inRange(WM_QUIT, filterMin, filterMax)) {
            fillMessage(out, nullptr, WM_QUIT, (WPARAM)q->quitCode, 0);
            // A peek without removal leaves the quit flag set, so the next removing call returns
            // WM_QUIT again.
            if (remove) q->quit = false;
            return true;
        }
    }
    {
        std::vector<HWND> invalid;
        {
            std::lock_guard<std::mutex> lock(g_tableLock);
            for (auto& entry : g_windows) {
                Window* w = entry.second;
                if (w->queue == q && w->visible && !w->minimized && w->invalid &&
                    (!window || (HWND)entry.first == window))
                    invalid.push_back((HWND)entry.first);
            }
        }
        if (!invalid.empty() && inRange(WM_PAINT, filterMin, filterMax)) {
            // The pump does not queue WM_PAINT; it returns it while the window stays invalid, so
            // it repeats until the window is validated, for example by DefWindowProcA's
            // ValidateRect. The ordered map makes front() the lowest handle.
            fillMessage(out, invalid.front(), WM_PAINT, 0, 0);
            return true;
        }
    }
    if (inRange(WM_TIMER, filterMin, filterMax)) {
        std::lock_guard<std::mutex> lock(q->lock);
        uint64_t now = nowMs();
        Timer* best = nullptr;
        for (Timer& t : q->timers)
            if (t.due <= now && (!window || t.window == window) && (!best || t.due < best->due)) best = &t;
        if (best) {
            fillMessage(out, best->window, WM_TIMER, best->id, (LPARAM)best->proc);
            // Rescheduled from now rather than from the old due time, so a late pump skips missed
            // ticks instead of delivering them in a burst.
            if (remove) best->due = now + best->elapse;
            return true;
        }
    }
    return false;
}

// Milliseconds until the next timer of the queue is due (capped).
uint64_t untilNextTimer(MessageQueue* q, uint64_t cap) {
    // The result is 0 when a timer is already due, and the cap when no timer is due sooner or
    // there are no timers.
    std::lock_guard<std::mutex> lock(q->lock);
    uint64_t now = nowMs(), wait = cap;
    for (const Timer& t : q->timers) {
        uint64_t d = t.due > now ? t.due - now : 0;
        if (d < wait) wait = d;
    }
    return wait;
}

}  // namespace

HWND insertWindow(Window* window) {
    // The window is bound to the calling thread's queue, so its messages are only retrieved on the
    // thread that created it.
    window->queue = myQueue();
    std::lock_guard<std::mutex> lock(g_tableLock);
    uintptr_t handle = g_nextHandle;
    g_nextHandle += 4;
    g_windows[handle] = window;
    return (HWND)handle;
}

void removeWindow(HWND window) {
    Window* w = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        auto it = g_windows.find((uintptr_t)window);
        if (it == g_windows.end()) return;
        w = it->second;
        g_windows.erase(it);
    }
    // Focus is cleared before the window is freed, so DirectInput sees the change; callers must
    // not use the Window pointer afterwards.
    if (g_focus == window) changeFocus(nullptr);
    delete w;
}

Window* lookup(HWND window) {
    if (!window) return nullptr;
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = g_windows.find((uintptr_t)window);
    return it == g_windows.end() ? nullptr : it->second;
}

HWND windowOfSdlId(Uint32 id) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    for (auto& entry : g_windows)
        if (entry.second->sdl && SDL_GetWindowID(entry.second->sdl) == id) return (HWND)entry.first;
    return nullptr;
}

void forgetWindowMessages(HWND window) {
    Window* w = lookup(window);
    if (!w || !w->queue) return;
    MessageQueue* q = w->queue;
    std::lock_guard<std::mutex> lock(q->lock);
    // Removes every queued message and every timer of the window from its owning queue, under that
    // queue's lock.
    q->messages.erase(std::remove_if(q->messages.begin(), q->messages.end(),
                                     [window](const MSG& m) { return m.hwnd == window; }),
                      q->messages.end());
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                   [window](const Timer& t) { return t.window == window; }),
                    q->timers.end());
}

HWND focusedWindow() { return g_focus; }
void setFocusedWindow(HWND window) { changeFocus(window); }

void pumpInput() {
    MessageQueue* q = myQueue();
    pumpSdl(q);
    injectScriptedInput(q);
}

// Picks a visible, unminimized window whose client rectangle holds the point. If several overlap,
// the focused one wins; otherwise the last match in handle order is returned.
HWND windowAtScreenPoint(POINT point) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    HWND found = nullptr;
    for (auto& entry : g_windows) {
        Window* w = entry.second;
        if (!w->visible || w->minimized) continue;
        RECT c;
        clientRect(w, &c);
        if (PtInRect(&c, point)) {
            found = (HWND)entry.first;
            if (found == g_focus) break;
        }
    }
    return found;
}

POINT cursorScreenPos() { return g_cursor; }
void setCursorScreenPos(POINT point) { g_cursor = point; }

// Posting WM_NULL wakes a GetMessageA that waits without SDL video; with SDL video, the waiter
// notices within its 10 ms slice.
void wake(HWND window) { PostMessageA(window, WM_NULL, 0, 0); }

}  // namespace win
}  // namespace trv

using namespace trv::win;

extern "C" {

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_PAINT:
            ValidateRect(window, nullptr);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_NCHITTEST:
            return HTCLIENT;
        case WM_SYSKEYDOWN:
            // Alt+F4: the context bit confirms Alt was held, and the close then follows the same
            // path as the window's close button.
            if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of the command are masked off before comparing with the SC_
            // values.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    SendMessageA(window, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(window, SW_MINIMIZE);
                    break;
                case SC_RESTORE:
                    ShowWindow(window, SW_RESTORE);
                    break;
                default:
                    break;
            }
            return 0;
        default:
            return 0;
    }
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg) return FALSE;
    return nextMessage(myQueue(), msg, window, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    // Returns -1 on error, 0 for WM_QUIT and 1 otherwise.
    if (!msg) return -1;
    if (window && !lookup(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    MessageQueue* q = myQueue();
    for (;;) {
        if (nextMessage(q, msg, window, filterMin, filterMax, true)) return msg->message == WM_QUIT ? 0 : 1;
        if (SDL_WasInit(SDL_INIT_VIDEO)) {
            // SDL wakes for window-system events; other threads' posts and timers within 10 ms.
            uint64_t wait = untilNextTimer(q, 10);
            SDL_Event e;
            // One SDL event is translated per wait, and the next nextMessage call pumps any
            // others.
            if (SDL_WaitEventTimeout(&e, (int)wait)) translateEvent(q, e);
        } else {
            uint64_t wait = untilNextTimer(q, 100);
            std::unique_lock<std::mutex> lock(q->lock);
            // Rechecked under the lock, so a post or quit that arrived since nextMessage is not
            // slept through.
            if (q->messages.empty() && !q->quit)
                q->posted.wait_for(lock, std::chrono::milliseconds(wait));
        }
    }
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    MessageQueue* q = myQueue();
    // Uses the Shift and Ctrl state at the time of translation, which can already reflect keys
    // pumped after this message was queued.
    int c = characterOfVk((BYTE)msg->wParam, q->keyDown[VK_SHIFT], q->keyDown[VK_CONTROL]);
    if (c <= 0) return FALSE;
    UINT message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    MSG m;
    fillMessage(&m, msg->hwnd, message, (WPARAM)c, msg->lParam);
    std::lock_guard<std::mutex> lock(q->lock);
    // Pushed to the front, so the character message is the next one retrieved, ahead of input
    // queued meanwhile.
    q->messages.push_front(m);
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    // A timer with a callback calls it directly instead of the window procedure; lParam holds the
    // callback as nextMessage stored it.
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc = (TIMERPROC)msg->lParam;
        proc(msg->hwnd, WM_TIMER, msg->wParam, timeGetTime());
        return 0;
    }
    if (!msg->hwnd) return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = lookup(window);
    // Calls the window procedure synchronously on the calling thread, whichever thread owns the
    // window.
    if (!w || !w->proc) return 0;
    return w->proc(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MessageQueue* q = nullptr;
    if (window) {
        Window* w = lookup(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue;
    } else {
        // A null window posts to the calling thread's own queue with a null hwnd, and
        // DispatchMessageA skips such messages.
        q = myQueue();
    }
    queueMessage(q, window, message, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    MessageQueue* q = myQueue();
    {
        std::lock_guard<std::mutex> lock(q->lock);
        q->quit = true;
        q->quitCode = exitCode;
    }
    q->posted.notify_all();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    MessageQueue* q = myQueue();
    if (window) {
        Window* w = lookup(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = w->queue;
    }
    // elapse is clamped to the range 10..0x7FFFFFFF ms, so 0 and 5 both become 10.
    if (elapse < 10) elapse = 10;
    if (elapse > 0x7FFFFFFF) elapse = 0x7FFFFFFF;
    std::lock_guard<std::mutex> lock(q->lock);
    // Thread timers with a null window always get a fresh id, so the id argument is ignored and a
    // second call never replaces the first timer.
    if (!window) id = g_nextTimerId++;
    for (Timer& t : q->timers) {
        if (t.window == window && t.id == id) {
            t.elapse = elapse;
            t.proc = proc;
            // Setting an existing timer again restarts its countdown from now.
            t.due = nowMs() + elapse;
            return window ? (id ? id : 1) : id;
        }
    }
    q->timers.push_back({window, id, elapse, proc, nowMs() + elapse});
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    MessageQueue* q = myQueue();
    if (window) {
        Window* w = lookup(window);
        if (!w) return FALSE;
        q = w->queue;
    }
    std::lock_guard<std::mutex> lock(q->lock);
    for (size_t i = 0; i < q->timers.size(); ++i) {
        // Matched on both window and id, so a thread timer is killed with the id that SetTimer
        // returned.
        if (q->timers[i].window == window && q->timers[i].id == id) {
            q->timers.erase(q->timers.begin() + (long)i);
            // A WM_TIMER already queued for it is not delivered any more.
            return TRUE;
        }
    }
    return FALSE;
}

}  // extern "C"
