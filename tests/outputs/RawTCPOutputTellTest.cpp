// What the raw TCP output tells whoever started the program, on standard error and in the
// log, where no system log hears the log and its lines go to standard error as well.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/LoggerItem.h"
#include "core/Socket.h"
#include "outputs/RawTCPOutput.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/BlockedStandardError.h"
#include "tests/support/SystemLogStandIn.h"

namespace {

using CIM_Subsystem::RawTCPOutput;
using outputs_test::rawContext;
using namespace std::chrono_literals;

bool unheard(const std::string&, int, const std::string&) { return false; }

// Behind the system-log sink in the chain: once a line is here, standard error has had its
// turn at it.
class Arrivals : public GLOBAL::LoggerItem {
public:
    void write(const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(text);
        }
        changed.notify_all();
    }
    bool waitFor(const std::string& prefix) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& line : lines) {
                if (line.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// At a level that logs them, the port's news reach standard error once: the output writes
// them there itself, and the log's copy is not written there again.
TEST(RawTCPOutputTell, WithoutASystemLogThePortsNewsAreOnStandardErrorOnce) {
    SystemLogStandIn noSystemLog(unheard);
    auto chain = std::make_unique<GLOBAL::SyslogLogger>("TN", GLOBAL::WARNING);
    auto owned = std::make_unique<Arrivals>();
    Arrivals* arrivals = owned.get();
    chain->setNext(std::move(owned));
    testing::internal::CaptureStderr();
    GLOBAL::Logger::getInstance()->configure(GLOBAL::WARNING, std::move(chain));
    std::uint16_t held = 0;
    {
        // The port is held by another socket at first, then freed.
        std::string error;
        const int busy = GLOBAL::openListeningSocket("127.0.0.1", 0, 1, held, error);
        EXPECT_GE(busy, 0) << error;
        RawTCPOutput output("127.0.0.1", RawTCPOutput::kAdmissionPatience, std::chrono::milliseconds(20));
        output.update(rawContext(true, held));
        EXPECT_TRUE(arrivals->waitFor("RAW: Can not bind socket: port "));
        ::close(busy);
        EXPECT_TRUE(arrivals->waitFor("RAW: socket bound: listening on port "));
    }
    // The logger's thread is joined: every line before is written.
    GLOBAL::Logger::getInstance()->configure(GLOBAL::ERROR, std::make_unique<GLOBAL::DummyLogger>());
    const std::string shown = testing::internal::GetCapturedStderr();
    const std::string port = std::to_string(held);
    for (const std::string& news : {"RAW: Can not bind socket: port " + port + ": ",
                                    "RAW: socket bound: listening on port " + port + "\n"}) {
        EXPECT_EQ(occurrences(shown, news), 1) << news << " in:\n" << shown;
    }
}

// A standard error that nobody reads holds no configuration of the port: what it cannot
// take is dropped and counted, and the count comes before the next news it takes.
TEST(RawTCPOutputTell, ABlockedStandardErrorHoldsNoConfigurationOfThePort) {
    SystemLogStandIn noSystemLog(unheard);
    test_support::BlockedStandardError standardError;
    ASSERT_TRUE(standardError.isFull());
    std::uint16_t held = 0;
    std::string error;
    int busy = GLOBAL::openListeningSocket("127.0.0.1", 0, 1, held, error);
    ASSERT_GE(busy, 0) << error;
    RawTCPOutput output("127.0.0.1", RawTCPOutput::kAdmissionPatience, std::chrono::milliseconds(20));
    std::future<void> configured;
    [&] {
        configured = std::async(std::launch::async, [&] { output.update(rawContext(true, held)); });
        ASSERT_EQ(configured.wait_for(2s), std::future_status::ready) << "the configuration waits for standard error";
        EXPECT_TRUE(output.isServerStarted());

        const auto deadline = std::chrono::steady_clock::now() + 5s;
        EXPECT_EQ(standardError.take(standardError.filler(), deadline).size(), standardError.filler());
        ::close(busy);
        busy = -1;
        EXPECT_EQ(standardError.takeLine(deadline), "TN: warning: Log standard error blocked: 1 line(s) lost\n");
        EXPECT_EQ(standardError.takeLine(deadline), "RAW: socket bound: listening on port " + std::to_string(held) + "\n");
    }();
    standardError.restoreWhile([&] {
        if (configured.valid()) configured.wait();
    });
    if (busy >= 0) ::close(busy);
}

}  // namespace
