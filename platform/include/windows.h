// <windows.h> of the platform layer: the Win32 declarations the engine uses, implemented on
// Linux by platform/src. Each group lives in its own header under win32/.
#pragma once

#include "win32/wintypes.h"
#include "win32/winstring.h"
#include "win32/wintime.h"
#include "win32/winthread.h"
