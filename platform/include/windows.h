// <windows.h> of the platform layer: the Win32 declarations the engine uses, implemented on
// Linux by platform/src. Each group lives in its own header under win32/.
#pragma once

#include "win32/wintypes.h"
#include "win32/winstring.h"
#include "win32/wintime.h"
#include "win32/winthread.h"
#include "win32/winmodule.h"
#include "win32/winuser.h"
#include "win32/wingdi.h"
#include "win32/winreg.h"
#include "win32/winnls.h"
#include "win32/wincom.h"
#include "win32/winmemory.h"
