// <mmsystem.h>: WinMM time functions.
#pragma once
#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

// Milliseconds since the layer's clock started; wraps after 2^32 ms like the platform's.
DWORD timeGetTime(void);

#ifdef __cplusplus
}
#endif
