// The loading screen on the recording device (its quads, states, draw calls, back buffers and the
// message pump) and on the GL device (the presented frame read back). With TRV_PICTURE_DUMP set
// to a folder the GL tests also write their frames there as PNG files.
#include "obr/loadingscreen.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include <d3dx9.h>
#include <trv/d3d9test.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/engine.h"
#include "obr/imagetexture.h"
#include "obr/metascene.h"
#include "obr/support/engine_setup.h"
#include "obr/support/gl_engine.h"
#include "obr/support/picture_files.h"
#include "obr/support/memory_files.h"
#include "obr/support/texels.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"
#include "tools/dpak/dpakwriter.h"

namespace {

const float NAN_PROGRESS = std::numeric_limits<float>::quiet_NaN();
const D3DCOLOR BAR = 0xFF20C040;
const float LEFT = 0.1f, TOP = 0.8f, RIGHT = 0.9f, BOTTOM = 0.85f;

// A checkerboard of single texels in blue, with the column in red and the row in green, so that
// every shift or flip shows.
unsigned checker(int x, int y) {
    return (unsigned)(x & 0xFF) << 16 | (unsigned)(y & 0xFF) << 8 | (((x ^ y) & 1) ? 0xFF : 0);
}

// Drops the calls DrawSpy passes on, keeps the back buffers asked for and can hold one back.
class ScreenSpy : public DrawSpy {
public:
    explicit ScreenSpy(IDirect3DDevice9* inner) : DrawSpy(inner), m_inner(inner) {}
    HRESULT WINAPI GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                 IDirect3DSurface9** backBuffer) override {
        asked.push_back(index);
        if ((int)index == missing) {
            *backBuffer = nullptr;
            return D3DERR_INVALIDCALL;
        }
        // The recording device has one back buffer: it stands in for every index.
        return m_inner->GetBackBuffer(swapChain, 0, type, backBuffer);
    }
    std::vector<UINT> asked;
    int missing = -1;

private:
    IDirect3DDevice9* m_inner;
};

// An engine on the recording device with its drawing pointed at the spy, pictures in memory and
// a temporary working folder (the picture's write-back lands there).
struct ScreenSetUp : EngineSetUp {
    ScreenSetUp() {
        folder.enter("work");
        built = build();
        EXPECT_TRUE(built);
        if (!built) return;
        spy.reset(new ScreenSpy(device()));
        engine->d3ddevice = spy.get();
        device()->clearCalls();
    }
    ~ScreenSetUp() {
        if (!built) return;
        engine->d3ddevice = device();
        for (size_t i = 0; i < device()->violationCount(); ++i)
            ADD_FAILURE() << device()->violation(i);
    }
    std::unique_ptr<LoadingScreen> screen(const char* picture, bool bevelled = false) {
        return std::unique_ptr<LoadingScreen>(new LoadingScreen(
            engine.get(), &fs, picture, LEFT, TOP, RIGHT, BOTTOM, BAR, 7, bevelled));
    }
    float w() const { return (float)engine->displayWidth; }
    float h() const { return (float)engine->displayHeight; }
    size_t count(const char* name) { return device()->countCalls(name); }

    ReportCapture reports;
    TempFolder folder;
    std::map<std::string, std::string> files;
    MemoryFiles fs{&files};
    bool built = false;
    std::unique_ptr<ScreenSpy> spy;
};

struct Quad {
    float x0, y0, x1, y1;
};
// Expects the draw to be one fan of the screen's vertex format: corners as given (top-left,
// top-right, bottom-right, bottom-left), z and rhw 0.5, the colour, texture coordinates of a fan.
void expectFan(const DrawSpy::Draw& d, const float (&corners)[4][2], D3DCOLOR color) {
    EXPECT_FALSE(d.indexed);
    EXPECT_EQ(d.type, D3DPT_TRIANGLEFAN);
    EXPECT_EQ(d.primitives, 2u);
    EXPECT_EQ(d.stride, 28u);
    EXPECT_EQ(d.fvf, 0x144u);
    EXPECT_FALSE(d.vertexShader);
    EXPECT_FALSE(d.pixelShader);
    EXPECT_EQ(d.renderStates[D3DRS_ZENABLE], (DWORD)FALSE);
    ASSERT_EQ(d.vertexCount(), 4u);
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (UINT i = 0; i < 4; ++i) {
        LoadingScreenVertex v = d.vertex<LoadingScreenVertex>(i);
        EXPECT_FLOAT_EQ(v.x, corners[i][0]) << i;
        EXPECT_FLOAT_EQ(v.y, corners[i][1]) << i;
        EXPECT_EQ(v.z, 0.5f);
        EXPECT_EQ(v.rhw, 0.5f);
        EXPECT_EQ(v.color, color);
        EXPECT_EQ(v.u, uv[i][0]);
        EXPECT_EQ(v.v, uv[i][1]);
    }
}
// A quad of drawQuad: every corner half a pixel up and left.
void expectQuad(const DrawSpy::Draw& d, Quad q, D3DCOLOR color) {
    float c[4][2] = {{q.x0 - 0.5f, q.y0 - 0.5f},
                     {q.x1 - 0.5f, q.y0 - 0.5f},
                     {q.x1 - 0.5f, q.y1 - 0.5f},
                     {q.x0 - 0.5f, q.y1 - 0.5f}};
    expectFan(d, c, color);
}

