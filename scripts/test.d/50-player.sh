#!/usr/bin/env bash
# The player end to end: build/run/trevanto plays the demo headless (SDL's offscreen driver) on
# the virtual clock (1/32 s per presented frame, exact in binary) at 640 x 480 from a registry
# file, with SDL's disk audio driver. Frame k shows presentation time (k - 1) / 32, so the intro
# fills frames 1-116, the main scene starts at frame 117 and the presentation ends after frame
# 1985. The number of Presents of a run is read from the frame dump: frame N is there, N + 1 not.
# Each run starts in a fresh folder holding only data.dpk and the effect files.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
run_dir="$root/build/run"
asan_run_dir="$root/build-asan/run"
dpak="$root/build/tools/dpak/dpak"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "player: FAILED: $*" >&2; exit 1; }

registry="$work/640x480.reg"
printf '%s\n' 'Windows Registry Editor Version 5.00' \
  '[HKEY_LOCAL_MACHINE\Software\Corvane Software\Trevanto]' \
  '"ResolutionWidth"=dword:00000280' '"ResolutionHeight"=dword:000001e0' >"$registry"

# fresh NAME [FROM]: a folder with data.dpk and the effect files of the run folder FROM.
fresh() {
  local dir="$work/$1" from="${2:-$run_dir}"
  mkdir -p "$dir/dump"
  cp "$from/data.dpk" "$from"/*.fx "$from"/*.fxh "$dir/"
  echo "$dir"
}

# play DIR FRAMES [ENV...]: runs the player in DIR headless, dumping the listed frames; the exit
# code goes to DIR/rc. The player of the folder's tree is given by PLAYER (default build/run).
play() {
  local dir="$1" frames="$2"
  shift 2
  (cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY TRV_VIDEO_DRIVER=offscreen \
     TRV_VIRTUAL_CLOCK=0.03125 TRV_REGISTRY="$registry" TRV_FRAME_DUMP="$dir/dump" \
     TRV_FRAME_DUMP_FRAMES="$frames" TRV_CRT_REPORT_FILE="$dir/crt.txt" \
     SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/audio.raw" "$@" \
     timeout 600 "${PLAYER:-$run_dir/trevanto}" >"$dir/stdout.txt" 2>"$dir/stderr.txt"; echo $? >"$dir/rc")
  [ "$(cat "$dir/rc")" = 0 ] || fail "$dir: exit code $(cat "$dir/rc")"
}

dump() { printf '%s/dump/frame%06d.png' "$1" "$2"; }
# presents DIR N: exactly N frames were presented (N dumped, N + 1 not).
presents() {
  [ -f "$(dump "$1" "$2")" ] || fail "$1: frame $2 was not presented"
  [ ! -f "$(dump "$1" $(($2 + 1)))" ] || fail "$1: more than $2 frames were presented"
}
colours() { identify -format '%k' "$1"; }
size() { identify -format '%wx%h' "$1"; }
not_blank() { [ "$(colours "$(dump "$1" "$2")")" -gt 1 ] || fail "$1: frame $2 is blank"; }
# differing A B: the number of pixels that differ by more than 3% in some channel.
differing() { compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 | sed 's/ .*//' || true; }
same() {
  local d
  d=$(differing "$1" "$2")
  [ "$d" -le "${3:-0}" ] || fail "$1 and $2 differ in $d pixels"
}
differ() { [ "$(differing "$1" "$2")" -gt 0 ] || fail "$1 and $2 are the same"; }

echo "player: plain run"
plain=$(fresh plain)
play "$plain" 1,116,117,300,450,601,961,1985,1986
presents "$plain" 1985
for k in 1 116 117 961 1985; do not_blank "$plain" $k; done
differ "$(dump "$plain" 116)" "$(dump "$plain" 117)"
differ "$(dump "$plain" 117)" "$(dump "$plain" 300)"
differ "$(dump "$plain" 300)" "$(dump "$plain" 450)"
differ "$(dump "$plain" 450)" "$(dump "$plain" 601)"
[ "$(size "$(dump "$plain" 1)")" = 640x480 ] || fail "plain: not 640 x 480"
# The log: adapters, both scenes, the main loop, and the profiler report last.
log="$plain/obr.out"
grep -n -e '^Number of Adapters' -e '^loadLWS: loading "d:\\ossa\\intro.lws"' \
  -e '^loadLWS: loading "d:\\ossa\\main.lws"' -e '^entering main loop\.\.\.$' \
  -e '^----------- Profiling report' "$log" | cut -d: -f2- | cut -c1-20 >"$work/order"
printf '%s\n' 'Number of Adapters: ' 'loadLWS: loading "d:' 'loadLWS: loading "d:' \
  'entering main loop..' '----------- Profilin' | diff - "$work/order" >/dev/null || fail "plain: log lines out of order"
[ "$(tail -n 1 "$log" | cut -d: -f1 | tr -d ' ')" = CameraSceneCollision ] || fail "plain: the profiler report is not last"
for line in 'maximum memory allocated: ' 'maximum memory alloc count: ' 'overall memory alloc count: '; do
  grep -q "$line[0-9]" "$plain/crt.txt" || fail "plain: no \"$line\" in the report file"
done
# The song is heard once the archive holds it.
if "$dpak" list "$plain/data.dpk" | grep -qi 'music\.ogg'; then
  python3 - "$plain/audio.raw" <<'EOF' || fail "plain: the disk audio file is silent"
import sys
data = open(sys.argv[1], 'rb').read()
sys.exit(0 if any(b != 0 for b in data) else 1)
EOF
else
  echo "player: (the archive holds no music.ogg: the audio check is skipped)"
fi

echo "player: a second run in the same folder (the written-back .dds pictures)"
mv "$plain/dump" "$plain/dump1" && mkdir "$plain/dump"
play "$plain" 1,117,961,1985,1986
presents "$plain" 1985
for k in 1 117 961 1985; do same "$(dump "$plain" $k)" "$plain/dump1/$(basename "$(dump "$plain" $k)")" 3000; done
rm -rf "$plain/dump" && mv "$plain/dump1" "$plain/dump"

echo "player: the written-back .dds pictures packed into the archive are read in place of the pictures"
ls "$plain/pics/"*.dds >/dev/null 2>&1 || fail "plain: no picture was written back"
packed=$(fresh packed)
"$dpak" extract "$packed/data.dpk" -C "$packed/x" >/dev/null
mkdir -p "$packed/x/pictures"
mv "$packed/x/pics" "$packed/x/pictures/pics"
cp "$plain/pics/"*.dds "$packed/x/pictures/pics/"
rm "$packed/data.dpk"
"$dpak" pack "$packed/data.dpk" --name-prefix 'D:\ossa\' "$packed/x/ossa" --name-prefix "" "$packed/x/pictures" >/dev/null
rm -rf "$packed/x"
play "$packed" 1,117,961,1985,1986
presents "$packed" 1985
for name in $(cd "$plain/pics" && ls *.dds); do
  picture="pics\\${name%.dds}"
  grep -qF "opening \"$picture.dds\" from archive" "$packed/crt.txt" || fail "packed: $name was not read"
  ! grep -qF "opening \"$picture\" from archive" "$packed/crt.txt" || fail "packed: ${name%.dds} was decoded"
done
[ ! -e "$packed/pics" ] || fail "packed: pictures were written back again"
for k in 1 117 961 1985; do same "$(dump "$packed" $k)" "$(dump "$plain" $k)"; done

echo "player: the device lost after frame 600"
lost=$(fresh lost)
play "$lost" 601,961,1985,1986 TRV_LOSE_DEVICE_AT=600
presents "$lost" 1985
for k in 601 961 1985; do same "$(dump "$lost" $k)" "$(dump "$plain" $k)" 3000; done

echo "player: Escape held at 300"
escape=$(fresh escape)
play "$escape" 300,301 TRV_INPUT_SCRIPT="300 down ESCAPE; 301 up ESCAPE"
presents "$escape" 300

echo "player: Escape pressed and released in one drain at 300 (not seen)"
press=$(fresh press)
play "$press" 1985,1986 TRV_INPUT_SCRIPT="300 press ESCAPE" TRV_AUDIO=none
presents "$press" 1985
echo "player: TRV_AUDIO=none gives the same frames"
same "$(dump "$press" 1985)" "$(dump "$plain" 1985)"

echo "player: Down at 50, Escape at 400"
still=$(fresh still)
play "$still" 50,51,200,400,401 TRV_INPUT_SCRIPT="50 down DOWN; 51 up DOWN; 400 down ESCAPE"
presents "$still" 400
same "$(dump "$still" 51)" "$(dump "$still" 200)"
same "$(dump "$still" 51)" "$(dump "$still" 400)"
differ "$(dump "$still" 400)" "$(dump "$plain" 117)"

echo "player: Right at 10 (speed 1.5)"
fast=$(fresh fast)
play "$fast" 1327,1328 TRV_INPUT_SCRIPT="10 down RIGHT; 11 up RIGHT"
presents "$fast" 1327

echo "player: Alt+Enter at 200-201 without a registry file, Escape at 260"
toggle=$(fresh toggle)
play "$toggle" 1,201,202,260,261 TRV_REGISTRY="$work/none.reg" \
  TRV_INPUT_SCRIPT="200 down ALT; 201 down RETURN; 202 up RETURN; 202 up ALT; 260 down ESCAPE"
presents "$toggle" 260
[ "$(size "$(dump "$toggle" 1)")" = 1024x768 ] || fail "toggle: frame 1 is not 1024 x 768"
[ "$(size "$(dump "$toggle" 201)")" = 1024x768 ] || fail "toggle: frame 201 is not 1024 x 768"
[ "$(size "$(dump "$toggle" 202)")" = 640x480 ] || fail "toggle: frame 202 is not 640 x 480"
[ "$(size "$(dump "$toggle" 260)")" = 640x480 ] || fail "toggle: frame 260 is not 640 x 480"

echo "player: 2 and F at 100, Escape at 160"
modes=$(fresh modes)
play "$modes" 100,101,160,161 TRV_INPUT_SCRIPT="100 down 2; 100 down F; 101 up 2; 101 up F; 160 down ESCAPE"
presents "$modes" 160
[ "$(size "$(dump "$modes" 100)")" = 640x480 ] || fail "modes: frame 100 is not 640 x 480"
[ "$(size "$(dump "$modes" 101)")" = 1024x768 ] || fail "modes: frame 101 is not 1024 x 768"
not_blank "$modes" 101
not_blank "$modes" 160
grep -q 'standard.fx' "$modes/obr.out" || fail "modes: no effect file in the log"

echo "player: no data.dpk"
empty="$work/empty"
mkdir -p "$empty/dump"
cp "$run_dir"/*.fx "$run_dir"/*.fxh "$empty/"
play "$empty" 1
[ ! -f "$(dump "$empty" 1)" ] || fail "empty: a frame was presented"
grep -q 'data.dpk' "$empty/obr.out" || fail "empty: obr.out does not name data.dpk"
! grep -q 'entering main loop' "$empty/obr.out" || fail "empty: the main loop ran"

echo "player: a short run full screen under Xvfb (1280 x 1024: the picture over the screen, bars above and below)"
window=$(fresh window)
# Inside the X server: the player, standing still from frame 3 on (Down); once frame 40 is
# dumped, the screen is read and Escape held on the server's keyboard for a moment (a press and
# release within one drain of the messages is not seen; the script's Escape at 3000 ends a run
# whose keys got lost).
cat >"$window/screen.sh" <<'EOF'
"$1" >"$2/stdout.txt" 2>&1 &
player=$!
for _ in $(seq 1 1200); do [ -f "$2/dump/frame000040.png" ] && break; sleep 0.05; done
sleep 0.2
import -window root "$2/screen.png"
xdotool keydown Escape && sleep 0.3 && xdotool keyup Escape
wait $player
EOF
(cd "$window" && TRV_VIDEO_DRIVER=x11 TRV_VIRTUAL_CLOCK=0.03125 TRV_REGISTRY="$registry" \
   TRV_INPUT_SCRIPT="2 down DOWN; 3 up DOWN; 3000 down ESCAPE" TRV_AUDIO=none TRV_FRAME_DUMP="$window/dump" \
   TRV_FRAME_DUMP_FRAMES=40,3000 TRV_CRT_REPORT_FILE="$window/crt.txt" \
   timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$window/screen.sh" "$run_dir/trevanto" "$window") ||
  fail "window: exit code $?"
[ -f "$(dump "$window" 40)" ] || fail "window: frame 40 was not presented"
[ ! -f "$(dump "$window" 3000)" ] || fail "window: Escape typed on the X server did not end the run"
! grep -q 'Detected memory leaks' "$window/crt.txt" || fail "window: the debug heap lists leaks"
[ "$(size "$window/screen.png")" = 1280x1024 ] || fail "window: the screenshot is not of the screen"
# The frame scaled twice (linearly) into 1280 x 960, centred between black bars of 32 rows.
convert "$(dump "$window" 40)" -filter Triangle -resize 1280x960 -background black -gravity center \
  -extent 1280x1024 "$window/expected.png"
same "$window/screen.png" "$window/expected.png" 100

if [ -x "$asan_run_dir/trevanto" ]; then
  echo "player: AddressSanitizer build, Escape at 150"
  asan=$(fresh asan "$asan_run_dir")
  PLAYER="$asan_run_dir/trevanto"
  play "$asan" 150,151 TRV_INPUT_SCRIPT="150 down ESCAPE" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1
  PLAYER=
  presents "$asan" 150
  ! grep -q 'Detected memory leaks' "$asan/crt.txt" || fail "asan: the debug heap lists leaks"
else
  echo "player: (no build-asan/run/trevanto: the AddressSanitizer run is skipped)"
fi
echo "player: all runs passed"
