#!/usr/bin/env bash
# The threaded code under ThreadSanitizer: the sound tests (refill threads, the mixer and the test
# backend), the transform decoder, whose long blocks are decoded on several threads, and
# DirectShow's streaming threads (capture graphs, recording, the scripted V4L2 device, the
# engine's capture texture and recording).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=build-tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV_SANITIZE=thread \
    -DTRV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target sound_tests binfile_tests platform_thread_tests \
    obr_thread_tests
mkdir -p "$build/testwork"
cd "$build/testwork"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
../tests/sound_tests --gtest_brief=1
../tests/binfile_tests --gtest_brief=1 --gtest_filter='BWTDecoder.*'
../tests/platform_thread_tests --gtest_brief=1 --gtest_filter='CaptureGraph.*:AviWriter.*:ScriptedV4l2.*:WavSource.*:GLDeviceTest.ManagedTexturesLockFromAnotherThread'
../tests/obr_thread_tests --gtest_brief=1 --gtest_filter='TextureCapture.*:VideoGrabber.Records*:VideoGrabber.Cycles*'
