// Extensions of the layer's debug run-time for tests.
#pragma once

namespace trv {

// A report destination: receives the kind (_CRT_WARN, _CRT_ERROR, _CRT_ASSERT), the source
// file (may be null), the line and the formatted text; returns what _CrtDbgReport returns.
typedef int (*ReportSink)(int reportType, const char* file, int line, const char* text);

// Installs a sink in place of standard error and the report file; null restores them.
// Returns the previous sink. The sink is called under the report lock.
ReportSink setReportSink(ReportSink sink);

// Numbers of the allocation statistics the layer keeps itself (independent of any hook):
// blocks live now and their bytes.
long liveBlocks();
long long liveBytes();

}  // namespace trv
