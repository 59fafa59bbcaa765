#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each for a bounded time from its seed corpus in fuzz/corpus/<target>/.
# New inputs go to fuzz/corpus-<target>/ (not kept in the tree), crashes to fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]     (default: 60 seconds, every target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DTRV_FUZZ=ON -DTRV_TESTS=OFF -DTRV_BENCH=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
# Only the fuzz programs and what they link, not the whole tree.
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

# Runs of a minute or more are long runs: their inputs may grow to 1 MiB, large enough for the
# size limits of the readers to be reached, and the readers of objects and scenes grow their
# inputs without libFuzzer's length control. The short runs of the test step keep small inputs.
long_run=0
[ "$seconds" -ge 60 ] && long_run=1

# The largest input per target: archives and transformed blocks need room.
max_len() {
  if [ "$long_run" -eq 1 ]; then
    echo 1048576
    return
  fi
  case "$1" in
    dpakbinfile) echo 65536 ;;
    bwtdecoder) echo 140000 ;;
    triangulation) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

# Further options per target: its dictionary (fuzz/<target>.dict) when it has one.
target_options() {
  if [ -f "fuzz/$1.dict" ]; then
    echo "-dict=fuzz/$1.dict"
  fi
  if [ "$long_run" -eq 1 ]; then
    case "$1" in
      lwo2_object | scene_reader | lws_plugins | scene_list | fx_particles) echo "-len_control=0" ;;
    esac
  fi
}

# One target's run; its log and its status go to fuzz/artifacts/.
run_target() {
  local target=$1
  local program="build-fuzz/fuzz/${target}_fuzz"
  local seeds="fuzz/corpus/$target"
  local work="fuzz/corpus-$target"
  local status
  mkdir -p "$seeds" "$work"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" $(target_options "$target") -print_final_stats=1 \
    -artifact_prefix="fuzz/artifacts/$target-" "$work" "$seeds" >"fuzz/artifacts/$target.log" 2>&1 \
    && status=0 || status=$?
  echo "$status" >"fuzz/artifacts/$target.status"
}

# The targets run side by side, as many at once as there are cores (at most four: each may
# take up to 2 GiB).
mkdir -p fuzz/artifacts
parallel=$(nproc)
[ "$parallel" -gt 4 ] && parallel=4
echo "fuzz: ${#targets[@]} targets for ${seconds}s each, $parallel at a time"
running=0
for target in "${targets[@]}"; do
  rm -f "fuzz/artifacts/$target.status"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
for target in "${targets[@]}"; do
  status=$(cat "fuzz/artifacts/$target.status" 2>/dev/null || echo 1)
  echo "fuzz: $target"
  grep -E "^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))" \
    "fuzz/artifacts/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "fuzz/artifacts/$target.log" >&2
    echo "fuzz: $target failed (status $status); see fuzz/artifacts/" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: all targets ran clean"
