// <dsound.h>: DirectSound 8 of the platform layer. A software mixer of the layer's own plays the
// secondary buffers into one 44.1 kHz 16-bit stereo stream, which goes to an output backend:
// SDL2 audio (the default), a test backend that mixes only when a test asks (trv/audio.h), or
// none. The backend is chosen by the setting TRV_AUDIO ("sdl", "test", "none").
//
// Threading: every operation may be called from any thread; the mixer runs on the backend's
// audio thread (SDL) or on the thread that asks the test backend to mix. Memory handed out by
// Lock may be written without further locking until Unlock; writing into the part of a playing
// buffer between its play and write cursors is heard or not, as on the platform.
//
// Ownership: reference counts are kept per interface (IUnknown and the buffer interfaces of one
// buffer share one count; its 3-D interface counts for itself); an object goes when all of its
// counts are 0. A buffer keeps its sample memory for as long as it exists: releasing the
// device stops and detaches the buffers that still live (they then refuse to play with
// DSERR_NODRIVER) and never frees memory under them.
//
// Return codes: DS_OK, or the DSERR_ codes below; arguments are checked at every entry point.
#pragma once

#include "mmreg.h"
#include "unknwn.h"
#include "windows.h"

// --- results ----------------------------------------------------------------------------------

#define DS_OK S_OK
#define DS_NO_VIRTUALIZATION ((HRESULT)0x0878000Au)
#define DSERR_ALLOCATED ((HRESULT)0x8878000Au)
#define DSERR_CONTROLUNAVAIL ((HRESULT)0x8878001Eu)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL ((HRESULT)0x88780032u)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046u)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT ((HRESULT)0x88780064u)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER ((HRESULT)0x88780078u)
#define DSERR_ALREADYINITIALIZED ((HRESULT)0x88780082u)
#define DSERR_NOAGGREGATION CLASS_E_NOAGGREGATION
#define DSERR_BUFFERLOST ((HRESULT)0x88780096u)
#define DSERR_OTHERAPPHASPRIO ((HRESULT)0x887800A0u)
#define DSERR_UNINITIALIZED ((HRESULT)0x887800AAu)
#define DSERR_NOINTERFACE E_NOINTERFACE
#define DSERR_ACCESSDENIED E_ACCESSDENIED
#define DSERR_BUFFERTOOSMALL ((HRESULT)0x887800B4u)
#define DSERR_DS8_REQUIRED ((HRESULT)0x887800BEu)

// --- constants --------------------------------------------------------------------------------

#define DSSCL_NORMAL 0x00000001u
#define DSSCL_PRIORITY 0x00000002u
#define DSSCL_EXCLUSIVE 0x00000003u
#define DSSCL_WRITEPRIMARY 0x00000004u

#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_STATIC 0x00000002u
#define DSBCAPS_LOCHARDWARE 0x00000004u
#define DSBCAPS_LOCSOFTWARE 0x00000008u
#define DSBCAPS_CTRL3D 0x00000010u
#define DSBCAPS_CTRLFREQUENCY 0x00000020u
#define DSBCAPS_CTRLPAN 0x00000040u
#define DSBCAPS_CTRLVOLUME 0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_CTRLFX 0x00000200u
#define DSBCAPS_STICKYFOCUS 0x00004000u
#define DSBCAPS_GLOBALFOCUS 0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000u
#define DSBCAPS_LOCDEFER 0x00040000u

#define DSBPLAY_LOOPING 0x00000001u

#define DSBSTATUS_PLAYING 0x00000001u
#define DSBSTATUS_BUFFERLOST 0x00000002u
#define DSBSTATUS_LOOPING 0x00000004u
#define DSBSTATUS_LOCSOFTWARE 0x00000010u

#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u

#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

#define DS3D_IMMEDIATE 0x00000000u
#define DS3D_DEFERRED 0x00000001u

#define DS3DMODE_NORMAL 0x00000000u
#define DS3DMODE_HEADRELATIVE 0x00000001u
#define DS3DMODE_DISABLE 0x00000002u

#define DS3D_MINDISTANCEFACTOR 1.175494351e-38f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_MINDOPPLERFACTOR 0.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

// --- records ----------------------------------------------------------------------------------

#ifndef D3DVECTOR_DEFINED
#define D3DVECTOR_DEFINED
typedef struct _D3DVECTOR {
    float x;
    float y;
    float z;
} D3DVECTOR;
#endif
typedef float D3DVALUE;

// Description of a buffer to create. dwSize must be sizeof (DSBUFFERDESC). A primary buffer
// (DSBCAPS_PRIMARYBUFFER) has no size and no format; a secondary buffer has DSBSIZE_MIN to
// DSBSIZE_MAX bytes (a whole number of frames) of PCM in 8 or 16 bits, mono or stereo, at
// DSBFREQUENCY_MIN to DSBFREQUENCY_MAX frames per second. 3-D control needs a mono format.
typedef struct _DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;  // GUID_NULL: the default (the only one there is)
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

// The 3-D parameters of one buffer (dwSize 64). Distances in the listener's units, angles in
// whole degrees (inside <= outside <= 360), the outside volume in hundredths of a decibel.
typedef struct _DS3DBUFFER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    DWORD dwInsideConeAngle;
    DWORD dwOutsideConeAngle;
    D3DVECTOR vConeOrientation;
    LONG lConeOutsideVolume;
    D3DVALUE flMinDistance;
    D3DVALUE flMaxDistance;
    DWORD dwMode;  // DS3DMODE_
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;

// The listener's parameters (dwSize 64). Front and top must not be parallel.
typedef struct _DS3DLISTENER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    D3DVECTOR vOrientFront;
    D3DVECTOR vOrientTop;
    D3DVALUE flDistanceFactor;
    D3DVALUE flRolloffFactor;
    D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;

