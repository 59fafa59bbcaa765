/*
 * Tests the format table and the DXFormat chooser. Every g_formatDescs row must be unique and
 * findable by its format, and every g_displayFormats entry must be a display row. DXFormat scores
 * one FormatDesc against required, preferred and avoided flags and against minimum and desired bit
 * counts; choose returns the highest-scoring row of a FormatList, or nullptr. The depth-stencil
 * chooser is pinned to exact scores, while preferences are checked through how scores relate to
 * each other.
 */
#include "obr/dxformat.h"

#include <gtest/gtest.h>

#include <set>

#include "support/report_capture.h"

namespace {

FormatList listOf(std::initializer_list<D3DFORMAT> formats) {
    FormatList list;
    // Setting at index getSize appends. findFormatDesc returns the table's own row, so the list
    // holds table rows.
    for (D3DFORMAT f : formats) list.set(list.getSize(), findFormatDesc(f));
    return list;
}

// The chooser of the device's automatic depth-stencil buffer.
DXFormat depthStencilChooser() {
    // The expected scores and choices below are tied to these exact settings, so changing any of
    // them changes every number in those tests.
    DXFormat f(FMT_DEPTH);
    f.prefer(FMT_NOT_LOCKABLE);
    f.setMinimum(15, 0, 0);
    f.setDesired(8, 0x20018, 0, 0);
    return f;
}

TEST(FormatTable, FormatsAreDistinctAndDisplayCandidatesAreDisplayFormats) {
    std::set<D3DFORMAT> seen;
    int depthRows = 0;
    for (const FormatDesc& desc : g_formatDescs) {
        // Each format must be new to the set, and findFormatDesc must return this very row, not an
        // earlier row with the same format.
        EXPECT_TRUE(seen.insert(desc.format).second) << desc.name;
        EXPECT_EQ(findFormatDesc(desc.format), &desc) << desc.name;
        depthRows += (desc.flags & FMT_DEPTH) != 0;
    }
    // The nine depth rows match the nine cases of the score test below.
    EXPECT_EQ(depthRows, 9);
    for (D3DFORMAT f : g_displayFormats) {
        ASSERT_NE(findFormatDesc(f), nullptr);
        EXPECT_TRUE(findFormatDesc(f)->flags & FMT_DISPLAY) << findFormatDesc(f)->name;
    }
    EXPECT_EQ(findFormatDesc((D3DFORMAT)12345), nullptr);
    // These fixed positions fail if rows are inserted or reordered before indices 50 or 71.
    EXPECT_EQ(g_formatDescs[50].format, (D3DFORMAT)MAKEFOURCC('N', 'V', 'E', '0'));
    EXPECT_EQ(g_formatDescs[71].format, D3DFMT_CxV8U8);
}

TEST(DXFormat, DepthStencilScoresOfEveryDepthFormat) {
    const struct {
        D3DFORMAT format;
        int score;
    } cases[] = {
        {D3DFMT_D16_LOCKABLE, 67384}, {D3DFMT_D32, 100145},     {D3DFMT_D15S1, 67385},
        {D3DFMT_D24S8, 132913},       {D3DFMT_D24X8, 100145},   {D3DFMT_D24X4S4, 116529},
        {D3DFMT_D16, 67385},          {D3DFMT_D32F_LOCKABLE, 100656}, {D3DFMT_D24FS8, 133425},
    };
    DXFormat f = depthStencilChooser();
    // D16 and D16_LOCKABLE differ only in the not-lockable preference, which adds one after the
    // score doubles: 67385 against 67384.
    for (const auto& c : cases)
        EXPECT_EQ(f.score(findFormatDesc(c.format)), c.score) << findFormatDesc(c.format)->name;
}

TEST(DXFormat, DepthStencilChoiceWithAndWithoutTheBestFormat) {
    DXFormat f = depthStencilChooser();
    FormatList all = listOf({D3DFMT_D16_LOCKABLE, D3DFMT_D32, D3DFMT_D15S1, D3DFMT_D24S8,
                             D3DFMT_D24X8, D3DFMT_D24X4S4, D3DFMT_D16, D3DFMT_D32F_LOCKABLE,
                             D3DFMT_D24FS8});
    // D24FS8 has the highest score of the nine, 133425. Without the float rows, D24S8 wins with
    // 132913.
    EXPECT_EQ(f.choose(all)->format, D3DFMT_D24FS8);
    FormatList noFloat = listOf({D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32});
    EXPECT_EQ(f.choose(noFloat)->format, D3DFMT_D24S8);
    // D32 and D24X8 score the same: the earlier row of the list wins (lists follow the table).
    EXPECT_EQ(f.choose(listOf({D3DFMT_D32, D3DFMT_D24X8}))->format, D3DFMT_D32);
    EXPECT_EQ(f.choose(listOf({D3DFMT_D24X8, D3DFMT_D32}))->format, D3DFMT_D24X8);
}

TEST(DXFormat, RowsWithFlagsOutsideTheAllowedOnesOrTooFewBitsScoreMinusOne) {
    // A chooser built with 0 requires no flags. L16 passes because it meets the minimum of 15
    // bits.
    DXFormat displayOnly(0);
    displayOnly.setMinimum(15, 0, 0);
    EXPECT_EQ(displayOnly.score(findFormatDesc(D3DFMT_D24S8)), -1);  // FMT_DEPTH not allowed
    EXPECT_GE(displayOnly.score(findFormatDesc(D3DFMT_L16)), 0);

    DXFormat colour(0);
    colour.setMinimum(5, 5, 5);
    // With a minimum of 5, 5 and 5, rows that fall short in a colour count score -1.
    EXPECT_EQ(colour.score(findFormatDesc(D3DFMT_R3G3B2)), -1);
    EXPECT_EQ(colour.score(findFormatDesc(D3DFMT_A4R4G4B4)), -1);
    EXPECT_GE(colour.score(findFormatDesc(D3DFMT_R5G6B5)), 0);
    EXPECT_EQ(colour.score(findFormatDesc(D3DFMT_DXT1)), -1);  // FMT_COMPRESSED not allowed

    // Required flags must all be present.
    DXFormat depth(FMT_DEPTH);
    EXPECT_EQ(depth.score(findFormatDesc(D3DFMT_A8R8G8B8)), -1);
    // A null row also scores -1, and choose relies on that to skip it.
    EXPECT_EQ(depth.score(nullptr), -1);
}

TEST(DXFormat, ChooseReturnsNullForAnEmptyListAndWhenNothingFits) {
    DXFormat f = depthStencilChooser();
    EXPECT_EQ(f.choose(FormatList()), nullptr);
    // Each row here lacks FMT_DEPTH and scores -1, so nothing is chosen, just as with an empty
    // list.
    EXPECT_EQ(f.choose(listOf({D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_DXT5})), nullptr);
}

TEST(DXFormat, RenderTargetChoiceAvoidsUncommonFormatsButMayStillTakeThem) {
    DXFormat f(0);
    f.avoid(FMT_UNCOMMON);
    f.setMinimum(5, 5, 5);
    f.setDesired(8, 8, 8, 8);
    // A8R8G8B8 wins over the avoided float format and over the other 8-bit layouts.
    EXPECT_EQ(f.choose(listOf({D3DFMT_A16B16G16R16F, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}))->format,
              D3DFMT_A8R8G8B8);
    EXPECT_EQ(f.choose(listOf({D3DFMT_A8B8G8R8, D3DFMT_A8R8G8B8}))->format, D3DFMT_A8R8G8B8);
    // An avoided flag is allowed, only scored lower.
    EXPECT_EQ(f.choose(listOf({D3DFMT_A16B16G16R16F}))->format, D3DFMT_A16B16G16R16F);
}

TEST(DXFormat, PreferencesPastTheTwelfthAreNotScoredAndAreReported) {
    ReportCapture capture;
    // Errors are collected rather than raised, and the text is cleared so that lastErrorText shows
    // only what this test reports.
    g_assertLevel = 3;
    g_collectErrors = true;
    setErrorText("");

    DXFormat twelve(0), thirteen(0);
    for (int i = 0; i < 12; ++i) {
        twelve.prefer(FMT_DISPLAY);
        thirteen.prefer(FMT_DISPLAY);
    }
    const FormatDesc* row = findFormatDesc(D3DFMT_X8R8G8B8);
    int score12 = twelve.score(row);
    EXPECT_EQ(lastErrorText().isEmpty(), true);
    thirteen.prefer(FMT_DISPLAY);
    // The thirteenth preference is reported and ignored, so the score equals the twelve-preference
    // score.
    EXPECT_EQ(thirteen.score(row), score12);
    EXPECT_STREQ(lastErrorText().c_str(), "duplicated preference flags?");

    // Each scored preference doubles the score and adds one when met.
    DXFormat none(0);
    DXFormat one(0);
    one.prefer(FMT_DISPLAY);
    // One met preference turns score s into 2s + 1, and an avoided flag that is present turns it
    // into 2s.
    EXPECT_EQ(one.score(row), none.score(row) * 2 + 1);
    DXFormat avoided(0);
    avoided.avoid(FMT_DISPLAY);
    EXPECT_EQ(avoided.score(row), none.score(row) * 2);
}

}  // namespace
