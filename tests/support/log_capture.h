// Captures what is written to the log g_log during a test: the log is opened, as the player's
// start-up opens it, on a file of its own in a temporary folder, which text() reads back; the
// capture closes the log again. No test writes a log into the working folder.
#pragma once

#include <string>

#include "common/binfile/report.h"
#include "support/temp_folder.h"

class LogCapture {
public:
    LogCapture() : m_path(m_folder / LOG_FILE_NAME) { openLog(m_path.c_str()); }
    ~LogCapture() {
        g_log.close();
        g_log.clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything written since the capture began.
    std::string text() const {
        g_log.flush();
        return m_folder.get(LOG_FILE_NAME);
    }

private:
    TempFolder m_folder;
    std::string m_path;
};
