// The application object: loading from the archive, the keys, the time line and the frame's
// passes on the recording device.
#include <dinput.h>

#include "base_fixture.h"
#include "obr/light.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/texture.h"
#include "support/log_capture.h"

namespace {

struct LoadedBase : BaseSetUp {
    explicit LoadedBase(const std::vector<std::pair<std::string, std::string>>& members = demoMembers())
        : archive(members) {
        if (base) loaded = base->init(&sound);
    }
    ArchiveFolder archive;
    WatchedSoundDevice sound;
    bool loaded = false;
};

}  // namespace

TEST(BaseInit, LoadsBothScenesAndStartsTheMusicOnce) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    ASSERT_NE(nullptr, t.base->getMetaScene());
    EXPECT_EQ(t.base->getIntroScene(), t.base->getCurrentScene());
    EXPECT_NE(t.base->getIntroScene(), t.base->getMainScene());
    EXPECT_EQ(2, t.engine->shadowQuality);
    // No music member: the device is still asked, for a static buffer without channel.
    ASSERT_EQ(1u, t.sound.kinds.size());
    EXPECT_EQ(SOUND_BUFFER_STATIC, t.sound.kinds[0]);
    EXPECT_EQ(nullptr, t.sound.channels[0]);
    ASSERT_NE(nullptr, t.base->getMusic());
    EXPECT_TRUE(t.base->getMusic()->isPlaying());
    EXPECT_FALSE(t.base->getMusic()->isLooping());
    EXPECT_TRUE(t.base->getTimer().isRunning());
}

TEST(BaseInit, WithoutArchiveLogsBothNamesAndFails) {
    BaseSetUp t;
    // One level down: the parent folder on the search path is the empty folder as well.
    TempFolder empty;
    empty.enter("work");
    LogCapture log;
    WatchedSoundDevice sound;
    EXPECT_FALSE(t.base->init(&sound));
    EXPECT_NE(std::string::npos, log.text().find("\"data.dpk\" was not found on the search path \".\\;..\\\""));
    EXPECT_EQ(nullptr, t.base->getMetaScene());
    EXPECT_TRUE(sound.kinds.empty());
}

TEST(BaseKeys, EachRuleOfTheTable) {
    struct Case {
        const char* name;
        std::vector<int> held;
        bool modeRequest;
        int width, height;
        bool windowed;  // the request's flag; the engine starts windowed
        double speed;   // after the keys, from 1.0
    };
    const Case cases[] = {
        {"Alt+Enter toggles windowed at 640 x 480", {DIK_LMENU, DIK_RETURN}, true, 640, 480, false, 1.0},
        {"right Alt+Enter", {DIK_RMENU, DIK_RETURN}, true, 640, 480, false, 1.0},
        {"Enter without Alt", {DIK_RETURN}, false, 0, 0, false, 1.0},
        {"2: full screen 1024 x 768", {DIK_2}, true, 1024, 768, false, 1.0},
        {"Down stops time", {DIK_DOWN}, false, 0, 0, false, 0.0},
        {"Left slows by 0.5", {DIK_LEFT}, false, 0, 0, false, 0.5},
        {"Right speeds up by 0.5", {DIK_RIGHT}, false, 0, 0, false, 1.5},
        {"Left and Right", {DIK_LEFT, DIK_RIGHT}, false, 0, 0, false, 1.0},
        {"Up after Left and Right is 1.0", {DIK_LEFT, DIK_RIGHT, DIK_RIGHT, DIK_UP}, false, 0, 0, false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseSetUp t;
        ASSERT_TRUE(t.built);
        KeyInput input;
        // Keys held together act in the table's order within one call; a repeated key is a
        // second press in a later call.
        for (int dik : c.held) {
            input.down(dik);
            if (dik == DIK_LMENU || dik == DIK_RMENU) continue;
            t.base->handleInput(&input);
        }
        if (c.held.size() == 1 && c.held[0] == DIK_RETURN) t.base->handleInput(&input);
        EXPECT_EQ(c.modeRequest, t.engine->takeModeChange());
        if (c.modeRequest) {
            EXPECT_EQ(c.width, t.engine->displayWidth);
            EXPECT_EQ(c.height, t.engine->displayHeight);
            EXPECT_EQ(c.windowed, t.engine->windowed);
        }
        EXPECT_EQ(c.speed, t.base->getTimer().getSpeed());
        EXPECT_FALSE(t.base->isDone());
    }
}

TEST(BaseKeys, EnterIsTakenOnlyWhileAltIsDown) {
    BaseSetUp t;
    KeyInput input;
    input.down(DIK_RETURN);
    t.base->handleInput(&input);
    EXPECT_TRUE(input.keyDown(DIK_RETURN));
    input.down(DIK_LMENU);
    t.base->handleInput(&input);
    EXPECT_FALSE(input.keyDown(DIK_RETURN));
    EXPECT_TRUE(t.engine->takeModeChange());
}

TEST(BaseKeys, FSwitchesTheLightingPath) {
    BaseSetUp t;
    KeyInput input;
    const bool before = t.engine->isFixedFunction();
    input.down(DIK_F);
    t.base->handleInput(&input);
    EXPECT_NE(before, t.engine->isFixedFunction());
    input.down(DIK_F);
    t.base->handleInput(&input);
    EXPECT_EQ(before, t.engine->isFixedFunction());
}

TEST(BaseKeys, EscapeStopsTheMusicAndEndsInTheSameCall) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    KeyInput input;
    input.down(DIK_ESCAPE);
    t.base->handleInput(&input);
    EXPECT_TRUE(t.base->isDone());
    EXPECT_FALSE(t.base->getMusic()->isPlaying());
}

