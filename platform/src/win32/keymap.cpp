/*
 * Holds a fixed table of physical keys and answers lookups on it in both directions. Each row ties
 * an SDL scancode to a platform virtual-key code, a set-1 scan code and an extended flag, and for
 * the Ctrl, Shift and Alt keys also to a side-specific virtual key. A second table of spellings
 * lets vkFromName turn text, such as key names in an input script, into virtual keys. dikOfKey
 * derives DirectInput codes from a row, and characterOfVk gives the US-layout character a key
 * types. Lookups are linear scans of the static tables, and nothing is built or changed at run
 * time.
 */
#include "win32/keymap.h"

#include <stdlib.h>
#include <string.h>

namespace trv {
namespace win {

namespace {

// One row per physical key: scancode, virtual key, set-1 scan code, extended, side key.
const KeyInfo KEYS[] = {
    {SDL_SCANCODE_A, 'A', 0x1E, false, 0},          {SDL_SCANCODE_B, 'B', 0x30, false, 0},
    {SDL_SCANCODE_C, 'C', 0x2E, false, 0},          {SDL_SCANCODE_D, 'D', 0x20, false, 0},
    {SDL_SCANCODE_E, 'E', 0x12, false, 0},          {SDL_SCANCODE_F, 'F', 0x21, false, 0},
    {SDL_SCANCODE_G, 'G', 0x22, false, 0},          {SDL_SCANCODE_H, 'H', 0x23, false, 0},
    {SDL_SCANCODE_I, 'I', 0x17, false, 0},          {SDL_SCANCODE_J, 'J', 0x24, false, 0},
    {SDL_SCANCODE_K, 'K', 0x25, false, 0},          {SDL_SCANCODE_L, 'L', 0x26, false, 0},
    {SDL_SCANCODE_M, 'M', 0x32, false, 0},          {SDL_SCANCODE_N, 'N', 0x31, false, 0},
    {SDL_SCANCODE_O, 'O', 0x18, false, 0},          {SDL_SCANCODE_P, 'P', 0x19, false, 0},
    {SDL_SCANCODE_Q, 'Q', 0x10, false, 0},          {SDL_SCANCODE_R, 'R', 0x13, false, 0},
    {SDL_SCANCODE_S, 'S', 0x1F, false, 0},          {SDL_SCANCODE_T, 'T', 0x14, false, 0},
    {SDL_SCANCODE_U, 'U', 0x16, false, 0},          {SDL_SCANCODE_V, 'V', 0x2F, false, 0},
    {SDL_SCANCODE_W, 'W', 0x11, false, 0},          {SDL_SCANCODE_X, 'X', 0x2D, false, 0},
    {SDL_SCANCODE_Y, 'Y', 0x15, false, 0},          {SDL_SCANCODE_Z, 'Z', 0x2C, false, 0},
    {SDL_SCANCODE_1, '1', 0x02, false, 0},          {SDL_SCANCODE_2, '2', 0x03, false, 0},
    {SDL_SCANCODE_3, '3', 0x04, false, 0},          {SDL_SCANCODE_4, '4', 0x05, false, 0},
    {SDL_SCANCODE_5, '5', 0x06, false, 0},          {SDL_SCANCODE_6, '6', 0x07, false, 0},
    {SDL_SCANCODE_7, '7', 0x08, false, 0},          {SDL_SCANCODE_8, '8', 0x09, false, 0},
    {SDL_SCANCODE_9, '9', 0x0A, false, 0},          {SDL_SCANCODE_0, '0', 0x0B, false, 0},
    {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false, 0},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false, 0},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false, 0},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F, false, 0},
    {SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false, 0},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false, 0},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, false, 0},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false, 0},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B, false, 0},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B, false, 0},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false, 0},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false, 0},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false, 0},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33, false, 0},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, false, 0},
    {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, false, 0},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false, 0},
    {SDL_SCANCODE_F1, VK_F1, 0x3B, false, 0},       {SDL_SCANCODE_F2, VK_F2, 0x3C, false, 0},
    {SDL_SCANCODE_F3, VK_F3, 0x3D, false, 0},       {SDL_SCANCODE_F4, VK_F4, 0x3E, false, 0},
    {SDL_SCANCODE_F5, VK_F5, 0x3F, false, 0},       {SDL_SCANCODE_F6, VK_F6, 0x40, false, 0},
    {SDL_SCANCODE_F7, VK_F7, 0x41, false, 0},       {SDL_SCANCODE_F8, VK_F8, 0x42, false, 0},
    {SDL_SCANCODE_F9, VK_F9, 0x43, false, 0},       {SDL_SCANCODE_F10, VK_F10, 0x44, false, 0},
    {SDL_SCANCODE_F11, VK_F11, 0x57, false, 0},     {SDL_SCANCODE_F12, VK_F12, 0x58, false, 0},
    {SDL_SCANCODE_F13, VK_F13, 0x64, false, 0},     {SDL_SCANCODE_F14, VK_F14, 0x65, false, 0},
    {SDL_SCANCODE_F15, VK_F15, 0x66, false, 0},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true, 0},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, false, 0},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false, 0},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true, 0},
    {SDL_SCANCODE_HOME, VK_HOME, 0x47, true, 0},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true, 0},
    {SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true, 0},
    {SDL_SCANCODE_END, VK_END, 0x4F, true, 0},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true, 0},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true, 0},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true, 0},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true, 0},
    {SDL_SCANCODE_UP, VK_UP, 0x48, true, 0},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true, 0},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true, 0},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false, 0},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false, 0},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false, 0},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true, 0},
    {SDL_SCANCODE_KP_1, VK_NUMPAD1, 0x4F, false, 0}, {SDL_SCANCODE_KP_2, VK_NUMPAD2, 0x50, false, 0},
    {SDL_SCANCODE_KP_3, VK_NUMPAD3, 0x51, false, 0}, {SDL_SCANCODE_KP_4, VK_NUMPAD4, 0x4B, false, 0},
    {SDL_SCANCODE_KP_5, VK_NUMPAD5, 0x4C, false, 0}, {SDL_SCANCODE_KP_6, VK_NUMPAD6, 0x4D, false, 0},
    {SDL_SCANCODE_KP_7, VK_NUMPAD7, 0x47, false, 0}, {SDL_SCANCODE_KP_8, VK_NUMPAD8, 0x48, false, 0},
    {SDL_SCANCODE_KP_9, VK_NUMPAD9, 0x49, false, 0}, {SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52, false, 0},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53, false, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56, false, 0},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true, 0},
    {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false, VK_LCONTROL},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false, VK_LSHIFT},
    {SDL_SCANCODE_LALT, VK_MENU, 0x38, false, VK_LMENU},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true, 0},
    {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true, VK_RCONTROL},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false, VK_RSHIFT},
    {SDL_SCANCODE_RALT, VK_MENU, 0x38, true, VK_RMENU},
    {SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true, 0},
};

