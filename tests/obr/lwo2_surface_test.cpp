// The object reader's clips, envelopes and surfaces, on writer-built files: one table of clip
// and envelope cases, one of surface cases.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "obr/engine.h"
#include "obr/generatedtexture.h"
#include "obr/imagetexture.h"
#include "obr/lwo2reader.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/support/engine_setup.h"
#include "obr/support/lwo2_fixtures.h"
#include "obr/support/memory_files.h"
#include "obr/texture.h"
#include "obr/value.h"
#include "support/report_capture.h"
#include "support/temp_folder.h"
#include "tools/dpak/dpakwriter.h"
#include "tools/lwo2writer/lwo2writer.h"

using lwo2::Writer;

namespace {

// One file read by a reader over a metascene and an archive in memory; the reader stays for
// its tables.
struct Read {
    // The capture is declared first, so it exists before the reader can report anything. Likewise
    // files precedes archive, so the map is built before the archive takes its address. The
    // constructor points ImageTexture's default archive at the in-memory files, so textures made
    // during a read look up frames and pictures in files.
    explicit Read(Engine* engine = nullptr) : archive(&files), meta(engine, "metascene") {
        g_assertLevel = 3;
        g_collectErrors = false;
        ImageTexture::setDefaultArchive(&archive);
    }
    // The reader is destroyed first, while the default archive still points at this Read's
    // archive. The global pointer is then cleared, so no later test sees an archive that is about
    // to be destroyed.
    ~Read() {
        reader.reset();
        ImageTexture::setDefaultArchive(nullptr);
    }
    void read(const std::string& file) {
        // Each call replaces the previous reader. The object name "car.lwo" is the prefix that
        // surface() puts before every tag name.
        reader.reset(new Lwo2Reader(meta.getEngine(), &meta, "car.lwo"));
        reader->setArchive(&archive);
        reader->readChunks((const uint8_t*)file.data(), file.size());
    }
    std::string reports() const {
        std::string all;
        // Joins the text of every report ReportCapture holds, in order, so one find() or one
        // empty() check covers them all.
        for (const CapturedReport& r : ReportCapture::reports()) all += r.text;
        return all;
    }
    Surface* surface(const char* name = "S") {
        // Surfaces are registered under the object name, an "@" and the tag name. The default "S"
        // matches the surface that surf() writes.
        return meta.findSurface((std::string("car.lwo@") + name).c_str());
    }
    ReportCapture capture;
    std::map<std::string, std::string> files;
    MemoryFiles archive;
    MetaScene meta;
    std::unique_ptr<Lwo2Reader> reader;
};

// A layer of one quad with the UV map "uv" and the colour map "shade".
void quadLayer(Writer& w, int number = 0) {
    // The single polygon uses points 0 to 3 of the fixture quad. Both maps below carry an entry
    // for point 0 only.
    w.layr(number);
    w.pnts(lwo2fixtures::quadPoints());
    w.pols({{0, 1, 2, 3}});
    // Two floats per entry for the UV map named "uv".
    w.vmap("TXUV", 2, "uv", {{0, {0, 0}}});
    // Three floats per entry for the colour map named "shade". The map tests later look this map
    // up by name in each layer.
    w.vmap("RGB ", 3, "shade", {{0, {1, 0, 0}}});
}

// Envelope i + 1 with one linear key (0, 10 * (i + 1)), for i below count.
void envelopes(Writer& w, int count) {
    // For count 8 this writes envelopes 1 to 8, with the values 10, 20, ... 80 at time 0. So a
    // value that references envelope 2 evaluates to 20 wherever these are written.
    for (int i = 0; i < count; ++i) {
        w.beginEnvl((uint32_t)i + 1);
        w.key(0, 10.0f * (float)(i + 1));
        w.span("LINE");
        w.endChunk();
    }
}

// One CLIP chunk whose only sub-chunk is a STIL still image of the given name.
void clip(Writer& w, uint32_t index, const std::string& name) {
    w.beginClip(index);
    w.stil(name);
    w.endChunk();
}

// Tags "S", a quad layer, envelopes 1 to 8, clip 1 ("pics/a.jpg"), then the sub-chunks of the
// surface "S".
std::string surf(const std::function<void(Writer&)>& subChunks) {
    // Tags, layer, envelopes and clip come before the SURF, so the envelope and clip references in
    // the surface's sub-chunks already resolve when it is read.
    Writer w;
    w.tags({"S"});
    quadLayer(w);
    envelopes(w, 8);
    clip(w, 1, "pics/a.jpg");
    w.beginSurf("S");
    subChunks(w);
    w.endChunk();
    // finish() returns the complete file bytes that Read::read() takes.
    return w.finish();
}

// One block with the header sub-chunks and then the block sub-chunks.
void block(Writer& w, const char* type, const std::string& ordinal,
           const std::function<void(Writer&)>& header, const std::function<void(Writer&)>& body) {
    // Header sub-chunks are written between beginBlok and endBlokHeader. The body sub-chunks
    // follow the header inside the same block.
    w.beginBlok(type, ordinal);
    header(w);
    w.endBlokHeader();
    body(w);
    w.endBlok();
}

void channel(Writer& w, const char* id) { w.sub("CHAN", id); }
void nothing(Writer&) {}

// Each inner vector is one key. Its floats are written back to back, so a key of five floats adds
// 20 bytes to the FKEY sub-chunk.
void fkeys(Writer& w, const std::vector<std::vector<float>>& keys) {
    w.beginSub("FKEY");
    for (const std::vector<float>& k : keys)
        for (float v : k) w.f4(v);
    w.endSub(true);
}

// IMAG 1, then the block sub-chunks of body.
std::function<void(Writer&)> withClip(const std::function<void(Writer&)>& body) {
    // The lambda copies body by value, because the returned function is called after the caller's
    // argument is gone.
    return [=](Writer& w) {
        w.u2Sub("IMAG", 1, true);
        body(w);
    };
}

TextureLayer* onlyLayer(Surface* s) {
    // EXPECT rather than ASSERT, so a wrong count is recorded and the caller still gets a layer to
    // inspect. With more than one layer the first is returned.
    EXPECT_EQ(s->getTextureLayerCount(), 1);
    // Returns null only when there is no layer, which is why each caller checks the result with
    // ASSERT_NE before using it.
    return s->getTextureLayerCount() ? s->getTextureLayer(0) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clips and envelopes

// Wide sequences find the frames the archive has through the names that begin as the frames
// do; each case gives what the archive holds and the frames (number: name) expected.
TEST(Lwo2Clips, WideSequencesTakeTheFramesThereAre) {
    // digits, start and end go to ISEQ unchanged. names are the archive's files, and frames lists
    // the expected frame numbers with their texture names.
    struct Case {
        int digits, start, end;
        const char* prefix;
        const char* suffix;
        std::vector<std::string> names;
        std::vector<std::pair<int, std::string>> frames;
    };
    const Case cases[] = {
        {5, 0, 65535, "anim/w", ".jpg",
         {"anim/w00005.jpg", "anim/w60000.jpg.dds", "anim/w7.jpg", "anim/w00006.png",
          "anim/w000070.jpg", "anim/x00008.jpg"},
         {{5, "anim/w00005.jpg"}, {60000, "anim/w60000.jpg"}}},
        {2, 0, 999, "s", "5.jpg", {"s015.jpg", "s995.jpg", "s1005.jpg", "s5.jpg"},
         {{1, "s015.jpg"}, {99, "s995.jpg"}, {100, "s1005.jpg"}}},
        {1, 0, 100, "C:", ".jpg", {"C:/5.jpg", "C:/12.jpg", "C:7.jpg"},
         {{5, "C:/5.jpg"}, {12, "C:/12.jpg"}}},
        {3, 0, 500, "", ".t", {"007.t", "450.t", "x007.t", "501.t"},
         {{7, "007.t"}, {450, "450.t"}}},
        {1, 0, 50, "p", ":a", {"p3:a"}, {{3, "p3:a"}}},
    };
    // A fresh Read per case, so no file of one case is visible to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + "/" + c.suffix);
        Read r;
        // Only the presence of a name matters for the frame lookup, not the file's content.
        for (const std::string& name : c.names) r.files[name] = "x";
        Writer w;
        w.beginClip(1);
        // The second argument is the offset, 0 here. The ISEQ case of Lwo2Clips.Table shows it
        // coming back from getOffset().
        w.iseq(c.digits, 0, c.start, c.end, c.prefix, c.suffix);
        w.endChunk();
        r.read(w.finish());
        SequenceTexture* s = static_cast<SequenceTexture*>(r.reader->getClip(1));
        ASSERT_NE(s, nullptr);
        // The frame count spans the whole range whether or not the files exist. The first case has
        // 65536 frames but only 2 present ones.
        EXPECT_EQ(s->getFrameCount(), c.end - c.start + 1);
        ASSERT_EQ(s->getPresentFrameCount(), (int)c.frames.size());
        for (const auto& frame : c.frames) {
            // Frames are indexed from the start of the range. For the second case, frame 100 is
            // s1005.jpg: the digits "100" are followed by the suffix "5.jpg". s5.jpg gives no
            // frame.
            Texture* t = s->getFrame(frame.first - c.start);
            ASSERT_NE(t, nullptr) << frame.first;
            // The frame named anim/w60000.jpg.dds in the archive is expected under the name
            // anim/w60000.jpg. Comparing a const char* with a std::string goes through
            // std::string's operator==, so contents are compared.
            EXPECT_EQ(t->getName().c_str(), frame.second);
        }
    }
}

// Sequences whose frame names the archive takes to one member show one frame texture for it,
// made for the spelling that asked first; the sequences stay apart, each found by its own
// prefix only. Each case reads the clips through one kind of archive holding the files, and
// gives the frames (index: name of the texture) of each clip; frames of one name must be one
// texture, frames of different names different ones.
TEST(Lwo2Clips, FramesOfOneMemberAreOneTexture) {
    // One ISEQ clip. frames gives each expected index within the clip with the name of the texture
    // found for it.
    struct Clip {
        int digits, start, end;
        const char* prefix;
        const char* suffix;
        std::vector<std::pair<int, std::string>> frames;
    };
    // ARCHIVE packs the files into a dpak read through the disk, DISK writes them under the
    // temporary folder, MEMORY puts them in a map.
    enum Kind { ARCHIVE, DISK, MEMORY };
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::string> files;
        std::vector<Clip> clips;
    };
    const Case cases[] = {
        {"the archive ignores letter case and takes either separator",
         ARCHIVE,
         {"anim\\f001.jpg", "anim\\f002.jpg", "anim\\f003.jpg.dds"},
         {{3, 1, 3, "anim/f", ".jpg",
           {{0, "anim/f001.jpg"}, {1, "anim/f002.jpg"}, {2, "anim/f003.jpg"}}},
          {3, 1, 3, "ANIM\\F", ".JPG",
           {{0, "anim/f001.jpg"}, {1, "anim/f002.jpg"}, {2, "anim/f003.jpg"}}},
          {2, 1, 2, "Anim/f0", ".jpg", {{0, "anim/f001.jpg"}, {1, "anim/f002.jpg"}}},
          {3, 2, 4, "anim/F", ".jpg", {{0, "anim/f002.jpg"}, {1, "anim/f003.jpg"}}}}},
        {"the disk tells letter case apart and takes either separator",
         DISK,
         {"seq/a1.jpg", "seq/A1.jpg"},
         {{1, 1, 1, "seq/a", ".jpg", {{0, "seq/a1.jpg"}}},
          {1, 1, 1, "seq/A", ".jpg", {{0, "seq/A1.jpg"}}},
          {1, 1, 1, "seq\\a", ".jpg", {{0, "seq/a1.jpg"}}}}},
        {"files that compare exactly",
         MEMORY,
         {"seq/a1.jpg", "seq/A1.jpg", "seq\\a1.jpg"},
         {{1, 1, 1, "seq/a", ".jpg", {{0, "seq/a1.jpg"}}},
          {1, 1, 1, "seq/A", ".jpg", {{0, "seq/A1.jpg"}}},
          {1, 1, 1, "seq\\a", ".jpg", {{0, "seq\\a1.jpg"}}}}},
    };
    // There is no Read in this test, so the assertion level and the report capture are set up here
    // directly.
    g_assertLevel = 3;
    ReportCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own temporary folder and enters "work". Files written by one case
        // therefore never reach the next.
        TempFolder folder;
        folder.enter("work");
        std::map<std::string, std::string> memory;
        MemoryFiles inMemory(&memory);
        // The disk view searches the current folder and its parent. The dpak view reads its
        // archive through that disk view.
        DiskBinfile disk(".\\;..\\");
        DpakBinfile packed(&disk);
        // Only one of the three views is used per case, but all three are built so that the reader
        // code below is the same for every kind.
        Binfile* archive = c.kind == ARCHIVE ? (Binfile*)&packed
                           : c.kind == DISK  ? (Binfile*)&disk
                                             : (Binfile*)&inMemory;
        DpakWriter writer;
        std::string error;
        for (const std::string& name : c.files) {
            if (c.kind == ARCHIVE)
                ASSERT_TRUE(writer.add(name, {'x'}, PackMethod::RAW, error)) << error;
            else if (c.kind == DISK)
                folder.put("work/" + name, "x");
            else
                memory[name] = "x";
        }
        if (c.kind == ARCHIVE) {
            // The dpak must be written and opened before the reader runs, or the frame lookups
            // would find no members.
            ASSERT_TRUE(writer.write("data.dpk", 0, error)) << error;
            ASSERT_TRUE(packed.openArchive("data.dpk"));
        }
        Writer w;
        for (size_t k = 0; k < c.clips.size(); ++k) {
            const Clip& clip = c.clips[k];
            // Clip numbers start at 1. The k-th clip of the case becomes clip k + 1, and getClip
            // uses the same numbering below.
            w.beginClip((uint32_t)k + 1);
            w.iseq(clip.digits, 0, clip.start, clip.end, clip.prefix, clip.suffix);
            w.endChunk();
        }
        const std::string file = w.finish();
        MetaScene meta(nullptr, "metascene");
        // Set before the reader is made and cleared right after the read. The frame textures are
        // looked up only during readChunks.
        ImageTexture::setDefaultArchive(archive);
        Lwo2Reader reader(nullptr, &meta, "car.lwo");
        reader.setArchive(archive);
        reader.readChunks((const uint8_t*)file.data(), file.size());
        ImageTexture::setDefaultArchive(nullptr);

