#!/usr/bin/env bash
# The platform layer's window, message, device and pixel tests (fixed-function, compiled
# effect programs and the font) on both video paths: SDL's offscreen driver with no display at
# all, and a real X server (Xvfb through xvfb-run). All of a path's cases share one process
# here, so a case that leaves global state behind shows up too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tests="$root/build/tests/platform_tests"
filter='Window*:GLDevice*:FixedFunction*:Effect*:D3DXFont*:DirectInput*'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "platform: offscreen video driver, no display"
env -u DISPLAY -u WAYLAND_DISPLAY TRV_EXPECT_VIDEO_DRIVER=offscreen \
  timeout 300 "$tests" --gtest_filter="$filter" --gtest_brief=1

echo "platform: X11 under Xvfb"
TRV_VIDEO_DRIVER=x11 TRV_EXPECT_VIDEO_DRIVER=x11 \
  timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$tests" --gtest_filter="$filter" --gtest_brief=1
