// A full-screen GL device on a display (X11; scripts/test.d/20-platform-windows.sh runs these
// under Xvfb at 1024 x 768 and at 1280 x 1024): the picture covers the screen, scaled with its
// aspect kept, Reset to a window and back in any order (also after a loss) gives the framed
// window or the covered screen again, and mouse positions reach the program in the back
// buffer's pixels. The screen is read with ImageMagick's `import -window root`, the pointer
// moved and clicked with xdotool. Where windows are not shown (the offscreen driver) or a tool
// is missing, the cases are skipped.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dinput.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "gl_device_fixture.h"
#include "platform/src/win32/video.h"

namespace {

bool haveTool(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

std::vector<MSG> g_messages;

LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m = {window, message, wParam, lParam, 0, {0, 0}};
    g_messages.push_back(m);
    return DefWindowProcA(window, message, wParam, lParam);
}

// An RGB picture: of the screen, of what should be on it, or the presented one.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

// Where the picture should be: as large as the screen holds it with its aspect, centred.
void expectedPlace(int sw, int sh, int bw, int bh, double* left, double* top, double* w, double* h) {
    double scale = std::min((double)sw / bw, (double)sh / bh);
    *w = std::round(bw * scale);
    *h = std::round(bh * scale);
    *left = std::floor((sw - *w) / 2);
    *top = std::floor((sh - *h) / 2);
}

class FullScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* driver = trv::win::videoInit() ? trv::win::videoDriver() : nullptr;
        if (!driver || strcmp(driver, "x11") != 0) {
            GTEST_SKIP() << "no X display: nothing to look at";
        }
        if (!haveTool("import") || !haveTool("xdotool")) {
            GTEST_SKIP() << "ImageMagick's import or xdotool is not installed";
        }
        setenv("TRV_GL_CHECK", "1", 0);
        g_messages.clear();
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = recordingProc;
        wc.lpszClassName = "FullScreenTest";
        RegisterClassExA(&wc);
        // As the player makes it: a framed window of 960 x 720 at the top left.
        RECT r = {0, 0, 960, 720};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExA(WS_EX_LEFT, "FullScreenTest", "full screen", WS_OVERLAPPEDWINDOW, 0, 0,
                                 r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS p = presentParameters(640, 480, window, false);
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
                  D3D_OK);
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        SetFocus(window);
        trv::win::desktopSize(&screenWidth, &screenHeight);
        snprintf(shotPath, sizeof(shotPath), "/tmp/trv_fullscreen_%d.rgb", (int)getpid());
    }

    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) d3d->Release();
        if (window) DestroyWindow(window);
        UnregisterClassA("FullScreenTest", nullptr);
        unlink(shotPath);
        pump(0);
        EXPECT_EQ(trv::glErrorCount(), 0u);
    }

    // Dispatches what arrives for `ms` milliseconds, or until a message of the kind arrived.
    bool pump(DWORD ms, UINT until = 0, MSG* out = nullptr) {
        DWORD start = SDL_GetTicks();
        do {
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageA(&m);
                if (until && m.message == until) {
                    if (out) *out = m;
                    return true;
                }
            }
            SDL_Delay(1);
        } while (SDL_GetTicks() - start < ms);
        return false;
    }

    // Reset as the device layer's reset does it: the present parameters, then the window moved
    // so that its client area of the size lies at the top left.
    HRESULT reset(bool windowed, UINT width, UINT height) {
        D3DPRESENT_PARAMETERS p = presentParameters(width, height, window, windowed);
        HRESULT hr = device->Reset(&p);
        RECT r = {0, 0, (LONG)width, (LONG)height};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        if (windowed) SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE);
        return hr;
    }

    // A picture of coloured blocks of 40 x 40 with a white cross at (100, 60), presented.
    void presentPattern(UINT width, UINT height) {
        for (UINT y = 0; y < height; y += 40) {
            for (UINT x = 0; x < width; x += 40) {
                D3DRECT r = {(LONG)x, (LONG)y, (LONG)(x + 40), (LONG)(y + 40)};
                D3DCOLOR c = D3DCOLOR_XRGB((x * 7) & 0xFF, (y * 5) & 0xFF, ((x + y) * 3) & 0xFF);
                device->Clear(1, &r, D3DCLEAR_TARGET, c, 1.0f, 0);
            }
        }
        D3DRECT cross[2] = {{90, 59, 111, 61}, {99, 50, 101, 71}};
        device->Clear(2, cross, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }

    // The presented picture as GetFrontBufferData gives it (the frame dump's pixels).
    Image frontBuffer(UINT width, UINT height) {
        Image s;
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface,
                                                       nullptr)))
            return s;
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(device->GetFrontBufferData(0, surface)) && SUCCEEDED(surface->LockRect(&locked, nullptr, 0))) {
            s.width = (int)width;
            s.height = (int)height;
            s.rgb.resize((size_t)width * height * 3);
            for (UINT y = 0; y < height; ++y) {
                const unsigned char* row = (const unsigned char*)locked.pBits + (size_t)y * locked.Pitch;
                for (UINT x = 0; x < width; ++x) {
                    unsigned char* o = &s.rgb[((size_t)y * width + x) * 3];
                    o[0] = row[x * 4 + 2];
                    o[1] = row[x * 4 + 1];
                    o[2] = row[x * 4 + 0];
                }
            }
            surface->UnlockRect();
        }
        surface->Release();
        return s;
    }

    Image screenshot() {
        Image s;
        std::string command = std::string("import -window root -depth 8 rgb:") + shotPath + " 2>/dev/null";
        if (system(command.c_str()) != 0) return s;
        FILE* f = fopen(shotPath, "rb");
        if (!f) return s;
        s.width = screenWidth;
        s.height = screenHeight;
        s.rgb.resize((size_t)screenWidth * screenHeight * 3);
        size_t got = fread(s.rgb.data(), 1, s.rgb.size(), f);
        fclose(f);
        if (got != s.rgb.size()) s.rgb.clear();
        return s;
    }

    // The screen as it should look: black, with the picture scaled by linear filtering into
    // (left, top, w, h).
    Image expectedScreen(const Image& picture, double left, double top, double w, double h) {
        Image s;
        s.width = screenWidth;
        s.height = screenHeight;
        s.rgb.assign((size_t)screenWidth * screenHeight * 3, 0);
        for (int y = (int)top; y < (int)(top + h); ++y) {
            double v = (y + 0.5 - top) * picture.height / h - 0.5;
            int y0 = (int)std::floor(v);
            double fy = v - y0;
            int ya = std::max(0, std::min(picture.height - 1, y0));
            int yb = std::max(0, std::min(picture.height - 1, y0 + 1));
            for (int x = (int)left; x < (int)(left + w); ++x) {
                double u = (x + 0.5 - left) * picture.width / w - 0.5;
                int x0 = (int)std::floor(u);
                double fx = u - x0;
                int xa = std::max(0, std::min(picture.width - 1, x0));
                int xb = std::max(0, std::min(picture.width - 1, x0 + 1));
                unsigned char* o = &s.rgb[((size_t)y * screenWidth + x) * 3];
                for (int c = 0; c < 3; ++c) {
                    double top2 = picture.at(xa, ya)[c] * (1 - fx) + picture.at(xb, ya)[c] * fx;
                    double bottom2 = picture.at(xa, yb)[c] * (1 - fx) + picture.at(xb, yb)[c] * fx;
                    o[c] = (unsigned char)std::lround(top2 * (1 - fy) + bottom2 * fy);
                }
            }
        }
        return s;
    }

    // Pixels of the screenshot further than 2 levels in a channel from the expected screen.
    static long differing(const Image& shot, const Image& expected) {
        if (shot.rgb.size() != expected.rgb.size()) return -1;
        long n = 0;
        for (size_t i = 0; i < shot.rgb.size(); i += 3) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs((int)shot.rgb[i + c] - (int)expected.rgb[i + c]));
            if (d > 2) ++n;
        }
        return n;
    }

    // Presents the pattern and reads the screen until it shows `expected` (the window system
    // may take a moment to place the window); the pixels that differ last.
    long showsOnScreen(UINT width, UINT height, const Image& expected) {
        long last = -1;
        for (int attempt = 0; attempt < 10; ++attempt) {
            presentPattern(width, height);
            pump(attempt ? 50 : 0);
            last = differing(screenshot(), expected);
            if (last == 0) break;
        }
        return last;
    }

    // The window's place on the X server as the server has it (not as SDL believes it):
    // left, top, width, height.
    bool serverGeometry(RECT* r) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(trv::win::sdlWindow(window), &info) || info.subsystem != SDL_SYSWM_X11) return false;
        std::string command = "xdotool getwindowgeometry --shell " + std::to_string((unsigned long)info.info.x11.window);
        FILE* p = popen(command.c_str(), "r");
        if (!p) return false;
        long v[4] = {-1, -1, -1, -1};
        char line[128];
        while (fgets(line, sizeof(line), p)) {
            sscanf(line, "X=%ld", &v[0]);
            sscanf(line, "Y=%ld", &v[1]);
            sscanf(line, "WIDTH=%ld", &v[2]);
            sscanf(line, "HEIGHT=%ld", &v[3]);
        }
        pclose(p);
        *r = {(LONG)v[0], (LONG)v[1], (LONG)v[2], (LONG)v[3]};
        return v[3] >= 0;
    }

    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    int screenWidth = 0, screenHeight = 0;
    char shotPath[64] = {};
};

}  // namespace

