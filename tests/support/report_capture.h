// Captures the debug reports of a test, restores the reporting globals afterwards.
#pragma once

#include <crtdbg.h>

#include <string>
#include <vector>

#include "common/binfile/report.h"
#include "trv/crt.h"

struct CapturedReport {
    int type;
    std::string file;
    int line;
    std::string text;
};

class ReportCapture {
public:
    ReportCapture() : m_level(g_assertLevel), m_collect(g_collectErrors) {
        reports().clear();
        m_previous = trv::setReportSink(&ReportCapture::sink);
    }
    ~ReportCapture() {
        trv::setReportSink(m_previous);
        g_assertLevel = m_level;
        g_collectErrors = m_collect;
    }
    static std::vector<CapturedReport>& reports() {
        static std::vector<CapturedReport> r;
        return r;
    }
    static size_t count() { return reports().size(); }
    static size_t countOf(int type) {
        size_t n = 0;
        for (const CapturedReport& r : reports()) n += r.type == type;
        return n;
    }

private:
    static int sink(int type, const char* file, int line, const char* text) {
        reports().push_back({type, file ? file : "", line, text});
        return 0;
    }
    trv::ReportSink m_previous;
    int m_level;
    bool m_collect;
};
