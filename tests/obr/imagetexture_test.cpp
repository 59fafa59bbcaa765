#include "obr/imagetexture.h"

#include <crtdbg.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <d3dx9.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/engine.h"
#include "obr/support/engine_setup.h"
#include "obr/support/gl_engine.h"
#include "obr/support/memory_files.h"
#include "obr/support/picture_files.h"
#include "obr/support/texels.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"
#include "tools/dpak/dpakwriter.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;

namespace {

std::string uniform(int w, int h, unsigned colour) {
    return bmp24(w, h, [colour](int, int) { return colour; });
}

std::vector<std::string> texts(int type) {
    std::vector<std::string> out;
    for (const CapturedReport& r : ReportCapture::reports())
        if (r.type == type) out.push_back(r.text);
    return out;
}

// An engine on the recording device, files in memory, and the working folder a temporary one
// (the write-back lands there).
struct PictureSetUp : EngineSetUp {
    PictureSetUp() {
        g_assertLevel = 1;
        folder.enter("work");
        EXPECT_TRUE(build());
    }
    // A loaded picture texture of those flags.
    std::unique_ptr<ImageTexture> load(const std::string& name, int flags, int alphaMode = 0) {
        std::unique_ptr<ImageTexture> t(new ImageTexture(engine.get()));
        t->setFlags(flags);
        t->m_alphaMode = alphaMode;
        t->setSource(&fs, name.c_str(), true);
        t->load();
        return t;
    }
    ReportCapture reports;
    TempFolder folder;
    std::map<std::string, std::string> files;
    MemoryFiles fs{&files};
};

TEST(ImageTexture, SourcesAndTheirWarning) {
    PictureSetUp s;
    s.files["a.bmp"] = uniform(2, 2, 0);
    s.files["b.jpg"] = "";
    s.files["b.jpg.dds"] = "";
    ImageTexture t(s.engine.get());
    EXPECT_EQ(t.getFlags(), TEX_CONVERT | TEX_MIPMAPS);
    EXPECT_EQ(t.getType(), IMAGE_TEXTURE);
    EXPECT_TRUE(t.setSource(&s.fs, "a.bmp", true));
    EXPECT_FALSE(t.hasDDS());
    EXPECT_STREQ(t.getName().c_str(), "a.bmp");
    EXPECT_TRUE(t.setSource(&s.fs, "b.jpg", false));
    EXPECT_TRUE(t.hasDDS());
    EXPECT_FALSE(t.setSource(&s.fs, "none.bmp", true));
    EXPECT_THAT(texts(_CRT_WARN),
                ElementsAre("performance & memory warning: creating new binfile clone in bmload()\n",
                            "performance & memory warning: creating new binfile clone in bmload()\n",
                            "performance & memory warning: creating new binfile clone in bmload()\n"));
    // With a default archive the sources share its file object, without the warning.
    ReportCapture::reports().clear();
    ImageTexture::setDefaultArchive(&s.fs);
    ImageTexture u(s.engine.get());
    EXPECT_TRUE(u.setSource(&s.fs, "a.bmp", true));
    EXPECT_TRUE(t.setSource(&s.fs, "a.bmp", true));
    EXPECT_EQ(t.m_binf, u.m_binf);
    EXPECT_TRUE(texts(_CRT_WARN).empty());
    ImageTexture::setDefaultArchive(nullptr);
    // A clone shares the file object.
    std::unique_ptr<Texture> copy(t.clone());
    EXPECT_EQ(static_cast<ImageTexture*>(copy.get())->m_binf, t.m_binf);
    EXPECT_EQ(t.m_binf->getRefCount(), 3);
}

TEST(ImageTexture, SizesOfTheTexture) {
    struct Case {
        int w, h, flags;
        bool nonPow2Caps;
        int maxWidth;
        int expectW, expectH;
    } cases[] = {
        {100, 60, TEX_MIPMAPS, false, 4096, 128, 64},
        {300, 1, TEX_MIPMAPS, false, 4096, 512, 1},
        {5, 3, 0, false, 4096, 128, 4},
        {100, 60, TEX_NONPOW2, true, 4096, 100, 60},
        {100, 60, TEX_NONPOW2, false, 4096, 128, 64},  // the device lacks it
        {300, 20, 0, false, 256, 256, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " flags " << c.flags);
        PictureSetUp s;
        s.engine->caps.MaxTextureWidth = (DWORD)c.maxWidth;
        s.engine->caps.TextureCaps &= ~(DWORD)D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
        if (c.nonPow2Caps) s.engine->caps.TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
        s.files["p.bmp"] = uniform(c.w, c.h, 0x123456);
        auto t = s.load("p.bmp", c.flags);
        EXPECT_EQ(t->getWidth(), c.expectW);
        EXPECT_EQ(t->getHeight(), c.expectH);
        std::vector<DWORD> level0 = texels(t->getFirstTexture());
        ASSERT_EQ(level0.size(), (size_t)c.expectW * c.expectH);
        EXPECT_EQ(level0.back(), 0xFF123456u);
    }
}

TEST(ImageTexture, NearestSamplesBottomRowFirst) {
    PictureSetUp s;
    // 200 x 2: left half red, right half blue on the top row; green on the bottom row.
    s.files["p.bmp"] = bmp24(200, 2, [](int x, int y) {
        return y == 1 ? 0x00FF00u : x < 100 ? 0xFF0000u : 0x0000FFu;
    });
    auto t = s.load("p.bmp", 0);
    ASSERT_EQ(t->getWidth(), 256);
    std::vector<DWORD> v = texels(t->getFirstTexture());
    ASSERT_EQ(v.size(), 512u);
    EXPECT_EQ(v[0], 0xFF00FF00u);  // row 0 is the file's bottom row
    EXPECT_EQ(v[256], 0xFFFF0000u);
    EXPECT_EQ(v[256 + 127], 0xFFFF0000u);  // x 127 samples 99.6
    EXPECT_EQ(v[256 + 128], 0xFF0000FFu);  // x 128 samples 100
    EXPECT_EQ(v[511], 0xFF0000FFu);
}

TEST(ImageTexture, AlphaOfOpacityMapsAndAlphaModes) {
    PictureSetUp s;
    s.files["white.bmp"] = uniform(4, 4, 0xFFFFFF);
    s.files["black.bmp"] = uniform(4, 4, 0x000000);
    s.files["grey.bmp"] = uniform(4, 4, 0x303030);
    struct Case {
        const char* name;
        int flags;
        int alphaMode;
        DWORD texel;
    } cases[] = {
        {"white.bmp", TEX_ALPHA_MAP, 0, 0x00000000},
        {"black.bmp", TEX_ALPHA_MAP, 0, 0xFF000000},
        {"grey.bmp", TEX_ALPHA_MAP | TEX_COLOR, 0, 0xCF000000},
        {"grey.bmp", 0, 0, 0xFF303030},
        {"grey.bmp", 0, 1, 0xFF303030},
        {"grey.bmp", 0, 2, 0xFF000000},  // alpha only: the picture's alpha, black
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = s.load(c.name, c.flags, c.alphaMode);
        std::vector<DWORD> v = texels(t->getFirstTexture());
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v[0], c.texel);
    }
}

