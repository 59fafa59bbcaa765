/*
 * Tests the Dx setup object: how DxConfig reads its defaults and registry values, how Dx::init
 * enumerates adapters through a scripted Direct3D, and how the list methods fill each DxAdapter's
 * format, multisample and depth lists. The list methods also pull the config's chosen formats back
 * to what the adapter accepts. Most tests build a ScriptedDx, edit its scripted adapters before
 * init, then call one list method and check both the adapter's lists and the corrected config.
 * Registry state comes from ScopedRegistry, so each test sees only the fixture it names. Log,
 * stderr and report output are captured so the messages can be compared.
 */
#include "obr/dx.h"

#include <float.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/dx_fixture.h"
#include "support/log_capture.h"
#include "support/report_capture.h"
#include "support/scripted_dx.h"

using ::testing::HasSubstr;

namespace {

// Copies the format of each FormatList row in list order, so that whole lists compare as plain
// vectors.
std::vector<D3DFORMAT> formatsOf(const FormatList& list) {
    std::vector<D3DFORMAT> out;
    for (int i = 0; i < list.getSize(); ++i) out.push_back(list[i]->format);
    return out;
}

// Display and back buffer lists hold indices into g_displayFormats rather than formats. This maps
// each index back to its format and keeps the list order.
std::vector<D3DFORMAT> candidatesOf(const Array<int>& indices) {
    std::vector<D3DFORMAT> out;
    for (int i = 0; i < indices.getSize(); ++i) out.push_back(g_displayFormats[indices[i]]);
    return out;
}

// ---- configuration ----------------------------------------------------------------------------

TEST(DxConfig, WithoutTheRegistryKeyEveryDefaultHolds) {
    // With an empty registry, DxConfig's constructor finds no value to read, so each field shows
    // the default it starts with.
    ScopedRegistry scope(emptyRegistry());
    DxConfig c;
    EXPECT_EQ(c.resolutionWidth, 1024);
    EXPECT_EQ(c.resolutionHeight, 768);
    EXPECT_FALSE(c.windowed);
    EXPECT_EQ(c.windowedWidth, 960);
    EXPECT_EQ(c.windowedHeight, 720);
    EXPECT_FALSE(c.softwareVertexProcessing);
    EXPECT_FALSE(c.pureDevice);
    EXPECT_FALSE(c.referenceRasterizer);
    EXPECT_TRUE(c.fixedFunction);
    EXPECT_EQ(c.adapterFormat, D3DFMT_UNKNOWN);
    EXPECT_EQ(c.backBufferFormat, D3DFMT_UNKNOWN);
    EXPECT_EQ(c.multisampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(c.multisampleQuality, 0u);
    EXPECT_EQ(c.adapter, 0);
    EXPECT_STREQ(c.title.c_str(), "Halberd 3D Realtime Technology by Corvane Software");
}

// Each row names a registry fixture and gives the width, height, multisample type and quality
// expected after reading it. In string_width.reg the height 600 is still taken, so a value of the
// wrong type is skipped on its own, not the whole key. A missing file behaves like an empty
// registry.
TEST(DxConfig, RegistryValuesAreTakenOnlyAsPositiveDwords) {
    const struct {
        const char* file;
        int width, height;
        D3DMULTISAMPLE_TYPE type;
        DWORD quality;
    } cases[] = {
        {"size800.reg", 800, 600, D3DMULTISAMPLE_4_SAMPLES, 2},
        // A width stored as text and a type stored as bytes keep their defaults.
        {"string_width.reg", 1024, 600, D3DMULTISAMPLE_NONE, 0},
        // -1 and 0 are no display sizes.
        {"not_positive.reg", 1024, 768, D3DMULTISAMPLE_NONE, 0},
        {"none.reg", 1024, 768, D3DMULTISAMPLE_NONE, 0},
        {"missing-file.reg", 1024, 768, D3DMULTISAMPLE_NONE, 0},
    };
    // The ScopedRegistry lives inside the loop body, so one fixture's values cannot reach the next
    // case's DxConfig.
    for (const auto& c : cases) {
        ScopedRegistry scope(ScopedRegistry::fixture(c.file));
        DxConfig config;
        EXPECT_EQ(config.resolutionWidth, c.width) << c.file;
        EXPECT_EQ(config.resolutionHeight, c.height) << c.file;
        EXPECT_EQ(config.multisampleType, c.type) << c.file;
        EXPECT_EQ(config.multisampleQuality, c.quality) << c.file;
    }
}

// ---- init -------------------------------------------------------------------------------------

TEST(DxInit, EnumeratesEveryAdapterWithItsLogLines) {
    // Adapter 0 keeps the scripted defaults that the checks below rely on: three modes, a current
    // width of 1024, monitor handle 0x100 and hardware T&L. Only adapter 1 is edited before init.
    ScriptedDx s(2);
    s.d3d->adapters[1].description = "Second";
    s.d3d->adapters[1].driverHigh = 0x00070001;
    s.d3d->adapters[1].driverLow = 0x00020003;
    // Ordinal 1 in a group whose master is 0 is expected to make init link adapter 1's m_master to
    // adapter 0, while adapter 0's m_master stays nullptr.
    s.d3d->adapters[1].caps.AdapterOrdinalInGroup = 1;
    s.d3d->adapters[1].caps.MasterAdapterOrdinal = 0;
    s.d3d->adapters[1].modes.resize(1);
    // The capture is made before init so that it collects every line init logs.
    LogCapture log;
    ASSERT_TRUE(s.init());
    EXPECT_EQ(log.text(),
              "Number of Adapters: 2\n"
              "Adapter 0: Scripted Adapter\n"
              "  Driver Version: 6.18.10.3883\n"
              "Adapter 1: Second\n"
              "  Driver Version: 7.1.2.3\n");
    ASSERT_EQ(s.dx->getNumAdapters(), 2);
    DxAdapter* first = s.dx->getAdapter(0);
    DxAdapter* second = s.dx->getAdapter(1);
    EXPECT_EQ(first->m_numModes, 3u);
    EXPECT_EQ(first->m_modes.getSize(), 3);
    EXPECT_EQ(second->m_numModes, 1u);
    EXPECT_EQ(first->m_currentMode.Width, 1024u);
    EXPECT_EQ(first->m_monitor, (HMONITOR)(uintptr_t)0x100);
    EXPECT_EQ(first->m_master, nullptr);
    EXPECT_EQ(second->m_master, first);
    EXPECT_TRUE(first->m_caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    // An index past the adapter count gives nullptr.
    EXPECT_EQ(s.dx->getAdapter(2), nullptr);
}

TEST(DxInit, FailsWithAMessageBoxWhenNoAdapterHasHardwareTnL) {
    // Clearing DevCaps removes D3DDEVCAPS_HWTRANSFORMANDLIGHT from the only adapter, so init has
    // no adapter it can use.
    ScriptedDx s(1);
    s.d3d->adapters[0].caps.DevCaps = 0;
    LogCapture log;
    // In this build the message box reaches stderr as the caption, a colon and the message.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.init());
    std::string err = testing::internal::GetCapturedStderr();
    // The adapter lines come before the failure line, so enumeration finishes before the T&L check
    // rejects the adapters.
    EXPECT_EQ(log.text(),
              "Number of Adapters: 1\n"
              "Adapter 0: Scripted Adapter\n"
              "  Driver Version: 6.18.10.3883\n"
              "no hardware t&l available. exiting...\n");
    EXPECT_THAT(err, HasSubstr("Caption: no t&l"));
}

TEST(DxInit, FailsWithAMessageBoxWithoutDirect3D) {
    // This Dx is built outside ScriptedDx, so no scripted Direct3D is present. init fails at its
    // first step, shows the third argument under the caption and enumerates no adapter.
    ScopedRegistry scope(emptyRegistry());
    Dx dx;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dx.init(nullptr, "Caption", "no direct3d", "no t&l"));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Caption: no direct3d"));
    EXPECT_EQ(dx.getNumAdapters(), 0);
}

TEST(DxInit, ARegistryDisplaySizeThatIsNoModeOfTheAdapterGivesWayToTheDefault) {
    {
        // no_mode.reg sets 1280 x 1024. DxConfig takes that size, as the check before init shows,
        // but the scripted adapter has no such mode, so init replaces it with 1024 x 768 and logs
        // the swap.
        ScriptedDx s(1, ScopedRegistry::fixture("no_mode.reg"));
        EXPECT_EQ(s.dx->config->resolutionWidth, 1280);
        LogCapture log;
        ASSERT_TRUE(s.init());
        EXPECT_EQ(s.dx->config->resolutionWidth, 1024);
        EXPECT_EQ(s.dx->config->resolutionHeight, 768);
        EXPECT_THAT(log.text(), HasSubstr("display size 1280 x 1024 is no display mode of "
                                          "adapter 0, using 1024 x 768\n"));
    }
    {
        // 800 x 600 is one of the scripted adapter's modes, so init keeps the configured size.
        ScriptedDx s(1, ScopedRegistry::fixture("size800.reg"));
        ASSERT_TRUE(s.init());
        EXPECT_EQ(s.dx->config->resolutionWidth, 800);
        EXPECT_EQ(s.dx->config->resolutionHeight, 600);
    }
}

// ---- the format lists -------------------------------------------------------------------------

TEST(DxLists, DisplayFormatsComeFromTheModesOfX8R8G8B8) {
    // The default scripted adapter yields X8R8G8B8 as its only display candidate.
    // listDisplayFormats also moves config->adapterFormat from UNKNOWN to that format.
    ScriptedDx s;
    ASSERT_TRUE(s.init());
    s.dx->listDisplayFormats(0);
    EXPECT_EQ(candidatesOf(s.dx->getAdapter(0)->m_displayFormats),
              std::vector<D3DFORMAT>{D3DFMT_X8R8G8B8});
    EXPECT_EQ(s.dx->config->adapterFormat, D3DFMT_X8R8G8B8);
    // A configured format without a mode gives way to the present one.
    s.dx->config->adapterFormat = D3DFMT_R5G6B5;
    s.dx->listDisplayFormats(0);
    EXPECT_EQ(s.dx->config->adapterFormat, D3DFMT_X8R8G8B8);
}

// Each row gives the configured back buffer format, the formats the scripted adapter accepts, and
// the expected choice. Candidates are walked in g_displayFormats order. In the last row nothing is
// accepted, so the choice becomes UNKNOWN and the list stays empty.
TEST(DxLists, BackBufferChoiceWalksTheCandidatesInOrder) {
    const struct {
        D3DFORMAT configured;
        std::set<D3DFORMAT> accepted;
        D3DFORMAT expected;
    } cases[] = {
        // No configured format: the first accepted candidate.
        {D3DFMT_UNKNOWN, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}, D3DFMT_X8R8G8B8},
        // An accepted configured format stays.
        {D3DFMT_R5G6B5, {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5}, D3DFMT_R5G6B5},
        // A refused one gives way to the nearest accepted candidate before it...
        {D3DFMT_X1R5G5B5, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A1R5G5B5}, D3DFMT_X8R8G8B8},
        {D3DFMT_A2R10G10B10, {D3DFMT_R5G6B5, D3DFMT_A1R5G5B5}, D3DFMT_A1R5G5B5},
        // ...or, with none before it, to the first one after it.
        {D3DFMT_A8R8G8B8, {D3DFMT_R5G6B5, D3DFMT_A2R10G10B10}, D3DFMT_R5G6B5},
        // A format that is no candidate gives way to the last accepted candidate.
        {D3DFMT_R8G8B8, {D3DFMT_X8R8G8B8, D3DFMT_A1R5G5B5}, D3DFMT_A1R5G5B5},
        {D3DFMT_X8R8G8B8, {}, D3DFMT_UNKNOWN},
    };
    for (const auto& c : cases) {
        ScriptedDx s;
        // What the adapter accepts is scripted before init, because init is what sets up the
        // adapter.
        s.d3d->adapters[0].backBuffers = c.accepted;
        ASSERT_TRUE(s.init());
        s.dx->config->backBufferFormat = c.configured;
        s.dx->listFormats(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false);
        EXPECT_EQ(s.dx->config->backBufferFormat, c.expected)
            << "configured " << c.configured << ", expected " << c.expected;
        // The list length equals the accepted count, so every accepted candidate is listed, not
        // only the chosen one.
        EXPECT_EQ(s.dx->getAdapter(0)->m_backBufferFormats.getSize(), (int)c.accepted.size());
    }
}

