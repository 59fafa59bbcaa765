// The demo presentation from the built data.dpk on the GL device at 640 x 480: both scenes
// loaded into one metascene as the player loads them, and frames rendered as the player renders
// them (the shadow pass of every shadow-mapped spot light, then camera 0) at named moments of the
// time line: the intro up to 3.6 s, the main scene after it. Frame k shows the time (k - 1) / 32;
// the two frames before each named one are rendered first, so the lens flare has its query and
// moving things their history. The frames go to demo_frames/frame_KKKK.png in the test's working
// folder for a person to look at (those of the test of where objects stand to
// demo_frames/objects/).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <trv/d3d9test.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/engine.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/renderpass.h"
#include "obr/scene.h"
#include "obr/support/gl_engine.h"
#include "obr/support/scene_seams.h"
#include "support/temp_folder.h"

#ifdef TRV_DATA_DPK
namespace {

const double INTRO_END = 3.6;
double frameTime(int k) { return (k - 1) / 32.0; }

struct Frame {
    std::vector<DWORD> pixels;
    Matrix toClip;  // world to clip space of the frame's camera
};

struct DemoRun {
    ~DemoRun() {
        meta.reset();
        engine.reset();
        dx.reset();
        g_renderPass = 0;
        g_shadowColor = Color(0, 0, 0, 0);
        g_deviceLights.clear();
        sceneseams::reset();
    }

    void setUp() {
        sceneseams::reset();
        g_deviceLights.clear();
        // The device as the program entry makes it, in a window of the end-to-end run's size.
        dx.reset(new Dx());
        ASSERT_TRUE(dx->init("Trevanto", "no direct3d", "no t&l"));
        DxConfig* c = dx->config;
        c->windowed = true;
        c->windowedWidth = 640;
        c->windowedHeight = 480;
        const int a = c->adapter;
        const D3DDEVTYPE type = c->referenceRasterizer ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
        dx->listDisplayFormats(a);
        dx->listFormats(a, type, c->adapterFormat, c->windowed);
        dx->listMultisampleTypes(a, type, c->backBufferFormat, c->windowed);
        dx->listDepthFormats(a, type, c->adapterFormat, c->backBufferFormat);
        ASSERT_TRUE(dx->create(testWindowClass(), nullptr));
        engine.reset(new Engine(dx.get()));
        Engine* e = engine.get();
        e->shadowQuality = 2;
        e->setBackBufferTarget();
        width = (UINT)e->renderTargetWidth;
        height = (UINT)e->renderTargetHeight;
        ASSERT_TRUE(archive.openArchive("data.dpk"));
        meta.reset(new MetaScene(e, "metascene"));
        intro = meta->loadScene(&archive, "d:\\ossa\\intro.lws");
        main = meta->loadScene(&archive, "d:\\ossa\\main.lws");
        meta->prepare(nullptr);
        ASSERT_FALSE(intro->isLoadFailed());
        ASSERT_FALSE(main->isLoadFailed());
    }

    LW6Scene* sceneAt(double t) const { return t > INTRO_END ? main : intro; }

    // One frame as the player draws it.
    void render(double t, Frame* out) {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        LW6Scene* scene = sceneAt(t);
        ASSERT_EQ(D3D_OK, d->BeginScene());
        g_renderPass = 2;
        ASSERT_EQ(D3D_OK, e->useShadowDepthSurface());
        for (int i = 0; i < scene->getNumLights(); ++i) {
            Light* light = scene->getLight(i);
            if (light->getLightType() != Light::LIGHT_SPOT || light->getShadowType() != Light::SHADOW_MAP)
                continue;
            e->setRenderTarget(light->getShadowMap());
            g_shadowColor = light->getShadowColor();
            const D3DVIEWPORT9& lv = light->getViewport();
            d->SetViewport(&lv);
            d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFFFFFFFF, 1.0f, 0);
            scene->render(t, light);
        }
        g_renderPass = 0;
        e->setBackBufferTarget();
        ASSERT_EQ(D3D_OK, e->useDefaultDepthSurface());
        Camera* camera = scene->getCamera(0);
        const D3DVIEWPORT9& cv = camera->getViewport();
        d->SetViewport(&cv);
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x00000000, 1.0f, 0);
        scene->render(t, camera);
        d->EndScene();
        if (!out) return;
        out->pixels.resize((size_t)width * height);
        ASSERT_TRUE(trv::readRenderTarget(d, out->pixels.data(), width, height));
        Matrix view;
        camera->getInvMatrix(view, t, true);
        out->toClip = view.mul(e->effectConstants->getProjection());
    }

    // Frame k after the two before it.
    void frame(int k, Frame& out) {
        for (int j = k - 2; j < k; ++j) {
            if (j >= 1 && sceneAt(frameTime(j)) == sceneAt(frameTime(k))) {
                ASSERT_NO_FATAL_FAILURE(render(frameTime(j), nullptr));
            }
        }
        ASSERT_NO_FATAL_FAILURE(render(frameTime(k), &out));
        std::filesystem::create_directories(folder);
        char name[64];
        snprintf(name, sizeof(name), "/frame_%04d.png", k);
        trv::writePng((folder + name).c_str(), out.pixels.data(), width, height);
    }

    // The pixel a world point lands on, or false when it is outside the frame.
    bool project(const Frame& f, const Vec3& p, int& x, int& y) const {
        const Vec4 c = p.transformHomogeneous(f.toClip);
        if (c.w <= 0) return false;
        x = (int)((c.x / c.w + 1) * 0.5f * width);
        y = (int)((1 - c.y / c.w) * 0.5f * height);
        return x >= 0 && y >= 0 && x < (int)width && y < (int)height;
    }

    std::string folder = std::filesystem::absolute("demo_frames").string();
    ScopedRegistry registry{emptyRegistry()};
    std::unique_ptr<Dx> dx;
    std::unique_ptr<Engine> engine;
    DiskBinfile disk{".\\;..\\"};
    DpakBinfile archive{&disk};
    std::unique_ptr<MetaScene> meta;
    LW6Scene* intro = nullptr;
    LW6Scene* main = nullptr;
    UINT width = 0, height = 0;
};

