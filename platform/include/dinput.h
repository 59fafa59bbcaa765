// <dinput.h>: DirectInput 8 of the platform layer over SDL2: the system mouse, the system
// keyboard and SDL's joysticks and game controllers.
//
// Where the data comes from: keyboard and mouse records are fed by the SDL events the message
// queue takes in (PeekMessageA / GetMessageA, and GetDeviceData, GetDeviceState and Poll, which
// take in the pending events themselves), and by the input script (TRV_INPUT_SCRIPT), exactly as
// the window messages are. A controller is read from SDL's joystick state when it is polled.
//
// Foreground: a device with DISCL_FOREGROUND records only while its cooperative window has the
// focus. Acquire without the focus answers DIERR_OTHERAPPHASPRIO. When the window loses the
// focus, an acquired foreground device is unacquired and its buffer emptied; the next read
// answers DIERR_INPUTLOST once, later reads DIERR_NOTACQUIRED until it is acquired again. An
// exclusive foreground mouse switches SDL's relative mouse mode on while it is acquired.
//
// Data formats: c_dfDIMouse2, c_dfDIKeyboard and c_dfDIJoystick2 (the published layouts: 20,
// 256 and 272 bytes); SetDataFormat takes these objects only (others: DIERR_INVALIDPARAM).
//
// Threading: main thread only (the thread that runs the message queue).
//
// Ownership: COM reference counts. A device keeps its DirectInput object alive; Release of the
// last reference of a device unacquires it.
#pragma once

#include "unknwn.h"
#include "windows.h"

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif

// --- results ----------------------------------------------------------------------------------

#define MAKE_DIHRESULT(code) MAKE_HRESULT(1, 4, code)
#define DI_OK S_OK
#define DI_NOTATTACHED S_FALSE
#define DI_BUFFEROVERFLOW S_FALSE  // a success: records were read, older ones were lost
#define DI_PROPNOEFFECT S_FALSE
#define DI_NOEFFECT S_FALSE
#define DI_POLLEDDEVICE ((HRESULT)0x00000002L)
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047Eu)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481u)
#define DIERR_BADDRIVERVER ((HRESULT)0x80070077u)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154u)
#define DIERR_NOTFOUND ((HRESULT)0x80070002u)
#define DIERR_OBJECTNOTFOUND ((HRESULT)0x80070002u)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_GENERIC E_FAIL
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015u)
#define DIERR_ALREADYINITIALIZED ((HRESULT)0x800704DFu)
#define DIERR_NOAGGREGATION CLASS_E_NOAGGREGATION
#define DIERR_OTHERAPPHASPRIO E_ACCESSDENIED
#define DIERR_INPUTLOST ((HRESULT)0x8007001Eu)
#define DIERR_ACQUIRED ((HRESULT)0x800700AAu)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000Cu)
#define DIERR_READONLY E_ACCESSDENIED
#define DIERR_HANDLEEXISTS E_ACCESSDENIED
#define DIERR_INSUFFICIENTPRIVS MAKE_DIHRESULT(0x0200)
#define DIERR_DEVICEFULL MAKE_DIHRESULT(0x0201)
#define DIERR_MOREDATA MAKE_DIHRESULT(0x0202)
#define DIERR_NOTDOWNLOADED MAKE_DIHRESULT(0x0203)
#define DIERR_HASEFFECTS MAKE_DIHRESULT(0x0204)
#define DIERR_NOTEXCLUSIVEACQUIRED MAKE_DIHRESULT(0x0205)
#define DIERR_INCOMPLETEEFFECT MAKE_DIHRESULT(0x0206)
#define DIERR_NOTBUFFERED MAKE_DIHRESULT(0x0207)
#define DIERR_EFFECTPLAYING MAKE_DIHRESULT(0x0208)
#define DIERR_UNPLUGGED MAKE_DIHRESULT(0x0209)

// --- constants --------------------------------------------------------------------------------

// SetCooperativeLevel: one of exclusive / non-exclusive and one of foreground / background.
#define DISCL_EXCLUSIVE 0x00000001u
#define DISCL_NONEXCLUSIVE 0x00000002u
#define DISCL_FOREGROUND 0x00000004u
#define DISCL_BACKGROUND 0x00000008u
#define DISCL_NOWINKEY 0x00000010u

