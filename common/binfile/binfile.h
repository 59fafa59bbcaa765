// Binfile: the abstract binary file every reader and writer of the system works on: a current
// position and a size. DiskBinfile (diskbinfile.h) is a file of the operating system found
// through a search path, DpakBinfile (dpakbinfile.h) a member of the data archive. Loaders never
// name the kind: they take a Binfile and, when they need a second file at the same time, ask it
// for a new, closed one of the same kind with create().
#pragma once

#include <string>
#include <vector>

#include "common/binfile/str.h"

class Binfile {
public:
    Binfile() : m_size(0) {}
    virtual ~Binfile() {}

    // A new, closed file object of the same kind and configuration; the caller owns it.
    virtual Binfile* create() = 0;
    virtual bool exists(const char* name) = 0;
    // For a look-up of many names that begin alike: of the names exists() may find that begin
    // with prefix, what follows the prefix (up to the end of the folder or file name the prefix
    // ends in, where the kind keeps folders), in no particular order; it may hold more than
    // exist. False when this kind cannot list its names: the caller asks exists() for each.
    virtual bool listNames(const char* prefix, std::vector<std::string>& rests);
    // Respells the name as this kind compares names, character by character (a character folds
    // the same wherever it stands; digits and ':' stay): names that fold alike find one file,
    // and the folded pieces of a name joined are the folded name. By default every name is a
    // file of its own and nothing folds; the data archive ignores letter case and takes '/' as
    // '\', the disk takes '/' as '\'.
    virtual void foldName(std::string& name);
    // Opens for reading; false when the file is not found or this object is already open.
    virtual bool open(const char* name) = 0;
    // Creates or truncates for writing.
    virtual bool openWrite(const char* name) = 0;
    virtual bool close() = 0;
    // Bytes delivered (0 at the end, on failure, or for a size of 0 or less).
    virtual int read(void* buffer, int size) = 0;
    // Bytes written (0 on failure or for a size of 0 or less).
    virtual int write(const void* data, int size) = 0;
    // To an absolute position.
    virtual bool seek(int position) = 0;
    // Relative to the current position.
    virtual bool skip(int offset) = 0;
    virtual int tell() = 0;

    // The size in bytes of the open file; 0 when closed.
    int getSize() const { return m_size; }

    // Four bytes as a little-endian 32-bit integer; bytes missing at the end of the file count
    // as 0.
    int readInt();

    // The characters without the terminating zero; the bytes written.
    int writeString(const String& text);
    int writeString(const char* text);
    // writeString, then one "\n"; the result of the last write.
    int writeLine(const String& text);
    int writeLine(const char* text);

protected:
    int m_size;
};

// A stretch of work on one thread (one object read, say) in which the files that names find do
// not change. While one is alive, the kinds whose look-ups each cost the system a search answer
// exists() and listNames() on that thread from what they learnt earlier in the stretch: the disk
// (diskbinfile.cpp) lists a folder once it has been asked about often, and does not search for
// a name whose folders a listing lacks. Batches nest; the outermost one's end forgets it all.
class BinfileLookupBatch {
public:
    BinfileLookupBatch();
    ~BinfileLookupBatch();
    BinfileLookupBatch(const BinfileLookupBatch&) = delete;
    BinfileLookupBatch& operator=(const BinfileLookupBatch&) = delete;
};
