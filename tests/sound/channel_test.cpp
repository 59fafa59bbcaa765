/*
 * Tests the sound channels that turn Ogg Vorbis and WAV data into PCM bytes. openSoundChannel
 * picks the decoder from the name's extension and reads the file through a DiskBinfile, while
 * VorbisChannel::openMemory and WavChannel::parse are also driven directly on bytes in memory.
 * Decoded output is compared byte for byte with reference PCM files, mostly through drain, which
 * pulls a channel in fixed steps. Wave builds RIFF images chunk by chunk, so each header rule and
 * each refusal message can be provoked. Tests that expect refusals install a ReportCapture and set
 * g_assertLevel and g_collectErrors before parsing, then read the report through lastErrorText.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "sound/vorbischannel.h"
#include "sound/wavchannel.h"
#include "sound_support.h"
#include "support/long_names.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"

namespace {

// Reads a channel in steps of step bytes until it has delivered bytes bytes (or returns 0).
std::vector<char> drain(SoundChannel& c, int bytes, int step = 4096) {
    std::vector<char> out;
    std::vector<char> block(step);
    // Loops until bytes are gathered, but a read of zero or less ends it early. The result can
    // therefore be shorter than asked, and callers check its size.
    while ((int)out.size() < bytes) {
        // Never asks for more than remains: with bytes 10000 and step 4096 the requests are 4096,
        // 4096 and 1808.
        int n = c.read(block.data(), std::min(step, bytes - (int)out.size()));
        if (n <= 0) break;
        // Only the n bytes the channel actually delivered are appended, not the whole block.
        out.insert(out.end(), block.begin(), block.begin() + n);
    }
    return out;
}

// Opens a fixture by its data path through an archive that searches the current folder and then
// the parent folder. The archive lives only for this call, and the caller owns the channel.
std::unique_ptr<SoundChannel> openData(const char* name) {
    DiskBinfile archive(".\\;..\\");
    return std::unique_ptr<SoundChannel>(openSoundChannel(&archive, dataPath(name).c_str()));
}

// A little-endian RIFF WAVE image built chunk by chunk.
struct Wave {
    // Starts with the 12-byte RIFF header, whose size field stays zero. The first chunk therefore
    // sits at offset 0xc, the offset the refusal messages quote.
    std::string bytes = std::string("RIFF\0\0\0\0WAVE", 12);
    // Appends the id, the unpadded body length and the body, then one zero pad byte when the
    // length is odd and pad is set. For example, chunk("LIST", "abc") adds 4 + 4 + 3 + 1 = 12
    // bytes.
    Wave& chunk(const char* id, const std::string& body, bool pad = true) {
        bytes.append(id, 4);
        u32(body.size());
        bytes += body;
        if (pad && (body.size() & 1)) bytes += '\0';
        return *this;
    }
    // Writes a 16-byte fmt body, so the chunk takes 24 bytes and whatever follows a leading fmt
    // begins at 12 + 24 = 0x24. align defaults to channels * bits / 8, e.g. 2 * 16 / 8 = 4, and
    // the byte rate is rate * align, 176400 for 44100 Hz stereo. Passing align lets a test write a
    // mismatching value.
    Wave& fmt(int tag, int channels, int rate, int bits, int align = -1) {
        if (align < 0) align = channels * bits / 8;
        std::string b;
        append16(b, tag);
        append16(b, channels);
        append32(b, rate);
        append32(b, rate * align);
        append16(b, align);
        append16(b, bits);
        return chunk("fmt ", b);
    }
    // Appends a raw little-endian value to the image, which lets tests write chunk sizes that
    // disagree with the bytes that follow.
    void u32(uint32_t v) { append32(bytes, v); }
    // Keeps only the low 16 bits of v, low byte first.
    static void append16(std::string& s, int v) {
        s += (char)(v & 0xFF);
        s += (char)((v >> 8) & 0xFF);
    }
    static void append32(std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s += (char)((v >> (8 * i)) & 0xFF);
    }
};

}  // namespace

// The decoder is chosen by the last extension, whatever its case. Any other ending, a file that is
// not there, a null name or a null archive gives no channel.
TEST(SoundChannel, KindFollowsTheEndOfTheName) {
    TempFolder folder;
    std::vector<char> ogg = readFile(dataPath("tone_stereo.ogg"));
    std::vector<char> wav = readFile(dataPath("chord_stereo.wav"));
    folder.put("a.OGG", std::string(ogg.begin(), ogg.end()));
    folder.put("a.ogg.bak", std::string(ogg.begin(), ogg.end()));
    folder.put("b.wav", std::string(wav.begin(), wav.end()));
    folder.put("b.Wav", std::string(wav.begin(), wav.end()));
    folder.put("og", "xx");
    struct Row {
        const char* name;
        int channels;  // 0: no channel
    };
    // a.ogg.bak holds real Ogg data and og holds two bytes, yet both must be refused because of
    // how their names end.
    const Row rows[] = {{"a.OGG", 2}, {"a.ogg.bak", 0}, {"b.wav", 2},
                        {"b.Wav", 2}, {"og", 0},        {"missing.ogg", 0}};
    for (const Row& r : rows) {
        DiskBinfile archive(".\\;..\\");
        std::unique_ptr<SoundChannel> c(openSoundChannel(&archive, (folder / r.name).c_str()));
        // Compares presence with the expectation, so a missing channel and an unexpected channel
        // both fail with the row's name.
        EXPECT_EQ(c != nullptr, r.channels != 0) << r.name;
        if (c) {
            EXPECT_EQ(c->getChannels(), r.channels) << r.name;
        }
    }
    DiskBinfile archive(".\\;..\\");
    EXPECT_EQ(openSoundChannel(&archive, nullptr), nullptr);
    EXPECT_EQ(openSoundChannel(nullptr, "x.ogg"), nullptr);
}

// The decode must equal the reference PCM exactly, and the reported length and duration must agree
// with its size. Seconds is bytes / (channels * 2 * rate), since these samples are 16-bit.
TEST(VorbisChannel, DecodesToWhatOggdecProduces) {
    struct Row {
        const char* ogg;
        const char* pcm;
        int channels, rate;
    };
    const Row rows[] = {{"tone_stereo.ogg", "tone_stereo.pcm", 2, 44100},
                        {"sweep_mono.ogg", "sweep_mono.pcm", 1, 22050}};
    for (const Row& r : rows) {
        std::unique_ptr<SoundChannel> c = openData(r.ogg);
        ASSERT_NE(c, nullptr) << r.ogg;
        std::vector<char> expected = readFile(dataPath(r.pcm));
        EXPECT_EQ(c->getChannels(), r.channels);
        EXPECT_EQ(c->getSampleRate(), r.rate);
        EXPECT_EQ(c->getBitsPerSample(), 16);
        EXPECT_EQ(c->getTotalBytes(), (int)expected.size()) << r.ogg;
        EXPECT_NEAR(c->getSeconds(), (double)expected.size() / (r.channels * 2 * r.rate), 1e-9);
        std::vector<char> got = drain(*c, (int)expected.size());
        ASSERT_EQ(got.size(), expected.size()) << r.ogg;
        EXPECT_TRUE(got == expected) << r.ogg << ": decoded PCM differs from oggdec's";

        // A part placed at a frame decodes the rest of the stream from there; a place within a
        // frame has no part.
        const int frame = r.channels * 2, at = (int)expected.size() / frame * 3 / 7 * frame;
        // at is frame-aligned because it divides by frame before multiplying back. A 400-byte
        // stereo stream gives 400 / 4 = 100 frames, then 100 * 3 / 7 = 42, then 42 * 4 = 168.
        std::unique_ptr<SoundChannel> part(c->openPart(at));
        ASSERT_NE(part, nullptr) << r.ogg;
        // The part must yield exactly the bytes from at to the end of the first decode.
        std::vector<char> tail = drain(*part, (int)expected.size() - at);
        ASSERT_EQ(tail.size(), expected.size() - at) << r.ogg;
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + at)) << r.ogg;
        // One byte past a frame start falls inside a frame, so no part is made.
        EXPECT_EQ(std::unique_ptr<SoundChannel>(c->openPart(at + 1)), nullptr);
    }
}

// Without looping, a finished channel keeps answering full reads with zero bytes. The block is
// first filled with 'x' so that every zero is shown to have been written by read.
TEST(VorbisChannel, EndGivesSilenceOrLoopsBackToSampleZero) {
    std::unique_ptr<SoundChannel> c = openData("tone_stereo.ogg");
    ASSERT_NE(c, nullptr);
    std::vector<char> expected = readFile(dataPath("tone_stereo.pcm"));
    drain(*c, (int)expected.size());
    std::vector<char> block(3000, 'x');
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(c->read(block.data(), 3000), 3000);
        EXPECT_EQ(std::count(block.begin(), block.end(), 0), 3000);
    }
    // Turning looping on after the end makes the next read start at sample zero instead of
    // continuing the silence.
    c->setLoop(true);
    int n = c->read(block.data(), 3000);
    ASSERT_GT(n, 0);
    EXPECT_EQ(memcmp(block.data(), expected.data(), (size_t)n), 0);
    // The whole stream again, then once more from the start.
    std::vector<char> again = drain(*c, (int)expected.size() - n);
    // The first n bytes were already read into block, so they are put in front before the whole
    // stream is compared.
    again.insert(again.begin(), block.begin(), block.begin() + n);
    EXPECT_TRUE(again == expected);
    // After delivering the whole stream once more, the channel wraps to the start again.
    n = c->read(block.data(), 64);
    EXPECT_EQ(memcmp(block.data(), expected.data(), (size_t)n), 0);
    // A zero-length request returns zero even while looping.
    EXPECT_EQ(c->read(block.data(), 0), 0);
}

// openMemory rejects WAV bytes with a report naming the member. It also rejects a stream cut to
// 200 bytes inside its headers and an empty one, while the full image still opens.
TEST(VorbisChannel, RefusesWhatIsNotOggVorbis) {
    ReportCapture capture;
    g_assertLevel = 1;
    g_collectErrors = true;
    std::vector<char> ogg = readFile(dataPath("tone_stereo.ogg"));
    std::vector<char> wav = readFile(dataPath("chord_stereo.wav"));
    EXPECT_EQ(VorbisChannel::openMemory("w.ogg", wav.data(), (int)wav.size()), nullptr);
    EXPECT_NE(std::string(lastErrorText().c_str()).find("w.ogg: not an Ogg Vorbis stream"),
              std::string::npos);
    EXPECT_EQ(VorbisChannel::openMemory("t.ogg", ogg.data(), 200), nullptr);  // headers cut
    EXPECT_EQ(VorbisChannel::openMemory("e.ogg", ogg.data(), 0), nullptr);
    std::unique_ptr<VorbisChannel> whole(
        VorbisChannel::openMemory("m.ogg", ogg.data(), (int)ogg.size()));
    EXPECT_NE(whole, nullptr);
}

// Covers 16-bit stereo and 8-bit mono, checking the format fields, the total bytes and the samples
// against the reference PCM.
TEST(WavChannel, SamplesAreWhatSoxReads) {
    struct Row {
        const char* wav;
        const char* pcm;
        int channels, bits, rate;
    };
    const Row rows[] = {{"chord_stereo.wav", "chord_stereo.pcm", 2, 16, 44100},
                        {"square_mono8.wav", "square_mono8.pcm", 1, 8, 11025}};
    for (const Row& r : rows) {
        std::unique_ptr<SoundChannel> c = openData(r.wav);
        ASSERT_NE(c, nullptr) << r.wav;
        std::vector<char> expected = readFile(dataPath(r.pcm));
        EXPECT_EQ(c->getChannels(), r.channels);
        EXPECT_EQ(c->getBitsPerSample(), r.bits);
        EXPECT_EQ(c->getSampleRate(), r.rate);
        EXPECT_EQ(c->getTotalBytes(), (int)expected.size());
        // Asks for 100 bytes more than the reference holds, so equality also shows that reading
        // stops at the end of the data.
        std::vector<char> got = drain(*c, (int)expected.size() + 100);
        EXPECT_TRUE(got == expected) << r.wav;
        char byte;
        // A WAV channel that is not looping returns 0 at the end, unlike the zero-filled reads a
        // finished VorbisChannel gives.
        EXPECT_EQ(c->read(&byte, 1), 0);  // the end, not looping
    }
    std::unique_ptr<SoundChannel> c = openData("chord_stereo.wav");
    // 0.25 s of 44100 Hz 16-bit stereo is 44100 * 4 / 4 = 44100 bytes of data.
    EXPECT_DOUBLE_EQ(c->getSeconds(), 0.25);
}

// Builds 10000 bytes of 44100 Hz 16-bit stereo data whose values vary with position, so a wrapped
// read can be told apart from a continued one.
TEST(WavChannel, LoopingReadsWrapAtTheEndOfTheData) {
    std::string data(10000, '\0');
    for (int i = 0; i < 10000; ++i) data[i] = (char)(i % 253);
    Wave w;
    w.fmt(1, 2, 44100, 16).chunk("data", data);
    std::unique_ptr<WavChannel> c(
        WavChannel::parse("loop.wav", w.bytes.data(), (int)w.bytes.size()));
    ASSERT_NE(c, nullptr);
    c->setLoop(true);
    std::vector<char> block(4096);
    // A looping read stops at the end of the data instead of wrapping inside one call: 4096 + 4096
    // + 1808 = 10000, and the fourth read starts over at byte 0.
    const int expected[] = {4096, 4096, 1808, 4096};
    for (int n : expected) EXPECT_EQ(c->read(block.data(), 4096), n);
    EXPECT_EQ(block[0], data[0]);
    EXPECT_EQ(block[4095], data[4095]);
    // From 9999 only one byte is left before the end, and again the read does not cross it.
    c->setPosition(9999);
    EXPECT_EQ(c->read(block.data(), 4096), 1);
    c->setLoop(false);
    // With looping off and the position at the end, nothing more is delivered.
    EXPECT_EQ(c->read(block.data(), 4096), 0);
    c->setPosition(-5);  // out of range: read from the start
    // Ten bytes matching the start of the data show that the out-of-range position was treated as
    // 0.
    EXPECT_EQ(c->read(block.data(), 10), 10);
    EXPECT_EQ(block[9], data[9]);
}

// Chunks before data are skipped by their size plus the pad byte: LIST with 3 bytes occupies 4 and
// junk occupies 6. The data therefore starts exactly where the samples do.
TEST(WavChannel, ChunksAreWalkedWithTheirPadBytes) {
    std::string samples(176400, '\x11');
    Wave w;
    w.fmt(1, 2, 44100, 16).chunk("LIST", "abc").chunk("junk", std::string(6, 'j'));
    w.chunk("data", samples);
    std::unique_ptr<WavChannel> c(
        WavChannel::parse("list.wav", w.bytes.data(), (int)w.bytes.size()));
    ASSERT_NE(c, nullptr);
    // 176400 bytes at 44100 Hz and 4 bytes per frame is exactly one second.
    EXPECT_EQ(c->getTotalBytes(), 176400);
    EXPECT_DOUBLE_EQ(c->getSeconds(), 1.0);
    std::vector<char> block(8);
    EXPECT_EQ(c->read(block.data(), 8), 8);
    // The eighth byte is still a sample byte, so no pad byte or chunk header leaked into the data.
    EXPECT_EQ(block[7], '\x11');

    // A larger fmt chunk (with extra bytes) is accepted; fmt may follow other chunks.
    Wave x;
    // x exists only to produce a fmt body: its last 16 bytes are the body of an 8000 Hz mono 8-bit
    // fmt chunk.
    x.chunk("bext", "z").fmt(1, 1, 8000, 8);
    std::string body = x.bytes.substr(x.bytes.size() - 16);
    Wave y;
    // Here fmt is 18 bytes long and follows a padded one-byte bext chunk. The 3 data bytes at one
    // byte per frame give 3 total bytes.
    y.chunk("bext", "z").chunk("fmt ", body + std::string(2, '\0')).chunk("data", "abc");
    c.reset(WavChannel::parse("ext.wav", y.bytes.data(), (int)y.bytes.size()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getTotalBytes(), 3);
}

// Each row breaks one part of an otherwise valid image. parse must return null, and the report
// must name the member as "bad.wav: " and contain the row's fragment.
TEST(WavChannel, MalformedHeadersAreReportedAndGiveNoChannel) {
    ReportCapture capture;
    g_assertLevel = 1;
    g_collectErrors = true;
    std::string pcm16(400, '\x22');
    struct Row {
        const char* what;
        std::string bytes;
        const char* message;  // part of the report
    };
    auto wave = [] { return Wave(); };
    std::vector<Row> rows;
    // 11 bytes, one short of the 12-byte RIFF header.
    rows.push_back({"too short", "RIFF\0\0\0\0WAV", "too short for a RIFF WAVE header"});
    rows.push_back({"not RIFF",
                    wave().fmt(1, 2, 44100, 16).chunk("data", pcm16).bytes.replace(0, 4, "RIFX"),
                    "not a RIFF WAVE file"});
    rows.push_back({"not WAVE", wave().fmt(1, 2, 44100, 16).bytes.replace(8, 4, "AVI "),
                    "not a RIFF WAVE file"});
    rows.push_back({"no chunks", wave().bytes, "no fmt chunk"});
    rows.push_back(
        {"no data", wave().fmt(1, 2, 44100, 16).chunk("LIST", "abcd").bytes, "no data chunk"});
    // data comes first, at 0xc, right after the RIFF header.
    rows.push_back({"data first", wave().chunk("data", pcm16).fmt(1, 2, 44100, 16).bytes,
                    "data chunk at 0xc comes before the fmt chunk"});
    // A 14-byte fmt body is short of the 16 bytes that Wave::fmt writes.
    rows.push_back({"fmt too short", wave().chunk("fmt ", std::string(14, '\1')).bytes,
                    "fmt chunk at 0xc: 14 bytes, 16 are needed"});
    rows.push_back({"float samples", wave().fmt(3, 2, 44100, 32).chunk("data", pcm16).bytes,
                    "the format is not PCM"});
    rows.push_back({"extensible", wave().fmt(0xFFFE, 2, 44100, 16).chunk("data", pcm16).bytes,
                    "the format is not PCM"});
    rows.push_back({"six channels", wave().fmt(1, 6, 44100, 16).chunk("data", pcm16).bytes,
                    "only mono and stereo"});
    rows.push_back(
        {"24 bits", wave().fmt(1, 2, 44100, 24).chunk("data", pcm16).bytes, "only 8 and 16 bits"});
    rows.push_back(
        {"rate 0", wave().fmt(1, 2, 0, 16).chunk("data", pcm16).bytes, "sample rate is outside"});
    rows.push_back({"block align", wave().fmt(1, 2, 44100, 16, 3).chunk("data", pcm16).bytes,
                    "block align does not match"});
    // The second fmt starts after the first 24-byte fmt chunk, at 12 + 24 = 0x24.
    rows.push_back({"two fmt", wave().fmt(1, 2, 44100, 16).fmt(1, 2, 44100, 16).bytes,
                    "second fmt chunk at 0x24"});
    rows.push_back({"empty data", wave().fmt(1, 2, 44100, 16).chunk("data", "").bytes,
                    "data chunk at 0x24 holds no samples"});
    // 3 bytes are less than one 4-byte stereo 16-bit frame, so no whole sample is held.
    rows.push_back({"part of a frame", wave().fmt(1, 2, 44100, 16).chunk("data", "abc").bytes,
                    "holds no samples"});
    // huge declares a LIST chunk of 0xFFFFFFF0 = 4294967280 bytes at 0x24, with only the 4 bytes
    // "abcd" behind its header.
    Wave huge = wave().fmt(1, 2, 44100, 16);
    huge.bytes += "LIST";
    huge.u32(0xFFFFFFF0u);
    huge.bytes += "abcd";
    rows.push_back({"chunk larger than the file", huge.bytes,
                    "chunk \"LIST\" at 0x24: size 4294967280 exceeds the file (4 bytes left)"});
    // fmtHuge declares a 1000-byte fmt chunk but carries only 16 bytes.
    Wave fmtHuge = wave();
    fmtHuge.bytes += "fmt ";
    fmtHuge.u32(1000);
    fmtHuge.bytes += std::string(16, '\1');
    rows.push_back({"fmt larger than the file", fmtHuge.bytes, "chunk \"fmt \" at 0xc: size 1000"});
    for (const Row& r : rows) {
        // Clears the report before each row, so a matching fragment must come from this parse.
        setErrorText("");
        WavChannel* c = WavChannel::parse("bad.wav", r.bytes.data(), (int)r.bytes.size());
        EXPECT_EQ(c, nullptr) << r.what;
        // Frees a channel if a row wrongly produced one.
        delete c;
        std::string text = lastErrorText().c_str();
        EXPECT_NE(text.find(std::string("bad.wav: ")), std::string::npos) << r.what << ": " << text;
        EXPECT_NE(text.find(r.message), std::string::npos) << r.what << ": " << text;
    }
    // Null data with a nonzero size gives no channel.
    EXPECT_EQ(WavChannel::parse("null.wav", nullptr, 100), nullptr);
}

// Every refusal of a member of a million characters' name quotes the start of the name and its
// length.
TEST(SoundChannel, RefusalsQuoteALongNameShort) {
    // Every refusal here, from the WAV parser and from openMemory, is caught by its own
    // ReportCapture and checked by expectQuotedShort against the long name.
    g_assertLevel = 1;
    g_collectErrors = false;
    const std::string wavName = longName('w', ".wav"), oggName = longName('o', ".ogg");
    std::string pcm16(400, '\x22');
    auto wave = [] { return Wave(); };
    Wave huge = wave().fmt(1, 2, 44100, 16);
    huge.bytes += "LIST";
    huge.u32(0xFFFFFFF0u);
    huge.bytes += "abcd";
    // The same kinds of broken images as the previous test, starting with the four bytes "RIFF",
    // which are too short for a header.
    const std::string rows[] = {
        "RIFF",
        wave().fmt(1, 2, 44100, 16).chunk("data", pcm16).bytes.replace(0, 4, "RIFX"),
        wave().bytes,
        wave().fmt(1, 2, 44100, 16).chunk("LIST", "abcd").bytes,
        wave().chunk("data", pcm16).fmt(1, 2, 44100, 16).bytes,
        wave().chunk("fmt ", std::string(14, '\1')).bytes,
        wave().fmt(3, 2, 44100, 32).chunk("data", pcm16).bytes,
        wave().fmt(1, 2, 44100, 16).fmt(1, 2, 44100, 16).bytes,
        wave().fmt(1, 2, 44100, 16).chunk("data", "").bytes,
        huge.bytes,
    };
    for (const std::string& bytes : rows) {
        // A new capture for each row, so each check sees only that row's refusal.
        ReportCapture capture;
        EXPECT_EQ(WavChannel::parse(wavName.c_str(), bytes.data(), (int)bytes.size()), nullptr);
        expectQuotedShort("", {wavName}, "", 1000);
    }
    ReportCapture capture;
    std::vector<char> wav = readFile(dataPath("chord_stereo.wav"));
    // WAV bytes under an .ogg name make openMemory refuse as well.
    EXPECT_EQ(VorbisChannel::openMemory(oggName.c_str(), wav.data(), (int)wav.size()), nullptr);
    expectQuotedShort("", {oggName}, "", 1000);
}

// The declared data size is limited to what the file holds and then rounded down to whole frames.
TEST(WavChannel, DataChunkIsBoundedByTheFile) {
    Wave w;
    w.fmt(1, 2, 44100, 16);
    w.bytes += "data";
    w.u32(1000000);  // a file cut short
    w.bytes += std::string(1002, '\x33');
    std::unique_ptr<WavChannel> c(
        WavChannel::parse("cut.wav", w.bytes.data(), (int)w.bytes.size()));
    ASSERT_NE(c, nullptr);
    // 1002 bytes remain; at 4 bytes per stereo 16-bit frame that is 250 frames, or 1000 bytes.
    EXPECT_EQ(c->getTotalBytes(), 1000);  // whole frames only
    // Every prefix of a good file opens or fails cleanly.
    std::vector<char> good = readFile(dataPath("square_mono8.wav"));
    ReportCapture capture;
    g_collectErrors = true;
    // Tries every seventh prefix length from 0 to the full file. Any channel that opens must not
    // claim more bytes than follow a 44-byte lead, i.e. 12 RIFF + 24 fmt + 8 data header bytes.
    for (size_t n = 0; n <= good.size(); n += 7) {
        std::unique_ptr<WavChannel> p(WavChannel::parse("prefix.wav", good.data(), (int)n));
        if (p) {
            EXPECT_LE(p->getTotalBytes(), (int)n - 44);
        }
    }
}

TEST(WavChannel, OpensThroughTheArchiveFile) {
    TempFolder folder;
    Wave w;
    w.fmt(1, 1, 22050, 16).chunk("data", std::string(100, '\x44'));
    folder.put("ossa/s.wav", w.bytes);
    folder.put("ossa/empty.wav", "");
    folder.enter("ossa/work");
    ReportCapture capture;
    g_collectErrors = true;
    DiskBinfile archive(".\\;..\\");
    std::unique_ptr<SoundChannel> c(openSoundChannel(&archive, "d:\\s.wav"));  // found in ..
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getTotalBytes(), 100);
    // The channel keeps the name as it was given, not the path where the file was found.
    EXPECT_STREQ(c->getName().c_str(), "d:\\s.wav");
    // An empty file gives no channel.
    EXPECT_EQ(openSoundChannel(&archive, "d:\\empty.wav"), nullptr);
    EXPECT_EQ(archive.getSize(), 0);  // the archive's own file is not used
}
