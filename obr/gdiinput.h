// Keyboard, mouse and game-controller input: one snapshot of their state (`Input`) that does not
// depend on its source, filled from window messages (`GDIInput`, the one the program uses) or
// from DirectInput's buffered mouse and keyboard data and the first attached controller
// (`DIInput`).
//
// Key states are indexed by DirectInput key codes (DIK_*); `keyPressed` sees each press once.
// Mouse deltas and the wheel count from one `update` to the next.
//
// Ownership: the program entry owns the input object; `DIInput` owns its mouse and keyboard
// devices, and the DirectInput object and the controller device (globals, one per program) are
// released by its destructor.
//
// Threading: main thread only; `GDIInput::timerProc` runs inside the message dispatch.
#pragma once

#include <dinput.h>
#include <windows.h>

// Set while mouse deltas may be accumulated by `GDIInput`; the 250 ms timer clears it when the
// mouse rests.
extern bool g_mouseTracking;
// The DirectInput object and the controller device of `DIInput` (null without them).
extern IDirectInput8A* g_directInput;
extern IDirectInputDevice8A* g_controller;

class Input {
public:
    enum { NUM_BUTTONS = 8, NUM_KEYS = 256, NUM_AXES = 6, NUM_CONTROLLER_BUTTONS = 20 };

    Input();
    virtual ~Input() {}

    // Takes the window input belongs to; true when ready.
    virtual bool init(HWND window);
    // Clears every field (the character becomes 255).
    virtual void reset();
    // A window message the window procedure does not handle itself; answers DefWindowProcA's.
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Once per frame before the message drain: clears the mouse deltas and the wheel.
    virtual bool update();
    virtual void setMouseRange(int maxX, int maxY);

    // The key state, cleared by the call: each press is seen once.
    bool keyPressed(int dik);
    bool keyDown(int dik) const;

    int getMouseDx() const { return m_dx; }
    int getMouseDy() const { return m_dy; }
    int getWheel() const { return m_wheel; }
    int getMouseX() const { return m_x; }
    int getMouseY() const { return m_y; }
    bool mouseButton(int index) const { return index >= 0 && index < NUM_BUTTONS && m_buttons[index]; }
    int getCharacter() const { return m_character; }
    int getAxis(int index) const { return (index >= 0 && index < NUM_AXES) ? m_axes[index] : 0; }
    int getAxisCopy(int index) const { return (index >= 0 && index < NUM_AXES) ? m_axes2[index] : 0; }
    bool controllerButton(int index) const {
        return index >= 0 && index < NUM_CONTROLLER_BUTTONS && m_controllerButtons[index];
    }

protected:
    int m_dx;
    int m_dy;
    int m_wheel;
    int m_x;
    int m_y;
    unsigned char m_buttons[NUM_BUTTONS];
    unsigned char m_keys[NUM_KEYS];
    int m_character;
    int m_axes[NUM_AXES];
    int m_axes2[NUM_AXES];
    unsigned char m_controllerButtons[NUM_CONTROLLER_BUTTONS];
};

// Input from the window messages: virtual keys through a fixed table into DirectInput codes,
// WM_CHAR, mouse moves (deltas while `g_mouseTracking`), wheel and buttons. WM_SYSKEYDOWN and
// WM_SYSKEYUP are recorded like WM_KEYDOWN and WM_KEYUP, so Alt and the keys held with it reach
// the application.
class GDIInput : public Input {
public:
    enum { TIMER_ID = 0xDEAD, TIMER_MS = 250 };

    GDIInput();
    ~GDIInput() override;

    // Starts the mouse timer on the window; true.
    bool init(HWND window) override;
    // Records the message, then answers DefWindowProcA's result.
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // Every 250 ms: tracking stops unless the cursor rests exactly at the centre of the
    // window's client area.
    static void CALLBACK timerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

    // The DirectInput code of a virtual key (255 for keys without one).
    int translate(int vk) const { return m_table[vk & 0xFF]; }

private:
    void recordKey(WPARAM wParam, LPARAM lParam, bool down);

    unsigned char m_table[256];
    HWND m_window;
};

// Input through DirectInput: buffered mouse and keyboard records, the mouse position clamped to
// 0..maxX and 0..maxY, and the first attached controller with its axes in -1000..1000 and its
// first 20 buttons.
class DIInput : public Input {
public:
    enum { BUFFER_SIZE = 1023, AXIS_MIN = -1000, AXIS_MAX = 1000 };

    DIInput(int maxX, int maxY);
    ~DIInput() override;

    // Creates the devices on the window; false when DirectInput, the mouse or the keyboard cannot
    // be set up, or an attached controller cannot.
    bool init(HWND window) override;
    // Acquires the devices again (the window was activated), then clears the state.
    void reset() override;
    bool update() override;
    void setMouseRange(int maxX, int maxY) override;

    // EnumDevices callback: makes the controller device of the first instance that can be made.
    static BOOL CALLBACK createController(LPCDIDEVICEINSTANCEA instance, void* context);
    // EnumObjects callback: gives every axis the range -1000..1000.
    static BOOL CALLBACK setAxisRange(LPCDIDEVICEOBJECTINSTANCEA object, void* context);

private:
    IDirectInputDevice8A* m_mouse;
    IDirectInputDevice8A* m_keyboard;
    int m_maxX;
    int m_maxY;
};
