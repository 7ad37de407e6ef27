// Data processing's keep-alives, the watch for their acknowledgement and the device status
// for the cloud connection, with the time base shortened: a keep-alive "second" lasts
// kSecond and the status comes every kStatus.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/MQTTOutput.h"
#include "cloud/MQTTStatusMessage.h"
#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/DeviceStatus.h"
#include "core/Response.h"
#include "dm/DM_Dispatcher.h"
#include "settings/BasicSystemSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "tests/dm/DMTestSupport.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kSecond = 40ms;
constexpr auto kStatus = 30ms;

// What data processing sends, as text: "keepalive:<text>", "error", "clearance" (of the
// keep-alive watch's own cause; "error:other", "clearance:other" of any other),
// "status:<antennas>/<reading>/<count>/<error>", "other:<kind>". An answer may be given
// on the sending thread, as a client that answers at once would.
class Recorder : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        std::string entry;
        if (auto keepalive = std::dynamic_pointer_cast<GLOBAL::ResponseKeepalive>(message)) {
            entry = "keepalive:" + keepalive->toString();
        } else if (auto error = std::dynamic_pointer_cast<GLOBAL::CommandCommunicationError>(message)) {
            entry = error->getCause() == GLOBAL::CommunicationCause::KeepaliveWatch ? "error" : "error:other";
        } else if (auto clearance = std::dynamic_pointer_cast<GLOBAL::CommandCommunicationClearance>(message)) {
            entry = clearance->getCause() == GLOBAL::CommunicationCause::KeepaliveWatch ? "clearance"
                                                                                          : "clearance:other";
        } else if (auto status = std::dynamic_pointer_cast<CIM_Subsystem::MQTTStatusMessage>(message)) {
            std::string antennas;
            for (unsigned a : status->getAntennaConnection()) antennas += (antennas.empty() ? "" : ",") + std::to_string(a);
            entry = "status:" + antennas + "/" + (status->getReadingWindow() ? "reading" : "idle") + "/" +
                    std::to_string(status->getReadingCount()) + "/" + (status->getCommunicationError() ? "NOK" : "OK");
        } else {
            entry = "other:" + std::to_string(message->getType());
        }
        std::function<void()> reaction;
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(entry);
            if (entry.rfind("keepalive:", 0) == 0) reaction = onKeepalive;
            changed.notify_all();
        }
        if (reaction) reaction();
    }

    int count(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& e : log) n += e == entry ? 1 : 0;
        return n;
    }
    // Waits until `entry` has come `times` times in all (at most 20 s).
    bool waitFor(const std::string& entry, int times = 1) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] {
            int n = 0;
            for (const auto& e : log) n += e == entry ? 1 : 0;
            return n >= times;
        });
    }
    bool waitForStart(const std::string& start, std::string& found) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] {
            for (const auto& e : log) {
                if (e.rfind(start, 0) == 0) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
    }
    void answerKeepalives(std::function<void()> reaction) {
        std::lock_guard<std::mutex> lock(mutex);
        onKeepalive = std::move(reaction);
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::function<void()> onKeepalive;
};

class Keepalive : public ::testing::Test {
protected:
    void SetUp() override {
        dm.setKeepaliveTiming({kSecond, kStatus});
        dm.attach(&recorder);
    }
    void TearDown() override { dm.detach(&recorder); }

    // A context whose data output asks for keep-alives every `period` seconds, with or
    // without acknowledgement, and whose cloud connection is on or off.
    std::shared_ptr<dmtest::TestContext> context(int period, bool ack, bool cloud = false, int newLine = 0) {
        auto c = dmtest::makeContext(nullptr);
        c->getDataOutputSettings()->setKeepAlivePeriod(period);
        c->getDataOutputSettings()->setKeepAliveAck(ack);
        c->getDataOutputSettings()->setNewLine(newLine);
        auto system = std::make_shared<GLOBAL::BasicSystemSettings>();
        auto nimbara = std::make_shared<GLOBAL::NimbaraSystemSettings>();
        nimbara->setEnableNimbara(cloud);
        system->setNimbaraSettings(nimbara);
        c->setSystemSettings(system);
        return c;
    }
    void acknowledge() { dm.update(std::make_shared<GLOBAL::CommandKeepaliveAckClearance>()); }

    // Last member but one: the dispatcher's threads end before the recorder goes.
    Recorder recorder;
    DM_Subsystem::DM_Dispatcher dm;
};

TEST_F(Keepalive, KeepalivesCarryTheConfiguredLineEnd) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "\n\r"}, {1, "\n"}, {2, "\r"}, {3, "\r\n"}};
    for (const auto& c : cases) {
        recorder.clear();
        dm.update(context(1, false, false, c.first));
        EXPECT_TRUE(recorder.waitFor("keepalive:<KEEPALIVE>" + c.second, 2)) << c.first;
    }
    EXPECT_FALSE(dm.isKAckThreadRunning());
    EXPECT_EQ(recorder.count("error"), 0);
}

