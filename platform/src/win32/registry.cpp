// The registry over a ".reg" text file (see win32/winreg.h for the syntax and the file's place).
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "trv/settings.h"

namespace {

// A parsed value, as its registry type and raw bytes. A REG_SZ holds the text plus one terminating
// zero byte and a REG_DWORD holds four bytes.
struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The whole registry as read from one file. keys holds every key path and each of its ancestors,
// values has an entry only for keys that had at least one value line, and handles maps each opened
// handle to its normalised path.
struct Registry {
    std::string loadedFrom;
    // loaded and loadedFrom together let ensureLoaded tell when the configured path has changed
    // and the file must be read again.
    bool loaded = false;
    std::set<std::string> keys;                                 // lower-case full paths
    std::map<std::string, std::map<std::string, Value>> values;  // path -> name -> value
    std::map<uintptr_t, std::string> handles;
    // Handles are handed out upward from here in steps of 4 and are never reused within a process.
    uintptr_t nextHandle = 0x1000;
};

// g_lock guards g_registry, and every exported function takes it before touching the registry,
// except RegCloseKey on a root.
std::mutex g_lock;
Registry g_registry;

const size_t MAX_FILE_SIZE = 16u << 20;

std::string lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Example: XDG_CONFIG_HOME=/cfg gives "/cfg/trevanto/registry.reg". With neither variable set, the
// file is looked for relative to the working directory.
std::string defaultPath() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/trevanto/registry.reg";
    const char* home = getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/trevanto/registry.reg";
    return "registry.reg";
}

// Only the low 32 bits are compared, so a root constant matches whether or not the upper bits of
// the handle are set. Any other value, including an opened handle, yields "", which isRoot reads
// as not a root.
std::string rootName(HKEY root) {
    switch ((uintptr_t)root & 0xFFFFFFFFu) {
        case 0x80000000u: return "hkey_classes_root";
        case 0x80000001u: return "hkey_current_user";
        case 0x80000002u: return "hkey_local_machine";
        case 0x80000003u: return "hkey_users";
        case 0x80000005u: return "hkey_current_config";
        default: return "";
    }
}

// Long and short root names of a key path as written in a file.
std::string canonicalRoot(const std::string& root) {
    // Example: "HKCU" and "HKEY_Current_User" both give "hkey_current_user". An unknown name comes
    // back lower-cased so that load can reject it.
    std::string r = lower(root);
    if (r == "hklm") return "hkey_local_machine";
    if (r == "hkcu") return "hkey_current_user";
    if (r == "hkcr") return "hkey_classes_root";
    if (r == "hku") return "hkey_users";
    if (r == "hkcc") return "hkey_current_config";
    return r;
}

// Inserts the path and every ancestor: "hkey_current_user\software\x" also adds
// "hkey_current_user\software" and "hkey_current_user", so RegOpenKeyExA finds intermediate keys
// that were never written as sections.
void addKey(Registry& reg, const std::string& path) {
    std::string p = path;
    for (;;) {
        reg.keys.insert(p);
        size_t slash = p.rfind('\\');
        if (slash == std::string::npos) break;
        p.resize(slash);
    }
}

// Normalises "Root\a\\b\" to "root\a\b" (lower case, single separators, no trailing one).
std::string normalisePath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/') c = '\\';
        // Skipping a backslash that follows another one, or that comes first, collapses runs of
        // separators and drops leading ones.
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += (char)tolower((unsigned char)c);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Problems are printed to stderr and only the offending line is skipped, so loading never fails as
// a whole.
void report(const std::string& file, int line, const char* what) {
    fprintf(stderr, "platform: registry %s, line %d: %s\n", file.c_str(), line, what);
}

