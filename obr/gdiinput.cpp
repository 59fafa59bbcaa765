/*
 * Keeps one input snapshot current from one of two sources. GDIInput translates window messages as
 * they are dispatched: virtual keys go through a per-object table into DirectInput codes, and a
 * timer decides whether mouse moves count as deltas. DIInput drains DirectInput's buffered mouse
 * and keyboard records and polls the first attached controller once per frame in update. Both
 * write the protected fields of Input, which the getters then read. update must run before the
 * frame's messages or reads, because it zeroes the per-frame deltas and wheel before new input is
 * added to them.
 */
#include "obr/gdiinput.h"

#include <string.h>

#include "common/binfile/report.h"

bool g_mouseTracking = false;
IDirectInput8A* g_directInput = nullptr;
IDirectInputDevice8A* g_controller = nullptr;

// ---- Input --------------------------------------------------------------------------------

Input::Input() { Input::reset(); }

// The base class needs no window; it only keeps the cleared state that reset left.
bool Input::init(HWND) { return true; }

// Also run from the constructor, so every field is defined before any source writes to it.
void Input::reset() {
    m_dx = m_dy = m_wheel = 0;
    m_x = m_y = 0;
    memset(m_buttons, 0, sizeof(m_buttons));
    memset(m_keys, 0, sizeof(m_keys));
    m_character = 255;
    memset(m_axes, 0, sizeof(m_axes));
    memset(m_axes2, 0, sizeof(m_axes2));
    memset(m_controllerButtons, 0, sizeof(m_controllerButtons));
}

LRESULT Input::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// GDIInput does not override this, so its messages add to deltas that start from zero here each
// frame.
bool Input::update() {
    m_dx = m_dy = m_wheel = 0;
    return true;
}

void Input::setMouseRange(int, int) {}

bool Input::keyPressed(int dik) {
    if (dik < 0 || dik >= NUM_KEYS || !m_keys[dik]) return false;
    m_keys[dik] = 0;
    return true;
}

bool Input::keyDown(int dik) const { return dik >= 0 && dik < NUM_KEYS && m_keys[dik] != 0; }

// ---- GDIInput -----------------------------------------------------------------------------

