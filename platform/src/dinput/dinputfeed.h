// Inside the layer: what the message queue hands to DirectInput's devices. Called on the main
// thread while events are taken in; each call reaches the acquired devices of its kind.
#pragma once

#include <windows.h>

namespace trv {
namespace dinput {

// A key went down or up (a DIK code; 0 is ignored). A down for a key already down (auto-repeat)
// is not recorded.
void feedKey(BYTE dik, bool down);
// Relative mouse movement in pixels.
void feedMouseMotion(int dx, int dy);
// Wheel movement, WHEEL_DELTA per notch.
void feedMouseWheel(int delta);
// Button 0 left, 1 right, 2 middle, 3 and 4 the side buttons.
void feedMouseButton(int button, bool down);
// The focus moved: acquired foreground devices of other windows are lost.
void focusChanged();

}  // namespace dinput
}  // namespace trv
