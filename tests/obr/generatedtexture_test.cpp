#include "obr/generatedtexture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "obr/engine.h"
#include "obr/support/texels.h"
#include "obr/surface.h"
#include "obr/support/engine_setup.h"
#include "obr/support/gl_engine.h"
#include "trv/d3d9test.h"

namespace {

void linear(EnvelopedValue& value, float v0, float v1) {
    Envelope* e = new Envelope();
    e->addKeyLinear(0.0f, v0);
    e->addKeyLinear(1.0f, v1);
    value.setAnimator(e);
}

// Red rises from 0 to 1, blue falls from 1 to 0, green is 0.5, alpha 1; the ramp is stored
// reversed, texel 1023 - i at start + i / 1024 * (end - start). Channels times 255, rounded.
TEST(GradientTexture, RampOfTheLayersColoursStoredReversed) {
    struct Case {
        float start, end;
        int texel;
        DWORD expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1023, 0xFF0080FF},  // t = 0
        {0.0f, 1.0f, 0, 0xFFFF8000},     // t = 1023 / 1024: red 254.75, blue 0.25
        {0.0f, 1.0f, 511, 0xFF808080},   // t = 0.5
        {0.0f, 1.0f, 767, 0xFF4080BF},   // t = 0.25: red 63.75, blue 191.25
        {1.0f, 0.0f, 1023, 0xFFFF8000},  // t = 1
        {0.5f, 0.75f, 511, 0xFF9F8060},  // t = 0.625: red 159.375, blue 95.625
    };
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    for (const Case& c : cases) {
        TextureLayer layer;
        linear(layer.m_gradient[0], 0.0f, 1.0f);
        layer.m_gradient[1].setValue(0.5f);
        linear(layer.m_gradient[2], 1.0f, 0.0f);
        layer.m_gradient[3].setValue(1.0f);
        layer.m_gradientStart = c.start;
        layer.m_gradientEnd = c.end;
        GradientTexture t(s.engine.get(), &layer);
        EXPECT_EQ(t.getType(), GRADIENT_TEXTURE);
        t.load();
        EXPECT_STREQ(t.getName().c_str(), "(gradient texture)");
        EXPECT_EQ(t.getWidth(), 1024);
        EXPECT_EQ(t.getHeight(), 1);
        EXPECT_EQ(t.getLevels(), 1);
        EXPECT_EQ(t.getFormat(), D3DFMT_A8R8G8B8);
        EXPECT_EQ(t.getPool(), D3DPOOL_MANAGED);
        std::vector<DWORD> ramp = texels(t.getFirstTexture());
        ASSERT_EQ(ramp.size(), 1024u);
        EXPECT_EQ(ramp[(size_t)c.texel], c.expected)
            << "range " << c.start << " to " << c.end << ", texel " << c.texel;
        std::unique_ptr<Texture> copy(t.clone());
        EXPECT_EQ(static_cast<GradientTexture*>(copy.get())->getLayer(), &layer);
        EXPECT_EQ(copy->getFirstTexture(), nullptr);
    }
    GradientTexture none(s.engine.get(), nullptr);
    none.load();
    EXPECT_EQ(none.getFirstTexture(), nullptr);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// A frame that tells its texture by an id, counts loads and deletions and keeps the flags set.
struct Frame : Texture {
    Frame(int id, int* deleted = nullptr) : Texture(nullptr, 0), id(id), deleted(deleted) {}
    ~Frame() override {
        if (deleted) ++*deleted;
    }
    Texture* clone() override { return new Frame(id); }
    void load() override { ++loads; }
    IDirect3DBaseTexture9* getTexture(double) override {
        return reinterpret_cast<IDirect3DBaseTexture9*>((uintptr_t)(0x1000 + id));
    }
    int getType() override { return IMAGE_TEXTURE; }
    int id;
    int* deleted;
    int loads = 0;
};

IDirect3DBaseTexture9* frameTexture(int id) {
    return reinterpret_cast<IDirect3DBaseTexture9*>((uintptr_t)(0x1000 + id));
}

// The index shown by mode, range, offset and time. Past the end (a time before the offset, a
// frame number beyond int) the index stays inside the frames: once shows frame 0, hold and any
// other mode the last frame.
TEST(SequenceTexture, FrameIndexByModeAndTime) {
    struct Case {
        int mode, first, last, offset;
        double time;
        int expected;
        unsigned missing;  // bit i: no frame i
    };
    const double huge = 1e12;
    const Case cases[] = {
        // Loop of frames 1-3 at 30 frames per second.
        {4, 1, 3, 0, 0.01, 0, 0},
        {4, 1, 3, 0, 0.04, 1, 0},
        {4, 1, 3, 0, 0.07, 2, 0},
        {4, 1, 3, 0, 0.11, 0, 0},
        {4, 1, 3, 2, 0.11, 1, 0},
        // Once: past the end and before the offset the first frame (frame numbers 5-7: the
        // number of the first frame lies outside the frames).
        {1, 5, 7, 0, 0.07, 2, 0},
        {1, 5, 7, 0, 0.11, 0, 0},
        {1, 5, 7, 2, 0.01, 0, 0},
        {1, 5, 7, 0, huge, 0, 0},
        {1, 5, 7, 0, -huge, 0, 0},
        {1, 5, 7, -10, 2147483000.0 / 30.0, 0, 0},  // the frame number plus 10 is beyond int
        // Hold: past the end and before the offset the last frame.
        {2, 1, 3, 0, 0.04, 1, 0},
        {2, 1, 3, 0, 0.11, 2, 0},
        {2, 1, 3, 0, 10.0, 2, 0},
        {2, 1, 3, 2, 0.01, 2, 0},
        {2, 1, 3, 0, huge, 2, 0},
        {2, 1, 3, 0, NAN, 2, 0},
        // Ping-pong, starting backwards.
        {256, 1, 3, 0, 0.01, 2, 0},
        {256, 1, 3, 0, 0.04, 1, 0},
        {256, 1, 3, 0, 0.07, 0, 0},
        {256, 1, 3, 0, 0.11, 0, 0},
        {256, 1, 3, 0, 0.14, 1, 0},
        {256, 1, 3, 0, 0.17, 2, 0},
        {256, 1, 3, 0, 0.21, 2, 0},
        // Any other mode: the frame number, past the end the last frame.
        {3, 1, 3, 0, 0.04, 1, 0},
        {3, 1, 3, 0, 0.17, 2, 0},
        // A missing frame shows the nearest earlier one.
        {2, 1, 4, 0, 0.11, 2, 0x8},
        {2, 1, 4, 0, 0.04, 0, 0xA},
        // No frames when the last is below the first.
        {4, 3, 1, 0, 0.04, -1, 0},
        {2, 3, 2, 0, 0.04, -1, 0},
    };
    for (const Case& c : cases) {
        SequenceTexture t(nullptr);
        EXPECT_EQ(t.m_sequenceMode, 4);
        t.m_sequenceMode = c.mode;
        t.m_frameRate = 30.0f;
        t.setOffset(c.offset);
        t.setRange(c.first, c.last);
        for (int i = 0; i < t.getFrameCount(); ++i) {
            if (c.missing >> i & 1) continue;
            EXPECT_TRUE(t.setFrame(c.first + i, new Frame(i)));
        }
        int index = t.getFrameIndex(c.time);
        EXPECT_EQ(index, c.expected) << "mode " << c.mode << ", frames " << c.first << "-" << c.last
                                     << ", offset " << c.offset << ", time " << c.time;
        EXPECT_EQ(t.getTexture(c.time), index < 0 ? nullptr : frameTexture(index));
    }
}

TEST(SequenceTexture, OwnsItsFramesAndPassesFlagsAndLoadsOn) {
    int deleted = 0;
    {
        SequenceTexture t(nullptr);
        EXPECT_EQ(t.getType(), SEQUENCE_TEXTURE);
        t.m_sequenceMode = 2;
        t.m_frameRate = 10.0f;
        t.setOffset(1);
        t.setRange(1, 3);
        Frame* first = new Frame(0, &deleted);
        Frame* last = new Frame(2, &deleted);
        EXPECT_TRUE(t.setFrame(1, first));
        EXPECT_TRUE(t.setFrame(3, last));
        Frame outside(9);
        EXPECT_FALSE(t.setFrame(0, &outside));
        EXPECT_FALSE(t.setFrame(4, &outside));
        t.setFlags(TEX_COLOR | TEX_MIPMAPS);
        EXPECT_EQ(t.getFlags(), TEX_COLOR | TEX_MIPMAPS);
        EXPECT_EQ(first->getFlags(), TEX_COLOR | TEX_MIPMAPS);
        EXPECT_EQ(last->getFlags(), TEX_COLOR | TEX_MIPMAPS);
        t.load();
        EXPECT_EQ(first->loads, 1);
        EXPECT_EQ(last->loads, 1);
        // A missing frame 0 with nothing before it: null.
        SequenceTexture gap(nullptr);
        gap.setRange(1, 2);
        gap.setFrame(2, new Frame(1));
        EXPECT_EQ(gap.getTexture(0.0), nullptr);

        std::unique_ptr<Texture> copy(t.clone());
        SequenceTexture* c = static_cast<SequenceTexture*>(copy.get());
        EXPECT_EQ(c->getFrameCount(), 0);
        EXPECT_EQ(c->getFirst(), 1);
        EXPECT_EQ(c->getLast(), 3);
        EXPECT_EQ(c->getOffset(), 1);
        EXPECT_EQ(c->m_sequenceMode, 2);
        EXPECT_EQ(c->getTexture(0.5), nullptr);
        // A new range deletes the frames.
        t.setRange(1, 3);
        EXPECT_EQ(deleted, 2);
        EXPECT_TRUE(t.setFrame(2, new Frame(1, &deleted)));
    }
    EXPECT_EQ(deleted, 3);
}

// Frames lent by their owner are shown, loaded and given the flags like the sequence's own, and
// stay their owner's; a list that does not rise or leaves the range changes nothing.
TEST(SequenceTexture, LentFramesStayTheirOwners) {
    int deleted = 0;
    Frame first(0, &deleted), last(2, &deleted);
    {
        SequenceTexture t(nullptr);
        t.m_frameRate = 30.0f;
        t.setRange(1, 3);
        EXPECT_TRUE(t.setFrame(2, new Frame(1, &deleted)));
        using Frames = SequenceTexture::Frames;
        auto lent = [](Frames frames) { return std::make_shared<const Frames>(frames); };
        EXPECT_FALSE(t.lendFrames(lent({{2, false, &last}, {0, false, &first}})));
        EXPECT_FALSE(t.lendFrames(lent({{0, false, &first}, {3, false, &last}})));
        EXPECT_FALSE(t.lendFrames(lent({{0, true, &first}})));
        EXPECT_FALSE(t.lendFrames(lent({{0, false, nullptr}})));
        EXPECT_EQ(t.getPresentFrameCount(), 1);
        EXPECT_EQ(deleted, 0);
        std::shared_ptr<const Frames> shared = lent({{0, false, &first}, {2, false, &last}});
        EXPECT_TRUE(t.lendFrames(shared));
        EXPECT_EQ(deleted, 1) << "its own frame goes";
        EXPECT_EQ(t.getFrame(0), &first);
        EXPECT_EQ(t.getFrame(1), nullptr);
        EXPECT_EQ(t.getTexture(0.04), first.getTexture(0)) << "frame 1 is missing";
        t.setFlags(TEX_COLOR);
        EXPECT_EQ(last.getFlags(), TEX_COLOR);
        t.load();
        EXPECT_EQ(first.loads, 1);
        // An own frame beside the lent ones leaves the shared list as it was.
        EXPECT_TRUE(t.setFrame(2, new Frame(1, &deleted)));
        EXPECT_EQ(t.getPresentFrameCount(), 3);
        EXPECT_EQ(shared->size(), 2u);
        t.setRange(1, 2);
        EXPECT_EQ(deleted, 2);
    }
    EXPECT_EQ(deleted, 2);
}

// A range of a billion numbers with three frames takes the memory of three: the frame shown is
// the nearest earlier one that exists, found without walking the numbers in between.
TEST(SequenceTexture, AWideRangeKeepsOnlyItsFrames) {
    SequenceTexture t(nullptr);
    t.m_sequenceMode = 2;
    t.m_frameRate = 1.0f;
    t.setRange(0, 1 << 30);
    EXPECT_EQ(t.getFrameCount(), (1 << 30) + 1);
    EXPECT_EQ(t.getPresentFrameCount(), 0);
    const int numbers[] = {1 << 29, 7, 1 << 30};  // not in rising order
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.setFrame(numbers[i], new Frame(i)));
    EXPECT_EQ(t.getPresentFrameCount(), 3);
    const struct {
        double time;
        int index;
    } cases[] = {{0.0, 0}, {7.0, 7}, {1e8, 7}, {(1 << 29) + 5.0, 1 << 29}, {4e9, 1 << 30}};
    for (const auto& c : cases) EXPECT_EQ(t.getFrameIndex(c.time), c.index) << c.time;
    EXPECT_EQ(t.getTexture(1e8), frameTexture(1));
    EXPECT_EQ(t.getFrame(8), nullptr);
    EXPECT_TRUE(t.setFrame(7, nullptr));
    EXPECT_EQ(t.getPresentFrameCount(), 2);
    EXPECT_EQ(t.getFrameIndex(1e8), 0);
}