namespace {

// One row of the translation table, a virtual key and the DirectInput code it maps to; both fit in
// a byte.
struct KeyRow {
    unsigned char vk;
    unsigned char dik;
};

// Virtual key -> DirectInput key code; every other virtual key gives 255.
const KeyRow KEY_TABLE[] = {
    {VK_BACK, DIK_BACK},         {VK_TAB, DIK_TAB},           {VK_RETURN, DIK_RETURN},
    {VK_SHIFT, DIK_LSHIFT},      {VK_CONTROL, DIK_LCONTROL},  {VK_MENU, DIK_LMENU},
    {VK_PAUSE, DIK_PAUSE},       {VK_CAPITAL, DIK_CAPITAL},   {VK_KANA, DIK_KANA},
    {VK_KANJI, DIK_KANJI},       {VK_ESCAPE, DIK_ESCAPE},     {VK_CONVERT, DIK_CONVERT},
    {VK_NONCONVERT, DIK_NOCONVERT}, {VK_SPACE, DIK_SPACE},    {VK_PRIOR, DIK_PRIOR},
    {VK_NEXT, DIK_NEXT},         {VK_END, DIK_END},           {VK_HOME, DIK_HOME},
    {VK_LEFT, DIK_LEFT},         {VK_UP, DIK_UP},             {VK_RIGHT, DIK_RIGHT},
    {VK_DOWN, DIK_DOWN},         {VK_PRINT, DIK_SYSRQ},       {VK_INSERT, DIK_INSERT},
    {VK_DELETE, DIK_DELETE},     {'0', DIK_0},                {'1', DIK_1},
    {'2', DIK_2},                {'3', DIK_3},                {'4', DIK_4},
    {'5', DIK_5},                {'6', DIK_6},                {'7', DIK_7},
    {'8', DIK_8},                {'9', DIK_9},                {'A', DIK_A},
    {'B', DIK_B},                {'C', DIK_C},                {'D', DIK_D},
    {'E', DIK_E},                {'F', DIK_F},                {'G', DIK_G},
    {'H', DIK_H},                {'I', DIK_I},                {'J', DIK_J},
    {'K', DIK_K},                {'L', DIK_L},                {'M', DIK_M},
    {'N', DIK_N},                {'O', DIK_O},                {'P', DIK_P},
    {'Q', DIK_Q},                {'R', DIK_R},                {'S', DIK_S},
    {'T', DIK_T},                {'U', DIK_U},                {'V', DIK_V},
    {'W', DIK_W},                {'X', DIK_X},                {'Y', DIK_Y},
    {'Z', DIK_Z},                {VK_LWIN, DIK_LWIN},         {VK_RWIN, DIK_RWIN},
    {VK_APPS, DIK_APPS},         {VK_SLEEP, DIK_SLEEP},       {VK_NUMPAD0, DIK_NUMPAD0},
    {VK_NUMPAD1, DIK_NUMPAD1},   {VK_NUMPAD2, DIK_NUMPAD2},   {VK_NUMPAD3, DIK_NUMPAD3},
    {VK_NUMPAD4, DIK_NUMPAD4},   {VK_NUMPAD5, DIK_NUMPAD5},   {VK_NUMPAD6, DIK_NUMPAD6},
    {VK_NUMPAD7, DIK_NUMPAD7},   {VK_NUMPAD8, DIK_NUMPAD8},   {VK_NUMPAD9, DIK_NUMPAD9},
    {VK_MULTIPLY, DIK_MULTIPLY}, {VK_ADD, DIK_ADD},           {VK_SEPARATOR, DIK_NUMPADENTER},
    {VK_SUBTRACT, DIK_SUBTRACT}, {VK_DECIMAL, DIK_DECIMAL},   {VK_DIVIDE, DIK_DIVIDE},
    {VK_F1, DIK_F1},             {VK_F2, DIK_F2},             {VK_F3, DIK_F3},
    {VK_F4, DIK_F4},             {VK_F5, DIK_F5},             {VK_F6, DIK_F6},
    {VK_F7, DIK_F7},             {VK_F8, DIK_F8},             {VK_F9, DIK_F9},
    {VK_F10, DIK_F10},           {VK_F11, DIK_F11},           {VK_F12, DIK_F12},
    {VK_F13, DIK_F13},           {VK_F14, DIK_F14},           {VK_F15, DIK_F15},
    {VK_NUMLOCK, DIK_NUMLOCK},   {VK_SCROLL, DIK_SCROLL},     {VK_LSHIFT, DIK_LSHIFT},
    {VK_RSHIFT, DIK_RSHIFT},     {VK_LCONTROL, DIK_LCONTROL}, {VK_RCONTROL, DIK_RCONTROL},
    {VK_LMENU, DIK_LMENU},       {VK_RMENU, DIK_RMENU},       {VK_OEM_1, DIK_SEMICOLON},
    {VK_OEM_PLUS, DIK_EQUALS},   {VK_OEM_COMMA, DIK_COMMA},   {VK_OEM_MINUS, DIK_MINUS},
    {VK_OEM_PERIOD, DIK_PERIOD}, {VK_OEM_2, DIK_SLASH},       {VK_OEM_3, DIK_GRAVE},
    {VK_OEM_4, DIK_LBRACKET},    {VK_OEM_5, DIK_BACKSLASH},   {VK_OEM_6, DIK_RBRACKET},
    {VK_OEM_7, DIK_APOSTROPHE},  {VK_OEM_AX, DIK_AX},         {VK_OEM_102, DIK_OEM_102},
};
// Guards the table's length, so an added or lost row is caught at compile time.
static_assert(sizeof(KEY_TABLE) / sizeof(KEY_TABLE[0]) == 117, "one row per translated virtual key");

// Bit 24 of a key message's lParam marks an extended key, such as the right Ctrl or right Alt.
const LPARAM EXTENDED_KEY = 1 << 24;
// Bit 30 of lParam is set when the key was already down, which is the case for auto-repeat
// messages.
const LPARAM PREVIOUSLY_DOWN = 1 << 30;

}  // namespace

