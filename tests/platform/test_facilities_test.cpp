// The layer's test facilities: the virtual clock stepped by Present, the frame dump, the input
// script, device-loss injection at a frame, and reading back frames.
#include <mmsystem.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "gl_device_fixture.h"
#include "trv/clock.h"

namespace {

// Settings are read once per process, so each facility is checked in a test of its own with
// the setting made before the first use (every test case runs in its own process under ctest).
class FacilityTest : public GLDeviceTest {
protected:
    void present() { ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK); }
};

std::string tempFolder(const char* name) {
    std::string path = std::string(testing::TempDir()) + name;
    mkdir(path.c_str(), 0755);
    return path;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

TEST_F(FacilityTest, PresentStepsTheVirtualClock) {
    trv::clockUseVirtual(20000000);  // 20 ms per frame
    DWORD before = timeGetTime();
    LARGE_INTEGER c0, c1;
    QueryPerformanceCounter(&c0);
    present();
    present();
    QueryPerformanceCounter(&c1);
    EXPECT_EQ(timeGetTime() - before, 40u);
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, 40000000);
}

TEST_F(FacilityTest, FrontBufferAndRenderTargetDataReadThePicture) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(W, H, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(((DWORD*)locked.pBits)[0] & 0xFFFFFF, 0x336699u);
    copy->UnlockRect();
    present();
    // Windowed: the front buffer comes desktop-sized, the client area at its place.
    const UINT DW = (UINT)GetSystemMetrics(SM_CXSCREEN), DH = (UINT)GetSystemMetrics(SM_CYSCREEN);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(DW, DH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
    ASSERT_EQ(front->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(((DWORD*)((char*)locked.pBits + (origin.y + H - 1) * locked.Pitch))[origin.x + W - 1], 0xFF336699u);
    front->UnlockRect();
    EXPECT_EQ(device->GetRenderTargetData(back, front), D3DERR_INVALIDCALL);  // formats differ
    front->Release();
    copy->Release();
    back->Release();
}

// A fixture that makes one setting before the device exists and removes it afterwards.
template <const char* const* SETTINGS>
class WithSettings : public FacilityTest {
protected:
    void SetUp() override {
        for (const char* const* s = SETTINGS; *s; s += 2) setenv(s[0], s[1], 1);
        FacilityTest::SetUp();
    }
    void TearDown() override {
        FacilityTest::TearDown();
        for (const char* const* s = SETTINGS; *s; s += 2) unsetenv(s[0]);
    }
};

std::string g_frames = tempFolder("frames");
const char* const DUMP[] = {"TRV_FRAME_DUMP", g_frames.c_str(), "TRV_FRAME_DUMP_FRAMES", "2,4-5", nullptr};
const char* const LOSS[] = {"TRV_LOSE_DEVICE_AT", "2", nullptr};
const char* const SCRIPT[] = {"TRV_INPUT_SCRIPT", "# comment\n1 press ESCAPE; 2 down LEFT\n3 up LEFT; 2 sideways X",
                              nullptr};
typedef WithSettings<DUMP> FrameDumpTest;
typedef WithSettings<LOSS> LossAtFrameTest;
typedef WithSettings<SCRIPT> InputScriptTest;

TEST_F(FrameDumpTest, WritesTheListedFrames) {
    for (int i = 0; i < 6; ++i) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | (DWORD)(i * 40), 1.0f, 0);
        present();
    }
    // Frames count from 1 in the process; the listed ones exist, the others do not.
    EXPECT_TRUE(fileExists(g_frames + "/frame000002.png"));
    EXPECT_TRUE(fileExists(g_frames + "/frame000004.png"));
    EXPECT_TRUE(fileExists(g_frames + "/frame000005.png"));
    EXPECT_FALSE(fileExists(g_frames + "/frame000003.png"));
    EXPECT_FALSE(fileExists(g_frames + "/frame000006.png"));
    FILE* f = fopen((g_frames + "/frame000002.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char signature[8];
    ASSERT_EQ(fread(signature, 1, 8, f), 8u);
    fclose(f);
    EXPECT_EQ(signature[1], 'P');
    EXPECT_EQ(signature[2], 'N');
}

TEST_F(LossAtFrameTest, ReportsLostFromThatFrame) {
    present();
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    present();  // frame 2: lost from here
    D3DPRESENT_PARAMETERS p = parameters(true);
    EXPECT_EQ(device->Reset(&p), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // The window's queue was woken, so a loop waiting for a message goes on.
    MSG m;
    EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(device->Reset(&p), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

TEST_F(InputScriptTest, InjectsKeysAtFrames) {
    ShowWindow(window, SW_SHOW);
    MSG m;
    std::vector<std::pair<UINT, WPARAM>> keys;
    const size_t expected[] = {0, 2, 3, 4};
    for (int frame = 0; frame < 4; ++frame) {
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_KEYDOWN || m.message == WM_KEYUP) keys.push_back({m.message, m.wParam});
            DispatchMessageA(&m);  // the default procedure validates the window (WM_PAINT)
        }
        EXPECT_EQ(keys.size(), expected[frame]) << "after frame " << frame;
        present();
    }
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], (std::pair<UINT, WPARAM>(WM_KEYDOWN, VK_ESCAPE)));
    EXPECT_EQ(keys[1], (std::pair<UINT, WPARAM>(WM_KEYUP, VK_ESCAPE)));
    EXPECT_EQ(keys[2], (std::pair<UINT, WPARAM>(WM_KEYDOWN, VK_LEFT)));
    EXPECT_EQ(keys[3], (std::pair<UINT, WPARAM>(WM_KEYUP, VK_LEFT)));
}
