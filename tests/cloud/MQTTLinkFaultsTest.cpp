// The MQTT output against a real broker that fails it: a certificate of the wrong CA or
// for another host, a peer that takes the TCP connection and never answers TLS, a line
// that goes silent; and the orderly close that the broker must see as a goodbye.

#include <gtest/gtest.h>
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/MQTTOutput.h"
#include "cloud/MQTTStatusMessage.h"
#include "tests/support/CloudDevice.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace {

using test_support::BrokerWatcher;
using test_support::cloudContext;
using test_support::eventually;
using test_support::MosquittoBroker;
using test_support::TempFolder;

// The real output; records the status texts it reports.
class WatchedOutput : public CIM_Subsystem::MQTTOutput {
public:
    using MQTTOutput::MQTTOutput;
    ~WatchedOutput() override { shutDown(); }

    void reportStatus(const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(text);
        }
        MQTTOutput::reportStatus(text);
    }
    int countStatus(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), text));
    }

private:
    std::mutex mutex;
    std::vector<std::string> statuses;
};

std::shared_ptr<CIM_Subsystem::MQTTStatusMessage> status(unsigned count) {
    return std::make_shared<CIM_Subsystem::MQTTStatusMessage>(std::vector<unsigned>{1}, true, count, false);
}

std::string allLines(const LogRecorder& log) {
    std::string text;
    for (const auto& line : log.all()) text += "\n  " + line.text;
    return text;
}
std::string allLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

class MQTTLinkFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ok) << broker.problem;
        endpoints = test_support::deviceEndpoints(broker, device);
    }

    LogRecorder log;
    MosquittoBroker broker{true};
    TempFolder device{"tavelin-device"};
    CIM_Subsystem::MQTTOutput::Endpoints endpoints;
};

// How the first broker fails the device, and what its failure is logged with.
enum class Fault { WrongCa, WrongHost, SilentPeer };
struct FaultCase {
    const char* name;
    Fault fault;
    const char* reason;
};

class MQTTFailedAttempts : public MQTTLinkFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MQTTFailedAttempts, EndInDisconnectedLoggedOnceAndTheRightBrokerIsFoundWithinOneBackOff) {
    const FaultCase& c = GetParam();
    int silentPeer = -1;
    switch (c.fault) {
        case Fault::WrongCa:
            ASSERT_TRUE(broker.restartAs(MosquittoBroker::Identity::WrongCa));
            break;
        case Fault::WrongHost:
            ASSERT_TRUE(broker.restartAs(MosquittoBroker::Identity::WrongHost));
            break;
        case Fault::SilentPeer:
            // Takes the TCP connection (the kernel completes it from the backlog) and never
            // says a word of TLS.
            broker.stop();
            silentPeer = test_support::bindLoopback(static_cast<std::uint16_t>(broker.getPort()), true);
            ASSERT_GE(silentPeer, 0);
            break;
    }
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    // A silent peer is given up after 10 s.
    ASSERT_TRUE(log.waitFor("MQTT: Can not connect to server: ", GLOBAL::ERROR, 15000)) << c.name;
    EXPECT_EQ(log.count(std::string("MQTT: Can not connect to server: ") + c.reason), 1) << c.name << allLines(log);
    ASSERT_TRUE(eventually([&] { return output.countStatus("Disconnected") == 1; })) << c.name;
    EXPECT_EQ(output.getStateName(), "tryConnect");

    if (silentPeer >= 0) {
        ::close(silentPeer);
        ASSERT_TRUE(broker.start());
    } else {
        ASSERT_TRUE(broker.restartAs(MosquittoBroker::Identity::Right));
    }
    // The next attempt comes 1 to 10 s after the failure.
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 12000)) << c.name;
    EXPECT_EQ(output.getStateName(), "ready");
    log.settle();
    // Logged and reported once for the whole run of retries.
    EXPECT_EQ(log.count("MQTT: Can not connect to server: "), 1) << c.name;
    EXPECT_EQ(output.countStatus("Disconnected"), 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MQTTFailedAttempts,
    ::testing::Values(FaultCase{"wrong CA", Fault::WrongCa, "A TLS error occurred."},
                      FaultCase{"wrong host name", Fault::WrongHost, "A TLS error occurred."},
                      FaultCase{"silent peer", Fault::SilentPeer, "no answer within 10 s"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        }
        return name;
    });

TEST_F(MQTTLinkFaults, ABrokerUrlWithSchemeAndPortIsConnectedTo) {
    std::ofstream(endpoints.brokerUrlFile) << "mqtts://127.0.0.1:" << broker.getPort() << "\n";
    endpoints.brokerPort = 1;  // the port of the URL wins over the default
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    EXPECT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
}

TEST_F(MQTTLinkFaults, ABrokerUrlThatCannotBeUsedIsRefusedWithItsReason) {
    std::ofstream(endpoints.brokerUrlFile) << "mqtt://127.0.0.1:" << broker.getPort() << "\n";
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(log.waitFor("MQTT: Broker address refused: the scheme \"mqtt\" is not a TLS connection",
                            GLOBAL::ERROR, 10000));
    EXPECT_TRUE(eventually([&] { return output.countStatus("Disconnected") == 1; }));
    EXPECT_EQ(output.countStatus("Connected"), 0);
}