TEST(ImageTexture, AnAlphaTextureOfAnotherSizeIsSampledWithinItself) {
    PictureSetUp s;
    s.files["colour.bmp"] = uniform(200, 100, 0x204060);
    s.files["alpha.bmp"] = bmp24(2, 2, [](int x, int) { return x ? 0xFFFFFFu : 0u; });
    ImageTexture alpha(s.engine.get());
    alpha.setSource(&s.fs, "alpha.bmp", true);
    ImageTexture t(s.engine.get());
    t.setFlags(0);
    t.setSource(&s.fs, "colour.bmp", true);
    t.m_alphaTexture = &alpha;
    t.load();
    EXPECT_EQ(t.m_alphaTexture, nullptr);
    std::vector<DWORD> v = texels(t.getFirstTexture());
    ASSERT_EQ(v.size(), 256u * 128u);
    EXPECT_EQ(v[0], 0xFF204060u);  // black alpha picture: opaque
    EXPECT_EQ(v[255], 0x00204060u);
    EXPECT_EQ(v[256 * 127 + 255], 0x00204060u);
}

TEST(ImageTexture, MissingPicturesAreReportedAndLoadedOnce) {
    LogCapture log;
    PictureSetUp s;
    ImageTexture t(s.engine.get());
    t.setSource(&s.fs, "gone.bmp", true);
    s.device()->clearCalls();
    t.load();
    t.load();
    EXPECT_TRUE(t.isLoaded());
    EXPECT_EQ(t.getFirstTexture(), nullptr);
    EXPECT_THAT(texts(_CRT_ERROR), ElementsAre("Missing texture \"gone.bmp\" !!!\n"));
    EXPECT_THAT(log.text(), EndsWith("succeeded!\nMissing texture \"gone.bmp\" !!!\n"));
    EXPECT_EQ(s.device()->countCalls("CreateTexture"), 0u);

    s.files["p.bmp"] = uniform(4, 4, 0);
    ImageTexture u(s.engine.get());
    u.setSource(&s.fs, "p.bmp", true);
    s.device()->clearCalls();
    u.load();
    size_t made = s.device()->countCalls("CreateTexture");
    EXPECT_GT(made, 0u);
    u.load();
    EXPECT_EQ(s.device()->countCalls("CreateTexture"), made);
}

