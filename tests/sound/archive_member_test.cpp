// Sound members of a data archive, as the player opens its music.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "sound_support.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"
#include "tools/dpak/dpakwriter.h"

namespace {

// Reads a test data file and copies it into the unsigned byte form that DpakWriter::add takes.
std::vector<unsigned char> bytesOf(const char* fixture) {
    std::vector<char> b = readFile(dataPath(fixture));
    return std::vector<unsigned char>(b.begin(), b.end());
}

// Reads in pieces of at most 4096 bytes until the requested count is in or the channel returns
// zero or less. It then shrinks to what was read, so a channel that ends early gives a shorter
// vector.
std::vector<char> drainAll(SoundChannel& c, int bytes) {
    std::vector<char> out(bytes);
    int got = 0;
    while (got < bytes) {
        int n = c.read(out.data() + got, std::min(4096, bytes - got));
        if (n <= 0) break;
        got += n;
    }
    out.resize(got);
    return out;
}

}  // namespace

TEST(SoundMember, ChannelsOpenFromTheArchive) {
    TempFolder folder;
    DpakWriter writer;
    std::string error;
    ASSERT_TRUE(
        writer.add("D:\\ossa\\music.ogg", bytesOf("tone_stereo.ogg"), PackMethod::BWT_RANGE, error))
        << error;
    ASSERT_TRUE(
        writer.add("D:\\ossa\\chord.wav", bytesOf("chord_stereo.wav"), PackMethod::RANGE, error))
        << error;
    // The archive is written into the temporary folder, and the test then works one folder below
    // it.
    ASSERT_TRUE(writer.write((folder / "data.dpk").c_str(), 1, error)) << error;
    folder.enter("work");

    // The search path is the current folder and then its parent, which is how data.dpk is found
    // from the subfolder.
    DiskBinfile disk(".\\;..\\");
    DpakBinfile archive(&disk);
    ASSERT_TRUE(archive.openArchive("data.dpk"));  // found one folder up

    // The name mixes backslash and slash where the stored name has only backslashes, yet the
    // member is found.
    std::unique_ptr<SoundChannel> music(openSoundChannel(&archive, "D:\\ossa/music.ogg"));
    ASSERT_NE(music, nullptr);
    std::vector<char> pcm = readFile(dataPath("tone_stereo.pcm"));
    EXPECT_EQ(music->getTotalBytes(), (int)pcm.size());
    EXPECT_TRUE(drainAll(*music, (int)pcm.size()) == pcm);

    // Case and slashes differ from the stored name, and the member is still found.
    std::unique_ptr<SoundChannel> chord(openSoundChannel(&archive, "d:\\OSSA\\chord.wav"));
    ASSERT_NE(chord, nullptr);
    std::vector<char> wav = readFile(dataPath("chord_stereo.pcm"));
    // Asks for 10 bytes more than the decoded PCM. Reading stops at the end, so exactly the PCM
    // must come back.
    EXPECT_TRUE(drainAll(*chord, (int)wav.size() + 10) == wav);

    ReportCapture capture;
    g_assertLevel = 1;
    g_collectErrors = true;
    // With these settings, the failed open leaves its report where lastErrorText reads it.
    EXPECT_EQ(openSoundChannel(&archive, "D:\\ossa\\missing.ogg"), nullptr);
    EXPECT_FALSE(lastErrorText().isEmpty());  // the archive's not-found report
}