// The framed bar at each progress, without a picture: a black clear, the two black frames and
// the fill (its right edge clamped into the bar), one Present.
TEST(LoadingScreen, FramedBarQuadsAndStates) {
    struct Case {
        float progress;
        float fill;  // the fill's fraction of the bar
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f},  {1.0f, 1.0f},
                          {-1.0f, 0.0f}, {NAN_PROGRESS, 0.0f}, {2.5f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        ScreenSetUp s;
        ASSERT_TRUE(s.built);
        auto screen = s.screen("");
        EXPECT_EQ(screen->getBackground(0), nullptr);
        screen->update(c.progress);
        float W = s.w(), H = s.h();
        EXPECT_EQ(s.count("Clear(0, 0x1, 0x00000000, 0, 0)"), 1u);
        EXPECT_EQ(s.count("SetRenderTarget"), 1u);
        EXPECT_EQ(s.count("Present()"), 1u);
        EXPECT_EQ(s.count("BeginScene()"), 3u);
        EXPECT_EQ(s.count("EndScene()"), 3u);
        ASSERT_EQ(s.spy->draws.size(), 3u);
        for (const DrawSpy::Draw& d : s.spy->draws) {
            EXPECT_FALSE(d.texture0);
            EXPECT_EQ(d.colorOp0, (DWORD)D3DTOP_DISABLE);
        }
        expectQuad(s.spy->draws[0],
                   {W * (LEFT - 0.006f), H * (TOP - 0.007f), W * (RIGHT + 0.006f), H * (BOTTOM + 0.007f)},
                   0xFF000000);
        expectQuad(s.spy->draws[1],
                   {W * (LEFT - 0.004f), H * (TOP - 0.005f), W * (RIGHT + 0.004f), H * (BOTTOM + 0.005f)},
                   0xFF000000);
        float x = LEFT + (RIGHT - LEFT) * c.fill;
        expectQuad(s.spy->draws[2], {W * LEFT, H * TOP, W * x, H * BOTTOM}, BAR);
        // The present comes after every draw.
        std::vector<std::string> calls = s.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "Present()");
    }
}

TEST(LoadingScreen, BevelledBarIsOneQuadWithItsTopCornersPulledIn) {
    ScreenSetUp s;
    ASSERT_TRUE(s.built);
    auto screen = s.screen("", true);
    screen->update(0.5f);
    float W = s.w(), H = s.h();
    ASSERT_EQ(s.spy->draws.size(), 1u);
    float x = W * (LEFT + (RIGHT - LEFT) * 0.5f);
    float c[4][2] = {{W * LEFT + 0.005f * W, H * TOP},
                     {x - 0.005f * W, H * TOP},
                     {x, H * BOTTOM},
                     {W * LEFT, H * BOTTOM}};
    expectFan(s.spy->draws[0], c, BAR);
    EXPECT_FALSE(s.spy->draws[0].texture0);
}