TEST(ImageTexture, WriteBackNames) {
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"D:/ossa/pics/wood.jpg", "ossa/pics/wood.jpg.dds"},
        {"C:\\..\\..\\x.bmp", "x.bmp.dds"},
        {"pics\\a.bmp", "pics/a.bmp.dds"},
        {"\\\\server//./pics/../b.jpg", "server/pics/b.jpg.dds"},
        {"/etc/passwd", "etc/passwd.dds"},
        {"c:", ""},
        {"..", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(ddsWriteBackPath(c.name).c_str(), c.path) << c.name;
}

TEST(ImageTexture, TheWriteBackStaysInTheWorkingFolder) {
    PictureSetUp s;
    s.files["C:\\..\\..\\x.bmp"] = uniform(8, 8, 0x808080);
    s.files["D:/ossa/pics/wood.bmp"] = uniform(8, 8, 0x808080);
    s.load("C:\\..\\..\\x.bmp", TEX_MIPMAPS);
    s.load("D:/ossa/pics/wood.bmp", TEX_MIPMAPS);
    std::string work = s.folder / "work";
    EXPECT_TRUE(std::filesystem::exists(work + "/x.bmp.dds"));
    EXPECT_TRUE(std::filesystem::exists(work + "/ossa/pics/wood.bmp.dds"));
    EXPECT_FALSE(std::filesystem::exists(work + "/ossa/pics/wood.bmp.dds.tmp"));
    // Nothing outside it.
    EXPECT_FALSE(std::filesystem::exists(s.folder / "x.bmp.dds"));
}

