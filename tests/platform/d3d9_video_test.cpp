// What video capture and frame grabbing need of Direct3D 9 and Win32: YUY2 textures, locks of
// managed textures from another thread, the front buffer in windowed mode, the lockable back
// buffer and the desktop's display mode.
#include <thread>

#include "platform/gl_device_fixture.h"

namespace {

// Makes stage 0 output the texture's colour alone, with no mixing from the diffuse colour. Point
// filtering makes each checked pixel come from a single texel, so neighbouring texels of different
// colours are never blended. Turning culling off draws the quad whatever its winding.
void setTextureStage(IDirect3DDevice9* device, IDirect3DTexture9* texture) {
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

// Clears colour to opaque black and depth to 1 before every draw, so no earlier frame's pixels
// reach the checks.
void drawTexture(IDirect3DDevice9* device) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    drawTexturedQuad(device);
}

// Fills a 4x2 YUY2 texture with two texel pairs per row and checks that sampling returns the RGB
// they encode.
TEST_F(GLDeviceTest, Yuy2TexturesAreSampledAsRgb) {
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_YUY2), D3D_OK);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 2, 1, 0, D3DFMT_YUY2, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // YUY2 packs two pixels into four bytes, so a row of 4 texels takes 8 bytes.
    EXPECT_EQ(locked.Pitch, 8);
    // Per row: a white pair (Y 235, U V 128), then a red pair (BT.601: Y 81, U 90, V 240).
    const unsigned char row[8] = {235, 128, 235, 128, 81, 90, 81, 240};
    // Steps by Pitch rather than by 8, so the copy stays correct if rows are padded.
    for (int y = 0; y < 2; ++y) memcpy((char*)locked.pBits + y * locked.Pitch, row, 8);
    texture->UnlockRect(0);
    setTextureStage(device, texture);
    drawTexture(device);
    // OR-ing in 0xFF000000 leaves only RGB compared. The tolerances of 2 and 3 absorb rounding in
    // the YUV to RGB conversion. x 8 is expected to show the white pair and x 56 the red pair.
    EXPECT_LE(colorDistance(pixel(8, 32) | 0xFF000000, 0xFFFFFFFF), 2) << std::hex << pixel(8, 32);
    EXPECT_LE(colorDistance(pixel(56, 32) | 0xFF000000, 0xFFFF0000), 3) << std::hex << pixel(56, 32);
    // Unbinds the texture before Release, so stage 0 no longer refers to it.
    device->SetTexture(0, nullptr);
    texture->Release();
}

// Locks and fills a managed texture on a second thread after it has been drawn once, then checks
// that the next draw on the device's thread shows the new texels.
TEST_F(GLDeviceTest, ManagedTexturesLockFromAnotherThread) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    setTextureStage(device, texture);
    drawTexture(device);  // the texture lives on the GL side now
    // A new managed texture that has never been written draws as black in RGB.
    EXPECT_EQ(pixel(32, 32) & 0xFFFFFF, 0u);
    // A second colour checks that a texture already refreshed once can be refreshed again.
    for (DWORD colour : {0xFF00FF00u, 0xFF2040C0u}) {
        // Starting both results at E_FAIL makes the checks fail if the thread never reaches the
        // call.
        HRESULT lockResult = E_FAIL, unlockResult = E_FAIL;
        // The lambda captures by reference, so the results may be read only after join.
        std::thread writer([&] {
            D3DLOCKED_RECT locked;
            lockResult = texture->LockRect(0, &locked, nullptr, 0);
            if (SUCCEEDED(lockResult)) {
                // Addresses each row through Pitch and writes 8 DWORDs of the loop's colour.
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) ((DWORD*)((char*)locked.pBits + y * locked.Pitch))[x] = colour;
                unlockResult = texture->UnlockRect(0);
            }
        });
        // Joining before the checks both orders the reads after the thread's writes and finishes
        // the unlock before the draw.
        writer.join();
        EXPECT_EQ(lockResult, D3D_OK);
        EXPECT_EQ(unlockResult, D3D_OK);
        drawTexture(device);  // uploaded here, on the device's thread
        // All 64 texels share one colour, so the whole ARGB value can be compared exactly.
        EXPECT_EQ(pixel(32, 32), colour);
    }
    device->SetTexture(0, nullptr);
    texture->Release();
}