TEST(DxLists, ABackBufferAcceptedWithoutS_OKIsListedButNotChosen) {
    ScriptedDx s;
    s.d3d->adapters[0].backBuffers = {D3DFMT_R5G6B5};
    // A8R8G8B8 is accepted with a success code other than S_OK. It still appears in the list,
    // ahead of R5G6B5 in table order, but the choice passes it over for R5G6B5.
    s.d3d->adapters[0].backBuffersNotOk = {D3DFMT_A8R8G8B8};
    ASSERT_TRUE(s.init());
    s.dx->listFormats(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, true);
    EXPECT_EQ(candidatesOf(s.dx->getAdapter(0)->m_backBufferFormats),
              (std::vector<D3DFORMAT>{D3DFMT_A8R8G8B8, D3DFMT_R5G6B5}));
    EXPECT_EQ(s.dx->config->backBufferFormat, D3DFMT_R5G6B5);
}

// Each formats entry, keyed by usage and resource type, sets what the scripted check accepts for
// that pair. Pairs that are not set keep the scripted defaults, which supply the six texture
// formats expected below.
TEST(DxLists, ResourceFormatListsFollowTheTableOrder) {
    ScriptedDx s;
    ScriptedAdapter& a = s.d3d->adapters[0];
    a.formats[{D3DUSAGE_DMAP, D3DRTYPE_TEXTURE}] = {D3DFMT_L8};
    a.formats[{D3DUSAGE_RENDERTARGET, D3DRTYPE_CUBETEXTURE}] = {D3DFMT_X8R8G8B8};
    a.formats[{D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_CUBETEXTURE}] = {D3DFMT_D16};
    ASSERT_TRUE(s.init());
    s.dx->listFormats(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false);
    DxAdapter* adapter = s.dx->getAdapter(0);
    EXPECT_EQ(formatsOf(adapter->m_textureFormats),
              (std::vector<D3DFORMAT>{D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                      D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}));
    // Depth rows are asked for as depth-stencil textures, the others as render targets.
    EXPECT_EQ(formatsOf(adapter->m_renderTargetFormats),
              (std::vector<D3DFORMAT>{D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8, D3DFMT_D16,
                                      D3DFMT_A16B16G16R16F}));
    EXPECT_EQ(formatsOf(adapter->m_cubeRenderTargetFormats),
              (std::vector<D3DFORMAT>{D3DFMT_X8R8G8B8, D3DFMT_D16}));
    EXPECT_EQ(formatsOf(adapter->m_cubeFormats), std::vector<D3DFORMAT>{D3DFMT_A8R8G8B8});
    EXPECT_EQ(formatsOf(adapter->m_volumeFormats), std::vector<D3DFORMAT>{D3DFMT_A8R8G8B8});
    // Displacement maps only with the N-patch displacement caps.
    EXPECT_EQ(adapter->m_displacementFormats.getSize(), 0);
    // The caps are changed on the stored adapter after init, so the next listFormats sees them
    // without another init.
    adapter->m_caps.DevCaps2 = D3DDEVCAPS2_PRESAMPLEDDMAPNPATCH;
    s.dx->listFormats(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false);
    EXPECT_EQ(formatsOf(adapter->m_displacementFormats), std::vector<D3DFORMAT>{D3DFMT_L8});
    // Lists are rebuilt, not appended to.
    EXPECT_EQ(adapter->m_textureFormats.getSize(), 6);
}