// Fills every slot with 255 first, then overwrites the mapped ones. Any virtual key that is not in
// the table lands on index 255 of m_keys, which is still inside the 256-entry array.
GDIInput::GDIInput() : m_window(nullptr) {
    memset(m_table, 255, sizeof(m_table));
    for (const KeyRow& row : KEY_TABLE) m_table[row.vk] = row.dik;
}

// The timer is only killed when init ran, because init is what records the window.
GDIInput::~GDIInput() {
    if (m_window) KillTimer(m_window, TIMER_ID);
}

// Turns tracking on at once, so the first mouse move after init adds its delta.
bool GDIInput::init(HWND window) {
    g_mouseTracking = true;
    SetTimer(window, TIMER_ID, TIMER_MS, timerProc);
    m_window = window;
    return true;
}

// Windows reports both Ctrl keys as VK_CONTROL and both Alt keys as VK_MENU. The extended bit
// picks out the right-hand key, so each side gets its own DirectInput code. Auto-repeat downs are
// ignored so a held key is set only once. Because of that, a key cleared by keyPressed stays
// cleared until a real release and press.
void GDIInput::recordKey(WPARAM wParam, LPARAM lParam, bool down) {
    CHECK(wParam < 256 && "virtual-key code out of range");
    int vk = (int)(wParam & 0xFF);
    if (lParam & EXTENDED_KEY) {
        if (vk == VK_CONTROL) vk = VK_RCONTROL;
        if (vk == VK_MENU) vk = VK_RMENU;
    }
    if (!down) {
        m_keys[m_table[vk]] = 0;
    } else if (!(lParam & PREVIOUSLY_DOWN)) {
        m_keys[m_table[vk]] = 1;
    }
}

// Records the message and then always passes it to DefWindowProcA, so the default window handling
// still happens.
LRESULT GDIInput::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            recordKey(wParam, lParam, true);
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            recordKey(wParam, lParam, false);
            break;
        case WM_CHAR:
            m_character = (int)wParam;
            break;
        case WM_MOUSEMOVE:
        case WM_MOUSEWHEEL:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            // Coordinates are signed 16-bit client positions, which matters when the mouse is
            // captured outside the window. A delta is the change since the last recorded position,
            // and it is only added while tracking is on. Each move turns tracking back on and
            // restarts the 250 ms timer, so the timer only fires after the mouse has rested that
            // long.
            if (message == WM_MOUSEMOVE) {
                int x = (short)LOWORD(lParam);
                int y = (short)HIWORD(lParam);
                if (g_mouseTracking) {
                    m_dx += x - m_x;
                    m_dy += y - m_y;
                }
                m_x = x;
                m_y = y;
                g_mouseTracking = true;
                SetTimer(window, TIMER_ID, TIMER_MS, timerProc);
            }
            if (message == WM_MOUSEMOVE || message == WM_MOUSEWHEEL) m_wheel += (short)HIWORD(wParam);
            // The button flags in wParam give the whole button state with each message, so each
            // field is overwritten rather than toggled.
            m_buttons[0] = (wParam & MK_LBUTTON) ? 1 : 0;
            m_buttons[1] = (wParam & MK_RBUTTON) ? 1 : 0;
            m_buttons[2] = (wParam & MK_MBUTTON) ? 1 : 0;
            break;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Runs inside message dispatch after 250 ms without movement. Tracking ends unless the cursor is
// over this window and exactly at the centre of its client rectangle in screen coordinates. For a
// client area at screen 100..900 by 50..650, only the point (500, 350) keeps tracking on.
void CALLBACK GDIInput::timerProc(HWND window, UINT, UINT_PTR, DWORD) {
    if (!g_mouseTracking) return;
    g_mouseTracking = false;
    POINT cursor;
    if (!GetCursorPos(&cursor) || WindowFromPoint(cursor) != window) return;
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    RECT client;
    GetClientRect(window, &client);
    OffsetRect(&client, origin.x, origin.y);
    if (PtInRect(&client, cursor) && cursor.x == (client.left + client.right) / 2 &&
        cursor.y == (client.top + client.bottom) / 2)
        g_mouseTracking = true;
}

