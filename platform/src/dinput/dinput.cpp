// DirectInput 8 over SDL2: the DirectInput object, the mouse, keyboard and controller devices,
// and the feed from the message queue (dinputfeed.h).
#include <SDL2/SDL.h>
#include <dinput.h>
#include <mmsystem.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "dinput/dinputfeed.h"
#include "win32/keymap.h"
#include "win32/windowtable.h"

namespace trv {
namespace dinput {

namespace {

// Implements DirectInput 8 on top of SDL2. DirectInput8Create makes a DirectInput object, and its
// CreateDevice returns a Device for the system mouse, the system keyboard or an opened SDL
// joystick. Each Device holds a reference on its DirectInput and registers itself in g_devices.
// The feed functions, called as window messages are processed, update the shared key and button
// arrays and push timestamped records into every acquired device of the matching kind. Mouse and
// keyboard reads first call pumpInput so that pending messages reach the feed, while controllers
// are read straight from SDL. A device needs SetDataFormat, then Acquire, before its reads
// succeed.
enum Kind { MOUSE, KEYBOARD, CONTROLLER };

// SetProperty clamps a requested buffer size to this and reports DI_PROPNOEFFECT when it clamps.
const DWORD MAX_BUFFER = 65536;
// SDL's axis range and DirectInput's default range of an absolute axis.
const LONG DEFAULT_MIN = 0;
const LONG DEFAULT_MAX = 65535;

// One buffered event as GetDeviceData hands it out; the sequence comes from the shared g_sequence,
// so events from different devices can be ordered.
struct Record {
    DWORD ofs;
    DWORD data;
    DWORD time;
    DWORD sequence;
};

// One object of a device as EnumObjects lists it.
struct Object {
    const GUID* guid;
    DWORD ofs;
    DWORD type;
    // add truncates names to 31 characters plus the terminator.
    char name[32];
};

// The reported range of one controller axis, set through DIPROP_RANGE and read by scaleAxis on
// every state read.
struct Range {
    LONG min = DEFAULT_MIN;
    LONG max = DEFAULT_MAX;
};

class Device;
std::vector<Device*> g_devices;  // every live device, for the feed
// Incremented before each record, so the first record gets 1; one counter serves all devices.
DWORD g_sequence = 0;
// Shared by every keyboard device, so a keyboard acquired while a key is held still sees it as
// down in GetDeviceState.
BYTE g_keys[256];          // physical key state, 0x80 down
BYTE g_mouseButtons[8];    // physical button state, 0x80 down

// The instance GUID of a joystick: our own prefix and SDL's instance id (never reused while the
// process runs).
GUID controllerGuid(SDL_JoystickID id) {
    // Data4 bytes 4..7 receive the instance id in big-endian order; for example, id 5 gives zeros
    // there except Data4[7] = 5.
    GUID g = {0x6A767274, 0x5344, 0x4C32, {0x80, 0, 0, 0, 0, 0, 0, 0}};
    uint32_t v = (uint32_t)id;
    g.Data4[4] = (BYTE)(v >> 24);
    g.Data4[5] = (BYTE)(v >> 16);
    g.Data4[6] = (BYTE)(v >> 8);
    g.Data4[7] = (BYTE)v;
    return g;
}

// The index of the attached joystick with that instance GUID, or -1.
int controllerIndex(const GUID& guid) {
    // With the joystick subsystem down, no index matches, so CreateDevice reports
    // DIERR_DEVICENOTREG and GetDeviceStatus reports DI_NOTATTACHED.
    int n = SDL_WasInit(SDL_INIT_JOYSTICK) ? SDL_NumJoysticks() : 0;
    for (int i = 0; i < n; ++i)
        if (controllerGuid(SDL_JoystickGetDeviceInstanceID(i)) == guid) return i;
    return -1;
}

// A device with a game-controller mapping counts as a gamepad whatever SDL reports as its joystick
// type; every result carries the same subtype in the second byte.
DWORD controllerType(int index) {
    const DWORD standard = 2 << 8;
    if (SDL_IsGameController(index)) return DI8DEVTYPE_GAMEPAD | standard;
    switch (SDL_JoystickGetDeviceType(index)) {
        case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return DI8DEVTYPE_GAMEPAD | standard;
        case SDL_JOYSTICK_TYPE_WHEEL: return DI8DEVTYPE_DRIVING | standard;
        case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return DI8DEVTYPE_FLIGHT | standard;
        default: return DI8DEVTYPE_JOYSTICK | standard;
    }
}

// Writes at most MAX_PATH bytes including the terminator, so the target must hold MAX_PATH
// characters; a null name becomes an empty string.
void copyName(CHAR* out, const char* name) {
    snprintf(out, MAX_PATH, "%s", name ? name : "");
}

// The whole struct is zeroed first, so fields not set here stay zero; the product GUID repeats the
// instance GUID.
void systemInstance(DIDEVICEINSTANCEA* d, bool mouse) {
    memset(d, 0, sizeof(*d));
    d->dwSize = sizeof(*d);
    d->guidInstance = mouse ? GUID_SysMouse : GUID_SysKeyboard;
    d->guidProduct = d->guidInstance;
    d->dwDevType = mouse ? (DI8DEVTYPE_MOUSE | (1 << 8)) : (DI8DEVTYPE_KEYBOARD | (4 << 8));
    copyName(d->tszInstanceName, mouse ? "Mouse" : "Keyboard");
    copyName(d->tszProductName, mouse ? "Mouse" : "Keyboard");
    d->wUsagePage = 1;
    d->wUsage = mouse ? 2 : 6;
}

// The instance GUID comes from SDL's instance id, so it stays stable while the device is attached.
// The product GUID is SDL's 16-byte joystick GUID copied byte for byte, and wUsage is chosen after
// dwDevType, from it.
void controllerInstance(DIDEVICEINSTANCEA* d, int index) {
    memset(d, 0, sizeof(*d));
    d->dwSize = sizeof(*d);
    d->guidInstance = controllerGuid(SDL_JoystickGetDeviceInstanceID(index));
    SDL_JoystickGUID product = SDL_JoystickGetDeviceGUID(index);
    static_assert(sizeof(product.data) == sizeof(GUID), "GUID size");
    memcpy(&d->guidProduct, product.data, sizeof(GUID));
    d->dwDevType = controllerType(index);
    copyName(d->tszInstanceName, SDL_JoystickNameForIndex(index));
    copyName(d->tszProductName, SDL_JoystickNameForIndex(index));
    d->wUsagePage = 1;
    d->wUsage = GET_DIDEVICE_TYPE(d->dwDevType) == DI8DEVTYPE_GAMEPAD ? 5 : 4;
}

class DirectInput;

// One object per successful CreateDevice. It starts with one reference for the caller and keeps
// its format, cooperative level, acquisition state, event buffer, accumulated mouse deltas and
// per-axis ranges.
class Device : public IDirectInputDevice8A {
public:
    Device(DirectInput* owner, Kind kind, SDL_Joystick* joystick);
    virtual ~Device();

    STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // Only IUnknown and IDirectInputDevice8A are answered, and each success adds a reference.
        if (iid == IID_IUnknown || iid == IID_IDirectInputDevice8A) {
            *object = static_cast<IDirectInputDevice8A*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    // At zero the destructor unregisters the device from the feed and releases its DirectInput.
    STDMETHOD_(ULONG, Release)() override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    // The format is compared by address, so only the predefined format object for this kind is
    // accepted; a copy with equal contents returns DIERR_INVALIDPARAM.
    STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT format) override {
        const DIDATAFORMAT* wanted = m_kind == MOUSE ? &c_dfDIMouse2
                                     : m_kind == KEYBOARD ? &c_dfDIKeyboard
                                                          : &c_dfDIJoystick2;
        if (format != wanted) return DIERR_INVALIDPARAM;
        if (m_acquired) return DIERR_ACQUIRED;
        m_format = format;
        // The object list is rebuilt so EnumObjects reflects the current joystick counts.
        buildObjects();
        return DI_OK;
    }

    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) override {
        // Exactly one of exclusive or nonexclusive and exactly one of foreground or background
        // must be set; for example, EXCLUSIVE|FOREGROUND passes, and
        // EXCLUSIVE|NONEXCLUSIVE|FOREGROUND fails.
        bool exclusive = flags & DISCL_EXCLUSIVE, nonExclusive = flags & DISCL_NONEXCLUSIVE;
        bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
        if (exclusive == nonExclusive || foreground == background ||
            (flags & ~(DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND | DISCL_NOWINKEY)))
            return DIERR_INVALIDPARAM;
        // Only exclusive or foreground levels need a real window; nonexclusive background accepts
        // any handle, including null.
        if ((exclusive || foreground) && !IsWindow(window)) return E_HANDLE;
        if (m_acquired) return DIERR_ACQUIRED;
        m_window = window;
        m_flags = flags;
        return DI_OK;
    }