// Each row gives the requested type and quality, the supported sample counts, the number of
// NONMASKABLE quality levels, and the expected type and quality. For example, NONMASKABLE with
// quality 7 and 3 levels becomes quality 2, the highest level. Type 40 is beyond every type and,
// with 4 levels, becomes NONMASKABLE quality 3. In every row, a type other than NONMASKABLE ends
// with quality 0.
TEST(DxLists, MultisampleTypeAndQualityAreAdjustedToTheAdapter) {
    const struct {
        D3DMULTISAMPLE_TYPE type;
        DWORD quality;
        std::set<int> supported;
        DWORD nonMaskableLevels;
        D3DMULTISAMPLE_TYPE expectedType;
        DWORD expectedQuality;
    } cases[] = {
        {D3DMULTISAMPLE_NONE, 5, {2, 4}, 3, D3DMULTISAMPLE_NONE, 0},
        {D3DMULTISAMPLE_4_SAMPLES, 3, {2, 4}, 0, D3DMULTISAMPLE_4_SAMPLES, 0},
        // An unsupported type falls to the largest supported type below it.
        {D3DMULTISAMPLE_5_SAMPLES, 0, {2, 4}, 0, D3DMULTISAMPLE_4_SAMPLES, 0},
        {D3DMULTISAMPLE_3_SAMPLES, 0, {4}, 0, D3DMULTISAMPLE_NONE, 0},
        // NONMASKABLE keeps a quality below the level count, else takes the highest level.
        {D3DMULTISAMPLE_NONMASKABLE, 7, {2, 4}, 3, D3DMULTISAMPLE_NONMASKABLE, 2},
        {D3DMULTISAMPLE_NONMASKABLE, 1, {2, 4}, 3, D3DMULTISAMPLE_NONMASKABLE, 1},
        // Without NONMASKABLE levels: the largest supported type.
        {D3DMULTISAMPLE_NONMASKABLE, 1, {2, 4}, 0, D3DMULTISAMPLE_4_SAMPLES, 0},
        {(D3DMULTISAMPLE_TYPE)40, 9, {2}, 4, D3DMULTISAMPLE_NONMASKABLE, 3},
    };
    for (const auto& c : cases) {
        ScriptedDx s;
        s.d3d->adapters[0].multisampleTypes = c.supported;
        s.d3d->adapters[0].nonMaskableLevels = c.nonMaskableLevels;
        ASSERT_TRUE(s.init());
        s.dx->config->multisampleType = c.type;
        s.dx->config->multisampleQuality = c.quality;
        s.dx->listMultisampleTypes(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false);
        EXPECT_EQ(s.dx->config->multisampleType, c.expectedType) << "type " << c.type;
        EXPECT_EQ(s.dx->config->multisampleQuality, c.expectedQuality) << "type " << c.type;
        DxAdapter* adapter = s.dx->getAdapter(0);
        // The list length equals the supported count even when NONMASKABLE has levels, so
        // NONMASKABLE is tracked in m_nonMaskableLevels, not in the list.
        EXPECT_EQ(adapter->m_multisampleTypes.getSize(), (int)c.supported.size());
        EXPECT_EQ(adapter->m_nonMaskableLevels, c.nonMaskableLevels);
    }
}