// The picture is loaded top row first without conversion, mip levels or scaling, and drawn over
// the whole display with stage 0 selecting the texture (argument 1, whatever was there before);
// progress 1.0 with the one slot draws slot 0.
TEST(LoadingScreen, BackgroundPictureQuadAndStates) {
    ScreenSetUp s;
    ASSERT_TRUE(s.built);
    s.files["D:\\load\\back.bmp"] = bmp24(6, 4, checker);
    auto screen = s.screen("D:\\load\\back.bmp");
    Texture* picture = screen->getBackground(0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->getType(), IMAGE_TEXTURE);
    EXPECT_EQ(picture->getFlags() & 0x3FF, 0x144);
    ASSERT_NE(picture->getFirstTexture(), nullptr);
    EXPECT_EQ(picture->getLevels(), 1);
    std::vector<DWORD> t = texels(picture->getFirstTexture());
    ASSERT_EQ(t.size(), (size_t)picture->getWidth() * picture->getHeight());
    EXPECT_EQ(t[0] & 0xFFFFFF, checker(0, 0)) << "top row first";
    EXPECT_EQ(t[1] & 0xFFFFFF, checker(1, 0));

    s.spy->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    s.spy->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    s.device()->clearCalls();
    screen->update(1.0f);
    float W = s.w(), H = s.h();
    EXPECT_EQ(s.count("Clear"), 0u);
    ASSERT_EQ(s.spy->draws.size(), 4u);
    expectQuad(s.spy->draws[0], {0, 0, W, H}, 0xFFFFFFFF);
    EXPECT_TRUE(s.spy->draws[0].texture0);
    EXPECT_EQ(s.spy->draws[0].colorOp0, (DWORD)D3DTOP_SELECTARG1);
    const std::vector<std::string> states = {
        "SetTextureStageState(0, 1, 2)",   // COLOROP SELECTARG1
        "SetTextureStageState(0, 2, 2)",   // COLORARG1 TEXTURE
        "SetTextureStageState(0, 4, 2)",   // ALPHAOP SELECTARG1
        "SetTextureStageState(0, 5, 2)",   // ALPHAARG1 TEXTURE
        "SetSamplerState(0, 7, 2)",        // MIPFILTER LINEAR
        "SetSamplerState(0, 5, 2)",        // MAGFILTER LINEAR
        "SetSamplerState(0, 6, 3)",        // MINFILTER ANISOTROPIC
        "SetTexture(1, (nil))",
        "SetTextureStageState(1, 1, 1)",   // stage 1 COLOROP DISABLE
        "SetFVF(0x144)",
        "SetVertexShader((nil))",
        "SetPixelShader((nil))",
        "BeginScene()",
        "DrawPrimitiveUP(6, 2, 28)",
        "EndScene()",
    };
    std::vector<std::string> calls = s.calls();
    size_t at = 0;
    for (const std::string& want : states) {
        while (at < calls.size() && calls[at] != want) ++at;
        EXPECT_LT(at, calls.size()) << "missing or out of order: " << want;
    }
    for (const char* name : {"SetTextureStageState(0, 2, 2)", "SetTextureStageState(0, 5, 2)"})
        EXPECT_EQ(s.count(name), 1u) << name;
    DWORD arg1 = 0;
    s.device()->GetTextureStageState(0, D3DTSS_COLORARG1, &arg1);
    EXPECT_EQ(arg1, (DWORD)D3DTA_TEXTURE);
    // The bar's quads after it are untextured.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE(s.spy->draws[i].texture0);
        EXPECT_EQ(s.spy->draws[i].colorOp0, (DWORD)D3DTOP_DISABLE);
    }
}

// A picture that is not there is reported by the picture texture; the screen is cleared instead.
TEST(LoadingScreen, MissingPictureClearsToBlack) {
    ScreenSetUp s;
    ASSERT_TRUE(s.built);
    auto screen = s.screen("D:\\load\\none.bmp");
    EXPECT_GT(ReportCapture::count(), 0);
    s.device()->clearCalls();
    screen->update(0.3f);
    EXPECT_EQ(s.count("Clear(0, 0x1, 0x00000000, 0, 0)"), 1u);
    ASSERT_EQ(s.spy->draws.size(), 3u);
    for (const DrawSpy::Draw& d : s.spy->draws) EXPECT_FALSE(d.texture0);
}

// A quit request waiting before the update ends it at once: nothing reaches the device. The
// request is taken from the queue, so the next update draws.
TEST(LoadingScreen, QuitRequestThrowsBeforeAnythingIsDrawn) {
    ScreenSetUp s;
    ASSERT_TRUE(s.built);
    auto screen = s.screen("");
    PostQuitMessage(0);
    EXPECT_THROW(screen->update(0.5f), LoadingAbortedException);
    EXPECT_EQ(s.device()->callCount(), 0u);
    EXPECT_TRUE(s.spy->draws.empty());
    EXPECT_TRUE(s.spy->asked.empty());
    screen->update(0.5f);
    EXPECT_EQ(s.spy->draws.size(), 3u);
    EXPECT_EQ(s.count("Present()"), 1u);
}

