// The HTTP POST and FTP outputs of one hub raise one communication error: the reader manager
// and data processing keep a single flag for both. One output delivering again must not
// clear it while the other still fails, and an output that raised nothing clears nothing.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outputs/CommunicationErrorReport.h"

namespace {

using Collecting_Subsystem::CommunicationErrorReport;
using Collecting_Subsystem::SharedCommunicationCause;

// Two outputs' reports sharing one cause, and the pairs they sent: "E" error, "C" clearance.
struct TwoOutputs {
    std::vector<std::string> sent;
    std::shared_ptr<SharedCommunicationCause> cause = std::make_shared<SharedCommunicationCause>();
    CommunicationErrorReport post{[this](bool error) { sent.push_back(error ? "E" : "C"); }};
    CommunicationErrorReport ftp{[this](bool error) { sent.push_back(error ? "E" : "C"); }};
    TwoOutputs() {
        post.shareCause(cause);
        ftp.shareCause(cause);
    }
    CommunicationErrorReport& of(char who) { return who == 'P' ? post : ftp; }
};

struct Sequence {
    const char* name;
    // Each step: 'P' or 'F' (the output), then 'f' failed, 'd' delivered, 'w' withdrawn.
    std::vector<std::string> steps;
    std::vector<std::string> sent;
};

class SharedCause : public ::testing::TestWithParam<Sequence> {};

TEST_P(SharedCause, TheErrorClearsWhenNoOutputStillHoldsIt) {
    TwoOutputs outputs;
    for (const std::string& step : GetParam().steps) {
        CommunicationErrorReport& report = outputs.of(step[0]);
        switch (step[1]) {
            case 'f': report.failed(); break;
            case 'd': report.delivered(); break;
            default: report.withdraw(); break;
        }
    }
    EXPECT_EQ(outputs.sent, GetParam().sent);
}

const Sequence kSequences[] = {
    {"one_output_fails_and_delivers", {"Pf", "Pd"}, {"E", "C"}},
    {"both_fail_the_first_to_deliver_clears_nothing", {"Pf", "Ff", "Pd"}, {"E", "E"}},
    {"both_fail_the_last_to_deliver_clears", {"Pf", "Ff", "Pd", "Fd"}, {"E", "E", "C"}},
    {"a_switch_off_clears_only_its_own", {"Ff", "Pf", "Fw", "Pd"}, {"E", "E", "C"}},
    {"an_output_that_raised_nothing_clears_nothing", {"Pf", "Fd", "Fw"}, {"E"}},
    {"a_failure_again_raises_again", {"Pf", "Pf", "Ff", "Fd", "Pd"}, {"E", "E", "E", "C"}},
};

INSTANTIATE_TEST_SUITE_P(Outputs, SharedCause, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// An output that goes while it holds the error no longer counts: the other's delivery clears it.
TEST(SharedCauseLifetime, AnOutputGoneWhileRaisedLeavesTheOthersClearanceFree) {
    std::vector<std::string> sent;
    auto cause = std::make_shared<SharedCommunicationCause>();
    CommunicationErrorReport post{[&](bool error) { sent.push_back(error ? "E" : "C"); }};
    post.shareCause(cause);
    {
        CommunicationErrorReport ftp{[&](bool error) { sent.push_back(error ? "E" : "C"); }};
        ftp.shareCause(cause);
        ftp.failed();
        post.failed();
    }
    post.delivered();
    EXPECT_EQ(sent, (std::vector<std::string>{"E", "E", "C"}));
}

}  // namespace
