// Decoding throughput of archive members packed with the Burrows-Wheeler transform, move-to-
// front and range coding (1, 4 and 16 MiB of text-like data), of each decoding stage alone, and
// of `bzip2 -d` on the same data packed with `bzip2 -9`; and the time to pack 16 MiB with the
// `best` method. Bytes per second are those of the unpacked member.
#include <benchmark/benchmark.h>
#include <crtdbg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/binfile/bwtdecoder.h"
#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "common/binfile/rangedecoder.h"
#include "tests/support/sample_data.h"
#include "tools/dpak/dpakwriter.h"
#include "trv/crt.h"

namespace {

const char* const MEMBER = "bench\\sample.txt";

int dropWarnings(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) fprintf(stderr, "%s", text);
    return 0;
}

// Everything one size needs, made once: the data, its archive and its bzip2 file on disk, and
// the intermediate streams of the stages.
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
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

std::string folderFor(size_t size) {
    std::string folder = (std::filesystem::temp_directory_path() /
                          ("trv_archive_bench_" + std::to_string(getpid()) + "_" +
                           std::to_string(size)))
                             .string();
    std::filesystem::create_directories(folder);
    return folder;
}

void toStream(const std::vector<unsigned char>& bytes, ArrayStream& stream) {
    stream.assign((const char*)bytes.data(), (int)bytes.size());
    stream.seek(0);
}

const Sample& sampleOf(size_t size) {
    static std::map<size_t, Sample> samples;
    auto found = samples.find(size);
    if (found != samples.end()) return found->second;
    trv::setReportSink(dropWarnings);
    Sample& s = samples[size];
    s.data = sample::text(size);
    s.folder = folderFor(size);
    s.archive = s.folder + "/data.dpk";
    s.member = packMember(MEMBER, s.data, PackMethod::BWT_RANGE);
    DpakWriter writer;
    writer.addPacked(s.member);
    std::string error;
    if (!writer.write(s.archive.c_str(), 0, error)) fprintf(stderr, "%s\n", error.c_str());

    std::string raw = s.folder + "/sample.txt";
    std::ofstream(raw, std::ios::binary).write((const char*)s.data.data(), (long)s.data.size());
    s.bzip2File = raw + ".bz2";
    std::string command = "bzip2 -9 -k -f '" + raw + "'";
    if (std::system(command.c_str()) == 0)
        s.bzip2Size = (size_t)std::filesystem::file_size(s.bzip2File);

    toStream(s.member.stored, s.rangeCoded);
    RangeDecoder range;
    range.decode(s.rangeCoded, s.moved, (int)s.member.usize);
    MTFDecoder mtf;
    mtf.decode(s.moved, s.transformed);
    return s;
}

void setCounters(benchmark::State& state, const Sample& s) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.data.size());
    state.counters["packed_bytes"] = (double)(s.member.stored.size() + 4);
    state.counters["bzip2_bytes"] = (double)s.bzip2Size;
}

void BM_MemberDecode(benchmark::State& state) {
    const Sample& s = sampleOf((size_t)state.range(0) << 20);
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

void BM_RangeDecodeStage(benchmark::State& state) {
    const Sample& s = sampleOf((size_t)state.range(0) << 20);
    ArrayStream src(s.rangeCoded), dst;
    for (auto _ : state) {
        RangeDecoder decoder;
        dst.setSize((int)s.member.usize);
        decoder.decode(src, dst, (int)s.member.usize);
        benchmark::DoNotOptimize(dst.getData());
    }
    setCounters(state, s);
}

void BM_MTFDecodeStage(benchmark::State& state) {
    const Sample& s = sampleOf((size_t)state.range(0) << 20);
    ArrayStream dst;
    for (auto _ : state) {
        MTFDecoder decoder;
        decoder.decode(s.moved, dst);
        benchmark::DoNotOptimize(dst.getData());
    }
    setCounters(state, s);
}

void BM_BWTDecodeStage(benchmark::State& state) {
    const Sample& s = sampleOf((size_t)state.range(0) << 20);
    ArrayStream dst;
    for (auto _ : state) {
        BWTDecoder decoder;
        decoder.decode(s.transformed, (int)s.member.eofPos, dst);
        benchmark::DoNotOptimize(dst.getData());
    }
    setCounters(state, s);
}

void BM_Bzip2Decompress(benchmark::State& state) {
    const Sample& s = sampleOf((size_t)state.range(0) << 20);
    if (s.bzip2Size == 0) {
        state.SkipWithError("bzip2 is not available");
        return;
    }
    std::string command = "bzip2 -d -c '" + s.bzip2File + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("bzip2 -d failed");
            return;
        }
    }
    setCounters(state, s);
}

void BM_PackBest(benchmark::State& state) {
    const Sample& s = sampleOf((size_t)state.range(0) << 20);
    for (auto _ : state) {
        DpakWriter writer;
        std::string error;
        writer.add(MEMBER, s.data, PackMethod::BEST, error);
        benchmark::DoNotOptimize(writer.members().data());
    }
    setCounters(state, s);
}

}  // namespace

// At least two seconds each, so that the 16 MiB runs are not one cold iteration.
#define DECODE_SIZES(b) \
    BENCHMARK(b)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)
DECODE_SIZES(BM_MemberDecode);
DECODE_SIZES(BM_Bzip2Decompress);
DECODE_SIZES(BM_RangeDecodeStage);
DECODE_SIZES(BM_MTFDecodeStage);
DECODE_SIZES(BM_BWTDecodeStage);
BENCHMARK(BM_PackBest)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
