// The C run-time's descriptor I/O (<io.h>) on POSIX descriptors.
#include <io.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <string>

namespace {

// The platform's name in this system's form: '\' becomes '/'. False for names that cannot
// name a file here (empty, or with a drive prefix).
bool hostName(const char* name, std::string& out) {
    // Null and empty names are refused before any indexing, so name[1] is only read when name[0]
    // is a real character. For a one-letter name, name[1] is the terminator and the drive test
    // fails.
    if (!name || !*name) return false;
    // Any ASCII letter followed by ':' is taken as a drive prefix, so both "C:\data" and "x:y" are
    // refused.
    if (((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
        name[1] == ':')
        return false;
    // The whole name is copied and every backslash becomes a slash, so "data\maps\a.bin" becomes
    // "data/maps/a.bin". Letter case and every other character are kept.
    out = name;
    for (char& c : out)
        if (c == '\\') c = '/';
    return true;
}

// Only the access mode and the append, create, truncate and exclusive bits are carried over; any
// other _O_ bit is dropped.
int hostFlags(int oflag) {
    int flags = 0;
    // The access mode is chosen from both bits together. Any value other than exactly _O_WRONLY or
    // exactly _O_RDWR falls to O_RDONLY.
    switch (oflag & (_O_WRONLY | _O_RDWR)) {
        case _O_WRONLY: flags = O_WRONLY; break;
        case _O_RDWR: flags = O_RDWR; break;
        default: flags = O_RDONLY; break;
    }
    if (oflag & _O_APPEND) flags |= O_APPEND;
    if (oflag & _O_CREAT) flags |= O_CREAT;
    if (oflag & _O_TRUNC) flags |= O_TRUNC;
    if (oflag & _O_EXCL) flags |= O_EXCL;
    // O_CLOEXEC is added to every open, so descriptors from _open are not passed on to programs
    // started through exec.
    return flags | O_CLOEXEC;
}

// The argument checks of _read and _write, then the transfer in as many calls as it takes.
template <typename Transfer>
int transferAll(int fd, char* buffer, unsigned int count, Transfer transfer) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // count must fit the int result. A null buffer is accepted only when nothing is to be moved.
    if (count > (unsigned)INT_MAX || (!buffer && count > 0)) {
        errno = EINVAL;
        return -1;
    }
    unsigned int done = 0;
    // Loops until count bytes are moved. A short transfer advances done and asks for the rest,
    // EINTR repeats the same call, and 0 (end of file on a read) stops early with what has been
    // moved so far.
    while (done < count) {
        ssize_t n = transfer(fd, buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error after some bytes have moved reports that partial count instead of -1, with
            // errno left set. For example, 4096 asked, 1024 moved, then an error returns 1024.
            return done > 0 ? (int)done : -1;
        }
        if (n == 0) break;
        done += (unsigned)n;
    }
    return (int)done;
}

// '*' and '?' over a name, letter case ignored.
bool matchesPattern(const char* pattern, const char* name) {
    // Wildcard matching with one backtrack point: star holds the last '*' seen in the pattern and
    // resume holds the name position that '*' covers up to. On a mismatch the '*' swallows one
    // more character and matching restarts just after it. Trace of "*.txt" on "a.txt": the '*' is
    // taken, '.' differs from 'a', so resume moves on to ".txt", which then matches to the end.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        // Characters pass through unsigned char before tolower, so bytes above 127 do not reach it
        // as negative values.
        char p = (char)tolower((unsigned char)*pattern), n = (char)tolower((unsigned char)*name);
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == '?' || p == n)) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

// One open search from _findfirst: the directory stream, the folder that stat paths are built
// from, and the last path component, which is used as the pattern.
struct Listing {
    DIR* dir;
    std::string folder;
    std::string pattern;
};

// g_listingsLock guards both the handle map and g_nextListing. Handles count up from 1, so live
// handles never collide.
std::mutex g_listingsLock;
std::map<long, Listing> g_listings;
long g_nextListing = 1;

// The next name of the listing that matches its pattern; false at the end.
bool nextMatch(Listing& listing, struct _finddata_t* info) {
    // Entries are skipped, not truncated, when they do not match or when the name and its
    // terminator would not fit in info->name.
    while (dirent* e = readdir(listing.dir)) {
        if (!matchesPattern(listing.pattern.c_str(), e->d_name)) continue;
        if (strlen(e->d_name) >= sizeof info->name) continue;
        struct stat st;
        std::string path = listing.folder + "/" + e->d_name;
        // If stat fails, the entry is still reported, as a normal file of size 0 with no read-only
        // mark.
        bool known = stat(path.c_str(), &st) == 0;
        info->attrib = known && S_ISDIR(st.st_mode) ? _A_SUBDIR : _A_NORMAL;
        // Read-only comes from the owner's write bit alone.
        if (known && !(st.st_mode & S_IWUSR)) info->attrib |= _A_RDONLY;
        // Directories always report size 0.
        info->size = known && !S_ISDIR(st.st_mode) ? (unsigned long)st.st_size : 0;
        strcpy(info->name, e->d_name);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

long _findfirst(const char* pattern, struct _finddata_t* fileinfo) {
    std::string hostPath;
    // A null fileinfo gives EINVAL. An unusable name (null, empty or with a drive prefix) gives
    // ENOENT.
    if (!fileinfo || !hostName(pattern, hostPath)) {
        errno = fileinfo ? ENOENT : EINVAL;
        return -1;
    }
    size_t slash = hostPath.rfind('/');
    Listing listing;
    listing.folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    listing.pattern = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    listing.dir = opendir(listing.folder.c_str());
    if (!listing.dir) {
        // As the C run-time has it: ENOENT only for a folder that is not there.
        errno = errno == ENOENT || errno == ENOTDIR ? ENOENT : errno == ENOMEM ? ENOMEM : EINVAL;
        return -1;
    }
    // A search with no first match is closed at once and gets no handle, so every handle returned
    // already delivered one entry.
    if (!nextMatch(listing, fileinfo)) {
        closedir(listing.dir);
        errno = ENOENT;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_listingsLock);
    long handle = g_nextListing++;
    // The Listing is copied into the map, and from here the map's copy owns the DIR until
    // _findclose.
    g_listings[handle] = listing;
    return handle;
}

int _findnext(long handle, struct _finddata_t* fileinfo) {
    // The lock is held across readdir, so two threads cannot advance the same search at once.
    // Reaching the end leaves the handle registered, and _findclose is still needed to close the
    // directory.
    std::lock_guard<std::mutex> lock(g_listingsLock);
    auto found = g_listings.find(handle);
    if (found == g_listings.end() || !fileinfo) {
        errno = EINVAL;
        return -1;
    }
    if (!nextMatch(found->second, fileinfo)) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int _findclose(long handle) {
    std::lock_guard<std::mutex> lock(g_listingsLock);
    auto found = g_listings.find(handle);
    // A handle that is unknown or already closed gives EINVAL.
    if (found == g_listings.end()) {
        errno = EINVAL;
        return -1;
    }
    closedir(found->second.dir);
    g_listings.erase(found);
    return 0;
}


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
    // The permission argument is read only with _O_CREAT. _S_IWRITE selects 0666 and anything else
    // selects 0444, and open(2) still applies the process umask.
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
    // POSIX can open directories, but here they are refused with EACCES. The descriptor is closed
    // first so it is not leaked.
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

// Disk files deliver (or take) all they can up to count, as on the platform: partial transfers
// and interruptions are continued.
int _read(int fd, void* buffer, unsigned int count) {
    return transferAll(fd, (char*)buffer, count,
                       [](int d, char* p, size_t n) { return ::read(d, p, n); });
}

int _write(int fd, const void* buffer, unsigned int count) {
    return transferAll(fd, (char*)buffer, count, [](int d, char* p, size_t n) {
        return ::write(d, (const char*)p, n);
    });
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

// The current position comes from a relative seek of zero bytes.
long _tell(int fd) { return _lseek(fd, 0, SEEK_CUR); }

long _filelength(int fd) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    // A failing fstat returns -1 with fstat's errno.
    if (fstat(fd, &st) != 0) return -1;
    return (long)st.st_size;
}

}  // extern "C"