    STDMETHOD(SetProperty)(REFGUID property, LPCDIPROPHEADER header) override {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER) || header->dwHow > DIPH_BYID)
            return DIERR_INVALIDPARAM;
        if (property == DIPROP_BUFFERSIZE) {
            if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE || header->dwObj != 0)
                return DIERR_INVALIDPARAM;
            if (m_acquired) return DIERR_ACQUIRED;
            // For example, a request of 100000 stores 65536 and returns DI_PROPNOEFFECT; a request
            // of 0 makes the device unbuffered.
            DWORD size = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
            m_bufferSize = std::min(size, MAX_BUFFER);
            // Shrinking drops the oldest records and marks an overflow.
            trimBuffer();
            return size > MAX_BUFFER ? DI_PROPNOEFFECT : DI_OK;
        }
        if (property == DIPROP_RANGE) {
            if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
            const DIPROPRANGE* r = reinterpret_cast<const DIPROPRANGE*>(header);
            // An empty or inverted range is rejected before the kind check, so 0..0 returns
            // DIERR_INVALIDPARAM even on a mouse.
            if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
            if (m_kind != CONTROLLER) return DIERR_UNSUPPORTED;
            if (header->dwHow == DIPH_DEVICE) {
                if (header->dwObj != 0) return DIERR_INVALIDPARAM;
                // The device-wide form sets all eight slots, including axes the joystick lacks. No
                // acquisition check applies, and the new range takes effect on the next state
                // read.
                for (Range& range : m_ranges) range = {r->lMin, r->lMax};
                return DI_OK;
            }
            int axis = findAxis(header->dwHow, header->dwObj);
            if (axis < 0) return DIERR_OBJECTNOTFOUND;
            m_ranges[axis] = {r->lMin, r->lMax};
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }

    STDMETHOD(GetProperty)(REFGUID property, LPDIPROPHEADER header) override {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER) || header->dwHow > DIPH_BYID)
            return DIERR_INVALIDPARAM;
        if (property == DIPROP_BUFFERSIZE) {
            if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
            reinterpret_cast<DIPROPDWORD*>(header)->dwData = m_bufferSize;
            return DI_OK;
        }
        if (property == DIPROP_RANGE) {
            // A range must be read per axis; the device-wide form is rejected.
            if (header->dwSize != sizeof(DIPROPRANGE) || header->dwHow == DIPH_DEVICE) return DIERR_INVALIDPARAM;
            if (m_kind != CONTROLLER) return DIERR_UNSUPPORTED;
            int axis = findAxis(header->dwHow, header->dwObj);
            if (axis < 0) return DIERR_OBJECTNOTFOUND;
            DIPROPRANGE* r = reinterpret_cast<DIPROPRANGE*>(header);
            r->lMin = m_ranges[axis].min;
            r->lMax = m_ranges[axis].max;
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }

    // If SetDataFormat has not run yet, the object list is built here. Zero in the type bits lists
    // every object. Otherwise an object passes when it shares any type bit, so DIDFT_AXIS matches
    // both relative and absolute axes.
    STDMETHOD(EnumObjects)(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID context, DWORD flags) override {
        if (!callback) return DIERR_INVALIDPARAM;
        if (m_objects.empty()) buildObjects();
        DWORD kinds = DIDFT_GETTYPE(flags);
        for (const Object& o : m_objects) {
            if (kinds && !(DIDFT_GETTYPE(o.type) & kinds)) continue;
            DIDEVICEOBJECTINSTANCEA d;
            memset(&d, 0, sizeof(d));
            d.dwSize = sizeof(d);
            d.guidType = *o.guid;
            d.dwOfs = o.ofs;
            d.dwType = o.type;
            copyName(d.tszName, o.name);
            // DIENUM_STOP ends the walk, but the call still returns DI_OK.
            if (callback(&d, context) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

    STDMETHOD(Acquire)() override {
        if (!m_format) return DIERR_INVALIDPARAM;
        if (m_acquired) return DI_NOEFFECT;
        // A foreground device is acquired only while its own window holds the focus.
        if ((m_flags & DISCL_FOREGROUND) && trv::win::focusedWindow() != m_window) return DIERR_OTHERAPPHASPRIO;
        if (m_joystick && !SDL_JoystickGetAttached(m_joystick)) return DIERR_UNPLUGGED;
        m_acquired = true;
        m_lost = false;
        // The buffer, overflow flag and mouse deltas are reset, so the first reads see only input
        // that arrives after acquisition.
        m_buffer.clear();
        m_overflow = false;
        m_dx = m_dy = m_dz = 0;
        // Relative mode is tried only for an exclusive mouse with SDL video up; m_relative records
        // whether it took effect, so drop undoes only what was done.
        if (m_kind == MOUSE && (m_flags & DISCL_EXCLUSIVE) && SDL_WasInit(SDL_INIT_VIDEO))
            m_relative = SDL_SetRelativeMouseMode(SDL_TRUE) == 0;
        return DI_OK;
    }

    STDMETHOD(Unacquire)() override {
        if (!m_acquired) return DI_NOEFFECT;
        // Passing false leaves no pending loss, so the next read reports DIERR_NOTACQUIRED.
        drop(false);
        return DI_OK;
    }

    STDMETHOD(GetDeviceData)(DWORD recordSize, LPDIDEVICEOBJECTDATA records, LPDWORD count, DWORD flags) override {
        if (!count || (flags & ~DIGDD_PEEK) ||
            (recordSize != sizeof(DIDEVICEOBJECTDATA) && recordSize != sizeof(DIDEVICEOBJECTDATA_DX3)))
            return DIERR_INVALIDPARAM;
        // Null records are allowed only to count or flush; in peek mode that needs a count of
        // INFINITE or 0. For example, null records with INFINITE and no peek removes the whole
        // buffer and returns how many were removed.
        if (!records && *count != INFINITE && *count != 0 && (flags & DIGDD_PEEK)) return DIERR_INVALIDPARAM;
        if (!m_format) return DIERR_NOTINITIALIZED;
        // Mouse and keyboard events arrive only through the feed while messages are pumped, so
        // pumping first makes the read current.
        if (m_kind != CONTROLLER) trv::win::pumpInput();
        HRESULT hr = readable();
        if (FAILED(hr)) {
            *count = 0;
            return hr;
        }
        if (m_bufferSize == 0) {
            *count = 0;
            return DIERR_NOTBUFFERED;
        }
        // Each record is built in full and its first recordSize bytes are copied, so DX3-sized
        // callers get the same fields without the trailing one.
        size_t n = std::min<size_t>(*count, m_buffer.size());
        if (records) {
            BYTE* out = reinterpret_cast<BYTE*>(records);
            for (size_t i = 0; i < n; ++i) {
                const Record& r = m_buffer[i];
                DIDEVICEOBJECTDATA d = {r.ofs, r.data, r.time, r.sequence, 0};
                memcpy(out + i * recordSize, &d, recordSize);
            }
        }
        if (!(flags & DIGDD_PEEK)) m_buffer.erase(m_buffer.begin(), m_buffer.begin() + (long)n);
        *count = (DWORD)n;
        // An overflow is reported once by a non-peek read and then cleared; a peek reports it
        // without clearing.
        bool overflow = m_overflow;
        if (!(flags & DIGDD_PEEK)) m_overflow = false;
        return overflow ? DI_BUFFEROVERFLOW : DI_OK;
    }

    STDMETHOD(GetDeviceState)(DWORD size, LPVOID state) override {
        if (!state) return DIERR_INVALIDPARAM;
        if (!m_format) return DIERR_NOTINITIALIZED;
        // The size must equal the format's data size: 20 for the mouse, 256 for the keyboard and
        // 272 for a joystick.
        if (size != m_format->dwDataSize) return DIERR_INVALIDPARAM;
        if (m_kind != CONTROLLER) trv::win::pumpInput();
        HRESULT hr = readable();
        if (FAILED(hr)) return hr;
        if (m_kind == KEYBOARD) {
            memcpy(state, g_keys, 256);
        } else if (m_kind == MOUSE) {
            // Mouse axes report the motion accumulated since the last state read or acquisition
            // and are reset after reading; buttons come from the shared array.
            DIMOUSESTATE2 s = {m_dx, m_dy, m_dz, {}};
            memcpy(s.rgbButtons, g_mouseButtons, 8);
            m_dx = m_dy = m_dz = 0;
            memcpy(state, &s, sizeof(s));
        } else {
            // Joystick events are ignored in SDL's queue, so the state is refreshed explicitly
            // before reading.
            SDL_JoystickUpdate();
            controllerState(static_cast<DIJOYSTATE2*>(state));
        }
        return DI_OK;
    }

    STDMETHOD(Poll)() override {
        if (!m_format) return DIERR_NOTINITIALIZED;
        if (m_kind != CONTROLLER) trv::win::pumpInput();
        HRESULT hr = readable();
        if (FAILED(hr)) return hr;
        // Mouse and keyboard need no polling beyond the pump, so they return DI_NOEFFECT after the
        // acquisition check.
        if (m_kind != CONTROLLER) return DI_NOEFFECT;
        SDL_JoystickUpdate();
        return DI_OK;
    }

    STDMETHOD(GetDeviceInfo)(LPDIDEVICEINSTANCEA instance) override {
        if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
        if (m_kind != CONTROLLER) {
            systemInstance(instance, m_kind == MOUSE);
            return DI_OK;
        }
        int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i) {
            // The open joystick is found by its SDL instance id among the attached devices; if it
            // has been unplugged, nothing matches.
            if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickInstanceID(m_joystick)) {
                controllerInstance(instance, i);
                return DI_OK;
            }
        }
        return DIERR_UNPLUGGED;
    }

    // ---- the feed ----

    Kind kind() const { return m_kind; }
    bool acquired() const { return m_acquired; }

    // Records go only to acquired, buffered devices. A full buffer drops its oldest record and
    // flags an overflow; for example, a size of 2 and three key presses keeps the last two, and
    // the next read returns DI_BUFFEROVERFLOW.
    void record(DWORD ofs, DWORD data) {
        if (!m_acquired || m_bufferSize == 0) return;
        if (m_buffer.size() >= m_bufferSize) {
            m_buffer.pop_front();
            m_overflow = true;
        }
        m_buffer.push_back({ofs, data, timeGetTime(), ++g_sequence});
    }

    // Totals feed GetDeviceState, while each nonzero axis also becomes its own record; a negative
    // delta is stored as its two's-complement bits, so -3 becomes 0xFFFFFFFD.
    void move(int dx, int dy, int dz) {
        if (!m_acquired) return;
        m_dx += dx;
        m_dy += dy;
        m_dz += dz;
        if (dx) record(DIMOFS_X, (DWORD)dx);
        if (dy) record(DIMOFS_Y, (DWORD)dy);
        if (dz) record(DIMOFS_Z, (DWORD)dz);
    }

    // The window lost the focus: a foreground device stops and reports the loss once.
    void focusMoved() {
        if (m_acquired && (m_flags & DISCL_FOREGROUND) && trv::win::focusedWindow() != m_window) drop(true);
    }

private:
    // With lost set, the next read returns DIERR_INPUTLOST once; relative mouse mode is released
    // here on every path that ends acquisition.
    void drop(bool lost) {
        m_acquired = false;
        m_lost = lost;
        m_buffer.clear();
        m_overflow = false;
        if (m_relative) {
            SDL_SetRelativeMouseMode(SDL_FALSE);
            m_relative = false;
        }
    }

    // A pending loss is checked before acquisition because drop(true) also clears m_acquired.
    // Reporting the loss clears it, so a second read returns DIERR_NOTACQUIRED. An unplugged
    // joystick returns DIERR_INPUTLOST now and DIERR_NOTACQUIRED after that.
    HRESULT readable() {
        if (m_lost) {
            m_lost = false;
            return DIERR_INPUTLOST;
        }
        if (!m_acquired) return DIERR_NOTACQUIRED;
        if (m_joystick && !SDL_JoystickGetAttached(m_joystick)) {
            drop(false);
            return DIERR_INPUTLOST;
        }
        return DI_OK;
    }

    void trimBuffer() {
        while (m_buffer.size() > m_bufferSize) {
            m_buffer.pop_front();
            m_overflow = true;
        }
    }

    void add(const GUID* guid, DWORD ofs, DWORD type, const char* name) {
        Object o = {guid, ofs, type, {}};
        snprintf(o.name, sizeof(o.name), "%s", name);
        m_objects.push_back(o);
    }

    void buildObjects() {
        m_objects.clear();
        char name[32];
        if (m_kind == MOUSE) {
            add(&GUID_XAxis, DIMOFS_X, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(0), "X-axis");
            add(&GUID_YAxis, DIMOFS_Y, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(1), "Y-axis");
            add(&GUID_ZAxis, DIMOFS_Z, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(2), "Wheel");
            for (DWORD i = 0; i < 5; ++i) {
                snprintf(name, sizeof(name), "Button %u", (unsigned)i);
                add(&GUID_Button, DIMOFS_BUTTON0 + i, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), name);
            }
        } else if (m_kind == KEYBOARD) {
            // Several keys can map to one DIK code, and a zero code means the key has no mapping;
            // each nonzero code is listed once, and the list is sorted by offset.
            bool seen[256] = {};
            for (size_t i = 0; i < trv::win::keyCount(); ++i) {
                BYTE dik = trv::win::dikOfKey(trv::win::keyAt(i));
                if (!dik || seen[dik]) continue;
                seen[dik] = true;
                snprintf(name, sizeof(name), "Key 0x%02X", dik);
                add(&GUID_Key, dik, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(dik), name);
            }
            std::sort(m_objects.begin(), m_objects.end(), [](const Object& a, const Object& b) { return a.ofs < b.ofs; });
        } else {
            static const GUID* AXES[8] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis,
                                          &GUID_RyAxis, &GUID_RzAxis, &GUID_Slider, &GUID_Slider};
            static const char* AXIS_NAMES[8] = {"X Axis", "Y Axis", "Z Axis", "X Rotation",
                                                "Y Rotation", "Z Rotation", "Slider", "Slider 2"};
            // Axis i sits at offset 4 * i for the first six and at a slider slot for 6 and 7,
            // matching c_dfDIJoystick2; findAxis repeats this mapping.
            for (int i = 0; i < axisCount(); ++i)
                add(AXES[i], (DWORD)(i < 6 ? 4 * i : DIJOFS_SLIDER(i - 6)), DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i),
                    AXIS_NAMES[i]);
            int hats = std::min(SDL_JoystickNumHats(m_joystick), 4);
            for (int i = 0; i < hats; ++i) {
                snprintf(name, sizeof(name), "Hat Switch %d", i);
                add(&GUID_POV, (DWORD)DIJOFS_POV(i), DIDFT_POV | DIDFT_MAKEINSTANCE(i), name);
            }
            int buttons = std::min(SDL_JoystickNumButtons(m_joystick), 128);
            for (int i = 0; i < buttons; ++i) {
                snprintf(name, sizeof(name), "Button %d", i);
                add(&GUID_Button, (DWORD)DIJOFS_BUTTON(i), DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), name);
            }
        }
    }

    // A negative SDL count, which SDL returns on error, clamps to 0, and counts above 8 clamp to
    // the eight axis slots.
    int axisCount() const { return m_joystick ? std::max(0, std::min(SDL_JoystickNumAxes(m_joystick), 8)) : 0; }

    // The axis addressed by a property header, or -1.
    int findAxis(DWORD how, DWORD obj) {
        for (int i = 0; i < axisCount(); ++i) {
            DWORD ofs = (DWORD)(i < 6 ? 4 * i : DIJOFS_SLIDER(i - 6));
            DWORD type = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i);
            if ((how == DIPH_BYOFFSET && m_format && obj == ofs) || (how == DIPH_BYID && obj == type)) return i;
        }
        return -1;
    }

    // SDL's -32768..32767 into the axis's range, rounded.
    LONG scaleAxis(int axis) const {
        // For example, with a range of -1000..1000, a raw value of 0 gives v = 32768 and (32768 *
        // 2000 + 32767) / 65535 = 1000, so the result is 0. A raw value of 32767 gives the maximum
        // of 1000. The int64 math keeps v * span from overflowing.
        int64_t v = (int64_t)SDL_JoystickGetAxis(m_joystick, axis) + 32768;
        int64_t span = (int64_t)m_ranges[axis].max - m_ranges[axis].min;
        return (LONG)(m_ranges[axis].min + (v * span + 32767) / 65535);
    }

    void controllerState(DIJOYSTATE2* s) const {
        // Zeroing leaves missing axes and buttons at 0.
        memset(s, 0, sizeof(*s));
        LONG* axes[8] = {&s->lX, &s->lY, &s->lZ, &s->lRx, &s->lRy, &s->lRz, &s->rglSlider[0], &s->rglSlider[1]};
        for (int i = 0; i < axisCount(); ++i) *axes[i] = scaleAxis(i);
        // POVs are in hundredths of a degree clockwise from up; slots without a hat, and hats in
        // any state not listed, including centered, keep 0xFFFFFFFF.
        for (int i = 0; i < 4; ++i) s->rgdwPOV[i] = 0xFFFFFFFFu;
        int hats = std::min(SDL_JoystickNumHats(m_joystick), 4);
        for (int i = 0; i < hats; ++i) {
            switch (SDL_JoystickGetHat(m_joystick, i)) {
                case SDL_HAT_UP: s->rgdwPOV[i] = 0; break;
                case SDL_HAT_RIGHTUP: s->rgdwPOV[i] = 4500; break;
                case SDL_HAT_RIGHT: s->rgdwPOV[i] = 9000; break;
                case SDL_HAT_RIGHTDOWN: s->rgdwPOV[i] = 13500; break;
                case SDL_HAT_DOWN: s->rgdwPOV[i] = 18000; break;
                case SDL_HAT_LEFTDOWN: s->rgdwPOV[i] = 22500; break;
                case SDL_HAT_LEFT: s->rgdwPOV[i] = 27000; break;
                case SDL_HAT_LEFTUP: s->rgdwPOV[i] = 31500; break;
                default: break;
            }
        }
        int buttons = std::min(SDL_JoystickNumButtons(m_joystick), 128);
        for (int i = 0; i < buttons; ++i) s->rgbButtons[i] = SDL_JoystickGetButton(m_joystick, i) ? 0x80 : 0;
    }

    ULONG m_refs = 1;
    DirectInput* m_owner;
    Kind m_kind;
    SDL_Joystick* m_joystick;
    const DIDATAFORMAT* m_format = nullptr;
    HWND m_window = nullptr;
    // This default lets Acquire succeed without SetCooperativeLevel.
    DWORD m_flags = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool m_acquired = false;
    bool m_lost = false;
    bool m_relative = false;
    // Zero means unbuffered: record stores nothing, and GetDeviceData returns DIERR_NOTBUFFERED.
    DWORD m_bufferSize = 0;
    std::deque<Record> m_buffer;
    bool m_overflow = false;
    LONG m_dx = 0, m_dy = 0, m_dz = 0;
    Range m_ranges[8];
    std::vector<Object> m_objects;
};

