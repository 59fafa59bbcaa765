// The adapter's answers: identification, modes, caps and the format checks.
#include <d3d9.h>
#include <gtest/gtest.h>

namespace {

// Each test gets its own IDirect3D9; TearDown expects Release to answer 0, so a test must leave no
// extra reference on it.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        d3d = Direct3DCreate9(0x8000001F);  // the SDK version the program passes
        ASSERT_NE(d3d, nullptr);
    }
    void TearDown() override { EXPECT_EQ(d3d->Release(), 0u); }
    // Asks with adapter 0, the HAL device and X8R8G8B8 as the display format, the only format with
    // modes.
    HRESULT check(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
        return d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, usage, type, format);
    }
    IDirect3D9* d3d = nullptr;
};

}  // namespace

TEST_F(AdapterTest, OneAdapterWithModesAndCaps) {
    // There is a single adapter, so index 1 is rejected below.
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_GT(strlen(id.Description), 0u);
    EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
    UINT modes = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    // There are at least three X8R8G8B8 modes, among them 640×480 and 1024×768, while R5G6B5 has
    // none.
    ASSERT_GE(modes, 3u);
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
    bool has640 = false, has1024 = false;
    for (UINT i = 0; i < modes; ++i) {
        D3DDISPLAYMODE m;
        ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &m), D3D_OK);
        EXPECT_EQ(m.Format, D3DFMT_X8R8G8B8);
        has640 |= m.Width == 640 && m.Height == 480;
        has1024 |= m.Width == 1024 && m.Height == 768;
    }
    EXPECT_TRUE(has640);
    EXPECT_TRUE(has1024);
    D3DDISPLAYMODE mode;
    // Indices run from 0 to modes-1, so modes itself is out of range.
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, modes, &mode), D3DERR_INVALIDCALL);
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    // The low 16 bits hold major and minor version, so 0x300 is shader model 3.0 for both stages.
    EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, 0x300u);
    EXPECT_EQ(caps.PixelShaderVersion & 0xFFFF, 0x300u);
    EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
    EXPECT_TRUE(caps.TextureAddressCaps & D3DPTADDRESSCAPS_BORDER);
    EXPECT_TRUE(caps.TextureAddressCaps & D3DPTADDRESSCAPS_INDEPENDENTUV);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    EXPECT_TRUE(caps.StencilCaps & D3DSTENCILCAPS_TWOSIDED);
    // A maximum above 0xFFFF lets 32-bit index buffers be drawn in full.
    EXPECT_GT(caps.MaxVertexIndex, 0xFFFFu);
    // The fixed-function pipeline: lights, texture-coordinate generation, fog and every stage
    // operation.
    const DWORD vertexProcessing = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                                   D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
    EXPECT_EQ(caps.VertexProcessingCaps & vertexProcessing, vertexProcessing);
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    const DWORD fog = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGRANGE |
                      D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG;
    EXPECT_EQ(caps.RasterCaps & fog, fog);
    EXPECT_EQ(caps.TextureOpCaps, 0x03FFFFFFu);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_PROJECTED);
    // Only the HAL device exists, so asking for the reference device is not available.
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);
    EXPECT_NE(d3d->GetAdapterMonitor(0), nullptr);
}

TEST_F(AdapterTest, FormatAnswersFollowWhatTheDeviceImplements) {
    // Each case is asked through check. Of the texture formats, P8 and UYVY are refused, YUY2
    // works only as a plain texture and DXT1 is no volume texture. Among the render targets listed
    // only A8R8G8B8 is accepted. D24S8 and D16 are the depth formats, and only with depth usage.
    // D3DOK_NOAUTOGEN is a success code: DXT1 is usable but its mipmaps are not generated. For
    // legacy bump maps only V8U8 and V16U16 pass.
    struct Case {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    } cases[] = {
        {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_L8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_YUY2, D3D_OK},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_YUY2, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_UYVY, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24FS8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D15S1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},  // depth needs the depth usage
        {D3DUSAGE_DMAP, D3DRTYPE_TEXTURE, D3DFMT_L8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DOK_NOAUTOGEN},
        {D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, D3DFMT_V8U8, D3D_OK},
        {D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, D3DFMT_V16U16, D3D_OK},
        {D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, D3DFMT_L6V5U5, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.usage, c.type, c.format), c.expected)
            << "usage " << c.usage << " type " << c.type << " format " << c.format;
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
              D3DERR_NOTAVAILABLE);  // adapter format other than the display's
    // Over the X8R8G8B8 display an X8R8G8B8 back buffer is accepted full-screen and an A8R8G8B8
    // one windowed. R5G6B5 is refused, as is the reference device.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8), D3D_OK);
    // Set to 99 so the check below proves the call writes the level count, which is 1 without
    // multisampling.
    DWORD levels = 99;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONE, &levels),
              D3D_OK);
    EXPECT_EQ(levels, 1u);
    // The non-maskable type 1 and every sample count from 2 to 16 are refused.
    for (int t = 1; t <= 16; ++t)
        EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, (D3DMULTISAMPLE_TYPE)t,
                                                  &levels),
                  D3DERR_NOTAVAILABLE);
}