// EnumDevices classes and flags.
#define DI8DEVCLASS_ALL 0
#define DI8DEVCLASS_DEVICE 1
#define DI8DEVCLASS_POINTER 2
#define DI8DEVCLASS_KEYBOARD 3
#define DI8DEVCLASS_GAMECTRL 4
#define DIEDFL_ALLDEVICES 0x00000000u
#define DIEDFL_ATTACHEDONLY 0x00000001u

// Device types (low byte of dwDevType).
#define DI8DEVTYPE_DEVICE 0x11
#define DI8DEVTYPE_MOUSE 0x12
#define DI8DEVTYPE_KEYBOARD 0x13
#define DI8DEVTYPE_JOYSTICK 0x14
#define DI8DEVTYPE_GAMEPAD 0x15
#define DI8DEVTYPE_DRIVING 0x16
#define DI8DEVTYPE_FLIGHT 0x17
#define DI8DEVTYPE_1STPERSON 0x18
#define GET_DIDEVICE_TYPE(dwDevType) LOBYTE(dwDevType)

#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

// Object types: the type bits, the instance number in bits 8-23, and flags.
#define DIDFT_ALL 0x00000000u
#define DIDFT_RELAXIS 0x00000001u
#define DIDFT_ABSAXIS 0x00000002u
#define DIDFT_AXIS 0x00000003u
#define DIDFT_PSHBUTTON 0x00000004u
#define DIDFT_TGLBUTTON 0x00000008u
#define DIDFT_BUTTON 0x0000000Cu
#define DIDFT_POV 0x00000010u
#define DIDFT_COLLECTION 0x00000040u
#define DIDFT_NODATA 0x00000080u
#define DIDFT_ANYINSTANCE 0x00FFFF00u
#define DIDFT_INSTANCEMASK DIDFT_ANYINSTANCE
#define DIDFT_MAKEINSTANCE(n) ((DWORD)((WORD)(n)) << 8)
#define DIDFT_GETTYPE(n) LOBYTE(n)
#define DIDFT_GETINSTANCE(n) LOWORD((n) >> 8)
#define DIDFT_FFACTUATOR 0x01000000u
#define DIDFT_FFEFFECTTRIGGER 0x02000000u
#define DIDFT_OPTIONAL 0x80000000u

#define DIDF_ABSAXIS 0x00000001u
#define DIDF_RELAXIS 0x00000002u

// Property headers address the device or one object.
#define DIPH_DEVICE 0
#define DIPH_BYOFFSET 1
#define DIPH_BYID 2
#define DIPROPRANGE_NOMIN ((LONG)0x80000000)
#define DIPROPRANGE_NOMAX ((LONG)0x7FFFFFFF)

// GetDeviceData flags.
#define DIGDD_PEEK 0x00000001u

// Mouse data offsets (DIMOUSESTATE2).
#define DIMOFS_X 0
#define DIMOFS_Y 4
#define DIMOFS_Z 8
#define DIMOFS_BUTTON0 12
#define DIMOFS_BUTTON1 13
#define DIMOFS_BUTTON2 14
#define DIMOFS_BUTTON3 15
#define DIMOFS_BUTTON4 16
#define DIMOFS_BUTTON5 17
#define DIMOFS_BUTTON6 18
#define DIMOFS_BUTTON7 19

// Joystick data offsets (DIJOYSTATE2).
#define DIJOFS_X 0
#define DIJOFS_Y 4
#define DIJOFS_Z 8
#define DIJOFS_RX 12
#define DIJOFS_RY 16
#define DIJOFS_RZ 20
#define DIJOFS_SLIDER(n) (24 + (n) * 4)
#define DIJOFS_POV(n) (32 + (n) * 4)
#define DIJOFS_BUTTON(n) (48 + (n))

// --- key codes (set-1 scan codes; 0x80 added for the extended keys) ----------------------------

