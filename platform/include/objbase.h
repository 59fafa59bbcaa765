// <objbase.h>: COM (IUnknown in unknwn.h, the rest in win32/wincom.h).
#pragma once
#include "unknwn.h"
#include "windows.h"
