// A fountain built in code and drawn by the scene's frame pass on the GL device: an owner
// shooting particles up at 60 a second, gravity, a little random wind, a collision plane below
// and a sprite renderer; 90 frames at 1/30 s of a virtual clock. The first frame (dt 0) shows
// nothing, every later one two sprites more while the slots fill, no particle rises above the
// height its launch speed reaches against gravity, none lies further below the plane than one
// frame's fall, and the drawn sprites stay between the projections of those two heights. With
// TRV_PICTURE_DUMP set to a folder frames 1, 30 and 90 are written there as PNG files.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <trv/d3d9test.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "obr/camera.h"
#include "obr/effectblocks.h"
#include "obr/engine.h"
#include "obr/fxemitter.h"
#include "obr/hvsprite.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/particle.h"
#include "obr/scene.h"
#include "obr/support/gl_engine.h"

namespace {

const double DT = 1.0 / 30.0;
const float SPEED = 0.1f;       // every particle's speed: launch, gravity and wind scale with it
const float LAUNCH = 300.0f;    // direction Y: SPEED x LAUNCH = 30 units/s up
const float GRAVITY = 5.0f;     // strength: SPEED x GRAVITY x 10 = 5 units/s less every frame
const float PLANE_Y = -1.0f;
const float SPRITE = 0.1f;

unsigned seed = 1;
int testRandom() {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 16) & 0x7FFF);
}

}  // namespace

