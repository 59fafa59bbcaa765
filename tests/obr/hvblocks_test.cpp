// The HyperVoxel blocks of scene files over small scene texts in memory: renderer types, a second
// block for one object, the channels with and without envelopes, texture layers with their kinds,
// mappings, pictures and wrap modes, names that match nothing, the shared clip texture, and every
// cut of a fixture.
#include <gtest/gtest.h>
#include <math.h>

#include <map>
#include <memory>
#include <string>

#include "obr/engine.h"
#include "obr/hvsprite.h"
#include "obr/metascene.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/subset.h"
#include "obr/surface.h"
#include "obr/texture.h"
#include "obr/fixedfunctionshaderpair.h"
#include "obr/support/engine_setup.h"
#include "obr/support/memory_files.h"
#include "obr/support/scene_seams.h"
#include "support/log_capture.h"
#include "support/report_capture.h"

namespace {

const char* const HEAD = "LWSC\n3\n\nAddNullObject emitter\nAddNullObject other\n";
const char* const CAMERA = "AddCamera\nCameraMotion\nNumChannels 0\n";
// A linear envelope from `from` at time 0 to `to` at time 1.
std::string envelope(float from, float to) {
    return "{ Envelope\n 2\n Key " + std::to_string(from) + " 0 3 0 0 0 0 0 0\n Key " + std::to_string(to) +
           " 1 3 0 0 0 0 0 0\n Behaviors 1 1\n}\n";
}
// The volumetric handler block around the given HVObject blocks.
std::string hyperVoxels(const std::string& objects, const std::string& extra = "") {
    return "Plugin VolumetricHandler 1 HyperVoxelsFilter\n{ HyperVoxelData\n HVFlags 1 2 3 4\n" + extra + objects +
           "}\nEndPlugin\n";
}
std::string hvObject(const std::string& name, int type, const std::string& body) {
    return "{ HVObject\n HVFlags \"" + name + "\" 0 0 0 " + std::to_string(type) + " 0 0 0 0\n" + body + "}\n";
}

struct HVReader : EngineSetUp {
    HVReader() {
        sceneseams::reset();
        g_assertLevel = 3;
        g_collectErrors = false;
        EXPECT_TRUE(build());
        meta.reset(new MetaScene(engine.get(), "meta"));
        archive.reset(new MemoryFiles(&files));
    }
    ~HVReader() {
        meta.reset();
        sceneseams::reset();
    }
    bool load(const std::string& body) {
        files["t.lws"] = HEAD + body + CAMERA;
        s = new LW6Scene(meta.get());
        meta->addScene(s);
        return s->loadLWS(archive.get(), "t.lws", nullptr, 0.0f, 0.7f);
    }
    HyperVoxel* hv(const char* name) {
        Object* o = s->findObjectByName(name);
        return o ? o->hvObject : nullptr;
    }
    bool reported(const std::string& text) {
        for (const CapturedReport& r : ReportCapture::reports())
            if (r.text.find(text) != std::string::npos) return true;
        return false;
    }

    ReportCapture capture;
    LogCapture log;
    std::map<std::string, std::string> files;
    std::unique_ptr<MemoryFiles> archive;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* s = nullptr;
};

// Channels of every kind: constants, envelopes, integers, flags and the keys read and dropped.
const std::string CHANNELS =
    "{ HVChannels\n"
    " Dissolve 0.5 0\n"
    " ParticleSize 0.2 1\n" + envelope(1, 3) + " x\n"
    " VColor 0.1 0.2 0.3 3\n" + envelope(0, 1) + envelope(0, 0.5) + envelope(1, 0) + " x\n"
    " SizeVariation 0.25 0\n VLuminosity 0.75 0\n VOpacity 0.6 0\n VDensity 2 0\n NearClip 0.125 0\n"
    " StretchAmount 3 0\n TextureAmplitude 4 0\n"
    " VUnknown { a { b } c }\n"
    " VNewKey 0.5 0\n { VNewBlock { x } y }\n"
    " BlendingMode 2\n BlendingGroup 5\n StretchDirection 6\n Slices 7\n"
    " UseAllLights 1\n AlignToPath 2\n MaintainVolume 0\n"
    " Color 1 1 1 3\n" + envelope(0, 1) + envelope(0, 1) + envelope(0, 1) + " x\n"
    " VAmbientColor 1 1 1 0\n"
    " VAmbientIntensity 0.3 1\n" + envelope(0, 1) + " x\n"
    " DiffuseSharp 0.5 0\n VThickness 1 0\n VSmoothness 1 0\n VShadowStrength 1 0\n"
    " Luminosity 0.5 0\n"
    " VRenderQuality 2\n VShadowQuality 1\n VolumetricShadows 0\n VIllumination 1\n TextureEffect 0\n"
    " EffectSpeed 1\n TextureShadows 0\n VLight1 1\n VLight2 1\n"
    "}\n";

// One texture block of a procedural colour layer with its mapping, a picture and wrap options.
std::string textureBlock(const std::string& wrap, int projection = 0, const std::string& more = "") {
    return "{ HVTextures\n { TextureBlock 0\n  { Texture\n"
           "   { Procedural \"Turbulence\"\n    Channel 3\n    Opacity 7 0.5 1\n" + envelope(0, 1) +
           "    x\n    y\n    Enable 0\n    Negative 1\n   }\n"
           "   { TextureMap\n    Center 1 2 3 0\n    x\n    Size 4 5 6 3\n" + envelope(4, 8) + envelope(5, 5) +
           envelope(6, 6) + "    x\n    y\n    Rotation 90 0 45 0\n    x\n    RefObject \"(none)\"\n"
           "    Coordinates 0\n   }\n"
           "   Projection " + std::to_string(projection) + "\n   Axis 1\n"
           "   { Image { Clip { Still \"images/a.tga\" } } x }\n" + wrap +
           "   WidthWrap 2 0 0\n   HeightWrap 3 0 0\n" + more +
           "   PixelBlending 0\n   TextureValue 1\n  }\n }\n}\n";
}

}  // namespace

