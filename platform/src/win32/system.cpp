// COM apartments, the user's language, common controls, module resources, the last-error
// value and the WinMM timer capabilities.
#include <commctrl.h>
#include <mmsystem.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <atomic>

#include "testhooks.h"

namespace {

// Per-thread nesting count of CoInitializeEx calls, so only the first call on a thread returns
// S_OK.
thread_local int t_comDepth = 0;
thread_local DWORD t_lastError = 0;
// Counts timeBeginPeriod calls not yet matched by timeEndPeriod. The period itself is only
// range-checked and never applied.
std::atomic<int> g_timerPeriods{0};
std::atomic<uint64_t> g_frames{0};

const UINT MIN_PERIOD = 1;
const UINT MAX_PERIOD = 1000000;

struct Language {
    const char* code;  // "ll" or "ll_CC"
    LANGID id;
};

// Primary languages with their default sub-language, and the country variants that differ.
const Language LANGUAGES[] = {
    {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en", 0x0409},
    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de", 0x0407},    {"fr_BE", 0x080C},
    {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr", 0x040C},    {"es", 0x0C0A},
    {"it", 0x0410},    {"nl", 0x0413},    {"ja", 0x0411},    {"pt_BR", 0x0416},
    {"pt", 0x0816},    {"sv", 0x041D},    {"da", 0x0406},    {"fi", 0x040B},
    {"nb", 0x0414},    {"pl", 0x0415},    {"cs", 0x0405},    {"ru", 0x0419},
};

}  // namespace

namespace trv {

uint64_t presentedFrames() { return g_frames.load(); }
// Returns the new total, so counting the first presented frame returns 1.
uint64_t countPresentedFrame() { return ++g_frames; }

}  // namespace trv

extern "C" {

// The concurrency model is ignored. Nested calls return S_FALSE, and each call needs its own
// CoUninitialize.
HRESULT CoInitializeEx(LPVOID reserved, DWORD) {
    if (reserved) return E_INVALIDARG;
    return t_comDepth++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize(void) {
    if (t_comDepth > 0) --t_comDepth;
}

// Takes the first non-empty value of LC_ALL, LC_MESSAGES and LANG. A missing locale, "C", "C.*" or
// "POSIX" gives 0x0409, the same id as the table's "en".
LANGID GetUserDefaultLangID(void) {
    const char* locale = nullptr;
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : names) {
        const char* v = getenv(name);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    if (!locale || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0 || strncmp(locale, "C.", 2) == 0)
        return 0x0409;
    char code[8] = {};
    size_t n = 0;
    // At most five characters before '.' or '@' are kept. "de_CH.UTF-8" gives "de_CH", which
    // matches exactly, while "en_US.UTF-8" gives "en_US", which is found only by the second pass
    // through its two-letter language "en".
    while (locale[n] && locale[n] != '.' && locale[n] != '@' && n < 5) {
        code[n] = locale[n];
        ++n;
    }
    for (const Language& l : LANGUAGES)
        if (strcmp(l.code, code) == 0) return l.id;
    for (const Language& l : LANGUAGES)
        if (strlen(l.code) == 2 && strncmp(l.code, code, 2) == 0) return l.id;
    return 0x0409;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

// A null name returns the address of a static as a non-null handle for the program. Any named
// module fails.
HMODULE GetModuleHandleA(LPCSTR moduleName) {
    static int program;
    if (moduleName) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return (HMODULE)&program;
}

// No resources exist: every search fails and sets the last error, and the loaders below return
// nothing.
HRSRC FindResourceExA(HMODULE, LPCSTR, LPCSTR, WORD) {
    t_lastError = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC) { return nullptr; }
LPVOID LockResource(HGLOBAL) { return nullptr; }
DWORD SizeofResource(HMODULE, HRSRC) { return 0; }

DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    if (!caps || size != sizeof(TIMECAPS)) return TIMERR_STRUCT;
    caps->wPeriodMin = MIN_PERIOD;
    caps->wPeriodMax = MAX_PERIOD;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
    if (period < MIN_PERIOD || period > MAX_PERIOD) return TIMERR_NOCANDO;
    ++g_timerPeriods;
    return TIMERR_NOERROR;
}

// The loop retries the exchange until it either lowers a positive count or finds zero. An end
// without a matching begin returns TIMERR_NOCANDO.
MMRESULT timeEndPeriod(UINT period) {
    if (period < MIN_PERIOD || period > MAX_PERIOD) return TIMERR_NOCANDO;
    int current = g_timerPeriods.load();
    while (current > 0 && !g_timerPeriods.compare_exchange_weak(current, current - 1)) {
    }
    return current > 0 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

}  // extern "C"