class DirectInput : public IDirectInput8A {
public:
    // Background events let joysticks be read while the window lacks focus. The subsystem's
    // success is kept so the destructor and device lookups act only when it came up.
    DirectInput() {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        m_joysticks = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        // Controllers are read when polled; their events would only pile up in SDL's queue.
        if (m_joysticks) SDL_JoystickEventState(SDL_IGNORE);
    }
    virtual ~DirectInput() {
        // Quitting only after a successful init keeps SDL's subsystem reference count balanced.
        if (m_joysticks) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectInput8A) {
            *object = static_cast<IDirectInput8A*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    // Any number of mouse and keyboard devices may be created; a controller is looked up by its
    // instance GUID and opened here, and the Device closes it.
    STDMETHOD(CreateDevice)(REFGUID guid, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override {
        if (!out) return DIERR_INVALIDPARAM;
        *out = nullptr;
        if (outer) return DIERR_NOAGGREGATION;
        if (guid == GUID_SysMouse) {
            *out = new Device(this, MOUSE, nullptr);
            return DI_OK;
        }
        if (guid == GUID_SysKeyboard) {
            *out = new Device(this, KEYBOARD, nullptr);
            return DI_OK;
        }
        int index = m_joysticks ? controllerIndex(guid) : -1;
        if (index < 0) return DIERR_DEVICENOTREG;
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (!joystick) return DIERR_DEVICENOTREG;
        *out = new Device(this, CONTROLLER, joystick);
        return DI_OK;
    }

    // Devices are reported in the order mouse, keyboard, controllers, and a DIENUM_STOP from any
    // of them ends the whole enumeration; DI8DEVCLASS_DEVICE passes the check but lists nothing.
    STDMETHOD(EnumDevices)(DWORD devClass, LPDIENUMDEVICESCALLBACKA callback, LPVOID context, DWORD flags) override {
        if (!callback || devClass > DI8DEVCLASS_GAMECTRL || (flags & ~DIEDFL_ATTACHEDONLY)) return DIERR_INVALIDPARAM;
        DIDEVICEINSTANCEA d;
        if (devClass == DI8DEVCLASS_ALL || devClass == DI8DEVCLASS_POINTER) {
            systemInstance(&d, true);
            if (callback(&d, context) == DIENUM_STOP) return DI_OK;
        }
        if (devClass == DI8DEVCLASS_ALL || devClass == DI8DEVCLASS_KEYBOARD) {
            systemInstance(&d, false);
            if (callback(&d, context) == DIENUM_STOP) return DI_OK;
        }
        if ((devClass == DI8DEVCLASS_ALL || devClass == DI8DEVCLASS_GAMECTRL) && m_joysticks) {
            // Only attached controllers are known, so DIEDFL_ATTACHEDONLY changes nothing.
            int n = SDL_NumJoysticks();
            for (int i = 0; i < n; ++i) {
                controllerInstance(&d, i);
                if (callback(&d, context) == DIENUM_STOP) break;
            }
        }
        return DI_OK;
    }

    STDMETHOD(GetDeviceStatus)(REFGUID guid) override {
        if (guid == GUID_SysMouse || guid == GUID_SysKeyboard) return DI_OK;
        // The mouse and keyboard always count as attached; a controller counts only while its
        // instance GUID matches an attached joystick.
        return (m_joysticks && controllerIndex(guid) >= 0) ? DI_OK : DI_NOTATTACHED;
    }

private:
    ULONG m_refs = 1;
    bool m_joysticks = false;
};

// The owner reference keeps the DirectInput alive until its last device is released.
Device::Device(DirectInput* owner, Kind kind, SDL_Joystick* joystick)
    : m_owner(owner), m_kind(kind), m_joystick(joystick) {
    m_owner->AddRef();
    g_devices.push_back(this);
}

Device::~Device() {
    drop(false);
    // Unregistering before closing the joystick keeps the feed from reaching a device that is
    // being destroyed.
    g_devices.erase(std::remove(g_devices.begin(), g_devices.end(), this), g_devices.end());
    if (m_joystick) SDL_JoystickClose(m_joystick);
    m_owner->Release();
}

}  // namespace

// Zero codes and repeats of the current state are ignored, so a repeated key-down for a held key
// adds no record; the stored value is 0x80 for down.
void feedKey(BYTE dik, bool down) {
    if (!dik) return;
    BYTE value = down ? 0x80 : 0;
    if (g_keys[dik] == value) return;
    g_keys[dik] = value;
    for (Device* d : g_devices)
        if (d->kind() == KEYBOARD) d->record(dik, value);
}

// Motion updates no shared state, so only acquired mouse devices keep it; anything before
// acquisition is lost.
void feedMouseMotion(int dx, int dy) {
    if (!dx && !dy) return;
    for (Device* d : g_devices)
        if (d->kind() == MOUSE) d->move(dx, dy, 0);
}

void feedMouseWheel(int delta) {
    if (!delta) return;
    for (Device* d : g_devices)
        if (d->kind() == MOUSE) d->move(0, 0, delta);
}

// Buttons 0..7 map to DIMOFS_BUTTON0 + button, and other indexes are ignored.
void feedMouseButton(int button, bool down) {
    if (button < 0 || button >= 8) return;
    BYTE value = down ? 0x80 : 0;
    if (g_mouseButtons[button] == value) return;
    g_mouseButtons[button] = value;
    for (Device* d : g_devices)
        if (d->kind() == MOUSE) d->record((DWORD)(DIMOFS_BUTTON0 + button), value);
}

// Each device checks the focus against its own window and cooperative level.
void focusChanged() {
    for (Device* d : g_devices) d->focusMoved();
}

}  // namespace dinput
}  // namespace trv

// Only version 0x0800 is accepted, with older and newer values getting distinct errors. The new
// object starts with one reference, which belongs to the caller.
extern "C" HRESULT WINAPI DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out,
                                             LPUNKNOWN outer) {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (!instance) return DIERR_INVALIDPARAM;
    if (version < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > 0x0800) return DIERR_BETADIRECTINPUTVERSION;
    if (iid != IID_IDirectInput8A && iid != IID_IUnknown) return DIERR_NOINTERFACE;
    if (outer) return DIERR_NOAGGREGATION;
    *out = static_cast<IDirectInput8A*>(new trv::dinput::DirectInput);
    return DI_OK;
}
