// The system-log sink against the real syslog(3) and /dev/log. Each test runs through the
// launcher tavelin-isolate, whose /dev of its own has no system log until the test binds
// one (SystemLogCatcher): the machine of a developer or a container without a system log
// daemon, and the reader with one.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/LoggerItem.h"
#include "core/Logger.h"
#include "tests/support/SystemLogCatcher.h"

namespace {

// Writes `text` through the sink and gives what reached standard error meanwhile.
std::string standardErrorOf(GLOBAL::SyslogLogger& sink, const std::string& text, int level, bool shown = false) {
    testing::internal::CaptureStderr();
    sink.log(text, level, shown);
    return testing::internal::GetCapturedStderr();
}

TEST(SystemLog, WithoutOneTheLineGoesToStandardErrorAndWithOneThereAlone) {
    GLOBAL::SyslogLogger sink("TN", GLOBAL::DEBUG);
    EXPECT_EQ(standardErrorOf(sink, "config file /cust/TavelinConfig.xml failed to load", GLOBAL::ERROR),
              "TN: error: config file /cust/TavelinConfig.xml failed to load\n");
    EXPECT_EQ(standardErrorOf(sink, "Web server not listening on 8088", GLOBAL::ERROR, true), "")
        << "a line the program has written there itself";
    {
        // A system log that starts is heard from the next line on.
        test_support::SystemLogCatcher systemLog;
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        EXPECT_EQ(standardErrorOf(sink, "LLRP connection failed: refused", GLOBAL::WARNING), "");
        const auto lines = systemLog.linesSentSoFar();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("<12>", 0), 0u) << "user facility, warning: " << lines[0];
        const std::string text = "TN: LLRP connection failed: refused";
        EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), text.size())), text) << lines[0];
    }
    // And one that stops is missed from the next line on.
    EXPECT_EQ(standardErrorOf(sink, "LLRP link lost: reset", GLOBAL::NOTICE), "TN: notice: LLRP link lost: reset\n");
}

}  // namespace
