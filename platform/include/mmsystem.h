// <mmsystem.h>: WinMM time functions.
#pragma once
#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define TIMERR_STRUCT 129

typedef struct timecaps_tag {
    UINT wPeriodMin;  // smallest timer period in ms the layer accepts (1)
    UINT wPeriodMax;  // largest (1000000)
} TIMECAPS, *LPTIMECAPS;

// Milliseconds since the layer's clock started; wraps after 2^32 ms like the platform's.
DWORD timeGetTime(void);

// The timer capabilities; TIMERR_STRUCT for a null record or a size other than sizeof(TIMECAPS).
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);
// Raise / restore the timer resolution. Periods outside the caps give TIMERR_NOCANDO, as does an
// end without a matching begin. The layer's timers always run at 1 ms resolution, so this only
// keeps the count.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

#ifdef __cplusplus
}
#endif
