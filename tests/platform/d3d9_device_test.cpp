// The GL device's rules: Reset, device loss, the state cache switch, formats, locks.
#include <string.h>

#include "gl_device_fixture.h"

// Reset is refused while any default-pool resource is alive, and managed resources are kept across
// a successful Reset.
TEST_F(GLDeviceTest, ResetRefusesWhileADefaultPoolTextureLives) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                    nullptr),
              D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    // With 0 levels a full mip chain is made (16, 8, 4, 2, 1), so level 4 is the 1 x 1 level that
    // GetLevelDesc reads after the Reset.
    ASSERT_EQ(device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    D3DPRESENT_PARAMETERS p = parameters(true);
    // The live render-target texture makes Reset fail, and the failed Reset leaves the device
    // needing a Reset, as the next line checks.
    EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // A count of 0 proves the last reference is gone; only then may the same parameters reset the
    // device.
    EXPECT_EQ(texture->Release(), 0u);
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    // Managed resources survive; a held back buffer blocks the next Reset.
    D3DSURFACE_DESC desc;
    EXPECT_EQ(managed->GetLevelDesc(4, &desc), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // Holding the back buffer blocks Reset the same way a default-pool texture does, until the
    // reference is released.
    EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
    back->Release();
    EXPECT_EQ(device->Reset(&p), D3D_OK);
    managed->Release();
}

// After an injected loss the device reports lost, then not-reset, and draws normally once Reset
// succeeds.
TEST_F(GLDeviceTest, InjectedLossReportsLostThenNotResetThenWorksAfterReset) {
    trv::loseDevice(device);
    D3DPRESENT_PARAMETERS lostParameters = parameters(true);
    // While the device still reports lost, Reset is refused with the same answer, as often as
    // it is tried.
    EXPECT_EQ(device->Reset(&lostParameters), D3DERR_DEVICELOST);
    // Present also answers lost, and the Reset tried after it gets the same answer.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&lostParameters), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // The expectations fix the order: the device stays lost through the second Present, and only
    // the query after it reports not-reset.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // While lost, draws are accepted and do nothing.
    device->BeginScene();
    drawRect(0, 0, 8, 8, 0xFFFFFFFF);
    device->EndScene();
    D3DPRESENT_PARAMETERS p = parameters(true);
    // A fresh set of parameters is used for the Reset that recovers the device.
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    // Lighting and stage 0 are set after the Reset so that the white vertex colour reaches the
    // target unchanged and pixel (2, 2) can be checked exactly.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    drawRect(0, 0, 8, 8, 0xFFFFFFFF);
    device->EndScene();
    EXPECT_EQ(pixel(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(GLDeviceTest, FullScreenDeviceIsLostWhileMinimised) {
    // The fixture's device is released and the pointer cleared so that a full-screen device can be
    // created on the same window.
    device->Release();
    device = nullptr;
    D3DPRESENT_PARAMETERS p = parameters(false);
    p.BackBufferWidth = 640;
    p.BackBufferHeight = 480;
    // Creating the full-screen device resizes the window's client area to the 640 x 480 back
    // buffer, as the next lines check.
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);  // the window takes the back buffer's size
    EXPECT_EQ(client.bottom, 480);
    ShowWindow(window, SW_SHOW);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    ShowWindow(window, SW_MINIMIZE);
    // A minimised full-screen device stays lost however often it is asked, and Reset is refused
    // with the same code.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&p), D3DERR_DEVICELOST);
    ShowWindow(window, SW_RESTORE);
    // Restoring the window moves the device to not-reset, so a Reset is still needed before it
    // works.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

namespace {

// A frame with many state changes, textured and blended.
void drawBusyFrame(GLDeviceTest* t, IDirect3DDevice9* device, IDirect3DTexture9* texture) {
    // The clear colour 0xFF203040 lets the caller tell drawn pixels from cleared ones.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF203040, 1.0f, 0);
    device->BeginScene();
    ScreenVertex tri[3] = {{2, 2, 0.4f, 1, 0xFFFF0000}, {60, 10, 0.6f, 1, 0xFF00FF00}, {10, 60, 0.2f, 1, 0xFF0000FF}};
    device->SetFVF(SCREEN_FVF);
    // Screen-space triangle with a different depth and colour at each corner, so depth and colour
    // are interpolated.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Half-alpha triangle drawn over the first with source-alpha blending, which makes the result
    // depend on the blend states.
    ScreenVertex over[3] = {{60, 2, 0.3f, 1, 0x80FFFFFF}, {60, 60, 0.3f, 1, 0x80FFFF00}, {2, 60, 0.3f, 1, 0x80FF00FF}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, over, sizeof(ScreenVertex));
    // Blending is turned off before the textured quad, but the blend factors stay as set.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Model-space quad around the centre; its texture is modulated by white diffuse and magnified
    // linearly.
    ModelVertex quad[4] = {{-0.5f, 0.5f, 0.1f, 0xFFFFFFFF, 0, 0}, {0.5f, 0.5f, 0.1f, 0xFFFFFFFF, 1, 0},
                           {-0.5f, -0.5f, 0.1f, 0xFFFFFFFF, 0, 1}, {0.5f, -0.5f, 0.1f, 0xFFFFFFFF, 1, 1}};
    device->SetFVF(MODEL_FVF);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ModelVertex));
    // Texture, stage 0 and culling are put back at the end, so each later frame starts from the
    // same texture and culling state.
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->EndScene();
    (void)t;
}

}  // namespace

TEST_F(GLDeviceTest, StateCacheOnAndOffGiveIdenticalPixels) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // Checkerboard: texels where x + y is odd are white, the rest 0xFF804020, so linear filtering
    // mixes two colours.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ((DWORD*)((char*)locked.pBits + y * locked.Pitch))[x] = ((x + y) & 1) ? 0xFFFFFFFF : 0xFF804020;
    texture->UnlockRect(0);
    trv::setGLStateCache(true);
    // Each mode draws two frames, so the second frame sets state that the first already left in
    // place.
    drawBusyFrame(this, device, texture);
    drawBusyFrame(this, device, texture);
    std::vector<DWORD> cached = pixels();
    trv::setGLStateCache(false);
    drawBusyFrame(this, device, texture);
    drawBusyFrame(this, device, texture);
    std::vector<DWORD> uncached = pixels();
    // The cache is switched back on for the tests that follow.
    trv::setGLStateCache(true);
    EXPECT_TRUE(cached == uncached);
    // Pixel (5, 5) lies inside the first triangle, so this checks that something was drawn and the
    // two sides did not both stay at the clear colour.
    EXPECT_NE(cached[5 * W + 5], 0xFF203040u);
    texture->Release();
}

TEST_F(GLDeviceTest, FormatsRoundTripThroughATexture) {
    // Each format: one texel written as the program would, drawn and read back as A8R8G8B8.
    struct Case {
        // Each case gives the texel size in bytes, the raw texel value and the A8R8G8B8 colour it
        // should read back as; for example, A4R4G4B4 0xF0F0 has full alpha and green and no red or
        // blue, so it reads back as 0xFF00FF00.
        D3DFORMAT format;
        unsigned bytes;
        uint32_t texel;
        DWORD expected;
    } cases[] = {
        {D3DFMT_A8R8G8B8, 4, 0x80FF8040, 0xFFFF8040},
        {D3DFMT_X8R8G8B8, 4, 0x00FF8040, 0xFFFF8040},
        {D3DFMT_R5G6B5, 2, 0xF800, 0xFFFF0000},
        {D3DFMT_X1R5G5B5, 2, 0x03E0, 0xFF00FF00},
        {D3DFMT_A1R5G5B5, 2, 0x801F, 0xFF0000FF},
        {D3DFMT_A4R4G4B4, 2, 0xF0F0, 0xFF00FF00},
        {D3DFMT_L8, 1, 0x80, 0xFF808080},
        {D3DFMT_A8L8, 2, 0xFF40, 0xFF404040},
        {D3DFMT_A8, 1, 0xFF, 0xFF000000},
    };
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (const Case& c : cases) {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK)
            << c.format;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) memcpy((char*)locked.pBits + y * locked.Pitch + x * c.bytes, &c.texel, c.bytes);
        texture->UnlockRect(0);
        device->SetTexture(0, texture);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        drawTexturedQuad(device);
        // A distance of up to 3 is allowed so that rounding in the format conversion does not fail
        // the test.
        EXPECT_LE(colorDistance(pixel(32, 32), c.expected), 3) << "format " << c.format << std::hex << " got "
                                                               << pixel(32, 32);
        device->SetTexture(0, nullptr);
        texture->Release();
    }
}

