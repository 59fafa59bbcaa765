// A fresh folder below the test's working folder, removed with everything in it at the end; the
// test may change into it (the previous working folder is restored).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "tmpXXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = std::filesystem::absolute(made ? made : "tmp-failed").string();
        m_previous = std::filesystem::current_path().string();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    // Writes a file below the folder (its folders are made as needed).
    void put(const std::string& relative, const std::string& contents) const {
        std::filesystem::path file = m_path + "/" + relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
    }
    std::string get(const std::string& relative) const {
        std::ifstream in(m_path + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Makes the sub-folder (and its parents) and changes into it.
    void enter(const std::string& relative) const {
        std::filesystem::create_directories(m_path + "/" + relative);
        std::filesystem::current_path(m_path + "/" + relative);
    }

private:
    std::string m_path;
    std::string m_previous;
};