TEST_F(FullScreenTest, PictureCoversTheScreenInEveryOrderOfModeChanges) {
    struct Step {
        const char* what;
        bool lose;  // the device is lost before the Reset
        bool windowed;
        UINT width, height;
        bool look;  // the screen is read too (the window's place on the server always)
    };
    const Step steps[] = {
        {"created full screen at 640 x 480", false, false, 640, 480, true},
        {"Alt+Enter: a window of 640 x 480", false, true, 640, 480, true},
        {"2: full screen at 1024 x 768", false, false, 1024, 768, true},
        {"Alt+Enter from 1024 x 768 full screen", false, true, 640, 480, false},
        {"Alt+Enter back to full screen", false, false, 640, 480, false},
        {"2 after a device loss", true, false, 1024, 768, false},
        {"Alt+Enter after a device loss", true, true, 640, 480, false},
        {"full screen after a device loss", true, false, 640, 480, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (&step != steps) {
            if (step.lose) {
                trv::loseDevice(device);
                EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
                EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
            }
            ASSERT_EQ(reset(step.windowed, step.width, step.height), D3D_OK);
        }
        presentPattern(step.width, step.height);
        pump(20);
        // The program's view stays the back buffer's.
        RECT client;
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, (LONG)step.width);
        EXPECT_EQ(client.bottom, (LONG)step.height);
        Uint32 flags = SDL_GetWindowFlags(trv::win::sdlWindow(window));
        RECT place;
        ASSERT_TRUE(serverGeometry(&place));
        if (step.windowed) {
            // A framed window of the back buffer's size where the program put its client area.
            EXPECT_FALSE(flags & SDL_WINDOW_FULLSCREEN);
            EXPECT_FALSE(flags & SDL_WINDOW_BORDERLESS);
            POINT origin = {0, 0};
            ClientToScreen(window, &origin);
            EXPECT_EQ(place.left, origin.x);
            EXPECT_EQ(place.top, origin.y);
            EXPECT_EQ(place.right, (LONG)step.width);
            EXPECT_EQ(place.bottom, (LONG)step.height);
        } else {
            EXPECT_TRUE(flags & SDL_WINDOW_FULLSCREEN);
            EXPECT_EQ(place.left, 0);
            EXPECT_EQ(place.top, 0);
            EXPECT_EQ(place.right, screenWidth);
            EXPECT_EQ(place.bottom, screenHeight);
        }
        if (!step.look) continue;
        Image expected;
        if (step.windowed) {
            // The front buffer of a windowed device is the screen with the client area at its
            // place and black around it (the root window's black).
            expected = frontBuffer(screenWidth, screenHeight);
            ASSERT_EQ(expected.width, screenWidth);
        } else {
            Image picture = frontBuffer(step.width, step.height);
            ASSERT_EQ(picture.width, (int)step.width);
            double left, top, w, h;
            expectedPlace(screenWidth, screenHeight, (int)step.width, (int)step.height, &left, &top, &w, &h);
            expected = expectedScreen(picture, left, top, w, h);
        }
        EXPECT_EQ(showsOnScreen(step.width, step.height, expected), 0)
            << "screen " << screenWidth << " x " << screenHeight;
    }
}

