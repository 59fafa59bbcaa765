// Threads, events, waits and critical sections of Win32, on the C++ standard library.
//
// Handles: events and threads are kernel objects behind a HANDLE that CloseHandle closes. A
// handle is a number from the layer's handle table, never a pointer: a closed, stale or made-up
// handle is recognised and refused (FALSE or WAIT_FAILED, GetLastError () ==
// ERROR_INVALID_HANDLE). An object lives while it has an open handle or a thread waits on it, so
// closing a handle while another thread waits on it is safe (the wait ends as it would have).
//
// Threading: every function may be called from any thread. GetLastError is per thread.
#pragma once

#include "wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- last error -------------------------------------------------------------------------------

// The calling thread's last error code, as set by the functions below on failure (and by
// CreateEventA to ERROR_ALREADY_EXISTS when a named event existed already, else 0).
DWORD GetLastError(void);
void SetLastError(DWORD code);

#define ERROR_ALREADY_EXISTS 183L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_FLAGS 1004L

// --- handles and waits ------------------------------------------------------------------------

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Closes an event or thread handle. A thread keeps running when its handle is closed.
BOOL CloseHandle(HANDLE object);

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Waits until the object is signalled or the time-out (milliseconds, INFINITE for none) runs
// out. An event is signalled while set (an auto-reset event is reset again by the wait that it
// ends); a thread is signalled once it has ended. Returns WAIT_OBJECT_0, WAIT_TIMEOUT, or
// WAIT_FAILED for an invalid handle.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// --- events -----------------------------------------------------------------------------------

// Creates an event: manual-reset (stays set until ResetEvent) or auto-reset (one wait resets
// it), set or not at the start. A named event is shared within the process: a second
// CreateEventA with the same name returns a new handle to the same event (its arguments are
// then ignored) and sets the last error to ERROR_ALREADY_EXISTS. Null on failure.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// --- threads ----------------------------------------------------------------------------------

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define STILL_ACTIVE 259u

// Starts a thread running start (parameter); the handle is signalled when start returns, and
// GetExitCodeThread gives its result. The stack size is taken as a minimum (0: the default).
// Creating a thread suspended is not supported: null, ERROR_NOT_SUPPORTED.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);  // STILL_ACTIVE while it runs
DWORD GetCurrentThreadId(void);

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// The priority is recorded and reported back; the scheduler of this system runs every thread
// of the process at the same priority. An unknown level fails with ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// --- critical sections ------------------------------------------------------------------------

// A recursive lock: the owning thread may enter again and leaves as often as it entered.
// Initialize before use and Delete afterwards; the structure must not be copied.
typedef struct _RTL_CRITICAL_SECTION {
    void* lock;  // the layer's lock object, made by InitializeCriticalSection
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

#ifdef __cplusplus
}
#endif
