// <io.h>: the C run-time's low-level file I/O on descriptors (_open, _read, _write, _lseek, ...),
// with the open flags and permission bits that the platform declares in <fcntl.h> and
// <sys/stat.h> (those names belong to the C library here, so they are declared in this header).
//
// File names are the platform's: '\' and '/' both separate folders (a doubled separator counts as
// one). There are no drives here: a name with a drive prefix ("d:\...") names no file and fails
// with ENOENT. Folders cannot be opened as files (EACCES), as on the platform.
//
// Every function validates its arguments: a null name or buffer (with a count above 0), a count
// above INT_MAX or a closed descriptor give -1 with errno set (EINVAL, EBADF); nothing is
// written through a bad pointer. Files are always binary: _O_TEXT is accepted and does no newline
// translation. Descriptors are independent; a descriptor is used by one thread at a time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

#define _S_IWRITE 0x0080
#define _S_IREAD 0x0100

// Opens a file; returns a descriptor (>= 0) or -1. pmode (_S_IREAD | _S_IWRITE) is used when
// _O_CREAT creates the file: without _S_IWRITE the new file is read-only.
int _open(const char* filename, int oflag, ...);
// Closes a descriptor: 0, or -1 (EBADF).
int _close(int fd);
// Reads up to count bytes: the number delivered (0 at the end of the file), or -1.
int _read(int fd, void* buffer, unsigned int count);
// Writes count bytes: the number written, or -1 (a descriptor opened for reading only: EBADF).
int _write(int fd, const void* buffer, unsigned int count);
// Moves the position (SEEK_SET, SEEK_CUR, SEEK_END from <stdio.h>): the new position, or -1
// (a position before the start: EINVAL). Positions past the end are allowed.
long _lseek(int fd, long offset, int origin);
// The current position, or -1.
long _tell(int fd);
// The length of the file, or -1.
long _filelength(int fd);

// Folder listing. _findfirst takes a folder and a pattern for the names in it ("pics\\f*.jpg":
// '*' any characters, '?' one character, letter case ignored) and returns a handle with the
// first match in fileinfo, or -1: errno ENOENT when the folder is not there or no name matches,
// ENOMEM or EINVAL when the folder cannot be read otherwise;
// _findnext gives the next one (0) or -1 at the end; _findclose ends the listing (0, or -1 for a
// bad handle). The order of the names is the file system's.
#define _A_NORMAL 0x00
#define _A_RDONLY 0x01
#define _A_SUBDIR 0x10

struct _finddata_t {
    unsigned attrib;
    unsigned long size;
    char name[260];
};

long _findfirst(const char* pattern, struct _finddata_t* fileinfo);
int _findnext(long handle, struct _finddata_t* fileinfo);
int _findclose(long handle);

#ifdef __cplusplus
}
#endif
