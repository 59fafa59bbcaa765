#!/usr/bin/env bash
# The run command: installs what is missing, builds (the player, the demo's data.dpk and the run
# folder build/run/), and plays the demo presentation from build/run. With a display it plays at
# 640 x 480 (full screen as always: the picture scaled over the whole display, its aspect kept;
# sound through SDL's audio); without one it plays headless on SDL's offscreen driver on the virtual clock and
# writes every 32nd frame to build/run/frames/ as PNG files (TRV_FRAME_DUMP_EVERY=N to change
# that). Escape ends it early; the log is
# build/run/obr.out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target run_folder
run="$root/build/run"
cd "$run"
# The player starts full screen at the configured size; here at 640 x 480.
registry="$run/registry.reg"
if [ -z "${TRV_REGISTRY:-}" ]; then
  printf '%s\n' 'Windows Registry Editor Version 5.00' \
    '[HKEY_LOCAL_MACHINE\Software\Corvane Software\Trevanto]' \
    '"ResolutionWidth"=dword:00000280' '"ResolutionHeight"=dword:000001e0' >"$registry"
  export TRV_REGISTRY="$registry"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: playing build/run/trevanto on the display"
  exec ./trevanto
fi
echo "run: no display: playing headless, frames in build/run/frames/"
rm -rf frames && mkdir frames
export TRV_VIDEO_DRIVER=offscreen TRV_VIRTUAL_CLOCK="${TRV_VIRTUAL_CLOCK:-0.03125}"
export TRV_FRAME_DUMP="$run/frames" TRV_FRAME_DUMP_EVERY="${TRV_FRAME_DUMP_EVERY:-32}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-disk}" SDL_DISKAUDIOFILE="${SDL_DISKAUDIOFILE:-$run/audio.raw}"
status=0
./trevanto || status=$?
echo "run: exit code $status, $(ls frames | wc -l) frames in build/run/frames/, log build/run/obr.out"
exit $status