// --- interface identifiers --------------------------------------------------------------------

extern const GUID IID_IDirectSound;
extern const GUID IID_IDirectSound8;
extern const GUID IID_IDirectSoundBuffer;
extern const GUID IID_IDirectSoundBuffer8;
extern const GUID IID_IDirectSound3DBuffer;
extern const GUID IID_IDirectSound3DListener;
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener

extern const GUID DS3DALG_DEFAULT;         // GUID_NULL
extern const GUID DSDEVID_DefaultPlayback; // the default output device

// --- interfaces -------------------------------------------------------------------------------

// A primary or secondary buffer. Cursors and sizes are in bytes; positions are rounded down to
// whole frames. While a buffer plays, the play cursor moves as the mixer consumes it and the
// write cursor lies ahead of it by what the mixer has taken already; a stopped buffer has both
// at the same place. A buffer played without DSBPLAY_LOOPING stops at its end and its play
// cursor returns to 0; Stop keeps the position.
struct IDirectSoundBuffer : public IUnknown {
    STDMETHOD(GetCurrentPosition)(LPDWORD playCursor, LPDWORD writeCursor) = 0;
    STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) = 0;
    STDMETHOD(GetVolume)(LPLONG volume) = 0;
    STDMETHOD(GetFrequency)(LPDWORD frequency) = 0;
    STDMETHOD(GetStatus)(LPDWORD status) = 0;
    // Hands out the range [offset, offset + bytes) of the buffer as one part, or as two when it
    // runs past the end (the second part starts at 0). DSBLOCK_FROMWRITECURSOR locks from the
    // write cursor, DSBLOCK_ENTIREBUFFER the whole buffer. DSERR_BUFFERLOST until Restore.
    STDMETHOD(Lock)(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2,
                    LPDWORD bytes2, DWORD flags) = 0;
    STDMETHOD(Play)(DWORD reserved, DWORD priority, DWORD flags) = 0;
    STDMETHOD(SetCurrentPosition)(DWORD playCursor) = 0;
    // Hundredths of a decibel, DSBVOLUME_MIN (silence) to DSBVOLUME_MAX (unchanged).
    STDMETHOD(SetVolume)(LONG volume) = 0;
    // Frames per second the buffer is played at (resampled); DSBFREQUENCY_ORIGINAL restores the
    // format's rate.
    STDMETHOD(SetFrequency)(DWORD frequency) = 0;
    STDMETHOD(Stop)() = 0;
    STDMETHOD(Unlock)(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) = 0;
    STDMETHOD(Restore)() = 0;

protected:
    ~IDirectSoundBuffer() {}
};
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;

// The buffer interface of DirectSound 8: secondary buffers only.
struct IDirectSoundBuffer8 : public IDirectSoundBuffer {
protected:
    ~IDirectSoundBuffer8() {}
};
typedef IDirectSoundBuffer8* LPDIRECTSOUNDBUFFER8;

// 3-D control of a secondary buffer made with DSBCAPS_CTRL3D. Deferred parameters take effect
// at the listener's CommitDeferredSettings; immediate ones at once. GetAllParameters returns
// the parameters last set (deferred or not).
struct IDirectSound3DBuffer : public IUnknown {
    STDMETHOD(GetAllParameters)(LPDS3DBUFFER parameters) = 0;
    STDMETHOD(SetAllParameters)(LPCDS3DBUFFER parameters, DWORD apply) = 0;

protected:
    ~IDirectSound3DBuffer() {}
};
typedef IDirectSound3DBuffer IDirectSound3DBuffer8;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER8;

// The listener, from the primary buffer made with DSBCAPS_CTRL3D.
struct IDirectSound3DListener : public IUnknown {
    STDMETHOD(GetAllParameters)(LPDS3DLISTENER parameters) = 0;
    STDMETHOD(SetAllParameters)(LPCDS3DLISTENER parameters, DWORD apply) = 0;
    // Applies every deferred setting of the listener and of the device's 3-D buffers.
    STDMETHOD(CommitDeferredSettings)() = 0;

protected:
    ~IDirectSound3DListener() {}
};
typedef IDirectSound3DListener IDirectSound3DListener8;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER8;

// The device. Buffers can be made once a cooperative level is set.
struct IDirectSound8 : public IUnknown {
    STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                                 LPUNKNOWN outer) = 0;
    // A new secondary buffer on the same samples, with its own cursor (stopped at 0), volume,
    // frequency and 3-D parameters copied from the original.
    STDMETHOD(DuplicateSoundBuffer)(LPDIRECTSOUNDBUFFER original,
                                    LPDIRECTSOUNDBUFFER* duplicate) = 0;
    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD level) = 0;

protected:
    ~IDirectSound8() {}
};
typedef IDirectSound8 IDirectSound;
typedef IDirectSound8* LPDIRECTSOUND8;
typedef IDirectSound8* LPDIRECTSOUND;

// --- functions --------------------------------------------------------------------------------

typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(LPGUID guid, LPCSTR description, LPCSTR module,
                                          LPVOID context);

#ifdef __cplusplus
extern "C" {
#endif

// Calls the callback for the primary driver (guid null, "Primary Sound Driver") and then for
// every output device of the backend, until it returns FALSE. Lists nothing when the backend
// has no output device.
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);

// Opens a device: null or DSDEVID_DefaultPlayback for the default one, or a GUID from the
// enumeration. DSERR_NODRIVER when there is no such device or it cannot be opened.
HRESULT WINAPI DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* directSound, LPUNKNOWN outer);

#ifdef __cplusplus
}
#endif
