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

// Sets the client size of a window; keeps the outer rectangle consistent.
void setClientSize(HWND window, int width, int height);

// Full screen. On the platform a full-screen device gives the display its back buffer's mode:
// the window covers the display, and the program's coordinates (the client area, the mouse
// positions of window messages and DirectInput, the cursor) are the back buffer's. Here the
// display keeps its mode. For the program the window's client area takes the back buffer's
// size (width x height), while its SDL window covers the display it is on (borderless, SDL's
// desktop full screen, and placed over the display's bounds itself, which is what takes effect
// where no window manager acts on the full-screen request); Present scales the picture into it
// (fitPicture) and mouse positions are mapped back into the back buffer. Called again, it takes
// the new size. Under the offscreen driver, which has no display, only the client size changes.
void enterFullScreen(HWND window, int width, int height);
// Back to a framed window (the frame of its style) at the client rectangle the program sees;
// nothing when the window is not full screen.
void leaveFullScreen(HWND window);
// True while the window covers its display for a full-screen device (never under the offscreen
// driver).
bool isFullScreen(HWND window);

// Where a picture of width x height is shown in an area of areaWidth x areaHeight: as large as
// fits with its aspect kept (scaled down where the area is smaller), centred, with bars where
// the shapes differ. Empty for an empty area or picture.
RECT fitPicture(int areaWidth, int areaHeight, int width, int height);

// The size of the desktop (display 0), or 1024 x 768 when it cannot be asked.
void desktopSize(int* width, int* height);

// Under LeakSanitizer keeps the loaded GL driver libraries mapped to the end of the process
// (the GL dispatch library unloads them in its exit handler, after which the leak report could
// not name them for its suppressions); does nothing in other builds.
void pinDriverLibraries();

// Queues a message for the window's thread as if the window system had sent it; used to wake
// a thread waiting in GetMessageA.
void wake(HWND window);

}  // namespace win
}  // namespace trv
