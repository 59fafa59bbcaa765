// Language identifiers (NLS).
#pragma once

#include "wintypes.h"

#define MAKELANGID(primary, sub) ((WORD)((((WORD)(sub)) << 10) | (WORD)(primary)))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3FF)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)

#define LANG_NEUTRAL 0x00
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define LANG_SPANISH 0x0A
#define LANG_FRENCH 0x0C
#define LANG_ITALIAN 0x10
#define LANG_JAPANESE 0x11
#define LANG_DUTCH 0x13
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_ENGLISH_UK 0x02
#define SUBLANG_GERMAN 0x01

#ifdef __cplusplus
extern "C" {
#endif

// The user's language, derived from the locale environment (LC_ALL, then LC_MESSAGES, then
// LANG, as "ll_CC"): for example "de_DE.UTF-8" gives 0x0407 (1031), "en_US" 0x0409 (1033).
// An unset, "C" or "POSIX" locale gives US English (0x0409); a language not in the layer's
// table gives its primary id with SUBLANG_DEFAULT, an unknown one US English.
LANGID GetUserDefaultLangID(void);

#ifdef __cplusplus
}
#endif
