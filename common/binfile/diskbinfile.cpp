#include "common/binfile/diskbinfile.h"

#include <ctype.h>
#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace {
// The search path of exists() and of every disk file the program makes.
const char* const STANDARD_SEARCH_PATH = ".\\;..\\";

// Look-up batches ------------------------------------------------------------------------------

// How often a batch asks the system about names in a folder before it lists the folder: a few
// look-ups cost less than the listing of a large folder.
const int LIST_AFTER = 16;
// Names below more folders than this are left to the system.
const size_t MAX_DEPTH = 32;

char folded(char c) { return (char)tolower((unsigned char)c); }

// Compares a folded text with length characters of text, folding those.
int compareFolded(const std::string& foldedText, const char* text, size_t length) {
    size_t n = std::min(foldedText.size(), length);
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = (unsigned char)foldedText[i], b = (unsigned char)folded(text[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return foldedText.size() < length ? -1 : foldedText.size() > length ? 1 : 0;
}

struct Folder {
    enum State { UNLISTED, LISTED, MISSING, UNREADABLE };
    State state = UNLISTED;
    int asked = 0;
    // The names in it, letter case folded, beside each as listed; sorted by the folded ones.
    std::vector<std::pair<std::string, std::string>> names;

    bool known() const { return state == LISTED || state == MISSING; }
    // The first name not below the length characters of text, letter case ignored.
    std::vector<std::pair<std::string, std::string>>::const_iterator from(const char* text,
                                                                          size_t length) const {
        return std::lower_bound(names.begin(), names.end(), 0,
                                [text, length](const std::pair<std::string, std::string>& n, int) {
                                    return compareFolded(n.first, text, length) < 0;
                                });
    }
    bool has(const char* text, size_t length) const {
        auto at = from(text, length);
        return at != names.end() && compareFolded(at->first, text, length) == 0;
    }
};

// What the batches of this thread learnt: the folders by the names folderKey() gives them, and
// by the ways names spelt them; and room for the names being looked up.
struct Lookups {
    int depth = 0;
    std::unordered_map<std::string, Folder> folders;
    std::unordered_map<std::string, Folder*> spellings;
    std::string searched, spelling;
    // The folder found last for each name exists() tries, and how it was spelt.
    static const int TRIES = 4;
    std::string lastSpelling[TRIES];
    Folder* lastFolder[TRIES] = {};

    void forget() {
        std::unordered_map<std::string, Folder>().swap(folders);
        std::unordered_map<std::string, Folder*>().swap(spellings);
        for (Folder*& folder : lastFolder) folder = nullptr;
    }
};
thread_local Lookups t_lookups;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(const std::string& name) {
    char c = name.size() >= 2 && name[1] == ':' ? (char)(name[0] | 0x20) : 0;
    return c >= 'a' && c <= 'z';
}

// A name taken apart: where it starts (a drive, the root, or the working folder), the folders
// it passes ("." ones and empty ones left out: they name the folder they are in) and its last
// part. False for names left to the system: network names, and names with a wildcard
// character in a folder (no listing can be asked for those).
struct SplitName {
    std::string root;
    std::vector<std::string> folders;
    std::string last;
};

bool splitName(const std::string& name, SplitName& out) {
    size_t at = 0;
    if (hasDrive(name)) at = 2;
    if (at < name.size() && isSeparator(name[at])) {
        if (at == 0 && name.size() > 1 && isSeparator(name[1])) return false;
        ++at;
    }
    out.root = name.substr(0, at);
    if (!out.root.empty() && isSeparator(out.root.back())) out.root.back() = '\\';
    out.folders.clear();
    size_t start = at;
    bool wild = false;
    for (; at < name.size(); ++at) {
        char c = name[at];
        if (c == '*' || c == '?') wild = true;
        if (!isSeparator(c)) continue;
        if (wild) return false;
        if (at > start && !(at == start + 1 && name[start] == '.'))
            out.folders.push_back(name.substr(start, at - start));
        start = at + 1;
    }
    out.last = name.substr(start);
    return true;
}

// The folder of the first count folders of the name, in one spelling.
std::string folderKey(const SplitName& name, size_t count) {
    std::string key = name.root;
    for (size_t i = 0; i < count; ++i) {
        if (!key.empty() && key.back() != '\\' && key.back() != ':') key += '\\';
        key += name.folders[i];
    }
    return key;
}

void listFolderOnce(const std::string& key, Folder& folder) {
    std::string pattern = key;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
    pattern += '*';
    _finddata_t found;
    long handle = _findfirst(pattern.c_str(), &found);
    if (handle == -1) {
        folder.state = errno == ENOENT ? Folder::MISSING : Folder::UNREADABLE;
        return;
    }
    do {
        std::string name = found.name;
        std::string foldedName = name;
        for (char& c : foldedName) c = folded(c);
        folder.names.emplace_back(std::move(foldedName), std::move(name));
    } while (_findnext(handle, &found) == 0);
    _findclose(handle);
    std::sort(folder.names.begin(), folder.names.end());
    folder.state = Folder::LISTED;
}

void askAbout(const std::string& key, Folder& folder, bool listNow) {
    if (folder.state == Folder::UNLISTED && (listNow || ++folder.asked >= LIST_AFTER))
        listFolderOnce(key, folder);
}

// The folder the name is in (its state tells what the batch knows of it); null for names left
// to the system. A folder that an outer one's listing lacks is not there.
Folder* folderOf(const SplitName& name, bool listNow) {
    if (name.folders.size() > MAX_DEPTH) return nullptr;
    std::unordered_map<std::string, Folder>& folders = t_lookups.folders;
    const std::string key = folderKey(name, name.folders.size());
    Folder& folder = folders[key];
    if (folder.known()) return &folder;
    if (folder.state == Folder::UNLISTED) {
        for (size_t i = 0; i < name.folders.size(); ++i) {
            const std::string outerKey = folderKey(name, i);
            Folder& outer = folders[outerKey];
            askAbout(outerKey, outer, false);
            // ".." is in every listing but a drive's root: it proves nothing.
            const std::string& inner = name.folders[i];
            if (outer.state == Folder::MISSING ||
                (outer.state == Folder::LISTED && inner != ".." &&
                 !outer.has(inner.data(), inner.size()))) {
                folder.state = Folder::MISSING;
                return &folder;
            }
        }
    }
    askAbout(key, folder, listNow);
    return &folder;
}

// Where the last part of a name begins: behind its last separator, or behind its drive.
size_t lastPartStart(const std::string& name) {
    size_t start = name.size();
    while (start > 0 && !isSeparator(name[start - 1])) --start;
    return hasDrive(name) && start < 2 ? 2 : start;
}

// The folder of a name searched for, found by how the name spells it (the part before start)
// where it can be; null for names left to the system.
Folder* folderOfSearched(const std::string& searched, size_t start, int tried, bool listNow) {
    Lookups& l = t_lookups;
    // Names looked up one after another are most often in the folder the one before was.
    const int memo = tried < Lookups::TRIES ? tried : Lookups::TRIES - 1;
    Folder* last = l.lastFolder[memo];
    if (last && l.lastSpelling[memo].size() == start &&
        l.lastSpelling[memo].compare(0, start, searched, 0, start) == 0 && last->known())
        return last;
    l.spelling.assign(searched, 0, start);
    auto spelt = l.spellings.find(l.spelling);
    Folder* folder = nullptr;
    if (spelt != l.spellings.end() && spelt->second->known()) {
        folder = spelt->second;
    } else {
        SplitName split;
        if (!splitName(searched, split)) return nullptr;
        folder = folderOf(split, listNow);
        if (!folder) return nullptr;
        l.spellings[l.spelling] = folder;
    }
    l.lastSpelling[memo] = l.spelling;
    l.lastFolder[memo] = folder;
    return folder;
}

// Whether a file of that name may be there as the batch knows it: false only when it is not.
bool mayExist(const std::string& searched, int tried) {
    const size_t start = lastPartStart(searched);
    const char* last = searched.c_str() + start;
    const size_t length = searched.size() - start;
    if (length == 0 || (length <= 2 && strspn(last, ".") == length)) return true;
    const Folder* folder = folderOfSearched(searched, start, tried, false);
    return !folder || !folder->known() ||
           (folder->state == Folder::LISTED && folder->has(last, length));
}

// Calls look with each name exists() tries for name, in its order (as given, then the part after
// its last ':' behind each search-path entry) and its place in that order, until it returns
// true; whether one did.
template <class Look>
bool anySearched(const char* name, Look look) {
    std::string& searched = t_lookups.searched;
    searched.assign(name);
    if (look(searched, 0)) return true;
    const char* colon = strrchr(name, ':');
    const char* part = colon ? colon + 1 : name;
    const char* entry = STANDARD_SEARCH_PATH;
    for (int tried = 1;; ++tried) {
        const char* end = strchr(entry, ';');
        searched.assign(entry, end ? (size_t)(end - entry) : strlen(entry));
        searched.append(part);
        if (look(searched, tried)) return true;
        if (!end) return false;
        entry = end + 1;
    }
}

}  // namespace

BinfileLookupBatch::BinfileLookupBatch() { ++t_lookups.depth; }

BinfileLookupBatch::~BinfileLookupBatch() {
    if (--t_lookups.depth == 0) t_lookups.forget();
}

DiskBinfile::DiskBinfile(const char* searchPath) : m_searchPath(searchPath), m_descriptor(-1) {}

DiskBinfile::DiskBinfile(const DiskBinfile& other)
    : Binfile(), m_searchPath(other.m_searchPath), m_descriptor(-1) {}

DiskBinfile::~DiskBinfile() {
    if (m_descriptor >= 0) close();
}

void DiskBinfile::setSearchPath(const char* searchPath) { m_searchPath = searchPath; }

Binfile* DiskBinfile::create() { return new DiskBinfile(*this); }

bool DiskBinfile::exists(const char* name) {
    if (t_lookups.depth > 0 && name) {
        // The system confirms what the batch cannot rule out.
        return anySearched(name, [](const std::string& searched, int tried) {
            if (!mayExist(searched, tried)) return false;
            DiskBinfile probe("");
            return probe.openDescriptor(searched.c_str());
        });
    }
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
    bool listed = true;
    anySearched(prefix, [&](const std::string& searched, int tried) {
        const size_t start = lastPartStart(searched);
        Folder* folder = nullptr;
        if (t_lookups.depth > 0 && searched.find_first_of("*?", start) == std::string::npos)
            folder = folderOfSearched(searched, start, tried, true);
        if (!folder || !folder->known()) {
            listed = listFolder(searched, rests);
            return !listed;
        }
        const char* last = searched.c_str() + start;
        const size_t length = searched.size() - start;
        for (auto at = folder->from(last, length); at != folder->names.end(); ++at) {
            if (at->first.size() < length ||
                compareFolded(at->first.substr(0, length), last, length) != 0)
                break;
            if (at->second != "." && at->second != "..")
                rests.push_back(at->second.substr(length));
        }
        return false;
    });
    return listed;
}

void DiskBinfile::foldName(std::string& name) {
    std::replace(name.begin(), name.end(), '/', '\\');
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
    // A batch's listings may lack the file made now.
    if (t_lookups.depth > 0) t_lookups.forget();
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