// The two ways the link is closed in order: a delete-device request and the output's end
// (the program's stop).
enum class Close { DeleteDevice, OutputEnds };

class MQTTOrderlyClose : public MQTTLinkFaults, public ::testing::WithParamInterface<Close> {};

TEST_P(MQTTOrderlyClose, DeliversWhatWasPublishedAndTheBrokerSeesAGoodbye) {
    auto output = std::make_unique<WatchedOutput>(endpoints);
    output->update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output->countStatus("Connected") == 1; }, 10000));
    const std::string uid = output->getDeviceUid();
    ASSERT_TRUE(broker.logged(" as " + uid + " (p2, c1, k15).")) << "a session with a keep-alive of 15 s" << allLines(broker.seenLog);
    BrokerWatcher watcher(broker, "nimbara/#");
    ASSERT_TRUE(watcher.isSubscribed());

    constexpr unsigned kPublished = 20;
    for (unsigned n = 1; n <= kPublished; ++n) output->update(status(n));
    if (GetParam() == Close::DeleteDevice) {
        output->deleteDevice();
        ASSERT_TRUE(eventually([&] { return output->getStateName() == "init"; }, 10000));
    } else {
        output.reset();
    }
    ASSERT_TRUE(broker.logged("Client " + uid + " disconnected.")) << "no orderly DISCONNECT";
    const auto statuses = watcher.drain("nimbara/events/status/" + uid, 1000);
    EXPECT_EQ(statuses.size(), kPublished);
    std::string payload;
    if (GetParam() == Close::DeleteDevice) {
        EXPECT_TRUE(watcher.received("nimbara/events/deleteDevice/" + uid, payload, 1000));
    }
    EXPECT_TRUE(watcher.received("nimbara/events/disconnect/" + uid, payload, 1000));
    EXPECT_FALSE(watcher.received("nimbara/lastwill/" + uid, payload, 500)) << "the last will was published";
    for (const std::string& line : broker.seenLog) {
        EXPECT_EQ(line.find("out of memory"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Closes, MQTTOrderlyClose, ::testing::Values(Close::DeleteDevice, Close::OutputEnds),
                         [](const ::testing::TestParamInfo<Close>& info) {
                             return info.param == Close::DeleteDevice ? "DeleteDevice" : "OutputEnds";
                         });

// Before the output has a link, a subscription and its end fail; each line names the topic.
TEST_F(MQTTLinkFaults, WithoutALinkSubscribingAndUnsubscribingNameTheTopicInTheirLines) {
    const struct {
        const char* what;
        void (CIM_Subsystem::MQTTOutput::*call)(const std::string&);
        const char* line;
    } cases[] = {
        {"subscribe", &CIM_Subsystem::MQTTOutput::subscribe, "MQTT: Can not subscribe to "},
        {"unsubscribe", &CIM_Subsystem::MQTTOutput::unsubscribe, "MQTT: Can not unsubscribe from "},
    };
    WatchedOutput output(endpoints);
    const std::string topic = "tavelin/device/command/start";
    for (const auto& c : cases) {
        (output.*c.call)(topic);
        const std::string expected = c.line + topic + ": " + mosquitto_strerror(MOSQ_ERR_NO_CONN);
        ASSERT_TRUE(log.waitFor(c.line, GLOBAL::ERROR)) << c.what << allLines(log);
        EXPECT_EQ(log.countExact(expected, GLOBAL::ERROR), 1) << c.what << ", expected: " << expected << allLines(log);
    }
}

TEST_F(MQTTLinkFaults, ALineThatGoesSilentIsNoticedWithinTheKeepAliveAndItsLossIsCounted) {
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    // What was published on connecting is acknowledged first.
    ASSERT_TRUE(eventually([&] { return output.getUnacknowledgedCount() == 0; }, 5000));

    const std::string uid = output.getDeviceUid();
    ASSERT_TRUE(broker.logged(" as " + uid + " (p2, c1, k15).")) << "a session with a keep-alive of 15 s" << allLines(broker.seenLog);

    ASSERT_TRUE(broker.freeze());
    // As a shell's job control does when the job that started the test run ends: the test's
    // process group is resumed. The broker stays frozen all the same.
    ASSERT_EQ(::kill(0, SIGCONT), 0);
    const auto silent = std::chrono::steady_clock::now();
    for (unsigned n = 1; n <= 3; ++n) output.update(status(n));
    // Should the loss go unnoticed, what the output and the broker said until then tells why.
    ASSERT_TRUE(log.waitFor("MQTT: Unexpected disconnect: ", GLOBAL::ERROR, 40000))
        << "the output logged:" << allLines(log) << "\nthe broker logged:" << allLines(broker.seenLog);
    const auto noticed = std::chrono::steady_clock::now() - silent;
    EXPECT_LE(noticed, std::chrono::seconds(31)) << "two keep-alive intervals of 15 s at most";
    EXPECT_TRUE(log.waitFor("MQTT: 3 publications since the last acknowledgement are lost with the connection",
                            GLOBAL::WARNING));
    ASSERT_TRUE(broker.thaw());
    EXPECT_TRUE(eventually([&] { return output.countStatus("Connected") == 2; }, 25000));
}

}  // namespace
