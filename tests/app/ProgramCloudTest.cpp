// The program as shipped with its cloud link up to a real TLS broker: the device's identity
// under the build's root prefix, the broker named by a URL with its port. The cloud's
// requests are published on the broker as the cloud would; images come from a local HTTPS
// server that the device's CA bundle vouches for; the reader shell is the fake one.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "core/Sha256.h"
#include "sim/FakeReaderShell.h"
#include "tests/app/CloudProgram.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WebApiByCurl.h"
#include "tests/support/Waiting.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::BrokerWatcher;
using test_support::eventually;
using test_support::MosquittoBroker;
using test_support::portFree;
using test_support::RecordingHttpServer;

namespace {

class ProgramCloudTest : public ::testing::Test {
protected:
    // With `logPackets`, the broker logs every packet it takes (MosquittoBroker::packetsFrom).
    explicit ProgramCloudTest(bool logPackets = false) : broker(true, false, logPackets) {}

    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(broker.ok) << broker.problem;
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        e2e::installCloudIdentity(broker);
        ASSERT_NO_FATAL_FAILURE(e2e::storeCloudConfiguration(TAVELIN_PROGRAM));
    }
    void TearDown() override {
        if (reader) reader->stop();
        e2e::removeCloudIdentity();
        for (const std::string* path : {&GLOBAL::CA_BUNDLE_PATH, &GLOBAL::FW_IMAGE_PATH}) {
            std::remove(path->c_str());
        }
        e2e::useDefaultConfiguration();
    }

    MosquittoBroker broker;
    std::unique_ptr<SIM::ReaderSimulator> reader;
};

class ProgramCloudPacketsTest : public ProgramCloudTest {
protected:
    ProgramCloudPacketsTest() : ProgramCloudTest(true) {}

    // The UID of the device, the broker's first client (its client id), once its link is
    // Ready (its capabilities and configuration are out); `uid` stays empty when it is not.
    void readyDevice(e2e::Program& program, std::string& uid) {
        ASSERT_TRUE(broker.logged(" (p2, c1, k15).", test_support::kHangBoundMs)) << program.output();
        const std::string connected = broker.seenLog.back();
        const auto as = connected.rfind(" as ");
        ASSERT_NE(as, std::string::npos) << connected;
        const std::string found = connected.substr(as + 4, connected.rfind(" (p2") - as - 4);
        ASSERT_NO_FATAL_FAILURE(linkReady(program, found));
        uid = found;
    }
    void linkReady(e2e::Program& program, const std::string& uid) {
        const std::string capconfig = "PUBLISH nimbara/capconfig/" + uid;
        const auto packets = broker.packetsFrom(uid, capconfig, test_support::kHangBoundMs);
        ASSERT_FALSE(packets.empty()) << program.output();
        ASSERT_EQ(packets.back(), capconfig) << program.output();
    }
};

// The log thread outlives the manager whose bus the cloud log sink sends through: a stop
// with lines flowing to the cloud must not send into what the stop has freed.
TEST_F(ProgramCloudTest, SigtermWithEveryLogLineGoingToTheCloudExitsWithStatusZero) {
    for (int run = 1; run <= 5; ++run) {
        // A watcher of this run only: nothing an earlier run published counts.
        BrokerWatcher watcher(broker, "nimbara/logs/#");
        ASSERT_TRUE(watcher.isSubscribed());
        e2e::Program program(TAVELIN_PROGRAM);
        ASSERT_TRUE(program.isStarted());
        // Debug lines reach the broker through the cloud log sink.
        ASSERT_FALSE(watcher.waitForTopicStarting("nimbara/logs/", test_support::kHangBoundMs).empty())
            << "run " << run << ":\n" << program.output();
        ASSERT_TRUE(program.signal(SIGTERM));
        EXPECT_EQ(program.waitForExit(15000), 0) << "run " << run << ":\n" << program.output();
    }
}

