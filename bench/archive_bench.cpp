// Decoding of archive members packed with the Burrows-Wheeler transform, move-to-front and range
// coding, on real data of this machine: 16 MiB of C headers (text) and 8 MiB of shared libraries
// (binary). Measured are the member's opening in the reader, each decoding stage alone, and the
// whole `dpak cat` process against the whole `bzip2 -dc` process on the same bytes packed with
// `bzip2 -9` (both started directly, no shell between, output to /dev/null). Also: opening
// every member of an archive of 20,000 names once, packing 16 MiB with `best`, range-coded
// members whose decoding reads past their stored bytes, and opening an archive of 10^6 one-byte
// members against one of a single member of the same size. Bytes per second are those of the
// unpacked data.
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/run_program.h"
#include "common/binfile/bwtdecoder.h"
#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "common/binfile/rangedecoder.h"
#include "tools/dpak/dpakwriter.h"
#include "trv/crt.h"

namespace fs = std::filesystem;

namespace {

const char* const MEMBER = "bench\\sample";

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

// The first size bytes of the files below the folders whose names end in one of the suffixes,
// in name order (so every run reads the same bytes).
std::vector<unsigned char> machineBytes(const std::vector<const char*>& folders,
                                        const std::vector<std::string>& suffixes, size_t size) {
    std::vector<fs::path> files;
    for (const char* folder : folders) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code fileEc;
            if (it->is_symlink(fileEc) || !it->is_regular_file(fileEc)) continue;
            std::string name = it->path().filename().string();
            for (const std::string& suffix : suffixes) {
                if (name.size() >= suffix.size() &&
                    (name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 ||
                     name.find(suffix + ".") != std::string::npos)) {
                    files.push_back(it->path());
                    break;
                }
            }
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<unsigned char> data;
    for (const fs::path& file : files) {
        if (data.size() >= size) break;
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    if (data.size() > size) data.resize(size);
    return data;
}

// Everything one kind of data needs, made once: the data, its archive and its bzip2 file on
// disk, and the intermediate streams of the stages.
struct Sample {
    std::vector<unsigned char> data;
    std::string folder;
    std::string archive;
    std::string bzip2File;
    size_t bzip2Size = 0;
    PackedMember member;
    ArrayStream rangeCoded, moved, transformed;

    ~Sample() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

enum Kind { TEXT, BINARY };

const Sample& sampleOf(Kind kind) {
    static std::map<Kind, Sample> samples;
    auto found = samples.find(kind);
    if (found != samples.end()) return found->second;
    trv::setReportSink(dropWarnings);
    Sample& s = samples[kind];
    s.data = kind == TEXT ? machineBytes({"/usr/include"}, {".h"}, 16u << 20)
                          : machineBytes({"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"},
                                         {".so"}, 8u << 20);
    if (s.data.empty()) return s;
    s.folder = (fs::temp_directory_path() /
                ("trv_archive_bench_" + std::to_string(getpid()) + "_" + std::to_string(kind)))
                   .string();
    fs::create_directories(s.folder);
    s.archive = s.folder + "/data.dpk";
    s.member = packMember(MEMBER, s.data, PackMethod::BWT_RANGE);
    DpakWriter writer;
    writer.addPacked(s.member);
    std::string error;
    if (!writer.write(s.archive.c_str(), 0, error)) fprintf(stderr, "%s\n", error.c_str());

    std::string raw = s.folder + "/sample";
    std::ofstream(raw, std::ios::binary).write((const char*)s.data.data(), (long)s.data.size());
    s.bzip2File = raw + ".bz2";
    if (runProgram({"bzip2", "-9", "-k", "-f", raw})) s.bzip2Size = (size_t)fs::file_size(s.bzip2File);

    s.rangeCoded.assign((const char*)s.member.stored.data(), (int)s.member.stored.size());
    RangeDecoder range;
    range.decode(s.rangeCoded, s.moved, (int)s.member.usize);
    MTFDecoder mtf;
    mtf.decode(s.moved, s.transformed);
    return s;
}

bool usable(benchmark::State& state, const Sample& s) {
    if (s.data.empty()) state.SkipWithError("no files of that kind on this machine");
    return !s.data.empty();
}

void setCounters(benchmark::State& state, const Sample& s) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.data.size());
    state.counters["packed_bytes"] = (double)(s.member.stored.size() + 4);
    state.counters["bzip2_bytes"] = (double)s.bzip2Size;
}

void BM_MemberDecode(benchmark::State& state) {
    const Sample& s = sampleOf((Kind)state.range(0));
    if (!usable(state, s)) return;
    DiskBinfile disk("");
    DpakBinfile dpak(&disk);
    if (!dpak.openArchive(s.archive.c_str())) {
        state.SkipWithError("archive does not open");
        return;
    }
    for (auto _ : state) {
        if (!dpak.open(MEMBER) || dpak.getSize() != (int)s.data.size()) {
            state.SkipWithError("member does not open");
            return;
        }
        benchmark::DoNotOptimize(dpak.tell());
    }
    setCounters(state, s);
}

// The whole `dpak cat` process, as a user runs it.
void BM_DpakCatProcess(benchmark::State& state) {
    const Sample& s = sampleOf((Kind)state.range(0));
    if (!usable(state, s)) return;
    for (auto _ : state) {
        if (!runProgram({DPAK_PROGRAM, "cat", s.archive, MEMBER})) {
            state.SkipWithError("dpak cat failed");
            return;
        }
    }
    setCounters(state, s);
}

// The whole `bzip2 -dc` process on the same bytes.
void BM_Bzip2Process(benchmark::State& state) {
    const Sample& s = sampleOf((Kind)state.range(0));
    if (!usable(state, s)) return;
    if (s.bzip2Size == 0) {
        state.SkipWithError("bzip2 is not available");
        return;
    }
    for (auto _ : state) {
        if (!runProgram({"bzip2", "-dc", s.bzip2File})) {
            state.SkipWithError("bzip2 -dc failed");
            return;
        }
    }
    setCounters(state, s);
}

void BM_RangeDecodeStage(benchmark::State& state) {
    const Sample& s = sampleOf((Kind)state.range(0));
    if (!usable(state, s)) return;
    ArrayStream src(s.rangeCoded), dst;
    for (auto _ : state) {
        RangeDecoder decoder;
        decoder.decode(src, dst, (int)s.member.usize);
        benchmark::DoNotOptimize(dst.getData());
    }
    setCounters(state, s);
}

void BM_MTFDecodeStage(benchmark::State& state) {
    const Sample& s = sampleOf((Kind)state.range(0));
    if (!usable(state, s)) return;
    ArrayStream dst;
    for (auto _ : state) {
        MTFDecoder decoder;
        decoder.decode(s.moved, dst);
        benchmark::DoNotOptimize(dst.getData());
    }
    setCounters(state, s);
}

void BM_BWTDecodeStage(benchmark::State& state) {
    const Sample& s = sampleOf((Kind)state.range(0));
    if (!usable(state, s)) return;
    ArrayStream dst;
    for (auto _ : state) {
        BWTDecoder decoder;
        decoder.decode(s.transformed, (int)s.member.eofPos, dst);
        benchmark::DoNotOptimize(dst.getData());
    }
    setCounters(state, s);
}

void BM_PackBest(benchmark::State& state) {
    const Sample& s = sampleOf((Kind)state.range(0));
    if (!usable(state, s)) return;
    for (auto _ : state) {
        DpakWriter writer;
        std::string error;
        writer.add(MEMBER, s.data, PackMethod::BEST, error);
        benchmark::DoNotOptimize(writer.members().data());
    }
    setCounters(state, s);
}

// An archive of 20,000 small members, each opened once on a fresh reader (the name index is
// built per archive).
void BM_OpenEveryMemberOnce(benchmark::State& state) {
    const int COUNT = 20000;
    std::string folder = (fs::temp_directory_path() /
                          ("trv_archive_bench_names_" + std::to_string(getpid())))
                             .string();
    fs::create_directories(folder);
    std::string archive = folder + "/names.dpk";
    DpakWriter writer;
    std::vector<std::string> names;
    for (int i = 0; i < COUNT; ++i) {
        names.push_back("objects\\set" + std::to_string(i % 97) + "\\item" + std::to_string(i) +
                        ".lwo");
        std::string text = std::to_string(i);
        writer.addPacked({names.back(), 0, std::vector<unsigned char>(text.begin(), text.end()),
                          (uint32_t)text.size(), 0});
    }
    std::string error;
    writer.write(archive.c_str(), 0, error);
    trv::setReportSink(dropWarnings);
    for (auto _ : state) {
        DiskBinfile disk("");
        DpakBinfile dpak(&disk);
        if (!dpak.openArchive(archive.c_str())) {
            state.SkipWithError("archive does not open");
            break;
        }
        for (const std::string& name : names) {
            if (!dpak.open(name.c_str())) {
                state.SkipWithError("member does not open");
                break;
            }
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * COUNT);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Range-coded members whose decoding reads past their stored bytes, beside an ordinary one of
// the same data: "ordinary" ends within its stored bytes (the full flush); "short_flush" is the
// same data with the flush that leaves the last bytes to the 0xFF the decoder reads past the end
// (it opens whole); "cut" holds as many stored bytes as the ordinary one, cut from the coding of
// twice the data, and claims the largest size a member of that many bytes may claim (it decodes
// from the 0xFF past its end until it ends or reaches that size, and is refused). 4 MiB of the
// headers, range coding alone. Counters: the stored bytes, whether the member opened, and the
// peak resident memory and the time of one opening in a child process.
enum RangeEnding { ORDINARY, SHORT_FLUSH, CUT };
const char* const ENDING_MEMBERS[] = {"ordinary", "short_flush", "cut"};

struct PastEndArchive {
    std::string folder, archive;
    size_t data = 0;
    size_t stored[3] = {};
    bool made = false;

    PastEndArchive() {
        const Sample& text = sampleOf(TEXT);
        if (text.data.size() < (8u << 20)) return;
        std::vector<unsigned char> data(text.data.begin(), text.data.begin() + (4 << 20));
        std::vector<unsigned char> twice(text.data.begin(), text.data.begin() + (8 << 20));
        PackedMember members[3] = {packMember(ENDING_MEMBERS[ORDINARY], data, PackMethod::RANGE),
                                   packMember(ENDING_MEMBERS[SHORT_FLUSH], data, PackMethod::RANGE,
                                              RangeFlush::SHORT),
                                   packMember(ENDING_MEMBERS[CUT], twice, PackMethod::RANGE)};
        members[CUT].stored.resize(members[ORDINARY].stored.size());
        members[CUT].usize = (uint32_t)DpakBinfile::maxUnpackedSize(DpakBinfile::FLAG_RANGE,
                                                                    (uint32_t)members[CUT].stored.size());
        DpakWriter writer;
        for (int i = 0; i < 3; ++i) {
            stored[i] = members[i].stored.size();
            writer.addPacked(members[i]);
        }
        folder = (fs::temp_directory_path() / ("trv_archive_bench_past_" + std::to_string(getpid()))).string();
        fs::create_directories(folder);
        archive = folder + "/past.dpk";
        std::string error;
        made = writer.write(archive.c_str(), 0, error);
        this->data = data.size();
    }
    ~PastEndArchive() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

void BM_RangeMemberPastItsBytes(benchmark::State& state) {
    static PastEndArchive a;
    if (!a.made) {
        state.SkipWithError("not enough header files on this machine");
        return;
    }
    const int ending = (int)state.range(0);
    const char* member = ENDING_MEMBERS[ending];
    DiskBinfile disk("");
    DpakBinfile dpak(&disk);
    if (!dpak.openArchive(a.archive.c_str())) {
        state.SkipWithError("archive does not open");
        return;
    }
    bool opened = false;
    for (auto _ : state) {
        opened = dpak.open(member);
        benchmark::DoNotOptimize(dpak.getSize());
    }
    // A reader of its own in the child, so that the memory of the loop's openings does not count,
    // and the heap's free memory handed back first, so that the child cannot reuse it unseen.
    malloc_trim(0);
    trvbench::ChildRun child = trvbench::peakOfChild([&] {
        DiskBinfile childDisk("");
        DpakBinfile childDpak(&childDisk);
        return childDpak.openArchive(a.archive.c_str()) && (childDpak.open(member) || true);
    });
    state.SetLabel(member);
    state.counters["stored_bytes"] = (double)a.stored[ending];
    state.counters["opens"] = opened ? 1 : 0;
    state.counters["peak_MB"] = child.peakMB();
    state.counters["child_ms"] = child.seconds * 1000;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)a.data);
}

// An archive of range(0) raw members: 10^6 members of one byte each (names "m000000" on), or
// one member of the size of that whole archive. A fresh reader opens the archive and its last
// member (in the timed loop, and once in a forked child for the peak resident memory).
// Counters: the archive's bytes, the entry table's bytes in the file, the child's time and
// peak memory.
struct ManyMembers {
    std::string folder, archive, last;
    size_t archiveBytes = 0, tableBytes = 0;

    ~ManyMembers() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

const ManyMembers& manyMembers(int count) {
    static std::map<int, ManyMembers> made;
    ManyMembers& m = made[count];
    if (!m.archive.empty()) return m;
    const int MANY = 1000000;
    m.folder = (fs::temp_directory_path() / ("trv_archive_bench_many_" + std::to_string(getpid()) +
                                             "_" + std::to_string(count)))
                   .string();
    fs::create_directories(m.folder);
    m.archive = m.folder + "/many.dpk";
    // The many-member archive's size, for the single member to match: the header, and per member
    // its table entry, its seven-character name and its one byte.
    const size_t manyBytes = 12 + (size_t)MANY * (14 + 7 + 1);
    DpakWriter writer;
    if (count == 1) {
        m.last = "single";
        std::vector<unsigned char> data(manyBytes - 12 - 14 - m.last.size());
        for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(i * 7 + (i >> 11));
        writer.addPacked({m.last, 0, data, (uint32_t)data.size(), 0});
        m.tableBytes = 14 + m.last.size();
    } else {
        for (int i = 0; i < count; ++i) {
            char name[16];
            snprintf(name, sizeof name, "m%06d", i);
            writer.addPacked({name, 0, {(unsigned char)i}, 1, 0});
            m.tableBytes += 14 + strlen(name);
            if (i == count - 1) m.last = name;
        }
    }
    std::string error;
    if (!writer.write(m.archive.c_str(), 0, error)) fprintf(stderr, "%s\n", error.c_str());
    std::error_code ec;
    m.archiveBytes = (size_t)fs::file_size(m.archive, ec);
    return m;
}

bool openArchiveAndMember(const ManyMembers& m) {
    DiskBinfile disk("");
    DpakBinfile dpak(&disk);
    return dpak.openArchive(m.archive.c_str()) && dpak.open(m.last.c_str());
}

void BM_OpenArchiveOfManyMembers(benchmark::State& state) {
    trv::setReportSink(dropWarnings);
    const ManyMembers& m = manyMembers((int)state.range(0));
    malloc_trim(0);
    trvbench::ChildRun child = trvbench::peakOfChild([&] { return openArchiveAndMember(m); });
    for (auto _ : state)
        if (!openArchiveAndMember(m)) {
            state.SkipWithError("archive or member does not open");
            break;
        }
    state.counters["archive_MB"] = (double)m.archiveBytes / 1e6;
    state.counters["table_MB"] = (double)m.tableBytes / 1e6;
    state.counters["peak_MB"] = child.ok ? child.peakMB() : -1;
    state.counters["child_ms"] = child.seconds * 1000;
}

}  // namespace

#define KINDS(b) BENCHMARK(b)->ArgName("binary")->Arg(TEXT)->Arg(BINARY)->Unit(benchmark::kMillisecond)->UseRealTime()
KINDS(BM_MemberDecode)->MinTime(2.0);
KINDS(BM_DpakCatProcess)->MinTime(3.0);
KINDS(BM_Bzip2Process)->MinTime(3.0);
KINDS(BM_RangeDecodeStage)->MinTime(2.0);
KINDS(BM_MTFDecodeStage)->MinTime(2.0);
KINDS(BM_BWTDecodeStage)->MinTime(2.0);
KINDS(BM_PackBest)->Iterations(3);
BENCHMARK(BM_OpenEveryMemberOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OpenArchiveOfManyMembers)->ArgName("members")->Arg(1)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RangeMemberPastItsBytes)->ArgName("ending")->Arg(ORDINARY)->Arg(SHORT_FLUSH)->Arg(CUT)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
