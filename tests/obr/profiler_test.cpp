/*
 * Checks the text of the profiling report. Zones are registered into the global g_profileZones,
 * each call returning the next index from 0. reportLines points the global g_log at a temporary
 * file named for this process, runs writeProfileReport and reads the file back line by line. The
 * report is a title line, a column header and one line per zone, with the name left-aligned in a
 * 25-character column that a longer name pushes wider rather than being cut.
 */
#include "obr/profiler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/binfile/report.h"

namespace {

std::vector<std::string> reportLines() {
    // One file per process: ctest runs the cases of this program side by side.
    std::string path = testing::TempDir() + "profiler_report_" + std::to_string(getpid()) + ".out";
    // The stream may still be open or in a failed state from an earlier case, so it is closed and
    // its error flags are cleared before it is reopened.
    g_log.close();
    g_log.clear();
    g_log.open(path, std::ios::out | std::ios::trunc);
    writeProfileReport();
    // Closing flushes the report to disk before the same file is read back below.
    g_log.close();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Profiler, ReportOfTheFourteenZones) {
    const char* names[] = {"CompleteRenderTime", "GetCubeMapSurface", "Clear", "setStates",
                           "SetSources", "DrawIndexedPrimitive", "Present", "svp switch",
                           "getMatrix", "getInvMatrix", "renderShadowMap", "VorbisChannel::Fill",
                           "ObjectSceneCollision", "CameraSceneCollision"};
    // Emptying the zone list first makes the indices start at 0 whatever earlier cases registered.
    g_profileZones.clear();
    for (int i = 0; i < 14; ++i) EXPECT_EQ(i, registerProfileZone(names[i]));
    std::vector<std::string> lines = reportLines();
    // 16 lines: the title, the column header and one line for each of the 14 zones.
    ASSERT_EQ(16u, lines.size());
    EXPECT_EQ("----------- Profiling report --------------", lines[0]);
    EXPECT_EQ("                     name     execs        clocks    average      min        max",
              lines[1]);
    EXPECT_EQ("CompleteRenderTime       :        0             0          0        0          0",
              lines[2]);
    EXPECT_EQ("CameraSceneCollision     :        0             0          0        0          0",
              lines[15]);
    EXPECT_STREQ("            0", formatProfileZoneField(3));
}

TEST(Profiler, LongNamesWidenTheLineAndAveragesDivide) {
    g_profileZones.clear();
    registerProfileZone("AVeryLongZoneNameOfThirtyChars");
    int z = registerProfileZone("z");
    // Average is clocks / execs in integer arithmetic: 10 / 4 gives the 2 expected on the report
    // line.
    g_profileZones[z].execs = 4;
    g_profileZones[z].clocks = 10;
    g_profileZones[z].min = 1;
    // A maximum beyond the 32-bit range checks that the value is printed in full; its 10 digits
    // fill the column, leaving one space before it.
    g_profileZones[z].max = 5000000000LL;
    std::vector<std::string> lines = reportLines();
    // The title, the header and one line for each of the two zones.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("AVeryLongZoneNameOfThirtyChars:        0             0          0        0          0",
              lines[2]);
    EXPECT_EQ("z                        :        4            10          2        1 5000000000",
              lines[3]);
}