// Type 1 a sprite with its init done, 2 a volume, 3 the report and no renderer.
TEST(HyperVoxelBlocks, RendererTypes) {
    HVReader t;
    ASSERT_TRUE(t.load(hyperVoxels(hvObject("emitter", 1, "") + hvObject("other", 2, ""))));
    HyperVoxel* sprite = t.hv("emitter");
    ASSERT_NE(nullptr, sprite);
    EXPECT_TRUE(static_cast<HVSprite*>(sprite)->isInitialized());
    EXPECT_NE(nullptr, t.meta->findTexture("(particle)", 0));
    HyperVoxel* volume = t.hv("other");
    ASSERT_NE(nullptr, volume);
    EXPECT_NE(nullptr, static_cast<HVVolume*>(volume)->getIndexBuffer());
    EXPECT_EQ(HyperVoxel::TYPE_SPRITE, 1);
    EXPECT_EQ(HyperVoxel::TYPE_VOLUME, 2);

    HVReader u;
    ASSERT_TRUE(u.load(hyperVoxels(hvObject("emitter", 3, CHANNELS))));
    EXPECT_EQ(nullptr, u.hv("emitter"));
    EXPECT_TRUE(u.reported("unknown hypervoxel type"));
}

// A second HVObject block for an object replaces its first renderer; the main pass goes on after
// the block.
TEST(HyperVoxelBlocks, TheSecondBlockForAnObjectWins) {
    HVReader t;
    ASSERT_TRUE(t.load(hyperVoxels(hvObject("emitter", 1, "{ HVChannels\n Dissolve 0.25 0\n}\n") +
                                   hvObject("emitter", 2, "{ HVChannels\n Dissolve 0.75 0\n}\n")) +
                       "AddNullObject after\n"));
    HyperVoxel* hv = t.hv("emitter");
    ASSERT_NE(nullptr, hv);
    EXPECT_NE(nullptr, static_cast<HVVolume*>(hv)->getIndexBuffer());
    EXPECT_FLOAT_EQ(0.75f, hv->m_dissolve.getValue());
    EXPECT_NE(nullptr, t.s->findObjectByName("after"));
}

TEST(HyperVoxelBlocks, ChannelsWithAndWithoutEnvelopes) {
    HVReader t;
    ASSERT_TRUE(t.load(hyperVoxels(hvObject("emitter", 1, CHANNELS))));
    HyperVoxel* hv = t.hv("emitter");
    ASSERT_NE(nullptr, hv);
    // Count 0: a constant, no envelope read.
    EXPECT_FALSE(hv->m_dissolve.isAnimated());
    EXPECT_FLOAT_EQ(0.5f, hv->m_dissolve.get(0.5));
    // Count 1: the envelope follows.
    EXPECT_TRUE(hv->m_particleSize.isAnimated());
    EXPECT_FLOAT_EQ(2.0f, hv->m_particleSize.get(0.5));
    const float colour[3] = {0.5f, 0.25f, 0.5f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(hv->m_color[i].isAnimated());
        EXPECT_FLOAT_EQ(colour[i], hv->m_color[i].get(0.5));
    }
    EXPECT_FLOAT_EQ(0.25f, hv->m_sizeVariation.get(0));
    EXPECT_FLOAT_EQ(0.75f, hv->m_luminosity.get(0));
    EXPECT_FLOAT_EQ(0.6f, hv->m_opacity.get(0));
    EXPECT_FLOAT_EQ(2.0f, hv->m_density.get(0));
    EXPECT_FLOAT_EQ(0.125f, hv->m_nearClip.get(0));
    EXPECT_FLOAT_EQ(3.0f, hv->m_stretchAmount.get(0));
    EXPECT_FLOAT_EQ(4.0f, hv->m_textureAmplitude.get(0));
    EXPECT_EQ(2, hv->m_blendingMode);
    EXPECT_EQ(5, hv->m_blendingGroup);
    EXPECT_EQ(6, hv->m_stretchDirection);
    EXPECT_EQ(7, hv->m_slices);
    EXPECT_TRUE(hv->m_useAllLights);
    EXPECT_TRUE(hv->m_alignToPath);
    EXPECT_FALSE(hv->m_maintainVolume);
    EXPECT_EQ(0, hv->getTextureLayerCount());
    EXPECT_EQ(0u, ReportCapture::count());
}

