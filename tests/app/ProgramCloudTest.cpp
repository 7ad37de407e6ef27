// The program as shipped with its cloud link up to a real TLS broker: the device's identity
// under the build's root prefix, the broker named by a URL with its port.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::BrokerWatcher;
using test_support::eventually;
using test_support::MosquittoBroker;
using test_support::portFree;

namespace {

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from);
    std::ofstream out(to);
    out << in.rdbuf();
}

// Replaces the value of the element `name` in the XML text; false when there is none.
bool setElement(std::string& xml, const std::string& name, const std::string& value) {
    const std::regex element("<" + name + ">[^<]*</" + name + ">");
    if (!std::regex_search(xml, element)) return false;
    xml = std::regex_replace(xml, element, "<" + name + ">" + value + "</" + name + ">");
    return true;
}

class ProgramCloudTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(broker.ok) << "mosquitto and openssl are needed";
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        // The device's identity where the program looks for it; the broker's port is in
        // the URL.
        std::filesystem::create_directories(std::filesystem::path(GLOBAL::BROKER_URL_PATH).parent_path());
        copyFile(broker.caFile(), GLOBAL::MAIN_CA_CERT_PATH);
        copyFile(broker.clientCertFile(), GLOBAL::MAIN_CLIENT_CERT_PATH);
        copyFile(broker.clientKeyFile(), GLOBAL::MAIN_CLIENT_KEY_PATH);
        std::ofstream(GLOBAL::BROKER_URL_PATH) << "mqtts://127.0.0.1:" << broker.getPort() << "\n";
        std::remove(GLOBAL::PROVISIONED_MARKER_PATH.c_str());
        ASSERT_NO_FATAL_FAILURE(writeCloudConfiguration());
    }
    void TearDown() override {
        if (reader) reader->stop();
        for (const std::string* path : {&GLOBAL::MAIN_CA_CERT_PATH, &GLOBAL::MAIN_CLIENT_CERT_PATH,
                                        &GLOBAL::MAIN_CLIENT_KEY_PATH, &GLOBAL::BROKER_URL_PATH}) {
            std::remove(path->c_str());
        }
        e2e::useDefaultConfiguration();
    }

    // The stored configuration of a first start, with the cloud link on and every log line
    // (level 7) going to the cloud only (not to the host's system log).
    void writeCloudConfiguration() {
        {
            e2e::Program first(TAVELIN_PROGRAM);
            ASSERT_TRUE(eventually([] { return GLOBAL::fileExists(GLOBAL::CONFIG_SHADOW_FILE_PATH); }, 20000))
                << first.output();
            ASSERT_TRUE(first.signal(SIGTERM));
            ASSERT_EQ(first.waitForExit(15000), 0) << first.output();
        }
        std::string xml;
        GLOBAL::readWholeFile(GLOBAL::CONFIG_FILE_PATH, xml);
        ASSERT_TRUE(setElement(xml, "enable_nimbara", "1")) << xml;
        ASSERT_TRUE(setElement(xml, "syslog_level", "7")) << xml;
        ASSERT_TRUE(setElement(xml, "enable_syslog", "0")) << xml;
        for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
            std::ofstream(*path) << xml;
        }
    }

    MosquittoBroker broker{true};
    std::unique_ptr<SIM::ReaderSimulator> reader;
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
        ASSERT_FALSE(watcher.waitForTopicStarting("nimbara/logs/", 20000).empty())
            << "run " << run << ":\n" << program.output();
        ASSERT_TRUE(program.signal(SIGTERM));
        EXPECT_EQ(program.waitForExit(15000), 0) << "run " << run << ":\n" << program.output();
    }
}

}  // namespace
