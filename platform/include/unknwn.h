// <unknwn.h>: IUnknown (declared in win32/wincom.h), and the identifiers and result codes that
// the COM-style interfaces of the layer share.
#pragma once
#include "windows.h"

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)

// {00000000-0000-0000-0000-000000000000}
DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);