        // emplace leaves an existing entry in place. So a second texture for a known name, or a
        // second name for a known texture, shows as a mismatch in the EXPECTs below.
        std::map<std::string, Texture*> byName;
        std::map<Texture*, std::string> names;
        for (size_t k = 0; k < c.clips.size(); ++k) {
            const Clip& clip = c.clips[k];
            SCOPED_TRACE(clip.prefix);
            Texture* t = reader.getClip((uint32_t)k + 1);
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->getType(), SEQUENCE_TEXTURE);
            // Each sequence is registered under its own prefix exactly as the clip spelled it,
            // even where the archive treats two spellings as one member.
            EXPECT_EQ(meta.findTexture(clip.prefix, 0), t);
            SequenceTexture* s = static_cast<SequenceTexture*>(t);
            // In the archive case the fourth clip asks for frames 2 to 4 under "anim/F". It finds
            // f002 at index 0 and f003 at index 1 through its .dds member, and nothing for frame
            // 4, so its count is 2.
            ASSERT_EQ(s->getPresentFrameCount(), (int)clip.frames.size());
            for (const auto& frame : clip.frames) {
                Texture* f = s->getFrame(frame.first);
                ASSERT_NE(f, nullptr) << frame.first;
                EXPECT_STREQ(f->getName().c_str(), frame.second.c_str());
                auto known = byName.emplace(frame.second, f);
                EXPECT_EQ(known.first->second, f) << frame.second << ": two textures";
                auto named = names.emplace(f, frame.second);
                EXPECT_EQ(named.first->second, frame.second) << "one texture for two names";
            }
        }
        // Only the sequences count as registered textures. Their frames are not in the metascene's
        // table.
        EXPECT_EQ(meta.getTextureCount(), (int)c.clips.size()) << "frames are no shared textures";
        // A spelling no clip used finds nothing.
        EXPECT_EQ(meta.findTexture("ANIM/f", 0), nullptr);
    }
}