#define DIK_ESCAPE 0x01
#define DIK_1 0x02
#define DIK_2 0x03
#define DIK_3 0x04
#define DIK_4 0x05
#define DIK_5 0x06
#define DIK_6 0x07
#define DIK_7 0x08
#define DIK_8 0x09
#define DIK_9 0x0A
#define DIK_0 0x0B
#define DIK_MINUS 0x0C
#define DIK_EQUALS 0x0D
#define DIK_BACK 0x0E
#define DIK_TAB 0x0F
#define DIK_Q 0x10
#define DIK_W 0x11
#define DIK_E 0x12
#define DIK_R 0x13
#define DIK_T 0x14
#define DIK_Y 0x15
#define DIK_U 0x16
#define DIK_I 0x17
#define DIK_O 0x18
#define DIK_P 0x19
#define DIK_LBRACKET 0x1A
#define DIK_RBRACKET 0x1B
#define DIK_RETURN 0x1C
#define DIK_LCONTROL 0x1D
#define DIK_A 0x1E
#define DIK_S 0x1F
#define DIK_D 0x20
#define DIK_F 0x21
#define DIK_G 0x22
#define DIK_H 0x23
#define DIK_J 0x24
#define DIK_K 0x25
#define DIK_L 0x26
#define DIK_SEMICOLON 0x27
#define DIK_APOSTROPHE 0x28
#define DIK_GRAVE 0x29
#define DIK_LSHIFT 0x2A
#define DIK_BACKSLASH 0x2B
#define DIK_Z 0x2C
#define DIK_X 0x2D
#define DIK_C 0x2E
#define DIK_V 0x2F
#define DIK_B 0x30
#define DIK_N 0x31
#define DIK_M 0x32
#define DIK_COMMA 0x33
#define DIK_PERIOD 0x34
#define DIK_SLASH 0x35
#define DIK_RSHIFT 0x36
#define DIK_MULTIPLY 0x37
#define DIK_LMENU 0x38
#define DIK_SPACE 0x39
#define DIK_CAPITAL 0x3A
#define DIK_F1 0x3B
#define DIK_F2 0x3C
#define DIK_F3 0x3D
#define DIK_F4 0x3E
#define DIK_F5 0x3F
#define DIK_F6 0x40
#define DIK_F7 0x41
#define DIK_F8 0x42
#define DIK_F9 0x43
#define DIK_F10 0x44
#define DIK_NUMLOCK 0x45
#define DIK_SCROLL 0x46
#define DIK_NUMPAD7 0x47
#define DIK_NUMPAD8 0x48
#define DIK_NUMPAD9 0x49
#define DIK_SUBTRACT 0x4A
#define DIK_NUMPAD4 0x4B
#define DIK_NUMPAD5 0x4C
#define DIK_NUMPAD6 0x4D
#define DIK_ADD 0x4E
#define DIK_NUMPAD1 0x4F
#define DIK_NUMPAD2 0x50
#define DIK_NUMPAD3 0x51
#define DIK_NUMPAD0 0x52
#define DIK_DECIMAL 0x53
#define DIK_OEM_102 0x56
#define DIK_F11 0x57
#define DIK_F12 0x58
#define DIK_F13 0x64
#define DIK_F14 0x65
#define DIK_F15 0x66
#define DIK_KANA 0x70
#define DIK_CONVERT 0x79
#define DIK_NOCONVERT 0x7B
#define DIK_YEN 0x7D
#define DIK_NUMPADEQUALS 0x8D
#define DIK_KANJI 0x94
#define DIK_AX 0x96
#define DIK_NUMPADENTER 0x9C
#define DIK_RCONTROL 0x9D
#define DIK_NUMPADCOMMA 0xB3
#define DIK_DIVIDE 0xB5
#define DIK_SYSRQ 0xB7
#define DIK_RMENU 0xB8
#define DIK_PAUSE 0xC5
#define DIK_HOME 0xC7
#define DIK_UP 0xC8
#define DIK_PRIOR 0xC9
#define DIK_LEFT 0xCB
#define DIK_RIGHT 0xCD
#define DIK_END 0xCF
#define DIK_DOWN 0xD0
#define DIK_NEXT 0xD1
#define DIK_INSERT 0xD2
#define DIK_DELETE 0xD3
#define DIK_LWIN 0xDB
#define DIK_RWIN 0xDC
#define DIK_APPS 0xDD
#define DIK_POWER 0xDE
#define DIK_SLEEP 0xDF

