// The cloud log sink at level 7 against a real broker that refuses every publication for
// 30 s: what the failures make the cloud link log must never become cloud log lines of their
// own, so the lines sent stay those the rest of the program logged.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/MQTTLogMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/NimbaraLogger.h"
#include "core/LogRoute.h"
#include "core/Logger.h"
#include "core/LoggerItem.h"
#include "tests/support/CloudDevice.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace {

using test_support::eventually;
using test_support::MosquittoBroker;

class Lines {
public:
    void add(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    }
    std::vector<std::string> get() const {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    int countStarting(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : get()) n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// The manager's bus as the sink meets it: each cloud log line goes on to the cloud output,
// as the output hub passes it there; the lines are noted on the way.
class CloudBus : public INTERFACES::Dispatcher {
public:
    CloudBus(CIM_Subsystem::MQTTOutput& output, Lines& sent) : output(output), sent(sent) {}
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t, bool) override {
        if (const auto line = std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(message)) {
            sent.add(line->getLogMessage());
            output.update(message);
        }
    }

private:
    CIM_Subsystem::MQTTOutput& output;
    Lines& sent;
};

// Behind the cloud sink in the chain: every line the process logged.
class EveryLine : public GLOBAL::LoggerItem {
public:
    explicit EveryLine(Lines& logged) : LoggerItem(GLOBAL::DEBUG), logged(logged) {}
    void write(const std::string& text) override { logged.add(text); }

private:
    Lines& logged;
};

std::string allOf(const Lines& lines) {
    std::string text;
    for (const auto& line : lines.get()) text += "\n  " + line;
    return text;
}

TEST(MQTTLogLoop, ABrokerThatRefusesEveryPublicationFor30sLeavesTheCloudLogToTheProgramsOwnLines) {
    MosquittoBroker broker(true);
    ASSERT_TRUE(broker.ok) << broker.problem;
    ASSERT_TRUE(broker.restartWithPacketLimit(200));
    test_support::TempFolder device("tavelin-device");
    CIM_Subsystem::MQTTOutput output(test_support::deviceEndpoints(broker, device));
    const auto context = test_support::cloudContext(true);

    Lines sent;
    Lines logged;
    CloudBus bus(output, sent);
    const auto route = std::make_shared<GLOBAL::LogRoute>(&bus);
    {
        auto chain = std::make_unique<GLOBAL::NimbaraLogger>(context, route, GLOBAL::DEBUG);
        chain->setNext(std::make_unique<EveryLine>(logged));
        GLOBAL::Logger::getInstance()->configure(GLOBAL::DEBUG, std::move(chain));
    }
    // The sink goes before the bus and the output it sends to.
    struct Restore {
        std::shared_ptr<GLOBAL::LogRoute> route;
        ~Restore() {
            route->detach();
            GLOBAL::Logger::getInstance()->configure(GLOBAL::ERROR, std::make_unique<GLOBAL::DummyLogger>());
        }
    } restore{route};

    output.update(context);
    ASSERT_TRUE(eventually([&] { return logged.countStarting("MQTT: Connected") >= 1; }, 20000)) << allOf(logged);

    // 30 s of the program's ordinary debug lines, ten a second, each of them published and
    // refused while the link is up.
    int ordinary = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        GLOBAL::log("Reader: inventory round " + std::to_string(++ordinary), GLOBAL::DEBUG);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Every line logged until now has passed the chain.
    GLOBAL::log("Reader: last round", GLOBAL::DEBUG);
    ++ordinary;
    ASSERT_TRUE(eventually([&] { return logged.countStarting("Reader: last round") == 1; }, 5000));

    const int connects = logged.countStarting("MQTT: Connected");
    const int losses = logged.countStarting("MQTT: Unexpected disconnect: ");
    // Refused: the broker closed the link at the first publication of each connection.
    EXPECT_GE(losses, 1) << allOf(logged);
    // What the sink sent is what the program logged, no more: none of the link's own lines,
    // one message per ordinary line (no repetition to fold here).
    const auto cloudLines = sent.get();
    for (const auto& line : cloudLines) {
        EXPECT_NE(line.compare(0, 4, "MQTT"), 0) << "the cloud link's own line was sent: " << line;
    }
    EXPECT_EQ(static_cast<int>(cloudLines.size()), ordinary);
    // And the link's own lines stay a few per connection.
    const int linkLines = logged.countStarting("MQTT");
    EXPECT_LE(linkLines, 10 * (connects + 1)) << linkLines << " lines for " << connects << " connections"
                                               << allOf(logged);
    std::printf("%d ordinary lines, %zu cloud log messages, %d lines of the link for %d connections\n", ordinary,
                cloudLines.size(), linkLines, connects);
}

}  // namespace