TEST(Lwo2Clips, Table) {
    struct Case {
        const char* name;
        std::function<void(Writer&)> chunks;
        std::function<void(Read&)> check;
    };
    // Each case writes its chunks into a file of its own, and the check runs on the Read after the
    // file has been read.
    const Case cases[] = {
        {"two STIL clips of one name share a texture; flags merge into a found one",
         [](Writer& w) {
             clip(w, 1, "pics/a.jpg");
             clip(w, 2, "pics/a.jpg");
             // The name matches the texture registered before the read in the loop below. This
             // clip is found rather than made.
             clip(w, 3, "hud_noscale.jpg");
         },
         [](Read& r) {
             Texture* t = r.reader->getClip(1);
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t, r.reader->getClip(2));
             EXPECT_EQ(t->getType(), IMAGE_TEXTURE);
             EXPECT_EQ(t->getFlags(), TEX_CONVERT | TEX_MIPMAPS);
             EXPECT_STREQ(t->getName().c_str(), "pics/a.jpg");
             // Registered from elsewhere with TEX_COLOR: the clip adds its TEX_NONPOW2.
             EXPECT_EQ(r.reader->getClip(3)->getFlags(), TEX_COLOR | TEX_NONPOW2);
             // pics/a.jpg and the registered hud_noscale.jpg. Clips 1 and 2 add no second texture.
             EXPECT_EQ(r.meta.getTextureCount(), 2);
         }},
        {"_nodxt and _noscale names",
         [](Writer& w) {
             clip(w, 1, "pics/wood_nodxt.jpg");
             clip(w, 2, "pics/hud_noscale.jpg");
         },
         [](Read& r) {
             EXPECT_EQ(r.reader->getClip(1)->getFlags(), 2);
             EXPECT_EQ(r.reader->getClip(2)->getFlags(), 0x40);
         }},
        {"FLAG 0x105, 0x6 and 0; AMOD; modifiers change the clip's texture",
         [](Writer& w) {
             // Each clip gets its own picture name (f0.jpg, f1.jpg, f2.jpg), so the three clips do
             // not share one texture.
             const uint32_t flags[] = {0x105, 0x6, 0};
             for (uint32_t i = 0; i < 3; ++i) {
                 w.beginClip(i + 1);
                 w.stil("f" + std::to_string(i) + ".jpg");
                 // FLAG is four big-endian bytes. The expected sequence modes are 256 for 0x105, 4
                 // for 0x6 and 0 for 0.
                 w.sub("FLAG", lwo2::beU4(flags[i]));
                 w.u2Sub("AMOD", 2);
                 w.value("GAMM", 2.2f, 3);
                 w.endChunk();
             }
         },
         [](Read& r) {
             EXPECT_EQ(r.reader->getClip(1)->m_sequenceMode, 256);
             EXPECT_EQ(r.reader->getClip(2)->m_sequenceMode, 4);
             EXPECT_EQ(r.reader->getClip(3)->m_sequenceMode, 0);
             EXPECT_EQ(r.reader->getClip(1)->m_alphaMode, 2);
             EXPECT_FLOAT_EQ(r.reader->getClip(1)->m_gamma.getValue(), 2.2f);
             EXPECT_EQ(r.reader->getClip(1)->m_gamma.getAnimator(), r.reader->getEnvelope(3));
         }},
        {"a drive letter as STIL and as ISEQ name",
         [](Writer& w) {
             // The test expects a "/" after a drive letter in a STIL name, with the backslashes
             // kept ("C:/\pics\a.jpg"). An ISEQ frame name is expected unchanged.
             clip(w, 1, "C:\\pics\\a.jpg");
             clip(w, 2, "D:b.jpg");
             w.beginClip(3);
             w.iseq(1, 0, 1, 1, "C:\\pics\\s", ".jpg");
             w.endChunk();
         },
         [](Read& r) {
             EXPECT_STREQ(r.reader->getClip(1)->getName().c_str(), "C:/\\pics\\a.jpg");
             EXPECT_STREQ(r.reader->getClip(2)->getName().c_str(), "D:/b.jpg");
             SequenceTexture* s = static_cast<SequenceTexture*>(r.reader->getClip(3));
             ASSERT_EQ(s->getFrameCount(), 1);
             ASSERT_NE(s->getFrame(0), nullptr);
             EXPECT_STREQ(s->getFrame(0)->getName().c_str(), "C:\\pics\\s1.jpg");
         }},
        {"ISEQ frames only where the picture or its .dds exists; 30 frames per second",
         [](Writer& w) {
             w.beginClip(1);
             // Three digits, offset 7, frames 1 to 3. Of these the archive set up in the loop
             // below holds f001.jpg and only the .dds of f003.jpg.
             w.iseq(3, 7, 1, 3, "anim/f", ".jpg");
             w.endChunk();
         },
         [](Read& r) {
             Texture* t = r.reader->getClip(1);
             ASSERT_NE(t, nullptr);
             ASSERT_EQ(t->getType(), SEQUENCE_TEXTURE);
             SequenceTexture* s = static_cast<SequenceTexture*>(t);
             EXPECT_STREQ(s->getName().c_str(), "anim/f");
             EXPECT_EQ(s->getFirst(), 1);
             EXPECT_EQ(s->getLast(), 3);
             EXPECT_EQ(s->getOffset(), 7);
             EXPECT_FLOAT_EQ(s->m_frameRate, 30.0f);
             ASSERT_EQ(s->getFrameCount(), 3);
             ASSERT_NE(s->getFrame(0), nullptr);
             EXPECT_STREQ(s->getFrame(0)->getName().c_str(), "anim/f001.jpg");
             // Frame textures carry TEX_CONVERT only, not the TEX_MIPMAPS a STIL clip gets.
             EXPECT_EQ(s->getFrame(0)->getFlags(), TEX_CONVERT);
             EXPECT_EQ(s->getFrame(1), nullptr);
             ASSERT_NE(s->getFrame(2), nullptr);
             EXPECT_STREQ(s->getFrame(2)->getName().c_str(), "anim/f003.jpg");
             // Frame 3 exists only as f003.jpg.dds, yet its texture keeps the name without .dds
             // and reports the .dds.
             EXPECT_TRUE(static_cast<ImageTexture*>(s->getFrame(2))->hasDDS());
             // The sequence and the registered hud_noscale.jpg.
             EXPECT_EQ(r.meta.getTextureCount(), 2) << "frames are no shared textures";
         }},
        {"TIME of 12 and of 20 bytes sets the frame rate",
         [](Writer& w) {
             for (uint32_t i = 1; i <= 2; ++i) {
                 w.beginClip(i);
                 // Different prefixes keep the two sequences apart, so each clip holds its own
                 // frame rate.
                 w.iseq(3, 0, 1, 3, i == 1 ? "anim/f" : "anim/g", ".jpg");
                 w.beginSub("TIME");
                 w.f4(0);
                 w.f4(3);
                 // The third float of TIME is the frame rate. The 20-byte form adds two u4 fields
                 // that must not change it.
                 w.f4(i == 1 ? 10.0f : 12.5f);
                 if (i == 2) {
                     w.u4(0);
                     w.u4(0);
                 }
                 w.endSub();
                 w.endChunk();
             }
         },
         [](Read& r) {
             EXPECT_FLOAT_EQ(r.reader->getClip(1)->m_frameRate, 10.0f);
             EXPECT_FLOAT_EQ(r.reader->getClip(2)->m_frameRate, 12.5f);
         }},
        {"XREF of a defined and an undefined clip; later sub-chunks change the copy",
         [](Writer& w) {
             clip(w, 1, "pics/a.jpg");
             w.beginClip(2);
             w.beginSub("XREF");
             w.u4(1);
             w.s0("copy");
             w.endSub();
             // BRIT comes after the XREF, so it lands on the copy only, which the checks below
             // compare against clip 1.
             w.value("BRIT", 0.25f, 0);
             w.endChunk();
             w.beginClip(3);
             w.beginSub("XREF");
             // No clip 9 is defined, and clip 4's 0xFFFFFFFF names none either. Both XREFs leave
             // their clip empty.
             w.u4(9);
             w.s0("nothing");
             w.endSub();
             w.endChunk();
             w.beginClip(4);
             w.beginSub("XREF");
             w.u4(0xFFFFFFFFu);
             w.s0("far");
             w.endSub();
             w.endChunk();
         },
         [](Read& r) {
             Texture* a = r.reader->getClip(1);
             Texture* copy = r.reader->getClip(2);
             ASSERT_NE(copy, nullptr);
             EXPECT_NE(copy, a);
             EXPECT_STREQ(copy->getName().c_str(), "copy");
             EXPECT_FLOAT_EQ(copy->m_brightness.getValue(), 0.25f);
             EXPECT_NE(a->m_brightness.getValue(), 0.25f);
             EXPECT_EQ(r.reader->getClip(3), nullptr);
             EXPECT_EQ(r.reader->getClip(4), nullptr);
             // The registered texture, clip 1 and the copy. The two unresolved XREFs add none.
             EXPECT_EQ(r.meta.getTextureCount(), 3) << "hud_noscale.jpg, the clip, its copy";
         }},
        {"IFLT of any length, then the clip's later sub-chunks",
         [](Writer& w) {
             for (uint32_t i = 1; i <= 3; ++i) {
                 w.beginClip(i);
                 w.stil("i" + std::to_string(i) + ".jpg");
                 w.beginSub("IFLT");
                 w.s0("server");
                 // After the server name, clip i adds 0, 3 or 6 bytes. The FLAG after IFLT must
                 // still be read in all three cases.
                 w.bytes(std::string(i * 3 - 3, 'x'));
                 w.endSub();
                 w.sub("FLAG", lwo2::beU4(2));
                 w.endChunk();
             }
         },
         [](Read& r) {
             // FLAG 2 read after each IFLT gives sequence mode 2.
             for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(r.reader->getClip(i)->m_sequenceMode, 2);
         }},
        {"modifiers before the image change nothing, reported once",
         [](Writer& w) {
             w.beginClip(1);
             // FLAG and HUE come before the STIL, so the clip has no texture yet for them to
             // change.
             w.sub("FLAG", lwo2::beU4(1));
             w.value("HUE ", 0.5f, 0);
             w.stil("late.jpg");
             w.endChunk();
         },
         [](Read& r) {
             ASSERT_NE(r.reader->getClip(1), nullptr);
             EXPECT_EQ(r.reader->getClip(1)->m_sequenceMode, 0);
             // One report only, naming FLAG. The HUE sub-chunk that follows adds no second one.
             EXPECT_EQ(r.capture.count(), 1u) << r.reports();
             EXPECT_NE(r.reports().find("FLAG sub-chunk at 0x"), std::string::npos);
         }},
        {"ENVL KEY/SPAN TCB, KEY/SPAN LINE and a trailing KEY",
         [](Writer& w) {
             w.beginEnvl(1);
             w.u2Sub("PRE ", 2);
             w.u2Sub("POST", 4);
             // Three keys, but the last has no SPAN after it. Only the first two keys are
             // expected, with the shapes TCB and LINE.
             w.key(0, 1);
             w.span("TCB ", {0.5f, 0, 0});
             w.key(2, 3);
             w.span("LINE");
             w.key(5, 9);
             w.beginSub("NAME");
             w.s0("bounce");
             w.endSub();
             w.endChunk();
         },
         [](Read& r) {
             Envelope* e = r.reader->getEnvelope(1);
             ASSERT_NE(e, nullptr);
             ASSERT_EQ(e->getNumKeys(), 2);
             std::vector<EnvelopeKey> k = e->getKeys();
             EXPECT_EQ(k[0].shape, SHAPE_TCB);
             EXPECT_FLOAT_EQ(k[0].tension, 0.5f);
             EXPECT_EQ(k[1].shape, SHAPE_LINEAR);
             EXPECT_FLOAT_EQ(k[1].time, 2.0f);
             EXPECT_FLOAT_EQ(k[1].value, 3.0f);
             EXPECT_EQ(e->getPreBehavior(), 2);
             EXPECT_EQ(e->getPostBehavior(), 4);
             EXPECT_STREQ(e->getName().c_str(), "bounce");
         }},
        {"a SPAN before any KEY adds nothing; an unknown shape adds nothing",
         [](Writer& w) {
             w.beginEnvl(1);
             // A SPAN before any KEY is reported and dropped. Of the spans after key(1, 1), WAVE
             // is unknown and adds nothing, and STEP gives the key SHAPE_STEPPED.
             w.span("LINE");
             w.key(1, 1);
             w.span("WAVE", {1, 2, 3});
             w.span("STEP");
             w.endChunk();
         },
         [](Read& r) {
             EXPECT_EQ(r.reader->getEnvelope(1)->getNumKeys(), 1);
             EXPECT_EQ(r.reader->getEnvelope(1)->getKeys()[0].shape, SHAPE_STEPPED);
             EXPECT_NE(r.reports().find("SPAN at 0x"), std::string::npos);
             EXPECT_NE(r.reports().find("before any KEY, no key added"), std::string::npos);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r;
        // The files that the ISEQ and drive-letter cases look for: frame 1 as a picture, frame 3
        // only as a .dds, and the backslash name used by clip 3 there.
        r.files["anim/f001.jpg"] = "x";
        r.files["anim/f003.jpg.dds"] = "x";
        r.files["C:\\pics\\s1.jpg"] = "x";
        // Registered before the read with TEX_COLOR, so clips named hud_noscale.jpg find it
        // instead of making a texture.
        ImageTexture* found = new ImageTexture(nullptr);
        found->setName("hud_noscale.jpg");
        found->setFlags(TEX_COLOR);
        r.meta.addTexture(found);
        Writer w;
        c.chunks(w);
        r.read(w.finish());
        c.check(r);
    }
}

// Every SPAN shape gives the envelope the scene model makes from the same calls.
TEST(Lwo2Clips, SpanShapesAgainstTheEnvelope) {
    struct Shape {
        const char* id;
        std::vector<float> params;
        std::function<void(Envelope&, float, float)> add;
    };
    const Shape shapes[] = {
        {"TCB ", {0.3f, -0.2f, 0.1f},
         [](Envelope& e, float t, float v) { e.addKeyTCB(t, v, 0.3f, -0.2f, 0.1f); }},
        {"HERM", {0.5f, -1}, [](Envelope& e, float t, float v) { e.addKeyHermite(t, v, 0.5f, -1); }},
        {"BEZI", {2, 0.25f}, [](Envelope& e, float t, float v) { e.addKeyBezier(t, v, 2, 0.25f); }},
        {"BEZ2", {-0.3f, 0.2f, 0.3f, 0.5f},
         [](Envelope& e, float t, float v) { e.addKeyBezier2D(t, v, -0.3f, 0.2f, 0.3f, 0.5f); }},
        {"LINE", {}, [](Envelope& e, float t, float v) { e.addKeyLinear(t, v); }},
        {"STEP", {}, [](Envelope& e, float t, float v) { e.addKeyStepped(t, v); }},
    };
    // Four keys spanning times 0 to 4. Each gets the shape of the case, so every segment is shaped
    // by it.
    const float keys[][2] = {{0, 1}, {1, 4}, {2.5f, -2}, {4, 0}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.id);
        Writer w;
        w.beginEnvl(3);
        w.u2Sub("PRE ", 3);
        w.u2Sub("POST", 5);
        for (const auto& k : keys) {
            w.key(k[0], k[1]);
            // The span after each key gives that key its shape. The LINE and STEP cases write no
            // parameters.
            w.span(s.id, s.params);
        }
        w.endChunk();
        Read r;
        r.read(w.finish());
        Envelope* read = r.reader->getEnvelope(3);
        ASSERT_NE(read, nullptr);
        Envelope made;
        made.setPreBehavior(3);
        made.setPostBehavior(5);
        // The same pre and post behaviours and the same key calls build the envelope the read one
        // is compared with.
        for (const auto& k : keys) s.add(made, k[0], k[1]);
        // The samples run from 2 before the first key to 2 after the last, so the pre behaviour 3
        // and post behaviour 5 are exercised too. A step of 0.125 is exact in binary, so t reaches
        // 6.0 without drift, giving 65 samples.
        for (double t = -2.0; t <= 6.0; t += 0.125)
            EXPECT_FLOAT_EQ(read->evaluate(t), made.evaluate(t)) << t;
    }
}