// Other messages are dispatched on the way: a timer's procedure runs inside the update.
TEST(LoadingScreen, WaitingMessagesAreDispatched) {
    ScreenSetUp s;
    ASSERT_TRUE(s.built);
    auto screen = s.screen("");
    static int ticks = 0;
    ticks = 0;
    struct Tick {
        static void CALLBACK run(HWND, UINT, UINT_PTR, DWORD) { ++ticks; }
    };
    UINT_PTR id = SetTimer(nullptr, 0, 10, Tick::run);
    ASSERT_NE(id, 0u);
    usleep(30000);
    screen->update(0.5f);
    KillTimer(nullptr, id);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(s.spy->draws.size(), 3u);
}

// In stereo mode 3 both back buffers are drawn, the last first, and presented once; a back
// buffer the device does not give is skipped.
TEST(LoadingScreen, StereoModeThreeDrawsBothBackBuffersLastFirst) {
    for (int missing : {-1, 1, 0}) {
        SCOPED_TRACE(missing);
        ScreenSetUp s;
        ASSERT_TRUE(s.built);
        s.engine->stereoMode = 3;
        s.spy->missing = missing;
        auto screen = s.screen("");
        screen->update(0.5f);
        EXPECT_EQ(s.spy->asked, (std::vector<UINT>{1, 0}));
        size_t drawn = missing < 0 ? 2 : 1;
        EXPECT_EQ(s.count("SetRenderTarget"), drawn);
        EXPECT_EQ(s.count("Clear"), drawn);
        EXPECT_EQ(s.spy->draws.size(), 3 * drawn);
        EXPECT_EQ(s.count("Present()"), 1u);
        std::vector<std::string> calls = s.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "Present()");
    }
    // Any other mode draws back buffer 0 alone.
    ScreenSetUp s;
    ASSERT_TRUE(s.built);
    s.engine->stereoMode = 2;
    s.screen("")->update(0.5f);
    EXPECT_EQ(s.spy->asked, (std::vector<UINT>{0}));
}

// A texture that takes a while to load, so that a timer falls due during the preparation.
class SlowTexture : public Texture {
public:
    explicit SlowTexture(Engine* engine) : Texture(engine, 0) {}
    Texture* clone() override { return nullptr; }
    void load() override {
        usleep(4000);
        ++loads;
    }
    int getType() override { return IMAGE_TEXTURE; }
    int loads = 0;
};

// A quit request posted by a timer while the metascene is prepared leaves the preparation
// through the screen's update and reaches the caller; everything is freed as usual afterwards.
TEST(LoadingScreen, QuitFromATimerDuringTheLoadReachesTheCaller) {
    ScreenSetUp s;
    ASSERT_TRUE(s.built);
    std::unique_ptr<MetaScene> meta(new MetaScene(s.engine.get(), "meta"));
    std::vector<SlowTexture*> textures;
    for (int i = 0; i < 40; ++i) {
        textures.push_back(new SlowTexture(s.engine.get()));
        meta->addTexture(textures.back());
    }
    auto screen = s.screen("");
    struct Quit {
        static void CALLBACK run(HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            PostQuitMessage(0);
        }
    };
    ASSERT_NE(SetTimer(nullptr, 0, 20, Quit::run), 0u);
    EXPECT_THROW(meta->prepare(screen.get()), LoadingAbortedException);
    int loaded = 0;
    for (SlowTexture* t : textures) loaded += t->loads;
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 40) << "the preparation ended early";
    EXPECT_EQ(s.count("Present()"), (size_t)loaded) << "one frame per update before the quit";
    screen.reset();
    meta.reset();
}

// ---------------------------------------------------------------------------------------------
// On the GL device: the presented frame read back.