TEST_F(GLDeviceTest, ResourceArgumentsAreChecked) {
    IDirect3DTexture9* texture = nullptr;
    // Zero width is refused, a render target in the managed pool is refused, and the P8 format is
    // refused.
    EXPECT_EQ(device->CreateTexture(0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                    nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // default pool, not dynamic
    texture->Release();
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    // The right edge is exclusive, so 17 goes one texel past the 16-wide level while 16 fits.
    RECT outside = {8, 8, 17, 12};
    EXPECT_EQ(texture->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);
    RECT inside = {8, 8, 16, 12};
    EXPECT_EQ(texture->LockRect(0, &locked, &inside, 0), D3D_OK);
    EXPECT_EQ(texture->LockRect(0, &locked, &inside, 0), D3DERR_INVALIDCALL);  // locked twice
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    // Unlocking a level that is not locked is refused.
    EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);
    texture->Release();

    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* data = nullptr;
    // Offset 60 plus size 8 ends at 68, past the 64-byte buffer.
    EXPECT_EQ(vb->Lock(60, 8, &data, 0), D3DERR_INVALIDCALL);
    // A size of 0 locks the whole buffer.
    EXPECT_EQ(vb->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    vb->Unlock();
    // A draw past the end of the bound buffer is refused.
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->SetFVF(SCREEN_FVF);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);              // 3 x 20 bytes fit
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);  // 6 x 20 do not
    // Starting at vertex 1, the three vertices end at 4 x 20 = 80 bytes, past 64.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);
    device->EndScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // outside a scene
    vb->Release();
    IDirect3DIndexBuffer9* ib = nullptr;
    // An index buffer needs an index format, so a colour format is refused.
    EXPECT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetRenderState((D3DRENDERSTATETYPE)1000, 0), D3DERR_INVALIDCALL);
    // Stage 8, sampler 16 and clip plane 6 are one past the last index D3D9 defines for each, and
    // all three are refused.
    EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_DISABLE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetSamplerState(16, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    float plane[4] = {};
    EXPECT_EQ(device->SetClipPlane(6, plane), D3DERR_INVALIDCALL);
}

