// The MQTT output against a real broker: mosquitto on loopback with TLS and required
// client certificates, watched by mosquitto_sub.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "cloud/MQTTLogMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/MQTTStatusMessage.h"
#include "core/Constants.h"
#include "core/FileUtils.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"
#include "settings/NimbaraSystemSettings.h"
#include "tests/support/CloudDevice.h"
#include "tests/support/DeadPeers.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace {

using test_support::BrokerWatcher;
using test_support::cloudContext;
using test_support::eventually;
using test_support::MosquittoBroker;
using test_support::TempFolder;

// The real output; records the status texts it reports and can cut its own line.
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
    // The pause before a new connection attempt; 0 keeps the output's own (1 to 10 s).
    std::atomic<int> retryPause{0};
    int retryPauseSeconds() override {
        const int seconds = retryPause.load();
        return seconds > 0 ? seconds : MQTTOutput::retryPauseSeconds();
    }
    // The line dies without a goodbye, as when the device loses power.
    bool cutLine() {
        const int fd = brokerSocket();
        return fd >= 0 && ::shutdown(fd, SHUT_RDWR) == 0;
    }

private:
    std::mutex mutex;
    std::vector<std::string> statuses;
};

std::shared_ptr<GLOBAL::ResponseEPC> tagRead(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText(text);
    return read;
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from);
    std::ofstream out(to);
    out << in.rdbuf();
}

class MQTTConnection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ok) << broker.problem;
        endpoints = test_support::deviceEndpoints(broker, device);
    }

    LogRecorder log;
    MosquittoBroker broker;
    TempFolder device{"tavelin-device"};
    CIM_Subsystem::MQTTOutput::Endpoints endpoints;
};

TEST_F(MQTTConnection, ConnectsWithTheDeviceCertificateAndPublishesStatusAndLogLines) {
    BrokerWatcher watcher(broker, "nimbara/#");
    ASSERT_TRUE(watcher.isSubscribed());
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    EXPECT_EQ(output.getStateName(), "ready");
    EXPECT_TRUE(log.waitFor("MQTT: Connected ", GLOBAL::INFO));
    const std::string uid = output.getDeviceUid();
    ASSERT_EQ(uid.size(), 64u);

    output.update(std::make_shared<CIM_Subsystem::MQTTLogMessage>("10.0.0.7", "RFID: started", "dock-3", 6));
    const std::string logLine = watcher.waitFor("nimbara/logs/" + uid);
    EXPECT_NE(logLine.find("\"device_uuid\":\"" + uid + "\""), std::string::npos) << logLine;
    EXPECT_NE(logLine.find("\"ip_address\":\"10.0.0.7\",\"reader_name\":\"dock-3\",\"log_message\":\"RFID: "
                           "started\",\"level\":6}"),
              std::string::npos)
        << logLine;
    EXPECT_EQ(logLine.rfind("{\"timestamp\":\"", 0), 0u) << logLine;

    // A configuration changed locally while Ready is published.
    output.update(cloudContext(true));
    const std::string configuration = watcher.waitFor("nimbara/configurations/" + uid);
    EXPECT_NE(configuration.find("\"config_hash\":\""), std::string::npos) << configuration;

    output.update(std::make_shared<CIM_Subsystem::MQTTStatusMessage>(std::vector<unsigned>{1, 3}, true, 0, false));
    const std::string status = watcher.waitFor("nimbara/events/status/" + uid);
    EXPECT_NE(status.find("\"antenna_connection\":[1,3],\"reading_window\":true,\"reading_count\":0,"
                          "\"communication_error\":false}"),
              std::string::npos)
        << status;
}

TEST_F(MQTTConnection, WithTheBrokerDownItReportsOnceAndSwitchingOffEndsTheRetriesAtOnce) {
    broker.stop();
    auto output = std::make_unique<WatchedOutput>(endpoints);
    output->update(cloudContext(true));
    ASSERT_TRUE(log.waitFor("MQTT: Can not connect to server: ", GLOBAL::ERROR, 10000));
    ASSERT_TRUE(eventually([&] { return output->countStatus("Disconnected") == 1; }));
    EXPECT_EQ(output->getStateName(), "tryConnect");

    // Switched off in the middle of a pause of 1 to 10 s: the attempt ends without waiting
    // it out, and the output can go at once.
    output->update(cloudContext(false));
    ASSERT_TRUE(eventually([&] { return output->getStateName() == "init"; }));
    auto gone = std::async(std::launch::async, [&] { output.reset(); });
    EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(900)), std::future_status::ready);
    gone.wait();
    log.settle();
    EXPECT_EQ(log.count("MQTT: Can not connect to server: "), 1);
}

