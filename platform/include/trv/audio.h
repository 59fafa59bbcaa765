// The output backends of the layer's DirectSound, and the controls of its test backend.
//
// Backends (the setting TRV_AUDIO, read once, at the first use of DirectSound):
//   "sdl"  (default) SDL2 audio: the devices SDL lists; SDL_AUDIODRIVER=disk with
//          SDL_DISKAUDIOFILE writes what is heard to a file.
//   "test" no audio thread and no SDL: one output device, "Test Output", whose mixer runs only
//          when audioTestMix is called, so a test moves the cursors by hand.
//   "none" no output device: the enumeration is empty and DirectSoundCreate8 fails.
// The output is 44.1 kHz, 16-bit signed stereo in every backend.
#pragma once

#include <stdint.h>

namespace trv {

const int AUDIO_OUTPUT_RATE = 44100;

// Selects the backend by name for the devices opened from now on (devices already open keep
// theirs); false for an unknown name. Overrides the setting.
bool audioSelectBackend(const char* name);

// The name of the backend in use.
const char* audioBackendName();

// Test backend: runs the mixer of the most recently opened test device that is still open for
// the given number of output frames, and copies them (interleaved left, right) to out when it is
// not null. False when no test device is open.
bool audioTestMix(int frames, int16_t* out);

// Test backend: every secondary buffer of the most recently opened test device becomes lost
// (Lock and Play answer DSERR_BUFFERLOST until Restore), as after a loss of focus on the
// platform. False when no test device is open.
bool audioTestLoseBuffers();

// Test backend: how many buffers the most recently opened test device mixes now (playing ones).
int audioTestPlayingBuffers();

}  // namespace trv