TEST(DxLists, DepthFormatsNeedTheSurfaceCheckAndTheMatch) {
    ScriptedDx s;
    // Only formats that pass both the surface check and the depth match are listed. D16 fails the
    // match and D32 fails the surface check, which leaves D24S8 and D24X8 in table order.
    s.d3d->adapters[0].formats[{D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE}] = {
        D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8};
    s.d3d->adapters[0].depthMatches = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8};
    ASSERT_TRUE(s.init());
    s.dx->listDepthFormats(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8);
    EXPECT_EQ(formatsOf(s.dx->getAdapter(0)->m_depthFormats),
              (std::vector<D3DFORMAT>{D3DFMT_D24S8, D3DFMT_D24X8}));
}

TEST(DxLists, AnAdapterThatDoesNotExistIsReported) {
    // Indices 3, -1, 1 and 1 all lie outside the single adapter, and each call makes exactly one
    // report.
    ReportCapture capture;
    ScriptedDx s;
    ASSERT_TRUE(s.init());
    s.dx->listDisplayFormats(3);
    s.dx->listFormats(-1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false);
    s.dx->listMultisampleTypes(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false);
    s.dx->listDepthFormats(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8);
    EXPECT_EQ(ReportCapture::count(), 4u);
}

TEST(Dx, StereoModeFromTheRequest) {
    ScopedRegistry scope(emptyRegistry());
    // A new Dx starts at stereo mode 0. Without stereo the mode is 0 whatever the type. With
    // stereo, type 1 gives 1, type 0 gives 2, and type 2 without dual head gives 3.
    Dx dx;
    EXPECT_EQ(dx.getStereoMode(), 0);
    const struct {
        bool stereo;
        int type;
        bool dualHead;
        int mode;
    } cases[] = {{false, 1, true, 0}, {true, 1, true, 1}, {true, 0, true, 2}, {true, 2, false, 3}};
    for (const auto& c : cases) {
        dx.setStereoMode(c.stereo, c.type, c.dualHead);
        EXPECT_EQ(dx.getStereoMode(), c.mode);
    }
    // setTitle replaces the title held in config.
    dx.setTitle("Corvane Technologies");
    EXPECT_STREQ(dx.config->title.c_str(), "Corvane Technologies");
}

}  // namespace
