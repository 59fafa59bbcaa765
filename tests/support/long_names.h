// Names of a million characters, as a file can give them, and the check that the messages quoting
// them stay small: each quotes a name's first 200 characters and its length (quotedName), none
// more of it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/binfile/report.h"
#include "support/report_capture.h"

const size_t LONG_NAME_LENGTH = 1000000;

// LONG_NAME_LENGTH characters c, then the ending.
inline std::string longName(char c, const std::string& ending = "") {
    return std::string(LONG_NAME_LENGTH, c) + ending;
}

// The log text given and the reports captured so far hold at most `most` bytes, and quote each
// name as quotedName does (with the message's text in front, when given).
inline void expectQuotedShort(const std::string& log, const std::vector<std::string>& names,
                              const std::string& message = "", size_t most = 4000) {
    std::string text = log;
    for (const CapturedReport& r : ReportCapture::reports()) text += r.text + "\n";
    EXPECT_LE(text.size(), most) << text.substr(0, 600);
    for (const std::string& name : names) {
        EXPECT_NE(text.find(message + quotedName(name)), std::string::npos)
            << message << "\n" << text.substr(0, 600);
        EXPECT_EQ(text.find(name.substr(0, 201)), std::string::npos);
    }
}