// A broker at an address that drops every packet (the suite runs in a network namespace of
// its own): the connect waits on it without holding the control thread, so a switch-off or
// the output's end is carried out at once, and the attempt gives up after its bound.
struct DroppingBrokerCase {
    const char* name;
    bool switchOffFirst;
};

void PrintTo(const DroppingBrokerCase& c, std::ostream* out) { *out << c.name; }

class MQTTConnectionToADroppingAddress : public MQTTConnection,
                                         public ::testing::WithParamInterface<DroppingBrokerCase> {
protected:
    void SetUp() override {
        MQTTConnection::SetUp();
        ASSERT_TRUE(dropping.ok()) << dropping.error();
        std::ofstream(endpoints.brokerUrlFile) << test_support::DroppingAddress::kAddress << ":8883\n";
    }
    test_support::DroppingAddress dropping;
};

TEST_P(MQTTConnectionToADroppingAddress, TheOutputEndsAtOnceInTheConnect) {
    auto output = std::make_unique<WatchedOutput>(endpoints);
    output->update(cloudContext(true));
    ASSERT_TRUE(eventually([] { return test_support::DroppingAddress::connecting(8883); }, 10000));
    if (GetParam().switchOffFirst) {
        output->update(cloudContext(false));
    }
    auto gone = std::async(std::launch::async, [&] { output.reset(); });
    EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(900)), std::future_status::ready);
    gone.wait();
    EXPECT_EQ(log.count("MQTT: Can not connect to server: "), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, MQTTConnectionToADroppingAddress,
                         ::testing::Values(DroppingBrokerCase{"switched_off", true},
                                           DroppingBrokerCase{"destroyed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MQTTConnection, ABrokerAddressThatDropsPacketsFailsTheAttemptAfterTheConnectBound) {
    test_support::DroppingAddress dropping;
    ASSERT_TRUE(dropping.ok()) << dropping.error();
    std::ofstream(endpoints.brokerUrlFile) << test_support::DroppingAddress::kAddress << ":8883\n";
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([] { return test_support::DroppingAddress::connecting(8883); }, 10000));
    const auto start = std::chrono::steady_clock::now();
    // The bound is 10 s from the end of the name lookup, just before the connect began.
    ASSERT_TRUE(log.waitFor("MQTT: Can not connect to server: no answer from 10.77.0.2:8883 within 10 s", GLOBAL::ERROR, 15000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_TRUE(eventually([&] { return output.countStatus("Disconnected") == 1; }));
}

TEST_F(MQTTConnection, ABrokerThatComesUpLaterIsFoundByTheRetriesReportedOnlyOnce) {
    broker.stop();
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Disconnected") == 1; }, 10000));
    ASSERT_TRUE(broker.start());
    // The next attempt comes 1 to 10 s after the last.
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 15000));
    EXPECT_EQ(output.getStateName(), "ready");
    log.settle();
    EXPECT_EQ(log.count("MQTT: Can not connect to server: "), 1);
    EXPECT_EQ(output.countStatus("Disconnected"), 1);
}

TEST_F(MQTTConnection, DestroyingTheOutputDuringRetriesDoesNotWaitForThePause) {
    broker.stop();
    auto output = std::make_unique<WatchedOutput>(endpoints);
    output->update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output->countStatus("Disconnected") == 1; }, 10000));
    auto gone = std::async(std::launch::async, [&] { output.reset(); });
    EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(900)), std::future_status::ready);
}

TEST_F(MQTTConnection, TheLastWillReachesSubscribersWhenTheLineDiesAndTheDeviceReconnects) {
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string uid = output.getDeviceUid();
    BrokerWatcher watcher(broker, "nimbara/lastwill/#");
    ASSERT_TRUE(watcher.isSubscribed());

    ASSERT_TRUE(output.cutLine());
    ASSERT_TRUE(log.waitFor("MQTT: Unexpected disconnect: ", GLOBAL::ERROR, 10000));
    // The broker speaks for the device that went without a goodbye: an empty will.
    std::string will = "not received";
    ASSERT_TRUE(watcher.received("nimbara/lastwill/" + uid, will));
    EXPECT_EQ(will, "(null)");  // how mosquitto_sub shows a payload of no bytes
    // Back after a pause of 1 to 10 s.
    EXPECT_TRUE(eventually([&] { return output.countStatus("Connected") == 2; }, 15000));
}