TEST_F(Keepalive, APeriodOfZeroStopsKeepalivesAndClearsTheCommunicationError) {
    dm.update(context(1, true));
    ASSERT_TRUE(recorder.waitFor("error"));  // nobody answers
    EXPECT_TRUE(dm.isKeepThreadRunning());
    EXPECT_TRUE(dm.isKAckThreadRunning());

    recorder.clear();
    dm.update(context(0, true));
    EXPECT_FALSE(dm.isKeepThreadRunning());
    EXPECT_FALSE(dm.isKAckThreadRunning());
    // The clearance reaches the reader side and nothing follows it: the threads are joined,
    // and a stopped keep-alive sends no last one.
    const auto seen = recorder.entries();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "clearance");
    EXPECT_EQ(recorder.count("clearance"), 1);
}

TEST_F(Keepalive, AMissingAcknowledgementRaisesTheErrorAndAnAcknowledgementClearsIt) {
    dm.update(context(5, true));
    ASSERT_TRUE(recorder.waitFor("error"));
    auto seen = recorder.entries();
    // The keep-alive comes first, then its missing answer is noticed (the next keep-alive,
    // due at the same moment, may come before or after it).
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "keepalive:<KEEPALIVE>\n\r");

    acknowledge();
    EXPECT_EQ(recorder.count("clearance"), 1);
    // Every acknowledgement tells the reader side, also when no error stands: the LLRP
    // manager clears the watch's cause alone, which holds only when the watch raised it.
    acknowledge();
    EXPECT_EQ(recorder.count("clearance"), 2);
}

TEST_F(Keepalive, AnAcknowledgementThatComesBackAtOnceCounts) {
    // The answer arrives while the keep-alive is still being sent. A second of 250 ms: the
    // keep-alive's own thread must not be held up for a whole second between arming the watch
    // and the answer, which 40 ms did not ensure on an emulated, loaded core.
    dm.setKeepaliveTiming({250ms, kStatus});
    recorder.answerKeepalives([this] { acknowledge(); });
    dm.update(context(1, true));
    ASSERT_TRUE(recorder.waitFor("keepalive:<KEEPALIVE>\n\r", 3));
    // Stopped while every keep-alive is still answered: a keep-alive sent after the answers
    // end would rightly raise the error before the count below is taken.
    dm.update(context(0, true));
    recorder.answerKeepalives({});
    EXPECT_EQ(recorder.count("error"), 0);
}

TEST_F(Keepalive, ANewContextThatStillWantsAcknowledgementsKeepsTheWatch) {
    dm.update(context(1, true));
    ASSERT_TRUE(recorder.waitFor("error"));
    acknowledge();
    dm.update(context(1, true));
    EXPECT_TRUE(dm.isKAckThreadRunning());
    const int errors = recorder.count("error");
    ASSERT_TRUE(recorder.waitFor("error", errors + 1));  // still watching
}

// The watch's clearance names the watch, so the LLRP manager clears no error another part
// raised (a failed POST or FTP delivery, the reader link); a context without
// acknowledgements sends it only when the watch raised the error.
TEST_F(Keepalive, TheWatchClearsOnlyTheErrorItRaised) {
    dm.update(context(1, false));
    ASSERT_TRUE(recorder.waitFor("keepalive:<KEEPALIVE>\n\r"));
    dm.update(context(1, false));
    EXPECT_EQ(recorder.count("clearance"), 0);

    dm.update(context(1, true));
    ASSERT_TRUE(recorder.waitFor("error"));
    dm.update(context(1, false));
    EXPECT_EQ(recorder.count("clearance"), 1);
    EXPECT_EQ(recorder.count("error:other") + recorder.count("clearance:other"), 0);
}

TEST_F(Keepalive, TheStatusGoesToTheCloudOnlyWhileItIsEnabled) {
    auto c = context(0, false, true);
    c->setConnectedAntennas({1, 3});
    c->setStateReading();
    dm.update(c);
    EXPECT_TRUE(dm.isStatusThreadRunning());
    std::string status;
    ASSERT_TRUE(recorder.waitForStart("status:", status));
    EXPECT_EQ(status, "status:1,3/reading/0/OK");

    // The LLRP manager's word on the error, which the cloud status follows.
    dm.update(std::make_shared<GLOBAL::ResponseCommunicationStatus>("NOK", true));
    ASSERT_TRUE(recorder.waitFor("status:1,3/reading/0/NOK"));

    dm.update(context(0, false, false));
    EXPECT_FALSE(dm.isStatusThreadRunning());
}

TEST(DeviceStatus, TheCloudOutputTellsDataProcessingHowToMakeTheStatus) {
    CIM_Subsystem::MQTTOutput output;  // linked in, as in the program
    auto message = GLOBAL::makeStatusMessage({2, 4}, true, 17, true);
    auto status = std::dynamic_pointer_cast<CIM_Subsystem::MQTTStatusMessage>(message);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->getType(), GLOBAL::MQTT_STATUS);
    EXPECT_EQ(status->getAntennaConnection(), (std::vector<unsigned>{2, 4}));
    EXPECT_TRUE(status->getReadingWindow());
    EXPECT_EQ(status->getReadingCount(), 17);
    EXPECT_TRUE(status->getCommunicationError());
}

}  // namespace
