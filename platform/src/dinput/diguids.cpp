// The identifiers and data formats of <dinput.h>, with the platform's published values and
// layouts.
#include <dinput.h>
#include <stddef.h>

// Defines the GUIDs that name the DirectInput interfaces, the system mouse and keyboard, and the
// object types, and builds the three predefined data formats c_dfDIMouse2, c_dfDIKeyboard and
// c_dfDIJoystick2. Each format is a constant that points at an object array in this file. The
// arrays start zero-initialized and are filled by the constructor of a static object during
// dynamic initialization, so a format carries its full object list only after that has run. The
// static_asserts tie the hand-computed offsets to the state structs those formats describe.
const GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID IID_IDirectInputDevice8A = {
    0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Joystick = {0x6F1D2B70, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_XAxis = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_YAxis = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_ZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RzAxis = {0xA36D02E3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Slider = {0xA36D02E4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Button = {0xA36D02F0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_POV = {0xA36D02F2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Unknown = {0xA36D02F3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RxAxis = {0xA36D02F4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RyAxis = {0xA36D02F5, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Key = {0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

// Object flags of the velocity, acceleration and force aspects of an axis.
const DWORD ASPECT_VELOCITY = 0x00000200;
const DWORD ASPECT_ACCEL = 0x00000300;
const DWORD ASPECT_FORCE = 0x00000400;

// Type masks that accept an axis or a button of any instance; most format entries below are built
// from them.
const DWORD ANY_AXIS = DIDFT_AXIS | DIDFT_ANYINSTANCE;
const DWORD ANY_BUTTON = DIDFT_BUTTON | DIDFT_ANYINSTANCE;

// Sizes must equal the dwNumObjs of the formats below: the mouse has 3 axes + 8 buttons = 11; the
// keyboard has one entry per state byte; the joystick has 6 axes + 2 sliders + 4 POVs + 128
// buttons + 3 aspect blocks of 8 = 164.
DIOBJECTDATAFORMAT g_mouseObjects[11];
DIOBJECTDATAFORMAT g_keyboardObjects[256];
DIOBJECTDATAFORMAT g_joystickObjects[164];

// Fills the object lists before main (their addresses are fixed at compile time).
struct FormatTables {
    FormatTables() {
        DIOBJECTDATAFORMAT* m = g_mouseObjects;
        *m++ = {&GUID_XAxis, DIMOFS_X, ANY_AXIS, 0};
        *m++ = {&GUID_YAxis, DIMOFS_Y, ANY_AXIS, 0};
        *m++ = {&GUID_ZAxis, DIMOFS_Z, ANY_AXIS | DIDFT_OPTIONAL, 0};
        // Buttons 0 and 1 are required and buttons 2..7 are optional, so a two-button mouse still
        // satisfies the format.
        for (DWORD i = 0; i < 8; ++i)
            *m++ = {nullptr, DIMOFS_BUTTON0 + i, ANY_BUTTON | (i >= 2 ? DIDFT_OPTIONAL : 0), 0};

        // Entry i maps key instance i to byte i of the 256-byte keyboard state.
        for (DWORD i = 0; i < 256; ++i)
            g_keyboardObjects[i] = {&GUID_Key, i, DIDFT_BUTTON | DIDFT_OPTIONAL | DIDFT_MAKEINSTANCE(i), 0};

        DIOBJECTDATAFORMAT* j = g_joystickObjects;
        const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
        // X, Y, Z, Rx, Ry, Rz sit at offsets 0, 4, ..., 20, in the same order as the axes array.
        for (DWORD i = 0; i < 6; ++i) *j++ = {axes[i], DIJOFS_X + 4 * i, ANY_AXIS | DIDFT_OPTIONAL, 0};
        for (DWORD i = 0; i < 2; ++i) *j++ = {&GUID_Slider, (DWORD)DIJOFS_SLIDER(i), ANY_AXIS | DIDFT_OPTIONAL, 0};
        for (DWORD i = 0; i < 4; ++i)
            *j++ = {&GUID_POV, (DWORD)DIJOFS_POV(i), DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
        // Buttons get a null GUID, so any button object matches.
        for (DWORD i = 0; i < 128; ++i) *j++ = {nullptr, (DWORD)DIJOFS_BUTTON(i), ANY_BUTTON | DIDFT_OPTIONAL, 0};
        const DWORD aspects[3] = {ASPECT_VELOCITY, ASPECT_ACCEL, ASPECT_FORCE};
        // Each aspect block holds six axes and then two sliders, so slider i of a block sits at
        // start + 24 + 4 * i; for example, velocity slider 1 is at 176 + 28 = 204.
        const DWORD starts[3] = {offsetof(DIJOYSTATE2, lVX), offsetof(DIJOYSTATE2, lAX), offsetof(DIJOYSTATE2, lFX)};
        for (int a = 0; a < 3; ++a) {
            for (DWORD i = 0; i < 6; ++i)
                *j++ = {axes[i], starts[a] + 4 * i, ANY_AXIS | DIDFT_OPTIONAL, aspects[a]};
            for (DWORD i = 0; i < 2; ++i)
                *j++ = {&GUID_Slider, starts[a] + 24 + 4 * i, ANY_AXIS | DIDFT_OPTIONAL, aspects[a]};
        }
    }
};
FormatTables g_formatTables;

// The mouse state is 3 LONGs plus 8 button bytes = 20 bytes; the asserted offsets are the ones the
// joystick table above relies on.
static_assert(sizeof(DIMOUSESTATE2) == 20, "DIMOUSESTATE2 layout");
static_assert(sizeof(DIJOYSTATE2) == 272, "DIJOYSTATE2 layout");
static_assert(offsetof(DIJOYSTATE2, rgbButtons) == 48 && offsetof(DIJOYSTATE2, lVX) == 176 &&
                  offsetof(DIJOYSTATE2, lAX) == 208 && offsetof(DIJOYSTATE2, lFX) == 240,
              "DIJOYSTATE2 offsets");

}  // namespace

// Data sizes are 20, 256 and 272 bytes. The mouse and keyboard formats declare relative axes and
// the joystick format declares absolute ones.
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS,
                                   sizeof(DIMOUSESTATE2), 11, g_mouseObjects};
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256,
                                     g_keyboardObjects};
const DIDATAFORMAT c_dfDIJoystick2 = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS,
                                      sizeof(DIJOYSTATE2), 164, g_joystickObjects};