// An ISEQ clip leaves the scene's frames per second as the scene file set them; envelopes live
// while a value takes them and the others end with the load.
TEST(Lwo2Clips, SceneRateAndEnvelopeLifetime) {
    MetaScene meta(nullptr, "metascene");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    // The clip's ISEQ is read while this scene is loading the object. The check after the load
    // shows it left this rate alone.
    scene->setFramesPerSecond(25.0);
    std::map<std::string, std::string> files;
    MemoryFiles archive(&files);
    ReportCapture capture;
    Writer w;
    w.tags({"S"});
    quadLayer(w);
    envelopes(w, 3);
    w.beginClip(1);
    w.iseq(2, 0, 0, 1, "seq", ".png");
    w.endChunk();
    w.beginSurf("S");
    // Envelope 2 holds the value 20 at time 0, so the luminosity read below is 20, not the written
    // 0.5.
    w.value("LUMI", 0.5f, 2);
    w.endChunk();
    files["car.lwo"] = w.finish();
    ASSERT_NE(scene->getLWObject(&archive, "car.lwo"), nullptr);
    EXPECT_DOUBLE_EQ(scene->getFramesPerSecond(), 25.0);
    Surface* s = meta.findSurface("car.lwo@S");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->m_luminosity.asEnvelope(), nullptr);
    // Envelopes 1 and 3 are taken by no value, and this one is held only by the luminosity value,
    // so its count is 1 after the load.
    EXPECT_EQ(s->m_luminosity.getAnimator()->getRefCount(), 1) << "the value's own reference";
    EXPECT_FLOAT_EQ(s->getLuminosity(0), 20.0f);
}