// The cloud's UPGRADE command, end to end: the program downloads the image from an HTTPS
// server its CA bundle vouches for, checks its SHA-256, hands it to the reader shell, follows
// the installation and has the reader rebooted; the cloud sees each step as an event, in
// order. An image whose digest is not the one given is refused and reported, and nothing
// reaches the reader shell.
TEST_F(ProgramCloudTest, CloudUpgradeInstallsAVerifiedImageAndRefusesAWrongChecksum) {
    test_support::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok) << certificates.problem;
    e2e::copyFile(certificates.caFile(), GLOBAL::CA_BUNDLE_PATH);
    std::string image;
    for (int i = 0; i < 70000; ++i) image.push_back(static_cast<char>((i * 31 + i / 256) % 256));
    RecordingHttpServer images(certificates.certificateFile(), certificates.keyFile());
    ASSERT_TRUE(images.isListening());
    images.script({RecordingHttpServer::Answer(200, {}, image), RecordingHttpServer::Answer(200, {}, image)});
    const std::string digest = GLOBAL::sha256Hex(image);
    ASSERT_EQ(digest.size(), 64u);

    BrokerWatcher watcher(broker, "nimbara/#");
    ASSERT_TRUE(watcher.isSubscribed());
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    const std::string shellFolder = SIM::FakeReaderShell::stateFolderFor(GLOBAL::RSHELL_PATH);
    // The device's UID is the last level of the topics it publishes on once its link is Ready.
    const std::string first = watcher.waitForTopicStarting("nimbara/", test_support::kHangBoundMs);
    ASSERT_FALSE(first.empty()) << program.output();
    const std::string uid = first.substr(first.rfind('/') + 1);
    const std::string upgradeTopic = "nimbara/events/upgrade/" + uid;
    const std::string rebootTopic = "nimbara/events/reboot/" + uid;
    const auto upgrade = [&](const std::string& id, const std::string& hash) {
        return broker.publish("tavelin/" + uid + "/command/UPGRADE",
                              R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" + id +
                                  R"(","command":{"name":"UPGRADE","params":{"fw_url":")" +
                                  images.url("/fw.upg") + R"(","fw_hash":")" + hash + R"("}}})");
    };
    const auto status = [](const std::pair<std::string, std::string>& event) {
        const auto at = event.second.find("\"status\":\"");
        return event.first.substr(0, event.first.rfind('/')) + " " +
               (at == std::string::npos ? std::string() : event.second.substr(at + 10, event.second.find('"', at + 10) - at - 10));
    };
    const auto statuses = [&](const std::vector<std::pair<std::string, std::string>>& events) {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(status(event));
        return out;
    };

    // The digest in lower case, as a cloud may send it.
    std::string lowerDigest = digest;
    for (char& c : lowerDigest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(upgrade("upg-1", lowerDigest));
    const auto events = watcher.sequence({upgradeTopic, rebootTopic}, 3, 30000);
    EXPECT_EQ(statuses(events), (std::vector<std::string>{"nimbara/events/upgrade DOWNLOAD",
                                                          "nimbara/events/upgrade UPGRADE", "nimbara/events/reboot "}))
        << program.output();
    // The upgrade is not acknowledged: its events are its answer.
    EXPECT_TRUE(watcher.drain("nimbara/ack/commands/upgrade/" + uid, 0).empty());
    ASSERT_TRUE(images.waitForRequests(1));
    EXPECT_EQ(images.all()[0].target, "/fw.upg");
    std::string stored;
    ASSERT_TRUE(GLOBAL::readWholeFile(GLOBAL::FW_IMAGE_PATH, stored));
    EXPECT_TRUE(stored == image) << "the installed file is not the served image";
    // The reader shell was handed the image and then told to reboot.
    ASSERT_TRUE(eventually([&] { return SIM::FakeReaderShell::value(shellFolder, "reboots") == "1"; }, test_support::kHangBoundMs));
    std::vector<std::string> upgradeCommands;
    for (const auto& command : SIM::FakeReaderShell::commands(shellFolder)) {
        if (command.rfind("config image upgrade", 0) == 0 || command == "show image summary" || command == "reboot") {
            upgradeCommands.push_back(command);
        }
    }
    EXPECT_EQ(upgradeCommands, (std::vector<std::string>{"config image upgrade file://" + GLOBAL::FW_IMAGE_PATH,
                                                         "show image summary", "show image summary", "reboot"}));

    // The same image announced with another digest: downloaded, refused, reported, and the
    // reader shell is not asked to install anything.
    SIM::FakeReaderShell::clearCalls(shellFolder);
    std::string wrong = digest;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(upgrade("upg-2", wrong));
    const auto refused = watcher.sequence({upgradeTopic, rebootTopic}, 2, 30000);
    EXPECT_EQ(statuses(refused),
              (std::vector<std::string>{"nimbara/events/upgrade DOWNLOAD", "nimbara/events/upgrade ERROR"}))
        << program.output();
    EXPECT_TRUE(watcher.drain(rebootTopic, 0).empty());
    ASSERT_TRUE(images.waitForRequests(2));
    // The reason reaches the cloud through its log.
    bool reasonLogged = false;
    for (std::string line; !reasonLogged && watcher.received("nimbara/logs/" + uid, line, test_support::kHangBoundMs);) {
        reasonLogged = line.find("Firmware image hash failed") != std::string::npos;
    }
    EXPECT_TRUE(reasonLogged);
    // The refused image is not left on the device.
    EXPECT_FALSE(GLOBAL::fileExists(GLOBAL::FW_IMAGE_PATH));
    for (const auto& command : SIM::FakeReaderShell::commands(shellFolder)) {
        EXPECT_NE(command.rfind("config image upgrade", 0), 0u) << command;
        EXPECT_NE(command, "reboot");
    }

    ASSERT_TRUE(program.signal(SIGTERM));
    EXPECT_EQ(program.waitForExit(15000), 0) << program.output();
}

