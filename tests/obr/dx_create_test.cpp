// Dx::create, Dx::reset and the device records, over a scripted Direct3D object whose devices
// are the layer's recording devices.
#include <float.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "obr/dx.h"
#include "support/dx_fixture.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "support/scripted_dx.h"

using ::testing::HasSubstr;

namespace {

// Windowed unless a test says otherwise.
struct DxSetUp : ScriptedDx {
    // The adapter count goes to the scripted Direct3D; windowed mode is set on the config before
    // any test runs create.
    explicit DxSetUp(int adapters = 1) : ScriptedDx(adapters) { dx->config->windowed = true; }
};

// _controlfp(0, 0) reads the control word without changing it; the mask keeps only the precision
// bits.
unsigned precision() { return _controlfp(0, 0) & _MCW_PC; }

TEST(DxCreate, WindowedDeviceWithItsPresentParametersAndLogLine) {
    DxSetUp s;
    LogCapture log;
    ASSERT_TRUE(s.create());
    EXPECT_THAT(log.text(), HasSubstr("trying to create the d3d device for adapter 0... "
                                      "succeeded!\n"));
    ASSERT_EQ(s.dx->getNumDevices(), 1);
    DxDevice* device = s.dx->getDevice(0);
    ASSERT_NE(device->m_device, nullptr);
    // The device record holds the first recording device that the scripted Direct3D made.
    EXPECT_EQ(device->m_device, s.d3d->devicesMade[0]);
    EXPECT_EQ(device->m_numHeads, 1u);
    EXPECT_EQ(device->m_deviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(device->m_adapter, s.dx->getAdapter(0));
    ASSERT_EQ(device->m_windows.getSize(), 1);
    HWND window = device->m_windows[0];
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    // The created window's client area is expected to be 960 by 720.
    EXPECT_EQ(client.right - client.left, 960);
    EXPECT_EQ(client.bottom - client.top, 720);

    ASSERT_EQ(s.d3d->createCalls.size(), 1u);
    const ScriptedD3D::CreateCall& call = s.d3d->createCalls[0];
    EXPECT_EQ(call.adapter, 0u);
    EXPECT_EQ(call.deviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(call.focusWindow, window);
    // Hardware vertex processing plus multithreaded is the default flag set.
    EXPECT_EQ(call.flags, (DWORD)(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED));
    const D3DPRESENT_PARAMETERS& pp = call.parameters;
    EXPECT_TRUE(pp.Windowed);
    // Zero back-buffer sizes in windowed mode let Direct3D take the window's client size.
    EXPECT_EQ(pp.BackBufferWidth, 0u);
    EXPECT_EQ(pp.BackBufferHeight, 0u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_EQ(pp.BackBufferCount, 2u);
    EXPECT_EQ(pp.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(pp.hDeviceWindow, window);
    EXPECT_TRUE(pp.EnableAutoDepthStencil);
    EXPECT_EQ(pp.AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(pp.Flags, (DWORD)D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL);
    EXPECT_EQ(pp.PresentationInterval, (UINT)D3DPRESENT_INTERVAL_DEFAULT);
    EXPECT_EQ(pp.MultiSampleType, D3DMULTISAMPLE_NONE);
    ASSERT_NE(device->m_autoDepthStencilDesc, nullptr);
    EXPECT_EQ(device->m_autoDepthStencilDesc->format, D3DFMT_D24S8);
}

TEST(DxCreate, FullScreenDeviceTakesTheResolutionAndMultisampling) {
    DxSetUp s;
    s.dx->config->windowed = false;
    s.dx->config->resolutionWidth = 800;
    s.dx->config->resolutionHeight = 600;
    s.dx->config->multisampleType = D3DMULTISAMPLE_4_SAMPLES;
    ASSERT_TRUE(s.create());
    const D3DPRESENT_PARAMETERS& pp = s.d3d->createCalls[0].parameters;
    EXPECT_FALSE(pp.Windowed);
    EXPECT_EQ(pp.BackBufferWidth, 800u);
    EXPECT_EQ(pp.BackBufferHeight, 600u);
    // A refresh rate of 0 leaves the choice to the adapter's default.
    EXPECT_EQ(pp.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(pp.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
    EXPECT_EQ(pp.MultiSampleQuality, 0u);
}

TEST(DxCreate, BehaviourFlagsFollowTheShaderVersionAndTheConfiguration) {
    const struct {
        DWORD vertexShaderVersion;
        bool software, pure;
        DWORD flags;
    } cases[] = {
        {0xFFFE0300, false, false, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {0xFFFE0101, false, false, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {0xFFFE0100, false, false, D3DCREATE_MIXED_VERTEXPROCESSING},
        {0, false, false, D3DCREATE_MIXED_VERTEXPROCESSING},
        {0xFFFE0300, true, false, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {0xFFFE0300, true, true, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE},
    };
    // A fresh set-up for each case, so every create starts from its own scripted Direct3D and
    // config.
    for (const auto& c : cases) {
        DxSetUp s;
        s.d3d->adapters[0].caps.VertexShaderVersion = c.vertexShaderVersion;
        s.dx->config->softwareVertexProcessing = c.software;
        s.dx->config->pureDevice = c.pure;
        ASSERT_TRUE(s.create());
        // Each case's expected flags gain D3DCREATE_MULTITHREADED, so it is added in every
        // combination.
        EXPECT_EQ(s.d3d->createCalls[0].flags, c.flags | D3DCREATE_MULTITHREADED)
            << std::hex << c.vertexShaderVersion << " " << c.software << c.pure;
    }
}

TEST(DxCreate, AFailingFirstCreateDeviceIsTriedOnceMore) {
    DxSetUp s;
    // Only the first CreateDevice call fails; the second one succeeds.
    s.d3d->createFailures = 1;
    ASSERT_TRUE(s.initAndList());
    LogCapture log;
    // Calling create directly after initAndList lets the log capture start just before device
    // creation.
    ASSERT_TRUE(s.dx->create(testWindowClass(), nullptr));
    EXPECT_EQ(log.text(),
              "trying to create the d3d device for adapter 0... failed! (-2005530518)\n"
              "CreateDevice first attempt failed, starting second attempt... succeeded!\n");
    EXPECT_EQ(s.d3d->createCalls.size(), 2u);
    // The retry repeats the same behaviour flags.
    EXPECT_EQ(s.d3d->createCalls[1].flags, s.d3d->createCalls[0].flags);
    EXPECT_NE(s.dx->getDevice(0)->m_device, nullptr);
}

TEST(DxCreate, TwoFailingAttemptsEndWithAMessageBox) {
    DxSetUp s;
    s.d3d->createFailures = 2;
    s.d3d->createFailure = D3DERR_INVALIDCALL;
    ASSERT_TRUE(s.initAndList());
    LogCapture log;
    // The error message box text is read from stderr here.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.dx->create(testWindowClass(), nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.text(),
              "trying to create the d3d device for adapter 0... failed! (-2005530516)\n"
              "CreateDevice first attempt failed, starting second attempt... failed! "
              "(-2005530516)\n"
              "CreateDevice failed... exiting...\n");
    EXPECT_THAT(err, HasSubstr("Error: Creation of Direct3D Device failed."));
    // After both attempts fail, the device record remains but holds no device.
    EXPECT_EQ(s.dx->getDevice(0)->m_device, nullptr);
}

TEST(DxCreate, AnAdapterWithoutHardwareTnLIsRefusedWithAMessageBox) {
    DxSetUp s(2);
    // DevCaps 0 removes the hardware transform-and-lighting cap from adapter 1 only.
    s.d3d->adapters[1].caps.DevCaps = 0;
    s.dx->config->adapter = 1;
    ASSERT_TRUE(s.initAndList());  // adapter 0 has it, so init passes
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.dx->create(testWindowClass(), nullptr));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Error: The selected video adapter\ndoes not support transformation "
                          "and lighting in\nhardware, which is a requirement by this "
                          "application."));
    // The refusal happens before any CreateDevice call.
    EXPECT_TRUE(s.d3d->createCalls.empty());
}

TEST(DxCreate, WithoutDepthFormatsTheDeviceHasNoAutomaticDepthBuffer) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = true;
    DxSetUp s;
    // With no matching depth formats, create still succeeds but logs the error checked below.
    s.d3d->adapters[0].depthMatches.clear();
    ASSERT_TRUE(s.create());
    EXPECT_STREQ(lastErrorText().c_str(), "device does not support depth/stencil?");
    const D3DPRESENT_PARAMETERS& pp = s.d3d->createCalls[0].parameters;
    EXPECT_FALSE(pp.EnableAutoDepthStencil);
    EXPECT_EQ(pp.AutoDepthStencilFormat, D3DFMT_UNKNOWN);
    EXPECT_EQ(s.dx->getDevice(0)->m_autoDepthStencilDesc, nullptr);
}

TEST(DxCreate, CreateAndResetLeaveTheFloatingPointUnitIn53BitPrecision) {
    DxSetUp s;
    // Each step starts from 24-bit precision, so only create and reset can bring it back to 53
    // bits.
    _controlfp(_PC_24, _MCW_PC);
    ASSERT_TRUE(s.create());
    EXPECT_EQ(precision(), _PC_53);
    _controlfp(_PC_24, _MCW_PC);
    s.dx->reset();
    EXPECT_EQ(precision(), _PC_53);
}

TEST(DxReset, ResetsWithTheStoredParametersAndFitsTheWindow) {
    DxSetUp s;
    ASSERT_TRUE(s.create());
    DxDevice* device = s.dx->getDevice(0);
    trv::RecordingDevice* recording = s.d3d->devicesMade[0];
    // The program entry's display-mode change: the configuration and the first present
    // parameters, then the reset.
    s.dx->config->resolutionWidth = 640;
    s.dx->config->resolutionHeight = 480;
    device->m_presentParameters[0].BackBufferWidth = 640;
    device->m_presentParameters[0].BackBufferHeight = 480;
    // The recorded calls are cleared so that only the Reset from dx->reset is counted.
    recording->clearCalls();
    EXPECT_EQ(s.dx->reset(), D3D_OK);
    EXPECT_EQ(recording->countCalls("Reset"), 1u);
    RECT client;
    ASSERT_TRUE(GetClientRect(device->m_windows[0], &client));
    // After the reset, the window's client area matches the new 640 by 480 mode.
    EXPECT_EQ(client.right - client.left, 640);
    EXPECT_EQ(client.bottom - client.top, 480);
}

TEST(DxReset, AFailedResetIsReturnedAndTheWindowIsFittedAllTheSame) {
    DxSetUp s;
    ASSERT_TRUE(s.create());
    DxDevice* device = s.dx->getDevice(0);
    // A default-pool depth surface still held makes the device's Reset fail with
    // D3DERR_INVALIDCALL.
    IDirect3DSurface9* held = nullptr;
    ASSERT_EQ(device->m_device->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8,
                                                           D3DMULTISAMPLE_NONE, 0, TRUE, &held,
                                                           nullptr),
              D3D_OK);
    s.dx->config->resolutionWidth = 800;
    s.dx->config->resolutionHeight = 600;
    EXPECT_EQ(s.dx->reset(), D3DERR_INVALIDCALL);
    RECT client;
    GetClientRect(device->m_windows[0], &client);
    // The window is fitted to 800 by 600 even though the reset failed.
    EXPECT_EQ(client.right - client.left, 800);
    held->Release();
    // Once the surface is released, the same reset succeeds.
    EXPECT_EQ(s.dx->reset(), D3D_OK);
}

namespace {

// Stereo mode 4, which no request of setStereoMode gives: two devices on two adapters.
struct TwoDeviceDx : Dx {
    // Setting the protected field directly gives the two-device path that setStereoMode cannot
    // reach.
    TwoDeviceDx() { m_stereoMode = 4; }
};

}  // namespace

TEST(DxReset, WithTwoDevicesTheFirstFailureIsReturned) {
    struct Row {
        const char* what;
        bool fails[2];  // the device holds a default-pool surface, so its Reset fails
        HRESULT expected;
    };
    const Row rows[] = {{"both succeed", {false, false}, D3D_OK},
                        {"the first fails", {true, false}, D3DERR_INVALIDCALL},
                        {"the second fails", {false, true}, D3DERR_INVALIDCALL},
                        {"both fail", {true, true}, D3DERR_INVALIDCALL}};
    for (const Row& r : rows) {
        // Each row starts from an empty registry and its own scripted Direct3D with two adapters.
        ScopedRegistry scope(emptyRegistry());
        ScriptedD3D d3d(2);
        TwoDeviceDx dx;
        dx.config->windowed = true;
        ASSERT_TRUE(dx.init(&d3d, "Caption", "no direct3d", "no t&l")) << r.what;
        // The format, multisample and depth listings for adapter 0 are run by hand before create.
        dx.listDisplayFormats(0);
        dx.listFormats(0, D3DDEVTYPE_HAL, dx.config->adapterFormat, true);
        dx.listMultisampleTypes(0, D3DDEVTYPE_HAL, dx.config->backBufferFormat, true);
        dx.listDepthFormats(0, D3DDEVTYPE_HAL, dx.config->adapterFormat,
                            dx.config->backBufferFormat);
        ASSERT_TRUE(dx.create(testWindowClass(), nullptr)) << r.what;
        ASSERT_EQ(dx.getNumDevices(), 2) << r.what;
        IDirect3DSurface9* held[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            if (r.fails[i]) {
                ASSERT_EQ(dx.getDevice(i)->m_device->CreateDepthStencilSurface(
                              64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &held[i],
                              nullptr),
                          D3D_OK);
            }
            // The calls are cleared after any surface is made, so only the Reset calls are
            // counted.
            d3d.devicesMade[(size_t)i]->clearCalls();
        }
        EXPECT_EQ(dx.reset(), r.expected) << r.what;
        for (int i = 0; i < 2; ++i) {
            // Reset reaches both devices in every row, even when the first one fails.
            EXPECT_EQ(d3d.devicesMade[(size_t)i]->countCalls("Reset"), 1u) << r.what << i;
            if (held[i]) held[i]->Release();
        }
    }
}

TEST(DxReset, WithoutADeviceResetIsAnInvalidCall) {
    ScopedRegistry scope(emptyRegistry());
    Dx dx;
    // A Dx that never created a device returns D3DERR_INVALIDCALL from reset.
    EXPECT_EQ(dx.reset(), D3DERR_INVALIDCALL);
}

TEST(DxWindows, HideWindowsAndReleaseDestroyTheWindowsAndDrainTheQueue) {
    DxSetUp s;
    ASSERT_TRUE(s.create());
    HWND window = s.dx->getDevice(0)->m_windows[0];
    ShowWindow(window, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(window));
    s.dx->hideWindows();
    EXPECT_FALSE(IsWindowVisible(window));

    // One message goes to the window and one to the thread's queue; after release, both must be
    // gone.
    PostMessageA(window, WM_USER, 0, 0);
    PostMessageA(nullptr, WM_USER + 1, 0, 0);
    s.dx->release();
    EXPECT_EQ(s.dx->getNumDevices(), 0);
    EXPECT_EQ(s.dx->getNumAdapters(), 0);
    EXPECT_EQ(s.dx->getDirect3D(), nullptr);
    EXPECT_FALSE(IsWindow(window));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    // The scripted Direct3D's reference count drops to 0 once release gives its reference back.
    EXPECT_EQ(s.d3d->refs, 0u);  // the Direct3D object's reference was given back
}

}  // namespace
