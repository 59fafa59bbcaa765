// Writer-built objects with surfaces read through the scene, their textures taken from an
// archive in memory, prepared and drawn subset by subset through the fixed-function pair on the
// GL device, and read back from the render target. With TRV_PICTURE_DUMP set to a folder the
// frames are also written there as PNG files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <d3dx9.h>
#include <trv/d3d9test.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/fixedfunctionshaderpair.h"
#include "obr/imagetexture.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polymesh.h"
#include "obr/scene.h"
#include "obr/subset.h"
#include "obr/surface.h"
#include "obr/texture.h"
#include "obr/support/gl_engine.h"
#include "obr/support/memory_files.h"
#include "obr/support/picture_files.h"
#include "support/temp_folder.h"
#include "tools/lwo2writer/lwo2writer.h"

using lwo2::Writer;

namespace {

const DWORD BACKGROUND = 0xFF000000;
const float SCALE = 0.8f;  // the quad (-1..1)^2 covers clip space -0.8..0.8

void dump(const std::string& name, const std::vector<DWORD>& pixels, UINT width, UINT height) {
    if (const char* folder = getenv("TRV_PICTURE_DUMP"))
        trv::writePng((std::string(folder) + "/" + name + ".png").c_str(), pixels.data(), width, height);
}

int channel(DWORD c, int shift) { return (int)(c >> shift & 0xFF); }

bool near(DWORD got, DWORD want, int tolerance) {
    for (int shift : {16, 8, 0})
        if (abs(channel(got, shift) - channel(want, shift)) > tolerance) return false;
    return true;
}

std::string hex(DWORD c) {
    char text[16];
    snprintf(text, sizeof text, "%08X", (unsigned)c);
    return text;
}

// The quad (-1, -1) .. (1, 1) at z = 0 facing the viewer (or away when reversed), corners
// counter-clockwise from the bottom left, the UV map "uv" of the given corner values, the colour
// map "shade", and the surface "S" of the given sub-chunks; clips and pictures come before.
std::string quadObject(const std::function<void(Writer&)>& clips,
                       const std::function<void(Writer&)>& surface,
                       const std::vector<std::vector<float>>& uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                       bool reversed = false) {
    Writer w;
    w.tags({"S"});
    w.layr(0);
    w.pnts({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
    // Looking along +z with x right and y up, the corners seen clockwise face the viewer.
    if (reversed)
        w.pols({{0, 1, 2, 3}});
    else
        w.pols({{0, 3, 2, 1}});
    w.ptag({{0, 0}});
    w.vmap("TXUV", 2, "uv", {{0, uv[0]}, {1, uv[1]}, {2, uv[2]}, {3, uv[3]}});
    w.vmap("RGB ", 3, "shade", {{0, {1, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 0, 1}}, {3, {1, 1, 1}}});
    clips(w);
    w.beginSurf("S");
    w.colr(1, 1, 1);
    w.value("LUMI", 1);
    w.value("DIFF", 0);
    w.value("SPEC", 0);
    surface(w);
    w.endChunk();
    return w.finish();
}

void stillClip(Writer& w, uint32_t index, const std::string& name) {
    w.beginClip(index);
    w.stil(name);
    w.endChunk();
}

// A colour block of the type on the UV map "uv" (or the colour map "shade" for "vcol").
void colourBlock(Writer& w, const char* type, const std::function<void(Writer&)>& body) {
    w.beginBlok(type, "\x80");
    w.sub("CHAN", "COLR");
    w.endBlokHeader();
    if (strcmp(type, "vcol") != 0) {
        w.u2Sub("PROJ", 5, true);
        w.beginSub("VMAP");
        w.s0("uv");
        w.endSub(true);
    } else {
        w.beginSub("VMAP");
        w.s0("shade");
        w.endSub(true);
    }
    body(w);
    w.endBlok();
}

void imageBlock(Writer& w, uint32_t clip, int wrap) {
    colourBlock(w, "IMAP", [&](Writer& b) {
        b.u2Sub("IMAG", clip, true);
        b.beginSub("WRAP");
        b.u2((uint32_t)wrap);
        b.u2((uint32_t)wrap);
        b.endSub(true);
    });
}

struct SurfaceFrame : GLEngine {
    SurfaceFrame() : archive(&files) {}
    ~SurfaceFrame() {
        meta.reset();
        ImageTexture::setDefaultArchive(nullptr);
    }
    void setUpFrame() {
        ASSERT_NO_FATAL_FAILURE(setUp());
        ImageTexture::setDefaultArchive(&archive);
        meta.reset(new MetaScene(engine.get(), "surfaces"));
        scene = new LW6Scene(meta.get());
        meta->addScene(scene);
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(D3D_OK, engine->d3ddevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        back->Release();
        width = desc.Width;
        height = desc.Height;
    }
    // The object's first layer, its textures made and its subsets built.
    PolyMesh* load(const std::string& name, const std::string& bytes) {
        files[name] = bytes;
        LWObject* lwo = scene->getLWObject(&archive, name.c_str());
        EXPECT_NE(nullptr, lwo);
        if (!lwo) return nullptr;
        lwo->prepare(true);
        PolyMesh* mesh = lwo->getLayer(0);
        EXPECT_NE(nullptr, mesh);
        if (mesh) {
            EXPECT_TRUE(mesh->prepare(true));
        }
        return mesh;
    }
    // Clears and draws every subset at the time, without lights, back faces culled.
    void draw(PolyMesh* mesh, double time) {
        Engine* e = engine.get();
        IDirect3DDevice9* d = e->d3ddevice;
        e->effectConstants->setView(g_identity);
        e->effectConstants->setProjection(Matrix(SCALE, 0, 0, 0, 0, SCALE, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0.5f, 1));
        e->effectConstants->setWorld(g_identity);
        e->cullMode = D3DCULL_CCW;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_AMBIENT, 0);
        d->LightEnable(0, FALSE);
        FixedFunctionShaderPair pair(e);
        ASSERT_EQ(D3D_OK, d->BeginScene());
        for (int i = 0; i < mesh->getNumSubsets(); ++i)
            EXPECT_EQ(1, mesh->getSubset(i)->draw(&pair, time, ObjectLightList()));
        d->EndScene();
        frame.assign((size_t)width * height, 0);
        ASSERT_TRUE(trv::readRenderTarget(d, frame.data(), width, height));
    }
    // The pixel at (s, t) of the quad, both counted 0..1 from its bottom left corner.
    DWORD at(float s, float t) const {
        const float x = (2 * s - 1) * SCALE, y = (2 * t - 1) * SCALE;
        UINT px = (UINT)((x + 1.0f) * 0.5f * width), py = (UINT)((1.0f - y) * 0.5f * height);
        if (px >= width) px = width - 1;
        if (py >= height) py = height - 1;
        return frame[(size_t)py * width + px];
    }

    std::map<std::string, std::string> files;
    MemoryFiles archive;
    std::unique_ptr<MetaScene> meta;
    LW6Scene* scene = nullptr;
    UINT width = 0, height = 0;
    std::vector<DWORD> frame;
};

const unsigned RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF;

// A 2 x 2 picture: red and green on its top row, blue and white below.
std::string quadrants() {
    return bmp24(2, 2, [](int x, int y) { return y == 0 ? (x ? GREEN : RED) : (x ? WHITE : BLUE); });
}

// A 2 x 2 picture, red on its left and green on its right.
std::string halves() {
    return bmp24(2, 2, [](int x, int) { return x ? GREEN : RED; });
}

}  // namespace

// Each case: the object, the time it is drawn at, and the colours expected at points of the quad
// (0..1 from its bottom left). Outside the picture a colour map's border shows the surface's own
// colour (white).
TEST(Lwo2SurfacePicture, Table) {
    SurfaceFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    f.files["pics/quadrants.bmp"] = quadrants();
    f.files["pics/halves.bmp"] = halves();
    for (int i = 1; i <= 3; ++i)
        f.files["seq/f00" + std::to_string(i) + ".bmp"] =
            bmp24(2, 2, [i](int, int) { return i == 1 ? RED : i == 2 ? GREEN : BLUE; });

    struct Probe {
        float s, t;
        unsigned colour;
    };
    struct Case {
        const char* name;
        std::string file;
        std::vector<double> times;
        std::vector<std::vector<Probe>> probes;  // per time
    };
    // UVs from -1 to 2 across the quad in u, 0 to 1 in v: u = -1 + 3 s.
    const std::vector<std::vector<float>> wide = {{-1, 0}, {2, 0}, {2, 1}, {-1, 1}};
    auto wrap = [&](int code) {
        return quadObject([](Writer& w) { stillClip(w, 1, "pics/halves.bmp"); },
                          [code](Writer& w) { imageBlock(w, 1, code); }, wide);
    };
    // u = -0.75, 0.25, 1.25, 1.75
    const float S[4] = {1.0f / 12, 5.0f / 12, 9.0f / 12, 11.0f / 12};
    auto probes = [&](unsigned a, unsigned b, unsigned c, unsigned d) {
        return std::vector<Probe>{{S[0], 0.5f, a}, {S[1], 0.5f, b}, {S[2], 0.5f, c}, {S[3], 0.5f, d}};
    };
    const Case cases[] = {
        {"surface_imap_upright",
         quadObject([](Writer& w) { stillClip(w, 1, "pics/quadrants.bmp"); },
                    [](Writer& w) { imageBlock(w, 1, 1); }),
         {0.0},
         {{{0.25f, 0.75f, RED}, {0.75f, 0.75f, GREEN}, {0.25f, 0.25f, BLUE}, {0.75f, 0.25f, WHITE}}}},
        {"surface_wrap_border", wrap(0), {0.0}, {probes(WHITE, RED, WHITE, WHITE)}},
        {"surface_wrap_repeat", wrap(1), {0.0}, {probes(RED, RED, RED, GREEN)}},
        {"surface_wrap_mirror", wrap(2), {0.0}, {probes(GREEN, RED, GREEN, RED)}},
        {"surface_wrap_clamp", wrap(3), {0.0}, {probes(RED, RED, GREEN, GREEN)}},
        {"surface_vcol",
         quadObject([](Writer&) {}, [](Writer& w) { colourBlock(w, "vcol", [](Writer&) {}); }),
         {0.0},
         {{{0.02f, 0.02f, RED}, {0.98f, 0.02f, GREEN}, {0.98f, 0.98f, BLUE}, {0.02f, 0.98f, WHITE}}}},
        {"surface_side1_back",
         quadObject([](Writer&) {}, [](Writer& w) { w.u2Sub("SIDE", 1); }, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true),
         {0.0},
         {{{0.5f, 0.5f, 0}}}},
        {"surface_side3_back",
         quadObject([](Writer&) {}, [](Writer& w) { w.u2Sub("SIDE", 3); }, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true),
         {0.0},
         {{{0.5f, 0.5f, WHITE}, {0.1f, 0.9f, WHITE}}}},
        {"surface_iseq",
         quadObject(
             [](Writer& w) {
                 w.beginClip(1);
                 w.iseq(3, 0, 1, 3, "seq/f", ".bmp");
                 w.endChunk();
             },
             [](Writer& w) { imageBlock(w, 1, 1); }),
         // 30 frames per second without TIME; after the last frame the sequence starts again.
         {0.5 / 30, 1.5 / 30, 2.5 / 30, 3.5 / 30},
         {{{0.5f, 0.5f, RED}}, {{0.5f, 0.5f, GREEN}}, {{0.5f, 0.5f, BLUE}}, {{0.5f, 0.5f, RED}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyMesh* mesh = f.load(std::string(c.name) + ".lwo", c.file);
        ASSERT_NE(nullptr, mesh);
        for (size_t k = 0; k < c.times.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "time " << c.times[k]);
            ASSERT_NO_FATAL_FAILURE(f.draw(mesh, c.times[k]));
            dump(c.times.size() > 1 ? c.name + std::string("_") + std::to_string(k) : c.name, f.frame,
                 f.width, f.height);
            for (const Probe& p : c.probes[k]) {
                SCOPED_TRACE(testing::Message() << "at " << p.s << ", " << p.t);
                const DWORD got = f.at(p.s, p.t);
                EXPECT_TRUE(near(got, p.colour, 12)) << hex(got) << " for " << hex(p.colour);
            }
            EXPECT_EQ(BACKGROUND, f.at(-0.1f, -0.1f));
        }
    }
}

// A GRAD block from red at 0 to blue at 1 on the UV map: the quad shows a linear ramp between the
// two key colours across u, the same down every column. The ramp texture holds the gradient's
// end at u = 0 and its start at u = 1.
TEST(Lwo2SurfacePicture, GradientRamp) {
    SurfaceFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    const std::string file = quadObject([](Writer&) {}, [](Writer& w) {
        colourBlock(w, "GRAD", [](Writer& b) {
            b.value("GRST", 0, 0, true);
            b.value("GREN", 1, 0, true);
            b.beginSub("PNAM");
            b.s0("Previous Layer");
            b.endSub(true);
            b.beginSub("FKEY");
            for (float k : {0.0f, 1.0f}) {
                b.f4(k);
                b.f4(1 - k);
                b.f4(0);
                b.f4(k);
                b.f4(1);
            }
            b.endSub(true);
            b.beginSub("IKEY");
            b.u2(1);
            b.u2(1);
            b.endSub(true);
        });
    });
    PolyMesh* mesh = f.load("gradient.lwo", file);
    ASSERT_NE(nullptr, mesh);
    ASSERT_NO_FATAL_FAILURE(f.draw(mesh, 0.0));
    dump("surface_gradient", f.frame, f.width, f.height);
    for (float s : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
        SCOPED_TRACE(testing::Message() << "s " << s);
        const DWORD top = f.at(s, 0.9f), bottom = f.at(s, 0.1f);
        EXPECT_TRUE(near(top, bottom, 4)) << hex(top) << " " << hex(bottom);
        EXPECT_NEAR(255 * s, channel(top, 16), 10) << hex(top);
        EXPECT_EQ(0, channel(top, 8));
        EXPECT_NEAR(255 * (1 - s), channel(top, 0), 10) << hex(top);
    }
}

namespace {

const unsigned BROWN = 0x8B5A2B, TAN = 0xD2B48C;

// The bytes of a level of a texture, row after row, in its own format (empty when it cannot
// be locked).
std::string levelBytes(IDirect3DTexture9* d3d, UINT level = 0) {
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT lock;
    if (!d3d || d3d->GetLevelDesc(level, &desc) != D3D_OK ||
        d3d->LockRect(level, &lock, nullptr, D3DLOCK_READONLY) != D3D_OK)
        return std::string();
    const int rowBytes = levelRowBytes(desc.Format, (int)desc.Width);
    std::string out;
    for (int y = 0; y < levelRows(desc.Format, (int)desc.Height); ++y)
        out.append((const char*)lock.pBits + (size_t)y * lock.Pitch, (size_t)rowBytes);
    d3d->UnlockRect(level);
    return out;
}

// A block of the channel on the clip through the UV map "uv", of the blend mode.
void channelBlock(Writer& w, const char* channel, uint32_t clip, int blendMode = 0) {
    w.beginBlok("IMAP", "\x80");
    w.sub("CHAN", channel);
    w.beginSub("OPAC");
    w.u2((uint32_t)blendMode);
    w.f4(1);
    w.vx(0);
    w.endSub();
    w.endBlokHeader();
    w.u2Sub("PROJ", 5, true);
    w.beginSub("VMAP");
    w.s0("uv");
    w.endSub(true);
    w.u2Sub("IMAG", clip, true);
    w.endBlok();
}

// An 8 x 8 DDS file, green all over.
std::string greenDDS(IDirect3DDevice9* device, const TempFolder& folder) {
    IDirect3DTexture9* t = nullptr;
    if (device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK)
        return std::string();
    D3DLOCKED_RECT lock;
    if (t->LockRect(0, &lock, nullptr, 0) == D3D_OK) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ((DWORD*)((char*)lock.pBits + y * lock.Pitch))[x] = 0xFF000000 | GREEN;
        t->UnlockRect(0);
    }
    const std::string path = folder / "green.dds";
    HRESULT saved = D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, t, nullptr);
    t->Release();
    return saved == D3D_OK ? folder.get("green.dds") : std::string();
}

}  // namespace

// A surface that takes one picture for its colour and as its bump (or for a displacement of
// blend mode 6): the colour layer draws the picture, the other a normal map of it, each a
// texture of its own, whatever the order of the blocks. The references are the same picture
// under other names, used only for colour and only as bump; each texture writes back a ".dds"
// of its own and reads no other's.
TEST(Lwo2SurfacePicture, ColourAndNormalMapOfOnePicture) {
    SurfaceFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    TempFolder work;
    work.enter("run");
    const std::string picture = bmp24(4, 4, [](int x, int) { return x < 2 ? BROWN : TAN; });
    const std::string green = greenDDS(f.engine->d3ddevice, work);
    ASSERT_FALSE(green.empty());

    auto object = [](const std::string& path, std::vector<std::pair<const char*, int>> blocks) {
        return quadObject([&](Writer& w) { stillClip(w, 1, path); },
                          [&](Writer& w) {
                              for (const auto& b : blocks) channelBlock(w, b.first, 1, b.second);
                          });
    };
    auto normalLayer = [](PolyMesh* mesh) -> TextureLayer* {
        Surface* s = mesh->getSubset(0)->getSurface();
        for (int i = 0; i < s->getTextureLayerCount(); ++i) {
            TextureLayer* l = s->getTextureLayer(i);
            if (l->m_channel == fourCC("BUMP") || l->m_blendMode == 6) return l;
        }
        return nullptr;
    };
    auto colourLayer = [](PolyMesh* mesh) {
        return mesh->getSubset(0)->getSurface()->findTextureLayer(1, fourCC("COLR"));
    };

    f.files["pics/colour.bmp"] = picture;
    f.files["pics/bump.bmp"] = picture;
    PolyMesh* colourOnly = f.load("colour.lwo", object("pics/colour.bmp", {{"COLR", 0}}));
    PolyMesh* bumpOnly = f.load("bump.lwo", object("pics/bump.bmp", {{"BUMP", 0}}));
    ASSERT_TRUE(colourOnly && bumpOnly);
    const std::string colourTexels = levelBytes(colourLayer(colourOnly)->m_texture->getFirstTexture());
    Texture* bumpTexture = normalLayer(bumpOnly)->m_texture;
    // A picture used only as bump is the normal map itself, under the picture's name.
    EXPECT_STREQ(bumpTexture->getName().c_str(), "pics/bump.bmp");
    EXPECT_EQ(bumpTexture->getFlags(), TEX_MIPMAPS | TEX_NORMAL_MAP);
    EXPECT_EQ(bumpTexture->getFormat(), D3DFMT_A8R8G8B8);
    const std::string normalTexels = levelBytes(bumpTexture->getFirstTexture());
    ASSERT_FALSE(colourTexels.empty());
    ASSERT_FALSE(normalTexels.empty());
    ASSERT_NE(colourTexels, normalTexels);

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> blocks;
        bool withDDS;  // the archive holds a green ".dds" of the picture
        bool probed;   // the frame shows the colour alone (the fixed-function path draws no BUMP)
    };
    const Case cases[] = {
        {"colour, then bump", {{"COLR", 0}, {"BUMP", 0}}, false, true},
        {"bump, then colour", {{"BUMP", 0}, {"COLR", 0}}, false, true},
        {"colour and a diffuse displacement", {{"COLR", 0}, {"DIFF", 6}}, false, false},
        {"a ready-made .dds of the picture", {{"COLR", 0}, {"BUMP", 0}}, true, true},
    };
    int n = 0;
    Texture* firstNormalMap = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "pics/both" + std::to_string(++n) + ".bmp";
        f.files[path] = picture;
        if (c.withDDS) f.files[path + ".dds"] = green;
        PolyMesh* mesh = f.load("both" + std::to_string(n) + ".lwo", object(path, c.blocks));
        ASSERT_NE(nullptr, mesh);
        TextureLayer* colour = colourLayer(mesh);
        TextureLayer* normal = normalLayer(mesh);
        ASSERT_TRUE(colour && normal);
        Texture* picture = colour->m_texture;
        Texture* normalMap = normal->m_texture;
        ASSERT_NE(picture, normalMap);
        if (!firstNormalMap) firstNormalMap = normalMap;
        EXPECT_STREQ(picture->getName().c_str(), path.c_str());
        EXPECT_TRUE(normalMap->getFlags() & TEX_NORMAL_MAP);
        EXPECT_FALSE(picture->getFlags() & TEX_NORMAL_MAP);
        EXPECT_EQ(levelBytes(normalMap->getFirstTexture()), normalTexels);
        if (!c.withDDS) {
            EXPECT_EQ(levelBytes(picture->getFirstTexture()), colourTexels);
        }
        const String pictureDDS = ddsWriteBackPath(picture->getName().c_str());
        const String normalDDS = ddsWriteBackPath(normalMap->getName().c_str());
        EXPECT_STRNE(pictureDDS.c_str(), normalDDS.c_str());
        // What is read from a ".dds" is not written back.
        EXPECT_EQ(work.get("run/" + std::string(pictureDDS.c_str())).empty(), c.withDDS);
        EXPECT_FALSE(work.get("run/" + std::string(normalDDS.c_str())).empty());
        if (!c.probed) continue;
        ASSERT_NO_FATAL_FAILURE(f.draw(mesh, 0.0));
        for (const auto& probe : {std::make_pair(0.25f, c.withDDS ? GREEN : BROWN),
                                  std::make_pair(0.75f, c.withDDS ? GREEN : TAN)}) {
            const DWORD got = f.at(probe.first, 0.5f);
            EXPECT_TRUE(near(got, probe.second, 12)) << hex(got) << " for " << hex(probe.second);
        }
    }
    // The bump uses of one picture share its normal map.
    PolyMesh* again = f.load("again.lwo", object("pics/both1.bmp", {{"COLR", 0}, {"BUMP", 0}}));
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(normalLayer(again)->m_texture, firstNormalMap);
    EXPECT_STREQ(colourLayer(again)->m_texture->getName().c_str(), "pics/both1.bmp");
    // A picture finished for its colour before a bump use comes (in its own format) gets its
    // normal map all the same, and keeps its colour.
    PolyMesh* late = f.load("late.lwo", object("pics/colour.bmp", {{"BUMP", 0}}));
    ASSERT_NE(nullptr, late);
    EXPECT_EQ(levelBytes(normalLayer(late)->m_texture->getFirstTexture()), normalTexels);
    EXPECT_EQ(levelBytes(colourLayer(colourOnly)->m_texture->getFirstTexture()), colourTexels);
}