// Accepts pairs of hex digits separated by commas or whitespace and appends them to *out. "41,
// 00,ff" gives three bytes, while "4" or "414" fail, because each byte must be exactly two digits
// followed by a separator or the end. Empty text succeeds with no bytes.
bool parseHexBytes(const std::string& text, std::vector<BYTE>* out) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (isspace((unsigned char)text[i]) || text[i] == ',')) ++i;
        if (i >= text.size()) break;
        if (i + 1 >= text.size() || !isxdigit((unsigned char)text[i]) || !isxdigit((unsigned char)text[i + 1]))
            return false;
        out->push_back((BYTE)strtoul(text.substr(i, 2).c_str(), nullptr, 16));
        i += 2;
        if (i < text.size() && !isspace((unsigned char)text[i]) && text[i] != ',') return false;
    }
    return true;
}

// Parses a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool parseQuoted(const std::string& text, size_t* pos, std::string* out) {
    size_t i = *pos + 1;
    out->clear();
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (n == 'n') {
                *out += '\n';
            } else if (n == 't') {
                *out += '\t';
            } else {
                *out += n;
            }
            i += 2;
            continue;
        }
        *out += c;
        ++i;
    }
    return false;
}

bool parseValue(const std::string& text, Value* v) {
    if (text.size() >= 2 && text[0] == '"') {
        size_t pos = 0;
        std::string s;
        if (!parseQuoted(text, &pos, &s)) return false;
        // Anything after the closing quote other than whitespace makes the value malformed.
        for (size_t i = pos; i < text.size(); ++i)
            if (!isspace((unsigned char)text[i])) return false;
        v->type = REG_SZ;
        v->data.assign(s.begin(), s.end());
        v->data.push_back(0);
        return true;
    }
    // Prefixes are matched on the lower-cased copy, but the digits and bytes are taken from the
    // original text, which has the same length.
    std::string t = lower(text);
    if (t.compare(0, 6, "dword:") == 0) {
        std::string digits = text.substr(6);
        while (!digits.empty() && isspace((unsigned char)digits.back())) digits.pop_back();
        // At most eight hex digits are allowed, so the value always fits a DWORD: "dword:1" gives
        // 1, and "dword:100000000" is rejected.
        if (digits.empty() || digits.size() > 8) return false;
        for (char c : digits)
            if (!isxdigit((unsigned char)c)) return false;
        DWORD d = (DWORD)strtoul(digits.c_str(), nullptr, 16);
        v->type = REG_DWORD;
        v->data.resize(4);
        // The four bytes are copied in the machine's own byte order.
        memcpy(v->data.data(), &d, 4);
        return true;
    }
    if (t.compare(0, 4, "hex:") == 0) {
        v->type = REG_BINARY;
        return parseHexBytes(text.substr(4), &v->data);
    }
    if (t.compare(0, 4, "hex(") == 0) {
        // Example: "hex(7):41,00" yields type 7 and the bytes 41 00. The type must be hex digits
        // ending exactly at "):" and be no larger than 0xFFFF.
        size_t close = t.find("):");
        if (close == std::string::npos) return false;
        char* end = nullptr;
        unsigned long type = strtoul(t.c_str() + 4, &end, 16);
        if (end != t.c_str() + close || type > 0xFFFF) return false;
        v->type = (DWORD)type;
        return parseHexBytes(text.substr(close + 2), &v->data);
    }
    return false;
}

// *found tells a missing file apart from an empty one, and a missing file is treated as empty
// without a report. Reading stops one chunk past MAX_FILE_SIZE, which is enough for load to see
// that the file is too large without reading all of it.
std::string readFileText(const std::string& path, bool* found) {
    *found = false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    *found = true;
    std::string bytes;
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        bytes.append(buffer, n);
        if (bytes.size() > MAX_FILE_SIZE) break;
    }
    fclose(f);
    // With a UTF-16LE byte order mark, each two-byte unit becomes one char, and units of 0x80 and
    // above become '?'. A UTF-8 mark is simply removed.
    if (bytes.size() >= 2 && (BYTE)bytes[0] == 0xFF && (BYTE)bytes[1] == 0xFE) {
        // UTF-16LE export: keep ASCII, replace the rest.
        std::string narrow;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            unsigned c = (BYTE)bytes[i] | ((unsigned)(BYTE)bytes[i + 1] << 8);
            narrow += c < 0x80 ? (char)c : '?';
        }
        return narrow;
    }
    if (bytes.size() >= 3 && (BYTE)bytes[0] == 0xEF && (BYTE)bytes[1] == 0xBB && (BYTE)bytes[2] == 0xBF)
        bytes.erase(0, 3);
    return bytes;
}

