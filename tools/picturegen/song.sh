#!/bin/sh
# song.sh OUT.ogg: the demo's song, 64 s of stereo 44.1 kHz made with sox and encoded by oggenc
# with a fixed serial number, so that every build packs the same bytes.
#
# 32 bars of 2 s over the chords Am, F, C and G: a pad alone for four bars, then the bass, then
# an arpeggio, and the last four bars without the bass, fading out.
set -eu
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox="sox -q -R -r 44100 -c 1 -b 16"

# chord: name, three pad notes, the bass note and four arpeggio notes (semitones from A 440)
while read -r name p1 p2 p3 bass a1 a2 a3 a4; do
  $sox -n "$work/$name-pad.wav" synth 2 sine "%$p1" synth 2 sine mix "%$p2" \
      synth 2 sine mix "%$p3" synth 2 triangle mix "%$((p1 - 12))" fade q 0.4 2 0.8 vol 0.22
  $sox -n "$work/$name-bass.wav" synth 0.5 pluck "%$bass" fade 0 0.5 0.4 vol 0.55 repeat 3
  for n in 1 2 3 4; do
    eval note=\$a$n
    $sox -n "$work/$name-arp$n.wav" synth 0.25 pluck "%$note" fade 0 0.25 0.2 vol 0.3
  done
  $sox "$work/$name-arp1.wav" "$work/$name-arp2.wav" "$work/$name-arp3.wav" \
      "$work/$name-arp4.wav" "$work/$name-arp.wav" repeat 1
  $sox -n "$work/$name-silence.wav" trim 0 2
  $sox -m "$work/$name-pad.wav" "$work/$name-silence.wav" "$work/$name-A.wav"
  $sox -m "$work/$name-pad.wav" "$work/$name-bass.wav" "$work/$name-B.wav"
  $sox -m "$work/$name-pad.wav" "$work/$name-bass.wav" "$work/$name-arp.wav" "$work/$name-C.wav"
  $sox -m "$work/$name-pad.wav" "$work/$name-arp.wav" "$work/$name-D.wav"
done <<CHORDS
am -12 -9 -5 -24 0 3 7 3
f -16 -12 -9 -28 -4 0 3 0
c -9 -5 -2 -21 3 7 10 7
g -14 -10 -7 -26 -2 2 5 2
CHORDS

bars=""
for section in A B B C C C C D; do
  for chord in am f c g; do bars="$bars $work/$chord-$section.wav"; done
done
# shellcheck disable=SC2086
$sox $bars "$work/mono.wav"
sox -q -R "$work/mono.wav" -c 2 "$work/song.wav" remix 1 1 reverb 35 50 70 100 12 \
    trim 0 64 fade t 0 64 4 norm -1
oggenc -Q -s 1962 -q 4 -o "$out" "$work/song.wav"
