#!/usr/bin/env bash
# Makes the JPEG fixtures of tests/obr/data/pictures with cjpeg, and their reference pixels with
# djpeg (the float DCT the reader uses). The results are kept in the tree, so the tests do not
# need this script; run it again after changing it (cjpeg is deterministic).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/tests/obr/data/pictures"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A 21 x 13 colour picture (sides not a multiple of the 16 x 16 blocks): red across, green
# down, blue in a checker of 4 x 4 squares.
w=21 h=13
{
  printf 'P6\n%d %d\n255\n' "$w" "$h"
  for ((y = 0; y < h; y++)); do
    for ((x = 0; x < w; x++)); do
      r=$((x * 255 / (w - 1))) g=$((y * 255 / (h - 1))) b=$(( ((x / 4 + y / 4) % 2) * 200 + 20 ))
      printf "\\x$(printf %02x $r)\\x$(printf %02x $g)\\x$(printf %02x $b)"
    done
  done
} >"$tmp/colour.ppm"

cjpeg -quality 90 -outfile "$out/colour.jpg" "$tmp/colour.ppm"
cjpeg -quality 90 -progressive -outfile "$out/progressive.jpg" "$tmp/colour.ppm"
cjpeg -quality 90 -grayscale -outfile "$out/grey.jpg" "$tmp/colour.ppm"
for name in colour progressive grey; do
  djpeg -dct float -pnm -outfile "$out/$name.pnm" "$out/$name.jpg"
done

ls -l "$out"
