#include "common/binfile/diskbinfile.h"

#include <io.h>
#include <stdio.h>
#include <string.h>

namespace {
// The search path of exists() and of every disk file the program makes.
const char* const STANDARD_SEARCH_PATH = ".\\;..\\";
}  // namespace

DiskBinfile::DiskBinfile(const char* searchPath) : m_searchPath(searchPath), m_descriptor(-1) {}

DiskBinfile::DiskBinfile(const DiskBinfile& other)
    : Binfile(), m_searchPath(other.m_searchPath), m_descriptor(-1) {}

DiskBinfile::~DiskBinfile() {
    if (m_descriptor >= 0) close();
}

void DiskBinfile::setSearchPath(const char* searchPath) { m_searchPath = searchPath; }

Binfile* DiskBinfile::create() { return new DiskBinfile(*this); }

bool DiskBinfile::exists(const char* name) {
    DiskBinfile probe(STANDARD_SEARCH_PATH);
    if (!probe.open(name)) return false;
    probe.close();
    return true;
}

namespace {

// The names in the folder of path that begin with its last name, by what follows that.
bool listFolder(const std::string& path, std::vector<std::string>& rests) {
    size_t cut = path.find_last_of("\\/");
    size_t start = cut == std::string::npos ? 0 : cut + 1;
    if (path.find_first_of("*?", start) != std::string::npos) return false;
    const size_t length = path.size() - start;
    _finddata_t found;
    long handle = _findfirst((path + "*").c_str(), &found);
    if (handle == -1) return true;
    do {
        bool self = strcmp(found.name, ".") == 0 || strcmp(found.name, "..") == 0;
        if (!self && strlen(found.name) >= length) rests.emplace_back(found.name + length);
    } while (_findnext(handle, &found) == 0);
    _findclose(handle);
    return true;
}

}  // namespace

bool DiskBinfile::listNames(const char* prefix, std::vector<std::string>& rests) {
    if (!prefix) return true;
    if (!listFolder(prefix, rests)) return false;
    const char* colon = strrchr(prefix, ':');
    const char* part = colon ? colon + 1 : prefix;
    const char* entry = STANDARD_SEARCH_PATH;
    for (;;) {
        const char* end = strchr(entry, ';');
        std::string folder(entry, end ? (size_t)(end - entry) : strlen(entry));
        if (!listFolder(folder + part, rests)) return false;
        if (!end) return true;
        entry = end + 1;
    }
}

bool DiskBinfile::openDescriptor(const char* name) {
    m_descriptor = _open(name, _O_RDONLY | _O_BINARY);
    return m_descriptor >= 0;
}

bool DiskBinfile::open(const char* name) {
    if (m_descriptor >= 0 || !name) return false;
    if (!openDescriptor(name)) {
        const char* colon = strrchr(name, ':');
        const char* part = colon ? colon + 1 : name;
        const char* entry = m_searchPath.c_str();
        for (;;) {
            const char* end = strchr(entry, ';');
            int entryLength = end ? (int)(end - entry) : (int)strlen(entry);
            String candidate;
            candidate.assign(entry, entryLength);
            candidate.set(entryLength, 0);
            candidate += part;
            if (openDescriptor(candidate.c_str())) break;
            if (!end) return false;
            entry = end + 1;
        }
    }
    long length = _filelength(m_descriptor);
    m_size = (length < 0 || length > 0x7FFFFFFF) ? 0 : (int)length;
    return true;
}

bool DiskBinfile::openWrite(const char* name) {
    if (m_descriptor >= 0 || !name) return false;
    m_descriptor = _open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    m_size = 0;
    return m_descriptor >= 0;
}

bool DiskBinfile::close() {
    if (m_descriptor < 0) return false;
    _close(m_descriptor);
    m_descriptor = -1;
    m_size = 0;
    return true;
}

int DiskBinfile::read(void* buffer, int size) {
    if (size <= 0 || !buffer) return 0;
    int n = _read(m_descriptor, buffer, (unsigned)size);
    return n < 0 ? 0 : n;
}

int DiskBinfile::write(const void* data, int size) {
    if (size <= 0 || !data) return 0;
    int n = _write(m_descriptor, data, (unsigned)size);
    if (n <= 0) return 0;
    long end = _tell(m_descriptor);
    if (end > m_size) m_size = end > 0x7FFFFFFF ? 0x7FFFFFFF : (int)end;
    return n;
}

bool DiskBinfile::seek(int position) { return _lseek(m_descriptor, position, SEEK_SET) != -1; }

bool DiskBinfile::skip(int offset) { return _lseek(m_descriptor, offset, SEEK_CUR) != -1; }

int DiskBinfile::tell() {
    long p = _tell(m_descriptor);
    return (p < 0 || p > 0x7FFFFFFF) ? -1 : (int)p;
}