TEST_F(GLDeviceTest, DefaultsAreThePlatformsAndGetReturnsWhatWasSet) {
    struct Case {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } defaults[] = {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_CULLMODE, D3DCULL_CCW},   {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                    {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_COLORWRITEENABLE, 0xF},
                    {D3DRS_STENCILMASK, 0xFFFFFFFF}, {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF}, {D3DRS_AMBIENT, 0}};
    for (const Case& c : defaults) {
        // 0xDEAD is a sentinel, so an output the call never writes fails the comparison.
        DWORD v = 0xDEAD;
        ASSERT_EQ(device->GetRenderState(c.state, &v), D3D_OK);
        EXPECT_EQ(v, c.value) << c.state;
    }
    DWORD v;
    // Stages above 0 start disabled, and each stage's texture coordinate index starts equal to the
    // stage number, here 3.
    device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, (DWORD)D3DTOP_DISABLE);
    device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 3u);
    device->GetSamplerState(2, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, (DWORD)D3DTADDRESS_WRAP);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Range = 10;
    light.Attenuation0 = 1;
    EXPECT_EQ(device->SetLight(3, &light), D3D_OK);
    D3DLIGHT9 back;
    EXPECT_EQ(device->GetLight(3, &back), D3D_OK);
    EXPECT_EQ(back.Range, 10.0f);
    EXPECT_EQ(device->LightEnable(3, TRUE), D3D_OK);
    BOOL on = FALSE;
    EXPECT_EQ(device->GetLightEnable(3, &on), D3D_OK);
    EXPECT_TRUE(on);
    // A negative range is refused for a point light.
    light.Range = -1;
    EXPECT_EQ(device->SetLight(4, &light), D3DERR_INVALIDCALL);
    D3DCAPS9 caps;
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
    // The low 16 bits hold the major and minor version, so 0x300 means vertex shader 3.0.
    EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, 0x300u);
}
