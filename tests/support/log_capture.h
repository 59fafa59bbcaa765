// Captures what is written to the log g_log ("obr.out") during a test; the log file is shared
// by every test process of the working folder, so tests read their lines from here.
#pragma once

#include <sstream>
#include <string>

#include "common/binfile/report.h"

class LogCapture {
public:
    LogCapture() : m_previous(static_cast<std::ostream&>(g_log).rdbuf(&m_buffer)) { g_log.clear(); }
    ~LogCapture() {
        static_cast<std::ostream&>(g_log).rdbuf(m_previous);
        g_log.clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return m_buffer.str(); }

private:
    std::stringbuf m_buffer;
    std::streambuf* m_previous;
};