// ---- DIInput ------------------------------------------------------------------------------

DIInput::DIInput(int maxX, int maxY) : m_mouse(nullptr), m_keyboard(nullptr), m_maxX(maxX), m_maxY(maxY) {}

// Releases the global DirectInput object and controller as well and nulls them, so only one
// DIInput should exist at a time. Unacquire comes before Release for each device.
DIInput::~DIInput() {
    if (m_mouse) {
        m_mouse->Unacquire();
        m_mouse->Release();
    }
    if (m_keyboard) {
        m_keyboard->Unacquire();
        m_keyboard->Release();
    }
    if (g_controller) {
        g_controller->Unacquire();
        g_controller->Release();
        g_controller = nullptr;
    }
    if (g_directInput) {
        g_directInput->Release();
        g_directInput = nullptr;
    }
}

namespace {

// DIPH_DEVICE with dwObj 0 applies the property to the whole device. A buffer size must be set
// before GetDeviceData can return buffered records.
bool setBufferSize(IDirectInputDevice8A* device) {
    DIPROPDWORD size;
    size.diph.dwSize = sizeof(DIPROPDWORD);
    size.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    size.diph.dwObj = 0;
    size.diph.dwHow = DIPH_DEVICE;
    size.dwData = DIInput::BUFFER_SIZE;
    return SUCCEEDED(device->SetProperty(DIPROP_BUFFERSIZE, &size.diph));
}

// Returns lo or hi for a value outside lo..hi, and the value itself otherwise.
int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Any failure returns false and leaves the objects made so far in place; the destructor releases
// them. No attached controller is not a failure: g_controller stays null and setup skips it.
// Devices are acquired last, after their formats and buffers are set, because those can only be
// changed while a device is not acquired.
bool DIInput::init(HWND window) {
    if (FAILED(DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                  (void**)&g_directInput, nullptr)))
        return false;

    if (FAILED(g_directInput->CreateDevice(GUID_SysMouse, &m_mouse, nullptr))) return false;
    if (FAILED(m_mouse->SetDataFormat(&c_dfDIMouse2))) return false;
    m_mouse->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    if (!setBufferSize(m_mouse)) return false;

    if (FAILED(g_directInput->CreateDevice(GUID_SysKeyboard, &m_keyboard, nullptr))) return false;
    if (FAILED(m_keyboard->SetDataFormat(&c_dfDIKeyboard))) return false;
    m_keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    if (!setBufferSize(m_keyboard)) return false;

    if (FAILED(g_directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, createController, nullptr, DIEDFL_ATTACHEDONLY)))
        return false;
    if (g_controller) {
        if (FAILED(g_controller->SetDataFormat(&c_dfDIJoystick2))) return false;
        if (FAILED(g_controller->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND))) return false;
        if (FAILED(g_controller->EnumObjects(setAxisRange, nullptr, DIDFT_ALL))) return false;
        g_controller->Acquire();
    }

    m_mouse->Acquire();
    m_keyboard->Acquire();
    return true;
}

// Stops the enumeration at the first controller whose device can be created, so at most one
// controller is used.
BOOL CALLBACK DIInput::createController(LPCDIDEVICEINSTANCEA instance, void*) {
    if (SUCCEEDED(g_directInput->CreateDevice(instance->guidInstance, &g_controller, nullptr))) return DIENUM_STOP;
    return DIENUM_CONTINUE;
}

// DIPH_BYID with the object's dwType picks out this single axis. Objects that are not axes are
// skipped.
BOOL CALLBACK DIInput::setAxisRange(LPCDIDEVICEOBJECTINSTANCEA object, void*) {
    if (object->dwType & DIDFT_AXIS) {
        DIPROPRANGE range;
        range.diph.dwSize = sizeof(DIPROPRANGE);
        range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
        range.diph.dwHow = DIPH_BYID;
        range.diph.dwObj = object->dwType;
        range.lMin = AXIS_MIN;
        range.lMax = AXIS_MAX;
        if (FAILED(g_controller->SetProperty(DIPROP_RANGE, &range.diph))) return DIENUM_STOP;
    }
    return DIENUM_CONTINUE;
}