TEST(HyperVoxelBlocks, TextureLayers) {
    HVReader t;
    t.engine->caps.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                                        D3DPTADDRESSCAPS_INDEPENDENTUV;
    ASSERT_TRUE(t.load(hyperVoxels(hvObject("emitter", 2, textureBlock("   WrapOptions 3 2\n", 0,
                                                                       "   AntiAliasing 1 6\n")))));
    HyperVoxel* hv = t.hv("emitter");
    ASSERT_NE(nullptr, hv);
    ASSERT_EQ(1, hv->getTextureLayerCount());
    TextureLayer* l = hv->getTextureLayer(0);
    EXPECT_EQ(fourCC("PROC"), l->m_type);
    EXPECT_EQ(3, l->m_channel);
    EXPECT_EQ(7, l->m_blendMode);
    EXPECT_TRUE(l->m_opacity.isAnimated());
    EXPECT_FLOAT_EQ(0.5f, l->m_opacity.get(0.5));
    EXPECT_FALSE(l->m_enabled);
    EXPECT_TRUE(l->m_negative);
    EXPECT_FLOAT_EQ(2.0f, l->m_center[1].get(0));
    EXPECT_TRUE(l->m_size[0].isAnimated());
    EXPECT_FLOAT_EQ(6.0f, l->m_size[0].get(0.5));
    EXPECT_FLOAT_EQ(90.0f, l->m_rotation[0].get(0));  // as written
    EXPECT_FLOAT_EQ(45.0f, l->m_rotation[2].get(0));
    EXPECT_EQ(0, l->m_projection);
    EXPECT_EQ(1, l->m_axis);
    ASSERT_NE(nullptr, l->m_texture);
    EXPECT_EQ(std::string("images/a.tga"), l->m_texture->getName().c_str());
    EXPECT_EQ(D3DTADDRESS_CLAMP, l->m_addressU);
    EXPECT_EQ(D3DTADDRESS_MIRROR, l->m_addressV);
    EXPECT_FLOAT_EQ(2.0f, l->m_wrapWidth);
    EXPECT_FLOAT_EQ(3.0f, l->m_wrapHeight);
    EXPECT_TRUE(l->m_antialiasing);
    EXPECT_FLOAT_EQ(6.0f, l->m_anisotropy);  // not mapped to 1, 2, 4 or 8
    EXPECT_FALSE(l->m_pixelBlending);
}

// "WrapOptions" against the device's address caps, the spherical projection, codes outside 0..3;
// "AntiAliasing 0" reads no strength (the next key is read as one).
TEST(HyperVoxelBlocks, WrapModesAndAntialiasing) {
    const DWORD all = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                      D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
    struct Case {
        const char* wrap;
        int projection;
        DWORD caps;
        int u, v;
        bool reported;
    } cases[] = {
        {"2 2", 0, all & ~(DWORD)D3DPTADDRESSCAPS_MIRROR, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, false},
        {"2 2", 0, all, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR, false},
        {"3 2", 0, all & ~(DWORD)D3DPTADDRESSCAPS_INDEPENDENTUV, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR, false},
        {"0 3", 0, all, D3DTADDRESS_BORDER, D3DTADDRESS_CLAMP, false},
        {"3 3", 2, all, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, false},
        {"3 3", 1, all, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, false},
        {"7 -1", 0, all, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, true},
        // The object reader's codes 4 and 5: the address modes they name.
        {"4 5", 0, all, D3DTADDRESS_BORDER, D3DTADDRESS_MIRRORONCE, false},
    };
    for (const Case& c : cases) {
        HVReader t;
        t.engine->caps.TextureAddressCaps = c.caps;
        ASSERT_TRUE(t.load(hyperVoxels(hvObject("emitter", 1,
                                                textureBlock(std::string("   WrapOptions ") + c.wrap + "\n",
                                                             c.projection, "   AntiAliasing 0\n")))));
        HyperVoxel* hv = t.hv("emitter");
        ASSERT_NE(nullptr, hv);
        ASSERT_EQ(1, hv->getTextureLayerCount());
        TextureLayer* l = hv->getTextureLayer(0);
        EXPECT_EQ(c.u, l->m_addressU) << c.wrap << " " << c.projection;
        EXPECT_EQ(c.v, l->m_addressV) << c.wrap << " " << c.projection;
        EXPECT_EQ(c.reported, t.reported("wrap code")) << c.wrap;
        EXPECT_FALSE(l->m_antialiasing);
        EXPECT_FALSE(l->m_pixelBlending);  // "PixelBlending" after "AntiAliasing 0" is read as a key
    }
}

