// <objbase.h>: COM (declared in win32/wincom.h).
#pragma once
#include "windows.h"