// DELETE_DEVICE end to end: the hub applies the configuration with the cloud switched off that
// the command stores, and the manager answers with the capabilities and that configuration
// while the link is closing. None of it reaches the cloud: after the acknowledgement the
// broker takes nothing but log lines queued before it, the disconnect event and the
// DISCONNECT, and nothing at all between those two.
TEST_F(ProgramCloudPacketsTest, DeleteDeviceEndsWithItsAcknowledgementTheDisconnectEventAndDisconnect) {
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    std::string uid;
    ASSERT_NO_FATAL_FAILURE(readyDevice(program, uid));

    ASSERT_TRUE(broker.publish("tavelin/" + uid + "/command/DELETE_DEVICE",
                               R"({"timestamp":1700000000000,"device_uuid":")" + uid +
                                   R"(","message_id":"del-1","command":{"name":"DELETE_DEVICE"}})"));
    auto packets = broker.packetsFrom(uid, "DISCONNECT", test_support::kHangBoundMs);
    std::string seen;
    for (const auto& packet : packets) seen += "\n  " + packet;
    const std::string ack = "PUBLISH nimbara/ack/commands/delete_device/" + uid;
    const auto acknowledged = std::find(packets.begin(), packets.end(), ack);
    ASSERT_NE(acknowledged, packets.end()) << seen << "\n" << program.output();
    // Cloud log lines queued before the leave may still go out until the disconnect event.
    const std::string goodbye = "PUBLISH nimbara/events/disconnect/" + uid;
    std::vector<std::string> after;
    bool goodbyeSeen = false;
    for (auto it = acknowledged + 1; it != packets.end(); ++it) {
        goodbyeSeen = goodbyeSeen || *it == goodbye;
        if (goodbyeSeen || *it != "PUBLISH nimbara/logs/" + uid) after.push_back(*it);
    }
    EXPECT_EQ(after, (std::vector<std::string>{goodbye, "DISCONNECT"})) << seen;

    // The credentials are gone and the cloud is stored switched off.
    EXPECT_TRUE(eventually([] { return !GLOBAL::fileExists(GLOBAL::MAIN_CLIENT_KEY_PATH); }, test_support::kHangBoundMs));
    EXPECT_TRUE(eventually(
        [] {
            std::string xml;
            GLOBAL::readWholeFile(GLOBAL::CONFIG_FILE_PATH, xml);
            return xml.find("<enable_nimbara>0</enable_nimbara>") != std::string::npos;
        },
        test_support::kHangBoundMs));
    ASSERT_TRUE(program.signal(SIGTERM));
    EXPECT_EQ(program.waitForExit(15000), 0) << program.output();
}