std::vector<unsigned char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole road: a picture decoded, finished and written back; the written file packed into an
// archive and loaded from there in its place, with the same texels.
TEST(ImageTexture, AWrittenBackDDSLoadsFromTheArchive) {
    PictureSetUp s;
    s.files["D:\\pics\\wood.bmp"] = bmp24(16, 8, [](int x, int y) { return (unsigned)(x * 16 << 16 | y * 32); });
    auto decoded = s.load("D:\\pics\\wood.bmp", TEX_MIPMAPS, 1);
    ASSERT_EQ(decoded->getWidth(), 128);
    std::vector<DWORD> expected = texels(decoded->getFirstTexture());
    std::vector<unsigned char> dds = fileBytes(s.folder / "work/pics/wood.bmp.dds");
    ASSERT_FALSE(dds.empty());

    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(writer.add("D:\\pics\\wood.bmp.dds", dds, PackMethod::RANGE, error)) << error;
    ASSERT_TRUE(writer.write((s.folder / "data.dpk").c_str(), 1, error)) << error;
    DiskBinfile disk(".\\;..\\");
    DpakBinfile archive(&disk);
    ASSERT_TRUE(archive.openArchive("data.dpk"));

    ImageTexture t(s.engine.get());
    t.setFlags(TEX_MIPMAPS);
    EXPECT_TRUE(t.setSource(&archive, "D:\\pics\\wood.bmp", true));
    EXPECT_TRUE(t.hasDDS());
    s.device()->clearCalls();
    t.load();
    ASSERT_NE(t.getFirstTexture(), nullptr);
    EXPECT_EQ(t.getWidth(), 128);
    EXPECT_EQ(t.getHeight(), 8);
    EXPECT_EQ(t.getFormat(), D3DFMT_A8R8G8B8);
    EXPECT_EQ(t.getLevels(), 8);
    EXPECT_EQ(texels(t.getFirstTexture()), expected);
}

// A DXT1 opacity map from the archive needs one alpha bit only.
TEST(ImageTexture, ADXT1OpacityMapAsksForOneAlphaBit) {
    PictureSetUp s;
    IDirect3DTexture9* source = nullptr;
    ASSERT_EQ(s.device()->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &source, nullptr),
              D3D_OK);
    std::string path = s.folder / "op.dds";
    ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, source, nullptr), D3D_OK);
    source->Release();
    std::vector<unsigned char> dds = fileBytes(path);
    s.files["op.bmp.dds"] = std::string(dds.begin(), dds.end());
    ImageTexture t(s.engine.get());
    t.setFlags(TEX_CONVERT | TEX_ALPHA_MAP);
    ASSERT_TRUE(t.setSource(&s.fs, "op.bmp", true));
    t.load();
    EXPECT_EQ(t.getFlags(), TEX_CONVERT | TEX_ALPHA_MAP | TEX_ALPHA_1BIT);
    EXPECT_NE(t.getFirstTexture(), nullptr);
    EXPECT_EQ(t.getFormat(), D3DFMT_DXT1);
    EXPECT_EQ(t.getLevels(), 1);
}

TEST(ImageTexture, ADamagedDDSIsReportedOnce) {
    LogCapture log;
    PictureSetUp s;
    s.files["bad.jpg.dds"] = "DDS not really";
    s.files["bad.jpg"] = "";
    ImageTexture t(s.engine.get());
    ASSERT_TRUE(t.setSource(&s.fs, "bad.jpg", true));
    t.load();
    EXPECT_EQ(t.getFirstTexture(), nullptr);
    std::vector<std::string> errors = texts(_CRT_ERROR);
    // The failure, then its cause naming the file read; the picture is not tried.
    const char* cause = "\"bad.jpg.dds\": D3DXGetImageInfoFromFileInMemory: DDS header cut short\n";
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[errors.size() - 2], "Loading texture \"bad.jpg\" from .dds-file failed!!!\n");
    EXPECT_EQ(errors.back(), cause);
    EXPECT_THAT(log.text(),
                EndsWith(std::string("succeeded!\nLoading texture \"bad.jpg\" from .dds-file failed!!!\n") + cause));
}