// Clears keys and values first and marks the path as loaded even when the file is missing or
// rejected, so a bad file is not reread on every call. Open handles are kept across a reload.
void load(Registry& reg, const std::string& path) {
    reg.keys.clear();
    reg.values.clear();
    reg.loadedFrom = path;
    reg.loaded = true;
    bool found = false;
    std::string text = readFileText(path, &found);
    if (!found) return;
    if (text.size() > MAX_FILE_SIZE) {
        report(path, 0, "file larger than 16 MiB, read as empty");
        return;
    }
    std::string section;
    // Starts true, so value lines before the first key header are reported and dropped.
    bool skipSection = true;
    int lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // One logical line: physical lines joined where a line ends in a backslash.
        std::string line;
        int firstLine = lineNumber + 1;
        for (;;) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string physical = text.substr(pos, end - pos);
            pos = end + 1;
            ++lineNumber;
            if (!physical.empty() && physical.back() == '\r') physical.pop_back();
            // hex data continues on the next line after a trailing backslash
            if (!physical.empty() && physical.back() == '\\' && pos < text.size()) {
                physical.pop_back();
                line += physical;
                continue;
            }
            line += physical;
            break;
        }
        size_t start = 0;
        while (start < line.size() && isspace((unsigned char)line[start])) ++start;
        line.erase(0, start);
        while (!line.empty() && isspace((unsigned char)line.back())) line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // Header lines are recognised only within the first two physical lines. Later ones fall
        // through to the key and value checks below.
        if (lineNumber <= 2 && (line.compare(0, 7, "REGEDIT") == 0 || line.compare(0, 16, "Windows Registry") == 0))
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                report(path, firstLine, "key line without closing ']'");
                skipSection = true;
                continue;
            }
            std::string name = line.substr(1, line.size() - 2);
            if (!name.empty() && name[0] == '-') {
                skipSection = true;  // deletions mean nothing to a file read from scratch
                continue;
            }
            // With no backslash, substr(0, npos) takes the whole name and the section is the root
            // alone.
            size_t slash = name.find('\\');
            std::string root = canonicalRoot(name.substr(0, slash));
            if (root != "hkey_local_machine" && root != "hkey_current_user" && root != "hkey_classes_root" &&
                root != "hkey_users" && root != "hkey_current_config") {
                report(path, firstLine, "unknown root key");
                skipSection = true;
                continue;
            }
            // Example: "[HKCU\Software\\X\]" gives the section "hkey_current_user\software\x".
            section = normalisePath(root + (slash == std::string::npos ? "" : name.substr(slash)));
            addKey(reg, section);
            skipSection = false;
            continue;
        }
        // skipSection stays true after a malformed header, a deletion header or an unknown root,
        // so the values under it are reported one by one and dropped.
        if (skipSection) {
            report(path, firstLine, "value outside a key");
            continue;
        }
        std::string name;
        size_t afterName = 0;
        // "@" names the default value, which is stored under the empty name.
        if (line[0] == '@') {
            afterName = 1;
        } else if (line[0] == '"') {
            if (!parseQuoted(line, &afterName, &name)) {
                report(path, firstLine, "value name without closing quote");
                continue;
            }
        } else {
            report(path, firstLine, "expected a key, a quoted value name or @");
            continue;
        }
        while (afterName < line.size() && isspace((unsigned char)line[afterName])) ++afterName;
        if (afterName >= line.size() || line[afterName] != '=') {
            report(path, firstLine, "expected '=' after the value name");
            continue;
        }
        std::string data = line.substr(afterName + 1);
        size_t lead = 0;
        while (lead < data.size() && isspace((unsigned char)data[lead])) ++lead;
        data.erase(0, lead);
        // A "-" value marks a deletion, which means nothing when reading from scratch, so it is
        // skipped without a report.
        if (data == "-") continue;
        Value v;
        if (!parseValue(data, &v)) {
            report(path, firstLine, "malformed value data");
            continue;
        }
        // Names are stored lower-cased, and a later line for the same name replaces the earlier
        // one.
        reg.values[section][lower(name)] = v;
    }
}

