// DiskBinfile: a file of the operating system on the C run-time's descriptor I/O, opened for
// reading through a search path.
#pragma once

#include "common/binfile/binfile.h"

class DiskBinfile : public Binfile {
public:
    // searchPath: folder prefixes separated by ';', each put in front of a name as it is
    // (".\;..\" is the working folder, then its parent). Null is the empty path.
    explicit DiskBinfile(const char* searchPath);
    // Copies the search path only; the new object is closed.
    DiskBinfile(const DiskBinfile& other);
    DiskBinfile& operator=(const DiskBinfile&) = delete;
    ~DiskBinfile() override;

    void setSearchPath(const char* searchPath);

    Binfile* create() override;
    // Searches ".\;..\" whatever this object's own search path is.
    bool exists(const char* name) override;
    // Lists, once each, the folders exists() would look in for names that begin with prefix
    // (the prefix as given, then behind each entry of ".\;..\"), letter case ignored; false for
    // a prefix whose last name holds a wildcard character.
    bool listNames(const char* prefix, std::vector<std::string>& rests) override;
    // Letter case counts on the host's disk: only '/' is taken as '\'.
    void foldName(std::string& name) override;
    // The name as given; when that does not open, the part after its last ':' behind each
    // search-path entry in turn. False when already open.
    bool open(const char* name) override;
    // The name as given (no search path); false when already open.
    bool openWrite(const char* name) override;
    bool close() override;
    int read(void* buffer, int size) override;
    // The size becomes the end of the written bytes when they reach past it.
    int write(const void* data, int size) override;
    // Positions past the end are allowed (reads there deliver 0 bytes); negative ones fail.
    bool seek(int position) override;
    bool skip(int offset) override;
    int tell() override;

private:
    bool openDescriptor(const char* name);

    String m_searchPath;
    int m_descriptor;
};
