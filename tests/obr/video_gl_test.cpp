// The video classes on the GL device: the capture texture of a metascene drawn on a quad shows
// the test pattern upright with its counter advancing, and a front-buffer grab is the presented frame.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <trv/d3d9test.h>
#include <trv/dshowtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "obr/engine.h"
#include "obr/metascene.h"
#include "obr/texturecapture.h"
#include "obr/videograbber.h"
#include "obr/support/gl_engine.h"
#include "support/temp_folder.h"

namespace {

struct ScreenTexVertex {
    float x, y, z, rhw;
    float u, v;
};

struct Setting {
    Setting(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~Setting() { unsetenv(name.c_str()); }
    std::string name;
};

void backBufferSize(IDirect3DDevice9* d, UINT& w, UINT& h) {
    IDirect3DSurface9* back = nullptr;
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    D3DSURFACE_DESC desc = {};
    if (back) {
        back->GetDesc(&desc);
        back->Release();
    }
    w = desc.Width;
    h = desc.Height;
}

// Draws the texture one texel to a pixel at the top left, row 0 at the top.
void drawQuad(IDirect3DDevice9* d, IDirect3DBaseTexture9* t, float w, float h) {
    ScreenTexVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0}, {w - 0.5f, -0.5f, 0.5f, 1, 1, 0},
                            {-0.5f, h - 0.5f, 0.5f, 1, 0, 1}, {w - 0.5f, h - 0.5f, 0.5f, 1, 1, 1}};
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->SetTexture(0, t);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.0f, 0);
    d->BeginScene();
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenTexVertex));
    d->EndScene();
    d->SetTexture(0, nullptr);
}

// The w x h top-left pixels of a frame as blue, green, red bytes, top row first.
std::vector<unsigned char> bgrRegion(const std::vector<DWORD>& frame, UINT frameWidth, int w, int h) {
    std::vector<unsigned char> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            DWORD c = frame[(size_t)y * frameWidth + x];
            out.push_back((unsigned char)c);
            out.push_back((unsigned char)(c >> 8));
            out.push_back((unsigned char)(c >> 16));
        }
    return out;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p)) out += buffer;
    pclose(p);
    return out;
}

}  // namespace

TEST(VideoOnScreen, TheCaptureTextureShowsThePatternUprightAndAdvancing) {
    Setting devices("TRV_CAPTURE_DEVICES", "testpattern");
    Setting pattern("TRV_TEST_PATTERN", "64x48@100");
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    IDirect3DDevice9* d = gl.engine->d3ddevice;
    UINT W = 0, H = 0;
    backBufferSize(d, W, H);
    ASSERT_GE(W, 64u);
    ASSERT_GE(H, 48u);
    // The metascene makes, loads and shares the capture texture; it goes with the metascene.
    std::unique_ptr<MetaScene> meta(new MetaScene(gl.engine.get(), "capture"));
    Texture* capture = meta->getCaptureTexture(0, "camera");
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(capture->getType(), CAPTURE_TEXTURE);
    unsigned previous = 0;
    int advances = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (advances < 2 && std::chrono::steady_clock::now() < until) {
        IDirect3DBaseTexture9* t = capture->getTexture(0);
        if (!t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        drawQuad(d, t, 64, 48);
        std::vector<DWORD> frame((size_t)W * H);
        ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), W, H));
        d->Present(nullptr, nullptr, nullptr, nullptr);
        std::vector<unsigned char> shown = bgrRegion(frame, W, 64, 48);
        unsigned counter = trv::dshow::testPatternCounter(shown.data(), 64, 48, 64 * 3);
        if (counter == 0) continue;
        // The sample may have changed between the draw and now only in the texture, not on screen.
        ASSERT_EQ(shown, trv::dshow::testPatternPicture(counter, 64, 48)) << counter;
        if (previous && counter > previous) ++advances;
        previous = counter;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    EXPECT_EQ(advances, 2);
    meta.reset();
}

