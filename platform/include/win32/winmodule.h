// Modules and their resources.
//
// The program carries no resources on this platform: FindResourceExA always fails with
// ERROR_RESOURCE_TYPE_NOT_FOUND, and LoadResource / LockResource of a null handle give null.
#pragma once

#include "wintypes.h"

#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

#ifdef __cplusplus
extern "C" {
#endif

// The handle of the program (a null name) or null with ERROR_FILE_NOT_FOUND for any other name.
HMODULE GetModuleHandleA(LPCSTR moduleName);

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// The program's entry point, defined by the program: the library trv_winmain holds the main
// that calls it (the module of GetModuleHandleA (null), no previous instance, the command line,
// SW_SHOWDEFAULT) and returns its result as the exit status.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

#ifdef __cplusplus
}
#endif

#define GetModuleHandle GetModuleHandleA
#define FindResourceEx FindResourceExA