int brightness(DWORD c) { return (int)((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)); }

// The mean brightness of a square of pixels.
double meanAround(const DemoRun& run, const Frame& f, int x, int y, int half) {
    double sum = 0;
    int n = 0;
    for (int j = y - half; j <= y + half; ++j)
        for (int i = x - half; i <= x + half; ++i)
            if (i >= 0 && j >= 0 && i < (int)run.width && j < (int)run.height) {
                sum += brightness(f.pixels[(size_t)j * run.width + i]);
                ++n;
            }
    return n ? sum / n : 0;
}

// The share of pixels two frames differ in by more than a little.
double changed(const Frame& a, const Frame& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += abs(brightness(a.pixels[i]) - brightness(b.pixels[i])) > 24;
    return (double)n / (double)a.pixels.size();
}

// Not blank: some distinct colours, none covering nearly everything (the intro's backdrop is of
// one colour).
void expectPicture(const Frame& f, int k) {
    std::map<DWORD, size_t> counts;
    for (DWORD p : f.pixels) ++counts[p & 0xFFFFFF];
    size_t most = 0;
    for (const auto& c : counts) most = std::max(most, c.second);
    EXPECT_GT(counts.size(), 20u) << "frame " << k;
    EXPECT_LT(most, f.pixels.size() * 99 / 100) << "frame " << k;
}

// A run folder with the archive and the effect files (the mirrors' among them), entered.
void enterRunFolder(TempFolder& folder) {
    const std::filesystem::path effects = std::filesystem::current_path();
    folder.enter("work");
    std::filesystem::copy_file(TRV_DATA_DPK, folder / "work/data.dpk");
    for (const char* name : {"standard.fx", "nullshader.fx", "bake.fx", "mirrorshader.fx", "common.fxh"})
        std::filesystem::copy_file(effects / name, folder / (std::string("work/") + name));
}

}  // namespace

