// The C run-time's descriptor I/O (<io.h>) on POSIX descriptors.
#include <io.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// The platform's name in this system's form: '\' becomes '/'. False for names that cannot
// name a file here (empty, or with a drive prefix).
bool hostName(const char* name, std::string& out) {
    if (!name || !*name) return false;
    if (((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
        name[1] == ':')
        return false;
    out = name;
    for (char& c : out)
        if (c == '\\') c = '/';
    return true;
}

int hostFlags(int oflag) {
    int flags = 0;
    switch (oflag & (_O_WRONLY | _O_RDWR)) {
        case _O_WRONLY: flags = O_WRONLY; break;
        case _O_RDWR: flags = O_RDWR; break;
        default: flags = O_RDONLY; break;
    }
    if (oflag & _O_APPEND) flags |= O_APPEND;
    if (oflag & _O_CREAT) flags |= O_CREAT;
    if (oflag & _O_TRUNC) flags |= O_TRUNC;
    if (oflag & _O_EXCL) flags |= O_EXCL;
    return flags | O_CLOEXEC;
}

}  // namespace

extern "C" {

int _open(const char* filename, int oflag, ...) {
    if (!filename) {
        errno = EINVAL;
        return -1;
    }
    std::string name;
    if (!hostName(filename, name)) {
        errno = ENOENT;
        return -1;
    }
    mode_t mode = 0;
    if (oflag & _O_CREAT) {
        va_list args;
        va_start(args, oflag);
        int pmode = va_arg(args, int);
        va_end(args);
        mode = (pmode & _S_IWRITE) ? 0666 : 0444;
    }
    int fd;
    do {
        fd = ::open(name.c_str(), hostFlags(oflag), mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int _close(int fd) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return ::close(fd) == 0 ? 0 : -1;
}

int _read(int fd, void* buffer, unsigned int count) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (count > (unsigned)INT_MAX || (!buffer && count > 0)) {
        errno = EINVAL;
        return -1;
    }
    // Delivers all that the file holds up to count, as the platform does for disk files.
    unsigned int done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, (char*)buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? (int)done : -1;
        }
        if (n == 0) break;
        done += (unsigned)n;
    }
    return (int)done;
}

int _write(int fd, const void* buffer, unsigned int count) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (count > (unsigned)INT_MAX || (!buffer && count > 0)) {
        errno = EINVAL;
        return -1;
    }
    unsigned int done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, (const char*)buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? (int)done : -1;
        }
        if (n == 0) break;
        done += (unsigned)n;
    }
    return (int)done;
}

long _lseek(int fd, long offset, int origin) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    off_t p = ::lseek(fd, (off_t)offset, origin);
    return p < 0 ? -1 : (long)p;
}

long _tell(int fd) { return _lseek(fd, 0, SEEK_CUR); }

long _filelength(int fd) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return (long)st.st_size;
}

}  // extern "C"