TEST(VideoOnScreen, AFrontBufferGrabIsThePresentedFrame) {
    TempFolder folder;
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    IDirect3DDevice9* d = gl.engine->d3ddevice;
    UINT W = 0, H = 0;
    backBufferSize(d, W, H);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF4080FF, 1.0f, 0);
    D3DRECT rects[2] = {{0, 0, (LONG)W / 3, (LONG)H / 2}, {(LONG)W / 2, (LONG)H / 3, (LONG)W, (LONG)H}};
    d->Clear(1, &rects[0], D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    d->Clear(1, &rects[1], D3DCLEAR_TARGET, 0xFFF0E0D0, 1.0f, 0);
    std::vector<DWORD> frame((size_t)W * H);
    ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), W, H));
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    VideoGrabber* g = gl.engine->videoGrabbers[0];
    std::string prefix = folder / "grab";
    g->setFrameFileName((prefix + ".bmp").c_str());
    ASSERT_FALSE(g->usesBackBuffer());
    g->grabFrontFrame(0);
    std::ifstream in(prefix + "0000.bmp", std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 54u);
    // Windowed: the file is desktop-sized, the frame at the window's place.
    const int DW = GetSystemMetrics(SM_CXSCREEN), DH = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(g->getWidth(), DW);
    EXPECT_EQ(g->getHeight(), DH);
    size_t rowSize = ((size_t)DW * 3 + 3) & ~(size_t)3;
    ASSERT_EQ(b.size(), 54 + rowSize * DH);
    D3DDEVICE_CREATION_PARAMETERS created = {};
    d->GetCreationParameters(&created);
    POINT origin = {0, 0};
    ClientToScreen(created.hFocusWindow, &origin);
    size_t wrong = 0;
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x) {
            size_t at = 54 + rowSize * (size_t)(DH - 1 - (int)y - origin.y) + (size_t)(x + origin.x) * 3;
            DWORD c = frame[(size_t)y * W + x];
            wrong += b[at] != (c & 0xFF) || b[at + 1] != ((c >> 8) & 0xFF) || b[at + 2] != ((c >> 16) & 0xFF);
        }
    EXPECT_EQ(wrong, 0u);

    // ImageMagick agrees: the window's part of the file against the frame dump of the frame.
    if (system("command -v compare >/dev/null 2>&1") != 0) {
        printf("compare (ImageMagick) not installed: the comparison with the frame dump skipped\n");
        return;
    }
    std::string png = folder / "frame.png";
    ASSERT_TRUE(trv::writePng(png.c_str(), frame.data(), W, H));
    std::string crop = std::to_string(W) + "x" + std::to_string(H) + "+" + std::to_string(origin.x) + "+" +
                       std::to_string(origin.y);
    std::string out = run("compare -metric AE '" + png + "' '" + prefix + "0000.bmp[" + crop + "]' null: 2>&1");
    EXPECT_EQ(out, "0") << out;
}

namespace {

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number of pixels of a frame (top row first) that a BMP file of the same size does not hold.
size_t differences(const std::vector<unsigned char>& b, const std::vector<DWORD>& frame, UINT w, UINT h) {
    size_t rowSize = ((size_t)w * 3 + 3) & ~(size_t)3;
    if (b.size() != 54 + rowSize * h) return (size_t)w * h;
    size_t wrong = 0;
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            size_t at = 54 + rowSize * (h - 1 - y) + (size_t)x * 3;
            DWORD c = frame[(size_t)y * w + x];
            wrong += b[at] != (c & 0xFF) || b[at + 1] != ((c >> 8) & 0xFF) || b[at + 2] != ((c >> 16) & 0xFF);
        }
    return wrong;
}

}  // namespace

// A device with a lockable back buffer: the frame is grabbed from the back buffer before
// Present; across a reset to another size the grab surface is let go (Reset succeeds) and
// grabbing goes on at the new size.
TEST(VideoOnScreen, BackBufferGrabsAndAReset) {
    TempFolder folder;
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    IDirect3DDevice9* d = gl.engine->d3ddevice;
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(d->GetSwapChain(0, &chain), D3D_OK);
    D3DPRESENT_PARAMETERS pp;
    chain->GetPresentParameters(&pp);
    chain->Release();
    pp.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    gl.engine->releaseDepthSurfaces();
    ASSERT_EQ(d->Reset(&pp), D3D_OK);
    gl.engine->createDepthSurfaces();

    DxConfig config = *gl.dx->config;
    config.backBufferFormat = D3DFMT_A8R8G8B8;
    config.multisampleType = D3DMULTISAMPLE_NONE;
    VideoGrabber g(gl.engine.get(), &config);
    ASSERT_TRUE(g.usesBackBuffer());
    std::string prefix = folder / "back";
    g.setFrameFileName((prefix + ".bmp").c_str());
    ASSERT_TRUE(g.usesBackBuffer());

    for (int round = 0; round < 2; ++round) {
        UINT W = 0, H = 0;
        backBufferSize(d, W, H);
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699 + round * 0x00101010, 1.0f, 0);
        D3DRECT r = {(LONG)W / 4, (LONG)H / 4, (LONG)W / 2, (LONG)H};
        d->Clear(1, &r, D3DCLEAR_TARGET, 0xFFE0C0A0, 1.0f, 0);
        std::vector<DWORD> frame((size_t)W * H);
        ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), W, H));
        g.grabFrontFrame(round);  // nothing in back-buffer mode
        g.grabFrame(round);
        d->Present(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(g.getWidth(), (int)W);
        EXPECT_EQ(g.getHeight(), (int)H);
        char name[32];
        snprintf(name, sizeof(name), "%04d.bmp", round);
        EXPECT_EQ(differences(readBytes(prefix + name), frame, W, H), 0u) << "round " << round;
        if (round == 1) break;

        // Loss and reset to half the size: the grab surface (the back buffer) goes with the
        // depth surfaces.
        g.onDeviceLost();
        gl.engine->releaseDepthSurfaces();
        pp.BackBufferWidth = W / 2;
        pp.BackBufferHeight = H / 2;
        ASSERT_EQ(d->Reset(&pp), D3D_OK);
        gl.engine->createDepthSurfaces();
    }
    EXPECT_TRUE(g.usesBackBuffer());
}