// In windowed mode, GetFrontBufferData needs a system-memory surface the size of the desktop. The
// window's content appears at its client origin, and the desktop around it reads black.
TEST_F(GLDeviceTest, WindowedFrontBufferIsDesktopSized) {
    const UINT DW = (UINT)GetSystemMetrics(SM_CXSCREEN), DH = (UINT)GetSystemMetrics(SM_CYSCREEN);
    POINT origin = {0, 0};
    // The client area's top-left corner in screen coordinates, which is where the window's pixels
    // land in the desktop-sized copy.
    ClientToScreen(window, &origin);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
    // Present puts the cleared colour on the front buffer before it is read back.
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* small = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(W, H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr), D3D_OK);
    // A window-sized surface can be checked as too small only when the desktop is a different
    // size. Otherwise it would be a valid target.
    if (DW != W || DH != H) {
        EXPECT_EQ(device->GetFrontBufferData(0, small), D3DERR_INVALIDCALL);
    }
    small->Release();
    IDirect3DSurface9* scratch = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(DW, DH, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &scratch, nullptr), D3D_OK);
    EXPECT_EQ(device->GetFrontBufferData(0, scratch), D3DERR_INVALIDCALL);  // system memory only
    scratch->Release();
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(DW, DH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(front->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Reads one 32-bit pixel, advancing rows by Pitch.
    auto at = [&](long x, long y) { return ((const DWORD*)((const char*)locked.pBits + y * locked.Pitch))[x]; };
    // Checks the first and last pixels of the client area, at origin and at origin plus W-1, H-1.
    EXPECT_EQ(at(origin.x, origin.y), 0xFF336699u);
    EXPECT_EQ(at(origin.x + W - 1, origin.y + H - 1), 0xFF336699u);
    // Runs only if a pixel lies just right of the window. For example, DW 1920, origin.x 100 and W
    // 640 checks x 740, which must read opaque black.
    if (origin.x + W < DW) {
        EXPECT_EQ(at(origin.x + W, origin.y), 0xFF000000u);
    }
    if (origin.y + H < DH) {
        EXPECT_EQ(at(origin.x, origin.y + H), 0xFF000000u);
    }
    front->UnlockRect();
    front->Release();
}

// A back buffer cannot be locked until the device is reset with
// D3DPRESENTFLAG_LOCKABLE_BACKBUFFER. After that, a read-only lock shows the cleared frame.
TEST_F(GLDeviceTest, LockableBackBufferReadsTheFrame) {
    IDirect3DSurface9* back = nullptr;
    D3DLOCKED_RECT locked;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // Without the flag, locking fails.
    EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    // The reference is released before Reset, because D3D9 refuses a Reset while back-buffer
    // references are still held.
    back->Release();
    // Starts from the fixture's parameters(true) and adds only the lockable flag.
    D3DPRESENT_PARAMETERS p = parameters(true);
    p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    // Fetches the back buffer again, because it belongs to the reset device.
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    // The rectangle's right and bottom edges are exclusive, so this clears pixel (0,0) alone.
    D3DRECT corner = {0, 0, 1, 1};
    device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFA0B0C0, 1.0f, 0);
    ASSERT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(((const DWORD*)locked.pBits)[0] & 0xFFFFFF, 0xA0B0C0u);
    // The opposite corner, at row H-1 and column W-1, keeps the full-frame clear colour. Alpha is
    // masked off in both checks.
    EXPECT_EQ(((const DWORD*)((const char*)locked.pBits + (H - 1) * locked.Pitch))[W - 1] & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);  // already locked
    EXPECT_EQ(back->UnlockRect(), D3D_OK);
    // A second unlock fails because the surface is no longer locked.
    EXPECT_EQ(back->UnlockRect(), D3DERR_INVALIDCALL);
    back->Release();
}

// The current display mode must match the desktop metrics and report 32 bits per pixel. Null
// output, an out-of-range mode index and a forced failure all return FALSE.
TEST(DisplaySettings, CurrentModeIsTheDesktop) {
    DEVMODEA mode = {};
    // dmSize must be set before the call.
    mode.dmSize = sizeof(mode);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ((int)mode.dmPelsWidth, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ((int)mode.dmPelsHeight, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    // A null DEVMODE fails rather than being written through.
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, nullptr));
    // Mode index 100000 lies past the modes that are listed.
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 100000, &mode));
    // failEnumDisplaySettings(true) makes the next call fail. It is switched off again straight
    // after, so later tests see normal behaviour.
    trv::failEnumDisplaySettings(true);
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    trv::failEnumDisplaySettings(false);
}

}  // namespace
