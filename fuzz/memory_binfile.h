// A read-only file on the fuzzer's bytes, whatever its name (for the readers that open a file
// object by name).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/binfile/binfile.h"

namespace fuzz {

// Serves the fuzzer's bytes as a read-only file under any name: open starts at position 0 over the
// bytes, read copies from the position and advances it, seek and skip move it, and close ends the
// reading; writing always fails.
class MemoryBinfile : public Binfile {
public:
    // Sizes past the int range are cut to 0x7FFFFFFF so every position fits an int.
    MemoryBinfile(const uint8_t* data, size_t size)
        : m_data(data), m_length(size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size) {}
    Binfile* create() override { return new MemoryBinfile(m_data, (size_t)m_length); }
    bool exists(const char*) override { return true; }
    bool open(const char*) override {
        // A second open before close fails.
        if (m_open) return false;
        m_open = true;
        m_size = m_length;
        m_position = 0;
        return true;
    }
    bool openWrite(const char*) override { return false; }
    bool close() override {
        bool was = m_open;
        m_open = false;
        // A size of 0 after close is how the mesh cache target sees the file was closed.
        m_size = 0;
        return was;
    }
    int read(void* buffer, int size) override {
        if (!m_open || !buffer || size <= 0 || m_position >= m_size) return 0;
        // Reading 10 bytes at position 95 of 100 copies 5.
        int n = size < m_size - m_position ? size : m_size - m_position;
        memcpy(buffer, m_data + m_position, (size_t)n);
        m_position += n;
        return n;
    }
    int write(const void*, int) override { return 0; }
    // A position past the end is accepted; reads there return 0.
    bool seek(int position) override {
        if (!m_open || position < 0) return false;
        m_position = position;
        return true;
    }
    bool skip(int offset) override {
        // Summed in 64 bits so a large offset cannot overflow an int.
        int64_t p = (int64_t)m_position + offset;
        if (!m_open || p < 0 || p > 0x7FFFFFFF) return false;
        m_position = (int)p;
        return true;
    }
    int tell() override { return m_open ? m_position : -1; }

private:
    const uint8_t* m_data;
    int m_length;
    bool m_open = false;
    int m_position = 0;
};

}  // namespace fuzz