TEST_F(MQTTConnection, ABrokerThatRestartsIsReconnectedTo) {
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    broker.stop();
    ASSERT_TRUE(log.waitFor("MQTT: Unexpected disconnect: ", GLOBAL::ERROR, 10000));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 2; }, 25000));
    BrokerWatcher watcher(broker, "nimbara/logs/#");
    output.update(std::make_shared<CIM_Subsystem::MQTTLogMessage>("10.0.0.7", "after", "dock-3", 6));
    EXPECT_NE(watcher.waitFor("nimbara/logs/" + output.getDeviceUid()).find("after"), std::string::npos);
}

TEST_F(MQTTConnection, TheBrokerKilledUnderLoadIsReconnectedToAndPublishingResumes) {
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string uid = output.getDeviceUid();
    output.startLiveRead();
    // The bus keeps delivering log lines and tag reads throughout, about one of each per
    // millisecond (the pause only paces the load).
    struct Feeder {
        std::atomic<bool> feeding{true};
        std::thread thread;
        ~Feeder() {
            feeding = false;
            if (thread.joinable()) thread.join();
        }
    } feeder;
    feeder.thread = std::thread([&] {
        for (int n = 0; feeder.feeding; ++n) {
            output.update(std::make_shared<CIM_Subsystem::MQTTLogMessage>("10.0.0.7", "line " + std::to_string(n),
                                                                          "dock-3", 6));
            output.update(tagRead("E" + std::to_string(n)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    BrokerWatcher before(broker, "nimbara/logs/#");
    EXPECT_FALSE(before.waitFor("nimbara/logs/" + uid).empty());

    broker.stop();
    ASSERT_TRUE(log.waitFor("MQTT: Unexpected disconnect: ", GLOBAL::ERROR, 10000));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 2; }, 25000));
    // The broker keeps nothing across its restart: whatever this watcher gets was
    // published on the new connection.
    BrokerWatcher after(broker, "nimbara/logs/#");
    ASSERT_TRUE(after.isSubscribed());
    const std::string resumed = after.waitFor("nimbara/logs/" + uid);
    EXPECT_NE(resumed.find("\"log_message\":\"line "), std::string::npos) << resumed;
    // The live read ended with the link (the cloud is told, and starts it again).
    EXPECT_FALSE(output.isLiveReadActive());
    output.stopLiveRead();
}

TEST_F(MQTTConnection, NewSettingsEndThePauseBeforeReconnectingAtOnce) {
    WatchedOutput output(endpoints);
    // Far longer than the wait below: only new settings that end the pause connect in time,
    // however long the connection itself takes on a loaded machine.
    constexpr int kPause = 120;
    output.retryPause = kPause;
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    broker.stop();
    // Reported by the control thread as it closes the lost connection, just before its pause.
    ASSERT_TRUE(eventually([&] { return output.countStatus("Disconnected") == 1; }, 10000));
    ASSERT_TRUE(broker.start());
    output.update(cloudContext(true));
    // A quarter of the pause.
    EXPECT_TRUE(eventually([&] { return output.countStatus("Connected") == 2; }, kPause * 1000 / 4));
}

TEST_F(MQTTConnection, AnUntrustedClientCertificateNeverConnects) {
    copyFile(broker.strangerCertFile(), endpoints.clientCertFile);
    copyFile(broker.strangerKeyFile(), endpoints.clientKeyFile);
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    // Refused in the handshake, or (with TLS 1.3) right after it.
    ASSERT_TRUE(eventually([&] {
        return log.count("MQTT: Can not connect to server: ") + log.count("MQTT: Unexpected disconnect: ") > 0;
    }, 10000));
    EXPECT_EQ(output.countStatus("Connected"), 0);
    EXPECT_EQ(log.count("MQTT: Connected "), 0);
}

TEST_F(MQTTConnection, LiveReadPublishesNumberedBatchesEndsAfterItsTimeAndStartsAgain) {
    std::atomic<std::uint64_t> now{1'000'000};
    WatchedOutput output(endpoints);
    output.setClock([&] { return now.load(); });
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string topic = "nimbara/events/liveread/" + output.getDeviceUid();
    BrokerWatcher watcher(broker, topic);
    ASSERT_TRUE(watcher.isSubscribed());

    // Nothing is buffered before a live read.
    output.update(tagRead("before"));
    output.startLiveRead();
    output.update(tagRead("E1"));
    output.update(std::make_shared<GLOBAL::ResponseLogger>("note"));
    output.update(tagRead("E2"));
    const std::string first = watcher.waitFor(topic);
    EXPECT_NE(first.find("\"message_id\":\"1\""), std::string::npos) << first;
    EXPECT_EQ(first.find("before"), std::string::npos) << first;
    // Batches may split the three records; the first holds at least the first read.
    EXPECT_NE(first.find("E1"), std::string::npos) << first;

    // 300 s after its start the live read ends by itself; reads are no longer buffered.
    now += 300'000;
    ASSERT_TRUE(eventually([&] { return !output.isLiveReadActive(); }));
    // A new one starts a fresh thread (the ended one is joined) and numbers from 1 again.
    output.startLiveRead();
    output.update(tagRead("E3"));
    // A batch of the first live read may still be on its way; the new one is the one with E3.
    std::string again;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string payload = watcher.waitFor(topic, 200);
            if (payload.find("E3") == std::string::npos) return false;
            again = payload;
            return true;
        },
        10000));
    EXPECT_NE(again.find("\"message_id\":\"1\""), std::string::npos) << again;
    EXPECT_NE(again.find("\"epc_count\":\"1\",\"epcs\":[\"E3\"]"), std::string::npos) << again;
    output.stopLiveRead();
}

