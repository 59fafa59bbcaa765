// Windows, window classes, cursors and message boxes over SDL2. The message queue lives in
// messages.cpp; both share the window table declared in windowtable.h.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "trv/d3d9test.h"
#include "trv/settings.h"
#include "win32/video.h"
#include "win32/windowtable.h"

namespace trv {
namespace win {

namespace {

// Frame sizes AdjustWindowRect adds: caption and sizing border of an overlapped window.
const int CAPTION_HEIGHT = 23;
const int SIZING_BORDER = 4;
const int THIN_BORDER = 1;

// A registered class. The name is kept here so that wc.lpszClassName can point into it.
struct ClassEntry {
    bool used = false;
    ATOM atom = 0;
    std::string name;
    WNDCLASSEXA wc{};
};

std::mutex g_classLock;
// Slot 0 holds the system dialog class and registrations take the first free slot, so at most 255
// program classes can exist at once.
ClassEntry g_classes[256];
// Atoms are handed out upward and never reused, so the atom of an unregistered class no longer
// finds anything.
ATOM g_nextAtom = 0xC000;
// g_videoTried makes videoInit attempt initialisation only once, and g_videoOk remembers the
// result.
bool g_videoTried = false;
bool g_videoOk = false;

bool nameIsAtom(LPCSTR name) { return IS_INTRESOURCE(name); }

// An integer atom is matched against atoms, and a string is matched against names
// case-insensitively. Unused slots are skipped.
ClassEntry* findClass(LPCSTR name) {
    for (ClassEntry& c : g_classes) {
        if (!c.used) continue;
        if (nameIsAtom(name)) {
            if (c.atom == (ATOM)(ULONG_PTR)name) return &c;
        } else if (_stricmp(c.name.c_str(), name) == 0) {
            return &c;
        }
    }
    return nullptr;
}

LRESULT CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// The system dialog class exists before the program runs.
void registerSystemClasses() {
    // Every caller holds g_classLock when calling this.
    static bool done = false;
    if (done) return;
    done = true;
    ClassEntry& c = g_classes[0];
    c.used = true;
    // This atom lies below 0xC000, so UnregisterClassA refuses to remove the class.
    c.atom = 0x8002;
    c.name = "#32770";
    c.wc.cbSize = sizeof(WNDCLASSEXA);
    c.wc.style = CS_SAVEBITS | CS_DBLCLKS;
    c.wc.lpfnWndProc = dialogProc;
    c.wc.cbWndExtra = 30;
    c.wc.hbrBackground = (HBRUSH)(ULONG_PTR)(COLOR_BTNFACE + 1);
    c.wc.lpszClassName = MAKEINTATOM(0x8002);
}

// Example: WS_OVERLAPPEDWINDOW has a sizing frame and a full caption, which gives 4 on the left,
// right and bottom and 27 on top, so a 640 x 480 client needs a 648 x 511 window. The caption
// height counts only when both bits of WS_CAPTION are set.
void frameOf(DWORD style, RECT* frame) {
    frame->left = frame->top = frame->right = frame->bottom = 0;
    int border = 0;
    if (style & (WS_THICKFRAME)) {
        border = SIZING_BORDER;
    } else if (style & (WS_BORDER | WS_DLGFRAME)) {
        border = THIN_BORDER;
    }
    frame->left = frame->right = frame->bottom = border;
    frame->top = border + (((style & WS_CAPTION) == WS_CAPTION) ? CAPTION_HEIGHT : 0);
}

// Closes the video driver at exit, so the window system and the GL driver release what they
// hold (the program has destroyed its windows and devices by then).
void videoQuit() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {
// For each loaded library whose path contains one of the listed parts, a no-load dlopen with
// RTLD_NODELETE marks it not to be unloaded. Returning 0 continues the iteration.
int pinDriverLibrary(struct dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    if (name && *name && (strstr(name, "dri") || strstr(name, "mesa") || strstr(name, "gallium") ||
                          strstr(name, "LLVM") || strstr(name, "glapi")))
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
}  // namespace
void pinDriverLibraries() { dl_iterate_phdr(pinDriverLibrary, nullptr); }
#else
void pinDriverLibraries() {}
#endif

bool videoInit() {
    if (g_videoTried) return g_videoOk;
    g_videoTried = true;
    // These hints must be set before the video subsystem starts: SDL installs no signal handlers,
    // the screensaver is allowed, and a click that focuses a window is also delivered to it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    const char* wanted = setting("VIDEO_DRIVER");
    bool display = getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
    // The driver is the VIDEO_DRIVER setting if given. Otherwise it is SDL's own choice when
    // DISPLAY or WAYLAND_DISPLAY is set, and the offscreen driver when neither is.
    const char* first = wanted ? wanted : (display ? nullptr : "offscreen");
    if (first) SDL_SetHint(SDL_HINT_VIDEODRIVER, first);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        g_videoOk = true;
    } else if (!wanted && !first) {
        // A display is named but cannot be opened: run headless.
        fprintf(stderr, "platform: no display (%s), using the offscreen video driver\n", SDL_GetError());
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        g_videoOk = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    if (g_videoOk) {
        SDL_StopTextInput();  // characters come from TranslateMessage
        // Registered once, since the body of videoInit runs only once.
        atexit(videoQuit);
    } else {
        fprintf(stderr, "platform: no video driver (%s)\n", SDL_GetError());
    }
    return g_videoOk;
}

const char* videoDriver() { return g_videoOk ? SDL_GetCurrentVideoDriver() : nullptr; }

// The fallback size is written first, so callers always get a size even when video cannot start.
void desktopSize(int* width, int* height) {
    *width = 1024;
    *height = 768;
    SDL_DisplayMode mode;
    if (videoInit() && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
        *width = mode.w;
        *height = mode.h;
    }
}

SDL_Window* sdlWindow(HWND window) {
    Window* w = lookup(window);
    return w ? w->sdl : nullptr;
}

bool isMinimized(HWND window) {
    Window* w = lookup(window);
    return w && w->minimized;
}

void frameRect(DWORD style, RECT* frame) { frameOf(style, frame); }

namespace {

// Keeps the outer rectangle's top-left corner and moves its right and bottom edges so that the
// client area is exactly width x height inside the style's frame.
void setOuterForClient(Window* w, int width, int height) {
    RECT frame;
    frameOf(w->style, &frame);
    w->outer.right = w->outer.left + frame.left + width + frame.right;
    w->outer.bottom = w->outer.top + frame.top + height + frame.bottom;
}

// The picture's rectangle in a full-screen window's own coordinates (false when the window is
// not full screen or has no size yet).
bool shownPicture(Window* w, RECT* picture) {
    // pictureWidth x pictureHeight is the back buffer size given to enterFullScreen, while the SDL
    // window's size is the display's.
    if (!w->fullScreen || !w->sdl) return false;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w->sdl, &ww, &wh);
    *picture = fitPicture(ww, wh, w->pictureWidth, w->pictureHeight);
    return !IsRectEmpty(picture);
}

// Rounds towards minus infinity for a positive divisor, unlike '/': floorDiv(-3, 2) is -2, where
// -3 / 2 is -1. Mapping positions in the bars to the left of or above the picture depends on this.
long floorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

long clampTo(long v, long low, long high) { return v < low ? low : v > high ? high : v; }

}  // namespace

void setClientSize(HWND window, int width, int height) {
    Window* w = lookup(window);
    if (!w || width <= 0 || height <= 0) return;
    setOuterForClient(w, width, height);
    // A full-screen SDL window keeps covering its display, so only the program's rectangle
    // changes.
    if (w->sdl && !w->fullScreen) SDL_SetWindowSize(w->sdl, width, height);
}

// Clamps to an empty rectangle when the frame is larger than the outer rectangle, for example
// after MoveWindow with a zero size.
void clientRect(Window* w, RECT* client) {
    RECT frame;
    frameOf(w->style, &frame);
    client->left = w->outer.left + frame.left;
    client->top = w->outer.top + frame.top;
    client->right = w->outer.right - frame.right;
    client->bottom = w->outer.bottom - frame.bottom;
    if (client->right < client->left) client->right = client->left;
    if (client->bottom < client->top) client->bottom = client->top;
}

// Places the SDL window over the client area, with a size of at least 1 x 1 for SDL.
void placeSdlWindow(Window* w) {
    // A full-screen window stays over its display whatever the program's rectangle.
    if (!w->sdl || w->fullScreen) return;
    RECT c;
    clientRect(w, &c);
    int cw = c.right - c.left, ch = c.bottom - c.top;
    SDL_SetWindowPosition(w->sdl, c.left, c.top);
    SDL_SetWindowSize(w->sdl, cw > 0 ? cw : 1, ch > 0 ? ch : 1);
}

void enterFullScreen(HWND window, int width, int height) {
    Window* w = lookup(window);
    if (!w || width <= 0 || height <= 0) return;
    // The offscreen driver has no display to cover, so full screen there is only a client size.
    const char* driver = videoDriver();
    if (!driver || strcmp(driver, "offscreen") == 0) {
        setClientSize(window, width, height);
        return;
    }
    setOuterForClient(w, width, height);
    // The motion remainders are in units of the old picture and window sizes, so they are cleared
    // whenever the mapping changes.
    if (!w->fullScreen || w->pictureWidth != width || w->pictureHeight != height) w->motionRestX = w->motionRestY = 0;
    w->fullScreen = true;
    w->pictureWidth = width;
    w->pictureHeight = height;
    if (!w->sdl) return;
    SDL_Rect bounds;
    int display = SDL_GetWindowDisplayIndex(w->sdl);
    // Falls back to the desktop size at 0,0 when the window's display cannot be asked.
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
        bounds.x = bounds.y = 0;
        desktopSize(&bounds.w, &bounds.h);
    }
    // Placed over the display first (a window manager takes the full-screen request on top of
    // that, an X server without one only this), then marked full screen; a window that is full
    // screen already keeps its place.
    if (!(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_FULLSCREEN)) {
        SDL_SetWindowBordered(w->sdl, SDL_FALSE);
        SDL_SetWindowPosition(w->sdl, bounds.x, bounds.y);
        SDL_SetWindowSize(w->sdl, bounds.w, bounds.h);
    }
    if (SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        fprintf(stderr, "platform: full screen: %s\n", SDL_GetError());
}

void leaveFullScreen(HWND window) {
    Window* w = lookup(window);
    if (!w || !w->fullScreen) return;
    w->fullScreen = false;
    w->motionRestX = w->motionRestY = 0;
    if (!w->sdl) return;
    SDL_SetWindowFullscreen(w->sdl, 0);
    SDL_SetWindowBordered(w->sdl, (w->style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
    placeSdlWindow(w);
}

bool isFullScreen(HWND window) {
    Window* w = lookup(window);
    return w && w->fullScreen;
}

// Example: an 800 x 600 picture in a 1920 x 1080 area. Since 1920*600 > 1080*800, the height
// decides: h = 1080 and w = (1080*800*2+600)/1200 = 1440, which gives {240, 0, 1680, 1080}.
RECT fitPicture(int areaWidth, int areaHeight, int width, int height) {
    RECT r = {0, 0, 0, 0};
    if (areaWidth <= 0 || areaHeight <= 0 || width <= 0 || height <= 0) return r;
    long long aw = areaWidth, ah = areaHeight, pw = width, ph = height;
    long long w, h;
    // Comparing cross products avoids division. aw/ah <= pw/ph means the area is relatively
    // narrower than the picture.
    if (aw * ph <= ah * pw) {  // the width decides: bars above and below
        w = aw;
        // Adding half the divisor before dividing rounds to the nearest pixel.
        h = (aw * ph * 2 + pw) / (pw * 2);
    } else {  // the height decides: bars left and right
        h = ah;
        w = (ah * pw * 2 + ph) / (ph * 2);
    }
    // A very thin picture could round to zero, so at least one pixel is kept.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    r.left = (LONG)((aw - w) / 2);
    r.top = (LONG)((ah - h) / 2);
    r.right = r.left + (LONG)w;
    r.bottom = r.top + (LONG)h;
    return r;
}

// Outside full screen, positions pass through unchanged. Example with the picture at {240, 0,
// 1680, 1080} for 800 x 600: window x 240 gives 0, x 1679 gives (2*1439+1)*800/2880 = 799, and x
// 0, in the left bar, gives -134 before clamping to 0.
POINT clientPoint(Window* w, int x, int y) {
    RECT r;
    if (!shownPicture(w, &r)) return {x, y};
    long rw = r.right - r.left, rh = r.bottom - r.top;
    // The pixel whose area holds the centre of the window's pixel.
    long px = floorDiv((2L * (x - r.left) + 1) * w->pictureWidth, 2 * rw);
    long py = floorDiv((2L * (y - r.top) + 1) * w->pictureHeight, 2 * rh);
    return {(LONG)clampTo(px, 0, w->pictureWidth - 1), (LONG)clampTo(py, 0, w->pictureHeight - 1)};
}

// Scales relative motion from window pixels to picture pixels and keeps the remainder in
// motionRestX and motionRestY, so slow movement is not lost. Example with rw 1440 and a picture
// width of 800: dx 1 gives 0 with a rest of 800, and the next dx 1 makes 1600, giving 1 with a
// rest of 160.
void clientMotion(Window* w, int* dx, int* dy) {
    RECT r;
    if (!shownPicture(w, &r)) return;
    long rw = r.right - r.left, rh = r.bottom - r.top;
    long tx = (long)*dx * w->pictureWidth + w->motionRestX;
    long ty = (long)*dy * w->pictureHeight + w->motionRestY;
    *dx = (int)floorDiv(tx, rw);
    *dy = (int)floorDiv(ty, rh);
    w->motionRestX = tx - (long)*dx * rw;
    w->motionRestY = ty - (long)*dy * rh;
}

// The inverse of clientPoint: gives the window pixel under the centre of a picture pixel. With the
// picture at {240, 0, 1680, 1080} for 800 x 600, picture x 0 maps to 240 and 799 maps to 240 +
// 1599*1440/1600 = 1679.
POINT windowPoint(Window* w, int x, int y) {
    RECT r;
    if (!shownPicture(w, &r)) return {x, y};
    long rw = r.right - r.left, rh = r.bottom - r.top;
    return {(LONG)(r.left + floorDiv((2L * x + 1) * rw, 2L * w->pictureWidth)),
            (LONG)(r.top + floorDiv((2L * y + 1) * rh, 2L * w->pictureHeight))};
}

}  // namespace win
}  // namespace trv

using namespace trv::win;

namespace {
// Set through failEnumDisplaySettings to make EnumDisplaySettingsA fail whatever the display.
std::atomic<bool> g_failDisplaySettings{false};
}

namespace trv {
void failEnumDisplaySettings(bool fail) { g_failDisplaySettings = fail; }
}  // namespace trv

extern "C" {

// The class lock is held throughout, and registerSystemClasses runs first so that slot 0 is taken
// before any search or registration. Integer atoms and empty names are refused as class names.
ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    std::lock_guard<std::mutex> lock(g_classLock);
    registerSystemClasses();
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !wc->lpszClassName ||
        nameIsAtom(wc->lpszClassName) || !*wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (findClass(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    for (ClassEntry& c : g_classes) {
        if (c.used) continue;
        c.used = true;
        c.atom = g_nextAtom++;
        c.name = wc->lpszClassName;
        // The stored copy points its class name into the entry's own string and drops the menu
        // name, so no string pointer into the caller's structure is kept.
        c.wc = *wc;
        c.wc.lpszClassName = c.name.c_str();
        c.wc.lpszMenuName = nullptr;
        return c.atom;
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    std::lock_guard<std::mutex> lock(g_classLock);
    registerSystemClasses();
    if (!className) return FALSE;
    ClassEntry* c = findClass(className);
    // Only the system class has an atom below 0xC000, so it cannot be removed.
    if (!c || c->atom < 0xC000) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    c->used = false;
    c->name.clear();
    return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR className, LPWNDCLASSEXA wc) {
    std::lock_guard<std::mutex> lock(g_classLock);
    registerSystemClasses();
    if (!className || !wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ClassEntry* c = findClass(className);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = c->wc;
    wc->cbSize = sizeof(WNDCLASSEXA);
    return TRUE;
}

// Only the class's window procedure is read under the class lock, which is released before any
// message is sent. std::mutex is not recursive, so a window procedure that registered or looked up
// a class would otherwise deadlock.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU, HINSTANCE instance, LPVOID param) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_classLock);
        registerSystemClasses();
        ClassEntry* c = className ? findClass(className) : nullptr;
        if (!c) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        proc = c->wc.lpfnWndProc;
    }
    // A parent or a child style is not supported and makes creation fail.
    if (parent || (style & WS_CHILD)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!videoInit()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // CW_USEDEFAULT for x also sets y to 0. For width it gives 640 x 480, and the height passed in
    // is ignored.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    if (width < 1) width = 1;
    if (height < 1) height = 1;

    Window* w = new Window;
    w->proc = proc;
    // Visible and minimised are left out here and applied by ShowWindow at the end, so
    // WM_SHOWWINDOW and WM_SIZE follow WM_CREATE.
    w->style = style & ~(WS_VISIBLE | WS_MINIMIZE);
    w->exStyle = exStyle;
    w->title = windowName ? windowName : "";
    w->instance = instance;
    // x, y, width and height describe the outer rectangle. The SDL window gets the client area
    // inside the style's frame.
    w->outer = {x, y, x + width, y + height};
    RECT c;
    clientRect(w, &c);
    int cw = c.right - c.left, ch = c.bottom - c.top;
    // SDL reads the GL attributes when it creates the window, so they are reset and set just
    // before SDL_CreateWindow.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The window is created hidden. It is resizable when the style has a sizing frame and
    // borderless when neither caption bit is set.
    w->sdl = SDL_CreateWindow(w->title.c_str(), c.left, c.top, cw > 0 ? cw : 1, ch > 0 ? ch : 1,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN |
                                  ((style & WS_THICKFRAME) ? SDL_WINDOW_RESIZABLE : 0) |
                                  ((style & WS_CAPTION) ? 0 : SDL_WINDOW_BORDERLESS));
    if (!w->sdl) {
        fprintf(stderr, "platform: SDL_CreateWindow failed: %s\n", SDL_GetError());
        delete w;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pinDriverLibraries();
    HWND handle = insertWindow(w);

    CREATESTRUCTA cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.x = x;
    cs.y = y;
    cs.cx = width;
    cs.cy = height;
    cs.style = (LONG)style;
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    // A zero from WM_NCCREATE or a -1 from WM_CREATE cancels creation: the window is destroyed and
    // null is returned.
    if (!SendMessageA(handle, WM_NCCREATE, 0, (LPARAM)&cs) || SendMessageA(handle, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    // A window procedure may have destroyed the window itself during creation.
    if (!IsWindow(handle)) return nullptr;
    if (style & WS_VISIBLE) ShowWindow(handle, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
    return handle;
}

BOOL DestroyWindow(HWND window) {
    Window* w = lookup(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // destroying stops a nested DestroyWindow, for example from a WM_DESTROY handler, from running
    // the sequence twice.
    if (w->destroying) return TRUE;
    w->destroying = true;
    if (w->visible && w->sdl) SDL_HideWindow(w->sdl);
    SendMessageA(window, WM_DESTROY, 0, 0);
    SendMessageA(window, WM_NCDESTROY, 0, 0);
    // Pending messages are dropped while the handle is still in the table, and the SDL window is
    // destroyed before the entry is removed.
    forgetWindowMessages(window);
    if (w->sdl) SDL_DestroyWindow(w->sdl);
    w->sdl = nullptr;
    removeWindow(window);
    return TRUE;
}

BOOL IsWindow(HWND window) { return lookup(window) != nullptr; }

BOOL IsWindowVisible(HWND window) {
    Window* w = lookup(window);
    return w && w->visible;
}

BOOL IsIconic(HWND window) {
    Window* w = lookup(window);
    return w && w->minimized;
}

// Returns whether the window was visible before the call.
BOOL ShowWindow(HWND window, int command) {
    Window* w = lookup(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    BOOL wasVisible = w->visible;
    bool wasMinimized = w->minimized;
    RECT c;
    switch (command) {
        case SW_HIDE:
            if (w->visible) {
                w->visible = false;
                if (w->sdl) SDL_HideWindow(w->sdl);
                SendMessageA(window, WM_SHOWWINDOW, FALSE, 0);
                if (focusedWindow() == window) {
                    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
                    setFocusedWindow(nullptr);
                }
            }
            break;
        // Minimising first shows a hidden window. It then sends WM_ACTIVATE with WA_INACTIVE and
        // the minimised flag in the high word, and WM_SIZE with SIZE_MINIMIZED and no size.
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            if (!w->visible) {
                w->visible = true;
                if (w->sdl) SDL_ShowWindow(w->sdl);
                SendMessageA(window, WM_SHOWWINDOW, TRUE, 0);
            }
            if (!w->minimized) {
                w->minimized = true;
                if (w->sdl) SDL_MinimizeWindow(w->sdl);
                SendMessageA(window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0);
                SendMessageA(window, WM_SIZE, SIZE_MINIMIZED, 0);
            }
            break;
        default: {
            // Every other command shows and restores the window. Only SW_SHOWNOACTIVATE and
            // SW_SHOWNA leave activation alone.
            bool activate = command != SW_SHOWNOACTIVATE && command != SW_SHOWNA;
            if (!w->visible) {
                w->visible = true;
                if (w->sdl) SDL_ShowWindow(w->sdl);
                SendMessageA(window, WM_SHOWWINDOW, TRUE, 0);
                w->invalid = true;
            }
            if (wasMinimized) {
                w->minimized = false;
                if (w->sdl) SDL_RestoreWindow(w->sdl);
                clientRect(w, &c);
                SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
                w->invalid = true;
            }
            // A restored window is activated even when it already has the focus. Another
            // previously focused window is deactivated first, and the new window's WM_ACTIVATE
            // carries the previous handle in lParam.
            if (activate && (wasMinimized || focusedWindow() != window)) {
                HWND previous = focusedWindow();
                if (previous && previous != window) SendMessageA(previous, WM_ACTIVATE, WA_INACTIVE, 0);
                setFocusedWindow(window);
                SendMessageA(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), (LPARAM)previous);
            }
            // The first showing sends a restored WM_SIZE with the client size.
            if (!wasVisible) {
                clientRect(w, &c);
                SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
            }
            break;
        }
    }
    return wasVisible;
}

BOOL UpdateWindow(HWND window) {
    Window* w = lookup(window);
    if (!w) return FALSE;
    // Paints only a visible window whose invalid flag is set, and WM_PAINT is sent directly rather
    // than queued.
    if (w->visible && w->invalid) SendMessageA(window, WM_PAINT, 0, 0);
    return TRUE;
}

// The rectangle is ignored: the whole window becomes valid or invalid.
BOOL ValidateRect(HWND window, const RECT*) {
    Window* w = lookup(window);
    if (!w) return FALSE;
    w->invalid = false;
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    Window* w = lookup(window);
    if (!w) return FALSE;
    w->invalid = true;
    return TRUE;
}

// Returns the previous focus window, and a null argument clears the focus. Setting the focus to
// the window that already has it sends nothing. WM_KILLFOCUS names the new window and WM_SETFOCUS
// names the old one.
HWND SetFocus(HWND window) {
    HWND previous = focusedWindow();
    if (window && !lookup(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (window == previous) return previous;
    if (previous) SendMessageA(previous, WM_KILLFOCUS, (WPARAM)window, 0);
    setFocusedWindow(window);
    if (window) {
        Window* w = lookup(window);
        if (w->sdl && w->visible) SDL_RaiseWindow(w->sdl);
        SendMessageA(window, WM_SETFOCUS, (WPARAM)previous, 0);
    }
    return previous;
}

// Focus and activation are the same window here.
HWND GetFocus(void) { return focusedWindow(); }
HWND GetActiveWindow(void) { return focusedWindow(); }

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    Window* w = lookup(window);
    if (!w) return FALSE;
    w->title = text ? text : "";
    if (w->sdl) SDL_SetWindowTitle(w->sdl, w->title.c_str());
    return TRUE;
}

// The menu and the extended style are ignored. Example: {0, 0, 640, 480} with WS_OVERLAPPEDWINDOW
// becomes {-4, -27, 644, 484}.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT frame;
    frameOf(style, &frame);
    rect->left -= frame.left;
    rect->top -= frame.top;
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// Always sends WM_MOVE with the client area's top-left corner and then WM_SIZE, even when nothing
// changed. Negative sizes become zero.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    Window* w = lookup(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    w->outer = {x, y, x + width, y + height};
    placeSdlWindow(w);
    RECT c;
    clientRect(w, &c);
    SendMessageA(window, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
    SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
    if (repaint) w->invalid = true;
    return TRUE;
}

// The insert-after window is ignored. Moving keeps the size by shifting the right and bottom
// edges, and sizing measures from the new left and top.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    Window* w = lookup(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT r = w->outer;
    if (!(flags & SWP_NOMOVE)) {
        r.right += x - r.left;
        r.bottom += y - r.top;
        r.left = x;
        r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + (cx > 0 ? cx : 0);
        r.bottom = r.top + (cy > 0 ? cy : 0);
    }
    bool changed = r.left != w->outer.left || r.top != w->outer.top || r.right != w->outer.right ||
                   r.bottom != w->outer.bottom;
    w->outer = r;
    // Unlike MoveWindow, messages are sent only when the rectangle changed, and only those the
    // flags allow.
    if (changed) {
        placeSdlWindow(w);
        RECT c;
        clientRect(w, &c);
        if (!(flags & SWP_NOMOVE)) SendMessageA(window, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
        if (!(flags & SWP_NOSIZE))
            SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return TRUE;
}

// While full screen, this size is the back buffer's, because enterFullScreen sets the outer
// rectangle for it.
BOOL GetClientRect(HWND window, LPRECT rect) {
    Window* w = lookup(window);
    if (!w || !rect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT c;
    clientRect(w, &c);
    rect->left = rect->top = 0;
    rect->right = c.right - c.left;
    rect->bottom = c.bottom - c.top;
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    Window* w = lookup(window);
    if (!w || !rect) return FALSE;
    *rect = w->outer;
    return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
    Window* w = lookup(window);
    if (!w || !point) return FALSE;
    RECT c;
    clientRect(w, &c);
    point->x += c.left;
    point->y += c.top;
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
    Window* w = lookup(window);
    if (!w || !point) return FALSE;
    RECT c;
    clientRect(w, &c);
    point->x -= c.left;
    point->y -= c.top;
    return TRUE;
}

HWND WindowFromPoint(POINT point) { return windowAtScreenPoint(point); }

BOOL GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *point = cursorScreenPos();
    return TRUE;
}

// The screen position is recorded first. The SDL mouse is warped only when a window lies at that
// point, with the client coordinates mapped into the SDL window, which is the picture's place when
// full screen.
BOOL SetCursorPos(int x, int y) {
    POINT p = {x, y};
    setCursorScreenPos(p);
    HWND window = windowAtScreenPoint(p);
    Window* w = lookup(window);
    if (w && w->sdl) {
        RECT c;
        clientRect(w, &c);
        POINT inWindow = windowPoint(w, x - c.left, y - c.top);
        SDL_WarpMouseInWindow(w->sdl, inWindow.x, inWindow.y);
    }
    return TRUE;
}

// Only the screen width and height are answered, and every other index gives 0.
int GetSystemMetrics(int index) {
    int width, height;
    desktopSize(&width, &height);
    if (index == SM_CXSCREEN) return width;
    if (index == SM_CYSCREEN) return height;
    return 0;
}

// Only the default device, a null name, is answered. The two special modes give the desktop mode,
// and other numbers index SDL's mode list for display 0.
BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, LPDEVMODEA devMode) {
    if (!devMode || device || g_failDisplaySettings || !videoInit()) return FALSE;
    SDL_DisplayMode m;
    int ok = (mode == ENUM_CURRENT_SETTINGS || mode == ENUM_REGISTRY_SETTINGS) ? SDL_GetDesktopDisplayMode(0, &m)
             : mode < (DWORD)SDL_GetNumDisplayModes(0)                         ? SDL_GetDisplayMode(0, (int)mode, &m)
                                                                              : -1;
    if (ok != 0 || m.w <= 0 || m.h <= 0) return FALSE;
    memset(devMode, 0, sizeof(*devMode));
    snprintf((char*)devMode->dmDeviceName, CCHDEVICENAME, "%s", "DISPLAY1");
    devMode->dmSize = sizeof(DEVMODEA);
    devMode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    // A 24-bit format is reported as 32, and so is a format without a bit count. An unknown
    // refresh rate is reported as 60.
    devMode->dmBitsPerPel = SDL_BITSPERPIXEL(m.format) ? (DWORD)SDL_BITSPERPIXEL(m.format) : 32;
    if (devMode->dmBitsPerPel == 24) devMode->dmBitsPerPel = 32;
    devMode->dmPelsWidth = (DWORD)m.w;
    devMode->dmPelsHeight = (DWORD)m.h;
    devMode->dmDisplayFrequency = m.refresh_rate > 0 ? (DWORD)m.refresh_rate : 60;
    return TRUE;
}

// ---- cursors ------------------------------------------------------------------------------

namespace {

struct CursorEntry {
    WORD id;
    SDL_SystemCursor sdlId;
    SDL_Cursor* sdl;
};

// The system cursors LoadCursorA knows. A cursor handle is the address of its entry, and the SDL
// cursor is created on first use and kept.
CursorEntry g_cursors[] = {
    {32512, SDL_SYSTEM_CURSOR_ARROW, nullptr},     {32513, SDL_SYSTEM_CURSOR_IBEAM, nullptr},
    {32514, SDL_SYSTEM_CURSOR_WAIT, nullptr},      {32515, SDL_SYSTEM_CURSOR_CROSSHAIR, nullptr},
    {32516, SDL_SYSTEM_CURSOR_ARROW, nullptr},     {32646, SDL_SYSTEM_CURSOR_SIZEALL, nullptr},
    {32648, SDL_SYSTEM_CURSOR_NO, nullptr},        {32649, SDL_SYSTEM_CURSOR_HAND, nullptr},
};
HCURSOR g_currentCursor = nullptr;
// g_cursorSet stays false until SetCursor is first called, so until then ShowCursor treats a
// cursor as present.
bool g_cursorSet = false;
// The display counter ShowCursor adjusts: the cursor shows while it is zero or more.
int g_showCount = 0;

}  // namespace

// Only integer ids with a null instance are accepted, so program cursors from resources are not.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (instance || !IS_INTRESOURCE(name)) return nullptr;
    for (CursorEntry& c : g_cursors)
        if (c.id == (WORD)(ULONG_PTR)name) return (HCURSOR)&c;
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = g_currentCursor;
    CursorEntry* entry = nullptr;
    for (CursorEntry& c : g_cursors)
        if ((HCURSOR)&c == cursor) entry = &c;
    // A handle that LoadCursorA did not return changes nothing, while null hides the cursor.
    if (cursor && !entry) return previous;
    g_currentCursor = cursor;
    g_cursorSet = true;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        if (entry) {
            if (!entry->sdl) entry->sdl = SDL_CreateSystemCursor(entry->sdlId);
            if (entry->sdl) SDL_SetCursor(entry->sdl);
            SDL_ShowCursor(g_showCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
        } else {
            SDL_ShowCursor(SDL_DISABLE);
        }
    }
    return previous;
}

// Example: from the initial 0, ShowCursor(FALSE) returns -1 and hides the cursor. ShowCursor(TRUE)
// then brings the count back to 0 and shows it again, unless SetCursor(nullptr) was called.
int ShowCursor(BOOL show) {
    g_showCount += show ? 1 : -1;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(g_showCount >= 0 && (!g_cursorSet || g_currentCursor) ? SDL_ENABLE : SDL_DISABLE);
    return g_showCount;
}

// Nothing is shown or waited for: the text goes to stderr, a yes/no box answers yes, and any other
// box answers OK.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
    fflush(stderr);
    if ((type & 0xF) == MB_YESNO) return IDYES;
    return IDOK;
}

// ---- rectangles ---------------------------------------------------------------------------

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT dst, const RECT* src) {
    if (!dst || !src) return FALSE;
    *dst = *src;
    return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

// A null rectangle counts as empty.
BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }

// Without overlap, dst is emptied and FALSE is returned.
BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    RECT r = {a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
              a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

// An empty rectangle takes no part in the union.
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    if (IsRectEmpty(a)) {
        if (IsRectEmpty(b)) {
            SetRectEmpty(dst);
            return FALSE;
        }
        *dst = *b;
        return TRUE;
    }
    if (IsRectEmpty(b)) {
        *dst = *a;
        return TRUE;
    }
    RECT r = {a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
              a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom};
    *dst = r;
    return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// The right and bottom edges lie outside the rectangle.
BOOL PtInRect(const RECT* rect, POINT point) {
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

}  // extern "C"

// Under LeakSanitizer: thread-local storage is not scanned for pointers. The exit scan of the
// GL driver's dynamic thread-local blocks crashes in GCC 12's runtime once llvmpipe has
// compiled some kinds of programs (a runtime fault, not one of the program's); leaving
// those roots out can only report more, never hide a leak.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

// Under LeakSanitizer: allocations the window system, SDL, the sound server's client library and
// the Mesa GL driver keep for the life of the process (they are not ours to free) are not leaks
// of the program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libSDL2\n"
           "leak:libEGL_mesa\n"
           "leak:libGLX_mesa\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libglapi\n"
           "leak:libX11\n"
           "leak:libxcb\n"
           "leak:libdbus\n"
           "leak:libpulse\n"
           "leak:swrast_dri\n"
           // The C library's own records of loaded libraries and of thread-specific data
           // (found through thread-local storage, which is not scanned: see above).
           "leak:_dl_map_object_deps\n"
           "leak:add_to_global_resize\n"
           "leak:pthread_setspecific\n";
}
