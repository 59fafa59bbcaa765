#!/usr/bin/env bash
# The platform layer's window, message, device and pixel tests (fixed-function, compiled
# effect programs and the font) on both video paths: SDL's offscreen driver with no display at
# all, and a real X server (Xvfb through xvfb-run); the full-screen device's screen on two
# screen shapes. All of a path's cases share one process here, so a case that leaves global
# state behind shows up too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tests="$root/build/tests/platform_tests"
filter='Window*:GLDevice*:FixedFunction*:Effect*:D3DXFont*:DirectInput*:FullScreen*'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "platform: offscreen video driver, no display"
env -u DISPLAY -u WAYLAND_DISPLAY TRV_EXPECT_VIDEO_DRIVER=offscreen \
  timeout 300 "$tests" --gtest_filter="$filter" --gtest_brief=1

echo "platform: X11 under Xvfb"
TRV_VIDEO_DRIVER=x11 TRV_EXPECT_VIDEO_DRIVER=x11 \
  timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$tests" --gtest_filter="$filter" --gtest_brief=1

# The full-screen cases once more on a screen of the back buffer's shape (covered without bars).
echo "platform: full screen on X11 under Xvfb at 1024 x 768"
TRV_VIDEO_DRIVER=x11 TRV_EXPECT_VIDEO_DRIVER=x11 \
  timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" "$tests" --gtest_filter='FullScreen*' --gtest_brief=1