// Pairs an accepted spelling with its virtual key; several spellings may share a code, as BACK and
// BACKSPACE do.
struct KeyName {
    const char* name;
    BYTE vk;
};

// Compared case-insensitively after an optional VK_ prefix is removed, so "pageup", "PageUp" and
// "VK_PRIOR" all resolve to VK_PRIOR.
const KeyName NAMES[] = {
    {"BACK", VK_BACK},       {"BACKSPACE", VK_BACK}, {"TAB", VK_TAB},         {"RETURN", VK_RETURN},
    {"ENTER", VK_RETURN},    {"SHIFT", VK_SHIFT},    {"CONTROL", VK_CONTROL}, {"CTRL", VK_CONTROL},
    {"MENU", VK_MENU},       {"ALT", VK_MENU},       {"PAUSE", VK_PAUSE},     {"ESCAPE", VK_ESCAPE},
    {"ESC", VK_ESCAPE},      {"SPACE", VK_SPACE},    {"PRIOR", VK_PRIOR},     {"PAGEUP", VK_PRIOR},
    {"NEXT", VK_NEXT},       {"PAGEDOWN", VK_NEXT},  {"END", VK_END},         {"HOME", VK_HOME},
    {"LEFT", VK_LEFT},       {"UP", VK_UP},          {"RIGHT", VK_RIGHT},     {"DOWN", VK_DOWN},
    {"INSERT", VK_INSERT},   {"DELETE", VK_DELETE},  {"ADD", VK_ADD},         {"SUBTRACT", VK_SUBTRACT},
    {"MULTIPLY", VK_MULTIPLY}, {"DIVIDE", VK_DIVIDE}, {"DECIMAL", VK_DECIMAL},
    {"LSHIFT", VK_LSHIFT},   {"RSHIFT", VK_RSHIFT},  {"LCONTROL", VK_LCONTROL}, {"RCONTROL", VK_RCONTROL},
    {"LMENU", VK_LMENU},     {"RMENU", VK_RMENU},
};

}  // namespace

// Returns a pointer into the static table, valid for the whole run; a scancode not listed in the
// table gives null.
const KeyInfo* keyInfoOfScancode(SDL_Scancode scancode) {
    for (const KeyInfo& k : KEYS)
        if (k.scancode == scancode) return &k;
    return nullptr;
}

