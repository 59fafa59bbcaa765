// ArrayStream: an in-memory byte stream on an Array of char, with a read and write position.
#pragma once

#include "common/binfile/array.h"

class ArrayStream : public Array<char> {
public:
    ArrayStream() : m_position(0) {}

    // Sets the position; positions past the end are allowed, negative ones are refused.
    void seek(int position);
    int getPosition() const { return m_position; }

    // Reads size bytes: what the stream holds from the position on, then 0xFF bytes for the
    // part past its end. The position advances by size.
    void read(void* buffer, int size);

    // Writes size bytes at the position, growing the stream; a gap between the old end and a
    // position past it is filled with zeros. The position advances by size.
    void write(const void* data, int size);

private:
    int m_position;
};
