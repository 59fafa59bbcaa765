#!/usr/bin/env bash
# Makes the sound fixtures of tests/sound/data with sox and oggenc, and their reference PCM
# with oggdec (Ogg) and sox (WAVE). The results are kept in the tree, so the tests do not need
# this script; run it again after changing it (the encoders are deterministic with a fixed
# serial number).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/tests/sound/data"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Ogg Vorbis: a stereo 44.1 kHz tone pair (1 s) and a mono 22.05 kHz sweep (0.5 s).
sox -q -R -D -n -r 44100 -c 2 -b 16 "$tmp/tone_stereo.wav" synth 1.0 sine 440 sine 660 gain -6
oggenc -Q --serial 4242 -q 3 -o "$out/tone_stereo.ogg" "$tmp/tone_stereo.wav"
oggdec -Q -R -o "$out/tone_stereo.pcm" "$out/tone_stereo.ogg"

sox -q -R -D -n -r 22050 -c 1 -b 16 "$tmp/sweep_mono.wav" synth 0.5 sine 200-2000 gain -6
oggenc -Q --serial 4243 -q 2 -o "$out/sweep_mono.ogg" "$tmp/sweep_mono.wav"
oggdec -Q -R -o "$out/sweep_mono.pcm" "$out/sweep_mono.ogg"

# WAVE: 16-bit stereo 44.1 kHz (0.25 s) and 8-bit mono 11.025 kHz (0.2 s); the reference is
# what sox reads as their samples.
sox -q -R -D -n -r 44100 -c 2 -b 16 -e signed "$out/chord_stereo.wav" synth 0.25 sine 1000 sine 1500 gain -3
sox -q -R -D "$out/chord_stereo.wav" -t raw "$out/chord_stereo.pcm"
sox -q -R -D -n -r 11025 -c 1 -b 8 -e unsigned "$out/square_mono8.wav" synth 0.2 square 300 gain -6
sox -q -R -D "$out/square_mono8.wav" -t raw "$out/square_mono8.pcm"

ls -l "$out"