TEST(DemoFramesPicture, TheTimeLineFromTheArchive) {
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists(TRV_DATA_DPK)) << "build the target data_dpk";
    DemoRun run;
    enterRunFolder(folder);
    ASSERT_NO_FATAL_FAILURE(run.setUp());
    ASSERT_EQ(run.width, 640u);
    ASSERT_EQ(run.height, 480u);

    // The intro: the title out of the fog, at rest, the last intro frame.
    const int introFrames[] = {1, 33, 59, 84, 116};
    std::map<int, Frame> frames;
    for (int k : introFrames) {
        ASSERT_NO_FATAL_FAILURE(run.frame(k, frames[k]));
        expectPicture(frames[k], k);
    }
    EXPECT_GT(changed(frames[1], frames[84]), 0.02) << "the title flies in";

    // The main scene's first two frames: the flare light in view, its glow from the second
    // frame on (the first only asks how much of the source is visible).
    ASSERT_NO_FATAL_FAILURE(run.frame(117, frames[117]));
    ASSERT_NO_FATAL_FAILURE(run.render(frameTime(118), &frames[118]));
    EXPECT_GT(changed(frames[116], frames[117]), 0.3) << "intro and main differ";
    Light* flare = run.main->getLight(1);
    ASSERT_TRUE(flare->hasLensFlare());
    Matrix world;
    const Vec3 source = flare->getMatrix(world, frameTime(117), true).getTranslation();
    int sx = 0, sy = 0;
    ASSERT_TRUE(run.project(frames[117], source, sx, sy)) << "the flare light is in view";
    EXPECT_GT(meanAround(run, frames[118], sx, sy, 6), meanAround(run, frames[117], sx, sy, 6) + 30)
        << "glow at (" << sx << ", " << sy << ") from the second frame";

    // The camera holds still while the panel passes: source free, half covered, covered.
    const int free = 129, half = 193, covered = 241;
    for (int k : {free, half, covered}) ASSERT_NO_FATAL_FAILURE(run.frame(k, frames[k]));
    for (int k : {half, covered}) EXPECT_LT(changed(frames[free], frames[k]), 0.2) << "the same view";
    const double atFree = meanAround(run, frames[free], sx, sy, 12);
    const double atHalf = meanAround(run, frames[half], sx, sy, 12);
    const double atCovered = meanAround(run, frames[covered], sx, sy, 12);
    EXPECT_GT(atFree, atHalf + 10);
    EXPECT_GT(atHalf, atCovered + 10);

    // The flight: each frame a picture, each unlike the one before.
    std::vector<int> flight;
    for (double t : {9.5, 11.0, 13.0, 15.0, 17.0, 19.0, 21.0, 23.0, 24.0, 26.0, 28.0, 30.0, 32.0, 34.0, 36.0,
                     38.0, 40.0, 42.0, 44.0, 46.0, 48.0, 50.0, 52.0, 54.0, 55.5, 57.0, 58.0, 60.0})
        flight.push_back((int)(t * 32) + 1);
    flight.push_back(1985);
    int previous = covered;
    for (int k : flight) {
        ASSERT_NO_FATAL_FAILURE(run.frame(k, frames[k]));
        expectPicture(frames[k], k);
        EXPECT_GT(changed(frames[previous], frames[k]), 0.05) << "frames " << previous << " and " << k;
        previous = k;
    }
}

// At two moments of the main scene every object in view stands where its motion puts it: the
// pixels that change when the object alone is hidden surround the projection of the centre of
// its mesh's box.
TEST(DemoFramesPicture, ObjectsStandWhereTheirMotionsPutThem) {
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists(TRV_DATA_DPK)) << "build the target data_dpk";
    DemoRun run;
    // Frames of their own: the time line's test writes frames of the same numbers after another
    // history (the particles differ).
    run.folder += "/objects";
    enterRunFolder(folder);
    ASSERT_NO_FATAL_FAILURE(run.setUp());
    std::map<std::string, Vec3> firstPlace;
    int moved = 0;
    for (int k : {545, 1100}) {
        const double t = frameTime(k);
        Frame all;
        ASSERT_NO_FATAL_FAILURE(run.frame(k, all));
        int checked = 0;
        for (int i = 0; i < run.main->getNumObjects(); ++i) {
            Object* o = run.main->getObject(i);
            if (!o->getMesh() || !o->isSeenByCamera()) continue;
            Matrix world;
            const Drawable* mesh = o->getMesh();
            const Vec3 centre =
                ((mesh->getBoxMin() + mesh->getBoxMax()) * 0.5f).transformPoint(o->getMatrix(world, t, true));
            int px = 0, py = 0;
            if (!run.project(all, centre, px, py)) continue;
            o->setUnseenByCamera(true);
            Frame without;
            ASSERT_NO_FATAL_FAILURE(run.render(t, &without));
            o->setUnseenByCamera(false);
            int left = (int)run.width, right = -1, top = (int)run.height, bottom = -1, count = 0;
            for (int y = 0; y < (int)run.height; ++y)
                for (int x = 0; x < (int)run.width; ++x) {
                    const size_t at = (size_t)y * run.width + x;
                    if (abs(brightness(all.pixels[at]) - brightness(without.pixels[at])) <= 24) continue;
                    ++count;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            if (count < 20) continue;  // hidden behind others
            ++checked;
            const std::string name = o->getName().c_str();
            EXPECT_TRUE(px >= left - 8 && px <= right + 8 && py >= top - 8 && py <= bottom + 8)
                << name << " at frame " << k << ": its centre projects to (" << px << ", " << py
                << "), its pixels lie in (" << left << ".." << right << ", " << top << ".." << bottom << ")";
            auto first = firstPlace.find(name);
            if (first == firstPlace.end())
                firstPlace[name] = centre;
            else if ((first->second - centre).length() > 0.1f)
                ++moved;
        }
        EXPECT_GE(checked, 4) << "objects seen at frame " << k;
    }
    EXPECT_GE(moved, 1) << "an object seen at both moments has moved between them";
}
#endif