// A live read that ends by itself says so: at its time limit (the clock jumps past it) at
// once, and with a lost link (the broker restarted) when the link is back; the log says
// it too, and the cloud starts it again with START_LIVEREAD.
TEST_F(MQTTConnection, ALiveReadsEndIsSaidAtItsLimitAndOverABrokerRestart) {
    struct Case {
        const char* name;
        bool restart;
        const char* status;
        const char* logLine;
    };
    const Case cases[] = {
        {"time limit", false, "TIME_LIMIT", "MQTT: Live read ended after its limit of 300 s"},
        {"broker restart", true, "LINK_LOST", "MQTT: Live read ended: the link to the broker was lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::uint64_t> now{1'000'000};
        WatchedOutput output(endpoints);
        output.setClock([&] { return now.load(); });
        // Long enough that only the new settings below reconnect, once the watcher listens.
        output.retryPause = 120;
        output.update(cloudContext(true));
        ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
        const std::string uid = output.getDeviceUid();
        const std::string batches = "nimbara/events/liveread/" + uid;
        const std::string end = "nimbara/events/livereadEnd/" + uid;
        auto watcher = std::make_unique<BrokerWatcher>(broker, "nimbara/events/#");
        ASSERT_TRUE(watcher->isSubscribed());
        output.startLiveRead();
        output.update(tagRead("E1"));
        ASSERT_FALSE(watcher->waitFor(batches).empty());

        if (c.restart) {
            broker.stop();
            ASSERT_TRUE(eventually([&] { return output.countStatus("Disconnected") == 1; }, 10000));
            ASSERT_TRUE(broker.start());
            watcher = std::make_unique<BrokerWatcher>(broker, "nimbara/events/#");
            ASSERT_TRUE(watcher->isSubscribed());
            output.update(cloudContext(true));
            ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 2; }, 20000));
        } else {
            now += CIM_Subsystem::MQTTOutput::kLiveReadLimitMs;
        }
        const std::string said = watcher->waitFor(end, 10000);
        EXPECT_NE(said.find(std::string("\"status\":\"") + c.status + "\""), std::string::npos) << said;
        EXPECT_FALSE(output.isLiveReadActive());
        EXPECT_TRUE(log.waitFor(c.logLine));
        // Said once; the cloud starts the live read again and batches follow.
        output.startLiveRead();
        output.update(tagRead("E2"));
        std::string again;
        ASSERT_TRUE(eventually(
            [&] {
                const std::string payload = watcher->waitFor(batches, 200);
                if (payload.find("E2") == std::string::npos) return false;
                again = payload;
                return true;
            },
            10000));
        EXPECT_TRUE(watcher->drain(end, 200).empty());
        output.stopLiveRead();
    }
}