// ---------------------------------------------------------------------------------------------
// Surfaces

TEST(Lwo2Surfaces, Table) {
    // Caps with wrap and border only: no mirror, clamp or independent U and V addressing. The case
    // that uses them shows which address mode the reader falls back to.
    const DWORD BORDER_ONLY = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_BORDER;
    const DWORD ALL = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                      D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
    struct Case {
        const char* name;
        std::string file;
        std::function<void(Read&, Surface*)> check;
        // Zero means the case needs no particular caps. The loop below then installs ALL.
        DWORD caps = 0;
    };
    auto imap = [](const std::function<void(Writer&)>& header,
                   const std::function<void(Writer&)>& body) {
        // One IMAP block of ordinal 0x80 inside the standard surface of surf().
        return surf([=](Writer& w) { block(w, "IMAP", "\x80", header, body); });
    };
    auto aast = [](uint32_t flags, float strength) {
        return [=](Writer& w) {
            w.u2Sub("IMAG", 1, true);
            w.beginSub("AAST");
            w.u2(flags);
            w.f4(strength);
            w.endSub(true);
            // PIXB 0 follows AAST. The check that pixel blending stays off shows AAST was read at
            // its full length and the reader stayed aligned.
            w.u2Sub("PIXB", 0, true);
        };
    };
    auto anisotropy = [](float want, bool on) {
        return [=](Read&, Surface* s) {
            TextureLayer* l = onlyLayer(s);
            ASSERT_NE(l, nullptr);
            EXPECT_FLOAT_EQ(l->m_anisotropy, want);
            EXPECT_EQ(l->m_antialiasing, on);
            EXPECT_FALSE(l->m_pixelBlending) << "the block stays aligned";
        };
    };
    auto wrap = [](int projection, uint32_t width, uint32_t height) {
        return [=](Writer& w) {
            w.u2Sub("IMAG", 1, true);
            // A negative projection writes no PROJ, leaving the block's default.
            if (projection >= 0) w.u2Sub("PROJ", (uint32_t)projection, true);
            // Width and height wrap codes, two big-endian bytes each.
            w.sub("WRAP", lwo2::beU2(width) + lwo2::beU2(height), true);
        };
    };
    auto address = [](int u, int v) {
        return [=](Read&, Surface* s) {
            TextureLayer* l = onlyLayer(s);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->m_addressU, u);
            EXPECT_EQ(l->m_addressV, v);
        };
    };
    const Case cases[] = {
        {"COLR with the references 0 and 5",
         surf([](Writer& w) { w.colr(0.1f, 0.2f, 0.3f, 0); }),
         [](Read&, Surface* s) {
             // Envelope reference 0 leaves all three components constant.
             for (int i = 0; i < 3; ++i) EXPECT_FALSE(s->m_color[i].isAnimated());
             EXPECT_FLOAT_EQ(s->m_color[2].getValue(), 0.3f);
         }},
        {"COLR 5 takes the envelopes 5, 6 and 7",
         surf([](Writer& w) { w.colr(0.1f, 0.2f, 0.3f, 5); }),
         [](Read& r, Surface* s) {
             // One reference N gives the components the envelopes N, N + 1 and N + 2, here 5, 6
             // and 7. All exist because surf() writes envelopes 1 to 8.
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(s->m_color[i].getAnimator(), r.reader->getEnvelope(5 + (uint32_t)i));
             EXPECT_NE(r.reader->getEnvelope(7), nullptr);
         }},
        {"references at and above 32,768 are constant",
         surf([](Writer& w) {
             w.colr(0.1f, 0.2f, 0.3f, 32767);
             // LUMI keeps its constant 0.5 and RIMG gives no reflection image, as the checks below
             // expect.
             w.value("LUMI", 0.5f, 65535);
             w.u2Sub("RIMG", 65535);
         }),
         [](Read&, Surface* s) {
             for (int i = 0; i < 3; ++i) EXPECT_FALSE(s->m_color[i].isAnimated());
             EXPECT_FALSE(s->m_luminosity.isAnimated());
             EXPECT_FLOAT_EQ(s->m_luminosity.getValue(), 0.5f);
             EXPECT_EQ(s->getReflectionImage(), nullptr);
         }},
        {"SMAN at exactly 2 degrees",
         surf([](Writer& w) { w.sub("SMAN", lwo2::beU4(0x3D0EFA35)); }),
         [](Read&, Surface* s) { EXPECT_FALSE(s->m_smoothing); }},
        {"SMAN 0.5",
         surf([](Writer& w) { w.sub("SMAN", lwo2::beU4(0x3F000000)); }),
         [](Read&, Surface* s) {
             EXPECT_TRUE(s->m_smoothing);
             // The threshold is the cosine of the angle less 1e-6: cos(0.5) is about 0.87758, so
             // about 0.87758 - 0.000001.
             EXPECT_FLOAT_EQ(s->getSmoothingThreshold(), (float)(cos(0.5) - 1e-6));
         }},
        {"SIDE 1 and RFOP 3", surf([](Writer& w) {
             w.u2Sub("SIDE", 1);
             w.u2Sub("RFOP", 3);
         }),
         [](Read&, Surface* s) {
             EXPECT_FALSE(s->isDoubleSided());
             // RFOP 3 gives reflection mode 1, and SIDE 1 leaves the surface single-sided.
             EXPECT_EQ(s->getReflectionMode(), 1);
             EXPECT_FALSE(s->m_needsBlending);
         }},
        {"SIDE 3 and RFOP 0", surf([](Writer& w) {
             w.u2Sub("SIDE", 3);
             w.u2Sub("RFOP", 0);
         }),
         [](Read&, Surface* s) {
             EXPECT_TRUE(s->isDoubleSided());
             EXPECT_TRUE(s->m_needsBlending);
         }},
        {"TRAN 0 without envelope does not blend; the channels",
         surf([](Writer& w) {
             w.value("TRAN", 0);
             // SPEC takes envelope 1, whose value is 10. getSpecular(0) therefore gives 10, not
             // 0.25.
             w.value("SPEC", 0.25f, 1);
             w.value("RIND", 1.5f);
         }),
         [](Read&, Surface* s) {
             EXPECT_FALSE(s->m_needsBlending);
             EXPECT_FLOAT_EQ(s->getSpecular(0), 10.0f);
             EXPECT_FLOAT_EQ(s->m_refractionIndex.getValue(), 1.5f);
         }},
        {"TRAN 0 with an envelope blends", surf([](Writer& w) { w.value("TRAN", 0, 1); }),
         [](Read&, Surface* s) { EXPECT_TRUE(s->m_needsBlending); }},
        {"ADTR 0.5 blends", surf([](Writer& w) { w.value("ADTR", 0.5f); }),
         [](Read&, Surface* s) { EXPECT_TRUE(s->m_needsBlending); }},
        {"RIMG gives the clip TEX_COLOR", surf([](Writer& w) { w.u2Sub("RIMG", 1); }),
         [](Read& r, Surface* s) {
             EXPECT_EQ(s->getReflectionImage(), r.reader->getClip(1));
             // The expected flags are 3 with TEX_COLOR added by the reflection use.
             EXPECT_EQ(r.reader->getClip(1)->getFlags(), 3 | TEX_COLOR);
         }},
        {"a BLOK sub-chunk of length 5 occupies 6 bytes",
         imap(nothing, withClip([](Writer& w) {
             // An odd-length sub-chunk is padded to an even size. PROJ 3 is only found if the
             // reader skips the pad byte.
             w.sub("XXXX", "12345", true);
             w.u2Sub("PROJ", 3, true);
         })),
         [](Read&, Surface* s) {
             TextureLayer* l = onlyLayer(s);
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->m_projection, 3);
         }},
        {"AAST 2.9", imap(nothing, aast(1, 2.9f)), anisotropy(2.0f, true)},
        {"AAST 3.0", imap(nothing, aast(1, 3.0f)), anisotropy(4.0f, true)},
        {"AAST 100", imap(nothing, aast(1, 100.0f)), anisotropy(8.0f, true)},
        {"AAST flags 0", imap(nothing, aast(0, 100.0f)), anisotropy(1.0f, false)},
        {"AAST of 2 bytes", imap(nothing, withClip([](Writer& w) {
             // AAST with only its two flag bytes and no strength: antialiasing on, anisotropy 1,
             // and PIXB still read in place.
             w.u2Sub("AAST", 1, true);
             w.u2Sub("PIXB", 0, true);
         })),
         anisotropy(1.0f, true)},
        {"WRAP 0, 0 with border, without independent U and V", imap(nothing, wrap(-1, 3, 0)),
         address(D3DTADDRESS_BORDER, D3DTADDRESS_BORDER), BORDER_ONLY},
        {"WRAP 3, 2 with independent U and V", imap(nothing, wrap(-1, 3, 2)),
         address(D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR), ALL},
        {"WRAP 0, 0 on a spherical projection", imap(nothing, wrap(2, 0, 0)),
         address(D3DTADDRESS_WRAP, D3DTADDRESS_WRAP), ALL},
        {"WRAP 5 and 9: an address mode stays, another code repeats",
         imap(nothing, wrap(-1, 5, 9)), address(D3DTADDRESS_MIRRORONCE, D3DTADDRESS_WRAP), ALL},
        {"IKEY after three FKEYs", surf([](Writer& w) {
             block(w, "GRAD", "\x80", nothing, [](Writer& b) {
                 // Each key is a position and four channel values.
                 fkeys(b, {{0, 1, 0, 0, 1}, {0.5f, 0, 1, 0, 1}, {1, 0, 0, 1, 1}});
                 b.beginSub("IKEY");
                 // Five interpolation codes for three keys. Only the first three (0, 2, 0) are
                 // expected on the keys.
                 for (uint32_t i : {0u, 2u, 0u, 2u, 2u}) b.u2(i);
                 b.endSub(true);
             });
         }),
         [](Read& r, Surface* s) {
             TextureLayer* l = onlyLayer(s);
             ASSERT_NE(l, nullptr);
             ASSERT_EQ(l->m_gradientKeys.getSize(), 3);
             EXPECT_EQ(l->m_gradientKeys[0].interpolation, 0);
             EXPECT_EQ(l->m_gradientKeys[1].interpolation, 2);
             EXPECT_EQ(l->m_gradientKeys[2].interpolation, 0);
             ASSERT_NE(l->m_texture, nullptr);
             EXPECT_EQ(l->m_texture->getType(), GRADIENT_TEXTURE);
             EXPECT_EQ(static_cast<GradientTexture*>(l->m_texture)->getLayer(), l);
             // The gradient texture is the last one registered, points back to its layer, and
             // carries TEX_COLOR only.
             EXPECT_EQ(r.meta.getTexture(r.meta.getTextureCount() - 1), l->m_texture);
             EXPECT_EQ(l->m_texture->getFlags(), TEX_COLOR);
         }},
        {"GRAD without IKEY; FKEY whole keys only", surf([](Writer& w) {
             block(w, "GRAD", "\x80", nothing, [](Writer& b) {
                 b.beginSub("FKEY");
                 // Eleven floats make two whole keys of five. The eleventh float is dropped.
                 for (int i = 0; i < 11; ++i) b.f4(0.5f);
                 b.endSub(true);
                 b.beginSub("PNAM");
                 b.s0("Distance to Camera");
                 b.endSub(true);
             });
         }),
         [](Read&, Surface* s) {
             TextureLayer* l = onlyLayer(s);
             ASSERT_NE(l, nullptr);
             ASSERT_EQ(l->m_gradientKeys.getSize(), 2);
             // Without IKEY each key keeps interpolation 1.
             EXPECT_EQ(l->m_gradientKeys[0].interpolation, 1);
             EXPECT_EQ(l->m_gradientKeys[1].interpolation, 1);
             // PNAM "Distance to Camera" gives gradient input 5.
             EXPECT_EQ(l->m_gradientInput, 5);
         }},
        {"the two-key linear gradient", surf([](Writer& w) {
             block(w, "GRAD", "\x80", nothing, [](Writer& b) {
                 fkeys(b, {{0, 1, 0, 0, 1}, {1, 0, 0, 0, 1}});
                 // Four zero bytes are two u2 interpolation codes of 0. The test expects them to
                 // give linear envelope keys.
                 b.sub("IKEY", std::string(4, '\0'), true);
             });
         }),
         [](Read&, Surface* s) {
             TextureLayer* l = onlyLayer(s);
             ASSERT_NE(l, nullptr);
             Envelope* red = l->m_gradient[0].asEnvelope();
             ASSERT_NE(red, nullptr);
             ASSERT_EQ(red->getNumKeys(), 2);
             EXPECT_EQ(red->getKeys()[0].shape, SHAPE_LINEAR);
             EXPECT_EQ(red->getKeys()[1].shape, SHAPE_LINEAR);
             // The red channel goes from 1 at position 0 to 0 at position 1, so 0.25 gives 1 -
             // 0.25 = 0.75. Outside the keys it holds the nearest key's value: 1 at -1 and 0 at 3.
             EXPECT_FLOAT_EQ(red->evaluate(0.25), 0.75f);
             EXPECT_FLOAT_EQ(red->evaluate(-1), 1.0f);
             EXPECT_FLOAT_EQ(red->evaluate(3), 0.0f);
             EXPECT_FLOAT_EQ(l->m_gradient[3].get(0.5), 1.0f);
         }},
        {"a disabled GRAD block makes no texture", surf([](Writer& w) {
             // ENAB 0 in the header disables the block. The checks expect no texture layer and no
             // gradient texture.
             block(w, "GRAD", "\x80", [](Writer& h) { h.u2Sub("ENAB", 0); },
                   [](Writer& b) { fkeys(b, {{0, 1, 0, 0, 1}}); });
         }),
         [](Read& r, Surface* s) {
             EXPECT_EQ(s->getTextureLayerCount(), 0);
             // Only the clip's picture is registered. The disabled block made no gradient texture.
             EXPECT_EQ(r.meta.getTextureCount(), 1) << "the clip only";
         }},
        {"a BLOK without CHAN keeps the default channel; header and mapping values",
         imap(
             [](Writer& h) {
                 h.u2Sub("NEGA", 1);
                 h.beginSub("OPAC");
                 h.u2(7);
                 // Blend mode 7, opacity 0.5 and envelope 2 for the opacity.
                 h.f4(0.5f);
                 h.vx(2);
                 h.endSub();
                 h.value("rgbl", 2);
                 h.value("rgbo", -1);
                 h.u2Sub("clmp", 1);
                 // An unknown header sub-chunk must be skipped without a report, as the loop fails
                 // any case that reports.
                 h.sub("ZZZ1", "a");
             },
             withClip([](Writer& b) {
                 b.beginSub("TMAP");
                 // Envelopes 1, 2 and 3 for the three components, so the z component takes
                 // envelope 3.
                 b.mappingValues("CNTR", 1, 2, 3, {1, 2, 3});
                 // VEC12 and a VX envelope index, as other writers give it.
                 b.beginSub("SIZE");
                 b.f4(4);
                 b.f4(5);
                 b.f4(6);
                 // A single VX after the three floats leaves no room for three envelope indices,
                 // so the size stays constant.
                 b.vx(1);
                 b.endSub();
                 b.mappingValues("ROTA", 0.5f, 0, 0);
                 b.endSub(true);
                 b.u2Sub("AXIS", 1, true);
                 b.value("TAMP", 2, 0, true);
             })),
         [](Read& r, Surface* s) {
             TextureLayer* l = onlyLayer(s);
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->m_channel, -1);
             EXPECT_TRUE(l->m_negative);
             EXPECT_EQ(l->m_blendMode, 7);
             EXPECT_EQ(l->m_opacity.getAnimator(), r.reader->getEnvelope(2));
             EXPECT_FLOAT_EQ(l->m_level, 2);
             EXPECT_FLOAT_EQ(l->m_offset, -1);
             EXPECT_TRUE(l->m_clamp);
             EXPECT_EQ(l->m_center[2].getAnimator(), r.reader->getEnvelope(3));
             EXPECT_FLOAT_EQ(l->m_center[2].getValue(), 3);
             EXPECT_FLOAT_EQ(l->m_size[1].getValue(), 5);
             EXPECT_FALSE(l->m_size[0].isAnimated()) << "no room for three envelopes";
             EXPECT_FLOAT_EQ(l->m_rotation[0].getValue(), 0.5f);
             EXPECT_EQ(l->m_axis, 1);
             EXPECT_FLOAT_EQ(l->m_bumpAmplitude.getValue(), 2);
         }},
        {"m4x3", imap(nothing, withClip([](Writer& b) {
             b.beginSub("TMAP");
             b.beginSub("m4x3");
             // Twelve floats 0 to 11 fill four rows of three. Row r, column c gets the float 3r +
             // c: row 1 column 0 gets 3 and row 3 column 2 gets 11. The corner element m[15] is
             // expected to be 1.
             for (int i = 0; i < 12; ++i) b.f4((float)i);
             b.endSub();
             b.endSub(true);
         })),
         [](Read&, Surface* s) {
             TextureLayer* l = onlyLayer(s);
             ASSERT_NE(l, nullptr);
             EXPECT_TRUE(l->m_matrixSet);
             EXPECT_FLOAT_EQ(l->m_mappingMatrix.m[4 * 3 + 2], 11.0f);
             EXPECT_FLOAT_EQ(l->m_mappingMatrix.m[4 * 1 + 0], 3.0f);
             EXPECT_FLOAT_EQ(l->m_mappingMatrix.m[4 * 3 + 3], 1.0f);
         }},
        {"TRAN, BUMP and blend mode 6 on one shared clip: the opacity map keeps the clip, the "
         "normal maps share one of their own",
         surf([](Writer& w) {
             w.value("BUMP", 0.5f);
             block(w, "IMAP", "\x80", [](Writer& h) { channel(h, "TRAN"); },
                   withClip(nothing));
             block(w, "IMAP", "\x80", [](Writer& h) { channel(h, "BUMP"); },
                   withClip([](Writer& b) { b.value("TAMP", 3, 0, true); }));
             block(w, "IMAP", "\x80",
                   [](Writer& h) {
                       channel(h, "COLR");
                       h.beginSub("OPAC");
                       // Blend mode 6 on a colour layer: this layer is expected to share the BUMP
                       // layer's normal map instead of the clip.
                       h.u2(6);
                       h.f4(1);
                       h.vx(0);
                       h.endSub();
                   },
                   withClip(nothing));
         }),
         [](Read& r, Surface* s) {
             Texture* t = r.reader->getClip(1);
             EXPECT_EQ(t->getFlags(), TEX_CONVERT | TEX_MIPMAPS | TEX_ALPHA_MAP);
             EXPECT_FLOAT_EQ(t->m_bumpScale, 1.0f);
             EXPECT_TRUE(s->m_needsBlending);
             ASSERT_EQ(s->getTextureLayerCount(), 3);
             EXPECT_EQ(s->findTextureLayer(1, fourCC("TRAN"))->m_texture, t);
             Texture* normal = s->findTextureLayer(1, fourCC("BUMP"))->m_texture;
             EXPECT_STREQ(normal->getName().c_str(), "pics/a.jpg.normalmap");
             EXPECT_EQ(normal->getFlags(), TEX_MIPMAPS | TEX_COLOR | TEX_NORMAL_MAP);
             EXPECT_FLOAT_EQ(normal->m_bumpScale, 1.5f);
             EXPECT_EQ(s->findTextureLayer(1, fourCC("COLR"))->m_texture, normal);
             // The clip and the one normal map made for it, shared by two layers.
             EXPECT_EQ(r.meta.getTextureCount(), 2);
         }},
        {"a clip that an earlier surface made a normal map: the colour and the reflection image "
         "share a picture of their own, with the clip's flags",
         [] {
             Writer w;
             w.tags({"S", "T"});
             quadLayer(w);
             clip(w, 1, "pics/a.jpg");
             w.beginSurf("T");
             // Surface T turns clip 1 into a normal map before surface S is read.
             block(w, "IMAP", "\x80", [](Writer& h) { channel(h, "BUMP"); }, withClip(nothing));
             w.endChunk();
             w.beginSurf("S");
             // S's reflection image and colour layer both get the ".picture" texture. It carries
             // TEX_CONVERT, TEX_MIPMAPS and TEX_COLOR, while the clip keeps TEX_MIPMAPS and
             // TEX_NORMAL_MAP.
             w.u2Sub("RIMG", 1);
             block(w, "IMAP", "\x80", [](Writer& h) { channel(h, "COLR"); }, withClip(nothing));
             w.endChunk();
             return w.finish();
         }(),
         [](Read& r, Surface* s) {
             Texture* t = r.reader->getClip(1);
             EXPECT_EQ(t->getFlags(), TEX_MIPMAPS | TEX_NORMAL_MAP);
             EXPECT_EQ(r.surface("T")->getTextureLayer(0)->m_texture, t);
             Texture* picture = onlyLayer(s)->m_texture;
             EXPECT_STREQ(picture->getName().c_str(), "pics/a.jpg.picture");
             EXPECT_EQ(picture->getFlags(), TEX_CONVERT | TEX_MIPMAPS | TEX_COLOR);
             EXPECT_EQ(s->getReflectionImage(), picture);
         }},
        {"layers sorted by ordinal, ties in file order", surf([](Writer& w) {
             // Ordinals 0x82, 0x80, 0x81, 0x80 should sort to COLR and DIFF (the two 0x80 blocks
             // in file order), then LUMI, then SPEC.
             const char* ordinals[] = {"\x82", "\x80", "\x81", "\x80"};
             const char* channels[] = {"SPEC", "COLR", "LUMI", "DIFF"};
             for (int i = 0; i < 4; ++i)
                 block(w, "IMAP", ordinals[i], [&](Writer& h) { channel(h, channels[i]); },
                       withClip(nothing));
         }),
         [](Read&, Surface* s) {
             ASSERT_EQ(s->getTextureLayerCount(), 4);
             const int32_t want[] = {fourCC("COLR"), fourCC("DIFF"), fourCC("LUMI"),
                                     fourCC("SPEC")};
             for (int i = 0; i < 4; ++i) EXPECT_EQ(s->getTextureLayer(i)->m_channel, want[i]);
         }},
        {"a second SURF of the surface is skipped",
         [] {
             std::string first = surf([](Writer& w) { w.value("DIFF", 0.25f); });
             Writer w;
             // Drops the 12-byte FORM header of the first file so its chunks sit inside the new
             // file's own header, before a second SURF of "S".
             w.bytes(first.substr(12));
             w.beginSurf("S");
             w.value("DIFF", 0.75f);
             w.endChunk();
             return w.finish();
         }(),
         [](Read&, Surface* s) {
             // The second SURF is skipped, so the diffuse value of the first one, 0.25, stands.
             EXPECT_FLOAT_EQ(s->m_diffuse.getValue(), 0.25f);
             EXPECT_TRUE(s->isInitialized());
             EXPECT_STREQ(s->m_sourceName.c_str(), "");
         }},
    };
    EngineSetUp setUp;
    ASSERT_TRUE(setUp.build());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The caps are set before the Read is made, so the reader sees the case's texture address
        // caps.
        setUp.engine->caps.TextureAddressCaps = c.caps ? c.caps : ALL;
        Read r(setUp.engine.get());
        r.read(c.file);
        Surface* s = r.surface();
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->isInitialized());
        c.check(r, s);
        // Any report fails the case, so every case must read without one.
        if (!r.reports().empty()) ADD_FAILURE() << r.reports();
    }
}

