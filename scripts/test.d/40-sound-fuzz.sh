#!/usr/bin/env bash
# Fuzzes the sound readers briefly: the WAVE reader and Ogg Vorbis channels on arbitrary bytes,
# ~20 s each (SOUND_FUZZ_SECONDS), from the seed corpus in fuzz/seeds; new inputs go to the
# build folder only.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=build-fuzz-sound
seconds=${SOUND_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRV_FUZZ=ON -DTRV_TESTS=OFF -DTRV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target wav_reader_fuzz vorbis_channel_fuzz >/dev/null
for target in wav_reader vorbis_channel; do
    corpus="$build/corpus/$target"
    log="$build/$target.log"
    mkdir -p "$corpus" "$build/artifacts"
    status=0
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS=suppressions="$root/fuzz/lsan_sound.supp" \
        "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/${target}-" \
        "$corpus" "fuzz/seeds/$target" >"$log" 2>&1 || status=$?
    runs=$(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz $target: ${runs:-?} runs in $seconds s, exit $status"
    if [ "$status" -ne 0 ]; then
        tail -40 "$log" >&2
        echo "$target: the fuzzer found a failure (input in $build/artifacts)" >&2
        exit "$status"
    fi
done
