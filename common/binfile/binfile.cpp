/*
 * Builds Binfile's integer and text helpers on the kind's own read and write; by default no names
 * are listed and none fold.
 */
#include "common/binfile/binfile.h"

#include <string.h>

int Binfile::readInt() {
    // Zeroed first, so bytes a short read leaves out count as 0: bytes 01 02 alone give 513.
    unsigned char b[4] = {0, 0, 0, 0};
    read(b, 4);
    return (int)((unsigned)b[0] | ((unsigned)b[1] << 8) | ((unsigned)b[2] << 16) |
                 ((unsigned)b[3] << 24));
}

int Binfile::writeString(const String& text) { return write(text.c_str(), text.length()); }

int Binfile::writeString(const char* text) {
    if (!text) return 0;
    size_t n = strlen(text);
    // Lengths beyond int range are cut to 0x7FFFFFFF.
    return write(text, n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n);
}

int Binfile::writeLine(const String& text) {
    writeString(text);
    return write("\n", 1);
}

int Binfile::writeLine(const char* text) {
    writeString(text);
    return write("\n", 1);
}

bool Binfile::listNames(const char*, std::vector<std::string>&) { return false; }

void Binfile::foldName(std::string&) {}