// Returns a copy rather than a pointer, so an unknown code can still come back as a synthesized
// row.
KeyInfo keyInfoOfVk(BYTE vk) {
    // Side-specific codes map to their physical key but report the generic code.
    for (const KeyInfo& k : KEYS)
        if (k.sideVk && k.sideVk == vk) return k;
    // Where several rows share a generic code, the first in table order wins. VK_RETURN gives the
    // main Return key rather than keypad Enter, and VK_SHIFT gives left Shift, because those rows
    // come earlier.
    for (const KeyInfo& k : KEYS)
        if (k.vk == vk) return k;
    // An unknown code keeps its virtual key with scan code 0, so window messages still carry the
    // code while dikOfKey gives 0 for it.
    return {SDL_SCANCODE_UNKNOWN, vk, 0, false, 0};
}

// Right Ctrl has scan 0x1D and is extended, so it gives 0x9D; left Ctrl gives 0x1D unchanged.
BYTE dikOfKey(const KeyInfo& key) {
    if (key.scan == 0) return 0;
    // Pause and NumLock are caught before the general rule because their rows would otherwise give
    // 0x45 and 0xC5, the opposite way round.
    if (key.vk == VK_PAUSE) return 0xC5;
    if (key.vk == VK_NUMLOCK) return 0x45;
    return (BYTE)(key.scan | (key.extended ? 0x80 : 0));
}

// An index at or past keyCount makes keyAt return row 0 rather than fail, so callers should loop
// below keyCount.
size_t keyCount() { return sizeof(KEYS) / sizeof(KEYS[0]); }
const KeyInfo& keyAt(size_t index) { return KEYS[index < keyCount() ? index : 0]; }

int vkFromName(const char* name) {
    if (!name || !*name) return -1;
    // The hex form must be the whole string and lie within 1..255, so "0x00" and "0x1FF" both give
    // -1.
    if (name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        char* end = nullptr;
        long v = strtol(name, &end, 16);
        return (end && !*end && v > 0 && v < 256) ? (int)v : -1;
    }
    // The VK_ prefix is matched case-sensitively; the rest of the name is not.
    const char* n = (strncmp(name, "VK_", 3) == 0) ? name + 3 : name;
    // A single uppercase letter or digit is its own virtual key, since those codes equal the ASCII
    // characters; lowercase letters are upper-cased on the next line.
    if (n[1] == 0 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= '0' && n[0] <= '9'))) return n[0];
    if (n[1] == 0 && n[0] >= 'a' && n[0] <= 'z') return n[0] - 'a' + 'A';
    // atoi reads the digits after F, so "F12" gives VK_F1 + 11. "F16" and above fall through to
    // the name table, find nothing and give -1.
    if ((n[0] == 'F' || n[0] == 'f') && n[1] >= '1' && n[1] <= '9') {
        int f = atoi(n + 1);
        if (f >= 1 && f <= 15) return VK_F1 + f - 1;
    }
    for (const KeyName& k : NAMES)
        if (_stricmp(k.name, n) == 0) return k.vk;
    return -1;
}

// With Ctrl held, letters give control codes 1 to 26 (Ctrl+C gives 3) and every other key gives 0.
int characterOfVk(BYTE vk, bool shift, bool ctrl) {
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl) return vk - 'A' + 1;
        return shift ? vk : vk - 'A' + 'a';
    }
    if (ctrl) return 0;
    // Shifted digits index the string of symbols printed above the digit row, so Shift+2 takes
    // index 2, '@'.
    if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
    // Numpad digits ignore Shift and always give their digit.
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + vk - VK_NUMPAD0;
    switch (vk) {
        case VK_SPACE: return ' ';
        // Return, including keypad Enter (which shares VK_RETURN), gives a carriage return rather
        // than a line feed.
        case VK_RETURN: return '\r';
        case VK_BACK: return 8;
        case VK_TAB: return 9;
        case VK_ESCAPE: return 27;
        case VK_MULTIPLY: return '*';
        case VK_ADD: return '+';
        case VK_SUBTRACT: return '-';
        case VK_DECIMAL: return '.';
        case VK_DIVIDE: return '/';
        // The OEM codes follow the US-layout positions assigned in the key table; for example,
        // VK_OEM_1 is the semicolon key there.
        case VK_OEM_1: return shift ? ':' : ';';
        case VK_OEM_PLUS: return shift ? '+' : '=';
        case VK_OEM_COMMA: return shift ? '<' : ',';
        case VK_OEM_MINUS: return shift ? '_' : '-';
        case VK_OEM_PERIOD: return shift ? '>' : '.';
        case VK_OEM_2: return shift ? '?' : '/';
        case VK_OEM_3: return shift ? '~' : '`';
        case VK_OEM_4: return shift ? '{' : '[';
        case VK_OEM_5: return shift ? '|' : '\\';
        case VK_OEM_6: return shift ? '}' : ']';
        case VK_OEM_7: return shift ? '"' : '\'';
        // Keys with no character, such as arrows and function keys, give 0, and TranslateMessage
        // then posts no character message.
        default: return 0;
    }
}

}  // namespace win
}  // namespace trv
