// dpak: packs, lists and unpacks data archives ("data.dpk"). Reading goes through the
// system's own DpakBinfile.
//
//   dpak pack ARCHIVE [--version 0|1] [--method raw|range|bwt|bwt+range|best]
//             [--name-prefix P] FILES... [--name-prefix P FILES...]...
//             (each --name-prefix names the members of the FILES after it)
//   dpak list ARCHIVE
//   dpak extract ARCHIVE [NAME...] [-C DIR]
//   dpak cat ARCHIVE NAME
//   dpak help | --help
//
// Exit status: 0 done, 1 failed (a message on standard error), 2 a usage error (the usage on
// standard error).
#include <crtdbg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/dpakbinfile.h"
#include "common/binfile/report.h"
#include "trv/crt.h"
#include "tools/dpak/dpakwriter.h"

namespace fs = std::filesystem;

namespace {

const char* const USAGE =
    "usage: dpak pack ARCHIVE [--version 0|1] [--method raw|range|bwt|bwt+range|best]\n"
    "                 [--name-prefix P] FILES... [--name-prefix P FILES...]...\n"
    "       dpak list ARCHIVE\n"
    "       dpak extract ARCHIVE [NAME...] [-C DIR]\n"
    "       dpak cat ARCHIVE NAME\n"
    "       dpak help\n";

int usage() {
    fputs(USAGE, stderr);
    return 2;
}

int help() {
    fputs(USAGE, stdout);
    return 0;
}

// Errors and assertions of the reader go to standard error; its progress lines are dropped.
int reportSink(int type, const char*, int, const char* text) {
    if (type != _CRT_WARN) {
        fprintf(stderr, "dpak: %s", text);
        size_t n = strlen(text);
        if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
    }
    return 0;
}

bool readHostFile(const fs::path& path, std::vector<unsigned char>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A member name from a path: folders separated by '\', without "." parts or leading ones.
std::string memberName(const fs::path& path) {
    std::string name;
    for (const fs::path& part : path.relative_path()) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        if (!name.empty()) name += '\\';
        name += s;
    }
    return name;
}

struct Input {
    fs::path file;
    std::string name;
};

// A folder's files, without the archive being written (an earlier one may lie in it), named
// with the prefix in force.
bool collectInputs(const std::string& arg, const char* archive, const std::string& prefix,
                   std::vector<Input>& inputs) {
    fs::path path(arg);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        std::vector<Input> found;
        for (auto it = fs::recursive_directory_iterator(path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code fileEc;
            if (!it->is_regular_file(fileEc) || fs::equivalent(it->path(), archive, fileEc))
                continue;
            found.push_back({it->path(), prefix + memberName(fs::relative(it->path(), path, ec))});
        }
        if (ec) {
            fprintf(stderr, "dpak: cannot read the folder %s: %s\n", arg.c_str(),
                    ec.message().c_str());
            return false;
        }
        std::sort(found.begin(), found.end(),
                  [](const Input& a, const Input& b) { return a.name < b.name; });
        inputs.insert(inputs.end(), found.begin(), found.end());
        return true;
    }
    if (!fs::is_regular_file(path, ec)) {
        fprintf(stderr, "dpak: no such file: %s\n", arg.c_str());
        return false;
    }
    inputs.push_back({path, prefix + memberName(path)});
    return true;
}

int pack(int argc, char** argv) {
    if (argc < 1) return usage();
    const char* archive = argv[0];
    int version = 0;
    PackMethod method = PackMethod::BEST;
    std::string prefix;
    std::vector<Input> inputs;
    int inputCount = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version" && i + 1 < argc) {
            std::string v = argv[++i];
            if (v != "0" && v != "1") return usage();
            version = v == "1" ? 1 : 0;
        } else if (arg == "--method" && i + 1 < argc) {
            if (!parsePackMethod(argv[++i], method)) return usage();
        } else if (arg == "--name-prefix" && i + 1 < argc) {
            prefix = archiveName(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return usage();
        } else {
            ok = collectInputs(arg, archive, prefix, inputs) && ok;
            ++inputCount;
        }
    }
    if (inputCount == 0) return usage();
    if (!ok) return 1;
    DpakWriter writer;
    for (const Input& input : inputs) {
        std::vector<unsigned char> data;
        if (!readHostFile(input.file, data)) {
            fprintf(stderr, "dpak: cannot read %s\n", input.file.string().c_str());
            return 1;
        }
        std::string error;
        if (!writer.add(input.name, data, method, error)) {
            fprintf(stderr, "dpak: %s\n", error.c_str());
            return 1;
        }
    }
    std::string error;
    if (!writer.write(archive, version, error)) {
        fprintf(stderr, "dpak: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

struct Reader {
    DiskBinfile disk{""};
    DpakBinfile dpak{&disk};
};

bool openReader(Reader& reader, const char* archive) {
    std::error_code ec;
    if (!fs::exists(archive, ec)) {
        fprintf(stderr, "dpak: no such file: %s\n", archive);
        return false;
    }
    if (reader.dpak.openArchive(archive)) return true;
    fprintf(stderr, "dpak: %s is not a readable archive\n", archive);
    return false;
}

int list(int argc, char** argv) {
    if (argc != 1) return usage();
    Reader reader;
    if (!openReader(reader, argv[0])) return 1;
    printf("%-40s %5s %10s %10s\n", "name", "flags", "packed", "size");
    for (int i = 0; i < reader.dpak.getEntryCount(); ++i) {
        const DpakEntry* e = reader.dpak.getEntry(i);
        printf("%-40s %5u %10u %10u\n", e->name, e->flags, e->packedSize, e->usize);
    }
    return 0;
}

// The path below the extraction folder for a member name: the player's names may begin with a
// drive and a separator ("D:\\ossa\\intro.lws"), which are dropped. False for a name that would
// leave the folder (a ".." part) or has ':' elsewhere.
bool safeHostPath(const std::string& name, fs::path& relative) {
    size_t from = 0;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        from = 2;
    while (from < name.size() && (name[from] == '\\' || name[from] == '/')) ++from;
    if (name.find(':', from) != std::string::npos) return false;
    std::string part;
    relative.clear();
    for (size_t i = from; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (part == "..") return false;
            if (!part.empty() && part != ".") relative /= part;
            part.clear();
        } else {
            part += name[i];
        }
    }
    return !relative.empty();
}

bool readMember(DpakBinfile& dpak, const char* name, std::vector<unsigned char>& data) {
    if (!dpak.open(name)) return false;
    data.resize((size_t)dpak.getSize());
    bool ok = dpak.read(data.data(), dpak.getSize()) == dpak.getSize();
    dpak.close();
    return ok;
}

int extract(int argc, char** argv) {
    if (argc < 1) return usage();
    Reader reader;
    std::vector<std::string> names;
    fs::path folder = ".";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-C") == 0 && i + 1 < argc)
            folder = argv[++i];
        else
            names.push_back(argv[i]);
    }
    if (!openReader(reader, argv[0])) return 1;
    if (names.empty()) {
        std::set<std::string> seen;
        for (int i = 0; i < reader.dpak.getEntryCount(); ++i) {
            std::string name = reader.dpak.getEntry(i)->name;
            std::string key = name;
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            if (seen.insert(key).second) names.push_back(name);
        }
    }
    int status = 0;
    for (const std::string& name : names) {
        fs::path relative;
        std::string stored = archiveName(name);
        if (!safeHostPath(stored, relative)) {
            fprintf(stderr, "dpak: not extracted, the name leaves the folder: %s\n", name.c_str());
            status = 1;
            continue;
        }
        std::vector<unsigned char> data;
        if (!readMember(reader.dpak, stored.c_str(), data)) {
            status = 1;
            continue;
        }
        fs::path target = folder / relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write((const char*)data.data(), (std::streamsize)data.size());
        if (!out) {
            fprintf(stderr, "dpak: cannot write %s\n", target.string().c_str());
            status = 1;
        }
    }
    return status;
}

int cat(int argc, char** argv) {
    if (argc != 2) return usage();
    Reader reader;
    if (!openReader(reader, argv[0])) return 1;
    if (!reader.dpak.open(argv[1])) return 1;
    // Piece by piece: no second copy of the member.
    static char buffer[1 << 16];
    for (int n; (n = reader.dpak.read(buffer, (int)sizeof buffer)) > 0;) {
        if (fwrite(buffer, 1, (size_t)n, stdout) != (size_t)n) {
            fprintf(stderr, "dpak: cannot write the standard output\n");
            return 1;
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    g_assertLevel = 1;
    trv::setReportSink(reportSink);
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "help" || command == "--help") return argc == 2 ? help() : usage();
    if (command == "pack") return pack(argc - 2, argv + 2);
    if (command == "list") return list(argc - 2, argv + 2);
    if (command == "extract") return extract(argc - 2, argv + 2);
    if (command == "cat") return cat(argc - 2, argv + 2);
    return usage();
}