TEST(RenderTargetTexture, TargetsOfTheGivenOrTheScreenSize) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine& e = *s.engine;
    {
        s.device()->clearCalls();
        RenderTargetTexture t(&e, "(shadow)", 256, 128);
        ASSERT_EQ(s.device()->callCount(), 1u);
        EXPECT_EQ(s.device()->call(0), std::string("CreateTexture(256, 128, 1, 0x1, ") +
                                           std::to_string((int)e.renderTargetFormat) + ", 0)");
        EXPECT_EQ(t.getType(), RENDERTARGET_TEXTURE);
        EXPECT_EQ(t.getFormat(), e.renderTargetFormat);
        EXPECT_EQ(t.getPool(), D3DPOOL_DEFAULT);
        EXPECT_EQ(t.getLevels(), 1);
        IDirect3DSurface9* surface = t.getSurface();
        ASSERT_NE(surface, nullptr);
        surface->Release();
        e.setRenderTarget(&t);
        EXPECT_EQ(e.renderTargetWidth, 256);
        e.setBackBufferTarget();
        std::unique_ptr<Texture> copy(t.clone());
        EXPECT_EQ(copy->getFirstTexture(), nullptr);
        EXPECT_EQ(copy->getWidth(), 256);
    }
    e.caps.TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    RenderTargetTexture screen(&e, "(screen)");
    EXPECT_TRUE(screen.isScreenSized());
    EXPECT_EQ(screen.getWidth(), e.displayWidth);
    EXPECT_EQ(screen.getHeight(), e.displayHeight);
    e.caps.TextureCaps &= ~(DWORD)D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    RenderTargetTexture square(&e, "(screen)");
    EXPECT_EQ(square.getWidth(), 512);
    EXPECT_EQ(square.getHeight(), 512);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// A lost device: the target is released, Reset succeeds, the target is made again and takes