// VCOL and block VMAP tables by layer number, with a reference of the layer each; "back"
// appends its surface to the tag table, made on demand without TAGS.
TEST(Lwo2Surfaces, MapTablesAndBackFaces) {
    Writer w;
    w.tags({"S"});
    quadLayer(w, 0);
    // The second layer is numbered 2, with no layer 1. Tables indexed by layer number therefore
    // have a null entry at 1.
    w.layr(2);
    w.pnts(lwo2fixtures::quadPoints());
    w.vmap("RGB ", 3, "shade", {{1, {0, 1, 0}}});
    // Layer 2 has a "shade" colour map but no "uv" map, only "other".
    w.vmap("TXUV", 2, "other", {{1, {0, 1}}});
    clip(w, 1, "pics/a.jpg");
    w.beginSurf("S", "base");
    w.beginSub("VCOL");
    w.f4(0.5f);
    w.vx(0);
    // The RGB type makes this VCOL use the "shade" colour maps. The second VCOL's PICK type makes
    // a layer with an empty table.
    w.id4("RGB ");
    w.s0("shade");
    w.endSub();
    w.beginSub("VCOL");
    w.f4(1);
    w.vx(0);
    w.id4("PICK");
    w.s0("shade");
    w.endSub();
    block(w, "IMAP", "\x80", [](Writer& h) { channel(h, "COLR"); }, [](Writer& b) {
        b.u2Sub("IMAG", 1, true);
        b.beginSub("VMAP");
        b.s0("uv");
        b.endSub(true);
    });
    block(w, "vcol", "\x80", [](Writer& h) { channel(h, "COLR"); }, [](Writer& b) {
        b.beginSub("VMAP");
        b.s0("shade");
        b.endSub(true);
    });
    // "back" names a surface the TAGS chunk lacks. The checks expect it appended to the tag table
    // at index 1 and left uninitialized.
    w.beginSub("back");
    w.s0("S back");
    w.endSub();
    w.endChunk();
    Read r;
    r.read(w.finish());
    Surface* s = r.surface();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->m_sourceName.c_str(), "base");
    ASSERT_EQ(s->getVertexColorLayerCount(), 3);
    TextureLayer* vcol = s->getVertexColorLayer(0);
    EXPECT_FLOAT_EQ(vcol->m_opacity.getValue(), 0.5f);
    EXPECT_EQ(vcol->m_channel, fourCC("COLR"));
    // The table is indexed by layer number 0 to 2. Entry 1 is null because no layer has that
    // number.
    ASSERT_EQ(vcol->m_colorMaps.getSize(), 3);
    EXPECT_EQ(vcol->m_colorMaps[0], r.reader->getLayers()[0]->findColorMap("shade"));
    EXPECT_EQ(vcol->m_colorMaps[1], nullptr);
    EXPECT_EQ(vcol->m_colorMaps[2], r.reader->getLayers()[1]->findColorMap("shade"));
    // The reader holds one reference to the map and this table holds the other.
    EXPECT_EQ(vcol->m_colorMaps[2]->getRefCount(), 2) << "the reader's and the table's";
    EXPECT_EQ(s->getVertexColorLayer(1)->m_colorMaps.getSize(), 0) << "not a colour map type";
    // The vcol block also names "shade" and is expected to share the VCOL's table, not copy it.
    EXPECT_EQ(s->getVertexColorLayer(2)->m_colorMaps.getSize(), 3);
    EXPECT_EQ(s->getVertexColorLayer(2)->m_colorMaps.getShared(), vcol->m_colorMaps.getShared())
        << "the layers naming \"shade\" share one table";
    ASSERT_EQ(s->getTextureLayerCount(), 1);
    TextureLayer* l = s->getTextureLayer(0);
    ASSERT_EQ(l->m_uvMaps.getSize(), 3);
    EXPECT_NE(l->m_uvMaps[0], nullptr);
    // The uv table follows the same layer numbering, with null where a layer has no map named
    // "uv".
    EXPECT_EQ(l->m_uvMaps[2], nullptr) << "layer 2 has no map \"uv\"";
    EXPECT_EQ(r.reader->getTagCount(), 2);
    EXPECT_EQ(s->getBackSurface(), 1);
    Surface* back = r.reader->getTag(1);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->getName().c_str(), "car.lwo@S back");
    EXPECT_FALSE(back->isInitialized());

    // Without TAGS the table is made for the back face (the SURF's own surface registered
    // beforehand).
    Read n;
    // The surface is registered beforehand with m_loaded false, as the SURF without TAGS needs a
    // surface to read into.
    n.meta.addSurface(new Surface(&n.meta, "car.lwo@T"));
    n.surface("T")->m_loaded = false;
    Writer v;
    v.beginSurf("T");
    v.beginSub("back");
    v.s0("T2");
    v.endSub();
    v.endChunk();
    n.read(v.finish());
    EXPECT_EQ(n.reader->getTagCount(), 1);
    // With no TAGS the table is made for the back face alone, so T2 becomes tag 0.
    EXPECT_EQ(n.surface("T")->getBackSurface(), 0);
    EXPECT_NE(n.surface("T2"), nullptr);
}