// A name that matches no object: its channels and textures are skipped, the next HVObject block
// is read; the HVClip texture is the metascene's shared one.
TEST(HyperVoxelBlocks, UnknownNamesAndTheSharedClip) {
    HVReader t;
    ASSERT_TRUE(t.load(
        "BGImage { Clip { Still \"c.jpg\" } }\n" +
        hyperVoxels(hvObject("nobody", 1, CHANNELS + textureBlock("   WrapOptions 1 1\n")) +
                        hvObject("other", 1, "{ HVChannels\n Slices 3\n}\n"),
                    " HVBlendingGroups 2 a b\n HVClip 1 2 3 4 0.5 t { Clip { Still \"c.jpg\" } }\n")));
    EXPECT_EQ(nullptr, t.hv("emitter"));
    HyperVoxel* hv = t.hv("other");
    ASSERT_NE(nullptr, hv);
    EXPECT_EQ(3, hv->m_slices);
    EXPECT_EQ(0, hv->getTextureLayerCount());
    int clips = 0;
    for (int i = 0; i < t.meta->getTextureCount(); ++i)
        clips += std::string(t.meta->getTexture(i)->getName().c_str()) == "c.jpg";
    EXPECT_EQ(1, clips);
    EXPECT_FALSE(t.reported("unknown hypervoxel type"));
}

// Another data block than "HyperVoxelData" reads nothing more; every cut of a fixture loads or
// fails cleanly.
TEST(HyperVoxelBlocks, OtherDataAndEveryCut) {
    {
        HVReader t;
        ASSERT_TRUE(t.load("Plugin VolumetricHandler 1 X\n{ OtherData\n HVObject\n}\nEndPlugin\n"));
        EXPECT_EQ(nullptr, t.hv("emitter"));
    }
    const std::string full =
        hyperVoxels(hvObject("emitter", 1, CHANNELS + textureBlock("   WrapOptions 2 9\n")) + hvObject("other", 2, ""),
                    " HVClip 1 2 3 4 0.5 t { Clip { Still \"c.jpg\" } }\n");
    HVReader t;
    for (size_t cut = 0; cut < full.size(); cut += 3) {
        t.meta.reset(new MetaScene(t.engine.get(), "meta"));
        t.files["t.lws"] = HEAD + std::string(CAMERA) + full.substr(0, cut);
        t.s = new LW6Scene(t.meta.get());
        t.meta->addScene(t.s);
        t.s->loadLWS(t.archive.get(), "t.lws", nullptr, 0.0f, 0.7f);
    }
    ASSERT_TRUE(t.load(full));
    EXPECT_NE(nullptr, t.hv("emitter"));
    EXPECT_NE(nullptr, t.hv("other"));
}

// A layer's anisotropy as written reaches the sampler within 1 .. the device's maximum.
TEST(HyperVoxelBlocks, AnisotropyIsClampedWhereItIsUsed) {
    DrawSetUp s;
    FixedFunctionShaderPair pair(s.e());
    const DWORD maximum = s.e()->caps.MaxAnisotropy;
    ASSERT_GE(maximum, 2u);
    struct Case {
        float anisotropy;
        DWORD want;
    } cases[] = {{0.0f, 1}, {-5.0f, 1}, {NAN, 1}, {2.0f, 2}, {1e30f, maximum}, {INFINITY, maximum}};
    TextureLayer layer;
    for (const Case& c : cases) {
        layer.m_anisotropy = c.anisotropy;
        pair.setStage(1, &layer, 0, 0.0);
        DWORD got = 0;
        s.device()->GetSamplerState(1, D3DSAMP_MAXANISOTROPY, &got);
        EXPECT_EQ(c.want, got) << c.anisotropy;
    }
}