TEST(BaseKeys, LeftAtSpeedZeroRunsTimeBackwardsAndTheMainSceneStays) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    KeyInput input;
    t.advance(4.0);
    t.base->renderFrame();
    t.base->handleInput(&input);
    ASSERT_EQ(t.base->getMainScene(), t.base->getCurrentScene());
    input.down(DIK_DOWN);
    t.base->handleInput(&input);
    input.down(DIK_LEFT);
    t.base->handleInput(&input);
    EXPECT_EQ(-0.5, t.base->getTimer().getSpeed());
    t.advance(2.0);
    t.base->renderFrame();
    t.base->handleInput(&input);
    EXPECT_DOUBLE_EQ(3.0, t.base->getTimer().getTime());
    EXPECT_EQ(t.base->getMainScene(), t.base->getCurrentScene());
    EXPECT_FALSE(t.base->isDone());
}

TEST(BaseTimeLine, TheIntroHoldsThroughThreePointSixAndGivesWayAfter) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    t.advance(3.6);
    t.base->renderFrame();
    t.base->handleInput(nullptr);
    ASSERT_EQ(3.6, t.base->getTimer().getTime());
    EXPECT_EQ(t.base->getIntroScene(), t.base->getCurrentScene());
    t.advance(1.0 / 32);
    t.base->renderFrame();
    t.base->handleInput(nullptr);
    EXPECT_EQ(t.base->getMainScene(), t.base->getCurrentScene());
    EXPECT_FALSE(t.base->isDone());
}

TEST(BaseTimeLine, SixtyTwoSecondsRunOnAndTheNextStepEnds) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    t.advance(62.0);
    t.base->renderFrame();
    t.base->handleInput(nullptr);
    ASSERT_EQ(62.0, t.base->getTimer().getTime());
    EXPECT_FALSE(t.base->isDone());
    t.advance(1.0 / 32);
    t.base->renderFrame();
    t.base->handleInput(nullptr);
    EXPECT_TRUE(t.base->isDone());
}

namespace {

// The Clear calls of the recorded frame, in order.
std::vector<std::string> clears(BaseSetUp& t) {
    std::vector<std::string> out;
    for (const std::string& c : t.calls())
        if (c.rfind("Clear(", 0) == 0) out.push_back(c);
    return out;
}

const char* const WHITE_CLEAR = "Clear(0, 0x7, 0xffffffff, 1, 0)";
const char* const BLACK_CLEAR = "Clear(0, 0x7, 0x00000000, 1, 0)";

}  // namespace

TEST(BaseRenderFrame, OneWhitePassPerShadowMappedSpotLightThenTheCameraPass) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    LW6Scene* intro = t.base->getIntroScene();
    int mapped = 0;
    for (int i = 0; i < intro->getNumLights(); ++i) {
        Light* l = intro->getLight(i);
        if (l->getLightType() == Light::LIGHT_SPOT && l->getShadowType() == Light::SHADOW_MAP) ++mapped;
    }
    ASSERT_EQ(1, mapped);
    for (int frame = 0; frame < 2; ++frame) {
        t.device()->clearCalls();
        ASSERT_TRUE(t.base->renderFrame());
        EXPECT_EQ((std::vector<std::string>{WHITE_CLEAR, BLACK_CLEAR}), clears(t));
        std::vector<std::string> calls = t.calls();
        EXPECT_EQ("BeginScene()", calls.front());
        EXPECT_EQ("Present()", calls.back());
        EXPECT_EQ(1u, t.count("EndScene"));
    }
    EXPECT_EQ(0u, t.device()->violationCount());
}