// Called when the window becomes active again. The devices are acquired again first, because
// foreground cooperative levels lose them when the window is deactivated.
void DIInput::reset() {
    if (m_mouse) m_mouse->Acquire();
    if (m_keyboard) m_keyboard->Acquire();
    if (g_controller) g_controller->Acquire();
    Input::reset();
}

void DIInput::setMouseRange(int maxX, int maxY) {
    m_maxX = maxX;
    m_maxY = maxY;
}

bool DIInput::update() {
    m_dx = m_dy = m_wheel = 0;
    DIDEVICEOBJECTDATA records[BUFFER_SIZE];

    // A failed read re-acquires once and leaves the rest to the next frame; DI_BUFFEROVERFLOW
    // is a success whose records are used.
    if (m_mouse) {
        // count goes in as the buffer's capacity and comes back as the number of records read. An
        // early return here skips the keyboard and the controller for this frame.
        DWORD count = BUFFER_SIZE;
        if (FAILED(m_mouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &count, 0))) {
            m_mouse->Acquire();
            return true;
        }
        for (DWORD i = 0; i < count; ++i) {
            const DIDEVICEOBJECTDATA& r = records[i];
            switch (r.dwOfs) {
                // Mouse axis records are relative, so several moves in one frame add up. For
                // example, records of +3 and -1 give m_dx = 2.
                case DIMOFS_X: m_dx += (int)r.dwData; break;
                case DIMOFS_Y: m_dy += (int)r.dwData; break;
                case DIMOFS_Z: m_wheel += (int)r.dwData; break;
                // The high bit of a button's data byte means the button is pressed.
                case DIMOFS_BUTTON0: m_buttons[0] = (r.dwData & 0x80) ? 1 : 0; break;
                case DIMOFS_BUTTON1: m_buttons[1] = (r.dwData & 0x80) ? 1 : 0; break;
                case DIMOFS_BUTTON2: m_buttons[2] = (r.dwData & 0x80) ? 1 : 0; break;
                default: break;
            }
        }
        // The absolute position is made from the deltas and kept inside the range. With m_x = 10,
        // m_dx = -25 and m_maxX = 639, m_x becomes 0.
        m_x = clampTo(m_x + m_dx, 0, m_maxX);
        m_y = clampTo(m_y + m_dy, 0, m_maxY);
    }

    if (m_keyboard) {
        DWORD count = BUFFER_SIZE;
        if (FAILED(m_keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &count, 0))) {
            m_keyboard->Acquire();
            return true;
        }
        for (DWORD i = 0; i < count; ++i) {
            // The record's offset is the DirectInput key code, masked into 0..255 so it indexes
            // m_keys.
            int key = (int)(records[i].dwOfs & 0xFF);
            m_keys[key] = (records[i].dwData & 0x80) ? 1 : 0;
            m_character = key;
        }
    }

    if (g_controller) {
        // m_axes2 is zeroed and then filled with the same values as m_axes, so each frame holds
        // only the current readings.
        memset(m_axes2, 0, sizeof(m_axes2));
        if (FAILED(g_controller->Poll())) {
            g_controller->Acquire();
            return true;
        }
        DIJOYSTATE2 state;
        // A failed state read returns false, unlike the read failures above, which re-acquire the
        // device and return true.
        if (FAILED(g_controller->GetDeviceState(sizeof(DIJOYSTATE2), &state))) return false;
        const LONG axes[NUM_AXES] = {state.lX, state.lY, state.lZ, state.lRx, state.lRy, state.lRz};
        for (int i = 0; i < NUM_AXES; ++i) {
            m_axes[i] = axes[i];
            m_axes2[i] += axes[i];
        }
        // Only the first NUM_CONTROLLER_BUTTONS of the state's button bytes are read; a nonzero
        // byte counts as pressed.
        for (int i = 0; i < NUM_CONTROLLER_BUTTONS; ++i) m_controllerButtons[i] = state.rgbButtons[i] != 0;
    }
    return true;
}