TEST_F(FullScreenTest, MousePositionsArriveInBackBufferPixels) {
    presentPattern(640, 480);
    pump(50);
    // DirectInput's mouse beside the window messages: its motion is in the same pixels.
    IDirectInput8A* input = nullptr;
    ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, (void**)&input, nullptr),
              DI_OK);
    IDirectInputDevice8A* mouse = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
    ASSERT_EQ(mouse->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    double left, top, w, h;
    expectedPlace(screenWidth, screenHeight, 640, 480, &left, &top, &w, &h);
    struct Point {
        double fx, fy;  // where on the screen, as a fraction of its size
    };
    const Point points[] = {{0.1, 0.8}, {0.5, 0.5}, {0.93, 0.07}, {0.0, 0.0}, {0.999, 0.999}, {0.37, 0.61}};
    int lastX = -1, lastY = -1;
    for (const Point& p : points) {
        int sx = (int)(p.fx * (screenWidth - 1)), sy = (int)(p.fy * (screenHeight - 1));
        SCOPED_TRACE(testing::Message() << "screen point " << sx << ", " << sy);
        // The back buffer's pixel under the screen pixel (on a bar: the picture's edge).
        int bx = (int)std::floor((sx + 0.5 - left) * 640 / w), by = (int)std::floor((sy + 0.5 - top) * 480 / h);
        bx = std::max(0, std::min(639, bx));
        by = std::max(0, std::min(479, by));
        DIMOUSESTATE2 before;
        mouse->GetDeviceState(sizeof(before), &before);
        std::string command = "xdotool mousemove --sync " + std::to_string(sx) + " " + std::to_string(sy) + " click 1";
        ASSERT_EQ(system(command.c_str()), 0);
        g_messages.clear();
        MSG down;
        ASSERT_TRUE(pump(3000, WM_LBUTTONDOWN, &down));
        EXPECT_EQ((int)(short)LOWORD(down.lParam), bx);
        EXPECT_EQ((int)(short)HIWORD(down.lParam), by);
        const MSG* move = nullptr;
        for (const MSG& m : g_messages)
            if (m.message == WM_MOUSEMOVE) move = &m;
        ASSERT_NE(move, nullptr);
        EXPECT_EQ((int)(short)LOWORD(move->lParam), bx);
        EXPECT_EQ((int)(short)HIWORD(move->lParam), by);
        POINT cursor;
        GetCursorPos(&cursor);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        EXPECT_EQ(cursor.x - origin.x, bx);
        EXPECT_EQ(cursor.y - origin.y, by);
        DIMOUSESTATE2 state;
        ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
        // The motion from the last point, in back-buffer pixels (a fraction of a pixel is
        // carried over, so within one).
        if (lastX >= 0 && sx != lastX) {
            double want = (sx - lastX) * 640 / w, wantY = (sy - lastY) * 480 / h;
            EXPECT_NEAR(state.lX, want, 1.0);
            EXPECT_NEAR(state.lY, wantY, 1.0);
        }
        lastX = sx;
        lastY = sy;
    }
    mouse->Unacquire();
    mouse->Release();
    input->Release();
}

