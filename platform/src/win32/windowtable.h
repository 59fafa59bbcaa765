// Inside the layer: the window records behind HWND handles, shared by window.cpp and
// messages.cpp. Handles are small numbers (never reused), so a stale handle is simply unknown.
#pragma once

#include <SDL2/SDL.h>
#include <windows.h>

#include <string>

namespace trv {
namespace win {

struct MessageQueue;

struct Window {
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    HINSTANCE instance = nullptr;
    RECT outer{};  // screen coordinates of the outer rectangle
    SDL_Window* sdl = nullptr;
    MessageQueue* queue = nullptr;  // of the creating thread
    bool visible = false;
    bool minimized = false;
    bool invalid = false;
    bool destroying = false;
};

// Registers a new window with the calling thread's queue and returns its handle.
HWND insertWindow(Window* window);
// Forgets and deletes the record.
void removeWindow(HWND window);
// The record of a live window, or null.
Window* lookup(HWND window);
// The window of an SDL window id, or null.
HWND windowOfSdlId(Uint32 id);
// Removes the window's queued messages and timers.
void forgetWindowMessages(HWND window);

HWND focusedWindow();
void setFocusedWindow(HWND window);

// Takes the pending SDL events and the due scripted input into the calling thread's queue (and
// so into DirectInput's devices), without handing out a message.
void pumpInput();

// The topmost visible, not minimised window whose client area holds the point.
HWND windowAtScreenPoint(POINT point);
POINT cursorScreenPos();
void setCursorScreenPos(POINT point);

// The client rectangle of a window in screen coordinates.
void clientRect(Window* window, RECT* client);
// The frame AdjustWindowRect adds for a style.
void frameRect(DWORD style, RECT* frame);

}  // namespace win
}  // namespace trv
