// The registry, read-only, over a text file in the ".reg" export syntax:
//
//   Windows Registry Editor Version 5.00
//   [HKEY_LOCAL_MACHINE\Software\Corvane Software\Trevanto]
//   "ResolutionWidth"=dword:00000400
//   "Name"="text with \"escapes\" and \\"
//   "Blob"=hex:01,02,ff
//   @="the key's default value"
//
// The file is named by the setting TRV_REGISTRY; without it the layer reads
// $XDG_CONFIG_HOME/trevanto/registry.reg (or ~/.config/trevanto/registry.reg). A missing file
// is an empty registry. The file is read once, at the first RegOpenKeyExA. Key and value names
// compare case-insensitively. Lines that cannot be parsed are skipped with a report to standard
// error naming the file and line. Thread-safe.
#pragma once

#include "wintypes.h"

typedef DWORD REGSAM;
typedef HKEY* PHKEY;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#ifdef __cplusplus
extern "C" {
#endif

// Opens root\subKey (subKey null or "" opens root itself again). Returns ERROR_SUCCESS and a
// handle to close with RegCloseKey, ERROR_FILE_NOT_FOUND when the key does not exist,
// ERROR_ACCESS_DENIED when write access is asked for, ERROR_INVALID_HANDLE for an unknown root
// and ERROR_INVALID_PARAMETER for a null result pointer.
LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Reads a value (null or "" name: the default value "@"). type receives the value's real type
// (REG_DWORD, REG_SZ, ...). With data null only the size is returned. When *size is too small
// the answer is ERROR_MORE_DATA with *size set to the size needed (strings count their
// terminating zero). ERROR_FILE_NOT_FOUND for a missing value; ERROR_INVALID_PARAMETER when
// data is given without size, or reserved is not null.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);

// Closes a handle of RegOpenKeyExA; ERROR_INVALID_HANDLE for anything else. Closing a root
// key is allowed and does nothing.
LONG RegCloseKey(HKEY key);

#ifdef __cplusplus
}
#endif

#define ERROR_ACCESS_DENIED 5L
#define RegOpenKeyEx RegOpenKeyExA
#define RegQueryValueEx RegQueryValueExA
