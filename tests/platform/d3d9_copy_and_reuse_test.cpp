// Surface copies (ColorFill, StretchRect, UpdateTexture into a texture without a CPU copy), GL
// names reused after a release, and long runs of draws that each change the constants: the
// device's shadow of GL state and its ring of uniform blocks must keep every draw's own values.
#include <string.h>

#include "gl_device_fixture.h"

namespace {

struct ColorVertex {
    float x, y, z;
    D3DCOLOR color;
};
const DWORD COLOR_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;

IDirect3DVertexBuffer9* makeBuffer(IDirect3DDevice9* device, const void* data, UINT size) {
    IDirect3DVertexBuffer9* vb = nullptr;
    if (FAILED(device->CreateVertexBuffer(size, 0, 0, D3DPOOL_MANAGED, &vb, nullptr))) return nullptr;
    void* bytes = nullptr;
    vb->Lock(0, 0, &bytes, 0);
    memcpy(bytes, data, size);
    vb->Unlock();
    return vb;
}

IDirect3DTexture9* solidTexture(IDirect3DDevice9* device, D3DPOOL pool, D3DCOLOR color) {
    IDirect3DTexture9* t = nullptr;
    if (FAILED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, pool, &t, nullptr))) return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(t->LockRect(0, &locked, nullptr, 0))) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ((DWORD*)((char*)locked.pBits + y * locked.Pitch))[x] = color;
        t->UnlockRect(0);
    }
    return t;
}

}  // namespace

TEST_F(GLDeviceTest, ColorFillAndStretchRectCopyAndLeaveTheDrawStatesAlone) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                    nullptr),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // A scissor rectangle the draw below must still see after the copies.
    RECT scissor = {40, 40, 64, 64};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    RECT left = {0, 0, 8, 16};
    RECT dest = {0, 0, 32, 32};
    for (int round = 0; round < 2; ++round) {  // the second round reuses the copies' frame buffers
        ASSERT_EQ(device->ColorFill(surface, nullptr, 0xFF0000FF), D3D_OK);
        ASSERT_EQ(device->ColorFill(surface, &left, 0xFFFF0000), D3D_OK);
        ASSERT_EQ(device->StretchRect(surface, nullptr, back, &dest, D3DTEXF_POINT), D3D_OK);
        device->BeginScene();
        drawRect(0, 0, 64, 64, 0xFF00FF00);
        device->EndScene();
        std::vector<DWORD> p = pixels();
        EXPECT_EQ(p[4 * W + 4], 0xFFFF0000u) << round;    // filled red, copied at twice the size
        EXPECT_EQ(p[4 * W + 20], 0xFF0000FFu) << round;   // filled blue
        EXPECT_EQ(p[36 * W + 36], 0xFF000000u) << round; // outside the copy and the scissor
        EXPECT_EQ(p[50 * W + 50], 0xFF00FF00u) << round; // the draw, inside the scissor
        EXPECT_EQ(p[50 * W + 10], 0xFF000000u) << round; // the draw was clipped
    }
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    back->Release();
    surface->Release();
    texture->Release();
}

TEST_F(GLDeviceTest, DefaultPoolTextureWithoutCopyTakesUpdateTexture) {
    IDirect3DTexture9* source = solidTexture(device, D3DPOOL_SYSTEMMEM, 0xFF10A030);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->UpdateTexture(source, texture), D3D_OK);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTexture(0, texture);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    drawTexturedQuad(device);
    EXPECT_EQ(pixel(32, 32), 0xFF10A030u);
    device->SetTexture(0, nullptr);
    texture->Release();
    source->Release();
}

TEST_F(GLDeviceTest, ObjectsMadeAfterAReleaseDrawTheirOwnData) {
    // GL hands the names of deleted objects out again: the device must not take a new buffer or
    // texture for the one it had bound under that name.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const D3DCOLOR colors[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (D3DCOLOR c : colors) {
        IDirect3DTexture9* texture = solidTexture(device, D3DPOOL_MANAGED, c);
        ASSERT_NE(texture, nullptr);
        device->SetTexture(0, texture);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        drawTexturedQuad(device);
        EXPECT_EQ(pixel(32, 32), c) << "texture " << std::hex << c;
        device->SetTexture(0, nullptr);
        texture->Release();
    }
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    for (D3DCOLOR c : colors) {
        ScreenVertex v[4] = {{0, 0, 0.5f, 1, c}, {64, 0, 0.5f, 1, c}, {0, 64, 0.5f, 1, c}, {64, 64, 0.5f, 1, c}};
        IDirect3DVertexBuffer9* vb = makeBuffer(device, v, sizeof(v));
        ASSERT_NE(vb, nullptr);
        device->SetFVF(SCREEN_FVF);
        device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        device->EndScene();
        EXPECT_EQ(pixel(32, 32), c) << "vertex buffer " << std::hex << c;
        device->SetStreamSource(0, nullptr, 0, 0);
        vb->Release();
    }
}

TEST_F(GLDeviceTest, EveryDrawOfALongRunSeesItsOwnConstants) {
    // 32 x 32 cells of 2 x 2 pixels, one draw each, twice: first only the world matrix changes
    // per draw, then the texture factor (the colour) too. The runs write more constants than the
    // device's ring holds, so its slices are reused while earlier draws may still be queued.
    ColorVertex quad[4] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF},
                           {1, -1, 0.5f, 0xFFFFFFFF}};
    IDirect3DVertexBuffer9* vb = makeBuffer(device, quad, sizeof(quad));
    ASSERT_NE(vb, nullptr);
    device->SetFVF(COLOR_FVF);
    device->SetStreamSource(0, vb, 0, sizeof(ColorVertex));
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    auto cellColor = [](int cell) { return (D3DCOLOR)(0xFF000000u | (cell * 0x010307u & 0xFFFFFF) | 0x80); };
    for (int pass = 0; pass < 2; ++pass) {
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        for (int cell = 0; cell < 1024; ++cell) {
            int cx = cell % 32, cy = cell / 32;
            D3DMATRIX world = {};
            world._11 = world._22 = 1.0f / 32;
            world._33 = world._44 = 1.0f;
            world._41 = -1.0f + (cx + 0.5f) / 16;
            world._42 = 1.0f - (cy + 0.5f) / 16;
            device->SetTransform(D3DTS_WORLD, &world);
            if (pass == 1) device->SetRenderState(D3DRS_TEXTUREFACTOR, cellColor(cell));
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
        device->EndScene();
        std::vector<DWORD> p = pixels();
        int wrong = 0;
        for (int cell = 0; cell < 1024; ++cell) {
            DWORD want = pass == 1 ? cellColor(cell) : 0xFFFFFFFF;
            DWORD got = p[(size_t)(cell / 32 * 2) * W + (cell % 32) * 2];
            if (got != want && wrong++ < 5) ADD_FAILURE() << "pass " << pass << " cell " << cell << std::hex
                                                          << ": " << got << ", wanted " << want;
        }
        EXPECT_EQ(wrong, 0) << "pass " << pass;
    }
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}
