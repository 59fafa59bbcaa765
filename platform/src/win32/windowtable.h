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
    // Full screen (enterFullScreen): the SDL window covers the display and shows a picture of
    // pictureWidth x pictureHeight, the client size the program sees; what is left of the
    // relative mouse motion mapped into the picture's pixels (in units of 1 / the shown size).
    bool fullScreen = false;
    int pictureWidth = 0;
    int pictureHeight = 0;
    long motionRestX = 0;
    long motionRestY = 0;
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

// Mouse positions and motion of the SDL window (its own coordinates) in the client coordinates
// the program sees: unchanged, except in a full-screen window, where they are the picture's
// pixels (positions on the bars clamp to the picture's edge; the motion's fractions carry over
// to the next motion). windowPoint is the way back, to the centre of the pixel.
POINT clientPoint(Window* window, int x, int y);
void clientMotion(Window* window, int* dx, int* dy);
POINT windowPoint(Window* window, int x, int y);

// The client rectangle of a window in screen coordinates.
void clientRect(Window* window, RECT* client);
// The frame AdjustWindowRect adds for a style.
void frameRect(DWORD style, RECT* frame);

}  // namespace win
}  // namespace trv