// --- identifiers ------------------------------------------------------------------------------

extern const GUID IID_IDirectInput8A;
extern const GUID IID_IDirectInputDevice8A;
extern const GUID GUID_SysMouse;
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_Joystick;
extern const GUID GUID_XAxis;
extern const GUID GUID_YAxis;
extern const GUID GUID_ZAxis;
extern const GUID GUID_RxAxis;
extern const GUID GUID_RyAxis;
extern const GUID GUID_RzAxis;
extern const GUID GUID_Slider;
extern const GUID GUID_Button;
extern const GUID GUID_Key;
extern const GUID GUID_POV;
extern const GUID GUID_Unknown;

// Properties. The platform names them by small numbers disguised as GUID pointers; here each is
// a GUID constant of its own whose first field is that number, passed the same way.
#define DIPROP_BUFFERSIZE DIPROP_BUFFERSIZE_
#define DIPROP_AXISMODE DIPROP_AXISMODE_
#define DIPROP_RANGE DIPROP_RANGE_
#define DIPROP_DEADZONE DIPROP_DEADZONE_
#define DIPROP_SATURATION DIPROP_SATURATION_
DEFINE_GUID(DIPROP_BUFFERSIZE_, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
DEFINE_GUID(DIPROP_AXISMODE_, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
DEFINE_GUID(DIPROP_RANGE_, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
DEFINE_GUID(DIPROP_DEADZONE_, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
DEFINE_GUID(DIPROP_SATURATION_, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

// --- records ----------------------------------------------------------------------------------

typedef struct _DIOBJECTDATAFORMAT {
    const GUID* pguid;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
} DIOBJECTDATAFORMAT, *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT* LPCDIOBJECTDATAFORMAT;

typedef struct _DIDATAFORMAT {
    DWORD dwSize;     // sizeof (DIDATAFORMAT)
    DWORD dwObjSize;  // sizeof (DIOBJECTDATAFORMAT)
    DWORD dwFlags;    // DIDF_ABSAXIS or DIDF_RELAXIS
    DWORD dwDataSize; // bytes of a GetDeviceState record
    DWORD dwNumObjs;
    LPDIOBJECTDATAFORMAT rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

extern const DIDATAFORMAT c_dfDIMouse2;
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIJoystick2;

typedef struct _DIMOUSESTATE2 {
    LONG lX;  // movement since the last state read (relative axes)
    LONG lY;
    LONG lZ;  // wheel: WHEEL_DELTA (120) per notch
    BYTE rgbButtons[8];  // 0x80 = down: left, right, middle, then the side buttons
} DIMOUSESTATE2, *LPDIMOUSESTATE2;

typedef struct _DIJOYSTATE2 {
    LONG lX;
    LONG lY;
    LONG lZ;
    LONG lRx;
    LONG lRy;
    LONG lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];  // hundredths of degrees clockwise from north, 0xFFFFFFFF centred
    BYTE rgbButtons[128];
    LONG lVX;
    LONG lVY;
    LONG lVZ;
    LONG lVRx;
    LONG lVRy;
    LONG lVRz;
    LONG rglVSlider[2];
    LONG lAX;
    LONG lAY;
    LONG lAZ;
    LONG lARx;
    LONG lARy;
    LONG lARz;
    LONG rglASlider[2];
    LONG lFX;
    LONG lFY;
    LONG lFZ;
    LONG lFRx;
    LONG lFRy;
    LONG lFRz;
    LONG rglFSlider[2];
} DIJOYSTATE2, *LPDIJOYSTATE2;

// One buffered record: the data offset of the object, its value (relative axes: the movement;
// buttons and keys: 0x80 down, 0 up), timeGetTime when it happened, and a sequence number
// that grows over all devices.
typedef struct _DIDEVICEOBJECTDATA {
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
    UINT_PTR uAppData;
} DIDEVICEOBJECTDATA, *LPDIDEVICEOBJECTDATA;
typedef const DIDEVICEOBJECTDATA* LPCDIDEVICEOBJECTDATA;
// The older, shorter record GetDeviceData also accepts.
typedef struct _DIDEVICEOBJECTDATA_DX3 {
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
} DIDEVICEOBJECTDATA_DX3;

typedef struct _DIPROPHEADER {
    DWORD dwSize;        // of the whole property record
    DWORD dwHeaderSize;  // sizeof (DIPROPHEADER)
    DWORD dwObj;         // 0 (DIPH_DEVICE), a data offset (DIPH_BYOFFSET) or an object type (DIPH_BYID)
    DWORD dwHow;
} DIPROPHEADER, *LPDIPROPHEADER;
typedef const DIPROPHEADER* LPCDIPROPHEADER;

typedef struct _DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
} DIPROPDWORD, *LPDIPROPDWORD;
typedef const DIPROPDWORD* LPCDIPROPDWORD;

typedef struct _DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
} DIPROPRANGE, *LPDIPROPRANGE;
typedef const DIPROPRANGE* LPCDIPROPRANGE;

typedef struct _DIDEVICEINSTANCEA {
    DWORD dwSize;
    GUID guidInstance;  // stable while the device stays attached
    GUID guidProduct;   // SDL's joystick GUID for controllers
    DWORD dwDevType;
    CHAR tszInstanceName[MAX_PATH];
    CHAR tszProductName[MAX_PATH];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
} DIDEVICEINSTANCEA, *LPDIDEVICEINSTANCEA;
typedef const DIDEVICEINSTANCEA* LPCDIDEVICEINSTANCEA;
typedef DIDEVICEINSTANCEA DIDEVICEINSTANCE;
typedef LPCDIDEVICEINSTANCEA LPCDIDEVICEINSTANCE;

typedef struct _DIDEVICEOBJECTINSTANCEA {
    DWORD dwSize;
    GUID guidType;  // GUID_XAxis, GUID_Button, GUID_Key, ...
    DWORD dwOfs;    // its offset in the device's data format
    DWORD dwType;   // type bits and DIDFT_MAKEINSTANCE (the object's number)
    DWORD dwFlags;
    CHAR tszName[MAX_PATH];
    DWORD dwFFMaxForce;
    DWORD dwFFForceResolution;
    WORD wCollectionNumber;
    WORD wDesignatorIndex;
    WORD wUsagePage;
    WORD wUsage;
    DWORD dwDimension;
    WORD wExponent;
    WORD wReportId;
} DIDEVICEOBJECTINSTANCEA, *LPDIDEVICEOBJECTINSTANCEA;
typedef const DIDEVICEOBJECTINSTANCEA* LPCDIDEVICEOBJECTINSTANCEA;
typedef DIDEVICEOBJECTINSTANCEA DIDEVICEOBJECTINSTANCE;
typedef LPCDIDEVICEOBJECTINSTANCEA LPCDIDEVICEOBJECTINSTANCE;

typedef BOOL(CALLBACK* LPDIENUMDEVICESCALLBACKA)(LPCDIDEVICEINSTANCEA instance, LPVOID context);
typedef BOOL(CALLBACK* LPDIENUMDEVICEOBJECTSCALLBACKA)(LPCDIDEVICEOBJECTINSTANCEA object, LPVOID context);
#define LPDIENUMDEVICESCALLBACK LPDIENUMDEVICESCALLBACKA
#define LPDIENUMDEVICEOBJECTSCALLBACK LPDIENUMDEVICEOBJECTSCALLBACKA

// --- interfaces -------------------------------------------------------------------------------

// One input device. Every operation checks its arguments (DIERR_INVALIDPARAM).
struct IDirectInputDevice8A : public IUnknown {
    // The data format of GetDeviceState and of the offsets of buffered records. DIERR_ACQUIRED
    // while acquired.
    STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT format) = 0;
    // Exclusive or not, foreground or background; foreground and exclusive need a window.
    // DIERR_ACQUIRED while acquired.
    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) = 0;
    // DIPROP_BUFFERSIZE (DIPH_DEVICE; records kept, at most 65536; DIERR_ACQUIRED while
    // acquired) and DIPROP_RANGE (an absolute axis by DIPH_BYID or DIPH_BYOFFSET, or every axis
    // by DIPH_DEVICE; lMin < lMax). DIERR_OBJECTNOTFOUND for an unknown object,
    // DIERR_UNSUPPORTED for other properties.
    STDMETHOD(SetProperty)(REFGUID property, LPCDIPROPHEADER header) = 0;
    STDMETHOD(GetProperty)(REFGUID property, LPDIPROPHEADER header) = 0;
    // The device's objects whose type matches (DIDFT_ALL: every one; else any of the type bits
    // given), until the callback answers DIENUM_STOP.
    STDMETHOD(EnumObjects)(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID context, DWORD flags) = 0;
    // DI_OK, DI_NOEFFECT when already acquired, DIERR_INVALIDPARAM without a data format,
    // DIERR_OTHERAPPHASPRIO for a foreground device whose window does not have the focus.
    STDMETHOD(Acquire)() = 0;
    // DI_OK, or DI_NOEFFECT when not acquired.
    STDMETHOD(Unacquire)() = 0;
    // Takes (or with DIGDD_PEEK copies) up to *count records, oldest first, into `records`
    // (each `recordSize` bytes: sizeof (DIDEVICEOBJECTDATA) or of the DX3 record); *count
    // becomes the number delivered. Null records with *count = INFINITE empties the buffer.
    // DI_BUFFEROVERFLOW when records were dropped (the oldest go first) since the last read;
    // DIERR_NOTBUFFERED with a buffer size of 0; DIERR_NOTACQUIRED / DIERR_INPUTLOST as above.
    STDMETHOD(GetDeviceData)(DWORD recordSize, LPDIDEVICEOBJECTDATA records, LPDWORD count, DWORD flags) = 0;
    // The current state in the data format's record; `size` must be its dwDataSize.
    STDMETHOD(GetDeviceState)(DWORD size, LPVOID state) = 0;
    // Reads the controller's state now (DI_OK); DI_NOEFFECT for the mouse and the keyboard.
    STDMETHOD(Poll)() = 0;
    STDMETHOD(GetDeviceInfo)(LPDIDEVICEINSTANCEA instance) = 0;
};
typedef IDirectInputDevice8A IDirectInputDevice8;
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;
typedef LPDIRECTINPUTDEVICE8A LPDIRECTINPUTDEVICE8;

// The DirectInput object: makes devices and lists them.
struct IDirectInput8A : public IUnknown {
    // GUID_SysMouse, GUID_SysKeyboard, or the instance GUID of an attached controller
    // (DIERR_DEVICENOTREG otherwise). outer must be null.
    STDMETHOD(CreateDevice)(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) = 0;
    // The devices of a class (DI8DEVCLASS_ALL, _POINTER, _KEYBOARD, _GAMECTRL): the mouse, the
    // keyboard, then SDL's joysticks in SDL's order, until the callback answers DIENUM_STOP.
    STDMETHOD(EnumDevices)(DWORD devClass, LPDIENUMDEVICESCALLBACKA callback, LPVOID context, DWORD flags) = 0;
    // DI_OK for an attached device, DI_NOTATTACHED otherwise.
    STDMETHOD(GetDeviceStatus)(REFGUID instance) = 0;
};
typedef IDirectInput8A IDirectInput8;
typedef IDirectInput8A* LPDIRECTINPUT8A;
typedef LPDIRECTINPUT8A LPDIRECTINPUT8;

#define IID_IDirectInput8 IID_IDirectInput8A
#define IID_IDirectInputDevice8 IID_IDirectInputDevice8A

// Makes a DirectInput object: version 0x0800 (DIERR_OLDDIRECTINPUTVERSION below it,
// DIERR_BETADIRECTINPUTVERSION above), interface IID_IDirectInput8A (DIERR_NOINTERFACE
// otherwise), no aggregation. Initialises SDL's joystick subsystem.
extern "C" HRESULT WINAPI DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out,
                                             LPUNKNOWN outer);
