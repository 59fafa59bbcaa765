// Test facilities of the layer's Direct3D 9: the recording device, device-loss injection, the
// GL state cache switch and frame reading. Production code never calls these; they exist for
// the engine's and the layer's own tests.
#pragma once

#include <d3d9.h>

namespace trv {

// An IDirect3DDevice9 that draws nothing and needs no GL context or window: it records every
// call as one line of text ("SetRenderState(27, 1)", "DrawIndexedPrimitive(4, 0, 0, 3, 0, 1)")
// and keeps the state like a real device (Get* answer what Set* stored, defaults as after
// creation). It enforces the platform's rules and answers with the platform's codes:
// argument bounds (stages, samplers, states, lights, clip planes, streams, lock ranges), pool
// rules (no lock of default-pool non-dynamic textures, no managed render targets, DISCARD /
// NOOVERWRITE only on dynamic buffers), draws outside BeginScene/EndScene or beyond the bound
// buffers, and Reset with live default-pool resources. Every refused call is recorded too, and
// also listed as a violation.
struct RecordingDevice : public IDirect3DDevice9 {
    // The recorded calls, oldest first.
    virtual size_t callCount() = 0;
    virtual const char* call(size_t index) = 0;
    // How many recorded calls start with the given name ("DrawIndexedPrimitive").
    virtual size_t countCalls(const char* name) = 0;
    virtual void clearCalls() = 0;

    // Calls refused by the platform's rules: "what was wrong" texts, oldest first.
    virtual size_t violationCount() = 0;
    virtual const char* violation(size_t index) = 0;

    // Live resources of a pool made by this device (the implicit back buffer and depth-stencil
    // surface not counted).
    virtual int liveResources(D3DPOOL pool) = 0;

    // Makes the device lost now: TestCooperativeLevel answers D3DERR_DEVICELOST once, then
    // D3DERR_DEVICENOTRESET until a Reset succeeds.
    virtual void loseDevice() = 0;

    // Number of Present calls so far.
    virtual unsigned presentCount() = 0;

    // Queues one answer for the GetData calls of occlusion queries, taken in turn by any query
    // of this device: S_FALSE (not ready yet), S_OK with that sample count, or a failure code
    // returned as it is. Without a queued answer GetData gives S_OK and 0 samples.
    virtual void scriptOcclusionResult(HRESULT result, DWORD samples) = 0;
};

// A recording device with the given present parameters (null: windowed 640 x 480, X8R8G8B8 with
// an automatic D24S8 depth-stencil surface) and the caps of the layer's OpenGL adapter as
// configured without probing (8 stages and textures, shader model 3.0). One reference.
RecordingDevice* createRecordingDevice(const D3DPRESENT_PARAMETERS* parameters);

// Makes a device made by the layer lost now, as the setting TRV_LOSE_DEVICE_AT does at its
// frame: TestCooperativeLevel answers D3DERR_DEVICELOST once, then D3DERR_DEVICENOTRESET until
// a Reset succeeds. For a recording device the same as RecordingDevice::loseDevice.
void loseDevice(IDirect3DDevice9* device);

// Switches the shadowing of GL state on (the default) or off for every device; with it off
// every state is sent to GL on every draw. The setting TRV_GL_STATE_CACHE=0 starts with it off.
void setGLStateCache(bool enabled);
bool glStateCache();

// Reads the pixels of the current render target of a layer device as A8R8G8B8 values, top row
// first, width * height entries. False for a recording device or a bad size. After Present the
// back buffer holds what the swap effect leaves there: the presented picture with
// D3DSWAPEFFECT_COPY, an earlier frame with DISCARD and FLIP.
bool readRenderTarget(IDirect3DDevice9* device, DWORD* pixels, UINT width, UINT height);

// Writes A8R8G8B8 values (top row first, width * height entries) as an 8-bit RGB PNG file, as the
// frame dump does; false when the file cannot be written.
bool writePng(const char* path, const DWORD* pixels, UINT width, UINT height);

// Switches the final glDraw* call of the GL device's draws off (true: on, the default), so a
// benchmark can time the layer's own work per draw apart from the GL driver's.
void setDrawSubmission(bool submit);

// Number of fixed-function shader halves (vertex and pixel) a layer device has compiled so
// far: each distinct state key compiles once, so drawing again with known states adds none.
// 0 for a recording device.
unsigned compiledShaderHalves(IDirect3DDevice9* device);

// Number of GL objects (textures, buffers, vertex arrays, queries) of resources destroyed on
// another thread than the device's that wait for the device's thread to delete them: it does
// at its next BeginScene, Present or Reset, and when the device is destroyed. 0 for a
// recording device.
unsigned pendingGLDeletions(IDirect3DDevice9* device);

// Whether GL devices created from now on ask the driver for robust buffer access (true, the
// default). With false, or on a driver without it, the device checks the indices of its
// indexed draws against the bound vertices itself.
void setRobustBufferAccess(bool request);
// True when a layer device's context has robust buffer access (false for a recording device).
bool robustBufferAccess(IDirect3DDevice9* device);

// Number of GL errors the layer's error check saw (checked in debug builds, or always with
// TRV_GL_CHECK=1).
unsigned glErrorCount();

// While `fail` is set, EnumDisplaySettingsA answers FALSE (a display that cannot be asked).
void failEnumDisplaySettings(bool fail);

}  // namespace trv