struct GLScreen {
    // Call with ASSERT_NO_FATAL_FAILURE.
    void setUp() {
        folder.enter("work");
        ASSERT_NO_FATAL_FAILURE(gl.setUp());
        device = gl.engine->d3ddevice;
        W = gl.engine->displayWidth;
        H = gl.engine->displayHeight;
        ASSERT_GT(W, 0);
        ASSERT_GT(H, 0);
        // The background picture, one texel to a pixel, packed into an archive.
        std::string bmp = bmp24(W, H, checker);
        DpakWriter writer;
        std::string error;
        ASSERT_TRUE(writer.add("D:\\load\\screen.bmp",
                               std::vector<unsigned char>(bmp.begin(), bmp.end()), PackMethod::RANGE,
                               error))
            << error;
        ASSERT_TRUE(writer.write((folder / "work/data.dpk").c_str(), 1, error)) << error;
        disk.reset(new DiskBinfile(".\\;..\\"));
        archive.reset(new DpakBinfile(disk.get()));
        ASSERT_TRUE(archive->openArchive("data.dpk"));
    }
    std::unique_ptr<LoadingScreen> screen(const char* picture, bool bevelled) {
        return std::unique_ptr<LoadingScreen>(new LoadingScreen(
            gl.engine.get(), archive.get(), picture, LEFT, TOP, RIGHT, BOTTOM, BAR, 0, bevelled));
    }
    // The picture of the last Present, top row first.
    std::vector<DWORD> presented(const std::string& dumpName) {
        std::vector<DWORD> out;
        // Windowed, the front buffer is copied desktop-sized with the client area at its place.
        const UINT DW = (UINT)GetSystemMetrics(SM_CXSCREEN), DH = (UINT)GetSystemMetrics(SM_CYSCREEN);
        D3DDEVICE_CREATION_PARAMETERS created = {};
        device->GetCreationParameters(&created);
        POINT origin = {0, 0};
        ClientToScreen(created.hFocusWindow, &origin);
        IDirect3DSurface9* front = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(DW, DH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                      &front, nullptr),
                  D3D_OK);
        if (!front) return out;
        D3DLOCKED_RECT locked;
        if (device->GetFrontBufferData(0, front) == D3D_OK &&
            front->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    out.push_back(((const DWORD*)((const unsigned char*)locked.pBits +
                                                  (y + origin.y) * locked.Pitch))[x + origin.x] |
                                  0xFF000000);
            front->UnlockRect();
        }
        front->Release();
        EXPECT_EQ(out.size(), (size_t)W * H);
        const char* dump = getenv("TRV_PICTURE_DUMP");
        if (dump && !out.empty())
            trv::writePng((std::string(dump) + "/loading_" + dumpName + ".png").c_str(), out.data(),
                          (UINT)W, (UINT)H);
        return out;
    }

    ReportCapture reports;
    TempFolder folder;
    GLEngine gl;
    IDirect3DDevice9* device = nullptr;
    int W = 0, H = 0;
    std::unique_ptr<DiskBinfile> disk;
    std::unique_ptr<DpakBinfile> archive;
};

// What a pixel should show: the background, black (frame), the bar's colour, or either (within a
// pixel of an edge).
enum class Shows { BACKGROUND, BLACK, BAR, EDGE };

// Where a rectangle of pixel edges lies relative to a pixel: inside, outside or within 1 px of
// an edge.
int side(float x0, float y0, float x1, float y1, int px, int py) {
    float cx = px + 0.5f, cy = py + 0.5f;
    if (cx > x0 + 1 && cx < x1 - 1 && cy > y0 + 1 && cy < y1 - 1) return 1;
    if (cx < x0 - 1 || cx > x1 + 1 || cy < y0 - 1 || cy > y1 + 1) return -1;
    return 0;
}

Shows framedBarAt(int W, int H, float progress, int px, int py) {
    float x = LEFT + (RIGHT - LEFT) * progress;
    int fill = side(W * LEFT, H * TOP, W * x, H * BOTTOM, px, py);
    if (fill == 1) return Shows::BAR;
    int frame = side(W * (LEFT - 0.006f), H * (TOP - 0.007f), W * (RIGHT + 0.006f),
                     H * (BOTTOM + 0.007f), px, py);
    if (frame == -1) return Shows::BACKGROUND;
    if (frame == 0 || fill == 0) return Shows::EDGE;
    return Shows::BLACK;
}

bool near(DWORD a, DWORD b) {
    for (int shift : {0, 8, 16})
        if (abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF)) > 1) return false;
    return true;
}

