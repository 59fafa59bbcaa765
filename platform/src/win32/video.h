// Inside the layer: the SDL side of windows, shared by the window manager and the Direct3D
// device (which creates its GL context on a window and asks whether it is minimised).
#pragma once

#include <SDL2/SDL.h>
#include <windows.h>

namespace trv {
namespace win {

// Initialises SDL's video subsystem once (driver from TRV_VIDEO_DRIVER, else SDL's choice,
// else the offscreen driver when no display is reachable). False when no driver works.
bool videoInit();

// The name of the video driver in use ("offscreen", "x11", ...), or null before videoInit.
const char* videoDriver();

// The SDL window behind a handle; null for an invalid handle.
SDL_Window* sdlWindow(HWND window);

// True when the window exists and is minimised (by ShowWindow or the window system).
bool isMinimized(HWND window);

// Sets the client size of a window (the device resizes its window to a full-screen back
// buffer); keeps the outer rectangle consistent.
void setClientSize(HWND window, int width, int height);

// The size of the desktop (display 0), or 1024 x 768 when it cannot be asked.
void desktopSize(int* width, int* height);

// Queues a message for the window's thread as if the window system had sent it; used to wake
// a thread waiting in GetMessageA.
void wake(HWND window);

}  // namespace win
}  // namespace trv