// The picture road with the flags a still clip gets, on the GL device: converted to the format
// chosen on its adapter, mip levels made, written back; level 0 read back holds the picture
// within that format's precision.
TEST(ImageTexture, APictureOnTheGLDevice) {
    ReportCapture reports;
    TempFolder folder;
    folder.enter("work");
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    std::map<std::string, std::string> files;
    MemoryFiles fs(&files);
    // Solid 4 x 4 blocks of four colours, the bottom half (of the file) green.
    files["pics\\blocks.bmp"] = bmp24(128, 8, [](int x, int y) {
        return y >= 4 ? 0x00FF00u : (x / 4) % 2 ? 0xFF0000u : 0x0000FFu;
    });
    ImageTexture t(gl.engine.get());
    t.m_alphaMode = 1;
    ASSERT_TRUE(t.setSource(&fs, "pics\\blocks.bmp", true));
    t.load();
    IDirect3DTexture9* d3d = t.getFirstTexture();
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(t.getLevels(), 8);
    D3DSURFACE_DESC desc;
    d3d->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, t.getFormat());
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_NE(t.getFormat(), D3DFMT_A8R8G8B8) << "converted";

    IDirect3DTexture9* plain = nullptr;
    ASSERT_EQ(gl.engine->d3ddevice->CreateTexture(128, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                  &plain, nullptr),
              D3D_OK);
    IDirect3DSurface9 *to = nullptr, *from = nullptr;
    plain->GetSurfaceLevel(0, &to);
    d3d->GetSurfaceLevel(0, &from);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_FILTER_POINT, 0),
              D3D_OK);
    to->Release();
    from->Release();
    std::vector<DWORD> v = texels(plain);
    plain->Release();
    ASSERT_EQ(v.size(), 128u * 8u);
    auto near = [](DWORD a, DWORD b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF)) > 8) return false;
        return true;
    };
    EXPECT_PRED2(near, v[0], 0x00FF00u);            // row 0: the file's bottom row
    EXPECT_PRED2(near, v[7 * 128 + 1], 0x0000FFu);  // the top row
    EXPECT_PRED2(near, v[7 * 128 + 5], 0xFF0000u);
    EXPECT_TRUE(std::filesystem::exists(folder / "work/pics/blocks.bmp.dds"));
}

}  // namespace

// Pictures of the archive keep no archive file open each: 1,500 textures decode their pictures
// in a child process allowed 64 open files.
TEST(ImageTexture, ManyPicturesOfTheArchiveDecodeUnderFewOpenFiles) {
    const int PICTURES = 1500;
    ReportCapture reports;
    TempFolder folder;
    DpakWriter writer;
    const std::string bmp = uniform(2, 2, 0x336699);
    const std::vector<unsigned char> picture(bmp.begin(), bmp.end());
    std::vector<std::string> names;
    for (int i = 0; i < PICTURES; ++i) {
        names.push_back("pics/s" + std::to_string(i) + ".bmp");
        writer.addPacked({names.back(), 0, picture, (uint32_t)picture.size(), 0});
    }
    std::string error, path = folder / "data.dpk";
    ASSERT_TRUE(writer.write(path.c_str(), 0, error)) << error;

    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(answer[0]);
        int decoded = -1;
        rlimit limit;
        bool limited = getrlimit(RLIMIT_NOFILE, &limit) == 0;
        limit.rlim_cur = 64;
        if (limited && setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            DiskBinfile disk("");
            DpakBinfile archive(&disk);
            std::vector<std::unique_ptr<ImageTexture>> textures;
            decoded = archive.openArchive(path.c_str()) ? 0 : -1;
            for (int i = 0; decoded >= 0 && i < PICTURES; ++i) {
                textures.emplace_back(new ImageTexture(nullptr));
                textures.back()->setSource(&archive, names[(size_t)i].c_str(), true);
            }
            for (int i = 0; decoded >= 0 && i < PICTURES; ++i) {
                Image* image = textures[(size_t)i]->getImage();
                if (image && image->getPixel(1, 1) == 0xFF336699) ++decoded;
                if (image) image->release();
            }
        }
        (void)!write(answer[1], &decoded, sizeof decoded);
        _exit(0);
    }
    close(answer[1]);
    int decoded = -2;
    EXPECT_EQ(read(answer[0], &decoded, sizeof decoded), (ssize_t)sizeof decoded);
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(decoded, PICTURES);
}