// A SURF of a surface the tag table does not name: reported, and no object.
TEST(Lwo2Surfaces, UnknownSurfaceGivesNoObject) {
    MetaScene meta(nullptr, "metascene");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    std::map<std::string, std::string> files;
    MemoryFiles archive(&files);
    ReportCapture capture;
    Writer w;
    w.tags({"S"});
    quadLayer(w);
    // The name "Nope" is in no TAGS entry. The checks expect no object and exactly one report
    // naming the surface and the file.
    w.beginSurf("Nope");
    w.endChunk();
    files["car.lwo"] = w.finish();
    EXPECT_EQ(scene->getLWObject(&archive, "car.lwo"), nullptr);
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_EQ(ReportCapture::reports()[0].text, "surface car.lwo@Nope not found in car.lwo!\n");
}

// Everything of the fixture with every sub-chunk and block kind reads without a report.
TEST(Lwo2Surfaces, FixtureWithEveryKind) {
    Read r;
    r.read(lwo2fixtures::surfaces());
    // The fixture uses every sub-chunk and block kind. An empty report string shows all of them
    // were read without complaint.
    EXPECT_EQ(r.reports(), "");
    Surface* paint = r.surface("Paint");
    ASSERT_NE(paint, nullptr);
    EXPECT_TRUE(paint->isInitialized());
    EXPECT_EQ(paint->getTextureLayerCount(), 3);
    EXPECT_EQ(paint->getVertexColorLayerCount(), 2);
    EXPECT_EQ(r.reader->getTagCount(), 4);
    // The checks expect envelope 6 to hold two keys and envelope 7 none.
    EXPECT_EQ(r.reader->getEnvelope(6)->getNumKeys(), 2);
    EXPECT_EQ(r.reader->getEnvelope(7)->getNumKeys(), 0);
    EXPECT_NE(r.reader->getClip(3), nullptr);
}