// "message_id" and "epc_count" of a live-read batch, and its records; -1 when absent.
struct Batch {
    int number = -1, count = -1;
    std::vector<std::string> records;
};
Batch parseBatch(const std::string& payload) {
    Batch batch;
    std::smatch found;
    if (std::regex_search(payload, found, std::regex("\"message_id\":\"([0-9]+)\",\"epc_count\":\"([0-9]+)\",\"epcs\":\\[(.*)\\]\\}$"))) {
        batch.number = std::stoi(found[1]);
        batch.count = std::stoi(found[2]);
        const std::string list = found[3];
        const std::regex item("\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it) {
            batch.records.push_back((*it)[1]);
        }
    }
    return batch;
}

TEST_F(MQTTConnection, BatchesAreNumberedOnCountOnlyTagReadsAndStartAtOneAfterAStop) {
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string topic = "nimbara/events/liveread/" + output.getDeviceUid();
    BrokerWatcher watcher(broker, topic);
    ASSERT_TRUE(watcher.isSubscribed());

    output.startLiveRead();
    std::vector<std::string> sent;
    for (int i = 0; i < 20; ++i) {
        sent.push_back("E" + std::to_string(i));
        output.update(tagRead(sent.back()));
        if (i == 9) {
            sent.push_back("a logger line");
            output.update(std::make_shared<GLOBAL::ResponseLogger>(sent.back()));
        }
    }
    // However the 100 ms ticks split them: numbers 1, 2, ... in order, the records in the
    // order they came, and only the tag reads counted.
    std::vector<std::string> received;
    int tagReads = 0;
    int expectedNumber = 1;
    while (received.size() < sent.size()) {
        const std::string payload = watcher.waitFor(topic);
        ASSERT_FALSE(payload.empty()) << "batches stopped after " << received.size() << " records";
        const Batch batch = parseBatch(payload);
        EXPECT_EQ(batch.number, expectedNumber++) << payload;
        tagReads += batch.count;
        received.insert(received.end(), batch.records.begin(), batch.records.end());
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(tagReads, 20);
    output.update(tagRead("LATER"));
    const Batch later = parseBatch(watcher.waitFor(topic));
    EXPECT_EQ(later.number, expectedNumber);
    EXPECT_EQ(later.records, std::vector<std::string>{"LATER"});

    // Stopped: reads are not kept; started again: numbering begins at 1.
    output.stopLiveRead();
    output.update(tagRead("WHILE-STOPPED"));
    output.startLiveRead();
    output.update(tagRead("AGAIN"));
    const Batch again = parseBatch(watcher.waitFor(topic));
    EXPECT_EQ(again.number, 1);
    EXPECT_EQ(again.records, std::vector<std::string>{"AGAIN"});
    output.stopLiveRead();
}

TEST_F(MQTTConnection, ReadsBeyondTwoHundredWaitingAreSkipped) {
    LogRecorder& lines = log;
    WatchedOutput output(endpoints);
    output.update(cloudContext(false));
    // Not connected: batches are not taken, so the ring fills.
    output.startLiveRead();
    for (int i = 0; i < 201; ++i) output.update(tagRead("E" + std::to_string(i)));
    EXPECT_TRUE(lines.waitFor("MQTT QUEUE: skipping EPCs", GLOBAL::DEBUG));
    lines.settle();
    EXPECT_EQ(lines.count("MQTT QUEUE: skipping EPCs"), 1);
    output.stopLiveRead();
}

// A status text as data processing hands it on: with the configured line end.
std::shared_ptr<GLOBAL::ResponseStatus> statusText(const std::shared_ptr<INTERFACES::IContext>& context,
                                                   const std::string& text) {
    const auto output = context->getDataOutputSettings();
    return std::make_shared<GLOBAL::ResponseStatus>(text + output->getNewLineString(output->getNewLine()));
}

// An event payload: the stamp of this device and, unless empty, the status word.
bool isEvent(const std::string& payload, const std::string& uid, const std::string& status) {
    static const std::regex stamp("^\\{\"timestamp\":\"[0-9]{13}\",");
    const std::string rest =
        "\"device_uuid\":\"" + uid + "\"" + (status.empty() ? "" : ",\"status\":\"" + status + "\"") + "}";
    std::smatch found;
    return std::regex_search(payload, found, stamp) && payload.substr(found.length()) == rest;
}

TEST_F(MQTTConnection, ReadingEventsFollowStartAndStopOnlyDuringALiveRead) {
    WatchedOutput output(endpoints);
    const auto settings = cloudContext(true);
    output.update(settings);
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string uid = output.getDeviceUid();
    const std::string topic = "nimbara/events/reading/" + uid;
    BrokerWatcher watcher(broker, topic);
    ASSERT_TRUE(watcher.isSubscribed());

    // Without a live read a start only notes that reading runs: the first event the
    // watcher sees is the stop after the live read began.
    output.update(statusText(settings, "<START>"));
    output.startLiveRead();
    output.update(statusText(settings, "<STOP>"));
    const std::string stopped = watcher.waitFor(topic);
    EXPECT_TRUE(isEvent(stopped, uid, "IDLE")) << stopped;

    // Another line end than the configured one, and other texts, are no start or stop.
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<START>\r\n\r\n"));
    output.update(statusText(settings, "<ABORT>"));
    output.update(statusText(settings, "<START>"));
    const std::string started = watcher.waitFor(topic);
    EXPECT_TRUE(isEvent(started, uid, "ACTIVE")) << started;
    output.update(statusText(settings, "<STOP>"));
    EXPECT_TRUE(isEvent(watcher.waitFor(topic), uid, "IDLE"));
    output.stopLiveRead();
}

TEST_F(MQTTConnection, UpgradeProgressBecomesUpgradeAndRebootEventsAndStatusTexts) {
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string uid = output.getDeviceUid();
    BrokerWatcher watcher(broker, "nimbara/events/#");
    ASSERT_TRUE(watcher.isSubscribed());

    struct Case {
        int progress;
        std::string topic, word, statusText, logLine;
    };
    // Failure (-1) has a test of its own below.
    const std::vector<Case> cases{
        {GLOBAL::DOWNLOADING, "upgrade", "DOWNLOAD", "Downloading", "MQTT: Update downloading"},
        {GLOBAL::UPGRADING, "upgrade", "UPGRADE", "Upgrading", "MQTT: Update upgrading"},
        {GLOBAL::READY_FOR_REBOOT, "reboot", "", "Rebooting", "MQTT: Update rebooting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusText);
        output.update(std::make_shared<GLOBAL::ResponseImageStatus>(c.progress, "image"));
        const std::string event = watcher.waitFor("nimbara/events/" + c.topic + "/" + uid);
        EXPECT_TRUE(isEvent(event, uid, c.word)) << event;
        EXPECT_EQ(output.countStatus(c.statusText), 1);
        EXPECT_TRUE(log.waitFor(c.logLine, GLOBAL::INFO));
    }
    // An unknown progress value does nothing; the next event seen is the one after it.
    output.update(std::make_shared<GLOBAL::ResponseImageStatus>(7, "image"));
    output.update(std::make_shared<GLOBAL::ResponseImageStatus>(GLOBAL::DOWNLOADING, "image"));
    EXPECT_TRUE(isEvent(watcher.waitFor("nimbara/events/upgrade/" + uid), uid, "DOWNLOAD"));
}

TEST_F(MQTTConnection, AFailedUpgradeRemovesTheImagesOfTheReaderModelAndSaysSo) {
    WatchedOutput output(endpoints);
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string uid = output.getDeviceUid();
    BrokerWatcher watcher(broker, "nimbara/events/upgrade/#");
    ASSERT_TRUE(watcher.isSubscribed());
    std::filesystem::create_directories(std::filesystem::path(GLOBAL::FW_IMAGE_PATH).parent_path());

    struct Case {
        int model;
        std::vector<std::string> removed, kept;
    };
    const std::vector<Case> cases{
        {2001002, {GLOBAL::FW_IMAGE_PATH, GLOBAL::CL_IMAGE_PATH}, {GLOBAL::FW_IMAGE_X_PATH, GLOBAL::CL_IMAGE_X_PATH}},
        {2001052, {GLOBAL::FW_IMAGE_X_PATH, GLOBAL::CL_IMAGE_X_PATH}, {GLOBAL::FW_IMAGE_PATH, GLOBAL::CL_IMAGE_PATH}},
    };
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        for (const auto& path : {GLOBAL::FW_IMAGE_PATH, GLOBAL::CL_IMAGE_PATH, GLOBAL::FW_IMAGE_X_PATH,
                                 GLOBAL::CL_IMAGE_X_PATH}) {
            std::ofstream(path) << "image";
        }
        test_support::SimulatedReaderSpec reader;
        reader.model = c.model;
        output.update(test_support::readerCapabilities(reader));
        output.update(std::make_shared<GLOBAL::ResponseImageStatus>(GLOBAL::FAILED, "image"));
        const std::string event = watcher.waitFor("nimbara/events/upgrade/" + uid);
        EXPECT_TRUE(isEvent(event, uid, "ERROR")) << event;
        EXPECT_EQ(output.countStatus("Upgrade error"), ++failures);
        EXPECT_TRUE(log.waitFor("MQTT: Update error", GLOBAL::ERROR));
        for (const auto& path : c.removed) EXPECT_FALSE(GLOBAL::fileExists(path)) << path;
        for (const auto& path : c.kept) EXPECT_TRUE(GLOBAL::fileExists(path)) << path;
    }
    for (const auto& path : {GLOBAL::FW_IMAGE_PATH, GLOBAL::CL_IMAGE_PATH, GLOBAL::FW_IMAGE_X_PATH,
                             GLOBAL::CL_IMAGE_X_PATH}) {
        if (GLOBAL::fileExists(path)) GLOBAL::removeFile(path);
    }
}

TEST_F(MQTTConnection, CapConfigOnConnectingAndCapabilitiesWhenTheReaderReports) {
    BrokerWatcher watcher(broker, "nimbara/#");
    ASSERT_TRUE(watcher.isSubscribed());
    WatchedOutput output(endpoints);
    output.update(test_support::readerCapabilities());
    output.update(cloudContext(true));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string uid = output.getDeviceUid();
    const std::string capConfig = watcher.waitFor("nimbara/capconfig/" + uid);
    EXPECT_NE(capConfig.find("\"device_uuid\":\"" + uid + "\""), std::string::npos) << capConfig;
    EXPECT_NE(capConfig.find("\"capabilities_hash\":\"\""), std::string::npos) << capConfig;

    output.update(test_support::readerCapabilities());
    const std::string capabilities = watcher.waitFor("nimbara/capabilities/" + uid);
    EXPECT_NE(capabilities.find("\"device_uuid\":\"" + uid + "\""), std::string::npos) << capabilities;
}

TEST_F(MQTTConnection, AfterTheLineIsCutTheLiveReadHasEndedUntilTheCloudStartsItAgain) {
    WatchedOutput output(endpoints);
    const auto settings = cloudContext(true);
    output.update(settings);
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 1; }, 10000));
    const std::string uid = output.getDeviceUid();
    BrokerWatcher watcher(broker, "nimbara/events/#");
    ASSERT_TRUE(watcher.isSubscribed());
    output.startLiveRead();
    output.update(statusText(settings, "<START>"));
    ASSERT_TRUE(isEvent(watcher.waitFor("nimbara/events/reading/" + uid), uid, "ACTIVE"));

    ASSERT_TRUE(output.cutLine());
    ASSERT_TRUE(eventually([&] { return output.countStatus("Connected") == 2; }, 20000));
    // The end is said once the link is back; until the cloud starts it again nothing of the
    // live read goes out, and the new one begins with an empty buffer: the first batch seen
    // holds only the later read.
    EXPECT_TRUE(isEvent(watcher.waitFor("nimbara/events/livereadEnd/" + uid), uid, "LINK_LOST"));
    EXPECT_FALSE(output.isLiveReadActive());
    output.update(tagRead("BEFORE-RESTART"));
    output.update(statusText(settings, "<STOP>"));
    output.startLiveRead();
    output.update(tagRead("AFTER-RESTART"));
    const std::string batch = watcher.waitFor("nimbara/events/liveread/" + uid);
    EXPECT_NE(batch.find("\"epcs\":[\"AFTER-RESTART\"]"), std::string::npos) << batch;
    EXPECT_TRUE(watcher.drain("nimbara/events/reading/" + uid, 0).empty());
    output.stopLiveRead();
}

}  // namespace
