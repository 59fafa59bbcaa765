// Inside the layer: the keyboard table from SDL scancodes to the platform's virtual-key codes
// and set-1 scan codes (US layout), used for window messages and the input script.
#pragma once

#include <SDL2/SDL.h>
#include <windows.h>

namespace trv {
namespace win {

struct KeyInfo {
    SDL_Scancode scancode;
    BYTE vk;       // what wParam carries (VK_SHIFT for both shift keys, ...)
    BYTE scan;     // set-1 scan code (lParam bits 16-23)
    bool extended; // lParam bit 24
    BYTE sideVk;   // VK_LSHIFT / VK_RCONTROL ... for the modifier keys, else 0
};

// The key of an SDL scancode, or null for keys the layer does not map.
const KeyInfo* keyInfoOfScancode(SDL_Scancode scancode);
// The first key producing a virtual key (a key with scan code 0 for unknown codes).
KeyInfo keyInfoOfVk(BYTE vk);
// Virtual key from a name: "ESCAPE", "RETURN", "LEFT", "F5", "A", "7", "0x1B"; -1 if unknown.
int vkFromName(const char* name);
// DirectInput's code of a key: its set-1 scan code, 0x80 added for extended keys (Pause, whose
// scan code is NumLock's, is 0xC5 and NumLock 0x45). 0 for a key without a scan code.
BYTE dikOfKey(const KeyInfo& key);
// The rows of the table, for listing the keys a keyboard has.
size_t keyCount();
const KeyInfo& keyAt(size_t index);
// The character a key types (US layout) with Shift / Ctrl held, or 0 for none.
int characterOfVk(BYTE vk, bool shift, bool ctrl);

}  // namespace win
}  // namespace trv