TEST(BaseRenderFrame, AShadowMapWithoutSurfaceIsSkipped) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    LW6Scene* intro = t.base->getIntroScene();
    for (int i = 0; i < intro->getNumLights(); ++i) {
        Light* l = intro->getLight(i);
        if (l->getShadowMap()) l->getShadowMap()->onDeviceLost();  // its render target is gone
    }
    t.device()->clearCalls();
    t.base->renderFrame();
    EXPECT_EQ((std::vector<std::string>{BLACK_CLEAR}), clears(t));
}

TEST(BaseRenderFrame, WithoutShadowDepthSurfaceOnlyTheCameraPass) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    t.engine->shadowDepthSurface->Release();
    t.engine->shadowDepthSurface = nullptr;
    t.device()->clearCalls();
    t.base->renderFrame();
    EXPECT_EQ((std::vector<std::string>{BLACK_CLEAR}), clears(t));
}

TEST(BaseRenderFrame, ASceneWithoutCameraClearsToBlackWithOneLogLine) {
    LogCapture log;
    // The intro cannot be read (no member): an empty scene without camera.
    LoadedBase t({{BASE_MAIN_SCENE, sceneText(sceneCamera())}});
    ASSERT_TRUE(t.loaded);
    ASSERT_EQ(0, t.base->getIntroScene()->getCameraCount());
    for (int frame = 0; frame < 3; ++frame) {
        t.device()->clearCalls();
        ASSERT_TRUE(t.base->renderFrame());
        t.base->handleInput(nullptr);
        EXPECT_EQ((std::vector<std::string>{BLACK_CLEAR}), clears(t));
        EXPECT_EQ(1u, t.count("Present"));
        EXPECT_EQ(0u, t.count("DrawIndexedPrimitive") + t.count("DrawPrimitive"));
    }
    const std::string text = log.text();
    const std::string line = "scene \"d:\\ossa\\intro.lws\" has no camera";
    size_t at = text.find(line);
    ASSERT_NE(std::string::npos, at) << text;
    EXPECT_EQ(std::string::npos, text.find(line, at + 1));
    // The time line goes on.
    t.advance(4.0);
    t.base->renderFrame();
    t.base->handleInput(nullptr);
    EXPECT_EQ(t.base->getMainScene(), t.base->getCurrentScene());
}

TEST(BaseRenderFrame, WithoutMusicBufferThePresentationRunsAndEnds) {
    ArchiveFolder archive(demoMembers());
    BaseSetUp t;
    WatchedSoundDevice sound;
    sound.refuse = true;
    ASSERT_TRUE(t.base->init(&sound));
    EXPECT_EQ(nullptr, t.base->getMusic());
    ASSERT_TRUE(t.base->renderFrame());
    KeyInput input;
    input.down(DIK_ESCAPE);
    t.base->handleInput(&input);
    EXPECT_TRUE(t.base->isDone());
}

TEST(BaseDevice, LossAndResetReachTheSceneTextures) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    const int before = t.device()->liveResources(D3DPOOL_DEFAULT);
    EXPECT_TRUE(t.base->onLostDevice());
    t.engine->releaseDepthSurfaces();
    EXPECT_EQ(0, t.device()->liveResources(D3DPOOL_DEFAULT));
    t.engine->createDepthSurfaces();
    EXPECT_TRUE(t.base->onResetDevice());
    EXPECT_EQ(before, t.device()->liveResources(D3DPOOL_DEFAULT));
}

TEST(BaseRenderFrame, TheStencilIsClearedOnlyWhenTheDepthSurfaceHasOne) {
    LoadedBase t;
    ASSERT_TRUE(t.loaded);
    IDirect3DSurface9* plain = nullptr;
    ASSERT_EQ(D3D_OK, t.device()->CreateDepthStencilSurface(640, 480, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0,
                                                            TRUE, &plain, nullptr));
    t.engine->defaultDepthSurface->Release();
    t.engine->defaultDepthSurface = plain;
    t.device()->clearCalls();
    t.base->renderFrame();
    EXPECT_EQ((std::vector<std::string>{WHITE_CLEAR, "Clear(0, 0x3, 0x00000000, 1, 0)"}), clears(t));
    EXPECT_EQ(0u, t.device()->violationCount());
}
