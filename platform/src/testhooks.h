// Inside the layer: the frame counter that ties the test facilities together. Present counts
// frames here; the input script and the device-loss injection read it.
#pragma once

#include <stdint.h>

namespace trv {

// Number of frames presented by any device so far.
uint64_t presentedFrames();
// Called by Present after the frame is shown; returns the new count.
uint64_t countPresentedFrame();

}  // namespace trv
