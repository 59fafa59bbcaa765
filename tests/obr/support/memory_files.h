// Read-only files in memory, by name: a file object over a table of names and contents that the
// test owns (copies made by create() read the same table). `s_reads` counts read calls, for the
// tests that check how a reader walks its file.
#pragma once

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/binfile/binfile.h"

class MemoryFiles : public Binfile {
public:
    explicit MemoryFiles(std::map<std::string, std::string>* files) : m_files(files) {}
    Binfile* create() override { return new MemoryFiles(m_files); }
    bool exists(const char* name) override { return m_files->count(name) != 0; }
    bool listNames(const char* prefix, std::vector<std::string>& rests) override {
        const std::string p = prefix;
        for (auto at = m_files->lower_bound(p);
             at != m_files->end() && at->first.compare(0, p.size(), p) == 0; ++at)
            rests.push_back(at->first.substr(p.size()));
        return true;
    }
    bool open(const char* name) override {
        if (m_open || !exists(name)) return false;
        m_data = &(*m_files)[name];
        m_open = true;
        m_size = (int)m_data->size();
        m_position = 0;
        return true;
    }
    bool openWrite(const char*) override { return false; }
    bool close() override {
        bool was = m_open;
        m_open = false;
        m_size = 0;
        return was;
    }
    int read(void* buffer, int size) override {
        ++s_reads;
        if (!m_open || size <= 0 || m_position >= m_size) return 0;
        int n = std::min(size, m_size - m_position);
        memcpy(buffer, m_data->data() + m_position, (size_t)n);
        m_position += n;
        return n;
    }
    int write(const void*, int) override { return 0; }
    bool seek(int position) override {
        if (!m_open || position < 0) return false;
        m_position = position;
        return true;
    }
    bool skip(int offset) override { return seek(m_position + offset); }
    int tell() override { return m_position; }

    static inline int s_reads = 0;

private:
    std::map<std::string, std::string>* m_files;
    const std::string* m_data = nullptr;
    bool m_open = false;
    int m_position = 0;
};