TEST(FullScreenPicture, FitsTheDisplayWithItsAspectKept) {
    struct Case {
        int displayWidth, displayHeight, width, height;
        RECT shown;
    };
    const Case cases[] = {
        {1024, 768, 640, 480, {0, 0, 1024, 768}},     // the same shape: covered
        {1280, 1024, 640, 480, {0, 32, 1280, 992}},   // bars above and below
        {1920, 1080, 640, 480, {240, 0, 1680, 1080}}, // bars left and right
        {1280, 1024, 1024, 768, {0, 32, 1280, 992}},
        {800, 600, 1024, 768, {0, 0, 800, 600}},      // a smaller display: scaled down
        {800, 480, 1024, 768, {80, 0, 720, 480}},
        {640, 480, 640, 480, {0, 0, 640, 480}},
        {1366, 768, 1024, 768, {171, 0, 1195, 768}},  // an odd bar width: the extra column right
        {0, 768, 640, 480, {0, 0, 0, 0}},             // no display: nothing shown
    };
    for (const Case& c : cases) {
        RECT r = trv::win::fitPicture(c.displayWidth, c.displayHeight, c.width, c.height);
        EXPECT_TRUE(EqualRect(&r, &c.shown))
            << c.width << " x " << c.height << " on " << c.displayWidth << " x " << c.displayHeight << ": got "
            << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom;
    }
}
