// <unknwn.h>: IUnknown (declared in win32/wincom.h).
#pragma once
#include "windows.h"