TEST(FountainPixels, NinetyFramesOfAFountain) {
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    Engine* e = gl.engine.get();
    IDirect3DDevice9* d = e->d3ddevice;
    e->setBackBufferTarget();
    const UINT width = (UINT)e->renderTargetWidth, height = (UINT)e->renderTargetHeight;
    seed = 1u;
    setParticleRandom(testRandom);

    MetaScene meta(e, "m");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    Camera* camera = scene->addCamera(true);
    camera->positionY().setValue(1.0f);
    camera->positionZ().setValue(-12.0f);
    // The scene has nothing the frame pass fits its depth range to: the range it keeps then.
    camera->setFittedRange(0.1f, 100.0f);
    Object* fountain = scene->addObject("fountain");
    Object* ground = scene->addObject("floor");
    ground->positionY().setValue(PLANE_Y);

    HVSprite* sprites = new HVSprite(e);
    ASSERT_TRUE(sprites->init(&meta));
    sprites->m_particleSize.setValue(SPRITE);
    sprites->m_color[0].setValue(1.0f);
    sprites->m_color[1].setValue(1.0f);
    sprites->m_color[2].setValue(1.0f);
    fountain->hvObject = sprites;

    FxEmitter* emitter = new FxEmitter(fountain);
    // 60 a second; the small excess keeps the integer part of rate x dt at 2 where the
    // difference of two frame times falls a little below 1/30.
    emitter->birthRate().setValue(60.001f);
    emitter->setBirthRateMode(1);
    emitter->setGeneratorType(0);
    emitter->setGeneratorSize(Vec3(0.2f, 0.0f, 0.2f));
    emitter->directionY().setValue(LAUNCH);
    emitter->speed().setValue(SPEED);
    FxGravity* gravity = new FxGravity(fountain);
    gravity->setMode(0);
    gravity->setFalloff(2);
    gravity->setDirection(Vec3(0, -1, 0));
    gravity->strength().setValue(GRAVITY);
    FxWind* wind = new FxWind(fountain);
    wind->setMode(FxWind::WIND_RANDOM);
    FxCollision* plane = new FxCollision(ground);
    plane->setMode(FxCollision::COLLISION_PLANE);
    plane->radius().setValue(0.0f);
    plane->bounce().setValue(0.5f);
    scene->getEmitters().set(0, emitter);
    scene->getModifiers().set(0, gravity);
    scene->getModifiers().set(1, wind);
    scene->getModifiers().set(2, plane);

    // The highest a particle gets: the launch speed less gravity, less the most the wind can
    // push up (half the speed per second) each frame, summed while it still rises.
    const double v0 = SPEED * LAUNCH, g = SPEED * GRAVITY * 10.0, w = 0.5 * SPEED;
    double top = 0.0;
    for (int i = 1; v0 - (g - w) * i > 0; ++i) top += (v0 - (g - w) * i) * DT;
    // The fastest fall through the plane: the frame that takes a particle below it moves it at
    // most as fast as the strongest pull (gravity and the wind down) has sped it up by the last
    // frame the weakest pull (gravity less the wind up) still leaves it above the plane; bounced
    // particles are slower.
    int late = 1;
    for (double y = 0.0; y >= PLANE_Y; ++late) y += (v0 - (g - w) * late) * DT;
    const double fallSpeed = (g + w) * late - v0;
    const double oneFall = fallSpeed * DT;
    ASSERT_GT(top, 2.0);

    std::vector<DWORD> pixels((size_t)width * height);
    for (int f = 1; f <= 90; ++f) {
        const double t = (f - 1) * DT;
        ASSERT_EQ(D3D_OK, d->BeginScene());
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        const D3DVIEWPORT9& viewport = camera->getViewport();
        d->SetViewport(&viewport);
        scene->render(t, camera);
        d->EndScene();

        int live = 0;
        const Particle* p = emitter->getParticles();
        for (int i = 0; i < emitter->getParticleLimit(); ++i) {
            if (!p[i].alive) continue;
            ++live;
            ASSERT_LE(p[i].position.y, top + 1e-4) << "frame " << f << " slot " << i;
            ASSERT_GE(p[i].position.y, PLANE_Y - oneFall - 1e-4) << "frame " << f << " slot " << i;
        }
        ASSERT_EQ(2 * (f - 1), live) << "frame " << f;
        ASSERT_EQ(live, sprites->getSpriteCount()) << "frame " << f;

        if (f != 1 && f != 30 && f != 90) continue;
        ASSERT_TRUE(trv::readRenderTarget(d, pixels.data(), width, height));
        if (const char* folder = getenv("TRV_PICTURE_DUMP"))
            trv::writePng((std::string(folder) + "/fountain_" + std::to_string(f) + ".png").c_str(), pixels.data(),
                          width, height);
        int lit = 0, highest = (int)height, lowest = -1;
        for (UINT py = 0; py < height; ++py)
            for (UINT px = 0; px < width; ++px)
                if (pixels[(size_t)py * width + px] & 0xFFFFFF) {
                    ++lit;
                    highest = std::min(highest, (int)py);
                    lowest = std::max(lowest, (int)py);
                }
        if (f == 1) {
            EXPECT_EQ(0, lit);
            continue;
        }
        EXPECT_GT(lit, 0);
        // The rows the two heights project to, for the nearest and farthest particle depths of the
        // frame (the sprites' half size added): the drawn sprites lie between them.
        Matrix view;
        camera->getInvMatrix(view, t, true);
        const Matrix toClip = view.mulAffineBy(e->effectConstants->getProjection());
        auto row = [&](double wy, double wz) {
            Vec4 c = Vec3(0.0f, (float)wy, (float)wz).transformHomogeneous(toClip);
            return (0.5 - c.y / c.w * 0.5) * height;
        };
        float zMin = 1e9f, zMax = -1e9f;
        for (int i = 0; i < emitter->getParticleLimit(); ++i)
            if (p[i].alive) zMin = std::min(zMin, p[i].position.z), zMax = std::max(zMax, p[i].position.z);
        const double h = SPRITE * 0.5;
        const double topRow = std::min(row(top + h, zMin - h), row(top + h, zMax + h));
        const double bottomRow = std::max(row(PLANE_Y - oneFall - h, zMin - h), row(PLANE_Y - oneFall - h, zMax + h));
        EXPECT_GE(highest, (int)floor(topRow) - 1) << "frame " << f;
        EXPECT_LE(lowest, (int)ceil(bottomRow) + 1) << "frame " << f;
    }
    setParticleRandom(nullptr);
}