// A clip that copies another (XREF) after the other's picture was finished in an earlier
// preparation, in a format of its own: the copy is made from the picture as any texture is.
TEST(Lwo2SurfacePicture, ACopyOfAFinishedPictureIsMadeFromThePicture) {
    SurfaceFrame f;
    ASSERT_NO_FATAL_FAILURE(f.setUpFrame());
    TempFolder work;
    work.enter("run");
    f.files["pics/wood.bmp"] = bmp24(64, 64, [](int x, int) { return x < 32 ? BROWN : TAN; });
    auto colour = [](PolyMesh* mesh) {
        return mesh->getSubset(0)->getSurface()->findTextureLayer(1, fourCC("COLR"))->m_texture;
    };
    PolyMesh* first = f.load("first.lwo",
                             quadObject([](Writer& w) { stillClip(w, 1, "pics/wood.bmp"); },
                                        [](Writer& w) { channelBlock(w, "COLR", 1); }));
    ASSERT_NE(nullptr, first);
    Texture* original = colour(first);
    ASSERT_NE(original->getFormat(), D3DFMT_A8R8G8B8);  // finished into blocks
    PolyMesh* second = f.load("second.lwo", quadObject(
                                                [](Writer& w) {
                                                    stillClip(w, 1, "pics/wood.bmp");
                                                    w.beginClip(2);
                                                    w.beginSub("XREF");
                                                    w.u4(1);
                                                    w.s0("pics/wood.bmp");
                                                    w.endSub();
                                                    w.endChunk();
                                                },
                                                [](Writer& w) { channelBlock(w, "COLR", 2); }));
    ASSERT_NE(nullptr, second);
    Texture* copy = colour(second);
    ASSERT_NE(copy, original);
    EXPECT_EQ(copy->getFormat(), original->getFormat());
    EXPECT_EQ(levelBytes(copy->getFirstTexture()), levelBytes(original->getFirstTexture()));
}