// The picture of the display's size drawn one texel to a pixel, with the framed bar over it at
// progress 0, 0.5 and 1 (slot 0 at 1.0), after a pass that left argument 1 of stage 0 at the
// vertex colour.
TEST(LoadingScreenPixels, PictureOneToOneUnderTheFramedBar) {
    GLScreen g;
    ASSERT_NO_FATAL_FAILURE(g.setUp());
    auto screen = g.screen("D:\\load\\screen.bmp", false);
    Texture* picture = screen->getBackground(0);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->getWidth(), g.W) << "kept at the picture's own size";
    ASSERT_EQ(picture->getHeight(), g.H);
    g.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    for (float progress : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(progress);
        screen->update(progress);
        std::vector<DWORD> frame = g.presented("framed_" + std::to_string((int)(progress * 100)));
        ASSERT_EQ(frame.size(), (size_t)g.W * g.H);
        int wrong = 0;
        for (int y = 0; y < g.H; ++y)
            for (int x = 0; x < g.W; ++x) {
                DWORD got = frame[(size_t)y * g.W + x];
                DWORD want;
                switch (framedBarAt(g.W, g.H, progress, x, y)) {
                    case Shows::BACKGROUND: want = checker(x, y); break;
                    case Shows::BLACK: want = 0; break;
                    case Shows::BAR: want = BAR; break;
                    default: continue;
                }
                if (!near(got, want) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got
                                  << " instead of " << want;
            }
        EXPECT_EQ(wrong, 0);
        // The frame around the bar is two black pixels wide or so, and the fill starts inside it.
        int row = (int)(g.H * (TOP + BOTTOM) / 2);
        int left = (int)(g.W * LEFT);
        EXPECT_TRUE(near(frame[(size_t)row * g.W + left - 2], 0));
        if (progress > 0) {
            EXPECT_TRUE(near(frame[(size_t)row * g.W + left + 1], BAR));
        }
    }
}

// Progress outside 0..1 and NaN draw as the nearest end; without a picture the screen is black.
TEST(LoadingScreenPixels, ClampedProgressAndNoPicture) {
    GLScreen g;
    ASSERT_NO_FATAL_FAILURE(g.setUp());
    auto screen = g.screen("", false);
    screen->update(0.0f);
    std::vector<DWORD> zero = g.presented("black_0");
    ASSERT_EQ(zero.size(), (size_t)g.W * g.H);
    int wrong = 0;
    for (int y = 0; y < g.H; ++y)
        for (int x = 0; x < g.W; ++x) {
            Shows s = framedBarAt(g.W, g.H, 0.0f, x, y);
            if (s != Shows::EDGE && !near(zero[(size_t)y * g.W + x], s == Shows::BAR ? BAR : 0)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    for (float progress : {-1.0f, NAN_PROGRESS}) {
        screen->update(progress);
        EXPECT_EQ(g.presented("black_clamped"), zero) << progress;
    }
    screen->update(1.0f);
    std::vector<DWORD> one = g.presented("black_100");
    screen->update(7.0f);
    EXPECT_EQ(g.presented("black_clamped"), one);
}

// The bevelled bar: its bottom edge spans the bar, its top edge is 0.5% of the width shorter at
// each end.
TEST(LoadingScreenPixels, BevelledBarCorners) {
    GLScreen g;
    ASSERT_NO_FATAL_FAILURE(g.setUp());
    auto screen = g.screen("", true);
    screen->update(1.0f);
    std::vector<DWORD> f = g.presented("bevelled_100");
    ASSERT_EQ(f.size(), (size_t)g.W * g.H);
    auto at = [&](float x, float y) { return f[(size_t)(int)y * g.W + (int)x]; };
    float l = g.W * LEFT, r = g.W * RIGHT, t = g.H * TOP, b = g.H * BOTTOM, d = 0.005f * g.W;
    // Top corners: black just inside the bar's rectangle, the bar colour just inside the bevel.
    EXPECT_TRUE(near(at(l + 1, t + 1), 0));
    EXPECT_TRUE(near(at(r - 2, t + 1), 0));
    EXPECT_TRUE(near(at(l + d + 2, t + 1), BAR));
    EXPECT_TRUE(near(at(r - d - 3, t + 1), BAR));
    // Bottom corners: the bar reaches them.
    EXPECT_TRUE(near(at(l + 1, b - 2), BAR));
    EXPECT_TRUE(near(at(r - 2, b - 2), BAR));
    // Nothing outside the rectangle.
    EXPECT_TRUE(near(at(l - 2, b - 2), 0));
    EXPECT_TRUE(near(at(r + 1, b - 2), 0));
    EXPECT_TRUE(near(at((l + r) / 2, t - 2), 0));
    EXPECT_TRUE(near(at((l + r) / 2, b + 1), 0));
}

}  // namespace