// Runs on every exported call, so a change to the REGISTRY setting takes effect on the next call
// by rereading the whole file.
void ensureLoaded(Registry& reg) {
    const char* configured = trv::setting("REGISTRY");
    std::string path = configured ? configured : defaultPath();
    if (!reg.loaded || reg.loadedFrom != path) load(reg, path);
}

bool isRoot(HKEY key) { return !rootName(key).empty(); }

// A root resolves to its name without needing a key entry. Any other handle must have come from
// RegOpenKeyExA and must not have been closed yet.
bool pathOf(Registry& reg, HKEY key, std::string* path) {
    if (isRoot(key)) {
        *path = rootName(key);
        return true;
    }
    auto it = reg.handles.find((uintptr_t)key);
    if (it == reg.handles.end()) return false;
    *path = it->second;
    return true;
}

}  // namespace

extern "C" {

// The unnamed DWORD is ignored. A subkey of an open handle is found by joining the paths, so
// "software" under a handle for "hkey_current_user" opens "hkey_current_user\software".
LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    Registry& reg = g_registry;
    ensureLoaded(reg);
    std::string base;
    if (!pathOf(reg, root, &base)) return ERROR_INVALID_HANDLE;
    // Any request for set-value or create-subkey rights is refused, because this registry is only
    // read.
    if (desired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~KEY_READ) return ERROR_ACCESS_DENIED;
    // A null or empty subKey normalises back to base, because the trailing separator is removed.
    std::string path = normalisePath(base + "\\" + (subKey ? subKey : ""));
    if (path != base && !reg.keys.count(path)) return ERROR_FILE_NOT_FOUND;
    // A root opened with no subkey succeeds even when the file has no key under it. Reopening a
    // handle's own path needs that key to still exist, which a reload of a different file may have
    // removed.
    if (path == base && !isRoot(root) && !reg.keys.count(path)) return ERROR_FILE_NOT_FOUND;
    // Each successful open takes a new handle, even for a path that is already open, and each
    // handle must be closed separately.
    uintptr_t handle = reg.nextHandle;
    reg.nextHandle += 4;
    reg.handles[handle] = path;
    *result = (HKEY)handle;
    return ERROR_SUCCESS;
}

// reserved must be null, and data requires size. With data null, the call only reports the type
// and the needed size.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_lock);
    Registry& reg = g_registry;
    ensureLoaded(reg);
    std::string path;
    if (!pathOf(reg, key, &path)) return ERROR_INVALID_HANDLE;
    auto keyIt = reg.values.find(path);
    // A key that exists but has no values also fails here.
    if (keyIt == reg.values.end()) return ERROR_FILE_NOT_FOUND;
    // Value names are compared lower-cased, and a null or empty name finds the "@" default value.
    auto valueIt = keyIt->second.find(lower(valueName ? valueName : ""));
    if (valueIt == keyIt->second.end()) return ERROR_FILE_NOT_FOUND;
    const Value& v = valueIt->second;
    if (type) *type = v.type;
    DWORD needed = (DWORD)v.data.size();
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    // When the buffer is too small, nothing is copied and *size is set to the needed byte count,
    // so the caller can retry with a larger buffer.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) memcpy(data, v.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Root handles are not in the table, so closing one always succeeds without taking the lock.
LONG RegCloseKey(HKEY key) {
    if (isRoot(key)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_lock);
    return g_registry.handles.erase((uintptr_t)key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