// drawing.
void lossAndReset(Engine& e, Dx& dx, IDirect3DDevice9* device, bool readBack) {
    RenderTargetTexture t(&e, "(target)", 64, 32);
    ASSERT_NE(t.getFirstTexture(), nullptr);
    trv::loseDevice(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    t.onDeviceLost();
    EXPECT_EQ(t.getFirstTexture(), nullptr);
    EXPECT_EQ(t.getSurface(), nullptr);
    e.releaseDepthSurfaces();
    ASSERT_EQ(dx.reset(), D3D_OK);
    e.createDepthSurfaces();
    t.onDeviceReset();
    ASSERT_NE(t.getFirstTexture(), nullptr);
    e.setRenderTarget(&t);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    if (readBack) {
        std::vector<DWORD> pixels(64 * 32);
        ASSERT_TRUE(trv::readRenderTarget(device, pixels.data(), 64, 32));
        EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x336699u);
        EXPECT_EQ(pixels.back() & 0xFFFFFF, 0x336699u);
    }
    e.setBackBufferTarget();
}

TEST(RenderTargetTexture, DeviceLossOnTheRecordingDevice) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    lossAndReset(*s.engine, *s.dx, s.device(), false);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

TEST(RenderTargetTexture, DeviceLossOnTheGLDevice) {
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    lossAndReset(*gl.engine, *gl.dx, gl.engine->d3ddevice, true);
}

}  // namespace