// A cloud configuration and, 0 to 45 ms after it, a web delete-device, round after round
// against the program itself: whichever comes into force first, a configuration that is in
// force afterwards was acknowledged before the delete event, and one that was not applied
// is never in force after the device left.
TEST_F(ProgramCloudPacketsTest, AConfigurationJustBeforeAWebDeleteDeviceIsAcknowledgedFirstOrNeverApplied) {
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    std::string uid;
    ASSERT_NO_FATAL_FAILURE(readyDevice(program, uid));
    std::string token;
    ASSERT_TRUE(eventually(
        [&] {
            const auto answer = test_support::curlRequest(kWebPort, "", "POST", "/api/v1/login", {"--data-binary", "tavelin"},
                                                          test_support::kCurlHangBoundSeconds);
            token = answer.body;
            return answer.status == 200;
        },
        test_support::kHangBoundMs));
    const auto web = [&](const std::string& method, const std::string& path, const std::vector<std::string>& extra) {
        return test_support::curlRequest(kWebPort, token, method, path, extra, test_support::kCurlHangBoundSeconds);
    };
    const std::string ack = "PUBLISH nimbara/ack/configurations/" + uid;
    const std::string deleted = "PUBLISH nimbara/events/deleteDevice/" + uid;
    int inForce = 0;
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            // Back in the cloud with a new identity, as a fresh provisioning leaves it.
            e2e::installCloudIdentity(broker);
            ASSERT_EQ(web("POST", "/api/v1/config", {"--data-binary", R"({"system":{"zelvan":{"enable":true}}})"}).status,
                      201);
            ASSERT_NO_FATAL_FAILURE(linkReady(program, uid));
        }
        const std::string name = "round-" + std::to_string(round);
        const auto configure = [&] {
            return broker.publish("tavelin/" + uid + "/configuration",
                                  R"({"timestamp":1700000000000,"device_uuid":")" + uid +
                                      R"(","old_config_hash":"stale","message_id":")" + name +
                                      R"(","configuration":{"data_output":{"format":{},"reader_name":")" + name +
                                      R"("}}})");
        };
        // How the two meet differs from round to round: the delete sent 0 to 45 ms after the
        // configuration, or the configuration 0 to 15 ms after the delete was sent.
        test_support::WebAnswer answer;
        if (round % 2 == 0) {
            ASSERT_TRUE(configure());
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
            answer = web("GET", "/api/v1/command/delete-device", {});
        } else {
            auto deletion = std::async(std::launch::async, [&] { return web("GET", "/api/v1/command/delete-device", {}); });
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
            ASSERT_TRUE(configure());
            answer = deletion.get();
        }
        ASSERT_EQ(answer.body, "{\"success\":true}") << answer.status;
        const auto packets = broker.packetsFrom(uid, "DISCONNECT", test_support::kHangBoundMs);
        std::string seen;
        for (const auto& packet : packets) seen += "\n  " + packet;
        const auto eventAt = std::find(packets.begin(), packets.end(), deleted);
        ASSERT_NE(eventAt, packets.end()) << seen;
        const bool acknowledgedFirst = std::find(packets.begin(), eventAt, ack) != eventAt;
        EXPECT_EQ(std::find(eventAt, packets.end(), ack), packets.end()) << "acknowledged after the delete event" << seen;
        const auto shown = web("GET", "/api/v1/config", {});
        ASSERT_EQ(shown.status, 200);
        if (shown.body.find("\"reader_name\":\"" + name + "\"") != std::string::npos) {
            ++inForce;
            EXPECT_TRUE(acknowledgedFirst) << "in force but never acknowledged before the device left" << seen;
        }
    }
    std::cout << "the configuration came into force before the deletion in " << inForce << " of " << rounds
              << " rounds\n";
    ASSERT_TRUE(program.signal(SIGTERM));
    EXPECT_EQ(program.waitForExit(15000), 0) << program.output();
}

}  // namespace
