// The frame grabber on the demo: a BMP grab of a presented frame of the main scene is the frame
// dump's picture of the same frame, pixel for pixel, grabbed from the front buffer after Present
// and from a lockable back buffer before Present. The demo plays headless at 640 x 480 on the GL
// device, full screen, on the virtual clock (1/32 s a frame: frame 117 is the main scene's first).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/base.h"
#include "base/main.h"
#include "obr/dx.h"
#include "obr/engine.h"
#include "obr/gdiinput.h"
#include "obr/support/draw_spy.h"
#include "obr/videograbber.h"
#include "sound/sounddevice.h"
#include "support/temp_folder.h"
#include "trv/clock.h"

namespace {

namespace fs = std::filesystem;

const int FRONT_FRAME = 130;  // grabbed from the front buffer after its Present
const int BACK_FRAME = 140;   // grabbed from the back buffer before its Present

// Passes every call on; before the Present of frame `backFrame` the back-buffer grabber grabs.
class GrabbingDevice : public DrawSpy {
public:
    GrabbingDevice(IDirect3DDevice9* inner, VideoGrabber** grabber, int backFrame)
        : DrawSpy(inner), m_grabber(grabber), m_backFrame(backFrame) {}
    HRESULT WINAPI Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                           const RGNDATA* dirtyRegion) override {
        if (++m_presents == m_backFrame && *m_grabber) (*m_grabber)->grabFrame(m_presents);
        return DrawSpy::Present(sourceRect, destRect, destWindow, dirtyRegion);
    }

private:
    VideoGrabber** m_grabber;
    int m_backFrame;
    int m_presents = 0;
};

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
    return out;
}

std::string dumpOf(const std::string& folder, int frame) {
    char name[32];
    snprintf(name, sizeof name, "/frame%06d.png", frame);
    return folder + name;
}

}  // namespace

TEST(DemoGrabs, BmpGrabsEqualTheFrameDumpsOfTheMainScene) {
    if (run("command -v compare").empty()) GTEST_SKIP() << "ImageMagick's compare is not installed";
    TempFolder work;
    for (const auto& entry : fs::directory_iterator(TRV_RUN_DIR)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".fx" || ext == ".fxh" || entry.path().filename() == "data.dpk")
            fs::copy_file(entry.path(), work / entry.path().filename().string());
    }
    fs::create_directories(work / "dump");
    fs::create_directories(work / "grabs");
    // The grabs are named relative to the test's own folder: a name of the build folder's length
    // would run into the grabber's name limit by itself.
    fs::current_path(work.path());
    setenv("TRV_VIDEO_DRIVER", "offscreen", 1);
    setenv("TRV_FRAME_DUMP", (work / "dump").c_str(), 1);
    const std::string frames = std::to_string(FRONT_FRAME) + "," + std::to_string(BACK_FRAME);
    setenv("TRV_FRAME_DUMP_FRAMES", frames.c_str(), 1);
    unsetenv("DISPLAY");
    trv::clockUseVirtual(31250000);

    Dx dx;
    dx.config->windowed = false;
    dx.config->resolutionWidth = 640;
    dx.config->resolutionHeight = 480;
    DisplaySetup setup(&dx);
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "TrevantoGrabTest";
    RegisterClassExA(&wc);
    ASSERT_TRUE(dx.init("", "", "") && setup.run(0) && dx.create("TrevantoGrabTest", nullptr));
    // A back buffer the grabber can lock.
    DxDevice* device = dx.getDevice(0);
    ASSERT_NE(device, nullptr);
    device->m_presentParameters[0].Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(device->reset(), D3D_OK);
    {
        Engine engine(&dx);
        IDirect3DDevice9* real = engine.d3ddevice;
        VideoGrabber* back = nullptr;
        GrabbingDevice spy(real, &back, BACK_FRAME);
        engine.d3ddevice = &spy;
        // The grabbers' mode follows the back buffer's format: A8R8G8B8 grabs the back buffer.
        const D3DFORMAT format = dx.config->backBufferFormat;
        dx.config->backBufferFormat = D3DFMT_X8R8G8B8;
        VideoGrabber front(&engine, dx.config);
        dx.config->backBufferFormat = D3DFMT_A8R8G8B8;
        VideoGrabber backGrabber(&engine, dx.config);
        dx.config->backBufferFormat = format;
        ASSERT_FALSE(front.usesBackBuffer());
        {
            Base base(&engine);
            NullSoundDevice sound;
            ASSERT_TRUE(base.init(&sound));
            backGrabber.setFrameFileName("grabs/back.bmp");
            ASSERT_TRUE(backGrabber.usesBackBuffer());
            back = &backGrabber;
            front.setFrameFileName("grabs/front.bmp");
            GDIInput input;
            for (int frame = 1; frame <= BACK_FRAME && !base.isDone(); ++frame) {
                base.renderFrame();
                if (frame == FRONT_FRAME) front.grabFrontFrame(frame);
                base.handleInput(&input);
            }
            back = nullptr;
            base.release();
        }
        engine.d3ddevice = real;
    }
    dx.release();

    struct Case {
        const char* grab;
        int frame;
    };
    for (const Case& c : {Case{"grabs/front", FRONT_FRAME}, Case{"grabs/back", BACK_FRAME}}) {
        SCOPED_TRACE(c.grab);
        const std::string bmp = work / (std::string(c.grab) + "0" + std::to_string(c.frame) + ".bmp");
        const std::string png = dumpOf(work / "dump", c.frame);
        ASSERT_TRUE(fs::exists(bmp)) << bmp;
        ASSERT_TRUE(fs::exists(png)) << png;
        EXPECT_EQ(run("identify -format '%m %w %h' '" + bmp + "' 2>&1"), "BMP3 640 480");
        EXPECT_EQ(run("compare -metric AE '" + bmp + "' '" + png + "' null: 2>&1"), "0");
        // Not a blank frame: the main scene shows several colours.
        EXPECT_GT(atoi(run("identify -format '%k' '" + png + "'").c_str()), 16);
    }
}
