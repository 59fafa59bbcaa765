// The demo's pictures from the packed data.dpk, each loaded as an ImageTexture on the GL device and
// drawn as a quad one texel to a pixel: the frame shows the picture upright (the file's bottom row
// at v = 0) within its format's precision. With TRV_PICTURE_DUMP set to a folder every drawn frame
// is also written there as a PNG, named after the picture.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <d3dx9.h>
#include <trv/d3d9test.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/engine.h"
#include "obr/imagetexture.h"
#include "obr/support/gl_engine.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"
#include "tools/picturegen/pictures.h"

using picturegen::Kind;
using picturegen::Picture;
using picturegen::Rgb;

namespace {

struct ScreenTexVertex {
    float x, y, z, rhw;
    float u, v;
};
const DWORD SCREEN_TEX_FVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

// How closely a drawn picture follows what it shows: the mean difference per channel, and the
// share of pixels with a channel further off than `near` (edges of lossy formats).
struct Precision {
    double mean;
    int near;
    double outliers;
};
Precision precisionOf(Kind kind) {
    switch (kind) {
        case Kind::BMP8:
        case Kind::BMP24: return {0.01, 1, 0.0};
        case Kind::DDS_DXT1: return {6.0, 32, 0.03};
        default: return {3.0, 48, 0.03};
    }
}

struct Difference {
    double mean = 0;
    double outliers = 0;
};
// Compares rows [top, top + rows) of the frame with the picture.
Difference compare(const std::vector<DWORD>& frame, UINT frameWidth, const Picture& p, int near, int top, int rows) {
    double sum = 0;
    long far = 0;
    for (int y = top; y < top + rows; ++y)
        for (int x = 0; x < p.width; ++x) {
            DWORD d = frame[(size_t)y * frameWidth + x];
            Rgb want = p.pixel(x, y);
            int e[3] = {abs((int)(d >> 16 & 0xFF) - want.r), abs((int)(d >> 8 & 0xFF) - want.g),
                        abs((int)(d & 0xFF) - want.b)};
            sum += e[0] + e[1] + e[2];
            if (e[0] > near || e[1] > near || e[2] > near) ++far;
        }
    double n = (double)p.width * rows;
    return {sum / (3 * n), far / n};
}

}  // namespace

namespace picturegen {
void PrintTo(const Picture& p, std::ostream* os) { *os << p.name; }
}  // namespace picturegen

namespace {

class PictureRoad : public ::testing::TestWithParam<Picture> {};

TEST_P(PictureRoad, DrawsUprightFromTheArchive) {
    const Picture& p = GetParam();
    ReportCapture reports;
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists(TRV_DATA_DPK)) << "build the target data_dpk";
    folder.enter("work");
    std::filesystem::copy_file(TRV_DATA_DPK, folder / "work/data.dpk");
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    IDirect3DDevice9* device = gl.engine->d3ddevice;

    DiskBinfile disk(".\\;..\\");
    DpakBinfile archive(&disk);
    ASSERT_TRUE(archive.openArchive("data.dpk"));
    // The engine's name of the picture (as the objects' clips name it, without a drive); a
    // ".dds" stands in for the picture it was made from.
    std::string name = p.name;
    if (p.kind == Kind::DDS_DXT1) name.resize(name.size() - 4);
    for (char& c : name)
        if (c == '/') c = '\\';
    bool opacity = std::string(p.name).find("_opacity") != std::string::npos;

    ImageTexture t(gl.engine.get());
    t.setFlags(TEX_MIPMAPS | (opacity ? TEX_ALPHA_MAP | TEX_COLOR : 0));
    ASSERT_TRUE(t.setSource(&archive, name.c_str(), true)) << name;
    t.load();
    ASSERT_NE(t.getFirstTexture(), nullptr) << name;
    EXPECT_EQ(t.getWidth(), p.width);
    EXPECT_EQ(t.getHeight(), p.height);
    // Without TEX_CONVERT every picture, the DXT1 file too, ends as A8R8G8B8.
    EXPECT_EQ(t.getFormat(), D3DFMT_A8R8G8B8);

    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    back->Release();
    ASSERT_GE((int)desc.Width, p.width);
    ASSERT_GE((int)desc.Height, p.height);

    // One texel to a pixel, v = 1 at the top: screen row j shows the file's row j from the top
    // exactly when the texture's row 0 holds the file's bottom row.
    float x0 = -0.5f, y0 = -0.5f, x1 = p.width - 0.5f, y1 = p.height - 0.5f;
    ScreenTexVertex v[4] = {{x0, y0, 0.5f, 1, 0, 1}, {x1, y0, 0.5f, 1, 1, 1}, {x0, y1, 0.5f, 1, 0, 0},
                            {x1, y1, 0.5f, 1, 1, 0}};
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    // An opacity map is black where opaque: over white it shows its grey picture again.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, opacity);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetTexture(0, t.getFirstTexture());
    device->SetFVF(SCREEN_TEX_FVF);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, opacity ? 0xFFFFFFFF : 0xFF000000, 1.0f, 0);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenTexVertex)), D3D_OK);
    device->EndScene();
    device->SetTexture(0, nullptr);

    std::vector<DWORD> frame((size_t)desc.Width * desc.Height);
    ASSERT_TRUE(trv::readRenderTarget(device, frame.data(), desc.Width, desc.Height));
    if (const char* dump = getenv("TRV_PICTURE_DUMP")) {
        std::filesystem::create_directories(dump);
        std::string file = p.name;
        file = file.substr(file.rfind('/') + 1) + ".png";
        std::vector<DWORD> picture((size_t)p.width * p.height);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) picture[(size_t)y * p.width + x] = frame[(size_t)y * desc.Width + x];
        EXPECT_TRUE(trv::writePng((std::string(dump) + "/" + file).c_str(), picture.data(), (UINT)p.width, (UINT)p.height));
    }

    Precision precision = precisionOf(p.kind);
    Difference whole = compare(frame, desc.Width, p, precision.near, 0, p.height);
    EXPECT_LE(whole.mean, precision.mean) << name;
    EXPECT_LE(whole.outliers, precision.outliers) << name;
    // The bottom screen row is the file's bottom row, at v = 0.
    Difference bottom = compare(frame, desc.Width, p, precision.near, p.height - 1, 1);
    EXPECT_LE(bottom.mean, 2 * precision.mean + 1) << name;
    // Nothing is drawn beside the picture.
    EXPECT_EQ(frame[(size_t)p.width], opacity ? 0xFFFFFFFFu : 0xFF000000u);
}

std::string pictureName(const ::testing::TestParamInfo<Picture>& info) {
    std::string s = info.param.name;
    s = s.substr(s.rfind('/') + 1);
    for (char& c : s)
        if (!isalnum((unsigned char)c)) c = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(DemoPictures, PictureRoad, ::testing::ValuesIn(picturegen::PICTURES), pictureName);

}  // namespace
